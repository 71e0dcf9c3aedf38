// Offering a folder's PCI expansion-ROM files to the registry.
#include "core/peripherals/pci/prom.h"

#include "core/peripherals/rom_scan.h"

void prom_scan_dir(const char *folder, const char *suffix)
{
    rom_scan_dir(
        folder, suffix, [](const char *path, void *) { prom_offer_file(path); }, nullptr);
}
