/*
 * Checks one slot record in a fixed order and stops at the first failure, which leaves its message
 * in buf through card_message. The model's slot row is found first, then the card is resolved from
 * the record, or from the row when the record names none. Video mode, options, monitor and ROM
 * file are then judged against that card, so the card has to be settled before them. The record is
 * only read, never changed.
 */
#include "core/peripherals/pci/pci.h"

#include <cstring>

#include "core/config/card_registry.h"
#include "core/config/machine_model.h"
#include "core/config/slot_config.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/prom.h"

namespace {

// Returns the matching row, or null when the list is null or has no such slot. The scan runs on to
// the slot 0 terminator, so the last row wins if a slot is listed twice.
const model_pci_slot_t *slot_row(const model_pci_slot_t *slots, int slot)
{
    const model_pci_slot_t *found = nullptr;
    for (const model_pci_slot_t *s = slots; s && s->slot; s++)
        if ((int)s->slot == slot)
            found = s;
    return found;
}

}  // namespace

bool pci_check_slot_setting(const model_pci_slot_t *slots, const char *model_id, slot_config_t *r,
                            int check_rom, char *buf, size_t size)
{
    const model_pci_slot_t *decl = slot_row(slots, r->slot);
    if (!decl || decl->kind == 0)
        return card_message(buf, size, "PCI slot %d on model '%s' takes no card", r->slot,
                            model_id);
    bool open = decl->kind == MODEL_PCI_OPEN;
    const pci_card_desc_t *card = nullptr;
    // Becomes true only for a card the record itself names for an open slot. Defaults and built-in
    // cards leave it false and so skip the ROM check at the end.
    bool chosen = false;
    if (r->empty) {
        if (!open)
            return card_message(buf, size,
                                "PCI slot %d on model '%s' is built in and cannot be emptied",
                                r->slot, model_id);
    } else if (r->card[0]) {
        card = pci_card_find(r->card);
        if (!card) {
            const char *hint = card_registry_find_loose(pci_card_registry(), r->card);
            if (hint)
                return card_message(buf, size,
                                    "unknown card id '%s' — did you mean '%s'? (see "
                                    "catalog.pci_cards)",
                                    r->card, hint);
            return card_message(buf, size, "unknown card id '%s' (see catalog.pci_cards)", r->card);
        }
        // An open slot takes any card marked pluggable. A built-in slot accepts only the id of its
        // own card, so naming that card explicitly is allowed.
        bool fits = open ? card->pluggable != 0
                         : decl->builtin_card && std::strcmp(decl->builtin_card, r->card) == 0;
        if (!fits)
            return card_message(buf, size,
                                "card '%s' fits no slot on model '%s' (see "
                                "catalog.profile(\"%s\").pci_slots)",
                                r->card, model_id, model_id);
        chosen = open;
    } else {
        card = pci_card_find(open ? decl->default_card : decl->builtin_card);
    }
    const char *card_id = card ? card->info.id : "(none)";
    if (r->mode[0] || r->custom_mode[0])
        return card_message(buf, size,
                            "PCI slot %d takes no video mode (a PCI display card senses its "
                            "monitor)",
                            r->slot);
    for (int i = 0; i < r->option_count && i < SLOT_CONFIG_OPTIONS; i++)
        if (!pci_card_option_valid(card, r->options[i].name, r->options[i].value))
            return card_message(buf, size, "slot %d's card '%s' does not take option %s=%s",
                                r->slot, card_id, r->options[i].name, r->options[i].value);
    if (!monitor_allowed(pci_card_monitors(card), r->monitor))
        return card_message(buf, size, "monitor '%s' is not one slot %d's card '%s' drives",
                            r->monitor, r->slot, card_id);
    const char *rom = r->rom[0] ? r->rom : nullptr;
    // ROM tables name the base card, so a variant with a base_id is compared under that id. It
    // stays null when no card was resolved, and a ROM given for such a slot is then refused.
    const char *kind = card ? (card->base_id ? card->base_id : card->info.id) : nullptr;
    if (rom) {
        prom_known_t known = {};
        if (!prom_file_is_prom(rom, &known))
            return card_message(buf, size,
                                "prom '%s' is not a recognised PCI expansion ROM (see "
                                "catalog.proms.identify for what it is instead)",
                                rom);
        if (!kind || !known.card_id || std::strcmp(known.card_id, kind) != 0)
            return card_message(buf, size, "prom '%s' is for card '%s', not slot %d's '%s'", rom,
                                known.card_id ? known.card_id : "", r->slot, card_id);
    }
    // chosen implies that the registry lookup succeeded, so card is not null here. With rom null,
    // the offered files are searched instead of one named file.
    if (check_rom && chosen && card->needs_rom && !prom_available_for(kind, rom))
        return card_message(buf, size,
                            "card '%s' (PCI slot %d) needs a PCI expansion ROM but no offered "
                            ".prom file provides it",
                            card->info.id, r->slot);
    return true;
}
