// The tests' own GLUE-board ROM (tests/machines/glue/glue_rom.68020.s) made
// into a ROM file of a GLUE model, check-summed as that model's known ROM.
#pragma once

#include <cstdint>
#include <vector>

namespace tqtest {

// Empty when the model has no known ROM or the assembled code is missing.
std::vector<uint8_t> glue_test_rom(const char *model);

}  // namespace tqtest
