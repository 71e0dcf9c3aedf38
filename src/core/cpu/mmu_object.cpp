// The "mmu" objects of the 68K: class mmu (68030 PMMU) and mmu851 (MC68851)
// over the MMU context, mmu040 over the 68040's registers. The registers are
// the node's; the methods inspect the memory map's current context.

#include <array>
#include <cstring>

#include "core/cpu/cpu_object.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu030.h"
#include "core/cpu/mmu040.h"
#include "core/cpu/mmu_methods.h"
#include "core/memory/memory.h"
#include "core/memory/memory_debug.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/shell/debug_frame.h"

namespace {

// Builds the member tables that expose 68K address translation state as objects, together with the
// code behind them. A register read goes from a member's getter to a switch on the selector stored
// in that member, applied to the structure the node carries. The inspection methods adapt the
// shared mmu_inspect_* helpers, handing them lookup or read as callbacks. Descriptor decoding runs
// through decode_list, which loops and collects while a lambda for the CPU family fills one map at
// a time. concat_members joins registers and methods at compile time, and the three class records
// at the end publish the results.
constexpr uint16_t ADVANCED = OBJ_CATEGORY_ADVANCED;
// One past the last 32-bit address. It needs 64 bits, because 1 << 32 would not fit in a uint32_t.
constexpr uint64_t ADDRESS_SPACE_END = 1ull << 32;
constexpr int PAGE_SHIFT = 12;

// ---- Registers ----------------------------------------------------------------

enum reg_t : uint64_t {
    // These are selectors, not hardware register numbers: a declaration stores one in its member
    // and the getter gets it back as m->user. REG_TC and REG_ENABLED serve both register switches,
    // while the other values belong to just one of them.
    REG_TC,
    REG_CRP_HI,
    REG_CRP_LO,
    REG_SRP_HI,
    REG_SRP_LO,
    REG_DRP_HI,
    REG_DRP_LO,
    REG_TT0,
    REG_TT1,
    REG_PSR,  // mmusr of the 68030, psr of the 68851
    REG_PCSR,
    REG_AC,
    REG_CAL,
    REG_VAL,
    REG_SCC,
    // Neither switch has a case for this value; both return the enabled field from their default
    // branch. A new selector without a case of its own would therefore silently read as enabled.
    REG_ENABLED,
    // The 68040's.
    REG_MMUSR_040,
    REG_ITT0,
    REG_ITT1,
    REG_DTT0,
    REG_DTT1,
    REG_URP,
    REG_SRP_040,
};

// The 64-bit root pointers are split into two 32-bit halves here, so a crp of $80000002_00010000
// reads as crp_hi $80000002 and crp_lo $00010000. Narrower registers are widened to 32 bits, and
// the getter applies the declared width afterwards.
uint32_t context_reg(const mmu_t *ctx, uint64_t reg)
{
    switch (reg) {
    case REG_TC:
        return ctx->tc;
    case REG_CRP_HI:
        return (uint32_t)(ctx->crp >> 32);
    case REG_CRP_LO:
        return (uint32_t)ctx->crp;
    case REG_SRP_HI:
        return (uint32_t)(ctx->srp >> 32);
    case REG_SRP_LO:
        return (uint32_t)ctx->srp;
    case REG_DRP_HI:
        return (uint32_t)(ctx->drp >> 32);
    case REG_DRP_LO:
        return (uint32_t)ctx->drp;
    case REG_TT0:
        return ctx->tt0;
    case REG_TT1:
        return ctx->tt1;
    case REG_PSR:
        return ctx->psr;
    case REG_PCSR:
        return ctx->pcsr;
    case REG_AC:
        return ctx->ac;
    case REG_CAL:
        return ctx->cal;
    case REG_VAL:
        return ctx->val;
    case REG_SCC:
        return ctx->scc;
    default:
        return ctx->enabled;
    }
}

// Takes the 68040's own selectors. REG_SRP_040 is separate from REG_SRP_HI and REG_SRP_LO because
// this root pointer is a single 32-bit word.
uint32_t mmu040_reg(const mmu040_state_t *state, uint64_t reg)
{
    switch (reg) {
    case REG_TC:
        return state->tc;
    case REG_MMUSR_040:
        return state->mmusr;
    case REG_ITT0:
        return state->itt0;
    case REG_ITT1:
        return state->itt1;
    case REG_DTT0:
        return state->dtt0;
    case REG_DTT1:
        return state->dtt1;
    case REG_URP:
        return state->urp;
    case REG_SRP_040:
        return state->srp;
    default:
        return state->enabled;
    }
}

// Returned as the value of a register read or descriptor call, so a missing MMU shows up as an
// error rather than as a register that happens to hold zero.
value_t not_present(obj_node_t *node, const obj_member_t *m)
{
    return obj_error_prefix(node, m, ": mmu not present");
}

// The node's data must be an mmu_t or null, since the cast is unchecked. One getter serves all the
// context registers: m->user picks the register and m->width gives the size of the result.
void get_context_reg(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    const auto *ctx = static_cast<const mmu_t *>(obj_data(node));
    *out = ctx ? val_uint(m->width, context_reg(ctx, m->user)) : not_present(node, m);
}

// The counterpart for nodes whose data is an mmu040_state_t. Attaching one of its members to a
// node that carries an mmu_t would read the wrong structure without any complaint.
void get_mmu040_reg(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    const auto *state = static_cast<const mmu040_state_t *>(obj_data(node));
    *out = state ? val_uint(m->width, mmu040_reg(state, m->user)) : not_present(node, m);
}

// ---- Inspection -----------------------------------------------------------------

void lookup(void *ctx, uint32_t address, bool supervisor, bool fetch, mmu_lookup_t *out,
            mmu_walk_trace_t *trace)
{
    // The helpers carry the context as an opaque pointer. The cast holds because the methods that
    // pass lookup also pass memory_mmu_current() as its context.
    mmu030_map_lookup(static_cast<mmu_t *>(ctx), address, supervisor, fetch, out, trace);
}

// The access callback of method_peek. It leaves status alone on success, so the caller has to
// start with a value that does not mean failure. A size other than 1 or 2 is read as 32 bits.
void read(value_t *status, void *, uint32_t address, int size, bool physical, uint32_t *out)
{
    if (physical) {
        // Only the physical path can report that nothing answers at the address; the logical reads
        // below return a plain value with no success flag.
        bool ok = false;
        *out = memory_peek_phys(address, size, &ok);
        if (!ok)
            *status = val_error("peek: nothing at physical $%08X", address);
        return;
    }
    *out = size == 1   ? memory_peek_8(address)
           : size == 2 ? memory_peek_16(address)
                       : memory_peek_32(address);
}

// The privilege used when translating comes from debug_cpu_supervisor() at the time of the call,
// so the same address can give different answers as the CPU changes mode.
void method_translate(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    mmu_inspect_translate(out, lookup, memory_mmu_current(), debug_cpu_supervisor(), argc, args);
}

void method_walk(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    mmu_inspect_walk(out, lookup, memory_mmu_current(), debug_cpu_supervisor(), argc, args);
}

// Scans with a granularity of 1 << 12, or 4096 bytes, up to the end of the 32-bit space.
void method_map(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    mmu_inspect_map(out, lookup, memory_mmu_current(), debug_cpu_supervisor(), ADDRESS_SPACE_END,
                    PAGE_SHIFT, argc, args);
}

// Needs no translation context, hence the null pointer, which read ignores.
void method_peek(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    mmu_inspect_peek(out, read, nullptr, argc, args);
}

// ---- Descriptors ------------------------------------------------------------------

// The format argument among labels (NULL-terminated); the first when it is
// absent, -1 when it names none of them.
int format_arg(int argc, const value_t *args, const char *const *labels)
{
    // The format is the third argument, after addr and count, so it can only be present when argc
    // is at least 3. An explicit empty value counts as absent too.
    if (argc < 3 || args[2].kind == VK_NONE)
        return 0;
    const char *text = value_text(&args[2]);
    // A null text skips the loop and falls through to -1, the same result as an unknown label. The
    // comparison is exact, so "Long" does not match "long".
    for (int i = 0; text && labels[i]; i++)
        if (std::strcmp(text, labels[i]) == 0)
            return i;
    return -1;
}

// Decodes count descriptors from the address argument on, each decode(map,
// address) filling one map; step bytes apart.
template <typename Decode>
void decode_list(value_t *out, obj_node_t *node, const obj_member_t *m, int argc,
                 const value_t *args, uint32_t step, Decode decode)
{
    uint32_t address = argc > 0 ? (uint32_t)value_to_uint(&args[0], nullptr) : 0;
    uint32_t count = mmu_inspect_descriptor_count(argc, args);
    value_t *items = nullptr;
    size_t n = 0, capacity = 0;
    // The address is a uint32_t and wraps: with a step of 4, the descriptor after $FFFFFFFC is
    // read from $00000000.
    for (uint32_t i = 0; i < count; i++, address += step) {
        value_map_builder_t *map = value_map_builder_new();
        if (map)
            decode(map, address);
        // Finishing runs even when no builder was obtained. The kind test on the next line then
        // decides whether there is a map to append.
        value_t entry = value_map_builder_finish(map);
        bool added = entry.kind == VK_MAP && value_list_append(&items, &n, &capacity, entry);
        if (!added) {
            if (entry.kind != VK_MAP)  // a map entry is the append's to free
                value_free(&entry);
            // Wrapping the entries gathered so far in a list value lets a single value_free
            // release them. No partial list reaches the caller; the error takes its place.
            value_t list = val_list(items, n);
            value_free(&list);
            *out = obj_error_prefix(node, m, ": out of memory");
            return;
        }
    }
    *out = val_list(items, n);
}

// Bits count from 0 at the least significant end: for desc $0000000D, bit 2 gives true and bit 4
// gives false.
void put_bit(value_map_builder_t *map, const char *name, uint32_t desc, int bit)
{
    mmu_result_set_bool(map, name, (desc >> bit) & 1);
}

// Short (4-byte) and long (8-byte) descriptors of the 68030 and the 68851.
void method_descriptor(value_t *out, obj_node_t *node, const obj_member_t *m, int argc,
                       value_t *args)
{
    // The order matters: index 0 is what format_arg returns when the argument is absent, so
    // "short" is the default, and is_long below tests for index 1.
    static const char *const formats[] = {"short", "long", nullptr};
    mmu_t *ctx = memory_mmu_current();
    if (!ctx) {
        *out = not_present(node, m);
        return;
    }
    int format = format_arg(argc, args, formats);
    if (format < 0) {
        *out = obj_error_prefix(node, m, ": format must be \"short\" or \"long\"");
        return;
    }
    bool is_long = format == 1;
    // The page size field of TC holds the base-2 logarithm of the page size, so $C means 4096-byte
    // pages. It is taken once, before the loop, and applies to the whole list.
    uint32_t ps = (ctx->tc >> 20) & 0xF;
    decode_list(out, node, m, argc, args, is_long ? 8 : 4,
                [&](value_map_builder_t *map, uint32_t address) {
                    uint32_t desc = mmu_phys_read32(ctx, address);
                    // A long descriptor keeps its status bits in the first word and its address in
                    // the second. A short one packs both into one word, so the same word serves
                    // for either purpose.
                    uint32_t addr_word = is_long ? mmu_phys_read32(ctx, address + 4) : desc;
                    uint32_t dt = desc & 3;
                    mmu_result_set_hex(map, "addr", address);
                    mmu_result_set_hex(map, "desc", desc);
                    if (is_long)
                        mmu_result_set_hex(map, "desc_lo", addr_word);
                    value_map_builder_put(map, "dt", val_uint(1, dt));
                    value_map_builder_put(map, "type",
                                          val_str(dt == 0   ? "invalid"
                                                  : dt == 1 ? "page"
                                                            : "table"));
                    // An invalid descriptor's other bits have no defined meaning to the MMU, so
                    // the map ends after the type.
                    if (dt == 0)
                        return;
                    put_bit(map, "wp", desc, 2);
                    put_bit(map, "u", desc, 3);
                    // Only the long format has a supervisor bit; in a short descriptor bit 8 is
                    // part of the address.
                    if (is_long)
                        put_bit(map, "s", desc, 8);
                    if (dt == 1) {
                        put_bit(map, "m", desc, 4);
                        put_bit(map, "ci", desc, 6);
                        // The mask clears the offset bits within a page. With ps 12, $FFFFFFFC >>
                        // 12 is $000FFFFF, and shifting back gives $FFFFF000. Starting from
                        // $FFFFFFFC also keeps the two type bits out of the address when ps is
                        // very small.
                        mmu_result_set_hex(map, "phys", addr_word & ((0xFFFFFFFCu >> ps) << ps));
                        return;
                    }
                    // Tables are aligned to 16 bytes, so the low four bits are not part of the
                    // address. The descriptor type describes the table pointed to: 2 means its
                    // entries are 4 bytes long, 3 means 8 bytes, whatever the size of this
                    // descriptor.
                    mmu_result_set_hex(map, "next", addr_word & ~0xFu);
                    value_map_builder_put(map, "next_format", val_str(dt == 3 ? "long" : "short"));
                    if (is_long) {
                        // The limit occupies bits 16 to 30 and bit 31 tells which way it applies.
                        // A first word of $80070003 gives limit 7 with lower_limit true.
                        mmu_result_set_hex(map, "limit", (desc >> 16) & 0x7FFF);
                        put_bit(map, "lower_limit", desc, 31);
                    }
                });
}

// The 68040's descriptors at one table level.
void method_descriptor_040(value_t *out, obj_node_t *node, const obj_member_t *m, int argc,
                           value_t *args)
{
    enum { ROOT, POINTER, PAGE };
    static const char *const levels[] = {"page", "root", "pointer", nullptr};
    // Translates a label's index into a level. "page" comes first in levels so that it is the
    // default, which puts the labels in a different order from the enum: "root" is index 1 and
    // maps to ROOT. Both arrays have to change together.
    static const int level_of[] = {PAGE, ROOT, POINTER};
    mmu_t *ctx = memory_mmu_current();
    // The 68040 state hangs off the current context, and a context without it is reported as not
    // present, just like no context at all.
    const mmu040_state_t *state = ctx ? ctx->mmu040 : nullptr;
    if (!state) {
        *out = not_present(node, m);
        return;
    }
    int format = format_arg(argc, args, levels);
    if (format < 0) {
        *out = obj_error_prefix(node, m, ": format must be \"root\", \"pointer\" or \"page\"");
        return;
    }
    int level = level_of[format];
    bool page8k = (state->tc & MMU040_TC_PAGE8K) != 0;
    decode_list(out, node, m, argc, args, 4, [&](value_map_builder_t *map, uint32_t address) {
        uint32_t desc = mmu_phys_read32(ctx, address);
        uint32_t dt = desc & 3;
        mmu_result_set_hex(map, "addr", address);
        mmu_result_set_hex(map, "desc", desc);
        value_map_builder_put(map, "dt", val_uint(1, dt));
        if (level == PAGE) {
            // At the page level, type 2 points to another descriptor instead of a page. That
            // descriptor is not followed; its longword-aligned address is reported as next. Types
            // 1 and 3 are both resident pages.
            if (dt == 2) {
                value_map_builder_put(map, "type", val_str("indirect"));
                mmu_result_set_hex(map, "next", desc & ~3u);
                return;
            }
            value_map_builder_put(map, "type", val_str(dt ? "page" : "invalid"));
            if (!dt)
                return;
            put_bit(map, "wp", desc, 2);
            put_bit(map, "u", desc, 3);
            put_bit(map, "m", desc, 4);
            put_bit(map, "s", desc, 7);
            put_bit(map, "g", desc, 10);
            value_map_builder_put(map, "cm", val_uint(1, (desc >> 5) & 3));
            // An 8K page has 13 offset bits and a 4K page 12. Bit 12 of the descriptor therefore
            // belongs to the address only with 4K pages.
            mmu_result_set_hex(map, "phys", desc & (page8k ? ~0x1FFFu : ~0xFFFu));
            return;
        }
        // In root and pointer tables bit 1 alone marks a resident entry, so types 2 and 3 are
        // tables while 0 and 1 are invalid.
        bool table = (desc & 2) != 0;
        value_map_builder_put(map, "type", val_str(table ? "table" : "invalid"));
        if (!table)
            return;
        put_bit(map, "wp", desc, 2);
        put_bit(map, "u", desc, 3);
        // The mask follows the size of the next table: 128 pointer entries of 4 bytes fill 512
        // bytes, 64 page entries fill 256, and with 8K pages 32 entries fill 128. A pointer
        // descriptor of $00012A83 gives $00012A00 with 4K pages and $00012A80 with 8K pages.
        uint32_t mask = level == ROOT ? ~0x1FFu : page8k ? ~0x7Fu : ~0xFFu;
        mmu_result_set_hex(map, "next", desc & mask);
    });
}

// ---- Declarations -------------------------------------------------------------------

constexpr obj_arg_t descriptor_args[] = {
    {.name = "addr",
     .kind = VK_UINT,
     .width = 4,
     .presentation = VF_HEX,
     .doc = "physical address of the first descriptor"},
    {.name = "count",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "how many consecutive descriptors (at most 256)",
     .default_doc = "1"},
    {.name = "format",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "\"short\" (4-byte) or \"long\" (8-byte) descriptors",
     .default_doc = "\"short\""},
};

// Shares the first two arguments with the other decoder; only the format differs. The order must
// stay addr, count, format, because decode_list and format_arg read them by position.
constexpr obj_arg_t descriptor_040_args[] = {
    descriptor_args[0],
    descriptor_args[1],
    {.name = "format",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "the table level the descriptors sit at: \"root\", \"pointer\" or \"page\"",
     .default_doc = "\"page\""},
};

// The methods every class shares; the descriptor decoder differs.
constexpr std::array<obj_member_t, 5> methods(obj_method_fn descriptor,
                                              const obj_arg_t *descriptor_arg_table)
{
    // The descriptor table arrives as a bare pointer and its length is fixed at 3 here, so
    // whatever is passed in must have three entries.
    return {
        obj_method("translate", MMU_INSPECT_TRANSLATE_DOC, mmu_inspect_translate_args, 3, VK_MAP,
                   method_translate, "{phys, valid, via, access}"),
        obj_method("walk",
                   "Translate an address and show every step: TT registers, root pointer, each "
                   "table level read",
                   mmu_inspect_translate_args, 3, VK_MAP, method_walk,
                   "{phys, valid, via, access, steps: [{step, outcome, ...}]}"),
        obj_method("map", MMU_INSPECT_MAP_DOC, mmu_inspect_map_args, 5, VK_LIST, method_map,
                   "[{start, size, phys, via, access}]"),
        obj_method("peek", MMU_INSPECT_PEEK_DOC, mmu_inspect_peek_args, 3, VK_UINT, method_peek,
                   "the value read"),
        obj_method(
            "descriptor", "Decode raw translation-table descriptors read from physical memory",
            descriptor_arg_table, 3, VK_LIST, descriptor, "a list of maps, one per descriptor"),
    };
}

// The selector and width given here come back to the getter as m->user and m->width, so get must
// be the getter whose switch knows this selector.
constexpr obj_member_t reg(const char *name, obj_getter_fn get, reg_t which, uint8_t width,
                           const char *doc)
{
    return obj_attr(name, doc, VK_UINT, width, get, nullptr, which, ADVANCED, VF_HEX);
}

constexpr obj_member_t ctx_reg(const char *name, reg_t which, uint8_t width, const char *doc)
{
    return reg(name, get_context_reg, which, width, doc);
}

constexpr const char *TC_DOC =
    "Translation control: the enable bit, page size, and the initial-shift/table-index split";
constexpr const char *ENABLED_DOC =
    "Nonzero when TC's enable bit is set and translation is actually in effect";
constexpr const char *PSR_030_DOC =
    "Status of the last PTEST: bus error, resident, write-protected, and the level reached";

// Declared directly instead of through ctx_reg because it is a flag and should not be shown in
// hexadecimal.
constexpr obj_member_t ctx_enabled =
    obj_attr("enabled", ENABLED_DOC, VK_UINT, 1, get_context_reg, nullptr, REG_ENABLED, ADVANCED);

// The registers the 68030 and the 68851 share, in member order.
constexpr obj_member_t tc_member = ctx_reg("tc", REG_TC, 4, TC_DOC);
constexpr obj_member_t root_members[] = {
    ctx_reg("crp_hi", REG_CRP_HI, 4, "CPU root pointer, high word: limit and descriptor type"),
    ctx_reg("crp_lo", REG_CRP_LO, 4, "CPU root pointer, low word: the root table's address"),
    ctx_reg("srp_hi", REG_SRP_HI, 4,
            "Supervisor root pointer, high word: limit and descriptor type"),
    ctx_reg("srp_lo", REG_SRP_LO, 4, "Supervisor root pointer, low word: the root table's address"),
};

// Appends the five shared methods after the registers, so nine registers give 14 members. It
// returns a std::array because a function cannot return a built-in array, and being constexpr it
// lets the tables be built without start-up code.
template <size_t N>
constexpr auto concat_members(const std::array<obj_member_t, N> &registers,
                              const std::array<obj_member_t, 5> &shared)
{
    std::array<obj_member_t, N + 5> out{};
    for (size_t i = 0; i < N; i++)
        out[i] = registers[i];
    for (size_t i = 0; i < 5; i++)
        out[N + i] = shared[i];
    return out;
}

// The stated size must match the entries listed. Too many would not compile, but too few would
// leave zeroed members that the class record still counts.
constexpr auto mmu_members = concat_members(
    std::array<obj_member_t, 9>{
        tc_member,
        root_members[0],
        root_members[1],
        root_members[2],
        root_members[3],
        ctx_reg("tt0", REG_TT0, 4, "Transparent translation register 0: a block mapped 1:1"),
        ctx_reg("tt1", REG_TT1, 4, "Transparent translation register 1: a block mapped 1:1"),
        ctx_reg("mmusr", REG_PSR, 2, PSR_030_DOC),
        ctx_enabled,
    },
    methods(method_descriptor, descriptor_args));

// Has no transparent translation registers, unlike the 68030 table, and adds the DMA root pointer
// and access-level registers. Descriptors have the same layout on both chips, so the decoder is
// shared.
constexpr auto mmu851_members = concat_members(
    std::array<obj_member_t, 14>{
        tc_member,
        root_members[0],
        root_members[1],
        root_members[2],
        root_members[3],
        ctx_reg("drp_hi", REG_DRP_HI, 4,
                "DMA root pointer, high word; translates only DMA masters (function code bit "
                "3), never the CPU"),
        ctx_reg("drp_lo", REG_DRP_LO, 4,
                "DMA root pointer, low word; translates only DMA masters (function code bit 3), "
                "never the CPU"),
        ctx_reg("psr", REG_PSR, 2,
                "PMMU status of the last PTEST: bus error, limit, supervisor, write-protected, "
                "invalid, levels"),
        ctx_reg("pcsr", REG_PCSR, 2, "PMMU cache status register"),
        ctx_reg("ac", REG_AC, 2, "Access control register: the access-level mechanism"),
        ctx_reg("cal", REG_CAL, 1, "Current access level"),
        ctx_reg("val", REG_VAL, 1, "Validate access level"),
        ctx_reg("scc", REG_SCC, 1, "Stack change control"),
        ctx_enabled,
    },
    methods(method_descriptor, descriptor_args));

// All registers declared through this are 32 bits wide; the one-byte enabled flag is declared
// separately.
constexpr obj_member_t reg040(const char *name, reg_t which, const char *doc)
{
    return reg(name, get_mmu040_reg, which, 4, doc);
}

constexpr auto mmu040_members = concat_members(
    std::array<obj_member_t, 9>{
        reg040("tc", REG_TC,
               "Translation control: enable bit and page size (4K or 8K); the 68040 has no "
               "configurable table split"),
        reg040("mmusr", REG_MMUSR_040,
               "Status of the last PTEST: physical address plus the resident, write-protected "
               "and transparent bits"),
        reg040("itt0", REG_ITT0, "Instruction transparent translation register 0"),
        reg040("itt1", REG_ITT1, "Instruction transparent translation register 1"),
        reg040("dtt0", REG_DTT0, "Data transparent translation register 0"),
        reg040("dtt1", REG_DTT1, "Data transparent translation register 1"),
        reg040("urp", REG_URP, "User root pointer: the root table of user accesses"),
        reg040("srp", REG_SRP_040,
               "Supervisor root pointer: the root table of supervisor accesses"),
        obj_attr("enabled", ENABLED_DOC, VK_UINT, 1, get_mmu040_reg, nullptr, REG_ENABLED,
                 ADVANCED),
    },
    methods(method_descriptor_040, descriptor_040_args));

}  // namespace

// Nodes of this class must carry an mmu_t, as its register getters cast to that type. The member
// table has static storage, so the pointer taken here stays valid for the whole run.
const obj_class_t mmu_class = {
    .name = "mmu",
    .members = mmu_members.data(),
    .count = mmu_members.size(),
    .doc = "The 68030 PMMU: translation registers; translate, walk, map, descriptor and peek",
};

const obj_class_t mmu851_class = {
    .name = "mmu851",
    .members = mmu851_members.data(),
    .count = mmu851_members.size(),
    .doc = "The MC68851 PMMU: translation and access-control registers; translate, walk, map, "
           "descriptor and peek",
};

// Nodes of this class must carry an mmu040_state_t, not the mmu_t the other two classes use.
const obj_class_t mmu040_class = {
    .name = "mmu040",
    .members = mmu040_members.data(),
    .count = mmu040_members.size(),
    .doc = "The 68040 MMU: translation registers; translate, walk, map, descriptor and peek",
};
