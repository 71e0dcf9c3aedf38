/*
 * Cuts the boot ROM's path at its last slash and has both card ROM registries scan that folder,
 * each taking the shared ".rom" files as well as its own kind.
 */
#include "host/host_rom_dir.h"

#include <cstring>

#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/pci/prom.h"

void host_offer_rom_dir(const char *rom_path)
{
    if (!rom_path || !*rom_path)
        return;
    const char *slash = std::strrchr(rom_path, '/');
    if (!slash || slash == rom_path)
        return;
    size_t len = (size_t)(slash - rom_path);
    char folder[1024];
    // 1023 characters still fit, with one byte left for the terminator.
    if (len > sizeof folder - 1)
        return;
    std::memcpy(folder, rom_path, len);
    folder[len] = '\0';
    vrom_scan_dir(folder, ".vrom");
    vrom_scan_dir(folder, ".rom");
    prom_scan_dir(folder, ".prom");
    prom_scan_dir(folder, ".rom");
}
