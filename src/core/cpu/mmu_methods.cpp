// The shared machinery of the MMU inspection methods: argument reading,
// the map scan and the result values.

#include "core/cpu/mmu_methods.h"

#include <cstdlib>
#include <cstring>

#include "core/shell/debug_parse.h"

// ---- Trace ---------------------------------------------------------------------

namespace {

// The typed adders below all end here. A field too many is dropped without notice, and name and
// text are kept as pointers, so they must outlive the trace.
void add_field(mmu_trace_step_t *step, const char *name, uint32_t type, uint32_t number,
               const char *text)
{
    if (!step || step->field_count >= MMU_TRACE_FIELDS)
        return;
    step->fields[step->field_count++] = mmu_trace_field_t{name, type, number, text};
}

}  // namespace

mmu_trace_step_t *mmu_trace_step(mmu_walk_trace_t *trace, const char *name)
{
    // count is the index of the next step, so a value outside the array is refused before it is
    // used.
    if (!trace || trace->count < 0 || trace->count >= MMU_TRACE_STEPS)
        return nullptr;
    mmu_trace_step_t *step = &trace->steps[trace->count++];
    *step = mmu_trace_step_t{};
    step->step = name;
    step->outcome = "miss";
    return step;
}

void mmu_trace_hex(mmu_trace_step_t *step, const char *name, uint32_t value)
{
    add_field(step, name, MMU_FIELD_HEX, value, nullptr);
}

void mmu_trace_dec(mmu_trace_step_t *step, const char *name, uint32_t value)
{
    add_field(step, name, MMU_FIELD_DEC, value, nullptr);
}

void mmu_trace_flag(mmu_trace_step_t *step, const char *name, bool value)
{
    add_field(step, name, MMU_FIELD_FLAG, value ? 1 : 0, nullptr);
}

void mmu_trace_text(mmu_trace_step_t *step, const char *name, const char *text)
{
    add_field(step, name, MMU_FIELD_TEXT, 0, text);
}

void mmu_trace_outcome(mmu_trace_step_t *step, const char *outcome)
{
    if (step)
        step->outcome = outcome;
}

// The outcome is not one of the counted fields, so a step whose 16 fields are taken still ends as
// a fault, only without its reason.
void mmu_trace_fault(mmu_trace_step_t *step, const char *reason)
{
    mmu_trace_text(step, "reason", reason);
    mmu_trace_outcome(step, "fault");
}

// ---- Result pieces ----------------------------------------------------------------

namespace {

value_t hex32(uint32_t v)
{
    value_t out = val_uint(4, v);
    out.flags |= VF_HEX;
    return out;
}

const char *or_page(const char *via)
{
    return via ? via : "page";
}

// Two NULLs are equal, NULL and a text are not. A NULL via and "page" therefore compare as
// different although both are shown as "page".
bool same_text(const char *a, const char *b)
{
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

// Texts that are present are put; absent ones are left out.
void put_optional(value_map_builder_t *map, const char *name, const char *text)
{
    if (text)
        value_map_builder_put(map, name, val_str(text));
}

value_t out_of_memory(const char *method)
{
    return val_error("%s: out of memory", method);
}

}  // namespace

void mmu_result_set_hex(value_map_builder_t *map, const char *name, uint32_t value)
{
    value_map_builder_put(map, name, hex32(value));
}

void mmu_result_set_bool(value_map_builder_t *map, const char *name, bool value)
{
    value_map_builder_put(map, name, val_bool(value));
}

// An untranslated address yields only "valid" and "via"; phys, access and space would mean nothing
// for it.
void mmu_result_translation(value_map_builder_t *map, const mmu_lookup_t *record)
{
    if (record->valid)
        mmu_result_set_hex(map, "phys", record->phys);
    mmu_result_set_bool(map, "valid", record->valid);
    value_map_builder_put(map, "via", val_str(or_page(record->via)));
    if (record->valid) {
        put_optional(map, "access", record->access);
        put_optional(map, "space", record->space);
    }
}

// Each trace step becomes a map of its own, collected in a list that joins the translation entries
// at the end. Any step that cannot be built or appended turns the whole result into an error, so a
// caller never gets a shortened walk.
void mmu_result_walk(value_t *result, const mmu_lookup_t *record, const mmu_walk_trace_t *trace)
{
    value_map_builder_t *map = value_map_builder_new();
    if (!map) {
        *result = out_of_memory("walk");
        return;
    }
    mmu_result_translation(map, record);
    value_t *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    bool ok = true;
    // Without a trace the result still has "steps", as an empty list.
    int steps = trace ? trace->count : 0;
    for (int i = 0; i < steps && i < MMU_TRACE_STEPS && ok; i++) {
        const mmu_trace_step_t &s = trace->steps[i];
        value_map_builder_t *step = value_map_builder_new();
        if (!step) {
            ok = false;
            break;
        }
        value_map_builder_put(step, "step", val_str(s.step));
        value_map_builder_put(step, "outcome", val_str(s.outcome));
        for (int f = 0; f < s.field_count && f < MMU_TRACE_FIELDS; f++) {
            const mmu_trace_field_t &field = s.fields[f];
            switch (field.type) {
            case MMU_FIELD_HEX:
                value_map_builder_put(step, field.name, hex32(field.number));
                break;
            case MMU_FIELD_DEC:
                value_map_builder_put(step, field.name, val_uint(4, field.number));
                break;
            case MMU_FIELD_FLAG:
                value_map_builder_put(step, field.name, val_bool(field.number != 0));
                break;
            default:
                value_map_builder_put(step, field.name, val_str(field.text ? field.text : ""));
                break;
            }
        }
        value_t v = value_map_builder_finish(step);
        ok = v.kind == VK_MAP && value_list_append(&items, &count, &capacity, v);
        if (v.kind != VK_MAP)  // a map is the append's to free, appended or not
            value_free(&v);
    }
    if (!ok) {
        // Nothing owns the collected steps yet; wrapped as a list value they can be released with
        // one value_free. The unfinished map is likewise finished only to be freed.
        value_t list = val_list(items, count);
        value_free(&list);
        value_t partial = value_map_builder_finish(map);
        value_free(&partial);
        *result = out_of_memory("walk");
        return;
    }
    value_map_builder_put(map, "steps", val_list(items, count));
    *result = value_map_builder_finish(map);
}

void mmu_result_map_run(value_t *result, const mmu_map_run_t *run)
{
    value_map_builder_t *map = value_map_builder_new();
    if (!map) {
        *result = out_of_memory("map");
        return;
    }
    mmu_result_set_hex(map, "start", (uint32_t)run->start);
    // The size is 8 bytes wide because a run over the whole 32-bit space is $100000000 long, which
    // 4 bytes cannot hold.
    value_t size = val_uint(8, run->end - run->start);
    size.flags |= VF_HEX;
    value_map_builder_put(map, "size", size);
    mmu_result_set_hex(map, "phys", run->phys);
    value_map_builder_put(map, "via", val_str(or_page(run->via)));
    put_optional(map, "access", run->access);
    put_optional(map, "space", run->space);
    *result = value_map_builder_finish(map);
}

// ---- Arguments ------------------------------------------------------------------

namespace {

// An argument past argc, an omitted one and one of another kind all fail this test, so the readers
// below fall back to the default instead of reporting an error.
bool is_kind(int argc, const value_t *args, int i, uint32_t kind)
{
    return i < argc && args && args[i].kind == kind;
}

bool flag_arg(int argc, const value_t *args, int i, bool fallback)
{
    return is_kind(argc, args, i, VK_BOOL) ? args[i].b != 0 : fallback;
}

uint64_t uint_arg(int argc, const value_t *args, int i, uint64_t fallback)
{
    return is_kind(argc, args, i, VK_UINT) ? args[i].u : fallback;
}

// The address argument: any number the value converts to.
uint32_t address_arg(int argc, const value_t *args)
{
    if (argc < 1 || !args)
        return 0;
    // A wider number keeps its low 32 bits: $100000010 reads as address $10.
    return (uint32_t)value_to_uint(&args[0], nullptr);
}

void lookup_with(mmu_lookup_fn lookup, void *context, bool default_supervisor, int argc,
                 const value_t *args, mmu_lookup_t *record, mmu_walk_trace_t *trace)
{
    *record = mmu_lookup_t{};
    bool supervisor = flag_arg(argc, args, 1, default_supervisor);
    bool fetch = flag_arg(argc, args, 2, false);
    lookup(context, address_arg(argc, args), supervisor, fetch, record, trace);
}

}  // namespace

void mmu_inspect_translate(value_t *result, mmu_lookup_fn lookup, void *context,
                           bool default_supervisor, int argc, const value_t *args)
{
    mmu_lookup_t record;
    lookup_with(lookup, context, default_supervisor, argc, args, &record, nullptr);
    value_map_builder_t *map = value_map_builder_new();
    if (!map) {
        *result = out_of_memory("translate");
        return;
    }
    mmu_result_translation(map, &record);
    *result = value_map_builder_finish(map);
}

void mmu_inspect_walk(value_t *result, mmu_lookup_fn lookup, void *context, bool default_supervisor,
                      int argc, const value_t *args)
{
    mmu_lookup_t record;
    // The trace is large for a stack frame that lookups nest under.
    mmu_walk_trace_t *trace = (mmu_walk_trace_t *)std::calloc(1, sizeof(mmu_walk_trace_t));
    // The zeroed block starts with count 0, which mmu_trace_step needs to fill it from the first
    // step.
    if (!trace) {
        *result = out_of_memory("walk");
        return;
    }
    lookup_with(lookup, context, default_supervisor, argc, args, &record, trace);
    mmu_result_walk(result, &record, trace);
    std::free(trace);
}

// Scans [start, end) one granule at a time and joins neighbours into a run while they continue it.
// With 4 KB pages, $1000 to $5000 and $2000 to $6000 make one run of size $2000; if $3000 goes to
// $9000 instead of the expected $7000, that run is listed and another begins.
void mmu_inspect_map(value_t *result, mmu_lookup_fn lookup, void *context, bool default_supervisor,
                     uint64_t space_end, int default_shift, int argc, const value_t *args)
{
    uint64_t start = uint_arg(argc, args, 0, 0);
    uint64_t end = uint_arg(argc, args, 1, space_end);
    bool supervisor = flag_arg(argc, args, 2, default_supervisor);
    bool fetch = flag_arg(argc, args, 3, false);
    uint64_t limit = uint_arg(argc, args, 4, 512);
    // After this clamp a start at or beyond the end of the space is caught by the next test as
    // well.
    if (end > space_end)
        end = space_end;
    if (start >= end) {
        *result = val_error("map: start must be below end");
        return;
    }
    if (limit == 0) {
        *result = val_error("map: limit must be at least 1");
        return;
    }

    value_t *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    bool failed = false;
    mmu_map_run_t run{};
    // Lists the run; false when the list is full (the scan stops) or
    // memory ran out.
    auto emit = [&]() {
        // A full list is no failure: failed stays clear and the runs listed so far are returned.
        if (count >= limit)
            return false;
        value_t v;
        mmu_result_map_run(&v, &run);
        bool added = v.kind == VK_MAP && value_list_append(&items, &count, &capacity, v);
        if (!added) {
            if (v.kind != VK_MAP)  // a map is the append's to free, appended or not
                value_free(&v);
            failed = true;
            return false;
        }
        return true;
    };

    uint64_t address = start;
    for (;;) {
        mmu_lookup_t rec{};
        lookup(context, (uint32_t)address, supervisor, fetch, &rec, nullptr);
        // The lookup may report a different granule for each address, so the step is worked out
        // anew every time round.
        int shift = rec.page_shift > 0 ? rec.page_shift : default_shift;
        uint64_t granule = shift >= 32 ? (1ull << 32) : 1ull << shift;
        // Steps end on granule boundaries even when start is not on one: from $1800 with shift 12
        // the next address is $2000. Aligning first keeps a later granule from being straddled.
        uint64_t next = (address & ~(granule - 1)) + granule;
        uint64_t step_end = next < end ? next : end;
        if (rec.valid) {
            // The physical address must be where the run, counted from its own start, would have
            // arrived; the sum wraps at 32 bits like the addresses.
            bool extends = run.open && address == run.end && same_text(rec.via, run.via) &&
                           same_text(rec.space, run.space) && same_text(rec.access, run.access) &&
                           rec.phys == (uint32_t)(run.phys + (uint32_t)(address - run.start));
            if (extends) {
                run.end = step_end;
            } else {
                // The finished run has to be listed before run is overwritten. This is also where
                // a full list is noticed, so the scan goes on past the last run that fits until
                // another one is due.
                if (run.open && !emit())
                    break;
                run = mmu_map_run_t{address,   step_end,   rec.phys, rec.via,
                                    rec.space, rec.access, true};
            }
        } else if (run.open) {
            // Closed before it is listed, so the code at the end of the range does not list it a
            // second time.
            run.open = false;
            if (!emit())
                break;
        }
        // Tests the unclamped boundary, so the loop ends with the granule that reaches end, and
        // address stays below end for every lookup. A run still open there has no successor to
        // cause its listing, so it is listed here if there is room.
        if (next >= end) {
            if (run.open && count < limit) {
                run.open = false;
                emit();
            }
            break;
        }
        address = step_end;
    }
    // Memory ran out: the runs already listed are given up too, so that a partial list is not
    // taken for a complete one.
    if (failed) {
        value_t list = val_list(items, count);
        value_free(&list);
        *result = out_of_memory("map");
        return;
    }
    *result = val_list(items, count);
}

void mmu_inspect_peek(value_t *result, mmu_read_fn read, void *context, int argc,
                      const value_t *args)
{
    bool physical = false;
    if (!debug_parse_space(argc, args, 2, &physical)) {
        *result = val_error("peek: space must be \"logical\" or \"physical\"");
        return;
    }
    // The size is checked at its full 64 bits, before the casts below could cut a large number
    // down to a valid one.
    uint64_t size = uint_arg(argc, args, 1, 4);
    if (size != 1 && size != 2 && size != 4) {
        *result = val_error("peek: size must be 1, 2 or 4");
        return;
    }
    value_t status = val_none();
    uint32_t value = 0;
    read(&status, context, address_arg(argc, args), (int)size, physical, &value);
    // The reader's error becomes the result as it is and now belongs to the caller, so it must not
    // be freed here.
    if (status.kind == VK_ERROR) {
        *result = status;
        return;
    }
    value_free(&status);
    *result = val_uint((uint8_t)size, value);
}

// The count is argument 1. Out-of-range numbers are bent into range, not refused: 0 gives 1 and
// 300 gives 256.
uint32_t mmu_inspect_descriptor_count(int argc, const value_t *args)
{
    uint64_t count = uint_arg(argc, args, 1, 1);
    if (count == 0)
        return 1;
    return count > 256 ? 256 : (uint32_t)count;
}
