// Whole guest programs on the 68020 switch core: exceptions taken on
// purpose, each returning through RTE.

#include <gtest/gtest.h>

#include <vector>

#include "m68020_fixture.h"

namespace {

using namespace m68020test;

class M68020Guest : public M68020Test {
protected:
    // Loads an assembled image at address 0 and resets into it.
    void boot(const char *name)
    {
        std::vector<uint8_t> image =
            tqtest::read_file(tqtest::guest_path(std::string(name) + ".bin"));
        ASSERT_FALSE(image.empty());
        std::fill(ram(0), ram(0x10000), 0);
        std::copy(image.begin(), image.end(), ram(0));
        cpu->reset_pending = 1;
    }

    // Runs slices until the CPU stops; false when it does not within limit
    // instructions.
    bool run_until_stopped(int limit)
    {
        for (int i = 0; i < limit && !cpu->stopped; i += 10)
            run(10);
        return cpu->stopped != 0;
    }
};

TEST_F(M68020Guest, ExceptionsReturnThroughRte)
{
    boot("m68020_exception_walk");
    ASSERT_TRUE(run_until_stopped(2000));
    EXPECT_TRUE(cpu->s);
    constexpr uint32_t LOG = 0x2000, EXPECT = 0x800;
    int entries = 0;
    for (uint32_t e = EXPECT; get16(e) != 0; e += 6, entries++) {
        uint32_t log = LOG + 16 * (uint32_t)entries;
        uint16_t format_vector = get16(log);
        EXPECT_EQ(format_vector, get16(e)) << "entry " << entries;
        EXPECT_EQ(get32(log + 4), get32(e + 2)) << "entry " << entries;
        // Format 2 carries the instruction's address: here the instruction
        // just before the stacked PC, or the traced NOP.
        if ((format_vector >> 12) == 2) {
            EXPECT_LT(get32(log + 8), get32(log + 4)) << "entry " << entries;
        }
        if (format_vector == 0xB008) {
            EXPECT_EQ(get32(log + 12), BUS_ERROR_BASE);  // the fault address
        }
    }
    EXPECT_EQ(entries, 10);
    EXPECT_EQ(get32(0x1FFC), LOG + 16 * (uint32_t)entries);  // no extra entry
}

// The 68000-subset compute program gives the same results and registers on
// the 68020 switch core as on the 68000's.
TEST(M68020Compute, SameResultsAsTheM68000Core)
{
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68020_compute.bin"));
    ASSERT_FALSE(image.empty());
    struct Outcome {
        std::vector<uint32_t> words;  // RESULTS, then D0-A7
        bool stopped = false;
    };
    auto run_on = [&image](uint32_t model) {
        Outcome out;
        memory_t *map = memory_new(24, 0x100000, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        memory_map_ram_default(map, 0, 0);
        predecode_settings_t saved = predecode_settings;
        predecode_settings.enabled = 0;
        uint8_t *ram = memory_buffer_ptr(map, 0);
        std::copy(image.begin(), image.end(), ram);
        memory_store_be<uint32_t>(ram + 0x1000, 3);  // passes
        cpu_t *cpu = cpu_create(model, nullptr);
        cpu->reset_pending = 1;
        for (int i = 0; i < 200000 && !cpu->stopped; i++) {
            int budget = 100;
            cpu_slice_skipped = 0;
            cpu_run(cpu, &budget);
        }
        out.stopped = cpu->stopped != 0;
        for (uint32_t a = 0x1010; a < 0x1020; a += 4)
            out.words.push_back(memory_load_be<uint32_t>(ram + a));
        out.words.insert(out.words.end(), cpu->r, cpu->r + 16);
        cpu_free(cpu);
        memory_free(map);
        predecode_settings = saved;
        tqtest::reset_memory_state();
        return out;
    };
    Outcome m68000 = run_on(CPU_68000), m68020 = run_on(CPU_68020);
    ASSERT_TRUE(m68000.stopped);
    ASSERT_TRUE(m68020.stopped);
    EXPECT_EQ(m68020.words, m68000.words);
    EXPECT_EQ(m68000.words[2], 0u);  // the copy checked out
}

}  // namespace
