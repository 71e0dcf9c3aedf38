// Folders that hold a fixed number of entries: the root folder of a FAT12 or
// FAT16 disk has room for as many as its boot sector gives it, whatever
// room the disk has, and a long name takes several of them.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The FUSE mount of device as its mountinfo line tells of it: who mounted
// it, as its super options say (user_id=N; (uid_t)-1 where they name none),
// and whether it is fusefat's; false where no FUSE mount is of device.
bool fuse_mount_of(dev_t device, uid_t *user, bool *fusefat)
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
        const char *type = tail ? tail + 3 : nullptr;
        const size_t typed = type ? std::strcspn(type, " ") : 0;
        if (!number || !tail || std::strncmp(number, id.c_str(), id.size()) ||
            !((typed == 4 && !std::strncmp(type, "fuse", 4)) ||
              (typed > 5 && !std::strncmp(type, "fuse.", 5)) ||
              (typed == 7 && !std::strncmp(type, "fuseblk", 7))))
            continue;
        found = true;
        *fusefat = typed == 12 && !std::strncmp(type, "fuse.fusefat", 12);
        *user = uid_t(-1);
        const char *source = type[typed] ? type + typed + 1 : nullptr;
        const char *options = source ? std::strchr(source, ' ') : nullptr;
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
// root folder (0 for a FAT32 one, whose root folder grows as any other)
// and where on the disk they are.
struct fat_shape_t {
    uint64_t clusters, cluster_bytes, root_entries, root_at;
    uint64_t fat_at, fat_bytes, data_at;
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
    shape->root_at = (reserved + fats * fat) * sector;
    shape->fat_at = uint64_t(reserved) * sector;
    shape->fat_bytes = fat * sector;
    shape->data_at = before * sector;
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

// The entries of a FAT root folder (entries of 32 bytes at root) up to its
// last one in use: fusefat puts a name in the first run of free entries
// that holds it whole, so an entry of a removed name between two in use
// may be taken by none of a line's names, and counts as in use.
uint64_t reach_of(const uint8_t *root, uint64_t entries)
{
    uint64_t reach = 0;
    // (An entry whose first byte is 0 ends the folder.)
    for (uint64_t i = 0; i < entries && root[i * 32]; i++)
        if (root[i * 32] != 0xE5)
            reach = i + 1;
    return reach;
}

// The disk the descriptor fd in fds holds, opened to be read, where it is
// a file or a disk of user's or root's whose boot sector gives the shape
// shown, its shape in *shape; -1 otherwise.
int disk_held(int fds, const char *fd, uid_t user, const fat_shape_t &shown, fat_shape_t *shape)
{
    struct stat st, held;
    // (Nothing else is opened: a device of another kind may act on it. It
    // is opened through the kernel's own link to what the server holds,
    // which no name stands for and O_NOFOLLOW would refuse.)
    if (fstatat(fds, fd, &st, 0) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) ||
        (st.st_uid != user && st.st_uid != 0))
        return -1;
    const int image = openat(fds, fd, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    uint8_t boot[512];
    const bool read_it = image >= 0 && fstat(image, &held) == 0 && held.st_dev == st.st_dev &&
                         held.st_ino == st.st_ino &&
                         pread(image, boot, sizeof boot, 0) == ssize_t(sizeof boot) &&
                         shape_of(boot, shape) && shape->clusters == shown.clusters &&
                         shape->cluster_bytes == shown.cluster_bytes;
    if (!read_it && image >= 0)
        close(image);
    return read_it ? image : -1;
}

// The process of user's (its number, as /proc names it, in proc, the open
// /proc) whose descriptor of the FUSE device serves the connection the
// kernel numbers connection, as its fdinfo says, with its descriptors'
// folder held open in *fds; "" where none is seen.
std::string server_of(int proc, unsigned long connection, uid_t user, DIR **fds)
{
    DIR *processes = copy_internal::listing_of(proc, ".");
    *fds = nullptr;
    if (!processes)
        return "";
    std::string server;
    while (server.empty()) {
        const struct dirent *e = readdir(processes);
        struct stat st;
        if (!e)
            break;
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || fstatat(proc, e->d_name, &st, 0) != 0 ||
            st.st_uid != user)
            continue;
        DIR *listed = copy_internal::listing_of(proc, (std::string(e->d_name) + "/fd").c_str());
        if (!listed)
            continue;
        for (const struct dirent *d; server.empty() && (d = readdir(listed));)
            if (serves(proc, e->d_name, dirfd(listed), d->d_name, connection))
                server = e->d_name;
        if (server.empty()) {
            closedir(listed);
            continue;
        }
        rewinddir(listed);
        *fds = listed;
    }
    closedir(processes);
    return server;
}

// The connection the kernel numbers the FUSE mount of device by.
unsigned long connection_of(dev_t device)
{
    return (unsigned long)major(device) << 20 | minor(device);
}

// The disk serving the fusefat mount of device, which user mounted, opened
// to be read, as served_entries finds it (its shape in *shape); -1 where
// it cannot be.
int served_disk(dev_t device, uid_t user, const fat_shape_t &shown, fat_shape_t *shape)
{
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *fds = nullptr;
    int disk = -1;
    if (proc >= 0 && !server_of(proc, connection_of(device), user, &fds).empty()) {
        for (const struct dirent *d; disk < 0 && (d = readdir(fds));)
            if (d->d_name[0] != '.')
                disk = disk_held(dirfd(fds), d->d_name, user, shown, shape);
        closedir(fds);
    }
    if (proc >= 0)
        close(proc);
    return disk;
}

// The root entries of the fusefat mount of device, which user mounted
// (UINT64_MAX for a FAT32 one; 0 where they cannot be read), and in *reach
// those up to the last in use, from the disk its server reads: the kernel
// says which process's descriptor of the FUSE device serves the mount, so
// no process's name or arguments decide it, and that process and its disk
// are user's or root's alone.
uint64_t served_entries(dev_t device, uid_t user, const fat_shape_t &shown, uint64_t *reach)
{
    fat_shape_t shape;
    const int disk = served_disk(device, user, shown, &shape);
    if (disk < 0)
        return 0;
    // (The server writes its disk as it goes: its root folder stands there.)
    std::vector<uint8_t> root(shape.root_entries * 32);
    const bool read_it = root.empty() || pread(disk, root.data(), root.size(),
                                               off_t(shape.root_at)) == ssize_t(root.size());
    close(disk);
    if (!read_it)
        return 0;
    *reach = reach_of(root.data(), shape.root_entries);
    return shape.root_entries ? shape.root_entries : UINT64_MAX;
}

// The names from the root folder of dir's disk down to dir, each found in
// the folder above by the identity of the one below (no name anyone gave
// stands for it); false where one is not found, with *unlisted (where
// given) where the folder above, listed, does not hold it.
bool names_down_to(int dir, std::vector<std::string> *names, bool *unlisted)
{
    int at = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    for (int depth = 0; at >= 0 && depth < 256; depth++) {
        struct stat here, up, st;
        const int parent = openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool known = parent >= 0 && fstat(at, &here) == 0 && fstat(parent, &up) == 0;
        close(at);
        at = -1;
        if (known && (up.st_dev != here.st_dev || up.st_ino == here.st_ino)) {
            close(parent);
            std::reverse(names->begin(), names->end());
            return true;
        }
        DIR *listing = known ? copy_internal::listing_of(parent, ".") : nullptr;
        bool found = false;
        for (const struct dirent *e; listing && !found && (e = readdir(listing));)
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") &&
                fstatat(parent, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                st.st_dev == here.st_dev && st.st_ino == here.st_ino) {
                names->push_back(e->d_name);
                found = true;
            }
        const bool listed = listing != nullptr;
        if (listing)
            closedir(listing);
        if (!found) {
            // A folder its folder no longer lists is one its driver lost.
            if (unlisted && listed)
                *unlisted = true;
            if (parent >= 0)
                close(parent);
            return false;
        }
        at = parent;
    }
    if (at >= 0)
        close(at);
    return false;
}

// The clusters of the chain from first through the FAT fat of a disk of
// shape; empty where the chain leaves the disk or runs on past its
// clusters.
std::vector<uint32_t> chain_of(const std::vector<uint8_t> &fat, const fat_shape_t &shape,
                               uint32_t first)
{
    const bool fat16 = shape.clusters >= 4085;
    std::vector<uint32_t> chain;
    for (uint32_t c = first;;) {
        const size_t at = fat16 ? size_t(c) * 2 : size_t(c) * 3 / 2;
        if (c < 2 || c >= shape.clusters + 2 || chain.size() > shape.clusters ||
            at + 1 >= fat.size())
            return {};
        chain.push_back(c);
        const uint32_t pair = fat[at] | fat[at + 1] << 8;
        const uint32_t next = fat16 ? pair : c & 1 ? pair >> 4 : pair & 0xFFF;
        if (next >= (fat16 ? 0xFFF8u : 0xFF8u))
            return chain;
        c = next;
    }
}

// The name a run of long entries (in the folder's order, the last part
// first) gives, as UTF-8.
std::string long_name_of(const std::vector<const uint8_t *> &parts)
{
    std::vector<uint32_t> units;
    for (size_t i = parts.size(); i-- > 0;)
        for (int at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
            units.push_back(parts[i][at] | parts[i][at + 1] << 8);
    std::string name;
    for (size_t i = 0; i < units.size() && units[i]; i++) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (c < 0x80)
            name += char(c);
        else if (c < 0x800)
            name += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            name += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            name += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)),
                     char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return name;
}

// The name a short entry gives where no long one stands before it.
std::string short_name_of(const uint8_t *e)
{
    auto part = [e](int from, int length, bool lower) {
        std::string s(reinterpret_cast<const char *>(e) + from, size_t(length));
        s.erase(s.find_last_not_of(' ') + 1);
        for (char &c : s)
            c = lower && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        return s;
    };
    std::string name = part(0, 8, e[12] & 0x08), extension = part(8, 3, e[12] & 0x10);
    if (!name.empty() && name[0] == 0x05)
        name[0] = char(0xE5);
    return extension.empty() ? name : name + "." + extension;
}

// The folder whose entries (of 32 bytes) are held, its names and which
// entries are taken, in *folder.
void names_of(const std::vector<uint8_t> &held, copy_internal::fat_folder_t *folder)
{
    const uint64_t count = held.size() / 32;
    folder->taken.assign(count, false);
    std::vector<const uint8_t *> parts;
    uint64_t first = 0;
    bool ended = false;
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t *e = held.data() + i * 32;
        // (An entry whose first byte is 0 ends the folder.)
        ended = ended || e[0] == 0;
        if (ended || e[0] == 0xE5) {
            parts.clear();
            continue;
        }
        folder->taken[i] = true;
        if ((e[11] & 0x3F) == 0x0F) {
            if (e[0] & 0x40 || parts.empty()) {
                parts.clear();
                first = i;
            }
            parts.push_back(e);
            continue;
        }
        if (!(e[11] & 0x08))
            folder->names.push_back({parts.empty() ? short_name_of(e) : long_name_of(parts),
                                     parts.empty() ? i : first, i, uint32_t(e[26] | e[27] << 8),
                                     (e[11] & 0x10) != 0});
        parts.clear();
    }
}

// How a FAT12 or FAT16 disk looks through fusefat, and so through a view
// of it: its clusters as its files, its room in units of its blocks, of
// which a cluster (its files' st_blksize) holds a whole number (none where
// the cluster is smaller: fusefat then tells of no blocks).
bool shown_as_fusefat(const struct statvfs &v, const struct stat &st)
{
    const uint64_t unit = v.f_frsize ? v.f_frsize : v.f_bsize;
    return v.f_files > 0 && v.f_files < kFat32Clusters && unit && st.st_blksize > 0 &&
           uint64_t(v.f_blocks) == uint64_t(v.f_files) * (uint64_t(st.st_blksize) / unit);
}

uint64_t free_in(int dir, bool *fewest, bool *long_always, int depth);

// Whether the process serving the FUSE mount of device, which user
// mounted and which is not fusefat's (v: the room it tells of), can be
// read, as the kernel says which it is; where it can, *entries is what the
// mount shows of a root folder of fixed entries, as a view of another
// mount's folder: the entries that folder can still take, as free_in counts
// them, where the process holds it open (its working folder or a
// descriptor) and it tells of the same room; else UINT64_MAX.
bool view_entries(dev_t device, uid_t user, const struct statvfs &v, uint64_t *entries,
                  bool *fewest, bool *long_always, int depth)
{
    if (user != 0 && user != geteuid())
        return false;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *fds = nullptr;
    const std::string server = proc >= 0 ? server_of(proc, connection_of(device), user, &fds) : "";
    if (server.empty()) {
        if (proc >= 0)
            close(proc);
        return false;
    }
    // (Through the kernel's own links to what the server holds, which no
    // name stands for, and only folders; the strictest they show counts.)
    *entries = UINT64_MAX;
    auto look = [&](int at, const char *name) {
        const int held = openat(at, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        struct statvfs shows;
        bool its_fewest = false, its_long = false;
        if (held >= 0 && fstatvfs(held, &shows) == 0 && shows.f_blocks == v.f_blocks &&
            shows.f_files == v.f_files && shows.f_bsize == v.f_bsize &&
            shows.f_frsize == v.f_frsize) {
            const uint64_t its = free_in(held, &its_fewest, &its_long, depth + 1);
            if (its < *entries) {
                *entries = its;
                *fewest = its_fewest;
                *long_always = its_long;
            }
        }
        if (held >= 0)
            close(held);
    };
    look(proc, (server + "/cwd").c_str());
    for (const struct dirent *d; (d = readdir(fds));)
        if (d->d_name[0] != '.')
            look(dirfd(fds), d->d_name);
    closedir(fds);
    close(proc);
    return true;
}

// fixed_entries_free, through no more views than depth allows.
uint64_t free_in(int dir, bool *fewest, bool *long_always, int depth)
{
    struct stat st, up;
    struct statfs fs;
    *fewest = false;
    *long_always = false;
    if (dir < 0 || depth > 4 || fstat(dir, &st) != 0 || fstatat(dir, "..", &up, 0) != 0 ||
        fstatfs(dir, &fs) != 0)
        return UINT64_MAX;
    // Only a disk's own root folder; its ".." is the folder it is mounted on.
    if (up.st_dev == st.st_dev && up.st_ino != st.st_ino)
        return UINT64_MAX;
    uint64_t entries = 0, reach = 0;
    struct statvfs v;
    uid_t user = uid_t(-1);
    bool fusefat = false;
    if ((unsigned long)fs.f_type == kMsdosMagic) {
        // The kernel gives such a root folder the length of its entries.
        if (fstatvfs(dir, &v) == 0 && v.f_blocks < kFat32Clusters && st.st_size > 0)
            entries = uint64_t(st.st_size) / 32;
    } else if ((unsigned long)fs.f_type == kFuseMagic && fstatvfs(dir, &v) == 0 &&
               fuse_mount_of(st.st_dev, &user, &fusefat)) {
        if (!fusefat) {
            // A view shows a FAT12 or FAT16 root only where it tells of its
            // room as fusefat or the kernel tell of that disk's (clusters
            // as blocks, no files); one whose server cannot be read is
            // counted as such a root through fusefat where it looks like one.
            const bool as_fusefat = shown_as_fusefat(v, st);
            if (!as_fusefat && !(v.f_files == 0 && v.f_blocks < kFat32Clusters))
                return UINT64_MAX;
            if (view_entries(st.st_dev, user, v, &entries, fewest, long_always, depth))
                return entries;
            if (!as_fusefat)
                return UINT64_MAX;
        } else {
            // fusefat tells of its clusters as its files and their size as
            // its blocks; its root folder's entries only its disk tells.
            const fat_shape_t shown = {uint64_t(v.f_files), uint64_t(st.st_blksize), 0, 0, 0, 0, 0};
            if (user == 0 || user == geteuid())
                entries = served_entries(st.st_dev, user, shown, &reach);
            if (entries == UINT64_MAX)
                return UINT64_MAX;
        }
        // fusefat writes a long entry beside every name, a short one's too.
        *long_always = true;
        if (!entries && uint64_t(v.f_files) < kFat32Clusters) {
            entries = kFewestRootEntries;
            *fewest = true;
        }
    }
    if (!entries)
        return UINT64_MAX;
    // What its names take, and the disk's label, which may take one; where
    // its disk is read, no fewer than it holds up to its last in use.
    uint64_t used = 1;
    DIR *listing = copy_internal::listing_of(dir, ".");
    if (!listing)
        return UINT64_MAX;
    while (struct dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            used += copy_internal::fixed_entries_of(e->d_name, *long_always);
    closedir(listing);
    used = std::max(used, reach);
    return entries > used ? entries - used : 0;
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
    bool fusefat = false;
    return fstat(dir, &st) == 0 && fstatfs(dir, &fs) == 0 &&
           (unsigned long)fs.f_type == kFuseMagic && fuse_mount_of(st.st_dev, &user, &fusefat) &&
           fusefat;
}

bool copy_internal::fusefat_may_serve(int dir)
{
    struct stat st;
    struct statfs fs;
    struct statvfs v;
    return fusefat_serves(dir) || (fstat(dir, &st) == 0 && fstatfs(dir, &fs) == 0 &&
                                   (unsigned long)fs.f_type == kFuseMagic &&
                                   fstatvfs(dir, &v) == 0 && shown_as_fusefat(v, st));
}

uint64_t copy_internal::fixed_entries_of(const char *name, bool long_always)
{
    if (!long_always && is_short(name))
        return 1;
    // Its characters as UTF-16 counts them, thirteen to a long entry.
    uint64_t units = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++)
        units += (*c & 0xC0) == 0x80 ? 0 : (*c & 0xF8) == 0xF0 ? 2 : 1;
    return 1 + (units + 12) / 13;
}

uint64_t copy_internal::fixed_entries_free(int dir, bool *fewest, bool *long_always)
{
    bool its_fewest = false, its_long = false;
    const uint64_t entries = free_in(dir, &its_fewest, &its_long, 0);
    if (fewest)
        *fewest = its_fewest;
    if (long_always)
        *long_always = its_long;
    return entries;
}

bool copy_internal::fat_folder_read(int dir, fat_folder_t *folder, bool *absent)
{
    *folder = {};
    if (absent)
        *absent = false;
    struct stat st;
    struct statvfs v;
    uid_t user = uid_t(-1);
    bool fusefat = false;
    std::vector<std::string> names;
    if (fstat(dir, &st) != 0 || fstatvfs(dir, &v) != 0 ||
        !fuse_mount_of(st.st_dev, &user, &fusefat) || !fusefat ||
        (user != 0 && user != geteuid()) || !names_down_to(dir, &names, absent))
        return false;
    const fat_shape_t shown = {uint64_t(v.f_files), uint64_t(st.st_blksize), 0, 0, 0, 0, 0};
    fat_shape_t shape;
    const int disk = served_disk(st.st_dev, user, shown, &shape);
    if (disk < 0)
        return false;
    // The server writes its disk as it goes: its FAT and folders stand
    // there. Each folder is found in the one above by its name.
    std::vector<uint8_t> fat(shape.fat_bytes), held(shape.root_entries * 32);
    bool read_it =
        shape.root_entries &&
        pread(disk, fat.data(), fat.size(), off_t(shape.fat_at)) == ssize_t(fat.size()) &&
        pread(disk, held.data(), held.size(), off_t(shape.root_at)) == ssize_t(held.size());
    std::vector<uint32_t> chain;
    for (size_t n = 0; read_it && n <= names.size(); n++) {
        names_of(held, folder);
        if (n == names.size())
            break;
        const fat_name_t *found = fat_name_in(*folder, names[n].c_str());
        if (absent && (!found || !found->folder))
            *absent = true;
        chain =
            found && found->folder ? chain_of(fat, shape, found->cluster) : std::vector<uint32_t>();
        *folder = {};
        held.assign(chain.size() * shape.cluster_bytes, 0);
        for (size_t c = 0; c < chain.size() && read_it; c++)
            read_it = pread(disk, held.data() + c * shape.cluster_bytes, shape.cluster_bytes,
                            off_t(shape.data_at + (chain[c] - 2) * shape.cluster_bytes)) ==
                      ssize_t(shape.cluster_bytes);
        read_it = read_it && !chain.empty();
    }
    close(disk);
    folder->per_cluster = names.empty() ? held.size() / 32 : shape.cluster_bytes / 32;
    return read_it && folder->per_cluster > 0;
}

bool copy_internal::fat_crosses(const fat_folder_t &folder, const fat_name_t &name)
{
    return name.first / folder.per_cluster != name.last / folder.per_cluster;
}

const copy_internal::fat_name_t *copy_internal::fat_name_in(const fat_folder_t &folder,
                                                            const char *name)
{
    // (The name as it stands first; else as the disk's names fold, one
    // name in any case, as "DOC" names "Doc".)
    for (const fat_name_t &e : folder.names)
        if (e.name == name)
            return &e;
    for (const fat_name_t &e : folder.names)
        if (!strcasecmp(e.name.c_str(), name))
            return &e;
    return nullptr;
}

bool copy_internal::fat_new_crosses(const fat_folder_t &folder, uint64_t entries)
{
    // fusefat puts a name in the first run of free entries that holds it
    // whole, the folder growing past its last cluster where none does.
    uint64_t run = 0;
    for (uint64_t i = 0; i < folder.taken.size(); i++) {
        run = folder.taken[i] ? 0 : run + 1;
        if (run == entries)
            return (i + 1 - entries) / folder.per_cluster != i / folder.per_cluster;
    }
    const uint64_t first = folder.taken.size() - run;
    return first / folder.per_cluster != (first + entries - 1) / folder.per_cluster;
}
