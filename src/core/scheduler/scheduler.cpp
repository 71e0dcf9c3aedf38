// The scheduler's clock, its event list and its checkpoint form.

#include "core/scheduler/scheduler.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/checkpoint.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler_internal.h"
#include "core/system.h"

namespace {

constexpr uint32_t DEFAULT_FREQUENCY = 7833600;
constexpr int32_t DEFAULT_CPI = 12;
constexpr uint32_t VIA_TICK_HZ = 783360;
// A restored clock must lie below this, which leaves ample room for adding delays in 64 bits.
constexpr uint64_t CYCLE_BASE_LIMIT = 1ull << 60;
// Bounds what a checkpoint's count can make the restore allocate: 10000 records of 160 bytes are
// 1.6 million bytes.
constexpr uint32_t RESTORE_EVENT_CAP = 10000;
constexpr size_t EVENT_RECORD_SIZE = 160;
// Records released beyond this number go back to the allocator.
constexpr int FREE_LIST_CAP = 64;

// Checkpoint blocks carry this origin and fixed line numbers, so that files
// written by any build name the same places.
constexpr const char *ORIGIN = "src/core/scheduler/scheduler";
constexpr int LINE_CORE_READ = 699;
constexpr int LINE_CORE_WRITE = 802;
constexpr int LINE_COUNT_WRITE = 813;
constexpr int LINE_EVENTS_WRITE = 850;
constexpr int LINE_COUNT_READ = 888;
constexpr int LINE_EVENTS_READ = 914;

// Process-wide: the records freed by every scheduler, reused before the
// allocator is asked, and the count of fired events.
scheduler_event_t *free_head;
int free_count;
uint64_t events_fired;

// Null selects the monotonic system clock.
double (*clock_source)(void);

log_category_t *category(void)
{
    static log_category_t *cat = log_category_get("scheduler");
    return cat;
}

// Both paths hand out a zeroed record, or null when the allocator has none. A reused record is
// cleared because its next still points into the free list.
scheduler_event_t *event_alloc(void)
{
    if (free_head) {
        scheduler_event_t *e = free_head;
        free_head = e->next;
        free_count--;
        *e = scheduler_event_t{};
        return e;
    }
    return static_cast<scheduler_event_t *>(std::calloc(1, sizeof(scheduler_event_t)));
}

// The record must already be off its event list, since next is overwritten here.
void event_release(scheduler_event_t *e)
{
    if (free_count < FREE_LIST_CAP) {
        e->next = free_head;
        free_head = e;
        free_count++;
    } else {
        std::free(e);
    }
}

// Sorted insertion; among equal due cycles the newcomer goes last.
void event_insert(scheduler_event_t **head, scheduler_event_t *e)
{
    // Walking the links instead of the records makes insertion at the head no special case. The
    // list stays sorted by due: a new 20 in 10, 20, 20, 30 goes before the 30.
    scheduler_event_t **link = head;
    while (*link && (*link)->due <= e->due)
        link = &(*link)->next;
    e->next = *link;
    *link = e;
}

// Unlinks and releases every event the predicate accepts.
template <typename Match>
void events_remove_if(scheduler_t *s, Match match)
{
    scheduler_event_t **link = &s->events;
    while (*link) {
        scheduler_event_t *e = *link;
        // Unlinking comes before the release, which reuses next. The link then stays where it is,
        // so that the successor is tested too.
        if (match(e)) {
            *link = e->next;
            event_release(e);
        } else {
            link = &e->next;
        }
    }
}

// Cuts a long name to leave room for the terminator and fills the rest with zeros, so a name saved
// to a checkpoint has no stray bytes behind it. Null becomes an empty name.
void copy_name(char *dst, const char *src)
{
    size_t n = src ? std::strlen(src) : 0;
    if (n > SCHEDULER_NAME_SIZE - 1)
        n = SCHEDULER_NAME_SIZE - 1;
    std::memcpy(dst, src ? src : "", n);
    std::memset(dst + n, 0, SCHEDULER_NAME_SIZE - n);
}

double monotonic_seconds(void)
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0.0;
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Logs why the stream cannot be used and fails it.
__attribute__((format(printf, 2, 3))) void refuse(checkpoint_t *stream, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vprintf(category(), 0, fmt, ap);
    va_end(ap);
    ckpt_fail(stream);
}

void corrupt_state(checkpoint_t *stream, const char *problem)
{
    refuse(stream, "Error: corrupt scheduler state in checkpoint (%s); refusing the restore",
           problem);
}

// One saved pending event, as it lies in the checkpoint.
struct saved_event_t {
    uint64_t due;
    char source[SCHEDULER_NAME_SIZE];
    char event[SCHEDULER_NAME_SIZE];
    uint64_t data;
    uint64_t period;
    uint8_t periodic;
    // Spells out the padding that would follow periodic, so that these bytes are written as zeros.
    uint8_t zero[7];
};
static_assert(sizeof(saved_event_t) == EVENT_RECORD_SIZE, "saved events are 160 bytes");

// The records of count events; NULL (the stream failed) without memory.
saved_event_t *saved_events_alloc(checkpoint_t *stream, uint32_t count, const char *doing)
{
    // The count must not be 0, for which calloc may return null and the stream would be failed;
    // both callers return before that. Zeroed records also give empty names to events without a
    // registered type.
    auto *records = static_cast<saved_event_t *>(std::calloc(count, sizeof(saved_event_t)));
    if (!records)
        refuse(stream, "Error: out of memory %s %u scheduler events", doing, count);
    return records;
}

}  // namespace

// ---- Clock source ----------------------------------------------------------

void scheduler_set_clock_source(double (*source)(void))
{
    clock_source = source;
}

double scheduler_host_seconds(void)
{
    return clock_source ? clock_source() : monotonic_seconds();
}

// ---- Life cycle ------------------------------------------------------------

namespace {

void cpu_run_nothing(void *, int *) {}
bool cpu_never_stopped(void *)
{
    return false;
}
void cpu_no_interrupts(void *) {}

}  // namespace

// Restores only the core block. Pending events follow in scheduler_restore_events, once the owners
// of those events have registered their types.
scheduler_t *scheduler_new(const cpu_ops_t *cpu_ops, checkpoint_t *stream)
{
    scheduler_t *s = static_cast<scheduler_t *>(std::calloc(1, sizeof(scheduler_t)));
    if (!s)
        return nullptr;
    // The table is copied, so the caller's own need not outlive this call.
    if (cpu_ops)
        s->cpu = *cpu_ops;
    // The run loop calls these on every slice; filling the gaps once keeps
    // the tests out of the loop.
    if (!s->cpu.run)
        s->cpu.run = cpu_run_nothing;
    if (!s->cpu.is_stopped)
        s->cpu.is_stopped = cpu_never_stopped;
    if (!s->cpu.service_interrupts)
        s->cpu.service_interrupts = cpu_no_interrupts;
    s->created = scheduler_host_seconds();
    scheduler_turbo_reset(s);
    s->frequency = DEFAULT_FREQUENCY;
    // Cycles per tick x 256, rounded to nearest: 7833600 / 783360 is 10, stored as 2560.
    s->tick_ratio = ((uint64_t)DEFAULT_FREQUENCY * 256 + VIA_TICK_HZ / 2) / VIA_TICK_HZ;
    s->core.cpi = DEFAULT_CPI;
    s->pacing = PACING_DEFAULTS;

    if (stream) {
        ckpt_read(stream, &s->core, sizeof s->core, nullptr, ORIGIN, LINE_CORE_READ);
        // A failed stream reads back zeros, whose cpi of 0 is refused here too.
        const char *problem = nullptr;
        // The range is checked before anything is derived from cpi.
        if (s->core.cpi < 1 || s->core.cpi > 255)
            problem = "cycles-per-instruction out of range";
        else if (s->core.cycle_base >= CYCLE_BASE_LIMIT)
            problem = "cycle counter out of range";
        if (problem) {
            corrupt_state(stream, problem);
            // The counters go back to fresh values so that the scheduler can still be used and
            // freed; the caller learns of the refusal from the failed stream.
            s->core.cycle_base = 0;
            s->core.cpi = DEFAULT_CPI;
            s->core.penalty_remainder = 0;
            s->core.pending_penalty = 0;
            s->core.frame_remainder = 0;
            s->core.instr_total = 0;
        } else {
            // Kept so that scheduler_restore_events can put it back if scheduler_set_cpi was
            // called in between.
            s->restored_cpi = s->core.cpi;
            if (s->core.running == 1) {
                // A mode without budget continues; its start is not announced again.
                s->owner = 0;
                s->stop_reason = SCHED_STOP_NONE;
                s->mode_count++;
                s->mode_active = 1;
                s->budgeted = 0;
            }
        }
    }

    s->slice_length = 0;
    s->governor_level = PACING_GOVERNOR_START;
    // Needs cpi, pacing and governor level to be set. As speed is still 0, this first call also
    // emits a speed event.
    scheduler_update_speed(s);
    // Registered so that a pending budget stop can be named in a checkpoint and found again on
    // restore.
    scheduler_register_event_type(s, "scheduler", s, "run_stop", scheduler_budget_stop);
    scheduler_node_create(s);
    return s;
}

void scheduler_free(scheduler_t *s)
{
    if (!s)
        return;
    scheduler_node_free(s);
    // Pending events are dropped without calling their callbacks; their records may be reused by
    // another scheduler.
    while (s->events) {
        scheduler_event_t *e = s->events;
        s->events = e->next;
        event_release(e);
    }
    std::free(s);
}

// ---- Time ------------------------------------------------------------------

uint64_t scheduler_now(const scheduler_t *s)
{
    if (!s)
        return 0;
    // Instructions done in the current slice. With length 1000, 400 remaining, ecpi 3072 and no
    // fraction, 600 * 3072 / 256 puts the clock 7200 cycles past cycle_base.
    uint64_t done = (uint64_t)((int64_t)s->slice_length - s->slice_remaining);
    return s->core.cycle_base + ((done * s->ecpi + s->fraction) >> 8);
}

double scheduler_now_ns(const scheduler_t *s)
{
    if (!s)
        return 0.0;
    return (double)scheduler_now(s) * (1e9 / (double)s->frequency);
}

uint64_t scheduler_ns_to_cycles(const scheduler_t *s, uint64_t ns)
{
    uint64_t hz = s->frequency;
    // Whole seconds and the rest are converted apart, because hz * ns would overflow 64 bits after
    // about 39 minutes at 7833600 Hz.
    uint64_t cycles = hz * (ns / 1000000000ull) + (hz * (ns % 1000000000ull)) / 1000000000ull;
    // A short delay still takes a cycle: 100 ns at 7833600 Hz comes to 0 and is raised to 1.
    return cycles ? cycles : 1;
}

uint64_t scheduler_instr_count(const scheduler_t *s)
{
    if (!s)
        return 0;
    // Counts instructions, not cycles, so the pacing speed has no part in it.
    return s->core.instr_total + (uint64_t)((int64_t)s->slice_length - s->slice_remaining);
}

uint64_t scheduler_current_instr_count(void)
{
    return scheduler_instr_count(system_scheduler_peek());
}

void scheduler_end_slice(scheduler_t *s)
{
    if (!s)
        return;
    // Shrinks the slice to what has already run: 1000 with 400 remaining becomes 600 with 0. The
    // difference stays the same, so neither the clock nor the instruction count jumps.
    s->slice_length = (uint32_t)((int64_t)s->slice_length - s->slice_remaining);
    s->slice_remaining = 0;
}

void scheduler_set_frequency(scheduler_t *s, uint32_t hz)
{
    if (!s)
        return;
    // Pending events keep their due cycles, so a new frequency changes when they come in
    // nanoseconds.
    s->frequency = hz;
    s->tick_ratio = (uint32_t)(((uint64_t)hz * 256 + VIA_TICK_HZ / 2) / VIA_TICK_HZ);
}

void scheduler_set_tick_cycles(scheduler_t *s, uint32_t cycles)
{
    if (!s)
        return;
    // Replaces the ratio derived from the frequency, until the next scheduler_set_frequency
    // computes it again.
    s->tick_ratio = cycles * 256;
}

void scheduler_set_cpi(scheduler_t *s, int32_t cpi)
{
    // A cpi of 0 would divide by zero in every slice.
    if (!s || cpi < 1 || cpi > 255)
        return;
    s->core.cpi = cpi;
    // The effective cycles per instruction derive from cpi and must follow it.
    scheduler_update_speed(s);
}

// ---- Events ----------------------------------------------------------------

scheduler_event_t *scheduler_schedule(scheduler_t *s, scheduler_callback_fn callback, void *owner,
                                      uint64_t data, uint64_t delay_cycles, uint64_t delay_ns,
                                      bool periodic)
{
    if (!s)
        return nullptr;
    // Cuts the running slice short, since the new event may be due before its planned end. The
    // current time is not altered.
    scheduler_end_slice(s);
    // A nonzero delay_ns wins over delay_cycles.
    uint64_t delay = delay_ns ? scheduler_ns_to_cycles(s, delay_ns) : delay_cycles;
    scheduler_event_t *e = event_alloc();
    if (!e)
        return nullptr;
    e->callback = callback;
    e->owner = owner;
    e->data = data;
    // A period of 0 would fire the event again and again at the same cycle.
    e->periodic = periodic && delay != 0;
    e->period = e->periodic ? delay : 0;
    e->due = scheduler_now(s) + delay;
    event_insert(&s->events, e);
    // The record is recycled once the event has fired for the last time or been cancelled, so the
    // pointer must not be kept beyond that.
    return e;
}

void scheduler_dispatch(scheduler_event_t **head, uint64_t now)
{
    // The head is read afresh on each pass, because a callback may schedule or cancel events. One
    // that becomes due by now still fires in this call.
    while (*head && (*head)->due <= now) {
        scheduler_event_t *e = *head;
        *head = e->next;
        events_fired++;
        // Copied out first, as the callback of a repeating event may cancel it and so release the
        // record.
        scheduler_callback_fn callback = e->callback;
        void *owner = e->owner;
        uint64_t data = e->data;
        bool repeats = e->periodic;
        if (repeats) {
            // Back in the list before the callback runs, so that it can
            // cancel its own repetition.
            e->due += e->period;
            // The next due cycle counts from the last one, not from now, so lateness does not add
            // up. Due at 100 with period 50 and now at 260, the event fires for 100, 150, 200 and
            // 250, and waits for 300.
            event_insert(head, e);
        }
        callback(owner, data);
        // A repeating record belongs to the list again (the callback may
        // even have cancelled it); a one-shot one is ours to release.
        if (!repeats)
            event_release(e);
    }
}

uint64_t scheduler_events_fired(void)
{
    return events_fired;
}

void scheduler_cancel(scheduler_t *s, scheduler_callback_fn callback, void *owner)
{
    if (!s)
        return;
    events_remove_if(s, [&](const scheduler_event_t *e) {
        // A null owner matches the callback's events of every owner.
        return e->callback == callback && (!owner || e->owner == owner);
    });
}

void scheduler_cancel_data(scheduler_t *s, scheduler_callback_fn callback, void *owner,
                           uint64_t data)
{
    if (!s)
        return;
    events_remove_if(s, [&](const scheduler_event_t *e) {
        return e->callback == callback && e->data == data && (!owner || e->owner == owner);
    });
}

void scheduler_forget_source(scheduler_t *s, void *owner)
{
    // A null owner is turned away, as it would match all events that have no owner.
    if (!s || !owner)
        return;
    events_remove_if(s, [&](const scheduler_event_t *e) { return e->owner == owner; });
    // Closes the gaps in place and keeps the order of the remaining types. Pointers into the table
    // may then show another type.
    int kept = 0;
    for (int i = 0; i < s->type_count; i++) {
        if (s->types[i].owner != owner)
            s->types[kept++] = s->types[i];
    }
    s->type_count = kept;
}

bool scheduler_is_pending(const scheduler_t *s, scheduler_callback_fn callback)
{
    if (!s)
        return false;
    for (const scheduler_event_t *e = s->events; e; e = e->next) {
        if (e->callback == callback)
            return true;
    }
    return false;
}

int scheduler_count_sourced(const scheduler_t *s)
{
    int n = 0;
    for (const scheduler_event_t *e = s ? s->events : nullptr; e; e = e->next)
        n += e->owner != nullptr;
    return n;
}

double scheduler_last_due_ns(const scheduler_t *s, scheduler_callback_fn callback)
{
    if (!s)
        return 0.0;
    // A separate flag, because 0 is a valid due cycle.
    bool found = false;
    uint64_t last = 0;
    for (const scheduler_event_t *e = s->events; e; e = e->next) {
        if (e->callback == callback && (!found || e->due > last)) {
            last = e->due;
            found = true;
        }
    }
    return found ? (double)last * (1e9 / (double)s->frequency) : 0.0;
}

void scheduler_register_event_type(scheduler_t *s, const char *source, void *owner,
                                   const char *event, scheduler_callback_fn callback)
{
    if (!s)
        return;
    scheduler_event_type_t *t = nullptr;
    for (int i = 0; i < s->type_count && !t; i++) {
        // Owner and callback together identify a type; registering the pair again only replaces
        // its names.
        if (s->types[i].owner == owner && s->types[i].callback == callback)
            t = &s->types[i];
    }
    if (!t) {
        if (s->type_count >= SCHEDULER_EVENT_TYPES) {
            // Such events still fire; only a checkpoint cannot name them.
            log_printf(category(), 0, "Error: no room for the event type '%s.%s' (%d registered)",
                       source ? source : "", event ? event : "", SCHEDULER_EVENT_TYPES);
            return;
        }
        t = &s->types[s->type_count++];
        t->owner = owner;
        t->callback = callback;
    }
    copy_name(t->source, source);
    copy_name(t->event, event);
}

const scheduler_event_type_t *scheduler_event_type_find(const scheduler_t *s, void *owner,
                                                        scheduler_callback_fn callback)
{
    for (int i = 0; s && i < s->type_count; i++) {
        if (s->types[i].owner == owner && s->types[i].callback == callback)
            return &s->types[i];
    }
    return nullptr;
}

// ---- Checkpoints -----------------------------------------------------------

void scheduler_checkpoint_core(const scheduler_t *s, checkpoint_t *stream)
{
    if (!s)
        return;
    ckpt_write(stream, &s->core, sizeof s->core, nullptr, ORIGIN, LINE_CORE_WRITE);
}

void scheduler_checkpoint_events(const scheduler_t *s, checkpoint_t *stream)
{
    if (!s)
        return;
    uint32_t count = 0;
    for (const scheduler_event_t *e = s->events; e; e = e->next)
        count++;
    // Written even when it is 0, in which case no second block follows; the restore reads by the
    // same rule.
    ckpt_write(stream, &count, sizeof count, nullptr, ORIGIN, LINE_COUNT_WRITE);
    if (!count)
        return;
    saved_event_t *records = saved_events_alloc(stream, count, "saving");
    if (!records)
        return;
    // Records go out in list order, so events due at the same cycle keep their order when they are
    // inserted again.
    saved_event_t *r = records;
    for (const scheduler_event_t *e = s->events; e; e = e->next, r++) {
        r->due = e->due;
        // Owner and callback are addresses that mean nothing in another run, so the names stand
        // for them.
        if (const scheduler_event_type_t *t = scheduler_event_type_find(s, e->owner, e->callback)) {
            std::memcpy(r->source, t->source, sizeof r->source);
            std::memcpy(r->event, t->event, sizeof r->event);
        }
        r->data = e->data;
        r->period = e->period;
        r->periodic = e->periodic;
    }
    ckpt_write(stream, records, (size_t)count * sizeof(saved_event_t), nullptr, ORIGIN,
               LINE_EVENTS_WRITE);
    std::free(records);
}

void scheduler_restore_events(scheduler_t *s, checkpoint_t *stream)
{
    if (!s)
        return;
    // Applied once, then cleared, before the checks below that depend on cpi.
    if (s->restored_cpi) {
        s->core.cpi = s->restored_cpi;
        s->restored_cpi = 0;
        scheduler_update_speed(s);
    }

    const char *problem = nullptr;
    // The limit follows from the frequency, which must be set before this call.
    uint64_t frame_cycles = (uint64_t)((double)s->frequency * SCHEDULER_FRAME_SECONDS);
    // The unsigned cast makes a negative remainder huge, so one comparison rejects both ends. With
    // cpi 12 the value must be below 3072.
    if ((uint32_t)s->core.penalty_remainder >= (uint32_t)s->core.cpi * 256)
        problem = "I/O penalty remainder out of range";
    else if (s->core.frame_remainder > frame_cycles + 2)
        problem = "VBL frame remainder out of range";
    if (problem) {
        corrupt_state(stream, problem);
        s->core.penalty_remainder = 0;
        s->core.pending_penalty = 0;
        s->core.frame_remainder = 0;
        return;
    }

    uint32_t count = 0;
    ckpt_read(stream, &count, sizeof count, nullptr, ORIGIN, LINE_COUNT_READ);
    if (ckpt_failed(stream))
        return;
    // Checked before the count is used to size an allocation.
    if (count > RESTORE_EVENT_CAP) {
        refuse(stream, "Error: checkpoint claims %u pending events (cap %d); refusing the restore",
               count, (int)RESTORE_EVENT_CAP);
        return;
    }
    if (!count)
        return;
    saved_event_t *records = saved_events_alloc(stream, count, "restoring");
    if (!records)
        return;
    ckpt_read(stream, records, (size_t)count * sizeof(saved_event_t), nullptr, ORIGIN,
              LINE_EVENTS_READ);
    // An event may lie behind the saved clock by up to four instructions: with cpi 12, 48 cycles
    // late is accepted and 49 is refused.
    uint64_t slack = 4 * (uint64_t)s->core.cpi;
    // The first refusal fails the stream and ends the loop; events inserted before it stay in the
    // list.
    for (uint32_t i = 0; i < count && !ckpt_failed(stream); i++) {
        saved_event_t *r = &records[i];
        // Names from the stream may lack a terminator, and strcmp would run past the array.
        r->source[SCHEDULER_NAME_SIZE - 1] = 0;
        r->event[SCHEDULER_NAME_SIZE - 1] = 0;
        const scheduler_event_type_t *type = nullptr;
        for (int t = 0; t < s->type_count && !type; t++) {
            if (!std::strcmp(s->types[t].source, r->source) &&
                !std::strcmp(s->types[t].event, r->event))
                type = &s->types[t];
        }
        if (!type) {
            refuse(
                stream,
                "Error: checkpoint holds a pending '%s.%s' event, and no such event type is registered",
                r->source, r->event);
        } else if (r->due < s->core.cycle_base && s->core.cycle_base - r->due > slack) {
            refuse(
                stream,
                "Error: checkpoint's '%s.%s' event is due at cycle %llu, before the saved clock (%llu)",
                r->source, r->event, (unsigned long long)r->due,
                (unsigned long long)s->core.cycle_base);
        } else {
            scheduler_event_t *e = event_alloc();
            if (!e) {
                refuse(stream, "Error: out of memory restoring %u scheduler events", count);
                break;
            }
            e->due = r->due;
            e->callback = type->callback;
            e->owner = type->owner;
            e->data = r->data;
            // A zero period turns the event into a one-shot, as in scheduler_schedule.
            e->periodic = r->periodic && r->period != 0;
            e->period = e->periodic ? r->period : 0;
            event_insert(&s->events, e);
        }
    }
    std::free(records);
}
