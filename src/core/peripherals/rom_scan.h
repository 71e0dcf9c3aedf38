// Card ROM files lying in a folder: the scan shared by the video ROM and
// the PCI expansion-ROM registries.
#pragma once

// Calls offer(path, user) for every regular file of folder whose name does
// not begin with "." and, when suffix is given, is longer than suffix and
// ends with it (case-sensitive), in directory order; a folder that cannot be
// read offers nothing. Paths of 1200 characters or more are skipped.
void rom_scan_dir(const char *folder, const char *suffix,
                  void (*offer)(const char *path, void *user), void *user);
