// The bus-master memory port through which a DMA engine reads and writes
// guest memory: value accesses of 1, 2 or 4 bytes (big-endian guest values)
// and block copies. The board fills it; a missing block function is served
// by value calls and a missing value function by block calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct memport_t {
    uint32_t (*read_value)(void *user, uint32_t address, int size);
    void (*write_value)(void *user, uint32_t address, uint32_t value, int size);
    void (*read_block)(void *user, uint32_t address, uint8_t *buffer, size_t length);
    void (*write_block)(void *user, uint32_t address, const uint8_t *data, size_t length);
    void *user;
};

// True when any of the four functions is set (false for NULL).
bool memport_present(const memport_t *port);
// A 1-, 2- or 4-byte big-endian value (a wider size reads 4 bytes); 0 when
// the port has no function.
uint32_t memport_read(const memport_t *port, uint32_t address, int size);
void memport_write(const memport_t *port, uint32_t address, uint32_t value, int size);
// Guest memory into buffer (zeroes without a function), and bytes into
// guest memory; a NULL buffer does nothing.
void memport_read_block(const memport_t *port, uint32_t address, uint8_t *buffer, size_t length);
void memport_write_block(const memport_t *port, uint32_t address, const uint8_t *data,
                         size_t length);
