// Bus-master accesses, each served by whichever half of the port exists.
#include "core/memory/memport.h"

bool memport_present(const memport_t *port)
{
    return port && (port->read_value || port->write_value || port->read_block || port->write_block);
}

uint32_t memport_read(const memport_t *port, uint32_t address, int size)
{
    if (!port)
        return 0;
    // A value function takes precedence and receives size unchanged; clipping to 0..4 applies only
    // to the block route.
    if (port->read_value)
        return port->read_value(port->user, address, size);
    if (!port->read_block)
        return 0;
    // A value wider than 4 bytes still reads 4; the block routine is asked
    // even for none.
    int n = size < 0 ? 0 : size > 4 ? 4 : size;
    // Starts as zeroes, so bytes the block routine leaves unwritten read as 0.
    uint8_t bytes[4] = {};
    port->read_block(port->user, address, bytes, (size_t)n);
    uint32_t value = 0;
    // The first byte ends up highest: 0x12, 0x34 give 0x1234.
    for (int i = 0; i < n; i++)
        value = value << 8 | bytes[i];
    return value;
}

void memport_write(const memport_t *port, uint32_t address, uint32_t value, int size)
{
    if (!port)
        return;
    if (port->write_value) {
        port->write_value(port->user, address, value, size);
        return;
    }
    if (!port->write_block)
        return;
    int n = size < 0 ? 0 : size > 4 ? 4 : size;
    uint8_t bytes[4] = {};
    // Fills from the last byte backwards: 0x1234 with size 2 stores 0x34 in bytes[1], then 0x12 in
    // bytes[0]. Higher bits of value are dropped.
    for (int i = n - 1; i >= 0; i--, value >>= 8)
        bytes[i] = (uint8_t)value;
    port->write_block(port->user, address, bytes, (size_t)n);
}

void memport_read_block(const memport_t *port, uint32_t address, uint8_t *buffer, size_t length)
{
    if (!port || !buffer)
        return;
    // Without a block routine the copy becomes one-byte value reads, whose addresses wrap at 32
    // bits.
    if (port->read_block) {
        port->read_block(port->user, address, buffer, length);
        return;
    }
    // The routines are looked up again for every byte.
    for (size_t i = 0; i < length; i++)
        buffer[i] =
            port->read_value ? (uint8_t)port->read_value(port->user, address + (uint32_t)i, 1) : 0;
}

void memport_write_block(const memport_t *port, uint32_t address, const uint8_t *data,
                         size_t length)
{
    if (!port || !data)
        return;
    if (port->write_block) {
        port->write_block(port->user, address, data, length);
        return;
    }
    // One call per byte in rising address order. With neither write function set, the data is
    // dropped without notice.
    for (size_t i = 0; i < length; i++)
        if (port->write_value)
            port->write_value(port->user, address + (uint32_t)i, data[i], 1);
}
