// GCR track streams: a track is laid down from the image's sectors as the
// disk bytes a drive's read logic would deliver, the guest reads and writes
// those bytes through the IWM, and written sectors are decoded and put back
// into the image (at once when a data field closes, and for every dirty
// track at ejection).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/floppy/floppy_log.h"
#include "core/storage/gcr.h"
#include "core/storage/image.h"

namespace {

// Converts between an image's sectors and the GCR byte streams cached per side and track in
// floppy_drive_t. floppy_track_get builds a stream on first use and keeps it, so guest writes
// change the cached copy first. floppy_track_write_through and floppy_drive_flush then decode it,
// and both store through store_sector. The head position and the remembered address mark live in
// the drive and are indexes into the current track's stream. A flush needs the image, so it has to
// run while the disk is still in the drive.
constexpr size_t kSectorBytes = 731;
// The length of the longest zone's track, so one blank buffer is enough for every track.
constexpr size_t kBlankLength = 9320;

// Sector order around a track, by number of sectors (2:1 interleave).
constexpr int kInterleave[5][12] = {
    {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 11},   {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, -1},
    {0, 5, 1, 6, 2, 7, 3, 8, 4, 9, -1, -1},   {0, 5, 1, 6, 2, 7, 3, 8, 4, -1, -1, -1},
    {0, 4, 1, 5, 2, 6, 3, 7, -1, -1, -1, -1},
};

int image_sides(image_t *image)
{
    return image_floppy_format(image) == 1 ? 1 : 2;
}

// Codes 1 and 2 are gcr400 and gcr800; the MFM formats have no byte stream here.
bool gcr_image(image_t *image)
{
    int format = image_floppy_format(image);
    return format == 1 || format == 2;
}

uint8_t *put_marks(uint8_t *p, uint8_t a, uint8_t b, uint8_t c)
{
    *p++ = a;
    *p++ = b;
    *p++ = c;
    return p;
}

// One sector's 731 bytes: sync, address field, bit-slip, sync, data field.
uint8_t *lay_sector(uint8_t *p, int track, int side, int sector, uint8_t format,
                    const uint8_t *tags, const uint8_t *data, bool bad_checksum)
{
    std::memset(p, 0xFF, 5);
    p = put_marks(p + 5, 0xD5, 0xAA, 0x96);
    // Sized for the data field and used for the much shorter address field first.
    uint8_t values[GCR_SECTOR_VALUES];
    gcr_encode_address(track, sector, side, format, values);
    for (size_t i = 0; i < GCR_ADDRESS_VALUES; i++)
        *p++ = gcr_6and2[values[i]];
    *p++ = 0xDE;
    *p++ = 0xAA;
    std::memset(p, 0xFF, 6);
    p = put_marks(p + 6, 0xD5, 0xAA, 0xAD);
    *p++ = gcr_6and2[sector & 0x3F];
    // With the bad checksum flag set the field is laid out in full but fails its check, so the
    // guest sees a read error instead of made-up data.
    gcr_encode_sector(tags, data, bad_checksum, values);
    for (size_t i = 0; i < GCR_SECTOR_VALUES; i++)
        *p++ = gcr_6and2[values[i]];
    *p++ = 0xDE;
    *p++ = 0xAA;
    *p++ = 0xFF;
    return p;
}

// Writes one decoded sector's data and tags into the image.
void store_sector(image_t *image, uint64_t offset, const uint8_t *tags, const uint8_t *data)
{
    // Data is addressed by byte and tags by sector number, so the offset must be a multiple of the
    // sector size.
    image_write_data(image, offset, data, IMAGE_SECTOR_SIZE);
    image_write_tags(image, offset / IMAGE_SECTOR_SIZE, tags, GCR_TAG_BYTES);
}

// Stays zero until floppy_track_bits_at fills it; shared by all drives and handed out as const.
uint8_t g_blank[kBlankLength];

}  // namespace

// Returns 0, -22 for a bad argument or an MFM medium, or -12 when memory runs out. The stream and
// length are written only on success, and the caller then owns the stream and releases it with
// delete[].
int floppy_track_build(const floppy_medium_t *m, int track, int side, uint8_t **stream,
                       size_t *length, int *captured)
{
    // Set before the argument checks, so it is defined on failure too.
    if (captured)
        *captured = 0;
    if (!m || !m->valid || m->mfm || side < 0 || side > 1 || track < 0 || track >= FLOPPY_TRACKS ||
        !m->image || !stream || !length)
        return -22;
    image_t *image = m->image;
    const int n = floppy_gcr_sectors(track);
    uint64_t offset = floppy_gcr_track_offset(track, side, m->sides);
    uint64_t disk_size = image_raw_size(image);
    // An image too small for this side falls back to side 0's sectors; the address fields laid
    // down still name the side that was asked for.
    if (disk_size < offset + (uint64_t)n * IMAGE_SECTOR_SIZE) {
        FLOPPY_LOG(3, "floppy: track=%d side=%d offset=%zu exceeds disk_size=%zu, using side 0",
                   track, side, (size_t)offset, (size_t)disk_size);
        offset = floppy_gcr_track_offset(track, 0, m->sides);
    }
    FLOPPY_LOG(6, "floppy: track_data track=%d side=%d offset=%zu bytes=%zu disk_size=%zu", track,
               side, (size_t)offset, (size_t)n * IMAGE_SECTOR_SIZE, (size_t)disk_size);
    uint8_t data[12][IMAGE_SECTOR_SIZE];
    // Zeroed because the result of image_read_tags is not checked: tags it does not supply are
    // encoded as zeros.
    uint8_t tags[12][GCR_TAG_BYTES] = {};
    unsigned unreadable = 0;
    size_t want = (size_t)n * IMAGE_SECTOR_SIZE;
    // The rows of data are contiguous, so one read normally fills the whole track. If it falls
    // short, each sector is read again alone to find which ones fail.
    if (image_read_data(image, offset, data, want) != want) {
        for (int s = 0; s < n; s++)
            if (image_read_data(image, offset + (uint64_t)s * IMAGE_SECTOR_SIZE, data[s],
                                IMAGE_SECTOR_SIZE) != IMAGE_SECTOR_SIZE) {
                std::memset(data[s], 0, IMAGE_SECTOR_SIZE);
                // Bit s marks a zero-filled sector, which lay_sector below gives a bad checksum.
                unreadable |= 1u << s;
            }
        if (unreadable)
            FLOPPY_LOG(1, "floppy: track=%d side=%d: unreadable sectors mask $%03X", track, side,
                       unreadable);
    }
    for (int s = 0; s < n; s++)
        image_read_tags(image, offset / IMAGE_SECTOR_SIZE + (uint64_t)s, tags[s], GCR_TAG_BYTES);
    size_t total = floppy_zone_track_bytes(track);
    uint8_t *out = new (std::nothrow) uint8_t[total];
    if (!out)
        return -12;
    uint8_t *p = out;
    // Row 0 is for 12 sectors and row 4 for 8. The -1 entries pad the shorter rows and are not
    // reached, as the loop stops at n.
    const int *order = kInterleave[12 - n];
    for (int i = 0; i < n; i++) {
        int s = order[i];
        p = lay_sector(p, track, side, s, m->format_byte, tags[s], data[s], (unreadable >> s) & 1);
    }
    // The rest of the track is gap: 12 sectors of 731 bytes take 8772 of 9320, leaving 548, and 8
    // sectors leave 376 of 6224.
    std::memset(p, 0xFF, total - (size_t)(p - out));
    *stream = out;
    *length = total;
    return 0;
}

int floppy_track_data(const floppy_medium_t *m, int track, int side, uint8_t **stream,
                      size_t *length)
{
    return floppy_track_build(m, track, side, stream, length, nullptr);
}

// The returned buffer stays the drive's property. Besides building the track, the call brings the
// head position into range, so the caller can index the buffer with it.
uint8_t *floppy_track_get(floppy_drive_t *d, image_t *image, int side)
{
    if (!d || !image || !gcr_image(image) || side < 0 || side > 1 || d->track < 0 ||
        d->track >= FLOPPY_TRACKS)
        return nullptr;
    floppy_track_t &t = d->tracks[side][d->track];
    // An existing buffer is kept, since rebuilding from the image would lose guest writes not
    // stored yet.
    if (!t.data) {
        floppy_medium_t medium;
        floppy_image_geometry(image, &medium);
        uint8_t *stream = nullptr;
        size_t length = 0;
        // A failed build leaves the cache entry empty, so the next call tries again.
        if (floppy_track_build(&medium, d->track, side, &stream, &length, nullptr) != 0) {
            FLOPPY_LOG(1, "Track build failed track=%d side=%d", d->track, side);
            return nullptr;
        }
        t.data = stream;
        t.length = length;
        t.dirty = 0;
        t.weak = 0;
    }
    if (d->position < 0)
        d->position = 0;
    // The position survives a step to a shorter track: 9000 on a 9320-byte track becomes 441 on
    // one of 8559.
    if ((uint64_t)d->position >= t.length)
        d->position = (int32_t)((uint64_t)d->position % t.length);
    // A mark remembered on a longer track may point past this one's end; -1 means no mark is
    // remembered.
    if (d->address_mark_position >= 0 && (uint64_t)d->address_mark_position >= t.length)
        d->address_mark_position = -1;
    return t.data;
}

uint8_t *floppy_track_draw(floppy_drive_t *d, image_t *image, int side)
{
    // Only a capture with weak bits is redrawn per revolution, and no image
    // carries a capture yet: the stream stays as it is.
    if (!d || !image || side < 0 || side > 1 || d->track < 0 || d->track >= FLOPPY_TRACKS)
        return nullptr;
    // Null when the track has not been built, as this never builds one.
    return d->tracks[side][d->track].data;
}

void floppy_track_rewind(floppy_t *f, int drive, image_t *image, size_t *length)
{
    if (!f || drive < 0 || drive > 1)
        return;
    floppy_drive_t *d = &f->drives[drive];
    d->position = 0;
    floppy_track_draw(d, image, f->sel);
    // Gives a usable length even for an unbuilt track, where it is the zone's figure.
    if (length)
        *length = floppy_track_length(d, f->sel, d->track);
}

// A view without side effects on the drive: unlike floppy_track_get it builds nothing and leaves
// the head position alone, showing a blank track where no buffer exists.
const uint8_t *floppy_track_bits_at(floppy_drive_t *d, image_t *image, int side, size_t *length)
{
    if (!d || !image || !gcr_image(image) || side < 0 || side > 1 || d->track < 0 ||
        d->track >= FLOPPY_TRACKS)
        return nullptr;
    const floppy_track_t &t = d->tracks[side][d->track];
    if (t.data) {
        if (length)
            *length = (size_t)t.length;
        return t.data;
    }
    // The first byte tells whether the buffer has been filled, so the fill happens once.
    if (g_blank[0] != 0xFF)
        std::memset(g_blank, 0xFF, sizeof g_blank);
    if (length)
        *length = floppy_zone_track_bytes(d->track);
    return g_blank;
}

// Expects bytes to start at an address mark: 3 mark bytes, 5 address values, then DE AA at 8 and
// 9. Returns the position just past the data field's values, or null. Track, side and sector can
// be set even when the result is null, so use them only after success.
const uint8_t *floppy_gcr_parse_address(uint8_t *tags, uint8_t *data, const uint8_t *bytes,
                                        const uint8_t *end, int *track, int *side, int *sector)
{
    if (!bytes || !end || end < bytes)
        return nullptr;
    size_t size = (size_t)(end - bytes);
    if (size < 8 || bytes[0] != 0xD5 || bytes[1] != 0xAA || bytes[2] != 0x96)
        return nullptr;
    int s = 0;
    if (!gcr_decode_address(bytes + 3, track, &s, side, nullptr))
        return nullptr;
    if (sector)
        *sector = s;
    if (size < 10 || bytes[8] != 0xDE || bytes[9] != 0xAA)
        return nullptr;
    // The data mark must follow closely, so an address without a data field is not paired with a
    // later sector's data. In a stream laid down here the mark sits at k = 16.
    size_t limit = std::min<size_t>(size, 110);
    for (size_t k = 10; k + 3 <= limit; k++) {
        if (bytes[k] != 0xD5 || bytes[k + 1] != 0xAA || bytes[k + 2] != 0xAD)
            continue;
        if (gcr_inverse[bytes[k + 3]] != s || size < k + 707)
            return nullptr;
        if (gcr_decode_sector(bytes + k + 4, tags, data) != 1)
            return nullptr;
        // From the data mark: 3 mark bytes, the sector number and 703 values make 707.
        return bytes + k + 707;
    }
    return nullptr;
}

void floppy_track_write_through(floppy_drive_t *d, image_t *image, int drive_number, int side)
{
    if (!d || !image || !image_writable(image) || side < 0 || side > 1 || d->track < 0 ||
        d->track >= FLOPPY_TRACKS)
        return;
    floppy_track_t &t = d->tracks[side][d->track];
    size_t L = (size_t)t.length;
    int64_t p = d->position;
    // The position must be just past a byte, 1 up to the track length; at 0 there is no byte
    // behind the head to look at.
    if (!t.data || L < 3 || p < 1 || (uint64_t)p > L)
        return;
    const uint8_t *b = t.data;
    // The two earlier bytes may lie across the end of the buffer: at position 1 they are the last
    // two of the track.
    uint8_t x = b[(p - 3 + (int64_t)L) % (int64_t)L], y = b[(p - 2 + (int64_t)L) % (int64_t)L],
            z = b[p - 1];
    // Remembers where the address field starts; the sector is decoded from there once its data
    // field closes.
    if (x == 0xD5 && y == 0xAA && z == 0x96) {
        d->address_mark_position = (int32_t)((p - 3 + (int64_t)L) % (int64_t)L);
        return;
    }
    if (y != 0xDE || z != 0xAA)
        return;
    int64_t a = d->address_mark_position;
    if (a < 0 || (uint64_t)a >= L)
        return;
    size_t span = (size_t)((p - a + (int64_t)L) % (int64_t)L);
    // A sector laid down here spans 725 bytes from its address mark through the closing DE AA, so
    // 820 leaves some room for a longer gap.
    if (span < 1 || span > 820)
        return;
    // Copied out straight because a sector may run over the end of the buffer, and the parser
    // takes only contiguous bytes.
    uint8_t copy[820];
    for (size_t i = 0; i < span; i++)
        copy[i] = b[((size_t)a + i) % L];
    uint8_t tags[GCR_TAG_BYTES], data[IMAGE_SECTOR_SIZE];
    int track = 0, written_side = 0, sector = 0;
    // The DE AA that ends the address field gets here as well. The span is then 10, no data field
    // is found, and the mark is kept for the next DE AA.
    if (!floppy_gcr_parse_address(tags, data, copy, copy + span, &track, &written_side, &sector))
        return;
    d->address_mark_position = -1;
    int sides = image_sides(image);
    // The address written must name the place where the head is; otherwise the data would land in
    // another track's sectors of the image.
    if (track != d->track || written_side != side || written_side >= sides ||
        sector >= floppy_gcr_sectors(track)) {
        FLOPPY_LOG(4,
                   "Drive %d: sector written on track %d side %d names track %d side %d sector "
                   "%d: not written through",
                   drive_number, d->track, side, track, written_side, sector);
        return;
    }
    uint64_t offset =
        floppy_gcr_offset_of(track, written_side, sides) + (uint64_t)sector * IMAGE_SECTOR_SIZE;
    if (image_raw_size(image) < offset + IMAGE_SECTOR_SIZE)
        return;
    store_sector(image, offset, tags, data);
    t.dirty = 0;
    FLOPPY_LOG(5, "Drive %d: Wrote through track=%d side=%d sector=%d", drive_number, track,
               written_side, sector);
}

void floppy_drive_flush(floppy_drive_t *d, image_t *image, int drive_number)
{
    if (!d)
        return;
    if (!image) {
        FLOPPY_LOG(12, "Drive %d: Flush skipped - no disk present", drive_number);
        return;
    }
    bool any = false;
    int sides = image_sides(image);
    // Twelve entries cover the fullest track; the shorter tracks use only the first ones.
    std::vector<gcr_sector_t> table(12);
    for (int side = 0; side < 2; side++)
        for (int track = 0; track < FLOPPY_TRACKS; track++) {
            floppy_track_t &t = d->tracks[side][track];
            if (!t.data || !t.dirty)
                continue;
            if (!any)
                FLOPPY_LOG(3, "Drive %d: Flushing modified tracks", drive_number);
            any = true;
            FLOPPY_LOG(4, "Drive %d: Flush track %d side %d (size=%zu)", drive_number, track, side,
                       (size_t)t.length);
            // Cleared whatever happens below, so a track refused for write protection or a missing
            // side is not tried again by the next flush.
            t.dirty = 0;
            if (!image_writable(image)) {
                FLOPPY_LOG(2, "Drive %d: Skip flush track %d side %d - write-protected",
                           drive_number, track, side);
                continue;
            }
            if (side >= sides) {
                FLOPPY_LOG(4, "Drive %d: Skip flush track %d side %d - the disk has no side %d",
                           drive_number, track, side, side);
                continue;
            }
            gcr_decode_track(t.data, (size_t)t.length, track, side, table.data(), nullptr);
            uint64_t base = floppy_gcr_track_offset(track, side, sides);
            for (int s = 0; s < floppy_gcr_sectors(track); s++) {
                const gcr_sector_t &e = table[s];
                // The data field carries its own sector number right after its 3 mark bytes. It
                // must agree with the address, and the modulo covers a field that wraps around the
                // end of the buffer.
                bool good = e.status == 0 && e.data_pos >= 0 &&
                            gcr_inverse[t.data[((size_t)e.data_pos + 3) % t.length]] == s;
                // Skips just this sector: the image keeps its old contents there, and the track's
                // other sectors are still stored.
                if (!good) {
                    FLOPPY_LOG(4, "Drive %d: track %d side %d sector %d does not read; not written",
                               drive_number, track, side, s);
                    continue;
                }
                uint64_t offset = base + (uint64_t)s * IMAGE_SECTOR_SIZE;
                if (image_raw_size(image) < offset + IMAGE_SECTOR_SIZE)
                    continue;
                store_sector(image, offset, e.tags, e.data);
                FLOPPY_LOG(5, "Drive %d: Write sector track=%d side=%d sector=%d", drive_number,
                           track, side, s);
            }
            FLOPPY_LOG(4, "Drive %d: Track %d side %d flush complete", drive_number, track, side);
        }
    if (any)
        FLOPPY_LOG(3, "Drive %d: Flush complete", drive_number);
}
