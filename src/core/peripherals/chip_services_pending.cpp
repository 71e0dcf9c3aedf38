// Stand-ins for the chip calls of chip_services.h. Whoever builds a chip
// removes its lines here.
#include "core/peripherals/chip_services.h"

scc_t *scc_init(memory_t *, scheduler_t *, scc_irq_fn, void *, checkpoint_t *)
{
    return nullptr;
}
void scc_set_clocks(scc_t *, uint32_t, uint32_t) {}
void scc_checkpoint_save(scc_t *, checkpoint_t *) {}

adb_t *adb_init(via_t *, scheduler_t *, checkpoint_t *)
{
    return nullptr;
}
void adb_checkpoint_save(adb_t *, checkpoint_t *) {}

cuda_t *cuda_init(via_t *, rtc_t *, adb_t *, scheduler_t *, checkpoint_t *, int)
{
    return nullptr;
}
void cuda_checkpoint_save(cuda_t *, checkpoint_t *) {}

void egret_checkpoint_save(egret_t *, checkpoint_t *) {}
void iop_checkpoint_save(iop_t *, checkpoint_t *) {}
void asc_checkpoint_save(asc_t *, checkpoint_t *) {}
void sound_checkpoint_save(sound_t *, checkpoint_t *) {}
void keyboard_checkpoint_save(keyboard_t *, checkpoint_t *) {}
void mouse_checkpoint_save(mouse_t *, checkpoint_t *) {}
