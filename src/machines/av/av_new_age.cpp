/*
 * Carries the floppy controller's bytes, one per call, through PSC channel 3 in both directions,
 * and tells the caller when the count runs out.
 */
#include "core/peripherals/chips/psc.h"
#include "machines/av/av_board.h"

namespace {

constexpr int kChannel = 3;

psc_t *psc_of(void *machine)
{
    av_board_t *board = av_board_of(static_cast<config_t *>(machine));
    return board ? board->psc : nullptr;
}

// One byte through channel 3 when the channel runs in that direction.
int move(void *machine, uint8_t *byte, int direction)
{
    psc_t *psc = psc_of(machine);
    if (psc_dma_direction(psc, kChannel) != direction)
        return 0;
    // Read before the move, which uses up the count: 1 left beforehand means this byte is the
    // last, so the result is 2.
    uint32_t remaining = psc_dma_remaining(psc, kChannel);
    size_t moved = direction ? psc_dma_to_memory(psc, kChannel, byte, 1)
                             : psc_dma_from_memory(psc, kChannel, byte, 1);
    if (moved == 0)
        return 0;
    return remaining == 1 ? 2 : 1;
}

}  // namespace

int av_new_age_dma_in(void *machine, uint8_t byte)
{
    return move(machine, &byte, 1);
}

int av_new_age_dma_out(void *machine, uint8_t *byte)
{
    return move(machine, byte, 0);
}

void av_new_age_irq(void *machine, int level)
{
    psc_via2_set(psc_of(machine), 5, level);
}
