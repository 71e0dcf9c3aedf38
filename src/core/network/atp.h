// The AppleTalk Transaction Protocol of the host node, as responder and as
// requester.
//
// Responder: a service registers a request handler on its DDP socket
// (atp_register_socket) and answers each request with atp_send_response or
// atp_reply, from inside the handler or later. Exactly-once requests are
// kept in a cache that answers retransmissions without the service until a
// release or the release timer frees them; a service that declines an XO
// request without answering calls atp_xo_forget.
//
// Requester: atp_send_request starts a transaction with retries; every new
// response packet goes to the response callback and the end to the
// completion with ATP_COMPLETE, ATP_RETRIES_EXHAUSTED or ATP_CANCELLED.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/ddp.h"

struct atalk_stack_t;

constexpr int ATP_DATA_MAX = 578;
constexpr size_t ATP_HEADER = 8;
constexpr int ATP_SLOTS = 16;
constexpr int ATP_HANDLERS = 8;

enum : uint8_t {
    ATP_TREQ = 0x40,
    ATP_TRESP = 0x80,
    ATP_TREL = 0xC0,
    ATP_XO = 0x20,
    ATP_EOM = 0x10,
    ATP_STS = 0x08,
};
enum { ATP_COMPLETE = 0, ATP_RETRIES_EXHAUSTED = 1, ATP_CANCELLED = 2 };

// A request as its handler sees it.
struct atp_request_record_t {
    uint8_t control;
    uint8_t bitmap;
    uint16_t tid;
    uint8_t user[4];
    const uint8_t *data;
    int length;  // 0..578
};

typedef void (*atp_request_fn)(const ddp_header_t *requester, const atp_request_record_t *request,
                               void *user);
// What a socket's service offers; only the request handler is taken.
struct atp_socket_ops_t {
    atp_request_fn request;
};

// One response packet handed to atp_send_response.
struct atp_response_t {
    const uint8_t *data;
    int length;           // 0..578
    const uint8_t *user;  // 4 bytes, or NULL for the request's own
    uint8_t sts;
    uint8_t eom;
};

// What a host requester asks for.
struct atp_request_desc_t {
    ddp_addr_t destination;
    uint8_t src_socket;
    uint8_t bitmap;  // not 0
    int exactly_once;
    uint8_t release;  // TRel timeout indicator (low 3 bits)
    uint8_t user[4];
    const uint8_t *data;
    int length;         // 0..578
    uint32_t retry_ms;  // 0: 2000 ms
    int retry_count;    // negative: without end
};

// A response packet as the requester's callback sees it.
struct atp_response_info_t {
    uint8_t sequence;
    uint8_t reserved;
    uint8_t eom;
    uint8_t sts;
    uint8_t remaining;  // responses still wanted after this one
    uint8_t user[4];
    const uint8_t *data;
    int length;
};

struct atp_request_t;
typedef void (*atp_response_fn)(const atp_response_info_t *info, void *user);
typedef void (*atp_completion_fn)(atp_request_t *handle, int status, void *user);
struct atp_callbacks_t {
    atp_response_fn response;
    atp_completion_fn completion;
};

// A host request slot; its address is the request handle.
struct atp_request_t {
    uint8_t used;
    uint8_t exactly_once;
    uint8_t retry_forever;
    uint8_t src_socket;
    uint16_t tid;
    uint8_t control;
    uint8_t release;
    uint8_t requested;
    uint8_t remaining;
    uint8_t user[4];
    uint8_t data[ATP_DATA_MAX];
    int length;
    ddp_addr_t destination;
    uint64_t retry_ns;
    int retries_left;
    uint32_t generation;
    atp_response_fn response;
    atp_completion_fn completion;
    void *user_ptr;
};

// An exactly-once transaction this host answers.
struct atp_xo_packet_t {
    uint8_t valid;
    uint8_t sequence;
    uint32_t length;  // header included
    uint8_t bytes[DDP_DATA_MAX];
};
struct atp_xo_slot_t {
    uint8_t used;
    uint8_t responded;
    uint16_t tid;
    uint8_t node;
    uint8_t socket;
    uint8_t local_socket;
    uint8_t release;
    uint32_t generation;
    atp_xo_packet_t packets[8];
};

struct atp_handler_t {
    uint8_t used;
    uint8_t socket;
    atp_request_fn request;
    void *user;
};

// ---- Responder ---------------------------------------------------------------

// 0, or -1 (no ops or handler, table full). A registered socket's handler is
// replaced.
int atp_register_socket(uint8_t socket, const atp_socket_ops_t *ops, void *user);
bool atp_socket_registered(uint8_t socket);
void atp_unregister_socket(uint8_t socket);
// Sends count (1..8) responses to the request: count, or -1.
int atp_send_response(const ddp_header_t *requester, const atp_request_record_t *request,
                      const atp_response_t *responses, int count);
// One response with EOM.
int atp_reply(const ddp_header_t *requester, const atp_request_record_t *request,
              const uint8_t *user, const uint8_t *data, int length, bool sts);
void atp_xo_forget(const ddp_header_t *requester, const atp_request_record_t *request);

// ---- Requester ---------------------------------------------------------------

// The request handle, or NULL (no active stack, bad descriptor, 16 pending).
atp_request_t *atp_send_request(const atp_request_desc_t *descriptor,
                                const atp_callbacks_t *callbacks, void *user);
void atp_cancel_request(atp_request_t *handle);

// ---- Stack side --------------------------------------------------------------

// An inbound ATP datagram (from DDP).
void atp_input(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data,
               size_t length);
// Empties the request slots (completing each with ATP_CANCELLED unless
// silent) and the XO cache.
void atp_requests_clear(atalk_stack_t *stack, bool silent);
void atp_xo_free(atalk_stack_t *stack, int slot);
// Event callbacks; slot is the stack's event slot.
void atp_retry_timeout(void *slot, uint64_t data);
void atp_xo_release_timeout(void *slot, uint64_t data);
