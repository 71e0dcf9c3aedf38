// The server side of the AppleTalk Session Protocol: sessions on the ATP
// sockets of up to four AFP servers, each AFP command handed to the server's
// afp_asp_ops_t with the reply cut to what the workstation's request has
// room for, Write data fetched with WriteContinue, tickles, expiry of silent
// sessions, attentions, and a small queue for commands whose answer is not
// ready yet (the command operation returns ASP_NOT_READY; asp_run_deferred
// asks again).
//
// The server table is process-wide; the sessions live in a per-stack state
// that the network record points ASP at (asp_set_state).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/appletalk.h"
#include "core/network/atp.h"
#include "core/network/ddp.h"

struct atalk_stack_t;

constexpr int ASP_SERVERS = 4;
constexpr int ASP_SESSIONS = 8;
constexpr int ASP_DEFERRED = 8;
constexpr int ASP_REPLY_MAX = 8 * ATP_DATA_MAX;  // 4624
constexpr uint8_t ASP_FIRST_SOCKET = 8;
constexpr uint8_t ASP_ALIAS_SOCKET = 54;
constexpr int32_t ASP_NOT_READY = 0x7FFFFFFF;

enum : uint8_t {
    ASP_CLOSE_SESS = 1,
    ASP_COMMAND = 2,
    ASP_GET_STATUS = 3,
    ASP_OPEN_SESS = 4,
    ASP_TICKLE = 5,
    ASP_WRITE = 6,
    ASP_WRITE_CONTINUE = 7,
    ASP_ATTENTION = 8,
};

// An AFP server as ASP calls it; context is the server record. Any slot may
// be NULL.
struct afp_asp_ops_t {
    bool (*open)(void *context, uint16_t session_ref);
    void (*close)(void *context, uint16_t session_ref);
    // 0, a negative AFP result (-5009 still carries a reply), or
    // ASP_NOT_READY; *reply_length is preset to 0.
    int32_t (*command)(void *context, uint16_t session_ref, uint8_t opcode, const uint8_t *params,
                       size_t count, uint8_t *reply, size_t capacity, size_t *reply_length);
    // 0 with a heap block that ASP frees after replying.
    int (*status)(void *context, uint8_t **block, size_t *length);
    int (*session_forks)(void *context, uint16_t session_ref);
    const char *(*session)(void *context, uint16_t session_ref);
};

struct asp_server_t {
    uint8_t used;
    uint8_t socket;
    const afp_asp_ops_t *ops;
    void *context;
};

struct asp_write_t;

struct asp_session_t {
    uint8_t used;
    uint16_t ref;
    uint8_t id;
    uint8_t wss;
    uint8_t node;
    uint64_t last_heard;
    uint64_t last_tickle;
    asp_write_t *pending_write;
    asp_server_t *server;
};

struct asp_deferred_t {
    uint8_t used;
    uint16_t ref;
    ddp_header_t requester;
    atp_request_record_t request;
    uint8_t data[ATP_DATA_MAX];
};

struct asp_state_t {
    asp_session_t sessions[ASP_SESSIONS];
    uint32_t next_ref;
    uint32_t next_id;
    atalk_event_fn sweep_slot;
    asp_deferred_t deferred[ASP_DEFERRED];
    uint8_t reply[ASP_REPLY_MAX];
};

// What the object tree shows of a session.
struct asp_session_view_t {
    uint32_t session_ref;
    uint32_t client_node;
    uint32_t wss;
    uint32_t server_socket;
    char afp_version[24];
    uint32_t open_forks;
    uint64_t idle_ns;
};

// ---- Process-wide -------------------------------------------------------------

asp_server_t *asp_create(void);
void asp_set_first_server(const afp_asp_ops_t *ops, void *context);
// The entry index 1..3, or -1.
int asp_server_add(uint8_t socket, const afp_asp_ops_t *ops, void *context);
void asp_server_remove(int index);
void asp_server_close_sessions(int index);
void asp_server_attention(int index, uint16_t code);
int asp_attention(uint16_t session_ref, uint16_t code);
void asp_run_deferred(void);

// ---- Per stack ----------------------------------------------------------------

asp_state_t *asp_state_create(void);
void asp_state_delete(asp_state_t *state);
void asp_state_clear(asp_state_t *state);
void asp_register_events(atalk_stack_t *stack, asp_state_t *state);
void asp_set_state(asp_state_t *state);
void asp_close_all(void);
void asp_get_counters(const asp_state_t *state, uint16_t *next_ref, uint8_t *next_id);
void asp_set_counters(asp_state_t *state, uint16_t next_ref, uint8_t next_id);

// ---- Object tree ----------------------------------------------------------------

bool asp_session_used(int index);
bool asp_session_info(int index, asp_session_view_t *view);

// The request handler of the ASP sockets; entry is the asp_server_t.
void asp_request(const ddp_header_t *requester, const atp_request_record_t *request, void *entry);
void asp_session_sweep(void *slot, uint64_t data);
