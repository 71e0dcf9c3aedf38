// Each display card programmed by guest code on a 68020 in the board: the
// program of video_card_guest.68020.s sets every depth through the card's
// registers, loads the colour table and draws the picture x + 515y; the
// screen must match the picture the test computes pixel for pixel, and a
// checkpoint taken in the middle of one depth's drawing must come back and
// go on to the same screen.
#include <gtest/gtest.h>

#include "core/peripherals/nubus/cards/display_card_24ac.h"
#include "core/peripherals/nubus/cards/jmfb.h"
#include "core/peripherals/nubus/cards/mac_ii_video_card.h"
#include "video_card_fixture.h"

namespace {

using namespace video_card_test;

constexpr uint32_t kShown = 0x7000, kGo = 0x7004, kEntries = 0x100;

Rgb colour_of(uint32_t entry)
{
    return {(uint8_t)entry, (uint8_t)(255 - entry), (uint8_t)(entry * 7)};
}

uint32_t value(uint32_t bits, uint32_t x, uint32_t y)
{
    uint32_t v = x + 515 * y;
    return bits == 32 ? v : v & ((1u << bits) - 1);
}

Rgb black_or_white(uint32_t v)
{
    return v ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
}

Rgb direct(uint32_t bits, uint32_t v)
{
    if (bits == 16) {
        auto widen5 = [](uint32_t c) { return (uint8_t)(c << 3 | c >> 2); };
        return {widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31)};
    }
    return {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

// The Macintosh II Video Card shows entry NOT v, the index in the high bits.
Rgb mac_ii_colour(uint32_t bits, uint32_t v)
{
    if (bits == 1)
        return black_or_white(v);
    return colour_of((~v & ((1u << bits) - 1)) << (8 - bits));
}

Rgb indexed_or_direct(uint32_t bits, uint32_t v)
{
    if (bits == 1)
        return black_or_white(v);
    return bits <= 8 ? colour_of(v) : direct(bits, v);
}

struct GuestCase {
    const char *card;
    uint32_t program;  // index in the program's entry table
    std::vector<uint32_t> depths;
    uint32_t checkpoint_depth;  // the depth drawn while the checkpoint is taken
    Rgb (*colour)(uint32_t bits, uint32_t v);
};

void PrintTo(const GuestCase &c, std::ostream *os)
{
    *os << c.card;
}

const GuestCase kCases[] = {
    {"mac_ii_video_card", 0, {1, 2, 4, 8}, 4, mac_ii_colour},
    {"mdc_8_24", 1, {1, 2, 4, 8, 32}, 8, indexed_or_direct},
    {"display_card_24ac", 2, {1, 4, 8, 16, 32}, 16, indexed_or_direct},
};

class VideoCardGuest : public GuestCardTest, public ::testing::WithParamInterface<GuestCase> {
protected:
    nubus_card_t *seat_card()
    {
        if (std::string(GetParam().card) == "mac_ii_video_card") {
            std::string rom = dir.file("macii.rom");
            EXPECT_TRUE(tqtest::write_file(rom, known_rom(4096, 0x729755F8, 0xE1)));
            std::snprintf(slot().rom, sizeof slot().rom, "%s", rom.c_str());
        }
        return card = seat(GetParam().card);
    }
    // Loads the programs into RAM and starts the card's one.
    void boot()
    {
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("video_card_guest.bin"));
        ASSERT_FALSE(image.empty());
        ASSERT_LT(image.size(), kShown);
        std::copy(image.begin(), image.end(), ram(0));
        put32(4, get32(kEntries + 4 * GetParam().program));
        cpu = cpu_create(CPU_68020, nullptr);
        ASSERT_NE(cpu, nullptr);
        cpu->reset_pending = 1;
    }
    // Runs about count instructions unless the guest stops.
    void run(int64_t count)
    {
        for (; count > 0 && !cpu->stopped; count -= 10000) {
            int budget = 10000;
            cpu_slice_skipped = 0;
            cpu_run(cpu, &budget);
        }
    }
    // Runs until the guest shows a depth; its bits, or 0 when it stopped or
    // got nowhere.
    uint32_t next_screen()
    {
        for (int slices = 0; slices < 2000 && !get32(kShown) && !cpu->stopped; slices++)
            run(10000);
        uint32_t bits = get32(kShown);
        put32(kShown, 0);
        return bits;
    }
    void go() { put32(kGo, 1); }

    // Saves RAM, CPU and card, takes everything down and builds it again
    // from the checkpoint.
    void save_and_restore_all()
    {
        std::string path = dir.file("board.checkpoint");
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        memory_checkpoint_save(map, w);
        cpu_checkpoint_save(cpu, w);
        machine_parts_save(&machine->record.parts, w);
        ASSERT_TRUE(ckpt_close(w));
        cpu_free(cpu);
        cpu = nullptr;
        machine.reset();
        memory_free(map);
        map = nullptr;
        checkpoint_t *r = ckpt_open_read(path.c_str());
        ASSERT_NE(board_map(r), nullptr);
        cpu = cpu_create(CPU_68020, r);
        card = seat(GetParam().card, r);
        EXPECT_FALSE(ckpt_failed(r));
        ckpt_close(r);
        ASSERT_NE(card, nullptr);
    }

    nubus_card_t *card = nullptr;
};

TEST_P(VideoCardGuest, EveryDepthShowsTheGuestsPictureThroughTheClut)
{
    const GuestCase &c = GetParam();
    ASSERT_NE(seat_card(), nullptr);
    boot();
    bool restored = false;
    for (uint32_t bits : c.depths) {
        SCOPED_TRACE(bits);
        if (bits == c.checkpoint_depth) {
            run(300000);  // the picture part drawn
            ASSERT_EQ(get32(kShown), 0u);
            save_and_restore_all();
            restored = true;
        }
        ASSERT_EQ(next_screen(), bits);
        expect_screen(card->ops->get_display(card), 640, 480,
                      [&](uint32_t x, uint32_t y) { return c.colour(bits, value(bits, x, y)); });
        go();
    }
    EXPECT_TRUE(restored);
    EXPECT_EQ(next_screen(), 0u);
    EXPECT_TRUE(cpu->stopped) << "the program ran through";
}

INSTANTIATE_TEST_SUITE_P(Cards, VideoCardGuest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GuestCase> &info) {
                             return std::string(info.param.card);
                         });

}  // namespace
