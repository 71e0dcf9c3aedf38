// The PDF writer of the printer: a document of full-page images.

#include "core/printer/pdf_writer.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/codec.h"
#include "core/printer/iw_sheet.h"
#include "core/printer/printer_bytes.h"

// Buffer, tables and texts are heap blocks owned by the writer. Objects 1 to 3 belong to the
// catalog, page tree and info dictionary; page objects start at 4.
struct pdf_writer_t {
    uint8_t *out;
    size_t length;
    size_t capacity;
    // Sticky: once set, appending does nothing, so callers can issue a run of puts and test the
    // flag once at the end.
    bool error;
    // Byte positions in out. Slots 1 to 3 stay 0 until pdf_writer_finish writes those objects.
    uint64_t *offsets;  // by object number
    uint32_t offsets_cap;
    uint32_t next;  // next object number
    // Object numbers of the finished pages, in print order; they become the page tree's Kids.
    uint32_t *pages;
    uint32_t pages_count;
    uint32_t pages_cap;
    char *title;
    char *producer;
};

namespace {

constexpr int kLevel = 6;
// Keeps next at or below this number, which is also the highest count pdf_writer_load accepts.
constexpr uint32_t kMaxObjects = 16777216;

// Makes room for more bytes by doubling the capacity from 4096. With 4000 bytes held and 5000 more
// wanted, it goes 4096, 8192, 16384. On failure the old buffer stays in place and error is set.
bool reserve(pdf_writer_t *w, size_t more)
{
    if (w->error)
        return false;
    if (w->length + more <= w->capacity)
        return true;
    size_t cap = w->capacity ? w->capacity : 4096;
    while (cap < w->length + more) {
        // Tested before doubling, because a wrapped capacity would be too small and the loop might
        // never end.
        if (cap > SIZE_MAX / 2) {
            w->error = true;
            return false;
        }
        cap *= 2;
    }
    // The result goes into its own variable: after a failed realloc the old block still exists and
    // w->out must keep it for pdf_writer_free.
    uint8_t *grown = (uint8_t *)std::realloc(w->out, cap);
    if (!grown) {
        w->error = true;
        return false;
    }
    w->out = grown;
    w->capacity = cap;
    return true;
}

void put_raw(pdf_writer_t *w, const void *data, size_t n)
{
    if (!n || !reserve(w, n))
        return;
    std::memcpy(w->out + w->length, data, n);
    w->length += n;
}

// Formats into a fixed buffer and appends the text without its terminating zero. Text of 512 bytes
// or more sets error instead of being cut, since a shortened piece would corrupt the document.
// Long strings therefore go through in small parts, as put_string does.
__attribute__((format(printf, 2, 3))) void put(pdf_writer_t *w, const char *fmt, ...)
{
    if (w->error)
        return;
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= (int)sizeof buffer) {
        w->error = true;
        return;
    }
    put_raw(w, buffer, (size_t)n);
}

// Records the object's offset and opens it.
void begin_object(pdf_writer_t *w, uint32_t number)
{
    if (w->error)
        return;
    // Object numbers index the table directly, so it must reach past number, not merely hold one
    // more entry.
    if (number >= w->offsets_cap) {
        uint32_t cap = w->offsets_cap ? w->offsets_cap : 32;
        while (cap <= number)
            cap *= 2;
        uint64_t *grown = (uint64_t *)std::realloc(w->offsets, (size_t)cap * sizeof *grown);
        if (!grown) {
            w->error = true;
            return;
        }
        // realloc leaves the new part undefined; zero stands for an object not yet written, and
        // pdf_writer_save copies these slots.
        std::memset(grown + w->offsets_cap, 0, (size_t)(cap - w->offsets_cap) * sizeof *grown);
        w->offsets = grown;
        w->offsets_cap = cap;
    }
    // Taken before the "obj" line is appended, because the xref table must point at the object
    // number itself.
    w->offsets[number] = w->length;
    put(w, "%u 0 obj\n", number);
}

// Writes a PDF literal string, one byte at a time so that its length is not bound by the buffer in
// put. Parentheses and backslashes get a backslash, bytes outside printable ASCII become three
// octal digits: 0xE9 turns into \351.
void put_string(pdf_writer_t *w, const char *text)
{
    put(w, "(");
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '(' || *p == ')' || *p == '\\')
            put(w, "\\%c", *p);
        else if (*p < 0x20 || *p > 0x7E)
            put(w, "\\%03o", *p);
        else
            put(w, "%c", *p);
    }
    put(w, ")");
}

// Points with at most two decimals, without trailing zeros.
void format_points(double v, char *out, size_t size)
{
    // Rounds to whole hundredths and prints from integers, which keeps the decimal point a dot in
    // any locale. 595.276 becomes 59528 and prints "595.28"; 612.0 prints "612"; 0.5 prints "0.5".
    long long t = (long long)(v * 100 + (v < 0 ? -0.5 : 0.5));
    long long whole = t / 100;
    long long frac = t - whole * 100;
    if (frac < 0)
        frac = -frac;
    if (frac == 0)
        std::snprintf(out, size, "%lld", whole);
    else if (frac % 10 == 0)
        std::snprintf(out, size, "%lld.%d", whole, (int)(frac / 10));
    else
        std::snprintf(out, size, "%lld.%02d", whole, (int)frac);
}

// Appends one page as three objects: the image, the content stream that draws it, and the page
// itself. fragment completes the image dictionary, prefix goes into the content stream ahead of
// the matrix. The caller keeps data. False means the writer is now in error.
bool add_image_page(pdf_writer_t *w, const iw_sheet_t *sheet, const uint8_t *data, size_t n,
                    const char *fragment, const char *prefix)
{
    // The numbers are fixed up front because the page object names the other two. The first page
    // takes 4, 5 and 6, the second 7, 8 and 9.
    uint32_t image = w->next;
    uint32_t content = image + 1;
    uint32_t page = image + 2;
    if (page >= kMaxObjects) {
        w->error = true;
        return false;
    }
    w->next += 3;

    uint8_t *packed = nullptr;
    int64_t packed_len = -1;
    uint64_t bound = codec_encode_bound(CODEC_ZLIB, n);
    // Compression is optional: with no usable bound, no memory or a failed encode, packed_len
    // stays negative or packed null, and the raw bytes are stored instead.
    if (bound && bound < SIZE_MAX) {
        packed = (uint8_t *)std::malloc((size_t)bound);
        if (packed)
            packed_len = codec_encode_buffer(CODEC_ZLIB, kLevel, data, n, packed, (size_t)bound);
    }
    begin_object(w, image);
    put(w, "<< /Type /XObject /Subtype /Image /Width %u /Height %u ", (unsigned)sheet->width_px,
        (unsigned)sheet->height_px);
    put(w, "%s", fragment);
    // The /Filter entry must appear exactly when the stream is compressed, and /Length must match
    // the bytes that follow.
    if (packed && packed_len >= 0) {
        put(w, " /Filter /FlateDecode /Length %ld >>\nstream\n", (long)packed_len);
        put_raw(w, packed, (size_t)packed_len);
    } else {
        put(w, " /Length %zu >>\nstream\n", n);
        put_raw(w, data, n);
    }
    std::free(packed);
    put(w, "\nendstream\nendobj\n");

    char pw[32];
    char ph[32];
    // PDF units are 1/72 inch, so 8.5 inches give 612.
    format_points(sheet->width_in * 72.0, pw, sizeof pw);
    format_points(sheet->height_in * 72.0, ph, sizeof ph);
    char text[160];
    // An image fills the unit square, so the matrix scales it to the page size. For a mask on 8.5
    // by 11 inches the text is "q 0 g 612 0 0 792 0 0 cm /Im0 Do Q".
    std::snprintf(text, sizeof text, "q %s%s 0 0 %s 0 0 cm /Im0 Do Q\n", prefix, pw, ph);
    begin_object(w, content);
    put(w, "<< /Length %d >>\nstream\n%s", (int)std::strlen(text), text);
    put(w, "endstream\nendobj\n");

    begin_object(w, page);
    // Object 2, the page tree, is written by pdf_writer_finish; a reference ahead of its object is
    // legal because readers go through the xref table.
    put(w, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %s %s] ", 2, pw, ph);
    put(w, "/Resources << /XObject << /Im0 %u 0 R >> >> /Contents %u 0 R >>\nendobj\n", image,
        content);

    if (!w->error && w->pages_count >= w->pages_cap) {
        uint32_t cap = w->pages_cap ? w->pages_cap * 2 : 8;
        uint32_t *grown = (uint32_t *)std::realloc(w->pages, (size_t)cap * sizeof *grown);
        if (!grown)
            w->error = true;
        else {
            w->pages = grown;
            w->pages_cap = cap;
        }
    }
    if (w->error)
        return false;
    // Entered last, so a page that failed part way is not counted.
    w->pages[w->pages_count++] = page;
    return true;
}

// Turns null into an empty string, so a null result means out of memory and nothing else.
char *copy_text(const char *text)
{
    size_t n = text ? std::strlen(text) : 0;
    char *copy = (char *)std::malloc(n + 1);
    if (copy) {
        if (n)
            std::memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

}  // namespace

pdf_writer_t *pdf_writer_new(const char *title, const char *producer)
{
    pdf_writer_t *w = (pdf_writer_t *)std::calloc(1, sizeof *w);
    if (!w)
        return nullptr;
    w->next = 4;
    w->title = copy_text(title);
    w->producer = copy_text(producer);
    if (!w->title || !w->producer) {
        pdf_writer_free(w);
        return nullptr;
    }
    static const uint8_t kHeader[] = {'%',  'P', 'D',  'F',  '-',  '1',  '.', '4',
                                      '\n', '%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};
    // Goes in before any object, so the offsets recorded later count from the first byte of the
    // document.
    put_raw(w, kHeader, sizeof kHeader);
    if (w->error) {
        pdf_writer_free(w);
        return nullptr;
    }
    return w;
}

// Accepts null and half-built writers, whose missing blocks are null from calloc. After
// pdf_writer_finish, out is null too, so the caller's document survives.
void pdf_writer_free(pdf_writer_t *w)
{
    if (!w)
        return;
    std::free(w->out);
    std::free(w->offsets);
    std::free(w->pages);
    std::free(w->title);
    std::free(w->producer);
    std::free(w);
}

uint32_t pdf_page_count(const pdf_writer_t *w)
{
    return w ? w->pages_count : 0;
}

// The index is a set of inks: 1 yellow, 2 magenta, 4 cyan, 8 black. Overlaid inks multiply channel
// by channel, starting from white. With yellow (255, 230, 0) and magenta (200, 0, 100), entry 3 is
// (200, 0, 0).
void iw_ribbon_palette(const uint8_t *inks, uint8_t *palette)
{
    const uint8_t *y = inks;
    const uint8_t *m = inks + 3;
    const uint8_t *c = inks + 6;
    const uint8_t *k = inks + 9;
    for (int i = 0; i < 16; i++) {
        uint8_t *e = palette + 3 * i;
        // Black covers whatever lies under it, so entries 8 to 15 are all the black ink.
        if (i >= 8) {
            std::memcpy(e, k, 3);
            continue;
        }
        unsigned rgb[3] = {255, 255, 255};
        if (i & 1)
            for (int j = 0; j < 3; j++)
                rgb[j] = y[j];
        if (i & 2)
            for (int j = 0; j < 3; j++)
                rgb[j] = rgb[j] * m[j] / 255;
        if (i & 4)
            for (int j = 0; j < 3; j++)
                rgb[j] = rgb[j] * c[j] / 255;
        for (int j = 0; j < 3; j++)
            e[j] = (uint8_t)rgb[j];
    }
}

// Picks the smaller of two forms: a one-bit mask painted black when none of the low three bits of
// used is set, otherwise a four-bit image with the palette. The mask form does not consult
// palette.
bool iw_sheet_to_page(const iw_sheet_t *sheet, pdf_writer_t *w, const uint8_t *palette)
{
    if (!w || !sheet || w->error)
        return false;
    size_t width = (size_t)sheet->width_px;
    size_t height = (size_t)sheet->height_px;
    if (!(sheet->used & 0x07)) {
        size_t row = (width + 7) / 8;
        size_t n = row * height;
        // The plane is passed on unchanged, so its rows must be exactly (width + 7) / 8 bytes
        // long. With four planes black is the last one, otherwise the first.
        const uint8_t *black = sheet->planes == 4 ? sheet->plane[3] : sheet->plane[0];
        uint8_t *zero = nullptr;
        // A missing plane prints as a blank page. At least one byte is requested, so null can only
        // mean out of memory.
        if (!black) {
            zero = (uint8_t *)std::calloc(n ? n : 1, 1);
            if (!zero) {
                w->error = true;
                return false;
            }
            black = zero;
        }
        // /Decode [1 0] makes set bits the painted ones, and "0 g" selects black as the paint.
        bool ok = add_image_page(w, sheet, black, n,
                                 "/ImageMask true /BitsPerComponent 1 /Decode [1 0]", "0 g ");
        std::free(zero);
        return ok;
    }
    // Two pixels share a byte, and an odd width is padded: 5 pixels take 3 bytes.
    size_t row = (width + 1) / 2;
    size_t n = row * height;
    uint8_t *image = (uint8_t *)std::calloc(n ? n : 1, 1);
    if (!image) {
        w->error = true;
        return false;
    }
    size_t src_row = (size_t)sheet->row_bytes;
    for (size_t y = 0; y < height; y++) {
        for (size_t x = 0; x < width; x++) {
            unsigned value = 0;
            // Plane p supplies bit p of the pixel, the same bit order iw_ribbon_palette uses for
            // its entries. Null planes add nothing.
            for (int p = 0; p < 4; p++) {
                const uint8_t *plane = sheet->plane[p];
                // The leftmost pixel is the high bit: x = 10 tests 0x20 in byte 1 of the row.
                if (plane && (plane[y * src_row + x / 8] & (0x80 >> (x & 7))))
                    value |= 1u << p;
            }
            // Even pixels go to the high half of the byte, odd ones to the low half; zero pixels
            // are already there from calloc.
            if (value)
                image[y * row + x / 2] |= (uint8_t)(x & 1 ? value : value << 4);
        }
    }
    // Holds 37 characters here, 96 hex digits and 22 closing characters, 155 in all. A longer text
    // needs a larger array.
    char fragment[200];
    int at = std::snprintf(fragment, sizeof fragment, "/ColorSpace [/Indexed /DeviceRGB 15 <");
    for (int i = 0; i < 16; i++)
        at += std::snprintf(fragment + at, sizeof fragment - (size_t)at, "%02X%02X%02X",
                            palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
    std::snprintf(fragment + at, sizeof fragment - (size_t)at, ">] /BitsPerComponent 4");
    bool ok = add_image_page(w, sheet, image, n, fragment, "");
    std::free(image);
    return ok;
}

// Writes the three reserved objects, the xref table and the trailer, then gives the buffer away.
// On failure out and out_len are untouched.
bool pdf_writer_finish(pdf_writer_t *w, uint8_t **out, size_t *out_len)
{
    if (!w || !out || !out_len || w->error)
        return false;
    begin_object(w, 1);
    put(w, "<< /Type /Catalog /Pages %d 0 R >>\nendobj\n", 2);
    begin_object(w, 2);
    put(w, "<< /Type /Pages /Count %u /Kids [", w->pages_count);
    for (uint32_t i = 0; i < w->pages_count; i++)
        put(w, "%s%u 0 R", i ? " " : "", w->pages[i]);
    put(w, "] >>\nendobj\n");
    begin_object(w, 3);
    put(w, "<< /Title ");
    put_string(w, w->title);
    put(w, " /Producer ");
    put_string(w, w->producer);
    put(w, " >>\nendobj\n");
    // startxref must give the position of the "xref" keyword, so the length is taken before the
    // table is printed.
    size_t xref = w->length;
    put(w, "xref\n0 %u\n", w->next);
    put(w, "0000000000 65535 f\r\n");
    // Entries must be exactly 20 bytes, line end included, and run in object order without gaps.
    // The ten-digit padding and the \r\n keep that size.
    for (uint32_t i = 1; i < w->next; i++)
        put(w, "%010zu 00000 n\r\n", (size_t)(i < w->offsets_cap ? w->offsets[i] : 0));
    put(w, "trailer\n<< /Size %u /Root %d 0 R /Info %d 0 R >>\nstartxref\n%zu\n%%%%EOF\n", w->next,
        1, 3, xref);
    if (w->error)
        return false;
    *out = w->out;
    *out_len = w->length;
    // The caller now owns the buffer. Setting error makes later attempts to add, finish or save
    // fail, while the page count stays readable.
    w->out = nullptr;
    w->length = w->capacity = 0;
    w->error = true;
    return true;
}

// Layout: "PDFW", five big-endian words, the offsets, the page numbers, the document so far, title
// and producer without terminators. A new writer titled "a" with producer "b" takes 24 + 16 + 15 +
// 2 = 57 bytes.
uint8_t *pdf_writer_save(const pdf_writer_t *w, size_t *size)
{
    *size = 0;
    if (!w || w->error)
        return nullptr;
    size_t t = std::strlen(w->title);
    size_t r = std::strlen(w->producer);
    size_t total = 24 + 4 * ((size_t)w->next + w->pages_count) + w->length + t + r;
    uint8_t *blob = (uint8_t *)std::malloc(total);
    if (!blob)
        return nullptr;
    std::memcpy(blob, "PDFW", 4);
    printer_put_be32(blob + 4, w->next);
    printer_put_be32(blob + 8, w->pages_count);
    printer_put_be32(blob + 12, (uint32_t)w->length);
    printer_put_be32(blob + 16, (uint32_t)t);
    printer_put_be32(blob + 20, (uint32_t)r);
    uint8_t *p = blob + 24;
    // One word for each number below next, whatever the table's capacity; slots beyond it are
    // saved as 0.
    for (uint32_t i = 0; i < w->next; i++, p += 4)
        printer_put_be32(p, (uint32_t)(i < w->offsets_cap ? w->offsets[i] : 0));
    for (uint32_t i = 0; i < w->pages_count; i++, p += 4)
        printer_put_be32(p, w->pages[i]);
    std::memcpy(p, w->out, w->length);
    p += w->length;
    std::memcpy(p, w->title, t);
    p += t;
    std::memcpy(p, w->producer, r);
    *size = total;
    return blob;
}

pdf_writer_t *pdf_writer_load(const uint8_t *blob, size_t size)
{
    if (!blob || size < 24 || std::memcmp(blob, "PDFW", 4) != 0)
        return nullptr;
    uint32_t n = storage_be32(blob + 4);
    uint32_t pages = storage_be32(blob + 8);
    uint32_t l = storage_be32(blob + 12);
    uint32_t t = storage_be32(blob + 16);
    uint32_t r = storage_be32(blob + 20);
    // Numbers 1 to 3 are reserved, so next is at least 4, and there cannot be more pages than
    // objects.
    if (n < pages || n < 4 || n > kMaxObjects)
        return nullptr;
    // Summed in 64 bits so that large lengths cannot wrap. Demanding the exact size keeps the
    // copies below inside the blob.
    uint64_t total = 24 + 4 * ((uint64_t)n + pages) + (uint64_t)l + t + r;
    if (total != size)
        return nullptr;
    pdf_writer_t *w = (pdf_writer_t *)std::calloc(1, sizeof *w);
    if (!w)
        return nullptr;
    w->next = n;
    w->offsets_cap = n;
    // At least one slot, so a null from calloc means failure and not an empty request.
    w->pages_cap = pages ? pages : 1;
    w->pages_count = pages;
    w->offsets = (uint64_t *)std::calloc(n, sizeof *w->offsets);
    w->pages = (uint32_t *)std::calloc(w->pages_cap, sizeof *w->pages);
    w->out = (uint8_t *)std::malloc(l ? l : 1);
    w->title = (char *)std::malloc((size_t)t + 1);
    w->producer = (char *)std::malloc((size_t)r + 1);
    if (!w->offsets || !w->pages || !w->out || !w->title || !w->producer) {
        pdf_writer_free(w);
        return nullptr;
    }
    const uint8_t *p = blob + 24;
    for (uint32_t i = 0; i < n; i++, p += 4)
        w->offsets[i] = storage_be32(p);
    for (uint32_t i = 0; i < pages; i++, p += 4)
        w->pages[i] = storage_be32(p);
    std::memcpy(w->out, p, l);
    // No spare room is kept; the next append grows the buffer through reserve.
    w->length = w->capacity = l;
    if (!l)
        w->capacity = 1;
    p += l;
    std::memcpy(w->title, p, t);
    w->title[t] = 0;
    p += t;
    std::memcpy(w->producer, p, r);
    w->producer[r] = 0;
    return w;
}
