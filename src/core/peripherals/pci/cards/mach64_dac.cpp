// The Mach64's DAC side: the four byte-wide DAC ports with the palette and
// (on the GX) the RGB514's indexed register file, the colour table the
// display head shows 8-bit frames through, the hardware cursor composited
// into the frame the host reads, and the monitor-identification lines.
#include <cstring>

#include "core/config/card_registry.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/mach64_internal.h"

namespace {

constexpr uint32_t kMB = 1024 * 1024;
// sizeof does not evaluate its operand, so the null pointer is never followed; the limit tracks
// the array's declared size.
constexpr uint16_t kRgb514FileSize = sizeof(((mach64_t *)nullptr)->rgb514);
constexpr uint16_t kRgb514DacSense = 0x82;
constexpr uint32_t kDac8Bit = 1u << 8;
constexpr uint8_t kReservedDirection = 0xFF;

uint32_t pixel_width(const mach64_t *m)
{
    return m->regs[M64_CRTC_GEN_CNTL] >> 8 & 7;
}

const char *monitor_id(const mach64_t *m)
{
    return m->monitor ? m->monitor->id : "none";
}

// A colour-table change the display must pick up now, in 8-bit mode only.
void refresh_clut_if_8bit(mach64_t *m)
{
    // The other depths do not use the table. A change made there is picked up when the mode update
    // next enters 8-bit mode.
    if (pixel_width(m) != 2)
        return;
    mach64_colour_table_rebuild(m);
    m->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

// An entry changes only when its third byte arrives, so a half-written colour is never shown.
// After index 0x10, six bytes fill entries 0x10 and 0x11 and leave both indexes at 0x12; entry 255
// wraps to 0.
void palette_write(mach64_t *m, uint8_t value)
{
    mach64_palette_port_t &p = m->port;
    p.buffer[p.counter & 3] = value;
    if (++p.counter < 3)
        return;
    uint8_t i = p.write_index++;
    p.read_index = p.write_index;
    p.counter = 0;
    std::memcpy(m->palette[i], p.buffer, 3);
    log_printf(mach64_log(), 4, "Mach64: CLUT[$%02X] = %02X %02X %02X", i, p.buffer[0], p.buffer[1],
               p.buffer[2]);
    m->palette_changed = 1;
    refresh_clut_if_8bit(m);
}

// The third component moves both indexes on. With peek set nothing moves, so an inspector does not
// disturb a guest partway through a triple.
uint8_t palette_read(mach64_t *m, bool peek)
{
    mach64_palette_port_t &p = m->port;
    uint8_t value = m->palette[p.read_index][p.counter % 3];
    if (!peek && ++p.counter >= 3) {
        p.counter = 0;
        p.write_index = ++p.read_index;
    }
    return value;
}

// Reads and writes share one byte counter, and setting the index restarts it, dropping an
// unfinished triple.
void set_index(mach64_t *m, uint8_t value)
{
    m->port.write_index = value;
    m->port.read_index = value;
    m->port.counter = 0;
}

// Indexes 0 and 1 and the DAC sense register answer with fixed values, whatever was written to
// them. The index does not advance after an access.
uint8_t rgb514_read(mach64_t *m)
{
    uint16_t idx = m->rgb514_index;
    if (idx >= kRgb514FileSize) {
        log_printf(mach64_log(), 1, "Mach64: RGB514 indexed read past the file: $%04X", idx);
        return 0;
    }
    if (idx == 0)
        return 0;
    if (idx == 1)
        return 1;
    if (idx == kRgb514DacSense) {
        log_printf(mach64_log(), 2, "Mach64: RGB514 DAC Sense read");
        return 0;
    }
    return m->rgb514[idx];
}

void rgb514_write(mach64_t *m, uint8_t value)
{
    uint16_t idx = m->rgb514_index;
    if (idx >= kRgb514FileSize) {
        log_printf(mach64_log(), 1, "Mach64: RGB514 indexed write past the file: $%04X = $%02X",
                   idx, value);
        return;
    }
    m->rgb514[idx] = value;
    log_printf(mach64_log(), 3, "Mach64: RGB514[$%04X] = $%02X", idx, value);
}

// The register select a port reaches: the GX's extension select moves the
// ports onto the RGB514's indexed registers.
uint32_t register_select(const mach64_t *m, int port)
{
    // When either low bit of DAC_CNTL is set on a GX, port 2 becomes select 6, the indexed data
    // register, in place of the pixel mask.
    if (!m->is_rage_pro && (m->regs[M64_DAC_CNTL] & 3))
        return (uint32_t)port + 4;
    return (uint32_t)port;
}

// The monitor-ID pins for a direction value, or kReservedDirection's all
// pins high for the reserved ones. The driven pin reads 0.
uint8_t pin_state(const mach64_t *m, uint8_t direction)
{
    // The extended code holds two bits for each driven pin, seen on the two pins left free. For
    // 0x2B, direction 1 reads 6, direction 2 reads 4 and direction 4 reads 2.
    uint8_t e = m->sense_extended;
    switch (direction) {
    case 0:
        return m->sense_primary & 7;
    case 1:
        return (uint8_t)(e << 1 & 6);
    case 2:
        return (uint8_t)((e >> 1 & 4) | (e >> 2 & 1));
    case 4:
        return (uint8_t)(e >> 4 & 3);
    default:
        return 7;
    }
}

bool reserved(uint8_t direction)
{
    // Directions that drive more than one pin are the reserved ones: 3, 5, 6 and 7 of the
    // three-bit range.
    return direction == 3 || direction > 4;
}

void warn_reserved(uint8_t direction)
{
    log_printf(mach64_log(), 1,
               "Mach64: reserved DAC_MON_ID_DIR value %u — reporting all pins high", direction);
}

// Rage Pro: the direction value from GP_IO's direction bits 24, 28 and 29.
uint8_t gp_io_direction(uint32_t v)
{
    // Bit 24 becomes bit 0, and bits 28 and 29 become bits 1 and 2, so 0x20000000 gives direction
    // 4.
    return (uint8_t)((v >> 24 & 1) | (v >> 27 & 6));
}

// The nearest colour-table entry to an RGB colour, lowest entry on a tie.
uint32_t nearest_entry(const mach64_t *m, uint32_t colour)
{
    // The colour sits in the top three bytes. The largest sum of squares is 3 x 255 x 255 =
    // 195,075, far from overflow, and the strict comparison below is what keeps the lowest entry
    // on a tie. The colour table must be current.
    int r = colour >> 24 & 0xFF, g = colour >> 16 & 0xFF, b = colour >> 8 & 0xFF;
    uint32_t best = 0, best_sum = UINT32_MAX;
    for (uint32_t n = 0; n < 256; n++) {
        const uint8_t *c = &m->colour_table[4 * n];
        int dr = c[0] - r, dg = c[1] - g, db = c[2] - b;
        uint32_t sum = (uint32_t)(dr * dr + dg * dg + db * db);
        if (sum < best_sum) {
            best_sum = sum;
            best = n;
        }
    }
    return best;
}

// Converts a cursor colour register to a pixel of the current depth. In 8-bit mode the GX's low
// byte is already a palette index, but the Rage Pro's colour has to be matched. Pure red becomes
// 0xF800 at width 4 and 0x7C00 at width 3.
uint32_t cursor_colour(const mach64_t *m, uint32_t reg, uint32_t width)
{
    if (width == 2)
        return m->is_rage_pro ? nearest_entry(m, reg) : reg & 0xFF;
    uint32_t c = reg >> 8;
    if (width == 4)
        return ((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F);
    if (width == 3)
        return ((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F);
    return c;
}

// Carries what mach64_cursor_row needs through the drawing routine's untyped argument.
struct cursor_source_t {
    const uint8_t *vram;
    uint32_t address;
    uint32_t swizzle;
};

}  // namespace

void mach64_palette_write(mach64_t *m, uint8_t value)
{
    palette_write(m, value);
}

// Selects 0 and 3 both return the write index. Only the palette port has a read side effect, which
// peek suppresses.
uint8_t mach64_dac_read(mach64_t *m, int port, bool peek)
{
    switch (register_select(m, port)) {
    case 1:
        return palette_read(m, peek);
    case 2:
        return m->pixel_mask;
    case 4:
        return (uint8_t)m->rgb514_index;
    case 5:
        return (uint8_t)(m->rgb514_index >> 8);
    case 6:
        return rgb514_read(m);
    case 7:
        return m->rgb514[7];
    default:
        return m->port.write_index;
    }
}

void mach64_dac_write(mach64_t *m, int port, uint8_t value)
{
    uint32_t rs = register_select(m, port);
    if (!m->is_rage_pro)
        log_printf(mach64_log(), 4, "Mach64: DAC cell RS=%u (lane %u) = $%02X", rs, (unsigned)port,
                   value);
    switch (rs) {
    case 1:
        palette_write(m, value);
        break;
    case 2:
        m->pixel_mask = value;
        break;
    case 4:
        // The low byte is kept in a latch as well as in the index, and the high byte is joined to
        // the latch. Writing 0x82 low and then 0x01 high selects 0x0182.
        m->rgb514_latch = value;
        m->rgb514_index = (uint16_t)((m->rgb514_index & 0xFF00) | value);
        break;
    case 5:
        m->rgb514_index = (uint16_t)(value << 8 | m->rgb514_latch);
        break;
    case 6:
        rgb514_write(m, value);
        break;
    case 7:
        m->rgb514[7] = value;
        break;
    default:
        set_index(m, value);
        break;
    }
}

void mach64_colour_table_rebuild(mach64_t *m)
{
    // The Rage Pro's palette holds 6-bit values unless DAC_CNTL says otherwise. Repeating the top
    // two bits at the bottom stretches them to the full range: 0x3F becomes 0xFF and 0x20 becomes
    // 0x82.
    bool six_bit = m->is_rage_pro && !(m->regs[M64_DAC_CNTL] & kDac8Bit);
    for (int n = 0; n < 256; n++) {
        for (int c = 0; c < 3; c++) {
            uint8_t v = m->palette[n][c];
            m->colour_table[4 * n + c] = six_bit ? (uint8_t)(v << 2 | (v >> 4 & 3)) : v;
        }
        m->colour_table[4 * n + 3] = 0xFF;
    }
}

// The composite is drawn later, so these copies hold the cursor as it was when the frame was
// chosen, even if the guest writes the registers in between.
void mach64_cursor_snapshot(mach64_t *m)
{
    m->cur_posn = m->regs[M64_CUR_HORZ_VERT_POSN];
    m->cur_off = m->regs[M64_CUR_HORZ_VERT_OFF];
    m->cur_offset = m->regs[M64_CUR_OFFSET];
    m->cur_clr0 = m->regs[M64_CUR_CLR0];
    m->cur_clr1 = m->regs[M64_CUR_CLR1];
}

// Unpacks one row of 64 two-bit codes from 16 bytes, lowest bits first: pixel 5 is in byte 1,
// shifted by 2. The XOR reverses bytes within a 2- or 4-byte unit and so never leaves the range
// the caller checked.
void mach64_cursor_row(void *arg, uint32_t row, uint8_t codes[64])
{
    const auto *src = static_cast<const cursor_source_t *>(arg);
    for (uint32_t i = 0; i < 64; i++) {
        uint8_t byte = src->vram[(src->address + 16 * row + i / 4) ^ src->swizzle];
        codes[i] = byte >> (2 * i & 6) & 3;
    }
}

void mach64_display_prepare(void *user)
{
    auto *m = static_cast<mach64_t *>(user);
    display_t &d = m->display;
    // The mode may have gone to the blank buffer since the request, in which case there is nothing
    // to compose. Clearing the flag below makes a second call for the same frame free.
    if (!m->composite_pending || d.pixels != m->composite)
        return;
    m->composite_pending = 0;
    uint32_t width = pixel_width(m);
    uint32_t k = width == 3 || width == 4 ? 2 : width == 5 || width == 6 ? 4 : 1;
    size_t bytes = (size_t)d.height * d.stride;
    // The mode update shows VRAM only when the frame fits in it.
    if (m->display_offset + bytes > m->vram_size)
        return;
    // The frame is copied before the cursor is checked, so a bad cursor address still gives a
    // correct picture, only without the cursor. VRAM itself is never drawn on.
    std::memcpy(m->composite, m->vram + m->display_offset, bytes);
    uint32_t a = m->cur_offset * 8 & 0x7FFFF8;
    // A definition is 64 rows of 16 bytes, 1024 in all, and must lie wholly inside VRAM.
    if (a + 1024 > m->vram_size) {
        log_printf(mach64_log(), 1,
                   "Mach64: hardware cursor definition at $%06X runs past %u MB of VRAM — not "
                   "drawn",
                   a, m->vram_size / kMB);
        return;
    }
    const uint32_t colours[2] = {cursor_colour(m, m->cur_clr0, width),
                                 cursor_colour(m, m->cur_clr1, width)};
    uint32_t swizzle = 0;
    // The Rage Pro's cursor bytes are read through the swap set in MEM_CNTL: codes 3 and 4 swap
    // pairs, 5 and 6 reverse groups of four.
    if (m->is_rage_pro) {
        uint32_t s = m->regs[M64_MEM_CNTL] >> 24 & 7;
        swizzle = s == 3 || s == 4 ? 1 : s == 5 || s == 6 ? 3 : 0;
    }
    cursor_source_t source = {m->vram, a, swizzle};
    display_draw_cursor(m->composite, d.stride, d.width, d.height, k, m->cur_posn & 0x7FF,
                        m->cur_posn >> 16 & 0x7FF, m->cur_off & 0x3F, m->cur_off >> 16 & 0x3F, 64,
                        mach64_cursor_row, &source, colours);
}

// Records what the guest has learnt so far. Each extended direction adds its own two bits, so
// after 1, 2 and 4 sensed_extended equals the monitor's code; direction 0 alone sets probed.
void mach64_sense_update(mach64_t *m)
{
    uint8_t dir = m->sense_direction;
    if (reserved(dir))
        warn_reserved(dir);
    uint8_t state = pin_state(m, dir);
    uint8_t e = m->sense_extended;
    switch (dir) {
    case 0:
        m->sensed_primary = state;
        m->probed = 1;
        break;
    case 1:
        m->sensed_extended = (uint8_t)((m->sensed_extended & ~0x03) | (e & 0x03));
        break;
    case 2:
        m->sensed_extended = (uint8_t)((m->sensed_extended & ~0x0C) | (e & 0x0C));
        break;
    case 4:
        m->sensed_extended = (uint8_t)((m->sensed_extended & ~0x30) | (e & 0x30));
        break;
    default:
        break;
    }
    log_printf(mach64_log(), 3,
               "Mach64: sense: dir=%u -> state=%u (monitor '%s': primary=%u extended=$%02X)", dir,
               state, monitor_id(m), m->sensed_primary, m->sensed_extended);
}

uint32_t mach64_dac_cntl_read(mach64_t *m, uint32_t stored)
{
    uint8_t dir = m->sense_direction;
    if (reserved(dir))
        warn_reserved(dir);
    // Bits 24 to 26 are replaced by the live pins, worked out from the last direction written and
    // not from the stored value.
    return (stored & ~0x07000000u) | (uint32_t)pin_state(m, dir) << 24;
}

void mach64_dac_cntl_written(mach64_t *m, uint32_t value)
{
    // A Rage Pro write may switch the palette between 6 and 8 bits, so the table is redone. Its
    // sense lines are reached through GP_IO instead.
    if (m->is_rage_pro) {
        m->palette_changed = 1;
        refresh_clut_if_8bit(m);
        return;
    }
    uint8_t dir = (uint8_t)(value >> 27 & 7);
    uint8_t pins = (uint8_t)(value >> 24 & 7);
    // Writes that leave direction and pins alone are skipped, so other uses of DAC_CNTL do not
    // count as probes. A value of 0x0F000000 means direction 1 with pins 7.
    if (dir == m->sense_direction && pins == m->sense_pins)
        return;
    m->sense_direction = dir;
    m->sense_pins = pins;
    mach64_sense_update(m);
}

uint32_t mach64_gp_io_read(mach64_t *m, uint32_t stored, bool peek)
{
    uint8_t dir = gp_io_direction(stored);
    uint8_t state = pin_state(m, dir);
    // A guest read adopts the register's direction, but a peek must leave the state alone.
    if (!peek && !reserved(dir))
        m->sense_direction = dir;
    static constexpr uint32_t kPins[3] = {8, 12, 13};
    static constexpr uint32_t kDirs[3] = {24, 28, 29};
    uint32_t v = stored;
    for (int n = 0; n < 3; n++) {
        // A pin driven as an output keeps its stored bit. With only bit 28 set the direction is 2:
        // bit 12 stays as written, while bits 8 and 13 show the monitor's answer.
        if (stored >> kDirs[n] & 1)
            continue;
        v = (v & ~(1u << kPins[n])) | (uint32_t)(state >> n & 1) << kPins[n];
    }
    return v;
}

void mach64_gp_io_written(mach64_t *m, uint32_t value)
{
    uint8_t dir = gp_io_direction(value);
    // A reserved combination is ignored here, so the last valid direction and its readings stand.
    if (reserved(dir))
        return;
    m->sense_direction = dir;
    mach64_sense_update(m);
}
