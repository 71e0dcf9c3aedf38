// The run loop: CPU slices between due events.

#include <cstdint>

#include "core/cpu/cpu_debug_ops.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_slice.h"
#include "core/shell/debug.h"
#include "core/system.h"

scheduler_slice_t scheduler_slice;
uint32_t cpu_slice_skipped;

namespace {

// The largest slice the CPU's int budget can hold.
constexpr uint64_t SLICE_LIMIT = 0x7FFFFFFF;
constexpr uint64_t BUDGET_LIMIT = (1ull << 56) - 1;

// Cycles from the slice start to the first pending event (0 when it is
// overdue), at most budget.
inline uint64_t cycles_to_next(const scheduler_t *s, uint64_t budget)
{
    if (!s->events)
        return budget;
    uint64_t due = s->events->due;
    uint64_t gap = due > s->core.cycle_base ? due - s->core.cycle_base : 0;
    return gap < budget ? gap : budget;
}

// The breakpoint stop of the run loop: the frame driver ends the mode.
inline void stop_at_breakpoint(scheduler_t *s)
{
    if (s->core.running)
        s->stop_reason = SCHED_STOP_BREAKPOINT;
    s->core.running = 0;
}

}  // namespace

void scheduler_run_cycles(scheduler_t *s, uint64_t instructions)
{
    if (!s)
        return;
    s->core.running = 1;
    bool debugging = debug_active(system_debugger());
    if (debugging)
        debug_note_pc();

    uint64_t budget;
    if (__builtin_mul_overflow(instructions, (uint64_t)s->ecpi, &budget))
        budget = BUDGET_LIMIT;
    else
        budget >>= 8;
    if (!budget)
        return;

    const cpu_ops_t cpu = s->cpu;
    bool idle = false;
    double idle_since = 0.0;

    while (budget > 0) {
        if (cpu.is_stopped(cpu.cpu)) {
            cpu.service_interrupts(cpu.cpu);
            if (cpu.is_stopped(cpu.cpu)) {
                if (!idle) {
                    idle = true;
                    idle_since = scheduler_host_seconds();
                }
                // Nothing runs until an event wakes the CPU: jump to it.
                uint64_t skip = cycles_to_next(s, budget);
                budget -= skip;
                s->core.cycle_base += skip;
                scheduler_dispatch(&s->events, s->core.cycle_base);
                cpu.service_interrupts(cpu.cpu);
            }
            continue;
        }
        if (idle) {
            s->idle_ms += (scheduler_host_seconds() - idle_since) * 1000.0;
            idle = false;
        }

        const uint32_t ecpi = s->ecpi;
        uint64_t gap = cycles_to_next(s, budget);
        uint64_t length;
        if (gap > 0 && gap * 256 < ecpi)
            length = 1;
        else
            length = gap * 256 / ecpi;
        if (length > SLICE_LIMIT)
            length = SLICE_LIMIT;

        if (debugging) {
            // Every instruction is its own slice, so that the breakpoint check
            // sees every PC, including the first one of an interrupt handler.
            const cpu_debug_ops_t *dbg = system_cpu_debug();
            length = 1;
            if (dbg && dbg->get_pc) {
                uint32_t before = dbg->get_pc(dbg->cpu);
                cpu.service_interrupts(cpu.cpu);
                if (dbg->get_pc(dbg->cpu) != before) {
                    debug_note_pc();
                    if (debug_check_pc()) {
                        stop_at_breakpoint(s);
                        break;
                    }
                }
            } else {
                cpu.service_interrupts(cpu.cpu);
            }
        }

        // Penalty instructions carried in from earlier slices come first.
        uint32_t pending = (uint32_t)s->core.pending_penalty;
        uint32_t taken = pending < length ? pending : (uint32_t)length;
        s->slice_length = (uint32_t)length;
        s->slice_remaining = (int)(length - taken);
        scheduler_slice.remaining = &s->slice_remaining;
        scheduler_slice.ecpi = ecpi;
        scheduler_slice.penalty_remainder = s->core.penalty_remainder;
        scheduler_slice.penalty_consumed = taken;
        scheduler_slice.penalty_carried = pending - taken;
        scheduler_slice.cycle_base = s->core.cycle_base;
        scheduler_slice.fraction = s->fraction;
        scheduler_slice.length = (uint32_t)length;
        scheduler_slice.tick_ratio = s->tick_ratio;
        cpu_slice_skipped = 0;
        s->core.pending_penalty = 0;

        if (length > pending)
            cpu.run(cpu.cpu, &s->slice_remaining);

        s->core.pending_penalty = (int32_t)scheduler_slice.penalty_carried;
        s->core.penalty_remainder = scheduler_slice.penalty_remainder;
        uint32_t consumed = scheduler_slice.penalty_consumed;
        uint32_t skipped = cpu_slice_skipped;
        scheduler_slice.remaining = nullptr;
        scheduler_slice.penalty_consumed = 0;
        scheduler_slice.penalty_carried = 0;
        cpu_slice_skipped = 0;

        // An end of slice during the run shortened the slice length.
        uint32_t handed = s->slice_length;
        uint64_t executed = skipped > handed ? 0 : handed - skipped;
        uint64_t total = executed * ecpi + s->fraction;
        s->fraction = (uint32_t)(total & 0xFF);
        if (executed > consumed)
            s->core.instr_total += executed - consumed;
        s->slice_length = 0;
        s->slice_remaining = 0;

        uint64_t cycles = total >> 8;
        s->core.cycle_base += cycles;
        budget = cycles < budget ? budget - cycles : 0;
        scheduler_dispatch(&s->events, s->core.cycle_base);

        if (debugging && debug_check_pc()) {
            stop_at_breakpoint(s);
            break;
        }
        if (!s->core.running)
            break;  // a callback or the CPU stopped the run
    }
    if (idle)
        s->idle_ms += (scheduler_host_seconds() - idle_since) * 1000.0;
}
