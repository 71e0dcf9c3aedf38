// The channel record and the calls the ATA command engine and the ATAPI
// packet path share. Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/ata/ata.h"

#include "core/storage/image_object.h"

struct log_category_t;
struct obj_node_t;
struct scheduler_t;

constexpr size_t ATA_BUFFER_SIZE = 131072;

enum : uint8_t {
    ATA_NONE = 0,
    ATA_HD = 1,
    ATA_ATAPI = 2,
    // Transfer states.
    ATA_IDLE = 0,
    ATA_PIO_IN = 1,
    ATA_PIO_OUT = 2,
    ATA_DMA_IN = 3,
    ATA_DMA_OUT = 4,
    ATA_PACKET = 5,
    // Status bits.
    ATA_BSY = 0x80,
    ATA_DRDY = 0x40,
    ATA_DSC = 0x10,
    ATA_DRQ = 0x08,
    ATA_ERR = 0x01,
    // Error bits.
    ATA_UNC = 0x40,
    ATA_IDNF = 0x10,
    ATA_ABRT = 0x04,
};

// One unit; its 92 bytes are part of the channel's checkpoint block.
struct ata_device_t {
    uint8_t type;
    uint8_t multiple;
    uint8_t transfer_mode;
    uint8_t status;
    uint8_t error;
    uint8_t nsect;  // ATAPI: interrupt reason
    uint8_t sector;
    uint8_t lcyl;  // ATAPI: byte count
    uint8_t hcyl;
    uint8_t intrq;
    uint8_t reserved0[2];
    uint16_t cylinders;
    uint16_t heads;
    uint16_t sectors;
    uint8_t reserved1[2];
    uint32_t total;
    int32_t scsi_id;
    char model[41];
    char serial[21];
    uint8_t reserved2[2];
};
static_assert(sizeof(ata_device_t) == 92, "a device record is 92 bytes");

// One channel. Its first 240 bytes are the checkpoint block "ata_channel_t"
// (little-endian host order).
struct ata_channel_t {
    uint8_t features;
    uint8_t select;   // device/head: bit 6 LBA, bit 4 device, bits 3-0 head
    uint8_t control;  // bit 2 SRST, bit 1 nIEN
    uint8_t state;
    uint8_t command;
    uint8_t xfer_device;
    uint8_t enabled;
    uint8_t packet_dma;
    uint8_t reserved[4];
    uint32_t timing;
    uint64_t lba;
    uint32_t remaining;
    uint32_t per_block;
    uint32_t length;
    uint32_t pos;
    uint32_t byte_limit;
    uint32_t resp_len;
    uint32_t resp_pos;
    uint32_t out_count;
    ata_device_t dev[2];
    // ---- not in the block ----
    uint8_t *buffer;  // ATA_BUFFER_SIZE bytes
    uint8_t *resp;    // the PACKET response
    image_t *image[2];
    scsi_t *bus;
    ata_t *owner;
    int number;
    int irq_level;
};
static_assert(offsetof(ata_channel_t, lba) == 16, "ata_channel_t block layout");
static_assert(offsetof(ata_channel_t, dev) == 56, "ata_channel_t block layout");
constexpr size_t ATA_CHANNEL_BLOCK = 240;

struct ata_t {
    ata_channel_t channels[2];
    scsi_t *bus;
    config_t *machine;
    scheduler_t *scheduler;
    dbdma_t *dbdma;
    ata_irq_fn irq;
    void *irq_user;
    uint32_t fcr;
    bool initialised;
    // Object nodes.
    obj_node_t *node;
    obj_node_t *devices_node;
    obj_node_t *unit_nodes[ATA_UNITS];
    obj_node_t *image_nodes[ATA_UNITS];
    image_binding_t bindings[ATA_UNITS];
};

log_category_t *ata_log(void);

#define ATA_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(ata_log()) >= (level))                                                       \
            log_printf(ata_log(), (level), __VA_ARGS__);                                           \
    } while (0)

// ---- Shared by the command engine and the packet path -------------------------------

void ata_update_irq(ata_channel_t *ch);
void ata_drop_transfer(ata_channel_t *ch);
void ata_signature(ata_device_t *dev);
void ata_abort(ata_channel_t *ch, ata_device_t *dev, uint8_t error);
void ata_dma_start(ata_channel_t *ch);
// An IDENTIFY text: ATA order, the first character in the high byte of each
// little-endian word, padded with spaces.
void ata_put_text(uint8_t *data, int word, int words, const char *text);
// Word 63 (multiword DMA modes) of the IDENTIFY data.
uint16_t ata_dma_modes_word(const ata_device_t *dev);
void ata_put_word(uint8_t *data, int word, uint16_t value);

// ---- The ATAPI packet path (atapi.cpp) ----------------------------------------------

void atapi_sync_presence(ata_channel_t *ch);
void atapi_command(ata_channel_t *ch, ata_device_t *dev, uint8_t command);
void atapi_packet_received(ata_channel_t *ch);
void atapi_pio_chunk_done(ata_channel_t *ch);
void atapi_send_data_out(ata_channel_t *ch);
void ata_packet_done(ata_channel_t *ch, int device, int status);
