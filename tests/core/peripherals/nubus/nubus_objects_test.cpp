// The NuBus face of the object tree on a booted machine of the tests' own
// family with NuBus slots: slot nodes, card objects and their children, the
// screen's source, and the face going away with the machine.
#include <gtest/gtest.h>

#include <string>

#include "core/config/machine_config.h"
#include "core/machine/test_board.h"
#include "core/object/object.h"
#include "core/scheduler/pacing.h"
#include "core/shell/objtree.h"
#include "nubus_fixture.h"
#include "support/object_checks.h"

namespace {

using namespace nubus_test;

// Boots a machine whose model row carries the fixture's slots and reads the NuBus part of the
// object tree by path. The board table is the shared test board's with create and nubus_irq
// replaced; create builds the bus from the row's slots once the base create has returned 0. The
// cards are the fixture's test cards, so their operations must be seated before boot() creates the
// machine. Through boot() a test chooses whether slot 9 is connected, which decides whether the
// screen gets a NuBus source.
int create_with_nubus(config_t *m, checkpoint_t *stream)
{
    int rc = machine_test::test_create(m, stream);
    if (rc == 0)
        m->nubus = nubus_init(m, m->model->nubus_slots, stream);
    return rc;
}

const board_ops_t nubus_board_ops = [] {
    board_ops_t ops = machine_test::test_board_ops;
    ops.create = create_with_nubus;
    ops.nubus_irq = test_nubus_irq;
    return ops;
}();

const machine_model_t nubus_model = [] {
    machine_model_t row = machine_test::test_model("nubusbox", 256, &nubus_board_ops);
    row.nubus_slots = test_slots;
    return row;
}();

class NubusObjects : public NubusTest {
protected:
    void SetUp() override
    {
        NubusTest::SetUp();
        ASSERT_EQ(objtree_startup(), 0);
    }
    void TearDown() override
    {
        // The machine goes first, while the tables still hold the test card's operations: its
        // teardown frees the block its init allocated.
        system_shutdown();
        NubusTest::TearDown();
    }
    void boot(bool connect_9)
    {
        machine_config_t c = machine_test::test_config(256);
        // Zeroing the record leaves its card name empty, so slot 9 gets the default card of
        // test_slots.
        c.slots[0] = {};
        c.slots[0].slot = 9;
        c.slots[0].connected = connect_9;
        c.slot_count = 1;
        config_t *m = system_create(&nubus_model, &c, nullptr);
        ASSERT_NE(m, nullptr);
        system_boot(m, false, &PACING_DEFAULTS);
    }
};

// Paths take slot numbers in decimal: 11, 12 and 14 are $B, $C and $E of test_slots.
TEST_F(NubusObjects, SlotsAndCardsAreListedAndDescribed)
{
    boot(true);
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].number"), 9);
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].empty"), 0);
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[12].empty"), 1)
        << "an open slot without a card";
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[12].number"), 12);
    EXPECT_FALSE(tqtest::path_present("machine.nubus.slot[11]"))
        << "a position that takes no card has no slot node";
    EXPECT_FALSE(tqtest::path_present("machine.nubus.slot[3]"));
    EXPECT_FALSE(tqtest::path_present("machine.nubus.slot[12].card"));
    EXPECT_TRUE(tqtest::path_present("machine.nubus.slot[9].card"));

    EXPECT_EQ(tqtest::path_text("machine.nubus.slot[9].card.id"), "mdc_8_24");
    EXPECT_EQ(tqtest::path_text("machine.nubus.slot[9].card.name"),
              "Macintosh Display Card 8•24 (substitute ROM)");
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.substitute"), 1);
    EXPECT_EQ(tqtest::path_text("machine.nubus.slot[9].card.monitor"), "13in_rgb");
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.sense"), 6);
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.slot"), 9);
    EXPECT_EQ(tqtest::path_text("machine.nubus.slot[9].card.declrom.path"), "builtin:mdc_8_24");
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.declrom.size"), 131072);
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.declrom.present"), 1);
    // 32 and 1bpp are what the test card's init puts in its display_t, so these paths report the
    // live card.
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.mode.width"), 32);
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.mode.depth"), 1);
    EXPECT_EQ(tqtest::path_text("machine.nubus.slot[9].card.mode.format"), "1bpp");
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.clut.len"), 0);
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot[9].card.framebuffer.width"), 32);
    EXPECT_EQ(tqtest::path_text("machine.nubus.slot[14].card.name"),
              "Built-in video (substitute ROM)");
    // $9, $A, $C and $E count, even though $C is empty; $B takes no card and is left out.
    EXPECT_EQ(tqtest::path_number("machine.nubus.slot.count"), 4);

    ASSERT_NE(nubus_display_video_node(), nullptr);
    EXPECT_EQ(tqtest::path_number("machine.screen.source.width"), 32)
        << "the screen shows the connected card";
}

TEST_F(NubusObjects, TheTreeWithNubusHasNoDocumentationGaps)
{
    boot(true);
    value_t r = obj_call(obj_resolve_path(emu(), "shell.lint_members"), 0, nullptr);
    // The list is read only once the kind is known, and its strings are copied into gaps before
    // value_free, so a failure prints each gap.
    ASSERT_EQ(r.kind, VK_LIST);
    std::string gaps;
    for (uint64_t i = 0; i < r.list.count; i++)
        gaps += std::string(r.list.items[i].s) + "\n";
    value_free(&r);
    EXPECT_EQ(gaps, "");
}

// Slot 9 still has its card here, only not connected; the built-in video in $E does not step in as
// the source.
TEST_F(NubusObjects, WithoutAConnectedCardTheScreenHasNoNubusSource)
{
    boot(false);
    EXPECT_EQ(nubus_display_video_node(), nullptr);
}

TEST_F(NubusObjects, TheFaceGoesAwayWithTheMachine)
{
    boot(true);
    // Seen present first, so the absence below is the work of the shutdown.
    ASSERT_TRUE(tqtest::path_present("machine.nubus.slot[9]"));
    system_shutdown();
    EXPECT_EQ(nubus_display_video_node(), nullptr);
    EXPECT_FALSE(tqtest::path_present("machine.nubus.slot[9]"));
    EXPECT_EQ(obj_resolve_path(emu(), "machine.nubus").node, nullptr);
}

}  // namespace
