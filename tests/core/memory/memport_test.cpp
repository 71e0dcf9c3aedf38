// The bus-master memory port: what each operation asks of a board that
// supplied only some of the four routines.
#include "core/memory/memport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A guest memory of 16 bytes $10..$1F with a log of the routine calls.
struct Board {
    // Each byte starts as 0x10 plus its index, so a value read back shows which addresses it came
    // from. The routines mask addresses with 15, so accesses past the end wrap to the start.
    uint8_t mem[16];
    std::vector<std::string> calls;
    Board()
    {
        for (int i = 0; i < 16; i++)
            mem[i] = (uint8_t)(0x10 + i);
    }
};

// Logs the routine's tag, then the address and byte count in decimal, so a two-byte block read at
// 2 becomes "rb 2 2". The tests compare these strings exactly.
void note(void *user, const char *what, uint32_t address, size_t n)
{
    static_cast<Board *>(user)->calls.push_back(std::string(what) + " " + std::to_string(address) +
                                                " " + std::to_string(n));
}

// Assembles the value big-endian: two bytes at address 2 give 0x12 << 8 | 0x13 = 0x1213.
uint32_t read_value(void *user, uint32_t address, int size)
{
    note(user, "rv", address, (size_t)size);
    uint32_t v = 0;
    for (int i = 0; i < size; i++)
        v = v << 8 | static_cast<Board *>(user)->mem[(address + (uint32_t)i) & 15];
    return v;
}

void write_value(void *user, uint32_t address, uint32_t value, int size)
{
    note(user, "wv", address, (size_t)size);
    // Runs from the last byte to the first because the low byte is stored at the highest address:
    // 0xABCD at 0 puts 0xCD in mem[1], then 0xAB in mem[0].
    for (int i = size - 1; i >= 0; i--, value >>= 8)
        static_cast<Board *>(user)->mem[(address + (uint32_t)i) & 15] = (uint8_t)value;
}

void read_block(void *user, uint32_t address, uint8_t *buffer, size_t length)
{
    note(user, "rb", address, length);
    for (size_t i = 0; i < length; i++)
        buffer[i] = static_cast<Board *>(user)->mem[(address + i) & 15];
}

void write_block(void *user, uint32_t address, const uint8_t *data, size_t length)
{
    note(user, "wb", address, length);
    for (size_t i = 0; i < length; i++)
        static_cast<Board *>(user)->mem[(address + i) & 15] = data[i];
}

using Calls = std::vector<std::string>;

TEST(Memport, ValuesFromABlockRoutine)
{
    Board b;
    memport_t port = {nullptr, nullptr, read_block, write_block, &b};
    EXPECT_EQ(memport_read(&port, 2, 2), 0x1213u);
    EXPECT_EQ(memport_read(&port, 2, 3), 0x121314u);
    EXPECT_EQ(memport_read(&port, 4, 8), 0x14151617u) << "a wider value reads four bytes";
    EXPECT_EQ(memport_read(&port, 4, 0), 0u);
    // The size of 8 reaches the routine as 4, while a size of 0 still makes a call, with length 0.
    EXPECT_EQ(b.calls, (Calls{"rb 2 2", "rb 2 3", "rb 4 4", "rb 4 0"}));
    b.calls.clear();
    memport_write(&port, 8, 0x11223344, 4);
    EXPECT_EQ(b.mem[8], 0x11);
    EXPECT_EQ(b.mem[11], 0x44);
    memport_write(&port, 0, 0xABCD, 2);
    EXPECT_EQ(b.mem[0], 0xAB);
    EXPECT_EQ(b.mem[1], 0xCD);
    memport_write(&port, 0, 0xFF, 0);
    EXPECT_EQ(b.calls, (Calls{"wb 8 4", "wb 0 2", "wb 0 0"}));
}

TEST(Memport, BlocksFromAValueRoutine)
{
    Board b;
    memport_t port = {read_value, write_value, nullptr, nullptr, &b};
    uint8_t buffer[3] = {};
    memport_read_block(&port, 5, buffer, 3);
    // Without a block routine the port makes one single-byte call per address, in ascending order.
    EXPECT_EQ(b.calls, (Calls{"rv 5 1", "rv 6 1", "rv 7 1"}));
    EXPECT_EQ(buffer[2], 0x17);
    const uint8_t out[2] = {0xEE, 0xDD};
    memport_write_block(&port, 12, out, 2);
    EXPECT_EQ(b.mem[12], 0xEE);
    EXPECT_EQ(b.mem[13], 0xDD);
    memport_read_block(&port, 0, nullptr, 3);
    memport_write_block(&port, 0, nullptr, 3);
    // Still the three reads and two writes from above: a null buffer leads to no routine call.
    EXPECT_EQ(b.calls.size(), 5u);
    // A value routine passes any size through.
    EXPECT_EQ(memport_read(&port, 0, 2), 0x1011u);
}

TEST(Memport, AnEmptyPortReadsZeros)
{
    memport_t empty = {};
    EXPECT_FALSE(memport_present(&empty));
    EXPECT_FALSE(memport_present(nullptr));
    EXPECT_EQ(memport_read(&empty, 0, 4), 0u);
    EXPECT_EQ(memport_read(nullptr, 0, 4), 0u);
    // Starts nonzero so that the zero checked below must come from the block read clearing it.
    uint8_t buffer[4] = {1, 2, 3, 4};
    memport_read_block(&empty, 0, buffer, 4);
    EXPECT_EQ(buffer[3], 0);
    memport_write(&empty, 0, 1, 4);
    memport_write_block(nullptr, 0, buffer, 4);
    Board b;
    // One routine out of the four is enough for the port to count as present.
    memport_t half = {nullptr, nullptr, nullptr, write_block, &b};
    EXPECT_TRUE(memport_present(&half));
}

}  // namespace
