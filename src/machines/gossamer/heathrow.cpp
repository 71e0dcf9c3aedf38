// Heathrow: the two interrupt banks, the control registers, the I/O island
// and the 512 KB BAR through which the board's chips answer, the NVRAM's
// byte window and the machine.heathrow node.
#include "machines/gossamer/heathrow.h"

#include "core/config/machine_node.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/network/bmac.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/ata/ata.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/pci/pci.h"
#include "core/peripherals/scsi/scsi_mesh.h"
#include "core/peripherals/serial/scc.h"
#include "core/system.h"
#include "machines/gossamer/gossamer_board.h"
#include "machines/m68k/irqctl.h"
#include "machines/runtime/macio_shared.h"

namespace {

log_category_t *hr_log()
{
    static log_category_t *cat = log_category_get("heathrow");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

heathrow_state_t *state_of(const config_t *machine)
{
    gossamer_t *b = gossamer_board(machine);
    return b ? &b->heathrow : nullptr;
}

// Used in log lines. It dereferences machine without a test, so callers must have a valid one; no
// CPU reads as 0.
uint32_t cpu_pc(config_t *machine)
{
    return machine->ppc ? ppc_get_pc(machine->ppc) : 0;
}

// kMirror is the size less one, so masking folds any offset into the BAR: $80010 becomes $10. The
// two constants have to change together.
constexpr uint32_t kBarSize = 0x80000;
constexpr uint32_t kMirror = 0x7FFFF;
// Thirteen blocks of $100 bytes, one per channel; bits 8 and up of the offset into the range give
// the channel number.
constexpr uint32_t kDbdmaFirst = 0x8000, kDbdmaLast = 0x8CFF;
constexpr uint32_t kAwacsFirst = 0x14000, kAwacsLast = 0x14FFF;
constexpr uint32_t kAtaFirst = 0x20000, kAtaLast = 0x21FFF;
constexpr uint32_t kBmacFirst = 0x11000, kBmacLast = 0x11FFF;
constexpr uint32_t kNvramFirst = 0x60000;
// Indexes into the island's device table: the route() windows name them and heathrow_init fills in
// those slots.
constexpr uint8_t kRouteVia = 0, kRouteScc = 2;
constexpr uint32_t kLiveLevels1 = 0x1FF00000;  // sources 20-28 hold the line in mode 0
constexpr uint32_t kFcrSccReset = 0x02000000;

bool in(uint32_t o, uint32_t first, uint32_t last)
{
    return o >= first && o <= last;
}

// Lane 0 is the least significant byte, because the registers are little-endian on the bus. Of
// $11223344, offset 0 gives $44 and offset 1 gives $33.
uint8_t lane(uint32_t value, uint32_t o)
{
    return (uint8_t)(value >> 8 * (o & 3));
}

// Counterpart of lane: swaps in one byte and keeps the other three. With $11223344, offset 3 and
// $AA the result is $AA223344.
uint32_t with_lane(uint32_t value, uint32_t o, uint8_t v)
{
    uint32_t shift = 8 * (o & 3);
    return (value & ~(0xFFu << shift)) | (uint32_t)v << shift;
}

// Gathers pointers into the state, not copies, so the shared macio helpers change the registers in
// place. i must be 0 or 1.
macio_irq_bank_t bank_of(heathrow_state_t *h, int i)
{
    return {&h->events[i], &h->mask[i], &h->levels[i], &h->latch[i], &h->mode[i]};
}

// ---- Registers -----------------------------------------------------------------------

// Bank index (0 = bank 1) of a register offset in $10-$2F.
int bank_index(uint32_t o)
{
    // Bank 2 comes first in the address map: $10-$1F is index 1 and $20-$2F index 0. Callers that
    // need a bank number add one.
    return o < 0x20 ? 1 : 0;
}

uint32_t bank_read(const heathrow_state_t *h, uint32_t o)
{
    int i = bank_index(o);
    switch (o & 0xC) {
    case 0x0:
        return h->events[i];
    case 0x4:
        return h->mask[i];
    case 0x8:
        // The clear register holds nothing, so it reads as zero.
        return 0;
    default:
        return h->levels[i];
    }
}

uint32_t ctrl_read(const heathrow_state_t *h, uint32_t o)
{
    switch (o & 0x3C) {
    case 0x30:
        // Puts the word together again from the three fields heathrow_ctrl_write splits it into.
        return (uint32_t)h->reg30_b24 << 24 | (uint32_t)h->reg30_b16 << 16 | h->reg30_low;
    case 0x34:
        return h->mbcr;
    case 0x38:
        return h->fcr;
    default:
        return h->reg3c;
    }
}

// ---- Island windows -------------------------------------------------------------------

uint8_t ints_read8(config_t *m, uint32_t, uint32_t o)
{
    // Offsets below $10 read as zero. Reading has no side effect, which is why the window table
    // uses this function for peeks too.
    heathrow_state_t *h = state_of(m);
    return h && o >= 0x10 ? lane(bank_read(h, o), o) : 0;
}

void ints_write8(config_t *m, uint32_t, uint32_t o, uint8_t v)
{
    heathrow_state_t *h = state_of(m);
    if (!h || o < 0x10)
        return;
    // For the mask the other three lanes come from the stored value, so a byte write keeps them.
    // For the event and clear registers they must be zero, because a one acknowledges a source:
    // filling them from the register would clear events the guest did not name. A $80 written to
    // $2B clears just source 31.
    uint32_t value =
        (o & 0xC) == 0x4 ? with_lane(h->mask[bank_index(o)], o, v) : with_lane(0, o, v);
    heathrow_irq_write(m, bank_index(o) + 1, o & 0xC, value);
}

uint8_t ctrl_read8(config_t *m, uint32_t, uint32_t o)
{
    heathrow_state_t *h = state_of(m);
    return h ? lane(ctrl_read(h, o), o) : 0;
}

// Merges the byte into the current register and sends the full word on, so a byte write to the FCR
// has the same side effects as a 32-bit one.
void ctrl_write8(config_t *m, uint32_t, uint32_t o, uint8_t v)
{
    heathrow_state_t *h = state_of(m);
    if (h)
        heathrow_ctrl_write(m, o & 0x3C, with_lane(ctrl_read(h, o), o, v));
}

// reg counts from the window's start, so reg >> 8 is the channel. The aligned 32-bit register is
// read and one lane picked from it.
uint8_t dbdma_read8(config_t *m, uint32_t reg, uint32_t)
{
    gossamer_t *b = gossamer_board(m);
    if (!b || !b->dbdma)
        return 0;
    return lane(dbdma_read(b->dbdma, (int)(reg >> 8), reg & 0xFC), reg);
}

uint8_t davbus_read8(config_t *m, uint32_t reg, uint32_t)
{
    gossamer_t *b = gossamer_board(m);
    return b ? lane(awacs_read_register(&b->awacs, reg & ~3u), reg) : 0;
}

// Byte and halfword stores to the DBDMA and sound registers end here, logged and dropped;
// heathrow_write32 is the path that reaches those chips.
void unwired_write8(config_t *, uint32_t, uint32_t o, uint8_t v)
{
    log_printf(hr_log(), 1, "byte write of unwired Heathrow offset +$%05X = $%02X", o, v);
}

// Looked up on every access through the template argument of the macio_mesh functions, so the
// window table needs no pointer of its own.
mesh_t *board_mesh(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    return b ? b->mesh : nullptr;
}

bmac_t *bmac_of(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    return b ? b->bmac : nullptr;
}

uint8_t bmac_window_read(config_t *m, uint32_t reg, uint32_t)
{
    return bmac_bus_read8(bmac_of(m), reg);
}

uint8_t bmac_window_peek(config_t *m, uint32_t reg, uint32_t)
{
    return bmac_bus_peek8(bmac_of(m), reg);
}

void bmac_window_write(config_t *m, uint32_t reg, uint32_t, uint8_t v)
{
    bmac_bus_write8(bmac_of(m), reg, v);
}

escc_dma_t *escc_adapter(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    return b ? &b->escc_dma : nullptr;
}

uint8_t swim3_read8(config_t *m, uint32_t reg, uint32_t)
{
    gossamer_t *b = gossamer_board(m);
    return b ? swim3_read(&b->swim3, (int)reg) : 0;
}

// Keeps host inspection on swim3_peek, apart from the read a guest access performs.
uint8_t swim3_peek8(config_t *m, uint32_t reg, uint32_t)
{
    gossamer_t *b = gossamer_board(m);
    return b ? swim3_peek(&b->swim3, (int)reg) : 0;
}

void swim3_write8(config_t *m, uint32_t reg, uint32_t, uint8_t v)
{
    gossamer_t *b = gossamer_board(m);
    if (b)
        swim3_write(&b->swim3, (int)reg, v);
}

// The ATA code takes offsets within the BAR, as the 16-bit and 32-bit paths pass them, so the
// window's start is added back here.
uint8_t ata_window_read(config_t *m, uint32_t reg, uint32_t)
{
    gossamer_t *b = gossamer_board(m);
    return b && b->ata ? ata_read8(b->ata, reg + kAtaFirst) : 0;
}

uint8_t ata_window_peek(config_t *m, uint32_t reg, uint32_t)
{
    gossamer_t *b = gossamer_board(m);
    return b && b->ata ? ata_peek8(b->ata, reg + kAtaFirst) : 0;
}

void ata_window_write(config_t *m, uint32_t reg, uint32_t, uint8_t v)
{
    gossamer_t *b = gossamer_board(m);
    if (b && b->ata)
        ata_write8(b->ata, reg + kAtaFirst, v);
}

// Each byte is spread over 16 addresses, so the $20000-byte window holds $2000 cells. BAR offset
// $73000 arrives as reg $13000 and reads cell $1300. Any address within the 16 reads the same
// cell; those past the first are just logged.
uint8_t nvram_read8(config_t *m, uint32_t reg, uint32_t)
{
    heathrow_state_t *h = state_of(m);
    if (!h)
        return 0;
    if (reg & 0xF)
        log_printf(hr_log(), 3, "NVRAM read off-centre +$%05X", reg);
    return h->nvram[(reg >> 4) & 0x1FFF];
}

uint8_t nvram_peek8(config_t *m, uint32_t reg, uint32_t)
{
    heathrow_state_t *h = state_of(m);
    return h ? h->nvram[(reg >> 4) & 0x1FFF] : 0;
}

void nvram_write8(config_t *m, uint32_t reg, uint32_t, uint8_t v)
{
    heathrow_state_t *h = state_of(m);
    if (!h)
        return;
    // Only the first of a cell's 16 addresses takes a write. A halfword store is split into two
    // bytes, and without this test the second would overwrite the first in the same cell.
    if (reg & 0xF) {
        log_printf(hr_log(), 2, "NVRAM write off-centre +$%05X = $%02X ignored", reg, v);
        return;
    }
    uint32_t at = (reg >> 4) & 0x1FFF;
    h->nvram[at] = v;
    log_printf(hr_log(), 4, "NVRAM nv[$%04X] = $%02X", at, v);
}

// A window served by its own callbacks; the route fields stay zero.
constexpr io_island_window_t win(uint32_t start, uint32_t end, const char *name,
                                 io_island_read_fn read, io_island_write_fn write,
                                 io_island_read_fn peek, uint8_t decode = IO_ISLAND_OFFSET)
{
    return {start, end, 0, 0, decode, 0, name, 0, 0, read, write, peek, nullptr};
}

// A window without callbacks: r picks the entry of the island's device table that answers.
constexpr io_island_window_t route(uint32_t start, uint32_t end, const char *name, uint8_t r)
{
    return {start, end, r, 0, IO_ISLAND_OFFSET, 0, name, 0, 0, nullptr, nullptr, nullptr, nullptr};
}

// The table is passed without a length, so the all-zero row with a null name has to stay last.
// Where read and peek name the same function, the read is used for inspection as well.
constexpr io_island_window_t kWindows[] = {
    win(0x00000, 0x0002F, "ints", ints_read8, ints_write8, ints_read8),
    win(0x00030, 0x0003F, "ctrl", ctrl_read8, ctrl_write8, ctrl_read8),
    win(kDbdmaFirst, kDbdmaLast, "dbdma", dbdma_read8, unwired_write8, dbdma_read8),
    win(0x10000, 0x10FFF, "mesh", macio_mesh_read<board_mesh>, macio_mesh_write<board_mesh>,
        macio_mesh_peek<board_mesh>),
    win(kBmacFirst, kBmacLast, "bmac", bmac_window_read, bmac_window_write, bmac_window_peek),
    route(0x12000, 0x12FFF, "scc_legacy", kRouteScc),
    win(0x13000, 0x13FFF, "escc", macio_escc_read, macio_escc_write<escc_adapter, hr_log>,
        macio_escc_peek),
    win(kAwacsFirst, kAwacsLast, "davbus", davbus_read8, unwired_write8, davbus_read8),
    win(0x15000, 0x15FFF, "swim3", swim3_read8, swim3_write8, swim3_peek8, IO_ISLAND_NIBBLE),
    route(0x16000, 0x17FFF, "via1", kRouteVia),
    win(kAtaFirst, kAtaLast, "ata", ata_window_read, ata_window_write, ata_window_peek),
    win(kNvramFirst, 0x7FFFF, "nvram", nvram_read8, nvram_write8, nvram_peek8),
    {0, 0, 0, 0, 0, 0, nullptr, 0},
};

// ---- BAR 0 ------------------------------------------------------------------------------

io_island_t *island_of(void *user)
{
    gossamer_t *b = gossamer_board(machine_of(user));
    return b ? &b->island : nullptr;
}

uint8_t bar_read8(void *user, uint32_t o)
{
    io_island_t *island = island_of(user);
    return island ? io_island_fast_read8(island, o & kMirror) : 0;
}

uint8_t bar_peek8(void *user, uint32_t o)
{
    io_island_t *island = island_of(user);
    return island ? io_island_fast_peek8(island, o & kMirror) : 0;
}

void bar_write8(void *user, uint32_t o, uint8_t v)
{
    if (io_island_t *island = island_of(user))
        io_island_fast_write8(island, o & kMirror, v);
}

template <bool Peek>
uint16_t access16(void *user, uint32_t o)
{
    config_t *m = machine_of(user);
    gossamer_t *b = gossamer_board(m);
    o &= kMirror;
    // ATA halfwords go to the chip as one access, since its data port moves 16 bits at a time; two
    // byte accesses would not be the same transfer. With no ATA attached the range reads as zero.
    if (b && in(o, kAtaFirst, kAtaLast)) {
        if (!b->ata)
            return 0;
        return Peek ? ata_peek16(b->ata, o) : ata_read16(b->ata, o);
    }
    if (in(o, kBmacFirst, kBmacLast))
        return Peek ? bmac_bus_peek16(bmac_of(m), o - kBmacFirst)
                    : bmac_bus_read16(bmac_of(m), o - kBmacFirst);
    // The remaining ranges are read as two bytes, the lower address on top. bar_read8 masks again,
    // so o + 1 wraps at the end of the BAR.
    auto byte = Peek ? bar_peek8 : bar_read8;
    return (uint16_t)(byte(user, o) << 8 | byte(user, o + 1));
}

// Follows the ranges of access16. Outside ATA and BMAC the high byte goes out first, at the lower
// address.
void bar_write16(void *user, uint32_t o, uint16_t v)
{
    config_t *m = machine_of(user);
    gossamer_t *b = gossamer_board(m);
    o &= kMirror;
    if (b && in(o, kAtaFirst, kAtaLast)) {
        if (b->ata)
            ata_write16(b->ata, o, v);
    } else if (in(o, kBmacFirst, kBmacLast)) {
        bmac_bus_write16(bmac_of(m), o - kBmacFirst, v);
    } else {
        bar_write8(user, o, (uint8_t)(v >> 8));
        bar_write8(user, o + 1, (uint8_t)v);
    }
}

template <bool Peek>
uint32_t heathrow_access32(void *user, uint32_t o)
{
    config_t *m = machine_of(user);
    gossamer_t *b = gossamer_board(m);
    if (!b)
        return 0;
    o &= kMirror;
    // The word is byte-swapped so that it agrees with byte access: a mask of $00000001 reads as
    // $01000000, and a byte read at the same offset gives $01.
    if (in(o, 0x10, 0x2F))
        return __builtin_bswap32(bank_read(&b->heathrow, o));
    if (in(o, 0x30, 0x3F))
        return __builtin_bswap32(ctrl_read(&b->heathrow, o));
    if (in(o, kDbdmaFirst, kDbdmaLast))
        return b->dbdma ? __builtin_bswap32(
                              dbdma_read(b->dbdma, (int)((o - kDbdmaFirst) >> 8), o & 0xFF))
                        : 0;
    if (in(o, kAwacsFirst, kAwacsLast))
        return __builtin_bswap32(awacs_read_register(&b->awacs, o - kAwacsFirst));
    // No swap here or for BMAC below: these chips' 32-bit functions get the BAR's value as it is.
    if (in(o, kAtaFirst, kAtaLast)) {
        if (!b->ata)
            return 0;
        return Peek ? ata_peek32(b->ata, o) : ata_read32(b->ata, o);
    }
    if (in(o, kBmacFirst, kBmacLast))
        return Peek ? bmac_bus_peek32(b->bmac, o - kBmacFirst)
                    : bmac_bus_read32(b->bmac, o - kBmacFirst);
    // Elsewhere one byte is read and placed on top, with the lower 24 bits zero, so a word read of
    // a byte-wide chip touches one register, not four.
    return (uint32_t)(Peek ? bar_peek8 : bar_read8)(user, o) << 24;
}

// Same ranges and swaps as heathrow_access32. The interrupt and control registers get all four
// lanes in one call here; outside the listed ranges just the top byte is written.
void heathrow_write32(void *user, uint32_t o, uint32_t v)
{
    config_t *m = machine_of(user);
    gossamer_t *b = gossamer_board(m);
    if (!b)
        return;
    o &= kMirror;
    if (in(o, 0x10, 0x2F))
        heathrow_irq_write(m, bank_index(o) + 1, o & 0xC, __builtin_bswap32(v));
    else if (in(o, 0x30, 0x3F))
        heathrow_ctrl_write(m, o & 0x3C, __builtin_bswap32(v));
    else if (in(o, kDbdmaFirst, kDbdmaLast)) {
        if (b->dbdma)
            dbdma_write(b->dbdma, (int)((o - kDbdmaFirst) >> 8), o & 0xFF, __builtin_bswap32(v));
    } else if (in(o, kAwacsFirst, kAwacsLast))
        awacs_write_register(&b->awacs, o - kAwacsFirst, __builtin_bswap32(v));
    else if (in(o, kAtaFirst, kAtaLast)) {
        if (b->ata)
            ata_write32(b->ata, o, v);
    } else if (in(o, kBmacFirst, kBmacLast))
        bmac_bus_write32(b->bmac, o - kBmacFirst, v);
    else
        bar_write8(user, o, (uint8_t)(v >> 24));
}

// Entries go by position: reads of 8, 16 and 32 bits, the three writes, then the three peeks. The
// Peek template flag keeps both read paths in one function body.
constexpr memory_ops_t kBarOps = {
    bar_read8, access16<false>, heathrow_access32<false>, bar_write8, bar_write16, heathrow_write32,
    bar_peek8, access16<true>,  heathrow_access32<true>,  nullptr,
};

// ---- PCI identity -----------------------------------------------------------------------

const char *heathrow_pci_name(pci_device_t *)
{
    return "Heathrow";
}

// One 512 KB memory BAR and no interrupt pin: interrupts reach the CPU through
// heathrow_update_cpu_irq. Command bits 1, 2 and 4 are writable, so I/O decoding cannot be turned
// on.
const pci_id_t kHeathrowId = {
    .vendor = 0x106B,
    .device = 0x0010,
    .revision = 1,
    .class_code = 0xFF0000,
    .header_type = 0,
    .interrupt_pin = 0,
    .writable_command = 0x16,
    .status = 0x0200,
    .bars = {{kBarSize, PCI_BAR_MEMORY}},
};

const pci_card_ops_t kHeathrowOps = {.name = heathrow_pci_name};

// ---- machine.heathrow ----------------------------------------------------------------------

heathrow_state_t *node_state(void *chip)
{
    return state_of(static_cast<config_t *>(chip));
}

// The CPU line's two terms, bank 1 and bank 2.
uint32_t active_bank(const heathrow_state_t *h, int i)
{
    // In mode 1 the latch alone decides, gated by the mask; events and levels play no part.
    if (h->mode[i] == 1)
        return h->mask[i] & h->latch[i];
    // In mode 0 bank 1's sources 20-28 count for as long as their level is high, all others until
    // their event is cleared. With both enabled and still asserted, source 24 stays active after
    // its event is cleared, while source 5 goes quiet.
    return h->mask[i] & ((i == 0 ? h->levels[i] & kLiveLevels1 : 0) | h->events[i]);
}

// Bank 1 before the mask, so disabled sources show up too.
uint32_t irq_pending(void *chip)
{
    heathrow_state_t *h = node_state(chip);
    return h ? h->levels[0] | h->events[0] : 0;
}

uint32_t irq_enabled(void *chip)
{
    heathrow_state_t *h = node_state(chip);
    return h ? h->mask[0] : 0;
}

uint32_t irq_active(void *chip)
{
    heathrow_state_t *h = node_state(chip);
    return h ? active_bank(h, 0) : 0;
}

// Takes in both banks, unlike irq_active, so the output can be 1 while the bank 1 word shows
// nothing active. The expression has to stay the same as in heathrow_update_cpu_irq.
int irq_output(void *chip)
{
    heathrow_state_t *h = node_state(chip);
    return h && (active_bank(h, 0) | active_bank(h, 1)) ? 1 : 0;
}

constexpr irqctl_ops_t kIrqOps = {"Heathrow", irq_pending, irq_enabled, irq_active,
                                  irq_output, nullptr,     nullptr,     0};

// The register array and the bank index are template arguments, so one body serves all eight bank
// attributes. A missing board reads as 0.
template <uint32_t (heathrow_state_t::*Field)[2], int I>
void get_bank_word(value_t *out, obj_node_t *node, const obj_member_t *)
{
    heathrow_state_t *h = node_state(obj_data(node));
    *out = val_uint(4, h ? (h->*Field)[I] : 0);
    out->flags |= VF_HEX;
}

template <uint32_t heathrow_state_t::*Field>
void get_word(value_t *out, obj_node_t *node, const obj_member_t *)
{
    heathrow_state_t *h = node_state(obj_data(node));
    *out = val_uint(4, h ? h->*Field : 0);
    out->flags |= VF_HEX;
}

void get_clear_mode(value_t *out, obj_node_t *node, const obj_member_t *)
{
    heathrow_state_t *h = node_state(obj_data(node));
    *out = val_uint(1, h ? h->mode[0] : 0);
}

constexpr obj_member_t word(const char *name, const char *doc, obj_getter_fn getter)
{
    return obj_attr(name, doc, VK_UINT, 4, getter, nullptr, 0, 0, VF_HEX);
}

using S = heathrow_state_t;
constexpr obj_member_t kOwn[] = {
    word("events", "Bank 1 edge-latched events (sources 0-31)", get_bank_word<&S::events, 0>),
    word("source_levels", "Bank 1 live source picture, never latched",
         get_bank_word<&S::levels, 0>),
    word("mask", "Bank 1 per-source enables", get_bank_word<&S::mask, 0>),
    word("latch", "Bank 1 mode-1 output latch", get_bank_word<&S::latch, 0>),
    word("events2", "Bank 2 edge-latched events (sources 32-63)", get_bank_word<&S::events, 1>),
    word("levels2", "Bank 2 live source picture", get_bank_word<&S::levels, 1>),
    word("mask2", "Bank 2 per-source enables", get_bank_word<&S::mask, 1>),
    word("latch2", "Bank 2 mode-1 output latch", get_bank_word<&S::latch, 1>),
    word("fcr", "Feature Control Register (+$38)", get_word<&S::fcr>),
    word("mbcr", "Media-bay control / ID register (+$34)", get_word<&S::mbcr>),
    obj_attr("clear_mode",
             "Bank 1: 0 = power-on ((events|levels) & mask); 1 = NanoKernel acknowledge (latch & "
             "mask)",
             VK_UINT, 1, get_clear_mode),
};

// The table joins the shared interrupt-controller members with kOwn. It must have static storage
// and stand before the class, which keeps a pointer to its data.
const auto kMembers = irqctl_table(&kIrqOps, kOwn);
const obj_class_t kHeathrowClass = {
    .name = "irq_controller",
    .members = kMembers.data(),
    .count = kMembers.size(),
};

}  // namespace

// Maps a DMA channel to its interrupt source, or -1 for none. Channel 2 gives source 32, which is
// bit 0 of bank 2; channel 10 has no source, and neither does a number out of range.
int heathrow_dbdma_source(int channel)
{
    static constexpr int8_t kSources[GOSSAMER_DBDMA_CHANNELS] = {0, 1, 32, 33, 4, 5, 6,
                                                                 7, 8, 9,  -1, 2, 3};
    return channel >= 0 && channel < GOSSAMER_DBDMA_CHANNELS ? kSources[channel] : -1;
}

// Entry point for the chips' interrupt lines. Source 33 becomes index 1, bit 1. A source out of
// range or a missing board is ignored.
void heathrow_set_irq(config_t *machine, int n, int level)
{
    heathrow_state_t *h = state_of(machine);
    if (!h || n < 0 || n >= HEATHROW_SOURCES)
        return;
    const int i = n / 32;
    const uint32_t bit = 1u << (n % 32);
    if (macio_irq_bank_set(bank_of(h, i), bit, level))
        log_printf(hr_log(), 3,
                   "source %d %s (bank %d events=$%08X levels=$%08X mask=$%08X latch=$%08X)", n,
                   level ? "asserted" : "cleared", i + 1, h->events[i], h->levels[i], h->mask[i],
                   h->latch[i]);
    // Runs whether or not the helper reported something to log; the line is worked out again from
    // the full state.
    heathrow_update_cpu_irq(machine);
}

// Recomputes the line from both banks instead of tracking changes, so it can be called at any time
// after a state change. Without a CPU it does nothing.
void heathrow_update_cpu_irq(config_t *machine)
{
    heathrow_state_t *h = state_of(machine);
    if (!h || !machine->ppc)
        return;
    ext_irq(machine->ppc, (active_bank(h, 0) | active_bank(h, 1)) ? 1 : 0);
}

// Sets the register state alone: it neither drives the CPU line nor touches the NVRAM bytes in the
// same struct.
void heathrow_irq_reset(config_t *machine)
{
    heathrow_state_t *h = state_of(machine);
    if (!h)
        return;
    for (int i = 0; i < 2; i++) {
        h->events[i] = h->mask[i] = h->levels[i] = h->latch[i] = 0;
        h->mode[i] = 0;
    }
    h->reg30_b16 = h->reg30_b24 = 0;
    h->reg30_low = 0;
    h->mbcr = 0x00007000;
    // Assigned directly, so the SCC, ATA and BMAC reactions in heathrow_ctrl_write do not run. Bit
    // 25 starts clear, which makes the first write that sets it a rising edge.
    h->fcr = 0x01BEFFFA;
    h->reg3c = 0;
}

// bank counts from 1 and v is in register order, already swapped by the caller. Other bank numbers
// are ignored.
void heathrow_irq_write(config_t *machine, int bank, uint32_t reg, uint32_t v)
{
    heathrow_state_t *h = state_of(machine);
    if (!h || bank < 1 || bank > 2)
        return;
    const int i = bank - 1;
    switch (reg & 0xC) {
    // A write to the event register clears too; reg & $8 tells the helper which of the two
    // registers was written.
    case 0x0:
    case 0x8:
        macio_irq_bank_clear(bank_of(h, i), v, reg & 0x8);
        log_printf(hr_log(), 3, "clear%d $%08X -> events $%08X (mode %d)", bank, v, h->events[i],
                   h->mode[i]);
        // A channel's acknowledge drops its source, so its next interrupt
        // is a new rising edge.
        for (int channel = 0; channel < GOSSAMER_DBDMA_CHANNELS; channel++) {
            // Channels without a source or with one in the other bank are skipped. A write to bank
            // 2 with bit 0 set, for example, matches channel 2 through source 32.
            int s = heathrow_dbdma_source(channel);
            if (s < 0 || s / 32 != i)
                continue;
            uint32_t bit = 1u << (s % 32);
            // Lowers the source only if it was named in the write and is still high, so
            // unacknowledged channels keep their level.
            if ((v & bit) && (h->levels[i] & bit))
                heathrow_set_irq(machine, s, 0);
        }
        break;
    case 0x4:
        macio_irq_bank_mask(bank_of(h, i), v);
        log_printf(hr_log(), 3, "mask%d = $%08X (pc=$%08X)", bank, v, cpu_pc(machine));
        break;
    default:
        log_printf(hr_log(), 3, "write to read-only Levels%d ($%08X) ignored", bank, v);
        break;
    }
    // Needed after mask and clear writes alike, since either can raise or drop the line without
    // any source changing.
    heathrow_update_cpu_irq(machine);
}

void heathrow_ctrl_write(config_t *machine, uint32_t reg, uint32_t v)
{
    gossamer_t *b = gossamer_board(machine);
    if (!b)
        return;
    heathrow_state_t *h = &b->heathrow;
    switch (reg & 0x3C) {
    case 0x30:
        h->reg30_b24 = (uint8_t)(v >> 24);
        h->reg30_b16 = (uint8_t)(v >> 16);
        h->reg30_low = (uint16_t)v;
        break;
    case 0x34:
        // Bits 12-14 stay set whatever the guest writes, so storing 0 reads back as $7000.
        h->mbcr = v | 0x7000;
        break;
    case 0x38: {
        // Saved before the store, because the reactions below depend on which bits changed.
        const uint32_t old = h->fcr;
        h->fcr = v;
        // Acts on the rising edge: a later write that leaves bit 25 set does not reset the SCC
        // again; the bit must go to 0 first.
        if (!(old & kFcrSccReset) && (v & kFcrSccReset) && machine->scc)
            scc_reset(machine->scc);
        if (b->ata)
            ata_fcr_update(b->ata, old, v);
        if (b->bmac)
            bmac_fcr_change(b->bmac, old, v);
        if (old != v)
            log_printf(hr_log(), 2, "FCR $%08X -> $%08X (pc=$%08X)", old, v, cpu_pc(machine));
        break;
    }
    default:
        h->reg3c = v;
        break;
    }
}

// Does nothing unless the board, SCC and DBDMA all exist, so it has to be called once they have
// been created.
void heathrow_escc_attach(config_t *machine)
{
    gossamer_t *b = gossamer_board(machine);
    if (b && machine->scc && b->dbdma)
        escc_dbdma_attach(&b->escc_dma, machine->scc, b->dbdma, 4, 5);
}

// Needs the VIA and SCC to exist already, as their routes are set up here once, and the PCI bus
// that grackle_init creates, or Heathrow is not seated.
void heathrow_init(config_t *machine, checkpoint_t *stream)
{
    gossamer_t *b = gossamer_board(machine);
    if (!b)
        return;
    io_island_t *island = &b->island;
    io_island_build(island, machine, kWindows, kMirror, 0x00);
    io_island_finalize(island);
    // The slot numbers must match the r values in kWindows. A chip that is absent leaves its slot
    // unset.
    if (machine->via1)
        island->devices[kRouteVia] = {via_memory_ops(), machine->via1};
    if (machine->scc)
        island->devices[kRouteScc] = {scc_memory_ops(), machine->scc};
    // Runs after the device slots are filled, so the check sees the finished island.
    io_island_check_windows(island, machine->model ? machine->model->id : "gossamer");

    b->heathrow_bar = kBarOps;
    pci_device_t *dev = &b->heathrow_pci;
    dev->ops = &kHeathrowOps;
    dev->id = &kHeathrowId;
    dev->priv = machine;
    pci_config_reset(dev);
    pci_map_bar(dev, 0, &b->heathrow_bar, machine);
    // Slot 16 is the device number the guest puts in CONFIG_ADDR, as in $80008000.
    if (b->bus)
        pci_seat_device(b->bus, dev, 16);
    pci_board_device_part(machine, stream, dev, "pci.heathrow");
}

void heathrow_objects_attach(config_t *machine)
{
    gossamer_t *b = gossamer_board(machine);
    if (!b || b->heathrow_node)
        return;
    b->heathrow_node =
        obj_new_child(machine_node(), &kHeathrowClass, machine, "heathrow", "Heathrow", 45);
    // The NVRAM node is created along with the Heathrow node but sits beside it, directly under
    // the machine node. The early return above thus covers both.
    if (b->heathrow_node)
        b->nvram_node = gossamer_nvram_node_create(machine, machine_node());
}

// Frees the nodes in the reverse of the order in which they were attached.
void heathrow_objects_detach(config_t *machine)
{
    gossamer_t *b = gossamer_board(machine);
    if (!b)
        return;
    obj_free_treep(&b->nvram_node);
    obj_free_treep(&b->heathrow_node);
}
