// Floppy captures. Weak bits are drawn from a generator seeded by the
// capture's identity, the track and the revolution number alone, so a
// revolution reads the same on every host and after a checkpoint restore.
#include "core/storage/floppy_capture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/codec/checksum.h"
#include "core/object/log.h"
#include "core/storage/gcr.h"
#include "core/storage/source.h"

// Per-track arrays are indexed by slot, which is track * 2 + side. The capture owns the file, the
// flux_bits, the weak_runs and the sector_status, and bits only borrows from the first two, so
// they must live as long as the capture does.
struct floppy_capture_t {
    std::atomic<int32_t> refs;
    uint8_t *file;
    uint64_t file_size;
    moof_t moof;
    uint8_t *flux_bits[MOOF_TRACK_SLOTS];
    uint32_t flux_bit_count[MOOF_TRACK_SLOTS];
    floppy_weak_run_t *weak_runs[MOOF_TRACK_SLOTS];
    uint32_t weak_run_count[MOOF_TRACK_SLOTS];
    uint8_t *sector_status;
    uint32_t sector_count;
    // Seeds the weak bits, so two captures with the same value, slot and runs draw the same
    // revolutions.
    uint32_t crc;
    uint64_t max_track_bytes;
    // Where each slot's bits are (inside the file or flux_bits) and how many.
    const uint8_t *bits[MOOF_TRACK_SLOTS];
    uint32_t bit_count[MOOF_TRACK_SLOTS];
};

namespace {

// Shorter runs of zero bits are not recorded, so they read as stored in each revolution.
constexpr uint32_t kMinimumWeakRun = 12;
constexpr uint64_t kWeakTag = 0x5745414B00000000ull;  // "WEAK"
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kOneThird = 0x4CCCCCCBFFFFFFFFull;  // about 30 % of draws

log_category_t *image_log()
{
    static log_category_t *cat = log_category_get("image");
    return cat;
}

// Bits are packed with the highest bit first: bit 10 is mask 0x20 of byte 1.
inline int bit_at(const uint8_t *bits, size_t i)
{
    return (bits[i >> 3] >> (7 - (i & 7))) & 1;
}

inline void set_bit(uint8_t *bits, size_t i)
{
    bits[i >> 3] |= (uint8_t)(0x80 >> (i & 7));
}

uint64_t mix64(uint64_t z)
{
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Sets random ones inside the weak runs, which hold only zeros beforehand, so setting bits is
// enough. The counter c leaves at least three zeros at the start of a run and after each one
// drawn: in a run starting at bit 100 the first draw is for bit 103, and if that gives a one, the
// next draw is for bit 107.
void draw_weak_bits(uint8_t *bits, uint32_t n, const floppy_weak_run_t *runs, uint32_t count,
                    uint64_t seed)
{
    uint64_t s = seed;
    for (uint32_t r = 0; r < count; r++) {
        uint32_t c = 0;
        for (uint32_t g = 0; g < runs[r].length; g++) {
            if (++c <= 3)
                continue;
            // The state moves only when a bit is drawn and carries on from run to run, so the
            // order of the runs affects the result.
            s += kGolden;
            // This is mix64 without its last shift. Calling mix64 here would change the bits drawn
            // for existing captures.
            uint64_t z = s;
            z ^= z >> 30;
            z *= 0xBF58476D1CE4E5B9ull;
            z ^= z >> 27;
            z *= 0x94D049BB133111EBull;
            if (z <= kOneThird) {
                // A run may cross the index, so the position is taken modulo the track length,
                // with the sum widened to 64 bits first so it cannot overflow.
                set_bit(bits, ((uint64_t)runs[r].start + g) % n);
                c = 0;
            }
        }
    }
}

// Guards the slot arithmetic of the public readers and also turns away a null capture, so they
// need no check of their own.
bool slot_ok(const floppy_capture_t *c, uint32_t track, int side)
{
    return c && track <= 79 && side >= 0 && side < c->moof.sides;
}

// Tracks 0 to 15 hold 12 sectors and each further group of 16 holds one less, down to 8 for tracks
// 64 to 79. That makes 16 * (12 + 11 + 10 + 9 + 8) = 800 sectors a side.
int track_sectors(int track)
{
    return 12 - track / 16;
}

// Also serves a half-built capture: pointers not yet set are null, and free ignores those. The
// object was placed in calloc memory, so it is destroyed by hand and then freed, not deleted.
void free_capture(floppy_capture_t *c)
{
    if (!c)
        return;
    for (size_t i = 0; i < MOOF_TRACK_SLOTS; i++) {
        std::free(c->flux_bits[i]);
        std::free(c->weak_runs[i]);
    }
    std::free(c->sector_status);
    std::free(c->file);
    c->~floppy_capture_t();
    std::free(c);
}

}  // namespace

// Scans the track as a ring. With n = 40, m = 12 and ones at bits 10 and 30, it reports start 11,
// length 19, then start 31, length 19, the second covering bits 31 to 39 and 0 to 9.
size_t floppy_find_weak_runs(const uint8_t *bits, uint32_t n, uint32_t m, floppy_weak_run_t *runs,
                             size_t max)
{
    if (!bits || n == 0)
        return 0;
    size_t found = 0;
    // Counts runs beyond max as well, which lets a caller size its array with a first call and
    // fill it with a second.
    auto add = [&](uint32_t start, uint32_t length) {
        if (runs && found < max)
            runs[found] = {start, length};
        found++;
    };
    // The value n in first means that no one bit has been met, since real positions end at n - 1.
    uint32_t first = n, last = 0;
    for (uint32_t i = 0; i < n; i++)
        if (bit_at(bits, i)) {
            if (first == n)
                first = i;
            last = i;
        }
    // A track without a single one has no edges to measure between, so it counts as one run over
    // the whole ring.
    if (first == n) {
        if (n >= m)
            add(0, n);
        return found;
    }
    uint32_t trailing = n - 1 - last;
    // The zeros before the first one form a run of their own only when the track ends in a one.
    // Otherwise they join the trailing zeros and are reported last, which keeps the runs in order
    // of their start.
    if (trailing == 0 && first >= m)
        add(0, first);
    uint32_t previous = first;
    for (uint32_t i = first + 1; i <= last; i++) {
        if (!bit_at(bits, i))
            continue;
        if (i - previous - 1 >= m)
            add(previous + 1, i - previous - 1);
        previous = i;
    }
    if (trailing > 0 && first + trailing >= m)
        add(n - trailing, first + trailing);
    return found;
}

floppy_capture_t *floppy_capture_create(source_t *src)
{
    void *memory = std::calloc(1, sizeof(floppy_capture_t));
    if (!memory)
        return nullptr;
    auto *c = new (memory) floppy_capture_t();
    c->refs.store(1);
    size_t size = 0;
    // The file stays in memory for the life of the capture because track bits may point straight
    // into it.
    int rc = source_read_all(src, MOOF_READ_CAP, &c->file, &size);
    if (rc >= 0)
        rc = moof_parse(c->file, size, &c->moof);
    if (rc < 0) {
        if (log_level(image_log()) >= 0)
            log_printf(image_log(), 0,
                       "capture '%s': cannot be read again (%s); serving its "
                       "sectors only",
                       source_name(src), std::strerror(-rc));
        free_capture(c);
        return nullptr;
    }
    c->file_size = size;
    uint32_t stored = (uint32_t)c->file[8] | (uint32_t)c->file[9] << 8 |
                      (uint32_t)c->file[10] << 16 | (uint32_t)c->file[11] << 24;
    // A stored checksum of zero counts as none, and the value is then computed over the bytes
    // after the 12-byte header. A stored value is taken as it is.
    c->crc = stored ? stored : crc32_update(0, c->file + 12, (size_t)(size - 12));
    c->sector_count = 800u * (uint32_t)c->moof.sides;
    c->sector_status = static_cast<uint8_t *>(std::malloc(c->sector_count));
    auto *table = static_cast<gcr_sector_t *>(std::calloc(12, sizeof(gcr_sector_t)));
    if (!c->sector_status || !table) {
        std::free(table);
        free_capture(c);
        return nullptr;
    }
    uint64_t largest = 0;
    uint32_t index = 0;
    // Track, then side, then sector is the order of the disk's sector numbers, so index can simply
    // count up. On a two-sided disk, track 16, side 0, sector 0 lands at 16 * 2 * 12 = 384.
    for (int track = 0; track < 80; track++)
        for (int side = 0; side < c->moof.sides; side++) {
            size_t slot = (size_t)track * 2 + (size_t)side;
            const uint8_t *bits = nullptr;
            uint8_t *owned = nullptr;
            uint32_t n = moof_track_bits(&c->moof, track, side, &bits, &owned);
            // Bits that had to be built for this track are owned here, while bits found in the
            // file leave this null.
            c->flux_bits[slot] = owned;
            c->flux_bit_count[slot] = owned ? n : 0;
            c->bits[slot] = n ? bits : nullptr;
            c->bit_count[slot] = n;
            size_t runs = floppy_find_weak_runs(bits, n, kMinimumWeakRun, nullptr, 0);
            if (runs) {
                c->weak_runs[slot] =
                    static_cast<floppy_weak_run_t *>(std::malloc(runs * sizeof(floppy_weak_run_t)));
                if (!c->weak_runs[slot]) {
                    std::free(table);
                    free_capture(c);
                    return nullptr;
                }
                floppy_find_weak_runs(bits, n, kMinimumWeakRun, c->weak_runs[slot], runs);
                c->weak_run_count[slot] = (uint32_t)runs;
                if (log_level(image_log()) >= 3)
                    log_printf(image_log(), 3, "capture '%s': track %d side %d has %zu weak run(s)",
                               source_name(src), track, side, runs);
            }
            uint8_t *bytes = nullptr;
            size_t length = n ? gcr_track_bytes(bits, n, &bytes) : 0;
            // This runs for an absent track too: with null bytes the decoder marks its sectors
            // missing, so index still advances by the right number.
            gcr_decode_track(bytes, length, track, side, table, nullptr);
            delete[] bytes;
            for (int s = 0; s < track_sectors(track); s++)
                c->sector_status[index++] = table[s].status;
            // The same bound that gcr_track_bytes uses for its buffer, so a buffer of
            // max_track_bytes can hold any framed track of this capture.
            if (n && (uint64_t)n / 8 + 2 > largest)
                largest = (uint64_t)n / 8 + 2;
        }
    std::free(table);
    uint64_t info = (uint64_t)c->moof.largest_track_blocks * 512;
    c->max_track_bytes = largest > info ? largest : info;
    return c;
}

uint8_t image_capture_sector_found(image_t *image, uint64_t sector)
{
    return floppy_capture_sector_found(image_floppy_capture(image), sector);
}

floppy_capture_t *floppy_capture_retain(floppy_capture_t *c)
{
    if (c)
        c->refs.fetch_add(1);
    return c;
}

void floppy_capture_release(floppy_capture_t *c)
{
    // fetch_sub gives the count before the subtraction, so exactly one caller sees 1 and frees the
    // capture.
    if (c && c->refs.fetch_sub(1) == 1)
        free_capture(c);
}

int floppy_capture_sides(const floppy_capture_t *c)
{
    return c ? c->moof.sides : 0;
}

const moof_t *floppy_capture_tracks(const floppy_capture_t *c)
{
    return c ? &c->moof : nullptr;
}

uint32_t floppy_capture_crc(const floppy_capture_t *c)
{
    return c ? c->crc : 0;
}

uint64_t floppy_capture_max_track_bytes(const floppy_capture_t *c)
{
    return c ? c->max_track_bytes : 0;
}

uint8_t floppy_capture_sector_found(const floppy_capture_t *c, uint64_t sector)
{
    return c && sector < c->sector_count ? c->sector_status[sector] : 0;
}

size_t floppy_capture_read_track(const floppy_capture_t *c, uint32_t track, int side,
                                 uint8_t **bytes, gcr_sector_t *sectors)
{
    if (bytes)
        *bytes = nullptr;
    uint8_t *out = nullptr;
    size_t length = 0;
    if (slot_ok(c, track, side)) {
        size_t slot = (size_t)track * 2 + (size_t)side;
        if (c->bit_count[slot])
            length = gcr_track_bytes(c->bits[slot], c->bit_count[slot], &out);
    }
    // Decoding must come before the bytes are handed over or deleted. An absent track goes through
    // it as well, so the table never keeps old contents.
    if (sectors)
        gcr_decode_track(out, length, (int)track, side, sectors, nullptr);
    if (bytes)
        *bytes = out;
    else
        delete[] out;
    return length;
}

// The outputs are cleared first, so a false result leaves null and 0. The runs still belong to the
// capture and must not be used after its last release.
bool floppy_capture_weak_runs(const floppy_capture_t *c, uint32_t track, int side,
                              const floppy_weak_run_t **runs, uint32_t *count)
{
    if (runs)
        *runs = nullptr;
    if (count)
        *count = 0;
    if (!slot_ok(c, track, side))
        return false;
    size_t slot = (size_t)track * 2 + (size_t)side;
    if (!c->weak_run_count[slot])
        return false;
    if (runs)
        *runs = c->weak_runs[slot];
    if (count)
        *count = c->weak_run_count[slot];
    return true;
}

// Builds two copies of the track, one with the weak bits of the revolution before and one with
// those of this revolution. The first only primes the shift register; the second supplies the
// bytes.
size_t floppy_capture_track_revolution(const floppy_capture_t *c, uint32_t track, int side,
                                       uint32_t revolution, uint8_t **bytes)
{
    if (bytes)
        *bytes = nullptr;
    if (!bytes || !slot_ok(c, track, side))
        return 0;
    size_t slot = (size_t)track * 2 + (size_t)side;
    uint32_t n = c->bit_count[slot];
    if (!n || !c->weak_run_count[slot])
        return 0;
    size_t packed = ((size_t)n + 7) / 8;
    size_t cap = (size_t)n / 8 + 2;
    auto *previous = new (std::nothrow) uint8_t[packed];
    auto *current = new (std::nothrow) uint8_t[packed];
    auto *out = new (std::nothrow) uint8_t[cap];
    if (!previous || !current || !out) {
        delete[] previous;
        delete[] current;
        delete[] out;
        return 0;
    }
    std::memcpy(previous, c->bits[slot], packed);
    std::memcpy(current, c->bits[slot], packed);
    // The slot is at most 159, so it fits below the checksum without mixing with it.
    uint64_t base = mix64((uint64_t)c->crc << 32 | slot);
    // For revolution 0 the one before wraps to 0xFFFFFFFF. The cast to 32 bits keeps that out of
    // the tag in the upper half.
    draw_weak_bits(previous, n, c->weak_runs[slot], c->weak_run_count[slot],
                   mix64(base ^ (kWeakTag | (uint32_t)(revolution - 1))));
    draw_weak_bits(current, n, c->weak_runs[slot], c->weak_run_count[slot],
                   mix64(base ^ (kWeakTag | revolution)));
    // The read logic's shift register carries over the index from the
    // previous revolution, so a byte straddling it keeps that one's bits.
    uint32_t r = 0;
    for (uint32_t i = 0; i < n; i++)
        r = (r & 0x40) ? 0 : ((r << 1) | (uint32_t)bit_at(previous, i));
    size_t emitted = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t bit = (uint32_t)bit_at(current, i);
        // Bit 6 set means seven bits led by a one are held, so this bit completes a disk byte.
        // Zeros ahead of a leading one shift through without effect.
        if (r & 0x40) {
            if (emitted < cap)
                out[emitted++] = (uint8_t)((r << 1) | bit);
            r = 0;
        } else {
            r = (r << 1) | bit;
        }
    }
    delete[] previous;
    delete[] current;
    if (!emitted) {
        delete[] out;
        return 0;
    }
    *bytes = out;
    return emitted;
}

// Null data or tags skip that comparison. A sector the decoder did not find holds zeros, so it
// equals a zeroed block and is flagged only if written: with written = 4, status 1 for sector 2
// and equal contents, the mask is 4.
uint32_t floppy_capture_sector_mismatch(const gcr_sector_t *sectors, int count, const uint8_t *data,
                                        const uint8_t *tags, uint32_t written)
{
    if (!sectors || count <= 0)
        return 0;
    int n = count < 12 ? count : 12;
    uint32_t mask = 0;
    for (int i = 0; i < n; i++) {
        const gcr_sector_t &e = sectors[i];
        bool differs =
            (data && std::memcmp(e.data, data + (size_t)i * 512, 512) != 0) ||
            (tags && std::memcmp(e.tags, tags + (size_t)i * GCR_TAG_BYTES, GCR_TAG_BYTES) != 0) ||
            (((written >> i) & 1) && e.status != 0);
        if (differs)
            mask |= 1u << i;
    }
    return mask;
}
