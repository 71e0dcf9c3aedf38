// What keeping the ledger of a line's temporaries costs where a user waits:
// a folder copy of 10,000 small files (100 folders of 100), fresh and over
// an earlier copy, and a run of quick checkpoints, each with the data
// folder named so that every temporary is recorded in its ledger (on the
// disk before it is made) as a user's run records it. The folders are on
// the disk, so the syncs are real.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/files/copy.h"
#include "core/storage/hostfs.h"
#include "core/storage/temp_ledger.h"
#include "host/platform.h"

namespace {

constexpr int kFolders = 100, kFilesEach = 100;
constexpr size_t kFileBytes = 200;

// A folder of the benchmark's own, with the data folder the ledgers are
// kept in named for as long as it lasts.
struct Place {
    std::string path;
    Place()
    {
        char name[] = "/var/tmp/tq-ledger-bench-XXXXXX";
        path = mkdtemp(name) ? name : "";
        if (path.empty() || mkdir((path + "/data").c_str(), 0700) != 0)
            path.clear();
        temp_ledger_folder_set("");
        platform_file_area_set(path.empty() ? nullptr : (path + "/data").c_str());
    }
    ~Place()
    {
        platform_file_area_set(nullptr);
        if (!path.empty())
            hostfs_remove_tree(path.c_str());
    }
};

// The tree to copy: kFolders folders of kFilesEach small files.
bool lay_tree(const std::string &root)
{
    std::vector<uint8_t> bytes(kFileBytes, 0x5A);
    if (mkdir(root.c_str(), 0755) != 0)
        return false;
    for (int f = 0; f < kFolders; f++) {
        const std::string folder = root + "/d" + std::to_string(f);
        if (mkdir(folder.c_str(), 0755) != 0)
            return false;
        for (int i = 0; i < kFilesEach; i++) {
            bytes[0] = uint8_t(i);
            const std::string file = folder + "/f" + std::to_string(i);
            FILE *out = std::fopen(file.c_str(), "wb");
            const bool written =
                out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
            if (!out || std::fclose(out) != 0 || !written)
                return false;
        }
    }
    return true;
}

void folder_copy(benchmark::State &state, bool over)
{
    Place place;
    const std::string tree = place.path + "/tree", into = place.path + "/into";
    if (place.path.empty() || !lay_tree(tree)) {
        state.SkipWithError("cannot lay the tree");
        return;
    }
    char message[320];
    if (over && files_copy_tree(tree.c_str(), into.c_str(), nullptr, nullptr, message,
                                sizeof message) != 0) {
        state.SkipWithError(message);
        return;
    }
    for (auto _ : state) {
        if (!over) {
            state.PauseTiming();
            hostfs_remove_tree(into.c_str());
            state.ResumeTiming();
        }
        if (files_copy_tree(tree.c_str(), into.c_str(), nullptr, nullptr, message,
                            sizeof message) != 0)
            state.SkipWithError(message);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesEach);
}

void BM_FolderCopyFresh(benchmark::State &state)
{
    folder_copy(state, false);
}
BENCHMARK(BM_FolderCopyFresh)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FolderCopyOverAnEarlierCopy(benchmark::State &state)
{
    folder_copy(state, true);
}
BENCHMARK(BM_FolderCopyOverAnEarlierCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

// A quick checkpoint's state file (256 KiB of machine state) written over
// the last one, again and again, as a machine's quick checkpoints are.
void BM_QuickCheckpoints(benchmark::State &state)
{
    Place place;
    if (place.path.empty()) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string file = place.path + "/state.checkpoint";
    std::vector<uint8_t> memory(256 * 1024, 0xA5);
    for (auto _ : state) {
        checkpoint_t *stream = ckpt_open_write(file.c_str(), 1);
        if (!stream) {
            state.SkipWithError("cannot write the checkpoint");
            return;
        }
        ckpt_write(stream, memory.data(), memory.size(), "ram", __FILE__, __LINE__);
        if (!ckpt_close(stream))
            state.SkipWithError("checkpoint failed");
    }
}
BENCHMARK(BM_QuickCheckpoints)->Unit(benchmark::kMillisecond);

}  // namespace
