// Guest RAM accesses through the CPU's access paths: the inline fast path
// (one table look-up and a byte swap) for every size, and for comparison the
// slow paths of RAM and of a device window.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"

namespace {

constexpr uint32_t RAM_SIZE = 8u << 20;
constexpr uint32_t WORKING_SET = 16u << 10;  // four pages, inside the host's L1 cache
constexpr int ACCESSES = 4096;               // per iteration

// A 32-bit machine with all of its RAM mapped for both privilege levels.
struct Machine {
    memory_t *map;

    Machine()
    {
        map = memory_new(32, RAM_SIZE, 0x10000, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        memory_fast_flush();
        for (uint32_t page = 0; page < RAM_SIZE >> MEMORY_PAGE_SHIFT; page++)
            memory_map_ram_page(page, memory_buffer_ptr(map, page << MEMORY_PAGE_SHIFT), true);
    }
    ~Machine() { memory_free(map); }
};

uint8_t device_read8(void *, uint32_t offset)
{
    return (uint8_t)offset;
}

// access(address) over the working set, SIZE bytes apart.
template <int SIZE, typename Access>
void run_over_ram(benchmark::State &state, Access access)
{
    Machine machine;
    uint32_t a = 0;
    for (auto _ : state) {
        for (int i = 0; i < ACCESSES; i++) {
            access(a);
            a = (a + SIZE) & (WORKING_SET - 1);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ACCESSES);
}

template <int SIZE>
void BM_RamRead(benchmark::State &state)
{
    uint32_t sum = 0;
    run_over_ram<SIZE>(state, [&sum](uint32_t a) {
        if constexpr (SIZE == 1)
            sum += memory_cpu_read_8(a);
        else if constexpr (SIZE == 2)
            sum += memory_cpu_read_16(a);
        else
            sum += memory_cpu_read_32(a);
    });
    benchmark::DoNotOptimize(sum);
}

template <int SIZE>
void BM_RamWrite(benchmark::State &state)
{
    uint32_t v = 0x01234567;
    run_over_ram<SIZE>(state, [&v](uint32_t a) {
        v += 0x9E3779B9;
        if constexpr (SIZE == 1)
            memory_cpu_write_8(a, (uint8_t)v);
        else if constexpr (SIZE == 2)
            memory_cpu_write_16(a, (uint16_t)v);
        else
            memory_cpu_write_32(a, v);
    });
}

// The slow path of a RAM page: the read refills the slot, which is emptied
// again each time so that every access takes the slow path.
void BM_RamSlowRead32(benchmark::State &state)
{
    Machine machine;
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < ACCESSES; i++) {
            sum += memory_read_32(a);
            memory_fast_read_super[a >> MEMORY_PAGE_SHIFT] = 0;
            a = (a + 4) & (WORKING_SET - 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ACCESSES);
}

// A device window with only a byte handler: a 32-bit read is four calls.
void BM_DeviceRead32FromBytes(benchmark::State &state)
{
    Machine machine;
    memory_ops_t ops{};
    ops.read8 = device_read8;
    memory_map_add(machine.map, 0x50000000, 0x2000, "bench", &ops, nullptr);
    uint32_t a = 0x50000000, sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < ACCESSES; i++) {
            sum += memory_cpu_read_32(a);
            a = 0x50000000 + ((a + 4) & 0x1FFF);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ACCESSES);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_RamRead, 1);
BENCHMARK_TEMPLATE(BM_RamRead, 2);
BENCHMARK_TEMPLATE(BM_RamRead, 4);
BENCHMARK_TEMPLATE(BM_RamWrite, 1);
BENCHMARK_TEMPLATE(BM_RamWrite, 2);
BENCHMARK_TEMPLATE(BM_RamWrite, 4);
BENCHMARK(BM_RamSlowRead32);
BENCHMARK(BM_DeviceRead32FromBytes);
