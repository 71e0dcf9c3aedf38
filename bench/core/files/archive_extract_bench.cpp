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

#include "archive_build.h"

namespace {

using namespace archive_build;

Folder &scratch()
{
    static Folder folder("tq-extract-bench", false);
    return folder;
}

std::string member_name(int64_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "top/member-%06lld", (long long)i);
    return name;
}

// The folder "top/" and count empty files in it.
std::vector<Member> members_of(int64_t count)
{
    std::vector<Member> members = {{"top/", ""}};
    for (int64_t i = 0; i < count; i++)
        members.push_back({member_name(i), ""});
    return members;
}

// A classic StuffIt archive of count empty files at its root, each header
// with its CRC-16: a Mac archive, whose names are also looked up folded.
std::vector<uint8_t> sit_of(int64_t count)
{
    const uint8_t head[22] = {
        'S', 'I', 'T', '!', uint8_t(count >> 8), uint8_t(count), 0, 0, 0, 0, 'r', 'L', 'a', 'u', 1};
    std::vector<uint8_t> out(head, head + sizeof head);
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
    const std::vector<uint8_t> bytes = !std::strcmp(kind, "zip")   ? zip_of(members_of(count))
                                       : !std::strcmp(kind, "sit") ? sit_of(count)
                                                                   : tar_of(members_of(count));
    made[key] = write_bytes(path, bytes) ? path : "";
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
