// Stand-ins for the storage parts that come later: volume wrapping and the
// UDIF writer.
#include "core/storage/image.h"

int image_wrap_volume(image_t *)
{
    return 0;
}

int image_create_udif_file(const char *, uint64_t)
{
    return -95;
}
