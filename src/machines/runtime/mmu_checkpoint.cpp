#include "machines/runtime/mmu_checkpoint.h"

#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/memory/memory.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/system.h"
#include "machines/runtime/machine_save.h"

void machine_checkpoint_mmu(config_t *machine, checkpoint_t *stream, mmu_t *mmu, via_t *via1,
                            via_t *via2)
{
    machine_parts_begin(&machine->parts, stream, "mmu");
    if (stream) {
        // The VIAs' outputs select the memory configuration the MMU's
        // layout depends on, so they are driven before the context returns.
        via_redrive_outputs(via1);
        mmu_checkpoint_restore(mmu, stream);
        mmu_flush(mmu);
        memory_set_mmu(machine->memory, mmu);
        if (machine->cpu)
            cpu_attach_mmu(machine->cpu, mmu);
        if (via2)
            via_redrive_outputs(via2);
    }
    machine_parts_register(&machine->parts, stream, "mmu", machine_save_mmu, mmu);
}
