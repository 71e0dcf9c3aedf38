// The project's own compact Macintosh ROM (tests/machines/compact/
// compact_rom.68000.s) made into a ROM image of a model: padded to the
// model's ROM size, told whether the board has ADB, and its checksum made to
// match the model's known ROM by filler words after the code, so that ROM
// identification accepts it as that ROM. The tests boot it, and the build
// installs it beside the headless host as the demonstration ROM.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The image for a compact model ("mac128k" ... "classic") from the assembled
// code; empty when the model is not one or the code does not fit.
std::vector<uint8_t> compact_rom_image(std::span<const uint8_t> code, const char *model);
// The same for any model with a known ROM (the GLUE boards' test ROM too):
// flags goes to byte 11.
std::vector<uint8_t> test_rom_image(std::span<const uint8_t> code, const char *model,
                                    uint8_t flags);
