/*
 * Emulates the bridge's register bytes and fills the slot address ranges with windows that answer
 * with a bus error. bart_init lays both into the memory map; accesses then reach the reg_ handlers
 * with the machine as their data, or the unclaimed_ handlers with a bart_window_t as theirs.
 * Registers and window table both sit in pdm_board_t, so the board record has to exist before
 * bart_init runs. Slot interrupts take a separate path through bart_slot_irq, which checks the
 * slot number and hands the level to AMIC.
 */
#include "machines/pdm/bart.h"

#include <cstdio>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/system.h"
#include "machines/pdm/pdm_board.h"

namespace {

constexpr uint32_t kRegisterTop = 0x88;

log_category_t *bart_log(void)
{
    static log_category_t *cat = log_category_get("bart");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// ---- Register page ----------------------------------------------------------------

// The burst-enable byte of the slot a register offset names, or NULL.
uint8_t *burst_of(bart_t *bart, uint32_t a)
{
    // Offsets fall as slot numbers rise, eight bytes apart: $80 is slot $1, and $18 is slot $E
    // because (136 - 24) / 8 = 14. The range and alignment test keeps the array index within 0 to
    // 13.
    if (a < 0x18 || a > 0x80 || a % 8)
        return nullptr;
    uint32_t slot = (136 - a) / 8;
    return &bart->burst[slot - 1];
}

// Serves both peeks and, through reg_read, real reads, so it must stay free of side effects. Past
// the register file it returns $FF without a bus error; reg_read raises that itself.
uint8_t reg_peek(void *user, uint32_t a)
{
    pdm_board_t *b = pdm_board_of(machine_of(user));
    if (!b || a >= kRegisterTop)
        return 0xFF;
    if (a == 0x01)
        return b->bart.reg01;
    if (a == 0x11)
        return b->bart.reg11;
    // The ID reads most significant byte first: offset $08 shifts by 24 and gives $BC, offset $0B
    // shifts by 0 and gives $FF.
    if (a >= 0x08 && a <= 0x0B)
        return (uint8_t)(BART_ID >> (8 * (0x0B - a)));
    if (uint8_t *burst = burst_of(&b->bart, a))
        return *burst;
    return 0;
}

uint8_t reg_read(void *user, uint32_t a)
{
    if (a >= kRegisterTop) {
        log_printf(bart_log(), 4, "bart: read above the register file: $%08X", BART_BASE + a);
        memory_bus_error(BART_BASE + a, false);
        return 0xFF;
    }
    return reg_peek(user, a);
}

void reg_write(void *user, uint32_t a, uint8_t v)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    if (a >= kRegisterTop) {
        log_printf(bart_log(), 4, "bart: write above the register file: $%08X = $%02X",
                   BART_BASE + a, v);
        memory_bus_error(BART_BASE + a, true);
        return;
    }
    bart_t *bart = &b->bart;
    if (a == 0x00) {
        // Only bit 7 acts and nothing is latched: each write with it set is a new pulse, and
        // offset $00 still reads as zero. The pulse is counted even while the machine has no NuBus
        // object.
        if (v & 0x80) {
            bart->resets++;
            log_printf(bart_log(), 2, "bart: NuBus /RESET pulse (%u)", bart->resets);
            if (m->nubus)
                nubus_reset(m->nubus);
        }
    } else if (a == 0x01) {
        bart->reg01 = v;
    } else if (a == 0x11) {
        bart->reg11 = v;
        log_printf(bart_log(), 2, "bart: slot $E path %s", v & 0x80 ? "disabled" : "enabled");
    } else if (uint8_t *burst = burst_of(bart, a)) {
        *burst = v;
        log_printf(bart_log(), 2, "bart: slot $%X burst transfers %s", (136 - a) / 8,
                   v & 1 ? "enabled" : "disabled");
    }
}

constexpr memory_ops_t kRegisterOps = {
    reg_read, nullptr, nullptr, reg_write, nullptr, nullptr, reg_peek, nullptr, nullptr, nullptr,
};

// ---- Unclaimed windows -----------------------------------------------------------------

const bart_window_t *window_of(void *data)
{
    return static_cast<const bart_window_t *>(data);
}

// The window's base turns the region offset back into the guest address for the log and the bus
// error. Narrower reads cut the all-ones result to their width.
uint32_t unclaimed(void *data, uint32_t offset, bool write)
{
    const bart_window_t *w = window_of(data);
    log_printf(bart_log(), 4, "%s: unclaimed %s $%08X", w->name, write ? "write" : "read",
               w->base + offset);
    memory_bus_error(w->base + offset, write);
    return 0xFFFFFFFF;
}

uint8_t unclaimed_read8(void *d, uint32_t o)
{
    return (uint8_t)unclaimed(d, o, false);
}
uint16_t unclaimed_read16(void *d, uint32_t o)
{
    return (uint16_t)unclaimed(d, o, false);
}
uint32_t unclaimed_read32(void *d, uint32_t o)
{
    return unclaimed(d, o, false);
}
void unclaimed_write8(void *d, uint32_t o, uint8_t)
{
    unclaimed(d, o, true);
}
void unclaimed_write16(void *d, uint32_t o, uint16_t)
{
    unclaimed(d, o, true);
}
void unclaimed_write32(void *d, uint32_t o, uint32_t)
{
    unclaimed(d, o, true);
}
// Peeks see the same all-ones value but neither log nor raise a bus error, so inspecting an empty
// slot does not disturb the guest.
uint8_t ones8(void *, uint32_t)
{
    return 0xFF;
}
uint16_t ones16(void *, uint32_t)
{
    return 0xFFFF;
}
uint32_t ones32(void *, uint32_t)
{
    return 0xFFFFFFFF;
}

constexpr memory_ops_t kUnclaimedOps = {
    unclaimed_read8,
    unclaimed_read16,
    unclaimed_read32,
    unclaimed_write8,
    unclaimed_write16,
    unclaimed_write32,
    ones8,
    ones16,
    ones32,
    nullptr,
};

}  // namespace

void bart_claim(config_t *m, uint32_t base, uint32_t size, const char *name)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    bart_windows_t *t = &b->bart_windows;
    if (t->count >= BART_MAX_WINDOWS) {
        log_printf(bart_log(), 0, "bart: window table full; $%08X+$%X (%s) left undecoded", base,
                   size, name);
        return;
    }
    // The entry itself becomes the handlers' data, so it must stay in place while the region is
    // mapped. That is why the table is a fixed array in the board record.
    bart_window_t *w = &t->entry[t->count++];
    w->base = base;
    std::snprintf(w->name, sizeof w->name, "%s", name);
    memory_map_add(m->memory, base, size, w->name, &kUnclaimedOps, w);
}

void bart_init(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    const pdm_board_desc_t *d = pdm_desc_of(m);
    if (!b || !d)
        return;
    std::memset(&b->bart, 0, sizeof b->bart);
    std::memset(&b->bart_windows, 0, sizeof b->bart_windows);
    if (!m->model->nubus_slots) {
        bart_claim(m, BART_BASE, 0x1000, "BART absent");
        return;
    }
    b->bart_handlers = kRegisterOps;
    memory_map_add(m->memory, BART_BASE, 0x1000, "BART registers", &b->bart_handlers, m);
    // A board starting at slot $B makes four standard and three super claims; one starting at $A
    // makes five and four, nine of the ten entries. Slot $B gets $FB000000 and $B0000000. Slot $E
    // gets no super slot window.
    for (uint32_t slot = d->first_slot; slot <= 0xE; slot++) {
        char name[24];
        std::snprintf(name, sizeof name, "NuBus slot $%X", slot);
        bart_claim(m, 0xF0000000 | slot << 24, 0x01000000, name);
        if (slot == 0xE)
            break;
        std::snprintf(name, sizeof name, "NuBus super slot $%X", slot);
        bart_claim(m, slot << 28, 0x10000000, name);
    }
}

// The window table is left alone, because the memory map still points at its entries.
void bart_reset(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (b)
        std::memset(&b->bart, 0, sizeof b->bart);
}

int bart_slot_irq(config_t *m, int slot, int level)
{
    const pdm_board_desc_t *d = pdm_desc_of(m);
    // The lowest accepted slot comes from the descriptor, so $A passes on a 9150 but is dropped on
    // a 7100. Both outcomes return 0.
    if (!d || slot < d->first_slot || slot > 0xE) {
        log_printf(bart_log(), 1, "bart: slot $%X has no interrupt line on this board", slot);
        return 0;
    }
    log_printf(bart_log(), 3, "bart: slot $%X /NMRQ %s", slot, level ? "asserted" : "released");
    amic_slot_irq(m, slot, level);
    return 0;
}
