// The sheet bitmap and the print head: strikes gathered on the current line
// become dots when the line is printed, and a sheet the paper has left goes
// to the device as a page.

#include "core/printer/iw_sheet.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/codec/codec.h"
#include "core/object/log.h"
#include "core/printer/iw_engine.h"
#include "core/printer/printer_bytes.h"

// Turns what the head prints into page bitmaps. iw_print_char finds a character's columns and
// queues them through iw_strike_add; iw_flush_line later plots the waiting strikes with
// iw_sheet_plot. The engine state holds the strikes, the carriage and the paper position, and the
// sheet beside it holds the bitmap. A strike does not record its line's position, so the line must
// be flushed before line_position or sheet_top moves. A sheet with dots goes to the page_done
// callback once a printed line lies past its bottom or iw_finish_page is called. iw_sheet_save and
// iw_sheet_load carry the planes through a checkpoint.
bool iw_font_glyph(int model, int quality, bool prop, int index, iw_glyph_t *glyph);

namespace {

log_category_t *iw_log()
{
    static log_category_t *cat = log_category_get("imagewriter");
    return cat;
}

constexpr int kSheetLevel = 6;  // zlib level of the checkpoint planes

size_t plane_bytes(const iw_sheet_t *s)
{
    return (size_t)s->height_px * (size_t)s->row_bytes;
}

int64_t form_or_default(int32_t form_length)
{
    // 1584 is 11 in at 144 units to the inch. It replaces a zero or negative form length, so the
    // division by the length in iw_flush_line has a positive divisor in this mode.
    return form_length > 0 ? form_length : 1584;
}

// The paper length one sheet takes, 1/144 in.
int64_t sheet_length(const iw_engine_t *e)
{
    if (e->settings->paper_mode == 1)
        return std::llround(e->settings->sheet_height * 144.0);
    return form_or_default(e->st.form_length);
}

void emit_sheet(iw_engine_t *e)
{
    // A sheet without dots is neither counted nor handed over, so blank paper makes no page. The
    // callback must finish with the planes before it returns, because they are freed right after
    // it.
    if (e->sheet.dots) {
        e->st.job_pages++;
        if (e->callbacks.page_done)
            e->callbacks.page_done(e->callbacks.device, &e->sheet);
    }
    iw_sheet_free(&e->sheet);
}

}  // namespace

// ---- The sheet ----------------------------------------------------------------

void iw_sheet_reset(iw_sheet_t *s, uint16_t resolution, int planes, uint8_t dot_shape,
                    double width_in, double height_in)
{
    // Frees the old planes before the dimensions change; iw_sheet_plot allocates new ones to the
    // size set here. The struct must therefore hold null or malloc'ed plane pointers on entry. For
    // example, 8.5 in at 72 dpi gives 612 pixels and rows of (612 + 7) / 8 = 77 bytes.
    iw_sheet_free(s);
    s->width_in = width_in;
    s->height_in = height_in;
    s->resolution = resolution;
    s->planes = planes == 4 ? 4 : 1;
    s->dot_shape = dot_shape;
    s->width_px = (int)(width_in * resolution + 0.5);
    s->height_px = (int)(height_in * resolution + 0.5);
    if (s->width_px < 0)
        s->width_px = 0;
    if (s->height_px < 0)
        s->height_px = 0;
    s->row_bytes = (s->width_px + 7) / 8;
    // A dot is about 1/72 in across: 1 pixel at 72 dpi, 2 at 144, 4 at 300, and still 1 below 72.
    s->dot_size = resolution >= 72 ? resolution / 72 : 1;
}

void iw_sheet_free(iw_sheet_t *s)
{
    for (uint8_t *&p : s->plane) {
        std::free(p);
        p = nullptr;
    }
    s->used = 0;
    s->dots = 0;
}

bool iw_sheet_plot(iw_sheet_t *s, int x, int y, uint8_t colours)
{
    int ds = s->dot_size;
    // A dot with no colour or wholly off the sheet counts as success but not in dots. One that
    // overlaps an edge is clipped pixel by pixel below.
    if (!colours || !s->width_px || x >= s->width_px || x + ds <= 0 || y + ds <= 0 ||
        y >= s->height_px)
        return true;
    bool disc = s->dot_shape == IW_DOT_DISC && ds >= 3;
    for (int bit = 0; bit < 4; bit++) {
        if (!(colours & (1u << bit)))
            continue;
        // On a one-plane sheet every colour lands in plane 0 while used reports 8, so the plane
        // index tells the colour only on a four-plane sheet.
        int index = s->planes == 4 ? bit : 0;
        if (!s->plane[index]) {
            s->plane[index] = (uint8_t *)std::calloc(plane_bytes(s) ? plane_bytes(s) : 1, 1);
            if (!s->plane[index])
                return false;
        }
        uint8_t *plane = s->plane[index];
        for (int r = 0; r < ds; r++) {
            int py = y + r;
            if (py < 0 || py >= s->height_px)
                continue;
            for (int c = 0; c < ds; c++) {
                int px = x + c;
                if (px < 0 || px >= s->width_px)
                    continue;
                if (disc) {
                    // Distances are doubled to keep the pixel centres in whole numbers. With ds =
                    // 4 a corner has dx = dy = 3 in size, and 18 > 16 drops it, leaving 12 of 16
                    // pixels; with ds = 3 the corners give 8 <= 9 and stay.
                    int dy = 2 * r + 1 - ds;
                    int dx = 2 * c + 1 - ds;
                    if (dy * dy + dx * dx > ds * ds)
                        continue;
                }
                plane[(size_t)py * s->row_bytes + px / 8] |= (uint8_t)(0x80 >> (px & 7));
            }
        }
        s->used |= (uint8_t)(s->planes == 4 ? 1u << bit : 8u);
    }
    // Counted once per call, however many planes it marks. Zero means a blank sheet to the page
    // and checkpoint code.
    s->dots++;
    return true;
}

uint8_t *iw_sheet_save(const iw_sheet_t *s, size_t *size)
{
    *size = 0;
    // The one-byte block gives the caller something to free, so a null result can mean failure
    // alone.
    if (!s->dots)
        return (uint8_t *)std::malloc(1);
    size_t bytes = plane_bytes(s);
    uint64_t bound = codec_encode_bound(CODEC_ZLIB, bytes);
    size_t cap = 5;
    for (const uint8_t *p : s->plane)
        if (p)
            cap += 5 + (size_t)bound;
    uint8_t *out = (uint8_t *)std::malloc(cap);
    if (!out)
        return nullptr;
    // The blob is the used byte and a big-endian dot count, then for each allocated plane its
    // index, a big-endian length and the zlib data. The sheet's dimensions are not in it.
    out[0] = s->used;
    printer_put_be32(out + 1, s->dots);
    size_t at = 5;
    for (int i = 0; i < 4; i++) {
        if (!s->plane[i])
            continue;
        int64_t n = codec_encode_buffer(CODEC_ZLIB, kSheetLevel, s->plane[i], bytes, out + at + 5,
                                        cap - at - 5);
        if (n < 0) {
            std::free(out);
            return nullptr;
        }
        out[at] = (uint8_t)i;
        printer_put_be32(out + at + 1, (uint32_t)n);
        at += 5 + (size_t)n;
    }
    *size = at;
    return out;
}

bool iw_sheet_load(iw_sheet_t *s, const uint8_t *blob, size_t size)
{
    iw_sheet_free(s);
    if (!size)
        return true;
    if (size < 5)
        return false;
    // The sheet must already have the dimensions it was saved with, since they set the size each
    // plane has to decode to.
    size_t bytes = plane_bytes(s);
    size_t at = 5;
    bool ok = true;
    if (size < 10) {
        ok = size == 5;
    } else {
        while (at < size) {
            if (size - at < 5 || blob[at] > 3) {
                ok = false;
                break;
            }
            int index = blob[at];
            uint32_t n = storage_be32(blob + at + 1);
            // The subtraction cannot wrap, as at least 5 bytes are left here. A second record for
            // one plane is refused; its buffer would replace the first and leak it.
            if (n > size - at - 5 || s->plane[index]) {
                ok = false;
                break;
            }
            s->plane[index] = (uint8_t *)std::calloc(bytes ? bytes : 1, 1);
            if (!s->plane[index] || codec_decode_buffer(CODEC_ZLIB, blob + at + 5, n,
                                                        s->plane[index], bytes) != (int64_t)bytes) {
                ok = false;
                break;
            }
            at += 5 + n;
        }
    }
    // One bad record discards the planes already decoded, so a failed load leaves a blank sheet,
    // never a partial one.
    if (!ok || at != size) {
        iw_sheet_free(s);
        return false;
    }
    s->used = blob[0];
    s->dots = storage_be32(blob + 1);
    return true;
}

// ---- Glyphs ----------------------------------------------------------------------

namespace {

// National replacements by language (rows) for the ten characters below;
// -1 keeps the character.
constexpr uint8_t kNationalChars[10] = {0x23, 0x40, 0x5B, 0x5C, 0x5D, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
constexpr int8_t kNationalTable[8][10] = {
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, {4, 5, 22, 16, 9, 25, 14, 26, 17, 27},
    {-1, -1, 0, 3, 6, -1, 1, 2, 11, -1},      {4, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, 5, 8, 23, 24, -1, 10, 7, 12, 13},    {-1, -1, 8, 23, 6, -1, 10, 7, 11, -1},
    {4, 14, 22, 16, 5, -1, 9, 25, 17, 15},    {4, 5, 18, 21, 19, -1, 22, 20, 16, -1},
};

}  // namespace

int iw_glyph_index(uint8_t byte, bool mousetext, int language)
{
    // These bytes reach indices 96 to 127 even with mousetext off. This must come before the high
    // bit is stripped, or 0xC1 would be taken for 0x41.
    if (byte >= 0xC0 && byte <= 0xDF)
        return byte - 96;
    uint8_t c = byte & 0x7F;
    if (c < 0x20 || c == 0x7F)
        return -1;
    if (mousetext && c >= 0x40 && c <= 0x5F)
        return (c | 0x20) + 0;  // 96..127
    for (int i = 0; i < 10; i++)
        if (kNationalChars[i] == c) {
            // National glyphs follow the 128 common ones: language 1 has 4 for 0x23, which gives
            // index 132. The largest entry, 27, gives 155.
            int n = kNationalTable[language & 7][i];
            if (n >= 0)
                return 128 + n;
        }
    return c - 32;
}

bool iw_glyph_lookup(const iw_glyph_params_t *p, uint8_t byte, iw_glyph_t *glyph)
{
    int index;
    // Model 0 sees seven bits only, so it cannot reach indices 96 to 127, and its language 2
    // prints as language 0.
    if (p->model == 0) {
        int language = p->language == 2 ? 0 : p->language;
        index = iw_glyph_index(byte & 0x7F, false, language);
    } else {
        index = iw_glyph_index(byte, p->mousetext, p->language);
    }
    if (index < 0)
        return false;
    return iw_font_glyph(p->model, p->quality, p->proportional, index, glyph);
}

// ---- The print head ----------------------------------------------------------------

int64_t iw_printable_units(const iw_engine_t *e)
{
    return std::llround(e->settings->printable_width * (double)IW_UNITS_PER_INCH);
}

void iw_sheet_renew(iw_engine_t *e)
{
    const iw_settings_t *set = e->settings;
    // Rounded to 1/144 in just as sheet_length does, so the bitmap is as tall as the paper step
    // used to change sheets.
    double height = set->paper_mode == 1 ? (double)std::llround(set->sheet_height * 144.0) / 144.0
                                         : (double)form_or_default(e->st.form_length) / 144.0;
    int planes = set->model == 1 && set->color_ribbon ? 4 : 1;
    iw_sheet_reset(&e->sheet, set->resolution, planes, set->dot_shape, set->sheet_width, height);
}

void iw_finish_page(iw_engine_t *e)
{
    // The waiting strikes belong to this sheet, so they are plotted before it is handed over.
    // sheet_top is left alone here.
    iw_flush_line(e);
    if (e->sheet.dots) {
        e->st.job_pages++;
        if (e->callbacks.page_done)
            e->callbacks.page_done(e->callbacks.device, &e->sheet);
    }
    iw_sheet_renew(e);
}

void iw_flush_line(iw_engine_t *e)
{
    iw_state_t *st = &e->st;
    if (!st->strike_count)
        return;
    int64_t length = sheet_length(e);
    // Sheets change only when something is about to be plotted. With length 1584, sheet_top 0 and
    // line_position 3200, the old sheet goes out and sheet_top becomes 2 * 1584 = 3168; the sheet
    // skipped between them makes no page.
    if (length > 0 && st->line_position >= st->sheet_top + length) {
        emit_sheet(e);
        if (st->line_position >= st->sheet_top + length)
            st->sheet_top += length * ((st->line_position - st->sheet_top) / length);
        iw_sheet_renew(e);
    }
    int64_t resolution = e->sheet.resolution;
    int64_t left = std::llround(e->settings->left_offset * (double)IW_UNITS_PER_INCH);
    bool reported = false;
    for (uint32_t i = 0; i < st->strike_count && i < IW_MAX_STRIKES; i++) {
        const iw_strike_t &k = st->strikes[i];
        // Adding half a unit rounds to the nearest pixel. The resolution is the sheet's own, since
        // the setting may have changed after the sheet was made.
        int64_t x =
            (resolution * ((int64_t)k.x + left) + IW_UNITS_PER_INCH / 2) / IW_UNITS_PER_INCH;
        for (int j = 0; j < 9; j++) {
            if (!(k.mask & (1u << j)))
                continue;
            int64_t y =
                resolution * (st->line_position - st->sheet_top + k.offset + j * k.pitch) / 144;
            if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
                continue;
            if (!iw_sheet_plot(&e->sheet, (int)x, (int)y, k.planes) && !reported) {
                log_printf(iw_log(), 1, "out of memory for the sheet");
                reported = true;
            }
        }
    }
    st->strike_count = 0;
}

void iw_strike_add(iw_engine_t *e, int32_t x, uint16_t mask, uint8_t pitch, int8_t offset)
{
    // A full queue is plotted early. The line position has not moved, so the rest of the line
    // still lands level with it.
    if (e->st.strike_count >= IW_MAX_STRIKES)
        iw_flush_line(e);
    iw_strike_t &k = e->st.strikes[e->st.strike_count++];
    k = {};
    k.x = x;
    k.mask = mask;
    // The ink is taken now, so a later colour change on the same line does not recolour strikes
    // already waiting.
    k.planes = e->st.ink;
    k.pitch = pitch;
    k.offset = offset;
}

void iw_print_char(iw_engine_t *e, uint8_t c)
{
    iw_state_t *st = &e->st;
    const iw_settings_t *set = e->settings;
    iw_glyph_t g;
    std::memset(&g, 0, sizeof g);
    bool found = false;
    if (set->model == 1 && (st->modes & (IW_MODE_CUSTOM | IW_MODE_CUSTOM_HIGH))) {
        uint8_t code = c;
        if ((st->modes & IW_MODE_CUSTOM_HIGH) && c >= 0x20 && c < 0x70)
            code = c | 0x80;
        const iw_custom_char_t &cc = st->custom[code];
        // An empty custom slot falls through to the built-in font. A descender shifts its columns
        // one bit, which is one wire lower.
        if (cc.width) {
            g.columns = cc.width > 16 ? 16 : cc.width;
            for (int j = 0; j < g.columns; j++)
                g.column[j] = cc.descender ? (uint16_t)(cc.column[j] << 1) : cc.column[j];
            found = true;
        }
    }
    bool prop = st->pitch >= 6;
    if (!found) {
        iw_glyph_params_t p = {};
        p.model = set->model == 1 ? 1 : 0;
        p.quality = st->quality;
        // Draft gives way to standard quality for proportional pitch and for any of these modes.
        if (p.quality == 1 && (prop || (st->modes & (IW_MODE_BOLD | IW_MODE_DOUBLE | IW_MODE_HALF |
                                                     IW_MODE_SUPER | IW_MODE_SUB))))
            p.quality = 0;
        p.proportional = prop;
        p.language = st->switch_a & 7;
        p.mousetext = (st->modes & IW_MODE_MOUSETEXT) != 0;
        p.slashed_zero = set->model == 1 && (st->switch_b & 1);
        if (!iw_glyph_lookup(&p, c, &g))
            return;
        if (g.placeholder)
            st->placeholder_used = 1;
    }
    int64_t step = iw_pitches[st->pitch & 7].dot_step;
    bool dw = (st->modes & IW_MODE_DOUBLE) != 0;
    int64_t divisor = g.half_step ? 2 : 1;
    // The advance in 1/1640160 in. With 8 columns and a step of 20502 (1/80 in) it is 164016, a
    // tenth of an inch; double width makes it 328032.
    int64_t v = (int64_t)g.columns * (dw ? 2 : 1) * step / divisor;
    if (prop)
        v += (int64_t)st->extra_dots * step;
    // A backspace waits for the next character because it moves by that character's width, and it
    // stops at the left margin.
    if (st->backspace_pending) {
        st->backspace_pending = 0;
        int64_t back = st->carriage - v;
        st->carriage = (int32_t)(back < st->left_margin ? st->left_margin : back);
    }
    int64_t printable = iw_printable_units(e);
    // Filling the width exactly does not wrap: with 8 in printable (13121280) and an advance of
    // 164016, 80 characters fit and the 81st wraps. The flush must precede the line feed, which
    // moves the paper. Without the switch bit the text overprints the same line.
    if (st->carriage + v > printable) {
        iw_flush_line(e);
        st->carriage = st->left_margin;
        if (st->switch_a & 0x20)
            iw_engine_line_feed(e, st->line_feed);
    }
    uint8_t pitch = 2;
    int8_t offset = 0;
    if (st->modes & IW_MODE_SUPER) {
        pitch = 1;
    } else if (st->modes & IW_MODE_SUB) {
        pitch = 1;
        offset = 8;
    } else if (st->modes & IW_MODE_HALF) {
        pitch = 1;
        offset = 6;
    }
    bool bold = (st->modes & IW_MODE_BOLD) != 0;
    auto strike = [&](int64_t x, uint16_t column, int8_t off) {
        if (!column)
            return;
        if (x >= 0 && x < printable)
            iw_strike_add(e, (int32_t)x, column, pitch, off);
        // The bold copy falls 10251 units (1/160 in) to the right and is checked on its own, so
        // the right edge can drop it and keep the first strike.
        if (bold && x + 10251 >= 0 && x + 10251 < printable)
            iw_strike_add(e, (int32_t)(x + 10251), column, pitch, off);
    };
    int64_t carriage = st->carriage;
    for (int j = 0; j < g.columns; j++) {
        int64_t x = carriage + (int64_t)j * (dw ? 2 : 1) * step / divisor;
        strike(x, g.column[j], offset);
        // Setting the low bit lowers the second pass by 1/144 in, so at pitch 2 its dots fall
        // between those of the first.
        if (j < g.second_columns)
            strike(x, g.second[j], (int8_t)(offset | 1));
        if (dw) {
            int64_t x2 = carriage + (int64_t)(2 * j + 1) * step / divisor;
            strike(x2, g.column[j], offset);
            if (j < g.second_columns)
                strike(x2, g.second[j], (int8_t)(offset | 1));
        }
    }
    if (st->modes & IW_MODE_UNDERLINE) {
        // Spaced by the full dot step even when the glyph has half steps, and it covers the extra
        // proportional dots as well. Offset 0 and pitch 2 keep the underline at one height in
        // superscript, subscript and half-height text.
        int64_t n = v / step;
        for (int64_t k = 0; k < n; k++) {
            int64_t x = carriage + k * step;
            if (x >= 0 && x < printable)
                iw_strike_add(e, (int32_t)x, 0x100, 2, 0);
        }
    }
    st->carriage = (int32_t)(carriage + v);
}
