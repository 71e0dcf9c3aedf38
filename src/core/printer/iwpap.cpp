// The ImageWriter LocalTalk Option card: a PAP server on socket 9 of the host
// node that publishes the printer's name, accepts one workstation at a time,
// pulls each job with SendData requests and hands the bytes to whichever
// ImageWriter is attached on LocalTalk.
#include <cstdio>
#include <cstring>

#include "core/network/appletalk.h"
#include "core/network/atalk_modules.h"
#include "core/network/atp.h"
#include "core/network/nbp.h"
#include "core/network/pap.h"
#include "core/object/log.h"
#include "core/printer/iw_printer.h"

namespace {

// Runs the printer's end of a PAP connection, with all state in the single global card. open_conn
// starts a session and arms a timer; iwpap_senddata_gap then asks the workstation for data,
// iwpap_data_response feeds the bytes to the attached printer, and iwpap_senddata_done ends the
// job at EOF and arms the timer for the next request. A session ends on a close, a SendData
// failure, a long silence, a withdrawal of the name or a reset. Except on a reset, that goes
// through iwpap_session_end, which also closes the print job.
constexpr uint8_t kSocket = 9;
constexpr uint64_t kIdleNs = 120000000000ull;
constexpr uint64_t kGapNs = 10000000ull;
constexpr uint64_t kNotReadyNs = 100000000ull;
// Half of the 120 s idle limit above, so a peer using the same limit can miss one tickle and still
// hear from the card in time.
constexpr uint32_t kTickleMs = 60000;
constexpr const char *kType = "ImageWriter";

// A workstation's SendData, kept because the printer has nothing to send it. It is answered when
// the job or the session ends.
struct iwpap_queued_t {
    ddp_header_t requester;
    atp_request_record_t request;  // header only, no data
};

// All zero means no session, which is why ending one assigns an empty value. That must happen
// after stop_activity, or the request handles would be lost without being cancelled.
struct iwpap_session_t {
    bool open;
    uint8_t connection;
    pap_peer_t peer;
    uint8_t quantum;
    uint16_t sequence;
    bool outstanding;
    bool eof;
    atp_request_t *senddata;
    atp_request_t *tickle;
    uint64_t last_activity;
    iwpap_queued_t queued[PAP_CREDITS];
    int queued_count;
};

struct iwpap_card_t {
    bool published;
    nbp_handle_t handle;
    bool handler_registered;
    char name[97];
    iwpap_session_t session;
    atalk_event_fn senddata_gap;
    atalk_event_fn idle;
};

iwpap_card_t card = {false, nullptr, false, "Virtual ImageWriter", {}, nullptr, nullptr};

log_category_t *pap_log()
{
    static log_category_t *c = log_category_get("pap");
    return c;
}

void iwpap_request(const ddp_header_t *requester, const atp_request_record_t *request, void *);
void iwpap_senddata_gap(void *, uint64_t);
void iwpap_idle(void *, uint64_t);
void iwpap_data_response(const atp_response_info_t *info, void *);
void iwpap_senddata_done(atp_request_t *handle, int status, void *);

// Paper out hides the selected state: it gives 0x4400 with a feeder and 0x2000 without. Otherwise
// a deselected printer with a feeder reports 0x4000 | 0x0800 = 0x4800, and with no printer
// attached the word is 0.
uint16_t iwpap_status_word()
{
    const imagewriter_t *d = imagewriter_localtalk_device();
    if (!d)
        return 0;
    bool feeder = d->settings.sheet_feeder != 0;
    if (d->settings.paper_out)
        return feeder ? 0x4400 : 0x2000;
    uint16_t word = feeder ? 0x4000 : 0;
    if (!imagewriter_selected(d))
        word |= 0x0800;
    return word;
}

// Leaves the session's open flag and peer as they are; the callers clear or refill the session
// afterwards.
void stop_activity()
{
    iwpap_session_t &s = card.session;
    atalk_timer_cancel(&card.senddata_gap);
    atalk_timer_cancel(&card.idle);
    // Cancelling completes the request at once; forget the handles first so
    // that the completion finds nothing outstanding.
    atp_request_t *senddata = s.senddata, *tickle = s.tickle;
    s.senddata = nullptr;
    s.tickle = nullptr;
    s.outstanding = false;
    if (senddata)
        atp_cancel_request(senddata);
    if (tickle)
        atp_cancel_request(tickle);
}

// An empty Data packet with EOF to every held workstation SendData.
void answer_queued()
{
    iwpap_session_t &s = card.session;
    for (int i = 0; i < s.queued_count; i++) {
        uint8_t user[4];
        pap_put_user_bytes(user, s.queued[i].request.user[0], PAP_DATA, 0x0100);
        atp_response_t packet = {nullptr, 0, user, 0, 1};
        atp_send_response(&s.queued[i].requester, &s.queued[i].request, &packet, 1);
    }
    s.queued_count = 0;
}

// The order matters: the peer and the held requests are needed for the last messages, so the
// session is cleared at the end. The aborted flag only decides whether the workstation is told;
// the print job ends as aborted either way. With no session open, this just stops timers and
// requests.
void iwpap_session_end(bool aborted)
{
    iwpap_session_t &s = card.session;
    if (s.open) {
        if (aborted && s.peer.socket)
            pap_send_control(&s.peer, kSocket, s.connection, nullptr, nullptr);
        answer_queued();
        imagewriter_pap_job_end(imagewriter_localtalk_device(), true);
    }
    stop_activity();
    s = {};
}

void reply_status(const ddp_header_t *requester, const atp_request_record_t *request, uint8_t b0,
                  uint8_t function, uint16_t result, bool with_socket)
{
    uint8_t user[4];
    pap_put_user_bytes(user, b0, function, 0);
    uint8_t data[7];
    // The reply holds the socket, the quantum, a two-byte result and a status string of length 2.
    // An accepted open on a ready printer with a feeder ends in 0, 0, 2, 0x40, 0.
    data[0] = with_socket ? kSocket : 0;
    data[1] = with_socket ? PAP_FLOW_QUANTUM : 0;
    data[2] = (uint8_t)(result >> 8);
    data[3] = (uint8_t)result;
    uint16_t status = iwpap_status_word();
    data[4] = 2;
    data[5] = (uint8_t)(status >> 8);
    data[6] = (uint8_t)status;
    atp_reply(requester, request, user, data, 7, false);
}

void open_conn(const ddp_header_t *requester, const atp_request_record_t *request)
{
    iwpap_session_t &s = card.session;
    imagewriter_t *d = imagewriter_localtalk_device();
    // A missing printer is passed on as 0 and has to be rejected here, because d is used without a
    // check further down.
    if (!pap_request_valid(card.published && d ? 1 : 0, request)) {
        log_printf(pap_log(), 2,
                   "imagewriter pap: OpenConn conn=%u while withdrawn or malformed: no answer",
                   request->user[0]);
        return;
    }
    uint16_t result = 0xFFFF;
    // An open job refuses the connection even when no session exists, so bytes from two sources do
    // not mix in one job.
    if (!s.open && !d->job.busy) {
        stop_activity();
        s = {};
        s.open = true;
        s.connection = request->user[0];
        s.peer = pap_peer_t{requester->src_net, requester->src_node, request->data[0]};
        s.quantum = PAP_FLOW_QUANTUM;
        s.sequence = 1;
        s.last_activity = atalk_now();
        atalk_timer_arm(&card.idle, 0, kIdleNs);
        // The tickle is a request whose retry timer does the work: it is sent again every 60 s
        // until stop_activity cancels it. It has no callbacks because PAP does not answer tickles.
        atp_request_desc_t tickle{};
        tickle.destination = ddp_addr_t{s.peer.net, s.peer.node, s.peer.socket};
        tickle.src_socket = kSocket;
        tickle.bitmap = 0x01;
        tickle.release = 2;
        pap_put_user_bytes(tickle.user, s.connection, PAP_TICKLE, 0);
        tickle.retry_ms = kTickleMs;
        tickle.retry_count = -1;
        s.tickle = atp_send_request(&tickle, nullptr, nullptr);
        result = 0;
    }
    reply_status(requester, request, request->user[0], PAP_OPEN_CONN_REPLY, result, true);
    log_printf(pap_log(), 2, "imagewriter pap: OpenConn conn=%u -> %s", request->user[0],
               result ? "busy" : "ok");
    // Armed after the reply has been sent, so the workstation is told that the connection is open
    // before the first SendData, 10 ms later.
    if (!result)
        atalk_timer_arm(&card.senddata_gap, 0, kGapNs);
}

void iwpap_request(const ddp_header_t *requester, const atp_request_record_t *request, void *)
{
    if (!requester || !request)
        return;
    iwpap_session_t &s = card.session;
    bool ours = pap_conn_match(s.open, s.connection, &s.peer, requester, request);
    uint8_t user[4];
    switch (request->user[1]) {
    case PAP_OPEN_CONN:
        open_conn(requester, request);
        break;
    case PAP_SEND_DATA:
        // The held copy is used after this call returns, so it drops its data pointer. A request
        // from another connection, or one beyond PAP_CREDITS, gets an empty EOF answer at once.
        if (ours && s.queued_count < PAP_CREDITS) {
            iwpap_queued_t &q = s.queued[s.queued_count++];
            q.requester = *requester;
            q.request = *request;
            q.request.data = nullptr;
            q.request.length = 0;
        } else {
            pap_put_user_bytes(user, request->user[0], PAP_DATA, 0x0100);
            atp_reply(requester, request, user, nullptr, 0, false);
        }
        break;
    case PAP_TICKLE:
        // Only the time is noted; iwpap_idle works out the remaining wait when it next fires.
        if (ours)
            s.last_activity = atalk_now();
        break;
    case PAP_CLOSE_CONN:
        // Any close is acknowledged, so a repeated one after the session has gone still gets its
        // reply. Only the session's own peer can end it.
        pap_put_user_bytes(user, request->user[0], PAP_CLOSE_CONN_REPLY, 0);
        atp_reply(requester, request, user, nullptr, 0, false);
        if (ours) {
            log_printf(pap_log(), 2, "imagewriter pap: closed by the workstation");
            iwpap_session_end(false);
        }
        break;
    case PAP_SEND_STATUS:
        reply_status(requester, request, 0, PAP_STATUS, 0, false);
        break;
    default:
        break;
    }
}

void iwpap_senddata_gap(void *, uint64_t)
{
    iwpap_session_t &s = card.session;
    // One SendData at a time: the next is not sent until iwpap_senddata_done clears the flag.
    if (!s.open || s.outstanding)
        return;
    const imagewriter_t *d = imagewriter_localtalk_device();
    // This is the flow control: while the printer is deselected or out of paper, the card asks for
    // nothing and looks again every 100 ms. The sequence number is taken only after this test, so
    // waiting uses none up.
    if (!d || !imagewriter_selected(d) || d->settings.paper_out) {
        atalk_timer_arm(&card.senddata_gap, 0, kNotReadyNs);
        return;
    }
    uint16_t sequence = pap_seq_next(&s.sequence);
    static const atp_callbacks_t callbacks = {iwpap_data_response, iwpap_senddata_done};
    s.senddata = pap_send_senddata(&s.peer, kSocket, s.connection, s.quantum, sequence, -1,
                                   &callbacks, nullptr);
    if (!s.senddata) {
        log_printf(pap_log(), 1, "imagewriter pap: SendData could not be submitted");
        iwpap_session_end(true);
        return;
    }
    s.outstanding = true;
    s.last_activity = atalk_now();
}

void iwpap_data_response(const atp_response_info_t *info, void *)
{
    iwpap_session_t &s = card.session;
    if (!s.open || !info)
        return;
    s.last_activity = atalk_now();
    if (info->data && info->length > 0)
        imagewriter_feed_bytes(imagewriter_localtalk_device(), info->data, (size_t)info->length);
    // EOF is only remembered here. The job ends when the whole transaction completes, so data in
    // its other packets still belongs to this job.
    if (info->user[2])
        s.eof = true;
}

void iwpap_senddata_done(atp_request_t *handle, int status, void *)
{
    iwpap_session_t &s = card.session;
    if (s.senddata != handle)  // cancelled while the session ended
        return;
    // Cleared before anything else, so that a session ending below does not cancel a request that
    // has already finished.
    s.senddata = nullptr;
    s.outstanding = false;
    if (!s.open)
        return;
    if (status == ATP_COMPLETE) {
        if (s.eof) {
            s.eof = false;
            log_printf(pap_log(), 2, "imagewriter pap: EOF, job complete");
            imagewriter_pap_job_end(imagewriter_localtalk_device(), false);
            answer_queued();
        }
        // After EOF the connection stays open and is asked again, so one session can carry several
        // jobs.
        atalk_timer_arm(&card.senddata_gap, 0, kGapNs);
    } else if (status == ATP_RETRIES_EXHAUSTED) {
        log_printf(pap_log(), 1, "imagewriter pap: SendData timed out");
        iwpap_session_end(true);
    }
}

void iwpap_idle(void *, uint64_t)
{
    iwpap_session_t &s = card.session;
    if (!s.open)
        return;
    uint64_t now = atalk_now();
    // The guard keeps the unsigned subtraction from wrapping. If the last activity came 50 s after
    // arming, the timer finds 70 s of quiet at 120 s and waits another 50 s.
    uint64_t quiet = now > s.last_activity ? now - s.last_activity : 0;
    if (quiet < kIdleNs) {
        atalk_timer_arm(&card.idle, 0, kIdleNs - quiet);
        return;
    }
    log_printf(pap_log(), 1, "imagewriter pap: connection timeout");
    iwpap_session_end(true);
}

}  // namespace

void iwpap_register(void)
{
    if (card.handler_registered)
        return;
    static const atp_socket_ops_t ops = {iwpap_request};
    // A failed registration leaves the flag clear, so the next call tries again.
    card.handler_registered = atp_register_socket(kSocket, &ops, nullptr) == 0;
}

void iwpap_register_events(atalk_stack_t *stack)
{
    atalk_event_register(stack, &card.senddata_gap, "iwpap", "senddata_gap", iwpap_senddata_gap);
    atalk_event_register(stack, &card.idle, "iwpap", "idle", iwpap_idle);
}

void iwpap_reset(void)
{
    // The link is gone, so nothing is said to the workstation; but the job
    // it was sending still ends here, or the printer would hold it open and
    // answer every later OpenConn busy.
    if (card.session.open)
        imagewriter_pap_job_end(imagewriter_localtalk_device(), true);
    stop_activity();
    // The name and the published state survive a reset; only the connection is forgotten.
    card.session = {};
}

int iwpap_publish(bool on)
{
    // Asking for the present state succeeds and changes nothing, so a repeated withdrawal does not
    // unregister twice.
    if (on == card.published)
        return 0;
    if (on) {
        if (!atalk_network_get())
            return -1;
        iwpap_register();
        if (nbp_register(&card.handle, card.name, kType, kSocket) != 0) {
            log_printf(pap_log(), 1, "imagewriter pap: cannot publish '%s'", card.name);
            return -1;
        }
        card.published = true;
        log_printf(pap_log(), 2, "imagewriter pap: published as '%s:%s@*'", card.name, kType);
        return 0;
    }
    // The session ends before the name is withdrawn. The socket handler stays registered, so
    // open_conn checks published to turn away later callers.
    iwpap_session_end(true);
    nbp_unregister(&card.handle);
    card.published = false;
    log_printf(pap_log(), 2, "imagewriter pap: withdrawn");
    return 0;
}

const char *iwpap_name(void)
{
    // Points into the card itself, so the text changes with the next successful iwpap_set_name.
    return card.name;
}

int iwpap_set_name(const char *name, char *error, size_t size)
{
    if (nbp_register_checked(&card.handle, "printer name", name, kType, kSocket, card.published,
                             error, size) != 0)
        return -1;
    // Stored only after the check has passed, so a refused name leaves the old one in place.
    std::snprintf(card.name, sizeof card.name, "%s", name);
    return 0;
}
