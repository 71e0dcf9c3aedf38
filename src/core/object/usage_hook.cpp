#include "core/object/usage_hook.h"

// Set once while the script engine starts; read by the usage text.
static usage_path_hook_fn usage_path_hook_current;

void usage_set_path_hook(usage_path_hook_fn hook)
{
    usage_path_hook_current = hook;
}

usage_path_hook_fn usage_get_path_hook(void)
{
    return usage_path_hook_current;
}
