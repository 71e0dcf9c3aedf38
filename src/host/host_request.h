// The host request channel: the engine side of the protocol through which a
// host client drives the engine with commands. While a command runs, the
// engine queues named events for it; a command that starts a scheduler run
// or a background job completes later; long operations report progress; each
// command gets one JSON result on the channel's ring (at most 262143 bytes).
//
// The host side (attaching channels and a current request, dispatching,
// draining) is not part of this platform: with nothing attached every
// operation takes its idle path, so results are printed by their callers,
// scripts never wait for a run and background-capable file operations
// complete in the call that started them. Emulation thread only; no locks.
#pragma once

#include <cstdint>

#include "core/object/value.h"
#include "host/msg_ring.h"

// Record types on the channel's ring.
constexpr int32_t HOST_RECORD_RESULT = 16;    // host id, ok, n, 0, n bytes of JSON
constexpr int32_t HOST_RECORD_PROGRESS = 17;  // n, n bytes of text
constexpr int32_t HOST_RECORD_EVENT = 20;     // as progress

constexpr uint32_t HOST_RESULT_LIMIT = 262144;  // a result is shorter than this
constexpr uint32_t HOST_EVENT_SIZE = 16384;     // event size setting; texts up to 16 less
constexpr int HOST_PENDING_MAX = 16;

// Byte offsets of the shared header's words that the engine side uses.
enum {
    HOST_HDR_NOTIFY = 32,   // woken after each posting
    HOST_HDR_STATE = 40,    // HOST_CHANNEL_CLOSED: nothing more is posted
    HOST_HDR_POSTED = 60,   // records posted
    HOST_HDR_PARKED = 64,   // results parked in the overflow slot
    HOST_HDR_DROPPED = 76,  // records dropped because the ring was full
    HOST_HDR_BYTES = 80,
};
constexpr uint32_t HOST_CHANNEL_CLOSED = 2;

struct host_pending_t {
    uint32_t engine_id;
    uint32_t host_id;
    int32_t job;
};

struct host_channel_t {
    uint32_t *header;  // shared words, at least HOST_HDR_BYTES bytes
    msg_ring_t ring;   // engine -> host
    struct {
        char text[HOST_RESULT_LIMIT];  // a whole result with its terminator
        uint32_t len;
        uint32_t host_id;  // while a command is served: that command's host id
        uint32_t ok;
        uint8_t ready;
        uint32_t reserved;  // set to 0 whenever the slot is filled
    } overflow;
    uint32_t client;  // the calling client
    uint8_t connected;
    uint8_t begun;  // an entry was registered during the command being served
    host_pending_t pending[HOST_PENDING_MAX];
    uint32_t pending_count;
    uint32_t id_counter;
};

struct host_request_event_t {
    uint64_t stamp;
    char *text;  // owned
    host_request_event_t *next;
};

struct host_request_t {
    host_request_t *next;  // queue of waiting requests
    uint32_t client;
    uint32_t id;
    uint8_t cancelled;
    uint8_t continues_async;
    int32_t status;   // -1 once cancelled while queued
    uint32_t run_id;  // the scheduler run the request started; 0 none
    uint64_t events_taken;
    uint8_t closed;  // no more events accepted
    uint64_t events_sent;
    host_request_event_t *events_head, *events_tail;
};

// ---- What the engine's callers use -----------------------------------------

// Queues the event `name` with the members of the map fields (self-describing
// JSON) for the current request, falling back to the map fallback when the
// whole event is over the size limit. True when queued, with *truncated
// telling whether the fallback was used; false (and *truncated false) when no
// request is current or nothing could be formatted.
bool host_event_emit(const char *name, const value_t *fields, const value_t *fallback,
                     bool *truncated);
bool host_request_cancelled(void);
bool host_request_active(void);

// Brackets a method call from a script; leave answers true when the call
// continues asynchronously (the script then yields).
uint64_t host_request_scope_enter(bool may_continue_async);
bool host_request_scope_leave(uint64_t saved);

// Local operations (one at a time; ids have the top bit set).
uint32_t host_request_new_local_id(void);
void host_request_local_set_job(uint32_t id, int32_t job);
uint32_t host_request_local_parent(uint32_t id);
void host_request_local_finish(uint32_t id, bool ok, const char *text);
bool host_request_take_error(char *buffer, size_t size);
bool host_request_set_result(uint32_t id, const value_t *value);
bool host_request_take_result(value_t *out);

// Flags the client's queued and current requests; answers how many.
int host_request_cancel_client(uint32_t client);

// Background-capable operations: begin answers an id to tie a job to, or 0
// when the operation must run synchronously.
uint32_t host_request_begin(void);
void host_request_set_job(uint32_t id, int32_t job);
void host_request_progress(uint32_t id, uint64_t done, uint64_t total);
void host_request_finish(uint32_t id, bool ok, const char *json);
void host_request_fail(uint32_t id, const char *text);

bool host_ring_post(host_channel_t *channel, int32_t type, const char *text);

// Run ownership (false or 0 without a scheduler).
bool host_request_run_active(uint32_t client);
uint32_t host_request_run_id(void);
bool host_request_stop_run(uint32_t client);
bool host_request_stop_run_if(uint32_t client, uint32_t run_id);

// ---- What a host side attaches (nothing on this platform) -----------------

// Clears a channel and lays its ring over buffer (size a power of two); the
// ring's positions are published in the header's words 0 (head) and 1 (tail).
void host_channel_init(host_channel_t *channel, uint32_t *header, void *buffer, uint32_t size);
// Attaches the process and serving channels (NULL detaches).
void host_request_attach(host_channel_t *process, host_channel_t *serving);
// Makes request current and executing (NULL: none); the queue is the host's.
void host_request_set_current(host_request_t *request);
// The hook that keeps the host responsive while the engine waits for a run.
void host_request_set_wait_hook(void (*hook)(void));
// Frees the events of a request.
void host_request_free_events(host_request_t *request);
