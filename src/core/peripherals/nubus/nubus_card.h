// The NuBus card catalogue: the card kinds a NuBus slot can hold, with their
// operations, mode tables, declaration-ROM settings and hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/card_registry.h"
#include "core/peripherals/nubus/nubus.h"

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
    const nubus_card_ops_t *ops = {};  // NULL or without init: the card cannot be seated
    // The table the substitute generator uses for this slot (custom
    // geometry), built in scratch (392 bytes); NULL: the substitute table.
    const monitor_info_t *(*substitute_mode_hook)(const nubus_slot_t *record, void *scratch) = {};
    // Accepts a custom geometry, or refuses it with a message; NULL: the
    // card takes no custom geometry.
    bool (*custom_geometry_hook)(uint32_t width, uint32_t height, uint32_t depth, char *message,
                                 size_t size) = {};
    bool (*pram_hook)(const nubus_slot_t *record, uint8_t out[8]) = {};
    void (*object_hook)(nubus_card_t *card, obj_node_t *card_node) = {};
};

// The cards' operations tables (nubus_cards_pending.cpp until the cards
// exist).
extern nubus_card_ops_t builtin_se30_video_ops;
extern nubus_card_ops_t mdc_8_24_ops;
extern nubus_card_ops_t builtin_rbv_video_ops;
extern nubus_card_ops_t display_card_24ac_ops;
extern nubus_card_ops_t card_824gc_ops;
extern nubus_card_ops_t mac_ii_video_card_ops;

// The catalogue, in order, NULL-terminated.
card_registry_t nubus_card_catalog(void);
// The entry with exactly that id; NULL for NULL, "" or an unknown id.
const nubus_card_desc_t *nubus_card_lookup(const char *id);
// The slot row is an open slot and the entry a plug-in display card.
bool nubus_card_is_display(const model_nubus_slot_t *slot, const nubus_card_desc_t *entry);
// The substitute ROM's table when asked for and present, else the card's own;
// NULL for a NULL entry.
const monitor_info_t *nubus_card_mode_table(const nubus_card_desc_t *entry, bool substitute);
// The row named by the record's monitor, in the table its substitute flag
// chooses; NULL when there is none.
const monitor_info_t *nubus_monitor_row(const nubus_card_desc_t *entry, const nubus_slot_t *record);
