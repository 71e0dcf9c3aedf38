// The Rage 128's host-GPU backend: GPU-side copies of VRAM rows (surfaces)
// with row ownership both ways, the VRAM window and page stamps lent to the
// card, engage and disengage, and the per-frame work (present, colour table,
// cursor, pacing, readback storms). VRAM stays the card's memory: every CPU
// access first passes rage128_gpu_sync_range.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_gpu_internal.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

namespace {

// The cast back from gpu_backend_t works because b sits at the very start of rage128_gpu_t; moving
// that member would break each callback that goes through here.
rage128_gpu_t *of(gpu_backend_t *b)
{
    return reinterpret_cast<rage128_gpu_t *>(b);
}

// The window is one span [gpu_low, gpu_high) from the lowest surface start to the highest surface
// end, gaps included: surfaces at 0x0-0x100000 and 0x400000-0x500000 give 0x0-0x500000. It has to
// be rebuilt whenever a surface slot is filled or cleared.
void set_window(rage128_gpu_t *g)
{
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const r128gpu_surface_t &s : g->surface)
        if (s.id) {
            lo = std::min<uint64_t>(lo, s.base);
            hi = std::max<uint64_t>(hi, (uint64_t)s.base + (uint64_t)s.pitch * s.height);
        }
    // A live surface has a non-zero pitch and height, so hi stays 0 only when no slot is in use,
    // and the window becomes empty.
    if (!hi) {
        g->card->gpu_low = g->card->gpu_high = 0;
        return;
    }
    g->card->gpu_low = (uint32_t)lo;
    g->card->gpu_high = (uint32_t)std::min<uint64_t>(hi, UINT32_MAX);
}

void set_presenting(rage128_gpu_t *g, bool on)
{
    __atomic_exchange_n(&g->presenting, on ? 1u : 0u, __ATOMIC_SEQ_CST);
    g->card->display.external = on ? 1 : 0;
}

// Resets local state without queuing a record or reading anything back, so pixels in rows the GPU
// owned do not reach VRAM. Taking page_stamps away from the card also turns stamp() into a no-op.
void forget_all(gpu_backend_t *b)
{
    rage128_gpu_t *g = of(b);
    for (r128gpu_surface_t &s : g->surface)
        s = r128gpu_surface_t{};
    g->batch.open = false;
    g->draw.colour = g->draw.depth = nullptr;
    g->draw.skip = true;
    if (g->tex)
        std::memset(g->tex, 0, sizeof(r128gpu_texture_t) * R128GPU_TEX_ENTRIES);
    g->tex_bytes = 0;
    set_presenting(g, false);
    g->card->page_stamps = nullptr;
    set_window(g);
}

// The slot numbers index waits and wait_ms, which the statistics line prints as ring (0), ack (1)
// and pace (2).
int wait_slot(int phase)
{
    return phase == GPU_PHASE_RING ? 0 : phase == GPU_PHASE_FENCE ? 1 : 2;
}

// There is room for one saved phase, so each begin needs its wait_end before the next begin;
// nested waits would lose the outer phase.
void wait_begin(gpu_backend_t *b, int phase)
{
    of(b)->phase_before = gpu_phase_enter((uint32_t)phase);
}

void wait_end(gpu_backend_t *b, int phase, double ms, bool ok, uint32_t target)
{
    rage128_gpu_t *g = of(b);
    gpu_phase_leave(g->phase_before);
    gpu_phase_add_wait(ms);
    int k = wait_slot(phase);
    g->waits[k]++;
    g->wait_ms[k] += ms;
    g->longest_ms = std::max(g->longest_ms, ms);
    if (phase == GPU_PHASE_FENCE && ok && ms > 250.0)
        log_printf(rage128_log(), 1,
                   "Rage 128 webgpu: the GPU worker took %.0f ms to acknowledge (seq %u)", ms,
                   target);
    // Long waits are reported at most once per 10 seconds, and those in between are summed. After
    // a report at 50000 ms, a 1500 ms wait ending at 55000 is only counted; a 2000 ms wait ending
    // at 61000 then reports 2 waits and 3.5 s.
    if (ms >= 1000.0) {
        g->long_waits++;
        g->long_ms += ms;
        double now = gpu_backend_now_ms();
        if (now - g->last_report_ms >= 10000.0) {
            log_status("Rage 128 webgpu: the emulator waited %.1f s for the GPU worker (%u such "
                       "waits, %.1f s, since the last report)",
                       ms / 1000.0, g->long_waits, g->long_ms / 1000.0);
            g->last_report_ms = now;
            g->long_waits = 0;
            g->long_ms = 0;
        }
    }
}

// The entries are positional, so their order must follow the fields of gpu_backend_kind_t. The
// lambdas capture nothing, which lets them serve as plain function pointers.
const gpu_backend_kind_t kKind = {
    0x52313247u,
    R128GPU_READBACK_SIZE,
    10000,
    20000,
    20000,
    "Rage 128 raster=webgpu: GPU worker attached (op ring %u KB)",
    "video",
    [] {
        log_printf(rage128_log(), 1,
                   "Rage 128 raster=webgpu: no WebGPU transport on this host — the software "
                   "rasteriser draws");
    },
    [] {
        LOG_ALERT("Rage 128 raster=webgpu: the host refused to attach a GPU worker — the "
                  "software rasteriser draws");
    },
    [](uint32_t ms) {
        LOG_ALERT("Rage 128 raster=webgpu: the GPU worker did not attach within %u ms — the "
                  "software rasteriser draws",
                  ms);
    },
    [](const char *reason) {
        // VRAM may be stale because rows the GPU owned at this moment were never copied back.
        LOG_ALERT("Rage 128 webgpu: %s — the software rasteriser draws from here on (VRAM may "
                  "be stale)",
                  reason);
    },
    forget_all,
    wait_begin,
    wait_end,
};

// Each word holds 64 rows: row 70 is bit 6 of word 1.
bool bit(const uint64_t *set, uint32_t r)
{
    return set[r >> 6] >> (r & 63) & 1;
}

// Sets or clears bit r of a row set, keeping its count.
void mark(uint64_t *set, int32_t *count, uint32_t r, bool on)
{
    uint64_t m = 1ull << (r & 63);
    // The count moves only when the bit really changes, so marking a row twice is harmless.
    // owned_rows and dirty_rows must stay exact because a zero count lets readback and upload
    // return early.
    bool was = set[r >> 6] & m;
    if (on && !was) {
        set[r >> 6] |= m;
        ++*count;
    } else if (!on && was) {
        set[r >> 6] &= ~m;
        --*count;
    }
}

// Surfaces are created with width = pitch / bytes_per_pixel and no remainder, so this equals the
// pitch and a row has no padding bytes.
uint32_t row_bytes(const r128gpu_surface_t *s)
{
    return s->bytes_per_pixel * s->width;
}

// Every page of VRAM bytes [start, end) advances to the next stamp.
void stamp(rage128_gpu_t *g, uint64_t start, uint64_t end)
{
    rage128_t *c = g->card;
    if (!c->page_stamps || end <= start || start >= c->vram_size)
        return;
    // The last page is taken from end - 1, so an end on a page boundary leaves the next page
    // alone: [0x1FFF, 0x2001) stamps pages 1 and 2, [0x1000, 0x2000) only page 1.
    end = std::min<uint64_t>(end, c->vram_size);
    for (uint64_t p = start >> 12; p <= (end - 1) >> 12; p++)
        c->page_stamps[p] = ++c->stamp_counter;
}

// The rows of a surface that VRAM bytes [o, e) meet, [first, last].
bool rows_met(const r128gpu_surface_t *s, uint64_t o, uint64_t e, uint32_t *first, uint32_t *last)
{
    // The last row is inclusive. With base 0x1000, pitch 0x800 and 4 rows, bytes [0x17FF, 0x1801)
    // give first 0 and last 1.
    uint64_t end = (uint64_t)s->base + (uint64_t)s->pitch * s->height;
    // The id test also keeps an empty slot, whose pitch is 0, away from the divisions below.
    if (!s->id || o >= end || e <= s->base)
        return false;
    *first = (uint32_t)((std::max<uint64_t>(o, s->base) - s->base) / s->pitch);
    *last = (uint32_t)((std::min(e, end) - 1 - s->base) / s->pitch);
    return true;
}

}  // namespace

void rage128_gpu_close_batch(rage128_gpu_t *g)
{
    if (gpu_batch_close(&g->b, &g->batch))
        g->st.draws++;
}

// The size counts the 8-byte record header, while the backend is given the payload alone; callers
// therefore write their first word at record + 8. The open batch is closed first so that the new
// record follows its triangles.
uint32_t rage128_gpu_reserve(rage128_gpu_t *g, int32_t type, uint32_t size)
{
    rage128_gpu_close_batch(g);
    return gpu_backend_reserve(&g->b, type, size - 8u);
}

bool rage128_gpu_put(rage128_gpu_t *g, int32_t type, const uint32_t *words, uint32_t n)
{
    rage128_gpu_close_batch(g);
    return gpu_backend_put(&g->b, type, words, n);
}

// Copies GPU-owned rows back to VRAM in aligned bands. A row is in one of three states: owned (the
// GPU copy is newer), dirty (VRAM is newer) or neither (both agree); rows read back here end in
// the last. A false result means the data did not all arrive, and the rows still pending were not
// copied.
bool rage128_gpu_readback(rage128_gpu_t *g, r128gpu_surface_t *s, uint32_t first, uint32_t end)
{
    if (!s->owned_rows)
        return !g->b.lost;
    const uint32_t rb = row_bytes(s);
    // A band is 64 rows unless that many would overflow the readback buffer; then it is as many
    // rows as fit, but at least one.
    const uint32_t band =
        rb && 64u * rb > R128GPU_READBACK_SIZE ? std::max(1u, R128GPU_READBACK_SIZE / rb) : 64u;
    const uint32_t stop = std::min(end, s->height);
    rage128_t *c = g->card;
    // Rounding down to a band start fetches neighbours too: with 64-row bands, asking for rows 70
    // to 74 reads band 64-127, so a CPU walking through VRAM row by row waits once per band and
    // not once per row.
    for (uint32_t start = first / band * band; start < stop; start += band) {
        const uint32_t band_end = std::min(start + band, s->height);
        bool any = false;
        for (uint32_t r = start; r < band_end && !any; r++)
            any = bit(s->owned, r);
        if (!any)
            continue;
        // The fence number travels inside the record, and the buffer may be read only after the
        // wait for that same number succeeds.
        uint32_t n = gpu_backend_fence(&g->b);
        const uint32_t words[4] = {n, s->id, start, band_end};
        if (!rage128_gpu_put(g, R128GPU_READBACK, words, 4) || !gpu_backend_wait_fence(&g->b, n))
            return false;
        for (uint32_t r = start; r < band_end; r++) {
            // The band also holds rows the GPU does not own. Their VRAM bytes may be newer, so
            // copying them would overwrite CPU writes.
            if (!bit(s->owned, r))
                continue;
            uint64_t at = (uint64_t)s->base + (uint64_t)s->pitch * r;
            if (at + rb <= c->vram_size)
                std::memcpy(c->vram + at, g->b.readback + (size_t)(r - start) * rb, rb);
            mark(s->owned, &s->owned_rows, r, false);
            g->st.readback_rows++;
        }
        g->st.readback_bands++;
        // This counter restarts each engaged frame and feeds the storm test in rage128_gpu_frame;
        // st.readback_bands is the running total.
        g->bands++;
    }
    return !g->b.lost;
}

// Sends rows the CPU changed to the GPU copy, joining neighbouring dirty rows into one record. On
// false, rows not yet packed stay dirty.
bool rage128_gpu_upload_dirty(rage128_gpu_t *g, r128gpu_surface_t *s)
{
    if (!s->dirty_rows)
        return !g->b.lost;
    const uint32_t rb = row_bytes(s);
    // A record carries at most 0x40000 bytes of pixels, or a single row if one row is larger. At
    // 2560 bytes per row that is 102 rows, so 480 dirty rows go out as four records of 102 and one
    // of 72.
    const uint32_t most = rb > 0x40000 ? 1 : 0x40000 / rb;
    rage128_t *c = g->card;
    uint32_t r = 0;
    while (r < s->height) {
        if (!bit(s->dirty, r)) {
            r++;
            continue;
        }
        uint32_t n = 1;
        while (r + n < s->height && n < most && bit(s->dirty, r + n))
            n++;
        // The 24 bytes are the record header and four words; the pixels are padded to a multiple
        // of 4, so one 6-byte row takes 8.
        uint32_t off = rage128_gpu_reserve(g, R128GPU_SURFACE_ROWS, 24 + ((n * rb + 3) & ~3u));
        if (off == RING_NO_SPACE)
            return false;
        uint8_t *p = gpu_backend_record(&g->b, off);
        gpu_put32(p + 8, s->id);
        gpu_put32(p + 12, r);
        gpu_put32(p + 16, s->width);
        gpu_put32(p + 20, n);
        uint8_t *q = p + 24;
        for (uint32_t k = 0; k < n; k++, q += rb) {
            uint64_t at = (uint64_t)s->base + (uint64_t)s->pitch * (r + k);
            // Bytes of a row beyond the end of VRAM are sent as zeros instead of being read.
            uint64_t have = at < c->vram_size ? std::min<uint64_t>(rb, c->vram_size - at) : 0;
            if (have)
                std::memcpy(q, c->vram + at, have);
            std::memset(q + have, 0, rb - have);
            mark(s->dirty, &s->dirty_rows, r + k, false);
        }
        std::memset(q, 0, (size_t)((p + 24 + ((n * rb + 3) & ~3u)) - q));
        g->st.upload_rows += n;
        r += n;
    }
    return true;
}

// Hands rows to the GPU after it has drawn to them, so that no row is both owned and dirty.
// Clearing the dirty bit uploads nothing: a draw that covers only part of a row needs
// rage128_gpu_upload_dirty first, or the CPU's other pixels in that row are lost. The stamps
// advance although VRAM itself is unchanged, because its bytes are now out of date.
void rage128_gpu_own_rows(rage128_gpu_t *g, r128gpu_surface_t *s, uint32_t first, uint32_t end)
{
    end = std::min(end, s->height);
    for (uint32_t r = first; r < end; r++) {
        mark(s->owned, &s->owned_rows, r, true);
        mark(s->dirty, &s->dirty_rows, r, false);
    }
    if (first < end)
        stamp(g, (uint64_t)s->base + (uint64_t)s->pitch * first,
              (uint64_t)s->base + (uint64_t)s->pitch * end);
}

// With readback false the GPU's newer pixels are thrown away. The readback has to precede the
// destroy record, and since it can lose the worker, lost is tested again before that record is
// queued.
void rage128_gpu_drop_surface(rage128_gpu_t *g, r128gpu_surface_t *s, bool readback)
{
    if (readback && !g->b.lost)
        rage128_gpu_readback(g, s, 0, s->height);
    if (!g->b.lost)
        rage128_gpu_put(g, R128GPU_SURFACE_DESTROY, &s->id, 1);
    *s = r128gpu_surface_t{};
    set_window(g);
}

// Finds the surface with exactly this layout or creates one. Live surfaces never overlap in VRAM:
// others that touch the range are read back and dropped first. The result may be taller than
// wanted, and null means the GPU cannot serve this range. Dropping clears slots, so surface
// pointers a caller already holds may go stale.
r128gpu_surface_t *rage128_gpu_surface(rage128_gpu_t *g, uint32_t base, uint32_t pitch,
                                       uint32_t bpp, uint32_t format, uint8_t kind, uint32_t wanted)
{
    // The pitch must be a whole number of pixels, at most 4096 of them.
    if (!pitch || !bpp || pitch % bpp || pitch / bpp > 4096 || g->b.lost)
        return nullptr;
    const rage128_t *c = g->card;
    // Only rows that fit completely count: 4096 bytes before the end of VRAM, a pitch of 2560
    // leaves 1 row.
    uint32_t available = base < c->vram_size ? (c->vram_size - base) / pitch : 0;
    uint32_t rows = std::min({available, wanted, R128GPU_MAX_ROWS});
    if (!std::min(available, wanted))
        return nullptr;
    r128gpu_surface_t *match = nullptr, *slot = nullptr;
    const uint64_t end = (uint64_t)base + (uint64_t)pitch * rows;
    for (r128gpu_surface_t &s : g->surface) {
        if (s.id && s.base == base && s.pitch == pitch && s.bytes_per_pixel == bpp &&
            s.format == format && s.kind == kind) {
            match = &s;
            continue;
        }
        if (s.id && s.base < end && base < (uint64_t)s.base + (uint64_t)s.pitch * s.height)
            rage128_gpu_drop_surface(g, &s, true);
        // Tested after the drop above, so a slot that was just emptied can be reused.
        if (!s.id && !slot)
            slot = &s;
    }
    if (g->b.lost)
        return nullptr;
    if (match) {
        if (match->height >= rows)
            return match;
        // A surface cannot grow in place. Its pixels go back to VRAM, and the taller one made in
        // the same slot uploads them from there.
        rage128_gpu_drop_surface(g, match, true);
        if (g->b.lost)
            return nullptr;
        slot = match;
    }
    // A full table evicts nothing; the request simply fails.
    if (!slot)
        return nullptr;
    r128gpu_surface_t s{};
    s.id = ++g->next_id;
    s.base = base;
    s.pitch = pitch;
    s.width = pitch / bpp;
    s.height = rows;
    s.bytes_per_pixel = bpp;
    s.format = kind ? 0 : format;
    s.kind = kind;
    const uint32_t words[5] = {s.id, kind, s.format, s.width, s.height};
    if (!rage128_gpu_put(g, R128GPU_SURFACE_CREATE, words, 5))
        return nullptr;
    // The new GPU copy has no contents yet, so every row starts dirty and VRAM supplies the pixels
    // at the next upload. The slot is filled only once the create record is queued, so a failure
    // leaves it empty.
    for (uint32_t r = 0; r < rows; r++)
        mark(s.dirty, &s.dirty_rows, r, true);
    *slot = s;
    set_window(g);
    return slot;
}

// Null means no backend, and the partial allocations are released. The backend starts disengaged;
// rendering begins with rage128_gpu_engage. The card is borrowed and must outlive the result.
rage128_gpu_t *rage128_gpu_attach(rage128_t *card, bool always)
{
    if (!gpu_backend_available(&kKind))
        return nullptr;
    rage128_gpu_t *g = (rage128_gpu_t *)std::calloc(1, sizeof(rage128_gpu_t));
    if (!g)
        return nullptr;
    g->card = card;
    g->always = always;
    // The extra entry covers a partly filled last page.
    g->stamp_pages = card->vram_size / 4096 + 1;
    g->tex = (r128gpu_texture_t *)std::calloc(R128GPU_TEX_ENTRIES, sizeof(r128gpu_texture_t));
    g->tex_index = (uint16_t *)std::calloc(R128GPU_TEX_ENTRIES, sizeof(uint16_t));
    g->stamps = (uint32_t *)std::calloc(g->stamp_pages, 4);
    if (!g->tex || !g->tex_index || !g->stamps || !gpu_backend_open(&g->b, &kKind)) {
        std::free(g->tex);
        std::free(g->tex_index);
        std::free(g->stamps);
        std::free(g);
        return nullptr;
    }
    return g;
}

void rage128_gpu_free(rage128_gpu_t *g)
{
    if (!g)
        return;
    // Discards: rows still owned by the GPU are not written back to VRAM at teardown.
    if (gpu_backend_engaged(&g->b))
        rage128_gpu_disengage(g, 1);
    rage128_gpu_close_batch(g);
    gpu_backend_close(&g->b, R128GPU_FINAL_FENCE);
    g->card->gpu_low = g->card->gpu_high = 0;
    // The card's pointer leads into g->stamps, so it must be cleared before that array is freed.
    g->card->page_stamps = nullptr;
    std::free(g->tex);
    std::free(g->tex_index);
    std::free(g->stamps);
    std::free(g);
}

void rage128_gpu_engage(rage128_gpu_t *g)
{
    if (!g || g->b.lost || gpu_backend_engaged(&g->b))
        return;
    // Stamps restart at 0 with the counter at 1, so the first page touched gets 2 and a stamped
    // page differs from an untouched one.
    std::memset(g->stamps, 0, (size_t)g->stamp_pages * 4);
    g->card->stamp_counter = 1;
    g->card->page_stamps = g->stamps;
    gpu_backend_set_engaged(&g->b, true);
    set_presenting(g, false);
    // Forces the next frame to send the cursor state even if it has not changed.
    g->cursor_sent = false;
    g->storm_frames = 0;
    g->idle_frames = 0;
    g->st.engages++;
    log_printf(rage128_log(), 1, "Rage 128 webgpu: engaged");
}

// The card declares the flag as read_back; it is the discard flag.
void rage128_gpu_disengage(rage128_gpu_t *g, int discard)
{
    if (!g || !gpu_backend_engaged(&g->b))
        return;
    rage128_gpu_close_batch(g);
    // With discard 0 each drop first reads its owned rows back, leaving VRAM complete for the
    // software rasteriser, provided the worker is not lost.
    for (r128gpu_surface_t &s : g->surface)
        if (s.id)
            rage128_gpu_drop_surface(g, &s, !discard);
    for (uint32_t i = 0; i < R128GPU_TEX_ENTRIES; i++)
        if (g->tex[i].id)
            rage128_gpu_evict_texture(g, &g->tex[i]);
    g->tex_bytes = 0;
    if (!g->b.lost) {
        if (rage128_gpu_presenting(g)) {
            const uint32_t off[3] = {0, 0, 0};
            rage128_gpu_put(g, R128GPU_SCANOUT, off, 3);
        }
        // The destroy, evict and scanout records are only queued until this publishes them.
        gpu_backend_publish(&g->b);
    }
    gpu_backend_set_engaged(&g->b, false);
    set_presenting(g, false);
    g->card->page_stamps = nullptr;
    set_window(g);
    g->st.disengages++;
    log_printf(rage128_log(), 1, "Rage 128 webgpu: disengaged (%s)",
               discard ? "discarding the GPU's pixels" : "read back into VRAM");
}

// Must run before the CPU touches the bytes. A write needs the readback too, because rows are
// tracked whole: for 4 bytes written into owned row 10, the rest of that row must be current in
// VRAM, as the next upload sends all of it. Reading back after the write would overwrite the new
// bytes.
void rage128_gpu_sync_range(rage128_gpu_t *g, uint32_t offset, uint32_t length, bool write)
{
    if (!g || !length || !gpu_backend_engaged(&g->b))
        return;
    const uint64_t o = offset, e = (uint64_t)offset + length;
    for (r128gpu_surface_t &s : g->surface) {
        uint32_t first, last;
        if (!rows_met(&s, o, e, &first, &last))
            continue;
        if (s.owned_rows && !rage128_gpu_readback(g, &s, first, last + 1))
            return;
        if (write)
            for (uint32_t r = first; r <= last && r < s.height; r++) {
                mark(s.owned, &s.owned_rows, r, false);
                mark(s.dirty, &s.dirty_rows, r, true);
            }
    }
}

// Brings VRAM up to date while keeping the surfaces alive; the first failure ends the pass.
void rage128_gpu_readback_all(rage128_gpu_t *g)
{
    if (!g || !gpu_backend_engaged(&g->b))
        return;
    for (r128gpu_surface_t &s : g->surface)
        if (s.id && !rage128_gpu_readback(g, &s, 0, s.height))
            return;
}

// Maps a display format to the colour datatype that rage128_gpu_frame compares with a surface's
// format, and to the bits per channel for the present record. The outputs are untouched on false.
bool rage128_gpu_display_datatype(uint32_t format, uint32_t *datatype, uint32_t bits[3])
{
    switch (format) {
    case DISPLAY_16BPP_555:
        *datatype = 3, bits[0] = 5, bits[1] = 5, bits[2] = 5;
        return true;
    case DISPLAY_32BPP_XRGB:
        *datatype = 6, bits[0] = 8, bits[1] = 8, bits[2] = 8;
        return true;
    case DISPLAY_16BPP_565:
        *datatype = 4, bits[0] = 5, bits[1] = 6, bits[2] = 5;
        return true;
    default:
        return false;
    }
}

namespace {

void scanout_off(rage128_gpu_t *g)
{
    if (rage128_gpu_presenting(g)) {
        set_presenting(g, false);
        const uint32_t off[3] = {0, 0, 0};
        rage128_gpu_put(g, R128GPU_SCANOUT, off, 3);
    }
    // Published even when nothing was presenting, so records queued since the last frame do not
    // sit in the ring.
    gpu_backend_publish(&g->b);
}

bool cursor(rage128_gpu_t *g)
{
    static thread_local uint32_t image[64 * 64];
    int x = 0, y = 0;
    int shown = rage128_cursor_bitmap(g->card, image, &x, &y) ? 1 : 0;
    if (g->b.lost)
        return false;
    bool changed_image = shown && std::memcmp(image, g->cursor_image, sizeof image) != 0;
    if (g->cursor_sent && shown == g->cursor_shown && x == g->cursor_x && y == g->cursor_y &&
        !changed_image)
        return true;
    // The image is left out when only position or visibility changed: 24 bytes hold the header and
    // four words, and 64 x 64 pixels of 4 bytes bring it to 16408.
    bool with_image = shown && (changed_image || !g->cursor_sent);
    uint32_t off = rage128_gpu_reserve(g, R128GPU_CURSOR, with_image ? 16408 : 24);
    if (off == RING_NO_SPACE)
        return false;
    uint8_t *p = gpu_backend_record(&g->b, off);
    gpu_put32(p + 8, (uint32_t)shown);
    gpu_put32(p + 12, (uint32_t)x);
    gpu_put32(p + 16, (uint32_t)y);
    gpu_put32(p + 20, with_image ? 1 : 0);
    if (with_image) {
        for (uint32_t i = 0; i < 64 * 64; i++)
            gpu_put32(p + 24 + 4 * i, image[i]);
        std::memcpy(g->cursor_image, image, sizeof image);
    }
    g->cursor_sent = true;
    g->cursor_shown = shown;
    g->cursor_x = x;
    g->cursor_y = y;
    return true;
}

// At most one present in flight.
bool pace(rage128_gpu_t *g)
{
    uint32_t done = gpu_backend_word(&g->b, GPU_HDR_PRESENT_DONE);
    // With present_seq 10, a worker at 9 lets the next frame through, while one at 8 makes this
    // wait until it reaches 9. The unsigned difference stays right when the counters wrap.
    if (g->present_seq - done < 2)
        return true;
    return gpu_backend_wait_word(&g->b, GPU_HDR_PRESENT_DONE, g->present_seq - 1, 20000,
                                 "the GPU worker stopped completing frames", GPU_PHASE_PRESENT);
}

}  // namespace

// True means a present was queued for this frame. Any false leaves the frame without one, whether
// the GPU is idle, has just been disengaged, holds no matching surface or failed on a record.
bool rage128_gpu_frame(rage128_gpu_t *g)
{
    if (!g || g->b.lost)
        return false;
    if (!gpu_backend_engaged(&g->b)) {
        // The cooldown runs down only while disengaged, one step per frame.
        if (g->cooldown)
            g->cooldown--;
        return false;
    }
    g->frame++;
    rage128_gpu_close_batch(g);
    // A storm is three frames in a row with 33 or more readback bands each; a single frame with 32
    // or fewer starts the count again, so 40, 50, 10, 40 does not trigger it.
    if (g->bands < 33) {
        g->bands = 0;
        g->storm_frames = 0;
    } else {
        g->bands = 0;
        if (++g->storm_frames >= 3) {
            g->st.storms++;
            log_printf(rage128_log(), 1,
                       "Rage 128 webgpu: readback storm — back to the software rasteriser for a "
                       "while");
            rage128_gpu_disengage(g, 0);
            g->cooldown = 300;
            return false;
        }
    }
    // Counting from 0, the 121st frame disengages and reads the pixels back into VRAM.
    if (++g->idle_frames >= 121) {
        rage128_gpu_disengage(g, 0);
        return false;
    }
    rage128_t *c = g->card;
    const display_t &d = c->display;
    uint32_t datatype = 0, bits[3] = {0, 0, 0};
    r128gpu_surface_t *shown = nullptr;
    if (!c->blanked && d.pixels && rage128_gpu_display_datatype(d.format, &datatype, bits)) {
        // The surface must start exactly at the scanout offset with the same stride and datatype,
        // and cover the whole picture; a larger one will do, since the present record carries the
        // display size.
        for (r128gpu_surface_t &s : g->surface)
            if (s.id && s.kind == 0 && s.base == c->scanout_offset && s.pitch == d.stride &&
                s.format == datatype && s.height >= d.height && s.width >= d.width) {
                shown = &s;
                break;
            }
    }
    if (!shown) {
        scanout_off(g);
        return false;
    }
    // Rows the CPU wrote since the last upload must reach the surface before it is shown.
    if (!rage128_gpu_upload_dirty(g, shown))
        return false;
    uint8_t table[768];
    // Folds both lookups into one table per channel, gamma first: if gamma maps 16 to 40 and
    // transfer maps 40 to 52, entry 16 becomes 52. A missing table leaves the value as it is.
    for (int ch = 0; ch < 3; ch++)
        for (int i = 0; i < 256; i++) {
            uint32_t v = (uint32_t)i;
            if (d.gamma)
                v = d.gamma[ch * 256 + v];
            if (d.transfer)
                v = d.transfer[ch * 256 + v];
            table[ch * 256 + i] = (uint8_t)v;
        }
    if (!g->table_sent || std::memcmp(table, g->table, sizeof table) != 0) {
        uint32_t off = rage128_gpu_reserve(g, R128GPU_COLOUR_TABLE, 776);
        if (off == RING_NO_SPACE)
            return false;
        std::memcpy(gpu_backend_record(&g->b, off) + 8, table, sizeof table);
        std::memcpy(g->table, table, sizeof table);
        g->table_sent = true;
    }
    if (!rage128_gpu_presenting(g)) {
        const uint32_t on[3] = {1, d.width, d.height};
        if (!rage128_gpu_put(g, R128GPU_SCANOUT, on, 3))
            return false;
        // Set only once the scanout record is queued, so a failed put is tried again next frame.
        set_presenting(g, true);
    }
    // The cursor record goes ahead of the present it belongs to, and pacing comes last because it
    // may block.
    if (!cursor(g) || !pace(g))
        return false;
    const uint32_t present[6] = {shown->id, d.width, d.height, bits[0], bits[1], bits[2]};
    if (!rage128_gpu_put(g, R128GPU_PRESENT, present, 6))
        return false;
    // Counted only after the present is queued; otherwise pace would wait for a frame the worker
    // never received.
    g->present_seq++;
    gpu_backend_publish(&g->b);
    g->st.presents++;
    return true;
}

int rage128_gpu_engaged(rage128_gpu_t *g)
{
    return g && gpu_backend_engaged(&g->b) ? 1 : 0;
}

int rage128_gpu_presenting(rage128_gpu_t *g)
{
    return g && __atomic_load_n(&g->presenting, __ATOMIC_RELAXED) ? 1 : 0;
}

namespace {

// Appends one piece while the whole text still fits; false once it did not.
bool append(char *buffer, size_t size, size_t *len, bool *fits, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
bool append(char *buffer, size_t size, size_t *len, bool *fits, const char *fmt, ...)
{
    if (!*fits)
        return false;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buffer + *len, size - *len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the piece needed, without the terminator. With 10 bytes left, a
    // 10-character piece does not fit and is removed whole. Later pieces are then skipped as well,
    // so the text ends cleanly after a complete piece.
    if (n < 0 || (size_t)n >= size - *len) {
        buffer[*len] = 0;
        *fits = false;
        return false;
    }
    *len += (size_t)n;
    return true;
}

}  // namespace

char *rage128_gpu_stats_line(rage128_gpu_t *g, char *buffer, size_t size)
{
    if (!buffer || !size)
        return buffer;
    buffer[0] = 0;
    if (!g)
        return buffer;
    size_t len = 0;
    bool fits = true;
    const r128gpu_stats_t &s = g->st;
    // uint64_t is unsigned long on some platforms, so the cast makes the arguments match %llu.
    auto u = [](uint64_t v) { return (unsigned long long)v; };
    append(buffer, size, &len, &fits,
           "engaged=%d presenting=%d lost=%d engages=%llu disengages=%llu storms=%llu "
           "batches=%llu tris=%llu draws=%llu fills=%llu presents=%llu readback_bands=%llu "
           "readback_rows=%llu upload_rows=%llu tex_create=%llu tex_upload_bytes=%llu "
           "tex_evict=%llu tex_bytes=%llu",
           rage128_gpu_engaged(g), rage128_gpu_presenting(g), g->b.lost ? 1 : 0, u(s.engages),
           u(s.disengages), u(s.storms), u(s.batches), u(s.tris), u(s.draws), u(s.fills),
           u(s.presents), u(s.readback_bands), u(s.readback_rows), u(s.upload_rows),
           u(s.tex_create), u(s.tex_upload_bytes), u(s.tex_evict), u(g->tex_bytes));
    // The names are matched by position to the fallback counters, so a new reason needs its name
    // at the same index.
    static const char *const names[R128GPU_FALLBACKS] = {
        "prim", "rop", "stipple", "stencil", "zdepth", "blend", "wmask", "format", "size", "tex"};
    for (int i = 0; i < R128GPU_FALLBACKS; i++)
        append(buffer, size, &len, &fits, " fallback_%s=%llu", names[i], u(g->fallback[i]));
    if (g->b.header)
        append(buffer, size, &len, &fits,
               " gpu_frames=%u gpu_draws=%u gpu_flushes=%u gpu_pipelines=%u gpu_readbacks=%u",
               gpu_backend_word(&g->b, GPU_HDR_GPU_FRAMES),
               gpu_backend_word(&g->b, GPU_HDR_GPU_DRAWS),
               gpu_backend_word(&g->b, GPU_HDR_GPU_FLUSHES),
               gpu_backend_word(&g->b, GPU_HDR_GPU_PIPELINES),
               gpu_backend_word(&g->b, GPU_HDR_GPU_READBACKS));
    // Backlog and pending presents are unsigned differences of running counters, so they stay
    // correct across a wrap.
    append(buffer, size, &len, &fits,
           " waits ring %llu/%.0fms ack %llu/%.0fms pace %llu/%.0fms (longest %.0fms); ring "
           "backlog %u B, presents pending %u, status %u, lost %d",
           u(g->waits[0]), g->wait_ms[0], u(g->waits[1]), g->wait_ms[1], u(g->waits[2]),
           g->wait_ms[2], g->longest_ms,
           gpu_backend_word(&g->b, GPU_HDR_RING_HEAD) - gpu_backend_word(&g->b, GPU_HDR_RING_TAIL),
           g->present_seq - gpu_backend_word(&g->b, GPU_HDR_PRESENT_DONE),
           gpu_backend_word(&g->b, GPU_HDR_WORKER_STATE), g->b.lost ? 1 : 0);
    return buffer;
}
