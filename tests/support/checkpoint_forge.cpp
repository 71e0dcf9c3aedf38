/*
 * Builds damaged checkpoint streams and checks that a restore turns them down. A good block comes
 * from saved_blocks or saved_block, forged changes one field in a copy, and stream_of writes the
 * result to a file and opens it for reading. expect_refused runs that path for each forgery in
 * turn, while find_block locates a block inside a whole saved file.
 */
#include "support/checkpoint_forge.h"

#include <gtest/gtest.h>

namespace tqtest {

Block forged(Block block, size_t offset, size_t size, int64_t value)
{
    // Lowest byte first: 258 in 2 bytes is stored as 02 01, and -1 as all FF. Bytes past the
    // block's end are dropped, and size may be at most 8, the width of the shifted value.
    for (size_t i = 0; i < size && offset + i < block.bytes.size(); i++)
        block.bytes[offset + i] = uint8_t(uint64_t(value) >> (8 * i));
    return block;
}

checkpoint_t *stream_of(const TempDir &dir, const std::vector<Block> &blocks)
{
    // The name is fixed, so each call in the same dir replaces the earlier file; the caller closes
    // the returned stream.
    std::string path = dir.file("forged.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    if (!out)
        return nullptr;
    for (const Block &b : blocks)
        ckpt_write(out, b.bytes.data(), b.bytes.size(), b.type, __FILE__, __LINE__);
    if (!ckpt_close(out))
        return nullptr;
    return ckpt_open_read(path.c_str());
}

std::vector<Block> saved_blocks(const TempDir &dir, std::vector<Block> shape,
                                const std::function<void(checkpoint_t *)> &save)
{
    std::string path = dir.file("saved.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    if (!out)
        return shape;
    save(out);
    ckpt_close(out);
    checkpoint_t *in = ckpt_open_read(path.c_str());
    // Blocks come back in the order they were saved, so shape must list them in that order.
    for (Block &b : shape)
        ckpt_read(in, b.bytes.data(), b.bytes.size(), b.type, __FILE__, __LINE__);
    ckpt_close(in);
    return shape;
}

Block saved_block(const TempDir &dir, size_t size, const char *type,
                  const std::function<void(checkpoint_t *)> &save)
{
    return saved_blocks(dir, {{std::vector<uint8_t>(size), type}}, save)[0];
}

BlockPlace find_block(const std::vector<uint8_t> &file, const char *type, uint64_t size)
{
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; i--)
            v = v << 8 | file[at + size_t(i)];
        return v;
    };
    const uint32_t tag = ckpt_tag(type);
    for (size_t at = 0; at + 16 <= file.size(); at++) {
        if (le(at, 8) != size || le(at + 8, 4) != tag)
            continue;
        // After the 16-byte start come the name, 4 bytes of line and 1 of flag: a head at 100 with
        // a 10-byte name puts the flag at 130 and the payload at 131.
        const size_t payload = at + 16 + le(at + 12, 4) + 5;
        if (payload <= file.size() && file[payload - 1] == 0 && payload + size <= file.size())
            return {at, payload};
    }
    // A match has its payload at 21 or later, so test payload and not head, which can be 0 in a
    // match.
    return {0, 0};
}

std::vector<Forgery> forgeries(const std::vector<ForgedField> &fields)
{
    std::vector<Forgery> all;
    // Each forgery keeps a pointer into fields, so that vector must outlive the result.
    for (const ForgedField &f : fields)
        for (int64_t v : f.values)
            all.push_back({std::string(f.name) + " = " + std::to_string(v), &f, v});
    return all;
}

void expect_refused(const TempDir &dir, LogCapture &log, const Block &fresh,
                    const std::vector<ForgedField> &fields,
                    const std::function<void(checkpoint_t *)> &restore,
                    const std::function<Block()> &save_now, const std::vector<Block> &before,
                    const std::vector<Block> &after, const std::string &words)
{
    ASSERT_FALSE(fresh.bytes.empty());
    for (const Forgery &f : forgeries(fields)) {
        SCOPED_TRACE(f.what);
        std::vector<Block> blocks = before;
        blocks.push_back(forged(fresh, f.field->offset, f.field->size, f.value));
        blocks.insert(blocks.end(), after.begin(), after.end());
        checkpoint_t *in = stream_of(dir, blocks);
        ASSERT_NE(in, nullptr);
        // Cleared every round, so that the words must come from this restore and not from an
        // earlier one.
        log.clear();
        restore(in);
        // Asked before the close, while the stream still exists.
        EXPECT_TRUE(ckpt_failed(in));
        ckpt_close(in);
        EXPECT_TRUE(log.contains(words)) << log.text();
        EXPECT_EQ(save_now().bytes, fresh.bytes);
    }
}

}  // namespace tqtest
