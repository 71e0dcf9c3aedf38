#include "core/storage/temp_mark.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kMarkName[] = "user.tovalune.temp";
// Only a process with the privilege to give files away reads or writes it.
constexpr char kPrivilegedName[] = "trusted.tovalune.temp";
constexpr size_t kValueMax = 64 + TEMP_MARK_RECORD_MAX;

// "tq1 <inode>": the start of what the mark of the file of that inode holds;
// its length, or a negative errno.
int mark_start(int fd, char *value, size_t size, struct stat *st)
{
    if (fstat(fd, st) != 0)
        return -errno;
    int n = std::snprintf(value, size, "tq1 %llu", (unsigned long long)st->st_ino);
    return n < 0 || size_t(n) >= size ? -EOVERFLOW : n;
}

// A mark of this file's inode read from attribute name: its length after the
// start (0 for a mark of the earliest form, which names no user), or -1.
ssize_t read_mark(int fd, const char *name, char *have, size_t size, const char *start, int n)
{
    ssize_t got = fgetxattr(fd, name, have, size);
    if (got < n || std::memcmp(have, start, size_t(n)) != 0 || (got > n && have[n] != ' '))
        return -1;
    return got;
}

}  // namespace

int temp_mark_set(int fd)
{
    return temp_mark_set_for(fd, nullptr);
}

int temp_mark_set_for(int fd, const char *record)
{
    char value[kValueMax];
    struct stat st;
    int n = mark_start(fd, value, sizeof value, &st);
    if (n < 0)
        return n;
    size_t length = record ? std::strlen(record) : 0;
    if (length > TEMP_MARK_RECORD_MAX)
        return -ENAMETOOLONG;
    int m = std::snprintf(value + n, sizeof value - size_t(n), " %lu %.*s",
                          (unsigned long)geteuid(), int(length), record ? record : "");
    if (m < 0 || size_t(n + m) >= sizeof value)
        return -EOVERFLOW;
    if (fsetxattr(fd, kMarkName, value, size_t(n + m), 0) != 0)
        return -errno;
    // Without it the temporary is proven only while it stays this user's.
    if (geteuid() == 0)
        (void)fsetxattr(fd, kPrivilegedName, value, size_t(n + m), 0);
    return 0;
}

bool temp_mark_present(int fd)
{
    char want[40], have[kValueMax];
    struct stat st;
    int n = mark_start(fd, want, sizeof want, &st);
    return n >= 0 && read_mark(fd, kMarkName, have, sizeof have, want, n) >= 0;
}

bool temp_mark_ours(int fd, std::string *record)
{
    char start[40], have[kValueMax], user[24];
    struct stat st;
    int n = mark_start(fd, start, sizeof start, &st);
    if (n < 0)
        return false;
    const bool own = st.st_uid == geteuid();
    if (!own && geteuid() != 0)
        return false;
    ssize_t got = read_mark(fd, own ? kMarkName : kPrivilegedName, have, sizeof have, start, n);
    int u = std::snprintf(user, sizeof user, " %lu ", (unsigned long)geteuid());
    if (got < n + u || std::memcmp(have + n, user, size_t(u)) != 0)
        return false;
    if (record)
        record->assign(have + n + u, size_t(got - n - u));
    return true;
}

void temp_mark_clear(int fd)
{
    (void)fremovexattr(fd, kMarkName);
    if (geteuid() == 0)
        (void)fremovexattr(fd, kPrivilegedName);
}
