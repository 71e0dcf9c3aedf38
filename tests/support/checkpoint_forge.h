// Forged checkpoint blocks for the restore tests: a saved record with one
// field set out of its range, written as a checkpoint file and opened again,
// so a device's restore reads exactly what a damaged or hostile file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tqtest {

// One field of a block and the out-of-range values it is forged to
// (negative, one past its top, huge), each stored little-endian in the
// field's own width.
struct ForgedField {
    const char *name;
    size_t offset;
    size_t size;
    std::vector<int64_t> values;
};

#define TQ_FORGE(type, member, ...)                                                                \
    tqtest::ForgedField                                                                            \
    {                                                                                              \
#member, offsetof(type, member), sizeof(static_cast <type *>(nullptr)->member),            \
        {                                                                                          \
            __VA_ARGS__                                                                            \
        }                                                                                          \
    }

// A block as it is written: its bytes and its type name (NULL: untyped).
struct Block {
    std::vector<uint8_t> bytes;
    const char *type;
};

inline Block block_of(const void *data, size_t size, const char *type)
{
    const auto *p = static_cast<const uint8_t *>(data);
    return {std::vector<uint8_t>(p, p + size), type};
}

// The blocks save writes, read back by their sizes and types (in shape, a
// Block each with its bytes sized): a record whose layout lives inside its
// module is forged from what it saves.
std::vector<Block> saved_blocks(const TempDir &dir, std::vector<Block> shape,
                                const std::function<void(checkpoint_t *)> &save);
// The first block save writes, size bytes under type.
Block saved_block(const TempDir &dir, size_t size, const char *type,
                  const std::function<void(checkpoint_t *)> &save);

// The block with the field at offset (size bytes) set to value.
Block forged(Block block, size_t offset, size_t size, int64_t value);

// Writes the blocks in order into a checkpoint file in dir and opens it for
// reading; NULL when either step fails.
checkpoint_t *stream_of(const TempDir &dir, const std::vector<Block> &blocks);

// Where the first uncompressed block of type and size lies in the bytes of
// a checkpoint file (a block head is its size, tag, source name length, the
// name, line and compression flag 0; the payload follows); payload 0 when
// there is none. A machine's blocks are forged in its saved file.
struct BlockPlace {
    size_t head, payload;
};
BlockPlace find_block(const std::vector<uint8_t> &file, const char *type, uint64_t size);

// Every forgery of every field, as (description, field, value).
struct Forgery {
    std::string what;
    const ForgedField *field;
    int64_t value;
};
std::vector<Forgery> forgeries(const std::vector<ForgedField> &fields);

// The refusal every restore owes a forged block. For each forgery of fresh
// (the block a fresh device saves), restore reads a stream holding the blocks
// before, the forged block and the blocks after; the stream must then have
// failed, log must hold words ("refusing the restore"), and save_now (the device's
// block as it saves it now) must give fresh again: the device was left as it
// was. restore owns the device: it frees the one before and makes a new one.
void expect_refused(const TempDir &dir, LogCapture &log, const Block &fresh,
                    const std::vector<ForgedField> &fields,
                    const std::function<void(checkpoint_t *)> &restore,
                    const std::function<Block()> &save_now, const std::vector<Block> &before = {},
                    const std::vector<Block> &after = {},
                    const std::string &words = "refusing the restore");

}  // namespace tqtest
