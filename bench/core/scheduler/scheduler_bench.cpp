// The run loop's own cost, measured with a CPU that does no work: what the
// scheduler adds per CPU slice, per fired event and per frame.

#include <benchmark/benchmark.h>

#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_slice.h"

namespace {

// Retires its whole slice at once.
void run_all(void *, int *remaining)
{
    *remaining = 0;
}

// Retires one instruction, then ends the slice as a bus error or trace step would.
void run_one_then_cut(void *, int *remaining)
{
    --*remaining;
    cpu_slice_skipped += (uint32_t)*remaining;
    *remaining = 0;
}

bool never_stopped(void *)
{
    return false;
}
bool always_stopped(void *)
{
    return true;
}
void no_interrupts(void *) {}

void nothing(void *, uint64_t) {}

scheduler_t *make(void (*run)(void *, int *), bool (*stopped)(void *))
{
    cpu_ops_t ops{nullptr, run, stopped, no_interrupts};
    scheduler_t *s = scheduler_new(&ops, nullptr);
    scheduler_run(s, 0);
    return s;
}

constexpr uint64_t BATCH = 10000;

// Runs `instructions` per iteration and reports `items` per iteration; a
// periodic event every `period` cycles when period is not 0.
void run_batches(benchmark::State &state, scheduler_t *s, uint64_t period, uint64_t instructions,
                 const char *label)
{
    if (period)
        scheduler_schedule(s, nothing, s, 0, period, 0, true);
    for (auto _ : state)
        scheduler_run_cycles(s, instructions);
    state.SetItemsProcessed(state.iterations() * (int64_t)BATCH);
    state.SetLabel(label);
    scheduler_free(s);
}

// One-instruction slices with no event due: the loop's per-slice bookkeeping.
void BM_SliceOverhead(benchmark::State &state)
{
    run_batches(state, make(run_one_then_cut, never_stopped), 0, BATCH, "slices");
}
BENCHMARK(BM_SliceOverhead);

// An event due after every instruction: one slice and one periodic event each.
void BM_SliceWithEvent(benchmark::State &state)
{
    run_batches(state, make(run_all, never_stopped), 12, BATCH, "slices+events");
}
BENCHMARK(BM_SliceWithEvent);

// A stopped CPU: time jumps from event to event, so only dispatch remains
// (an event every 100 cycles, BATCH of them per iteration).
void BM_IdleEventSkip(benchmark::State &state)
{
    run_batches(state, make(run_all, always_stopped), 100, BATCH * 100 / 12, "events");
}
BENCHMARK(BM_IdleEventSkip);

// Scheduling a one-shot event due now and firing it: the common device
// pattern, served from the free list.
void BM_ScheduleAndFire(benchmark::State &state)
{
    scheduler_t *s = make(run_all, never_stopped);
    for (auto _ : state) {
        scheduler_schedule(s, nothing, nullptr, 0, 0, 0, false);
        scheduler_dispatch(&s->events, scheduler_now(s));
    }
    state.SetItemsProcessed(state.iterations());
    scheduler_free(s);
}
BENCHMARK(BM_ScheduleAndFire);

// Scheduling behind n pending events and cancelling again: both walk the
// sorted list, so the cost grows with n.
void BM_ScheduleAndCancel(benchmark::State &state)
{
    scheduler_t *s = make(run_all, never_stopped);
    for (int64_t i = 0; i < state.range(0); i++)
        scheduler_schedule(s, nothing, s, (uint64_t)i, 1000000 + (uint64_t)i, 0, false);
    for (auto _ : state) {
        scheduler_schedule(s, nothing, nullptr, 7, 2000000, 0, false);
        scheduler_cancel_data(s, nothing, nullptr, 7);
    }
    state.SetItemsProcessed(state.iterations());
    scheduler_free(s);
}
BENCHMARK(BM_ScheduleAndCancel)->Arg(0)->Arg(8)->Arg(32);

// Whole frames with device-like timers: a 1 ms tick, a 60.15 Hz VBL and a
// 2.2 kHz sound interrupt, the CPU retiring every slice at once.
void BM_Frame(benchmark::State &state)
{
    scheduler_t *s = make(run_all, never_stopped);
    scheduler_schedule(s, nothing, s, 1, 0, 1000000, true);
    scheduler_schedule(s, nothing, s, 2, 0, 16625103, true);
    scheduler_schedule(s, nothing, s, 3, 0, 454545, true);
    for (auto _ : state)
        scheduler_run_frame(s, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("frames");
    scheduler_free(s);
}
BENCHMARK(BM_Frame);

}  // namespace
