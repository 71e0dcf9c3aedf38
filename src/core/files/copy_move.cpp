#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/bgjob.h"
#include "core/files/copy.h"
#include "core/files/copy_internal.h"
#include "core/files/copy_temps.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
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
// it makes is new (never an entry that was there); *made is its identity
// once made, so that a failed move removes that and nothing else.
struct move_copy_t {
    copy_stats_t *stats;
    uint8_t *buffer;
};

int move_entry(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
               const std::string &from_path, const std::string &to_path, struct stat *made);

// The names in the open folder dir but "." and "..": 0 or a negative errno.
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

int move_link(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
              const std::string &from_path, const std::string &to_path, struct stat *made)
{
    char target[PATH_MAX + 1];
    ssize_t n = readlinkat(from_dir, from, target, sizeof target);
    if (n < 0 || size_t(n) >= sizeof target) {
        if (n >= 0)
            errno = ENAMETOOLONG;
        return move_failed(c, "cannot read link", from_path);
    }
    target[n] = 0;
    if (symlinkat(target, to_dir, to) != 0)
        return move_make_failed(c, "cannot create link", to_dir, to, from_path, to_path);
    if (fstatat(to_dir, to, made, AT_SYMLINK_NOFOLLOW) != 0)
        return move_failed(c, "cannot create link", to_path);
    struct stat st;
    if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (made->st_uid != st.st_uid || made->st_gid != st.st_gid))
        (void)fchownat(to_dir, to, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    return 0;
}

int move_file(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
              const std::string &from_path, const std::string &to_path, struct stat *made)
{
    int in = openat(from_dir, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        int rc = move_failed(c, "cannot open", from_path);
        if (in >= 0)
            close(in);
        return rc;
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
    if (rc < 0)
        return rc;  // the temporary folder goes with it
    *made = temp_st;
    c->stats->files++;
    return 0;
}

int move_folder(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
                const std::string &from_path, const std::string &to_path, struct stat *made)
{
    int in = openat(from_dir, from, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return move_failed(c, "cannot open", from_path);
    struct stat st;
    int rc = fstat(in, &st) == 0 ? 0 : move_failed(c, "cannot open", from_path);
    // Writable while it is filled; its own bits come last.
    if (rc == 0 && hostcall::mkdirat(to_dir, to, 0700) != 0)
        rc = move_make_failed(c, "cannot create directory", to_dir, to, from_path, to_path);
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
                        &child);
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
               const std::string &from_path, const std::string &to_path, struct stat *made)
{
    struct stat st;
    if (int rc = move_stopped(c))
        return rc;
    if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return move_failed(c, "cannot stat", from_path);
    if (S_ISLNK(st.st_mode))
        return move_link(c, from_dir, from, to_dir, to, from_path, to_path, made);
    if (S_ISDIR(st.st_mode))
        return move_folder(c, from_dir, from, to_dir, to, from_path, to_path, made);
    if (S_ISREG(st.st_mode))
        return move_file(c, from_dir, from, to_dir, to, from_path, to_path, made);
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
                      r->made);
}

// Whether b in b_dir holds what a move of a in a_dir makes: the same kind
// of entry, owner and bits (where bits says b's file system keeps them), a
// file the same bytes, a link the same target, a folder the same names each
// holding the same.
// With part, a folder at a holds some of what b does (what a removal that
// stopped part-way left of it), each the same. Without buffer, files are
// compared by their sizes alone.
bool same_entry(int a_dir, const char *a, int b_dir, const char *b, uint8_t *buffer, bool bits,
                bool part = false)
{
    struct stat sa, sb;
    if (fstatat(a_dir, a, &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(b_dir, b, &sb, AT_SYMLINK_NOFOLLOW) != 0 ||
        (sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT) ||
        (bits && (sa.st_mode != sb.st_mode || sa.st_uid != sb.st_uid || sa.st_gid != sb.st_gid)) ||
        (!S_ISDIR(sa.st_mode) && sa.st_size != sb.st_size))
        return false;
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
    bool same = fa >= 0 && fb >= 0;
    if (same && S_ISREG(sa.st_mode)) {
        uint8_t *other = buffer ? buffer + kChunk / 2 : nullptr;
        for (off_t at = 0; same && buffer && at < sa.st_size;) {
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
            same = same_entry(fa, in_a.names[i], fb, in_a.names[i], buffer, bits, part);
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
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

// Removes the tree at name in dir, stopping at the first entry that will
// not go (one gone already is no matter): 0, or a negative errno, with
// *went counting what went before it.
int remove_moved_tree(int dir, const char *name, size_t *went)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : minus_errno();
    if (S_ISDIR(st.st_mode)) {
        int fd = hostcall::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return minus_errno();
        name_list_t names;
        int rc = list_names(fd, &names);
        for (size_t i = 0; rc == 0 && i < names.count; i++)
            rc = remove_moved_tree(fd, names.names[i], went);
        close(fd);
        if (rc < 0)
            return rc;
    }
    if (hostcall::unlinkat(dir, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT)
        return minus_errno();
    ++*went;
    return 0;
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

int files_move_take_back_at(int to_dir, const char *to, uint64_t device, uint64_t inode)
{
    struct stat now;
    if (fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) != 0 || uint64_t(now.st_dev) != device ||
        uint64_t(now.st_ino) != inode)
        return -ESTALE;
    return hostfs_remove_own_tree_at(to_dir, to);
}

int files_move_copy_at(int from_dir, const char *from, int to_dir, const char *to,
                       const char *from_path, const char *to_path, char *message,
                       size_t message_size, uint64_t *made_device, uint64_t *made_inode)
{
    copy_stats_t stats = {};
    move_copy_t c = {&stats, static_cast<uint8_t *>(std::malloc(kChunk))};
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
    if (rc == 0) {
        const uint64_t block = block_of(to_dir);
        uint64_t bytes = block, names = 1;
        move_room(from_dir, from, block, &bytes, &names);
        const char *slash = std::strrchr(to_path, '/');
        const std::string folder = slash && slash != to_path ? std::string(to_path, slash) : "/";
        const temp_ledger_beside_t beside = {to_dir, folder.c_str(), bytes, names};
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
    // The name given on the disk before the source goes (a failure here
    // fails the move, which leaves the source as it was).
    if (rc == 0) {
        folder = openat(to_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || hostcall::fsync(folder) != 0) {
            rc = minus_errno();
            record(&stats, "write error on '%s': %s", to_path, std::strerror(-rc));
            files_move_take_back_at(to_dir, to, uint64_t(made.st_dev), uint64_t(made.st_ino));
        }
        if (folder >= 0)
            close(folder);
    }
    // A file system that loses what a folder holds as it takes a name
    // (fusefat drops a renamed folder's entries) would leave the source's
    // removal nothing to stand for: under its name, the entry must still
    // hold every name of the source, of the same sizes, before it goes.
    bool lost = false;
    if (rc == 0 && S_ISDIR(source.st_mode) &&
        !same_entry(from_dir, from, to_dir, to, nullptr, false)) {
        rc = -EIO;
        lost = true;
        record(&stats,
               "'%s' did not keep what it held as it took its name there (a file system that "
               "loses a renamed folder's entries); the source is left as it was",
               to_path);
        files_move_take_back_at(to_dir, to, uint64_t(made.st_dev), uint64_t(made.st_ino));
    }
    if (within >= 0) {
        close(within);
        struct stat now;
        if (fstatat(to_dir, holder, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino)
            hostfs_remove_own_tree_at(to_dir, holder);
    } else if (made_holder) {
        (void)hostcall::unlinkat(to_dir, holder, AT_REMOVEDIR);  // empty: never opened
    }
    // What the lost entries held stays taken on that disk, where nothing
    // can name it to give it back: said, with how it is had back.
    const uint64_t free_after = lost ? hostfs_free_room(to_dir) : UINT64_MAX;
    if (lost && free_before != UINT64_MAX && free_after != UINT64_MAX &&
        free_after + block_of(to_dir) <= free_before)
        record(&stats,
               "%s; %" PRIu64 " KiB of the copy stay taken there, held by entries its file "
               "system lost, which nothing can remove: a check of that file system (as "
               "fsck.vfat -a gives a FAT stick's, taken out) gives the room back",
               stats.message.c_str(), (free_before - free_after + 1023) / 1024);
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

int files_move_remove_source_at(int from_dir, const char *from, uint64_t device, uint64_t inode,
                                bool *whole)
{
    bool kept_whole = true;
    if (!whole)
        whole = &kept_whole;
    *whole = true;
    struct stat st;
    if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return minus_errno();
    if (uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode)
        return -ESTALE;
    if (!S_ISDIR(st.st_mode))
        return hostfs_remove_made_at(from_dir, from, device, inode);
    // A folder first leaves its name whole, into a folder of the move's own
    // that a stop leaves for the next command there to take away, so that
    // no half-removed tree stays under the name.
    char label[NAME_MAX + 1], holder[NAME_MAX + 1];
    copy_temp_label(label, sizeof label, COPY_TEMP_MOVED, from);
    int rc = hostfs_mkdir_temp_at(from_dir, holder, copy_temps_room(from_dir, sizeof holder), 0700,
                                  label);
    if (rc < 0)
        return rc;
    int within = openat(from_dir, holder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    rc = within < 0 ? minus_errno() : 0;
    struct stat made;
    if (rc == 0 && (fstat(within, &made) != 0 || open_to_owner(within, made) != 0))
        rc = minus_errno();
    if (rc == 0 && fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode))
        rc = -ESTALE;
    if (rc == 0)
        rc = hostfs_rename_noreplace_at(from_dir, from, within, from);
    // Gone from its name: the rest is only tidying, which the next command
    // there finishes where it cannot be done now. An entry in it that will
    // not go (a flag set since the move looked) stops it, and what is left
    // takes the source's name again rather than stay in a folder no later
    // command could empty.
    size_t went = 0;
    if (rc == 0 && (rc = remove_moved_tree(within, from, &went)) < 0) {
        int back = hostfs_rename_noreplace_at(within, from, from_dir, from);
        *whole = back == 0 && went == 0;
    }
    if (within >= 0)
        close(within);
    (void)hostfs_remove_tree_at(from_dir, holder);
    return rc;
}

bool files_move_is_whole_at(int from_dir, const char *from, int to_dir, const char *to, bool part)
{
    auto *buffer = static_cast<uint8_t *>(std::malloc(kChunk));
    // A stick's file system keeps neither bits nor owners: there the move
    // could not have given them.
    bool same = buffer && same_entry(from_dir, from, to_dir, to, buffer,
                                     !temp_ledger_numbers_unstable(to_dir), part);
    std::free(buffer);
    return same;
}
