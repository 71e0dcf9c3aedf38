// The Z8530 chip model: registers, interrupts, baud-rate generators,
// transmit and receive paths, loopback, resets and the checkpoint blocks.

#include "core/peripherals/serial/scc.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/serial/scc_internal.h"
#include "core/scheduler/scheduler.h"

// Guest accesses enter through scc_read and scc_write, which take the channel and port from the
// offset and the register from the channel's pointer, then pass to read_register or
// write_register. Interrupt causes of both channels gather in channel A's RR3; update_irqs masks
// them with WR1 and WR9 and hands the resulting level to the irq callback. Work that takes time
// (baud-rate zero counts, paced sending and receiving, end of message) runs as scheduler events
// that carry the chip and a channel number. Sent bytes go to the port or a loopback and also pile
// up until scc_tx_flush ends the frame.
static_assert(offsetof(scc_channel_t, wr) == 8, "checkpoint layout");
static_assert(offsetof(scc_channel_t, rr) == 24, "checkpoint layout");
static_assert(offsetof(scc_channel_t, tx_acc) == 40, "checkpoint layout");
static_assert(offsetof(scc_channel_t, tx_count) == 1064, "checkpoint layout");
static_assert(offsetof(scc_channel_t, rx_buf) == 1072, "checkpoint layout");
static_assert(offsetof(scc_channel_t, rx_fill) == 2104, "checkpoint layout");
static_assert(offsetof(scc_channel_t, rx_pos) == 2112, "checkpoint layout");
static_assert(offsetof(scc_channel_t, frame) == 2120, "checkpoint layout");
static_assert(offsetof(scc_channel_t, frame_length) == 3144, "checkpoint layout");
static_assert(offsetof(scc_channel_t, queue) == 3152, "checkpoint layout");
static_assert(offsetof(scc_channel_t, queue_write) == 11408, "checkpoint layout");
static_assert(offsetof(scc_channel_t, time_constant) == 11424, "checkpoint layout");
static_assert(offsetof(scc_channel_t, brg_enabled) == 11428, "checkpoint layout");
static_assert(offsetof(scc_channel_t, tx_empty_latch) == 11432, "checkpoint layout");
// Everything before this member is cleared by channel_reset and saved as one raw block. The back
// pointer and whatever follows it survive a reset and stay out of the checkpoint.
static_assert(offsetof(scc_channel_t, scc) == SCC_CHANNEL_SAVED, "checkpoint layout");
// The line-in record is also saved as raw bytes, so a change of its size shifts all that follows
// in the stream.
static_assert(sizeof(scc_line_in_t) == 4108, "checkpoint layout");

namespace {

constexpr const char *CHANNEL_TYPE = "scc_channel_t";
constexpr uint64_t NS_PER_SECOND = 1000000000ull;
// Character times outside this range, 0.1 ms to 50 ms, are replaced by the fallback in
// scc_char_time_ns.
constexpr uint64_t CHAR_TIME_MIN_NS = 100000;
constexpr uint64_t CHAR_TIME_MAX_NS = 50000000;
// Ten bit times at 9600 baud: 10 / 9600 s = 1041667 ns.
constexpr uint64_t CHAR_TIME_FALLBACK_NS = 1041667;  // 9600 baud
// Eight bits at 230.4 kbit/s take 34.722 us.
constexpr uint64_t EOM_BYTE_NS = 34722;              // one LocalTalk byte time

log_category_t *category(void)
{
    return scc_log_category();
}

// Pending bits of a channel in RR3 (kept in channel A's record).
constexpr uint8_t ext_bit(int ch)
{
    // Channel B's causes sit in bits 0-2 and channel A's in bits 3-5, both in the order external,
    // transmit, receive. scc_irq_lines splits RR3 with the masks 0x07 and 0x38 on the strength of
    // this.
    return (uint8_t)(ch == SCC_CHANNEL_A ? 0x08 : 0x01);
}
constexpr uint8_t tx_bit(int ch)
{
    return (uint8_t)(ch == SCC_CHANNEL_A ? 0x10 : 0x02);
}
constexpr uint8_t rx_bit(int ch)
{
    return (uint8_t)(ch == SCC_CHANNEL_A ? 0x20 : 0x04);
}

// One register serves both channels, so clearing channel A's record also drops what channel B has
// pending.
uint8_t &rr3(scc_t *scc)
{
    return scc->ch[SCC_CHANNEL_A].rr[3];
}

// WR4 bits 3-2 zero select the synchronous modes.
bool async_mode(const scc_channel_t *c)
{
    return (c->wr[4] & 0x0C) != 0;
}
bool sdlc_mode(const scc_channel_t *c)
{
    return scc_sdlc_mode(c);
}
bool local_loopback(const scc_channel_t *c)
{
    return (c->wr[14] & 0x10) != 0;
}

void set_pending(scc_t *scc, uint8_t bits);
void update_irqs(scc_t *scc);

// ---- Interrupts -------------------------------------------------------------

uint8_t enabled_sources(const scc_t *scc)
{
    // Builds a mask in RR3's layout from the two WR1 values. Either receive mode bit (0x08 or
    // 0x10) counts as enabled: WR1 = 0x12 on channel A gives 0x10 | 0x20 = 0x30.
    uint8_t enabled = 0;
    for (int ch = 0; ch < 2; ch++) {
        uint8_t wr1 = scc->ch[ch].wr[1];
        if (wr1 & 0x01)
            enabled |= ext_bit(ch);
        if (wr1 & 0x02)
            enabled |= tx_bit(ch);
        if (wr1 & 0x18)
            enabled |= rx_bit(ch);
    }
    return enabled;
}

// Works the level out afresh from RR3, WR1 and WR9 and reports it on each call, changed or not, so
// the callback has to accept repeats. A cause whose WR1 enable is off stays in RR3 without raising
// the line.
void update_irqs(scc_t *scc)
{
    uint8_t enabled = enabled_sources(scc);
    uint8_t wr9 = scc->ch[SCC_CHANNEL_A].wr[9];
    // WR9 bit 3 is the master enable. write_wr9 stores the value in both channels, so channel A's
    // copy speaks for the chip.
    int level = (rr3(scc) & enabled) && (wr9 & 0x08);
    SCC_LOG(4, "update_irqs: rr3=0x%02X enabled=0x%02X wr9=0x%02X MIE=%d -> %s", rr3(scc), enabled,
            wr9, (wr9 >> 3) & 1, level ? "FIRE" : "clear");
    if (scc->irq)
        scc->irq(scc->irq_user, level);
}

// Code that changes RR3 directly instead of through this pair has to call update_irqs itself, or
// the output goes stale.
void set_pending(scc_t *scc, uint8_t bits)
{
    rr3(scc) |= bits;
    update_irqs(scc);
}

void clear_pending(scc_t *scc, uint8_t bits)
{
    rr3(scc) &= (uint8_t)~bits;
    update_irqs(scc);
}

// An external/status change the channel's WR15 enables (enable_bit) and
// WR1 bit 0 lets through becomes a pending interrupt.
void external_status_change(scc_t *scc, int ch, uint8_t enable_bit)
{
    const scc_channel_t *c = &scc->ch[ch];
    // A change that arrives while either enable is off is not remembered: RR0 shows it, but
    // setting the enable later raises nothing for it.
    if ((c->wr[15] & enable_bit) && (c->wr[1] & 0x01))
        set_pending(scc, ext_bit(ch));
}

// ---- Byte logs ------------------------------------------------------------------

void log_bytes(const char *label, const uint8_t *bytes, size_t length)
{
    if (log_level(category()) < 7)
        return;
    if (!bytes || !length) {
        log_printf(category(), 7, "%s len=%zu (no data)", label, length);
        return;
    }
    // Twelve bytes need 2 + 11 * 3 = 35 characters, so the text and its terminator fit and
    // snprintf never cuts it short.
    char text[12 * 3 + 1];
    size_t shown = length < 12 ? length : 12, at = 0;
    for (size_t i = 0; i < shown; i++)
        at += (size_t)std::snprintf(text + at, sizeof text - at, i ? " %02X" : "%02X", bytes[i]);
    text[at] = 0;
    log_printf(category(), 7, "%s len=%zu bytes=%s%s", label, length, text,
               length > 12 ? " ..." : "");
}

// ---- Timing -------------------------------------------------------------------

uint32_t brg_source_hz(const scc_t *scc, const scc_channel_t *c)
{
    // WR14 bit 1 picks PCLK over RTxC. Both rates are 0 until scc_set_clocks is called.
    return c->wr[14] & 0x02 ? scc->pclk_hz : scc->rtxc_hz;
}

// One period of the baud-rate generator in ns; 0 when the clock is too
// fast or absent to express it that way.
uint64_t brg_period_ns(const scc_t *scc, const scc_channel_t *c)
{
    uint64_t f = brg_source_hz(scc, c);
    // The product is at most 65536 * 10^9, well inside 64 bits. Example: a time constant of 11 at
    // 3686400 Hz gives 12 * 10^9 / 3686400 = 3255 ns.
    uint64_t scaled = ((uint64_t)c->time_constant + 1) * NS_PER_SECOND;
    // The first test avoids a division by zero; the second catches a period below 1 ns, which
    // would round to 0 anyway.
    if (f == 0 || scaled < f)
        return 0;
    return scaled / f;
}

// ---- Baud-rate generator ----------------------------------------------------------

void brg_zero_count(void *owner, uint64_t data);

// The zero count is only visible as an interrupt, so an event is worth scheduling only when the
// generator runs and both WR15 bit 1 and WR1 bit 0 let the interrupt through.
bool brg_wanted(const scc_channel_t *c)
{
    return c->brg_enabled && (c->wr[15] & 0x02) && (c->wr[1] & 0x01);
}

// Needs a scheduler; the callers check for one. With a usable clock the delay is given in ns and
// cycles stay 0; without one it is counter + 1 cycles, so a counter of 4 waits 5 cycles.
void brg_schedule(scc_t *scc, scc_channel_t *c)
{
    uint64_t ns = brg_period_ns(scc, c);
    uint64_t cycles = ns ? 0 : (uint64_t)c->brg_counter + 1;
    scheduler_schedule(scc->scheduler, brg_zero_count, scc, c->index, cycles, ns, false);
}

// Brings the event into line with the registers. It is called when the enable, the time constant
// or one of the interrupt bits changes while the generator is on, and it either restarts the
// countdown or leaves none running.
void brg_start(scc_t *scc, scc_channel_t *c)
{
    if (!scc->scheduler) {
        SCC_LOG(2, "brg_start: ch=%d - no scheduler available", (int)c->index);
        return;
    }
    // Cancelling first keeps a channel to one zero-count event; a restart without it would leave
    // two chains of events running.
    scheduler_cancel_data(scc->scheduler, brg_zero_count, scc, c->index);
    if (!brg_wanted(c)) {
        SCC_LOG(4, "brg_start: ch=%d - BRG event not needed (enabled=%d, ZC_IE=%d, EXT_INT=%d)",
                (int)c->index, c->brg_enabled, (c->wr[15] >> 1) & 1, c->wr[1] & 1);
        return;
    }
    SCC_LOG(4, "brg_start: ch=%d time_constant=0x%04X counter=0x%04X", (int)c->index,
            c->time_constant, c->brg_counter);
    brg_schedule(scc, c);
}

void brg_stop(scc_t *scc, scc_channel_t *c)
{
    SCC_LOG(4, "brg_stop: ch=%d", (int)c->index);
    if (scc->scheduler)
        scheduler_cancel_data(scc->scheduler, brg_zero_count, scc, c->index);
}

// The event's data is the channel number. The counter reloads from the time constant, which may
// have changed since the event was scheduled.
void brg_zero_count(void *owner, uint64_t data)
{
    scc_t *scc = static_cast<scc_t *>(owner);
    scc_channel_t *c = &scc->ch[data & 1];
    c->brg_counter = c->time_constant;
    SCC_LOG(4, "brg_zero_count: ch=%d counter reached 0", (int)c->index);
    if ((c->wr[15] & 0x02) && (c->wr[1] & 0x01)) {
        SCC_LOG(4, "brg_zero_count: generating interrupt (WR15 bit1=1, WR1 bit0=1)");
        set_pending(scc, ext_bit((int)c->index));
    }
    // The event keeps itself going from here and dies out once the interrupt is no longer wanted.
    if (brg_wanted(c) && scc->scheduler)
        brg_schedule(scc, c);
}

// ---- Modem-control lines ------------------------------------------------------

constexpr uint8_t line_rr0_bit(int line)
{
    return (uint8_t)(SCC_RR0_DCD << line);  // DCD, SYNC, CTS: RR0 bits 3, 4, 5
}

// Whether the far end of the port counts as ready.
bool far_end_ready(const scc_port_t *p)
{
    // An open output file counts as always ready. Without one, a plugged device decides through
    // the level it last set; with neither, the far end is not ready.
    return p->output || (p->device && p->device_level);
}

// Puts the driven lines into RR0; a change WR15 enables raises an
// external/status interrupt. A configured device-driven line first takes
// its level from the far end.
void apply_driven_lines(scc_t *scc, int ch)
{
    scc_channel_t *c = &scc->ch[ch];
    scc_port_t *p = &scc->port[ch];
    if (p->line_configured) {
        uint8_t bit = (uint8_t)(1u << p->line);
        // Polarity is the level the line has while the far end is ready. Polarity 0 gives 0 when
        // ready and 1 when not; polarity 1 gives the reverse.
        bool level = far_end_ready(p) ? p->polarity : !p->polarity;
        p->driven_levels = (uint8_t)(level ? p->driven_levels | bit : p->driven_levels & ~bit);
    }
    for (int line = SCC_LINE_DCD; line <= SCC_LINE_CTS; line++) {
        // A line nobody drives keeps whatever its RR0 bit holds.
        if (!(p->driven_mask & (1u << line)))
            continue;
        if (line == SCC_LINE_SYNC && !async_mode(c))
            continue;  // RR0 bit 4 is the hunt flag in the synchronous modes
        uint8_t rr0_bit = line_rr0_bit(line);
        uint8_t want = (p->driven_levels >> line) & 1 ? rr0_bit : 0;
        // Only a real change goes on to the interrupt check, so repeated calls with the same
        // levels are harmless.
        if ((c->rr[0] & rr0_bit) == want)
            continue;
        c->rr[0] = (uint8_t)((c->rr[0] & ~rr0_bit) | want);
        external_status_change(scc, ch, rr0_bit);  // WR15 enables share the RR0 bit positions
    }
}

// ---- External loopback --------------------------------------------------------

// Channel ch's DTR drives the other channel's DCD and CTS, inverted.
void loopback_evaluate(scc_t *scc, int ch)
{
    if (!scc->external_loopback)
        return;
    scc_channel_t *c = &scc->ch[ch];
    int other = ch ^ 1;
    scc_channel_t *o = &scc->ch[other];
    uint8_t dtr = (c->wr[5] >> 7) & 1;
    // DCD should be the opposite of DTR, so equal values mean it has to flip. With DTR = 1 and DCD
    // = 1, DCD drops to 0 and the other channel may get an external/status interrupt.
    if (((o->rr[0] >> 3) & 1) == dtr) {
        o->rr[0] ^= SCC_RR0_DCD;
        SCC_LOG(4, "loopback: ch%d DTR=%d → ch%d DCD=%d", ch, dtr, other, (o->rr[0] >> 3) & 1);
        external_status_change(scc, other, 0x08);
    }
    // CTS is looked at only when DTR differs from the value last passed on, whereas DCD is brought
    // into line on each call.
    if (dtr != c->dtr_passed) {
        c->dtr_passed = dtr;
        if (((o->rr[0] >> 5) & 1) == dtr) {
            o->rr[0] ^= SCC_RR0_CTS;
            SCC_LOG(4, "loopback: ch%d DTR=%d → ch%d CTS=%d", ch, dtr, other, (o->rr[0] >> 5) & 1);
            external_status_change(scc, other, 0x20);
        }
    }
}

// ---- Resets -----------------------------------------------------------------------

void tx_eom_event(void *owner, uint64_t data);
void tx_event(void *owner, uint64_t data);
void line_in_event(void *owner, uint64_t data);

// Puts one channel into its reset state but does not report the interrupt output; callers follow
// up with update_irqs.
void channel_reset(scc_t *scc, int ch)
{
    scc_channel_t *c = &scc->ch[ch];
    // The vector in WR2 and the control bits in WR9 belong to the whole chip, so they are carried
    // across the reset of a single channel.
    uint8_t wr2 = c->wr[2];
    uint8_t wr9 = c->wr[9];
    std::memset(c, 0, SCC_CHANNEL_SAVED);
    // The index lies in the cleared part, and the baud-rate events use it to find their channel.
    c->index = (uint32_t)ch;
    c->wr[2] = wr2;
    c->wr[9] = wr9;
    // An end-of-message event left over from before the reset would set the EOM flag, and perhaps
    // an interrupt, in the fresh channel.
    if (scc->scheduler)
        scheduler_cancel_data(scc->scheduler, tx_eom_event, scc, (uint64_t)ch);
    c->rr[0] = SCC_RR0_TX_EMPTY;
    c->rr[1] = SCC_RR1_ALL_SENT;
    // With the latch set and the buffer empty, enabling the transmit interrupt in WR1 raises it at
    // once, before any byte has been sent.
    c->tx_empty_latch = 1;
    // Clearing RR0 lost the levels of the driven lines, so they are put back. WR15 is 0 by now, so
    // this cannot raise an interrupt.
    apply_driven_lines(scc, ch);
}

void hardware_reset(scc_t *scc)
{
    // Both channels are reset before either loopback pass, because each pass writes into the other
    // channel's RR0 and a later reset would wipe that out.
    channel_reset(scc, SCC_CHANNEL_A);
    channel_reset(scc, SCC_CHANNEL_B);
    loopback_evaluate(scc, SCC_CHANNEL_A);
    loopback_evaluate(scc, SCC_CHANNEL_B);
    update_irqs(scc);
}

// ---- Receive ------------------------------------------------------------------------

// One byte into the channel's receive buffer; false when it is lost to an
// overrun (flagged in RR1 when touch_rr1).
bool rx_store(scc_t *scc, int ch, uint8_t byte, bool touch_rr1)
{
    scc_channel_t *c = &scc->ch[ch];
    // Bytes already read still occupy the front of the buffer. When the fill reaches the limit,
    // the unread part slides down over them: with 100 bytes read, fill drops by 100 and the
    // position returns to 0. If nothing has been read there is no room to win and the new byte is
    // lost.
    if (c->rx_fill >= SCC_RX_FILL_LIMIT) {
        bool lost = c->rx_pos == 0;
        if (!lost) {
            std::memmove(c->rx_buf, c->rx_buf + c->rx_pos, c->rx_fill - c->rx_pos);
            c->rx_fill -= c->rx_pos;
            c->rx_pos = 0;
            lost = c->rx_fill >= SCC_RX_FILL_LIMIT;
        }
        if (lost) {
            if (touch_rr1)
                c->rr[1] |= SCC_RR1_OVERRUN;
            return false;
        }
    }
    c->rx_buf[c->rx_fill++] = byte;
    c->rr[0] |= SCC_RR0_RX_AVAIL;
    // Both receive mode bits clear means no receive interrupt; the byte is then found by polling
    // RR0.
    if (c->wr[1] & 0x18)
        set_pending(scc, rx_bit(ch));
    return true;
}

uint8_t rx_read_async(scc_t *scc, int ch, bool peek)
{
    scc_channel_t *c = &scc->ch[ch];
    // Peeking leaves the position, RR0 and the pending interrupt untouched.
    if (peek)
        return c->rx_pos < c->rx_fill ? c->rx_buf[c->rx_pos] : 0xFF;
    // A read withdraws the receive interrupt even if more bytes wait, which RR0 goes on showing.
    // While a special condition is latched, the bit is left for the WR0 error reset to clear.
    if (!c->special_latch)
        clear_pending(scc, rx_bit(ch));
    if (c->rx_pos >= c->rx_fill)
        return 0xFF;
    uint8_t byte = c->rx_buf[c->rx_pos++];
    // A drained buffer starts again at its front, so the move in rx_store is needed only when
    // reading lags behind.
    if (c->rx_pos >= c->rx_fill) {
        c->rx_fill = c->rx_pos = 0;
        c->rr[0] &= (uint8_t)~SCC_RR0_RX_AVAIL;
    }
    SCC_LOG(4, "rr8: async/loopback mode, read byte=0x%02X, remaining=%zu", byte,
            (size_t)(c->rx_fill - c->rx_pos));
    return byte;
}

// Channel B in SDLC mode reads through the frame code, unless local loopback is on: looped bytes
// are put in the plain receive buffer by rx_store and must be read from there.
uint8_t rx_read(scc_t *scc, int ch, bool peek)
{
    const scc_channel_t *c = &scc->ch[ch];
    if (sdlc_mode(c) && !local_loopback(c)) {
        if (ch == SCC_CHANNEL_B)
            return scc_sdlc_read(scc, peek);
        if (!peek)
            SCC_LOG(1, "rr8: SDLC receive is not modelled on channel A; reading the byte as async");
    }
    return rx_read_async(scc, ch, peek);
}

void rx_empty(scc_channel_t *c)
{
    c->rx_fill = c->rx_pos = 0;
}

// ---- Transmit -------------------------------------------------------------------------

// A transmitted byte for scripts to drain; counted as dropped when full.
void capture(scc_t *scc, int ch, uint8_t byte)
{
    scc_capture_t *cap = &scc->capture[ch];
    if (cap->length < SCC_CAPTURE_SIZE)
        cap->data[cap->length++] = byte;
    else
        cap->dropped++;
}

// The byte on its way out of the port in asynchronous mode: the capture,
// the output file and the plugged device.
void port_output(scc_t *scc, int ch, uint8_t byte)
{
    capture(scc, ch, byte);
    scc_port_t *p = &scc->port[ch];
    if (p->output) {
        std::fputc(byte, p->output);
        // Flushing after each byte lets a reader of the file see output as it is sent.
        std::fflush(p->output);
    }
    if (p->device && p->device->rx)
        p->device->rx(p->opaque, byte);
}

// Handles a write to the data register. Normally the byte is done at once: flags, loopback,
// interrupt and output follow in this call. When paced, the byte still leaves at once, but the
// empty flag and the interrupt wait for tx_event.
void transmit(scc_t *scc, int ch, uint8_t byte)
{
    scc_channel_t *c = &scc->ch[ch];
    c->rr[0] &= (uint8_t)~SCC_RR0_TX_EOM;
    clear_pending(scc, tx_bit(ch));

    // Pacing applies only with a plugged device in asynchronous mode, and needs a scheduler. Local
    // loopback is excluded since its bytes never reach the device.
    bool paced = scc->port[ch].device && async_mode(c) && scc->scheduler && !local_loopback(c);
    if (paced) {
        c->rr[0] &= (uint8_t)~SCC_RR0_TX_EMPTY;
        c->rr[1] &= (uint8_t)~SCC_RR1_ALL_SENT;
        // If the guest writes again before the character time is up, the time starts over; the
        // older event would otherwise report the buffer empty too early.
        scheduler_cancel_data(scc->scheduler, tx_event, scc, (uint64_t)ch);
        scheduler_schedule(scc->scheduler, tx_event, scc, (uint64_t)ch, 0,
                           scc_char_time_ns(scc, ch), false);
    } else {
        c->rr[0] |= SCC_RR0_TX_EMPTY;
        c->rr[1] |= SCC_RR1_ALL_SENT;
    }

    // Local loopback takes precedence over external loopback when both are on.
    if (local_loopback(c)) {
        SCC_LOG(4, "wr8: Local loopback enabled, routing TX to RX");
        rx_store(scc, ch, byte, true);
        c->rr[1] |= SCC_RR1_ALL_SENT;
        if (c->wr[1] & 0x18)
            SCC_LOG(4, "wr8: RX interrupt enabled in loopback, setting rr3=0x%02X", rr3(scc));
    } else if (scc->external_loopback) {
        int other = ch ^ 1;
        SCC_LOG(4, "wr8: external loopback, routing ch%d TX to ch%d RX", ch, other);
        // An overrun on the receiving channel is not flagged in its RR1 here, unlike in local
        // loopback.
        rx_store(scc, other, byte, false);
        if (scc->ch[other].wr[1] & 0x18)
            SCC_LOG(4, "wr8: external loopback RX int on ch%d, rr3=0x%02X", other, rr3(scc));
    }

    if (!paced) {
        c->tx_empty_latch = 1;
        if (c->wr[1] & 0x02) {
            rr3(scc) |= tx_bit(ch);
            SCC_LOG(4, "wr8: TX interrupt enabled, setting rr3=0x%02X", rr3(scc));
            update_irqs(scc);
        }
    }

    // Nothing leaves the chip in local loopback. In the synchronous modes single bytes go only to
    // the capture; a frame is handed over whole by scc_tx_flush.
    if (!local_loopback(c)) {
        if (async_mode(c))
            port_output(scc, ch, byte);
        else
            capture(scc, ch, byte);
    }

    // The accumulator fills in all modes until a flush. A byte dropped here has already been
    // looped or sent above and is missing only from the collected frame. The counter is tested
    // before it goes up, so only the first drop is logged.
    if (c->tx_count >= SCC_TX_ACCUMULATOR) {
        if (scc->tx_overflow[ch]++ == 0)
            SCC_LOG(1,
                    "wr8 ch=%d: transmit buffer full (%d bytes), dropping bytes (further drops "
                    "counted silently)",
                    ch, (int)SCC_TX_ACCUMULATOR);
        return;
    }
    if (c->tx_count == 0)
        SCC_LOG(6, "scc:tx start first=0x%02X", byte);
    c->tx_acc[c->tx_count++] = byte;
}

// Ends a paced byte: one character time after the write the buffer counts as empty, and the
// interrupt follows if WR1 bit 1 is set at that moment.
void tx_event(void *owner, uint64_t data)
{
    scc_t *scc = static_cast<scc_t *>(owner);
    int ch = (int)(data & 1);
    scc_channel_t *c = &scc->ch[ch];
    c->rr[0] |= SCC_RR0_TX_EMPTY;
    c->rr[1] |= SCC_RR1_ALL_SENT;
    c->tx_empty_latch = 1;
    if (c->wr[1] & 0x02)
        set_pending(scc, tx_bit(ch));
}

void tx_eom_event(void *owner, uint64_t data)
{
    scc_t *scc = static_cast<scc_t *>(owner);
    int ch = (int)(data & 1);
    scc_channel_t *c = &scc->ch[ch];
    c->rr[0] |= SCC_RR0_TX_EOM;
    // WR15 bit 6 alone makes the cause pending here; WR1 bit 0 is applied when update_irqs masks
    // RR3.
    if (c->wr[15] & 0x40)
        rr3(scc) |= ext_bit(ch);
    update_irqs(scc);
}

// ---- Paced input --------------------------------------------------------------------

void line_in_schedule(scc_t *scc, int ch)
{
    // The pending mark tells scc_line_in_queue that an event is already on its way. Callers make
    // sure there is a scheduler.
    scc->port[ch].line_in.pending = 1;
    scheduler_schedule(scc->scheduler, line_in_event, scc, (uint64_t)ch, 0,
                       scc_char_time_ns(scc, ch), false);
}

void line_in_event(void *owner, uint64_t data)
{
    scc_t *scc = static_cast<scc_t *>(owner);
    int ch = (int)(data & 1);
    scc_line_in_t *in = &scc->port[ch].line_in;
    // Cleared before the empty check, so that after the ring runs dry the next queued byte
    // schedules a new event.
    in->pending = 0;
    if (!in->count)
        return;
    uint8_t byte = in->ring[in->head];
    in->head = (in->head + 1) % SCC_LINE_IN_RING;
    in->count--;
    // The byte has left the ring by now; if the receive buffer is full it is lost and RR1 shows
    // the overrun.
    rx_store(scc, ch, byte, true);
    if (in->count && scc->scheduler)
        line_in_schedule(scc, ch);
}

// ---- Register writes ------------------------------------------------------------------

void write_wr0(scc_t *scc, int ch, uint8_t v)
{
    scc_channel_t *c = &scc->ch[ch];
    // Both top bits set is the command that resets the transmit underrun/EOM latch; here it closes
    // the frame collected so far.
    if ((v & 0xC0) == 0xC0)
        scc_tx_flush(scc, ch);
    c->wr[0] = v;
    // The low three bits select registers 0-7 for the next control access, and the point high
    // command adds 8: 0x0C holds command 1 and low bits 4, so the pointer becomes 12.
    c->pointer = v & 0x07;
    switch ((v >> 3) & 7) {
    case 1:  // point high
        c->pointer += 8;
        break;
    case 2:  // reset external/status interrupts
        clear_pending(scc, ext_bit(ch));
        break;
    case 3:  // send abort
        channel_reset(scc, ch);
        // The reset cleared pending bits (all of RR3 for channel A); the
        // output must follow them.
        update_irqs(scc);
        break;
    case 5:  // reset transmit interrupt pending
        // Clearing the latch keeps a later WR1 write from raising the same interrupt again; it is
        // set anew when another byte has gone out.
        c->tx_empty_latch = 0;
        clear_pending(scc, tx_bit(ch));
        break;
    case 6:  // error reset
        // Keeps the low four bits of RR1, all sent among them, and drops the error flags above.
        c->rr[1] &= 0x0F;
        if (c->special_latch) {
            c->special_latch = 0;
            rr3(scc) &= (uint8_t)~rx_bit(ch);
        }
        update_irqs(scc);
        break;
    // No in-service state is kept, so the command just reports the line again.
    case 7:  // reset highest IUS
        update_irqs(scc);
        break;
    default:
        break;
    }
}

void write_wr1(scc_t *scc, int ch, uint8_t v)
{
    scc_channel_t *c = &scc->ch[ch];
    uint8_t old = c->wr[1];
    c->wr[1] = v;
    SCC_LOG(4, "wr1 ch=%d: value=0x%02X (TX int enable=%d, RX int=%d)", ch, v, (v >> 1) & 1,
            (v >> 3) & 3);
    // WR1 bit 0 is one of the conditions in brg_wanted, so a change has to start or cancel the
    // zero-count event.
    if (((old ^ v) & 0x01) && c->brg_enabled)
        brg_start(scc, c);
    // Enabling the interrupt with an empty buffer raises it right away. After a reset, writing
    // 0x02 to channel A's WR1 sets RR3 bit 0x10.
    if ((v & 0x02) && (c->rr[0] & SCC_RR0_TX_EMPTY) && c->tx_empty_latch) {
        rr3(scc) |= tx_bit(ch);
        SCC_LOG(4, "wr1: TX int enabled and buffer empty, setting rr3=0x%02X", rr3(scc));
    }
    update_irqs(scc);
}

void write_wr3(scc_t *scc, int ch, uint8_t v)
{
    scc_channel_t *c = &scc->ch[ch];
    uint8_t old = c->wr[3];
    // Enter hunt (bit 4) is a command, not a setting, so it is left out of the stored value: 0xD1
    // is kept as 0xC1.
    uint8_t now = (uint8_t)(v & ~0x10);
    bool enter_hunt = (v & 0x10) != 0;
    c->wr[3] = now;
    bool was_on = old & 0x01, is_on = now & 0x01;
    bool synchronous = (c->wr[4] & 0x30) != 0;
    // Switching the receiver off hides waiting bytes and their interrupt; the buffer itself is
    // emptied when the receiver is next switched on.
    if (was_on && !is_on) {
        c->rr[0] &= (uint8_t)~SCC_RR0_RX_AVAIL;
        clear_pending(scc, rx_bit(ch));
    }
    bool turned_on = !was_on && is_on;
    if (enter_hunt && is_on && synchronous) {
        c->rr[0] |= SCC_RR0_SYNC_HUNT;
        // A hunt command to a receiver that was already on keeps the bytes it has.
        if (turned_on)
            rx_empty(c);
    } else if (turned_on) {
        if (synchronous)
            c->rr[0] |= SCC_RR0_SYNC_HUNT;
        rx_empty(c);
    } else {
        return;
    }
    // Reached only when the receiver was switched on or sent hunting. The frame dispatch is for
    // channel B, the one with an SDLC receive path.
    if (ch == SCC_CHANNEL_B)
        scc_sdlc_dispatch(scc);
}

void write_wr4(scc_t *scc, int ch, uint8_t v)
{
    scc_channel_t *c = &scc->ch[ch];
    uint8_t old = c->wr[4];
    c->wr[4] = v;
    bool sync_driven = scc->port[ch].driven_mask & (1u << SCC_LINE_SYNC);
    // RR0 bit 4 is the SYNC line's level in asynchronous mode and the hunt flag in the others. On
    // leaving asynchronous mode a driven level must not be taken for a hunt, so it is cleared.
    if ((old & 0x0C) && !(v & 0x0C) && sync_driven)
        c->rr[0] &= (uint8_t)~SCC_RR0_SYNC_HUNT;
    // On the way back to asynchronous mode this puts the driven SYNC level into RR0 again.
    apply_driven_lines(scc, ch);
}

void write_wr5(scc_t *scc, int ch, uint8_t v)
{
    scc_channel_t *c = &scc->ch[ch];
    // Switching the transmitter off (bit 3) ends an SDLC frame. The test needs the old WR5, so it
    // comes before the store.
    if (sdlc_mode(c) && (c->wr[5] & 0x08) && !(v & 0x08))
        scc_tx_flush(scc, ch);
    c->wr[5] = v;
    // DTR is bit 7 of WR5, so the loopback has to look after the new value is in place.
    loopback_evaluate(scc, ch);
}

void write_wr9(scc_t *scc, uint8_t v)
{
    SCC_LOG(4, "wr9: value=0x%02X (MIE=%d, reset_cmd=%d)", v, (v >> 3) & 1, v >> 6);
    switch (v >> 6) {
    case 3:
        hardware_reset(scc);
        break;
    case 2:
        channel_reset(scc, SCC_CHANNEL_A);
        break;
    case 1:
        channel_reset(scc, SCC_CHANNEL_B);
        break;
    default:
        break;
    }
    // Stored after the reset commands, because a reset keeps the old WR9. Writing 0x88 resets
    // channel A and leaves the master enable on.
    scc->ch[SCC_CHANNEL_A].wr[9] = scc->ch[SCC_CHANNEL_B].wr[9] = v;
    update_irqs(scc);
}

void write_time_constant(scc_t *scc, int ch, int reg, uint8_t v)
{
    scc_channel_t *c = &scc->ch[ch];
    c->wr[reg] = v;
    // WR12 holds the low half and WR13 the high half: 0x0A then 0x01 gives 0x010A.
    if (reg == 12)
        c->time_constant = (uint16_t)((c->time_constant & 0xFF00) | v);
    else
        c->time_constant = (uint16_t)((c->time_constant & 0x00FF) | v << 8);
    SCC_LOG(4, "wr%d ch=%d: time_constant=0x%04X", reg, ch, c->time_constant);
    // Each half written to a running generator reloads the counter and starts the countdown over.
    if (c->brg_enabled) {
        c->brg_counter = c->time_constant;
        brg_start(scc, c);
    }
}

void write_wr14(scc_t *scc, int ch, uint8_t v)
{
    scc_channel_t *c = &scc->ch[ch];
    c->wr[14] = v;
    c->brg_enabled = v & 0x01;
    c->brg_pclk = (v >> 1) & 0x01;
    SCC_LOG(4, "wr14 ch=%d: value=0x%02X (BRG enable=%d, source=%s, loopback=%d)", ch, v,
            c->brg_enabled, c->brg_pclk ? "PCLK" : "RTxC", (v >> 4) & 1);
    // Writing WR14 with the enable bit set restarts the countdown even if the generator was
    // already running.
    if (c->brg_enabled) {
        c->brg_counter = c->time_constant;
        brg_start(scc, c);
    } else {
        brg_stop(scc, c);
    }
}

void write_wr15(scc_t *scc, int ch, uint8_t v)
{
    scc_channel_t *c = &scc->ch[ch];
    uint8_t old = c->wr[15];
    c->wr[15] = v;
    // WR15 bit 1 enables the zero-count interrupt, so a change starts or cancels the event, as
    // with WR1 bit 0.
    if (((old ^ v) & 0x02) && c->brg_enabled)
        brg_start(scc, c);
}

void write_register(scc_t *scc, int ch, int reg, uint8_t v)
{
    switch (reg) {
    case 0:
        write_wr0(scc, ch, v);
        break;
    case 1:
        write_wr1(scc, ch, v);
        break;
    case 2:
        // The vector is shared, so a write through either channel reaches both.
        for (scc_channel_t &c : scc->ch)
            c.wr[2] = c.rr[2] = v;
        break;
    case 3:
        write_wr3(scc, ch, v);
        break;
    case 4:
        write_wr4(scc, ch, v);
        break;
    case 5:
        write_wr5(scc, ch, v);
        break;
    case 8:
        transmit(scc, ch, v);
        break;
    case 9:
        write_wr9(scc, v);
        break;
    case 12:
    case 13:
        write_time_constant(scc, ch, reg, v);
        break;
    case 14:
        write_wr14(scc, ch, v);
        break;
    case 15:
        write_wr15(scc, ch, v);
        break;
    default:  // WR6, WR7, WR10, WR11
        scc->ch[ch].wr[reg] = v;
        break;
    }
}

// ---- Register reads ---------------------------------------------------------------------

// The status code of the highest pending source for channel B's RR2.
uint8_t vector_status(const scc_t *scc)
{
    // The order of the tests is the priority: channel A before channel B, and in each receive,
    // transmit, external. The codes already stand in bits 3-1 of the vector.
    uint8_t pending = scc->ch[SCC_CHANNEL_A].rr[3];
    if (pending & rx_bit(SCC_CHANNEL_A))
        return scc->ch[SCC_CHANNEL_A].special_latch ? 14 : 12;
    if (pending & tx_bit(SCC_CHANNEL_A))
        return 8;
    if (pending & ext_bit(SCC_CHANNEL_A))
        return 10;
    if (pending & rx_bit(SCC_CHANNEL_B))
        return scc->ch[SCC_CHANNEL_B].special_latch ? 6 : 4;
    if (pending & tx_bit(SCC_CHANNEL_B))
        return 0;
    if (pending & ext_bit(SCC_CHANNEL_B))
        return 2;
    // With nothing pending the code is 6, the same as for a special condition on channel B.
    return 6;
}

uint8_t read_register(scc_t *scc, int ch, int reg, bool peek)
{
    scc_channel_t *c = &scc->ch[ch];
    switch (reg) {
    case 0:
        if (!peek)
            SCC_LOG(4, "rr0 ch=%d value=0x%02X", ch, c->rr[0]);
        return c->rr[0];
    case 2:
        // The vector as written, which resets keep.
        if (ch == SCC_CHANNEL_A)
            return c->wr[2];
        if ((c->wr[9] & 0x10) && !peek)
            SCC_LOG(1, "scc: WR9.STATUS_HIGH set but only STATUS_LOW is modeled");
        // Bits 3-1 of the written vector give way to the status: a vector of 0x40 with channel A's
        // transmit interrupt pending reads as 0x48.
        return (uint8_t)((c->wr[2] & 0xF1) | vector_status(scc));
    case 3:
        // RR3 exists in channel A only; channel B reads 0.
        return ch == SCC_CHANNEL_A ? c->rr[3] : 0;
    case 8:
        return rx_read(scc, ch, peek);
    case 12:
    case 13:
    case 15:
        return c->wr[reg];
    default:  // RR1, RR10 and the rest as stored
        return c->rr[reg];
    }
}

// ---- Memory handlers ----------------------------------------------------------------------

int offset_channel(uint32_t offset)
{
    // Offset bit 1 selects the channel and bit 2 the data port, so offset 0 is channel B's control
    // port and offset 6 is channel A's data port.
    return offset & 0x02 ? SCC_CHANNEL_A : SCC_CHANNEL_B;
}

// Picks the register as scc_read does, but leaves the pointer alone and reads without side
// effects.
uint8_t scc_peek(void *data, uint32_t offset)
{
    scc_t *scc = static_cast<scc_t *>(data);
    int ch = offset_channel(offset);
    int reg = offset & 0x04 ? 8 : (int)scc->ch[ch].pointer;
    return read_register(scc, ch, reg, true);
}

uint16_t read16(void *, uint32_t offset)
{
    SCC_LOG(1, "%s: 16-bit read at 0x%08X is not decoded; reading open bus", "SCC", offset);
    return 0xFFFF;
}
uint32_t read32(void *, uint32_t offset)
{
    SCC_LOG(1, "%s: 32-bit read at 0x%08X is not decoded; reading open bus", "SCC", offset);
    return 0xFFFFFFFF;
}
void write16(void *, uint32_t offset, uint16_t value)
{
    SCC_LOG(1, "%s: 16-bit write at 0x%08X = 0x%04X is not decoded; dropped", "SCC", offset, value);
}
void write32(void *, uint32_t offset, uint32_t value)
{
    SCC_LOG(1, "%s: 32-bit write at 0x%08X = 0x%08X is not decoded; dropped", "SCC", offset, value);
}
// The same open-bus value as read16 gives, without a log line.
uint16_t peek16(void *, uint32_t)
{
    return 0xFFFF;
}
uint32_t peek32(void *, uint32_t)
{
    return 0xFFFFFFFF;
}

// The entries go by position: reads, writes and peeks, each for 8, 16 and 32 bits. Only the byte
// forms reach the chip.
const memory_ops_t handlers = {
    scc_read, read16, read32, scc_write, write16, write32, scc_peek, peek16, peek32, nullptr,
};

bool valid_channel(int channel, const char *what)
{
    if (channel == SCC_CHANNEL_A || channel == SCC_CHANNEL_B)
        return true;
    SCC_LOG(1, "%s: channel %d does not exist", what, channel);
    return false;
}

// A restored channel whose counts and indices would reach outside its
// buffers is refused.
bool channel_sane(const scc_channel_t *c)
{
    // Counts may equal the size of their buffer, while indices must stay below it. A position past
    // the fill would make scc_rx_pending report a huge number of bytes, and a pointer above 15
    // would index past the registers.
    if (c->pointer > 15 || c->tx_count > SCC_TX_ACCUMULATOR || c->rx_fill > SCC_RX_BUFFER ||
        c->rx_pos > c->rx_fill || c->frame_length > SCC_FRAME_MAX ||
        c->queue_write >= SCC_FRAME_SLOTS || c->queue_read >= SCC_FRAME_SLOTS ||
        c->queue_count > SCC_FRAME_SLOTS)
        return false;
    for (const scc_frame_slot_t &slot : c->queue)
        if (slot.length > SCC_FRAME_MAX)
            return false;
    return true;
}

}  // namespace

// ---- Public calls -----------------------------------------------------------------------------

uint8_t scc_read(void *data, uint32_t offset)
{
    scc_t *scc = static_cast<scc_t *>(data);
    int ch = offset_channel(offset);
    bool is_data = offset & 0x04;
    scc_channel_t *c = &scc->ch[ch];
    int reg = is_data ? 8 : (int)c->pointer;
    SCC_LOG(4, "scc_read: addr=0x%X ch=%d dc=%d reg=%d", offset, ch, (int)is_data, reg);
    // An access to either port sends the pointer back to 0, so a register has to be selected again
    // for each control access.
    c->pointer = 0;
    return read_register(scc, ch, reg, false);
}

void scc_write(void *data, uint32_t offset, uint8_t value)
{
    scc_t *scc = static_cast<scc_t *>(data);
    int ch = offset_channel(offset);
    bool is_data = offset & 0x04;
    scc_channel_t *c = &scc->ch[ch];
    int reg = is_data ? 8 : (int)c->pointer;
    SCC_LOG(4, "scc_write: addr=0x%X ch=%d dc=%d reg=%d value=0x%02X", offset, ch, (int)is_data,
            reg, value);
    // Cleared before the write, since a write to WR0 sets the pointer for the next access and
    // clearing afterwards would lose it.
    c->pointer = 0;
    write_register(scc, ch, reg, value);
}

const memory_ops_t *scc_memory_ops(void)
{
    return &handlers;
}

uint8_t scc_rx_read_async(scc_t *scc, int channel, bool peek)
{
    return rx_read_async(scc, channel, peek);
}

log_category_t *scc_log_category(void)
{
    // The category is looked up once, on first use.
    static log_category_t *cat = log_category_get("scc");
    return cat;
}

void scc_rx_irq(scc_t *scc, int channel, bool raise)
{
    if (raise)
        set_pending(scc, rx_bit(channel));
    else
        clear_pending(scc, rx_bit(channel));
}

void scc_apply_lines(scc_t *scc, int channel)
{
    apply_driven_lines(scc, channel);
}

void scc_port_output(scc_t *scc, int channel, uint8_t byte)
{
    port_output(scc, channel, byte);
}

void scc_loopback_evaluate(scc_t *scc, int channel)
{
    loopback_evaluate(scc, channel);
}

void scc_log_bytes(const char *label, const uint8_t *bytes, size_t length)
{
    log_bytes(label, bytes, length);
}

// Returns NULL only when memory runs out. A refused checkpoint still yields a working chip in its
// reset state, with the stream marked as failed.
scc_t *scc_init(memory_t *memory, scheduler_t *scheduler, scc_irq_fn irq, void *user,
                checkpoint_t *stream)
{
    scc_t *scc = static_cast<scc_t *>(std::calloc(1, sizeof(scc_t)));
    if (!scc) {
        SCC_LOG(0, "Error: out of memory constructing the SCC");
        return nullptr;
    }
    for (int ch = 0; ch < 2; ch++) {
        scc->ch[ch].index = (uint32_t)ch;
        scc->ch[ch].scc = scc;
    }
    scc->scheduler = scheduler;
    scc->irq = irq;
    scc->irq_user = user;
    // Without a memory map the chip can still be driven by direct calls to scc_read and scc_write.
    if (memory)
        memory_map_add(memory, 0x800000, 0x400000, "SCC", &handlers, scc);
    // The reset reports the interrupt level, so the callback may run before scc_init returns.
    hardware_reset(scc);
    if (scheduler) {
        // All four event functions are registered, each under its own name and tied to this chip.
        scheduler_register_event_type(scheduler, "scc", scc, "brg", brg_zero_count);
        scheduler_register_event_type(scheduler, "scc", scc, "tx", tx_event);
        scheduler_register_event_type(scheduler, "scc", scc, "line_in", line_in_event);
        scheduler_register_event_type(scheduler, "scc", scc, "tx_eom", tx_eom_event);
    }
    if (stream) {
        // The reads mirror scc_checkpoint_save: both channels, the loopback flag, then both
        // line-in records. A change to one side needs the same change to the other.
        for (scc_channel_t &c : scc->ch)
            ckpt_read(stream, &c, SCC_CHANNEL_SAVED, CHANNEL_TYPE, __FILE__, __LINE__);
        ckpt_read(stream, &scc->external_loopback, 1, nullptr, __FILE__, __LINE__);
        bool lines_sane = true;
        for (scc_port_t &p : scc->port) {
            ckpt_read(stream, &p.line_in, sizeof p.line_in, nullptr, __FILE__, __LINE__);
            // The flag gathers the verdict on both ports, so the whole block is read before
            // anything is refused.
            lines_sane &= p.line_in.head < SCC_LINE_IN_RING && p.line_in.count <= SCC_LINE_IN_RING;
        }
        for (int ch = 0; ch < 2; ch++) {
            // The restored block has overwritten the index, so it is set again from the channel's
            // place in the array.
            scc->ch[ch].index = (uint32_t)ch;
            scc->ch[ch].scc = scc;
        }
        if (!channel_sane(&scc->ch[0]) || !channel_sane(&scc->ch[1]) || !lines_sane) {
            SCC_LOG(0, "Error: SCC checkpoint holds counts beyond the channel buffers; refusing "
                       "the restore");
            ckpt_fail(stream);
            // The reset below puts the channels right but does not touch the ports or the loopback
            // flag, so those are cleared here.
            for (scc_port_t &p : scc->port)
                p.line_in = scc_line_in_t{};
            scc->external_loopback = 0;
            hardware_reset(scc);
        }
        // The output level is not saved; it follows from the restored registers and is reported
        // anew.
        update_irqs(scc);
    }
    scc_objects_create(scc);
    return scc;
}

void scc_set_clocks(scc_t *scc, uint32_t pclk_hz, uint32_t rtxc_hz)
{
    if (!scc)
        return;
    // New rates count from the next time a period is worked out; an event already scheduled keeps
    // its delay.
    scc->pclk_hz = pclk_hz;
    scc->rtxc_hz = rtxc_hz;
}

void scc_reset(scc_t *scc)
{
    // Plugged devices, output files, clocks, captures and queued line input stay as they are.
    if (scc)
        hardware_reset(scc);
}

void scc_free(scc_t *scc)
{
    if (!scc)
        return;
    // Scheduled events carry this pointer, so the scheduler has to let go of it before the memory
    // is freed.
    if (scc->scheduler)
        scheduler_forget_source(scc->scheduler, scc);
    scc_objects_free(scc);
    for (scc_port_t &p : scc->port) {
        if (p.output)
            std::fclose(p.output);
        std::free(p.output_path);
    }
    std::free(scc);
}

void scc_checkpoint_save(scc_t *scc, checkpoint_t *stream)
{
    if (!scc)
        return;
    // Only the channels' saved part, the loopback flag and the line-in records are written;
    // devices, driven lines, clocks and captures are not.
    for (const scc_channel_t &c : scc->ch)
        ckpt_write(stream, &c, SCC_CHANNEL_SAVED, CHANNEL_TYPE, __FILE__, __LINE__);
    ckpt_write(stream, &scc->external_loopback, 1, nullptr, __FILE__, __LINE__);
    for (const scc_port_t &p : scc->port)
        ckpt_write(stream, &p.line_in, sizeof p.line_in, nullptr, __FILE__, __LINE__);
}

uint32_t scc_irq_lines(scc_t *scc)
{
    if (!scc || !(scc->ch[SCC_CHANNEL_A].wr[9] & 0x08))
        return 0;
    uint8_t active = rr3(scc) & enabled_sources(scc);
    // Bit 0 stands for channel A and bit 1 for channel B: active causes 0x12 (A transmit, B
    // transmit) give 3.
    return (active & 0x38 ? 1u : 0u) | (active & 0x07 ? 2u : 0u);
}

void scc_dcd(scc_t *scc, unsigned channel, int level)
{
    if (!scc)
        return;
    if (channel > 1) {
        SCC_LOG(1, "scc_dcd: channel %u does not exist", channel);
        return;
    }
    scc_channel_t *c = &scc->ch[channel];
    // RR0 holds the inverse of the level: a nonzero level clears the DCD bit.
    uint8_t want = level ? 0 : SCC_RR0_DCD;
    if ((c->rr[0] & SCC_RR0_DCD) == want)
        return;
    c->rr[0] = (uint8_t)((c->rr[0] & ~SCC_RR0_DCD) | want);
    SCC_LOG(11, "scc:dcd ch=%u new=%u rr0=0x%02X wr15=0x%02X", channel, level ? 1u : 0u, c->rr[0],
            c->wr[15]);
    external_status_change(scc, (int)channel, 0x08);
}

void scc_plug_device(scc_t *scc, int channel, const scc_device_t *device, void *opaque)
{
    if (!scc || !valid_channel(channel, "scc_plug_device"))
        return;
    scc_port_t *p = &scc->port[channel];
    p->device = device;
    // Unplugging with a NULL device also forgets the opaque pointer.
    p->opaque = device ? opaque : nullptr;
    // A new device starts as not ready, so a configured line shows that until scc_device_set_line
    // says otherwise or an output file is open.
    p->device_level = 0;
    SCC_LOG(2, "scc: channel %c device %s", channel ? 'B' : 'A',
            device && device->name ? device->name : "unplugged");
    apply_driven_lines(scc, channel);
}

void scc_device_set_line(scc_t *scc, int channel, int level)
{
    if (!scc || !valid_channel(channel, "scc_device_set_line"))
        return;
    scc_port_t *p = &scc->port[channel];
    uint8_t now = level ? 1 : 0;
    // Without a plugged device there is no level to keep, so the call does nothing.
    if (!p->device || p->device_level == now)
        return;
    p->device_level = now;
    apply_driven_lines(scc, channel);
}

void scc_drive_input(scc_t *scc, int channel, int line, int polarity)
{
    if (!scc || !valid_channel(channel, "scc_drive_input"))
        return;
    if (line < SCC_LINE_DCD || line > SCC_LINE_CTS) {
        SCC_LOG(1, "scc_drive_input: line %d does not exist", line);
        return;
    }
    scc_port_t *p = &scc->port[channel];
    p->line_configured = 1;
    p->line = (uint8_t)line;
    p->polarity = polarity ? 1 : 0;
    p->driven_mask |= (uint8_t)(1u << line);
    apply_driven_lines(scc, channel);  // sets the level bit from the far end
}

void scc_release_input(scc_t *scc, int channel)
{
    if (!scc || !valid_channel(channel, "scc_release_input"))
        return;
    scc_port_t *p = &scc->port[channel];
    if (!p->line_configured)
        return;
    uint8_t bit = (uint8_t)(1u << p->line);
    p->driven_mask &= (uint8_t)~bit;
    p->driven_levels &= (uint8_t)~bit;
    p->line_configured = 0;
    scc_channel_t *c = &scc->ch[channel];
    // The released line reads 0 and raises no interrupt. In the synchronous modes the SYNC bit is
    // the hunt flag and is left alone.
    if (!(p->line == SCC_LINE_SYNC && !async_mode(c)))
        c->rr[0] &= (uint8_t)~line_rr0_bit(p->line);
}

int scc_receive_byte(scc_t *scc, int channel, uint8_t byte)
{
    if (!scc || !valid_channel(channel, "scc_receive_byte"))
        return 0;
    return rx_store(scc, channel, byte, true) ? 1 : 0;
}

size_t scc_line_in_queue(scc_t *scc, int channel, const uint8_t *bytes, size_t length)
{
    if (!scc || !bytes || !valid_channel(channel, "scc_line_in_queue"))
        return 0;
    size_t taken = 0;
    // Without a scheduler there is no pacing: bytes go straight in until one does not fit, and
    // that one leaves the overrun flag in RR1.
    if (!scc->scheduler) {
        while (taken < length && rx_store(scc, channel, bytes[taken], true))
            taken++;
        return taken;
    }
    scc_line_in_t *in = &scc->port[channel].line_in;
    while (taken < length && in->count < SCC_LINE_IN_RING) {
        // The write place is head plus count, wrapped: a head two short of the end with 3 bytes
        // queued puts the next at index 1.
        in->ring[(in->head + in->count) % SCC_LINE_IN_RING] = bytes[taken++];
        in->count++;
    }
    // One event is enough to start, since line_in_event schedules the next while bytes remain. The
    // return value can fall short of length when the ring fills, and the caller keeps the rest.
    if (taken && !in->pending)
        line_in_schedule(scc, channel);
    return taken;
}

size_t scc_rx_pending(scc_t *scc, int channel)
{
    if (!scc || !valid_channel(channel, "scc_rx_pending"))
        return 0;
    const scc_channel_t *c = &scc->ch[channel];
    return (size_t)(c->rx_fill - c->rx_pos);
}

size_t scc_read_rx_bytes(scc_t *scc, int channel, uint8_t *buffer, size_t length)
{
    if (!scc || !buffer || !valid_channel(channel, "scc_read_rx_bytes"))
        return 0;
    size_t n = 0;
    // These are real reads, with the effects a guest's read would have on the pending interrupt
    // and RR0.
    while (n < length && scc_rx_pending(scc, channel))
        buffer[n++] = rx_read(scc, channel, false);
    return n;
}

// Ends the transmission collected so far: hands over the frame, empties the accumulator and
// settles the EOM flag. An empty accumulator still goes through the flag part.
void scc_tx_flush(scc_t *scc, int channel)
{
    if (!scc || !valid_channel(channel, "scc_tx_flush"))
        return;
    scc_channel_t *c = &scc->ch[channel];
    uint32_t n = c->tx_count;
    if (n) {
        SCC_LOG(4, "scc:tx underrun len=%d", (int)n);
        log_bytes("scc:tx bytes", c->tx_acc, n);
        // Only SDLC frames on channel B have a receiver here; other collected bytes are simply
        // discarded, having gone out when they were written.
        if (channel == SCC_CHANNEL_B && sdlc_mode(c) && scc->sdlc_tx)
            scc->sdlc_tx(scc->sdlc_tx_user, c->tx_acc, n);
        c->tx_count = 0;
    }
    // With the EOM interrupt disabled in WR15 the flag is set at once. Enabled, it comes with an
    // interrupt: at once when there is no scheduler, otherwise from tx_eom_event after a short
    // delay.
    if (!(c->wr[15] & 0x40)) {
        c->rr[0] |= SCC_RR0_TX_EOM;
    } else if (!scc->scheduler) {
        c->rr[0] |= SCC_RR0_TX_EOM;
        set_pending(scc, ext_bit(channel));
    } else {
        c->rr[0] &= (uint8_t)~SCC_RR0_TX_EOM;
        // A second flush before the event fires replaces it, so one EOM is reported rather than
        // two.
        scheduler_cancel_data(scc->scheduler, tx_eom_event, scc, (uint64_t)channel);
        // The delay is one to four byte times: nothing sent gives 34722 ns, 2 bytes give 69444 ns
        // and 100 bytes give 138888 ns.
        uint64_t ns = (n ? (n < 4 ? n : 4) : 1) * EOM_BYTE_NS;
        scheduler_schedule(scc->scheduler, tx_eom_event, scc, (uint64_t)channel, 0, ns, false);
    }
}

uint64_t scc_char_time_ns(const scc_t *scc, int channel)
{
    if (!scc || channel < 0 || channel > 1)
        return CHAR_TIME_FALLBACK_NS;
    const scc_channel_t *c = &scc->ch[channel];
    static const uint64_t clock_mode[4] = {1, 16, 32, 64};
    // WR4 bits 7-6 choose the clock factor. With a period of 3255 ns and factor 16 the result is
    // 3255 * 16 * 20 = 1041600 ns, ten bit times at about 9600 baud.
    uint64_t t = brg_period_ns(scc, c) * clock_mode[c->wr[4] >> 6] * 20;
    // A missing clock makes the period 0, which lands here too and gets the fallback.
    if (t < CHAR_TIME_MIN_NS || t > CHAR_TIME_MAX_NS)
        return CHAR_TIME_FALLBACK_NS;
    return t;
}
