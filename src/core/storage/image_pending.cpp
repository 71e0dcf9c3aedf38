// Stand-ins for the storage parts that come later: volume wrapping and
// the reader of captured floppies. Its row stays in the
// container registry so a file of such a format is refused with a clear
// message instead of being read as raw bytes.
#include "core/storage/image.h"
#include "core/storage/image_format.h"

int image_wrap_volume(image_t *)
{
    return 0;
}

int moof_open_wrapper(const image_probe_t *, source_t **, source_t **)
{
    return -95;
}

// Images carry no MOOF source yet, so none has a bit-level capture; the
// storage layer keeps the capture (floppy_capture_create) and its latch.
#include "core/storage/floppy_capture.h"

bool image_has_capture(image_t *)
{
    return false;
}

floppy_capture_t *image_floppy_capture(image_t *)
{
    return nullptr;
}
