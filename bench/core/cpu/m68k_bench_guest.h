// A 68K guest program for the CPU benchmarks: assembled from its test
// source when the benchmark starts, and run on a fresh CPU under the
// scheduler over 1 MB of RAM, with the long at $1000 (the programs' pass
// count) 0, so that a program never ends during a benchmark.
#pragma once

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

namespace m68kbench {

// The flat image of tests/<source> assembled for cpu ("68000", "68020"),
// or empty when the cross assembler is missing.
inline std::vector<uint8_t> assemble(const std::string &source, const std::string &cpu)
{
    namespace fs = std::filesystem;
    fs::path path = fs::path(__FILE__).parent_path() / "../../../tests" / source;
    fs::path dir = fs::temp_directory_path() / ("m68k-bench-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path obj = dir / "program.o", bin = dir / "program.bin";
    std::string command = "m68k-linux-gnu-as -mcpu=" + cpu + " -o '" + obj.string() + "' '" +
                          path.string() + "' && m68k-linux-gnu-objcopy -O binary '" + obj.string() +
                          "' '" + bin.string() + "'";
    std::vector<uint8_t> image;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(bin, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir, ec);
    return image;
}

// The program on a fresh CPU of the model under the scheduler; the
// predecoded tier or the switch core as predecoded says.
struct Guest {
    memory_t *map = nullptr;
    cpu_t *cpu = nullptr;
    scheduler_t *sched = nullptr;

    Guest(const std::vector<uint8_t> &image, bool predecoded, uint32_t model = CPU_68000)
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
        cpu = cpu_create(model, nullptr);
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

// The thread's CPU time in seconds: ratios should not depend on what else
// the machine runs.
inline double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

// Both tiers of the model on the same program, alternating, per_iteration
// instructions each per iteration: guest instructions per second of CPU
// time of the switch core and of the predecoded tier.
template <typename STATE>
inline void tier_ips(STATE &state, const std::vector<uint8_t> &image, uint32_t model,
                     uint64_t per_iteration, double *ips_switch, double *ips_predecoded)
{
    double seconds[2] = {}, executed[2] = {};
    for (auto _ : state) {
        for (int tier = 0; tier < 2; tier++) {
            Guest guest(image, tier == 1, model);
            double start = thread_seconds();
            executed[tier] += (double)guest.run(per_iteration);
            seconds[tier] += thread_seconds() - start;
        }
    }
    *ips_switch = executed[0] / seconds[0];
    *ips_predecoded = executed[1] / seconds[1];
}

}  // namespace m68kbench
