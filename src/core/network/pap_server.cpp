#include "core/network/pap_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/network/laserwriter.h"
#include "core/object/log.h"

namespace {

const char *const kFunctionNames[] = {"OpenConn",       "OpenConnReply", "SendData",
                                      "Data",           "Tickle",        "CloseConn",
                                      "CloseConnReply", "SendStatus",    "Status"};

const char *kIdle = "status: idle";

void touch(pap_state_t *s)
{
    s->last_activity = atalk_now();
}

// [6, 8, result] + the status text as a length-prefixed string.
int status_block(uint8_t *out, uint16_t result)
{
    const pap_printer_t *p = pap_printer();
    pap_put_user_bytes(out, PAP_SESSION_SOCKET, PAP_FLOW_QUANTUM, result);
    uint8_t n = p ? p->status_length : 0;
    out[4] = n;
    if (n)
        std::memcpy(out + 5, p->status, n);
    return 5 + n;
}

// The text followed by CR LF, at most 257 bytes.
int crlf_text(uint8_t *out, const char *text)
{
    size_t n = std::strlen(text);
    if (n > 255)
        n = 255;
    std::memcpy(out, text, n);
    out[n] = '\r';
    out[n + 1] = '\n';
    return (int)n + 2;
}

void answer_data(const ddp_header_t *requester, const atp_request_record_t *request,
                 uint8_t connection, bool eof, const uint8_t *data, int length)
{
    uint8_t user[4];
    pap_put_user_bytes(user, connection, PAP_DATA, eof ? 0x0100 : 0);
    atp_response_t r = {data, length, user, 0, 1};
    atp_send_response(requester, request, &r, 1);
}

void arm_idle(pap_state_t *s, uint64_t delay)
{
    atalk_timer_arm(&s->idle, 0, delay);
}

void open_conn(pap_state_t *s, pap_printer_t *p, const ddp_header_t *requester,
               const atp_request_record_t *request)
{
    uint8_t conn = request->user[0];
    if (!pap_request_valid(p ? p->enabled : 0, request)) {
        PAP_LOG(2, "pap: OpenConn conn=%u %s: no answer", conn,
                p && p->enabled ? "malformed (4 bytes of data expected)" : "while disabled");
        return;
    }
    bool busy = s->active != 0;
    if (!busy && ps_interp_busy()) {
        PAP_LOG(2, "pap: OpenConn conn=%u while the last job finishes: busy", conn);
        busy = true;
    }
    if (!busy) {
        pap_close_connection();
        s->active = 1;
        s->connection = conn;
        s->ws_socket = request->data[0];
        s->ws_quantum = pap_flow_quantum(request);
        s->quantum = PAP_FLOW_QUANTUM;
        s->peer = pap_peer_t{requester->src_net, requester->src_node, s->ws_socket};
        s->job_number = ++p->job_counter;
        s->next_seq = 1;
        s->job_bytes = 0;
        touch(s);
        arm_idle(s, PAP_IDLE_NS);
        if (ps_interp_present() && !ps_interp_begin_job(s->job_number)) {
            pap_close_connection();
            busy = true;
        } else {
            pap_status_set("status: print spooler processing job");
        }
    }
    uint8_t user[4];
    pap_put_user_bytes(user, conn, PAP_OPEN_CONN_REPLY, 0);
    uint8_t data[5 + 255];
    int n = status_block(data, busy ? 0xFFFF : 0);
    atp_reply(requester, request, user, data, n, false);
    PAP_LOG(2, "PAP -> Mac OpenReply conn=%u result=0x%04X statusLen=%u", conn, busy ? 0xFFFFu : 0u,
            (unsigned)data[4]);
    if (busy)
        return;
    PAP_LOG(10,
            "pap: session opened conn=%u job=%u clientSock=%u clientFlow=%u "
            "clientAddr=%u.%u.%u",
            conn, s->job_number, s->ws_socket, s->ws_quantum, s->peer.net, s->peer.node,
            s->peer.socket);
    if (!ps_interp_present())
        pap_kick();
}

void status_credit(pap_state_t *s, const ddp_header_t *requester,
                   const atp_request_record_t *request)
{
    uint8_t conn = request->user[0];
    uint16_t seq = (uint16_t)(request->user[2] << 8 | request->user[3]);
    if (pap_conn_match(s->active, s->connection, &s->peer, requester, request)) {
        touch(s);
        if (s->credit_count >= PAP_CREDITS) {
            atp_xo_forget(requester, request);
            PAP_LOG(1, "pap: status credit overflow conn=%u seq=%u: left for its retry", conn, seq);
            return;
        }
        pap_credit_t &c = s->credits[(s->credit_head + s->credit_count) % PAP_CREDITS];
        c.used = 1;
        c.requester = *requester;
        c.request = *request;
        c.request.data = nullptr;
        c.request.length = 0;
        s->credit_count++;
        PAP_LOG(3, "pap: queued SendData credit conn=%u seq=%u depth=%u", conn, seq,
                s->credit_count);
        pap_trace_state("queue-status");
        pap_deliver_reply();
        return;
    }
    if (s->completion_pending && s->completion_connection == conn &&
        s->completion_peer.node == requester->src_node) {
        uint8_t data[257];
        int n = crlf_text(data, s->completion_text);
        answer_data(requester, request, conn, true, data, n);
        PAP_LOG(2, "PAP -> Mac StatusData conn=%u bytes=%d source=completion", conn, n);
        s->completion_pending = 0;
        return;
    }
    PAP_LOG(3, "pap: answering stale SendData conn=%u with empty EOF", conn);
    answer_data(requester, request, conn, true, nullptr, 0);
}

void log_request(const ddp_header_t *, const atp_request_record_t *r)
{
    if (log_level(pap_log()) < 2)
        return;
    uint8_t func = r->user[1];
    char suffix[96] = "";
    if (func == PAP_OPEN_CONN && r->data && r->length >= 2) {
        unsigned q = r->data[1] ? r->data[1] : 8;
        if (r->length >= 4)
            std::snprintf(suffix, sizeof suffix,
                          "; clientSock=%u flowQuantum=%u statusSock=%u statusInterval=%u",
                          r->data[0], q, r->data[2], r->data[3]);
        else
            std::snprintf(suffix, sizeof suffix, "; clientSock=%u flowQuantum=%u", r->data[0], q);
    }
    if (func >= 1 && func <= 9)
        log_printf(pap_log(), 2, "PAP <- Mac %s: conn=%u tid=0x%04X bitmap=0x%02X len=%d%s",
                   kFunctionNames[func - 1], r->user[0], r->tid, r->bitmap, r->length, suffix);
    else
        log_printf(pap_log(), 2, "PAP <- Mac func=%u: conn=%u tid=0x%04X bitmap=0x%02X len=%d%s",
                   func, r->user[0], r->tid, r->bitmap, r->length, suffix);
    if (r->data && r->length > 0)
        log_hexdump(pap_log(), 10, "PAP <- Mac data", r->data, (size_t)r->length, 16);
}

void pap_closeconn_done(atp_request_t *, int status, void *context)
{
    PAP_LOG(3, "pap: CloseConn complete conn=%u result=%d", (unsigned)(uintptr_t)context, status);
}

}  // namespace

void pap_trace_state(const char *tag)
{
    const pap_state_t *s = pap_current();
    if (!s->active || log_level(pap_log()) < 5)
        return;
    log_printf(pap_log(), 5,
               "pap: state[%s] conn=%u job=%u awaiting=%d blocked=%d pendingCredits=%u "
               "inflightSeq=%u eofPending=%d replyReady=%d bytes=%zu",
               tag, s->connection, s->job_number, s->awaiting, s->blocked, s->credit_count,
               s->inflight_seq, s->eof_pending, s->reply_ready, (size_t)s->job_bytes);
}

void pap_request(const ddp_header_t *requester, const atp_request_record_t *request, void *)
{
    if (!requester || !request)
        return;
    log_request(requester, request);
    pap_state_t *s = pap_current();
    pap_printer_t *p = pap_printer();
    uint8_t conn = request->user[0];
    switch (request->user[1]) {
    case PAP_OPEN_CONN:
        open_conn(s, p, requester, request);
        break;
    case PAP_SEND_DATA:
        status_credit(s, requester, request);
        break;
    case PAP_TICKLE:
        if (pap_conn_match(s->active, s->connection, &s->peer, requester, request))
            touch(s);
        break;
    case PAP_CLOSE_CONN: {
        uint8_t user[4];
        pap_put_user_bytes(user, conn, PAP_CLOSE_CONN_REPLY, 0);
        atp_reply(requester, request, user, nullptr, 0, false);
        PAP_LOG(2, "PAP -> Mac CloseReply conn=%u", conn);
        if (pap_conn_match(s->active, s->connection, &s->peer, requester, request))
            pap_finish(true, "client closed", false);
        else
            PAP_LOG(2, "pap: CloseConn conn=%u from node %u is not the session's", conn,
                    requester->src_node);
        break;
    }
    case PAP_SEND_STATUS: {
        uint8_t user[4];
        pap_put_user_bytes(user, 0, PAP_STATUS, 0);
        uint8_t data[5 + 255];
        int n = status_block(data, 0);
        atp_reply(requester, request, user, data, n, false);
        PAP_LOG(2, "PAP -> Mac SendStatus reply statusLen=%u", (unsigned)data[4]);
        break;
    }
    default:
        PAP_LOG(3, "pap: unhandled function %u", request->user[1]);
        break;
    }
}

void pap_senddata_issue(void *, uint64_t)
{
    pap_state_t *s = pap_current();
    if (!s->active) {
        PAP_LOG(6, "pap: skipping SendData issue (session inactive)");
        return;
    }
    if (s->awaiting) {
        PAP_LOG(6, "pap: skipping SendData issue (awaiting response for seq=%u)", s->inflight_seq);
        return;
    }
    if (s->blocked) {
        PAP_LOG(6, "pap: skipping SendData issue (blocked_for_reply pendingCredits=%u)",
                s->credit_count);
        return;
    }
    uint16_t seq = pap_seq_next(&s->next_seq);
    static const atp_callbacks_t callbacks = {pap_data, pap_senddata_done};
    atp_request_t *h = pap_send_senddata(&s->peer, PAP_SESSION_SOCKET, s->connection, s->quantum,
                                         seq, PAP_SENDDATA_RETRIES, &callbacks, s);
    if (!h) {
        PAP_LOG(1, "pap: failed to submit SendData request");
        pap_finish(false, "senddata submit", true);
        return;
    }
    s->senddata = h;
    s->awaiting = 1;
    s->inflight_seq = seq;
    touch(s);
    PAP_LOG(2, "pap: SendData conn=%u seq=%u quantum=%u pendingCredits=%u", s->connection, seq,
            s->quantum, s->credit_count);
    pap_trace_state("senddata-issue");
}

void pap_kick(void)
{
    pap_state_t *s = pap_current();
    if (atalk_scheduler())
        atalk_timer_arm(&s->senddata_gap, 0, PAP_GAP_NS);
    else
        pap_senddata_issue(&s->senddata_gap, 0);
}

void pap_senddata_done(atp_request_t *, int status, void *state)
{
    auto *s = static_cast<pap_state_t *>(state);
    if (s != pap_current())
        return;  // a departed stack's request
    unsigned seq = s->inflight_seq;
    s->senddata = nullptr;
    s->awaiting = 0;
    s->inflight_seq = 0;
    touch(s);
    PAP_LOG(4,
            "pap: SendData complete seq=%u result=%d eof_pending=%d blocked=%d "
            "pendingCredits=%u",
            seq, status, s->eof_pending, s->blocked, s->credit_count);
    pap_trace_state("senddata-complete");
    if (status == ATP_CANCELLED) {
        PAP_LOG(2, "pap: SendData aborted");
        return;
    }
    if (status == ATP_RETRIES_EXHAUSTED) {
        PAP_LOG(1, "pap: SendData timeout (seq=%u)", seq);
        pap_finish(false, "senddata timeout", true);
        return;
    }
    if (status != ATP_COMPLETE)
        return;
    if (s->eof_pending) {
        pap_scan_t &scan = s->scan;
        if (scan.query_mode) {
            PAP_LOG(2, "pap: query handshake complete, awaiting real job");
            scan.fill = 0;
            scan.query_answered = 0;
            scan.query_mode = 0;
            scan.placeholders = 0;
            scan.query_kind = 0;
            scan.font_prolog = 0;
            s->eof_pending = 0;
            s->job_bytes = 0;
            pap_job_discard(s);
        } else if (scan.patch_uploading) {
            PAP_LOG(2, "pap: PatchPrep upload complete; retaining session for job");
            s->eof_pending = 0;
            s->job_bytes = 0;
            scan = pap_scan_t{};
            if (pap_printer_t *p = pap_printer())
                p->patch_installed = 1;
            pap_job_discard(s);
            pap_queue_reply("1");
        } else {
            if (pap_job_done() && s->active && !s->blocked)
                pap_kick();
            return;
        }
    }
    if (s->active && !s->blocked)
        pap_kick();
}

void pap_deliver_reply(void)
{
    pap_state_t *s = pap_current();
    if (!s->reply_ready || !s->credit_count)
        return;
    pap_credit_t &c = s->credits[s->credit_head];
    uint8_t data[257];
    int n = 0;
    if (s->reply_length) {
        std::memcpy(data, s->reply, s->reply_length);
        data[s->reply_length] = '\r';
        data[s->reply_length + 1] = '\n';
        n = s->reply_length + 2;
    }
    answer_data(&c.requester, &c.request, c.request.user[0], false, data, n);
    PAP_LOG(2, "PAP -> Mac StatusData conn=%u bytes=%d source=postscript-reply", c.request.user[0],
            n);
    c.used = 0;
    s->credit_head = (uint8_t)((s->credit_head + 1) % PAP_CREDITS);
    s->credit_count--;
    s->reply_ready = 0;
    s->blocked = 0;
    pap_trace_state("deliver-reply");
    if (s->active && !s->awaiting)
        pap_kick();
}

void pap_drain_credits(bool eof_on_last)
{
    pap_state_t *s = pap_current();
    PAP_LOG(4, "pap: draining %u status credits (eof_on_last=%d) text='%s'", s->credit_count,
            eof_on_last ? 1 : 0, kIdle);
    while (s->credit_count) {
        pap_credit_t &c = s->credits[s->credit_head];
        uint8_t data[257];
        int n = crlf_text(data, kIdle);
        bool eof = eof_on_last && s->credit_count == 1;
        answer_data(&c.requester, &c.request, c.request.user[0], eof, data, n);
        PAP_LOG(2, "PAP -> Mac StatusData conn=%u bytes=%d source=drain", c.request.user[0], n);
        c.used = 0;
        s->credit_head = (uint8_t)((s->credit_head + 1) % PAP_CREDITS);
        s->credit_count--;
    }
}

void pap_finish(bool success, const char *reason, bool notify)
{
    pap_state_t *s = pap_current();
    pap_printer_t *p = pap_printer();
    if (!s->active) {
        pap_close_connection();
        return;
    }
    pap_trace_state(success ? "finish-success" : "finish-abort");
    PAP_LOG(success ? 2 : 1, "pap: job %u %s (%s)", s->job_number, success ? "complete" : "aborted",
            reason ? reason : "done");
    if (!success && p)
        p->stats.aborts++;
    PAP_LOG(10, "pap: session finish: conn=%u bytes=%zu notify=%d", s->connection,
            (size_t)s->job_bytes, notify ? 1 : 0);
    pap_job_capture(s->job_number, success);
    if (notify && s->connection && s->peer.socket) {
        // The connection id rides in the user pointer: a context allocated
        // here would leak whenever the stack drops its requests silently.
        static const atp_callbacks_t callbacks = {nullptr, pap_closeconn_done};
        void *context = reinterpret_cast<void *>((uintptr_t)s->connection);
        if (!pap_send_control(&s->peer, PAP_SESSION_SOCKET, s->connection, &callbacks, context))
            PAP_LOG(1, "pap: failed to submit CloseConn request for conn=%u", s->connection);
        else
            PAP_LOG(2, "pap: issued CloseConn conn=%u dstSock=%u", s->connection, s->peer.socket);
    }
    pap_drain_credits(true);
    if (s->connection) {
        s->completion_pending = 1;
        s->completion_connection = s->connection;
        std::snprintf(s->completion_text, sizeof s->completion_text, "%s", kIdle);
        s->completion_peer = s->peer;
        PAP_LOG(2, "pap: queued completion reply for conn=%u", s->connection);
    }
    pap_close_connection();
    pap_status_set("%s", p && p->enabled ? kIdle : "status: offline");
}

void pap_close_connection(void)
{
    pap_state_t *s = pap_current();
    atalk_timer_cancel(&s->senddata_gap);
    if (s->senddata) {
        atp_request_t *h = s->senddata;
        s->senddata = nullptr;
        atp_cancel_request(h);
    }
    std::free(s->job);
    s->job = nullptr;
    s->job_size = 0;
    s->job_capacity = 0;
    ps_interp_end_job();
    s->active = 0;
    s->connection = 0;
    s->ws_socket = 0;
    s->ws_quantum = 0;
    s->awaiting = 0;
    s->inflight_seq = 0;
    s->eof_pending = 0;
    s->blocked = 0;
    s->peer = pap_peer_t{};
    s->job_number = 0;
    s->job_bytes = 0;
    s->last_activity = 0;
    s->quantum = PAP_FLOW_QUANTUM;
    s->next_seq = 1;
    atalk_timer_cancel(&s->idle);
    std::memset(s->reply, 0, sizeof s->reply);
    s->reply_length = 0;
    s->reply_ready = 0;
    s->scan = pap_scan_t{};
    std::memset(s->credits, 0, sizeof s->credits);
    s->credit_head = 0;
    s->credit_count = 0;
}

void pap_connection_timeout(void *, uint64_t)
{
    pap_state_t *s = pap_current();
    if (!s->active)
        return;
    uint64_t now = atalk_now();
    uint64_t since = now - s->last_activity;
    if (since < PAP_IDLE_NS) {
        arm_idle(s, PAP_IDLE_NS - since);
        return;
    }
    PAP_LOG(1, "pap: connection timeout for job %u", s->job_number);
    pap_finish(false, "connection timeout", true);
}

void pap_register_events(atalk_stack_t *stack, pap_state_t *state)
{
    if (!stack || !state)
        return;
    atalk_event_register(stack, &state->senddata_gap, "pap", "senddata_gap", pap_senddata_issue);
    atalk_event_register(stack, &state->idle, "pap", "idle", pap_connection_timeout);
}
