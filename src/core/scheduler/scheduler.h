// The machine's clock and event scheduler.
//
// Time is a 64-bit count of CPU cycles. The CPU runs in slices of
// instructions that end at the next due event; device events fire in due
// order (equal due cycles: in scheduling order). Cycles convert to
// nanoseconds with the clock frequency and to the 783.36 kHz VIA tick with the
// tick ratio. Pending events survive checkpoints by the source and event names
// their owners register.
//
// Around the run loop sit the run modes (who started execution, with what
// instruction budget, why it stopped; reported as "mode_started" and
// "mode_ended" events), the frame driver that runs one 1/60.15 s frame per
// call, and pacing, which scales the effective cycles per instruction.
//
// Engine thread only. Callbacks run inside the run loop's dispatch and may
// schedule, cancel and stop.
#pragma once

#include <cstdint>

#include "core/scheduler/pacing.h"

struct checkpoint_t;
struct config_t;
struct obj_node_t;

// How the scheduler drives a CPU (the 68K and the PowerPC fill it).
struct cpu_ops_t {
    void *cpu;  // handed to every call
    // Executes instructions, decrementing *remaining once per instruction;
    // returns when it reaches 0 or the CPU stops.
    void (*run)(void *cpu, int *remaining);
    bool (*is_stopped)(void *cpu);          // waiting for an interrupt
    void (*service_interrupts)(void *cpu);  // takes a pending interrupt if accepted
};

typedef void (*scheduler_callback_fn)(void *owner, uint64_t data);

struct scheduler_event_t {
    scheduler_event_t *next;
    uint64_t due;  // cycle
    scheduler_callback_fn callback;
    void *owner;      // may be NULL
    uint64_t data;    // handed to the callback
    uint64_t period;  // cycles; 0 unless periodic
    uint8_t periodic;
};

constexpr int SCHEDULER_NAME_SIZE = 64;  // 63 characters and a NUL
constexpr int SCHEDULER_EVENT_TYPES = 64;

// Names a pending event (owner, callback) as "source.event" in checkpoints.
struct scheduler_event_type_t {
    char source[SCHEDULER_NAME_SIZE];
    void *owner;
    char event[SCHEDULER_NAME_SIZE];
    scheduler_callback_fn callback;
};

// Why a run mode ended.
enum scheduler_stop_reason_t : uint32_t {
    SCHED_STOP_NONE = 0,
    SCHED_STOP_BUDGET = 1,
    SCHED_STOP_BREAKPOINT = 2,
    SCHED_STOP_REQUEST = 3,
    SCHED_STOP_CANCELLED = 4,
    SCHED_STOP_ASSERT = 5,
};

// The part of the scheduler that checkpoints store as one 48-byte block.
struct scheduler_core_t {
    uint8_t running;            // 1 while a run mode is active
    uint64_t cycle_base;        // cycles up to the start of the current slice
    int32_t cpi;                // cycles per instruction, 1..255
    int32_t penalty_remainder;  // charged cycles below one instruction, x 256
    int32_t pending_penalty;    // penalty instructions not yet taken from a slice
    uint64_t frame_remainder;   // cycles left in the frame; 0: a new frame begins
    uint64_t instr_total;       // instructions executed, penalties excluded
};
static_assert(sizeof(scheduler_core_t) == 48, "the core record is a 48-byte block");

struct scheduler_t {
    scheduler_core_t core;
    double created;        // monotonic clock at creation, seconds
    int32_t restored_cpi;  // cpi read from a checkpoint until the events are restored
    // Turbo measurement: {0, NaN, 1/60, NaN} after creation and every pacing
    // mode change; the last is the measured emulated-to-host time ratio.
    double turbo[4];
    scheduler_event_type_t types[SCHEDULER_EVENT_TYPES];
    int32_t type_count;
    pacing_settings_t pacing;
    uint32_t ecpi;            // effective cycles per instruction x 256
    uint32_t fraction;        // sub-cycle rest x 256, below 256
    uint32_t governor_level;  // index into pacing_governor_table
    uint32_t slice_length;    // instructions handed to the CPU for this slice
    int slice_remaining;      // how many of them are left
    uint32_t owner;           // host client that started the run mode
    uint32_t mode_count;      // incremented by every start
    uint32_t stop_reason;     // scheduler_stop_reason_t
    uint8_t mode_active;
    uint8_t budgeted;
    uint32_t speed;    // published speed x 256
    double idle_ms;    // host time spent with the CPU stopped
    uint8_t in_frame;  // set while the frame driver runs
    cpu_ops_t cpu;
    scheduler_event_t *events;  // pending, sorted by due cycle
    uint32_t frequency;         // Hz
    uint32_t tick_ratio;        // CPU cycles per 783.36 kHz tick x 256
    obj_node_t *node;           // the `scheduler` object
};

// ---- Life cycle ------------------------------------------------------------

// A new scheduler driving the CPU through cpu_ops (copied; NULL or missing
// operations do nothing). With a stream the core record is restored from it;
// a corrupt one is refused (the stream fails) and the clock starts at 0.
scheduler_t *scheduler_new(const cpu_ops_t *cpu_ops, checkpoint_t *stream);
void scheduler_free(scheduler_t *s);  // NULL is ignored

// ---- Events ----------------------------------------------------------------

// Schedules callback(owner, data) after delay_cycles, or after delay_ns when
// that is non-zero (at least one cycle). A periodic event repeats with its
// delay. Ends the running slice so that the run loop sees the new event.
// Returns the pending record (owned by the scheduler), or NULL when no record
// can be allocated.
scheduler_event_t *scheduler_schedule(scheduler_t *s, scheduler_callback_fn callback, void *owner,
                                      uint64_t data, uint64_t delay_cycles, uint64_t delay_ns,
                                      bool periodic);
// Removes every pending event with that callback (and that owner, when given).
void scheduler_cancel(scheduler_t *s, scheduler_callback_fn callback, void *owner);
// Removes every pending event with that callback and data (and owner, when given).
void scheduler_cancel_data(scheduler_t *s, scheduler_callback_fn callback, void *owner,
                           uint64_t data);
// Removes every pending event and every event type of the owner; every
// device destructor calls it. NULL owner is ignored.
void scheduler_forget_source(scheduler_t *s, void *owner);
bool scheduler_is_pending(const scheduler_t *s, scheduler_callback_fn callback);
int scheduler_count_sourced(const scheduler_t *s);  // pending events with an owner
// The latest due time in ns among pending events with that callback; 0 when none.
double scheduler_last_due_ns(const scheduler_t *s, scheduler_callback_fn callback);
// Names the pending events (owner, callback) for checkpoints; a second
// registration of the same pair renames it. Names keep at most 63 characters.
void scheduler_register_event_type(scheduler_t *s, const char *source, void *owner,
                                   const char *event, scheduler_callback_fn callback);
// The type that names events of (owner, callback), or NULL.
const scheduler_event_type_t *scheduler_event_type_find(const scheduler_t *s, void *owner,
                                                        scheduler_callback_fn callback);
// Fires every event of the list due at or before now, in due order.
void scheduler_dispatch(scheduler_event_t **head, uint64_t now);
// Events fired by all schedulers since the process started.
uint64_t scheduler_events_fired(void);

// ---- Time ------------------------------------------------------------------

uint64_t scheduler_now(const scheduler_t *s);  // cycles, exact within a slice
double scheduler_now_ns(const scheduler_t *s);
uint64_t scheduler_ns_to_cycles(const scheduler_t *s, uint64_t ns);  // at least 1
uint64_t scheduler_instr_count(const scheduler_t *s);                // 0 for NULL
uint64_t scheduler_current_instr_count(void);  // the current machine's; 0 without one
// Ends the running slice after the current instruction; time stays exact.
void scheduler_end_slice(scheduler_t *s);
void scheduler_set_frequency(scheduler_t *s, uint32_t hz);  // also sets the tick ratio
void scheduler_set_tick_cycles(scheduler_t *s, uint32_t cycles);
void scheduler_set_cpi(scheduler_t *s, int32_t cpi);  // 1..255; others are ignored

// The monotonic clock in seconds that the scheduler reads for host times.
// Tests install their own source to drive time explicitly; NULL restores the
// system clock.
void scheduler_set_clock_source(double (*source)(void));
double scheduler_host_seconds(void);

// ---- Run loop --------------------------------------------------------------

// Runs `instructions` worth of cycles (at the effective cpi): CPU slices up to
// each due event, firing events in order; a stopped CPU lets time jump to the
// next event. Called by the frame driver.
void scheduler_run_cycles(scheduler_t *s, uint64_t instructions);

// ---- Run modes and frames -----------------------------------------------------

// Starts a run mode; budget is an instruction count, 0 for none. False when
// budget x effective cpi does not fit in 64 bits.
bool scheduler_run(scheduler_t *s, uint64_t budget);
void scheduler_stop(scheduler_t *s);  // reason stop_request
void scheduler_stop_reason(scheduler_t *s, uint32_t reason);
// Stops with stop_request only when running and owner is 0 or the mode's owner.
bool scheduler_stop_owner(scheduler_t *s, uint32_t owner);
uint32_t scheduler_mode_owner(const scheduler_t *s);
uint32_t scheduler_mode_count(const scheduler_t *s);  // 0 for NULL
bool scheduler_mode_budgeted(const scheduler_t *s);
bool scheduler_is_running(const scheduler_t *s);  // false for NULL
// "none", "budget", "breakpoint", "stop_request", "cancelled", "assert"; "?" beyond.
const char *scheduler_stop_reason_name(uint32_t reason);

// Emulated length of one frame (1/60.15 s).
constexpr double SCHEDULER_FRAME_SECONDS = 0.01662510390689942;

// Runs one frame of the machine: applies the pacing settings when given, calls
// the board's frame hook when a new frame begins, runs the frame's remaining
// cycles and calls the frame-completed hook when the frame is complete. A
// frame cut short by a stop continues at the next call.
void scheduler_run_frame(scheduler_t *s, config_t *machine, const pacing_settings_t *settings);
// The process-wide frame-completed hook (NULL removes it).
void scheduler_set_frame_hook(void (*hook)(void));

// ---- Pacing and speed ------------------------------------------------------

void scheduler_apply_pacing(scheduler_t *s, const pacing_settings_t *settings);
// Recomputes the effective cpi and the published speed ("speed" event on change).
void scheduler_update_speed(scheduler_t *s);
uint32_t scheduler_effective_speed(const scheduler_t *s);  // x 256; 256 for NULL
// Stores the current speed and always emits the "speed" event.
void scheduler_publish_speed(scheduler_t *s);

// ---- Checkpoints -----------------------------------------------------------

// The core record (the machine's "scheduler" part).
void scheduler_checkpoint_core(const scheduler_t *s, checkpoint_t *stream);
// The pending events by name, written after every other part.
void scheduler_checkpoint_events(const scheduler_t *s, checkpoint_t *stream);
// Reads them back once every device has registered its event types; a corrupt
// record or an unknown event fails the stream.
void scheduler_restore_events(scheduler_t *s, checkpoint_t *stream);
