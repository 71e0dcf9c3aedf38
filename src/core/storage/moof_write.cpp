/*
 * Builds a MOOF file in memory from a plain sector image. moof_write first sizes a zeroed buffer,
 * then lays down the tracks, each either encoded from sectors by encode_track or copied as bits
 * from a capture through moof_track_bits. encode_track drives a bit_writer_t cursor and places the
 * sectors in interleaved order behind runs of sync groups. A stored track starts on a 512-byte
 * block, and its TMAP slot and TRKS row are filled in as it is placed. The TRKS size, the largest
 * track and the CRC come last, since they depend on the finished layout.
 */
#include <cstdlib>
#include <cstring>

#include "core/codec/checksum.h"
#include "core/storage/gcr.h"
#include "core/storage/moof.h"

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kTrackStart = 1536;  // block 3
constexpr uint32_t kMaxBits = 81920;  // 20 blocks
// One speed for each zone of 16 tracks; the outer zones turn slower and so hold more sectors.
constexpr uint32_t kZoneRpm[5] = {394, 429, 472, 525, 590};
constexpr uint32_t kSectorBits = 5818;  // a sector without its sync groups

void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

struct bit_writer_t {
    uint8_t *bits;  // zeroed, kMaxBits
    uint32_t at;
    bool over;
};

// Writes the low count bits of value, highest first. A zero bit only moves the cursor, so the
// buffer must start out zeroed. At the limit it sets over and stops, and encode_track then reports
// 0.
void put_bits(bit_writer_t *w, uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; i--) {
        if (w->at >= kMaxBits) {
            w->over = true;
            return;
        }
        if (value >> i & 1)
            w->bits[w->at / 8] |= uint8_t(0x80 >> (w->at % 8));
        w->at++;
    }
}

void put_byte(bit_writer_t *w, uint8_t byte)
{
    put_bits(w, byte, 8);
}

void put_sync(bit_writer_t *w, uint32_t groups)
{
    for (uint32_t i = 0; i < groups; i++)
        put_bits(w, 0xFF << 2, 10);  // eight ones and two zeros
}

// Sector numbers in their order around the track: 2:1 interleave.
void interleave(int n, int *order)
{
    for (int i = 0; i < n; i++)
        order[i] = -1;
    int pos = 0;
    // Each sector goes two places on, or to the next free place when that one is taken. For n = 12
    // the order is 0 6 1 7 2 8 3 9 4 10 5 11. The search ends because a place is still free
    // whenever a sector is left.
    for (int s = 0; s < n; s++) {
        while (order[pos] >= 0)
            pos = (pos + 1) % n;
        order[pos] = s;
        pos = (pos + 2) % n;
    }
}

// The sync groups in front of each sector, sized so the track fills one
// revolution at its zone's speed.
uint32_t sync_groups(int track, int n)
{
    // Bit cells of 2 microseconds in one revolution. Track 0 has 60000000 / 788 = 76142; less 12 *
    // 5818 that leaves 6326, or 632 groups, so 52 for each sector.
    int64_t cells = 60000000 / (2 * int64_t(kZoneRpm[track / 16]));
    int64_t g = (cells - int64_t(kSectorBits) * n) / 10 / n;
    if (g < 0)
        g = 0;
    return g <= 5 ? 5 : uint32_t(g);
}

// One track's bits; the count, or 0 when it would not fit.
uint32_t encode_track(int track, int side, const uint8_t *sectors, const uint8_t *tags,
                      uint8_t format, uint8_t *bits)
{
    const int n = 12 - track / 16;
    int order[12];
    interleave(n, order);
    const uint32_t g = sync_groups(track, n);
    // Stands in for the tags of each sector when the caller has none.
    static const uint8_t no_tags[GCR_TAG_BYTES] = {};
    bit_writer_t w = {bits, 0, false};
    for (int i = 0; i < n; i++) {
        const int s = order[i];
        put_sync(&w, g);
        put_byte(&w, 0xD5);
        put_byte(&w, 0xAA);
        put_byte(&w, 0x96);
        uint8_t address[GCR_ADDRESS_VALUES];
        gcr_encode_address(track, s, side, format, address);
        for (uint8_t v : address)
            put_byte(&w, gcr_6and2[v]);
        put_byte(&w, 0xDE);
        put_byte(&w, 0xAA);
        put_byte(&w, 0xFF);
        put_sync(&w, 5);
        put_byte(&w, 0xD5);
        put_byte(&w, 0xAA);
        put_byte(&w, 0xAD);
        put_byte(&w, gcr_6and2[s]);
        uint8_t values[GCR_SECTOR_VALUES];
        // The data is picked by sector number s, not by position i, so the interleave changes only
        // where a sector lies on the track.
        gcr_encode_sector(tags ? tags + size_t(s) * GCR_TAG_BYTES : no_tags,
                          sectors + size_t(s) * 512, false, values);
        for (uint8_t v : values)
            put_byte(&w, gcr_6and2[v]);
        put_byte(&w, 0xDE);
        put_byte(&w, 0xAA);
        put_byte(&w, 0xFF);
    }
    return w.over ? 0 : w.at;
}

// Rounds up to 512-byte blocks of 4096 bits: 76056 bits take 19.
uint32_t blocks_of(uint32_t bits)
{
    return (bits + 4095) / 4096;
}

}  // namespace

int moof_write(const uint8_t *sectors, uint32_t sector_count, const uint8_t *tags,
               uint8_t format_byte, const moof_t *capture, const uint8_t *mask, uint8_t **out,
               size_t *out_size)
{
    if (out)
        *out = nullptr;
    if (out_size)
        *out_size = 0;
    if (!out || !out_size || !sectors || (sector_count != 800 && sector_count != 1600))
        return -22;
    const int sides = sector_count == 1600 ? 2 : 1;
    if (capture && capture->sides != sides)
        return -22;
    // Without a mask no track is copied, but the capture still supplies INFO and META.
    const bool copying = capture && mask;
    const uint64_t meta = capture && capture->meta ? capture->meta_size : 0;

    auto copied = [&](int track, int side) {
        int slot = track * 2 + side;
        // Slots count from the lowest bit of each mask byte: track 4, side 1 is slot 9, bit 1 of
        // byte 1.
        return copying && (mask[slot / 8] >> (slot % 8) & 1);
    };
    uint64_t room = kTrackStart + (capture && capture->meta ? 8 + meta : 0);
    for (int track = 0; track < 80; track++)
        for (int side = 0; side < sides; side++) {
            uint32_t blocks = 20;
            if (copied(track, side)) {
                uint8_t *owned = nullptr;
                uint32_t bits = moof_track_bits(capture, track, side, nullptr, &owned);
                std::free(owned);
                if (blocks_of(bits) > blocks)
                    blocks = blocks_of(bits);
            }
            room += uint64_t(blocks) * kBlock;
        }
    auto *file = static_cast<uint8_t *>(std::calloc(1, size_t(room)));
    if (!file)
        return -12;

    std::memcpy(file, "MOOF\xFF\x0A\x0D\x0A", 8);
    std::memcpy(file + 12, "INFO", 4);
    put32(file + 16, 60);
    uint8_t *info = file + 20;
    if (capture && capture->info) {
        std::memcpy(info, capture->info, 60);
    } else {
        info[0] = 1;
        info[1] = uint8_t(sides);
        info[4] = 16;
    }
    // Replaced even when INFO came from the capture; the field is 32 bytes, padded with spaces.
    std::memset(info + 5, ' ', 32);
    std::memcpy(info + 5, "Tovalune", 8);
    std::memset(info + 40, 0, 4);  // no FLUX chunk is written
    std::memcpy(file + 80, "TMAP", 4);
    put32(file + 84, 160);
    uint8_t *tmap = file + 88;
    // 255 marks a track as absent, and stays for each slot the loop does not fill.
    std::memset(tmap, 255, 160);
    std::memcpy(file + 248, "TRKS", 4);
    uint8_t *trks = file + 256;

    const uint8_t format = format_byte ? format_byte : sides == 2 ? 0x22 : 0x02;
    uint32_t block = kTrackStart / kBlock, largest = 0, entry = 0;
    uint64_t base = 0;  // the track's first sector in disk order
    int rc = 0;
    for (int track = 0; track < 80 && rc == 0; track++) {
        const int n = 12 - track / 16;
        // base advances in the loop header so that the continue for an absent track still steps
        // over its sectors. Otherwise the tracks after it would be encoded from the wrong data.
        for (int side = 0; side < sides && rc == 0; side++, base += uint64_t(n)) {
            uint8_t *at = file + size_t(block) * kBlock;
            uint32_t bits = 0;
            if (copied(track, side)) {
                const uint8_t *from = nullptr;
                uint8_t *owned = nullptr;
                bits = moof_track_bits(capture, track, side, &from, &owned);
                if (bits)
                    std::memcpy(at, from, (bits + 7) / 8);
                std::free(owned);
                if (bits == 0)
                    continue;  // absent from the capture: absent here
            } else {
                bits = encode_track(track, side, sectors + base * 512,
                                    tags ? tags + base * GCR_TAG_BYTES : nullptr, format, at);
                // The break leaves only the inner loop; rc stops the outer one.
                if (bits == 0) {
                    rc = -75;
                    break;
                }
            }
            tmap[track * 2 + side] = uint8_t(entry);
            uint8_t *row = trks + size_t(entry) * 8;
            put16(row, block);
            put16(row + 2, blocks_of(bits));
            put32(row + 4, bits);
            entry++;
            block += blocks_of(bits);
            if (blocks_of(bits) > largest)
                largest = blocks_of(bits);
        }
    }
    if (rc != 0) {
        std::free(file);
        return rc;
    }
    size_t size = size_t(block) * kBlock;
    // TRKS data starts at 256 and its size takes in the track blocks too, so a reader walking the
    // chunks lands on META next.
    put32(file + 252, uint32_t(size - 256));
    put16(info + 38, largest);
    if (capture && capture->meta) {
        std::memcpy(file + size, "META", 4);
        put32(file + size + 4, uint32_t(meta));
        std::memcpy(file + size + 8, capture->meta, size_t(meta));
        size += 8 + size_t(meta);
    }
    // Must come after the last write, as it covers everything from byte 12 to the end.
    put32(file + 8, crc32_update(0, file + 12, size - 12));
    *out = file;
    *out_size = size;
    return 0;
}

int moof_write_gcr(const uint8_t *sectors, uint32_t sector_count, const uint8_t *tags,
                   uint8_t format_byte, uint8_t **out, size_t *out_size)
{
    return moof_write(sectors, sector_count, tags, format_byte, nullptr, nullptr, out, out_size);
}
