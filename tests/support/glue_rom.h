// The tests' own GLUE-board ROM (tests/machines/glue/glue_rom.68020.s) made
// into a ROM file of a GLUE or MDU model, check-summed as that model's known
// ROM, and a machine.boot of the model with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tqtest {

// Empty when the model has no known ROM or the assembled code is missing.
std::vector<uint8_t> glue_test_rom(const char *model);
// Writes the ROM into dir and boots the model through machine.boot with
// slots (NULL: the model's own cards); "" on success, else why not. The ROM
// has not run yet.
std::string boot_glue_test_rom(const char *model, uint32_t ram_kb, const char *slots,
                               const std::string &dir);

}  // namespace tqtest
