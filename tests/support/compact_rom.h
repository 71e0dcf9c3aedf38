// The tests' own compact Macintosh ROM (tests/machines/compact/
// compact_rom.68000.s, as assembled for the tests) made into a ROM file of a
// model by compact_rom_image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tqtest {

// The image for a compact model ("mac128k" ... "classic"); empty when the
// model is not one or the assembled code is missing.
std::vector<uint8_t> compact_test_rom(const char *model);
// Writes that image to path; false when it cannot be made or written.
bool write_compact_test_rom(const char *model, const std::string &path);

}  // namespace tqtest
