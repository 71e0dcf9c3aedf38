/*
 * Builds, resets, saves and tears down three 68040 boards on top of the shared Quadra 040 code.
 * mcu_create has the shared code build the base, then calls the model's build_io, which makes the
 * devices, routes them in the I/O island, maps memory and finally applies any checkpointed board
 * state. RAM placement rests on the latch, the four bank bases decoded from it and the bank sizes
 * computed from installed RAM; mcu_remap turns bases and sizes into a mapping. Interrupts from two
 * chips that share a line are merged in bit masks before the line is driven.
 */
#include "machines/mcu/mcu.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/egret.h"
#include "core/peripherals/chips/iop.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/video/dafb.h"
#include "core/system.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"

namespace {

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kBankSpan = 64 * kMB;
constexpr uint32_t kBankStep = 4 * kMB;  // the latch's 6-bit bank fields count these
// The largest base a 6-bit field can name: 63 * 4 MB = 252 MB, or $0FC00000. banks_sound holds
// restored bases to the same ceiling.
constexpr uint32_t kBankTop = 63 * kBankStep;
constexpr uint32_t kHighWater = 0x13C00000;
constexpr uint64_t kDefaultLatch = 0x30810;
// Bytes in the "mcu" checkpoint block, in the order mcu_save writes them: overlay flag, latch,
// four bank bases, the YANCC state (256 + 8, which has to equal QUADRA040_YANCC_BYTES) and four
// single-byte fields, 293 in all. A new saved field needs its size added here, or the writes run
// past the block.
constexpr size_t kPartSize = 1 + 8 + 16 + 256 + 8 + 4;

// Windows common to both tables below. The last entry carries no comma, so each table adds its own
// after the macro name.
#define MCU_COMMON_WINDOWS                                                                         \
    quadra040_window(0x00000, 0x01FFF, Q040_ROUTE_VIA1, 16, IO_ISLAND_EVEN, "via1", 1),            \
        quadra040_window(0x02000, 0x03FFF, Q040_ROUTE_VIA2, 16, IO_ISLAND_EVEN, "via2", 1),        \
        quadra040_window(0x08000, 0x09FFF, Q040_ROUTE_PROM, 2, IO_ISLAND_OFFSET, "mac_prom"),      \
        quadra040_window(0x0A000, 0x0B0FF, Q040_ROUTE_SONIC, 2, IO_ISLAND_OFFSET, "sonic"),        \
        quadra040_window(0x0E000, 0x0EFFF, Q040_ROUTE_MEMORY, 2, IO_ISLAND_OFFSET, "mcu"),         \
        quadra040_window(0x0F000, 0x0F0FF, Q040_ROUTE_SCSI, 2, IO_ISLAND_NIBBLE, "scsi_53c96"),    \
        quadra040_window(0x0F100, 0x0F101, Q040_ROUTE_SCSI, 2, IO_ISLAND_FIXED, "scsi_pdma"),      \
        quadra040_window(0x14000, 0x15FFF, Q040_ROUTE_ASC, 2, IO_ISLAND_OFFSET, "easc"),           \
        quadra040_window(0x28000, 0x29FFF, Q040_ROUTE_YANCC, 2, IO_ISLAND_OFFSET, "yancc")

// The CPU reaches the SCC and the SWIM directly here. The island takes this table as a bare
// pointer with no length, so the empty last entry has to stay.
constexpr io_island_window_t kWindows700[] = {
    MCU_COMMON_WINDOWS,
    quadra040_window(0x0C000, 0x0DFFF, Q040_ROUTE_SCC, 2, IO_ISLAND_OFFSET, "scc"),
    quadra040_window(0x1E000, 0x1FFFF, Q040_ROUTE_FLOPPY, 5, IO_ISLAND_VIA, "swim"),
    {},
};

// The same two address ranges as on the Quadra 700 lead to the I/O processors instead of the SCC
// and SWIM, and a second pair of SCSI windows reaches the external 53C96.
constexpr io_island_window_t kWindows900[] = {
    MCU_COMMON_WINDOWS,
    quadra040_window(0x0C000, 0x0DFFF, Q040_ROUTE_SCC_IOP, 2, IO_ISLAND_OFFSET, "scc_iop"),
    quadra040_window(0x0F400, 0x0F4FF, Q040_ROUTE_SCSI2, 2, IO_ISLAND_NIBBLE, "scsi1_53c96"),
    quadra040_window(0x0F500, 0x0F50F, Q040_ROUTE_SCSI2, 2, IO_ISLAND_FIXED, "scsi1_pdma"),
    quadra040_window(0x1E000, 0x1FFFF, Q040_ROUTE_SWIM_IOP, 2, IO_ISLAND_OFFSET, "swim_iop"),
    {},
};

// Only the window table differs between the models. The initializer is positional, so its values
// must follow the field order of m68k_island_desc_t.
constexpr m68k_island_desc_t island(const io_island_window_t *windows)
{
    return {"MCU+DAFB", Q040_ROM_BASE, Q040_IO_BASE, windows, 0x3FFFF,
            0xFF,       0xF1000000,    0xFEFFFFFF,   0,       0,
            0};
}

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

// Null both for a null machine and for one whose board has not been allocated yet. Callbacks that
// can run that early test the result before using it.
mcu_board_t *board(config_t *m)
{
    return m ? static_cast<mcu_board_t *>(m->board) : nullptr;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// The model record holds this as an untyped pointer, so the cast is right only for models whose
// board field points to an mcu_desc_t.
const mcu_desc_t *desc(const config_t *m)
{
    return static_cast<const mcu_desc_t *>(m->model->board);
}

const mcu_island_t *island_of(const config_t *m)
{
    return desc(m)->island;
}

// Used for log lines only, hence 0 rather than a failure when there is no CPU.
uint32_t pc_of(config_t *m)
{
    return m->cpu ? cpu_get_pc(m->cpu) : 0;
}

// The table is built on the first call and lives as long as the program, so the returned pointer
// can be kept. orwell_read can fill two of the slots because it changes no state.
const memory_ops_t *orwell_ops(void)
{
    static const memory_ops_t ops = quadra040_byte_ops(orwell_read, orwell_write, orwell_read);
    return &ops;
}

// Both 53C96 chips share VIA2's CB2, which is active low: it goes high only when neither bit is
// set. With scsi_bits at 3, the first chip letting go leaves 2, and the line stays low for the
// second.
void scsi_cb2(config_t *m)
{
    via_set_control_line(m->via2, 1, 1, board(m)->scsi_bits == 0);
}

// The SCC and its I/O processor share one interrupt source, which stays raised while either bit is
// set.
void scc_source(config_t *m)
{
    m68k_board_update_ipl(m, M68K_IRQ_SCC, board(m)->scc_bits != 0);
}

void set_bit(uint8_t *bits, int bit, int level)
{
    if (level)
        *bits |= (uint8_t)(1u << bit);
    else
        *bits &= (uint8_t) ~(1u << bit);
}

}  // namespace

// ---- Descriptors ---------------------------------------------------------------

const mcu_island_t mcu_island_q700 = {island(kWindows700), 4 * kMB, 2, 0xC0, 0, 0, 2 * kMB};
// The 900 and 950 have no onboard RAM and may use all four banks, where the 700 has 4 MB in bank A
// and one further bank. These two differ from each other only in the VIA1 id and the two video
// settings.
const mcu_island_t mcu_island_q900 = {island(kWindows900), 0, 4, 0xD0, 0, 0, 2 * kMB};
const mcu_island_t mcu_island_q950 = {island(kWindows900), 0, 4, 0x90, 3, 1, 2 * kMB};

// There is no shift-register callback because ADB sits directly on VIA1 here, and no SCC callback
// because no second chip shares the SCC's interrupt.
const mcu_desc_t mcu_desc_q700 = {&mcu_island_q700,        q700_via1_port_out, nullptr,
                                  quadra040_port_out_none, q700_build_io,      nullptr};
// VIA1's port and shift outputs go to the Caboose, and the SCC gets its own callback so that its
// level can be merged with the SCC I/O processor's.
const mcu_desc_t mcu_desc_q900 = {&mcu_island_q900,        q900_via1_port_out, q900_via1_shift_out,
                                  quadra040_port_out_none, q900_build_io,      q900_scc_irq};
const mcu_desc_t mcu_desc_q950 = {&mcu_island_q950,        q900_via1_port_out, q900_via1_shift_out,
                                  quadra040_port_out_none, q900_build_io,      q900_scc_irq};

// ---- Build -----------------------------------------------------------------------

int mcu_create(config_t *m, checkpoint_t *stream)
{
    // A model without a board record is turned away before anything is allocated.
    const mcu_desc_t *d = desc(m);
    if (!d)
        return -1;
    if (!machine_alloc_board(m, sizeof(mcu_board_t)))
        return -1;
    mcu_board_t *b = board(m);
    b->q.prom = quadra040_station_prom;
    yancc_init(&b->q.yancc, "YANCC", quadra040_yancc_irq, m);
    if (quadra040_build_base(m, stream, &d->island->island, d->scc_irq, d->via1_port_out,
                             d->via1_shift_out, d->via2_port_out) < 0)
        return -1;
    // This step needs the VIAs, real-time clock and scheduler from the base build, and has to be
    // complete before quadra040_finish runs.
    if (d->build_io(m, stream) < 0)
        return -1;
    quadra040_finish(m, stream);
    return 0;
}

int q700_build_io(config_t *m, checkpoint_t *stream)
{
    rtc_attach_via(m->rtc, m->via1);
    // A restore brings the VIAs' input lines back with them.
    if (!stream)
        quadra040_via_inputs(m, island_of(m)->via1_id | 1);
    // Each part takes its state from the stream while it is being built, so moving a part also
    // moves the point at which the stream is read. The same holds for q900_build_io.
    machine_parts_begin(&m->parts, stream, "adb");
    m->adb = adb_init(m->via1, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);
    machine_checkpoint_images(m, stream);
    quadra040_build_scsi(m, stream, quadra040_scsi_irq);
    quadra040_build_io(m, stream, quadra040_sonic_irq, quadra040_sound_irq);
    if (mcu_build_video(m, stream) < 0 || quadra040_build_mmu(m) < 0)
        return -1;
    // From here the order matters: devices are routed first, then memory is mapped with default
    // banks, and mcu_part comes last so that restored values replace those defaults.
    mcu_island_init(m);
    mcu_map_memory(m);
    mcu_part(m, stream);
    return 0;
}

int q900_build_io(config_t *m, checkpoint_t *stream)
{
    mcu_board_t *b = board(m);
    if (!stream) {
        quadra040_via_inputs(m, island_of(m)->via1_id | 1);
        via_set_control_line(m->via1, 0, 1, 1);
        // High is the idle level of both VIA2 lines set here. q900_swim_iop_irq pulls the first
        // low and scsi_cb2 the second, so starting low would look like a pending interrupt.
        via_set_control_line(m->via2, 0, 1, 1);
        via_set_control_line(m->via2, 1, 1, 1);
        for (int pin = 0; pin < 3; pin++)
            via_set_input_pin(m->via2, 1, pin, 1);
        // Pin 5 tells the two speeds apart: it reads 1 from 33,000,000 Hz up and 0 below, so a 25
        // MHz model gives 0.
        via_set_input_pin(m->via2, 1, 5, m->model->clock > 32999999 ? 1 : 0);
    }

    machine_parts_begin(&m->parts, stream, "adb");
    // ADB is created without a VIA because the SWIM I/O processor carries it; iop_attach_adb joins
    // the two further down.
    m->adb = adb_init(nullptr, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);
    machine_checkpoint_images(m, stream);
    quadra040_build_scsi(m, stream, q900_scsi0_irq);

    machine_parts_begin(&m->parts, stream, "scsi2");
    m->scsi2 = scsi_init(m->scheduler, stream, m->images, "scsi2");
    machine_parts_register(&m->parts, stream, "scsi2", machine_save_scsi, m->scsi2);
    // Must exist before mcu_build_video, which passes it on, and before mcu_island_init, which
    // routes the second SCSI bus only if the chip is there.
    b->scsi96_ext = quadra040_scsi96_part(m, stream, "scsi96_ext", m->scsi2, q900_scsi1_irq);

    quadra040_build_io(m, stream, quadra040_sonic_irq, quadra040_sound_irq);

    machine_parts_begin(&m->parts, stream, "caboose");
    // No ADB is passed, unlike the IIsi's Egret, since ADB belongs to the SWIM I/O processor on
    // these boards.
    b->caboose = egret_init(m->via1, m->rtc, nullptr, m->scheduler, stream);
    if (!b->caboose) {
        log_printf(board_log(), 0, "Error: out of memory constructing the Caboose");
        // The part was begun but has nothing to save, so it is cancelled instead of registered.
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "caboose", machine_save_egret, b->caboose);

    machine_parts_begin(&m->parts, stream, "scc_iop");
    // Each I/O processor is given the register handlers and the pointer of the chip behind it, so
    // the SCC and the floppy controller have to be built first.
    b->scc_iop =
        iop_init(IOP_KIND_SCC, scc_memory_ops(), m->scc, q900_scc_iop_irq, m, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "scc_iop", machine_save_iop, b->scc_iop);
    machine_parts_begin(&m->parts, stream, "swim_iop");
    b->swim_iop = iop_init(IOP_KIND_SWIM, floppy_mmio_ops(m->floppy), m->floppy, q900_swim_iop_irq,
                           m, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "swim_iop", machine_save_iop, b->swim_iop);
    iop_attach_adb(b->swim_iop, m->adb);

    if (mcu_build_video(m, stream) < 0 || quadra040_build_mmu(m) < 0)
        return -1;
    mcu_island_init(m);
    // These routes are added after mcu_island_init, which has the shared code set up the device
    // table first. A processor that was not created leaves its route alone.
    io_island_device_t *dev = b->q.island.devices;
    if (b->scc_iop)
        dev[Q040_ROUTE_SCC_IOP] = {iop_memory_ops(b->scc_iop), b->scc_iop};
    if (b->swim_iop)
        dev[Q040_ROUTE_SWIM_IOP] = {iop_memory_ops(b->swim_iop), b->swim_iop};
    mcu_map_memory(m);
    mcu_part(m, stream);
    return 0;
}

int mcu_build_video(config_t *m, checkpoint_t *stream)
{
    const mcu_island_t *is = island_of(m);
    const quadra040_video_options_t options = {is->vram, is->config_bits, is->ac842a, 0, 1};
    // The second 53C96 is null on the Quadra 700, which never creates one.
    return quadra040_build_video(m, stream, &options, board(m)->scsi96_ext);
}

void mcu_island_init(config_t *m)
{
    mcu_board_t *b = board(m);
    quadra040_island_init(m);
    io_island_device_t *dev = b->q.island.devices;
    // The controller's own registers are served with the machine as user data, because a write
    // there has to remap RAM.
    dev[Q040_ROUTE_MEMORY] = {orwell_ops(), m};
    if (b->scsi96_ext)
        dev[Q040_ROUTE_SCSI2] = {quadra040_scsi_ops(), b->scsi96_ext};
}

// Splits installed RAM into banks, onboard RAM first and then the largest module size that still
// fits. On a Quadra 700, 20 MB gives A = 4 MB at offset 0 and B = 16 MB at offset 4 MB. On a 900,
// 20 MB gives 16 MB, then 4 MB at offset 16 MB. Offsets index the RAM buffer and are not bus
// addresses. Zero RAM returns 0 banks.
uint32_t mcu_bank_layout(uint32_t ram, const mcu_island_t *island, uint32_t size[4],
                         uint32_t offset[4])
{
    for (int i = 0; i < 4; i++)
        size[i] = offset[i] = 0;
    const uint32_t onboard = island->onboard_ram;
    const uint32_t limit = island->bank_limit ? island->bank_limit : 4;
    uint32_t count = 0, remainder = ram, at = 0;
    if (ram == 0)
        return 0;
    if (onboard >= 1 && onboard <= ram) {
        size[0] = onboard;
        count = 1;
        if (onboard == ram)
            return 1;
        remainder = ram - onboard;
        at = onboard;
    }
    while (count < limit) {
        uint32_t take = 0;
        // Sizes must stay in descending order, since the first that fits is taken. There is no 8
        // MB step, so 8 MB on a Quadra 900 becomes two banks of 4 MB.
        for (uint32_t s : {64 * kMB, 32 * kMB, 16 * kMB, 4 * kMB})
            if (remainder >= s) {
                take = s;
                break;
            }
        if (!take)
            break;
        size[count] = take;
        offset[count] = at;
        count++;
        if (remainder == take)
            return count;
        remainder -= take;
        at += take;
    }
    // Not laid out within the bank limit: one bank of everything.
    for (int i = 0; i < 4; i++)
        size[i] = offset[i] = 0;
    size[0] = ram;
    return 1;
}

void mcu_map_memory(config_t *m)
{
    mcu_board_t *b = board(m);
    const uint32_t ram = m->ram_size;
    b->bank_count = mcu_bank_layout(ram, island_of(m), b->bank_size, b->bank_offset);
    for (int i = 0; i < 4; i++)
        b->bank_base[i] = (uint32_t)i * kBankSpan;
    // Agrees with the bases just set: the three 6-bit fields of $30810 are 16, 32 and 48, which
    // times 4 MB gives 64, 128 and 192 MB for banks B, C and D.
    b->latch = kDefaultLatch;
    for (uint32_t i = 0; i < b->bank_count; i++)
        log_printf(board_log(), 2, "Orwell bank %c: %u MB at image offset $%08X", 'A' + (int)i,
                   b->bank_size[i] / kMB, b->bank_offset[i]);
    b->high_water = kHighWater;
    quadra040_map_io(m);
    quadra040_map_video(m, "DAFB regs", nullptr, nullptr);
    // mcu_remap is handed over as the callback that lays RAM down, so the bank tables and
    // high_water have to be filled in before this call.
    quadra040_rom_aperture(m, mcu_remap, "MCU");
}

void mcu_remap(config_t *m)
{
    mcu_board_t *b = board(m);
    board_ram_bank_t banks[4];
    // All four entries are passed each time. Banks past bank_count get size 0, so a base the latch
    // gives them brings no RAM with it.
    for (uint32_t i = 0; i < 4; i++)
        banks[i] = {b->bank_base[i], i < b->bank_count ? b->bank_size[i] : 0, b->bank_offset[i]};
    m68k_board_map_banks(m, banks, 4, kBankSpan, 0, &b->high_water);
}

// ---- The "mcu" part ---------------------------------------------------------------

void mcu_save(void *user, checkpoint_t *stream)
{
    // Writes the block that mcu_part reads back, so both must keep the same field order and
    // widths. Bank sizes, offsets and count are left out because mcu_map_memory derives them again
    // from the RAM size.
    mcu_board_t *b = board(machine_of(user));
    uint8_t block[kPartSize];
    uint8_t *p = block;
    *p++ = b->q.overlay.active;
    ckpt_put_le(p, b->latch, 8);
    p += 8;
    for (uint32_t base : b->bank_base) {
        ckpt_put_le(p, base, 4);
        p += 4;
    }
    quadra040_pack_yancc(&b->q.yancc, p);
    p += QUADRA040_YANCC_BYTES;
    *p++ = b->q.slot_mask;
    *p++ = b->q.sonic_latch;
    *p++ = b->scc_bits;
    *p++ = b->scsi_bits;
    ckpt_write(stream, block, sizeof block, "mcu", __FILE__, __LINE__);
}

namespace {

// The latch places a bank on a 4 MB boundary below 256 MB; anywhere else
// its RAM would cover the ROM or the I/O. A refused block leaves the banks
// where the board lays them.
bool banks_sound(mcu_board_t *b, checkpoint_t *stream)
{
    // All four bases are checked, even those of banks without RAM. If reading the block already
    // failed, the loop is skipped and the defaults below are applied.
    for (uint32_t i = 0; i < 4 && !ckpt_failed(stream); i++)
        if (b->bank_base[i] % kBankStep || b->bank_base[i] > kBankTop) {
            log_printf(board_log(), 0,
                       "Error: the checkpoint puts Orwell bank %c at $%08X; refusing the restore",
                       'A' + (int)i, b->bank_base[i]);
            ckpt_fail(stream);
        }
    if (!ckpt_failed(stream))
        return true;
    // Bases and latch go back together, so that the latch still describes the banks in use.
    for (uint32_t i = 0; i < 4; i++)
        b->bank_base[i] = i * kBankSpan;
    b->latch = kDefaultLatch;
    return false;
}

}  // namespace

void mcu_part(config_t *m, checkpoint_t *stream)
{
    mcu_board_t *b = board(m);
    machine_parts_begin(&m->parts, stream, "mcu");
    if (stream) {
        uint8_t block[kPartSize];
        ckpt_read(stream, block, sizeof block, "mcu", __FILE__, __LINE__);
        const uint8_t *p = block;
        // Kept aside until the other fields are in place; the overlay is only switched off further
        // down.
        uint8_t active = *p++;
        b->latch = ckpt_get_le(p, 8);
        p += 8;
        for (uint32_t &base : b->bank_base) {
            base = (uint32_t)ckpt_get_le(p, 4);
            p += 4;
        }
        if (!banks_sound(b, stream)) {
            // The part is registered even on a refused restore, which closes the begin above. The
            // remaining fields of the block are not applied.
            machine_parts_register(&m->parts, stream, "mcu", mcu_save, m);
            return;
        }
        quadra040_unpack_yancc(&b->q.yancc, p);
        p += QUADRA040_YANCC_BYTES;
        b->q.slot_mask = *p++;
        b->q.sonic_latch = *p++;
        b->scc_bits = *p++;
        b->scsi_bits = *p++;
        if (!active)
            rom_overlay_off(&b->q.overlay);
        // The line is driven again from the restored bits, and only on boards with a second 53C96.
        // The Quadra 700 uses another SCSI callback and does not keep these bits here, so they
        // must not drive its line.
        if (b->scsi96_ext)
            scsi_cb2(m);
        if (b->scc_iop)
            scc_source(m);
        // Runs last because it works on the restored state as a whole.
        quadra040_resync(m);
    }
    machine_parts_register(&m->parts, stream, "mcu", mcu_save, m);
}

// ---- Operations ---------------------------------------------------------------------

void mcu_reset_devices(config_t *m)
{
    mcu_board_t *b = board(m);
    // Without a board only the standard devices are reset.
    if (b) {
        quadra040_reset_devices(m, true);
        b->high_water = kHighWater;
        scsi_53c96_reset(b->scsi96_ext);
        yancc_reset(&b->q.yancc);
    }
    system_reset_standard_devices(m);
}

void mcu_hard_reset(config_t *m)
{
    if (board(m))
        dafb_cold_start(board(m)->q.dafb);
}

void mcu_teardown(config_t *m)
{
    mcu_board_t *b = board(m);
    if (b) {
        // The Caboose and I/O processors hold pointers to VIA1, the clock, the SCC, the floppy
        // controller and ADB, so they go before the shared teardown. Clearing each pointer makes a
        // late VIA1 callback find no Caboose and do nothing.
        egret_free(b->caboose);
        b->caboose = nullptr;
        iop_free(b->scc_iop);
        b->scc_iop = nullptr;
        iop_free(b->swim_iop);
        b->swim_iop = nullptr;
        scsi_53c96_delete(b->scsi96_ext);
        b->scsi96_ext = nullptr;
        quadra040_free_devices(m);
    }
    board_teardown_common(m);
}

// ---- The memory controller's latch ---------------------------------------------------

uint8_t orwell_read(void *user, uint32_t offset)
{
    mcu_board_t *b = board(machine_of(user));
    // One latch bit answers per longword, in its last byte: offset $03 is bit 0, $07 is bit 1, and
    // $87 (135) is bit 33. Other offsets read 0.
    if (b && (offset & 0xFFF) <= 135 && (offset & 3) == 3)
        return (uint8_t)(b->latch >> ((offset & 0xFF) >> 2) & 1);
    return 0;
}

void orwell_write(void *user, uint32_t offset, uint8_t value)
{
    config_t *m = machine_of(user);
    mcu_board_t *b = board(m);
    if (!b)
        return;
    uint32_t o = offset & 0xFFF;
    // Writing latch bits moves nothing by itself. A write to $A0-$A3 commits them to the bank
    // bases; the rest of this range is only logged.
    if (o >= 0xA0 && o < 0x100) {
        if ((o & 0xFFC) != 0xA0) {
            log_printf(board_log(), 2, "Orwell latch $%03X (pc=%08X)", o, pc_of(m));
            return;
        }
        b->bank_base[0] = 0;
        // Bits 0-5 place bank B, 6-11 bank C and 12-17 bank D, in 4 MB steps; bank A stays at 0. A
        // field of 5 puts its bank at 5 << 22 = $01400000. Six bits cannot exceed $0FC00000.
        b->bank_base[1] = (uint32_t)(b->latch & 0x3F) << 22;
        b->bank_base[2] = (uint32_t)(b->latch >> 6 & 0x3F) << 22;
        b->bank_base[3] = (uint32_t)(b->latch >> 12 & 0x3F) << 22;
        log_printf(board_log(), 2, "Orwell latch banks: A=$%08X B=$%08X C=$%08X D=$%08X (pc=%08X)",
                   b->bank_base[0], b->bank_base[1], b->bank_base[2], b->bank_base[3], pc_of(m));
        mcu_remap(m);
        return;
    }
    if ((o & 3) == 3 && o < 136) {
        uint32_t bit = (offset & 0xFF) >> 2;
        // Only bit 0 of the value counts. The 64-bit constants matter, as bits 32 and 33 would be
        // lost in a 32-bit shift.
        b->latch = (b->latch & ~(1ull << bit)) | (uint64_t)(value & 1) << bit;
    }
}

// ---- VIA outputs and interrupts ---------------------------------------------------------

void q700_via1_port_out(void *user, int port, uint8_t value)
{
    quadra040_via1_port_out(user, port, value);
}

void q900_via1_port_out(void *user, int port, uint8_t value)
{
    mcu_board_t *b = board(machine_of(user));
    // VIA1 is built before the Caboose, so an output can arrive while there is none; it is
    // dropped.
    if (b && b->caboose)
        egret_via_port_output(b->caboose, port, value);
}

void q900_via1_shift_out(void *user, uint8_t byte)
{
    mcu_board_t *b = board(machine_of(user));
    if (b && b->caboose)
        egret_receive_byte(b->caboose, byte);
}

void q900_scc_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    set_bit(&board(m)->scc_bits, 0, level);
    scc_source(m);
}

void q900_scc_iop_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    set_bit(&board(m)->scc_bits, 1, level);
    scc_source(m);
}

void q900_scsi0_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    set_bit(&board(m)->scsi_bits, 0, level);
    scsi_cb2(m);
}

void q900_scsi1_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    set_bit(&board(m)->scsi_bits, 1, level);
    scsi_cb2(m);
}

void q900_swim_iop_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    // VIA2's CA1 is active low, hence the inverted level. This processor has the line to itself,
    // so no bit mask is needed.
    via_set_control_line(m->via2, 0, 1, !level);
}

// Operations not named here stay null. The entries must follow the declaration order of
// board_ops_t.
const board_ops_t mcu_board_ops = {
    .create = mcu_create,
    .reset_devices = mcu_reset_devices,
    .hard_reset = mcu_hard_reset,
    .teardown = mcu_teardown,
    .pram_defaults = machine_apply_xpram,
    .frame_hook = quadra040_frame_hook,
    .nubus_irq = quadra040_nubus_irq,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .builtin_display = quadra040_builtin_display,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
    .bay_device = system_bay_device,
};
