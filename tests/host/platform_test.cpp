#include "host/platform.h"

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
