#include "core/storage/temp_mark.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kMarkName[] = "user.tovalune.temp";

// "tq1 <inode>": what the mark of the file of that inode holds.
int mark_value(int fd, char *value, size_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -errno;
    int n = std::snprintf(value, size, "tq1 %llu", (unsigned long long)st.st_ino);
    return n < 0 || size_t(n) >= size ? -EOVERFLOW : n;
}

}  // namespace

int temp_mark_set(int fd)
{
    char value[40];
    int n = mark_value(fd, value, sizeof value);
    if (n < 0)
        return n;
    return fsetxattr(fd, kMarkName, value, size_t(n), 0) == 0 ? 0 : -errno;
}

bool temp_mark_present(int fd)
{
    char want[40], have[40];
    int n = mark_value(fd, want, sizeof want);
    if (n < 0)
        return false;
    ssize_t got = fgetxattr(fd, kMarkName, have, sizeof have);
    return got == n && std::memcmp(want, have, size_t(n)) == 0;
}
