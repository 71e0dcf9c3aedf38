// The Rage 128 backend's texture cache: textures stay on the GPU worker
// across draws and frames; VRAM textures are checked against the page
// stamps, AGP textures by a hash of their texels once a frame; texture bytes
// the GPU rendered are read back before an upload; 96 MB at most.
#include <algorithm>
#include <cstring>

#include "core/peripherals/pci/cards/rage128_gpu_internal.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

namespace {

// rage128_gpu_texture looks a key up through a hashed index, then by scanning all entries, and
// makes an entry on a miss. A hit is checked for changes and uploaded again under the same id if
// its texels may differ. Room is made by evicting the least recently used entries, but not those
// used in the current frame, so the budget can be exceeded when a single frame needs more.
// tex_bytes follows the sizes: upload adds an entry's bytes, and they must be taken off before it
// is uploaded again or freed.
constexpr uint32_t AGP = 1u << 25;

// An FNV-style hash over all 15 key words, folded to a slot number. The mask works because the
// entry count is a power of two.
uint32_t key_hash(const r128gpu_tex_key_t &k)
{
    uint32_t words[15] = {k.format, k.width_log2, k.height_log2, k.level_span};
    std::memcpy(words + 4, k.level_offset, sizeof k.level_offset);
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words)
        h = (h ^ w) * 16777619u;
    return ((h >> 16) ^ h) & (R128GPU_TEX_ENTRIES - 1);
}

// A byte comparison suffices because the key is made only of 32-bit words and has no padding.
bool same(const r128gpu_tex_key_t &a, const r128gpu_tex_key_t &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct level_t {
    uint32_t offset, width, height, bytes;
};

// Level l (0 the largest) of a texture.
level_t level_of(const r128gpu_tex_key_t &k, uint32_t l)
{
    // Offsets are stored smallest level first, so with a span of 3, level 0 reads entry 3 and
    // level 3 reads entry 0.
    int n = (int)k.level_span - (int)l;
    level_t v;
    v.offset = k.level_offset[std::clamp(n, 0, 10)];
    v.width = 1u << (k.width_log2 > l ? k.width_log2 - l : 0);
    v.height = 1u << (k.height_log2 > l ? k.height_log2 - l : 0);
    // Rounded up to whole bytes, so a 1 by 1 level of 4-bit texels still takes 1 byte.
    uint64_t bits = (uint64_t)rage128_texel_bits(k.format) * v.width * v.height;
    v.bytes = (uint32_t)((bits + 7) / 8);
    return v;
}

// The levels are stacked in one image as wide as level 0: a height of 8 with a span of 3 takes 8 +
// 4 + 2 + 1 = 15 rows.
uint32_t atlas_rows(const r128gpu_tex_key_t &k)
{
    uint32_t rows = 0;
    for (uint32_t l = 0; l <= k.level_span; l++)
        rows += 1u << (k.height_log2 > l ? k.height_log2 - l : 0);
    return rows;
}

// A little-endian value of n bytes (1 to 4) at a texture address: VRAM (0
// past its end) or AGP memory through the card.
uint32_t read_bytes(rage128_t *c, uint32_t address, uint32_t n)
{
    // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = n >= 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1;
    if (address & AGP) {
        uint32_t dword = 0;
        // AGP memory is read as one aligned dword and shifted down to the address; a failed read
        // gives 0.
        if (!rage128_fetch_dwords(c, address & ~3u, &dword, 1))
            return 0;
        return (dword >> (8 * (address & 3))) & mask;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++)
        if ((uint64_t)address + i < c->vram_size)
            v |= (uint32_t)c->vram[address + i] << (8 * i);
    return v;
}

uint64_t texel_hash(rage128_t *c, const r128gpu_tex_key_t &k)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t l = 0; l <= k.level_span; l++) {
        level_t v = level_of(k, l);
        for (uint32_t at = 0; at < v.bytes; at += 4)
            h = (h ^ read_bytes(c, v.offset + at, std::min(4u, v.bytes - at))) * 0x100000001B3ull;
    }
    return h;
}

uint32_t raw_texel(rage128_t *c, const level_t &v, uint32_t bits, uint32_t n)
{
    // For 4-bit texels, texel 3 starts at bit 12: byte 1 is read, and since position & 4 is set,
    // its high half is taken.
    const uint64_t position = (uint64_t)n * bits;
    const uint32_t bytes = std::max(bits / 8, 1u);
    uint32_t value = read_bytes(c, v.offset + (uint32_t)(position / 8), bytes);
    if (bits == 4)
        value = (value >> (position & 4)) & 0xF;
    return value;
}

bool upload(rage128_gpu_t *g, r128gpu_texture_t *e)
{
    const r128gpu_tex_key_t &k = e->key;
    rage128_t *c = g->card;
    // Texture bytes the GPU rendered must be current in VRAM first.
    for (uint32_t l = 0; l <= k.level_span && c->page_stamps; l++) {
        level_t v = level_of(k, l);
        if ((v.offset & AGP) || !v.bytes)
            continue;
        const uint64_t lo = v.offset, hi = (uint64_t)v.offset + v.bytes;
        if (hi <= c->gpu_low || lo >= c->gpu_high)
            continue;
        for (r128gpu_surface_t &s : g->surface) {
            const uint64_t end = (uint64_t)s.base + (uint64_t)s.pitch * s.height;
            if (!s.id || lo >= end || hi <= s.base)
                continue;
            // Only rows that overlap the level are read back. With a pitch of 1024, bytes 2500 to
            // 5000 of a surface touch rows 2 to 4, so the range passed is 2 to 5.
            uint32_t first = (uint32_t)((std::max<uint64_t>(lo, s.base) - s.base) / s.pitch);
            uint32_t last = (uint32_t)((std::min(hi, end) - 1 - s.base) / s.pitch);
            rage128_gpu_readback(g, &s, first, last + 1);
        }
    }
    if (g->b.lost)
        return false;
    const uint32_t width = 1u << k.width_log2, rows = atlas_rows(k);
    const uint32_t create[3] = {e->id, width, rows};
    if (!rage128_gpu_put(g, R128GPU_TEXTURE_CREATE, create, 3))
        return false;
    const uint32_t bits = rage128_texel_bits(k.format);
    // Limits a record to 0x80000 bytes of texels at 8 bytes each, with at least one row: a width
    // of 256 allows 256 rows per record.
    const uint32_t most = k.width_log2 + 3 > 19 ? 1 : 0x80000u >> (k.width_log2 + 3);
    uint32_t atlas_row = 0;
    for (uint32_t l = 0; l <= k.level_span; l++) {
        level_t v = level_of(k, l);
        for (uint32_t r = 0; r < v.height;) {
            uint32_t n = std::min(most, v.height - r);
            uint32_t off = rage128_gpu_reserve(g, R128GPU_TEXTURE_ROWS, 24 + n * v.width * 8);
            if (off == RING_NO_SPACE)
                return false;
            uint8_t *p = gpu_backend_record(&g->b, off);
            gpu_put32(p + 8, e->id);
            gpu_put32(p + 12, atlas_row + r);
            gpu_put32(p + 16, v.width);
            gpu_put32(p + 20, n);
            uint8_t *q = p + 24;
            // Each texel goes out twice, as converted ARGB and as its raw value.
            for (uint32_t t = r * v.width; t < (r + n) * v.width; t++, q += 8) {
                uint32_t raw = bits ? raw_texel(c, v, bits, t) : 0;
                gpu_put32(q, rage128_texel_to_argb(c, k.format, raw, true));
                gpu_put32(q + 4, raw);
            }
            g->st.tex_upload_bytes += (uint64_t)n * v.width * 8;
            r += n;
        }
        atlas_row += v.height;
    }
    // Counts the full rectangle of the stacked image, though smaller levels send fewer bytes, to
    // agree with the estimate made before eviction.
    e->bytes = rows * width * 8;
    g->tex_bytes += e->bytes;
    return true;
}

void free_entry(rage128_gpu_t *g, r128gpu_texture_t *e)
{
    // Limited to the running total so that the unsigned counter cannot wrap below zero.
    g->tex_bytes -= std::min<uint64_t>(g->tex_bytes, e->bytes);
    *e = r128gpu_texture_t{};
}

}  // namespace

void rage128_gpu_evict_texture(rage128_gpu_t *g, r128gpu_texture_t *e)
{
    if (!g->b.lost)
        rage128_gpu_put(g, R128GPU_TEXTURE_DESTROY, &e->id, 1);
    free_entry(g, e);
}

bool rage128_gpu_texture(rage128_gpu_t *g, const r128gpu_tex_key_t *key, uint32_t *id)
{
    *id = 0;
    if (g->b.lost)
        return false;
    rage128_t *c = g->card;
    const uint32_t slot = key_hash(*key);
    // The index is only a hint: different keys can share a slot and entries get reused, so the key
    // itself is compared before the entry is trusted.
    r128gpu_texture_t *e = &g->tex[g->tex_index[slot]];
    if (!(e->id && same(e->key, *key))) {
        e = nullptr;
        r128gpu_texture_t *free_one = nullptr;
        for (uint32_t i = 0; i < R128GPU_TEX_ENTRIES; i++) {
            r128gpu_texture_t &t = g->tex[i];
            if (!t.id) {
                if (!free_one)
                    free_one = &t;
            } else if (same(t.key, *key)) {
                e = &t;
                g->tex_index[slot] = (uint16_t)i;
                break;
            }
        }
        if (!e) {
            // A miss: make room within the budget, then a new entry.
            r128gpu_tex_key_t k = *key;
            // A 256 by 256 texture with a span of 8 has 511 rows and needs 511 * 256 * 8 = 1046528
            // bytes.
            uint64_t bytes = (uint64_t)atlas_rows(k) << k.width_log2;
            bytes *= 8;
            while (g->tex_bytes + bytes > R128GPU_TEX_BUDGET) {
                r128gpu_texture_t *victim = nullptr;
                for (uint32_t i = 0; i < R128GPU_TEX_ENTRIES; i++) {
                    r128gpu_texture_t &t = g->tex[i];
                    if (t.id && t.last_used < g->frame &&
                        (!victim || t.last_used < victim->last_used))
                        victim = &t;
                }
                // Everything left was used in this frame, so the upload goes ahead over budget.
                if (!victim)
                    break;
                if (!free_one || victim < free_one)
                    free_one = victim;
                rage128_gpu_evict_texture(g, victim);
                g->st.tex_evict++;
            }
            // Here the budget has room but every entry is taken, so the first one not used in this
            // frame gives up its place.
            if (!free_one) {
                for (uint32_t i = 0; i < R128GPU_TEX_ENTRIES && !free_one; i++)
                    if (g->tex[i].last_used < g->frame) {
                        rage128_gpu_evict_texture(g, &g->tex[i]);
                        g->st.tex_evict++;
                        free_one = &g->tex[i];
                    }
                if (!free_one)
                    return false;
            }
            if (g->b.lost)
                return false;
            e = free_one;
            g->tex_index[slot] = (uint16_t)(e - g->tex);
            e->id = ++g->next_id;
            e->key = k;
            e->in_agp = 0;
            for (uint32_t l = 0; l <= k.level_span && l < 11; l++)
                if (k.level_offset[l] & AGP)
                    e->in_agp = 1;
            // Taken before the texels are read, so a page stamped after this point counts as
            // changed at the next lookup.
            e->upload_stamp = c->stamp_counter;
            if (e->in_agp) {
                e->content_hash = texel_hash(c, k);
                e->hash_frame = g->frame;
            }
            if (!upload(g, e)) {
                free_entry(g, e);
                return false;
            }
            e->last_used = g->frame;
            g->st.tex_create++;
            *id = e->id;
            return true;
        }
    }
    // A hit: has the texture changed since its upload?
    bool changed = false;
    if (e->in_agp) {
        // AGP pages have no stamps here, so the texels are hashed again, at most once a frame
        // because that reads the whole texture. A change made after that check is noticed in a
        // later frame.
        if (e->hash_frame != g->frame) {
            uint64_t h = texel_hash(c, e->key);
            e->hash_frame = g->frame;
            changed = h != e->content_hash;
            e->content_hash = h;
        }
    } else if (c->page_stamps) {
        const uint32_t last_page = (c->vram_size - 1) >> 12;
        for (uint32_t l = 0; l <= e->key.level_span && !changed; l++) {
            level_t v = level_of(e->key, l);
            if ((v.offset & AGP) || !v.bytes)
                continue;
            // Pages are 4096 bytes: a level of 0x200 bytes at 0x1F00 touches pages 1 and 2. One
            // page stamped later than the upload is enough to send the whole texture again.
            uint32_t first = (v.offset >> 12) & 0x1FFF;
            uint32_t last =
                std::min((uint32_t)(((uint64_t)v.offset + v.bytes - 1) >> 12), last_page);
            for (uint32_t p = first; p <= last && !changed; p++)
                changed = c->page_stamps[p] > e->upload_stamp;
        }
    }
    if (changed) {
        e->upload_stamp = c->stamp_counter;
        // upload adds the size again, so the old amount comes off first or the texture would be
        // counted twice.
        g->tex_bytes -= std::min<uint64_t>(g->tex_bytes, e->bytes);
        if (!upload(g, e))
            return false;
    }
    // Marking the use keeps the entry from being evicted in this frame, for instance when the
    // draw's second stage needs room after its first.
    e->last_used = g->frame;
    *id = e->id;
    return true;
}
