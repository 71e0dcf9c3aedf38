// Stand-ins for the calls of drive_services.h and floppy.h. Whoever builds a
// controller removes its lines here.
#include "core/peripherals/drive_services.h"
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

bool floppy_eject(floppy_t *, int)
{
    return false;
}
int floppy_drive_count(floppy_t *)
{
    return 0;
}
void floppy_checkpoint(floppy_t *, checkpoint_t *) {}

void scsi_53c96_checkpoint(scsi_53c96_t *, checkpoint_t *) {}
void dbdma_checkpoint(dbdma_t *, checkpoint_t *) {}
void mesh_checkpoint(mesh_t *, checkpoint_t *) {}
