#include "core/system.h"

// Kept in this one translation unit so the whole program agrees on one stamp.
const char *system_build_date(void)
{
    static const char stamp[] = __DATE__ " " __TIME__;
    static_assert(sizeof stamp == 21, "build stamp must be 20 characters");
    return stamp;
}
