// The LaserWriter's PAP connection machine on session socket 6 of the host
// node: one workstation at a time, its job pulled with SendData requests,
// its own SendData requests kept as status credits for the printer's
// replies, status answered to anyone, idle connections timed out.
//
// Each stack holds its own connection record; the printer (laserwriter.h)
// makes the active stack's record the current one. The connection machine
// and the printer share the records declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/appletalk.h"
#include "core/network/atp.h"
#include "core/network/ddp.h"
#include "core/network/nbp.h"
#include "core/network/pap.h"
#include "core/object/log.h"

constexpr uint8_t PAP_SESSION_SOCKET = 6;
constexpr int PAP_SENDDATA_RETRIES = 12;
constexpr uint64_t PAP_IDLE_NS = 120000000000ull;
constexpr uint64_t PAP_GAP_NS = 10000000ull;
constexpr size_t PAP_JOB_MAX = 33554432;  // 32 MiB

// A SendData request of the workstation that the printer has not answered.
struct pap_credit_t {
    uint8_t used;
    ddp_header_t requester;
    atp_request_record_t request;  // header only, no data
};

// What the stream analysis remembers of the data so far.
struct pap_scan_t {
    uint8_t window[32];
    uint8_t fill;
    uint8_t query_answered;
    uint8_t query_mode;
    uint8_t placeholders;
    uint8_t patch_expected;
    uint8_t patch_uploading;
    uint32_t query_kind;  // 0 none, 1 flush query, 2 font list query
    uint8_t font_prolog;
};

struct pap_state_t {
    uint8_t active;
    uint8_t connection;
    uint8_t ws_socket;
    uint8_t ws_quantum;
    uint8_t quantum;
    uint16_t next_seq;
    uint16_t inflight_seq;
    uint8_t awaiting;
    uint8_t eof_pending;
    uint8_t blocked;
    pap_peer_t peer;
    atp_request_t *senddata;
    uint8_t *job;
    uint64_t job_size;
    uint64_t job_capacity;
    uint32_t job_number;
    uint64_t job_bytes;
    uint64_t last_activity;
    char reply[256];
    uint8_t reply_length;
    uint8_t reply_ready;
    pap_scan_t scan;
    pap_credit_t credits[PAP_CREDITS];
    uint8_t credit_head;
    uint8_t credit_count;
    uint8_t completion_pending;
    uint8_t completion_connection;
    char completion_text[256];
    pap_peer_t completion_peer;
    atalk_event_fn senddata_gap;
    atalk_event_fn idle;
};

// The counters the object tree shows, in this order.
struct pap_printer_stats_t {
    uint64_t jobs;
    uint64_t aborts;
    uint64_t bytes;
    uint64_t captures;
    uint64_t last_capture;
};

struct pap_printer_t {
    uint8_t enabled;
    char name[97];
    char status[256];
    uint8_t status_length;
    nbp_handle_t nbp;
    uint32_t job_counter;
    uint8_t patch_installed;
    uint8_t capture;
    pap_printer_stats_t stats;
};

log_category_t *pap_log(void);

// A line of the "pap" category at level.
#define PAP_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(pap_log()) >= (level))                                                       \
            log_printf(pap_log(), (level), __VA_ARGS__);                                           \
    } while (0)
// The current connection record: the active stack's, else a zeroed one.
pap_state_t *pap_current(void);
// The printer record, or NULL before the network is created.
pap_printer_t *pap_printer(void);

// ---- Connection machine ------------------------------------------------------
void pap_request(const ddp_header_t *requester, const atp_request_record_t *request, void *user);
void pap_senddata_issue(void *slot, uint64_t data);
void pap_kick(void);
void pap_senddata_done(atp_request_t *handle, int status, void *state);
void pap_deliver_reply(void);
void pap_drain_credits(bool eof_on_last);
void pap_finish(bool success, const char *reason, bool notify);
void pap_close_connection(void);
void pap_connection_timeout(void *slot, uint64_t data);
// The "queue-status" style trace line of the current connection.
void pap_trace_state(const char *tag);

// ---- Printer side, called by the connection machine --------------------------
void pap_data(const atp_response_info_t *packet, void *state);
bool pap_job_done(void);
void pap_job_capture(uint32_t job, bool complete);
void pap_queue_reply(const char *text);
void pap_font_list_reply(void);
void pap_status_set(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Drops the buffered job (its memory stays).
void pap_job_discard(pap_state_t *state);
