// Disk images: container layers peeled, geometry checked, tags interleaved,
// the result behind the shared cache and a block store.
#include "core/storage/image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/media.h"
#include "core/object/log.h"
#include "core/storage/chunk_cache.h"
#include "core/storage/disk_model.h"
#include "core/storage/floppy_capture.h"
#include "core/storage/hostfs.h"
#include "core/storage/image_format.h"
#include "core/storage/image_wrap.h"
#include "core/storage/moof.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/storage.h"
#include "core/storage/storage_cache.h"
#include "core/storage/udif_writer.h"
#include "core/storage/util.h"
#include "core/storage/volume.h"
#include "core/system.h"

// Turns a disk image file, or nothing at all for a blank, into a block store the guest reads and
// writes. An open detects the format, pads or adds tags to the decoded disk, puts the result
// behind the source cache and hands it to storage_open with the delta and journal paths. Reads and
// writes then go through the image's store, in blocks of 512 bytes plus tags, after an optional
// in-memory wrapper prefix. Writable images are also linked into one registry that the in-use
// queries walk. Reasons for a failed open travel in thread-local buffers, which image_open turns
// into a message for its caller.
struct image_t {
    storage_t *store = nullptr;
    std::string path;  // empty for a blank
    bool has_path = false;
    // The name of the data source the image was opened from; image_source_in_use compares names
    // against it.
    std::string source_key;
    image_modified_t modified = {};
    std::string encoding = "raw";
    // The resolved host path, or the path as given where it cannot be resolved. It stays empty for
    // a blank, which image_path_is_attached therefore passes over.
    std::string registry_key;
    image_t *registry_next = nullptr;
    // Path of the delta and journal without their suffixes. A temporary image leaves it empty and
    // sets only the two paths below.
    std::string delta_base;
    std::string delta_path, journal_path;
    // Bytes of sector data the guest sees, tags not counted. Wrapping changes it to the prefix
    // plus the volume.
    uint64_t data_size = 0;
    // Bytes of one block in the store: 512 plus tag_bytes, with the tags in front of the data.
    // Store offsets are multiples of it.
    uint32_t block_size = 512;
    uint32_t tag_bytes = 0;
    // True when the file itself holds the tags between its sectors, false when they were added on
    // opening.
    bool tags_in_file = false;
    bool writable = false;
    bool temporary = false;
    int kind = IMAGE_KIND_NONE;
    int checkpoint_index = -1;
    bool from_diskcopy = false;
    uint64_t reads = 0, writes = 0, read_errors = 0;
    // A length byte followed by up to 63 characters, not a C string.
    uint8_t disk_name[64] = {};
    uint8_t format_byte = 0;
    source_t *capture_source = nullptr;  // the MOOF file behind a floppy
    floppy_capture_t *capture = nullptr;
    // Set once building the capture has failed, so that image_has_capture answers false from then
    // on.
    bool capture_unusable = false;
    // A wrapped volume: the guest sees the prefix (its writes stay here),
    // then the store's blocks from wrap_offset on.
    std::vector<uint8_t> wrap_prefix;
    // Byte offset in the store where the wrapped volume starts; 0 for a bare volume.
    uint64_t wrap_offset = 0;
    // data_size as it was before wrapping, which is the size a checkpoint records.
    uint64_t unwrapped_size = 0;
};

namespace {

constexpr uint64_t kSector = IMAGE_SECTOR_SIZE;
// Worded to follow "'path' is", as image_open puts it: "empty", or "1000 bytes, not a disk image".
thread_local char last_error[256];
// Why a new delta has no storage cache folder to go into.
thread_local char cache_error[512];
// Set while image_open runs: its caller is handed the reason an open failed,
// so the open does not say it on the console as well.
thread_local bool reason_handed;
// image_open_path's dir_or_base of a new delta is the storage cache folder
// already checked: the delta is made in it by name.
constexpr uint64_t kInCache = 1ull << 48;
// Head of the list of writable images, linked through registry_next, newest first. Read-only
// images are never on it.
image_t *registry;
// The block of a reference's modification time, which older references lack.
constexpr const char *kModifiedBlock = "image_modified";
static_assert(sizeof(image_modified_t) == 16, "the block is the record as it lies in memory");
// The block of the second a reference was saved in, which older references
// lack.
constexpr const char *kSavedSecondBlock = "image_saved_second";

log_category_t *image_log()
{
    static log_category_t *cat = log_category_get("image");
    return cat;
}

void set_error(char *error, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void set_error(char *error, size_t size, const char *format, ...)
{
    if (!error || !size)
        return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(error, size, format, ap);
    va_end(ap);
}

// The tag bytes a kind's sectors carry (only the ProFile keeps tags with
// every block), as the kind table gives them.
uint32_t kind_tag_bytes(int kind)
{
    // The stored size of one sector less its 512 data bytes: a kind storing 532 bytes a sector
    // gives 20, one storing plain sectors gives 0.
    return (uint32_t)(image_kind_stored_size(kind, IMAGE_SECTOR_SIZE) - IMAGE_SECTOR_SIZE);
}

// Matches the exact data size, tags excluded. The 0 for every other size is also how image_open
// tells that an image is not floppy-sized.
int floppy_format_of(uint64_t size)
{
    switch (size) {
    case 409600:
        return 1;
    case 819200:
        return 2;
    case 737280:
        return 3;
    case 1474560:
        return 4;
    default:
        return 0;
    }
}

// Sixteen hex digits from eight random bytes, so that each new delta gets a name of its own beside
// others in the same folder.
std::string random_name()
{
    uint8_t bytes[8];
    util_random_bytes(bytes, sizeof bytes);
    char hex[17];
    // Each call writes two digits and a terminator, which the next call overwrites; the last one
    // lands in hex[16].
    for (int i = 0; i < 8; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return hex;
}

// Gives an empty string when the joined path does not fit in PATH_MAX.
std::string join(const char *dir, const std::string &name)
{
    char buf[PATH_MAX];
    if (!util_path_join(buf, sizeof buf, dir, name.c_str()))
        return std::string();
    return buf;
}

// Walks the links rather than the images, so removing the head needs no case of its own. An image
// that is not on the list changes nothing, which matters for an open that fails before it
// registers.
void unregister(image_t *im)
{
    for (image_t **p = &registry; *p; p = &(*p)->registry_next)
        if (*p == im) {
            *p = im->registry_next;
            return;
        }
}

// Also frees an image only partly built, as fail_open hands it over. The image leaves the registry
// before anything it owns is released.
void free_image(image_t *im)
{
    if (!im)
        return;
    if (im->writable)
        unregister(im);
    storage_close(im->store);
    floppy_capture_release(im->capture);
    source_release(im->capture_source);
    delete im;
}

// ---- The tag-interleaving source ------------------------------------------------

struct tags_t {
    // Where the tags lie one sector after another, apart from the data.
    source_t *tags;  // or NULL: zeros
    uint64_t tag_offset;
    uint32_t tag_bytes;
    uint64_t sectors;
    char *name;
};

// Presents each sector as its tags followed by its 512 data bytes, drawn from two places. With 12
// tag bytes a block is 524: a read at 530 falls in block 1 at byte 6, takes 6 bytes from
// tag_offset + 18, then goes on with the parent's data at 512.
int64_t tags_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *t = static_cast<tags_t *>(s->impl);
    uint64_t block = t->tag_bytes + kSector, size = block * t->sectors;
    if (offset >= size)
        return 0;
    length = std::min(length, size - offset);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < length) {
        uint64_t at = offset + done, n = at / block, in = at % block;
        int rc = 0;
        uint64_t take;
        if (in < t->tag_bytes) {
            take = std::min(length - done, t->tag_bytes - in);
            if (t->tags)
                rc = source_read(t->tags, t->tag_offset + n * t->tag_bytes + in, out + done, take);
            else
                std::memset(out + done, 0, take);
        } else {
            take = std::min(length - done, block - in);
            rc = source_read(s->parent, n * kSector + (in - t->tag_bytes), out + done, take);
        }
        // Bytes already delivered are reported as a short read; the error itself comes back only
        // when nothing was read.
        if (rc != 0)
            return done ? (int64_t)done : rc;
        done += take;
    }
    return (int64_t)done;
}

uint64_t tags_size(source_t *s)
{
    auto *t = static_cast<tags_t *>(s->impl);
    return (t->tag_bytes + kSector) * t->sectors;
}

const char *tags_name(source_t *s)
{
    return static_cast<tags_t *>(s->impl)->name;
}

// The tags are not compressed, so the data's own figure stands for the whole.
int32_t tags_compression(source_t *s)
{
    return source_compression(s->parent);
}

void tags_destroy(source_t *s)
{
    auto *t = static_cast<tags_t *>(s->impl);
    source_release(t->tags);
    util_free(t->name);
    delete t;
}

const source_ops_t tags_ops = {tags_read,    tags_size, tags_name, tags_compression,
                               tags_destroy, nullptr,   nullptr};

// Takes its own reference on tag_source, which may be null. The name gets a "#tags" suffix that
// image_source_in_use still accepts as belonging to the underlying file.
source_t *tags_new(source_t *data, source_t *tag_source, uint64_t tag_offset, uint32_t tag_bytes,
                   uint64_t sectors)
{
    auto *t = new (std::nothrow) tags_t{};
    if (!t)
        return nullptr;
    t->name = util_asprintf("%s#tags%u", source_name(data), tag_bytes);
    if (!t->name) {
        delete t;
        return nullptr;
    }
    t->tags = source_retain(tag_source);
    t->tag_offset = tag_offset;
    t->tag_bytes = tag_bytes;
    t->sectors = sectors;
    return source_new(&tags_ops, t, data);
}

// ---- Building an image ----------------------------------------------------------

void report_unusable(const char *path, const image_format_result_t &r)
{
    const char *name = r.failed_format;
    int code = r.error;
    char why[200];
    if (!std::strcmp(name, "moof")) {
        const char *detail = code == -95 ? "only 400K and 800K GCR disks are read; this is a 1.44 "
                                           "MB MFM or Twiggy disk"
                             : code == -22 ? "it holds no readable Macintosh GCR sector"
                                           : std::strerror(-code);
        std::snprintf(why, sizeof why, "a MOOF image that cannot be decoded (%s)", detail);
    } else if (!std::strcmp(name, "udif") || !std::strcmp(name, "ndif") ||
               !std::strcmp(name, "qcow2")) {
        bool qcow = !std::strcmp(name, "qcow2");
        const char *detail =
            code == -95   ? (qcow ? "it uses a backing file, encryption, an external data file or "
                                    "zstd compression"
                                  : "it uses a compression this emulator does not decode")
            : code == -27 ? (qcow ? "its cluster map is too fragmented"
                                  : "a chunk is too large to decode on demand; import it to "
                                    "re-chunk it")
                          : std::strerror(-code);
        // Zeroed and filled with at most seven letters, so the name stays terminated.
        char upper[8] = {};
        for (size_t i = 0; i < 7 && name[i]; i++)
            upper[i] = (char)std::toupper((unsigned char)name[i]);
        std::snprintf(why, sizeof why, "a %s image that cannot be read in place (%s)", upper,
                      detail);
    } else {
        return;
    }
    std::snprintf(last_error, sizeof last_error, "%s", why);
    system_printf("image: '%s' is %s\n", path ? path : "", why);
}

// Adapts source_read to the callback volume_claimed_blocks takes: true only when the read
// succeeded.
bool claimed_reader(void *context, uint64_t offset, void *buffer, size_t length)
{
    return source_read(static_cast<source_t *>(context), offset, buffer, length) == 0;
}

// Why a file of that size takes no image format, in the open's error.
void note_not_a_disk(uint64_t file_size)
{
    if (file_size == 0)
        std::snprintf(last_error, sizeof last_error, "empty");
    else
        std::snprintf(last_error, sizeof last_error, "%llu bytes, not a disk image",
                      (unsigned long long)file_size);
}

// Ends an open that failed: gives up the reference on disk and the whole image, then sets errno
// last, since the releases may change it.
image_t *fail_open(image_t *im, source_t *disk, int error)
{
    source_release(disk);
    free_image(im);
    errno = error;
    return nullptr;
}

// The one path by which an image with a source is opened. It borrows data and rsrc, whose
// references stay with the caller, and keeps its own on what it needs. Failure gives null with
// errno set, and a reason in last_error or cache_error where there is one to tell.
image_t *build(const char *path, source_t *data, source_t *rsrc, uint64_t options, int mode,
               const char *dir_or_base)
{
    last_error[0] = 0;
    image_format_result_t r;
    image_format_detect(data, rsrc, &r);
    // Only these four formats end the open when they fail. A failure in any other goes on to the
    // size checks below.
    if (r.failed_format &&
        (!std::strcmp(r.failed_format, "moof") || !std::strcmp(r.failed_format, "udif") ||
         !std::strcmp(r.failed_format, "ndif") || !std::strcmp(r.failed_format, "qcow2"))) {
        report_unusable(path, r);
        int code = r.error;
        image_format_result_free(&r);
        errno = code == -95 ? EOPNOTSUPP : EINVAL;
        return nullptr;
    }
    // A reference of our own, because the detection result is freed before the disk is done with.
    source_t *disk = source_retain(r.data);
    uint64_t size = source_size(disk);
    // The low half of options is the count of tag bytes stored with each sector in the file (c); t
    // is the count the image will present. They differ for a 400K or 800K floppy, whose file may
    // hold no tags while the guest still gets 12 a sector.
    uint32_t c = (uint32_t)(options & 0xFFFFFFFFu);
    uint32_t t = c;
    if ((options & IMAGE_OPT_FLOPPY) && (size == 409600 || size == 819200))
        t = 12;
    uint64_t stored = c ? kSector + t : kSector;
    auto *im = new (std::nothrow) image_t;
    // The size must be a whole number of stored sectors: with 20 tag bytes in the file, a multiple
    // of 532. A tag count above 512 is the caller's mistake, so it leaves no reason about the
    // file.
    if (!im || size == 0 || size % stored || c > 512) {
        int e = im ? EINVAL : ENOMEM;
        if (im && c <= 512)
            note_not_a_disk(source_size(data));
        image_format_result_free(&r);
        return fail_open(im, disk, e);
    }
    uint64_t sectors = size / stored;
    // Only for plain 512-byte sectors, because the padding and the volume reader both count in
    // those.
    if (t == 0) {
        uint64_t start = 0;
        uint64_t claimed = volume_claimed_blocks(claimed_reader, disk, sectors, &start);
        uint8_t header[512];
        if (claimed > sectors &&
            source_read(disk, (start + 2) * kSector, header, sizeof header) == 0) {
            // HFS keeps a copy of its volume header in the second-last block. Where a volume
            // claims 1600 blocks and the file holds 1500, block 1598 is missing, so the header
            // read from the volume's third block is put there. Where the file holds 1599, the copy
            // is already in it and the tail is only zeros.
            uint64_t alt = claimed - 2;
            source_t *padded =
                alt >= sectors
                    ? source_new_padded(disk, claimed * kSector, alt * kSector, header, 512)
                    : source_new_padded(disk, claimed * kSector, 0, nullptr, 0);
            // If the padded source cannot be made, the open goes on with the shorter disk.
            if (padded) {
                log_printf(image_log(), 1,
                           "'%s': its volume claims %llu blocks but the file holds %llu; the "
                           "missing tail reads as zeros",
                           path ? path : "", (unsigned long long)claimed,
                           (unsigned long long)sectors);
                source_release(disk);
                disk = padded;
                sectors = claimed;
            }
        }
    }
    // Applies only to a new delta. One being continued is opened writable as before.
    if (mode == IMAGE_MODE_CREATE && (options & IMAGE_OPT_FOLLOW_CAPTURE) && r.moof &&
        moof_write_protected(r.moof)) {
        log_printf(image_log(), 0,
                   "'%s': the capture records the disk as write-protected; opening it read-only",
                   path ? path : "");
        mode = IMAGE_MODE_READONLY;
    }
    im->has_path = path != nullptr;
    im->path = path ? path : "";
    // Held for as long as the image lives, so that image_floppy_capture can decode it on first
    // use.
    im->capture_source = source_retain(r.moof);
    im->source_key = source_name(data);
    im->modified.known =
        source_host_file_modified(data, &im->modified.seconds, &im->modified.nanoseconds);
    if (r.encoding[0])
        im->encoding = r.encoding;
    // Counted from sectors, which padding may have raised above what the file holds.
    im->data_size = sectors * kSector;
    im->tag_bytes = t;
    im->block_size = (uint32_t)kSector + t;
    im->tags_in_file = c != 0;
    im->writable = mode != IMAGE_MODE_READONLY;
    im->from_diskcopy = r.dc42 != nullptr;
    // Tells the storage layer how the two paths were arrived at: given by the caller, made by name
    // in the cache folder, remembered from an earlier run, or temporary.
    uint8_t where = STORAGE_PATHS;
    if (mode == IMAGE_MODE_CREATE) {
        im->delta_base = join(dir_or_base ? dir_or_base : "", random_name());
        where = (options & kInCache) ? STORAGE_IN_CACHE : STORAGE_PATHS;
    } else if (mode == IMAGE_MODE_CONTINUE) {
        im->delta_base = dir_or_base ? dir_or_base : "";
        where = STORAGE_REMEMBERED;
    } else {
        // Made in the storage cache folder only if the guest writes to it
        // after all (a checkpoint restore does), so a read-only disk needs
        // no folder.
        im->temporary = true;
        where = STORAGE_IN_CACHE_TEMPORARY;
        std::string base = join(storage_cache_dir().c_str(), random_name());
        im->delta_path = base + ".delta";
        im->journal_path = base + ".journal";
    }
    if (!im->temporary) {
        im->delta_path = im->delta_base + ".delta";
        im->journal_path = im->delta_base + ".journal";
    }
    source_t *tag_source = nullptr;
    uint64_t tag_offset = 0;
    // A DiskCopy 4.2 file has an 84-byte header, then the data, then the tags. The tag length is
    // big-endian at byte 68 and is used only if it gives exactly t bytes a sector: 19200 over 1600
    // sectors is 12. Otherwise tag_source stays null and the tags read as zeros.
    if (r.dc42) {
        uint8_t h[84];
        if (source_read(r.dc42, 0, h, sizeof h) == 0) {
            std::memcpy(im->disk_name, h, 64);
            im->format_byte = h[81];
            uint32_t tag_size = (uint32_t)h[68] << 24 | h[69] << 16 | h[70] << 8 | h[71];
            if (tag_size && tag_size % sectors == 0 && tag_size / sectors == t) {
                tag_source = r.dc42;
                tag_offset = im->data_size + 84;
            }
        }
    }
    // The store needs tags and data in one block. A file that already holds its tags (c not 0) is
    // in that layout and must not be interleaved twice.
    if (t && !c) {
        source_t *tagged = tags_new(disk, tag_source, tag_offset, t, sectors);
        source_release(disk);
        // Null when tags_new ran out of memory; the check on cached below then ends the open.
        disk = tagged;
    }
    // Not earlier: tag_source is borrowed from this result until tags_new has taken its own
    // reference.
    image_format_result_free(&r);
    source_t *cached = disk ? source_cache_new(disk) : nullptr;
    source_release(disk);
    if (!cached)
        return fail_open(im, nullptr, ENOMEM);
    storage_spec_t spec = {cached,  im->delta_path.c_str(), im->journal_path.c_str(),
                           sectors, im->block_size,         (uint8_t)im->temporary,
                           where};
    int rc = storage_open(&spec, &im->store);
    // Our reference is given up whether or not the store opened.
    source_release(cached);
    if (rc != 0) {
        // A refused folder or file is the user's to mend: said as such.
        const char *fault = storage_last_fault();
        // An explained fault is kept in cache_error for image_open and printed only when no caller
        // is being handed the reason. A failure without one is printed in any case.
        if (*fault) {
            std::snprintf(cache_error, sizeof cache_error, "%s", fault);
            if (!reason_handed)
                system_printf("image: cannot keep the guest's writes to %s: %s\n", path ? path : "",
                              fault);
        } else {
            system_printf("image: storage engine failed for %s (error %d: %s)\n", path ? path : "",
                          rc, std::strerror(-rc));
        }
        return fail_open(im, nullptr, EIO);
    }
    // Registered last, once nothing can fail any more, so the list never holds an image whose open
    // failed.
    if (im->writable) {
        char real[PATH_MAX];
        // Resolved, so that the same file reached through a link or a relative path is still
        // recognised as attached.
        im->registry_key = path && realpath(path, real) ? real : im->path;
        im->registry_next = registry;
        registry = im;
    }
    log_printf(image_log(), 3, "opened '%s' (%s, %llu bytes%s)", im->path.c_str(),
               im->encoding.c_str(), (unsigned long long)im->data_size,
               im->writable ? ", writable" : "");
    return im;
}

// The first failure of an image is logged at level 0 and later ones at level 1 with their running
// number, so that a bad disk read again and again does not fill the log.
void read_error(image_t *im, uint64_t offset, size_t size)
{
    im->read_errors++;
    const char *who = im->has_path ? im->path.c_str() : "image";
    if (im->read_errors == 1)
        log_printf(image_log(), 0,
                   "%s: unreadable at offset %llu (%zu bytes): the backing image failed the read; "
                   "the guest sees a read error",
                   who, (unsigned long long)offset, size);
    else
        log_printf(image_log(), 1, "%s: unreadable at offset %llu (%zu bytes), read error %llu",
                   who, (unsigned long long)offset, size, (unsigned long long)im->read_errors);
}

// The guest's sectors: a wrapped image's prefix counts among them.
uint64_t sectors_of(const image_t *im)
{
    return im->data_size / kSector;
}

}  // namespace

// ---- Opening ----------------------------------------------------------------------

const char *image_last_error(void)
{
    return last_error;
}

// dir_or_base depends on mode: the folder for a new delta when creating, the delta's base path
// when continuing, and unused when read-only.
image_t *image_open_path(const char *path, uint64_t options, int mode, const char *dir_or_base)
{
    last_error[0] = 0;  // a file that does not open leaves no reason of its own
    if (!path || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    int error = 0;
    source_t *data = source_open(path, SOURCE_FORK_DATA, &error);
    if (!data) {
        // Accepts the error with either sign, and falls back to ENOENT when the source gave none.
        errno = error ? (error < 0 ? -error : error) : ENOENT;
        return nullptr;
    }
    // Having no resource fork is no reason to fail; build then gets null for it.
    int ignored = 0;
    source_t *rsrc = source_open(path, SOURCE_FORK_RESOURCE, &ignored);
    image_t *im = build(path, data, rsrc, options, mode, dir_or_base);
    // The releases may change errno, which the caller reads to learn why build failed.
    int saved = errno;
    source_release(data);
    source_release(rsrc);
    errno = saved;
    return im;
}

image_t *image_open_readonly_opts(const char *path, uint64_t options)
{
    return image_open_path(path, options, IMAGE_MODE_READONLY, nullptr);
}

image_t *image_open_readonly(const char *path)
{
    return image_open_readonly_opts(path, 0);
}

// Opens path for writing with a new delta, in delta_dir or, when that is null or empty, in the
// storage cache folder.
image_t *image_create(const char *path, const char *delta_dir, uint64_t options)
{
    cache_error[0] = 0;
    // An internal flag: only the branch below may say that the folder is the checked cache folder.
    options &= ~kInCache;
    if (!delta_dir || !*delta_dir) {
        std::string dir, why;
        if (storage_cache_open(&dir, &why) < 0) {
            std::snprintf(cache_error, sizeof cache_error, "%s", why.c_str());
            errno = EACCES;
            return nullptr;
        }
        return image_open_path(path, options | kInCache, IMAGE_MODE_CREATE, dir.c_str());
    }
    int rc = hostfs_mkdir_p(delta_dir);
    if (rc != 0) {
        system_printf("image_create: cannot create delta directory: %s\n", std::strerror(-rc));
        errno = -rc;
        return nullptr;
    }
    return image_open_path(path, options, IMAGE_MODE_CREATE, delta_dir);
}

// Goes on with the delta and journal an earlier image left at delta_base, so the guest's writes
// are there again.
image_t *image_open_delta(const char *path, const char *delta_base, uint64_t options)
{
    if (!path || !*path || !delta_base || !*delta_base) {
        errno = EINVAL;
        return nullptr;
    }
    return image_open_path(path, options, IMAGE_MODE_CONTINUE, delta_base);
}

// For sources the caller has already opened. The image is read-only, path serves only as its name,
// and the caller still has to release both sources.
image_t *image_open_sources(const char *path, source_t *data, source_t *rsrc)
{
    if (!data) {
        errno = EINVAL;
        return nullptr;
    }
    return build(path, data, rsrc, 0, IMAGE_MODE_READONLY, nullptr);
}

// Picks the way to open from spec and gathers whatever went wrong into one message in error, which
// is empty on success.
image_t *image_open(const char *path, const image_open_spec_t *spec, char *error, size_t error_size)
{
    set_error(error, error_size, "%s", "");
    last_error[0] = 0;  // none left over: image_create can fail before it reads the file
    cache_error[0] = 0;
    if (!path || !*path || !spec) {
        set_error(error, error_size, "no image path");
        return nullptr;
    }
    bool floppy = spec->kind == IMAGE_KIND_FLOPPY;
    // The tag count goes into the low bits, where build masks it out again, and the flags are
    // added to it.
    uint64_t options = kind_tag_bytes(spec->kind) | (floppy ? IMAGE_OPT_FLOPPY : 0) |
                       (spec->floppy_capture ? IMAGE_OPT_FOLLOW_CAPTURE : 0);
    image_t *im;
    // Must be cleared right after the open: left set, it would silence the console message of a
    // later direct call on this thread.
    reason_handed = error && error_size;
    // A CD is opened read-only even when spec asks for a writable image.
    if (!spec->writable || spec->kind == IMAGE_KIND_CD)
        im = image_open_path(path, options, IMAGE_MODE_READONLY, nullptr);
    else if (spec->delta_base && *spec->delta_base)
        im = image_open_delta(path, spec->delta_base, options);
    else
        im = image_create(path, spec->delta_dir, options);
    reason_handed = false;
    if (!im) {
        // From the most to the least specific: a delta that could not be kept, then what is wrong
        // with the file, then plain errno.
        if (cache_error[0])
            set_error(error, error_size, "cannot keep the guest's writes to '%s': %s", path,
                      cache_error);
        else if (last_error[0])
            set_error(error, error_size, "'%s' is %s", path, last_error);
        else
            set_error(error, error_size, "cannot open '%s': %s", path, std::strerror(errno));
        return nullptr;
    }
    // Checked after the open, because the size of the decoded disk is not known until its
    // container has been read.
    if (floppy && !floppy_format_of(im->data_size)) {
        set_error(error, error_size, "'%s' is not a floppy-sized image", path);
        image_close(im);
        return nullptr;
    }
    im->kind = spec->kind;
    return im;
}

// An image with no source behind it. A delta_base reopens an existing delta; otherwise a new one
// is made in delta_dir, or in the storage cache folder if that is not given either. Returns null
// on failure, with the reason on the console except for bad arguments or lack of memory.
image_t *image_create_blank(uint64_t sectors, uint32_t tag_bytes, const char *delta_dir,
                            const char *delta_base)
{
    if (sectors == 0 || tag_bytes > 512)
        return nullptr;
    auto *im = new (std::nothrow) image_t;
    if (!im)
        return nullptr;
    uint8_t where = STORAGE_PATHS;
    if (delta_base && *delta_base) {
        im->delta_base = delta_base;
        where = STORAGE_REMEMBERED;
    } else if (!delta_dir || !*delta_dir) {
        std::string dir, why;
        if (storage_cache_open(&dir, &why) < 0) {
            system_printf("image_create_blank: %s\n", why.c_str());
            delete im;
            return nullptr;
        }
        im->delta_base = join(dir.c_str(), random_name());
        where = STORAGE_IN_CACHE;
    } else {
        int rc = hostfs_mkdir_p(delta_dir);
        if (rc != 0) {
            system_printf("image_create_blank: cannot create delta directory: %s\n",
                          std::strerror(-rc));
            delete im;
            return nullptr;
        }
        im->delta_base = join(delta_dir, random_name());
    }
    im->delta_path = im->delta_base + ".delta";
    im->journal_path = im->delta_base + ".journal";
    im->data_size = sectors * kSector;
    im->tag_bytes = tag_bytes;
    im->block_size = (uint32_t)kSector + tag_bytes;
    // With no source to add tags to, the blocks have held them from the start.
    im->tags_in_file = tag_bytes != 0;
    im->writable = true;
    storage_spec_t spec = {nullptr, im->delta_path.c_str(), im->journal_path.c_str(),
                           sectors, im->block_size,         0,
                           where};
    int rc = storage_open(&spec, &im->store);
    if (rc != 0) {
        const char *fault = storage_last_fault();
        if (*fault)
            system_printf("image_create_blank: cannot keep the guest's writes: %s\n", fault);
        else
            system_printf("image_create_blank: storage engine failed (%llu x %u, error %d: %s)\n",
                          (unsigned long long)sectors, im->block_size, rc, std::strerror(-rc));
        // A plain delete is enough here: no store was opened, nothing is retained and the image is
        // not yet registered.
        delete im;
        return nullptr;
    }
    im->registry_next = registry;
    registry = im;
    return im;
}

// Relies on the order of the kind constants for its range check. The kind also decides the tag
// bytes, so a ProFile blank gets blocks larger than 512.
image_t *image_new_blank(int kind, uint64_t sectors, const char *delta_base)
{
    if (kind <= IMAGE_KIND_NONE || kind > IMAGE_KIND_PROFILE)
        return nullptr;
    image_t *im = image_create_blank(sectors, kind_tag_bytes(kind), nullptr, delta_base);
    if (im)
        im->kind = kind;
    return im;
}

void image_close(image_t *image)
{
    free_image(image);
}

void image_flush_all(config_t *machine)
{
    // The machine's list may have empty places, which are skipped.
    for (int i = 0; i < config_image_count(machine); i++)
        if (image_t *image = config_image_at(machine, i))
            storage_flush(image->store);
}

// ---- Facts --------------------------------------------------------------------------

int image_kind(const image_t *image)
{
    return image ? image->kind : IMAGE_KIND_NONE;
}

int image_floppy_format(const image_t *image)
{
    return image ? floppy_format_of(image->data_size) : 0;
}

// Says that a capture can be had, not that it is built yet; it turns false after a failed build.
bool image_has_capture(image_t *image)
{
    return image && image->capture_source && !image->capture_unusable;
}

// Built once; a failed build is not retried, the image keeps serving the
// sectors decoded when it was opened.
floppy_capture_t *image_floppy_capture(image_t *image)
{
    if (!image_has_capture(image) || image->capture)
        return image ? image->capture : nullptr;
    image->capture = floppy_capture_create(image->capture_source);
    image->capture_unusable = image->capture == nullptr;
    return image->capture;
}

uint64_t image_raw_size(const image_t *image)
{
    return image ? image->data_size : 0;
}
uint64_t image_byte_size(const image_t *image)
{
    return image_raw_size(image);
}
uint32_t image_block_size(const image_t *image)
{
    return image ? image->block_size : 0;
}
uint32_t image_tag_bytes(const image_t *image)
{
    return image ? image->tag_bytes : 0;
}
const char *image_path(const image_t *image)
{
    return image && image->has_path ? image->path.c_str() : nullptr;
}
// Permission bits for a copy made of this image: the file's own where the image is a host file,
// 0600 if they cannot be read. An image out of a container takes the container's bits without
// execute, so 0755 gives 0644.
unsigned image_copy_mode(const image_t *image)
{
    if (!image_path(image))
        return 0644;
    // An image read out of a container is no more open than the container.
    mode_t container = 0;
    // The modification time is known only for a source that is a host file itself, so its absence
    // marks an image inside something else.
    if (!image->modified.known)
        return hostfs_container_bits(image_path(image), &container) ? unsigned(container & 0666)
                                                                    : 0644;
    struct stat st = {};
    return stat(image_path(image), &st) == 0 ? unsigned(st.st_mode & 0777) : 0600;
}
bool image_writable(const image_t *image)
{
    return image && image->writable;
}
const char *image_source_key(const image_t *image)
{
    return image ? image->source_key.c_str() : "";
}

image_modified_t image_modified(const image_t *image)
{
    return image ? image->modified : image_modified_t{};
}
const char *image_encoding_name(const image_t *image)
{
    return image ? image->encoding.c_str() : nullptr;
}
const char *image_delta_base(const image_t *image)
{
    return image && image->writable && !image->delta_base.empty() ? image->delta_base.c_str()
                                                                  : nullptr;
}
// A temporary image's files are its own and go with it: none to show.
const char *image_delta_file(const image_t *image)
{
    return image && !image->temporary && !image->delta_path.empty() ? image->delta_path.c_str()
                                                                    : nullptr;
}
const char *image_journal_file(const image_t *image)
{
    return image && !image->temporary && !image->journal_path.empty() ? image->journal_path.c_str()
                                                                      : nullptr;
}
storage_t *image_storage(image_t *image)
{
    return image ? image->store : nullptr;
}
uint64_t image_read_count(const image_t *image)
{
    return image ? image->reads : 0;
}
uint64_t image_write_count(const image_t *image)
{
    return image ? image->writes : 0;
}
uint64_t image_read_error_count(const image_t *image)
{
    return image ? image->read_errors : 0;
}

// Always false for a wrapped image, whose sector numbers no longer match the store's.
bool image_block_present(const image_t *image, uint64_t sector)
{
    return image && image->wrap_prefix.empty() && storage_block_present(image->store, sector);
}

// Stored as a length byte and text: "Work" becomes 4, then the four letters. Anything past 63
// bytes is cut. An image from a DiskCopy file keeps the name and format byte of its header.
void image_set_disk_name(image_t *image, const char *name, uint8_t format_byte)
{
    if (!image || image->from_diskcopy || !name)
        return;
    size_t n = std::min<size_t>(std::strlen(name), 63);
    std::memset(image->disk_name, 0, sizeof image->disk_name);
    image->disk_name[0] = (uint8_t)n;
    std::memcpy(image->disk_name + 1, name, n);
    image->format_byte = format_byte;
}

// Answers for writable images only, comparing the path both as given and resolved, so that a path
// which cannot be resolved can still match.
bool image_path_is_attached(const char *path)
{
    if (!path || !*path)
        return false;
    char real[PATH_MAX];
    const char *resolved = realpath(path, real) ? real : nullptr;
    for (image_t *im = registry; im; im = im->registry_next)
        if (!im->registry_key.empty() &&
            (im->registry_key == path || (resolved && im->registry_key == resolved)))
            return true;
    return false;
}

// Whether name is a writable image's source or something derived from it. The character after the
// key decides: with the key "/a/disk.img", both "/a/disk.img#tags12" and "/a/disk.img/x" match,
// while "/a/disk.img2" does not.
bool image_source_in_use(const char *name)
{
    if (!name)
        return false;
    for (image_t *im = registry; im; im = im->registry_next) {
        const std::string &key = im->source_key;
        if (key.empty() || std::strncmp(name, key.c_str(), key.size()) != 0)
            continue;
        char next = name[key.size()];
        if (next == 0 || next == '#' || next == '/')
            return true;
    }
    return false;
}

// ---- Data -------------------------------------------------------------------------

size_t disk_read_data(image_t *im, uint64_t offset, void *buffer, size_t size)
{
    if (!im || !buffer)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t disk = im->data_size - im->wrap_prefix.size();
    uint64_t avail = offset < disk ? disk - offset : 0;
    // Whole sectors only; the rest of the request becomes zeros. Reading 1024 bytes at 818688 of
    // an 819200-byte disk serves 512 and clears 512, and still returns 1024.
    uint64_t served = std::min<uint64_t>(size, avail) / kSector * kSector;
    if (served < size) {
        std::memset(out + served, 0, size - served);
        log_printf(image_log(), 1,
                   "disk_read_data: %zu-byte read at offset %llu runs past image end "
                   "(raw_size=%llu); zero-filled %zu-byte tail",
                   size, (unsigned long long)offset, (unsigned long long)im->data_size,
                   (size_t)(size - served));
    }
    if (served &&
        storage_read_blocks(im->store, offset + im->wrap_offset, out, served / kSector) != 0) {
        read_error(im, offset, (size_t)served);
        return 0;
    }
    return size;
}

namespace {

// The guest's view: a wrapped image's prefix in memory, then the volume.
size_t guest_read(image_t *im, uint64_t offset, uint8_t *out, size_t size)
{
    uint64_t prefix = im->wrap_prefix.size();
    size_t n = offset < prefix ? (size_t)std::min<uint64_t>(size, prefix - offset) : 0;
    if (n)
        std::memcpy(out, im->wrap_prefix.data() + offset, n);
    if (n == size)
        return size;
    // Past the prefix n is 0, and this turns the guest's offset into the volume's. For a request
    // that crosses the border, n is prefix - offset and the volume is read from 0.
    return disk_read_data(im, offset + n - prefix, out + n, size - n) == size - n ? size : 0;
}

size_t guest_write(image_t *im, uint64_t offset, const uint8_t *in, size_t size)
{
    uint64_t prefix = im->wrap_prefix.size();
    size_t n = offset < prefix ? (size_t)std::min<uint64_t>(size, prefix - offset) : 0;
    // The prefix belongs to no file, so a write to it lasts only as long as this image and never
    // reaches the store.
    if (n) {
        std::memcpy(im->wrap_prefix.data() + offset, in, n);
        log_printf(image_log(), 1,
                   "disk_write_data: %zu-byte write into the wrapper prefix at %llu kept in "
                   "memory only",
                   n, (unsigned long long)offset);
    }
    if (n == size)
        return size;
    return n + disk_write_data(im, offset + n - prefix, in + n, size - n);
}

// Requests that do not start or end on a sector boundary go sector by
// sector through a bounce buffer (callers outside the drives use them).
size_t partial_read(image_t *im, uint64_t offset, uint8_t *out, size_t size)
{
    uint8_t sector[kSector];
    for (size_t done = 0; done < size;) {
        // A read of 100 bytes at 700 fetches the sector at 512 and copies from its byte 188.
        uint64_t at = offset + done, in = at % kSector;
        size_t n = (size_t)std::min<uint64_t>(size - done, kSector - in);
        if (guest_read(im, at - in, sector, kSector) != kSector)
            return 0;
        std::memcpy(out + done, sector + in, n);
        done += n;
    }
    return size;
}

// Each sector is read, changed in part and written back whole, so the bytes around the request
// survive. On a failure it returns the bytes finished before that sector.
size_t partial_write(image_t *im, uint64_t offset, const uint8_t *in_data, size_t size)
{
    uint8_t sector[kSector];
    for (size_t done = 0; done < size;) {
        uint64_t at = offset + done, in = at % kSector;
        size_t n = (size_t)std::min<uint64_t>(size - done, kSector - in);
        if (at - in >= im->data_size)
            return size;  // past the end: dropped
        if (guest_read(im, at - in, sector, kSector) != kSector)
            return done;
        std::memcpy(sector + in, in_data + done, n);
        if (guest_write(im, at - in, sector, kSector) != kSector)
            return done;
        done += n;
    }
    return size;
}

}  // namespace

// Plain images go to guest_read when sector-aligned and through the bounce buffer otherwise.
// Tagged ones are read a block at a time and the tags left out. Returns size, or 0 on a failed
// read even if part of the buffer was filled.
size_t image_read_data(image_t *im, uint64_t offset, void *buffer, size_t size)
{
    if (!im || !buffer)
        return 0;
    im->reads++;
    if (!im->tag_bytes && offset % kSector == 0 && size % kSector == 0)
        return guest_read(im, offset, static_cast<uint8_t *>(buffer), size);
    if (!im->tag_bytes)
        return partial_read(im, offset, static_cast<uint8_t *>(buffer), size);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    std::vector<uint8_t> block(im->block_size);
    for (size_t done = 0; done < size; done += kSector) {
        uint64_t sector = (offset + done) >> 9;
        // Sectors past the end read as zeros and count as read.
        if (sector >= sectors_of(im)) {
            std::memset(out + done, 0, size - done);
            return size;
        }
        // The guest counts in 512-byte sectors, the store in whole blocks: with 12 tag bytes,
        // sector 3 is the block at 1572 and its data starts at 1584.
        if (storage_read_block(im->store, sector * im->block_size, block.data()) != 0) {
            read_error(im, sector * kSector, kSector);
            return 0;
        }
        std::memcpy(out + done, block.data() + im->tag_bytes,
                    std::min<size_t>(kSector, size - done));
    }
    return size;
}

// The write side of disk_read_data, with the same offsets. The part past the end is dropped but
// counted as written, so a return below size means that the store failed after that many bytes.
size_t disk_write_data(image_t *im, uint64_t offset, const void *data, size_t size)
{
    if (!im || !data)
        return 0;
    const uint8_t *in = static_cast<const uint8_t *>(data);
    uint64_t disk = im->data_size - im->wrap_prefix.size();
    uint64_t avail = offset < disk ? disk - offset : 0;
    uint64_t whole = std::min<uint64_t>(size, avail) / kSector * kSector;
    for (uint64_t done = 0; done < whole; done += kSector)
        if (storage_write_block(im->store, offset + im->wrap_offset + done, in + done) != 0)
            return (size_t)done;
    if (whole < size)
        log_printf(image_log(), 1,
                   "disk_write_data: %zu-byte write at offset %llu runs past image end "
                   "(raw_size=%llu); dropped %zu-byte tail",
                   size, (unsigned long long)offset, (unsigned long long)im->data_size,
                   (size_t)(size - whole));
    return size;
}

// The guest's way to write, and where write protection is enforced: a read-only image takes
// nothing and returns 0.
size_t image_write_data(image_t *im, uint64_t offset, const void *data, size_t size)
{
    if (!im || !data)
        return 0;
    if (!im->writable) {
        log_printf(image_log(), 1,
                   "disk_write_data: %zu-byte write at %llu to the write-protected %s refused",
                   size, (unsigned long long)offset, im->has_path ? im->path.c_str() : "image");
        return 0;
    }
    im->writes++;
    if (!im->tag_bytes && offset % kSector == 0 && size % kSector == 0)
        return guest_write(im, offset, static_cast<const uint8_t *>(data), size);
    if (!im->tag_bytes)
        return partial_write(im, offset, static_cast<const uint8_t *>(data), size);
    const uint8_t *in = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> block(im->block_size);
    for (size_t done = 0; done < size; done += kSector) {
        uint64_t sector = (offset + done) >> 9;
        if (sector >= sectors_of(im))
            return size;
        uint64_t at = sector * im->block_size;
        // Read first because the store writes whole blocks: without it the sector's tags, and the
        // data after a short last piece, would be lost.
        if (storage_read_block(im->store, at, block.data()) != 0)
            return done;
        std::memcpy(block.data() + im->tag_bytes, in + done,
                    std::min<size_t>(kSector, size - done));
        if (storage_write_block(im->store, at, block.data()) != 0)
            return done;
    }
    return size;
}

// Copies the tags at the front of the sector's block, at most tag_bytes of them, and returns how
// many. 0 stands for no tags, a sector out of range or a failed read.
size_t image_read_tags(image_t *im, uint64_t sector, void *buffer, size_t size)
{
    if (!im || !buffer || !im->tag_bytes || sector >= sectors_of(im))
        return 0;
    std::vector<uint8_t> block(im->block_size);
    if (storage_read_block(im->store, sector * im->block_size, block.data()) != 0) {
        read_error(im, sector * kSector, im->tag_bytes);
        return 0;
    }
    size_t n = std::min<size_t>(im->tag_bytes, size);
    std::memcpy(buffer, block.data(), n);
    return n;
}

size_t image_write_tags(image_t *im, uint64_t sector, const void *tags, size_t length)
{
    if (!im || !tags || !im->tag_bytes || !im->writable || sector >= sectors_of(im))
        return 0;
    std::vector<uint8_t> block(im->block_size);
    uint64_t at = sector * im->block_size;
    // The block is read so that its data, and any tag bytes beyond length, go back unchanged.
    if (storage_read_block(im->store, at, block.data()) != 0)
        return 0;
    size_t n = std::min<size_t>(im->tag_bytes, length);
    std::memcpy(block.data(), tags, n);
    if (storage_write_block(im->store, at, block.data()) != 0)
        return 0;
    im->writes++;
    return n;
}

// Reads whole blocks, tags included, so the buffer must hold count times block_size: two blocks
// with 12 tag bytes fill 1048. A range that runs past the end is refused outright, not
// zero-filled.
size_t image_read_blocks(image_t *im, uint64_t sector, void *buffer, uint64_t count)
{
    if (!im || !buffer)
        return 0;
    im->reads++;
    // Compared by subtraction, because sector + count could overflow.
    if (count == 0 || sector >= sectors_of(im) || count > sectors_of(im) - sector)
        return 0;
    // A wrapped image has no tags, so its blocks are plain sectors and the guest's view can serve
    // them.
    if (!im->wrap_prefix.empty())
        return guest_read(im, sector * kSector, static_cast<uint8_t *>(buffer),
                          (size_t)(count * kSector));
    if (storage_read_blocks(im->store, sector * im->block_size, buffer, count) != 0) {
        read_error(im, sector * kSector, (size_t)(count * kSector));
        return 0;
    }
    return (size_t)(count * im->block_size);
}

// Takes blocks laid out as image_read_blocks gives them and returns the bytes written, which fall
// short of the request when the store fails partway.
size_t image_write_blocks(image_t *im, uint64_t sector, const void *blocks, uint64_t count)
{
    if (!im || !blocks || !im->writable)
        return 0;
    im->writes++;
    if (sector >= sectors_of(im) || count > sectors_of(im) - sector)
        return 0;
    if (!im->wrap_prefix.empty())
        return guest_write(im, sector * kSector, static_cast<const uint8_t *>(blocks),
                           (size_t)(count * kSector));
    const uint8_t *in = static_cast<const uint8_t *>(blocks);
    uint64_t done = 0;
    for (; done < count; done++)
        if (storage_write_block(im->store, (sector + done) * im->block_size,
                                in + done * im->block_size) != 0)
            break;
    return (size_t)(done * im->block_size);
}

// ---- Checkpoints ------------------------------------------------------------------

void (*image_clock_now)(struct timespec *now) = [](struct timespec *now) {
    clock_gettime(CLOCK_REALTIME, now);
};

// Like the clock above, but one that setting the system time does not move.
void (*image_monotonic_now)(struct timespec *now) = [](struct timespec *now) {
    clock_gettime(CLOCK_MONOTONIC, now);
};

// The image's place in the checkpoint's list. It has to be set before image_ref_save writes
// references to the image; -1 reads back as no image.
void image_set_checkpoint_index(image_t *image, int index)
{
    if (image)
        image->checkpoint_index = index;
}

int image_checkpoint_index(const image_t *image)
{
    return image ? image->checkpoint_index : -1;
}

// Writes path, flags, kind, size, delta base, source key, modification time, sometimes the saved
// second, then the store's own state. A restore has to read them in this order.
void image_checkpoint(image_t *image, checkpoint_t *stream)
{
    if (!image)
        return;
    ckpt_write_string(stream, image_path(image));
    // A wrapped image is recorded as opened; the restore wraps it again.
    bool wrapped = !image->wrap_prefix.empty();
    // Bit 0 is writable and bit 1 wrapped, so a writable wrapped image gives 3.
    uint8_t flags = uint8_t((image->writable ? 1 : 0) | (wrapped ? 2 : 0));
    uint8_t kind = (uint8_t)image->kind;
    uint64_t size = wrapped ? image->unwrapped_size : image->data_size;
    ckpt_write(stream, &flags, sizeof flags, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &kind, sizeof kind, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &size, sizeof size, nullptr, __FILE__, __LINE__);
    ckpt_write_string(stream, image_delta_base(image));
    ckpt_write_string(stream, image->source_key.c_str());
    ckpt_write(stream, &image->modified, sizeof image->modified, kModifiedBlock, __FILE__,
               __LINE__);
    // A time of whole seconds cannot show a change made later within its
    // second: the restore needs to know whether that second had passed
    // when the checkpoint was taken. Only then is the clock recorded, so
    // that a machine saved twice as it was saves the same bytes.
    if (image->modified.known && image->modified.nanoseconds == 0) {
        struct timespec now = {};
        image_clock_now(&now);
        int64_t saved_second = int64_t(now.tv_sec);
        ckpt_write(stream, &saved_second, sizeof saved_second, kSavedSecondBlock, __FILE__,
                   __LINE__);
    }
    if (!image->store)
        return;
    int rc = storage_checkpoint(image->store, stream);
    // A stream that was stopped makes the store fail too, but that is no fault of the image, so it
    // is neither logged nor marked as failed.
    if (rc != 0 && !ckpt_stopped(stream)) {
        log_printf(image_log(), 0, "image_checkpoint: storage_checkpoint failed for %s (%d)",
                   image->has_path ? image->path.c_str() : "<unknown>", rc);
        ckpt_fail(stream);
    }
}

// Looks at the next tag before reading, so a stream without the block stays where it is and the
// result has known as 0.
image_modified_t image_modified_read(checkpoint_t *stream)
{
    image_modified_t modified = {};
    if (ckpt_peek_tag(stream) == ckpt_tag(kModifiedBlock))
        ckpt_read(stream, &modified, sizeof modified, kModifiedBlock, __FILE__, __LINE__);
    // Brought to 0 or 1, whatever value the stream held.
    modified.known = modified.known != 0;
    return modified;
}

// Returns false, with *seconds untouched, when the block is absent or its read fails.
bool image_saved_second_read(checkpoint_t *stream, int64_t *seconds)
{
    if (ckpt_peek_tag(stream) != ckpt_tag(kSavedSecondBlock))
        return false;
    int64_t read = 0;
    ckpt_read(stream, &read, sizeof read, kSavedSecondBlock, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return false;
    *seconds = read;
    return true;
}

void image_ref_save(checkpoint_t *stream, const image_t *image)
{
    int32_t index = image ? image->checkpoint_index : -1;
    ckpt_write(stream, &index, sizeof index, nullptr, __FILE__, __LINE__);
}

// Three outcomes: the image; null with present false where none was saved or the read failed; null
// with present true where the index fits no image in the list, which also fails the stream.
image_t *image_ref_restore(checkpoint_t *stream, const image_list_t *list, const char *label,
                           bool *present)
{
    int32_t index = -1;
    ckpt_read(stream, &index, sizeof index, nullptr, __FILE__, __LINE__);
    if (present)
        *present = !ckpt_failed(stream) && index != -1;
    if (ckpt_failed(stream) || index == -1)
        return nullptr;
    if (list && index >= 0 && (uint32_t)index < list->count && list->images[index])
        return list->images[index];
    log_printf(image_log(), 0, "%s: the checkpoint's image %u is not among its images",
               label ? label : "drive", (unsigned)index);
    ckpt_fail(stream);
    return nullptr;
}

// ---- Wrapping ---------------------------------------------------------------------

int image_wrap_volume(image_t *im)
{
    // Three sectors are the least that can show an HFS volume, whose header is in the third.
    // Tagged or already wrapped images are left alone.
    if (!im || !im->wrap_prefix.empty() || im->tag_bytes || im->block_size != kSector ||
        im->data_size < 3 * kSector)
        return 0;
    const uint64_t sectors = im->data_size / kSector;
    const size_t head_size = (size_t)std::min<uint64_t>(sectors, 64) * kSector;
    auto *head = static_cast<uint8_t *>(std::malloc(head_size));
    if (!head)
        return -1;
    // disk_read_data leaves the read counter alone.
    if (disk_read_data(im, 0, head, head_size) != head_size) {
        std::free(head);
        return 0;
    }
    uint64_t start = 0, count = sectors;
    const uint8_t *entry = nullptr;
    uint8_t hfs_entry[512];
    int kind = 1;
    if (!volume_is_bare_hfs(head, head_size)) {
        kind = 2;
        bool found = apm_find_volume(head, head_size, &start, &count) && start < sectors;
        if (found && (entry = image_find_hfs_partition(head, head_size, start)) != nullptr) {
            // Copied because entry points into head, which is freed before the prefix is built.
            std::memcpy(hfs_entry, entry, sizeof hfs_entry);
            entry = hfs_entry;
        }
        // The map may claim more blocks than the image holds.
        count = std::min(count, sectors - start);
        uint8_t volume[3 * kSector];
        found = found && count > 2 &&
                disk_read_data(im, start * kSector, volume, sizeof volume) == sizeof volume &&
                volume_is_bare_hfs(volume, sizeof volume);
        if (!found) {
            std::free(head);
            return 0;
        }
    }
    std::free(head);
    // A larger volume is cut to this many blocks in the guest's view.
    const uint64_t blocks = std::min<uint64_t>(count, WRAP_MAX_VOLUME_BLOCKS);
    std::vector<uint8_t> prefix;
    try {
        prefix.resize(WRAP_PREFIX_BYTES);
    } catch (...) {
        return -1;
    }
    wrap_build_prefix(blocks, entry, prefix.data());
    // Nothing in the image changes before this point, so every earlier return leaves it as it was.
    // unwrapped_size must be taken before data_size is replaced.
    im->wrap_prefix.swap(prefix);
    // A partition at block 96 gives 49152, which disk_read_data and disk_write_data add to each
    // offset in the volume.
    im->wrap_offset = start * kSector;
    im->unwrapped_size = im->data_size;
    im->data_size = blocks * kSector + WRAP_PREFIX_BYTES;
    const char *path = im->has_path ? im->path.c_str() : "?";
    if (kind == 1)
        log_printf(image_log(), 1,
                   "wrapped bare volume %s: %u-block partition map + DODeve driver in front of "
                   "%llu blocks",
                   path, (unsigned)WRAP_PREFIX_BLOCKS, (unsigned long long)blocks);
    else
        log_printf(image_log(), 1,
                   "wrapped driverless partitioned disk %s: %u-block partition map + DODeve "
                   "driver in front of its Apple_HFS partition (%llu blocks at block %llu)",
                   path, (unsigned)WRAP_PREFIX_BLOCKS, (unsigned long long)blocks,
                   (unsigned long long)start);
    return kind;
}

bool image_is_wrapped(const image_t *image)
{
    return image && !image->wrap_prefix.empty();
}

bool image_tags_in_file(const image_t *image)
{
    return image && image->tags_in_file;
}

const uint8_t *image_disk_name(const image_t *image)
{
    return image ? image->disk_name : nullptr;
}

uint8_t image_format_byte(const image_t *image)
{
    return image ? image->format_byte : 0;
}

// ---- Files ------------------------------------------------------------------

int image_create_raw_file(const char *path, uint64_t size)
{
    if (!path || !*path || hostfs_mkdir_parent(path) != 0)
        return -1;
    // A blank disk the user asks for: new content of their own.
    int fd = hostfs_open_output(path, HOSTFS_OWN_CONTENT, false);
    if (fd < 0)
        return -1;
    bool sized = ftruncate(fd, (off_t)size) == 0;
    close(fd);
    if (!sized)
        unlink(path);
    return sized ? 0 : -1;
}

int image_create_udif_file(const char *path, uint64_t size)
{
    if (!path || !*path || hostfs_mkdir_parent(path) != 0)
        return -1;
    return udif_create_blank(path, size) == 0 ? 0 : -1;
}

// The smallest model that holds bytes: with models of 20, 40 and 80 MB, a 30 MB disk gets the 40.
// Of equal sizes the first listed wins.
const scsi_disk_model_t *disk_model_for_size(uint64_t bytes)
{
    const scsi_disk_model_t *best = nullptr;
    for (size_t i = 0; i < disk_model_count(); i++) {
        const scsi_disk_model_t *m = disk_model_at(i);
        if (m->size >= bytes && (!best || m->size < best->size))
            best = m;
    }
    // A disk larger than every model still reports as the largest.
    return best ? best : disk_model_at(disk_model_count() - 1);
}
