// The substitute declaration ROM generator: a complete declaration ROM image
// for a card built from a personality (one per card family) and the card's
// mode table, for cards whose Apple ROM file is missing.
#pragma once

#include <cstddef>
#include <cstdint>

struct declrom_builder_t;
struct monitor_info_t;

enum {
    TQVROM_PERSONALITIES = 4,
    TQVROM_CAPACITY = 32768,
};

// A finalised builder holding the image (the first pos bytes of its buffer),
// or NULL for a personality above 3, a missing table or a failure (logged).
// The caller frees the builder.
declrom_builder_t *tqvrom(int personality, const monitor_info_t *table);

// The personality's guest code fragments; secondary is empty except for
// personality 2.
struct tqvrom_code_t {
    const uint8_t *primary;
    size_t primary_size;
    const uint8_t *secondary;
    size_t secondary_size;
    const uint8_t *drvr;
    size_t drvr_size;
};
tqvrom_code_t tqvrom_code(int personality);
