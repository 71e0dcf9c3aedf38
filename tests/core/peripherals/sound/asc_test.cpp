// The Apple Sound Chip: FIFO pushes, overflow and the half-empty latch, the
// status register that clears when read, always-on mode, the sample clock's
// spacing and rate changes, the wavetable voices and the mono mix, the
// checkpoint block, and a 68000 program whose wavetable tone is captured at
// the frequency it programmed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/cpu/m68000/m68000_fixture.h"
#include "core/peripherals/sound/asc.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/scheduler/scheduler.h"
#include "host/host_audio.h"
#include "sound_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

using namespace soundtest;

namespace {

constexpr uint32_t kClock = 15667200;
constexpr uint32_t kAscBase = 0xF00000;

struct SchedulerDeleter {
    void operator()(scheduler_t *s) const { scheduler_free(s); }
};

std::vector<int16_t> g_samples;
void hook(const int16_t *samples, int frames, int, uint32_t, int)
{
    g_samples.insert(g_samples.end(), samples, samples + frames);
}

std::vector<int> g_irq;  // every level the callback saw
void irq(void *, int level)
{
    g_irq.push_back(level);
}

class Asc : public m68ktest::M68000Test {
protected:
    std::unique_ptr<scheduler_t, SchedulerDeleter> sched;
    asc_t *asc = nullptr;
    tqtest::TempDir dir;

    void SetUp() override
    {
        M68000Test::SetUp();
        cpu_ops_t ops;
        cpu_ops_build(&ops, cpu);
        sched.reset(scheduler_new(&ops, nullptr));
        ASSERT_NE(sched, nullptr);
        scheduler_set_frequency(sched.get(), kClock);
        asc = asc_init(nullptr, sched.get(), nullptr);
        ASSERT_NE(asc, nullptr);
        memory_map_add(map, kAscBase, 0x1000, "ASC", asc_memory_ops(asc), asc);
        asc_set_irq_callback(asc, irq, nullptr);
        // The CPU idles in STOP while the clock runs.
        put32(0, 0x8000);
        put32(4, 0x400);
        put32(0x400, 0x4E722700);
        cpu->reset_pending = 1;
        g_irq.clear();
        g_samples.clear();
        audio_sink_set_record_hook(hook);
        host_audio_reset();
    }
    void TearDown() override
    {
        audio_sink_set_record_hook(nullptr);
        Owned stopped{call("machine.sound.capture.stop")};
        asc_free(asc);
        sched.reset();
        M68000Test::TearDown();
    }
    uint8_t rd(uint32_t reg) { return memory_read_8(kAscBase + reg); }
    void wr(uint32_t reg, uint8_t v) { memory_write_8(kAscBase + reg, v); }
    void push(int fifo, int n, uint8_t byte = 0x40)
    {
        for (int i = 0; i < n; i++)
            wr(fifo ? 0x400 : 0, byte);
    }
    // Runs the CPU (stopped or not) until the clock advanced by ns.
    void run_ns(uint64_t ns)
    {
        double end = scheduler_now_ns(sched.get()) + (double)ns;
        while (scheduler_now_ns(sched.get()) < end) {
            double left = end - scheduler_now_ns(sched.get());
            uint64_t cycles = scheduler_ns_to_cycles(sched.get(), (uint64_t)left);
            scheduler_run_cycles(sched.get(), cycles > 48 ? cycles / 16 : 1);
        }
    }
    int ticks_for(int n) { return (int)((uint64_t)n * 1000000000ull / asc_rate(asc)) + 1000; }
};

TEST_F(Asc, AFullFifoDropsTheByteAndRaisesTheFullBitOnce)
{
    tqtest::LogCapture log{{"asc"}, 1};
    wr(0x801, 1);
    push(0, 1025);
    EXPECT_EQ(asc->count[0], 1024);
    EXPECT_EQ(asc->fifo_status, 0x02);
    EXPECT_EQ(g_irq, std::vector<int>{1});
    push(0, 3);
    EXPECT_EQ(g_irq, std::vector<int>{1});
    size_t overflows = 0;
    for (size_t at = 0; (at = log.text().find("channel 0 overflow", at)) != std::string::npos; at++)
        overflows++;
    EXPECT_EQ(overflows, 1u) << log.text();
    // The debug view leaves the status alone; the register read clears it.
    EXPECT_EQ(Owned{get("machine.sound.asc.fifo_irq_status")}.v.u, 0x02u);
    EXPECT_EQ(Owned{get("machine.sound.asc.fifo_count_a")}.v.u, 1024u);
    EXPECT_EQ(rd(0x804), 0x02);
    EXPECT_EQ(rd(0x804), 0x00);
    EXPECT_EQ(g_irq, (std::vector<int>{1, 0}));
}

TEST_F(Asc, TheHalfEmptyLatchFiresOnceUntilRefilled)
{
    wr(0x801, 1);
    push(0, 512);
    EXPECT_TRUE(Owned{get("machine.sound.asc.fifo_armed_a")}.v.b);
    run_ns(ticks_for(1));  // pops with exactly 512 inside: not above half
    EXPECT_EQ(asc->fifo_status & 0x01, 0x01);
    EXPECT_FALSE(asc->armed[0]);
    EXPECT_EQ(rd(0x804), 0x01);
    run_ns(ticks_for(20));
    EXPECT_EQ(asc->fifo_status, 0);
    push(0, 100);  // 591 again: armed, fires when it drains to half
    EXPECT_TRUE(asc->armed[0]);
    run_ns(ticks_for(75));
    EXPECT_EQ(asc->fifo_status, 0);  // 516 left: still above half
    run_ns(ticks_for(5));
    EXPECT_EQ(asc->fifo_status & 0x01, 0x01);
}

TEST_F(Asc, AnEmptyFifoReplaysItsLastByte)
{
    wr(0x806, 0xE0);
    wr(0x801, 1);
    run_ns(ticks_for(64));
    ASSERT_GE(g_samples.size(), 64u);
    EXPECT_EQ(g_samples[10], 0);  // silence after reset
    push(0, 3, 0xC0);
    g_samples.clear();
    run_ns(ticks_for(128));
    ASSERT_GE(g_samples.size(), 64u);
    EXPECT_EQ(g_samples.back(), (0xC0 - 128) * 256);
}

TEST_F(Asc, AlwaysOnModeHoldsFifoModeAndReportsEmptyFifos)
{
    asc_start_clock(asc);
    wr(0x801, 0);
    EXPECT_EQ(rd(0x801), 1);
    EXPECT_EQ(rd(0x804) & 0x0F, 0x0F);  // both under half and empty
    push(1, 600);
    EXPECT_EQ(rd(0x804) & 0x0C, 0x00);
    asc_reset(asc);
    EXPECT_EQ(asc->mode, 1);
    EXPECT_EQ(asc->count[1], 0);
    run_ns(ticks_for(3));  // the clock runs on after the reset
    EXPECT_GE(asc->staged_count, 3);
}

TEST_F(Asc, ClockRateThreeSpacesTicksAt22675NsWithTheRemainder)
{
    wr(0x807, 3);
    EXPECT_EQ(audio_sink_rate(), 44100u);
    EXPECT_EQ(Owned{get("machine.sound.sample_rate")}.v.u, 44100u);
    // 10^9 = 22675 * 44100 + 32500: every tick adds 32500 to the remainder,
    // and the tick that carries it past the rate comes a nanosecond late.
    wr(0x801, 1);
    EXPECT_EQ(asc->ns_remainder, 32500);
    run_ns(22675 + 100);
    EXPECT_EQ(asc->staged_count, 1);
    EXPECT_EQ(asc->ns_remainder, 32500 * 2 - 44100);
    run_ns(2 * 22675);
    EXPECT_EQ(asc->staged_count, 3);
    wr(0x807, 7);  // same rate bits: only stored
    EXPECT_EQ(rd(0x807), 7);
    EXPECT_EQ(audio_sink_rate(), 44100u);
}

TEST_F(Asc, WavetableVoicesMixAndTheMonoMixHearsAll)
{
    for (int i = 0; i < 2048; i++)
        wr((uint32_t)i, 0x80);
    wr(0x806, 0xE0);
    // Voice 0 constant at $C0, voice 2 constant at $A0; increments 0.
    for (int i = 0; i < 512; i++) {
        wr((uint32_t)i, 0xC0);
        wr((uint32_t)(1024 + i), 0xA0);
    }
    wr(0x801, 2);
    run_ns(ticks_for(64));
    ASSERT_GE(g_samples.size(), 64u);
    EXPECT_EQ(g_samples[5], (0xC0 + 0x80 - 256) * 128);  // channel A alone
    asc_set_mono_mix(asc, 1);
    g_samples.clear();
    run_ns(ticks_for(128));
    ASSERT_GE(g_samples.size(), 64u);
    EXPECT_EQ(g_samples.back(), ((0xC0 + 0x80 - 256) * 128 + (0xA0 + 0x80 - 256) * 128) >> 1);
    // Voice registers: byte 0 reads 0, the value keeps 24 bits.
    wr(0x814, 0xFF);
    wr(0x815, 0x12);
    EXPECT_EQ(rd(0x814), 0);
    EXPECT_EQ(rd(0x815), 0x12);
    EXPECT_EQ(asc->incr[0], 0x120000u);
}

TEST_F(Asc, TheCheckpointBlockRestoresFifosAndRefusesBadIndices)
{
    wr(0x801, 1);
    push(1, 700, 0x33);
    std::string path = dir.file("asc.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    asc_checkpoint_save(asc, out);
    EXPECT_TRUE(ckpt_close(out));

    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    asc_t *copy = asc_init(nullptr, nullptr, in);
    EXPECT_TRUE(ckpt_close(in));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->count[1], 700);
    EXPECT_EQ(copy->mode, 1);
    EXPECT_EQ(std::memcmp(copy, asc, ASC_SAVED), 0);
    asc_free(copy);

    asc->read_index[0] = 5000;  // corrupt
    out = ckpt_open_write(path.c_str(), 1);
    asc_checkpoint_save(asc, out);
    EXPECT_TRUE(ckpt_close(out));
    tqtest::LogCapture log{{"asc"}, 1};
    in = ckpt_open_read(path.c_str());
    copy = asc_init(nullptr, nullptr, in);
    EXPECT_FALSE(ckpt_close(in));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->read_index[0], 0);
    EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
    asc_free(copy);
    asc->read_index[0] = 0;
}

// Every FIFO index and count of both channels, forged past the sound RAM.
TEST_F(Asc, CheckpointRefusesEveryFifoIndexOutOfRange)
{
    tqtest::LogCapture log{{"asc"}, 1};
    asc_t *copy = asc_init(nullptr, nullptr, nullptr);
    auto save = [&] { return tqtest::block_of(copy, ASC_SAVED, "asc_t"); };
    std::vector<tqtest::ForgedField> fields;
    for (int ch = 0; ch < 2; ch++) {
        size_t at = size_t(ch) * 2;
        fields.push_back({"write_index", offsetof(asc_t, write_index) + at, 2, {1024, 65535}});
        fields.push_back({"read_index", offsetof(asc_t, read_index) + at, 2, {1024, 65535}});
        fields.push_back({"count", offsetof(asc_t, count) + at, 2, {1025, 65535}});
    }
    tqtest::expect_refused(
        dir, log, save(), fields,
        [&](checkpoint_t *in) {
            asc_free(copy);
            copy = asc_init(nullptr, nullptr, in);
        },
        save);
    asc_free(copy);
}

TEST_F(Asc, AGuestWavetableToneIsCapturedAtItsProgrammedFrequency)
{
    ASSERT_TRUE(have(kPython)) << kPython << " is missing: install python3";
    ASSERT_TRUE(load("asc_wavetable"));
    run_ns(2000000);  // the guest programs the chip and stops
    ASSERT_TRUE(cpu_is_stopped(cpu));
    ASSERT_EQ(asc->mode, 2);

    ASSERT_EQ(Owned{call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
    run_ns(500000000);  // half a second
    std::string path = dir.file("tone.wav");
    Owned frames{call("machine.sound.capture.stop", {val_str(path.c_str())})};
    ASSERT_EQ(frames.v.kind, (uint32_t)VK_UINT) << error_of(frames.v);
    EXPECT_NEAR((double)frames.v.u, 22257 / 2.0, 64);
    EXPECT_EQ(oracle("info " + path), "1 22257 2 " + std::to_string(frames.v.u) + "\n");
    // 128 samples a period.
    std::string freq = oracle("freq " + path);
    EXPECT_NEAR(std::atof(freq.c_str()), 22257.0 / 128, 0.05) << freq;
    if (have(kSox)) {
        std::string out;
        EXPECT_EQ(soundtest::run(std::string(kSox) + " --i -r " + path, &out), 0) << out;
        EXPECT_EQ(out, "22257\n");
    } else {
        ADD_FAILURE() << kSox << " is missing: install the Debian package sox";
    }
}

}  // namespace
