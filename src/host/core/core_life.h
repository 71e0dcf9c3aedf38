// The life cycle of a core instance (create, start, stop, destroy, reset,
// pause, speed, single step) and the pacing of its frames: the host reports
// elapsed real time and the instance runs whole 1/60.15 s frames from an
// emulated-time account. Only the current instance owns the running machine.
#pragma once

#include <cstdint>

#include "core/scheduler/scheduler.h"
#include "host/core/core_ops.h"

constexpr double CORE_FRAME_SECONDS = SCHEDULER_FRAME_SECONDS;  // 1/60.15

// Fills the life-cycle, option, checkpoint and status slots of a core's
// operations record (the create slot differs per core index).
void core_fill_life_slots(core_ops_t *ops, uint32_t index);

// Sends text to the host's message function with the instance's tag.
void core_message(const core_instance_t *inst, int level, const char *text);

// Machine side, all under core_mutex.
// Starts the machine's scheduler without an instruction budget when it is
// not running.
void core_scheduler_ensure_running(void);
int core_run_one_frame(void);      // 0, or -1 without a machine or scheduler
void core_machine_shutdown(void);  // shuts the machine down and forgets held input
// core_reset_machine (core_ops.h) is built here too.

// A host that keeps files of its own names its folders, process-wide, before
// it starts a machine. The file area is the folder that stands for "/opfs",
// with the machine checkpoint root ("checkpoints") and the recorder's
// default folder ("recordings") in it, each made when something is first
// kept there: 0, or -1 for an empty folder or a checkpoint root that can no
// longer change.
int core_set_file_area(const char *folder);
// Where printed documents and captures go; "" keeps nothing. 0.
int core_set_print_dir(const char *folder);
// When the run ends: every printer's job that holds printed content is
// finished and handed over as an eject hands it over. 0.
int core_finish_prints(void);
