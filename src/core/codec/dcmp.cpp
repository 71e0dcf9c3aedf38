// "dcmp": compressed Mac OS resources. An 18-byte header marked by a
// signature names the decoded size and one of three decompressors (dcmp 0,
// 2 and 3); the whole resource is decoded in one step into a window of the
// decoded size plus 256 bytes, so nothing wraps.
#include "core/codec/codec_method.h"
#include "core/codec/msb_bits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Turns one compressed resource into its full decoded bytes within a single call. dcmp_step reads
// the header, sizes the window from it and hands the input to one of three interpreters. Those for
// dcmp 0 and 2 write through out_t, whose limit refuses excess output, while dcmp 3 tracks its own
// count and cuts its last token to fit. Helpers report failure as false or -1 without a message,
// and dcmp_step turns that into a status and text. Several of them address the window buffer
// directly, which holds only because nothing wraps.
constexpr uint64_t MAX_SIZE = 0x1000000;
// Must exceed the largest allowance a header can grant dcmp 0, which is one byte and so at most
// 255.
constexpr uint64_t LOOKAHEAD = 256;

// dcmp 0 opcodes 0x4B to 0xFD write these words.
constexpr uint16_t dcmp0_words[179] = {
    0x0000, 0x4EBA, 0x0008, 0x4E75, 0x000C, 0x4EAD, 0x2053, 0x2F0B, 0x6100, 0x0010, 0x7000, 0x2F00,
    0x486E, 0x2050, 0x206E, 0x2F2E, 0xFFFC, 0x48E7, 0x3F3C, 0x0004, 0xFFF8, 0x2F0C, 0x2006, 0x4EED,
    0x4E56, 0x2068, 0x4E5E, 0x0001, 0x588F, 0x4FEF, 0x0002, 0x0018, 0x6000, 0xFFFF, 0x508F, 0x4E90,
    0x0006, 0x266E, 0x0014, 0xFFF4, 0x4CEE, 0x000A, 0x000E, 0x41EE, 0x4CDF, 0x48C0, 0xFFF0, 0x2D40,
    0x0012, 0x302E, 0x7001, 0x2F28, 0x2054, 0x6700, 0x0020, 0x001C, 0x205F, 0x1800, 0x266F, 0x4878,
    0x0016, 0x41FA, 0x303C, 0x2840, 0x7200, 0x286E, 0x200C, 0x6600, 0x206B, 0x2F07, 0x558F, 0x0028,
    0xFFFE, 0xFFEC, 0x22D8, 0x200B, 0x000F, 0x598F, 0x2F3C, 0xFF00, 0x0118, 0x81E1, 0x4A00, 0x4EB0,
    0xFFE8, 0x48C7, 0x0003, 0x0022, 0x0007, 0x001A, 0x6706, 0x6708, 0x4EF9, 0x0024, 0x2078, 0x0800,
    0x6604, 0x002A, 0x4ED0, 0x3028, 0x265F, 0x6704, 0x0030, 0x43EE, 0x3F00, 0x201F, 0x001E, 0xFFF6,
    0x202E, 0x42A7, 0x2007, 0xFFFA, 0x6002, 0x3D40, 0x0C40, 0x6606, 0x0026, 0x2D48, 0x2F01, 0x70FF,
    0x6004, 0x1880, 0x4A40, 0x0040, 0x002C, 0x2F08, 0x0011, 0xFFE4, 0x2140, 0x2640, 0xFFF2, 0x426E,
    0x4EB9, 0x3D7C, 0x0038, 0x000D, 0x6006, 0x422E, 0x203C, 0x670C, 0x2D68, 0x6608, 0x4A2E, 0x4AAE,
    0x002E, 0x4840, 0x225F, 0x2200, 0x670A, 0x3007, 0x4267, 0x0032, 0x2028, 0x0009, 0x487A, 0x0200,
    0x2F2B, 0x0005, 0x226E, 0x6602, 0xE580, 0x670E, 0x660A, 0x0050, 0x3E00, 0x660C, 0x2E00, 0xFFEE,
    0x206D, 0x2040, 0xFFE0, 0x5340, 0x6008, 0x0480, 0x0068, 0x0B7C, 0x4400, 0x41E8, 0x4841,
};

// The built-in word table of dcmp 2.
constexpr uint16_t dcmp2_words[256] = {
    0x0000, 0x0008, 0x4EBA, 0x206E, 0x4E75, 0x000C, 0x0004, 0x7000, 0x0010, 0x0002, 0x486E, 0xFFFC,
    0x6000, 0x0001, 0x48E7, 0x2F2E, 0x4E56, 0x0006, 0x4E5E, 0x2F00, 0x6100, 0xFFF8, 0x2F0B, 0xFFFF,
    0x0014, 0x000A, 0x0018, 0x205F, 0x000E, 0x2050, 0x3F3C, 0xFFF4, 0x4CEE, 0x302E, 0x6700, 0x4CDF,
    0x266E, 0x0012, 0x001C, 0x4267, 0xFFF0, 0x303C, 0x2F0C, 0x0003, 0x4ED0, 0x0020, 0x7001, 0x0016,
    0x2D40, 0x48C0, 0x2078, 0x7200, 0x588F, 0x6600, 0x4FEF, 0x42A7, 0x6706, 0xFFFA, 0x558F, 0x286E,
    0x3F00, 0xFFFE, 0x2F3C, 0x6704, 0x598F, 0x206B, 0x0024, 0x201F, 0x41FA, 0x81E1, 0x6604, 0x6708,
    0x001A, 0x4EB9, 0x508F, 0x202E, 0x0007, 0x4EB0, 0xFFF2, 0x3D40, 0x001E, 0x2068, 0x6606, 0xFFF6,
    0x4EF9, 0x0800, 0x0C40, 0x3D7C, 0xFFEC, 0x0005, 0x203C, 0xFFE8, 0xDEFC, 0x4A2E, 0x0030, 0x0028,
    0x2F08, 0x200B, 0x6002, 0x426E, 0x2D48, 0x2053, 0x2040, 0x1800, 0x6004, 0x41EE, 0x2F28, 0x2F01,
    0x670A, 0x4840, 0x2007, 0x6608, 0x0118, 0x2F07, 0x3028, 0x3F2E, 0x302B, 0x226E, 0x2F2B, 0x002C,
    0x670C, 0x225F, 0x6006, 0x00FF, 0x3007, 0xFFEE, 0x5340, 0x0040, 0xFFE4, 0x4A40, 0x660A, 0x000F,
    0x4EAD, 0x70FF, 0x22D8, 0x486B, 0x0022, 0x204B, 0x670E, 0x4AAE, 0x4E90, 0xFFE0, 0xFFC0, 0x002A,
    0x2740, 0x6702, 0x51C8, 0x02B6, 0x487A, 0x2278, 0xB06E, 0xFFE6, 0x0009, 0x322E, 0x3E00, 0x4841,
    0xFFEA, 0x43EE, 0x4E71, 0x7400, 0x2F2C, 0x206C, 0x003C, 0x0026, 0x0050, 0x1880, 0x301F, 0x2200,
    0x660C, 0xFFDA, 0x0038, 0x6602, 0x302C, 0x200C, 0x2D6E, 0x4240, 0xFFE2, 0xA9F0, 0xFF00, 0x377C,
    0xE580, 0xFFDC, 0x4868, 0x594F, 0x0034, 0x3E1F, 0x6008, 0x2F06, 0xFFDE, 0x600A, 0x7002, 0x0032,
    0xFFCC, 0x0080, 0x2251, 0x101F, 0x317C, 0xA029, 0xFFD8, 0x5240, 0x0100, 0x6710, 0xA023, 0xFFCE,
    0xFFD4, 0x2006, 0x4878, 0x002E, 0x504F, 0x43FA, 0x6712, 0x7600, 0x41E8, 0x4A6E, 0x20D9, 0x005A,
    0x7FFF, 0x51CA, 0x005C, 0x2E00, 0x0240, 0x48C7, 0x6714, 0x0C80, 0x2E9F, 0xFFD6, 0x8000, 0x1000,
    0x4842, 0x4A6B, 0xFFD2, 0x0048, 0x4A47, 0x4ED1, 0x206F, 0x0041, 0x600C, 0x2A78, 0x422E, 0x3200,
    0x6574, 0x6716, 0x0044, 0x486D, 0x2008, 0x486C, 0x0B7C, 0x2640, 0x0400, 0x0068, 0x206D, 0x000D,
    0x2A40, 0x000B, 0x003E, 0x0220,
};

// A dcmp 3 code: read most significant bit first, then its extra bits.
struct dcmp3_code_t {
    uint16_t code;
    uint8_t len;
    uint8_t extra;
    // The decoded value is base plus the extra bits read as a number.
    uint16_t base;
};

// No code here is the start of another, and each range begins where the previous one ends. The
// bits 1110 and then 101 give 11 + 5 = 16; the last entry reaches 1019 + 1023 = 2042. Eleven one
// bits match nothing.
constexpr dcmp3_code_t length_codes[19] = {
    {0x0, 2, 0, 0},     {0x1, 2, 0, 1},      {0x4, 3, 0, 2},        {0xA, 4, 0, 3},
    {0xB, 4, 0, 4},     {0x18, 5, 0, 5},     {0x19, 5, 0, 6},       {0x34, 6, 0, 7},
    {0x35, 6, 0, 8},    {0x36, 6, 0, 9},     {0x37, 6, 0, 10},      {0xE, 4, 3, 11},
    {0x1E, 5, 3, 19},   {0x3E, 6, 5, 27},    {0x7E, 7, 6, 59},      {0xFE, 8, 7, 123},
    {0x1FE, 9, 8, 251}, {0x3FE, 10, 9, 507}, {0x7FE, 11, 10, 1019},
};

// Literal run lengths from 1 to 63. The bits 11110 and then 0011 give 16 + 3 = 19. The maximum, 32
// + 31 = 63, has a special meaning in dcmp3_decode.
constexpr dcmp3_code_t run_codes[17] = {
    {0x0, 1, 0, 1},   {0x4, 3, 0, 2},   {0x5, 3, 0, 3},   {0x18, 5, 0, 4},  {0x19, 5, 0, 5},
    {0x1A, 5, 0, 6},  {0x1B, 5, 0, 7},  {0x70, 7, 0, 8},  {0x71, 7, 0, 9},  {0x72, 7, 0, 10},
    {0x73, 7, 0, 11}, {0x74, 7, 0, 12}, {0x75, 7, 0, 13}, {0x76, 7, 0, 14}, {0x77, 7, 0, 15},
    {0x1E, 5, 4, 16}, {0x1F, 5, 5, 32},
};

// The largest byte count each dcmp 3 distance coder serves.
constexpr uint64_t coder_bounds[14] = {10,   20,   40,    80,    160,   672,   1000,
                                       2688, 5376, 10752, 21504, 43008, 70000, 172032};

struct dcmp_state_t {
    // Points at the decoder's own input and is set at the start of dcmp_step, before any helper
    // uses it.
    codec_input_t *in;
};

// The output: the window, written from its start, with a limit.
struct out_t {
    codec_window_t *w;
    // Compared with the window's produced count, so it is a total for the whole output and not the
    // room left.
    uint64_t limit;
};

bool put_bytes(out_t *o, const uint8_t *p, uint64_t n)
{
    // The subtraction cannot wrap as long as produced never passes limit, which holds because
    // writers test before they append. Adding n to produced instead could overflow for a huge n.
    if (n > o->limit - o->w->produced)
        return false;
    codec_window_put(o->w, p, n);
    return true;
}

bool put_word(out_t *o, uint32_t v)
{
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return put_bytes(o, b, 2);
}

bool put_long(out_t *o, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return put_bytes(o, b, 4);
}

bool read_byte(codec_input_t *in, uint8_t *b)
{
    return codec_input_read(in, b, 1) == 1;
}

// n input bytes straight into the output.
bool copy_input(codec_input_t *in, out_t *o, uint64_t n)
{
    if (n > o->limit - o->w->produced)
        return false;
    codec_window_t *w = o->w;
    // Reading straight into the buffer bypasses codec_window_put, so wpos and produced are moved
    // by hand. They advance by what was really read, which keeps them in step with the buffer on a
    // short read too.
    size_t got = codec_input_read(in, w->buf + w->wpos, size_t(n));
    w->wpos += got;
    w->produced += got;
    return got == n;
}

uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

void set_be16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// A dcmp 0 number: 0x00-0x7F as it is, 0xFF and a signed 32-bit value, or
// 0x80-0xFE and one more byte forming a signed 16-bit value.
int dcmp0_read_int(dcmp_state_t *s, int32_t *value)
{
    // Returns 0 on success and -1 when the input runs out, so callers can test the result as a
    // failure flag.
    uint8_t b[4];
    if (!read_byte(s->in, b))
        return -1;
    if (b[0] < 0x80) {
        *value = b[0];
        return 0;
    }
    if (b[0] == 0xFF) {
        if (codec_input_read(s->in, b, 4) != 4)
            return -1;
        *value = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        return 0;
    }
    // Adding 0x40 modulo 256 centres the two-byte range on zero: 0xBF 0xFF becomes 0xFFFF, which
    // is -1, and 0xC0 0x80 becomes 0x0080, which is 128. The range runs from -16384 (80 00) to
    // 16127 (FE FF).
    uint8_t high = uint8_t(b[0] + 0x40);
    if (!read_byte(s->in, b + 1))
        return -1;
    *value = int16_t(uint16_t(high << 8 | b[1]));
    return 0;
}

// Storage for remembered strings. The word at 0 is the offset of the next free table slot, and
// from 2 on come 16-bit offsets, the first being the end of the storage. Strings are stacked
// downward from that end while the table grows upward. With size 100, remembering 10 and then 6
// bytes leaves the table 100, 90, 84 and the first word at 8.
struct work_t {
    uint8_t *buf;
    uint64_t size;  // S
};

// Remembers the n bytes just written to the output as the next string.
bool remember(work_t *wk, const codec_window_t *w, uint64_t n)
{
    uint32_t t = be16(wk->buf);
    // The newest table entry is the start of the last string stored, or the end of the storage
    // when there is none; the new string is placed right below it.
    uint32_t p = be16(wk->buf + t - 2);
    // The new slot must fit, and the string must stay clear of the table including that slot.
    // These tests come before the writes, so a refused string leaves the storage unchanged.
    if (wk->size < t + 2 || p < n || p - n < t + 2)
        return false;
    uint32_t q = p - uint32_t(n);
    set_be16(wk->buf + t, q);
    set_be16(wk->buf, t + 2);
    // Takes the bytes just before wpos, so this has to run right after they were written and
    // before further output.
    memcpy(wk->buf + q, w->buf + w->wpos - n, n);
    return true;
}

bool output_string(work_t *wk, out_t *o, uint32_t k)
{
    uint64_t t = be16(wk->buf);
    // String k needs the slot at 2k + 4 to be in use. After one string the first word is 6, so k =
    // 0 passes and k = 1 fails.
    if (t < 2 * uint64_t(k) + 6)
        return false;
    // A string ends where the one stored before it starts. With the table 100, 90, 84, string 0 is
    // bytes 90 to 99 and string 1 is bytes 84 to 89.
    uint32_t start = be16(wk->buf + 2 * k + 4), end = be16(wk->buf + 2 * k + 2);
    if (start > end || end > wk->size)
        return false;
    return put_bytes(o, wk->buf + start, end - start);
}

// Handles opcode 0xFE: a second byte picks a pattern generator, whose parameters follow as dcmp 0
// numbers. Large counts need no test of their own, because the output limit ends the loops with a
// failure.
bool extended(dcmp_state_t *s, out_t *o)
{
    uint8_t sub;
    if (!read_byte(s->in, &sub))
        return false;
    int32_t a, b, n, v;
    switch (sub) {
    case 0: {
        if (dcmp0_read_int(s, &a) || dcmp0_read_int(s, &n))
            return false;
        uint32_t offset = 0;
        for (int32_t i = 0; i < n; i++) {
            int32_t delta;
            if (dcmp0_read_int(s, &delta))
                return false;
            // The first number is the offset itself; later ones are stored 6 too high. Numbers 10
            // and 14 give the offsets 10 and 10 + 14 - 6 = 18.
            offset = i == 0 ? uint32_t(delta) : offset + uint32_t(delta) - 6;
            if (!put_word(o, 0x3F3C) || !put_word(o, uint32_t(a)) || !put_word(o, 0xA9F0) ||
                !put_word(o, offset))
                return false;
        }
        // The sequence closes with the three fixed words and no offset, so n = 2 writes 2 * 8 + 6
        // = 22 bytes. With n at 0 or below, this is all that is written.
        return put_word(o, 0x3F3C) && put_word(o, uint32_t(a)) && put_word(o, 0xA9F0);
    }
    case 1: {
        int32_t h;
        if (dcmp0_read_int(s, &a) || dcmp0_read_int(s, &b) || dcmp0_read_int(s, &n) ||
            dcmp0_read_int(s, &h))
            return false;
        uint32_t hi = uint32_t(h);
        // Writes n + 1 entries. The 64-bit counter keeps i <= n from overflowing when n is the
        // largest 32-bit value; a negative n writes nothing.
        for (int64_t i = 0; i <= n; i++) {
            if (i > 0) {
                // A nonzero b is a constant step added to the last word of each entry. With b = 0
                // that word is read from the input for each further entry.
                if (b != 0) {
                    hi += uint32_t(b);
                } else {
                    if (dcmp0_read_int(s, &h))
                        return false;
                    hi = uint32_t(h);
                }
            }
            // The second word drops by 8, the byte size of an entry: a = 100 gives 100, 92, 84.
            if (!put_word(o, 0x6100) || !put_word(o, uint32_t(a) - 8 * uint32_t(i)) ||
                !put_word(o, 0x4EED) || !put_word(o, hi))
                return false;
        }
        return true;
    }
    case 2:
    case 3: {
        if (dcmp0_read_int(s, &v) || dcmp0_read_int(s, &n))
            return false;
        // n + 1 copies of one value, as a byte for sub-opcode 2 and as a word for 3.
        for (int64_t i = 0; i <= n; i++) {
            uint8_t byte = uint8_t(v);
            if (sub == 2 ? !put_bytes(o, &byte, 1) : !put_word(o, uint32_t(v)))
                return false;
        }
        return true;
    }
    case 4:
    case 5:
    case 6: {
        if (dcmp0_read_int(s, &v) || dcmp0_read_int(s, &n))
            return false;
        // A start value followed by n differences. Sub-opcode 4 writes words and reads signed
        // single bytes, 5 writes words and reads numbers, 6 writes longs and reads numbers. For
        // sub-opcode 4, start 100 with the bytes FE and 05 gives 100, 98, 103. Unsigned arithmetic
        // makes overflow wrap.
        uint32_t value = uint32_t(v);
        if (sub == 6 ? !put_long(o, value) : !put_word(o, value))
            return false;
        for (int32_t i = 0; i < n; i++) {
            int32_t step;
            if (sub == 4) {
                uint8_t byte;
                if (!read_byte(s->in, &byte))
                    return false;
                step = int8_t(byte);
            } else if (dcmp0_read_int(s, &step)) {
                return false;
            }
            value += uint32_t(step);
            if (sub == 6 ? !put_long(o, value) : !put_word(o, value))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// The dcmp 0 interpreter; 0 at its end opcode, -1 on any failure.
int dcmp0_decode(dcmp_state_t *s, out_t *o, work_t *wk)
{
    for (;;) {
        uint8_t op, b[2];
        if (!read_byte(s->in, &op))
            return -1;
        // The one successful exit: input that ends before this opcode makes the read above fail.
        if (op == 0xFF)
            return 0;
        if (op <= 0x1F) {
            // The low four bits count words, with 0 meaning that a number follows. Opcode 0x13
            // copies 6 bytes and, being 0x10 or above, also stores them as a string.
            uint64_t n = op & 0x0F;
            if (n == 0) {
                int32_t count;
                // The cast turns negative counts into huge ones, so one comparison rejects both.
                if (dcmp0_read_int(s, &count) || uint32_t(count) > 0x100000)
                    return -1;
                n = uint32_t(count);
            }
            if (!copy_input(s->in, o, 2 * n))
                return -1;
            if (op >= 0x10 && !remember(wk, o->w, 2 * n))
                return -1;
        } else if (op == 0x20 || op == 0x21) {
            // String indexes run on from one form to the next: opcodes 0x23 to 0x4A name strings 0
            // to 39, 0x20 with a byte 40 to 295, and 0x21 with a byte 296 to 551. Opcode 0x22
            // takes a word and also starts at 40.
            if (!read_byte(s->in, b) || !output_string(wk, o, b[0] + (op == 0x20 ? 40u : 296u)))
                return -1;
        } else if (op == 0x22) {
            if (codec_input_read(s->in, b, 2) != 2 || !output_string(wk, o, 40u + be16(b)))
                return -1;
        } else if (op <= 0x4A) {
            if (!output_string(wk, o, op - 0x23u))
                return -1;
        } else if (op <= 0xFD) {
            if (!put_word(o, dcmp0_words[op - 0x4B]))
                return -1;
        } else if (!extended(s, o)) {
            return -1;
        }
    }
}

// Writes one table word, or copies two literal bytes, within size.
bool table_word(codec_input_t *in, out_t *o, const uint16_t *table)
{
    uint8_t index;
    // Both tables have 256 entries, so whatever byte is read is a valid index.
    return read_byte(in, &index) && put_word(o, table[index]);
}

// Decodes count items under one tag byte, bit 7 first: 1 a table word, 0
// two literal bytes.
int dcmp2_decode_group(dcmp_state_t *s, out_t *o, const uint16_t *table, uint8_t tag, int count)
{
    // The tag has eight bits, so count may not exceed 8. Tag 0xA0 takes items 0 and 2 from the
    // table and copies the others.
    for (int i = 0; i < count; i++) {
        bool ok = (tag & (0x80 >> i)) ? table_word(s->in, o, table) : copy_input(s->in, o, 2);
        if (!ok)
            return -1;
    }
    return 0;
}

int dcmp2_decode(dcmp_state_t *s, out_t *o, uint64_t size, uint32_t table_count, uint32_t flags)
{
    // Zero-filled, so an index above table_count yields a zero word.
    uint16_t custom[256] = {};
    const uint16_t *table = dcmp2_words;
    if (flags & 1) {
        // The stored number is one less than the word count. It comes from a single header byte,
        // so at most 256 words are read and custom is not overrun.
        for (uint32_t i = 0; i <= table_count; i++) {
            uint8_t b[2];
            if (codec_input_read(s->in, b, 2) != 2)
                return -1;
            custom[i] = be16(b);
        }
        table = custom;
    }
    if (!(flags & 2)) {
        for (uint64_t i = 0; i < size / 2; i++)
            if (!table_word(s->in, o, table))
                return -1;
    } else {
        uint8_t tag;
        // Each group yields 16 bytes. For size 37, two groups give 32 bytes, the rest is 18 % 8 =
        // 2 words, and the odd byte below completes it.
        for (uint64_t g = 0; g < size / 16; g++) {
            if (!read_byte(s->in, &tag))
                return -1;
            // Tag 0 means eight literal pairs, so one 16-byte copy gives the same result as the
            // group loop.
            bool ok =
                tag == 0 ? copy_input(s->in, o, 16) : dcmp2_decode_group(s, o, table, tag, 8) == 0;
            if (!ok)
                return -1;
        }
        int rest = int((size / 2) % 8);
        if (rest && (!read_byte(s->in, &tag) || dcmp2_decode_group(s, o, table, tag, rest) != 0))
            return -1;
    }
    // Items are two bytes wide, so an odd size leaves one byte that is stored as it is.
    if ((size & 1) && !copy_input(s->in, o, 1))
        return -1;
    return 0;
}

uint32_t get_bits(codec_input_t *in, int n)
{
    // Codes without extra bits ask for zero bits; they return before the bit buffer is touched.
    if (n == 0)
        return 0;
    msb_refill(in, 56);
    uint32_t v = msb_show(in, n);
    in->bit_count -= n;
    return v;
}

// The distance of coder k for c bytes decoded so far; 0 when corrupt.
uint64_t read_distance(codec_input_t *in, uint64_t c)
{
    // The amount already decoded picks the coder, so reader and stream agree on field widths
    // without sending them. For c = 100, k is 4. Beyond the last bound k stays at 14.
    uint32_t k = 0;
    while (k < 14 && c > coder_bounds[k])
        k++;
    // Three ranges follow one another. With k = 4, a 0 bit and 4 bits give 1 to 16, the bits 10
    // and 6 more give 17 to 80, and the bits 11 give distances from 81 up.
    if (!get_bits(in, 1))
        return 1 + uint64_t(get_bits(in, int(k)));
    if (!get_bits(in, 1))
        return (uint64_t(1) << k) + 1 + get_bits(in, int(k + 2));
    uint64_t base = uint64_t(5) << k;
    // Uses the fewest extra bits that can still reach back c bytes. For c = 100 and k = 4, the
    // bounds 82, 84, 88 and 96 are too small and 112 is enough, so 5 bits give 81 to 112. The
    // result can still exceed c, which the caller checks.
    for (uint32_t j = 1; j <= k + 4; j++) {
        uint64_t bound = base + (uint64_t(1) << j);
        // One bound breaks the pattern: 1644 in place of 640 + 1024 = 1664, so c from 1645 to 1664
        // reads 11 bits here instead of 10.
        if (k == 7 && j == 10)
            bound = 1644;
        if (bound >= c)
            return base + 1 + get_bits(in, int(j));
    }
    return 0;
}

// A symbol value, or -1 when no code of up to 11 bits matches.
int dcmp3_read_code(codec_input_t *in, const dcmp3_code_t *codes, int count)
{
    // Tries ever longer prefixes of the coming bits. As no code starts another, the first match is
    // the right one, and bits are consumed only then, the code before its extra bits.
    for (int len = 1; len <= 11; len++) {
        msb_refill(in, 56);
        uint32_t next = msb_show(in, len);
        for (int i = 0; i < count; i++) {
            if (codes[i].len != len || codes[i].code != next)
                continue;
            in->bit_count -= len;
            return codes[i].base + int(get_bits(in, codes[i].extra));
        }
    }
    return -1;
}

int dcmp3_decode(codec_input_t *in, codec_window_t *w, uint64_t size)
{
    uint64_t c = 0;
    // Set after a literal run shorter than 63. Another run cannot follow it directly, which frees
    // the symbol 0 to mean a match.
    bool after_run = false;
    for (;;) {
        if (c == size)
            return 0;
        int b = dcmp3_read_code(in, length_codes, 19);
        // A few padding bits may be used up to complete the last byte; a count of 8 or more means
        // the data ran out before size was reached.
        if (b < 0 || msb_padding_read(in) > 7)
            return -1;
        if (b > 0 || after_run) {
            // Nothing has been written yet that a match could copy, so the stream has to open with
            // a literal run.
            if (c == 0)
                return -1;
            uint64_t distance = read_distance(in, c);
            // 0 is the failure mark of read_distance, and a distance above c would reach in front
            // of the output.
            if (distance == 0 || distance > c)
                return -1;
            // The shortest match is 3 in both states: symbol 1 gives 1 + 2, and after a short run
            // symbol 0 gives 0 + 2 + 1. The cut to size - c keeps the last match inside the
            // resource.
            uint64_t len = std::min<uint64_t>(uint64_t(b) + 2 + after_run, size - c);
            codec_window_copy(w, distance, len);
            c += len;
            after_run = false;
        } else {
            int r = dcmp3_read_code(in, run_codes, 17);
            if (r <= 0)
                return -1;
            uint64_t n = std::min<uint64_t>(uint64_t(r), size - c);
            // Literals sit in the bit stream at any bit position, so they are drawn 8 bits at a
            // time instead of being copied as bytes.
            for (uint64_t i = 0; i < n; i++) {
                uint8_t byte = uint8_t(get_bits(in, 8));
                codec_window_put(w, &byte, 1);
            }
            c += n;
            // A run of 63 may be a piece of a longer one, so after it symbol 0 still opens a run.
            after_run = r < 63;
        }
        if (msb_padding_read(in) >= 8)
            return -1;
    }
}

int fail(codec_decoder_t *d, int status, const char *text)
{
    return codec_decoder_fail(d, status, text);
}

int dcmp_step(codec_decoder_t *d)
{
    auto *s = static_cast<dcmp_state_t *>(d->state);
    s->in = &d->in;
    uint8_t h[18];
    if (codec_input_read(&d->in, h, 18) != 18)
        return fail(d, CODEC_E_TRUNCATED, "dcmp: truncated header");
    static const uint8_t signature[4] = {0xA8, 0x9F, 0x65, 0x72};
    if (memcmp(h, signature, 4) != 0)
        return fail(d, CODEC_E_MALFORMED, "dcmp: not a compressed resource");
    uint32_t header_len = be16(h + 4);
    if (header_len < 18)
        return fail(d, CODEC_E_MALFORMED, "dcmp: bad header length");
    // A header longer than 18 bytes is allowed; the surplus is read and dropped so that decoding
    // starts at the data.
    for (uint32_t i = 18; i < header_len; i++) {
        uint8_t skip;
        if (!read_byte(&d->in, &skip))
            return fail(d, CODEC_E_TRUNCATED, "dcmp: truncated header");
    }
    uint64_t size = uint64_t(h[8]) << 24 | uint64_t(h[9]) << 16 | uint64_t(h[10]) << 8 | h[11];
    if (size > MAX_SIZE)
        return fail(d, CODEC_E_MALFORMED, "dcmp: declared size too large");
    uint32_t id;
    // The header version decides where the decompressor number lies. Byte 12, a scale factor in
    // version 8, is the start of that number in version 9.
    if (h[6] == 8) {
        id = be16(h + 14);
        if (id != 0)
            return fail(d, CODEC_E_UNSUPPORTED, "dcmp: unsupported decompressor");
    } else if (h[6] == 9) {
        id = be16(h + 12);
        if (id != 2 && id != 3)
            return fail(d, CODEC_E_UNSUPPORTED, "dcmp: unsupported decompressor");
    } else {
        return fail(d, CODEC_E_UNSUPPORTED, "dcmp: unsupported header version");
    }
    int r = codec_decoder_set_size(d, size);
    if (r < 0)
        return r;
    // The window can be allocated only now that the size is known, and it has to exist before an
    // interpreter writes.
    r = codec_window_alloc(d, size, LOOKAHEAD);
    if (r < 0)
        return r;
    codec_window_t *w = &d->window;
    if (id == 0) {
        // Byte 12 gives the string storage in 256ths of the decoded size: 32 with size 1000 gives
        // 32000 >> 8 = 125, rounded up to 126 below. The minimum of 4 makes room for the two
        // starting words.
        uint64_t work_size = std::max<uint64_t>(4, (uint64_t(h[12]) * size) >> 8);
        work_size += work_size & 1;
        work_t wk{static_cast<uint8_t *>(calloc(1, size_t(work_size))), work_size};
        if (!wk.buf)
            return CODEC_E_NOMEM;
        // Empty storage: the next free slot is at 4, and the first string will end at the end of
        // the buffer.
        set_be16(wk.buf, 4);
        set_be16(wk.buf + 2, uint32_t(work_size));
        // dcmp 0 may overshoot the size by the number in byte 13; the surplus is trimmed after
        // decoding.
        out_t o{w, size + h[13]};
        int ok = dcmp0_decode(s, &o, &wk);
        // Released before the result is tested, so success and failure both free it.
        free(wk.buf);
        if (ok != 0)
            return fail(d, CODEC_E_MALFORMED, "dcmp 0: corrupt stream");
        // Short output is padded with zeros; the allowance beyond the size
        // is cut off here, so the window holds exactly the resource.
        if (w->produced < size) {
            codec_window_fill(w, 0, size - w->produced);
        } else {
            // wpos and produced move back together; changing one alone would break the tie between
            // the buffer and its counters.
            w->wpos -= w->produced - size;
            w->produced = size;
        }
    } else if (id == 2) {
        // No allowance here: dcmp 2 derives its item counts from size, so going past it is an
        // error.
        out_t o{w, size};
        if (dcmp2_decode(s, &o, size, h[16], h[17]) != 0)
            return fail(d, CODEC_E_MALFORMED, "dcmp 2: corrupt stream");
    } else if (dcmp3_decode(&d->in, w, size) != 0) {
        return fail(d, CODEC_E_MALFORMED, "dcmp 3: corrupt stream");
    }
    return CODEC_END;
}

}  // namespace

// History and lookahead are 0 here because the step allocates its own window, and no size is
// needed beforehand because the header states it.
const codec_decoder_ops_t dcmp_decoder_ops = {
    sizeof(dcmp_state_t), 0, 0, false, nullptr, dcmp_step, nullptr};
