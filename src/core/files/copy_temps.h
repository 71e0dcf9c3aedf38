// The temporaries a copy (or a move across file systems) writes beside the
// names it fills, named for what each is for and recorded in the run's
// ledger of temporaries before they have those names, and what the next
// command does with those a run that is gone left behind.
#pragma once

#include <sys/stat.h>

#include <climits>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

// What a temporary holds for the name it is to fill: that name's new data
// alone, its new data that a new side file goes with, that new side file,
// the side file it replaces, set aside until the copy is whole, or (a
// folder) a tree on its way in or out of a move.
enum copy_temp_role_t {
    COPY_TEMP_NEW,
    COPY_TEMP_PAIR,
    COPY_TEMP_SIDE,
    COPY_TEMP_OLD_SIDE,
    COPY_TEMP_MOVED
};

// Room for any label below, whatever the name's length: a temporary's name
// holds as much of its label as fits, and its run's ledger the whole of it.
constexpr size_t COPY_TEMP_LABEL_MAX = 2 * NAME_MAX;

// The label (for hostfs_create_temp_at and the ledger) of a temporary of that
// role for name; "" where it does not fit in size.
void copy_temp_label(char *label, size_t size, copy_temp_role_t role, const char *name);
// The label of a pair's data: it also records the new side file (its inode)
// and the file the copy found at name (found NULL: none), so that a settle
// finishes the copy only onto that file and only beside that side file.
void copy_temp_label_pair(char *label, size_t size, const char *name, uint64_t side_inode,
                          const struct stat *found);

// Whether name is kept for temporaries, a copy's (".tq<pid>-<n>...part", or
// a short one's ".tq<n>.part") or a saved file's ("<name>.run-<hex
// digits>.tmp"), of whichever run or maker: no
// copy or extraction makes a file of such a name.
bool copy_temp_name_reserved(const char *name);

// How a whole new file is written in the open folder dir. Under a temporary
// that takes its name once the file is whole, of any name (COPY_TEMPS_ANY),
// except in a folder of a FAT12 or FAT16 disk through fusefat other than
// its root (whose entries lie side by side on the disk): that driver renames or
// removes a name whose entries it put across two of the folder's clusters
// as if the two lay side by side, writing the rest of them into whatever
// the disk holds after the first (another file's data) and leaving them in
// the second, whatever the new name takes. There a temporary takes the
// fewest entries any name takes, two (COPY_TEMPS_SHORT: its name of 13
// characters at most), which cross into the next cluster only from a
// cluster's last entry; where the folder's names, packed as the driver puts
// them, would leave the next one there, the file is made under its own name
// (COPY_TEMPS_NONE).
enum copy_temps_way_t { COPY_TEMPS_ANY, COPY_TEMPS_SHORT, COPY_TEMPS_NONE };
copy_temps_way_t copy_temps_way(int dir);
// Why the regular file at name in the open folder dir may not be replaced
// there through a temporary renamed onto it, or removed, where the folder
// is one copy_temps_way gives short temporaries: its entries, or those of
// the temporary a replacement would take, read from the disk that serves
// the stick, lie across two of the folder's clusters, or that disk cannot be
// read. nullptr where nothing keeps it.
const char *copy_temps_why_not_replace(int dir, const char *name);
const char *copy_temps_why_not_remove(int dir, const char *name);
// The same for removing the tree at name: it, and every name within it.
const char *copy_temps_why_not_remove_tree(int dir, const char *name);
// The same told as a failed take-back tells it: 0 where name may be
// removed; -EXDEV where its entries lie across two clusters; -EREMOTEIO
// where the disk cannot be read; -ENOENT where the disk, read, holds no
// such name or folder (an entry the driver lost, which only the kernel's
// cache of its names still answers for).
int copy_temps_removal_at(int dir, const char *name);
// Room for a short temporary's name, as hostfs_create_temp_at takes it.
constexpr size_t COPY_TEMP_SHORT_ROOM = 14;
// The room to give a temporary's name in the open folder dir, out of a
// buffer of size: a short one's where its driver cannot be trusted with the
// rename of a longer one.
size_t copy_temps_room(int dir, size_t size);

// Settles what copies of runs that are gone left in the open folder dir: a
// temporary counts as left only where a ledger of this user's (temp_ledger.h)
// whose run is gone records it and it stands as that run made it (whoever
// owns it by now); what it is for is read from the ledger. Anything else of
// a temporary's name (the user's own files and folders, whatever their
// bits, an archive's, another user's run's, one a neighbour linked there) is
// left as it is. A copy stopped after its new side file took its name, its
// data not yet, is finished where the name still holds the file the copy
// found and the side file is the one it made: the data, whole by then, takes
// its name. Any other is undone: the side file it had set aside takes its
// name back, and the rest goes. What the output door wrote for a run that is
// gone goes too. Nothing is reported; what cannot be done stays for the next
// time.
void copy_temps_settle(int dir);
// The same for a folder of the shell file system (a host folder only).
void copy_temps_settle_path(const char *path);

// A folder about to be listed: settled first, and told which names the
// listing leaves out (only temporaries a run of this user recorded, live or
// left, in a host folder; an entry of such a name that no ledger of this
// user's names is shown like any other).
struct copy_temps_listing_t {
    int dir;  // the host folder, or -1
    std::set<std::string> *names;
};
void copy_temps_listing_open(copy_temps_listing_t *listing, const char *path);
bool copy_temps_listing_hides(const copy_temps_listing_t *listing, const char *name);
void copy_temps_listing_close(copy_temps_listing_t *listing);
