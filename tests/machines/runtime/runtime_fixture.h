// What the machine checkpoint tests share: the engine's events as this
// program receives them (machine_checkpoint_test.cpp makes the program the
// host's event sink and chooses the process-wide machine directory under a
// temporary root), and a fixture that starts every test with an empty
// machine directory and no machine.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/object/root.h"
#include "core/storage/hostfs.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/console_capture.h"
#include "support/event_capture.h"
#include "support/output_checks.h"
#include "support/runtime_board.h"
#include "support/test_support.h"

namespace rttest {

inline std::string machine_dir()
{
    return checkpoint_machine_dir() ? checkpoint_machine_dir() : "";
}
inline std::string dir_file(const std::string &name)
{
    return machine_dir() + "/" + name;
}

// A temporary of the file at path standing beside it (the first found), or
// a name nothing stands at.
inline std::string run_temp(const std::string &path)
{
    std::vector<std::string> found = tqtest::run_temps_of(path);
    return found.empty() ? path + ".run-none.tmp" : found[0];
}

inline bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A file of size zero bytes.
inline void make_file(const std::string &path, uint64_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    close(fd);
}

class Runtime : public ::testing::Test {
protected:
    // Every event emitted since the test began.
    tqtest::EventCapture events;
    bool emitted(const std::string &line) const { return events.emitted(line); }

    void SetUp() override
    {
        root_init_class();
        checkpoint_node_create();
        rtboard::options = {};
        system_restore_set_model_lookup(rtboard::lookup);
        empty_machine_dir();
        tqtest::console_clear();
    }
    void TearDown() override
    {
        system_shutdown();
        ckpt_wait_quick();
        system_restore_set_model_lookup(nullptr);
    }

private:
    static void empty_machine_dir()
    {
        std::string dir = machine_dir();
        DIR *d = opendir(dir.c_str());
        if (!d)
            return;
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.'))
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
};

}  // namespace rttest
