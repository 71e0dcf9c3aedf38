// The shared 68K board builders on a board of the tests' own that builds its
// core, the interrupt part, its MMU context and the closing step: the parts
// in their order, the FPU choice, the scheduler's pace, and the MMU context
// each CPU and MMU socket gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/m68k/m68k_board.h"
#include "machines/runtime/machine_save.h"

namespace {

constexpr uint32_t kRomBase = 0x40000000;
constexpr uint32_t kIoBase = 0x50000000;

const m68k_island_desc_t kIsland = {
    "TEST", kRomBase, kIoBase, nullptr, 0x1FFFF, 0xFF, 0xF9000000, 0xFEFFFFFF, 0, 0, 0,
};

struct TestBoard {
    mmu_t *mmu;
};

int test_create(config_t *m, checkpoint_t *stream)
{
    m->board = std::calloc(1, sizeof(TestBoard));
    if (!m->board || m68k_board_build_core(m, &kIsland, stream) < 0)
        return -1;
    machine_checkpoint_irq(m, stream);
    auto *b = static_cast<TestBoard *>(m->board);
    if (m->model->cpu == CPU_68040)
        b->mmu = m68k_board_build_mmu040(m, m->model->max_ram, kRomBase, kIoBase);
    else if (m->model->cpu != CPU_68000)
        b->mmu = m68k_board_build_pmmu(m, kRomBase, kIoBase);
    m68k_board_finish(m, stream, nullptr);
    return 0;
}

void test_teardown(config_t *m)
{
    if (auto *b = static_cast<TestBoard *>(m->board)) {
        mmu_free(b->mmu);
        b->mmu = nullptr;
    }
    board_teardown_common(m);
}

struct CoreCase {
    const char *name;
    uint32_t cpu;
    uint32_t mmu;  // MODEL_MMU_*
    uint8_t no_fpu;
    bool fpu;  // expected
    int cpi;   // expected
    int kind;  // expected MMU_KIND_*, -1 for the 68040's own
};

// Builds the test board on a 32-bit row of this CPU and MMU socket.
class M68kBoard : public ::testing::Test {
protected:
    board_ops_t ops = {};
    machine_model_t row = {};

    void SetUp() override { root_init_class(); }

    config_t *create(uint32_t cpu, uint32_t mmu, uint8_t no_fpu, uint32_t ram_kb)
    {
        ops.create = test_create;
        ops.teardown = test_teardown;
        row.name = "Test 68K";
        row.id = "m68ktest";
        row.cpu = cpu;
        row.mmu = mmu;
        row.no_fpu = no_fpu;
        row.clock = 25000000;
        row.address_bits = 32;
        row.rom_size = 512 * 1024;
        row.max_ram = 8 * 1024 * 1024;
        row.ops = &ops;
        machine_config_t config;
        machine_config_empty(&config);
        config.ram_kb = ram_kb;
        return system_create(&row, &config, nullptr);
    }
};

class M68kBoardCore : public M68kBoard, public ::testing::WithParamInterface<CoreCase> {};

TEST_P(M68kBoardCore, BuildsCoreMmuAndFinish)
{
    const CoreCase &c = GetParam();
    config_t *m = create(c.cpu, c.mmu, c.no_fpu, 4096);
    ASSERT_NE(m, nullptr);

    // The board's parts, between the machine layer's own.
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.emplace_back(m->parts.parts[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"machine", "storage", "memory", "cpu", "scheduler",
                                               "irq", "events"}));
    ASSERT_NE(m->cpu, nullptr);
    EXPECT_EQ(m->cpu->model, c.cpu);
    EXPECT_EQ(m->cpu->fpu != nullptr, c.fpu);
    EXPECT_EQ(m->scheduler->core.cpi, c.cpi);
    EXPECT_EQ(m->scheduler->frequency, 25000000u);

    mmu_t *ctx = static_cast<TestBoard *>(m->board)->mmu;
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->ram_size, 4096u * 1024);
    EXPECT_EQ(ctx->ram_window_end, row.max_ram);
    EXPECT_EQ(ctx->rom_size, row.rom_size);
    EXPECT_EQ(ctx->rom_start, kRomBase);
    EXPECT_EQ(ctx->rom_end, kIoBase);
    if (c.kind < 0) {
        ASSERT_NE(m->cpu->mmu040, nullptr);
        EXPECT_EQ(ctx->mmu040, m->cpu->mmu040);
    } else {
        EXPECT_EQ(ctx->kind, c.kind);
        EXPECT_EQ(m->cpu->mmu, ctx);
    }
    EXPECT_EQ(m->irq_pending, 0u);
    EXPECT_EQ(cpu_get_ipl(m->cpu), 0u);
    system_free(m);
}

INSTANTIATE_TEST_SUITE_P(
    Cpus, M68kBoardCore,
    ::testing::Values(
        CoreCase{"mc68030", CPU_68030, MODEL_MMU_68030, 0, true, 4, MMU_KIND_68030},
        CoreCase{"mc68020_68851_no_fpu", CPU_68020, MODEL_MMU_68851, 1, false, 4, MMU_KIND_68851},
        CoreCase{"mc68020_plain", CPU_68020, MODEL_MMU_NONE, 0, true, 4, MMU_KIND_NONE},
        CoreCase{"mc68040", CPU_68040, MODEL_MMU_68040, 0, true, 1, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Two banks of 4 MB at 0 and 16 MB over a 64 MB span: each repeats up to the
// next bank or the end of its span. (A 68000 board: no MMU context stands
// between the accesses and the page map.)
TEST_F(M68kBoard, RamBanksRepeatUpToTheNextBank)
{
    config_t *m = create(CPU_68000, MODEL_MMU_NONE, 0, 8192);
    ASSERT_NE(m, nullptr);
    memory_set_active(m->memory);  // a machine that is built but not booted
    const board_ram_bank_t banks[] = {{0, 0x400000, 0}, {0x1000000, 0x400000, 0x400000}};
    uint32_t high_water = 0x100000;
    m68k_board_map_banks(m, banks, 2, 0x4000000, 0, &high_water);
    EXPECT_EQ(high_water, 0x5000000u);
    memory_write_32(0x10, 0x11112222);
    memory_write_32(0x1000010, 0x33334444);
    const std::pair<uint32_t, uint32_t> reads[] = {
        {0x400010, 0x11112222},  {0xC00010, 0x11112222},  {0x1400010, 0x33334444},
        {0x4C00010, 0x33334444}, {0x5000010, 0xFFFFFFFF},
    };
    for (const auto &[address, value] : reads)
        EXPECT_EQ(memory_read_32(address), value) << std::hex << address;
    // A limit stops the banks short; the high-water mark unmaps what lay above.
    m68k_board_map_banks(m, banks, 2, 0x4000000, 0x1800000, &high_water);
    EXPECT_EQ(high_water, 0x1800000u);
    EXPECT_EQ(memory_read_32(0x1400010), 0x33334444u);
    EXPECT_EQ(memory_read_32(0x1C00010), 0xFFFFFFFFu);
    memory_set_active(nullptr);
    system_free(m);
}

// What the MMU context reaches in physical memory follows the banks'
// repeats too: a pointer lookup and a 68030 table walk whose table lies in
// bank A's mirror land in bank A's bytes.
TEST_F(M68kBoard, MmuWalksAndPointersReachTheBankMirrors)
{
    config_t *m = create(CPU_68030, MODEL_MMU_68030, 0, 8192);
    ASSERT_NE(m, nullptr);
    memory_set_active(m->memory);
    const board_ram_bank_t banks[] = {{0, 0x400000, 0}, {0x1000000, 0x400000, 0x400000}};
    m68k_board_map_banks(m, banks, 2, 0x4000000, 0, nullptr);
    mmu_t *ctx = memory_mmu_of(m->memory);
    ASSERT_NE(ctx, nullptr);
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    const std::pair<uint32_t, uint8_t *> pointers[] = {
        {0x400010, ram + 0x10},
        {0xC00010, ram + 0x10},
        {0x1400010, ram + 0x400010},
        {0x4C00010, ram + 0x400010},
    };
    for (const auto &[address, host] : pointers)
        EXPECT_EQ(mmu_phys_host_ptr(ctx, address), host) << std::hex << address;
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0x5000010), nullptr) << "past the span";

    // Level A of 8 bits ending in 16 MB pages; the root table at $1000,
    // reached through its mirror at $401000. Entry 1 maps $01xxxxxx to 0.
    std::memset(ram + 0x1000, 0, 256 * 4);
    ram[0x1007] = 0x01;
    ctx->tc = 0x80F08900;
    ctx->crp = 0x7FFF000200401000ull;
    ctx->enabled = 1;
    uint32_t physical = 0;
    EXPECT_TRUE(mmu_translate_debug(ctx, 0x01000010, true, &physical));
    EXPECT_EQ(physical, 0x10u);
    EXPECT_FALSE(mmu_translate_debug(ctx, 0x02000010, true, &physical)) << "entry 2 is invalid";
    ctx->enabled = 0;
    memory_set_active(nullptr);
    system_free(m);
}

// Every combination of the four sources: the highest source present sets
// the level (NMI 7, SCC 4, VIA2 2, VIA1 1), whichever order they came in.
TEST_F(M68kBoard, EverySourceCombinationGivesTheHighestLevel)
{
    config_t *m = create(CPU_68000, MODEL_MMU_NONE, 0, 8192);
    ASSERT_NE(m, nullptr);
    const std::pair<uint32_t, uint32_t> sources[] = {
        {M68K_IRQ_VIA1, 1}, {M68K_IRQ_VIA2, 2}, {M68K_IRQ_SCC, 4}, {M68K_IRQ_NMI, 7}};
    for (uint32_t word = 0; word < 16; word++) {
        SCOPED_TRACE(word);
        uint32_t want = 0;
        for (const auto &[mask, level] : sources)
            if (word & mask)
                want = level > want ? level : want;
        for (bool upward : {true, false}) {
            for (const auto &[mask, level] : sources)
                board_irq_update(m, m68k_ipl_table, mask, 0);
            uint32_t got = 0;
            for (int i = 0; i < 4; i++) {
                uint32_t mask = sources[upward ? i : 3 - i].first;
                if (word & mask)
                    got = board_irq_update(m, m68k_ipl_table, mask, 1);
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(cpu_get_ipl(m->cpu), word ? want : 0u);
        }
    }
    system_free(m);
}

// An overlay switched by a board register reads the ROM at address 0 while
// the CPU's writes there reach the RAM under it, read back once it is off.
TEST_F(M68kBoard, DirectOverlayReadsTheRomAndWritesTheRam)
{
    config_t *m = create(CPU_68000, MODEL_MMU_NONE, 0, 8192);
    ASSERT_NE(m, nullptr);
    memory_set_active(m->memory);
    const board_ram_bank_t bank = {0, 0x800000, 0};
    m68k_board_map_banks(m, &bank, 1, 0x800000, 0, nullptr);
    uint8_t *rom = memory_rom_ptr(m->memory);
    ASSERT_NE(rom, nullptr);
    const uint8_t pattern[4] = {0x4E, 0x71, 0x60, 0xFE};
    std::memcpy(rom + 0x10, pattern, sizeof pattern);
    memory_cpu_write_32(0x10, 0x11112222);

    rom_overlay_t overlay;
    rom_overlay_init_direct(&overlay, m, "test", nullptr);
    rom_overlay_on(&overlay);
    EXPECT_EQ(memory_cpu_read_32(0x10), 0x4E7160FEu);
    memory_cpu_write_32(0x10, 0xAABBCCDD);
    memory_cpu_write_8(0x15, 0x77);
    EXPECT_EQ(memory_cpu_read_32(0x10), 0x4E7160FEu) << "reads stay on the ROM";
    EXPECT_EQ(0, std::memcmp(rom + 0x10, pattern, sizeof pattern)) << "the ROM is untouched";
    rom_overlay_off(&overlay);
    EXPECT_EQ(memory_cpu_read_32(0x10), 0xAABBCCDDu);
    EXPECT_EQ(memory_cpu_read_8(0x15), 0x77u);
    memory_set_active(nullptr);
    system_free(m);
}

}  // namespace
