// EtherTalk and AARP of the host node.
#include "core/network/ethertalk.h"

#include <cstring>

#include "core/network/atalk_stack.h"
#include "core/object/log.h"

// The 2 in the first byte marks the address as locally administered and leaves the multicast bit
// clear, so it is a valid unicast source address. aarp_receive hands the same six bytes to askers,
// so frames and AARP answers agree.
const uint8_t ELAP_HOST_STATION[6] = {0x02, 0x00, 0x00, 'T', 'Q', 0x21};
const uint8_t ELAP_SNAP_DDP[5] = {0x08, 0x00, 0x07, 0x80, 0x9B};
const uint8_t ELAP_SNAP_AARP[5] = {0x00, 0x00, 0x00, 0x80, 0xF3};

namespace {

constexpr uint8_t kLlc[3] = {0xAA, 0xAA, 0x03};
constexpr uint8_t kAppleTalkMulticast[3] = {0x09, 0x00, 0x07};
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// In 802.3 the field after the addresses is a length up to this value; a larger one is an Ethernet
// II type.
constexpr unsigned kMax8023 = 1500;
// The largest extended datagram: the 13-byte long header plus 586 data bytes. Receiving keeps the
// same bound, since elap_receive_ddp refuses a length field of kDdpLengthLimit or more.
constexpr size_t kBodyMax = 599;
constexpr unsigned kDdpLengthLimit = 600;

log_category_t *cat()
{
    static log_category_t *c = log_category_get("appletalk");
    return c;
}

log_category_t *frame_cat()
{
    static log_category_t *c = log_category_get("llap");
    return c;
}

unsigned get16(const uint8_t *p)
{
    return (unsigned)p[0] << 8 | p[1];
}

void put16(uint8_t *p, unsigned v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// Takes frames to the host's own address, to everyone, and to any multicast that starts with the
// AppleTalk prefix. Zone multicasts differ in the last three bytes, so those are not compared.
bool for_host(const uint8_t *destination)
{
    return std::memcmp(destination, ELAP_HOST_STATION, 6) == 0 ||
           std::memcmp(destination, kBroadcast, 6) == 0 ||
           std::memcmp(destination, kAppleTalkMulticast, 3) == 0;
}

bool snap_is(const uint8_t *snap, const uint8_t *protocol)
{
    return std::memcmp(snap, kLlc, 3) == 0 && std::memcmp(snap + 3, protocol, 5) == 0;
}

// Both callers test host_net_known first, so the first network learned stays and later traffic
// cannot move the host.
void take_network(atalk_stack_t *stack, uint16_t network)
{
    stack->host_net = network;
    stack->host_net_known = 1;
    log_printf(cat(), 2, "EtherTalk: the host is node %u on network $%04X", ATALK_NODE, network);
}

// A response from the host's address on network to the asker of question.
void answer(atalk_stack_t *stack, const uint8_t *question, uint16_t network)
{
    uint8_t reply[AARP_PACKET];
    std::memcpy(reply, question, 6);  // hardware and protocol fields
    put16(reply + 6, AARP_RESPONSE);
    std::memcpy(reply + 8, ELAP_HOST_STATION, 6);
    reply[14] = 0;
    put16(reply + 15, network);
    reply[17] = ATALK_NODE;
    std::memcpy(reply + 18, question + 8, 10);
    elap_transmit(stack, question + 8, ELAP_SNAP_AARP, reply, sizeof reply);
}

}  // namespace

void atalk_set_elap_tx(atalk_stack_t *stack, atalk_elap_tx_fn fn, void *user)
{
    if (!stack)
        return;
    stack->elap_tx = fn;
    // A removed callback takes its user pointer along, so no stale pointer stays in the stack.
    stack->elap_user = fn ? user : nullptr;
}

void elap_receive(atalk_stack_t *stack, const uint8_t *frame, size_t length)
{
    // for_host comes last because it reads the frame, which the length test before it has to
    // cover. Frames rejected here are not counted as drops; on a shared wire they are ordinary
    // traffic.
    if (!stack || stack != atalk_active_stack() || length < ELAP_HEADER || !stack->enabled ||
        !for_host(frame))
        return;
    unsigned field = get16(frame + 12);
    if (field > kMax8023)
        return;
    // The field counts the 8 SNAP bytes and the body, but not the 14 bytes before them. It may be
    // smaller than what arrived, as short frames are padded: in a 60-byte frame, field 36 gives a
    // 28-byte AARP body and the other 10 bytes are ignored.
    if (field < 8 || field > length - 14) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "802.3 length %u in a %zu-byte frame", field,
                         length);
        return;
    }
    log_hexdump(frame_cat(), 11, "ELAP rx dump", frame, length, 0);
    const uint8_t *body = frame + ELAP_HEADER;
    size_t body_length = field - 8;
    if (snap_is(frame + 14, ELAP_SNAP_DDP)) {
        stack->stats.elap_rx++;
        // 21 is the 8 SNAP bytes plus a 13-byte long header, so the source network at 6 and source
        // node at 9 lie inside the body. The sender is learned before the datagram is checked, so
        // one addressed to another node still teaches its station.
        if (field >= 21)
            aarp_learn(stack, (uint16_t)get16(body + 6), body[9], frame + 6);
        elap_receive_ddp(stack, body, body_length);
    } else if (snap_is(frame + 14, ELAP_SNAP_AARP)) {
        stack->stats.elap_rx++;
        aarp_receive(stack, body, body_length);
    }
}

void elap_receive_ddp(atalk_stack_t *stack, const uint8_t *datagram, size_t length)
{
    if (length <= DDP_LONG_HEADER - 1) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "extended DDP of %zu bytes", length);
        return;
    }
    // The length is ten bits: the low two of the first byte and all of the second. The hop count
    // sits in the four bits above them, so $0C $20 means 3 hops and 32 bytes.
    unsigned field = (unsigned)(datagram[0] & 0x03) << 8 | datagram[1];
    // Trailing bytes beyond the field are allowed and cut off below, where field and not length
    // sizes the payload.
    if (field < DDP_LONG_HEADER || field > length || field >= kDdpLengthLimit) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "DDP length field %u in a %zu-byte datagram",
                         field, length);
        return;
    }
    ddp_header_t record{};
    record.kind = DDP_KIND_LONG;
    record.link = ATALK_LINK_ETHERTALK;
    record.hops = (uint8_t)((datagram[0] >> 2) & 0x0F);
    record.length = (uint16_t)field;
    record.checksum = (uint16_t)get16(datagram + 2);
    record.dst_net = (uint16_t)get16(datagram + 4);
    record.src_net = (uint16_t)get16(datagram + 6);
    record.dst_node = datagram[8];
    record.src_node = datagram[9];
    record.dst_socket = datagram[10];
    record.src_socket = datagram[11];
    record.type = datagram[12];
    // A node broadcast is taken whatever its network. The host's own node number counts while its
    // network is unknown, when the datagram names network 0 (this network), or when the networks
    // match.
    bool ours = record.dst_node == ATALK_BROADCAST ||
                (record.dst_node == ATALK_NODE && (!stack->host_net_known || record.dst_net == 0 ||
                                                   record.dst_net == stack->host_net));
    if (!ours) {
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "DDP for $%04X.%u", record.dst_net,
                         record.dst_node);
        return;
    }
    // Done after the address test, so the network comes from a sender that addressed this host or
    // everyone. Source network 0 says nothing and leaves the question open.
    if (!stack->host_net_known && record.src_net != 0)
        take_network(stack, record.src_net);
    // Set before dispatch, so handlers running under ddp_dispatch already see the link this
    // datagram came in on.
    stack->last_link = ATALK_LINK_ETHERTALK;
    ddp_log(4, "<- Mac (EtherTalk)", &record, field, field - DDP_LONG_HEADER);
    log_indent(4);
    log_hexdump(cat(), 9, "DDP rx dump", datagram, field, 0);
    ddp_dispatch(stack, &record, datagram + DDP_LONG_HEADER, field - DDP_LONG_HEADER);
    log_indent(-4);
}

void aarp_learn(atalk_stack_t *stack, uint16_t network, uint8_t node, const uint8_t *station)
{
    // The last sender is recorded even when its node number is unusable below, so the stack still
    // has a station to reach it by.
    std::memcpy(stack->last_sender, station, 6);
    stack->last_sender_valid = 1;
    // 0 means no node yet, $FF is broadcast and $FE is reserved on EtherTalk, so none can be the
    // key of an entry.
    if (node == 0 || node == 0xFE || node == 0xFF)
        return;
    // A known network and node pair is updated in place, which keeps pairs unique and lets a node
    // that changed its station be followed.
    for (int i = 7; i >= 0; i--) {
        aarp_entry_t &e = stack->aarp[i];
        if (e.valid && e.network == network && e.node == node) {
            std::memcpy(e.station, station, 6);
            return;
        }
    }
    // New pairs fill the 8 slots in turn. A ninth overwrites slot 0, the oldest inserted, however
    // recently it was refreshed.
    aarp_entry_t &e = stack->aarp[stack->aarp_next];
    e.valid = 1;
    e.network = network;
    e.node = node;
    std::memcpy(e.station, station, 6);
    stack->aarp_next = (stack->aarp_next + 1) % 8;
}

void aarp_set_host_address(atalk_stack_t *stack, uint16_t network)
{
    if (network != 0 && !stack->host_net_known)
        take_network(stack, network);
}

void aarp_receive(atalk_stack_t *stack, const uint8_t *packet, size_t length)
{
    if (length < AARP_PACKET) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "AARP packet of %zu bytes", length);
        return;
    }
    // Hardware type 1 is Ethernet and $809B is AppleTalk, with 6-byte and 4-byte addresses. The
    // fixed offsets below hold just for this combination.
    if (get16(packet) != 1 || get16(packet + 2) != 0x809B || packet[4] != 6 || packet[5] != 4) {
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "AARP for another hardware/protocol pair");
        return;
    }
    unsigned function = get16(packet + 6);
    uint16_t src_net = (uint16_t)get16(packet + 15), dst_net = (uint16_t)get16(packet + 25);
    uint8_t src_node = packet[17], dst_node = packet[27];
    log_printf(cat(), 4, "AARP %u from $%04X.%u for $%04X.%u", function, src_net, src_node, dst_net,
               dst_node);
    bool for_us = dst_node == ATALK_NODE &&
                  (!stack->host_net_known || dst_net == 0 || dst_net == stack->host_net);
    // A prober is still testing whether the address is free, so its source address is not learned.
    // Answering tells it that the host's node number is taken. With no network known yet, the
    // answer repeats the network probed for without adopting it.
    if (function == AARP_PROBE) {
        if (for_us)
            answer(stack, packet, stack->host_net_known ? stack->host_net : dst_net);
        return;
    }
    aarp_learn(stack, src_net, src_node, packet + 8);
    switch (function) {
    case AARP_REQUEST:
        if (!for_us)
            return;
        // This must precede the answer, which then carries the adopted network. If the host has
        // none and the request names network 0 from a node on $1234, it adopts $1234 and answers
        // from there.
        aarp_set_host_address(stack, dst_net ? dst_net : src_net);
        answer(stack, packet, stack->host_net_known ? stack->host_net : dst_net);
        return;
    case AARP_RESPONSE:
        return;
    default:
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "AARP function %u", function);
        return;
    }
}

// The stack must not be null. Success means the callback was given the frame; the buffer is local
// to this call, so the callback has to copy what it wants to keep.
int elap_transmit(atalk_stack_t *stack, const uint8_t *destination, const uint8_t *snap,
                  const uint8_t *body, size_t length)
{
    if (!stack->enabled || !stack->elap_tx) {
        stack->stats.tx_dropped++;
        return -1;
    }
    // A longer body is cut to fit the fixed frame buffer, and the 802.3 length written below is
    // taken from the cut size.
    if (length > kBodyMax)
        length = kBodyMax;
    uint8_t frame[ELAP_HEADER + kBodyMax];
    std::memcpy(frame, destination, 6);
    std::memcpy(frame + 6, ELAP_HOST_STATION, 6);
    put16(frame + 12, (unsigned)(length + 8));
    std::memcpy(frame + 14, kLlc, 3);
    std::memcpy(frame + 17, snap, 5);
    std::memcpy(frame + ELAP_HEADER, body, length);
    log_hexdump(frame_cat(), 11, "ELAP tx dump", frame, length + ELAP_HEADER, 0);
    stack->stats.elap_tx++;
    stack->elap_tx(stack->elap_user, frame, length + ELAP_HEADER);
    return 0;
}
