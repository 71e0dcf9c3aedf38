/*
 * Builds, runs and takes down the IIfx board, and emulates its SCSI DMA engine, I/O window and ROM
 * switch. iifx_create makes the chips in checkpoint order, wires them into an I/O island, maps
 * memory and then restores the small board state. A guest access in the I/O region goes through
 * io_read or io_write8 to the island, which routes it to a chip or to the handlers here. Interrupt
 * lines run the other way: chip callbacks set a source in the OSS, and its update callback turns
 * the result into the CPU's interrupt level. The board structure, reached through board(), holds
 * the state they share, and callbacks may run while it is only partly built.
 */
#include "machines/oss/iifx.h"

#include <cstdlib>
#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/iop.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/sound/asc.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/oss/oss.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"
#include "machines/runtime/mmu_checkpoint.h"

namespace {

constexpr uint32_t kRomBase = 0x40000000;
constexpr uint32_t kIoBase = 0x50000000;
constexpr uint32_t kIoSize = 0x10000000;
// The least span mapped for RAM from address 0; map_memory widens it when more RAM is fitted.
constexpr uint32_t kRamSpan = 64u << 20;
constexpr uint32_t kTtTransparent = 0xF00F8043;
constexpr uint32_t kIdOffset = kIoSize - 4;  // $5FFFFFFC: $A5 $5A $00 $0D
constexpr uint8_t kIdBytes[4] = {0xA5, 0x5A, 0x00, 0x0D};
// Offsets of the part of the ROM that the ROM switch can show inverted: $40008000 up to, but not
// including, $40010000.
constexpr uint32_t kInvertFirst = 0x8000, kInvertEnd = 0x10000;

// Indices into island.devices. A window in kWindows names its device by one of these and
// build_island fills the same slot, so the two have to change together.
enum : uint8_t {
    kRouteVia1 = 0,
    kRouteScsi = 3,
    kRouteAsc = 4,
    kRouteScsiDma = 5,
    kRouteBiu = 6,
    kRouteExt = 7,
    kRouteSccIop = 8,
    kRouteSwimIop = 9,
    kRouteOss = 10,
};

constexpr uint32_t kScsiFixed = 0x201u << 16;  // reads offset 0, writes offset $201

// The rpu_probe range lies inside oss_ext and stands ahead of it, so a search from the top meets
// the narrow range first. The descriptor takes this table without a count; the empty entry marks
// its end.
constexpr io_island_window_t kWindows[] = {
    {0x00000, 0x01FFF, kRouteVia1, 16, IO_ISLAND_EVEN, 0, "via1", 1, 0},
    {0x04000, 0x05FFF, kRouteSccIop, 2, IO_ISLAND_OFFSET, 0, "scc_iop", 0, 0},
    {0x08000, 0x09FFF, kRouteScsiDma, 2, IO_ISLAND_OFFSET, 0, "scsi_dma", 0, 0},
    {0x0A000, 0x0BFFF, kRouteScsi, 2, IO_ISLAND_OFFSET, 0, "scsi_reg", 0, 0},
    {0x0C000, 0x0CFFF, kRouteScsi, 2, IO_ISLAND_FIXED, kScsiFixed, "scsi_drq_r", 0, 0},
    {0x0D000, 0x0DFFF, kRouteScsi, 2, IO_ISLAND_FIXED, kScsiFixed, "scsi_drq_w", 0, 0},
    {0x10000, 0x11FFF, kRouteAsc, 2, IO_ISLAND_OFFSET, 0, "asc", 0, 0},
    {0x12000, 0x13FFF, kRouteSwimIop, 2, IO_ISLAND_OFFSET, 0, "swim_iop", 0, 0},
    {0x18000, 0x19FFF, kRouteBiu, 2, IO_ISLAND_OFFSET, 0, "biu", 0, 0},
    {0x1A000, 0x1BFFF, kRouteOss, 2, IO_ISLAND_OFFSET, 0, "oss", 0, 0},
    {0x1E000, 0x1E01F, kRouteBiu, 0, IO_ISLAND_OFFSET, 0, "rpu_probe", 0, 1},
    {0x1C000, 0x1FFFF, kRouteExt, 2, IO_ISLAND_OFFSET, 0, "oss_ext", 0, 0},
    {0x24000, 0x27FFF, kRouteBiu, 0, IO_ISLAND_OFFSET, 0, "fmc_berr", 0, 1},
    {},
};

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

iifx_board_t *board(config_t *m)
{
    return static_cast<iifx_board_t *>(m->board);
}

// ---- Interrupt sources -------------------------------------------------------

void set_source(config_t *m, int source, int level)
{
    // A chip may change its line while the board is still being built. Before the OSS exists
    // oss_set_source gets null and ignores the call, so that change is dropped, not queued.
    if (board(m))
        oss_set_source(board(m)->oss, source, level);
}

void scc_irq(void *user, int level)
{
    set_source(machine_of(user), OSS_SRC_SCC, level);
}

void via1_irq(void *user, int level)
{
    set_source(machine_of(user), OSS_SRC_VIA1, level);
}

void asc_irq(void *user, int level)
{
    set_source(machine_of(user), OSS_SRC_SOUND, level);
}

void scc_iop_irq(void *user, int level)
{
    // The SCC's own line and the SCC IOP's line drive the same OSS source, so the latest call of
    // either sets its level.
    set_source(machine_of(user), OSS_SRC_SCC, level);
}

void swim_iop_irq(void *user, int level)
{
    set_source(machine_of(user), OSS_SRC_SWIM_IOP, level);
}

// ADB hangs off the SWIM IOP on this board, so bytes shifted out of VIA1 have no receiver.
void empty_shift_out(void *, uint8_t) {}

// A register file's byte read and peek from one routine (machine, offset,
// peek).
template <uint8_t (*Read)(config_t *, uint32_t, bool), bool Peek>
uint8_t read_as(void *data, uint32_t offset)
{
    return Read(static_cast<config_t *>(data), offset, Peek);
}

// ---- SCSI DMA engine ---------------------------------------------------------

void dma_update_source(config_t *m)
{
    iifx_board_t *b = board(m);
    // Control bit 1 gates the 5380's interrupt on its way to the OSS. The level is worked out
    // afresh from the chip each time, so this has to run after anything that may change the gate
    // or the chip's line.
    int irq = m->scsi1 && (b->dma.control & 2) ? scsi_5380_irq(m->scsi1) : 0;
    oss_set_source(b->oss, OSS_SRC_SCSI, irq);
}

uint32_t dma_address(config_t *m, uint32_t address)
{
    mmu_t *mmu = board(m)->mmu;
    // TC bit 31 enables translation and bits 16 to 19 are its initial shift. A shift of 8 means
    // the top address byte is ignored, so the engine drops it as well: $80012345 becomes
    // $00012345.
    if (mmu && (mmu->tc & 0x80000000u) && ((mmu->tc >> 16) & 15) == 8)
        return address & 0xFFFFFF;
    return address;
}

void dma_complete(config_t *m)
{
    iifx_board_t *b = board(m);
    // The flags change before the end-of-process signal because the chip may answer it through
    // iifx_scsi_irq. A dma_step started from there then finds the engine disarmed and returns
    // instead of completing twice.
    b->dma.armed = 0;
    b->dma.done = 1;
    scsi_5380_eop(m->scsi1);
    dma_update_source(m);
}

void dma_step(config_t *m)
{
    iifx_board_t *b = board(m);
    iifx_scsi_dma_t *d = &b->dma;
    scsi_t *bus = m->scsi1;
    // A transfer needs a bus, control bit 0, a count left, the 5380 in DMA mode and an armed
    // engine. These can be met in different orders, so several places call this and it does
    // nothing until the last one holds.
    if (!bus || !(d->control & 1) || !d->count || !scsi_5380_dma_mode(bus) || !d->armed)
        return;
    uint32_t phase = scsi_bus_phase(bus);
    if (phase == SCSI_PHASE_DATA_IN) {
        uint8_t byte;
        // The count is tested first so that no byte is taken from the bus once the count is used
        // up. If the target runs dry early, say after 36 of 512 bytes, the count stays at 476 and
        // the engine stays armed for a later call.
        while (d->count && scsi_bus_data_in(bus, &byte)) {
            // Without an MMU the byte has nowhere to go, yet the address and count still advance
            // so that the transfer can finish.
            if (b->mmu)
                mmu_phys_write8(b->mmu, dma_address(m, d->current), byte);
            d->current++;
            d->count--;
        }
    } else if (phase == SCSI_PHASE_DATA_OUT) {
        // The phase is read again for each byte, since the byte just sent may have been the last
        // one the target wanted.
        while (d->count && scsi_bus_phase(bus) == SCSI_PHASE_DATA_OUT) {
            uint8_t byte = b->mmu ? mmu_phys_read8(b->mmu, dma_address(m, d->current)) : 0;
            scsi_5380_dma_write(bus, byte);
            d->current++;
            d->count--;
        }
    }
    // Only a count of zero completes the transfer. A change of phase with bytes left raises no
    // end-of-process here.
    if (!d->count)
        dma_complete(m);
}

// The 5380's DMA mode as the engine sees it; entering it with control bit 0
// set restarts the transfer at the start address.
void dma_note_mode(config_t *m)
{
    iifx_scsi_dma_t *d = &board(m)->dma;
    uint8_t mode = m->scsi1 && scsi_5380_dma_mode(m->scsi1) ? 1 : 0;
    // Only the step from off to on reloads the address; further calls while the mode stays on must
    // not rewind a running transfer. The mode is recorded even with control bit 0 clear, so
    // setting that bit later does not count as entering the mode.
    if (mode && !d->dma_mode && (d->control & 1))
        d->current = d->start;
    d->dma_mode = mode;
}

uint32_t replace_byte(uint32_t word, uint32_t index, uint8_t value)
{
    // Index 0 is the most significant byte, as on the 68k bus. Replacing byte 1 of $11223344 with
    // $AA shifts by 16 and gives $11AA3344.
    uint32_t shift = 8 * (3 - index);
    return (word & ~(0xFFu << shift)) | (uint32_t)value << shift;
}

uint8_t word_byte(uint32_t word, uint32_t index)
{
    return (uint8_t)(word >> (8 * (3 - index)));
}

uint64_t instr_count(config_t *m)
{
    return (unsigned long long)scheduler_instr_count(m->scheduler);
}

uint32_t pc_of(config_t *m)
{
    return m->cpu ? cpu_get_pc(m->cpu) : 0;
}

uint32_t dma_status(config_t *m)
{
    const iifx_scsi_dma_t *d = &board(m)->dma;
    // Bits 6 and 13 lie outside the $1E2F mask, so they are never stored and are computed here on
    // each read.
    uint32_t value = d->control & 0x1E2F;
    // Bit 6 reports a finished transfer or a chip interrupt whether or not control bit 1 lets that
    // interrupt through to the OSS, so a guest can poll with the interrupt gated off.
    if (d->done || (m->scsi1 && scsi_5380_irq(m->scsi1)))
        value |= 0x40;
    // Bit 13 mirrors bit 12: a stored $1000 reads back as $3000.
    if (d->control & 0x1000)
        value |= 0x2000;
    return value;
}

uint8_t dma_read(config_t *m, uint32_t offset, bool peek)
{
    const uint32_t reg = offset & 0x1FFF;
    iifx_scsi_dma_t *d = &board(m)->dma;
    // The first $80 bytes are the 5380's eight registers, spaced 16 bytes apart.
    if (reg < 0x80) {
        const memory_ops_t *ops = m->scsi1 ? scsi_5380_mmio_ops(m->scsi1) : nullptr;
        if (!ops)
            return 0xFF;
        uint8_t value = peek && ops->peek8 ? ops->peek8(m->scsi1, reg) : ops->read8(m->scsi1, reg);
        // Reading 5380 register 7 resets the chip's interrupt, so the OSS source is brought up to
        // date afterwards. A peek must leave the line as it is.
        if (!peek && reg >= 0x70)
            dma_update_source(m);
        return value;
    }
    if (reg >= 0x80 && reg <= 0x83)
        return word_byte(dma_status(m), reg - 0x80);
    if (reg >= 0xC0 && reg <= 0xC3)
        return word_byte(d->count, reg - 0xC0);
    // This address reads the running address, while a write to it sets the start address. A guest
    // therefore does not read back what it wrote until the transfer restarts.
    if (reg >= 0x100 && reg <= 0x103)
        return word_byte(d->current, reg - 0x100);
    if (reg >= 0x140 && reg <= 0x143)
        return word_byte(d->plain1, reg - 0x140);
    if (reg >= 0x180 && reg <= 0x183)
        return word_byte(d->plain2, reg - 0x180);
    return 0;
}

void dma_write_5380(config_t *m, uint32_t reg, uint8_t value)
{
    iifx_scsi_dma_t *d = &board(m)->dma;
    // With control bit 3 set, register 0 is a direct data port: the byte goes to the chip as DMA
    // data and the engine's address and count stay untouched.
    if (reg < 0x10 && (d->control & 8)) {
        scsi_5380_dma_write(m->scsi1, value);
        return;
    }
    if (reg >= 0x20 && reg < 0x30)
        log_printf(board_log(), 9, "REG W i=%llu $%03x = $%02x  pc=$%08x  ctrl=$%08x cur=$%08x",
                   (unsigned long long)instr_count(m), reg, value, pc_of(m), d->control,
                   d->current);
    // Registers 5 and 7 are the 5380's start commands for DMA send and for initiator receive.
    if ((reg >= 0x50 && reg < 0x60) || (reg >= 0x70 && reg < 0x80)) {
        log_printf(board_log(), 9, "REG W i=%llu $%03x = $%02x  pc=$%08x  ctrl=$%08x cur=$%08x",
                   (unsigned long long)instr_count(m), reg, value, pc_of(m), d->control,
                   d->current);
        // Arming comes before the chip sees the write, because the chip may raise its request from
        // within it and the dma_step run by iifx_scsi_irq needs the flag already set.
        if (d->control & 1)
            d->armed = 1;
    }
    if (reg >= 0x10 && reg < 0x20)
        d->icr_bit6 = (value >> 6) & 1;
    const memory_ops_t *ops = scsi_5380_mmio_ops(m->scsi1);
    if (ops && ops->write8)
        ops->write8(m->scsi1, reg, value);
    // This order matters: the write may have switched DMA mode on, so the mode is noted and the
    // address reloaded before dma_step moves any byte.
    dma_note_mode(m);
    dma_update_source(m);
    dma_step(m);
}

void dma_write(config_t *m, uint32_t reg, uint8_t value)
{
    iifx_scsi_dma_t *d = &board(m)->dma;
    if (reg < 0x80) {
        if (m->scsi1)
            dma_write_5380(m, reg, value);
        return;
    }
    if (reg >= 0x80 && reg <= 0x83) {
        // Byte writes are merged into the stored word, so writing one byte of the register keeps
        // the other three.
        uint32_t written = replace_byte(d->control, reg - 0x80, value);
        d->control = written & 0x1E2F;
        // Bit 4 is a strobe: it is outside the stored mask and only clears the two flags. Writing
        // $11 to $083 stores $01 and disarms the engine. Any control write that leaves bit 0 clear
        // disarms it too.
        if ((written & 0x10) || !(written & 1))
            d->armed = d->done = 0;
        log_printf(board_log(), 9, "REG W i=%llu $080 = $%08x  pc=$%08x",
                   (unsigned long long)instr_count(m), d->control, pc_of(m));
        // Bit 1 may have just opened or closed the interrupt gate.
        dma_update_source(m);
        return;
    }
    if (reg >= 0xC0 && reg <= 0xC3) {
        d->count = replace_byte(d->count, reg - 0xC0, value);
        log_printf(board_log(), 9, "REG W i=%llu $0c0 = $%08x  pc=$%08x",
                   (unsigned long long)instr_count(m), d->count, pc_of(m));
        // Only the lowest byte starts the engine, so a count written from the top byte down never
        // runs half-written. For $00000200, the $02 at $0C2 just updates the count and the $00 at
        // $0C3 arms the engine with 512 bytes.
        if (reg == 0xC3 && d->count && (d->control & 1)) {
            d->armed = 1;
            dma_step(m);
        }
        return;
    }
    if (reg >= 0x100 && reg <= 0x103) {
        // Only the start address changes here; dma_note_mode copies it to the running address when
        // the 5380 next enters DMA mode with control bit 0 set.
        d->start = replace_byte(d->start, reg - 0x100, value);
        log_printf(board_log(), 9, "REG W i=%llu $100 = $%08x  pc=$%08x",
                   (unsigned long long)instr_count(m), d->start, pc_of(m));
        return;
    }
    if (reg >= 0x140 && reg <= 0x143)
        d->plain1 = replace_byte(d->plain1, reg - 0x140, value);
    else if (reg >= 0x180 && reg <= 0x183 && (d->control & 0x20))
        d->plain2 = replace_byte(d->plain2, reg - 0x180, value);
}

void dma_write8(void *data, uint32_t offset, uint8_t value)
{
    dma_write(machine_of(data), offset & 0x1FFF, value);
}

void dma_save(void *data, checkpoint_t *stream)
{
    // The part is the raw first five words of the structure, so their order is the checkpoint
    // format. It must match the read in iifx_create; the start address and the flags stay outside
    // it.
    ckpt_write(stream, data, 5 * sizeof(uint32_t), "scsi_dma", __FILE__, __LINE__);
}

// ---- Board storage, BIU and the ID bytes -------------------------------------

uint8_t biu_read8(void *, uint32_t)
{
    return 0;
}

void biu_write8(void *, uint32_t, uint8_t) {}

uint8_t ext_read(config_t *m, uint32_t offset, bool peek)
{
    iifx_board_t *b = board(m);
    if (offset == 0) {
        // Offset 0 gives out the lowest bit and shifts right, filling with zero from the top.
        // Sixteen reads without a write empty the register; a peek leaves it unshifted.
        uint8_t bit = b->shift & 1;
        if (!peek)
            b->shift >>= 1;
        return bit;
    }
    return offset < IIFX_OSS_EXT_SIZE ? b->oss_ext[offset] : 0;
}

void ext_write8(void *data, uint32_t offset, uint8_t value)
{
    iifx_board_t *b = board(machine_of(data));
    // A written bit enters at bit 15 while the others move down, so the first bit written is the
    // first read after sixteen writes.
    if (offset == 0)
        b->shift = (uint16_t)(b->shift >> 1 | (value & 1) << 15);
    else if (offset < IIFX_OSS_EXT_SIZE)
        b->oss_ext[offset] = value;
}

uint8_t io_read(config_t *m, uint32_t offset, bool peek)
{
    // The ID bytes are answered ahead of the island and hold the last four offsets of the region,
    // so the index stays within 0 to 3. $5FFFFFFE gives index 2.
    if (offset >= kIdOffset)
        return kIdBytes[offset - kIdOffset];
    iifx_board_t *b = board(m);
    return peek ? b->island_ops.peek8(&b->island, offset) : b->island_ops.read8(&b->island, offset);
}

void io_write8(void *data, uint32_t offset, uint8_t value)
{
    iifx_board_t *b = board(machine_of(data));
    b->island_ops.write8(&b->island, offset, value);
}

// ---- ROM switch --------------------------------------------------------------

void apply_rom_window(config_t *m)
{
    iifx_board_t *b = board(m);
    uint32_t size = memory_rom_size(m->memory);
    uint8_t *rom = b->rom_inverted ? b->inverted_rom : memory_rom_ptr(m->memory);
    // While the overlay is active the ROM window belongs to its aperture handlers, and pages
    // mapped now would bypass them. The choice is kept in rom_inverted, and overlay_notify calls
    // this again when the overlay drops.
    if (!rom || !size || b->overlay.active)
        return;
    // The modulo repeats a small image: with a 32 KB ROM, offset $8000 shows byte 0. A larger ROM
    // uses the offset as it stands.
    for (uint32_t a = kInvertFirst; a < kInvertEnd; a += MEMORY_PAGE_SIZE)
        memory_map_ram_page((kRomBase + a) >> MEMORY_PAGE_SHIFT, rom + (a % size), false);
}

bool build_inverted_rom(config_t *m)
{
    iifx_board_t *b = board(m);
    // The copy is made at the first inversion and then kept until teardown, since the mapped pages
    // point into it.
    if (b->inverted_rom)
        return true;
    uint32_t size = memory_rom_size(m->memory);
    const uint8_t *rom = memory_rom_ptr(m->memory);
    b->inverted_rom = rom && size ? static_cast<uint8_t *>(std::malloc(size)) : nullptr;
    if (!b->inverted_rom) {
        log_printf(board_log(), 0,
                   "Error: out of memory building the %u-byte inverted ROM image; the phase-$90 "
                   "invert cannot be applied and POST will report a logic-board fault",
                   size);
        return false;
    }
    for (uint32_t i = 0; i < size; i++)
        b->inverted_rom[i] = (uint8_t)~rom[i];
    return true;
}

void set_rom_inverted(config_t *m, uint8_t inverted)
{
    iifx_board_t *b = board(m);
    // If the copy cannot be built, the flag and the mapping both stay as they were. Going back to
    // the plain ROM needs no copy and so cannot fail here.
    if (inverted && !build_inverted_rom(m))
        return;
    // apply_rom_window picks its image by this flag, so it is set first.
    b->rom_inverted = inverted;
    apply_rom_window(m);
}

// The overlay's drop maps the plain ROM over the whole window; an inverted
// window has to be put back over it.
void overlay_notify(config_t *m, int on)
{
    if (!on)
        apply_rom_window(m);
}

// ---- Build -------------------------------------------------------------------

int build_chips(config_t *m, checkpoint_t *stream)
{
    // Constructors read their own state from the stream as they run, so the order of the parts
    // here is also their order in a checkpoint. Moving one changes the format.
    iifx_board_t *b = board(m);
    machine_checkpoint_images(m, stream);

    m68k_board_build_scsi_5380(m, stream);

    machine_parts_begin(&m->parts, stream, "asc");
    b->asc = asc_init(nullptr, m->scheduler, stream);
    if (b->asc)
        asc_set_mono_mix(b->asc, 0);
    machine_parts_register(&m->parts, stream, "asc", machine_save_asc, b->asc);

    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy = floppy_init(FLOPPY_SWIM, m->scheduler, machine_floppy_count(m), stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);

    machine_parts_begin(&m->parts, stream, "adb");
    m->adb = adb_init(nullptr, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);

    machine_parts_begin(&m->parts, stream, "oss");
    b->oss = oss_init(iifx_oss_update, iifx_rom_control, m, m->scheduler, stream);
    if (!b->oss) {
        log_printf(board_log(), 0, "Error: out of memory constructing the OSS");
        // The part was begun but has nothing to register, so it is cancelled before leaving.
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "oss", oss_save, b->oss);
    // The sound and SCSI callbacks are connected only now, as they report to the OSS built just
    // above.
    if (b->asc)
        asc_set_irq_callback(b->asc, asc_irq, m);
    if (m->scsi1)
        scsi_5380_set_irq_callback(m->scsi1, iifx_scsi_irq, m);

    machine_parts_begin(&m->parts, stream, "scc_iop");
    // Each IOP is given the register handlers of the chip behind it, so the SCC and the floppy
    // controller have to exist by now.
    b->scc_iop = iop_init(IOP_KIND_SCC, m->scc ? scc_memory_ops() : nullptr, m->scc, scc_iop_irq, m,
                          m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "scc_iop", machine_save_iop, b->scc_iop);
    machine_parts_begin(&m->parts, stream, "swim_iop");
    b->swim_iop = iop_init(IOP_KIND_SWIM, floppy_mmio_ops(m->floppy), m->floppy, swim_iop_irq, m,
                           m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "swim_iop", machine_save_iop, b->swim_iop);
    if (b->swim_iop && m->adb)
        iop_attach_adb(b->swim_iop, m->adb);
    return 0;
}

void board_save(void *board, checkpoint_t *stream)
{
    const auto *b = static_cast<iifx_board_t *>(board);
    // iifx_create reads these three bytes back in the same order.
    const uint8_t state[3] = {b->overlay.active, b->rom_inverted, b->rom_bit3};
    ckpt_write(stream, state, sizeof state, "iifx", __FILE__, __LINE__);
}

void build_island(config_t *m)
{
    iifx_board_t *b = board(m);
    m68k_board_io_island_init(&b->island, m, &iifx_island);
    b->dma_ops = {};
    b->dma_ops.read8 = read_as<dma_read, false>;
    b->dma_ops.write8 = dma_write8;
    b->dma_ops.peek8 = read_as<dma_read, true>;
    b->biu_ops = {};
    b->biu_ops.read8 = biu_read8;
    b->biu_ops.write8 = biu_write8;
    b->biu_ops.peek8 = biu_read8;
    b->ext_ops = {};
    b->ext_ops.read8 = read_as<ext_read, false>;
    b->ext_ops.write8 = ext_write8;
    b->ext_ops.peek8 = read_as<ext_read, true>;
    // The table copies chip pointers, so it is filled after build_chips. A chip that is absent
    // leaves null handlers in its slot.
    io_island_device_t *dev = b->island.devices;
    dev[kRouteVia1] = {m->via1 ? via_memory_ops() : nullptr, m->via1};
    dev[kRouteScsi] = {m->scsi1 ? scsi_5380_mmio_ops(m->scsi1) : nullptr, m->scsi1};
    dev[kRouteAsc] = {b->asc ? asc_memory_ops(b->asc) : nullptr, b->asc};
    dev[kRouteScsiDma] = {&b->dma_ops, m};
    dev[kRouteBiu] = {&b->biu_ops, m};
    dev[kRouteExt] = {&b->ext_ops, m};
    dev[kRouteSccIop] = {b->scc_iop ? iop_memory_ops(b->scc_iop) : nullptr, b->scc_iop};
    dev[kRouteSwimIop] = {b->swim_iop ? iop_memory_ops(b->swim_iop) : nullptr, b->swim_iop};
    dev[kRouteOss] = {oss_memory_ops(b->oss), b->oss};
    // island_ops is the plain island; io_handlers, set up next, stands in front of it to add the
    // ID bytes.
    io_island_handlers_init(&b->island_ops);
    b->io_handlers = {};
    b->io_handlers.read8 = read_as<io_read, false>;
    b->io_handlers.write8 = io_write8;
    b->io_handlers.peek8 = read_as<io_read, true>;
}

void map_memory(config_t *m)
{
    iifx_board_t *b = board(m);
    memory_t *mem = m->memory;
    // An 8 MB machine still has 64 MB mapped; one with 128 MB gets 128 MB.
    uint32_t span = m->ram_size > kRamSpan ? m->ram_size : kRamSpan;
    board_map_pages(0, span >> MEMORY_PAGE_SHIFT, memory_buffer_ptr(mem, 0),
                    m->ram_size >> MEMORY_PAGE_SHIFT, memory_map_ram_page, true);
    rom_overlay_init_aperture(&b->overlay, m, kRomBase, kIoBase, rom_overlay_restore_ram, "IIfx");
    // Connected before the overlay is switched on, so that no drop goes unnoticed.
    b->overlay.notify = overlay_notify;
    memory_map_add(mem, kRomBase, kIoBase - kRomBase, "ROM switch", &b->overlay.aperture_handlers,
                   &b->overlay);
    memory_map_add(mem, kIoBase, kIoSize, "I/O", &b->io_handlers, m);
    if (b->mmu)
        mmu_foreach_host_page(b->mmu, memory_map_ram_page, true);
    // Comes last, since it puts the ROM over the low addresses and the RAM mapping above would
    // otherwise cover it again.
    rom_overlay_on(&b->overlay);
}

}  // namespace

const m68k_island_desc_t iifx_island = {"OSS+FMC",  kRomBase,   kIoBase, kWindows, 0x3FFFF, 0xFF,
                                        0xF9000000, 0xFEFFFFFF, 0,       0,        0};

int iifx_create(config_t *m, checkpoint_t *stream)
{
    // Zeroed memory makes chips that are not built yet read as null, which the guards in
    // set_source and iifx_oss_update rely on.
    m->board = std::calloc(1, sizeof(iifx_board_t));
    if (!m->board) {
        log_printf(board_log(), 0, "Error: out of memory allocating the machine state for %s",
                   m->model->name);
        return -1;
    }
    iifx_board_t *b = board(m);
    if (m68k_board_build_core(m, &iifx_island, stream) < 0)
        return -1;
    machine_checkpoint_irq(m, stream);
    m68k_board_build_serial(m, stream, scc_irq);

    machine_parts_begin(&m->parts, stream, "via1");
    m->via1 = via_init(nullptr, m->scheduler, (uint8_t)machine_via_divider(m->model->clock), "via1",
                       iifx_via1_port_out, empty_shift_out, via1_irq, m, stream);
    machine_parts_register(&m->parts, stream, "via1", machine_save_via, m->via1);
    if (!m->via1)
        return -1;
    via_set_cpu_clock(m->via1, m->model->clock);
    rtc_attach_via(m->rtc, m->via1);
    // Port A input levels as pin and level; pin 3 is left out. They are applied on a restore as
    // well as on a fresh start.
    static constexpr uint8_t kPortA[][2] = {{7, 1}, {6, 1}, {5, 0}, {4, 1}, {2, 0}, {1, 1}, {0, 1}};
    for (const auto &pin : kPortA)
        via_set_input_pin(m->via1, 0, pin[0], pin[1]);
    // On a fresh start both control lines of both ports idle high. A restored VIA keeps the lines
    // it was saved with.
    if (!stream)
        for (int port = 0; port < 2; port++)
            for (int line = 0; line < 2; line++)
                via_set_control_line(m->via1, port, line, 1);

    if (build_chips(m, stream) < 0)
        return -1;
    build_island(m);

    b->mmu = m68k_board_build_pmmu(m, kRomBase, kIoBase);
    if (!b->mmu)
        return -1;
    // Starting values, set ahead of machine_checkpoint_mmu so that they cannot overwrite anything
    // restored there.
    b->mmu->tt0 = kTtTransparent;
    b->mmu->tt1 = kTtTransparent;

    m->nubus = nubus_init(m, m->model->nubus_slots, stream);
    map_memory(m);

    machine_parts_begin(&m->parts, stream, "scsi_dma");
    if (stream)
        ckpt_read(stream, &b->dma, 5 * sizeof(uint32_t), "scsi_dma", __FILE__, __LINE__);
    // Applies the same mask as a register write, so a stream cannot bring in bits that dma_write
    // would never store.
    b->dma.control &= 0x1E2F;
    machine_parts_register(&m->parts, stream, "scsi_dma", dma_save, &b->dma);

    machine_checkpoint_mmu(m, stream, b->mmu, m->via1, nullptr);

    // The overlay and the ROM switch have no part of their own among the
    // board's parts, yet a running IIfx has long dropped its overlay: a
    // restore that put the ROM back at 0 would take the next interrupt
    // through the ROM's vectors.
    machine_parts_begin(&m->parts, stream, "iifx");
    if (stream) {
        // These defaults describe a machine just started, with the overlay on and the ROM plain.
        uint8_t state[3] = {1, 0, 0};  // overlay, inverted, bit-3 latch
        ckpt_read(stream, state, sizeof state, "iifx", __FILE__, __LINE__);
        b->rom_bit3 = state[2] & 1;
        // The overlay is still on here, so this only builds the image and sets the flag. Dropping
        // the overlay next maps the plain ROM, and overlay_notify then lays the inverted window
        // over it.
        if (state[1] & 1)
            set_rom_inverted(m, 1);
        if (!state[0])
            rom_overlay_off(&b->overlay);
    }
    machine_parts_register(&m->parts, stream, "iifx", board_save, b);
    m68k_board_finish(m, stream, &b->island);
    return 0;
}

void iifx_reset_devices(config_t *m)
{
    iifx_board_t *b = board(m);
    m68k_board_reset_devices(m, b ? &b->overlay : nullptr);
    if (b) {
        // The OSS, the DMA engine and the ROM inversion are put back in iifx_hard_reset, not here.
        iop_reset(b->scc_iop);
        iop_reset(b->swim_iop);
    }
}

void iifx_hard_reset(config_t *m)
{
    iifx_board_t *b = board(m);
    if (!b)
        return;
    iop_power_on_reset(b->scc_iop);
    iop_power_on_reset(b->swim_iop);
    oss_reset(b->oss);
    if (b->asc)
        asc_reset(b->asc);
    b->dma = {};
    // With control now zero the gate is shut, so this lowers the SCSI source.
    dma_update_source(m);
    // Goes through set_rom_inverted because the plain pages have to be mapped again, not just the
    // flag cleared.
    if (b->rom_inverted)
        set_rom_inverted(m, 0);
    b->rom_bit3 = 0;
}

void iifx_teardown(config_t *m)
{
    iifx_board_t *b = board(m);
    if (b) {
        // The IOPs go first, as they hold pointers to the SCC, floppy and ADB and raise lines into
        // the OSS. Each pointer is cleared once freed, so a late callback finds null instead of
        // freed memory.
        iop_free(b->scc_iop);
        b->scc_iop = nullptr;
        iop_free(b->swim_iop);
        b->swim_iop = nullptr;
        oss_free(b->oss);
        b->oss = nullptr;
        m68k_board_free_mmu(m, &b->mmu);
        std::free(b->inverted_rom);
        b->inverted_rom = nullptr;
        asc_free(b->asc);
        b->asc = nullptr;
    }
    board_teardown_common(m);
}

void iifx_frame_hook(config_t *m)
{
    // Low then high gives VIA1 one full pulse per frame on port A's first control line.
    via_set_control_line(m->via1, 0, 0, 0);
    via_set_control_line(m->via1, 0, 0, 1);
    // Nothing here lowers the tick; it stays pending until the guest acknowledges it in the OSS.
    set_source(m, OSS_SRC_TICK, 1);
    if (m->nubus)
        nubus_vbl(m->nubus);
    image_flush_all(m);
}

int iifx_nubus_irq(config_t *m, int slot, int level)
{
    // Slots $9 to $E map to consecutive sources, so slot $B is the third of them. Other slot
    // numbers are ignored.
    if (slot >= 0x9 && slot <= 0xE)
        set_source(m, OSS_SRC_SLOT9 + slot - 0x9, level);
    return 0;
}

void iifx_oss_update(void *user)
{
    config_t *m = machine_of(user);
    iifx_board_t *b = board(m);
    if (!b || !b->oss)
        return;
    m->irq_pending = oss_pending(b->oss);
    if (m->cpu)
        cpu_set_ipl(m->cpu, (uint32_t)oss_ipl(b->oss));
    // Ending the slice lets the CPU act on the new level at once instead of after the instructions
    // already scheduled.
    if (m->scheduler)
        scheduler_end_slice(m->scheduler);
}

void iifx_rom_control(void *user, uint8_t value)
{
    config_t *m = machine_of(user);
    iifx_board_t *b = board(m);
    if (value & 0x80) {
        log_printf(board_log(), 0, "IIfx soft power-off (OSS ROM control bit 7)");
        if (m->scheduler)
            scheduler_stop(m->scheduler);
    }
    uint8_t bit3 = (value >> 3) & 1;
    // Only a rising edge of bit 3 flips the ROM. Writing $08 twice inverts it once; $00 followed
    // by $08 flips it back.
    if (bit3 && !b->rom_bit3)
        set_rom_inverted(m, b->rom_inverted ^ 1);
    b->rom_bit3 = bit3;
}

void iifx_via1_port_out(void *user, int port, uint8_t value)
{
    config_t *m = machine_of(user);
    if (port == 1)
        rtc_set_lines(m->rtc, value);
    else if (m->floppy)
        floppy_set_sel(m->floppy, (value >> 5) & 1);
}

void iifx_scsi_irq(void *user, int, int drq)
{
    config_t *m = machine_of(user);
    if (!board(m))
        return;
    // The irq argument is ignored because dma_update_source reads the chip's line itself and
    // applies the gate.
    dma_update_source(m);
    if (drq) {
        // The request can come from inside the write that set DMA mode,
        // before the engine has noted the mode and its start address.
        dma_note_mode(m);
        dma_step(m);
    }
}

const board_ops_t oss_board_ops = {
    .create = iifx_create,
    .reset_devices = iifx_reset_devices,
    .hard_reset = iifx_hard_reset,
    .teardown = iifx_teardown,
    .pram_defaults = machine_apply_xpram,
    .frame_hook = iifx_frame_hook,
    .nubus_irq = iifx_nubus_irq,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
    .bay_device = system_bay_device,
};
