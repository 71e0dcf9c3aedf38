// The video ROM registry: which offered files hold which NuBus card's Apple
// declaration ROM.
#pragma once

#include <cstddef>
#include <cstdint>

struct romreg_t;

// The registry (process-wide).
romreg_t *vrom_registry(void);
// The registry's identify function: the file is a recognised declaration
// ROM (its CRC as the key); otherwise logged and false.
bool vrom_offer(const char *path, uint64_t *key, uint64_t *size, const char **card_id);
// The n-th usable file for the card, preferred revisions first; NULL when
// there is none.
const char *vrom_find_for_card(const char *card_id, size_t n, uint64_t *size, uint32_t *crc);
