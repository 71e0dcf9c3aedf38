// The object tree of the ADSP endpoint: its packet size, the live
// connection ends of the active endpoint and its statistics. Everything is
// read-only apart from closing a connection end.
#include <cstdint>

#include "core/network/adsp.h"
#include "core/object/obj_node.h"
#include "core/object/obj_set.h"

struct adsp_t {
    obj_set_t connections;
};

namespace {

constexpr int kIndex[ADSP_CONNECTIONS] = {0, 1, 2, 3, 4, 5, 6, 7};

const char *const kStates[] = {"closed", "listening", "opening", "established", "open", nullptr};

adsp_t *module_record()
{
    return adsp_create();
}

// The connection end behind an entry node, or NULL when it is not in use.
adsp_conn_t *conn_of(obj_node_t *node)
{
    const int *index = static_cast<const int *>(obj_data(node));
    adsp_endpoint_t *ep = adsp_state();
    if (!index || !ep || !ep->conns[*index].used)
        return nullptr;
    return &ep->conns[*index];
}

void get_max_data(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(2, ADSP_DATA_MAX);
}

void get_stat(value_t *out, obj_node_t *, const obj_member_t *member)
{
    adsp_endpoint_t *ep = adsp_state();
    *out = ep ? obj_get_u64_at(ep->stats, member) : val_uint(8, 0);
}

// Connection fields, selected by the member's user word.
enum field_t : uint64_t {
    F_ID,
    F_LOCAL_SOCKET,
    F_REMOTE_NODE,
    F_REMOTE_SOCKET,
    F_LOCAL_CID,
    F_REMOTE_CID,
    F_SEND_SEQ,
    F_RECV_SEQ,
    F_SEND_WDW_SEQ,
    F_RECV_WDW,
    F_UNACKED,
    F_BYTES_IN,
    F_BYTES_OUT,
    F_RETRANSMITS,
};

void get_field(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const adsp_conn_t *c = conn_of(node);
    uint64_t v = 0;
    if (c) {
        switch (member->user) {
        case F_ID:
            v = (uint32_t)c->id;
            break;
        case F_LOCAL_SOCKET:
            v = c->local_socket;
            break;
        case F_REMOTE_NODE:
            v = c->peer.node;
            break;
        case F_REMOTE_SOCKET:
            v = c->peer.socket;
            break;
        case F_LOCAL_CID:
            v = c->local_cid;
            break;
        case F_REMOTE_CID:
            v = c->remote_cid;
            break;
        case F_SEND_SEQ:
            v = c->send_seq;
            break;
        case F_RECV_SEQ:
            v = c->recv_seq;
            break;
        case F_SEND_WDW_SEQ:
            v = c->send_wdw_seq;
            break;
        case F_RECV_WDW:
            v = c->recv_wdw;
            break;
        case F_UNACKED:
            v = c->send_seq - c->first_unacked;
            break;
        case F_BYTES_IN:
            v = c->bytes_in;
            break;
        case F_BYTES_OUT:
            v = c->bytes_out;
            break;
        case F_RETRANSMITS:
            v = c->retransmits;
            break;
        default:
            break;
        }
    }
    *out = val_uint(member->width, v);
}

void get_state(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const adsp_conn_t *c = conn_of(node);
    *out = val_enum(c ? c->state : ADSP_CLOSED, kStates, 5);
}

void get_role(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const adsp_conn_t *c = conn_of(node);
    *out = val_str(c && c->initiator ? "initiator" : "responder");
}

void m_close(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    adsp_conn_t *c = conn_of(node);
    if (!c) {
        *out = val_error("that connection is already closed");
        return;
    }
    adsp_close(adsp_state(), c, "closed from the object model");
    *out = val_none();
}

obj_node_t *entry_get(obj_node_t *, int index)
{
    adsp_endpoint_t *ep = adsp_state();
    if (index < 0 || index >= ADSP_CONNECTIONS || !ep || !ep->conns[index].used)
        return nullptr;
    return obj_set_at(&module_record()->connections, index, const_cast<int *>(&kIndex[index]));
}

int entry_next(obj_node_t *, int index)
{
    adsp_endpoint_t *ep = adsp_state();
    for (int i = index + 1; ep && i < ADSP_CONNECTIONS; i++)
        if (ep->conns[i].used)
            return i;
    return -1;
}

constexpr obj_member_t field(const char *name, const char *doc, uint8_t width, field_t f)
{
    return obj_attr(name, doc, VK_UINT, width, get_field, nullptr, f);
}

const obj_member_t connection_members[] = {
    field("id", "Stable identity of this connection end", 4, F_ID),
    obj_attr("state", "Connection-end state (Inside AppleTalk 12-5)", VK_ENUM, 0, get_state,
             nullptr, 0, 0, 0, kStates),
    obj_attr("role", "initiator if we sent the first open request, else responder", VK_STRING, 0,
             get_role),
    field("local_socket", "Socket this end owns", 1, F_LOCAL_SOCKET),
    field("remote_node", "LLAP node of the remote end", 1, F_REMOTE_NODE),
    field("remote_socket", "Socket of the remote end", 1, F_REMOTE_SOCKET),
    field("local_cid", "Our ConnID", 2, F_LOCAL_CID),
    field("remote_cid", "The remote end's ConnID", 2, F_REMOTE_CID),
    field("send_seq", "SendSeq — next new byte we will send", 4, F_SEND_SEQ),
    field("recv_seq", "RecvSeq — next byte we expect", 4, F_RECV_SEQ),
    field("send_wdw_seq", "SendWdwSeq — last byte the peer has room for", 4, F_SEND_WDW_SEQ),
    field("recv_wdw", "RecvWdw — bytes we advertise room for", 2, F_RECV_WDW),
    field("unacked", "Bytes sent but not yet acknowledged", 4, F_UNACKED),
    field("bytes_in", "Stream bytes accepted on this connection", 8, F_BYTES_IN),
    field("bytes_out", "Stream bytes transmitted on this connection", 8, F_BYTES_OUT),
    field("retransmits", "Retransmission events on this connection", 8, F_RETRANSMITS),
    obj_method("close", "Send close advice and drop this connection end", nullptr, 0, VK_NONE,
               m_close),
};

const obj_class_t connection_class = {.name = "adsp_connection",
                                      .members = connection_members,
                                      .count =
                                          sizeof connection_members / sizeof connection_members[0],
                                      .doc = "One ADSP connection end of the host node"};

constexpr obj_member_t stat(const char *name, const char *doc, adsp_stat_t index)
{
    return obj_attr(name, doc, VK_UINT, 8, get_stat, nullptr, (uint64_t)index * 8);
}

const obj_member_t stats_members[] = {
    stat("packets_in", "ADSP packets accepted from the wire", ADSP_STAT_PACKETS_IN),
    stat("packets_out", "ADSP packets put on the wire", ADSP_STAT_PACKETS_OUT),
    stat("bytes_in", "Stream bytes delivered to clients", ADSP_STAT_BYTES_IN),
    stat("bytes_out", "Stream bytes transmitted", ADSP_STAT_BYTES_OUT),
    stat("opens", "Connections that reached the open state", ADSP_STAT_OPENS),
    stat("open_denials", "Open requests denied, in either direction", ADSP_STAT_OPEN_DENIALS),
    stat("retransmits", "Retransmission events", ADSP_STAT_RETRANSMITS),
    stat("out_of_sequence", "Data packets discarded as out of sequence", ADSP_STAT_OUT_OF_SEQUENCE),
    stat("forward_resets", "Forward resets sent or accepted", ADSP_STAT_FORWARD_RESETS),
    stat("attentions_in", "Attention messages accepted", ADSP_STAT_ATTENTIONS_IN),
    stat("attentions_out", "Attention messages sent", ADSP_STAT_ATTENTIONS_OUT),
    stat("timeouts", "Connection ends torn down by the connection timer", ADSP_STAT_TIMEOUTS),
    stat("malformed", "Packets discarded as malformed", ADSP_STAT_MALFORMED),
};

const obj_class_t stats_class = {.name = "adsp_stats",
                                 .members = stats_members,
                                 .count = sizeof stats_members / sizeof stats_members[0],
                                 .doc = "Counters of the ADSP endpoint"};

const obj_member_t adsp_members[] = {
    obj_attr("max_data", "ADSP data bytes per packet (Inside AppleTalk 12-12)", VK_UINT, 2,
             get_max_data),
};

const obj_class_t adsp_class = {.name = "adsp",
                                .members = adsp_members,
                                .count = 1,
                                .doc = "The AppleTalk Data Stream Protocol endpoint of the host"};

const obj_collection_desc_t connections_desc = {
    .collection = {.element_class = &connection_class,
                   .by_index = {.get = entry_get, .next = entry_next}},
    .class_name = "adsp_connections",
    .class_doc = "ADSP connection ends of the host node",
    .entries_doc = "Live ADSP connection ends"};

}  // namespace

adsp_t *adsp_create(void)
{
    static adsp_t record;
    return &record;
}

void adsp_register_objects(obj_node_t *parent)
{
    adsp_t *m = module_record();
    obj_node_t *node = obj_new(&adsp_class, nullptr, "adsp");
    if (!node)
        return;
    obj_set_category(node, OBJ_CATEGORY_ADVANCED);
    if (parent)
        obj_attach(parent, node);
    obj_node_t *connections = obj_new_collection(&connections_desc, nullptr, "connections");
    obj_node_t *stats = obj_new(&stats_class, nullptr, "stats");
    if (connections)
        obj_attach(node, connections);
    if (stats)
        obj_attach(node, stats);
    m->connections.cls = &connection_class;
    if (connections)
        obj_set_bind(&m->connections, connections);
}
