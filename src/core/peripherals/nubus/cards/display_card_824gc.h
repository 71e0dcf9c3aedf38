// The Macintosh Display Card 8•24 GC: a JMFB frame buffer (jmfb.h) with a
// graphics coprocessor. The coprocessor is modelled at the level of the
// protocol between the guest's driver and its firmware: what the guest
// downloads into the card's memories is kept but never run; the card
// answers the driver's boot handshake, command block and queues, and draws
// a subset of QuickDraw itself. Its operations table is card_824gc_ops
// (nubus_card.h); its object node gains a "gc" child.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/nubus/cards/jmfb.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/video/display.h"

constexpr uint32_t GC824_VRAM_SIZE = 2097152;
constexpr uint32_t GC824_DRAM_SIZE = 2097152;
constexpr uint32_t GC824_SRAM_SIZE = 131072;
constexpr uint32_t GC824_REGS_SIZE = 67108864;
constexpr uint32_t GC824_MASK_SIZE = 38400;  // 640 x 480 one-bit pixels
constexpr uint32_t GC824_REGION_SIZE = 4096;
constexpr uint32_t GC824_CB = 0x7000;       // DRAM offset of the command block
constexpr uint32_t GC824_SCREEN = 0x11400;  // DRAM offset of the default screen

enum : uint32_t {
    GC824_RESET = 0,
    GC824_BOOTED = 1,
    GC824_ARMED = 2,
    GC824_ON = 3,
    GC824_ERROR = 4,
};

struct display_card_824gc_priv_t;

// One device window: the card and the window's NuBus base.
struct gc824_window_t {
    display_card_824gc_priv_t *card;
    uint32_t base;
};

// A PixPat or font cache entry.
struct gc824_cache_t {
    uint32_t key;  // 0: free
    uint8_t *data;
    uint32_t size;
    uint32_t width, height;
    uint8_t format;  // the display format a PixPat's pixels were made for
};

// The first 1384 bytes are the block "display_card_824gc_priv_t" (host
// order).
struct display_card_824gc_priv_t {
    uint8_t clut[256 * 4];
    jmfb_regs_t regs;
    uint32_t depth;
    uint8_t dac_write, dac_read, dac_counter, dac_mode;
    uint8_t dac_latch[4];
    uint32_t state;
    uint8_t booted, armed, attached, on;
    uint32_t mailbox;
    uint32_t cb_address;
    uint32_t expected_seq;
    uint32_t last_func;
    uint64_t rpc_count;
    uint32_t consumed;
    uint32_t queue_base;
    uint64_t drained;
    int32_t error;
    uint32_t toggle;
    uint32_t serial_reads;
    uint16_t serial_shift;
    uint16_t padding0;
    uint32_t serial_bits;
    uint8_t vbl_on;
    // The drawing state.
    uint8_t patterns[4][8];
    uint8_t padding1;
    int16_t pat_origin_h, pat_origin_v;
    uint8_t pat_type[4];
    uint8_t padding2[2];
    uint32_t dither[4][4];
    uint32_t pixpat_next;
    uint8_t pat_cache[4];
    uint8_t pat_slot;
    uint8_t padding3;
    uint16_t mode;
    uint32_t fg, bg, hilite, op_colour;
    uint16_t op_red, op_green, op_blue;
    int16_t pen_h, pen_v;
    uint16_t pen_frac;
    int16_t origin_h, origin_v;
    uint32_t port;
    int16_t pen_width, pen_height;
    uint32_t strike_next, widths_next;
    uint32_t strike_size;
    uint8_t text_state[26];
    int16_t clip_bounds[4];
    uint8_t padding4[2];
    uint32_t region_len[2];
    int16_t region_origin_h, region_origin_v;
    uint64_t objects;
    uint8_t port_accepted;
    uint8_t padding5[7];
    // Not saved.
    nubus_card_t *card;
    uint32_t base;        // standard slot space $Fs000000
    uint32_t super_base;  // super slot space $s0000000
    uint32_t gcp_base;    // coprocessor window
    display_t display;
    jmfb_host_t host;
    uint8_t *vram, *shadow, *sram, *dram, *regspace;
    uint32_t mode_width;
    gc824_cache_t cache[16];  // four PixPats, then twelve font entries
    gc824_cache_t *widths, *strike;
    uint8_t *draw_mask, *blit_mask;
    uint8_t *region[2];
    uint8_t force_decline;
    gc824_window_t windows[3];
};
static_assert(offsetof(display_card_824gc_priv_t, regs) == 1024);
static_assert(offsetof(display_card_824gc_priv_t, depth) == 1068);
static_assert(offsetof(display_card_824gc_priv_t, state) == 1080);
static_assert(offsetof(display_card_824gc_priv_t, rpc_count) == 1104);
static_assert(offsetof(display_card_824gc_priv_t, drained) == 1120);
static_assert(offsetof(display_card_824gc_priv_t, serial_bits) == 1144);
static_assert(offsetof(display_card_824gc_priv_t, vbl_on) == 1148);
static_assert(offsetof(display_card_824gc_priv_t, patterns) == 1149);
static_assert(offsetof(display_card_824gc_priv_t, pat_origin_h) == 1182);
static_assert(offsetof(display_card_824gc_priv_t, dither) == 1192);
static_assert(offsetof(display_card_824gc_priv_t, pat_slot) == 1264);
static_assert(offsetof(display_card_824gc_priv_t, mode) == 1266);
static_assert(offsetof(display_card_824gc_priv_t, op_red) == 1284);
static_assert(offsetof(display_card_824gc_priv_t, origin_h) == 1296);
static_assert(offsetof(display_card_824gc_priv_t, port) == 1300);
static_assert(offsetof(display_card_824gc_priv_t, strike_size) == 1316);
static_assert(offsetof(display_card_824gc_priv_t, clip_bounds) == 1346);
static_assert(offsetof(display_card_824gc_priv_t, region_len) == 1356);
static_assert(offsetof(display_card_824gc_priv_t, objects) == 1368);
static_assert(offsetof(display_card_824gc_priv_t, port_accepted) == 1376);
static_assert(offsetof(display_card_824gc_priv_t, card) == 1384);

// Catalogue hooks.
bool gc824_slot_pram(const nubus_slot_t *record, uint8_t out[8]);
void gc824_attach_object(nubus_card_t *card, obj_node_t *card_node);

// The command block (display_card_824gc_rpc.cpp): runs after every guest
// write into the card's DRAM.
void gc824_cb_poll(display_card_824gc_priv_t *p);
// Hands queue bytes from NuBus address start on to the interpreter.
void gc824_queue_drain(display_card_824gc_priv_t *p, uint32_t start, uint32_t count);
// Frees every cache entry (PixPats and fonts).
void gc824_cache_free(display_card_824gc_priv_t *p);

// The drawing machinery (display_card_824gc_draw.cpp). Colours are 16-bit
// red, green and blue; pixels are values of the shown format.
uint32_t gc824_pixel_of_rgb(display_card_824gc_priv_t *p, uint16_t r, uint16_t g, uint16_t b);
// The place of pixel (x, y) of what the display shows, or NULL when it lies
// outside the top-left 640 x 480, outside the display or where the mask is
// 0; its value; storing a value (16-bit pixels with the top bit 0, 32-bit
// with the top byte 0).
uint8_t *gc824_pixel_at(display_card_824gc_priv_t *p, const uint8_t *mask, int x, int y);
uint32_t gc824_load_pixel(const display_card_824gc_priv_t *p, const uint8_t *at, int x);
void gc824_store_pixel(const display_card_824gc_priv_t *p, uint8_t *at, int x, uint32_t v);
// Resets the drawing state for a batch of queue records.
void gc824_batch_begin(display_card_824gc_priv_t *p);
// Fills [x0, x1) of row y with the current pattern.
void gc824_span(display_card_824gc_priv_t *p, int y, int x0, int x1);
// One pixel of a one-bit source, or of a colour, through the transfer mode.
void gc824_put_pattern_bit(display_card_824gc_priv_t *p, int x, int y, uint32_t bit);
void gc824_put_pixel(display_card_824gc_priv_t *p, int x, int y, uint32_t v);
// Clears in a 640 x 480 mask every pixel outside a big-endian QuickDraw
// region of length bytes, moved by (dx, dy).
void gc824_region_to_mask(uint8_t *mask, const uint8_t *region, uint32_t length, int dx, int dy);
// Walks the scan lines of a region (its first limit bytes) moved by
// (dx, dy): band(user, y0, y1, points, count) for each band of rows
// [y0, y1) with the sorted inversion points that hold over it, the last
// band ending at bottom.
using gc824_band_fn = void (*)(void *user, int y0, int y1, const int *points, int count);
void gc824_region_bands(const uint8_t *region, uint32_t limit, int dx, int dy, int bottom,
                        gc824_band_fn band, void *user);
// The drawing clip mask from the stored regions.
void gc824_rebuild_clip(display_card_824gc_priv_t *p);
// Puts back what the guest's cursor covers before the card draws into
// [top, bottom) x [left, right).
void gc824_shield_cursor(display_card_824gc_priv_t *p, int top, int left, int bottom, int right);

// The queue interpreter (display_card_824gc_queue.cpp). Walks the records
// between DRAM offsets start and end; false when a record aborted the
// drain.
bool gc824_interpret(display_card_824gc_priv_t *p, uint32_t start, uint32_t end);
// A line from the pen position to (h, v) with the pen; the pen moves there.
void gc824_line_to(display_card_824gc_priv_t *p, int h, int v);
// Paints the polygon at DRAM offset (its size word) with count points,
// moved by (dh, dv).
void gc824_poly_fill(display_card_824gc_priv_t *p, uint32_t offset, uint32_t count, int dh, int dv);

// Ovals, arcs (degrees clockwise from 12 o'clock) and rounded rectangles;
// rect: top, left, bottom, right.
void gc824_oval_arc(display_card_824gc_priv_t *p, const int rect[4], int start, int arc,
                    bool frame);
void gc824_round_rect(display_card_824gc_priv_t *p, const int rect[4], int oval_width,
                      int oval_height, bool frame);
// How far row y of an oval of width x height in [top, bottom) stands in
// from each side.
int gc824_oval_inset(int top, int bottom, int width, int height, int y);

// Text (display_card_824gc_text.cpp): FontDownload (1 done, 0 declined),
// the queue's font swaps and text runs at DRAM offset d, and freeing the
// twelve font entries.
uint32_t gc824_font_download(display_card_824gc_priv_t *p);
void gc824_font_swap(display_card_824gc_priv_t *p, uint32_t d);
void gc824_text_run(display_card_824gc_priv_t *p, uint32_t d);
void gc824_font_cache_free(display_card_824gc_priv_t *p);

// The PixPat cache (display_card_824gc_pixpat.cpp). Caching from the
// command block's arguments: 1 cached, 0 declined.
uint32_t gc824_pixpat_cache(display_card_824gc_priv_t *p);
// Frees the entries with that key, every one for 0.
void gc824_pixpat_dispose(display_card_824gc_priv_t *p, uint32_t key);
// Points a pattern slot at the cached PixPat; false (the batch aborts) when
// none for the shown format has the key.
bool gc824_pixpat_select(display_card_824gc_priv_t *p, uint32_t slot, uint32_t key);
// A PixPat's width or height: a power of two from 1 to 64.
bool gc824_pixpat_side(int v);
// CopyBits onto the screen (display_card_824gc_copybits.cpp): 1 drawn, 0
// declined.
uint32_t gc824_copybits(display_card_824gc_priv_t *p);
// The base address of the bit or pixel map at command-block offset map.
uint32_t gc824_resolve_base(display_card_824gc_priv_t *p, uint32_t map, uint32_t base);
// Two colour tables (handles) hold the same colours.
bool gc824_ctab_equal(uint32_t source, uint32_t destination);
// Copies a region of size bytes from guest memory; its size, or 0.
uint32_t gc824_fetch_region(uint32_t address, uint32_t size, uint8_t *buffer);
// The display format of a depth: 1, 2, 4, 16 and 32 bits, else 8-bit indexed.
uint32_t gc824_format_of_depth(uint32_t depth);
// Big-endian words of the DRAM.
uint32_t gc824_dram32(const display_card_824gc_priv_t *p, uint32_t offset);
void gc824_set_dram32(display_card_824gc_priv_t *p, uint32_t offset, uint32_t value);
