// File watches: one inotify instance for the process, opened with its first
// watch and closed with its last, read only when a count is asked for.
#include "core/files/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

struct file_watch_t {
    int refs;
    int file_wd, folder_wd;  // -1 once the kernel dropped it
    std::string name;        // the file's name in its folder
    uint64_t changes;
    bool lost;
};

namespace {

constexpr uint32_t kFileMask =
    IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE | IN_DONT_FOLLOW;
// (The folder moved or removed takes the file's name with it.)
constexpr uint32_t kFolderMask = IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                 IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

struct registry_t {
    std::mutex lock;
    int fd = -1;
    pid_t pid = 0;  // the process the instance was opened by
    std::vector<file_watch_t *> watches;
};

registry_t &registry()
{
    static auto *r = new registry_t;
    return *r;
}

// Whether the instance is this process's own: a child forked since shares
// its queue with its parent, so it reads none of it (what it took would be
// lost to the parent) and its watches tell nothing from then on.
bool own_instance(registry_t &r)
{
    if (r.fd < 0 || r.pid == getpid())
        return r.fd >= 0;
    close(r.fd);
    r.fd = -1;
    for (file_watch_t *w : r.watches) {
        w->lost = true;
        w->file_wd = w->folder_wd = -1;
    }
    return false;
}

bool wd_in_use(const registry_t &r, int wd)
{
    for (const file_watch_t *w : r.watches)
        if (w->file_wd == wd || w->folder_wd == wd)
            return true;
    return false;
}

void drop_unused(registry_t &r, int wd)
{
    if (wd >= 0 && !wd_in_use(r, wd))
        inotify_rm_watch(r.fd, wd);
}

void close_if_idle(registry_t &r)
{
    if (r.watches.empty() && r.fd >= 0 && own_instance(r)) {
        close(r.fd);
        r.fd = -1;
    }
}

void take(registry_t &r, int wd, uint32_t mask, std::string_view name)
{
    for (file_watch_t *w : r.watches) {
        if (mask & IN_Q_OVERFLOW) {
            w->changes++;
        } else if (wd == w->file_wd || wd == w->folder_wd) {
            if (mask & IN_IGNORED) {
                w->lost = true;
                w->file_wd = wd == w->file_wd ? -1 : w->file_wd;
                w->folder_wd = wd == w->folder_wd ? -1 : w->folder_wd;
            } else if (wd == w->file_wd || (mask & (IN_MOVE_SELF | IN_DELETE_SELF)) ||
                       name == w->name) {
                w->changes++;
            }
        }
    }
}

// Every word waiting, taken.
void drain(registry_t &r)
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(r.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // (Anything but an empty queue leaves nothing told for sure.)
            if (n == 0 || errno != EAGAIN)
                for (file_watch_t *w : r.watches)
                    w->lost = true;
            return;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event e;
            std::memcpy(&e, buffer + at, sizeof e);
            // (A name follows, padded with NULs.)
            const char *name = buffer + at + sizeof e;
            at += ssize_t(sizeof e + e.len);
            if (at > n)
                break;
            take(r, e.wd, e.mask, std::string_view(name, strnlen(name, e.len)));
        }
    }
}

}  // namespace

file_watch_t *file_watch_new(const char *real, const struct stat *st)
{
    if (!real || !st || real[0] != '/')
        return nullptr;
    registry_t &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!own_instance(r)) {
        r.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        r.pid = getpid();
        if (r.fd < 0)
            return nullptr;
    }
    const char *slash = std::strrchr(real, '/');
    const std::string folder = slash == real ? std::string("/") : std::string(real, slash);
    auto *w = new (std::nothrow) file_watch_t{1, -1, -1, std::string(slash + 1), 0, false};
    // The folder first: a file renamed onto the name after it is told by
    // the folder, one before by the name's file not being this one.
    struct stat now;
    if (w)
        w->folder_wd = inotify_add_watch(r.fd, folder.c_str(), kFolderMask);
    if (w && w->folder_wd >= 0)
        w->file_wd = inotify_add_watch(r.fd, real, kFileMask);
    if (!w || w->file_wd < 0 || stat(real, &now) != 0 || now.st_dev != st->st_dev ||
        now.st_ino != st->st_ino) {
        if (w) {
            drop_unused(r, w->folder_wd);
            drop_unused(r, w->file_wd);
        }
        delete w;
        close_if_idle(r);
        return nullptr;
    }
    r.watches.push_back(w);
    return w;
}

void file_watch_retain(file_watch_t *watch)
{
    if (!watch)
        return;
    std::lock_guard<std::mutex> hold(registry().lock);
    watch->refs++;
}

void file_watch_release(file_watch_t *watch)
{
    if (!watch)
        return;
    registry_t &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (--watch->refs > 0)
        return;
    r.watches.erase(std::find(r.watches.begin(), r.watches.end(), watch));
    if (own_instance(r)) {
        drop_unused(r, watch->file_wd);
        drop_unused(r, watch->folder_wd);
    }
    delete watch;
    close_if_idle(r);
}

uint64_t file_watch_changes(file_watch_t *watch)
{
    if (!watch)
        return kFileWatchUntold;
    registry_t &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (own_instance(r))
        drain(r);
    return watch->lost ? kFileWatchUntold : watch->changes;
}
