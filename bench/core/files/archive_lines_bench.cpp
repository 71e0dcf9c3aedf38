// Lines that each look at one member of an archive, against the same lines
// over a folder of as many files: N lines of `files.path_size`, one per
// member of an N-member tar or ZIP (a folder "f" of N small files archived
// whole), or one per file of the folder itself. Each line is a call of its
// own, as the shell's or a host's. A line's cost should stay about the
// same whatever N, and within a small factor of the folder's.
//
// The archives and the folder are written once per count into
// TQ_BENCH_FOLDER when it is set (a stick mounted there, say), else into a
// fresh folder in the system's temporary folder on the disk.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/codec/checksum.h"
#include "core/files/files.h"
#include "core/files/mount.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/storage/hostfs.h"

namespace {

struct Folder {
    std::string path;
    Folder()
    {
        const char *given = std::getenv("TQ_BENCH_FOLDER");
        std::string name =
            std::string(given && *given ? given : "/var/tmp") + "/tq-lines-bench-XXXXXX";
        path = mkdtemp(name.data()) ? name : "";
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

std::string member(int64_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "m%lld", (long long)i);
    return name;
}

bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        written = std::fclose(f) == 0 && written;
    return written;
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

// A stored ZIP of f/m0 ... each holding its name.
std::vector<uint8_t> zip_of(int64_t count)
{
    std::vector<uint8_t> out, central;
    for (int64_t i = 0; i < count; i++) {
        const std::string name = "f/" + member(i), data = member(i);
        const uint32_t crc = crc32_update(0, data.data(), data.size());
        const uint32_t at = uint32_t(out.size());
        put32(out, 0x04034b50);
        for (uint32_t v : {10u, 0u, 0u, 0u, 0x5821u})
            put16(out, v);
        put32(out, crc);
        put32(out, uint32_t(data.size()));
        put32(out, uint32_t(data.size()));
        put16(out, uint16_t(name.size()));
        put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        put32(central, 0x02014b50);
        for (uint32_t v : {3u << 8 | 30u, 10u, 0u, 0u, 0u, 0x5821u})
            put16(central, v);
        put32(central, crc);
        put32(central, uint32_t(data.size()));
        put32(central, uint32_t(data.size()));
        put16(central, uint16_t(name.size()));
        for (int k = 0; k < 4; k++)
            put16(central, 0);
        put32(central, 0100644u << 16);
        put32(central, at);
        central.insert(central.end(), name.begin(), name.end());
    }
    const uint32_t central_at = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint16_t(count));
    put16(out, uint16_t(count));
    put32(out, uint32_t(central.size()));
    put32(out, central_at);
    put16(out, 0);
    return out;
}

// A ustar tar of the folder f/ and f/m0 ... each holding its name.
std::vector<uint8_t> tar_of(int64_t count)
{
    std::vector<uint8_t> out;
    for (int64_t i = -1; i < count; i++) {
        const std::string name = i < 0 ? "f/" : "f/" + member(i);
        const std::string data = i < 0 ? "" : member(i);
        uint8_t block[512] = {};
        std::memcpy(block, name.c_str(), name.size());
        std::snprintf(reinterpret_cast<char *>(block + 100), 8, "%07o", i < 0 ? 0755 : 0644);
        std::snprintf(reinterpret_cast<char *>(block + 108), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char *>(block + 116), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char *>(block + 124), 12, "%011o", unsigned(data.size()));
        std::snprintf(reinterpret_cast<char *>(block + 136), 12, "%011o", 1704067200);
        block[156] = i < 0 ? '5' : '0';
        std::memcpy(block + 257, "ustar", 6);
        std::memcpy(block + 263, "00", 2);
        std::memset(block + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : block)
            sum += b;
        std::snprintf(reinterpret_cast<char *>(block + 148), 8, "%06o", sum);
        out.insert(out.end(), block, block + 512);
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 511) / 512 * 512);
    }
    out.resize(out.size() + 1024);
    return out;
}

// The archive (or, for "folder", the folder holding f) of count members,
// written once: its path, "" where it cannot be written.
std::string laid(const char *kind, int64_t count)
{
    static std::map<std::string, std::string> made;
    const std::string key = std::string(kind) + std::to_string(count);
    if (auto found = made.find(key); found != made.end())
        return found->second;
    std::string path = scratch().path + "/" + key + (std::strcmp(kind, "folder") ? "." : "") +
                       (std::strcmp(kind, "folder") ? kind : "");
    bool ok = !scratch().path.empty();
    if (ok && !std::strcmp(kind, "folder")) {
        ok = mkdir(path.c_str(), 0755) == 0 && mkdir((path + "/f").c_str(), 0755) == 0;
        for (int64_t i = 0; ok && i < count; i++) {
            const std::string data = member(i);
            ok = write_bytes(path + "/f/" + data, std::vector<uint8_t>(data.begin(), data.end()));
        }
    } else if (ok) {
        ok = write_bytes(path, !std::strcmp(kind, "zip") ? zip_of(count) : tar_of(count));
    }
    made[key] = ok ? path : "";
    return made[key];
}

void lines(benchmark::State &state, const char *kind)
{
    files_register();
    const int64_t count = state.range(0);
    const std::string at = laid(kind, count);
    if (at.empty()) {
        state.SkipWithError("cannot write the archive or the folder");
        return;
    }
    obj_ref_t size = obj_resolve_path(emu(), "files.path_size");
    for (auto _ : state) {
        for (int64_t i = 0; i < count; i++) {
            value_t path = val_str((at + "/f/" + member(i)).c_str());
            value_t got = obj_call(size, 1, &path);
            if (got.kind != VK_UINT || got.u != member(i).size()) {
                state.SkipWithError("a member's size is not its own");
                value_free(&got);
                value_free(&path);
                return;
            }
            value_free(&got);
            value_free(&path);
        }
        state.PauseTiming();
        mount_unmount(at.c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["lines"] = double(count);
}

void counts(benchmark::internal::Benchmark *b)
{
    for (int64_t count : {1000, 4000})
        b->Arg(count);
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK_CAPTURE(lines, Folder, "folder")->Apply(counts);
BENCHMARK_CAPTURE(lines, Tar, "tar")->Apply(counts);
BENCHMARK_CAPTURE(lines, Zip, "zip")->Apply(counts);

}  // namespace
