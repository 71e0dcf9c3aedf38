// Stand-ins for the chip calls of chip_services.h. Whoever builds a chip
// removes its lines here.
#include "core/peripherals/chip_services.h"
#include "core/peripherals/scc_ports.h"

// The SCC's ports layer: no LocalTalk frame can be queued before it exists,
// so nothing is dispatched and channel B's receiver reads as asynchronous;
// the SCC has no object nodes yet.
void scc_sdlc_dispatch(scc_t *) {}
uint8_t scc_sdlc_read(scc_t *scc, bool peek)
{
    return scc_rx_read_async(scc, SCC_CHANNEL_B, peek);
}
void scc_objects_create(scc_t *) {}
void scc_objects_free(scc_t *) {}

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

void adb_port_b_output(adb_t *, uint8_t) {}

sound_t *sound_init(memory_t *, scheduler_t *, checkpoint_t *)
{
    return nullptr;
}
uint8_t *sound_select_buffer(sound_t *, int)
{
    return nullptr;
}
uint8_t *sound_buffer(sound_t *, int *count)
{
    if (count)
        *count = 0;
    return nullptr;
}
void sound_set_volume(sound_t *, int) {}
void sound_set_enabled(sound_t *, int) {}
void sound_resync_scan(sound_t *) {}
void sound_free(sound_t *) {}

keyboard_t *keyboard_init(scheduler_t *, via_t *, checkpoint_t *)
{
    return nullptr;
}
void keyboard_input(keyboard_t *, uint8_t) {}
void keyboard_free(keyboard_t *) {}
mouse_t *mouse_init(scheduler_t *, scc_t *, via_t *, checkpoint_t *)
{
    return nullptr;
}
void mouse_free(mouse_t *) {}
