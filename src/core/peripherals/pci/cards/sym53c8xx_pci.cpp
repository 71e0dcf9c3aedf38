// The 53C825A as a PCI card: its configuration header, card operations,
// seating and the handler sets of its BARs.
#include <cstdio>

#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/sym53c8xx_internal.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/pci_services.h"

namespace {

constexpr uint8_t kRevision = 0x14;

sym53c8xx_t *state_of(void *data)
{
    return static_cast<sym53c8xx_t *>(data);
}

uint8_t reg_read8(void *d, uint32_t o)
{
    return (uint8_t)sym53c8xx_bar_read(state_of(d), o, 1);
}
uint16_t reg_read16(void *d, uint32_t o)
{
    return (uint16_t)sym53c8xx_bar_read(state_of(d), o, 2);
}
uint32_t reg_read32(void *d, uint32_t o)
{
    return sym53c8xx_bar_read(state_of(d), o, 4);
}
void reg_write8(void *d, uint32_t o, uint8_t v)
{
    sym53c8xx_bar_write(state_of(d), o, v, 1);
}
void reg_write16(void *d, uint32_t o, uint16_t v)
{
    sym53c8xx_bar_write(state_of(d), o, v, 2);
}
void reg_write32(void *d, uint32_t o, uint32_t v)
{
    sym53c8xx_bar_write(state_of(d), o, v, 4);
}
uint8_t reg_peek8(void *d, uint32_t o)
{
    return (uint8_t)sym53c8xx_bar_peek(state_of(d), o, 1);
}
uint16_t reg_peek16(void *d, uint32_t o)
{
    return (uint16_t)sym53c8xx_bar_peek(state_of(d), o, 2);
}
uint32_t reg_peek32(void *d, uint32_t o)
{
    return sym53c8xx_bar_peek(state_of(d), o, 4);
}

uint8_t ram_read8(void *d, uint32_t o)
{
    return (uint8_t)sym53c8xx_ram_read(state_of(d), o, 1);
}
uint16_t ram_read16(void *d, uint32_t o)
{
    return (uint16_t)sym53c8xx_ram_read(state_of(d), o, 2);
}
uint32_t ram_read32(void *d, uint32_t o)
{
    return sym53c8xx_ram_read(state_of(d), o, 4);
}
void ram_write8(void *d, uint32_t o, uint8_t v)
{
    sym53c8xx_ram_write(state_of(d), o, v, 1);
}
void ram_write16(void *d, uint32_t o, uint16_t v)
{
    sym53c8xx_ram_write(state_of(d), o, v, 2);
}
void ram_write32(void *d, uint32_t o, uint32_t v)
{
    sym53c8xx_ram_write(state_of(d), o, v, 4);
}

constexpr memory_ops_t kRegisterOps = {reg_read8,   reg_read16, reg_read32, reg_write8, reg_write16,
                                       reg_write32, reg_peek8,  reg_peek16, reg_peek32, nullptr};
constexpr memory_ops_t kRamOps = {ram_read8,   ram_read16, ram_read32, ram_write8, ram_write16,
                                  ram_write32, ram_read8,  ram_read16, ram_read32, nullptr};

void card_destroy(pci_device_t *card)
{
    sym53c8xx_delete(sym53c8xx_from_card(card));
    card->state = nullptr;
}

void card_reset(pci_device_t *card)
{
    if (sym53c8xx_t *s = sym53c8xx_from_card(card))
        sym53c8xx_reset(s);
}

void card_save(pci_device_t *card, checkpoint_t *stream)
{
    if (sym53c8xx_t *s = sym53c8xx_from_card(card))
        sym53c8xx_checkpoint(s, stream);
}

void card_load(pci_device_t *card, checkpoint_t *stream)
{
    if (sym53c8xx_t *s = sym53c8xx_from_card(card))
        sym53c8xx_restore(s, stream);
}

const char *card_name(pci_device_t *card)
{
    return sym53c8xx_name(sym53c8xx_from_card(card));
}

}  // namespace

const pci_card_ops_t sym53c8xx_ops = {
    card_destroy, card_reset, nullptr, nullptr, nullptr, nullptr, card_save, card_load, card_name,
};

const pci_id_t sym53c8xx_id = {
    .vendor = 0x1000,
    .device = 0x0003,
    .revision = kRevision,
    .class_code = 0x010000,
    .header_type = 0,
    .interrupt_pin = 1,
    .writable_command = 0x0007,
    .fixed_command = 0,
    .status = 0,
    .capabilities = 0,
    .bars = {{256, PCI_BAR_IO}, {256, PCI_BAR_MEMORY}, {4096, PCI_BAR_MEMORY}},
};

int sym53c8xx_seat(pci_device_t *card, config_t *machine, int channel)
{
    if (!card)
        return -1;
    char source[24];
    if (channel >= 0)
        std::snprintf(source, sizeof source, "53c825-%d", channel);
    else
        std::snprintf(source, sizeof source, "53c825-slot%d", card->slot);
    sym53c8xx_t *s = sym53c8xx_create_channel(machine, channel, source);
    if (!s)
        return -1;
    s->card = card;
    card->state = s;
    if (channel >= 0)
        std::snprintf(s->name, sizeof s->name, "53C825A #%d", channel);
    else
        std::snprintf(s->name, sizeof s->name, "53C825A (slot %d)", card->slot);
    pci_map_bar(card, 0, &kRegisterOps, s);
    pci_map_bar(card, 1, &kRegisterOps, s);
    pci_map_bar(card, 2, &kRamOps, s);
    SYM_LOG(sym_log(), 1,
            "seated in slot %d as fast/wide channel %d (revision $%02X, %s-endian strapping)",
            card->slot, channel, kRevision, s->big_endian ? "big" : "little");
    return 0;
}

int sym53c8xx_seat_channel0(pci_device_t *card, config_t *machine)
{
    return sym53c8xx_seat(card, machine, 0);
}

int sym53c8xx_seat_channel1(pci_device_t *card, config_t *machine)
{
    return sym53c8xx_seat(card, machine, 1);
}

int sym53c8xx_seat_slot(pci_device_t *card, config_t *machine)
{
    return sym53c8xx_seat(card, machine, -1);
}

sym53c8xx_t *sym53c8xx_from_card(pci_device_t *card)
{
    if (!card || !card->desc || card->desc->ops != &sym53c8xx_ops)
        return nullptr;
    return static_cast<sym53c8xx_t *>(card->state);
}

void sym53c8xx_scsi_attach(void *card, scsi_t *bus)
{
    if (sym53c8xx_t *s = sym53c8xx_from_card(static_cast<pci_device_t *>(card)))
        sym53c8xx_attach_bus(s, bus);
}
