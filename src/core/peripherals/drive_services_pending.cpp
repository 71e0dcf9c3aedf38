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

floppy_t *floppy_init(int, scheduler_t *, int, checkpoint_t *, config_image_table_t *)
{
    return nullptr;
}
void floppy_map_registers(floppy_t *, memory_t *, uint32_t, uint32_t) {}
void floppy_set_sel(floppy_t *, int) {}
void floppy_set_drive_map(floppy_t *, int, int) {}
void floppy_set_pwm_speed(floppy_t *, double) {}

void scsi_5380_init(scsi_t *, checkpoint_t *) {}
const memory_ops_t *scsi_5380_mmio_ops(scsi_t *)
{
    return nullptr;
}
void scsi_5380_set_irq_callback(scsi_t *, scsi_5380_irq_fn, void *) {}
int scsi_5380_irq(scsi_t *)
{
    return 0;
}
