// What the archive benchmarks share: a scratch folder, and stored ZIP and
// ustar archives written from a list of members, as an archiver on Unix
// writes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec/checksum.h"
#include "core/storage/hostfs.h"

namespace archive_build {

// A fresh folder, taken away with what is in it when the benchmark ends:
// in TQ_BENCH_FOLDER where the benchmark lets that name it (a stick
// mounted there, say), else on the disk's temporary folder; or in the
// folder named (none where that is "").
struct Folder {
    std::string path;
    Folder(const char *prefix, bool from_environment)
        : Folder(prefix, std::string(from_environment && std::getenv("TQ_BENCH_FOLDER") &&
                                             *std::getenv("TQ_BENCH_FOLDER")
                                         ? std::getenv("TQ_BENCH_FOLDER")
                                         : "/var/tmp"))
    {}
    Folder(const char *prefix, const std::string &in)
    {
        std::string name = in + "/" + prefix + "-XXXXXX";
        path = !in.empty() && mkdtemp(name.data()) ? name : "";
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder()
    {
        if (!path.empty())
            hostfs_remove_tree(path.c_str());
    }
};

struct Member {
    std::string name;  // a folder's ends with '/'
    std::string data;
};

inline bool is_folder(const Member &m)
{
    return !m.name.empty() && m.name.back() == '/';
}

inline bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        written = std::fclose(f) == 0 && written;
    return written;
}

inline void put16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A stored ZIP of the members, each with its Unix mode, dated 2024-01-01.
inline std::vector<uint8_t> zip_of(const std::vector<Member> &members)
{
    std::vector<uint8_t> out, central;
    for (const Member &m : members) {
        const uint32_t crc = crc32_update(0, m.data.data(), m.data.size());
        const uint32_t size = uint32_t(m.data.size()), at = uint32_t(out.size());
        const uint32_t mode = is_folder(m) ? 040755 : 0100644;
        put32(out, 0x04034b50);
        for (uint32_t v : {10u, 0u, 0u, 0u, 0x5821u})
            put16(out, v);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, uint16_t(m.name.size()));
        put16(out, 0);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), m.data.begin(), m.data.end());
        put32(central, 0x02014b50);
        for (uint32_t v : {3u << 8 | 30u, 10u, 0u, 0u, 0u, 0x5821u})  // made on Unix
            put16(central, v);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, uint16_t(m.name.size()));
        for (int k = 0; k < 4; k++)
            put16(central, 0);
        put32(central, mode << 16 | (is_folder(m) ? 0x10 : 0));
        put32(central, at);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    const uint32_t central_at = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint16_t(members.size()));
    put16(out, uint16_t(members.size()));
    put32(out, uint32_t(central.size()));
    put32(out, central_at);
    put16(out, 0);
    return out;
}

// A ustar tar of the members, dated 2024-01-01.
inline std::vector<uint8_t> tar_of(const std::vector<Member> &members)
{
    std::vector<uint8_t> out;
    for (const Member &m : members) {
        uint8_t block[512] = {};
        std::memcpy(block, m.name.c_str(), m.name.size());
        std::snprintf(reinterpret_cast<char *>(block + 100), 8, "%07o", is_folder(m) ? 0755 : 0644);
        std::snprintf(reinterpret_cast<char *>(block + 108), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char *>(block + 116), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char *>(block + 124), 12, "%011o", unsigned(m.data.size()));
        std::snprintf(reinterpret_cast<char *>(block + 136), 12, "%011o", 1704067200);
        block[156] = is_folder(m) ? '5' : '0';
        std::memcpy(block + 257, "ustar", 6);
        std::memcpy(block + 263, "00", 2);
        std::memset(block + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : block)
            sum += b;
        std::snprintf(reinterpret_cast<char *>(block + 148), 8, "%06o", sum);
        out.insert(out.end(), block, block + 512);
        out.insert(out.end(), m.data.begin(), m.data.end());
        out.resize((out.size() + 511) / 512 * 512);
    }
    out.resize(out.size() + 1024);
    return out;
}

}  // namespace archive_build
