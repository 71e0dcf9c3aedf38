// Breakpoints, logpoints and watchpoints: the debugger state of a machine,
// the per-instruction check the run loop calls while any point exists, and
// the memory map's hook for accesses to watched pages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/cpu/cpu_debug_ops.h"
#include "core/event.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_debug.h"
#include "core/shell/debug.h"
#include "core/shell/debug_atrap.h"
#include "core/shell/debug_attach.h"
#include "core/shell/debug_frame.h"
#include "core/shell/debug_parse.h"
#include "core/shell/debug_services.h"
#include "core/shell/debug_state.h"
#include "core/shell/script_eval.h"
#include "core/system.h"

namespace {

// The state whose hook the memory map calls: the current machine's.
debug_t *hook_owner;
// Cleared while a state that is not the current machine's is freed: its
// pages were counted in its own map, which is gone, and the current map's
// counters are another machine's.
bool pages_live = true;

// Maps an address to one of 64 filter bits, ignoring bit 0. $1000 gives (0x800 & 63) = bit 0 and
// $1002 gives bit 1, but $1080 gives bit 0 again. A set bit therefore only means a breakpoint may
// be there; a clear bit rules out a logical one.
inline uint64_t filter_bit(uint32_t address)
{
    return 1ull << ((address >> 1) & 63);
}

char *copy_text(const char *text)
{
    return text ? strdup(text) : nullptr;
}

// The physical address behind a logical one as the point lists need it:
// valid only when something maps it.
bool translate_valid(uint32_t address, uint32_t *physical)
{
    bool valid = false;
    *physical = debug_translate(address, nullptr, nullptr, &valid);
    return valid;
}

// Breakpoint search.
bool breakpoint_matches(const breakpoint_t *bp, uint32_t pc, bool *translated, bool *pc_valid,
                        uint32_t *pc_physical)
{
    if (!bp->space)
        return bp->addr == pc;
    // The PC is translated at most once per search, and only when a physical breakpoint is met;
    // the caller's three variables carry the result from one breakpoint to the next.
    if (!*translated) {
        *pc_valid = translate_valid(pc, pc_physical);
        *translated = true;
    }
    return *pc_valid && *pc_physical == bp->addr;
}

// The first breakpoint at the PC whose condition holds, or NULL. A
// condition may remove breakpoints, its own included: the walk finds its
// place again by id.
breakpoint_t *breakpoint_search(debug_t *d, uint32_t pc)
{
    bool translated = false, pc_valid = false;
    uint32_t pc_physical = 0;
    breakpoint_t *bp = d->breakpoints;
    while (bp) {
        if (bp->disabled || !breakpoint_matches(bp, pc, &translated, &pc_valid, &pc_physical)) {
            bp = bp->next;
            continue;
        }
        if (!bp->condition || !bp->condition[0])
            return bp;
        // The condition is run from a copy because the script may remove this breakpoint, which
        // frees its text. If the copy cannot be made, the condition counts as true and the
        // breakpoint stops.
        char *condition = copy_text(bp->condition);
        int32_t id = bp->id;
        bool holds = !condition || tq_lua_eval_condition(condition);
        std::free(condition);
        // bp may be dangling after the script, so it is looked up again before use. If the
        // breakpoint removed itself the search ends without a hit, even when its condition held.
        bp = debug_breakpoint_find(d, id);
        if (!bp)
            return nullptr;
        if (holds)
            return bp;
        bp = bp->next;
    }
    return nullptr;
}

// The logical range is tried first, which spares the translation. The physical range catches the
// same code when it is reached through another logical address.
bool pc_logpoint_matches(const debug_point_t *p, uint32_t pc, bool *translated, bool *pc_valid,
                         uint32_t *pc_physical)
{
    if (p->start <= pc && pc <= p->end)
        return true;
    if (!p->has_phys_pc)
        return false;
    if (!*translated) {
        *pc_valid = translate_valid(pc, pc_physical);
        *translated = true;
    }
    return *pc_valid && p->phys_pc_start <= *pc_physical && *pc_physical <= p->phys_pc_end;
}

void run_pc_logpoints(debug_t *d, uint32_t pc)
{
    bool translated = false, pc_valid = false;
    uint32_t pc_physical = 0;
    debug_point_t *p = d->pc_logpoints;
    while (p) {
        if (p->disabled || !pc_logpoint_matches(p, pc, &translated, &pc_valid, &pc_physical)) {
            p = p->next_kind;
            continue;
        }
        p->hit_count++;
        if (!p->message) {
            log_printf(p->category, p->level, "logpoint hit at $%08X (hit count: %u)", pc,
                       p->hit_count);
            p = p->next_kind;
            continue;
        }
        char text[256];
        // Expanding the template runs script code that may free this point, so only its id is kept
        // across the call. When the point is gone its next_kind is gone too, and the walk ends.
        int32_t id = p->id;
        debug_expand_template(text, p->message, pc, 0, 0);
        p = debug_point_find(d, id);
        if (!p)
            return;
        log_printf(p->category, p->level, "logpoint $%08X: %s", pc, text);
        p = p->next_kind;
    }
}

bool mode_takes(uint32_t mode, bool is_write)
{
    return mode == DEBUG_MODE_RW || (is_write ? mode == DEBUG_MODE_WRITE : mode == DEBUG_MODE_READ);
}

// The physical address of a watched access, found once per access: false
// when the point cannot match (the Lisa MMU maps it to anything but RAM).
bool access_physical(uint32_t address, uint32_t *physical)
{
    bool supervisor = debug_cpu_supervisor();
    if (const lisa_mmu_t *lisa = lisa_mmu_current()) {
        const char *kind = nullptr;
        // On a Lisa only RAM counts: an access that is mapped to something else makes every
        // physical point skip it.
        return lisa_mmu_translate_query(lisa, address, supervisor, physical, &kind) && kind &&
               std::strcmp(kind, "ram") == 0;
    }
    *physical = address;
    if (debug_pmmu_enabled()) {
        *physical = debug_translate(address, nullptr, nullptr, nullptr);
        return true;
    }
    const cpu_debug_ops_t *ops = system_cpu_debug();
    // The forced translation is made only for an access whose own page is watched. If it reports
    // failure, the untranslated address stands.
    if (ops && ops->translate_data_forced && memory_pages_watched(address >> 12, address >> 12)) {
        int valid = 1;
        uint32_t out = ops->translate_data_forced(ops->cpu, address, &valid);
        if (valid)
            *physical = out;
    }
    return true;
}

uint32_t current_pc(void)
{
    const cpu_debug_ops_t *ops = system_cpu_debug();
    return ops && ops->get_pc ? ops->get_pc(ops->cpu) : 0;
}

// Page registration of a memory point.
void register_pages(debug_point_t *p)
{
    if (p->space) {
        memory_watch_write_add(p->start >> 12, p->end >> 12);
        p->pages_registered = 1;
        p->phys_first_page = p->start >> 12;
        p->phys_last_page = p->end >> 12;
        return;
    }
    // A logical point watches its logical pages for reads and, once both ends translate, the
    // physical pages for writes. Without a translation pages_registered stays 0 and no write pages
    // are removed later.
    memory_watch_read_add(p->start >> 12, p->end >> 12);
    uint32_t first = 0, last = 0;
    bool found = false;
    if (debug_pmmu_enabled()) {
        first = debug_translate(p->start, nullptr, nullptr, nullptr);
        last = debug_translate(p->end, nullptr, nullptr, nullptr);
        found = true;
    } else if (const cpu_debug_ops_t *ops = system_cpu_debug(); ops && ops->translate_data_forced) {
        int valid_first = 1, valid_last = 1;
        first = ops->translate_data_forced(ops->cpu, p->start, &valid_first);
        last = ops->translate_data_forced(ops->cpu, p->end, &valid_last);
        found = valid_first && valid_last;
    }
    if (!found)
        return;
    // The two ends may translate in reverse order, while the page range has to run from low to
    // high.
    if (first > last)
        std::swap(first, last);
    p->pages_registered = 1;
    p->phys_first_page = first >> 12;
    p->phys_last_page = last >> 12;
    memory_watch_write_add(p->phys_first_page, p->phys_last_page);
}

}  // namespace

// ---- Life cycle ------------------------------------------------------------

debug_t *debug_create(void)
{
    debug_t *d = static_cast<debug_t *>(std::calloc(1, sizeof(debug_t)));
    if (!d)
        return nullptr;
    debug_objects_create(d);
    debug_mac_views_check = debug_mac_views_default;
    return d;
}

void debug_attach(debug_t *d)
{
    if (!d)
        return;
    // A node that already has a parent is left in place, so attaching the same state again does
    // not link it twice.
    if (d->debug_node && !obj_parent(d->debug_node))
        obj_attach(emu(), d->debug_node);
    memory_set_watch_hook(debug_watch_hit);
    hook_owner = d;
}

void debug_free(debug_t *d)
{
    if (!d)
        return;
    // This has to be settled before the hook owner is cleared and before any point is freed, since
    // debug_point_free reads the flag to decide whether to touch the page counters.
    pages_live = hook_owner == d;
    if (hook_owner == d) {
        memory_set_watch_hook(nullptr);
        hook_owner = nullptr;
    }
    while (breakpoint_t *bp = d->breakpoints) {
        d->breakpoints = bp->next;
        debug_breakpoint_free(bp);
    }
    while (debug_point_t *p = d->points) {
        d->points = p->next;
        debug_point_free(p);
    }
    pages_live = true;
    // Both lists were threaded through the points just freed, so their heads are dropped before
    // the objects are torn down.
    d->pc_logpoints = d->mem_points = nullptr;
    debug_objects_free(d);
    std::free(d);
}

// ---- Records ---------------------------------------------------------------

void debug_breakpoints_changed(debug_t *d)
{
    // The filter is rebuilt from nothing because several breakpoints can share a bit, so removing
    // one does not tell whether its bit may be cleared. Disabled breakpoints are included.
    uint64_t filter = 0;
    uint8_t physical = 0;
    for (const breakpoint_t *bp = d->breakpoints; bp; bp = bp->next) {
        if (bp->space)
            physical = 1;
        else
            filter |= filter_bit(bp->addr);
    }
    d->pc_filter = filter;
    d->has_physical = physical;
}

void debug_breakpoint_free(breakpoint_t *bp)
{
    if (!bp)
        return;
    if (bp->node) {
        // The link is cut before the node is released, so nothing reached through the node can
        // find the record freed below.
        bp->node->data = nullptr;
        obj_free(bp->node);
    }
    std::free(bp->condition);
    std::free(bp);
}

breakpoint_t *debug_breakpoint_find(const debug_t *d, int32_t id)
{
    for (breakpoint_t *bp = d ? d->breakpoints : nullptr; bp; bp = bp->next)
        if (bp->id == id)
            return bp;
    return nullptr;
}

debug_point_t *debug_point_find(const debug_t *d, int32_t id)
{
    for (debug_point_t *p = d ? d->points : nullptr; p; p = p->next)
        if (p->id == id)
            return p;
    return nullptr;
}

// Each tail points at the link to fill next, so one pass keeps the point-list order. Points 3
// (pc), 2 (write) and 1 (pc) give the PC list 3, 1 and the memory list 2. A point's old next_kind
// is overwritten, so no walk may rely on it across a rebuild.
void debug_points_rebuild(debug_t *d)
{
    debug_point_t **pc_tail = &d->pc_logpoints, **mem_tail = &d->mem_points;
    for (debug_point_t *p = d->points; p; p = p->next) {
        debug_point_t ***tail = p->mode == DEBUG_MODE_PC ? &pc_tail : &mem_tail;
        **tail = p;
        *tail = &p->next_kind;
    }
    *pc_tail = nullptr;
    *mem_tail = nullptr;
}

void debug_point_link(debug_t *d, debug_point_t *p)
{
    p->next = d->points;
    d->points = p;
    debug_points_rebuild(d);
}

debug_point_t *debug_point_create(debug_t *d, uint32_t start, uint32_t end, uint32_t space,
                                  uint32_t mode, log_category_t *category, int32_t level,
                                  bool is_watch)
{
    if (!d)
        return nullptr;
    debug_point_t *p = static_cast<debug_point_t *>(std::calloc(1, sizeof(debug_point_t)));
    if (!p)
        return nullptr;
    p->start = start;
    p->end = end;
    p->space = space;
    p->mode = mode;
    p->category = category;
    p->level = level;
    p->is_watch = is_watch;
    p->id = (int32_t)d->next_point_id;
    p->node =
        debug_entry_node(d, is_watch ? DEBUG_ENTRY_WATCHPOINT : DEBUG_ENTRY_LOGPOINT, p, p->id);
    // The id is taken and the point linked only after the node exists, so a failure leaves no gap
    // in the ids, no list entry and no raised page.
    if (!p->node) {
        std::free(p);
        return nullptr;
    }
    d->next_point_id++;
    debug_point_link(d, p);
    register_pages(p);
    return p;
}

void debug_point_free(debug_point_t *p)
{
    if (!p)
        return;
    // PC logpoints have no pages to give back. For the others the stored physical pages are used
    // instead of a new translation, because the guest may have changed its mapping since
    // registration.
    if (p->mode != DEBUG_MODE_PC && pages_live) {
        if (!p->space)
            memory_watch_read_remove(p->start >> 12, p->end >> 12);
        if (p->pages_registered)
            memory_watch_write_remove(p->phys_first_page, p->phys_last_page);
    }
    if (p->node) {
        p->node->data = nullptr;
        obj_free(p->node);
    }
    std::free(p->message);
    std::free(p);
}

void debug_expand_template(char *out, const char *text, uint32_t addr, uint32_t value, int size)
{
    out[0] = 0;
    if (!text)
        return;
    // The script may free the point that owns the template, so the expansion works on a private
    // copy.
    char *copy = copy_text(text);
    if (!copy)
        return;
    // Only the bytes the access moved are shown: value $1234 with size 1 becomes $34. PC logpoints
    // pass size 0 and value 0.
    uint32_t masked = size == 1 ? value & 0xFF : size == 2 ? value & 0xFFFF : value;
    static const char *const names[] = {"value", "addr", "size"};
    value_t values[] = {val_uint(4, masked), val_uint(4, addr), val_uint(1, (uint8_t)size)};
    value_t result = tq_lua_expand(copy, 3, names, values);
    std::free(copy);
    // An expansion error becomes the message text, so it shows up in the log. Both kinds are cut
    // to 255 characters, and a result of another kind leaves the message empty.
    if (result.kind == VK_STRING)
        std::snprintf(out, 256, "%s", result.s);
    else if (result.kind == VK_ERROR)
        std::snprintf(out, 256, "%s", result.err);
    value_free(&result);
}

// ---- Run loop --------------------------------------------------------------

bool debug_active(const debug_t *d)
{
    // Disabled entries count as well, because only the lists' heads are looked at.
    return d && (d->breakpoints || d->points);
}

void debug_note_pc(void)
{
    debug_t *d = system_debugger();
    const cpu_debug_ops_t *ops = system_cpu_debug();
    if (d && ops && ops->get_pc)
        d->last_pc = ops->get_pc(ops->cpu);
}

int debug_check_pc(void)
{
    debug_t *d = system_debugger();
    const cpu_debug_ops_t *ops = system_cpu_debug();
    if (!d || !ops || !ops->get_pc)
        return 0;
    uint32_t pc = ops->get_pc(ops->cpu);
    // A watchpoint asks for its stop during an access, and the request is honoured and cleared
    // here at the next check. A request raised later in this call, for instance by a script's
    // access, waits for the following one.
    bool stop = d->stop_requested != 0;
    d->stop_requested = 0;

    bool search = true;
    // The guard is used up by either branch. With guard_pc $1000 and last_pc $2000, arriving at
    // $1000 skips the breakpoint search once; with last_pc already $1000 the search runs as usual.
    // Logpoints are not affected. last_pc must be updated after this test, not before.
    if (d->guard_armed && d->guard_pc == d->last_pc) {
        d->guard_armed = 0;
    } else if (d->guard_armed && pc == d->guard_pc) {
        d->guard_armed = 0;
        search = false;
    }
    d->last_pc = pc;

    // The filter rejects most addresses without walking the list. It knows logical addresses only,
    // so a single physical breakpoint forces the walk at every PC.
    if (search && d->breakpoints && (d->has_physical || (d->pc_filter & filter_bit(pc)))) {
        if (const lisa_mmu_t *lisa = lisa_mmu_current()) {
            uint32_t physical = 0;
            const char *kind = nullptr;
            // On a Lisa, a PC that its MMU does not map cannot hit a breakpoint, not even a
            // logical one at the same address.
            search = lisa_mmu_translate_query(lisa, pc, debug_cpu_supervisor(), &physical, &kind);
        }
        if (breakpoint_t *bp = search ? breakpoint_search(d, pc) : nullptr) {
            bp->hit_count++;
            if (bp->space)
                debug_printf("breakpoint hit at P:$%08X (PC=$%08X)\n", bp->addr, pc);
            else
                debug_printf("breakpoint hit at $%08X\n", bp->addr);
            event_emit(1, "{\"event\":\"breakpoint_hit\",\"pc\":%u,\"addr\":%u}", pc, bp->addr);
            d->guard_armed = 1;
            d->guard_pc = pc;
            stop = true;
        }
    }
    if (d->pc_logpoints)
        run_pc_logpoints(d, pc);
    return stop;
}

// ---- Memory hook -----------------------------------------------------------

void debug_watch_hit(uint32_t address, int size, uint32_t value, bool is_write)
{
    debug_t *d = system_debugger();
    if (!d || !d->mem_points)
        return;
    // Masks and widths follow the access size: a word access with value $12345678 prints as .w
    // with the four digits $5678.
    uint32_t mask = size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    char width = size == 1 ? 'b' : size == 2 ? 'w' : 'l';
    int digits = 2 * size;
    const char *access = is_write ? "WRITE" : "READ";
    bool translated = false, physical_ok = false;
    uint32_t physical = address;

    debug_point_t *p = d->mem_points;
    while (p) {
        if (p->disabled || !mode_takes(p->mode, is_write)) {
            p = p->next_kind;
            continue;
        }
        uint32_t a = address;
        if (p->space) {
            // The physical address is found once per access, when the first physical point needs
            // it, and is then shared by the remaining points.
            if (!translated) {
                physical_ok = access_physical(address, &physical);
                translated = true;
            }
            if (!physical_ok) {
                p = p->next_kind;
                continue;
            }
            a = physical;
        }
        // The hook works on whole pages, so the exact range is tested here. A long access at $0FFE
        // ends at $1001 and so hits a point on $1000. The value filter is compared only in the
        // bytes accessed: filter $1234 accepts a byte access of $34.
        uint32_t last = a + (uint32_t)size - 1;
        if (last < p->start || a > p->end ||
            (p->has_value_filter && ((p->value_filter ^ value) & mask))) {
            p = p->next_kind;
            continue;
        }
        p->hit_count++;
        if (p->is_watch) {
            // Only the first watchpoint hit before the next check prints its line and requests the
            // stop; the later ones still count their hits.
            if (!d->stop_requested) {
                debug_printf("watchpoint #%d hit: %s $%08X.%c value=$%0*X pc=$%08X\n", p->id,
                             access, address, width, digits, value & mask, current_pc());
                d->stop_requested = 1;
            }
        } else if (p->message) {
            char text[256];
            int32_t id = p->id;
            debug_expand_template(text, p->message, address, value, size);
            // The template's script may have removed this point, so it is found again by id before
            // its category and next_kind are read.
            p = debug_point_find(d, id);
            if (!p)
                return;
            log_printf(p->category, p->level, "logpoint %s $%08X.%c value=$%0*X: %s", access,
                       address, width, digits, value & mask, text);
        } else {
            log_printf(p->category, p->level, "logpoint %s $%08X.%c value=$%0*X pc=$%08X", access,
                       address, width, digits, value & mask, current_pc());
        }
        p = p->next_kind;
    }
}

// ---- Log capture -----------------------------------------------------------

bool debug_log_capture_on(const debug_t *)
{
    return false;
}

void debug_log_capture(debug_t *, const char *) {}
