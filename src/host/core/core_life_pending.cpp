// Stands in for the machine reset of the core life cycle until the core's
// life-cycle operations exist: the same machine work without the host side.
#include "core/cpu/cpu.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "host/core/core_ops.h"

int core_reset_machine(int kind)
{
    if (!system_exists())
        return -1;
    if (kind == 2) {
        cpu_t *cpu = system_cpu();
        if (!cpu)
            return -1;
        uint32_t level = cpu_get_ipl(cpu);
        if (level > 6)
            cpu_set_ipl(cpu, 0);
        cpu_set_ipl(cpu, 7);
        cpu_check_interrupts(cpu);
        cpu_set_ipl(cpu, level == 7 ? 0 : level);
        return 0;
    }
    if (kind == 1)
        system_hard_reset();
    else
        system_reset();
    scheduler_t *s = system_scheduler();
    if (s && !scheduler_is_running(s))
        scheduler_run(s, 0);
    return 0;
}
