// DDP of the host node: both header forms, sending on the record's link,
// summaries, and delivery by type with the echoer and the RTMP rule.
#include "core/network/ddp.h"

#include <cstring>

#include "core/network/atalk_modules.h"
#include "core/network/atalk_stack.h"
#include "core/object/log.h"

namespace {

const uint8_t kBroadcastStation[6] = {0x09, 0x00, 0x07, 0xFF, 0xFF, 0xFF};

log_category_t *cat()
{
    static log_category_t *c = log_category_get("appletalk");
    return c;
}

void put16(uint8_t *p, unsigned v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// The station address of the record's destination node, or NULL.
const uint8_t *station_of(const atalk_stack_t *stack, const ddp_header_t *record)
{
    if (record->dst_node == ATALK_BROADCAST)
        return kBroadcastStation;
    for (const aarp_entry_t &e : stack->aarp)
        if (e.valid && e.node == record->dst_node &&
            (!record->dst_net || e.network == record->dst_net))
            return e.station;
    return stack->last_sender_valid ? stack->last_sender : nullptr;
}

int transmit_ethertalk(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data,
                       size_t length)
{
    const uint8_t *station = station_of(stack, record);
    if (!station) {
        atalk_count_drop(stack, ATALK_DROP_NOT_TRANSMITTED, "no station address for node %u",
                         record->dst_node);
        return -1;
    }
    ddp_log(5, "-> Mac (EtherTalk)", record, (unsigned)(length + DDP_LONG_HEADER), length);
    uint8_t datagram[DDP_LONG_HEADER + DDP_DATA_MAX];
    put16(datagram, (unsigned)(length + DDP_LONG_HEADER));
    put16(datagram + 2, 0);
    put16(datagram + 4, record->dst_net);
    put16(datagram + 6, stack->host_net);
    datagram[8] = record->dst_node;
    datagram[9] = ATALK_NODE;
    datagram[10] = record->dst_socket;
    datagram[11] = record->src_socket;
    datagram[12] = record->type;
    std::memcpy(datagram + DDP_LONG_HEADER, data, length);
    stack->stats.ddp_out++;
    return elap_transmit(stack, station, ELAP_SNAP_DDP, datagram, length + DDP_LONG_HEADER);
}

void echo(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data, size_t length)
{
    if (record->dst_socket != DDP_SOCKET_ECHO) {
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "AEP on socket %u", record->dst_socket);
        return;
    }
    if (!length) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "AEP packet with no data");
        return;
    }
    if (data[0] != 1) {
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "AEP function %u", data[0]);
        return;
    }
    uint8_t reply[DDP_DATA_MAX];
    size_t n = length < sizeof reply ? length : sizeof reply;
    std::memcpy(reply, data, n);
    reply[0] = 2;
    ddp_header_t out = ddp_reply_header(record, DDP_SOCKET_ECHO, DDP_TYPE_AEP);
    log_printf(cat(), 3, "AEP: echoing %zu bytes", n);
    ddp_transmit(stack, &out, reply, n);
}

}  // namespace

ddp_header_t ddp_reply_header(const ddp_header_t *request, uint8_t src_socket, uint8_t type)
{
    ddp_header_t out{};
    out.dst_node = request->src_node;
    out.src_node = ATALK_NODE;
    out.kind = request->kind;
    out.link = request->link;
    out.dst_net = request->src_net;
    out.src_net = request->dst_net;
    out.dst_socket = request->src_socket;
    out.src_socket = src_socket;
    out.type = type;
    return out;
}

ddp_header_t ddp_host_header(const atalk_stack_t *stack, const ddp_addr_t *destination,
                             uint8_t src_socket, uint8_t type)
{
    ddp_header_t out{};
    out.dst_node = destination->node;
    out.src_node = ATALK_NODE;
    out.link = stack->last_link;
    out.kind = stack->last_link == ATALK_LINK_ETHERTALK ? DDP_KIND_LONG : DDP_KIND_SHORT;
    out.dst_net = destination->net;
    out.dst_socket = destination->socket;
    out.src_socket = src_socket;
    out.type = type;
    return out;
}

int ddp_send(const ddp_addr_t *destination, uint8_t src_socket, uint8_t type, const uint8_t *data,
             size_t length)
{
    atalk_stack_t *stack = atalk_active_stack();
    if (!destination || !stack || !stack->enabled || length > DDP_DATA_MAX)
        return -1;
    ddp_header_t record = ddp_host_header(stack, destination, src_socket, type);
    return ddp_transmit(stack, &record, data, length);
}

int ddp_transmit(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data,
                 size_t length)
{
    if (!stack || !record || length < 1 || length > DDP_DATA_MAX || !data)
        return -1;
    if (record->link == ATALK_LINK_ETHERTALK)
        return transmit_ethertalk(stack, record, data, length);
    ddp_log(5, "-> Mac", record, (unsigned)(length + DDP_SHORT_HEADER), length);
    uint8_t datagram[DDP_SHORT_HEADER + DDP_DATA_MAX];
    put16(datagram, (unsigned)(length + DDP_SHORT_HEADER));
    datagram[2] = record->dst_socket;
    datagram[3] = record->src_socket;
    datagram[4] = record->type;
    std::memcpy(datagram + DDP_SHORT_HEADER, data, length);
    log_indent(4);
    log_hexdump(cat(), 9, "DDP tx dump", datagram, length + DDP_SHORT_HEADER, 0);
    log_indent(-4);
    stack->stats.ddp_out++;
    const llap_header_t llap = {record->dst_node, ATALK_NODE, record->kind};
    return llap_transmit(stack, &llap, datagram, length + DDP_SHORT_HEADER);
}

void ddp_log(int level, const char *direction, const ddp_header_t *record, unsigned total,
             size_t data_length)
{
    static const char *const names[] = {"",    "RTMP-Resp", "NBP", "ATP",
                                        "AEP", "RTMP-Req",  "ZIP", "ADSP"};
    if (!record || !direction || log_level(cat()) < level)
        return;
    if (record->type >= 1 && record->type <= 7)
        log_printf(cat(), level,
                   "DDP %s [%s] type=0x%02X total=%u payload=%zu dstSock=%u srcSock=%u", direction,
                   names[record->type], record->type, total, data_length, record->dst_socket,
                   record->src_socket);
    else
        log_printf(cat(), level, "DDP %s type=0x%02X total=%u payload=%zu dstSock=%u srcSock=%u",
                   direction, record->type, total, data_length, record->dst_socket,
                   record->src_socket);
}

void ddp_dispatch(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data,
                  size_t length)
{
    stack->stats.ddp_in++;
    switch (record->type) {
    case DDP_TYPE_NBP:
        nbp_input(stack, record, data, length);
        break;
    case DDP_TYPE_ATP:
        atp_input(stack, record, data, length);
        break;
    case DDP_TYPE_AEP:
        echo(stack, record, data, length);
        break;
    case DDP_TYPE_RTMP_REQ:
        // Accepted and left unanswered, so that the guest finds no router.
        if (length == 1 && data[0] == 1)
            break;
        if (!length)
            log_printf(cat(), 3, "RTMP req with no payload");
        else
            log_printf(cat(), 3, "RTMP req unexpected payload len=%zu first=0x%02X", length,
                       data[0]);
        break;
    case DDP_TYPE_ADSP:
        adsp_ddp_input(record, data, length);
        break;
    default:
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "DDP type %02X", record->type);
        break;
    }
}
