/*
 * Checks what board families share: the parameter memory a new machine starts with, and the
 * floppy, mouse and key entry points. The parameter-memory checks go through Pram, which creates a
 * machine, copies its 256 bytes out and frees it, so the expectations compare plain bytes. The
 * input checks create one machine and call the board functions on it directly, without booting it.
 */
#include "core/board_ops.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/peripherals/chips/rtc.h"
#include "test_board.h"

using namespace machine_test;

namespace {

// Parameter-memory defaults: bytes 16-31, then the u32 for bytes 8-11.
const uint8_t kDefaults[20] = {0xA8, 0x00, 0x00, 0x22, 0xCC, 0x0A, 0xCC, 0x0A, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x02, 0x63, 0x00, 0xFF, 0x11, 0x22, 0xFF};
const uint8_t kXpram[20] = {};
const rtc_pram_defaults_t kPram = {.signature = 0x4E754D63, .xpram = kXpram, .defaults = kDefaults};
const rtc_pram_defaults_t kPramWithoutXpram = {.signature = 0x4E754D63, .defaults = kDefaults};

void set_option(machine_config_t *c, const char *name, const char *value)
{
    config_option_t &o = c->options[c->option_count++];
    std::strncpy(o.name, name, sizeof o.name - 1);
    std::strncpy(o.value, value, sizeof o.value - 1);
}

// Builds a fresh machine of the test family (whose slot 4 is the shared
// parameter-memory defaults) and reads back its parameter memory.
struct Pram {
    uint8_t bytes[256];
    explicit Pram(const machine_config_t &c, const rtc_pram_defaults_t *pram = &kPram)
    {
        machine_model_t model = test_model("prambox");
        model.pram = pram;
        config_t *m = system_create(&model, &c, nullptr);
        // 0xEE stands in when creation failed; no byte expected below has that value, so the
        // checks fail instead of reading through null.
        for (int i = 0; i < 256; i++)
            bytes[i] = m ? rtc_pram_read(m->rtc, i) : 0xEE;
        // The machine keeps the address of the local model row, so it has to go before the
        // constructor returns.
        system_free(m);
    }
};

TEST(BoardOps, ParameterMemoryDefaultsAndSettings)
{
    machine_config_t plain = test_config();
    Pram p(plain);
    EXPECT_EQ(std::memcmp(p.bytes + 16, kDefaults, 16), 0);
    // The last four defaults, FF 11 22 FF, fill bytes 8 to 11 in order, except that byte 8 loses
    // bits 3 to 5 and byte 11 loses bit 6.
    EXPECT_EQ(p.bytes[8], 0xFF & 0xC7);
    EXPECT_EQ(p.bytes[9], 0x11);
    EXPECT_EQ(p.bytes[10], 0x22);
    EXPECT_EQ(p.bytes[11], 0xFF & 0xBF);
    EXPECT_EQ(p.bytes[119], 0);  // not built: no startup device

    // Byte 19 defaults to 0x22; the setting changes the low nibble to 1 or 0 and leaves the high
    // one.
    struct {
        const char *appletalk;
        uint8_t byte19;
    } talk[] = {{"active", 0x21}, {"inactive", 0x20}};
    for (const auto &t : talk) {
        machine_config_t c = test_config();
        set_option(&c, "appletalk", t.appletalk);
        EXPECT_EQ(Pram(c).bytes[19], t.byte19) << t.appletalk;
    }

    machine_config_t c = test_config();
    set_option(&c, "addressing", "32");
    c.startup_mode_slot = 10;
    const uint8_t mode[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(c.startup_mode, mode, 8);
    c.built = 1;
    c.startup.none = 0;
    std::strcpy(c.startup.bus, "scsi");
    c.startup.unit = 3;
    Pram q(c);
    EXPECT_EQ(q.bytes[138], 5);
    EXPECT_EQ(std::memcmp(q.bytes + 78, mode, 8), 0);
    EXPECT_EQ(q.bytes[119], 1);
    // -36 is 0xFFFFFFDC, stored high byte first.
    const uint8_t ref[4] = {0xFF, 0xFF, 0xFF, 0xDC};  // -(33 + 3)
    EXPECT_EQ(std::memcmp(q.bytes + 120, ref, 4), 0);

    // Without the extended block, or with unit -2, the startup device is left alone.
    EXPECT_EQ(Pram(c, &kPramWithoutXpram).bytes[119], 0);
    c.startup.unit = -2;
    EXPECT_EQ(Pram(c).bytes[119], 0);
    // Unit -1 still writes the startup entry, with 1 at byte 119 but a zero reference.
    c.startup.unit = -1;
    Pram any(c);
    EXPECT_EQ(any.bytes[119], 1);
    EXPECT_EQ(any.bytes[120] | any.bytes[121] | any.bytes[122] | any.bytes[123], 0);
}

TEST(BoardOps, SharedFloppyAndMouseSlots)
{
    machine_model_t model = test_model("floppybox");
    machine_config_t c = test_config();
    config_t *m = system_create(&model, &c, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(machine_floppy_count(m), 2);
    // No floppy controller: no drive is ever free, and nothing can be inserted.
    EXPECT_TRUE(board_floppy_state(m, 0));
    EXPECT_TRUE(board_floppy_state(m, 1));
    EXPECT_FALSE(board_floppy_state(m, 2));
    EXPECT_FALSE(board_floppy_state(m, -1));
    EXPECT_EQ(board_floppy_insert(m, 0, nullptr), -1);
    // Creation leaves this count at -1, which selects the model's two drives; setting 1 takes
    // effect at once and puts drive 1 out of range, where the state reads false.
    m->configuration.floppy_count = 1;
    EXPECT_EQ(machine_floppy_count(m), 1);
    EXPECT_FALSE(board_floppy_state(m, 1));
    EXPECT_EQ(board_mouse_move(m, 1, 1, "no-such-mode"), -1);
    EXPECT_EQ(board_key_event(m, 12, 1), 0);
    system_free(m);
}

}  // namespace
