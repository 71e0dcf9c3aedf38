// The option values of a core instance and the few that act while the
// machine runs, its volume and mute, checkpoints of the running machine, the
// screenshot copy, the status document and the last error.
#pragma once

#include <cstdint>

#include "host/core/core_ops.h"

// The snapshot of the running machine behind the status document.
struct core_status_t {
    uint8_t has_machine;
    uint8_t scheduler_running;
    uint8_t is_ppc;
    char model_id[32];
    uint32_t ram_kb;
    uint64_t instructions, cycles;
    uint64_t fdd_reads, fdd_writes, hdd_reads, hdd_writes, cd_reads;
    uint8_t floppy_state[2];
    uint8_t appletalk;
    char afp_share_path[256];
    char active_monitor[32];
    int32_t active_monitor_sense;
};

// Fills the option, volume, checkpoint, screenshot, status and last-error
// slots.
void core_fill_option_slots(core_ops_t *ops);

// The truth words of host texts: exactly "1", "true", "TRUE" and "on".
bool core_text_is_true(const char *text);
// A percentage text as a volume: decimal / 100 clamped to 0..1.
float core_volume_from_text(const char *text);

// The running machine's snapshot; all zero without a machine. Under core_mutex.
void core_status_snapshot(core_status_t *out);
