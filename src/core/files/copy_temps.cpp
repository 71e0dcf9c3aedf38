#include "core/files/copy_temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/files/vfs.h"
#include "core/storage/hostcall.h"

namespace {

const char *const kRoles[] = {"new", "pair", "side", "oldside"};
constexpr int kRoleCount = int(std::size(kRoles));

// The longest label that still leaves room in a name for ".tq", a process
// and a counter number, and ".part".
constexpr size_t kLabelMax = NAME_MAX - 27;

struct temp_name_t {
    long pid;
    int role;            // -1 for a temporary that says nothing
    std::string target;  // the name it is for
};

bool digits(const char *&at, long *value)
{
    if (*at < '0' || *at > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtol(at, &end, 10);
    at = end;
    return errno == 0;
}

// ".tq<pid>-<n>.part" or ".tq<pid>-<n>.<role>.<target>.part".
bool parse(const char *name, temp_name_t *out)
{
    size_t length = std::strlen(name);
    if (std::strncmp(name, ".tq", 3) || length < 10 || std::strcmp(name + length - 5, ".part"))
        return false;
    const char *at = name + 3;
    long counter = 0;
    if (!digits(at, &out->pid) || *at++ != '-' || !digits(at, &counter))
        return false;
    const char *end = name + length - 5;
    out->role = -1;
    out->target.clear();
    if (at == end)
        return true;
    if (*at++ != '.')
        return false;
    for (int role = 0; role < kRoleCount; role++) {
        size_t n = std::strlen(kRoles[role]);
        if (size_t(end - at) > n + 1 && !std::strncmp(at, kRoles[role], n) && at[n] == '.') {
            out->role = role;
            out->target.assign(at + n + 1, end);
            return out->target.find('/') == std::string::npos;
        }
    }
    return false;
}

// A run is gone when no process has its number; one of another user's is
// still there (EPERM), and this process's own are never another run's.
bool run_is_gone(long pid)
{
    return pid > 0 && pid != long(getpid()) && kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool exists(int dir, const std::string &name)
{
    struct stat st;
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace

void copy_temp_label(char *label, size_t size, copy_temp_role_t role, const char *name)
{
    if (!size)
        return;
    int n = std::snprintf(label, size, "%s.%s", kRoles[role], name);
    if (n < 0 || size_t(n) >= size || size_t(n) > kLabelMax)
        label[0] = 0;
}

bool copy_temp_is(const char *name)
{
    temp_name_t parsed;
    return parse(name, &parsed);
}

void copy_temps_settle(int dir)
{
    int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // dir may be O_PATH
    DIR *folder = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!folder) {
        if (listed >= 0)
            close(listed);
        return;
    }
    // One copy of one name by one run: its temporaries by role.
    std::map<std::pair<long, std::string>, std::array<std::string, kRoleCount>> copies;
    std::vector<std::string> loose;
    while (struct dirent *entry = readdir(folder)) {
        temp_name_t parsed;
        if (!parse(entry->d_name, &parsed) || !run_is_gone(parsed.pid))
            continue;
        if (parsed.role < 0)
            loose.push_back(entry->d_name);
        else
            copies[{parsed.pid, parsed.target}][parsed.role] = entry->d_name;
    }
    closedir(folder);
    for (auto &[key, temps] : copies) {
        const std::string &target = key.second, side = "._" + target;
        std::string &fresh = temps[COPY_TEMP_NEW], &pair = temps[COPY_TEMP_PAIR],
                    &new_side = temps[COPY_TEMP_SIDE], &old_side = temps[COPY_TEMP_OLD_SIDE];
        if (!pair.empty() && new_side.empty()) {
            // The side file took its name, so the data had been made whole
            // and reached the disk before: it follows.
            if (hostcall::renameat(dir, pair.c_str(), dir, target.c_str()) == 0)
                pair.clear();
        } else if (!old_side.empty() && !(pair.empty() && fresh.empty()) && !exists(dir, side)) {
            if (hostcall::renameat(dir, old_side.c_str(), dir, side.c_str()) == 0)
                old_side.clear();
        }
        for (const std::string &temp : temps)
            if (!temp.empty())
                hostcall::unlinkat(dir, temp.c_str(), 0);
    }
    for (const std::string &temp : loose)
        hostcall::unlinkat(dir, temp.c_str(), 0);
}

void copy_temps_settle_path(const char *path)
{
    char host[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    if (vfs_resolve_path(path, host, sizeof host, nullptr, &mount, nullptr) != 0 || mount)
        return;
    int dir = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    copy_temps_settle(dir);
    close(dir);
}
