// Shell access to a fixed-size array of non-volatile bytes (the RTC's PRAM,
// the NVRAM of the Power Macintosh boards): a store describes itself once
// and its object-tree methods peek, poke, dump, snapshot and restore are
// one-line calls into the bodies here.
//
// Every body first finds the store's bytes through the descriptor; without
// them the result is an error carrying the store's unavailable text.
// Failures are error values naming the store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/value.h"

struct bytestore_desc_t {
    // The live bytes behind the node, or NULL when the device is absent.
    uint8_t *(*buffer)(obj_node_t *node);
    // Stores one byte; false when refused (write protection). NULL: writes
    // are plain copies.
    bool (*write_byte)(obj_node_t *node, size_t offset, uint8_t byte);
    size_t size;
    const char *name;         // in messages, e.g. "rtc.pram"
    const char *unavailable;  // the error text without bytes
};

// args: offset. The byte, unsigned 8-bit in hex.
value_t bytestore_peek(const bytestore_desc_t *desc, obj_node_t *node, int argc,
                       const value_t *args);
// args: offset, bytes. None.
value_t bytestore_poke(const bytestore_desc_t *desc, obj_node_t *node, int argc,
                       const value_t *args);
// args: offset, n. A copy of n bytes.
value_t bytestore_dump(const bytestore_desc_t *desc, obj_node_t *node, int argc,
                       const value_t *args);
// A copy of the whole store.
value_t bytestore_snapshot(const bytestore_desc_t *desc, obj_node_t *node, int argc,
                           const value_t *args);
// args: bytes of exactly the store's size. None.
value_t bytestore_restore(const bytestore_desc_t *desc, obj_node_t *node, int argc,
                          const value_t *args);

// The five bodies as object-tree method functions of the store Desc.
template <const bytestore_desc_t &Desc,
          value_t (*Body)(const bytestore_desc_t *, obj_node_t *, int, const value_t *)>
void bytestore_method(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    *out = Body(&Desc, node, argc, args);
}
