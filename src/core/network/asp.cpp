// ASP server of the host node.
#include "core/network/asp.h"

#include <cstdlib>
#include <cstring>

#include "core/network/atalk_stack.h"
#include "core/object/log.h"

struct asp_write_t {
    asp_session_t *session;
    atp_request_t *request_handle;
    ddp_header_t requester;
    atp_request_record_t request;
    uint8_t request_data[ATP_DATA_MAX];
    uint8_t opcode;
    uint8_t params[ATP_DATA_MAX];
    uint32_t params_length;
    uint8_t data[ASP_REPLY_MAX];
    uint32_t fill;
};

namespace {

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kExpiryNs = 120 * kSecond;
constexpr uint64_t kTickleNs = 30 * kSecond;
constexpr uint64_t kSweepNs = 15 * kSecond;
constexpr int32_t kErrUnknownVersion = -1066;
constexpr int32_t kErrServerBusy = -1071;
constexpr int32_t kErrNoSession = -5022;
constexpr int32_t kErrNoCommand = -5024;
constexpr int32_t kErrMisc = -5014;
constexpr int32_t kErrWithReply = -5009;

asp_server_t *servers;
asp_state_t *current;
int handler_depth;
bool deferred_work;

log_category_t *cat()
{
    static log_category_t *c = log_category_get("asp");
    return c;
}

void be32(uint8_t *p, int32_t value)
{
    uint32_t v = (uint32_t)value;
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Packets a request has room for: 1 + the number of its highest bitmap bit.
int packets_allowed(uint8_t bitmap)
{
    int n = 1;
    for (int bit = 7; bit > 0; bit--)
        if (bitmap & (1u << bit)) {
            n = bit + 1;
            break;
        }
    return n;
}

void reply_user(const ddp_header_t *requester, const atp_request_record_t *request, uint8_t a,
                uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t user[4] = {a, b, c, d};
    atp_reply(requester, request, user, nullptr, 0, false);
}

void asp_send_reply(const ddp_header_t *requester, const atp_request_record_t *request,
                    const uint8_t *user, const uint8_t *data, size_t length)
{
    if (length <= (size_t)ATP_DATA_MAX) {
        atp_reply(requester, request, user, data, (int)length, false);
        return;
    }
    int allowed = packets_allowed(request->bitmap);
    int needed = (int)((length + ATP_DATA_MAX - 1) / ATP_DATA_MAX);
    if (needed > allowed) {
        log_printf(cat(), 1, "ASP: %d-byte reply cut to the %d packet(s) the request has room for",
                   (int)length, allowed);
        needed = allowed;
    }
    atp_response_t packets[8];
    for (int k = 0; k < needed; k++) {
        size_t from = (size_t)k * ATP_DATA_MAX;
        size_t to = from + ATP_DATA_MAX < length ? from + ATP_DATA_MAX : length;
        packets[k] =
            atp_response_t{data + from, (int)(to - from), user, 0, (uint8_t)(k == needed - 1)};
    }
    atp_send_response(requester, request, packets, needed);
}

void send_result(const ddp_header_t *requester, const atp_request_record_t *request, int32_t result,
                 const uint8_t *reply, size_t length)
{
    uint8_t user[4];
    be32(user, result);
    bool with_data = result == 0 || result == kErrWithReply;
    asp_send_reply(requester, request, user, with_data ? reply : nullptr, with_data ? length : 0);
}

int32_t call_command(asp_session_t *s, uint8_t opcode, const uint8_t *params, size_t count,
                     uint8_t *reply, size_t capacity, size_t *reply_length)
{
    const asp_server_t *server = s->server;
    *reply_length = 0;
    if (!server || !server->ops || !server->ops->command)
        return kErrNoCommand;
    handler_depth++;
    int32_t result = server->ops->command(server->context, s->ref, opcode, params, count, reply,
                                          capacity, reply_length);
    handler_depth--;
    if (*reply_length > capacity)
        *reply_length = capacity;
    return result;
}

asp_session_t *session_by_ref(uint16_t ref)
{
    if (!current)
        return nullptr;
    for (asp_session_t &s : current->sessions)
        if (s.used && s.ref == ref)
            return &s;
    return nullptr;
}

// Runs one command block (opcode first) for the session: the result and the
// reply length in the state's reply buffer.
int32_t run_block(asp_session_t *s, const uint8_t *data, int length, uint8_t bitmap,
                  size_t *reply_length)
{
    uint8_t opcode = length > 0 ? data[0] : 0;
    const uint8_t *params = length > 1 ? data + 1 : nullptr;
    size_t count = length > 1 ? (size_t)length - 1 : 0;
    size_t capacity = (size_t)ATP_DATA_MAX * (size_t)packets_allowed(bitmap);
    int32_t result = call_command(s, opcode, params, count, current->reply, capacity, reply_length);
    log_printf(cat(), 6, "ASP Command result: opcode=0x%02X result=0x%08X replyLen=%d", opcode,
               (unsigned)result, (int)*reply_length);
    return result;
}

void asp_session_close(asp_session_t *s)
{
    if (!s->used)
        return;
    s->used = 0;
    asp_write_t *w = s->pending_write;
    s->pending_write = nullptr;
    if (w) {
        w->session = nullptr;
        atp_cancel_request(w->request_handle);
    }
    for (asp_deferred_t &d : current->deferred)
        if (d.used && d.ref == s->ref)
            d.used = 0;
    const asp_server_t *server = s->server;
    if (server && server->ops && server->ops->close)
        server->ops->close(server->context, s->ref);
}

bool ref_in_use(uint32_t v)
{
    return session_by_ref((uint16_t)v) != nullptr;
}

bool id_in_use(uint32_t v)
{
    for (const asp_session_t &s : current->sessions)
        if (s.used && s.id == v)
            return true;
    return false;
}

// The next free value of a counter that runs 1..top: true with it in *out.
bool next_free(uint32_t &counter, uint32_t top, bool (*in_use)(uint32_t), uint32_t *out)
{
    for (uint32_t tries = 0; tries < top; tries++) {
        uint32_t v = counter >= 1 && counter <= top ? counter : 1;
        counter = v == top ? 1 : v + 1;
        if (!in_use(v)) {
            *out = v;
            return true;
        }
    }
    return false;
}

void open_session(const ddp_header_t *requester, const atp_request_record_t *request,
                  asp_server_t *entry)
{
    int32_t refusal = 0;
    asp_session_t *slot = nullptr;
    uint32_t ref = 0, id = 0;
    if (request->user[2] != 0x01 || request->user[3] != 0x00) {
        refusal = kErrUnknownVersion;
    } else {
        for (asp_session_t &s : current->sessions)
            if (!slot && !s.used)
                slot = &s;
        if (!slot || !next_free(current->next_ref, 65535, ref_in_use, &ref) ||
            !next_free(current->next_id, 255, id_in_use, &id) ||
            (entry->ops && entry->ops->open && !entry->ops->open(entry->context, (uint16_t)ref)))
            refusal = kErrServerBusy;
    }
    if (refusal) {
        log_printf(cat(), 1, "ASP OpenSess from node %u refused: %s", requester->src_node,
                   refusal == kErrUnknownVersion ? "unknown ASP version" : "server busy");
        uint16_t code = (uint16_t)(int16_t)refusal;
        reply_user(requester, request, 0, 0, (uint8_t)(code >> 8), (uint8_t)code);
        return;
    }
    uint64_t now = atalk_now();
    *slot =
        asp_session_t{1,   (uint16_t)ref, (uint8_t)id, request->user[1], requester->src_node, now,
                      now, nullptr,       entry};
    atalk_timer_arm(&current->sweep_slot, 0, kSweepNs);
    log_printf(cat(), 3, "ASP OpenSess: id=0x%02X ref=0x%04X node=%u wss=%u", id, ref,
               requester->src_node, slot->wss);
    reply_user(requester, request, entry->socket, (uint8_t)id, 0, 0);
}

void get_status(const ddp_header_t *requester, const atp_request_record_t *request,
                asp_server_t *entry)
{
    log_printf(cat(), 3, "ASP GetStatus: request from node=%u socket=%u", requester->src_node,
               requester->src_socket);
    uint8_t *block = nullptr;
    size_t length = 0;
    int result = -1;
    if (entry->ops && entry->ops->status)
        result = entry->ops->status(entry->context, &block, &length);
    if (result != 0 || !block)
        length = 0;
    if (length > (size_t)ASP_REPLY_MAX) {
        log_printf(cat(), 1, "ASP GetStatus: status block of %zu bytes cut to %zu", length,
                   (size_t)ASP_REPLY_MAX);
        length = ASP_REPLY_MAX;
    }
    const uint8_t zero[4] = {};
    asp_send_reply(requester, request, zero, block, length);
    std::free(block);
}

bool asp_command_is_deferred(const ddp_header_t *requester, const atp_request_record_t *request)
{
    for (const asp_deferred_t &d : current->deferred)
        if (d.used && d.request.tid == request->tid &&
            d.requester.src_node == requester->src_node &&
            d.requester.src_socket == requester->src_socket)
            return true;
    return false;
}

void asp_run_command(asp_session_t *s, const ddp_header_t *requester,
                     const atp_request_record_t *request)
{
    size_t reply_length = 0;
    int32_t result = run_block(s, request->data, request->length, request->bitmap, &reply_length);
    uint8_t opcode = request->length > 0 ? request->data[0] : 0;
    if (result == ASP_NOT_READY) {
        for (asp_deferred_t &d : current->deferred) {
            if (d.used)
                continue;
            d.used = 1;
            d.ref = s->ref;
            d.requester = *requester;
            d.request = *request;
            int n = request->length < ATP_DATA_MAX ? request->length : ATP_DATA_MAX;
            if (n > 0)
                std::memcpy(d.data, request->data, (size_t)n);
            d.request.data = d.data;
            d.request.length = n;
            log_printf(cat(), 3, "ASP Command deferred: session=0x%02X opcode=0x%02X", s->id,
                       opcode);
            return;
        }
        log_printf(cat(), 1, "ASP: no room to defer command 0x%02X", opcode);
        result = kErrMisc;
        reply_length = 0;
    }
    send_result(requester, request, result, current->reply, reply_length);
}

void asp_write_data(const atp_response_info_t *info, void *user)
{
    auto *w = static_cast<asp_write_t *>(user);
    if (!w || info->length <= 0)
        return;
    size_t room = sizeof w->data - w->fill;
    size_t n = (size_t)info->length < room ? (size_t)info->length : room;
    std::memcpy(w->data + w->fill, info->data, n);
    w->fill += (uint32_t)n;
}

void asp_write_done(atp_request_t *, int status, void *user)
{
    auto *w = static_cast<asp_write_t *>(user);
    if (!w)
        return;
    asp_session_t *s = w->session;
    if (!s) {
        std::free(w);
        return;
    }
    s->pending_write = nullptr;
    int32_t result = kErrMisc;
    uint8_t reply[ATP_DATA_MAX];
    size_t reply_length = 0;
    if (status != ATP_COMPLETE || !w->fill) {
        log_printf(cat(), 2, "ASP WriteContinue failed: result=%d write_len=%d", status,
                   (int)w->fill);
    } else {
        size_t length = w->params_length + w->fill;
        auto *block = static_cast<uint8_t *>(std::malloc(length));
        if (!s->server || !s->server->ops || !s->server->ops->command) {
            result = kErrNoCommand;
        } else if (block) {
            std::memcpy(block, w->params, w->params_length);
            std::memcpy(block + w->params_length, w->data, w->fill);
            result = call_command(s, w->opcode, block, length, reply, sizeof reply, &reply_length);
            if (result == ASP_NOT_READY)
                result = kErrMisc;
        }
        std::free(block);
    }
    log_printf(cat(), 6, "ASP Write complete: opcode=0x%02X result=0x%08X replyLen=%d dataLen=%d",
               w->opcode, (unsigned)result, (int)reply_length, (int)w->fill);
    send_result(&w->requester, &w->request, result, reply, reply_length);
    std::free(w);
    if (deferred_work && handler_depth == 0)
        asp_run_deferred();
}

void asp_write_continue(asp_session_t *s, const ddp_header_t *requester,
                        const atp_request_record_t *request)
{
    uint8_t opcode = request->length > 0 ? request->data[0] : 0;
    uint16_t sequence = (uint16_t)(request->user[2] << 8 | request->user[3]);
    log_printf(cat(), 6, "ASP Write: session=0x%02X seq=0x%04X opcode=0x%02X len=%d", s->id,
               sequence, opcode, request->length);
    if (s->pending_write) {
        log_printf(cat(), 2, "ASP Write: session 0x%02X already has a write waiting for its data",
                   s->id);
        send_result(requester, request, kErrMisc, nullptr, 0);
        return;
    }
    auto *w = static_cast<asp_write_t *>(std::calloc(1, sizeof(asp_write_t)));
    if (!w) {
        send_result(requester, request, kErrMisc, nullptr, 0);
        return;
    }
    w->session = s;
    w->requester = *requester;
    w->request = *request;
    int n = request->length < ATP_DATA_MAX ? request->length : ATP_DATA_MAX;
    if (n > 0)
        std::memcpy(w->request_data, request->data, (size_t)n);
    w->request.data = w->request_data;
    w->request.length = n;
    w->opcode = opcode;
    if (request->length > 1) {
        w->params_length = (uint32_t)(request->length < 580 ? request->length - 1 : ATP_DATA_MAX);
        std::memcpy(w->params, request->data + 1, w->params_length);
    }
    static const uint8_t buffer_size[2] = {ASP_REPLY_MAX >> 8, ASP_REPLY_MAX & 0xFF};
    atp_request_desc_t d{};
    d.destination = ddp_addr_t{0, s->node, s->wss};
    d.src_socket = s->server ? s->server->socket : ASP_FIRST_SOCKET;
    d.bitmap = 0xFF;
    d.exactly_once = 1;
    d.release = 0;
    d.user[0] = ASP_WRITE_CONTINUE;
    d.user[1] = s->id;
    d.user[2] = request->user[2];
    d.user[3] = request->user[3];
    d.data = buffer_size;
    d.length = 2;
    d.retry_ms = 5000;
    d.retry_count = 10;
    static const atp_callbacks_t callbacks = {asp_write_data, asp_write_done};
    log_printf(cat(), 6, "ASP WriteContinue: node=%u wss=%u bufSize=%u", s->node, s->wss,
               (unsigned)ASP_REPLY_MAX);
    s->pending_write = w;
    w->request_handle = atp_send_request(&d, &callbacks, w);
    if (!w->request_handle) {
        log_printf(cat(), 2, "ASP WriteContinue: failed to submit ATP request");
        s->pending_write = nullptr;
        std::free(w);
        send_result(requester, request, kErrMisc, nullptr, 0);
    }
}

// A request from the server's socket to the session's workstation socket
// whose answer is not awaited (Tickle, Attention).
atp_request_t *send_to_workstation(const asp_session_t *s, const uint8_t *user, int retries)
{
    atp_request_desc_t d{};
    d.destination = ddp_addr_t{0, s->node, s->wss};
    d.src_socket = s->server ? s->server->socket : ASP_FIRST_SOCKET;
    d.bitmap = 0x01;
    std::memcpy(d.user, user, 4);
    d.retry_ms = 2000;
    d.retry_count = retries;
    return atp_send_request(&d, nullptr, nullptr);
}

}  // namespace

// ---- Process-wide -------------------------------------------------------------

asp_server_t *asp_create(void)
{
    if (servers)
        return servers;
    servers = static_cast<asp_server_t *>(std::calloc(ASP_SERVERS, sizeof(asp_server_t)));
    if (!servers)
        return nullptr;
    servers[0].used = 1;
    servers[0].socket = ASP_FIRST_SOCKET;
    static const atp_socket_ops_t ops = {asp_request};
    atp_register_socket(ASP_FIRST_SOCKET, &ops, &servers[0]);
    atp_register_socket(ASP_ALIAS_SOCKET, &ops, &servers[0]);
    return servers;
}

void asp_set_first_server(const afp_asp_ops_t *ops, void *context)
{
    if (!servers)
        return;
    servers[0].ops = ops;
    if (ops)
        servers[0].context = context;
}

int asp_server_add(uint8_t socket, const afp_asp_ops_t *ops, void *context)
{
    if (!servers || atp_socket_registered(socket))
        return -1;
    for (int i = 1; i < ASP_SERVERS; i++) {
        if (servers[i].used)
            continue;
        static const atp_socket_ops_t handler = {asp_request};
        if (atp_register_socket(socket, &handler, &servers[i]) < 0)
            return -1;
        servers[i] = asp_server_t{1, socket, ops, ops ? context : nullptr};
        return i;
    }
    return -1;
}

void asp_server_close_sessions(int index)
{
    if (!servers || !current || index < 0 || index >= ASP_SERVERS)
        return;
    for (asp_session_t &s : current->sessions)
        if (s.used && s.server == &servers[index])
            asp_session_close(&s);
}

void asp_server_remove(int index)
{
    if (!servers || index < 1 || index >= ASP_SERVERS || !servers[index].used)
        return;
    asp_server_close_sessions(index);
    atp_unregister_socket(servers[index].socket);
    servers[index] = asp_server_t{};
}

void asp_server_attention(int index, uint16_t code)
{
    if (!servers || !current || index < 0 || index >= ASP_SERVERS)
        return;
    for (const asp_session_t &s : current->sessions)
        if (s.used && s.server == &servers[index])
            asp_attention(s.ref, code);
}

int asp_attention(uint16_t session_ref, uint16_t code)
{
    asp_session_t *s = session_by_ref(session_ref);
    if (!s || !s->node || !s->wss)
        return -1;
    log_printf(cat(), 3, "ASP Attention: session=0x%02X code=0x%04X → node=%u socket=%u", s->id,
               code, s->node, s->wss);
    const uint8_t user[4] = {ASP_ATTENTION, s->id, (uint8_t)(code >> 8), (uint8_t)code};
    return send_to_workstation(s, user, 2) ? 0 : -1;
}

void asp_run_deferred(void)
{
    if (!current)
        return;
    if (handler_depth > 0) {
        deferred_work = true;
        return;
    }
    do {
        deferred_work = false;
        for (asp_deferred_t &d : current->deferred) {
            if (!d.used)
                continue;
            asp_session_t *s = session_by_ref(d.ref);
            if (!s) {
                d.used = 0;
                continue;
            }
            size_t reply_length = 0;
            int32_t result =
                run_block(s, d.data, d.request.length, d.request.bitmap, &reply_length);
            if (result == ASP_NOT_READY)
                continue;
            d.used = 0;
            send_result(&d.requester, &d.request, result, current->reply, reply_length);
        }
    } while (deferred_work);
}

// ---- Per stack ----------------------------------------------------------------

asp_state_t *asp_state_create(void)
{
    auto *state = static_cast<asp_state_t *>(std::calloc(1, sizeof(asp_state_t)));
    if (!state)
        return nullptr;
    state->next_ref = 33;
    state->next_id = 1;
    return state;
}

void asp_state_clear(asp_state_t *state)
{
    if (!state)
        return;
    for (asp_session_t &s : state->sessions) {
        if (s.pending_write) {
            // The write's ATP request went with the stack's tables; its
            // completion will not come.
            std::free(s.pending_write);
        }
        s = asp_session_t{};
    }
    for (asp_deferred_t &d : state->deferred)
        d = asp_deferred_t{};
}

void asp_state_delete(asp_state_t *state)
{
    if (!state)
        return;
    if (current == state)
        current = nullptr;
    asp_state_clear(state);
    std::free(state);
}

void asp_register_events(atalk_stack_t *stack, asp_state_t *state)
{
    if (state)
        atalk_event_register(stack, &state->sweep_slot, "asp", "session_sweep", asp_session_sweep);
}

void asp_set_state(asp_state_t *state)
{
    if (!state && current)
        asp_state_clear(current);
    current = state;
}

void asp_close_all(void)
{
    if (!current)
        return;
    for (asp_session_t &s : current->sessions)
        asp_session_close(&s);
}

void asp_get_counters(const asp_state_t *state, uint16_t *next_ref, uint8_t *next_id)
{
    if (next_ref)
        *next_ref = state ? (uint16_t)state->next_ref : 0;
    if (next_id)
        *next_id = state ? (uint8_t)state->next_id : 0;
}

void asp_set_counters(asp_state_t *state, uint16_t next_ref, uint8_t next_id)
{
    if (!state)
        return;
    if (next_ref)
        state->next_ref = next_ref;
    if (next_id)
        state->next_id = next_id;
}

// ---- Object tree ----------------------------------------------------------------

bool asp_session_used(int index)
{
    return current && index >= 0 && index < ASP_SESSIONS && current->sessions[index].used;
}

bool asp_session_info(int index, asp_session_view_t *view)
{
    if (!view || !asp_session_used(index))
        return false;
    const asp_session_t &s = current->sessions[index];
    *view = asp_session_view_t{};
    view->session_ref = s.ref;
    view->client_node = s.node;
    view->wss = s.wss;
    view->server_socket = s.server ? s.server->socket : 0;
    const asp_server_t *server = s.server;
    if (server && server->ops) {
        if (server->ops->session) {
            const char *version = server->ops->session(server->context, s.ref);
            if (version) {
                std::strncpy(view->afp_version, version, sizeof view->afp_version - 1);
            }
        }
        if (server->ops->session_forks)
            view->open_forks = (uint32_t)server->ops->session_forks(server->context, s.ref);
    }
    uint64_t now = atalk_now();
    view->idle_ns = now > s.last_heard ? now - s.last_heard : 0;
    return true;
}

// ---- Requests and the sweep ----------------------------------------------------

void asp_request(const ddp_header_t *requester, const atp_request_record_t *request, void *user)
{
    auto *entry = static_cast<asp_server_t *>(user);
    if (!requester || !request || !entry || !entry->used || !current)
        return;
    uint8_t function = request->user[0];
    if (function == ASP_OPEN_SESS) {
        open_session(requester, request, entry);
        return;
    }
    if (function == ASP_GET_STATUS) {
        get_status(requester, request, entry);
        return;
    }
    asp_session_t *s = nullptr;
    for (asp_session_t &candidate : current->sessions)
        if (!s && candidate.used && candidate.id == request->user[1] &&
            candidate.node == requester->src_node)
            s = &candidate;
    if (!s) {
        if (function == ASP_CLOSE_SESS) {
            reply_user(requester, request, 0, 0, 0, 0);
        } else if (function == ASP_COMMAND || function == ASP_WRITE) {
            log_printf(cat(), 2, "ASP: function %u for unknown session 0x%02X from node %u",
                       function, request->user[1], requester->src_node);
            send_result(requester, request, kErrNoSession, nullptr, 0);
        }
        return;
    }
    s->last_heard = atalk_now();
    switch (function) {
    case ASP_CLOSE_SESS:
        log_printf(cat(), 3, "ASP CloseSess: session=0x%02X", s->id);
        asp_session_close(s);
        reply_user(requester, request, 0, 0, 0, 0);
        break;
    case ASP_COMMAND: {
        if (s->server != entry)
            break;
        uint16_t sequence = (uint16_t)(request->user[2] << 8 | request->user[3]);
        log_printf(cat(), 6, "ASP Command: session=0x%02X seq=0x%04X opcode=0x%02X len=%d", s->id,
                   sequence, request->length > 0 ? request->data[0] : 0, request->length);
        if (asp_command_is_deferred(requester, request))
            break;
        asp_run_command(s, requester, request);
        if (deferred_work)
            asp_run_deferred();
        break;
    }
    case ASP_TICKLE:
        break;
    case ASP_WRITE:
        asp_write_continue(s, requester, request);
        break;
    default:
        log_printf(cat(), 3, "ASP: unknown function %u on session 0x%02X", function, s->id);
        reply_user(requester, request, 0, 0, 0, 0);
        break;
    }
}

void asp_session_sweep(void *slot, uint64_t)
{
    auto *state = atalk_slot_owner<asp_state_t>(slot, offsetof(asp_state_t, sweep_slot));
    if (state != current)
        return;
    uint64_t now = atalk_now();
    for (asp_session_t &s : state->sessions) {
        if (!s.used)
            continue;
        for (const asp_deferred_t &d : state->deferred)
            if (d.used && d.ref == s.ref)
                s.last_heard = now;
        if (now >= s.last_heard + kExpiryNs) {
            log_printf(cat(), 1, "ASP: session 0x%04X expired after %llu s of silence", s.ref,
                       (unsigned long long)((now - s.last_heard) / kSecond));
            asp_session_close(&s);
        }
    }
    now = atalk_now();
    bool open = false;
    for (asp_session_t &s : state->sessions) {
        if (!s.used)
            continue;
        open = true;
        if (now < s.last_tickle + kTickleNs)
            continue;
        log_printf(cat(), 6, "ASP Tickle: session=0x%02X → node=%u socket=%u", s.id, s.node, s.wss);
        if (s.node && s.wss) {
            const uint8_t user[4] = {ASP_TICKLE, s.id, 0, 0};
            send_to_workstation(&s, user, 0);
        }
        s.last_tickle = now;
    }
    if (open)
        atalk_timer_arm(&state->sweep_slot, 0, kSweepNs);
}
