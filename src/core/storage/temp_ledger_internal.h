// What the temp ledger's files share: the ledger itself, what its lines
// record, how a look meets a folder, and the calls each file gives the
// others.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/storage/hostcall.h"
#include "core/storage/temp_ledger.h"

struct temp_ledger_t {
    std::mutex lock;
    int folder = -1, fd = -1;
    std::string name;
    bool torn = false;  // a line failed part-way: the next starts on a line of its own
    // Room taken on the disk ahead of the lines (which end at end), so that
    // a data folder that cannot hold them says so before the operation
    // writes anything; none where the file system takes no such claim.
    uint64_t end = 0, reserved = 0;
    bool unreserved = false;
    std::string shown;  // the folder the ledgers are kept in, as a message names it
    // Where the data folder could not take the ledger (fd -1) or a line
    // failed: the negative errno, and why in words.
    int error = 0;
    std::string failure;
};

namespace temp_ledger_detail {

constexpr char kHeader[] = "tovalune temps 1\n";
// The step in which a ledger takes room on the disk ahead of its lines.
constexpr uint64_t kRoom = 64 * 1024;

// A folder as a ledger knows it: the device number its file system was
// given this time and its number in it (all earlier runs recorded), and,
// where the line gives them, its file system's own identity (the f_fsid
// statfs gives, 0 where it tells one volume from no other) and when the
// folder was made. The identity stays with the volume whichever device or
// mount point it is on next time; a device number does not.
struct place_t {
    uint64_t device = 0, inode = 0;
    bool volume_known = false;  // the line gave the next two
    uint64_t volume = 0, birth = 0;
};

// What a ledger records of one name in one folder.
struct identity_t {
    uint64_t device, inode;
    uint64_t birth;  // its making's time in nanoseconds where the file system keeps it, else 0
    std::string label;
    bool existing;  // a file that stood before and was to take the name
};
struct name_record_t {
    place_t folder;
    std::string folder_path, name;
    std::vector<identity_t> known;
    bool pending = false;  // about to be made, what was made not yet told
    std::string pending_label;
};
struct ledger_records_t {
    std::vector<name_record_t> names;
    std::vector<temp_ledger_move_t> moves;
};

// A held ledger of a run that is gone: its folder, its file and name.
struct held_t {
    int folder = -1, fd = -1;
    std::string name;
};

// The lines (temp_ledger_lines.cpp).
void put_text(std::string *line, const std::string &text);
void put_number(std::string *line, uint64_t value);
void put_volume(std::string *line, uint64_t volume, uint64_t birth);
void parse_ledger(const std::string &text, ledger_records_t *out);
int read_all(int fd, std::string *text);
int append(temp_ledger_t *ledger, const std::string &line, bool sync);
std::string struck_line(const name_record_t &record);
void append_held(int fd, const std::string &lines);

// A folder's presence (temp_ledger_presence.cpp).
bool numbers_unstable(int dir);
std::string path_of(int dir);
// The folder a record names by its path reached again, no link on its way
// followed (host_path::reach_folder): a descriptor, or a negative errno,
// -ELOOP where a link stands where a folder on the way stood.
int reach_recorded(const std::string &path);
uint64_t birth_of(int dir, const char *name, int fd = -1);
place_t place_of(int dir, const struct stat &st);

// How a folder recorded at recorded_path is met by a look at the folder
// here (at path): not at all, as itself (its volume's identity, its number
// and when it was made, whatever device the volume is on now), or only by
// its path or its number, where nothing tells one volume from another (a
// FUSE stick, another of which may be mounted there now): then a record is
// struck out only where the look saw its own names there, never because
// they are missing. A line of an earlier run that told no identity knows its folder
// by the device number and the folder's own, or on a stick by its path.
enum class reach_t { none, itself, by_names };
reach_t reach(const place_t &recorded, const std::string &recorded_path, const place_t &here,
              const std::string &path, bool unstable);
bool same_file(const place_t &folder, const identity_t &k, const struct stat &st, uint64_t birth);

// A folder a look holds open: its stat, how its records' folders are
// known there, and its path where a record may be known by it.
struct here_t {
    struct stat st;
    place_t place;
    bool unstable = false;
    std::string path;
    bool open(int dir)
    {
        if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        place = place_of(dir, st);
        unstable = numbers_unstable(dir);
        path = path_of(dir);
        return true;
    }
    reach_t of(const name_record_t &r) const
    {
        return reach(r.folder, r.folder_path, place, path, unstable);
    }
};

// What a look finds of a record: what it names stands as recorded, is gone
// (the look saw its work done or never begun), or cannot be told now (its
// folder not reached: a stick taken out, the folder renamed or out of this
// user's reach; or reached, but its name missing with nothing to tell why),
// in which case the record is kept.
enum class presence_t { gone, stands, unknown };
presence_t entry_presence(const std::string &path, const place_t &recorded, const std::string &name,
                          uint64_t device, uint64_t inode, bool seen, bool *missing = nullptr);
bool anything_stands(const ledger_records_t &records, bool over,
                     const std::vector<std::string> &seen = {});
std::string done_at_end(const ledger_records_t &records);

// The room (temp_ledger_room.cpp).
std::string cannot_keep(const std::string &shown, int rc, const char *then);
int reserve_to(temp_ledger_t *ledger, uint64_t want);
bool is_full(int rc);
void give_back_room(int folder);

// The moves' records (temp_ledger_moves.cpp).
bool move_stands(const temp_ledger_move_t &m, bool over, bool seen);
std::string move_done_line(const temp_ledger_move_t &m);

// The ledger's life (temp_ledger.cpp).
int open_ledgers_folder(std::string *why = nullptr, std::string *shown = nullptr);
bool ledger_name(const char *name);
int negative_errno();
void let_go(held_t &held, bool over, const std::vector<std::string> &seen = {});

// Calls each(name, fd, live) for every ledger in the folder, each opened
// (read and write) and checked as this user's own: live where another holds
// its lock, else held by this call's lock until each returns (true: each
// keeps it, and closes fd itself). An empty one that nobody holds is a
// ledger stopped before it said anything: it goes.
template <typename Each>
void each_ledger(int folder, Each each)
{
    int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            close(listed);
        return;
    }
    while (struct dirent *e = readdir(listing)) {
        if (!ledger_name(e->d_name))
            continue;
        int fd = openat(folder, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0)
            continue;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            close(fd);
            continue;
        }
        const bool live = flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!live && st.st_size == 0) {
            (void)hostcall::own::unlinkat(folder, e->d_name, 0);
            close(fd);
            continue;
        }
        // The room a run that is gone took ahead of its lines goes back at
        // once: its lines are all it will ever hold.
        if (!live && uint64_t(st.st_blocks) * 512 > (uint64_t(st.st_size) + 4095) / 4096 * 4096)
            (void)!::ftruncate(fd, st.st_size);
        if (!each(std::string(e->d_name), fd, live))
            close(fd);
    }
    closedir(listing);
}

}  // namespace temp_ledger_detail
