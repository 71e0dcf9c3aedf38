/*
 * Writes the contents of a disk image to a new host file as raw data, Disk Copy 4.2, MOOF or UDIF.
 * image_export_prepare picks the format from the destination's extension and the disk's size and
 * gathers all that is needed, with a view of the store, into a job that no longer refers to the
 * image. The mode and codec may then be set before image_export_run streams the view through
 * pass_block, which separates tags from data, into the format's sink. The output grows under a
 * temporary name and takes the real one only on success. image_export_free ends the job in every
 * case.
 */
#include "core/storage/image_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/bgjob.h"
#include "core/object/log.h"
#include "core/storage/floppy_capture.h"
#include "core/storage/gcr.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/storage/moof.h"
#include "core/storage/output_door.h"
#include "core/storage/storage.h"
#include "core/storage/udif_writer.h"
#include "core/storage/util.h"

// All that one export needs. It is allocated zeroed, so free_job can take it at any stage of
// preparation.
struct image_export_t {
    storage_export_view_t *view;
    char *destination;
    char *name;
    // Size of a stored block, tags included when strip_tags is set.
    uint32_t block_size;
    uint32_t format;
    uint32_t codec;
    // The stored blocks carry tags that are not part of the disk's data, so pass_block takes them
    // off.
    bool strip_tags;
    // Tags collected while streaming, tag_bytes for each sector. NULL for raw and UDIF output,
    // where stripped tags are dropped.
    uint8_t *tag_buffer;
    uint32_t tag_bytes;
    uint32_t tag_sectors;
    // Blocks streamed so far in this run, which is also the sector index of the next tags.
    int32_t blocks_seen;
    // A length byte followed by up to 63 characters.
    uint8_t disk_name[64];
    uint8_t disk_format;
    uint8_t format_byte;
    // The last stream failed with the store's own -5, which makes the final message blame the
    // image and not the output file.
    bool unreadable;
    // Retained for MOOF output only, where tracks the guest left alone can be taken from it.
    floppy_capture_t *capture;
    uint8_t *changed;  // MOOF: a bit per sector whose block is in the delta
    uint64_t sectors;
    unsigned mode;  // the new file's bits before the umask: its image's, as a copy takes
};

namespace {

constexpr size_t kFileBuffer = 4 << 20;
// 1600 sectors of 512 bytes, the larger of the two sizes MOOF output accepts.
constexpr size_t kMoofData = 819200;

log_category_t *image_log()
{
    static log_category_t *cat = log_category_get("image");
    return cat;
}

const char *last_component(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// ---- Streaming -------------------------------------------------------------

// What a format does with each 512-byte data block.
typedef int (*sink_fn)(void *sink, const uint8_t *data, size_t length);

struct stream_t {
    image_export_t *job;
    sink_fn sink;
    void *context;
    bool failed;  // the sink or the separator stopped the stream
};

// Called by the store for each block. Tags lie in front of the data: a 524-byte block with 12 tag
// bytes gives its first 12 to the tag buffer and the other 512 to the sink.
int pass_block(void *writer, const void *block, size_t length)
{
    auto *s = static_cast<stream_t *>(writer);
    image_export_t *job = s->job;
    const auto *bytes = static_cast<const uint8_t *>(block);
    if (job->strip_tags) {
        // A block of any other length cannot be split into tags and data, so the stream stops.
        if (length != job->block_size) {
            s->failed = true;
            return -1;
        }
        uint32_t index = uint32_t(job->blocks_seen++);
        if (job->tag_buffer && index < job->tag_sectors)
            std::memcpy(job->tag_buffer + size_t(index) * job->tag_bytes, bytes, job->tag_bytes);
        bytes += job->tag_bytes;
        length -= job->tag_bytes;
    }
    if (s->sink(s->context, bytes, length) != 0) {
        s->failed = true;
        return -1;
    }
    return 0;
}

// 0 when every block reached the sink.
int stream(image_export_t *job, sink_fn sink, void *context)
{
    stream_t s = {job, sink, context, false};
    // Tag positions count from the first block of this stream.
    job->blocks_seen = 0;
    int rc = storage_export_stream(job->view, &s, pass_block, true);
    // Taken before a stopped sink is turned into -5 as well, so that a read error and a write
    // error stay apart.
    job->unreadable = rc == -5;
    if (rc == 0 && s.failed)
        rc = -5;
    return rc;
}

// The errno of the first write, flush or close of this thread's export
// that failed: its reason, whatever the temporary's removal left in errno.
thread_local int failed_errno;

void keep_errno()
{
    // Only the first failure is kept, since later ones are often its consequence. EIO stands in
    // when errno was not set, because 0 means that nothing failed.
    if (!failed_errno)
        failed_errno = errno ? errno : EIO;
}

bool put(FILE *file, const void *data, size_t length)
{
    if (hostcall::fwrite(data, 1, length, file) == length)
        return true;
    keep_errno();
    return false;
}

int file_sink(void *context, const uint8_t *data, size_t length)
{
    return put(static_cast<FILE *>(context), data, length) ? 0 : -1;
}

struct dc42_sink_t {
    FILE *file;
    uint32_t checksum;
    uint64_t total;
};

// The checksum and the size are gathered as data passes, since the header needs both and the disk
// is read only once.
int dc42_sink(void *context, const uint8_t *data, size_t length)
{
    auto *d = static_cast<dc42_sink_t *>(context);
    d->checksum = dc42_checksum(d->checksum, data, length);
    d->total += length;
    return file_sink(d->file, data, length);
}

struct memory_sink_t {
    uint8_t *data;
    size_t length;
};

int memory_sink(void *context, const uint8_t *data, size_t length)
{
    auto *m = static_cast<memory_sink_t *>(context);
    // Written as a subtraction so the sum cannot overflow; m->length never exceeds kMoofData.
    if (length > kMoofData - m->length)
        return -1;
    std::memcpy(m->data + m->length, data, length);
    m->length += length;
    return 0;
}

// ---- Formats -----------------------------------------------------------------

int run_raw(image_export_t *job, FILE *file)
{
    return stream(job, file_sink, file);
}

int run_dc42(image_export_t *job, FILE *file)
{
    static const uint8_t header_room[DC42_HEADER_SIZE] = {};
    // Holds the header's place. The checksums are known only after the data and tags are written,
    // so the real header goes in last.
    if (!put(file, header_room, sizeof header_room))
        return -5;
    dc42_sink_t d = {file, 0, 0};
    int rc = stream(job, dc42_sink, &d);
    if (rc != 0)
        return rc;
    // The header's size fields are 32 bits wide.
    if (d.total > 0xFFFFFFFFull)
        return -27;
    const uint64_t sectors = d.total / 512;
    uint32_t tag_checksum = 0;
    uint64_t tag_size = 0;
    if (job->tag_bytes && job->tag_buffer) {
        tag_size = sectors * job->tag_bytes;
        uint8_t zeros[512] = {};
        for (uint64_t i = 0; i < sectors; i++) {
            // A sector without collected tags gets zeros, which keeps the tag area at its full
            // size.
            const uint8_t *tags = zeros;
            if (i < job->tag_sectors && job->tag_bytes <= 64)
                tags = job->tag_buffer + i * job->tag_bytes;
            // The first sector's tags are written but left out of the checksum, as Disk Copy 4.2
            // defines it.
            if (i > 0)
                tag_checksum = dc42_checksum(tag_checksum, tags, job->tag_bytes);
            if (!put(file, tags, job->tag_bytes))
                return -5;
        }
    }
    uint8_t header[DC42_HEADER_SIZE];
    dc42_write_header(header, job->disk_name, uint32_t(d.total), uint32_t(tag_size), d.checksum,
                      tag_checksum, job->disk_format, job->format_byte);
    if (std::fseek(file, 0, SEEK_SET) != 0 || !put(file, header, sizeof header))
        return -5;
    return 0;
}

// The tracks of a capture whose sectors all match the exported data.
void kept_tracks(const image_export_t *job, const uint8_t *data, const uint8_t *tags, int sides,
                 uint8_t *mask)
{
    // Index of the current track's first sector in the exported data. It moves on in the loop's
    // step, so a track skipped with continue still counts.
    uint64_t base = 0;
    for (int track = 0; track < 80; track++) {
        // Outer tracks hold more sectors: 12 on tracks 0 to 15, one fewer for each further 16
        // tracks, 8 on tracks 64 to 79. That makes 800 a side.
        const int n = 12 - track / 16;
        for (int side = 0; side < sides; side++, base += uint64_t(n)) {
            gcr_sector_t sectors[12];
            size_t length =
                floppy_capture_read_track(job->capture, uint32_t(track), side, nullptr, sectors);
            if (length == 0)
                continue;
            // One bit for each sector of this track the guest has written, passed on to the
            // comparison with the captured sectors.
            uint32_t written = 0;
            for (int i = 0; i < n; i++)
                if (job->changed && (job->changed[(base + i) / 8] >> ((base + i) % 8) & 1))
                    written |= 1u << i;
            // Mask bits run by track and side, also for a one-sided disk: track 10, side 1 is bit
            // 21, which is bit 5 of byte 2.
            if (floppy_capture_sector_mismatch(sectors, n, data + base * 512,
                                               tags ? tags + base * GCR_TAG_BYTES : nullptr,
                                               written) == 0)
                mask[(track * 2 + side) / 8] |= uint8_t(1 << ((track * 2 + side) % 8));
        }
    }
}

// The disk is collected in memory first, since a track can be encoded or compared only with all
// its sectors at hand.
int run_moof(image_export_t *job, FILE *file)
{
    memory_sink_t m = {static_cast<uint8_t *>(std::malloc(kMoofData)), 0};
    if (!m.data)
        return -12;
    int rc = stream(job, memory_sink, &m);
    const uint32_t count = uint32_t(m.length / 512);
    // Tags are passed on only when they have the GCR size and were collected for every sector;
    // otherwise the writer gets none.
    const uint8_t *tags = job->tag_bytes == GCR_TAG_BYTES && job->tag_buffer &&
                                  job->tag_sectors >= count && uint32_t(job->blocks_seen) >= count
                              ? job->tag_buffer
                              : nullptr;
    uint8_t *out = nullptr;
    size_t out_size = 0;
    if (rc == 0) {
        const int sides = count == 1600 ? 2 : 1;
        // A capture with another number of sides does not match the exported layout, so all tracks
        // are then made from the sector data.
        if (job->capture && floppy_capture_sides(job->capture) == sides) {
            // 160 bits, one for each of 80 tracks on two sides.
            uint8_t mask[20] = {};
            kept_tracks(job, m.data, tags, sides, mask);
            rc = moof_write(m.data, count, tags, job->format_byte,
                            floppy_capture_tracks(job->capture), mask, &out, &out_size);
        } else {
            rc = moof_write_gcr(m.data, count, tags, job->format_byte, &out, &out_size);
        }
    }
    std::free(m.data);
    if (rc == 0 && !put(file, out, out_size))
        rc = -5;
    std::free(out);
    return rc;
}

// *reported: the message is the writer's own.
int run_udif(image_export_t *job, output_door_t *door, char *message, size_t size, bool *reported)
{
    udif_writer_options_t options = {0, job->codec, -1, job->name, nullptr};
    // The writer is given the name of the file actually being written, which is the temporary when
    // there is one.
    udif_writer_t *w = udif_writer_open_fd(
        door->fd, door->temp_path.empty() ? door->path.c_str() : door->temp_path.c_str(), &options,
        message, size);
    // Cleared before the result is checked: the writer owns the descriptor even when opening
    // fails, and the door must not close it a second time.
    door->fd = -1;  // the writer's
    *reported = true;
    if (!w)
        return -5;
    *reported = false;
    int rc = stream(
        job,
        [](void *context, const uint8_t *data, size_t length) {
            // The writer reports a negative errno, which is kept for the final message unless an
            // earlier failure is already there.
            const int rc = udif_writer_write(static_cast<udif_writer_t *>(context), data, length);
            if (rc < 0 && !failed_errno)
                failed_errno = -rc;
            return rc;
        },
        w);
    // The writer is released either way, here by the abort or below by the finish, and must not be
    // used afterwards.
    if (rc != 0) {
        udif_writer_abort(w);
        return rc;
    }
    rc = udif_writer_finish(w, nullptr);
    if (rc != 0) {
        *reported = true;
        util_message(message, size, "write to '%s' failed: %s", job->destination,
                     std::strerror(-rc));
    }
    return rc;
}

void free_job(image_export_t *job)
{
    if (!job)
        return;
    storage_export_view_free(job->view);
    floppy_capture_release(job->capture);
    std::free(job->destination);
    std::free(job->name);
    std::free(job->tag_buffer);
    std::free(job->changed);
    std::free(job);
}

}  // namespace

// Returns NULL with a message when the export cannot be made. The refusals come before any
// allocation, and each later failure frees the job.
image_export_t *image_export_prepare(image_t *image, const char *destination, char *message,
                                     size_t size)
{
    util_message(message, size, "%s", "");
    storage_t *store = image ? image_storage(image) : nullptr;
    if (!store || !destination || !*destination) {
        util_message(message, size, "no medium, or no destination");
        return nullptr;
    }
    struct stat st;
    if (output_door_not_standard_output(destination, message, size) != 0)
        return nullptr;
    // lstat does not follow links, so a symbolic link that points nowhere also counts as existing.
    if (lstat(destination, &st) == 0) {
        util_message(message, size, "'%s' exists (refuses to overwrite)", destination);
        return nullptr;
    }
    const uint64_t data_size = image_raw_size(image);
    const bool tags_in_file = image_tags_in_file(image);
    uint32_t format = IMAGE_EXPORT_RAW;
    if (util_str_ends_with_ci(destination, ".dmg")) {
        // When the tags are part of the file's data the stored blocks are written out unchanged,
        // as raw output.
        format = tags_in_file ? IMAGE_EXPORT_RAW : IMAGE_EXPORT_UDIF;
    } else if (util_str_ends_with_ci(destination, ".dc42") ||
               util_str_ends_with_ci(destination, ".diskcopy")) {
        format = IMAGE_EXPORT_DC42;
    } else if (util_str_ends_with_ci(destination, ".image")) {
        // The extension alone does not settle it: a floppy size gives Disk Copy output, any other
        // size raw.
        format = image_is_floppy_size(data_size) ? IMAGE_EXPORT_DC42 : IMAGE_EXPORT_RAW;
    } else if (util_str_ends_with_ci(destination, ".moof")) {
        format = IMAGE_EXPORT_MOOF;
        // 800 or 1600 sectors of 512 bytes.
        if (data_size != 409600 && data_size != 819200) {
            util_message(message, size, "MOOF holds 400K and 800K GCR floppies only");
            return nullptr;
        }
    }
    const bool floppy_file = format == IMAGE_EXPORT_DC42 || format == IMAGE_EXPORT_MOOF;
    if (floppy_file &&
        (!image_is_floppy_size(data_size) || tags_in_file || image_is_wrapped(image))) {
        util_message(message, size, "DiskCopy 4.2 holds 400K, 800K, 720K and 1440K floppies only");
        return nullptr;
    }

    auto *job = static_cast<image_export_t *>(std::calloc(1, sizeof(image_export_t)));
    bool ok = job != nullptr;
    if (ok) {
        job->format = format;
        job->block_size = image_block_size(image);
        job->tag_bytes = image_tag_bytes(image);
        job->strip_tags = job->tag_bytes != 0 && !tags_in_file;
        job->sectors = data_size / 512;
        const char *path = image_path(image);
        // What the guest wrote is as private as the file it wrote over.
        job->mode = image_copy_mode(image);
        job->destination = util_strdup(destination);
        job->name = util_strdup(path ? last_component(path) : "");
        ok = job->destination && job->name;
    }
    if (ok && floppy_file) {
        // Disk Copy's disk format and format byte by data size, used unless the image brings a
        // format byte of its own.
        static const struct {
            uint64_t size;
            uint8_t disk_format, format_byte;
        } rows[] = {{409600, 0, 0x12}, {819200, 1, 0x22}, {737280, 2, 0x22}, {1474560, 3, 0x22}};
        for (const auto &row : rows)
            if (row.size == data_size) {
                job->disk_format = row.disk_format;
                job->format_byte = row.format_byte;
            }
        if (image_format_byte(image))
            job->format_byte = image_format_byte(image);
        const uint8_t *name = image_disk_name(image);
        if (name && name[0]) {
            std::memcpy(job->disk_name, name, 64);
        } else {
            // Without a stored disk name the host file's name serves, less its last extension:
            // "Disk.1.img" becomes "Disk.1".
            std::string_view base = job->name;
            size_t dot = base.rfind('.');
            std::string stem(base.substr(0, dot == std::string_view::npos ? base.size() : dot));
            dc42_set_name(job->disk_name, stem.c_str());
        }
        // Room for the tags that pass_block sets aside; Disk Copy and MOOF place them apart from
        // the data.
        if (job->tag_bytes) {
            job->tag_sectors = uint32_t(job->sectors);
            job->tag_buffer = static_cast<uint8_t *>(std::calloc(job->sectors, job->tag_bytes));
            ok = job->tag_buffer != nullptr;
        }
    }
    if (ok) {
        // image_export_run streams this view, so the disk's content is fixed by the job and not
        // looked up through the image again.
        job->view = storage_export_view_new(store);
        if (!job->view) {
            free_job(job);
            util_message(message, size, "cannot snapshot the disk for export");
            return nullptr;
        }
    }
    if (ok && image_has_capture(image)) {
        floppy_capture_t *capture = image_floppy_capture(image);
        if (capture && format == IMAGE_EXPORT_MOOF) {
            job->capture = floppy_capture_retain(capture);
            // One bit for each sector, rounded up to whole bytes: 200 bytes for 1600 sectors. The
            // bits are filled now because the job keeps no image to ask later.
            job->changed = static_cast<uint8_t *>(std::calloc((job->sectors + 7) / 8, 1));
            ok = job->changed != nullptr;
            for (uint64_t s = 0; ok && s < job->sectors; s++)
                if (image_block_present(image, s))
                    job->changed[s / 8] |= uint8_t(1 << (s % 8));
        } else if (capture) {
            // Counts sectors the capture could not read and the guest has not written since. The
            // export goes ahead; only the log tells of the gaps.
            unsigned long long unread = 0;
            for (uint64_t s = 0; s < job->sectors; s++)
                if (floppy_capture_sector_found(capture, s) != 0 && !image_block_present(image, s))
                    unread++;
            if (unread)
                log_printf(image_log(), 0,
                           "export of '%s': %llu sector(s) its capture could not read are "
                           "written as zeros",
                           job->name, unread);
        }
    }
    if (!ok) {
        free_job(job);
        util_message(message, size, "out of memory");
        return nullptr;
    }
    return job;
}

void image_export_set_mode(image_export_t *job, unsigned mode)
{
    // Only permission bits are kept. This must come before image_export_run, which creates the
    // file with them.
    if (job)
        job->mode = mode & 0777;
}

// A NULL job checks the codec's name alone. With a job, a codec that does not suit the chosen
// format is refused and the job stays unchanged.
int image_export_set_codec(image_export_t *job, const char *codec, char *message, size_t size)
{
    uint32_t value = 0;
    const char *name = codec ? codec : "";  // none is zlib
    if (udif_codec_parse(codec, &value) != 0) {
        util_message(message, size, "codec '%s' is neither zlib nor xz", name);
        return -1;
    }
    if (job && value == 1 && job->format != IMAGE_EXPORT_UDIF) {
        util_message(message, size, "codec %s applies to a .dmg (UDIF) export only", name);
        return -1;
    }
    if (job)
        job->codec = value;
    return 0;
}

uint32_t image_export_format(const image_export_t *job)
{
    return job ? job->format : IMAGE_EXPORT_RAW;
}

// Returns 0 once the finished file has its name, otherwise a negative value with the reason in
// message. The job is not freed here.
int image_export_run(image_export_t *job, char *message, size_t size)
{
    util_message(message, size, "%s", "");
    if (!job)
        return -22;
    // The value belongs to the thread, so a failure from an earlier export would otherwise show up
    // in this one's message.
    failed_errno = 0;
    // Written under a temporary that takes the name only once whole and
    // synced, where nothing came to stand meanwhile: an export stopped at
    // any point leaves no cut image under the name.
    output_door_t door;
    int rc = output_door_open(&door, job->destination, mode_t(job->mode), OUTPUT_DOOR_MAKE_FOLDERS,
                              message, size);
    if (rc < 0)
        return rc;
    if (job->format == IMAGE_EXPORT_UDIF) {
        bool reported = false;
        rc = run_udif(job, &door, message, size, &reported);
        if (rc == 0)
            return output_door_close(&door, true, message, size);
        // Closed without keeping the file, and without a message buffer so that the writer's own
        // text survives.
        output_door_close(&door, false, nullptr, 0);
        if (reported)
            return rc;
    } else {
        // Until fdopen succeeds the descriptor is still the door's, which closes it on failure.
        FILE *file = fdopen(door.fd, "wb");
        if (!file) {
            output_door_close(&door, false, nullptr, 0);
            util_message(message, size, "out of memory");
            return -12;
        }
        door.fd = -1;  // the stream's
        char *buffer = static_cast<char *>(std::malloc(kFileBuffer));
        // Without the large buffer the stream falls back on its default one, which is slower but
        // works. The buffer must live until after fclose, so it is freed below that.
        if (buffer)
            setvbuf(file, buffer, _IOFBF, kFileBuffer);
        rc = job->format == IMAGE_EXPORT_DC42   ? run_dc42(job, file)
             : job->format == IMAGE_EXPORT_MOOF ? run_moof(job, file)
                                                : run_raw(job, file);
        // Flushed explicitly so that a full disk is noticed before the file is given its name.
        if (rc == 0 && hostcall::fflush(file) != 0) {
            keep_errno();
            rc = -5;
        }
        // Closed on every path, but its error counts only when nothing failed before.
        if (hostcall::fclose(file) != 0 && rc == 0) {
            keep_errno();
            rc = -5;
        }
        std::free(buffer);
        if (rc == 0)
            return output_door_close(&door, true, message, size);
        // Only the file this export made goes, not one put in its place.
        output_door_close(&door, false, nullptr, 0);
    }
    // A stopped job returns its own code and text, so the caller can tell it from a failure.
    if (const char *stop = bgjob_stop_text(rc)) {
        util_message(message, size, "%s", stop);
        return rc;
    }
    // A read error is reported ahead of a write error; a failure with no known cause gets the
    // plain message.
    if (job->unreadable)
        util_message(message, size, "the disk image could not be read; '%s' not written",
                     job->destination);
    else if (failed_errno)
        util_message(message, size, "write to '%s' failed: %s", job->destination,
                     std::strerror(failed_errno));
    else
        util_message(message, size, "write to '%s' failed", job->destination);
    return -5;
}

void image_export_free(image_export_t *job)
{
    free_job(job);
}

// Prepares, runs and frees in one call. The messages are dropped, so the caller learns only 0 or
// -1.
int image_export(image_t *image, const char *destination, const char *codec)
{
    image_export_t *job = image_export_prepare(image, destination, nullptr, 0);
    if (!job)
        return -1;
    int rc = image_export_set_codec(job, codec, nullptr, 0);
    if (rc == 0)
        rc = image_export_run(job, nullptr, 0);
    image_export_free(job);
    return rc == 0 ? 0 : -1;
}

int image_export_to_path(image_t *image, const char *destination)
{
    // No codec means the default one. The format still follows the path's extension.
    return image_export(image, destination, nullptr);
}
