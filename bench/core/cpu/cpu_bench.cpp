// The CPU state's shared rules and the MMU context's per-page work: SR writes
// that switch privilege (stack exchange and fast-table switch), the
// interrupt entry, the physical descriptor read of table walks, and the
// fill of translated pages with the flush that empties them.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"

namespace {

constexpr uint32_t RAM_SIZE = 4u << 20;
constexpr int PAGES = 64;  // installed per iteration

struct Machine {
    memory_t *map;
    cpu_t *cpu;
    mmu_t *mmu;

    explicit Machine(uint32_t model)
    {
        map = memory_new(32, RAM_SIZE, 0x10000, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        for (uint32_t page = 0; page < RAM_SIZE >> MEMORY_PAGE_SHIFT; page++)
            memory_map_ram_page(page, memory_buffer_ptr(map, page << MEMORY_PAGE_SHIFT), true);
        cpu = cpu_create(model, nullptr);
        mmu = mmu_create(memory_buffer_ptr(map, 0), RAM_SIZE, RAM_SIZE, memory_rom_ptr(map),
                         0x10000, 0x40000000, 0x50000000);
        static uint8_t regions[4][0x1000];
        for (uint32_t i = 0; i < 4; i++)  // searched after RAM and ROM
            mmu_register_host_region(mmu, regions[i], 0xF9000000 + (i << 24), 0x1000, 1);
    }
    ~Machine()
    {
        mmu_free(mmu);
        cpu_free(cpu);
        memory_free(map);
    }
};

void BM_SrWriteSwitchingPrivilege(benchmark::State &state)
{
    Machine m((uint32_t)state.range(0));
    m.cpu->a[7] = 0x8000;
    m.cpu->usp = 0x7000;
    for (auto _ : state) {
        cpu_set_sr(m.cpu, 0x0000);
        cpu_set_sr(m.cpu, 0x2700);
    }
    benchmark::DoNotOptimize(m.cpu->a[7]);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SrWriteSwitchingPrivilege)->Arg(68000)->Arg(68030);

void BM_InterruptEntry(benchmark::State &state)
{
    Machine m((uint32_t)state.range(0));
    memory_store_be<uint32_t>(memory_buffer_ptr(m.map, 0x64), 0x4000);
    for (auto _ : state) {
        m.cpu->a[7] = 0x8000;
        m.cpu->mask = 0;
        cpu_set_ipl(m.cpu, 1);
        cpu_check_interrupts(m.cpu);
    }
    benchmark::DoNotOptimize(m.cpu->pc);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterruptEntry)->Arg(68000)->Arg(68030);

// The descriptor read of a table walk: RAM, then a host region found last.
void BM_PhysRead32(benchmark::State &state)
{
    Machine m(68030);
    uint32_t base = state.range(0) ? 0xFC000000 : 0x100000;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < 256; i++)
            sum += mmu_phys_read32(m.mmu, base + 4 * i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_PhysRead32)->Arg(0)->Arg(1);

void BM_InstallPagesThenFlush(benchmark::State &state)
{
    Machine m(68030);
    for (auto _ : state) {
        for (uint32_t i = 0; i < PAGES; i++)
            mmu_install_page(m.mmu, 0x10000 + i, i, true, true, true);
        mmu_flush(m.mmu);
    }
    state.SetItemsProcessed(state.iterations() * PAGES);
}
BENCHMARK(BM_InstallPagesThenFlush);

}  // namespace
