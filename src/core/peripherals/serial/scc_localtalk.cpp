// LocalTalk on channel B: whole LLAP frames between the host's AppleTalk
// node (or the I/O processor's port override) and a receiver that behaves as
// in SDLC mode with address search. No bit timing: a queued frame is
// readable as soon as the receiver hunts, and the guest reads it followed by
// two CRC bytes, seeing end of frame on the first of them.

#include <cstring>

#include "core/peripherals/serial/scc_internal.h"
#include "core/peripherals/serial/scc_ports.h"

namespace {

// Moves LLAP frames from the host into channel B's receive registers and lets the guest read them
// byte by byte. A frame passes through three stages: scc_sdlc_send puts it in the channel's ring
// of slots, scc_sdlc_dispatch moves the oldest one to the in-flight frame, and deliver copies that
// into the receive buffer. scc_sdlc_read empties the buffer and dispatches again, so the guest's
// own reads pull the next frame in. An installed port override takes frames straight from
// scc_sdlc_send and bypasses these stages.
constexpr uint8_t LLAP_BROADCAST = 0xFF;
constexpr uint8_t RR1_END_OF_FRAME_RESIDUE = 0x86;  // end of frame, residue 011, no CRC error
constexpr size_t DELIVER_BELOW = 3;                 // unread bytes a new frame may overwrite

scc_channel_t *channel_b(scc_t *scc)
{
    return &scc->ch[SCC_CHANNEL_B];
}

size_t unread(const scc_channel_t *c)
{
    return (size_t)(c->rx_fill - c->rx_pos);
}

int hunting(const scc_channel_t *c)
{
    return (c->rr[0] & SCC_RR0_SYNC_HUNT) ? 1 : 0;
}

// Puts the in-flight frame into the receive buffer when the receiver hunts
// and the buffer holds no more than the previous frame's CRC bytes. Address
// search discards frames for other nodes.
void deliver(scc_t *scc)
{
    scc_channel_t *c = channel_b(scc);
    // frame_length 0 means that no frame is in flight. With 3 or more bytes unread the guest is
    // still inside the previous frame, so the new one stays in flight for a later dispatch.
    if (!hunting(c) || !c->frame_length || unread(c) >= DELIVER_BELOW)
        return;
    size_t length = (size_t)c->frame_length;
    uint8_t dest = c->frame[0];
    if ((c->wr[3] & 0x04) && dest != LLAP_BROADCAST && dest != c->wr[6]) {
        SCC_LOG(6, "scc:rx frame for node 0x%02X discarded (we are 0x%02X)", dest, c->wr[6]);
        c->frame_length = 0;
        return;
    }
    // The mask clears the hunt bit along with bit 0: the receiver is now inside a frame, and
    // deliver returns early until hunt is set again.
    c->rr[0] = (uint8_t)((c->rr[0] & 0xEE) | SCC_RR0_RX_AVAIL);
    c->rr[1] &= 0x79;
    c->special_latch = 0;
    std::memcpy(c->rx_buf, c->frame, length);
    // The CRC bytes read as zero, and rx_buf needs room for them behind the longest frame.
    c->rx_buf[length] = c->rx_buf[length + 1] = 0;
    c->rx_fill = length + 2;
    c->rx_pos = 0;
    c->frame_length = 0;
    unsigned mode = (c->wr[1] >> 3) & 3;
    // Modes 1 and 2 interrupt when a frame arrives. Mode 3 gets its interrupt from scc_sdlc_read
    // at end of frame, and mode 0 gets none.
    if (mode == 1 || mode == 2) {
        if (mode == 2)
            SCC_LOG(1, "scc: rx irq_mode=%u not fully modeled — treating as mode 1", mode);
        scc_rx_irq(scc, SCC_CHANNEL_B, true);
    }
    SCC_LOG(4, "scc:rx deliver len=%zu dest=0x%02X irq_mode=%u rr3=0x%02X pending=%d", length, dest,
            mode, scc->ch[SCC_CHANNEL_A].rr[3], (int)c->queue_count);
    scc_log_bytes("scc:rx bytes", c->rx_buf, length);
}

}  // namespace

// One call takes at most one frame out of the queue, and an older in-flight frame has to leave
// first, which keeps frames in order.
void scc_sdlc_dispatch(scc_t *scc)
{
    scc_channel_t *c = channel_b(scc);
    if (!(c->wr[3] & 0x01) || !scc_sdlc_mode(c))
        return;
    if (c->frame_length) {
        deliver(scc);
        if (c->frame_length)
            return;
    }
    if (!c->queue_count || unread(c) >= DELIVER_BELOW)
        return;
    int hunt_prev = hunting(c);
    // Hunt is set even if the guest left the last CRC bytes unread, since deliver would otherwise
    // refuse the frame.
    c->rr[0] |= SCC_RR0_SYNC_HUNT;
    scc_frame_slot_t *slot = &c->queue[c->queue_read];
    std::memcpy(c->frame, slot->data, (size_t)slot->length);
    c->frame_length = slot->length;
    c->queue_read = (c->queue_read + 1) % SCC_FRAME_SLOTS;
    c->queue_count--;
    SCC_LOG(4, "scc:rx dispatch len=%zu pending=%d hunt_prev=%d rr0=0x%02X",
            (size_t)c->frame_length, (int)c->queue_count, hunt_prev, c->rr[0]);
    deliver(scc);
}

// For a 5-byte frame rx_fill is 7. The first five reads find 7 down to 3 bytes unread, the sixth
// finds 2 and reports end of frame, and the seventh finds 1, drops RX_AVAIL and empties the
// buffer. A peek returns the next byte without these effects.
uint8_t scc_sdlc_read(scc_t *scc, bool peek)
{
    scc_channel_t *c = channel_b(scc);
    if (peek)
        return c->rx_pos < c->rx_fill ? c->rx_buf[c->rx_pos] : 0xFF;
    // Once end of frame has latched, reading the CRC bytes must not withdraw its interrupt.
    if (!c->special_latch)
        scc_rx_irq(scc, SCC_CHANNEL_B, false);
    size_t r = unread(c);
    if (!r)
        return 0xFF;
    if (r <= 2) {
        bool was_end = c->rr[1] & SCC_RR1_END_OF_FRAME;
        c->rr[1] |= RR1_END_OF_FRAME_RESIDUE;
        if (!was_end && (c->wr[1] & 0x18)) {
            c->special_latch = 1;
            scc_rx_irq(scc, SCC_CHANNEL_B, true);
        }
        if (r < 2)
            c->rr[0] &= (uint8_t)~SCC_RR0_RX_AVAIL;
    }
    // The byte is taken before the dispatch below, which may put a new frame into rx_buf and set
    // RX_AVAIL again.
    uint8_t byte = c->rx_buf[c->rx_pos++];
    if (c->rx_pos >= c->rx_fill) {
        c->rx_fill = c->rx_pos = 0;
        c->rr[0] |= SCC_RR0_SYNC_HUNT;
        SCC_LOG(4, "scc:rx fifo drained pending=%d", (int)c->queue_count);
        scc_sdlc_dispatch(scc);
    }
    return byte;
}

void scc_set_sdlc_tx_hook(scc_t *scc, scc_sdlc_tx_fn fn, void *user)
{
    if (!scc)
        return;
    scc->sdlc_tx = fn;
    scc->sdlc_tx_user = fn ? user : nullptr;
}

void scc_set_sdlc_port(scc_t *scc, const scc_sdlc_port_t *port, void *user)
{
    if (!scc)
        return;
    scc->sdlc_port = port;
    scc->sdlc_port_user = port ? user : nullptr;
}

// A port override without a can_accept function counts as ready. For the SCC itself the answer
// covers the mode; room in the queue is checked by scc_sdlc_send.
bool scc_sdlc_can_accept(scc_t *scc)
{
    if (!scc)
        return false;
    if (scc->sdlc_port)
        return !scc->sdlc_port->can_accept || scc->sdlc_port->can_accept(scc->sdlc_port_user);
    return scc_sdlc_mode(channel_b(scc));
}

void scc_sdlc_emit(scc_t *scc, const uint8_t *frame, size_t length)
{
    if (scc && scc->sdlc_tx)
        scc->sdlc_tx(scc->sdlc_tx_user, frame, length);
}

int scc_sdlc_send(scc_t *scc, const uint8_t *frame, size_t length)
{
    if (!scc)
        return -1;
    scc_channel_t *c = channel_b(scc);
    bool length_ok = length >= SCC_FRAME_MIN && length <= SCC_FRAME_MAX;
    // An override needs neither SDLC mode nor a free slot, but the length limits below hold for it
    // too.
    if (!scc->sdlc_port && !scc_sdlc_mode(c)) {
        SCC_LOG(1,
                "scc_sdlc_send: channel B left SDLC mode before the frame went out; dropping "
                "len=%zu",
                length);
        return -1;
    }
    if (!length_ok) {
        SCC_LOG(1, "scc_sdlc_send: frame length %zu outside [3, %d]; dropping", length,
                (int)SCC_FRAME_MAX);
        return -1;
    }
    if (!frame || (!scc->sdlc_port && c->queue_count >= SCC_FRAME_SLOTS)) {
        SCC_LOG(1, "scc:rx queue full dropping len=%zu", length);
        return -1;
    }
    if (scc->sdlc_port) {
        scc->sdlc_port->deliver(scc->sdlc_port_user, frame, length);
        return 0;
    }
    scc_frame_slot_t *slot = &c->queue[c->queue_write];
    std::memcpy(slot->data, frame, length);
    slot->length = length;
    c->queue_write = (c->queue_write + 1) % SCC_FRAME_SLOTS;
    c->queue_count++;
    SCC_LOG(4, "scc:rx queue+ len=%zu dest=0x%02X pending=%d inflight=%zu hunt=%d", length,
            frame[0], (int)c->queue_count, (size_t)c->frame_length, hunting(c));
    scc_log_bytes("scc:rx enqueue", frame, length);
    scc_sdlc_dispatch(scc);
    return 0;
}
