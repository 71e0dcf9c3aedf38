// Guest instructions per second of the 68000 switch core under the
// scheduler, on the compute-heavy test program (prime sieve, block copies and
// compares, a bitwise CRC, multiply and divide loops, BCD arithmetic). The
// program is assembled from its test source when the benchmark starts.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/cpu/cpu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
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

void BM_M68000Compute(benchmark::State &state)
{
    static const std::vector<uint8_t> image = assemble_compute_program();
    if (image.empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    constexpr uint32_t RAM = 0x100000;
    memory_t *map = memory_new(24, RAM, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
    memory_map_ram_default(map, 0, 0);
    uint8_t *ram = memory_buffer_ptr(map, 0);
    std::copy(image.begin(), image.end(), ram);
    memory_store_be<uint32_t>(ram + 0x1000, 0);  // passes: 2^32, never done here
    cpu_t *cpu = cpu_create(CPU_68000, nullptr);
    cpu->reset_pending = 1;
    cpu_ops_t ops;
    cpu_ops_build(&ops, cpu);
    scheduler_t *sched = scheduler_new(&ops, nullptr);

    const uint64_t per_iteration = (uint64_t)state.range(0);
    for (auto _ : state)
        scheduler_run_cycles(sched, per_iteration);
    uint64_t executed = scheduler_instr_count(sched);
    state.counters["guest_instructions"] = (double)executed;
    state.counters["guest_ips"] = benchmark::Counter((double)executed, benchmark::Counter::kIsRate);
    if (cpu_is_stopped(cpu))
        state.SkipWithError("the guest program stopped");

    scheduler_free(sched);
    cpu_free(cpu);
    memory_free(map);
    memory_set_active(nullptr);
}

BENCHMARK(BM_M68000Compute)->Arg(10000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
