// A test board for the display cards: one open NuBus slot ($9) on a 32-bit
// memory map with 64 KB of RAM from address 0, so the test (or guest code)
// drives the card's registers through the map, and checks its picture pixel
// for pixel against an image the test computes, on the display record and
// through a PNG screenshot.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../nubus_fixture.h"
#include "core/cpu/cpu.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/peripherals/video/display_png.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace video_card_test {

using namespace nubus_test;

inline const model_nubus_slot_t one_slot[] = {
    {.slot = 0x9, .kind = MODEL_NUBUS_OPEN, .label = "NuBus slot 1"},
    {},
};

constexpr uint32_t kBase = 0xF9000000u;  // slot $9
constexpr uint32_t kRamSize = 0x10000;

// The board puts a card's host regions (VRAM, declaration ROM) straight into
// its page table, as a board maps slot space, so that guest code reaches
// them without a handler.
inline void map_slot_page(uint32_t page, uint8_t *host, uint32_t flags)
{
    memory_map_ram_page(page, host, (flags & 1) != 0);
}

struct Rgb {
    uint8_t r, g, b;
};

// Stores the pixel value v of 1 to 8 bits at column x of a row, the leftmost
// pixel in the high bits.
inline void put_pixel(uint8_t *row, uint32_t x, uint32_t bits, uint32_t v)
{
    uint8_t &byte = row[x * bits / 8];
    uint32_t shift = 8 - bits - (x * bits) % 8;
    byte = (uint8_t)((byte & ~(((1u << bits) - 1) << shift)) | (v & ((1u << bits) - 1)) << shift);
}

// Draws value(x, y) into width x height indexed pixels, rows stride apart.
inline void draw_indexed(uint8_t *first, uint32_t stride, uint32_t bits, uint32_t width,
                         uint32_t height, const std::function<uint32_t(uint32_t, uint32_t)> &value)
{
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            put_pixel(first + (size_t)y * stride, x, bits, value(x, y));
}

class VideoCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        card_log = {};
        romreg_clear(vrom_registry());
        row = test_row(one_slot);
    }
    void TearDown() override
    {
        machine.reset();
        memory_free(map);
        romreg_clear(vrom_registry());
    }
    // The record of slot $9 before seating.
    nubus_slot_t &slot()
    {
        if (!machine)
            machine = std::make_unique<Machine>(&row);
        return machine->slot(9);
    }
    // The board's map, its RAM restored from stream when given.
    memory_t *board_map(checkpoint_t *stream = nullptr)
    {
        map = memory_new(32, kRamSize, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, stream);
        if (map) {
            memory_set_host_page_hook(map, map_slot_page);
            memory_map_ram_default(map, 0, 0);
        }
        return map;
    }
    // Seats the card in slot $9 (restoring it from stream when given).
    nubus_card_t *seat(const char *id, checkpoint_t *stream = nullptr)
    {
        if (!map)
            board_map();
        if (!stream) {
            std::snprintf(slot().card, sizeof slot().card, "%s", id);
            slot().connected = 1;
        } else if (!machine) {
            machine = std::make_unique<Machine>(&row);
        }
        machine->record.memory = map;
        nubus_t *bus = machine->build(stream);
        return bus ? nubus_card_at(bus, 9) : nullptr;
    }
    // Saves the machine's parts, takes the card down and seats it again from
    // the checkpoint.
    nubus_card_t *save_and_restore(const char *id)
    {
        std::string path = dir.file("card.checkpoint");
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        machine_parts_save(&machine->record.parts, w);
        EXPECT_TRUE(ckpt_close(w));
        machine.reset();
        checkpoint_t *r = ckpt_open_read(path.c_str());
        nubus_card_t *card = seat(id, r);
        EXPECT_FALSE(ckpt_failed(r));
        ckpt_close(r);
        return card;
    }
    // The picture the display shows, as RGBA.
    static std::vector<uint8_t> picture(const display_t *d)
    {
        std::vector<uint8_t> out((size_t)d->width * d->height * 4);
        for (uint32_t y = 0; y < d->height; y++)
            display_row_rgba(d, y, out.data() + (size_t)y * d->width * 4);
        return out;
    }
    // Every pixel of the display and of its PNG screenshot is what expect
    // says; reports the first difference.
    // With oracle set the screenshot is also decoded by an independent PNG
    // reader (Python's zlib) and must match too.
    void expect_screen(const display_t *d, uint32_t width, uint32_t height,
                       const std::function<Rgb(uint32_t, uint32_t)> &expect, bool oracle = false)
    {
        ASSERT_TRUE(display_shows(d));
        ASSERT_EQ(d->width, width);
        ASSERT_EQ(d->height, height);
        std::vector<uint8_t> want((size_t)width * height * 4);
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                Rgb c = expect(x, y);
                uint8_t *p = want.data() + ((size_t)y * width + x) * 4;
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
            }
        std::string path = dir.file("screen.png");
        ASSERT_EQ(png_save_display(d, path.c_str()), 0);
        std::vector<uint8_t> png(want.size());
        ASSERT_EQ(png_read_rgba(path.c_str(), width, height, png.data()), 0);
        if (oracle) {
            std::string raw = dir.file("screen.rgba"), out;
            ASSERT_EQ(tqtest::run("/usr/bin/python3 " TQ_SOURCE_DIR
                                  "/tests/support/png_oracle.py " +
                                      path + " " + raw,
                                  &out),
                      0)
                << out;
            ASSERT_TRUE(tqtest::read_file(raw) == want) << "the oracle decodes another picture";
        }
        std::vector<uint8_t> shown = picture(d);
        for (size_t i = 0; i < want.size(); i += 4) {
            uint32_t x = (uint32_t)(i / 4 % width), y = (uint32_t)(i / 4 / width);
            ASSERT_TRUE(std::equal(want.begin() + i, want.begin() + i + 4, shown.begin() + i))
                << "display pixel (" << x << ", " << y << ")";
            ASSERT_TRUE(std::equal(want.begin() + i, want.begin() + i + 4, png.begin() + i))
                << "screenshot pixel (" << x << ", " << y << ")";
        }
    }
    machine_model_t row = {};
    std::unique_ptr<Machine> machine;
    memory_t *map = nullptr;
    tqtest::TempDir dir;
};

// The board with a 68020 for guest programs, which run with predecoding
// off.
class GuestCardTest : public VideoCardTest {
protected:
    void SetUp() override
    {
        VideoCardTest::SetUp();
        saved_predecode = predecode_settings;
        predecode_settings.enabled = 0;
    }
    void TearDown() override
    {
        cpu_free(cpu);
        VideoCardTest::TearDown();
        predecode_settings = saved_predecode;
        tqtest::reset_memory_state();
    }
    uint8_t *ram(uint32_t a) { return memory_buffer_ptr(map, a); }
    uint32_t get32(uint32_t a) { return memory_load_be<uint32_t>(ram(a)); }
    void put32(uint32_t a, uint32_t v) { memory_store_be<uint32_t>(ram(a), v); }

    cpu_t *cpu = nullptr;

private:
    predecode_settings_t saved_predecode{};
};

}  // namespace video_card_test
