// The machine's PCI object: populating the slots from the model's
// declarations and the configuration, the cards' expansion ROMs and
// checkpoint parts, and the card work of reset, cold start and frame.
#include "core/peripherals/pci/pci.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/card_registry.h"
#include "core/config/machine_model.h"
#include "core/machine_parts.h"
#include "core/object/log.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/pci/prom.h"
#include "core/peripherals/video/display.h"
#include "core/system.h"

namespace {

// Turns the model's slot declarations into seated PCI cards and passes machine-wide events on to
// them. The expected order is pci_create, pci_set_slot_table, then pci_init, which first settles
// the slot records, from the configuration or a checkpoint, and then calls populate for each slot
// that gets a card. Events such as reset reach devices through the buses, while lookups by slot
// use the cards and descs arrays that populate fills. The slot records are saved as raw bytes, so
// this size is part of the checkpoint layout.
static_assert(sizeof(slot_config_t) * PCI_SLOTS == 15168);

// A socket holds its card only when no open slot supplies one of its class.
constexpr uint32_t kSocket = MODEL_PCI_UNFITTED;
// The limit handed to the checkpoint reader for a saved ROM: 0x40000 bytes, or 256 KiB.
constexpr size_t kRomCap = 0x40000;

log_category_t *pci_log(void)
{
    static log_category_t *cat = log_category_get("pci");
    return cat;
}

// Cuts the text to fit and always terminates it when size is not zero; a null source gives an
// empty string.
void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Variants of a card share their base's id, which is the one used for finding an expansion ROM.
const char *kind_id(const pci_card_desc_t *entry)
{
    return entry->base_id ? entry->base_id : entry->info.id;
}

const char *model_id(const pci_t *pci)
{
    const config_t *m = pci->machine;
    return m && m->model && m->model->id ? m->model->id : "";
}

// ---- Expansion-ROM BAR -----------------------------------------------------

uint8_t rom_byte(const pci_device_t *d, uint32_t offset)
{
    // Offsets past the end, and a device without a ROM, read as 0xFF. The check is made for each
    // byte, so a wide read across the end mixes ROM bytes with 0xFF.
    return d->rom && offset < d->rom_size ? d->rom[offset] : 0xFF;
}

uint8_t pci_rom_read8(void *opaque, uint32_t offset)
{
    return rom_byte(static_cast<pci_device_t *>(opaque), offset);
}

// Joins the bytes with the lower address on top: 0x12 followed by 0x34 reads as 0x1234. The 32-bit
// read uses the same order.
uint16_t pci_rom_read16(void *opaque, uint32_t offset)
{
    auto *d = static_cast<pci_device_t *>(opaque);
    return (uint16_t)(rom_byte(d, offset) << 8 | rom_byte(d, offset + 1));
}

uint32_t pci_rom_read32(void *opaque, uint32_t offset)
{
    auto *d = static_cast<pci_device_t *>(opaque);
    return (uint32_t)rom_byte(d, offset) << 24 | (uint32_t)rom_byte(d, offset + 1) << 16 |
           (uint32_t)rom_byte(d, offset + 2) << 8 | rom_byte(d, offset + 3);
}

// The common end of all three write sizes; it changes nothing. top is the byte meant for the given
// offset, the most significant one: a 16-bit write of 0x1234 is logged as $12.
void rom_write(void *opaque, uint32_t offset, uint8_t top)
{
    auto *d = static_cast<pci_device_t *>(opaque);
    log_printf(pci_log(), 2,
               "slot %d: write to the expansion ROM at +$%05X = $%02X — ignored (it is a ROM)",
               (int)d->slot, offset, top);
}

void pci_rom_write8(void *opaque, uint32_t offset, uint8_t value)
{
    rom_write(opaque, offset, value);
}

void pci_rom_write16(void *opaque, uint32_t offset, uint16_t value)
{
    rom_write(opaque, offset, (uint8_t)(value >> 8));
}

void pci_rom_write32(void *opaque, uint32_t offset, uint32_t value)
{
    rom_write(opaque, offset, (uint8_t)(value >> 24));
}

constexpr memory_ops_t kRomOps = {pci_rom_read8,   pci_rom_read16,  pci_rom_read32, pci_rom_write8,
                                  pci_rom_write16, pci_rom_write32, pci_rom_read8,  pci_rom_read16,
                                  pci_rom_read32,  nullptr};

// ---- Checkpoint parts ------------------------------------------------------

void save_records(void *object, checkpoint_t *stream)
{
    auto *pci = static_cast<pci_t *>(object);
    ckpt_write(stream, pci->slots, sizeof pci->slots, "pci", __FILE__, __LINE__);
}

// The order is fixed: ROM, configuration space, then the card's own state. populate reads the ROM
// first because the card must be built with it before the rest can be loaded. A device without a
// ROM still writes an empty blob, which keeps the layout the same for all.
void save_device(void *object, checkpoint_t *stream)
{
    auto *d = static_cast<pci_device_t *>(object);
    ckpt_write_blob(stream, d->rom, d->rom ? (size_t)d->rom_size : 0, "pci.rom");
    ckpt_write(stream, &d->cfg, sizeof d->cfg, "pci.cfg", __FILE__, __LINE__);
    if (d->ops && d->ops->checkpoint_save)
        d->ops->checkpoint_save(d, stream);
}

// Reads what save_device wrote after the ROM; the caller must already have taken the ROM blob from
// the stream.
void load_device(pci_device_t *d, checkpoint_t *stream)
{
    ckpt_read(stream, &d->cfg, sizeof d->cfg, "pci.cfg", __FILE__, __LINE__);
    if (d->ops && d->ops->checkpoint_load)
        d->ops->checkpoint_load(d, stream);
}

bool check_record(const void *context, const char *text, slot_config_t *record, int final,
                  char *buf, size_t size)
{
    return pci_check_slot_setting(static_cast<const model_pci_slot_t *>(context), text, record,
                                  final, buf, size);
}

// ---- Population ------------------------------------------------------------

void fill_fresh(pci_t *pci)
{
    // Records are stored by slot number, not by their position in the configuration: an entry with
    // slot 3 goes to pci->slots[3]. Slot 0 means unused, so it and numbers out of range are passed
    // over.
    const machine_config_t &c = pci->machine->configuration;
    for (int i = 0; i < c.slot_count && i < CONFIG_SLOTS; i++)
        if (c.slots[i].slot >= 1 && c.slots[i].slot < PCI_SLOTS)
            pci->slots[c.slots[i].slot] = c.slots[i];
    // Built-in cards take their monitor, sense and connection from the machine-wide built-in
    // settings, written over whatever the loop above put there. The monitor is copied only if the
    // card has a monitor table.
    for (const model_pci_slot_t *d = pci->decls; d && d->slot; d++) {
        if (d->kind != MODEL_PCI_BUILTIN || d->slot >= PCI_SLOTS)
            continue;
        slot_config_t *r = &pci->slots[d->slot];
        r->slot = (int32_t)d->slot;
        if (pci_card_monitors(pci_card_find(d->builtin_card)))
            copy_text(r->monitor, sizeof r->monitor, c.builtin_monitor);
        r->sense = c.builtin_sense;
        r->connected = c.builtin_connected;
    }
}

void restore_records(pci_t *pci, checkpoint_t *stream)
{
    ckpt_read(stream, pci->slots, sizeof pci->slots, "pci", __FILE__, __LINE__);
    // After a failed read the records may be incomplete, so they are not validated.
    if (ckpt_failed(stream))
        return;
    char message[256] = "";
    int bad = card_slots_validate(pci->slots, PCI_SLOTS, check_record, pci->decls, model_id(pci),
                                  message, sizeof message);
    // A negative result means that every record passed; otherwise it is the number of the slot at
    // fault, and the stream is marked as failed.
    if (bad < 0)
        return;
    if (message[0])
        log_printf(pci_log(), 0, "Error: the checkpoint's PCI slot %d: %s", bad, message);
    else
        log_printf(pci_log(), 0, "Error: the checkpoint's PCI slot %d entry is malformed", bad);
    ckpt_fail(stream);
}

// The card an open slot holds: none, the one its setting names, or the
// default (left out when it needs a ROM nobody offered).
const char *open_slot_card(const pci_t *pci, const model_pci_slot_t *d)
{
    // A declared slot beyond the record array has no record and falls through to the default.
    // Otherwise an explicit "empty" wins over a named card, and a named card over the default.
    const slot_config_t *r = d->slot < PCI_SLOTS ? &pci->slots[d->slot] : nullptr;
    if (r && r->empty)
        return nullptr;
    if (r && r->card[0])
        return r->card;
    // Only the default is dropped quietly for lack of a ROM. A card named in the settings is
    // returned regardless, and populate then logs that its ROM is missing.
    const pci_card_desc_t *def = pci_card_find(d->default_card);
    if (def && def->needs_rom && !prom_available_for(kind_id(def), nullptr))
        return nullptr;
    return d->default_card;
}

// The socket's monitor: the row standing for the catalogue monitor of the
// first open slot whose default card has a monitor table, else its first.
void fill_socket_record(pci_t *pci, const model_pci_slot_t *socket, const pci_card_desc_t *card)
{
    slot_config_t *r = &pci->slots[socket->slot];
    r->slot = (int32_t)socket->slot;
    const monitor_info_t *table = pci_card_monitors(card);
    // The first row is the fallback, kept when no open slot suggests a monitor or when the table
    // has no row for the one suggested.
    const monitor_info_t *row = table && table->id ? table : nullptr;
    const char *wanted = nullptr;
    for (const model_pci_slot_t *d = pci->decls; !wanted && d && d->slot; d++) {
        if (d->kind != MODEL_PCI_OPEN)
            continue;
        const monitor_info_t *t = pci_card_monitors(pci_card_find(d->default_card));
        if (t && t->id)
            wanted = t->monitor;
    }
    for (const monitor_info_t *m = table; wanted && m && m->id; m++)
        if (m->monitor && std::strcmp(m->monitor, wanted) == 0) {
            row = m;
            break;
        }
    slot_set_monitor(r, row);
    // The socket's monitor is connected only if nothing else has one. With two sockets and no
    // other monitor, the first gets connected = 1; the second then finds that record and gets 0.
    bool attached = pci->machine->configuration.builtin_connected;
    for (int s = 1; s < PCI_SLOTS; s++)
        if (s != (int)socket->slot && pci->slots[s].connected)
            attached = true;
    r->connected = attached ? 0 : 1;
}

// The variant's option defaults added to the setting where it has none.
void add_option_defaults(const pci_card_desc_t *variant, int slot, slot_config_t *setting)
{
    // An option already in the setting wins over the variant's default of the same name, whatever
    // its value.
    for (const pci_card_option_default_t *o = variant->option_defaults; o && o->name; o++) {
        bool present = false;
        for (int i = 0; i < setting->option_count && i < SLOT_CONFIG_OPTIONS; i++)
            present = present || std::strcmp(setting->options[i].name, o->name) == 0;
        if (present)
            continue;
        // With the list full, the default is logged and left out; the loop goes on so that each
        // further default without room is reported as well.
        if (setting->option_count >= SLOT_CONFIG_OPTIONS) {
            log_printf(pci_log(), 0, "slot %d: no room for the %s default %s=%s", slot,
                       variant->info.id, o->name, o->value);
            continue;
        }
        slot_config_option_t &opt = setting->options[setting->option_count++];
        copy_text(opt.name, sizeof opt.name, o->name);
        copy_text(opt.value, sizeof opt.value, o->value);
    }
}

// Releases the ROM, the private block and the device itself. The private block is freed only if
// build allocated it. The card's destroy hook must run before this, while its state still exists.
void free_device(pci_device_t *d)
{
    std::free(d->rom);
    d->rom = nullptr;
    if (d->priv_owned)
        std::free(d->priv);
    d->priv = nullptr;
    std::free(d);
}

// Makes the device in one of two ways: a card without init is created whole by its factory, if it
// has one, while for the others a zeroed device is allocated here and init completes it. Null
// means failure. The ROM bytes remain the caller's in either case.
pci_device_t *build(pci_t *pci, const model_pci_slot_t *decl, const pci_card_desc_t *base,
                    pci_bus_t *bus, const pci_rom_t *rom, const slot_config_t *setting)
{
    config_t *machine = pci->machine;
    if (!base->init)
        return base->factory ? base->factory((int)decl->slot, machine, rom) : nullptr;
    auto *d = static_cast<pci_device_t *>(std::calloc(1, sizeof(pci_device_t)));
    if (!d)
        return nullptr;
    if (base->priv_size) {
        d->priv = std::calloc(1, base->priv_size);
        if (!d->priv) {
            std::free(d);
            return nullptr;
        }
        d->priv_owned = 1;
    }
    // Operations, identity, slot and bus are filled in before the configuration reset and init, so
    // that both find them in place.
    d->ops = base->ops;
    d->id = base->pci_id;
    d->slot = decl->slot;
    d->bus = bus;
    pci_config_reset(d);
    // The destroy hook is not called after a failed init; only the blocks allocated here are
    // freed, so whatever init allocated itself is init's to release.
    if (base->init(d, machine, rom, setting) != 0) {
        if (d->priv_owned)
            std::free(d->priv);
        std::free(d);
        return nullptr;
    }
    return d;
}

// Builds one card, seats it on its bus and registers its checkpoint part. The early exits all come
// before machine_parts_begin; past that point each way out either registers the part or cancels
// it. While restoring, the same path reads the card's state from the stream.
void populate(pci_t *pci, const model_pci_slot_t *decl, const char *card_id, checkpoint_t *stream)
{
    int slot = (int)decl->slot;
    const pci_card_desc_t *variant = pci_card_find(card_id);
    const pci_card_desc_t *base = pci_card_base(variant);
    if (!variant || (!base->init && !base->factory))
        return;
    if (slot >= PCI_SLOTS) {
        log_printf(pci_log(), 0, "slot %d out of range; ignored", slot);
        return;
    }
    pci_bus_t *bus = pci_find_bus(pci, (int)decl->bus);
    if (!bus) {
        log_printf(pci_log(), 0, "slot %d names bus %d, which this machine does not have", slot,
                   (int)decl->bus);
        return;
    }
    config_t *machine = pci->machine;
    char part[32];
    std::snprintf(part, sizeof part, "pci.slot.%d", slot);
    machine_parts_begin(&machine->parts, stream, part);
    // The ROM comes first in the part, so the blob is read even if the card turns out not to need
    // one; otherwise the configuration would be read from the wrong place.
    uint8_t *blob = nullptr;
    size_t blob_size = 0;
    if (stream)
        blob = static_cast<uint8_t *>(ckpt_read_blob(stream, kRomCap, &blob_size, "pci.rom"));

    slot_config_t setting = {};
    setting.slot = slot;
    setting.sense = 7;
    // A record whose slot field is 0 was never filled in, so the defaults set just above stay in
    // force.
    if (pci->slots[slot].slot)
        setting = pci->slots[slot];
    const monitor_info_t *table = pci_card_monitors(base);
    if (!setting.monitor[0] && table && table->id)
        copy_text(setting.monitor, sizeof setting.monitor, monitor_find(table, "")->id);

    uint8_t *rom_bytes = nullptr;
    uint64_t rom_size = 0;
    bool have_rom = true;
    // For a card that needs a ROM, the bytes saved in the checkpoint are preferred and no ROM is
    // looked up. Only without them is one loaded, by the name in the setting if there is one.
    if (variant->needs_rom) {
        if (blob && blob_size) {
            rom_bytes = static_cast<uint8_t *>(std::malloc(blob_size));
            if (rom_bytes) {
                std::memcpy(rom_bytes, blob, blob_size);
                rom_size = blob_size;
            }
        } else {
            size_t size = 0;
            have_rom = prom_load_card(kind_id(variant), setting.rom[0] ? setting.rom : nullptr,
                                      &rom_bytes, &size, nullptr);
            rom_size = size;
        }
        // Also turns false when the copy could not be allocated, so from here on have_rom implies
        // real bytes for a card that needs them.
        have_rom = have_rom && rom_bytes;
    } else if (blob && blob_size) {
        // The blob itself becomes the card's ROM. Clearing the pointer hands over ownership, so
        // that the free below does not release it.
        rom_bytes = blob;
        rom_size = blob_size;
        blob = nullptr;
    }
    std::free(blob);

    pci_device_t *d = nullptr;
    if (!have_rom) {
        log_printf(pci_log(), 0,
                   "slot %d: no expansion ROM available for the %s — the card cannot enumerate "
                   "without its own FCode, so the slot is left empty",
                   slot, variant->info.label ? variant->info.label : variant->info.id);
    } else {
        // The defaults go into a copy, so the records in pci->slots, and with them the checkpoint,
        // hold only the settings actually made.
        slot_config_t with_defaults = setting;
        add_option_defaults(variant, slot, &with_defaults);
        pci_rom_t rom = {rom_bytes, rom_size};
        d = build(pci, decl, base, bus, rom_bytes ? &rom : nullptr, &with_defaults);
        // build sets the slot only for cards it allocates itself; a device from a factory gets it
        // here.
        if (d && !base->init)
            d->slot = decl->slot;
    }
    // The ROM bytes still belong to this function and are freed. A missing ROM was already
    // reported, hence the test before the second message. On a fresh start the slot just stays
    // empty, but in a restore the saved card is required, so the stream fails.
    if (!d) {
        std::free(rom_bytes);
        if (have_rom)
            log_printf(pci_log(), 1, "slot %d card factory '%s' returned NULL", slot,
                       variant->info.id);
        if (stream) {
            log_printf(pci_log(), 0,
                       "Error: the checkpoint's PCI slot %d card '%s' could not be built", slot,
                       variant->info.id);
            ckpt_fail(stream);
        }
        machine_parts_cancel(&machine->parts);
        return;
    }
    // The device takes over the ROM here; from now on free_device releases it.
    d->rom = rom_bytes;
    d->rom_size = rom_bytes ? rom_size : 0;
    // The shared ROM handlers are mapped only if the card declares a ROM size and has not set up
    // that BAR itself while being built.
    if (d->id && d->id->rom_size && !d->bars[PCI_ROM_BAR].present)
        pci_map_bar(d, PCI_ROM_BAR, &kRomOps, d);

    pci_seat_device(bus, d, (int)decl->device);
    // Seating reports no result, so success is read from the bus: the seat must hold this very
    // device. The range test comes first because it guards the array index.
    if (decl->device < PCI_DEVICES && bus->devices[decl->device] == d) {
        // Marks the device as one that pci_free must free. Devices that are on the bus without
        // this mark have their memory managed elsewhere.
        bus->owned[decl->device] = 1;
        pci->cards[slot] = d;
        pci->descs[slot] = variant;
        // Set before load_device, because a restore overwrites the whole configuration space and
        // the saved interrupt line must win.
        d->cfg.interrupt_line = (uint8_t)decl->irq;
        if (stream)
            load_device(d, stream);
        machine_parts_register(&machine->parts, stream, part, save_device, d);
        return;
    }
    log_printf(pci_log(), 0, "slot %d: device %d on bus %d is already seated; '%s' dropped", slot,
               (int)decl->device, (int)decl->bus, variant->info.id);
    // The seat was taken, so the part is cancelled before the device it would have saved is freed.
    // The bus pointer is cleared first since the device never sat there; destroy then runs ahead
    // of free_device, which releases the private state.
    machine_parts_cancel(&machine->parts);
    d->bus = nullptr;
    if (d->ops && d->ops->destroy)
        d->ops->destroy(d, machine);
    free_device(d);
}

// Lists the devices on all buses, in bus order and then by device number, including those that
// belong to no slot. The callers' arrays have 128 entries, so the cap here must match them;
// further devices are left out. A null pci gives 0.
int collect(pci_t *pci, pci_device_t *out[128])
{
    int n = 0;
    for (int b = 0; pci && b < pci->bus_count; b++)
        for (pci_device_t *device : pci->buses[b]->devices)
            if (device && n < 128)
                out[n++] = device;
    return n;
}

}  // namespace

pci_t *pci_create(config_t *machine)
{
    if (!machine)
        return nullptr;
    auto *pci = static_cast<pci_t *>(std::calloc(1, sizeof(pci_t)));
    if (pci)
        pci->machine = machine;
    return pci;
}

// Keeps the pointer without copying, so the table must outlive the PCI object. It has to be set
// before pci_init, which finds no slots without it.
void pci_set_slot_table(pci_t *pci, const model_pci_slot_t *decls)
{
    if (pci)
        pci->decls = decls;
}

const model_pci_slot_t *pci_find_slot_decl(const pci_t *pci, int slot)
{
    // A slot number of 0 marks the end of the table, so asking for slot 0 gives null at once.
    for (const model_pci_slot_t *d = pci && slot ? pci->decls : nullptr; d && d->slot; d++)
        if ((int)d->slot == slot)
            return d;
    return nullptr;
}

pci_device_t *pci_card_at(pci_t *pci, int slot)
{
    return pci && slot >= 0 && slot < PCI_SLOTS ? pci->cards[slot] : nullptr;
}

const pci_card_desc_t *pci_card_desc_at(pci_t *pci, int slot)
{
    return pci && slot >= 0 && slot < PCI_SLOTS ? pci->descs[slot] : nullptr;
}

void pci_init(pci_t *pci, checkpoint_t *stream)
{
    if (!pci || !pci->machine)
        return;
    config_t *machine = pci->machine;
    // The slot records form the first part. They must be in place before any card is built,
    // because populate and open_slot_card read their settings from them.
    machine_parts_begin(&machine->parts, stream, "pci");
    if (stream)
        restore_records(pci, stream);
    else
        fill_fresh(pci);
    machine_parts_register(&machine->parts, stream, "pci", save_records, pci);

    // Collecting the classes of the cards in open slots needs a pass of its own, since a socket
    // may be declared before the open slot that displaces its card. An empty slot or an unknown
    // card adds nothing.
    const char *classes[PCI_SLOTS];
    int class_count = 0;
    for (const model_pci_slot_t *d = pci->decls; d && d->slot; d++) {
        if (d->kind != MODEL_PCI_OPEN)
            continue;
        const pci_card_desc_t *card = pci_card_find(open_slot_card(pci, d));
        if (card && card->class_name && class_count < PCI_SLOTS)
            classes[class_count++] = card->class_name;
    }

    for (const model_pci_slot_t *d = pci->decls; d && d->slot; d++) {
        const char *id = nullptr;
        if (d->kind == MODEL_PCI_BUILTIN) {
            id = d->builtin_card;
        } else if (d->kind == MODEL_PCI_OPEN) {
            id = open_slot_card(pci, d);
        } else if (d->kind == kSocket) {
            const pci_card_desc_t *card = pci_card_find(d->builtin_card);
            const char *stood_down = nullptr;
            // If an open slot holds a card of class "3d" and the socket's own card is also "3d",
            // the socket is skipped. A socket card without a class is never displaced.
            for (int i = 0; card && card->class_name && i < class_count; i++)
                if (std::strcmp(classes[i], card->class_name) == 0)
                    stood_down = card->class_name;
            if (stood_down) {
                log_printf(pci_log(), 1,
                           "slot %d: '%s' stands down — a socket supplies a '%s' card",
                           (int)d->slot, d->builtin_card, stood_down);
                continue;
            }
            // Only a fresh start works out the socket's record; in a restore it has come from the
            // checkpoint and must not be replaced.
            if (card && card->class_name && !stream && d->slot < PCI_SLOTS)
                fill_socket_record(pci, d, card);
            id = d->builtin_card;
        } else {
            continue;
        }
        populate(pci, d, id, stream);
    }
}

// Gives a device that was created elsewhere a checkpoint part in the same format as a slot card's,
// so that save_device and load_device serve both. The caller chooses the part name, and keeps
// ownership of the device.
void pci_board_device_part(config_t *machine, checkpoint_t *stream, pci_device_t *device,
                           const char *part_name)
{
    if (!machine || !device)
        return;
    machine_parts_begin(&machine->parts, stream, part_name);
    if (stream) {
        size_t size = 0;
        // The ROM field has to be read even though it is expected to be empty, to reach the
        // configuration behind it. If it does hold a ROM, the checkpoint does not fit this device
        // and fails.
        void *rom = ckpt_read_blob(stream, kRomCap, &size, "pci.rom");
        if (rom) {
            log_printf(pci_log(), 0,
                       "Error: the checkpoint gives board device '%s' an expansion ROM", part_name);
            ckpt_fail(stream);
            std::free(rom);
        }
        load_device(device, stream);
    }
    machine_parts_register(&machine->parts, stream, part_name, save_device, device);
}

void pci_reset(pci_t *pci)
{
    pci_device_t *devices[128];
    int n = collect(pci, devices);
    for (int i = 0; i < n; i++) {
        // The registers go back to their defaults first, and the decoding is then updated to
        // follow them. The card's own reset comes last and so finds its configuration space
        // already reset.
        pci_config_reset(devices[i]);
        pci_update_decode(devices[i]);
        if (devices[i]->ops && devices[i]->ops->reset)
            devices[i]->ops->reset(devices[i], pci->machine);
    }
}

void pci_cold_start(pci_t *pci)
{
    pci_device_t *devices[128];
    int n = collect(pci, devices);
    for (int i = 0; i < n; i++) {
        pci_device_t *d = devices[i];
        const pci_card_ops_t *ops = d->ops;
        if (!ops)
            continue;
        // A card with its own cold_start takes over the whole job. The general path below applies
        // only to cards that expose video memory; others are left as they are.
        if (ops->cold_start) {
            ops->cold_start(d, pci->machine);
            continue;
        }
        uint8_t *vram = nullptr;
        size_t size = ops->get_vram ? ops->get_vram(d, &vram) : 0;
        if (!size || !vram)
            continue;
        // The reset comes before the clearing, so anything it writes to video memory is wiped as
        // well.
        if (ops->reset)
            ops->reset(d, pci->machine);
        std::memset(vram, 0, size);
        display_t *display = ops->get_display ? ops->get_display(d) : nullptr;
        // The display's pixels are filled separately from the video memory, with ones for 1-bit
        // displays and zeros for other formats. The size is rows times stride: 480 rows of 80
        // bytes make 38400.
        if (display && display->pixels)
            std::memset(display->pixels, display->format == DISPLAY_1BPP ? 0xFF : 0x00,
                        (size_t)display->height * display->stride);
    }
}

void pci_frame_tick(pci_t *pci)
{
    pci_device_t *devices[128];
    int n = collect(pci, devices);
    for (int i = 0; i < n; i++)
        if (devices[i]->ops && devices[i]->ops->frame_tick)
            devices[i]->ops->frame_tick(devices[i], pci->machine);
}

// Prefers a card of class "3d", but only while it actually returns a display; otherwise the lowest
// connected slot that can supply one is taken. That second card is chosen without asking for its
// display, so the display may still be null.
pci_device_t *pci_first_display_card(pci_t *pci)
{
    for (int s = 0; pci && s < PCI_SLOTS; s++) {
        pci_device_t *d = pci->cards[s];
        const pci_card_desc_t *e = pci->descs[s];
        if (d && e && e->class_name && std::strcmp(e->class_name, "3d") == 0 && d->ops &&
            d->ops->get_display && d->ops->get_display(d))
            return d;
    }
    for (int s = 0; pci && s < PCI_SLOTS; s++) {
        pci_device_t *d = pci->cards[s];
        if (d && pci->slots[s].connected && d->ops && d->ops->get_display)
            return d;
    }
    return nullptr;
}

display_t *pci_display(pci_t *pci)
{
    pci_device_t *d = pci_first_display_card(pci);
    // Both successful exits of pci_first_display_card have already checked ops and get_display,
    // which is why they are not tested again.
    return d ? d->ops->get_display(d) : nullptr;
}

void pci_free(pci_t *pci)
{
    if (!pci)
        return;
    // The object bindings go first, while the devices and buses they refer to still exist.
    pci_objects_unbind(pci);
    for (int b = 0; b < pci->bus_count; b++) {
        pci_bus_t *bus = pci->buses[b];
        for (int n = 0; n < PCI_DEVICES; n++) {
            pci_device_t *d = bus->devices[n];
            if (!d)
                continue;
            // The destroy hook runs for every seated device, but only those marked as owned are
            // freed; a board device's memory stays with its creator. Each seat is cleared in turn,
            // so a later destroy on the same bus does not find a pointer to a freed device.
            if (d->ops && d->ops->destroy)
                d->ops->destroy(d, pci->machine);
            if (bus->owned[n])
                free_device(d);
            bus->devices[n] = nullptr;
        }
        pci_decode_generation_bump();
        std::free(bus);
        pci->buses[b] = nullptr;
    }
    std::free(pci);
}
