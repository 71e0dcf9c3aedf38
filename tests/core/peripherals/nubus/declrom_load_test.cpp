// Filling a card's declaration ROM window: Apple's ROM files by their byte
// lanes, the registry's preference order, checkpoint images, the substitute
// and the fall-back; and the registry itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config/catalog_node.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/declrom_load.h"
#include "core/peripherals/romreg.h"
#include "nubus_fixture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using namespace nubus_test;
typedef std::vector<uint8_t> Bytes;

// Each test writes its own ROM files to a temporary directory and hands them to the loader, by
// path, through the registry or as a checkpoint image. The cards and slot records are bare structs
// with no board behind them, so a test sets just the fields the call needs and clears the card's
// ROM fields itself at the end.
class DeclromLoad : public NubusTest {
protected:
    // Returns the full path, which the tests later compare with what the loader, the registry and
    // the log report.
    std::string write(const std::string &name, const Bytes &bytes)
    {
        std::string path = dir.file(name);
        EXPECT_TRUE(tqtest::write_file(path, bytes));
        return path;
    }
    tqtest::TempDir dir;
};

TEST_F(DeclromLoad, AOneLaneRomFillsEveryFourthByteFromItsLane)
{
    // The low four bits of byteLanes name the lanes in use: $E1 has bit 0 set, so lane 0, and $B4
    // has bit 2 set, so lane 2. Either way 4096 ROM bytes at every fourth address span the
    // 16384-byte window exactly.
    for (uint8_t lanes : {0xE1, 0xB4}) {
        Bytes rom = known_rom(4096, 0x729755F8, lanes);
        std::string path = write("macii.rom", rom);
        Bytes window(16384, 0xEE);
        std::fill(window.begin(), window.end(), 0);
        char *used = nullptr;
        ASSERT_TRUE(declrom_load_vrom_card(nullptr, "mac_ii_video_card", path.c_str(),
                                           window.data(), window.size(), &used));
        EXPECT_EQ(used, path);
        // The path comes back as a heap string that the caller has to free.
        std::free(used);
        int lane = lanes == 0xE1 ? 0 : 2;
        // Nine samples, from byte 0 to byte 4088. On lane 2, for example, ROM byte 511 must be at
        // window offset 2 + 4 * 511 = 2046.
        for (size_t i = 0; i < 4096; i += 511)
            EXPECT_EQ(window[lane + 4 * i], rom[i]) << i;
        // A neighbouring lane must keep the zero it was filled with.
        EXPECT_EQ(window[(lane + 1) % 4], 0);
    }
}

// With byteLanes $0F all four lanes are used, so the ROM lies in the window without gaps and its
// last byte falls on the window's last byte.
TEST_F(DeclromLoad, AWholeRomEndsAtTheWindowTopAndNeedsRoom)
{
    Bytes rom = known_rom(65536, 0xD722B053, 0x0F);
    std::string path = write("gc.rom", rom);
    Bytes window(262144, 0);
    nubus_card_t card = {};
    ASSERT_TRUE(declrom_load_vrom_card(&card, "824gc", path.c_str(), window.data(), window.size(),
                                       nullptr));
    // 262144 - 65536 = 196608 is where the ROM starts; the byte just below it must be untouched.
    EXPECT_EQ(std::memcmp(window.data() + 262144 - 65536, rom.data(), 65536), 0);
    EXPECT_EQ(window[262144 - 65537], 0);
    EXPECT_STREQ(card.rom_path, path.c_str());
    EXPECT_EQ(card.rom_crc, 0xD722B053u);
    ASSERT_EQ(card.rom_file_size, 65536u);
    EXPECT_EQ(std::memcmp(card.rom_file, rom.data(), 65536), 0);

    tqtest::LogCapture log({"nubus"});
    Bytes small(32768, 0);
    // 65536 bytes do not fit into 32768, although the file is the right one for the card.
    EXPECT_FALSE(declrom_load_vrom_card(nullptr, "824gc", path.c_str(), small.data(), small.size(),
                                        nullptr));
    // Here the room suffices, and the load is refused because the file belongs to another card.
    EXPECT_FALSE(declrom_load_vrom_card(nullptr, "mdc_8_24", path.c_str(), window.data(),
                                        window.size(), nullptr));
    EXPECT_TRUE(log.contains("declrom_load_vrom_card: '" + path +
                             "' is not a declaration ROM for card 'mdc_8_24'"));
    // $3C names two lanes, 2 and 3. The file passes as an mdc_8_24 ROM and would fit the window
    // even when spread over two lanes, so the lanes themselves are what gets it refused.
    Bytes odd = known_rom(32768, 0xD1629664, 0x3C);
    std::string odd_path = write("odd.rom", odd);
    EXPECT_FALSE(declrom_load_vrom_card(nullptr, "mdc_8_24", odd_path.c_str(), window.data(),
                                        window.size(), nullptr));
    EXPECT_TRUE(log.contains("declrom_load_vrom_card: '" + odd_path +
                             "' has unsupported byteLanes $3c (or exceeds the bus window)"));
    declrom_set_card_rom(&card, nullptr, 0, nullptr, 0);
}

TEST_F(DeclromLoad, TheRegistryOrdersPreferredRevisionsFirstAndTriesTheNext)
{
    // The older revision is offered first, so finding the newer one at index 0 shows that
    // preference decides the order and not the order of offering.
    std::string old_gc = write("gc-old.rom", known_rom(32768, 0x9E9857E8, 0x0F));
    std::string new_gc = write("gc-new.rom", known_rom(65536, 0xD722B053, 0x0F));
    vrom_offer_file(old_gc.c_str());
    vrom_offer_file(new_gc.c_str());
    // Offering a file that does not exist must leave no entry, which the null result at index 2
    // confirms.
    vrom_offer_file(dir.file("missing.rom").c_str());
    uint64_t size = 0;
    uint32_t crc = 0;
    EXPECT_EQ(vrom_find_for_card("824gc", 0, &size, &crc), new_gc);
    EXPECT_EQ(size, 65536u);
    EXPECT_EQ(crc, 0xD722B053u);
    EXPECT_EQ(vrom_find_for_card("824gc", 1, &size, &crc), old_gc);
    EXPECT_EQ(vrom_find_for_card("824gc", 2, nullptr, nullptr), nullptr);
    EXPECT_TRUE(vrom_available_for("824gc", nullptr));
    EXPECT_FALSE(vrom_available_for("mdc_8_24", nullptr));
    // With a path the question is about that one file; with null, as above, it is about the
    // registry.
    EXPECT_TRUE(vrom_available_for("824gc", old_gc.c_str()));
    EXPECT_FALSE(vrom_available_for("mdc_8_24", old_gc.c_str()));

    // The preferred file cannot be read any more: the next one serves.
    std::remove(new_gc.c_str());
    nubus_card_t card = {};
    Bytes window(262144, 0);
    ASSERT_TRUE(
        declrom_load_vrom_card(&card, "824gc", nullptr, window.data(), window.size(), nullptr));
    EXPECT_STREQ(card.rom_path, old_gc.c_str());
    EXPECT_EQ(card.rom_crc, 0x9E9857E8u);
    declrom_set_card_rom(&card, nullptr, 0, nullptr, 0);
}

TEST_F(DeclromLoad, OfferingTheSameRomTwiceKeepsTheLaterPath)
{
    // Both files have the same contents, so they share a single entry, and the second offer
    // replaces its path.
    Bytes rom = known_rom(32768, 0xD1629664, 0x0F);
    std::string a = write("a.rom", rom), b = write("b.rom", rom);
    vrom_offer_file(a.c_str());
    vrom_offer_file(b.c_str());
    romreg_t *reg = vrom_registry();
    ASSERT_EQ(reg->count, 1u);
    EXPECT_EQ(std::string(reg->items[0].path), b);
    EXPECT_STREQ(reg->items[0].card_id, "mdc_8_24");
}

TEST_F(DeclromLoad, AFolderScanSkipsHiddenAndOtherNames)
{
    Bytes rom = known_rom(32768, 0xD1629664, 0x0F);
    write("card.vrom", rom);
    // The files to be skipped differ in CRC from card.vrom, so one taken by mistake could not pass
    // unnoticed as a duplicate of it.
    write(".hidden.vrom", known_rom(32768, 0x4F71FF1A, 0x0F));
    write("card.vrom.bak", known_rom(32768, 0xD8DAAB87, 0x0F));
    write(".vrom", known_rom(32768, 0x729755F8, 0x0F));
    vrom_scan_dir((dir.path() + "/").c_str(), ".vrom");
    romreg_t *reg = vrom_registry();
    ASSERT_EQ(reg->count, 1u);
    EXPECT_EQ(std::string(reg->items[0].path), dir.file("card.vrom"));
}

TEST_F(DeclromLoad, ACheckpointImageMustBeTheCardsOwn)
{
    Bytes rom = known_rom(32768, 0xD1629664, 0x0F);
    nubus_card_t card = {};
    // The card only borrows the image from the vector. No path is given and nothing is offered, so
    // the checkpoint is the one source for the load.
    card.ckpt_rom = rom.data();
    card.ckpt_rom_size = rom.size();
    Bytes window(131072, 0);
    ASSERT_TRUE(
        declrom_load_vrom_card(&card, "mdc_8_24", nullptr, window.data(), window.size(), nullptr));
    EXPECT_STREQ(card.rom_path, "checkpoint");
    EXPECT_EQ(card.rom_file_size, rom.size());
    // The image occupies offsets 98304 to 131071, and its last byte is the byteLanes value.
    EXPECT_EQ(window[131071], 0x0F);

    tqtest::LogCapture log({"nubus"});
    EXPECT_FALSE(
        declrom_load_vrom_card(&card, "824gc", nullptr, window.data(), window.size(), nullptr));
    EXPECT_TRUE(log.contains("declrom_load_vrom_card: the checkpoint's declaration ROM is not card "
                             "'824gc''s"));
    // The same image loaded above with the same lanes; now 32768 bytes meet a window of 16384.
    Bytes small(16384, 0);
    EXPECT_FALSE(
        declrom_load_vrom_card(&card, "mdc_8_24", nullptr, small.data(), small.size(), nullptr));
    EXPECT_TRUE(log.contains("declrom_load_vrom_card: the checkpoint's ROM for 'mdc_8_24' has "
                             "unsupported byteLanes $0f"));
    // The vector still owns this memory, so the pointer is dropped before the card's ROM fields
    // are reset.
    card.ckpt_rom = nullptr;
    declrom_set_card_rom(&card, nullptr, 0, nullptr, 0);
}

TEST_F(DeclromLoad, ACardWithoutItsRomFallsBackOrIsRefused)
{
    tqtest::LogCapture log({"nubus"});
    // The record names no ROM file and nothing is offered, so the outcome depends on whether the
    // card has a substitute.
    nubus_slot_t record = {};
    record.slot = 0xE;
    nubus_card_t se30 = {};
    se30.slot = 0xE;
    const nubus_card_desc_t *entry = nubus_card_lookup("builtin_se30_video");
    ASSERT_TRUE(declrom_prepare(&se30, entry, &record, nullptr));
    EXPECT_TRUE(log.contains(
        "slot $E: Built-in video: the declaration ROM could not be loaded; running the "
        "substitute"));
    EXPECT_EQ(se30.substitute, 1);
    EXPECT_EQ(se30.rom_size, 32768u);
    EXPECT_STREQ(se30.rom_path, "builtin:builtin_se30_video");
    // The window buffer is freed separately from the file fields that the next call resets.
    std::free(se30.rom);
    declrom_set_card_rom(&se30, nullptr, 0, nullptr, 0);

    // This card has no substitute to run, so preparing it fails and leaves no window behind.
    nubus_card_t macii = {};
    macii.slot = 9;
    record.slot = 9;
    EXPECT_FALSE(declrom_prepare(&macii, nubus_card_lookup("mac_ii_video_card"), &record, nullptr));
    EXPECT_TRUE(log.contains("slot $9: Macintosh II Video Card: the declaration ROM could not be "
                             "loaded"));
    EXPECT_EQ(macii.rom, nullptr);
    EXPECT_FALSE(declrom_prepare(&macii, nubus_card_lookup("builtin_rbv_video"), &record, nullptr))
        << "a card without a ROM window";
}

TEST_F(DeclromLoad, TheVromObjectOffersAndIdentifiesFiles)
{
    std::string good = write("good.rom", known_rom(32768, 0xD8DAAB87, 0x0F));
    // This file and the next are both all zeros and differ just in length: the one of 4096 bytes
    // gets a crc entry, the one of 5000 gets none.
    std::string odd = write("odd.rom", Bytes(5000, 0));
    std::string unknown = write("unknown.rom", Bytes(4096, 0));
    catalog_node_create();
    struct Case {
        std::string path;
        bool recognised;
        const char *card;
        const char *crc;
    } cases[] = {
        {good, true, "display_card_24ac", "0xd8daab87"},
        {unknown, false, nullptr, "0x00000000"},
        {odd, false, nullptr, nullptr},
    };
    // A null card or crc in a case means that the key must be missing from the result map.
    for (const Case &c : cases) {
        value_t r = tqtest::path_call("catalog.vroms.identify", {val_str(c.path.c_str())});
        ASSERT_EQ(r.kind, VK_MAP) << c.path;
        EXPECT_EQ(value_map_get(&r, "recognised")->b, c.recognised) << c.path;
        value_t *card = value_map_get(&r, "card_id");
        EXPECT_EQ(card != nullptr, c.card != nullptr) << c.path;
        // A mismatch has already been reported by the check above; testing both pointers keeps it
        // from ending in a null dereference.
        if (card && c.card) {
            EXPECT_STREQ(card->s, c.card);
            EXPECT_EQ(value_map_get(&r, "compatible")->kind, VK_LIST);
        }
        value_t *crc = value_map_get(&r, "crc");
        EXPECT_EQ(crc != nullptr, c.crc != nullptr) << c.path;
        if (crc && c.crc) {
            EXPECT_STREQ(crc->s, c.crc);
        }
        value_free(&r);
    }
    // An unreadable file is an error, whereas an unrecognised one still yields a map with
    // recognised false.
    EXPECT_EQ(tqtest::error_text(
                  tqtest::path_call("catalog.vroms.identify", {val_str(dir.file("none").c_str())})),
              "catalog.vroms.identify: cannot read '" + dir.file("none") + "'");
    value_t offered = tqtest::path_call("catalog.vroms.offer", {val_str(good.c_str())});
    EXPECT_EQ(offered.kind, VK_BOOL);
    EXPECT_EQ(offered.b, 1);
    value_t refused = tqtest::path_call("catalog.vroms.offer", {val_str(odd.c_str())});
    EXPECT_EQ(refused.b, 0);
    EXPECT_TRUE(vrom_available_for("display_card_24ac", nullptr));
    // The size is that of good.rom, not the 5000 bytes of the refused file offered after it.
    value_t size = tqtest::path_get("catalog.vroms.size");
    EXPECT_EQ(size.u, 32768u);
}

}  // namespace
