// The shell's interrupt raised by the n-th progress report of the job that
// runs on the shell's thread (0: before the call), as a signal arriving
// part-way through would; the interrupt is cleared again at the end.
#pragma once

#include "core/bgjob.h"
#include "core/bgjob_internal.h"

namespace tqtest {

struct InterruptAt {
    static inline int reports, at;
    explicit InterruptAt(int n)
    {
        reports = 0;
        at = n;
        if (n == 0)
            bgjob_interrupt();
        bgjob_progress_watch = [](uint64_t, uint64_t) {
            if (++reports == at)
                bgjob_interrupt();
        };
    }
    ~InterruptAt()
    {
        bgjob_progress_watch = nullptr;
        (void)bgjob_interrupt_take();
        (void)bgjob_interrupt_claimed();
    }
    InterruptAt(const InterruptAt &) = delete;
    InterruptAt &operator=(const InterruptAt &) = delete;
};

}  // namespace tqtest
