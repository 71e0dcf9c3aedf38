// Run modes and the frame driver.

#include <cstdint>

#include "core/config/machine_board.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/event.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_internal.h"
#include "core/system.h"
#include "host/platform_client.h"

namespace {

// Starts and stops run modes and drives execution one frame at a time. A start sets the running
// flag and, for a budget, schedules a stop event; the frame driver then runs cycles until the
// frame is full or a stop cuts it short. A stop clears the flag at once, but inside a frame
// "mode_ended" is held back until the cycle run has returned. Frame progress lives in the core
// record, so an interrupted frame resumes at the next call.
void (*frame_hook)(void);

// Every mode ends with exactly one "mode_ended": the active byte guards it.
void end_mode(scheduler_t *s)
{
    // A frame that returns with the mode still running passes through here without an event.
    if (!s->mode_active || s->core.running)
        return;
    s->mode_active = 0;
    const cpu_debug_ops_t *dbg = system_cpu_debug();
    uint32_t pc = dbg && dbg->get_pc ? dbg->get_pc(dbg->cpu) : 0;
    event_emit(
        1,
        "{\"event\":\"mode_ended\",\"mode\":%u,\"owner\":%u,\"reason\":\"%s\",\"pc\":%u,\"instr_count\":%llu}",
        s->mode_count, s->owner, scheduler_stop_reason_name(s->stop_reason), pc,
        (unsigned long long)scheduler_current_instr_count());
}

void stop_with(scheduler_t *s, uint32_t reason)
{
    // Only the first stop of a mode records its reason; a later one finds running already clear.
    if (s->core.running) {
        s->stop_reason = reason;
        s->core.running = 0;
    }
    scheduler_end_slice(s);
    // Inside a frame the frame driver ends the mode when the frame returns.
    if (!s->in_frame)
        end_mode(s);
}

}  // namespace

void scheduler_budget_stop(void *owner, uint64_t data)
{
    (void)data;
    stop_with(static_cast<scheduler_t *>(owner), SCHED_STOP_BUDGET);
}

const char *scheduler_stop_reason_name(uint32_t reason)
{
    static const char *const names[] = {"none",         "budget",    "breakpoint",
                                        "stop_request", "cancelled", "assert"};
    return reason < sizeof names / sizeof names[0] ? names[reason] : "?";
}

bool scheduler_run(scheduler_t *s, uint64_t budget)
{
    if (!s)
        return false;
    // A budget event left from an earlier mode would stop this one too soon.
    scheduler_cancel(s, scheduler_budget_stop, nullptr);
    if (budget) {
        uint64_t product;
        if (__builtin_mul_overflow(budget, (uint64_t)s->ecpi, &product))
            return false;
        // ecpi is scaled by 256: a budget of 1000 at ecpi 1024 (4 cycles) gives 1024000 >> 8 =
        // 4000 cycles. Products below 256 become one cycle.
        uint64_t delay = product > 255 ? product >> 8 : 1;
        scheduler_schedule(s, scheduler_budget_stop, s, 0, delay, 0, false);
    }
    s->owner = platform_current_client();
    s->stop_reason = SCHED_STOP_NONE;
    s->mode_count++;
    s->mode_active = 1;
    s->budgeted = budget != 0;
    s->core.running = 1;
    event_emit(1, "{\"event\":\"mode_started\",\"mode\":%u,\"owner\":%u,\"budget\":%llu}",
               s->mode_count, s->owner, (unsigned long long)budget);
    return true;
}

void scheduler_stop(scheduler_t *s)
{
    scheduler_stop_reason(s, SCHED_STOP_REQUEST);
}

void scheduler_stop_reason(scheduler_t *s, uint32_t reason)
{
    if (s)
        stop_with(s, reason);
}

bool scheduler_stop_owner(scheduler_t *s, uint32_t owner)
{
    if (!s || !s->core.running || (owner != 0 && owner != s->owner))
        return false;
    stop_with(s, SCHED_STOP_REQUEST);
    return true;
}

uint32_t scheduler_mode_owner(const scheduler_t *s)
{
    return s ? s->owner : 0;
}
uint32_t scheduler_mode_count(const scheduler_t *s)
{
    return s ? s->mode_count : 0;
}
bool scheduler_mode_budgeted(const scheduler_t *s)
{
    return s && s->budgeted;
}
bool scheduler_is_running(const scheduler_t *s)
{
    return s && s->core.running;
}

void scheduler_set_frame_hook(void (*hook)(void))
{
    frame_hook = hook;
}

void scheduler_run_frame(scheduler_t *s, config_t *machine, const pacing_settings_t *settings)
{
    if (!s)
        return;
    // Comes first because it can change ecpi, on which the frame length below depends.
    scheduler_apply_pacing(s, settings);

    if (s->core.frame_remainder == 0) {
        machine_board_frame(machine);
        // A whole number of instructions at the effective cpi, so that every
        // frame has the same length in cycles at a given speed.
        uint64_t n =
            (uint64_t)((double)s->frequency * SCHEDULER_FRAME_SECONDS * 256.0 / (double)s->ecpi);
        // At 8 MHz and ecpi 1024, n is 33250 and the frame is 133000 cycles long.
        uint64_t cycles = n * s->ecpi;
        // At least one cycle, since 0 means that no frame is in progress.
        s->core.frame_remainder = cycles < 256 ? 1 : cycles >> 8;
    }
    // Rounds up so that the run covers the remainder: 10 cycles at ecpi 1024 need 3 instructions,
    // as 2 would reach only 8.
    uint64_t instructions = (s->core.frame_remainder * 256 + s->ecpi - 1) / s->ecpi;

    uint64_t start = scheduler_now(s);
    s->in_frame = 1;
    scheduler_run_cycles(s, instructions);
    s->in_frame = 0;

    uint64_t elapsed = scheduler_now(s) - start;
    // Cycles run past the end are dropped, not taken off the next frame.
    if (elapsed >= s->core.frame_remainder) {
        s->core.frame_remainder = 0;
        if (frame_hook)
            frame_hook();
    } else {
        s->core.frame_remainder -= elapsed;
    }
    end_mode(s);
}
