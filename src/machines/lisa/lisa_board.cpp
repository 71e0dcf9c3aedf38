/*
 * Builds a Lisa-family machine from its parts, wires them together and carries out the operations
 * the runtime asks of its board. lisa_board_create makes the devices in dependency order and gives
 * them callbacks whose user pointer is the machine. Interrupt callbacks end in board_irq_update
 * with lisa_ipl_table, and the three sources that share level 1 keep one flag each in lisa_board_t
 * for update_level1 to combine. Host keys and mouse go to the COPS, disks go through the bay
 * functions, and lisa_frame_hook raises the vertical retrace and refreshes the display. With a
 * checkpoint stream the same construction runs, followed by steps that rebuild line levels from
 * the restored devices.
 */
#include "machines/lisa/lisa_board.h"

#include <cstdlib>
#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/event.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/network/appletalk.h"
#include "core/network/network_services.h"
#include "core/object/log.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/lisa/cops.h"
#include "machines/lisa/lisa_fdc.h"
#include "machines/lisa/profile.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"

// Values stand in the field order of lisa_board_desc_t: 720 by 364 pixels with a 2:3 pixel aspect,
// a 0x200-byte VIA2 window at 0xD800, a VIA divider of 10, and E-clock waits on VIA accesses.
const lisa_board_desc_t lisa_desc_lisa2 = {720, 364, 2, 3, 1, 0, 0xD800, 0x200, 0xA0, 10, 1, 0};
// Here the pixels are square, the VIA2 window is 0x80 bytes at 0xD901, and VIA accesses take no
// E-clock wait. The zero floppy ROM version makes lisa_board_create skip lisa_fdc_set_rom_version.
const lisa_board_desc_t lisa_desc_macxl = {608, 431, 1, 1, 0, 0, 0xD901, 0x80, 0, 4, 0, 0};

// Pairs of a source bit and its interrupt level, from level 7 down to 1, closed by a zero pair.
const board_ipl_t lisa_ipl_table[] = {
    {LISA_IRQ_NMI, 7},  {LISA_IRQ_SCC, 6},    {32, 5}, {16, 4}, {8, 3},
    {LISA_IRQ_VIA1, 2}, {LISA_IRQ_LEVEL1, 1}, {0, 0},
};

namespace {

constexpr uint32_t kSccPclkHz = 4000000;
constexpr uint32_t kSccRtxcHz = 3686400;
constexpr int kCpi = 10;
// Used both as the scheduler's tick length and as the period of the VIA wait, so a change here
// moves both.
constexpr uint32_t kEclockCycles = 10;

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

// Null for a null machine and for one without a board, so the operations can test a single
// pointer.
lisa_board_t *board(config_t *m)
{
    return m ? static_cast<lisa_board_t *>(m->board) : nullptr;
}

const lisa_board_desc_t *desc(const config_t *m)
{
    const auto *d = static_cast<const lisa_board_desc_t *>(m->model->board);
    return d ? d : &lisa_desc_lisa2;
}

// Call this after changing any of the three flags. The line is recomputed from all of them, so
// when a retrace ends while fdc_irq is still 1, level 1 stays asserted.
void update_level1(config_t *m)
{
    lisa_board_t *b = board(m);
    board_irq_update(m, lisa_ipl_table, LISA_IRQ_LEVEL1, b->via2_irq || b->vretrace || b->fdc_irq);
}

// ---- VIA windows: every access is one byte access of the register the
// offset selects.

uint8_t via_byte_read(void *user, uint32_t offset)
{
    auto *w = static_cast<lisa_via_window_t *>(user);
    // The wait is charged before the register is touched, and only on models whose descriptor asks
    // for it.
    if (w->eclock_wait && w->scheduler)
        memory_io_penalty((int32_t)lisa_eclock_wait(scheduler_now(w->scheduler), kEclockCycles));
    // The shift removes the window's register spacing, the mask leaves register 0..15, and the
    // number is passed on in bits 9 to 12. VIA1 with shift 1 turns offset 6 into register 3,
    // passed as 0x600; VIA2 with shift 3 gets the same from offset 0x18.
    return w->ops->read8(w->via, ((offset >> w->shift) & 15) << 9);
}
// A wider read is still one byte access, zero-extended. Splitting it into several would repeat the
// side effects that reading a VIA register can have.
uint16_t via_word_read(void *user, uint32_t offset)
{
    return via_byte_read(user, offset);
}
uint32_t via_long_read(void *user, uint32_t offset)
{
    return via_byte_read(user, offset);
}
void via_byte_write(void *user, uint32_t offset, uint8_t value)
{
    auto *w = static_cast<lisa_via_window_t *>(user);
    if (w->eclock_wait && w->scheduler)
        memory_io_penalty((int32_t)lisa_eclock_wait(scheduler_now(w->scheduler), kEclockCycles));
    w->ops->write8(w->via, ((offset >> w->shift) & 15) << 9, value);
}
// Only the low byte reaches the register: writing 0x1234 stores 0x34.
void via_word_write(void *user, uint32_t offset, uint16_t value)
{
    via_byte_write(user, offset, (uint8_t)value);
}
void via_long_write(void *user, uint32_t offset, uint32_t value)
{
    via_byte_write(user, offset, (uint8_t)value);
}

// Built once and shared by both VIA windows; the user pointer tells the handlers which VIA is
// meant.
const memory_ops_t via_window_ops = [] {
    memory_ops_t ops = {};
    ops.read8 = via_byte_read;
    ops.read16 = via_word_read;
    ops.read32 = via_long_read;
    ops.write8 = via_byte_write;
    ops.write16 = via_word_write;
    ops.write32 = via_long_write;
    return ops;
}();

// ---- The floppy controller's window.

uint8_t fdc_read8(void *user, uint32_t offset)
{
    return lisa_fdc_read8(static_cast<lisa_fdc_t *>(user), offset);
}
uint16_t fdc_read16(void *user, uint32_t offset)
{
    return lisa_fdc_read16(static_cast<lisa_fdc_t *>(user), offset);
}
uint32_t fdc_read32(void *user, uint32_t offset)
{
    return lisa_fdc_read32(static_cast<lisa_fdc_t *>(user), offset);
}
void fdc_write8(void *user, uint32_t offset, uint8_t value)
{
    lisa_fdc_write8(static_cast<lisa_fdc_t *>(user), offset, value);
}
void fdc_write16(void *user, uint32_t offset, uint16_t value)
{
    lisa_fdc_write16(static_cast<lisa_fdc_t *>(user), offset, value);
}
void fdc_write32(void *user, uint32_t offset, uint32_t value)
{
    lisa_fdc_write32(static_cast<lisa_fdc_t *>(user), offset, value);
}

// Unlike the VIA handlers, these keep the access width, so the controller sees a word or long
// access as one.
const memory_ops_t fdc_window_ops = [] {
    memory_ops_t ops = {};
    ops.read8 = fdc_read8;
    ops.read16 = fdc_read16;
    ops.read32 = fdc_read32;
    ops.write8 = fdc_write8;
    ops.write16 = fdc_write16;
    ops.write32 = fdc_write32;
    return ops;
}();

// ---- Checkpoint parts.

void save_mmu(void *mmu, checkpoint_t *stream)
{
    // This and the next three adapters cast the untyped pointer that machine_parts_register stores
    // back to the device's own type.
    lisa_mmu_checkpoint_save(static_cast<lisa_mmu_t *>(mmu), stream);
}
void save_cops(void *cops, checkpoint_t *stream)
{
    cops_save(static_cast<cops_t *>(cops), stream);
}
void save_fdc(void *fdc, checkpoint_t *stream)
{
    lisa_fdc_save(static_cast<lisa_fdc_t *>(fdc), stream);
}
void save_profile(void *drive, checkpoint_t *stream)
{
    lisa_profile_save(static_cast<lisa_profile_t *>(drive), stream);
}

// ---- Events.

void nmi_off(void *owner, uint64_t)
{
    // Ends the NMI pulse that lisa_parity_nmi started.
    board_irq_update(static_cast<config_t *>(owner), lisa_ipl_table, LISA_IRQ_NMI, 0);
}

// The MMU's retrace state and the board's copy are cleared together, because update_level1 looks
// only at the copy.
void vbl_off(void *owner, uint64_t)
{
    auto *m = static_cast<config_t *>(owner);
    lisa_board_t *b = board(m);
    lisa_mmu_set_vretrace(b->mmu, false);
    b->vretrace = 0;
    update_level1(m);
}

// ---- Screen.

void refresh_screen(config_t *m)
{
    lisa_board_t *b = board(m);
    const lisa_board_desc_t *d = desc(m);
    display_t &s = b->display;
    uint8_t *ram = m->memory ? memory_buffer_ptr(m->memory, 0) : nullptr;
    uint32_t offset = lisa_mmu_video_offset(b->mmu);
    // Bytes from the start of RAM to the end of the frame, computed in 64 bits so that the sum
    // cannot wrap. A 720 by 364 screen takes 90 * 364 = 32760 bytes plus the video offset.
    uint64_t need = (uint64_t)d->screen_height * (d->screen_width / 8) + offset;
    s.width = d->screen_width;
    // The display points straight into guest RAM, so it is offered only if the whole frame lies
    // inside it. Otherwise height, stride and pixels are cleared and lisa_builtin_display returns
    // null.
    if (ram && d->screen_height && d->screen_width >= 8 && m->ram_size >= need) {
        s.height = d->screen_height;
        s.stride = d->screen_width / 8;
        s.pixels = ram + offset;
    } else {
        s.height = 0;
        s.stride = 0;
        s.pixels = nullptr;
    }
    // Pixels are not compared with the previous frame; each refresh marks the whole frame as
    // changed.
    s.dirty[DISPLAY_DIRTY_FRAME] = 1;
    // The guest can move its screen within RAM, so a new base address, or a change to or from
    // null, is reported as a geometry change.
    if (s.pixels != b->last_pixels)
        s.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    b->last_pixels = s.pixels;
}

// ---- Input: host key codes to Lisa key codes.

struct key_run_t {
    // A run covers host codes first to first + count - 1, and codes[i] belongs to host code first
    // + i. The array size is the length of the longest run.
    uint8_t first;
    uint8_t count;
    uint8_t codes[18];
};

// The runs ascend and do not overlap. Host codes in the gaps, such as 10, 42 and 52 to 54, have no
// Lisa key.
constexpr key_run_t kKeyRuns[] = {
    {0, 10, {0x70, 0x76, 0x7B, 0x69, 0x6B, 0x6A, 0x79, 0x7A, 0x6D, 0x6C}},
    {11, 13, {0x6E, 0x75, 0x77, 0x60, 0x65, 0x67, 0x66, 0x74, 0x71, 0x72, 0x73, 0x61, 0x64}},
    {24,
     18,
     {0x41, 0x50, 0x62, 0x40, 0x63, 0x51, 0x57, 0x5F, 0x52, 0x56, 0x53, 0x44, 0x48, 0x59, 0x54,
      0x5B, 0x55, 0x5A}},
    {43, 9, {0x5D, 0x4C, 0x6F, 0x58, 0x5E, 0x78, 0x5C, 0x68, 0x45}},
    {55, 8, {0x7F, 0x7E, 0x7D, 0x7C, 0x22, 0x23, 0x2B, 0x27}},
    {65, 1, {0x2C}},
    {71, 1, {0x20}},
    {76, 1, {0x2F}},
    {78, 1, {0x21}},
    {82, 8, {0x49, 0x4D, 0x2D, 0x2E, 0x28, 0x29, 0x2A, 0x24}},
    {91, 2, {0x25, 0x26}},
};

// ---- Board operations on devices.

int insert_floppy(config_t *m, int drive, image_t *image)
{
    lisa_board_t *b = board(m);
    // There is one drive, so any number but 0 is refused. Unlike bay_attach, this path does not
    // call config_add_image.
    if (!b || !b->fdc || drive != 0 || !image)
        return -1;
    lisa_fdc_insert(b->fdc, image);
    return 0;
}

bool floppy_state(config_t *m, int drive)
{
    lisa_board_t *b = board(m);
    return b && drive == 0 && lisa_fdc_present(b->fdc);
}

// Puts VIA2's inputs at the levels of an idle port: port B pin 0 is low while a drive is attached,
// and pin 1 and the control line are high, meaning not busy. lisa_profile_busy drives those last
// two afterwards.
void profile_lines(config_t *m, bool attached)
{
    via_set_input_pin(m->via2, 1, 0, attached ? 0 : 1);
    via_set_input_pin(m->via2, 1, 1, 1);
    via_set_control_line(m->via2, 0, 0, 1);
}

int key_event(config_t *m, int key, int down)
{
    lisa_board_t *b = board(m);
    int code = lisa_key_code(key);
    // The code test also guards the array below: codes are found only for host keys up to 92, so
    // key is a valid index into keys[128].
    if (!b || !b->cops || code < 0)
        return -1;
    uint8_t state = down ? 1 : 0;
    // A repeated down or up is accepted but not sent, so host key repeat does not reach the guest
    // as extra presses.
    if (b->keys[key] == state)
        return 0;
    b->keys[key] = state;
    // Bit 7 carries the state. Host key 0 has code 0x70, so it sends 0xF0 when pressed and 0x70
    // when released.
    cops_inject_key(b->cops, (uint8_t)(state << 7 | code));
    return 0;
}

// Sends the byte unchanged and leaves keys[] alone, so key_event does not know about keys pressed
// this way.
int raw_key(config_t *m, uint8_t byte, int)
{
    lisa_board_t *b = board(m);
    if (!b || !b->cops)
        return -1;
    cops_inject_key(b->cops, byte);
    return 0;
}

int mouse_move(config_t *m, int x, int y, const char *mode)
{
    lisa_board_t *b = board(m);
    if (!b || !b->cops)
        return -1;
    // Only "global" is an absolute position. Any other mode, null included, counts as relative
    // motion, with -1 leaving the button as it was.
    if (mode && std::strcmp(mode, "global") == 0)
        cops_inject_target(b->cops, x, y);
    else
        cops_inject_motion(b->cops, x, y, -1);
    return 0;
}

int mouse_button(config_t *m, int down, const char *)
{
    lisa_board_t *b = board(m);
    if (!b || !b->cops)
        return -1;
    // A button change travels as a motion of zero distance.
    cops_inject_motion(b->cops, 0, 0, down ? 1 : 0);
    return 0;
}

// The image joins the machine's image list only once a device has taken it. After -1 it still
// belongs to the caller, and method_hd_insert closes it in that case.
int bay_attach(config_t *m, const media_spec_t *spec)
{
    lisa_board_t *b = board(m);
    if (!b || !spec || !spec->image)
        return -1;
    if (spec->kind == MEDIA_BAY_FLOPPY && spec->unit == 0 && b->fdc) {
        lisa_fdc_insert(b->fdc, spec->image);
        config_add_image(m, spec->image);
        return 0;
    }
    if (spec->kind == MEDIA_BAY_PROFILE && b->profile) {
        // The drive can refuse an image; the port lines then keep their levels, and the guest sees
        // no new drive.
        if (!lisa_profile_attach(b->profile, spec->image))
            return -1;
        config_add_image(m, spec->image);
        profile_lines(m, true);
        return 0;
    }
    return -1;
}

bool bay_query(config_t *m, int32_t kind, int32_t unit)
{
    lisa_board_t *b = board(m);
    if (!b)
        return false;
    if (kind == MEDIA_BAY_FLOPPY && unit == 0)
        return lisa_fdc_present(b->fdc);
    return kind == MEDIA_BAY_PROFILE && lisa_profile_present(b->profile);
}

int bay_eject(config_t *m, int32_t kind, int32_t unit)
{
    lisa_board_t *b = board(m);
    if (!b)
        return -1;
    if (kind == MEDIA_BAY_FLOPPY && unit == 0 && lisa_fdc_present(b->fdc)) {
        lisa_fdc_eject(b->fdc);
        return 0;
    }
    if (kind == MEDIA_BAY_PROFILE && lisa_profile_present(b->profile)) {
        // The drive lets go of the image before config_remove_image receives it, and then the port
        // lines report an empty connector.
        image_t *image = lisa_profile_detach(b->profile);
        config_remove_image(m, image);
        profile_lines(m, false);
        return 0;
    }
    return -1;
}

// Answers for the ProFile only; a floppy bay gives null even with a disk in it.
image_t *bay_device(config_t *m, int32_t kind, int32_t)
{
    lisa_board_t *b = board(m);
    return b && kind == MEDIA_BAY_PROFILE ? lisa_profile_image(b->profile) : nullptr;
}

}  // namespace

// ---- Helpers -----------------------------------------------------------------------

int lisa_key_code(int host_code)
{
    // Host code 12 falls in the run that starts at 11, so index 1 gives 0x75.
    for (const key_run_t &r : kKeyRuns)
        if (host_code >= r.first && host_code < r.first + r.count)
            return r.codes[host_code - r.first];
    return -1;
}

// For a non-zero period the result is 1..period, never 0. With period 10, cycle 23 waits 7 and
// cycle 30 waits 10. A zero period means no wait and also avoids dividing by zero.
uint32_t lisa_eclock_wait(uint64_t now, uint32_t period)
{
    return period ? period - (uint32_t)(now % period) : 0;
}

// ---- Construction ------------------------------------------------------------------

int lisa_board_create(config_t *m, checkpoint_t *stream)
{
    const machine_model_t *model = m->model;
    const lisa_board_desc_t *d = desc(m);
    // The board comes first because board(m), used below and in the device callbacks, reads the
    // pointer this sets.
    if (!machine_alloc_board(m, sizeof(lisa_board_t)))
        return -1;
    lisa_board_t *b = board(m);

    if (machine_build_memory(m, stream, MEMORY_NO_BUS_ERROR_WINDOW) < 0)
        return -1;
    if (m68k_board_build_cpu(m, stream, false) < 0)
        return -1;
    // The scheduler drives the CPU through this table, so the CPU has to exist by now.
    cpu_ops_t ops;
    cpu_ops_build(&ops, m->cpu);
    if (machine_build_scheduler(m, stream, &ops, kCpi) < 0)
        return -1;
    scheduler_set_tick_cycles(m->scheduler, kEclockCycles);
    machine_checkpoint_irq(m, stream);

    // Each part is created between a begin and a register of the same name. When there is a
    // stream, the constructor in between takes the part's saved state from it.
    machine_parts_begin(&m->parts, stream, "lisa_mmu");
    b->mmu = lisa_mmu_new(memory_buffer_ptr(m->memory, 0), m->ram_size, memory_rom_ptr(m->memory),
                          model->rom_size, d->ram_at_512k != 0, stream);
    if (!b->mmu) {
        // Registration will not be reached, so the part begun above has to be cancelled.
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "lisa_mmu", save_mmu, b->mmu);
    memory_set_lisa_mmu(m->memory, b->mmu);
    lisa_mmu_create_node(b->mmu, m->cpu);
    // The MMU reports to the board through two hooks: this one raises the parity NMI, and the
    // acknowledge hook below ends a vertical retrace.
    lisa_mmu_set_row_watch_hook(b->mmu, lisa_parity_nmi, m);
    lisa_mmu_set_scheduler(b->mmu, m->scheduler);
    lisa_mmu_set_vretrace_ack_hook(b->mmu, lisa_vretrace_ack, m);

    machine_parts_begin(&m->parts, stream, "via1");
    // The empty lambda drops an output the board has no use for. The guest reaches both VIAs
    // through the MMU windows added below.
    m->via1 = via_init(
        nullptr, m->scheduler, d->via_divider, "via1", lisa_via1_port_out, [](void *, uint8_t) {},
        lisa_via1_irq, m, stream);
    machine_parts_register(&m->parts, stream, "via1", machine_save_via, m->via1);
    machine_parts_begin(&m->parts, stream, "via2");
    m->via2 = via_init(
        nullptr, m->scheduler, d->via_divider, "via2", lisa_via2_port_out, [](void *, uint8_t) {},
        lisa_via2_irq, m, stream);
    machine_parts_register(&m->parts, stream, "via2", machine_save_via, m->via2);
    via_t *vias[2] = {m->via1, m->via2};
    // VIA1's registers lie 2 bytes apart and VIA2's 8 apart. Sixteen of them fill 0x20 and 0x80
    // bytes, so a 0x200-byte VIA2 window shows the set four times.
    const uint32_t shifts[2] = {1, 3};
    // The windows live in the board because the MMU is given their addresses and passes them back
    // on each access.
    for (int i = 0; i < 2; i++)
        b->via_window[i] = {vias[i], via_memory_ops(), shifts[i], d->via_eclock_wait, m->scheduler};
    if (m->via1)
        lisa_mmu_add_io_device(b->mmu, LISA_IO_VIA1, LISA_IO_VIA1_SIZE, &via_window_ops,
                               &b->via_window[0]);
    if (m->via2)
        lisa_mmu_add_io_device(b->mmu, d->via2_offset, d->via2_size, &via_window_ops,
                               &b->via_window[1]);

    machine_parts_begin(&m->parts, stream, "cops");
    b->cops = cops_create(m->via1, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "cops", save_cops, b->cops);
    // The callback lies outside the saved cops_state_t, so it is set for a restored controller as
    // well.
    cops_set_power_callback(b->cops, lisa_power_off, m);

    // Must precede the floppy controller and the ProFile, which both receive m->images.
    machine_checkpoint_images(m, stream);

    machine_parts_begin(&m->parts, stream, "lisa_fdc");
    b->fdc = lisa_fdc_create(m->scheduler, lisa_fdc_irq, m, stream, m->images);
    machine_parts_register(&m->parts, stream, "lisa_fdc", save_fdc, b->fdc);
    if (b->fdc)
        lisa_mmu_add_io_device(b->mmu, LISA_IO_FDC, LISA_FDC_WINDOW, &fdc_window_ops, b->fdc);
    // Starts the pin that lisa_fdc_irq drives at its inactive level.
    via_set_input_pin(m->via1, 1, 4, 0);
    if (d->floppy_rom_version)
        lisa_fdc_set_rom_version(b->fdc, d->floppy_rom_version);
    lisa_board_build_floppy_nodes(m);

    machine_parts_begin(&m->parts, stream, "profile");
    b->profile = lisa_profile_create(m->scheduler, lisa_profile_busy, m, stream, m->images);
    machine_parts_register(&m->parts, stream, "profile", save_profile, b->profile);
    // The hooks have no captures, as plain function pointers require, and find the drive through
    // the machine on each call.
    via_set_port_hooks(
        m->via2,
        [](void *u, int hs) {
            return lisa_profile_port_in(board(static_cast<config_t *>(u))->profile, hs);
        },
        [](void *u, uint8_t byte, int hs) {
            lisa_profile_port_out(board(static_cast<config_t *>(u))->profile, byte, hs);
        },
        m);
    // Sets the idle levels before the redrive below; in the opposite order they would overwrite a
    // restored busy line.
    profile_lines(m, lisa_profile_present(b->profile));
    if (stream)
        lisa_profile_redrive(b->profile);  // a restored transfer may hold BSY
    lisa_board_build_hd_nodes(m);

    machine_parts_begin(&m->parts, stream, "scc");
    m->scc = scc_init(nullptr, m->scheduler, lisa_scc_irq, m, stream);
    machine_parts_register(&m->parts, stream, "scc", machine_save_scc, m->scc);
    if (m->scc) {
        scc_set_clocks(m->scc, kSccPclkHz, kSccRtxcHz);
        lisa_mmu_add_io_device(b->mmu, LISA_IO_SCC, LISA_IO_SCC_SIZE, scc_memory_ops(), m->scc);
        // Channel A's SYNC/HUNT input is held at 1: with no far end ready, a
        // driven line takes the inverse of its polarity.
        scc_drive_input(m->scc, SCC_CHANNEL_A, SCC_LINE_SYNC, 0);
    }
    machine_parts_begin(&m->parts, stream, "appletalk");
    // Needs the SCC made above, which it is handed as its port.
    m->atalk = atalk_stack_init(atalk_network_create(), m->scheduler, m->scc, stream);
    machine_parts_register(&m->parts, stream, "appletalk", machine_save_appletalk, m->atalk);
    machine_build_printers(m, stream, true);

    display_t &s = b->display;
    s.width = d->screen_width;
    s.height = d->screen_height;
    s.par_w = d->aspect_w;
    s.par_h = d->aspect_h;
    s.stride = d->screen_width / 8;
    s.format = DISPLAY_1BPP;
    refresh_screen(m);
    // Forced because refresh_screen flags geometry only when the pixel pointer differs from
    // last_pixels, which it does not if the first frame has no pixels.
    s.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;

    // The owner registered here is the machine, the same one lisa_parity_nmi uses to schedule and
    // cancel nmi_off.
    scheduler_register_event_type(m->scheduler, "lisa", m, "vbl_off", vbl_off);
    scheduler_register_event_type(m->scheduler, "lisa", m, "nmi_off", nmi_off);

    m68k_board_finish(m, stream, nullptr);
    // The level 1 flags belong to no saved part, so they are derived again from the restored
    // devices. Bit 7 of a VIA's IFR is set while any enabled interrupt is pending.
    if (stream) {
        b->via2_irq = (via_get_ifr(m->via2) >> 7) & 1;
        b->vretrace = lisa_mmu_vretrace(b->mmu) ? 1 : 0;
        lisa_fdc_redrive(b->fdc);
    }
    return 0;
}

// ---- Board operations ---------------------------------------------------------------

void lisa_hard_reset(config_t *m)
{
    lisa_board_t *b = board(m);
    if (!b)
        return;
    // The event goes out only if the machine really was off; a reset of a running machine just
    // resets the MMU.
    if (cops_powered_off(b->cops)) {
        cops_clear_powered_off(b->cops);
        event_emit(1, "{\"event\":\"power\",\"state\":\"on\"}");
    }
    lisa_mmu_reset(b->mmu);
}

// Releases in reverse order of creation. The nodes go first because their getters reach into the
// devices, and the common teardown goes last because the devices were built on the scheduler, VIAs
// and memory.
void lisa_teardown(config_t *m)
{
    if (lisa_board_t *b = board(m)) {
        lisa_board_free_nodes(m);
        lisa_profile_free(b->profile);
        b->profile = nullptr;
        lisa_fdc_free(b->fdc);
        b->fdc = nullptr;
        cops_free(b->cops);
        b->cops = nullptr;
        lisa_mmu_free(b->mmu);
        b->mmu = nullptr;
    }
    board_teardown_common(m);
}

void lisa_pram_defaults(config_t *m)
{
    lisa_board_t *b = board(m);
    if (!b)
        return;
    const machine_config_t &c = m->configuration;
    // Only a configured startup from the ProFile seeds the parameter memory: boot volume 2, no
    // valid checksum and no installer table. Any other startup leaves it as it is.
    if (c.built && !c.startup.none && std::strcmp(c.startup.bus, "profile") == 0)
        lisa_fdc_pram_init(b->fdc, 2, false, false);
}

void lisa_frame_hook(config_t *m)
{
    lisa_board_t *b = board(m);
    if (!b)
        return;
    // The retrace interrupt is raised only while the guest has it enabled in the MMU. It stays up
    // until lisa_vretrace_ack or vbl_off clears the flag.
    if (lisa_mmu_vretrace_enabled(b->mmu)) {
        lisa_mmu_set_vretrace(b->mmu, true);
        b->vretrace = 1;
        update_level1(m);
    }
    refresh_screen(m);
    image_flush_all(m);
}

display_t *lisa_builtin_display(config_t *m)
{
    lisa_board_t *b = board(m);
    return b && b->display.pixels ? &b->display : nullptr;
}

// ---- Device callbacks ----------------------------------------------------------------

void lisa_via1_irq(void *user, int active)
{
    board_irq_update(static_cast<config_t *>(user), lisa_ipl_table, LISA_IRQ_VIA1, active);
}

// VIA2 shares level 1, so its state is kept as a flag instead of going straight to a source bit as
// VIA1's does.
void lisa_via2_irq(void *user, int active)
{
    auto *m = static_cast<config_t *>(user);
    board(m)->via2_irq = active ? 1 : 0;
    update_level1(m);
}

void lisa_fdc_irq(void *user, int level)
{
    auto *m = static_cast<config_t *>(user);
    // The controller's line is visible in two places: the guest can poll it on VIA1 port B bit 4,
    // and it also takes part in level 1.
    via_set_input_pin(m->via1, 1, 4, level ? 1 : 0);
    board(m)->fdc_irq = level ? 1 : 0;
    update_level1(m);
}

void lisa_scc_irq(void *user, int active)
{
    board_irq_update(static_cast<config_t *>(user), lisa_ipl_table, LISA_IRQ_SCC, active);
}

void lisa_vretrace_ack(void *user)
{
    auto *m = static_cast<config_t *>(user);
    lisa_board_t *b = board(m);
    // Clears only the board's copy, since the MMU itself makes this call.
    if (b && b->vretrace) {
        b->vretrace = 0;
        update_level1(m);
    }
}

void lisa_parity_nmi(void *user, int level)
{
    auto *m = static_cast<config_t *>(user);
    board_irq_update(m, lisa_ipl_table, LISA_IRQ_NMI, level ? 1 : 0);
    if (!m->scheduler)
        return;
    // Cancelling first restarts the pulse. Raised at cycle 1000 and again at 1020, the NMI ends at
    // 1060; the old event would have cut it off at 1040. A low level also leaves no event behind.
    scheduler_cancel(m->scheduler, nmi_off, m);
    if (level)
        scheduler_schedule(m->scheduler, nmi_off, m, 0, LISA_NMI_CYCLES, 0, false);
}

void lisa_via1_port_out(void *user, int port, uint8_t value)
{
    auto *m = static_cast<config_t *>(user);
    lisa_board_t *b = board(m);
    if (!b)
        return;
    cops_port_write(b->cops, port, value);
    if (port != 1)
        return;
    uint8_t level = value >> 7;
    // The drive is reset on the falling edge of bit 7: writing 0x80 and then 0x00 resets it once,
    // and a further 0x00 does nothing.
    if (!level && b->pb7)
        lisa_profile_reset(b->profile);
    b->pb7 = level;
}

void lisa_via2_port_out(void *user, int port, uint8_t)
{
    auto *m = static_cast<config_t *>(user);
    lisa_board_t *b = board(m);
    if (!b || port != 1 || !m->via2)
        return;
    // Pins set as inputs count as high, which the masked value argument cannot show because it has
    // 0 there. With direction 0x1C and output 0x04 the strobe sees 0xE3 | 0x04 = 0xE7.
    lisa_profile_strobe(b->profile,
                        (uint8_t)(~via_get_direction(m->via2, 1) | via_get_output(m->via2, 1)));
}

void lisa_profile_busy(void *user, int busy)
{
    auto *m = static_cast<config_t *>(user);
    // Busy is active low, on the port pin for polling and on the control line for its edge.
    via_set_input_pin(m->via2, 1, 1, busy ? 0 : 1);
    via_set_control_line(m->via2, 0, 0, busy ? 0 : 1);
}

void lisa_power_off(void *user)
{
    auto *m = static_cast<config_t *>(user);
    if (!board(m))
        return;
    // Halting the CPU and stopping the scheduler end execution, but the devices and their contents
    // stay. The COPS keeps its powered-off flag until lisa_hard_reset clears it.
    cpu_halt(m->cpu);
    scheduler_stop(m->scheduler);
    event_emit(1, "{\"event\":\"power\",\"state\":\"off\"}");
    system_printf("machine powered off (machine.power.on starts it again)\n");
    log_printf(board_log(), 1, "power off: the machine is off");
}

const board_ops_t lisa_board_ops = {
    .create = lisa_board_create,
    .reset_devices = nullptr,
    .hard_reset = lisa_hard_reset,
    .teardown = lisa_teardown,
    .pram_defaults = lisa_pram_defaults,
    .frame_hook = lisa_frame_hook,
    .nubus_irq = nullptr,
    .pci_irq = nullptr,
    .floppy_insert = insert_floppy,
    .floppy_state = floppy_state,
    .key_event = key_event,
    .raw_key = raw_key,
    .mouse_move = mouse_move,
    .mouse_button = mouse_button,
    .builtin_display = lisa_builtin_display,
    .bay_attach = bay_attach,
    .bay_query = bay_query,
    .bay_eject = bay_eject,
    .bay_device = bay_device,
};
