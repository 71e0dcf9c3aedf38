// The SCC IOP's firmware stand-in: the kernel's driver allocation, the serial
// drivers' open/read/write/control messages and the LocalTalk driver on
// channel B, which takes the SCC's LLAP frames over with a port override.
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/chips/iop_internal.h"
#include "core/peripherals/serial/scc_ports.h"

namespace {

// Answers the messages the host leaves in IOP RAM, in place of running the downloaded firmware.
// scc_iop_host_interrupt scans the transmit slots: message 1 goes to kernel_request, the rest to
// the serial or LocalTalk handler that the channel's kind selects. A channel must be claimed, then
// installed, then opened before it carries data. LocalTalk frames arrive through the port
// override, wait in a ring and reach the host one at a time as receive message 5. The state in
// iop->s.scc is shared by all these paths.
constexpr uint16_t kSerialBase = 0x6800;
constexpr uint16_t kLtBase = 0x6000;
constexpr uint8_t kLapEnq = 0x81, kLapAck = 0x82, kLapRts = 0x84, kLapCts = 0x85;
constexpr int kLtMessage = 5;  // XmtMsg/RcvMsg number of the LocalTalk driver

log_category_t *scc_iop_log(void)
{
    static log_category_t *cat = log_category_get("iop_scc");
    return cat;
}

// Arguments are evaluated only when the level is enabled, so they must not have side effects.
#define SIOP_LOG(level, ...)                                                                       \
    do {                                                                                           \
        if (log_level(scc_iop_log()) >= (level))                                                   \
            log_printf(scc_iop_log(), (level), __VA_ARGS__);                                       \
    } while (0)

scc_t *scc_of(iop_t *iop)
{
    return static_cast<scc_t *>(iop->chip);
}

bool node_bit(const iop_scc_state_t &st, uint8_t node)
{
    // One bit per node number: node 0x2A is byte 5, bit 2.
    return st.node_bitmap[node >> 3] & (1u << (node & 7));
}

void set_node_bit(iop_scc_state_t &st, uint8_t node, bool on)
{
    if (on)
        st.node_bitmap[node >> 3] |= (uint8_t)(1u << (node & 7));
    else
        st.node_bitmap[node >> 3] &= (uint8_t) ~(1u << (node & 7));
}

void remove_override(iop_t *iop)
{
    if (scc_of(iop))
        scc_set_sdlc_port(scc_of(iop), nullptr, nullptr);
}

// Resets the driver's session but leaves lt_tx, lt_rx and lt_status alone: install set them, and
// the open message that calls this returns lt_tx right afterwards.
void clear_localtalk(iop_t *iop)
{
    iop_scc_state_t &st = iop->s.scc;
    st.lt_open = 0;
    st.lt_node = 0;
    std::memset(st.node_bitmap, 0, sizeof st.node_bitmap);
    st.rx_busy = 0;
    st.rx_head = 0;
    st.rx_count = 0;
    std::memset(st.rx_queue, 0, sizeof st.rx_queue);
    iop->lt_waiting = false;
}

void clear_state(iop_t *iop)
{
    std::memset(&iop->s.scc, 0, sizeof iop->s.scc);
    iop->lt_waiting = false;
    remove_override(iop);
}

// ---- LocalTalk ----------------------------------------------------------

void send_frame(iop_t *iop, const uint8_t *frame, size_t length)
{
    // Goes straight to the transmit hook, past the chip's registers; without a chip or a hook the
    // frame is dropped.
    scc_t *scc = scc_of(iop);
    if (scc && scc->sdlc_tx)
        scc->sdlc_tx(scc->sdlc_tx_user, frame, length);
}

// Sends frame and reports whether the control frame {dst, src, type} came
// back while the host node handled it.
bool send_awaiting(iop_t *iop, const uint8_t *frame, size_t length, uint8_t dst, uint8_t src,
                   uint8_t type)
{
    iop->lt_want[0] = dst;
    iop->lt_want[1] = src;
    iop->lt_want[2] = type;
    // Clear the old answer and raise lt_waiting before sending, because the reply arrives through
    // lt_deliver while send_frame is still running. Once the call returns, a late reply no longer
    // counts.
    iop->lt_answered = false;
    iop->lt_waiting = true;
    send_frame(iop, frame, length);
    iop->lt_waiting = false;
    return iop->lt_answered;
}

// An LLAP ENQ for node e; true when someone answered (the node is taken).
bool enquire(iop_t *iop, uint8_t e)
{
    const uint8_t enq[3] = {e, e, kLapEnq};
    return send_awaiting(iop, enq, sizeof enq, e, e, kLapAck);
}

// Passes the oldest queued frame to the host if the previous one has been finished and the receive
// message is idle. rx_busy then protects the single buffer at lt_rx until the host marks the
// message done. Called both on arrival and on that completion, so the queue drains without
// polling.
void hand_over(iop_t *iop)
{
    iop_scc_state_t &st = iop->s.scc;
    if (st.rx_busy || !st.rx_count || iop->s.ram[IOP_RCV_BASE + kLtMessage] != IOP_MSG_IDLE)
        return;
    const iop_lt_slot_t &slot = st.rx_queue[st.rx_head % IOP_LT_QUEUE];
    const uint16_t length = slot.length;
    // Two zero bytes follow the frame and are counted in the posted length: a 10-byte frame is
    // announced as 12.
    for (uint16_t i = 0; i < length + 2; i++)
        iop->s.ram[(uint16_t)(st.lt_rx + i)] = i < length ? slot.data[i] : 0;
    uint8_t m[5] = {1};
    iop_put16(m + 1, st.lt_rx);
    iop_put16(m + 3, (uint16_t)(length + 2));
    iop_post_rcv(iop, kLtMessage, m, sizeof m, true);
    st.rx_head = (uint8_t)((st.rx_head + 1) % IOP_LT_QUEUE);
    st.rx_count--;
    st.rx_busy = 1;
}

// Tells only whether the driver is open; a full queue does not refuse here, lt_deliver drops the
// frame instead.
bool lt_can_accept(void *user)
{
    return static_cast<iop_t *>(user)->s.scc.lt_open != 0;
}

void lt_deliver(void *user, const uint8_t *f, size_t length)
{
    auto *iop = static_cast<iop_t *>(user);
    iop_scc_state_t &st = iop->s.scc;
    // At least three bytes are needed, since destination, source and type are read next.
    if (length <= 2 || !st.lt_open)
        return;
    const uint8_t dst = f[0], src = f[1], type = f[2];
    if (type >= 0x80) {
        // Tested before the node filter: during an enquiry the wanted node usually has no bit set
        // yet, so the filter would discard the very answer being awaited.
        if (iop->lt_waiting && type == iop->lt_want[2] && dst == iop->lt_want[0] &&
            src == iop->lt_want[1]) {
            iop->lt_answered = true;
            return;
        }
        if (dst == 0xFF || !node_bit(st, dst))
            return;
        if (type == kLapRts || type == kLapEnq) {
            // Addresses are swapped for the reply: an RTS {9, 5, 0x84} is answered with {5, 9,
            // 0x85} if node 9 is ours.
            const uint8_t answer[3] = {src, dst, type == kLapRts ? kLapCts : kLapAck};
            send_frame(iop, answer, sizeof answer);
        }
        return;
    }
    // Data frames to 0xFF are taken whatever nodes are held; others need their destination's bit.
    // The length limit keeps the copy within a slot.
    if (length > IOP_LT_FRAME_MAX || (dst != 0xFF && !node_bit(st, dst)))
        return;
    // When full, the newest frame is lost and the queued ones keep their order.
    if (st.rx_count >= IOP_LT_QUEUE) {
        SIOP_LOG(2, "SCC IOP: LocalTalk receive queue full, dropping a %zu-byte frame", length);
        return;
    }
    iop_lt_slot_t &slot = st.rx_queue[(st.rx_head + st.rx_count) % IOP_LT_QUEUE];
    slot.length = (uint16_t)length;
    std::memcpy(slot.data, f, length);
    st.rx_count++;
    SIOP_LOG(4, "SCC IOP: LocalTalk rx %zu bytes %02x->%02x type %02x", length, dst, src, type);
    hand_over(iop);
}

// The chip keeps a pointer to this table, so it must have static lifetime.
const scc_sdlc_port_t kPort = {lt_can_accept, lt_deliver};

uint8_t lt_transmit(iop_t *iop, uint8_t *m)
{
    iop_scc_state_t &st = iop->s.scc;
    const uint16_t length = iop_get16(m + 1);
    // The length field is cleared before any check, so failed replies carry zero there too.
    iop_put16(m + 1, 0);
    if (length < 3 || length > IOP_LT_FRAME_MAX)
        return 0xFF;
    uint8_t frame[IOP_LT_FRAME_MAX];
    for (uint16_t i = 0; i < length; i++)
        frame[i] = iop->s.ram[(uint16_t)(st.lt_tx + i)];
    // The source is always the acquired node, whatever the host wrote in the buffer.
    frame[1] = st.lt_node;
    const uint8_t dst = frame[0];
    // A directed data frame goes out only after its destination answers RTS with CTS, within the
    // send itself. Broadcasts and control frames skip the handshake.
    if (frame[2] < 0x80 && dst != 0xFF) {
        const uint8_t rts[3] = {dst, st.lt_node, kLapRts};
        if (!send_awaiting(iop, rts, sizeof rts, st.lt_node, dst, kLapCts)) {
            SIOP_LOG(4, "SCC IOP: LocalTalk tx to %02x: no lapCTS", dst);
            return 0xFF;
        }
    }
    SIOP_LOG(4, "SCC IOP: LocalTalk tx %u bytes %02x->%02x type %02x", length, dst, frame[1],
             frame[2]);
    send_frame(iop, frame, length);
    return 0;
}

// Returns the result byte that the caller stores in m[0]. The channel's other messages succeed
// without doing anything.
uint8_t localtalk_message(iop_t *iop, int n, uint8_t *m)
{
    iop_scc_state_t &st = iop->s.scc;
    if (n != kLtMessage)
        return 0;
    // Saved first because several cases overwrite m[1] with their reply.
    const uint8_t e = m[1];
    switch (m[0]) {
    case 1:
        clear_localtalk(iop);
        st.lt_open = 1;
        if (scc_of(iop))
            scc_set_sdlc_port(scc_of(iop), &kPort, iop);
        iop_put16(m + 1, st.lt_tx);
        SIOP_LOG(2, "SCC IOP: LocalTalk driver open");
        return 0;
    // Acquires the main node. The old one is given up before the enquiry and not restored: moving
    // from 0x10 to a taken 0x20 leaves lt_node 0 and neither bit set.
    case 2: {
        m[1] = 0;
        if (st.lt_node && st.lt_node != e)
            set_node_bit(st, st.lt_node, false);
        const bool taken = enquire(iop, e);
        set_node_bit(st, e, !taken);
        st.lt_node = taken ? 0 : e;
        SIOP_LOG(3, "SCC IOP: LocalTalk lapENQ node %02x: %s", e, taken ? "taken" : "free");
        return taken ? 0xFF : 0;
    }
    case 3:
        return lt_transmit(iop, m);
    case 4:
        iop_put16(m + 1, st.lt_status);
        return 0;
    // Adds a further node without touching lt_node; if it is taken, the bitmap stays as it was.
    case 5: {
        m[1] = 0;
        const bool taken = enquire(iop, e);
        SIOP_LOG(3, "SCC IOP: LocalTalk lapENQ node %02x: %s", e, taken ? "taken" : "free");
        if (taken)
            return 0xFF;
        set_node_bit(st, e, true);
        return 0;
    }
    case 6:
        m[1] = 0;
        // Giving up the main node drops every added node with it.
        if (e == st.lt_node) {
            st.lt_node = 0;
            std::memset(st.node_bitmap, 0, sizeof st.node_bitmap);
        } else {
            set_node_bit(st, e, false);
        }
        return 0;
    default:
        return 0xFE;
    }
}

// ---- Serial drivers -------------------------------------------------------

// Ends channel c's pending read: result 0 and completion.
void end_read(iop_t *iop, int c)
{
    iop_scc_state_t &st = iop->s.scc;
    if (!st.read_pending[c])
        return;
    st.read_pending[c] = 0;
    // The channel's read message, the inverse of the split in scc_iop_host_interrupt: 2 for
    // channel A, 5 for B.
    const int n = 2 + 3 * c;
    std::memset(iop_xmt_buffer(iop, n), 0, 16);
    iop_complete_xmt(iop, n);
}

// Returns false when the message stays pending.
bool serial_message(iop_t *iop, int n, int c, int t, uint8_t *m)
{
    iop_scc_state_t &st = iop->s.scc;
    const char ch = c ? 'B' : 'A';
    if (t == 0) {
        if (st.open[c]) {
            // An open read stays busy until end_read completes it on close or release. Marking it
            // busy also keeps later scans, which look for new messages, from taking it again.
            st.read_pending[c] = 1;
            iop->s.ram[IOP_XMT_BASE + n] = IOP_MSG_BUSY;
            return false;
        }
        m[0] = 0xFF;
    } else if (t == 1) {
        uint16_t count = iop_get16(m + 4);
        // 256 is the size of both the local array and the RAM buffer that install lays out.
        if (count > 256)
            count = 256;
        SIOP_LOG(4, "SCC IOP: serial %c write %u bytes", ch, count);
        if (!st.open[c]) {
            m[0] = 0xFF;
            return true;
        }
        uint8_t bytes[256];
        for (uint16_t i = 0; i < count; i++)
            bytes[i] = iop->s.ram[(uint16_t)(st.buf_start[c] + i)];
        if (scc_of(iop) && count)
            scc_tx_capture(scc_of(iop), c, bytes, count);
        m[0] = 0;
    } else {
        if (m[1] == 1) {
            st.open[c] = 1;
            iop_put16(m + 8, st.buf_start[c]);
            m[10] = 1;
            m[11] = 0;
            iop_put16(m + 12, st.buf_end[c]);
            SIOP_LOG(2, "SCC IOP: serial driver %c open", ch);
        } else if (m[1] == 2) {
            // The pending read is completed before the channel closes, so the host is not left
            // waiting on it.
            end_read(iop, c);
            st.open[c] = 0;
            SIOP_LOG(2, "SCC IOP: serial driver %c closed", ch);
        } else {
            SIOP_LOG(4, "SCC IOP: serial %c control $%02x", ch, m[2]);
        }
        m[0] = 0;
    }
    return true;
}

// ---- Kernel -----------------------------------------------------------------

// Whether the 9 bytes "LocalTalk" occur in RAM [low, high].
bool download_names_localtalk(const iop_t *iop, uint16_t low, uint16_t high)
{
    static const char kName[] = "LocalTalk";
    // The last start tried is high - 8, so a match lies wholly inside the range; a 9-byte range
    // gets exactly one try.
    for (uint32_t a = low; a + 9 <= (uint32_t)high + 1; a++)
        if (std::memcmp(iop->s.ram + a, kName, 9) == 0)
            return true;
    return false;
}

// Chooses the driver from what was downloaded since the claim: no data or other code gives the
// serial driver, the LocalTalk name gives that driver. kernel_request has already limited d to 0
// or 1.
uint8_t install(iop_t *iop, int d, uint8_t *m)
{
    iop_scc_state_t &st = iop->s.scc;
    m[1] = 0;
    if (!st.owner[d])
        return 0xFB;
    const uint16_t low = iop->s.download_low, high = iop->s.download_high;
    uint16_t start;
    // A claim sets low to 0xFFFF and high to 0, so this means nothing was downloaded. Channel B
    // then gets 0x6A00.
    if (high < low) {
        start = (uint16_t)(kSerialBase + 512 * d);
    } else if (download_names_localtalk(iop, low, high)) {
        if (d == 0) {
            SIOP_LOG(2, "SCC IOP: LocalTalk on channel A is not modelled");
            return 0xFF;
        }
        // The layout needs 1258 bytes: two 605-byte buffers and 48 status bytes. A smaller
        // download falls back to the fixed base, giving 0x6000, 0x625D and 0x64BA.
        const uint16_t base = high - low + 1 >= 1258 ? low : kLtBase;
        st.kind[d] = 2;
        st.lt_tx = base;
        st.lt_rx = (uint16_t)(base + 605);
        st.lt_status = (uint16_t)(base + 1210);
        for (uint16_t i = 0; i < 48; i++)
            iop->s.ram[(uint16_t)(st.lt_status + i)] = 0;
        SIOP_LOG(2, "SCC IOP: %s driver %c initialised ($%04x-$%04x)", "LocalTalk", 'B', low, high);
        return 0;
    } else {
        // Buffer and tail take 256 + 7 = 263 bytes, so a download of 262 or fewer cannot hold
        // them.
        start = high - low + 1 <= 262 ? (uint16_t)(kSerialBase + 512 * d) : low;
    }
    st.kind[d] = 1;
    st.open[d] = 0;
    st.read_pending[d] = 0;
    st.buf_start[d] = start;
    st.buf_end[d] = (uint16_t)(start + 256);
    static const uint8_t kTail[7] = {0xFF, 0, 0, 0, 0, 0, 0};
    for (uint16_t i = 0; i < 7; i++)
        iop->s.ram[(uint16_t)(st.buf_end[d] + i)] = kTail[i];
    SIOP_LOG(2, "SCC IOP: %s driver %c initialised ($%04x-$%04x)", "serial", d ? 'B' : 'A', low,
             high);
    return 0;
}

uint8_t kernel_request(iop_t *iop, uint8_t *m)
{
    iop_scc_state_t &st = iop->s.scc;
    uint8_t r = m[0];
    const uint8_t d = m[1], k = m[2];
    // While the kernel is owned, only requests 4 and 6 pass; the rest are told the owner. This is
    // the state after start, so the host must first send {4, 0, 0xFF} to release it.
    if (st.kernel_owner && r != 4 && r != 6) {
        m[1] = st.kernel_owner;
        m[2] = 0;
        return 0xFC;
    }
    // These requests index the per-channel arrays with d, so it is checked before the switch.
    if (r >= 1 && r <= 3 && d > 1) {
        m[1] = m[2] = 0;
        return 0xFF;
    }
    switch (r) {
    case 1:
        if (st.owner[d]) {
            m[1] = st.owner[d];
            m[2] = 0;
            return 0xFD;
        }
        st.owner[d] = k;
        st.kind[d] = 0;
        // Empties the download range so install sees only later writes. Both channels share it, so
        // a claim on one also forgets what was loaded for the other.
        iop->s.download_low = 0xFFFF;
        iop->s.download_high = 0;
        m[1] = 0;
        iop_put16(m + 2, d ? 0x56A9 : 0x2D54);
        return 0;
    case 2:
        // Tear down by kind before it is zeroed below; otherwise the port override would stay in
        // place.
        if (st.kind[d] == 2) {
            clear_localtalk(iop);
            remove_override(iop);
        }
        end_read(iop, d);
        st.owner[d] = st.kind[d] = st.open[d] = 0;
        m[1] = 0;
        return 0;
    case 3:
        return install(iop, d, m);
    case 4:
        // With d 0, request 4 releases the kernel if k matches its owner; otherwise it claims the
        // kernel for k, which requires both channels to be free.
        if (d == 0) {
            if (k == st.kernel_owner) {
                st.kernel_owner = 0;
                m[1] = m[2] = 0;
                return 0;
            }
            m[1] = st.kernel_owner;
            return 0xFA;
        }
        if (st.owner[0] || st.owner[1]) {
            m[1] = st.owner[0];
            m[2] = st.owner[1];
            return 0xFD;
        }
        if (st.kernel_owner) {
            m[1] = st.kernel_owner;
            m[2] = 0;
            return 0xFC;
        }
        st.kernel_owner = k;
        r = 6;
        [[fallthrough]];
    case 6:
        m[1] = 0;
        return 0;
    default:
        m[1] = m[2] = 0;
        return 0xFE;
    }
}

// ---- The kind's operations ----------------------------------------------------

void scc_iop_start(iop_t *iop)
{
    iop->s.control |= IOP_CTL_BYPASS;
    clear_state(iop);
    // Must follow clear_state, which zeroes it; 0 would mean the kernel is free.
    iop->s.scc.kernel_owner = 0xFF;
    SIOP_LOG(2, "SCC IOP: firmware started, bypass mode enabled");
}

void scc_iop_host_interrupt(iop_t *iop)
{
    iop_scc_state_t &st = iop->s.scc;
    for (int n = 1; n <= IOP_MSG_COUNT; n++) {
        if (iop->s.ram[IOP_XMT_BASE + n] != IOP_MSG_NEW)
            continue;
        uint8_t *m = iop_xmt_buffer(iop, n);
        SIOP_LOG(4, "SCC IOP: XmtMsg[%d] req=$%02x $%02x $%02x", n, m[0], m[1], m[2]);
        if (n == 1) {
            // Copied for the log because kernel_request rewrites the message in place.
            const uint8_t r = m[0], d = m[1], k = m[2];
            m[0] = kernel_request(iop, m);
            SIOP_LOG(3, "SCC IOP: kernel cmd $%02x drv %u client $%02x -> $%02x", r, d, k, m[0]);
        } else {
            // Messages 2 to 4 belong to channel A and 5 to 7 to B, t being read, write or control:
            // message 6 gives c 1, t 1.
            const int c = (n - 2) / 3, t = (n - 2) % 3;
            if (st.kind[c] == 0)
                m[0] = 0xFB;
            else if (st.kind[c] == 2)
                m[0] = localtalk_message(iop, n, m);
            else if (!serial_message(iop, n, c, t, m))
                continue;
        }
        // Completed only after the reply is written; a read left pending skips this.
        iop_complete_xmt(iop, n);
    }
    if (iop->s.ram[IOP_RCV_BASE + kLtMessage] == IOP_MSG_DONE) {
        // Both the idle state and the cleared rx_busy are conditions hand_over tests, so they come
        // before the call that posts the next frame.
        iop->s.ram[IOP_RCV_BASE + kLtMessage] = IOP_MSG_IDLE;
        st.rx_busy = 0;
        hand_over(iop);
    }
}

// The restored state records that the driver was open, but the override consists of host pointers
// and has to be installed again.
void scc_iop_restored(iop_t *iop)
{
    if (iop->s.scc.lt_open && scc_of(iop))
        scc_set_sdlc_port(scc_of(iop), &kPort, iop);
}

}  // namespace

// Stopping wipes the whole state, while detaching only removes the port override and leaves the
// state intact.
const iop_kind_t iop_scc_kind = {
    .name = "SCC IOP",
    .swim = 0,
    .expected_hash = 0,
    .start = scc_iop_start,
    .host_interrupt = scc_iop_host_interrupt,
    .irq_ack = nullptr,
    .register_events = nullptr,
    .stop = clear_state,
    .restored = scc_iop_restored,
    .detach = remove_override,
};
