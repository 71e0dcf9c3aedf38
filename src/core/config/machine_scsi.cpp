/*
 * Builds the SCSI buses of a machine and gives them their CD-ROM drives. The walk over the PCI
 * slots calls the same bus constructor that serves the machine's own buses, so drives on a card
 * bus are chosen by the same rule. A non-null stream means a restore, and both functions hand it
 * down unchanged.
 */
#include "core/config/machine_scsi.h"

#include <cstring>

#include "core/config/machine_model.h"
#include "core/machine_parts.h"
#include "core/object/log.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/system.h"

namespace {

// Bus and part names outlive the buses that carry them.
const char *const kCardBusNames[CONFIG_CARD_BUSES] = {
    "pci_0", "pci_1", "pci_2",  "pci_3",  "pci_4",  "pci_5",  "pci_6",  "pci_7",
    "pci_8", "pci_9", "pci_10", "pci_11", "pci_12", "pci_13", "pci_14", "pci_15",
};

log_category_t *system_log(void)
{
    static log_category_t *cat = log_category_get("system");
    return cat;
}

void save_bus(void *bus, checkpoint_t *stream)
{
    scsi_checkpoint(static_cast<scsi_t *>(bus), stream);
}

}  // namespace

scsi_t *machine_scsi_bus_create(config_t *machine, checkpoint_t *stream, const char *bus_id)
{
    if (!machine || !bus_id)
        return nullptr;
    scsi_t *bus = scsi_init(machine->scheduler, stream, machine->images, bus_id);
    // A restored bus returns here; the loop below equips fresh buses only.
    if (!bus || stream)
        return bus;
    for (int i = 0; i < machine->drive_count && i < CONFIG_STORAGE; i++) {
        const drive_config_t &d = machine->drives[i];
        if (d.type != CONFIG_DRIVE_CD || strncmp(d.bus, bus_id, sizeof d.bus) != 0)
            continue;
        // The extra byte keeps the name terminated even when it fills d.model completely.
        char named[sizeof d.model + 1] = "";
        std::memcpy(named, d.model, sizeof d.model);
        const scsi_cdrom_model_t *model =
            named[0] ? scsi_cdrom_model_find(named) : machine->model->cdrom;
        if (model)
            scsi_attach_cdrom_drive(bus, d.unit, model);
    }
    return bus;
}

void machine_pci_scsi_buses(config_t *machine, checkpoint_t *stream)
{
    if (!machine || !machine->model)
        return;
    for (const model_pci_slot_t *s = machine->model->pci_slots; s && s->slot; s++) {
        // The upper bound keeps the slot number a valid index into kCardBusNames.
        if (s->slot < 1 || s->slot >= CONFIG_CARD_BUSES || s->kind != MODEL_PCI_OPEN)
            continue;
        int slot = (int)s->slot;
        const pci_card_desc_t *card = pci_card_desc_at(machine->pci, slot);
        if (!card || !card->scsi_attach)
            continue;
        const char *name = kCardBusNames[slot];
        // The part is begun before its bus is created and registered once the bus exists, under
        // the same name and stream; the card receives the bus last.
        machine_parts_begin(&machine->parts, stream, name);
        scsi_t *bus = machine_scsi_bus_create(machine, stream, name);
        machine_parts_register(&machine->parts, stream, name, save_bus, bus);
        machine->card_scsi[slot] = bus;
        card->scsi_attach(pci_card_at(machine->pci, slot), bus);
        log_printf(system_log(), 1, "%s: SCSI bus of the card in %s", name,
                   s->label ? s->label : "the slot");
    }
}
