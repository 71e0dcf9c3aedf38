// The board I/O island decoder on tables of the tests' own: the page index
// and its fall-back walk, precedence and claims, register selection, wide
// accesses, unwired first touches, bus errors, the direct table and the
// table check.
#include "machines/m68k/io_island.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/memory_access.h"
#include "support/log_capture.h"
#include "support/memory_state.h"

namespace {

// What the routines and the routed device saw: "r 3 @12", "w 3 @12 =AB".
std::vector<std::string> seen;
// The claimed window's answer. It can be flipped between two accesses without a rebuild, because
// the decoder asks again each time; SetUp puts it back to true.
bool claim_answer = true;

// The result carries the register number, so one byte shows both that this routine ran and what it
// was asked for: register 5 gives $A5. The offset it logs is the one within the island, not within
// the window.
uint8_t own_read(config_t *, uint32_t reg, uint32_t offset)
{
    seen.push_back("r " + std::to_string(reg) + " @" + std::to_string(offset));
    return (uint8_t)(0xA0 + reg);
}

// Starts from $B0 instead of $A0, so a peek that went through the read routine by mistake would
// show in the value.
uint8_t own_peek(config_t *, uint32_t reg, uint32_t)
{
    seen.push_back("p " + std::to_string(reg));
    return (uint8_t)(0xB0 + reg);
}

void own_write(config_t *, uint32_t reg, uint32_t offset, uint8_t value)
{
    char text[40];
    std::snprintf(text, sizeof text, "w %u @%u =%02X", reg, offset, value);
    seen.push_back(text);
}

bool claim(config_t *)
{
    return claim_answer;
}

// Returns the bare register number, which sets a routed device apart from the windows' own
// routines.
uint8_t dev_read(void *, uint32_t reg)
{
    seen.push_back("dev r " + std::to_string(reg));
    return (uint8_t)reg;
}

void dev_write(void *, uint32_t reg, uint8_t value)
{
    seen.push_back("dev w " + std::to_string(reg) + " " + std::to_string(value));
}

// Only the byte read and byte write are filled in, so the tests use byte accesses alone on routed
// windows.
const memory_ops_t dev_ops = {dev_read, nullptr, nullptr, dev_write, nullptr,
                              nullptr,  nullptr, nullptr, nullptr,   nullptr};

// A 128 KB island.
const io_island_window_t kTable[] = {
    {0x00000, 0x01FFF, 0, 0, IO_ISLAND_VIA, 0, "via", 1},
    {0x02000, 0x020FF, 0, 0, IO_ISLAND_NIBBLE, 0, "nibble", 0, 0, own_read, own_write, own_peek},
    // Overlaps the next window; serves only while it claims.
    {0x02100, 0x021FF, 0, 0, IO_ISLAND_OFFSET, 0, "claimed", 0, 0, own_read, own_write, nullptr,
     claim},
    {0x02100, 0x022FF, 1, 2, IO_ISLAND_EVEN, 0, "routed", 0},
    {0x03000, 0x030FF, 0, 0, IO_ISLAND_FIXED, 0x00070005, "fixed", 0, 0, own_read, own_write},
    {0x04000, 0x04FFF, 0, 4, IO_ISLAND_OFFSET, 0, "berr", 0, 1},
    {0x06000, 0x07FFF, 0, 0, IO_ISLAND_OFFSET, 0, "plain", 0, 0, own_read, own_write},
    {0x08000, 0x08FFF, 2, 3, IO_ISLAND_OFFSET, 0, "unbound", 0},
    {},
};

class IoIsland : public ::testing::Test {
protected:
    io_island_t island = {};
    void SetUp() override
    {
        seen.clear();
        claim_answer = true;
    }
    void TearDown() override { tqtest::reset_memory_state(); }
    // The devices are bound after the build, and only numbers 0 and 1. Number 2 stays empty for
    // the window named unbound. $5A is the byte that unwired offsets read as.
    void build(const io_island_window_t *table, uint32_t mask)
    {
        io_island_build(&island, nullptr, table, mask, 0x5A);
        island.devices[0] = {&dev_ops, nullptr};
        island.devices[1] = {&dev_ops, nullptr};
    }
    // Clears the pending fault as it reports it, so the next call sees only a newer one. The
    // address means something only when the result is true.
    static bool take_bus_error(uint32_t *address = nullptr)
    {
        bool raised = memory_fault_pending;
        if (address)
            *address = memory_fault_addr;
        memory_fault_pending = 0;
        return raised;
    }
};

TEST_F(IoIsland, DecodesAlikeWithTheIndexAndTheWalk)
{
    build(kTable, 0x1FFFF);
    EXPECT_EQ(island.index_valid, 1);
    // The island's 128 KB make 32 pages of 4 KB. The second island below spans 1 MB, or 256 pages,
    // which is more than the index can hold.
    EXPECT_EQ(island.page_count, 32);
    tqtest::LogCapture log({"system"}, 0);
    io_island_t walked = {};
    io_island_build(&walked, nullptr, kTable, 0xFFFFF, 0x5A);
    walked.devices[0] = island.devices[0];
    walked.devices[1] = island.devices[1];
    EXPECT_EQ(walked.index_valid, 0);
    EXPECT_TRUE(log.contains("board I/O: island of 1024 KB needs 256 index pages (max 128) -- "
                             "decode falls back to a linear walk"));
    // One offset for each kind of decoding, with an unwired one at the end. Comparing the recorded
    // calls as well as the bytes catches a walk that returns the right value through the wrong
    // window.
    const uint32_t offsets[] = {0x00600, 0x02010, 0x02150, 0x02250, 0x03004, 0x06001, 0x0A000};
    for (uint32_t o : offsets) {
        SCOPED_TRACE(o);
        seen.clear();
        uint8_t a = io_island_read8(&island, o);
        std::vector<std::string> first = seen;
        seen.clear();
        EXPECT_EQ(io_island_read8(&walked, o), a);
        EXPECT_EQ(seen, first);
    }
    // The mirror: offsets repeat through the larger window.
    seen.clear();
    // $20600 masked with $1FFFF is $00600, and bits 9-12 of that give register 3.
    EXPECT_EQ(io_island_read8(&island, 0x20600), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"dev r 3"}));
    // Bit 15 is missing from this mask, so the offsets it lets through would not form one unbroken
    // range.
    io_island_build(&walked, nullptr, kTable, 0x17FFF, 0);
    EXPECT_TRUE(log.contains("board I/O: mirror mask $00017FFF is not 2^n-1"));
}

TEST_F(IoIsland, AWindowOutsideTheIslandDisablesTheIndexOnly)
{
    const io_island_window_t table[] = {
        {0x0000, 0x0FFF, 0, 1, IO_ISLAND_OFFSET, 0, "first", 0},
        {0x1000, 0x2FFF, 0, 1, IO_ISLAND_OFFSET, 0, "too far", 0},
        {},
    };
    tqtest::LogCapture log({"system"}, 0);
    build(table, 0x1FFF);
    EXPECT_TRUE(log.contains("Error: board I/O window 'too far' ($01000-$02FFF) is empty or "
                             "outside the $01FFF island"));
    EXPECT_EQ(island.index_valid, 0);
    EXPECT_EQ(io_island_read8(&island, 0x0010), 0x10);
    // The window reported as outside is still served by the walk, here as register $10 counted
    // from its own start at $1000.
    EXPECT_EQ(io_island_read8(&island, 0x1010), 0x10);
}

TEST_F(IoIsland, PrecedenceClaimsAndRegisterSelection)
{
    build(kTable, 0x1FFFF);
    // Two windows cover this offset and the earlier table entry wins while it claims. Offset $10
    // in that window gives $A0 + $10 = $B0.
    EXPECT_EQ(io_island_read8(&island, 0x02110), 0xB0);  // claimed: own routine, offset $10
    claim_answer = false;
    EXPECT_EQ(io_island_read8(&island, 0x02111), 0x10);  // routed, bit 0 cleared
    // A fixed window ignores the offset: the upper half of its parameter, 7, is the register for
    // writes and the lower half, 5, the one for reads.
    io_island_write8(&island, 0x03055, 0x11);
    EXPECT_EQ(io_island_read8(&island, 0x03099), 0xA5);
    EXPECT_EQ(io_island_read8(&island, 0x00400), 2);  // VIA: bits 9-12
    EXPECT_EQ(seen, (std::vector<std::string>{"r 16 @8464", "dev r 16", "w 7 @12373 =11",
                                              "r 5 @12441", "dev r 2"}));
    // A 32-bit read over 16-byte registers reads four registers, first most significant.
    seen.clear();
    // The four bytes lie at $201E to $2021. Bits 4-7 of the offset choose the register, so the
    // read crosses from register 1 to register 2 halfway.
    EXPECT_EQ(io_island_read32(&island, 0x0201E), 0xA1A1A2A2u);
    EXPECT_EQ(io_island_peek16(&island, 0x02030), 0xB3B3u);
    // Split into two byte writes, high byte first, so the last call seen is $34 at $2041, which is
    // 8257.
    io_island_write16(&island, 0x02040, 0x1234);
    EXPECT_EQ(seen.back(), "w 4 @8257 =34");
}

TEST_F(IoIsland, UnwiredPagesLogTheirFirstTouchPerDirection)
{
    build(kTable, 0x1FFFF);
    tqtest::LogCapture log({"board"}, 2);
    EXPECT_EQ(io_island_read8(&island, 0x0A010), 0x5A);
    EXPECT_EQ(io_island_read8(&island, 0x0A020), 0x5A);
    io_island_write8(&island, 0x0A030, 0x77);
    io_island_write8(&island, 0x0A040, 0x78);
    // No access has touched this page yet, so a peek that counted as a first touch would add a
    // third line.
    EXPECT_EQ(io_island_peek8(&island, 0x0B000), 0x5A);
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
    EXPECT_TRUE(
        log.contains("I/O island: read of unwired offset $0A010 -> $5A (first touch in this 4K)"));
    EXPECT_TRUE(
        log.contains("I/O island: write of unwired offset $0A030 = $77 (first touch in this 4K)"));
    // An unbound route reads the unwired byte without a word.
    EXPECT_EQ(io_island_read8(&island, 0x08000), 0x5A);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(IoIsland, BusErrorsFromWindowsAndTheRange)
{
    build(kTable, 0x1FFFF);
    // The base only shapes the address reported with a fault: $50F00000 + $04010 = $50F04010.
    // Decoding still works on offsets.
    island.io_base = 0x50F00000;
    uint32_t at = 0;
    EXPECT_EQ(io_island_read8(&island, 0x04010), 0x5A);
    EXPECT_TRUE(take_bus_error(&at));
    EXPECT_EQ(at, 0x50F04010u);
    // A peek at the same window returns the unwired byte but raises nothing, so looking at memory
    // cannot disturb the machine.
    EXPECT_EQ(io_island_peek8(&island, 0x04010), 0x5A);
    EXPECT_FALSE(take_bus_error());
    island.bus_error_first = 0x10000;
    island.bus_error_last = 0x1FFFF;
    io_island_write8(&island, 0x10600, 1);
    EXPECT_TRUE(take_bus_error(&at));
    EXPECT_EQ(at, 0x50F10600u);
    EXPECT_TRUE(seen.empty()) << "the range is tested before the mirror";

    // A range of one offset is a range.
    island.bus_error_first = island.bus_error_last = 0x10600;
    io_island_write8(&island, 0x10600, 1);
    EXPECT_TRUE(take_bus_error(&at));
    EXPECT_EQ(at, 0x50F10600u);
    io_island_write8(&island, 0x10601, 1);
    EXPECT_FALSE(take_bus_error());
    io_island_finalize(&island);
    EXPECT_EQ(island.direct_valid, 0) << "a range keeps every access on the checked path";

    // Built again, the island forgets the base and the range.
    build(kTable, 0x1FFFF);
    io_island_write8(&island, 0x10600, 1);
    EXPECT_FALSE(take_bus_error());
    EXPECT_EQ(io_island_read8(&island, 0x04010), 0x5A);
    EXPECT_TRUE(take_bus_error(&at));
    EXPECT_EQ(at, 0x4010u);
    io_island_finalize(&island);
    EXPECT_EQ(island.direct_valid, 1);
}

TEST_F(IoIsland, TheDirectTableAndTheCheck)
{
    build(kTable, 0x1FFFF);
    tqtest::LogCapture log({"system"}, 0);
    // Four windows lack a penalty: nibble, claimed, fixed and plain. The fifth complaint is the
    // route to a device that was never bound.
    EXPECT_EQ(io_island_check_windows(&island, "test"), 5u);
    EXPECT_TRUE(log.contains("Error: test I/O window 'nibble' ($02000-$020FF) declares no bus "
                             "penalty -- set one, mark it .esync, or mark it .berr if the cycle "
                             "never completes"));
    EXPECT_TRUE(log.contains("Error: test I/O window 'unbound' ($08000-$08FFF) routes to SCC, "
                             "which this machine never bound -- the window will read $5A forever"));
    EXPECT_FALSE(log.contains("'via'")) << "an E-clock window pays its wait";
    log.clear();
    // Once finalized, the island no longer has the missing penalties counted against it, so a
    // check meant to find them has to run before this call.
    io_island_finalize(&island);
    EXPECT_EQ(io_island_check_windows(&island, "test"), 1u) << "only the unbound route";
    EXPECT_EQ(island.direct_valid, 1);
    // One window spans both pages, so both slots hold the same pointer. It points into the
    // caller's table, which therefore has to outlive the island's use of it.
    EXPECT_EQ(island.direct[6], &kTable[6]);
    EXPECT_EQ(island.direct[7], &kTable[6]);
    EXPECT_EQ(island.direct[0], nullptr) << "an E-clock window";
    EXPECT_EQ(island.direct[2], nullptr) << "several windows share the page";
    EXPECT_EQ(island.direct[3], nullptr) << "a register select";
    EXPECT_EQ(island.direct[8], nullptr) << "a penalty";

    // The penalty of 1 and the bound device 0 leave just one thing to report, the read routine
    // without its write partner.
    const io_island_window_t half[] = {
        {0x0000, 0x0FFF, 0, 1, IO_ISLAND_OFFSET, 0, "pair", 0, 0, own_read},
        {},
    };
    build(half, 0xFFF);
    EXPECT_EQ(io_island_check_windows(&island, "test"), 1u);
    EXPECT_TRUE(log.contains("sets only one of read_fn / write_fn"));
    EXPECT_EQ(io_island_check_windows(nullptr, "test"), 0u);
}

}  // namespace
