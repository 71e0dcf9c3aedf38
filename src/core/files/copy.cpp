#include "core/files/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sched.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/bgjob.h"
#include "core/files/copy_aside.h"
#include "core/files/copy_internal.h"
#include "core/files/copy_temps.h"
#include "core/files/files_job.h"
#include "core/files/held_bits.h"
#include "core/files/vfs.h"
#include "core/storage/applesingle.h"
#include "core/storage/host_path.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"
#include "core/storage/source.h"
#include "core/storage/temp_ledger.h"
#include "core/storage/util.h"

using namespace copy_internal;

bool copy_internal::keeps_none(int e)
{
    return e == ENOSYS || e == EOPNOTSUPP;
}

void copy_internal::record(copy_stats_t *stats, const char *format, ...)
{
    va_list ap, measured;
    va_start(ap, format);
    va_copy(measured, ap);
    const int length = std::vsnprintf(nullptr, 0, format, measured);
    va_end(measured);
    // (Formatted apart: what it is formatted from may be the message.)
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), size_t(length) + 1, format, ap);
    va_end(ap);
    stats->message = std::move(text);
}

namespace {

// Whether bytes could be one cluster of a disk of blocks of block: at least
// one, a power of two, no more than a chunk.
bool a_cluster(uint64_t bytes, uint64_t block)
{
    return bytes >= block && (bytes & (bytes - 1)) == 0 && bytes <= kChunk;
}

// Whether the open file fd has room given it past the block of block its
// size ends in (a writer that preallocates leaves it so): what it takes is
// then more than a cluster.
bool given_past_its_end(int fd, uint64_t size, uint64_t block)
{
    struct fiemap map = {};
    map.fm_start = in_blocks(size, block);
    map.fm_length = FIEMAP_MAX_OFFSET - map.fm_start;
    // (No extents asked for: the kernel counts those it would give.)
    return ioctl(fd, FS_IOC_FIEMAP, &map) == 0 && map.fm_mapped_extents > 0;
}

// Whether the open entry fd may keep attributes in a block of its own: 1
// where its disk maps one there (an attribute this user may not list is
// mapped too) or it lists any, 0 where neither, -1 where it cannot tell.
int attribute_block(int fd)
{
    alignas(struct fiemap) unsigned char
        asked[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    struct fiemap *map = reinterpret_cast<struct fiemap *>(asked);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_XATTR;
    map->fm_extent_count = 1;
    // (A disk maps one place: those in the inode where any are there.)
    if (ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0 &&
        !(map->fm_extents[0].fe_flags & FIEMAP_EXTENT_DATA_INLINE))
        return 1;
    const ssize_t listed = flistxattr(fd, nullptr, 0);
    return listed < 0 ? -1 : listed > 0;
}

// Whether the folder dir keeps its entries in its inode, as its disk maps
// it (ext4 of inline data, of clusters too): it then takes no block.
bool entries_inline(int dir)
{
    alignas(struct fiemap) unsigned char
        asked[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    struct fiemap *map = reinterpret_cast<struct fiemap *>(asked);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool mapped = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    if (fd >= 0)
        close(fd);
    return mapped && map->fm_mapped_extents > 0 &&
           (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_DATA_INLINE);
}

// The least that a file of the open folder listing's first entries takes
// where it fits in one block of block and holds no attribute (which may
// take a block of its own) nor room past its end: one cluster, where it is
// this user's or root's (another user's may be given more than it holds);
// 0 where none is met.
uint64_t cluster_of_files(DIR *listing, uint64_t block)
{
    uint64_t least = 0;
    int looked = 0;
    for (const struct dirent *e; looked < 64 && (e = readdir(listing)); looked++) {
        struct stat st;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
            continue;
        if (fstatat(dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_size <= 0 || uint64_t(st.st_size) > block ||
            (st.st_uid != geteuid() && st.st_uid != 0) ||
            !a_cluster(uint64_t(st.st_blocks) * 512, block) ||
            (least && uint64_t(st.st_blocks) * 512 >= least))
            continue;
        const int fd = openat(dirfd(listing), e->d_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && flistxattr(fd, nullptr, 0) == 0 &&
            !given_past_its_end(fd, uint64_t(st.st_size), block))
            least = uint64_t(st.st_blocks) * 512;
        if (fd >= 0)
            close(fd);
    }
    return least;
}

// What a file of one block of block made in the folder dir takes, never
// named (a file of no name goes with its descriptor, a run stopped dead
// leaves none): the disk's cluster, where it can be made there; 0 where it
// cannot. (A block, not a byte: a disk of inline data keeps a few bytes in
// the file's inode, and tells of them as of one sector.)
uint64_t cluster_of_a_new_file(int dir, uint64_t block)
{
    const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    struct stat st;
    const std::vector<char> zeros(block, 0);
    const bool took =
        pwrite(fd, zeros.data(), zeros.size(), 0) == ssize_t(zeros.size()) && fstat(fd, &st) == 0;
    close(fd);
    return took ? uint64_t(st.st_blocks) * 512 : 0;
}

}  // namespace

uint64_t copy_internal::block_of(int dir)
{
    struct statvfs fs;
    if (dir < 0 || fstatvfs(dir, &fs) != 0)
        return kBlock;
    // A FAT stick through FUSE counts its room in units smaller than its
    // clusters, which its files' st_blksize tells.
    uint64_t unit = std::max(uint64_t(fs.f_frsize), uint64_t(fs.f_bsize));
    struct stat st = {};
    if (fstat(dir, &st) == 0)
        unit = std::max(unit, uint64_t(st.st_blksize > 0 ? st.st_blksize : 0));
    if (!unit)
        return kBlock;
    // (No cluster is larger than a chunk.)
    if (unit >= kChunk)
        return unit;
    // A folder whose entries its inode keeps takes no block, whatever
    // its disk's cluster: that proves nothing.
    const uint64_t taken = uint64_t(st.st_blocks) * 512;
    if (taken <= in_blocks(uint64_t(st.st_size), unit) && (taken || !entries_inline(dir)))
        return unit;
    // An ext4 disk of clusters counts blocks, and only what a file takes
    // shows the cluster. A folder may take more than its entries for itself
    // (an attribute too large for its inode has a block of its own, a
    // folder of many blocks an index of them): a file shows it where one
    // stands, else a folder of one block, which takes a cluster, and one
    // more where it holds attributes. Where no file stands to show it, a
    // file of no name made there does: a folder's attributes kept in its
    // inode, or in a block of their own besides, look alike to every other
    // look.
    DIR *listing = listing_of(dir, ".");
    if (!listing)
        return unit;
    const int attributes = attribute_block(dirfd(listing));
    uint64_t cluster = cluster_of_files(listing, unit);
    closedir(listing);
    if (!a_cluster(cluster, unit))
        cluster = cluster_of_a_new_file(dir, unit);
    if (!a_cluster(cluster, unit) && uint64_t(st.st_size) <= unit && attributes >= 0)
        cluster = attributes ? taken / 2 : taken;
    return a_cluster(cluster, unit) ? cluster : unit;
}

bool copy_internal::keeps_holes(int dir)
{
    struct statfs fs;
    if (dir < 0 || fstatfs(dir, &fs) != 0)
        return false;
    switch ((unsigned long)fs.f_type) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // F2FS
    case 0x2FC12FC1UL:  // ZFS
    case 0xCA451A4EUL:  // bcachefs
    case 0x794C7630UL:  // overlayfs
        return true;
    default:
        return false;
    }
}

uint64_t copy_internal::in_blocks(uint64_t bytes, uint64_t block)
{
    return (bytes + block - 1) / block * block;
}

std::string copy_internal::held_under_another_name(const char *other)
{
    return other ? "the destination holds it under another name, '" + std::string(other) + "'"
                 : "the destination holds it under another name";
}

int copy_internal::minus_errno(void)
{
    return errno ? -errno : -5;
}

int (*files_copy_fault)(int step);

namespace {

// A copy stopped by a record its ledger could not keep says so, naming the
// data folder, rather than the name it was writing: rc as it was.
int ledger_said(const temp_ledger_scope &ledger, int rc, copy_stats_t *stats)
{
    const std::string failed = rc < 0 ? ledger.failure() : std::string();
    if (!failed.empty())
        record(stats, "%s", failed.c_str());
    return rc;
}

int fault_at(int step)
{
    return files_copy_fault ? files_copy_fault(step) : 0;
}

// Room for a refusal, its paths whole.
constexpr size_t kSaid = VFS_MESSAGE_MAX;

// One name a copy writes, in the folder it holds open. A new name is written
// under a temporary one with the permission bits asked for (narrowed by the
// umask) and takes its name only once whole, where nothing took it meanwhile
// (in place where no temporary can be made there, or where the folder's
// driver cannot be trusted with a temporary's rename: copy_temps_way). A
// regular file there already may be replaced when that file may be written,
// as for any copy; it is then replaced only once the copy is whole, from a
// private temporary beside it that takes its owner and mode at the end, so
// that a failed copy leaves it as it was. A regular file whose owner or
// group this process cannot give a file of its own (another member's in a
// group folder) is refused, saying why: written in place, a copy stopped
// midway would leave it cut. Where no temporary can be made (a folder this
// process may not write) and for a device or other special file it is
// written in place, as a plain copy would. A link or a folder at the name is
// refused, never written through, and so is a neighbour's FIFO or file in a
// folder everyone may write into (output_door.h), before it is opened.
struct out_file_t {
    int fd;
    const char *name;         // in the folder
    char temp[NAME_MAX + 1];  // the temporary's name when replacing, else ""
    bool made;                // the name (or temp) holds a file this copy created
    bool fresh;               // temp is to take a name where nothing stands
    bool in_place;            // a file that was there, written as it stands
    const char *failed;       // what the step that failed was doing, for its message
    char refusal[kSaid];      // why the file there is not replaced, when it is not
    struct stat old;          // the file replaced, when temp[0]
    uint64_t device, inode;
};

// Whether a file this process makes can be given the owner and group of the
// file given, so that it may take that file's place unchanged; otherwise the
// file would pass to this process's user.
bool can_give_owner_of(const struct stat &file)
{
    uid_t self = geteuid();
    return self == 0 ||
           (file.st_uid == self && (file.st_gid == getegid() || group_member(file.st_gid)));
}

constexpr const char *kOtherOwner =
    "it belongs to another user (or group), and a copy replaces a file only whole, through a "
    "file of its own that cannot take that owner; remove it first, or let its owner copy over it";

// The temporary is named for what it holds (label, see copy_temps.h), so
// that the next command can tell what a run stopped dead left.
int out_open(out_file_t *out, int dir, const char *name, mode_t mode, const char *label)
{
    *out = {};
    out->fd = -1;
    out->name = name;
    out->failed = "write error on";
    struct stat st;
    int fd = -1;
    // (Where the folder's driver cannot be trusted with the rename of any
    // name, its temporaries are short, or a new name is made as it stands.)
    const copy_temps_way_t way = copy_temps_way(dir);
    const size_t room = way == COPY_TEMPS_ANY ? sizeof out->temp : COPY_TEMP_SHORT_ROOM;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        way != COPY_TEMPS_NONE) {
        fd = hostfs_create_temp_at(dir, out->temp, room, mode, label);
        if (fd < 0 && fd != -EACCES && fd != -EPERM)
            return fd;
        out->fresh = fd >= 0;
        if (fd < 0)
            out->temp[0] = 0;
    }
    if (fd < 0)
        fd = hostfs_create_new_at(dir, name, mode, O_WRONLY);
    out->made = fd >= 0;
    if (fd < 0) {
        if (errno != EEXIST)
            return minus_errno();
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return minus_errno();
        // A neighbour's link, FIFO or file in a shared folder gets nothing,
        // and is not opened: a FIFO's open would wait for its reader. What
        // is not a regular file is written in place, and judged so.
        char whose[sizeof out->refusal - 8];
        struct stat folder;
        const bool known = fstat(dir, &folder) == 0;
        if (known && host_path::refused(folder, st, !S_ISREG(st.st_mode), whose, sizeof whose)) {
            std::snprintf(out->refusal, sizeof out->refusal, "it is %s", whose);
            return -EACCES;
        }
        if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))
            return S_ISLNK(st.st_mode) ? -ELOOP : -EISDIR;
        // Nothing is written yet: this only asks whether it may be.
        if ((fd = hostcall::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC)) < 0)
            return minus_errno();
        if (fstat(fd, &out->old) != 0) {
            int rc = minus_errno();
            close(fd);
            return rc;
        }
        if (S_ISREG(out->old.st_mode) && !can_give_owner_of(out->old)) {
            close(fd);
            std::snprintf(out->refusal, sizeof out->refusal, "%s", kOtherOwner);
            return -EPERM;
        }
        // (Its temporary's rename onto it must not meet its driver's fault.)
        const char *lost = way == COPY_TEMPS_ANY || !S_ISREG(out->old.st_mode)
                               ? nullptr
                               : copy_temps_why_not_replace(dir, name);
        if (lost) {
            close(fd);
            std::snprintf(out->refusal, sizeof out->refusal, "%s", lost);
            return -EPERM;
        }
        if (S_ISREG(out->old.st_mode)) {
            int temp = hostfs_create_temp_at(dir, out->temp, room, 0600, label);
            if (temp >= 0) {
                close(fd);
                fd = temp;
                out->made = true;
            } else if (temp != -EACCES && temp != -EPERM) {
                close(fd);
                return temp;
            }
        }
        out->in_place = !out->made;
        // A file written in place is one only where the folder is this
        // user's alone: another who may change its entries may have put
        // there what this user's bytes would land in.
        if (out->in_place && S_ISREG(out->old.st_mode) && known &&
            host_path::refused(folder, out->old, true, whose, sizeof whose)) {
            close(fd);
            std::snprintf(out->refusal, sizeof out->refusal, "it is %s", whose);
            return -EACCES;
        }
        if (out->in_place)
            out->temp[0] = 0;
    }
    out->fd = fd;
    if (out->made)
        (void)fault_at(COPY_STEP_CREATE);
    int rc = fstat(fd, &st) == 0 ? 0 : minus_errno();
    if (rc < 0) {
        close(fd);
        out->fd = -1;
        if (out->made)
            hostcall::unlinkat(dir, out->temp[0] ? out->temp : name, 0);
        out->made = false;
        return rc;
    }
    out->device = uint64_t(st.st_dev);
    out->inode = uint64_t(st.st_ino);
    return 0;
}

// Before the first byte: a regular file written in place starts empty, as
// the copy that overwrites it would have it. 0 or a negative errno.
int out_begin(out_file_t *out)
{
    struct stat st;
    if (out->in_place && fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode) &&
        hostcall::ftruncate(out->fd, 0) != 0)
        return minus_errno();
    return 0;
}

// Whether the file open at fd holds no byte: nothing of it waits to reach
// the disk, and a loss of power gives it back empty, as it is whole.
bool holds_nothing(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// The file written whole: a replacement takes the replaced file's owner and
// permissions and reaches the disk (unless empty: its sync, one per member
// of an archive of empty files, would be most of its extraction); one that
// cannot is no replacement. Closed, a failing close reported. 0 or a
// negative errno, with what failed in out->failed.
int out_complete(out_file_t *out)
{
    int rc = 0;
    // A new name made as it stands reaches the disk as a temporary would
    // before its rename: the line says it wrote it only once it is there.
    if (!out->temp[0] && out->made && !holds_nothing(out->fd) && hostcall::fsync(out->fd) != 0) {
        rc = minus_errno();
        out->failed = "write error on";
    }
    if (out->temp[0]) {
        // The owner first: giving a file away takes its set-id bits. What
        // the replacement has already is not asked for again (a file system
        // that keeps no owners or bits, a FAT stick through FUSE, answers
        // such a call with ENOSYS), and where the file system keeps none,
        // there is none to keep.
        struct stat made = {};
        const bool looked = !out->fresh && fstat(out->fd, &made) == 0;
        const char *step = nullptr;
        if (!out->fresh &&
            !(looked && made.st_uid == out->old.st_uid && made.st_gid == out->old.st_gid) &&
            hostcall::fchown(out->fd, out->old.st_uid, out->old.st_gid) != 0 && !keeps_none(errno))
            step = "cannot keep the owner of";
        else if (!out->fresh && !(looked && (made.st_mode & 07777) == (out->old.st_mode & 07777)) &&
                 hostcall::fchmod(out->fd, out->old.st_mode & 07777) != 0 && !keeps_none(errno))
            step = "cannot keep the permissions of";
        else if (!holds_nothing(out->fd) && hostcall::fsync(out->fd) != 0)
            step = "write error on";
        if (step) {
            rc = minus_errno();
            out->failed = step;
        }
    }
    if (rc == 0)
        rc = -fault_at(COPY_STEP_CLOSE);
    if (hostcall::close(out->fd) != 0 && rc == 0)
        rc = minus_errno();
    out->fd = -1;
    return rc;
}

// A replacement put in its file's place: 0 or a negative errno.
int out_commit(out_file_t *out, int dir)
{
    if (!out->temp[0])
        return 0;
    int rc = out->fresh ? hostfs_rename_made_noreplace_at(dir, out->temp, out->name, out->device,
                                                          out->inode)
                        : hostfs_rename_made_at(dir, out->temp, out->name, out->device, out->inode);
    return rc;
}

// Undoes what a failed copy did: closes the file and removes it while it is
// the one this copy created (a temporary, or a new name), never a file that
// was there or one put in its place since.
void out_discard(out_file_t *out, int dir)
{
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
    // (A new name made as it stands where its driver would lose the
    // folder's entries in removing it stays, as far as it was written.)
    if (out->made && (out->temp[0] || !copy_temps_why_not_remove(dir, out->name)))
        hostfs_remove_made_at(dir, out->temp[0] ? out->temp : out->name, out->device, out->inode);
    out->made = false;
}

// Every name of a directory before any is copied, so that a copy into the
// directory being read never sees its own output.
int read_names(const char *path, name_list_t *list, int *open_error)
{
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc = vfs_opendir(path, &handle, &ops);
    if (rc < 0) {
        *open_error = rc;
        return rc;
    }
    vfs_dirent_t entry;
    rc = 0;
    for (;;) {
        int r = ops->readdir(handle, &entry);
        if (r <= 0) {
            rc = r;
            break;
        }
        if (!std::strcmp(entry.name, ".") || !std::strcmp(entry.name, ".."))
            continue;
        if ((rc = list->add(entry.name)) < 0)
            break;
    }
    ops->closedir(handle);
    return rc;
}

int join_pair(char *src_out, char *dst_out, const char *src, const char *dst, const char *name)
{
    if (!util_path_join(src_out, VFS_PATH_MAX, src, name) ||
        !util_path_join(dst_out, VFS_PATH_MAX, dst, name))
        return -36;
    return 0;
}

// The destination as a host path: relative ones start at the shell's current
// directory.
int host_target(const char *dst, char *out, copy_stats_t *stats)
{
    int rc = vfs_make_absolute(dst, out, VFS_PATH_MAX);
    if (rc < 0)
        record(stats, "cannot create '%s': %s", dst, std::strerror(-rc));
    return rc;
}

// A side file's bytes, and the permission bits a new one takes.
struct side_t {
    uint8_t *bytes;  // NULL for none
    size_t length;
    mode_t mode;
};

// Whether the host file at host has a "._" file beside it (a regular file;
// anything else at that name is no side file): its path, and its stat.
bool host_side_path(const char *host, char *path, size_t size, struct stat *st)
{
    const char *slash = std::strrchr(host, '/');
    const char *name = slash ? slash + 1 : host;
    return *name &&
           std::snprintf(path, size, "%.*s._%s", int(name - host), host, name) < int(size) &&
           stat(path, st) == 0 && S_ISREG(st->st_mode);
}

// The "._" file beside the host file at host, when it has one.
int read_host_side(const char *host, side_t *side, copy_stats_t *stats)
{
    char path[VFS_PATH_MAX];
    struct stat st;
    if (!host_side_path(host, path, sizeof path, &st))
        return 0;
    int rc = hostfs_read_file(path, kForkMax, &side->bytes, &side->length);
    if (rc < 0)
        record(stats, "cannot read AppleDouble header '%s': %s", path, std::strerror(-rc));
    side->mode = st.st_mode & 0777;
    return rc;
}

int fork_side(const char *src, const char *dst, side_t *side, copy_stats_t *stats);

// Whether the shell path src names a host file (not one in a container):
// its host path, and its stat (links followed).
bool host_file_of(const char *src, char *host, size_t size, struct stat *st)
{
    mount_t *mount = nullptr;
    return vfs_resolve_path(src, host, size, nullptr, &mount, nullptr) == 0 && !mount &&
           stat(host, st) == 0;
}

// The "._" member beside the file src of a container, when it is a regular
// file: its path in side_path.
bool container_side_path(const char *src, char *side_path, size_t size)
{
    const char *slash = std::strrchr(src, '/');
    vfs_stat_t st;
    return slash && slash[1] && !(slash[1] == '.' && slash[2] == '_') &&
           std::snprintf(side_path, size, "%.*s/._%s", int(slash - src), src, slash + 1) <
               int(size) &&
           vfs_stat(side_path, &st) == 0 && st.type == VFS_TYPE_FILE;
}

// The side file's bytes for the file at src (none when it has neither a
// resource fork nor Finder information), read before anything is written so
// that a fork that cannot be had refuses the copy with nothing changed. A
// file on the host (host its host path) carries no fork view: its own bytes
// are all there is, and it is never opened as a container (one in a drive is
// busy); it brings the "._" file beside it, as its side file, alone or in a
// folder's copy (which then copies that file with it, never on its own).
int build_side(const char *src, const char *host, const char *dst, side_t *side,
               copy_stats_t *stats)
{
    *side = {nullptr, 0, files_held_bits(src, false) & 0666};
    if (host)
        return read_host_side(host, side, stats);
    int rc = fork_side(src, dst, side, stats);
    // A container's file with no fork of its own may have its "._" member
    // beside it (a Unix host's zip or tar of a folder that had side files).
    char path[VFS_PATH_MAX];
    if (rc == 0 && !side->bytes && container_side_path(src, path, sizeof path)) {
        side->mode = files_held_bits(path, false) & 0666;
        if ((rc = files_read_whole(path, &side->bytes, &side->length)) < 0)
            record(stats, "cannot read AppleDouble header '%s': %s", path, source_failure_text(rc));
    }
    return rc;
}

// The side file a container's file at src has from its forks (none without
// a resource fork or Finder information); stats NULL: only whether it has.
int fork_side(const char *src, const char *dst, side_t *side, copy_stats_t *stats)
{
    char path[VFS_PATH_MAX];
    uint8_t *rsrc = nullptr, *finf = nullptr;
    size_t rsrc_length = 0, finf_length = 0;
    if (std::snprintf(path, sizeof path, "%s/rsrc/_raw", src) >= (int)sizeof path)
        return -36;
    source_note_failure(nullptr);
    int rc = -fault_at(COPY_STEP_FORKS);
    if (rc == 0)
        rc = files_read_whole(path, &rsrc, &rsrc_length);
    if (rc < 0 && rc != -20 && rc != -2) {
        if (stats)
            record(stats, "cannot read resource fork of '%s': %s", src, source_failure_text(rc));
        return rc;
    }
    std::snprintf(path, sizeof path, "%s/finf", src);
    files_read_whole(path, &finf, &finf_length);
    static const uint8_t zeros[32] = {};
    const uint8_t *finder =
        finf && finf_length == 32 && std::memcmp(finf, zeros, 32) ? finf : nullptr;
    rc = finder || rsrc_length
             ? appledouble_build(rsrc, rsrc_length, finder, &side->bytes, &side->length)
             : 0;
    std::free(rsrc);
    std::free(finf);
    if (rc < 0 && stats)
        record(stats, "cannot build AppleDouble header for '%s': %s", dst, std::strerror(-rc));
    return rc;
}

// Whether the host folder src is target or a folder above it, both taken as
// the kernel resolves them (links followed, as the copy follows them): a
// recursive copy there would copy what it makes. Where target is not there
// yet, the deepest folder of it that is there is where the copy would write.
bool holds_target(const char *src, const char *target)
{
    char path[VFS_PATH_MAX];
    struct stat from;
    if (vfs_make_absolute(src, path, sizeof path) < 0 || stat(path, &from) != 0 ||
        !S_ISDIR(from.st_mode) || vfs_make_absolute(target, path, sizeof path) < 0)
        return false;
    std::string at = path;
    int fd;
    while ((fd = open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
        size_t slash = at.rfind('/');
        if (at.size() <= 1 || slash == std::string::npos)
            return false;
        at.resize(slash ? slash : 1);
    }
    // Upwards by "..", which leads to the folder that really holds each one.
    bool found = false;
    struct stat st;
    while (!found && fstat(fd, &st) == 0) {
        found = st.st_dev == from.st_dev && st.st_ino == from.st_ino;
        int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        bool root = up < 0 || fstat(up, &above) != 0 ||
                    (above.st_dev == st.st_dev && above.st_ino == st.st_ino);
        close(fd);
        fd = up;
        if (root)
            break;
    }
    if (fd >= 0)
        close(fd);
    return found;
}

// Whether the source's own folder holds a "._" side file for it, which a
// copy of that folder carries as an entry of its own.
bool has_side_entry(const char *src)
{
    const char *slash = std::strrchr(src, '/');
    const char *name = slash ? slash + 1 : src;
    char path[VFS_PATH_MAX];
    vfs_stat_t st;
    return *name &&
           std::snprintf(path, sizeof path, "%.*s._%s", int(name - src), src, name) <
               (int)sizeof path &&
           vfs_stat(path, &st) == 0;
}

// Whether the copy of the file src brings a side file (build_side), told
// without reading a host file's.
bool brings_side(const char *src)
{
    char host[VFS_PATH_MAX], path[VFS_PATH_MAX];
    struct stat st;
    if (host_file_of(src, host, sizeof host, &st))
        return host_side_path(host, path, sizeof path, &st);
    side_t side = {};
    const bool forks = fork_side(src, src, &side, nullptr) == 0 && side.bytes;
    std::free(side.bytes);
    return forks || container_side_path(src, path, sizeof path);
}

// The copy's words for a name it cannot write: a file's (dst), or its side
// file's (at path); refusal says why one it could write is not replaced.
void say_data(copy_stats_t *stats, const char *dst, int rc, const char *refusal)
{
    if (refusal)
        record(stats, "cannot replace '%s': %s", dst, refusal);
    else
        record(stats, "cannot create '%s': %s", dst, std::strerror(-rc));
}

void say_side(copy_stats_t *stats, const char *path, int rc, const char *refusal)
{
    if (refusal)
        record(stats, "cannot replace AppleDouble header '%s': %s", path, refusal);
    else
        record(stats, "cannot create AppleDouble header '%s': %s", path, std::strerror(-rc));
}

// A folder a copy writes names in, as it stands before anything is written:
// held open (-1 where none stands yet, so that nothing stands in it either),
// its stat, why this process may not make a name there (an errno; 0 where
// it may), the blocks its disk gives a file and whether it keeps holes, and
// the entries it can still take where it holds a fixed number (and whether
// that number is the fewest such a folder holds, its own not read, and
// whether every name there takes a long entry).
struct into_t {
    int dir = -1;
    struct stat st = {};
    int cannot_make = 0;
    uint64_t block = kBlock;
    bool holes = false;
    uint64_t fixed_free = UINT64_MAX;
    bool fixed_fewest = false;
    bool fixed_long = false;
    bool short_temps = false;  // its driver is trusted with no long temporary's rename
};

// dir looked at (not taken: its holder closes it); a folder not made yet
// is given its disk's measure from up, its parent's (where none, the
// least a disk gives, and no holes).
into_t into_of(int dir, const into_t *up = nullptr)
{
    into_t into;
    into.dir = dir;
    into.block = dir >= 0 ? block_of(dir) : up ? up->block : kBlock;
    into.holes = dir >= 0 ? keeps_holes(dir) : up && up->holes;
    into.fixed_free = fixed_entries_free(dir, &into.fixed_fewest, &into.fixed_long);
    into.short_temps = dir >= 0 && copy_temps_room(dir, SIZE_MAX) != SIZE_MAX;
    if (dir >= 0 &&
        (fstat(dir, &into.st) != 0 || faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0))
        into.cannot_make = errno ? errno : EIO;
    return into;
}

// Whether the copy may replace what stands at name in the folder (st, taken
// without following a link), as out_open meets it: never a link or a
// folder; a regular file only where this process may write it and can give
// its own file that file's owner (*refusal then says why not); anything
// else is written in place. 0, or the negative errno the copy fails with.
int judge_standing(const into_t &into, const char *name, const struct stat &st,
                   const char **refusal)
{
    *refusal = nullptr;
    // A neighbour's entry in a shared folder, in out_open's words; said at
    // once, before the next judgement.
    static thread_local char neighbours[kSaid];
    char whose[sizeof neighbours - 8];
    const bool in_place = !S_ISREG(st.st_mode) || into.cannot_make;
    if (into.dir >= 0 && host_path::refused(into.st, st, in_place, whose, sizeof whose)) {
        std::snprintf(neighbours, sizeof neighbours, "it is %s", whose);
        *refusal = neighbours;
        return -EACCES;
    }
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))
        return S_ISLNK(st.st_mode) ? -ELOOP : -EISDIR;
    if (!S_ISREG(st.st_mode))
        return 0;
    if (faccessat(into.dir, name, W_OK, AT_EACCESS) != 0)
        return minus_errno();
    if (!can_give_owner_of(st)) {
        *refusal = kOtherOwner;
        return -EPERM;
    }
    if (into.short_temps && !into.cannot_make &&
        (*refusal = copy_temps_why_not_replace(into.dir, name)))
        return -EPERM;
    return 0;
}

// A file's copy as it is judged before it writes anything.
struct judged_file_t {
    const char *src, *dst;
    const char *name;     // dst's last name, within dst
    int side;             // it brings a side file: 1 or 0, or -1 to be told (brings_side)
    bool alone;           // not an entry of a folder being copied
    bool side_is_source;  // the side file's name holds the source
    uint64_t size;        // of its data, where known
    bool room_side;       // it may bring a side file, as room is reckoned ahead
    uint64_t held;        // of its data, what the copy writes (a sparse one's holes left out)
};

// The entries a temporary's name takes at most in a folder that holds a
// fixed number (".tq", the process, a count and ".part").
constexpr uint64_t kTempEntries = 1 + 64 / 13 + 1;

// Names taking entries made in a folder that can still take fixed_free
// (UINT64_MAX: one that holds no fixed number, where they count nothing;
// fewest: the fewest such a folder holds).
void count_fixed(uint64_t fixed_free, bool fewest, uint64_t entries, copy_stats_t *stats)
{
    if (fixed_free == UINT64_MAX)
        return;
    stats->fixed_entries += entries;
    if (!stats->fixed_room || fixed_free + 1 < stats->fixed_room) {
        stats->fixed_room = fixed_free + 1;
        stats->fixed_fewest = fewest;
    }
}

// What the copy of one file may record in its ledger (its data's temporary,
// its side file's where it may bring one, a side file standing there set
// aside), and what it may take on the destination's disk beyond the file it
// replaces (data, where one stands), in that disk's blocks, and the names it
// makes there: a replaced file goes only once its copy is whole, so the most
// that a copy takes while the file it replaces stands is counted once more,
// and so are the names its temporaries take meanwhile.
void count_room(const into_t &into, const judged_file_t &file, const struct stat *data,
                bool has_old, copy_stats_t *stats)
{
    const bool side = file.room_side;
    char label[COPY_TEMP_LABEL_MAX];
    auto room = [&](bool known) {
        return temp_ledger_room_for(file.dst, size_t(file.name - file.dst),
                                    uint64_t(into.st.st_dev), uint64_t(into.st.st_ino), label,
                                    known);
    };
    if (side) {
        // (The side file's number is not known yet: at its widest.)
        copy_temp_label_pair(label, sizeof label, file.name, UINT64_MAX, data);
        stats->ledger_room += room(false);
        copy_temp_label(label, sizeof label, COPY_TEMP_SIDE, file.name);
        stats->ledger_room += room(false);
    } else {
        copy_temp_label(label, sizeof label, COPY_TEMP_NEW, file.name);
        stats->ledger_room += room(false);
    }
    if (has_old) {
        // Its second name, or a name kept for it and then it.
        copy_temp_label(label, sizeof label, COPY_TEMP_OLD_SIDE, file.name);
        stats->ledger_room += room(false) + room(true);
    }
    const uint64_t made = in_blocks(file.held, into.block) + (side ? into.block : 0);
    const bool replaces = data && S_ISREG(data->st_mode);
    // (A disk that keeps no holes holds the whole file, whatever its
    // st_blocks says: a FAT stick through FUSE tells of its data alone.)
    const uint64_t replaced =
        !replaces ? 0
                  : std::max(uint64_t(data->st_blocks) * 512,
                             into.holes ? 0 : in_blocks(uint64_t(data->st_size), into.block));
    stats->disk_room += made > replaced ? made - replaced : 0;
    stats->largest = std::max(stats->largest, std::min(made, replaced));
    stats->names += (data ? 0 : 1) + (side && !has_old ? 1 : 0);
    stats->names_ahead =
        std::max(stats->names_ahead, uint64_t(replaces ? 1 : 0) + (side && has_old ? 1 : 0));
    if (into.fixed_free != UINT64_MAX) {
        const std::string side_name = "._" + std::string(file.name);
        count_fixed(
            into.fixed_free, into.fixed_fewest,
            (data ? 0 : fixed_entries_of(file.name, into.fixed_long)) +
                (side && !has_old ? fixed_entries_of(side_name.c_str(), into.fixed_long) : 0),
            stats);
        // Its temporaries, and a side file set aside, while it is written.
        stats->fixed_ahead = std::max(stats->fixed_ahead, (side ? 3 : 2) * kTempEntries);
    }
}

// What the copy of one file meets at its two names in the folder, judged
// before it writes anything, in the order and words of the copy itself
// (copy_file_steps): 0, or the negative errno it would fail with, recorded.
// Without a side file of its own the copy takes away the one beside its
// name (where the source's folder brings none), and only one it could
// replace, as a copy with a side file would.
int judge_file(const into_t &into, const judged_file_t &file, copy_stats_t *stats)
{
    char side_name[NAME_MAX + 3], side_path[VFS_PATH_MAX];
    if (into.dir < 0 ||
        std::snprintf(side_name, sizeof side_name, "._%s", file.name) >= int(sizeof side_name) ||
        std::snprintf(side_path, sizeof side_path, "%.*s%s", int(file.name - file.dst), file.dst,
                      side_name) >= int(sizeof side_path)) {
        count_room(into, file, nullptr, false, stats);
        return 0;
    }
    struct stat data, old;
    const bool has_data = fstatat(into.dir, file.name, &data, AT_SYMLINK_NOFOLLOW) == 0;
    const bool has_old = fstatat(into.dir, side_name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    count_room(into, file, has_data ? &data : nullptr, has_old, stats);
    bool side =
        file.side > 0 || (file.side < 0 && (has_old || into.cannot_make) && brings_side(file.src));
    // The side file's name first, as the copy opens it first: only a want of
    // permission there lets the data's name be met before it is told.
    const char *refusal = nullptr;
    int side_rc = !side     ? 0
                  : has_old ? judge_standing(into, side_name, old, &refusal)
                            : -into.cannot_make;
    if (side_rc < 0 && (refusal || (side_rc != -EACCES && side_rc != -EPERM))) {
        say_side(stats, side_path, side_rc, refusal);
        return side_rc;
    }
    int rc = has_data ? judge_standing(into, file.name, data, &refusal) : -into.cannot_make;
    if (rc < 0) {
        say_data(stats, file.dst, rc, refusal);
        return rc;
    }
    if (side_rc < 0) {
        // Written in place (no temporary beside it), the data goes without it.
        if (!has_data || (S_ISREG(data.st_mode) && !into.cannot_make)) {
            say_side(stats, side_path, side_rc, nullptr);
            return side_rc;
        }
        side = false;
    }
    if (side || !has_old || S_ISDIR(old.st_mode) || file.side_is_source ||
        (!file.alone && has_side_entry(file.src)))
        return 0;
    // Moved off its name first (to a temporary beside it; in a sticky folder
    // only its owner, the folder's owner or root may move it).
    const uid_t self = geteuid();
    rc = into.cannot_make ? -into.cannot_make
         : (into.st.st_mode & S_ISVTX) && self != 0 && old.st_uid != self && into.st.st_uid != self
             ? -EPERM
             : 0;
    if (rc < 0) {
        record(stats, "cannot replace AppleDouble header '%s': %s", side_path, std::strerror(-rc));
        return rc;
    }
    if (S_ISREG(old.st_mode) && (rc = judge_standing(into, side_name, old, &refusal)) < 0)
        say_side(stats, side_path, rc, refusal);
    return rc;
}

// One file's copy once its source is open and its side file's bytes are
// known: the data and the side file are written whole, flushed and closed
// before either takes a name that was there, so that any failure leaves the
// old file, its side file and its name as they were.
struct copy_file_t {
    const char *src, *dst, *dst_given;
    const struct stat *source;  // the source's host file, when it is one
    const uint8_t *side;
    size_t side_length;
    mode_t mode, side_mode;  // for a new file and a new side file
    bool alone;              // not an entry of a folder being copied
    bool side_is_source;     // the side file's name holds the source
    copy_stats_t *stats;
    void *handle;
    const vfs_ops_t *ops;
    int dir;   // the destination's folder, held
    int into;  // that folder as a folder's copy holds it, or -1 (found by the name's walk)
    out_file_t data, fork;
    uint64_t length;  // of the data written
};

// Where the source's data fork says it reads as zeros from *offset (a hole
// of a sparse archive member), *offset moves past them; the bytes to read
// from there are at most chunk, and no more than reach the next hole the
// source tells of.
size_t around_holes(source_t *shape, uint64_t *offset, size_t chunk)
{
    uint64_t start = 0, length = 0;
    if (!shape)
        return chunk;
    int kind = source_extent(shape, *offset, &start, &length);
    if (kind == SOURCE_EXTENT_ZERO && *offset >= start && *offset - start < length) {
        *offset = start + length;
        kind = source_extent(shape, *offset, &start, &length);
    }
    if (*offset >= start && *offset - start < length && start + length - *offset < chunk)
        return size_t(start + length - *offset);
    return chunk;
}

int copy_data(copy_file_t *f)
{
    uint8_t small[4096];
    auto *heap = static_cast<uint8_t *>(std::malloc(kChunk));
    uint8_t *buffer = heap ? heap : small;
    size_t chunk = heap ? kChunk : sizeof small;
    vfs_stat_t st = {};
    bool sized = vfs_stat(f->src, &st) == 0;
    uint64_t total = sized && f->stats->files == 0 ? st.size : 0;
    uint64_t offset = 0, at = 0, data_end = 0;  // at: where the file stands
    int rc = 0;
    source_note_failure(nullptr);
    struct stat out_st;
    int open_error = 0;
    source_t *shape = !f->source && fstat(f->data.fd, &out_st) == 0 && S_ISREG(out_st.st_mode)
                          ? vfs_open_source(f->src, 0, &open_error)
                          : nullptr;
    for (;;) {
        if ((rc = bgjob_stopped()) != 0) {
            record(f->stats, "%s", bgjob_stop_text(rc));
            break;
        }
        // A hole is sought over, never written: the file takes no more of
        // the disk than its data does.
        size_t want = around_holes(shape, &offset, chunk);
        if (offset != at && lseek(f->data.fd, off_t(offset), SEEK_SET) < 0) {
            rc = minus_errno();
            record(f->stats, "write error on '%s' at offset %llu: %s", f->dst,
                   (unsigned long long)offset, std::strerror(-rc));
            break;
        }
        at = offset;
        size_t count = 0;
        int r = f->ops->pread(f->handle, (int64_t)offset, buffer, want, &count);
        if (r < 0) {
            record(f->stats, "read error on '%s' at offset %llu: %s", f->src,
                   (unsigned long long)offset, source_failure_text(r));
            rc = r;
            break;
        }
        if (count == 0)
            break;
        if ((rc = -fault_at(COPY_STEP_DATA)) == 0)
            rc = hostfs_write_full(f->data.fd, buffer, count);
        if (rc < 0) {
            record(f->stats, "write error on '%s' at offset %llu: %s", f->dst,
                   (unsigned long long)offset, std::strerror(-rc));
            break;
        }
        offset += count;
        at = data_end = offset;
        bgjob_progress(f->stats->bytes + offset, total);
        if (count < want)
            break;
        sched_yield();
    }
    // A hole at the end is the file's length, set without writing it (a
    // file system without holes writes the zeros, or fails for want of room).
    if (rc == 0 && offset != data_end && hostcall::ftruncate(f->data.fd, off_t(offset)) != 0) {
        rc = minus_errno();
        record(f->stats, "write error on '%s' at offset %llu: %s", f->dst,
               (unsigned long long)data_end, std::strerror(-rc));
    }
    source_release(shape);
    std::free(heap);
    f->length = offset;
    return rc;
}

// The data and the side file written whole, flushed and closed (the steps
// record what failed).
int write_forks(copy_file_t *f, const char *side_path)
{
    int rc = out_begin(&f->data);
    if (rc < 0) {
        record(f->stats, "cannot create '%s': %s", f->dst, std::strerror(-rc));
        return rc;
    }
    if ((rc = copy_data(f)) < 0)
        return rc;
    if ((rc = out_complete(&f->data)) < 0) {
        record(f->stats, "%s '%s': %s", f->data.failed, f->dst, std::strerror(-rc));
        return rc;
    }
    if (!f->side)
        return 0;
    if ((rc = -fault_at(COPY_STEP_SIDE)) == 0 && (rc = out_begin(&f->fork)) == 0)
        rc = hostfs_write_full(f->fork.fd, f->side, f->side_length);
    if (rc == 0)
        rc = out_complete(&f->fork);
    if (rc < 0)
        record(f->stats, "%s AppleDouble header '%s': %s", f->fork.failed, side_path,
               std::strerror(-rc));
    return rc;
}

int copy_file_steps(copy_file_t *f, const char *name, const char *side_name)
{
    // Named for what they hold, so that the next command can tell what a
    // run stopped dead left: above all whether the side file took its name
    // before the data took its own. The new side file's temporary is made
    // first, so that data of a pair whose side file's temporary is gone had
    // seen that take its name.
    char data_label[COPY_TEMP_LABEL_MAX], side_label[COPY_TEMP_LABEL_MAX],
        aside_label[COPY_TEMP_LABEL_MAX];
    copy_temp_label(side_label, sizeof side_label, COPY_TEMP_SIDE, name);
    copy_temp_label(aside_label, sizeof aside_label, COPY_TEMP_OLD_SIDE, name);
    int side_rc = f->side ? out_open(&f->fork, f->dir, side_name, f->side_mode, side_label) : 0;
    // A pair's data names the side file made and the file found, so that a
    // settle finishes it onto that file alone.
    struct stat found;
    bool was_found = fstatat(f->dir, name, &found, AT_SYMLINK_NOFOLLOW) == 0;
    if (side_rc == 0 && f->fork.temp[0])
        copy_temp_label_pair(data_label, sizeof data_label, name, f->fork.inode,
                             was_found ? &found : nullptr);
    else
        copy_temp_label(data_label, sizeof data_label, COPY_TEMP_NEW, name);
    char side_path[VFS_PATH_MAX];
    std::snprintf(side_path, sizeof side_path, "%.*s%s", int(name - f->dst), f->dst, side_name);
    int rc = side_rc == 0 || ((side_rc == -EACCES || side_rc == -EPERM) && !f->fork.refusal[0])
                 ? out_open(&f->data, f->dir, name, f->mode, data_label)
                 : 0;
    if (rc < 0) {
        say_data(f->stats, f->dst, rc, f->data.refusal[0] ? f->data.refusal : nullptr);
        return rc;
    }
    if ((rc = side_rc) < 0 && f->fork.refusal[0]) {
        say_side(f->stats, side_path, rc, f->fork.refusal);
        return rc;
    }
    if (rc < 0) {
        if (f->data.in_place && (rc == -EACCES || rc == -EPERM)) {
            f->side = nullptr;  // as below: a folder this user cannot change
            f->side_length = 0;
        } else {
            say_side(f->stats, side_path, rc, nullptr);
            return rc;
        }
    }
    // What had the side file's name goes aside (not away) until the data is
    // in place, so that a failure can put it back. Where the data is written
    // in place, that is done before anything is written: a side file that
    // can be neither replaced nor taken away (a folder this user cannot
    // change) refuses the copy, which would otherwise pair the new data with
    // it.
    aside_t aside = {};
    bool aside_done = false;
    auto side_aside = [&] {
        aside_done = true;
        int set =
            !f->side_is_source && (f->side ? f->fork.temp[0] : f->alone || !has_side_entry(f->src))
                ? set_aside(f->dir, side_name, &aside, f->fork.temp[0] != 0, aside_label)
                : 0;
        if (set < 0)
            record(f->stats, "cannot replace AppleDouble header '%s': %s", side_path,
                   std::strerror(-set));
        return set;
    };
    if (f->data.in_place && (rc = side_aside()) < 0)
        return rc;
    // (Told before they take their names: a new name's temporary, or a new
    // name written as it stands.)
    const bool data_new = f->data.fresh || (f->data.made && !f->data.temp[0]);
    const bool side_new = f->fork.fresh || (f->fork.made && !f->fork.temp[0]);
    rc = write_forks(f, side_path);
    if (rc == 0 && !aside_done)
        rc = side_aside();
    if (rc == 0 && f->fork.temp[0]) {
        if ((rc = out_commit(&f->fork, f->dir)) == 0)
            f->fork.temp[0] = 0;  // made, at its name
        else
            record(f->stats, "cannot replace AppleDouble header '%s': %s", side_path,
                   std::strerror(-rc));
    }
    if (rc == 0 && (rc = out_commit(&f->data, f->dir)) < 0)
        record(f->stats, "cannot replace '%s': %s", f->dst, std::strerror(-rc));
    if (rc < 0) {
        // A copy set aside goes back over the new side file in one step; a
        // second name, or the file moved off, once its name is free again.
        out_discard(&f->data, f->dir);
        if (!aside.copied)
            out_discard(&f->fork, f->dir);
        std::string kept = aside.name;
        bool restored = false, copied = aside.copied;
        int back = put_back(f->dir, side_name, &aside, &restored);
        const bool forked = copied && f->fork.made && !f->fork.temp[0];
        const uint64_t made[2] = {f->fork.device, f->fork.inode};
        if (back && !restored && (forked || !copied) &&
            write_back(f->dir, side_name, kept.c_str(), forked ? made : nullptr) == 0) {
            f->fork.made = false;  // the side file it replaced, again
            back = hostfs_remove_made_at(f->dir, kept.c_str(), aside.device, aside.inode);
            restored = true;
        }
        if (back) {
            const std::string said = f->stats->message;
            record(f->stats, "%s; %s AppleDouble header stays as '%s': %s", said.c_str(),
                   restored ? "a second name of its" : "its", kept.c_str(), std::strerror(-back));
        }
        return rc;
    }
    // Done: the side file replaced stays aside only where it cannot be taken
    // away, which the copy, whole by now, reports without failing. The new
    // file cannot be undone any more, so the removal is tried a second time
    // before the copy settles for leaving its own temporary behind.
    for (int tries = 0; aside.held && tries < 2; tries++)
        if ((rc = hostfs_remove_made_at(f->dir, aside.name, aside.device, aside.inode)) == 0)
            aside.held = false;
    if (aside.held)
        files_printf("copied '%s', but the AppleDouble header it replaced stays as '%.*s%s': %s\n",
                     f->dst, int(name - f->dst), f->dst, aside.name, std::strerror(-rc));
    // A file goes back, with the side file it was given, only where neither
    // of their names held anything: one that replaced a file keeps its new
    // side file (the earlier file is gone), and a side file that replaced
    // one keeps its file.
    const bool side_replaced = f->side ? !side_new : aside.device || aside.inode;
    if (f->stats->made && data_new && !side_replaced) {
        const char *made_side = nullptr;
        if (side_new && f->fork.made)
            made_side = side_name;
        const std::string folder(f->dst, size_t(name - f->dst));
        (void)hostfs_made_add(f->stats->made, f->dir, folder.c_str(), name, made_side);
    }
    return 0;
}

// Whether name in the destination's folder is the source's host file.
bool is_source(const copy_file_t *f, const char *name)
{
    struct stat st;
    return f->source && fstatat(f->dir, name, &st, 0) == 0 && st.st_dev == f->source->st_dev &&
           st.st_ino == f->source->st_ino;
}

// The way to the folder path a copy writes into, looked at as every
// output's is: no neighbour's link on it leads where its owner could not
// write itself. 0, or the refusal, recorded.
int look_way(const char *path, copy_stats_t *stats)
{
    char refused[kSaid];
    int rc = output_door_look(path, refused, sizeof refused);
    if (rc < 0)
        record(stats, "%s", refused);
    return rc;
}

int copy_file(copy_file_t *f)
{
    f->data.fd = f->fork.fd = -1;
    size_t name_at = 0;
    // Each file, alone or an entry of a folder's copy, reaches its folder
    // through no neighbour's link on the way, read once and opened as read
    // (what stands at the name is out_open's to judge): a link put on the
    // way while a tree is copied is refused there, not followed.
    char refused[kSaid] = "";
    if (f->into >= 0) {
        const char *slash = std::strrchr(f->dst, '/');
        name_at = slash ? size_t(slash - f->dst) + 1 : 0;
        f->dir = fcntl(f->into, F_DUPFD_CLOEXEC, 0);
        if (f->dir < 0)
            f->dir = minus_errno();
    } else {
        f->dir = host_path::open_folder(f->dst, &name_at, refused, sizeof refused);
    }
    const char *name = f->dst + name_at;
    char side_name[NAME_MAX + 3];
    int rc = f->dir;
    if (rc >= 0 && (!*name || std::snprintf(side_name, sizeof side_name, "._%s", name) >=
                                  (int)sizeof side_name))
        rc = !*name ? -EISDIR : -ENAMETOOLONG;
    if (rc < 0 && *refused) {
        record(f->stats, "%s", refused);
        return rc;
    }
    if (rc < 0) {
        record(f->stats, "cannot create '%s': %s", f->dst, std::strerror(-rc));
        return rc;
    }
    // What a run stopped dead left here is settled before this copy adds to
    // it (a folder's copy settles each folder once, as it enters it).
    if (f->alone)
        copy_temps_settle(f->dir);
    // Nor is the run's own standard output written as a file.
    if ((rc = output_door_not_standard_output_at(f->dir, name, f->dst, refused, sizeof refused)) <
        0) {
        record(f->stats, "%s", refused);
        return rc;
    }
    // Written to, the source would be read as it is overwritten. A link at
    // the name is followed here (the copy refuses to write through one), so
    // that a link to the source is told as the source.
    if (is_source(f, name)) {
        record(f->stats, "'%s' and '%s' are the same file", f->src, f->dst_given);
        return -EINVAL;
    }
    // Nor is the source replaced or cleared away as the side file of its
    // copy (a "._" file copied to the name it would be the side file of).
    if (is_source(f, side_name)) {
        f->side = nullptr;
        f->side_length = 0;
        f->side_is_source = true;
    }
    // Refused before anything is written, as the copy would refuse it.
    const judged_file_t judged = {
        f->src, f->dst, name, f->side ? 1 : 0, f->alone, f->side_is_source, 0, f->side != nullptr,
        0};
    if ((rc = judge_file(into_of(f->dir), judged, f->stats)) < 0)
        return rc;
    // The data first: a pair's data never outlives its side file's
    // temporary (see copy_file_steps).
    rc = copy_file_steps(f, name, side_name);
    if (rc < 0) {
        out_discard(&f->data, f->dir);
        out_discard(&f->fork, f->dir);
    }
    return rc;
}

}  // namespace

int files_read_whole(const char *path, uint8_t **bytes, size_t *length)
{
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc = vfs_open(path, &handle, &ops);
    if (rc < 0)
        return rc;
    size_t capacity = 4096, used = 0;
    auto *buffer = static_cast<uint8_t *>(std::malloc(capacity));
    rc = buffer ? 0 : -12;
    while (rc == 0) {
        if (used == capacity) {
            if (capacity == kForkMax) {
                rc = -27;
                break;
            }
            auto *more = static_cast<uint8_t *>(std::realloc(buffer, capacity * 2));
            if (!more) {
                rc = -12;
                break;
            }
            buffer = more;
            capacity *= 2;
        }
        size_t count = 0;
        rc = ops->pread(handle, (int64_t)used, buffer + used, capacity - used, &count);
        if (rc < 0 || count == 0)
            break;
        rc = 0;
        used += count;
    }
    ops->close(handle);
    if (rc < 0) {
        std::free(buffer);
        return rc;
    }
    *bytes = buffer;
    *length = used;
    return 0;
}

namespace {

// One file's copy, alone or as an entry of a folder being copied (whose
// copy holds the folder it is copied into in into; else -1).
int copy_one(const char *src, const char *dst_path, copy_stats_t *stats, bool alone, int into)
{
    char dst[VFS_PATH_MAX];
    int rc = host_target(dst_path, dst, stats);
    if (rc < 0)
        return rc;
    const char *slash = std::strrchr(dst, '/');
    if (copy_temp_name_reserved(slash ? slash + 1 : dst)) {
        record(stats, "cannot create '%s': the name is kept for temporaries", dst);
        return -EINVAL;
    }
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    source_note_failure(nullptr);
    if ((rc = vfs_open(src, &handle, &ops)) < 0) {
        record(stats, "cannot open source '%s': %s", src, source_failure_text(rc));
        return rc;
    }
    // A host file is known by its identity, and a new copy of it is no more
    // open than it is.
    char host[VFS_PATH_MAX];
    struct stat source;
    bool on_host = host_file_of(src, host, sizeof host, &source);
    side_t side;
    if ((rc = build_side(src, on_host ? host : nullptr, dst, &side, stats)) < 0) {
        ops->close(handle);
        return rc;
    }
    copy_file_t f = {};
    f.src = src;
    f.dst = dst;
    f.dst_given = dst_path;
    f.source = on_host ? &source : nullptr;
    f.side = side.bytes;
    f.side_length = side.length;
    f.mode = on_host ? source.st_mode & 0777 : files_held_bits(src, false);
    f.side_mode = side.mode;
    f.alone = alone;
    f.stats = stats;
    f.handle = handle;
    f.ops = ops;
    f.dir = -1;
    f.into = into;
    rc = copy_file(&f);
    if (f.dir >= 0)
        close(f.dir);
    std::free(side.bytes);
    ops->close(handle);
    if (rc < 0)
        return rc;
    stats->files++;
    stats->bytes += f.length + f.side_length;
    return 0;
}

}  // namespace

int files_copy_file(const char *src, const char *dst_path, copy_stats_t *stats)
{
    temp_ledger_scope ledger;
    std::string why;
    int rc = ledger.ready(&why);
    if (rc < 0) {
        record(stats, "%s", why.c_str());
        return rc;
    }
    return ledger_said(ledger, copy_one(src, dst_path, stats, true, -1), stats);
}

namespace {

// The host folders a copy is inside, innermost first: a link that leads back
// to one of them would have the copy go round for as long as paths grow.
struct folder_chain_t {
    uint64_t device, inode;
    const folder_chain_t *up;
    // Joins the folder src names on the host to the chain; false when it is
    // on it already. A folder off the host (in a container) has no loop.
    bool enter(const char *src, const folder_chain_t *chain)
    {
        char path[VFS_PATH_MAX];
        struct stat st;
        *this = {0, 0, chain};
        if (vfs_make_absolute(src, path, sizeof path) < 0 || stat(path, &st) != 0)
            return true;
        device = uint64_t(st.st_dev);
        inode = uint64_t(st.st_ino);
        for (const folder_chain_t *at = chain; at; at = at->up)
            if (at->inode && at->device == device && at->inode == inode)
                return false;
        return true;
    }
};

int copy_entry(const char *src, const char *dst_path, copy_stats_t *stats,
               const folder_chain_t *chain, int into);

// The folder dst names itself, held (O_PATH) where the one reading of the
// name finds one; else -1.
int hold_folder(const char *dst)
{
    host_path::way_t way;
    char refused[8];
    return host_path::walk_folder(dst, &way, refused, sizeof refused) == 0 && way.is_folder
               ? way.dir.release()
               : -1;
}

// The folder name in the folder held as parent, held to read and write into
// (no link at the name followed), or -1.
int enter_folder(int parent, const char *name)
{
    host_path::held_t held(openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int fd = held.fd >= 0 ? host_path::readable(held.fd) : -1;
    return fd >= 0 ? fd : -1;
}

// The folder that holds what the host path dst names (its last name at
// *name_at), reached as every entry a copy writes reaches its own: a
// descriptor, or a negative errno with the refusal, where the way is
// refused, in refused.
int folder_of(const char *dst, size_t *name_at, char *refused, size_t size)
{
    refused[0] = 0;
    return host_path::open_folder(dst, name_at, refused, size);
}

// The folder dst held open where it stands (-1 where it is not made yet),
// as a folder's copy into it judges it: one not made yet has the blocks of
// the disk it is to be made on.
into_t into_top(int dir, const char *dst)
{
    if (dir >= 0)
        return into_of(dir);
    size_t name_at = 0;
    char refused[kSaid];
    int parent = folder_of(dst, &name_at, refused, sizeof refused);
    into_t up;
    up.block = block_of(parent);
    up.holes = keeps_holes(parent);
    if (parent >= 0)
        close(parent);
    return into_of(-1, &up);
}

// Room in the ledger for what a folder's copy into the host folder dst
// (held open in dir, or -1 where it is not made yet) was judged to record,
// and room where dst is for its files, bytes and names, and where the data
// folder shares that disk for both: a line without it is refused before it
// writes anything, settled first where dst stands (what runs that are gone
// left there goes, and the room their ledgers took ahead with it). 0, or the
// negative errno, recorded.
int reserve_ledger(copy_stats_t *stats, const char *dst, int dir)
{
    std::string why;
    size_t name_at = 0;
    if (dir >= 0) {
        // Settled in the folder the walk held, not where its name leads now.
        const int readable = host_path::readable(dir);
        if (readable >= 0) {
            copy_temps_settle(readable);
            close(readable);
        }
    }
    char refused[kSaid];
    int parent = dir < 0 ? folder_of(dst, &name_at, refused, sizeof refused) : -1;
    // (A folder not made yet is made too.)
    const bool top = dir < 0;
    const temp_ledger_beside_t beside = {dir >= 0 ? dir : parent, dst,
                                         stats->disk_room + stats->largest +
                                             (top ? block_of(parent) : 0),
                                         stats->names + stats->names_ahead + (top ? 1 : 0)};
    if (top && parent >= 0) {
        bool fewest = false, long_always = false;
        const uint64_t fixed_free = fixed_entries_free(parent, &fewest, &long_always);
        count_fixed(fixed_free, fewest, fixed_entries_of(dst + name_at, long_always), stats);
    }
    int rc = 0;
    if (stats->fixed_room && stats->fixed_entries + stats->fixed_ahead > stats->fixed_room - 1) {
        record(stats,
               "'%s' holds a fixed number of entries%s can take no more than %llu, where "
               "this line makes %llu there (a long name takes several), so nothing is written; "
               "put them in a folder of their own there",
               top ? std::string(dst, name_at ? name_at - 1 : 0).c_str() : dst,
               stats->fixed_fewest ? ", and as how many cannot be read from the stick itself "
                                     "(no disk of this user's or root's is seen to serve it) "
                                     "it is counted at the fewest such a folder holds: it"
                                   : " and",
               (unsigned long long)(stats->fixed_room - 1),
               (unsigned long long)(stats->fixed_entries + stats->fixed_ahead));
        rc = -ENOSPC;
    }
    if (rc == 0)
        rc = temp_ledger_reserve(temp_ledger_current(), stats->ledger_room, &why, &beside);
    if (parent >= 0)
        close(parent);
    if (rc < 0 && !why.empty())
        record(stats, "%s", why.c_str());
    return rc;
}

// An entry of the folder src that no copy makes: a name of more than one
// component, or one kept for temporaries (which a listing would take for
// one of a stopped copy's); 0, or -22 with the reason recorded.
int refuse_entry(const char *name, const char *src, copy_stats_t *stats)
{
    const char *why = std::strchr(name, '/')          ? "not a single name"
                      : copy_temp_name_reserved(name) ? "the name is kept for temporaries"
                                                      : nullptr;
    if (why)
        record(stats, "refusing entry '%s' in '%s': %s", name, src, why);
    return why ? -22 : 0;
}

bool copied_with_its_file(const char *src, const name_list_t &names, const char *name);

// A folder held open for as long as it is in scope.
struct held_dir_t {
    int fd = -1;
    ~held_dir_t()
    {
        if (fd >= 0)
            close(fd);
    }
};

// A link at the name dst of a folder a copy makes, which no copy enters:
// another user's refused as the reading of the name refuses it (whose it
// is, where it leads), this user's as the kernel would. -ELOOP, recorded.
int refuse_link(const char *dst, copy_stats_t *stats)
{
    host_path::way_t way;
    char refused[kSaid];
    if (host_path::walk(dst, &way, refused, sizeof refused) < 0)
        record(stats, "%s", refused);
    else
        record(stats, "cannot create directory '%s': %s", dst, std::strerror(ELOOP));
    return -ELOOP;
}

// What the copy of the folder entry name meets in the folder into: where a
// folder stands at dst it is entered, held in *inner; anything else there
// is refused, as make_folder refuses it, and so is a new folder where no
// name can be made. 0, or the negative errno, recorded.
int judge_folder(const into_t &into, const char *name, const char *dst, held_dir_t *inner,
                 copy_stats_t *stats)
{
    struct stat st;
    if (into.dir < 0) {
        stats->disk_room += into.block;
        stats->names++;
        return 0;
    }
    int rc = 0;
    if (fstatat(into.dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        rc = errno == ENOENT ? -into.cannot_make : minus_errno();
        stats->disk_room += into.block;
        stats->names++;
        count_fixed(into.fixed_free, into.fixed_fewest, fixed_entries_of(name, into.fixed_long),
                    stats);
    } else if (S_ISLNK(st.st_mode))
        return refuse_link(dst, stats);
    else if (!S_ISDIR(st.st_mode))
        rc = -EEXIST;
    else
        inner->fd = openat(into.dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rc < 0)
        record(stats, "cannot create directory '%s': %s", dst, std::strerror(-rc));
    return rc;
}

// Whether the container's file src brings a side file (build_side), told
// without reading its resource fork: the container gives it one, or Finder
// information that says something, or a "._" member beside it.
bool container_brings_side(const char *src)
{
    char path[VFS_PATH_MAX];
    vfs_stat_t st;
    if (std::snprintf(path, sizeof path, "%s/rsrc/_raw", src) < int(sizeof path) &&
        vfs_stat(path, &st) == 0 && st.size)
        return true;
    uint8_t *finf = nullptr;
    size_t length = 0;
    static const uint8_t zeros[32] = {};
    const bool finder = std::snprintf(path, sizeof path, "%s/finf", src) < int(sizeof path) &&
                        files_read_whole(path, &finf, &length) == 0 && length == 32 &&
                        std::memcmp(finf, zeros, 32) != 0;
    std::free(finf);
    return finder || container_side_path(src, path, sizeof path);
}

// What the copy of a container's file of size bytes writes of its data on
// a disk of blocks of block bytes: where its source tells of holes (a sparse
// archive member) and the disk keeps them (holes), the blocks of its data
// alone, as copy_data seeks over them; else the whole, as a disk that keeps
// no holes writes them.
uint64_t data_held(const char *src, uint64_t size, uint64_t block, bool holes)
{
    if (size <= kChunk || !holes)
        return in_blocks(size, block);
    int error = 0;
    source_t *shape = vfs_open_source(src, 0, &error);
    if (!shape)
        return in_blocks(size, block);
    uint64_t held = 0, offset = 0, counted = 0;  // counted: the blocks up to there
    for (int extents = 0; offset < size; extents++) {
        uint64_t start = 0, length = 0;
        const int kind = extents < (1 << 16) ? source_extent(shape, offset, &start, &length)
                                             : SOURCE_EXTENT_NONE;
        // (A piece of data may be told by its bounds alone.)
        const bool told = offset >= start && offset - start < length;
        const uint64_t end = told ? std::min(size, start + length) : size;
        if (!told || kind != SOURCE_EXTENT_ZERO) {
            const uint64_t from = std::max(counted, offset / block * block);
            const uint64_t to = in_blocks(end, block);
            held += to > from ? to - from : 0;
            counted = std::max(counted, to);
        }
        offset = end;
    }
    source_release(shape);
    return held;
}

// The tree under the folder src, whose names are given, judged before the
// copy into the host folder dst (into, as it stands) writes its first byte,
// so that a refusal leaves the destination as it was (an archive's list is
// at hand; a host folder is walked once before it is copied): every name
// that no copy makes, and every entry standing in the destination that the
// copy would refuse to replace or take away, met in the copy's order and
// refused in its words. A folder that cannot be read, or that a link leads
// back to, is left for the copy to meet and say so. 0, or a negative errno
// with the reason recorded.
int refuse_tree(const char *src, const name_list_t &names, const char *dst, const into_t &into,
                copy_stats_t *stats, const folder_chain_t *chain)
{
    for (size_t i = 0; i < names.count; i++)
        if (int rc = refuse_entry(names.names[i], src, stats))
            return rc;
    // As room is reckoned ahead, a host folder's file brings the "._" file
    // listed beside it, and a container's one where the container gives it
    // a fork or Finder information, or a "._" member (an archive's root
    // resolves to its file).
    char host[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    struct stat folder;
    const bool on_host = vfs_resolve_path(src, host, sizeof host, nullptr, &mount, nullptr) == 0 &&
                         !mount && stat(host, &folder) == 0 && S_ISDIR(folder.st_mode);
    for (size_t i = 0; i < names.count; i++) {
        char from[VFS_PATH_MAX], to[VFS_PATH_MAX];
        vfs_stat_t st;
        if (join_pair(from, to, src, dst, names.names[i]) < 0 || vfs_stat(from, &st) != 0)
            continue;
        if (!(st.type & VFS_TYPE_DIR)) {
            const judged_file_t file = {
                from,
                to,
                to + std::strlen(to) - std::strlen(names.names[i]),
                -1,
                false,
                false,
                st.size,
                on_host ? names.holds(("._" + std::string(names.names[i])).c_str())
                        : container_brings_side(from),
                on_host ? st.size : data_held(from, st.size, into.block, into.holes)};
            int rc = copied_with_its_file(src, names, names.names[i])
                         ? 0
                         : judge_file(into, file, stats);
            if (rc < 0)
                return rc;
            continue;
        }
        held_dir_t inner;
        if (int rc = judge_folder(into, names.names[i], to, &inner, stats))
            return rc;
        folder_chain_t here;
        name_list_t inner_names;
        int open_error = 0;
        if (!here.enter(from, chain) || read_names(from, &inner_names, &open_error) != 0)
            continue;
        if (int rc = refuse_tree(from, inner_names, to, into_of(inner.fd, &into), stats, &here))
            return rc;
    }
    return 0;
}

// Whether the entry name of the folder src is the side file of another
// entry there, copied with it (see build_side) rather than on its own: a
// regular "._" file of a host folder beside a file that is not a folder, or
// such a member of a container beside a file with no fork of its own.
bool copied_with_its_file(const char *src, const name_list_t &names, const char *name)
{
    if (std::strncmp(name, "._", 2) || !name[2])
        return false;
    const bool listed = names.holds(name + 2);
    char folder[VFS_PATH_MAX], side[VFS_PATH_MAX], file[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    struct stat st;
    if (!listed || vfs_resolve_path(src, folder, sizeof folder, nullptr, &mount, nullptr) != 0)
        return false;
    // (An archive's own root resolves to its host file, not a folder.)
    if (!mount && stat(folder, &st) == 0 && S_ISDIR(st.st_mode))
        return util_path_join(side, sizeof side, folder, name) &&
               util_path_join(file, sizeof file, folder, name + 2) && stat(side, &st) == 0 &&
               S_ISREG(st.st_mode) && stat(file, &st) == 0 && !S_ISDIR(st.st_mode);
    vfs_stat_t member;
    side_t forks = {};
    bool paired = util_path_join(file, sizeof file, src, name + 2) &&
                  vfs_stat(file, &member) == 0 && member.type == VFS_TYPE_FILE &&
                  container_side_path(file, side, sizeof side) &&
                  fork_side(file, file, &forks, nullptr) == 0 && !forks.bytes;
    std::free(forks.bytes);
    return paired;
}

// The names the host folder dir holds, spelt as it lists them.
void spelled_in(const char *dir, std::unordered_set<std::string> *names)
{
    if (DIR *d = opendir(dir)) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names->insert(e->d_name);
        closedir(d);
    }
}

// The names a folder of the destination lists, as this line's writes leave
// them, and which of them stand at a file this line wrote there.
struct spelled_t {
    std::unordered_set<std::string> names, mine;
    bool read = false;
    // Whether this line wrote the listed name: the side file beside a file
    // this line wrote is this line's too.
    bool is_mine(const std::string &listed) const
    {
        return mine.count(listed) || (!listed.compare(0, 2, "._") && mine.count(listed.substr(2)));
    }
};

// Whether a and b are one name to any destination that takes two names
// for one: the same but for the case of ASCII letters.
bool ascii_twins(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && !strncasecmp(a.c_str(), b.c_str(), a.size());
}

// Whether the files at a and b hold the same bytes (both read whole, up
// to a bound: false past it).
bool same_bytes(const std::string &a, const std::string &b)
{
    constexpr uint64_t kCompared = 1u << 20;
    uint8_t *x = nullptr, *y = nullptr;
    size_t nx = 0, ny = 0;
    const bool same = hostfs_read_file(a.c_str(), kCompared, &x, &nx) == 0 &&
                      hostfs_read_file(b.c_str(), kCompared, &y, &ny) == 0 && nx == ny &&
                      (!nx || !std::memcmp(x, y, nx));
    std::free(x);
    std::free(y);
    return same;
}

// Which name the folder dir lists is the entry that the destination answers
// name with (at, a name it does not list): where the destination shows it
// as one entry, by its identity; else by a name the same but for the case
// of its ASCII letters; else, where a stick numbers a file anew under each
// name it takes for it, the one listed name whose look shows all the look
// at name shows and whose bytes are those read at name. "" where nothing
// tells one listed name from another.
std::string answered_by(const char *dir, const spelled_t &spelled, const std::string &name,
                        const struct stat &at)
{
    auto same = [](const timespec &a, const timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    const std::string there = std::string(dir) + "/" + name;
    std::vector<std::string> alike;
    for (const std::string &listed : spelled.names) {
        const std::string path = std::string(dir) + "/" + listed;
        struct stat st;
        if (ascii_twins(listed, name))
            return listed;
        if (lstat(path.c_str(), &st) != 0 || st.st_dev != at.st_dev)
            continue;
        if (st.st_ino == at.st_ino)
            return listed;
        if (st.st_mode == at.st_mode && st.st_size == at.st_size && same(st.st_mtim, at.st_mtim) &&
            same(st.st_ctim, at.st_ctim))
            alike.push_back(listed);
    }
    if (alike.size() > 1 && S_ISREG(at.st_mode))
        alike.erase(std::remove_if(alike.begin(), alike.end(),
                                   [&](const std::string &listed) {
                                       return !same_bytes(std::string(dir) + "/" + listed, there);
                                   }),
                    alike.end());
    return alike.size() == 1 ? alike[0] : std::string();
}

// Whether the entry at the name (at, its look) of the host folder dir is a
// file this line wrote there, as the destination answers the name: the one
// the folder lists under it, else the one it takes it for (where the folder
// lists only this line's files, or only others, any). Where nothing tells
// which (a file this line wrote and an earlier one alike to the byte), it
// is taken for this line's: passed over and said, nothing is lost. What it
// takes it for goes to *twin ("" where it lists it so).
bool wrote_there(const char *dir, const spelled_t &spelled, const std::string &name,
                 const struct stat &at, std::string *twin)
{
    twin->clear();
    if (spelled.names.count(name))
        return spelled.is_mine(name);
    size_t mine = 0;
    for (const std::string &listed : spelled.names)
        mine += spelled.is_mine(listed);
    if (!mine || mine == spelled.names.size())
        return mine > 0;
    *twin = answered_by(dir, spelled, name, at);
    return twin->empty() || spelled.is_mine(*twin);
}

// The entries of the folder src, whose names are given, copied into the
// host folder dst (held in into, where the copy holds it; else -1): each
// entry is written in the folder held, by its name there.
int copy_names(const char *src, const name_list_t &names, const char *dst, copy_stats_t *stats,
               const folder_chain_t *here, int into)
{
    // A destination that takes two names for one (a FAT or exFAT stick, a
    // case-blind folder) holds what this copy wrote under one name when it
    // comes to the other, as two members of a Mac archive that fold to one,
    // whatever letters they use: an entry written there would leave a file
    // under one name holding another's data, so it is passed over, said.
    // Which names the destination takes for one is its own to tell, and
    // which files this line wrote is told by the names they stand at as
    // the folder lists them, kept as this line's writes change them: an
    // earlier line's file, under any spelling, is written over as ever,
    // whatever its size and times. What the folder lists is read where a
    // name the copy writes is found there already, and again after a write
    // at a name it took for another.
    spelled_t spelled;
    for (size_t i = 0; i < names.count; i++) {
        char from[VFS_PATH_MAX], to[VFS_PATH_MAX];
        struct stat st;
        if (copied_with_its_file(src, names, names.names[i]))
            continue;
        if (int rc = join_pair(from, to, src, dst, names.names[i]); rc < 0)
            return rc;
        const std::string name = names.names[i];
        std::string twin;
        bool other_name = false;
        if ((into >= 0 ? fstatat(into, names.names[i], &st, AT_SYMLINK_NOFOLLOW)
                       : lstat(to, &st)) == 0) {
            if (!spelled.read)
                spelled_in(dst, &spelled.names);
            spelled.read = true;
            if (wrote_there(dst, spelled, name, st, &twin)) {
                files_printf("passed over '%s': %s\n", from,
                             held_under_another_name(nullptr).c_str());
                continue;
            }
            other_name = !spelled.names.count(name);
        }
        if (int rc = copy_entry(from, to, stats, here, into); rc < 0)
            return rc;
        if (!other_name) {
            spelled.names.insert(name);
            spelled.mine.insert(name);
            continue;
        }
        // Written at a name the folder listed otherwise: what it lists now
        // says which spelling the file took.
        std::unordered_set<std::string> now;
        spelled_in(dst, &now);
        std::string took = now.count(name) ? name : twin;
        for (const std::string &listed : now)
            if (!spelled.names.count(listed))
                took = listed;
        spelled.names.swap(now);
        if (took.empty() && (into >= 0 ? fstatat(into, names.names[i], &st, AT_SYMLINK_NOFOLLOW)
                                       : lstat(to, &st)) == 0)
            took = answered_by(dst, spelled, name, st);
        if (!took.empty())
            spelled.mine.insert(took);
    }
    return 0;
}

// What the folder src holds, copied into the host folder dst.
int copy_folder_entries(const char *src, const char *dst, copy_stats_t *stats,
                        const folder_chain_t *here, int into)
{
    name_list_t names;
    int open_error = 0;
    int rc = read_names(src, &names, &open_error);
    if (rc < 0)
        return rc;
    for (size_t i = 0; i < names.count; i++)
        if ((rc = refuse_entry(names.names[i], src, stats)) < 0)
            return rc;
    return copy_names(src, names, dst, stats, here, into);
}

// A folder a copy makes at the host path dst: the permission bits of the
// folder it copies (all for one in a container) narrowed by the umask, as
// the kernel narrows them in making it, but open to its owner while it is
// filled; *final gets the bits it takes then (finish_folder). Held open in
// *fd. It is made in the folder into (held by the folder's copy it is an
// entry of), or where the one reading of dst reaches, no link on the way
// followed (a refusal of the way in refused). 0 or a negative errno;
// -EEXIST with what stands at the name in *standing, and a folder there
// held in *inner (to read and write into; else -1). Where made is given,
// the folder made is recorded there.
int make_folder(const char *src, const char *dst, int into, int *fd, mode_t *final,
                struct stat *standing, int *inner, char *refused, size_t size, hostfs_made_t *made)
{
    char host[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    struct stat st;
    mode_t bits = vfs_resolve_path(src, host, sizeof host, nullptr, &mount, nullptr) == 0 &&
                          !mount && stat(host, &st) == 0
                      ? st.st_mode & 0777
                      : files_held_bits(src, true);
    size_t name_at = 0;
    held_dir_t parent;
    *inner = -1;
    if (into >= 0) {
        const char *slash = std::strrchr(dst, '/');
        name_at = slash ? size_t(slash - dst) + 1 : 0;
        if ((parent.fd = fcntl(into, F_DUPFD_CLOEXEC, 0)) < 0)
            return minus_errno();
    } else if ((parent.fd = folder_of(dst, &name_at, refused, size)) < 0) {
        return parent.fd;
    }
    const char *name = dst + name_at;
    if (hostcall::mkdirat(parent.fd, name, bits | 0700) != 0) {
        int rc = minus_errno();
        if (rc == -EEXIST && fstatat(parent.fd, name, standing, AT_SYMLINK_NOFOLLOW) != 0)
            return minus_errno();
        if (rc == -EEXIST && S_ISDIR(standing->st_mode))
            *inner = enter_folder(parent.fd, name);
        return rc;
    }
    if (made)
        (void)hostfs_made_add(made, parent.fd, std::string(dst, name_at).c_str(), name);
    *fd = openat(parent.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0)
        return minus_errno();
    if (fstat(*fd, &st) != 0) {
        // Its final bits unknown, the folder keeps those it was made with.
        int rc = minus_errno();
        close(*fd);
        *fd = -1;
        return rc;
    }
    // A folder made in a set-group-ID folder inherits that bit, as what is
    // made in it then takes its group: the kernel gave it, and it stays.
    const mode_t inherited = st.st_mode & S_ISGID;
    *final = (st.st_mode & bits) | inherited;
    if ((st.st_mode & 0700) != 0700 &&
        hostcall::fchmod(*fd, (st.st_mode & 0777) | 0700 | inherited) != 0)
        return minus_errno();
    return 0;
}

// The folder made, filled (or not, after a failure): its own bits last.
int finish_folder(int fd, mode_t final)
{
    struct stat st;
    int rc = (fstat(fd, &st) == 0 && (st.st_mode & 07777) == final) ||
                     hostcall::fchmod(fd, final) == 0 || keeps_none(errno)
                 ? 0
                 : minus_errno();
    close(fd);
    return rc;
}

int copy_entry(const char *src, const char *dst_path, copy_stats_t *stats,
               const folder_chain_t *chain, int into)
{
    vfs_stat_t st;
    int rc = vfs_stat(src, &st);
    if (rc < 0)
        return rc;
    if (!(st.type & VFS_TYPE_DIR))
        return copy_one(src, dst_path, stats, !chain, into);
    folder_chain_t here;
    if (!here.enter(src, chain)) {
        record(stats, "cannot copy '%s': a link leads back to a folder it is in", src);
        return -ELOOP;
    }
    char dst[VFS_PATH_MAX];
    if ((rc = host_target(dst_path, dst, stats)) < 0)
        return rc;
    if (!chain) {
        if ((rc = look_way(dst, stats)) < 0)
            return rc;
        name_list_t names;
        int open_error = 0;
        held_dir_t at;
        at.fd = hold_folder(dst);
        if (read_names(src, &names, &open_error) == 0 &&
            (rc = refuse_tree(src, names, dst, into_top(at.fd, dst), stats, &here)) < 0)
            return rc;
        if ((rc = reserve_ledger(stats, dst, at.fd)) < 0)
            return rc;
    }
    int made = -1;
    mode_t final = 0;
    struct stat host;
    char refused[kSaid] = "";
    held_dir_t inner;
    rc = make_folder(src, dst, into, &made, &final, &host, &inner.fd, refused, sizeof refused,
                     stats->made);
    if (rc == 0) {
        stats->dirs++;
    } else if (rc == -17) {
        if (S_ISLNK(host.st_mode))
            return refuse_link(dst, stats);
        if (!S_ISDIR(host.st_mode)) {
            record(stats, "cannot create directory '%s': %s", dst, std::strerror(EEXIST));
            return -17;
        }
        if (chain && inner.fd >= 0)  // (the top folder's was settled before its room was taken)
            copy_temps_settle(inner.fd);
        else if (chain)
            copy_temps_settle_path(dst);
    } else {
        if (made >= 0)
            finish_folder(made, final);
        if (*refused)
            record(stats, "%s", refused);
        else
            record(stats, "cannot create directory '%s': %s", dst, std::strerror(-rc));
        return rc;
    }
    if (made >= 0)
        inner.fd = fcntl(made, F_DUPFD_CLOEXEC, 0);
    rc = copy_folder_entries(src, dst, stats, &here, inner.fd);
    int finished = made >= 0 ? finish_folder(made, final) : 0;
    if (finished < 0 && rc == 0) {
        rc = finished;
        record(stats, "cannot keep the permissions of '%s': %s", dst, std::strerror(-rc));
    }
    return rc;
}

}  // namespace

int files_copy_entry(const char *src, const char *dst_path, copy_stats_t *stats)
{
    temp_ledger_scope ledger;
    std::string why;
    int rc = ledger.ready(&why);
    if (rc < 0) {
        record(stats, "%s", why.c_str());
        return rc;
    }
    return ledger_said(ledger, copy_entry(src, dst_path, stats, nullptr, -1), stats);
}

int files_copy_tree(const char *src, const char *dst_path, uint64_t *files, uint64_t *bytes,
                    char *message, size_t message_size, hostfs_made_t *made)
{
    if (message && message_size)
        message[0] = 0;
    temp_ledger_scope ledger;
    copy_stats_t stats = {};
    hostfs_made_t own;
    stats.made = made ? made : &own;
    name_list_t names;
    int open_error = 0;
    char dst[VFS_PATH_MAX];
    folder_chain_t top;
    top.enter(src, nullptr);
    std::string why;
    int rc = ledger.ready(&why);
    if (rc < 0)
        record(&stats, "%s", why.c_str());
    if (rc == 0)
        rc = host_target(dst_path, dst, &stats);
    if (rc == 0)
        rc = look_way(dst, &stats);
    if (rc == 0) {
        rc = read_names(src, &names, &open_error);
        if (open_error)
            record(&stats, "cannot open '%s': %s", src, std::strerror(-open_error));
    }
    for (size_t i = 0; rc == 0 && i < names.count; i++)
        if (std::strchr(names.names[i], '/')) {
            record(&stats, "refusing entry '%s': not a single name", names.names[i]);
            rc = -22;
        }
    held_dir_t at, into;
    if (rc == 0) {
        at.fd = hold_folder(dst);
        rc = refuse_tree(src, names, dst, into_top(at.fd, dst), &stats, &top);
    }
    if (rc == 0)
        rc = reserve_ledger(&stats, dst, at.fd);
    if (rc == 0) {
        // Made where the one reading of the name leads, as every folder
        // the copy makes under it.
        char refused[kSaid] = "";
        size_t name_at = 0;
        held_dir_t parent;
        if ((parent.fd = folder_of(dst, &name_at, refused, sizeof refused)) < 0)
            rc = parent.fd;
        else if (!dst[name_at] || hostcall::mkdirat(parent.fd, dst + name_at, 0777) != 0)
            rc = dst[name_at] ? minus_errno() : -EEXIST;
        else
            (void)hostfs_made_add(stats.made, parent.fd, std::string(dst, name_at).c_str(),
                                  dst + name_at);
        const bool stood = rc == -17;
        rc = stood ? 0 : rc;
        // Its entries are written in the folder held there, and what runs
        // that are gone left in one that stood is settled there first.
        if (rc == 0)
            into.fd = enter_folder(parent.fd, dst + name_at);
        if (stood && at.fd < 0 && into.fd >= 0)
            copy_temps_settle(into.fd);
        if (rc < 0 && *refused)
            record(&stats, "%s", refused);
        else if (rc < 0)
            record(&stats, "cannot create directory '%s': %s", dst, std::strerror(-rc));
    }
    if (rc == 0)
        rc = copy_names(src, names, dst, &stats, &top, into.fd);
    rc = ledger_said(ledger, rc, &stats);
    // Stopped for any reason, it takes back what it made, the last first,
    // and says what stays.
    std::string left;
    if (!made && rc < 0 && hostfs_made_take_back(&own, &left) < 0) {
        const std::string said = stats.message.empty() ? std::strerror(-rc) : stats.message;
        record(&stats, "%s; %s", said.c_str(), left.c_str());
    }
    if (!made)
        hostfs_made_release(&own);
    if (files)
        *files = stats.files;
    if (bytes)
        *bytes = stats.bytes;
    if (rc < 0 && message && message_size)
        std::snprintf(message, message_size, "%s",
                      stats.message.empty() ? std::strerror(-rc) : stats.message.c_str());
    return rc;
}

namespace {

// Whether a copy to dst copies into the folder it names: on the host, as
// the one reading of the name finds it (another user's link there or on
// the way is not followed to tell: the copy to the name itself then meets
// it, and refuses it in its words); in a container, as it lists it.
bool copy_into_folder(const char *dst)
{
    char path[VFS_PATH_MAX], host[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    vfs_stat_t st;
    if (vfs_make_absolute(dst, path, sizeof path) != 0 ||
        vfs_resolve_path(path, host, sizeof host, nullptr, &mount, nullptr) != 0 || mount)
        return vfs_stat(dst, &st) == 0 && (st.type & VFS_TYPE_DIR);
    host_path::way_t way;
    char refused[kSaid];
    return host_path::walk(host, &way, refused, sizeof refused) == 0 &&
           (way.is_folder || (way.found && S_ISDIR(way.entry.st_mode)));
}

}  // namespace

int files_cp(const char *src, const char *dst, bool recursive, char *message, size_t message_size)
{
    bool has_message = message && message_size;
    if (has_message)
        message[0] = 0;
    if (!src || !dst) {
        if (has_message)
            std::snprintf(message, message_size, "usage: files.cp <src> <dst> [recursive]");
        return -22;
    }
    vfs_stat_t st;
    int rc = vfs_stat(src, &st);
    if (rc < 0) {
        if (has_message)
            std::snprintf(message, message_size, "cp: cannot stat '%s': %s", src,
                          std::strerror(-rc));
        return rc;
    }
    if ((st.type & VFS_TYPE_DIR) && !recursive) {
        if (has_message)
            std::snprintf(message, message_size, "cp: omitting directory '%s' (use recursive=true)",
                          src);
        return -21;
    }
    char target[VFS_PATH_MAX];
    std::snprintf(target, sizeof target, "%s", dst);
    if (copy_into_folder(dst)) {
        const char *slash = std::strrchr(src, '/');
        const char *last = slash ? slash + 1 : src;
        if (std::strlen(last) > 255 ||
            (*last && !util_path_join(target, sizeof target, dst, last))) {
            if (has_message)
                std::snprintf(message, message_size, "cp: copy failed: %s", std::strerror(36));
            return -36;
        }
    }
    if ((st.type & VFS_TYPE_DIR) && holds_target(src, target)) {
        if (has_message)
            std::snprintf(message, message_size, "files.cp: cannot copy '%s' into itself", src);
        return -EINVAL;
    }
    copy_stats_t stats = {};
    rc = files_copy_entry(src, target, &stats);
    if (rc < 0) {
        if (has_message)
            std::snprintf(message, message_size,
                          stats.message.empty() ? "cp: copy failed: %s" : "cp: %s",
                          stats.message.empty() ? std::strerror(-rc) : stats.message.c_str());
        return rc;
    }
    if (stats.dirs)
        files_printf("copied %llu file(s), %llu byte(s), %llu dir(s) created\n",
                     (unsigned long long)stats.files, (unsigned long long)stats.bytes,
                     (unsigned long long)stats.dirs);
    else
        files_printf("copied %llu file(s), %llu byte(s)\n", (unsigned long long)stats.files,
                     (unsigned long long)stats.bytes);
    return 0;
}
