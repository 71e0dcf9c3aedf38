// Questions about the bytes at the start of a disk image that need no
// opened image: is it a bare Macintosh volume, does a resource fork carry a
// block map.
#pragma once

#include <cstddef>

struct source_t;

// An HFS or HFS+ volume header at 1024 with neither a driver descriptor
// ("ER" at 0) nor a partition map ("PM" at 512); false under 1024 bytes.
bool volume_is_bare_hfs(const unsigned char *head, size_t length);
// The resource fork holds an NDIF block map ('bcem' resource).
bool ndif_rsrc_has_block_map(source_t *rsrc);
