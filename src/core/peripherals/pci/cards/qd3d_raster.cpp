// The QuickDraw 3D scanline renderer: objects collect into per-pixel
// fragment lists for one scanline at a time, which are then sorted and
// composited front to back over the background, so transparency does not
// depend on the order the guest sent its objects in.
#include "core/peripherals/pci/cards/qd3d_raster.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"

namespace {

// Turns a stream of begin-frame, object and scanline commands into output bytes.
// qd3d_raster_submit pairs a command with a state slot from the ring, then walks it at once, drops
// it (objects in null mode) or pushes it to the worker, which reaches the same qd3d_raster_walk
// through qd3d_raster_run. Objects collect in the store; a scanline draws the active ones into
// fragment lists, composites each pixel and appends the row to the output. A frame must open with
// begin-frame, which empties the lists, and its lines must ascend, because an object that ends
// above the current line is dropped from the active list for good.
log_category_t *raster_log()
{
    static log_category_t *cat = log_category_get("qd3d");
    return cat;
}

// Doubles an array from 1024 entries; false (the array unchanged) when
// memory runs out.
template <typename T>
bool grow(T **items, uint32_t *cap, uint32_t need)
{
    if (need <= *cap)
        return true;
    uint32_t n = *cap ? *cap : 1024;
    while (n < need) {
        // Keeps the doubled array's byte size within 32 bits, so neither n nor the realloc size
        // can wrap.
        if (n > (UINT32_MAX / 2) / sizeof(T))
            return false;
        n *= 2;
    }
    T *grown = static_cast<T *>(std::realloc(*items, (size_t)n * sizeof(T)));
    if (!grown)
        return false;
    *items = grown;
    *cap = n;
    return true;
}

// The comparison is strict, so of two equal depths neither is nearer. insert_fragment and the sort
// in composite both rely on this to settle ties.
inline bool nearer(float a, float b, uint8_t sense)
{
    return sense ? a > b : a < b;
}

// A whole texel coordinate kept modulo 2^32, which every page size divides;
// not a number reads as 0.
int64_t wrapped(float v)
{
    // fmod comes before the cast because converting a float outside the int64_t range is
    // undefined. The sign survives, and the sampler's mask folds negative values back into the
    // page.
    return std::isfinite(v) ? (int64_t)std::fmod((double)v, 4294967296.0) : 0;
}

inline float clamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Adds a fragment to pixel x's unsorted list; composite sorts it later. The list holds at most one
// opaque fragment, and a newcomer that is not nearer than that one is rejected, so at equal depth
// the opaque fragment drawn first wins.
void insert_fragment(qd3d_store_t *st, uint32_t x, const qd3d_fragment_t &f, uint8_t sense)
{
    qd3d_fragment_t *list = st->fragments + (size_t)x * QD3D_FRAGMENTS;
    uint32_t n = st->counts[x];
    for (uint32_t i = 0; i < n; i++)
        if ((list[i].flags & QD3D_FRAG_OPAQUE) && !nearer(f.depth, list[i].depth, sense))
            return;
    // A new opaque fragment removes whatever is not strictly nearer than itself. With sense 0 and
    // translucent fragments at 0.2 and 0.6, an opaque one at 0.4 keeps 0.2, drops 0.6 and leaves a
    // count of 2. Compacting in place works because kept never passes i.
    if (f.flags & QD3D_FRAG_OPAQUE) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < n; i++)
            if (nearer(list[i].depth, f.depth, sense))
                list[kept++] = list[i];
        n = kept;
    }
    // A full list trades its farthest entry for a nearer newcomer; a newcomer that is no nearer is
    // dropped.
    if (n == QD3D_FRAGMENTS) {
        uint32_t far = 0;
        for (uint32_t i = 1; i < n; i++)
            if (nearer(list[far].depth, list[i].depth, sense))
                far = i;
        if (nearer(f.depth, list[far].depth, sense))
            list[far] = f;
    } else {
        list[n++] = f;
    }
    st->counts[x] = (uint8_t)n;
}

// Packs the record's flags into one byte for composite. Bit 24 enables group handling, bit 26
// selects the clearing form and the low three bits choose the group bit: 0x05000003 on a
// translucent object gives 0x40 | 0x20 | 3 = 0x63. Without bit 24 the low bits are ignored.
uint8_t fragment_flags(uint32_t record_flags, bool opaque)
{
    uint8_t flags = opaque ? QD3D_FRAG_OPAQUE : 0;
    if (record_flags & (1u << 24))
        flags |= (uint8_t)(QD3D_FRAG_GROUP | ((record_flags >> 26 & 1) ? QD3D_FRAG_CLEARS : 0) |
                           (record_flags & 7));
    return flags;
}

void draw_mask(qd3d_store_t *st, const qd3d_raster_state_t *s, const qd3d_object_t &o, uint32_t y,
               uint32_t w)
{
    // A mask is 12 rows tall from mask_first; other lines draw nothing. One depth and one colour
    // serve all its pixels.
    const int32_t row = (int32_t)y - o.mask_first;
    if (row < 0 || row >= 12)
        return;
    qd3d_fragment_t f{};
    f.depth = o.value[QD3D_A_DEPTH];
    f.alpha = (float)(o.mask_colour >> 24) / 255.0f;
    f.red = (float)(o.mask_colour >> 16 & 0xFF) / 255.0f;
    f.green = (float)(o.mask_colour >> 8 & 0xFF) / 255.0f;
    f.blue = (float)(o.mask_colour & 0xFF) / 255.0f;
    f.flags = fragment_flags(o.flags, (o.flags & (1u << 21)) || (o.mask_colour >> 24) == 0xFF);
    uint32_t bits = o.masks[row];
    // Bit 31 is the leftmost pixel, and the loop ends once no set bits remain. x is signed and 64
    // bits wide so that a mask can hang over the left edge: mask_left -2 with bits 0xE0000000
    // covers -2, -1 and 0 and draws just pixel 0.
    for (int64_t x = o.mask_left; bits; x++, bits <<= 1)
        if ((bits & 0x80000000u) && x >= 0 && x < (int64_t)w)
            insert_fragment(st, (uint32_t)x, f, s->depth_sense);
}

// Evaluates a lane's plane at the pixel's centre, hence the 0.5. With value 10 at origin_x 2.5,
// ddx 2 and no vertical change, pixel 4 gives 10 + 2 * (4.5 - 2.5) = 14.
float attribute(const qd3d_object_t &o, int lane, float x, float line)
{
    return o.value[lane] + o.ddx[lane] * (x + 0.5f - o.origin_x) +
           o.ddy[lane] * (line + 0.5f - o.origin_y);
}

void textured_colour(const qd3d_store_t *st, const qd3d_raster_state_t *s, const qd3d_object_t &o,
                     float d, float px, float line, qd3d_fragment_t *f)
{
    float column = attribute(o, QD3D_A_COLUMN, px, line);
    float row = attribute(o, QD3D_A_ROW, px, line);
    float footprint = attribute(o, QD3D_A_FOOTPRINT, px, line);
    // With this depth sense the lanes hold coordinates scaled by depth, so they are divided by the
    // depth at this pixel. The footprint is scaled by its square. A depth of 0 skips the division.
    if (s->depth_sense == 1 && d != 0.0f) {
        const float inv = 1.0f / d;
        column *= inv;
        row *= inv;
        footprint *= inv * inv;
    }
    const float size = (float)o.page_size;
    // The level of detail is the base-2 logarithm of the footprint measured in texels: 0.03125 on
    // a 128-texel page reaches 4 texels, which is level 2. A reach of 1 or less stays at level 0.
    const float reach = std::fabs(footprint) * size;
    const float lod = footprint != 0.0f && reach > 1.0f ? std::log2(reach) : 0.0f;
    const qd3d_sampler_t sampler = {st->texture, s, o.page, o.page_size};
    const int levels = (int)o.levels;
    float rgb[3];
    if (levels < 2 || lod <= 0.0f) {
        qd3d_texel_sample(&sampler, 0, column, row, rgb);
    } else if (lod >= (float)(levels - 1)) {
        qd3d_texel_sample(&sampler, levels - 1, column, row, rgb);
    } else {
        // Here lod is below levels - 1, so level + 1 still exists. A lod of 2.25 takes levels 2
        // and 3 and moves a quarter of the way from the first to the second.
        const int level = (int)std::floor(lod);
        const float frac = lod - (float)level;
        float a[3], b[3];
        qd3d_texel_sample(&sampler, level, column, row, a);
        qd3d_texel_sample(&sampler, level + 1, column, row, b);
        for (int c = 0; c < 3; c++)
            rgb[c] = a[c] + (b[c] - a[c]) * frac;
    }
    // fmax turns a negative or not-a-number result into 0. There is no upper limit here, since
    // to_byte clamps the composited sum.
    const float mult = std::fmax(attribute(o, QD3D_A_MULT, px, line), 0.0f);
    const float added = std::fmax(attribute(o, QD3D_A_ADDED, px, line), 0.0f);
    f->red = rgb[0] / 255.0f * mult + added;
    f->green = rgb[1] / 255.0f * mult + added;
    f->blue = rgb[2] / 255.0f * mult + added;
}

void draw_triangle(qd3d_store_t *st, const qd3d_raster_state_t *s, const qd3d_object_t &o,
                   uint32_t y, uint32_t w)
{
    const int32_t c = 8 * (int32_t)y + 4;
    float cross[2];
    int found = 0;
    for (int e = 0; e < 3 && found < 2; e++) {
        int lo = e, hi = (e + 1) % 3;
        // Ordering the ends by y makes two triangles that share an edge compute the identical
        // crossing, whichever way each lists its vertices.
        if (o.y[lo] > o.y[hi])
            std::swap(lo, hi);
        const int32_t ylo = o.y[lo], yhi = o.y[hi];
        // A vertex exactly on the centre counts as below it, so a triangle crosses the line on two
        // edges or on none. Horizontal edges fail the test, which keeps yhi - ylo from being 0. An
        // edge from (16, 80) to (32, 96) at c = 84 crosses at 20 eighths, or pixel position 2.5.
        if (ylo < c && yhi >= c)
            cross[found++] =
                ((float)(c - ylo) * (float)((int32_t)o.x[hi] - o.x[lo]) / (float)(yhi - ylo) +
                 (float)o.x[lo]) *
                0.125f;
    }
    if (found < 2)
        return;
    const float left = std::fmin(cross[0], cross[1]), right = std::fmax(cross[0], cross[1]);
    // A pixel is covered when its centre lies at or right of left and strictly before right, so
    // neighbours sharing an edge neither overlap nor leave a gap. From 2.5 to 5.5 the loop draws
    // pixels 2, 3 and 4. The clamps to 0 and w keep the index inside the row.
    const float start = std::fmax(0.0f, std::ceil(left - 0.5f));
    const float end = std::fmin((float)w, std::ceil(right - 0.5f));
    const float line = (float)y;
    qd3d_fragment_t f{};
    f.flags = fragment_flags(o.flags, o.flags & (1u << 21));
    for (float px = start; px < end; px += 1.0f) {
        f.depth = attribute(o, QD3D_A_DEPTH, px, line);
        f.alpha = clamp01(attribute(o, QD3D_A_ALPHA, px, line));
        if (o.type == QD3D_OBJ_TEXTURED) {
            textured_colour(st, s, o, f.depth, px, line, &f);
        } else {
            f.red = attribute(o, QD3D_A_RED, px, line);
            f.green = attribute(o, QD3D_A_GREEN, px, line);
            f.blue = attribute(o, QD3D_A_BLUE, px, line);
        }
        insert_fragment(st, (uint32_t)px, f, s->depth_sense);
    }
}

uint8_t to_byte(float v)
{
    if (!(v > 0.0f))  // not a number too
        return 0;
    // Limits the value before the cast, which is undefined for a float too large for int. Below
    // that the result is rounded: 0.5 becomes 128.
    if (v >= 1.0f)
        return 255;
    return (uint8_t)(int)(v * 255.0f + 0.5f);
}

void composite(qd3d_store_t *st, const qd3d_raster_state_t *s, uint32_t x, uint8_t rgb[3])
{
    const float bg[3] = {(float)(s->background >> 16 & 0xFF), (float)(s->background >> 8 & 0xFF),
                         (float)(s->background & 0xFF)};
    const uint32_t n = st->counts[x];
    if (n == 0) {
        for (int c = 0; c < 3; c++)
            rgb[c] = (uint8_t)bg[c];
        return;
    }
    qd3d_fragment_t *list = st->fragments + (size_t)x * QD3D_FRAGMENTS;
    // Insertion sort, nearest first, over at most QD3D_FRAGMENTS entries. The strict comparison
    // leaves equal depths in the order they were stored.
    for (uint32_t i = 1; i < n; i++) {
        const qd3d_fragment_t f = list[i];
        uint32_t j = i;
        for (; j > 0 && nearer(f.depth, list[j - 1].depth, s->depth_sense); j--)
            list[j] = list[j - 1];
        list[j] = f;
    }
    // t is the share of light still passing through the fragments visited so far, and the walk
    // stops at 0 because nothing behind can show. Fragment colours are added without being
    // multiplied by their own alpha, so red 0.5 with alpha 0.5 over a white background gives red
    // 1.0 and green 0.5.
    float t = 1.0f, sum[3] = {};
    uint32_t g = 0;
    for (uint32_t i = 0; i < n && t > 0.0f; i++) {
        const qd3d_fragment_t &f = list[i];
        // A group fragment sets or clears its bit in g and adds colour just when the table's
        // answer for the new g differs from that for the old. With group_table 8, setting bit 0
        // moves g from 0 to 1 and is skipped; setting bit 1 then moves it to 3 and is drawn. g is
        // updated even when the fragment is skipped.
        if (f.flags & QD3D_FRAG_GROUP) {
            const uint32_t bit = 1u << (f.flags & 7);
            const uint32_t next = (f.flags & QD3D_FRAG_CLEARS) ? g & ~bit : g | bit;
            const bool differs = ((s->group_table >> g) ^ (s->group_table >> next)) & 1;
            g = next;
            if (!differs)
                continue;
        }
        sum[0] += t * f.red;
        sum[1] += t * f.green;
        sum[2] += t * f.blue;
        t *= 1.0f - f.alpha;
    }
    for (int c = 0; c < 3; c++)
        rgb[c] = to_byte(t * bg[c] / 255.0f + sum[c]);
}

void scanline(qd3d_store_t *st, const qd3d_raster_state_t *s, uint32_t y, uint32_t w)
{
    // The counts and fragment arrays hold QD3D_MAX_WIDTH pixels, so a wider line is cut.
    if (w > QD3D_MAX_WIDTH)
        w = QD3D_MAX_WIDTH;
    // After one row could not be stored, later rows are skipped until the next begin-frame, so the
    // output has no hole in the middle.
    if (st->output_lost)
        return;
    std::memset(st->counts, 0, w);
    // Compacts the active list while drawing. Objects that ended above y leave it, those that
    // start further down stay, and submission order is kept, which decides depth ties.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < st->active_count; i++) {
        const uint32_t index = st->active[i];
        const qd3d_object_t &o = st->objects[index];
        if (o.last_line < (int64_t)y)
            continue;
        st->active[kept++] = index;
        if (o.first_line > (int64_t)y)
            continue;
        if (o.type == QD3D_OBJ_MASK)
            draw_mask(st, s, o, y, w);
        else
            draw_triangle(st, s, o, y, w);
    }
    st->active_count = kept;
    const uint32_t bytes = s->out16 ? 2 : 4;
    if (!qd3d_output_reserve(st, st->output_length + w * bytes)) {
        st->output_lost = 1;
        return;
    }
    // Taken after the reserve, because growing the buffer may move it.
    uint8_t *out = st->output + st->output_length;
    for (uint32_t x = 0; x < w; x++) {
        uint8_t rgb[3];
        composite(st, s, x, rgb);
        // 16-bit output is big-endian 5-5-5 with the top bit clear, so white is stored as 7F FF.
        // 32-bit output is a zero byte, then red, green and blue.
        if (s->out16) {
            const uint32_t v = (uint32_t)(rgb[0] >> 3) << 10 | (uint32_t)(rgb[1] >> 3) << 5 |
                               (uint32_t)(rgb[2] >> 3);
            *out++ = (uint8_t)(v >> 8);
            *out++ = (uint8_t)v;
        } else {
            *out++ = 0;
            *out++ = rgb[0];
            *out++ = rgb[1];
            *out++ = rgb[2];
        }
    }
    st->output_length += w * bytes;
}

}  // namespace

// The texture array is borrowed: the store keeps the pointer and does not free it. The object,
// active and output arrays start null and grow on demand. Clearing the struct first lets the
// failure path call qd3d_store_free with some arrays still null.
bool qd3d_store_init(qd3d_store_t *store, const uint32_t *texture)
{
    std::memset(store, 0, sizeof *store);
    store->texture = texture;
    store->fragments = static_cast<qd3d_fragment_t *>(
        std::calloc((size_t)QD3D_MAX_WIDTH * QD3D_FRAGMENTS, sizeof(qd3d_fragment_t)));
    store->counts = static_cast<uint8_t *>(std::calloc(QD3D_MAX_WIDTH, 1));
    if (!store->fragments || !store->counts) {
        qd3d_store_free(store);
        return false;
    }
    return true;
}

void qd3d_store_free(qd3d_store_t *store)
{
    if (!store)
        return;
    std::free(store->objects);
    std::free(store->active);
    std::free(store->fragments);
    std::free(store->counts);
    std::free(store->output);
    // The borrowed texture pointer survives the clearing. The fragment arrays do not, so the store
    // needs qd3d_store_init again before it can draw a scanline.
    const uint32_t *texture = store->texture;
    std::memset(store, 0, sizeof *store);
    store->texture = texture;
}

bool qd3d_output_reserve(qd3d_store_t *store, uint32_t n)
{
    if (n <= store->output_capacity)
        return true;
    // Counting in 64 bits keeps the doubling from wrapping. A request for 3,000,000,000 bytes
    // reaches 4,294,967,296, exceeds UINT32_MAX and is refused, with the old buffer left intact.
    uint64_t cap = store->output_capacity ? store->output_capacity : 65536;
    while (cap < n)
        cap *= 2;
    if (cap > UINT32_MAX)
        return false;
    uint8_t *grown = static_cast<uint8_t *>(std::realloc(store->output, (size_t)cap));
    if (!grown)
        return false;
    store->output = grown;
    store->output_capacity = (uint32_t)cap;
    return true;
}

void qd3d_texel_sample(const qd3d_sampler_t *sp, int level, float column, float row, float rgb[3])
{
    int32_t s = (int32_t)(sp->page_size >> level);
    if (s < 1)
        s = 1;
    // Texel centres sit at half positions. Column 0 on a 128-texel page gives x = -0.5, so the
    // sample blends texels 127 and 0 equally, wrapping around the edge.
    const float x = column * (float)s - 0.5f, y = row * (float)s - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    const int64_t x0 = wrapped(fx0), y0 = wrapped(fy0);
    // Masking stands in for a modulo and needs s to be a power of two.
    const uint32_t m = (uint32_t)s - 1;
    const uint32_t xs[2] = {(uint32_t)x0 & m, (uint32_t)(x0 + 1) & m};
    const uint32_t ys[2] = {(uint32_t)y0 & m, (uint32_t)(y0 + 1) & m};
    // Slots follow the texel size of a level: a 256-texel page at level 1 and a 128-texel page at
    // level 0 are both 128 wide and both use slot 1.
    const int slot = level + (sp->page_size == 128 ? 1 : 0);
    const int64_t base = slot <= 8 ? (int64_t)sp->state->mip_base[slot] - 0x800000 : -1;
    // Bases are byte addresses, hence the division by 4, and the pages of a level follow one
    // another as s * s squares. At 64 texels, page 2 starts 8192 texels past the base.
    const int64_t first = base / 4 + (int64_t)sp->page * s * s;
    uint32_t c[2][2];
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++) {
            const int64_t index = first + (int64_t)ys[j] * s + xs[i];
            // An index outside the QD3D_TEXELS array reads as black.
            c[j][i] = index < 0 || index > 0x3FFFF ? 0 : sp->texture[index];
        }
    for (int ch = 0; ch < 3; ch++) {
        const int shift = 16 - 8 * ch;
        // c is indexed by row, then column, so c10, the next column in the same row, comes from
        // c[0][1].
        const float c00 = (float)(c[0][0] >> shift & 0xFF), c10 = (float)(c[0][1] >> shift & 0xFF);
        const float c01 = (float)(c[1][0] >> shift & 0xFF), c11 = (float)(c[1][1] >> shift & 0xFF);
        rgb[ch] = ((c10 - c00) * fx + c00) * (1.0f - fy) + ((c11 - c01) * fx + c01) * fy;
    }
}

void qd3d_raster_walk(qd3d_store_t *st, const qd3d_raster_state_t *s, const qd3d_raster_cmd_t *cmd)
{
    switch (cmd->head.kind) {
    case QD3D_CMD_BEGIN_FRAME:
        // Resets counts but keeps the allocations for the next frame.
        st->active_count = 0;
        st->object_count = 0;
        st->output_length = 0;
        st->output_lost = 0;
        break;
    case QD3D_CMD_OBJECT:
        // Both arrays are grown before either count moves, so running out of memory loses this
        // object alone. The active list holds indices, not pointers, because growing objects may
        // move it.
        if (!grow(&st->objects, &st->object_cap, st->object_count + 1) ||
            !grow(&st->active, &st->active_cap, st->active_count + 1))
            break;
        st->objects[st->object_count] = cmd->object;
        st->active[st->active_count++] = st->object_count++;
        break;
    case QD3D_CMD_SCANLINE:
        scanline(st, s, cmd->scan.line, cmd->scan.width);
        break;
    default:
        break;
    }
}

void qd3d_raster_run(void *owner, void *cmd)
{
    qd3d_raster_t *ctx = static_cast<qd3d_raster_t *>(owner);
    // The command's own slot supplies its state, so later state changes made on the emulation
    // thread do not have to wait for queued commands.
    const qd3d_raster_state_t *s =
        static_cast<const qd3d_raster_state_t *>(raster_ring_slot_of(&ctx->ring, cmd));
    qd3d_raster_walk(ctx->store, s, static_cast<const qd3d_raster_cmd_t *>(cmd));
}

namespace {

void fill_slot(void *owner, void *slot)
{
    qd3d_raster_t *ctx = static_cast<qd3d_raster_t *>(owner);
    // create sets fill after raster_ring_init returns, so a call before then, or with no fill
    // given, leaves the slot untouched.
    if (ctx->fill)
        ctx->fill(ctx->fill_user, static_cast<qd3d_raster_state_t *>(slot));
}

}  // namespace

qd3d_raster_t *qd3d_raster_create(const char *name, qd3d_store_t *store, qd3d_fill_fn fill,
                                  void *fill_user)
{
    qd3d_raster_t *ctx = static_cast<qd3d_raster_t *>(std::calloc(1, sizeof(qd3d_raster_t)));
    if (!ctx)
        return nullptr;
    if (!raster_ring_init(&ctx->ring, sizeof(qd3d_raster_state_t), QD3D_RASTER_SLOTS, fill_slot,
                          ctx)) {
        std::free(ctx);
        return nullptr;
    }
    // Set before the worker starts, since qd3d_raster_run reads ctx->store on that thread. The
    // store stays the caller's; qd3d_raster_free does not release it.
    ctx->store = store;
    ctx->fill = fill;
    ctx->fill_user = fill_user;
    if (!name)
        name = "thread";
    if (!std::strcmp(name, "null")) {
        ctx->mode = QD3D_RASTER_NULL;
    } else if (!std::strcmp(name, "thread")) {
        // calloc left mode at QD3D_RASTER_SW, so a failed thread start or an unknown name falls
        // back to the synchronous walker instead of failing the creation.
        if (raster_thread_start(&ctx->ring, sizeof(qd3d_raster_cmd_t), QD3D_RASTER_QUEUE,
                                qd3d_raster_run, nullptr, ctx))
            ctx->mode = QD3D_RASTER_THREAD;
        else
            log_printf(raster_log(), 0,
                       "raster=thread: could not start the worker thread -- using the "
                       "synchronous walker");
    } else if (std::strcmp(name, "sw") != 0) {
        log_printf(raster_log(), 0, "unknown raster backend '%s' -- using the synchronous walker",
                   name);
    }
    return ctx;
}

void qd3d_raster_free(qd3d_raster_t *ctx)
{
    if (!ctx)
        return;
    const bool threaded = ctx->mode == QD3D_RASTER_THREAD;
    raster_ring_stats_t st;
    // The worker has ctx as its owner, so it is stopped before ctx is freed.
    raster_thread_stop(&ctx->ring, &st);
    log_category_t *cat = raster_log();
    if (threaded && log_level(cat) > 0)
        raster_ring_log_stats(cat, &st);
    std::free(ctx);
}

void qd3d_raster_submit(qd3d_raster_t *ctx, qd3d_raster_cmd_t *cmd)
{
    const qd3d_raster_state_t *s =
        static_cast<const qd3d_raster_state_t *>(raster_ring_prepare(&ctx->ring, &cmd->head));
    switch (ctx->mode) {
    case QD3D_RASTER_SW:
        qd3d_raster_walk(ctx->store, s, cmd);
        break;
    case QD3D_RASTER_NULL:
        // Null mode discards objects but still walks scanlines, so the output keeps its full
        // length, filled with the background colour.
        if (cmd->head.kind != QD3D_CMD_OBJECT)
            qd3d_raster_walk(ctx->store, s, cmd);
        break;
    default:
        raster_ring_push(&ctx->ring, cmd);
        break;
    }
}

void qd3d_raster_sync(qd3d_raster_t *ctx)
{
    if (ctx)
        raster_ring_sync(&ctx->ring);
}

void qd3d_raster_state_changed(qd3d_raster_t *ctx)
{
    if (ctx)
        ctx->ring.state_dirty = 1;
}

const char *qd3d_raster_backend_name(const qd3d_raster_t *ctx)
{
    if (ctx && ctx->mode == QD3D_RASTER_NULL)
        return "null";
    if (ctx && ctx->mode == QD3D_RASTER_THREAD)
        return "thread";
    return "sw";
}
