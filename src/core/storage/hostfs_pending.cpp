// Stand-in for the storage layer's whole-file read, until its host file
// services exist.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/hostfs.h"

// Reads a whole regular file of at most cap bytes into a malloc'd buffer that the caller frees; on
// failure it returns a negative errno and leaves the outputs null and zero.
int hostfs_read_file(const char *path, size_t cap, uint8_t **out, size_t *out_len)
{
    *out = nullptr;
    *out_len = 0;
    // Non-blocking, so that opening a special file cannot hang.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st = {};
    int rc = 0;
    if (fstat(fd, &st) != 0)
        rc = -errno;
    else if (S_ISDIR(st.st_mode))
        rc = -EISDIR;
    else if (!S_ISREG(st.st_mode))
        rc = -EINVAL;
    else if ((uint64_t)st.st_size > cap)
        rc = -EFBIG;
    size_t size = rc == 0 ? (size_t)st.st_size : 0;
    // An empty file still gets a one-byte buffer, so success never yields a null pointer.
    uint8_t *buf = rc == 0 ? static_cast<uint8_t *>(malloc(size ? size : 1)) : nullptr;
    if (rc == 0 && !buf)
        rc = -ENOMEM;
    size_t got = 0;
    while (rc == 0 && got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the size fstat gave means the file shrank meanwhile: an error, not a
        // short result.
        if (n <= 0)
            rc = -EIO;
        else
            got += (size_t)n;
    }
    close(fd);
    if (rc != 0) {
        free(buf);
        return rc;
    }
    *out = buf;
    *out_len = size;
    return 0;
}
