// The tests' own V8-family ROM (tests/machines/v8/v8_rom.68020.s) made into
// a ROM file of a V8 or Sonora model, check-summed as that model's known
// ROM, and a machine.boot of the model with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tqtest {

// Empty when the model has no known ROM or the assembled code is missing.
std::vector<uint8_t> v8_test_rom(const char *model);
// Writes the ROM into dir and boots the model through machine.boot with the
// monitor (NULL: the model's default); "" on success, else why not. The ROM
// has not run yet.
std::string boot_v8_test_rom(const char *model, uint32_t ram_kb, const char *monitor,
                             const std::string &dir);

}  // namespace tqtest
