// The exact reference for the FPU tests: tests/support/fpu_reference.py run
// once per batch by /usr/bin/python3 (with mpmath), one answer line per
// request line. The request and answer formats are described in the script.
#pragma once

#include <string>
#include <vector>

namespace tqtest {

// Fills answers with one line per request; false with a message in error
// when the interpreter or mpmath is missing or the script fails.
bool fpu_reference_run(const std::vector<std::string> &requests, std::vector<std::string> *answers,
                       std::string *error);

}  // namespace tqtest
