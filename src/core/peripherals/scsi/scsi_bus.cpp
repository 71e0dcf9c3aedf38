// The SCSI bus: slots, phases, the transfer buffer, the checkpoint block and
// the MESSAGE OUT negotiation buffer.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/checkpoint.h"
#include "core/event.h"
#include "core/object/log.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"

// scsi_checkpoint writes the first SCSI_BLOCK_SIZE bytes of scsi_t as raw memory and restore reads
// them back the same way, so these offsets are part of the saved format. Moving a field would load
// its old bytes into another one.
static_assert(offsetof(scsi_t, req_due) == 24, "scsi_t block layout");
static_assert(offsetof(scsi_t, opcode) == 32, "scsi_t block layout");
static_assert(offsetof(scsi_t, lun) == 36, "scsi_t block layout");
static_assert(offsetof(scsi_t, slots) == 48, "scsi_t block layout");
static_assert(offsetof(scsi_t, loopback) == 432, "scsi_t block layout");
// The buffer pointer has to lie past the raw block. scsi_init allocates the buffer before it calls
// restore, and a pointer inside the block would be overwritten by the saved one.
static_assert(offsetof(scsi_t, buf) >= SCSI_BLOCK_SIZE, "scsi_t block layout");

namespace {

// Indexed directly by the phase number, so the order must follow the SCSI_PHASE_ constants;
// scsi_phase_name checks the range.
constexpr const char *kPhaseNames[] = {"bus_free",   "arbitration", "selection", "reselection",
                                       "command",    "data_in",     "data_out",  "status",
                                       "message_in", "message_out"};
// Scheduler cycles between entering DATA OUT and REQ; see scsi_bus_begin_data_out.
constexpr uint64_t kReqDelayCycles = 256;
constexpr uint64_t kBufLimit = INT32_MAX;
// The most one command moves: READ or WRITE of 65535 blocks of the largest
// block any device has (a CD-ROM's 2048 bytes). A checkpoint that claims a
// larger transfer is damaged.
constexpr uint64_t kLargestTransfer = 65535ull * 2048;

// Gives nullptr both for a missing bus and for an id out of range, so callers need only one test.
scsi_slot_t *slot_at(scsi_t *bus, int id)
{
    return bus && id >= 0 && id < SCSI_IDS ? &bus->slots[id] : nullptr;
}

const scsi_slot_t *slot_at(const scsi_t *bus, int id)
{
    return bus && id >= 0 && id < SCSI_IDS ? &bus->slots[id] : nullptr;
}

void emit_media(int id, bool present)
{
    event_emit(2, "{\"event\":\"media\",\"bus\":\"scsi\",\"id\":%d,\"present\":%s}", id,
               present ? "true" : "false");
}

void on_call_timer(void *owner, uint64_t)
{
    // The callback slot is emptied before the call, so the callback can itself book a new one
    // through scsi_bus_call_after without it being wiped afterwards. An empty slot makes the timer
    // do nothing.
    scsi_t *bus = static_cast<scsi_t *>(owner);
    scsi_call_fn fn = bus->call_fn;
    bus->call_fn = nullptr;
    if (fn)
        fn(bus->call_arg);
}

// A deferred REQ whose time has come is asserted.
void settle(scsi_t *bus)
{
    // No event is scheduled for a deferred REQ: it rises when someone next looks at the bus
    // through a function that settles first. Without a scheduler there is no time to wait for, so
    // it rises at once.
    if (bus->req_deferred && (!bus->scheduler || scheduler_now(bus->scheduler) >= bus->req_due)) {
        bus->req = 1;
        bus->req_deferred = 0;
    }
}

void image_ref_write(checkpoint_t *stream, const image_t *image)
{
    // Images are saved as an index, because a pointer would mean nothing in a later run; -1 stands
    // for an empty slot.
    int32_t index = image ? image_checkpoint_index(image) : -1;
    ckpt_write(stream, &index, sizeof index, nullptr, __FILE__, __LINE__);
}

image_t *image_ref_read(checkpoint_t *stream, const config_image_table_t *images, const char *label)
{
    int32_t index = -1;
    ckpt_read(stream, &index, sizeof index, nullptr, __FILE__, __LINE__);
    if (index == -1 || ckpt_failed(stream))
        return nullptr;
    // An index outside the table, or one whose entry is empty, fails the whole checkpoint instead
    // of quietly restoring a drive without its medium.
    if (images && index >= 0 && index < images->count && images->items[index])
        return images->items[index];
    log_printf(log_category_get("image"), 0,
               "%s: the checkpoint's image %u is not among its images", label, (unsigned)index);
    ckpt_fail(stream);
    return nullptr;
}

void restore(scsi_t *bus, checkpoint_t *stream)
{
    // Fills only the raw block. Models, images and the buffer contents are rebuilt below, in the
    // order in which scsi_checkpoint wrote them.
    ckpt_read(stream, bus, SCSI_BLOCK_SIZE, "scsi_t", __FILE__, __LINE__);
    for (int id = 0; id < SCSI_IDS; id++) {
        scsi_slot_t &s = bus->slots[id];
        // The identification strings are used as C strings later, so their ends are forced here
        // whatever the saved bytes held.
        s.vendor[8] = s.product[16] = s.revision[4] = 0;
        // A slot saved without a type but with a vendor name comes back as a hard disk.
        if (s.type == SCSI_TYPE_NONE && s.vendor[0])
            s.type = SCSI_TYPE_HD;
        // An empty slot keeps its zeros, so that saving again gives the same bytes.
        if (s.type != SCSI_TYPE_NONE && !s.block_size)
            s.block_size = 512;
        if (s.type != SCSI_TYPE_NONE && !s.power_on_block_size)
            s.power_on_block_size = s.block_size;
        // The model is a pointer and is found again from the restored strings, which is why they
        // are terminated first.
        bus->models[id] = s.type == SCSI_TYPE_CDROM
                              ? scsi_cdrom_model_lookup(s.vendor, s.product, s.revision)
                              : nullptr;
        char label[24];
        std::snprintf(label, sizeof label, "SCSI id %d", id);
        bus->images[id] = image_ref_read(stream, bus->image_table, label);
        // The flag follows the image actually found, not the saved byte, so the two cannot
        // disagree after a restore.
        s.medium_present = bus->images[id] != nullptr;
    }
    uint64_t expected = 0, count = 0, pos = 0;
    ckpt_read(stream, &expected, sizeof expected, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &count, sizeof count, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &pos, sizeof pos, nullptr, __FILE__, __LINE__);
    // During a data in, pos bytes are already taken and count bytes remain, so the used part of
    // the buffer is their sum. With 512 expected, 412 taken and 100 left, 512 bytes follow in the
    // stream.
    uint64_t used = count + pos;
    uint64_t need = used > expected ? used : expected;
    // The first test catches a sum that wrapped round 64 bits. The size limit is tested before
    // scsi_buf_ensure, so a damaged count never leads to a huge allocation.
    bool valid = used >= count && count <= expected && need <= kLargestTransfer &&
                 scsi_buf_ensure(bus, (size_t)need);
    if (!valid) {
        log_printf(scsi_log(), 0,
                   "SCSI restore: transfer buffer max=%zu size=%zu pos=%zu is not valid",
                   (size_t)expected, (size_t)count, (size_t)pos);
        ckpt_fail(stream);
        // Leaves the counters as they stand for an empty command buffer, so that none of the
        // rejected values stays in use.
        bus->buf_expected = 12;
        bus->buf_count = bus->buf_pos = 0;
        return;
    }
    bus->buf_expected = expected;
    bus->buf_count = count;
    bus->buf_pos = pos;
    if (used)
        ckpt_read(stream, bus->buf, (size_t)used, nullptr, __FILE__, __LINE__);
}

void log_declined(const scsi_t *bus, const char *step)
{
    log_printf(scsi_log(), 1,
               "scsi: %s declined from phase %s (guest drove an out-of-order transition)", step,
               scsi_phase_name(bus->phase));
}

}  // namespace

log_category_t *scsi_log(void)
{
    static log_category_t *cat = log_category_get("scsi");
    return cat;
}

uint8_t scsi_phase_code(uint32_t phase)
{
    // The value is made of the three phase lines: 1 for I/O, 2 for C/D and 4 for MSG. STATUS is
    // C/D plus I/O, hence 3, and MESSAGE OUT is MSG plus C/D, hence 6. DATA OUT drives none of
    // them and gives 0, as do bus free and the selection phases, so 0 alone does not prove a data
    // phase.
    switch (phase) {
    case SCSI_PHASE_DATA_IN:
        return 1;
    case SCSI_PHASE_COMMAND:
        return 2;
    case SCSI_PHASE_STATUS:
        return 3;
    case SCSI_PHASE_MESSAGE_OUT:
        return 6;
    case SCSI_PHASE_MESSAGE_IN:
        return 7;
    default:
        return 0;
    }
}

const char *scsi_phase_name(uint32_t phase)
{
    return phase < sizeof kPhaseNames / sizeof kPhaseNames[0] ? kPhaseNames[phase] : "?";
}

int scsi_cdb_length(uint8_t opcode)
{
    // The top three bits of the opcode are its command group, and the group fixes the length.
    // Opcode 0x28 is in group 1 and takes 10 bytes; 0xA8 is in group 5 and takes 12, the longest
    // here.
    static constexpr int lengths[8] = {6, 10, 10, 6, 6, 12, 10, 10};
    return lengths[opcode >> 5];
}

// ---- Life cycle ------------------------------------------------------------------

scsi_t *scsi_init(scheduler_t *scheduler, checkpoint_t *stream, config_image_table_t *images,
                  const char *name)
{
    scsi_t *bus = static_cast<scsi_t *>(std::calloc(1, sizeof(scsi_t)));
    if (!bus)
        return nullptr;
    // Allocated before restore runs, since scsi_buf_ensure grows this buffer and the saved bytes
    // are read into it.
    bus->buf = static_cast<uint8_t *>(std::malloc(SCSI_BUF_INITIAL));
    if (!bus->buf) {
        std::free(bus);
        return nullptr;
    }
    bus->scheduler = scheduler;
    bus->image_table = images;
    bus->name = name ? name : "scsi";
    if (scheduler)
        scheduler_register_event_type(scheduler, "scsi", bus, "select_timeout", on_call_timer);
    bus->phase = SCSI_PHASE_BUS_FREE;
    bus->buf_capacity = SCSI_BUF_INITIAL;
    // Room for the longest command; scsi_cdb_length decides when a shorter one is complete.
    bus->buf_expected = 12;
    // Marks that no initiator has selected a target yet; scsi_bus_select sets 7.
    bus->initiator = INT32_MAX;
    if (stream)
        restore(bus, stream);
    scsi_nodes_create(bus);
    return bus;
}

void scsi_delete(scsi_t *bus)
{
    if (!bus)
        return;
    scsi_5380_free(bus);
    // Pending timer events carry this bus as their owner, so they have to be dropped before the
    // memory is freed.
    if (bus->scheduler)
        scheduler_forget_source(bus->scheduler, bus);
    scsi_nodes_free(bus);
    std::free(bus->buf);
    std::free(bus);
}

void scsi_reset(scsi_t *bus)
{
    if (!bus)
        return;
    // With a 5380 on the bus the reset goes through that chip's own functions; otherwise only the
    // bus and its devices are reset.
    if (!bus->ncr) {
        scsi_bus_reset(bus);
        return;
    }
    scsi_5380_reset(bus);
    scsi_5380_machine_reset(bus);
}

void scsi_checkpoint(scsi_t *bus, checkpoint_t *stream)
{
    if (!bus || !stream)
        return;
    // The order from here on is the format that restore expects: raw block, one image index per
    // id, the three counters, then the used buffer bytes. The 5380 state, if there is one, comes
    // last.
    ckpt_write(stream, bus, SCSI_BLOCK_SIZE, "scsi_t", __FILE__, __LINE__);
    for (int id = 0; id < SCSI_IDS; id++)
        image_ref_write(stream, bus->images[id]);
    ckpt_write(stream, &bus->buf_expected, 8, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &bus->buf_count, 8, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &bus->buf_pos, 8, nullptr, __FILE__, __LINE__);
    // The bytes already taken are saved along with the remaining ones, so that buf_pos still
    // points at the right byte after a restore.
    uint64_t used = bus->buf_count + bus->buf_pos;
    if (used)
        ckpt_write(stream, bus->buf, (size_t)used, nullptr, __FILE__, __LINE__);
    if (bus->ncr)
        scsi_5380_checkpoint(bus, stream);
}

// ---- Slots and media -----------------------------------------------------------

void scsi_vendor_pad(char *destination, size_t size, const char *format, const char *text)
{
    if (!destination || !size)
        return;
    // The format supplies the blank padding and the size cuts off long text: "%-8s" with "ABC"
    // gives "ABC" and five blanks. The result is always terminated, and a NULL text becomes all
    // blanks.
    std::snprintf(destination, size, format, text ? text : "");
}

void scsi_attach_device(scsi_t *bus, int id, const char *vendor, const char *product,
                        const char *revision, image_t *image, uint32_t type, uint32_t block_size,
                        bool read_only)
{
    scsi_slot_t *s = slot_at(bus, id);
    if (!s)
        return;
    bus->images[id] = image;
    s->type = type;
    // The power-on size is kept separately, because scsi_bus_reset returns the current size to it.
    s->block_size = s->power_on_block_size = (uint16_t)block_size;
    s->read_only = read_only;
    s->medium_present = image != nullptr;
    s->prevent_removal = 0;
    s->sense_key = s->asc = s->ascq = 0;
    scsi_vendor_pad(s->vendor, sizeof s->vendor, "%-8s", vendor);
    scsi_vendor_pad(s->product, sizeof s->product, "%-16s", product);
    scsi_vendor_pad(s->revision, sizeof s->revision, "%s", revision ? revision : "    ");
    if (type == SCSI_TYPE_CDROM) {
        // Without a revision no model is looked up, and the revision string is left as four
        // blanks.
        bus->models[id] = revision ? scsi_cdrom_model_lookup(vendor, product, revision) : nullptr;
        if (image) {
            // A CD-ROM attached with a disc starts with a unit attention whose code 0x28 tells the
            // guest that the medium may have changed. An empty drive, or a hard disk, starts with
            // clear sense data.
            s->unit_attention = 1;
            s->sense_key = SCSI_SENSE_UNIT_ATTENTION;
            s->asc = 0x28;
            s->ascq = 0;
        }
    } else {
        bus->models[id] = nullptr;
    }
    emit_media(id, image != nullptr);
}

void scsi_attach_cdrom_drive(scsi_t *bus, int id, const scsi_cdrom_model_t *model)
{
    if (!slot_at(bus, id) || !model)
        return;
    scsi_attach_device(bus, id, model->vendor, model->product, model->revision, nullptr,
                       SCSI_TYPE_CDROM, model->block_size, true);
    // Set after scsi_attach_device, which stores whatever its lookup by name gives; the caller's
    // model has to win.
    bus->models[id] = model;
}

int scsi_eject(scsi_t *bus, int id)
{
    // Results are -1 for a bad bus or id, 0 when there was nothing to eject, -2 when the guest has
    // locked the medium and 1 when it was ejected. Id 7 is refused because it is the initiator's.
    if (!bus || id < 0 || id > 6)
        return -1;
    scsi_slot_t &s = bus->slots[id];
    image_t *image = bus->images[id];
    if (!image && !s.medium_present)
        return 0;
    if (s.prevent_removal)
        return -2;
    // Only the medium goes. The slot keeps its type and strings, so the drive still answers
    // selection afterwards.
    s.medium_present = 0;
    bus->images[id] = nullptr;
    // The table owns what it holds; a medium outside it was this slot's alone.
    bool owned = false;
    if (config_image_table_t *t = bus->image_table) {
        for (int i = 0; i < t->count && !owned; i++) {
            if (t->items[i] == image) {
                // The entry is cleared before the image is closed, so the table keeps no pointer
                // to a closed image.
                t->items[i] = nullptr;
                owned = true;
            }
        }
    }
    image_close(image);
    emit_media(id, false);
    return 1;
}

void scsi_set_medium_locked(scsi_t *bus, int id, bool locked)
{
    if (scsi_slot_t *s = slot_at(bus, id))
        s->prevent_removal = locked;
}

uint32_t scsi_slot_type(const scsi_t *bus, int id, bool *invalid)
{
    const scsi_slot_t *s = slot_at(bus, id);
    // A bad id gives type 0, so a caller that must tell it from a real slot's type passes this
    // flag.
    if (invalid)
        *invalid = !s;
    return s ? s->type : 0;
}

bool scsi_slot_is_cdrom(const scsi_t *bus, int id)
{
    return scsi_slot_type(bus, id, nullptr) == SCSI_TYPE_CDROM;
}

bool scsi_bus_device_present(const scsi_t *bus, int id)
{
    return scsi_slot_type(bus, id, nullptr) != SCSI_TYPE_NONE;
}

bool scsi_device_has_medium(const scsi_t *bus, int id)
{
    const scsi_slot_t *s = slot_at(bus, id);
    return s && s->medium_present;
}

image_t *scsi_device_image(const scsi_t *bus, int id)
{
    const scsi_slot_t *s = slot_at(bus, id);
    return s && s->type && s->medium_present ? bus->images[id] : nullptr;
}

uint8_t scsi_device_sense_key(const scsi_t *bus, int id)
{
    // The id wraps round the number of slots here instead of being refused, so every id reads some
    // slot.
    return bus ? bus->slots[(unsigned)id % SCSI_IDS].sense_key : 0;
}

const scsi_cdrom_model_t *scsi_cdrom_model_at(const scsi_t *bus, int id)
{
    return scsi_slot_is_cdrom(bus, id) ? bus->models[id] : nullptr;
}

// ---- Bus lines -----------------------------------------------------------------

uint32_t scsi_bus_phase(scsi_t *bus)
{
    if (!bus)
        return SCSI_PHASE_BUS_FREE;
    settle(bus);
    return bus->phase;
}

uint32_t scsi_bus_phase_raw(const scsi_t *bus)
{
    // Unlike scsi_bus_phase this leaves a deferred REQ alone, so looking changes nothing on the
    // bus.
    return bus ? bus->phase : SCSI_PHASE_BUS_FREE;
}

int scsi_bus_req(scsi_t *bus)
{
    if (!bus)
        return 0;
    settle(bus);
    return bus->req;
}

void scsi_bus_settle_req(scsi_t *bus)
{
    if (bus)
        settle(bus);
}

uint64_t scsi_bus_take_req_delay(scsi_t *bus)
{
    if (!bus || !bus->req_deferred)
        return 0;
    // The caller takes over the wait: REQ is raised now and the cycles that were left are
    // returned. With REQ due at cycle 1256 and the clock at 1100, the result is 156; past the due
    // time, or without a scheduler, it is 0.
    uint64_t now = bus->scheduler ? scheduler_now(bus->scheduler) : bus->req_due;
    uint64_t left = now < bus->req_due ? bus->req_due - now : 0;
    bus->req = 1;
    bus->req_deferred = 0;
    return left;
}

int scsi_bus_data_driven(const scsi_t *bus)
{
    return bus ? bus->bsy : 0;
}

int scsi_bus_target(const scsi_t *bus)
{
    return bus ? (int)bus->target : -1;
}

int scsi_bus_initiator(const scsi_t *bus)
{
    return bus ? bus->initiator : -1;
}

// ---- Initiator side ------------------------------------------------------------

int scsi_bus_select(scsi_t *bus, int id)
{
    // Selecting an id without a device returns 0 before anything is touched, so the caller can run
    // its selection time-out on an unchanged bus.
    if (!bus || id < 0 || id >= SCSI_IDS || bus->slots[id].type == SCSI_TYPE_NONE)
        return 0;
    // A transaction still under way is dropped first, which also lets the 5380 side see the bus
    // become free.
    if (bus->phase != SCSI_PHASE_BUS_FREE)
        scsi_bus_release(bus);
    bus->initiator = 7;
    bus->target = (uint32_t)id;
    bus->req = bus->bsy = 1;
    bus->req_deferred = 0;
    bus->buf_expected = 12;
    bus->buf_count = 0;
    // Arbitration and selection are skipped: the target is ready for command bytes at once. The
    // phase_ functions below take the single steps instead.
    bus->phase = SCSI_PHASE_COMMAND;
    scsi_5380_update_irq(bus);
    return 1;
}

void scsi_bus_write(scsi_t *bus, uint8_t byte)
{
    if (!bus)
        return;
    if (bus->ncr)
        scsi_5380_dma_out(bus, byte);
    else
        scsi_bus_stage_byte(bus, byte);
}

// Takes one byte and returns 1, or returns 0 and leaves the output alone when there is none.
// Taking the last byte moves the bus on to STATUS within the same call, so the phase may differ on
// return.
int scsi_bus_data_in(scsi_t *bus, uint8_t *out)
{
    if (!bus || !out || bus->phase != SCSI_PHASE_DATA_IN || !bus->buf_count)
        return 0;
    *out = bus->buf[bus->buf_pos++];
    bus->buf_count--;
    if (bus->buf_count && scsi_5380_dma_mode(bus))
        bus->req = 1;
    if (!bus->buf_count)
        scsi_bus_status(bus, SCSI_STATUS_GOOD);
    return 1;
}

// The index counts from the next byte to be taken, not from the start of the buffer: with 10 bytes
// taken, index 0 is buffer byte 10.
int scsi_bus_peek_data_in(const scsi_t *bus, size_t index, uint8_t *out)
{
    if (!bus || !out || bus->phase != SCSI_PHASE_DATA_IN || index >= bus->buf_count)
        return 0;
    *out = bus->buf[bus->buf_pos + index];
    return 1;
}

void scsi_bus_end_data_in(scsi_t *bus)
{
    // Finishes a data in that was emptied through scsi_bus_take_byte, which lowers the count but
    // never changes the phase. It does nothing while bytes remain.
    if (bus && bus->phase == SCSI_PHASE_DATA_IN && !bus->buf_count)
        scsi_bus_status(bus, SCSI_STATUS_GOOD);
}

int scsi_bus_read_status(scsi_t *bus)
{
    if (!bus || bus->phase != SCSI_PHASE_STATUS)
        return -1;
    // The status has to be saved first, because scsi_bus_message_in puts its message into the same
    // data field. Message 0 is COMMAND COMPLETE.
    uint8_t status = bus->data;
    scsi_bus_message_in(bus, 0);
    return status;
}

int scsi_bus_read_message(scsi_t *bus)
{
    if (!bus || bus->phase != SCSI_PHASE_MESSAGE_IN)
        return -1;
    // The phase stays MESSAGE IN, so reading again gives the same byte; the bus becomes free
    // through scsi_bus_release.
    return bus->data;
}

void scsi_bus_release(scsi_t *bus)
{
    if (!bus)
        return;
    bus->phase = SCSI_PHASE_BUS_FREE;
    bus->req = bus->bsy = 0;
    bus->req_deferred = 0;
    scsi_5380_bus_freed(bus);
}

void scsi_bus_call_after(scsi_t *bus, uint64_t delay_ns, scsi_call_fn function, void *argument)
{
    if (!bus || !function)
        return;
    // Without a scheduler the function runs before this call returns, so callers must have their
    // state ready by then.
    if (!bus->scheduler) {
        function(argument);
        return;
    }
    // One bus has one callback slot, so a new call replaces a pending one instead of queueing
    // behind it.
    scheduler_cancel(bus->scheduler, on_call_timer, bus);
    bus->call_fn = function;
    bus->call_arg = argument;
    scheduler_schedule(bus->scheduler, on_call_timer, bus, 0, delay_ns ? 0 : 1, delay_ns, false);
}

void scsi_bus_cancel_call(scsi_t *bus)
{
    if (!bus)
        return;
    // Cleared even without a scheduler, so that a later scsi_bus_bind_call finds the slot empty.
    bus->call_fn = nullptr;
    if (bus->scheduler)
        scheduler_cancel(bus->scheduler, on_call_timer, bus);
}

void scsi_bus_bind_call(scsi_t *bus, scsi_call_fn function, void *argument)
{
    // Fills an empty callback slot without scheduling anything, for a timer event that is already
    // pending. A callback that is already set is kept.
    if (!bus || bus->call_fn)
        return;
    bus->call_fn = function;
    bus->call_arg = argument;
}

void scsi_bus_reset(scsi_t *bus)
{
    if (!bus)
        return;
    // The pending call goes first, so that it cannot fire into the bus after the reset.
    scsi_bus_cancel_call(bus);
    scsi_bus_release(bus);
    bus->buf_expected = bus->buf_count = bus->buf_pos = 0;
    for (scsi_slot_t &s : bus->slots) {
        if (s.type == SCSI_TYPE_NONE)
            continue;
        // Each device loses its medium lock and any changed block size, but keeps its image. A
        // drive switched from 512 to 2048 bytes goes back to 512.
        s.prevent_removal = 0;
        if (s.power_on_block_size)
            s.block_size = s.power_on_block_size;
        // Code 0x29 under a unit attention reports the reset to the guest.
        s.unit_attention = 1;
        s.sense_key = SCSI_SENSE_UNIT_ATTENTION;
        s.asc = 0x29;
        s.ascq = 0;
    }
    log_printf(scsi_log(), 2, "bus reset: devices returned to their power-on state");
}

// ---- Target side -------------------------------------------------------------------

bool scsi_buf_ensure(scsi_t *bus, size_t size)
{
    if (size <= bus->buf_capacity)
        return true;
    // Buffer contents survive growth, but the buffer may move, so pointers into it must be fetched
    // again afterwards. On failure, or above the limit, the old buffer and its capacity stay
    // valid.
    uint8_t *grown =
        size <= kBufLimit ? static_cast<uint8_t *>(std::realloc(bus->buf, size)) : nullptr;
    if (!grown) {
        log_printf(scsi_log(), 0, "scsi_buf_ensure: failed to grow transfer buffer to %zu bytes",
                   size);
        return false;
    }
    bus->buf = grown;
    bus->buf_capacity = size;
    return true;
}

void scsi_bus_grow_for(scsi_t *bus, size_t size)
{
    // If the buffer cannot grow, the phase is left as it was; scsi_bus_begin_data_in detects the
    // failure by that.
    if (!scsi_buf_ensure(bus, size))
        return;
    bus->phase = SCSI_PHASE_DATA_IN;
    bus->req = bus->bsy = 1;
    bus->buf_expected = bus->buf_count = size;
    bus->buf_pos = 0;
}

size_t scsi_bus_begin_data_in(scsi_t *bus, size_t size, int64_t allocation)
{
    // The smaller of the data size and the guest's allocation length is sent: 36 bytes with an
    // allocation of 5 gives 5. An allocation of zero or less sends nothing and ends the command
    // with GOOD status.
    size_t n = allocation <= 0 ? 0 : size < (uint64_t)allocation ? size : (size_t)allocation;
    if (!n) {
        scsi_bus_status(bus, SCSI_STATUS_GOOD);
        return 0;
    }
    scsi_bus_grow_for(bus, n);
    return bus->phase == SCSI_PHASE_DATA_IN ? n : 0;
}

// The source must hold at least the returned number of bytes, which may be fewer than the size
// given. A result of 0 means that nothing was copied.
size_t scsi_bus_data_in_copy(scsi_t *bus, const void *source, size_t size, int64_t allocation)
{
    size_t n = scsi_bus_begin_data_in(bus, size, allocation);
    if (n)
        std::memcpy(bus->buf, source, n);
    return n;
}

void scsi_bus_begin_data_out(scsi_t *bus, size_t size)
{
    if (!scsi_buf_ensure(bus, size))
        return;
    bus->phase = SCSI_PHASE_DATA_OUT;
    // REQ stays low for kReqDelayCycles after the phase change, and scsi_bus_stage_byte drops
    // bytes that arrive before it rises. Without a scheduler, settle raises it immediately.
    bus->req = 0;
    bus->bsy = 1;
    bus->req_deferred = 1;
    bus->req_due = bus->scheduler ? scheduler_now(bus->scheduler) + kReqDelayCycles : 0;
    if (!bus->scheduler)
        settle(bus);
    bus->buf_expected = size;
    bus->buf_count = 0;
    scsi_5380_data_out_setup(bus);
}

void scsi_bus_status(scsi_t *bus, uint8_t status)
{
    // Noted before the phase is overwritten, because the 5380 side is told whether this change
    // ended a data in.
    bool data_in_ended = bus->phase == SCSI_PHASE_DATA_IN;
    bus->phase = SCSI_PHASE_STATUS;
    bus->req = bus->bsy = 1;
    bus->req_deferred = 0;
    bus->data = status;
    bus->buf_expected = bus->buf_count = bus->buf_pos = 0;
    scsi_5380_phase_changed(bus, data_in_ended);
}

void scsi_bus_message_in(scsi_t *bus, uint8_t byte)
{
    bus->phase = SCSI_PHASE_MESSAGE_IN;
    bus->req = bus->bsy = 1;
    bus->data = byte;
    scsi_5380_update_irq(bus);
}

void scsi_bus_message_out(scsi_t *bus)
{
    // Remembers the phase that MESSAGE OUT interrupts.
    bus->message_out_phase = bus->phase;
    bus->phase = SCSI_PHASE_MESSAGE_OUT;
    bus->req = bus->bsy = 1;
    scsi_5380_update_irq(bus);
}

bool scsi_bus_append(scsi_t *bus, uint8_t byte, bool reassert_req)
{
    bool command = bus->phase == SCSI_PHASE_COMMAND;
    // Bytes are accepted only in COMMAND and DATA OUT and only up to buf_expected, which keeps the
    // write below inside the buffer.
    if ((!command && bus->phase != SCSI_PHASE_DATA_OUT) || bus->buf_count >= bus->buf_expected)
        return false;
    bus->buf[bus->buf_count++] = byte;
    // The byte is stored before this test, so buf[0] holds the opcode even for the first byte. For
    // opcode 0x28 the tenth byte starts the command. Executing or completing a command may change
    // phase and REQ, so REQ is raised again only when neither happened.
    if (command && bus->buf_count == (uint64_t)scsi_cdb_length(bus->buf[0]))
        scsi_bus_execute(bus);
    else if (!command && bus->buf_count == bus->buf_expected)
        command_complete(bus);
    else if (reassert_req)
        bus->req = 1;
    return true;
}

void scsi_bus_stage_byte(scsi_t *bus, uint8_t byte)
{
    // Settled first, so that a byte arriving after the delay is not dropped for a REQ that is due
    // but not yet raised.
    settle(bus);
    if (!bus->req)
        return;
    if (!scsi_bus_append(bus, byte, false))
        log_printf(scsi_log(), 2, "data-out byte $%02X dropped (phase %d, %zu/%zu staged)", byte,
                   (int)bus->phase, (size_t)bus->buf_count, (size_t)bus->buf_expected);
}

uint8_t scsi_bus_take_byte(scsi_t *bus)
{
    // Nothing is checked: the caller must know that buf_count is above zero, or the count wraps
    // round.
    uint8_t byte = bus->buf[bus->buf_pos++];
    bus->buf_count--;
    return byte;
}

bool phase_arbitration(scsi_t *bus)
{
    // The phase_ functions take one step each. A step from the wrong phase is logged and refused
    // with the bus unchanged, so a guest's wrong sequence cannot disturb a running transfer.
    if (bus->phase != SCSI_PHASE_BUS_FREE) {
        log_declined(bus, "phase_arbitration");
        return false;
    }
    bus->phase = SCSI_PHASE_ARBITRATION;
    return true;
}

bool phase_selection(scsi_t *bus)
{
    // Bus free is accepted too, for an initiator that selects without arbitrating.
    if (bus->phase != SCSI_PHASE_BUS_FREE && bus->phase != SCSI_PHASE_ARBITRATION) {
        log_declined(bus, "phase_selection");
        return false;
    }
    bus->phase = SCSI_PHASE_SELECTION;
    return true;
}

bool phase_command(scsi_t *bus)
{
    if (bus->phase != SCSI_PHASE_SELECTION) {
        log_declined(bus, "phase_command");
        return false;
    }
    bus->phase = SCSI_PHASE_COMMAND;
    bus->req = bus->bsy = 1;
    bus->buf_expected = 12;
    bus->buf_count = 0;
    return true;
}

// ---- Message buffer --------------------------------------------------------------

void scsi_msgbuf_clear(scsi_msgbuf_t *buffer)
{
    *buffer = {};
}

int scsi_msgbuf_put(scsi_msgbuf_t *buffer, uint8_t byte)
{
    // A full buffer refuses the byte and keeps what it has, so the caller must check the result.
    if (buffer->out_count >= sizeof buffer->out)
        return 0;
    buffer->out[buffer->out_count++] = byte;
    return 1;
}

int scsi_msgbuf_has_in(const scsi_msgbuf_t *buffer)
{
    return buffer->in_pos < buffer->in_count;
}

int scsi_msgbuf_take_in(scsi_msgbuf_t *buffer, uint8_t *out)
{
    if (!scsi_msgbuf_has_in(buffer))
        return 0;
    *out = buffer->in[buffer->in_pos++];
    return 1;
}

void scsi_msgbuf_parse(scsi_msgbuf_t *buffer, const scsi_msg_caps_t *caps, scsi_msg_result_t *out)
{
    *out = {};
    // Each reply replaces the previous one, so after several negotiation messages in one buffer
    // only the answer to the last is left to read.
    auto reply = [buffer](std::initializer_list<uint8_t> bytes) {
        buffer->in_count = 0;
        for (uint8_t b : bytes)
            buffer->in[buffer->in_count++] = b;
        buffer->in_pos = 0;
    };
    size_t i = 0;
    while (i < buffer->out_count) {
        uint8_t b = buffer->out[i];
        // IDENTIFY is any byte with the top bit set, so it is tested before the single message
        // codes.
        if (b & 0x80) {
            out->identify = 1;
            i++;
            continue;
        }
        if (b != 0x01) {
            if (b == 0x06 || b == 0x0C)
                out->abort = 1;
            else if (b == 0x07)
                out->reject = 1;
            i++;
            continue;
        }
        // An extended message is its code, a length byte and that many more bytes. If its end has
        // not arrived, out_count is kept, so the next call parses the buffer again from the start
        // with the added bytes. A message 01 03 01 with two bytes to follow needs five in all.
        if (i + 1 >= buffer->out_count || i + 2 + buffer->out[i + 1] > buffer->out_count) {
            out->incomplete = 1;
            return;
        }
        uint8_t length = buffer->out[i + 1];
        const uint8_t *body = &buffer->out[i + 2];
        // The length is compared first, so the body is read only when those bytes are known to be
        // there.
        if (length == 3 && body[0] == 0x01) {
            // A larger period is slower, so the period is raised to the controller's minimum while
            // the offset is lowered to its maximum. With limits of 25 and 15, a request for 12 and
            // 31 is answered with 25 and 15.
            out->period = body[1] > caps->min_period ? body[1] : caps->min_period;
            out->offset = body[2] < caps->max_offset ? body[2] : caps->max_offset;
            out->sdtr = 1;
            reply({0x01, 0x03, 0x01, out->period, out->offset});
        } else if (length == 2 && body[0] == 0x03) {
            // Wide transfer is agreed only if both sides want it; otherwise the answer is width 0.
            out->wide = caps->wide && body[1] ? 1 : 0;
            out->wdtr = 1;
            reply({0x01, 0x02, 0x03, out->wide});
        } else {
            // An unknown extended message is answered with MESSAGE REJECT, and parsing goes on
            // behind it.
            reply({0x07});
        }
        i += 2 + (size_t)length;
    }
    // Reached only when every message was complete, so the buffer is then free for the next
    // MESSAGE OUT.
    buffer->out_count = 0;
}
