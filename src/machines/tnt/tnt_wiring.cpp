// The board-side wiring of the TNT chips: the Grand Central sources the SCC
// and VIA1 drive, Cuda's VIA1 glue, and the byte lanes of the Grand Central
// window, which follow Bandit 1's bus.
#include "machines/tnt/tnt_wiring.h"

#include "core/memory/memory.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/pci/pci_bus.h"
#include "machines/tnt/tnt_board.h"

namespace {

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

}  // namespace

// Looks for the bridge at $F2000000 that is not a Chaos and asks its bus for the current lane
// order. The answer is false with no board, no such bridge or a bridge with no bus, so accesses
// then go straight through.
bool tnt_lanes_reversed(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return false;
    for (int i = 0; i < board->bridge_count; i++) {
        const bandit_bridge_t *b = &board->bridges[i];
        if (!b->is_chaos && b->base == 0xF2000000)
            return b->bus && pci_byte_lanes_reversed(b->bus);
    }
    return false;
}

namespace {

bool reversed(config_t *machine)
{
    return tnt_lanes_reversed(machine);
}

uint8_t win_read8(void *user, uint32_t o)
{
    config_t *m = machine_of(user);
    // XOR with 7 mirrors the byte inside its 8-byte group: offset 0 becomes 7 and offset 5 becomes
    // 2.
    return gc_read8(m, reversed(m) ? o ^ 7 : o);
}

uint8_t win_peek8(void *user, uint32_t o)
{
    config_t *m = machine_of(user);
    return gc_peek8(m, reversed(m) ? o ^ 7 : o);
}

void win_write8(void *user, uint32_t o, uint8_t v)
{
    config_t *m = machine_of(user);
    gc_write8(m, reversed(m) ? o ^ 7 : o, v);
}

// Takes the byte reader as a parameter so that reads and peeks share one lane rule.
uint16_t read16_with(config_t *m, uint32_t o, uint8_t (*byte)(config_t *, uint32_t))
{
    if (reversed(m)) {
        // For an even offset the pair moves as a unit and its bytes trade places: offset 2 reads
        // bytes 4 and 5 and puts byte 5 on top, just as two byte reads at 2 and 3 would.
        uint8_t first = byte(m, o ^ 6), second = byte(m, (o ^ 6) + 1);
        return uint16_t(second << 8 | first);
    }
    uint8_t first = byte(m, o), second = byte(m, o + 1);
    return uint16_t(first << 8 | second);
}

uint16_t win_read16(void *user, uint32_t o)
{
    return read16_with(machine_of(user), o, gc_read8);
}

uint16_t win_peek16(void *user, uint32_t o)
{
    return read16_with(machine_of(user), o, gc_peek8);
}

void win_write16(void *user, uint32_t o, uint16_t v)
{
    config_t *m = machine_of(user);
    // Swapping the value and moving the pair keeps this in step with win_write8: $1234 at offset 2
    // puts $34 in byte 4 and $12 in byte 5.
    if (reversed(m)) {
        v = __builtin_bswap16(v);
        o ^= 6;
    }
    gc_write8(m, o, uint8_t(v >> 8));
    gc_write8(m, o + 1, uint8_t(v));
}

uint32_t win_read32(void *user, uint32_t o)
{
    config_t *m = machine_of(user);
    // XOR with 4 picks the other word of the group and the swap reverses the bytes within it, so
    // offset 0 yields bytes 7, 6, 5 and 4.
    return reversed(m) ? __builtin_bswap32(gc_read32(m, o ^ 4)) : gc_read32(m, o);
}

uint32_t win_peek32(void *user, uint32_t o)
{
    config_t *m = machine_of(user);
    return reversed(m) ? __builtin_bswap32(gc_peek32(m, o ^ 4)) : gc_peek32(m, o);
}

void win_write32(void *user, uint32_t o, uint32_t v)
{
    config_t *m = machine_of(user);
    if (reversed(m))
        gc_write32(m, o ^ 4, __builtin_bswap32(v));
    else
        gc_write32(m, o, v);
}

}  // namespace

const memory_ops_t tnt_gc_window_ops = {
    win_read8,   win_read16, win_read32, win_write8, win_write16,
    win_write32, win_peek8,  win_peek16, win_peek32, nullptr,
};

void tnt_scc_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    if (!tnt_board(m))
        return;
    // One SCC line drives two sources, and both must follow it up and down together.
    gc_set_source(m, 15, level & 0xFF);
    gc_set_source(m, 16, level & 0xFF);
}

void tnt_via_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    if (tnt_board(m))
        gc_set_source(m, 18, level & 0xFF);
}

void tnt_cuda_port_output(void *user, int port, uint8_t value)
{
    // Output that arrives while there is no board or no Cuda is dropped.
    tnt_board_t *b = tnt_board(machine_of(user));
    if (b && b->cuda)
        cuda_via_port_output(b->cuda, port, value);
}

void tnt_cuda_shift_out(void *user, uint8_t byte)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    if (b && b->cuda)
        cuda_receive_byte(b->cuda, byte);
}
