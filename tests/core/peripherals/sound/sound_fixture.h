// Shared by the sound tests: the object calls on machine.sound, and the
// independent WAV tools (Python's wave module through wav_oracle.py, and sox).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/object/object.h"
#include "support/test_support.h"

namespace soundtest {

const char kPython[] = "/usr/bin/python3";
const char kSox[] = "/usr/bin/sox";
const std::string kOracle = TQ_SOURCE_DIR "/tests/core/peripherals/sound/wav_oracle.py";

using tqtest::have;
using tqtest::run;

// What the oracle answers, or "failed: ..." with its output.
inline std::string oracle(const std::string &args)
{
    std::string out;
    int rc = run(std::string(kPython) + " " + kOracle + " " + args, &out);
    return rc == 0 ? out : "failed: " + out;
}

// A value the caller owns for the scope.
struct Owned {
    value_t v;
    ~Owned() { value_free(&v); }
};

// Calls a method by path (args are consumed).
inline value_t call(const std::string &path, std::vector<value_t> args = {})
{
    value_t result = obj_call(obj_resolve_path(emu(), path.c_str()), (int)args.size(), args.data());
    for (value_t &v : args)
        value_free(&v);
    return result;
}

inline value_t get(const std::string &path)
{
    return obj_ref_get(obj_resolve_path(emu(), path.c_str()));
}

inline value_t set(const std::string &path, value_t v)
{
    return obj_ref_set(obj_resolve_path(emu(), path.c_str()), v);
}

// sox's statistics of one channel: the value after a label; -1 when sox
// gives none.
inline double sox_stat(const std::string &path, int channel, const std::string &label)
{
    std::string out;
    run(std::string(kSox) + " " + path + " -n remix " + std::to_string(channel) + " stat 2>&1",
        &out);
    size_t at = out.find(label);
    if (at == std::string::npos)
        return -1;
    return std::atof(out.c_str() + out.find(':', at) + 1);
}

inline std::string error_of(const value_t &v)
{
    return v.kind == VK_ERROR ? v.err : "(not an error)";
}

}  // namespace soundtest
