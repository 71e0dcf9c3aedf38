// Host file calls failed on purpose, as a full or failing disk fails them:
// FaultAt(n) makes the n-th call through the host file layer from now on
// fail (1 is the next call), FaultAt(n, ENOSPC, FaultAt::from) that one and
// every later one; FaultAt(0) only counts, so that a test first learns how
// many calls an operation makes and then fails each in turn. A write-like
// call (write, fsync, flush, truncate, close) fails with the errno given;
// chmod and chown with EPERM; the others with EIO. One at a time; the hook
// is taken away again at the end of the scope.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/storage/hostcall.h"

namespace tqtest {

struct FaultAt {
    enum Mode { once, from };

    static inline std::atomic<int> calls, fired;
    static inline int at, error;
    static inline Mode mode;
    static inline hostcall_kind failed_kind;

    explicit FaultAt(int n, int errno_for_writes = EIO, Mode m = once)
    {
        calls = 0;
        fired = 0;
        at = n;
        error = errno_for_writes;
        mode = m;
        hostcall_fault_hook = [](hostcall_kind kind) -> int {
            int n = ++calls;
            if (at <= 0 || n < at || (mode == once && n != at))
                return 0;
            if (fired++ == 0)
                failed_kind = kind;
            switch (kind) {
            case hostcall_kind::write:
            case hostcall_kind::fsync:
            case hostcall_kind::flush:
            case hostcall_kind::truncate:
            case hostcall_kind::close:
                return error;
            case hostcall_kind::chmod:
            case hostcall_kind::chown:
                return EPERM;
            default:
                return EIO;
            }
        };
    }
    ~FaultAt() { hostcall_fault_hook = nullptr; }
    FaultAt(const FaultAt &) = delete;
    FaultAt &operator=(const FaultAt &) = delete;

    // Calls seen since the start, and whether (how often) one was failed.
    static int count() { return calls; }
    static int failures() { return fired; }
    // The first failed call's kind, for a failing row's message.
    static std::string failed() { return fired ? name(failed_kind) : "none"; }
    static const char *name(hostcall_kind kind)
    {
        static const char *const names[] = {"open",   "write", "fsync", "close",
                                            "rename", "chmod", "chown", "truncate",
                                            "unlink", "mkdir", "link",  "flush"};
        return names[int(kind)];
    }
};

// Every open through the host file layer whose path runs through the link
// at link (on past it, or onto it with the link followed) fails with EIO,
// as an open there would wait on whatever it leads to (another's mount
// whose server does not answer), and is counted: a test of a look that
// must follow no link asks that none was tried. The path is read from the
// folder the open is made in, as the kernel names it. One at a time; the
// hook is taken away again at the end of the scope.
struct FailThrough {
    static inline std::string link;
    static inline std::atomic<int> tried;

    // at: the link's path, or "" where it is told later (at()).
    explicit FailThrough(const std::string &at = "")
    {
        FailThrough::at(at);
        tried = 0;
        hostcall_open_hook = [](int dir, const char *name, int flags) -> int {
            if (link.empty())
                return 0;
            std::string path = name;
            if (name[0] != '/') {
                char at[PATH_MAX] = "", self[40];
                std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir);
                const ssize_t n = dir == AT_FDCWD ? (getcwd(at, sizeof at) ? 0 : -1)
                                                  : readlink(self, at, sizeof at - 1);
                if (n > 0)
                    at[n] = '\0';
                path = std::string(at) + "/" + name;
            }
            const bool through =
                path.rfind(link + "/", 0) == 0 || (path == link && !(flags & O_NOFOLLOW));
            if (!through)
                return 0;
            tried++;
            return EIO;
        };
    }
    ~FailThrough()
    {
        hostcall_open_hook = nullptr;
        link.clear();
    }
    // The link's path from now on, as the kernel names the folders on its way.
    static void at(const std::string &path)
    {
        const size_t slash = path.rfind('/');
        char *folder = slash == std::string::npos || slash == 0
                           ? nullptr
                           : realpath(path.substr(0, slash).c_str(), nullptr);
        link = folder ? std::string(folder) + path.substr(slash) : path;
        std::free(folder);
    }
    FailThrough(const FailThrough &) = delete;
    FailThrough &operator=(const FailThrough &) = delete;
};

// The process may have few descriptors (its soft limit lowered to most)
// for the scope, as a line run under a small limit: a line's record then
// holds fewer folders open. Put back at the end of the scope.
struct FewDescriptors {
    struct rlimit saved = {};
    bool set = false;
    explicit FewDescriptors(rlim_t most)
    {
        if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
            return;
        const struct rlimit few = {most < saved.rlim_cur ? most : saved.rlim_cur, saved.rlim_max};
        set = setrlimit(RLIMIT_NOFILE, &few) == 0;
    }
    ~FewDescriptors()
    {
        if (set)
            (void)setrlimit(RLIMIT_NOFILE, &saved);
    }
    FewDescriptors(const FewDescriptors &) = delete;
    FewDescriptors &operator=(const FewDescriptors &) = delete;
};

}  // namespace tqtest
