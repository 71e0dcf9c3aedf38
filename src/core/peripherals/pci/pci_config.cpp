// The type-0 configuration header every device presents: identity, command
// and status, BAR sizing and decoding, the expansion-ROM BAR.
#include <cstring>

#include "core/peripherals/pci/pci_bus.h"

namespace {

// The bits a BAR register keeps: those above its size.
uint32_t size_mask(uint32_t size)
{
    // Relies on a power-of-two size, where negation sets every bit from the size upward: 0x1000
    // gives 0xFFFFF000.
    return size ? (uint32_t)-size : 0;
}

uint32_t type_bits(uint32_t kind)
{
    // Bit 0 marks I/O space and bit 3 prefetchable memory; these are added when a BAR is read,
    // whatever the guest wrote there.
    return kind == PCI_BAR_IO ? 1 : kind == PCI_BAR_PREFETCHABLE ? 8 : 0;
}

// Byte lane of a 32-bit register merged with a written byte.
uint32_t merge(uint32_t old, int lane, uint8_t byte)
{
    // Lane 0 is the least significant byte. With old 0x11223344, lane 2 and byte 0xAB the shift is
    // 16 and the result 0x11AB3344.
    uint32_t shift = 8u * (uint32_t)(lane & 3);
    return (old & ~(0xFFu << shift)) | (uint32_t)byte << shift;
}

}  // namespace

uint32_t pci_bar_size(const pci_device_t *device, int index)
{
    // A size of 0 stands for "no such region", which the functions below and the object tree use
    // as their presence test.
    if (!device || !device->id || index < 0 || index > PCI_ROM_BAR)
        return 0;
    return index == PCI_ROM_BAR ? device->id->rom_size : device->id->bars[index].size;
}

uint32_t pci_bar_base(const pci_device_t *device, int index)
{
    uint32_t size = pci_bar_size(device, index);
    if (!size)
        return 0;
    uint32_t value = index == PCI_ROM_BAR ? device->cfg.rom_bar : device->cfg.bar[index];
    // Writes are stored unmasked, so the bits below the size have to be dropped here.
    return value & size_mask(size);
}

bool pci_bar_decodes(const pci_device_t *device, int index)
{
    uint32_t size = pci_bar_size(device, index);
    // Base 0 counts as unassigned, so a region does not decode after reset until the guest gives
    // it an address.
    if (!size || !pci_bar_base(device, index))
        return false;
    // The ROM needs two enables: bit 0 of its own register and the memory bit of the command
    // register.
    if (index == PCI_ROM_BAR)
        return (device->cfg.rom_bar & 1) && (device->cfg.command & PCI_CMD_MEMORY_EN);
    bool io = device->id->bars[index].kind == PCI_BAR_IO;
    return (device->cfg.command & (io ? PCI_CMD_IO_EN : PCI_CMD_MEMORY_EN)) != 0;
}

void pci_config_reset(pci_device_t *device)
{
    if (!device)
        return;
    std::memset(&device->cfg, 0, sizeof device->cfg);
    if (device->id) {
        device->cfg.command = device->id->fixed_command;
        device->cfg.status = device->id->status;
    }
}

uint32_t pci_config_read_reg(pci_device_t *device, int reg)
{
    if (!device)
        return 0xFFFFFFFF;
    uint32_t value = 0;
    // The device may claim any register first; the generic header answers only when the hook
    // returns false.
    if (device->ops && device->ops->config_read && device->ops->config_read(device, reg, &value))
        return value;
    const pci_id_t *id = device->id;
    if (!id)
        return 0;
    const pci_config_regs_t &c = device->cfg;
    // Sizing works through the mask: after 0xFFFFFFFF is written, a prefetchable BAR of 0x1000
    // bytes reads 0xFFFFF008.
    if (reg >= 0x10 && reg <= 0x24) {
        const pci_bar_desc_t &bar = id->bars[(reg - 0x10) / 4];
        if (!bar.size)
            return 0;
        return (c.bar[(reg - 0x10) / 4] & size_mask(bar.size)) | type_bits(bar.kind);
    }
    switch (reg) {
    case 0x00:
        return (uint32_t)id->device << 16 | id->vendor;
    case 0x04:
        return (uint32_t)c.status << 16 | c.command;
    case 0x08:
        return (id->class_code & 0xFFFFFF) << 8 | id->revision;
    case 0x0C:
        return (uint32_t)id->header_type << 16 | (uint32_t)c.latency << 8 | c.cache_line;
    case 0x30:
        return id->rom_size ? c.rom_bar & (size_mask(id->rom_size) | 1) : 0;
    case 0x34:
        return id->capabilities & 0xFC;
    case 0x3C:
        return (uint32_t)id->interrupt_pin << 8 | c.interrupt_line;
    default:
        return 0;
    }
}

void pci_config_write_reg(pci_device_t *device, int reg, int lane, uint8_t byte)
{
    if (!device)
        return;
    if (device->ops && device->ops->config_write &&
        device->ops->config_write(device, reg, lane, byte))
        return;
    const pci_id_t *id = device->id;
    if (!id)
        return;
    pci_config_regs_t &c = device->cfg;
    if (reg >= 0x10 && reg <= 0x24) {
        int index = (reg - 0x10) / 4;
        if (!id->bars[index].size)
            return;
        uint32_t value = merge(c.bar[index], lane, byte);
        if (value != c.bar[index]) {
            // Bytes arrive one at a time, so assigning an address can recompute decoding up to
            // four times, with partial addresses in between.
            c.bar[index] = value;
            pci_update_decode(device);
        }
        return;
    }
    switch (reg) {
    case 0x04: {
        if (lane > 1)
            return;  // status bits are neither set nor cleared by writes
        uint16_t old = c.command;
        uint16_t value = (uint16_t)merge(old, lane, byte);
        // Takes writable bits from the new value and the rest from the old. With old 0x0002, value
        // 0x0007 and mask 0x0006 the result is 0x0006; fixed bits are then forced on.
        value = (uint16_t)(((value ^ old) & id->writable_command) ^ old);
        value |= id->fixed_command;
        if (value != old) {
            c.command = value;
            pci_update_decode(device);
        }
        return;
    }
    case 0x0C:
        if (lane == 0)
            c.cache_line = byte;
        else if (lane == 1)
            c.latency = byte;
        return;
    case 0x30: {
        if (!id->rom_size)
            return;
        uint32_t value = merge(c.rom_bar, lane, byte);
        if (value != c.rom_bar) {
            c.rom_bar = value;
            pci_update_decode(device);
        }
        return;
    }
    case 0x3C:
        // Lane 1 holds the interrupt pin, which comes from the id and ignores writes.
        if (lane == 0)
            c.interrupt_line = byte;
        return;
    default:
        return;
    }
}
