/*
 * Writes a display, or rows from a callback, as an 8-bit RGBA PNG, reads a PNG back into RGBA,
 * compares a display with a reference image and hashes raw pixel bytes. A save runs from
 * png_save_display through png_save_rows to write_idat, which takes one row at a time from the
 * callback, compresses it and lets idat_sink store the output. A read gathers the chunks into
 * png_parts_t, inflates the joined image data and widens it to four bytes a pixel. The comparison
 * goes through that same reader, against the display converted without its gamma table. Errors are
 * printed where they are found, and the saving, reading and comparing functions then return -1.
 */
#include "core/peripherals/video/display_png.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/codec/deflate.h"
#include "core/peripherals/video/display.h"
#include "core/shell/debug_services.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A reference image larger than this is not read.
constexpr size_t kReadCap = 67108864;
// PNG chunk lengths are below 2^31.
constexpr uint64_t kChunkMax = 0x7FFFFFFF;
constexpr int kLevel = 6;

// PNG integers are stored most significant byte first: a width of 640 goes out as 00 00 02 80
// whatever the host's byte order.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// The first byte is widened before its shift, because shifting a promoted int by 24 could run into
// the sign bit.
uint32_t get_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The CRC covers the type and the data but not the length, hence the two chained updates. len
// counts the data alone, so a chunk takes len + 12 bytes in the file. A len of 0 skips the data
// write, which lets IEND pass a null pointer.
bool write_chunk(FILE *f, const char *type, const uint8_t *data, uint32_t len)
{
    uint8_t head[8], tail[4];
    put_be32(head, len);
    memcpy(head + 4, type, 4);
    put_be32(tail, crc32_update(crc32_update(0, type, 4), data, len));
    return fwrite(head, 1, 8, f) == 8 && (len == 0 || fwrite(data, 1, len, f) == len) &&
           fwrite(tail, 1, 4, f) == 4;
}

bool is_indexed(uint32_t format)
{
    return format >= DISPLAY_2BPP && format <= DISPLAY_8BPP_CLUT;
}

// The display can be turned into RGBA; otherwise says why. what is "save" or
// "match".
bool convertible(const display_t *d, const char *what)
{
    if (!display_shows(d)) {
        debug_printf("Error: No active display.\n");
        return false;
    }
    if (d->format >= DISPLAY_FORMAT_COUNT) {
        debug_printf("Error: PNG %s: unsupported pixel format %d.\n", what, (int)d->format);
        return false;
    }
    // The row converter would quietly show such pixels as black; here they are refused, so that a
    // black picture is not saved or matched by mistake.
    if (is_indexed(d->format) && (!d->clut || !d->clut_len)) {
        debug_printf("Error: PNG %s: indexed format with no CLUT.\n", what);
        return false;
    }
    return true;
}

// width x height x 4 bytes, or 0 when that does not fit a size_t.
size_t rgba_size(uint32_t width, uint32_t height)
{
    uint64_t n = (uint64_t)width * height;
    // The product of two 32-bit sizes fits 64 bits, so the limit is tested before multiplying by 4
    // could overflow. The caller treats a result of 0 as out of memory.
    return n > SIZE_MAX / 4 ? 0 : (size_t)(n * 4);
}

// The IDAT chunk as its data is made: written through, its CRC and length
// counted. An output that cannot go back to the chunk's length (a pipe)
// keeps the compressed data until the length is known instead.
struct idat_t {
    FILE *f;
    uint32_t crc;
    // 64 bits wide, so that data longer than a chunk may hold is counted rather than wrapped and
    // can be refused afterwards.
    uint64_t length;
    std::vector<uint8_t> *held;  // nullptr when written through
};

// Receives the compressed data piece by piece. Returning false means a short write when writing
// through, or too much data when holding; write_idat relies on that difference to choose its
// result.
bool idat_sink(void *user, const uint8_t *data, size_t len)
{
    auto *c = static_cast<idat_t *>(user);
    c->crc = crc32_update(c->crc, data, len);
    c->length += len;
    if (!c->held)
        return fwrite(data, 1, len, c->f) == len;
    // Checked before the insert so that the held copy stops growing once it can no longer become
    // one chunk.
    if (c->length > kChunkMax)
        return false;
    c->held->insert(c->held->end(), data, data + len);
    return true;
}

// Where the IDAT chunk's length goes: after the signature and the IHDR chunk.
constexpr long kIdatLengthAt = 8 + 12 + 13;

// Compresses the rows, each behind filter byte 0, into one IDAT chunk as
// they are made; its length is written when it is known. 0, -1 for memory or
// a chunk too long for PNG, -2 for a failed write.
int write_idat(FILE *f, uint32_t width, uint32_t height, png_row_fn row, void *user)
{
    uint8_t head[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    std::vector<uint8_t> held;
    // The expected position is 8 + 12 + 13 = 33. A pipe makes ftell return -1, and any other
    // position would make the later seek hit the wrong bytes, so both cases take the held path.
    bool seekable = ftell(f) == kIdatLengthAt;
    if (seekable && fwrite(head, 1, sizeof head, f) != sizeof head)
        return -2;
    // The CRC starts with the four type bytes and leaves the length out, which is why it can run
    // on while the length is still unknown.
    idat_t chunk = {f, crc32_update(0, head + 4, 4), 0, seekable ? nullptr : &held};
    uint64_t row_len = (uint64_t)width * 4 + 1;
    auto *line = row_len <= SIZE_MAX ? static_cast<uint8_t *>(malloc((size_t)row_len)) : nullptr;
    int status = 0;
    zlib_writer_t *z = line ? zlib_writer_new(kLevel, idat_sink, &chunk, &status) : nullptr;
    if (z) {
        // The filter byte is set once: the callback fills the bytes from line + 1 on, and the
        // buffer is reused for every row.
        line[0] = 0;
        for (uint32_t y = 0; y < height && status == 0; y++) {
            row(user, y, line + 1);
            status = zlib_writer_write(z, line, (size_t)row_len);
        }
        if (status == 0)
            status = zlib_writer_finish(z);
    }
    zlib_writer_free(z);
    free(line);
    // When writing through, the sink refuses only on a short write, so this status counts as a
    // failed write. When holding, it refuses only an overlong chunk, which falls to the -1 below.
    if (status == CODEC_E_INPUT && seekable)
        return -2;
    // This must precede the narrowing of the length to 32 bits. When writing through, it is also
    // the only check on the chunk's size.
    if (!z || status < 0 || chunk.length > kChunkMax)
        return -1;
    uint8_t tail[4];
    put_be32(tail, chunk.crc);
    put_be32(head, (uint32_t)chunk.length);
    if (!seekable && (fwrite(head, 1, sizeof head, f) != sizeof head ||
                      fwrite(held.data(), 1, held.size(), f) != held.size()))
        return -2;
    if (fwrite(tail, 1, 4, f) != 4 || !write_chunk(f, "IEND", nullptr, 0))
        return -2;
    // Comes last because it leaves the file position just behind the length field, in the middle
    // of the file. Only the four length bytes are replaced; the type after them is already right.
    if (seekable && (fseek(f, kIdatLengthAt, SEEK_SET) != 0 || fwrite(head, 1, 4, f) != 4))
        return -2;
    return 0;
}

// Adapts the converter to png_row_fn; user must be an initialised display_converter_t.
void display_row(void *user, uint32_t y, uint8_t *rgba)
{
    display_converter_row(static_cast<const display_converter_t *>(user), y, rgba);
}

// Converts the whole display into width x height x 4 bytes.
void display_rgba(const display_t *d, uint8_t *out)
{
    size_t row = (size_t)d->width * 4;
    display_converter_t conv;
    display_converter_init(&conv, d, nullptr);
    for (uint32_t y = 0; y < d->height; y++)
        display_converter_row(&conv, y, out + row * y);
}

// What the chunk walk finds. The sizes stay 0 until an IHDR is seen. The idat buffer belongs to
// png_read_rgba, which frees it even when the walk fails.
struct png_parts_t {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colour = 0;
    uint8_t *idat = nullptr;
    size_t idat_len = 0, idat_cap = 0;
};

// Walks the chunks after the signature; false (with the message printed)
// for a truncated chunk or when memory runs out.
bool walk_chunks(const uint8_t *file, size_t size, png_parts_t *png)
{
    // The signature and the smallest chunk take 8 + 12 = 20 bytes, so a shorter file holds no
    // chunk. The parts stay zero and the caller's size checks deal with them.
    if (size <= 19)
        return true;
    size_t pos = 8;
    while (size - pos >= 12) {
        uint32_t len = get_be32(file + pos);
        // Keeps pos from passing size, so the unsigned subtractions here and in the loop condition
        // cannot wrap.
        if (len > size - pos - 12) {
            debug_printf("Error: Truncated PNG chunk.\n");
            return false;
        }
        const uint8_t *type = file + pos + 4;
        const uint8_t *data = file + pos + 8;
        if (memcmp(type, "IHDR", 4) == 0 && len > 12) {
            png->width = get_be32(data);
            png->height = get_be32(data + 4);
            png->depth = data[8];
            png->colour = data[9];
        } else if (memcmp(type, "IDAT", 4) == 0 && len) {
            // The data of several IDAT chunks is one stream and is joined in file order. Capacity
            // doubles from 65536: 100000 bytes get 131072.
            if (png->idat_len + len > png->idat_cap) {
                size_t cap = png->idat_cap ? png->idat_cap : 65536;
                while (cap < png->idat_len + len)
                    cap *= 2;
                // Kept apart from png->idat, because a failed realloc leaves the old block
                // allocated and the caller still has to free it.
                auto *grown = static_cast<uint8_t *>(realloc(png->idat, cap));
                if (!grown) {
                    debug_printf("Error: Out of memory.\n");
                    return false;
                }
                png->idat = grown;
                png->idat_cap = cap;
            }
            memcpy(png->idat + png->idat_len, data, len);
            png->idat_len += len;
        } else if (memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += 12 + (size_t)len;
    }
    return true;
}

// Copies the decompressed rows into RGBA; false for an unknown colour type
// or a size that does not match.
bool unpack_rows(const png_parts_t &png, const uint8_t *data, size_t len, uint8_t *out)
{
    size_t bytes;
    // Bytes a pixel at 8 bits a channel, a depth the caller has already checked: RGBA, RGB and
    // greyscale. Palette images and greyscale with alpha are refused.
    switch (png.colour) {
    case 6:
        bytes = 4;
        break;
    case 2:
        bytes = 3;
        break;
    case 0:
        bytes = 1;
        break;
    default:
        debug_printf("Error: Unsupported PNG color type %d.\n", png.colour);
        return false;
    }
    // Each row carries its filter byte: 640 RGB pixels make 1921 bytes, and 480 such rows must
    // give exactly 922080.
    size_t row = (size_t)png.width * bytes + 1;
    size_t expected = row * png.height;
    if (len != expected) {
        debug_printf("Error: PNG data size mismatch (got %zu, expected %zu).\n", len, expected);
        return false;
    }
    // Filters are not undone: the writer's rows all use filter 0.
    for (uint32_t y = 0; y < png.height; y++) {
        const uint8_t *src = data + row * y + 1;
        uint8_t *dst = out + (size_t)png.width * 4 * y;
        for (uint32_t x = 0; x < png.width; x++, src += bytes, dst += 4) {
            if (bytes == 1) {
                dst[0] = dst[1] = dst[2] = src[0];
                dst[3] = 255;
            } else {
                memcpy(dst, src, 3);
                dst[3] = bytes == 4 ? src[3] : 255;
            }
        }
    }
    return true;
}

// Continues from the given hash, so rows can be chained without being copied together. Arithmetic
// wraps at 32 bits; bytes 1 and 2 from 0 give 1 * 31 + 2 = 33.
uint32_t hash_bytes(uint32_t hash, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        hash = hash * 31 + p[i];
    return hash;
}

}  // namespace

int png_save_display(const display_t *d, const char *path)
{
    if (!convertible(d, "save"))
        return -1;
    // May live on the stack, since png_save_rows has asked for its last row before it returns.
    display_converter_t conv;
    display_converter_init(&conv, d, nullptr);
    // A screenshot: new content of the user's own, 0666 under the umask.
    return png_save_rows(path, HOSTFS_OWN_CONTENT, d->width, d->height, display_row, &conv);
}

int png_save_rows(const char *path, mode_t mode, uint32_t width, uint32_t height, png_row_fn row,
                  void *user)
{
    // Whole under a temporary before it takes the name, so that a run
    // stopped meanwhile leaves the picture that stood there.
    output_door_t door;
    char message[512] = "";
    FILE *f = output_door_fopen(&door, path, mode, OUTPUT_DOOR_REPLACE | OUTPUT_DOOR_KEEP_BITS,
                                message, sizeof message);
    if (!f) {
        debug_printf("Error: %s.\n", message);
        return -1;
    }
    uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = 6;   // RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filters (every row uses none)
    ihdr[12] = 0;  // not interlaced
    bool ok = fwrite(kSignature, 1, sizeof kSignature, f) == sizeof kSignature &&
              write_chunk(f, "IHDR", ihdr, sizeof ihdr);
    int rc = ok ? write_idat(f, width, height, row, user) : -2;
    if (rc == -1) {
        debug_printf("Error: Out of memory.\n");
        output_door_fclose(&door, f, false, nullptr, 0);
        return -1;
    }
    if (output_door_fclose(&door, f, rc == 0, message, sizeof message) != 0) {
        // The door's own message is used only when the picture itself was written in full;
        // otherwise the failure lies in the writing above.
        if (rc != 0 || !message[0])
            debug_printf("Error: Failed to write to file '%s'.\n", path);
        else
            debug_printf("Error: %s.\n", message);
        return -1;
    }
    debug_printf("Screenshot saved to '%s' (%dx%d).\n", path, (int)width, (int)height);
    return 0;
}

int png_read_rgba(const char *path, uint32_t width, uint32_t height, uint8_t *out)
{
    uint8_t *file = nullptr;
    size_t size = 0;
    int rc = hostfs_read_file(path, kReadCap, &file, &size);
    if (rc != 0) {
        debug_printf("Error: Cannot read '%s': %s.\n", path, strerror(-rc));
        return -1;
    }
    png_parts_t png;
    // Stays -1 unless the last step succeeds, so each failing branch only prints its reason and
    // falls through to the shared frees.
    int result = -1;
    uint8_t *data = nullptr;
    size_t data_len = 0;
    if (size < 8 || memcmp(file, kSignature, 8) != 0) {
        debug_printf("Error: Not a valid PNG file.\n");
    } else if (!walk_chunks(file, size, &png)) {
        // the walk said why
    } else if (png.width != width || png.height != height) {
        debug_printf("Error: PNG dimensions %dx%d don't match screen %dx%d.\n", (int)png.width,
                     (int)png.height, (int)width, (int)height);
    } else if (!png.idat_len) {
        debug_printf("Error: No image data in PNG.\n");
    } else if (png.depth != 8) {
        debug_printf("Error: PNG bit depth %d unsupported (only 8).\n", png.depth);
    } else {
        int status = 0;
        // Room for the largest accepted layout, RGBA with a filter byte a row: 640 x 480 needs
        // 2561 * 480 = 1229280 bytes. RGB and greyscale fit within it.
        uint64_t room = ((uint64_t)width * 4 + 1) * height;
        data = codec_decode_alloc(CODEC_ZLIB, png.idat, png.idat_len, room, &data_len, &status);
        if (!data)
            debug_printf("Error: Failed to decompress PNG..\n");
        else if (unpack_rows(png, data, data_len, out))
            result = 0;
    }
    free(data);
    free(png.idat);
    free(file);
    return result;
}

int png_load_image(const char *path, uint32_t width, uint32_t height, uint8_t *out)
{
    return png_read_rgba(path, width, height, out);
}

// Returns 0 when the pictures are equal, 1 when they differ and -1 on an error. The rectangles
// mark areas to ignore. Alpha counts too: the converted screen has 255 throughout, so a reference
// with another alpha outside them differs.
int display_compare_png(const display_t *d, const char *path, const display_rect_t *rects,
                        int count)
{
    if (!convertible(d, "match"))
        return -1;
    size_t size = rgba_size(d->width, d->height);
    auto *screen = size ? static_cast<uint8_t *>(malloc(size)) : nullptr;
    auto *reference = size ? static_cast<uint8_t *>(malloc(size)) : nullptr;
    if (!screen || !reference) {
        debug_printf("Error: Out of memory.\n");
        free(screen);
        free(reference);
        return -1;
    }
    display_rgba(d, screen);
    int result = -1;
    if (png_read_rgba(path, d->width, d->height, reference) == 0) {
        int32_t w = (int32_t)d->width, h = (int32_t)d->height;
        for (int i = 0; i < count; i++) {
            display_rect_t r = rects[i];
            // Clips to the screen, with bottom and right exclusive. On a 640-pixel-wide screen,
            // left -10 and right 700 become 0 and 640, a span of 2560 bytes; a rectangle wholly
            // outside is skipped.
            int32_t top = r.top < 0 ? 0 : r.top, left = r.left < 0 ? 0 : r.left;
            int32_t bottom = r.bottom > h ? h : r.bottom, right = r.right > w ? w : r.right;
            if (top >= bottom || left >= right)
                continue;
            size_t span = (size_t)(right - left) * 4;
            for (int32_t y = top; y < bottom; y++) {
                size_t at = ((size_t)y * d->width + (size_t)left) * 4;
                // Blanking the same bytes in both buffers makes them equal there, so one memcmp
                // can judge the rest.
                memset(screen + at, 0, span);
                memset(reference + at, 0, span);
            }
        }
        result = memcmp(screen, reference, size) == 0 ? 0 : 1;
    }
    free(screen);
    free(reference);
    return result;
}

// Hashes the stored bytes, including any padding between width and stride, so a change of the
// colour table alone does not alter the result.
uint32_t display_checksum(const display_t *d)
{
    if (!d || !d->pixels)
        return 0;
    return hash_bytes(0, d->pixels, (size_t)d->stride * d->height);
}

uint32_t display_checksum_region(const display_t *d, int32_t top, int32_t left, int32_t bottom,
                                 int32_t right)
{
    // The signs are settled first: top is at least 0 and bottom lies above it, so the casts to
    // unsigned cannot turn a negative edge into a large one.
    if (!d || !d->pixels || top < 0 || left < 0 || top >= bottom || left >= right ||
        (uint32_t)bottom > d->height || (uint32_t)right > d->width)
        return 0;
    uint32_t hash = 0;
    if (d->format == DISPLAY_1BPP) {
        for (int32_t y = top; y < bottom; y++) {
            const uint8_t *src = d->pixels + (size_t)d->stride * y;
            uint8_t acc = 0;
            int bits = 0;
            for (int32_t x = left; x < right; x++) {
                // Repacks the pixels from the region's left edge, so the same 1-bit picture hashes
                // alike at any horizontal position.
                acc = (uint8_t)(acc << 1 | ((src[x >> 3] >> (7 - (x & 7))) & 1));
                if (++bits == 8) {
                    hash = hash * 31 + acc;
                    acc = 0;
                    bits = 0;
                }
            }
            // Left-aligns the row's leftover pixels: 10 pixels give one full byte and 2 bits
            // shifted up by 6. The next row starts a fresh byte.
            if (bits)
                hash = hash * 31 + (uint8_t)(acc << (8 - bits));
        }
        return hash;
    }
    uint64_t bpp = (uint64_t)display_bpp(d->format);
    // Rounds outward to whole bytes, so neighbouring pixels may count. At 4 bits, columns 3 to 4
    // (right 5) give first 1 and end 3, which covers pixels 2 to 5.
    uint64_t first = (uint64_t)left * bpp / 8, end = ((uint64_t)right * bpp + 7) / 8;
    if (first >= end)
        return 0;
    for (int32_t y = top; y < bottom; y++)
        hash = hash_bytes(hash, d->pixels + (size_t)d->stride * y + first, (size_t)(end - first));
    return hash;
}
