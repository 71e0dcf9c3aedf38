// The records of the network and of a machine's stack as the protocol
// modules of the host node share them. Only those modules (and their tests)
// include this; the rest of the engine goes through appletalk.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/appletalk.h"
#include "core/network/atalk_modules.h"
#include "core/network/atp.h"
#include "core/network/ddp.h"
#include "core/network/llap.h"
#include "core/network/nbp.h"
#include "core/network/network_services.h"

struct asp_server_t;
struct asp_state_t;

struct atalk_network_t {
    uint8_t created;
    atalk_stack_t *active;
    nbp_entry_t nbp[NBP_REGISTRY];
    uint8_t nbp_enumerator;
    atp_handler_t atp_handlers[ATP_HANDLERS];
    asp_server_t *asp;
    afp_server_t *afp;
    pap_printer_t *printer;
    adsp_t *adsp;
    ppc_module_t *ppctoolbox;
    aevt_module_t *aevt;
};

constexpr int ATALK_EVENT_SLOTS = 16;

struct llap_queued_t {
    uint8_t dst_node;
    size_t length;  // header included
    uint8_t frame[LLAP_HEADER + LLAP_DATA_MAX];
};

struct aarp_entry_t {
    uint8_t valid;
    uint16_t network;
    uint8_t node;
    uint8_t station[6];
};

struct atalk_stack_t {
    scc_t *scc;
    scheduler_t *scheduler;
    uint8_t enabled;
    atalk_stats_t stats;
    atalk_event_fn *slots[ATALK_EVENT_SLOTS];
    int slot_count;

    // LocalTalk transmit state
    llap_queued_t rts_queue[LLAP_QUEUE];
    int rts_head;
    int rts_count;
    uint8_t rts_outstanding;
    int rts_attempts;
    uint32_t rts_sequence;
    atalk_event_fn rts_timeout_slot;
    atalk_event_fn rts_kick_slot;
    double busy_until;
    uint8_t cts_hold;

    // EtherTalk
    atalk_elap_tx_fn elap_tx;
    void *elap_user;
    uint16_t host_net;
    uint8_t host_net_known;
    uint8_t last_sender[6];
    uint8_t last_sender_valid;
    aarp_entry_t aarp[8];
    int aarp_next;
    uint8_t last_link;

    // ATP
    atp_request_t requests[ATP_SLOTS];
    atp_xo_slot_t xo[ATP_SLOTS];
    uint32_t next_tid;
    atalk_event_fn retry_slot;
    atalk_event_fn xo_release_slot;

    // NBP host lookup
    uint8_t lookup_pending;
    uint8_t lookup_id;
    nbp_reply_fn lookup_callback;
    void *lookup_user;
    uint8_t last_lookup_id;

    // module states
    asp_state_t *asp;
    afp_stack_state_t *afp;
    adsp_state_t *adsp;
    ppc_state_t *ppctoolbox;
    aevt_state_t *aevt;
    pap_state_t *pap;
};

// The record that holds an event slot, from the slot's address and its
// offset in the record.
template <typename Record>
Record *atalk_slot_owner(void *slot, size_t offset)
{
    return reinterpret_cast<Record *>(static_cast<char *>(slot) - offset);
}

// Empties the LocalTalk transmit state and cancels its two events.
void llap_reset(atalk_stack_t *stack);
// Clears the pending host NBP lookup.
void nbp_lookup_clear(atalk_stack_t *stack);
// The network record (created or not).
atalk_network_t *atalk_network_record(void);
