/*
 * Gives the device writers one untyped signature, so a machine's parts can each be registered as
 * an object pointer plus a save function. Each wrapper casts the pointer back to the type it names
 * with no run-time check, so the registered object must be of exactly that type. The wrappers only
 * write. The pending-IRQ word at the end has its save and its restore here, and the two must agree
 * on the block's layout.
 */
#include "machines/runtime/machine_save.h"

#include "core/checkpoint.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/cpu/ppc/ppc.h"
#include "core/machine_parts.h"
#include "core/memory/memory.h"
#include "core/network/network_services.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/scsi/scsi_mesh.h"
#include "core/peripherals/sound/asc.h"
#include "core/peripherals/sound/sound.h"
#include "core/printer/iw_printer.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

void machine_save_memory(void *o, checkpoint_t *s)
{
    // The const belongs in the type argument: this writer takes a pointer to const, and the
    // template's function pointer parameter must match that signature exactly.
    machine_save_with<const memory_t, memory_checkpoint_save>(o, s);
}
void machine_save_cpu(void *o, checkpoint_t *s)
{
    machine_save_with<const cpu_t, cpu_checkpoint_save>(o, s);
}
void machine_save_ppc(void *o, checkpoint_t *s)
{
    // The part is named "cpu" here too, but its object is a ppc_t; registering it with
    // machine_save_cpu would compile and misread the memory.
    machine_save_with<ppc_t, ppc_checkpoint_save>(o, s);
}
void machine_save_scheduler(void *o, checkpoint_t *s)
{
    machine_save_with<const scheduler_t, scheduler_checkpoint_core>(o, s);
}
void machine_save_rtc(void *o, checkpoint_t *s)
{
    machine_save_with<rtc_t, rtc_checkpoint_save>(o, s);
}
void machine_save_scc(void *o, checkpoint_t *s)
{
    machine_save_with<scc_t, scc_checkpoint_save>(o, s);
}
void machine_save_appletalk(void *o, checkpoint_t *s)
{
    machine_save_with<atalk_stack_t, atalk_stack_checkpoint>(o, s);
}
void machine_save_via(void *o, checkpoint_t *s)
{
    // Serves both VIAs, since the registered object alone decides which chip is written.
    machine_save_with<via_t, via_checkpoint_save>(o, s);
}
void machine_save_adb(void *o, checkpoint_t *s)
{
    machine_save_with<adb_t, adb_checkpoint_save>(o, s);
}
void machine_save_scsi(void *o, checkpoint_t *s)
{
    machine_save_with<scsi_t, scsi_checkpoint>(o, s);
}
void machine_save_asc(void *o, checkpoint_t *s)
{
    machine_save_with<asc_t, asc_checkpoint_save>(o, s);
}
void machine_save_floppy(void *o, checkpoint_t *s)
{
    machine_save_with<floppy_t, floppy_checkpoint>(o, s);
}
void machine_save_keyboard(void *o, checkpoint_t *s)
{
    machine_save_with<keyboard_t, keyboard_checkpoint_save>(o, s);
}
void machine_save_mouse(void *o, checkpoint_t *s)
{
    machine_save_with<mouse_t, mouse_checkpoint_save>(o, s);
}
void machine_save_sound(void *o, checkpoint_t *s)
{
    machine_save_with<sound_t, sound_checkpoint_save>(o, s);
}
void machine_save_mmu(void *o, checkpoint_t *s)
{
    // Saving needs only the context; restoring must also reattach it, which machine_checkpoint_mmu
    // does.
    machine_save_with<const mmu_t, mmu_checkpoint_save>(o, s);
}
void machine_save_53c96(void *o, checkpoint_t *s)
{
    machine_save_with<scsi_53c96_t, scsi_53c96_checkpoint>(o, s);
}
void machine_save_sonic(void *o, checkpoint_t *s)
{
    machine_save_with<sonic_t, sonic_checkpoint>(o, s);
}
void machine_save_egret(void *o, checkpoint_t *s)
{
    machine_save_with<egret_t, egret_checkpoint_save>(o, s);
}
void machine_save_iop(void *o, checkpoint_t *s)
{
    machine_save_with<iop_t, iop_checkpoint_save>(o, s);
}
void machine_save_cuda(void *o, checkpoint_t *s)
{
    machine_save_with<cuda_t, cuda_checkpoint_save>(o, s);
}
void machine_save_dbdma(void *o, checkpoint_t *s)
{
    machine_save_with<dbdma_t, dbdma_checkpoint>(o, s);
}
void machine_save_mesh(void *o, checkpoint_t *s)
{
    machine_save_with<mesh_t, mesh_checkpoint>(o, s);
}
void machine_save_imagewriter(void *o, checkpoint_t *s)
{
    machine_save_with<imagewriter_t, imagewriter_checkpoint_save>(o, s);
}

// ---- The part "irq" ---------------------------------------------------------------

void machine_checkpoint_irq_save(void *machine, checkpoint_t *stream)
{
    const config_t *m = static_cast<const config_t *>(machine);
    // Raw bytes of the field: changing its type changes the block that machine_checkpoint_irq
    // reads back.
    ckpt_write(stream, &m->irq_pending, sizeof m->irq_pending, nullptr, __FILE__, __LINE__);
}

void machine_checkpoint_irq(config_t *machine, checkpoint_t *stream)
{
    machine_parts_begin(&machine->parts, stream, "irq");
    // Without a stream the word keeps its current value, and the part is still registered below so
    // that it can be saved later.
    if (stream)
        ckpt_read(stream, &machine->irq_pending, sizeof machine->irq_pending, nullptr, __FILE__,
                  __LINE__);
    machine_parts_register(&machine->parts, stream, "irq", machine_checkpoint_irq_save, machine);
}
