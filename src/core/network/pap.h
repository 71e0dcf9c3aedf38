// The Printer Access Protocol's packet helpers: building user bytes, checking
// an OpenConn, numbering SendData requests, telling a session's traffic from
// a stranger's and starting the printer's own SendData and CloseConn
// requests. Every PAP server of the host node (the ImageWriter's LocalTalk
// card among them) builds its packets with these, so their behaviour is
// fixed.
#pragma once

#include <cstdint>

#include "core/network/atp.h"
#include "core/network/ddp.h"

// PAP function codes (ATP user byte 1).
enum : uint8_t {
    PAP_OPEN_CONN = 1,
    PAP_OPEN_CONN_REPLY = 2,
    PAP_SEND_DATA = 3,
    PAP_DATA = 4,
    PAP_TICKLE = 5,
    PAP_CLOSE_CONN = 6,
    PAP_CLOSE_CONN_REPLY = 7,
    PAP_SEND_STATUS = 8,
    PAP_STATUS = 9,
};

constexpr uint8_t PAP_FLOW_QUANTUM = 8;
constexpr int PAP_CREDITS = 8;
constexpr uint32_t PAP_SENDDATA_RETRY_MS = 8000;
constexpr uint32_t PAP_CLOSE_RETRY_MS = 2000;
constexpr int PAP_CLOSE_RETRIES = 5;

// The workstation, laid out like the destination of an ATP request.
struct pap_peer_t {
    uint16_t net;
    uint8_t node;
    uint8_t socket;
};
static_assert(sizeof(pap_peer_t) == 4, "a peer is 4 bytes");

// out[0] = b0, out[1] = b1, out[2..3] = v big-endian.
void pap_put_user_bytes(uint8_t *out, uint8_t b0, uint8_t b1, uint16_t v);
// True only for enabled == 1 and a request with at least 4 data bytes.
bool pap_request_valid(int enabled, const atp_request_record_t *request);
// The OpenConn's data byte 1 when it lies in 1..8, else 8.
uint8_t pap_flow_quantum(const atp_request_record_t *request);
// The counter's value; the counter advances and wraps from $FFFF to 1.
uint16_t pap_seq_next(uint16_t *counter);
// Whether the request belongs to the open connection id with peer.
bool pap_conn_match(int active, uint8_t connection, const pap_peer_t *peer,
                    const ddp_header_t *requester, const atp_request_record_t *request);
// The printer's SendData to the peer (exactly-once, quantum packets, 8 s
// between tries, retries < 0 without end): the handle or NULL.
atp_request_t *pap_send_senddata(const pap_peer_t *peer, uint8_t src_socket, uint8_t connection,
                                 uint8_t quantum, uint16_t sequence, int retries,
                                 const atp_callbacks_t *callbacks, void *user);
// A CloseConn to the peer (exactly-once, one packet, 2 s between 5 tries).
atp_request_t *pap_send_control(const pap_peer_t *peer, uint8_t src_socket, uint8_t connection,
                                const atp_callbacks_t *callbacks, void *user);
