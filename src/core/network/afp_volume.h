// The AFP server's table of exported volumes: up to eight host folders, each
// under a volume name the guest sees. The file server serves what this table
// lists; the host adapter adds and removes the folders it shares.
#pragma once

#include <cstddef>

constexpr int AFP_VOLUME_SLOTS = 8;

// The slot of the volume with that name, or -1.
int afp_volume_find(const char *name);
// The host folder of a slot, or NULL for an empty or out-of-range slot.
const char *afp_volume_path(int slot);
// Adds a volume; 0, or -1 with a message (no name or folder, the name is
// taken, every slot is used).
int afp_volume_add(const char *name, const char *folder, char *message, size_t size);
// Removes a volume; 0, or -1 with a message when there is none of that name.
int afp_volume_remove(const char *name, char *message, size_t size);
