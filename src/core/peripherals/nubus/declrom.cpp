#include "core/peripherals/nubus/declrom.h"

#include "core/peripherals/rom_scan.h"

bool vrom_file_is_declrom(const char *path, declrom_known_t *known)
{
    (void)path;
    if (known)
        *known = {};
    return false;
}

bool vrom_available_for(const char *card_id, const char *path)
{
    (void)card_id;
    (void)path;
    return false;
}

void vrom_scan_dir(const char *folder, const char *suffix)
{
    rom_scan_dir(folder, suffix, vrom_offer_file);
}
