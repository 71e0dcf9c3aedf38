#include "host/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "support/event_capture.h"
#include "support/test_support.h"

namespace {

TEST(Platform, HooksAnswerAsOnTheAndroidHost)
{
    EXPECT_TRUE(platform_path_is_tmp("/tmp/disk.img"));
    EXPECT_FALSE(platform_path_is_tmp("/tmp"));
    EXPECT_FALSE(platform_path_is_tmp("/TMP/disk.img"));
    EXPECT_FALSE(platform_path_is_tmp("/var/tmp/disk.img"));
    EXPECT_FALSE(platform_path_is_tmp(nullptr));

    EXPECT_TRUE(platform_storage_persistent());
    EXPECT_EQ(platform_download("/sdcard/x"), PLATFORM_NOT_SUPPORTED);
    EXPECT_EQ(platform_quit(), PLATFORM_NOT_SUPPORTED);
    EXPECT_FALSE(platform_checkpoint_auto());
    EXPECT_EQ(platform_checkpoint_auto_set(true), PLATFORM_NOT_SUPPORTED);
    EXPECT_EQ(platform_checkpoint_auto_set(false), PLATFORM_NOT_SUPPORTED);

    EXPECT_FALSE(platform_camera_connected());
    static uint8_t frame[640 * 480 * 4];
    frame[0] = 0xAB;
    EXPECT_EQ(platform_camera_frame(frame), -1);
    EXPECT_EQ(frame[0], 0xAB);
    platform_camera_open(true);

    uint32_t word = 7;
    platform_notify(&word);
    EXPECT_EQ(platform_wait(&word), -1);
    EXPECT_EQ(word, 7u);
    platform_yield();

    EXPECT_FALSE(platform_gpu_available());
    EXPECT_FALSE(platform_gpu_start(&word, sizeof word));
    platform_gpu_stop(&word);

    EXPECT_FALSE(platform_mic_connected());
    int16_t capture[64] = {};
    EXPECT_EQ(platform_mic_read(capture, 32), 0);
    platform_mic_enable(true);
    platform_audioin_injected("/x.wav");
    char status[192] = "unchanged";
    EXPECT_FALSE(platform_audioin_status(status, sizeof status));

    platform_print_done(nullptr);
    platform_file_ready(nullptr);
    platform_printer_identity("ImageWriter", "status: idle");
    platform_failure_notify();

    EXPECT_TRUE(platform_client_alive(0));
    EXPECT_TRUE(platform_client_alive(42));
    EXPECT_EQ(platform_current_client(), 0u);

    platform_mem_stats_t stats;
    std::memset(&stats, 0xFF, sizeof stats);
    platform_mem_stats(&stats);
    for (uint64_t c : stats.counters)
        EXPECT_EQ(c, 0u);
}

// "/opfs" names the host's own folder once it named one, and itself before.
TEST(Platform, TheFileAreaIsTheFolderTheHostNames)
{
    EXPECT_EQ(platform_file_area(), "/opfs");
    EXPECT_EQ(platform_file_area_path("/opfs/images/a.img"), "/opfs/images/a.img");
    platform_file_area_set("/home/u/.local/share/tovalune");
    const char *const cases[][2] = {
        {"/opfs", "/home/u/.local/share/tovalune"},
        {"/opfs/", "/home/u/.local/share/tovalune/"},
        {"/opfs/checkpoints/x.tqcp", "/home/u/.local/share/tovalune/checkpoints/x.tqcp"},
        {"/opfsx/a", "/opfsx/a"},
        {"/tmp/opfs/a", "/tmp/opfs/a"},
        {"opfs/a", "opfs/a"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform_file_area_path(c[0]), c[1]) << c[0];
    EXPECT_EQ(platform_file_area_path(nullptr), "");
    platform_file_area_set("");
    EXPECT_EQ(platform_file_area(), "/opfs");
}

// Documents and captures become new files in the print folder, and the host
// hears of each; without a folder nothing is kept.
TEST(Platform, PrintOutputGoesToThePrintFolder)
{
    tqtest::TempDir dir;
    tqtest::EventCapture events;
    const uint8_t pdf[] = "%PDF-1.4 a document";
    const uint8_t ps[] = "%!PS job";
    platform_print_doc_t doc = {
        "ImageWriter II", "imagewriter2", 3, "Print", pdf, sizeof pdf - 1, 1, true, ""};
    platform_capture_t capture = {"LaserWriter", nullptr, 7, "ps", ps, sizeof ps - 1, true};
    platform_print_done(&doc);
    platform_file_ready(&capture);
    EXPECT_TRUE(events.events().empty()) << events.text();

    std::string folder = dir.file("prints");
    platform_print_dir_set(folder.c_str());
    platform_print_done(&doc);
    platform_print_done(&doc);  // the same name again: the first stays
    platform_file_ready(&capture);
    auto text = [](const std::string &path) {
        std::vector<uint8_t> bytes = tqtest::read_file(path);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text(folder + "/imagewriter2-3.pdf"), "%PDF-1.4 a document");
    EXPECT_EQ(text(folder + "/imagewriter2-3-2.pdf"), "%PDF-1.4 a document");
    EXPECT_EQ(text(folder + "/laserwriter-7.ps"), "%!PS job");
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{
                  "3 {\"event\":\"print_output\",\"printer\":\"ImageWriter II\",\"job\":3,"
                  "\"kind\":\"pdf\",\"path\":\"" +
                      folder + "/imagewriter2-3.pdf\",\"bytes\":19}",
                  "3 {\"event\":\"print_output\",\"printer\":\"ImageWriter II\",\"job\":3,"
                  "\"kind\":\"pdf\",\"path\":\"" +
                      folder + "/imagewriter2-3-2.pdf\",\"bytes\":19}",
                  "3 {\"event\":\"print_output\",\"printer\":\"LaserWriter\",\"job\":7,"
                  "\"kind\":\"ps\",\"path\":\"" +
                      folder + "/laserwriter-7.ps\",\"bytes\":8}"}));

    // A folder that cannot be made: the host hears why, nothing is written.
    events.clear();
    std::string blocked = dir.file("file");
    ASSERT_TRUE(tqtest::write_file(blocked, {1}));
    platform_print_dir_set((blocked + "/prints").c_str());
    platform_file_ready(&capture);
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{
                  "3 {\"event\":\"print_output\",\"printer\":\"LaserWriter\",\"job\":7,"
                  "\"kind\":\"ps\",\"path\":\"" +
                  blocked + "/prints/laserwriter-7.ps\",\"bytes\":0,\"error\":\"" +
                  std::strerror(ENOTDIR) + "\"}"}));
    platform_print_dir_set(nullptr);
}

}  // namespace
