// Stand-in for the image export of the shell file system until image export
// exists: a destination a drive is using is refused as the real one does,
// anything else is refused as an export that cannot be prepared.
#include "core/files/files.h"
#include "core/object/value.h"
#include "core/storage/image.h"

value_t *files_export_image(value_t *out, image_t *, const char *path, const char *,
                            const char *label)
{
    if (path && image_path_is_attached(path))
        *out = val_error("%s: '%s' is attached to a device (E_BUSY)", label, path);
    else
        *out = val_error("%s: cannot export", label);
    return out;
}

// Stand-ins for the HFS+, MFS and UFS readers until they exist: HFS+ and
// HFSX volumes mount nothing, and MFS and UFS partitions have no reader row
// (the disk container answers -5 for them).
#include "core/files/fs_reader.h"

void *hfsplus_mount(source_t *, uint64_t, uint64_t)
{
    return nullptr;
}

const fs_reader_t *const fs_reader_ufs = nullptr;
const fs_reader_t *const fs_reader_mfs = nullptr;
