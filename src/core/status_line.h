// The status line: a one-line summary of what the current machine is doing
// (how long it has been watched, whether it runs, where the CPU is, its
// speed, the disk traffic since the last line, what the Mac OS reports, what
// the screen shows, alerts), printed on request through the log layer's
// status output, followed by the lines of registered contributors. Figures
// "since the last line" are measured against baselines the status state
// keeps for the machine it watches.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct config_t;

enum {
    STATUS_CONTRIBUTORS = 8,
    STATUS_CONTRIBUTION_SIZE = 512,  // the zeroed buffer each contributor fills
};

// Writes one line of text (none when it leaves the buffer empty).
typedef void (*status_contributor_fn)(void *object, char *buffer, size_t size);

// Prints the line for the current machine now; a machine the state does not
// watch yet first gets a new baseline 1 ms in the past.
void status_tick(void);
// Clears the state and starts watching record (may be NULL) at time (ms,
// monotonic) with its current counters as baselines.
void status_begin(config_t *record, uint64_t time_ms);
// Prints the line and the contributors' lines, then takes new baselines.
void status_print(config_t *record, uint64_t time_ms);

// Into the first free slot; ignored when all are taken.
void status_add_contributor(status_contributor_fn fn, void *object);
// Empties every slot that holds object.
void status_remove_contributor(void *object);

// The intervals (seconds) the `log` object shows; nothing prints from them
// here. Setting the perf interval restarts its count.
uint32_t status_every_get(void);
void status_every_set(uint32_t seconds);
uint32_t perf_every_get(void);
void perf_every_set(uint32_t seconds);

// Where the CPU is: "PC=%08x r24=%08x" on a PowerPC, "PC=%08x" on a 68K,
// "PC=00000000" without a CPU.
void status_cpu_text(const config_t *record, char *buffer, size_t size);
