// The root object "predecode": the pool's switches, tuning, counters and the
// decode histogram.

#include <cstddef>
#include <cstring>

#include "core/cpu/predecode.h"
#include "core/memory/memory_codepage.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"

namespace {

// Member user words: settings and the live count by selector, counters by
// their offset in predecode_counters_t with COUNTER set.
enum : uint64_t {
    // The named selectors run from 0 to 9, all below the COUNTER bit, so get can tell the two
    // kinds of user word apart by testing that one bit.
    SEL_ENABLED,
    SEL_ELIDE,
    SEL_POOL_CAP,
    SEL_THRASH_LIMIT,
    SEL_THRASH_WINDOW,
    SEL_DEMOTE_HOLD,
    SEL_THRASH_RATIO,
    SEL_THRASH_RATIO_PPC,
    SEL_BLOCKS,
    SEL_SUPPRESSED_WRITES,
    // A counter at offset 16 is stored as 0x10010, and masking the bit off gives 16 again. This
    // holds only while field offsets stay below 0x10000.
    COUNTER = 0x10000,
};

// Null whenever no node exists; predecode_install sets it and the node's on_free hook clears it.
obj_node_t *predecode_node;

// Returns null for selectors that have no settings field; get relies on this to go on to the block
// count and the suppressed writes.
uint32_t *setting(uint64_t selector)
{
    switch (selector) {
    case SEL_ENABLED:
        return &predecode_settings.enabled;
    case SEL_ELIDE:
        return &predecode_settings.elide;
    case SEL_POOL_CAP:
        return &predecode_settings.pool_cap;
    case SEL_THRASH_LIMIT:
        return &predecode_settings.thrash_limit;
    case SEL_THRASH_WINDOW:
        return &predecode_settings.thrash_window;
    case SEL_DEMOTE_HOLD:
        return &predecode_settings.demote_hold;
    case SEL_THRASH_RATIO:
        return &predecode_settings.thrash_ratio;
    case SEL_THRASH_RATIO_PPC:
        return &predecode_settings.thrash_ratio_ppc;
    default:
        return nullptr;
    }
}

// Leaves either the value or an error in out. The widths given to val_uint, 4 for settings and the
// block count and 8 for counters, match those the member table declares.
void get(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    uint64_t sel = m->user;
    if (sel & COUNTER) {
        size_t offset = sel & ~COUNTER;
        // The whole eight bytes must lie inside the struct: with a size of 96, offset 88 passes
        // and 89 does not. A refused offset falls through to the error at the end.
        if (offset + sizeof(uint64_t) <= sizeof(predecode_counters_t)) {
            uint64_t count;
            // Eight bytes are copied whatever the field is, so a field listed through COUNTER_OF
            // has to be a 64-bit integer; a narrower one would pick up its neighbour's bytes.
            std::memcpy(&count, (const char *)&predecode_counters + offset, sizeof count);
            *out = val_uint(8, count);
            return;
        }
    } else if (const uint32_t *p = setting(sel)) {
        *out = val_uint(4, *p);
        return;
    } else if (sel == SEL_BLOCKS) {
        *out = val_uint(4, predecode_block_count());
        return;
    } else if (sel == SEL_SUPPRESSED_WRITES) {
        *out = val_uint(8, memory_code_write_count);
        return;
    }
    *out = obj_error_prefix(node, m, ": unknown predecode attribute");
}

// Owns value and frees it on every path. out is written only when the change is refused.
void set(value_t *out, obj_node_t *node, const obj_member_t *m, value_t value)
{
    // The number is taken out first because value is freed on the next line and must not be used
    // after it.
    uint32_t x = (uint32_t)value_to_uint(&value, nullptr);
    value_free(&value);
    switch (m->user) {
    // These two and the pool cap go through predecode functions instead of being stored here, so
    // the pool's code handles the change.
    case SEL_ENABLED:
        predecode_set_enabled(x);
        return;
    case SEL_ELIDE:
        predecode_set_elide(x);
        return;
    case SEL_POOL_CAP:
        if (predecode_set_pool_cap(x) < 0)
            *out = obj_error_prefix(node, m, ": pool_cap must be 16..65536 blocks");
        return;
    // Plain stores with no range check here. setting has a case for each of these five, so its
    // result is not null; a label added here needs a case there too.
    case SEL_THRASH_LIMIT:
    case SEL_THRASH_WINDOW:
    case SEL_DEMOTE_HOLD:
    case SEL_THRASH_RATIO:
    case SEL_THRASH_RATIO_PPC:
        *setting(m->user) = x;
        return;
    // Attributes without a setter never name this function, so this catches a selector given to
    // setting_attr but not handled above.
    default:
        *out = obj_error_prefix(node, m, ": read-only predecode attribute");
        return;
    }
}

void hist(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // An omitted count becomes 0, which leaves the default to predecode_hist_print; the "40" in
    // hist_args is only help text.
    uint64_t count = argc > 0 ? value_to_uint(&args[0], nullptr) : 0;
    // Clamped because a bare cast would turn 0x100000000 into 0, the same as no count at all.
    predecode_hist_print(count > UINT32_MAX ? UINT32_MAX : (uint32_t)count);
    *out = val_none();
}

void reset(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    predecode_drop_all();
    *out = val_none();
}

constexpr obj_member_t setting_attr(const char *name, uint64_t selector, const char *doc)
{
    return obj_attr(name, doc, VK_UINT, 4, get, set, selector);
}

// The null setter makes the attribute read-only. The user word may also be a plain selector, as
// for suppressed_writes, whose count lives outside predecode_counters.
constexpr obj_member_t counter_attr(const char *name, uint64_t user, const char *doc)
{
    return obj_attr(name, doc, VK_UINT, 8, get, nullptr, user);
}

#define COUNTER_OF(field) (COUNTER | offsetof(predecode_counters_t, field))

const obj_arg_t hist_args[] = {
    {.name = "count",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "How many handler ids to list per family",
     .default_doc = "40"},
};

// A new counter needs only a row here, while a new setting also needs a selector and cases in
// setting and set.
const obj_member_t predecode_members[] = {
    setting_attr("enabled", SEL_ENABLED,
                 "1 runs the main CPU on its predecoded executor, 0 on its switch core (A/B "
                 "from the shell)"),
    setting_attr("elide", SEL_ELIDE,
                 "68K flag-liveness elision level: 0 off, 1 register-only definers (E1), 2 "
                 "memory forms too (E2)"),
    setting_attr("pool_cap", SEL_POOL_CAP,
                 "maximum blocks in the pool (setting it drops every block)"),
    setting_attr("thrash_limit", SEL_THRASH_LIMIT,
                 "stores into a page within one window before it may be demoted"),
    setting_attr("thrash_window", SEL_THRASH_WINDOW,
                 "length of a page's store-counting window, in page lookups"),
    setting_attr("demote_hold", SEL_DEMOTE_HOLD,
                 "page lookups a demoted page is held from the pool (doubling per demotion, up "
                 "to 256 times)"),
    setting_attr("thrash_ratio", SEL_THRASH_RATIO,
                 "68K pages are demoted when stores x this ratio exceeds the instructions they "
                 "retired"),
    setting_attr("thrash_ratio_ppc", SEL_THRASH_RATIO_PPC,
                 "the same ratio for PowerPC pages (0: never demoted)"),
    obj_attr("blocks", "blocks holding a decoded page", VK_UINT, 4, get, nullptr, SEL_BLOCKS),
    counter_attr("lookups", COUNTER_OF(lookups), "page lookups (the pool clock)"),
    counter_attr("allocs", COUNTER_OF(allocs), "blocks filled for a new page"),
    counter_attr("evictions", COUNTER_OF(evictions), "blocks taken from another page"),
    counter_attr("decodes", COUNTER_OF(decodes), "instructions decoded"),
    counter_attr("invalidations", COUNTER_OF(invalidations), "stores that reset decoded entries"),
    counter_attr("demotions", COUNTER_OF(demotions), "pages withdrawn for thrashing"),
    counter_attr("data_releases", COUNTER_OF(data_releases),
                 "PowerPC blocks released because their page was written but not run"),
    counter_attr("elided", COUNTER_OF(elided), "entries decoded as their no-flags twin"),
    counter_attr("suppressed_writes", SEL_SUPPRESSED_WRITES,
                 "stores that hit a page holding decoded code"),
    counter_attr("realiases", COUNTER_OF(realiases),
                 "pages entered at another guest address and decoded again"),
    counter_attr("generic_steps", COUNTER_OF(generic_steps),
                 "instructions run by the generic tier outside any block"),
    counter_attr("generic_cross", COUNTER_OF(generic_cross),
                 "instructions crossing a page end, run by the generic tier"),
    counter_attr("generic_declined", COUNTER_OF(generic_declined),
                 "instructions the predecoder left to the generic tier"),
    counter_attr("relookup_nomap", COUNTER_OF(relookup_nomap),
                 "page transitions that found no direct mapping"),
    counter_attr("relookup_nopool", COUNTER_OF(relookup_nopool),
                 "page transitions the pool refused"),
    counter_attr("lookup_noregion", COUNTER_OF(lookup_noregion),
                 "lookups of a page outside every code region"),
    counter_attr("lookup_held", COUNTER_OF(lookup_held), "lookups of a page held after a demotion"),
    {.kind = OBJ_MEMBER_METHOD,
     .name = "hist",
     .doc = "Print the most frequently decoded handler ids per CPU family (the listed counts "
            "are consumed)",
     .args = hist_args,
     .nargs = 1,
     .result_kind = VK_NONE,
     .fn = hist,
     .method_flags = OBJ_METHOD_IO},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "reset",
     .doc = "Drop every block and zero the counters",
     .result_kind = VK_NONE,
     .fn = reset,
     .method_flags = OBJ_METHOD_MUTATE},
};

const obj_class_t predecode_class = {
    .name = "predecode",
    .members = predecode_members,
    .count = sizeof predecode_members / sizeof predecode_members[0],
    .doc = "The predecoded executors: on/off against the switch cores, tuning, counters and the "
           "decode histogram",
};

}  // namespace

// Can be called again: an existing node is kept, while the store hook is installed on each call,
// even if the node could not be made.
void predecode_install(void)
{
    if (!predecode_node) {
        predecode_node =
            obj_new_child(emu(), &predecode_class, nullptr, "predecode", "Predecode", 22);
        if (predecode_node) {
            obj_set_category(predecode_node, OBJ_CATEGORY_ADVANCED);
            // Without this the pointer would dangle once the node is freed, and the next install
            // would take it for a live node and create none.
            predecode_node->on_free = [](obj_node_t *) { predecode_node = nullptr; };
        }
    }
    predecode_install_store_hook();
}
