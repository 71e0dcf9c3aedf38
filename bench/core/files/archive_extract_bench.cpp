// An extraction's cost against its archive's members: a ZIP and a tar of
// one folder holding that many empty files (as a folder archived whole
// gives), and a StuffIt archive of as many at its root (a Mac archive,
// whose names are looked up folded too), extracted into a fresh folder each
// time. Its cost per member should stay about the same whatever the count.
// The archives are written here, once per count, in the system's temporary
// folder on the disk.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/codec/checksum.h"
#include "core/files/files.h"
#include "core/files/files_internal.h"
#include "core/files/mount.h"
#include "core/storage/hostfs.h"

namespace {

struct Folder {
    std::string path;
    Folder()
    {
        char name[] = "/var/tmp/tq-extract-bench-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~Folder()
    {
        if (!path.empty())
            hostfs_remove_tree(path.c_str());
    }
};

Folder &scratch()
{
    static Folder folder;
    return folder;
}

std::string member_name(int64_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "top/member-%06lld", (long long)i);
    return name;
}

void put16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A stored ZIP: the folder "top/" and count empty files in it, each with
// its Unix mode, as an archiver on Unix writes them.
std::vector<uint8_t> zip_of(int64_t count)
{
    std::vector<uint8_t> out, central;
    for (int64_t i = -1; i < count; i++) {
        const std::string name = i < 0 ? "top/" : member_name(i);
        const uint32_t mode = i < 0 ? 040755 : 0100644;
        const uint32_t at = uint32_t(out.size());
        put32(out, 0x04034b50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);  // stored
        put16(out, 0);
        put16(out, 0x5821);  // 2024-01-01
        put32(out, 0);       // the CRC of nothing
        put32(out, 0);
        put32(out, 0);
        put16(out, uint16_t(name.size()));
        put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        put32(central, 0x02014b50);
        put16(central, 3 << 8 | 30);  // made on Unix
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x5821);
        put32(central, 0);
        put32(central, 0);
        put32(central, 0);
        put16(central, uint16_t(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, mode << 16 | (i < 0 ? 0x10 : 0));
        put32(central, at);
        central.insert(central.end(), name.begin(), name.end());
    }
    const uint32_t central_at = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint16_t(count + 1));
    put16(out, uint16_t(count + 1));
    put32(out, uint32_t(central.size()));
    put32(out, central_at);
    put16(out, 0);
    return out;
}

// One ustar header block.
void tar_header(std::vector<uint8_t> &out, const std::string &name, bool folder)
{
    uint8_t block[512] = {};
    std::memcpy(block, name.c_str(), name.size());
    std::snprintf(reinterpret_cast<char *>(block + 100), 8, "%07o", folder ? 0755 : 0644);
    std::snprintf(reinterpret_cast<char *>(block + 108), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char *>(block + 116), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char *>(block + 124), 12, "%011o", 0);
    std::snprintf(reinterpret_cast<char *>(block + 136), 12, "%011o", 1704067200);
    block[156] = folder ? '5' : '0';
    std::memcpy(block + 257, "ustar", 6);
    std::memcpy(block + 263, "00", 2);
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : block)
        sum += b;
    std::snprintf(reinterpret_cast<char *>(block + 148), 8, "%06o", sum);
    out.insert(out.end(), block, block + 512);
}

std::vector<uint8_t> tar_of(int64_t count)
{
    std::vector<uint8_t> out;
    tar_header(out, "top/", true);
    for (int64_t i = 0; i < count; i++)
        tar_header(out, member_name(i), false);
    out.resize(out.size() + 1024);
    return out;
}

// A classic StuffIt archive of count empty files at its root, each header
// with its CRC-16: a Mac archive, whose names are also looked up folded.
std::vector<uint8_t> sit_of(int64_t count)
{
    std::vector<uint8_t> out = {
        'S', 'I', 'T', '!', uint8_t(count >> 8), uint8_t(count), 0, 0, 0, 0, 'r', 'L', 'a', 'u', 1};
    out.resize(22, 0);
    for (int64_t i = 0; i < count; i++) {
        uint8_t header[112] = {};
        const std::string name = member_name(i).substr(4);
        header[2] = uint8_t(name.size());
        std::memcpy(header + 3, name.data(), name.size());
        const uint16_t crc = crc16_arc_update(0, header, 110);
        header[110] = uint8_t(crc >> 8);
        header[111] = uint8_t(crc);
        out.insert(out.end(), header, header + sizeof header);
    }
    const uint32_t total = uint32_t(out.size());
    for (int i = 0; i < 4; i++)
        out[6 + i] = uint8_t(total >> (24 - 8 * i));
    return out;
}

// The archive of count members in the given kind, written once.
std::string archive_of(const char *kind, int64_t count)
{
    static std::map<std::string, std::string> made;
    const std::string key = std::string(kind) + std::to_string(count);
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    const std::string path = scratch().path + "/" + key + "." + kind;
    const std::vector<uint8_t> bytes = !std::strcmp(kind, "zip")   ? zip_of(count)
                                       : !std::strcmp(kind, "sit") ? sit_of(count)
                                                                   : tar_of(count);
    FILE *f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        written = std::fclose(f) == 0 && written;
    made[key] = written ? path : "";
    return made[key];
}

void extract(benchmark::State &state, const char *kind)
{
    files_register();
    const int64_t count = state.range(0);
    const std::string archive = archive_of(kind, count);
    if (archive.empty() || scratch().path.empty()) {
        state.SkipWithError("cannot write the archive");
        return;
    }
    const std::string out = scratch().path + "/out";
    for (auto _ : state) {
        char why[400] = "";
        if (files_archive_extract_to(archive.c_str(), out.c_str(), why, sizeof why) != 0) {
            state.SkipWithError(why);
            break;
        }
        state.PauseTiming();
        hostfs_remove_tree(out.c_str());
        state.ResumeTiming();
    }
    mount_unmount(archive.c_str());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["members"] = double(count);
}

// The counts of members measured, each extracted once.
void member_counts(benchmark::internal::Benchmark *b)
{
    for (int64_t count : {1000, 4000, 16000, 64000})
        b->Arg(count);
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK_CAPTURE(extract, Zip, "zip")->Apply(member_counts);
BENCHMARK_CAPTURE(extract, Tar, "tar")->Apply(member_counts);
BENCHMARK_CAPTURE(extract, StuffIt, "sit")->Apply(member_counts);

}  // namespace
