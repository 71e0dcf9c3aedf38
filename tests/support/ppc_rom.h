// The PowerPC boards' test ROMs: the assembled code of a test ROM placed at
// ROM offset 0x300000 (where the reset and interrupt vectors lie) in a 4 MB
// image that ROM identification takes for a known ROM.
#pragma once

#include <cstdint>
#include <vector>

namespace tqtest {

// The image of the known ROM row named known with the code of
// TQ_GUEST_DIR/<code_name>.bin; empty when either is missing.
std::vector<uint8_t> ppc_test_rom(const char *code_name, const char *known);

}  // namespace tqtest
