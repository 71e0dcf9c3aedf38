// The bodies of the machine.nvram members the PCI boards share over their
// 8 KB store (ofnvram.h): Open Firmware variables by name and Mac OS's
// startup disk. A NULL image (no board record) answers "nvram not
// available".
#pragma once

#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/value.h"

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
