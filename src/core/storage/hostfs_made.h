// What one line made where nothing stood, recorded entry by entry as it
// made them, and taken back exactly so when the line fails: the host side
// of a failed copy's, extraction's or unpacking's undo.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What tells an entry made from one put at its name since: its device and
// number and, where the file system keeps it, when it was made; where it
// keeps none, a file's times and size as they were when it was last
// written (a folder's change as it fills: it is known by its numbers).
struct hostfs_identity_t {
    uint64_t device, inode;
    uint64_t birth;  // nanoseconds; 0 where the file system keeps none
    uint64_t modified, changed, size;
    bool folder;
};
// The identity of the entry name in the open folder dir (not of what a link
// there leads to): 0 or a negative errno.
int hostfs_identity_at(int dir, const char *name, hostfs_identity_t *identity);
// Whether the entry now is the one recorded as made.
bool hostfs_identity_same(const hostfs_identity_t &made, const hostfs_identity_t &now);

// What one line made where nothing stood, entry by entry as it made them,
// so that a line that fails takes back exactly those and nothing else, as
// an installer undoes the steps its log records: each entry's folder, held
// open (as many as the descriptors the process may have allow, keeping
// most of them for the rest; one beyond them is reached again as the walk
// reaches a name, no link followed, and known by its numbers), its name
// there and its identity, and the side file made with a file, which goes
// or stays with it.
struct hostfs_made_folder_t {
    int fd;            // -1: reached again
    std::string path;  // as messages name it
    uint64_t device, inode;
    // One not held that the line did not make: its path as the kernel had
    // it, no link on it, to reach it again from the root by.
    std::string at = {};
};
struct hostfs_made_entry_t {
    size_t folder;     // in folders
    std::string name;  // in it
    hostfs_identity_t identity;
    std::string side;  // "" where none was made with it
    hostfs_identity_t side_identity;
};
struct hostfs_made_t {
    std::vector<hostfs_made_folder_t> folders;
    std::vector<hostfs_made_entry_t> entries;
    std::map<std::pair<uint64_t, uint64_t>, size_t> held;  // folders by device and number
};
// Records the entry name just made in the open folder dir (at the path
// shown), with the side file side made with it where not NULL, as they
// stand now: 0, or a negative errno with nothing recorded.
int hostfs_made_add(hostfs_made_t *made, int dir, const char *shown, const char *name,
                    const char *side = nullptr);
// Takes back what made records, the newest first, each entry only while its
// name still holds it as recorded, by unlinkat in its held folder: a folder
// only as AT_REMOVEDIR takes it, so that one holding anything else stays
// with it, never a tree. A side file goes where its file did (or another
// took that name), and stays with a file that stays. The held folders are
// let go. 0 where all of it is gone; else -EEXIST with what stays and why
// in *left, as a failure's message goes on ("'a' stays: it holds what this
// line did not make").
int hostfs_made_take_back(hostfs_made_t *made, std::string *left);
// The held folders let go, nothing taken back.
void hostfs_made_release(hostfs_made_t *made);
// Makes path and the folders missing above it with the bits of mode under
// the umask, each in the folder the one reading of path (host_path.h) holds
// before it, and records each it makes in made: another user's link on the
// way makes nothing, -EACCES with the refusal in refused (when given). 0 (a
// folder already there too) or a negative errno.
int hostfs_mkdir_p_record(const char *path, mode_t mode, hostfs_made_t *made,
                          char *refused = nullptr, size_t refused_size = 0);
// The entry recorded at index entry, which this line renamed since to name
// in the open folder dir (at the path shown): recorded there, its times and
// size as the rename left them where it is still the entry of its device,
// number and birth (else as they were), and each folder recorded under its
// old path known by the same path under its new one. 0, or a negative errno
// with nothing changed.
int hostfs_made_renamed(hostfs_made_t *made, size_t entry, int dir, const char *shown,
                        const char *name);
// Whether the folder name in the open folder dir (no link followed) lists
// any entry but "." and "..": 1, 0 where it lists none, or a negative errno
// where it cannot be listed.
int hostfs_folder_lists_at(int dir, const char *name);
