/*
 * Sends a batch of requests to the Python reference script through a file and collects its output
 * lines as answers. It succeeds only when the script exits with 0 and gives as many answers as
 * requests; otherwise error says which step failed.
 */
#include "fpu_reference.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "test_support.h"

namespace tqtest {

bool fpu_reference_run(const std::vector<std::string> &requests, std::vector<std::string> *answers,
                       std::string *error)
{
    static const char python[] = "/usr/bin/python3";
    answers->clear();
    if (access(python, X_OK) != 0) {
        *error = std::string(python) + " is missing: install python3 and python3-mpmath";
        return false;
    }
    TempDir dir;
    std::string in = dir.file("requests.txt"), err = dir.file("stderr.txt");
    {
        // The inner block closes the file, so that all requests are on disk before the script
        // reads them.
        std::ofstream f(in);
        for (const std::string &r : requests)
            f << r << '\n';
        if (!f) {
            *error = "cannot write " + in;
            return false;
        }
    }
    // Error output goes to its own file, so it cannot mix with the answers and can be quoted in
    // the message.
    std::string cmd = std::string(python) + " " + TQ_SOURCE_DIR +
                      "/tests/support/fpu_reference.py < " + in + " 2> " + err;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *error = "cannot start " + cmd;
        return false;
    }
    std::string line;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) {
        // A read brings at most 4095 characters, so a 5000-character answer arrives in two pieces
        // and is stored only once its newline is seen.
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            answers->push_back(line);
            line.clear();
        }
    }
    int status = pclose(p);
    if (status != 0) {
        std::ifstream e(err);
        std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            *error = "python3-mpmath is missing for /usr/bin/python3: " + text;
        else
            *error = "the reference script failed: " + text;
        return false;
    }
    if (answers->size() != requests.size()) {
        *error = "the reference script answered " + std::to_string(answers->size()) + " of " +
                 std::to_string(requests.size()) + " requests";
        return false;
    }
    return true;
}

}  // namespace tqtest
