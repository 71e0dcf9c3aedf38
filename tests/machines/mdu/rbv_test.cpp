// The RBV on its own: the interrupt flags it collects and its one output,
// the slot latch of the built-in video, the monitor bits and their
// callbacks, the soft-power latch, reset and the checkpoint block.
#include "machines/mdu/rbv.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/checkpoint_forge.h"
#include "support/log_capture.h"

namespace {

struct Seen {
    std::vector<int> levels;
    std::vector<int> depths;
    std::vector<int> video_off;
    int power_offs = 0;
};

class Rbv : public ::testing::Test {
protected:
    Seen seen;
    rbv_t *rbv = nullptr;

    void make(uint32_t variant, int sense)
    {
        rbv_free(rbv);
        rbv = rbv_init(variant, sense, nullptr);
        ASSERT_NE(rbv, nullptr);
        rbv_set_irq_callback(
            rbv,
            [](void *u, int level, uint8_t) { static_cast<Seen *>(u)->levels.push_back(level); },
            &seen);
        rbv_set_depth_callback(
            rbv, [](void *u, int d) { static_cast<Seen *>(u)->depths.push_back(d); }, &seen);
        rbv_set_video_off_callback(
            rbv, [](void *u, int off) { static_cast<Seen *>(u)->video_off.push_back(off); }, &seen);
        rbv_set_power_callback(
            rbv, [](void *u) { static_cast<Seen *>(u)->power_offs++; }, &seen);
    }
    void SetUp() override { make(RBV_VARIANT_IICI, 6); }
    void TearDown() override { rbv_free(rbv); }
};

TEST_F(Rbv, AnEnabledSlotRaisesTheOutput)
{
    EXPECT_EQ(rbv_read(rbv, 0x00, false), 0x4C) << "RvDataB after reset";
    rbv_write(rbv, 0x12, 0x84);  // RvSEnb: slot $B (bit 2)
    EXPECT_EQ(rbv_read(rbv, 0x12, false), 0x04);
    rbv_slot_irq_assert(rbv, 3);  // slot $B
    EXPECT_EQ(rbv_read(rbv, 0x03, false), 0x02) << "RvIFR bit 1, output still off";
    EXPECT_EQ(rbv_read(rbv, 0x02, false), 0x7B) << "RvSInt: active low";
    EXPECT_TRUE(seen.levels.empty());
    rbv_write(rbv, 0x13, 0x82);  // RvIER: any slot
    EXPECT_EQ(rbv_read(rbv, 0x03, false), 0x82);
    EXPECT_EQ(seen.levels, (std::vector<int>{1}));
    // A second assert changes nothing; the release drops the output.
    rbv_slot_irq_assert(rbv, 3);
    rbv_slot_irq_release(rbv, 3);
    EXPECT_EQ(seen.levels, (std::vector<int>{1, 0}));
    // A slot that is not enabled, or an index out of range, raises nothing.
    rbv_slot_irq_assert(rbv, 1);
    rbv_slot_irq_assert(rbv, 7);
    rbv_slot_irq_assert(rbv, -1);
    EXPECT_EQ(rbv_read(rbv, 0x03, false), 0x00);
    // The set/clear rule: bit 7 clear clears only the bits given.
    rbv_write(rbv, 0x12, 0xFF);
    rbv_write(rbv, 0x12, 0x05);
    EXPECT_EQ(rbv_read(rbv, 0x12, false), 0x7A);
}

TEST_F(Rbv, OtherSourcesAndTheirBits)
{
    struct Case {
        void (*set)(rbv_t *, int);
        uint8_t bit;
    };
    for (const Case &c : {Case{rbv_set_scsi_drq, 0x01}, Case{rbv_set_scsi_irq, 0x08},
                          Case{rbv_set_sound_irq, 0x10}}) {
        seen.levels.clear();
        rbv_write(rbv, 0x13, 0x7F);
        rbv_write(rbv, 0x13, (uint8_t)(0x80 | c.bit));
        c.set(rbv, 1);
        EXPECT_EQ(rbv_read(rbv, 0x1A03, false), 0x80 | c.bit);
        c.set(rbv, 0);
        EXPECT_EQ(rbv_read(rbv, 0x03, false), 0x00);
        EXPECT_EQ(seen.levels, (std::vector<int>{1, 0}));
    }
}

TEST_F(Rbv, TheVideoLatchClearsOnReadNotOnPeek)
{
    rbv_write(rbv, 0x12, 0xC0);
    rbv_write(rbv, 0x1C13, 0x82);
    rbv_slot_irq_assert(rbv, 0);  // the built-in video's VBL
    EXPECT_EQ(rbv_read(rbv, 0x1E02, true), 0x3F);
    EXPECT_EQ(rbv_read(rbv, 0x03, true), 0x82);
    EXPECT_EQ(rbv_read(rbv, 0x1E02, false), 0x3F) << "the read sees it once";
    EXPECT_EQ(rbv_read(rbv, 0x02, false), 0x7F);
    EXPECT_EQ(seen.levels, (std::vector<int>{1, 0}));
    // An RvIFR write with bit 1 and without bit 7 clears it too.
    rbv_slot_irq_assert(rbv, 0);
    rbv_write(rbv, 0x03, 0x82);
    EXPECT_EQ(rbv_read(rbv, 0x02, true), 0x3F) << "bit 7 set: kept";
    rbv_write(rbv, 0x03, 0x02);
    EXPECT_EQ(rbv_read(rbv, 0x02, true), 0x7F);
    // RvSInt writes clear it only on the V8.
    rbv_slot_irq_assert(rbv, 0);
    rbv_write(rbv, 0x02, 0x40);
    EXPECT_EQ(rbv_read(rbv, 0x02, true), 0x3F);
    make(RBV_VARIANT_V8, 0);
    rbv_slot_irq_assert(rbv, 0);
    rbv_write(rbv, 0x02, 0x3F);
    EXPECT_EQ(rbv_read(rbv, 0x02, true), 0x3F) << "below $40: only logged";
    rbv_write(rbv, 0x02, 0x40);
    EXPECT_EQ(rbv_read(rbv, 0x02, true), 0x7F);
}

TEST_F(Rbv, MonitorBitsKeepTheSenseAndCallBack)
{
    EXPECT_EQ(rbv_read(rbv, 0x10, false), 0x30) << "sense 6";
    rbv_write(rbv, 0x10, 0x47);
    EXPECT_EQ(rbv_read(rbv, 0x10, false), 0x77);
    EXPECT_EQ(seen.depths, (std::vector<int>{7}));
    EXPECT_EQ(seen.video_off, (std::vector<int>{1}));
    // The same value again calls nothing; reset returns both to 0.
    rbv_write(rbv, 0x10, 0x7F);
    EXPECT_EQ(seen.depths.size(), 1u);
    rbv_reset(rbv);
    EXPECT_EQ(rbv_read(rbv, 0x10, false), 0x30);
    EXPECT_EQ(seen.depths, (std::vector<int>{7, 0}));
    EXPECT_EQ(seen.video_off, (std::vector<int>{1, 0}));
}

TEST_F(Rbv, SoftPowerNeedsArmingAndStaysArmed)
{
    tqtest::LogCapture log({"rbv"}, 1);
    rbv_write(rbv, 0x00, 0x00);
    EXPECT_EQ(seen.power_offs, 0) << "not armed";
    rbv_write(rbv, 0x00, 0x04);
    rbv_write(rbv, 0x00, 0x00);
    EXPECT_EQ(seen.power_offs, 1);
    rbv_write(rbv, 0x00, 0x00);
    EXPECT_EQ(seen.power_offs, 2) << "the latch stays armed";
    EXPECT_TRUE(log.contains("RBV soft power-off (RvPowerOff = 0)")) << log.text();
    EXPECT_EQ(rbv_get_datab(rbv), 0x00);
    // Reset disarms; the V8 has no latch.
    rbv_reset(rbv);
    rbv_write(rbv, 0x00, 0x00);
    EXPECT_EQ(seen.power_offs, 2);
    make(RBV_VARIANT_V8, 0);
    rbv_write(rbv, 0x00, 0x04);
    rbv_write(rbv, 0x00, 0x00);
    EXPECT_EQ(seen.power_offs, 2);
}

TEST_F(Rbv, UnmappedOffsetsReadFFAndResetKeepsPendingSlots)
{
    tqtest::LogCapture log({"rbv"}, 2);
    EXPECT_EQ(rbv_read(rbv, 0x20, false), 0xFF);
    EXPECT_TRUE(log.contains("read unmapped RBV offset $0020")) << log.text();
    rbv_write(rbv, 0x01, 0x5A);
    EXPECT_EQ(rbv_get_exp(rbv), 0x5A);
    rbv_slot_irq_assert(rbv, 2);
    rbv_slot_irq_assert(rbv, 0);
    rbv_write(rbv, 0x12, 0xFF);
    rbv_write(rbv, 0x13, 0xFF);
    rbv_reset(rbv);
    EXPECT_EQ(rbv_read(rbv, 0x00, false), 0x4C);
    EXPECT_EQ(rbv_read(rbv, 0x12, false), 0x00);
    EXPECT_EQ(rbv_read(rbv, 0x13, false), 0x00);
    EXPECT_EQ(rbv_read(rbv, 0x02, true), 0x7D) << "slot $A still pending, the video latch not";
}

TEST_F(Rbv, CheckpointRefusesAnotherVariantsBlock)
{
    // The IIci's RBV restored from a V8's or an unknown silicon's block
    // would decode its registers as that one does.
    tqtest::TempDir dir;
    tqtest::LogCapture log({"rbv"}, 0);
    auto save = [&] { return tqtest::block_of(rbv, RBV_SAVED, "rbv_t"); };
    tqtest::expect_refused(
        dir, log, save(),
        {TQ_FORGE(rbv_t, variant, RBV_VARIANT_IISI, RBV_VARIANT_V8, 3, UINT32_MAX)},
        [&](checkpoint_t *in) {
            rbv_free(rbv);
            rbv = rbv_init(RBV_VARIANT_IICI, 6, in);
        },
        save);
}

}  // namespace
