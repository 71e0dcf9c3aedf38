// The host's AppleTalk node as the rest of the engine meets it.
//
// The network record exists once per process (created at engine start-up)
// and holds what outlives a machine: the NBP registry, the ATP socket
// handlers and the service modules. Each machine has its own stack, made by
// its board builder under the checkpoint part "appletalk"; booting the
// machine activates it. Exactly one stack is active, and the protocol
// routines (ddp.h, llap.h, nbp.h, atp.h, asp.h) work on it.
//
// Protocol timers: a module keeps an event slot (an atalk_event_fn field of
// its own record), registers it once per stack with atalk_event_register and
// arms it with atalk_timer_arm; the callback receives the slot's address and
// finds its record from there.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct atalk_network_t;
struct atalk_stack_t;
struct checkpoint_t;
struct scc_t;
struct scheduler_t;

constexpr uint8_t ATALK_HOST_NODE = 0x21;
constexpr size_t ATALK_CHECKPOINT_BYTES = 112;
constexpr uint32_t ATALK_CHECKPOINT_MAGIC = 0x41544B32;  // "ATK2"

// The counters of a stack, in checkpoint order.
struct atalk_stats_t {
    uint64_t llap_rx;
    uint64_t llap_tx;
    uint64_t elap_rx;
    uint64_t elap_tx;
    uint64_t malformed;
    uint64_t unhandled;
    uint64_t tx_dropped;
    uint64_t ddp_in;
    uint64_t ddp_out;
    uint64_t atp_requests;
    uint64_t atp_retries;
    uint64_t nbp_packets;
};
constexpr int ATALK_STATS = 12;
static_assert(sizeof(atalk_stats_t) == ATALK_STATS * 8);

enum atalk_drop_t {
    ATALK_DROP_MALFORMED = 0,
    ATALK_DROP_UNHANDLED = 1,
    ATALK_DROP_NOT_TRANSMITTED = 2,
};

typedef void (*atalk_event_fn)(void *slot, uint64_t data);

// ---- Network ----------------------------------------------------------------

// The process-wide record, created (with its modules) on the first call;
// NULL when a module cannot be made.
atalk_network_t *atalk_network_create(void);
// The record once created, else NULL.
atalk_network_t *atalk_network_get(void);

// ---- Stack life cycle ----------------------------------------------------------

// A machine's stack on its scheduler and SCC (either may be NULL), restored
// from stream when given; NULL when it cannot be made.
atalk_stack_t *atalk_stack_init(atalk_network_t *network, scheduler_t *scheduler, scc_t *scc,
                                checkpoint_t *stream);
void atalk_stack_delete(atalk_stack_t *stack);  // NULL is ignored
void atalk_stack_activate(atalk_stack_t *stack);
void atalk_stack_deactivate(atalk_stack_t *stack);
// The save function of the part "appletalk".
void atalk_stack_checkpoint(atalk_stack_t *stack, checkpoint_t *stream);

// ---- Views (active stack) -----------------------------------------------------------

// 33 while the active stack is attached, else 0.
int atalk_node_id(void);
// The active stack's counters, or a block of zeros.
const atalk_stats_t *atalk_stats_block(void);

// ---- For the protocol modules ------------------------------------------------------

atalk_stack_t *atalk_active_stack(void);
// Counts a dropped frame under its reason and logs "dropped (%s): %s".
void atalk_count_drop(atalk_stack_t *stack, atalk_drop_t reason, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
scheduler_t *atalk_scheduler(void);
// The active stack's emulated time in ns, 0 without one.
uint64_t atalk_now(void);
void atalk_event_register(atalk_stack_t *stack, atalk_event_fn *slot, const char *owner,
                          const char *event, atalk_event_fn callback);
// Schedules the slot's callback with data after delay ns (at least 1000),
// replacing a pending one with the same data.
void atalk_timer_arm(atalk_event_fn *slot, uint64_t data, uint64_t delay_ns);
void atalk_timer_cancel(atalk_event_fn *slot);
