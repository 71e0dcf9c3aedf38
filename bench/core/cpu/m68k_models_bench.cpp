// Every 68K model on one program written for the 68000 (the compute-heavy
// test program: prime sieve, block fill, copy and compare, a bitwise CRC,
// quotients and remainders, a BCD counter), in both tiers, the switch core
// and the predecoded executor, run to the end of a fixed number of passes.
// Reports guest instructions per second of CPU time of each, each model's
// speed beside the 68000's in the same tier and each predecoded tier beside
// its own switch core. Every run must leave the program's results and the
// registers the 68000's switch core leaves, so a fast wrong run cannot pass.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "m68k_bench_guest.h"

namespace {

constexpr uint32_t PASSES = 0x1000;   // the program's pass count
constexpr uint32_t RESULTS = 0x1010;  // its results, 24 bytes
constexpr uint32_t PASS_COUNT = 24;

// The results after PASS_COUNT passes: primes below 8192, CRC-16, sums of
// quotients and remainders, the compare flag (equal) with the BCD counter.
constexpr std::array<uint32_t, 6> EXPECTED_RESULTS = {1028,       0x0000244D, 0x00A45034,
                                                      0x00002ED0, 0xFF001234, 0};

constexpr int MODELS = 4;
constexpr uint32_t MODEL_IDS[MODELS] = {CPU_68000, CPU_68020, CPU_68030, CPU_68040};
constexpr const char *MODEL_NAMES[MODELS] = {"m68000", "m68020", "m68030", "m68040"};

const std::vector<uint8_t> &program()
{
    static const std::vector<uint8_t> image =
        m68kbench::assemble("core/cpu/m68000/m68000_compute.68000.s", "68000");
    return image;
}

// One run to the program's end: the instructions, the CPU seconds and what
// it left (the results, then D0-D7 and A0-A7).
struct outcome_t {
    double instructions = 0, seconds = 0;
    std::vector<uint32_t> state;
};

outcome_t run_program(uint32_t model, bool predecoded)
{
    m68kbench::Guest guest(program(), predecoded, model);
    uint8_t *ram = memory_buffer_ptr(guest.map, 0);
    memory_store_be<uint32_t>(ram + PASSES, PASS_COUNT);
    outcome_t out;
    double start = m68kbench::thread_seconds();
    for (int chunk = 0; chunk < 100000 && !cpu_is_stopped(guest.cpu); chunk++)
        out.instructions += (double)guest.run(1000000);
    out.seconds = m68kbench::thread_seconds() - start;
    for (uint32_t a = RESULTS; a < RESULTS + 24; a += 4)
        out.state.push_back(memory_load_be<uint32_t>(ram + a));
    out.state.insert(out.state.end(), guest.cpu->r, guest.cpu->r + 16);
    return out;
}

// The results match the expected ones and every register the 68000's
// switch core's; an error text otherwise.
const char *check(const outcome_t &out, const outcome_t &reference)
{
    if (!std::equal(EXPECTED_RESULTS.begin(), EXPECTED_RESULTS.end(), out.state.begin()))
        return "the guest program computed wrong results";
    if (out.state != reference.state)
        return "a run ended in other registers than the 68000's switch core";
    return "";
}

// Every model and tier in turn on the program, as many rounds as
// iterations.
void BM_M68kModels(benchmark::State &state)
{
    if (program().empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    double executed[MODELS][2] = {}, seconds[MODELS][2] = {};
    for (auto _ : state) {
        outcome_t reference;
        for (int m = 0; m < MODELS; m++)
            for (int tier = 0; tier < 2; tier++) {
                outcome_t out = run_program(MODEL_IDS[m], tier == 1);
                if (m == 0 && tier == 0)
                    reference = out;
                std::string error = check(out, reference);
                if (!error.empty()) {
                    // The library keeps the pointer until it reports.
                    static std::string message;
                    message =
                        error + " (" + MODEL_NAMES[m] + (tier ? ", predecoded)" : ", switch)");
                    state.SkipWithError(message.c_str());
                    return;
                }
                executed[m][tier] += out.instructions;
                seconds[m][tier] += out.seconds;
            }
    }
    double ips[MODELS][2];
    for (int m = 0; m < MODELS; m++)
        for (int tier = 0; tier < 2; tier++)
            ips[m][tier] = executed[m][tier] / seconds[m][tier];
    state.counters["instructions"] = executed[0][0] / (double)state.iterations();
    for (int m = 0; m < MODELS; m++) {
        std::string name = MODEL_NAMES[m];
        state.counters[name + "_switch_ips"] = ips[m][0];
        state.counters[name + "_predecoded_ips"] = ips[m][1];
        state.counters[name + "_tier_ratio"] = ips[m][1] / ips[m][0];
        if (m > 0) {
            state.counters[name + "_switch_vs_m68000"] = ips[m][0] / ips[0][0];
            state.counters[name + "_predecoded_vs_m68000"] = ips[m][1] / ips[0][1];
        }
    }
}

BENCHMARK(BM_M68kModels)->Unit(benchmark::kMillisecond)->Iterations(10);

// One model and tier alone on the program, for a profiler. Argument 0: the
// model's index (0 the 68000 .. 3 the 68040); 1: 1 for the predecoded tier.
void BM_M68kModelTier(benchmark::State &state)
{
    if (program().empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    const outcome_t reference = run_program(CPU_68000, false);
    double executed = 0;
    for (auto _ : state) {
        outcome_t out = run_program(MODEL_IDS[state.range(0)], state.range(1) != 0);
        const char *error = check(out, reference);
        if (*error) {
            state.SkipWithError(error);
            return;
        }
        executed += out.instructions;
    }
    state.counters["guest_ips"] = benchmark::Counter(executed, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_M68kModelTier)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"model", "predecoded"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
