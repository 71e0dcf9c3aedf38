// The prefix that lets a Macintosh boot a bare HFS volume (or a partitioned
// disk without a driver) as a SCSI disk: a driver descriptor map, a
// three-entry Apple partition map and the SCSI disk driver, 96 blocks in
// front of the volume.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t WRAP_PREFIX_BLOCKS = 96;
constexpr size_t WRAP_PREFIX_BYTES = WRAP_PREFIX_BLOCKS * 512;
constexpr size_t WRAP_DRIVER_BYTES = 1938;
constexpr uint64_t WRAP_MAX_VOLUME_BLOCKS = 4294967199ull;

// The "Apple_HFS" entry starting at start_block among the map entries in
// blocks 1 to 63 of map; NULL when none.
const uint8_t *image_find_hfs_partition(const uint8_t *map, size_t size, uint64_t start_block);
// Fills out (WRAP_PREFIX_BYTES) for a volume of volume_blocks; hfs_entry is
// the wrapped disk's own HFS map entry, or NULL for a bare volume.
void wrap_build_prefix(uint64_t volume_blocks, const uint8_t *hfs_entry, uint8_t *out);
// The partition map's driver checksum: 0 is stored as 0xFFFF.
uint32_t wrap_driver_checksum(const uint8_t *bytes, size_t length);
// The SCSI disk driver's image, WRAP_DRIVER_BYTES long.
const uint8_t *wrap_driver_image(void);
