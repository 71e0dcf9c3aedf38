// The process-wide hook through which the usage text rewrites a path that
// does not resolve (the shell installs its alias expansion here).
#pragma once

#include <cstddef>

// Writes a replacement for path into out (size bytes, 256 when the usage text
// calls) and returns 1, or returns anything else when it has none.
typedef int (*usage_path_hook_fn)(const char *path, char *out, size_t size);

// Stores the hook (NULL removes it); a later call replaces it.
void usage_set_path_hook(usage_path_hook_fn hook);
// The stored hook, NULL when none.
usage_path_hook_fn usage_get_path_hook(void);
