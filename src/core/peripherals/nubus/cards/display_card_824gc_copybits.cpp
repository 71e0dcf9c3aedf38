// The 8•24 GC's CopyBits: the same-size transfers onto its own screen that
// it reproduces exactly (source modes, a one-bit mask, up to three clip
// regions, black-and-white colourising); every other one is declined with
// its reason, and the guest's QuickDraw draws it.
#include <algorithm>
#include <cstring>

#include "core/memory/memory_debug.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "core/peripherals/nubus/cards/video_card_common.h"

namespace {

using priv_t = display_card_824gc_priv_t;

// The clip masks hold one bit per pixel, so a row takes 640 / 8 = 80 bytes and the 480 rows fill
// GC824_MASK_SIZE (38400) exactly.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Offsets within the command block. The three maps lie 0x34 bytes apart and share one layout: base
// address at +0, row bytes at +4, bounds at +6, version at +14, pixel size at +0x20 and colour
// table handle at +0x2A. The bare offsets used further down, such as 0x07A or 0x0B8, follow from
// it.
enum : uint32_t {
    kMode = 0x058,
    kDst = 0x05A,
    kSrc = 0x08E,
    kMask = 0x0C2,
    kDstRect = 0x100,
    kSrcRect = 0x108,
    kMaskRect = 0x110,
    kRegions = 0x118,
    kFg = 0x140,
    kBg = 0x146,
    kRegionSizes = 0x15C,
};

uint32_t cb32(const priv_t *p, uint32_t offset)
{
    return gc824_dram32(p, GC824_CB + offset);
}
uint32_t cb16(const priv_t *p, uint32_t offset)
{
    // The DRAM is read as big-endian longs, so the word at the offset is the upper half.
    return cb32(p, offset) >> 16;
}
int cbs16(const priv_t *p, uint32_t offset)
{
    // Coordinates are signed: the cast turns $FFF6 into -10 instead of 65526.
    return (int16_t)cb16(p, offset);
}

struct Rect {
    int top, left, bottom, right;
};

Rect rect_at(const priv_t *p, uint32_t offset)
{
    return {cbs16(p, offset), cbs16(p, offset + 2), cbs16(p, offset + 4), cbs16(p, offset + 6)};
}

// Pixel size of the bit map or pixel map at offset: 1 for a bit map.
uint32_t pixel_size(const priv_t *p, uint32_t map, uint32_t size_at)
{
    // The top bit of the row bytes word tells a pixel map from a bit map, which has no pixel size
    // field to read.
    return (cb16(p, map + 4) & 0x8000) ? cb16(p, size_at) : 1;
}

log_category_t *vlog()
{
    return video_card_log();
}

// Where source (or mask) bytes come from: the card's DRAM or guest memory.
struct Source {
    const priv_t *p;
    uint32_t base, row_bytes;
    bool in_dram;
    // Holds 0 and has no meaning when in_dram is false.
    uint32_t dram;  // DRAM offset of the base
    uint8_t byte(uint64_t offset) const
    {
        // A negative offset arrives as a huge unsigned number, and the 64-bit addition wraps back
        // to the right place. If the result still falls outside the DRAM, the byte reads as 0xFF.
        if (in_dram) {
            uint64_t at = dram + offset;
            return at < GC824_DRAM_SIZE ? p->dram[at] : 0xFF;
        }
        return memory_peek_8((uint32_t)(((base & 0xFFFFFF) + offset) & 0xFFFFFFFF));
    }
};

Source source_of(const priv_t *p, uint32_t base, uint32_t row_bytes)
{
    uint32_t r = base - p->super_base;
    // Both tests are needed because the subtraction is unsigned: the first rejects addresses
    // outside this card's super slot space, the second those below its DRAM. The default screen,
    // for example, gives r = 0xC011400 and so DRAM offset 0x11400.
    bool in_dram = base - p->super_base < 0x10000000u && r >= 0xC000000u;
    // The mask strips the flag bits that share the word with the row bytes.
    return {p, base, row_bytes & 0x3FFF, in_dram, in_dram ? r - 0xC000000u : 0};
}

}  // namespace

uint32_t gc824_resolve_base(display_card_824gc_priv_t *p, uint32_t map, uint32_t base)
{
    // A bit map has no version field, so its base is used as it stands.
    if (!(cb16(p, map + 4) & 0x8000))
        return base;
    uint32_t version = cb16(p, map + 14);
    if (version <= 1)
        return base;
    // With version 2 the base is a handle, so the pixels' address is read through it. A master
    // pointer of the form $9xxxxxxx is kept whole; any other is cut to 24 bits. A result of 0
    // tells the caller to decline.
    if (version == 2) {
        uint32_t master = memory_peek_32(base & 0xFFFFFF);
        return master >> 28 == 9 ? master : master & 0xFFFFFF;
    }
    log_printf(vlog(), 2, "8*24 GC QD: blit: pmVersion %u source declined", version);
    return 0;
}

bool gc824_ctab_equal(uint32_t source, uint32_t destination)
{
    // The same handle on both sides, two zeros included, needs no look at guest memory.
    if (source == destination)
        return true;
    if (!source || !destination)
        return false;
    uint32_t a = memory_peek_32(source & 0xFFFFFF) & 0xFFFFFF;
    uint32_t b = memory_peek_32(destination & 0xFFFFFF) & 0xFFFFFF;
    if (!a || !b)
        return false;
    // Tables whose first longs, the seeds, agree are taken as equal without comparing entries.
    if (memory_peek_32(a) == memory_peek_32(b))
        return true;
    // The count is stored as entries minus one, so 255 means 256 entries and the loop below
    // includes i == count. A larger count is refused, which also bounds the loop.
    uint32_t count = memory_peek_16(a + 6);
    if (count != memory_peek_16(b + 6) || count > 255)
        return false;
    // An entry is 8 bytes: a value word, then red, green and blue. Starting at c = 2 leaves the
    // value word out, so tables that differ just there still match.
    for (uint32_t i = 0; i <= count; i++)
        for (uint32_t c = 2; c < 8; c += 2)
            if (memory_peek_16(a + 8 + 8 * i + c) != memory_peek_16(b + 8 + 8 * i + c))
                return false;
    return true;
}

uint32_t gc824_fetch_region(uint32_t address, uint32_t size, uint8_t *buffer)
{
    // A region needs at least its size word and bounding box, 10 bytes, and must fit the caller's
    // buffer, which has to hold GC824_REGION_SIZE bytes.
    if (size < 10 || size > GC824_REGION_SIZE || !(address & 0xFFFFFF))
        return 0;
    for (uint32_t i = 0; i < size; i++)
        buffer[i] = memory_peek_8((address + i) & 0xFFFFFF);
    return size;
}

uint32_t gc824_copybits(display_card_824gc_priv_t *p)
{
    // Every check that can decline comes before the first write to the screen, so returning 0
    // leaves the picture untouched for QuickDraw to draw. Keep new checks above the call to
    // gc824_shield_cursor.
    const display_t *d = &p->display;
    uint32_t mode = cb16(p, kMode);
    uint32_t screen = p->super_base + 0xC000000u + GC824_SCREEN;
    uint32_t dst_base = cb32(p, kDst);
    // Modes 0 to 7 are the source modes: copy, or, xor and bic, then the same four with the source
    // inverted.
    if (mode >= 8 || dst_base != screen) {
        log_printf(vlog(), 2, "8*24 GC QD: blit declined: mode $%x dst $%08x (screen $%08x)", mode,
                   dst_base, screen);
        return 0;
    }
    if (d->width > (uint32_t)kWidth || d->height > (uint32_t)kHeight) {
        log_printf(vlog(), 2, "8*24 GC QD: blit declined: %ux%u exceeds the %ux%u clip mask",
                   d->width, d->height, kWidth, kHeight);
        return 0;
    }
    Rect dr = rect_at(p, kDstRect), sr = rect_at(p, kSrcRect);
    // Height and width may be zero or negative; the loops then do nothing and the transfer still
    // counts as drawn.
    int height = dr.bottom - dr.top, width = dr.right - dr.left;
    if (sr.bottom - sr.top != height || sr.right - sr.left != width) {
        log_printf(vlog(), 2, "8*24 GC QD: blit declined: stretched %dx%d -> %dx%d",
                   sr.bottom - sr.top, sr.right - sr.left, height, width);
        return 0;
    }
    // Any other format counts as depth 1, so a destination map of 2 or 4 bits per pixel fails the
    // next test.
    int depth = d->format == DISPLAY_8BPP_CLUT    ? 8
                : d->format == DISPLAY_16BPP_555  ? 16
                : d->format == DISPLAY_32BPP_XRGB ? 32
                                                  : 1;
    int dst_ps = (int)pixel_size(p, kDst, 0x07A), src_ps = (int)pixel_size(p, kSrc, 0x0AE);
    if (dst_ps != depth || (src_ps != 1 && src_ps != depth)) {
        log_printf(vlog(), 2, "8*24 GC QD: blit declined: depth %d dstPS %d srcPS %d", depth,
                   dst_ps, src_ps);
        return 0;
    }
    uint32_t src_base = gc824_resolve_base(p, kSrc, cb32(p, kSrc));
    if (!src_base)
        return 0;
    uint32_t mask_base = cb32(p, kMask);
    if (mask_base) {
        mask_base = gc824_resolve_base(p, kMask, mask_base);
        if (!mask_base)
            return 0;
        uint32_t mask_ps = pixel_size(p, kMask, 0x0E2);
        if (mask_ps != 1) {
            log_printf(vlog(), 2, "8*24 GC QD: blit declined: deep mask (%u bpp)", mask_ps);
            return 0;
        }
    }
    // Eight-bit pixels are copied as colour indexes, which keeps their colours just when both
    // tables agree.
    if (depth == 8 && src_ps == 8 && !gc824_ctab_equal(cb32(p, 0x0B8), cb32(p, 0x084))) {
        log_printf(vlog(), 2,
                   "8*24 GC QD: blit declined: src ctab $%08x != dst ctab $%08x (needs ITab remap)",
                   cb32(p, 0x0B8), cb32(p, 0x084));
        return 0;
    }
    uint16_t fg[3], bg[3];
    for (int i = 0; i < 3; i++) {
        fg[i] = (uint16_t)cb16(p, kFg + 2 * i);
        bg[i] = (uint16_t)cb16(p, kBg + 2 * i);
    }
    // On deeper screens the foreground must be black and the background white; at depth 1 other
    // colours pass and are reduced to pixel 0 or 1 below.
    if (depth > 1 &&
        (fg[0] || fg[1] || fg[2] || bg[0] != 0xFFFF || bg[1] != 0xFFFF || bg[2] != 0xFFFF)) {
        log_printf(vlog(), 2,
                   "8*24 GC QD: blit declined: colorized fg %04x/%04x/%04x bk %04x/%04x/%04x",
                   fg[0], fg[1], fg[2], bg[0], bg[1], bg[2]);
        return 0;
    }
    // Rectangles are in each map's own coordinates, and subtracting the bounds' corner gives the
    // place in its pixels. With db.left = -100, for instance, x = 20 lands in screen column 120.
    Rect db = rect_at(p, kDst + 6), sb = rect_at(p, kSrc + 6);
    // The mask starts fully open and each region clears what lies outside it, so what remains is
    // the intersection. A region address of 0 sets no limit.
    std::memset(p->blit_mask, 0xFF, GC824_MASK_SIZE);
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t address = cb32(p, kRegions + 4 * i);
        if (!address)
            continue;
        uint32_t size = cb16(p, kRegionSizes + 2 * i);
        uint8_t region[GC824_REGION_SIZE];
        if (!gc824_fetch_region(address, size, region)) {
            log_printf(vlog(), 2, "8*24 GC QD: blit declined: region %d @$%08x size %u unfetchable",
                       (int)i, address, size);
            return 0;
        }
        gc824_region_to_mask(p->blit_mask, region, size, -db.left, -db.top);
    }

    uint32_t fg_pixel = gc824_pixel_of_rgb(p, fg[0], fg[1], fg[2]);
    uint32_t bg_pixel = gc824_pixel_of_rgb(p, bg[0], bg[1], bg[2]);
    // This has to precede the copy: restoring what the cursor covers afterwards would put old
    // pixels over the new ones.
    gc824_shield_cursor(p, dr.top - db.top, dr.left - db.left, dr.bottom - db.top,
                        dr.right - db.left);
    // When source and destination share memory, pixels must be read before they are overwritten.
    // Scrolling down by 10 rows, row 20 takes its pixels from row 10, which itself receives row 0,
    // so the rows run from the bottom up. A move to the right likewise runs from right to left.
    bool up = false, leftward = false;
    if (src_base == dst_base) {
        up = dr.top - db.top > sr.top - sb.top;
        leftward = dr.left - db.left > sr.left - sb.left;
    }
    Source src = source_of(p, src_base, cb16(p, kSrc + 4));
    auto src_row = [&](int y) { return sr.top - sb.top + y - dr.top; };
    auto src_col = [&](int x) { return sr.left - sb.left + x - dr.left; };

    // Whole rows of an 8-bit copy move as blocks when the mask shows them.
    if (mode == 0 && !mask_base && depth == 8 && src_ps == 8) {
        int x0 = std::max(dr.left - db.left, 0), x1 = std::min(dr.right - db.left, (int)d->width);
        // This first pass only tests. One masked pixel, or a source row reaching outside the DRAM,
        // sends the whole transfer to the pixel loop; rows off the display don't count.
        bool fast = true;
        for (int y = dr.top; y < dr.bottom && fast && x0 < x1; y++) {
            int sy = y - db.top;
            if (sy < 0 || sy >= (int)d->height)
                continue;
            for (int x = x0; x < x1 && fast; x++)
                fast = p->blit_mask[sy * 80 + x / 8] & (0x80 >> (x & 7));
            uint64_t first = (uint64_t)src.dram + (uint64_t)src_row(y) * src.row_bytes +
                             (uint32_t)src_col(x0 + db.left);
            // The signs are tested first because a negative row or column would have wrapped in
            // the unsigned sum above.
            if (src.in_dram && (src_row(y) < 0 || src_col(x0 + db.left) < 0 ||
                                first + (uint32_t)(x1 - x0) > GC824_DRAM_SIZE))
                fast = false;
        }
        if (fast) {
            // Only the row order matters here, since memmove copes with overlap inside a row.
            for (int i = 0; i < height && x0 < x1; i++) {
                int y = up ? dr.bottom - 1 - i : dr.top + i;
                int sy = y - db.top;
                if (sy < 0 || sy >= (int)d->height)
                    continue;
                uint8_t *to = d->pixels + (size_t)sy * d->stride + x0;
                uint64_t from =
                    (uint64_t)src_row(y) * src.row_bytes + (uint32_t)src_col(x0 + db.left);
                if (src.in_dram)
                    std::memmove(to, p->dram + src.dram + from, (size_t)(x1 - x0));
                else
                    memory_peek_block((uint32_t)((src_base & 0xFFFFFF) + from), to,
                                      (size_t)(x1 - x0));
            }
            p->objects++;
            p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
            return 1;
        }
    }

    Source mask = source_of(p, mask_base, cb16(p, kMask + 4));
    Rect mb = rect_at(p, kMask + 6);
    int mask_top = cbs16(p, kMaskRect), mask_left = cbs16(p, kMaskRect + 2);
    // 0 for modes 0 to 3 and 1 for the inverted modes 4 to 7; a source bit equal to it counts as
    // background.
    uint32_t not_flag = mode / 4;
    for (int i = 0; i < height; i++) {
        int y = up ? dr.bottom - 1 - i : dr.top + i;
        for (int k = 0; k < width; k++) {
            int x = leftward ? dr.right - 1 - k : dr.left + k;
            uint8_t *at = gc824_pixel_at(p, p->blit_mask, x - db.left, y - db.top);
            if (!at)
                continue;
            // Mask pixels are matched by their distance from the mask rectangle's corner. A
            // position above or left of the mask's bounds hides the pixel, as a 0 bit does.
            if (mask_base) {
                int my = mask_top - mb.top + y - dr.top, mx = mask_left - mb.left + x - dr.left;
                if (my < 0 || mx < 0 ||
                    !(mask.byte((uint64_t)my * mask.row_bytes + (uint32_t)mx / 8) >> (7 - mx % 8) &
                      1))
                    continue;
            }
            int sy = src_row(y), sx = src_col(x);
            // Sign extension lets negative rows and columns wrap correctly in 64 bits. A column of
            // -1 becomes byte -1, bit 7: the last pixel of the byte before.
            uint64_t row = (uint64_t)(int64_t)sy * src.row_bytes;
            uint32_t v, bit = 0;
            if (src_ps == 1) {
                bit = src.byte(row + (uint64_t)(int64_t)(sx >> 3)) >> (7 - (sx & 7)) & 1;
                // In mode 0 a 1 bit gives the foreground; in mode 4 not_flag is 1, so the same bit
                // gives the background. Inversion is thus already done for one-bit sources, and
                // the ~v below serves the deep ones.
                v = bit == not_flag ? bg_pixel : fg_pixel;
            } else {
                uint64_t at_byte = row + (uint64_t)(int64_t)sx * (uint32_t)(src_ps / 8);
                if (src_ps == 8)
                    v = src.byte(at_byte);
                else if (src_ps == 16)
                    v = (uint32_t)src.byte(at_byte) << 8 | src.byte(at_byte + 1);
                else
                    v = (uint32_t)src.byte(at_byte + 1) << 16 | src.byte(at_byte + 2) << 8 |
                        src.byte(at_byte + 3);
                // The surplus high bits this sets are dropped by gc824_store_pixel.
                if (mode >= 4)
                    v = ~v;
            }
            int sxp = x - db.left;
            uint32_t now = gc824_load_pixel(p, at, sxp);
            // At depth 1 the source is one-bit too, by the earlier depth check. Or paints hits in
            // the foreground pixel and bic in the background pixel, which is how colourising takes
            // effect.
            if (depth == 1) {
                bool hit = bit != not_flag;
                switch (mode % 4) {
                case 0:
                    gc824_store_pixel(p, at, sxp, v & 1);
                    break;
                case 1:
                    if (hit)
                        gc824_store_pixel(p, at, sxp, fg_pixel);
                    break;
                case 2:
                    if (hit)
                        gc824_store_pixel(p, at, sxp, now ^ 1);
                    break;
                default:
                    if (hit)
                        gc824_store_pixel(p, at, sxp, bg_pixel);
                }
                continue;
            }
            // These modes combine raw pixel values, not colours. With $3C on screen and a source
            // of $0F, or gives $3F, xor $33 and bic $30.
            switch (mode % 4) {
            case 0:
                gc824_store_pixel(p, at, sxp, v);
                break;
            case 1:
                gc824_store_pixel(p, at, sxp, now | v);
                break;
            case 2:
                gc824_store_pixel(p, at, sxp, now ^ v);
                break;
            default:
                gc824_store_pixel(p, at, sxp, now & ~v);
            }
        }
    }
    p->objects++;
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
    return 1;
}
