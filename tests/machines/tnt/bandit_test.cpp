// Bandit and Chaos: configuration cycles through the CPU's view of their
// registers in both lane modes, the host device's registers and the windows.
#include <gtest/gtest.h>

#include "core/peripherals/pci/pci.h"
#include "machines/tnt/tnt_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tnt_test {
namespace {

// Sends configuration cycles to the bridges, through the guest's addresses or by direct calls, and
// checks what the devices behind them see. A test calls setup first, then seats a card if it needs
// one, and adds windows last, because the owner of $90000000 depends on whether the video bus is
// empty. A bridge keeps a latched address and a mode word; the mode's top byte sets the lane
// order, and the bus holds its own copy of that order, which must follow the mode.
constexpr uint32_t kB1Addr = 0xF2800000;
constexpr uint32_t kB1Data = 0xF2C00000;
constexpr uint32_t kChaosAddr = 0xF0800000;
constexpr uint32_t kChaosData = 0xF0C00000;

// Read as one word, the identity is 0x47581002, device in the high half. Tests size the 16 MB BAR,
// and prove a write was dropped by finding a writable command bit still clear.
const pci_id_t kCardId = {
    .vendor = 0x1002,
    .device = 0x4758,
    .revision = 1,
    .class_code = 0x030000,
    .writable_command = 0x0007,
    .bars = {{0x1000000, PCI_BAR_MEMORY}},
};

class Bandit : public TntChips {
protected:
    pci_device_t card = {};
    void setup(bool two_bandits)
    {
        desc.two_bandits = two_bandits;
        build();
        bandit_setup(&machine, nullptr);
    }
    void seat(int bus_number, int device)
    {
        card.id = &kCardId;
        pci_config_reset(&card);
        pci_seat_device(pci_find_bus(machine.pci, bus_number), &card, device);
    }
    bandit_bridge_t *bridge(const char *name)
    {
        for (int i = 0; i < board->bridge_count; i++)
            if (std::string(board->bridges[i].name) == name)
                return &board->bridges[i];
        return nullptr;
    }
};

TEST_F(Bandit, BridgesOfTheModel)
{
    setup(true);
    ASSERT_EQ(board->bridge_count, 3);
    struct Case {
        const char *name;
        uint32_t base;
        int bus;
        bool host;
    } cases[] = {
        {"Chaos", 0xF0000000, 2, false},
        {"Bandit 1", 0xF2000000, 0, true},
        {"Bandit 2", 0xF4000000, 1, true},
    };
    for (const Case &c : cases) {
        bandit_bridge_t *b = bridge(c.name);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->base, c.base);
        EXPECT_EQ(b->bus, pci_find_bus(machine.pci, c.bus));
        EXPECT_EQ(b->mode, 0x01000000u);
        EXPECT_EQ(b->host_dev != nullptr, c.host);
        if (c.host) {
            EXPECT_EQ(b->bus->devices[11], b->host_dev);
            EXPECT_EQ(pci_config_read(b->bus, 11, 0, 0x00), 0x0001106Bu);
            EXPECT_EQ(pci_config_read(b->bus, 11, 0, 0x08), 0x06000003u);
            EXPECT_STREQ(pci_device_name(b->host_dev), "Bandit");
        }
    }
    // Grand Central sits on Bandit 1's bus as device 16.
    EXPECT_EQ(pci_config_read(bridge("Bandit 1")->bus, 16, 0, 0x00), 0x0002106Bu);
    EXPECT_EQ(pci_config_read(bridge("Bandit 1")->bus, 16, 0, 0x08), 0xFF000002u);
}

TEST_F(Bandit, ConfigCyclesInBothLaneModes)
{
    setup(false);
    seat(0, 16 + 1);  // next to Grand Central
    // Straight lanes: the guest stores the address byte-reversed and reads
    // the identity byte-reversed.
    memory_write_32(kB1Addr, __builtin_bswap32(1u << 17));
    EXPECT_EQ(memory_read_32(kB1Data), __builtin_bswap32(0x47581002u));
    // The identity's least significant byte comes first, so the data register reads as bytes 02 10
    // 58 47: offset 2 gives 0x58 and the halfword at 0 gives 0x0210.
    EXPECT_EQ(memory_read_8(kB1Data + 2), 0x58);
    EXPECT_EQ(memory_read_16(kB1Data), 0x0210);
    // Reversed lanes: plain stores and loads.
    memory_write_32(kB1Addr, __builtin_bswap32(1u << 11 | 0x50));
    // Bit 11 selects the bridge's own host device and 0x50 its mode register. The zero takes the
    // mode from 0x01000000 to 0 and the lanes turn at once, so the stores after it go unswapped.
    memory_write_8(kB1Data + 3, 0x00);  // lane 3 of the mode register
    bandit_bridge_t *b1 = bridge("Bandit 1");
    EXPECT_EQ(b1->mode, 0u);
    EXPECT_TRUE(pci_byte_lanes_reversed(b1->bus));
    memory_write_32(kB1Addr, 1u << 17);
    EXPECT_EQ(b1->config_addr, 1u << 17);
    EXPECT_EQ(memory_read_32(kB1Addr), 1u << 17);
    EXPECT_EQ(memory_read_32(kB1Data), 0x47581002u);
    // A byte at offset o reaches lane o XOR 7 mod 4.
    EXPECT_EQ(memory_read_8(kB1Data + 7), 0x02);
    // Offset 4 gives 4 XOR 7 = 3, the identity's top byte 0x47, while offset 7 gives lane 0, 0x02.
    EXPECT_EQ(memory_read_8(kB1Data + 4), 0x47);
    // BAR sizing through the data register.
    memory_write_32(kB1Addr, 1u << 17 | 0x10);
    memory_write_32(kB1Data, 0xFFFFFFFF);
    // A BAR of 0x1000000 bytes keeps its low 24 bits at zero, so all ones read back as 0xFF000000.
    EXPECT_EQ(memory_read_32(kB1Data), 0xFF000000u);
    bandit_reset_all(&machine);
    EXPECT_EQ(b1->mode, 0x01000000u);
    EXPECT_EQ(b1->config_addr, 0u);
    EXPECT_FALSE(pci_byte_lanes_reversed(b1->bus));
}

TEST_F(Bandit, InvalidAddressesReadFFAndDropWrites)
{
    setup(false);
    seat(0, 17);
    bandit_bridge_t *b1 = bridge("Bandit 1");
    const uint32_t bad[] = {
        0,
        1u << 17 | 1,             // type 1
        0x04,                     // no IDSEL
        1u << 17 | 1u << 18 | 4,  // two IDSEL lines
    };
    for (uint32_t a : bad) {
        b1->config_addr = a;
        for (uint32_t q = 0; q < 4; q++)
            EXPECT_EQ(bandit_config_read_byte(b1, q), 0xFF) << std::hex << a;
        // The last address has device 17's line set and points at offset 4, so a write let through
        // would set bit 1 of the command register, which kCardId allows, and the read after the
        // loop would show 2.
        bandit_config_write_byte(b1, 0, 0x02);
    }
    EXPECT_EQ(pci_config_read(b1->bus, 17, 0, 0x04) & 0xFFFF, 0u);
}

TEST_F(Bandit, ModeSelectAndRegister48)
{
    setup(true);
    bandit_add_windows(&machine);  // empty video bus: Bandit 2 takes $90000000
    bandit_bridge_t *b1 = bridge("Bandit 1");
    bandit_bridge_t *b2 = bridge("Bandit 2");
    EXPECT_EQ(b2->mem2_claimed, 1);
    EXPECT_EQ(pci_config_read(b1->bus, 11, 0, 0x48), 0x0100000Cu);
    EXPECT_EQ(pci_config_read(b2->bus, 11, 0, 0x48), 0x02000030u);
    tqtest::LogCapture log({"bandit"}, 2);
    // A byte into lane 0 leaves the other three alone, so the mode becomes 0x01000040 and the
    // lanes stay straight.
    pci_config_write(b1->bus, 11, 0, 0x50, 0, 0x40);
    EXPECT_EQ(pci_config_read(b1->bus, 11, 0, 0x50), 0x01000040u);
    EXPECT_TRUE(log.contains("mode-select now $01000040 (coherency on, lanes straight)"))
        << log.text();
    pci_config_write(b1->bus, 11, 0, 0x50, 3, 0x00);
    EXPECT_TRUE(log.contains("mode-select now $00000040 (coherency on, lanes reversed)"));
    EXPECT_TRUE(pci_byte_lanes_reversed(b1->bus));
    // Assigning the field leaves the bus's copy of the lane order as it was; bandit_apply_lanes
    // brings it into step. Code that sets mode without going through the register needs the same
    // call.
    b1->mode = 0x01000000;
    bandit_apply_lanes(&machine);
    EXPECT_FALSE(pci_byte_lanes_reversed(b1->bus));
}

TEST_F(Bandit, ChaosFiltersRegisters)
{
    setup(false);
    seat(2, 13);
    bandit_bridge_t *chaos = bridge("Chaos");
    ASSERT_NE(chaos, nullptr);
    EXPECT_FALSE(bandit_lanes_reversed(chaos));
    memory_write_32(kChaosAddr, __builtin_bswap32(1u << 13 | 0x10));
    // The card has a BAR at 0x10, so the all ones come from Chaos's filter and not from an empty
    // slot; the identity read that follows shows the card answering.
    EXPECT_EQ(memory_read_32(kChaosData), 0xFFFFFFFFu);
    memory_write_32(kChaosAddr, __builtin_bswap32(1u << 13 | 0x00));
    EXPECT_EQ(memory_read_32(kChaosData), __builtin_bswap32(0x47581002u));
    tqtest::LogCapture log({"bandit"}, 2);
    memory_write_32(kChaosAddr, __builtin_bswap32(1u << 13 | 0x04));
    memory_write_8(kChaosData, 0x02);
    EXPECT_TRUE(log.contains("chaos config write $04 ignored")) << log.text();
    EXPECT_EQ(pci_config_read(chaos->bus, 13, 0, 0x04) & 0xFFFF, 0u);
    // The video bus holds a device: the VCI window takes $90000000.
    bandit_add_windows(&machine);
    ASSERT_EQ(chaos->bus->window_count, 1);
    EXPECT_STREQ(chaos->bus->windows[0].name, "VCI memory (Chaos)");
    EXPECT_EQ(chaos->bus->windows[0].cpu_base, 0x90000000u);
}

TEST_F(Bandit, WindowsOfTheNetworkServer)
{
    desc.network_server = 1;
    setup(true);
    bandit_add_windows(&machine);
    struct Case {
        const char *bridge;
        const char *name;
        // The ranges meet without overlapping: 0xF2000000 + 0x800000 ends where Bandit 1's address
        // register begins, and 0xF3020000 + 0xFE0000 ends at 0xF4000000, where Bandit 2's I/O
        // begins.
        uint32_t base, size;
    } cases[] = {
        {"Bandit 1", "PCI I/O (Bandit 1)", 0xF2000000, 0x800000},
        {"Bandit 1", "PCI memory (Bandit 1)", 0x80000000, 0x10000000},
        {"Bandit 1", "PCI pass-through memory (Bandit 1)", 0xF3020000, 0xFE0000},
        {"Bandit 2", "PCI I/O (Bandit 2)", 0xF4000000, 0x800000},
        {"Bandit 2", "PCI pass-through memory (Bandit 2)", 0xF5000000, 0x1000000},
        {"Bandit 2", "PCI memory (Bandit 2)", 0x90000000, 0x10000000},
    };
    for (const Case &c : cases) {
        // The search stays on the bridge's own bus because cutting to 31 characters loses the
        // number: both pass-through names become "PCI pass-through memory (Bandit".
        pci_bus_t *bus = bridge(c.bridge)->bus;
        bool found = false;
        for (int i = 0; i < bus->window_count; i++)
            // The bus keeps 31 characters of a window's name.
            if (std::string(c.name).substr(0, sizeof bus->windows[i].name - 1) ==
                bus->windows[i].name) {
                found = true;
                EXPECT_EQ(bus->windows[i].cpu_base, c.base) << c.name;
                EXPECT_EQ(bus->windows[i].size, c.size) << c.name;
            }
        EXPECT_TRUE(found) << c.name;
    }
}

TEST_F(Bandit, ChaosWindowsReadZero)
{
    setup(false);
    bandit_map_chaos_windows(&machine, true);
    tqtest::LogCapture log({"board"}, 1);
    EXPECT_EQ(memory_read_32(0xF0000010), 0u);
    memory_write_16(0xF1000020, 0x1234);
    EXPECT_TRUE(log.contains("Chaos window read32 $F0000010 -> $00000000")) << log.text();
    EXPECT_TRUE(log.contains("Chaos window write16 $F1000020 = $00001234")) << log.text();
}

TEST_F(Bandit, CheckpointCarriesAddressAndMode)
{
    setup(true);
    bandit_bridge_t *b1 = bridge("Bandit 1");
    // Both fields are set without touching the bus, so the reversed lanes seen after the restore
    // are the restore's own doing.
    b1->config_addr = 0x00010050;
    b1->mode = 0x40;  // reversed
    tqtest::TempDir dir;
    // Six blocks of four bytes: an address and a mode for each of the three bridges.
    std::vector<tqtest::Block> shape(6, tqtest::Block{std::vector<uint8_t>(4), nullptr});
    auto blocks = tqtest::saved_blocks(
        dir, shape, [&](checkpoint_t *out) { bandit_checkpoint_save(&machine, out); });
    bandit_reset_all(&machine);
    checkpoint_t *in = tqtest::stream_of(dir, blocks);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(bandit_checkpoint_restore(&machine, in));
    ckpt_close(in);
    EXPECT_EQ(b1->config_addr, 0x00010050u);
    EXPECT_EQ(b1->mode, 0x40u);
    EXPECT_TRUE(pci_byte_lanes_reversed(b1->bus));
    // A stream short of the last bridge's mode changes nothing.
    bandit_reset_all(&machine);
    blocks.pop_back();
    in = tqtest::stream_of(dir, blocks);
    ASSERT_NE(in, nullptr);
    // Five of the six blocks are intact, so the restore must read the whole set before storing any
    // of it; one that stored as it read would leave some bridges changed.
    EXPECT_FALSE(bandit_checkpoint_restore(&machine, in));
    ckpt_close(in);
    EXPECT_EQ(b1->mode, 0x01000000u);
    EXPECT_FALSE(pci_byte_lanes_reversed(b1->bus));
}

}  // namespace
}  // namespace tnt_test
