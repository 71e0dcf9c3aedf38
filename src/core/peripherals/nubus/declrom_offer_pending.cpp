// Stand-in for the video ROM registry's intake, until the declaration-ROM
// reader and the registry exist: an offered file is only logged.
#include "core/object/log.h"
#include "core/peripherals/nubus/declrom.h"

void vrom_offer_file(const char *path)
{
    static log_category_t *cat = log_category_get("nubus");
    log_printf(cat, 1, "declaration ROM offered: %s", path ? path : "");
}
