// The compact Macintosh's PWM sound and the `sound` node: the scan's timing
// and its 370 samples a frame, the sample conversion and peak, the gate, the
// volume step that reaches the host ring, the node's members and refusals,
// the checkpoint block, and a 68000 program whose square wave comes out of a
// capture at the frequency it programmed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/cpu/m68000/m68000_fixture.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/sound.h"
#include "core/scheduler/scheduler.h"
#include "host/host_audio.h"
#include "sound_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

using namespace soundtest;

namespace {

constexpr uint32_t kClock = 7833600;
constexpr uint32_t kFrameCycles = SOUND_BUFFER_WORDS * SOUND_SCAN_CYCLES;  // 130240
constexpr uint32_t kMainBuffer = 0x100000 - SOUND_MAIN_BUFFER_BELOW_TOP;
constexpr uint32_t kAltBuffer = 0x100000 - SOUND_ALT_BUFFER_BELOW_TOP;

struct SchedulerDeleter {
    void operator()(scheduler_t *s) const { scheduler_free(s); }
};

// What the recorder hook saw: each block with the cycle it arrived at.
struct Block {
    std::vector<int16_t> samples;
    int volume;
    uint64_t cycle;
};
std::vector<Block> g_blocks;
scheduler_t *g_sched;
void hook(const int16_t *samples, int frames, int, uint32_t, int volume)
{
    g_blocks.push_back(
        {std::vector<int16_t>(samples, samples + frames), volume, scheduler_now(g_sched)});
}

size_t total_samples()
{
    size_t n = 0;
    for (const Block &b : g_blocks)
        n += b.samples.size();
    return n;
}

class Sound : public m68ktest::M68000Test {
protected:
    std::unique_ptr<scheduler_t, SchedulerDeleter> sched;
    sound_t *snd = nullptr;
    tqtest::TempDir dir;

    // A CPU running image, a 7.8336 MHz scheduler and the sound device.
    void boot(const char *image)
    {
        ASSERT_TRUE(load(image));
        cpu_ops_t ops;
        cpu_ops_build(&ops, cpu);
        sched.reset(scheduler_new(&ops, nullptr));
        ASSERT_NE(sched, nullptr);
        scheduler_set_frequency(sched.get(), kClock);
        g_sched = sched.get();
        snd = sound_init(map, sched.get(), nullptr);
        ASSERT_NE(snd, nullptr);
        cpu->reset_pending = 1;
        g_blocks.clear();
        audio_sink_set_record_hook(hook);
        host_audio_reset();
    }
    void TearDown() override
    {
        audio_sink_set_record_hook(nullptr);
        Owned stopped{call("machine.sound.capture.stop")};
        sound_free(snd);
        sched.reset();
        M68000Test::TearDown();
    }
    // Runs until the scheduler's clock has advanced by at least cycles.
    void run_cycles(uint64_t cycles) { scheduler_run_cycles(sched.get(), (cycles + 11) / 12); }
    void fill(uint16_t word)
    {
        for (uint32_t i = 0; i < SOUND_BUFFER_WORDS; i++)
            put16(kMainBuffer + 2 * i, word);
    }
    bool attr_bool(const char *name)
    {
        return Owned{get(std::string("machine.sound.") + name)}.v.b;
    }
};

// The vertical blank of the test board.
void vbl(void *owner, uint64_t)
{
    sound_resync_scan(static_cast<sound_t *>(owner));
}

}  // namespace

TEST_F(Sound, StartsAtLevelFourWithTheGateClosedAndObeysTheNode)
{
    boot("sound_idle");
    tqtest::LogCapture log{{"sound"}, 2};
    EXPECT_EQ(Owned{get("machine.sound.volume")}.v.u, 4u);
    EXPECT_EQ(Owned{get("machine.sound.sample_rate")}.v.u, 22255u);
    EXPECT_FALSE(attr_bool("enabled"));
    EXPECT_FALSE(attr_bool("out_enabled"));
    EXPECT_FALSE(attr_bool("in_enabled"));
    EXPECT_EQ(audio_sink_rate(), 22255u);
    EXPECT_EQ(audio_sink_channels(), 1);

    // The node opens the gate as the guest would by clearing port B bit 7.
    EXPECT_EQ(Owned{set("machine.sound.enabled", val_bool(1))}.v.kind, (uint32_t)VK_NONE);
    EXPECT_TRUE(snd->enabled);
    EXPECT_TRUE(attr_bool("out_enabled"));
    EXPECT_TRUE(log.contains("sound enabled")) << log.text();
    EXPECT_EQ(Owned{call("machine.sound.mute", {val_bool(1)})}.v.kind, (uint32_t)VK_NONE);
    EXPECT_FALSE(snd->enabled);
    EXPECT_TRUE(log.contains("sound disabled")) << log.text();

    EXPECT_EQ(error_of(Owned{set("machine.sound.volume", val_uint(1, 8))}.v),
              "sound.volume: must be 0..7 (got 8)");
    EXPECT_EQ(snd->volume, 4);
    EXPECT_EQ(Owned{set("machine.sound.volume", val_uint(1, 6))}.v.kind, (uint32_t)VK_NONE);
    EXPECT_EQ(snd->volume, 6);
    sound_set_volume(snd, 2);
    EXPECT_EQ(Owned{get("machine.sound.volume")}.v.u, 2u);

    // A device whose level and gate belong to the guest.
    sound_free(snd);
    snd = nullptr;
    sound_ops_t guest_owned = {};
    obj_node_t *node = sound_node_create(&guest_owned);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(error_of(Owned{set("machine.sound.volume", val_uint(1, 8))}.v),
              "volume: this engine's level is a codec register the guest driver owns");
    EXPECT_EQ(error_of(Owned{set("machine.sound.enabled", val_bool(1))}.v),
              "enabled: this engine's gate is guest-controlled and cannot be set from here");
    EXPECT_EQ(error_of(Owned{call("machine.sound.mute", {val_bool(0)})}.v),
              "mute: this engine's gate is guest-controlled and cannot be set from here");
    sound_node_free(node);
    EXPECT_EQ(obj_resolve_path(emu(), "machine.sound").node, nullptr);
}

TEST_F(Sound, AFrameScansOneWordEvery352CyclesAndStopsAfter370)
{
    boot("sound_idle");
    fill(0x8000);
    sound_set_enabled(snd, 1);
    run_cycles(1000);
    uint64_t start = scheduler_now(sched.get());
    sound_resync_scan(snd);
    run_cycles(3 * kFrameCycles);
    EXPECT_EQ(total_samples(), 370u);
    EXPECT_EQ(Owned{get("machine.sound.frames")}.v.u, 370u);
    // Five full blocks of 64, then the rest when the 370th word was read.
    ASSERT_EQ(g_blocks.size(), 6u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(g_blocks[i].samples.size(), 64u);
        EXPECT_EQ(g_blocks[i].cycle, start + (64u * (i + 1) - 1) * SOUND_SCAN_CYCLES) << i;
    }
    EXPECT_EQ(g_blocks[5].samples.size(), 50u);
    EXPECT_EQ(g_blocks[5].cycle, start + 369u * SOUND_SCAN_CYCLES);
    EXPECT_EQ(g_blocks[5].volume, 4);
    EXPECT_EQ(snd->remaining, 0u);
    EXPECT_EQ(snd->scan_pos, 0u);

    // The next vertical blank starts the scan over; one that comes early cuts
    // the frame short.
    g_blocks.clear();
    sound_resync_scan(snd);
    run_cycles(100 * SOUND_SCAN_CYCLES + 10);
    sound_resync_scan(snd);
    run_cycles(2 * kFrameCycles);
    EXPECT_EQ(total_samples(), 101u + 370u);
}

TEST_F(Sound, BufferWordsBecomeSamplesFromTheirHighByte)
{
    boot("sound_idle");
    const uint16_t words[] = {0x8012, 0xFF00, 0x7FFF, 0x00AB, 0x8180};
    const int16_t samples[] = {0, 32512, -256, -32768, 256};
    for (uint32_t i = 0; i < SOUND_BUFFER_WORDS; i++)
        put16(kMainBuffer + 2 * i, words[i % 5]);
    sound_set_enabled(snd, 1);
    sound_resync_scan(snd);
    run_cycles(kFrameCycles);
    ASSERT_EQ(total_samples(), 370u);
    size_t k = 0;
    for (const Block &b : g_blocks)
        for (int16_t v : b.samples)
            ASSERT_EQ(v, samples[k++ % 5]) << k;
    EXPECT_EQ(Owned{get("machine.sound.peak")}.v.i, 32768);

    // The alternate buffer, once selected, is what the scan reads; the board
    // always finds the disk-speed bytes in the main one.
    EXPECT_EQ(sound_select_buffer(snd, 0), ram(kAltBuffer));
    put16(kAltBuffer, 0xC000);
    g_blocks.clear();
    sound_resync_scan(snd);
    run_cycles(kFrameCycles);
    EXPECT_EQ(g_blocks[0].samples[0], 0x4000);
    size_t count = 0;
    EXPECT_EQ(sound_buffer(snd, &count), ram(kMainBuffer));
    EXPECT_EQ(count, 370u);
    EXPECT_EQ(sound_select_buffer(snd, 1), ram(kMainBuffer));
    EXPECT_EQ(sound_buffer(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(Sound, ClosingTheGateHandsOverTheStagedSamplesAndSilencesTheScan)
{
    boot("sound_idle");
    fill(0xA000);
    sound_set_enabled(snd, 1);
    uint64_t start = scheduler_now(sched.get());
    sound_resync_scan(snd);
    run_cycles(9 * SOUND_SCAN_CYCLES + 100);  // words 0..9 read
    EXPECT_TRUE(g_blocks.empty());
    sound_set_enabled(snd, 0);
    ASSERT_EQ(g_blocks.size(), 1u);
    EXPECT_EQ(g_blocks[0].samples, std::vector<int16_t>(10, 0x2000));
    // The closed gate keeps the schedule but produces nothing.
    run_cycles(kFrameCycles);
    EXPECT_EQ(g_blocks.size(), 1u);
    EXPECT_EQ(snd->remaining, 0u);
    EXPECT_GE(scheduler_now(sched.get()), start + 369u * SOUND_SCAN_CYCLES);
}

TEST_F(Sound, TheLevelIsTheVolumeStepTheHostRingApplies)
{
    boot("sound_idle");
    fill(0xFF00);  // 32512 throughout
    sound_set_enabled(snd, 1);
    sound_set_volume(snd, 3);
    sound_resync_scan(snd);
    run_cycles(kFrameCycles);
    EXPECT_EQ(g_blocks.back().volume, 3);
    // 370 samples at 22255 Hz are about 733 frames at 44100 Hz.
    std::vector<int16_t> out(2 * 800);
    host_audio_pull(out.data(), 800);
    const int16_t want = (int16_t)std::lround(32512.0 * 3 / 7);
    for (int i = 0; i < 700; i++)
        ASSERT_EQ(out[2 * i], want) << i;
    EXPECT_EQ(out[2 * 799], 0);
}

TEST_F(Sound, TheCheckpointBlockCarriesLevelGateAndScanPosition)
{
    boot("sound_idle");
    fill(0x9000);
    sound_set_volume(snd, 6);
    sound_set_enabled(snd, 1);
    sound_resync_scan(snd);
    run_cycles(100 * SOUND_SCAN_CYCLES + 5);
    std::string path = dir.file("sound.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    sound_checkpoint_save(snd, out);
    ASSERT_TRUE(ckpt_close(out));
    sound_t saved = *snd;

    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    sound_free(snd);
    snd = sound_init(map, sched.get(), in);
    ASSERT_NE(snd, nullptr);
    EXPECT_TRUE(ckpt_close(in));
    EXPECT_EQ(snd->volume, 6);
    EXPECT_EQ(snd->enabled, 1);
    EXPECT_EQ(snd->scan_pos, saved.scan_pos);
    EXPECT_EQ(snd->remaining, saved.remaining);
    EXPECT_EQ(snd->frame_start, saved.frame_start);
    EXPECT_EQ(snd->buffer, ram(kMainBuffer));
    EXPECT_EQ(snd->frames_total, 0u);

    // A scan position beyond the buffer is refused, not used to read past RAM.
    sound_t corrupt = saved;
    corrupt.scan_pos = 400;
    out = ckpt_open_write(path.c_str(), 1);
    ckpt_write(out, &corrupt, SOUND_SAVED, "sound_t", __FILE__, __LINE__);
    ASSERT_TRUE(ckpt_close(out));
    in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    sound_free(snd);
    tqtest::LogCapture log{{"sound"}};
    snd = sound_init(map, sched.get(), in);
    ASSERT_NE(snd, nullptr);
    EXPECT_FALSE(ckpt_close(in));
    EXPECT_EQ(snd->scan_pos, 0u);
    EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
}

// The scan position and the steps left, each forged out of the buffer.
TEST_F(Sound, CheckpointRefusesScanPositionsOutOfRange)
{
    tqtest::TempDir dir;
    tqtest::LogCapture log{{"sound"}, 1};
    sound_free(snd);
    snd = sound_init(map, sched.get(), nullptr);
    auto save = [&] { return tqtest::block_of(snd, SOUND_SAVED, "sound_t"); };
    tqtest::expect_refused(
        dir, log, save(),
        {TQ_FORGE(sound_t, scan_pos, SOUND_BUFFER_WORDS, UINT16_MAX),
         TQ_FORGE(sound_t, remaining, SOUND_BUFFER_WORDS + 1, UINT16_MAX)},
        [&](checkpoint_t *in) {
            sound_free(snd);
            snd = sound_init(map, sched.get(), in);
        },
        save);
}

TEST_F(Sound, AGuestSquareWaveIsCapturedAtItsProgrammedFrequency)
{
    ASSERT_TRUE(have(kPython)) << kPython << " is missing: install python3";
    boot("sound_square");
    // The board's side: VIA1 opens the gate at full level, and the video
    // ends a frame every 370 scan lines.
    sound_set_volume(snd, 7);
    sound_set_enabled(snd, 1);
    ASSERT_NE(scheduler_schedule(sched.get(), vbl, snd, 0, kFrameCycles, 0, true), nullptr);
    run_cycles(kFrameCycles);  // the guest fills the buffer
    ASSERT_TRUE(cpu_is_stopped(cpu));

    ASSERT_EQ(Owned{call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
    uint64_t pushed = host_audio_pushed_frames();
    run_cycles(30 * kFrameCycles);
    std::string path = dir.file("square.wav");
    Owned frames{call("machine.sound.capture.stop", {val_str(path.c_str())})};
    ASSERT_EQ(frames.v.kind, (uint32_t)VK_UINT) << error_of(frames.v);
    EXPECT_NEAR((double)frames.v.u, 30.0 * 370, 370);
    EXPECT_EQ(host_audio_pushed_frames() - pushed, frames.v.u);
    EXPECT_EQ(Owned{get("machine.sound.capture.peak")}.v.u, 65280u);

    EXPECT_EQ(oracle("info " + path), "1 22255 2 " + std::to_string(frames.v.u) + "\n");
    // 74 samples a period.
    std::string freq = oracle("freq " + path);
    EXPECT_NEAR(std::atof(freq.c_str()), 22255.0 / 74, 0.01) << freq;
    if (have(kSox)) {
        std::string out;
        EXPECT_EQ(soundtest::run(std::string(kSox) + " --i -r " + path, &out), 0) << out;
        EXPECT_EQ(out, "22255\n");
    } else {
        ADD_FAILURE() << kSox << " is missing: install the Debian package sox";
    }
    EXPECT_EQ(Owned{call("machine.sound.match", {val_str(path.c_str())})}.v.kind,
              (uint32_t)VK_BOOL);
}
