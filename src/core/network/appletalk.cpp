// The network record, the per-machine stacks, their timers, drop accounting,
// link switch and checkpoint block.
#include "core/network/appletalk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/network/asp.h"
#include "core/network/atalk_control.h"
#include "core/network/atalk_modules.h"
#include "core/network/atalk_objects.h"
#include "core/network/atalk_stack.h"
#include "core/object/log.h"
#include "core/peripherals/serial/scc_ports.h"
#include "core/scheduler/scheduler.h"

namespace {

atalk_network_t network;
const atalk_stats_t zero_stats{};
const char *const detach_reason = "the stack was detached from the link";

log_category_t *cat()
{
    static log_category_t *c = log_category_get("appletalk");
    return c;
}

// The checkpoint block, in the host's byte order.
struct atalk_block_t {
    uint32_t magic;
    uint8_t enabled;
    uint8_t asp_next_id;
    uint16_t asp_next_ref;
    uint32_t next_tid;
    uint8_t zero[4];
    atalk_stats_t stats;
};
static_assert(sizeof(atalk_block_t) == ATALK_CHECKPOINT_BYTES);

void restore(atalk_stack_t *stack, checkpoint_t *stream)
{
    atalk_block_t block{};
    ckpt_read(stream, &block, sizeof block, "appletalk", __FILE__, __LINE__);
    if (ckpt_failed(stream) || block.magic != ATALK_CHECKPOINT_MAGIC)
        return;
    stack->enabled = block.enabled ? 1 : 0;
    stack->stats = block.stats;
    stack->next_tid = block.next_tid & 0xFFFF;
    asp_set_counters(stack->asp, block.asp_next_ref, block.asp_next_id);
    log_printf(cat(), 1, "atalk: connection restored from checkpoint (%s)",
               stack->enabled ? "enabled" : "disabled");
}

}  // namespace

atalk_network_t *atalk_network_record(void)
{
    return &network;
}

// ---- Network ----------------------------------------------------------------

atalk_network_t *atalk_network_create(void)
{
    if (network.created)
        return &network;
    bool made = (network.asp = asp_create()) && (network.afp = afp_server_create()) &&
                (network.printer = pap_printer_create()) && (network.adsp = adsp_create()) &&
                (network.ppctoolbox = ppctoolbox_create()) && (network.aevt = aevt_create());
    if (!made) {
        log_printf(cat(), 0, "Error: out of memory creating the AppleTalk network");
        return nullptr;
    }
    iwpap_register();
    network.created = 1;
    atalk_register_objects();
    return &network;
}

atalk_network_t *atalk_network_get(void)
{
    return network.created ? &network : nullptr;
}

// ---- Stack life cycle ------------------------------------------------------------

atalk_stack_t *atalk_stack_init(atalk_network_t *, scheduler_t *scheduler, scc_t *scc,
                                checkpoint_t *stream)
{
    auto *stack = static_cast<atalk_stack_t *>(std::calloc(1, sizeof(atalk_stack_t)));
    if (!stack)
        return nullptr;
    stack->scc = scc;
    stack->scheduler = scheduler;
    stack->enabled = 1;
    stack->next_tid = 0x2000;
    stack->last_lookup_id = 1;
    bool made = (stack->asp = asp_state_create()) && (stack->afp = afp_stack_state_create()) &&
                (stack->adsp = adsp_state_create()) &&
                (stack->ppctoolbox = ppctoolbox_state_create()) &&
                (stack->aevt = aevt_state_create()) && (stack->pap = pap_state_create());
    if (!made) {
        atalk_stack_delete(stack);
        return nullptr;
    }
    if (stream)
        restore(stack, stream);
    if (scheduler) {
        atalk_event_register(stack, &stack->rts_timeout_slot, "llap", "rts_timeout",
                             llap_rts_timeout);
        atalk_event_register(stack, &stack->rts_kick_slot, "llap", "rts_kick", llap_rts_kick);
        atalk_event_register(stack, &stack->retry_slot, "atp", "retry_timeout", atp_retry_timeout);
        atalk_event_register(stack, &stack->xo_release_slot, "atp", "xo_release",
                             atp_xo_release_timeout);
    }
    asp_register_events(stack, stack->asp);
    adsp_register_events(stack, stack->adsp);
    pap_register_events(stack, stack->pap);
    iwpap_register_events(stack);
    return stack;
}

void atalk_stack_delete(atalk_stack_t *stack)
{
    if (!stack)
        return;
    if (network.active == stack)
        atalk_stack_deactivate(stack);
    pap_state_delete(stack->pap);
    aevt_state_delete(stack->aevt);
    ppctoolbox_state_delete(stack->ppctoolbox);
    adsp_state_delete(stack->adsp);
    afp_stack_state_delete(stack->afp);
    asp_state_delete(stack->asp);
    std::free(stack);
}

void atalk_stack_activate(atalk_stack_t *stack)
{
    if (!stack || network.active == stack)
        return;
    if (network.active)
        atalk_stack_deactivate(network.active);
    network.active = stack;
    if (stack->scc)
        scc_set_sdlc_tx_hook(stack->scc, llap_receive, stack);
    asp_set_state(stack->asp);
    afp_set_stack(stack->afp);
    adsp_set_stack(stack->adsp);
    ppctoolbox_set_stack(stack->ppctoolbox);
    aevt_set_stack(stack->aevt);
    pap_set_stack(stack->pap);
}

void atalk_stack_deactivate(atalk_stack_t *stack)
{
    if (!stack)
        return;
    asp_close_all();
    aevt_set_stack(nullptr);
    ppctoolbox_set_stack(nullptr);
    adsp_set_stack(nullptr);
    pap_set_stack(nullptr);
    iwpap_reset();
    afp_set_stack(nullptr);
    asp_set_state(nullptr);
    atp_requests_clear(stack, true);
    if (network.active == stack)
        nbp_lookup_clear(stack);
    llap_reset(stack);
    if (stack->scheduler)
        for (int i = 0; i < stack->slot_count; i++)
            scheduler_forget_source(stack->scheduler, stack->slots[i]);
    if (stack->scc)
        scc_set_sdlc_tx_hook(stack->scc, nullptr, nullptr);
    network.active = nullptr;
}

void atalk_stack_checkpoint(atalk_stack_t *stack, checkpoint_t *stream)
{
    if (!stack || !stream)
        return;
    atalk_block_t block{};
    block.magic = ATALK_CHECKPOINT_MAGIC;
    block.enabled = stack->enabled;
    asp_get_counters(stack->asp, &block.asp_next_ref, &block.asp_next_id);
    block.next_tid = stack->next_tid;
    block.stats = stack->stats;
    ckpt_write(stream, &block, sizeof block, "appletalk", __FILE__, __LINE__);
}

// ---- Link switch and views ----------------------------------------------------------

bool atalk_enabled(void)
{
    return network.active && network.active->enabled;
}

int atalk_set_enabled(bool enabled, char *message, size_t size)
{
    atalk_stack_t *stack = network.active;
    if (!stack) {
        if (message && size)
            std::snprintf(message, size, "%s", "no machine is connected to the network");
        return -1;
    }
    if ((stack->enabled != 0) == enabled)
        return 0;
    stack->enabled = enabled ? 1 : 0;
    if (!enabled) {
        asp_close_all();
        ppctoolbox_close_all(detach_reason);
        adsp_close_all(adsp_state(), detach_reason);
        pap_detach();
        iwpap_reset();
        atp_requests_clear(stack, false);
        nbp_lookup_clear(stack);
        llap_reset(stack);
    }
    log_printf(cat(), 1, "atalk: stack %s",
               enabled ? "attached to the link" : "detached from the link");
    return 0;
}

int atalk_node_id(void)
{
    return network.active && network.active->enabled ? ATALK_HOST_NODE : 0;
}

const atalk_stats_t *atalk_stats_block(void)
{
    return network.active ? &network.active->stats : &zero_stats;
}

// ---- For the protocol modules ------------------------------------------------------

atalk_stack_t *atalk_active_stack(void)
{
    return network.active;
}

void atalk_count_drop(atalk_stack_t *stack, atalk_drop_t reason, const char *format, ...)
{
    static const char *const names[] = {"malformed", "unhandled", "not transmitted"};
    if (stack) {
        uint64_t *counter = reason == ATALK_DROP_MALFORMED   ? &stack->stats.malformed
                            : reason == ATALK_DROP_UNHANDLED ? &stack->stats.unhandled
                                                             : &stack->stats.tx_dropped;
        (*counter)++;
    }
    if (log_level(cat()) < 5)
        return;
    char text[160];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(cat(), 5, "dropped (%s): %s", names[reason], text);
}

scheduler_t *atalk_scheduler(void)
{
    return network.active ? network.active->scheduler : nullptr;
}

uint64_t atalk_now(void)
{
    scheduler_t *s = atalk_scheduler();
    return s ? (uint64_t)scheduler_now_ns(s) : 0;
}

void atalk_event_register(atalk_stack_t *stack, atalk_event_fn *slot, const char *owner,
                          const char *event, atalk_event_fn callback)
{
    if (!stack || !slot || !callback || !stack->scheduler)
        return;
    *slot = callback;
    scheduler_register_event_type(stack->scheduler, owner, slot, event, callback);
    for (int i = 0; i < stack->slot_count; i++)
        if (stack->slots[i] == slot)
            return;
    if (stack->slot_count < ATALK_EVENT_SLOTS)
        stack->slots[stack->slot_count++] = slot;
}

void atalk_timer_arm(atalk_event_fn *slot, uint64_t data, uint64_t delay_ns)
{
    scheduler_t *s = atalk_scheduler();
    if (!s || !slot || !*slot)
        return;
    scheduler_cancel_data(s, *slot, slot, data);
    scheduler_schedule(s, *slot, slot, data, 0, delay_ns <= 1000 ? 1000 : delay_ns, false);
}

void atalk_timer_cancel(atalk_event_fn *slot)
{
    scheduler_t *s = atalk_scheduler();
    if (!s || !slot || !*slot)
        return;
    scheduler_cancel(s, *slot, slot);
}
