// Offering a folder's video ROM files to the registry.
#include "core/peripherals/nubus/declrom.h"

#include "core/peripherals/rom_scan.h"

void vrom_scan_dir(const char *folder, const char *suffix)
{
    rom_scan_dir(folder, suffix, vrom_offer_file);
}
