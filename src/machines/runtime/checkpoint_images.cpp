#include "machines/runtime/checkpoint_images.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/storage/image.h"
#include "core/storage/storage.h"
#include "core/storage/storage_cache.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

constexpr uint32_t kTextCap = 4096;
// A base, a delta and a journal per image of the table, with room to spare.
constexpr int kCreatedCap = 32;
constexpr uint8_t kFlagWritable = 1;
constexpr uint8_t kFlagWrapped = 2;

// The fields of one image reference before anything is opened.
struct image_ref_t {
    char *path;
    uint8_t flags;
    uint8_t kind;
    uint64_t size;
    char *instance;
    char *source_key;
    image_modified_t modified;
    int64_t saved_second;  // of the host's clock; with saved_second_known
    bool saved_second_known;
    ~image_ref_t()
    {
        std::free(path);
        std::free(instance);
        std::free(source_key);
    }
};

// A file a restore made, known by its identity: only that file is removed
// again, from the folder it was made in.
struct made_t {
    char *path;
    uint64_t device, inode;
};

// The files restores made (recreated bases, new deltas) since the list was
// last kept or removed: a refused restore takes them away again.
made_t created[kCreatedCap];
int created_count;

// Notes a file this restore made; when it cannot be noted it is removed at
// once and the restore refused, so that nothing stays behind unnoted.
bool note_created(const char *path, uint64_t device, uint64_t inode)
{
    char *copy = created_count < kCreatedCap ? strdup(path) : nullptr;
    if (!copy) {
        storage_remove_file(path, device, inode);
        system_printf("Error: too many files made while restoring checkpoint\n");
        return false;
    }
    created[created_count++] = {copy, device, inode};
    return true;
}

// Removes the files noted from position `from` on.
void remove_created_from(int from)
{
    while (created_count > from) {
        made_t &made = created[--created_count];
        storage_remove_file(made.path, made.device, made.inode);
        std::free(made.path);
    }
}

bool exists(const char *path)
{
    return path && access(path, F_OK) == 0;
}

bool ends_with_dmg(const char *path)
{
    size_t n = std::strlen(path);
    return n >= 4 && strcasecmp(path + n - 4, ".dmg") == 0;
}

// A base file a file checkpoint needs but the host lost: made again empty,
// for the storage snapshot to fill, once the snapshot that follows in the
// stream is known to be whole and of the recorded size. A file that exists
// is never touched here.
bool recreate_base(const image_ref_t &r, checkpoint_t *stream)
{
    if (exists(r.path))
        return true;
    if (!storage_snapshot_ahead(stream, r.size)) {
        ckpt_refuse(stream,
                    "the checkpoint does not hold the %llu bytes of the missing base %s; it is not "
                    "recreated",
                    (unsigned long long)r.size, r.path);
        return false;
    }
    // Made exclusively: a file that appeared meanwhile is not this restore's
    // to size or to remove.
    uint64_t stored = image_kind_stored_size(r.kind, r.size);
    int rc = ends_with_dmg(r.path) ? image_create_udif_file(r.path, stored)
                                   : image_create_raw_file_new(r.path, stored);
    if (rc != 0) {
        ckpt_refuse(stream, "cannot recreate the missing base %s while restoring checkpoint",
                    r.path);
        return false;
    }
    // Just made exclusively: what stands at the name is the file made.
    struct stat st = {};
    if (lstat(r.path, &st) != 0)
        return false;
    return note_created(r.path, st.st_dev, st.st_ino);
}

image_t *open_base(const image_ref_t &r, bool quick, checkpoint_t *stream)
{
    image_open_spec_t spec = {};
    spec.kind = r.kind;
    spec.writable = r.flags & kFlagWritable;
    if (spec.writable && quick && r.instance)
        spec.delta_base = r.instance;  // continue the delta the checkpoint relies on
    else if (spec.writable)
        spec.delta_dir = checkpoint_machine_dir();
    char error[1024];
    image_t *image = image_open(r.path, &spec, error, sizeof error);
    if (!image)
        ckpt_refuse(stream, "the checkpoint's disk %s did not open: %s", r.path, error);
    return image;
}

// Fails the stream, closes what was opened and removes the files made from
// position `from` of the list on; NULL for the caller to return.
image_t *refuse(checkpoint_t *stream, image_t *image, int from)
{
    ckpt_fail(stream);
    image_close(image);
    remove_created_from(from);
    return nullptr;
}

// Notes the image's delta and journal when opening it made them, as its
// store says: a quick checkpoint's delta it continues, with every disk write
// since the machine was made, is never among them.
bool note_new_delta(image_t *image)
{
    const storage_t *store = image_storage(image);
    uint64_t delta_device = 0, delta_inode = 0, journal_device = 0, journal_inode = 0;
    const char *delta =
        storage_made_delta(store) && storage_file_id(store, false, &delta_device, &delta_inode)
            ? image_delta_file(image)
            : nullptr;
    const char *journal =
        storage_made_journal(store) && storage_file_id(store, true, &journal_device, &journal_inode)
            ? image_journal_file(image)
            : nullptr;
    if (delta && !note_created(delta, delta_device, delta_inode)) {
        if (journal)
            storage_remove_file(journal, journal_device, journal_inode);
        return false;
    }
    return !journal || note_created(journal, journal_device, journal_inode);
}

// A quick checkpoint's disk writes are kept in the image's delta, not in the
// checkpoint: when the delta is gone the checkpoint cannot be restored, and
// the likely cause, a cleared storage cache folder, is named.
void say_writes_missing(checkpoint_t *stream, const image_ref_t &r, const char *delta)
{
    std::string file = delta ? delta : "";
    std::string folder = file.substr(0, file.rfind('/'));
    const char *disk = r.path ? r.path : "a blank disk";
    if (storage_cache_name_in(file.c_str()))
        ckpt_refuse(
            stream,
            "the checkpoint's disk writes to %s are missing: %s is no longer in the storage "
            "cache folder %s (clearing that folder makes quick checkpoints unrestorable)",
            disk, file.c_str(), folder.c_str());
    else
        ckpt_refuse(stream, "the checkpoint's disk writes to %s are missing: %s is gone", disk,
                    file.c_str());
}

// The fields of one image reference; false when the stream failed.
bool read_ref(checkpoint_t *stream, image_ref_t *r)
{
    r->path = ckpt_read_string(stream, kTextCap, "image path");
    ckpt_read(stream, &r->flags, sizeof r->flags, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &r->kind, sizeof r->kind, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &r->size, sizeof r->size, nullptr, __FILE__, __LINE__);
    r->instance = ckpt_read_string(stream, kTextCap, "image instance path");
    r->source_key = ckpt_read_string(stream, kTextCap, "image source key");
    r->modified = image_modified_read(stream);
    r->saved_second_known = image_saved_second_read(stream, &r->saved_second);
    return !ckpt_failed(stream);
}

}  // namespace

image_t *checkpoint_images_read_one(checkpoint_t *stream)
{
    image_ref_t r = {};
    if (!read_ref(stream, &r))
        return nullptr;
    const int from = created_count;
    if (r.kind > IMAGE_KIND_PROFILE) {
        ckpt_refuse(stream, "image kind %u in the checkpoint is not one this build knows",
                    (unsigned)r.kind);
        r.kind = IMAGE_KIND_NONE;
        return refuse(stream, nullptr, from);
    }
    bool file = ckpt_is_file(stream);
    image_t *image = nullptr;
    if (r.path) {
        if (file && r.size > 0 && !recreate_base(r, stream))
            return refuse(stream, nullptr, from);
        image = open_base(r, !file, stream);
        if (!image)
            return refuse(stream, nullptr, from);
        if (!note_new_delta(image))
            return refuse(stream, image, from);
        const char *now = image_source_key(image);
        if (!file && r.source_key && now && *now && std::strcmp(now, r.source_key) != 0) {
            ckpt_refuse(
                stream,
                "%s is not the image the checkpoint was saved with (it was %s, it is now %s)",
                r.path, r.source_key, now);
            return refuse(stream, image, from);
        }
        // The key holds the second the file was last changed in; a change
        // within that second shows only in the nanoseconds. A reference saved
        // before they were recorded is taken by its second.
        const image_modified_t was = r.modified, is = image_modified(image);
        if (!file && was.known && is.known &&
            (was.seconds != is.seconds || was.nanoseconds != is.nanoseconds)) {
            ckpt_refuse(stream,
                        "%s is not the image the checkpoint was saved with (it was last changed at "
                        "%lld.%09u, it is now last changed at %lld.%09u)",
                        r.path, (long long)was.seconds, was.nanoseconds, (long long)is.seconds,
                        is.nanoseconds);
            return refuse(stream, image, from);
        }
        // A file system that keeps whole seconds records no nanoseconds: a
        // change made after the checkpoint within the second the file was
        // last changed in keeps its time. That second can hold such a
        // change only when it had not passed as the checkpoint was taken;
        // FAT's two-second steps record a change in an odd second as the
        // even one before it, so the checkpoint's second counts from there.
        if (!file && was.known && was.nanoseconds == 0 && r.saved_second_known &&
            was.seconds >= image_even_second(r.saved_second)) {
            ckpt_refuse(stream,
                        "%s was last changed at %lld, not before the second the checkpoint was "
                        "taken in, and its time holds whole seconds: a change since cannot be "
                        "told from a change made in the same second; save a checkpoint to a file",
                        r.path, (long long)was.seconds);
            return refuse(stream, image, from);
        }
    } else if (r.size > 0) {
        // The size comes from the stream: a blank disk is made only as large
        // as the snapshot that follows it describes.
        if (r.kind != IMAGE_KIND_NONE && r.size % IMAGE_SECTOR_SIZE == 0 &&
            storage_snapshot_ahead(stream, r.size))
            image =
                image_new_blank(r.kind, r.size / IMAGE_SECTOR_SIZE, !file ? r.instance : nullptr);
        if (!image) {
            ckpt_refuse(stream, "cannot recreate a blank %s image while restoring checkpoint",
                        image_kind_name(r.kind));
            return refuse(stream, nullptr, from);
        }
        if (!note_new_delta(image))
            return refuse(stream, image, from);
    }
    int rc = ckpt_failed(stream) ? 0 : storage_restore_held(image_storage(image), stream);
    // A stop the user asked for is said once, by the line.
    if (rc != 0 && ckpt_stopped(stream))
        return refuse(stream, image, from);
    if (rc == -2) {
        say_writes_missing(stream, r, image_delta_file(image));
        return refuse(stream, image, from);
    }
    if (rc == -ESTALE) {
        ckpt_refuse(stream,
                    "%s no longer holds the disk this checkpoint saved: its writes were "
                    "committed again after the checkpoint, or the checkpoint's save did not "
                    "finish",
                    r.path ? r.path : "a blank disk");
        return refuse(stream, image, from);
    }
    if (rc != 0) {
        const char *why = storage_fault(image_storage(image));
        if (*why)
            ckpt_refuse(stream, "the checkpoint's disk %s cannot be restored: %s",
                        r.path ? r.path : "<unnamed>", why);
        else
            ckpt_refuse(stream, "storage_restore_from_checkpoint failed for %s (status %d)",
                        r.path ? r.path : "<unnamed>", rc);
        return refuse(stream, image, from);
    }
    if ((r.flags & kFlagWrapped) && !ckpt_failed(stream) && image_wrap_volume(image) < 1) {
        ckpt_refuse(stream, "cannot re-wrap volume %s while restoring checkpoint",
                    r.path ? r.path : "<unnamed>");
        return refuse(stream, image, from);
    }
    return image;
}

int checkpoint_images_settle(config_t *machine)
{
    // All the disks at once: one that cannot be rolled back leaves every
    // other as the running machine has it.
    std::vector<image_t *> images;
    std::vector<storage_t *> stores;
    for (int i = 0; i < config_image_count(machine); i++)
        if (image_t *image = config_image_at(machine, i)) {
            images.push_back(image);
            stores.push_back(image_storage(image));
        }
    size_t failed = 0;
    if (storage_restore_settle_all(stores.data(), stores.size(), &failed) == 0)
        return 0;
    const char *path = image_path(images[failed]);
    const char *why = storage_fault(stores[failed]);
    ckpt_refuse(nullptr, "cannot roll the disk %s back to the checkpoint%s%s",
                path && *path ? path : "<unnamed>", *why ? ": " : "", why);
    return -1;
}

void checkpoint_images_continued(const char *path, std::vector<std::string> *stems)
{
    // Only a quick checkpoint continues its images' deltas; its image list
    // is found without restoring the parts before it, so every reference
    // must read whole (and the list end where the stream still holds a
    // block) before any file it names counts.
    checkpoint_t *stream = ckpt_file_valid(path) ? ckpt_open_read(path) : nullptr;
    std::vector<std::string> named;
    uint32_t count = 0;
    if (stream && !ckpt_is_file(stream) && machine_parts_find(stream, "images") &&
        ckpt_read_count(stream, &count, (uint32_t)config_image_capacity(), "images"))
        for (uint32_t i = 0; i < count && !ckpt_failed(stream); i++) {
            image_ref_t r = {};
            if (read_ref(stream, &r) && storage_restore_from_checkpoint(nullptr, stream) == 0 &&
                r.instance)
                named.push_back(r.instance);
        }
    if (stream && !ckpt_failed(stream))
        stems->insert(stems->end(), named.begin(), named.end());
    ckpt_close(stream);
}

void checkpoint_images_keep_created(void)
{
    for (int i = 0; i < created_count; i++)
        std::free(created[i].path);
    created_count = 0;
}

void checkpoint_images_remove_created(void)
{
    remove_created_from(0);
}

unsigned checkpoint_images_mode(const config_t *machine)
{
    unsigned mode = 0644;
    for (int i = 0; machine && i < config_image_count(machine); i++)
        if (const image_t *image = config_image_at(machine, i))
            mode &= image_copy_mode(image);
    return mode;
}

void checkpoint_images_save(config_t *machine, checkpoint_t *stream)
{
    uint32_t count = 0;
    for (int i = 0; i < config_image_count(machine); i++)
        count += config_image_at(machine, i) != nullptr;
    ckpt_write(stream, &count, sizeof count, nullptr, __FILE__, __LINE__);
    int position = 0;
    for (int i = 0; i < config_image_count(machine); i++) {
        image_t *image = config_image_at(machine, i);
        if (!image)
            continue;
        image_set_checkpoint_index(image, position++);
        image_checkpoint(image, stream);
    }
}

void checkpoint_images_restore(config_t *machine, checkpoint_t *stream)
{
    uint32_t count = 0;
    ckpt_read_count(stream, &count, (uint32_t)config_image_capacity(), "images");
    for (uint32_t i = 0; i < count && !ckpt_failed(stream); i++)
        if (image_t *image = checkpoint_images_read_one(stream))
            config_add_image(machine, image);
}

void machine_save_images(void *machine, checkpoint_t *stream)
{
    checkpoint_images_save(static_cast<config_t *>(machine), stream);
}

void machine_checkpoint_images(config_t *machine, checkpoint_t *stream)
{
    machine_parts_begin(&machine->parts, stream, "images");
    if (stream)
        checkpoint_images_restore(machine, stream);
    machine_parts_register(&machine->parts, stream, "images", machine_save_images, machine);
}
