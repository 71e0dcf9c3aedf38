// The SCSI bus: eight device slots (hard disks and CD-ROM drives over disk
// images), the phase machine the controllers drive as initiator, and the
// target side that answers them. Controllers never see the devices: they
// select, send CDB and data-out bytes, take data-in bytes, status and
// message through these calls, and the bus's command engine answers for the
// selected target. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct config_image_table_t;
struct image_t;
struct scheduler_t;
struct scsi_cdrom_model_t;
struct scsi_t;

constexpr int SCSI_IDS = 8;

// Bus phases.
enum : uint32_t {
    SCSI_PHASE_BUS_FREE = 0,
    SCSI_PHASE_ARBITRATION = 1,
    SCSI_PHASE_SELECTION = 2,
    SCSI_PHASE_RESELECTION = 3,  // named only: targets never disconnect
    SCSI_PHASE_COMMAND = 4,
    SCSI_PHASE_DATA_IN = 5,
    SCSI_PHASE_DATA_OUT = 6,
    SCSI_PHASE_STATUS = 7,
    SCSI_PHASE_MESSAGE_IN = 8,
    SCSI_PHASE_MESSAGE_OUT = 9,
};

// Device types of a slot.
enum : uint32_t {
    SCSI_TYPE_NONE = 0,
    SCSI_TYPE_HD = 1,
    SCSI_TYPE_CDROM = 2,
};

const char *scsi_phase_name(uint32_t phase);  // "?" above 9
// A phase as the MSG, C/D and I/O lines show it (bits 2..0: data out 0,
// data in 1, command 2, status 3, message out 6, message in 7); 0 for the
// phases without an information transfer.
uint8_t scsi_phase_code(uint32_t phase);
// CDB bytes of an opcode, from its group (top three bits).
int scsi_cdb_length(uint8_t opcode);

// ---- Life cycle ------------------------------------------------------------------

// A bus with eight empty slots, restored from stream when given; restored
// media are found in images. name NULL means "scsi". NULL when out of memory.
scsi_t *scsi_init(scheduler_t *scheduler, checkpoint_t *stream, config_image_table_t *images,
                  const char *name);
// The save function of a bus part; nothing when either is NULL.
void scsi_checkpoint(scsi_t *bus, checkpoint_t *stream);

// ---- Slots and media -----------------------------------------------------------

// Fills slot id (type 1 hard disk, 2 CD-ROM) with its INQUIRY identity and
// medium (NULL: none) and emits the "media" event.
void scsi_attach_device(scsi_t *bus, int id, const char *vendor, const char *product,
                        const char *revision, image_t *image, uint32_t type, uint32_t block_size,
                        bool read_only);
// An empty CD-ROM drive of that model at id.
void scsi_attach_cdrom_drive(scsi_t *bus, int id, const scsi_cdrom_model_t *model);
// -1 id above 6 or no bus, 0 nothing to eject, -2 locked by the guest, 1
// removed (the image leaves the bus's image table and is closed).
int scsi_eject(scsi_t *bus, int id);

// Queries; a NULL bus or an id above 7 answers 0 or NULL.
uint32_t scsi_slot_type(const scsi_t *bus, int id, bool *invalid);
bool scsi_slot_is_cdrom(const scsi_t *bus, int id);
bool scsi_bus_device_present(const scsi_t *bus, int id);
bool scsi_device_has_medium(const scsi_t *bus, int id);
image_t *scsi_device_image(const scsi_t *bus, int id);     // with a type and a medium
uint8_t scsi_device_sense_key(const scsi_t *bus, int id);  // slot id % 8
const scsi_cdrom_model_t *scsi_cdrom_model_at(const scsi_t *bus, int id);

// Bounded printf into an INQUIRY field.
void scsi_vendor_pad(char *destination, size_t size, const char *format, const char *text);

// ---- Bus lines -----------------------------------------------------------------

uint32_t scsi_bus_phase(scsi_t *bus);  // settles a due deferred REQ; bus free for NULL
uint32_t scsi_bus_phase_raw(const scsi_t *bus);
int scsi_bus_req(scsi_t *bus);
void scsi_bus_settle_req(scsi_t *bus);
// Asserts a deferred REQ now; the cycles that remained until it was due.
uint64_t scsi_bus_take_req_delay(scsi_t *bus);
int scsi_bus_data_driven(const scsi_t *bus);  // BSY
int scsi_bus_target(const scsi_t *bus);       // -1 for NULL
int scsi_bus_initiator(const scsi_t *bus);    // -1 for NULL

// ---- Initiator side ------------------------------------------------------------

// Arbitration and selection by initiator 7 in one step; 1, or 0 when id is
// empty or out of range.
int scsi_bus_select(scsi_t *bus, int id);
void scsi_bus_write(scsi_t *bus, uint8_t byte);  // a COMMAND or DATA OUT byte
int scsi_bus_data_in(scsi_t *bus, uint8_t *out);
int scsi_bus_peek_data_in(const scsi_t *bus, size_t index, uint8_t *out);
void scsi_bus_end_data_in(scsi_t *bus);
int scsi_bus_read_status(scsi_t *bus);   // -1 outside STATUS
int scsi_bus_read_message(scsi_t *bus);  // -1 outside MESSAGE IN
void scsi_bus_release(scsi_t *bus);
// One-shot callback after delay_ns (event "select_timeout"), replacing a
// pending one; called at once without a scheduler.
typedef void (*scsi_call_fn)(void *argument);
void scsi_bus_call_after(scsi_t *bus, uint64_t delay_ns, scsi_call_fn function, void *argument);
void scsi_bus_cancel_call(scsi_t *bus);
// The function a timed call restored from a checkpoint runs (the stream
// cannot carry it): the controller that arms the bus's calls binds it when
// it attaches. Nothing when a call function is already set.
void scsi_bus_bind_call(scsi_t *bus, scsi_call_fn function, void *argument);
// SCSI RST: bus free and every device back to its power-on state.
void scsi_bus_reset(scsi_t *bus);

// The guest's PREVENT ALLOW MEDIUM REMOVAL lock, as the host sets it.
void scsi_set_medium_locked(scsi_t *bus, int id, bool locked);
