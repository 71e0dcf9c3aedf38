// Stand-in for the debugger's report of a guest's use of an unimplemented
// feature (debug_services.h) until the debugger exists: the report is only
// printed, the machine does not stop.
#include <cstdarg>
#include <cstdio>

#include "core/shell/debug_services.h"

void debug_unimplemented(const char *file, int line, const char *function, const char *format, ...)
{
    std::fputs("============= UNIMPLEMENTED =============\n", stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fprintf(stderr, "\n  at %s:%d in %s()\n", file ? file : "?", line,
                 function ? function : "?");
}
