// Small helpers shared by the test programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tqtest {

// Path of an assembled guest image (<name>.bin) or object (<name>.o).
std::string guest_path(const std::string &file);

// The names in folder but "." and "..", sorted (none where it cannot be
// read).
std::vector<std::string> names_in(const std::string &folder);

// Reads a whole file; an empty vector when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);
bool write_file(const std::string &path, const std::vector<uint8_t> &data);

// Runs a shell command; its exit status, with its standard output and error
// in *out.
int run(const std::string &cmd, std::string *out);
// Whether a file (a tool, a device) exists at path.
bool have(const std::string &path);

// What someone else puts at a name the code under test means to write:
// a hard or symbolic link to their own file, or a folder.
enum class Planted { HardLink, SymbolicLink, Folder };
// Puts it at name (leading to target for the links); false when that fails.
bool plant(Planted what, const std::string &target, const std::string &name);

// Modes of a folder of the program's own data, each with whether the folder
// is taken: the group's or others' write bit refuses it, their read or search
// bit does not.
struct FolderMode {
    unsigned mode;
    bool taken;
};
inline constexpr FolderMode kOwnFolderModes[] = {
    {0700, true}, {0750, true}, {0720, false}, {0770, false}, {0702, false}};

// The bytes as lower-case hex digits, two a byte, nothing between.
std::string hex(const std::vector<uint8_t> &bytes);

// The shared reference data directory; empty when it is not present.
std::string testdata_dir();

// A fresh private (0700) directory under base (by default the system
// temporary directory), removed with everything in it when the object goes
// out of scope, folders a test made unwritable or unreadable to their owner
// included, whoever runs it, and never through a link; its path is empty
// when it could not be made.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string &base);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Remembers an environment variable's value, or that it was unset, and puts
// that back when the object goes out of scope, so that a test may change it
// for itself only.
class SavedEnv {
public:
    explicit SavedEnv(const char *name);
    ~SavedEnv();
    SavedEnv(const SavedEnv &) = delete;
    SavedEnv &operator=(const SavedEnv &) = delete;

private:
    std::string name_, value_;
    bool set_ = false;
};

// Points this process's ledgers of temporaries at a folder of its user's
// own for this test run (made where missing): one per user, the same for
// every process of that user the run starts, so that a run stopped in one
// child is settled from its ledger by the next. A child that becomes
// another user calls it again. ledger_folders_remove takes them all away
// at the end of the run.
void use_own_ledger_folder();
// Gives this process (a test's child) mounts of its own, which no other
// process sees and which go with it, however it ends, with the FUSE daemons
// that serve them (mount_keeper.h): false where it cannot (not root).
bool own_mounts();
void ledger_folders_remove();
// That folder for user (whose ledgers root may read and write).
std::string ledger_folder_of(uid_t user);
// The folder use_own_ledger_folder points this user's ledgers at.
std::string own_ledger_folder();

}  // namespace tqtest
