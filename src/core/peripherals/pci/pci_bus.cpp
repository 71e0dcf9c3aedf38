// The PCI buses: windows, decoding, seating, interrupts and bus-master DMA.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_direct.h"
#include "core/object/log.h"
#include "core/peripherals/pci/pci.h"
#include "core/system.h"

namespace {

// Routes CPU accesses that fall in a bridge's windows to the device regions claiming them, and
// carries device interrupts and bus-master DMA back to the machine. An access enters through a
// window's handler table, is lane-adjusted, turned into a PCI address and looked up in that
// window's decode list, and the claiming region's own handlers finish it. The lists are caches:
// code that changes decoding raises this shared counter, and a window whose stored count differs
// rebuilds its list at its next lookup. Mapping a BAR or claiming a region therefore has no effect
// until pci_update_decode has evaluated the device's registers.
uint32_t decode_generation;

log_category_t *pci_log(void)
{
    static log_category_t *cat = log_category_get("pci");
    return cat;
}

uint16_t swap16(uint16_t v)
{
    return (uint16_t)(v << 8 | v >> 8);
}

uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

// The unsigned subtraction tests both ends at once: with base $A0000 and size $20000, address
// $9FFFF gives $FFFFFFFF, which is not below the size. BAR entries carry mask 0 and match 0, so
// the second test holds for them at any address.
bool entry_hits(const pci_decode_entry_t &e, uint32_t address)
{
    return address - e.base < e.size && (address & e.mask) == e.match;
}

// The expansion ROM has no kind in the id's BAR table, which stops at index 5, so it must be
// handled before bars[index] is read.
bool bar_in_window(const pci_device_t *device, int index, const pci_window_t *w)
{
    if (index == PCI_ROM_BAR)
        return w->space == PCI_SPACE_MEMORY;
    bool io = device->id && device->id->bars[index].kind == PCI_BAR_IO;
    return io == (w->space == PCI_SPACE_IO);
}

// Collects the decoding regions of the window's space, in rising device number and with BARs ahead
// of fixed regions. find_entry takes the first hit, so this order decides who answers when regions
// overlap. A device adds at most 7 + 2 entries, which is how PCI_DECODE_ENTRIES is sized, so n
// needs no bound check.
void pci_window_rebuild_decode(pci_window_t *w)
{
    int n = 0;
    for (pci_device_t *device : w->bus->devices) {
        if (!device)
            continue;
        for (int i = 0; i < PCI_BARS; i++) {
            const pci_bar_map_t &map = device->bars[i];
            uint32_t size = pci_bar_size(device, i);
            if (map.present && map.decoding && size && bar_in_window(device, i, w))
                w->decode[n++] = {map.base, size, 0, 0, map.ops, map.opaque, 1};
        }
        for (const pci_fixed_region_t &f : device->fixed) {
            bool io = f.space == PCI_SPACE_IO;
            bool same = io ? w->space == PCI_SPACE_IO : f.space == w->space;
            if (f.ops && f.decoding && same)
                w->decode[n++] = {f.base, f.size, f.mask, f.match, f.ops, f.opaque, 0};
        }
    }
    w->decode_count = n;
    // Storing the current count marks the list as fresh; without it every lookup would rebuild.
    w->decode_generation = decode_generation;
}

// The returned pointer refers into the window's own list and is good only until the next rebuild.
const pci_decode_entry_t *find_entry(pci_window_t *w, uint32_t address)
{
    if (w->decode_generation != decode_generation)
        pci_window_rebuild_decode(w);
    for (int i = 0; i < w->decode_count; i++)
        if (entry_hits(w->decode[i], address))
            return &w->decode[i];
    return nullptr;
}

// The lane-adjusted offset of an access of size bytes.
uint32_t lane_offset(const pci_window_t *w, uint32_t offset, int size)
{
    // On reversed lanes an access moves to the mirrored place in its 8-byte group: a byte at 0
    // goes to 7 (0 ^ 7), a 16-bit access at 2 goes to 4 (2 ^ 6) and a 32-bit access at 0 goes to 4
    // (0 ^ 4).
    return w->bus->lanes_reversed ? offset ^ (uint32_t)(8 - size) : offset;
}

// Without a hook an unclaimed access raises a bus error; a hook that returns false suppresses it,
// and a read then yields all ones. The offset passed in is already lane-adjusted, so the logged
// and reported address is too.
uint32_t unclaimed(pci_window_t *w, uint32_t offset, bool write)
{
    uint32_t address = w->cpu_base + offset;
    log_printf(pci_log(), 4, "%s: unclaimed %s $%08X", w->name, write ? "write" : "read", address);
    pci_bus_t *bus = w->bus;
    if (!bus->unclaimed_hook || bus->unclaimed_hook(bus->unclaimed_user, write ? 1 : 0))
        memory_bus_error(address, write);
    return 0xFFFFFFFF;
}

// Reads for inspection. It prefers the peek handler of the access size, then joins narrower peeks
// with the lowest offset in the highest byte, and calls the ordinary read handler only when the
// table has no usable peek.
uint32_t peek_value(const pci_decode_entry_t *e, uint32_t off, int size)
{
    const memory_ops_t *ops = e->ops;
    void *o = e->opaque;
    if (size == 1)
        return ops->peek8 ? ops->peek8(o, off) : ops->read8(o, off);
    if (size == 2) {
        if (ops->peek16)
            return ops->peek16(o, off);
        if (ops->peek8)
            return (uint32_t)ops->peek8(o, off) << 8 | ops->peek8(o, off + 1);
        return ops->read16(o, off);
    }
    if (ops->peek32)
        return ops->peek32(o, off);
    if (ops->peek16)
        return (uint32_t)ops->peek16(o, off) << 16 | ops->peek16(o, off + 2);
    if (ops->peek8)
        return (uint32_t)ops->peek8(o, off) << 24 | (uint32_t)ops->peek8(o, off + 1) << 16 |
               (uint32_t)ops->peek8(o, off + 2) << 8 | ops->peek8(o, off + 3);
    return ops->read32(o, off);
}

// The second half of lane reversal, paired with lane_offset. A 32-bit read at 0 fetches device
// bytes 4 to 7 and swaps them, so its top byte is device byte 7, the same one a byte read at 0
// gets through 0 ^ 7. Changing one half without the other would make access sizes disagree.
uint32_t swap_value(const pci_window_t *w, uint32_t value, int size)
{
    if (!w->bus->lanes_reversed)
        return value;
    return size == 2 ? swap16((uint16_t)value) : size == 4 ? swap32(value) : value;
}

uint32_t pci_window_read(pci_window_t *w, uint32_t offset, int size, bool peek)
{
    uint32_t o = lane_offset(w, offset, size);
    // The mask is applied to the lane-adjusted offset, before the PCI base is added; address bits
    // outside the mask are dropped, so the window repeats the same PCI range.
    uint32_t address = w->pci_base + (o & w->mask);
    const pci_decode_entry_t *e = find_entry(w, address);
    uint32_t ones = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFF;
    if (!e) {
        // A peek must leave the machine undisturbed, so it skips the log, the hook and the bus
        // error and just returns all ones in the access width.
        if (!peek)
            unclaimed(w, o, false);
        return ones;
    }
    uint32_t off = address - e->base;
    uint32_t value;
    if (peek)
        value = peek_value(e, off, size);
    else if (size == 1)
        value = e->ops->read8(e->opaque, off);
    else if (size == 2)
        value = e->ops->read16(e->opaque, off);
    else
        value = e->ops->read32(e->opaque, off);
    return swap_value(w, value, size);
}

void window_write(pci_window_t *w, uint32_t offset, uint32_t value, int size)
{
    uint32_t o = lane_offset(w, offset, size);
    uint32_t address = w->pci_base + (o & w->mask);
    const pci_decode_entry_t *e = find_entry(w, address);
    if (!e) {
        unclaimed(w, o, true);
        return;
    }
    uint32_t off = address - e->base;
    // The value is swapped at its full width before it is narrowed for the handler, mirroring the
    // read path, so a value written and read back at the same size comes out unchanged.
    value = swap_value(w, value, size);
    if (size == 1)
        e->ops->write8(e->opaque, off, (uint8_t)value);
    else if (size == 2)
        e->ops->write16(e->opaque, off, (uint16_t)value);
    else
        e->ops->write32(e->opaque, off, value);
}

// Besides serving byte reads, this function's address is the mark by which pci_window_direct_page
// recognises a handler table as a PCI window.
uint8_t pci_window_read8(void *w, uint32_t offset)
{
    return (uint8_t)pci_window_read(static_cast<pci_window_t *>(w), offset, 1, false);
}
uint16_t pci_window_read16(void *w, uint32_t offset)
{
    return (uint16_t)pci_window_read(static_cast<pci_window_t *>(w), offset, 2, false);
}
uint32_t pci_window_read32(void *w, uint32_t offset)
{
    return pci_window_read(static_cast<pci_window_t *>(w), offset, 4, false);
}
uint8_t pci_window_peek8(void *w, uint32_t offset)
{
    return (uint8_t)pci_window_read(static_cast<pci_window_t *>(w), offset, 1, true);
}
uint16_t pci_window_peek16(void *w, uint32_t offset)
{
    return (uint16_t)pci_window_read(static_cast<pci_window_t *>(w), offset, 2, true);
}
uint32_t pci_window_peek32(void *w, uint32_t offset)
{
    return pci_window_read(static_cast<pci_window_t *>(w), offset, 4, true);
}
void pci_window_write8(void *w, uint32_t offset, uint8_t value)
{
    window_write(static_cast<pci_window_t *>(w), offset, value, 1);
}
void pci_window_write16(void *w, uint32_t offset, uint16_t value)
{
    window_write(static_cast<pci_window_t *>(w), offset, value, 2);
}
void pci_window_write32(void *w, uint32_t offset, uint32_t value)
{
    window_write(static_cast<pci_window_t *>(w), offset, value, 4);
}

// Passes a 32-byte line to the device in one call when the device offers write_line and the whole
// line lands in one region; otherwise it sends eight 32-bit writes. Both routes put the bytes in
// the same places.
void pci_window_write_line(void *data, uint32_t offset, const uint8_t *line)
{
    auto *w = static_cast<pci_window_t *>(data);
    uint32_t first = w->pci_base + (offset & w->mask);
    uint32_t last = w->pci_base + ((offset + 31) & w->mask);
    const pci_decode_entry_t *a = find_entry(w, first);
    if (a && a->ops->write_line) {
        const pci_decode_entry_t *b = find_entry(w, last);
        // Both ends must belong to the same handlers and lie exactly 31 bytes apart inside the
        // region. This rejects a line that crosses into another region or wraps at the window's
        // mask.
        if (b && b->ops == a->ops && b->opaque == a->opaque &&
            last - b->base == first - a->base + 31) {
            uint8_t bytes[32];
            // Reversal mirrors bytes within each 8-byte group, so line[0] goes to bytes[7] and
            // line[8] to bytes[15]. The line's start offset stays as it is, because the full
            // groups map onto themselves.
            for (int k = 0; k < 32; k++)
                bytes[w->bus->lanes_reversed ? k ^ 7 : k] = line[k];
            a->ops->write_line(a->opaque, first - a->base, bytes);
            return;
        }
    }
    // Each word is built with its first byte on top and goes through the normal write path, which
    // does the lane adjustment and deals with unclaimed addresses word by word.
    for (uint32_t i = 0; i < 32; i += 4)
        pci_window_write32(w, offset + i,
                           (uint32_t)line[i] << 24 | (uint32_t)line[i + 1] << 16 |
                               (uint32_t)line[i + 2] << 8 | line[i + 3]);
}

// Lets the memory code call a BAR's handlers without passing through the window. The record
// freezes the current decode and lane mode, which is why pci_update_decode and pci_set_byte_lanes
// call memory_invalidate_direct_pages.
bool pci_window_direct_page(const memory_ops_t *ops, void *data, uint32_t page_offset,
                            memory_direct_t *record)
{
    if (!ops || ops->read8 != pci_window_read8)
        return false;
    // A null record asks only whether the handlers belong to a PCI window, so no lookup is made.
    if (!record)
        return true;
    auto *w = static_cast<pci_window_t *>(data);
    uint32_t d = page_offset & w->mask;
    // The offsets of the page's first and last byte are masked separately; if their distance is no
    // longer a page less one, the mask folds the page and it has no single linear offset.
    uint32_t c = (page_offset + MEMORY_PAGE_SIZE - 1) & w->mask;
    if (c - d != MEMORY_PAGE_SIZE - 1)
        return false;
    const pci_decode_entry_t *a = find_entry(w, w->pci_base + d);
    const pci_decode_entry_t *b = find_entry(w, w->pci_base + c);
    // Fixed regions are excluded because their mask and match can turn down addresses in the
    // middle of a page, a test that a direct record does not carry.
    if (!a || !b || !a->is_bar || !b->is_bar || a->ops != b->ops || a->opaque != b->opaque)
        return false;
    uint32_t start = w->pci_base + d - a->base;
    if (w->pci_base + c - b->base != start + MEMORY_PAGE_SIZE - 1)
        return false;
    record->ops = a->ops;
    record->data = a->opaque;
    record->offset = start;
    record->lane_reversed = w->bus->lanes_reversed;
    return true;
}

// Copies of every seated device, so that a card's hook may seat or unseat.
int collect(pci_t *pci, pci_device_t *out[128])
{
    // Four buses of 32 devices make 128 at most, so the limit on n never drops a device. Raising
    // PCI_MAX_BUSES or PCI_DEVICES means enlarging this array and the one in pci_redecode_all.
    int n = 0;
    for (int b = 0; pci && b < pci->bus_count; b++)
        for (pci_device_t *device : pci->buses[b]->devices)
            if (device && n < 128)
                out[n++] = device;
    return n;
}

// Only seated slot cards, slots 1 to 15, reach the board's pci_irq operation; a board device with
// slot 0 is ignored silently, as is a machine whose model has no such operation.
void raise_irq(pci_device_t *device, int level)
{
    if (!device || !device->bus || device->slot < 1 || device->slot > 15)
        return;
    config_t *machine = device->bus->machine;
    if (machine && machine->model && machine->model->ops && machine->model->ops->pci_irq)
        machine->model->ops->pci_irq(machine, (int)device->slot, level);
}

}  // namespace

uint32_t pci_decode_generation(void)
{
    return decode_generation;
}

void pci_decode_generation_bump(void)
{
    decode_generation++;
}

const char *pci_device_name(pci_device_t *device)
{
    const char *name =
        device && device->ops && device->ops->name ? device->ops->name(device) : nullptr;
    return name ? name : "device";
}

pci_bus_t *pci_add_bus(pci_t *pci, const char *name, int bus_number)
{
    if (!pci || pci->bus_count >= PCI_MAX_BUSES)
        return nullptr;
    // The zeroed block is the bus's valid starting state: no devices, no windows, straight lanes
    // and no unclaimed hook.
    auto *bus = static_cast<pci_bus_t *>(std::calloc(1, sizeof(pci_bus_t)));
    if (!bus)
        return nullptr;
    bus->owner = pci;
    bus->machine = pci->machine;
    std::snprintf(bus->name, sizeof bus->name, "%s", name ? name : "PCI");
    bus->number = bus_number;
    pci->buses[pci->bus_count++] = bus;
    return bus;
}

// Bus numbers are not checked for duplicates when buses are added; the one added first is found.
pci_bus_t *pci_find_bus(pci_t *pci, int bus_number)
{
    for (int i = 0; pci && i < pci->bus_count; i++)
        if (pci->buses[i]->number == bus_number)
            return pci->buses[i];
    return nullptr;
}

void pci_window_add(pci_bus_t *bus, uint32_t space, uint32_t cpu_base, uint32_t size,
                    uint32_t pci_base, uint32_t mask, const char *name)
{
    if (!bus)
        return;
    if (!name)
        name = "PCI window";
    if (bus->window_count >= PCI_MAX_WINDOWS) {
        log_printf(pci_log(), 0, "%s: no free window slot for '%s' (PCI_MAX_WINDOWS = %d); dropped",
                   bus->name, name, PCI_MAX_WINDOWS);
        return;
    }
    // The window lives inside the bus object, and the memory map is given pointers to it and to
    // its handler table, so the bus must stay at its address while the mapping is in use.
    pci_window_t *w = &bus->windows[bus->window_count++];
    w->bus = bus;
    w->space = space;
    w->cpu_base = cpu_base;
    w->size = size;
    w->pci_base = pci_base;
    w->mask = mask;
    std::snprintf(w->name, sizeof w->name, "%s", name);
    w->handlers = {pci_window_read8,   pci_window_read16,    pci_window_read32, pci_window_write8,
                   pci_window_write16, pci_window_write32,   pci_window_peek8,  pci_window_peek16,
                   pci_window_peek32,  pci_window_write_line};
    w->decode_count = 0;
    // One less than the current count can't equal it, so the empty list is rebuilt at the first
    // lookup.
    w->decode_generation = decode_generation - 1;
    memory_t *memory = bus->machine ? bus->machine->memory : nullptr;
    memory_map_add(memory, cpu_base, size, w->name, &w->handlers, w);
    memory_set_direct_resolver(memory, pci_window_direct_page);
}

void pci_set_byte_lanes(pci_bus_t *bus, bool reversed)
{
    // Direct page records hold a copy of the lane mode, so they are dropped here, even when the
    // call turns out to change nothing. The decode lists can stay, since they hold PCI addresses
    // that don't depend on lanes.
    memory_invalidate_direct_pages();
    if (!bus || bus->lanes_reversed == (reversed ? 1 : 0))
        return;
    bus->lanes_reversed = reversed ? 1 : 0;
    log_printf(pci_log(), 1, "%s: byte lanes %s", bus->name,
               reversed ? "REVERSED (little-endian client)" : "straight (big-endian)");
}

bool pci_byte_lanes_reversed(const pci_bus_t *bus)
{
    return bus && bus->lanes_reversed;
}

void pci_set_unclaimed_hook(pci_bus_t *bus, pci_unclaimed_hook_t hook, void *user)
{
    if (!bus)
        return;
    bus->unclaimed_hook = hook;
    bus->unclaimed_user = user;
}

bool pci_bus_has_devices(const pci_bus_t *bus)
{
    for (int i = 0; bus && i < PCI_DEVICES; i++)
        if (bus->devices[i])
            return true;
    return false;
}

uint32_t pci_config_read(pci_bus_t *bus, int device_number, int function, int reg)
{
    if (!bus || device_number < 0 || device_number >= PCI_DEVICES || function != 0 ||
        !bus->devices[device_number])
        return 0xFFFFFFFF;
    // The register number is cut down to its 32-bit boundary, so $06 reads the register at $04;
    // picking the bytes out of it is left to the caller.
    return pci_config_read_reg(bus->devices[device_number], reg & 0xFC);
}

void pci_config_write(pci_bus_t *bus, int device_number, int function, int reg, int lane,
                      uint8_t byte)
{
    if (!bus || device_number < 0 || device_number >= PCI_DEVICES || function != 0 ||
        !bus->devices[device_number])
        return;
    pci_config_write_reg(bus->devices[device_number], reg & 0xFC, lane, byte);
}

// A refused device keeps its old bus and number. On success the links are set before
// pci_update_decode runs, because that may call the card's bar_changed, which can then already
// rely on device->bus.
void pci_seat_device(pci_bus_t *bus, pci_device_t *device, int device_number)
{
    if (!bus || !device || device_number < 0 || device_number >= PCI_DEVICES)
        return;
    if (pci_device_t *taken = bus->devices[device_number]) {
        const char *name = taken->ops && taken->ops->name ? taken->ops->name(taken) : nullptr;
        log_printf(pci_log(), 0, "%s: device %d already seated by '%s'", bus->name, device_number,
                   name ? name : "?");
        return;
    }
    device->bus = bus;
    device->device_number = (uint32_t)device_number;
    bus->devices[device_number] = device;
    decode_generation++;
    pci_update_decode(device);
}

void pci_map_bar(pci_device_t *device, int index, const memory_ops_t *handlers, void *opaque)
{
    if (!device || index < 0 || index >= PCI_BARS)
        return;
    pci_bar_map_t &map = device->bars[index];
    map.present = handlers ? 1 : 0;
    map.ops = handlers;
    map.opaque = opaque;
    // Clearing the decoded state makes the next pci_update_decode see a change, so a BAR that is
    // already programmed and enabled decodes again with the new handlers and bar_changed is
    // called.
    map.decoding = 0;
    map.base = 0;
    decode_generation++;
}

// Takes the first free entry, one whose ops is null, which is why null handlers are refused. The
// region starts out not decoding; pci_update_decode switches it on from the command register.
void pci_claim_fixed_region(pci_device_t *device, uint32_t space, uint32_t base, uint32_t size,
                            uint32_t mask, uint32_t match, const memory_ops_t *handlers,
                            void *opaque)
{
    if (!size || !device || !handlers)
        return;
    for (pci_fixed_region_t &f : device->fixed) {
        if (f.ops)
            continue;
        f = {handlers, opaque, space, base, size, mask, match, 0};
        decode_generation++;
        return;
    }
    log_printf(pci_log(), 0, "%s: no free fixed-region slot (PCI_FIXED_REGIONS = %d)",
               pci_device_name(device), PCI_FIXED_REGIONS);
}

// Brings the bus's view in line with the device's configuration registers. Direct pages and decode
// lists are made stale on each call, even for a null device, while logging and bar_changed happen
// only for regions whose state really differs.
void pci_update_decode(pci_device_t *device)
{
    memory_invalidate_direct_pages();
    decode_generation++;
    if (!device)
        return;
    for (pci_fixed_region_t &f : device->fixed) {
        if (!f.ops)
            continue;
        bool io = f.space == PCI_SPACE_IO;
        uint8_t on = (device->cfg.command & (io ? PCI_CMD_IO_EN : PCI_CMD_MEMORY_EN)) ? 1 : 0;
        if (on == f.decoding)
            continue;
        f.decoding = on;
        log_printf(pci_log(), 2, "%s: fixed %s region $%08X+$%X %s", pci_device_name(device),
                   io ? "I/O" : "memory", f.base, f.size, on ? "decodes" : "no longer decodes");
    }
    for (int i = 0; i < PCI_BARS; i++) {
        pci_bar_map_t &map = device->bars[i];
        if (!map.present)
            continue;
        bool decodes = pci_bar_decodes(device, i);
        // A BAR that does not decode counts as base 0, so reprogramming it while its space is
        // disabled is no change. Moving a live BAR from $80000000 to $81000000 reports the new
        // base with decodes true; disabling its space then reports base 0 with false.
        uint32_t base = decodes ? pci_bar_base(device, i) : 0;
        if ((map.decoding != 0) == decodes && map.base == base)
            continue;
        uint32_t old = map.base;
        map.decoding = decodes ? 1 : 0;
        map.base = base;
        if (decodes)
            log_printf(pci_log(), 2, "%s: BAR %d decodes at $%08X", pci_device_name(device), i,
                       base);
        else
            log_printf(pci_log(), 2, "%s: BAR %d no longer decodes, was at $%08X",
                       pci_device_name(device), i, old);
        // Called after the map holds the new state, so a card that asks pci_bar_decoded_base from
        // its hook gets the new base.
        if (device->ops && device->ops->bar_changed)
            device->ops->bar_changed(device, i, base, decodes);
    }
}

void pci_redecode_all(pci_t *pci)
{
    pci_device_t *devices[128];
    // The device pointers are gathered first because pci_update_decode can call a card's
    // bar_changed, which may alter the device tables being walked.
    int n = collect(pci, devices);
    for (int i = 0; i < n; i++)
        pci_update_decode(devices[i]);
}

uint32_t pci_bar_decoded_base(const pci_device_t *device, int index)
{
    if (!device || index < 0 || index >= PCI_BARS || !device->bars[index].decoding)
        return 0;
    return device->bars[index].base;
}

void pci_irq_assert(pci_device_t *device)
{
    raise_irq(device, 1);
}

void pci_irq_deassert(pci_device_t *device)
{
    raise_irq(device, 0);
}

uint32_t pci_dma_read(pci_device_t *device, uint32_t address, uint8_t *buffer, uint32_t length)
{
    config_t *machine = device && device->bus ? device->bus->machine : nullptr;
    // A refused read still fills the buffer with $FF, so a caller that ignores the returned 0 sees
    // all ones and not stale data. A null buffer is accepted only on this path.
    if (!machine || !(device->cfg.command & BUS_MASTER_EN)) {
        if (machine)
            log_printf(pci_log(), 1,
                       "%s: DMA %s of %u bytes at $%08X refused: BUS_MASTER_EN is clear",
                       pci_device_name(device), "read", length, address);
        if (buffer)
            std::memset(buffer, 0xFF, length);
        return 0;
    }
    bool reversed = device->bus->lanes_reversed;
    uint32_t ram = memory_ram_size(machine->memory);
    // Comparing ram - address with length avoids the overflow that address + length could have.
    // With $4000000 bytes of RAM, 32 bytes at $3FFFFF0 leave only 16, so that transfer takes the
    // bytewise path below.
    if (machine->memory && address < ram && ram - address >= length) {
        const uint8_t *src = memory_buffer_ptr(machine->memory, 0);
        // Runs only on reversed lanes, where each byte comes from its mirrored place in the 8-byte
        // group; the straight case is one memcpy.
        for (uint32_t i = 0; i < length && reversed; i++)
            buffer[i] = src[(address + i) ^ 7];
        if (!reversed)
            std::memcpy(buffer, src + address, length);
        return length;
    }
    // Transfers not wholly inside RAM go byte by byte through the memory map.
    for (uint32_t i = 0; i < length; i++)
        buffer[i] = memory_read_8(reversed ? (address + i) ^ 7 : address + i);
    return length;
}

uint32_t pci_dma_write(pci_device_t *device, uint32_t address, const uint8_t *buffer,
                       uint32_t length)
{
    config_t *machine = device && device->bus ? device->bus->machine : nullptr;
    if (!machine)
        return 0;
    // A refused write leaves guest memory untouched and returns 0, so the caller can tell it from
    // a completed transfer.
    if (!(device->cfg.command & BUS_MASTER_EN)) {
        log_printf(pci_log(), 1, "%s: DMA %s of %u bytes at $%08X refused: BUS_MASTER_EN is clear",
                   pci_device_name(device), "write", length, address);
        return 0;
    }
    bool reversed = device->bus->lanes_reversed;
    uint32_t ram = memory_ram_size(machine->memory);
    if (machine->memory && address < ram && ram - address >= length) {
        uint8_t *dst = memory_buffer_ptr(machine->memory, 0);
        for (uint32_t i = 0; i < length && reversed; i++)
            dst[(address + i) ^ 7] = buffer[i];
        if (!reversed)
            std::memcpy(dst + address, buffer, length);
        // Reversed lanes scatter the bytes within their 8-byte groups.
        uint32_t lo = reversed ? address & ~7u : address;
        // With reversed lanes, 4 bytes at $1003 land at $1004 down to $1001, outside the plain
        // range, so both ends are widened to 8-byte groups: lo is $1000 and hi is $1008. The sum
        // is 64-bit so that it can't wrap at the top of the address space.
        uint64_t hi =
            reversed ? ((uint64_t)address + length + 7) & ~7ull : (uint64_t)address + length;
        // The bytes were stored straight into the RAM buffer, bypassing the memory write
        // functions, so the touched range must be reported here. The end is capped at the RAM size
        // because rounding up may pass it.
        memory_host_write_notify(dst + lo, (size_t)((hi < ram ? hi : ram) - lo));
        return length;
    }
    if (reversed)
        for (uint32_t i = 0; i < length; i++)
            memory_write_8((address + i) ^ 7, buffer[i]);
    else
        memory_write_block(address, buffer, length);
    return length;
}
