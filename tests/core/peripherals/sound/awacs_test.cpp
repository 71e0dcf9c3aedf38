// The AWACS codec: its host and codec registers and their messages, the
// status readback, the attenuation steps and the mute, the pump's credit and
// its partial frames in either byte order, the credit cap after a stall, the
// silent input channel, a checkpoint taken mid-tone, and a tone a DBDMA
// program plays at each of the codec's rates, measured with sox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/dma/dma_fixture.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/awacs.h"
#include "host/host_audio.h"
#include "sound_fixture.h"
#include "support/log_capture.h"

using namespace soundtest;

namespace {

// At this clock a frame at 44100 Hz lasts about 907 cycles, so the 256-frame tick that these tests
// wait for comes to roughly 232200.
constexpr uint32_t kClock = 40000000;
constexpr int kOut = 8;
constexpr int kIn = 9;
constexpr uint32_t kProgram = 0x100;
constexpr uint32_t kData = 0x1000;

std::vector<int16_t> g_samples;  // every sample the sink received
std::vector<uint32_t> g_rates;   // the rate of each block
// The samples arrive interleaved, so the block holds frames * channels values. The two globals
// outlive a test, which is why SetUp empties them before it installs the hook.
void hook(const int16_t *samples, int frames, int channels, uint32_t rate, int)
{
    g_samples.insert(g_samples.end(), samples, samples + frames * channels);
    g_rates.push_back(rate);
}

class Awacs : public dmatest::DmaBoard {
protected:
    scheduler_t *sched = nullptr;
    awacs_t codec{};
    tqtest::TempDir dir;

    void SetUp() override
    {
        // The base class goes first because codec.dbdma is copied from the dma it sets up.
        DmaBoard::SetUp();
        sched = idle_scheduler(kClock);
        ASSERT_NE(sched, nullptr);
        codec.scheduler = sched;
        codec.dbdma = dma;
        codec.out_channel = kOut;
        codec.has_input = 1;
        codec.in_channel = kIn;
        codec.cpu_hz = kClock;
        // The scheduler, engine, channels and clock are filled in before this call, and the
        // restore in the checkpoint test keeps the same order. The event types are registered
        // before anything can schedule a tick.
        awacs_init(&codec);
        ASSERT_NE(codec.staging, nullptr);
        awacs_register_events(&codec);
        awacs_reset(&codec);
        g_samples.clear();
        g_rates.clear();
        audio_sink_set_record_hook(hook);
        host_audio_reset();
    }
    void TearDown() override
    {
        audio_sink_set_record_hook(nullptr);
        // Ends a capture that a failed assertion may have left running; Owned releases whatever
        // the call returns. The codec is then freed while the scheduler it points to still exists.
        Owned stopped{call("machine.sound.capture.stop")};
        awacs_free(&codec);
        scheduler_free(sched);
        DmaBoard::TearDown();
    }
    // Register number from bit 12 up, data in the low 12 bits: register 2 with $ABC goes out as
    // $2ABC. A value above $FFF would spill into the register number.
    void codec_write(uint32_t address, uint32_t value)
    {
        awacs_write_register(&codec, 0x10, address << 12 | value);
    }
    // Hands bytes straight to the codec's output port, with no descriptor program. The result is
    // the number of bytes taken, which falls short of the size when credit runs out.
    int32_t feed(const std::vector<uint8_t> &bytes)
    {
        return dma->ports[kOut].output(dma->ports[kOut].context, bytes.data(),
                                       (int32_t)bytes.size());
    }
    uint64_t node_uint(const char *name)
    {
        // The temporary Owned lives to the end of the full expression, so the number is copied out
        // before the value is freed. This suits plain numbers; a pointer taken this way would
        // dangle.
        return Owned{get(std::string("machine.sound.") + name)}.v.u;
    }
    bool node_bool(const char *name)
    {
        return Owned{get(std::string("machine.sound.") + name)}.v.b;
    }
    // Output descriptors over count bytes at kData, then STOP.
    void program(uint32_t count)
    {
        uint32_t at = kProgram;
        // A descriptor covers at most $8000 bytes, a multiple of the four-byte frame, so no frame
        // straddles two of them. For 35280 bytes the loop writes one of $8000 and one of $9D0, and
        // STOP lands at kProgram + 32. Descriptors must end below kData.
        for (uint32_t done = 0; done < count; done += 0x8000, at += 16)
            put(at, DBDMA_OUTPUT_MORE, count - done < 0x8000 ? count - done : 0x8000, kData + done);
        put(at, DBDMA_STOP, 0);
    }
};

TEST_F(Awacs, CodecCommandsReachTheirRegisterOrAreRefused)
{
    tqtest::LogCapture log({"awacs"}, 2);
    // $01001FFF is register 1 with data $FFF, plus bit 24, which is missing from the value read
    // back.
    awacs_write_register(&codec, 0x10, 0x01001FFF);
    EXPECT_EQ(codec.state.codec[1], 0xFFF);
    EXPECT_EQ(awacs_read_register(&codec, 0x10), 0x00001FFFu);  // busy reads clear
    awacs_write_register(&codec, 0x10, 0x00001000);
    EXPECT_EQ(codec.state.codec[1], 0);
    EXPECT_TRUE(log.contains("codec reg 1 = $000")) << log.text();

    // Registers run from 0 to 7, so $8123 addresses the first one past the end and $7FF123 one far
    // beyond. The loop below checks that neither write landed in the array under a truncated
    // number.
    awacs_write_register(&codec, 0x10, 0x00008123);
    EXPECT_TRUE(log.contains("codec command to out-of-range address $008 ignored")) << log.text();
    awacs_write_register(&codec, 0x10, 0x007FF123);
    EXPECT_TRUE(log.contains("codec command to out-of-range address $7FF ignored")) << log.text();
    for (uint16_t r : codec.state.codec)
        EXPECT_EQ(r, 0);
}

TEST_F(Awacs, HostRegistersReadWhatTheyHoldAndRefuseWrites)
{
    tqtest::LogCapture log({"awacs"}, 2);
    struct Case {
        uint32_t offset, written, read;
        const char *message;
    } cases[] = {
        {0x00, 0x00000300, 0x00000300, "sound control = $00000300 (rate 17640 Hz)"},
        {0x20, 0x12345678, 0x00402000, "write to read-only sound register +$020 = $12345678"},
        {0x30, 0x12345678, 0, "write to read-only sound register +$030 = $12345678"},
        {0x40, 0x00000001, 0x00000001, nullptr},
        {0x50, 0x00000042, 0, "write of unwired sound register +$050 = $00000042"},
        {0xF0, 0x00000042, 0, "write of unwired sound register +$0F0 = $00000042"},
    };
    // The read-only and unwired rows must read the same whatever was written: +$20 still gives
    // $00402000 after $12345678. A row without a message is checked for its value alone. In the
    // first row, bits 8 to 10 of $300 hold 3, the index of 17640 Hz.
    for (const Case &c : cases) {
        awacs_write_register(&codec, c.offset, c.written);
        EXPECT_EQ(awacs_read_register(&codec, c.offset), c.read) << c.offset;
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
        }
    }
    EXPECT_TRUE(log.contains("read of unwired sound register +$0F0")) << log.text();

    awacs_reset(&codec);
    EXPECT_EQ(awacs_read_register(&codec, 0x00), 0u);
    EXPECT_EQ(awacs_read_register(&codec, 0x40), 0u);
}

TEST_F(Awacs, SoundControlSelectsTheRate)
{
    const uint32_t rates[8] = {44100, 29400, 22050, 17640, 14700, 11025, 8820, 7350};
    for (uint32_t bits = 0; bits < 8; bits++) {
        // $F8FF sets all of the low 16 bits except 8 to 10, the rate field. For bits = 2 the
        // register gets $FAFF and the rate must still be 22050.
        awacs_write_register(&codec, 0, bits << 8 | 0xF8FF);  // other bits do not count
        EXPECT_EQ(awacs_rate(&codec), rates[bits]);
        EXPECT_EQ(node_uint("sample_rate"), rates[bits]);
    }
}

TEST_F(Awacs, StatusReadsBackTheCodecRegisterRegister7Selects)
{
    codec_write(2, 0xABC);
    EXPECT_EQ(awacs_read_register(&codec, 0x20), 0x402000u);
    // With readback on, bit 0 of register 7 asks for a register and bits 1 to 3 name it: $005
    // selects register 2. Its $ABC appears shifted left by four, as $ABC0. $00F selects register 7
    // itself, and $004 has bit 0 clear, so the plain status returns.
    codec.readback = 1;
    codec_write(7, 0x005);
    EXPECT_EQ(awacs_read_register(&codec, 0x20), 0x400000u | 0xABC0u);
    codec_write(7, 0x00F);  // register 7 itself, cut to 16 bits
    EXPECT_EQ(awacs_read_register(&codec, 0x20), 0x400000u | 0x00F0u);
    codec_write(7, 0x004);
    EXPECT_EQ(awacs_read_register(&codec, 0x20), 0x403100u);
}

TEST_F(Awacs, AttenuationStepsVolumeAndMute)
{
    struct Case {
        uint16_t r1, r2, r4;
        uint32_t left, right;
        bool muted;
        uint64_t volume;
    } cases[] = {
        {0x000, 0x000, 0x3C0, 4915, 65536, false, 0},
        {0x000, 0x000, 0x0C0, 39037, 65536, false, 6},
        {0x000, 0x3C0, 0x00F, 65536, 4915, false, 7},  // bit 7 clear: register 4
        {0x080, 0x04F, 0x3C0, 55142, 4915, false, 7},  // bit 7 set: register 2
        {0x080, 0x000, 0x000, 65536, 65536, false, 7},
        {0x200, 0x000, 0x000, 65536, 65536, false, 7},
        {0x280, 0x000, 0x000, 65536, 65536, true, 7},
    };
    // The left step sits in bits 6 to 9 and the right in bits 0 to 3, each worth 1.5 dB. $0C0 is
    // left step 3, 4.5 dB down: 65536 * 0.5957 = 39037. The node's volume follows the left channel
    // alone, falling to 0 at step 15 while the right is at full level. Muting takes bits 7 and 9
    // of register 1 together, as the last three rows show.
    for (const Case &c : cases) {
        codec_write(1, c.r1);
        codec_write(2, c.r2);
        codec_write(4, c.r4);
        uint32_t left, right;
        bool muted;
        awacs_codec_attenuation(&codec, &left, &right, &muted);
        EXPECT_EQ(left, c.left) << c.r1 << " " << c.r4;
        EXPECT_EQ(right, c.right) << c.r1 << " " << c.r4;
        EXPECT_EQ(muted, c.muted) << c.r1;
        EXPECT_EQ(node_bool("enabled"), !c.muted) << c.r1;
        EXPECT_EQ(node_uint("volume"), c.volume) << c.r1 << " " << c.r4;
    }
    // Step 15 is 22.5 dB down and gives 4915, so even the lowest step is not silence; that takes
    // the mute.
    for (unsigned k = 0; k < 16; k++)
        EXPECT_EQ(awacs_gain(k), (uint32_t)std::lround(65536 * std::pow(10.0, -1.5 * k / 20)));

    // The other boards' image: bit 7 of register 1 alone mutes.
    uint16_t image[8] = {0, 0x080, 0, 0, 0x0C3};
    uint32_t left, right;
    bool muted;
    // Register 4 supplies both levels here although bit 7 is set: $0C3 is step 3 on each side.
    // Register 2 is zero and would have given 65536.
    awacs_output_attenuation(image, &left, &right, &muted);
    EXPECT_TRUE(muted);
    EXPECT_EQ(left, 39037u);
    EXPECT_EQ(right, 39037u);
}

TEST_F(Awacs, AFrameSplitAcrossBuffersIsKeptAndCompletedFirst)
{
    struct Case {
        uint32_t reg4;
        std::vector<uint8_t> first, second;
    } cases[] = {
        {0, {0x12, 0x34, 0xFE, 0xDC, 0x01, 0x02}, {0x03, 0x04, 0x55, 0x55}},
        {1, {0x34, 0x12, 0xDC, 0xFE, 0x02, 0x01}, {0x04, 0x03, 0x55, 0x55}},
    };
    for (const Case &c : cases) {
        chiptest::advance(sched, kClock / 100);  // the last case's tick finds no DMA and stops
        g_samples.clear();
        // The byte order is written after the reset, which clears register +$40. The totals and
        // the credit are set by hand so that each case starts from the same numbers.
        awacs_reset(&codec);
        codec.state.frames_total = 0;
        codec.state.peak = 0;
        awacs_write_register(&codec, 0x40, c.reg4);
        codec.state.out_credit = 2;
        // Six bytes are one frame and half of the next. All six are taken, but the half frame is
        // held back and costs no credit until it is complete.
        EXPECT_EQ(feed(c.first), 6);
        EXPECT_EQ(codec.state.frames_total, 1u);
        EXPECT_EQ(codec.state.partial_count, 2u);
        EXPECT_EQ(codec.state.out_credit, 1u);
        EXPECT_FALSE(codec.state.tick_scheduled);
        // The partial frame takes the last credit: the rest waits for a tick.
        EXPECT_EQ(feed(c.second), 2);
        EXPECT_EQ(codec.state.frames_total, 2u);
        EXPECT_EQ(codec.state.partial_count, 0u);
        EXPECT_TRUE(codec.state.tick_scheduled);
        EXPECT_EQ(g_samples, (std::vector<int16_t>{0x1234, (int16_t)0xFEDC, 0x0102, 0x0304}));
        // The peak is the largest magnitude: $FEDC is -292, well below $1234, which is 4660.
        EXPECT_EQ(codec.state.peak, 0x1234u);
    }
    EXPECT_EQ(g_rates.back(), 44100u);  // the sink follows the codec's rate
}

TEST_F(Awacs, NoCreditTakesNothingAndMutedFramesStillCount)
{
    std::vector<uint8_t> frames(16, 0x40);
    // A freshly reset codec has no credit. The refused feed must still schedule a tick, since that
    // tick is what brings credit and lets the transfer go on.
    EXPECT_EQ(feed(frames), 0);
    EXPECT_TRUE(codec.state.tick_scheduled);

    codec_write(1, 0x280);
    codec.state.out_credit = 10;
    // Sixteen bytes are four frames, so credit drops from 10 to 6. The sink still gets eight zero
    // samples, which keeps its timing, and the peak stays 0 because it is taken after the mute.
    EXPECT_EQ(feed(frames), 16);
    EXPECT_EQ(codec.state.frames_total, 4u);
    EXPECT_EQ(codec.state.out_credit, 6u);
    EXPECT_EQ(g_samples, std::vector<int16_t>(8, 0));
    EXPECT_EQ(node_uint("frames"), 4u);
    EXPECT_EQ(node_uint("peak"), 0u);
}

TEST_F(Awacs, WithoutAStagingBufferTheFramesAreTakenButNothingPlays)
{
    std::free(codec.staging);  // as when its allocation failed
    // Clearing the pointer makes feed see a missing buffer and keeps TearDown from being handed
    // the freed block.
    codec.staging = nullptr;
    codec.state.out_credit = 4;
    // Taking the bytes and spending the credit keeps the DMA program moving; otherwise the guest
    // would wait forever on a transfer that cannot finish.
    EXPECT_EQ(feed(std::vector<uint8_t>(16, 0x40)), 16);
    EXPECT_EQ(codec.state.out_credit, 0u);
    EXPECT_EQ(codec.state.frames_total, 0u);
    EXPECT_TRUE(g_samples.empty());
}

TEST_F(Awacs, AStalledSecondGrantsATenthOfASecond)
{
    // $20000 bytes are 32768 frames, far more than the 4410 expected, so the cap and not the end
    // of the data sets the count.
    std::memset(ram(kData), 0, 0x20000);  // more than a second of frames waits
    program(0x20000);
    chiptest::advance(sched, kClock);  // a second passes with no tick pending
    start(kOut, kProgram);
    EXPECT_TRUE(node_bool("out_enabled"));
    EXPECT_TRUE(codec.state.tick_scheduled);
    EXPECT_EQ(codec.state.frames_total, 0u);
    // 257 frames of 907 cycles are 233099, just past one 256-frame tick. That tick sees over a
    // second elapsed, worth more than 44100 frames, yet grants 4410, and all of them are played at
    // once.
    chiptest::advance(sched, kClock / 44100 * 257);
    EXPECT_EQ(codec.state.frames_total, 4410u);
    EXPECT_EQ(codec.state.out_credit, 0u);
}

TEST_F(Awacs, TheInputChannelRecordsSilenceAtTheRate)
{
    // Filling the target with $FF proves that the zeros found later were written by the channel.
    std::memset(ram(kData), 0xFF, 0x1000);
    put(kProgram, DBDMA_INPUT_LAST, 0x1000, kData);
    put(kProgram + 16, DBDMA_STOP, 0);
    start(kIn, kProgram);
    EXPECT_TRUE(node_bool("in_enabled"));
    EXPECT_FALSE(node_bool("out_enabled"));
    EXPECT_TRUE(codec.state.tick_scheduled);
    // 1024 frames at 44100 Hz take four ticks of 256.
    chiptest::advance(sched, (uint64_t)kClock * 1024 / 44100 + kClock / 44100 * 256 * 2);
    // The cast above is needed: kClock * 1024 is about 41 billion and overflows 32 bits. The two
    // extra ticks allow for the transfer ending on a tick boundary.
    EXPECT_FALSE(node_bool("in_enabled"));
    for (uint32_t i = 0; i < 0x1000; i++)
        ASSERT_EQ(*ram(kData + i), 0) << i;
    EXPECT_EQ(codec.state.out_credit, 0u);  // no output ran
    // Both channels stopped: the tick stops too.
    chiptest::advance(sched, kClock / 10);
    EXPECT_FALSE(codec.state.tick_scheduled);
    EXPECT_EQ(codec.state.in_credit, 0u);

    // A request below a frame takes one credit.
    codec.state.in_credit = 1;
    uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(dma->ports[kIn].input(dma->ports[kIn].context, bytes, 3), 3);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(codec.state.in_credit, 0u);
}

TEST_F(Awacs, AToneADmaProgramPlaysIsHeardAtEachRate)
{
    ASSERT_TRUE(have(kSox)) << kSox << " is missing: install the Debian package sox";
    struct Case {
        uint32_t bits;
        uint32_t rate;
    } cases[] = {{0, 44100}, {2, 22050}, {7, 7350}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        // The sine peaks at i = 10, a quarter of the period, so a sample reaches exactly 16384,
        // half of full scale. At 44100 Hz the tone is 1102.5 Hz.
        double tone = c.rate / 40.0;  // a period of 40 samples peaks on a sample
        awacs_reset(&codec);
        awacs_write_register(&codec, 0, c.bits << 8);
        codec_write(4, 0x004);  // the right channel 6 dB down
        uint32_t frames = c.rate / 2;
        for (uint32_t i = 0; i < frames; i++) {
            auto v = (int16_t)std::lround(16384 * std::sin(2 * M_PI * tone * i / c.rate));
            uint8_t *p = ram(kData + 4 * i);
            // High byte first, the order in force after a reset. Both channels get the same
            // sample, so a difference in the capture comes from the codec's attenuation.
            p[0] = p[2] = (uint8_t)((uint16_t)v >> 8);
            p[1] = p[3] = (uint8_t)v;
        }
        program(frames * 4);
        // The capture starts before the DMA so that it holds the first frame; the count is later
        // compared exactly.
        ASSERT_EQ(Owned{call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
        // The upper half is a mask and the lower half the new bits, so this clears RUN. A STOP
        // descriptor leaves RUN set, and the channel needs it to rise again to begin a new
        // program.
        dbdma_write(dma, kOut, 0, 0x80000000);  // the last case's program stopped
        start(kOut, kProgram);
        chiptest::advance(sched, kClock);
        EXPECT_FALSE(node_bool("out_enabled"));
        std::string path = dir.file("tone" + std::to_string(c.rate) + ".wav");
        Owned captured{call("machine.sound.capture.stop", {val_str(path.c_str())})};
        ASSERT_EQ(captured.v.kind, (uint32_t)VK_UINT) << error_of(captured.v);
        EXPECT_EQ(captured.v.u, frames);

        std::string out;
        EXPECT_EQ(soundtest::run(std::string(kSox) + " --i -r " + path + " 2>&1", &out), 0);
        EXPECT_EQ(out, std::to_string(c.rate) + "\n");
        EXPECT_EQ(soundtest::run(std::string(kSox) + " --i -c " + path + " 2>&1", &out), 0);
        EXPECT_EQ(out, "2\n");
        // The label must match sox's spacing exactly, or sox_stat returns -1. The right channel's
        // peak is near 0.25, half the left's, from the 6 dB step.
        EXPECT_NEAR(sox_stat(path, 1, "Rough   frequency"), tone, tone * 0.02);
        EXPECT_NEAR(sox_stat(path, 1, "Maximum amplitude"), 0.5, 0.001);
        EXPECT_NEAR(sox_stat(path, 2, "Maximum amplitude"), 0.5 * 32845 / 65536, 0.001);
    }
}

// What a board does: the state block, the engine and the pending tick go into
// its checkpoint, and a restored machine plays on where it stopped.
TEST_F(Awacs, ACheckpointTakenMidToneRestoresThePendingTick)
{
    tqtest::TempDir tmp;
    std::string path = tmp.file("awacs.checkpoint");
    for (uint32_t i = 0; i < 8820; i++)
        std::memcpy(ram(kData + 4 * i), "\x12\x34\xFE\xDC", 4);
    program(8820 * 4);  // 0.2 s
    start(kOut, kProgram);
    chiptest::advance(sched, kClock / 10);
    uint64_t before = codec.state.frames_total;
    // A tenth of a second is about 4410 frames, half the tone. The bounds make sure the checkpoint
    // falls while the program is still running.
    EXPECT_GT(before, 4000u);
    EXPECT_LT(before, 8820u);
    ASSERT_TRUE(codec.state.tick_scheduled);

    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    // The blocks have to be read back in the order they are written: scheduler core, codec state,
    // DMA engine, events.
    scheduler_checkpoint_core(sched, out);
    ckpt_write(out, &codec.state, AWACS_SAVED, "awacs_state_t", __FILE__, __LINE__);
    dbdma_checkpoint(dma, out);
    scheduler_checkpoint_events(sched, out);
    ASSERT_TRUE(ckpt_close(out));

    awacs_free(&codec);
    scheduler_free(sched);
    dbdma_delete(dma);
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    sched = idle_scheduler(kClock, in);
    ASSERT_NE(sched, nullptr);
    // Wipes the codec, pointers included. Just the state block comes from the file, so the
    // scheduler, engine and channel are connected again below, and awacs_init must leave the
    // loaded state alone.
    codec = awacs_t{};
    ckpt_read(in, &codec.state, AWACS_SAVED, "awacs_state_t", __FILE__, __LINE__);
    dma = dbdma_init(in, 12);
    ASSERT_NE(dma, nullptr);
    wire(dma);
    codec.scheduler = sched;
    codec.dbdma = dma;
    codec.out_channel = kOut;
    codec.cpu_hz = kClock;
    awacs_init(&codec);
    awacs_register_events(&codec);
    // Events come last: the pending tick needs its type registered and the rebuilt codec in place
    // before it can be scheduled again.
    scheduler_restore_events(sched, in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    EXPECT_EQ(codec.state.frames_total, before);

    g_samples.clear();
    chiptest::advance(sched, kClock / 5);
    EXPECT_EQ(codec.state.frames_total, 8820u);
    // No frame is lost or played twice across the restore: if 4410 were played before, 4410
    // remain, or 8820 samples. The first being $1234 shows that left and right did not swap.
    EXPECT_EQ(g_samples.size(), (8820 - before) * 2);
    EXPECT_EQ(g_samples.front(), 0x1234);
    EXPECT_FALSE(node_bool("out_enabled"));
    EXPECT_FALSE(codec.state.tick_scheduled);  // no DMA left: the tick stopped
}

}  // namespace
