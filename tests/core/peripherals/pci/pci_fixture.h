// A PCI board of the tests' own: a machine record with a memory map, one bus
// behind a host bridge with a memory and an I/O window, a bridge whose
// configuration address and data ports decode type-0 (IDSEL) and type-1
// addresses, and a test device with a register file behind its BARs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/machine_parts.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_debug.h"
#include "core/peripherals/pci/pci.h"
#include "core/system.h"
#include "support/memory_state.h"

namespace pci_test {

constexpr uint32_t kRam = 0x10000;
constexpr uint32_t kMemWindow = 0x80000000;
constexpr uint32_t kMemSize = 0x01000000;
constexpr uint32_t kIoWindow = 0xF2000000;
constexpr uint32_t kIoSize = 0x00040000;

// What the board was asked to do with PCI interrupt lines: (slot, level).
inline std::vector<std::pair<int, int>> irqs;

inline void test_pci_irq(config_t *, int slot, int level)
{
    irqs.push_back({slot, level});
}

inline const board_ops_t test_board_ops = {.pci_irq = test_pci_irq};

// A register file reached through the BAR handlers, values big-endian.
struct Regs {
    uint8_t bytes[0x2000] = {};
    std::vector<std::string> log;  // "w32 $0010 = $11223344", "line $0020"
    uint32_t at(uint32_t offset, int size) const
    {
        uint32_t v = 0;
        for (int i = 0; i < size; i++)
            v = v << 8 | bytes[(offset + (uint32_t)i) % sizeof bytes];
        return v;
    }
    void put(uint32_t offset, uint32_t value, int size)
    {
        for (int i = size - 1; i >= 0; i--, value >>= 8)
            bytes[(offset + (uint32_t)i) % sizeof bytes] = (uint8_t)value;
    }
};

template <int Size>
uint32_t reg_read(void *data, uint32_t offset)
{
    return static_cast<Regs *>(data)->at(offset, Size);
}

template <int Size>
void reg_write(void *data, uint32_t offset, uint32_t value)
{
    auto *r = static_cast<Regs *>(data);
    char line[48];
    std::snprintf(line, sizeof line, "w%d $%04X = $%0*X", Size * 8, offset, Size * 2, value);
    r->log.push_back(line);
    r->put(offset, value, Size);
}

inline uint8_t r8(void *d, uint32_t o)
{
    return (uint8_t)reg_read<1>(d, o);
}
inline uint16_t r16(void *d, uint32_t o)
{
    return (uint16_t)reg_read<2>(d, o);
}
inline uint32_t r32(void *d, uint32_t o)
{
    return reg_read<4>(d, o);
}
inline void w8(void *d, uint32_t o, uint8_t v)
{
    reg_write<1>(d, o, v);
}
inline void w16(void *d, uint32_t o, uint16_t v)
{
    reg_write<2>(d, o, v);
}
inline void w32(void *d, uint32_t o, uint32_t v)
{
    reg_write<4>(d, o, v);
}
inline void line_write(void *d, uint32_t o, const uint8_t *line)
{
    auto *r = static_cast<Regs *>(d);
    char text[24];
    std::snprintf(text, sizeof text, "line $%04X", o);
    r->log.push_back(text);
    std::memcpy(r->bytes + o, line, 32);
}

// Full handlers; reads have no side effects, so they serve as peeks too.
inline const memory_ops_t reg_ops = {r8,  r16,     r32,     w8,      w16,
                                     w32, nullptr, nullptr, nullptr, line_write};

// The identity of the test device: one BAR of each kind and a 32 KB ROM.
inline const pci_id_t test_id = {
    .vendor = 0x1234,
    .device = 0x5678,
    .revision = 0x02,
    .class_code = 0x030000,
    .header_type = 0,
    .interrupt_pin = 1,
    .writable_command = 0x0007,
    .fixed_command = 0x0200,
    .status = 0x0280,
    .capabilities = 0x57,
    .bars = {{0x100, PCI_BAR_IO}, {0x1000, PCI_BAR_MEMORY}, {0x2000, PCI_BAR_PREFETCHABLE}},
    .rom_size = 0x8000,
};

inline const char *test_name(pci_device_t *)
{
    return "Test device";
}

inline const pci_card_ops_t test_ops = {.name = test_name};

// A card record as the slot code makes one before the card's constructor:
// zeroed private state, configuration registers reset, on the bus. The test
// frees priv and the record after the board is gone.
inline pci_device_t *new_card(pci_bus_t *bus, const pci_card_ops_t *ops, const pci_id_t *id,
                              size_t priv_size, uint32_t slot)
{
    auto *dev = static_cast<pci_device_t *>(std::calloc(1, sizeof(pci_device_t)));
    dev->ops = ops;
    dev->id = id;
    dev->slot = slot;
    dev->bus = bus;
    dev->priv = std::calloc(1, priv_size);
    pci_config_reset(dev);
    return dev;
}

// The tests' host bridge: configuration address and data ports. Type 0
// (bits 1-0 = 00) selects the device by its IDSEL line, the lowest set bit of
// 31-11 (device number = bit number); type 1 (bit 31 set, bits 1-0 = 00 as
// the CF8 form carries it) names bus 23-16 and device 15-11.
struct TestBridge {
    pci_t *pci;
    uint32_t address = 0;
    bool type1 = false;
    bool decode(pci_bus_t **bus, int *device, int *function, int *reg) const
    {
        *function = (int)(address >> 8 & 7);
        *reg = (int)(address & 0xFC);
        if (type1) {
            if (!(address & 0x80000000u))
                return false;
            *bus = pci_find_bus(pci, (int)(address >> 16 & 0xFF));
            *device = (int)(address >> 11 & 31);
            return true;
        }
        if (address & 3)
            return false;
        uint32_t idsel = address >> 11;
        if (!idsel)
            return false;
        *bus = pci_find_bus(pci, 0);
        *device = 11 + __builtin_ctz(idsel);
        return true;
    }
    uint32_t read() const
    {
        pci_bus_t *bus;
        int device, function, reg;
        return decode(&bus, &device, &function, &reg) ? pci_config_read(bus, device, function, reg)
                                                      : 0xFFFFFFFF;
    }
    // Writes the lanes of value that mask selects (bit n = lane n).
    void write(uint32_t value, unsigned mask = 0xF) const
    {
        pci_bus_t *bus;
        int device, function, reg;
        if (!decode(&bus, &device, &function, &reg))
            return;
        for (int lane = 0; lane < 4; lane++)
            if (mask >> lane & 1)
                pci_config_write(bus, device, function, reg, lane, (uint8_t)(value >> 8 * lane));
    }
};

// Type-0 address of a register of the device at IDSEL number n (11..31).
constexpr uint32_t type0(int device, int reg)
{
    return 1u << device | (uint32_t)reg;
}
// Type-1 address (the CF8 form).
constexpr uint32_t type1(int bus, int device, int reg)
{
    return 0x80000000u | (uint32_t)bus << 16 | (uint32_t)device << 11 | (uint32_t)reg;
}

// A machine with a memory map and the model row's board operations.
class PciBoard : public ::testing::Test {
protected:
    machine_model_t row = {};
    config_t machine = {};
    pci_t *pci = nullptr;
    pci_bus_t *bus = nullptr;
    TestBridge bridge = {};

    void SetUp() override
    {
        irqs.clear();
        row.name = "PCI Test";
        row.id = "pcitest";
        row.ops = &test_board_ops;
        machine.model = &row;
        machine_config_empty(&machine.configuration);
        machine.memory = memory_new(32, kRam, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(machine.memory, nullptr);
        pci = pci_create(&machine);
        ASSERT_NE(pci, nullptr);
        machine.pci = pci;
        bridge.pci = pci;
    }
    void TearDown() override
    {
        pci_free(pci);
        machine.pci = nullptr;
        machine_parts_free(&machine.parts);
        memory_free(machine.memory);
        tqtest::reset_memory_state();
    }
    // Bus 0 with a memory window (PCI = CPU addresses) and a 64 KB I/O
    // space repeating through the I/O window.
    void add_bus()
    {
        bus = pci_add_bus(pci, "Test bus", 0);
        ASSERT_NE(bus, nullptr);
        pci_window_add(bus, PCI_SPACE_MEMORY, kMemWindow, kMemSize, kMemWindow, 0xFFFFFFFF,
                       "test memory");
        pci_window_add(bus, PCI_SPACE_IO, kIoWindow, kIoSize, 0, 0xFFFF, "test I/O");
    }
    // Clears the fault latch and answers whether a bus error was raised.
    static bool take_bus_error(uint32_t *address = nullptr)
    {
        bool raised = memory_fault_pending;
        if (address)
            *address = memory_fault_addr;
        memory_fault_pending = 0;
        return raised;
    }
};

}  // namespace pci_test

namespace pci_test {

// An expansion-ROM image: $55 $AA, the FCode header at $40 (start token,
// checksum field, length) and a PCI data structure at $20. The FCode body
// sums to checksum unless damaged; code type 1 is Open Firmware.
inline std::vector<uint8_t> prom_image(uint16_t vendor, uint16_t device, uint16_t checksum,
                                       size_t size = 0x8000, uint8_t code_type = 1)
{
    std::vector<uint8_t> b(size, 0);
    b[0] = 0x55;
    b[1] = 0xAA;
    b[2] = 0x40;  // FCode offset, little-endian
    b[0x18] = 0x20;
    std::memcpy(&b[0x20], "PCIR", 4);
    b[0x24] = (uint8_t)vendor;
    b[0x25] = (uint8_t)(vendor >> 8);
    b[0x26] = (uint8_t)device;
    b[0x27] = (uint8_t)(device >> 8);
    b[0x2D] = 0x00;
    b[0x2E] = 0x00;
    b[0x2F] = 0x03;  // display controller
    b[0x34] = code_type;
    // The body: bytes of $FF and one remainder that sum to the checksum.
    std::vector<uint8_t> body(checksum / 255, 0xFF);
    if (checksum % 255 || body.empty())
        body.push_back((uint8_t)(checksum % 255));
    uint32_t length = 8 + (uint32_t)body.size();
    b[0x40] = 0xF1;
    b[0x42] = (uint8_t)(checksum >> 8);
    b[0x43] = (uint8_t)checksum;
    b[0x44] = (uint8_t)(length >> 24);
    b[0x45] = (uint8_t)(length >> 16);
    b[0x46] = (uint8_t)(length >> 8);
    b[0x47] = (uint8_t)length;
    std::memcpy(&b[0x48], body.data(), body.size());
    return b;
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace pci_test
