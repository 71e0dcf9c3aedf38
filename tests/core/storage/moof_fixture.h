// MOOF files built in the tests from the published layout: a 12-byte header
// with its CRC-32, INFO, TMAP and TRKS chunks, the track data in 512-byte
// blocks from block 3, and optional FLUX and META chunks after it. Track
// bits come from the drive model's own GCR tracks of a raw image whose
// sectors carry a pattern.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/codec/checksum.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/storage/image.h"
#include "core/storage/moof.h"
#include "support/test_support.h"

namespace mooftest {

struct Track {
    std::vector<uint8_t> data;  // packed bits (MSB first) or flux intervals
    uint32_t count = 0;         // bits, or flux bytes
    bool flux = false;
};

struct Spec {
    uint8_t version = 1;
    uint8_t disk_type = 2;
    bool write_protected = false;
    uint8_t bit_timing = 16;
    size_t info_size = 60;
    bool with_crc = true;
    bool flux_enabled = true;                  // INFO's flux block and largest flux track set
    std::map<int, Track> slots;                // track * 2 + side
    std::vector<std::vector<uint8_t>> extras;  // whole chunks placed after TMAP
    std::string meta;
};

inline void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

inline void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

inline std::vector<uint8_t> chunk(const char *id, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> c(8 + data.size());
    std::memcpy(c.data(), id, 4);
    put32(c.data() + 4, (uint32_t)data.size());
    std::copy(data.begin(), data.end(), c.begin() + 8);
    return c;
}

inline std::vector<uint8_t> build(const Spec &s)
{
    std::vector<uint8_t> f = {'M', 'O', 'O', 'F', 0xFF, 0x0A, 0x0D, 0x0A, 0, 0, 0, 0};
    bool any_flux = false;
    for (const auto &[slot, t] : s.slots)
        any_flux |= t.flux;
    std::vector<uint8_t> info(s.info_size);
    if (s.info_size >= 60) {
        info[0] = s.version;
        info[1] = s.disk_type;
        info[2] = s.write_protected ? 1 : 0;
        info[4] = s.bit_timing;
        put16(&info[38], 20);
        if (any_flux && s.flux_enabled) {
            put16(&info[40], 3);
            put16(&info[42], 40);
        }
    }
    std::vector<uint8_t> tmap(160, 255), fmap(160, 255), table(1280);
    int entry = 0;
    for (const auto &[slot, t] : s.slots)
        (t.flux ? fmap : tmap)[slot] = (uint8_t)entry++;
    auto append = [&f](const std::vector<uint8_t> &c) { f.insert(f.end(), c.begin(), c.end()); };
    append(chunk("INFO", info));
    append(chunk("TMAP", tmap));
    for (const auto &e : s.extras)
        append(e);
    size_t trks_at = f.size();
    append(chunk("TRKS", table));
    entry = 0;
    for (const auto &[slot, t] : s.slots) {
        f.resize((f.size() + 511) / 512 * 512 < 1536 ? 1536 : (f.size() + 511) / 512 * 512);
        uint8_t *row = &f[trks_at + 8 + (size_t)entry * 8];
        put16(row, (uint32_t)(f.size() / 512));
        put16(row + 2, (uint32_t)((t.data.size() + 511) / 512));
        put32(row + 4, t.count);
        f.insert(f.end(), t.data.begin(), t.data.end());
        entry++;
    }
    put32(&f[trks_at + 4], (uint32_t)(f.size() - trks_at - 8));
    if (any_flux)
        append(chunk("FLUX", fmap));
    if (!s.meta.empty())
        append(chunk("META", std::vector<uint8_t>(s.meta.begin(), s.meta.end())));
    if (s.with_crc)
        put32(&f[8], crc32_update(0, f.data() + 12, f.size() - 12));
    return f;
}

inline Track bits_of(const std::vector<uint8_t> &bytes)
{
    return Track{bytes, (uint32_t)(bytes.size() * 8), false};
}

// The same bits as flux intervals at the given timing.
inline Track flux_of(const Track &bits, uint8_t timing)
{
    Track t;
    t.flux = true;
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < bits.count; i++) {
        if (!((bits.data[i / 8] >> (7 - i % 8)) & 1)) {
            zeros++;
            continue;
        }
        t.data.push_back((uint8_t)((zeros + 1) * timing));
        zeros = 0;
    }
    t.count = (uint32_t)t.data.size();
    return t;
}

inline uint8_t pattern_byte(uint64_t offset)
{
    return (uint8_t)((offset / 512) * 13 + offset * 7 + 1);
}

// A GCR image (one or two sides) with a pattern and its tracks as the drive
// model lays them down: a raw file, or a Disk Copy 4.2 file whose 12 tag
// bytes per sector carry a pattern too.
class Disk {
public:
    Disk(const std::string &path, int sides, bool tagged = false) : path_(path)
    {
        raw.resize((size_t)sides * 409600);
        for (size_t i = 0; i < raw.size(); i++)
            raw[i] = pattern_byte(i);
        if (!tagged) {
            EXPECT_TRUE(tqtest::write_file(path, raw));
            image_ = image_open_readonly(path.c_str());
        } else {
            tags.resize(raw.size() / 512 * 12);
            for (size_t i = 0; i < tags.size(); i++)
                tags[i] = (uint8_t)(i * 5 + 3);
            uint8_t name[64];
            dc42_set_name(name, "tagged");
            std::vector<uint8_t> file(84);
            dc42_write_header(file.data(), name, (uint32_t)raw.size(), (uint32_t)tags.size(),
                              dc42_checksum(0, raw.data(), raw.size()),
                              dc42_checksum(0, tags.data() + 12, tags.size() - 12),
                              sides == 2 ? 1 : 0, sides == 2 ? 0x22 : 0x02);
            file.insert(file.end(), raw.begin(), raw.end());
            file.insert(file.end(), tags.begin(), tags.end());
            EXPECT_TRUE(tqtest::write_file(path, file));
            image_ = image_open_readonly_opts(path.c_str(), IMAGE_OPT_FLOPPY);
        }
        EXPECT_NE(image_, nullptr);
    }
    ~Disk() { image_close(image_); }
    Disk(const Disk &) = delete;
    Disk &operator=(const Disk &) = delete;

    std::vector<uint8_t> track_bytes(int track, int side) const
    {
        floppy_medium_t medium;
        EXPECT_TRUE(floppy_image_geometry(image_, &medium));
        uint8_t *stream = nullptr;
        size_t length = 0;
        EXPECT_EQ(floppy_track_data(&medium, track, side, &stream, &length), 0);
        std::vector<uint8_t> bytes(stream, stream + length);
        delete[] stream;
        return bytes;
    }

    // Every track of every side, as bit tracks.
    Spec spec(int sides) const
    {
        Spec s;
        s.disk_type = sides == 2 ? 2 : 1;
        for (int t = 0; t < 80; t++)
            for (int side = 0; side < sides; side++)
                s.slots[t * 2 + side] = bits_of(track_bytes(t, side));
        return s;
    }

    std::vector<uint8_t> raw;
    std::vector<uint8_t> tags;  // empty for a raw file

private:
    std::string path_;
    image_t *image_ = nullptr;
};

}  // namespace mooftest
