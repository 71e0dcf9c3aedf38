// The side folder ".tq-afp" of an AFP volume, held open for as long as the
// volume is published. Every file the server keeps there is reached relative
// to the folder it opened, never through the path again: something on the
// host that puts a link or another folder in its place then only stops the
// server from writing there, instead of leading its writes elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct afp_side_t {
    int root;         // the volume's folder
    int dir;          // its side folder; -1 when it could not be made
    int error;        // why dir is -1
    dev_t dev;        // dir's identity, to tell when the name no longer
    ino_t ino;        // leads to it
    uint8_t refused;  // the replaced side folder was reported
    char path[4096];  // the side folder's host path, for messages
};

// NULL when the root is empty or cannot be opened, memory runs out, or
// ".tq-afp" is a link. A side folder that cannot be made or opened (on a
// read-only host folder, or a file of that name) gives a handle whose files
// all fail to open, so that the volume works in memory.
afp_side_t *afp_side_open(const char *volume_root);
void afp_side_close(afp_side_t *side);
// The side folder to open files in, or -1 with errno set: no side folder, or
// ".tq-afp" in the volume's folder is no longer the folder opened (logged
// once each time it goes).
int afp_side_fd(afp_side_t *side);
// The host path of name in the side folder, false when that folder is no
// longer the volume's or name is a link there (the server never makes one:
// it could lead anywhere). A side folder that could not be made gives the
// path all the same; nothing opens there.
bool afp_side_path(afp_side_t *side, const char *name, char *buf, size_t size);
// A new empty file in the side folder, named prefix and a tag, to hold a
// name: the side folder's descriptor with the name in name, or -1.
int afp_side_temp(afp_side_t *side, const char *prefix, char *name, size_t size);
