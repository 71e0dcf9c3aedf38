/*
 * Loads a whole file into one malloc buffer that the caller frees, refusing content above a given
 * limit. source_load_file opens the path and rejects directories and oversized regular files by
 * their status, then read_all reads to the end and applies the limit again to the bytes that
 * really arrive.
 */
#include "core/storage/source_load.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int ERR_TOO_BIG = -27;
constexpr int ERR_NO_MEMORY = -12;
constexpr size_t CHUNK = 64 * 1024;

// Reads until end of file into a buffer that grows as needed; the content
// may differ from what fstat said (a file that changes, a device).
int read_all(int fd, uint64_t limit, size_t hint, uint8_t **data, size_t *size)
{
    size_t capacity = hint ? hint + 1 : CHUNK;  // one byte more to see the end
    size_t used = 0;
    uint8_t *buf = nullptr;
    for (;;) {
        // A regular file of 100 bytes starts with capacity 101: one read fills 100, the next finds
        // the end, and nothing is doubled.
        if (used == capacity || !buf) {
            if (buf)
                capacity *= 2;
            uint8_t *grown = (uint8_t *)std::realloc(buf, capacity);
            if (!grown) {
                std::free(buf);
                return ERR_NO_MEMORY;
            }
            buf = grown;
        }
        ssize_t n = read(fd, buf + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = -errno;
            std::free(buf);
            return err;
        }
        if (n == 0)
            break;
        used += (size_t)n;
        if (used > limit) {
            std::free(buf);
            return ERR_TOO_BIG;
        }
    }
    // Empty content is a success with null data and size 0.
    if (used == 0) {
        std::free(buf);
        buf = nullptr;
    }
    *data = buf;
    *size = used;
    return 0;
}

}  // namespace

int source_load_file(const char *path, uint64_t limit, uint8_t **data, size_t *size)
{
    // Cleared before any check, so every failure leaves null and 0 behind.
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!path || !data || !size)
        return -EINVAL;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    int rc;
    if (S_ISDIR(st.st_mode))
        rc = -EISDIR;
    else if (S_ISREG(st.st_mode) && (uint64_t)st.st_size > limit)
        rc = ERR_TOO_BIG;
    else
        rc = read_all(fd, limit, S_ISREG(st.st_mode) ? (size_t)st.st_size : 0, data, size);
    close(fd);
    return rc;
}
