// The `jit` object. Every attribute is an unsigned number whose member user
// word selects the setting; the counters never move in this build.
#include "core/object/root_jit.h"

namespace {

// Each value is both a position in settings and the user word of one attribute. The initialisers
// of settings go by position, so a new selector needs its start value at the same place there.
enum : uint64_t {
    JIT_ENABLED = 0,
    JIT_AVAILABLE = 1,
    JIT_THRESHOLD = 2,
    JIT_COOLDOWN = 3,
    JIT_QUIET = 4,
    JIT_SUPERVISOR = 5,
    JIT_REGIONS = 6,
    JIT_COMPILES = 7,
    JIT_FUNCTIONS = 8,
    JIT_CHUNK_CAP = 9,
    JIT_TRACE = 10,
    JIT_BYTES = 11,
    JIT_CALLS = 12,
    JIT_DEOPTS = 13,
    JIT_BLOCK_INVALS = 14,
    JIT_COMPILE_US = 15,
    JIT_INSTRUCTIONS = 16,
    JIT_LOOKUPS = 17,
    JIT_DEFERRED = 18,
    JIT_RFI_SKIPS = 19,
    JIT_DIRECT = 20,
    JIT_ASYNC = 21,
    JIT_BUDGET = 22,
    JIT_REGS = 23,
    JIT_CHURN_OK = 24,
    JIT_INLINE = 25,
    // The number of selectors, not a setting: it sizes settings and bounds the lookup in jit_get,
    // so it must stay last and one above the highest selector.
    JIT_SELECTORS = 26,
};

// Indexed by selector.
uint32_t settings[JIT_SELECTORS] = {
    0,                               // enabled
    0,                               // available
    300000,                          // threshold
    64,                              // cooldown
    64,                              // quiet
    1,                               // supervisor
    0,      0, 0,                    // regions, compiles, functions
    1024,                            // chunk_cap
    0,                               // trace
    0,      0, 0, 0, 0, 0, 0, 0, 0,  // bytes .. rfi_skips
    0,      0,                       // direct, async
    3,                               // budget
    0,      0,                       // regs, churn_ok
    8,                               // inline
};

// The one jit node, or NULL until root_jit_node makes it and again after it is freed.
obj_node_t *jit_node;

// Serves every attribute: the member supplies both the width and the index. Reading budget gives
// settings[22], which starts as 3, at width 4. A user word outside the table reads as 0.
void jit_get(value_t *out, obj_node_t *, const obj_member_t *m)
{
    *out = val_uint(m->width, m->user < JIT_SELECTORS ? settings[m->user] : 0);
}

// Handles the writable attributes in one switch. A case that breaks has its value stored at the
// end; a case that returns leaves the table as it was. out is written only for an error, so a
// successful write does not touch it.
void jit_set(value_t *out, obj_node_t *, const obj_member_t *m, value_t value)
{
    uint64_t x = value_to_uint(&value, nullptr);
    // The setter owns value and is done with it once the number is out, so it is freed here, ahead
    // of the many returns below.
    value_free(&value);
    switch (m->user) {
    // Writing 0 succeeds and anything else is refused, so enabled reads as 0 either way.
    case JIT_ENABLED:
        if (x != 0)
            *out = val_error("jit: no code generation in this build (wasm only)");
        return;
    // Both bounds are allowed: 64 and 65536 are stored, 63 and 65537 are refused and the earlier
    // value stays.
    case JIT_CHUNK_CAP:
        if (x < 64 || x > 65536) {
            *out = val_error("chunk_cap must be 64..65536 instructions");
            return;
        }
        break;
    // 100 is the highest value stored; 101 gives the error. There is no lower bound to test
    // because x is unsigned.
    case JIT_BUDGET:
        if (x > 100) {
            *out = val_error("budget is a percentage (100: no limit)");
            return;
        }
        break;
    case JIT_INLINE:
        if (x > 16) {
            *out = val_error("inline is the number of stretches a block may have, 0..16");
            return;
        }
        break;
    // Switches are stored as 0 or 1, so writing 5 reads back as 1.
    case JIT_SUPERVISOR:
    case JIT_CHURN_OK:
        x = x != 0;
        break;
    case JIT_THRESHOLD:
    case JIT_COOLDOWN:
    case JIT_QUIET:
    case JIT_TRACE:
        break;
    // These writes are accepted without an error but not stored, so async, regs and direct keep
    // reading as 0.
    case JIT_ASYNC:
    case JIT_REGS:
    case JIT_DIRECT:
        return;
    // The read-only attributes have no setter and do not get here. A new attribute declared
    // writable does, until it is given a case of its own above.
    default:
        *out = val_error("read-only jit attribute");
        return;
    }
    settings[m->user] = (uint32_t)x;
}

// With no translations to drop, this just succeeds; settings and counters keep their values.
void jit_reset(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_none();
}

// Builds one table entry. The selector travels as the member's user word, which lets a single
// getter and setter serve them all: budget arrives in jit_set as m->user 22. A NULL setter is what
// makes an attribute read-only.
constexpr obj_member_t attr(const char *name, uint64_t selector, uint8_t width, bool writable,
                            const char *doc)
{
    return obj_attr(name, doc, VK_UINT, width, jit_get, writable ? jit_set : nullptr, selector);
}

// The order here is free, since entries reach their setting through the selector and not by
// position: inline, selector 25, follows chunk_cap, selector 9.
const obj_member_t jit_members[] = {
    attr("enabled", JIT_ENABLED, 1, true,
         "1 = hot PowerPC code runs as generated WebAssembly (wasm builds only)"),
    attr("available", JIT_AVAILABLE, 1, false, "1 when this build can generate code"),
    attr("threshold", JIT_THRESHOLD, 4, true,
         "instructions the predecoded tier runs in a page before it joins its region's "
         "translation"),
    attr("cooldown", JIT_COOLDOWN, 4, true,
         "entries between two translations of one region (0: none)"),
    attr("quiet", JIT_QUIET, 4, true,
         "entries after a code write before its region is retranslated"),
    attr("supervisor", JIT_SUPERVISOR, 1, true,
         "1 = also translate supervisor code running with data translation on (Mac OS X's "
         "kernel)"),
    attr("regions", JIT_REGIONS, 1, false, "regions created"),
    attr("compiles", JIT_COMPILES, 1, false, "region translations"),
    attr("functions", JIT_FUNCTIONS, 1, false,
         "functions generated (a region translates into chunks of chunk_cap)"),
    attr("chunk_cap", JIT_CHUNK_CAP, 4, true,
         "the most instructions one generated function translates"),
    attr("inline", JIT_INLINE, 4, true,
         "the most stretches of code a block runs through: past an unconditional direct "
         "branch, with a copy of the code at its target (0, 1: every branch ends its block)"),
    attr("churn_ok", JIT_CHURN_OK, 4, true,
         "1 = also translate code that keeps changing (experiments; 0: it is left to the "
         "predecoded tier)"),
    attr("trace", JIT_TRACE, 4, true,
         "1 = print every entry into and exit from translated code (debugging)"),
    attr("bytes", JIT_BYTES, 1, false, "bytes of WebAssembly generated"),
    attr("calls", JIT_CALLS, 1, false, "entries into translated code"),
    attr("deopts", JIT_DEOPTS, 1, false, "exits at an access that missed the memory fast path"),
    attr("block_invals", JIT_BLOCK_INVALS, 1, false,
         "translated blocks invalidated by code writes"),
    attr("compile_us", JIT_COMPILE_US, 1, false,
         "time spent translating and compiling, microseconds"),
    attr("instructions", JIT_INSTRUCTIONS, 1, false,
         "budget slots consumed inside translated code"),
    attr("lookups", JIT_LOOKUPS, 1, false, "times the predecoded loop asked for a translation"),
    attr("deferred", JIT_DEFERRED, 1, false, "translations the governor put off (jit.budget)"),
    attr("rfi_skips", JIT_RFI_SKIPS, 1, false, "entries not counted: the word an rfi returned to"),
    attr("async", JIT_ASYNC, 1, true,
         "1 = compile off the core thread, install between ticks (default except under Node)"),
    attr("budget", JIT_BUDGET, 4, true,
         "the share of time, in percent, translating may take (100: no limit)"),
    attr("regs", JIT_REGS, 1, true, "0 = guest registers in locals per block, 1 = per function"),
    attr("direct", JIT_DIRECT, 1, true,
         "1 = a forward branch inside a chunk goes to its block directly, 0 = through the "
         "dispatcher"),
    {.kind = OBJ_MEMBER_METHOD,
     .name = "reset",
     .doc = "Drop every translation",
     .result_kind = VK_NONE,
     .fn = jit_reset,
     .method_flags = OBJ_METHOD_MUTATE},
};

const obj_class_t jit_class = {
    .name = "jit",
    .members = jit_members,
    .count = sizeof jit_members / sizeof jit_members[0],
    .doc = "The PowerPC translation tier: hot code as generated WebAssembly (wasm builds)",
};

}  // namespace

obj_node_t *root_jit_node(void)
{
    // Later calls return the same node. If it could not be made, jit_node stays NULL and the next
    // call tries again.
    if (!jit_node) {
        jit_node = obj_new_child(emu(), &jit_class, nullptr, "jit", "JIT", 23);
        obj_set_category(jit_node, OBJ_CATEGORY_ADVANCED);
        // Clearing the pointer when the node is freed keeps a later call from returning a dangling
        // node; it makes a new one instead.
        if (jit_node)
            jit_node->on_free = [](obj_node_t *) { jit_node = nullptr; };
    }
    return jit_node;
}
