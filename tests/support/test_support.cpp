/*
 * Helpers for running commands, handling whole files and cleaning up after a test, and the naming
 * of the run's ledger folders. The first call that asks for a ledger folder fixes the run's
 * process id in ledger_run; children forked later inherit it and so name the same folders. It must
 * therefore be asked for before any such child starts, as use_own_ledger_folder does. Only the
 * process with that id removes the folders at the end.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/hostfs.h"
#include "core/storage/temp_ledger.h"
#include "support/mount_keeper.h"

namespace tqtest {

std::string guest_path(const std::string &file)
{
    return std::string(TQ_GUEST_DIR) + "/" + file;
}

int run(const std::string &cmd, std::string *out)
{
    out->clear();
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    // This is the wait status, as pclose gives it: 0 for success, but 256 for a command that exits
    // with 1.
    return pclose(p);
}

bool have(const std::string &path)
{
    // access follows links, so a link whose target is gone counts as absent.
    return access(path.c_str(), F_OK) == 0;
}

// A symbolic link may lead to a target that does not exist, a hard link may not; a folder ignores
// target. A name already taken makes each of them fail.
bool plant(Planted what, const std::string &target, const std::string &name)
{
    switch (what) {
    case Planted::HardLink:
        return link(target.c_str(), name.c_str()) == 0;
    case Planted::SymbolicLink:
        return symlink(target.c_str(), name.c_str()) == 0;
    case Planted::Folder:
        return mkdir(name.c_str(), 0755) == 0;
    }
    return false;
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With error given, a folder that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : bytes) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

std::string testdata_dir()
{
    std::error_code ec;
    if (std::filesystem::is_directory(TQ_TESTDATA_DIR, ec))
        return TQ_TESTDATA_DIR;
    return {};
}

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string &base)
{
    // mkdtemp writes the final name over the X's, so it needs a string of our own to change.
    std::string tmpl = base + "/tqtest-XXXXXX";
    if (char *p = mkdtemp(tmpl.data()))
        path_ = p;
}

TempDir::~TempDir()
{
    // What a test made unwritable is opened again, so that an ordinary user
    // removes it as root would; what is left is left, never thrown.
    if (!path_.empty())
        (void)hostfs_remove_own_tree_at(AT_FDCWD, path_.c_str());
}

SavedEnv::SavedEnv(const char *name) : name_(name)
{
    const char *value = getenv(name);
    // Kept apart from the value, since a variable set to nothing is not the same as one unset.
    set_ = value != nullptr;
    value_ = value ? value : "";
}

SavedEnv::~SavedEnv()
{
    if (set_)
        setenv(name_.c_str(), value_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace tqtest

namespace {

pid_t ledger_run = 0;

std::string ledger_prefix()
{
    // The closing dash keeps run 12 from matching the folders of run 123 when they are removed by
    // prefix.
    return "/tmp/tq-ledgers-" + std::to_string(ledger_run) + "-";
}

}  // namespace

std::string tqtest::ledger_folder_of(uid_t user)
{
    if (!ledger_run)
        ledger_run = getpid();
    return ledger_prefix() + std::to_string(user);
}

std::string tqtest::own_ledger_folder()
{
    // Asked anew each time, so a child that has changed user gets that user's folder.
    return ledger_folder_of(geteuid());
}

void tqtest::use_own_ledger_folder()
{
    temp_ledger_folder_set(own_ledger_folder().c_str());
}

bool tqtest::own_mounts()
{
    // A new mount namespace may still share mount events with the old one; making every mount
    // private, after the unshare, keeps later mounts from showing outside.
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return keep_own_mounts();
}

void tqtest::ledger_folders_remove()
{
    // A forked child has the run's id but not its pid, and must leave the folders to the parent
    // still using them.
    if (!ledger_run || getpid() != ledger_run)
        return;
    const std::string prefix = ledger_prefix();
    if (DIR *d = opendir("/tmp")) {
        while (dirent *e = readdir(d)) {
            std::string path = std::string("/tmp/") + e->d_name;
            if (path.rfind(prefix, 0) == 0)
                hostfs_remove_tree(path.c_str());
        }
        closedir(d);
    }
}
