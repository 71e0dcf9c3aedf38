// Whole guest programs on the 68020 switch core: exceptions taken on
// purpose, each returning through RTE.

#include <gtest/gtest.h>

#include <vector>

#include "m68020_fixture.h"

namespace {

using namespace m68020test;

class M68020Guest : public M68020Test {};

TEST_F(M68020Guest, ExceptionsReturnThroughRte)
{
    expect_exception_walk();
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
