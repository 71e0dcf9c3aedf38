// The GCR codec: sectors and address fields round-trip, checksums catch
// damage, bit streams frame as a drive's read logic frames them, and the
// track decoder finds, prefers and reports sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/storage/gcr.h"

namespace {

// Byte arrays only, so there is no padding and one memcmp compares tags and data together.
struct sector_bytes_t {
    uint8_t tags[12];
    uint8_t data[512];
};

// Encodes to six-bit values and translates each to its disk byte. With bad set the bytes are still
// valid disk bytes, but the checksum does not match.
std::vector<uint8_t> encode_bytes(const sector_bytes_t &s, bool bad = false)
{
    uint8_t values[GCR_SECTOR_VALUES];
    gcr_encode_sector(s.tags, s.data, bad, values);
    std::vector<uint8_t> out(GCR_SECTOR_VALUES);
    for (size_t i = 0; i < GCR_SECTOR_VALUES; i++)
        out[i] = gcr_6and2[values[i]];
    return out;
}

TEST(Gcr, TranslateTableIsItsInverse)
{
    int data_bytes = 0;
    for (int b = 0; b < 256; b++)
        if (gcr_inverse[b] != 255) {
            // 255 marks a byte that is no data byte. The round trip below gives each counted byte
            // its own value, so a count of 64 means that all six-bit values are covered.
            data_bytes++;
            EXPECT_EQ(gcr_6and2[gcr_inverse[b]], b);
            EXPECT_TRUE(b & 0x80);
        }
    EXPECT_EQ(data_bytes, 64);
    // The bytes that open the field marks are not data bytes, so a mark cannot turn up inside a
    // sector's body.
    EXPECT_EQ(gcr_inverse[0xD5], 255);
    EXPECT_EQ(gcr_inverse[0xAA], 255);
}

// Every byte value in every position of a group of three, in tags, data and
// the final pair, with the carries the running checksums produce.
TEST(Gcr, SectorsRoundTripForEveryByteValue)
{
    for (int v = 0; v < 256; v++) {
        for (int variant = 0; variant < 3; variant++) {
            sector_bytes_t s;
            for (int i = 0; i < 12; i++)
                s.tags[i] = (uint8_t)(variant == 0 ? v : (v * 7 + i * 13));
            // Variant 0 repeats v, variant 1 counts up from it, and variant 2 puts v in the middle
            // of each group of three among falling values. The cast wraps them all to a byte.
            for (int i = 0; i < 512; i++)
                s.data[i] = (uint8_t)(variant == 0   ? v
                                      : variant == 1 ? (v + i)
                                                     : ((i % 3 == variant - 1) ? v : 0xFF - i));
            std::vector<uint8_t> bytes = encode_bytes(s);
            sector_bytes_t back;
            ASSERT_EQ(gcr_decode_sector(bytes.data(), back.tags, back.data), 1)
                << "value " << v << " variant " << variant;
            ASSERT_EQ(0, std::memcmp(&s, &back, sizeof s)) << "value " << v;
        }
    }
}

TEST(Gcr, ChecksumsCatchDamage)
{
    sector_bytes_t zero{};
    uint8_t values[GCR_SECTOR_VALUES];
    sector_bytes_t back;
    gcr_encode_sector(zero.tags, zero.data, false, values);
    EXPECT_TRUE(gcr_decode_sector_values(values, back.tags, back.data));
    EXPECT_EQ(0, std::memcmp(&zero, &back, sizeof zero));

    gcr_encode_sector(zero.tags, zero.data, true, values);
    EXPECT_FALSE(gcr_decode_sector_values(values, back.tags, back.data));

    // One changed value anywhere in the body is caught, whichever checksum
    // its byte feeds.
    gcr_encode_sector(zero.tags, zero.data, false, values);
    // The 524 bytes take 699 values, 174 groups of four and three for the final pair, so 697 and
    // 698 end the body and 699 is the first checksum value.
    for (size_t i : {1u, 2u, 3u, 4u, 350u, 697u, 698u, 699u}) {
        uint8_t damaged[GCR_SECTOR_VALUES];
        std::memcpy(damaged, values, sizeof damaged);
        // Flipping the lowest bit keeps the value within six bits, so it is the checksum that must
        // notice and not the translation.
        damaged[i] ^= 0x01;
        EXPECT_FALSE(gcr_decode_sector_values(damaged, back.tags, back.data)) << "value " << i;
    }
    std::vector<uint8_t> bytes = encode_bytes(zero);
    // A byte outside the table gives -1, unlike the 0 for valid bytes whose checksum is wrong.
    bytes[100] = 0xD5;
    EXPECT_EQ(gcr_decode_sector(bytes.data(), back.tags, back.data), -1);
    bytes = encode_bytes(zero, true);
    EXPECT_EQ(gcr_decode_sector(bytes.data(), back.tags, back.data), 0);
}

TEST(Gcr, AddressFieldsRoundTrip)
{
    for (int track = 0; track < 80; track++)
        for (int side = 0; side < 2; side++)
            for (int sector = 0; sector < 12; sector++)
                for (int format : {0x02, 0x22}) {
                    uint8_t v[5], b[5];
                    gcr_encode_address(track, sector, side, format, v);
                    for (int i = 0; i < 5; i++)
                        b[i] = gcr_6and2[v[i]];
                    int t = -1, s = -1, sd = -1, f = -1;
                    ASSERT_TRUE(gcr_decode_address(b, &t, &s, &sd, &f));
                    ASSERT_EQ(t, track);
                    ASSERT_EQ(s, sector);
                    ASSERT_EQ(sd, side);
                    ASSERT_EQ(f, format);
                }
    uint8_t v[5];
    gcr_encode_address(70, 3, 1, 0x22, v);
    // Track 70 is 64 + 6: the 64 does not fit in the six-bit track value and goes here as 0x01,
    // beside 0x20 for side 1.
    EXPECT_EQ(v[2], 0x21);
    uint8_t b[5];
    for (int i = 0; i < 5; i++)
        b[i] = gcr_6and2[v[i]];
    // Still a valid disk byte, but no longer the checksum of the other four; the 0xAA tried next
    // is no data byte at all.
    b[4] = gcr_6and2[v[4] ^ 1];
    EXPECT_FALSE(gcr_decode_address(b, nullptr, nullptr, nullptr, nullptr));
    b[4] = 0xAA;
    EXPECT_FALSE(gcr_decode_address(b, nullptr, nullptr, nullptr, nullptr));
}

TEST(Gcr, BitStreamsFrameIntoDiskBytes)
{
    // A 1, seven 0s, eight 1s: the bytes 80 and FF.
    const uint8_t plain[] = {0x80, 0xFF};
    uint8_t out[8];
    ASSERT_EQ(gcr_bits_to_bytes(plain, 16, out, sizeof out), 2u);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0xFF);
    // Leading zero bits are ignored.
    const uint8_t padded[] = {0x00, 0x80, 0xFF};
    ASSERT_EQ(gcr_bits_to_bytes(padded, 24, out, sizeof out), 2u);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0xFF);
    // 1111 1111 1000 on a circular track: the 1000 at the end is completed
    // by the first bits of the next revolution and comes out first.
    const uint8_t straddle[] = {0xFF, 0x80};
    // Bits 8 to 11 are 1000 and bits 0 to 3 complete them with 1111, giving 8F; bits 4 to 11 are
    // then 1111 1000, giving F8.
    ASSERT_EQ(gcr_bits_to_bytes(straddle, 12, out, sizeof out), 2u);
    EXPECT_EQ(out[0], 0x8F);
    EXPECT_EQ(out[1], 0xF8);
    // Output too small for the whole track gives 0, not a shortened result.
    EXPECT_EQ(gcr_bits_to_bytes(plain, 16, out, 1), 0u);
    EXPECT_EQ(gcr_bits_to_bytes(plain, 0, out, sizeof out), 0u);
    // The buffer is allocated for the caller, who frees it with delete[].
    uint8_t *owned = nullptr;
    ASSERT_EQ(gcr_track_bytes(plain, 16, &owned), 2u);
    EXPECT_EQ(owned[1], 0xFF);
    delete[] owned;
}

// Appends one sector as it lies on a track, 727 bytes in all: 5 of lead-in, 8 of address mark and
// field, 8 up to the sector number, 703 of body and 3 to close. The position checks below depend
// on these sizes.
void put_sector(std::vector<uint8_t> &track, int t, int side, int sector, const sector_bytes_t &s,
                bool bad)
{
    for (int i = 0; i < 5; i++)
        track.push_back(0xFF);
    track.insert(track.end(), {0xD5, 0xAA, 0x96});
    uint8_t v[5];
    gcr_encode_address(t, sector, side, 0x22, v);
    for (uint8_t x : v)
        track.push_back(gcr_6and2[x]);
    // Closes the address field, leaves a short gap and opens the data field, which repeats the
    // sector number before the body.
    track.insert(track.end(), {0xDE, 0xAA, 0xFF, 0xFF, 0xD5, 0xAA, 0xAD, gcr_6and2[sector]});
    std::vector<uint8_t> body = encode_bytes(s, bad);
    track.insert(track.end(), body.begin(), body.end());
    track.insert(track.end(), {0xDE, 0xAA, 0xFF});
}

TEST(Gcr, TrackDecoderPrefersTheCleanCopy)
{
    sector_bytes_t first{}, second{};
    std::memset(first.data, 0x11, 512);
    std::memset(second.data, 0x22, 512);
    std::vector<uint8_t> track;
    // The damaged copy comes first, so the decoder must replace what it has already stored when
    // the clean one turns up.
    put_sector(track, 5, 1, 3, first, true);
    put_sector(track, 5, 1, 3, second, false);
    put_sector(track, 5, 1, 4, first, true);
    put_sector(track, 6, 1, 7, first, false);  // another track: ignored
    std::vector<gcr_sector_t> table(12);
    int format = 0;
    gcr_decode_track(track.data(), track.size(), 5, 1, table.data(), &format);
    EXPECT_EQ(table[3].status, 0);
    EXPECT_EQ(table[3].data[0], 0x22);
    // Status 2 is a sector found only with a bad checksum, its data still delivered; 1 is one not
    // found, and 0 a clean one.
    EXPECT_EQ(table[4].status, 2);
    EXPECT_EQ(table[4].data[0], 0x11);
    EXPECT_EQ(table[7].status, 1);
    EXPECT_EQ(format, 0x22);
    // Positions of the first sector's marks and the end after its DE AA.
    EXPECT_EQ(table[4].address_pos, 2 * 727 + 5);
    // Three mark bytes, the sector number, 703 body bytes and the closing DE AA make 709.
    EXPECT_EQ(table[4].end_pos - table[4].data_pos, 709);

    // The first 15 bytes hold a complete address field and no data field. The table still has the
    // earlier results, so this also shows that each entry is reset.
    gcr_decode_track(track.data(), 15, 5, 1, table.data(), nullptr);
    for (const gcr_sector_t &e : table)
        EXPECT_EQ(e.status, 1);
}

}  // namespace
