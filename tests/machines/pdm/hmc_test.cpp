// The HMC on a booted PDM machine: how RAM splits into banks and where the
// banks appear, the configuration register shifted a bit at a time through
// $50F40000, the wait state of guest page 0, the video base bit, and the
// checkpoint block with its refusals.
#include <gtest/gtest.h>

#include "core/checkpoint.h"
#include "core/memory/memory_debug.h"
#include "machines/pdm/hmc.h"
#include "pdm_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"

namespace {

using pdmtest::board;
using pdmtest::kMB;

constexpr uint32_t kHmc = 0x40000;

class Hmc : public pdmtest::Pdm {
protected:
    hmc_t &hmc() { return board(m)->hmc; }
    void reset_pointer() { io(kHmc + 8, 0); }
    // Loads the 35 bits of the register, bit 0 first.
    void load(uint64_t bits)
    {
        reset_pointer();
        for (int i = 0; i < 35; i++)
            io(kHmc, (uint8_t)(bits >> i & 1));
    }
};

TEST_F(Hmc, RamSplitsIntoTheModelsBanks)
{
    struct Case {
        const char *model;
        uint32_t ram_mb;
        uint32_t onboard;
        std::vector<uint32_t> banks;  // MB
        uint32_t unmapped;            // bytes the message reports
    };
    const Case cases[] = {
        {"pm6100", 16, 8 * kMB, {8}, 0},      {"pm6100", 9, 8 * kMB, {}, 1 * kMB},
        {"pm6100", 72, 8 * kMB, {32, 32}, 0}, {"pm7100", 136, 8 * kMB, {32, 32, 32, 32}, 0},
        {"pm7100", 8, 8 * kMB, {}, 0},        {"pm8100", 44, 8 * kMB, {32, 2, 2}, 0},
        {"pm6100", 6, 6 * kMB, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.ram_mb) + " MB");
        tqtest::LogCapture log({"hmc"}, 0);
        ASSERT_NE(boot(c.model, c.ram_mb), nullptr);
        EXPECT_EQ(hmc().onboard_size, c.onboard);
        uint32_t offset = c.onboard;
        for (size_t i = 0; i < 8; i++) {
            uint32_t size = i < c.banks.size() ? c.banks[i] * kMB : 0;
            EXPECT_EQ(hmc().bank_size[i], size) << "bank " << i;
            if (size) {
                EXPECT_EQ(hmc().bank_offset[i], offset) << "bank " << i;
                offset += size;
            }
        }
        char line[128];
        std::snprintf(line, sizeof line,
                      "RAM size $%X does not decompose into PDM banks; $%X unmapped",
                      c.ram_mb * kMB, c.unmapped);
        EXPECT_EQ(log.contains(line), c.unmapped != 0) << log.text();
        system_shutdown();
    }
}

TEST_F(Hmc, BanksAppearInTheirWindows)
{
    // The 7100: fixed 32 MB windows 64 MB apart.
    ASSERT_NE(boot("pm7100", 136), nullptr);
    for (uint32_t i = 0; i < 4; i++) {
        uint32_t base = 0x01000000 + i * 0x04000000;
        EXPECT_EQ(host(base), ram(8 * kMB + i * 32 * kMB)) << i;
        EXPECT_EQ(host(base + 32 * kMB - 1), ram(8 * kMB + (i + 1) * 32 * kMB - 1)) << i;
        EXPECT_EQ(host(base + 32 * kMB), nullptr) << i;
    }
    EXPECT_EQ(host(0x7FF000), ram(0x7FF000));
    EXPECT_EQ(host(0x800000), nullptr);

    // The 6100 with 16 MB in window mode 0: bank 0 repeats every 8 MB up to
    // $07FFFFFF and again from $10000000; bank 1 is absent.
    ASSERT_NE(boot("pm6100", 16), nullptr);
    for (uint32_t a : {0x00800000u, 0x01000000u, 0x07800000u, 0x10000000u, 0x17800000u})
        EXPECT_EQ(host(a + 0x1234), ram(8 * kMB + 0x1234)) << std::hex << a;
    EXPECT_EQ(host(0x08000000), nullptr);
    EXPECT_EQ(host(0x18000000), nullptr);
    memory_write_32(0x01000010, 0xCAFEF00D);
    EXPECT_EQ(memory_read_32(0x10800010), 0xCAFEF00Du);

    // Window mode 1 (2 MB windows) and bit 31 (a 4 MB on-board window) are
    // applied the moment their bits change.
    load(1u << 29 | 1u << 31 | 0x4);
    EXPECT_EQ(hmc().window_mode, 1u);
    EXPECT_EQ(host(0x00800000), ram(8 * kMB));
    EXPECT_EQ(host(0x009FF000), ram(8 * kMB + 0x1FF000));
    EXPECT_EQ(host(0x00A00000), nullptr) << "bank 1's window is empty";
    EXPECT_EQ(host(0x00400000), ram(0)) << "the on-board bank repeats after 4 MB";
}

TEST_F(Hmc, TheRegisterShiftsOneBitAtATime)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    const uint64_t value = 0x5A5A5A5A4ull | 1ull << 34 | 1ull << 32;
    load(value);
    EXPECT_EQ(hmc().config_low, (uint32_t)value);
    EXPECT_EQ(hmc().config_high, (uint32_t)(value >> 32));
    EXPECT_EQ(hmc().bit_pointer, 35u);
    io(kHmc, 1);  // a full register ignores further bits
    EXPECT_EQ(hmc().config_low, (uint32_t)value);

    reset_pointer();
    EXPECT_EQ(io(kHmc + 1), 0) << "an offset off the 16-byte grid reads 0";
    EXPECT_EQ(hmc().bit_pointer, 0u) << "and does not advance";
    uint64_t back = 0;
    for (int i = 0; i < 35; i++)
        back |= (uint64_t)io(kHmc) << i;
    EXPECT_EQ(back, value & ~3ull) << "bits 0 and 1 read as 0";
    EXPECT_EQ(io(kHmc), 0) << "past bit 34";
    EXPECT_EQ(hmc().bit_pointer, 35u);

    // A write at an odd offset without bit 3 still shifts in a bit.
    reset_pointer();
    io(kHmc + 1, 0);
    EXPECT_EQ(hmc().bit_pointer, 1u);
}

TEST_F(Hmc, WaitStateFollowsTheTimingField)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    EXPECT_EQ(hmc().wait_state, 1);
    EXPECT_EQ(host(0), nullptr) << "page 0 goes through the wait-state handlers";
    memory_write_32(0x10, 0x11223344);
    memory_write_16(0x20, 0xABCD);
    EXPECT_EQ(ram(0x10)[0], 0x11);
    EXPECT_EQ(ram(0x13)[0], 0x44);
    EXPECT_EQ(memory_read_32(0x10), 0x11223344u);
    EXPECT_EQ(memory_read_16(0x20), 0xABCD);
    EXPECT_EQ(memory_read_8(0x13), 0x44);
    // Peeks off the word boundary reach the handlers as they are; a word
    // the handlers are handed at the page end stops there.
    memory_write_32(0x14, 0x55667788);
    EXPECT_EQ(memory_peek_32(0x11), 0x22334455u);
    EXPECT_EQ(memory_peek_16(0x13), 0x4455);
    pdm_board_t *b = board(m);
    ram(0x1000)[0] = 0;
    b->wait_handlers.write32(&b->wait_page, 0xFFE, 0xA1B2C3D4);
    EXPECT_EQ(ram(0xFFE)[0], 0xA1);
    EXPECT_EQ(ram(0xFFF)[0], 0xB2);
    EXPECT_EQ(ram(0x1000)[0], 0);
    EXPECT_EQ(b->wait_handlers.peek32(&b->wait_page, 0xFFE), 0xA1B2u);
    EXPECT_EQ(b->wait_handlers.read16(&b->wait_page, 0xFFF), 0xB2);

    load(0x4);  // timing field non-zero
    EXPECT_EQ(hmc().wait_state, 0);
    EXPECT_EQ(host(0), ram(0));

    // The reset clears the flag without recomputing it; the next write that
    // leaves the field at zero puts page 0 back on the handlers.
    load(0x4);
    system_reset_devices();
    EXPECT_EQ(hmc().wait_state, 0);
    EXPECT_EQ(hmc().config_low, 0u);
    EXPECT_EQ(host(0), ram(0));
    reset_pointer();
    io(kHmc, 0);
    EXPECT_EQ(hmc().wait_state, 1);
    EXPECT_EQ(host(0), nullptr);
}

TEST_F(Hmc, VideoBaseBitMovesTheFrameBuffer)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    io(0x28001, 0x03);  // 8 bits
    io(0x28000, 0x06);  // 640 x 480, unblanked
    display_t *d = pdm_builtin_display(m);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->pixels, ram(0x100000));
    load(1ull << 33 | 0x4);
    EXPECT_EQ(hmc_video_base(&hmc()), 0u);
    EXPECT_EQ(d->pixels, ram(0));
}

TEST_F(Hmc, CheckpointRoundTripsAndRefusesForeignBanks)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    load(1u << 29 | 0x40 | 1ull << 33);
    reset_pointer();
    io(kHmc, 1);
    hmc_t before = hmc();
    ASSERT_NE(round_trip(), nullptr);
    EXPECT_EQ(std::memcmp(&hmc(), &before, sizeof before), 0);
    EXPECT_EQ(host(0x00800000), ram(8 * kMB)) << "the map is applied again";
    EXPECT_EQ(host(0x00A00000), nullptr);

    tqtest::LogCapture log({"hmc"}, 0);
    tqtest::Block fresh = tqtest::block_of(&hmc(), sizeof(hmc_t), nullptr);
    const std::vector<tqtest::ForgedField> fields = {
        TQ_FORGE(hmc_t, bit_pointer, 36, 0xFFFFFFFF),
        TQ_FORGE(hmc_t, config_high, 8),
        TQ_FORGE(hmc_t, window_mode, 4),
        TQ_FORGE(hmc_t, wait_state, 2),
        TQ_FORGE(hmc_t, onboard_size, 16 * kMB),
        TQ_FORGE(hmc_t, bank_size[0], 32 * kMB, 0),
        TQ_FORGE(hmc_t, bank_offset[0], 0xFFFF0000, 0),
        TQ_FORGE(hmc_t, bank_size[1], 8 * kMB),
    };
    tqtest::expect_refused(
        dir, log, fresh, fields, [&](checkpoint_t *in) { hmc_restore(m, &hmc(), in); },
        [&] { return tqtest::block_of(&hmc(), sizeof(hmc_t), nullptr); });
}

}  // namespace
