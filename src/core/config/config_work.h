// The working configuration of the configuration build, and the small
// helpers its sections share. The build fills the working record from the
// model's defaults and the document, then copies it into machine_config_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/machine_config.h"
#include "core/object/value.h"

struct machine_model_t;

enum {
    CONFIG_CARDS = 16,
    CONFIG_DISPLAYS = 17,  // the built-in port and one per card
    CONFIG_CARD_OPTIONS = 4,
};

// Card buses (config_card_t.bus, model_card_slot_t.bus).
enum : uint8_t {
    CONFIG_BUS_NUBUS = 0,
    CONFIG_BUS_PCI = 1,
};

struct config_card_t {
    uint8_t bus;  // CONFIG_BUS_*
    uint32_t slot;
    char card[32];
    uint8_t substitute;  // runs the substitute declaration ROM
    uint32_t option_count;
    slot_config_option_t options[CONFIG_CARD_OPTIONS];
};

struct config_display_t {
    char key[16];  // "builtin", "nubus_%x" or "pci_%d"
    char monitor[24];
    char mode[24];
};

struct config_work_t {
    uint32_t ram_kb;
    uint32_t option_count;
    config_option_t options[CONFIG_OPTIONS];
    uint32_t floppy_count;  // the model's positions
    char floppies[2][8];    // drive kind name of fd0 and fd1, or "none"
    uint32_t storage_count;
    drive_config_t storage[CONFIG_STORAGE];
    startup_config_t startup;
    uint32_t card_count;
    config_card_t cards[CONFIG_CARDS];
    uint32_t display_count;
    config_display_t displays[CONFIG_DISPLAYS];
};

// Fills a zeroed working configuration with the model's defaults.
void config_work_defaults(const machine_model_t *model, config_work_t *work);

// Sets *result to the error "machine.boot: <message>" (the message formatted
// into at most 384 bytes) and answers false, so a step can fail in one line.
bool config_error(value_t *result, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Every member of the map must be one of the allowed names (a NULL-ended
// list); else "<context>: unknown member '<name>'".
bool config_check_members(value_t *result, const value_t *map, const char *const *allowed,
                          const char *context);

// An integer value (int, or uint that fits).
bool config_value_int(const value_t *v, long long *out);
// The text of a string value; NULL for anything else.
const char *config_value_string(const value_t *v);

// Copies text cut to the field (NULL copies as "").
void config_copy(char *dst, size_t size, const char *src);
template <size_t N>
inline void config_copy(char (&dst)[N], const char *src)
{
    config_copy(dst, N, src);
}

// The key of a card slot: "nubus_%x" or "pci_%d".
void config_slot_key(uint8_t bus, uint32_t slot, char *buf, size_t size);

inline bool config_text_set(const char *text)
{
    return text && *text;
}
