/*
 * Decodes accesses to a board's I/O range: an offset is mirrored down, matched to a window, turned
 * into a register number and passed to the window's own function or to the device bound to its
 * route. Wider accesses are split into bytes. io_island_build comes first, as it clears the
 * devices and builds a per-page index; devices and the bus-error range are set after it, and
 * io_island_finalize then picks the pages whose fast calls can skip the decode. Peeks cause no
 * wait costs, bus errors or first-touch messages.
 */
#include "machines/m68k/io_island.h"

#include <cstring>

#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/system.h"

namespace {

constexpr uint8_t kNone = 255;
constexpr int kMaxWindows = 254;  // numbers 0..254 can be indexed; 255 marks none

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

log_category_t *system_log(void)
{
    static log_category_t *cat = log_category_get("system");
    return cat;
}

// Indexed by route number, so the order has to follow the route constants.
const char *const kRouteNames[] = {"VIA1",   "VIA2",   "SCC",       "SCSI",    "ASC",
                                   "FLOPPY", "RBV",    "VDAC",      "SCC_IOP", "SWIM_IOP",
                                   "OSS",    "SCSI96", "SCSI96_EXT"};

const char *route_name(uint8_t route)
{
    return route < sizeof kRouteNames / sizeof kRouteNames[0] ? kRouteNames[route] : "?";
}

const char *window_name(const io_island_window_t *w)
{
    return w->name ? w->name : "(unnamed)";
}

bool covers(const io_island_window_t *w, uint32_t e)
{
    return e >= w->start && e <= w->end;
}

// claim_fn lets a window decline an offset at run time; the search then goes on, so windows can
// share a range.
bool claims(const io_island_t *island, const io_island_window_t *w, uint32_t e)
{
    return covers(w, e) && (!w->claim_fn || w->claim_fn(island->machine));
}

// The window serving island offset e, or NULL (unwired).
const io_island_window_t *find(const io_island_t *island, uint32_t e,
                               const io_island_window_t *hint)
{
    // The hint was accepted for the first byte, so claim_fn is not asked again and the covered
    // bytes of a wide access stay with one window. A byte beyond its end is looked up afresh.
    if (hint && covers(hint, e))
        return hint;
    if (island->index_valid) {
        uint32_t p = e >> 12;
        if (p >= island->page_count || island->page_first[p] == kNone ||
            island->page_last[p] < island->page_first[p])
            return nullptr;
        // With entries 3 and 5, window 4 is tried too although it may lie on another page, so each
        // one's range is still checked. The first match in table order wins.
        for (int i = island->page_first[p]; i <= island->page_last[p]; i++)
            if (claims(island, &island->windows[i], e))
                return &island->windows[i];
        return nullptr;
    }
    // Used when build_index refused the table; a null name ends it.
    for (const io_island_window_t *w = island->windows; w && w->name; w++)
        if (claims(island, w, e))
            return w;
    return nullptr;
}

uint32_t select(const io_island_window_t *w, uint32_t e, bool write)
{
    uint32_t rel = e - w->start;
    switch (w->decode) {
    case IO_ISLAND_EVEN:
        // Odd and even addresses share a register: 5 becomes 4.
        return rel & ~1u;
    case IO_ISLAND_FIXED:
        // The address is ignored and the direction decides: fixed $00040008 gives 8 for reads and
        // 4 for writes.
        return write ? w->fixed >> 16 : w->fixed & 0xFFFF;
    case IO_ISLAND_VIA:
        // Registers $200 apart, repeating after sixteen: $1E00 gives 15, $2000 gives 0 again.
        return (rel >> 9) & 15;
    case IO_ISLAND_NIBBLE:
        return (rel >> 4) & 15;
    default:
        return rel;
    }
}

bool in_bus_error_range(const io_island_t *island, uint32_t a)
{
    return a >= island->bus_error_first && a <= island->bus_error_last;
}

// The E-clock wait replaces the fixed penalty when a window has both.
void pay(const io_island_window_t *w)
{
    if (w->eclock)
        memory_eclock_wait();
    else if (w->penalty)
        memory_io_penalty(w->penalty);
}

// First touch of an unwired 4 KB page, per direction.
bool first_touch(uint64_t seen[2], uint32_t e)
{
    // One bit per page, 64 to a word: $41000 is page 65, so bit 1 of the second word.
    uint64_t bit = 1ull << ((e >> 12) & 63);
    uint64_t &word = seen[(e >> 18) & 1];
    if (word & bit)
        return false;
    word |= bit;
    return true;
}

enum class Access { read, write, peek };

uint8_t access(io_island_t *island, uint32_t a, Access kind, uint8_t value,
               const io_island_window_t *hint)
{
    bool write = kind == Access::write;
    // Compared before mirroring, so the range applies to the offset as the caller gave it.
    if (kind != Access::peek && in_bus_error_range(island, a)) {
        memory_bus_error(island->io_base + a, write);
        return island->unwired;
    }
    uint32_t e = a & island->mirror_mask;
    const io_island_window_t *w = find(island, e, hint);
    if (!w) {
        if (kind == Access::read && first_touch(island->unwired_read_seen, e))
            log_printf(board_log(), 2,
                       "I/O island: read of unwired offset $%05X -> $%02X (first touch in this 4K)",
                       e, island->unwired);
        else if (write && first_touch(island->unwired_write_seen, e))
            log_printf(board_log(), 2,
                       "I/O island: write of unwired offset $%05X = $%02X (first touch in this 4K)",
                       e, value);
        return island->unwired;
    }
    // Charges the penalty, if any, before failing the cycle; a peek does neither.
    if (w->berr) {
        if (kind == Access::peek)
            return island->unwired;
        if (w->penalty)
            memory_io_penalty(w->penalty);
        memory_bus_error(island->io_base + a, write);
        return island->unwired;
    }
    // Paid before the handler runs and once per byte, so a long inside one window costs four times
    // its penalty.
    if (kind != Access::peek)
        pay(w);
    uint32_t reg = select(w, e, write);
    // Window functions take precedence over the route, but only as a pair.
    if (w->read_fn && w->write_fn) {
        if (write) {
            w->write_fn(island->machine, reg, a, value);
            return 0;
        }
        io_island_read_fn read = kind == Access::peek && w->peek_fn ? w->peek_fn : w->read_fn;
        return read(island->machine, reg, a);
    }
    const io_island_device_t *d =
        w->route < IO_ISLAND_ROUTES ? &island->devices[w->route] : nullptr;
    // An unbound route reads like unwired space, while a bound device without a read handler gives
    // $FF.
    if (!d || !d->ops)
        return island->unwired;
    const memory_ops_t *ops = d->ops;
    if (write) {
        if (ops->write8)
            ops->write8(d->data, reg, value);
        return 0;
    }
    if (kind == Access::peek) {
        if (ops->peek8)
            return ops->peek8(d->data, reg);
        return ops->read8 ? ops->read8(d->data, reg) : 0xFF;
    }
    return ops->read8 ? ops->read8(d->data, reg) : 0xFF;
}

// The window of a wider access's first byte, the hint for the others.
const io_island_window_t *first_window(io_island_t *island, uint32_t a)
{
    return find(island, a & island->mirror_mask, nullptr);
}

// Joins bytes high first: $12 and $34 give $1234. Each byte is a full access of its own, so a long
// may cross into another window.
uint32_t read_wide(io_island_t *island, uint32_t a, int size, Access kind)
{
    const io_island_window_t *hint = first_window(island, a);
    uint32_t v = 0;
    for (int i = 0; i < size; i++)
        v = v << 8 | access(island, a + (uint32_t)i, kind, 0, hint);
    return v;
}

void write_wide(io_island_t *island, uint32_t a, uint32_t value, int size)
{
    const io_island_window_t *hint = first_window(island, a);
    for (int i = 0; i < size; i++)
        access(island, a + (uint32_t)i, Access::write, (uint8_t)(value >> 8 * (size - 1 - i)),
               hint);
}

io_island_t *as_island(void *data)
{
    return static_cast<io_island_t *>(data);
}

// Notes the first and last window touching each 4 KB page. index_valid is set only at the end, so
// after an early return find ignores the partly filled tables.
void build_index(io_island_t *island)
{
    // A mask of $FFFFFFFF wraps to 0 in 32 bits: not a power of two either.
    uint32_t size32 = island->mirror_mask + 1;
    uint64_t size = size32;
    // A 2^n-1 mask plus 1 has a single bit set: $1FFFF gives $20000, or 32 pages.
    if (!size32 || (size32 & (size32 - 1))) {
        log_printf(
            system_log(), 0,
            "board I/O: mirror mask $%08X is not 2^n-1 -- decode falls back to a linear walk",
            island->mirror_mask);
        return;
    }
    if (size < 0x1000 || size > 0x80000) {
        log_printf(system_log(), 0,
                   "board I/O: island of %u KB needs %u index pages (max %u) -- decode falls back "
                   "to a linear walk",
                   (unsigned)(size / 1024), (unsigned)(size / 4096), (unsigned)IO_ISLAND_PAGES);
        return;
    }
    int n = 0;
    for (const io_island_window_t *w = island->windows; w && w->name; w++, n++) {
        // Numbers are stored in a byte and 255 marks an empty page, so this stops before 255 could
        // be stored.
        if (n > kMaxWindows) {
            log_printf(system_log(), 0,
                       "board I/O: more than %u windows -- decode falls back to a linear walk",
                       (unsigned)kMaxWindows);
            return;
        }
        // Widened so that an end of $FFFFFFFF cannot wrap to 0 and pass. The check also keeps the
        // page loop within the island.
        if ((uint64_t)w->end + 1 > size || w->end < w->start) {
            log_printf(system_log(), 0,
                       "Error: board I/O window '%s' ($%05X-$%05X) is empty or outside the $%05X "
                       "island -- the decode index is disabled and the table falls back to a "
                       "linear walk",
                       window_name(w), w->start, w->end, island->mirror_mask);
            return;
        }
        for (uint32_t p = w->start >> 12; p <= w->end >> 12; p++) {
            if (island->page_first[p] == kNone)
                island->page_first[p] = (uint8_t)n;
            island->page_last[p] = (uint8_t)n;
        }
    }
    island->page_count = (uint8_t)(size / 4096);
    island->index_valid = 1;
}

}  // namespace

uint8_t io_island_read8(io_island_t *island, uint32_t offset)
{
    return access(island, offset, Access::read, 0, nullptr);
}

uint8_t io_island_peek8(io_island_t *island, uint32_t offset)
{
    return access(island, offset, Access::peek, 0, nullptr);
}

void io_island_write8(io_island_t *island, uint32_t offset, uint8_t value)
{
    access(island, offset, Access::write, value, nullptr);
}

uint16_t io_island_read16(io_island_t *island, uint32_t offset)
{
    return (uint16_t)read_wide(island, offset, 2, Access::read);
}

uint32_t io_island_read32(io_island_t *island, uint32_t offset)
{
    return read_wide(island, offset, 4, Access::read);
}

uint16_t io_island_peek16(io_island_t *island, uint32_t offset)
{
    return (uint16_t)read_wide(island, offset, 2, Access::peek);
}

uint32_t io_island_peek32(io_island_t *island, uint32_t offset)
{
    return read_wide(island, offset, 4, Access::peek);
}

void io_island_write16(io_island_t *island, uint32_t offset, uint16_t value)
{
    write_wide(island, offset, value, 2);
}

void io_island_write32(io_island_t *island, uint32_t offset, uint32_t value)
{
    write_wide(island, offset, value, 4);
}

void io_island_build(io_island_t *island, config_t *machine, const io_island_window_t *windows,
                     uint32_t mirror_mask, uint8_t unwired)
{
    // Bindings are wiped here, so devices have to be bound after this call.
    std::memset(island->devices, 0, sizeof island->devices);
    island->machine = machine;
    island->windows = windows;
    island->mirror_mask = mirror_mask;
    island->unwired = unwired;
    island->finalized = 0;
    island->io_base = 0;
    island->bus_error_first = 1;  // no bus-error range
    island->bus_error_last = 0;
    std::memset(island->unwired_read_seen, 0, sizeof island->unwired_read_seen);
    std::memset(island->unwired_write_seen, 0, sizeof island->unwired_write_seen);
    island->page_count = 0;
    island->index_valid = 0;
    island->direct_valid = 0;
    std::memset(island->page_first, kNone, sizeof island->page_first);
    std::memset(island->page_last, kNone, sizeof island->page_last);
    std::memset(island->direct, 0, sizeof island->direct);
    // Has to be last: it reads the fields above and needs both page tables filled with kNone.
    build_index(island);
}

void io_island_finalize(io_island_t *island)
{
    island->finalized = 1;
    island->direct_valid = 0;
    std::memset(island->direct, 0, sizeof island->direct);
    // direct_access does not test the bus-error range, so a nonempty one turns the direct path off
    // for the entire island. The range must therefore be set before this call.
    if (!island->index_valid || island->bus_error_first <= island->bus_error_last)
        return;
    for (uint32_t p = 0; p < island->page_count; p++) {
        uint8_t n = island->page_first[p];
        if (n == kNone || n != island->page_last[p])
            continue;
        const io_island_window_t *w = &island->windows[n];
        // A window $2000-$3FFF covers page 2 whole: $2000 <= $2000 and $4000 >= $3000. A partly
        // covered page stays out, since its gaps must read as unwired.
        bool whole = w->start <= p * 4096 && (uint64_t)w->end + 1 >= (uint64_t)(p + 1) * 4096;
        // Whatever needs an extra step in access() rules the page out. The last test accepts both
        // functions or neither.
        bool plain = !w->claim_fn && !w->penalty && !w->eclock && !w->berr && w->decode == 0 &&
                     (!w->read_fn) == (!w->write_fn);
        if (whole && plain)
            island->direct[p] = w;
    }
    island->direct_valid = 1;
}

// Run it after the devices are bound, or their windows count as faults. One window can add two
// faults; a null island gives 0.
uint32_t io_island_check_windows(const io_island_t *island, const char *model_id)
{
    uint32_t faults = 0;
    for (const io_island_window_t *w = island ? island->windows : nullptr; w && w->name; w++) {
        const char *name = window_name(w);
        // Missing wait costs are reported only until io_island_finalize has run.
        if (!island->finalized && !w->penalty && !w->eclock && !w->berr) {
            faults++;
            log_printf(system_log(), 0,
                       "Error: %s I/O window '%s' ($%05X-$%05X) declares no bus penalty -- set "
                       "one, mark it .esync, or mark it .berr if the cycle never completes",
                       model_id, name, w->start, w->end);
        }
        if ((!w->read_fn) != (!w->write_fn)) {
            faults++;
            log_printf(system_log(), 0,
                       "Error: %s I/O window '%s' ($%05X-$%05X) sets only one of read_fn / "
                       "write_fn",
                       model_id, name, w->start, w->end);
        }
        if (!w->read_fn && !w->write_fn && !w->berr &&
            (w->route >= IO_ISLAND_ROUTES || !island->devices[w->route].ops)) {
            faults++;
            log_printf(system_log(), 0,
                       "Error: %s I/O window '%s' ($%05X-$%05X) routes to %s, which this machine "
                       "never bound -- the window will read $%02X forever",
                       model_id, name, w->start, w->end, route_name(w->route), island->unwired);
        }
    }
    return faults;
}

// The lambdas capture nothing and so convert to plain function pointers; the data pointer
// registered with them must be the island itself.
void io_island_handlers_init(memory_ops_t *ops)
{
    ops->read8 = [](void *d, uint32_t o) { return io_island_read8(as_island(d), o); };
    ops->read16 = [](void *d, uint32_t o) { return io_island_read16(as_island(d), o); };
    ops->read32 = [](void *d, uint32_t o) { return io_island_read32(as_island(d), o); };
    ops->write8 = [](void *d, uint32_t o, uint8_t v) { io_island_write8(as_island(d), o, v); };
    ops->write16 = [](void *d, uint32_t o, uint16_t v) { io_island_write16(as_island(d), o, v); };
    ops->write32 = [](void *d, uint32_t o, uint32_t v) { io_island_write32(as_island(d), o, v); };
    ops->peek8 = [](void *d, uint32_t o) { return io_island_peek8(as_island(d), o); };
    ops->peek16 = [](void *d, uint32_t o) { return io_island_peek16(as_island(d), o); };
    ops->peek32 = [](void *d, uint32_t o) { return io_island_peek32(as_island(d), o); };
}

// ---- The direct path ----------------------------------------------------------------

namespace {

// A page the direct table names goes straight to its window (offset inside
// the window); any other page, or a route without handlers, through the
// decode.
uint8_t direct_access(io_island_t *island, uint32_t offset, Access kind, uint8_t value)
{
    // The offset is not mirrored here. Pages past page_count have no entry, so such addresses go
    // to access(), which applies the mask.
    const io_island_window_t *w = island->direct_valid && (offset >> 12) < IO_ISLAND_PAGES
                                      ? island->direct[offset >> 12]
                                      : nullptr;
    const io_island_device_t *d =
        w && !w->read_fn && w->route < IO_ISLAND_ROUTES ? &island->devices[w->route] : nullptr;
    if (!w || (!w->read_fn && (!d || !d->ops)))
        return access(island, offset, kind, value, nullptr);
    config_t *m = island->machine;
    uint32_t reg = offset - w->start;
    if (w->read_fn) {
        if (kind == Access::write) {
            // Needs no null test, because a window with only one of the two functions never enters
            // the table.
            w->write_fn(m, reg, offset, value);
            return 0;
        }
        return (kind == Access::peek && w->peek_fn ? w->peek_fn : w->read_fn)(m, reg, offset);
    }
    const memory_ops_t *ops = d->ops;
    if (kind == Access::write) {
        if (ops->write8)
            ops->write8(d->data, reg, value);
        return 0;
    }
    if (kind == Access::peek && ops->peek8)
        return ops->peek8(d->data, reg);
    return ops->read8 ? ops->read8(d->data, reg) : 0xFF;
}

}  // namespace

// Windows with a penalty or E-clock wait are not in the direct table, so they are still charged
// through access().
uint8_t io_island_fast_read8(io_island_t *island, uint32_t offset)
{
    return direct_access(island, offset, Access::read, 0);
}

uint8_t io_island_fast_peek8(io_island_t *island, uint32_t offset)
{
    return direct_access(island, offset, Access::peek, 0);
}

void io_island_fast_write8(io_island_t *island, uint32_t offset, uint8_t value)
{
    direct_access(island, offset, Access::write, value);
}
