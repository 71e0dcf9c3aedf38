// The shell's current folder (files.cd) moved for the life of a test value
// and put back afterwards, so that a test may name files relative to it.
#pragma once

#include <string>

#include "core/files/vfs.h"

namespace tqtest {

class ShellFolder {
public:
    explicit ShellFolder(const std::string &path) : saved_(vfs_getcwd())
    {
        moved_ = vfs_chdir(path.c_str()) == 0;
    }
    ~ShellFolder() { vfs_chdir(saved_.c_str()); }
    ShellFolder(const ShellFolder &) = delete;
    ShellFolder &operator=(const ShellFolder &) = delete;
    // Whether the shell stands in the folder asked for.
    bool moved() const { return moved_; }

private:
    std::string saved_;
    bool moved_ = false;
};

}  // namespace tqtest
