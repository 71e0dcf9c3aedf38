// The tests' own ROM for the 68040 boards with the DAFB
// (tests/machines/mcu/quadra_rom.68040.s) made into a ROM file of an MCU or
// MEMC model, check-summed as that model's known ROM, a machine.boot of the
// model with it, and the picture it draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct display_t;

namespace tqtest {

// Empty when the model has no known ROM or the assembled code is missing.
std::vector<uint8_t> quadra_test_rom(const char *model);
// Boots the model with it (the model's own cards); "" on success, else why
// not. The ROM has not run yet.
std::string boot_quadra_test_rom(const char *model, uint32_t ram_kb, const std::string &dir);
// Pixels of the display that differ from the ROM's picture (colour x + 3y
// of the table entry i = (i, 255 - i, i xor $5A)), or -1 when the display is
// not 640 x 480.
int quadra_picture_errors(const display_t *display);

}  // namespace tqtest
