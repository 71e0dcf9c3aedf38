// The 8•24 GC's command block: the boot handshake the guest's driver starts,
// the remote procedure calls it rings through the doorbell (Transport A)
// and the queue of drawing objects it appends to (Transport B).
#include <cstdlib>
#include <cstring>

#include "core/memory/memory_debug.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "core/peripherals/nubus/cards/video_card_common.h"

namespace {

using priv_t = display_card_824gc_priv_t;

// gc824_cb_poll compares the word at kBootWord with kBootMagic to start boot, and the block's
// status word with kArmMagic to arm the card. kQueueFree is the capacity published in kQueueSize:
// kQueueStart + 35112 ends the queue 0x8FFC bytes into the block.
constexpr uint32_t kBootWord = 0x6400;
constexpr uint32_t kBootMagic = 0x42005300;
constexpr uint32_t kArmMagic = 0x73333337;
constexpr uint32_t kQueueFree = 35112;
constexpr uint32_t kContext = 0x180000;
constexpr uint32_t kStatusDone = 3;
constexpr uint32_t kStatusError = 11;

// Byte offsets from GC824_CB within the card's DRAM, for use through cb and set_cb. The guest
// writes many of these words itself, so an offset can't be moved on this side alone.
enum : uint32_t {
    kStatus = 0x000,
    kMailbox = 0x00C,
    kQueueDesc = 0x010,
    kDoorbell = 0x014,
    kCallStatus = 0x018,
    kResult = 0x01C,
    kCompletion = 0x020,
    kFunc = 0x048,
    kSeq = 0x04C,
    kArgs = 0x054,
    kPortAddr = 0x170,
    kPortOrigin = 0x184,
    kWriteOffset = 0x1C0,
    kReadPointer = 0x1C8,
    kVidComm = 0x300,
    kVidCommDone = 0x304,
    kVidFb = 0x308,
    kVidRowBytes = 0x30C,
    kVidBpp = 0x310,
    kVidLines = 0x314,
    kVidMagic = 0x318,
    kScreenBase = 0x604,
    kContextAddr = 0x608,
    kArg0 = 0x64C,
    kArg1 = 0x650,
    kQueueSize = 0x6CC,
    kQueueDesc2 = 0x6D0,
    kQueueStart = 0x6D4,
};

log_category_t *vlog()
{
    return video_card_log();
}

uint32_t cb(const priv_t *p, uint32_t offset)
{
    return gc824_dram32(p, GC824_CB + offset);
}

void set_cb(priv_t *p, uint32_t offset, uint32_t value)
{
    gc824_set_dram32(p, GC824_CB + offset, value);
}

// Sets bits in the last byte of the status word, its low-order byte in the guest's big-endian
// order, and leaves the other three bytes alone.
void or_status(priv_t *p, uint8_t bits)
{
    p->dram[GC824_CB + kStatus + 3] |= bits;
}

// The formats the card draws into.
bool drawable(const priv_t *p)
{
    // 2 and 4 bits per pixel are absent, so in those modes set_port declines the port and a font
    // download returns 0.
    uint32_t f = p->display.format;
    return f == DISPLAY_1BPP || f == DISPLAY_8BPP_CLUT || f == DISPLAY_16BPP_555 ||
           f == DISPLAY_32BPP_XRGB;
}

// Publishes the block and the current mode to the guest. It reads p->display, so the display must
// be set up beforehand. Setting booted makes gc824_cb_poll stop testing the boot word and start
// serving calls.
void boot(priv_t *p)
{
    gc824_set_dram32(p, kBootWord, 0);
    set_cb(p, kStatus, 0x01010000);
    // The block has two addresses: this one on the NuBus side, and gcp_base for pointers stored
    // inside the block. gcp_base + x names DRAM offset GC824_CB + x, which gc824_queue_drain
    // relies on when it converts back.
    p->cb_address = p->super_base + 0xC000000u + GC824_CB;
    set_cb(p, kArgs, p->gcp_base + kArg0);
    set_cb(p, kQueueDesc, p->gcp_base + kQueueSize);
    p->queue_base = p->gcp_base + kQueueStart;
    // Read pointer at the queue's start means nothing has been consumed yet.
    set_cb(p, kReadPointer, p->queue_base);
    set_cb(p, kQueueSize, kQueueFree);
    set_cb(p, kQueueDesc2, 0);
    std::memset(p->dram + kContext, 0, 4096);
    gc824_cache_free(p);
    const display_t *d = &p->display;
    int bpp = display_bpp(d->format);
    gc824_set_dram32(p, 0x6800, 0x32100456);
    gc824_set_dram32(p, 0x6830, 0);
    gc824_set_dram32(p, 0x6D08, p->regs.sense);
    gc824_set_dram32(p, 0x6820, (uint32_t)bpp);
    gc824_set_dram32(p, 0x6824, d->stride);
    gc824_set_dram32(p, 0x6828, d->height);
    gc824_set_dram32(p, 0x681C, 0);
    set_cb(p, kVidMagic, 0x57593160);
    gc824_set_dram32(p, 0x680C, p->cb_address);
    p->booted = 1;
    p->expected_seq = 0;
    p->state = GC824_BOOTED;
    log_printf(vlog(), 1, "8*24 GC: boot handshake: CB published at NuBus $%08x (free %uB)",
               p->cb_address, kQueueFree);
}

// Handles a mode change the guest asks for in the block. The request word is cleared first so that
// the next poll doesn't run it again, and kVidCommDone is zeroed whether the request is rejected
// or taken.
void vidcomm(priv_t *p)
{
    uint32_t fb = cb(p, kVidFb), row_bytes = cb(p, kVidRowBytes), bpp = cb(p, kVidBpp),
             lines = cb(p, kVidLines);
    set_cb(p, kVidComm, 0);
    // Drops the top nibble, so the slot doesn't matter: $9C000000 becomes $C000000, offset 0 in
    // the DRAM. The check below admits a 2 MB range from there.
    uint32_t where = fb & 0x0FFFFFFF;
    bool depth_ok =
        bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    if (where < 0xC000000 || where > 0xC1FFFFF || row_bytes < 8 || row_bytes > 8192 || lines < 1 ||
        lines > 2048 || !depth_ok) {
        log_printf(vlog(), 0,
                   "8*24 GC: VidComm mode change rejected: fb=$%08x rowBytes=%u bpp=%u "
                   "scanlines=%u",
                   fb, row_bytes, bpp, lines);
        set_cb(p, kVidCommDone, 0);
        return;
    }
    // 24-bit pixels occupy 32 bits each, so 2560 row bytes give 2560 * 8 / 32 = 640 pixels.
    uint32_t effective = bpp == 24 ? 32 : bpp;
    uint32_t width = row_bytes * 8 / effective;
    // Rows may carry padding: 1024 bytes at 8 bpp would read as 1024 pixels, so the width is held
    // to the monitor's.
    if (width > p->mode_width)
        width = p->mode_width;
    // The height comes from the monitor's rows. The guest's scan line count is only range-checked
    // and logged.
    uint32_t height = p->regs.rows ? p->regs.rows : 480;
    display_t *d = &p->display;
    d->format = gc824_format_of_depth(effective);
    uint32_t offset = where - 0xC000000;
    // The whole frame must lie inside the DRAM before pixels may point there. The sum is 64-bit so
    // that a large product can't wrap and pass.
    if (width && (uint64_t)offset + (uint64_t)row_bytes * height <= GC824_DRAM_SIZE) {
        d->width = width;
        d->height = height;
        d->stride = row_bytes;
        d->pixels = p->dram + offset;
        log_printf(vlog(), 1,
                   "8*24 GC: VidComm mode change%s: fb=$%08x rowBytes=%u bpp=%u scanlines=%u", "",
                   fb, row_bytes, bpp, lines);
    } else {
        // Otherwise the screen shows a blacked shadow buffer, with the height cut to the rows
        // GC824_VRAM_SIZE can hold. A zero width keeps the previous one.
        if (width)
            d->width = width;
        d->stride = row_bytes;
        d->height = GC824_VRAM_SIZE / row_bytes < height ? GC824_VRAM_SIZE / row_bytes : height;
        d->pixels = p->shadow;
        video_card_fill_black(p->shadow, GC824_VRAM_SIZE, d->format, d->stride, d->height);
        log_printf(vlog(), 0,
                   "8*24 GC: VidComm mode change%s: fb=$%08x rowBytes=%u bpp=%u scanlines=%u",
                   " does not fit the DRAM (blanked)", fb, row_bytes, bpp, lines);
    }
    d->dirty[DISPLAY_DIRTY_FRAME] = d->dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    set_cb(p, kVidCommDone, 0);
}

// Drains the queue up to offset target (bytes from the queue start).
void drain_to(priv_t *p, uint32_t target)
{
    // Offsets only move forward. A target at or behind consumed is ignored until function $26
    // rewinds the queue.
    if (target <= p->consumed)
        return;
    // Without an accepted port the bytes are still counted as consumed, but nothing is drawn from
    // them. An offset of 0 marks the first bytes of a batch, so gc824_batch_begin must run before
    // they are interpreted.
    if (p->port_accepted) {
        if (p->consumed == 0)
            gc824_batch_begin(p);
        gc824_queue_drain(p, p->queue_base + p->consumed, target - p->consumed);
    }
    p->drained += target - p->consumed;
    p->consumed = target;
}

// Drains up to the offset in the second argument word. With a declined port nothing is consumed
// here, yet the read pointer still reports the target.
void queue_sync(priv_t *p)
{
    uint32_t target = cb(p, kArg1);
    if (p->port_accepted)
        drain_to(p, target);
    set_cb(p, kReadPointer, p->queue_base + target);
}

// Decides whether later queue bytes are drawn. The port is accepted only if its pixels start
// exactly at the card's screen, so one aimed at an offscreen buffer is declined. The result is
// kept in port_accepted for drain_to and queue_sync.
uint32_t set_port(priv_t *p)
{
    uint32_t port = cb(p, kPortAddr) & 0xFFFFFF;
    uint16_t row_bytes = memory_peek_16(port + 6);
    uint32_t base = memory_peek_32(port + 2);
    if (row_bytes >= 0xC000) {
        // A colour port: handle, master pointer, then the pixel map's base.
        uint32_t master = memory_peek_32(base & 0xFFFFFF) & 0xFFFFFF;
        base = memory_peek_32(master);
    }
    bool ok = drawable(p) && !p->force_decline && base == p->super_base + 0xC000000u + GC824_SCREEN;
    if (ok) {
        // The stored origin is negated: $000A0014 gives origin_v -10 and origin_h -20. The outer
        // cast wraps the result back to 16 bits.
        p->origin_v = (int16_t) - (int16_t)(cb(p, kPortOrigin) >> 16);
        p->origin_h = (int16_t) - (int16_t)cb(p, kPortOrigin);
        p->port = cb(p, kPortAddr);
    }
    p->port_accepted = ok ? 1 : 0;
    log_printf(vlog(), 3, "8*24 GC: func $2D SetPort %s (org %d,%d)", ok ? "accepted" : "declined",
               p->origin_h, p->origin_v);
    return ok ? 1 : 0;
}

// Runs function k; returns its result and sets *status.
uint32_t dispatch(priv_t *p, uint32_t k, uint32_t *status)
{
    switch (k) {
    case 0x00:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x16:
        return 0;
    case 0x02:
        return 1;
    case 0x0C:
        return p->force_decline ? 0 : gc824_pixpat_cache(p);
    case 0x15:
        return p->force_decline ? 0 : gc824_copybits(p);
    case 0x17:
        // Publishes the address of the context area that boot zeroed, and drops the caches so that
        // nothing from an earlier session is reused.
        set_cb(p, kContextAddr, p->super_base + 0xC000000u + kContext);
        gc824_cache_free(p);
        log_printf(vlog(), 2, "8*24 GC: func $17 PQDInit: ScrnBase=$%08x -> ctx=$%08x",
                   cb(p, kScreenBase), p->super_base + 0xC000000u + kContext);
        return 1;
    case 0x26:
        // The sync must come first, while the port is still accepted and consumed still matches
        // the old batch. Zeroing the write offset as well stops the queue check later in the same
        // poll from replaying old bytes. The next batch needs a new SetPort.
        queue_sync(p);
        p->consumed = 0;
        set_cb(p, kWriteOffset, 0);
        p->port_accepted = 0;
        return 0;
    case 0x2C:
        gc824_pixpat_dispose(p, cb(p, kArg0));
        return 1;
    case 0x2D:
        return set_port(p);
    case 0x30:
        return !drawable(p) || p->force_decline ? 0 : gc824_font_download(p);
    case 0x38:
        // Unlike $26 this doesn't rewind, so offsets keep growing and the port stays accepted.
        queue_sync(p);
        return 0;
    }
    // Unlisted numbers below $3C report success with result 0; from $3C up the call fails with
    // kStatusError.
    if (k < 0x3C) {
        log_printf(vlog(), 2, "8*24 GC: func $%02x accepted (no-op)", k);
        return 0;
    }
    or_status(p, 0x11);
    log_printf(vlog(), 1, "8*24 GC: RPC unknown func $%02x", k);
    *status = kStatusError;
    return 0;
}

// Runs one call. Result, status and completion word are written before the doorbell is cleared, so
// a guest waiting on the doorbell finds them in place.
void call(priv_t *p)
{
    p->rpc_count++;
    set_cb(p, kResult, 1);
    uint32_t k = cb(p, kFunc), n = cb(p, kSeq);
    p->last_func = k;
    uint32_t result = 0, status = kStatusDone;
    // Function 1 is taken with any sequence number and restarts the count, which makes it the way
    // out of a desync.
    if (k == 1) {
        set_cb(p, kArgs, p->gcp_base + kArg0);
        result = 1;
        p->expected_seq = 0;
    } else if (n != p->expected_seq) {
        // The function is not run and expected_seq stays put: with 5 expected, a call numbered 7
        // fails and 5 is still awaited.
        log_printf(vlog(), 2, "8*24 GC: RPC seq desync: got %u expected %u (func $%02x)", n,
                   p->expected_seq, k);
        or_status(p, 3);
        status = kStatusError;
    } else {
        result = dispatch(p, k, &status);
        // The count advances even when dispatch reports an unknown function.
        p->expected_seq = n + 1;
    }
    set_cb(p, kResult, result);
    set_cb(p, kCallStatus, status);
    // A zero completion address means the caller wants no status word in its own memory.
    if (uint32_t mailbox = cb(p, kCompletion))
        memory_poke_32(mailbox, status);
    set_cb(p, kDoorbell, 0);
    log_printf(vlog(), 3, "8*24 GC: RPC func $%02x seq %u -> result $%08x status $%x", k, n, result,
               status);
}

}  // namespace

// Before the handshake only the boot word is looked at. Afterwards the order matters: the doorbell
// is served before the queue, so a SetPort or a rewind takes effect before new bytes are drained.
void gc824_cb_poll(display_card_824gc_priv_t *p)
{
    if (!p->booted) {
        if (gc824_dram32(p, kBootWord) == kBootMagic)
            boot(p);
        return;
    }
    if (cb(p, kVidComm) == 0x80000000u)
        vidcomm(p);
    // Arming happens once, and the state only moves up, never back from a later one.
    if (!p->armed && cb(p, kStatus) == kArmMagic) {
        p->armed = 1;
        p->mailbox = cb(p, kMailbox);
        if (p->state <= GC824_BOOTED)
            p->state = GC824_ARMED;
        log_printf(vlog(), 1, "8*24 GC: CB armed: reply-mailbox phys $%08x", p->mailbox);
    }
    if (cb(p, kDoorbell) == 0xFFFFFFFFu)
        call(p);
    uint32_t written = cb(p, kWriteOffset);
    if (written > p->consumed) {
        drain_to(p, written);
        set_cb(p, kReadPointer, p->queue_base + written);
    }
}

// Turns a gcp_base address into a DRAM offset and interprets the objects there. The frame is
// marked dirty only if gc824_interpret returns nonzero.
void gc824_queue_drain(display_card_824gc_priv_t *p, uint32_t start, uint32_t count)
{
    if (start < p->gcp_base || count == 0)
        return;
    uint32_t d = start - p->gcp_base + GC824_CB;
    if (d > 0xFFFB)
        return;
    // The end is held to $FFFC: d = $FF00 with count $200 would reach $10100. The second test
    // catches a sum that wraps past 32 bits.
    uint32_t end = d + count > 0xFFFC || d + count < d ? 0xFFFC : d + count;
    if (gc824_interpret(p, d, end))
        p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}
