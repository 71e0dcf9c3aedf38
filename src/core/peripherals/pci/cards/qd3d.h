// The QuickDraw 3D Accelerator PCI card: a bus-master rendering
// co-processor without a display. The guest driver fills registers and
// texture memory through a port in BAR 0, starts a control program in guest
// RAM, and the card hands the program's objects and scanline requests to its
// renderer (qd3d_raster.h), then writes the rendered lines back to guest RAM
// through a chain of output descriptors and raises its interrupt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/pci/cards/qd3d_raster.h"
#include "core/peripherals/pci/pci_card.h"

struct config_t;
struct obj_node_t;
struct log_category_t;

// Register indices with a meaning (internal byte address / 4).
enum : uint32_t {
    QD3D_REG_MODE = 0x00 / 4,
    QD3D_REG_BACKGROUND = 0x08 / 4,
    QD3D_REG_PAGE_MAP = 0x0C / 4,
    QD3D_REG_PROGRAM = 0x20 / 4,
    QD3D_REG_GROUPS = 0x24 / 4,
    QD3D_REG_MIP_BASE = 0x48 / 4,
    QD3D_REG_PAGE_TABLE = 0x80 / 4,
};

constexpr uint32_t QD3D_RAM_WORDS = 32768;
// The saved part of qd3d_t: 76 words, the internal RAM and the texels.
constexpr size_t QD3D_SAVED_BYTES = 76 * 4 + QD3D_RAM_WORDS * 4 + QD3D_TEXELS * 4;

struct qd3d_t {
    // ---- saved as the block "qd3d_t", in this order ----
    uint32_t registers[64];
    uint32_t dma_control;
    uint32_t descriptor_list;
    uint32_t position;
    uint32_t port_state;  // 0 idle, 1 single write, 2 count, 3 block data
    uint32_t port_address, port_count;
    uint32_t irq_asserted;
    uint32_t frame_in_progress;
    uint32_t descriptor_cursor;
    uint32_t frames, objects, lines;
    uint32_t ram[QD3D_RAM_WORDS];  // words byte-reversed
    uint32_t texture[QD3D_TEXELS];
    // ---- not saved ----
    pci_device_t *device;
    config_t *machine;
    struct {
        uint32_t command, left, address;
        uint8_t active, stopped;
    } channel;
    qd3d_store_t store;
    qd3d_raster_t *raster;
    uint64_t frame_pixels, frame_objects;
    uint32_t frame_lines, frame_records;
};

// ---- Catalogue (pci_card.cpp) ----
extern const pci_card_ops_t qd3d_ops;
extern const pci_id_t qd3d_id;
extern const card_option_t qd3d_options[];
int qd3d_create(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                const slot_config_t *options);
bool qd3d_option_ok(const char *name, const char *value);
void qd3d_add_objects(pci_device_t *device, obj_node_t *card_node);

// ---- Card ----
log_category_t *qd3d_log(void);
qd3d_t *qd3d_from_device(pci_device_t *device);
const char *qd3d_name(pci_device_t *device);
void qd3d_destroy(pci_device_t *device, config_t *machine);
void qd3d_reset(pci_device_t *device, config_t *machine);
bool qd3d_config_read(pci_device_t *device, int offset, uint32_t *out);
bool qd3d_config_write(pci_device_t *device, int offset, int lane, uint8_t byte);
uint8_t qd3d_bar_read8(void *card, uint32_t offset);
uint16_t qd3d_bar_read16(void *card, uint32_t offset);
uint32_t qd3d_bar_read32(void *card, uint32_t offset);
void qd3d_bar_write8(void *card, uint32_t offset, uint8_t value);
void qd3d_bar_write16(void *card, uint32_t offset, uint16_t value);
void qd3d_bar_write32(void *card, uint32_t offset, uint32_t value);
void qd3d_internal_write(qd3d_t *card, uint32_t address, uint32_t value);
// The "frame-done" event: writes the frame's output and raises the interrupt.
void qd3d_frame_done(void *card, uint64_t data);
void qd3d_finish_frame(qd3d_t *card);
// The next active output descriptor; false when the channel is stopped.
bool qd3d_next_descriptor(qd3d_t *card);
void qd3d_fill_slot(void *card, qd3d_raster_state_t *slot);
// Swaps the renderer for a new one of the named backend; false when it
// cannot be created (the old one stays).
bool qd3d_swap_raster(qd3d_t *card, const char *name);
