// MMU inspection: what every emulated MMU (the 68030/68851 PMMU and the
// 68040 MMU behind the 68K MMU context, the Lisa segment MMU, the PowerPC
// MMU) answers through its translate, walk, map, peek and descriptor methods.
// Each MMU kind supplies a side-effect-free lookup and a read; the builders
// here read the method arguments, run them and build the result values, so
// that all kinds answer in one shape.
#pragma once

#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/value.h"

// One translation, filled by a lookup (zeroed before the call).
struct mmu_lookup_t {
    uint32_t phys;  // meaningful when valid
    bool valid;
    const char *via;     // "identity", "tt", "page", "segment" ...; NULL reads "page"
    const char *space;   // the address space, when the kind has several; or NULL
    const char *access;  // "rw", "ro", "none"; or NULL
    int32_t page_shift;  // log2 of the granule covered; 0: the method's default
};

// Field types of a walk-trace step.
enum : uint32_t {
    MMU_FIELD_HEX = 0,   // number shown in hex
    MMU_FIELD_DEC = 1,   // number shown in decimal
    MMU_FIELD_FLAG = 2,  // true when the number is not 0
    MMU_FIELD_TEXT = 3,
};

constexpr int MMU_TRACE_STEPS = 12;
constexpr int MMU_TRACE_FIELDS = 16;

struct mmu_trace_field_t {
    const char *name;
    uint32_t type;  // MMU_FIELD_*
    uint32_t number;
    const char *text;  // static text; NULL reads ""
};

struct mmu_trace_step_t {
    const char *step;
    const char *outcome;
    int32_t field_count;
    mmu_trace_field_t fields[MMU_TRACE_FIELDS];
};

// What a lookup saw on its way: TT registers, root pointers, table levels.
struct mmu_walk_trace_t {
    int32_t count;
    mmu_trace_step_t steps[MMU_TRACE_STEPS];
};

// ---- Filling a trace (every call accepts NULL and ignores a full trace) ----

// Appends a step with outcome "miss"; NULL without a trace or when full.
mmu_trace_step_t *mmu_trace_step(mmu_walk_trace_t *trace, const char *name);
void mmu_trace_hex(mmu_trace_step_t *step, const char *name, uint32_t value);
void mmu_trace_dec(mmu_trace_step_t *step, const char *name, uint32_t value);
void mmu_trace_flag(mmu_trace_step_t *step, const char *name, bool value);
void mmu_trace_text(mmu_trace_step_t *step, const char *name, const char *text);
void mmu_trace_outcome(mmu_trace_step_t *step, const char *outcome);
// Outcome "fault" with a "reason" field.
void mmu_trace_fault(mmu_trace_step_t *step, const char *reason);

// ---- Callbacks of an MMU kind ---------------------------------------------

// Translates without side effects; fills the record, and the trace when given.
typedef void (*mmu_lookup_fn)(void *context, uint32_t address, bool supervisor, bool fetch,
                              mmu_lookup_t *out, mmu_walk_trace_t *trace);
// Reads size (1, 2 or 4) bytes without side effects; leaves *status none on
// success, else makes it an error value.
typedef void (*mmu_read_fn)(value_t *status, void *context, uint32_t address, int size,
                            bool physical, uint32_t *out);

// ---- The methods ------------------------------------------------------------
// args as the object tree hands them to a method (omitted ones are none).

// translate(addr, supervisor, fetch) -> {phys, valid, via, access, space}.
void mmu_inspect_translate(value_t *result, mmu_lookup_fn lookup, void *context,
                           bool default_supervisor, int argc, const value_t *args);
// walk(addr, supervisor, fetch): the translate map plus "steps".
void mmu_inspect_walk(value_t *result, mmu_lookup_fn lookup, void *context, bool default_supervisor,
                      int argc, const value_t *args);
// map(start, end, supervisor, fetch, limit): the runs that translate linearly
// with the same via, space and access. space_end is exclusive (2^32 or less).
void mmu_inspect_map(value_t *result, mmu_lookup_fn lookup, void *context, bool default_supervisor,
                     uint64_t space_end, int default_shift, int argc, const value_t *args);
// peek(addr, size, space): a value of the requested width.
void mmu_inspect_peek(value_t *result, mmu_read_fn read, void *context, int argc,
                      const value_t *args);
// The count argument of the descriptor methods: 1-256.
uint32_t mmu_inspect_descriptor_count(int argc, const value_t *args);

// The arguments every MMU kind's translate and walk (addr, supervisor, fetch)
// and map (start, end, supervisor, fetch, limit) declare; a kind may add its
// own after them.
inline constexpr const char *MMU_INSPECT_CPU_STATE = "the CPU's current state";
inline constexpr obj_arg_t mmu_inspect_translate_args[] = {
    {.name = "addr",
     .kind = VK_UINT,
     .width = 4,
     .presentation = VF_HEX,
     .doc = "logical (effective) address"},
    {.name = "supervisor",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "translate for supervisor (true) or user (false)",
     .default_doc = MMU_INSPECT_CPU_STATE},
    {.name = "fetch",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "an instruction fetch (the 68040's ITT registers, the PowerPC's IBATs and MSR[IT]) "
            "rather than a data access"},
};
inline constexpr obj_arg_t mmu_inspect_map_args[] = {
    {.name = "start",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_HEX,
     .doc = "first logical address",
     .default_doc = "0"},
    {.name = "end",
     .kind = VK_UINT,
     .width = 8,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_HEX,
     .doc = "end of the range (exclusive)",
     .default_doc = "the end of the address space"},
    {.name = "supervisor",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "map the supervisor (true) or user (false) view",
     .default_doc = MMU_INSPECT_CPU_STATE},
    {.name = "fetch",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "the instruction-fetch view rather than the data view"},
    {.name = "limit",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "most runs to list; continue from the last run's end for more",
     .default_doc = "512"},
};
// And peek (addr, size, space).
inline constexpr obj_arg_t mmu_inspect_peek_args[] = {
    {.name = "addr",
     .kind = VK_UINT,
     .width = 4,
     .presentation = VF_HEX,
     .doc = "the address to read"},
    {.name = "size",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "1, 2 or 4 bytes",
     .default_doc = "4"},
    {.name = "space",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "\"logical\" or \"physical\"",
     .default_doc = "\"logical\""},
};
// The texts of the translate, map and peek methods.
inline constexpr const char *MMU_INSPECT_TRANSLATE_DOC =
    "Translate an address, side-effect-free (same shape on every MMU kind)";
inline constexpr const char *MMU_INSPECT_MAP_DOC =
    "List the mapped address ranges: runs that translate linearly with the same via and access";
inline constexpr const char *MMU_INSPECT_PEEK_DOC =
    "Read memory, logical (through the MMU) or physical; side-effect-free";

// ---- Result pieces ----------------------------------------------------------

// A run of map: [start, end) translating to phys onwards.
struct mmu_map_run_t {
    uint64_t start;
    uint64_t end;
    uint32_t phys;
    const char *via;
    const char *space;
    const char *access;
    bool open;
};

void mmu_result_set_hex(value_map_builder_t *map, const char *name, uint32_t value);
void mmu_result_set_bool(value_map_builder_t *map, const char *name, bool value);
// The translate map's entries.
void mmu_result_translation(value_map_builder_t *map, const mmu_lookup_t *record);
void mmu_result_walk(value_t *result, const mmu_lookup_t *record, const mmu_walk_trace_t *trace);
void mmu_result_map_run(value_t *result, const mmu_map_run_t *run);
