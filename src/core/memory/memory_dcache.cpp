// The PowerPC line buffer.

#include "core/memory/memory_dcache.h"

#include <cstring>
#include <utility>

#include "core/memory/memory_direct.h"
#include "core/memory/memory_internal.h"

// Holds PowerPC cache lines between the instruction that zeroes them and their write to a device.
// memory_dcache_zero_line claims a line and makes its buffer the active one; the read and write
// hits then serve accesses by physical address, while the cache instructions look lines up by
// effective address. A line leaves by flush, invalidation, eviction, ageing or a partly
// overlapping access, and the active pointer goes back to null with the last one. Because a
// write-back calls device handlers, loops here read the active pointer again on each round.
memory_dcache_t *memory_dcache_active;

namespace {

// Clears the low five bits: 0x1234567B becomes 0x12345660.
constexpr uint32_t LINE_MASK = ~(MEMORY_DCACHE_LINE - 1);

void stamp(memory_dcache_t *b, memory_dcache_line_t *line)
{
    line->stamp = (uint32_t)++b->counter;
}

// Drops a line from the buffer; the buffer stops being current with its
// last line. The data stays for a write-back.
void drop(memory_dcache_t *b, memory_dcache_line_t *line)
{
    // The dirty flag is left alone on purpose, because drop_and_write_back reads it afterwards to
    // decide whether the data must go out.
    line->valid = 0;
    line->old = 0;
    if (--b->held <= 0) {
        b->held = 0;
        if (memory_dcache_active == b)
            memory_dcache_active = nullptr;
    }
}

// The line is invalidated before the device is called, so a handler that comes back to the buffer
// cannot hit the line being written.
void drop_and_write_back(memory_dcache_t *b, memory_dcache_line_t *line)
{
    drop(b, line);
    if (line->dirty)
        memory_dcache_write_back(line);
    line->dirty = 0;
}

memory_dcache_line_t *find_effective(uint32_t effective)
{
    memory_dcache_t *b = memory_dcache_active;
    if (!b)
        return nullptr;
    effective &= LINE_MASK;
    for (memory_dcache_line_t &line : b->lines)
        if (line.valid && line.effective == effective)
            return &line;
    return nullptr;
}

// The eight 32-bit device writes of a line (no write_line handler).
void write_words(const memory_ops_t *ops, void *data, uint32_t offset, const uint8_t *bytes,
                 bool lane_reversed)
{
    for (uint32_t unit = 0; unit < MEMORY_DCACHE_LINE; unit += 8) {
        const uint8_t *p = bytes + unit;
        // For a unit holding 00 to 07, the reversed case writes 0x07060504 and then 0x03020100, so
        // the device receives the eight bytes back to front.
        if (lane_reversed) {
            // Each 8-byte unit mirrored: its second half first, bytes reversed.
            memory_ops_write(ops, data, offset + unit,
                             __builtin_bswap32(memory_load_be<uint32_t>(p + 4)), 4);
            memory_ops_write(ops, data, offset + unit + 4,
                             __builtin_bswap32(memory_load_be<uint32_t>(p)), 4);
        } else {
            memory_ops_write(ops, data, offset + unit, memory_load_be<uint32_t>(p), 4);
            memory_ops_write(ops, data, offset + unit + 4, memory_load_be<uint32_t>(p + 4), 4);
        }
    }
}

// A hit test: serves an access that lies inside a held line; a line the
// access only partly overlaps is written back and dropped first.
memory_dcache_line_t *hit(uint32_t address, int size)
{
    // The 64-bit end keeps an access at the top of the address space from wrapping: 0xFFFFFFFC
    // plus 4 is 0x100000000.
    uint64_t a = address, end = a + (uint64_t)size;
    for (int k = 0; k < MEMORY_DCACHE_LINES; k++) {
        memory_dcache_t *b = memory_dcache_active;
        if (!b)
            return nullptr;
        memory_dcache_line_t *line = &b->lines[k];
        if (!line->valid)
            continue;
        uint64_t first = line->phys, last = first + MEMORY_DCACHE_LINE;
        // With a line at 0x1000, four bytes at 0x101C end at 0x1020 and are served. Four bytes at
        // 0x101E end at 0x1022, so the line is written out first and the device access that
        // follows sees its data.
        if (first <= a && end <= last) {
            stamp(b, line);
            return line;
        }
        if (first < end && a < last)
            drop_and_write_back(b, line);
    }
    return nullptr;
}

}  // namespace

// Picks the line already held for this physical address, else a free one, else a victim. A null
// buffer is ignored.
void memory_dcache_zero_line(memory_dcache_t *buffer, uint32_t phys, uint32_t effective)
{
    if (!buffer)
        return;
    phys &= LINE_MASK;
    effective &= LINE_MASK;
    memory_dcache_line_t *line = nullptr;
    if (memory_dcache_active == buffer)
        for (memory_dcache_line_t &l : buffer->lines)
            if (l.valid && l.phys == phys) {
                line = &l;
                break;
            }
    if (!line) {
        for (memory_dcache_line_t &l : buffer->lines)
            if (!l.valid) {
                line = &l;
                break;
            }
        if (!line) {
            // Evict the least recently stamped line.
            line = &buffer->lines[0];
            // Age is the unsigned distance from the counter, so the comparison survives
            // wrap-around. At counter 10, stamps 3 and 8 have ages 7 and 2, and the first is
            // evicted.
            for (memory_dcache_line_t &l : buffer->lines)
                if ((uint32_t)buffer->counter - l.stamp > (uint32_t)buffer->counter - line->stamp)
                    line = &l;
            drop_and_write_back(buffer, line);
        }
        // An eviction has just lowered the count and may have cleared the active pointer, so both
        // are set again here.
        buffer->held++;
        memory_dcache_active = buffer;
    }
    line->phys = phys;
    line->effective = effective;
    line->valid = 1;
    // Dirty from the start, so the zeros reach the device even if no store follows.
    line->dirty = 1;
    line->old = 0;
    stamp(buffer, line);
    std::memset(line->data, 0, sizeof line->data);
}

// Writes the data out but keeps the line valid for further hits. The write-back clears dirty, so a
// second store without new data sends nothing.
void memory_dcache_store_line(uint32_t effective)
{
    memory_dcache_line_t *line = find_effective(effective);
    if (!line)
        return;
    line->old = 0;
    stamp(memory_dcache_active, line);
    if (line->dirty)
        memory_dcache_write_back(line);
}

void memory_dcache_flush_line(uint32_t effective)
{
    if (memory_dcache_line_t *line = find_effective(effective))
        drop_and_write_back(memory_dcache_active, line);
}

// Discards the line without a write-back, so stores held in it do not reach the device.
void memory_dcache_invalidate_line(uint32_t effective)
{
    if (memory_dcache_line_t *line = find_effective(effective)) {
        drop(memory_dcache_active, line);
        line->dirty = 0;
    }
}

// Pending dirty data is discarded too, not written back.
void memory_dcache_reset(memory_dcache_t *buffer)
{
    if (!buffer)
        return;
    std::memset(buffer, 0, sizeof *buffer);
    if (memory_dcache_active == buffer)
        memory_dcache_active = nullptr;
}

void memory_dcache_age(void)
{
    for (int k = 0; k < MEMORY_DCACHE_LINES; k++) {
        memory_dcache_t *b = memory_dcache_active;
        if (!b)
            return;
        memory_dcache_line_t *line = &b->lines[k];
        if (!line->valid)
            continue;
        // The first pass marks a line old and the next writes it out, unless a store, a zeroing or
        // a store-line in between cleared the mark. Read hits renew the eviction stamp but not
        // this mark.
        if (line->old)
            drop_and_write_back(b, line);
        else
            line->old = 1;
    }
}

bool memory_dcache_read_hit(uint32_t address, int size, uint32_t *value)
{
    memory_dcache_line_t *line = hit(address, size);
    if (!line)
        return false;
    *value = memory_load(line->data + (address - line->phys), size);
    return true;
}

// The device sees nothing yet: the value waits in the line, in guest byte order, until the
// write-back. A miss leaves the access to the caller.
bool memory_dcache_write_hit(uint32_t address, int size, uint32_t value)
{
    memory_dcache_line_t *line = hit(address, size);
    if (!line)
        return false;
    memory_store(line->data + (address - line->phys), size, value);
    line->dirty = 1;
    line->old = 0;
    return true;
}

void memory_dcache_write_back(memory_dcache_line_t *line)
{
    // Cleared before the handler runs, so a nested write-back does not send the line twice. The
    // line's validity is not touched; dropping it is the caller's task.
    line->dirty = 0;
    memory_t *m = memory_current;
    uint32_t p = line->phys, page = p >> MEMORY_PAGE_SHIFT;
    if (!m || page >= m->page_count)
        return;
    // A direct record takes precedence over the page table entry, and it alone can ask for lane
    // reversal.
    if (memory_direct_t *rec = memory_direct_page(page)) {
        uint32_t offset = rec->offset + (p & MEMORY_PAGE_MASK);
        if (rec->ops->write_line) {
            // The mirroring works on a copy, because after memory_dcache_store_line the line stays
            // valid and must keep guest byte order.
            uint8_t bytes[MEMORY_DCACHE_LINE];
            std::memcpy(bytes, line->data, sizeof bytes);
            if (rec->lane_reversed)
                for (uint32_t unit = 0; unit < MEMORY_DCACHE_LINE; unit += 8)
                    for (int i = 0; i < 4; i++)
                        std::swap(bytes[unit + i], bytes[unit + 7 - i]);
            rec->ops->write_line(rec->data, offset, bytes);
        } else {
            write_words(rec->ops, rec->data, offset, line->data, rec->lane_reversed != 0);
        }
        return;
    }
    const memory_page_t *pg = &m->pages[page];
    if (!pg->ops)
        return;
    if (pg->ops->write_line)
        pg->ops->write_line(pg->data, p - pg->base, line->data);
    else
        write_words(pg->ops, pg->data, p - pg->base, line->data, false);
}
