// Guest instructions per second of the 68000's two tiers, the switch core
// and the predecoded executor, under the scheduler, on the compute-heavy
// test program (prime sieve, block copies and compares, a bitwise CRC,
// multiply and divide loops, BCD arithmetic). The program is assembled from
// its test source when the benchmark starts.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "core/cpu/cpu.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_page.h"
#include "core/scheduler/scheduler.h"

namespace {

namespace fs = std::filesystem;

// The flat image of the compute program, or empty when the cross assembler
// is missing.
std::vector<uint8_t> assemble_compute_program()
{
    fs::path source =
        fs::path(__FILE__).parent_path() / "../../../tests/core/cpu/m68000/m68000_compute.68000.s";
    fs::path dir = fs::temp_directory_path() / ("m68000-bench-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path obj = dir / "compute.o", bin = dir / "compute.bin";
    std::string command = "m68k-linux-gnu-as -mcpu=68000 -o '" + obj.string() + "' '" +
                          source.string() + "' && m68k-linux-gnu-objcopy -O binary '" +
                          obj.string() + "' '" + bin.string() + "'";
    std::vector<uint8_t> image;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(bin, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir, ec);
    return image;
}

// The compute program on a fresh 68000 under the scheduler; the predecoded
// tier or the switch core as predecoded says.
struct Guest {
    memory_t *map = nullptr;
    cpu_t *cpu = nullptr;
    scheduler_t *sched = nullptr;

    Guest(const std::vector<uint8_t> &image, bool predecoded)
    {
        constexpr uint32_t RAM = 0x100000;
        map = memory_new(24, RAM, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        memory_map_ram_default(map, 0, 0);
        uint8_t *ram = memory_buffer_ptr(map, 0);
        std::copy(image.begin(), image.end(), ram);
        memory_store_be<uint32_t>(ram + 0x1000, 0);  // passes: 2^32, never done here
        predecode_set_enabled(predecoded ? 1 : 0);
        predecode_install_store_hook();
        predecode_drop_all();
        cpu = cpu_create(CPU_68000, nullptr);
        cpu->reset_pending = 1;
        cpu_ops_t ops;
        cpu_ops_build(&ops, cpu);
        sched = scheduler_new(&ops, nullptr);
    }

    ~Guest()
    {
        scheduler_free(sched);
        cpu_free(cpu);
        memory_free(map);
        memory_set_active(nullptr);
        memory_set_code_write_hook(nullptr);
        predecode_set_enabled(1);
    }

    // Runs the cycles; the guest instructions they retired.
    uint64_t run(uint64_t cycles)
    {
        memory_set_active(map);
        uint64_t before = scheduler_instr_count(sched);
        scheduler_run_cycles(sched, cycles);
        return scheduler_instr_count(sched) - before;
    }
};

// Argument 0: the switch core; 1: the predecoded tier.
void BM_M68000Compute(benchmark::State &state)
{
    static const std::vector<uint8_t> image = assemble_compute_program();
    if (image.empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    Guest guest(image, state.range(1) != 0);
    const uint64_t per_iteration = (uint64_t)state.range(0);
    uint64_t executed = 0;
    for (auto _ : state)
        executed += guest.run(per_iteration);
    state.counters["guest_instructions"] = (double)executed;
    state.counters["guest_ips"] = benchmark::Counter((double)executed, benchmark::Counter::kIsRate);
    if (cpu_is_stopped(guest.cpu))
        state.SkipWithError("the guest program stopped");
}

BENCHMARK(BM_M68000Compute)
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->ArgNames({"cycles", "predecoded"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The thread's CPU time in seconds: the ratio below should not depend on
// what else the machine runs.
double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

// Both tiers on the same program in one run, alternating: guest
// instructions per second of CPU time of each and the predecoded tier's
// speed-up.
void BM_M68000TierRatio(benchmark::State &state)
{
    static const std::vector<uint8_t> image = assemble_compute_program();
    if (image.empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    const uint64_t per_iteration = (uint64_t)state.range(0);
    double seconds[2] = {}, executed[2] = {};
    for (auto _ : state) {
        for (int tier = 0; tier < 2; tier++) {
            Guest guest(image, tier == 1);
            double start = thread_seconds();
            executed[tier] += (double)guest.run(per_iteration);
            seconds[tier] += thread_seconds() - start;
        }
    }
    double ips_switch = executed[0] / seconds[0], ips_predecoded = executed[1] / seconds[1];
    state.counters["switch_ips"] = ips_switch;
    state.counters["predecoded_ips"] = ips_predecoded;
    state.counters["ratio"] = ips_predecoded / ips_switch;
}

BENCHMARK(BM_M68000TierRatio)->Arg(20000000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
