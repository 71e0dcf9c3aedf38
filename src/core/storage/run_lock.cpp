#include "core/storage/run_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/storage/hostfs.h"
#include "core/storage/temp_ledger.h"

namespace {

constexpr char kRun[] = ".run-", kTmp[] = ".tmp";
// The random part of a temporary's name: 64 bits in hex, which no other run
// can guess or come to share, whatever process numbers the runs see.
constexpr size_t kRandomDigits = 16;

// The part of a file's name its temporaries start with: the whole name, or
// where that would make them longer than a name may be, as much of it as
// fits (never cutting a character of several bytes).
std::string temp_stem(const char *name)
{
    constexpr size_t room = NAME_MAX - (sizeof kRun - 1) - kRandomDigits - (sizeof kTmp - 1);
    size_t len = std::strlen(name);
    if (len <= room)
        return name;
    len = room;
    while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
        len--;
    return std::string(name, len);
}

// Whether name is stem + ".run-" + hex digits + ".tmp" (the digits of a
// process number, as older runs named them, count too: no ledger names
// them, so they are never taken away).
bool run_temp_of(const char *name, const std::string &stem)
{
    const size_t run = sizeof kRun - 1, tmp = sizeof kTmp - 1, len = std::strlen(name);
    if (len <= stem.size() + run + tmp || std::strncmp(name, stem.c_str(), stem.size()) != 0 ||
        std::strncmp(name + stem.size(), kRun, run) != 0 ||
        std::strcmp(name + len - tmp, kTmp) != 0)
        return false;
    for (const char *d = name + stem.size() + run; d < name + len - tmp; d++)
        if (!((*d >= '0' && *d <= '9') || (*d >= 'a' && *d <= 'f')))
            return false;
    return true;
}

// The stem of a short temporary's name: the name's first character where
// it is a plain one, so that the temporary, with three random digits, has
// no more than 13 characters (the fewest entries a name takes on a FAT
// disk through fusefat).
constexpr size_t kShortDigits = 3;
std::string short_stem(const char *name)
{
    const unsigned char first = static_cast<unsigned char>(name[0]);
    return first > ' ' && first < 0x7f && first != '.' ? std::string(1, char(first)) : "_";
}

// A name for a new temporary of the file name: random, so that nobody can
// make it first (short: of 13 characters, as short_stem gives).
int random_temp_name(const char *name, bool short_name, std::string *temp)
{
    unsigned char bytes[kRandomDigits / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR)
            return -errno;
        got += n > 0 ? size_t(n) : 0;
    }
    char hex[kRandomDigits + 1];
    for (size_t i = 0; i < sizeof bytes; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    if (short_name)
        hex[kShortDigits] = 0;
    *temp = (short_name ? short_stem(name) : temp_stem(name)) + kRun + hex + kTmp;
    return 0;
}

}  // namespace

long run_lock_holder(const struct stat &file)
{
    FILE *table = std::fopen("/proc/locks", "re");
    if (!table)
        return 0;
    char line[256];
    long exact = 0, by_inode = 0;
    int inode_matches = 0;
    while (!exact && std::fgets(line, sizeof line, table)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; "->" marks a waiter.
        char kind[16] = "";
        long pid = 0;
        unsigned major_id = 0, minor_id = 0;
        unsigned long inode = 0;
        if (std::strstr(line, "->") ||
            std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major_id, &minor_id,
                        &inode) != 5 ||
            std::strcmp(kind, "FLOCK") != 0 || inode != (unsigned long)file.st_ino)
            continue;
        if (major_id == major(file.st_dev) && minor_id == minor(file.st_dev))
            exact = pid;
        by_inode = pid;
        inode_matches++;
    }
    std::fclose(table);
    return exact ? exact : inode_matches == 1 ? by_inode : 0;
}

std::string run_lock_refusal(const std::string &what, const struct stat &file, const char *why)
{
    long pid = run_lock_holder(file);
    return what + " is in use by another run" +
           (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) + ": " + why +
           "; end that run, or save a checkpoint there (checkpoint.save) and load that file in "
           "this one";
}

std::string run_temp_label(const char *name)
{
    return std::string("out.") + (name ? name : "");
}

int run_temp_create_at(temp_ledger_t *ledger, int dir, const char *name, mode_t mode,
                       std::string *temp, bool short_name)
{
    if (!name || !*name || std::strchr(name, '/'))
        return -EINVAL;
    const std::string label = run_temp_label(name);
    for (int attempt = 0; attempt < 16; attempt++) {
        int rc = random_temp_name(name, short_name, temp);
        if (rc < 0)
            return rc;
        struct stat there;
        if (fstatat(dir, temp->c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if ((rc = temp_ledger_intend(ledger, dir, temp->c_str(), label.c_str(), nullptr)) < 0)
            return rc;
        int fd = hostfs_create_new_at(dir, temp->c_str(), mode, O_WRONLY);
        if (fd < 0) {
            temp_ledger_drop(ledger, dir, temp->c_str());
            if (fd == -EEXIST)
                continue;
            return fd;
        }
        struct stat made;
        rc = fstat(fd, &made) == 0 ? temp_ledger_made(ledger, dir, temp->c_str(), fd) : -errno;
        if (rc < 0) {
            hostfs_remove_made_at(dir, temp->c_str(), uint64_t(made.st_dev), uint64_t(made.st_ino));
            temp_ledger_drop(ledger, dir, temp->c_str());
            close(fd);
            return rc;
        }
        return fd;
    }
    return -EEXIST;
}

int run_temps_sweep_at(int dir, const char *name)
{
    if ((dir < 0 && dir != AT_FDCWD) || !name || !*name)
        return 0;
    const std::string stem = temp_stem(name), label = run_temp_label(name);
    int folder = dir == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : dir;
    if (folder < 0)
        return 0;
    temp_ledger_view_t view;
    temp_ledger_view_open(&view, folder, false);
    int removed = 0;
    for (const temp_ledger_claim_t &claim : view.claims)
        if (!claim.live && S_ISREG(claim.st.st_mode) && claim.label == label &&
            (run_temp_of(claim.name.c_str(), stem) ||
             run_temp_of(claim.name.c_str(), short_stem(name))))
            removed += hostfs_remove_made_at(folder, claim.name.c_str(), uint64_t(claim.st.st_dev),
                                             uint64_t(claim.st.st_ino)) == 0;
    temp_ledger_view_close(&view);
    if (folder != dir)
        close(folder);
    return removed;
}

int run_temps_sweep(const char *path)
{
    size_t name_at = 0;
    int dir = path && *path ? hostfs_open_folder_of(path, &name_at) : -1;
    if (dir < 0)
        return 0;
    int removed = run_temps_sweep_at(dir, path + name_at);
    close(dir);
    return removed;
}
