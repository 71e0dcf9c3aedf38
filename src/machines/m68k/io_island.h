// The I/O island: one handler set over a board's I/O window that routes each
// access to the device whose window holds its offset, with the register
// number that device expects. Offsets outside every window read the island's
// unwired value.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"

struct config_t;

// How a window turns the offset into the device's register selection.
enum : uint8_t {
    IO_ISLAND_OFFSET = 0,  // the offset from the window start
    IO_ISLAND_EVEN = 1,    // the same with bit 0 cleared
    IO_ISLAND_FIXED = 2,   // reads the low half of fixed, writes the high half
    IO_ISLAND_VIA = 3,     // offset bits 9-12
    IO_ISLAND_NIBBLE = 4,  // offset bits 4-7
};

struct io_island_window_t {
    uint32_t start, end;  // island offsets, end inclusive
    uint8_t route;        // index into the island's device table
    uint16_t penalty;     // CPU cycles a bus access costs
    uint8_t decode;
    uint32_t fixed;
    const char *name;
    uint8_t eclock;  // the access waits for the E clock
};

constexpr int IO_ISLAND_ROUTES = 16;

struct io_island_device_t {
    const memory_ops_t *ops;
    void *data;
};

struct io_island_t {
    config_t *machine;
    const io_island_window_t *windows;  // ends with a row whose name is NULL
    uint32_t mirror_mask;
    uint8_t unwired;
    uint32_t io_base;
    uint32_t bus_error_first, bus_error_last;  // offsets; empty when last <= first
    io_island_device_t devices[IO_ISLAND_ROUTES];
    uint8_t unwired_logged;
};

void io_island_build(io_island_t *island, config_t *machine, const io_island_window_t *windows,
                     uint32_t mirror_mask, uint8_t unwired);
// Logs windows that overlap, run backwards or route to no device slot.
void io_island_check_windows(const io_island_t *island, const char *model_id);
void io_island_handlers_init(memory_ops_t *ops);
