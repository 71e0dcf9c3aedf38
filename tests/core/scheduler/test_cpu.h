// A trivial CPU for driving the scheduler in tests: it counts instructions
// and can run a test's code at chosen instructions (to schedule, stop, charge
// penalties or cut the slice as the real cores and access paths do).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_slice.h"

namespace sched_test {

struct TestCpu {
    uint64_t executed = 0;    // instructions run
    bool stopped = false;     // as after STOP
    int pending_wake = 0;     // service_interrupts clears `stopped` when set
    int services = 0;         // service_interrupts calls
    std::vector<int> slices;  // the remaining count handed to every run call
    // Called after every instruction with the instruction's number (from 1).
    std::function<void(uint64_t)> on_instruction;

    cpu_ops_t ops()
    {
        cpu_ops_t o{};
        o.cpu = this;
        o.run = [](void *c, int *remaining) {
            auto *cpu = static_cast<TestCpu *>(c);
            cpu->slices.push_back(*remaining);
            while (*remaining > 0 && !cpu->stopped) {
                --*remaining;
                ++cpu->executed;
                if (cpu->on_instruction)
                    cpu->on_instruction(cpu->executed);
            }
        };
        o.is_stopped = [](void *c) { return static_cast<TestCpu *>(c)->stopped; };
        o.service_interrupts = [](void *c) {
            auto *cpu = static_cast<TestCpu *>(c);
            cpu->services++;
            if (cpu->pending_wake) {
                cpu->pending_wake = 0;
                cpu->stopped = false;
            }
        };
        return o;
    }
};

// What a bus error does to the running slice.
inline void cut_slice()
{
    cpu_slice_skipped += (uint32_t)*scheduler_slice.remaining;
    *scheduler_slice.remaining = 0;
}

// Charges whole instructions' worth of access cycles, as the access paths do.
inline void charge_instructions(uint32_t k)
{
    int *remaining = scheduler_slice.remaining;
    uint32_t take = k < (uint32_t)*remaining ? k : (uint32_t)*remaining;
    scheduler_slice.penalty_consumed += take;
    scheduler_slice.penalty_carried += k - take;
    *remaining -= (int)take;
}

struct SchedulerDeleter {
    void operator()(scheduler_t *s) const { scheduler_free(s); }
};
using SchedulerPtr = std::unique_ptr<scheduler_t, SchedulerDeleter>;

inline SchedulerPtr make_scheduler(TestCpu &cpu)
{
    cpu_ops_t ops = cpu.ops();
    return SchedulerPtr(scheduler_new(&ops, nullptr));
}

}  // namespace sched_test
