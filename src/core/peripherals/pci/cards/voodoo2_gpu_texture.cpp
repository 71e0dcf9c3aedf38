// The Voodoo2 backend's texture cache: textures stay on the GPU worker
// across frames, a level is uploaded again only when the guest wrote one of
// its 4 KB pages since, and a 64 MB budget evicts what the current frame
// does not use.
#include <algorithm>
#include <cstring>

#include "core/peripherals/pci/cards/voodoo2_gpu_internal.h"

namespace {

// Texel formats whose texels go through the palette or the NCC tables.
constexpr uint32_t TABLE_FORMATS = 0x4262;

// Folds v into the running hash h. The shifted copies of h make the result depend on order, so the
// same level bases in another sequence generally hash differently.
uint32_t combine(uint32_t h, uint32_t v)
{
    return h ^ (v + 0x9E3779B9u + (h << 6) + (h >> 2));
}

// The state that decides how a texture decodes. It says nothing about the texels in RAM: a guest
// write leaves the key alone and shows up through the page stamps instead.
struct tex_key_t {
    uint32_t hash, format, ncc_select, table_gen, mask;
    uint32_t lod_base[10];
    uint16_t width0, height0;
};

tex_key_t key_of(const voodoo2_raster_target_t *target, const voodoo2_tmu_state_t *ts, int tmu)
{
    tex_key_t k{};
    k.format = ts->format;
    k.ncc_select = ts->ncc_select;
    // Only formats 1, 5, 6, 9 and 14, the bits set in TABLE_FORMATS, take the table generation.
    // For the others it stays 0, so a palette change does not cost them their cached texture.
    k.table_gen = (TABLE_FORMATS >> (ts->format & 31) & 1) ? target->generation[tmu] : 0;
    k.mask = ts->ram_mask;
    std::memcpy(k.lod_base, ts->lod_base, sizeof k.lod_base);
    k.width0 = ts->lod_width[0];
    k.height0 = ts->lod_height[0];
    uint32_t h = tmu ? 0x84BA8FAEu : 0x84BA8FAFu;
    // These fields may overlap once packed. That only weakens the hash, because matches() compares
    // each field again.
    h = combine(h, k.mask << 8 | k.ncc_select << 4 | k.format);
    h = combine(h, k.table_gen);
    for (uint32_t b : k.lod_base)
        h = combine(h, b);
    h = combine(h, (uint32_t)k.height0 << 16 | k.width0);
    k.hash = h;
    return k;
}

// An id of 0 marks a free slot and matches nothing. The hash comes early as a cheap reject; the
// field comparison after it decides.
bool matches(const v2gpu_texture_t &e, const tex_key_t &k, int tmu)
{
    return e.id && e.hash == k.hash && e.tmu == (uint32_t)tmu && e.format == k.format &&
           e.ncc_select == k.ncc_select && e.table_gen == k.table_gen && e.mask == k.mask &&
           e.width0 == k.width0 && e.height0 == k.height0 &&
           std::memcmp(e.lod_base, k.lod_base, sizeof k.lod_base) == 0;
}

// Empties a cache slot. With record false the GPU side gets no destroy record, and the slot is
// cleared even when the ring has no room for one.
void destroy(voodoo2_gpu_t *g, v2gpu_texture_t *e, bool record)
{
    if (record) {
        uint32_t off = voodoo2_gpu_reserve(g, V2GPU_TEXTURE_DESTROY, 12);
        if (off != RING_NO_SPACE)
            gpu_put32(gpu_backend_record(&g->b, off) + 8, e->id);
    }
    // The clamp keeps the unsigned total from wrapping below zero.
    g->tex_bytes -= std::min<uint64_t>(g->tex_bytes, e->bytes);
    for (uint32_t &b : g->bound)
        if (b == e->id)
            b = 0;
    *e = v2gpu_texture_t{};
}

// Size of a level in guest RAM, at one or two bytes a texel: 256x256 in a 16-bit format is 131072.
// The budget counts differently, at four bytes a texel.
uint32_t level_bytes(const voodoo2_tmu_state_t *ts, int lod)
{
    return (uint32_t)ts->lod_width[lod] * ts->lod_height[lod] << (ts->texel8 ? 0 : 1);
}

// The newest write stamp over the pages a level lies in.
uint32_t level_stamp(const voodoo2_gpu_t *g, const voodoo2_tmu_state_t *ts, int tmu, int lod)
{
    const uint32_t mask = ts->ram_mask;
    // The sum is done in 64 bits so that a mask of all ones does not wrap to 0. A level larger
    // than the RAM is cut to the RAM's size.
    const uint32_t span = std::min<uint64_t>((uint64_t)mask + 1, level_bytes(ts, lod));
    if (!span)
        return 0;
    const uint32_t start = (ts->lod_base[lod] & mask) >> 12 & (V2GPU_TEX_PAGES - 1);
    const uint32_t end = ((ts->lod_base[lod] + span - 1) & mask) >> 12 & (V2GPU_TEX_PAGES - 1);
    const uint32_t *stamps = g->page_stamp[tmu];
    uint32_t best = 0;
    auto scan = [&](uint32_t a, uint32_t b) {
        for (uint32_t p = a; p <= b; p++)
            best = std::max(best, stamps[p]);
    };
    // A level can run past the end of texture RAM and go on at address 0. With mask 0x1FFFFF, base
    // 0x1FF000 and 0x2000 bytes, the pages before the table mask are 0x1FF and 0, so both ends of
    // the table are scanned.
    if (end < start) {
        scan(start, V2GPU_TEX_PAGES - 1);
        scan(0, end);
    } else {
        scan(start, end);
    }
    return best;
}

// Decodes one level from guest RAM straight into a ring record. On a full ring it returns false
// before touching levels_loaded, so the level still counts as missing on the next call.
bool upload_level(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, int tmu, v2gpu_texture_t *e,
                  int lod)
{
    const voodoo2_tmu_state_t *ts = &slot->tmu[tmu];
    const uint32_t w = ts->lod_width[lod], h = ts->lod_height[lod];
    uint32_t off = voodoo2_gpu_reserve(g, V2GPU_TEXTURE_LEVEL, 24 + w * h * 4);
    if (off == RING_NO_SPACE)
        return false;
    uint8_t *p = gpu_backend_record(&g->b, off);
    gpu_put32(p + 8, e->id);
    // The GPU texture numbers its levels from its own finest one: with first_level 2, guest level
    // 5 goes to level 3.
    gpu_put32(p + 12, (uint32_t)lod - e->first_level);
    gpu_put32(p + 16, w);
    gpu_put32(p + 20, h);
    const uint8_t *ram = g->target->texram[tmu];
    const uint32_t mask = ts->ram_mask;
    const uint32_t *table = ts->texel8 ? voodoo2_texel_table(slot, g->target, tmu) : nullptr;
    uint8_t *q = p + 24;
    for (uint32_t u = 0; u < h; u++) {
        for (uint32_t s = 0; s < w; s++, q += 4) {
            // Wrapping is per texel. In a 16-bit level 64 wide, s=3 and u=2 lie (3 + 128) * 2 =
            // 262 bytes past the base, and the second byte is masked again because it may wrap by
            // itself.
            uint32_t a = (((s + u * w) << (ts->texel8 ? 0 : 1)) + ts->lod_base[lod]) & mask;
            uint32_t raw = ts->texel8 ? ram[a] : (uint32_t)(ram[a] | ram[(a + 1) & mask] << 8);
            uint32_t argb =
                table ? table[raw & 0xFF] : voodoo2_texel_decode(ts, g->target, tmu, raw);
            // The decoded value is ARGB with alpha on top; the record wants the bytes as R, G, B,
            // A.
            q[0] = (uint8_t)(argb >> 16);
            q[1] = (uint8_t)(argb >> 8);
            q[2] = (uint8_t)argb;
            q[3] = (uint8_t)(argb >> 24);
        }
    }
    e->levels_loaded |= 1u << lod;
    // Stores the current generation, not the newest page stamp. A later write raises tex_gen
    // before stamping, so its stamp is larger and the level goes stale.
    e->level_stamp[lod] = g->tex_gen;
    g->st.tex_upload++;
    g->st.tex_upload_bytes += (uint64_t)w * h * 4;
    return true;
}

}  // namespace

// Finds or creates the texture for one TMU and brings the wanted levels up to date. False means
// the backend is lost or the ring is full; true with *id still 0 means no slot was to be had.
bool voodoo2_gpu_texture(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, int tmu,
                         uint32_t *id, uint32_t *first_level)
{
    *id = 0;
    *first_level = 0;
    const voodoo2_tmu_state_t *ts = &slot->tmu[tmu];
    // The LOD limits count quarter levels, so lod_min 9 starts at level 2. Values outside the
    // range clamp to level 0 or 8.
    int first = ts->lod_min < 0 ? 0 : ts->lod_min > 31 ? 8 : ts->lod_min / 4;
    int last = ts->lod_max < 0 ? 0 : ts->lod_max / 4;
    if (last < 8 && ts->lod_split)
        last++;
    // Keeps last from falling below first, so at least one level is checked.
    last = std::max(std::min(last, 8), first);

    const tex_key_t k = key_of(g->target, ts, tmu);
    v2gpu_texture_t *free_entry = nullptr, *oldest = nullptr, *hit = nullptr;
    for (uint32_t i = 0; i < V2GPU_TEX_ENTRIES; i++) {
        v2gpu_texture_t &e = g->tex[i];
        if (!e.id) {
            if (!free_entry)
                free_entry = &e;
            continue;
        }
        if (!oldest || e.last_used < oldest->last_used)
            oldest = &e;
        if (!hit && matches(e, k, tmu))
            hit = &e;
    }
    // The level count is fixed at creation, so an entry starting at level 2 cannot serve a request
    // for level 0. It is destroyed and its slot reused.
    if (hit && (uint32_t)first < hit->first_level) {
        // It lacks the finer levels now wanted.
        if (oldest == hit)
            oldest = nullptr;
        destroy(g, hit, true);
        if (!free_entry || hit < free_entry)
            free_entry = hit;
        hit = nullptr;
    }
    if (g->b.lost)
        return false;
    v2gpu_texture_t *e = hit;
    if (!e) {
        // Reached only with a full table. Unlike the budget loop below, this takes the oldest
        // entry whatever frame last used it.
        if (!free_entry && oldest) {
            destroy(g, oldest, true);
            g->st.tex_evict++;
            free_entry = oldest;
        }
        if (!free_entry)
            return true;
        e = free_entry;
        e->id = ++g->next_id;
        e->tmu = (uint32_t)tmu;
        e->hash = k.hash;
        e->format = k.format;
        e->ncc_select = k.ncc_select;
        e->table_gen = k.table_gen;
        e->mask = k.mask;
        std::memcpy(e->lod_base, k.lod_base, sizeof k.lod_base);
        e->width0 = k.width0;
        e->height0 = k.height0;
        e->first_level = (uint32_t)first;
        e->bytes = 0;
        // Counts the chain down to level 8 even if fewer levels are uploaded now, since the create
        // record asks for all 9 - first of them. A 256x256 chain from level 0 costs 349524 bytes.
        for (int lod = first; lod <= 8; lod++)
            e->bytes += (uint32_t)ts->lod_width[lod] * ts->lod_height[lod] * 4;
        uint32_t off = voodoo2_gpu_reserve(g, V2GPU_TEXTURE_CREATE, 24);
        // The slot is freed by hand here because its bytes are not in tex_bytes yet.
        if (off == RING_NO_SPACE) {
            *e = v2gpu_texture_t{};
            return false;
        }
        uint8_t *p = gpu_backend_record(&g->b, off);
        gpu_put32(p + 8, e->id);
        gpu_put32(p + 12, ts->lod_width[first]);
        gpu_put32(p + 16, ts->lod_height[first]);
        gpu_put32(p + 20, 9u - (uint32_t)first);
        g->st.tex_create++;
        g->tex_bytes += e->bytes;
        // Must come before the budget loop, which spares entries of the current frame; otherwise
        // the new texture could be its own victim.
        e->last_used = g->frame;
        while (g->tex_bytes > V2GPU_TEX_BUDGET && !g->b.lost) {
            v2gpu_texture_t *victim = nullptr;
            for (uint32_t i = 0; i < V2GPU_TEX_ENTRIES; i++) {
                v2gpu_texture_t &c = g->tex[i];
                if (c.id && c.last_used != g->frame && (!victim || c.last_used < victim->last_used))
                    victim = &c;
            }
            // Everything left is in use this frame, so the total may stay over budget for now.
            if (!victim)
                break;
            destroy(g, victim, true);
            g->st.tex_evict++;
        }
    }
    e->last_used = g->frame;
    for (int lod = first; lod <= last; lod++) {
        bool current =
            (e->levels_loaded >> lod & 1) && e->level_stamp[lod] >= level_stamp(g, ts, tmu, lod);
        if (!current && !upload_level(g, slot, tmu, e, lod))
            return false;
    }
    if (g->b.lost)
        return false;
    g->bound[tmu] = e->id;
    *id = e->id;
    *first_level = e->first_level;
    return true;
}

// Stamps the pages a texture write touches. It needs the TMU state in force for that write, since
// the address carries level, row and column, not a RAM address.
void voodoo2_gpu_texture_written(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot,
                                 const voodoo2_texwrite_t *w)
{
    g->tex_gen++;
    const uint32_t n = std::min<uint32_t>(w->count, VOODOO2_TEXWRITE_MAX);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t a = w->address + 4 * i;
        const int tmu = a >> 21 & 1;
        const voodoo2_tmu_state_t *ts = &slot->tmu[tmu];
        // Level codes 9 to 15 share table index 9.
        uint32_t lod = a >> 17 & 15;
        if (lod > 8)
            lod = 9;
        // The column is rounded down to the first texel of the 32-bit word. For a = 0x10 it is 16
        // or 8 in an 8-bit format, depending on textureMode bit 31, and 8 in a 16-bit one.
        uint32_t column;
        if (ts->texel8)
            column = (ts->textureMode & (1u << 31)) ? a & 0x1FC : (a >> 1) & 0xFC;
        else
            column = (a >> 1) & 0xFE;
        const uint32_t row = a >> 9 & 0xFF;
        const uint32_t mask = ts->ram_mask;
        const uint32_t texel =
            (((column + row * ts->lod_width[lod]) << (ts->texel8 ? 0 : 1)) + ts->lod_base[lod]) &
            mask;
        g->page_stamp[tmu][texel >> 12 & (V2GPU_TEX_PAGES - 1)] = g->tex_gen;
        // Eight bytes on, in case the write crosses a page end: from 0xFFC this stamps page 1 as
        // well as page 0.
        g->page_stamp[tmu][((texel + 8) & mask) >> 12 & (V2GPU_TEX_PAGES - 1)] = g->tex_gen;
    }
}

// Empties the cache. Destroy records are sent only if the caller asks for them and the backend is
// not lost; the table itself stays allocated.
void voodoo2_gpu_textures_clear(voodoo2_gpu_t *g, bool records)
{
    if (g->tex)
        for (uint32_t i = 0; i < V2GPU_TEX_ENTRIES; i++)
            if (g->tex[i].id)
                destroy(g, &g->tex[i], records && !g->b.lost);
    g->tex_bytes = 0;
    g->bound[0] = g->bound[1] = 0;
}
