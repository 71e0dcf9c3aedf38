// The bodies of the machine.nvram members the PCI boards share over their
// 8 KB store (ofnvram.h): Open Firmware variables by name and Mac OS's
// startup disk. A NULL image (no board record) answers "nvram not
// available".
#pragma once

#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/value.h"
#include "core/peripherals/chips/bytestore.h"
#include "machines/runtime/ofnvram.h"

struct ofnvram_defaults_t;

// getenv (name) -> the variable as text; setenv (name, value) -> none.
void ofnvram_getenv_member(value_t *out, const uint8_t *image, int argc, const value_t *args);
void ofnvram_setenv_member(value_t *out, uint8_t *image, int argc, const value_t *args);
// startup_disk: a SCSI ID 0..6, -1 for none. The setter consumes value.
void ofnvram_startup_get(value_t *out, const uint8_t *image);
void ofnvram_startup_set(value_t *out, uint8_t *image, value_t value,
                         const ofnvram_defaults_t *defaults);

// The arguments of the byte-store members over the store (bytestore.h):
// peek (addr), poke (addr, bytes), dump (addr, n), restore (bytes).
extern const obj_arg_t ofnvram_peek_args[1];
extern const obj_arg_t ofnvram_poke_args[2];
extern const obj_arg_t ofnvram_dump_args[2];
extern const obj_arg_t ofnvram_restore_args[1];

// One board's machine.nvram: its store (bytestore.h), how it pulls the
// battery (false when the board is absent) and its Open Firmware defaults.
// The member templates below take it as their argument, as the byte-store
// members do.
struct ofnvram_node_desc_t {
    const bytestore_desc_t *store;
    bool (*clear)(obj_node_t *node);
    const ofnvram_defaults_t *defaults;
};

template <const ofnvram_node_desc_t &D>
void ofnvram_size_attr(value_t *out, obj_node_t *node, const obj_member_t *)
{
    if (!D.store->buffer(node)) {
        *out = val_error("%s", D.store->unavailable);
        return;
    }
    *out = val_uint(4, OFNVRAM_SIZE);
}

template <const ofnvram_node_desc_t &D>
void ofnvram_clear_method(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    *out = D.clear(node) ? val_bool(1) : val_error("%s", D.store->unavailable);
}

template <const ofnvram_node_desc_t &D>
void ofnvram_getenv_method(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                           value_t *args)
{
    ofnvram_getenv_member(out, D.store->buffer(node), argc, args);
}

template <const ofnvram_node_desc_t &D>
void ofnvram_setenv_method(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                           value_t *args)
{
    ofnvram_setenv_member(out, D.store->buffer(node), argc, args);
}

template <const ofnvram_node_desc_t &D>
void ofnvram_startup_attr_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    ofnvram_startup_get(out, D.store->buffer(node));
}

template <const ofnvram_node_desc_t &D>
void ofnvram_startup_attr_set(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    ofnvram_startup_set(out, D.store->buffer(node), value, D.defaults);
}
