// The tests' own compact Macintosh ROM (tests/machines/compact/
// compact_rom.68000.s, as assembled for the tests) made into a ROM file of a
// model by compact_rom_image, and the boot of a model with a test ROM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tqtest {

// The image for a compact model ("mac128k" ... "classic"); empty when the
// model is not one or the assembled code is missing.
std::vector<uint8_t> compact_test_rom(const char *model);
// Writes rom into dir as <model>.rom and boots the model with it through
// machine.boot with the given slots and built-in monitor (NULL: the
// model's own); "" on success, else why not. The ROM has not run yet.
std::string boot_test_rom(const std::vector<uint8_t> &rom, const char *model, uint32_t ram_kb,
                          const char *slots, const char *monitor, const std::string &dir);
// Writes that image to path; false when it cannot be made or written.
bool write_compact_test_rom(const char *model, const std::string &path);

}  // namespace tqtest
