// The save functions that connect a machine's checkpoint parts to their
// devices' writers, and the part "irq" (the record's pending-IRQ word).
//
// Each save function has the machine_part_save_fn shape and is registered
// with the device as its object:
//     machine_parts_begin(&m->parts, stream, "via1");
//     m->via1 = via_init(..., stream);
//     machine_parts_register(&m->parts, stream, "via1", machine_save_via, m->via1);
#pragma once

struct checkpoint_t;
struct config_t;

void machine_save_memory(void *memory, checkpoint_t *stream);  // "memory"
void machine_save_cpu(void *cpu, checkpoint_t *stream);        // "cpu" of a 68K
void machine_save_ppc(void *ppc, checkpoint_t *stream);        // "cpu" of a PowerPC
void machine_save_scheduler(void *scheduler, checkpoint_t *stream);
void machine_save_rtc(void *rtc, checkpoint_t *stream);
void machine_save_scc(void *scc, checkpoint_t *stream);
void machine_save_appletalk(void *stack, checkpoint_t *stream);
void machine_save_via(void *via, checkpoint_t *stream);  // "via1", "via2"
void machine_save_adb(void *adb, checkpoint_t *stream);
void machine_save_scsi(void *bus, checkpoint_t *stream);
void machine_save_asc(void *asc, checkpoint_t *stream);
void machine_save_floppy(void *floppy, checkpoint_t *stream);
void machine_save_keyboard(void *keyboard, checkpoint_t *stream);
void machine_save_mouse(void *mouse, checkpoint_t *stream);
void machine_save_sound(void *sound, checkpoint_t *stream);
void machine_save_mmu(void *mmu, checkpoint_t *stream);  // "mmu"
void machine_save_53c96(void *chip, checkpoint_t *stream);
void machine_save_sonic(void *sonic, checkpoint_t *stream);
void machine_save_egret(void *egret, checkpoint_t *stream);
void machine_save_iop(void *iop, checkpoint_t *stream);
void machine_save_cuda(void *cuda, checkpoint_t *stream);
void machine_save_dbdma(void *engine, checkpoint_t *stream);
void machine_save_mesh(void *mesh, checkpoint_t *stream);
void machine_save_imagewriter(void *printer, checkpoint_t *stream);  // both ImageWriter parts

// A save function for a device writer that takes its own type: the
// registered object is the device.
template <typename T, void (*Writer)(T *, checkpoint_t *)>
void machine_save_with(void *object, checkpoint_t *stream)
{
    Writer(static_cast<T *>(object), stream);
}

// The part "irq": one untyped 4-byte block, restored when stream is given.
void machine_checkpoint_irq(config_t *machine, checkpoint_t *stream);
void machine_checkpoint_irq_save(void *machine, checkpoint_t *stream);
