// What the recorder tests share: the outside tools they check files with
// (ffprobe, ffmpeg, mkvinfo, mkvextract, flac), each test skipped when its
// tool is missing, small builders of segment files, and a measure of the
// heap a call takes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/object/value.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *p);
}
#endif

namespace rectest {

// The most heap fn held at any moment beyond what was held when it began, as
// the address sanitizer's allocator sees it; -1 in a build without it.
inline int64_t heap_peak(const std::function<void()> &fn)
{
#if defined(__SANITIZE_ADDRESS__)
    struct Tally {
        std::atomic<bool> on{false};
        std::atomic<int64_t> now{0}, peak{0};
    };
    static Tally tally;
    // Hooks stay for the life of the process; they count only while on.
    static const bool hooked =
        __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void *, size_t size) {
                if (!tally.on)
                    return;
                int64_t now = tally.now += (int64_t)size;
                int64_t peak = tally.peak;
                while (now > peak && !tally.peak.compare_exchange_weak(peak, now)) {
                }
            },
            [](const volatile void *p) {
                if (tally.on)
                    tally.now -= (int64_t)__sanitizer_get_allocated_size(p);
            }) != 0;
    if (!hooked) {
        fn();
        return -1;
    }
    tally.now = 0;
    tally.peak = 0;
    tally.on = true;
    fn();
    tally.on = false;
    return tally.peak;
#else
    fn();
    return -1;
#endif
}

// A whole file in one read (the recordings' decoded frames run to tens of
// megabytes); empty when it cannot be read.
inline std::vector<uint8_t> slurp(const std::string &path)
{
    std::vector<uint8_t> data;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return data;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (size > 0) {
        data.resize((size_t)size);
        if (std::fread(data.data(), 1, data.size(), f) != data.size())
            data.clear();
    }
    std::fclose(f);
    return data;
}

inline bool have_tool(const char *tool)
{
    std::string out;
    return tqtest::run(std::string("command -v ") + tool, &out) == 0;
}

#define REC_NEED_TOOL(tool)                                                                        \
    do {                                                                                           \
        if (!rectest::have_tool(tool))                                                             \
            GTEST_SKIP() << tool << " is not installed";                                           \
    } while (0)

// Runs a command; its output, with a test failure when it fails.
inline std::string sh(const std::string &cmd)
{
    std::string out;
    int status = tqtest::run(cmd, &out);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
}

// ffprobe's view of a file: its stream and format entries, warnings and
// errors included (ffprobe prints those to the same output).
inline std::string probe(const std::string &path, const std::string &entries)
{
    return sh("ffprobe -v warning -of default=noprint_wrappers=1 -show_entries '" + entries +
              "' '" + path + "' 2>&1");
}

// Every video frame of a file in the given raw pixel format, one packet one
// frame.
inline std::vector<std::vector<uint8_t>>
decode_video(const std::string &path, const std::string &pix_fmt, size_t frame_bytes)
{
    std::string raw = path + "." + pix_fmt + ".raw";
    sh("ffmpeg -v error -y -i '" + path + "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt " +
       pix_fmt + " '" + raw + "' 2>&1");
    std::vector<uint8_t> all = slurp(raw);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; frame_bytes && at + frame_bytes <= all.size(); at += frame_bytes) {
        frames.emplace_back(frame_bytes);
        std::memcpy(frames.back().data(), all.data() + at, frame_bytes);
    }
    EXPECT_EQ(all.size() % (frame_bytes ? frame_bytes : 1), 0u);
    return frames;
}

// Every video frame of an 8-bit indexed file as ffmpeg decodes it: frame
// after frame, the indexes and then 256 palette words (blue, green, red,
// alpha); empty when ffmpeg fails.
inline std::vector<uint8_t> decode_pal8(const std::string &path)
{
    std::string raw = path + ".pal8.raw";
    sh("ffmpeg -v error -y -i '" + path + "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt " +
       "pal8 '" + raw + "' 2>&1");
    return slurp(raw);
}

// The audio track decoded to interleaved signed 16-bit samples.
inline std::vector<int16_t> decode_audio(const std::string &path)
{
    std::string raw = path + ".s16";
    sh("ffmpeg -v error -y -i '" + path + "' -map 0:a -f s16le -acodec pcm_s16le '" + raw +
       "' 2>&1");
    std::vector<uint8_t> bytes = slurp(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A number in a map the recorder's tools answer (a bool, int or uint).
inline uint64_t map_uint(const value_t &map, const char *key)
{
    for (uint64_t i = 0; i < map.map.count; i++)
        if (!std::strcmp(map.map.entries[i].key, key)) {
            const value_t &v = map.map.entries[i].value;
            return v.kind == VK_BOOL ? v.b : v.kind == VK_INT ? (uint64_t)v.i : v.u;
        }
    ADD_FAILURE() << "no key " << key;
    return 0;
}

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace rectest
