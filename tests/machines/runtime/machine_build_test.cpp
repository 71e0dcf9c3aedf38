#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/machine_parts.h"
#include "core/memory/memory.h"
#include "core/scheduler/scheduler.h"
#include "machines/runtime/machine_build.h"
#include "runtime_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace rttest;

std::vector<std::string> part_names(const config_t *m)
{
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.emplace_back(m->parts.parts[i].name);
    return names;
}

class MachineBuild : public Runtime {
protected:
    tqtest::TempDir files;
};

TEST(MachineBuildDivider, ViaDividerRoundsAndClamps)
{
    const std::pair<uint32_t, int> cases[] = {
        {7833600, 10}, {300000, 1}, {300000000, 255}, {0, 1}, {1175040, 2}, {1175039, 1},
    };
    for (const auto &[clock, divider] : cases)
        EXPECT_EQ(machine_via_divider(clock), divider) << clock;
}

// A PowerPC board that builds only its core.
int ppc_core_create(config_t *m, checkpoint_t *stream)
{
    machine_ppc_core_params_t params = {};
    params.cpi = 2;
    params.timebase = 15000000;
    return machine_build_ppc_core(m, stream, &params);
}

void ppc_core_teardown(config_t *m)
{
    board_teardown_common(m);
}

TEST_F(MachineBuild, PowerPcCoreBuildsTheCpuTiedToTheScheduler)
{
    board_ops_t ops = {};
    ops.create = ppc_core_create;
    ops.teardown = ppc_core_teardown;
    machine_model_t row = {};
    row.name = "Test PowerPC";
    row.id = "rtppc";
    row.cpu = 601;
    row.clock = 60000000;
    row.address_bits = 32;
    row.rom_size = 4 * 1024 * 1024;
    row.ops = &ops;
    machine_config_t c;
    machine_config_empty(&c);
    c.ram_kb = 1024;
    tqtest::LogCapture log({"board", "system"}, 0);
    config_t *m = system_create(&row, &c, nullptr);
    ASSERT_NE(m, nullptr) << log.text();
    ASSERT_NE(m->ppc, nullptr);
    EXPECT_EQ(m->ppc->model, 601u);
    EXPECT_EQ(m->ppc->sched, m->scheduler);
    EXPECT_TRUE(scheduler_is_pending(m->scheduler, ppc_dec_event));
    const std::vector<std::string> parts = {"machine", "storage",   "memory",
                                            "cpu",     "scheduler", "events"};
    EXPECT_EQ(part_names(m), parts);
    system_free(m);
}

// The PowerPC I/O and ADB builders on the test board's core.
void build_ppc_io(config_t *m, checkpoint_t *stream)
{
    machine_ppc_io_params_t params = {};
    params.rtxc_hz = 3686400;
    machine_build_ppc_io(m, stream, &params);
    rtboard::state(m)->cuda = machine_build_ppc_adb(m, stream);
    EXPECT_NE(rtboard::state(m)->cuda, nullptr);
}

TEST_F(MachineBuild, PowerPcIoPartsRestoreInTheirOrder)
{
    rtboard::options.extra_build = build_ppc_io;
    tqtest::LogCapture log({"board"}, 0);
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(log.contains("Error: out of memory constructing the Cuda"));
    std::vector<std::string> names = part_names(m);
    // The serial printer and, on a machine with AppleTalk, the LocalTalk
    // one follow the SCC and the stack they plug into.
    const std::vector<std::string> tail = {
        "rtc",  "scc", "appletalk", "imagewriter", "atalk_imagewriter",
        "via1", "adb", "cuda",      "events"};
    ASSERT_GE(names.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - (long)tail.size(), names.end()), tail);
    EXPECT_FALSE(m->parts.open);
    EXPECT_NE(m->rtc, nullptr);

    std::string path = files.file("io.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(part_names(restored), names);
    system_free(restored);
}

TEST_F(MachineBuild, MmuPartPutsTheContextBack)
{
    rtboard::options.mmu = true;
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    mmu_t *mmu = rtboard::state(m)->mmu;
    ASSERT_NE(mmu, nullptr);
    mmu->crp = 0x7FFF000200001000ull;
    mmu->tc = 0x00C07760;  // translation off
    mmu->tt0 = 0x403F8543;
    std::string path = files.file("mmu.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    mmu_t *back = rtboard::state(restored)->mmu;
    EXPECT_EQ(back->crp, mmu->crp);
    EXPECT_EQ(back->tc, mmu->tc);
    EXPECT_EQ(back->tt0, mmu->tt0);
    EXPECT_EQ(restored->cpu->mmu, back);
    system_boot(restored, true, nullptr);
    std::string again = files.file("again.tqcp");
    ASSERT_EQ(system_checkpoint(again.c_str(), 1), 0);
    EXPECT_EQ(tqtest::read_file(path), tqtest::read_file(again));
}

TEST_F(MachineBuild, PrintJobNameFromCurApName)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    uint8_t *name = memory_buffer_ptr(m->memory, 0x910);
    struct Case {
        std::vector<uint8_t> bytes;  // length byte, then characters
        const char *expected;        // NULL: no job name
    };
    const Case cases[] = {
        {{5, 'W', 'r', 'i', 't', 'e'}, "Write"},
        {{4, 'C', 'a', 'f', 0x8E}, "Caf\xC3\xA9"},
        {{3, 0xA5, ' ', 'x'}, "\xE2\x80\xA2 x"},
        {{0}, nullptr},
        {{32, 'a'}, nullptr},
        {{2, 'a', 0x0D}, nullptr},
        {{2, 'a', 127}, nullptr},
    };
    for (const Case &c : cases) {
        std::memset(name, 'z', 32);
        std::memcpy(name, c.bytes.data(), c.bytes.size());
        char out[64] = "unchanged";
        bool got = machine_printer_job_name(out, sizeof out);
        EXPECT_EQ(got, c.expected != nullptr) << int(c.bytes[0]);
        if (c.expected) {
            EXPECT_STREQ(out, c.expected);
        }
    }
    // The whole 31 characters fit.
    std::memset(name, 'z', 32);
    name[0] = 31;
    char out[64];
    ASSERT_TRUE(machine_printer_job_name(out, sizeof out));
    EXPECT_EQ(std::strlen(out), 31u);
}

}  // namespace
