/*
 * Refuses every image and reports no disk for any drive.
 */
#include "core/peripherals/floppy.h"

int floppy_insert(floppy_t *, int, image_t *)
{
    return -1;
}
bool floppy_has_disk(floppy_t *, int)
{
    return false;
}
void floppy_reset(floppy_t *) {}
void floppy_delete(floppy_t *) {}
