/*
 * Queues codec requests as files in a temporary folder, has one Python process work through them,
 * and reads back one answer line per request. A run must succeed before the index that add
 * returned can be used to look up its answer.
 */
#include "support/zlib_oracle.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace tqtest {

namespace {

const char python[] = "/usr/bin/python3";

}  // namespace

bool ZlibOracle::available()
{
    return access(python, X_OK) == 0;
}

size_t ZlibOracle::add(const std::string &request, const std::vector<uint8_t> &input)
{
    size_t index = requests_.size();
    std::string in = dir_.file("in" + std::to_string(index));
    write_file(in, input);
    requests_.push_back(request + " " + in + " " + dir_.file("out" + std::to_string(index)));
    return index;
}

bool ZlibOracle::run(std::string *error)
{
    {
        // The inner scope closes the stream, so the whole list is flushed before the script opens
        // it.
        std::ofstream list(dir_.file("requests.txt"));
        for (const std::string &r : requests_)
            list << r << "\n";
    }
    std::string cmd = std::string(python) + " " TQ_SOURCE_DIR "/tests/support/zlib_oracle.py " +
                      dir_.file("requests.txt") + " " + dir_.file("results.txt");
    // Old answers go first, so a failed script leaves none; requests_ stays, so a second run
    // repeats the earlier requests too.
    answers_.clear();
    if (std::system(cmd.c_str()) != 0) {
        *error = "the oracle script failed: " + cmd;
        return false;
    }
    std::ifstream results(dir_.file("results.txt"));
    for (std::string line; std::getline(results, line);)
        answers_.push_back(line);
    if (answers_.size() != requests_.size()) {
        *error = "the oracle answered " + std::to_string(answers_.size()) + " of " +
                 std::to_string(requests_.size()) + " requests";
        return false;
    }
    return true;
}

std::vector<uint8_t> ZlibOracle::output(size_t index) const
{
    return read_file(dir_.file("out" + std::to_string(index)));
}

}  // namespace tqtest
