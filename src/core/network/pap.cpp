#include "core/network/pap.h"

namespace {

atp_request_t *send(const pap_peer_t *peer, uint8_t src_socket, uint8_t bitmap,
                    const uint8_t *user_bytes, uint32_t retry_ms, int retries,
                    const atp_callbacks_t *callbacks, void *user)
{
    if (!peer)
        return nullptr;
    atp_request_desc_t d{};
    d.destination = ddp_addr_t{peer->net, peer->node, peer->socket};
    d.src_socket = src_socket;
    d.bitmap = bitmap;
    d.exactly_once = 1;
    d.release = 2;
    for (int i = 0; i < 4; i++)
        d.user[i] = user_bytes[i];
    d.retry_ms = retry_ms;
    d.retry_count = retries;
    return atp_send_request(&d, callbacks, user);
}

}  // namespace

void pap_put_user_bytes(uint8_t *out, uint8_t b0, uint8_t b1, uint16_t v)
{
    out[0] = b0;
    out[1] = b1;
    out[2] = (uint8_t)(v >> 8);
    out[3] = (uint8_t)v;
}

bool pap_request_valid(int enabled, const atp_request_record_t *request)
{
    return enabled == 1 && request && request->data && request->length >= 4;
}

uint8_t pap_flow_quantum(const atp_request_record_t *request)
{
    if (!request || !request->data || request->length < 2)
        return PAP_FLOW_QUANTUM;
    uint8_t q = request->data[1];
    return q >= 1 && q <= 8 ? q : PAP_FLOW_QUANTUM;
}

uint16_t pap_seq_next(uint16_t *counter)
{
    uint16_t value = *counter;
    *counter = value == 0xFFFF ? 1 : (uint16_t)(value + 1);
    return value;
}

bool pap_conn_match(int active, uint8_t connection, const pap_peer_t *peer,
                    const ddp_header_t *requester, const atp_request_record_t *request)
{
    if (!active || !peer || !requester || !request || request->user[0] != connection ||
        requester->src_node != peer->node)
        return false;
    return requester->src_net == peer->net;
}

atp_request_t *pap_send_senddata(const pap_peer_t *peer, uint8_t src_socket, uint8_t connection,
                                 uint8_t quantum, uint16_t sequence, int retries,
                                 const atp_callbacks_t *callbacks, void *user)
{
    uint8_t bitmap = quantum >= 1 && quantum <= 7 ? (uint8_t)((1u << quantum) - 1) : 0xFF;
    uint8_t user_bytes[4];
    pap_put_user_bytes(user_bytes, connection, PAP_SEND_DATA, sequence);
    return send(peer, src_socket, bitmap, user_bytes, PAP_SENDDATA_RETRY_MS, retries, callbacks,
                user);
}

atp_request_t *pap_send_control(const pap_peer_t *peer, uint8_t src_socket, uint8_t connection,
                                const atp_callbacks_t *callbacks, void *user)
{
    uint8_t user_bytes[4];
    pap_put_user_bytes(user_bytes, connection, PAP_CLOSE_CONN, 0);
    return send(peer, src_socket, 0x01, user_bytes, PAP_CLOSE_RETRY_MS, PAP_CLOSE_RETRIES,
                callbacks, user);
}
