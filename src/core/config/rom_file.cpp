// Reading boot ROM images from files: one file for a Macintosh ROM, the two
// chips of a Lisa ROM interleaved into one image, and the identification of
// a file on request.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config/rom.h"
#include "core/storage/source.h"
#include "core/system.h"

namespace {

constexpr uint64_t ROM_FILE_LIMIT = 0x4000000;  // 64 MB

// The kind is tested as well as intact because a 16 KB image without the Lisa signature is checked
// as a 68K ROM, and that check can set intact too.
bool is_intact_lisa(const uint8_t *image)
{
    rom_info_t info;
    rom_identify(image, ROM_LISA_SIZE, nullptr, &info);
    return info.kind == ROM_KIND_LISA && info.intact;
}

// Byte 2i from even, byte 2i + 1 from odd.
void interleave(uint8_t *image, const uint8_t *even, const uint8_t *odd)
{
    for (size_t i = 0; i < ROM_LISA_CHIP_SIZE; i++) {
        image[2 * i] = even[i];
        image[2 * i + 1] = odd[i];
    }
}

// The bytes tested are the signature 00 00 04 80 split by interleave: the even bytes give 00 04
// (high chip), the odd bytes 00 80 (low chip). The size test comes first and also makes the three
// reads valid.
uint32_t lisa_chip_of(const uint8_t *data, size_t size)
{
    if (size != ROM_LISA_CHIP_SIZE)
        return ROM_LISA_CHIP_NONE;
    if (data[0] == 0x00 && data[1] == 0x04 && data[2] == 0x00)
        return ROM_LISA_CHIP_HIGH;
    if (data[0] == 0x00 && data[1] == 0x80 && data[2] == 0xFE)
        return ROM_LISA_CHIP_LOW;
    return ROM_LISA_CHIP_NONE;
}

}  // namespace

// ROM messages go where the engine's console output goes.
void rom_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    system_vprintf(fmt, ap);
    va_end(ap);
}

uint8_t *rom_read_file(const char *path, size_t *size, bool quiet)
{
    uint8_t *data = nullptr;
    size_t length = 0;
    int rc = path ? source_load_file(path, ROM_FILE_LIMIT, &data, &length) : -1;
    // Written before the failure test, so a failed load reports size 0 rather than leaving the
    // caller's old value.
    if (size)
        *size = rc == 0 ? length : 0;
    if (rc != 0 || !data) {
        if (!quiet)
            rom_print("Failed to read ROM file: %s\n", path ? path : "(null)");
        return nullptr;
    }
    return data;
}

uint8_t *rom_read_lisa_pair(const char *path_a, const char *path_b, size_t *size)
{
    if (size)
        *size = 0;
    size_t size_a = 0, size_b = 0;
    uint8_t *a = rom_read_file(path_a, &size_a, false);
    if (!a)
        return nullptr;
    uint8_t *b = rom_read_file(path_b, &size_b, false);
    if (!b) {
        std::free(a);
        return nullptr;
    }
    uint8_t *image = nullptr;
    // On a wrong chip size image stays null and control still reaches the two frees below, so both
    // chip buffers are released on this path too.
    if (size_a != ROM_LISA_CHIP_SIZE || size_b != ROM_LISA_CHIP_SIZE) {
        rom_print("Lisa ROM: each chip must be %d bytes (got %zu and %zu)\n",
                  (int)ROM_LISA_CHIP_SIZE, size_a, size_b);
    } else if ((image = (uint8_t *)std::malloc(ROM_LISA_SIZE)) != nullptr) {
        interleave(image, a, b);
        if (!is_intact_lisa(image)) {
            // The caller may name the chips in either order, so the swapped order is tried when
            // the given one fails.
            interleave(image, b, a);
            if (!is_intact_lisa(image)) {
                // Neither order verified: the image is rebuilt in the order the caller gave and is
                // still returned, with the warning as the sole sign.
                interleave(image, a, b);
                rom_print("Warning: interleaved image does not pass the Lisa/XL boot ROM "
                          "self-check\n");
            }
        }
        if (size)
            *size = ROM_LISA_SIZE;
    }
    std::free(a);
    std::free(b);
    return image;
}

int rom_identify_file(const char *path, rom_file_info_t *out)
{
    if (!out)
        return -1;
    *out = {};
    if (!path || !*path)
        return -1;
    size_t size = 0;
    uint8_t *data = rom_read_file(path, &size, true);
    if (!data)
        return -1;
    // The info stored here is the verdict after any adjustment by the known row, not the plain
    // first pass.
    out->known = rom_lookup_known(data, size, &out->info);
    out->file_size = size;
    out->lisa_chip = lisa_chip_of(data, size);
    std::free(data);
    return 0;
}
