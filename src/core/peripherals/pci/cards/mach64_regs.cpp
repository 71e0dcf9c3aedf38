// How guest accesses reach the Mach64's video memory and registers: the
// BAR0 aperture with its register alias, the GX's sparse I/O ports, the Rage
// Pro's I/O and register BARs, and the register file's read and write map.
//
// Registers are little-endian in their lanes while the CPU is big-endian, so
// a 32-bit register access carries the value byte-reversed and a byte access
// at offset o reaches lane o & 3. VRAM is read and written most significant
// byte first, as the guest sees it through the unswizzled aperture.
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/mach64_internal.h"
#include "core/peripherals/pci/pci_bus.h"

namespace {

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kRegBlockTop = 0x7FFC00;  // the register block under the 8 MB mark
// Block 1 fills the 1 KB directly below the register block: $7FF800 to $7FFBFF, or 256 dwords,
// which matches the size of block1[].
constexpr uint32_t kBlock1Base = 0x7FF800;
constexpr uint32_t kGxChipId = 0x020000D7;
constexpr uint32_t kRageProChipId = 0x7C004750;
constexpr uint32_t kRageProConfigCntl = 0x00002042;
constexpr uint32_t kRageProGuiStat = 0x00200000;
// Used by port_write8 to clear these bits from a merged value when the guest's byte did not cover
// them.
constexpr uint32_t kIntAcks = 0x14;  // CRTC_INT_CNTL status bits 2 and 4

mach64_t *st(void *data)
{
    return static_cast<mach64_t *>(data);
}

uint32_t bswap(uint32_t v)
{
    return __builtin_bswap32(v);
}

// Lane 0 is the least significant byte: lane_of($11223344, 2) is $22.
uint32_t lane_of(uint32_t value, uint32_t lane)
{
    return value >> (8 * lane) & 0xFF;
}

// Replaces one byte and keeps the other three: with_lane($11223344, 2, $AA) gives $11AA3344. The
// byte is widened before the shift so that lane 3 does not shift into the sign bit of an int.
uint32_t with_lane(uint32_t value, uint32_t lane, uint8_t byte)
{
    return (value & ~(0xFFu << (8 * lane))) | (uint32_t)byte << (8 * lane);
}

// ---- Register ports shared by every path --------------------------------------

uint8_t port_read8(mach64_t *m, uint32_t dword, uint32_t lane, bool peek)
{
    // A DAC byte goes straight to its own port. Going through mach64_reg_read would read all four
    // ports, so a one-byte read could also move palette state belonging to another port.
    if (dword == M64_DAC_REGS)
        return mach64_dac_read(m, (int)lane, peek);
    return (uint8_t)lane_of(mach64_reg_read(m, dword, peek), lane);
}

// Registers are written as whole dwords, so a byte write is a read, a merge and a full write.
// Whatever mach64_reg_write triggers for that register therefore runs once per byte. DAC ports are
// handled apart because each byte there is a separate port with its own effect.
void port_write8(mach64_t *m, uint32_t dword, uint32_t lane, uint8_t value)
{
    if (dword == M64_DAC_REGS) {
        mach64_dac_write(m, (int)lane, value);
        return;
    }
    // Not a peek: the register's read effects happen, as on the chip.
    uint32_t merged = with_lane(mach64_reg_read(m, dword, false), lane, value);
    // The interrupt status bits are acknowledged by writing 1; a byte that
    // does not cover lane 0 must not acknowledge them by writing back what
    // was read.
    if (dword == M64_CRTC_INT_CNTL && lane != 0)
        merged &= ~kIntAcks;
    mach64_reg_write(m, dword, merged);
}

// A register holding $12345678 is returned to the big-endian CPU as $78563412, which puts lane 0
// at the lowest address. port_write32 applies the same swap in the other direction.
uint32_t port_read32(mach64_t *m, uint32_t dword, bool peek)
{
    return bswap(mach64_reg_read(m, dword, peek));
}

void port_write32(mach64_t *m, uint32_t dword, uint32_t value)
{
    mach64_reg_write(m, dword, bswap(value));
}

// ---- VRAM, wrapping at its end ------------------------------------------------

uint32_t vram_read(const mach64_t *m, uint32_t p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) {
        uint32_t at = p + (uint32_t)i;
        if (at >= m->vram_size)
            at -= m->vram_size;
        v = v << 8 | m->vram[at];
    }
    return v;
}

void vram_write(mach64_t *m, uint32_t p, uint32_t value, int bytes)
{
    // Runs from the last byte to the first, so the low byte of value is always the next one to
    // store. The result is the same big-endian layout vram_read expects, with the same
    // precondition on p.
    for (int i = bytes - 1; i >= 0; i--, value >>= 8) {
        uint32_t at = p + (uint32_t)i;
        if (at >= m->vram_size)
            at -= m->vram_size;
        m->vram[at] = (uint8_t)value;
    }
}

// ---- BAR0 aperture --------------------------------------------------------------

// A VRAM access of more than a byte is split into separately decoded byte
// accesses in the Rage Pro's swizzled lower half.
bool split_vram(const mach64_t *m, uint32_t offset)
{
    // In that half the decode may flip low address bits for each byte, so neighbouring guest bytes
    // need not be neighbours in VRAM in the same order. The upper half and the GX aperture are
    // linear and can use vram_read and vram_write.
    return m->is_rage_pro && offset < M64_RAGE_APERTURE_HALF;
}

// The byte path is also the building block for 16-bit register access and for swizzled VRAM.
// Offsets that decode to nothing read as all ones.
uint8_t ap_read8(mach64_t *m, uint32_t offset, bool peek)
{
    mach64_decode_t d = mach64_ap_decode(m, offset, peek);
    switch (d.target) {
    case M64_VRAM:
        return m->vram[d.index];
    case M64_REGISTER:
        return port_read8(m, d.index, offset & 3, peek);
    case M64_BLOCK1:
        return (uint8_t)lane_of(m->block1[d.index], offset & 3);
    default:
        return 0xFF;
    }
}

// Only linear VRAM is read in one go. Everything else becomes two byte reads, each decoded on its
// own, with the lower offset supplying the high byte. On a register with read effects, those
// effects can happen for both bytes.
uint16_t ap_read16(mach64_t *m, uint32_t offset, bool peek)
{
    mach64_decode_t d = mach64_ap_decode(m, offset, peek);
    if (d.target == M64_VRAM && !split_vram(m, offset))
        return (uint16_t)vram_read(m, d.index, 2);
    return (uint16_t)(ap_read8(m, offset, peek) << 8 | ap_read8(m, offset + 1, peek));
}

uint32_t ap_read32(mach64_t *m, uint32_t offset, bool peek)
{
    mach64_decode_t d = mach64_ap_decode(m, offset, peek);
    switch (d.target) {
    case M64_VRAM:
        if (!split_vram(m, offset))
            return vram_read(m, d.index, 4);
        // Decodes every byte again, since d.index describes only the first one after swizzling.
        // The byte at the lowest offset becomes bits 31-24.
        return (uint32_t)ap_read8(m, offset, peek) << 24 |
               (uint32_t)ap_read8(m, offset + 1, peek) << 16 |
               (uint32_t)ap_read8(m, offset + 2, peek) << 8 | ap_read8(m, offset + 3, peek);
    case M64_REGISTER:
        return port_read32(m, d.index, peek);
    case M64_BLOCK1:
        log_printf(mach64_log(), 4, "Rage Pro: block-1 dword $%02X read", d.index);
        // block1 is kept in host order like regs, hence the swap for a 32-bit access, while byte
        // accesses select a lane without one.
        return bswap(m->block1[d.index]);
    default:
        return 0xFFFFFFFF;
    }
}

void ap_write8(mach64_t *m, uint32_t offset, uint8_t value)
{
    mach64_decode_t d = mach64_ap_decode(m, offset, false);
    switch (d.target) {
    case M64_VRAM:
        m->vram[d.index] = value;
        break;
    case M64_REGISTER:
        port_write8(m, d.index, offset & 3, value);
        break;
    case M64_BLOCK1:
        // Block 1 has no side effects, so the merge works on the stored dword directly and does
        // not need port_write8.
        m->block1[d.index] = with_lane(m->block1[d.index], offset & 3, value);
        break;
    default:
        break;
    }
}

void ap_write16(mach64_t *m, uint32_t offset, uint16_t value)
{
    mach64_decode_t d = mach64_ap_decode(m, offset, false);
    if (d.target == M64_VRAM && !split_vram(m, offset)) {
        vram_write(m, d.index, value, 2);
        return;
    }
    // Leaves early so that an offset that reaches nothing is not decoded, and possibly logged,
    // twice more by the byte writes.
    if (d.target == M64_NOTHING)
        return;
    // The high byte goes to the lower offset first. For a register this means two complete
    // read-merge-write cycles, and the register briefly holds a value with only the first byte
    // changed.
    ap_write8(m, offset, (uint8_t)(value >> 8));
    ap_write8(m, offset + 1, (uint8_t)value);
}

void ap_write32(mach64_t *m, uint32_t offset, uint32_t value)
{
    mach64_decode_t d = mach64_ap_decode(m, offset, false);
    switch (d.target) {
    case M64_VRAM:
        if (!split_vram(m, offset)) {
            vram_write(m, d.index, value, 4);
            break;
        }
        // For i = 0 the shift is 24, so the most significant byte lands at the lowest offset,
        // matching the order ap_read32 assembles.
        for (uint32_t i = 0; i < 4; i++)
            ap_write8(m, offset + i, (uint8_t)(value >> (24 - 8 * i)));
        break;
    case M64_REGISTER:
        port_write32(m, d.index, value);
        break;
    case M64_BLOCK1:
        m->block1[d.index] = bswap(value);
        log_printf(mach64_log(), 4, "Rage Pro: block-1 dword $%02X = $%08X", d.index,
                   m->block1[d.index]);
        break;
    default:
        break;
    }
}

// ---- GX I/O ports ------------------------------------------------------------------

// Select (port >> 10) -> dword; -1 unassigned.
constexpr int16_t kGxSelects[32] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
    0x20, 0x21, 0x24, 0x28, 0x2C, 0x2D, 0x2E, 0x30, 0x31, 0x34, 256,  0x38, 0x39, 0x3A, -1,   0x00,
};

int gx_dword(uint32_t port)
{
    return port >= 0x10000 ? -1 : kGxSelects[port >> 10];
}

// The dword a read reaches, or -1 after reporting an unassigned select;
// peeks report it as well, so a debugger's look at a dead port says why.
int io_read_dword(uint32_t port)
{
    int dword = gx_dword(port);
    if (dword < 0)
        log_printf(mach64_log(), 1, "Mach64: I/O read of unassigned select $%02X (address $%04X)",
                   port >> 10, port);
    return dword;
}

uint8_t io_read8(mach64_t *m, uint32_t port, bool peek)
{
    int dword = io_read_dword(port);
    // port & 3 picks the lane inside the register, while bits 10 and up pick the register itself.
    return dword < 0 ? 0xFF : port_read8(m, (uint32_t)dword, port & 3, peek);
}

// Two byte reads, so an unassigned select is reported once for each byte and the result is $FFFF.
uint16_t io_read16(mach64_t *m, uint32_t port, bool peek)
{
    return (uint16_t)(io_read8(m, port, peek) << 8 | io_read8(m, port + 1, peek));
}

uint32_t io_read32(mach64_t *m, uint32_t port, bool peek)
{
    // The low two bits of the port play no part here: a 32-bit access moves the whole register.
    int dword = io_read_dword(port);
    return dword < 0 ? 0xFFFFFFFF : port_read32(m, (uint32_t)dword, peek);
}

void io_write8(mach64_t *m, uint32_t port, uint8_t value)
{
    // Uses gx_dword and not io_read_dword, because the latter would log the access as a read. The
    // write handlers report the value as well.
    int dword = gx_dword(port);
    if (dword < 0) {
        log_printf(mach64_log(), 1,
                   "Mach64: I/O write of unassigned select $%02X (address $%04X) = $%02X",
                   port >> 10, port, value);
        return;
    }
    port_write8(m, (uint32_t)dword, port & 3, value);
}

void io_write16(mach64_t *m, uint32_t port, uint16_t value)
{
    // Lower port first, carrying the high byte, so the order of the two register writes matches
    // ap_write16.
    io_write8(m, port, (uint8_t)(value >> 8));
    io_write8(m, port + 1, (uint8_t)value);
}

void io_write32(mach64_t *m, uint32_t port, uint32_t value)
{
    int dword = gx_dword(port);
    if (dword < 0) {
        log_printf(mach64_log(), 1,
                   "Mach64: I/O write of unassigned select $%02X (address $%04X) = $%08X",
                   port >> 10, port, value);
        return;
    }
    port_write32(m, (uint32_t)dword, value);
}

// ---- Rage Pro BAR1 (I/O) --------------------------------------------------------------

uint32_t bar1_dword(uint32_t offset)
{
    // Six bits of dword index: this BAR reaches registers $00 to $3F and repeats every 256 bytes.
    // Offset $100 reaches dword 0 again, and the engine registers from $40 up cannot be addressed
    // through it.
    return offset >> 2 & 0x3F;
}

uint8_t rio_read8(mach64_t *m, uint32_t offset, bool peek)
{
    return port_read8(m, bar1_dword(offset), offset & 3, peek);
}

uint16_t rio_read16(mach64_t *m, uint32_t offset, bool peek)
{
    return (uint16_t)(rio_read8(m, offset, peek) << 8 | rio_read8(m, offset + 1, peek));
}

uint32_t rio_read32(mach64_t *m, uint32_t offset, bool peek)
{
    return port_read32(m, bar1_dword(offset), peek);
}

void rio_write8(mach64_t *m, uint32_t offset, uint8_t value)
{
    port_write8(m, bar1_dword(offset), offset & 3, value);
}

// The two bytes are separate register writes, high byte at the lower offset, just as in the other
// 16-bit paths.
void rio_write16(mach64_t *m, uint32_t offset, uint16_t value)
{
    rio_write8(m, offset, (uint8_t)(value >> 8));
    rio_write8(m, offset + 1, (uint8_t)value);
}

void rio_write32(mach64_t *m, uint32_t offset, uint32_t value)
{
    port_write32(m, bar1_dword(offset), value);
}

// ---- Rage Pro BAR2 (registers) -----------------------------------------------------------

bool bar2_block0(uint32_t offset)
{
    // Bit 10 splits the BAR into 1 KB halves: set means the register block, clear means block 1.
    // Offset $41C is block 0, dword $07 (CRTC_GEN_CNTL), and $01C is block 1, dword $07.
    return offset & 0x400;
}

uint32_t bar2_dword(uint32_t offset)
{
    // Masks away the block bit and everything above it, so the index stays within 256 entries for
    // both regs and block1.
    return offset >> 2 & 0xFF;
}

// Takes the value in host order already; mmio_write32 swaps before calling, and mmio_write_line
// has assembled its dwords that way.
void block1_store(mach64_t *m, uint32_t dword, uint32_t value)
{
    m->block1[dword] = value;
    log_printf(mach64_log(), 4, "Rage Pro: block-1 dword $%02X = $%08X (BAR2)", dword, value);
}

uint8_t mmio_read8(mach64_t *m, uint32_t offset, bool peek)
{
    if (bar2_block0(offset))
        return port_read8(m, bar2_dword(offset), offset & 3, peek);
    return (uint8_t)lane_of(m->block1[bar2_dword(offset)], offset & 3);
}

// Each byte chooses its block for itself, so no separate case is needed for the two halves of the
// BAR.
uint16_t mmio_read16(mach64_t *m, uint32_t offset, bool peek)
{
    return (uint16_t)(mmio_read8(m, offset, peek) << 8 | mmio_read8(m, offset + 1, peek));
}

uint32_t mmio_read32(mach64_t *m, uint32_t offset, bool peek)
{
    uint32_t dword = bar2_dword(offset);
    if (bar2_block0(offset))
        return port_read32(m, dword, peek);
    log_printf(mach64_log(), 4, "Rage Pro: block-1 dword $%02X read (BAR2)", dword);
    return bswap(m->block1[dword]);
}

void mmio_write8(mach64_t *m, uint32_t offset, uint8_t value)
{
    uint32_t dword = bar2_dword(offset);
    if (bar2_block0(offset))
        port_write8(m, dword, offset & 3, value);
    else
        m->block1[dword] = with_lane(m->block1[dword], offset & 3, value);
}

void mmio_write16(mach64_t *m, uint32_t offset, uint16_t value)
{
    mmio_write8(m, offset, (uint8_t)(value >> 8));
    mmio_write8(m, offset + 1, (uint8_t)value);
}

void mmio_write32(mach64_t *m, uint32_t offset, uint32_t value)
{
    uint32_t dword = bar2_dword(offset);
    if (bar2_block0(offset))
        port_write32(m, dword, value);
    else
        block1_store(m, dword, bswap(value));
}

constexpr uint32_t kHostData0 = 0x80;

// Takes 32 bytes at once in place of eight mmio_write32 calls. The bytes are in guest address
// order.
void mmio_write_line(void *data, uint32_t offset, const uint8_t *line)
{
    mach64_t *m = st(data);
    uint32_t dwords[8];
    // Assembles each dword with its first byte lowest, which is already register order: bytes 78
    // 56 34 12 become $12345678. That is why nothing below calls bswap.
    for (int k = 0; k < 8; k++)
        dwords[k] = (uint32_t)line[4 * k] | (uint32_t)line[4 * k + 1] << 8 |
                    (uint32_t)line[4 * k + 2] << 16 | (uint32_t)line[4 * k + 3] << 24;
    uint32_t first = offset >> 2 & 0xFF;
    // The upper bound keeps the whole line inside the host-data registers: starting at $88, eight
    // dwords end at $8F. A line starting later would run past them and takes the general loop.
    if (bar2_block0(offset) && first >= kHostData0 && first <= kHostData0 + 8) {
        // Stores the dwords without going through mach64_reg_write and hands them over in a single
        // call, and only when an operation is armed. Otherwise they are just kept in regs.
        std::memcpy(&m->regs[first], dwords, sizeof dwords);
        if (m->host_armed)
            mach64_host_data(m, dwords, 8);
        return;
    }
    // The general case writes in ascending order, each dword with its normal register effects. The
    // block is chosen per dword from its own offset.
    for (uint32_t k = 0; k < 8; k++) {
        uint32_t at = offset + 4 * k;
        uint32_t dword = ((offset >> 2) + k) & 0xFF;
        if (bar2_block0(at))
            mach64_reg_write(m, dword, dwords[k]);
        else
            block1_store(m, dword, dwords[k]);
    }
}

// ---- Handler tables -----------------------------------------------------------------------

// The read routines with the peek flag given, so the table entries stay one
// line each.
template <auto Read8, auto Read16, auto Read32, auto Write8, auto Write16, auto Write32>
struct path {
    // These wrappers turn the opaque data pointer into the card state and fix the peek flag: r8 to
    // r32 are real guest reads with side effects, p8 to p32 the inspecting ones.
    static uint8_t r8(void *d, uint32_t o) { return Read8(st(d), o, false); }
    static uint16_t r16(void *d, uint32_t o) { return Read16(st(d), o, false); }
    static uint32_t r32(void *d, uint32_t o) { return Read32(st(d), o, false); }
    static uint8_t p8(void *d, uint32_t o) { return Read8(st(d), o, true); }
    static uint16_t p16(void *d, uint32_t o) { return Read16(st(d), o, true); }
    static uint32_t p32(void *d, uint32_t o) { return Read32(st(d), o, true); }
    static void w8(void *d, uint32_t o, uint8_t v) { Write8(st(d), o, v); }
    static void w16(void *d, uint32_t o, uint16_t v) { Write16(st(d), o, v); }
    static void w32(void *d, uint32_t o, uint32_t v) { Write32(st(d), o, v); }
    static constexpr memory_ops_t ops(void (*line)(void *, uint32_t, const uint8_t *) = nullptr)
    {
        // The members are filled by position, so this order has to follow the declaration of
        // memory_ops_t: reads, writes, peeks, then the line handler.
        return {r8, r16, r32, w8, w16, w32, p8, p16, p32, line};
    }
};

using ap_path = path<ap_read8, ap_read16, ap_read32, ap_write8, ap_write16, ap_write32>;
using io_path = path<io_read8, io_read16, io_read32, io_write8, io_write16, io_write32>;
using rio_path = path<rio_read8, rio_read16, rio_read32, rio_write8, rio_write16, rio_write32>;
using mmio_path =
    path<mmio_read8, mmio_read16, mmio_read32, mmio_write8, mmio_write16, mmio_write32>;

// ---- Register file -----------------------------------------------------------------------

uint32_t dac_regs_read(mach64_t *m, bool peek)
{
    uint32_t v = 0;
    // Ports are read in ascending order and port n fills lane n. In a real read each port access
    // may change palette state that a later one sees, so the order is part of the result.
    for (int port = 0; port < 4; port++)
        v |= (uint32_t)mach64_dac_read(m, port, peek) << (8 * port);
    // On the GX the correction below applies only while DAC_CNTL bits 1-0 are 0; on the Rage Pro
    // it applies regardless of them.
    bool plain_ports = m->is_rage_pro || (m->regs[M64_DAC_CNTL] & 3) == 0;
    // A peek must not advance the ports, so it reports what the data read
    // followed by the index read would have shown.
    if (peek && plain_ports && m->port.counter == 2)
        v = with_lane(v, 3, (uint8_t)(m->port.write_index + 1));
    return v;
}

// The size field cannot be changed by the guest: it is replaced by the card's own code and the
// other bits are kept. With a GX code of 3, writing $05000002 stores $05000003 and logs the
// mismatch. The field is 4 bits wide on the Rage Pro and 3 on the GX.
void mem_cntl_write(mach64_t *m, uint32_t value)
{
    uint32_t code = mach64_mem_size_code(m);
    uint32_t mask = m->is_rage_pro ? 0xF : 0x7;
    uint32_t written = value & mask;
    if (written != code) {
        if (m->is_rage_pro)
            log_printf(mach64_log(), 2,
                       "Rage Pro: MEM_CNTL wrote MEM_SIZE=%u; this chip has %u MB — keeping %u",
                       written, m->vram_size / kMB, code);
        else
            log_printf(mach64_log(), 1,
                       "Mach64: MEM_CNTL wrote MEM_SIZE=%u but this card has %u MB — keeping %u",
                       written, m->vram_size / kMB, code);
    }
    m->regs[M64_MEM_CNTL] = (value & ~mask) | code;
}

void config_cntl_write(mach64_t *m, uint32_t value)
{
    uint32_t old = m->regs[M64_CONFIG_CNTL];
    // Stored before the early return, so bits outside the size and location fields also take
    // effect.
    m->regs[M64_CONFIG_CNTL] = value;
    // The mask covers the size code in bits 1-0 and the location in bits 13-4. If neither changed,
    // the check and the log below would only repeat themselves.
    if (!((old ^ value) & 0x3FF3))
        return;
    uint32_t code = value & 3;
    bool enabled = code == 1 || code == 2;
    // The location counts in 4 MB steps: $2002 has $200 in bits 13-4, and $200 << 22 is $80000000.
    uint32_t location = (value >> 4 & 0x3FF) << 22;
    uint32_t base = pci_bar_base(m->device, 0);
    // A mismatch is only logged; decoding continues to use offsets within the BAR. The comparison
    // is skipped while the BAR base is 0 or the aperture is disabled.
    if (base && enabled && location != base)
        log_printf(mach64_log(), 0,
                   "CFG_MEM_AP_LOC places the aperture at $%08X but BAR0 is assigned at $%08X — "
                   "keeping the BAR-relative view; one of the two is wrong",
                   location, base);
    log_printf(mach64_log(), 2,
               "Mach64: aperture %s: %u MB at BAR0 base $%08X, register alias at +$%06X",
               enabled ? "enabled" : "DISABLED",
               code == 1   ? 4u
               : code == 2 ? 8u
                           : 0u,
               base, code == 1 ? 0x3FFC00u : 0x7FFC00u);
}

// Returns true if the write must be dropped, and logs it. Dword $37 is protected on the Rage Pro
// alone; on the GX it is an ordinary stored register. $38 to $3A are protected on both, with the
// log text depending on the card kind.
bool read_only(mach64_t *m, uint32_t dword, uint32_t value)
{
    bool rage_own = m->is_rage_pro && dword >= M64_RP_CONFIG_CNTL && dword <= M64_CONFIG_STAT0;
    bool common = dword == M64_CONFIG_STAT1 ||
                  (!m->is_rage_pro && (dword == M64_CONFIG_CHIP_ID || dword == M64_CONFIG_STAT0));
    if (rage_own)
        log_printf(mach64_log(), 3,
                   "Rage Pro: write to read-only register (dword $%02X) = $%08X — ignored", dword,
                   value);
    else if (common)
        log_printf(mach64_log(), 3,
                   "Mach64: write to read-only register (dword $%02X) = $%08X — ignored", dword,
                   value);
    return rage_own || common;
}

}  // namespace

// The extern declarations in mach64_internal.h give these const tables external linkage. Only the
// Rage Pro register BAR supplies a line handler; the other three leave it null.
const memory_ops_t mach64_ap_ops = ap_path::ops();
const memory_ops_t mach64_io_ops = io_path::ops();
const memory_ops_t ragepro_io_ops = rio_path::ops();
const memory_ops_t ragepro_mmio_ops = mmio_path::ops(mmio_write_line);

// Maps an offset in BAR0 to VRAM, a register or block 1. For VRAM the returned index is always
// below vram_size, which the callers rely on when they index vram without a check of their own. A
// default-constructed result means M64_NOTHING.
mach64_decode_t mach64_ap_decode(mach64_t *m, uint32_t offset, bool peek)
{
    if (m->is_rage_pro) {
        // The upper half is linear VRAM without any register window, so all of the framebuffer's
        // top can be reached here even where the lower half is covered by registers.
        if (offset >= M64_RAGE_APERTURE_HALF) {
            uint32_t p = offset - M64_RAGE_APERTURE_HALF;
            return p < m->vram_size ? mach64_decode_t{M64_VRAM, p} : mach64_decode_t{};
        }
        uint32_t bus_cntl = m->regs[M64_BUS_CNTL];
        // The register window is present while BUS_CNTL bit 4 is clear, but the block 1 window
        // needs bit 27 set. Both are tested before VRAM, and with its window off the range falls
        // through to VRAM decoding.
        if (offset >= kRegBlockTop && !(bus_cntl & 1u << 4))
            return {M64_REGISTER, offset >> 2 & 0xFF};
        if (offset >= kBlock1Base && offset < kRegBlockTop && (bus_cntl & 1u << 27))
            return {M64_BLOCK1, offset >> 2 & 0xFF};
        // The pixel width in MEM_CNTL bits 26-24 selects the swizzle: widths 3 and 4 swap bytes
        // within 16 bits, 5 and 6 reverse them within 32 bits. Offset 1 becomes 0 in the first
        // case and 2 in the second. Other widths leave the offset alone.
        uint32_t width = m->regs[M64_MEM_CNTL] >> 24 & 7;
        if (width == 3 || width == 4)
            offset ^= 1;
        else if (width == 5 || width == 6)
            offset ^= 3;
        return offset < m->vram_size ? mach64_decode_t{M64_VRAM, offset} : mach64_decode_t{};
    }
    uint32_t code = m->regs[M64_CONFIG_CNTL] & 3;
    uint32_t size = code == 1 ? 4 * kMB : code == 2 ? 8 * kMB : 0;
    if (!size) {
        log_printf(mach64_log(), 2, "Mach64: aperture access at +$%06X with CFG_MEM_AP_SIZE = 0",
                   offset);
        // With no aperture size set, the registers still answer in the 1 KB below the 8 MB mark;
        // the rest decodes to nothing.
        if (offset >= kRegBlockTop && offset < M64_RAGE_APERTURE_HALF)
            return {M64_REGISTER, offset >> 2 & 0xFF};
        return {};
    }
    if (offset >= size) {
        // The warning appears once, and a peek neither prints it nor uses it up, so the guest's
        // own first access still gets logged.
        if (!peek && !m->warned_repeat) {
            m->warned_repeat = 1;
            log_printf(mach64_log(), 1,
                       "access at BAR0 +$%06X is past the %u MB aperture; serving it as the "
                       "aperture repeated through the 16 MB BAR (the driver puts its framebuffer "
                       "in the upper half)",
                       offset, size / kMB);
        }
        // Folding comes before the register test, so the register alias repeats too. With a 4 MB
        // aperture, $7FFC20 folds to $3FFC20 and reaches dword $08.
        offset %= size;
    }
    // The top 1 KB of the aperture is registers, and this is tested before VRAM, so it hides any
    // video memory at the same offset.
    if (offset >= size - 0x400)
        return {M64_REGISTER, offset >> 2 & 0xFF};
    return offset < m->vram_size ? mach64_decode_t{M64_VRAM, offset} : mach64_decode_t{};
}

// Returns the register in host order; the 32-bit paths do the byte swap. Registers with computed
// contents have a case here, and everything else reads back what was stored. An index past the
// file gives all ones.
uint32_t mach64_reg_read(mach64_t *m, uint32_t dword, bool peek)
{
    if (dword >= M64_REGS)
        return 0xFFFFFFFF;
    uint32_t stored = m->regs[dword];
    switch (dword) {
    case M64_CRTC_VLINE_CRNT_VLINE:
        return mach64_crtc_vline_read(m);
    case M64_CRTC_INT_CNTL:
        return mach64_crtc_int_read(m);
    case M64_GP_IO:
        return m->is_rage_pro ? mach64_gp_io_read(m, stored, peek) : stored;
    case M64_CLOCK_CNTL:
        if (!m->is_rage_pro)
            return stored;
        // Lane 2 shows the PLL entry chosen by bits 15-10 of the stored value, not the data byte
        // last written there. The guest selects an entry by writing the index, then reads.
        return with_lane(stored, 2, m->pll[stored >> 10 & 0x3F]);
    case M64_DAC_REGS:
        return dac_regs_read(m, peek);
    case M64_DAC_CNTL:
        return m->is_rage_pro ? stored : mach64_dac_cntl_read(m, stored);
    case M64_RP_CONFIG_CNTL:
        return m->is_rage_pro ? kRageProConfigCntl : stored;
    case M64_CONFIG_CHIP_ID:
        return m->is_rage_pro ? kRageProChipId : kGxChipId;
    case M64_CONFIG_STAT0:
        log_printf(mach64_log(), 4, "Mach64: CONFIG_STAT0 read (CFG_INIT_DAC_TYPE = %u)",
                   stored >> 9 & 7);
        return stored;
    case M64_FIFO_STAT:
        // Reads 0 whatever has been stored in the slot, since the write side passes this dword to
        // mach64_engine_write like its neighbours.
        return 0;
    case M64_GUI_STAT:
        return m->is_rage_pro ? kRageProGuiStat : 0;
    default:
        return stored;
    }
}

// Takes the value in host order. Out-of-range and read-only registers are dropped first, so no
// case below needs to consider them.
void mach64_reg_write(mach64_t *m, uint32_t dword, uint32_t value)
{
    if (dword >= M64_REGS || read_only(m, dword, value))
        return;
    switch (dword) {
    case M64_CRTC_H_TOTAL_DISP:
    case M64_CRTC_V_TOTAL_DISP:
    case M64_CRTC_OFF_PITCH:
    case M64_CRTC_GEN_CNTL:
        log_printf(mach64_log(), 3, "Mach64: CRTC dword $%02X = $%08X", dword, value);
        // Must come before mach64_mode_update, which is given only the card and so can learn the
        // new value only from regs.
        m->regs[dword] = value;
        mach64_mode_update(m);
        return;
    case M64_CRTC_INT_CNTL:
        mach64_crtc_int_write(m, value);
        return;
    case M64_GP_IO:
        m->regs[dword] = value;
        if (m->is_rage_pro)
            mach64_gp_io_written(m, value);
        return;
    case M64_CLOCK_CNTL:
        m->regs[dword] = value;
        // Bit 9 makes the write reach the PLL; without it only the index and the stored dword
        // change. Writing $00550E00 has bit 9 set and index 3, so pll[3] becomes $55.
        if (m->is_rage_pro && (value & 1u << 9)) {
            uint32_t index = value >> 10 & 0x3F;
            m->pll[index] = (uint8_t)(value >> 16);
            log_printf(mach64_log(), 3, "Rage Pro: PLL[%u] = $%02X", index, m->pll[index]);
        }
        return;
    case M64_MEM_CNTL:
        mem_cntl_write(m, value);
        return;
    case M64_DAC_REGS:
        // Lane 0 is written first, so within one dword an index in a lower lane is in place before
        // the data in a higher one.
        for (int port = 0; port < 4; port++)
            mach64_dac_write(m, port, (uint8_t)(value >> (8 * port)));
        return;
    case M64_DAC_CNTL:
        m->regs[dword] = value;
        // Called for both card kinds, unlike the read side, where only the GX recomputes the
        // value.
        mach64_dac_cntl_written(m, value);
        return;
    case M64_CONFIG_CNTL:
        config_cntl_write(m, value);
        return;
    default:
        // Dwords $40 to $FF belong to the draw engine, which also becomes responsible for storing
        // them. What remains below $40 is plain storage.
        if (dword >= 0x40 && dword <= 0xFF)
            mach64_engine_write(m, dword, value);
        else
            m->regs[dword] = value;
        return;
    }
}
