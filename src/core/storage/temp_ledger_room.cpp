// The ledger's room: what it claims on the data folder's disk ahead of its
// lines and gives back, and whether an operation's files and their record
// fit where they go.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/storage/hostfs.h"
#include "core/storage/temp_ledger_internal.h"
#include "host/platform.h"

using namespace temp_ledger_detail;

namespace temp_ledger_detail {

// Why the folder of ledgers shown cannot keep this line's record (rc), and
// what the line does then (then) and what the user can do.
std::string cannot_keep(const std::string &shown, int rc, const char *then)
{
    const bool full = rc == -ENOSPC || rc == -EDQUOT;
    const std::string hint = platform_file_area_hint();
    return shown + (full ? " is full" : " refuses it") +
           ": it cannot keep the record of this line's temporaries (" + std::strerror(-rc) +
           "), so " + then + "; " + (full ? "free some space there" : "mend that") +
           ", or name another data folder" + (hint.empty() ? "" : " (" + hint + ")");
}

}  // namespace temp_ledger_detail

namespace {

// The steps of room up to want.
uint64_t room_step(uint64_t want)
{
    return (want + kRoom - 1) / kRoom * kRoom;
}

// What taking room up to want still asks of the disk: the part not claimed
// yet, or where the file system takes no claim, all that is not written
// (the steps it was looked at for are none of them held).
uint64_t unclaimed(const temp_ledger_t *ledger, uint64_t want)
{
    const uint64_t to = room_step(want);
    if (ledger->unreserved)
        return to > ledger->end ? to - ledger->end : 0;
    return to > ledger->reserved ? to - ledger->reserved : 0;
}

}  // namespace

namespace temp_ledger_detail {

// Room on the disk for the lines up to want, taken in steps: 0, or a
// negative errno where the file system has none to give. A file system that
// takes no claim of room is looked at instead (then it must have that room
// free), and written as it goes.
int reserve_to(temp_ledger_t *ledger, uint64_t want)
{
    if (want <= ledger->reserved)
        return 0;
    const uint64_t to = room_step(want);
    if (!ledger->unreserved) {
        if (::fallocate(ledger->fd, FALLOC_FL_KEEP_SIZE, off_t(ledger->end),
                        off_t(to - ledger->end)) == 0) {
            ledger->reserved = to;
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            return negative_errno();
        ledger->unreserved = true;
    }
    if (hostfs_free_room(ledger->fd) < to - ledger->end)
        return -ENOSPC;
    ledger->reserved = to;
    return 0;
}

bool is_full(int rc)
{
    return rc == -ENOSPC || rc == -EDQUOT;
}

// What ledgers of runs that are gone in the folder took ahead of their lines,
// given back (each read of them gives it back too).
void give_back_room(int folder)
{
    each_ledger(folder, [](const std::string &, int, bool) { return false; });
}

}  // namespace temp_ledger_detail

namespace {

// A count of bytes as a message gives it.
std::string amount(uint64_t bytes)
{
    char text[32];
    if (bytes < 10 * 1024)
        std::snprintf(text, sizeof text, "%llu bytes", (unsigned long long)bytes);
    else if (bytes < 10ull * 1024 * 1024)
        std::snprintf(text, sizeof text, "%llu KiB", (unsigned long long)((bytes + 1023) >> 10));
    else
        std::snprintf(text, sizeof text, "%llu MiB",
                      (unsigned long long)((bytes + (1 << 20) - 1) >> 20));
    return text;
}

// Whether the folder dir may be on the disk the ledger is kept on: it is,
// or one of them is a FUSE view, whose device number tells nothing of the
// disk behind it, of a disk as large as the other's (then they cannot be
// told apart, and are taken as one).
bool on_ledger_disk(const temp_ledger_t *ledger, int dir)
{
    struct stat mine, theirs;
    if (dir < 0 || fstat(ledger->fd, &mine) != 0 || fstat(dir, &theirs) != 0)
        return false;
    if (mine.st_dev == theirs.st_dev)
        return true;
    struct statfs a, b;
    struct statvfs va, vb;
    return fstatfs(ledger->fd, &a) == 0 && fstatfs(dir, &b) == 0 &&
           ((unsigned long)a.f_type == 0x65735546UL || (unsigned long)b.f_type == 0x65735546UL) &&
           fstatvfs(ledger->fd, &va) == 0 && fstatvfs(dir, &vb) == 0 &&
           va.f_blocks == vb.f_blocks && va.f_frsize == vb.f_frsize && va.f_files == vb.f_files;
}

// The names a file system can still make in dir, as this user may: all
// there are where it counts none.
uint64_t free_names(int dir)
{
    struct statvfs fs;
    if (fstatvfs(dir, &fs) != 0 || fs.f_files == 0)
        return UINT64_MAX;
    return uint64_t(fs.f_favail);
}

// Why the line's files do not fit where they go (beside) by themselves,
// whatever keeps its record, or "": claimed is what the line's own ledger
// holds there ahead of its lines, which a data folder elsewhere would leave.
std::string short_beside(const temp_ledger_beside_t &beside, uint64_t claimed)
{
    const uint64_t free_bytes = hostfs_free_room(beside.dir), names = free_names(beside.dir);
    const uint64_t room = free_bytes > UINT64_MAX - claimed ? UINT64_MAX : free_bytes + claimed;
    if (room < beside.bytes)
        return "'" + std::string(beside.shown) + "' has " + amount(room) +
               " free, where this line's files need " + amount(beside.bytes) +
               ", so nothing is written; free some space there";
    if (names < beside.names)
        return "'" + std::string(beside.shown) + "' can take " + std::to_string(names) +
               " more names, where this line makes " + std::to_string(beside.names) +
               ", so nothing is written; remove some files there";
    return std::string();
}

}  // namespace

int temp_ledger_reserve(temp_ledger_t *ledger, uint64_t bytes, std::string *why,
                        const temp_ledger_beside_t *beside)
{
    // Files that cannot fit where they go refuse the line wherever its
    // record is kept, and where none is.
    const bool alone = beside && beside->dir >= 0;
    if (!ledger) {
        const std::string short_of = alone ? short_beside(*beside, 0) : std::string();
        if (!short_of.empty() && why)
            *why = short_of;
        return short_of.empty() ? 0 : -ENOSPC;
    }
    std::lock_guard<std::mutex> guard(ledger->lock);
    if (ledger->fd < 0) {
        if (why)
            *why = ledger->failure;
        return ledger->error;
    }
    const uint64_t want = ledger->end + bytes;
    // Where the line's own files share the disk, they and its records
    // together must fit: a line stopped part-way by its own ledger would
    // leave a tree of two versions.
    const bool shared = alone && on_ledger_disk(ledger, beside->dir);
    auto free_shared = [&] {
        return std::min(hostfs_free_room(ledger->fd), hostfs_free_room(beside->dir));
    };
    auto short_by = [&] {
        const uint64_t need = unclaimed(ledger, want) + beside->bytes;
        return free_shared() < need;
    };
    bool given_back = false;
    if (shared && short_by()) {
        give_back_room(ledger->folder);
        given_back = true;
    }
    if (alone) {
        const uint64_t claimed = shared && !ledger->unreserved && ledger->reserved > ledger->end
                                     ? ledger->reserved - ledger->end
                                     : 0;
        const std::string short_of = short_beside(*beside, claimed);
        if (!short_of.empty()) {
            if (why)
                *why = short_of;
            return -ENOSPC;
        }
    }
    if (shared && short_by()) {
        const std::string hint = platform_file_area_hint();
        if (why)
            *why = ledger->shown + " shares its disk with '" + beside->shown +
                   "', where this line needs " + amount(unclaimed(ledger, want) + beside->bytes) +
                   " (" + amount(beside->bytes) + " for its files, " +
                   amount(unclaimed(ledger, want)) + " for their record) and " +
                   amount(free_shared()) +
                   " is free, so nothing is written; free some space there, or name a data " +
                   "folder on another disk" + (hint.empty() ? "" : " (" + hint + ")");
        return -ENOSPC;
    }
    int rc = reserve_to(ledger, want);
    if (is_full(rc) && !given_back) {
        give_back_room(ledger->folder);
        rc = reserve_to(ledger, want);
    }
    if (rc < 0 && why)
        *why = cannot_keep(ledger->shown, rc, "nothing is written");
    return rc;
}

namespace {

// What the lines of one temporary may take beside their fields as this
// build writes them (a later build's field, or a wider one).
constexpr uint64_t kLineMore = 40;
// A temporary's name is its label and at most this much of its own (".tq",
// the process and a count, ".part"; "<name>.run-<16 hex digits>.tmp").
constexpr uint64_t kTempNameMore = 30;
// A number as a line holds it, at its widest.
constexpr uint64_t kWidest = 21;

}  // namespace

uint64_t temp_ledger_room_for(const char *folder, size_t folder_length, uint64_t device,
                              uint64_t inode, const char *label, bool known)
{
    // The lines a temporary takes: that it is about to be made (its
    // folder, the folder's path, its name, its label, and the file that is
    // to take its name or three zeros) and what was made (its folder, its
    // name, the file made and when); escaped as put_text escapes them.
    std::string path, text;
    put_text(&path, std::string(folder, folder_length));
    put_text(&text, label ? label : "");
    auto number = [](uint64_t value) {
        return value ? 1 + uint64_t(std::to_string(value).size()) : kWidest;
    };
    const uint64_t folder_numbers = number(device) + number(inode);
    const uint64_t name = text.size() + kTempNameMore;
    const uint64_t intend = 1 + folder_numbers + path.size() + name + text.size() +
                            (known ? 3 * kWidest : 6) + 1 + kLineMore;
    const uint64_t made = 1 + folder_numbers + name + number(device) + 2 * kWidest + 1 + kLineMore;
    return intend + made;
}
