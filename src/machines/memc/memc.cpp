/*
 * Builds a MEMC or MEMCjr board from its descriptor and maps RAM through bank base registers that
 * the guest can rewrite. memc_create picks a memc_chip_t, whose function pointers hide the
 * differences between the two controllers, builds the shared Quadra 040 devices, sizes the banks
 * and restores a checkpoint. Later, a write to the low byte of a bank register goes through
 * memc_reg_write to memc_remap, which joins the current bases with the sizes and offsets set by
 * memc_lay_out. On the MEMCjr, reads of its own or the DAFB's registers capture the upper base
 * bits in register 31, and a bank write copies them into shadow.
 */
#include "machines/memc/memc.h"

#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/video/dafb.h"
#include "core/system.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"

namespace {

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kBankSpan = 0x04000000;
constexpr uint32_t kBankLimit = 0x28000000;
constexpr uint32_t kHighWater = 0x28000000;
constexpr uint32_t kDefaultCpuId = 0xA55A2BAD;
constexpr uint32_t kVram = 0x100000;
// The "memc" block in order: overlay flag, 32 registers of 4 bytes, Kiwi state, slot mask, SONIC
// latch, five shadow bytes. memc_save and part_memc must both keep to this order.
constexpr size_t kPartSize = 1 + 4 * MEMC_REGISTERS + QUADRA040_YANCC_BYTES + 1 + 1 + 5;

enum : uint8_t {
    ROUTE_IOSB = 13,
    ROUTE_VIA2_IFR = 14,
    ROUTE_NONE = 15,
};

const uint8_t kProm[8] = {0x10, 0x00, 0xE0, 0x90, 0xE0, 0x40, 0x00, 0x3F};

// The via2_ifr range lies inside the via2 range after it, so a first-match lookup needs the narrow
// entry first. Its start, $3A00, is VIA2's $2000 plus the $1A00 of register 13.
#define MEMC_COMMON_WINDOWS(memc_name, iosb_name)                                                  \
    quadra040_window(0x00000, 0x01FFF, Q040_ROUTE_VIA1, 16, IO_ISLAND_EVEN, "via1", 1),            \
        quadra040_window(0x03A00, 0x03BFF, ROUTE_VIA2_IFR, 16, IO_ISLAND_OFFSET, "via2_ifr", 1),   \
        quadra040_window(0x02000, 0x03FFF, Q040_ROUTE_VIA2, 16, IO_ISLAND_EVEN, "via2", 1),        \
        quadra040_window(0x0C000, 0x0DFFF, Q040_ROUTE_SCC, 2, IO_ISLAND_OFFSET, "scc"),            \
        quadra040_window(0x0E000, 0x0FFFF, Q040_ROUTE_MEMORY, 2, IO_ISLAND_OFFSET, memc_name),     \
        quadra040_window(0x10000, 0x100FF, Q040_ROUTE_SCSI, 2, IO_ISLAND_NIBBLE, "scsi_53c96"),    \
        quadra040_window(0x10100, 0x101FF, Q040_ROUTE_SCSI, 2, IO_ISLAND_FIXED, "scsi_pdma"),      \
        quadra040_window(0x14000, 0x15FFF, Q040_ROUTE_ASC, 2, IO_ISLAND_OFFSET, "sound"),          \
        quadra040_window(0x18000, 0x19FFF, ROUTE_IOSB, 2, IO_ISLAND_OFFSET, iosb_name),            \
        quadra040_window(0x1E000, 0x1FFFF, Q040_ROUTE_FLOPPY, 5, IO_ISLAND_VIA, "swim2")

constexpr io_island_window_t kWindowsMemc[] = {
    MEMC_COMMON_WINDOWS("memc", "iosb"),
    quadra040_window(0x08000, 0x09FFF, Q040_ROUTE_PROM, 2, IO_ISLAND_OFFSET, "enet_prom"),
    quadra040_window(0x0A000, 0x0B0FF, Q040_ROUTE_SONIC, 2, IO_ISLAND_OFFSET, "sonic"),
    quadra040_window(0x28000, 0x29FFF, Q040_ROUTE_YANCC, 2, IO_ISLAND_OFFSET, "kiwi"),
    {},
};

constexpr io_island_window_t kWindowsMemcjr[] = {
    MEMC_COMMON_WINDOWS("memcjr", "primetime"),
    quadra040_window(0x0A000, 0x0BFFF, ROUTE_NONE, 0, IO_ISLAND_OFFSET, "comm_slot", 0, 1),
    {},
};

constexpr m68k_island_desc_t island(const char *name, const io_island_window_t *windows)
{
    return {name, Q040_ROM_BASE, Q040_IO_BASE, windows, 0x3FFFF, 0xFF, 0xF1000000, 0xFEFFFFFF, 0, 0,
            0};
}

constexpr memc_board_desc_t memc_row(uint32_t id, uint32_t soldered_mb, uint32_t slots)
{
    return {island("MEMC+IOSB", kWindowsMemc),
            0,
            1,
            0,
            0,
            kDefaultCpuId,
            id,
            soldered_mb * kMB,
            slots,
            kVram};
}

// Against memc_row, the chip, cuda and video_latch values are 1 and ethernet is 0. The ID is 0
// because build_adb does not use it on a Cuda board.
constexpr memc_board_desc_t memcjr_row(uint32_t cpuid)
{
    return {island("MEMCjr+PrimeTime", kWindowsMemcjr), 1, 0, 1, 1, cpuid, 0, 4 * kMB, 1, kVram};
}

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

memc_board_t *board(config_t *m)
{
    return m ? static_cast<memc_board_t *>(m->board) : nullptr;
}

// ---- The MEMCjr's latching wrappers over the DAFB's registers (data: the
// machine).

void latch(memc_board_t *b, uint32_t value)
{
    // Bits 6-11 of the value become the latch. memcjr_write_hook later takes its low four bits, so
    // bits 6-9 end up as address bits 26-29 of a bank: a read of $00000080 latches 2, which stands
    // for $08000000.
    b->regs[31] = (value >> 6) & 0x3F;
}

void *dafb_of(config_t *m)
{
    return board(m)->q.dafb;
}

uint8_t jr_read8(void *user, uint32_t offset)
{
    config_t *m = machine_of(user);
    return board(m)->dafb_ops->read8(dafb_of(m), offset);
}

uint16_t jr_read16(void *user, uint32_t offset)
{
    config_t *m = machine_of(user);
    uint16_t value = board(m)->dafb_ops->read16(dafb_of(m), offset);
    // Bits 6-11 are in the low half of a 32-bit register, so only a 16-bit read of that half
    // latches. Byte reads do not.
    if (offset & 2)
        latch(board(m), value);
    return value;
}

uint32_t jr_read32(void *user, uint32_t offset)
{
    config_t *m = machine_of(user);
    uint32_t value = board(m)->dafb_ops->read32(dafb_of(m), offset);
    latch(board(m), value);
    return value;
}

void jr_write8(void *user, uint32_t offset, uint8_t value)
{
    config_t *m = machine_of(user);
    board(m)->dafb_ops->write8(dafb_of(m), offset, value);
}

void jr_write16(void *user, uint32_t offset, uint16_t value)
{
    config_t *m = machine_of(user);
    board(m)->dafb_ops->write16(dafb_of(m), offset, value);
}

void jr_write32(void *user, uint32_t offset, uint32_t value)
{
    config_t *m = machine_of(user);
    board(m)->dafb_ops->write32(dafb_of(m), offset, value);
}

uint8_t jr_peek8(void *user, uint32_t offset)
{
    config_t *m = machine_of(user);
    const memory_ops_t *ops = board(m)->dafb_ops;
    if (ops->peek8)
        return ops->peek8(dafb_of(m), offset);
    return ops->read8 ? ops->read8(dafb_of(m), offset) : 0xFF;
}

uint16_t jr_peek16(void *user, uint32_t offset)
{
    return (uint16_t)(jr_peek8(user, offset) << 8 | jr_peek8(user, offset + 1));
}

uint32_t jr_peek32(void *user, uint32_t offset)
{
    return (uint32_t)jr_peek16(user, offset) << 16 | jr_peek16(user, offset + 2);
}

void part_memc(config_t *m, checkpoint_t *stream)
{
    memc_board_t *b = board(m);
    machine_parts_begin(&m->parts, stream, "memc");
    if (stream) {
        uint8_t block[kPartSize];
        ckpt_read(stream, block, sizeof block, "memc", __FILE__, __LINE__);
        iosb_restore(&b->iosb, stream);
        const uint8_t *p = block;
        // The flag comes first in the block but is applied last, once the registers and shadows
        // that memc_remap reads are back.
        uint8_t active = *p++;
        for (uint32_t &reg : b->regs) {
            reg = (uint32_t)ckpt_get_le(p, 4);
            p += 4;
        }
        quadra040_unpack_yancc(&b->q.yancc, p);
        p += QUADRA040_YANCC_BYTES;
        b->q.slot_mask = *p++;
        b->q.sonic_latch = *p++;
        std::memcpy(b->shadow, p, sizeof b->shadow);
        if (active)
            rom_overlay_on(&b->q.overlay);
        else
            rom_overlay_off(&b->q.overlay);
        quadra040_resync(m);
    }
    machine_parts_register(&m->parts, stream, "memc", memc_save, m);
}

int build_adb(config_t *m, checkpoint_t *stream)
{
    memc_board_t *b = board(m);
    if (!b->desc->cuda) {
        rtc_attach_via(m->rtc, m->via1);
        // The inputs are set only when there is no checkpoint to restore. ID $46 gives ($46 & $56)
        // | $81 = $C7.
        if (!stream)
            quadra040_via_inputs(m, (uint8_t)((b->desc->id & 0x56) | 0x81));
        machine_parts_begin(&m->parts, stream, "adb");
        m->adb = adb_init(m->via1, m->scheduler, stream);
        machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);
        return 0;
    }
    if (!stream) {
        quadra040_via_inputs(m, 0x81);
        via_set_input_pin(m->via1, 1, 3, 1);
    }
    machine_parts_begin(&m->parts, stream, "adb");
    // The ADB gets no VIA here, since it is the Cuda that is attached to VIA1. It must exist
    // before cuda_init, which takes it as an argument.
    m->adb = adb_init(nullptr, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);
    machine_parts_begin(&m->parts, stream, "cuda");
    b->cuda = cuda_init(m->via1, m->rtc, m->adb, m->scheduler, stream, 0);
    if (!b->cuda) {
        log_printf(board_log(), 0, "Error: out of memory constructing the Cuda");
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "cuda", machine_save_cuda, b->cuda);
    return 0;
}

}  // namespace

// ---- Descriptors ---------------------------------------------------------------

const memc_chip_t memc_chips[2] = {
    {"MEMC", 16, 10, memc_size_banks, memc_bank_base, memc_defaults, memc_read, nullptr},
    {"MEMCjr", 32, 5, memcjr_size_banks, memcjr_bank_base, memcjr_defaults, memcjr_read,
     memcjr_write_hook},
};

const memc_board_desc_t memc_desc_c610 = memc_row(0x40, 4, 2);
const memc_board_desc_t memc_desc_c650 = memc_row(0x46, 8, 4);
const memc_board_desc_t memc_desc_q610 = memc_row(0x44, 4, 2);
const memc_board_desc_t memc_desc_q650 = memc_row(0x52, 8, 4);
const memc_board_desc_t memc_desc_q800 = memc_row(0x12, 8, 4);
const memc_board_desc_t memc_desc_lc475 = memcjr_row(0xA55A2221);
const memc_board_desc_t memc_desc_lc575 = memcjr_row(0xA55A222E);
const memc_board_desc_t memc_desc_q605 = memcjr_row(0xA55A2225);

// ---- Chip routines ----------------------------------------------------------------

bool memc_size_banks(const memc_board_t *b, uint32_t ram, uint32_t size[MEMC_BANKS])
{
    // The caller must pass size zeroed, as only populated banks are written. Soldered RAM takes 4
    // MB in bank 0 and, when there are 8 MB, 4 MB more in bank 1.
    const uint32_t soldered = b->desc->soldered;
    if (ram < soldered)
        return false;
    if (soldered) {
        size[0] = 4 * kMB;
        if (soldered > 4 * kMB)
            size[1] = 4 * kMB;
    }
    uint32_t a = ram - soldered;
    // Slot k owns banks 2k and 2k + 1 and takes the largest module that fits what is left; 32 and
    // 8 MB modules are split over both banks. With 8 MB soldered, 28 MB leaves 20: slot 1 takes 16
    // MB in bank 2, slot 2 takes 4 MB in bank 4.
    for (uint32_t k = 1; k <= b->desc->simm_slots && a; k++) {
        if (a >= 32 * kMB) {
            size[2 * k] = size[2 * k + 1] = 16 * kMB;
            a -= 32 * kMB;
        } else if (a >= 16 * kMB) {
            size[2 * k] = 16 * kMB;
            a -= 16 * kMB;
        } else if (a >= 8 * kMB) {
            size[2 * k] = size[2 * k + 1] = 4 * kMB;
            a -= 8 * kMB;
        } else if (a >= 4 * kMB) {
            size[2 * k] = 4 * kMB;
            a -= 4 * kMB;
        }
    }
    // A remainder means the slots cannot make up this size: with 4 MB soldered and two slots the
    // most is 68 MB, and less than 4 MB fits no module.
    return a == 0;
}

bool memcjr_size_banks(const memc_board_t *b, uint32_t ram, uint32_t size[MEMC_BANKS])
{
    const uint32_t soldered = b->desc->soldered;
    if (ram < soldered)
        return false;
    size[0] = soldered;
    uint32_t a = ram - soldered;
    if (!a)
        return true;
    // The added RAM must be one power of two, up to 32 MB. 12 MB is refused because $C00000 &
    // $BFFFFF leaves $800000.
    if (a > 32 * kMB || !b->desc->simm_slots || (a & (a - 1)))
        return false;
    int log2 = 0;
    while ((1u << log2) < a)
        log2++;
    // An odd exponent means two equal banks: 8 MB is 2^23, so banks 1 and 2 get 4 MB each, while
    // 16 MB, 2^24, goes whole into bank 1.
    if (log2 & 1)
        size[1] = size[2] = a / 2;
    else
        size[1] = a;
    return true;
}

uint32_t memc_bank_base(const memc_board_t *b, int bank)
{
    // The low byte of register bank + 1 is the base in 4 MB units: $10 gives $04000000. Higher
    // bits are stored but do not move the bank.
    return (b->regs[bank + 1] & 0xFF) << 22;
}

uint32_t memcjr_bank_base(const memc_board_t *b, int bank)
{
    // Six register bits count megabytes within a 64 MB span and the shadow picks the span:
    // register value 3 with shadow 2 gives $08300000.
    return (b->regs[bank + 1] & 0x3F) << 20 | (uint32_t)(b->shadow[bank] & 0xF) << 26;
}

void memc_defaults(memc_board_t *b)
{
    // Places the banks kBankSpan apart. Register 10 becomes $190, whose low byte $90 puts bank 9
    // at $24000000, so its span ends exactly at kBankLimit.
    for (uint32_t i = 1; i <= 10; i++)
        b->regs[i] = 0x100 + (i - 1) * 0x10;
}

void memcjr_defaults(memc_board_t *b)
{
    b->regs[31] = 0xFF;
    // While the bank registers are zero, shadow i alone puts bank i at i * 64 MB, the same spacing
    // as the MEMC's defaults.
    for (uint8_t i = 0; i < 5; i++)
        b->shadow[i] = i;
}

uint32_t memc_read(memc_board_t *b, uint32_t index, uint32_t)
{
    // Bits 9-11 of register 0 read as zero, though the stored value keeps them.
    return index == 0 ? b->regs[0] & ~0xE00u : b->regs[index];
}

uint32_t memcjr_read(memc_board_t *b, uint32_t index, uint32_t lane)
{
    uint32_t value = b->regs[index];
    // Lane 3 holds bits 0-7, so reading a register byte by byte captures once, at that byte.
    // Register 31 is left out because reading it would otherwise replace the captured value with
    // bits of itself.
    if (lane == 3 && index != 31)
        latch(b, value);
    return value;
}

void memcjr_write_hook(memc_board_t *b, int bank)
{
    b->shadow[bank] = b->regs[31] & 0xF;
}

void memc_lay_out(memc_board_t *b, uint32_t ram)
{
    std::memset(b->bank_size, 0, sizeof b->bank_size);
    if (!b->chip->size_banks(b, ram, b->bank_size)) {
        log_printf(board_log(), 1, "%s: %u KB is no SIMM population of this board; one bank",
                   b->chip->name, ram / 1024);
        // The refused attempt may have filled some banks already, so the sizes are cleared again
        // before bank 0 gets everything.
        std::memset(b->bank_size, 0, sizeof b->bank_size);
        b->bank_size[0] = ram;
    }
    uint32_t at = 0;
    for (int i = 0; i < MEMC_BANKS; i++) {
        // Banks lie back to back in the RAM buffer whatever their bus addresses. Sizes of 4, 4 and
        // 16 MB give offsets 0, $400000 and $800000.
        b->bank_offset[i] = at;
        at += b->bank_size[i];
        if (b->bank_size[i])
            log_printf(board_log(), 2, "MEMC bank %d: %u MB at image offset $%08X", i,
                       b->bank_size[i] / kMB, b->bank_offset[i]);
    }
}

// ---- Register window ---------------------------------------------------------------

uint8_t memc_reg_read(void *user, uint32_t offset)
{
    memc_board_t *b = board(machine_of(user));
    // The mask needs a power of two: the MEMC's 16 registers repeat every $40 bytes, the MEMCjr's
    // 32 every $80. Lane 0 is the most significant byte.
    uint32_t index = (offset >> 2) & (b->chip->registers - 1), lane = offset & 3;
    return (uint8_t)(b->chip->read(b, index, lane) >> ((3 - lane) * 8));
}

void memc_reg_write(void *user, uint32_t offset, uint8_t value)
{
    config_t *m = machine_of(user);
    memc_board_t *b = board(m);
    uint32_t index = (offset >> 2) & (b->chip->registers - 1), lane = offset & 3;
    uint32_t shift = (3 - lane) * 8;
    b->regs[index] = (b->regs[index] & ~(0xFFu << shift)) | (uint32_t)value << shift;
    // Lanes 0-2 only store their byte; the controller acts on lane 3. Bytes written in ascending
    // order therefore never map a half-written base.
    if (lane != 3)
        return;
    log_printf(board_log(), 2, "%s $%02X = $%08X (pc=%08X)", b->chip->name, index * 4,
               b->regs[index], m->cpu ? cpu_get_pc(m->cpu) : 0);
    // Register 0 belongs to no bank. The hook must run before memc_remap, which reads the shadow
    // it sets, and the bound keeps the MEMCjr's bank within the five shadows.
    if (index >= 1 && index <= b->chip->banks) {
        if (b->chip->write_hook)
            b->chip->write_hook(b, (int)index - 1);
        memc_remap(m);
    }
}

void memc_remap(config_t *m)
{
    memc_board_t *b = board(m);
    // Bank registers still take writes while the ROM overlay is active, but their bases are used
    // only by a remap after it has ended.
    if (!b || b->q.overlay.active)
        return;
    board_ram_bank_t banks[MEMC_BANKS];
    for (int i = 0; i < MEMC_BANKS; i++)
        banks[i] = {(uint32_t)i < b->chip->banks ? b->chip->bank_base(b, i) : 0, b->bank_size[i],
                    b->bank_offset[i]};
    m68k_board_map_banks(m, banks, MEMC_BANKS, kBankSpan, kBankLimit, &b->high_water);
}

// ---- Build ----------------------------------------------------------------------------

int memc_create(config_t *m, checkpoint_t *stream)
{
    const auto *d = static_cast<const memc_board_desc_t *>(m->model->board);
    if (!d || !machine_alloc_board(m, sizeof(memc_board_t)))
        return -1;
    memc_board_t *b = board(m);
    b->desc = d;
    b->chip = &memc_chips[d->chip];
    // The defaults must be in place before any RAM is mapped; part_memc replaces them when
    // restoring.
    b->chip->defaults(b);
    b->regs[11] = 0xFF;
    b->q.prom = kProm;
    yancc_init(&b->q.yancc, "Kiwi", quadra040_yancc_irq, m);
    if (quadra040_build_base(m, stream, &d->island, nullptr,
                             d->cuda ? memcjr_via1_port_output : quadra040_via1_port_out,
                             d->cuda ? memcjr_via1_shift_out : nullptr,
                             quadra040_port_out_none) < 0)
        return -1;
    if (build_adb(m, stream) < 0)
        return -1;
    machine_checkpoint_images(m, stream);
    quadra040_build_scsi(m, stream, quadra040_scsi_irq);
    // The IOSB follows the SCSI build because its request source is b->q.scsi96. A clock of
    // 30,000,000 or more counts as fast, 25,000,000 does not.
    iosb_init(&b->iosb, m->model->clock > 29999999);
    iosb_set_drq_source(&b->iosb, scsi_53c96_drq, b->q.scsi96);
    quadra040_build_io(m, stream, d->ethernet ? quadra040_sonic_irq : nullptr, quadra040_sound_irq);
    const quadra040_video_options_t options = {d->vram, 0, 1, 1, 0};
    if (quadra040_build_video(m, stream, &options, nullptr) < 0 || quadra040_build_mmu(m) < 0)
        return -1;
    quadra040_island_init(m);
    io_island_device_t *dev = b->q.island.devices;
    static const memory_ops_t reg_ops = quadra040_byte_ops(memc_reg_read, memc_reg_write, nullptr);
    dev[Q040_ROUTE_MEMORY] = {&reg_ops, m};
    dev[ROUTE_IOSB] = {iosb_ops(), &b->iosb};
    b->ifr = {&b->iosb, m->via2};
    dev[ROUTE_VIA2_IFR] = {iosb_ifr_ops(), &b->ifr};
    memc_lay_out(b, m->ram_size);
    b->high_water = kHighWater;
    quadra040_map_io(m);
    cpuid_init(&b->cpuid, m->memory, d->cpuid ? d->cpuid : kDefaultCpuId);
    // The jr_ wrappers call through dafb_ops without testing it, so it is set before they are
    // mapped.
    b->dafb_ops = dafb_reg_ops();
    if (d->video_latch) {
        b->video_wrappers = {jr_read8,   jr_read16, jr_read32, jr_write8, jr_write16,
                             jr_write32, jr_peek8,  jr_peek16, jr_peek32, nullptr};
        quadra040_map_video(m, "MEMCjr video regs", &b->video_wrappers, m);
    } else {
        quadra040_map_video(m, "MEMC video regs", nullptr, nullptr);
    }
    quadra040_rom_aperture(m, memc_remap, "MEMC");
    // Restoring comes after iosb_init and the chip defaults, either of which would overwrite the
    // restored registers.
    part_memc(m, stream);
    quadra040_finish(m, stream);
    return 0;
}

void memc_save(void *user, checkpoint_t *stream)
{
    memc_board_t *b = board(machine_of(user));
    // Bank sizes and offsets are not in the block, because memc_lay_out derives them again from
    // the RAM size.
    uint8_t block[kPartSize];
    uint8_t *p = block;
    *p++ = b->q.overlay.active;
    for (uint32_t reg : b->regs) {
        ckpt_put_le(p, reg, 4);
        p += 4;
    }
    quadra040_pack_yancc(&b->q.yancc, p);
    p += QUADRA040_YANCC_BYTES;
    *p++ = b->q.slot_mask;
    *p++ = b->q.sonic_latch;
    std::memcpy(p, b->shadow, sizeof b->shadow);
    ckpt_write(stream, block, sizeof block, "memc", __FILE__, __LINE__);
    iosb_save(&b->iosb, stream);
}

void memc_reset(config_t *m)
{
    memc_board_t *b = board(m);
    if (b) {
        quadra040_reset_devices(m, false);
        b->high_water = kHighWater;
        yancc_reset(&b->q.yancc);
    }
    system_reset_standard_devices(m);
}

void memc_hard_reset(config_t *m)
{
    memc_board_t *b = board(m);
    if (!b)
        return;
    if (b->cuda)
        cuda_reset(b->cuda);
    dafb_reset(b->q.dafb);
    dafb_cold_start(b->q.dafb);
}

void memc_teardown(config_t *m)
{
    memc_board_t *b = board(m);
    if (b) {
        // Clearing the pointer lets the VIA1 callbacks below, which test it, ignore output that
        // arrives during the rest of the teardown.
        cuda_free(b->cuda);
        b->cuda = nullptr;
        quadra040_free_devices(m);
    }
    board_teardown_common(m);
}

void memcjr_via1_port_output(void *user, int port, uint8_t value)
{
    config_t *m = machine_of(user);
    memc_board_t *b = board(m);
    if (port == 1) {
        // quadra040_build_base receives this callback before build_adb creates the Cuda, so the
        // pointer can still be null here.
        if (b && b->cuda)
            cuda_via_port_output(b->cuda, port, value);
        return;
    }
    // Bit 5 of the other port is the floppy select line: $20 sets it to 1.
    if (m->floppy)
        floppy_set_sel(m->floppy, (value >> 5) & 1);
}

void memcjr_via1_shift_out(void *user, uint8_t byte)
{
    memc_board_t *b = board(machine_of(user));
    if (b && b->cuda)
        cuda_receive_byte(b->cuda, byte);
}

// Create, the two resets and teardown are this family's own; the remaining entries are routines
// shared with other boards.
const board_ops_t memc_board_ops = {
    .create = memc_create,
    .reset_devices = memc_reset,
    .hard_reset = memc_hard_reset,
    .teardown = memc_teardown,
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
