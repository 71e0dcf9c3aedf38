#include "core/peripherals/pci/prom.h"

#include "core/peripherals/rom_scan.h"

bool prom_file_is_prom(const char *path, prom_known_t *known)
{
    (void)path;
    if (known)
        *known = {};
    return false;
}

bool prom_available_for(const char *card_id, const char *path)
{
    (void)card_id;
    (void)path;
    return false;
}

void prom_scan_dir(const char *folder, const char *suffix)
{
    rom_scan_dir(folder, suffix, prom_offer_file);
}
