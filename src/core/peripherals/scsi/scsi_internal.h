// The SCSI bus record and the calls its own parts share: the command engine,
// the CD-ROM command set, the NCR 5380 and the object nodes. Not for other
// modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/scsi/scsi_bus.h"

struct log_category_t;
struct obj_node_t;
struct scsi_5380_t;

// Status bytes and sense keys.
enum : uint8_t {
    SCSI_STATUS_GOOD = 0,
    SCSI_STATUS_CHECK = 2,
    SCSI_SENSE_NOT_READY = 2,
    SCSI_SENSE_MEDIUM_ERROR = 3,
    SCSI_SENSE_ILLEGAL_REQUEST = 5,
    SCSI_SENSE_UNIT_ATTENTION = 6,
    SCSI_SENSE_DATA_PROTECT = 7,
    SCSI_SENSE_MISCOMPARE = 14,
};

constexpr size_t SCSI_BUF_INITIAL = 131072;
constexpr size_t SCSI_CDB_MAX = 12;

// One device slot; its 48 bytes are part of the "scsi_t" checkpoint block.
struct scsi_slot_t {
    char vendor[9];
    char product[17];
    char revision[5];
    uint8_t reserved0;
    uint32_t type;  // SCSI_TYPE_*
    uint8_t read_only;
    uint8_t reserved1;
    uint16_t block_size;
    uint16_t power_on_block_size;  // what a bus reset restores
    uint8_t unit_attention;
    uint8_t medium_present;
    uint8_t prevent_removal;  // locked by the guest
    uint8_t sense_key;
    uint8_t asc;
    uint8_t ascq;
};
static_assert(sizeof(scsi_slot_t) == 48, "a slot is a 48-byte record");

// MESSAGE OUT collection and the negotiated reply; 27 bytes.
struct scsi_msgbuf_t {
    uint8_t out[16];
    uint8_t out_count;
    uint8_t in[8];
    uint8_t in_count;
    uint8_t in_pos;
};
static_assert(sizeof(scsi_msgbuf_t) == 27, "the message buffer is 27 bytes");

struct scsi_msg_caps_t {
    uint8_t min_period;
    uint8_t max_offset;
    uint8_t wide;
};

struct scsi_msg_result_t {
    uint8_t identify;
    uint8_t sdtr;
    uint8_t period;
    uint8_t offset;
    uint8_t wdtr;
    uint8_t wide;
    uint8_t reject;
    uint8_t abort;
    uint8_t incomplete;  // an extended message is still arriving
};

void scsi_msgbuf_clear(scsi_msgbuf_t *buffer);
int scsi_msgbuf_put(scsi_msgbuf_t *buffer, uint8_t byte);
int scsi_msgbuf_has_in(const scsi_msgbuf_t *buffer);
int scsi_msgbuf_take_in(scsi_msgbuf_t *buffer, uint8_t *out);
void scsi_msgbuf_parse(scsi_msgbuf_t *buffer, const scsi_msg_caps_t *caps, scsi_msg_result_t *out);

// The bus. Its first 440 bytes are the "scsi_t" checkpoint block, in host
// (little-endian) order; keep the fields and reserved bytes as they are.
struct scsi_t {
    uint32_t phase;
    uint32_t message_out_phase;  // the phase MESSAGE OUT interrupted (recorded only)
    int32_t initiator;           // INT32_MAX until an initiator arbitrated or selected
    uint32_t target;
    uint8_t req;
    uint8_t bsy;
    uint8_t data;  // status byte, message byte or the last data byte
    uint8_t req_deferred;
    uint8_t reserved0[4];
    uint64_t req_due;  // scheduler cycles
    uint8_t opcode;    // WRITE AND VERIFY is recorded as WRITE(10)
    uint8_t reserved1[3];
    uint32_t lun;
    uint32_t lba;
    uint32_t length;
    scsi_slot_t slots[SCSI_IDS];
    uint8_t loopback;  // the loopback test card is on the bus
    uint8_t reserved2[7];
    // ---- not in the block ----
    uint8_t *buf;
    uint64_t buf_expected;  // bytes the target waits for (CDB or data out)
    uint64_t buf_count;     // DATA IN: bytes left; COMMAND, DATA OUT: bytes collected
    uint64_t buf_capacity;
    uint64_t buf_pos;  // next DATA IN byte
    image_t *images[SCSI_IDS];
    const scsi_cdrom_model_t *models[SCSI_IDS];
    scsi_call_fn call_fn;
    void *call_arg;
    scheduler_t *scheduler;
    scsi_5380_t *ncr;
    config_image_table_t *image_table;  // where attached media are owned
    const char *name;
    // Object nodes.
    obj_node_t *node;
    obj_node_t *bus_node;
    obj_node_t *devices_node;
    obj_node_t *device_nodes[SCSI_IDS];
    obj_node_t *image_nodes[SCSI_IDS];
    struct device_ctx_t {
        scsi_t *bus;
        int id;
    } device_ctx[SCSI_IDS];
};
constexpr size_t SCSI_BLOCK_SIZE = 440;

log_category_t *scsi_log(void);

// Big-endian fields of CDBs and answers.
inline uint32_t scsi_be16(const uint8_t *p)
{
    return (uint32_t)p[0] << 8 | p[1];
}
inline uint32_t scsi_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void scsi_put_be(uint8_t *p, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--, value >>= 8)
        p[i] = (uint8_t)value;
}

// The selected target's ID and slot.
inline int scsi_target_id(const scsi_t *bus)
{
    return (int)(bus->target % SCSI_IDS);
}
inline scsi_slot_t &scsi_target_slot(scsi_t *bus)
{
    return bus->slots[scsi_target_id(bus)];
}

// ---- Target side (the phases the engine enters) --------------------------------

size_t scsi_bus_begin_data_in(scsi_t *bus, size_t size, int64_t allocation);
void scsi_bus_grow_for(scsi_t *bus, size_t size);
size_t scsi_bus_data_in_copy(scsi_t *bus, const void *source, size_t size, int64_t allocation);
void scsi_bus_begin_data_out(scsi_t *bus, size_t size);
void scsi_bus_status(scsi_t *bus, uint8_t status);
void scsi_bus_message_in(scsi_t *bus, uint8_t byte);
void scsi_bus_message_out(scsi_t *bus);
void scsi_bus_stage_byte(scsi_t *bus, uint8_t byte);
uint8_t scsi_bus_take_byte(scsi_t *bus);
bool scsi_buf_ensure(scsi_t *bus, size_t size);
// Appends an initiator byte to the CDB or data-out collection (below the
// expected length); then executes a complete CDB or completes a complete
// DATA OUT, else leaves REQ to the caller. True when the byte was taken.
bool scsi_bus_append(scsi_t *bus, uint8_t byte, bool reassert_req);
// The guest-driven phase steps of the 5380; false when refused.
bool phase_arbitration(scsi_t *bus);
bool phase_selection(scsi_t *bus);
bool phase_command(scsi_t *bus);

// ---- Command engine ----------------------------------------------------------------

void scsi_bus_execute(scsi_t *bus);
void command_complete(scsi_t *bus);
void scsi_bus_check_condition(scsi_t *bus, uint8_t key, uint8_t asc, uint8_t ascq);
void scsi_bus_not_ready(scsi_t *bus, int target);
void scsi_bus_read_write(scsi_t *bus, int target, bool write, const char *suffix);
bool scsi_bus_block_range(scsi_t *bus, int target, uint64_t *offset, uint64_t *length);
bool scsi_image_readable(image_t *image, uint64_t offset, uint64_t length, uint32_t block_size);
size_t scsi_mode_page_apple(uint8_t *destination, int page_control, const char *text,
                            size_t text_length, size_t page_length);

// ---- CD-ROM commands -----------------------------------------------------------

void scsi_cdrom_request_sense(scsi_t *bus);
void scsi_cdrom_mode_sense(scsi_t *bus, bool ten_byte);
void scsi_cdrom_mode_sense6(scsi_t *bus);
void scsi_cdrom_mode_sense10(scsi_t *bus);
void scsi_cdrom_mode_select(scsi_t *bus);
void scsi_cdrom_read_toc(scsi_t *bus);
void scsi_cdrom_apple_toc(scsi_t *bus);
void scsi_cdrom_read_subchannel(scsi_t *bus);
void scsi_cdrom_read_header(scsi_t *bus);
void scsi_cdrom_start_stop(scsi_t *bus);
void scsi_cdrom_prevent_allow(scsi_t *bus);

// ---- Object nodes ----------------------------------------------------------------

void scsi_nodes_create(scsi_t *bus);
void scsi_nodes_free(scsi_t *bus);
