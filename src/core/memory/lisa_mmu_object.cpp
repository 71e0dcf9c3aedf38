// The lisa_mmu object: the setup latch and context, and the inspection
// methods (translate, walk, map, descriptor, peek) over the current Lisa MMU.

#include "core/cpu/cpu.h"
#include "core/cpu/mmu_methods.h"
#include "core/memory/lisa_mmu.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"

namespace {

// Shared by prepare and the two attribute getters, so a method and an attribute fail with the same
// text when no Lisa MMU is current.
const char *const NOT_PRESENT = "mmu not present";

// What the lookup and read callbacks work on.
struct inspect_t {
    // Set by prepare, which refuses to go on without an MMU, so the callbacks use it without a
    // null check.
    lisa_mmu_t *mmu;
    int context;  // -1: by the access's mode
    // The CPU's mode when the method was called. The read callback uses it; lookup goes by its own
    // supervisor parameter instead.
    bool supervisor;
};

const char *type_name(uint32_t type)
{
    switch (type) {
    case LISA_SEG_RAM_RO_STACK:
        return "ram-ro-stack";
    case LISA_SEG_RAM_RO:
        return "ram-ro";
    case LISA_SEG_RAM_RW_STACK:
        return "ram-rw-stack";
    case LISA_SEG_RAM_RW:
        return "ram-rw";
    case LISA_SEG_IO:
        return "io";
    case LISA_SEG_SPECIAL:
        return "special";
    default:
        return "invalid";
    }
}

// The range test depends on the four RAM types having adjacent values, with the read-only stack
// type lowest and the read-write type highest.
bool ram_type(uint32_t type)
{
    return type >= LISA_SEG_RAM_RO_STACK && type <= LISA_SEG_RAM_RW;
}

bool stack_type(uint32_t type)
{
    return type == LISA_SEG_RAM_RO_STACK || type == LISA_SEG_RAM_RW_STACK;
}

// Callback behind translate, walk and map: fills *out for one address and records a single
// "segment" step in the trace. The unnamed flag is ignored; access rights are reported as "ro" or
// "rw" rather than checked here.
void lookup(void *user, uint32_t address, bool supervisor, bool, mmu_lookup_t *out,
            mmu_walk_trace_t *trace)
{
    const inspect_t *in = (const inspect_t *)user;
    const lisa_mmu_t *mmu = in->mmu;
    // Only 24 address bits count, so $FF001234 is looked up as $001234.
    address &= 0xFFFFFF;
    // An explicit context wins over the mode. Without one, supervisor accesses use context 0 and
    // user accesses the latched context.
    uint32_t context = in->context >= 0 ? (uint32_t)in->context
                       : supervisor     ? 0
                                        : lisa_mmu_context(mmu);
    lisa_translation_t t = lisa_mmu_translate_in(mmu, address, context, false);
    // During setup, bit 14 decides: $008000 has it clear and takes the bypass, while $00C000 has
    // it set and goes through the segment registers below. The bypass returns before any trace
    // step is made.
    if (mmu->setup && !(address & 0x4000)) {
        // The setup-mode bypass: registers and ROM without a segment.
        bool reg = t.kind == LISA_KIND_MMUREG;
        *out = {reg ? address : t.physical, true, "identity", lisa_mmu_kind_name(t.kind),
                reg ? "rw" : "ro",          14};
        return;
    }
    // The address splits into a 7-bit segment, an 8-bit page and a 9-bit offset. $A21234 gives
    // segment 81, page 9 and offset $34.
    uint32_t segment = (address >> 17) & 0x7F;
    uint32_t page = (address >> 9) & 0xFF;
    uint32_t slr = mmu->slr[context][segment];
    uint32_t type = (slr >> 8) & 0xF;
    mmu_trace_step_t *step = mmu_trace_step(trace, "segment");
    mmu_trace_text(step, "name", "segment");
    mmu_trace_dec(step, "index", segment);
    mmu_trace_dec(step, "context", context);
    mmu_trace_hex(step, "sor", mmu->sor[context][segment]);
    mmu_trace_hex(step, "slr", slr);
    mmu_trace_text(step, "type", type_name(type));
    mmu_trace_dec(step, "page", page);
    mmu_trace_hex(step, "limit", slr & 0xFF);
    // The translation reports only that it failed, so the reason is worked out again from the
    // segment type. A RAM or special segment can only have failed on its limit.
    if (t.kind == LISA_KIND_NONE) {
        bool known = ram_type(type) || type == LISA_SEG_IO || type == LISA_SEG_SPECIAL;
        const char *reason = !known ? "invalid" : type == LISA_SEG_IO ? "empty slot" : "limit";
        // An io segment whose limit refuses the page is a limit fault too.
        if (type == LISA_SEG_IO) {
            // With limit $F0 (240), page 20 sums to 260 and is a limit fault; page 10 sums to 250,
            // so the fault stays "empty slot".
            uint32_t end = (slr & 0xFF) + page;
            if (end >= 256)
                reason = "limit";
        }
        *out = {address, false, nullptr, nullptr, nullptr, known ? 9 : (mmu->setup ? 14 : 17)};
        mmu_trace_fault(step, reason);
        return;
    }
    // A hit in ROM is read-only whatever the segment type says, so the kind is tested as well as
    // the two read-only RAM types.
    bool read_only =
        t.kind == LISA_KIND_ROM || type == LISA_SEG_RAM_RO_STACK || type == LISA_SEG_RAM_RO;
    *out = {t.physical, true, "segment", lisa_mmu_kind_name(t.kind), read_only ? "ro" : "rw", 9};
    mmu_trace_hex(step, "phys", t.physical);
    mmu_trace_outcome(step, "hit");
}

// Callback behind peek. It touches *status only on failure, so the caller's value stands after a
// good read.
void read(value_t *status, void *user, uint32_t address, int size, bool physical, uint32_t *out)
{
    const inspect_t *in = (const inspect_t *)user;
    if (physical) {
        // A physical address does not pass through the segment registers, so a context would have
        // no effect. It is refused rather than ignored, even when it is 0.
        if (in->context >= 0) {
            *status = val_error("peek: a physical read takes no context");
            return;
        }
        bool ok = false;
        *out = lisa_mmu_peek_phys(address, size, &ok);
        if (!ok)
            *status = val_error("peek: $%X is not in installed RAM", address);
        return;
    }
    // The debug context is state kept outside this object. It is put back straight after the read,
    // with no return in between, so that one peek does not change the context of later debug
    // reads.
    int previous = lisa_mmu_set_debug_context(in->context);
    *out = lisa_mmu_debug_read(address, size, in->supervisor);
    lisa_mmu_set_debug_context(previous);
}

// The optional context argument at index: -1 when absent; false (with
// the error in *result) outside 0-3.
bool context_arg(int argc, const value_t *args, int index, int *context, value_t *result,
                 const char *error)
{
    *context = -1;
    // An explicit none counts as absent, which lets a caller skip the argument.
    if (index >= argc || args[index].kind == VK_NONE)
        return true;
    bool ok = false;
    // A value of another kind leaves ok false and is refused below, as is an integer that
    // value_to_uint rejects.
    uint64_t c = (args[index].kind == VK_UINT || args[index].kind == VK_INT)
                     ? value_to_uint(&args[index], &ok)
                     : 0;
    // The range is tested on the 64-bit value, before the cast to int: 4294967297 is refused
    // instead of being cut down to 1.
    if (!ok || c > 3) {
        *result = val_error("%s", error);
        return false;
    }
    *context = (int)c;
    return true;
}

constexpr const char *CONTEXT_ERROR = "context must be 0-3 (0 is the operating system's)";

// The current Lisa MMU with the method's context argument; false with the
// result set when there is none or the argument is refused.
bool prepare(value_t *out, int argc, const value_t *args, int context_index, inspect_t *in,
             const char *context_error = CONTEXT_ERROR)
{
    in->mmu = lisa_mmu_current();
    if (!in->mmu) {
        *out = val_error("%s", NOT_PRESENT);
        return false;
    }
    const cpu_t *cpu = in->mmu->cpu;
    // An MMU with no CPU attached is inspected as supervisor, which selects context 0 by default.
    in->supervisor = !cpu || cpu->s != 0;
    return context_arg(argc, args, context_index, &in->context, out, context_error);
}

// Hides the trailing context argument from the shared inspectors, which know only their own. With
// index 3, an argc of 4 becomes 3 and an argc of 2 stays 2.
int before(int argc, int index)
{
    return argc < index ? argc : index;
}

// The context is argument 3, after the three shared ones. When prepare fails it has already put
// the error in *out, so nothing more is done.
void method_translate(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    inspect_t in;
    if (prepare(out, argc, args, 3, &in))
        mmu_inspect_translate(out, lookup, &in, in.supervisor, before(argc, 3), args);
}

void method_walk(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    inspect_t in;
    if (prepare(out, argc, args, 3, &in))
        mmu_inspect_walk(out, lookup, &in, in.supervisor, before(argc, 3), args);
}

// The limit 0x1000000 is one past the highest address that lookup's 24-bit mask lets through, and
// 9 equals the shift lookup uses for the page number.
void method_map(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    inspect_t in;
    if (prepare(out, argc, args, 5, &in))
        mmu_inspect_map(out, lookup, &in, in.supervisor, 0x1000000, 9, before(argc, 5), args);
}

void method_peek(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    inspect_t in;
    if (prepare(out, argc, args, 3, &in))
        mmu_inspect_peek(out, read, &in, before(argc, 3), args);
}

// Reads the segment registers directly instead of going through lookup, so it also shows segments
// that would fault. The result is a list with one map per segment.
void method_descriptor(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    inspect_t in;
    if (!prepare(out, argc, args, 2, &in, "descriptor: context must be 0-3"))
        return;
    bool ok = false;
    // With no arguments ok stays false, so a missing segment gets the same error as one above 127.
    uint64_t first = argc > 0 ? value_to_uint(&args[0], &ok) : 0;
    if (!ok || first > 127) {
        *out = val_error("descriptor: segment must be 0-127");
        return;
    }
    uint32_t context = in.context >= 0 ? (uint32_t)in.context
                       : in.supervisor ? 0
                                       : lisa_mmu_context(in.mmu);
    uint32_t count = mmu_inspect_descriptor_count(argc, args);
    value_t *items = nullptr;
    size_t n = 0, capacity = 0;
    // first is 64 bits wide, so first + count cannot wrap. A count that runs past the last segment
    // shortens the list and is not an error.
    for (uint32_t s = (uint32_t)first; s < LISA_MMU_SEGMENTS && s < first + count; s++) {
        value_map_builder_t *map = value_map_builder_new();
        if (!map)
            break;
        uint32_t sor = in.mmu->sor[context][s];
        uint32_t slr = in.mmu->slr[context][s];
        uint32_t type = (slr >> 8) & 0xF;
        uint32_t limit = slr & 0xFF;
        mmu_result_set_hex(map, "segment", s);
        mmu_result_set_hex(map, "context", context);
        // The logical address where the segment starts: segment 81 gives $A20000.
        mmu_result_set_hex(map, "base", s << 17);
        mmu_result_set_hex(map, "sor", sor);
        mmu_result_set_hex(map, "slr", slr);
        value_map_builder_put(map, "type", val_str(type_name(type)));
        // Types that fail this test list only their registers, base and type name, with no range
        // fields.
        if (type >= 4 && type != 12) {
            bool stack = stack_type(type);
            mmu_result_set_hex(map, "limit", limit);
            if (ram_type(type)) {
                mmu_result_set_bool(map, "stack", stack);
                mmu_result_set_bool(map, "ro",
                                    type == LISA_SEG_RAM_RO_STACK || type == LISA_SEG_RAM_RO);
            }
            // The origin counts 512-byte units and wraps at 2 MB: a sor of $0800 gives $100000,
            // and $1000 gives 0.
            mmu_result_set_hex(map, "phys", (sor * 512) & 0x1FFFFF);
            // A stack segment covers the top of its range. Limit $0F gives first page 240 and 16
            // pages (240-255); an ordinary segment with limit $F0 also has 16 pages, but they are
            // 0-15.
            mmu_result_set_hex(map, "first_page", stack ? limit ^ 0xFF : 0);
            mmu_result_set_hex(map, "pages", stack ? 256 - (limit ^ 0xFF) : 256 - limit);
        }
        value_t entry = value_map_builder_finish(map);
        bool added = entry.kind == VK_MAP && value_list_append(&items, &n, &capacity, entry);
        if (!added) {
            if (entry.kind != VK_MAP)  // a map entry is the append's to free, added or not
                value_free(&entry);
            // Wrapping the entries gathered so far in a list lets one value_free release them all.
            value_t list = val_list(items, n);
            value_free(&list);
            *out = val_error("descriptor: out of memory");
            return;
        }
    }
    *out = val_list(items, n);
}

void get_start(value_t *out, obj_node_t *, const obj_member_t *)
{
    const lisa_mmu_t *mmu = lisa_mmu_current();
    *out = mmu ? val_bool(mmu->setup) : val_error("%s", NOT_PRESENT);
}

// Reports the latched user context even while the CPU is in supervisor mode, when the methods
// would use context 0 by default.
void get_context(value_t *out, obj_node_t *, const obj_member_t *)
{
    const lisa_mmu_t *mmu = lisa_mmu_current();
    *out = mmu ? val_uint(4, lisa_mmu_context(mmu)) : val_error("%s", NOT_PRESENT);
}

constexpr const char *CONTEXT_DOC =
    "read this context's segments (0-3; 0 is the operating system's), whatever `supervisor` says";
constexpr const char *CURRENT_CONTEXT = "the context the CPU's mode selects";
// Goes last in each argument table. Its place there must match the index the method gives prepare:
// 3 for translate, walk and peek, 5 for map and 2 for descriptor.
constexpr obj_arg_t context_arg_desc = {.name = "context",
                                        .kind = VK_UINT,
                                        .width = 4,
                                        .flags = OBJ_ARG_OPTIONAL,
                                        .doc = CONTEXT_DOC,
                                        .default_doc = CURRENT_CONTEXT};

// The shared arguments of every MMU kind, then the segment context.
constexpr obj_arg_t translate_args[] = {
    mmu_inspect_translate_args[0],
    mmu_inspect_translate_args[1],
    mmu_inspect_translate_args[2],
    context_arg_desc,
};

constexpr obj_arg_t map_args[] = {
    mmu_inspect_map_args[0], mmu_inspect_map_args[1], mmu_inspect_map_args[2],
    mmu_inspect_map_args[3], mmu_inspect_map_args[4], context_arg_desc,
};

constexpr obj_arg_t descriptor_args[] = {
    {.name = "segment", .kind = VK_UINT, .width = 4, .doc = "first segment (0-127)"},
    {.name = "count",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "how many consecutive segments (at most 256)",
     .default_doc = "1"},
    context_arg_desc,
};

constexpr obj_arg_t peek_args[] = {
    mmu_inspect_peek_args[0],
    mmu_inspect_peek_args[1],
    mmu_inspect_peek_args[2],
    context_arg_desc,
};

// The argument counts are written out by hand and must follow the tables above. The methods find
// the MMU through lisa_mmu_current and ignore the node they are called on.
constexpr obj_member_t members[] = {
    obj_attr("start", "START/SETUP latch: set at power-on, translation bypassed while set", VK_BOOL,
             1, get_start),
    obj_attr("context",
             "User context selected by the SEG1/SEG2 latches (0-3); supervisor mode always uses 0",
             VK_UINT, 4, get_context),
    obj_method("translate", MMU_INSPECT_TRANSLATE_DOC, translate_args, 4, VK_MAP, method_translate,
               "{phys, valid, via, access, space}"),
    obj_method("walk",
               "Translate an address and show the segment registers it reads, side-effect-free",
               translate_args, 4, VK_MAP, method_walk,
               "{phys, valid, via, access, space, steps: [{step, outcome, ...}]}"),
    obj_method("map", MMU_INSPECT_MAP_DOC, map_args, 6, VK_LIST, method_map,
               "[{start, size, phys, via, access, space}]"),
    obj_method("descriptor", "Decode segment registers: origin, limit and type of each segment",
               descriptor_args, 3, VK_LIST, method_descriptor,
               "[{segment, context, base, sor, slr, type, limit, stack, ro, phys, first_page, "
               "pages}]"),
    obj_method("peek", MMU_INSPECT_PEEK_DOC, peek_args, 4, VK_UINT, method_peek, "the value read"),
};

}  // namespace

const obj_class_t lisa_mmu_class = {
    .name = "lisa_mmu",
    .members = members,
    .count = sizeof members / sizeof members[0],
    .doc = "The Lisa's segment MMU: setup latch, context; translate, walk, map, descriptor and "
           "peek",
};

// The CPU is stored before the node is attached because prepare reads the processor mode through
// mmu->cpu. A null MMU or CPU leaves both untouched.
void lisa_mmu_create_node(lisa_mmu_t *mmu, cpu_t *cpu)
{
    if (!mmu || !cpu)
        return;
    mmu->cpu = cpu;
    cpu_attach_mmu_node(cpu, &lisa_mmu_class, mmu);
}
