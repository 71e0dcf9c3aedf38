// The Macintosh Display Card 8•24 GC driven as its driver drives it: the
// card's registers (status, toggle, serial command, second DAC), its
// windows, the bring-up states and the object node; then the command block:
// the boot handshake, arming, the remote procedure calls with their
// sequence words, VidComm mode changes, SetPort and the queue's offsets.
#include <gtest/gtest.h>

#include <set>

#include "core/memory/memory_debug.h"
#include "core/object/obj_ref.h"
#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "video_card_fixture.h"

namespace {

using namespace video_card_test;

// The addresses are the guest's view. From kSuper the tests reach SRAM at +$100, registers at
// +$4000000 and DRAM at +$C000000, so kScreen comes to $9C011400, the address the decline messages
// print.
constexpr uint32_t kSuper = 0x90000000u;  // slot $9
constexpr uint32_t kRegs = kSuper + 0x4000000;
constexpr uint32_t kDram = kSuper + 0xC000000;
// This window shows the command block through a second address range: kGcp + n is the same storage
// as kDram + $7000 + n, for instance kGcp + $1000 is DRAM $8000. Pointers that the card stores
// inside the block use this range, so expected values are written as kGcp + offset.
constexpr uint32_t kGcp = kBase + 9 * 0x100000 + 0x8C00;  // DRAM $7000
constexpr uint32_t kScreen = kDram + 0x11400;

// Fixture for a card seated in slot $9. The usual order is seat_card(), boot(), then call() or
// vidcomm(), because the command block does not answer before the handshake. Guest accesses go
// through memory_read and memory_write, while priv() gives a direct look at the card's state.
class DisplayCard824gc : public VideoCardTest {
protected:
    // The mode and the sense value go into the slot's record before the card is seated, because
    // power-on reads them from there. With no mode given, the record keeps the mode it has.
    nubus_card_t *seat_card(const char *mode = nullptr)
    {
        if (mode)
            std::snprintf(slot().mode, sizeof slot().mode, "%s", mode);
        slot().sense = 6;
        card = seat("824gc");
        return card;
    }
    // Everything reached through priv() hangs off the current card pointer, so a test that
    // restores or reseats the card must assign card again before calling it.
    display_card_824gc_priv_t *priv()
    {
        return static_cast<display_card_824gc_priv_t *>(card->priv);
    }
    // Tests keep this pointer over mode changes and resets and expect the fields behind it to
    // change in place. After a restore it has to be fetched again.
    display_t *display() { return card_824gc_ops.get_display(card); }
    // A word of the command block, as the guest reads it.
    uint32_t cb(uint32_t offset) { return memory_read_32(kGcp + offset); }
    // A write here is a guest write, so it can have an effect at once: offsets $14, $300 and $1C0
    // make the card act within the store. Arguments must therefore be in place before those words
    // are written.
    void set_cb(uint32_t offset, uint32_t value) { memory_write_32(kGcp + offset, value); }
    // The card answers this word within the same write: it clears it and publishes the command
    // block. Doorbells and VidComm requests written earlier stay unanswered.
    void boot() { memory_write_32(kDram + 0x6400, 0x42005300); }
    // The driver's mode change through the command block's VidComm words.
    void vidcomm(uint32_t fb, uint32_t row_bytes, uint32_t bpp, uint32_t lines)
    {
        // The four parameters are stored first, because the write to $300 below starts the mode
        // change and reads them.
        set_cb(0x308, fb);
        set_cb(0x30C, row_bytes);
        set_cb(0x310, bpp);
        set_cb(0x314, lines);
        // A value other than zero is put here so that the zero expected afterwards shows that the
        // card cleared the word itself.
        set_cb(0x304, 0xAAAA);
        set_cb(0x300, 0x80000000);
        // Both words are cleared for a refused mode as well, so this is only the acknowledgement.
        // Whether the mode was taken must be read from the display.
        EXPECT_EQ(cb(0x300), 0u);
        EXPECT_EQ(cb(0x304), 0u);
    }
    // Rings the doorbell for function k with sequence word n; the status.
    uint32_t call(uint32_t k, uint32_t n)
    {
        // Function and sequence word come before the doorbell at $14, since the call is carried
        // out within the doorbell's write and its status is ready on return.
        set_cb(0x48, k);
        set_cb(0x4C, n);
        set_cb(0x14, 0xFFFFFFFF);
        EXPECT_EQ(cb(0x14), 0u) << "the doorbell is cleared";
        // In these tests 3 means that the call was accepted and 11 that it was refused. A drawing
        // call that is declined still gives 3, so callers look at the result word at $1C as well.
        return cb(0x18);
    }
    // Node path "gc.<name>" under a card node.
    value_t attribute(const char *name)
    {
        // Needs attach() first. A string value such as "state" belongs to the caller, who releases
        // it with value_free.
        return obj_ref_get(obj_resolve_path(card_node, (std::string("gc.") + name).c_str()));
    }
    void TearDown() override
    {
        // The node tree was built around the card's pointer, so it is freed before the base class
        // takes its own things down.
        if (card_node)
            obj_free_tree(card_node);
        VideoCardTest::TearDown();
    }
    obj_node_t *attach()
    {
        // The node is given this object's address, so it is static and outlives the call.
        static constexpr obj_class_t card_class = {.name = "card"};
        card_node = obj_new(&card_class, card, "card");
        gc824_attach_object(card, card_node);
        return card_node;
    }
    // Saves the machine, lets edit change the checkpoint file's bytes (given
    // the place of the card's view block: its head and its payload), and
    // seats the card again from the file; nullptr when the restore failed.
    nubus_card_t *
    restore_edited(const std::function<void(std::vector<uint8_t> &, size_t, size_t)> &edit)
    {
        // The round trip is save, find the view block, edit the bytes, write the file back, drop
        // the machine and seat from the file. The file is rewritten from the whole vector, so edit
        // may remove bytes as well as change them.
        std::string path = dir.file("edited.checkpoint");
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        machine_parts_save(&machine->record.parts, w);
        EXPECT_TRUE(ckpt_close(w));
        std::vector<uint8_t> bytes = tqtest::read_file(path);
        const auto [head, payload] =
            tqtest::find_block(bytes, "display_card_824gc_view", kViewSize);
        EXPECT_NE(payload, 0u) << "the view block is in the file";
        edit(bytes, head, payload);
        tqtest::write_file(path, bytes);
        // The running machine goes before the card is seated from the file, so nothing of its live
        // state can stand in for what the checkpoint should have supplied. Pointers into the old
        // card are dead from here on.
        machine.reset();
        checkpoint_t *r = ckpt_open_read(path.c_str());
        nubus_card_t *restored = seat("824gc", r);
        // The failure flag is read before ckpt_close, because r cannot be asked after it is
        // closed.
        bool failed = ckpt_failed(r);
        ckpt_close(r);
        return failed ? nullptr : restored;
    }
    // The card a refused restore left in slot $9 shows its rows inside one
    // of its own memories, or nothing.
    bool refused_card_shows_within_its_memories()
    {
        // The card is looked up in the slot rather than through the fixture's pointer, which is
        // null after a refused restore. No machine or an empty slot counts as showing nothing.
        nubus_card_t *left = machine ? nubus_card_at(machine->record.nubus, 9) : nullptr;
        if (!left)
            return true;
        const auto *p = static_cast<display_card_824gc_priv_t *>(left->priv);
        const display_t &d = p->display;
        if (!d.pixels || !d.height)
            return true;
        // Bytes used by one row, rounded up: 640 pixels at 1 bit are 80 bytes. The 64-bit
        // arithmetic keeps forged widths and heights from wrapping around and passing the check.
        const uint64_t row = ((uint64_t)d.width * (uint32_t)display_bpp(d.format) + 7) / 8;
        // The last row counts only its own pixels and not a whole stride. For 640 x 480 at 8 bits
        // on 1024-byte rows that is 1024 * 479 + 640 = 491136 bytes.
        const uint64_t span = (uint64_t)d.stride * (d.height - 1) + row;
        const struct {
            const uint8_t *base;
            uint32_t size;
        } memories[] = {
            {p->dram, GC824_DRAM_SIZE}, {p->vram, GC824_VRAM_SIZE}, {p->shadow, GC824_VRAM_SIZE}};
        // The memory is chosen by where the first pixel lies; the rows must then end inside that
        // same memory and each be no wider than the stride. A pointer into none of the three fails
        // the check.
        for (const auto &m : memories)
            if (d.pixels >= m.base && d.pixels < m.base + m.size)
                return row <= d.stride && (uint64_t)(d.pixels - m.base) + span <= m.size;
        return false;
    }
    // Four bytes of source, four of offset and four PixPat entries of 12 bytes each: 4 + 4 + 4 *
    // 12 = 56. The edits below rely on this layout, with entry 1 starting at payload + 8 + 12.
    static constexpr uint64_t kViewSize = 56;  // source, offset, four PixPat sizes and formats
    // Dropping the machine does not clear this pointer, so it must be assigned again before priv()
    // or display() is used.
    nubus_card_t *card = nullptr;
    // Null until attach() makes the node; TearDown frees it.
    obj_node_t *card_node = nullptr;
};

TEST_F(DisplayCard824gc, PowerOnShowsTheDramScreenAt8BitsWithAGreyRamp)
{
    ASSERT_NE(seat_card("gc_640x480_8bpp"), nullptr);
    const display_t *d = display();
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->height, 480u);
    EXPECT_EQ(d->stride, 1024u);
    EXPECT_EQ(d->pixels, priv()->dram + 0x11400);
    EXPECT_EQ(card_824gc_ops.framebuffer_base(card), kScreen);
    // 20 longs are 80 bytes, which does not match the 1024-byte stride shown. At power-on the
    // display is the DRAM screen and does not follow the controller's row length.
    EXPECT_EQ(priv()->regs.row_longs, 20);
    EXPECT_EQ(priv()->regs.swic, 2);
    // Entries are four bytes each: red, green, blue and 255. Entry 0 is white and entry 1 black;
    // above them the level equals the index, as entry 77 shows.
    const uint8_t *clut = priv()->clut;
    EXPECT_EQ(std::vector<uint8_t>(clut, clut + 8),
              (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
    EXPECT_EQ(clut[4 * 77 + 1], 77);

    // The guest draws into the screen through super space.
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x += 4)
            memory_write_32(kScreen + y * 1024 + x, (x + y) % 7 * 0x01010101u);
    expect_screen(d, 640, 480, [](uint32_t x, uint32_t y) {
        // One long covers four pixels, so x is rounded down to a multiple of 4 to find the value
        // written. Pixel (6, 1) lies in the long at x = 4 and holds (4 + 1) % 7 = 5, grey level 5.
        uint8_t v = (uint8_t)((x / 4 * 4 + y) % 7);
        // Values 0 and 1 are the two entries that break the ramp, so they are expected as white
        // and black instead of levels 0 and 1.
        return v == 0 ? Rgb{255, 255, 255} : v == 1 ? Rgb{0, 0, 0} : Rgb{v, v, v};
    });
}

// Size and depth fall back separately: the 832 x 624 mode gets the default 640 x 480 but keeps its
// 2 bits, while an unknown depth or an empty mode gives 1 bit at the default size.
TEST_F(DisplayCard824gc, TheSlotsModeGivesTheDepthAndTheRomsTableTheGeometry)
{
    const struct {
        const char *mode;
        uint32_t format, width;
    } cases[] = {{"gc_640x480_4bpp", DISPLAY_4BPP, 640},
                 // The substitute ROM knows no 832 x 624 row: the default size.
                 {"gc_832x624_2bpp", DISPLAY_2BPP, 640},
                 {"gc_640x480_16bpp", DISPLAY_1BPP, 640},
                 {"", DISPLAY_1BPP, 640}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case starts on a new machine, so the mode is read by a card that is just powering
        // on.
        machine.reset();
        ASSERT_NE(seat_card(c.mode), nullptr);
        EXPECT_EQ(display()->format, c.format);
        EXPECT_EQ(display()->width, c.width);
        EXPECT_EQ(display()->height, 480u);
        EXPECT_EQ(priv()->regs.rows, 480u);
        EXPECT_EQ(priv()->regs.sense, 6);
    }
}

TEST_F(DisplayCard824gc, RegisterSpaceReadsAndWrites)
{
    ASSERT_NE(seat_card(), nullptr);
    // The sense value sits in the top byte of the long, so narrower reads at the same address
    // return the leading bytes: $06000000, $0600 and $06.
    EXPECT_EQ(memory_read_32(kRegs + 0x2C00008), 0x06000000u);
    EXPECT_EQ(memory_read_16(kRegs + 0x2C00008), 0x0600u);
    EXPECT_EQ(memory_read_8(kRegs + 0x2C00008), 0x06u);

    // Idle while the six words are zero.
    EXPECT_EQ(memory_read_32(kRegs + 0x44), 0x80000000u);
    EXPECT_EQ(memory_read_16(kRegs + 0x48), 0x8000u);
    EXPECT_EQ(memory_read_8(kRegs + 0x4C), 0x80u);
    // One of the six words is now nonzero, so the idle bit at $44 must drop. The word itself still
    // reads back as written.
    memory_write_32(kRegs + 0x34, 1);
    EXPECT_EQ(memory_read_32(kRegs + 0x44), 0u);
    EXPECT_EQ(memory_read_32(kRegs + 0x34), 1u) << "a write stores";

    // Successive reads differ in bit 31: the first gives $92345678, the second $12345678 again.
    // The peek between them must not use up a turn, or the last read would show the bit set.
    memory_write_32(kRegs + 0x4001C0, 0x12345678);
    uint32_t first = memory_read_32(kRegs + 0x4001C0);
    EXPECT_EQ(first, 0x92345678u);
    EXPECT_EQ(memory_peek_32(kRegs + 0x4001C0), 0x12345678u) << "a peek does not flip";
    EXPECT_EQ(memory_read_32(kRegs + 0x4001C0), 0x12345678u);

    // The serial status's bit 31 follows bit 4 of the read counter.
    memory_write_32(kRegs + 0xC00000, 0x00000000);
    // The write above also counts as a bit of a serial command, so the half-filled command is
    // cleared by hand.
    priv()->serial_bits = 0;
    priv()->serial_shift = 0;
    // These sixteen reads see the counter at 0 to 15, where bit 4 is clear. The seventeenth sees
    // 16, binary 10000, and bit 31 comes up.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(memory_read_32(kRegs + 0xC00000) >> 31, 0u);
    EXPECT_EQ(memory_read_32(kRegs + 0xC00000) >> 31, 1u);

    // Attach and the firmware kick.
    memory_write_32(kRegs + 0x28, 0xFFFFFFFF);
    EXPECT_EQ(priv()->attached, 1);
    memory_write_32(kRegs + 0x28, 0);
    EXPECT_EQ(priv()->attached, 0);
    // The state is set by hand to show that the kick does not pull a running card back to an
    // earlier state.
    priv()->state = GC824_ON;
    memory_write_32(kRegs + 0x50, 0xFFFFFFFF);
    EXPECT_EQ(priv()->state, (uint32_t)GC824_ON);
    EXPECT_EQ(priv()->on, 1);
}

TEST_F(DisplayCard824gc, TwelveSerialBitsMakeACommand)
{
    ASSERT_NE(seat_card(), nullptr);
    // Sends a command with its highest bit first, each bit in bit 31 of a long. Command 5 is nine
    // zeros, then 1, 0, 1. A wrong number of writes would leave later commands out of step.
    auto spell = [](uint32_t command) {
        for (int bit = 11; bit >= 0; bit--)
            memory_write_32(kRegs + 0xC00000, (command >> bit & 1) << 31);
    };
    tqtest::LogCapture log({"video"}, 3);
    spell(1);
    EXPECT_EQ(priv()->vbl_on, 1);
    EXPECT_TRUE(log.contains("8*24 GC: RISC serial command 1 (run) -> slot VBL on"));
    card_824gc_ops.vbl(card, nullptr);
    EXPECT_EQ(card_log.irqs.back(), std::make_pair(9, 1)) << "VBL-on overrides the mask";
    // An unknown command is logged and must leave the interrupt setting of the last valid command
    // as it was.
    spell(5);
    EXPECT_TRUE(log.contains("8*24 GC: RISC serial command $005 (ignored)"));
    EXPECT_EQ(priv()->vbl_on, 1);
    // Stop also lowers the slot's interrupt line, which is why the next expected entry is (9, 0).
    spell(3);
    EXPECT_EQ(priv()->vbl_on, 0);
    EXPECT_EQ(card_log.irqs.back(), std::make_pair(9, 0));
    EXPECT_TRUE(log.contains("8*24 GC: RISC serial command 3 (stop) -> slot VBL off"));
    // The number of recorded changes is compared, because the last entry would look the same if a
    // further change to (9, 0) had been made.
    size_t raised = card_log.irqs.size();
    card_824gc_ops.vbl(card, nullptr);
    EXPECT_EQ(card_log.irqs.size(), raised) << "masked again";
}

TEST_F(DisplayCard824gc, TheSecondDacWritesColourTableEntries)
{
    ASSERT_NE(seat_card(), nullptr);
    memory_write_32(kRegs + 0x2C00000, 5);
    // The flag is cleared here, so finding it set later proves that the third component marked the
    // table as changed.
    display()->dirty[DISPLAY_DIRTY_CLUT] = 0;
    for (uint32_t v : {0x11u, 0x22u, 0x33u})
        memory_write_32(kRegs + 0x2C00004, v);
    // Entry 5 starts at byte 4 * 5 = 20. The components go in as red, green and blue, and after
    // the third both DAC indexes move on to 6.
    EXPECT_EQ(std::vector<uint8_t>(priv()->clut + 20, priv()->clut + 24),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 255}));
    EXPECT_EQ(priv()->dac_write, 6);
    EXPECT_EQ(priv()->dac_read, 6);
    EXPECT_EQ(display()->dirty[DISPLAY_DIRTY_CLUT], 1);
    // A single component only raises the counter. Byte 24, the red of entry 6, keeps its ramp
    // value 6 until the colour is complete.
    memory_write_32(kRegs + 0x2C00004, 0x44);
    EXPECT_EQ(priv()->dac_counter, 1);
    EXPECT_EQ(priv()->clut[24], 6) << "entry 6 waits for its third component";
}

TEST_F(DisplayCard824gc, TheJmfbWindowSplitsWideAccessesAndReplicatesBytes)
{
    ASSERT_NE(seat_card(), nullptr);
    // Block 0: $0A base, $0E row longs, one 32-bit write for both.
    memory_write_32(kBase + 0x200008 + 2 - 2, 0x00000050);
    // A 32-bit write acts as two 16-bit ones: $0000 for offset $C and $0028 for offset $E, where
    // the row length lives. The reads below find the value in the low half and then in its low
    // byte.
    memory_write_32(kBase + 0x20000C, 0x00000028);
    EXPECT_EQ(priv()->regs.row_longs, 0x28);
    EXPECT_EQ(memory_read_32(kBase + 0x20000C), 0x28u);
    EXPECT_EQ(memory_read_16(kBase + 0x20000E), 0x28u);
    EXPECT_EQ(memory_read_8(kBase + 0x20000E), 0x00u);
    EXPECT_EQ(memory_read_8(kBase + 0x20000F), 0x28u);
    // A byte written to a 16-bit register lands in both halves, so 3 becomes $0303.
    memory_write_8(kBase + 0x20013F, 0x03);  // SWIC, replicated
    EXPECT_EQ(priv()->regs.swic, 0x0303);
    EXPECT_EQ(memory_read_16(kBase + 0x200002) >> 9 & 7, 6u) << "the sense lines";
}

TEST_F(DisplayCard824gc, MemoriesAreBigEndianAndAccessesPastTheirEndsAreRefused)
{
    ASSERT_NE(seat_card(), nullptr);
    const struct {
        const char *name;
        uint32_t address;
        // The memories are given as functions and not as pointers because the card's private state
        // exists only once the card is seated. The lambdas capture nothing and so convert to plain
        // function pointers.
        uint8_t *(*memory)(display_card_824gc_priv_t *);
        uint32_t offset;
    } cases[] = {
        {"SRAM", kSuper + 0x100, [](display_card_824gc_priv_t *p) { return p->sram; }, 0x100},
        {"SRAM mirror", kSuper + 0x2000200, [](display_card_824gc_priv_t *p) { return p->sram; },
         0x200},
        {"DRAM", kDram + 0x20000, [](display_card_824gc_priv_t *p) { return p->dram; }, 0x20000},
        {"DRAM mirror", kSuper + 0xD030000, [](display_card_824gc_priv_t *p) { return p->dram; },
         0x30000},
        {"coprocessor window", kGcp + 0x1000, [](display_card_824gc_priv_t *p) { return p->dram; },
         0x8000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The value has four different bytes, so a swapped or misplaced byte shows up in the
        // comparison with the card's own memory. The mirror cases must land at the offset without
        // the mirror's distance.
        memory_write_32(c.address, 0xA1B2C3D4);
        const uint8_t *m = c.memory(priv()) + c.offset;
        EXPECT_EQ(std::vector<uint8_t>(m, m + 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
        EXPECT_EQ(memory_read_16(c.address + 2), 0xC3D4u);
    }
    // The word past the DRAM window is no memory.
    memory_write_16(kDram + 0x1FFFFE, 0x0506);
    EXPECT_EQ(memory_read_16(kDram + 0x1FFFFE), 0x0506u);
    EXPECT_EQ(memory_read_16(kDram + 0x200000), 0xFFFFu);

    // The capture begins after the read past the DRAM's end, so the line count at the end covers
    // only the two reads, the peek and the write below.
    tqtest::LogCapture log({"video"}, 3);
    EXPECT_EQ(memory_read_32(kSuper + 0x9000000), 0xFFFFFFFFu);
    EXPECT_EQ(memory_read_8(kSuper + 0x9000000), 0xFFu);
    EXPECT_EQ(memory_peek_16(kSuper + 0x9000000), 0xFFFFu);
    memory_write_16(kSuper + 0x9000000, 0x1234);
    EXPECT_TRUE(log.contains("8*24 GC: read card-local $9000000 (unmapped) w4")) << log.text();
    EXPECT_TRUE(log.contains("8*24 GC: write card-local $9000000 = $00001234 (unmapped) w2"));
    EXPECT_EQ(log.lines().size(), 3u) << "the peek logs nothing\n" << log.text();
}

TEST_F(DisplayCard824gc, ResetKeepsTheCountersAndTheNodeShowsThem)
{
    ASSERT_NE(seat_card(), nullptr);
    attach();
    boot();
    EXPECT_EQ(call(1, 0), 3u);
    value_t state = attribute("state");
    EXPECT_STREQ(state.s, "booted");
    value_free(&state);
    // The node shows the block's address in super slot space, $9C007000, and not its address in
    // the coprocessor window.
    EXPECT_EQ(attribute("cb").u, kDram + 0x7000);
    EXPECT_EQ(attribute("rpc_count").u, 1u);
    EXPECT_EQ(attribute("lastfunc").u, 1u);

    tqtest::LogCapture log({"video"}, 2);
    card_824gc_ops.reset(card, nullptr);
    EXPECT_TRUE(log.contains("8*24 GC: /RESET -> power-on state"));
    state = attribute("state");
    EXPECT_STREQ(state.s, "reset");
    value_free(&state);
    // The call count is a running statistic and outlives the reset, while the published address,
    // the on flag and the state go back to their power-on values.
    EXPECT_EQ(attribute("rpc_count").u, 1u);
    EXPECT_EQ(attribute("cb").u, 0u);
    EXPECT_EQ(attribute("on").b, 0);
    EXPECT_EQ(attribute("error").i, 0);
    EXPECT_EQ(attribute("error").width, 4) << "the width the attribute is declared with";

    obj_ref_t decline = obj_resolve_path(card_node, "gc.force_decline");
    ASSERT_NE(decline.node, nullptr);
    EXPECT_EQ(obj_ref_set(decline, val_bool(1)).kind, (uint32_t)VK_NONE);
    EXPECT_EQ(priv()->force_decline, 1);
    // The setter is called directly with values of another kind. Neither the number 1 nor the text
    // "true" is converted, and the setting made above must be left alone.
    for (value_t wrong : {val_int(1), val_str("true")}) {
        value_t refused = val_none();
        decline.member->setter(&refused, decline.node, decline.member, wrong);
        ASSERT_EQ(refused.kind, (uint32_t)VK_ERROR);
        EXPECT_STREQ(refused.err, "gc.force_decline: expected a boolean");
        // The error carries its own text, which is released here for each refused value.
        value_free(&refused);
    }
    EXPECT_EQ(priv()->force_decline, 1);
}

// The row byte stands for the size ($80 for 640 x 480, $81 for 832 x 624) and the id for the
// depth, from $80 at 1 bit to $83 at 8 bits. An id of 0 in the table marks a mode the function
// must refuse.
TEST_F(DisplayCard824gc, ParameterMemoryDefaultsComeFromTheSlotsMode)
{
    const struct {
        const char *mode;
        uint8_t row, id;
    } cases[] = {{"gc_640x480_1bpp", 0x80, 0x80}, {"gc_640x480_2bpp", 0x80, 0x81},
                 {"gc_832x624_4bpp", 0x81, 0x82}, {"gc_832x624_8bpp", 0x81, 0x83},
                 {"gc_640x480_16bpp", 0, 0},      {"13in_rgb_8bpp", 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        nubus_slot_t record = {};
        std::snprintf(record.mode, sizeof record.mode, "%s", c.mode);
        uint8_t out[8];
        // The buffer is filled with a pattern first, so a refused mode can be shown to leave it
        // alone.
        std::memset(out, 0xEE, 8);
        EXPECT_EQ(gc824_slot_pram(&record, out), c.id != 0);
        const uint8_t want[8] = {0, 0, 0, c.row, c.row, c.id, 0x2C, 0};
        if (c.id) {
            EXPECT_EQ(std::memcmp(out, want, 8), 0);
        } else {
            EXPECT_EQ(out[0], 0xEE);
        }
    }
}

// ---- The command block -------------------------------------------------------

TEST_F(DisplayCard824gc, TheBootHandshakePublishesTheCommandBlock)
{
    ASSERT_NE(seat_card("gc_640x480_8bpp"), nullptr);
    // Before boot nothing is served.
    set_cb(0x48, 2);
    // This doorbell stays set over the handshake below, which must not take it for a call.
    set_cb(0x14, 0xFFFFFFFF);
    set_cb(0x300, 0x80000000);
    EXPECT_EQ(cb(0x14), 0xFFFFFFFFu);
    EXPECT_EQ(cb(0x300), 0x80000000u);
    EXPECT_EQ(priv()->booted, 0);

    tqtest::LogCapture log({"video"}, 1);
    boot();
    EXPECT_TRUE(
        log.contains("8*24 GC: boot handshake: CB published at NuBus $9c007000 (free 35112B)"))
        << log.text();
    EXPECT_EQ(cb(0x14), 0xFFFFFFFFu) << "nothing else is served in the booting write";
    EXPECT_EQ(memory_read_32(kDram + 0x6400), 0u);
    // Offsets are in DRAM, so the command block begins at $7000. The words at $6820 to $6828 and
    // $6D08 repeat the card's own depth, stride, rows and sense. $7010 points to $76CC, the free
    // byte count that the log line also gives, and $71C8 points to the start of the drawing queue.
    const struct {
        uint32_t offset, value;
    } words[] = {{0x6800, 0x32100456},
                 {0x680C, kDram + 0x7000},
                 {0x681C, 0},
                 {0x6820, 8},
                 {0x6824, 1024},
                 {0x6828, 480},
                 {0x6830, 0},
                 {0x6D08, 6},
                 {0x7000, 0x01010000},
                 {0x7010, kGcp + 0x6CC},
                 {0x7054, kGcp + 0x64C},
                 {0x71C8, kGcp + 0x6D4},
                 {0x7318, 0x57593160},
                 {0x76CC, 35112},
                 {0x76D0, 0}};
    for (const auto &w : words)
        EXPECT_EQ(memory_read_32(kDram + w.offset), w.value) << std::hex << w.offset;

    // Each VBL adds 1 to the counter at $1C4 and 16 to the word at DRAM $6830, so two of them give
    // 2 and 32.
    card_824gc_ops.vbl(card, nullptr);
    card_824gc_ops.vbl(card, nullptr);
    EXPECT_EQ(cb(0x1C4), 2u);
    EXPECT_EQ(memory_read_32(kDram + 0x6830), 32u);

    // The mailbox address must be there before the arming word, because the card takes it over
    // when word 0 is written.
    set_cb(0x00C, 0x1234);
    set_cb(0x000, 0x73333337);
    EXPECT_EQ(priv()->state, (uint32_t)GC824_ARMED);
    EXPECT_EQ(priv()->mailbox, 0x1234u);
    EXPECT_TRUE(log.contains("8*24 GC: CB armed: reply-mailbox phys $00001234"));
}

TEST_F(DisplayCard824gc, CallsFollowTheirSequenceWords)
{
    ASSERT_NE(seat_card(), nullptr);
    boot();
    tqtest::LogCapture log({"video"}, 3);
    EXPECT_EQ(call(1, 77), 3u) << "open takes any sequence word";
    EXPECT_EQ(cb(0x1C), 1u);
    // Function 1 also restarts the numbering: whatever it was called with, the next call must
    // carry 0.
    EXPECT_EQ(priv()->expected_seq, 0u);
    EXPECT_EQ(call(2, 0), 3u);
    EXPECT_EQ(cb(0x1C), 1u);
    EXPECT_EQ(priv()->expected_seq, 1u);

    // A wrong sequence word is refused as a whole: the status is 11, the result 0, the low byte of
    // word 0 shows the error and the expected number stays at 1.
    EXPECT_EQ(call(2, 5), 11u);
    EXPECT_EQ(cb(0x1C), 0u);
    EXPECT_EQ(cb(0x00) & 0xFF, 3u);
    EXPECT_EQ(priv()->expected_seq, 1u);
    EXPECT_TRUE(log.contains("8*24 GC: RPC seq desync: got 5 expected 1 (func $02)"));

    set_cb(0x000, 0x01010000);
    const struct {
        uint32_t func, status, result;
        uint8_t error_bits;
        const char *line;
    } cases[] = {
        {0x00, 3, 0, 0, nullptr},
        {0x3B, 3, 0, 0, "8*24 GC: func $3b accepted (no-op)"},
        {0x3C, 11, 0, 0x11, "8*24 GC: RPC unknown func $3c"},
        {0x15, 3, 0, 0, nullptr},  // CopyBits declined
        {0x17, 3, 1, 0, "8*24 GC: func $17 PQDInit: ScrnBase=$00000000 -> ctx=$9c180000"},
    };
    // The refused call did not use up a number, so the table goes on at 1.
    uint32_t seq = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.func);
        // Word 0 is rewritten for each case, so error bits left by an earlier one cannot be
        // mistaken for this one's.
        set_cb(0x000, 0x01010000);
        // A value no function returns is put in the result word, which shows that the card writes
        // it even when the result is 0.
        set_cb(0x01C, 0xEEEE);
        EXPECT_EQ(call(c.func, seq++), c.status);
        EXPECT_EQ(cb(0x1C), c.result);
        EXPECT_EQ(cb(0x00) & 0xFF, c.error_bits);
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
    }
    // PQDInit leaves in the block the same context address that it logs, $9C180000.
    EXPECT_EQ(cb(0x608), kDram + 0x180000);
    EXPECT_EQ(priv()->expected_seq, seq) << "an unknown function still advances";
    // Open, the valid call, the refused one and the five of the table make 8, so a call with a
    // wrong sequence word is counted too.
    EXPECT_EQ(priv()->rpc_count, 8u);

    // The completion mailbox receives the status in guest memory.
    set_cb(0x020, 0x100);
    EXPECT_EQ(call(1, 0), 3u);
    EXPECT_EQ(memory_read_32(0x100), 3u);
    EXPECT_TRUE(log.contains("8*24 GC: RPC func $01 seq 0 -> result $00000001 status $3"));
}

TEST_F(DisplayCard824gc, VidCommChangesTheShownFrameBuffer)
{
    ASSERT_NE(seat_card(), nullptr);
    boot();
    const display_t *d = display();
    // 24 bits are shown as 32-bit pixels, so the 2560 bytes of a row hold 2560 / 4 = 640 of them.
    vidcomm(kDram + 0x20000, 2560, 24, 480);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_32BPP_XRGB);
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->stride, 2560u);
    EXPECT_EQ(d->pixels, priv()->dram + 0x20000);
    EXPECT_EQ(card_824gc_ops.framebuffer_base(card), kDram + 0x20000);

    // 160 bytes would hold 1280 pixels at 1 bit, but the width stops at the 640 of the mode.
    vidcomm(kDram + 0x20000, 160, 1, 480);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_1BPP);
    EXPECT_EQ(d->width, 640u) << "capped at the mode's width";
    EXPECT_EQ(d->stride, 160u);

    tqtest::LogCapture log({"video"}, 0);
    // The screen would end at $1F0000 + 1024 * 480 = $268000, beyond the 2 MB of DRAM. The mode is
    // still taken with its stride and height, but the display is pointed at the shadow memory.
    vidcomm(kDram + 0x1F0000, 1024, 8, 480);
    EXPECT_EQ(d->pixels, priv()->shadow);
    EXPECT_EQ(d->stride, 1024u);
    EXPECT_EQ(d->height, 480u);
    EXPECT_TRUE(log.contains("8*24 GC: VidComm mode change does not fit the DRAM (blanked): "
                             "fb=$9c1f0000 rowBytes=1024 bpp=8 scanlines=480"))
        << log.text();

    // Each request breaks one rule: base past the DRAM, rows too short, a depth of 3, no lines,
    // rows too long, and a base in SRAM. These are refused outright, unlike the mode above that
    // did not fit.
    const struct {
        uint32_t fb, row_bytes, bpp, lines;
    } refused[] = {{kDram + 0x200000, 1024, 8, 480},
                   {kDram, 4, 8, 480},
                   {kDram, 1024, 3, 480},
                   {kDram, 1024, 8, 0},
                   {kDram, 8200, 8, 480},
                   {kSuper, 1024, 8, 480}};
    for (const auto &r : refused) {
        vidcomm(r.fb, r.row_bytes, r.bpp, r.lines);
        // The display is still the blanked shadow from before, so a refused request that was
        // applied would move it back to DRAM.
        EXPECT_EQ(d->pixels, priv()->shadow) << "nothing changes";
    }
    EXPECT_TRUE(log.contains("8*24 GC: VidComm mode change rejected: fb=$9c000000 rowBytes=4 bpp=8 "
                             "scanlines=480"));
}

// A restart after the driver narrowed the screen shows the whole power-on
// screen again, its width with the rest of its geometry.
TEST_F(DisplayCard824gc, AResetAfterANarrowModeShowsTheModesWidthAgain)
{
    ASSERT_NE(seat_card(), nullptr);
    boot();
    const display_t *d = display();
    // This is a copy and not the pointer, because the structure behind d is about to change.
    const display_t on = *d;
    ASSERT_EQ(on.width, 640u);
    // 320 bytes at 8 bits are 320 pixels, below the mode's width, and the depth changes from 1 to
    // 8 bits as well. The reset therefore has both to undo.
    vidcomm(kDram + 0x20000, 320, 8, 480);
    ASSERT_EQ(d->width, 320u);
    ASSERT_EQ(d->format, (uint32_t)DISPLAY_8BPP_CLUT);
    card_824gc_ops.reset(card, nullptr);
    EXPECT_EQ(d->width, on.width);
    EXPECT_EQ(d->height, on.height);
    EXPECT_EQ(d->stride, on.stride);
    EXPECT_EQ(d->format, on.format);
    EXPECT_EQ(d->pixels, on.pixels);
}

TEST_F(DisplayCard824gc, SetPortAcceptsOnlyTheScreenAndTheQueueFollowsIt)
{
    ASSERT_NE(seat_card(), nullptr);
    boot();
    EXPECT_EQ(call(1, 0), 3u);
    // A colour port at $1000: row bytes $C000 and a handle $2000 -> master
    // pointer $3000 -> pixel map whose first long is the screen.
    memory_write_16(0x1006, 0xC000);
    // Only the low 24 bits of the handle count as an address: $FF002000 leads to $2000.
    memory_write_32(0x1002, 0xFF002000);
    memory_write_32(0x2000, 0x00003000);
    memory_write_32(0x3000, kScreen);
    // The port is found at $1000 in spite of the high bit set here, yet the card remembers the
    // value as it was given.
    set_cb(0x170, 0x40001000);
    // The two words are the top left corner of the port's bounds, and the card's origin is the
    // negative of each: -20 gives 20 and 7 gives -7.
    memory_write_16(kGcp + 0x184, (uint16_t)-20);
    memory_write_16(kGcp + 0x186, 7);
    EXPECT_EQ(call(0x2D, 0), 3u);
    EXPECT_EQ(cb(0x1C), 1u);
    EXPECT_EQ(priv()->port_accepted, 1);
    EXPECT_EQ(priv()->origin_v, 20);
    EXPECT_EQ(priv()->origin_h, -7);
    EXPECT_EQ(priv()->port, 0x40001000u);

    // A foreground that no record has set, so that the reset of the drawing state at the start of
    // a batch can be seen.
    priv()->fg = 77;
    // Writing the queue's end offset drains it at once. Afterwards the pointer at $1C8 stands at
    // the queue's start plus the bytes consumed.
    set_cb(0x1C0, 64);
    EXPECT_EQ(priv()->fg, 1u) << "the first drain of a batch resets the drawing state";
    EXPECT_EQ(priv()->consumed, 64u);
    EXPECT_EQ(priv()->drained, 64u);
    EXPECT_EQ(cb(0x1C8), kGcp + 0x6D4 + 64);
    // Function $38 drains up to the offset at $650, so it takes the queue from 64 to 100 without a
    // write to $1C0.
    set_cb(0x650, 100);
    EXPECT_EQ(call(0x38, 1), 3u);
    EXPECT_EQ(priv()->consumed, 100u);
    EXPECT_EQ(cb(0x1C8), kGcp + 0x6D4 + 100);
    EXPECT_EQ(priv()->drained, 100u);

    // A port on another base is declined; what follows is consumed all the
    // same, and the end of the batch rewinds the queue.
    memory_write_32(0x3000, kScreen + 4);
    EXPECT_EQ(call(0x2D, 2), 3u);
    EXPECT_EQ(cb(0x1C), 0u);
    EXPECT_EQ(priv()->port_accepted, 0);
    set_cb(0x1C0, 140);
    EXPECT_EQ(priv()->consumed, 140u);
    EXPECT_EQ(priv()->drained, 140u);
    set_cb(0x650, 140);
    // Function $26 consumes what is left and sets the offsets back to 0, but the pointer at $1C8
    // stays at the end of the finished batch.
    EXPECT_EQ(call(0x26, 3), 3u);
    EXPECT_EQ(priv()->consumed, 0u);
    EXPECT_EQ(cb(0x1C0), 0u);
    EXPECT_EQ(cb(0x1C8), kGcp + 0x6D4 + 140);

    // force_decline declines even the screen.
    memory_write_32(0x3000, kScreen);
    // The pixel map names the screen again, so only this flag can be the reason for the port being
    // declined.
    priv()->force_decline = 1;
    EXPECT_EQ(call(0x2D, 4), 3u);
    EXPECT_EQ(priv()->port_accepted, 0);
}

TEST_F(DisplayCard824gc, ACheckpointKeepsTheProtocolAndTheMemories)
{
    ASSERT_NE(seat_card(), nullptr);
    boot();
    EXPECT_EQ(call(1, 0), 3u);
    EXPECT_EQ(call(2, 0), 3u);
    memory_write_32(kSuper + 0x100, 0xCAFEF00D);
    memory_write_32(kRegs + 0x3000000, 0x5A5A5A5A);
    memory_write_32(kRegs + 0x2C00000, 9);
    // One of three components is written, so the checkpoint has to carry the colour index, the
    // counter and the first component.
    memory_write_32(kRegs + 0x2C00004, 0x10);  // a colour under way
    memory_write_32(kScreen + 8, 0x01020304);
    // A rectangular region is its size, 10, followed by top, left, bottom and right as 16-bit
    // words.
    const uint8_t rect[10] = {0, 10, 0, 0, 0, 0, 0, 1, 0, 8};  // row 0, columns 0..7
    std::memcpy(priv()->region[1], rect, sizeof rect);
    priv()->region_len[1] = sizeof rect;
    // The origin shifts the region by 8 columns. The mask has one bit per pixel and 80 bytes per
    // row, so columns 8 to 15 of row 0 are byte 1, while byte 80 begins row 1.
    priv()->region_origin_h = 8;
    card = save_and_restore("824gc");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(priv()->state, (uint32_t)GC824_BOOTED);
    EXPECT_EQ(priv()->expected_seq, 1u);
    EXPECT_EQ(priv()->rpc_count, 2u);
    EXPECT_EQ(memory_read_32(kSuper + 0x100), 0xCAFEF00Du);
    EXPECT_EQ(memory_read_32(kRegs + 0x3000000), 0x5A5A5A5Au);
    EXPECT_EQ(memory_read_32(kScreen + 8), 0x01020304u);
    EXPECT_EQ(priv()->draw_mask[0], 0x00) << "the clip mask is rebuilt from the regions";
    EXPECT_EQ(priv()->draw_mask[1], 0xFF);
    EXPECT_EQ(priv()->draw_mask[80], 0x00);
    // The two missing components finish entry 9, at byte 4 * 9 = 36, with the first one from
    // before the save.
    memory_write_32(kRegs + 0x2C00004, 0x20);
    memory_write_32(kRegs + 0x2C00004, 0x30);
    EXPECT_EQ(std::vector<uint8_t>(priv()->clut + 36, priv()->clut + 40),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 255}));
    // Two calls were made before the save, so the restored card must expect 1. A lost sequence
    // number would give status 11.
    EXPECT_EQ(call(2, 1), 3u) << "the sequence goes on";
}

TEST_F(DisplayCard824gc, ACheckpointKeepsWhereTheDisplayIsShownFrom)
{
    ASSERT_NE(seat_card(), nullptr);
    boot();
    // DRAM at another place and depth than the power-on screen.
    vidcomm(kDram + 0x20000, 2560, 24, 480);
    // This is pixel 1 of row 3: three rows of 2560 bytes plus one 4-byte pixel. Its top byte is
    // unused, so the colour is $12, $34, $56.
    memory_write_32(kDram + 0x20000 + 2560 * 3 + 4, 0x00123456);
    card = save_and_restore("824gc");
    ASSERT_NE(card, nullptr);
    const display_t *d = display();
    EXPECT_EQ(d->pixels, priv()->dram + 0x20000);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_32BPP_XRGB);
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->height, 480u);
    EXPECT_EQ(d->stride, 2560u);
    EXPECT_EQ(card_824gc_ops.framebuffer_base(card), kDram + 0x20000);
    std::vector<uint8_t> rgba(640 * 4);
    display_row_rgba(d, 3, rgba.data());
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 4, rgba.begin() + 8),
              (std::vector<uint8_t>{0x12, 0x34, 0x56, 255}));

    // A mode that did not fit the DRAM is blanked: it comes back black.
    vidcomm(kDram + 0x1F0000, 1024, 8, 480);
    ASSERT_EQ(display()->pixels, priv()->shadow);
    card = save_and_restore("824gc");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(display()->pixels, priv()->shadow);
    EXPECT_EQ(display()->stride, 1024u);
    EXPECT_EQ(display()->height, 480u);

    // A checkpoint from before the view block: the registers choose, as
    // they always did (the controller's base and row longs, in VRAM).
    vidcomm(kDram + 0x20000, 2560, 24, 480);
    card = restore_edited([](std::vector<uint8_t> &b, size_t head, size_t payload) {
        // The block goes together with its head, which leaves a file that reads as if it had never
        // been written.
        b.erase(b.begin() + (long)head, b.begin() + (long)(payload + kViewSize));
    });
    ASSERT_NE(card, nullptr);
    EXPECT_GE(display()->pixels, priv()->vram);
    EXPECT_LT(display()->pixels, priv()->vram + GC824_VRAM_SIZE);

    // A view that does not agree with the display head fails the restore.
    const struct {
        const char *name;
        // The second case is one row too far: from this offset 479 rows of 2560 bytes fill the
        // DRAM to its end, and the display has 480.
        uint32_t source, offset;
    } damaged[] = {{"an unknown source", 3, 0},
                   {"past the end of DRAM", 1, GC824_DRAM_SIZE - 2560 * 479}};
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.name);
        vidcomm(kDram + 0x20000, 2560, 24, 480);
        tqtest::LogCapture log({"video"}, 0);
        card = restore_edited([&](std::vector<uint8_t> &b, size_t, size_t payload) {
            for (int i = 0; i < 4; i++) {
                // Source and offset are patched byte by byte, lowest byte first, as the file
                // stores them.
                b[payload + (size_t)i] = (uint8_t)(c.source >> (8 * i));
                b[payload + 4 + (size_t)i] = (uint8_t)(c.offset >> (8 * i));
            }
        });
        EXPECT_EQ(card, nullptr);
        EXPECT_TRUE(log.contains("8*24 GC: checkpoint display view out of range")) << log.text();
        EXPECT_TRUE(refused_card_shows_within_its_memories());
        // What a refused restore leaves behind is dropped. The next case needs a newly seated and
        // booted card before vidcomm() can be answered.
        machine.reset();
        card = seat_card();
        ASSERT_NE(card, nullptr);
        boot();
    }
}

TEST_F(DisplayCard824gc, AHeadTheRegistersLeaveAloneMustFitWhereItIsShown)
{
    // Shown by the registers, but with no row length they leave the display
    // where power-on put it (the DRAM screen): a head taller than the DRAM
    // would run the host's rows past its end.
    ASSERT_NE(seat_card("gc_640x480_8bpp"), nullptr);
    // Pixels in VRAM make the saved view one that the registers choose, and a row length of 0 then
    // gives the registers nothing to choose with. The forged height is what the restore must
    // catch.
    priv()->regs.row_longs = 0;
    display()->pixels = priv()->vram;
    display()->height = 100000;
    tqtest::LogCapture log({"video"}, 0);
    // The file is left as saved, since the damage is already in the display itself. The helper is
    // used for its check of the failure flag.
    card = restore_edited([](std::vector<uint8_t> &, size_t, size_t) {});
    EXPECT_EQ(card, nullptr);
    EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
    EXPECT_TRUE(refused_card_shows_within_its_memories());
}

TEST_F(DisplayCard824gc, AViewWhoseRowsAreWiderThanTheirStrideIsRefused)
{
    // Display heads no mode change makes, each saved with its view: rows
    // whose pixels reach past the next row's start would run the last one
    // past the end of the memory shown.
    const struct {
        const char *name;
        bool blank;
        uint32_t width, stride;
    } forged[] = {
        {"DRAM, 640 pixels on 64-byte rows at its end", false, 640, 64},
        {"the blanked shadow, rows of 4M pixels", true, 4000000, 64},
    };
    for (const auto &c : forged) {
        SCOPED_TRACE(c.name);
        machine.reset();
        ASSERT_NE(seat_card("gc_640x480_8bpp"), nullptr);
        display_t *d = display();
        ASSERT_EQ(d->format, (uint32_t)DISPLAY_8BPP_CLUT);
        d->width = c.width;
        d->stride = c.stride;
        // The rows begin so that 480 strides of 64 bytes end exactly at the end of DRAM. A check
        // of stride times height would pass, though the last row's 640 pixels run 576 bytes past
        // the end.
        d->pixels =
            c.blank ? priv()->shadow : priv()->dram + GC824_DRAM_SIZE - c.stride * d->height;
        tqtest::LogCapture log({"video"}, 0);
        card = restore_edited([](std::vector<uint8_t> &, size_t, size_t) {});
        EXPECT_EQ(card, nullptr);
        EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
        EXPECT_TRUE(refused_card_shows_within_its_memories());
    }
}

}  // namespace

// ---- The drawing queue ---------------------------------------------------------

// Big-endian queue records.
struct Records {
    std::vector<uint8_t> bytes;
    // Each value goes in as 16 bits with the high byte first, and negative ones in two's
    // complement: -1 becomes $FF $FF. It returns the object itself, so records can be chained in
    // one expression.
    Records &w(std::initializer_list<int> words)
    {
        for (int v : words) {
            bytes.push_back((uint8_t)(v >> 8));
            bytes.push_back((uint8_t)v);
        }
        return *this;
    }
};

// Fixture with a booted 8-bit card whose port is accepted, ready for drawing records. Coordinates
// in records are local; the screen has them at x + 2 and y + 1, so a rectangle from (-1, -2), top
// first, begins at the screen's corner.
class GcQueue : public DisplayCard824gc {
protected:
    void SetUp() override
    {
        DisplayCard824gc::SetUp();
        ASSERT_NE(seat_card("gc_640x480_8bpp"), nullptr);
        boot();
        ASSERT_EQ(call(1, 0), 3u);
        // A port whose bitmap is the screen, with the origin moved by (h 2, v 1).
        memory_write_16(0x1006, 0x0400);
        memory_write_32(0x1002, kScreen);
        set_cb(0x170, 0x1000);
        memory_write_16(kGcp + 0x184, (uint16_t)-1);
        memory_write_16(kGcp + 0x186, (uint16_t)-2);
        // SetPort uses sequence word 0, so the next numbered call in a derived test must carry 1.
        ASSERT_EQ(call(0x2D, 0), 3u);
        ASSERT_EQ(priv()->port_accepted, 1);
    }
    // Queues the records (after a solid pattern in slot 1) and drains them.
    void draw(const Records &r)
    {
        Records all;
        // Record 113 gives slot 1 eight bytes of $FF. It is 12 bytes long, which moves the test's
        // own records 12 bytes further into the queue.
        all.w({113, 1, -1, -1, -1, -1})
            .bytes.insert(all.bytes.end(), r.bytes.begin(), r.bytes.end());
        // The bytes are copied straight into the card's DRAM at the queue's start, so the card
        // notices nothing until the offset is written below.
        std::memcpy(priv()->dram + 0x76D4 + written, all.bytes.data(), all.bytes.size());
        written += (uint32_t)all.bytes.size();
        // The offset counts from the start of the queue and keeps growing over several draws,
        // because the card goes on from where it stopped.
        set_cb(0x1C0, written);
    }
    // Reads the power-on screen directly, one byte per pixel on 1024-byte rows, so it holds only
    // for that base and 8 bits.
    uint8_t at(int x, int y) { return priv()->dram[0x11400 + y * 1024 + x]; }
    // Every pixel of the top-left w x h is 255 exactly where in(x, y) holds.
    void expect_painted(int w, int h, const std::function<bool(int, int)> &in)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_EQ(at(x, y), in(x, y) ? 255 : 0) << x << ", " << y;
    }
    uint32_t written = 0;
};

TEST_F(GcQueue, LinesPaintTheirPixelsButNotTheirEnd)
{
    // Local (8, 9) to (18, 9) is (10, 10) to (20, 10) on the screen.
    draw(Records().w({104, 0, 9, 8}).w({1, 0, 9, 18}));
    expect_painted(24, 12, [](int x, int y) { return y == 10 && x >= 10 && x < 20; });
    EXPECT_EQ(priv()->pen_h, 20);
    EXPECT_EQ(priv()->pen_v, 10);
    EXPECT_EQ(priv()->objects, 1u);
    EXPECT_EQ(priv()->drained, written);

    // A steep line from (0, 0) to (2, 4): Bresenham steps worked by hand.
    std::memset(priv()->dram + 0x11400, 0, 1024 * 16);
    draw(Records().w({104, 0, -1, -2}).w({1, 0, 3, 0}));
    // The line is taller than wide, so there is one pixel for each of the rows 0 to 3. The end
    // point (2, 4) is left out.
    const std::set<std::pair<int, int>> want = {{0, 0}, {1, 1}, {1, 2}, {2, 3}};
    expect_painted(8, 8, [&](int x, int y) { return want.count({x, y}) != 0; });

    // A 2 x 3 pen paints its rectangle at each step.
    std::memset(priv()->dram + 0x11400, 0, 1024 * 16);
    // Record 110 gives height 3, then width 2. The line steps over columns 0, 1 and 2, and the
    // pen's two columns reach one further, to column 3.
    draw(Records().w({110, 0, 3, 2}).w({104, 0, -1, -2}).w({1, 0, -1, 1}));
    expect_painted(8, 8, [](int x, int y) { return x < 4 && y < 3; });
}

TEST_F(GcQueue, RectanglesPaintAndFrame)
{
    const struct {
        const char *name;
        int frame, pen;
        std::function<bool(int, int)> in;
    } cases[] = {
        {"painted", 0, 1, [](int x, int y) { return x >= 4 && x < 12 && y >= 3 && y < 9; }},
        {"framed", 1, 1,
         [](int x, int y) {
             // A frame lies inside the rectangle: the outermost painted columns are 4 and 11 and
             // the rows 3 and 8, not one beyond.
             return x >= 4 && x < 12 && y >= 3 && y < 9 && (x == 4 || x == 11 || y == 3 || y == 8);
         }},
        {"framed with a half-width pen", 1, 4,
         [](int x, int y) { return x >= 4 && x < 12 && y >= 3 && y < 9; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one screen, so the rows used are cleared before each drawing. A 4-pixel
        // pen fills the 8-pixel width from both sides and leaves no hole.
        std::memset(priv()->dram + 0x11400, 0, 1024 * 16);
        // Local rect top 2, left 2, bottom 8, right 10.
        draw(Records().w({110, 0, c.pen, c.pen}).w({5, c.frame, 2, 2, 8, 10}));
        expect_painted(16, 12, c.in);
    }
}

TEST_F(GcQueue, PolygonsAndRegionsFillTheirInsides)
{
    // A closed rectangle polygon (last point = first): no extra edge.
    draw(Records().w({7, 0, 30, 1, 0, 5, 6, 1, 0, 1, 6, 5, 6, 5, 0, 1, 0}));
    expect_painted(12, 10, [](int x, int y) { return x >= 2 && x < 8 && y >= 2 && y < 6; });
    EXPECT_EQ(priv()->pen_h, 2) << "the pen is on the first point";

    // A frame region: columns 2..7 of rows 2..7 but the middle 4..5 x 4..5.
    std::memset(priv()->dram + 0x11400, 0, 1024 * 16);
    Records region;
    // After the 44-byte size and the bounds, each group is a row, the columns where the inside
    // changes, and $7FFF. Row 1 switches 0 to 6 on, row 3 switches 2 to 4 off, row 5 switches them
    // on again and row 7 ends the region.
    region.w({8, 0, 44,     1, 0, 7, 6,      1, 0, 6, 0x7FFF, 3,
              2, 4, 0x7FFF, 5, 2, 4, 0x7FFF, 7, 0, 6, 0x7FFF, 0x7FFF});
    draw(region);
    expect_painted(12, 10, [](int x, int y) {
        return x >= 2 && x < 8 && y >= 2 && y < 8 && !(x >= 4 && x < 6 && y >= 4 && y < 6);
    });
}

TEST_F(GcQueue, RegionRecordsClipAndABadOneClearsItsClip)
{
    // Region 1 is the local rect (0, 0)-(4, 4): screen columns 2..5, rows 1..4.
    draw(Records().w({106, 10, 0, 0, 4, 4}).w({5, 0, -1, -2, 20, 20}));
    expect_painted(12, 10, [](int x, int y) { return x >= 2 && x < 6 && y >= 1 && y < 5; });
    EXPECT_EQ(priv()->region_len[0], 10u);
    // The bounds are kept in screen coordinates: the bottom, 4, becomes 5 with the origin's 1.
    EXPECT_EQ(priv()->clip_bounds[2], 5);

    // Size 9 is no region: no clipping by it any more.
    std::memset(priv()->dram + 0x11400, 0, 1024 * 16);
    draw(Records().w({106, 9, 0, 0, 4, 4}).w({5, 0, -1, -2, 20, 20}));
    EXPECT_EQ(priv()->region_len[0], 0u);
    expect_painted(12, 10, [](int, int) { return true; });
}

TEST_F(GcQueue, StateRecordsSetTheDrawingState)
{
    // Where a record has two sizes or offsets, the vertical one comes first: 110 gives height 5
    // and width 7, and 117 gives 3 down and 4 across.
    draw(Records()
             .w({100, 0, 0, 0, 0, 0})  // black foreground
             .w({107, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0})
             .w({105, 11})
             .w({110, 0, 5, 7})
             .w({117, 0, 3, 4})
             .w({115, 2})
             .w({112, 0, 100, 200, 300, 0, 0, 0}));
    // Black is found in the colour table as entry 1, unlike the 255 that a batch paints with when
    // it sets no colour. White gives entry 0.
    EXPECT_EQ(priv()->fg, 1u);
    EXPECT_EQ(priv()->bg, 0u);
    EXPECT_EQ(priv()->mode, 11);
    EXPECT_EQ(priv()->pen_height, 5);
    EXPECT_EQ(priv()->pen_width, 7);
    EXPECT_EQ(priv()->pat_origin_v, 3);
    EXPECT_EQ(priv()->pat_origin_h, 4);
    EXPECT_EQ(priv()->pat_slot, 2);
    EXPECT_EQ(priv()->op_red, 100);
    EXPECT_EQ(priv()->op_blue, 300);
    EXPECT_EQ(priv()->hilite, 1u);
}

TEST_F(GcQueue, DitherRecordsQuantiseColours)
{
    draw(Records().w({116, 0, 3, 0xFFFF, 0xFFFF, 0xFFFF}));
    EXPECT_EQ(priv()->pat_type[3], 2);
    for (int pos = 0; pos < 4; pos++)
        EXPECT_EQ(priv()->dither[3][pos], 0u) << "white is colour-table entry 0";
    // Level 1 of 13 in red only: $5555 at position 0 and black elsewhere.
    uint16_t level1 = (uint16_t)(0x13B13B13ull / 65536 + 1);
    draw(Records().w({116, 0, 1, level1, 0, 0}));
    const uint8_t *clut = priv()->clut;
    auto nearest = [&](int r) {
        int best = 0, best_d = 1 << 30;
        for (int i = 0; i < 256; i++) {
            int d = (r - clut[4 * i]) * (r - clut[4 * i]) + clut[4 * i + 1] * clut[4 * i + 1] +
                    clut[4 * i + 2] * clut[4 * i + 2];
            // Only a smaller distance replaces the choice, so the lowest index wins a tie. For
            // (85, 0, 0) the ramp gives entry 28: 57² + 2 * 28² = 4817, against 4818 for entry 29.
            if (d < best_d)
                best_d = d, best = i;
        }
        return (uint32_t)best;
    };
    EXPECT_EQ(priv()->dither[1][0], nearest(0x55));
    for (int pos = 1; pos < 4; pos++)
        EXPECT_EQ(priv()->dither[1][pos], 1u);
}

// Below 8 bits a component takes one of five levels, full white the top
// one: level L lights the first L positions in the order 0, 3, 1, 2.
TEST_F(GcQueue, OneBitDitherLevelsReachFullWhite)
{
    // Only the format changes. The test looks at the dither values and not at the screen, so the
    // rest of the display can stay as it is.
    priv()->display.format = DISPLAY_1BPP;
    const struct {
        uint16_t component;
        uint32_t pixels[4];  // 0 white, 1 black
    } cases[] = {
        {0, {1, 1, 1, 1}},
        {(uint16_t)(0x33333333ull / 65536 + 1), {0, 1, 1, 1}},
        {(uint16_t)(2 * 0x33333333ull / 65536 + 1), {0, 1, 1, 0}},
        {(uint16_t)(3 * 0x33333333ull / 65536 + 1), {0, 0, 1, 0}},
        {(uint16_t)(4 * 0x33333333ull / 65536 + 1), {0, 0, 0, 0}},
        {0xFFFF, {0, 0, 0, 0}},
    };
    // Each component is the first that reaches its level: a fifth of 65536 is 13107.2, so level 1
    // begins at $3334, or 13108. Level 2 lights positions 0 and 3 and leaves 1 and 2 black.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.component);
        int v = c.component;
        draw(Records().w({116, 0, 2, v, v, v}));
        for (int pos = 0; pos < 4; pos++)
            EXPECT_EQ(priv()->dither[2][pos], c.pixels[pos]) << "position " << pos;
    }
}

TEST_F(GcQueue, AnUnknownCodeEndsTheDrain)
{
    tqtest::LogCapture log({"video"}, 1);
    // The bad record sits behind the 12-byte pattern record, so the address logged is $76D4 + 12 =
    // $76E0. The rectangle after it is valid and must still not appear.
    draw(Records().w({0, 0}).w({5, 0, 0, 0, 4, 4}));
    EXPECT_TRUE(log.contains("8*24 GC QD: DrawMultiObject: unknown opCode $00 @dram $076e0"))
        << log.text();
    expect_painted(8, 8, [](int, int) { return false; });
    // The offsets have to move past the bad bytes, or the next drain would meet the same code
    // again.
    EXPECT_EQ(priv()->consumed, written) << "the bytes are consumed all the same";
}

TEST_F(GcQueue, OvalsAndRoundedRectanglesCutTheirCorners)
{
    // A 4 x 4 oval at the screen's corner: worked by hand from the inset
    // rule, rows 0 and 3 stand in by one pixel.
    draw(Records().w({3, 0, -1, -2, 3, 2}));
    expect_painted(8, 8, [](int x, int y) {
        return y < 4 && x < 4 && ((y == 1 || y == 2) || (x == 1 || x == 2));
    });
    EXPECT_EQ(priv()->objects, 1u);

    // An 8 x 6 rounded rectangle with 4 x 4 corners.
    std::memset(priv()->dram + 0x11400, 0, 1024 * 16);
    // The last two words are the corner oval's size. With 4 x 4 corners the first and last rows
    // lose one pixel at each end.
    draw(Records().w({4, 0, -1, -2, 5, 6, 4, 4}));
    expect_painted(10, 8, [](int x, int y) {
        return y < 6 && x < 8 && (y == 0 || y == 5 ? x >= 1 && x < 7 : true);
    });

    // Framed, a 20 x 20 oval keeps its middle.
    std::memset(priv()->dram + 0x11400, 0, 1024 * 32);
    // The middle must be empty and the outermost pixel of three sides set, so the frame lies
    // inside the 20 x 20 rectangle.
    draw(Records().w({3, 1, -1, -2, 19, 18}));
    EXPECT_EQ(at(10, 10), 0);
    EXPECT_EQ(at(0, 10), 255);
    EXPECT_EQ(at(10, 0), 255);
    EXPECT_EQ(at(19, 10), 255);
}

TEST_F(GcQueue, ANegativeArcDrawsTheSameWedge)
{
    auto picture = [&](int start, int arc) {
        std::memset(priv()->dram + 0x11400, 0, 1024 * 48);
        draw(Records().w({2, 0, -1, -2, 39, 38, start, arc}));
        std::vector<uint8_t> out;
        // The window is 4 pixels larger than the 40 x 40 disc on two sides, so painting outside it
        // is seen too.
        for (int y = 0; y < 44; y++)
            out.insert(out.end(), priv()->dram + 0x11400 + y * 1024,
                       priv()->dram + 0x11400 + y * 1024 + 44);
        return out;
    };
    std::vector<uint8_t> quadrant = picture(0, 90);
    // Starting at 90 and going back 90 covers the same angles as 0 to 90. Angle 0 points up and
    // they run clockwise, so the wedge is the upper right quarter.
    EXPECT_EQ(picture(90, -90), quadrant);
    int painted = 0;
    for (int y = 0; y < 44; y++)
        for (int x = 0; x < 44; x++)
            if (quadrant[y * 44 + x]) {
                painted++;
                EXPECT_TRUE(x >= 19 && y < 21 && x < 40) << x << ", " << y;
            }
    // A quarter of the disc is about 3.14 * 20² / 4 = 314 pixels. The limits leave room for how
    // the edges are rounded.
    EXPECT_GT(painted, 200) << "about a quarter of a 40 x 40 disc";
    EXPECT_LT(painted, 400);
}

// ---- CopyBits ------------------------------------------------------------------

class GcCopyBits : public GcQueue {
public:  // the decline table's set-ups reach the helpers
    // Writes big-endian into the DRAM behind the command block, past the bus, so no store can
    // start anything. The card looks at the parameters when the doorbell rings.
    void put16(uint32_t offset, int v)
    {
        uint8_t *at = priv()->dram + 0x7000 + offset;
        at[0] = (uint8_t)(v >> 8);
        at[1] = (uint8_t)v;
    }
    void put32(uint32_t offset, uint32_t v)
    {
        put16(offset, (int)(v >> 16));
        put16(offset + 2, (int)(v & 0xFFFF));
    }
    // The order is top, left, bottom, right, as in the drawing records.
    void rect(uint32_t offset, int top, int left, int bottom, int right)
    {
        put16(offset, top);
        put16(offset + 2, left);
        put16(offset + 4, bottom);
        put16(offset + 6, right);
    }
    // A map at command-block offset m: a pixel map when pixel_size > 0.
    void map(uint32_t m, uint32_t base, int row_bytes, int pixel_size, int height, int width)
    {
        put32(m, base);
        // The top bit of the row bytes is what marks a pixel map. Without it the map is a one-bit
        // bitmap.
        put16(m + 4, row_bytes | (pixel_size ? 0x8000 : 0));
        rect(m + 6, 0, 0, height, width);
        put16(m + 14, 0);
        put16(m + 32, pixel_size);
        put32(m + 42, 0);
    }
    // The screen as destination, black on white, no mask or regions.
    void screen_destination()
    {
        // This overwrites the destination map, mask, regions and colours, so an earlier case
        // cannot leak into the next. Source map and rectangles are left for the test to set.
        map(0x5A, kScreen, 1024, 8, 480, 640);
        put32(0xC2, 0);
        for (uint32_t r : {0x118u, 0x11Cu, 0x120u})
            put32(r, 0);
        for (int i = 0; i < 3; i++) {
            put16(0x140 + 2 * i, 0);
            put16(0x146 + 2 * i, 0xFFFF);
        }
    }
    // Returns 1 when the card did the transfer and 0 when it declined. A decline is an accepted
    // call with status 3, so it uses up a sequence number too.
    uint32_t blit(int mode)
    {
        put16(0x58, mode);
        EXPECT_EQ(call(0x15, seq), 3u);
        seq++;
        return cb(0x1C);
    }
    void fill_screen()
    {
        // Each pixel can be worked out again from its place as x * 7 + y * 3 in 8 bits, so a test
        // can tell an untouched or moved pixel without keeping a copy.
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 64; x++)
                priv()->dram[0x11400 + y * 1024 + x] = (uint8_t)(x * 7 + y * 3);
    }
    // The fixture's set-up used 0 for SetPort. A test that uses call() itself must count this up
    // as well, or the next transfer is refused.
    uint32_t seq = 1;
};

TEST_F(GcCopyBits, AOneBitSourceInEverySourceMode)
{
    // An 8 x 16 bit map in guest memory at $2000.
    const uint8_t bits[16] = {0xF0, 0x0F, 0xAA, 0x55, 0x81, 0x7E, 0xFF, 0x00,
                              0x3C, 0xC3, 0x12, 0x34, 0x00, 0xFF, 0x99, 0x66};
    for (int i = 0; i < 16; i++)
        memory_write_8(0x2000 + i, bits[i]);
    for (int mode = 0; mode < 8; mode++) {
        SCOPED_TRACE(mode);
        // Modes 1 to 3 and 5 to 7 combine with what is on the screen, so it is filled anew for
        // each mode.
        fill_screen();
        screen_destination();
        map(0x8E, 0x2000, 2, 0, 8, 16);
        rect(0x100, 10, 20, 18, 36);
        rect(0x108, 0, 0, 8, 16);
        ASSERT_EQ(blit(mode), 1u);
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 64; x++) {
                uint8_t before = (uint8_t)(x * 7 + y * 3), want = before;
                if (y >= 10 && y < 18 && x >= 20 && x < 36) {
                    // Picks the source bit, leftmost pixel from the highest bit. Pixel (20, 10) is
                    // bit 7 of $F0, so 1.
                    int s = bits[(y - 10) * 2 + (x - 20) / 8] >> (7 - (x - 20) % 8) & 1;
                    // Black (entry 1) where the source bit differs from the not
                    // flag, white (entry 0) elsewhere.
                    uint8_t v = s != mode / 4 ? 1 : 0;
                    // The lower two bits of the mode choose copy, or, exclusive or, or clear, and
                    // bit 2 inverts the source. As v is 0 or 1, only the lowest bit changes
                    // outside copy: pixel (20, 10) goes from 170 to 171 in mode 2.
                    switch (mode % 4) {
                    case 0:
                        want = v;
                        break;
                    case 1:
                        want = before | v;
                        break;
                    case 2:
                        want = before ^ v;
                        break;
                    default:
                        want = before & (uint8_t)~v;
                    }
                }
                ASSERT_EQ(at(x, y), want) << x << ", " << y;
            }
    }
}

TEST_F(GcCopyBits, ScrollingDownWithinTheScreenLeavesNoSmear)
{
    fill_screen();
    screen_destination();
    // Source and destination are the same memory, one row apart. Copied from the top, row 0 would
    // run down through the whole area, so the rows must go from the bottom up.
    map(0x8E, kScreen, 1024, 8, 480, 640);
    rect(0x108, 0, 0, 10, 64);
    rect(0x100, 1, 0, 11, 64);
    ASSERT_EQ(blit(0), 1u);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 64; x++) {
            // Inside the area each row shows the old row above it; row 5 holds what row 4 had.
            int from = y >= 1 && y < 11 ? y - 1 : y;
            ASSERT_EQ(at(x, y), (uint8_t)(x * 7 + from * 3)) << x << ", " << y;
        }
    // And right by three columns in the per-pixel path (xor cannot move rows).
    fill_screen();
    rect(0x108, 0, 0, 4, 20);
    // The destination overlaps its source by 17 columns. If pixels were read after being changed,
    // column 6 would take the new column 3 instead of the old one.
    rect(0x100, 0, 3, 4, 23);
    ASSERT_EQ(blit(2), 1u);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 30; x++) {
            uint8_t before = (uint8_t)(x * 7 + y * 3);
            uint8_t want =
                x >= 3 && x < 23 ? (uint8_t)(before ^ (uint8_t)((x - 3) * 7 + y * 3)) : before;
            ASSERT_EQ(at(x, y), want) << x << ", " << y;
        }
}

TEST_F(GcCopyBits, MasksAndClipRegionsLimitTheTransfer)
{
    fill_screen();
    screen_destination();
    // A deep source: 8 x 8 pixels of value 200 + x in guest memory at $3000.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            memory_write_8(0x3000 + y * 8 + x, (uint8_t)(200 + x));
    map(0x8E, 0x3000, 8, 8, 8, 8);
    rect(0x108, 0, 0, 8, 8);
    rect(0x100, 0, 0, 8, 8);
    // Mask: a one-bit 8 x 8 map at $3100 with only even columns set.
    map(0xC2, 0x3100, 1, 0, 8, 8);
    for (int y = 0; y < 8; y++)
        memory_write_8(0x3100 + y, 0xAA);
    // These two words are the top left corner of the mask's rectangle, so mask column x belongs to
    // source column x.
    put16(0x110, 0);
    put16(0x112, 0);
    // Clip region 2: rows 2..5 of every column.
    const uint8_t region[10] = {0, 10, 0, 2, 0, 0, 0, 6, 0, 100};
    for (int i = 0; i < 10; i++)
        memory_write_8(0x3200 + i, region[i]);
    // Each clip region has a pointer and a size in separate places: the one at $11C goes with the
    // size at $15E.
    put32(0x11C, 0x3200);
    put16(0x15E, 10);
    ASSERT_EQ(blit(0), 1u);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) {
            // Mask and region both have to allow a pixel. $AA sets columns 0, 2, 4 and 6, and the
            // region leaves rows 2 to 5.
            bool drawn = x < 8 && y >= 2 && y < 6 && x % 2 == 0;
            ASSERT_EQ(at(x, y), drawn ? (uint8_t)(200 + x) : (uint8_t)(x * 7 + y * 3))
                << x << ", " << y;
        }
}

// Every case starts from a transfer that would be done and spoils one thing, so the log line
// expected names that thing. A decline must draw nothing, since the result 0 leaves the work to
// the caller.
TEST_F(GcCopyBits, TransfersItCannotReproduceAreDeclined)
{
    tqtest::LogCapture log({"video"}, 2);
    const struct {
        const char *name;
        std::function<void(GcCopyBits *)> setup;
        int mode;
        const char *line;
    } cases[] = {
        {"one byte off the screen", [](GcCopyBits *t) { t->put32(0x5A, kScreen + 1); }, 0,
         "8*24 GC QD: blit declined: mode $0 dst $9c011401 (screen $9c011400)"},
        {"a pattern mode", [](GcCopyBits *) {}, 8,
         "8*24 GC QD: blit declined: mode $8 dst $9c011400 (screen $9c011400)"},
        {"stretched", [](GcCopyBits *t) { t->rect(0x108, 0, 0, 8, 7); }, 0,
         "8*24 GC QD: blit declined: stretched 8x7 -> 8x8"},
        {"deep source of another depth", [](GcCopyBits *t) { t->put16(0x8E + 32, 16); }, 0,
         "8*24 GC QD: blit declined: depth 8 dstPS 8 srcPS 16"},
        {"pixel map version 4", [](GcCopyBits *t) { t->put16(0x8E + 14, 4); }, 0,
         "8*24 GC QD: blit: pmVersion 4 source declined"},
        {"colourised", [](GcCopyBits *t) { t->put16(0x140, 0x1234); }, 0,
         "8*24 GC QD: blit declined: colorized fg 1234/0000/0000 bk ffff/ffff/ffff"},
        {"colour tables differ",
         [](GcCopyBits *t) {
             // Both tables are given and differ. Zero in both maps, as the common set-up leaves
             // them, is no reason to decline.
             t->put32(0x8E + 42, 0x3300);
             t->put32(0x5A + 42, 0x3400);
         },
         0,
         "8*24 GC QD: blit declined: src ctab $00003300 != dst ctab $00003400 (needs ITab remap)"},
        {"a region too short",
         [](GcCopyBits *t) {
             t->put32(0x120, 0x3200);
             // 9 is one byte less than the smallest region, a size word and a rectangle.
             t->put16(0x160, 9);
         },
         0, "8*24 GC QD: blit declined: region 2 @$00003200 size 9 unfetchable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill_screen();
        screen_destination();
        map(0x8E, 0x3000, 8, 8, 8, 8);
        rect(0x108, 0, 0, 8, 8);
        rect(0x100, 0, 0, 8, 8);
        c.setup(this);
        // Cleared after the set-up, so a line left by the previous case cannot satisfy this one.
        log.clear();
        EXPECT_EQ(blit(c.mode), 0u);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(at(0, 0), 0);
        EXPECT_EQ(at(1, 0), 7) << "the screen is unchanged";
    }
    // force_decline declines before anything is checked.
    screen_destination();
    priv()->force_decline = 1;
    EXPECT_EQ(blit(0), 0u);
}

// ---- The PixPat cache ------------------------------------------------------------

class GcPixPat : public GcCopyBits {
protected:
    // A pattern's pixel map at $4000 (bounds 0, 0, height, width), pixels at
    // $4100 (value (i + j) mod 2 at 8 bits), colour table at $4800 with
    // entry 0 white and entry 1 black.
    uint32_t cache(uint32_t key, int width, int height, int depth = 8)
    {
        memory_write_16(0x4004, 0x8000 | 64);
        memory_write_16(0x4006, 0);
        memory_write_16(0x4008, 0);
        memory_write_16(0x400A, height);
        memory_write_16(0x400C, width);
        memory_write_16(0x4020, depth);
        for (int i = 0; i < 16; i++)
            for (int j = 0; j < 64; j++)
                memory_write_8(0x4100 + i * 64 + j, (uint8_t)((i + j) % 2));
        for (int c = 0; c < 3; c++) {
            // Colour table entries follow an 8-byte head and are 8 bytes each: the value, then
            // red, green and blue. Entry 0's colour is thus at +10 and entry 1 begins at +16.
            memory_write_16(0x4800 + 8 + 2 + 2 * c, 0xFFFF);
            memory_write_16(0x4800 + 16 + 2 + 2 * c, 0);
        }
        memory_write_16(0x4800 + 16, 1);
        put32(0x64C, key);
        put32(0x650, 1);
        put32(0x654, 0x4000);
        put32(0x658, 0x4100);
        put32(0x65C, 0x4800);
        // The high word holds the number of the last entry, so 1 means entries 0 and 1.
        put32(0x660, 1u << 16);  // two entries searched
        EXPECT_EQ(call(0x0C, seq), 3u);
        seq++;
        return cb(0x1C);
    }
    // Selects the cached 16 x 16 pattern key into slot 2 and paints a
    // rectangle with it: the screen tiles it from the origins (screen =
    // local + (2, 1)).
    void paint_from_slot_2(uint32_t key)
    {
        // The key takes two words and the upper one is 0 here, so only keys below $10000 work with
        // this helper.
        draw(Records().w({114, 2, 0, (int)key}).w({115, 2}).w({5, 0, -1, -2, 7, 14}));
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 20; x++) {
                // The pattern starts at the port's origin, screen (2, 1), and wraps every 16
                // pixels. Pixel (0, 0) takes column 14 of row 15, and (14 + 15) % 2 = 1 is black.
                uint8_t want =
                    x < 16 && y < 8 ? (uint8_t)((((x - 2) & 15) + ((y - 1) & 15)) % 2) : 0;
                ASSERT_EQ(at(x, y), want) << x << ", " << y;
            }
        EXPECT_EQ(priv()->pat_type[2], 3);
    }
};

TEST_F(GcPixPat, PatternsAreCachedAsPixelsAndSelectedBySlots)
{
    tqtest::LogCapture log({"video"}, 2);
    ASSERT_EQ(cache(0x1111, 16, 16), 1u);
    EXPECT_TRUE(log.contains("8*24 GC QD: func $0C: cached PixPat $00001111 16x16 depth 8"));
    const gc824_cache_t &e = priv()->cache[0];
    ASSERT_EQ(e.key, 0x1111u);
    ASSERT_EQ(e.width, 16u);
    // Cached pixels are one 32-bit value each, already turned into what the screen needs. The
    // second row of a pattern 16 wide begins at index 16.
    const uint32_t *pixels = reinterpret_cast<const uint32_t *>(e.data);
    EXPECT_EQ(pixels[0], 0u) << "white";
    EXPECT_EQ(pixels[1], 1u) << "black";
    EXPECT_EQ(pixels[16], 1u);

    // Select it into slot 2 and paint a rectangle.
    paint_from_slot_2(0x1111);

    // Disposal of the key reverts the slot.
    put32(0x64C, 0x1111);
    // Disposal must reach the slot too, or it would go on naming a pattern that is gone.
    EXPECT_EQ(call(0x2C, seq++), 3u);
    EXPECT_EQ(priv()->cache[0].key, 0u);
    EXPECT_EQ(priv()->pat_type[2], 0);
}

TEST_F(GcPixPat, CachedPatternsAndTheScreenSurviveACheckpoint)
{
    ASSERT_EQ(cache(0x1111, 16, 16), 1u);
    // A second pattern that is not square fills entry 1, so mixed-up width and height or a lost
    // entry would show after the restore.
    ASSERT_EQ(cache(0x2222, 8, 4), 1u);
    card = save_and_restore("824gc");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(display()->pixels, priv()->dram + 0x11400) << "the power-on screen in DRAM";
    EXPECT_EQ(display()->stride, 1024u);
    EXPECT_EQ(display()->width, 640u);
    const gc824_cache_t &e = priv()->cache[1];
    EXPECT_EQ(e.key, 0x2222u);
    EXPECT_EQ(e.width, 8u);
    EXPECT_EQ(e.height, 4u);
    EXPECT_EQ(e.format, (uint8_t)DISPLAY_8BPP_CLUT);

    // The pattern draws after the restore as it did before.
    paint_from_slot_2(0x1111);

    // A PixPat size that disagrees with its pixels fails the restore.
    tqtest::LogCapture log({"video"}, 0);
    card = restore_edited([](std::vector<uint8_t> &b, size_t, size_t payload) {
        // The width goes from 8 to 16 while the saved pixels are still 8 x 4.
        b[payload + 8 + 12] = 16;  // entry 1's width
    });
    EXPECT_EQ(card, nullptr);
    EXPECT_TRUE(log.contains("8*24 GC: checkpoint display view out of range")) << log.text();
}

TEST_F(GcPixPat, PatternsOutsideTheEnvelopeAreDeclined)
{
    tqtest::LogCapture log({"video"}, 1);
    EXPECT_EQ(cache(0x2222, 16, 12), 0u);
    EXPECT_TRUE(
        log.contains("8*24 GC QD: func $0C: PixPat 16x12 depth 8 outside envelope — declined"));
    EXPECT_EQ(cache(0x2222, 8, 8, 16), 0u);
    EXPECT_TRUE(
        log.contains("8*24 GC QD: func $0C: PixPat 8x8 depth 16 outside envelope — declined"));
    // Key 0 is the mark of a free entry, so it cannot name a pattern.
    EXPECT_EQ(cache(0, 8, 8), 0u);
    EXPECT_TRUE(log.contains("8*24 GC QD: func $0C: bad args (key $00000000 type 1) — declined"));
    for (const gc824_cache_t &e : priv()->cache)
        EXPECT_EQ(e.key, 0u);
}

TEST_F(GcPixPat, AFifthKeyReplacesRoundRobinAndKeyZeroFreesAll)
{
    for (uint32_t key = 1; key <= 4; key++)
        ASSERT_EQ(cache(key, 8, 8), 1u);
    EXPECT_EQ(priv()->pixpat_next, 0u);
    // Key 2 is there already, so its entry is used again and the place for the next replacement
    // does not move.
    ASSERT_EQ(cache(2, 4, 4), 1u);
    EXPECT_EQ(priv()->cache[1].width, 4u) << "the same key is refilled in place";
    EXPECT_EQ(priv()->pixpat_next, 0u);
    // All four entries are taken, so the new key replaces entry 0, and entry 1 is next.
    ASSERT_EQ(cache(5, 8, 8), 1u);
    EXPECT_EQ(priv()->cache[0].key, 5u);
    EXPECT_EQ(priv()->pixpat_next, 1u);
    put32(0x64C, 0);
    EXPECT_EQ(call(0x2C, seq++), 3u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(priv()->cache[i].key, 0u) << i;
}

TEST_F(GcPixPat, APatternMadeForAnotherFormatAbortsTheBatch)
{
    ASSERT_EQ(cache(0x3333, 8, 8), 1u);
    // The pattern was stored for 8-bit pixels. Under another format the key is still there, but
    // its pixels no longer fit the screen, so the lookup must miss.
    priv()->display.format = DISPLAY_32BPP_XRGB;
    tqtest::LogCapture log({"video"}, 0);
    // Cleared just before the draw, so that staying clear shows that the dropped rectangle did not
    // touch the frame.
    priv()->display.dirty[DISPLAY_DIRTY_FRAME] = 0;
    draw(Records().w({114, 1, 0, 0x3333}).w({5, 0, -1, -2, 4, 4}));
    EXPECT_TRUE(log.contains(
        "8*24 GC QD: op $72: PixPat $00003333 not in the type-5 cache — batch aborted"));
    EXPECT_EQ(priv()->pat_type[1], 0);
    EXPECT_EQ(priv()->objects, 0u) << "the rest of the stretch is dropped";
    EXPECT_EQ(priv()->display.dirty[DISPLAY_DIRTY_FRAME], 0);
}

// ---- Text ------------------------------------------------------------------------

class GcText : public GcCopyBits {
protected:
    // A two-character strike ('A', 'B' and the missing glyph, 2 rows of one
    // word) at $5800 and a width table at $5000 (A 4, B 3, Z 5 pixels)
    // naming it.
    void fonts()
    {
        // After 13 head words come two rows of bits, four glyph edges and four offset/width words.
        // The ninth word, 11, leads from itself to the offset/width words at index 19. A has
        // columns 0 to 2, B 3 and 4, and the missing glyph 5 to 7; $0102 puts B one pixel right of
        // the pen.
        const int strike[] = {0, 65,     66,     4, 0, 0, 0, 2, 11,     2, 0,     0,
                              1, 0xED00, 0xB600, 0, 3, 5, 8, 3, 0x0102, 3, 0xFFFF};
        for (size_t i = 0; i < sizeof strike / sizeof strike[0]; i++)
            memory_write_16(0x5800 + 2 * (uint32_t)i, (uint16_t)strike[i]);
        for (uint32_t i = 0; i < 1076; i += 4)
            memory_write_32(0x5000 + i, 0);
        // Widths are 16.16 fixed point, one long per character code, so 4 pixels are 4 << 16.
        memory_write_32(0x5000 + 4 * 'A', 4 << 16);
        memory_write_32(0x5000 + 4 * 'B', 3 << 16);
        memory_write_32(0x5000 + 4 * 'Z', 5 << 16);
        // The width table names its strike here, with the same key that download() and the font
        // swap record use.
        memory_write_32(0x5000 + 1040, 0x77);
    }
    uint32_t download(uint32_t mask, uint32_t strike_key)
    {
        put32(0x64C, mask);
        put32(0x650, 0x55);
        put32(0x654, 0x5000);
        put32(0x658, strike_key);
        put32(0x65C, 0x5800);
        // The strike's length in bytes: 23 words of 2.
        put32(0x660, 46);
        EXPECT_EQ(call(0x30, seq), 3u);
        seq++;
        return cb(0x1C);
    }
    // Font swap, pen at screen (10, 10), and the run "ABZ" advancing 20.
    Records run()
    {
        // 'Z' lies beyond the strike's last character, so the missing glyph stands in for it, but
        // the width table still supplies its advance.
        return Records()
            .w({103, 0, 0, 0x77, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0x55})
            .w({104, 0, 9, 8})
            .w({6, 3, 0, 0, 0, 1, 20, 0, 0x4142, 0x5A00});
    }
    void fill_rows()
    {
        // 7 is neither the ink (255) nor the background (0), so painted and untouched pixels can
        // be told apart.
        for (int y = 6; y < 12; y++)
            std::memset(priv()->dram + 0x11400 + y * 1024, 7, 40);
    }
};

TEST_F(GcText, ARunDrawsItsGlyphsAndTheMissingGlyph)
{
    fonts();
    ASSERT_EQ(download(3, 0x77), 1u);
    // The strike's two rows stand above the baseline at 10, on rows 8 and 9. A begins at 10, B's
    // pen is at 10 + 4 = 14 and its offset puts it at 15, and the missing glyph begins at 14 + 3 =
    // 17.
    const std::set<std::pair<int, int>> ink = {{10, 8}, {11, 8}, {12, 8}, {10, 9}, {12, 9}, {16, 8},
                                               {15, 9}, {17, 8}, {19, 8}, {17, 9}, {18, 9}};
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        fill_rows();
        tqtest::LogCapture log({"video"}, 0);
        Records r = Records().w({105, mode});
        Records text = run();
        r.bytes.insert(r.bytes.end(), text.bytes.begin(), text.bytes.end());
        draw(r);
        EXPECT_TRUE(log.lines().empty()) << log.text();
        for (int y = 6; y < 12; y++)
            for (int x = 0; x < 40; x++) {
                // Mode 0 clears the box behind the text over the whole advance of 20, columns 10
                // to 29. Mode 1 adds only the ink and leaves the 7s.
                uint8_t want = ink.count({x, y})                                    ? 255
                               : mode == 0 && y >= 8 && y < 10 && x >= 10 && x < 30 ? 0
                                                                                    : 7;
                ASSERT_EQ(at(x, y), want) << x << ", " << y;
            }
        // The widths add up to 4 + 3 + 5 = 12, but the record says 20, so the pen ends at 10 + 20.
        EXPECT_EQ(priv()->pen_h, 30) << "the run's advance, not the widths";
        EXPECT_EQ(priv()->pen_frac, 0);
    }
}

TEST_F(GcText, WithoutFontsARunIsDroppedButThePenMoves)
{
    fonts();
    // The width table is loaded before the strike is looked at, so it stays cached though the call
    // returns 0.
    ASSERT_EQ(download(3, 0), 0u) << "a zero strike key stops the download";
    EXPECT_EQ(priv()->cache[4].key, 0x55u) << "the width table is kept";
    ASSERT_EQ(download(3, 0x77), 1u);
    EXPECT_EQ(call(0x17, seq++), 3u);  // PQDInit frees the fonts
    tqtest::LogCapture log({"video"}, 0);
    fill_rows();
    draw(run());
    EXPECT_TRUE(
        log.contains("8*24 GC QD: opSwapFont: cache miss (wt key $00000055) — text will drop"));
    EXPECT_TRUE(log.contains("8*24 GC QD: opText with no cached font — run dropped"));
    // The advance is in the record itself, so the pen can move without a font, and text after a
    // dropped run still lands in the right place.
    EXPECT_EQ(priv()->pen_h, 30);
    EXPECT_EQ(at(10, 8), 7);
}
