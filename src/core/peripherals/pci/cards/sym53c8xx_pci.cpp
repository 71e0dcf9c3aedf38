// The 53C825A as a PCI card: its configuration header, card operations,
// seating and the handler sets of its BARs.
#include <cstdio>

#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/sym53c8xx_internal.h"
#include "core/peripherals/pci/pci_card.h"

namespace {

// Connects the controller core to the PCI layer. Seating creates the controller state, links it
// with the card in both directions and maps three BARs, after which guest accesses arrive at the
// window templates with the state pointer as their data. Card operations go the other way: they
// recover the state from the card through sym53c8xx_from_card, which first checks that the card
// really is of this type.
constexpr uint8_t kRevision = 0x14;

// The memory handler set of a window: reads and writes of 1, 2 and 4 bytes
// through one pair of functions of the card.
template <uint32_t (*Read)(sym53c8xx_t *, uint32_t, int),
          void (*Write)(sym53c8xx_t *, uint32_t, uint32_t, int)>
struct window {
    template <typename T>
    static T read(void *data, uint32_t offset)
    {
        // The data pointer is the one handed to pci_map_bar, so it must be a sym53c8xx_t. The
        // access width travels as a byte count, and the 32-bit result is cut to the width of T.
        return (T)Read(static_cast<sym53c8xx_t *>(data), offset, (int)sizeof(T));
    }
    template <typename T>
    static void write(void *data, uint32_t offset, T value)
    {
        Write(static_cast<sym53c8xx_t *>(data), offset, value, (int)sizeof(T));
    }
};

using registers = window<sym53c8xx_bar_read, sym53c8xx_bar_write>;
using peeks = window<sym53c8xx_bar_peek, sym53c8xx_bar_write>;
using scripts_ram = window<sym53c8xx_ram_read, sym53c8xx_ram_write>;

// The slots are positional: reads, writes, then peeks, each as 8, 16 and 32 bits. Peeks have a
// function of their own, separate from the one for guest reads.
constexpr memory_ops_t kRegisterOps = {registers::read<uint8_t>,   registers::read<uint16_t>,
                                       registers::read<uint32_t>,  registers::write<uint8_t>,
                                       registers::write<uint16_t>, registers::write<uint32_t>,
                                       peeks::read<uint8_t>,       peeks::read<uint16_t>,
                                       peeks::read<uint32_t>,      nullptr};
// Reads and peeks share one function here, unlike in the register set.
constexpr memory_ops_t kRamOps = {scripts_ram::read<uint8_t>,   scripts_ram::read<uint16_t>,
                                  scripts_ram::read<uint32_t>,  scripts_ram::write<uint8_t>,
                                  scripts_ram::write<uint16_t>, scripts_ram::write<uint32_t>,
                                  scripts_ram::read<uint8_t>,   scripts_ram::read<uint16_t>,
                                  scripts_ram::read<uint32_t>,  nullptr};

void card_destroy(pci_device_t *card, config_t *)
{
    sym53c8xx_delete(sym53c8xx_from_card(card));
    // With priv cleared, sym53c8xx_from_card yields null, so a later reset, save or load does
    // nothing.
    card->priv = nullptr;
}

void card_reset(pci_device_t *card, config_t *)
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

// The address of this table is also the type tag that sym53c8xx_from_card compares.
const pci_card_ops_t sym53c8xx_ops = {
    .destroy = card_destroy,
    .reset = card_reset,
    .checkpoint_save = card_save,
    .checkpoint_load = card_load,
    .name = card_name,
};

// The order of the bars must match the indices mapped in sym53c8xx_seat: 0 and 1 are registers, 2
// is the 4096 bytes of SCRIPTS RAM.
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
    .rom_size = 0,
};

// Returns 0 on success and -1 without a card or when creation fails; in both failures the card is
// left untouched. A negative channel means the names are built from the slot number.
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
    // Both links are set before the BARs are mapped, so the handlers never meet a half-linked
    // card.
    s->card = card;
    card->priv = s;
    if (channel >= 0)
        std::snprintf(s->name, sizeof s->name, "53C825A #%d", channel);
    else
        std::snprintf(s->name, sizeof s->name, "53C825A (slot %d)", card->slot);
    // BARs 0 and 1 get the same handlers and state, so I/O and memory accesses reach the same
    // registers.
    pci_map_bar(card, 0, &kRegisterOps, s);
    pci_map_bar(card, 1, &kRegisterOps, s);
    pci_map_bar(card, 2, &kRamOps, s);
    SYM_LOG(sym_log(), 1,
            "seated in slot %d as fast/wide channel %d (revision $%02X, %s-endian strapping)",
            card->slot, channel, kRevision, s->big_endian ? "big" : "little");
    return 0;
}

int sym53c8xx_init_channel0(pci_device_t *card, config_t *machine, const pci_rom_t *,
                            const slot_config_t *)
{
    return sym53c8xx_seat(card, machine, 0);
}

int sym53c8xx_init_channel1(pci_device_t *card, config_t *machine, const pci_rom_t *,
                            const slot_config_t *)
{
    return sym53c8xx_seat(card, machine, 1);
}

// The -1 selects slot naming: slot 3 gives "53c825-slot3" and "53C825A (slot 3)".
int sym53c8xx_init_slot(pci_device_t *card, config_t *machine, const pci_rom_t *,
                        const slot_config_t *)
{
    return sym53c8xx_seat(card, machine, -1);
}

sym53c8xx_t *sym53c8xx_from_card(pci_device_t *card)
{
    // The table is compared before the cast because priv is untyped and other cards keep different
    // records there.
    if (!card || card->ops != &sym53c8xx_ops)
        return nullptr;
    return static_cast<sym53c8xx_t *>(card->priv);
}

// The untyped pointer must be a pci_device_t; only the kind of card is checked, and another kind
// is ignored.
void sym53c8xx_scsi_attach(void *card, scsi_t *bus)
{
    if (sym53c8xx_t *s = sym53c8xx_from_card(static_cast<pci_device_t *>(card)))
        sym53c8xx_attach_bus(s, bus);
}
