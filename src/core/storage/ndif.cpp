/*
 * Opens an NDIF disk image, whose data fork holds the blocks and whose resource fork holds the map
 * describing them. ndif_find_block_map locates the map resource, ndif_parse_block_map turns it
 * into a list of runs, and add_rows checks each run and adds it to a chunkmap. ndif_open ties
 * these together and returns a source over the data fork. The probe functions stop once the map is
 * found.
 */
#include "core/storage/ndif.h"

#include <cerrno>
#include <cstdlib>

#include "core/storage/bigendian.h"
#include "core/storage/image_chunkmap.h"
#include "core/storage/image_format.h"
#include "core/storage/rsrc.h"
#include "core/storage/source.h"
#include "core/storage/volume_probe.h"

namespace {

constexpr size_t kMapHeader = 128;
constexpr size_t kEntrySize = 12;
constexpr uint32_t kZero = 0;
constexpr uint32_t kStored = 2;
constexpr uint32_t kAdc = 0x83;
constexpr uint32_t kEnd = 0xFF;
constexpr uint64_t kMaxAdcSectors = 131072;
constexpr uint64_t kMaxAdcStored = 67108864;

int add_rows(chunkmap_t *map, const ndif_block_map_t &blocks, uint64_t fork_size)
{
    const uint64_t total = blocks.total_sectors;
    for (size_t i = 0; i < blocks.count; i++) {
        const ndif_entry_t &e = blocks.entries[i];
        uint64_t k = e.sector_count, g = e.start_sector, length = e.stored_length;
        if (k == 0)
            continue;
        // k is tested first so that total - k cannot wrap.
        if (k > total || g > total - k)
            return -EINVAL;
        // Sectors become byte offsets here, in 64 bits. The row starts out as a zero run, and the
        // branches below change its type where data is stored.
        chunkmap_extent_t row = {g * 512, k * 512, e.stored_offset, length, CHUNK_ZERO, e.type};
        if (e.type == kZero) {
            row.stored_offset = row.stored_length = 0;
        } else if (e.type == kStored) {
            if (length < k * 512)
                return -EINVAL;
            row.type = CHUNK_STORED;
        } else if (e.type == kAdc) {
            // Limits the size of one compressed run, both unpacked and stored.
            if (k > kMaxAdcSectors || length > kMaxAdcStored)
                return -EFBIG;
            row.type = CHUNK_NDIF;
        } else {
            return -EOPNOTSUPP;
        }
        // Written as a subtraction so that a large offset plus length cannot wrap past the end of
        // the fork. Zero runs have no stored bytes to check.
        if (row.type != CHUNK_ZERO &&
            (e.stored_offset > fork_size || length > fork_size - e.stored_offset))
            return -EINVAL;
        int rc = chunkmap_append(map, &row);
        if (rc != 0)
            return rc;
    }
    return 0;
}

}  // namespace

bool ndif_rsrc_has_block_map(source_t *rsrc)
{
    uint8_t *fork = nullptr;
    size_t size = 0;
    if (!rsrc || source_read_all(rsrc, NDIF_MAX_FORK, &fork, &size) != 0)
        return false;
    bool found = ndif_has_block_map(fork, size);
    free(fork);
    return found;
}

bool ndif_has_block_map(const uint8_t *buffer, size_t length)
{
    if (!buffer || length < 16)
        return false;
    const uint8_t *data = nullptr;
    size_t data_length = 0;
    rsrc_map_t *map = nullptr;
    bool found = ndif_find_block_map(buffer, length, &data, &data_length, &map) == 0 &&
                 data_length >= kMapHeader;
    // Freed whatever the outcome, since ndif_find_block_map can hand back a map even when it
    // fails.
    rsrc_map_free(map);
    return found;
}

int ndif_find_block_map(const uint8_t *buffer, size_t length, const uint8_t **data,
                        size_t *data_length, rsrc_map_t **out_map)
{
    *out_map = nullptr;
    rsrc_map_t *map = rsrc_parse(buffer, length, nullptr);
    if (!map)
        return -EINVAL;
    *out_map = map;
    if (rsrc_count_of_type(map, NDIF_BLOCK_MAP_TYPE) == 0)
        return -ENOENT;
    // The resource with ID 128 is preferred; failing that, the first of its type is used.
    int16_t id = 128;
    if (rsrc_load(map, NDIF_BLOCK_MAP_TYPE, id, data, data_length, nullptr, nullptr) == 0)
        return 0;
    id = rsrc_id_at(map, NDIF_BLOCK_MAP_TYPE, 0);
    return rsrc_load(map, NDIF_BLOCK_MAP_TYPE, id, data, data_length, nullptr, nullptr);
}

int ndif_parse_block_map(const uint8_t *buffer, size_t length, ndif_block_map_t *out)
{
    if (!out)
        return -EINVAL;
    *out = {};
    const uint8_t *b = nullptr;
    size_t size = 0;
    rsrc_map_t *map = nullptr;
    int rc = ndif_find_block_map(buffer, length, &b, &size, &map);
    uint32_t count = rc == 0 && size >= kMapHeader ? storage_be32(b + 124) : 0;
    // Dividing the space avoids an overflow in count * 12. A resource of 152 bytes has room for
    // (152 - 128) / 12 = 2 entries. Too short a resource arrives here with a count of 0 and is
    // refused as well.
    if (rc == 0 && (count == 0 || (size - kMapHeader) / kEntrySize < count))
        rc = -EINVAL;
    if (rc == 0) {
        out->entries = static_cast<ndif_entry_t *>(calloc(count, sizeof(ndif_entry_t)));
        rc = out->entries ? 0 : -ENOMEM;
    }
    if (rc == 0) {
        out->total_sectors = storage_be32(b + 68);
        uint32_t data_start = storage_be32(b + 76);
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t *e = b + kMapHeader + kEntrySize * i;
            // The first word packs a 24-bit start sector above an 8-bit type: 0x00002883 is sector
            // 40, type 0x83.
            uint32_t start = storage_be32(e) >> 8, type = e[3], stored_length = storage_be32(e + 8);
            // The list ends at an end mark, or at an empty zero run starting where the disk ends.
            if (type == kEnd || (type == kZero && start == out->total_sectors && !stored_length))
                break;
            // An entry has no length of its own: it runs to the start of the next one, the end
            // mark included, or to the end of the disk. Starts of 0, 40 and 100 give runs of 40
            // and 60 sectors. A start that does not increase gives 0, which add_rows skips.
            uint32_t next = i + 1 < count ? storage_be32(e + kEntrySize) >> 8 : out->total_sectors;
            out->entries[out->count++] = {start, next > start ? next - start : 0, type,
                                          uint64_t(data_start) + storage_be32(e + 4),
                                          stored_length};
        }
    }
    // Released only now because b was obtained through this map.
    rsrc_map_free(map);
    return rc;
}

void ndif_block_map_free(ndif_block_map_t *map)
{
    if (!map)
        return;
    free(map->entries);
    *map = {};
}

source_t *ndif_open(source_t *data, source_t *rsrc, int *error)
{
    int unused = 0;
    if (!error)
        error = &unused;
    *error = -EINVAL;
    if (!data || !rsrc)
        return nullptr;
    uint8_t *fork = nullptr;
    size_t size = 0;
    if (source_read_all(rsrc, NDIF_MAX_FORK, &fork, &size) != 0 ||
        !ndif_has_block_map(fork, size)) {
        free(fork);
        return nullptr;
    }
    ndif_block_map_t blocks;
    *error = ndif_parse_block_map(fork, size, &blocks);
    free(fork);
    // Nothing to free here: a failed parse leaves no entries allocated.
    if (*error != 0)
        return nullptr;
    chunkmap_t *map = chunkmap_new("ndif", "NDIF", uint64_t(blocks.total_sectors) * 512);
    // An error from add_rows does not return at once; it goes with the map to chunkmap_source_new.
    // Only a failed chunkmap_new ends the call here.
    int rc = map ? add_rows(map, blocks, source_size(data)) : -ENOMEM;
    ndif_block_map_free(&blocks);
    if (!map) {
        *error = rc;
        return nullptr;
    }
    return chunkmap_source_new(map, rc, "block map", data, error);
}

bool ndif_probe(const image_probe_t *probe)
{
    return probe && probe->rsrc && ndif_rsrc_has_block_map(probe->rsrc);
}

int ndif_open_wrapper(const image_probe_t *probe, source_t **data, source_t **rsrc)
{
    int error = 0;
    *rsrc = nullptr;
    *data = ndif_open(probe->data, probe->rsrc, &error);
    // A failure never returns 0, even if no error was set.
    return *data ? 0 : error ? error : -EINVAL;
}
