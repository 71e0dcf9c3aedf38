// The NuBus bus: slot records from the model's declarations and the
// configuration, seating with the declaration ROM, the display choice, the
// machine's events, slot interrupts and the checkpoint parts.
#include <gtest/gtest.h>

#include <string>

#include "core/peripherals/nubus/declrom.h"
#include "nubus_fixture.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using namespace nubus_test;

// Builds a NuBus for small test machines and checks its slot records, seated cards, events and
// checkpoint parts. A test edits the model row or the machine's configuration first, because build
// reads them when it fills the slots and seats the cards. Given an open checkpoint reader, build
// restores the slots from it, and a failure shows on that reader, which must be asked before it is
// closed. The test cards report to the shared card_log, so tests that count events clear it after
// build to drop the init calls.
TEST_F(NubusTest, AModelWithoutSlotsStillSavesSixteenEmptyRecords)
{
    machine_model_t row = test_row(nullptr);
    Machine m(&row);
    ASSERT_NE(m.build(), nullptr);
    ASSERT_EQ(m.record.parts.count, 1);
    EXPECT_STREQ(m.record.parts.parts[0].name, "nubus");

    tqtest::TempDir dir;
    std::string path = dir.file("n.checkpoint");
    checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
    machine_parts_save(&m.record.parts, w);
    ASSERT_TRUE(ckpt_close(w));
    checkpoint_t *r = ckpt_open_read(path.c_str());
    Machine back(&row);
    nubus_t *bus = back.build(r);
    EXPECT_FALSE(ckpt_failed(r));
    ckpt_close(r);
    ASSERT_NE(bus, nullptr);
    // The comparison covers the whole record, any padding included, so an unused record has to be
    // zero in every byte.
    nubus_slot_t zero = {};
    for (int s = 0; s < NUBUS_SLOTS; s++)
        EXPECT_EQ(std::memcmp(nubus_slot_at(bus, s), &zero, sizeof zero), 0) << s;
    EXPECT_EQ(nubus_slot_at(bus, 16), nullptr);
}

TEST_F(NubusTest, SlotsAreFilledFromTheDeclarationsAndTheConfiguration)
{
    machine_model_t row = test_row();
    Machine m(&row);
    // An unknown card does not make the build fail; it only leaves slot $C empty.
    std::snprintf(m.slot(0xC).card, sizeof m.slot(0xC).card, "%s", "no_such_card");
    // The built-in video in slot $E takes its sense and connected state from these two fields and
    // not from a slot entry. A sense of 0 gives the internal monitor.
    m.record.configuration.builtin_sense = 0;
    m.record.configuration.builtin_connected = 1;
    tqtest::console_clear();
    nubus_t *bus = m.build();
    ASSERT_NE(bus, nullptr);

    nubus_slot_t *s9 = nubus_slot_at(bus, 9);
    EXPECT_STREQ(s9->card, "mdc_8_24");
    EXPECT_EQ(s9->substitute, 1) << "no Apple ROM was offered";
    EXPECT_STREQ(s9->monitor, "13in_rgb");
    EXPECT_EQ(s9->sense, 6);
    ASSERT_NE(nubus_card_at(bus, 9), nullptr);
    EXPECT_EQ(nubus_card_desc_at(bus, 9), nubus_card_lookup("mdc_8_24"));
    EXPECT_TRUE(tqtest::console_contains(
        "NuBus slot $9: Macintosh Display Card 8•24 runs Tovalune's substitute declaration ROM "
        "(Apple's ROM not loaded)\n"));

    EXPECT_EQ(nubus_slot_at(bus, 0xB)->empty, 1) << "a position that takes no card";
    EXPECT_EQ(nubus_card_at(bus, 0xB), nullptr);
    EXPECT_EQ(nubus_slot_at(bus, 0xC)->empty, 1) << "an unknown card is not seated";
    EXPECT_EQ(nubus_card_at(bus, 0xC), nullptr);

    nubus_slot_t *se = nubus_slot_at(bus, 0xE);
    EXPECT_STREQ(se->card, "builtin_se30_video");
    EXPECT_EQ(se->connected, 1);
    EXPECT_STREQ(se->monitor, "se30_internal");
    EXPECT_EQ(se->sense, 0);
    // Slots are logged in decimal, so 10 is $A and 14 is $E. Slots $B and $C are missing because
    // nothing was seated there.
    EXPECT_EQ(card_log.calls, (std::vector<std::string>{"init 9", "init 10", "init 14"}));
}

TEST_F(NubusTest, ABuiltInSlotWithNothingConnectedShowsNoMonitor)
{
    machine_model_t row = test_row();
    Machine m(&row);
    // The highest sense value means that no monitor answers; the record keeps the 7 and names the
    // monitor none.
    m.record.configuration.builtin_sense = 7;
    nubus_t *bus = m.build();
    EXPECT_STREQ(nubus_slot_at(bus, 0xE)->monitor, "none");
    EXPECT_EQ(nubus_slot_at(bus, 0xE)->sense, 7);
}

TEST_F(NubusTest, ASeatedCardRunsTheSubstituteRomInItsWindow)
{
    machine_model_t row = test_row();
    Machine m(&row);
    nubus_t *bus = m.build();
    nubus_card_t *card = nubus_card_at(bus, 9);
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->rom_size, 131072u);
    EXPECT_STREQ(card->rom_path, "builtin:mdc_8_24");
    EXPECT_EQ(card->rom_file, nullptr);
    // Points one past the window, so negative indexes reach the format block: the length at -16
    // and the CRC at -12. The image lies without gaps against the end, which lets it be validated
    // in place from top - length.
    const uint8_t *top = card->rom + card->rom_size;
    uint32_t length = (uint32_t)top[-16] << 24 | top[-15] << 16 | top[-14] << 8 | top[-13];
    ASSERT_GT(length, 20u);
    EXPECT_TRUE(declrom_validate(top - length, length));
    EXPECT_EQ(card->rom_crc, (uint32_t)top[-12] << 24 | top[-11] << 16 | top[-10] << 8 | top[-9]);
    EXPECT_EQ(card->substitute, 1);
}

TEST_F(NubusTest, OnlyAConnectedSlotGivesTheDisplay)
{
    machine_model_t row = test_row();
    Machine m(&row);
    // Slot 9 also holds a card and comes earlier, but it is not connected, so the choice passes
    // over it to $A.
    m.slot(0xA).connected = 1;
    nubus_t *bus = m.build();
    ASSERT_NE(nubus_card_at(bus, 9), nullptr);
    EXPECT_EQ(nubus_first_display_card(bus), nubus_card_at(bus, 0xA));
    EXPECT_EQ(nubus_display(bus), &priv(nubus_card_at(bus, 0xA))->display);

    Machine none(&row);
    EXPECT_EQ(nubus_display(none.build()), nullptr) << "no slot has display set";
}

TEST_F(NubusTest, EventsReachEverySeatedCardInSlotOrder)
{
    machine_model_t row = test_row();
    Machine m(&row);
    nubus_t *bus = m.build();
    // Drops the init calls made by build, leaving only the events below. Each event goes through
    // slots 9, $A and $E before the next one starts.
    card_log.calls.clear();
    nubus_vbl(bus);
    nubus_reset(bus);
    EXPECT_EQ(card_log.calls, (std::vector<std::string>{"vbl 9", "vbl 10", "vbl 14", "reset 9",
                                                        "reset 10", "reset 14"}));
    nubus_assert_irq(nubus_card_at(bus, 0xA));
    nubus_deassert_irq(nubus_card_at(bus, 0xA));
    EXPECT_EQ(card_log.irqs, (std::vector<std::pair<int, int>>{{0xA, 1}, {0xA, 0}}));
    // A null card is ignored, and the count stays at the two changes already logged.
    nubus_assert_irq(nullptr);
    EXPECT_EQ(card_log.irqs.size(), 2u);
}

TEST_F(NubusTest, ColdStartResetsAndClearsAVramCardAndBlacksA1bppPicture)
{
    machine_model_t row = test_row();
    Machine m(&row);
    nubus_t *bus = m.build();
    TestCard *t = priv(nubus_card_at(bus, 9));
    t->display.format = DISPLAY_8BPP_CLUT;
    // A card without a picture buffer must get through a cold start too.
    priv(nubus_card_at(bus, 0xA))->display.pixels = nullptr;
    card_log.calls.clear();
    nubus_cold_start(bus);
    EXPECT_EQ(card_log.count("reset 9"), 1);
    // The indexed card's memory is cleared in full, not only where its picture lies.
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(t->vram[i], 0) << i;
    TestCard *mono = priv(nubus_card_at(bus, 0xE));
    // Only bytes 16 to 47 become $FF, since a set bit is black in a 1-bit picture. The bytes on
    // either side are just cleared, so a fill that runs past the picture would show here.
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(mono->vram[i], i >= 16 && i < 48 ? 0xFF : 0) << i;
}

TEST_F(NubusTest, ACardThatFailsToInitialiseLeavesItsSlotEmpty)
{
    machine_model_t row = test_row();
    Machine m(&row);
    // Set before build so that every init fails. The bus is still returned; the slots' records
    // turn empty and no card adds a checkpoint part.
    card_log.fail_init = true;
    tqtest::LogCapture log({"nubus"}, 1);
    nubus_t *bus = m.build();
    EXPECT_EQ(nubus_card_at(bus, 9), nullptr);
    EXPECT_EQ(nubus_card_desc_at(bus, 9), nullptr);
    EXPECT_EQ(nubus_slot_at(bus, 9)->empty, 1);
    EXPECT_TRUE(log.contains("nubus: slot $9 card 'mdc_8_24' failed to initialise"));
    EXPECT_EQ(m.record.parts.count, 1) << "only the records' part";
}

TEST_F(NubusTest, ACatalogueCardWithoutOperationsIsNotSeated)
{
    // Every catalogue card has its operations now: one goes without them for
    // this test.
    struct Unbuilt {
        // The member copies the global table before the constructor body clears it, and the
        // destructor puts it back however the test ends. Without that, later tests would find the
        // card without operations.
        nubus_card_ops_t saved = builtin_rbv_video_ops;
        Unbuilt() { builtin_rbv_video_ops = {}; }
        ~Unbuilt() { builtin_rbv_video_ops = saved; }
    } unbuilt;
    machine_model_t row = test_row();
    Machine m(&row);
    std::snprintf(m.slot(9).card, sizeof m.slot(9).card, "%s", "builtin_rbv_video");
    nubus_t *bus = m.build();
    EXPECT_EQ(nubus_card_at(bus, 9), nullptr);
    EXPECT_EQ(nubus_slot_at(bus, 9)->empty, 1);
    uint8_t pram[8] = {};
    // Defaults are refused both for a slot with no card and for a slot number out of range.
    EXPECT_FALSE(nubus_slot_pram_defaults(bus, 9, pram));
    EXPECT_FALSE(nubus_slot_pram_defaults(bus, 99, pram));
}

class NubusCheckpoint : public NubusTest {
protected:
    // Writes the machine's parts to a file of their own: the running number lets one test save
    // repeatedly without overwriting an earlier checkpoint.
    std::string save(Machine &m)
    {
        std::string path = dir.file("c" + std::to_string(++n) + ".checkpoint");
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        machine_parts_save(&m.record.parts, w);
        EXPECT_TRUE(ckpt_close(w));
        return path;
    }
    tqtest::TempDir dir;
    int n = 0;
};

TEST_F(NubusCheckpoint, CardsComeBackWithTheirRecordsAndBlocks)
{
    machine_model_t row = test_row();
    Machine m(&row);
    std::snprintf(m.slot(0xA).mode, sizeof m.slot(0xA).mode, "%s", "12in_rgb_4bpp");
    m.build();
    // The bus records come first and are followed by a part for each seated card in slot order: 9,
    // $A and $E. Index 3 is therefore slot $E.
    ASSERT_EQ(m.record.parts.count, 4);
    EXPECT_STREQ(m.record.parts.parts[1].name, "nubus.slot.9");
    EXPECT_STREQ(m.record.parts.parts[3].name, "nubus.slot.E");
    std::string path = save(m);

    tqtest::console_clear();
    checkpoint_t *r = ckpt_open_read(path.c_str());
    // This machine is given no mode, so the 12-inch monitor found below can only come from the
    // saved records.
    Machine back(&row);
    nubus_t *bus = back.build(r);
    EXPECT_FALSE(ckpt_failed(r));
    ckpt_close(r);
    EXPECT_EQ(tqtest::console_text(), "") << "a restore prints nothing";
    ASSERT_NE(nubus_card_at(bus, 0xA), nullptr);
    EXPECT_STREQ(nubus_slot_at(bus, 0xA)->monitor, "12in_rgb");
    // The low digit is the slot number, which shows that the card got its own block back and not a
    // neighbour's.
    EXPECT_EQ(priv(nubus_card_at(bus, 0xA))->restored, 0xC0DE000Au);
    EXPECT_STREQ(nubus_card_at(bus, 9)->rom_path, "builtin:mdc_8_24")
        << "a generated ROM is made again";
    EXPECT_EQ(back.record.parts.count, 4);
}

TEST_F(NubusCheckpoint, MalformedRecordsFailTheRestore)
{
    // Each damage is done to the live records of a well-built bus, so the save writes it out and
    // the restore is the one to refuse. A sense code has three bits, which makes 8 the first value
    // out of range.
    struct Case {
        const char *what;
        void (*damage)(nubus_slot_t *slots);
        const char *message;
    } cases[] = {
        {"option count", [](nubus_slot_t *s) { s[9].option_count = 5; },
         "Error: the checkpoint's NuBus slot $9 entry is malformed"},
        {"sense", [](nubus_slot_t *s) { s[10].sense = 8; },
         "Error: the checkpoint's NuBus slot $A entry is malformed"},
        {"slot number", [](nubus_slot_t *s) { s[10].slot = 9; },
         "Error: the checkpoint's NuBus slot $A entry is malformed"},
        {"card that fits no slot",
         [](nubus_slot_t *s) {
             // The name is one the catalogue knows, so the refusal comes from the model's slots
             // and not from an unknown id.
             std::snprintf(s[9].card, sizeof s[9].card, "%s", "builtin_rbv_video");
         },
         "Error: the checkpoint's NuBus slot $9: card 'builtin_rbv_video' fits no slot on model "
         "'nubustest'"},
        {"unterminated mode",
         [](nubus_slot_t *s) { std::memset(s[9].mode, 'x', sizeof s[9].mode); },
         "Error: the checkpoint's NuBus slot $9: unknown video-mode id"},
    };
    machine_model_t row = test_row();
    for (const Case &c : cases) {
        Machine m(&row);
        nubus_t *bus = m.build();
        c.damage(bus->slots);
        std::string path = save(m);
        // Opened after the save, so the text examined belongs to the restore alone.
        tqtest::LogCapture log({"nubus"});
        checkpoint_t *r = ckpt_open_read(path.c_str());
        Machine back(&row);
        back.build(r);
        EXPECT_TRUE(ckpt_failed(r)) << c.what;
        ckpt_close(r);
        EXPECT_TRUE(log.contains(c.message)) << c.what << ": " << log.text();
    }
}

TEST_F(NubusCheckpoint, ACardThatCannotBeBuiltAgainFailsTheRestore)
{
    machine_model_t row = test_row();
    Machine m(&row);
    m.build();
    std::string path = save(m);
    // Set after the save: the file is good and only the rebuilding fails. On a fresh build the
    // same failure just empties the slot, but a restore must report it through the reader, since
    // the saved machine had this card.
    card_log.fail_init = true;
    tqtest::LogCapture log({"nubus"});
    checkpoint_t *r = ckpt_open_read(path.c_str());
    Machine back(&row);
    nubus_t *bus = back.build(r);
    EXPECT_TRUE(ckpt_failed(r));
    ckpt_close(r);
    EXPECT_TRUE(log.contains("Error: the checkpoint's slot $9 card 'mdc_8_24' could not be built"))
        << log.text();
    EXPECT_EQ(nubus_card_at(bus, 9), nullptr);
}

}  // namespace
