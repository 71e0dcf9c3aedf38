#include "support/checkpoint_forge.h"

namespace tqtest {

Block forged(Block block, size_t offset, size_t size, int64_t value)
{
    for (size_t i = 0; i < size && offset + i < block.bytes.size(); i++)
        block.bytes[offset + i] = uint8_t(uint64_t(value) >> (8 * i));
    return block;
}

checkpoint_t *stream_of(const TempDir &dir, const std::vector<Block> &blocks)
{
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

Block saved_block(const TempDir &dir, size_t size, const char *type,
                  const std::function<void(checkpoint_t *)> &save)
{
    std::string path = dir.file("saved.ckpt");
    Block b{std::vector<uint8_t>(size), type};
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    if (!out)
        return b;
    save(out);
    ckpt_close(out);
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ckpt_read(in, b.bytes.data(), size, type, __FILE__, __LINE__);
    ckpt_close(in);
    return b;
}

std::vector<Forgery> forgeries(const std::vector<ForgedField> &fields)
{
    std::vector<Forgery> all;
    for (const ForgedField &f : fields)
        for (int64_t v : f.values)
            all.push_back({std::string(f.name) + " = " + std::to_string(v), &f, v});
    return all;
}

}  // namespace tqtest
