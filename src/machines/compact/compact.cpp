/*
 * Builds, runs and tears down the compact Macintosh boards, with a compact_desc_t per model
 * choosing between the ADB and the older keyboard and mouse wiring, SCSI, and the floppy details.
 * compact_create wires memory, ROM overlay, CPU, scheduler and devices in a fixed order, for a
 * cold start and for a checkpoint restore alike. Afterwards the VIA drives much of the board:
 * writes to its ports reach compact_via_port_out, which steers the screen page, sound, floppy,
 * overlay, clock chip and SCSI gate. Device interrupts meet in compact_update_ipl, and
 * compact_frame_hook does the work due once per frame. compact_board_ops hands these operations to
 * the rest of the program.
 */
#include "machines/compact/compact.h"

#include <cstdlib>
#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/keyboard.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/sound/sound.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"

// The descriptors are initialised by position, so their values must follow the field order of
// compact_desc_t.
const compact_desc_t compact_desc_mac128k = {0, 0, FLOPPY_IWM, 0, 1};
const compact_desc_t compact_desc_mac512k = {0, 0, FLOPPY_IWM, 0, 1};
const compact_desc_t compact_desc_mac512ke = {0, 0, FLOPPY_IWM, 0, 0};
const compact_desc_t compact_desc_plus = {0, 1, FLOPPY_IWM, 0, 0};
const compact_desc_t compact_desc_se = {1, 1, FLOPPY_IWM, 1, 0};
const compact_desc_t compact_desc_sefdhd = {1, 1, FLOPPY_SWIM, 1, 0};
const compact_desc_t compact_desc_classic = {1, 1, FLOPPY_SWIM, 0, 0};

// The SCC outranks the VIA and the SCSI gate.
const board_ipl_t compact_ipl_table[] = {
    {COMPACT_IRQ_SCC, 2},
    {COMPACT_IRQ_VIA | COMPACT_IRQ_SCSI, 1},
    {0, 0},
};

namespace {

constexpr uint32_t kRomWindow = 0x400000;
// The ROM window ends exactly where the SCSI registers begin, so the two ranges never overlap.
constexpr uint32_t kRomWindowEnd = 0x580000;
constexpr uint32_t kScsiBase = 0x580000;
constexpr uint32_t kScsiSize = 0x80000;
constexpr uint32_t kOverlayRam = 0x600000;
constexpr uint32_t kOverlayRamPages = 512;
constexpr uint32_t kFloppyBase = 0xD80000;
constexpr uint32_t kFloppySize = 0x80000;
constexpr uint32_t kPhaseRead = 0xF00000;
constexpr uint32_t kPhaseReadSize = 0x80000;
constexpr uint32_t kTopRam = 0x400000;
constexpr uint32_t kRam2_5M = 0x280000;
constexpr int kCpi = 10;

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

// The pointer is null until machine_alloc_board has run, which is why the teardown and the display
// query test for it.
compact_board_t *board(config_t *m)
{
    return static_cast<compact_board_t *>(m->board);
}

// A model without a descriptor gets an all-zero one, so callers can test its flags without a null
// check and find the optional features off.
const compact_desc_t *desc(const config_t *m)
{
    static const compact_desc_t none = {};
    const auto *d = static_cast<const compact_desc_t *>(m->model->board);
    return d ? d : &none;
}

// ---- "Phase Read": reads 0, nothing else is modelled.

uint32_t phase_read(uint32_t offset, const char *width)
{
    log_printf(board_log(), 2, "Phase Read (%s) at $%06x: not modelled, reads 0", width, offset);
    return 0;
}
uint8_t phase_read8(void *, uint32_t offset)
{
    return (uint8_t)phase_read(offset, "byte");
}
uint16_t phase_read16(void *, uint32_t offset)
{
    return (uint16_t)phase_read(offset, "word");
}
uint32_t phase_read32(void *, uint32_t offset)
{
    return phase_read(offset, "long");
}
// Only the three read handlers are filled in; the remaining entries stay null from the
// initialisation.
const memory_ops_t phase_read_ops = [] {
    memory_ops_t ops = {};
    ops.read8 = phase_read8;
    ops.read16 = phase_read16;
    ops.read32 = phase_read32;
    return ops;
}();

// ---- Memory

void map_memory(config_t *m)
{
    memory_t *mem = m->memory;
    // This runs before the overlay is set up in compact_create, which places its own mapping over
    // what is laid out here.
    memory_map_ram_default(mem, kRomWindow, kRomWindowEnd);
    uint32_t ram = m->ram_size;
    uint8_t *base = memory_buffer_ptr(mem, 0);
    // A RAM size of 2.5 MB is handled apart because repeating the whole of it would not give the
    // right image. Masking with 0x7F000 keeps the offset within 512 KB: address 0x2FF000 maps to
    // RAM offset 0x27F000, and 0x300000 wraps back to 0x200000.
    if (ram == kRam2_5M) {
        // The top 512 KB SIMM pair repeats through the rest of the 4 MB.
        for (uint32_t a = kRam2_5M; a < kTopRam; a += MEMORY_PAGE_SIZE)
            memory_map_ram_page(a >> MEMORY_PAGE_SHIFT, base + 0x200000 + (a & 0x7F000), true);
    } else if (ram < kTopRam) {
        // Smaller sizes repeat as a whole up to 4 MB. A full 4 MB machine takes neither branch, as
        // there is no gap to fill.
        memory_map_ram_mirror(mem, ram, kTopRam);
    }
    if (!desc(m)->has_adb)
        memory_map_add(mem, kPhaseRead, kPhaseReadSize, "Phase Read", &phase_read_ops, nullptr);
}

// Both screen pages lie at fixed distances below the top of RAM, so their address depends on the
// RAM size. The frame is marked dirty because the pixels now come from another place.
void point_display(config_t *m, bool main)
{
    compact_board_t *b = board(m);
    uint32_t offset = m->ram_size - (main ? COMPACT_SCREEN_MAIN : COMPACT_SCREEN_ALT);
    b->display.pixels = memory_buffer_ptr(m->memory, offset);
    b->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

// The gate is open only while bit 6 of port B is configured as an output and driven low; as an
// input, or driven high, it blocks the interrupt. Because the board remembers the chip's line in
// scsi_irq, opening the gate later still delivers an interrupt that was raised while it was
// closed.
void update_scsi_gate(config_t *m)
{
    via_t *via = m->via1;
    bool open = (via_get_direction(via, 1) & 0x40) && !(via_get_output(via, 1) & 0x40);
    compact_update_ipl(m, COMPACT_IRQ_SCSI, board(m)->scsi_irq == 1 && open);
}

void build_scsi(config_t *m, checkpoint_t *stream)
{
    machine_parts_begin(&m->parts, stream, "scsi");
    m->scsi1 = scsi_init(m->scheduler, stream, m->images, "scsi");
    if (m->scsi1)
        scsi_5380_init(m->scsi1, stream);
    machine_parts_register(&m->parts, stream, "scsi", machine_save_scsi, m->scsi1);
    const memory_ops_t *ops = m->scsi1 ? scsi_5380_mmio_ops(m->scsi1) : nullptr;
    if (ops)
        memory_map_add(m->memory, kScsiBase, kScsiSize, "scsi", ops, m->scsi1);
    // Only the ADB models route the SCSI interrupt to the CPU. The line is sampled once after the
    // callback is installed, since a restored chip may already hold it active without a new change
    // to report.
    if (desc(m)->has_adb && m->scsi1) {
        scsi_5380_set_irq_callback(m->scsi1, compact_scsi_irq, m);
        board(m)->scsi_irq = (uint8_t)scsi_5380_irq(m->scsi1);
    }
}

// The 64 six-bit PWM values of the drive-speed sequence, each mapped to its
// position in the sequence; -1 for values it never reaches.
struct pwm_table_t {
    int8_t position[64];
    // memset with -1 sets each byte to 0xFF, which reads back as -1 in an int8_t, so each entry
    // starts out as unreached.
    pwm_table_t()
    {
        std::memset(position, -1, sizeof position);
        unsigned s = 11;
        for (int n = 0; n < 63; n++) {
            if (position[s] < 0)
                position[s] = (int8_t)n;
            // A six-bit shift register: bit 0 XOR bit 1 becomes the new top bit while the rest
            // moves right. From 11 the feedback is 0 and gives 5; from 5 it is 1 and gives 34. So
            // 11, 5 and 34 get positions 0, 1 and 2, and the 63 steps visit each nonzero value
            // once.
            s = (((s ^ (s >> 1)) << 5) & 0x20) | (s >> 1);
        }
        // Zero only leads to itself and no nonzero state reaches it, so it has no place in the
        // sequence.
        position[0] = -1;
    }
};

}  // namespace

// ---- Operations ------------------------------------------------------------------

int compact_create(config_t *m, checkpoint_t *stream)
{
    // A null stream means a cold start; otherwise the parts are given the checkpoint stream in the
    // order they are built here, so that order should not be changed lightly. Returns 0, or -1
    // when the board, memory, CPU or scheduler cannot be built.
    const machine_model_t *model = m->model;
    const compact_desc_t *d = desc(m);
    if (!machine_alloc_board(m, sizeof(compact_board_t)))
        return -1;
    compact_board_t *b = board(m);

    if (machine_build_memory(m, stream, MEMORY_NO_BUS_ERROR_WINDOW) < 0)
        return -1;
    map_memory(m);

    // The overlay is set up with the part "cpu", before the CPU reads its
    // vectors.
    if (d->has_adb) {
        rom_overlay_init_aperture(&b->overlay, m, kRomWindow, kRomWindowEnd,
                                  rom_overlay_restore_ram, model->name);
        memory_map_add(m->memory, kRomWindow, kRomWindowEnd - kRomWindow, "ROM aperture",
                       &b->overlay.aperture_handlers, &b->overlay);
        // The overlay is switched on for a restore too. The "compact" part further down turns it
        // off again if the saved machine was running without it.
        rom_overlay_on(&b->overlay);
    } else {
        rom_overlay_init_direct(&b->overlay, m, model->name, compact_overlay_notify);
        // On a restore the overlay is left alone here, because its state follows from VIA port A,
        // whose outputs are driven again at the end.
        if (!stream)
            rom_overlay_on(&b->overlay);
    }
    if (m68k_board_build_cpu(m, stream, false) < 0)
        return -1;

    cpu_ops_t ops;
    cpu_ops_build(&ops, m->cpu);
    if (machine_build_scheduler(m, stream, &ops, kCpi) < 0)
        return -1;

    machine_checkpoint_irq(m, stream);
    m68k_board_build_serial_mapped(m, stream, compact_scc_irq, m->memory);

    machine_parts_begin(&m->parts, stream, "via1");
    // The shift-register callback feeds the older keyboard, so ADB models pass null; there
    // adb_init gets the VIA itself.
    m->via1 = via_init(m->memory, m->scheduler, (uint8_t)machine_via_divider(model->clock), "via1",
                       compact_via_port_out, d->has_adb ? nullptr : compact_via_shift_out,
                       compact_via_irq, m, stream);
    machine_parts_register(&m->parts, stream, "via1", machine_save_via, m->via1);
    via_set_cpu_clock(m->via1, model->clock);
    rtc_attach_via(m->rtc, m->via1);

    machine_parts_begin(&m->parts, stream, "sound");
    b->sound = sound_init(m->memory, m->scheduler, stream);
    // m->sound is a second pointer to the same object. The teardown frees it once, through the
    // board, and clears both.
    m->sound = b->sound;
    machine_parts_register(&m->parts, stream, "sound", machine_save_sound, b->sound);
    via_set_input_pin(m->via1, 0, 3, 0);

    if (d->has_adb) {
        machine_parts_begin(&m->parts, stream, "adb");
        m->adb = adb_init(m->via1, m->scheduler, stream);
        machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);
    } else {
        machine_parts_begin(&m->parts, stream, "mouse");
        // The mouse takes both the SCC and the VIA, so it has to come after the two are built.
        m->mouse = mouse_init(m->scheduler, m->scc, m->via1, stream);
        machine_parts_register(&m->parts, stream, "mouse", machine_save_mouse, m->mouse);
    }

    // The SCSI and floppy parts below are handed m->images, so the images come first.
    machine_checkpoint_images(m, stream);
    if (d->has_scsi)
        build_scsi(m, stream);

    if (!d->has_adb) {
        machine_parts_begin(&m->parts, stream, "keyboard");
        m->keyboard = keyboard_init(m->scheduler, m->via1, stream);
        machine_parts_register(&m->parts, stream, "keyboard", machine_save_keyboard, m->keyboard);
    }

    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy =
        floppy_init(d->floppy_type, m->scheduler, machine_floppy_count(m), stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);
    if (m->floppy)
        floppy_map_registers(m->floppy, m->memory, kFloppyBase, kFloppySize);

    if (d->has_adb) {
        machine_parts_begin(&m->parts, stream, "compact");
        if (stream) {
            // The byte starts at 1 so that the overlay, already on, stays on unless the stream
            // says otherwise. Name and size must match what compact_save writes.
            uint8_t active = 1;
            ckpt_read(stream, &active, 1, "compact", __FILE__, __LINE__);
            if (!active)
                rom_overlay_off(&b->overlay);
        }
        machine_parts_register(&m->parts, stream, "compact", compact_save, b);
    }

    b->display.width = 512;
    b->display.height = 342;
    // 512 pixels at one bit each make 64 bytes per row.
    b->display.stride = 64;
    b->display.format = DISPLAY_1BPP;
    b->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;

    if (stream) {
        // Driving the restored port values out again lets compact_via_port_out set the screen
        // page, volume, floppy lines and overlay, so none of them has to be set by hand here. It
        // runs after the devices it touches exist.
        via_redrive_outputs(m->via1);
    } else {
        point_display(m, true);
        if (d->has_adb && d->drive_select_pa4)
            floppy_set_drive_map(m->floppy, 0, -1);
        // The format was set to one bit per pixel just above, so the fill is 0xFF and sets each
        // pixel in both screen pages.
        uint8_t fill = b->display.format == DISPLAY_1BPP ? 0xFF : 0x00;
        std::memset(memory_buffer_ptr(m->memory, m->ram_size - COMPACT_SCREEN_MAIN), fill,
                    COMPACT_SCREEN_BYTES);
        std::memset(memory_buffer_ptr(m->memory, m->ram_size - COMPACT_SCREEN_ALT), fill,
                    COMPACT_SCREEN_BYTES);
        // The vertical-blanking line rests high; each frame pulses it low.
        via_set_control_line(m->via1, 0, 0, 1);
    }
    m68k_board_finish(m, stream, nullptr);
    return 0;
}

// Registered for the ADB models only. The others need no byte of their own, because their overlay
// follows a VIA port pin.
void compact_save(void *board, checkpoint_t *stream)
{
    uint8_t active = static_cast<compact_board_t *>(board)->overlay.active;
    ckpt_write(stream, &active, 1, "compact", __FILE__, __LINE__);
}

void compact_reset_devices(config_t *m)
{
    m68k_board_reset_devices(m, &board(m)->overlay);
    // Puts the drive mapping back to the one a cold start uses, so a selection made by the guest
    // does not survive the reset.
    if (desc(m)->drive_select_pa4)
        floppy_set_drive_map(m->floppy, 0, -1);
}

void compact_teardown(config_t *m)
{
    // The keyboard and mouse exist only on models without ADB, so either pointer may be null.
    // These parts are freed before the common teardown because they were built on the VIA and the
    // scheduler.
    if (m->keyboard)
        keyboard_free(m->keyboard);
    m->keyboard = nullptr;
    if (m->mouse)
        mouse_free(m->mouse);
    m->mouse = nullptr;
    if (m->board && board(m)->sound) {
        sound_free(board(m)->sound);
        board(m)->sound = nullptr;
    }
    m->sound = nullptr;
    board_teardown_common(m);
}

void compact_frame_hook(config_t *m)
{
    // Pulling the line low and then high gives the VIA one falling and one rising edge per frame
    // and leaves it at its resting level.
    via_set_control_line(m->via1, 0, 0, 0);
    via_set_control_line(m->via1, 0, 0, 1);
    compact_board_t *b = board(m);
    // The display's pixels are guest RAM, which the guest changes without telling the display, so
    // each frame is treated as changed.
    b->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
    sound_resync_scan(b->sound);
    // On these models the sound buffer also carries the drive-speed values, so the speed is worked
    // out again once per frame.
    if (desc(m)->pwm_speed) {
        size_t count = 0;
        const uint8_t *buffer = sound_buffer(b->sound, &count);
        floppy_set_pwm_speed(m->floppy, compact_pwm_speed(buffer, (int)count));
    }
    image_flush_all(m);
}

display_t *compact_builtin_display(config_t *m)
{
    compact_board_t *b = board(m);
    // Null until point_display has chosen a screen page.
    return b && b->display.pixels ? &b->display : nullptr;
}

// ---- Device callbacks ----------------------------------------------------------

void compact_update_ipl(config_t *m, uint32_t source, int active)
{
    // The old state is read before board_irq_update changes it, purely for the log line. The CPU
    // may not exist yet when a device first reports, hence the null test.
    uint32_t before = m->irq_pending;
    uint32_t level_before = m->cpu ? cpu_get_ipl(m->cpu) : 0;
    // The table turns the pending sources into one level: with the SCC and the VIA both pending
    // the result is 2, and when the SCC clears it falls to 1.
    uint32_t ipl = board_irq_update(m, compact_ipl_table, source, active);
    log_printf(board_log(), 2, "compact_update_ipl: source=%d active=%d irq:%d->%d ipl:%d->%d",
               (int)source, active, (int)before, (int)m->irq_pending, (int)level_before, (int)ipl);
}

void compact_via_irq(void *user, int active)
{
    compact_update_ipl(static_cast<config_t *>(user), COMPACT_IRQ_VIA, active);
}

void compact_scc_irq(void *user, int active)
{
    compact_update_ipl(static_cast<config_t *>(user), COMPACT_IRQ_SCC, active);
}

void compact_scsi_irq(void *user, int irq, int)
{
    config_t *m = static_cast<config_t *>(user);
    // The level has to be stored before the gate is evaluated, because update_scsi_gate reads it
    // from the board.
    board(m)->scsi_irq = (uint8_t)irq;
    update_scsi_gate(m);
}

void compact_via_shift_out(void *user, uint8_t byte)
{
    keyboard_input(user, byte);
}

void compact_via_port_out(void *user, int port, uint8_t value)
{
    config_t *m = static_cast<config_t *>(user);
    compact_board_t *b = board(m);
    const compact_desc_t *d = desc(m);
    // Port A packs several controls into one byte. On a model without ADB and with bit 4 as an
    // output, 0x57 selects the main screen (bit 6), floppy select 0 (bit 5), overlay on (bit 4), a
    // zero sound-buffer selection (bit 3) and volume 7 (bits 0-2).
    if (port == 0) {
        point_display(m, value & 0x40);
        floppy_set_sel(m->floppy, (value >> 5) & 1);
        // m->via1 is assigned only after via_init returns, so a callback made from inside it would
        // find null here.
        if (m->via1) {
            // Bit 4 counts as low only when the pin is an output. As an input it reads as high,
            // which keeps the overlay on for the older models and selects drive mapping 0 on those
            // that use the pin for drives.
            bool output = via_get_direction(m->via1, 0) & 0x10;
            if (!d->has_adb)
                rom_overlay_set(&b->overlay, !output || (value & 0x10));
            else if (d->drive_select_pa4)
                floppy_set_drive_map(m->floppy, output && !(value & 0x10) ? 1 : 0, -1);
        }
        if (!d->has_adb)
            sound_select_buffer(b->sound, value & 0x08);
        sound_set_volume(b->sound, value & 7);
        return;
    }
    if (d->has_adb) {
        if (m->adb)
            adb_port_b_output(m->adb, value);
        rtc_set_lines(m->rtc, value);
        // The gate is worked out from the VIA's own direction and output registers instead of
        // value, so the VIA must already exist.
        if (m->via1)
            update_scsi_gate(m);
    } else {
        rtc_set_lines(m->rtc, value);
    }
    // Bit 7 is active low: a 0 turns the sound on.
    sound_set_enabled(b->sound, !(value & 0x80));
}

void compact_overlay_notify(config_t *m, int on)
{
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    uint32_t ram_pages = m->ram_size >> MEMORY_PAGE_SHIFT;
    uint32_t first = kOverlayRam >> MEMORY_PAGE_SHIFT;
    // While ROM covers address 0, the RAM is reached at 0x600000 instead. ram_pages goes along
    // with the window size because a small machine has fewer pages than the window. Switching the
    // overlay off unmaps the same 512 pages.
    if (on)
        board_map_pages(first, kOverlayRamPages, ram, ram_pages, memory_map_ram_page, true);
    else
        for (uint32_t i = 0; i < kOverlayRamPages; i++)
            memory_unmap_page(first + i);
    log_printf(board_log(), 1, "ROM overlay %s", on ? "on: ROM at $000000" : "off: RAM at $000000");
}

// Returns a drive speed from the average sequence position of the PWM values, or 0 when there is
// no buffer or no usable value. Positions run from 0 to 62, so a nonzero result lies between 80
// and 700.
double compact_pwm_speed(const uint8_t *buffer, int count)
{
    static const pwm_table_t table;
    if (!buffer || count <= 0)
        return 0;
    int sum = 0, valid = 0;
    for (int i = 0; i < count; i++) {
        // count is in two-byte entries, with the PWM value in the second byte, so the buffer must
        // hold twice count bytes. Only the low six bits index the table, and values outside the
        // sequence are left out of the average.
        int position = table.position[buffer[2 * i + 1] & 0x3F];
        if (position >= 0) {
            sum += position;
            valid++;
        }
    }
    // An equal mix of the values 11 and 34 has positions 0 and 2, averaging 1, which gives 690.
    // The cast keeps the fraction of the average.
    return valid ? 700.0 - 10.0 * ((double)sum / valid) : 0;
}

// Saving has no entry for compact_save here, because compact_create registers it with the
// machine's parts.
const board_ops_t compact_board_ops = {
    .create = compact_create,
    .reset_devices = compact_reset_devices,
    .teardown = compact_teardown,
    .pram_defaults = machine_apply_xpram,
    .frame_hook = compact_frame_hook,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .builtin_display = compact_builtin_display,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
    .bay_device = system_bay_device,
};
