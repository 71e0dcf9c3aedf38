// machine.boot: from a request (model, ROM, shorthand settings and an
// optional configuration document) to a running machine. The document is
// parsed and checked, reconciled with the request, merged with the model's
// defaults into a configuration record, the ROM is read and checked against
// the model, and the machine is created and booted as the current one.
#pragma once

#include <cstdint>

#include "core/config/machine_boot_request.h"
#include "core/config/rom.h"
#include "core/memory/memory.h"
#include "core/object/value.h"

struct machine_model_t;

// None once the machine runs, else an error value "machine.boot: ...". The
// request is not changed; a failure leaves the previous machine running.
value_t machine_boot_resolve(const machine_boot_request_t *request);

// Reads the ROM the request names, identifies it and checks it against the
// model. On success *error is none and *data (the caller frees it), *image
// (data, size, path) and *info are filled; otherwise *error is set and
// *data is NULL. Prints the ROM's name and, for a damaged dump, a warning.
void machine_boot_check_rom(value_t *error, const machine_boot_request_t *request,
                            const machine_model_t *model, uint8_t **data, memory_rom_image_t *image,
                            rom_info_t *info);
