// An access fault through the 68040 MMU taken by a guest handler that makes
// the page resident and returns: the instruction runs again from the start
// and completes, with the register it had advanced put back; on the switch
// core and on the predecoded tier.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/mmu040.h"
#include "core/cpu/mmu_fixture.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_codepage.h"
#include "core/scheduler/scheduler_slice.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t CODE = 0x10000;
constexpr uint32_t SSP = 0x7000;
constexpr uint32_t ROOT = 0x1C0000, POINTERS = 0x1C0200, PAGES = 0x1C0400;

class M68040Mmu : public mmutest::PagedMmuTest {
protected:
    cpu_t *cpu = nullptr;
    predecode_settings_t saved{};

    void SetUp() override
    {
        PagedMmuTest::SetUp();
        // RAM one to one until the guest turns translation on.
        memory_map_ram_default(map, 0, 0);
        cpu = cpu_create(CPU_68040, nullptr);
        ASSERT_NE(cpu, nullptr);
        ASSERT_NE(cpu->mmu040, nullptr);
        mmu_attach_mmu040(ctx, cpu->mmu040);
        saved = predecode_settings;
        predecode_settings.enabled = 0;
    }

    void TearDown() override
    {
        predecode_drop_all();
        memory_set_code_write_hook(nullptr);
        predecode_settings = saved;
        cpu_free(cpu);
        PagedMmuTest::TearDown();
    }
};

// The fault address above the code (reached through the tables, the rest
// by transparent translation) and below it (everything through the tables):
// either way the restart reads once more from the fault address.
TEST_F(M68040Mmu, GuestHandlerMendsThePageAndTheInstructionRunsAgain)
{
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68040_access_fault.bin"));
    ASSERT_FALSE(image.empty());
    struct Case {
        const char *name;
        uint32_t ttr;
        uint32_t address;
    };
    const Case cases[] = {
        {"above the code", 0x0000C000, 0x20000000},  // TT: $00xxxxxx, both modes
        {"below the code", 0, 0x4000},
    };
    for (int predecoded = 0; predecoded < 2; predecoded++)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (predecoded ? ", predecoded" : ", switch core"));
            TearDown();
            SetUp();
            if (predecoded) {
                predecode_settings.enabled = 1;
                predecode_install_store_hook();
                predecode_drop_all();
            }
            std::copy(image.begin(), image.end(), ram + CODE);
            // One pointer table per 32 MB, one page table per 256 KB.
            uint32_t root = 4 * (c.address >> 25), pointer = 4 * ((c.address >> 18) & 0x7F);
            put32(ROOT + root, POINTERS | 2);
            for (uint32_t t = 0; t < 8; t++)
                put32(POINTERS + 4 * t, (PAGES + 0x100 * t) | 2);
            if (c.ttr == 0) {
                // The low 2 MB one to one through the tables.
                for (uint32_t page = 0; page < 0x200; page++)
                    put32(PAGES + 4 * page, page << 12 | 1);
            }
            uint32_t descriptor = PAGES + 0x100 * (pointer / 4) + 4 * ((c.address >> 12) & 0x3F);
            put32(descriptor, 0);
            put32(0x8000, 0xCAFEF00D);
            cpu->s = 1;
            cpu->a[7] = SSP;
            cpu->mask = 7;
            cpu->pc = CODE;
            cpu->d[2] = c.ttr;
            cpu->a[1] = c.address;
            cpu->a[5] = descriptor;
            cpu_select_page_tables(cpu);
            for (int slices = 0; slices < 100 && !cpu->stopped; slices++) {
                int budget = 10;
                cpu_slice_skipped = 0;
                cpu_run(cpu, &budget);
            }
            ASSERT_TRUE(cpu->stopped) << "the program did not reach its end; PC " << cpu->pc;
            if (predecoded) {
                EXPECT_GT(predecode_counters.decodes, 0u);
            }
            EXPECT_EQ(cpu->d[7], 1u) << "one access fault";
            EXPECT_EQ(cpu->d[1], 0xCAFEF00Du) << "the read after the restart";
            EXPECT_EQ(get32(0x3000), 0xCAFEF00Du);
            EXPECT_EQ(cpu->d[3], c.address) << "A1 put back before the handler ran";
            EXPECT_EQ(cpu->a[1], c.address + 4) << "A1 advanced once, by the completed read";
            EXPECT_EQ(cpu->d[5] & 0xFFFF, 0x0505u) << "ATC, read, supervisor data";
            EXPECT_EQ(cpu->d[6], c.address);
            EXPECT_EQ(get32(descriptor) & 0x8, 0x8u) << "the walk marked the page used";
            EXPECT_EQ(cpu->a[7], SSP) << "RTE popped the whole frame";
            // The stacked PC is the faulting instruction itself.
            EXPECT_EQ(cpu->d[4] & 0xFFFF0000u, CODE);
            EXPECT_EQ(get32(cpu->d[4]) >> 16, 0x2219u) << "MOVE.L (A1)+,D1";
        }
}

}  // namespace
