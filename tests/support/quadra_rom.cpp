/*
 * Wraps the assembled guest ROM for a model, boots that model with it and counts the pixels that
 * stray from the expected picture. The model's row and name settle the flag byte handed to the
 * image builder.
 */
#include "support/quadra_rom.h"

#include <string_view>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/peripherals/video/display.h"
#include "demo_rom/compact_rom_image.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace tqtest {

std::vector<uint8_t> quadra_test_rom(const char *model)
{
    // Bit 0 of the flags: ADB on VIA1; bit 1: the MEMC boards' 53C96.
    const machine_model_t *row = machine_model_find(model);
    if (!row)
        return {};
    const bool memc = row->ops == &memc_board_ops;
    const bool cuda =
        std::string_view(model).starts_with("lc") || std::string_view(model) == "q605";
    // A MEMC model named q605 counts as cuda and gets flags 2; one with neither that name nor an
    // "lc" prefix gets 3.
    const bool via_adb = std::string_view(model) == "q700" || (memc && !cuda);
    const uint8_t flags = (uint8_t)((via_adb ? 1 : 0) | (memc ? 2 : 0));
    return test_rom_image(read_file(guest_path("quadra_rom.bin")), model, flags);
}

std::string boot_quadra_test_rom(const char *model, uint32_t ram_kb, const std::string &dir)
{
    return boot_test_rom(quadra_test_rom(model), model, ram_kb, nullptr, nullptr, dir);
}

int quadra_picture_errors(const display_t *d)
{
    if (!d || d->width != 640 || d->height != 480)
        return -1;
    std::vector<uint8_t> row(640 * 4);
    int wrong = 0;
    for (uint32_t y = 0; y < 480; y++) {
        display_row_rgba(d, y, row.data());
        for (uint32_t x = 0; x < 640; x++) {
            // The index wraps at 256: x = 10, y = 100 gives 310, so 54, and the pixel must be 54,
            // 201, 108. Alpha is not compared.
            uint8_t i = (uint8_t)(x + 3 * y);
            const uint8_t *px = row.data() + 4 * x;
            wrong += px[0] != i || px[1] != (uint8_t)(255 - i) || px[2] != (i ^ 0x5A);
        }
    }
    return wrong;
}

}  // namespace tqtest
