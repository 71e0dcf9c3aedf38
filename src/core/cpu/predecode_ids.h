// Handler ids of the 68K predecoded executors, shared by the four models: the
// first field of every predecoded entry. Each id has a display name (decode
// histogram, diagnostics) and an attribute byte that drives flag-liveness
// elision: a handler that computes condition flags is replaced by its
// "no-flags" twin at id + 1 when the next instruction overwrites all flags.
//
//   0            entry not decoded yet ("undecoded")
//   1            instruction straddling the end of the page ("cross")
//   2            instruction run by the generic tier ("generic")
//   3            end-of-page sentinel after the last entry of a block
//   4-15         not assigned
//   16-326       one generic-tier handler per instruction form, numbered in
//                the ASCII order of their names (ABCD_AY_AX ... UNPK_DY_DX)
//   327-1674     specialised handlers in 200 contiguous families; the id is
//                the family's first id plus the variant
//
// An id above 1674 is not a table handler.
#pragma once

#include <array>
#include <cstdint>

constexpr uint16_t M68K_HANDLER_UNDECODED = 0;
constexpr uint16_t M68K_HANDLER_CROSS = 1;
constexpr uint16_t M68K_HANDLER_GENERIC = 2;
constexpr uint16_t M68K_HANDLER_END = 3;
constexpr uint16_t M68K_HANDLER_GENERIC_FIRST = 16;
constexpr uint16_t M68K_HANDLER_GENERIC_LAST = 326;
constexpr uint16_t M68K_HANDLER_FAMILY_FIRST = 327;
constexpr uint16_t M68K_HANDLER_COUNT = 1675;  // ids 0 to 1674
constexpr int M68K_HANDLER_FAMILY_COUNT = 200;

// Attribute bits.
enum : uint8_t {
    M68K_ATTR_SETS_FLAGS = 1 << 0,  // the handler sets all the condition flags
    M68K_ATTR_FLAGS_LIVE = 1 << 1,  // the flags live before it must stay valid (it may
                                    // fault or stack the SR first; also the safe default)
    M68K_ATTR_HAS_TWIN = 1 << 2,    // a no-flags twin exists at id + 1
    M68K_ATTR_TWIN = 1 << 3,        // this is the no-flags twin of id - 1
    M68K_ATTR_MEMORY = 1 << 4,      // memory form (elided only at elision level 2)
};

typedef struct m68k_handler_family_t {
    uint16_t first;
    uint16_t last;
    const char *name;
} m68k_handler_family_t;

// The specialised families in id order.
extern const std::array<m68k_handler_family_t, M68K_HANDLER_FAMILY_COUNT> m68k_handler_families;

// One attribute byte per id. Register-form definer and twin: $05, $09;
// memory-form definer and twin: $17, $1B; bit-test pair: $04, $08; $02 for
// handlers that need the flags live (all generic ones among them); 0 neutral.
extern const std::array<uint8_t, M68K_HANDLER_COUNT> m68k_handler_attrs;

// Called on every CPU creation; the tables are constant, so all it does is
// give the decode histogram m68k_handler_name as the 68K name hook.
void m68k_handler_attrs_init(void);

// The display name of an id: "undecoded", "cross", "generic", the generic
// form's name, or "<family>+<variant>" with " (nf)" after a no-flags twin
// ("MOVE_B_D+1 (nf)"); "?" for any other id. The text lives in one static
// buffer that the next call overwrites.
const char *m68k_handler_name(uint32_t id);
