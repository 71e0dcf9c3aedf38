#include "core/storage/host_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/hostfs_made.h"
#include "core/storage/util.h"

namespace host_path {

namespace {

int negative_errno(int fallback)
{
    return errno > 0 ? -errno : fallback;
}

// A user by name, else by number: "alice", "user 1001".
std::string who(uid_t owner)
{
    char buffer[1024];
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "user " + std::to_string(unsigned(owner));
}

std::string joined(const std::string &at, const std::string &name)
{
    return at.empty() ? name : at == "/" ? "/" + name : at + "/" + name;
}

// Puts text's names on the stack todo, its first name on top. A text that
// ends in "/", "." or ".." names a folder, as the kernel reads it: a last
// "." says so.
void push_names(const char *text, std::vector<std::string> *todo)
{
    std::vector<std::string> names;
    bool folder = false;
    for (const char *p = text; *p;) {
        const char *slash = std::strchr(p, '/');
        size_t n = slash ? size_t(slash - p) : std::strlen(p);
        const bool dot = n == 1 && *p == '.';
        if (n && !dot)
            names.emplace_back(p, n);
        folder = slash ? !slash[1] : dot || (n == 2 && p[0] == '.' && p[1] == '.');
        p += slash ? n + 1 : n;
    }
    if (folder)
        names.emplace_back(".");
    todo->insert(todo->end(), names.rbegin(), names.rend());
}

// Whether others than its owner may write into folder (a team's, or
// everyone's), so that what stands there may be another's. An ACL that
// lets a named user or group write shows here too: the group's bits of a
// folder with an ACL are its mask, which every such entry passes through.
bool shared(const struct stat &folder)
{
    return folder.st_mode & (S_IWGRP | S_IWOTH);
}

// Whether entry's owner is another user than this one and root.
bool anothers(const struct stat &entry)
{
    return entry.st_uid != geteuid() && entry.st_uid != 0;
}

// Whether folder is this user's alone: no one but this user (and root)
// can change its entries. One another user owns is theirs to change, its
// bits whatever they are: they may rename what stands there away and put
// their own in its place.
bool alone(const struct stat &folder)
{
    return !shared(folder) && !anothers(folder);
}

// Whether this user may take entry off its name in folder, by the folder's
// bits and its sticky rule.
bool may_remove(const struct stat &folder, const struct stat &entry)
{
    const uid_t self = geteuid();
    if (self == 0)
        return true;
    const mode_t write = folder.st_uid == self                                       ? S_IWUSR
                         : folder.st_gid == getegid() || group_member(folder.st_gid) ? S_IWGRP
                                                                                     : S_IWOTH;
    return (folder.st_mode & write) &&
           (!(folder.st_mode & S_ISVTX) || folder.st_uid == self || entry.st_uid == self);
}

// What the user may do about entry in folder, which no writer takes: remove
// it, where they may, or have its owner do so. A writer that appends is
// told to write it as its owner: removing it would lose what it holds.
std::string advice(const struct stat &folder, const struct stat &entry, bool appends)
{
    if (appends)
        return entry.st_uid == geteuid()
                   ? "choose another name"
                   : "choose another name, or write it as its owner (" + who(entry.st_uid) + ")";
    if (may_remove(folder, entry))
        return "choose another name, or remove it first";
    if (entry.st_uid == geteuid())
        return "choose another name, or ask the folder's owner (" + who(folder.st_uid) +
               ") to remove it";
    return "choose another name, or ask its owner (" + who(entry.st_uid) + ") to remove it";
}

// Where entry stands, for a refusal: "a shared folder (mode 2775)", "user
// 1001's folder (mode 0755)".
std::string where(const struct stat &folder)
{
    char mode[16];
    std::snprintf(mode, sizeof mode, " (mode %04o)", unsigned(folder.st_mode & 07777));
    return (shared(folder) ? std::string("a shared folder") : whose(folder.st_uid) + " folder") +
           mode;
}

}  // namespace

std::string whose(uid_t owner)
{
    return owner == geteuid() ? "your own" : who(owner) + "'s";
}

// The folder above at, which holds no link (".." is what it says).
std::string parent_of(const std::string &at)
{
    size_t slash = at.rfind('/');
    if (at.empty() || at.substr(slash == std::string::npos ? 0 : slash + 1) == "..")
        return joined(at, "..");
    if (at == "/")
        return at;
    return slash == std::string::npos ? "" : slash == 0 ? "/" : at.substr(0, slash);
}

// Whether entry (as lstat has it) in folder is another user's (neither
// this user's nor root's: the folder's owner, where a member made the
// team's folder, is a peer like any other) where others may write, and no
// folder: a FIFO would hand the output to its reader, a device or a file
// take it where its owner keeps it, whoever may write it; a link is
// followed by no output (walk refuses it wherever it lies; a writer that
// follows no link refuses it here). A writer in place refuses it wherever
// the folder is not this user's alone.
bool neighbours(const struct stat &folder, const struct stat &entry, bool in_place)
{
    return (in_place ? !alone(folder) : shared(folder)) && anothers(entry) &&
           !S_ISDIR(entry.st_mode);
}

void neighbours_reason(const struct stat &folder, const struct stat &entry, char *reason,
                       size_t size, bool appends)
{
    const char *kind = S_ISLNK(entry.st_mode)    ? "link"
                       : S_ISFIFO(entry.st_mode) ? "FIFO"
                       : S_ISREG(entry.st_mode)  ? "file"
                                                 : "device";
    util_message(reason, size, "%s %s in %s%s; %s", whose(entry.st_uid).c_str(), kind,
                 where(folder).c_str(), S_ISLNK(entry.st_mode) ? ", not followed" : "",
                 advice(folder, entry, appends).c_str());
}

int refuse_at(const char *named, const std::string &shown, const char *reason, char *message,
              size_t size)
{
    if (shown == named)
        util_message(message, size, "'%s' is %s", named, reason);
    else
        util_message(message, size, "'%s' leads to '%s', %s", named, shown.c_str(), reason);
    return -EACCES;
}

namespace {

constexpr int kFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The walk of walked, whose refusals name it as named: each folder on the
// way is opened from the one held before it, no link followed (a link is
// read from the one link held open, and followed where it may be), and the
// entry at its end is looked at in the folder held, as is that folder
// itself. Inside /proc the plain links ("self") are read as any, and a
// descriptor's entry (or a process's folder) is left to the kernel, which
// alone knows where it leads.
// A relative walked starts in the folder from, where given (its path in
// from_at), else in the working folder.
int walk_as(const char *walked, const char *named, way_t *way, char *message, size_t size,
            int from = -1, const std::string &from_at = "")
{
    std::vector<std::string> todo;
    push_names(walked, &todo);
    const bool absolute = walked[0] == '/';
    std::string at = absolute ? "/" : from >= 0 ? from_at : "";
    held_t held(absolute || from < 0 ? open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                     : fcntl(from, F_DUPFD_CLOEXEC, 0));
    if (held.fd < 0) {
        way->error = negative_errno(-EIO);
        return 0;
    }
    for (int links = 0; !todo.empty();) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == "..") {
            held_t up(openat(held.fd, "..", kFolder));
            if (up.fd < 0) {
                way->error = negative_errno(-EIO);
                return 0;
            }
            held = std::move(up);
            at = parent_of(at);
            continue;
        }
        if (name == ".") {
            if (!todo.empty())
                continue;
            // The name ends at a folder, the one held: no file is written
            // there.
            way->path = at.empty() ? "." : at;
            way->error = fstat(held.fd, &way->folder) != 0 ? negative_errno(-EIO) : -EISDIR;
            way->is_folder = way->error == -EISDIR;
            way->dir = std::move(held);
            return 0;
        }
        std::string next = joined(at, name);
        struct stat st;
        if (!todo.empty()) {
            // A folder on the way, held as it is entered.
            const int inner = openat(held.fd, name.c_str(), kFolder);
            if (inner >= 0) {
                held.reset(inner);
                at = next;
                continue;
            }
            if (errno != ENOTDIR && errno != ENOENT) {
                way->error = negative_errno(-EIO);
                return 0;
            }
        }
        if (fstatat(held.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                way->error = negative_errno(-EIO);
                return 0;
            }
            // Nothing stands there: the rest is where it leads, made (where
            // its writer makes folders) from the folder held, and no file
            // is made where a folder is named.
            std::vector<std::string> rest = {name};
            rest.insert(rest.end(), todo.rbegin(), todo.rend());
            for (size_t i = 1; i < rest.size(); i++)
                next = rest[i] == "." ? next : joined(next, rest[i]);
            way->path = next;
            if (rest.back() == ".") {
                way->error = todo.size() == 1 ? -EISDIR : -ENOENT;
                rest.pop_back();
            } else {
                way->name = rest.back();
                rest.pop_back();
            }
            way->missing = std::move(rest);
            way->at = at;
            way->dir = std::move(held);
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (todo.empty()) {
                way->path = next;
                way->entry = st;
                way->found = fstat(held.fd, &way->folder) == 0;
                way->name = name;
                way->dir = std::move(held);
                return 0;
            }
            // Only a folder has names in it (".." included); one that came
            // since the open is read again.
            if (!S_ISDIR(st.st_mode) || ++links > 40) {
                way->path = next;
                way->error = S_ISDIR(st.st_mode) ? -ELOOP : -ENOTDIR;
                return 0;
            }
            todo.push_back(name);
            continue;
        }
        if (++links > 40) {
            way->error = -ELOOP;
            return 0;
        }
        // Whose the link is, how many names it has and what it says are
        // read from the one link, held open: a name exchanged between the
        // reads would have the owner of one vouch for the text of the other.
        char text[PATH_MAX];
        held_t link(openat(held.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        ssize_t n = link.fd < 0 || fstat(link.fd, &st) != 0 ? -1
                    : S_ISLNK(st.st_mode) ? readlinkat(link.fd, "", text, sizeof text - 1)
                                          : -2;
        const int error = errno;
        if (n == -2 || (n < 0 && error == ENOENT)) {
            todo.push_back(name);  // no link now: read again as what it is
            continue;
        }
        if (n <= 0) {
            way->error = n < 0 ? (error > 0 ? -error : -EIO) : -EIO;
            return 0;
        }
        text[n] = '\0';
        way->link = way->link || todo.empty();
        const std::string onto = text[0] == '/' ? std::string(text) : joined(at, text);
        // Another's link is followed nowhere: what it leads to is what its
        // owner chose, which the user may name itself where it means to.
        char reason[PATH_MAX + 200];
        if (anothers(st)) {
            util_message(reason, sizeof reason,
                         "%s link onto '%s', not followed; name that place itself, or choose "
                         "another name",
                         whose(st.st_uid).c_str(), onto.c_str());
            return refuse_at(named, next, reason, message, size);
        }
        // Nor is a link with other names, which says who made the link, not
        // who gave it the name it stands at, where another may have.
        struct stat folder;
        if (st.st_nlink > 1 && (fstat(held.fd, &folder) != 0 || !alone(folder))) {
            util_message(reason, sizeof reason,
                         "%s link with %u names in %s, onto '%s', not followed; name that place "
                         "itself, or choose another name",
                         whose(st.st_uid).c_str(), unsigned(st.st_nlink), where(folder).c_str(),
                         onto.c_str());
            return refuse_at(named, next, reason, message, size);
        }
        struct statfs fs;
        if ((text[0] == '/' || std::strchr(text, ':')) && fstatfs(held.fd, &fs) == 0 &&
            fs.f_type == PROC_SUPER_MAGIC) {
            if (todo.empty()) {
                way->descriptor = true;
                way->path = next;
                return 0;
            }
            held_t inner(openat(held.fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            char shown[PATH_MAX], self[40];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", inner.fd);
            const ssize_t k = inner.fd < 0 ? -1 : readlink(self, shown, sizeof shown - 1);
            if (k <= 0) {
                way->error = negative_errno(-EIO);
                return 0;
            }
            shown[k] = '\0';
            held = std::move(inner);
            at = shown;
            continue;
        }
        if (text[0] == '/') {
            held.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (held.fd < 0) {
                way->error = negative_errno(-EIO);
                return 0;
            }
            at = "/";
        }
        push_names(text, &todo);
    }
    way->path = at.empty() ? "." : at;
    way->dir = std::move(held);
    return 0;
}

}  // namespace

held_t &held_t::operator=(held_t &&other) noexcept
{
    if (this != &other) {
        reset(other.fd);
        other.fd = -1;
    }
    return *this;
}

void held_t::reset(int held)
{
    if (fd >= 0)
        close(fd);
    fd = held;
}

int readable(int held)
{
    if (held < 0)
        return -EBADF;
    const int fd = openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : negative_errno(-EIO);
}

int make_way(way_t *way, mode_t mode, hostfs_made_t *made)
{
    if (way->dir.fd < 0)
        return way->error ? way->error : -ENOENT;
    for (const std::string &name : way->missing) {
        const bool new_one = mkdirat(way->dir.fd, name.c_str(), mode) == 0;
        if (!new_one && errno != EEXIST)
            return negative_errno(-EIO);
        if (new_one && made) {
            const int rc = hostfs_made_add(made, way->dir.fd, way->at.c_str(), name.c_str());
            if (rc < 0) {
                (void)unlinkat(way->dir.fd, name.c_str(), AT_REMOVEDIR);
                return rc;
            }
        }
        held_t inner(openat(way->dir.fd, name.c_str(), kFolder));
        if (inner.fd < 0)
            return errno == ENOTDIR ? -ELOOP : negative_errno(-EIO);
        way->dir = std::move(inner);
        way->at = joined(way->at, name);
    }
    way->missing.clear();
    return 0;
}

int walk(const char *named, way_t *way, char *message, size_t size)
{
    return walk_as(named, named, way, message, size);
}

int walk_folder(const char *named, way_t *way, char *message, size_t size)
{
    return walk_as((std::string(named) + "/.").c_str(), named, way, message, size);
}

bool refused(const struct stat &folder, const struct stat &entry, bool in_place, char *reason,
             size_t size, bool appends)
{
    if (neighbours(folder, entry, in_place)) {
        neighbours_reason(folder, entry, reason, size, appends);
        return true;
    }
    // Another who can change the folder's entries may have given the file
    // its other names, or put a folder of theirs holding them in the place
    // of this user's.
    if (in_place && !alone(folder) && S_ISREG(entry.st_mode) && entry.st_nlink > 1) {
        util_message(reason, size, "%s file with %u names in %s, which is not written in place; %s",
                     whose(entry.st_uid).c_str(), unsigned(entry.st_nlink), where(folder).c_str(),
                     advice(folder, entry, appends).c_str());
        return true;
    }
    return false;
}

int judge_end(const char *named, const way_t &way, bool in_place, char *message, size_t size,
              bool appends)
{
    char reason[400];
    if (!way.found || !refused(way.folder, way.entry, in_place, reason, sizeof reason, appends))
        return 0;
    return refuse_at(named, way.path, reason, message, size);
}

int open_folder(const char *named, size_t *name_at, char *message, size_t size)
{
    const char *slash = std::strrchr(named, '/');
    *name_at = slash ? size_t(slash - named) + 1 : 0;
    const std::string folder = slash ? std::string(named, *name_at) + "." : std::string(".");
    way_t way;
    int rc = walk_as(folder.c_str(), named, &way, message, size);
    if (rc < 0)
        return rc;
    if (!way.is_folder)
        return way.error == -EISDIR || !way.error ? -ENOENT : way.error;
    return readable(way.dir.fd);
}

int reach_folder(int from, const char *path)
{
    const bool absolute = path[0] == '/';
    held_t held(absolute ? hostcall::own::openat(AT_FDCWD, "/", kFolder)
                         : hostcall::own::openat(from, ".", kFolder));
    if (held.fd < 0)
        return negative_errno(-EIO);
    for (const char *p = path; *p;) {
        const char *slash = std::strchr(p, '/');
        const std::string name(p, slash ? size_t(slash - p) : std::strlen(p));
        p += name.size() + (slash ? 1 : 0);
        if (name.empty() || name == ".")
            continue;
        held_t inner(hostcall::own::openat(held.fd, name.c_str(), kFolder));
        if (inner.fd < 0) {
            // O_NOFOLLOW holds a link itself, which O_DIRECTORY then
            // refuses as no folder: which of the two stands there is read.
            const int rc = negative_errno(-EIO);
            struct stat st;
            if ((rc != -ENOTDIR && rc != -ELOOP) ||
                fstatat(held.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return rc;
            return S_ISLNK(st.st_mode) ? -ELOOP : -ENOTDIR;
        }
        held = std::move(inner);
    }
    return held.release();
}

std::string path_of(int dir)
{
    char link[40], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0 || path[0] != '/')
        return std::string();
    return std::string(path, size_t(n));
}

bool ends_as_folder(const char *text)
{
    const size_t n = std::strlen(text);
    const char *last = std::strrchr(text, '/');
    last = last ? last + 1 : text;
    return (n && text[n - 1] == '/') || !std::strcmp(last, ".") || !std::strcmp(last, "..");
}

size_t last_name(const char *text, size_t *end)
{
    size_t n = std::strlen(text);
    while (n > 1 && text[n - 1] == '/')
        n--;
    size_t start = n;
    while (start > 0 && text[start - 1] != '/')
        start--;
    *end = n;
    return start;
}

int folder_at(const char *named, char *message, size_t size)
{
    way_t way;
    int rc = walk(named, &way, message, size);
    if (rc < 0 || way.is_folder)
        return rc;
    return way.error == -EISDIR || way.error == -ENOENT || way.error == 0 ? -ENOENT
           : way.error == -ENOTDIR || way.found                           ? -ENOTDIR
                                                                          : way.error;
}

int place(const char *named, place_t *place, char *message, size_t size)
{
    size_t end = 0, start = last_name(named, &end);
    place->name.assign(named + start, end - start);
    if (place->name.empty() || place->name == "." || place->name == "..")
        return -EINVAL;
    // The folder is read to its end as a folder: "folder/.".
    way_t way;
    std::string folder = start ? std::string(named, start) + "." : std::string(".");
    int rc = walk_as(folder.c_str(), named, &way, message, size);
    if (rc < 0)
        return rc;
    if (!way.is_folder)
        return way.error == -EISDIR || !way.error ? -ENOENT : way.error;
    place->folder = way.path;
    place->dir = std::move(way.dir);
    if (!named[end])
        return 0;
    // A trailing slash names the folder a link there leads to.
    struct stat st;
    if (fstatat(place->dir.fd, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : negative_errno(-EIO);  // a new name
    if (!S_ISLNK(st.st_mode))
        return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
    // Read on from the folder the walk holds, not from named again: the
    // place is then the folder it leads to, by its name in the folder
    // above it.
    way = {};
    if ((rc = walk_as((place->name + "/").c_str(), named, &way, message, size, place->dir.fd,
                      place->folder)) < 0)
        return rc;
    if (!way.is_folder)
        return way.error == -EISDIR || !way.error ? -ENOENT : way.error;
    const size_t slash = way.path.rfind('/');
    if (slash == std::string::npos || slash + 1 == way.path.size())
        return -EINVAL;
    place->folder = slash ? way.path.substr(0, slash) : "/";
    place->name = way.path.substr(slash + 1);
    place->dir = held_t(openat(way.dir.fd, "..", kFolder));
    if (place->dir.fd < 0)
        return negative_errno(-EIO);
    if (fstatat(place->dir.fd, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != way.folder.st_dev || st.st_ino != way.folder.st_ino)
        return -ENOENT;
    return 0;
}

}  // namespace host_path
