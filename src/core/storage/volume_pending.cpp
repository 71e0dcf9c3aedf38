// Stands in for the storage layer's volume detection until container
// detection lands: the header test is its own, the NDIF block-map test
// answers "no" (no NDIF reader exists yet).
#include "core/storage/volume_probe.h"

bool volume_is_bare_hfs(const unsigned char *head, size_t length)
{
    if (!head || length < 1026)
        return false;
    if (head[0] == 'E' && head[1] == 'R')
        return false;
    if (length >= 514 && head[512] == 'P' && head[513] == 'M')
        return false;
    const unsigned char *v = head + 1024;
    return (v[0] == 'B' && v[1] == 'D') || (v[0] == 'H' && (v[1] == '+' || v[1] == 'X'));
}

bool ndif_rsrc_has_block_map(source_t *)
{
    return false;
}
