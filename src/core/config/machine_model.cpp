/*
 * Answers questions about the constant model rows: finds a row by id, names its codes, and turns a
 * bus id and unit into a media bay or a position text. Bus lookups go through model_bus_find,
 * which tries the row's own list first and then a record for a SCSI card in an open PCI slot.
 * Default disks and CD-ROM drives come from walking the row's device list and sending each match
 * through that same lookup. The state that changes is the array of card bus records, filled on
 * first use.
 */
#include "core/config/machine_model.h"

#include <cstdio>
#include <cstring>

namespace {

// Sizes the record array and bounds the id parser, so a number that pci_card_bus_slot accepts is a
// valid index. Entry 0 stays unused because slots start at 1.
constexpr int PCI_SLOT_MAX = 15;

// The SCSI buses of cards in PCI slots, made on first use of each slot
// number and kept for the life of the process so that every lookup of the
// same id returns the same record.
struct pci_card_bus_t {
    bool made;
    // The bus record points into these two buffers, so an entry must stay in place once made.
    char id[16];
    char label[40];
    model_bus_t bus;
};
pci_card_bus_t pci_card_buses[PCI_SLOT_MAX + 1];

// N of a bus id "pci_N" (decimal, nothing after it) when it is 1..15.
int pci_card_bus_slot(const char *bus_id)
{
    if (std::strncmp(bus_id, "pci_", 4) != 0)
        return -1;
    const char *p = bus_id + 4;
    int n = 0;
    if (*p < '0' || *p > '9')
        return -1;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        // Tested after each digit, so n cannot overflow: "pci_999" reaches 99 at its second digit
        // and gives -1.
        if (n > PCI_SLOT_MAX)
            return -1;
    }
    return *p == '\0' && n >= 1 ? n : -1;
}

bool model_has_open_pci_slot(const machine_model_t *model, int n)
{
    for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++)
        if (s->slot == (uint32_t)n && s->kind == MODEL_PCI_OPEN)
            return true;
    return false;
}

// Precondition: n is 1 to 15, which model_bus_find ensures through pci_card_bus_slot before it
// calls.
const model_bus_t *pci_card_bus(int n)
{
    pci_card_bus_t &entry = pci_card_buses[n];
    if (!entry.made) {
        std::snprintf(entry.id, sizeof entry.id, "pci_%d", n);
        std::snprintf(entry.label, sizeof entry.label, "SCSI card in PCI slot %d", n);
        // Each slot gets eight bay indices of its own: slot 2, unit 3 becomes 2 * 8 + 3 = 19.
        entry.bus = {.id = entry.id,
                     .label = entry.label,
                     .detail = nullptr,
                     .kind = MODEL_BUS_SCSI,
                     .wide = 0,
                     .bay_kind = MODEL_BAY_PCI_SCSI,
                     .unit_base = n * 8,
                     .units = 0x7F,
                     .reserved = 0x80,
                     .shares_units_with = nullptr,
                     .external_connector = 0,
                     .bays = nullptr,
                     .accepts = 3,
                     .startup = 0};
        entry.made = true;
    }
    return &entry.bus;
}

const char *bay_label(const model_bus_t *bus, uint32_t unit)
{
    for (const model_bus_position_t *p = bus->bays; p && p->label; p++)
        if (p->unit == unit)
            return p->label;
    return nullptr;
}

// The first default device of that type from index start on, resolved to its bay.
bool default_device_bay(const machine_model_t *model, uint32_t type, size_t *start,
                        model_bay_t *bay)
{
    // The index moves on before the test, so the next call resumes after the match. A device whose
    // bus cannot be resolved is passed over.
    for (const model_device_t *d = model->devices + *start; d->bus; d++) {
        (*start)++;
        if (d->type == type && model_bus_bay(model, d->bus, d->unit, bay))
            return true;
    }
    return false;
}

}  // namespace

const machine_model_t *machine_model_find(const char *id)
{
    if (!id)
        return nullptr;
    for (size_t i = 0; i < machine_model_count(); i++) {
        const machine_model_t *row = machine_model_at(i);
        if (std::strcmp(row->id, id) == 0)
            return row;
    }
    return nullptr;
}

const char *model_mmu_name(uint32_t kind)
{
    static const char *const names[] = {"none",    "68030_pmmu", "lisa_segment", "68040",
                                        "ppc_601", "ppc_604",    "68851"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "";
}

int machine_model_floppy_count(const machine_model_t *model)
{
    int n = 0;
    for (const model_floppy_t *f = model ? model->floppies : nullptr; f && f->label; f++)
        n++;
    return n;
}

const char *machine_floppy_kind_name(uint32_t kind)
{
    static const char *const names[] = {"400k", "800k", "hd"};
    return kind < 3 ? names[kind] : "";
}

int machine_model_disks(const machine_model_t *model, model_bay_t *bays, int n)
{
    if (!model || !model->devices || !bays || n <= 0)
        return 0;
    int count = 0;
    size_t next = 0;
    while (count < n && default_device_bay(model, MODEL_DEVICE_HD, &next, &bays[count]))
        count++;
    return count;
}

bool machine_model_cdroms(const machine_model_t *model, model_bay_t *bay)
{
    size_t next = 0;
    return model && model->devices && bay &&
           default_device_bay(model, MODEL_DEVICE_CDROM, &next, bay);
}

const model_bus_t *model_bus_find(const machine_model_t *model, const char *bus_id)
{
    if (!model || !bus_id)
        return nullptr;
    for (const model_bus_t *b = model->buses; b && b->id; b++)
        if (std::strcmp(b->id, bus_id) == 0)
            return b;
    // The row's own buses win. An id they lack is read as a card slot, which must be open in this
    // model.
    int n = pci_card_bus_slot(bus_id);
    if (n < 0 || !model_has_open_pci_slot(model, n))
        return nullptr;
    return pci_card_bus(n);
}

bool model_bus_bay(const machine_model_t *model, const char *bus_id, uint32_t unit,
                   model_bay_t *bay)
{
    const model_bus_t *bus = model_bus_find(model, bus_id);
    if (!bus || !bay)
        return false;
    *bay = {bus->bay_kind, bus->unit_base + (int32_t)unit, bus->label};
    return true;
}

bool model_bus_position_text(const machine_model_t *model, const char *bus_id, uint32_t unit,
                             char *buf, size_t size)
{
    const model_bus_t *bus = model_bus_find(model, bus_id);
    if (!bus)
        return false;
    // Without a buffer the call still tells whether the bus exists.
    if (!buf || size == 0)
        return true;
    const char *label = bay_label(bus, unit);
    switch (bus->kind) {
    case MODEL_BUS_ATA: {
        const char *role = unit == 0 ? "Master" : "Slave";
        if (label)
            std::snprintf(buf, size, "%s · %s", role, label);
        else
            std::snprintf(buf, size, "%s", role);
        break;
    }
    case MODEL_BUS_PROFILE:
        std::snprintf(buf, size, "%s", label ? label : "External");
        break;
    default:
        // A unit with no listed bay counts as external when the bus has a connector; otherwise the
        // text is the bare ID.
        if (!label && bus->external_connector)
            label = "External";
        if (label)
            std::snprintf(buf, size, "ID %u · %s", unit, label);
        else
            std::snprintf(buf, size, "ID %u", unit);
        break;
    }
    return true;
}
