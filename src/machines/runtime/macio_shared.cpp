/*
 * Tracks interrupt sources as levels, edge events and a masked latch, all updated in place through
 * the bank's pointers, and forwards ESCC reads to the SCC.
 */
#include "machines/runtime/macio_shared.h"

bool macio_irq_bank_set(const macio_irq_bank_t &bank, uint32_t bit, int level)
{
    const bool was = *bank.levels & bit;
    if (level) {
        *bank.levels |= bit;
        if (!was) {
            *bank.events |= bit;
            if (*bank.mask & bit)
                *bank.latch |= bit;
        }
    } else {
        *bank.levels &= ~bit;
        // A falling edge latches too when unmasked, but records no event.
        if (was && (*bank.mask & bit))
            *bank.latch |= bit;
    }
    return was != (level != 0);
}

void macio_irq_bank_clear(const macio_irq_bank_t &bank, uint32_t value, bool select_mode)
{
    *bank.events &= ~(value & 0x7FFFFFFF);
    if (select_mode) {
        *bank.mode = (uint8_t)(value >> 31);
        if (value >> 31)
            *bank.latch = 0;
    }
}

// Newly enabled sources that are high or have an event latch at once, so the old mask is needed
// first: mask 1 to 3 with event 2 latches 2.
void macio_irq_bank_mask(const macio_irq_bank_t &bank, uint32_t value)
{
    *bank.latch |= value & ~*bank.mask & (*bank.levels | *bank.events);
    *bank.mask = value;
}

uint8_t macio_escc_read(config_t *machine, uint32_t reg, uint32_t)
{
    return machine->scc ? escc_mmio_read(machine->scc, reg, false) : 0;
}

uint8_t macio_escc_peek(config_t *machine, uint32_t reg, uint32_t)
{
    return machine->scc ? escc_mmio_read(machine->scc, reg, true) : 0;
}
