// The JMFB display controller and the Macintosh Display Card 8•24 built on
// it. The controller is a register record and three operations working on a
// host context (display record, VRAM, alternate buffer, colour table), so
// every card with a JMFB embeds the same model. The 8•24 adds 2 MB of VRAM,
// a 1 KB register window (control, Stopwatch interrupts, CLUT/DAC and the
// Endeavor clock chip), the monitor sense lines and a VBL interrupt; its
// operations table is mdc_8_24_ops (nubus_card.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/video/display.h"

struct monitor_info_t;

constexpr uint32_t JMFB_VRAM_SIZE = 2097152;

// Saved with the card, multi-byte fields in host order (44 bytes).
struct jmfb_regs_t {
    uint16_t csr;  // only bits 11..9 are kept
    uint16_t lsr;
    uint16_t base;       // visible frame start, 32-byte units (256/3 in 24-bit)
    uint16_t row_longs;  // row length in 32-bit words
    uint16_t swic;       // bit 1 masks the VBL interrupt
    uint16_t stopwatch_status;
    uint16_t clut_ctrl;  // bits 4..3 depth, bit 1 direct colour
    uint16_t clut_latch;
    uint32_t slots[3];  // components of the colour being written
    uint32_t rows;
    uint8_t write_index;
    uint8_t read_index;
    uint8_t counter;
    uint8_t flags;  // bit 0: indexes independent; bit 1: four components
    uint8_t components[4];
    uint8_t sense;
    uint8_t blank;  // the display shows the alternate buffer
    uint8_t padding[2];
};
static_assert(sizeof(jmfb_regs_t) == 44);

struct jmfb_host_t {
    display_t *display;
    uint8_t *vram;
    size_t vram_size;
    uint8_t *alt;
    size_t alt_size;
    uint8_t *clut;  // 256 entries of red, green, blue, 255
    nubus_card_t *card;
    const char *name;  // begins the controller's log lines
};

// Block 0 control, 1 interrupts, 2 CLUT/DAC; block 3 and above are ignored.
void jmfb_reg_write(jmfb_regs_t *regs, jmfb_host_t *host, uint32_t block, uint32_t offset,
                    uint16_t value);
uint16_t jmfb_reg_read(jmfb_regs_t *regs, jmfb_host_t *host, uint32_t block, uint32_t offset);
uint16_t jmfb_reg_peek(const jmfb_regs_t *regs, const jmfb_host_t *host, uint32_t block,
                       uint32_t offset);
// Recomputes the display record from the registers.
void jmfb_update_display(jmfb_regs_t *regs, jmfb_host_t *host);

// The 8•24's private state; the first 1080 bytes are the block "jmfb_priv_t".
struct jmfb_priv_t {
    uint8_t clut[256 * 4];
    jmfb_regs_t regs;
    uint16_t endeavor[4];  // the words at $02, $06, $0A, $0E of block 3
    uint8_t padding[4];
    display_t display;
    jmfb_host_t host;
    nubus_card_t *card;
    uint8_t *vram;
    uint8_t *alt;
    uint32_t base;  // slot base address
    uint16_t default_row_longs;
};
static_assert(offsetof(jmfb_priv_t, display) == 1080);

// Catalogue hooks of the 8•24.
const monitor_info_t *jmfb_custom_monitors(const nubus_slot_t *record, void *table);
bool jmfb_custom_mode_check(uint32_t width, uint32_t height, uint32_t depth, char *message,
                            size_t size);
// 0 with nothing written, else the depth mode byte x 65536 + 1.
uint32_t jmfb_pram_defaults(const nubus_slot_t *record, uint8_t out[8]);
