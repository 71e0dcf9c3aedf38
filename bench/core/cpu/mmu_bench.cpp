// Address translation on the slow path: the refill of a translated page into
// the fast tables after a flush (68040 three-level walk, 68030 two-level
// walk, 68030 large page from its cache), and a Lisa RAM read, which takes
// the segment translation on every access.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/cpu/mmu.h"
#include "core/cpu/mmu030.h"
#include "core/cpu/mmu040.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"

namespace {

constexpr uint32_t RAM_SIZE = 4u << 20;
constexpr uint32_t PAGES = 256;  // translated per iteration

struct PagedMachine {
    memory_t *map;
    mmu_t *ctx;
    uint8_t *ram;

    PagedMachine()
    {
        map = memory_new(32, RAM_SIZE, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ram = memory_buffer_ptr(map, 0);
        ctx = mmu_create(ram, RAM_SIZE, RAM_SIZE, nullptr, 0, 0x40000000, 0x50000000);
        memory_set_mmu(map, ctx);
    }
    ~PagedMachine()
    {
        mmu_free(ctx);
        memory_free(map);
    }

    void put32(uint32_t p, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            ram[p + i] = (uint8_t)(v >> (24 - 8 * i));
    }
};

// Logical pages $00400000.. map to physical pages $00100000.. (M set).
void BM_Mmu040Refill(benchmark::State &state)
{
    PagedMachine m;
    mmu040_state_t *st = mmu040_state_new();
    mmu_attach_mmu040(m.ctx, st);
    const uint32_t root = 0x1000, pointers = 0x1200, pages = 0x2000;
    m.put32(root + 4 * (0x00400000 >> 25), pointers | 3);
    for (uint32_t k = 0; k < PAGES / 64; k++)
        m.put32(pointers + 4 * (((0x00400000 >> 18) + k) & 0x7F), (pages + 256 * k) | 3);
    for (uint32_t i = 0; i < PAGES; i++)
        m.put32(pages + 4 * i, (0x00100000 + (i << 12)) | 0x19);
    mmu040_set_root_pointer(st, MMU040_SRP, root);
    mmu040_set_tc(st, 0x8000);
    for (auto _ : state) {
        mmu040_flush(st);
        for (uint32_t i = 0; i < PAGES; i++)
            benchmark::DoNotOptimize(mmu040_translate(m.ctx, 0x00400000 + (i << 12), false, true));
    }
    state.SetItemsProcessed(state.iterations() * PAGES);
    mmu040_state_free(st);
}

// TC: 10 + 10 bits and 4 KB pages, or 12 bits and 1 MB early-terminated
// pages (the cache fills the other pieces).
void BM_Mmu030Refill(benchmark::State &state)
{
    bool large = state.range(0) != 0;
    PagedMachine m;
    const uint32_t a = 0x1000, b = 0x8000;
    if (large) {
        m.put32(a + 4 * 4, 0x00100000 | 0x11);
        m.ctx->tc = 0x80C0C800;  // PS 12, IS 0, TIA 12, TIB 8
    } else {
        m.put32(a + 4 * 1, b | 2);
        for (uint32_t i = 0; i < PAGES; i++)
            m.put32(b + 4 * i, (0x00100000 + (i << 12)) | 0x11);
        m.ctx->tc = 0x80C0AA00;  // PS 12, IS 0, TIA 10, TIB 10
    }
    m.ctx->crp = (uint64_t)0x7FFF0002 << 32 | a;
    m.ctx->enabled = 1;
    for (auto _ : state) {
        mmu_flush(m.ctx);
        for (uint32_t i = 0; i < PAGES; i++)
            benchmark::DoNotOptimize(
                mmu030_translate(m.ctx, 0x00400000 + (i << 12), false, true, true));
    }
    state.SetItemsProcessed(state.iterations() * PAGES);
}

void BM_LisaRamRead(benchmark::State &state)
{
    memory_t *map = memory_new(24, 1u << 20, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
    lisa_mmu_t *lisa =
        lisa_mmu_new(memory_buffer_ptr(map, 0), 1u << 20, nullptr, 0, false, nullptr);
    memory_set_lisa_mmu(map, lisa);
    lisa->setup = 0;
    lisa->slr[0][1] = LISA_SEG_RAM_RW << 8;
    lisa->sor[0][1] = 0x100;
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t a = 0x20000; a < 0x24000; a += 4)
            sum += memory_cpu_read_32(a);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (0x4000 / 4));
    lisa_mmu_free(lisa);
    memory_free(map);
}

}  // namespace

BENCHMARK(BM_Mmu040Refill);
BENCHMARK(BM_Mmu030Refill)->Arg(0)->Arg(1);
BENCHMARK(BM_LisaRamRead);
