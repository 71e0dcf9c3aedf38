#include "core/storage/hostfs_made.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files/copy_temps.h"
#include "core/storage/host_path.h"
#include "core/storage/hostcall.h"
#include "core/storage/temp_ledger.h"

namespace {

// Folders held open at once for one line's record: an eighth of the
// descriptors the process may have (never fewer than 64, nor more than a
// few thousand), so that a large tree's copy, and whatever runs beside it,
// keeps the rest; the folders of a tree of more are reached again past
// these.
size_t held_most()
{
    constexpr size_t kLeast = 64, kMost = 4096;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < kLeast * 8)
        return kLeast;
    return limit.rlim_cur >= kMost * 8 ? kMost : size_t(limit.rlim_cur / 8);
}

int minus_errno()
{
    return errno > 0 ? -errno : -EIO;
}

uint64_t nanoseconds(const struct statx_timestamp &t)
{
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Why an entry stays, in a failure's words (its subject one entry, or more).
enum stays_t { kHolds, kOther, kUnreached, kLoses, kUnread, kWhy };
const char *const kStays[][2] = {
    {"it holds what this line did not make", "they hold what this line did not make"},
    {"it is no longer what this line made there", "they are no longer what this line made there"},
    {"its folder is no longer where this line made it",
     "their folders are no longer where this line made them"},
    {"the stick's driver loses a folder's entries when it removes a name that lies across two "
     "of the folder's clusters, as it does",
     "the stick's driver loses a folder's entries when it removes a name that lies across two "
     "of the folder's clusters, as they do"},
    {"the stick's driver loses a folder's entries when it removes a name that lies across two "
     "of the folder's clusters, and where it lies cannot be read from the stick",
     "the stick's driver loses a folder's entries when it removes a name that lies across two "
     "of the folder's clusters, and where they lie cannot be read from the stick"},
};

std::string joined(const std::vector<std::string> &paths)
{
    std::string text;
    for (size_t i = 0; i < paths.size(); i++)
        text += (i == 0 ? "'" : i + 1 == paths.size() ? " and '" : ", '") + paths[i] + "'";
    return text;
}

std::string path_in(const hostfs_made_folder_t &folder, const std::string &name)
{
    const bool slash = !folder.path.empty() && folder.path.back() == '/';
    return folder.path + (slash ? "" : "/") + name;
}

// The entries that made folders, by the folders' device and number.
using makers_t = std::map<std::pair<uint64_t, uint64_t>, size_t>;

// Whether the open folder dir is the one of that device and number.
bool is_folder(int dir, uint64_t device, uint64_t inode)
{
    struct stat st;
    return dir >= 0 && fstat(dir, &st) == 0 && uint64_t(st.st_dev) == device &&
           uint64_t(st.st_ino) == inode;
}

// The folder made.folders[index], where entries were made, as it was
// then: its held descriptor, or, past those, one reached again as the walk
// reaches a name (host_path::reach_folder), no link followed, the user's
// own neither: from the nearest held folder above it by the names the line
// made each folder on the way with, or where the line did not make it,
// from the root by its path as the kernel had it; each folder on the way
// the one recorded. -1 where it is not reached (a link, or another folder,
// where one stood: it is no longer where the line made it); else with
// *opened where the caller closes it.
int reach(const hostfs_made_t &made, const makers_t &makers, size_t index, bool *opened)
{
    *opened = false;
    std::vector<const hostfs_made_entry_t *> down;  // the names to enter, the innermost first
    size_t at = index;
    while (made.folders[at].fd < 0 && down.size() <= made.folders.size()) {
        const auto maker = makers.find({made.folders[at].device, made.folders[at].inode});
        if (maker == makers.end())
            break;
        down.push_back(&made.entries[maker->second]);
        at = down.back()->folder;
    }
    const hostfs_made_folder_t &top = made.folders[at];
    host_path::held_t dir;
    if (top.fd < 0) {
        dir.reset(
            host_path::reach_folder(AT_FDCWD, top.at.empty() ? top.path.c_str() : top.at.c_str()));
        if (!is_folder(dir.fd, top.device, top.inode))
            return -1;
    }
    for (auto entry = down.rbegin(); entry != down.rend(); ++entry) {
        host_path::held_t inner(
            host_path::reach_folder(dir.fd >= 0 ? dir.fd : top.fd, (*entry)->name.c_str()));
        if (!is_folder(inner.fd, (*entry)->identity.device, (*entry)->identity.inode))
            return -1;
        dir = std::move(inner);
    }
    if (dir.fd < 0)
        return top.fd;
    *opened = true;
    return dir.release();
}

// The entry name in dir taken away while it is the one recorded: 0, or
// -ENOENT where nothing stands there, -ESTALE where another entry does,
// -ENOTEMPTY where the folder holds entries, or the call's negative errno.
int take(int dir, const std::string &name, const hostfs_identity_t &made)
{
    hostfs_identity_t now;
    int rc = hostfs_identity_at(dir, name.c_str(), &now);
    if (rc < 0)
        return rc;
    if (!hostfs_identity_same(made, now))
        return -ESTALE;
    // Where the stick's driver would lose the folder's entries as it removes
    // the name, or its disk cannot tell whether it would, the name stays.
    if (int risk = copy_temps_removal_at(dir, name.c_str()); risk < 0)
        return risk;
    if (hostcall::unlinkat(dir, name.c_str(), made.folder ? AT_REMOVEDIR : 0) == 0)
        return 0;
    rc = minus_errno();
    // fusefat refuses a folder that holds entries as EPERM.
    if (rc == -EPERM && made.folder && hostfs_folder_lists_at(dir, name.c_str()) == 1)
        return -ENOTEMPTY;
    return rc == -EEXIST ? -ENOTEMPTY : rc;
}

}  // namespace

int hostfs_identity_at(int dir, const char *name, hostfs_identity_t *identity)
{
    struct statx sx;
    if (!name || !*name || std::strchr(name, '/'))
        return -EINVAL;
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return minus_errno();
    *identity = {};
    identity->device = uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    identity->inode = uint64_t(sx.stx_ino);
    identity->folder = S_ISDIR(sx.stx_mode);
    if (sx.stx_mask & STATX_BTIME)
        identity->birth = nanoseconds(sx.stx_btime);
    identity->modified = nanoseconds(sx.stx_mtime);
    identity->changed = nanoseconds(sx.stx_ctime);
    identity->size = uint64_t(sx.stx_size);
    return 0;
}

bool hostfs_identity_same(const hostfs_identity_t &made, const hostfs_identity_t &now)
{
    if (made.device != now.device || made.inode != now.inode || made.folder != now.folder)
        return false;
    if (made.birth || now.birth)
        return made.birth == now.birth;
    return made.folder ||
           (made.modified == now.modified && made.changed == now.changed && made.size == now.size);
}

int hostfs_made_add(hostfs_made_t *made, int dir, const char *shown, const char *name,
                    const char *side)
{
    hostfs_made_entry_t entry = {};
    struct stat folder;
    if (fstat(dir, &folder) != 0)
        return minus_errno();
    int rc = hostfs_identity_at(dir, name, &entry.identity);
    if (rc == 0 && side)
        rc = hostfs_identity_at(dir, side, &entry.side_identity);
    if (rc < 0)
        return rc;
    const std::pair<uint64_t, uint64_t> key{uint64_t(folder.st_dev), uint64_t(folder.st_ino)};
    auto found = made->held.find(key);
    if (found == made->held.end()) {
        hostfs_made_folder_t held = {-1, shown ? shown : "", key.first, key.second};
        if (made->folders.size() < held_most())
            held.fd = fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (held.fd < 0)
            held.at = host_path::path_of(dir);
        found = made->held.emplace(key, made->folders.size()).first;
        made->folders.push_back(held);
    }
    entry.folder = found->second;
    entry.name = name;
    entry.side = side ? side : "";
    made->entries.push_back(entry);
    return 0;
}

int hostfs_made_take_back(hostfs_made_t *made, std::string *left)
{
    std::vector<std::string> stays[kWhy];
    std::string said;
    makers_t makers;
    for (size_t i = 0; i < made->entries.size(); i++)
        if (made->entries[i].identity.folder)
            makers.emplace(
                std::make_pair(made->entries[i].identity.device, made->entries[i].identity.inode),
                i);
    // The last folder reached past the held ones, kept while its entries
    // (made one after another) are taken back.
    size_t kept = made->folders.size();
    host_path::held_t reached;
    for (size_t i = made->entries.size(); i-- > 0;) {
        const hostfs_made_entry_t &entry = made->entries[i];
        const hostfs_made_folder_t &folder = made->folders[entry.folder];
        const std::string path = path_in(folder, entry.name);
        bool opened = false;
        int dir = entry.folder == kept ? reached.fd : reach(*made, makers, entry.folder, &opened);
        if (opened) {
            reached.reset(dir);
            kept = entry.folder;
        }
        if (dir < 0) {
            stays[kUnreached].push_back(path);
            continue;
        }
        int rc = take(dir, entry.name, entry.identity);
        // A pair goes whole or stays whole: its side file goes with its file,
        // or where another took the file's name, and stays where the file does.
        int side = entry.side.empty() || (rc < 0 && rc != -ENOENT && rc != -ESTALE)
                       ? 0
                       : take(dir, entry.side, entry.side_identity);
        // What the ledger recorded in a folder taken back is gone with it.
        if (rc == 0 && entry.identity.folder)
            temp_ledger_folder_gone(temp_ledger_current(), entry.identity.device,
                                    entry.identity.inode);
        const std::pair<int, std::string> results[] = {{rc, path},
                                                       {side, path_in(folder, entry.side)}};
        for (const auto &[result, at] : results) {
            if (result == 0 || result == -ENOENT)
                continue;
            if (result == -ENOTEMPTY)
                stays[kHolds].push_back(at);
            else if (result == -ESTALE)
                stays[kOther].push_back(at);
            else if (result == -EXDEV)
                stays[kLoses].push_back(at);
            else if (result == -EREMOTEIO)
                stays[kUnread].push_back(at);
            else
                said += (said.empty() ? "'" : "; '") + at + "' stays: " + std::strerror(-result);
        }
    }
    hostfs_made_release(made);
    std::string text;
    for (int why = 0; why < kWhy; why++)
        if (!stays[why].empty())
            text += (text.empty() ? "" : "; ") + joined(stays[why]) +
                    (stays[why].size() == 1 ? " stays: " : " stay: ") +
                    kStays[why][stays[why].size() == 1 ? 0 : 1];
    if (!said.empty())
        text += (text.empty() ? "" : "; ") + said;
    if (left)
        *left = text;
    return text.empty() ? 0 : -EEXIST;
}

void hostfs_made_release(hostfs_made_t *made)
{
    for (hostfs_made_folder_t &folder : made->folders)
        if (folder.fd >= 0)
            close(folder.fd);
    *made = {};
}

int hostfs_made_renamed(hostfs_made_t *made, size_t entry, int dir, const char *shown,
                        const char *name)
{
    if (entry >= made->entries.size())
        return -EINVAL;
    // Recorded anew where it stands now, then put in its own place.
    const hostfs_made_entry_t was = made->entries[entry];
    const std::string from = path_in(made->folders[was.folder], was.name);
    if (int rc = hostfs_made_add(made, dir, shown, name); rc < 0)
        return rc;
    hostfs_made_entry_t now = made->entries.back();
    made->entries.pop_back();
    const hostfs_identity_t &then = was.identity;
    if (now.identity.device != then.device || now.identity.inode != then.inode ||
        now.identity.folder != then.folder || now.identity.birth != then.birth)
        now.identity = then;
    now.side = was.side;
    now.side_identity = was.side_identity;
    const std::string to = path_in(made->folders[now.folder], name);
    for (hostfs_made_folder_t &folder : made->folders)
        if (folder.path.compare(0, from.size(), from) == 0 &&
            (folder.path.size() == from.size() || folder.path[from.size()] == '/'))
            folder.path = to + folder.path.substr(from.size());
    made->entries[entry] = now;
    return 0;
}

int hostfs_folder_lists_at(int dir, const char *name)
{
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *folder = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!folder) {
        const int rc = minus_errno();
        if (fd >= 0)
            close(fd);
        return rc;
    }
    int any = 0;
    while (struct dirent *entry = any ? nullptr : readdir(folder))
        any = std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
    closedir(folder);
    return any;
}
