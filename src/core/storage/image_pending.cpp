// Stand-ins for the storage parts that come later: volume wrapping, the
// UDIF writer, and image export (only its flat raw form, written plainly).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/storage/hostfs.h"
#include "core/storage/image.h"

int image_wrap_volume(image_t *)
{
    return 0;
}

int image_create_udif_file(const char *, uint64_t)
{
    return -95;
}

int image_export_to_path(image_t *image, const char *path)
{
    if (!image || !path || !*path)
        return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    constexpr size_t kChunk = 1 << 20;
    auto *buffer = static_cast<uint8_t *>(std::malloc(kChunk));
    uint64_t size = image_raw_size(image);
    bool ok = buffer != nullptr;
    for (uint64_t at = 0; ok && at < size; at += kChunk) {
        size_t n = size - at < kChunk ? (size_t)(size - at) : kChunk;
        size_t whole = (n + 511) / 512 * 512;
        ok = whole <= kChunk && image_read_data(image, at, buffer, whole) == whole &&
             hostfs_pwrite_full(fd, buffer, n, at) == 0;
    }
    std::free(buffer);
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlink(path);
    return ok ? 0 : -1;
}
