/*
 * Drives four host services through their C functions and checks what each leaves behind: the
 * pacing fields of the configuration, the one-shot refresh flag, the log lines that offering a ROM
 * folder gives, and the calls an event callback receives. The configuration, the flag and the
 * callback outlive a test, so the tests clear them first or put them back. The ROM tests have real
 * files in a temporary folder that a fixture builds and removes.
 */
#include "host/host_bridge.h"
#include "host/host_config.h"
#include "host/host_refresh.h"
#include "host/host_rom_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/log_capture.h"

namespace {

TEST(HostConfig, SpeedNamesSetModeAndPinnedSpeed)
{
    // pinned counts in 256ths: 3.0 gives 3 * 256 = 768. The factor is held to 2.0 to 8.0, so 0.5
    // pins 512 and 20.0 pins 2048.
    struct Case {
        const char *name;
        float factor;
        uint32_t mode, pinned;
    } cases[] = {
        {"accelerated", 0.5f, PACING_ACCELERATED, 512},
        {"accelerated", 3.0f, PACING_ACCELERATED, 768},
        {"accelerated", 20.0f, PACING_ACCELERATED, 2048},
        {"turbo", 4.0f, PACING_TURBO, 768},  // keeps the speed set before
        {"fast", 4.0f, PACING_PACED, 0},
        {nullptr, 4.0f, PACING_PACED, 0},
    };
    host_config_t saved = *host_config();
    for (const Case &c : cases) {
        // Turbo keeps the earlier pinned speed, and the row before leaves 2048, so 768 is set
        // first.
        if (c.mode == PACING_TURBO)
            host_set_speed_mode("accelerated", 3.0f);
        host_set_speed_mode(c.name, c.factor);
        EXPECT_EQ(host_config()->pacing.mode, c.mode) << (c.name ? c.name : "(null)");
        EXPECT_EQ(host_config()->pacing.pinned, c.pinned) << (c.name ? c.name : "(null)");
    }
    host_set_speed_mode("accelerated", 3.0f);
    host_set_speed_mode("accelerated", std::nanf(""));  // NaN pins 2.0
    EXPECT_EQ(host_config()->pacing.pinned, 512u);
    *host_config() = saved;
}

TEST(HostRefresh, TakeAnswersOnceAfterEitherRequest)
{
    (void)host_take_force_refresh();
    // The take before this one dropped any request left by an earlier test.
    EXPECT_FALSE(host_take_force_refresh());
    host_force_refresh_boot();
    EXPECT_TRUE(host_take_force_refresh());
    EXPECT_FALSE(host_take_force_refresh());
    host_force_refresh();
    // Two requests before a take still give one answer.
    host_force_refresh();
    EXPECT_TRUE(host_take_force_refresh());
    EXPECT_FALSE(host_take_force_refresh());
}

class RomDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/tq_romdir_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char *name : {"card.vrom", "both.rom", "pci.prom", "notes.txt", "boot.ROM"})
            touch(name);
        ASSERT_EQ(mkdir((dir + "/dir.rom").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // rmdir removes only empty folders, so this list must name every file SetUp makes.
        for (const char *name : {"card.vrom", "both.rom", "pci.prom", "notes.txt", "boot.ROM"})
            unlink((dir + "/" + name).c_str());
        rmdir((dir + "/dir.rom").c_str());
        rmdir(dir.c_str());
    }
    void touch(const char *name)
    {
        FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
};

TEST_F(RomDir, OffersTheRomFilesBesideTheBootRom)
{
    // The empty files are offered and found to be no declaration ROMs.
    tqtest::LogCapture log({"vrom", "prom"}, 2);
    // mac.rom does not exist; only the folder part of the path matters.
    host_offer_rom_dir((dir + "/mac.rom").c_str());
    EXPECT_TRUE(log.contains("vrom_offer: '" + dir +
                             "/card.vrom' is not a recognised declaration ROM — ignored"))
        << log.text();
    EXPECT_TRUE(log.contains("vrom_offer: '" + dir +
                             "/both.rom' is not a recognised declaration ROM — ignored"))
        << log.text();
    EXPECT_TRUE(log.contains("prom_offer: '" + dir +
                             "/pci.prom' is not a recognised PCI expansion ROM — ignored"))
        << log.text();
    EXPECT_TRUE(log.contains("prom_offer: '" + dir +
                             "/both.rom' is not a recognised PCI expansion ROM — ignored"))
        << log.text();
    EXPECT_FALSE(log.contains("notes.txt"));
    EXPECT_FALSE(log.contains("boot.ROM"));
    EXPECT_FALSE(log.contains("dir.rom"));
    // One line each for card.vrom and pci.prom, and two for both.rom, which is offered as either
    // kind.
    EXPECT_EQ(log.lines().size(), 4u) << log.text();
}

TEST_F(RomDir, PathsWithoutAUsableFolderOfferNothing)
{
    tqtest::LogCapture log({"vrom", "prom"}, 2);
    std::string long_folder(1024, 'a');
    for (const char *path :
         {(const char *)nullptr, "", "mac.rom", "/mac.rom", (const char *)nullptr}) {
        host_offer_rom_dir(path);
    }
    host_offer_rom_dir(("/" + long_folder + "/mac.rom").c_str());
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(HostEventSink, OnlyLevelThreeReachesTheHost)
{
    int calls = 0;
    host_set_event_callback(
        &calls,
        [](void *user, int level, const char *tag, const char *) {
            // The callback gets level 0 although the event was posted at level 3.
            EXPECT_EQ(level, 0);
            EXPECT_STREQ(tag, "vurar_are");
            ++*static_cast<int *>(user);
        },
        nullptr);
    host_event_post(2, "{}");
    host_event_post(1, "{}");
    host_event_post(3, nullptr);
    EXPECT_EQ(calls, 0);
    host_event_post(3, "{\"a\":1}");
    EXPECT_EQ(calls, 1);
    // The callback holds the address of a local, so it must be removed before the test returns.
    host_set_event_callback(nullptr, nullptr, nullptr);
    host_event_post(3, "{}");
    EXPECT_EQ(calls, 1);
}

}  // namespace
