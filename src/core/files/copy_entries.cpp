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
#include <vector>

#include "core/files/copy_internal.h"

namespace {

constexpr unsigned long kMsdosMagic = 0x4d44UL;
constexpr unsigned long kFuseMagic = 0x65735546UL;
// A FAT12 or FAT16 disk has fewer clusters than this; a FAT32 one, whose
// root folder grows as any other, has more.
constexpr uint64_t kFat32Clusters = 65525;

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

// The mount point of the FUSE mount of device (its mountinfo line), where
// its file system is fusefat's; "" otherwise.
std::string fusefat_mount_of(dev_t device)
{
    FILE *info = std::fopen("/proc/self/mountinfo", "re");
    if (!info)
        return std::string();
    char line[4096];
    const std::string id =
        std::to_string(major(device)) + ":" + std::to_string(minor(device)) + " ";
    std::string at;
    while (at.empty() && std::fgets(line, sizeof line, info)) {
        // "<id> <parent> <major:minor> <root> <mount point> ... - <type> ..."
        char *fields[5] = {};
        char *cursor = line;
        for (int i = 0; i < 5 && cursor; i++) {
            fields[i] = cursor;
            cursor = std::strchr(cursor, ' ');
            if (cursor)
                *cursor++ = 0;
        }
        const char *type = cursor ? std::strstr(cursor, " - ") : nullptr;
        if (!fields[4] || std::strncmp(fields[2], id.c_str(), id.size() - 1) ||
            fields[2][id.size() - 1] || !type || std::strncmp(type + 3, "fuse.fusefat ", 13))
            continue;
        // (A space in the mount point is written as \040.)
        for (const char *c = fields[4]; *c; c++) {
            if (c[0] == '\\' && c[1] >= '0' && c[1] <= '3' && c[2] && c[3]) {
                at += char((c[1] - '0') * 64 + (c[2] - '0') * 8 + (c[3] - '0'));
                c += 3;
            } else {
                at += *c;
            }
        }
    }
    std::fclose(info);
    return at;
}

// The disk image or device the fusefat process serving the mount at
// mount_point reads (its command line says which), as a path this process
// can open; "" where none is found.
std::string fusefat_image_of(const std::string &mount_point)
{
    DIR *processes = opendir("/proc");
    if (!processes)
        return std::string();
    std::string image;
    while (image.empty()) {
        struct dirent *e = readdir(processes);
        if (!e)
            break;
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        FILE *file = std::fopen((base + "/cmdline").c_str(), "re");
        if (!file)
            continue;
        std::vector<std::string> args(1);
        for (int c; (c = std::fgetc(file)) != EOF;) {
            if (c)
                args.back() += char(c);
            else
                args.emplace_back();
        }
        std::fclose(file);
        const char *slash = std::strrchr(args[0].c_str(), '/');
        if (std::strcmp(slash ? slash + 1 : args[0].c_str(), "fusefat"))
            continue;
        // "fusefat [-o options] [-x] image mount_point": the two that are
        // no options, each from the process's own folder.
        std::vector<std::string> plain;
        for (size_t i = 1; i < args.size(); i++) {
            if (args[i].empty())
                continue;
            if (args[i][0] == '-') {
                i += args[i] == "-o";
                continue;
            }
            plain.push_back(args[i][0] == '/' ? args[i] : base + "/cwd/" + args[i]);
        }
        char *at = plain.size() == 2 ? realpath(plain[1].c_str(), nullptr) : nullptr;
        if (at && mount_point == at)
            image = plain[0];
        std::free(at);
    }
    closedir(processes);
    return image;
}

// The root entries a FAT12 or FAT16 disk's boot sector gives it (0 for a
// FAT32 one, or where it cannot be read).
uint64_t root_entries_of(const std::string &image)
{
    uint8_t boot[512];
    // The name comes from another process's command line: only a file or a
    // disk is read, never a FIFO or a terminal whose open or read would wait.
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    const bool read_it = fd >= 0 && fstat(fd, &st) == 0 &&
                         (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) &&
                         pread(fd, boot, sizeof boot, 0) == ssize_t(sizeof boot);
    if (fd >= 0)
        close(fd);
    if (!read_it)
        return 0;
    const unsigned sector = boot[11] | unsigned(boot[12]) << 8;
    const unsigned per_cluster = boot[13];
    if (sector < 512 || sector > 4096 || (sector & (sector - 1)) || !per_cluster ||
        (per_cluster & (per_cluster - 1)))
        return 0;
    return boot[17] | unsigned(boot[18]) << 8;
}

}  // namespace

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

uint64_t copy_internal::fixed_entries_free(int dir)
{
    struct stat st, up;
    struct statfs fs;
    if (dir < 0 || fstat(dir, &st) != 0 || fstatat(dir, "..", &up, 0) != 0 ||
        fstatfs(dir, &fs) != 0)
        return UINT64_MAX;
    // Only a disk's own root folder; its ".." is the folder it is mounted on.
    if (up.st_dev == st.st_dev && up.st_ino != st.st_ino)
        return UINT64_MAX;
    uint64_t entries = 0;
    if ((unsigned long)fs.f_type == kMsdosMagic) {
        // The kernel gives such a root folder the length of its entries.
        struct statvfs v;
        if (fstatvfs(dir, &v) == 0 && v.f_blocks < kFat32Clusters && st.st_size > 0)
            entries = uint64_t(st.st_size) / 32;
    } else if ((unsigned long)fs.f_type == kFuseMagic) {
        const std::string at = fusefat_mount_of(st.st_dev);
        if (!at.empty())
            entries = root_entries_of(fusefat_image_of(at));
    }
    if (!entries)
        return UINT64_MAX;
    // What its names take, and the disk's label, which may take one.
    uint64_t used = 1;
    const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            close(listed);
        return UINT64_MAX;
    }
    while (struct dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            used += fixed_entries_of(e->d_name);
    closedir(listing);
    return entries > used ? entries - used : 0;
}
