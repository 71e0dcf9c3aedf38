// Stand-ins for the parts of image.h that come with the storage layer: an
// image here is a raw file, so there is no volume to wrap in a partition map,
// no write journal and no stored tags; a drive's image reference is its
// position in the image table. The storage layer removes its lines here.
#include "core/storage/image.h"

#include <cstring>

#include "core/checkpoint.h"
#include "core/object/log.h"
#include "core/system.h"

int image_wrap_volume(image_t *)
{
    return 0;
}

const char *image_journal_file(const image_t *)
{
    return nullptr;
}

// No tags are stored yet: a GCR floppy's 12 tag bytes read as zeros and the
// guest's tag writes are dropped; block presence is unknown (no capture
// consults it yet).
size_t image_read_tags(image_t *image, uint64_t sector, void *buffer, size_t size)
{
    if (!image || !buffer || image_kind(image) != IMAGE_KIND_FLOPPY ||
        (image_floppy_format(image) != 1 && image_floppy_format(image) != 2) ||
        sector >= image_raw_size(image) / IMAGE_SECTOR_SIZE)
        return 0;
    size_t n = size < 12 ? size : 12;
    std::memset(buffer, 0, n);
    return n;
}

size_t image_write_tags(image_t *, uint64_t, const void *, size_t)
{
    return 0;
}

bool image_block_present(const image_t *, uint64_t)
{
    return false;
}

// Blocks with their tags: a ProFile block is its 20 tag bytes (zeros until
// the storage layer keeps tags) followed by its 512-byte sector.
namespace {

size_t block_size(const image_t *image)
{
    return image_kind(image) == IMAGE_KIND_PROFILE ? IMAGE_PROFILE_BLOCK_SIZE : IMAGE_SECTOR_SIZE;
}

// Calls sector(sector number, byte offset of its block in the buffer, tag
// bytes in front) for each block inside the image until one comes short;
// the bytes done, tags included.
template <typename Sector>
size_t each_block(image_t *image, uint64_t block, size_t count, Sector sector)
{
    size_t size = block_size(image), tags = size - IMAGE_SECTOR_SIZE, done = 0;
    uint64_t sectors = image_raw_size(image) / IMAGE_SECTOR_SIZE;
    for (size_t i = 0; i < count && block + i < sectors; i++) {
        size_t n = sector(block + i, i * size, tags);
        done += tags + n;
        if (n < IMAGE_SECTOR_SIZE)
            break;
    }
    return done;
}

}  // namespace

size_t image_read_blocks(image_t *image, uint64_t block, void *buffer, size_t count)
{
    if (!image || !buffer)
        return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    return each_block(image, block, count, [&](uint64_t sector, size_t at, size_t tags) {
        std::memset(out + at, 0, tags);
        return image_read_data(image, sector * IMAGE_SECTOR_SIZE, out + at + tags,
                               IMAGE_SECTOR_SIZE);
    });
}

size_t image_write_blocks(image_t *image, uint64_t block, const void *buffer, size_t count)
{
    if (!image || !buffer)
        return 0;
    auto *in = static_cast<const uint8_t *>(buffer);
    return each_block(image, block, count, [&](uint64_t sector, size_t at, size_t tags) {
        return image_write_data(image, sector * IMAGE_SECTOR_SIZE, in + at + tags,
                                IMAGE_SECTOR_SIZE);
    });
}

void image_set_disk_name(image_t *, const char *, uint8_t) {}

void image_ref_save(checkpoint_t *stream, const image_t *image)
{
    int32_t index = image ? image_checkpoint_index(image) : -1;
    ckpt_write(stream, &index, sizeof index, "image_ref", __FILE__, __LINE__);
}

image_t *image_ref_restore(checkpoint_t *stream, const config_image_table_t *table,
                           const char *name)
{
    int32_t index = -1;
    ckpt_read(stream, &index, sizeof index, "image_ref", __FILE__, __LINE__);
    if (ckpt_failed(stream) || index < 0)
        return nullptr;
    if (table && index < table->count && index < CONFIG_IMAGE_SLOTS && table->items[index])
        return table->items[index];
    log_printf(log_category_get("storage"), 0,
               "Error: the checkpoint gives %s image %d, which the image table lacks",
               name ? name : "a drive", index);
    ckpt_fail(stream);
    return nullptr;
}
