// The block store's reads: a block from the delta where the disk shows one
// there (from the journal where a restore's rollback is still to be written
// back, or a held restore would put a pre-image back), else from the base.
#include <cstring>
#include <vector>

#include "core/object/log.h"
#include "core/storage/hostfs.h"
#include "core/storage/source.h"
#include "core/storage/storage_internal.h"

namespace {

// The bitmap the disk shows: a held quick restore's until it is settled.
const std::vector<uint8_t> &shown_bitmap(const storage_t *s)
{
    return s->held ? s->held_layout.bitmap : s->current_bitmap;
}

}  // namespace

bool storage_block_present(const storage_t *s, uint64_t block)
{
    return s && block < s->block_count && storage_bit(shown_bitmap(s), block);
}

namespace {

int read_delta_block(storage_t *s, uint64_t b, void *buffer)
{
    int64_t at = storage_location(s, s->held ? s->held_layout.table : s->current_table, b);
    const char *why = "no slot";
    if (at >= 0) {
        // Held, the block is what the rollback would leave there: a
        // pre-image from the journal where it would put one back; settled,
        // the same until the rollback has written it into the delta.
        int fd = s->delta_fd;
        uint64_t from = (uint64_t)at;
        const auto &preimages = s->held ? s->held_preimages : s->unwritten;
        if (!preimages.empty()) {
            auto preimage = preimages.find(from);
            if (preimage != preimages.end()) {
                fd = s->journal_fd;
                from = preimage->second;
            }
        }
        if (storage_flush_buffer(s) == 0) {
            int rc = hostfs_pread_full(fd, buffer, s->block_size, from);
            if (rc == 0)
                return 0;
            why = std::strerror(-rc);
        } else {
            why = std::strerror(EIO);
        }
    }
    std::memset(buffer, 0, s->block_size);
    LOG_ALERT("disk read failed: block %u of the delta %s: %s", (unsigned)b, s->delta_path.c_str(),
              why);
    return -5;
}

int read_base_block(storage_t *s, uint64_t b, void *buffer)
{
    if (!s->base || source_size(s->base) < (b + 1) * s->block_size) {
        std::memset(buffer, 0, s->block_size);
        return 0;
    }
    int rc = source_read(s->base, b * s->block_size, buffer, s->block_size);
    if (rc == 0)
        return 0;
    std::memset(buffer, 0, s->block_size);
    LOG_ALERT("disk read failed: block %u of the image %s: %s", (unsigned)b, source_name(s->base),
              std::strerror(rc < 0 ? -rc : EIO));
    return -5;
}

// A store whose files a restore took over knows their layout no longer: it
// reads zeros, with no alert, what the machine it served still asks for on
// its way out.
int superseded_read(const storage_t *s, void *buffer, uint64_t count)
{
    std::memset(buffer, 0, count * s->block_size);
    return -EBUSY;
}

int read_one(storage_t *s, uint64_t b, void *buffer)
{
    return storage_bit(shown_bitmap(s), b) ? read_delta_block(s, b, buffer)
                                           : read_base_block(s, b, buffer);
}

}  // namespace

int storage_read_block(storage_t *s, uint64_t offset, void *buffer)
{
    if (!s || !buffer)
        return -22;
    uint64_t b;
    int rc = storage_check_offset(s, offset, 1, &b);
    if (rc == 0 && s->superseded)
        return superseded_read(s, buffer, 1);
    return rc ? rc : read_one(s, b, buffer);
}

int storage_read_blocks(storage_t *s, uint64_t offset, void *buffer, uint64_t count)
{
    if (!s || !buffer)
        return -22;
    uint64_t first;
    int rc = storage_check_offset(s, offset, count, &first);
    if (rc)
        return rc;
    if (s->superseded)
        return superseded_read(s, buffer, count);
    const std::vector<uint8_t> &shown = shown_bitmap(s);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    int result = 0;
    for (uint64_t i = 0; i < count;) {
        uint64_t b = first + i;
        if (storage_bit(shown, b) || !s->base) {
            if (read_one(s, b, out + i * s->block_size) != 0)
                result = -5;
            i++;
            continue;
        }
        uint64_t n = 1;
        while (i + n < count && !storage_bit(shown, b + n))
            n++;
        if (source_read(s->base, b * s->block_size, out + i * s->block_size, n * s->block_size) !=
            0) {
            for (uint64_t k = 0; k < n; k++)
                if (read_base_block(s, b + k, out + (i + k) * s->block_size) != 0)
                    result = -5;
        }
        i += n;
    }
    return result;
}
