// Card ROM files lying in a folder: the scan shared by the video ROM and
// the PCI expansion-ROM registries.
#pragma once

// Calls offer(path) for every regular file of folder whose name ends with
// suffix (case-sensitive), in directory order; a folder that cannot be read
// offers nothing. Paths of 1024 bytes or more are skipped.
void rom_scan_dir(const char *folder, const char *suffix, void (*offer)(const char *path));
