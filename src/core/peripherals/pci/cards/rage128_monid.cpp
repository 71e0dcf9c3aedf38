// Rage 128 monitor identification: the four open-drain lines of GPIO_MONID,
// answered by an Apple-sense monitor (sense codes and the extended sense
// protocol) or by a DDC monitor's EDID device on lines 1 (data) and 2 (clock).
#include <cstring>

#include "core/config/card_registry.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

namespace {

// Steps an EDID slave through one bus edge per register write and computes the line levels the
// guest reads back. rage128_reg_write stores GPIO_MONID first and then calls
// rage128_monid_written, which compares the clock and data lines with the previous write to find
// starts, stops and clock edges. The transfer state lives in s->ddc, and its pull_low flag feeds
// back into line_levels, so a read shows the device's bit. rage128_edid_build has to fill s->edid
// before a transfer can return useful bytes.
constexpr uint8_t kDdcAddress = 0xA0;

enum : uint8_t { DDC_IDLE, DDC_RECEIVE, DDC_ACK, DDC_SEND, DDC_WAIT_ACK };

bool answers_ddc(const rage128_t *s)
{
    return s->monitor && s->monitor->ddc;
}

bool apple_sense(const rage128_t *s)
{
    return s->monitor && s->monitor->sense != 7;
}

// Lines the guest pulls low: enabled with a 0 value.
uint32_t guest_low(const rage128_t *s)
{
    uint32_t r = s->regs[R128_GPIO_MONID / 4];
    return (r >> 16) & ~r & 0xF;
}

uint32_t bit(uint32_t value, int n)
{
    return (value >> n) & 1;
}

// The levels of lines 0-3.
uint32_t line_levels(const rage128_t *s)
{
    uint32_t low = guest_low(s);
    uint32_t levels;
    if (!apple_sense(s)) {
        levels = 0xF;
        if (s->ddc.pull_low)
            levels &= ~2u;
    } else {
        uint32_t sb = s->monitor->sense, x = s->sense_extended;
        uint32_t others = low & 7;
        uint32_t y0, y1, y2;
        // Pulling one sense line selects two bits of the extended code for the other two lines;
        // pulling two or more selects none, so they float high.
        if (__builtin_popcount(others) >= 2) {
            y0 = y1 = y2 = 1;
        } else if (others == 1) {
            y0 = 1;
            y1 = bit(x, 1);
            y2 = bit(x, 0);
        } else if (others == 2) {
            y0 = bit(x, 4);
            y1 = 1;
            y2 = bit(x, 5);
        } else if (others == 4) {
            y0 = bit(x, 2);
            y1 = bit(x, 3);
            y2 = 1;
        } else {
            y0 = bit(sb, 0);
            y1 = bit(sb, 2);
            y2 = bit(sb, 1);
        }
        uint32_t y3 = bit(s->regs[0x020C / 4], 23);
        levels = y0 | y1 << 1 | y2 << 2 | y3 << 3;
        if (s->ddc.pull_low)
            levels &= ~2u;
    }
    // A low from the guest wins over whatever the monitor drives, as on a wired-AND bus.
    return levels & ~low;
}

void load_byte(rage128_t *s)
{
    rage128_ddc_t &d = s->ddc;
    // Bytes go out from bit 7, so that bit is put on the line at once. The offset wraps from 127
    // to 0, which lets a long read repeat the block.
    d.shift = s->edid[d.offset];
    d.offset = (d.offset + 1) & 0x7F;
    d.count = 0;
    d.pull_low = !(d.shift & 0x80);
    d.state = DDC_SEND;
}

void clock_fall(rage128_t *s)
{
    rage128_ddc_t &d = s->ddc;
    switch (d.state) {
    case DDC_RECEIVE:
        if (d.count != 8)
            return;
        if (d.address_phase) {
            // Bit 0 is the direction, so $A0 and $A1 both match. For another address the device
            // goes idle without pulling data low, which the host sees as no acknowledgement.
            if ((d.shift & 0xFE) != kDdcAddress) {
                d.state = DDC_IDLE;
                return;
            }
            d.read_mode = d.shift & 1;
            d.address_phase = 0;
        } else {
            d.offset = d.shift & 0x7F;
        }
        d.pull_low = 1;
        d.state = DDC_ACK;
        return;
    case DDC_ACK:
        if (d.read_mode) {
            load_byte(s);
        } else {
            d.pull_low = 0;
            d.count = 0;
            d.shift = 0;
            d.state = DDC_RECEIVE;
        }
        return;
    case DDC_SEND:
        d.count++;
        if (d.count == 8) {
            d.pull_low = 0;
            d.state = DDC_WAIT_ACK;
        } else {
            // After count falling edges bit 7-count is on the line: for $52 and count 1, $A4 has
            // bit 7 set, so the line is released.
            d.pull_low = !((d.shift << d.count) & 0x80);
        }
        return;
    case DDC_WAIT_ACK:
        if (d.host_ack)
            load_byte(s);
        else
            d.state = DDC_IDLE;
        return;
    default:
        return;
    }
}

}  // namespace

void rage128_edid_build(rage128_t *s)
{
    static constexpr uint8_t kBase[72] = {
        0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,  // header
        0x52, 0x2D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // TQM, product 1, serial 0
        0x01, 0x09, 0x01, 0x03, 0x0E, 0x20, 0x18, 0x78,  // week 1 of 1999, EDID 1.3, analogue
        0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // features, no colour data
        0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x01, 0x01,  // 640 x 480 at 60 Hz established
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  //
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xD6, 0x09,  // detailed timing: 25.18 MHz
        0x80, 0xA0, 0x20, 0xE0, 0x2D, 0x10, 0x10, 0x60,  //
        0xA2, 0x00, 0x40, 0xF0, 0x10, 0x00, 0x00, 0x18,  //
    };
    static constexpr uint8_t kName[18] = {0x00, 0x00, 0x00, 0xFC, 0x00, 'T', 'Q', ' ', 'V',
                                          'G',  'A',  0x0A, ' ',  ' ',  ' ', ' ', ' ', 0x00};
    uint8_t *e = s->edid;
    std::memset(e, 0, 128);
    std::memcpy(e, kBase, sizeof kBase);
    std::memcpy(e + 72, kName, sizeof kName);
    // Bytes 93 and 111 are byte 3 of the 18-byte descriptors at 90 and 108; their other bytes stay
    // zero from the memset.
    e[93] = 0x10;
    e[111] = 0x10;
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++)
        sum = (uint8_t)(sum + e[i]);
    // Makes all 128 bytes add up to 0 modulo 256. A sum of 0 gives $100, which the cast turns into
    // 0.
    e[127] = (uint8_t)(0x100 - sum);
}

void rage128_ddc_reset(rage128_t *s)
{
    s->ddc = {};
    // Both lines idle high, so a first write that leaves them released is not taken for an edge.
    s->ddc.prev_clock = 1;
    s->ddc.prev_data = 1;
}

uint32_t rage128_monid_read(rage128_t *s)
{
    return (s->regs[R128_GPIO_MONID / 4] & ~0xF00u) | line_levels(s) << 8;
}

void rage128_monid_written(rage128_t *s)
{
    if (!answers_ddc(s))
        return;
    rage128_ddc_t &d = s->ddc;
    uint8_t clock = (uint8_t)bit(line_levels(s), 2);
    // Only the guest's own pull counts here; otherwise the device releasing or pulling data would
    // look like a start or stop.
    uint8_t data = !(guest_low(s) & 2);
    // Data moving while the clock stays high is a start (falling) or a stop (rising). Neither
    // touches the offset, so a host can write it, start again and read from there.
    if (d.prev_clock && clock && data != d.prev_data) {
        if (!data) {
            d.state = DDC_RECEIVE;
            d.address_phase = 1;
            d.shift = 0;
            d.count = 0;
        } else {
            d.state = DDC_IDLE;
        }
        d.pull_low = 0;
    } else if (!d.prev_clock && clock) {
        if (d.state == DDC_RECEIVE) {
            // Bits are sampled on the rising edge and acted on at the falling edge.
            uint8_t level = data && !d.pull_low;
            d.shift = (uint8_t)(d.shift << 1 | level);
            d.count++;
        } else if (d.state == DDC_WAIT_ACK) {
            d.host_ack = !data;
        }
    } else if (d.prev_clock && !clock) {
        clock_fall(s);
    }
    d.prev_clock = clock;
    d.prev_data = data;
}
