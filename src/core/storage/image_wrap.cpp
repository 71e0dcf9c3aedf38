/*
 * Builds the blocks that go in front of a volume, and searches an existing partition map for the
 * volume's own entry. wrap_build_prefix writes the descriptor to block 0, the map entries to
 * blocks 1 to 3 and the driver from block 64. Numbers on the disk are big-endian and pass through
 * put16, put32 and be32. The driver comes from wrap_driver_image with its date already stamped, so
 * the checksum in the map covers the very bytes that are copied.
 */
#include "core/storage/image_wrap.h"

#include <cstring>

#include "core/system.h"

// The driver, assembled from wrap_driver.68000.s at build time.
extern const uint8_t tq_guest_code_wrap_driver[];
extern const size_t tq_guest_code_wrap_driver_size;

namespace {

// Where the driver keeps its build date: after "DODeve build ".
constexpr size_t kDriverDate = 43;
// One more than the characters copied, which leaves a zero at the end of the longest date.
constexpr size_t kDriverDateBytes = 24;

void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Copies no terminator and checks no length: the text must fit its field, 32 bytes for a name or a
// type.
void put_text(uint8_t *field, const char *text)
{
    std::memcpy(field, text, std::strlen(text));  // the field is zeroed already
}

// One partition map entry; the boot fields are the caller's.
uint8_t *map_entry(uint8_t *prefix, int block, uint32_t start, uint32_t size, const char *name,
                   const char *type, uint32_t status)
{
    uint8_t *e = prefix + block * 512;
    e[0] = 'P';
    e[1] = 'M';
    // The number of entries in the whole map, repeated in each entry; it must change if an entry
    // is added.
    put32(e + 4, 3);
    put32(e + 8, start);
    put32(e + 12, size);
    put_text(e + 16, name);
    put_text(e + 48, type);
    put32(e + 84, size);
    put32(e + 88, status);
    return e;
}

}  // namespace

const uint8_t *image_find_hfs_partition(const uint8_t *map, size_t size, uint64_t start_block)
{
    if (!map)
        return nullptr;
    // Requires a whole block inside size, so 1024 bytes allow only block 1. The first block
    // without the PM signature ends the map.
    for (size_t block = 1; block <= 63 && (block + 1) * 512 <= size; block++) {
        const uint8_t *e = map + block * 512;
        if (e[0] != 'P' || e[1] != 'M')
            break;
        if (std::strncmp(reinterpret_cast<const char *>(e + 48), "Apple_HFS", 32) == 0 &&
            be32(e + 8) == start_block)
            return e;
    }
    return nullptr;
}

uint32_t wrap_driver_checksum(const uint8_t *bytes, size_t length)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < length; i++) {
        sum = uint16_t(sum + bytes[i]);
        // Rotates the 16-bit sum left by one after each byte, which makes the order of bytes
        // count: 0x80 gives 0x0100, and a following 0x01 gives 0x0202.
        sum = uint16_t(sum << 1 | sum >> 15);
    }
    return sum ? sum : 0xFFFF;
}

void wrap_build_prefix(uint64_t volume_blocks, const uint8_t *hfs_entry, uint8_t *out)
{
    // The limit plus the 96 prefix blocks is 4294967295, the largest total the 32-bit block count
    // can hold.
    if (volume_blocks > WRAP_MAX_VOLUME_BLOCKS)
        volume_blocks = WRAP_MAX_VOLUME_BLOCKS;
    const uint32_t blocks = uint32_t(volume_blocks);
    std::memset(out, 0, WRAP_PREFIX_BYTES);
    out[0] = 'E';
    out[1] = 'R';
    put16(out + 2, 512);
    put32(out + 4, blocks + uint32_t(WRAP_PREFIX_BLOCKS));
    put16(out + 8, 1);
    put16(out + 10, 1);
    put16(out + 16, 1);
    // The driver starts at block 64 and takes 4 blocks: 1938 bytes need 2048.
    put32(out + 18, 64);
    put16(out + 22, 4);
    put16(out + 24, 1);

    map_entry(out, 1, 1, 63, "Apple", "Apple_partition_map", 0x37);
    const uint8_t *driver = wrap_driver_image();
    uint8_t *d = map_entry(out, 2, 64, 32, "Macintosh", "Apple_Driver", 0x7F);
    put32(d + 96, uint32_t(WRAP_DRIVER_BYTES));
    put32(d + 116, wrap_driver_checksum(driver, WRAP_DRIVER_BYTES));
    put_text(d + 120, "68000");
    uint8_t *v =
        map_entry(out, 3, uint32_t(WRAP_PREFIX_BLOCKS), blocks, "MacOS", "Apple_HFS", 0x37);
    if (hfs_entry) {
        // Keeps the status bits of the disk's own entry and adds the usual ones.
        put32(v + 88, be32(hfs_entry + 88) | 0x37);
        std::memcpy(v + 92, hfs_entry + 92, 120 - 92);  // boot start .. boot checksum
        std::memcpy(v + 120, hfs_entry + 120, 16);      // processor
    }
    std::memcpy(out + 64 * 512, driver, WRAP_DRIVER_BYTES);
}

const uint8_t *wrap_driver_image(void)
{
    struct driver_t {
        uint8_t bytes[WRAP_DRIVER_BYTES] = {};
        driver_t()
        {
            size_t size = tq_guest_code_wrap_driver_size;
            // Copies at most the fixed size; a shorter driver leaves zeros behind it. The date
            // must be written after this copy, which would otherwise cover it.
            std::memcpy(bytes, tq_guest_code_wrap_driver,
                        size < sizeof bytes ? size : sizeof bytes);
            const char *date = system_build_date();
            std::strncpy(reinterpret_cast<char *>(bytes + kDriverDate), date ? date : "",
                         kDriverDateBytes - 1);
        }
    };
    static const driver_t image;
    return image.bytes;
}
