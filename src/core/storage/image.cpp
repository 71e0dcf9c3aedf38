// Raw file images with an optional copy-on-write delta of sector records.
//
// Delta file: the 8-byte magic, then records of a little-endian u64 sector
// number followed by the sector's 512 bytes. Later records of a sector win.
// The record count is the delta's extent: a quick checkpoint stores it, and
// restoring cuts the delta back to it, so the disk is as it was when the
// checkpoint was taken.
#include "core/storage/image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/checkpoint.h"
#include "core/storage/disk_model.h"

struct storage_t {
    image_t *image;
};

namespace {

using sector_t = std::array<uint8_t, IMAGE_SECTOR_SIZE>;

constexpr char kDeltaMagic[8] = {'T', 'Q', 'S', 'D', 'L', 'T', '1', 0};
constexpr size_t kRecordSize = 8 + IMAGE_SECTOR_SIZE;
constexpr size_t kSnapshotChunk = 1u << 20;

}  // namespace

struct image_t {
    storage_t storage;
    std::string path;  // empty for a blank
    int kind = IMAGE_KIND_NONE;
    bool writable = false;
    int fd = -1;  // the base file; -1 for a blank
    uint64_t size = 0;
    std::string source_key;
    std::string delta_path;
    int delta_fd = -1;
    uint64_t delta_records = 0;
    // A restore cut the delta back in memory; the file loses its later
    // records only at the next write, so a restore that fails later leaves
    // the file as the running machine knows it.
    bool cut_pending = false;
    // Sectors that differ from the base: from the delta, from a blank's
    // writes, or restored into a read-only image.
    std::map<uint64_t, sector_t> overlay;
    uint64_t reads = 0;
    uint64_t writes = 0;
    int checkpoint_index = -1;
};

namespace {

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

bool write_all(int fd, const void *data, size_t length, uint64_t offset)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (length) {
        ssize_t n = pwrite(fd, p, length, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += (uint64_t)n;
        length -= (size_t)n;
    }
    return true;
}

// Reads what the file holds; the rest of the buffer is zeros.
void read_zero_filled(int fd, void *data, size_t length, uint64_t offset)
{
    uint8_t *p = static_cast<uint8_t *>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, p + done, length - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    std::memset(p + done, 0, length - done);
}

void replay_delta(image_t *im, uint64_t records)
{
    im->overlay.clear();
    uint8_t record[kRecordSize];
    for (uint64_t i = 0; i < records; i++) {
        read_zero_filled(im->delta_fd, record, sizeof record, sizeof kDeltaMagic + i * kRecordSize);
        uint64_t sector = 0;
        for (int b = 7; b >= 0; b--)
            sector = sector << 8 | record[b];
        if (sector * IMAGE_SECTOR_SIZE >= im->size)
            continue;
        sector_t &s = im->overlay[sector];
        std::memcpy(s.data(), record + 8, IMAGE_SECTOR_SIZE);
    }
    im->delta_records = records;
}

// Opens (creating when absent) the delta file at path and replays it.
bool open_delta(image_t *im, const char *path, int fd, char *error, size_t error_size)
{
    if (fd < 0)
        fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        set_error(error, error_size, "cannot open the delta '%s': %s", path, std::strerror(errno));
        return false;
    }
    im->delta_fd = fd;
    im->delta_path = path;
    struct stat st = {};
    fstat(fd, &st);
    if (st.st_size == 0) {
        if (!write_all(fd, kDeltaMagic, sizeof kDeltaMagic, 0)) {
            set_error(error, error_size, "cannot write the delta '%s': %s", path,
                      std::strerror(errno));
            return false;
        }
        im->delta_records = 0;
        return true;
    }
    char magic[sizeof kDeltaMagic] = {};
    read_zero_filled(fd, magic, sizeof magic, 0);
    if (std::memcmp(magic, kDeltaMagic, sizeof magic) != 0) {
        set_error(error, error_size, "'%s' is not a delta file", path);
        return false;
    }
    replay_delta(im, ((uint64_t)st.st_size - sizeof kDeltaMagic) / kRecordSize);
    return true;
}

// A new delta file in dir named after the image.
bool create_delta(image_t *im, const char *dir, char *error, size_t error_size)
{
    std::string base = im->path.empty() ? std::string("blank") : im->path;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    std::string name = std::string(dir) + "/" + base + "-XXXXXX.delta";
    int fd = mkostemps(name.data(), 6, O_CLOEXEC);
    if (fd < 0) {
        set_error(error, error_size, "cannot create a delta for '%s' in %s: %s", im->path.c_str(),
                  dir, std::strerror(errno));
        return false;
    }
    return open_delta(im, name.c_str(), fd, error, error_size);
}

void free_image(image_t *im)
{
    if (im->fd >= 0)
        close(im->fd);
    if (im->delta_fd >= 0)
        close(im->delta_fd);
    delete im;
}

void read_sector(image_t *im, uint64_t sector, uint8_t *out)
{
    auto it = im->overlay.find(sector);
    if (it != im->overlay.end())
        std::memcpy(out, it->second.data(), IMAGE_SECTOR_SIZE);
    else if (im->fd >= 0)
        read_zero_filled(im->fd, out, IMAGE_SECTOR_SIZE, sector * IMAGE_SECTOR_SIZE);
    else
        std::memset(out, 0, IMAGE_SECTOR_SIZE);
}

// Stores one whole sector where this image keeps its changes.
bool store_sector(image_t *im, uint64_t sector, const uint8_t *data)
{
    if (im->delta_fd >= 0) {
        if (im->cut_pending) {
            if (ftruncate(im->delta_fd,
                          (off_t)(sizeof kDeltaMagic + im->delta_records * kRecordSize)) != 0)
                return false;
            im->cut_pending = false;
        }
        uint8_t record[kRecordSize];
        for (int b = 0; b < 8; b++)
            record[b] = uint8_t(sector >> (8 * b));
        std::memcpy(record + 8, data, IMAGE_SECTOR_SIZE);
        if (!write_all(im->delta_fd, record, sizeof record,
                       sizeof kDeltaMagic + im->delta_records * kRecordSize))
            return false;
        im->delta_records++;
    } else if (im->fd >= 0 && im->writable) {
        uint64_t offset = sector * IMAGE_SECTOR_SIZE;
        size_t n = (size_t)std::min<uint64_t>(IMAGE_SECTOR_SIZE, im->size - offset);
        return write_all(im->fd, data, n, offset);
    }
    std::memcpy(im->overlay[sector].data(), data, IMAGE_SECTOR_SIZE);
    return true;
}

std::string file_source_key(const struct stat &st)
{
    char key[128];
    std::snprintf(key, sizeof key, "file:%llu:%llu:%llu:%lld.%09ld", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, (unsigned long long)st.st_size,
                  (long long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec);
    return key;
}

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

}  // namespace

// ---- Opening and closing ----------------------------------------------------

image_t *image_open(const char *path, const image_open_spec_t *spec, char *error, size_t error_size)
{
    set_error(error, error_size, "%s", "");
    if (!path || !*path || !spec) {
        set_error(error, error_size, "no image path");
        return nullptr;
    }
    bool writable = spec->writable && spec->kind != IMAGE_KIND_CD;
    bool with_delta = writable && ((spec->delta_base && *spec->delta_base) ||
                                   (spec->delta_dir && *spec->delta_dir));
    int fd = open(path, (writable && !with_delta ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, error_size, "cannot open '%s': %s", path, std::strerror(errno));
        return nullptr;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error(error, error_size, "cannot open '%s': %s", path,
                  S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        close(fd);
        return nullptr;
    }
    if (spec->kind == IMAGE_KIND_FLOPPY && !floppy_format_of((uint64_t)st.st_size)) {
        set_error(error, error_size, "'%s' is not a floppy image (%llu bytes)", path,
                  (unsigned long long)st.st_size);
        close(fd);
        return nullptr;
    }
    image_t *im = new (std::nothrow) image_t;
    if (!im) {
        close(fd);
        set_error(error, error_size, "out of memory opening '%s'", path);
        return nullptr;
    }
    im->storage.image = im;
    im->path = path;
    im->kind = spec->kind;
    im->writable = writable;
    im->fd = fd;
    im->size = (uint64_t)st.st_size;
    im->source_key = file_source_key(st);
    if (with_delta) {
        bool ok = spec->delta_base && *spec->delta_base
                      ? open_delta(im, spec->delta_base, -1, error, error_size)
                      : create_delta(im, spec->delta_dir, error, error_size);
        if (!ok) {
            free_image(im);
            return nullptr;
        }
    }
    return im;
}

image_t *image_open_readonly(const char *path)
{
    image_open_spec_t spec = {};
    spec.kind = IMAGE_KIND_HD;
    return image_open(path, &spec, nullptr, 0);
}

image_t *image_new_blank(int kind, uint64_t sectors, const char *delta_base)
{
    if (kind <= IMAGE_KIND_NONE || kind > IMAGE_KIND_PROFILE)
        return nullptr;
    image_t *im = new (std::nothrow) image_t;
    if (!im)
        return nullptr;
    im->storage.image = im;
    im->kind = kind;
    im->writable = kind != IMAGE_KIND_CD;
    im->size = sectors * IMAGE_SECTOR_SIZE;
    if (delta_base && *delta_base && !open_delta(im, delta_base, -1, nullptr, 0)) {
        free_image(im);
        return nullptr;
    }
    return im;
}

void image_close(image_t *image)
{
    if (image)
        free_image(image);
}

// ---- Facts ------------------------------------------------------------------

int image_kind(const image_t *image)
{
    return image ? image->kind : IMAGE_KIND_NONE;
}

const char *image_kind_name(int kind)
{
    static const char *const names[] = {"none", "floppy", "hd", "cd", "profile"};
    return kind >= 0 && kind <= IMAGE_KIND_PROFILE ? names[kind] : "none";
}

uint64_t image_kind_stored_size(int, uint64_t data_size)
{
    return data_size;
}

int image_floppy_format(const image_t *image)
{
    return image ? floppy_format_of(image->size) : 0;
}

uint64_t image_raw_size(const image_t *image)
{
    return image ? image->size : 0;
}

const char *image_path(const image_t *image)
{
    return image && !image->path.empty() ? image->path.c_str() : nullptr;
}

bool image_writable(const image_t *image)
{
    return image && image->writable;
}

const char *image_source_key(const image_t *image)
{
    return image ? image->source_key.c_str() : "";
}

const char *image_delta_file(const image_t *image)
{
    return image && !image->delta_path.empty() ? image->delta_path.c_str() : nullptr;
}

storage_t *image_storage(image_t *image)
{
    return image ? &image->storage : nullptr;
}

uint64_t image_read_count(const image_t *image)
{
    return image ? image->reads : 0;
}
uint64_t image_write_count(const image_t *image)
{
    return image ? image->writes : 0;
}

// ---- Data -------------------------------------------------------------------

size_t image_read_data(image_t *image, uint64_t offset, void *buffer, size_t length)
{
    if (!image || !buffer)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint8_t sector[IMAGE_SECTOR_SIZE];
    for (size_t done = 0; done < length;) {
        uint64_t at = offset + done;
        size_t in = (size_t)(at % IMAGE_SECTOR_SIZE);
        size_t n = std::min(length - done, (size_t)IMAGE_SECTOR_SIZE - in);
        if (at >= image->size)
            std::memset(out + done, 0, n);
        else {
            read_sector(image, at / IMAGE_SECTOR_SIZE, sector);
            std::memcpy(out + done, sector + in, n);
        }
        done += n;
    }
    image->reads++;
    return length;
}

size_t image_write_data(image_t *image, uint64_t offset, const void *buffer, size_t length)
{
    if (!image || !buffer || !image->writable || offset >= image->size)
        return 0;
    length = (size_t)std::min<uint64_t>(length, image->size - offset);
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    uint8_t sector[IMAGE_SECTOR_SIZE];
    size_t done = 0;
    while (done < length) {
        uint64_t at = offset + done;
        size_t skip = (size_t)(at % IMAGE_SECTOR_SIZE);
        size_t n = std::min(length - done, (size_t)IMAGE_SECTOR_SIZE - skip);
        read_sector(image, at / IMAGE_SECTOR_SIZE, sector);
        std::memcpy(sector + skip, in + done, n);
        if (!store_sector(image, at / IMAGE_SECTOR_SIZE, sector))
            break;
        done += n;
    }
    image->writes++;
    return done;
}

// ---- Checkpoints ------------------------------------------------------------

void image_set_checkpoint_index(image_t *image, int index)
{
    if (image)
        image->checkpoint_index = index;
}

int image_checkpoint_index(const image_t *image)
{
    return image ? image->checkpoint_index : -1;
}

void image_checkpoint(image_t *image, checkpoint_t *stream)
{
    if (!image)
        return;
    ckpt_write_string(stream, image_path(image));
    uint8_t flags = image->writable ? 1 : 0;
    uint8_t kind = (uint8_t)image->kind;
    uint64_t size = image->size;
    ckpt_write(stream, &flags, sizeof flags, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &kind, sizeof kind, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &size, sizeof size, nullptr, __FILE__, __LINE__);
    ckpt_write_string(stream, image_delta_file(image));
    ckpt_write_string(stream, image->source_key.c_str());

    if (!ckpt_is_file(stream)) {
        ckpt_write(stream, &image->delta_records, sizeof image->delta_records, nullptr, __FILE__,
                   __LINE__);
        return;
    }
    ckpt_write(stream, &size, sizeof size, nullptr, __FILE__, __LINE__);
    uint8_t *chunk = static_cast<uint8_t *>(std::malloc(kSnapshotChunk));
    if (!chunk) {
        ckpt_fail(stream);
        return;
    }
    for (uint64_t at = 0; at < size && !ckpt_failed(stream); at += kSnapshotChunk) {
        size_t n = (size_t)std::min<uint64_t>(kSnapshotChunk, size - at);
        uint64_t reads = image->reads;
        image_read_data(image, at, chunk, n);
        image->reads = reads;  // the guest's counters only
        ckpt_write(stream, chunk, n, nullptr, __FILE__, __LINE__);
    }
    std::free(chunk);
}

int storage_restore_from_checkpoint(storage_t *storage, checkpoint_t *stream)
{
    image_t *im = storage ? storage->image : nullptr;
    if (!ckpt_is_file(stream)) {
        uint64_t records = 0;
        ckpt_read(stream, &records, sizeof records, nullptr, __FILE__, __LINE__);
        if (ckpt_failed(stream))
            return -5;
        if (!im)
            return 0;
        if (im->delta_fd < 0)
            return records == 0 ? 0 : -22;
        if (records > im->delta_records)
            return -22;  // the delta lost writes the checkpoint relies on
        if (records < im->delta_records) {
            replay_delta(im, records);
            im->cut_pending = true;
        }
        return 0;
    }
    uint64_t size = 0;
    ckpt_read(stream, &size, sizeof size, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return -5;
    if (im && size != im->size) {
        ckpt_fail(stream);
        return -22;
    }
    uint8_t *chunk = static_cast<uint8_t *>(std::malloc(kSnapshotChunk));
    uint8_t current[IMAGE_SECTOR_SIZE];
    if (!chunk) {
        ckpt_fail(stream);
        return -12;
    }
    int rc = 0;
    for (uint64_t at = 0; at < size && !ckpt_failed(stream); at += kSnapshotChunk) {
        size_t n = (size_t)std::min<uint64_t>(kSnapshotChunk, size - at);
        ckpt_read(stream, chunk, n, nullptr, __FILE__, __LINE__);
        if (!im || ckpt_failed(stream))
            continue;
        // Only the sectors that differ become changes of this image.
        for (size_t off = 0; off < n; off += IMAGE_SECTOR_SIZE) {
            uint64_t sector = (at + off) / IMAGE_SECTOR_SIZE;
            size_t len = std::min<size_t>(IMAGE_SECTOR_SIZE, n - off);
            read_sector(im, sector, current);
            if (std::memcmp(current, chunk + off, len) == 0)
                continue;
            std::memcpy(current, chunk + off, len);
            if (!store_sector(im, sector, current))
                rc = -5;
        }
    }
    std::free(chunk);
    return ckpt_failed(stream) ? -5 : rc;
}

bool storage_snapshot_ahead(checkpoint_t *stream, uint64_t size)
{
    // The blocks image_checkpoint writes: the size, then the content in
    // pieces of kSnapshotChunk bytes, the last one shorter.
    struct walk_t {
        uint64_t size;
        uint64_t covered = 0;
        bool size_seen = false;
        bool matches = true;
    } walk{size};
    auto visit = [](void *user, uint64_t block) {
        walk_t &w = *static_cast<walk_t *>(user);
        uint64_t expected = std::min<uint64_t>(kSnapshotChunk, w.size - w.covered);
        if (!w.size_seen)
            expected = sizeof w.size;
        else
            w.covered += block;
        w.matches = block == expected;
        w.size_seen = true;
        return w.matches && w.covered < w.size;
    };
    return ckpt_is_file(stream) && ckpt_peek_blocks(stream, visit, &walk) && walk.matches;
}

// ---- Files ------------------------------------------------------------------

int image_create_raw_file(const char *path, uint64_t size)
{
    if (!path || !*path)
        return -22;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
    int rc = ftruncate(fd, (off_t)size) == 0 ? 0 : -errno;
    close(fd);
    if (rc)
        unlink(path);
    return rc;
}

// No container writer in this build.
int image_create_udif_file(const char *, uint64_t)
{
    return -95;
}

const scsi_disk_model_t *disk_model_for_size(uint64_t bytes)
{
    const scsi_disk_model_t *best = nullptr;
    for (size_t i = 0; i < disk_model_count(); i++) {
        const scsi_disk_model_t *m = disk_model_at(i);
        if (m->size >= bytes && (!best || m->size < best->size))
            best = m;
    }
    return best;
}
