#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <strings.h>
#include <utility>

#include "core/bgjob.h"
#include "core/files/copy.h"
#include "core/files/copy_internal.h"
#include "core/files/copy_temps.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/hostfs_made.h"
#include "core/storage/temp_ledger.h"

using namespace copy_internal;

namespace {

// A message path: the entry's name under the path of its folder.
std::string under(const std::string &folder, const char *name)
{
    return folder + (folder.size() > 1 ? "/" : "") + name;
}

// One entry of a move across file systems, copied as the rename would have
// carried it: a link as a link, a folder entered through its parent's
// descriptor and never through a link, permission bits and times kept. What
// it makes is new (never an entry that was there), and recorded in moved
// with what it was copied from as soon as it stands whole (a folder as soon
// as it is made), so that a failed move removes that and nothing else, and
// the source's removal takes only what was copied; *made is the stat of
// the entry moved once made. holder is the path of the move's own folder.
struct move_copy_t {
    copy_stats_t *stats;
    uint8_t *buffer;
    files_moved_t *moved;
    std::string holder;
};

// The source entry one step copies: its name in its open folder, its path
// as messages name it, its identity as the step read it, and where in the
// record its folder is (SIZE_MAX: the entry moved).
struct move_from_t {
    int dir;
    const char *name;
    std::string path;
    hostfs_identity_t read;
    size_t parent;
};

int move_entry(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
               const std::string &from_path, const std::string &to_path, struct stat *made,
               size_t parent);

// The names in the open folder dir but "." and "..", from its first (a
// folder listed before is listed whole again): 0 or a negative errno.
int list_names(int dir, name_list_t *names)
{
    int listed = dup(dir);
    DIR *folder = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!folder) {
        int rc = minus_errno();
        if (listed >= 0)
            close(listed);
        return rc;
    }
    rewinddir(folder);
    int rc = 0;
    errno = 0;
    while (struct dirent *entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..") &&
            (rc = names->add(entry->d_name)) < 0)
            break;
        errno = 0;
    }
    if (rc == 0 && errno)
        rc = minus_errno();
    closedir(folder);
    return rc;
}

// A folder the move just made, open to its owner whatever the umask took
// from the bits it was made with, so that it can be filled (an ordinary
// user under umask 0277 gets 0500): 0 or -1 with errno.
int open_to_owner(int fd, const struct stat &st)
{
    return (st.st_mode & 0700) == 0700 ? 0 : hostcall::fchmod(fd, (st.st_mode & 07777) | 0700);
}

int move_failed(move_copy_t *c, const char *what, const std::string &path)
{
    int rc = minus_errno();
    record(c->stats, "%s '%s': %s", what, path.c_str(), std::strerror(-rc));
    return rc;
}

// An entry of the source other than the one the step looked at, as it read
// it (exchanged meanwhile): what is copied would not be what was read.
int move_changed(move_copy_t *c, const std::string &path)
{
    record(c->stats, "cannot move '%s': it changed as the move read it", path.c_str());
    return -EAGAIN;
}

// Whether the open fd is the entry of that identity's device and number.
bool opened_as(int fd, const hostfs_identity_t &identity)
{
    struct stat st;
    return fstat(fd, &st) == 0 && uint64_t(st.st_dev) == identity.device &&
           uint64_t(st.st_ino) == identity.inode;
}

// Records what the step just made at to in to_dir (whole), copied from
// from: its place in the record in *index, or a negative errno with the
// message (an entry the move cannot record is one it could not take back).
int note_made(move_copy_t *c, const move_from_t &from, int to_dir, const char *to,
              const std::string &to_path, size_t *index = nullptr)
{
    hostfs_made_t &made = c->moved->made;
    const std::string in = from.parent == SIZE_MAX
                               ? c->holder
                               : under(made.folders[made.entries[from.parent].folder].path,
                                       made.entries[from.parent].name.c_str());
    if (int rc = hostfs_made_add(&made, to_dir, in.c_str(), to); rc < 0) {
        errno = -rc;
        return move_failed(c, "cannot create", to_path);
    }
    c->moved->read.push_back({from.parent, from.name, from.read});
    if (index)
        *index = c->moved->read.size() - 1;
    return 0;
}

// The same for an entry the move could not make at to in to_dir, the move's
// own folder, which held nothing but what the move made from the source's
// names: one standing there already is one of those under another name, as
// a destination that takes two names for one (an exFAT stick, a case-blind
// folder) has it, and the move says which two.
int move_make_failed(move_copy_t *c, const char *what, int to_dir, const char *to,
                     const std::string &from_path, const std::string &to_path)
{
    struct stat st, other;
    name_list_t names;
    if (errno != EEXIST || fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        list_names(to_dir, &names) != 0) {
        errno = errno ? errno : EEXIST;
        return move_failed(c, what, to_path);
    }
    for (size_t i = 0; i < names.count; i++)
        if (std::strcmp(names.names[i], to) &&
            ((fstatat(to_dir, names.names[i], &other, AT_SYMLINK_NOFOLLOW) == 0 &&
              other.st_dev == st.st_dev && other.st_ino == st.st_ino) ||
             !strcasecmp(names.names[i], to))) {
            record(c->stats, "cannot move '%s': %s", from_path.c_str(),
                   held_under_another_name(names.names[i]).c_str());
            return -EEXIST;
        }
    errno = EEXIST;
    return move_failed(c, what, to_path);
}

// A stop asked of the move (the shell's interrupt, or a cancelled job) ends
// it between chunks and entries: its status with the reason recorded, else 0.
int move_stopped(move_copy_t *c)
{
    int rc = bgjob_stopped();
    if (rc != 0)
        record(c->stats, "%s", bgjob_stop_text(rc));
    return rc;
}

// The owner, permission bits and times the entry had. A move keeps the
// owner where it can; where it cannot, the set-user-ID and set-group-ID bits
// go rather than pass to a new owner (the change of owner itself takes them,
// which is why the bits come after it).
int move_times(int fd, const struct stat &st)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    struct stat now;
    mode_t bits = st.st_mode & 07777;
    if (fstat(fd, &now) != 0)
        return -1;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        hostcall::fchown(fd, st.st_uid, st.st_gid) != 0)
        bits &= ~mode_t(S_ISUID | S_ISGID);
    // A file system that keeps no bits (a FAT stick through FUSE answers
    // ENOSYS) has none to give; one that has them already is not asked.
    return ((now.st_mode & 07777) == bits || hostcall::fchmod(fd, bits) == 0 ||
            keeps_none(errno)) &&
                   futimens(fd, times) == 0
               ? 0
               : -1;
}

int move_link(move_copy_t *c, const move_from_t &from, int to_dir, const char *to,
              const std::string &to_path, struct stat *made)
{
    char target[PATH_MAX + 1];
    ssize_t n = readlinkat(from.dir, from.name, target, sizeof target);
    if (n < 0 || size_t(n) >= sizeof target) {
        if (n >= 0)
            errno = ENAMETOOLONG;
        return move_failed(c, "cannot read link", from.path);
    }
    target[n] = 0;
    if (symlinkat(target, to_dir, to) != 0)
        return move_make_failed(c, "cannot create link", to_dir, to, from.path, to_path);
    if (fstatat(to_dir, to, made, AT_SYMLINK_NOFOLLOW) != 0)
        return move_failed(c, "cannot create link", to_path);
    struct stat st;
    if (fstatat(from.dir, from.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (made->st_uid != st.st_uid || made->st_gid != st.st_gid))
        (void)fchownat(to_dir, to, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    return note_made(c, from, to_dir, to, to_path);
}

int move_file(move_copy_t *c, const move_from_t &from, int to_dir, const char *to,
              const std::string &to_path, struct stat *made)
{
    const std::string &from_path = from.path;
    int in = openat(from.dir, from.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        int rc = move_failed(c, "cannot open", from_path);
        if (in >= 0)
            close(in);
        return rc;
    }
    if (!opened_as(in, from.read)) {
        close(in);
        return move_changed(c, from_path);
    }
    // Written into the move's own temporary folder (files_move_copy_at),
    // which takes the name only once all of it is whole and on the disk, so
    // that a move stopped part-way leaves no file cut short under a name of
    // its own.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int out = S_ISREG(st.st_mode) ? hostcall::openat(to_dir, to, flags, 0600) : -1;
    if (!S_ISREG(st.st_mode))
        errno = EINVAL;  // put in the file's place since it was judged
    if (out < 0) {
        int rc = move_make_failed(c, "cannot create", to_dir, to, from_path, to_path);
        close(in);
        return rc;
    }
    struct stat temp_st = {};
    int rc = fstat(out, &temp_st) == 0 ? 0 : move_failed(c, "cannot create", to_path);
    for (uint64_t offset = 0; rc == 0;) {
        if ((rc = move_stopped(c)) < 0)
            break;
        ssize_t n = pread(in, c->buffer, kChunk, off_t(offset));
        if (n < 0) {
            rc = move_failed(c, "read error on", from_path);
        } else if (n == 0) {
            break;
        } else if ((rc = hostfs_pwrite_full(out, c->buffer, uint64_t(n), offset)) < 0) {
            record(c->stats, "write error on '%s': %s", to_path.c_str(), std::strerror(-rc));
        } else {
            offset += uint64_t(n);
            c->stats->bytes += uint64_t(n);
            bgjob_progress(c->stats->bytes, 0);
        }
    }
    if (rc == 0 && move_times(out, st) != 0)
        rc = move_failed(c, "cannot keep the permissions of", to_path);
    if (rc == 0 && hostcall::fsync(out) != 0)
        rc = move_failed(c, "write error on", to_path);
    if (hostcall::close(out) != 0 && rc == 0)
        rc = move_failed(c, "write error on", to_path);
    close(in);
    if (rc == 0)
        rc = note_made(c, from, to_dir, to, to_path);
    // Not whole, it is not recorded: it goes now, while it is the one made.
    if (rc < 0) {
        if (temp_st.st_ino)
            (void)hostfs_remove_made_at(to_dir, to, uint64_t(temp_st.st_dev),
                                        uint64_t(temp_st.st_ino));
        return rc;
    }
    *made = temp_st;
    c->stats->files++;
    return 0;
}

int move_folder(move_copy_t *c, const move_from_t &from, int to_dir, const char *to,
                const std::string &to_path, struct stat *made)
{
    const std::string &from_path = from.path;
    int in = openat(from.dir, from.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return move_failed(c, "cannot open", from_path);
    struct stat st;
    int rc = fstat(in, &st) == 0 ? 0 : move_failed(c, "cannot open", from_path);
    if (rc == 0 && !opened_as(in, from.read))
        rc = move_changed(c, from_path);
    // Writable while it is filled; its own bits come last. Recorded as soon
    // as it is made, before what it is to hold.
    size_t index = 0;
    if (rc == 0 && hostcall::mkdirat(to_dir, to, 0700) != 0)
        rc = move_make_failed(c, "cannot create directory", to_dir, to, from_path, to_path);
    else if (rc == 0 && (rc = note_made(c, from, to_dir, to, to_path, &index)) < 0)
        (void)unlinkat(to_dir, to, AT_REMOVEDIR);  // just made, empty
    int out = rc == 0 ? openat(to_dir, to, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (rc == 0 && (out < 0 || fstat(out, made) != 0 || open_to_owner(out, *made) != 0))
        rc = move_failed(c, "cannot create directory", to_path);
    if (rc == 0)
        c->stats->dirs++;
    name_list_t names;
    if (rc == 0 && (rc = list_names(in, &names)) < 0) {
        errno = -rc;
        rc = move_failed(c, "cannot read", from_path);
    }
    for (size_t i = 0; rc == 0 && i < names.count; i++) {
        struct stat child;
        const char *name = names.names[i];
        rc = move_entry(c, in, name, out, name, under(from_path, name), under(to_path, name),
                        &child, index);
    }
    if (rc == 0 && move_times(out, st) != 0)
        rc = move_failed(c, "cannot keep the permissions of", to_path);
    // Its names on the disk before the folder above takes its own.
    if (rc == 0 && hostcall::fsync(out) != 0)
        rc = move_failed(c, "write error on", to_path);
    if (out >= 0)
        close(out);
    close(in);
    return rc;
}

int move_entry(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
               const std::string &from_path, const std::string &to_path, struct stat *made,
               size_t parent)
{
    struct stat st;
    if (int rc = move_stopped(c))
        return rc;
    if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return move_failed(c, "cannot stat", from_path);
    // As it stands before any of it is read: one written to since stays at
    // the source's removal.
    move_from_t source = {from_dir, from, from_path, {}, parent};
    if (int rc = hostfs_identity_at(from_dir, from, &source.read); rc < 0) {
        errno = -rc;
        return move_failed(c, "cannot stat", from_path);
    }
    if (source.read.device != uint64_t(st.st_dev) || source.read.inode != uint64_t(st.st_ino))
        return move_changed(c, from_path);
    if (S_ISLNK(st.st_mode))
        return move_link(c, source, to_dir, to, to_path, made);
    if (S_ISDIR(st.st_mode))
        return move_folder(c, source, to_dir, to, to_path, made);
    if (S_ISREG(st.st_mode))
        return move_file(c, source, to_dir, to, to_path, made);
    record(c->stats, "cannot move '%s': not a file, folder or link", from_path.c_str());
    return -EINVAL;
}

// What the copy of the entry name in dir (a link, a file or a tree) takes on
// a disk of blocks of block bytes, added to *bytes and *names: a file's data
// as it is written (whole), a folder's block, a link's where its text does
// not fit in its entry. An entry that cannot be looked at is left for the
// copy to meet.
void move_room(int dir, const char *name, uint64_t block, uint64_t *bytes, uint64_t *names)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    (*names)++;
    const uint64_t size = uint64_t(st.st_size);
    if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && size >= 60))
        *bytes += in_blocks(size, block);
    if (!S_ISDIR(st.st_mode))
        return;
    *bytes += block;
    int in = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    name_list_t inner;
    if (in >= 0 && list_names(in, &inner) == 0)
        for (size_t i = 0; i < inner.count; i++)
            move_room(in, inner.names[i], block, bytes, names);
    if (in >= 0)
        close(in);
}

struct move_run_t {
    move_copy_t *c;
    int from_dir;
    const char *from;
    int to_dir;
    const char *to;
    const char *from_path, *to_path;
    struct stat *made;
};

int move_run(void *argument, char *, size_t)
{
    auto *r = static_cast<move_run_t *>(argument);
    return move_entry(r->c, r->from_dir, r->from, r->to_dir, r->to, r->from_path, r->to_path,
                      r->made, SIZE_MAX);
}

// Whether the entry now is one a move made or read as then: the same kind
// and, for a file or a link, size; where the file system keeps numbers
// (unstable false), the same entry by its device, number and birth (or,
// where it keeps none, a file's times).
bool as_made(const hostfs_identity_t &then, const hostfs_identity_t &now, bool unstable)
{
    return then.folder == now.folder && (unstable || hostfs_identity_same(then, now)) &&
           (then.folder || then.size == now.size);
}

// The same, and not written to since it was read (its modification time,
// and its change time where its file system keeps numbers).
bool as_read(const hostfs_identity_t &then, const hostfs_identity_t &now, bool unstable)
{
    return as_made(then, now, unstable) &&
           (then.folder ||
            (then.modified == now.modified && (unstable || then.changed == now.changed)));
}

// Whether b in b_dir holds what a move of a in a_dir makes: the same kind
// of entry, owner and bits (where bits says b's file system keeps them), a
// file the same bytes, a link the same target, a folder the same names each
// holding the same.
// With part, a folder at a holds some of what b does (what a removal that
// stopped part-way left of it), each the same. With read, each entry of a
// is recorded in read->read as it stood when it was compared, its folder at
// parent there.
bool same_entry(int a_dir, const char *a, int b_dir, const char *b, uint8_t *buffer, bool bits,
                bool part, files_moved_t *read, size_t parent)
{
    struct stat sa, sb;
    hostfs_identity_t seen = {};
    if (fstatat(a_dir, a, &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(b_dir, b, &sb, AT_SYMLINK_NOFOLLOW) != 0 ||
        (sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT) ||
        (bits && (sa.st_mode != sb.st_mode || sa.st_uid != sb.st_uid || sa.st_gid != sb.st_gid)) ||
        (!S_ISDIR(sa.st_mode) && sa.st_size != sb.st_size) ||
        (read && (hostfs_identity_at(a_dir, a, &seen) < 0 || seen.device != uint64_t(sa.st_dev) ||
                  seen.inode != uint64_t(sa.st_ino))))
        return false;
    const size_t index = read ? read->read.size() : SIZE_MAX;
    if (read)
        read->read.push_back({parent, a, seen});
    if (S_ISLNK(sa.st_mode)) {
        char ta[PATH_MAX + 1], tb[PATH_MAX + 1];
        ssize_t na = readlinkat(a_dir, a, ta, sizeof ta), nb = readlinkat(b_dir, b, tb, sizeof tb);
        return na >= 0 && na == nb && size_t(na) < sizeof ta && !std::memcmp(ta, tb, size_t(na));
    }
    const int flags =
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(sa.st_mode) ? O_DIRECTORY : 0);
    if (!S_ISDIR(sa.st_mode) && !S_ISREG(sa.st_mode))
        return false;
    int fa = openat(a_dir, a, flags), fb = openat(b_dir, b, flags);
    bool same = fa >= 0 && fb >= 0 && (!read || opened_as(fa, seen));
    if (same && S_ISREG(sa.st_mode)) {
        uint8_t *other = buffer + kChunk / 2;
        for (off_t at = 0; same && at < sa.st_size;) {
            ssize_t n = pread(fa, buffer, kChunk / 2, at);
            same = n > 0 && pread(fb, other, size_t(n), at) == n &&
                   !std::memcmp(buffer, other, size_t(n));
            at += n > 0 ? n : 0;
        }
    } else if (same) {
        name_list_t in_a, in_b;
        same = list_names(fa, &in_a) == 0 && list_names(fb, &in_b) == 0 &&
               (part ? in_a.count <= in_b.count : in_a.count == in_b.count);
        for (size_t i = 0; same && i < in_a.count; i++)
            same =
                same_entry(fa, in_a.names[i], fb, in_a.names[i], buffer, bits, part, read, index);
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

// How the entries a move made stand under the name its copy took: how many
// are gone from it, and of those how many its file system lost (its folder
// no longer lists one that a look by its name still finds, as fusefat's
// renamed folder until the kernel asks it again; or, on a file system
// served through FUSE, one gone at all), and how many are not as made
// (another's in the place of one, or one grown or cut since); the first of
// each as messages name it, and what the lost ones took on a disk of block
// bytes; and which files of the record are the ones made but written to
// since, which no take-back may remove.
struct made_look_t {
    size_t gone = 0, lost = 0, other = 0;
    std::string first_gone, first_lost, first_other;
    uint64_t lost_bytes = 0;
    std::vector<size_t> written;
};

// Each entry the move made looked for under to in to_dir, folder by folder
// from there by its name, never through a link, and in its folder's
// listing; what another put there beside them is no matter.
made_look_t look_at_made(const files_moved_t &moved, int to_dir, const char *to, bool unstable,
                         uint64_t block)
{
    struct statfs fs;
    const bool served = fstatfs(to_dir, &fs) == 0 && (unsigned long)fs.f_type == 0x65735546UL;
    enum state_t { kAsMade, kGone, kLost, kOther };
    struct held_t {
        size_t index;
        int fd;
        state_t state;
        std::set<std::string> names;  // as listed
    };
    made_look_t look;
    std::vector<held_t> way;  // the folders that hold the entry looked at
    const hostfs_made_t &made = moved.made;
    for (size_t i = 0; i < made.entries.size() && i < moved.read.size(); i++) {
        const hostfs_made_entry_t &entry = made.entries[i];
        const size_t parent = moved.read[i].parent;
        while (!way.empty() && way.back().index != parent) {
            if (way.back().fd >= 0)
                close(way.back().fd);
            way.pop_back();
        }
        // What is not under the name as made, what it holds is not either.
        state_t state = i == 0 ? kAsMade : way.empty() ? kOther : way.back().state;
        const int dir = i == 0 ? to_dir : way.empty() ? -1 : way.back().fd;
        const char *name = i == 0 ? to : entry.name.c_str();
        hostfs_identity_t now = {};
        bool seen = false;  // this entry itself looked at
        if (state == kAsMade) {
            const int found = hostfs_identity_at(dir, name, &now);
            seen = found == 0;
            state = found == -ENOENT ? (served ? kLost : kGone)
                    : found < 0 || !as_made(entry.identity, now, unstable) ? kOther
                    : i > 0 && !way.back().names.count(name)               ? kLost
                                                                           : kAsMade;
        }
        int fd = -1;
        if (state == kAsMade && entry.identity.folder) {
            fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0 && !opened_as(fd, now)) {
                close(fd);
                fd = -1;
            }
            state = fd >= 0 ? kAsMade : kOther;
        }
        if (entry.identity.folder) {
            way.push_back({i, fd, state, {}});
            name_list_t names;
            if (fd >= 0 && list_names(fd, &names) < 0)
                way.back().state = kOther;
            for (size_t n = 0; n < names.count; n++)
                way.back().names.insert(names.names[n]);
        }
        const std::string path = under(made.folders[entry.folder].path, entry.name.c_str());
        if (state == kGone || state == kLost)
            look.first_gone = look.gone++ ? look.first_gone : path;
        if (state == kLost) {
            look.first_lost = look.lost++ ? look.first_lost : path;
            look.lost_bytes +=
                entry.identity.folder ? block : in_blocks(entry.identity.size, block);
        } else if (state == kOther) {
            look.first_other = look.other++ ? look.first_other : path;
        }
        if (seen && !entry.identity.folder && hostfs_identity_same(entry.identity, now) &&
            (entry.identity.size != now.size || entry.identity.modified != now.modified))
            look.written.push_back(i);
    }
    for (const held_t &held : way)
        if (held.fd >= 0)
            close(held.fd);
    return look;
}

// The immutable or append-only flag of the entry open at fd, either of
// which keeps it at its name whoever asks: its name, or NULL where it has
// neither (or its file system keeps no such flags).
const char *flag_of(int fd)
{
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return nullptr;
    return flags & FS_IMMUTABLE_FL ? "immutable" : flags & FS_APPEND_FL ? "append-only" : nullptr;
}

// Whether this user may take the entry st off its name in the folder dir
// (folder its own stat): 0, or the errno its removal would fail with (the
// folder's write and search bits, and the sticky bit's rule that only the
// entry's owner or the folder's may remove it).
int folder_lets_go(int dir, const struct stat &folder, const struct stat &st)
{
    if (faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    if ((folder.st_mode & S_ISVTX) && geteuid() != 0 && st.st_uid != geteuid() &&
        folder.st_uid != geteuid())
        return EPERM;
    return 0;
}

// Whether the entry name in dir (its leaving dir judged already) may go:
// its own flag and, where it is a folder, each entry in it, as a removal
// of the tree meets them. 0, or a negative errno with what stands in the
// way in message. What cannot be looked at is left to the copy to say.
int look_removable(int dir, const char *name, const std::string &path, char *message,
                   size_t message_size)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
        return 0;  // a link keeps no flags
    int fd = openat(dir, name,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                        (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
    if (fd < 0)
        return 0;
    int rc = 0;
    if (const char *flag = flag_of(fd)) {
        std::snprintf(message, message_size, "'%s' is %s", path.c_str(), flag);
        rc = -EPERM;
    }
    name_list_t names;
    if (rc == 0 && S_ISDIR(st.st_mode) && list_names(fd, &names) == 0)
        for (size_t i = 0; rc == 0 && i < names.count; i++) {
            struct stat child;
            const std::string inner = under(path, names.names[i]);
            if (fstatat(fd, names.names[i], &child, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (int refused = folder_lets_go(fd, st, child)) {
                std::snprintf(message, message_size, "cannot remove '%s': %s", inner.c_str(),
                              std::strerror(refused));
                rc = -refused;
            } else {
                rc = look_removable(fd, names.names[i], inner, message, message_size);
            }
        }
    close(fd);
    return rc;
}

// A source's removal entry by entry, each only while it is the one the
// move copied: what was read, by its folder's place in the record and its
// name; what went; and which entry stayed, and why, where one did.
struct removal_t {
    const files_moved_t *copied = nullptr;
    bool unstable = false;  // its file system numbers files afresh
    std::map<std::pair<size_t, std::string>, size_t> read;
    size_t went = 0;
    std::string stayed;
};

// Removes name in dir, read as copied->read[index], and, where it is a
// folder, what it holds first, stopping at the first entry that will not
// go or that the copy does not hold as read (one gone already is no
// matter): 0, or a negative errno (-ENOTEMPTY: an entry the move did not
// copy, -ESTALE: one changed since it was read, either said in stayed).
int remove_copied(removal_t *r, int dir, const char *name, size_t index, const std::string &path)
{
    hostfs_identity_t now;
    int rc = hostfs_identity_at(dir, name, &now);
    if (rc < 0)
        return rc == -ENOENT ? 0 : rc;
    if (!as_read(r->copied->read[index].identity, now, r->unstable)) {
        r->stayed = "'" + path + "' stays: it changed since the move copied it";
        return -ESTALE;
    }
    if (!now.folder) {
        if (hostcall::unlinkat(dir, name, 0) != 0 && errno != ENOENT)
            return minus_errno();
        ++r->went;
        return 0;
    }
    int fd = hostcall::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return minus_errno();
    name_list_t names;
    rc = opened_as(fd, now) ? list_names(fd, &names) : -ESTALE;
    for (size_t i = 0; rc == 0 && i < names.count; i++) {
        const std::string inner = under(path, names.names[i]);
        const auto found = r->read.find({index, names.names[i]});
        if (found == r->read.end()) {
            r->stayed = "'" + inner + "' stays: the move did not copy it";
            rc = -ENOTEMPTY;
        } else {
            rc = remove_copied(r, fd, names.names[i], found->second, inner);
        }
    }
    if (rc == 0 && hostcall::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        rc = minus_errno();
        // What came into it once it was listed stays with it.
        name_list_t since;
        // (fusefat refuses a folder that holds entries as EPERM.)
        if ((rc == -ENOTEMPTY || rc == -EEXIST || rc == -EPERM) && list_names(fd, &since) == 0 &&
            since.count) {
            r->stayed = "'" + under(path, since.names[0]) + "' stays: the move did not copy it";
            rc = -ENOTEMPTY;
        }
    } else if (rc == 0) {
        ++r->went;
    }
    close(fd);
    return rc;
}

// The folder of the path, as messages name it.
std::string folder_path_of(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash && slash != path ? std::string(path, slash) : "/";
}

// The first of count entries, and how many more, as the subject of a
// message's words.
std::string counted(const std::string &first, size_t count)
{
    return "'" + first + "'" +
           (count == 1 ? " is" : " and " + std::to_string(count - 1) + " more are");
}

}  // namespace

int files_move_removable_at(int from_dir, const char *from, const char *from_path,
                            const char *folder_path, char *message, size_t message_size)
{
    struct stat st, folder;
    if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0 || fstat(from_dir, &folder) != 0)
        return 0;  // the move says why
    if (int refused = folder_lets_go(from_dir, folder, st)) {
        std::snprintf(message, message_size, "%s", std::strerror(refused));
        return -refused;
    }
    // A folder that keeps its names keeps the source's.
    int fd = openat(from_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char *flag = fd >= 0 ? flag_of(fd) : nullptr;
    if (fd >= 0)
        close(fd);
    if (flag) {
        std::snprintf(message, message_size, "'%s' is %s", folder_path, flag);
        return -EPERM;
    }
    return look_removable(from_dir, from, from_path, message, message_size);
}

int files_move_take_back_at(int to_dir, const char *to, const char *to_path, files_moved_t *moved,
                            std::string *left)
{
    // Known where it took its name (where it is not there yet, as made).
    if (!moved->made.entries.empty())
        (void)hostfs_made_renamed(&moved->made, 0, to_dir, folder_path_of(to_path).c_str(), to);
    // A file of its own that someone wrote to since is theirs now: it
    // stays, and so does its folder.
    const made_look_t look =
        look_at_made(*moved, to_dir, to, temp_ledger_numbers_unstable(to_dir), block_of(to_dir));
    for (size_t i = look.written.size(); i-- > 0;)
        moved->made.entries.erase(moved->made.entries.begin() + long(look.written[i]));
    moved->read.clear();
    return hostfs_made_take_back(&moved->made, left);
}

int files_move_copy_at(int from_dir, const char *from, int to_dir, const char *to,
                       const char *from_path, const char *to_path, char *message,
                       size_t message_size, uint64_t *made_device, uint64_t *made_inode,
                       files_moved_t *moved)
{
    copy_stats_t stats = {};
    move_copy_t c = {&stats, static_cast<uint8_t *>(std::malloc(kChunk)), moved, ""};
    struct stat source = {};
    temp_ledger_t *ledger = temp_ledger_current();
    int rc = !c.buffer                                                    ? -ENOMEM
             : fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0 ? minus_errno()
                                                                          : 0;
    // The whole entry is made inside a folder of the move's own under a
    // temporary name, recorded in the run's ledger, and takes its name in
    // one rename once every file and folder of it is on the disk: a move
    // stopped anywhere leaves no part of a tree under the name, and the next
    // command there takes the rest away.
    char label[NAME_MAX + 1], holder[NAME_MAX + 1];
    copy_temp_label(label, sizeof label, COPY_TEMP_MOVED, to);
    // Refused before it writes where what it makes (and the folder of its
    // own) would not fit, as a folder's copy is.
    bool refused = false;
    const uint64_t free_before = hostfs_free_room(to_dir);
    const uint64_t block = block_of(to_dir);
    const std::string to_folder = folder_path_of(to_path);
    if (rc == 0) {
        uint64_t bytes = block, names = 1;
        move_room(from_dir, from, block, &bytes, &names);
        const temp_ledger_beside_t beside = {to_dir, to_folder.c_str(), bytes, names};
        std::string why;
        if ((rc = temp_ledger_reserve(ledger, 0, &why, &beside)) < 0) {
            record(&stats, "%s", why.c_str());
            refused = true;
        }
    }
    if (rc == 0)
        rc = hostfs_mkdir_temp_at(to_dir, holder, copy_temps_room(to_dir, sizeof holder), 0700,
                                  label);
    const bool made_holder = rc == 0;
    int within = -1, folder = -1;
    struct stat held = {};
    if (rc == 0) {
        within = openat(to_dir, holder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        rc = within < 0 || fstat(within, &held) != 0 ? minus_errno()
             : open_to_owner(within, held) != 0      ? minus_errno()
                                                     : 0;
    }
    if (rc < 0 && c.buffer && !refused)
        record(&stats, "cannot create '%s': %s", to_path, std::strerror(-rc));
    if (made_holder)
        c.holder = under(to_folder, holder);
    struct stat made = {};
    move_run_t run = {&c, from_dir, from, within, to, from_path, to_path, &made};
    // Run as the shell line's job, so that an interrupt stops it as it stops
    // the other commands that move data.
    bgjob_task_t task = {};
    task.fn = move_run;
    task.argument = &run;
    if (rc == 0)
        rc = bgjob_run_inline(&task, nullptr, 0);
    std::free(c.buffer);
    // What the copy holds, and what it is of, in the ledger before it takes
    // its name: the same line run again finishes this move from that alone.
    if (rc == 0 && (rc = temp_ledger_record_move(
                        ledger, temp_ledger_move_of(from_dir, from, source, to_dir, to, made))) < 0)
        record(&stats, "cannot create '%s': %s", to_path, std::strerror(-rc));
    if (rc == 0 && (rc = hostfs_rename_noreplace_at(within, to, to_dir, to)) < 0)
        record(&stats, rc == -EEXIST ? "destination '%s' already exists" : "cannot create '%s': %s",
               to_path, std::strerror(-rc));
    // What it made is known where it stands now, under its name.
    const bool renamed = rc == 0;
    if (renamed)
        (void)hostfs_made_renamed(&moved->made, 0, to_dir, to_folder.c_str(), to);
    // The name given on the disk before the source goes (a failure here
    // fails the move, which leaves the source as it was).
    if (rc == 0) {
        folder = openat(to_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || hostcall::fsync(folder) != 0) {
            rc = minus_errno();
            record(&stats, "write error on '%s': %s", to_path, std::strerror(-rc));
        }
        if (folder >= 0)
            close(folder);
    }
    // A file system that loses what a folder holds as it takes a name
    // (fusefat drops a renamed folder's entries) would leave the source's
    // removal nothing to stand for: under its name, the entry must still
    // hold every entry the move made in it, as made, before the source
    // goes. What anyone put there beside them since is theirs, and no fault
    // of the copy's.
    made_look_t look;
    if (rc == 0 && S_ISDIR(source.st_mode)) {
        look = look_at_made(*moved, to_dir, to, temp_ledger_numbers_unstable(to_dir), block);
        if (look.lost)
            record(&stats,
                   "'%s' did not keep what it held as it took its name there (%s gone: a file "
                   "system that loses a renamed folder's entries); the source is left as it was",
                   to_path, counted(look.first_lost, look.gone).c_str());
        else if (look.gone)
            record(&stats,
                   "'%s' no longer holds what the move made in it (%s gone); the source is left "
                   "as it was",
                   to_path, counted(look.first_gone, look.gone).c_str());
        else if (look.other)
            record(&stats, "%s no longer what the move made there; the source is left as it was",
                   counted(look.first_other, look.other).c_str());
        rc = look.gone || look.other ? -EIO : 0;
    }
    // Failed anywhere, it takes back what it made, the last first, and says
    // what stays.
    std::string left;
    if (rc < 0 && renamed)
        (void)files_move_take_back_at(to_dir, to, to_path, moved, &left);
    else if (rc < 0)
        (void)hostfs_made_take_back(&moved->made, &left);
    if (within >= 0) {
        close(within);
        struct stat now;
        if (fstatat(to_dir, holder, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino)
            (void)unlinkat(to_dir, holder, AT_REMOVEDIR);
    } else if (made_holder) {
        (void)hostcall::unlinkat(to_dir, holder, AT_REMOVEDIR);  // empty: never opened
    }
    // What the lost entries held stays taken on that disk, where nothing
    // can name it to give it back: said, with how it is had back, as much
    // as they took and the disk did not give back (others write there too).
    const uint64_t free_after = look.lost ? hostfs_free_room(to_dir) : UINT64_MAX;
    const uint64_t held_room =
        free_before != UINT64_MAX && free_after != UINT64_MAX && free_after + block <= free_before
            ? std::min(look.lost_bytes, free_before - free_after)
            : 0;
    if (held_room)
        record(&stats,
               "%s; %" PRIu64 " KiB of the copy stay taken there, held by entries its file "
               "system lost, which nothing can remove: a check of that file system (as "
               "fsck.vfat -a gives a FAT stick's, taken out) gives the room back",
               stats.message.c_str(), (held_room + 1023) / 1024);
    if (!left.empty())
        record(&stats, "%s; %s", stats.message.empty() ? std::strerror(-rc) : stats.message.c_str(),
               left.c_str());
    if (rc < 0 && message && message_size)
        std::snprintf(message, message_size, "%s",
                      stats.message.empty() ? std::strerror(-rc) : stats.message.c_str());
    *made_device = uint64_t(made.st_dev);
    *made_inode = uint64_t(made.st_ino);
    return rc;
}

int files_move_record_at(int to_dir, const char *to, int from_dir, const char *from,
                         temp_ledger_move_t *record, temp_ledger_held_t **held)
{
    return temp_ledger_find_move(to_dir, to, from_dir, from, record, held);
}

void files_move_release(temp_ledger_held_t *held, const temp_ledger_move_t *done)
{
    temp_ledger_move_release(held, done);
}

void files_move_restate_at(temp_ledger_held_t *held, const temp_ledger_move_t &move, int from_dir,
                           const char *from, int to_dir, const char *to, bool whole)
{
    struct stat source, made;
    if (fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(to_dir, to, &made, AT_SYMLINK_NOFOLLOW) != 0 ||
        uint64_t(made.st_ino) != move.inode ||
        (!temp_ledger_numbers_unstable(from_dir) && uint64_t(source.st_ino) != move.source_inode))
        return;
    temp_ledger_move_t now = temp_ledger_move_of(from_dir, from, source, to_dir, to, made);
    // What the removal put back is the same entry, some of it gone where
    // it is not whole.
    now.source_part = move.source_part || !whole;
    if (held)
        temp_ledger_move_restate(held, now);
    else
        (void)temp_ledger_record_move(temp_ledger_current(), now);
}

int files_move_remove_source_at(int from_dir, const char *from, const char *from_path,
                                const files_moved_t &copied, bool *whole, std::string *stayed)
{
    bool kept_whole = true;
    std::string said;
    if (!whole)
        whole = &kept_whole;
    if (!stayed)
        stayed = &said;
    *whole = true;
    stayed->clear();
    if (copied.read.empty())
        return -EINVAL;
    // Each entry goes only while it is the one that was copied: what was
    // written into the source since it was read stays there.
    removal_t r;
    r.copied = &copied;
    r.unstable = temp_ledger_numbers_unstable(from_dir);
    for (size_t i = 1; i < copied.read.size(); i++)
        r.read.emplace(std::make_pair(copied.read[i].parent, copied.read[i].name), i);
    const hostfs_identity_t &read = copied.read[0].identity;
    const std::string shown = from_path ? from_path : from;
    auto is_read = [&] {
        hostfs_identity_t now;
        int rc = hostfs_identity_at(from_dir, from, &now);
        if (rc == 0 && (now.device != read.device || now.inode != read.inode))
            rc = -ESTALE;  // another entry at its name
        if (rc == 0 && !as_read(read, now, r.unstable)) {
            *stayed = "'" + shown + "' stays: it changed since the move copied it";
            rc = -ESTALE;
        }
        return rc;
    };
    int rc = is_read();
    if (rc < 0)
        return rc;
    if (!read.folder)
        return hostfs_remove_made_at(from_dir, from, read.device, read.inode);
    // fusefat drops a renamed folder's entries: the source set aside there
    // (or through a view of its mount) would lose, unseen, what was written
    // into it since it was read. It goes where it stands instead, what will
    // not go left under its name.
    if (fusefat_may_serve(from_dir)) {
        if ((rc = remove_copied(&r, from_dir, from, 0, shown)) < 0) {
            *whole = r.went == 0;
            *stayed = r.stayed;
        }
        return rc;
    }
    // A folder first leaves its name whole, into a folder of the move's own
    // that a stop leaves for the next command there to take away, so that
    // no half-removed tree stays under the name.
    char label[NAME_MAX + 1], holder[NAME_MAX + 1];
    copy_temp_label(label, sizeof label, COPY_TEMP_MOVED, from);
    rc = hostfs_mkdir_temp_at(from_dir, holder, copy_temps_room(from_dir, sizeof holder), 0700,
                              label);
    if (rc < 0)
        return rc;
    int within = openat(from_dir, holder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    rc = within < 0 ? minus_errno() : 0;
    struct stat made;
    if (rc == 0 && (fstat(within, &made) != 0 || open_to_owner(within, made) != 0))
        rc = minus_errno();
    if (rc == 0)
        rc = is_read();
    if (rc == 0)
        rc = hostfs_rename_noreplace_at(from_dir, from, within, from);
    // Gone from its name: the rest is only tidying, which the next command
    // there finishes where it cannot be done now. An entry in it that will
    // not go (a flag set since the move looked), or that the copy does not
    // hold (written there since the move read its folder), stops it, and
    // what is left takes the source's name again rather than stay in a
    // folder no later command could empty.
    if (rc == 0 && (rc = remove_copied(&r, within, from, 0, shown)) < 0) {
        int back = hostfs_rename_noreplace_at(within, from, from_dir, from);
        *whole = back == 0 && r.went == 0;
        *stayed = r.stayed;
    }
    if (within >= 0)
        close(within);
    (void)unlinkat(from_dir, holder, AT_REMOVEDIR);
    return rc;
}

bool files_move_is_whole_at(int from_dir, const char *from, int to_dir, const char *to, bool part,
                            files_moved_t *read)
{
    auto *buffer = static_cast<uint8_t *>(std::malloc(kChunk));
    if (read)
        read->read.clear();
    // A stick's file system keeps neither bits nor owners: there the move
    // could not have given them.
    bool same = buffer && same_entry(from_dir, from, to_dir, to, buffer,
                                     !temp_ledger_numbers_unstable(to_dir), part, read, SIZE_MAX);
    std::free(buffer);
    return same;
}
