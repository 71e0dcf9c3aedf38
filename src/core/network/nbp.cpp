// NBP of the host node: the registry in the network record, lookups from the
// guest, host lookups and the name check.
#include "core/network/nbp.h"

#include <cstdio>
#include <cstring>

#include "core/network/atalk_stack.h"
#include "core/object/log.h"
#include "core/storage/macroman.h"

namespace {

constexpr int kTuplesMax = 15;
constexpr int kReplyTuples = 8;
const char *const kFunctions[] = {"", "BrRq", "Lookup", "LookupReply", "FwdReq"};

log_category_t *cat()
{
    static log_category_t *c = log_category_get("appletalk");
    return c;
}

struct name_t {
    uint8_t length;
    uint8_t bytes[NBP_NAME_MAX];
};

struct tuple_t {
    uint16_t network;
    uint8_t node;
    uint8_t socket;
    uint8_t enumerator;
    name_t object, type, zone;
};

nbp_entry_t *registry()
{
    return atalk_network_record()->nbp;
}

// UTF-8 to 1..32 Mac Roman characters, NUL-terminated in out: the length or -1.
int to_macroman(const char *text, char *out)
{
    uint8_t buffer[NBP_NAME_MAX];
    int n = text ? utf8_to_macroman(text, buffer, sizeof buffer) : -1;
    if (n < 1)
        return -1;
    std::memcpy(out, buffer, (size_t)n);
    out[n] = 0;
    return n;
}

int nbp_entry_fill(nbp_entry_t *entry, const nbp_entity_t *entity)
{
    *entry = nbp_entry_t{};
    if (!entity->object || !entity->type || !entity->socket)
        return -1;
    const char *zone = entity->zone && *entity->zone ? entity->zone : "*";
    int o = to_macroman(entity->object, entry->object);
    int t = to_macroman(entity->type, entry->type);
    int z = to_macroman(zone, entry->zone);
    if (o < 0 || t < 0 || z < 0)
        return -1;
    entry->object_length = (uint8_t)o;
    entry->type_length = (uint8_t)t;
    entry->zone_length = (uint8_t)z;
    entry->node = entity->node ? entity->node : ATALK_NODE;
    entry->socket = entity->socket;
    entry->network = entity->network;
    return 0;
}

uint8_t nbp_next_enumerator(uint8_t socket)
{
    atalk_network_t *net = atalk_network_record();
    unsigned candidate = net->nbp_enumerator ? net->nbp_enumerator : 1;
    for (int tries = 0; tries < 255; tries++) {
        bool taken = false;
        for (const nbp_entry_t &e : net->nbp)
            if (e.used && e.socket == socket && e.enumerator == candidate)
                taken = true;
        if (!taken) {
            net->nbp_enumerator = (uint8_t)(candidate == 255 ? 1 : candidate + 1);
            return (uint8_t)candidate;
        }
        candidate = candidate == 255 ? 1 : candidate + 1;
    }
    return 1;
}

bool same_name(const char *a, uint8_t an, const char *b, uint8_t bn)
{
    if (an != bn)
        return false;
    for (int i = 0; i < an; i++)
        if (macroman_upper((uint8_t)a[i]) != macroman_upper((uint8_t)b[i]))
            return false;
    return true;
}

bool nbp_name_taken(const nbp_entry_t *entry, int skip)
{
    for (int i = 0; i < NBP_REGISTRY; i++) {
        const nbp_entry_t &e = registry()[i];
        if (i == skip || !e.used)
            continue;
        if (same_name(e.object, e.object_length, entry->object, entry->object_length) &&
            same_name(e.type, e.type_length, entry->type, entry->type_length) &&
            same_name(e.zone, e.zone_length, entry->zone, entry->zone_length))
            return true;
    }
    return false;
}

bool any_zone(const name_t &zone)
{
    return zone.length == 0 || (zone.length == 1 && zone.bytes[0] == '*');
}

bool entry_matches(const nbp_entry_t &e, const tuple_t &t)
{
    bool zone = any_zone(t.zone) || (e.zone_length == 1 && e.zone[0] == '*') ||
                nbp_name_match((const uint8_t *)e.zone, e.zone_length, t.zone.bytes, t.zone.length);
    bool type = t.type.length ? nbp_name_match((const uint8_t *)e.type, e.type_length, t.type.bytes,
                                               t.type.length)
                              : e.type_length == 0;
    return zone && type &&
           nbp_name_match((const uint8_t *)e.object, e.object_length, t.object.bytes,
                          t.object.length);
}

bool put_name(uint8_t *packet, int &at, const name_t &name, int &would)
{
    would = at + 1 + name.length;
    if (would > (int)DDP_DATA_MAX)
        return false;
    packet[at++] = name.length;
    std::memcpy(packet + at, name.bytes, name.length);
    at += name.length;
    return true;
}

void nbp_send_tuples(atalk_stack_t *stack, const ddp_header_t *record, uint8_t function, uint8_t id,
                     const tuple_t *tuples, int count)
{
    uint8_t packet[DDP_DATA_MAX];
    packet[0] = (uint8_t)(function << 4 | (count & 0x0F));
    packet[1] = id;
    int at = 2, would = 0;
    for (int i = 0; i < count; i++) {
        const tuple_t &t = tuples[i];
        would = at + 5;
        bool fits = would <= (int)DDP_DATA_MAX;
        if (fits) {
            packet[at++] = (uint8_t)(t.network >> 8);
            packet[at++] = (uint8_t)t.network;
            packet[at++] = t.node;
            packet[at++] = t.socket;
            packet[at++] = t.enumerator;
            fits = put_name(packet, at, t.object, would) && put_name(packet, at, t.type, would) &&
                   put_name(packet, at, t.zone, would);
        }
        if (!fits) {
            log_printf(cat(), 2, "NBP reply too large (%d) – refusing", would);
            return;
        }
    }
    if (function >= 1 && function <= 4)
        log_printf(cat(), 5, "NBP -> Mac %s: tuples=%d nbpId=%u bytes=%d", kFunctions[function],
                   count, id, at);
    else
        log_printf(cat(), 5, "NBP -> Mac func=%d: tuples=%d nbpId=%u bytes=%d", function, count, id,
                   at);
    log_indent(4);
    ddp_transmit(stack, record, packet, (size_t)at);
    log_indent(-4);
}

void nbp_reply(atalk_stack_t *stack, const ddp_header_t *request, uint8_t id, tuple_t *tuples,
               int count)
{
    ddp_header_t out = ddp_reply_header(request, request->dst_socket, DDP_TYPE_NBP);
    if (out.link == ATALK_LINK_ETHERTALK) {
        if (count > kReplyTuples)
            count = kReplyTuples;
        for (int i = 0; i < count; i++)
            if (!tuples[i].network)
                tuples[i].network = stack->host_net;
    }
    nbp_send_tuples(stack, &out, NBP_LOOKUP_REPLY, id, tuples,
                    count > kTuplesMax ? kTuplesMax : count);
}

void name_from(name_t &name, const char *bytes, uint8_t length)
{
    name.length = length;
    std::memcpy(name.bytes, bytes, length);
}

void answer_lookup(atalk_stack_t *stack, const ddp_header_t *record, uint8_t id,
                   const tuple_t *request, int count)
{
    for (int i = 0; i < count; i++) {
        tuple_t reply[kReplyTuples];
        int n = 0;
        for (const nbp_entry_t &e : atalk_network_record()->nbp) {
            if (!e.used || !entry_matches(e, request[i]))
                continue;
            tuple_t &t = reply[n++];
            t.network = e.network;
            t.node = e.node;
            t.socket = e.socket;
            t.enumerator = e.enumerator;
            name_from(t.object, e.object, e.object_length);
            name_from(t.type, e.type, e.type_length);
            name_from(t.zone, e.zone, e.zone_length);
            if (n == kReplyTuples) {
                nbp_reply(stack, record, id, reply, n);
                n = 0;
            }
        }
        if (n)
            nbp_reply(stack, record, id, reply, n);
    }
}

void take_reply(atalk_stack_t *stack, uint8_t id, const tuple_t *tuples, int count)
{
    if (!stack->lookup_pending || id != stack->lookup_id || count < 1 || !stack->lookup_callback)
        return;
    for (int i = 0; i < count; i++) {
        const tuple_t &t = tuples[i];
        nbp_entry_info_t info{};
        macroman_to_utf8(t.object.bytes, t.object.length, info.object, sizeof info.object);
        macroman_to_utf8(t.type.bytes, t.type.length, info.type, sizeof info.type);
        macroman_to_utf8(t.zone.bytes, t.zone.length, info.zone, sizeof info.zone);
        info.socket = t.socket;
        info.node = t.node;
        info.network = t.network;
        log_printf(cat(), 4, "NBP reply: '%s:%s@%s' at %u:%u", info.object, info.type, info.zone,
                   t.node, t.socket);
        stack->lookup_callback(stack->lookup_user, &info);
    }
}

bool read_name(const uint8_t *data, size_t &at, size_t &left, name_t &name)
{
    if (!left)
        return false;
    uint8_t n = data[at];
    if (n > NBP_NAME_MAX || (size_t)n + 1 > left)
        return false;
    name.length = n;
    std::memcpy(name.bytes, data + at + 1, n);
    at += (size_t)n + 1;
    left -= (size_t)n + 1;
    return true;
}

// Parses up to count tuples; the number parsed.
int parse_tuples(const uint8_t *data, size_t length, int count, tuple_t *tuples)
{
    int parsed = 0;
    if (length < 10 || !count)
        return 0;
    size_t at = 2, left = length - 2;
    while (parsed < count && parsed < kTuplesMax && left > 7) {
        tuple_t &t = tuples[parsed];
        t.network = (uint16_t)(data[at] << 8 | data[at + 1]);
        t.node = data[at + 2];
        t.socket = data[at + 3];
        t.enumerator = data[at + 4];
        at += 5;
        left -= 5;
        if (!read_name(data, at, left, t.object) || !read_name(data, at, left, t.type) ||
            !read_name(data, at, left, t.zone))
            break;
        parsed++;
    }
    return parsed;
}

}  // namespace

bool nbp_name_match(const uint8_t *name, size_t n, const uint8_t *pattern, size_t m)
{
    if (m == 0)
        return n == 0;
    if (m == 1 && pattern[0] == '=')
        return true;
    size_t i = 0, j = 0;
    size_t star = (size_t)-1, resume = 0;
    while (i < n) {
        if (j < m && pattern[j] == NBP_WILDCARD) {
            star = ++j;
            resume = i;
        } else if (j < m && macroman_upper(pattern[j]) == macroman_upper(name[i])) {
            i++;
            j++;
        } else if (star != (size_t)-1) {
            j = star;
            i = ++resume;
        } else {
            return false;
        }
    }
    while (j < m && pattern[j] == NBP_WILDCARD)
        j++;
    return j == m;
}

int nbp_register_entity(nbp_handle_t *handle, const nbp_entity_t *entity)
{
    if (!handle || !entity)
        return -1;
    nbp_entry_t *table = registry();
    nbp_entry_t fresh;
    if (*handle) {
        int index = (int)(*handle - table);
        if (*handle < table || index >= NBP_REGISTRY)
            return -1;
        if (nbp_entry_fill(&fresh, entity) < 0)
            return -1;
        fresh.used = 1;
        fresh.enumerator = fresh.socket == table[index].socket ? table[index].enumerator
                                                               : nbp_next_enumerator(fresh.socket);
        if (nbp_name_taken(&fresh, index))
            return -1;
        table[index] = fresh;
        return 0;
    }
    int index = -1;
    for (int i = 0; i < NBP_REGISTRY && index < 0; i++)
        if (!table[i].used)
            index = i;
    if (index < 0) {
        log_printf(cat(), 1, "NBP: registry full, cannot register '%s:%s'",
                   entity->object ? entity->object : "", entity->type ? entity->type : "");
        return -1;
    }
    if (nbp_entry_fill(&fresh, entity) < 0)
        return -1;
    fresh.enumerator = nbp_next_enumerator(fresh.socket);
    fresh.used = 1;
    if (nbp_name_taken(&fresh, -1)) {
        log_printf(cat(), 2, "NBP: name conflict for '%s:%s@%s'", entity->object, entity->type,
                   fresh.zone);
        return -1;
    }
    table[index] = fresh;
    *handle = &table[index];
    log_printf(cat(), 3, "NBP register: object='%s' type='%s' zone='%s' socket=%u enum=%u",
               entity->object, entity->type, fresh.zone, fresh.socket, fresh.enumerator);
    return 0;
}

int nbp_register(nbp_handle_t *handle, const char *object, const char *type, uint8_t socket)
{
    const nbp_entity_t entity = {object, type, "*", socket, ATALK_NODE, 0};
    return nbp_register_entity(handle, &entity);
}

int nbp_register_checked(nbp_handle_t *handle, const char *label, const char *object,
                         const char *type, uint8_t socket, bool publish, char *message, size_t size)
{
    char own[160];
    if (!message || !size) {
        message = own;
        size = sizeof own;
    }
    message[0] = 0;
    if (atalk_name_check(label, object, message, size) < 0)
        return -1;
    if (!publish)
        return 0;
    if (nbp_register(handle, object, type, socket) < 0) {
        std::snprintf(message, size, "the name '%s' is already taken on the network", object);
        return -1;
    }
    return 0;
}

void nbp_unregister(nbp_handle_t *handle)
{
    if (!handle)
        return;
    nbp_entry_t *table = registry();
    nbp_entry_t *e = *handle;
    if (e && e >= table && e < table + NBP_REGISTRY && e->used) {
        log_printf(cat(), 3, "NBP unregister: object='%s' type='%s'", e->object, e->type);
        *e = nbp_entry_t{};
    }
    *handle = nullptr;
}

int atalk_name_check(const char *label, const char *name, char *message, size_t size)
{
    char dummy[1];
    if (!message || !size) {
        message = dummy;
        size = sizeof dummy;
    }
    if (!name || !*name) {
        std::snprintf(message, size, "%s is required", label);
        return -1;
    }
    uint8_t buffer[128];
    int n = utf8_to_macroman(name, buffer, sizeof buffer);
    if (n >= 0) {
        if (n >= 1 && n <= NBP_NAME_MAX)
            return 0;
        std::snprintf(message, size, "%s max %d characters ('%s' is %d)", label, NBP_NAME_MAX, name,
                      n);
        return -1;
    }
    // Find the first character Mac Roman lacks.
    const char *cursor = name;
    while (*cursor) {
        const char *start = cursor;
        if (utf8_decode_char(&cursor) < 0) {
            cursor = start + 1;
            continue;
        }
        char one[8] = {};
        std::memcpy(one, start, (size_t)(cursor - start));
        uint8_t out[4];
        if (utf8_to_macroman(one, out, sizeof out) < 0) {
            std::snprintf(message, size,
                          "%s '%s': '%s' cannot be written in MacRoman, the Mac's character set",
                          label, name, one);
            return -1;
        }
    }
    std::snprintf(message, size, "%s '%s' cannot be written in MacRoman", label, name);
    return -1;
}

int nbp_lookup(const char *object, const char *type, const char *zone, uint8_t socket,
               nbp_reply_fn callback, void *user)
{
    atalk_stack_t *stack = atalk_active_stack();
    if (!object || !type || !callback || !socket || !stack || !stack->enabled)
        return -1;
    if (!zone || !*zone)
        zone = "*";
    tuple_t t{};
    char o[NBP_NAME_MAX + 1], ty[NBP_NAME_MAX + 1], z[NBP_NAME_MAX + 1];
    int on = to_macroman(object, o), tn = to_macroman(type, ty), zn = to_macroman(zone, z);
    if (on < 0 || tn < 0 || zn < 0)
        return -1;
    name_from(t.object, o, (uint8_t)on);
    name_from(t.type, ty, (uint8_t)tn);
    name_from(t.zone, z, (uint8_t)zn);
    t.node = ATALK_NODE;
    t.socket = socket;
    uint8_t id = (uint8_t)(stack->last_lookup_id + 1);
    if (!id)
        id = 1;
    stack->last_lookup_id = id;
    stack->lookup_pending = 1;
    stack->lookup_id = id;
    stack->lookup_callback = callback;
    stack->lookup_user = user;
    log_printf(cat(), 4, "NBP lookup '%s:%s@%s' (id=%u, replies to socket %u)", object, type, zone,
               id, socket);
    const ddp_addr_t everyone = {0, ATALK_BROADCAST, DDP_SOCKET_NBP};
    ddp_header_t record = ddp_host_header(stack, &everyone, socket, DDP_TYPE_NBP);
    uint8_t packet[2 + 5 + 3 * (1 + NBP_NAME_MAX)];
    packet[0] = (uint8_t)(NBP_LOOKUP << 4 | 1);
    packet[1] = id;
    int at = 2, would = 0;
    packet[at++] = 0;
    packet[at++] = 0;
    packet[at++] = ATALK_NODE;
    packet[at++] = socket;
    packet[at++] = 0;
    put_name(packet, at, t.object, would);
    put_name(packet, at, t.type, would);
    put_name(packet, at, t.zone, would);
    return ddp_transmit(stack, &record, packet, (size_t)at);
}

void nbp_lookup_clear(atalk_stack_t *stack)
{
    stack->lookup_pending = 0;
    stack->lookup_id = 0;
    stack->lookup_callback = nullptr;
    stack->lookup_user = nullptr;
}

int nbp_registry_size(void)
{
    return NBP_REGISTRY;
}

bool nbp_entry_used(int index)
{
    return index >= 0 && index < NBP_REGISTRY && registry()[index].used;
}

bool nbp_entry_get(int index, nbp_entry_info_t *out)
{
    if (!out || !nbp_entry_used(index))
        return false;
    const nbp_entry_t &e = registry()[index];
    *out = nbp_entry_info_t{};
    macroman_to_utf8((const uint8_t *)e.object, e.object_length, out->object, sizeof out->object);
    macroman_to_utf8((const uint8_t *)e.type, e.type_length, out->type, sizeof out->type);
    macroman_to_utf8((const uint8_t *)e.zone, e.zone_length, out->zone, sizeof out->zone);
    out->socket = e.socket;
    out->node = e.node;
    out->network = e.network;
    return true;
}

void nbp_input(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data, size_t length)
{
    if (record->dst_socket != DDP_SOCKET_NBP)
        log_printf(cat(), 4, "NBP rx on unexpected dstSock=%u (expected 2)", record->dst_socket);
    stack->stats.nbp_packets++;
    int function = length ? data[0] >> 4 : 0;
    int count = length ? data[0] & 0x0F : 0;
    unsigned id = length > 1 ? data[1] : 0;
    if (function >= 1 && function <= 4)
        log_printf(cat(), 4, "NBP <- Mac %s: tuples=%d nbpId=%u len=%zu", kFunctions[function],
                   count, id, length);
    else
        log_printf(cat(), 4, "NBP <- Mac func=%d: tuples=%d nbpId=%u len=%zu", function, count, id,
                   length);
    log_indent(4);
    tuple_t tuples[kTuplesMax];
    int parsed = 0;
    if (length <= 1) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "NBP packet of %zu bytes", length);
    } else if ((parsed = parse_tuples(data, length, count, tuples)) != count) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "NBP packet claims %d tuples, %d parse",
                         count, parsed);
    } else if (function == NBP_BRRQ || function == NBP_LOOKUP || function == NBP_FWDREQ) {
        answer_lookup(stack, record, (uint8_t)id, tuples, parsed);
    } else if (function == NBP_LOOKUP_REPLY) {
        take_reply(stack, (uint8_t)id, tuples, parsed);
    } else {
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "NBP function %d", function);
    }
    log_indent(-4);
}
