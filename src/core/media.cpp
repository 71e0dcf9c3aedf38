// The machine's image table, media and bays.
#include "core/media.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/storage/disk_model.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/storage/output_door.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

// Opens image files as floppy, hard disk, CD-ROM or ProFile media, puts them into bays and keeps
// the machine's table of open images. media_open fills a media_spec_t with the image and the drive
// identity; the caller sets the unit and passes it to an attach function, directly or through the
// board's operations. Until an attach succeeds the image belongs to the caller, who closes it on
// failure. SCSI bays are turned into a bus and an id by one shared mapping, which attach, query,
// eject and lookup use alike. Reasons for failure go to the system output and often to an optional
// text buffer.
constexpr int kCdromType = 2;
constexpr int kDiskType = 1;
constexpr size_t kPathSize = 1024;
constexpr size_t kCopyPiece = 64 * 1024;

log_category_t *system_log(void)
{
    static log_category_t *cat = log_category_get("system");
    return cat;
}

// Null without a machine or a model. Single operations may be null as well, so callers test the
// table and then the entry before a call.
const board_ops_t *ops_of(const config_t *m)
{
    return m && m->model ? m->model->ops : nullptr;
}

// The result is always terminated and zero-padded: at most size - 1 bytes are copied. size must be
// at least 1, or the subtraction would wrap.
void copy_identity(char *out, size_t size, const char *text)
{
    std::memset(out, 0, size);
    if (text)
        std::memcpy(out, text, strnlen(text, size - 1));
}

// Writable media keep their changes as deltas in the machine's checkpoint
// directory, where quick checkpoints find them.
image_t *open_image(const char *path, int kind, bool writable, int capture, char *error,
                    size_t size)
{
    image_open_spec_t spec = {};
    spec.kind = kind;
    spec.writable = writable;
    spec.floppy_capture = capture;
    spec.delta_dir = checkpoint_machine_dir();
    return image_open(path, &spec, error, size);
}

// The SCSI bus and id of a bay of kind 1, 2 or 5; false for other kinds and
// for card units of 128 and above.
bool scsi_bay(config_t *m, int32_t kind, int32_t unit, scsi_t **bus, int *id)
{
    if (!m)
        return false;
    // True says only that the bay maps to a bus and an id. The bus may still be null when the
    // machine lacks it, and the unit of the first two kinds is passed on unchecked, so callers
    // test both.
    switch (kind) {
    case MEDIA_BAY_SCSI1:
        *bus = m->scsi1;
        *id = unit;
        return true;
    case MEDIA_BAY_SCSI2:
        *bus = m->scsi2;
        *id = unit;
        return true;
    case MEDIA_BAY_CARD_SCSI:
        // Card units number eight ids per bus: unit 19 is id 3 on card bus 2. The range check must
        // come first, as unit / 8 indexes card_scsi.
        if (unit < 0 || unit >= 8 * CONFIG_CARD_BUSES)
            return false;
        *bus = m->card_scsi[unit / 8];
        *id = unit % 8;
        return true;
    default:
        return false;
    }
}

// Writes the reason a medium was refused for a caller that asked for it.
__attribute__((format(printf, 3, 4))) void tell(char *why, size_t size, const char *fmt, ...)
{
    // Callers hand on their own optional buffer untested; a null or zero-sized one is ignored
    // here, and text that is too long is cut.
    if (!why || !size)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, size, fmt, ap);
    va_end(ap);
}

bool open_cdrom(const char *path, media_spec_t *spec, char *why, size_t why_size)
{
    // No machine is passed in, so the drive comes from the current configuration. Its model
    // decides whether a CD-ROM can be attached at all and supplies the block size and identity,
    // which do not depend on the image.
    config_t *m = system_config_peek();
    const scsi_cdrom_model_t *drive = m && m->model ? m->model->cdrom : nullptr;
    if (!drive) {
        system_printf("Cannot attach a CD-ROM: this machine takes no CD-ROM drive\n");
        tell(why, why_size, "this machine takes no CD-ROM drive");
        return false;
    }
    char error[256];
    image_t *image = open_image(path, IMAGE_KIND_CD, false, 0, error, sizeof error);
    if (!image) {
        system_printf("Failed to open CD-ROM image: %s\n", error);
        tell(why, why_size, "%s", error);
        return false;
    }
    // Only a note in the log: the image is attached all the same.
    if (image_floppy_format(image))
        log_printf(system_log(), 1, "%s: floppy-sized image attached as a CD-ROM", path);
    spec->image = image;
    spec->device_type = kCdromType;
    spec->block_size = (uint16_t)drive->block_size;
    spec->removable = 1;
    copy_identity(spec->vendor, sizeof spec->vendor, drive->vendor);
    copy_identity(spec->product, sizeof spec->product, drive->product);
    copy_identity(spec->revision, sizeof spec->revision, drive->revision);
    system_printf("Attaching SCSI CD-ROM: %s (size: %llu bytes, %u-byte blocks)\n", path,
                  (unsigned long long)image_raw_size(image), (unsigned)spec->block_size);
    return true;
}

// On success the open image belongs to the caller. After the open, each failing step closes it
// before returning, and spec is filled only once nothing more can fail.
bool open_disk(const char *path, media_spec_t *spec, char *why, size_t why_size)
{
    char error[256];
    image_t *image = open_image(path, IMAGE_KIND_HD, true, 0, error, sizeof error);
    if (!image) {
        system_printf("Failed to open image: %s\n", error);
        tell(why, why_size, "%s", error);
        return false;
    }
    // A negative result is a failure, 1 and 2 tell which kind of disk was wrapped, and any other
    // value passes without a message. The failures from here on do not fill why, so
    // system_media_insert finds an empty reason and uses its own wording.
    int wrapped = image_wrap_volume(image);
    if (wrapped < 0) {
        system_printf("Failed to wrap volume: %s\n", path);
        image_close(image);
        return false;
    }
    if (wrapped == 1)
        system_printf("%s: bare HFS volume — wrapped with a partition map and the DODeve driver\n",
                      path);
    else if (wrapped == 2)
        system_printf("%s: partitioned disk without a driver — its HFS partition wrapped with a "
                      "partition map and the DODeve driver\n",
                      path);
    // Read after the wrapping, so that the model is chosen for the image as it will be attached.
    uint64_t size = image_raw_size(image);
    const scsi_disk_model_t *model = disk_model_for_size(size);
    if (!model) {
        log_printf(system_log(), 1, "media_open: drive catalog is empty; cannot attach %s", path);
        image_close(image);
        return false;
    }
    spec->image = image;
    spec->device_type = kDiskType;
    spec->block_size = 512;
    spec->removable = 0;
    copy_identity(spec->vendor, sizeof spec->vendor, model->vendor);
    copy_identity(spec->product, sizeof spec->product, model->product);
    copy_identity(spec->revision, sizeof spec->revision, model->revision);
    log_printf(system_log(), 1, "Attaching SCSI drive: %s as %s %s (size: %llu bytes)", path,
               spec->vendor, spec->product, (unsigned long long)size);
    return true;
}

// The first drive below limit that the board reports free; -1 when none.
int first_free_drive(config_t *m, int limit)
{
    const board_ops_t *ops = ops_of(m);
    // A board that cannot report its drives' state has no free drive here, so the result is -1.
    for (int d = 0; d < limit; d++)
        if (ops && ops->floppy_state && !ops->floppy_state(m, d))
            return d;
    return -1;
}

// Copies from to to: true, or false with the reason said and in why.
bool copy_file(const char *from, const char *to, char *why, size_t why_size)
{
    FILE *in = std::fopen(from, "rb");
    if (!in) {
        // Saved at once, because the printing that follows may change errno before tell uses it.
        const int e = errno;
        system_printf("find-media: cannot read '%s': %s\n", from, std::strerror(e));
        tell(why, why_size, "cannot read '%s': %s", from, std::strerror(e));
        return false;
    }
    // A copy is no more open than its source.
    struct stat source = {};
    // The mask keeps the permission bits alone. If the source cannot be examined, the copy gets
    // HOSTFS_PRIVATE.
    mode_t bits = fstat(fileno(in), &source) == 0 ? source.st_mode & 0777 : HOSTFS_PRIVATE;
    // Whole under a temporary before it takes the name, so that a copy
    // stopped meanwhile leaves the file that stood there.
    output_door_t door;
    char message[512] = "";
    FILE *out = output_door_fopen(&door, to, bits, OUTPUT_DOOR_REPLACE | OUTPUT_DOOR_KEEP_BITS,
                                  message, sizeof message);
    if (!out) {
        std::fclose(in);
        system_printf("find-media: %s\n", message);
        tell(why, why_size, "%s", message);
        return false;
    }
    std::vector<uint8_t> piece(kCopyPiece);
    bool ok = true;
    size_t n;
    // Cleared so that a value found after the loop comes from the copying and not from an earlier
    // call.
    errno = 0;
    while (ok && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0)
        ok = std::fwrite(piece.data(), 1, n, out) == n;
    // fread returns 0 both at the end and on an error, so only ferror tells a complete copy from a
    // broken one.
    ok = ok && !std::ferror(in);
    // Taken before fclose can change it; EIO stands in when a failed read or write left no code.
    const int e = errno ? errno : EIO;
    std::fclose(in);
    // ok tells the door whether the copy is complete. On -ECANCELED the message is replaced by one
    // that names both files and gives the saved cause.
    int rc = output_door_fclose(&door, out, ok, message, sizeof message);
    if (rc == -ECANCELED)
        tell(message, sizeof message, "cannot copy '%s' to '%s': %s", from, to, std::strerror(e));
    if (rc != 0) {
        system_printf("find-media: %s\n", message);
        tell(why, why_size, "%s", message);
    }
    return rc == 0;
}

}  // namespace

// ---- Image table --------------------------------------------------------------

image_t *config_image_at(const config_t *m, int index)
{
    // An index within range may still give null, because removing an image leaves its slot empty.
    if (!m || !m->images || index < 0 || index >= m->images->count || index >= CONFIG_IMAGE_SLOTS)
        return nullptr;
    return m->images->items[index];
}

// Counts slots, including emptied ones, so it is the bound for a loop over config_image_at and not
// the number of open images.
int config_image_count(const config_t *m)
{
    return m && m->images ? m->images->count : 0;
}

int config_image_capacity(void)
{
    return CONFIG_IMAGE_SLOTS;
}

config_image_table_t *config_image_list(config_t *m)
{
    return m ? m->images : nullptr;
}

void config_add_image(config_t *m, image_t *image)
{
    if (!m || !m->images || !image)
        return;
    config_image_table_t *t = m->images;
    // A second entry would close the image twice when the machine goes.
    for (int i = 0; i < t->count; i++)
        if (t->items[i] == image)
            return;
    // Empty slots are reused before the table grows. This has to be a second loop: with an empty
    // slot 0 and the image already in slot 1, a single pass would store it again in slot 0 before
    // meeting it.
    for (int i = 0; i < t->count; i++) {
        if (!t->items[i]) {
            t->items[i] = image;
            return;
        }
    }
    if (t->count >= CONFIG_IMAGE_SLOTS) {
        log_printf(system_log(), 1, "config_add_image: image table full (max %d), dropping image",
                   CONFIG_IMAGE_SLOTS);
        return;
    }
    t->items[t->count++] = image;
}

void config_remove_image(config_t *m, image_t *image)
{
    if (!m || !m->images || !image)
        return;
    for (int i = 0; i < m->images->count; i++) {
        if (m->images->items[i] == image) {
            // The slot is emptied, not closed up, so the other images keep their indices. An image
            // that is not in the table is not closed.
            m->images->items[i] = nullptr;
            image_close(image);
            return;
        }
    }
}

// ---- Opening and attaching -------------------------------------------------------

bool media_open(int32_t kind, bool as_cdrom, const char *path, media_spec_t *spec, char *why,
                size_t why_size)
{
    // When this returns true the caller owns spec->image and must attach or close it. The unit is
    // left at 0, so the caller has to set it before attaching.
    if (!spec)
        return false;
    *spec = {};
    spec->kind = kind;
    if (!path || !*path) {
        system_printf("Cannot attach: no image path\n");
        return false;
    }
    // A ProFile gets only its kind and image: no drive identity or block size is set, and as_cdrom
    // is ignored.
    if (kind == MEDIA_BAY_PROFILE) {
        char error[256];
        spec->image = open_image(path, IMAGE_KIND_PROFILE, true, 0, error, sizeof error);
        if (!spec->image) {
            system_printf("Failed to open ProFile image: %s\n", error);
            tell(why, why_size, "%s", error);
        }
        return spec->image != nullptr;
    }
    return as_cdrom ? open_cdrom(path, spec, why, why_size) : open_disk(path, spec, why, why_size);
}

// spec->unit is a SCSI id here, not a bay unit; system_bay_attach converts it first. On -1 the
// image has not been added to the table and is still the caller's to close.
int system_attach_scsi_image(config_t *m, scsi_t *bus, const media_spec_t *spec)
{
    if (!bus || !spec)
        return -1;
    // The refusal goes one way: a disk cannot go into a CD-ROM drive's slot, while a CD may go to
    // an id that holds no CD-ROM drive.
    bool cd_drive = scsi_slot_is_cdrom(bus, spec->unit);
    if (spec->device_type != kCdromType && cd_drive) {
        const char *path = image_path(spec->image);
        system_printf("Cannot attach %s at SCSI id %d: that is a CD-ROM drive (insert a CD there "
                      "instead)\n",
                      path ? path : "the image", spec->unit);
        return -1;
    }
    config_add_image(m, spec->image);
    // A CD put into an existing drive keeps that drive's identity and block size, so a change of
    // disc does not look like a change of drive. Elsewhere the identity that media_open chose is
    // used.
    const scsi_cdrom_model_t *drive = cd_drive ? scsi_cdrom_model_at(bus, spec->unit) : nullptr;
    if (spec->device_type == kCdromType && drive)
        scsi_attach_device(bus, spec->unit, drive->vendor, drive->product, drive->revision,
                           spec->image, kCdromType, drive->block_size, true);
    else
        scsi_attach_device(bus, spec->unit, spec->vendor, spec->product, spec->revision,
                           spec->image, spec->device_type, spec->block_size, spec->removable);
    return 0;
}

bool system_attach_cdrom(config_t *m, scsi_t *bus, const char *path, int id)
{
    if (!bus) {
        system_printf("Cannot attach CD-ROM %s: this machine has no SCSI bus\n", path ? path : "");
        return false;
    }
    media_spec_t spec;
    // The kind only steers media_open away from the ProFile case; the disc goes to the bus that
    // was passed in, whichever that is.
    if (!media_open(MEDIA_BAY_SCSI1, true, path, &spec))
        return false;
    spec.unit = id;
    if (system_attach_scsi_image(m, bus, &spec) != 0) {
        image_close(spec.image);
        return false;
    }
    return true;
}

image_t *system_scsi_image_at(scsi_t *bus, int id)
{
    // Ids 0 to 6 are looked up. Any other id, or a null bus, gives null, so system_scsi_has_image
    // answers false for it.
    return bus && id >= 0 && id <= 6 ? scsi_device_image(bus, id) : nullptr;
}

bool system_scsi_has_image(scsi_t *bus, int id)
{
    return system_scsi_image_at(bus, id) != nullptr;
}

int system_scsi_eject(scsi_t *bus, int id)
{
    if (!bus || id < 0 || id > 6)
        return -1;
    // Two codes are translated: 1 becomes 0 for success, and -2 is passed on so that callers can
    // tell it from the plain failure -1.
    switch (scsi_eject(bus, id)) {
    case 1:
        return 0;
    case -2:
        return -2;
    default:
        return -1;
    }
}

// ---- Bays -------------------------------------------------------------------------

int system_bay_attach(config_t *m, const media_spec_t *spec)
{
    if (!m || !spec)
        return -1;
    // The drive takes the floppy before the image enters the table, so a refused image is not left
    // there. Whenever this function returns -1 the image remains the caller's, and
    // system_media_insert closes it.
    if (spec->kind == MEDIA_BAY_FLOPPY) {
        const board_ops_t *ops = ops_of(m);
        if (!ops || !ops->floppy_insert || ops->floppy_insert(m, spec->unit, spec->image) != 0)
            return -1;
        config_add_image(m, spec->image);
        return 0;
    }
    scsi_t *bus = nullptr;
    int id = 0;
    if (!scsi_bay(m, spec->kind, spec->unit, &bus, &id))
        return -1;
    // The unit is rewritten in a copy, leaving the caller's spec as it was: card unit 10 becomes
    // id 2 on card bus 1.
    media_spec_t at = *spec;
    at.unit = id;
    return system_attach_scsi_image(m, bus, &at);
}

bool system_bay_query(config_t *m, int32_t kind, int32_t unit)
{
    if (!m)
        return false;
    if (kind == MEDIA_BAY_FLOPPY) {
        const board_ops_t *ops = ops_of(m);
        // A board that cannot report the drive's state counts as occupied, so that
        // system_media_insert does not put a second disk in. A SCSI bay that cannot be mapped
        // counts as empty instead, and its attach fails.
        return !ops || !ops->floppy_state || ops->floppy_state(m, unit);
    }
    scsi_t *bus = nullptr;
    int id = 0;
    return scsi_bay(m, kind, unit, &bus, &id) && system_scsi_has_image(bus, id);
}

int system_bay_eject(config_t *m, int32_t kind, int32_t unit)
{
    if (!m)
        return -1;
    // Floppies are ejected through the controller itself, not through the board's operations as in
    // insertion and query.
    if (kind == MEDIA_BAY_FLOPPY)
        return m->floppy && unit >= 0 && floppy_eject(m->floppy, unit) ? 0 : -1;
    scsi_t *bus = nullptr;
    int id = 0;
    return scsi_bay(m, kind, unit, &bus, &id) ? system_scsi_eject(bus, id) : -1;
}

// A floppy bay gives null, since scsi_bay maps only the SCSI kinds.
image_t *system_bay_device(config_t *m, int32_t kind, int32_t unit)
{
    scsi_t *bus = nullptr;
    int id = 0;
    return scsi_bay(m, kind, unit, &bus, &id) ? system_scsi_image_at(bus, id) : nullptr;
}

image_t *system_bay_lookup(config_t *m, int32_t kind, int32_t unit)
{
    const board_ops_t *ops = ops_of(m);
    // The board's answer is final, even when it is null. system_bay_device does not call back into
    // the board, so a board may use it without endless recursion.
    if (ops && ops->bay_device)
        return ops->bay_device(m, kind, unit);
    return system_bay_device(m, kind, unit);
}

// ---- Commands ------------------------------------------------------------------------

int system_media_insert(config_t *m, const media_bay_t *bay, bool as_cdrom, const char *path,
                        char *message, size_t size, char *why, size_t why_size)
{
    // With no message buffer the text goes to this one byte, so the code below can write messages
    // without testing for null each time.
    char scratch[1];
    if (!message || !size) {
        message = scratch;
        size = sizeof scratch;
    }
    message[0] = '\0';
    const board_ops_t *ops = ops_of(m);
    if (!ops || !ops->bay_attach || !bay) {
        std::snprintf(message, size, "no machine is running");
        return -1;
    }
    const char *name = bay->name ? bay->name : "the bay";
    // A board without a query skips this test, and its bay_attach alone decides.
    if (ops->bay_query && ops->bay_query(m, bay->kind, bay->unit)) {
        std::snprintf(message, size, "%s is occupied; eject it first", name);
        return -1;
    }
    media_spec_t spec;
    char reason[256] = "";
    if (!media_open(bay->kind, as_cdrom, path, &spec, reason, sizeof reason)) {
        // The medium's own words ("'x' is empty") say what is wrong with it.
        if (reason[0])
            std::snprintf(message, size, "%s", reason);
        else
            std::snprintf(message, size, "cannot open '%s'", path ? path : "");
        // why carries only the medium's own reason and becomes empty when there is none; message
        // always gets a full sentence.
        tell(why, why_size, "%s", reason);
        return -1;
    }
    spec.unit = bay->unit;
    if (ops->bay_attach(m, &spec) != 0) {
        // The image did not go into the bay, so it is still owned here and must be closed. path is
        // not null at this point, because media_open refuses a null or empty one.
        image_close(spec.image);
        std::snprintf(message, size, "%s cannot take '%s'", name, path);
        return -1;
    }
    return 0;
}

int system_media_eject(config_t *m, int32_t kind, int32_t unit)
{
    const board_ops_t *ops = ops_of(m);
    return ops && ops->bay_eject ? ops->bay_eject(m, kind, unit) : -1;
}

// A drive of -1 picks the first free one. flags of 0 opens the image read-only, -1 opens it
// writable with capture turned on, and any other value opens it writable without capture.
int system_floppy_insert(const char *path, int drive, int flags, char *why, size_t why_size)
{
    static const char kCommand[] = "fd insert";
    config_t *m = system_config();
    if (!m) {
        system_printf("fd insert: emulator config not initialized.\n");
        tell(why, why_size, "no machine is running");
        return -1;
    }
    // The controller's own count is used when there is one, otherwise the count for the machine.
    // At most two drives are accepted: with three, the limit is 2 and only -1, 0 and 1 pass the
    // check below.
    int count = m->floppy ? floppy_drive_count(m->floppy) : machine_floppy_count(m);
    int limit = std::min(count, 2);
    if (drive < -1 || drive >= limit) {
        system_printf("%s: no machine.floppy.drive[%d] (this machine has %d).\n", kCommand, drive,
                      limit);
        tell(why, why_size, "no floppy drive %d (this machine has %d)", drive, limit);
        return -1;
    }
    const board_ops_t *ops = ops_of(m);
    if (drive == -1) {
        if (limit <= 0) {
            system_printf("%s: this machine has no floppy drive.\n", kCommand);
            tell(why, why_size, "this machine has no floppy drive");
            return -1;
        }
        drive = first_free_drive(m, limit);
        if (drive < 0) {
            system_printf("%s: no free floppy drive.\n", kCommand);
            tell(why, why_size, "no free floppy drive");
            return -1;
        }
    } else if (!ops || !ops->floppy_state || ops->floppy_state(m, drive)) {
        // Also reached when the board cannot report the drive's state: a drive not known to be
        // free is treated as occupied.
        system_printf("%s: machine.floppy.drive[%d] is already occupied.\n", kCommand, drive);
        tell(why, why_size, "floppy drive %d is occupied; eject it first", drive);
        return -1;
    }
    char error[256];
    image_t *image =
        open_image(path, IMAGE_KIND_FLOPPY, flags != 0, flags == -1 ? 1 : 0, error, sizeof error);
    if (!image) {
        system_printf("fd insert: %s\n", error);
        tell(why, why_size, "%s", error);
        return -1;
    }
    // The image enters the table only once the drive has accepted it. A refusal, or a board that
    // has no insert operation, falls through to the end, where the image is closed.
    if (ops && ops->floppy_insert && ops->floppy_insert(m, drive, image) == 0) {
        config_add_image(m, image);
        system_printf("fd insert: inserted %s into machine.floppy.drive[%d].\n", path, drive);
        return 0;
    }
    system_printf("fd insert: machine.floppy.drive[%d] refused %s.\n", drive, path);
    tell(why, why_size, "floppy drive %d refused '%s'", drive, path);
    image_close(image);
    return -1;
}

int system_hd_attach(scsi_t *bus, const char *path, int id)
{
    if (id < 0 || id >= 8) {
        system_printf("hd attach: invalid SCSI ID %d (expected 0..7)\n", id);
        return -1;
    }
    config_t *m = system_config();
    if (!m) {
        system_printf("hd attach: emulator not initialized.\n");
        return -1;
    }
    // A null bus means the machine's first SCSI bus; if that is null too, the machine has none.
    if (!bus)
        bus = m->scsi1;
    if (!bus) {
        system_printf("Cannot attach %s: this machine has no SCSI bus\n", path ? path : "");
        return -1;
    }
    media_spec_t spec;
    if (!media_open(MEDIA_BAY_SCSI1, false, path, &spec))
        return -1;
    spec.unit = id;
    if (system_attach_scsi_image(m, bus, &spec) != 0) {
        // A refused image has not entered the table, so closing it here does not close it twice.
        image_close(spec.image);
        return -1;
    }
    return 0;
}

// Returns 0 when a floppy image was found and, if asked for, copied; otherwise 1. Entries come in
// readdir's order, which is not sorted, so with several floppy images the one chosen depends on
// the host's file system.
int system_find_media(const char *folder, const char *copy_to, char *why, size_t why_size)
{
    DIR *dir = opendir(folder ? folder : "");
    if (!dir) {
        const int e = errno;
        system_printf("find-media: cannot open '%s': %s\n", folder ? folder : "", std::strerror(e));
        tell(why, why_size, "cannot open '%s': %s", folder ? folder : "", std::strerror(e));
        return 1;
    }
    char found[kPathSize] = "";
    while (struct dirent *e = readdir(dir)) {
        // Skips "." and ".." along with hidden files.
        if (e->d_name[0] == '.')
            continue;
        char path[kPathSize];
        int n = std::snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
        struct stat st = {};
        // A path cut to fit the buffer could name a different file, so an entry whose path is too
        // long is passed over, as is anything but a regular file.
        if (n < 0 || (size_t)n >= sizeof path || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Each candidate is opened read-only just to learn its format, and closed before the next
        // one is tried.
        image_t *image = image_open_readonly(path);
        bool floppy = image && image_floppy_format(image);
        image_close(image);
        if (floppy) {
            // n + 1 takes the terminator along. It fits because n is below the buffer size, which
            // both arrays share.
            std::memcpy(found, path, (size_t)n + 1);
            break;
        }
    }
    closedir(dir);
    if (!found[0])
        return 1;
    // The copy comes before the printing, so a path is printed only when the whole command
    // succeeded. It is the path of the image found, not of the copy.
    if (copy_to && *copy_to && !copy_file(found, copy_to, why, why_size))
        return 1;
    system_printf("%s\n", found);
    return 0;
}
