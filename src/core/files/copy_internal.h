// What the copy's two files (copy.cpp, and copy_move.cpp for moves across
// file systems) share: the failure record, the errno taken as a status, and
// a folder's names read before any is copied.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/files/copy.h"

namespace copy_internal {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kForkMax = 64u << 20;  // a side file or fork read whole

// The message of a failed copy, formatted into stats->message.
void record(copy_stats_t *stats, const char *format, ...) __attribute__((format(printf, 2, 3)));
// errno as a negative status (-EIO where none is set).
int minus_errno(void);
// Whether a change of owner or bits failed with e because the file system
// keeps none (a FAT stick through FUSE answers ENOSYS): there is none to keep.
bool keeps_none(int e);
// What a file takes on a disk, at most, in blocks, where its disk does not
// say what its blocks are.
constexpr uint64_t kBlock = 4096;
// The room the disk of the open folder dir gives a file at least, in bytes
// (kBlock where it does not say), as it allocates it rather than as its
// room is counted: the largest unit it tells of, or a cluster of several
// blocks where a file in it (else the folder, less what it holds for
// itself) shows one. What bytes take in blocks of block.
uint64_t block_of(int dir);
uint64_t in_blocks(uint64_t bytes, uint64_t block);
// The words for an entry that a destination taking two names for one (a FAT
// or exFAT stick, a case-blind folder) holds already under another name:
// that name, in quotes, where it is known (other NULL: not).
std::string held_under_another_name(const char *other);
// Whether the disk of the open folder dir is known to keep a file's holes
// unwritten; where it is not (a FAT or exFAT stick, a FUSE view, whose
// holes cannot be told), a sparse file takes its whole length.
bool keeps_holes(int dir);
// The entries the open folder dir can still take where it holds a fixed
// number of them (the root folder of a FAT12 or FAT16 disk, through the
// kernel or FUSE, or through a FUSE view of such a folder), or UINT64_MAX;
// and the entries a name takes in such a folder (a long name, or one not
// all in capitals, takes one for each 13 of its characters beside its
// short name; every name does where *long_always says the driver serving
// it writes a long entry beside a short name too). Where the disk's own
// number cannot be read (no disk of this user's or root's is seen to serve
// a stick through FUSE: another user mounted it or its view, or its disk
// is another user's), the fewest a FAT12 or FAT16 root folder holds is
// counted, and *fewest (where given) says so.
uint64_t fixed_entries_free(int dir, bool *fewest = nullptr, bool *long_always = nullptr);
uint64_t fixed_entries_of(const char *name, bool long_always);
// Whether the open folder dir is on a FAT disk served through FUSE by
// fusefat (its mount's type says so).
bool fusefat_serves(int dir);
// Whether the open folder dir may be one of a FAT12 or FAT16 disk fusefat
// serves, through its own mount or through a FUSE view of one (which
// tells of its room as fusefat does): where a renamed folder may lose
// its entries.
bool fusefat_may_serve(int dir);
// A folder of a FAT disk as that disk holds it: its entries per cluster,
// which of its entries are taken, and each of its names with where its
// entries lie (its long ones' first to its short one's) and the cluster its
// data starts at.
struct fat_name_t {
    std::string name;
    uint64_t first, last;
    uint32_t cluster;
    bool folder;
};
struct fat_folder_t {
    uint64_t per_cluster = 0;
    std::vector<bool> taken;
    std::vector<fat_name_t> names;
};
// The open folder dir of a FAT disk through fusefat, read from the disk
// its server reads (found as the kernel tells of it, never by a name
// anyone gave), where that disk is this user's or root's: false where it
// cannot be read, with *absent (where given) where the disk was read but
// holds no such folder (one its driver lost, which only the kernel's cache
// of its names still answers for).
bool fat_folder_read(int dir, fat_folder_t *folder, bool *absent = nullptr);
// Whether a name's entries lie in two of its folder's clusters, and
// whether a new name of the entries given would (put where that driver
// puts it: in the first run of free entries that holds it).
bool fat_crosses(const fat_folder_t &folder, const fat_name_t &name);
bool fat_new_crosses(const fat_folder_t &folder, uint64_t entries);
// The name in the folder; nullptr where it holds none.
const fat_name_t *fat_name_in(const fat_folder_t &folder, const char *name);
// The folder name in dir (AT_FDCWD: from this process's own) opened as a
// listing; nullptr where it cannot be.
DIR *listing_of(int dir, const char *name);

struct name_list_t {
    char **names = nullptr;
    size_t count = 0, capacity = 0;
    ~name_list_t()
    {
        for (size_t i = 0; i < count; i++)
            std::free(names[i]);
        std::free(names);
    }
    int add(const char *name)
    {
        if (count == capacity) {
            size_t grown = capacity ? capacity * 2 : 32;
            auto *more = static_cast<char **>(std::realloc(names, grown * sizeof *names));
            if (!more)
                return -12;
            names = more;
            capacity = grown;
        }
        char *copy = strdup(name);
        if (!copy)
            return -12;
        names[count++] = copy;
        return 0;
    }
    // Whether name is one of them: looked up in a set of them made as it is
    // first asked, so that asking of every name costs no pass over the rest.
    bool holds(const char *name) const
    {
        for (; indexed < count; indexed++)
            index.insert(names[indexed]);
        return index.count(name) != 0;
    }

private:
    mutable std::unordered_set<std::string_view> index;
    mutable size_t indexed = 0;
};

}  // namespace copy_internal
