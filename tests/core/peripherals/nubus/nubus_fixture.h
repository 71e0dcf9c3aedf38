// A card of the tests' own, seated in place of a catalogue card by filling
// that card's operations table for the test's duration, and a machine record
// with just what the bus uses.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/machine_parts.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/vrom.h"
#include "core/peripherals/romreg.h"
#include "core/peripherals/video/display.h"
#include "core/system.h"

namespace nubus_test {

// A file that identifies by its CRC field, with the given byte lanes.
inline std::vector<uint8_t> known_rom(size_t size, uint32_t crc, uint8_t lanes)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = (uint8_t)(i * 7 + 3);
    uint8_t *fb = b.data() + size - 20;
    const uint8_t tail[] = {(uint8_t)(crc >> 24),
                            (uint8_t)(crc >> 16),
                            (uint8_t)(crc >> 8),
                            (uint8_t)crc,
                            1,
                            1,
                            0x5A,
                            0x93,
                            0x2B,
                            0xC7,
                            0,
                            lanes};
    std::memcpy(fb + 8, tail, sizeof tail);
    return b;
}

// What the test cards saw.
struct CardLog {
    std::vector<std::string> calls;  // "init 9", "reset 9" ...
    bool fail_init = false;
    std::vector<std::pair<int, int>> irqs;  // (slot, level) the board was asked for
    int count(const std::string &call) const
    {
        int n = 0;
        for (const std::string &c : calls)
            n += c == call;
        return n;
    }
};
inline CardLog card_log;

struct TestCard {
    uint8_t vram[64];
    display_t display;
    uint32_t restored;  // the value its checkpoint block carried
};

inline TestCard *priv(nubus_card_t *card)
{
    return static_cast<TestCard *>(card->priv);
}

inline void note(const char *what, nubus_card_t *card)
{
    card_log.calls.push_back(std::string(what) + " " + std::to_string(card->slot));
}

inline const nubus_card_ops_t test_card_ops = {
    .init = [](nubus_card_t *card, config_t *, checkpoint_t *, const nubus_slot_t *) -> int {
        note("init", card);
        if (card_log.fail_init)
            return -1;
        TestCard *t = static_cast<TestCard *>(std::calloc(1, sizeof(TestCard)));
        std::memset(t->vram, 0x5A, sizeof t->vram);
        t->display.width = 32;
        t->display.height = 8;
        t->display.stride = 4;
        t->display.format = DISPLAY_1BPP;
        t->display.pixels = t->vram + 16;
        card->priv = t;
        return 0;
    },
    .teardown =
        [](nubus_card_t *card, config_t *) {
            note("teardown", card);
            std::free(card->priv);
        },
    .reset = [](nubus_card_t *card, config_t *) { note("reset", card); },
    .get_vram = [](nubus_card_t *card, uint8_t **out) -> size_t {
        *out = priv(card)->vram;
        return sizeof priv(card)->vram;
    },
    .vbl = [](nubus_card_t *card, config_t *) { note("vbl", card); },
    .get_display = [](nubus_card_t *card) -> display_t * { return &priv(card)->display; },
    .checkpoint_save =
        [](nubus_card_t *card, checkpoint_t *s) {
            uint32_t v = 0xC0DE0000u | card->slot;
            ckpt_write(s, &v, sizeof v, "testcard", __FILE__, __LINE__);
        },
    .checkpoint_load =
        [](nubus_card_t *card, checkpoint_t *s) {
            ckpt_read(s, &priv(card)->restored, sizeof(uint32_t), "testcard", __FILE__, __LINE__);
        },
};

inline int test_nubus_irq(config_t *, int slot, int level)
{
    card_log.irqs.push_back({slot, level});
    return 0;
}

inline const board_ops_t test_ops = {.nubus_irq = test_nubus_irq};

// Slot $9 and $A open (default card "mdc_8_24" in $9), $B takes no card,
// $C open without a default, $E built in with the SE/30's video.
inline const model_nubus_slot_t test_slots[] = {
    {.slot = 0x9, .kind = MODEL_NUBUS_OPEN, .default_card = "mdc_8_24", .label = "NuBus slot 1"},
    {.slot = 0xA, .kind = MODEL_NUBUS_OPEN, .default_card = "mdc_8_24", .label = "NuBus slot 2"},
    {.slot = 0xB, .kind = MODEL_NUBUS_DECLARED, .label = "Nothing"},
    {.slot = 0xC, .kind = MODEL_NUBUS_OPEN, .label = "NuBus slot 4"},
    {.slot = 0xE,
     .kind = MODEL_NUBUS_BUILTIN,
     .builtin_card = "builtin_se30_video",
     .label = "Built-in video"},
    {},
};

inline machine_model_t test_row(const model_nubus_slot_t *slots = test_slots)
{
    machine_model_t row = {};
    row.name = "NuBus Test";
    row.id = "nubustest";
    row.ops = &test_ops;
    row.nubus_slots = slots;
    return row;
}

// A machine record holding only the model and the configuration.
struct Machine {
    config_t record = {};
    explicit Machine(const machine_model_t *row)
    {
        record.model = row;
        machine_config_empty(&record.configuration);
    }
    ~Machine()
    {
        nubus_free(record.nubus);
        machine_parts_free(&record.parts);
    }
    nubus_slot_t &slot(int number)
    {
        machine_config_t &c = record.configuration;
        for (int i = 0; i < c.slot_count; i++)
            if (c.slots[i].slot == number)
                return c.slots[i];
        nubus_slot_t &r = c.slots[c.slot_count++];
        r = {};
        r.slot = number;
        return r;
    }
    nubus_t *build(checkpoint_t *stream = nullptr)
    {
        record.nubus = nubus_init(&record, record.model->nubus_slots, stream);
        return record.nubus;
    }
};

// Seats the test card as "mdc_8_24" and "builtin_se30_video"; forgets the
// offered ROM files.
class NubusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        card_log = {};
        saved_mdc = mdc_8_24_ops;
        saved_se30 = builtin_se30_video_ops;
        mdc_8_24_ops = test_card_ops;
        builtin_se30_video_ops = test_card_ops;
        romreg_clear(vrom_registry());
    }
    void TearDown() override
    {
        mdc_8_24_ops = saved_mdc;
        builtin_se30_video_ops = saved_se30;
        romreg_clear(vrom_registry());
    }
    nubus_card_ops_t saved_mdc = {}, saved_se30 = {};
};

}  // namespace nubus_test
