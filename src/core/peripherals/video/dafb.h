// The DAFB, the built-in video of the 68040 boards: a register file with
// the timing generator, frame base and row length, monitor sense lines, an
// interrupt status and mask, the colour DAC (an AC842a on some boards) and
// the DP8531 pixel-clock synthesiser. From these it derives the display
// record the host shows, and it raises a frame interrupt at the rate the
// programmed timing and pixel clock give. Its video RAM is a host buffer
// that the board maps at $F9000000. Engine thread only.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/screen_object.h"

struct checkpoint_t;
struct scheduler_t;

constexpr uint32_t DAFB_VRAM_BASE = 0xF9000000;
constexpr uint32_t DAFB_FALLBACK_SIZE = 0x78000;  // 640 x 480 at 1024 bytes a row
constexpr uint64_t DAFB_DEFAULT_FRAME_NS = 16625103;

typedef void (*dafb_irq_fn)(void *user, int level);
typedef bool (*dafb_drq_fn)(void *user);

struct dafb_t {
    uint32_t regs[256];  // one per 4-byte offset $000-$3FC
    uint8_t touched[256];
    uint8_t *vram;
    uint32_t vram_size;
    uint8_t *fallback;
    uint8_t blanked;
    scheduler_t *scheduler;
    display_t display;
    obj_node_t *video_node;
    framebuffer_desc_t node_desc;  // what the node reads
    uint8_t clut[256 * 4];
    // DAC: write address, read address, component counter, mode, latch[4].
    uint8_t dac[8];
    uint8_t pcbr0;
    uint8_t ac842a;
    uint8_t pcbr1;
    uint8_t pcbr1_low;
    uint8_t config_bits;
    uint8_t dp8531[16];
    double pixel_clock;  // Hz, 0 until a commit
    uint8_t sense;
    uint8_t extended_code;
    uint8_t extended;
    uint8_t monitor_code;
    struct {
        dafb_drq_fn query;
        void *user;
    } drq[2];
    uint64_t frame_ns;
    uint8_t custom_period;
    dafb_irq_fn irq;
    void *irq_user;
    uint8_t irq_level;
};

// NULL when memory runs out; restored from stream when given.
dafb_t *dafb_init(uint32_t vram_bytes, uint8_t monitor_code, checkpoint_t *stream);
void dafb_free(dafb_t *dafb);  // NULL is ignored
void dafb_save(dafb_t *dafb, checkpoint_t *stream);
// The event "dafb"/"swatch_frame"; the first frame unless restoring or one
// is already pending.
void dafb_start_frames(dafb_t *dafb, scheduler_t *scheduler, checkpoint_t *stream);
void dafb_set_irq_callback(dafb_t *dafb, dafb_irq_fn fn, void *user);
void dafb_attach_video_node(dafb_t *dafb);
void dafb_reset(dafb_t *dafb);
void dafb_cold_start(dafb_t *dafb);

// Board options.
void dafb_set_config_bits(dafb_t *dafb, uint8_t bits);
void dafb_set_ac842a(dafb_t *dafb, uint8_t flag);
void dafb_set_pcbr1_low(dafb_t *dafb, uint8_t bits);
void dafb_set_drq_source(dafb_t *dafb, int index, dafb_drq_fn query, void *user);

uint8_t dafb_monitor_code(const dafb_t *dafb);  // 6 without a DAFB
uint8_t *dafb_vram(dafb_t *dafb);
uint32_t dafb_vram_size(const dafb_t *dafb);
display_t *dafb_display(dafb_t *dafb);

// The register region's handlers (data: the DAFB), and the 32-bit register
// access they are views of (offset within the repeating 1 KB window).
const memory_ops_t *dafb_reg_ops(void);
uint32_t dafb_reg_read(dafb_t *dafb, uint32_t offset, bool peek);
void dafb_reg_write(dafb_t *dafb, uint32_t offset, uint32_t value);
uint8_t dafb_read8(void *dafb, uint32_t offset);
uint16_t dafb_read16(void *dafb, uint32_t offset);
uint32_t dafb_read32(void *dafb, uint32_t offset);
void dafb_write8(void *dafb, uint32_t offset, uint8_t value);
void dafb_write16(void *dafb, uint32_t offset, uint16_t value);
void dafb_write32(void *dafb, uint32_t offset, uint32_t value);
uint8_t dafb_peek8(void *dafb, uint32_t offset);
uint16_t dafb_peek16(void *dafb, uint32_t offset);
uint32_t dafb_peek32(void *dafb, uint32_t offset);
