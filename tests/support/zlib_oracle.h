// The zlib oracle of the codec tests: tests/support/zlib_oracle.py run once
// per batch by /usr/bin/python3 over Python's zlib, gzip, bz2, lzma and
// binascii modules. The request operations are described in the script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tqtest {

class ZlibOracle {
public:
    // False when the interpreter is missing (the test should skip).
    static bool available();
    // Queues "op args" over input; the index of its answer.
    size_t add(const std::string &request, const std::vector<uint8_t> &input);
    // Runs every queued request; false with a message when the script fails.
    bool run(std::string *error);
    // "ok", "ok VALUES" or "error MESSAGE".
    const std::string &answer(size_t index) const { return answers_[index]; }
    bool ok(size_t index) const { return answers_[index].rfind("ok", 0) == 0; }
    std::vector<uint8_t> output(size_t index) const;

private:
    TempDir dir_;
    std::vector<std::string> requests_;
    std::vector<std::string> answers_;
};

}  // namespace tqtest
