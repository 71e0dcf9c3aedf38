// Stand-ins for the parts of image.h that come with the storage layer: an
// image here is a raw file, so there is no volume to wrap in a partition map
// and no write journal. The storage layer removes its lines here.
#include "core/storage/image.h"

#include <cstring>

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

// Images carry no MOOF source yet, so none has a bit-level capture; the
// storage layer keeps the capture (floppy_capture_create) and its latch.
#include "core/storage/floppy_capture.h"

bool image_has_capture(image_t *)
{
    return false;
}

floppy_capture_t *image_floppy_capture(image_t *)
{
    return nullptr;
}
