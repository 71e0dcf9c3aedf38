// The Rage 128 register file and the three BAR paths: the frame-buffer
// aperture with its byte-order modes, the I/O window and the register
// aperture with its byte-reversing mirror; the VRAM access rule and the
// interrupt line.
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "core/peripherals/pci/pci_bus.h"

namespace {

// Routes guest accesses from three windows to the register file and video memory. The window
// functions turn an address and size into a register offset, a value and a lane mask;
// rage128_reg_write then merges the lanes and passes the change to the module that owns the
// effect, and rage128_reg_read computes the registers whose value is live. Video memory is reached
// through the frame-buffer aperture or the MM_INDEX/MM_DATA pair, and both call rage128_vram_sync
// before touching a byte.
constexpr uint32_t kIntMask = 0x010F000F;

uint32_t bswap(uint32_t v)
{
    return __builtin_bswap32(v);
}

uint32_t &reg(rage128_t *s, uint32_t offset)
{
    // The mask keeps the index within regs: the largest offset, $1FFC, is entry 2047. Returning a
    // reference lets the write path update in place.
    return s->regs[(offset & 0x1FFC) / 4];
}

// ---- frame-buffer aperture ----

// The VRAM byte an aperture offset reaches, or -1 when it is undecoded.
int64_t fb_decode(const rage128_t *s, uint32_t a)
{
    uint32_t cntl = s->regs[R128_CONFIG_CNTL / 4];
    // Each 32 MB half of the aperture has its own two-bit byte-order mode.
    uint32_t mode = a < 0x2000000 ? cntl & 3 : (cntl >> 2) & 3;
    a &= 0x1FFFFFF;
    // Mode 2 reverses the bytes of a dword and mode 1 those of a 16-bit word, by changing the
    // address: offset $2000001 in mode 2 reaches byte 2.
    if (mode == 2)
        a ^= 3;
    else if (mode == 1)
        a ^= 1;
    if (a >= rage128_decoded_limit(s))
        return -1;
    // Wraps onto the fitted memory, which needs vram_size to be a power of two. With 16 MB fitted
    // and the limit set to 32 MB, $1000010 reaches $10.
    return a & (s->vram_size - 1);
}

uint8_t fb_read_byte(rage128_t *s, uint32_t a)
{
    int64_t v = fb_decode(s, a);
    if (v < 0)
        return 0xFF;
    // Comes before the load so that a host-GPU copy of this byte can be brought back first.
    rage128_vram_sync(s, (uint32_t)v, 1, false);
    return s->vram[v];
}

void fb_write_byte(rage128_t *s, uint32_t a, uint8_t value)
{
    int64_t v = fb_decode(s, a);
    if (v < 0) {
        log_printf(rage128_log(), 4, "Rage 128: write past VRAM at aperture offset $%07X — dropped",
                   a);
        return;
    }
    rage128_vram_sync(s, (uint32_t)v, 1, true);
    s->vram[v] = value;
}

rage128_t *card(void *data)
{
    return static_cast<rage128_t *>(data);
}

uint8_t fb_read8(void *data, uint32_t a)
{
    return fb_read_byte(card(data), a);
}
uint16_t fb_read16(void *data, uint32_t a)
{
    // The lower address supplies the high byte. Each byte is decoded on its own, so unaligned
    // accesses and every byte-order mode work without special cases.
    return (uint16_t)(fb_read_byte(card(data), a) << 8 | fb_read_byte(card(data), a + 1));
}
uint32_t fb_read32(void *data, uint32_t a)
{
    return (uint32_t)fb_read16(data, a) << 16 | fb_read16(data, a + 2);
}
void fb_write8(void *data, uint32_t a, uint8_t v)
{
    fb_write_byte(card(data), a, v);
}
void fb_write16(void *data, uint32_t a, uint16_t v)
{
    fb_write_byte(card(data), a, (uint8_t)(v >> 8));
    fb_write_byte(card(data), a + 1, (uint8_t)v);
}
void fb_write32(void *data, uint32_t a, uint32_t v)
{
    fb_write16(data, a, (uint16_t)(v >> 16));
    fb_write16(data, a + 2, (uint16_t)v);
}

// ---- register windows ----
// Byte k of a register is bits 8k+7..8k; an access at a takes its bytes in
// address order, the first the most significant. `swap` byte-reverses the
// register (the register aperture's mirror with CONFIG_CNTL bit 4 set).

bool mirror_swaps(rage128_t *s, uint32_t a, uint32_t span)
{
    // Only the upper 8 KB of the 16 KB register aperture can swap; the I/O window never does.
    return span == 0x4000 && (a & 0x2000) && (s->regs[R128_CONFIG_CNTL / 4] & 0x10);
}

uint32_t window_read(rage128_t *s, uint32_t a, uint32_t span, int size, bool peek)
{
    // The two halves of the register aperture fold onto the same registers, while the I/O window
    // reaches just the first 64.
    uint32_t offset = a & (span == 0x4000 ? 0x1FFC : 0xFC);
    uint32_t v = rage128_reg_read(s, offset, peek);
    if (mirror_swaps(s, a, span))
        v = bswap(v);
    uint32_t out = 0;
    // The lane wraps within one register, so an access never spills into the next. A register
    // holding $11223344 reads as $44332211 in 32 bits, or as $11223344 through the swapping
    // mirror.
    for (int i = 0; i < size; i++)
        out = out << 8 | ((v >> 8 * ((a + i) & 3)) & 0xFF);
    return out;
}

void window_write(rage128_t *s, uint32_t a, uint32_t span, int size, uint32_t value)
{
    uint32_t offset = a & (span == 0x4000 ? 0x1FFC : 0xFC);
    uint32_t v = 0, mask = 0;
    // Builds the register value and a mask of the lanes written. A 16-bit write of $4433 at
    // address 2 becomes value $33440000 with mask $FFFF0000.
    for (int i = 0; i < size; i++) {
        uint32_t byte = (value >> 8 * (size - 1 - i)) & 0xFF;
        uint32_t lane = (a + i) & 3;
        v |= byte << 8 * lane;
        mask |= 0xFFu << 8 * lane;
    }
    if (mirror_swaps(s, a, span)) {
        v = bswap(v);
        // The mask has to be reversed with the value, or a narrow write would update the wrong
        // lanes.
        mask = bswap(mask);
    }
    rage128_reg_write(s, offset, v, mask);
}

// The span is a template parameter because the callbacks receive only the card pointer and an
// address, with nothing to tell the two windows apart.
template <uint32_t Span>
struct window {
    static uint8_t read8(void *d, uint32_t a)
    {
        return (uint8_t)window_read(card(d), a, Span, 1, false);
    }
    static uint16_t read16(void *d, uint32_t a)
    {
        return (uint16_t)window_read(card(d), a, Span, 2, false);
    }
    static uint32_t read32(void *d, uint32_t a) { return window_read(card(d), a, Span, 4, false); }
    static uint8_t peek8(void *d, uint32_t a)
    {
        return (uint8_t)window_read(card(d), a, Span, 1, true);
    }
    static uint16_t peek16(void *d, uint32_t a)
    {
        return (uint16_t)window_read(card(d), a, Span, 2, true);
    }
    static uint32_t peek32(void *d, uint32_t a) { return window_read(card(d), a, Span, 4, true); }
    static void write8(void *d, uint32_t a, uint8_t v) { window_write(card(d), a, Span, 1, v); }
    static void write16(void *d, uint32_t a, uint16_t v) { window_write(card(d), a, Span, 2, v); }
    static void write32(void *d, uint32_t a, uint32_t v) { window_write(card(d), a, Span, 4, v); }
    static constexpr memory_ops_t ops()
    {
        return {read8, read16, read32, write8, write16, write32, peek8, peek16, peek32, nullptr};
    }
};

// The MM_INDEX target of an MM_DATA access: a VRAM byte offset (bit 31 set)
// or a register offset; false when it reaches nothing.
bool mm_target(const rage128_t *s, bool *is_vram, uint32_t *where)
{
    uint32_t index = s->regs[R128_MM_INDEX / 4];
    uint32_t a = index & 0x7FFFFFC;
    *is_vram = index & 0x80000000;
    if (*is_vram) {
        *where = a & (s->vram_size - 1);
        // The limit is tested on the address before wrapping; the second test keeps all four bytes
        // inside the buffer.
        return a < rage128_decoded_limit(s) && *where + 4 <= s->vram_size;
    }
    *where = a;
    // MM_DATA may not target itself, since the register routines would then call each other
    // without end.
    return a <= 0x1FFF && a != R128_MM_DATA;
}

void mm_data_write(rage128_t *s, uint32_t value, uint32_t mask)
{
    bool is_vram;
    uint32_t where;
    bool ok = mm_target(s, &is_vram, &where);
    if (is_vram) {
        if (!ok)
            return;
        rage128_vram_sync(s, where, 4, true);
        // Lane k goes to byte where + k, least significant first. The aperture's byte-order modes
        // do not apply on this path.
        for (int k = 0; k < 4; k++)
            if (mask & 0xFFu << 8 * k)
                s->vram[where + k] = (uint8_t)(value >> 8 * k);
        return;
    }
    if (!ok) {
        log_printf(rage128_log(), 2,
                   "Rage 128: MM_DATA write through an out-of-range MM_INDEX $%08X",
                   s->regs[R128_MM_INDEX / 4]);
        return;
    }
    rage128_reg_write(s, where, value, mask);
}

uint32_t mm_data_read(rage128_t *s, bool peek)
{
    bool is_vram;
    uint32_t where;
    // An index that reaches nothing reads as all ones.
    if (!mm_target(s, &is_vram, &where))
        return 0xFFFFFFFF;
    if (!is_vram)
        return rage128_reg_read(s, where, peek);
    rage128_vram_sync(s, where, 4, false);
    const uint8_t *p = s->vram + where;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void pll_write(rage128_t *s, uint32_t value, uint32_t mask)
{
    uint32_t index = s->regs[R128_CLOCK_CNTL_INDEX / 4];
    uint32_t i = index & 0x3F;
    // Bit 7 of the index register enables writes; reads through CLOCK_CNTL_DATA do not need it.
    if (!(index & 0x80)) {
        log_printf(rage128_log(), 3, "Rage 128: PLL $%02X write with PLL_WR_EN clear — ignored", i);
        return;
    }
    uint32_t v = (s->pll[i] & ~mask) | (value & mask);
    // Bit 15 never stays set in PLL registers 3 to 7: writing $8123 stores $0123.
    if (i >= 3 && i <= 7)
        v &= ~0x8000u;
    s->pll[i] = v;
    log_printf(rage128_log(), 4, "Rage 128: PLL $%02X := $%08X", i, v);
}

bool is_cce(uint32_t offset)
{
    return (offset >= 0x0700 && offset <= 0x07FF) || (offset >= 0x1000 && offset <= 0x13FF);
}

}  // namespace

// The peek slots reuse the read functions, so a peek also synchronises with the host GPU.
const memory_ops_t rage128_fb_ops = {fb_read8,   fb_read16, fb_read32, fb_write8, fb_write16,
                                     fb_write32, fb_read8,  fb_read16, fb_read32, nullptr};
const memory_ops_t rage128_io_ops = window<0x100>::ops();
const memory_ops_t rage128_mmio_ops = window<0x4000>::ops();

uint32_t rage128_decoded_limit(const rage128_t *s)
{
    uint32_t memsize = s->regs[R128_CONFIG_MEMSIZE / 4];
    // Addresses up to the size the guest programmed are accepted, but never fewer than the memory
    // fitted.
    return memsize > s->vram_size ? memsize : s->vram_size;
}

void rage128_vram_sync(rage128_t *s, uint32_t offset, uint32_t length, bool is_write)
{
    // With a length of 0 the end page below could wrap around to a huge number.
    if (length == 0)
        return;
    if (s->page_stamps && is_write) {
        uint32_t last = (s->vram_size - 1) >> 12;
        uint32_t end = (offset + length - 1) >> 12;
        // Every touched 4 KB page gets a fresh stamp: offset $FFF with length 2 stamps pages 0 and
        // 1. Pages past the end of memory are skipped to stay inside page_stamps.
        for (uint32_t page = offset >> 12; page <= end && page <= last; page++)
            s->page_stamps[page] = ++s->stamp_counter;
    }
    // True when the written or read range overlaps the range from gpu_low up to, but not
    // including, gpu_high.
    if (s->gpu && offset < s->gpu_high && s->gpu_low < offset + length)
        rage128_gpu_sync_range(s->gpu, offset, length, is_write);
}

void rage128_irq_update(rage128_t *s)
{
    // Run this after any change to the status or enable register. The bus is told only when the
    // level changes, so asserts and deasserts alternate.
    bool line = (s->regs[R128_GEN_INT_STATUS / 4] & s->regs[R128_GEN_INT_CNTL / 4] & kIntMask) != 0;
    if (line == (s->irq_line != 0))
        return;
    s->irq_line = line;
    if (line)
        pci_irq_assert(s->device);
    else
        pci_irq_deassert(s->device);
}

void rage128_reg_write_all(rage128_t *s, uint32_t offset, uint32_t value)
{
    rage128_reg_write(s, offset, value, 0xFFFFFFFF);
}

void rage128_reg_write(rage128_t *s, uint32_t offset, uint32_t value, uint32_t mask)
{
    offset &= 0x1FFC;
    uint32_t &r = reg(s, offset);
    // A set mask bit marks a bit being written; the others keep their stored value.
    uint32_t merged = (r & ~mask) | (value & mask);
    switch (offset) {
    case R128_MM_INDEX:
        r = merged;
        return;
    case R128_MM_DATA:
        mm_data_write(s, value, mask);
        return;
    case R128_CLOCK_CNTL_DATA:
        pll_write(s, value, mask);
        return;
    case R128_GEN_INT_CNTL:
        r = merged;
        rage128_irq_update(s);
        return;
    case R128_GEN_INT_STATUS:
        // Writing a 1 clears that bit: status 5 with a write of 1 leaves 4.
        r &= ~(value & mask);
        log_printf(rage128_log(), 5, "Rage 128: GEN_INT_STATUS ack $%08X", value & mask);
        rage128_irq_update(s);
        return;
    case R128_CRTC_STATUS:
        if (value & mask & 2)
            r &= ~2u;
        return;
    case R128_GPIO_MONID:
        // Stored before the call, because the DDC code works out the line levels from the register
        // itself.
        r = merged & 0x0F0F000F;
        rage128_monid_written(s);
        return;
    case R128_PALETTE_INDEX:
        // The write index sits in lane 0 and the read index in lane 2, so a byte write can set one
        // without moving the other.
        if (mask & 0xFF)
            s->palette_write = (uint8_t)value;
        if (mask & 0xFF0000)
            s->palette_read = (uint8_t)(value >> 16);
        return;
    case R128_PALETTE_DATA:
        rage128_palette_write(s, value & mask);
        return;
    case R128_CONFIG_CNTL: {
        uint32_t old = r;
        r = merged & 0x31F;
        if ((old ^ r) & 0x1F)
            log_printf(
                rage128_log(), 1,
                "Rage 128: CONFIG_CNTL := $%08X (aperture 0 %u, aperture 1 %u, registers %s)", r,
                r & 3, (r >> 2) & 3, (r & 0x10) ? "swapped" : "straight");
        return;
    }
    case R128_GEN_RESET_CNTL:
        // Only a 0 to 1 change of bit 0 resets the engine; holding the bit set does not repeat the
        // reset.
        if ((merged & 1) && !(r & 1))
            rage128_soft_reset_gui(s);
        r = merged;
        return;
    case R128_CONFIG_MEMSIZE: {
        uint32_t old = r;
        r = merged;
        // Reported when the size first passes the fitted memory, not on each later write above it.
        if (r > s->vram_size && old <= s->vram_size) {
            uint32_t mb = s->vram_size >> 20;
            log_status(
                "Rage 128: memory size set to %u MB on a %u MB card -- addresses above %u MB "
                "wrap onto the memory fitted",
                r >> 20, mb, mb);
        }
        return;
    }
    case R128_GUI_STAT:
        return;
    default:
        break;
    }
    // Writes to these ranges are dropped: reads get computed base addresses and sizes, or the PCI
    // configuration space.
    if ((offset >= 0x0100 && offset <= 0x0114) || (offset >= 0x0F00 && offset <= 0x0FFF))
        return;
    if (is_cce(offset)) {
        rage128_cce_write(s, offset, value, mask);
        return;
    }
    // The store must come first, since the drawing and display routines called below read their
    // settings from regs.
    r = merged;
    log_printf(rage128_log(), 5, "Rage 128: reg $%04X := $%08X (lanes $%08X)", offset, value, mask);
    if (offset >= 0x1400) {
        rage128_2d_execute(s, offset, merged);
        return;
    }
    switch (offset) {
    case R128_CRTC_H_TOTAL_DISP:
    case R128_CRTC_V_TOTAL_DISP:
    case R128_CRTC_OFFSET_CNTL:
    case R128_CRTC_PITCH:
    case R128_CRTC_GEN_CNTL:
    case R128_CRTC_EXT_CNTL:
    case R128_DAC_CNTL:
        rage128_mode_update(s);
        break;
    case R128_CRTC_OFFSET:
        rage128_offset_write(s);
        break;
    default:
        break;
    }
}

uint32_t rage128_reg_read(rage128_t *s, uint32_t offset, bool peek)
{
    offset &= 0x1FFC;
    if (!peek)
        log_printf(rage128_log(), 6, "Rage 128: reg $%04X read", offset);
    uint32_t r = reg(s, offset);
    if (is_cce(offset))
        return rage128_cce_read(s, offset, peek);
    if (offset >= 0x0F00 && offset <= 0x0FFF) {
        // Noted once per card, and a debugger's peek does not use up the note.
        if (!peek && offset == 0x0F08 && !s->warned_revision) {
            s->warned_revision = 1;
            log_printf(rage128_log(), 1,
                       "Rage 128: the guest read REVISION_ID through the register mirror ($%02X)",
                       0u);
        }
        // Offset $0F08 reads configuration register $08.
        return pci_config_read_reg(s->device, (int)(offset - 0x0F00));
    }
    uint32_t bar0 = pci_bar_base(s->device, 0) & 0xFC000000;
    switch (offset) {
    case R128_MM_DATA:
        return mm_data_read(s, peek);
    case R128_CLOCK_CNTL_DATA:
        return s->pll[s->regs[R128_CLOCK_CNTL_INDEX / 4] & 0x3F];
    case R128_GEN_INT_STATUS:
        return r & kIntMask;
    case R128_DAC_CNTL:
        r &= ~0x80u;
        // Bit 7 is computed, never stored: it reads 1 only while bit 3 is set and a monitor is
        // attached.
        if ((r & 8) && s->monitor)
            r |= 0x80;
        return r;
    case R128_CRTC_STATUS:
        return rage128_crtc_status_read(s);
    case R128_PALETTE_INDEX:
        return (uint32_t)s->palette_read << 16 | s->palette_write;
    case R128_PALETTE_DATA:
        return rage128_palette_read(s, peek);
    case R128_CRTC_VLINE:
        return rage128_vline_read(s);
    case R128_CRTC_OFFSET:
    case R128_CRTC_OFFSET_CNTL:
        // Bit 30 reports a flip that has not taken effect yet, in both registers, whatever the
        // guest wrote there.
        return (r & ~0x40000000u) | (s->flip_pending ? 0x40000000u : 0);
    case R128_GPIO_MONID:
        return rage128_monid_read(s);
    case R128_CONFIG_CNTL:
        return r & 0x31F;
    case 0x0100:
        return bar0;
    case 0x0104:
        // The second half of the frame-buffer aperture, 32 MB above the first.
        return bar0 | 0x02000000;
    case 0x0108:
        return 0x02000000;
    case 0x010C:
        // The upper half of the register aperture, the one mirror_swaps can byte-reverse.
        return (pci_bar_base(s->device, 2) & ~0x3FFFu) | 0x2000;
    case 0x0110:
        return 0x2000;
    case 0x0114:
        return 0;
    case 0x0184:
    case 0x1748:
        return r & 0x00FFFFFF;
    case R128_GUI_STAT:
        return 64;
    default:
        return r;
    }
}
