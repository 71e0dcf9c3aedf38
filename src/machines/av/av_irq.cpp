/*
 * Ranks the board's interrupt sources for board_irq_update and finds the board record behind a
 * machine.
 */
#include "core/system.h"
#include "machines/av/av_board.h"

// Highest level first; the zero entry ends the table.
const board_ipl_t av_ipl_table[] = {
    {AV_IRQ_NMI, 7}, {AV_IRQ_L6, 6},   {AV_IRQ_L5, 5},   {AV_IRQ_L4, 4},
    {AV_IRQ_L3, 3},  {AV_IRQ_VIA2, 2}, {AV_IRQ_VIA1, 1}, {0, 0},
};

av_board_t *av_board_of(const config_t *machine)
{
    return machine ? static_cast<av_board_t *>(machine->board) : nullptr;
}

uint32_t av_irq_update(config_t *machine, uint32_t source, int active)
{
    return machine ? board_irq_update(machine, av_ipl_table, source, active) : 0;
}
