// The host node's ADSP endpoint: reliable, full-duplex byte streams with
// end-of-message marks between a socket of the host node and a socket of a
// guest machine, in DDP datagrams of type 7. Up to 8 connection ends and 4
// listening sockets per machine; sequence numbers start at 0 on every
// connection, the advertised window is a constant 4096 bytes and nothing
// is queued on the receive side: data in sequence goes straight to the
// client's data callback. Outgoing bytes wait in an 8192-byte queue per
// connection until the peer's window lets them go.
//
// The endpoint runs when DDP hands it a datagram, when its one scheduler
// event fires, and when its client calls it. Clients see a connection only
// through their callback table and the calls below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/appletalk.h"
#include "core/network/atalk_modules.h"
#include "core/network/ddp.h"

struct obj_node_t;

constexpr int ADSP_CONNECTIONS = 8;
constexpr int ADSP_LISTENERS = 4;
constexpr int ADSP_QUEUE = 8192;
constexpr int ADSP_DATA_MAX = 572;
constexpr int ADSP_HEADER = 13;
constexpr uint16_t ADSP_RECV_WINDOW = 4096;
constexpr uint64_t ADSP_NO_DEADLINE = ~0ull;

// Descriptor bits and control codes.
constexpr uint8_t ADSP_CONTROL = 0x80;
constexpr uint8_t ADSP_ACK_REQUEST = 0x40;
constexpr uint8_t ADSP_EOM = 0x20;
constexpr uint8_t ADSP_ATTENTION = 0x10;
constexpr uint8_t ADSP_PROBE_OR_ACK = 0;
constexpr uint8_t ADSP_OPEN_REQ = 1;
constexpr uint8_t ADSP_OPEN_ACK = 2;
constexpr uint8_t ADSP_OPEN_REQ_ACK = 3;
constexpr uint8_t ADSP_OPEN_DENY = 4;
constexpr uint8_t ADSP_CLOSE_ADVICE = 5;
constexpr uint8_t ADSP_FORWARD_RESET = 6;
constexpr uint8_t ADSP_FORWARD_RESET_ACK = 7;
constexpr uint8_t ADSP_RETRANSMIT_ADVICE = 8;

enum adsp_conn_state_t : int32_t {
    ADSP_CLOSED = 0,
    ADSP_LISTENING = 1,
    ADSP_OPENING = 2,
    ADSP_ESTABLISHED = 3,
    ADSP_OPEN = 4,
};

// The statistics, in the order the object tree shows them.
enum adsp_stat_t {
    ADSP_STAT_PACKETS_IN,
    ADSP_STAT_PACKETS_OUT,
    ADSP_STAT_BYTES_IN,
    ADSP_STAT_BYTES_OUT,
    ADSP_STAT_OPENS,
    ADSP_STAT_OPEN_DENIALS,
    ADSP_STAT_RETRANSMITS,
    ADSP_STAT_OUT_OF_SEQUENCE,
    ADSP_STAT_FORWARD_RESETS,
    ADSP_STAT_ATTENTIONS_IN,
    ADSP_STAT_ATTENTIONS_OUT,
    ADSP_STAT_TIMEOUTS,
    ADSP_STAT_MALFORMED,
    ADSP_STATS,
};

struct adsp_conn_t;

// A client's callbacks; a null slot is skipped.
struct adsp_ops_t {
    bool (*accept)(void *user, const ddp_addr_t *peer);  // listeners only
    void (*opened)(void *user, adsp_conn_t *conn);
    void (*data)(void *user, adsp_conn_t *conn, const uint8_t *bytes, int length, int eom);
    void (*attention)(void *user, adsp_conn_t *conn, uint16_t code, const uint8_t *bytes,
                      int length);
    void (*closed)(void *user, adsp_conn_t *conn, const char *reason);
};

struct adsp_listener_t {
    uint8_t used;
    uint8_t socket;
    const adsp_ops_t *ops;
    void *user;
};

struct adsp_conn_t {
    uint8_t used;
    uint32_t slot;
    int32_t id;
    int32_t state;
    uint8_t initiator;
    uint8_t local_socket;
    ddp_addr_t peer;
    uint16_t local_cid;
    uint16_t remote_cid;
    uint32_t send_seq;
    uint32_t first_unacked;
    uint32_t send_wdw_seq;
    uint32_t recv_seq;
    uint16_t recv_wdw;
    uint32_t send_attn_seq;
    uint32_t recv_attn_seq;
    uint8_t queue[ADSP_QUEUE];
    uint8_t marks[ADSP_QUEUE];
    int32_t queue_length;
    int32_t open_tries;
    int32_t probes;
    int32_t out_of_sequence;
    uint64_t open_deadline;
    uint64_t conn_deadline;
    uint64_t retransmit_deadline;
    uint64_t bytes_in;
    uint64_t bytes_out;
    uint64_t retransmits;
    const adsp_ops_t *ops;
    void *user;
};

struct adsp_endpoint_t {
    void *owner;
    uint64_t (*clock)(void *owner);
    void (*send)(void *owner, const ddp_addr_t *peer, uint8_t local_socket, const uint8_t *packet,
                 size_t length);
    void (*reschedule)(void *owner, uint64_t deadline);
    adsp_conn_t conns[ADSP_CONNECTIONS];
    adsp_listener_t listeners[ADSP_LISTENERS];
    uint16_t last_cid;
    int32_t next_id;
    uint64_t stats[ADSP_STATS];
};

struct adsp_state_t {
    adsp_endpoint_t *endpoint;
    atalk_event_fn timer;
    uint64_t armed;
};

// ---- Client calls (none waits) -------------------------------------------------------
// 0, or -1 (no endpoint, socket 0, socket taken, 4 listeners in use).
int adsp_listen(adsp_endpoint_t *endpoint, uint8_t socket, const adsp_ops_t *ops, void *user);
int adsp_unlisten(adsp_endpoint_t *endpoint, uint8_t socket);
// The new connection end (opening), or NULL.
adsp_conn_t *adsp_open(adsp_endpoint_t *endpoint, const ddp_addr_t *peer, uint8_t local_socket,
                       const adsp_ops_t *ops, void *user);
// length, or -1 when it does not fit into the free queue space.
int adsp_write(adsp_endpoint_t *endpoint, adsp_conn_t *conn, const uint8_t *bytes, int length,
               bool eom);
int adsp_send_space(const adsp_conn_t *conn);
const ddp_addr_t *adsp_connection_peer(const adsp_conn_t *conn);
void adsp_close(adsp_endpoint_t *endpoint, adsp_conn_t *conn, const char *reason);

// ---- Endpoint internals, also for tests -----------------------------------------------
void adsp_receive(adsp_endpoint_t *endpoint, const ddp_addr_t *peer, uint8_t local_socket,
                  const uint8_t *packet, size_t length);
void adsp_timer_event(adsp_endpoint_t *endpoint);
uint64_t adsp_next_deadline(const adsp_endpoint_t *endpoint);
uint16_t adsp_new_cid(adsp_endpoint_t *endpoint, uint8_t socket);
void adsp_register_objects(obj_node_t *parent);
