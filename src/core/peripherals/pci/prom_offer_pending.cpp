// Stand-in for the PCI expansion-ROM registry's intake, until the
// expansion-ROM reader and the registry exist: an offered file is only logged.
#include "core/object/log.h"
#include "core/peripherals/pci/prom.h"

void prom_offer_file(const char *path)
{
    static log_category_t *cat = log_category_get("pci");
    log_printf(cat, 1, "expansion ROM offered: %s", path ? path : "");
}
