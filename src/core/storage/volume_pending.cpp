// Stands in for the NDIF reader: its block-map test answers "no" (no NDIF
// reader exists yet).
#include "core/storage/volume_probe.h"

bool ndif_rsrc_has_block_map(source_t *)
{
    return false;
}
