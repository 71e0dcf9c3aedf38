// The predecode pool on the executors' hot path: a page transition that hits
// the page hash, one that hits the pool's slot array, a lookup that has to
// recycle a block, and a guest store into a decoded page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_page.h"

namespace {

constexpr uint32_t PAGES = 4096;  // 16 MB of RAM
constexpr uint32_t PAGE = 0x1000;

struct Machine {
    memory_t *map;

    explicit Machine(uint32_t cap)
    {
        map = memory_new(32, PAGES * PAGE, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        for (uint32_t i = 0; i < PAGES; i++)
            memory_map_ram_page(i, memory_buffer_ptr(map, i * PAGE), true);
        predecode_set_pool_cap(cap);
        predecode_install_store_hook();
        predecode_drop_all();
    }

    ~Machine()
    {
        predecode_set_pool_cap(2048);
        memory_free(map);
        memory_set_active(nullptr);
    }

    uint8_t *page(uint32_t i) { return memory_buffer_ptr(map, i * PAGE); }
};

// Pages a loop body might bounce between: distinct hash slots.
std::vector<uint32_t> hot_pages(uint32_t n)
{
    std::vector<uint32_t> pages;
    for (uint32_t i = 0; i < n; i++)
        pages.push_back(i * 3 + 1);
    return pages;
}

void BM_PredecodeHashHit(benchmark::State &state)
{
    Machine m(2048);
    std::vector<uint32_t> pages = hot_pages((uint32_t)state.range(0));
    for (uint32_t p : pages)
        predecode_lookup_block(m.page(p), p * PAGE, PREDECODE_FAMILY_68K);
    uint64_t allocs = predecode_counters.allocs;
    size_t k = 0;
    for (auto _ : state) {
        uint32_t p = pages[k];
        k = k + 1 == pages.size() ? 0 : k + 1;
        benchmark::DoNotOptimize(predecode_find_block(m.page(p), p * PAGE, PREDECODE_FAMILY_68K));
    }
    state.counters["allocs"] = (double)(predecode_counters.allocs - allocs);
}
BENCHMARK(BM_PredecodeHashHit)->Arg(1)->Arg(8);

// Pages whose hash slots collide, so every transition goes to the pool.
void BM_PredecodeSlotHit(benchmark::State &state)
{
    Machine m(2048);
    const uint32_t pages[] = {5, 5 + 256, 5 + 512, 5 + 768};
    for (uint32_t p : pages)
        predecode_lookup_block(m.page(p), p * PAGE, PREDECODE_FAMILY_68K);
    uint64_t allocs = predecode_counters.allocs;
    size_t k = 0;
    for (auto _ : state) {
        uint32_t p = pages[k++ & 3];
        benchmark::DoNotOptimize(predecode_find_block(m.page(p), p * PAGE, PREDECODE_FAMILY_68K));
    }
    state.counters["allocs"] = (double)(predecode_counters.allocs - allocs);
}
BENCHMARK(BM_PredecodeSlotHit);

// More pages than blocks: every lookup recycles a block (no allocation once
// the pool is full).
void BM_PredecodeEvict(benchmark::State &state)
{
    Machine m(16);
    uint32_t p = 0;
    for (uint32_t i = 0; i < 16; i++)
        predecode_lookup_block(m.page(i), i * PAGE, PREDECODE_FAMILY_68K);
    for (auto _ : state) {
        p = p + 1 == 64 ? 0 : p + 1;
        benchmark::DoNotOptimize(predecode_lookup_block(m.page(p), p * PAGE, PREDECODE_FAMILY_68K));
    }
    state.counters["evictions"] = (double)predecode_counters.evictions;
}
BENCHMARK(BM_PredecodeEvict);

void BM_PredecodeStore(benchmark::State &state)
{
    Machine m(2048);
    predecode_block_t *b = predecode_lookup_block(m.page(2), 2 * PAGE, PREDECODE_FAMILY_68K);
    predecode_settings.thrash_limit = UINT32_MAX;  // measure the invalidation only
    uint32_t offset = 0;
    for (auto _ : state) {
        b->entries[offset / 2].id = 400;
        predecode_store_hook(m.page(2) + offset, 2);
        offset = (offset + 2) & 0xFFE;
    }
    predecode_settings.thrash_limit = 32;
}
BENCHMARK(BM_PredecodeStore);

}  // namespace
