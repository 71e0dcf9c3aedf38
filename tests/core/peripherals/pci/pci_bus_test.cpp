// The PCI bus on the tests' own board: configuration cycles through a host
// bridge's ports, the configuration header's registers and BAR sizing, BAR
// and fixed-region decoding through the CPU windows in both lane modes,
// peeks, unclaimed accesses, line writes, direct pages, DMA and interrupts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/memory_direct.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "support/log_capture.h"

namespace pci_test {
namespace {

// Each test gets a fresh board with one device seated at number 13 of the bus. BARs 0 to 2 all
// lead to the same regs, so a value written through one can be read back through another, and a
// test that must tell them apart maps its own Regs. Nothing decodes until a test programs an
// address and turns on the matching space.
class PciBus : public PciBoard {
protected:
    pci_device_t dev = {};
    Regs regs;

    void SetUp() override
    {
        PciBoard::SetUp();
        add_bus();
        dev.ops = &test_ops;
        dev.id = &test_id;
        // ops and id have to be set first, as the identity, fixed bits and BAR sizes come from id.
        pci_config_reset(&dev);
        pci_map_bar(&dev, 0, &reg_ops, &regs);
        pci_map_bar(&dev, 1, &reg_ops, &regs);
        pci_map_bar(&dev, 2, &reg_ops, &regs);
        pci_seat_device(bus, &dev, 13);
    }
    uint32_t cfg(int reg) { return pci_config_read(bus, 13, 0, reg); }
    void cfg_write(int reg, uint32_t value, unsigned lanes = 0xF)
    {
        // Bytes go out lowest first, and lane n carries bits 8n to 8n + 7. A mask of $C therefore
        // touches the upper half of the register and leaves the lower half as it was.
        for (int lane = 0; lane < 4; lane++)
            if (lanes >> lane & 1)
                pci_config_write(bus, 13, 0, reg, lane, (uint8_t)(value >> 8 * lane));
    }
    // BAR 1 at $80001000 and BAR 0 at I/O $0300, both spaces on.
    void program()
    {
        cfg_write(0x14, kMemWindow + 0x1000);
        cfg_write(0x10, 0x0300);
        // Written with all four lanes, so this replaces the whole command register, and a
        // BUS_MASTER_EN set earlier is cleared. BAR 2 stays at 0 and does not decode.
        cfg_write(0x04, PCI_CMD_IO_EN | PCI_CMD_MEMORY_EN);
    }
};

// ---- Configuration header -----------------------------------------------------

TEST_F(PciBus, HeaderWrites)
{
    // lanes masks the bytes written, while reads is the full 32-bit register afterwards.
    struct Case {
        const char *what;
        int reg;
        uint32_t value;
        unsigned lanes;
        uint32_t reads;
    };
    // In the $04 cases the upper half, $0280, is the status and the lower half the command.
    // Writing 7 reads back as $0207: the three writable bits on top of the fixed $0200.
    const Case cases[] = {
        {"identity is read-only", 0x00, 0xFFFFFFFF, 0xF, 0x56781234},
        // Writable bits change, the fixed bit stays set, status ignores writes.
        {"command takes its writable bits", 0x04, 0xFFFF0007, 0xF, 0x02800207},
        {"command outside the mask", 0x04, 0x00000100, 0x3, 0x02800200},
        {"status lanes", 0x04, 0xFFFF0000, 0xC, 0x02800200},
        {"class and revision", 0x08, 0xFFFFFFFF, 0xF, 0x03000002},
        {"cache line and latency, header type kept", 0x0C, 0xFFFF4020, 0xF, 0x00004020},
        {"unimplemented BAR 3", 0x1C, 0xFFFFFFFF, 0xF, 0},
        {"reserved $28", 0x28, 0xFFFFFFFF, 0xF, 0},
        {"capabilities pointer", 0x34, 0xFFFFFFFF, 0xF, 0x54},
        {"interrupt line only", 0x3C, 0xFFFFFF0B, 0xF, 0x0000010B},
        {"beyond the header", 0x40, 0xFFFFFFFF, 0xF, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without a reset for each case, bits set by an earlier command write would show up in the
        // next case's result.
        pci_config_reset(&dev);
        cfg_write(c.reg, c.value, c.lanes);
        EXPECT_EQ(cfg(c.reg), c.reads);
    }
    // Reset clears the registers, keeps the fixed command bits and status.
    cfg_write(0x3C, 9);
    pci_config_reset(&dev);
    EXPECT_EQ(cfg(0x04), 0x02800200u);
    // The line number 9 is gone, while the interrupt pin in the next byte remains 1.
    EXPECT_EQ(cfg(0x3C), 0x100u);
}

// Writing all ones leaves the address bits the BAR implements, plus its type bits, which is how
// software learns the size. An ordinary address written afterwards must be cut down to that
// alignment.
TEST_F(PciBus, BarSizingForEveryKind)
{
    struct Case {
        int reg;
        uint32_t probe;
    };
    const Case cases[] = {
        {0x10, 0xFFFFFF01},  // I/O, 256 bytes
        {0x14, 0xFFFFF000},  // memory, 4 KB
        {0x18, 0xFFFFE008},  // prefetchable, 8 KB
        {0x30, 0xFFFF8001},  // expansion ROM, 32 KB, enable bit kept
        {0x20, 0x00000000},  // not implemented
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reg);
        cfg_write(c.reg, 0xFFFFFFFF);
        EXPECT_EQ(cfg(c.reg), c.probe);
        cfg_write(c.reg, 0x12345677);
        // Type bits are masked off before the complement: $FFFFFF01 becomes $FFFFFF00, whose
        // complement plus one is $100.
        uint32_t size = ~(c.probe & ~0xFu) + 1;
        // A probe of 0 has no size to derive, so the alignment check is skipped. For the 256-byte
        // BAR $12345677 reads back as $12345601, and for the ROM as $12340001, where bit 0 is the
        // enable bit that was written.
        if (c.probe) {
            EXPECT_EQ(cfg(c.reg),
                      (0x12345677u & ~(size - 1)) | (c.probe & (c.reg == 0x30 ? 1 : 0xF)));
        }
    }
    // The sizes the bus and the object tree use.
    EXPECT_EQ(pci_bar_size(&dev, 0), 0x100u);
    // Index 6 is the expansion ROM at $30. An index with no BAR behind it and a null device both
    // give size 0.
    EXPECT_EQ(pci_bar_size(&dev, 6), 0x8000u);
    EXPECT_EQ(pci_bar_size(&dev, 7), 0u);
    EXPECT_EQ(pci_bar_size(nullptr, 0), 0u);
}

// A hook that returns true has dealt with the access; false hands it on to the standard header.
// The test sees both outcomes for reads and for writes.
TEST_F(PciBus, CustomConfigHooksFallBackToTheStandardHeader)
{
    // Static because dev keeps a pointer to it and, as a fixture member, outlives the test body.
    static pci_card_ops_t ops = test_ops;
    ops.config_read = [](pci_device_t *, int reg, uint32_t *value) {
        if (reg != 0x40)
            return false;
        *value = 0xCAFEF00D;
        return true;
    };
    ops.config_write = [](pci_device_t *d, int reg, int lane, uint8_t byte) {
        if (reg != 0x40)
            return false;
        static_cast<Regs *>(d->priv)->bytes[lane] = byte;
        return true;
    };
    dev.ops = &ops;
    dev.priv = &regs;
    EXPECT_EQ(cfg(0x40), 0xCAFEF00Du);
    EXPECT_EQ(cfg(0x00), 0x56781234u);
    // With one lane selected the write hook runs once, for byte 0.
    cfg_write(0x40, 0x000000AB, 0x1);
    EXPECT_EQ(regs.bytes[0], 0xAB);
    cfg_write(0x3C, 5, 0x1);
    EXPECT_EQ(cfg(0x3C), 0x105u);
}

// ---- Configuration cycles through the bridge ----------------------------------

TEST_F(PciBus, ConfigCyclesOfBothTypes)
{
    // The second bus carries number 1, and its device shares the identity of the first, so the
    // type-1 checks rely on number 5 being occupied there alone.
    pci_bus_t *second = pci_add_bus(pci, "Second", 1);
    pci_device_t other = {};
    other.id = &test_id;
    pci_config_reset(&other);
    pci_seat_device(second, &other, 5);

    bridge.address = type0(13, 0x00);
    EXPECT_EQ(bridge.read(), 0x56781234u);
    bridge.address = type0(13, 0x3C);
    bridge.write(0x0000001A, 0x1);
    EXPECT_EQ(dev.cfg.interrupt_line, 0x1A);
    // From here the bridge issues type-1 cycles, whose address names the bus as well as the
    // device.
    bridge.type1 = true;
    bridge.address = type1(1, 5, 0x08);
    EXPECT_EQ(bridge.read(), 0x03000002u);
    bridge.address = type1(1, 5, 0x04);
    bridge.write(0x00000002, 0x1);
    // The fixed $0200 plus the memory enable bit just written, in other's own register; dev is
    // untouched.
    EXPECT_EQ(other.cfg.command, 0x0202);

    // Empty numbers, other functions and numbers past 31 read all ones and
    // take no writes.
    struct Case {
        const char *what;
        bool type1;
        uint32_t address;
    };
    // type0 with $100 added selects function 1, and clearing bit 31 turns the type-1 address off.
    // The device at 13 is present in both cases, so all ones shows that these bits are looked at.
    const Case empty[] = {
        {"empty IDSEL", false, type0(14, 0)},
        {"function 1", false, type0(13, 0) | 0x100},
        {"type-1 empty device", true, type1(0, 12, 0)},
        {"type-1 missing bus", true, type1(3, 13, 0)},
        {"type-1 disabled", true, type1(0, 13, 0) & 0x7FFFFFFF},
    };
    for (const Case &c : empty) {
        SCOPED_TRACE(c.what);
        bridge.type1 = c.type1;
        bridge.address = c.address;
        EXPECT_EQ(bridge.read(), 0xFFFFFFFFu);
    }
    // Device numbers end at 31, so 32 must not index past the table, and a missing bus reads the
    // same way as an empty number.
    EXPECT_EQ(pci_config_read(bus, 32, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pci_config_read(nullptr, 13, 0, 0), 0xFFFFFFFFu);
    pci_config_write(bus, 13, 1, 0x3C, 0, 0x77);
    // Still the value written through the bridge above; the $77 sent to function 1 was dropped.
    EXPECT_EQ(dev.cfg.interrupt_line, 0x1A);
}

// ---- Decoding through the windows ----------------------------------------------

TEST_F(PciBus, BarsDecodeOnlyWhileProgrammedAndEnabled)
{
    // Follows one BAR through its life: address without enable, enabled, moved, then disabled,
    // checking data and log messages as the decode changes.
    tqtest::LogCapture log({"pci"}, 2);
    regs.put(0, 0x11223344, 4);
    cfg_write(0x14, kMemWindow + 0x1000);
    EXPECT_EQ(memory_read_32(kMemWindow + 0x1000), 0xFFFFFFFFu);  // memory space off
    // Taking the error also clears it, which the later check for no error depends on.
    EXPECT_TRUE(take_bus_error());
    program();
    EXPECT_TRUE(log.contains("Test device: BAR 1 decodes at $80001000"));
    EXPECT_EQ(memory_read_32(kMemWindow + 0x1000), 0x11223344u);
    // The bytes lie with the most significant first, so the halfword at offset 2 is the low half
    // of the word.
    EXPECT_EQ(memory_read_16(kMemWindow + 0x1002), 0x3344u);
    memory_write_8(kMemWindow + 0x1005, 0x99);
    EXPECT_EQ(regs.bytes[5], 0x99);
    EXPECT_FALSE(take_bus_error());

    // The I/O window repeats 64 KB of I/O space: CPU base + $10000 + n is n.
    EXPECT_EQ(memory_read_8(kIoWindow + 0x10300), 0x11);
    // The same BAR is reached without the $10000 added, which shows that the window repeats. $304
    // is offset 4 of the BAR at $300.
    memory_write_16(kIoWindow + 0x304, 0xBEEF);
    EXPECT_EQ(regs.at(4, 2), 0xBEEFu);

    // Moving the BAR moves the decode.
    cfg_write(0x14, kMemWindow + 0x8000);
    EXPECT_EQ(pci_bar_decoded_base(&dev, 1), kMemWindow + 0x8000);
    EXPECT_EQ(memory_read_32(kMemWindow + 0x8000), regs.at(0, 4));

    // Memory space off: no longer decodes, and the range is unclaimed.
    cfg_write(0x04, PCI_CMD_IO_EN, 0x1);
    EXPECT_TRUE(log.contains("Test device: BAR 1 no longer decodes, was at $80008000"));
    EXPECT_EQ(memory_read_32(kMemWindow + 0x8000), 0xFFFFFFFFu);
    uint32_t at = 0;
    EXPECT_TRUE(take_bus_error(&at));
    EXPECT_EQ(at, kMemWindow + 0x8000);
    EXPECT_EQ(memory_read_8(kIoWindow + 0x300), 0x11);  // I/O still decodes

    // A BAR programmed to 0 never decodes.
    cfg_write(0x10, 0);
    // I/O space is still enabled here, so the zero address alone turns the BAR off.
    EXPECT_FALSE(pci_bar_decodes(&dev, 0));
}

TEST_F(PciBus, ReversedLanesMirrorEachEightByteGroup)
{
    program();
    // Each register byte holds $10 plus its offset, so the expected values show directly which
    // offsets were read.
    for (int i = 0; i < 16; i++)
        regs.bytes[i] = (uint8_t)(0x10 + i);
    // In this mode the offset is XORed with 7, 6 or 4 for 8, 16 or 32 bits, and the wider values
    // have their bytes swapped. A halfword read at 0 goes to offset 6, finds $1617 and returns
    // $1716.
    pci_set_byte_lanes(bus, true);
    EXPECT_TRUE(pci_byte_lanes_reversed(bus));
    uint32_t b = kMemWindow + 0x1000;
    EXPECT_EQ(memory_read_8(b), 0x17);          // offset 7
    EXPECT_EQ(memory_read_16(b), 0x1716u);      // offset 6, swapped
    EXPECT_EQ(memory_read_32(b), 0x17161514u);  // offset 4, swapped
    EXPECT_EQ(memory_read_32(b + 4), 0x13121110u);
    memory_write_32(b + 8, 0xAABBCCDD);
    EXPECT_EQ(regs.log.back(), "w32 $000C = $DDCCBBAA");
    // 2 XOR 6 is 4, so bytes 4 and 5 become $34 and $12. The peek below reads them together with
    // $16 and $17 and sees $17161234.
    memory_write_16(b + 2, 0x1234);
    EXPECT_EQ(regs.log.back(), "w16 $0004 = $3412");
    EXPECT_EQ(memory_peek_32(b), 0x17161234u);
    pci_set_byte_lanes(bus, false);
    EXPECT_EQ(memory_read_8(b), 0x10);
}

TEST_F(PciBus, PeeksComposeFromWhatTheDeviceHas)
{
    // Both are static because the lambdas in the tables below have no captures and so cannot reach
    // local variables.
    static Regs peeked;
    static int reads;
    for (int i = 0; i < 4; i++)
        peeked.bytes[i] = (uint8_t)(0xA0 + i);
    // Has a byte peek but no wider ones, so a 32-bit peek must be put together from four bytes.
    // The counting read shows whether a real register read was used instead.
    static const memory_ops_t peek8_only = {
        r8,     r16,     [](void *d, uint32_t o) { return reads++, r32(d, o); },
        w8,     w16,     w32,
        r8,     nullptr, nullptr,
        nullptr};
    // With no peeks at all the bus falls back on one ordinary 32-bit read, which a device with
    // read side effects would notice.
    static const memory_ops_t no_peeks = {
        r8,      r16,     [](void *d, uint32_t o) { return reads++, r32(d, o); },
        w8,      w16,     w32,
        nullptr, nullptr, nullptr,
        nullptr};
    pci_map_bar(&dev, 1, &peek8_only, &peeked);
    program();
    reads = 0;
    EXPECT_EQ(memory_peek_32(kMemWindow + 0x1000), 0xA0A1A2A3u);
    EXPECT_EQ(reads, 0);
    pci_map_bar(&dev, 1, &no_peeks, &peeked);
    // Mapping a BAR again drops its present decode, so it has to be re-evaluated before the new
    // table can answer.
    pci_update_decode(&dev);
    EXPECT_EQ(memory_peek_32(kMemWindow + 0x1000), 0xA0A1A2A3u);
    EXPECT_EQ(reads, 1);
    // An unclaimed peek answers all ones quietly.
    tqtest::LogCapture log({"pci"}, 4);
    EXPECT_EQ(memory_peek_32(kMemWindow + 0x100000), 0xFFFFFFFFu);
    EXPECT_FALSE(take_bus_error());
    EXPECT_TRUE(log.lines().empty());
}

// The hook is told the direction and its return value decides whether the CPU gets a bus error.
// The access is logged either way, and a read gives all ones.
TEST_F(PciBus, UnclaimedAccessesAskTheBridgeHook)
{
    tqtest::LogCapture log({"pci"}, 4);
    static std::vector<int> asked;
    static bool raise;
    // The vector is static, so it would keep entries if the test ran again in the same process.
    asked.clear();
    pci_set_unclaimed_hook(
        bus,
        [](void *, int is_write) {
            asked.push_back(is_write);
            return raise;
        },
        nullptr);
    raise = false;
    memory_write_32(kMemWindow + 0x40, 1);
    EXPECT_TRUE(log.contains("test memory: unclaimed write $80000040"));
    EXPECT_FALSE(take_bus_error());
    raise = true;
    EXPECT_EQ(memory_read_16(kMemWindow + 0x40), 0xFFFF);
    uint32_t at = 0;
    EXPECT_TRUE(take_bus_error(&at));
    EXPECT_EQ(at, kMemWindow + 0x40);
    // One call for the write and one for the read, in that order.
    EXPECT_EQ(asked, (std::vector<int>{1, 0}));
    // On a reversed bus the logged address is the lane-adjusted one.
    pci_set_byte_lanes(bus, true);
    // $40 XOR 7 is $47.
    memory_read_8(kMemWindow + 0x40);
    EXPECT_TRUE(log.contains("test memory: unclaimed read $80000047"));
    // raise is still true, so this read raised an error as well, and it is taken here to leave the
    // board clear.
    take_bus_error();
}

TEST_F(PciBus, MappingTakesEffectAtTheNextDecode)
{
    tqtest::LogCapture log({"pci"}, 2);
    program();
    pci_map_bar(&dev, 2, &reg_ops, &regs);
    cfg_write(0x18, kMemWindow + 0x4000);  // the BAR write re-evaluates
    EXPECT_TRUE(log.contains("BAR 2 decodes at $80004000"));
    log.clear();
    // The address and the enable bit are unchanged, yet the BAR stops answering until something
    // re-evaluates the decode, as the all-ones read shows.
    pci_map_bar(&dev, 2, &reg_ops, &regs);
    EXPECT_EQ(memory_read_8(kMemWindow + 0x4000), 0xFF);
    take_bus_error();
    pci_update_decode(&dev);
    EXPECT_TRUE(log.contains("BAR 2 decodes at $80004000"));
    EXPECT_EQ(memory_read_8(kMemWindow + 0x4000), regs.bytes[0]);
}

TEST_F(PciBus, ExpansionRomNeedsItsEnableBitAndMemorySpace)
{
    pci_map_bar(&dev, 6, &reg_ops, &regs);
    // Bit 0 of the value is the ROM's own enable bit, not part of the address. Memory space is
    // still off, so the ROM does not decode yet.
    cfg_write(0x30, kMemWindow + 0x10001);
    EXPECT_FALSE(pci_bar_decodes(&dev, 6));
    cfg_write(0x04, PCI_CMD_MEMORY_EN, 0x1);
    EXPECT_TRUE(pci_bar_decodes(&dev, 6));
    EXPECT_EQ(pci_bar_base(&dev, 6), kMemWindow + 0x10000);
    // The same address with bit 0 clear: memory space alone is not enough.
    cfg_write(0x30, kMemWindow + 0x10000);
    EXPECT_FALSE(pci_bar_decodes(&dev, 6));
}

TEST_F(PciBus, FixedRegionsDecodeWithTheirSpaceAndAlias)
{
    tqtest::LogCapture log({"pci"}, 2);
    static Regs vga;
    // VGA-style ports $3C0-$3DF, aliased through every 1 KB of I/O space.
    pci_claim_fixed_region(&dev, PCI_SPACE_IO, 0, 0x10000, 0x3E0, 0x3C0, &reg_ops, &vga);
    pci_claim_fixed_region(&dev, PCI_SPACE_MEMORY, 0x800A0000, 0x20000, 0, 0, &reg_ops, &vga);
    // The two claims above fill both slots, so this one is dropped with a message.
    pci_claim_fixed_region(&dev, PCI_SPACE_IO, 0, 1, 0, 0, &reg_ops, &vga);
    EXPECT_TRUE(log.contains("Test device: no free fixed-region slot (PCI_FIXED_REGIONS = 2)"));
    vga.bytes[0x3C5] = 0x42;
    vga.bytes[0x7C5] = 0x43;  // the device sees the offset from the region's base
    cfg_write(0x04, PCI_CMD_IO_EN, 0x1);
    pci_update_decode(&dev);
    EXPECT_TRUE(log.contains("Test device: fixed I/O region $00000000+$10000 decodes"));
    EXPECT_EQ(memory_read_8(kIoWindow + 0x3C5), 0x42);
    EXPECT_EQ(memory_read_8(kIoWindow + 0x7C5), 0x43);
    EXPECT_EQ(memory_read_8(kIoWindow + 0x3A5), 0xFF);
    EXPECT_TRUE(take_bus_error());
    EXPECT_EQ(memory_read_8(0x800A0000), 0xFF);  // memory region needs memory space
    take_bus_error();
}

TEST_F(PciBus, LineWritesGoWholeOnlyWithinOneRegion)
{
    program();
    uint8_t line[32];
    for (int i = 0; i < 32; i++)
        line[i] = (uint8_t)i;
    // The handler is called directly and takes offsets within the memory window, so $1020 is
    // offset $20 of BAR 1.
    pci_window_t *w = &bus->windows[0];
    w->handlers.write_line(w, 0x1020, line);
    EXPECT_EQ(regs.log.back(), "line $0020");
    EXPECT_EQ(regs.bytes[0x20], 0);
    pci_set_byte_lanes(bus, true);
    w->handlers.write_line(w, 0x1040, line);
    EXPECT_EQ(regs.log.back(), "line $0040");
    // The line is stored as a whole in both modes, but reversed lanes mirror each group of eight
    // bytes first: offset $40 receives byte 7 and $48 receives byte 15.
    EXPECT_EQ(regs.bytes[0x40], 7);
    EXPECT_EQ(regs.bytes[0x48], 15);
    // The line's end lies past BAR 1: eight 32-bit writes, the last ones unclaimed.
    pci_set_byte_lanes(bus, false);
    regs.log.clear();
    // Returning false keeps the unclaimed half of the next line from raising a bus error.
    pci_set_unclaimed_hook(
        bus, [](void *, int) { return false; }, nullptr);
    // The line covers $1FF0 to $200F and BAR 1 ends at $1FFF. The first 16 bytes arrive as four
    // words and the remaining four words reach no device, so they leave no entry in regs.log.
    w->handlers.write_line(w, 0x1FF0, line);
    EXPECT_EQ(regs.log,
              (std::vector<std::string>{"w32 $0FF0 = $00010203", "w32 $0FF4 = $04050607",
                                        "w32 $0FF8 = $08090A0B", "w32 $0FFC = $0C0D0E0F"}));
}

TEST_F(PciBus, DirectPagesOnlyForPagesWhollyInOneBar)
{
    static Regs other;
    // A separate Regs for BAR 2 lets the data pointer show which BAR a page record belongs to.
    pci_map_bar(&dev, 2, &reg_ops, &other);
    program();
    cfg_write(0x18, kMemWindow + 0x2000);  // BAR 1 at $1000, BAR 2 at $2000..$3FFF
    EXPECT_NE(memory_direct_page((kMemWindow + 0x1000) >> 12), nullptr);
    memory_direct_t *r = memory_direct_page((kMemWindow + 0x3000) >> 12);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data, &other);
    // The page at $3000 is the second one of BAR 2, which starts at $2000, so the record carries
    // the offset within the BAR.
    EXPECT_EQ(r->offset, 0x1000u);
    EXPECT_EQ(r->lane_reversed, 0);
    EXPECT_EQ(memory_direct_page((kMemWindow + 0x5000) >> 12), nullptr);
    // Reversed lanes travel with the record.
    pci_set_byte_lanes(bus, true);
    // Looked up again rather than reusing r, because the lane change is expected in the record the
    // lookup now returns.
    r = memory_direct_page((kMemWindow + 0x2000) >> 12);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lane_reversed, 1);
    pci_set_byte_lanes(bus, false);

    // Two 2 KB BARs of one device share a page: not served directly.
    static const pci_id_t halves = {.writable_command = 2,
                                    .bars = {{0x800, PCI_BAR_MEMORY}, {0x800, PCI_BAR_MEMORY}}};
    pci_device_t split = {};
    split.id = &halves;
    pci_map_bar(&split, 0, &reg_ops, &other);
    pci_map_bar(&split, 1, &reg_ops, &regs);
    pci_seat_device(bus, &split, 14);
    // Byte writes to lanes 1 and 3 build the addresses: $80008000 for BAR 0 and $80008800 for BAR
    // 1. The last write turns memory space on.
    pci_config_write(bus, 14, 0, 0x10, 1, 0x80);
    pci_config_write(bus, 14, 0, 0x10, 3, 0x80);
    pci_config_write(bus, 14, 0, 0x14, 1, 0x88);
    pci_config_write(bus, 14, 0, 0x14, 3, 0x80);
    pci_config_write(bus, 14, 0, 0x04, 0, 2);
    EXPECT_EQ(pci_bar_decoded_base(&split, 1), kMemWindow + 0x8800);
    EXPECT_EQ(memory_direct_page((kMemWindow + 0x8000) >> 12), nullptr);
    // Without a direct page the access still arrives through normal decoding, at the start of the
    // second BAR.
    EXPECT_EQ(memory_read_8(kMemWindow + 0x8800), regs.bytes[0]);

    // Fixed regions are never served directly.
    static Regs vga;
    // The region spans two whole pages, so its size is not what keeps it from being served
    // directly.
    pci_claim_fixed_region(&dev, PCI_SPACE_MEMORY, kMemWindow + 0x10000, 0x2000, 0, 0, &reg_ops,
                           &vga);
    pci_update_decode(&dev);
    EXPECT_EQ(memory_read_8(kMemWindow + 0x10000), vga.bytes[0]);
    EXPECT_EQ(memory_direct_page((kMemWindow + 0x10000) >> 12), nullptr);
}

// ---- Seating, windows, interrupts, DMA ------------------------------------------

TEST_F(PciBus, CapacityLimitsAreLoggedAndDropped)
{
    tqtest::LogCapture log({"pci"}, 0);
    pci_device_t second = {};
    // The number is taken, so the newcomer is refused: the first device stays in place and the
    // second never gets a bus pointer.
    pci_seat_device(bus, &second, 13);
    EXPECT_TRUE(log.contains("Test bus: device 13 already seated by 'Test device'"));
    EXPECT_EQ(bus->devices[13], &dev);
    EXPECT_EQ(second.bus, nullptr);
    // The board's bus already has its memory and I/O windows, so two more fill the four slots and
    // the fifth is refused.
    pci_window_add(bus, 0, 0x90000000, 0x1000, 0, 0xFFFFFFFF, "third");
    pci_window_add(bus, 0, 0x90001000, 0x1000, 0, 0xFFFFFFFF, "fourth");
    pci_window_add(bus, 0, 0x90002000, 0x1000, 0, 0xFFFFFFFF, "fifth");
    EXPECT_TRUE(
        log.contains("Test bus: no free window slot for 'fifth' (PCI_MAX_WINDOWS = 4); dropped"));
    // A null name falls back to PCI, and a long one is cut to 23 characters.
    EXPECT_NE(pci_add_bus(pci, nullptr, 1), nullptr);
    EXPECT_STREQ(pci->buses[1]->name, "PCI");
    EXPECT_NE(pci_add_bus(pci, "this name is longer than twenty-three", 2), nullptr);
    EXPECT_STREQ(pci->buses[2]->name, "this name is longer tha");
    EXPECT_NE(pci_add_bus(pci, nullptr, 3), nullptr);
    // The fixture's own bus and the three added above use up the four places, so the next request
    // returns null.
    EXPECT_EQ(pci_add_bus(pci, nullptr, 4), nullptr);
    EXPECT_EQ(pci_find_bus(pci, 2), pci->buses[2]);
    EXPECT_TRUE(pci_bus_has_devices(bus));
    EXPECT_FALSE(pci_bus_has_devices(pci->buses[1]));
}

TEST_F(PciBus, InterruptsReachTheBoardBySlot)
{
    // The slot is a field of its own, separate from the device number 13, and it is what the board
    // sees as the interrupt's source.
    dev.slot = 3;
    pci_irq_assert(&dev);
    pci_irq_deassert(&dev);
    // Seated, but its slot is 0, so its interrupt goes nowhere. The unseated device below has a
    // slot but no bus to carry the signal. Neither may add to the recorded list.
    pci_device_t board_device = {};
    pci_seat_device(bus, &board_device, 11);
    pci_irq_assert(&board_device);
    pci_device_t unseated = {};
    unseated.slot = 2;
    pci_irq_assert(&unseated);
    EXPECT_EQ(irqs, (std::vector<std::pair<int, int>>{{3, 1}, {3, 0}}));
}

TEST_F(PciBus, DmaNeedsBusMasterAndFollowsTheLanes)
{
    tqtest::LogCapture log({"pci"}, 1);
    uint8_t *ram = memory_buffer_ptr(machine.memory, 0);
    for (int i = 0; i < 16; i++)
        ram[0x100 + i] = (uint8_t)(0x40 + i);
    uint8_t buffer[8];
    // Even a zero-length transfer is checked and logged, so the refusal shows up without any data
    // moving.
    EXPECT_EQ(pci_dma_read(&dev, 0x100, buffer, 0), 0u);
    EXPECT_TRUE(log.contains("Test device: DMA read of 0 bytes at $00000100 refused: "
                             "BUS_MASTER_EN is clear"));
    EXPECT_EQ(pci_dma_read(&dev, 0x100, buffer, 8), 0u);
    // A refused read fills the buffer with ones, so the caller doesn't work on stale bytes. A
    // refused write leaves RAM alone.
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(pci_dma_write(&dev, 0x100, buffer, 8), 0u);
    EXPECT_EQ(ram[0x100], 0x40);

    cfg_write(0x04, BUS_MASTER_EN, 0x1);
    EXPECT_EQ(pci_dma_read(&dev, 0x100, buffer, 8), 8u);
    EXPECT_EQ(buffer[0], 0x40);
    EXPECT_EQ(buffer[7], 0x47);
    pci_set_byte_lanes(bus, true);
    // Each byte address is XORed with 7 separately, so the two bytes come from $106 and $105, in
    // falling order.
    EXPECT_EQ(pci_dma_read(&dev, 0x101, buffer, 2), 2u);
    EXPECT_EQ(buffer[0], 0x46);  // $101 ^ 7
    EXPECT_EQ(buffer[1], 0x45);
    const uint8_t out[2] = {0xAA, 0xBB};
    EXPECT_EQ(pci_dma_write(&dev, 0x200, out, 2), 2u);
    EXPECT_EQ(ram[0x207], 0xAA);
    EXPECT_EQ(ram[0x206], 0xBB);
    // Past RAM the memory map answers: the device window here.
    pci_set_byte_lanes(bus, false);
    program();
    // program() has just rewritten the command register without the bus master bit, so it must be
    // set again before the transfer.
    cfg_write(0x04, BUS_MASTER_EN | PCI_CMD_MEMORY_EN, 0x1);
    regs.put(0x10, 0xC0FFEE00, 4);
    // The word stored at offset $10 is read as C0, FF, EE, 00, so a DMA aimed at the device window
    // returns its registers in address order.
    EXPECT_EQ(pci_dma_read(&dev, kMemWindow + 0x1010, buffer, 4), 4u);
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(buffer[2], 0xEE);
    // An unseated device moves nothing.
    pci_device_t loose = {};
    EXPECT_EQ(pci_dma_read(&loose, 0, buffer, 4), 0u);
    // The buffer held $C0 here after the last transfer, so $FF shows that this refusal also fills
    // it.
    EXPECT_EQ(buffer[0], 0xFF);
}

}  // namespace
}  // namespace pci_test
