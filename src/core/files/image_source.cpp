// Disk images as byte sources for the readers that look inside them, and
// partition maps loaded whole from their first blocks.
#include "core/files/image_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/storage/image.h"
#include "core/storage/source.h"
#include "core/storage/volume.h"

namespace {

// An image is wrapped as a source whose reads may start and end at any byte, though the image is
// read in whole sectors. The partition map loaders sit on top: the image form makes a temporary
// source and hands it to the source form, which reads the leading sectors into a buffer and has
// them parsed. Both report failure as a null map and a text in *message.
constexpr uint64_t kSector = 512;

image_t *image_of(source_t *s)
{
    return static_cast<image_t *>(s->impl);
}

int64_t image_source_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    image_t *image = image_of(s);
    uint64_t size = image_raw_size(image);
    // Reading at or past the end gives 0 bytes, and this is decided before the block size is
    // looked at.
    if (offset >= size)
        return 0;
    if (image_block_size(image) != kSector)
        return -EINVAL;
    if (length > size - offset)
        length = size - offset;
    auto *out = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < length) {
        uint64_t at = offset + done, left = length - done;
        // Aligned whole sectors go straight to the caller's buffer; a ragged head or tail goes
        // through a sector on the stack. For 1000 bytes at 700: 324 from the sector at 512, 512
        // directly at 1024, then 164 from the sector at 1536.
        if (at % kSector == 0 && left >= kSector) {
            uint64_t whole = left - left % kSector;
            if (image_read_data(image, at, out + done, (size_t)whole) != whole)
                return -EIO;
            done += whole;
            continue;
        }
        uint8_t sector[kSector];
        uint64_t base = at - at % kSector, skip = at - base;
        if (image_read_data(image, base, sector, kSector) != kSector)
            return -EIO;
        uint64_t n = kSector - skip < left ? kSector - skip : left;
        std::memcpy(out + done, sector + skip, n);
        done += n;
    }
    return (int64_t)length;
}

uint64_t image_source_size(source_t *s)
{
    return image_raw_size(image_of(s));
}

const char *image_source_name(source_t *s)
{
    // The image's key is preferred, then its path, then a fixed word, so the name is never null or
    // empty.
    const char *key = image_source_key(image_of(s));
    if (key && *key)
        return key;
    const char *path = image_path(image_of(s));
    return path && *path ? path : "image";
}

int32_t image_source_compression(source_t *)
{
    return 0;
}

// Nothing to free: the image belongs to its opener.
void image_source_destroy(source_t *) {}

const source_ops_t image_source_ops = {image_source_read,
                                       image_source_size,
                                       image_source_name,
                                       image_source_compression,
                                       image_source_destroy,
                                       nullptr,
                                       nullptr};

}  // namespace

source_t *image_source_new(image_t *image)
{
    return image ? source_new(&image_source_ops, image, nullptr) : nullptr;
}

apm_map_t *apm_load_source(source_t *source, const char **message)
{
    const char *dummy;
    if (!message)
        message = &dummy;
    if (!source) {
        *message = "image is NULL";
        return nullptr;
    }
    uint64_t size = source_size(source);
    // Rounded down to whole sectors, then capped at 131584 bytes. A 1300-byte source becomes 1024,
    // the least accepted.
    size -= size % kSector;
    if (size > 257 * kSector)
        size = 257 * kSector;
    if (size < 1024) {
        *message = "short read on APM block";
        return nullptr;
    }
    auto *buffer = static_cast<uint8_t *>(std::malloc(size));
    if (!buffer) {
        *message = "out of memory";
        return nullptr;
    }
    if (source_read(source, 0, buffer, size) != 0) {
        std::free(buffer);
        *message = "short read on APM block";
        return nullptr;
    }
    apm_map_t *map = apm_read(buffer, size, message);
    // The buffer goes whether or not parsing succeeded, so the map must not point into it.
    std::free(buffer);
    return map;
}

apm_map_t *apm_load_image(image_t *image, const char **message)
{
    const char *dummy;
    if (!message)
        message = &dummy;
    if (!image) {
        *message = "image is NULL";
        return nullptr;
    }
    // image_source_read would refuse such an image anyway; testing first gives the same text
    // without making a source.
    if (image_block_size(image) != kSector) {
        *message = "short read on APM block";
        return nullptr;
    }
    source_t *s = image_source_new(image);
    apm_map_t *map = apm_load_source(s, message);
    source_release(s);
    return map;
}
