// The debugger's object tree: debug (disassembly, frame, stepping, the
// exception ring), the three point collections with their entries, find,
// and mac with its globals.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/bgjob.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_atrap.h"
#include "core/shell/debug_exception.h"
#include "core/shell/debug_find.h"
#include "core/shell/debug_frame.h"
#include "core/shell/debug_macos.h"
#include "core/shell/debug_parse.h"
#include "core/shell/debug_services.h"
#include "core/shell/debug_state.h"
#include "core/shell/script_eval.h"
#include "core/system.h"

namespace {

// A count that is omitted, zero or negative becomes kDisasmDefault, and a larger one is cut to
// kDisasmMax, so one call of method_disasm prints at most 256 lines.
constexpr int kDisasmDefault = 16;
constexpr int kDisasmMax = 256;

// The position of a label is the stored value: 0 is logical and 1 is physical. physical_arg tests
// for index 1 and get_space answers with 0 or 1, so the order must not change.
const char *const kSpaceLabels[] = {"logical", "physical", nullptr};
// get_point_mode uses the point's mode number as the index into this table, so the order has to
// follow the DEBUG_MODE values that mode_of returns.
const char *const kModeLabels[] = {"pc", "write", "read", "rw", nullptr};
// The index is what set_mac_mode stores in debug_mac_mode, so reordering these labels would change
// the meaning of a mode that is already set.
const char *const kMacModeLabels[] = {"auto", "on", "off", nullptr};

// Valid for the debug node and the collection nodes, which are created with the debug_t as their
// data. Entry nodes carry their own record instead and go through breakpoint_of or point_of;
// casting one of those here would read the wrong structure.
debug_t *state_of(obj_node_t *node)
{
    return static_cast<debug_t *>(obj_data(node));
}

// An argument counts as given only when it lies within argc and is not VK_NONE, so a skipped
// optional argument in the middle of the list reads the same as one missing from the end.
bool given(int argc, const value_t *args, int i)
{
    return i < argc && args && args[i].kind != VK_NONE;
}

// Accepts both integer kinds, because a number may arrive signed or unsigned whatever kind the
// argument table names. int_of must be called only after this test has passed.
bool is_int(int argc, const value_t *args, int i)
{
    return i < argc && args && (args[i].kind == VK_INT || args[i].kind == VK_UINT);
}

// Reads the union by its kind. An unsigned value of 2^63 or more comes out negative, so callers
// that reject or replace counts of zero and below catch it as well.
int64_t int_of(const value_t &v)
{
    return v.kind == VK_INT ? v.i : (int64_t)v.u;
}

// Returns a pointer into the argument itself, or nullptr when it is absent or not a string. The
// result is borrowed: code that keeps the text has to copy it, as the add methods do with strdup.
const char *text_arg(int argc, const value_t *args, int i)
{
    return i < argc && args && args[i].kind == VK_STRING ? args[i].s : nullptr;
}

// An address argument (uint) that must fit in 32 bits; false with *out set
// when it does not.
bool address_arg(value_t *out, const char *method, const char *name, const value_t &v,
                 uint32_t *address)
{
    // Reads v.u without looking at the kind, so the caller must pass a VK_UINT. 0xFFFFFFFF is
    // accepted and 0x100000000 is refused; without the test the cast below would turn the latter
    // into address 0.
    if (v.u > 0xFFFFFFFFull) {
        *out = val_error("%s: %s 0x%llx does not fit in 32 bits", method, name,
                         (unsigned long long)v.u);
        return false;
    }
    *address = (uint32_t)v.u;
    return true;
}

// Takes the space either as an enum, where index 1 is physical, or as the plain string "physical".
// An absent argument or any other value means logical, so this test never reports an error.
bool physical_arg(int argc, const value_t *args, int i)
{
    if (i >= argc || !args)
        return false;
    const value_t &v = args[i];
    if (v.kind == VK_ENUM)
        return v.en.index == 1;
    return v.kind == VK_STRING && std::strcmp(v.s, "physical") == 0;
}

// ---- debug ------------------------------------------------------------------

void method_disasm(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const cpu_debug_ops_t *ops = system_cpu_debug();
    if (!ops || !ops->get_pc) {
        *out = val_error("debug.disasm: CPU not initialised");
        return;
    }
    // The PC is the starting point unless the two-integer form below replaces it.
    uint32_t address = ops->get_pc(ops->cpu);
    int64_t count = kDisasmDefault;
    bool first = is_int(argc, args, 0), second = is_int(argc, args, 1);
    // One integer alone is a count, never an address: "debug.disasm 8" prints eight lines from the
    // PC. Only "debug.disasm 0x40800000 20", with two integers, sets the address and then the
    // count.
    if (!given(argc, args, 1)) {
        if (first)
            count = int_of(args[0]);
    } else if (first && second) {
        address = (uint32_t)int_of(args[0]);
        count = int_of(args[1]);
    } else if (first || second) {
        // Just one of the two arguments is an integer here, and it is taken as the count wherever
        // it stands, so the listing still starts at the PC.
        count = int_of(args[first ? 0 : 1]);
    }
    if (count <= 0)
        count = kDisasmDefault;
    if (count > kDisasmMax)
        count = kDisasmMax;
    // debug_parse_context may replace saved when a context argument is given; -1 stays when it
    // does not. The value is handed to debug_lisa_context_swap after the loop, so any new exit
    // between the two calls must make that swap as well.
    int saved = -1;
    if (!debug_parse_context(argc, args, 2, false, &saved, out))
        return;
    for (int64_t i = 0; i < count; i++) {
        char line[160];
        // The returned length carries the loop to the next instruction, since 68K instructions
        // differ in size. The address is 32 bits wide and wraps to 0 past 0xFFFFFFFF.
        int length = debug_disasm_line(address, line, sizeof line);
        debug_printf("%s\n", line);
        address += (uint32_t)length;
    }
    debug_lisa_context_swap(saved);
    *out = val_none();
}

// Builds the result with the shared debug_frame_build, passing the name "debug.frame"; the
// argument table, debug_frame_args, is shared in the same way.
void method_frame(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    debug_frame_build(out, system_cpu_debug(), "debug.frame", argc, args);
}

// Arms the scheduler with an instruction budget and then drives whole frames until it reports that
// it is no longer running. The call is synchronous: it returns after the instructions have run, or
// early when an interrupt is claimed.
void method_step(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    int64_t count = is_int(argc, args, 0) ? int_of(args[0]) : 1;
    // The check comes before the cast to uint64_t below, which would turn -1 into an enormous
    // budget.
    if (count <= 0) {
        *out = val_error("debug.step: count must be positive");
        return;
    }
    scheduler_t *s = system_scheduler_peek();
    if (!s) {
        *out = val_error("debug.step: scheduler not initialised");
        return;
    }
    // A false result is reported as a count that is too large, and the frame loop is not entered.
    if (!scheduler_run(s, (uint64_t)count)) {
        *out = val_error("debug.step: instruction count too large");
        return;
    }
    config_t *machine = system_config_peek();
    // The running state is tested again before each frame, so a scheduler that stops for any
    // reason ends the step, not just one that has used up its count.
    while (scheduler_is_running(s)) {
        // A long step is stopped by an interrupt; the script that called it
        // ends there (tq_lua_call_method).
        if (bgjob_interrupt_claim()) {
            // Claiming the interrupt does not halt the machine by itself. Without this stop the
            // scheduler would still be running with the rest of its budget after the method
            // returned.
            scheduler_stop(s);
            break;
        }
        scheduler_run_frame(s, machine, nullptr);
    }
    *out = val_none();
}

void method_exceptions(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // Any nonzero integer turns the filter on; a missing or non-integer argument prints
    // everything.
    debug_exception_dump(is_int(argc, args, 0) && int_of(args[0]) != 0);
    *out = val_none();
}

// method_disasm reads these by position: 0 is addr_or_count, 1 is count and 2 is context. The
// first two have no default value, because the method must see whether the second was given to
// decide what the first one means.
const obj_arg_t disasm_args[] = {
    {.name = "addr_or_count",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Alone: the instruction count, from the PC (16 when omitted). Followed by count: the "
            "start address"},
    {.name = "count",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Number of instructions, when the first argument is an address"},
    {.name = "context",
     .kind = VK_UINT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Lisa only: read the code through this MMU context's segments (0-3; 0 is the "
            "operating system's)",
     .default_doc = "the CPU's current context"},
};
const char *const disasm_examples[] = {"debug.disasm", "debug.disasm 8",
                                       "debug.disasm 0x40800000 20",
                                       "debug.disasm 0x20000 8 context=1", nullptr};

// The argument tables hold pointers to these default values, so they must be objects that live as
// long as the tables; a temporary would not do.
const value_t kZero = val_int(0);
const value_t kOne = val_int(1);
const char *const frame_examples[] = {"debug.frame", "debug.frame count=8 before=3", nullptr};

const obj_arg_t step_args[] = {
    {.name = "count",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kOne,
     .doc = "Number of instructions"},
};
const char *const step_examples[] = {"debug.step", "debug.step 100", nullptr};

const obj_arg_t exceptions_args[] = {
    {.name = "filter",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kZero,
     .doc = "0 = print all; 1 = filter out routine traps/IRQs"},
};
const char *const exceptions_examples[] = {"debug.exceptions", "debug.exceptions 1", nullptr};

// The number after each argument table is its length and is written by hand: 3 for disasm_args, 1
// for step_args. It has to be changed together with the table.
const obj_member_t debug_members[] = {
    obj_method("disasm", "Disassemble forward from the PC, or from an address", disasm_args, 3,
               VK_NONE, method_disasm, nullptr, disasm_examples),
    obj_method("frame",
               "The CPU's debug frame: registers, disassembly, per-row translation (= "
               "machine.cpu.frame)",
               debug_frame_args, 3, VK_MAP, method_frame,
               "{arch, pc, regs, rows, fpu?}: registers, and a disassembly row per instruction "
               "with its translation",
               frame_examples),
    obj_method("step",
               "Run count instructions and stop, through the frame loop exactly as scheduler.run "
               "does (VBL and timers keep running)",
               step_args, 1, VK_NONE, method_step, nullptr, step_examples),
    obj_method("exceptions", "Dump the always-on 256-entry exception trace ring", exceptions_args,
               1, VK_NONE, method_exceptions, nullptr, exceptions_examples),
};

const obj_class_t debug_class = {
    .name = "debug",
    .members = debug_members,
    .count = sizeof debug_members / sizeof debug_members[0],
    .doc = "Debugger: stepping, breakpoints, logpoints, watchpoints and memory search",
};

// ---- Entries by id ------------------------------------------------------------

// A point of the wanted kind: a logpoint (watch 0) or a watchpoint (watch 1).
debug_point_t *point_of_kind(const debug_t *d, int32_t id, uint8_t watch)
{
    // Logpoints and watchpoints share the list d->points, so an id alone does not tell the kind.
    // Asking the logpoints collection for the id of a watchpoint gives nullptr here instead of the
    // wrong sort of entry.
    debug_point_t *p = debug_point_find(d, id);
    return p && p->is_watch == watch ? p : nullptr;
}

// The collection index is the breakpoint's id, not its place in the list. Ids of removed
// breakpoints leave gaps, and a gap answers nullptr.
obj_node_t *breakpoint_at(obj_node_t *node, int index)
{
    breakpoint_t *bp = debug_breakpoint_find(state_of(node), index);
    return bp ? bp->node : nullptr;
}

// Returns the smallest id above index, or -1 at the end. New breakpoints go to the front of the
// list, so it is not in ascending order and has to be scanned in full. With ids 5, 3, 1 and index
// 1, best becomes 5 and then 3, and 3 is returned.
int breakpoint_next(obj_node_t *node, int index)
{
    const debug_t *d = state_of(node);
    int best = -1;
    for (const breakpoint_t *bp = d ? d->breakpoints : nullptr; bp; bp = bp->next)
        if (bp->id > index && (best < 0 || bp->id < best))
            best = bp->id;
    return best;
}

// The callback has no parameter for the kind, so the kind is a template argument: 0 serves
// logpoints and 1 serves watchpoints.
template <uint8_t WATCH>
obj_node_t *point_at(obj_node_t *node, int index)
{
    debug_point_t *p = point_of_kind(state_of(node), index, WATCH);
    return p ? p->node : nullptr;
}

// Same search as breakpoint_next over the shared list, skipping points of the other kind. With
// logpoints 1 and 4 and watchpoint 2, point_next<0> goes from 1 to 4.
template <uint8_t WATCH>
int point_next(obj_node_t *node, int index)
{
    const debug_t *d = state_of(node);
    int best = -1;
    for (const debug_point_t *p = d ? d->points : nullptr; p; p = p->next)
        if (p->is_watch == WATCH && p->id > index && (best < 0 || p->id < best))
            best = p->id;
    return best;
}

// ---- Entry fields ---------------------------------------------------------------
// The getters and setters of both entry records: the member's user word is
// the field's offset in the record; an entry whose record is gone answers
// the kind's "detached" error.

constexpr char kBreakpointDetached[] = "breakpoint detached";
// These texts are named arrays because a string literal cannot be a template argument; an array
// with static storage can.
constexpr char kLogpointDetached[] = "logpoint detached";
constexpr char kWatchpointDetached[] = "watchpoint detached";

// Copies the bytes at offset m->user out of the record. T must have the size and meaning of the
// field at that offset, since nothing checks it: the getter and the offsetof in a member table
// have to be chosen together.
template <typename T>
T field(const void *record, const obj_member_t *m)
{
    T v;
    std::memcpy(&v, static_cast<const char *>(record) + m->user, sizeof v);
    return v;
}

// The detached text is a template argument so that one getter serves several record types and
// still names the right kind in its error.
template <const char *DETACHED>
void get_u32(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    const void *r = obj_data(node);
    *out = r ? val_uint(4, field<uint32_t>(r, m)) : val_error("%s", DETACHED);
}

template <const char *DETACHED>
void get_i32(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    const void *r = obj_data(node);
    *out = r ? val_int(field<int32_t>(r, m)) : val_error("%s", DETACHED);
}

// A u32 space field as "logical" or "physical".
template <const char *DETACHED>
void get_space(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    // Any nonzero space reads as physical, which keeps the label index within the two entries of
    // kSpaceLabels.
    const void *r = obj_data(node);
    *out = r ? val_enum(field<uint32_t>(r, m) ? 1 : 0, kSpaceLabels, 2) : val_error("%s", DETACHED);
}

// A disabled byte, shown as enabled.
template <const char *DETACHED>
void get_enabled(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    // The record stores the opposite of what the attribute shows. A record zeroed by calloc
    // therefore starts out enabled without any extra step.
    const void *r = obj_data(node);
    *out = r ? val_bool(!field<uint8_t>(r, m)) : val_error("%s", DETACHED);
}

// Writes a single byte at the member's offset, so it suits a uint8_t flag and nothing wider. True
// stores 0 and false stores 1, the inverse that get_enabled undoes.
template <const char *DETACHED>
void set_enabled(value_t *out, obj_node_t *node, const obj_member_t *m, value_t value)
{
    char *r = static_cast<char *>(obj_data(node));
    if (r)
        r[m->user] = value_truthy(&value) ? 0 : 1;
    // The setter owns the value it is passed and releases it whether or not the record still
    // exists; the other setters here do the same.
    value_free(&value);
    *out = r ? val_none() : val_error("%s", DETACHED);
}

// ---- breakpoints and breakpoint ---------------------------------------------------

breakpoint_t *breakpoint_of(obj_node_t *node)
{
    return static_cast<breakpoint_t *>(obj_data(node));
}

// Works in three stages: check the arguments, look for a breakpoint already at this address and
// space, and only then build a new one. An error in any stage leaves the list as it was.
void method_breakpoints_add(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                            value_t *args)
{
    debug_t *d = state_of(node);
    if (!d) {
        *out = val_error("debugger not initialised");
        return;
    }
    uint32_t address = 0;
    // args[0] is read without a test of argc because addr is declared as a required argument in
    // breakpoints_add_args.
    if (!address_arg(out, "breakpoints.add", "addr", args[0], &address))
        return;
    uint32_t space = physical_arg(argc, args, 2) ? 1 : 0;
    const char *condition = text_arg(argc, args, 1);
    // An empty condition counts as none, which matches the condition attribute, where empty text
    // means that the breakpoint always stops.
    if (condition && !condition[0])
        condition = nullptr;
    if (condition) {
        // The expression is checked before anything is changed, so one that cannot be accepted
        // neither creates a breakpoint nor disturbs an existing one. An error value is passed on
        // through out and so is not freed here; any other result is.
        value_t check = tq_lua_check_condition(condition);
        if (check.kind == VK_ERROR) {
            *out = check;
            return;
        }
        value_free(&check);
    }
    for (breakpoint_t *bp = d->breakpoints; bp; bp = bp->next) {
        // Address and space together identify a breakpoint. The same number may be used once as
        // logical and once as physical, giving two separate entries.
        if (bp->addr != address || bp->space != space)
            continue;
        // Adding again without a condition keeps the one already set. Clearing it takes an empty
        // text written to the condition attribute.
        if (condition) {
            // The copy is made before the old text is freed, so a failed allocation leaves the
            // breakpoint with its former condition.
            char *copy = strdup(condition);
            if (!copy) {
                *out = val_error("breakpoints.add: allocation failed");
                return;
            }
            std::free(bp->condition);
            bp->condition = copy;
        }
        *out = val_object(bp->node);
        return;
    }
    // The record, the copied condition and the object node are all obtained before the list is
    // touched. calloc gives the record a hit count of 0 and a clear disabled flag.
    breakpoint_t *bp = static_cast<breakpoint_t *>(std::calloc(1, sizeof(breakpoint_t)));
    char *copy = condition ? strdup(condition) : nullptr;
    // The node is made only if the record exists and the condition, where there is one, was
    // copied. It gets the next id, but the counter does not move yet, so a failure uses up no id.
    obj_node_t *entry =
        bp && (copy || !condition)
            ? debug_entry_node(d, DEBUG_ENTRY_BREAKPOINT, bp, (int32_t)d->next_breakpoint_id)
            : nullptr;
    if (!entry) {
        // Either pointer may be null here, which free accepts. The breakpoint is not on the list
        // yet, so there is nothing to unlink.
        std::free(copy);
        std::free(bp);
        *out = val_error("breakpoints.add: allocation failed");
        return;
    }
    bp->addr = address;
    bp->space = space;
    bp->condition = copy;
    // The id taken here is the one the node was created with above; the two must agree, because
    // breakpoint_at finds the record by the collection index.
    bp->id = (int32_t)d->next_breakpoint_id++;
    bp->node = entry;
    bp->next = d->breakpoints;
    d->breakpoints = bp;
    // Called once the new head is in place. The path that returns an existing breakpoint skips it,
    // since neither the list nor an address has changed there.
    debug_breakpoints_changed(d);
    *out = val_object(entry);
}

void method_breakpoints_clear(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    debug_t *d = state_of(node);
    if (!d) {
        *out = val_error("debugger not initialised");
        return;
    }
    while (breakpoint_t *bp = d->breakpoints) {
        // The head moves on before the record is freed, so the list never points at freed memory.
        // debug_breakpoints_changed then runs once, with the list empty.
        d->breakpoints = bp->next;
        debug_breakpoint_free(bp);
    }
    debug_breakpoints_changed(d);
    *out = val_none();
}

void get_bp_condition(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const breakpoint_t *bp = breakpoint_of(node);
    *out = bp ? val_str(bp->condition ? bp->condition : "") : val_error("breakpoint detached");
}

// Replaces the condition, or removes it when the text is empty or the value is not a string. The
// old condition stays in force on every error.
void set_bp_condition(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    breakpoint_t *bp = breakpoint_of(node);
    if (!bp) {
        value_free(&value);
        *out = val_error("breakpoint detached");
        return;
    }
    const char *text = value.kind == VK_STRING ? value.s : "";
    char *copy = nullptr;
    if (text[0]) {
        value_t check = tq_lua_check_condition(text);
        if (check.kind == VK_ERROR) {
            value_free(&value);
            *out = check;
            return;
        }
        value_free(&check);
        // text points into value, so the copy has to be taken before value is released.
        copy = strdup(text);
        if (!copy) {
            value_free(&value);
            *out = val_error("out of memory");
            return;
        }
    }
    std::free(bp->condition);
    bp->condition = copy;
    value_free(&value);
    *out = val_none();
}

// Runs on an entry node, whose data is the breakpoint and not the debugger, so the debugger comes
// from system_debugger.
void method_bp_remove(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    debug_t *d = system_debugger();
    if (!d) {
        *out = val_error("debugger not initialised");
        return;
    }
    const breakpoint_t *bp = breakpoint_of(node);
    if (!bp) {
        *out = val_error("breakpoint already removed");
        return;
    }
    // The id is copied out because it drives the search below and appears in the final error
    // message.
    int32_t id = bp->id;
    // The loop walks the links rather than the records, so removing the head and removing a later
    // entry are the same assignment, with no special case.
    for (breakpoint_t **link = &d->breakpoints; *link; link = &(*link)->next) {
        if ((*link)->id != id)
            continue;
        breakpoint_t *found = *link;
        *link = found->next;
        debug_breakpoint_free(found);
        debug_breakpoints_changed(d);
        *out = val_none();
        return;
    }
    *out = val_error("breakpoint #%d not found", id);
}

// The offsetof argument becomes the member's user word, which the generic getters use to find the
// field. A nullptr in the setter place makes an attribute read-only, so condition and enabled are
// the two that can be changed here.
const obj_member_t breakpoint_members[] = {
    obj_attr("addr", "Address this breakpoint watches, in the space named by `space`", VK_UINT, 4,
             get_u32<kBreakpointDetached>, nullptr, offsetof(breakpoint_t, addr), 0, VF_HEX),
    obj_attr("space",
             "\"logical\" or \"physical\" \xE2\x80\x94 which address `addr` is in (they coincide "
             "with the MMU off)",
             VK_ENUM, 0, get_space<kBreakpointDetached>, nullptr, offsetof(breakpoint_t, space), 0,
             0, kSpaceLabels),
    obj_attr("condition",
             "Expression that must evaluate true for the breakpoint to stop; empty = always stop",
             VK_STRING, 0, get_bp_condition, set_bp_condition),
    obj_attr("enabled", "False keeps the breakpoint listed but stops it firing", VK_BOOL, 1,
             get_enabled<kBreakpointDetached>, set_enabled<kBreakpointDetached>,
             offsetof(breakpoint_t, disabled)),
    obj_attr("hit_count", "Times this breakpoint has fired since it was added", VK_UINT, 4,
             get_u32<kBreakpointDetached>, nullptr, offsetof(breakpoint_t, hit_count)),
    obj_attr("id", "Stable identifier; survives the removal of other breakpoints (indices do not)",
             VK_INT, 8, get_i32<kBreakpointDetached>, nullptr, offsetof(breakpoint_t, id)),
    obj_method("remove", "Remove this breakpoint", nullptr, 0, VK_NONE, method_bp_remove),
};

const obj_class_t breakpoint_class = {
    .name = "breakpoint",
    .members = breakpoint_members,
    .count = sizeof breakpoint_members / sizeof breakpoint_members[0],
    .doc = "One PC breakpoint",
};

// The shared default of the space argument in the add methods of breakpoints, logpoints and
// watchpoints.
const value_t kLogicalDefault = val_enum(0, kSpaceLabels, 2);

// method_breakpoints_add reads condition at position 1 and space at position 2, so the order here
// is part of its contract. To give a space without a condition in a positional call, an empty
// condition can stand in between.
const obj_arg_t breakpoints_add_args[] = {
    {.name = "addr", .kind = VK_UINT, .presentation = VF_HEX, .doc = "Address to stop at"},
    {.name = "condition",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL | OBJ_ARG_TEMPLATE,
     .doc = "Expression; the breakpoint fires only when it is true.  Kept as typed: its $ words "
            "are read each time it is evaluated"},
    {.name = "space",
     .kind = VK_ENUM,
     .flags = OBJ_ARG_OPTIONAL,
     .enum_values = kSpaceLabels,
     .default_value = &kLogicalDefault,
     .doc = "Address space"},
};
const char *const breakpoints_add_examples[] = {
    "debug.breakpoints.add 0x408986", "debug.breakpoints.add 0x408986 \"d0 == 0\" physical",
    nullptr};
const char *const breakpoints_clear_examples[] = {"debug.breakpoints.clear", nullptr};

const obj_member_t breakpoints_members[] = {
    obj_method("add",
               "Add a breakpoint; adding an address that already has one returns that entry. "
               "space=physical stops on a physical address (through the 68030 PMMU)",
               breakpoints_add_args, 3, VK_OBJECT, method_breakpoints_add, "the breakpoint entry",
               breakpoints_add_examples),
    obj_method("clear", "Remove every breakpoint", nullptr, 0, VK_NONE, method_breakpoints_clear,
               nullptr, breakpoints_clear_examples),
};

// by_index ties the id lookup to the id walk. Since next returns only ids that get can find, a
// listing passes over the gaps left by removed breakpoints.
const obj_collection_desc_t breakpoints_desc = {
    .collection = {.element_class = &breakpoint_class,
                   .by_index = {.get = breakpoint_at, .next = breakpoint_next}},
    .class_name = "breakpoints",
    .class_doc = "PC breakpoints: add and clear; entries by id",
    .entries_doc = "The breakpoints, by id",
    .extra_members = breakpoints_members,
    .extra_count = sizeof breakpoints_members / sizeof breakpoints_members[0],
};

// ---- logpoint and watchpoint entries ---------------------------------------------

debug_point_t *point_of(obj_node_t *node)
{
    return static_cast<debug_point_t *>(obj_data(node));
}

void get_point_mode(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Serves the kind attribute of logpoints and the mode attribute of watchpoints. A mode beyond
    // DEBUG_MODE_RW is answered with an error, so the number is never used as an index past the
    // four labels.
    const debug_point_t *p = point_of(node);
    if (!p)
        *out = val_error("logpoint detached");
    else if (p->mode > DEBUG_MODE_RW)
        *out = val_error("logpoint has unknown kind %d", (int)p->mode);
    else
        *out = val_enum((int32_t)p->mode, kModeLabels, 4);
}

void get_point_category(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const debug_point_t *p = point_of(node);
    // A detached entry skips the category lookup. A category without a name reads as an empty
    // string, because val_str is then given "" and not a null pointer.
    const char *name = p ? log_category_name(p->category) : nullptr;
    *out = p ? val_str(name ? name : "") : val_error("logpoint detached");
}

void get_point_message(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const debug_point_t *p = point_of(node);
    *out = p ? val_str(p->message ? p->message : "") : val_error("logpoint detached");
}

// Unlinks the point from the point list and frees it; false when it is not there.
bool point_remove(debug_t *d, int32_t id)
{
    // An id is enough to find the point, with no test of its kind, because the id comes from the
    // entry itself. The point leaves the list before debug_points_rebuild runs and is freed after
    // it, so the rebuild does not meet it in the list.
    for (debug_point_t **link = &d->points; *link; link = &(*link)->next) {
        if ((*link)->id != id)
            continue;
        debug_point_t *found = *link;
        *link = found->next;
        debug_points_rebuild(d);
        debug_point_free(found);
        return true;
    }
    return false;
}

// Used by both entry classes, since logpoints and watchpoints are the same record on the same
// list.
void method_point_remove(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    debug_t *d = system_debugger();
    if (!d) {
        *out = val_error("debugger not initialised");
        return;
    }
    const debug_point_t *p = point_of(node);
    if (!p) {
        *out = val_error("logpoint already removed");
        return;
    }
    int32_t id = p->id;
    *out = point_remove(d, id) ? val_none() : val_error("logpoint #%d not found", id);
}

// Removes every point of one kind.
void points_clear(debug_t *d, uint8_t watch)
{
    // The link advances only past a point that is kept. After a removal it already refers to the
    // following point, so stepping on would skip one; two neighbouring points of the wanted kind
    // are both removed this way.
    for (debug_point_t **link = &d->points; *link;) {
        debug_point_t *p = *link;
        if (p->is_watch != watch) {
            link = &p->next;
            continue;
        }
        *link = p->next;
        debug_point_free(p);
    }
    debug_points_rebuild(d);
}

// The members both point entries share; their texts name a logpoint.
constexpr obj_member_t kPointAddr =
    obj_attr("addr", "First address of the watched range", VK_UINT, 4, get_u32<kLogpointDetached>,
             nullptr, offsetof(debug_point_t, start), 0, VF_HEX);
constexpr obj_member_t kPointEnd = obj_attr(
    "end_addr", "Last address of the watched range, inclusive; equals `addr` for a single address",
    VK_UINT, 4, get_u32<kLogpointDetached>, nullptr, offsetof(debug_point_t, end), 0, VF_HEX);

// The attributes with getters of their own pass no offset, because those getters read the record
// directly. The rest rely on the offsetof given beside them.
const obj_member_t logpoint_members[] = {
    kPointAddr,
    kPointEnd,
    obj_attr("kind",
             "What triggers it: \"pc\" on execution, or \"read\"/\"write\"/\"rw\" on a data access",
             VK_ENUM, 0, get_point_mode, nullptr, 0, 0, 0, kModeLabels),
    obj_attr("level", "Log level each fire is emitted at", VK_INT, 8, get_i32<kLogpointDetached>,
             nullptr, offsetof(debug_point_t, level)),
    obj_attr("category", "Log category each fire is emitted under", VK_STRING, 0,
             get_point_category),
    obj_attr("message",
             "Fire-time template; $value/$addr/$size bind per fire. Empty = the default one-line "
             "report",
             VK_STRING, 0, get_point_message),
    obj_attr("hit_count", "Times this logpoint has fired since it was added", VK_UINT, 4,
             get_u32<kLogpointDetached>, nullptr, offsetof(debug_point_t, hit_count)),
    obj_attr("id", "Stable identifier; survives the removal of other logpoints (indices do not)",
             VK_INT, 8, get_i32<kLogpointDetached>, nullptr, offsetof(debug_point_t, id)),
    obj_method("remove", "Remove this logpoint", nullptr, 0, VK_NONE, method_point_remove),
};

const obj_class_t logpoint_class = {
    .name = "logpoint",
    .members = logpoint_members,
    .count = sizeof logpoint_members / sizeof logpoint_members[0],
    .doc = "One logpoint",
};

// Unlike a logpoint entry, this one shows space and enabled, and it has no level, category or
// message, since debug.watchpoints.add takes no such arguments.
const obj_member_t watchpoint_members[] = {
    kPointAddr,
    kPointEnd,
    obj_attr("mode", "The access that stops the machine: \"read\", \"write\" or \"rw\"", VK_ENUM, 0,
             get_point_mode, nullptr, 0, 0, 0, kModeLabels),
    obj_attr("space", "\"logical\" or \"physical\" -- which address `addr` is in", VK_ENUM, 0,
             get_space<kWatchpointDetached>, nullptr, offsetof(debug_point_t, space), 0, 0,
             kSpaceLabels),
    obj_attr("enabled", "False keeps the watchpoint listed but stops it firing", VK_BOOL, 1,
             get_enabled<kWatchpointDetached>, set_enabled<kWatchpointDetached>,
             offsetof(debug_point_t, disabled)),
    obj_attr("hit_count", "Times this watchpoint has fired since it was added", VK_UINT, 4,
             get_u32<kLogpointDetached>, nullptr, offsetof(debug_point_t, hit_count)),
    obj_attr("id", "Stable identifier; survives the removal of other watchpoints (indices do not)",
             VK_INT, 8, get_i32<kLogpointDetached>, nullptr, offsetof(debug_point_t, id)),
    obj_method("remove", "Remove this watchpoint", nullptr, 0, VK_NONE, method_point_remove),
};

const obj_class_t watchpoint_class = {
    .name = "watchpoint",
    .members = watchpoint_members,
    .count = sizeof watchpoint_members / sizeof watchpoint_members[0],
    .doc = "One watchpoint",
};

// ---- logpoints --------------------------------------------------------------------

// The access width argument: 0 when absent or empty, else 1, 2 or 4; -1
// for anything else.
int width_arg(int argc, const value_t *args, int i)
{
    // A missing argument, a value that is not a string and an empty string are all treated as no
    // width, which leaves the range as the addresses define it. The letters are case-sensitive, so
    // "L" gives -1.
    const char *text = text_arg(argc, args, i);
    if (!text || !text[0])
        return 0;
    if (std::strcmp(text, "b") == 0)
        return 1;
    if (std::strcmp(text, "w") == 0)
        return 2;
    if (std::strcmp(text, "l") == 0)
        return 4;
    return -1;
}

// Returns a DEBUG_MODE value, or -1 for an unknown word. pc_allowed is false for watchpoints, so
// "pc" is refused there like any other unknown word. The text must not be null.
int mode_of(const char *text, bool pc_allowed)
{
    if (pc_allowed && std::strcmp(text, "pc") == 0)
        return DEBUG_MODE_PC;
    if (std::strcmp(text, "write") == 0)
        return DEBUG_MODE_WRITE;
    if (std::strcmp(text, "read") == 0)
        return DEBUG_MODE_READ;
    if (std::strcmp(text, "rw") == 0)
        return DEBUG_MODE_RW;
    return -1;
}

// A pc logpoint: no pages; behind the 68K MMU also its physical range.
debug_point_t *pc_logpoint_create(debug_t *d, uint32_t start, uint32_t end,
                                  log_category_t *category, int32_t level)
{
    debug_point_t *p = static_cast<debug_point_t *>(std::calloc(1, sizeof(debug_point_t)));
    if (!p)
        return nullptr;
    p->start = start;
    p->end = end;
    p->mode = DEBUG_MODE_PC;
    p->category = category;
    p->level = level;
    // The physical range is worked out once, when the logpoint is added, and it is recorded only
    // if both ends translate at that moment. Otherwise has_phys_pc stays 0 and the point has its
    // logical range alone.
    if (debug_pmmu_enabled()) {
        bool valid_start = false, valid_end = false;
        uint32_t a = debug_translate(start, nullptr, nullptr, &valid_start);
        uint32_t b = debug_translate(end, nullptr, nullptr, &valid_end);
        if (valid_start && valid_end) {
            p->has_phys_pc = 1;
            // Translation need not keep the order of the two ends, so they are stored low to high.
            // If start maps to 0x5000 and end to 0x3010, the range becomes 0x3010 to 0x5000.
            p->phys_pc_start = a < b ? a : b;
            p->phys_pc_end = a < b ? b : a;
        }
    }
    // The counter is advanced further down, once the node exists, so a failed allocation does not
    // use up an id. Until debug_point_link the point is on no list, and freeing the record is all
    // the cleanup needed.
    p->id = (int32_t)d->next_point_id;
    p->node = debug_entry_node(d, DEBUG_ENTRY_LOGPOINT, p, p->id);
    if (!p->node) {
        std::free(p);
        return nullptr;
    }
    d->next_point_id++;
    debug_point_link(d, p);
    return p;
}

// Every argument is validated before anything is allocated, and the two kinds of logpoint are then
// built by different functions: pc_logpoint_create for execution and debug_point_create for data
// accesses.
void method_logpoints_add(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                          value_t *args)
{
    debug_t *d = state_of(node);
    if (!d) {
        *out = val_error("debugger not initialised");
        return;
    }
    uint32_t address = 0, end = 0, filter = 0;
    if (!address_arg(out, "logpoints.add", "addr", args[0], &address))
        return;
    const char *mode_text = text_arg(argc, args, 1);
    int mode = mode_of(mode_text ? mode_text : "pc", true);
    if (mode < 0) {
        *out = val_error("logpoints.add: mode must be pc, read, write, or rw");
        return;
    }
    int width = width_arg(argc, args, 2);
    if (width < 0) {
        *out = val_error("logpoints.add: width must be b, w, or l");
        return;
    }
    // The range starts as the single address. An end argument replaces it, and the width can widen
    // it only while it is still a single address.
    end = address;
    if (argc > 3 && args[3].kind == VK_UINT &&
        !address_arg(out, "logpoints.add", "end", args[3], &end))
        return;
    // The range is inclusive, so an end equal to addr is valid and covers one byte.
    if (end < address) {
        *out = val_error("logpoints.add: end must not be below addr");
        return;
    }
    // Address 0x16a with width l gives the end 0x16a + 4 - 1 = 0x16d, the last byte of the long.
    // An explicit longer range takes precedence over the width, and a pc logpoint ignores the
    // width.
    if (end == address && width && mode != DEBUG_MODE_PC)
        end = address + (uint32_t)width - 1;
    const char *message = text_arg(argc, args, 4);
    if (message && !message[0])
        message = nullptr;
    // ok stays false when the argument is missing, and a conversion that fails leaves it false
    // too. In both cases the level becomes 0 instead of raising an error.
    bool ok = false;
    int64_t level = argc > 5 ? value_to_int(&args[5], &ok) : 0;
    if (!ok)
        level = 0;
    if (level < 0) {
        *out = val_error("logpoints.add: level must be >= 0");
        return;
    }
    const char *category_name = text_arg(argc, args, 6);
    // The default depends on the mode, so the argument table gives it as text in default_doc and
    // carries no default value.
    if (!category_name || !category_name[0])
        category_name = mode == DEBUG_MODE_PC ? "logpoint" : "memory";
    bool filtered = argc > 7 && args[7].kind == VK_UINT;
    if (filtered && !address_arg(out, "logpoints.add", "value", args[7], &filter))
        return;
    // A pc logpoint has no accessed value to compare with, so a filter is refused openly and not
    // dropped without notice.
    if (filtered && mode == DEBUG_MODE_PC) {
        *out = val_error("logpoints.add: value filter is only supported on memory logpoints");
        return;
    }
    uint32_t space = physical_arg(argc, args, 8) ? 1 : 0;
    // The name must belong to an existing category; a misspelt one is reported here and no
    // logpoint is made.
    log_category_t *category = log_category_find(category_name);
    if (!category) {
        *out = val_error("logpoints.add: unknown log category '%s'", category_name);
        return;
    }
    char *copy = message ? strdup(message) : nullptr;
    debug_point_t *p = nullptr;
    // If the message could not be copied, no point is created and p stays null, so the one failure
    // branch below covers both allocations.
    if (copy || !message)
        p = mode == DEBUG_MODE_PC ? pc_logpoint_create(d, address, end, category, (int32_t)level)
                                  : debug_point_create(d, address, end, space, (uint32_t)mode,
                                                       category, (int32_t)level, false);
    if (!p) {
        std::free(copy);
        *out = val_error("logpoints.add: allocation failed");
        return;
    }
    // The point takes over the copied message here, so copy must not be freed after this line. A
    // null message stands for the default report.
    p->message = copy;
    if (filtered) {
        // The separate flag is needed because 0 is a valid value to filter for, so value_filter
        // alone could not say that there is no filter.
        p->has_value_filter = 1;
        p->value_filter = filter;
    }
    *out = val_object(p->node);
}

void method_logpoints_clear(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    debug_t *d = state_of(node);
    if (!d) {
        *out = val_error("debugger not initialised");
        return;
    }
    // Kind 0 selects the logpoints; the watchpoints on the same list stay in place.
    points_clear(d, 0);
    *out = val_none();
}

// The mode arguments are strings, not enums, so their defaults are strings too and pass through
// mode_of like typed text.
const value_t kModePc = val_str("pc");
const value_t kModeWrite = val_str("write");

// method_logpoints_add reads these nine by position, from addr at 0 to space at 8. Inserting an
// argument anywhere but at the end means renumbering the indices in the method.
const obj_arg_t logpoints_add_args[] = {
    {.name = "addr", .kind = VK_UINT, .presentation = VF_HEX, .doc = "address (or range start)"},
    {.name = "mode",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kModePc,
     .doc = "pc, read, write, or rw"},
    {.name = "width",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "access width for memory modes: b, w, or l"},
    {.name = "end",
     .kind = VK_UINT,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_HEX,
     .doc = "range end address, inclusive"},
    {.name = "message",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL | OBJ_ARG_TEMPLATE,
     .doc = "fire-time template; $value/$addr/$size bind per fire.  A whole \"...\" literal stays "
            "a template in call form too (message=\"pc=${machine.cpu.pc}\"); a message built by "
            "an expression (\"a\" + \"b\") is evaluated once, when added"},
    {.name = "level",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kZero,
     .doc = "log level"},
    {.name = "category",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "log category",
     .default_doc = "logpoint (pc mode) or memory"},
    {.name = "value",
     .kind = VK_UINT,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_HEX,
     .doc = "only fire when the accessed value matches (memory modes)"},
    {.name = "space",
     .kind = VK_ENUM,
     .flags = OBJ_ARG_OPTIONAL,
     .enum_values = kSpaceLabels,
     .default_value = &kLogicalDefault,
     .doc = "\"logical\" or \"physical\""},
};
const char *const logpoints_add_examples[] = {
    "debug.logpoints.add 0x40800000 message=\"reached\"",
    "debug.logpoints.add 0x16a mode=write width=l message=\"Ticks=${$value:08x}\"", nullptr};
const char *const logpoints_clear_examples[] = {"debug.logpoints.clear", nullptr};

const obj_member_t logpoints_members[] = {
    obj_method("add",
               "Install a logpoint: log a message when the PC reaches addr, or when memory in "
               "[addr, end] is accessed; message is a template filled in at each fire",
               logpoints_add_args, 9, VK_OBJECT, method_logpoints_add, "the logpoint entry",
               logpoints_add_examples),
    obj_method("clear", "Remove every logpoint", nullptr, 0, VK_NONE, method_logpoints_clear,
               nullptr, logpoints_clear_examples),
};

// point_at<0> and point_next<0> show the logpoints alone, although the list behind them holds
// watchpoints as well. Ids therefore need not be consecutive within this collection.
const obj_collection_desc_t logpoints_desc = {
    .collection = {.element_class = &logpoint_class,
                   .by_index = {.get = point_at<0>, .next = point_next<0>}},
    .class_name = "logpoints",
    .class_doc = "Logpoints: messages printed when the PC reaches an address, without stopping",
    .entries_doc = "The logpoints, by id",
    .extra_members = logpoints_members,
    .extra_count = sizeof logpoints_members / sizeof logpoints_members[0],
};

// ---- watchpoints ------------------------------------------------------------------

void method_watchpoints_add(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                            value_t *args)
{
    debug_t *d = state_of(node);
    if (!d) {
        *out = val_error("debugger not initialised");
        return;
    }
    uint32_t address = 0, end = 0;
    if (!address_arg(out, "watchpoints.add", "addr", args[0], &address))
        return;
    const char *mode_text = text_arg(argc, args, 1);
    // An absent or empty mode means write. False keeps "pc" out, because stopping at an
    // instruction is the work of a breakpoint.
    int mode = mode_of(mode_text && mode_text[0] ? mode_text : "write", false);
    if (mode < 0) {
        *out = val_error("watchpoints.add: mode must be read, write, or rw");
        return;
    }
    int width = width_arg(argc, args, 2);
    if (width < 0) {
        *out = val_error("watchpoints.add: width must be b, w, or l");
        return;
    }
    end = address;
    if (argc > 3 && args[3].kind == VK_UINT &&
        !address_arg(out, "watchpoints.add", "end", args[3], &end))
        return;
    // The width applies when the range is still one address: 0x400 with width w ends at 0x401.
    // With an end of 0x4ff the width has no effect.
    if (end == address && width)
        end = address + (uint32_t)width - 1;
    // Tested after the width is applied, so it also catches a range that runs past the top of
    // memory: 0xFFFFFFFE with width l ends at 1 after wrapping, which is below addr and is
    // refused.
    if (end < address) {
        *out = val_error("watchpoints.add: end must not precede addr");
        return;
    }
    uint32_t space = physical_arg(argc, args, 4) ? 1 : 0;
    log_category_t *category = log_category_get("memory");
    // The final true makes this a watchpoint; method_logpoints_add passes false to the same
    // function. The level is fixed at 0 because the user is given no choice of it.
    debug_point_t *p =
        debug_point_create(d, address, end, space, (uint32_t)mode, category, 0, true);
    if (!p) {
        *out = val_error("watchpoints.add: allocation failed");
        return;
    }
    *out = val_object(p->node);
}

void method_watchpoints_clear(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    debug_t *d = state_of(node);
    if (!d) {
        *out = val_error("debugger not initialised");
        return;
    }
    // Kind 1 selects the watchpoints and leaves the logpoints on the list.
    points_clear(d, 1);
    *out = val_none();
}

// Read by position in method_watchpoints_add. Space is at 4 here but at 8 for logpoints, so
// indices cannot be carried over from one method to the other.
const obj_arg_t watchpoints_add_args[] = {
    {.name = "addr", .kind = VK_UINT, .presentation = VF_HEX, .doc = "address (or range start)"},
    {.name = "mode",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kModeWrite,
     .doc = "write, read, or rw"},
    {.name = "width",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "b, w, or l: widen to every access overlapping addr"},
    {.name = "end",
     .kind = VK_UINT,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_HEX,
     .doc = "range end, inclusive"},
    {.name = "space",
     .kind = VK_ENUM,
     .flags = OBJ_ARG_OPTIONAL,
     .enum_values = kSpaceLabels,
     .default_value = &kLogicalDefault,
     .doc = "\"logical\" or \"physical\""},
};
const char *const watchpoints_add_examples[] = {
    "debug.watchpoints.add 0x16a", "debug.watchpoints.add 0x400 mode=rw end=0x4ff", nullptr};
const char *const watchpoints_clear_examples[] = {"debug.watchpoints.clear", nullptr};

const obj_member_t watchpoints_members[] = {
    obj_method("add",
               "Install a watchpoint: stop the machine after an instruction that accesses the "
               "address or range",
               watchpoints_add_args, 5, VK_OBJECT, method_watchpoints_add, "the watchpoint entry",
               watchpoints_add_examples),
    obj_method("clear", "Remove every watchpoint", nullptr, 0, VK_NONE, method_watchpoints_clear,
               nullptr, watchpoints_clear_examples),
};

// The same callbacks as for logpoints, instantiated for kind 1, so an id that belongs to a
// logpoint is not found here.
const obj_collection_desc_t watchpoints_desc = {
    .collection = {.element_class = &watchpoint_class,
                   .by_index = {.get = point_at<1>, .next = point_next<1>}},
    .class_name = "watchpoints",
    .class_doc = "Watchpoints: stop when a memory range is read or written",
    .entries_doc = "The watchpoints, by id",
    .extra_members = watchpoints_members,
    .extra_count = sizeof watchpoints_members / sizeof watchpoints_members[0],
};

// ---- mac and globals -------------------------------------------------------------

void get_mac_mode(value_t *out, obj_node_t *, const obj_member_t *)
{
    // A stored number outside 0 to 2 is shown as auto, which keeps the index within the three
    // labels.
    int mode = debug_mac_mode >= 0 && debug_mac_mode <= 2 ? debug_mac_mode : 0;
    *out = val_enum(mode, kMacModeLabels, 3);
}

void set_mac_mode(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    // Only an enum value with an index from 0 to 2 is stored; on anything else the previous mode
    // remains.
    if (value.kind != VK_ENUM || value.en.index < 0 || value.en.index > 2)
        *out = val_error("debug.mac.mode: expected auto, on or off");
    else
        debug_mac_mode = value.en.index;
    value_free(&value);
}

// This and get_mac_os ask two separate questions, whether the Macintosh views apply and whether
// the guest is running Mac OS, so their answers can differ.
void get_mac_active(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(debug_mac_views_default());
}

void get_mac_os(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(debug_mac_active());
}

void method_atrap(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *args)
{
    // A true result means that the refusal has already been written to out, so the method just
    // returns.
    if (debug_mac_views_refuse(out, "debug.mac.atrap"))
        return;
    // Scratch space lent to debug_atrap_name together with its size. The opcode is cut to its low
    // 16 bits, the width of a 68K instruction word.
    char buf[8];
    *out = val_str(debug_atrap_name((uint16_t)args[0].u, buf, sizeof buf));
}

const obj_arg_t atrap_args[] = {
    {.name = "opcode",
     .kind = VK_UINT,
     .presentation = VF_HEX,
     .doc = "A-trap opcode (e.g. 0xA86E)"},
};
const char *const atrap_examples[] = {"debug.mac.atrap 0xa9a0", nullptr};

const obj_member_t mac_members[] = {
    obj_attr("mode",
             "Whether the Macintosh views (trap names here and in the disassembly, low-memory "
             "globals) apply: auto (every Macintosh, and a Lisa only while it runs MacWorks), on "
             "or off",
             VK_ENUM, 0, get_mac_mode, set_mac_mode, 0, 0, 0, kMacModeLabels),
    obj_attr("active",
             "True when the Macintosh views apply to this machine now (debug.mac.mode decides)",
             VK_BOOL, 1, get_mac_active),
    obj_attr("os",
             "True while the guest runs the Macintosh Operating System (ROMBase points at the "
             "machine's ROM and, on a 68K, the A-trap vector at Mac OS's dispatcher; on a Lisa, "
             "MacWorks): the machine watch's Mac OS detectors apply only then",
             VK_BOOL, 1, get_mac_os),
    obj_method("atrap", "Resolve an A-trap opcode to its symbolic name", atrap_args, 1, VK_STRING,
               method_atrap, "the trap name, e.g. \"_GetResource\"", atrap_examples),
};

const obj_class_t mac_class = {
    .name = "mac",
    .members = mac_members,
    .count = sizeof mac_members / sizeof mac_members[0],
    .doc = "Classic Mac OS helpers: low-memory globals and A-trap names",
};

// The object methods over the debugger's plain search and globals functions.
template <void (*FN)(value_t *, int, const value_t *)>
void forward(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // The wrapped function is a template argument, so each use becomes an ordinary method pointer
    // for the tables. Node and member are dropped, because these functions take nothing but the
    // result and the arguments.
    FN(out, argc, args);
}

const obj_arg_t globals_read_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "Mac low-memory global symbol (e.g. \"Ticks\")"},
};
const obj_arg_t globals_write_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "Mac low-memory global symbol"},
    {.name = "value", .kind = VK_UINT, .presentation = VF_HEX, .doc = "value to write"},
};
const char *const globals_read_examples[] = {"debug.mac.globals.read \"Ticks\"",
                                             "debug.mac.globals.read \"KeyMap\"", nullptr};
const char *const globals_write_examples[] = {"debug.mac.globals.write \"CrsrNew\" 1", nullptr};
const char *const globals_address_examples[] = {"debug.mac.globals.address \"Ticks\"", nullptr};
const char *const globals_list_examples[] = {"debug.mac.globals.list", nullptr};

// read and address share one argument table because both take a name alone. Each wrapped function
// refuses by itself when the Macintosh views do not apply, apart from list, so the table adds no
// check.
const obj_member_t globals_members[] = {
    obj_method("read", "Read a Mac low-memory global by name", globals_read_args, 1, VK_ANY,
               forward<debug_mac_globals_read>,
               "a hex uint for a 1-, 2- or 4-byte global; bytes for a wider one",
               globals_read_examples),
    obj_method("write", "Write a 1/2/4-byte Mac low-memory global by name", globals_write_args, 2,
               VK_NONE, forward<debug_mac_globals_write>, nullptr, globals_write_examples),
    obj_method("address", "Return the address of a named Mac low-memory global", globals_read_args,
               1, VK_UINT, forward<debug_mac_globals_address>, nullptr, globals_address_examples),
    obj_method("list", "List all known Mac low-memory global names", nullptr, 0, VK_LIST,
               forward<debug_mac_globals_list>, "the global names, as strings",
               globals_list_examples),
};

const obj_class_t globals_class = {
    .name = "globals",
    .members = globals_members,
    .count = sizeof globals_members / sizeof globals_members[0],
    .doc = "Classic Mac OS low-memory globals by name",
};

// ---- find ---------------------------------------------------------------------

const value_t kScanStart = val_uint(4, 0);

// The start and end entries are constexpr so that they can be copied into the three search tables,
// which keeps their names, flags and texts the same for all the searches.
constexpr obj_arg_t kScanStartArg = {.name = "start",
                                     .kind = VK_UINT,
                                     .flags = OBJ_ARG_OPTIONAL,
                                     .presentation = VF_HEX,
                                     .default_value = &kScanStart,
                                     .doc = "Scan start address"};
// There is no default value here, only a text, because the address mask is not a constant that
// this table could hold.
constexpr obj_arg_t kScanEndArg = {.name = "end",
                                   .kind = VK_UINT,
                                   .flags = OBJ_ARG_OPTIONAL,
                                   .presentation = VF_HEX,
                                   .doc = "Scan end address, inclusive",
                                   .default_doc = "the address mask"};

const obj_arg_t find_str_args[] = {
    {.name = "text", .kind = VK_STRING, .doc = "Search text"},
    kScanStartArg,
    kScanEndArg,
};
const obj_arg_t find_bytes_args[] = {
    {.name = "hex", .kind = VK_STRING, .doc = "Space-separated hex bytes (\"4E 71\")"},
    kScanStartArg,
    kScanEndArg,
};
// Shared by long and word. The table does not limit the value to the width being searched for,
// since it does not know which method uses it.
const obj_arg_t find_value_args[] = {
    {.name = "value",
     .kind = VK_UINT,
     .presentation = VF_HEX,
     .doc = "Integer value to search for"},
    kScanStartArg,
    kScanEndArg,
};

const char *const find_str_examples[] = {"debug.find.str \"Finder\"",
                                         "debug.find.str \"Welcome\" 0 0x3fffff", nullptr};
const char *const find_bytes_examples[] = {
    "debug.find.bytes \"4E 75\"", "debug.find.bytes \"A9 F4\" 0x40800000 0x4083ffff", nullptr};
const char *const find_long_examples[] = {"debug.find.long 0x4e754e75", nullptr};
const char *const find_word_examples[] = {"debug.find.word 0xa9f4", nullptr};

const obj_member_t find_members[] = {
    obj_method("str", "Search memory for a UTF-8 string", find_str_args, 3, VK_LIST,
               forward<debug_find_str>, "the list of match addresses", find_str_examples),
    obj_method("bytes", "Search memory for a byte sequence", find_bytes_args, 3, VK_LIST,
               forward<debug_find_bytes>, "the list of match addresses", find_bytes_examples),
    obj_method("long", "Search memory for a 32-bit big-endian value", find_value_args, 3, VK_LIST,
               forward<debug_find_long>, "the list of match addresses", find_long_examples),
    obj_method("word", "Search memory for a 16-bit big-endian value", find_value_args, 3, VK_LIST,
               forward<debug_find_word>, "the list of match addresses", find_word_examples),
};

const obj_class_t find_class = {
    .name = "find",
    .members = find_members,
    .count = sizeof find_members / sizeof find_members[0],
    .doc = "Search guest memory for strings, bytes and integers",
};

}  // namespace

// ---- Nodes ---------------------------------------------------------------------

obj_node_t *debug_entry_node(debug_t *d, int kind, void *record, int32_t id)
{
    // kind indexes classes, names and owners alike, so the three arrays must list breakpoint,
    // logpoint and watchpoint in the order of the DEBUG_ENTRY values. kind is not checked against
    // the range.
    static const obj_class_t *const classes[] = {&breakpoint_class, &logpoint_class,
                                                 &watchpoint_class};
    static const char *const names[] = {"breakpoint", "logpoint", "watchpoint"};
    // Not static like the other two, because the collection nodes belong to the given debugger and
    // are set back to null by debug_objects_free.
    obj_node_t *const owners[] = {d->breakpoints_node, d->logpoints_node, d->watchpoints_node};
    obj_node_t *node = obj_new(classes[kind], record, names[kind]);
    // The id becomes the entry's index in its collection. If the collection node does not exist,
    // the entry is still returned, only unlinked, so a point can be made without the object tree;
    // null means that the node itself could not be created.
    if (node && owners[kind])
        obj_link(node, owners[kind], nullptr, id, nullptr);
    return node;
}

// Builds the tree from the root down, as each child needs its parent. A failure is not reported:
// the pointer of a missing node stays null and the other branches are still created.
void debug_objects_create(debug_t *d)
{
    d->debug_node = obj_new(&debug_class, d, "debug");
    if (!d->debug_node)
        return;
    obj_set_order(d->debug_node, 40);
    obj_node_t *parent = d->debug_node;
    // The debug_t is passed as the collection's data, which is what state_of later reads in the
    // add, clear, get and next functions.
    auto collection = [&](const obj_collection_desc_t *desc, const char *name, int order) {
        obj_node_t *node = obj_new_collection(desc, d, name);
        if (node) {
            obj_set_order(node, order);
            obj_attach(parent, node);
        }
        return node;
    };
    d->breakpoints_node = collection(&breakpoints_desc, "breakpoints", 0);
    d->logpoints_node = collection(&logpoints_desc, "logpoints", 1);
    d->watchpoints_node = collection(&watchpoints_desc, "watchpoints", 2);
    // Created without data because the search methods go through forward, which does not use the
    // node.
    d->find_node = obj_new_child(parent, &find_class, nullptr, "find", "Find", 3);
    d->mac_node = obj_new_child(parent, &mac_class, d, "mac", nullptr, 4);
    // globals hangs below mac, so it can be created only when mac was.
    if (d->mac_node)
        d->globals_node = obj_new_child(d->mac_node, &globals_class, d, "globals", nullptr, 0);
}

void debug_objects_free(debug_t *d)
{
    // The root goes first and takes the nodes attached below it along. The remaining pointers
    // would then refer to freed nodes, so they are cleared; debug_entry_node tests its owner for
    // null and makes an unlinked entry after this.
    obj_free_treep(&d->debug_node);
    d->breakpoints_node = d->logpoints_node = d->watchpoints_node = nullptr;
    d->find_node = d->mac_node = d->globals_node = nullptr;
}
