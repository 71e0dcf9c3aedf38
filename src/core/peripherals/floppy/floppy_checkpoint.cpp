// The floppy controller's checkpoint part: the record in a fixed byte
// layout, each drive's image reference and capture identity, and the
// streams of tracks the guest modified and that are not yet back in the
// image. Streams of untouched tracks are rebuilt after a restore. Every
// value read back that could index outside the record's buffers is checked.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/checkpoint.h"
#include "core/event.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/floppy/floppy_log.h"
#include "core/storage/floppy_capture.h"
#include "core/storage/image.h"
#include "core/system.h"

namespace {

// The block holds the first controller fields at 0, the two drives at 8 and 3888, and the ISM
// fields from 7776. A drive takes 40 bytes of fields plus 160 track entries of 24 bytes, 3880 in
// all, so drive 0 ends exactly where drive 1 begins and drive 1 ends at 7768. Bytes that no field
// claims stay 0. Saving and loading use the same offsets, so moving one changes the meaning of
// checkpoints already written.
constexpr size_t kRecordSize = 9880;
constexpr size_t kDriveAt[2] = {8, 3888};
constexpr size_t kTracksAt = 40;
constexpr size_t kTrackSize = 24;
constexpr size_t kIsmAt = 7776;
// Upper bound for a restored stream position. It is fixed because positions are checked before the
// track streams, and with them their real lengths, have been read.
constexpr int32_t kMaxPosition = 2097152;
constexpr const char *kRecordType = "floppy";
constexpr const char *kCaptureType = "floppy_capture";
// Labels only the length word in front of a saved track stream; the flag byte before it and the
// stream bytes after it are passed with no type name.
constexpr const char *kResidueType = "floppy_residue";

// Stores the low bytes of v lowest first, so 0x1234 in two bytes becomes 34 12 on any host. bytes
// must not exceed 8, the width of v.
void put(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// The inverse of put: it starts at the highest byte and shifts the lower ones in. The result is
// not sign-extended, so a stored -1 of four bytes comes back as 0xFFFFFFFF and callers cast or
// copy it to the signed type themselves.
uint64_t get(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// One field of the record: where it lies in the block, its size, and where
// it lies in the controller (an array of bytes when count > 1).
struct field_t {
    size_t at;
    // At most 8 for a single value, since it travels through a uint64_t.
    int size;
    size_t offset;  // in floppy_t
    size_t count;   // bytes copied as they are when above 1
};

#define FIELD(at, member)                                                                          \
    {                                                                                              \
        at, (int)sizeof(floppy_t::member), offsetof(floppy_t, member), 1                           \
    }
// For arrays of single bytes only: sizeof gives the byte count, and the copy does no byte-order
// conversion.
#define BYTES(at, member)                                                                          \
    {                                                                                              \
        at, 1, offsetof(floppy_t, member), sizeof(floppy_t::member)                                \
    }

// Members missing from this table, such as scheduler, ops, drive_count, pwm_rpm and drive_map, are
// neither saved nor touched by a load, so they keep what the controller was set up with. A new
// entry must not overlap its neighbours: params, for example, fills 7784 to 7799 and param_index
// follows at 7800.
const field_t kControllerFields[] = {
    FIELD(0, type),
    FIELD(4, iwm_lines),
    FIELD(5, iwm_mode),
    FIELD(6, sel),
    FIELD(kIsmAt + 0, in_ism_mode),
    FIELD(kIsmAt + 1, switch_step),
    FIELD(kIsmAt + 2, echo_byte),
    FIELD(kIsmAt + 3, echo_valid),
    FIELD(kIsmAt + 4, ism_mode),
    FIELD(kIsmAt + 5, ism_setup),
    FIELD(kIsmAt + 6, ism_error),
    FIELD(kIsmAt + 7, ism_phase),
    BYTES(kIsmAt + 8, params),
    FIELD(7800, param_index),
    FIELD(7801, iwm_config),
    BYTES(7802, fifo_data),
    FIELD(7804, ism_fifo_count),
    BYTES(7805, fifo_mark),
    FIELD(7808, crc),
    FIELD(7810, service_scheduled),
    BYTES(7811, sector_data),
    FIELD(8580, sector_pos),
    FIELD(8582, sector_len),
    FIELD(8584, next_sector),
    FIELD(8585, sector_track),
    FIELD(8586, sector_side),
    BYTES(8587, sector_mark),
    BYTES(9355, write_data),
    FIELD(9868, write_len),
    FIELD(9870, write_state),
    FIELD(9871, a1_count),
    BYTES(9872, write_id),
    FIELD(9876, write_id_len),
    FIELD(9877, write_id_complete),
};

#define DFIELD(at, member)                                                                         \
    {                                                                                              \
        at, (int)sizeof(floppy_drive_t::member), offsetof(floppy_drive_t, member), 1               \
    }

// Offsets here count from the start of the drive's own part of the block. The last field ends at
// 36, leaving four zero bytes before the track entries at kTracksAt.
const field_t kDriveFields[] = {
    DFIELD(0, direction),
    DFIELD(1, motor_off),
    DFIELD(2, spinning_up),
    DFIELD(3, speed_settling),
    DFIELD(4, stepping),
    DFIELD(8, track),
    DFIELD(12, position),
    DFIELD(16, side),
    DFIELD(20, format_override),
    DFIELD(24, format_override_set),
    DFIELD(28, address_mark_position),
    DFIELD(32, draw_counter),
};

void save_fields(uint8_t *block, const void *record, const field_t *fields, size_t n)
{
    auto *base = static_cast<const uint8_t *>(record);
    for (size_t i = 0; i < n; i++) {
        const field_t &f = fields[i];
        if (f.count > 1) {
            std::memcpy(block + f.at, base + f.offset, f.count);
            continue;
        }
        // The value is copied into the low bytes of a zeroed word, so a field of one, two or four
        // bytes needs no case of its own and the unused high bytes are 0.
        uint64_t v = 0;
        std::memcpy(&v, base + f.offset, (size_t)f.size);  // little-endian hosts only
        put(block + f.at, v, f.size);
    }
}

void load_fields(const uint8_t *block, void *record, const field_t *fields, size_t n)
{
    auto *base = static_cast<uint8_t *>(record);
    for (size_t i = 0; i < n; i++) {
        const field_t &f = fields[i];
        if (f.count > 1) {
            std::memcpy(base + f.offset, block + f.at, f.count);
            continue;
        }
        uint64_t v = get(block + f.at, f.size);
        // Copying exactly size bytes brings signed fields back intact: FF FF FF FF put into an
        // int32_t is -1 again.
        std::memcpy(base + f.offset, &v, (size_t)f.size);
    }
}

constexpr size_t kControllerCount = sizeof kControllerFields / sizeof kControllerFields[0];
// The number of field entries for one drive, not the number of drives.
constexpr size_t kDriveCount = sizeof kDriveFields / sizeof kDriveFields[0];

// Expects a zeroed block, because padding and the unused parts of the track entries are not
// written here.
void save_record(const floppy_t *f, uint8_t *block)
{
    save_fields(block, f, kControllerFields, kControllerCount);
    for (int d = 0; d < 2; d++) {
        uint8_t *at = block + kDriveAt[d];
        save_fields(at, &f->drives[d], kDriveFields, kDriveCount);
        for (int side = 0; side < 2; side++)
            for (int t = 0; t < FLOPPY_TRACKS; t++) {
                const floppy_track_t &track = f->drives[d].tracks[side][t];
                // Entries run through all tracks of side 0, then side 1. Side 1 track 5 is entry
                // 85, at 40 + 85 * 24 = 2080 within the drive, which for drive 1 is byte 5968 of
                // the block.
                uint8_t *p =
                    at + kTracksAt + ((size_t)side * FLOPPY_TRACKS + (size_t)t) * kTrackSize;
                put(p, track.length, 8);
                p[8] = track.dirty;
                p[9] = track.weak;
                put(p + 12, track.draw, 4);
                // The stream's place (bytes 16-23) stays 0.
            }
    }
}

// Values are taken over unchecked, so clamp_drive and clamp_ism have to run before the controller
// is used. Track pointers are overwritten without being freed, so the drives must own no streams
// on entry.
void load_record(floppy_t *f, const uint8_t *block)
{
    load_fields(block, f, kControllerFields, kControllerCount);
    for (int d = 0; d < 2; d++) {
        const uint8_t *at = block + kDriveAt[d];
        load_fields(at, &f->drives[d], kDriveFields, kDriveCount);
        for (int side = 0; side < 2; side++)
            for (int t = 0; t < FLOPPY_TRACKS; t++) {
                floppy_track_t &track = f->drives[d].tracks[side][t];
                const uint8_t *p =
                    at + kTracksAt + ((size_t)side * FLOPPY_TRACKS + (size_t)t) * kTrackSize;
                track.length = get(p, 8);
                track.dirty = p[8];
                track.weak = p[9];
                track.draw = (uint32_t)get(p + 12, 4);
                track.data = nullptr;
            }
    }
}

void clamp_drive(floppy_drive_t &d, int number)
{
    // track indexes tracks[side][track], so it is forced into 0 to 79: a restored 200 becomes 79
    // and -3 becomes 0.
    if (d.track < 0 || d.track >= FLOPPY_TRACKS) {
        FLOPPY_LOG(1, "Drive %d: restored track %d out of range, clamping", number, d.track);
        d.track = d.track < 0 ? 0 : FLOPPY_TRACKS - 1;
    }
    // The unsigned comparison catches negative values too: -1 turns into 4294967295, which is
    // above the bound.
    if ((uint32_t)d.position > (uint32_t)kMaxPosition) {
        FLOPPY_LOG(1, "Drive %d: restored offset %d outside any track, resetting", number,
                   d.position);
        d.position = 0;
    }
    if ((uint32_t)d.side > 1)
        d.side = 0;
    // Compared as signed, because -1 is a legal value here and means no address mark.
    if (d.address_mark_position < -1 || d.address_mark_position > kMaxPosition)
        d.address_mark_position = -1;
}

void clamp_ism(floppy_t *f)
{
    // fifo_data and fifo_mark have two entries each, so a larger count would reach past them.
    if (f->ism_fifo_count > 2) {
        FLOPPY_LOG(1, "SWIM: restored ism_fifo_count %u > %d, draining", f->ism_fifo_count, 2);
        f->ism_fifo_count = 0;
    }
    if (f->sector_len > sizeof f->sector_data) {
        FLOPPY_LOG(1, "SWIM: restored mfm_buf_len %u > %d, discarding sector buffer", f->sector_len,
                   (int)sizeof f->sector_data);
        // A length of 0 means no sector, so the position goes back to 0 with it.
        f->sector_len = 0;
        f->sector_pos = 0;
    } else if (f->sector_pos > f->sector_len) {
        // The position may equal the length, which means the sector is used up. With a length of
        // 600, a restored 700 becomes 600.
        f->sector_pos = f->sector_len;
    }
}

void save_image_ref(checkpoint_t *stream, image_t *image)
{
    uint8_t b[4];
    // An empty drive is stored as index -1, so a reference takes four bytes whether or not there
    // is a disk.
    put(b, (uint32_t)(image ? image_checkpoint_index(image) : -1), 4);
    ckpt_write(stream, b, sizeof b, nullptr, __FILE__, __LINE__);
}

// The image the reference names in the restored list; *held is whether the
// checkpoint named one at all.
image_t *restore_image_ref(checkpoint_t *stream, const config_image_table_t *images, int drive,
                           bool *held)
{
    uint8_t b[4];
    ckpt_read(stream, b, sizeof b, nullptr, __FILE__, __LINE__);
    auto index = (int32_t)(uint32_t)get(b, 4);
    *held = index >= 0;
    if (index < 0)
        return nullptr;
    // The index comes from the stream, so it is checked against both the table's count and its
    // fixed number of slots before use. A named image that cannot be found leaves the drive empty
    // but does not fail the stream; *held stays true so that the caller can report the loss.
    if (!images || index >= images->count || index >= CONFIG_IMAGE_SLOTS || !images->items[index]) {
        FLOPPY_LOG(1, "floppy drive %d: image %d of the checkpoint was not restored", drive,
                   (int)index);
        return nullptr;
    }
    return images->items[index];
}

// An empty drive counts as 0, so a drive that was empty when saved and is empty now compares as
// equal.
uint32_t capture_crc(image_t *image)
{
    return image ? floppy_capture_crc(image_floppy_capture(image)) : 0;
}

}  // namespace

// Writes the record, both image references, both capture CRCs, then one flag byte for each of the
// 320 tracks, drive by drive and side by side. A flag of 1 is followed by a four-byte length and
// the stream itself. floppy_restore reads in exactly this order, so the two must change together.
void floppy_checkpoint(floppy_t *f, checkpoint_t *stream)
{
    if (!f || !stream)
        return;
    FLOPPY_LOG(13, "Floppy: Checkpointing controller");
    auto *block = static_cast<uint8_t *>(std::calloc(1, kRecordSize));
    if (!block) {
        FLOPPY_LOG(1, "Floppy: checkpoint allocation failed");
        return;
    }
    save_record(f, block);
    ckpt_write(stream, block, kRecordSize, kRecordType, __FILE__, __LINE__);
    std::free(block);
    for (int d = 0; d < 2; d++)
        save_image_ref(stream, f->images[d]);
    for (int d = 0; d < 2; d++) {
        uint8_t b[4];
        put(b, capture_crc(f->images[d]), 4);
        ckpt_write(stream, b, sizeof b, kCaptureType, __FILE__, __LINE__);
    }
    for (int d = 0; d < 2; d++)
        for (int side = 0; side < 2; side++)
            for (int t = 0; t < FLOPPY_TRACKS; t++) {
                const floppy_track_t &track = f->drives[d].tracks[side][t];
                // A dirty mark without a stream has nothing to save and is written as 0; the
                // restore then clears the mark.
                uint8_t flag = track.data && track.dirty ? 1 : 0;
                ckpt_write(stream, &flag, 1, nullptr, __FILE__, __LINE__);
                if (!flag)
                    continue;
                uint8_t b[4];
                put(b, (uint32_t)track.length, 4);
                ckpt_write(stream, b, sizeof b, kResidueType, __FILE__, __LINE__);
                ckpt_write(stream, track.data, (size_t)track.length, nullptr, __FILE__, __LINE__);
            }
}

// The images come back before the tracks because the size limit for a saved stream depends on the
// capture of the image in the drive. Ownership of the images stays with the image table.
void floppy_restore(floppy_t *f, checkpoint_t *stream, const config_image_table_t *images)
{
    if (!f || !stream)
        return;
    FLOPPY_LOG(3, "Floppy: Restoring from checkpoint");
    auto *block = static_cast<uint8_t *>(std::calloc(1, kRecordSize));
    if (!block) {
        FLOPPY_LOG(1, "Floppy: checkpoint allocation failed");
        ckpt_fail(stream);
        return;
    }
    ckpt_read(stream, block, kRecordSize, kRecordType, __FILE__, __LINE__);
    load_record(f, block);
    std::free(block);
    for (int d = 0; d < 2; d++)
        clamp_drive(f->drives[d], d);
    clamp_ism(f);

    for (int d = 0; d < 2; d++) {
        bool held = false;
        f->images[d] = restore_image_ref(stream, images, d, &held);
        // Sent just for drives that held a disk when saved; present is false when that image could
        // not be found again.
        if (held)
            event_emit(2, "{\"event\":\"floppy\",\"drive\":%d,\"present\":%s}", d,
                       f->images[d] ? "true" : "false");
    }
    for (int d = 0; d < 2; d++) {
        uint8_t b[4];
        ckpt_read(stream, b, sizeof b, kCaptureType, __FILE__, __LINE__);
        uint32_t saved = (uint32_t)get(b, 4), now = capture_crc(f->images[d]);
        // Kept after the restore, and used below to widen the size limit for this drive's streams.
        f->capture_mismatch[d] = saved != now;
        if (saved == now)
            continue;
        // A checkpoint file is still loaded with differing captures, with a message; from any
        // other kind of stream the difference fails the restore.
        if (ckpt_is_file(stream)) {
            FLOPPY_LOG(0,
                       "Drive %d: the disk's bit-level capture is not the one the checkpoint was "
                       "saved with (CRC %08X, now %08X); its tracks come from the restored sectors",
                       d, saved, now);
        } else {
            FLOPPY_LOG(0,
                       "Drive %d: the disk's bit-level capture is not the one the checkpoint was "
                       "saved with (CRC %08X, now %08X); refusing the restore",
                       d, saved, now);
            ckpt_fail(stream);
        }
    }

    // Once a stream length is refused, the place of the next flag byte is unknown, so nothing more
    // is read for either drive. The loops still run to the end, leaving the remaining tracks with
    // no stream and no dirty mark.
    bool refused = false;
    for (int d = 0; d < 2; d++) {
        uint64_t capture_bytes = floppy_capture_max_track_bytes(
            f->images[d] ? image_floppy_capture(f->images[d]) : nullptr);
        for (int side = 0; side < 2; side++)
            for (int t = 0; t < FLOPPY_TRACKS; t++) {
                floppy_track_t &track = f->drives[d].tracks[side][t];
                track.data = nullptr;
                // The length loaded from the record is dropped, since it must describe data and
                // there is none yet.
                track.length = 0;
                if (refused) {
                    track.dirty = 0;
                    track.weak = 0;
                    continue;
                }
                uint8_t flag = 0;
                ckpt_read(stream, &flag, 1, nullptr, __FILE__, __LINE__);
                // The track counts as unmodified. Its weak mark and draw count keep the values
                // from the record.
                if (flag != 1) {
                    track.dirty = 0;
                    continue;
                }
                // The stream that follows carries the guest's writes, so it must not be marked for
                // redrawing.
                track.weak = 0;
                uint8_t b[4];
                ckpt_read(stream, b, sizeof b, kResidueType, __FILE__, __LINE__);
                uint32_t n = (uint32_t)get(b, 4);
                uint64_t zone = floppy_zone_track_bytes(t);
                uint64_t base = zone > capture_bytes ? zone : capture_bytes;
                // The stream was saved under another capture, whose track size is not known here,
                // so at least twice the zone size is allowed.
                if (f->capture_mismatch[d] && base < 2 * zone)
                    base = 2 * zone;
                // Leaves 2 percent and 16 bytes of slack. With a zone of 10000 bytes and no larger
                // capture the limit is 10216; after a capture mismatch it is 20416. The check
                // comes before the allocation, so a bad length cannot ask for a huge buffer.
                uint64_t limit = base + base / 50 + 16;
                if (n == 0 || n > limit) {
                    FLOPPY_LOG(1, "Drive %d: restored track %d side %d size %u, at most %zu", d, t,
                               side, n, (size_t)limit);
                    ckpt_fail(stream);
                    track.dirty = 0;
                    refused = true;
                    continue;
                }
                auto *data = new (std::nothrow) uint8_t[n];
                if (!data) {
                    // The bytes are read and thrown away so that the next flag is found at its
                    // right place. The track then comes back as unmodified and the restore goes
                    // on.
                    for (uint32_t i = 0; i < n; i++) {
                        uint8_t byte;
                        ckpt_read(stream, &byte, 1, nullptr, __FILE__, __LINE__);
                    }
                    track.dirty = 0;
                    continue;
                }
                ckpt_read(stream, data, n, nullptr, __FILE__, __LINE__);
                // The drive now owns the buffer, allocated with new[] like the other track
                // streams. dirty keeps the value from the record, so the track still counts as not
                // yet written to the image.
                track.data = data;
                track.length = n;
            }
    }
}
