#include "core/files/copy_temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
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

#include "core/files/copy_internal.h"
#include "core/files/vfs.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/temp_ledger.h"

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

// A temporary's name, ".tq<pid>-<n>.part" or ".tq<pid>-<n>.<label>.part"
// (the run's process number), or a short one, ".tq<n>.part". What the
// temporary is for is read from its run's ledger, which holds its whole
// label however much of it the name had room for.
bool parse_name(const char *name, long *pid)
{
    size_t length = std::strlen(name);
    if (std::strncmp(name, ".tq", 3) || length < 9 || std::strcmp(name + length - 5, ".part"))
        return false;
    const char *at = name + 3;
    long counter = 0;
    if (!digits(at, pid))
        return false;
    if (at == name + length - 5)
        return true;
    return *at++ == '-' && digits(at, &counter) && (at == name + length - 5 || *at == '.');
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

// One temporary proven left by a run that is gone (its ledger held).
struct proven_t {
    std::string name;
    struct stat st = {};
    bool found = false;
    pair_record_t record = {};
    bool placed = false;  // took the name it was for: not taken away
    bool there() const { return found && !placed; }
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

void take_away(int dir, const proven_t &temp)
{
    struct stat now;
    if (!look(dir, temp.name, &now) || !same_file(now, temp.st))
        return;
    if (S_ISDIR(temp.st.st_mode)) {
        hostfs_remove_own_tree_at(dir, temp.name.c_str());
        return;
    }
    hostfs_remove_made_at(dir, temp.name.c_str(), uint64_t(temp.st.st_dev),
                          uint64_t(temp.st.st_ino));
}

// The temporary takes the name to, and is the program's temporary no more.
bool rename_temp(int dir, const proven_t &temp, const std::string &to, bool replace)
{
    uint64_t device = uint64_t(temp.st.st_dev), inode = uint64_t(temp.st.st_ino);
    return (replace ? hostfs_rename_made_at(dir, temp.name.c_str(), to.c_str(), device, inode)
                    : hostfs_rename_made_noreplace_at(dir, temp.name.c_str(), to.c_str(), device,
                                                      inode)) == 0;
}

// Whether a stopped pair copy may still be finished: the side file it made
// has its name, and the name the data is for still holds what the copy
// found there (or nothing, where it found nothing).
// Where the file system numbers files afresh (unstable), a file is known
// by its size and time alone.
bool pair_may_finish(int dir, const std::string &target, const pair_record_t &record, bool unstable)
{
    struct stat side, found;
    if (!record.known || !look(dir, "._" + target, &side) || !S_ISREG(side.st_mode) ||
        (!unstable && uint64_t(side.st_ino) != record.side_inode))
        return false;
    if (!record.inode)
        return !exists(dir, target);
    return look(dir, target, &found) && S_ISREG(found.st_mode) && found.st_dev == side.st_dev &&
           (unstable || uint64_t(found.st_ino) == record.inode) &&
           uint64_t(found.st_size) == record.size && mtime_of(found) == record.mtime;
}

void settle_copy(int dir, const std::string &target, std::array<proven_t, kGroupRoles> &temps)
{
    const bool unstable = temp_ledger_numbers_unstable(dir);
    const std::string side = "._" + target;
    proven_t &fresh = temps[COPY_TEMP_NEW], &pair = temps[COPY_TEMP_PAIR],
             &new_side = temps[COPY_TEMP_SIDE], &old_side = temps[COPY_TEMP_OLD_SIDE];
    bool undone = false;  // the side file it made taken away
    if (pair.there() && !new_side.there()) {
        // The side file took its name, so the data had been made whole and
        // reached the disk before: it follows, onto the file found alone.
        if (pair_may_finish(dir, target, pair.record, unstable)) {
            if (rename_temp(dir, pair, target, pair.record.inode != 0))
                pair.placed = true;
        } else {
            // Undone instead: the side file it made gives way to the one it
            // replaced, or goes where it replaced none. (An earlier build's
            // pair records nothing: what it set aside comes back.)
            struct stat at;
            bool made_there = pair.record.known && look(dir, side, &at) && S_ISREG(at.st_mode) &&
                              (unstable || uint64_t(at.st_ino) == pair.record.side_inode);
            if (old_side.there() && (made_there || !pair.record.known || !exists(dir, side))) {
                if (rename_temp(dir, old_side, side, true))
                    old_side.placed = true;
            } else if (!old_side.there() && made_there) {
                undone = hostfs_remove_made_at(dir, side.c_str(), uint64_t(at.st_dev),
                                               uint64_t(at.st_ino)) == 0;
            }
        }
    } else if (old_side.there() && (pair.there() || fresh.there()) && !exists(dir, side)) {
        if (rename_temp(dir, old_side, side, false))
            old_side.placed = true;
    }
    if (pair.placed || old_side.placed || undone)
        temp_ledger_tell_finished(dir, target.c_str(), pair.placed ? "finished" : "undid");
    for (proven_t &temp : temps)
        if (temp.there())
            take_away(dir, temp);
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
    if (!std::strncmp(name, ".tq", 3) && length >= 9 && !std::strcmp(name + length - 5, ".part") &&
        digits(at, &value) &&
        (at == name + length - 5 ||
         (*at++ == '-' && digits(at, &value) && at <= name + length - 5)))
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

// The entries a short temporary's name takes through fusefat.
constexpr uint64_t kShortEntries = 2;

// Whether the folder dir is a folder of a FAT12 or FAT16 disk through
// fusefat other than its root: its entries per cluster in *per_cluster (0
// where not told), and the entries it holds for itself in *own ("." and
// "..").
bool renames_lose_entries(int dir, uint64_t *per_cluster, uint64_t *own = nullptr)
{
    *per_cluster = 0;
    if (own)
        *own = 2;
    if (!copy_internal::fusefat_serves(dir))
        return false;
    // A FAT12 or FAT16 disk has fewer clusters than this (fusefat tells of
    // its clusters as its files, and of their size as its blocks'); its
    // root folder is the disk's own, whose ".." is the folder it is mounted
    // on. (A FAT32 disk's folders, the root one too, keep their renames.)
    constexpr fsfilcnt_t kFat32Clusters = 65525;
    struct stat st, up;
    struct statvfs v;
    if (fstat(dir, &st) != 0 || fstatat(dir, "..", &up, 0) != 0 || fstatvfs(dir, &v) != 0)
        return true;
    *per_cluster = uint64_t(st.st_blksize) / 32;
    return v.f_files < kFat32Clusters && up.st_dev == st.st_dev && up.st_ino != st.st_ino;
}

}  // namespace

size_t copy_temps_room(int dir, size_t size)
{
    uint64_t per_cluster = 0;
    return renames_lose_entries(dir, &per_cluster) && size > COPY_TEMP_SHORT_ROOM
               ? COPY_TEMP_SHORT_ROOM
               : size;
}

copy_temps_way_t copy_temps_way(int dir)
{
    uint64_t per_cluster = 0, next = 0;
    if (!renames_lose_entries(dir, &per_cluster, &next))
        return COPY_TEMPS_ANY;
    // Where its disk is read, where the driver would put a short one tells.
    copy_internal::fat_folder_t folder;
    if (copy_internal::fat_folder_read(dir, &folder))
        return copy_internal::fat_new_crosses(folder, kShortEntries) ? COPY_TEMPS_NONE
                                                                     : COPY_TEMPS_SHORT;
    // Else its own entries first, then every name's, packed: a long entry
    // for each 13 characters, at least one, beside its short one.
    DIR *listing = copy_internal::listing_of(dir, ".");
    if (!listing || per_cluster < 2) {
        if (listing)
            closedir(listing);
        return COPY_TEMPS_SHORT;
    }
    while (const struct dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            next += std::max<uint64_t>(2, copy_internal::fixed_entries_of(e->d_name, true));
    closedir(listing);
    return next % per_cluster == per_cluster - 1 ? COPY_TEMPS_NONE : COPY_TEMPS_SHORT;
}

namespace {

// Why a name in a folder of a FAT12 or FAT16 disk through fusefat is not
// renamed onto or removed there.
constexpr const char *kUnreadReplace =
    "the stick's driver loses a folder's entries when it renames or removes a name that lies "
    "across two of the folder's clusters, and the stick's disk, which tells where this name "
    "lies, cannot be read; copy to another folder, or remove it through another driver first";
constexpr const char *kCrossesReplace =
    "the stick's driver loses a folder's entries when it renames or removes a name that lies "
    "across two of the folder's clusters, as this one does; copy to another folder, or remove "
    "it through another driver first";
constexpr const char *kTempCrosses =
    "the stick's driver loses a folder's entries when it renames or removes a name that lies "
    "across two of the folder's clusters, as the temporary a replacement is written under "
    "would here; copy to another folder";
constexpr const char *kUnreadRemove =
    "the stick's driver loses a folder's entries when it removes a name that lies across two "
    "of the folder's clusters, and the stick's disk, which tells where this name lies, cannot "
    "be read; remove it through another driver";
constexpr const char *kCrossesRemove =
    "the stick's driver loses a folder's entries when it removes a name that lies across two "
    "of the folder's clusters, as this one does; remove it through another driver";
constexpr const char *kWithinRemove =
    "the stick's driver loses a folder's entries when it removes a name that lies across two "
    "of the folder's clusters, as a name in this folder does; remove it through another driver";

// Why name in the open folder dir, where renames lose entries, may not be
// renamed onto (replace) or removed; nullptr where it may.
const char *why_not_touch(int dir, const char *name, bool replace)
{
    uint64_t per_cluster = 0;
    if (!renames_lose_entries(dir, &per_cluster))
        return nullptr;
    copy_internal::fat_folder_t folder;
    const copy_internal::fat_name_t *found = nullptr;
    if (!copy_internal::fat_folder_read(dir, &folder) ||
        !(found = copy_internal::fat_name_in(folder, name)))
        return replace ? kUnreadReplace : kUnreadRemove;
    if (copy_internal::fat_crosses(folder, *found))
        return replace ? kCrossesReplace : kCrossesRemove;
    if (replace && copy_internal::fat_new_crosses(folder, kShortEntries))
        return kTempCrosses;
    return nullptr;
}

// Why the names within the folder at name in dir, removed with it, may not
// be; nullptr where they may (or it is no folder).
const char *why_not_remove_within(int dir, const char *name, int depth)
{
    const int within = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (within < 0)
        return nullptr;
    uint64_t per_cluster = 0;
    copy_internal::fat_folder_t folder;
    const char *why = nullptr;
    if (depth > 64)
        why = kUnreadRemove;
    else if (renames_lose_entries(within, &per_cluster)) {
        if (!copy_internal::fat_folder_read(within, &folder))
            why = kUnreadRemove;
        for (size_t i = 0; !why && i < folder.names.size(); i++) {
            const copy_internal::fat_name_t &e = folder.names[i];
            if (e.name == "." || e.name == "..")
                continue;
            why = copy_internal::fat_crosses(folder, e) ? kWithinRemove
                  : e.folder ? why_not_remove_within(within, e.name.c_str(), depth + 1)
                             : nullptr;
        }
    }
    close(within);
    return why;
}

}  // namespace

const char *copy_temps_why_not_replace(int dir, const char *name)
{
    return why_not_touch(dir, name, true);
}

const char *copy_temps_why_not_remove(int dir, const char *name)
{
    return why_not_touch(dir, name, false);
}

int copy_temps_removal_at(int dir, const char *name)
{
    uint64_t per_cluster = 0;
    if (!renames_lose_entries(dir, &per_cluster))
        return 0;
    copy_internal::fat_folder_t folder;
    bool absent = false;
    if (!copy_internal::fat_folder_read(dir, &folder, &absent))
        return absent ? -ENOENT : -EREMOTEIO;
    const copy_internal::fat_name_t *found = copy_internal::fat_name_in(folder, name);
    return !found ? -ENOENT : copy_internal::fat_crosses(folder, *found) ? -EXDEV : 0;
}

const char *copy_temps_why_not_remove_tree(int dir, const char *name)
{
    const char *why = why_not_touch(dir, name, false);
    return why ? why : why_not_remove_within(dir, name, 0);
}

void copy_temps_settle(int dir)
{
    temp_ledger_view_t view;
    temp_ledger_view_open(&view, dir, false);
    // One copy of one name by one run: its temporaries by role.
    struct copy_t {
        std::array<proven_t, kGroupRoles> temps;
        bool unproven = false;
    };
    std::map<std::pair<int, std::string>, copy_t> copies;
    std::vector<proven_t> loose;
    for (const temp_ledger_claim_t &claim : view.claims) {
        long pid = 0;
        temp_name_t parsed;
        if (claim.live || !copy_temp_name_reserved(claim.name.c_str()))
            continue;
        proven_t temp;
        temp.name = claim.name;
        temp.st = claim.st;
        temp.found = true;
        // A file the output door wrote for a run that is gone.
        if (claim.label.rfind("out.", 0) == 0) {
            if (S_ISREG(claim.st.st_mode))
                loose.push_back(std::move(temp));
            continue;
        }
        if (!parse_name(claim.name.c_str(), &pid) || !parse_label(claim.label, &parsed))
            continue;  // a later build's: left to it
        temp.record = parsed.record;
        if (parsed.role < 0 || parsed.role >= kGroupRoles) {
            loose.push_back(std::move(temp));
            continue;
        }
        copy_t &copy = copies[{claim.run, parsed.target}];
        proven_t &slot = copy.temps[parsed.role];
        if (slot.there() || !S_ISREG(temp.st.st_mode))
            copy.unproven = true;
        else
            slot = std::move(temp);
    }
    for (auto &[key, copy] : copies)
        if (!copy.unproven)
            settle_copy(dir, key.second, copy.temps);
    for (proven_t &temp : loose)
        take_away(dir, temp);
    temp_ledger_view_close(&view);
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
    listing->names = nullptr;
    char host[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    if (!path || vfs_resolve_path(path, host, sizeof host, nullptr, &mount, nullptr) != 0 || mount)
        return;
    listing->dir = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing->dir < 0)
        return;
    copy_temps_settle(listing->dir);
    // What a look hides is what this user's runs recorded, live or gone,
    // as it stands after the settle.
    temp_ledger_view_t view;
    temp_ledger_view_open(&view, listing->dir, true);
    listing->names = new std::set<std::string>;
    for (const temp_ledger_claim_t &claim : view.claims)
        listing->names->insert(claim.name);
    temp_ledger_view_close(&view);
}

bool copy_temps_listing_hides(const copy_temps_listing_t *listing, const char *name)
{
    if (listing->dir < 0 || !copy_temp_name_reserved(name))
        return false;
    // Gone since the folder was read (a live copy's, which took its name
    // meanwhile): nothing of that name to show.
    struct stat st;
    if (fstatat(listing->dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return true;
    return listing->names && listing->names->count(name) != 0;
}

void copy_temps_listing_close(copy_temps_listing_t *listing)
{
    if (listing->dir >= 0)
        close(listing->dir);
    listing->dir = -1;
    delete listing->names;
    listing->names = nullptr;
}
