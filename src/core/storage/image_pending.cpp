// Stand-ins for the parts of image.h that come with the storage layer: an
// image here is a raw file, so there is no volume to wrap in a partition map
// and no write journal. The storage layer removes its lines here.
#include "core/storage/image.h"

int image_wrap_volume(image_t *)
{
    return 0;
}

const char *image_journal_file(const image_t *)
{
    return nullptr;
}
