// The block store's cost of keeping a disk's writes safe: guest writes over
// committed blocks through a delta (each first saves its pre-image in the
// journal), sequential and scattered, each batch followed by the commit a
// checkpoint makes; and a quick checkpoint of a machine with three disks,
// its state file written and its disks committed. The folder is the
// system's temporary one, on the disk, so the syncs are real.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/storage/hostfs.h"
#include "core/storage/storage.h"

namespace {

constexpr uint64_t kBlocks = 8192;  // 4 MiB disks
constexpr uint32_t kBlockSize = 512;
constexpr uint64_t kWrites = 1024;

struct Folder {
    std::string path;
    Folder()
    {
        char name[] = "/var/tmp/tq-storage-bench-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~Folder()
    {
        if (!path.empty())
            hostfs_remove_tree(path.c_str());
    }
};

// A store whose every block is written and committed, so that each later
// write overwrites a committed block.
storage_t *committed_store(const Folder &folder, int n)
{
    std::string delta = folder.path + "/disk" + std::to_string(n) + ".delta";
    std::string journal = folder.path + "/disk" + std::to_string(n) + ".journal";
    storage_spec_t spec = {nullptr, delta.c_str(), journal.c_str(), kBlocks, kBlockSize,
                           0,       STORAGE_PATHS};
    storage_t *s = nullptr;
    if (storage_open(&spec, &s) != 0)
        return nullptr;
    std::vector<uint8_t> block(kBlockSize, 0x5A);
    for (uint64_t b = 0; b < kBlocks; b++)
        storage_write_block(s, b * kBlockSize, block.data());
    storage_commit(s);
    return s;
}

// The blocks written: in order, or spread over the disk one stride apart.
uint64_t block_of(uint64_t i, bool scattered)
{
    return scattered ? (i * 2741) % kBlocks : i;
}

void guest_writes(benchmark::State &state, bool scattered)
{
    Folder folder;
    storage_t *s = committed_store(folder, 0);
    if (!s) {
        state.SkipWithError("cannot open the store");
        return;
    }
    std::vector<uint8_t> block(kBlockSize);
    uint8_t round = 0;
    for (auto _ : state) {
        block.assign(kBlockSize, ++round);
        for (uint64_t i = 0; i < kWrites; i++)
            if (storage_write_block(s, block_of(i, scattered) * kBlockSize, block.data()) != 0) {
                state.SkipWithError("write failed");
                break;
            }
        if (storage_commit(s) != 0)
            state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)kWrites);
    storage_close(s);
}

void BM_DeltaWritesSequential(benchmark::State &state)
{
    guest_writes(state, false);
}
BENCHMARK(BM_DeltaWritesSequential)->Unit(benchmark::kMillisecond);

void BM_DeltaWritesScattered(benchmark::State &state)
{
    guest_writes(state, true);
}
BENCHMARK(BM_DeltaWritesScattered)->Unit(benchmark::kMillisecond);

// Three disks with 64 scattered writes each since the last checkpoint; the
// quick checkpoint writes its state file and commits every disk.
void BM_QuickCheckpointThreeDisks(benchmark::State &state)
{
    Folder folder;
    storage_t *disks[3] = {};
    for (int n = 0; n < 3; n++)
        if (!(disks[n] = committed_store(folder, n))) {
            state.SkipWithError("cannot open the store");
            return;
        }
    const std::string file = folder.path + "/state.checkpoint";
    std::vector<uint8_t> block(kBlockSize);
    uint8_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        block.assign(kBlockSize, ++round);
        for (storage_t *s : disks)
            for (uint64_t i = 0; i < 64; i++)
                storage_write_block(s, block_of(i + round, true) * kBlockSize, block.data());
        state.ResumeTiming();
        checkpoint_t *stream = ckpt_open_write(file.c_str(), 0);
        for (storage_t *s : disks)
            storage_checkpoint(s, stream);
        if (!ckpt_close(stream))
            state.SkipWithError("checkpoint failed");
    }
    for (storage_t *s : disks)
        storage_close(s);
}
BENCHMARK(BM_QuickCheckpointThreeDisks)->Unit(benchmark::kMillisecond);

}  // namespace
