#include "core/files/copy_temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/files/vfs.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/run_lock.h"
#include "core/storage/temp_mark.h"

namespace {

const char *const kRoles[] = {"new", "pair", "side", "oldside", "moved"};
constexpr int kRoleCount = int(std::size(kRoles));
constexpr int kGroupRoles = COPY_TEMP_MOVED;  // the roles of one name's copy

// What a pair's data records: the new side file, and the file found at the
// name (inode 0: none).
struct pair_record_t {
    bool known;
    uint64_t side_inode, inode, size, mtime;
};

struct temp_name_t {
    int role;            // -1 for a temporary that says nothing
    std::string target;  // the name it is for
    pair_record_t record;
};

bool digits(const char *&at, long *value)
{
    if (*at < '0' || *at > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtol(at, &end, 10);
    at = end;
    return errno == 0;
}

bool hex(const char *&at, const char *end, uint64_t *value)
{
    const char *from = at;
    *value = 0;
    while (at < end && at - from < 16 && std::strchr("0123456789abcdef", *at) && *at) {
        *value = *value << 4 | uint64_t(*at <= '9' ? *at - '0' : *at - 'a' + 10);
        at++;
    }
    return at > from;
}

// "<side>-<inode>-<size>-<mtime>." at the start of [at, end).
bool parse_record(const char *&at, const char *end, pair_record_t *record)
{
    const char *p = at;
    uint64_t *fields[] = {&record->side_inode, &record->inode, &record->size, &record->mtime};
    for (size_t i = 0; i < std::size(fields); i++)
        if (!hex(p, end, fields[i]) || p == end || *p++ != (i + 1 < std::size(fields) ? '-' : '.'))
            return false;
    at = p;
    return record->known = true;
}

// A temporary's name, ".tq<pid>-<n>.part" or ".tq<pid>-<n>.<label>.part":
// the run's process number. What the temporary is for is read from its
// mark, which holds its whole label however much of it the name had room
// for.
bool parse_name(const char *name, long *pid)
{
    size_t length = std::strlen(name);
    if (std::strncmp(name, ".tq", 3) || length < 10 || std::strcmp(name + length - 5, ".part"))
        return false;
    const char *at = name + 3;
    long counter = 0;
    return digits(at, pid) && *at++ == '-' && digits(at, &counter) &&
           (at == name + length - 5 || *at == '.');
}

// A label as copy_temp_label gives it ("" for a temporary that says
// nothing): false for one this build never writes.
bool parse_label(const std::string &label, temp_name_t *out)
{
    out->role = -1;
    out->target.clear();
    out->record = {};
    if (label.empty())
        return true;
    const char *at = label.c_str(), *end = at + label.size();
    for (int role = 0; role < kRoleCount; role++) {
        size_t n = std::strlen(kRoles[role]);
        if (size_t(end - at) > n + 1 && !std::strncmp(at, kRoles[role], n) && at[n] == '.') {
            out->role = role;
            at += n + 1;
            if (role == COPY_TEMP_PAIR && !parse_record(at, end, &out->record))
                return false;
            out->target.assign(at, end);
            return !out->target.empty() && out->target.find('/') == std::string::npos &&
                   out->target.find('\0') == std::string::npos && out->target != "." &&
                   out->target != "..";
        }
    }
    return false;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

uint64_t mtime_of(const struct stat &st)
{
    return uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
}

// One temporary proven left by a run that is gone, its lock held.
struct proven_t {
    std::string name;
    struct stat st = {};
    int fd = -1;
    pair_record_t record = {};
    bool placed = false;  // took the name it was for: not taken away
    bool there() const { return fd >= 0 && !placed; }
};

// The lstat of name in dir, or false where nothing is there.
bool look(int dir, const std::string &name, struct stat *st)
{
    return fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool exists(int dir, const std::string &name)
{
    struct stat st;
    return look(dir, name, &st) || errno != ENOENT;
}

// The label a temporary's name gives, where the name had room for all of it
// (one cut short fills the whole name): "" for none.
std::string label_of_name(const char *name)
{
    size_t length = std::strlen(name);
    const char *dot = length < NAME_MAX && length > 5 ? std::strchr(name + 3, '.') : nullptr;
    if (!dot || dot >= name + length - 5)
        return std::string();
    return std::string(dot + 1, name + length - 5);
}

// The regular file or folder at name in dir opened to be looked at (never a
// link followed, nor a device or other special file opened): -1 for any
// other.
int open_file_or_folder(int dir, const char *name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return -1;
    return openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The proof that a run of this user is gone from its temporary at name in
// dir: a regular file or a folder (never a link followed) whose lock is
// taken at once and that carries the mark this user's run made for it,
// whoever owns it by now (root's copy gives its temporaries the owner of
// what they replace). A descriptor holding the lock, with the file's status
// in *st and its label in *label, or -1 for any other: one without the mark
// (the user's own, an archive's, another program's), one a live run holds,
// another user's run's.
int proven_gone_at(int dir, const char *name, struct stat *st, std::string *label)
{
    int fd = open_file_or_folder(dir, name);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !(S_ISREG(st->st_mode) || S_ISDIR(st->st_mode)) ||
        flock(fd, LOCK_EX | LOCK_NB) != 0 || !temp_mark_ours(fd, label)) {
        close(fd);
        return -1;
    }
    return fd;
}

void take_away(int dir, const proven_t &temp)
{
    struct stat now;
    if (!look(dir, temp.name, &now) || !same_file(now, temp.st))
        return;
    if (S_ISDIR(temp.st.st_mode)) {
        hostfs_remove_own_tree_at(dir, temp.name.c_str());
        return;
    }
    // A second name of a file that keeps its own (a side file set aside as
    // it stood): the file stays the user's, without the run's mark.
    if (now.st_nlink > 1)
        temp_mark_clear(temp.fd);
    hostfs_remove_made_at(dir, temp.name.c_str(), uint64_t(temp.st.st_dev),
                          uint64_t(temp.st.st_ino));
}

// The temporary takes the name to, and is the program's temporary no more.
bool rename_temp(int dir, const proven_t &temp, const std::string &to, bool replace)
{
    uint64_t device = uint64_t(temp.st.st_dev), inode = uint64_t(temp.st.st_ino);
    bool renamed =
        (replace ? hostfs_rename_made_at(dir, temp.name.c_str(), to.c_str(), device, inode)
                 : hostfs_rename_made_noreplace_at(dir, temp.name.c_str(), to.c_str(), device,
                                                   inode)) == 0;
    if (renamed)
        temp_mark_clear(temp.fd);
    return renamed;
}

// Whether a stopped pair copy may still be finished: the side file it made
// has its name, and the name the data is for still holds what the copy
// found there (or nothing, where it found nothing).
bool pair_may_finish(int dir, const std::string &target, const pair_record_t &record)
{
    struct stat side, found;
    if (!record.known || !look(dir, "._" + target, &side) || !S_ISREG(side.st_mode) ||
        uint64_t(side.st_ino) != record.side_inode)
        return false;
    if (!record.inode)
        return !exists(dir, target);
    return look(dir, target, &found) && S_ISREG(found.st_mode) && found.st_dev == side.st_dev &&
           uint64_t(found.st_ino) == record.inode && uint64_t(found.st_size) == record.size &&
           mtime_of(found) == record.mtime;
}

// A file at a name of its own still marked by a run of this user: one that
// run stopped right after it took its name. The mark goes.
void unmark_at(int dir, const std::string &name)
{
    int fd = open_file_or_folder(dir, name.c_str());
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && temp_mark_ours(fd, nullptr))
        temp_mark_clear(fd);
    if (fd >= 0)
        close(fd);
}

void settle_copy(int dir, const std::string &target, std::array<proven_t, kGroupRoles> &temps)
{
    const std::string side = "._" + target;
    proven_t &fresh = temps[COPY_TEMP_NEW], &pair = temps[COPY_TEMP_PAIR],
             &new_side = temps[COPY_TEMP_SIDE], &old_side = temps[COPY_TEMP_OLD_SIDE];
    if (pair.there() && !new_side.there()) {
        // The side file took its name, so the data had been made whole and
        // reached the disk before: it follows, onto the file found alone.
        if (pair_may_finish(dir, target, pair.record)) {
            if (rename_temp(dir, pair, target, pair.record.inode != 0))
                pair.placed = true;
        } else {
            // Undone instead: the side file it made gives way to the one it
            // replaced, or goes where it replaced none. (An earlier build's
            // pair records nothing: what it set aside comes back.)
            struct stat at;
            bool made_there = pair.record.known && look(dir, side, &at) && S_ISREG(at.st_mode) &&
                              uint64_t(at.st_ino) == pair.record.side_inode;
            if (old_side.there() && (made_there || !pair.record.known || !exists(dir, side))) {
                if (rename_temp(dir, old_side, side, true))
                    old_side.placed = true;
            } else if (!old_side.there() && made_there) {
                hostfs_remove_made_at(dir, side.c_str(), uint64_t(at.st_dev),
                                      pair.record.side_inode);
            }
        }
    } else if (old_side.there() && (pair.there() || fresh.there()) && !exists(dir, side)) {
        if (rename_temp(dir, old_side, side, false))
            old_side.placed = true;
    }
    for (proven_t &temp : temps)
        if (temp.there())
            take_away(dir, temp);
    unmark_at(dir, target);
    unmark_at(dir, side);
}

}  // namespace

void copy_temp_label(char *label, size_t size, copy_temp_role_t role, const char *name)
{
    if (!size)
        return;
    int n = std::snprintf(label, size, "%s.%s", kRoles[role], name);
    if (n < 0 || size_t(n) >= size)
        label[0] = 0;
}

void copy_temp_label_pair(char *label, size_t size, const char *name, uint64_t side_inode,
                          const struct stat *found)
{
    if (!size)
        return;
    int n = std::snprintf(label, size, "%s.%" PRIx64 "-%" PRIx64 "-%" PRIx64 "-%" PRIx64 ".%s",
                          kRoles[COPY_TEMP_PAIR], side_inode, found ? uint64_t(found->st_ino) : 0,
                          found ? uint64_t(found->st_size) : 0, found ? mtime_of(*found) : 0, name);
    if (n < 0 || size_t(n) >= size)
        label[0] = 0;
}

bool copy_temp_name_reserved(const char *name)
{
    size_t length = std::strlen(name);
    const char *at = name + 3;
    long value = 0;
    if (!std::strncmp(name, ".tq", 3) && digits(at, &value) && *at++ == '-' && digits(at, &value) &&
        length >= 5 && !std::strcmp(name + length - 5, ".part") && at <= name + length - 5)
        return true;
    // "<name>.run-<hex digits>.tmp"
    if (length < 11 || std::strcmp(name + length - 4, ".tmp"))
        return false;
    const char *end = name + length - 4, *first = end;
    while (first > name &&
           ((first[-1] >= '0' && first[-1] <= '9') || (first[-1] >= 'a' && first[-1] <= 'f')))
        first--;
    return first < end && first - name > 5 && !std::strncmp(first - 5, ".run-", 5);
}

namespace {

// The temporary held at fd is marked as this run's, what it is for recorded
// with the mark (label, or what its name says). Where the file system keeps
// no mark, the temporary is only ever taken away by its own run.
void mark(int held, const char *name, const char *label)
{
    (void)temp_mark_set_for(held, label ? label : label_of_name(name).c_str());
}

}  // namespace

int copy_temp_hold_at(int dir, const char *name, uint64_t device, uint64_t inode, const char *label)
{
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // A settle holds the lock of a temporary it looks at only while it reads
    // the mark, and takes away none without it: the lock is waited for.
    struct stat st;
    int rc = 0;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    rc = fstat(fd, &st) != 0                                             ? -errno
         : uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode ? -ESTALE
                                                                         : 0;
    if (rc < 0) {
        close(fd);
        return rc;
    }
    mark(fd, name, label);
    return fd;
}

int copy_temp_hold(int dir, const char *name, int fd, const char *label)
{
    // Waited for, as above: a settle that comes between the temporary's
    // making and its lock finds it without a mark and lets it be.
    int held = run_temp_hold_at(dir, name, fd, true);
    if (held >= 0)
        mark(held, name, label);
    return held;
}

void copy_temps_settle(int dir)
{
    int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // dir may be O_PATH
    DIR *folder = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!folder) {
        if (listed >= 0)
            close(listed);
        return;
    }
    // One copy of one name by one run: its temporaries by role. A copy any
    // of whose temporaries cannot be proven left is not touched at all.
    struct copy_t {
        std::array<proven_t, kGroupRoles> temps;
        bool unproven = false;
    };
    std::map<std::pair<long, std::string>, copy_t> copies;
    std::vector<proven_t> loose;
    while (struct dirent *entry = readdir(folder)) {
        long pid = 0;
        if (!parse_name(entry->d_name, &pid))
            continue;
        proven_t temp;
        std::string label;
        temp.name = entry->d_name;
        temp.fd = proven_gone_at(dir, entry->d_name, &temp.st, &label);
        temp_name_t parsed;
        if (temp.fd < 0) {
            // A live run's, or one whose mark could not be written: the copy
            // its name says it is of is not touched at all.
            if (parse_label(label_of_name(entry->d_name), &parsed) && parsed.role >= 0 &&
                parsed.role < kGroupRoles)
                copies[{pid, parsed.target}].unproven = true;
            continue;
        }
        if (!parse_label(label, &parsed)) {
            close(temp.fd);  // a later build's: left to it
            continue;
        }
        temp.record = parsed.record;
        if (parsed.role < 0 || parsed.role >= kGroupRoles) {
            loose.push_back(std::move(temp));
            continue;
        }
        copy_t &copy = copies[{pid, parsed.target}];
        proven_t &slot = copy.temps[parsed.role];
        if (slot.there() || !S_ISREG(temp.st.st_mode)) {
            copy.unproven = true;
            close(temp.fd);
        } else {
            slot = std::move(temp);
        }
    }
    closedir(folder);
    for (auto &[key, copy] : copies) {
        if (!copy.unproven)
            settle_copy(dir, key.second, copy.temps);
        for (proven_t &temp : copy.temps)
            if (temp.fd >= 0)
                close(temp.fd);
    }
    for (proven_t &temp : loose) {
        take_away(dir, temp);
        close(temp.fd);
    }
}

void copy_temps_settle_path(const char *path)
{
    copy_temps_listing_t listing;
    copy_temps_listing_open(&listing, path);
    copy_temps_listing_close(&listing);
}

void copy_temps_listing_open(copy_temps_listing_t *listing, const char *path)
{
    listing->dir = -1;
    char host[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    if (!path || vfs_resolve_path(path, host, sizeof host, nullptr, &mount, nullptr) != 0 || mount)
        return;
    listing->dir = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing->dir >= 0)
        copy_temps_settle(listing->dir);
}

bool copy_temps_listing_hides(const copy_temps_listing_t *listing, const char *name)
{
    long pid = 0;
    if (listing->dir < 0 || !parse_name(name, &pid))
        return false;
    // A live run's too: what the user sees is the names a copy fills.
    // Gone since the folder was read (a live copy's, which took its name
    // meanwhile): nothing of that name to show.
    struct stat st;
    if (fstatat(listing->dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return true;
    int fd = open_file_or_folder(listing->dir, name);
    bool hides = fd >= 0 && fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
                 temp_mark_ours(fd, nullptr);
    if (fd >= 0)
        close(fd);
    return hides;
}

void copy_temps_listing_close(copy_temps_listing_t *listing)
{
    if (listing->dir >= 0)
        close(listing->dir);
    listing->dir = -1;
}
