// Stand-in until the cross-check and pixel watch exist: the reference walker
// draws exactly what the shortcut walker draws.
#include "core/peripherals/pci/cards/voodoo2_raster.h"

void voodoo2_raster_walk_ref(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                             const voodoo2_raster_cmd_t *cmd)
{
    voodoo2_raster_walk(state, target, cmd);
}
