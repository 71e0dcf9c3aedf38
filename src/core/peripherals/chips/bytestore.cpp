/*
 * Gives shell methods checked access to a fixed block of bytes that a descriptor describes. Each
 * body asks the descriptor for the live buffer, then checks its arguments against the store's
 * size, and only then reads or writes. Reads come straight from the buffer, while poke and restore
 * share one write path that can go through the descriptor's own byte writer. Bad arguments become
 * error values before a byte is changed.
 */
#include "core/peripherals/chips/bytestore.h"

#include <cstring>

namespace {

// An argument as an offset or count; one that is missing or not a number
// reads as the largest value, which every range check refuses.
uint64_t arg_uint(int argc, const value_t *args, int index)
{
    if (index >= argc)
        return UINT64_MAX;
    bool ok = false;
    uint64_t u = value_to_uint(&args[index], &ok);
    return ok ? u : UINT64_MAX;
}

const value_t *arg_bytes(int argc, const value_t *args, int index)
{
    // Null covers both a missing argument and one of another kind, so callers need one test.
    return index < argc && args[index].kind == VK_BYTES ? &args[index] : nullptr;
}

// Writes in ascending order, stopping at the first refused byte; false then.
bool store(const bytestore_desc_t *d, obj_node_t *node, uint8_t *buffer, size_t offset,
           const uint8_t *bytes, size_t length)
{
    // Without a byte writer the range is copied in one go. The callers have already checked that
    // offset and length fit.
    if (!d->write_byte) {
        std::memcpy(buffer + offset, bytes, length);
        return true;
    }
    // Bytes written before a refusal stay written, so a failed poke or restore can leave the store
    // partly changed.
    for (size_t i = 0; i < length; i++)
        if (!d->write_byte(node, offset + i, bytes[i]))
            return false;
    return true;
}

}  // namespace

value_t bytestore_peek(const bytestore_desc_t *d, obj_node_t *node, int argc, const value_t *args)
{
    uint8_t *buffer = d->buffer(node);
    if (!buffer)
        return val_error("%s", d->unavailable);
    uint64_t offset = arg_uint(argc, args, 0);
    // A missing offset arrives as UINT64_MAX and is caught by this same test.
    if (offset >= d->size)
        return val_error("%s.peek: offset 0x%llX is outside the %zu-byte store", d->name,
                         (unsigned long long)offset, d->size);
    value_t v = val_uint(1, buffer[offset]);
    v.flags |= VF_HEX;
    return v;
}

value_t bytestore_poke(const bytestore_desc_t *d, obj_node_t *node, int argc, const value_t *args)
{
    uint8_t *buffer = d->buffer(node);
    if (!buffer)
        return val_error("%s", d->unavailable);
    const value_t *bytes = arg_bytes(argc, args, 1);
    if (!bytes || (bytes->bytes.len && !bytes->bytes.data))
        return val_error(
            "%s.poke: bytes argument must be VK_BYTES (use the :N width suffix, e.g. 0x80:1)",
            d->name);
    size_t length = (size_t)bytes->bytes.len;
    if (!length)
        return val_error("%s.poke: bytes argument is empty", d->name);
    uint64_t offset = arg_uint(argc, args, 0);
    // The length is compared with the room left, as offset + length could wrap around. In a
    // 256-byte store, 10 bytes at offset 250 are refused because 256 - 250 leaves 6. The first
    // test keeps that subtraction from going below zero.
    if (offset >= d->size || length > d->size - offset)
        return val_error("%s.poke: write of %zu bytes at 0x%llX would overflow the %zu-byte store",
                         d->name, length, (unsigned long long)offset, d->size);
    if (!store(d, node, buffer, (size_t)offset, bytes->bytes.data, length))
        return val_error("%s.poke: the store is write-protected", d->name);
    return val_none();
}

value_t bytestore_dump(const bytestore_desc_t *d, obj_node_t *node, int argc, const value_t *args)
{
    uint8_t *buffer = d->buffer(node);
    if (!buffer)
        return val_error("%s", d->unavailable);
    uint64_t offset = arg_uint(argc, args, 0);
    uint64_t n = arg_uint(argc, args, 1);
    // A count of 0 is an error too, and a missing count reads as the largest value and fails the
    // last test.
    if (offset >= d->size || n == 0 || n > d->size - offset)
        return val_error("%s.dump: read of %llu bytes at 0x%llX would overflow the %zu-byte store",
                         d->name, (unsigned long long)n, (unsigned long long)offset, d->size);
    return val_bytes(buffer + offset, (size_t)n);
}

value_t bytestore_snapshot(const bytestore_desc_t *d, obj_node_t *node, int, const value_t *)
{
    uint8_t *buffer = d->buffer(node);
    if (!buffer)
        return val_error("%s", d->unavailable);
    return val_bytes(buffer, d->size);
}

value_t bytestore_restore(const bytestore_desc_t *d, obj_node_t *node, int argc,
                          const value_t *args)
{
    uint8_t *buffer = d->buffer(node);
    if (!buffer)
        return val_error("%s", d->unavailable);
    const value_t *bytes = arg_bytes(argc, args, 0);
    size_t length = bytes ? (size_t)bytes->bytes.len : 0;
    // A shorter or longer image is refused whole, before the first write, so the length given to
    // store equals the store's size.
    if (!bytes || !bytes->bytes.data || length != d->size)
        return val_error("%s.restore: expected VK_BYTES of length %zu (got len=%zu)", d->name,
                         d->size, length);
    if (!store(d, node, buffer, 0, bytes->bytes.data, length))
        return val_error("%s.restore: the store is write-protected", d->name);
    return val_none();
}
