// The `scheduler` object (the running machine's clock, speed and pending
// events; starting and stopping execution) and the `pacing` object (the
// host's pacing settings, which every machine follows).

#include "core/scheduler/scheduler_object.h"

#include <cmath>
#include <ctime>

#include "core/object/number_text.h"
#include "core/object/object.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_internal.h"
#include "core/system.h"
#include "host/host_config.h"

namespace {

// Publishes the scheduler and the pacing settings as attributes and methods in the object tree.
// Member tables bind each name to a getter, setter or method; these report through *out, and
// setters and methods put an error there when they refuse a request. Pacing members of both
// objects share one getter and one store routine, steered by the field number in member->user, and
// edit the single copy of the settings in the host configuration. After a successful store the
// setter applies those settings to a scheduler. The names here are in enum index order, which
// pacing_mode_convert maps to and from the stored mode.
constexpr const char *mode_names[] = {"paced", "accelerated", "turbo", nullptr};

// The scheduler is the node's data pointer. The pacing node is created with a null one, so its
// accessors must not rely on this.
scheduler_t *node_scheduler(const obj_node_t *node)
{
    return static_cast<scheduler_t *>(obj_data(node));
}

// ---- Pacing attributes shared by both objects --------------------------------
//
// Both objects edit the host's settings with the same rules; they differ in
// which scheduler follows a change (their own, or the current machine's).

enum pacing_field_t : uint64_t { FIELD_MODE, FIELD_PINNED, FIELD_MIN, FIELD_MAX };

// Reads only the host's settings and never the node's scheduler, which is why both objects can use
// it. Speeds are stored x 256: a stored 384 reads as 1.5.
void pacing_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const pacing_settings_t &p = host_config()->pacing;
    switch (member->user) {
    case FIELD_MODE:
        // Checked before the conversion so that an unexpected stored mode is reported as an error
        // and not shown under one of the three names.
        if (p.mode > 2)
            *out = obj_error_prefix(node, member, ": unknown internal mode %d", (int)p.mode);
        else
            *out = val_enum((int32_t)pacing_mode_convert(p.mode), mode_names, 3);
        return;
    case FIELD_PINNED:
        *out = val_float(p.pinned / 256.0);
        return;
    case FIELD_MIN:
        *out = val_float(p.min / 256.0);
        return;
    default:
        *out = val_float(p.max / 256.0);
        return;
    }
}

// Rounds to the nearest 1/256, so a value may read back slightly changed: 1.3 becomes 333, which
// reads as 1.30078125. Callers check the range first, which keeps the cast within 32 bits.
uint32_t speed_x256(double x)
{
    return (uint32_t)(x * 256.0 + 0.5);
}

// Stores the value in the host's settings; false (with *out the error) when
// it is refused, leaving the settings unchanged.
bool pacing_store(value_t *out, obj_node_t *node, const obj_member_t *member, const value_t &v)
{
    // A reference into the host configuration: an assignment below takes effect there at once, so
    // each must come after its range check.
    pacing_settings_t &p = host_config()->pacing;
    if (member->user == FIELD_MODE) {
        if (v.kind != VK_ENUM || v.en.index < 0 || v.en.index > 2) {
            *out = obj_error_prefix(node, member, ": expected paced, accelerated or turbo");
            return false;
        }
        // The enum index is the public numbering; the settings hold the internal one.
        p.mode = pacing_mode_convert((uint32_t)v.en.index);
        return true;
    }
    // A value of another kind becomes NaN, which fails every comparison below and so ends in the
    // range error.
    double x = v.kind == VK_FLOAT ? v.f : NAN;
    switch (member->user) {
    case FIELD_PINNED:
        // 0 stands for auto and cannot collide with a pinned speed, because those are stored as
        // 256 to 2048.
        if (x == 0.0)
            p.pinned = 0;
        else if (x >= 1.0 && x <= 8.0)
            p.pinned = speed_x256(x);
        else {
            *out = obj_error_prefix(node, member, ": %s out of range (0 = auto, or 1.0 .. 8.0)",
                                    number_general(x).text);
            return false;
        }
        return true;
    case FIELD_MIN:
        // Written as a negated range test so that NaN is refused as well; x < 0.25 || x > 1.0
        // would let it through.
        if (!(x >= 0.25 && x <= 1.0)) {
            *out = obj_error_prefix(node, member, ": %s out of range (0.25 .. 1.0)",
                                    number_general(x).text);
            return false;
        }
        p.min = speed_x256(x);
        return true;
    default:
        // The lowest maximum equals the highest minimum (1.0), so values set here can never put
        // min above max, and neither setter has to look at the other field.
        if (!(x >= 1.0 && x <= 8.0)) {
            *out = obj_error_prefix(node, member, ": %s out of range (1.0 .. 8.0)",
                                    number_general(x).text);
            return false;
        }
        p.max = speed_x256(x);
        return true;
    }
}

// Changes the settings for the whole host but applies them at once only to this node's scheduler.
// The value belongs to the setter and is freed whether it was stored or refused.
void scheduler_pacing_set(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value)
{
    if (pacing_store(out, node, member, value))
        scheduler_apply_pacing(node_scheduler(node), &host_config()->pacing);
    value_free(&value);
}

// Same store as scheduler_pacing_set, but the scheduler to update comes from the system, as the
// pacing node carries none.
void pacing_set(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value)
{
    if (pacing_store(out, node, member, value))
        scheduler_apply_pacing(system_scheduler_peek(), &host_config()->pacing);
    value_free(&value);
}

// ---- `scheduler` getters -----------------------------------------------------

void get_running(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_bool(scheduler_is_running(node_scheduler(node)));
}

// Without a scheduler this reads 0, which is outside the valid range of 1 to 255.
void get_cpi(value_t *out, obj_node_t *node, const obj_member_t *)
{
    scheduler_t *s = node_scheduler(node);
    *out = val_uint(4, s ? (uint64_t)s->core.cpi : 0);
}

void set_cpi(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value)
{
    // A value that is not an unsigned integer turns into 0 and is refused by the range check.
    uint64_t cpi = value.kind == VK_UINT ? value.u : 0;
    // Tested at 64 bits, before the narrowing cast: 4294967297 would otherwise be cut to 1 and
    // accepted.
    if (cpi < 1 || cpi > 255)
        *out = obj_error_prefix(node, member, ": value %llu out of range (1..255)",
                                (unsigned long long)cpi);
    else
        scheduler_set_cpi(node_scheduler(node), (int32_t)cpi);
    value_free(&value);
}

// Reports the live speed, not the stored setting: after writing 0 for auto it still reads the
// current multiplier. Reads 1.0 without a scheduler.
void get_speed(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_float(scheduler_effective_speed(node_scheduler(node)) / 256.0);
}

// Looks only at the host's pinned setting, so it does not depend on the node's scheduler or on the
// pacing mode.
void get_speed_auto(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(host_config()->pacing.pinned == 0);
}

void get_cycles(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(8, scheduler_now(node_scheduler(node)));
}

// The count covers all schedulers of the process and does not restart with a new machine; compare
// two samples to measure one run.
void get_events_fired(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, scheduler_events_fired());
}

// Counts for the current machine, whichever node is asked, and reads 0 when there is none.
void get_instr_count(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, scheduler_current_instr_count());
}

void get_frequency(value_t *out, obj_node_t *node, const obj_member_t *)
{
    scheduler_t *s = node_scheduler(node);
    *out = val_uint(4, s ? s->frequency : 0);
}

// Leaves *ns untouched on failure, so callers set it beforehand and can try another clock.
bool read_clock_ns(clockid_t clock, uint64_t *ns)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return false;
    *ns = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
    return true;
}

void get_host_user_ns(value_t *out, obj_node_t *, const obj_member_t *)
{
    uint64_t ns = 0;
    // Where the CPU-time clock cannot be read, the value is monotonic time instead, which also
    // advances while the process sleeps.
    if (!read_clock_ns(CLOCK_PROCESS_CPUTIME_ID, &ns))
        read_clock_ns(CLOCK_MONOTONIC, &ns);
    *out = val_uint(8, ns);
}

void get_host_wall_ns(value_t *out, obj_node_t *, const obj_member_t *)
{
    uint64_t ns = 0;
    if (!read_clock_ns(CLOCK_MONOTONIC, &ns))
        read_clock_ns(CLOCK_MONOTONIC, &ns);
    *out = val_uint(8, ns);
}

// Builds one map per pending event. The queue is sorted by due cycle, so the list comes out in
// firing order. If memory runs out, the partial list is freed and only an error is returned.
void get_events(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    scheduler_t *s = node_scheduler(node);
    if (!s) {
        *out = obj_error_prefix(node, member, ": no scheduler");
        return;
    }
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    for (const scheduler_event_t *e = s->events; e; e = e->next) {
        // Types are looked up by the owner and callback pair; an event whose pair was never
        // registered is still listed, under "unknown".
        const scheduler_event_type_t *t = scheduler_event_type_find(s, e->owner, e->callback);
        value_map_builder_t *b = value_map_builder_new();
        if (!b) {
            // Wrapping the collected items in a list value lets one value_free release the array
            // together with its maps.
            value_t list = val_list(items, count);
            value_free(&list);
            *out = obj_error_prefix(node, member, ": out of memory");
            return;
        }
        value_map_builder_put(b, "source", val_str(t ? t->source : "unknown"));
        value_map_builder_put(b, "event", val_str(t ? t->event : "unknown"));
        value_map_builder_put(b, "when", val_uint(8, e->due));
        // Counted from the start of the current slice, not from the exact time that "cycles"
        // reports. The unsigned difference is cast to signed, so an overdue event shows as
        // negative: due 1000 with base 1200 gives -200.
        value_map_builder_put(b, "delta", val_int((int64_t)(e->due - s->core.cycle_base)));
        value_map_builder_put(b, "data", val_uint(8, e->data));
        value_t map = value_map_builder_finish(b);
        // The kind is tested first so that an error value from the builder is never appended as an
        // entry.
        bool added = map.kind != VK_ERROR && value_list_append(&items, &count, &capacity, map);
        if (!added) {
            if (map.kind == VK_ERROR)  // an appended map is the append's to free
                value_free(&map);
            value_t list = val_list(items, count);
            value_free(&list);
            *out = obj_error_prefix(node, member, ": out of memory");
            return;
        }
    }
    *out = val_list(items, count);
}

// ---- `scheduler` methods -------------------------------------------------------

void method_run(value_t *out, obj_node_t *node, const obj_member_t *member, int argc, value_t *args)
{
    scheduler_t *s = node_scheduler(node);
    if (!s) {
        *out = obj_error_prefix(node, member, ": scheduler not initialised");
        return;
    }
    // A missing argument gives 0, which starts a mode without a budget.
    uint64_t budget = argc > 0 && args[0].kind == VK_UINT ? args[0].u : 0;
    // With s known to be non-null, false can only mean that budget times ecpi overflowed 64 bits.
    if (!scheduler_run(s, budget))
        *out = obj_error_prefix(node, member, ": instruction count too large");
}

void method_stop(value_t *out, obj_node_t *node, const obj_member_t *member, int, value_t *)
{
    // scheduler_stop accepts null silently, so the check here is what turns a missing scheduler
    // into a visible error.
    scheduler_t *s = node_scheduler(node);
    if (!s) {
        *out = obj_error_prefix(node, member, ": scheduler not initialised");
        return;
    }
    scheduler_stop(s);
}

// ---- Classes -------------------------------------------------------------------

constexpr const char *MODE_DOC =
    "Pacing mode: paced (real-time), accelerated (faster, adaptive) or turbo (flat out)";

constexpr const char *run_examples[] = {"scheduler.run", "scheduler.run 20000000", nullptr};
constexpr const char *stop_examples[] = {"scheduler.stop", nullptr};

constexpr obj_arg_t run_args[] = {
    {.name = "instructions",
     .kind = VK_UINT,
     .width = 8,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Optional instruction budget; 0 / omitted = run until stopped"},
};

constexpr uint16_t ADVANCED = OBJ_CATEGORY_ADVANCED;

// The field number given to a pacing member must match its meaning, because the shared getter and
// setter see nothing else that tells the fields apart. Members with no setter, or a null one, are
// read-only. "speed" is the mixed case: it reads the live speed but writes the pinned setting.
constexpr obj_member_t scheduler_members[] = {
    obj_attr("running", "True while the scheduler is executing instructions", VK_BOOL, 1,
             get_running),
    obj_attr("mode", MODE_DOC, VK_ENUM, 0, pacing_get, scheduler_pacing_set, FIELD_MODE, 0, 0,
             mode_names),
    obj_attr("cpi",
             "Per-machine cycles per instruction (mode-independent; writable as a debug override, "
             "1..255)",
             VK_UINT, 4, get_cpi, set_cpi, 0, ADVANCED),
    obj_attr("speed",
             "How fast the machine runs against the original (live): the CPU multiplier in paced "
             "and accelerated (below 1 when the host cannot keep up, above 1 in accelerated, "
             "where the timebase stays real-time), the measured emulated-to-host time ratio in "
             "turbo. Write 0 for auto (adaptive governor, between min_speed and max_speed) or "
             "1.0..8.0 to pin a fixed accelerated multiplier",
             VK_FLOAT, 8, get_speed, scheduler_pacing_set, FIELD_PINNED),
    obj_attr("speed_auto",
             "True while the adaptive governor is choosing the speed (scheduler.speed = 0)",
             VK_BOOL, 1, get_speed_auto),
    obj_attr("min_speed",
             "Floor on the governor's multiplier (0.25..1.0): how far the CPU may slow when the "
             "host cannot emulate a frame per VBL period; 1.0 never slows it. The host's setting "
             "(pacing.min_speed)",
             VK_FLOAT, 8, pacing_get, scheduler_pacing_set, FIELD_MIN),
    obj_attr("max_speed",
             "Cap on the accelerated-mode multiplier (1.0..8.0): the adaptive governor's ceiling, "
             "and pinned speeds are clamped to it. The host's setting (pacing.max_speed)",
             VK_FLOAT, 8, pacing_get, scheduler_pacing_set, FIELD_MAX),
    obj_attr("cycles", "Total CPU cycles executed so far", VK_UINT, 8, get_cycles, nullptr, 0,
             ADVANCED),
    obj_attr("events_fired", "Total scheduler events dispatched since process start (diagnostic)",
             VK_UINT, 8, get_events_fired, nullptr, 0, ADVANCED),
    obj_attr("instr_count", "Total CPU instructions executed so far", VK_UINT, 8, get_instr_count,
             nullptr, 0, ADVANCED),
    obj_attr("frequency", "CPU clock frequency in Hz", VK_UINT, 4, get_frequency, nullptr, 0,
             ADVANCED),
    obj_attr("host_user_ns",
             "Process user-CPU time since daemon start, ns (POSIX CLOCK_PROCESS_CPUTIME_ID). "
             "Sample before+after scheduler.run; divide instr_count delta by the time delta and "
             "multiply by 1e9 for emulator throughput in instructions per CPU-second.",
             VK_UINT, 8, get_host_user_ns, nullptr, 0, ADVANCED),
    obj_attr("host_wall_ns",
             "Host monotonic wall-clock time, ns (POSIX CLOCK_MONOTONIC). Sample before+after "
             "scheduler.run; divide instr_count delta by the time delta and multiply by 1e9 for "
             "perceived emulator throughput in instructions per real second.",
             VK_UINT, 8, get_host_wall_ns, nullptr, 0, ADVANCED),
    obj_attr("events", "Pending event queue: {source, event, when, delta, data} per entry", VK_LIST,
             0, get_events, nullptr, 0, ADVANCED),
    obj_method("run", "Start execution; with an instruction budget, stop after that many", run_args,
               1, VK_NONE, method_run, nullptr, run_examples),
    obj_method("stop", "Interrupt execution", nullptr, 0, VK_NONE, method_stop, nullptr,
               stop_examples),
};

// Here "speed" reads the stored pin through pacing_get, so auto shows as 0, unlike the live value
// under the scheduler object.
constexpr obj_member_t pacing_members[] = {
    obj_attr("mode", MODE_DOC, VK_ENUM, 0, pacing_get, pacing_set, FIELD_MODE, 0, 0, mode_names),
    obj_attr("speed",
             "Speed: 0 for auto (the adaptive governor, between min_speed and max_speed) or "
             "1.0..8.0 pinned",
             VK_FLOAT, 8, pacing_get, pacing_set, FIELD_PINNED),
    obj_attr("min_speed",
             "Floor on the governor's multiplier (0.25..1.0; 1.0 never slows the CPU on an "
             "overloaded host)",
             VK_FLOAT, 8, pacing_get, pacing_set, FIELD_MIN),
    obj_attr("max_speed", "Cap on the accelerated-mode multiplier (1.0..8.0)", VK_FLOAT, 8,
             pacing_get, pacing_set, FIELD_MAX),
};

// One node for the whole process, not tied to any scheduler's lifetime.
obj_node_t *pacing_node;

}  // namespace

const obj_class_t scheduler_class = {
    .name = "scheduler",
    .members = scheduler_members,
    .count = sizeof scheduler_members / sizeof scheduler_members[0],
    .doc = "Runs the machine: start, stop, pacing mode and speed",
};

const obj_class_t pacing_class = {
    .name = "pacing",
    .members = pacing_members,
    .count = sizeof pacing_members / sizeof pacing_members[0],
    .doc = "The host's pacing: how fast every machine runs, set with or without one",
};

// The node keeps the raw scheduler pointer and its getters dereference it, so the node must be
// freed before the scheduler's memory is.
void scheduler_node_create(scheduler_t *s)
{
    s->node = obj_new_child(emu(), &scheduler_class, s, "scheduler", nullptr, 10);
}

void scheduler_node_free(scheduler_t *s)
{
    obj_free(s->node);
    // Clears the pointer so that the scheduler does not keep the address of a freed node.
    s->node = nullptr;
}

void pacing_node_create(void)
{
    // Makes repeated calls harmless: a second one would otherwise add another "pacing" child and
    // lose the first pointer.
    if (pacing_node)
        return;
    pacing_node = obj_new_child(emu(), &pacing_class, nullptr, "pacing", nullptr, 21);
    obj_set_category(pacing_node, OBJ_CATEGORY_ADVANCED);
}
