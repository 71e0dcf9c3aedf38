// The layout of the Rage 128 command processor's block (the card's `cce`
// bytes, saved whole in the checkpoint) and the accessors the command
// processor's modules share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct rage128_t;

namespace rage128_cce_block {

enum : size_t {
    MICROCODE = 0,  // 256 entries of (high word, low word), host order
    MICRO_WADDR = 2048,
    MICRO_RADDR = 2052,
    MICRO_STATE = 2056,  // 0 none, 1 known, 2 unknown
    DRAIN_RUNNING = 2057,
    INSIDE_INDIRECT = 2058,
    PACKETS = 2064,
    WARNED = 2072,  // one bit per type-3 opcode
    VB_ADDRESS = 2104,
    VB_FORMAT = 2108,
    VB_CONTROL = 2112,
    RING_ASSEMBLER = 2116,
    IB_ASSEMBLER = 67664,
    // Within an assembler: the dwords held, the packet's total (0 between
    // packets), then room for the largest packet.
    ASM_COUNT = 0,
    ASM_EXPECTED = 4,
    ASM_DATA = 8,
    ASM_SIZE = 8 + 4 * 16385,
};
static_assert(IB_ASSEMBLER == RING_ASSEMBLER + ASM_SIZE);
static_assert(IB_ASSEMBLER + ASM_SIZE + 4 == 133216);

inline uint32_t get32(const uint8_t *b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
}
inline void put32(uint8_t *b, size_t at, uint32_t v)
{
    std::memcpy(b + at, &v, 4);
}
inline uint64_t get64(const uint8_t *b, size_t at)
{
    uint64_t v;
    std::memcpy(&v, b + at, 8);
    return v;
}
inline void put64(uint8_t *b, size_t at, uint64_t v)
{
    std::memcpy(b + at, &v, 8);
}
}  // namespace rage128_cce_block

// Feeds one dword to the assembler at that offset of the block.
void rage128_cce_packet(rage128_t *s, size_t assembler, uint32_t dword);
