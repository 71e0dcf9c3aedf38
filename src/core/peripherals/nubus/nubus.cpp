/*
 * Builds a machine's card bus from its configuration or from a checkpoint, and passes the
 * machine's events on to the seated cards. nubus_init first settles one record per slot, through
 * fill_record or by reading and checking the saved array; seat then turns each occupied record
 * into a card. The slots, descs and cards arrays share the slot number as index, and a card that
 * cannot be built leaves its record marked empty. Checkpoint parts go in a fixed order, the
 * records first and then the cards by rising slot, so saving and restoring must agree on it.
 */
#include "core/peripherals/nubus/nubus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/declrom_load.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/nubus_slot_settings.h"
#include "core/peripherals/video/display.h"
#include "core/system.h"

namespace {

// The records are saved as raw bytes, so their size is part of the checkpoint layout: 15168 / 16
// slots = 948 bytes each.
static_assert(sizeof(nubus_slot_t) * NUBUS_SLOTS == 15168);

log_category_t *nubus_log(void)
{
    static log_category_t *cat = log_category_get("nubus");
    return cat;
}

void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

void part_name(char out[32], int slot)
{
    std::snprintf(out, 32, "nubus.slot.%X", slot);
}

void save_records(void *object, checkpoint_t *stream)
{
    const nubus_t *bus = static_cast<const nubus_t *>(object);
    ckpt_write(stream, bus->slots, sizeof bus->slots, "nubus", __FILE__, __LINE__);
}

// Writes the path, the raw image and then the card's own blocks, the order in which seat reads
// them. A generated ROM has no raw image and is saved as empty, to be generated again on restore.
void save_slot(void *object, checkpoint_t *stream)
{
    nubus_card_t *card = static_cast<nubus_card_t *>(object);
    bool file = card->rom_file && card->rom_file_size;
    ckpt_write_string(stream, file ? card->rom_path : "");
    ckpt_write_blob(stream, file ? card->rom_file : nullptr, file ? card->rom_file_size : 0,
                    "card.rom");
    if (card->ops->checkpoint_save)
        card->ops->checkpoint_save(card, stream);
}

// Frees the card and its ROM buffers but not priv, which is left to the card's own operations.
void free_card(nubus_card_t *card)
{
    if (!card)
        return;
    std::free(card->rom);
    std::free(card->rom_path);
    std::free(card->rom_file);
    std::free(card->ckpt_rom);
    std::free(card->ckpt_rom_path);
    std::free(card);
}

const nubus_slot_t *config_record(const config_t *machine, int slot)
{
    if (!machine)
        return nullptr;
    const machine_config_t &c = machine->configuration;
    for (int i = 0; i < c.slot_count && i < CONFIG_SLOTS; i++)
        if (c.slots[i].slot == slot)
            return &c.slots[i];
    return nullptr;
}

// The row of the table the record's mode names, else the first.
const monitor_info_t *chosen_row(const monitor_info_t *table, const nubus_slot_t *r)
{
    const monitor_info_t *row = nullptr;
    if (!nubus_mode_lookup(table, r->mode, &row, nullptr))
        row = table;
    return row;
}

// Starts from the configuration's record for the slot, or a zeroed one, and fills in what it
// leaves open. The early returns matter: the monitor and sense rules at the end apply to built-in
// slots alone.
void fill_record(nubus_t *bus, const model_nubus_slot_t *d)
{
    nubus_slot_t *r = &bus->slots[d->slot];
    const nubus_slot_t *given = config_record(bus->machine, (int)d->slot);
    if (given)
        *r = *given;
    else
        *r = {};
    r->slot = (int32_t)d->slot;
    if (d->kind != MODEL_NUBUS_BUILTIN && d->kind != MODEL_NUBUS_OPEN) {
        r->empty = 1;
        return;
    }
    if (r->empty)
        return;
    // An unnamed card comes from the slot declaration. If that names none either, the record stays
    // blank and seat_all passes it by.
    if (!r->card[0]) {
        copy_text(r->card, sizeof r->card,
                  d->kind == MODEL_NUBUS_BUILTIN ? d->builtin_card : d->default_card);
        if (!r->card[0])
            return;
    }
    const nubus_card_desc_t *card = nubus_card_lookup(r->card);
    // The substitute runs when it was asked for, when a custom mode is set, or when no usable ROM
    // is available; a card that has none, or is unknown, gets 0.
    if (card && card->has_substitute)
        r->substitute = r->substitute || r->custom_mode[0] ||
                        !vrom_available_for(card->info.id, r->rom[0] ? r->rom : nullptr);
    else
        r->substitute = 0;
    if (d->kind == MODEL_NUBUS_OPEN) {
        if (card)
            nubus_card_default_mode(card, r);
        return;
    }
    const machine_config_t &c = bus->machine->configuration;
    r->connected = c.builtin_connected;
    // Sense 7 overrides even a configured monitor. The name "none" also stops the row search
    // below, which runs while the monitor is blank.
    if (c.builtin_sense == 7)
        copy_text(r->monitor, sizeof r->monitor, "none");
    if (card && card->modes && card->modes->id) {
        // A configured monitor is kept; otherwise the first row with the machine's sense names it.
        // With sense 6, rows of other senses are passed until one with 6 is found.
        for (const monitor_info_t *row = card->modes; !r->monitor[0] && row->id; row++)
            if (row->sense == c.builtin_sense)
                copy_text(r->monitor, sizeof r->monitor, row->id);
        // With no row for that sense, the monitor comes from the row of the record's mode, or the
        // first row, in the table that fits the chosen ROM.
        if (!r->monitor[0]) {
            const monitor_info_t *table = nubus_card_mode_table(card, r->substitute);
            if (table && table->id)
                copy_text(r->monitor, sizeof r->monitor, chosen_row(table, r)->id);
        }
    }
    r->sense = c.builtin_sense;
}

// Forces the texts' terminators; false when a count or code is out of range
// or the slot number disagrees.
bool record_sane(nubus_slot_t *r, int index)
{
    r->card[sizeof r->card - 1] = 0;
    r->mode[sizeof r->mode - 1] = 0;
    r->custom_mode[sizeof r->custom_mode - 1] = 0;
    r->rom[sizeof r->rom - 1] = 0;
    r->monitor[sizeof r->monitor - 1] = 0;
    // The count comes from the checkpoint, so it is checked before it bounds the loop over
    // options.
    if (r->option_count < 0 || r->option_count > SLOT_CONFIG_OPTIONS)
        return false;
    for (int i = 0; i < r->option_count; i++) {
        r->options[i].name[sizeof r->options[i].name - 1] = 0;
        r->options[i].value[sizeof r->options[i].value - 1] = 0;
    }
    // A blank record may disagree on the slot number, because slots the model does not declare
    // were saved zeroed: index 9 then holds slot 0.
    return r->sense <= 7 && (!r->card[0] || r->slot == index);
}

bool check_restored(nubus_t *bus, checkpoint_t *stream)
{
    const char *model = bus->machine && bus->machine->model ? bus->machine->model->id : "";
    for (int i = 0; i < NUBUS_SLOTS; i++) {
        nubus_slot_t *r = &bus->slots[i];
        char message[512] = "";
        bool ok = record_sane(r, i);
        // A card that could not be seated left its slot empty; the restore
        // leaves it so and has nothing of it to check.
        if (ok && r->card[0] && !r->empty) {
            // Validates a copy with the ROM path blanked, so the file named there plays no part in
            // the check and the restored record keeps its path.
            nubus_slot_t copy = *r;
            copy.rom[0] = 0;
            ok = nubus_configure_slots(bus->decls, model, &copy, 0, message, sizeof message);
        }
        if (ok)
            continue;
        if (message[0])
            log_printf(nubus_log(), 0, "Error: the checkpoint's NuBus slot $%X: %s", i, message);
        else
            log_printf(nubus_log(), 0, "Error: the checkpoint's NuBus slot $%X entry is malformed",
                       i);
        ckpt_fail(stream);
        return false;
    }
    return true;
}

// Builds the card in one slot. On failure the slot is left empty; a fresh start carries on without
// the card, while a restore also marks the checkpoint as failed.
void seat(nubus_t *bus, int slot, checkpoint_t *stream)
{
    nubus_slot_t *r = &bus->slots[slot];
    config_t *machine = bus->machine;
    const nubus_card_desc_t *entry = nubus_card_lookup(r->card);
    if (!entry || !entry->ops || !entry->ops->init) {
        r->empty = 1;
        return;
    }
    // Set before init so the descriptor can be looked up meanwhile; cards[slot] follows only on
    // success, so nubus_card_at gives NULL until then.
    bus->descs[slot] = entry;
    nubus_card_t *card = (nubus_card_t *)std::calloc(1, sizeof *card);
    if (!card) {
        log_printf(nubus_log(), 0, "nubus: out of memory seating slot $%X card '%s'", slot,
                   r->card);
        bus->descs[slot] = nullptr;
        r->empty = 1;
        return;
    }
    card->ops = entry->ops;
    card->bus = bus;
    card->slot = (uint32_t)slot;
    card->substitute = r->substitute;
    if (!stream && r->substitute)
        system_printf("NuBus slot $%X: %s runs Tovalune's substitute declaration ROM%s\n", slot,
                      entry->info.label ? entry->info.label : entry->info.id,
                      r->custom_mode[0]                              ? " (custom mode)"
                      : !vrom_available_for(entry->info.id, nullptr) ? " (Apple's ROM not loaded)"
                                                                     : "");
    char part[32];
    part_name(part, slot);
    // From here each path must end the part, by machine_parts_register on success or
    // machine_parts_cancel on failure.
    machine_parts_begin(&machine->parts, stream, part);
    if (stream) {
        card->ckpt_rom_path = ckpt_read_string(stream, 4096, "card ROM path");
        card->ckpt_rom = (uint8_t *)ckpt_read_blob(stream, 65536, &card->ckpt_rom_size, "card.rom");
        if (ckpt_failed(stream)) {
            log_printf(nubus_log(), 0,
                       "Error: the checkpoint's slot $%X card ROM block is malformed", slot);
            ckpt_fail(stream);
        }
    }
    // A card without a ROM window skips the preparation, and init runs only once the ROM step has
    // succeeded.
    bool ok = !entry->rom_window || declrom_prepare(card, entry, r, stream);
    ok = ok && entry->ops->init(card, machine, stream, r) == 0;
    // The checkpoint's image has served its purpose, since the loader made its own copy. The
    // pointers are cleared because free_card would otherwise free them again on the failure path.
    std::free(card->ckpt_rom);
    std::free(card->ckpt_rom_path);
    card->ckpt_rom = nullptr;
    card->ckpt_rom_path = nullptr;
    card->ckpt_rom_size = 0;
    if (ok) {
        bus->cards[slot] = card;
        // Runs after init, which builds the state to load into, and after the path and image have
        // been read from the stream.
        if (stream && entry->ops->checkpoint_load)
            entry->ops->checkpoint_load(card, stream);
        machine_parts_register(&machine->parts, stream, part, save_slot, card);
        return;
    }
    log_printf(nubus_log(), 1, "nubus: slot $%X card '%s' failed to initialise", slot,
               entry->info.id);
    if (stream) {
        log_printf(nubus_log(), 0, "Error: the checkpoint's slot $%X card '%s' could not be built",
                   slot, entry->info.id);
        ckpt_fail(stream);
    }
    machine_parts_cancel(&machine->parts);
    free_card(card);
    bus->descs[slot] = nullptr;
    r->empty = 1;
}

void seat_all(nubus_t *bus, checkpoint_t *stream)
{
    for (int slot = 0; slot < NUBUS_SLOTS; slot++)
        if (!bus->slots[slot].empty && bus->slots[slot].card[0])
            seat(bus, slot, stream);
}

}  // namespace

// A failed restore still returns a bus, without seating cards if the records were at fault, so the
// caller has to check the stream as well as the pointer.
nubus_t *nubus_init(config_t *machine, const model_nubus_slot_t *decls, checkpoint_t *stream)
{
    if (!machine)
        return nullptr;
    nubus_t *bus = (nubus_t *)std::calloc(1, sizeof *bus);
    if (!bus)
        return nullptr;
    bus->machine = machine;
    bus->decls = decls;
    machine_parts_begin(&machine->parts, stream, "nubus");
    if (stream) {
        ckpt_read(stream, bus->slots, sizeof bus->slots, "nubus", __FILE__, __LINE__);
        if (!ckpt_failed(stream))
            check_restored(bus, stream);
    } else {
        // The table ends at slot number 0, so slot 0 cannot be declared; numbers from 16 up are
        // ignored.
        for (const model_nubus_slot_t *d = decls; d && d->slot; d++)
            if (d->slot < NUBUS_SLOTS)
                fill_record(bus, d);
    }
    machine_parts_register(&machine->parts, stream, "nubus", save_records, bus);
    if (decls && (!stream || !ckpt_failed(stream)))
        seat_all(bus, stream);
    return bus;
}

// The objects are unbound while the cards still exist, and each teardown runs before its card is
// freed. Clearing the entry keeps later teardowns from finding a freed card.
void nubus_free(nubus_t *bus)
{
    if (!bus)
        return;
    nubus_objects_unbind(bus->machine);
    for (int slot = 0; slot < NUBUS_SLOTS; slot++) {
        nubus_card_t *card = bus->cards[slot];
        if (card && card->ops->teardown)
            card->ops->teardown(card, bus->machine);
        free_card(card);
        bus->cards[slot] = nullptr;
    }
    std::free(bus);
}

// Slot 0 gives NULL, as it is the table's end mark.
const model_nubus_slot_t *nubus_find_slot_decl(const nubus_t *bus, int slot)
{
    for (const model_nubus_slot_t *d = bus ? bus->decls : nullptr; d && d->slot; d++)
        if ((int)d->slot == slot)
            return d;
    return nullptr;
}

nubus_card_t *nubus_card_at(const nubus_t *bus, int slot)
{
    return bus && slot >= 0 && slot < NUBUS_SLOTS ? bus->cards[slot] : nullptr;
}

const nubus_card_desc_t *nubus_card_desc_at(const nubus_t *bus, int slot)
{
    return bus && slot >= 0 && slot < NUBUS_SLOTS ? bus->descs[slot] : nullptr;
}

nubus_slot_t *nubus_slot_at(nubus_t *bus, int slot)
{
    return bus && slot >= 0 && slot < NUBUS_SLOTS ? &bus->slots[slot] : nullptr;
}

nubus_card_t *nubus_first_display_card(const nubus_t *bus)
{
    for (int slot = 0; bus && slot < NUBUS_SLOTS; slot++) {
        nubus_card_t *card = bus->cards[slot];
        if (card && bus->slots[slot].connected && card->ops->get_display)
            return card;
    }
    return nullptr;
}

display_t *nubus_display(nubus_t *bus)
{
    nubus_card_t *card = nubus_first_display_card(bus);
    return card ? card->ops->get_display(card) : nullptr;
}

void nubus_vbl(nubus_t *bus)
{
    for (int slot = 0; bus && slot < NUBUS_SLOTS; slot++)
        if (nubus_card_t *card = bus->cards[slot]; card && card->ops->vbl)
            card->ops->vbl(card, bus->machine);
}

void nubus_reset(nubus_t *bus)
{
    for (int slot = 0; bus && slot < NUBUS_SLOTS; slot++)
        if (nubus_card_t *card = bus->cards[slot]; card && card->ops->reset)
            card->ops->reset(card, bus->machine);
}

// A card's own cold_start replaces the general one entirely. The general one passes over cards
// that report no VRAM, before their reset would be called.
void nubus_cold_start(nubus_t *bus)
{
    for (int slot = 0; bus && slot < NUBUS_SLOTS; slot++) {
        nubus_card_t *card = bus->cards[slot];
        if (!card)
            continue;
        const nubus_card_ops_t *ops = card->ops;
        if (ops->cold_start) {
            ops->cold_start(card, bus->machine);
            continue;
        }
        uint8_t *vram = nullptr;
        size_t size = ops->get_vram ? ops->get_vram(card, &vram) : 0;
        if (!size || !vram)
            continue;
        if (ops->reset)
            ops->reset(card, bus->machine);
        // Cleared after the reset so that nothing the reset writes to VRAM remains, and the
        // display is asked for afterwards so its current format and address are used.
        std::memset(vram, 0, size);
        display_t *d = ops->get_display ? ops->get_display(card) : nullptr;
        // One-bit pictures are filled with ones and the others with zeros. At 1bpp with a stride
        // of 80 and 480 rows, 80 * 480 = 38400 bytes become 0xFF.
        if (d && d->pixels && d->stride && d->height)
            std::memset(d->pixels, d->format == DISPLAY_1BPP ? 0xFF : 0x00,
                        (size_t)d->stride * d->height);
    }
}

// The request is dropped when the card has no bus or the board supplies no nubus_irq.
static void raise_irq(nubus_card_t *card, int level)
{
    config_t *machine = card && card->bus ? card->bus->machine : nullptr;
    if (machine && machine->model && machine->model->ops && machine->model->ops->nubus_irq)
        machine->model->ops->nubus_irq(machine, (int)card->slot, level);
}

void nubus_assert_irq(nubus_card_t *card)
{
    raise_irq(card, 1);
}

void nubus_deassert_irq(nubus_card_t *card)
{
    raise_irq(card, 0);
}

// The early refusals leave out untouched; a monitor of "none" is one of them, even if the card has
// a hook.
bool nubus_slot_pram_defaults(nubus_t *bus, int slot, uint8_t out[8])
{
    if (!bus || slot < 0 || slot >= NUBUS_SLOTS || !bus->cards[slot])
        return false;
    const nubus_card_desc_t *entry = bus->descs[slot];
    const nubus_slot_t *r = &bus->slots[slot];
    if (!entry || !entry->pram_hook || std::strcmp(r->monitor, "none") == 0)
        return false;
    return entry->pram_hook(r, out);
}
