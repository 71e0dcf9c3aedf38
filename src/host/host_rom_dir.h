// The ROM files lying beside a boot ROM, offered to the card ROM registries.
#pragma once

// Offers the ".vrom"/".rom" files of the folder of rom_path to the video ROM
// registry, then the ".prom"/".rom" files to the PCI expansion-ROM registry.
// Nothing for a NULL or empty path, a path without '/' (or whose only '/' is
// its first character) or a folder part longer than 1023 bytes.
void host_offer_rom_dir(const char *rom_path);
