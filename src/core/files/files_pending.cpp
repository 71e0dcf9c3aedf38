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
