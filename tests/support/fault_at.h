// Host file calls failed on purpose, as a full or failing disk fails them:
// FaultAt(n) makes the n-th call through the host file layer from now on
// fail (1 is the next call), FaultAt(n, ENOSPC, FaultAt::from) that one and
// every later one; FaultAt(0) only counts, so that a test first learns how
// many calls an operation makes and then fails each in turn. A write-like
// call (write, fsync, flush, truncate, close) fails with the errno given;
// chmod and chown with EPERM; the others with EIO. One at a time; the hook
// is taken away again at the end of the scope.
#pragma once

#include <atomic>
#include <cerrno>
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

}  // namespace tqtest
