#include "machines/m68k/io_island.h"

#include "core/cpu/cpu.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/system.h"

namespace {

log_category_t *island_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

const io_island_window_t *find(const io_island_t *island, uint32_t offset)
{
    for (const io_island_window_t *w = island->windows; w && w->name; w++)
        if (offset >= w->start && offset <= w->end)
            return w;
    return nullptr;
}

uint32_t select(const io_island_window_t *w, uint32_t offset, bool write)
{
    uint32_t rel = offset - w->start;
    switch (w->decode) {
    case IO_ISLAND_EVEN:
        return rel & ~1u;
    case IO_ISLAND_FIXED:
        return write ? w->fixed >> 16 : w->fixed & 0xFFFF;
    case IO_ISLAND_VIA:
        return (rel >> 9) & 15;
    case IO_ISLAND_NIBBLE:
        return (rel >> 4) & 15;
    default:
        return rel;
    }
}

// The device behind an access, or NULL for an unwired offset (logged once)
// or a bus-error window (the bus error raised).
const io_island_device_t *route(io_island_t *island, uint32_t *offset, bool write)
{
    if (island->bus_error_last > island->bus_error_first && *offset >= island->bus_error_first &&
        *offset <= island->bus_error_last) {
        memory_bus_error(island->io_base + *offset, write);
        return nullptr;
    }
    uint32_t o = *offset & island->mirror_mask;
    const io_island_window_t *w = find(island, o);
    if (w && w->eclock)
        memory_eclock_wait();
    else if (w && w->penalty)
        memory_io_penalty(w->penalty);
    if (w && w->berr) {
        memory_bus_error(island->io_base + *offset, write);
        return nullptr;
    }
    const io_island_device_t *d =
        w && w->route < IO_ISLAND_ROUTES ? &island->devices[w->route] : nullptr;
    if (!d || !d->ops) {
        if (!island->unwired_logged) {
            island->unwired_logged = 1;
            log_printf(island_log(), 1, "I/O island: unwired offset $%05X (%s)", o,
                       write ? "write" : "read");
        }
        return nullptr;
    }
    *offset = select(w, o, write);
    return d;
}

uint8_t island_read8(void *data, uint32_t offset)
{
    auto *island = static_cast<io_island_t *>(data);
    const io_island_device_t *d = route(island, &offset, false);
    if (!d || !d->ops->read8)
        return island->unwired;
    return d->ops->read8(d->data, offset);
}

uint8_t island_peek8(void *data, uint32_t offset)
{
    auto *island = static_cast<io_island_t *>(data);
    uint32_t o = offset & island->mirror_mask;
    const io_island_window_t *w = find(island, o);
    if (!w || w->berr || w->route >= IO_ISLAND_ROUTES)
        return island->unwired;
    const io_island_device_t *d = &island->devices[w->route];
    if (!d->ops || !d->ops->peek8)
        return island->unwired;
    return d->ops->peek8(d->data, select(w, o, false));
}

void island_write8(void *data, uint32_t offset, uint8_t value)
{
    auto *island = static_cast<io_island_t *>(data);
    const io_island_device_t *d = route(island, &offset, true);
    if (d && d->ops->write8)
        d->ops->write8(d->data, offset, value);
}

}  // namespace

void io_island_build(io_island_t *island, config_t *machine, const io_island_window_t *windows,
                     uint32_t mirror_mask, uint8_t unwired)
{
    island->machine = machine;
    island->windows = windows;
    island->mirror_mask = mirror_mask;
    island->unwired = unwired;
    island->unwired_logged = 0;
}

void io_island_check_windows(const io_island_t *island, const char *model_id)
{
    for (const io_island_window_t *w = island->windows; w && w->name; w++) {
        if (w->end < w->start || w->route >= IO_ISLAND_ROUTES)
            log_printf(island_log(), 0, "%s: I/O window \"%s\" is malformed", model_id, w->name);
        for (const io_island_window_t *v = w + 1; v->name; v++)
            if (v->start <= w->end && w->start <= v->end &&
                !(v->start <= w->start && w->end <= v->end))
                log_printf(island_log(), 0, "%s: I/O windows \"%s\" and \"%s\" overlap", model_id,
                           w->name, v->name);
    }
}

void io_island_handlers_init(memory_ops_t *ops)
{
    *ops = {};
    ops->read8 = island_read8;
    ops->write8 = island_write8;
    ops->peek8 = island_peek8;
}
