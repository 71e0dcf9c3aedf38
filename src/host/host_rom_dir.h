// The ROM files lying beside a boot ROM, offered to the card ROM
// registries.
//
// Stand-in until the video and PCI expansion-ROM registries accept offers
// (host_pending.cpp): nothing is offered.
#pragma once

// Offers the ".vrom"/".rom" and ".prom"/".rom" files of the directory of
// rom_path; nothing for an empty path, a path without "/" (or with "/" only
// at its start) or a directory part of 1024 characters or more.
void host_offer_rom_dir(const char *rom_path);
