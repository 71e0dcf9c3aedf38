// The object tree of program linking: the ports a browse found, the
// sessions in use and the counters, all read from the active machine's
// state, and the browse() method.
#include <cstdint>
#include <cstring>

#include "core/network/ppc_linking.h"
#include "core/object/obj_node.h"

namespace {

// Entry i holds i. Nodes carry a pointer into this table as their data and index_of reads the
// number back, so the entries must keep fixed addresses and cover both PPC_PORTS (32) and
// PPC_SESSIONS (8).
constexpr int kIndex[PPC_PORTS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                   16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Indexed by the session state, so the first four strings must keep the order of
// ppc_session_state_t: state 2 shows as "requested". The null closes the list and is not part of
// the count of 5 that get_session_state passes.
const char *const kStates[] = {"free", "connecting", "requested", "open", "failed", nullptr};

// A node without data yields -1, which the range checks in port_of and session_of turn into a null
// entry.
int index_of(obj_node_t *node)
{
    const int *index = static_cast<const int *>(obj_data(node));
    return index ? *index : -1;
}

// The port is looked up again on every read instead of being remembered, because the list can
// change under a node that is still held. If port_count drops from 5 to 2, the node for index 3
// gets null here and the getters fall back to empty values.
const ppc_port_t *port_of(obj_node_t *node)
{
    int i = index_of(node);
    const ppc_state_t *st = ppctoolbox_active();
    return i >= 0 && i < st->port_count ? &st->ports[i] : nullptr;
}

// Used slots can have gaps between them, so the used flag decides and not a count. The node stands
// for the slot: once the slot is taken again, the same node shows the new session, and only the id
// tells the two apart.
const ppc_session_t *session_of(obj_node_t *node)
{
    int i = index_of(node);
    const ppc_state_t *st = ppctoolbox_active();
    return i >= 0 && i < PPC_SESSIONS && st->sessions[i].used ? &st->sessions[i] : nullptr;
}

// ---- ppc --------------------------------------------------------------------------------

void get_browsing(value_t *out, obj_node_t *, const obj_member_t *)
{
    const ppc_state_t *st = ppctoolbox_active();
    bool listing = false;
    // The browsing flag alone is not enough: at least one session in use must also have its list
    // field set, or the attribute reads false.
    for (const ppc_session_t &s : st->sessions)
        listing |= s.used && s.list;
    *out = val_bool(st->browsing && listing);
}

void m_browse(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    char message[160];
    // The reason goes through "%s" so that a percent sign inside it is not taken as a format.
    // Success returns no value, since the ports turn up later in the active state.
    if (ppctoolbox_browse(message, sizeof message) != 0)
        *out = val_error("%s", message);
    else
        *out = val_none();
}

const obj_member_t ppc_members[] = {
    obj_attr("browsing", "True while a port browse is still waiting on the network", VK_BOOL, 1,
             get_browsing),
    obj_method("browse",
               "Look for program-linking ports on the network; run the scheduler, then read "
               "`ports`",
               nullptr, 0, VK_NONE, m_browse),
};

const obj_class_t ppc_class = {
    .name = "ppc",
    .members = ppc_members,
    .count = sizeof ppc_members / sizeof ppc_members[0],
    .doc = "Program-to-program communication: network ports, sessions, statistics"};

// ---- Ports --------------------------------------------------------------------------------

enum port_field_t : uint64_t { P_NAME, P_TYPE, P_MACHINE, P_NODE, P_SOCKET };

// One getter serves three attributes; the P_ value given in port_members arrives as member->user.
// Whatever is neither P_NAME nor P_TYPE falls through to the machine name, so a further text
// attribute needs its own case here.
void get_port_text(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const ppc_port_t *p = port_of(node);
    const char *text = !p                       ? ""
                       : member->user == P_NAME ? p->name
                       : member->user == P_TYPE ? p->type
                                                : p->machine;
    *out = val_str(text);
}

// Both fields are single bytes, hence the width of 1. A port that is no longer listed reads as 0,
// and any tag other than P_NODE gives the socket.
void get_port_number(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const ppc_port_t *p = port_of(node);
    *out = val_uint(1, !p ? 0 : member->user == P_NODE ? p->node : p->socket);
}

// False can also mean that the port is no longer listed, so a caller that cares must check the
// name as well.
void get_port_auth(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const ppc_port_t *p = port_of(node);
    *out = val_bool(p && p->auth_required);
}

const obj_member_t port_members[] = {
    obj_attr("name", "Port name as the guest's PPC browser shows it", VK_STRING, 0, get_port_text,
             nullptr, P_NAME),
    obj_attr("type", "Port type string; applications use <signature>ep01", VK_STRING, 0,
             get_port_text, nullptr, P_TYPE),
    obj_attr("machine", "NBP name of the machine holding the port", VK_STRING, 0, get_port_text,
             nullptr, P_MACHINE),
    obj_attr("node", "LLAP node of that machine", VK_UINT, 1, get_port_number, nullptr, P_NODE),
    obj_attr("socket", "Its PPC connection-listening socket", VK_UINT, 1, get_port_number, nullptr,
             P_SOCKET),
    obj_attr("auth_required", "True if the port refuses guest links", VK_BOOL, 1, get_port_auth),
};

const obj_class_t port_class = {.name = "ppc_port",
                                .members = port_members,
                                .count = sizeof port_members / sizeof port_members[0],
                                .doc = "A program-linking port found on the network"};

// Does no range check of its own: port_get and port_lookup pass only indexes below port_count. The
// const_cast is there because node data is a plain pointer; index_of only reads through it.
obj_node_t *port_node(int index)
{
    return obj_set_at(&ppctoolbox_module()->port_nodes, index, const_cast<int *>(&kIndex[index]));
}

obj_node_t *port_get(obj_node_t *, int index)
{
    // The limit is port_count and not PPC_PORTS, so array entries beyond the listed ports count as
    // absent.
    if (index < 0 || index >= ppctoolbox_active()->port_count)
        return nullptr;
    return port_node(index);
}

// Ports are packed from 0, so the next one is simply index + 1. With three ports, -1 leads to 0, 1
// leads to 2, and 2 gives -1, the end.
int port_next(obj_node_t *, int index)
{
    return index + 1 < ppctoolbox_active()->port_count ? index + 1 : -1;
}

// Two machines may offer ports of the same name; the lowest index wins and the others can be
// reached only by index. The comparison is case-sensitive, and a null key ends the loop before the
// first comparison.
obj_node_t *port_lookup(obj_node_t *, const char *key)
{
    const ppc_state_t *st = ppctoolbox_active();
    for (int i = 0; key && i < st->port_count; i++)
        if (std::strcmp(st->ports[i].name, key) == 0)
            return port_node(i);
    return nullptr;
}

const obj_collection_desc_t ports_desc = {
    .collection = {.element_class = &port_class,
                   .by_index = {.get = port_get, .next = port_next},
                   .by_key = {.lookup = port_lookup}},
    .class_name = "ppc_ports",
    .class_doc = "Program-linking ports found on the network by browse",
    .entries_doc = "Program-linking ports found on the network by browse"};

// ---- Sessions ---------------------------------------------------------------------------

enum session_field_t : uint64_t { S_ID, S_PEER_NODE, S_BYTES_IN, S_BYTES_OUT };

// The width comes from the attribute's own table entry (4 for the id, 1 for the node, 8 for the
// byte counts), so one getter can return them all. A slot that is not in use reads as 0.
void get_session_number(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const ppc_session_t *s = session_of(node);
    uint64_t v = 0;
    if (s) {
        switch (member->user) {
        case S_ID:
            // Going through uint32_t first stops a negative id from being sign-extended to 64
            // bits: -1 becomes 0xFFFFFFFF, which still fits the attribute's four bytes.
            v = (uint32_t)s->id;
            break;
        case S_PEER_NODE:
            v = s->peer_node;
            break;
        case S_BYTES_IN:
            v = s->bytes_in;
            break;
        default:
            v = s->bytes_out;
            break;
        }
    }
    *out = val_uint(member->width, v);
}

void get_session_state(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const ppc_session_t *s = session_of(node);
    *out = val_enum(s ? s->state : PPC_FREE, kStates, 5);
}

// A slot that is no longer in use reads "responder" too, so the role means something only while
// the state is other than "free".
void get_session_role(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const ppc_session_t *s = session_of(node);
    *out = val_str(s && s->initiator ? "initiator" : "responder");
}

void get_session_port(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const ppc_session_t *s = session_of(node);
    *out = val_str(s ? s->port_name : "");
}

const obj_member_t session_members[] = {
    obj_attr("id", "Stable identity of this session", VK_UINT, 4, get_session_number, nullptr,
             S_ID),
    obj_attr("state", "Session state", VK_ENUM, 0, get_session_state, nullptr, 0, 0, 0, kStates),
    obj_attr("role", "initiator if we asked for the session, else responder", VK_STRING, 0,
             get_session_role),
    obj_attr("port", "The port at the far end", VK_STRING, 0, get_session_port),
    obj_attr("peer_node", "LLAP node of the far end", VK_UINT, 1, get_session_number, nullptr,
             S_PEER_NODE),
    obj_attr("bytes_in", "Session bytes received", VK_UINT, 8, get_session_number, nullptr,
             S_BYTES_IN),
    obj_attr("bytes_out", "Session bytes sent", VK_UINT, 8, get_session_number, nullptr,
             S_BYTES_OUT),
};

const obj_class_t session_class = {.name = "ppc_session",
                                   .members = session_members,
                                   .count = sizeof session_members / sizeof session_members[0],
                                   .doc = "A program-linking session of the host"};

// Like port_node, this relies on its callers for the range: session_get and session_lookup pass
// only slots that are in use.
obj_node_t *session_node(int index)
{
    return obj_set_at(&ppctoolbox_module()->session_nodes, index,
                      const_cast<int *>(&kIndex[index]));
}

obj_node_t *session_get(obj_node_t *, int index)
{
    // The order of the tests matters: the index must be known to lie within the array before
    // sessions[index] is read.
    if (index < 0 || index >= PPC_SESSIONS || !ppctoolbox_active()->sessions[index].used)
        return nullptr;
    return session_node(index);
}

// Steps over free slots. With slots 0 and 4 in use, -1 leads to 0, 0 leads to 4, and 4 gives -1.
int session_next(obj_node_t *, int index)
{
    const ppc_state_t *st = ppctoolbox_active();
    for (int i = index + 1; i < PPC_SESSIONS; i++)
        if (st->sessions[i].used)
            return i;
    return -1;
}

// Several sessions can have the same port name; the lowest slot in use is returned. Free slots are
// skipped, so a name left behind in one cannot match.
obj_node_t *session_lookup(obj_node_t *, const char *key)
{
    const ppc_state_t *st = ppctoolbox_active();
    for (int i = 0; key && i < PPC_SESSIONS; i++)
        if (st->sessions[i].used && std::strcmp(st->sessions[i].port_name, key) == 0)
            return session_node(i);
    return nullptr;
}

const obj_collection_desc_t sessions_desc = {
    .collection = {.element_class = &session_class,
                   .by_index = {.get = session_get, .next = session_next},
                   .by_key = {.lookup = session_lookup}},
    .class_name = "ppc_sessions",
    .class_doc = "Program-linking sessions in use",
    .entries_doc = "Program-linking sessions in use"};

// ---- Statistics --------------------------------------------------------------------------

void get_stat(value_t *out, obj_node_t *, const obj_member_t *member)
{
    *out = obj_get_u64_at(ppctoolbox_active()->stats, member);
}

constexpr obj_member_t stat(const char *name, const char *doc, ppc_stat_t index)
{
    // get_stat hands the member to obj_get_u64_at, which expects a byte offset into the stats
    // array, hence the factor 8 for uint64_t counters. PPC_STAT_BLOCKS_IN is 3, so its offset is
    // 24.
    return obj_attr(name, doc, VK_UINT, 8, get_stat, nullptr, (uint64_t)index * 8);
}

const obj_member_t stats_members[] = {
    stat("sessions_opened", "Sessions that reached the open state", PPC_STAT_SESSIONS_OPENED),
    stat("sessions_rejected", "Session requests the far side turned down",
         PPC_STAT_SESSIONS_REJECTED),
    stat("sessions_refused", "Session requests we turned down", PPC_STAT_SESSIONS_REFUSED),
    stat("blocks_in", "Message blocks received", PPC_STAT_BLOCKS_IN),
    stat("blocks_out", "Message blocks sent", PPC_STAT_BLOCKS_OUT),
    stat("browses", "Port browses started", PPC_STAT_BROWSES),
    stat("malformed", "Message blocks discarded as malformed", PPC_STAT_MALFORMED),
};

const obj_class_t stats_class = {.name = "ppc_stats",
                                 .members = stats_members,
                                 .count = sizeof stats_members / sizeof stats_members[0],
                                 .doc = "Counters of program linking"};

}  // namespace

void ppctoolbox_register_objects(obj_node_t *parent)
{
    ppc_module_t *m = ppctoolbox_module();
    if (!m)
        return;
    obj_node_t *node = obj_new(&ppc_class, nullptr, "ppc");
    if (!node)
        return;
    // With a null parent the tree is still built, but its root stays unattached.
    if (parent)
        obj_attach(parent, node);
    obj_node_t *ports = obj_new_collection(&ports_desc, nullptr, "ports");
    obj_node_t *sessions = obj_new_collection(&sessions_desc, nullptr, "sessions");
    obj_node_t *stats = obj_new(&stats_class, nullptr, "stats");
    // Each child is checked on its own, so one that could not be created costs only its own
    // branch.
    if (ports)
        obj_attach(node, ports);
    if (sessions) {
        obj_set_category(sessions, OBJ_CATEGORY_ADVANCED);
        obj_attach(node, sessions);
    }
    if (stats) {
        obj_set_category(stats, OBJ_CATEGORY_ADVANCED);
        obj_attach(node, stats);
    }
    // port_node and session_node draw their nodes from these two sets, so each set needs its
    // element class and the collection it belongs to.
    m->port_nodes.cls = &port_class;
    m->session_nodes.cls = &session_class;
    if (ports)
        obj_set_bind(&m->port_nodes, ports);
    if (sessions)
        obj_set_bind(&m->session_nodes, sessions);
}
