// The floppy modules' log category ("floppy").
#pragma once

#include "core/object/log.h"

log_category_t *floppy_log(void);

// Logs at level when the category shows it (the arguments are cheap).
#define FLOPPY_LOG(level, ...)                                                                     \
    do {                                                                                           \
        if (log_level(floppy_log()) >= (level))                                                    \
            log_printf(floppy_log(), (level), __VA_ARGS__);                                        \
    } while (0)
