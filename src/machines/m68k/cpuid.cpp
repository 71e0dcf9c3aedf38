/*
 * Serves a 4 KB memory page whose last long word reads as a fixed value and whose other bytes read
 * as fill. Wider reads are built from cpuid_byte, except long reads in short-read mode; writes are
 * logged and dropped.
 */
#include "machines/m68k/cpuid.h"

#include "core/object/log.h"

namespace {

log_category_t *board_log()
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

uint8_t cpuid_byte(const cpuid_t *c, uint32_t offset)
{
    // Wraps reads that run off the page: a long at $FFE takes two value bytes, then two fill bytes
    // from $000.
    offset &= CPUID_SIZE - 1;
    if ((offset & 0xFFC) != 0xFFC)
        return c->fill;
    // High byte first: with value $12345678, $FFC gives $12 and $FFF gives $78.
    return (uint8_t)(c->value >> (8 * (3 - (offset & 3))));
}

uint8_t read8(void *data, uint32_t offset)
{
    return cpuid_byte(static_cast<cpuid_t *>(data), offset);
}

uint16_t read16(void *data, uint32_t offset)
{
    const auto *c = static_cast<cpuid_t *>(data);
    return (uint16_t)(cpuid_byte(c, offset) << 8 | cpuid_byte(c, offset + 1));
}

uint32_t read32(void *data, uint32_t offset)
{
    const auto *c = static_cast<cpuid_t *>(data);
    // In this mode a long at $FFC gets the low word zero-extended: $12345678 reads as $00005678.
    if (c->short_read) {
        if ((offset & 0xFFC) == 0xFFC)
            return c->value & 0xFFFF;
        return c->fill * 0x01010101u;
    }
    return (uint32_t)cpuid_byte(c, offset) << 24 | (uint32_t)cpuid_byte(c, offset + 1) << 16 |
           (uint32_t)cpuid_byte(c, offset + 2) << 8 | cpuid_byte(c, offset + 3);
}

void ignore_write(uint32_t offset, uint32_t value)
{
    log_printf(board_log(), 2, "CPU-ID write $%03X = $%02X ignored (read-only)",
               offset & (CPUID_SIZE - 1), value & 0xFF);
}

void write8(void *, uint32_t offset, uint8_t value)
{
    ignore_write(offset, value);
}

void write16(void *, uint32_t offset, uint16_t value)
{
    ignore_write(offset, value);
}

void write32(void *, uint32_t offset, uint32_t value)
{
    ignore_write(offset, value);
}

}  // namespace

void cpuid_init(cpuid_t *cpuid, memory_t *map, uint32_t value)
{
    cpuid->value = value;
    cpuid->fill = 0xFF;
    cpuid->short_read = 0;
    // Clears the slots not set below, peeks included.
    cpuid->handlers = {};
    cpuid->handlers.read8 = read8;
    cpuid->handlers.read16 = read16;
    cpuid->handlers.read32 = read32;
    cpuid->handlers.write8 = write8;
    cpuid->handlers.write16 = write16;
    cpuid->handlers.write32 = write32;
    memory_map_add(map, CPUID_BASE, CPUID_SIZE, "CPU-ID", &cpuid->handlers, cpuid);
}
