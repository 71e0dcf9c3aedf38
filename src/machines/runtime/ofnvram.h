// The 8 KB NVRAM image of the PCI Power Macintosh boards: the Mac OS XPRAM
// image at $1300, the Name Registry area at $1400 and the Open Firmware
// partition at $1800 with its 27 variables. Everything works on a plain
// 8192-byte buffer; the chip that holds it is the board's business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/machine_model.h"

constexpr size_t OFNVRAM_SIZE = 8192;
constexpr uint32_t OFNVRAM_XPRAM = 0x1300;
constexpr uint32_t OFNVRAM_NAME_REGISTRY = 0x1400;
constexpr uint32_t OFNVRAM_PARTITION = 0x1800;
constexpr uint32_t OFNVRAM_PARTITION_SIZE = 2048;
constexpr int OFNVRAM_VARS = 27;
constexpr int OFNVRAM_NUMBERS = 9;
constexpr int OFNVRAM_STRINGS = 10;
constexpr uint32_t OFNVRAM_STRING_ROOM = 1956;  // the partition less its 92-byte header

// The variable set as the formatter takes it.
struct ofnvram_vars_t {
    uint32_t flags;  // boolean i is bit 31 - i
    uint32_t numbers[OFNVRAM_NUMBERS];
    const char *strings[OFNVRAM_STRINGS];  // NULL: empty
};

// A board's defaults: parameter memory for the XPRAM image, the Open
// Firmware variables, and the bus byte of the startup-device record.
struct ofnvram_defaults_t {
    const rtc_pram_defaults_t *pram;
    const ofnvram_vars_t *vars;  // NULL: the partition stays blank
    uint8_t startup_bus;
};

extern const ofnvram_defaults_t ofnvram_tnt_defaults;
extern const ofnvram_defaults_t ofnvram_gossamer_defaults;

// Zeroes the image and, with a record, fills the XPRAM and the partition.
void ofnvram_format(uint8_t *image, const ofnvram_defaults_t *defaults);
// Writes a whole 2 KB partition; false (partition untouched) when the
// strings exceed OFNVRAM_STRING_ROOM.
bool ofnvram_pack(uint8_t *partition, uint32_t flags, const uint32_t *numbers,
                  const char *const *strings, const uint32_t *lengths);
bool ofnvram_partition_valid(const uint8_t *image);
int ofnvram_var_index(const char *name);
// 0 on failure, else 1 boolean, 2 number, 3 string.
int ofnvram_getenv(const uint8_t *image, const char *name, char *buffer, size_t size);
// NULL on success, else a static reason; the image is unchanged on failure.
const char *ofnvram_setenv(uint8_t *image, const char *name, const char *value);
// count packed name/value pairs (terminated texts one after the other).
const char *ofnvram_setenv_list(uint8_t *image, int count, const char *pairs,
                                const char **out_name);
const char *ofnvram_check_tnt(int count, const char *pairs, const char **out_name);
const char *ofnvram_check_gossamer(int count, const char *pairs, const char **out_name);
// -1 for none, else a SCSI ID 0..6.
int ofnvram_get_startup_device(const uint8_t *image);
void ofnvram_set_startup_device(uint8_t *image, int id, const ofnvram_defaults_t *defaults);
// The 8 value bytes of the first entry named name4, or NULL.
uint8_t *ofnvram_nr_find(uint8_t *image, const char *name4);
bool ofnvram_nr_append(uint8_t *image, const uint8_t *header6, const char *name4,
                       const uint8_t *value8);
