// The NuBus card catalogue: the card kinds a NuBus slot can hold, with what
// the configuration reads of them. The cards' operations and hooks join the
// entries when the cards themselves are built.
#pragma once

#include <cstdint>

#include "core/config/card_registry.h"

struct model_nubus_slot_t;

enum : uint32_t {
    NUBUS_CARD_BUILTIN = 0,  // built-in video of a model's built-in slot
    NUBUS_CARD_DISPLAY = 1,  // plug-in display card
};

struct nubus_card_desc_t {
    card_info_t info;             // id and display name; first, so the catalogue can hold &info
    uint32_t kind = {};           // NUBUS_CARD_*
    uint8_t needs_rom = {};       // needs a declaration ROM (a file or the substitute)
    uint8_t has_substitute = {};  // the substitute generator can build its ROM
    const monitor_info_t *modes = {};             // with the card's own ROM
    const monitor_info_t *substitute_modes = {};  // NULL: modes
    uint32_t rom_window = {};          // declaration ROM window in bytes (0: no ROM loaded)
    uint32_t personality = {};         // substitute generator personality
    uint8_t substitute_fallback = {};  // run the substitute when the real ROM cannot load
};

// The catalogue, in order, NULL-terminated.
card_registry_t nubus_card_catalog(void);
// The entry with exactly that id; NULL for NULL, "" or an unknown id.
const nubus_card_desc_t *nubus_card_lookup(const char *id);
// The slot row is an open slot and the entry a plug-in display card.
bool nubus_card_is_display(const model_nubus_slot_t *slot, const nubus_card_desc_t *entry);
// The substitute ROM's table when asked for and present, else the card's own;
// NULL for a NULL entry.
const monitor_info_t *nubus_card_mode_table(const nubus_card_desc_t *entry, bool substitute);
