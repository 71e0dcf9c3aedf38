// Lines that each look at one member of an archive, against the same lines
// over a folder of as many files: N lines of `files.path_size`, of
// `files.cp` of the member out (its side file looked for), or of
// `files.path_size` of a name beside it that the archive lacks, one per
// member of an N-member tar or ZIP (a folder "f" of N small files archived
// whole), or one per file of the folder itself. Each line is a call of its
// own, as the shell's or a host's. A line's cost should stay about the
// same whatever N, and within a small factor of the folder's.
//
// The archives and the folder are written once per count into
// TQ_BENCH_FOLDER when it is set (a stick mounted there, say), else into a
// fresh folder in the system's temporary folder on the disk. The Stick rows
// write them onto an exFAT stick of their own (an image on a loop device,
// mounted through FUSE in the benchmark's own mount namespace), whose whole
// seconds tell nothing of a rewrite in place; they skip, saying why, where
// no stick can be made here.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files/files.h"
#include "core/files/mount.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"

#include "archive_build.h"

namespace {

using namespace archive_build;

// The exFAT stick, made on first use and taken away at the end: where it
// is mounted, "" where it cannot be made (root, a mount namespace of its
// own, /dev/fuse, exfatprogs and exfat-fuse are needed).
struct Stick {
    std::string image, where, device;
    bool mounted = false;

    Stick()
    {
        char folder[] = "/var/tmp/tq-lines-stick-XXXXXX";
        if (geteuid() != 0 || !mkdtemp(folder))
            return;
        image = std::string(folder) + "/exfat.img";
        where = std::string(folder) + "/stick";
        const std::string found = image + ".loop";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mkdir(where.c_str(), 0755) != 0 ||
            !run("truncate -s 256M '" + image + "' && mkfs.exfat '" + image +
                 "' && losetup -f --show '" + image + "' > '" + found + "'"))
            return;
        if (FILE *f = std::fopen(found.c_str(), "r")) {
            char line[64] = "";
            if (std::fgets(line, sizeof line, f))
                device.assign(line, strcspn(line, "\n"));
            std::fclose(f);
        }
        mounted = !device.empty() && run("mount.exfat-fuse '" + device + "' '" + where + "'");
    }
    ~Stick()
    {
        if (mounted && !run("umount '" + where + "'"))
            run("umount -l '" + where + "'");
        if (!device.empty())
            run("losetup -d '" + device + "'");
        if (!image.empty())
            run("rm -rf '" + image.substr(0, image.rfind('/')) + "'");
    }
    static bool run(const std::string &command)
    {
        return std::system(("{ " + command + "; } > /dev/null 2>&1").c_str()) == 0;
    }
};

Stick &stick()
{
    static Stick made;
    return made;
}

Folder &scratch(bool on_stick)
{
    static Folder folder("tq-lines-bench", true);
    if (!on_stick)
        return folder;
    static Folder there("tq-lines-bench", stick().mounted ? stick().where : std::string());
    return there;
}

std::string member(int64_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "m%lld", (long long)i);
    return name;
}

// The folder f/ (the tar only: a ZIP of a folder names its files alone) and
// f/m0 ... each holding its name.
std::vector<Member> members_of(int64_t count, bool folder)
{
    std::vector<Member> members;
    if (folder)
        members.push_back({"f/", ""});
    for (int64_t i = 0; i < count; i++)
        members.push_back({"f/" + member(i), member(i)});
    return members;
}

// The archive (or, for "folder", the folder holding f) of count members,
// written once: its path, "" where it cannot be written.
std::string laid(const char *kind, int64_t count, bool on_stick)
{
    static std::map<std::string, std::string> made;
    const std::string key = std::string(kind) + std::to_string(count);
    const Folder &in = scratch(on_stick);
    if (auto found = made.find(key + (on_stick ? "s" : "")); found != made.end())
        return found->second;
    std::string path = in.path + "/" + key + (std::strcmp(kind, "folder") ? "." : "") +
                       (std::strcmp(kind, "folder") ? kind : "");
    bool ok = !in.path.empty();
    if (ok && !std::strcmp(kind, "folder")) {
        ok = mkdir(path.c_str(), 0755) == 0 && mkdir((path + "/f").c_str(), 0755) == 0;
        for (int64_t i = 0; ok && i < count; i++) {
            const std::string data = member(i);
            ok = write_bytes(path + "/f/" + data, std::vector<uint8_t>(data.begin(), data.end()));
        }
    } else if (ok) {
        ok = write_bytes(path, !std::strcmp(kind, "zip") ? zip_of(members_of(count, false))
                                                         : tar_of(members_of(count, true)));
    }
    const std::string made_key = key + (on_stick ? "s" : "");
    made[made_key] = ok ? path : "";
    return made[made_key];
}

// What a line does with its member: tells its size, copies it out, or
// looks at a name beside it that is not there.
enum Line { kSize, kCopy, kLacking };

// One line with the member i of the archive or folder at: whether it gave
// what it should (a size that cannot be had is told as 0).
bool one_line(Line line, const std::string &at, int64_t i, const std::string &out)
{
    static obj_ref_t size = obj_resolve_path(emu(), "files.path_size");
    static obj_ref_t cp = obj_resolve_path(emu(), "files.cp");
    const std::string from = at + "/f/" + member(i);
    value_t args[2] = {val_str((line == kLacking ? from + ".gone" : from).c_str()),
                       val_str((out + "/" + member(i)).c_str())};
    value_t got = line == kCopy ? obj_call(cp, 2, args) : obj_call(size, 1, args);
    const bool held =
        line == kCopy ? got.kind != VK_ERROR
                      : got.kind == VK_UINT && got.u == (line == kLacking ? 0 : member(i).size());
    value_free(&got);
    value_free(&args[0]);
    value_free(&args[1]);
    return held;
}

void lines(benchmark::State &state, const char *kind, Line line, bool on_stick = false)
{
    files_register();
    const int64_t count = state.range(0);
    if (on_stick && !stick().mounted) {
        state.SkipWithError("no exFAT stick can be made here (root, a mount namespace of its own, "
                            "/dev/fuse, exfatprogs and exfat-fuse are needed)");
        return;
    }
    const std::string at = laid(kind, count, on_stick);
    if (at.empty()) {
        state.SkipWithError("cannot write the archive or the folder");
        return;
    }
    const std::string out = at + ".out";
    for (auto _ : state) {
        state.PauseTiming();
        std::system(("rm -rf '" + out + "' && mkdir '" + out + "'").c_str());
        state.ResumeTiming();
        for (int64_t i = 0; i < count; i++)
            if (!one_line(line, at, i, out)) {
                state.SkipWithError("a line over a member did not give what it should");
                return;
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

BENCHMARK_CAPTURE(lines, Folder, "folder", kSize)->Apply(counts);
BENCHMARK_CAPTURE(lines, Tar, "tar", kSize)->Apply(counts);
BENCHMARK_CAPTURE(lines, Zip, "zip", kSize)->Apply(counts);
BENCHMARK_CAPTURE(lines, FolderCopy, "folder", kCopy)->Apply(counts);
BENCHMARK_CAPTURE(lines, TarCopy, "tar", kCopy)->Apply(counts);
BENCHMARK_CAPTURE(lines, ZipCopy, "zip", kCopy)->Apply(counts);
BENCHMARK_CAPTURE(lines, FolderLacking, "folder", kLacking)->Apply(counts);
BENCHMARK_CAPTURE(lines, TarLacking, "tar", kLacking)->Apply(counts);
BENCHMARK_CAPTURE(lines, ZipLacking, "zip", kLacking)->Apply(counts);
BENCHMARK_CAPTURE(lines, StickFolder, "folder", kSize, true)->Apply(counts);
BENCHMARK_CAPTURE(lines, StickTar, "tar", kSize, true)->Apply(counts);
BENCHMARK_CAPTURE(lines, StickZip, "zip", kSize, true)->Apply(counts);

}  // namespace
