// The PSC of the AV boards: its interrupt levels and VIA2 view driving the
// board's interrupt word, the channel registers and their transfers and
// chained receive, the sound register file and its position counter, the
// microsecond counter, dspOverRun, the node "psc" and the part "psc".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/av_fixture.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/dsp/av_dsp.h"
#include "core/system.h"
#include "machines/av/av_board.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using tqtest::LogCapture;

using avtest::kHz;

// Bench fixture whose counting callbacks show which device a register write reached: the DSP reset
// line, SCSI, SCC or network.
class Psc : public avtest::AvBench {
protected:
    // One entry per reset callback: dspOverRun after the write, then the byte as written, so 0x81
    // on an empty register gives {0x01, 0x81}.
    std::vector<std::pair<uint8_t, uint8_t>> dsp_calls;
    int scsi_kicks = 0, scc_kicks = 0, net_kicks = 0;

    void SetUp() override
    {
        // The base goes first, since the callbacks are registered on its psc. The lambdas capture
        // nothing, so they convert to C function pointers, and the fixture travels in the void
        // pointer.
        AvBench::SetUp();
        psc_set_dsp_reset(
            psc,
            [](void *u, uint8_t reg, uint8_t written) {
                static_cast<Psc *>(u)->dsp_calls.push_back({reg, written});
            },
            this);
        psc_set_scsi_kick(
            psc, [](void *u) { static_cast<Psc *>(u)->scsi_kicks++; }, this);
        psc_set_scc_kick(
            psc, [](void *u) { static_cast<Psc *>(u)->scc_kicks++; }, this);
        psc_set_net_kick(
            psc, [](void *u) { static_cast<Psc *>(u)->net_kicks++; }, this);
    }

    // The 68040's level as the board's table gives it from the word.
    uint32_t ipl() const
    {
        // The table ends at mask 0 and the first match wins, so its rows have to run from the
        // highest level down.
        for (const board_ipl_t *row = av_ipl_table; row->mask; row++)
            if (row->mask & machine.irq_pending)
                return row->level;
        return 0;
    }

    // Set s of channel ch: address, count, then control (bits set with bit 7).
    void program(int ch, int set, uint32_t address, uint32_t count, uint8_t control)
    {
        // Channel 3, set 1 starts at 0x1000 + 0x60 + 0x10 = 0x1070. Control goes last because it
        // can arm the set, which then finds its address and count in place. As a set-bits write it
        // leaves earlier control bits on.
        uint32_t base = 0x1000 + 0x20 * ch + 0x10 * set;
        psc_write32(base, address);
        psc_write32(base + 4, count);
        psc_write(psc, base + 8, 0x80 | control);
    }
};

// The level calls take an index, not the IPL: index 1 is level 4, with flags at 0x140 and enables
// at 0x144.
TEST_F(Psc, SccLevelAndEnablesGiveTheIpl)
{
    psc_level_set(psc, 1, 1, 1);  // the SCC drives bits 1 and 2 together
    psc_level_set(psc, 1, 2, 1);
    EXPECT_EQ(ipl(), 0u) << "not enabled";
    // 0x86 is bit 7 for set plus bits 1 and 2. The enables read back with bit 7 on even when
    // empty, the flags only while something is asserted.
    psc_write(psc, 0x144, 0x86);
    EXPECT_EQ(psc_read(psc, 0x140), 0x86);
    EXPECT_EQ(psc_read(psc, 0x144), 0x86);
    EXPECT_EQ(ipl(), 4u);
    EXPECT_EQ(psc_ipl(psc), 4);
    // A lower source stays behind it, and takes over when the SCC lets go.
    psc_write(psc, 0x134, 0x81);
    psc_level_set(psc, 0, 0, 1);
    EXPECT_EQ(ipl(), 4u);
    psc_level_set(psc, 1, 1, 0);
    psc_level_set(psc, 1, 2, 0);
    EXPECT_EQ(ipl(), 3u);
    EXPECT_EQ(psc_read(psc, 0x140), 0) << "nothing asserted reads 0, not $80";
    psc_write(psc, 0x134, 0x01);  // bit 7 clear: disable
    EXPECT_EQ(ipl(), 0u);
    EXPECT_EQ(psc_read(psc, 0x134), 0x80);
}

TEST_F(Psc, FlagWritesClearLatchedBitsOnly)
{
    psc_write(psc, 0x164, 0x81);
    psc_tick(psc);
    EXPECT_EQ(ipl(), 6u);
    EXPECT_EQ(psc_read(psc, 0x160), 0x81);
    psc_write(psc, 0x160, 0x01);
    EXPECT_EQ(psc_read(psc, 0x160), 0);
    EXPECT_EQ(ipl(), 0u);
    // Level 5: bit 0 latched by the doorbell, bit 1 live from dspOverRun.
    psc_write(psc, 0x154, 0x83);
    // Bit 0 is now held by the latch and by the live line. The write drops the latch alone, so the
    // flag stays up as long as the line does.
    psc_level_latch(psc, 2, 0);
    psc_level_set(psc, 2, 0, 1);
    psc_write(psc, 0x150, 0x01);
    EXPECT_EQ(psc_read(psc, 0x150), 0x81) << "a live bit 0 survives the clear";
    EXPECT_EQ(ipl(), 5u);
}

TEST_F(Psc, Via2ViewFlagsEnableAndSlots)
{
    // 0x40 latched and 0x08 live give 0x48. Bit 7 joins in once an asserted source is also
    // enabled: with bit 6 enabled the same flags read 0xC8.
    psc_via2_latch(psc, 6);
    psc_via2_set(psc, 3, 1);
    EXPECT_EQ(psc_via2_read(psc, 0x1A00), 0x48);
    EXPECT_EQ(ipl(), 0u);
    psc_via2_write(psc, 0x1C00, 0xC0);
    EXPECT_EQ(psc_via2_read(psc, 0x1C00), 0xC0);
    EXPECT_EQ(psc_via2_read(psc, 0x1A00), 0xC8);
    EXPECT_EQ(ipl(), 2u);
    psc_via2_write(psc, 0x1A00, 0xFF);
    EXPECT_EQ(psc_via2_read(psc, 0x1A00), 0x08) << "only latched bit 6 clears";
    EXPECT_EQ(ipl(), 0u);

    bool drq = true;
    psc_set_drq(
        psc, [](void *u) { return *static_cast<bool *>(u); }, &drq);
    EXPECT_EQ(psc_via2_read(psc, 0x1A00), 0x09);

    psc_slot_set(psc, 4, 1);
    EXPECT_EQ(psc_via2_read(psc, 0x1E00), 0xEF) << "slot lines read active low";
    EXPECT_EQ(psc->via2_live & 2, 2);
    psc_slot_set(psc, 4, 0);
    EXPECT_EQ(psc->via2_live & 2, 0);
    LogCapture log({"psc"}, 3);
    psc_via2_write(psc, 0x1E00, 0x12);
    EXPECT_TRUE(log.contains("VIA2 SInt write $12 ignored (pc=00000000)")) << log.text();
}

TEST_F(Psc, SoftwareResetThenRun)
{
    // The reset keeps bits 1 and 4 of these control bytes: 0x1B & 0x12 = 0x12 and 0x0D & 0x12 = 0.
    // Without bit 3 neither set is armed, so the direction query answers -1.
    program(3, 0, 0x100, 8, 0x1B);
    program(3, 1, 0x200, 8, 0x0D);
    psc_write(psc, 0xC30, 0x88);
    EXPECT_EQ(psc->channel[3].control[0], 0x12);
    EXPECT_EQ(psc->channel[3].control[1], 0x00);
    EXPECT_EQ(psc->channel[3].active, 0);
    EXPECT_EQ(psc_read(psc, 0xC30), 0xC4) << "paused, bit 7 of the last write";
    EXPECT_EQ(psc_dma_direction(psc, 3), -1);
    psc_write(psc, 0xC30, 0x04);
    EXPECT_EQ(psc_read(psc, 0xC30), 0x00);
    // This sets bit 3 alone; bit 1 is left from the 0x1B above, so the control becomes 0x1A and
    // the direction is into memory.
    program(3, 0, 0x100, 8, 0x08);
    EXPECT_EQ(psc_dma_direction(psc, 3), 1) << "the direction bit survives the reset";
    EXPECT_EQ(psc_dma_remaining(psc, 3), 8u);
}

TEST_F(Psc, ShortTransferCompletesTheSetAndSwitches)
{
    for (int i = 0; i < 10; i++)
        ram[0x400 + i] = (uint8_t)(0xA0 + i);
    program(3, 0, 0x400, 4, 0x18);  // armed, memory to device, interrupt on done
    program(3, 1, 0x500, 4, 0x0A);
    psc_write(psc, 0xC30, 0x90);  // channel interrupts on
    psc_write(psc, 0x144, 0x88);
    uint8_t bytes[10] = {};
    EXPECT_EQ(psc_dma_to_memory(psc, 3, bytes, 10), 0u) << "wrong direction";
    // Ten bytes are asked for, the set holds four, and the call does not run on into the next set,
    // so a caller has to go by the returned count.
    EXPECT_EQ(psc_dma_from_memory(psc, 3, bytes, 10), 4u);
    EXPECT_EQ(bytes[0], 0xA0);
    EXPECT_EQ(bytes[3], 0xA3);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(psc->channel[3].control[0], 0x15) << "done and completed, no longer armed";
    EXPECT_EQ(psc->channel[3].address[0], 0x404u);
    EXPECT_EQ(psc_read(psc, 0xC31), 1) << "active set";
    EXPECT_EQ(psc_read32(0x804), 1u << 28);
    EXPECT_EQ(ipl(), 4u) << "level 4 bit 3 follows the DMA status";
    // The second set writes into memory.
    const uint8_t in[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(psc_dma_direction(psc, 3), 1);
    EXPECT_EQ(psc_dma_to_memory(psc, 3, in, 6), 4u);
    EXPECT_EQ(ram[0x503], 4);
    EXPECT_EQ(ram[0x504], 0);
    EXPECT_EQ(psc_read(psc, 0xC31), 0);
    // Clearing the done bits drops the interrupt.
    psc_write(psc, 0x1068, 0x01);
    EXPECT_EQ(psc_read32(0x804), 0u);
    EXPECT_EQ(ipl(), 0u);
}

TEST_F(Psc, BusErrorStopsTheChannelUntilCleared)
{
    LogCapture log({"psc"}, 1);
    // The address equals the limit, so not one byte moves. Bit 5 of the channel register then
    // holds the error until a write names it with bit 7 clear.
    program(0, 0, 0x40000000, 16, 0x08);
    uint8_t bytes[16];
    EXPECT_EQ(psc_dma_from_memory(psc, 0, bytes, 16), 0u);
    EXPECT_TRUE(log.contains("DMA ch0 bus error: addr $40000000 >= $40000000")) << log.text();
    EXPECT_EQ(psc_read(psc, 0xC00) & 0x20, 0x20);
    psc_write(psc, 0xC00, 0xA0);  // bit 7 set: does not clear
    EXPECT_EQ(psc_read(psc, 0xC00) & 0x20, 0x20);
    psc_write(psc, 0xC00, 0x20);
    EXPECT_EQ(psc_read(psc, 0xC00) & 0x20, 0);
}

TEST_F(Psc, ReceiveFrameFillsTheChain)
{
    // A chained receive counts buffers, not bytes: here two of 64 bytes, header at offset 0 and
    // body at 16. That leaves 48 of the frame's 100 bytes, up to 0x103F.
    program(1, 0, 0x1000, 2, 0x0A);
    const uint8_t header[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    std::vector<uint8_t> frame(100, 0x5A);
    EXPECT_EQ(psc_dma_receive_frame(psc, 1, header, 4, frame.data(), frame.size(), 64, 16), 1);
    EXPECT_EQ(ram[0x1000], 0xAA);
    EXPECT_EQ(ram[0x1010], 0x5A);
    EXPECT_EQ(ram[0x103F], 0x5A);
    EXPECT_EQ(ram[0x1040], 0) << "cut at the stride";
    // Bit 0 comes up after the first buffer, but the switch to set 1 waits until the count runs
    // out.
    EXPECT_EQ(psc->channel[1].control[0] & 1, 1);
    EXPECT_EQ(psc->channel[1].address[0], 0x1040u);
    EXPECT_EQ(psc_read(psc, 0xC11), 0);
    EXPECT_EQ(psc_dma_receive_frame(psc, 1, header, 4, frame.data(), 10, 64, 16), 1);
    EXPECT_EQ(psc_read(psc, 0xC11), 1) << "the last buffer completes the set";
    // Set 1 is active now and not yet armed, so the frame is not taken.
    EXPECT_EQ(psc_dma_receive_frame(psc, 1, header, 4, frame.data(), 10, 64, 16), 0);
    // A body offset beyond the stride writes the header alone.
    program(1, 1, 0x2000, 1, 0x0A);
    EXPECT_EQ(psc_dma_receive_frame(psc, 1, header, 4, frame.data(), 10, 8, 16), 1);
    EXPECT_EQ(ram[0x2010], 0);
    EXPECT_EQ(ram[0x2000], 0xAA);
    program(1, 0, 0x7FFFFFF0, 1, 0x0A);
    LogCapture log({"psc"}, 1);
    EXPECT_EQ(psc_dma_receive_frame(psc, 1, header, 4, frame.data(), 10, 64, 16), 0);
    EXPECT_TRUE(log.contains("DMA ch1 bus error: chain buffer $7FFFFFF0 >= $40000000"));
}

TEST_F(Psc, ChannelWritesKickTheirDevices)
{
    // 0xC50 belongs to channel 5 and 0x10C8 = 0x1000 + 0x20 * 6 + 8 to channel 6. Two writes go to
    // channel 0 and one each to 1, 2, 5 and 6, which must come out as two kicks per device.
    psc_write(psc, 0xC00, 0x04);
    psc_write(psc, 0x1010, 0x00);
    psc_write(psc, 0x1020, 0x00);  // channel 1
    psc_write(psc, 0xC50, 0x04);
    psc_write(psc, 0x10C8, 0x88);
    psc_write(psc, 0xC20, 0x04);
    EXPECT_EQ(scsi_kicks, 2);
    EXPECT_EQ(net_kicks, 2);
    EXPECT_EQ(scc_kicks, 2);
}

TEST_F(Psc, SoundPositionAtOneSecond)
{
    psc_write(psc, 0x200, 0x04);  // rate 2: 48 kHz
    psc_write(psc, 0x218, 0x01);  // 256 frames a block: a ring of 512
    chiptest::advance(sched, kHz);
    // 48000 - 93 * 512 = 384 frames into the ring; the low 6 bits hold the fraction of a frame.
    EXPECT_EQ(psc_read32(0x20C), 384u << 6);
    EXPECT_EQ(psc_read32(0x208), 0x0040000Du);
    // Bytes read in order share one value; an out-of-sequence byte takes a
    // new one. 5250 cycles are 403 64ths of a 48 kHz frame.
    chiptest::advance(sched, 5250);
    // This read fixes the value at 390 frames and 19/64, or 0x6193. The second that passes next
    // must not show in the other bytes, or they would mix two positions.
    EXPECT_EQ(psc_read(psc, 0x20C), 0);
    chiptest::advance(sched, kHz);
    // A braced list is evaluated left to right, so these reads run in address order, which the
    // shared value depends on.
    uint8_t rest[3] = {psc_read(psc, 0x20D), psc_read(psc, 0x20E), psc_read(psc, 0x20F)};
    EXPECT_EQ(rest[0], 0);
    EXPECT_EQ(rest[1] << 8 | rest[2], 390 << 6 | 19) << "the value of the first byte";
    // 96006 % 512 = 262 gives 0x4193, whose third byte 0x41 differs from the 0x61 of the earlier
    // value.
    uint32_t later = ((48000 * 2 + 6) % 512) << 6 | 19;
    EXPECT_EQ(psc_read(psc, 0x20E), (uint8_t)(later >> 8)) << "read out of sequence";
    // Reading byte 1 first computes a fresh value too.
    EXPECT_EQ(psc_read(psc, 0x20D), 0);
    EXPECT_EQ(psc->position_phase, 2);
}

TEST_F(Psc, SoundRegistersAndTheirLog)
{
    LogCapture log({"psc"}, 2);
    psc_write(psc, 0x200, 0x05);
    psc_write(psc, 0x201, 0xC0);
    EXPECT_TRUE(log.contains("sndComCtl = $05C0 (pc=00000000)")) << log.text();
    for (uint32_t i = 4; i < 8; i++)
        psc_write(psc, 0x200 + i, (uint8_t)(0x10 + i));
    psc_write(psc, 0x21A, 0xAB);
    psc_write(psc, 0x21B, 0xCD);
    EXPECT_EQ(psc_sound_reg16(psc, 0), 0x05C0);
    EXPECT_EQ(psc_sound_reg32(psc, 4), 0x14151617u);
    EXPECT_EQ(psc_sound_reg16(psc, 26), 0xABCD);
    // A 16-bit read running over the end gives 0 as a whole, not 0xCD00; the 32-bit read below
    // still keeps its upper half.
    EXPECT_EQ(psc_sound_reg16(psc, 27), 0) << "past the file";
    EXPECT_EQ(psc_sound_reg32(psc, 26), 0xABCD0000u);
    EXPECT_EQ(psc_sound_reg16(psc, 32 + 4), 0x1415) << "offsets wrap at 32";
    EXPECT_EQ(psc_read(psc, 0x21D), 0);
    EXPECT_EQ(psc_sound_reg16(nullptr, 0), 0);
}

TEST_F(Psc, MicrosecondCounter)
{
    // 5,000,000,000 us is 2^32 + 705,032,704, so the high word must read 1. The cast keeps the
    // cycle product out of 32-bit arithmetic.
    chiptest::advance(sched, (uint64_t)kHz * 5000);  // 5000 s: past 2^32 us
    uint64_t us = 5000000000ull;
    EXPECT_EQ(psc_read32(0x300), (uint32_t)us);
    EXPECT_EQ(psc_read32(0x304), (uint32_t)(us >> 32));
    LogCapture log({"psc"}, 3);
    psc_write(psc, 0x300, 1);
    EXPECT_TRUE(log.contains("PSC write $0300 = $01 ignored (pc=00000000)")) << log.text();
    psc_write(psc, 0x900, 7);
    EXPECT_TRUE(log.contains("PSC write $0900 = $07 ignored"));
    EXPECT_EQ(psc_read(psc, 0x900), 0);
}

TEST_F(Psc, DspOverRunHoldsTheDspAndRaisesLevel5)
{
    LogCapture log({"psc"}, 2);
    psc_write(psc, 0x21C, 0x81);
    EXPECT_TRUE(log.contains("dspOverRun write $81 -> $01 (pc=00000000)")) << log.text();
    ASSERT_EQ(dsp_calls.size(), 1u);
    EXPECT_EQ(dsp_calls[0], (std::pair<uint8_t, uint8_t>{0x01, 0x81}));
    psc_write(psc, 0x154, 0x82);
    psc_write(psc, 0x21F, 0x84);  // not the register byte
    EXPECT_EQ(psc_read(psc, 0x21C), 0x01);
    // The overrun sets bit 2, and level 5 follows it live, so the interrupt ends when 0x04 clears
    // the bit in dspOverRun.
    psc_sound_overrun(psc);
    EXPECT_EQ(psc_read(psc, 0x21C), 0x05);
    EXPECT_EQ(ipl(), 5u);
    psc_write(psc, 0x21C, 0x04);
    EXPECT_EQ(psc_read(psc, 0x21C), 0x01);
    EXPECT_EQ(ipl(), 0u);
    EXPECT_EQ(dsp_calls.back(), (std::pair<uint8_t, uint8_t>{0x01, 0x04}));
}

TEST_F(Psc, DspDoorbellAndResetReachThePsc)
{
    av_dsp_t *dsp = dsp_create(&machine, nullptr);
    ASSERT_NE(dsp, nullptr);
    board.dsp = dsp;
    psc_set_dsp_reset(
        psc,
        [](void *u, uint8_t reg, uint8_t written) {
            dsp_reset_line(static_cast<av_dsp_t *>(u), reg, written);
        },
        dsp);
    psc_write(psc, 0x154, 0x81);
    dsp_bio_changed(dsp, 0, 1);
    EXPECT_EQ(psc_read(psc, 0x150), 0x81);
    EXPECT_EQ(ipl(), 5u);
    psc_write(psc, 0x21C, 0x01);  // release
    EXPECT_TRUE(dsp_running(dsp));
    psc_write(psc, 0x21C, 0x81);
    EXPECT_FALSE(dsp_running(dsp));
    dsp_free(dsp);
}

TEST_F(Psc, StoredRegistersReadBack)
{
    for (uint32_t i = 0; i < 4; i++)
        psc_write(psc, 0x400 + i, (uint8_t)(0xF0 + i));
    psc_write(psc, 0x800, 0xFF);
    EXPECT_EQ(psc_read32(0x400), 0xF0F1F2F3u);
    EXPECT_EQ(psc_read(psc, 0x800), 1);
    EXPECT_EQ(psc_read(psc, 0x801), 0);
}

value_t get(const char *path)
{
    return obj_ref_get(obj_resolve_path(emu(), path));
}

TEST_F(Psc, NodeShowsTheInterruptState)
{
    tqtest::expect_class_clean(psc->node->cls);
    psc_write(psc, 0x164, 0x81);
    psc_tick(psc);
    psc_via2_latch(psc, 6);
    psc_via2_write(psc, 0x1C00, 0xC0);
    // Slot 5 adds the summary bit, so pending is 0x40 | 0x02 = 0x42. Bit 1 is not enabled, which
    // leaves 0x40 active at level 2, below the tick's level 6.
    psc_slot_set(psc, 5, 1);
    struct Case {
        const char *path;
        uint64_t value;
    };
    for (Case c : {Case{"machine.psc.pending", 0x42}, Case{"machine.psc.enabled", 0x40},
                   Case{"machine.psc.active", 0x40}, Case{"machine.psc.ipl", 6},
                   Case{"machine.psc.sint_active", 0x20}}) {
        value_t v = get(c.path);
        EXPECT_EQ(value_to_uint(&v, nullptr), c.value) << c.path;
        value_free(&v);
    }
    value_t chip = get("machine.psc.chip");
    ASSERT_EQ(chip.kind, (uint32_t)VK_STRING);
    EXPECT_STREQ(chip.s, "PSC");
    value_free(&chip);
    value_t levels = get("machine.psc.levels");
    ASSERT_EQ(levels.kind, (uint32_t)VK_LIST);
    ASSERT_EQ(levels.list.count, 4u);
    // Index 0 is level 3 and index 3 is level 6. Both pointers lead into levels and end with its
    // value_free.
    value_t *ipl3 = value_map_get(&levels.list.items[0], "ipl");
    value_t *src6 = value_map_get(&levels.list.items[3], "sources");
    ASSERT_NE(ipl3, nullptr);
    ASSERT_NE(src6, nullptr);
    EXPECT_EQ(value_to_uint(ipl3, nullptr), 3u);
    EXPECT_EQ(value_to_uint(src6, nullptr), 1u);
    value_free(&levels);
    value_t pending = get("machine.psc.level_pending");
    value_t ier = get("machine.psc.level_ier");
    ASSERT_EQ(pending.kind, (uint32_t)VK_LIST);
    ASSERT_EQ(ier.kind, (uint32_t)VK_LIST);
    EXPECT_EQ(value_to_uint(&pending.list.items[3], nullptr), 1u);
    EXPECT_EQ(value_to_uint(&ier.list.items[3], nullptr), 1u);
    EXPECT_EQ(value_to_uint(&ier.list.items[0], nullptr), 0u);
    value_free(&pending);
    value_free(&ier);
}

TEST_F(Psc, CheckpointRestoresEveryRegister)
{
    tqtest::TempDir tmp;
    std::string path = tmp.file("psc.checkpoint");
    psc_write(psc, 0x144, 0x86);
    psc_level_set(psc, 1, 1, 1);
    psc_via2_latch(psc, 6);
    psc_slot_set(psc, 3, 1);
    psc_write(psc, 0x21C, 0x83);
    program(5, 1, 0x1234, 0x56, 0x0A);
    psc_write(psc, 0xC50, 0x90);
    psc_write(psc, 0x205, 0x77);
    psc_write(psc, 0x402, 0x42);
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    psc_checkpoint_save(psc, out);
    ASSERT_TRUE(ckpt_close(out));
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    psc_t *back = psc_create(&machine, in);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    // The comparison covers the bytes in front of machine, so a register declared after that
    // member would escape it.
    size_t saved = offsetof(psc_t, machine);
    EXPECT_EQ(std::memcmp(psc, back, saved), 0);
    EXPECT_EQ(psc_read(back, 0x144), 0x86);
    EXPECT_EQ(psc_read(back, 0xC50), psc_read(psc, 0xC50));
    psc_free(back);
}

}  // namespace
