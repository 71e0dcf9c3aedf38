// Folders that hold a fixed number of entries: the root folder of a FAT12 or
// FAT16 disk has room for as many as its boot sector gives it, whatever
// room the disk has, and a long name takes several of them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files/copy_internal.h"

namespace {

constexpr unsigned long kMsdosMagic = 0x4d44UL;
constexpr unsigned long kFuseMagic = 0x65735546UL;
// A FAT12 or FAT16 disk has fewer clusters than this; a FAT32 one, whose
// root folder grows as any other, has more.
constexpr uint64_t kFat32Clusters = 65525;
// The fewest entries a FAT12 or FAT16 format gives its root folder (one
// sector of 512 bytes): what a root folder whose own number cannot be read
// from its disk is counted against.
constexpr uint64_t kFewestRootEntries = 16;

// Whether name is a short name as it stands (eight capitals or digits at
// most, a dot and three more), which takes one entry and no long one.
bool is_short(const char *name)
{
    const char *dot = std::strchr(name, '.');
    const size_t base = dot ? size_t(dot - name) : std::strlen(name);
    const size_t extension = dot ? std::strlen(dot + 1) : 0;
    if (base == 0 || base > 8 || extension > 3 ||
        (dot && (!extension || std::strchr(dot + 1, '.'))))
        return false;
    for (const char *c = name; *c; c++)
        if (c != dot && !((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                          std::strchr("!#$%&'()-@^_`{}~", *c)))
            return false;
    return true;
}

// Who mounted the mount of device where it is fusefat's, as its mountinfo
// line's super options say (user_id=N; (uid_t)-1 where they name none);
// false where it is not fusefat's.
bool fusefat_mounter_of(dev_t device, uid_t *user)
{
    FILE *info = std::fopen("/proc/self/mountinfo", "re");
    if (!info)
        return false;
    char line[4096];
    const std::string id =
        " " + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + " ";
    bool found = false;
    while (!found && std::fgets(line, sizeof line, info)) {
        // "<id> <parent> <major:minor> <root> <mount point> ... - <type>
        // <source> <super options>"; a line longer than line is passed
        // over whole, so that no part of it is taken for a line.
        if (!std::strchr(line, '\n')) {
            while (std::fgets(line, sizeof line, info) && !std::strchr(line, '\n'))
                ;
            continue;
        }
        const char *number = std::strchr(line, ' ');
        number = number ? std::strchr(number + 1, ' ') : nullptr;
        const char *tail = std::strstr(line, " - ");
        if (!number || !tail || std::strncmp(number, id.c_str(), id.size()) ||
            std::strncmp(tail + 3, "fuse.fusefat ", 13))
            continue;
        found = true;
        *user = uid_t(-1);
        const char *options = std::strchr(tail + 16, ' ');
        for (const char *o = options; o && *o; o = std::strchr(o + 1, ',')) {
            char *end = nullptr;
            const unsigned long n =
                std::strncmp(o + 1, "user_id=", 8) ? 0 : std::strtoul(o + 9, &end, 10);
            if (end && end != o + 9 && (*end == ',' || *end == '\n' || !*end))
                *user = uid_t(n);
        }
    }
    std::fclose(info);
    return found;
}

// A FAT disk's shape: its clusters, their bytes, and the entries of its
// root folder (0 for a FAT32 one, whose root folder grows as any other).
struct fat_shape_t {
    uint64_t clusters, cluster_bytes, root_entries;
};

// The shape the boot sector boot gives; false where it gives none.
bool shape_of(const uint8_t *boot, fat_shape_t *shape)
{
    auto at16 = [boot](int i) { return uint32_t(boot[i] | boot[i + 1] << 8); };
    auto at32 = [&](int i) { return at16(i) | at16(i + 2) << 16; };
    const uint32_t sector = at16(11), per_cluster = boot[13], reserved = at16(14), fats = boot[16],
                   root = at16(17);
    const uint64_t total = at16(19) ? at16(19) : at32(32);
    const uint64_t fat = at16(22) ? at16(22) : at32(36);
    if (sector < 512 || sector > 4096 || (sector & (sector - 1)) || !per_cluster ||
        (per_cluster & (per_cluster - 1)) || !reserved || !fats || !fat)
        return false;
    const uint64_t before = reserved + fats * fat + (uint64_t(root) * 32 + sector - 1) / sector;
    if (before >= total)
        return false;
    shape->clusters = (total - before) / per_cluster;
    shape->cluster_bytes = uint64_t(sector) * per_cluster;
    shape->root_entries = shape->clusters < kFat32Clusters ? root : 0;
    return true;
}

// Whether the descriptor fd of the process pid (fds: its folder of
// descriptors, in proc, the open /proc) is the FUSE device of the
// connection the kernel numbers connection, as its fdinfo says.
bool serves(int proc, const char *pid, int fds, const char *fd, unsigned long connection)
{
    char link[16];
    if (readlinkat(fds, fd, link, sizeof link) != 9 || std::memcmp(link, "/dev/fuse", 9))
        return false;
    const int info =
        openat(proc, (std::string(pid) + "/fdinfo/" + fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return false;
    char text[1024];
    const ssize_t got = read(info, text, sizeof text - 1);
    close(info);
    text[got > 0 ? got : 0] = 0;
    const char *at = std::strstr(text, "fuse_connection:");
    return at && std::strtoul(at + 16, nullptr, 10) == connection;
}

// The root entries of the disk the descriptor fd in fds holds (UINT64_MAX
// for a FAT32 one), where it is a file or a disk of user's or root's whose
// boot sector gives the shape shown; 0 otherwise.
uint64_t entries_held(int fds, const char *fd, uid_t user, const fat_shape_t &shown)
{
    struct stat st, held;
    // (Nothing else is opened: a device of another kind may act on it. It
    // is opened through the kernel's own link to what the server holds,
    // which no name stands for and O_NOFOLLOW would refuse.)
    if (fstatat(fds, fd, &st, 0) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) ||
        (st.st_uid != user && st.st_uid != 0))
        return 0;
    const int image = openat(fds, fd, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    uint8_t boot[512];
    fat_shape_t shape;
    const bool read_it = image >= 0 && fstat(image, &held) == 0 && held.st_dev == st.st_dev &&
                         held.st_ino == st.st_ino &&
                         pread(image, boot, sizeof boot, 0) == ssize_t(sizeof boot);
    if (image >= 0)
        close(image);
    if (!read_it || !shape_of(boot, &shape) || shape.clusters != shown.clusters ||
        shape.cluster_bytes != shown.cluster_bytes)
        return 0;
    return shape.root_entries ? shape.root_entries : UINT64_MAX;
}

// The root entries of the fusefat mount of device, which user mounted
// (UINT64_MAX for a FAT32 one; 0 where they cannot be read), from the disk
// its server reads: the kernel says which process's descriptor of the FUSE
// device serves the mount, so no process's name or arguments decide it,
// and that process and its disk are user's or root's alone.
uint64_t served_entries(dev_t device, uid_t user, const fat_shape_t &shown)
{
    const unsigned long connection = (unsigned long)major(device) << 20 | minor(device);
    DIR *processes = copy_internal::listing_of(AT_FDCWD, "/proc");
    if (!processes)
        return 0;
    const int proc = dirfd(processes);
    uint64_t entries = 0;
    bool served = false;
    while (!served) {
        const struct dirent *e = readdir(processes);
        struct stat st;
        if (!e)
            break;
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || fstatat(proc, e->d_name, &st, 0) != 0 ||
            st.st_uid != user)
            continue;
        DIR *fds = copy_internal::listing_of(proc, (std::string(e->d_name) + "/fd").c_str());
        if (!fds)
            continue;
        const int listed = dirfd(fds);
        for (const struct dirent *d; !served && (d = readdir(fds));)
            served = serves(proc, e->d_name, listed, d->d_name, connection);
        if (served) {
            rewinddir(fds);
            for (const struct dirent *d; !entries && (d = readdir(fds));)
                if (d->d_name[0] != '.')
                    entries = entries_held(listed, d->d_name, user, shown);
        }
        closedir(fds);
    }
    closedir(processes);
    return entries;
}

}  // namespace

DIR *copy_internal::listing_of(int dir, const char *name)
{
    const int listed = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing && listed >= 0)
        close(listed);
    return listing;
}

bool copy_internal::fusefat_serves(int dir)
{
    struct stat st;
    struct statfs fs;
    uid_t user = uid_t(-1);
    return fstat(dir, &st) == 0 && fstatfs(dir, &fs) == 0 &&
           (unsigned long)fs.f_type == kFuseMagic && fusefat_mounter_of(st.st_dev, &user);
}

uint64_t copy_internal::fixed_entries_of(const char *name)
{
    if (is_short(name))
        return 1;
    // Its characters as UTF-16 counts them, thirteen to a long entry.
    uint64_t units = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++)
        units += (*c & 0xC0) == 0x80 ? 0 : (*c & 0xF8) == 0xF0 ? 2 : 1;
    return 1 + (units + 12) / 13;
}

uint64_t copy_internal::fixed_entries_free(int dir, bool *fewest)
{
    struct stat st, up;
    struct statfs fs;
    if (fewest)
        *fewest = false;
    if (dir < 0 || fstat(dir, &st) != 0 || fstatat(dir, "..", &up, 0) != 0 ||
        fstatfs(dir, &fs) != 0)
        return UINT64_MAX;
    // Only a disk's own root folder; its ".." is the folder it is mounted on.
    if (up.st_dev == st.st_dev && up.st_ino != st.st_ino)
        return UINT64_MAX;
    uint64_t entries = 0;
    struct statvfs v;
    uid_t user = uid_t(-1);
    if ((unsigned long)fs.f_type == kMsdosMagic) {
        // The kernel gives such a root folder the length of its entries.
        if (fstatvfs(dir, &v) == 0 && v.f_blocks < kFat32Clusters && st.st_size > 0)
            entries = uint64_t(st.st_size) / 32;
    } else if ((unsigned long)fs.f_type == kFuseMagic && fstatvfs(dir, &v) == 0 &&
               fusefat_mounter_of(st.st_dev, &user)) {
        // fusefat tells of its clusters as its files and their size as its
        // blocks; its root folder's entries only its disk tells.
        const fat_shape_t shown = {uint64_t(v.f_files), uint64_t(st.st_blksize), 0};
        if (user == 0 || user == geteuid())
            entries = served_entries(st.st_dev, user, shown);
        if (entries == UINT64_MAX)
            return UINT64_MAX;
        if (!entries && shown.clusters < kFat32Clusters) {
            entries = kFewestRootEntries;
            if (fewest)
                *fewest = true;
        }
    }
    if (!entries)
        return UINT64_MAX;
    // What its names take, and the disk's label, which may take one.
    uint64_t used = 1;
    DIR *listing = listing_of(dir, ".");
    if (!listing)
        return UINT64_MAX;
    while (struct dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            used += fixed_entries_of(e->d_name);
    closedir(listing);
    return entries > used ? entries - used : 0;
}
