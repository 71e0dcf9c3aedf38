// The byte-store method bodies over a store of the tests' own: range checks
// before any write, ascending writes that stop at the first refusal, and
// the unavailable text.
#include "core/peripherals/chips/bytestore.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// The store, its presence flag and the refused offset are globals because the descriptors'
// callbacks ignore the node they get, which run passes as null. Both descriptors reach this one
// array, so the fixture has to reset all three before each test.
std::array<uint8_t, 16> bytes;
bool present = true;
int refuse_at = -1;  // offset whose write the store refuses

// A null return marks the device as absent, and the bodies then answer with the descriptor's
// unavailable text.
uint8_t *buffer(obj_node_t *)
{
    return present ? bytes.data() : nullptr;
}

bool write_byte(obj_node_t *, size_t offset, uint8_t byte)
{
    if ((int)offset == refuse_at)
        return false;
    bytes[offset] = byte;
    return true;
}

// kPlain has no write callback, so refuse_at has no effect on it and its writes still land in the
// same bytes.
const bytestore_desc_t kGuarded = {buffer, write_byte, 16, "box.nv", "box not available"};
const bytestore_desc_t kPlain = {buffer, nullptr, 16, "box.nv", "box not available"};

class ByteStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = (uint8_t)i;
        present = true;
        refuse_at = -1;
    }
};

// The error text of a result (freed); "" when it is not an error.
std::string error_of(value_t v)
{
    // The text is copied into the string before value_free releases the value it came from.
    std::string text = v.kind == VK_ERROR ? v.err : "";
    value_free(&v);
    return text;
}

using Body = value_t (*)(const bytestore_desc_t *, obj_node_t *, int, const value_t *);

// Takes ownership of the listed values and frees them once the body returns, so a test frees only
// the result. The list may hold at most four values, the size of args.
value_t run(Body body, const bytestore_desc_t &d, std::initializer_list<value_t> list)
{
    value_t args[4];
    int argc = 0;
    for (const value_t &v : list)
        args[argc++] = v;
    value_t r = body(&d, nullptr, argc, args);
    for (int i = 0; i < argc; i++)
        value_free(&args[i]);
    return r;
}

TEST_F(ByteStore, PeekAndDumpRanges)
{
    value_t last = run(bytestore_peek, kPlain, {val_uint(1, 15)});
    EXPECT_EQ(last.kind, VK_UINT);
    EXPECT_EQ(last.u, 15u);
    EXPECT_TRUE(last.flags & VF_HEX);
    value_free(&last);
    EXPECT_EQ(error_of(run(bytestore_peek, kPlain, {val_uint(1, 16)})),
              "box.nv.peek: offset 0x10 is outside the 16-byte store");

    // 14 + 2 = 16 ends exactly at the store's end, so the read is allowed.
    value_t d = run(bytestore_dump, kPlain, {val_uint(1, 14), val_uint(4, 2)});
    ASSERT_EQ(d.kind, VK_BYTES);
    ASSERT_EQ(d.bytes.len, 2u);
    EXPECT_EQ(d.bytes.data[1], 15);
    value_free(&d);
    // A zero length is refused with the same text as an overflow. 14 + 3 = 17 runs past the end,
    // 16 starts there, and 1 + UINT64_MAX wraps to 0, so a check on the plain sum would let it
    // through.
    struct {
        uint64_t offset, n;
    } bad[] = {{0, 0}, {14, 3}, {16, 1}, {1, UINT64_MAX}};
    for (const auto &b : bad) {
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "box.nv.dump: read of %llu bytes at 0x%llX would overflow the 16-byte store",
                      (unsigned long long)b.n, (unsigned long long)b.offset);
        EXPECT_EQ(error_of(run(bytestore_dump, kPlain, {val_uint(8, b.offset), val_uint(8, b.n)})),
                  expected);
    }
    value_t snap = run(bytestore_snapshot, kPlain, {});
    ASSERT_EQ(snap.bytes.len, 16u);
    EXPECT_EQ(snap.bytes.data[9], 9);
    value_free(&snap);
}

TEST_F(ByteStore, PokeChecksBeforeWriting)
{
    EXPECT_EQ(error_of(run(bytestore_poke, kPlain, {val_uint(1, 15), val_bytes("\xAA\xBB", 2)})),
              "box.nv.poke: write of 2 bytes at 0xF would overflow the 16-byte store");
    // Offset 15 itself was in range, yet it keeps its value: the whole span is checked before the
    // first byte is written.
    EXPECT_EQ(bytes[15], 15);
    EXPECT_EQ(error_of(run(bytestore_poke, kPlain, {val_uint(1, 0), val_uint(1, 0x80)})),
              "box.nv.poke: bytes argument must be VK_BYTES (use the :N width suffix, e.g. "
              "0x80:1)");
    EXPECT_EQ(error_of(run(bytestore_poke, kPlain, {val_uint(1, 0), val_bytes("", 0)})),
              "box.nv.poke: bytes argument is empty");
    EXPECT_EQ(error_of(run(bytestore_poke, kPlain, {val_uint(1, 14), val_bytes("\xAA\xBB", 2)})),
              "");
    EXPECT_EQ(bytes[14], 0xAA);
    EXPECT_EQ(bytes[15], 0xBB);
}

TEST_F(ByteStore, WritesStopAtTheFirstRefusal)
{
    // The poke covers offsets 3 to 6, so the refusal falls on its third byte.
    refuse_at = 5;
    EXPECT_EQ(
        error_of(run(bytestore_poke, kGuarded, {val_uint(1, 3), val_bytes("\xA3\xA4\xA5\xA6", 4)})),
        "box.nv.poke: the store is write-protected");
    EXPECT_EQ(bytes[3], 0xA3);  // before the refusal: written
    EXPECT_EQ(bytes[4], 0xA4);
    EXPECT_EQ(bytes[5], 5);
    EXPECT_EQ(bytes[6], 6);  // after it: untouched

    std::array<uint8_t, 16> image;
    image.fill(0xEE);
    EXPECT_EQ(error_of(run(bytestore_restore, kGuarded, {val_bytes(image.data(), 16)})),
              "box.nv.restore: the store is write-protected");
    // The image replaced the 0xA4 left by the poke, then stopped at offset 5 as the poke did.
    EXPECT_EQ(bytes[4], 0xEE);
    EXPECT_EQ(bytes[5], 5);
    refuse_at = -1;
    EXPECT_EQ(error_of(run(bytestore_restore, kGuarded, {val_bytes(image.data(), 16)})), "");
    EXPECT_EQ(bytes[15], 0xEE);
}

TEST_F(ByteStore, RestoreNeedsTheWholeStore)
{
    EXPECT_EQ(error_of(run(bytestore_restore, kPlain, {val_bytes("0123456789abcde", 15)})),
              "box.nv.restore: expected VK_BYTES of length 16 (got len=15)");
    // A string is not VK_BYTES, so its length is reported as 0 although it holds 16 characters.
    EXPECT_EQ(error_of(run(bytestore_restore, kPlain, {val_str("0123456789abcdef")})),
              "box.nv.restore: expected VK_BYTES of length 16 (got len=0)");
    EXPECT_EQ(bytes[0], 0);
}

TEST_F(ByteStore, AbsentDeviceGivesTheUnavailableText)
{
    present = false;
    EXPECT_EQ(error_of(run(bytestore_peek, kPlain, {val_uint(1, 0)})), "box not available");
    EXPECT_EQ(error_of(run(bytestore_poke, kPlain, {val_uint(1, 0), val_bytes("a", 1)})),
              "box not available");
    EXPECT_EQ(error_of(run(bytestore_dump, kPlain, {val_uint(1, 0), val_uint(1, 1)})),
              "box not available");
    EXPECT_EQ(error_of(run(bytestore_snapshot, kPlain, {})), "box not available");
    // One byte is also the wrong length for a restore, so this answer shows that presence is
    // checked first.
    EXPECT_EQ(error_of(run(bytestore_restore, kPlain, {val_bytes("a", 1)})), "box not available");
}

}  // namespace
