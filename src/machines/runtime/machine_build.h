// Builders that several board families share: the PowerPC core (memory
// map, CPU, scheduler), the PowerPC I/O (RTC, SCC, AppleTalk, printers,
// VIA1), ADB with Cuda, the ImageWriters, and the printers' job-name hook.
//
// Every builder begins each part before building it and registers it right
// after, handing the checkpoint stream (NULL for a fresh machine) to each
// device constructor, which restores from it when given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/chips/chip_services.h"

struct checkpoint_t;
struct config_t;
struct cpu_ops_t;
struct cuda_t;

struct machine_ppc_core_params_t {
    memory_host_page_hook_t host_page_hook;  // how the map's host pages reach the CPU
    int32_t cpi;                             // cycles per instruction
    uint32_t timebase;                       // the timebase parameter
    bool board_config;                       // give pvr and hid1 to the CPU
    uint32_t pvr;
    uint32_t hid1;
};

struct machine_ppc_io_params_t {
    scc_irq_fn scc_irq;
    uint32_t rtxc_hz;  // the SCC's RTxC clock
    via_port_out_fn via_port_out;
    via_shift_out_fn via_shift_out;
    via_irq_fn via_irq;
};

// The part "memory": the map of the model's address bits, the installed RAM,
// the model's ROM size and the configuration's ROM image, with this bus-error
// window (MEMORY_NO_BUS_ERROR_WINDOW for none). 0, or -1 when it cannot be
// made.
// The board's own state, zeroed, as machine->board; logs and answers false
// when it cannot be allocated.
bool machine_alloc_board(config_t *machine, size_t size);

int machine_build_memory(config_t *machine, checkpoint_t *stream, uint64_t bus_error_window);
// The part "scheduler" over these CPU operations, at the model's clock with
// cpi cycles per instruction. 0, or -1 when it cannot be made.
int machine_build_scheduler(config_t *machine, checkpoint_t *stream, const cpu_ops_t *ops,
                            int32_t cpi);
// The parts "memory", "cpu" and "scheduler" of a PowerPC machine. 0, or -1 when
// one of them cannot be made (the machine is then torn down by its creator).
int machine_build_ppc_core(config_t *machine, checkpoint_t *stream,
                           const machine_ppc_core_params_t *params);
// The parts "rtc", "scc", "appletalk", the printers and "via1".
void machine_build_ppc_io(config_t *machine, checkpoint_t *stream,
                          const machine_ppc_io_params_t *params);
// The parts "adb" and "cuda"; the Cuda, or NULL when it cannot be made (its
// part is then empty).
cuda_t *machine_build_ppc_adb(config_t *machine, checkpoint_t *stream);
// The part "imagewriter" (the serial ImageWriter, described for a Lisa when lisa
// is set) and, on a machine with an AppleTalk stack, "atalk_imagewriter".
// A printer that cannot be made leaves its part empty.
void machine_build_printers(config_t *machine, checkpoint_t *stream, bool lisa);

// VIA1's clock divider for a CPU clock: round(clock / 783,360), within 1..255.
int machine_via_divider(uint32_t clock_hz);
// The current application's name (the Mac global CurApName) as UTF-8 for a
// print job; false when it does not hold a plausible name.
bool machine_printer_job_name(char *buffer, size_t size);
