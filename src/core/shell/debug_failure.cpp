// The report a device prints when the guest uses hardware the engine does not
// emulate, and the pause that follows it: the machine state stays as it was,
// so the user can inspect it from the shell and resume.
#include <cstdarg>
#include <cstdio>

#include "core/scheduler/scheduler.h"
#include "core/shell/debug_macos.h"
#include "core/shell/debug_services.h"
#include "core/system.h"
#include "host/platform.h"

void debug_unimplemented(const char *file, int line, const char *function, const char *format, ...)
{
    std::fputs("\n\n============= UNIMPLEMENTED =============\n", stderr);
    if (format) {
        std::fputs("  ", stderr);
        va_list ap;
        va_start(ap, format);
        std::vfprintf(stderr, format, ap);
        va_end(ap);
        std::fputs("\n", stderr);
    }
    std::fprintf(stderr, "  at %s:%d in %s()\n", file ? file : "<unknown>", line,
                 function ? function : "<unknown>");
    std::fputs("\n  The guest's request is legal for the hardware being emulated.\n", stderr);
    std::fputs("  This is a gap in Tovalune, not a fault in the guest.\n", stderr);
    std::fflush(stderr);
    debug_failure_stop("unimplemented function", 0, file, line, function);
}

void debug_failure_stop(const char *kind, int, const char *, int, const char *)
{
    platform_failure_notify();
    mac_backtrace();
    mac_current_app();
    debug_printf("================================================\n\n");
    scheduler_t *s = system_scheduler_peek();
    if (s && scheduler_is_running(s)) {
        scheduler_stop_reason(s, SCHED_STOP_ASSERT);
        debug_printf("Emulation paused (%s); returning control to shell.\n", kind);
    } else {
        debug_printf("Handled %s while scheduler idle; shell remains available.\n", kind);
    }
    std::fflush(stdout);
}
