// The board I/O island: one handler set over a board's I/O window that
// routes each byte access to the window whose range holds its offset (after
// the mirror mask), with the register number that window's device expects.
// A window is served by its own routines (read_fn / write_fn, given the
// machine) or by a routed device's handler set; it may charge a bus penalty
// or an E-clock wait, raise a bus error (berr), or match only while its
// claim_fn agrees. Offsets outside every window read the island's unwired
// byte and log the first touch of each 4 KB page. Islands of 4 KB to 512 KB
// decode through a per-page index; PowerPC boards add a per-page table of
// windows that serve a page alone and plainly (io_island_finalize), so their
// own handlers can skip the decode. The 68K boards and the PowerPC boards
// share it.
//
// Window tables are static, in the boards' order of precedence (the first
// matching window wins), and end with a row whose name is NULL; a window
// covers start to end INCLUSIVE.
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

// A window's own routines: the register offset the window formed and the
// access offset the memory map delivered.
typedef uint8_t (*io_island_read_fn)(config_t *machine, uint32_t reg, uint32_t offset);
typedef void (*io_island_write_fn)(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
typedef bool (*io_island_claim_fn)(config_t *machine);

struct io_island_window_t {
    uint32_t start, end;  // island offsets, end inclusive
    uint8_t route;        // index into the island's device table (without own routines)
    uint16_t penalty;     // CPU cycles a bus access costs
    uint8_t decode;       // IO_ISLAND_*
    uint32_t fixed;       // IO_ISLAND_FIXED: read register (low half), write register (high half)
    const char *name;     // NULL ends the table
    uint8_t eclock;       // the access waits for the E clock
    uint8_t berr = 0;     // the cycle never completes: reads and writes raise a bus error
    io_island_read_fn read_fn = {};  // set together with write_fn, or neither
    io_island_write_fn write_fn = {};
    io_island_read_fn peek_fn = {};    // side-effect-free read; NULL: read_fn serves peeks
    io_island_claim_fn claim_fn = {};  // NULL: the window always matches
};

constexpr int IO_ISLAND_ROUTES = 16;
constexpr int IO_ISLAND_PAGES = 128;  // index pages: islands up to 512 KB

struct io_island_device_t {
    const memory_ops_t *ops;
    void *data;
};

struct io_island_t {
    config_t *machine;
    const io_island_window_t *windows;
    uint32_t mirror_mask;  // 2^n - 1: island offset = access offset AND mask
    uint8_t unwired;       // what unwired offsets, unbound routes and berr windows read
    uint32_t io_base;      // added to the access offset to form a bus error's address
    uint32_t bus_error_first, bus_error_last;  // access offsets, inclusive; empty when first > last
    io_island_device_t devices[IO_ISLAND_ROUTES];
    uint64_t unwired_read_seen[2], unwired_write_seen[2];             // first touch per 4 KB page
    uint8_t page_first[IO_ISLAND_PAGES], page_last[IO_ISLAND_PAGES];  // window numbers; 255 none
    uint8_t page_count;
    uint8_t index_valid;
    uint8_t finalized;
    uint8_t direct_valid;
    // Per page: the window that alone, wholly and plainly serves it.
    const io_island_window_t *direct[IO_ISLAND_PAGES];
};

// Clears the island (no bus-error base or range), stores the table and
// builds the page index (a table or mask the index cannot take is logged and
// decoded by a linear walk).
void io_island_build(io_island_t *island, config_t *machine, const io_island_window_t *windows,
                     uint32_t mirror_mask, uint8_t unwired);
// Marks the island finalized and builds its direct table.
void io_island_finalize(io_island_t *island);
// Logs every table fault (prefix: the model id) and returns their number:
// a missing bus penalty (unless finalized), one routine of the pair, a
// route this machine never bound.
uint32_t io_island_check_windows(const io_island_t *island, const char *model_id);
// The read, write and peek slots of 8, 16 and 32 bits; write_line is kept.
void io_island_handlers_init(memory_ops_t *ops);

// Accesses at an offset of the memory-map window (the island as data).
uint8_t io_island_read8(io_island_t *island, uint32_t offset);
uint8_t io_island_peek8(io_island_t *island, uint32_t offset);
void io_island_write8(io_island_t *island, uint32_t offset, uint8_t value);
// The same through the direct table first (PowerPC boards, after
// io_island_finalize): a page one window serves alone goes straight to it.
uint8_t io_island_fast_read8(io_island_t *island, uint32_t offset);
uint8_t io_island_fast_peek8(io_island_t *island, uint32_t offset);
void io_island_fast_write8(io_island_t *island, uint32_t offset, uint8_t value);
uint16_t io_island_read16(io_island_t *island, uint32_t offset);
uint32_t io_island_read32(io_island_t *island, uint32_t offset);
uint16_t io_island_peek16(io_island_t *island, uint32_t offset);
uint32_t io_island_peek32(io_island_t *island, uint32_t offset);
void io_island_write16(io_island_t *island, uint32_t offset, uint16_t value);
void io_island_write32(io_island_t *island, uint32_t offset, uint32_t value);
