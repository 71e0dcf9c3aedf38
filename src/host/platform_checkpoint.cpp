/*
 * Reports automatic checkpoints as off and refuses to change that.
 */
#include "host/platform_checkpoint.h"

bool platform_checkpoint_auto(void)
{
    return false;
}
int platform_checkpoint_auto_set(bool)
{
    return -95;
}
