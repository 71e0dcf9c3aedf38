// Floppy media: the four formats, the GCR speed zones, where a sector lives
// in the image, and the rotation figures the drives and chips time against.
#include <cmath>
#include <cstring>

#include "core/peripherals/floppy/floppy.h"
#include "core/storage/image.h"

namespace {

// Translates an image's format code into a medium description, then answers from it where a
// sector's bytes lie and how the disk turns. floppy_image_geometry or floppy_drive_geometry must
// fill the medium first, since the sector functions refuse one whose valid flag is 0. GCR figures
// follow the track number through zone_of, while MFM disks use one sector count for the whole
// disk. The timing functions work purely from their arguments, and nothing here keeps state
// between calls.
struct format_row_t {
    const char *name;
    uint8_t mfm;
    uint8_t high_density;
    int32_t sides;
    int32_t sectors_per_track;
    uint8_t format_byte;
};

// Indexed by format index; image_floppy_format is the index plus one.
constexpr format_row_t kFormats[4] = {
    {"gcr400", 0, 0, 1, 0, 0x02},
    {"gcr800", 0, 0, 2, 0, 0x22},
    {"mfm720", 1, 0, 2, 9, 0x02},
    {"mfm1440", 1, 1, 2, 18, 0x02},
};

struct zone_t {
    int rpm;
    size_t track_bytes;
};
// Speed times length is nearly constant, so bytes pass the head at one rate in every zone: 394 *
// 9320 = 3,672,080 and 590 * 6224 = 3,672,160 bytes a minute.
constexpr zone_t kZones[5] = {{394, 9320}, {429, 8559}, {472, 7780}, {525, 6994}, {590, 6224}};

// Clamps at both ends so the result can index kZones for any track; track 15 gives 0 and track 16
// gives 1.
int zone_of(int track)
{
    if (track < 0)
        return 0;
    return track >= FLOPPY_TRACKS ? 4 : track / 16;
}

// The sector count and a validity check shared by the sector read and write.
bool locate(const floppy_medium_t *m, int track, int side, int sector, uint64_t *offset)
{
    if (!m || !m->valid || sector < 0 || side < 0 || track < 0 || track >= FLOPPY_TRACKS)
        return false;
    int count = floppy_sectors_per_track(m, track);
    if (sector >= count || side >= m->sides)
        return false;
    *offset = floppy_sector_offset(m, track, side, sector);
    // The whole sector must fit, so a truncated image is refused here before any data moves.
    return image_raw_size(m->image) >= *offset + IMAGE_SECTOR_SIZE;
}

}  // namespace

const char *floppy_format_name(int format_index)
{
    return format_index >= 0 && format_index < 4 ? kFormats[format_index].name : nullptr;
}

// Clears the medium before looking at the image, so after a false return valid is 0 and the
// lookups reject it.
bool floppy_image_geometry(image_t *image, floppy_medium_t *medium)
{
    if (!medium)
        return false;
    *medium = {};
    int format = image ? image_floppy_format(image) : 0;
    if (format < 1 || format > 4)
        return false;
    // Codes start at 1 and rows at 0: code 3 picks row 2, mfm720.
    const format_row_t &row = kFormats[format - 1];
    medium->image = image;
    medium->valid = 1;
    medium->format_index = format - 1;
    medium->mfm = row.mfm;
    medium->high_density = row.high_density;
    medium->sides = row.sides;
    medium->sectors_per_track = row.sectors_per_track;
    medium->format_byte = row.format_byte;
    return true;
}

bool floppy_drive_geometry(floppy_t *floppy, int drive, floppy_medium_t *medium)
{
    // Passing a null image clears the medium and yields false, the same outcome as an empty drive.
    if (!floppy || drive < 0 || drive > 1)
        return floppy_image_geometry(nullptr, medium);
    if (!floppy_image_geometry(floppy->images[drive], medium))
        return false;
    const floppy_drive_t &d = floppy->drives[drive];
    if (d.format_override_set && d.format_override >= 0 && d.format_override <= 3) {
        int f = d.format_override;
        medium->format_index = f;
        medium->mfm = f >= 2;
        medium->sides = f >= 1 ? 2 : 1;
        // Gives 9 for index 2 and 18 for index 3; GCR gets 0 because its count depends on the
        // track.
        medium->sectors_per_track = f >= 1 ? 9 * (f - 1) : 0;
        medium->format_byte = f == 1 ? 0x22 : 0x02;
    }
    return true;
}

int floppy_gcr_sectors(int track)
{
    // Tracks 0-15 hold 12 sectors and the innermost zone 8, so a side has 16 * (12 + 11 + 10 + 9 +
    // 8) = 800.
    return 12 - zone_of(track);
}

int floppy_zone_rpm(int track)
{
    return kZones[zone_of(track)].rpm;
}

size_t floppy_zone_track_bytes(int track)
{
    return kZones[zone_of(track)].track_bytes;
}

// Never returns 0, so a caller may divide by the result; a track not built yet reports its zone's
// length.
size_t floppy_track_length(const floppy_drive_t *drive, int side, int track)
{
    if (!drive || side < 0 || side > 1 || track < 0 || track >= FLOPPY_TRACKS)
        return 9320;
    const floppy_track_t &t = drive->tracks[side][track];
    return t.data && t.length ? (size_t)t.length : floppy_zone_track_bytes(track);
}

int floppy_sectors_per_track(const floppy_medium_t *medium, int track)
{
    if (!medium || !medium->valid)
        return 0;
    return medium->mfm ? medium->sectors_per_track : floppy_gcr_sectors(track);
}

uint64_t floppy_gcr_track_offset(int tracks, int side, int sides)
{
    // Both sides of a track lie together in the image. Track 17, side 1 of a two-sided disk starts
    // at sector 16 * 24 + 22 + 11 = 417.
    uint64_t offset = 0;
    for (int t = 0; t < tracks; t++)
        offset += (uint64_t)floppy_gcr_sectors(t) * (uint64_t)sides * IMAGE_SECTOR_SIZE;
    // A one-sided image has no second half to skip, so the side is ignored.
    if (side != 0 && sides == 2)
        offset += (uint64_t)floppy_gcr_sectors(tracks) * IMAGE_SECTOR_SIZE;
    return offset;
}

uint64_t floppy_gcr_offset_of(int tracks, int side, int sides)
{
    return floppy_gcr_track_offset(tracks, side, sides);
}

uint64_t floppy_sector_offset(const floppy_medium_t *m, int track, int side, int sector)
{
    if (!m || !m->valid)
        return 0;
    // With 9 sectors a track and two sides, track 1, side 1, sector 2 is (1 * 2 + 1) * 9 + 2 = 29.
    // Ranges are not checked here; locate does that first.
    if (m->mfm)
        return ((uint64_t)(track * m->sides + side) * (uint64_t)m->sectors_per_track +
                (uint64_t)sector) *
               IMAGE_SECTOR_SIZE;
    return floppy_gcr_track_offset(track, side, m->sides) + (uint64_t)sector * IMAGE_SECTOR_SIZE;
}

bool floppy_sector_unreadable(image_t *, uint64_t)
{
    // Only a floppy capture can mark a sector bad, and no image carries one
    // yet.
    return false;
}

bool floppy_read_sector(const floppy_medium_t *medium, int track, int side, int sector,
                        uint8_t *buffer)
{
    uint64_t offset = 0;
    if (!buffer || !locate(medium, track, side, sector, &offset))
        return false;
    if (!medium->mfm && floppy_sector_unreadable(medium->image, offset / IMAGE_SECTOR_SIZE))
        return false;
    return image_read_data(medium->image, offset, buffer, IMAGE_SECTOR_SIZE) == IMAGE_SECTOR_SIZE;
}

bool floppy_write_sector(const floppy_medium_t *medium, int track, int side, int sector,
                         const uint8_t *buffer)
{
    uint64_t offset = 0;
    // The image is asked for write access only after locate has accepted the medium.
    if (!buffer || !locate(medium, track, side, sector, &offset) || !image_writable(medium->image))
        return false;
    return image_write_data(medium->image, offset, buffer, IMAGE_SECTOR_SIZE) == IMAGE_SECTOR_SIZE;
}

double floppy_rotation(const floppy_medium_t *medium, int track, double rpm, double *rpm_used)
{
    double used;
    if (medium && medium->valid && medium->mfm)
        used = medium->format_index == 2 && rpm > 0 ? rpm : 300.0;
    else
        used = floppy_zone_rpm(track);
    if (rpm_used)
        *rpm_used = used;
    // Nanoseconds in a minute over the speed: 300 rpm gives 200,000,000.
    return 6e10 / used;
}

int floppy_next_sector(const floppy_medium_t *medium, int track, double *wait_ns,
                       double revolution_ns, double time_ns)
{
    int n = floppy_sectors_per_track(medium, track);
    if (n <= 0 || revolution_ns <= 0) {
        if (wait_ns)
            *wait_ns = 0;
        return 0;
    }
    double slot = revolution_ns / n;
    // The 0.001 counts a time just short of a slot's start as having reached it, so rounding
    // cannot return the same sector twice. With 9 slots in 200 ms, 50 ms is 2.25 slots in: d is 3
    // and the wait 16.7 ms.
    double d = std::floor(time_ns / slot + 0.001) + 1;
    if (wait_ns)
        *wait_ns = slot * d - time_ns;
    // Wraps past the last slot, so d = 9 of 9 is sector 0 of the next turn.
    return (int)std::fmod(d, (double)n);
}

int floppy_index_pulse(int kind, int divisor, double time_ns, double revolution_ns)
{
    if (revolution_ns <= 0)
        return 0;
    double t = std::fmod(time_ns, revolution_ns);
    // One pulse a turn, a fiftieth of it long: 4 ms of 200 ms.
    if (kind == 2)
        return t < revolution_ns / 50 ? 1 : 0;
    if (kind == 1) {
        // The divisor is the number of 2 ms pulses spread over a turn; anything below 2 means one.
        int m = divisor < 2 ? 1 : divisor;
        return std::fmod(t, revolution_ns / m) < 2e6 ? 1 : 0;
    }
    // Splits the turn into 120 equal parts, high in the even ones, which makes 60 pulses a turn.
    return ((long long)std::floor(t / (revolution_ns / 120)) % 2) == 0 ? 1 : 0;
}
