// Guest instructions per second of the PowerPC's two execution tiers, the
// plain interpreter and the predecoded executor, under the scheduler, for
// each CPU model, on two programs of the tests: an integer one (prime sieve,
// bitwise CRC-32, multiply and divide loops, block copy) and a
// floating-point one (conversions, fused multiply-adds, division, single
// rounding, compares, loads and stores of doubles). The predecoded tier's
// speed-up is its guest_ips over the interpreter's for the same model.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/scheduler/scheduler.h"
#include "m68k_bench_guest.h"

namespace {

// A benchmark program: its image name and the checksum each pass leaves in
// r23 (r22 counts the passes).
struct program_t {
    const char *name;
    uint32_t checksum;
};

constexpr program_t PROGRAMS[] = {
    {"ppc_compute", 1028},           // the primes below 8192
    {"ppc_fp_compute", 0x59D6C86C},  // the sum's two words xored
};

// The flat image of a program, or empty when it was not built.
std::vector<uint8_t> load_program(const char *name)
{
    std::vector<uint8_t> image;
    std::FILE *f = std::fopen((std::string(TQ_GUEST_DIR) + "/" + name + ".bin").c_str(), "rb");
    if (!f)
        return image;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        image.insert(image.end(), buffer, buffer + n);
    std::fclose(f);
    return image;
}

// The program at 0 in 4 MB of RAM, run untranslated under the scheduler by
// the predecoded executor or the plain interpreter.
struct Guest {
    memory_t *map = nullptr;
    ppc_t *cpu = nullptr;
    scheduler_t *sched = nullptr;

    Guest(const std::vector<uint8_t> &image, uint32_t model, bool predecoded)
    {
        constexpr uint32_t RAM = 0x400000;
        map = memory_new(32, RAM, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        uint8_t *ram = memory_buffer_ptr(map, 0);
        for (uint32_t page = 0; page < RAM / MEMORY_PAGE_SIZE; page++)
            memory_map_host_page(page, ram + page * MEMORY_PAGE_SIZE, true);
        std::copy(image.begin(), image.end(), ram);
        predecode_set_enabled(predecoded);
        predecode_drop_all();
        cpu = ppc_create(nullptr, model);
        memory_cpu_hooks_t hooks;
        ppc_memory_iface_build(&hooks, cpu);
        memory_set_cpu_iface(map, &hooks);
        cpu->msr = 0;
        ppc_select_data_tables(cpu);
        cpu->pc = 0;
        cpu_ops_t ops;
        ppc_cpu_ops_build(&ops, cpu);
        sched = scheduler_new(&ops, nullptr);
    }

    ~Guest()
    {
        scheduler_free(sched);
        ppc_free(cpu);
        memory_free(map);
        memory_set_active(nullptr);
        predecode_set_enabled(1);
    }

    // Runs the cycles; the guest instructions they retired.
    uint64_t run(uint64_t cycles)
    {
        uint64_t before = scheduler_instr_count(sched);
        scheduler_run_cycles(sched, cycles);
        return scheduler_instr_count(sched) - before;
    }
};

// One tier alone on one program, for a profiler. Argument 0: cycles per
// iteration; 1: the model; 2: 1 for the predecoded executor, 0 for the
// interpreter; 3: the program (0 integer, 1 floating point).
void BM_PpcInterpretCompute(benchmark::State &state)
{
    const program_t &program = PROGRAMS[state.range(3)];
    const std::vector<uint8_t> image = load_program(program.name);
    if (image.empty()) {
        state.SkipWithError("the guest program was not assembled");
        return;
    }
    Guest guest(image, (uint32_t)state.range(1), state.range(2) != 0);
    uint64_t executed = 0;
    for (auto _ : state)
        executed += guest.run((uint64_t)state.range(0));
    state.counters["guest_instructions"] = (double)executed;
    state.counters["guest_ips"] = benchmark::Counter((double)executed, benchmark::Counter::kIsRate);
    state.counters["passes"] = (double)guest.cpu->gpr[22];
    if (guest.cpu->gpr[22] > 0 && guest.cpu->gpr[23] != program.checksum)
        state.SkipWithError("the guest program computed a wrong checksum");
}

BENCHMARK(BM_PpcInterpretCompute)
    ->ArgsProduct({{10000000}, {601, 604, 750}, {0, 1}, {0, 1}})
    ->ArgNames({"cycles", "model", "predecoded", "program"})
    ->Unit(benchmark::kMillisecond);

// What a run leaves: every register a guest program can set, and the
// 128 KB of RAM the programs use, hashed.
std::vector<uint64_t> final_state(const Guest &guest)
{
    const ppc_t *c = guest.cpu;
    std::vector<uint64_t> state(c->gpr, c->gpr + 32);
    state.insert(state.end(), c->fpr, c->fpr + 32);
    state.insert(state.end(), {c->pc, c->cr, c->xer, c->lr, c->ctr, c->fpscr, c->msr});
    const uint8_t *ram = memory_buffer_ptr(guest.map, 0);
    uint64_t hash = 14695981039346656037ull;
    for (uint32_t i = 0; i < 0x20000; i++)
        hash = (hash ^ ram[i]) * 1099511628211ull;
    state.push_back(hash);
    return state;
}

// Both tiers on the same program for the same cycles, one after the other
// (one PowerPC exists at a time), timed in thread CPU time; the counters
// give each tier's rate and the predecoded executor's speed-up over the
// interpreter. Both tiers must reach the program's checksum and end in the
// same state: registers (floating-point ones and the FPSCR included) and
// memory. Argument 0: cycles per tier and iteration; 1: the model; 2: the
// program (0 integer, 1 floating point).
void BM_PpcTierRatio(benchmark::State &state)
{
    const program_t &program = PROGRAMS[state.range(2)];
    const std::vector<uint8_t> image = load_program(program.name);
    if (image.empty()) {
        state.SkipWithError("the guest program was not assembled");
        return;
    }
    double seconds[2] = {}, executed[2] = {};
    for (auto _ : state) {
        std::vector<uint64_t> ends[2];
        for (int tier = 0; tier < 2; tier++) {
            Guest guest(image, (uint32_t)state.range(1), tier == 1);
            double start = m68kbench::thread_seconds();
            executed[tier] += (double)guest.run((uint64_t)state.range(0));
            seconds[tier] += m68kbench::thread_seconds() - start;
            ends[tier] = final_state(guest);
        }
        if (ends[0][22] == 0 || ends[0][23] != program.checksum ||
            ends[1][23] != program.checksum) {
            state.SkipWithError("the guest program computed a wrong checksum");
            return;
        }
        if (ends[0] != ends[1]) {
            state.SkipWithError("the tiers ended in different states");
            return;
        }
    }
    double interp = executed[0] / seconds[0], predecoded = executed[1] / seconds[1];
    state.counters["interpreter_ips"] = interp;
    state.counters["predecoded_ips"] = predecoded;
    state.counters["speedup"] = predecoded / interp;
    state.counters["guest_instructions"] = executed[0] / (double)state.iterations();
}

BENCHMARK(BM_PpcTierRatio)
    ->ArgsProduct({{20000000}, {601, 604, 750}, {0, 1}})
    ->ArgNames({"cycles", "model", "program"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
