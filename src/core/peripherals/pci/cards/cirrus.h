// The Cirrus Logic 54M30 PCI display card: VGA ports, the memory aperture
// with its linear VRAM, banked window and memory-mapped BLT registers, the
// DAC, the packed-pixel mode set and the display head; and its BLT engine
// (cirrus_blt.cpp), which the graphics registers GR20-GR33 drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/log.h"
#include "core/peripherals/pci/pci_bus.h"
#include "core/peripherals/video/display.h"

struct checkpoint_t;
struct config_t;
struct monitor_info_t;
struct pci_rom_t;
struct slot_config_t;

constexpr uint32_t CIRRUS_VRAM_SIZE = 1048576;

// The system-to-screen transfer in progress (and the parameters of the last
// start); saved as is, little-endian, as the checkpoint's last block.
struct cirrus_blt_t {
    uint32_t width;  // bytes
    uint32_t height;
    uint32_t dst;
    uint32_t src;
    uint32_t clip;  // bytes
    uint32_t bpp;
    uint32_t fg;
    uint32_t bg;
    uint32_t pattern_base;
    uint32_t pattern_row;
    uint32_t pattern_row_bytes;
    uint32_t expand_row_bytes;
    uint32_t dst_pitch;
    uint32_t src_pitch;
    int32_t direction;  // +1 or -1
    uint8_t mode;       // GR30
    uint8_t rop;        // GR32
    uint8_t rop_code;
    uint8_t zero;
    uint32_t column;
    uint32_t rows_done;
    uint32_t cur;
    uint32_t row_start;
    uint32_t phase;
    uint32_t discard;
    uint8_t active;
    uint8_t reserved[3];
};
static_assert(sizeof(cirrus_blt_t) == 92);

struct cirrus_state_t {
    pci_device_t *card;
    config_t *machine;
    uint8_t *vram;
    uint8_t ports[256];  // last value written, by the port's low byte
    uint8_t sr[32];
    uint8_t cr[64];
    uint8_t gr[64];
    uint8_t ar[32];
    uint8_t sr_index, cr_index, gr_index, ar_index;
    uint8_t ar_flipflop;  // 1: the next $3C0 write is data
    uint8_t dac_write, dac_read, dac_count;
    uint8_t dac_flags;
    uint8_t dac_buf[4];
    uint8_t clut[768];  // as the guest wrote it
    uint8_t hidden_count;
    uint8_t hidden_dac;
    uint8_t dac8;  // 8-bit palette components
    uint32_t start;
    display_t head;
    uint8_t palette[256 * 4];
    cirrus_blt_t blt;
    uint32_t window_count;
};
static_assert(sizeof(cirrus_state_t) == 2472);

extern const pci_card_ops_t cirrus_ops;
extern const pci_id_t cirrus_id;
extern const monitor_info_t cirrus_monitors[];

// ---- The card ----------------------------------------------------------------

int cirrus_init(pci_device_t *card, config_t *machine, const pci_rom_t *rom,
                const slot_config_t *setting);
void cirrus_reset(pci_device_t *card, config_t *machine);
void cirrus_save(pci_device_t *card, checkpoint_t *stream);
void cirrus_load(pci_device_t *card, checkpoint_t *stream);
uint64_t cirrus_fb_address(pci_device_t *card);
// The card's state; NULL for another kind of device.
cirrus_state_t *cirrus_from_card(pci_device_t *card);

// A byte to or from a VGA port by its low byte ($C0 for $3C0).
void cirrus_io_write8(cirrus_state_t *s, uint8_t port, uint8_t value);
uint8_t cirrus_io_read8(cirrus_state_t *s, uint8_t port, bool peek);
void cirrus_mode_set(cirrus_state_t *s);

// ---- The BLT engine ------------------------------------------------------------

// Stores a graphics register; GR31 starts, resets or is refused by the engine.
void cirrus_gr_write(cirrus_state_t *s, uint8_t index, uint8_t value);
// The memory-mapped register block, by the address's low byte.
uint8_t cirrus_blt_mmio_read(const cirrus_state_t *s, uint8_t offset);
void cirrus_blt_mmio_write(cirrus_state_t *s, uint8_t offset, uint8_t value);
// One source byte of the running system-to-screen transfer.
void cirrus_blt_source_byte(cirrus_state_t *s, uint8_t value);
// Ends a system-to-screen transfer without touching GR31.
void cirrus_blt_stop(cirrus_state_t *s);
// The four-bit code of a raster operation; -1 for a value not in the table.
int cirrus_rop_code(uint8_t gr32);
// The code's result for a source and destination byte.
uint8_t cirrus_rop(int code, uint8_t source, uint8_t dest);
// A saved transfer state that the engine can run from.
bool cirrus_blt_valid(const cirrus_blt_t *b);
// The "video" category, where the card and the engine log.
log_category_t *cirrus_log(void);

#define CIRRUS_LOG(level, ...)                                                                     \
    do {                                                                                           \
        if (log_level(cirrus_log()) >= (level))                                                    \
            log_printf(cirrus_log(), (level), __VA_ARGS__);                                        \
    } while (0)
