/*
 * Keeps the table of devices on a SCSI bus, one slot per ID, with each drive's identity, flags and
 * current image. Attaching fills a slot and ejecting empties it, and both announce the medium
 * change as an event. A CD-ROM drive has to be attached before its disc, because the later attach
 * carries the drive's model over from the slot. Checkpoints store images and models as list
 * positions, which restoring turns back into pointers.
 */
#include "core/peripherals/scsi_bus.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/event.h"
#include "core/media.h"
#include "core/peripherals/scsi_cdrom_model.h"
#include "core/storage/image.h"
#include "core/system.h"

namespace {

// A null image means no medium. A non-null cdrom, not the type, is what makes the drive survive an
// eject.
struct scsi_slot_t {
    bool present;
    int type;  // 1 hard disk, 2 CD-ROM
    uint32_t block_size;
    bool removable;
    bool locked;
    char vendor[9];
    char product[17];
    char revision[5];
    const scsi_cdrom_model_t *cdrom;  // the drive's model, for a CD-ROM drive
    image_t *image;
};

// One slot as the checkpoint keeps it.
struct scsi_slot_block_t {
    uint8_t present;
    uint8_t type;
    uint8_t removable;
    uint8_t locked;
    uint32_t block_size;
    int32_t image_index;  // position in the "images" list, -1 none
    int32_t cdrom_model;  // index into scsi_cdrom_models, -1 none
    char vendor[9];
    char product[17];
    char revision[5];
    uint8_t pad;
};
// Four flag bytes, three 4-byte fields (12) and 9 + 17 + 5 text bytes make 47; pad brings it to
// 48. Another size or field order would no longer match checkpoints already saved.
static_assert(sizeof(scsi_slot_block_t) == 48, "one slot is a 48-byte block");

constexpr const char *kSlotType = "scsi_slot";

// Cuts the text to size - 1 bytes and always terminates it: a 20-character product keeps 16 in its
// 17-byte field. The rest is zeroed, and null gives empty text.
void copy_text(char *out, size_t size, const char *text)
{
    std::memset(out, 0, size);
    if (text)
        std::memcpy(out, text, strnlen(text, size - 1));
}

}  // namespace

struct scsi_t {
    config_t *machine;
    scsi_slot_t slots[SCSI_IDS];
};

namespace {

// The bounds check for the public calls below: a null bus or an ID outside 0..SCSI_IDS - 1 gives
// null.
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

// Expects a zeroed slot, since cdrom and image are left alone when the block says there is none.
void restore_slot(scsi_slot_t &s, const scsi_slot_block_t &b, const config_image_table_t *images,
                  checkpoint_t *stream)
{
    s.present = b.present;
    s.type = b.type;
    s.removable = b.removable;
    s.locked = b.locked;
    s.block_size = b.block_size;
    copy_text(s.vendor, sizeof s.vendor, b.vendor);
    copy_text(s.product, sizeof s.product, b.product);
    copy_text(s.revision, sizeof s.revision, b.revision);
    // Only -1 means no model. Any other index outside the model table fails the checkpoint.
    if (b.cdrom_model >= 0 && b.cdrom_model < SCSI_CDROM_MODEL_COUNT)
        s.cdrom = &scsi_cdrom_models[b.cdrom_model];
    else if (b.cdrom_model != -1)
        ckpt_fail(stream);
    // The image must be in the list the caller restored; a position past its end, or an entry that
    // is null, fails the checkpoint.
    if (b.image_index >= 0) {
        if (images && b.image_index < images->count && images->items[b.image_index])
            s.image = images->items[b.image_index];
        else
            ckpt_fail(stream);
    }
}

}  // namespace

scsi_t *scsi_init(config_t *machine, checkpoint_t *stream, config_image_table_t *images,
                  const char *)
{
    // Zeroed memory is the state of an empty bus, so without a stream nothing more is needed.
    scsi_t *bus = static_cast<scsi_t *>(std::calloc(1, sizeof(scsi_t)));
    if (!bus)
        return nullptr;
    bus->machine = machine;
    if (!stream)
        return bus;
    for (scsi_slot_t &s : bus->slots) {
        scsi_slot_block_t b = {};
        ckpt_read(stream, &b, sizeof b, kSlotType, __FILE__, __LINE__);
        restore_slot(s, b, images, stream);
    }
    return bus;
}

void scsi_bus_free(scsi_t *bus)
{
    std::free(bus);
}

void scsi_checkpoint(scsi_t *bus, checkpoint_t *stream)
{
    if (!bus)
        return;
    // Empty slots are written too, so the stream holds SCSI_IDS blocks in ID order, just as
    // scsi_init reads them.
    for (const scsi_slot_t &s : bus->slots) {
        scsi_slot_block_t b = {};
        b.present = s.present;
        b.type = (uint8_t)s.type;
        b.removable = s.removable;
        b.locked = s.locked;
        b.block_size = s.block_size;
        b.image_index = s.image ? image_checkpoint_index(s.image) : -1;
        // The distance from the start of the model table is the index, so cdrom must point into
        // that table: its third entry is saved as 2.
        b.cdrom_model = s.cdrom ? (int32_t)(s.cdrom - scsi_cdrom_models) : -1;
        copy_text(b.vendor, sizeof b.vendor, s.vendor);
        copy_text(b.product, sizeof b.product, s.product);
        copy_text(b.revision, sizeof b.revision, s.revision);
        ckpt_write(stream, &b, sizeof b, kSlotType, __FILE__, __LINE__);
    }
}

// Leaves an empty, unlocked drive; whatever the slot held before is overwritten.
void scsi_attach_cdrom_drive(scsi_t *bus, int id, const scsi_cdrom_model_t *model)
{
    scsi_slot_t *s = slot_at(bus, id);
    if (!s || !model)
        return;
    *s = {};
    s->present = true;
    s->type = 2;
    s->removable = true;
    s->block_size = model->block_size;
    s->cdrom = model;
    copy_text(s->vendor, sizeof s->vendor, model->vendor);
    copy_text(s->product, sizeof s->product, model->product);
    copy_text(s->revision, sizeof s->revision, model->revision);
}

// Goes by the model, so a type 2 device attached without a drive before it counts as false.
bool scsi_slot_is_cdrom(const scsi_t *bus, int id)
{
    const scsi_slot_t *s = slot_at(bus, id);
    return s && s->cdrom;
}

const scsi_cdrom_model_t *scsi_cdrom_model_at(const scsi_t *bus, int id)
{
    const scsi_slot_t *s = slot_at(bus, id);
    return s ? s->cdrom : nullptr;
}

void scsi_attach_device(scsi_t *bus, int id, const char *vendor, const char *product,
                        const char *revision, image_t *image, int type, uint32_t block_size,
                        bool removable)
{
    scsi_slot_t *s = slot_at(bus, id);
    if (!s)
        return;
    // Saved before the slot is wiped, so a disc put into a CD-ROM drive keeps the drive's model. A
    // device of another type drops it.
    const scsi_cdrom_model_t *cdrom = s->cdrom;
    *s = {};
    s->present = true;
    s->type = type;
    s->block_size = block_size;
    s->removable = removable;
    s->cdrom = type == 2 ? cdrom : nullptr;
    s->image = image;
    copy_text(s->vendor, sizeof s->vendor, vendor);
    copy_text(s->product, sizeof s->product, product);
    copy_text(s->revision, sizeof s->revision, revision);
    emit_media(id, image != nullptr);
}

image_t *scsi_device_image(const scsi_t *bus, int id)
{
    const scsi_slot_t *s = slot_at(bus, id);
    return s ? s->image : nullptr;
}

// Returns 1 when a medium was taken out, 0 when there was none, -2 when the drive is locked and -1
// for a bad ID or the initiator's 7. The empty check comes first, so a locked drive without a
// medium gives 0.
int scsi_eject(scsi_t *bus, int id)
{
    scsi_slot_t *s = slot_at(bus, id);
    if (!s || id == 7)
        return -1;
    if (!s->image)
        return 0;
    if (s->locked)
        return -2;
    image_t *image = s->image;
    // The slot lets go of the image before it is removed or closed below, so it never points to a
    // closed one.
    s->image = nullptr;
    if (!s->cdrom)
        *s = {};  // a disk leaves with its medium; a CD-ROM drive stays
    // The table owns what it holds; a medium left out of a full table was
    // held by this drive alone.
    bool in_table = false;
    for (int i = 0; i < config_image_count(bus->machine); i++)
        in_table = in_table || config_image_at(bus->machine, i) == image;
    if (in_table)
        config_remove_image(bus->machine, image);
    else
        image_close(image);
    emit_media(id, false);
    return 1;
}

void scsi_set_medium_locked(scsi_t *bus, int id, bool locked)
{
    if (scsi_slot_t *s = slot_at(bus, id))
        s->locked = locked;
}
