// Declaration ROMs: the image format a NuBus card describes itself with,
// recognising Apple's ROM files and the system's own images, the structural
// validator every built image passes, the builder that writes images, and
// the byte-lane expansion into a card's bus window.
//
// All multi-byte values of an image are big-endian; an image ends with its
// 20-byte format block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t DECLROM_TEST_PATTERN = 0x5A932BC7u;
constexpr size_t DECLROM_FORMAT_BLOCK = 20;

// What identifying a declaration-ROM file found.
struct declrom_known_t {
    uint32_t crc;
    uint32_t size;
    const char *card_id;  // the card the ROM belongs to
};

// One row of the known-ROM table.
struct declrom_known_rom_t {
    uint32_t crc;
    uint32_t size;
    const char *card_id;
    bool preferred;
};

// The known Apple ROMs, in table order.
extern const declrom_known_rom_t declrom_known_roms[];
extern const size_t declrom_known_rom_count;

// The format-block checksum of an image (the CRC field counts as 0).
uint32_t declrom_crc(const uint8_t *bytes, size_t size);

// 1: not one of the three ROM sizes; 2: not recognised; 3: recognised (*out
// filled). *crc receives the raw CRC field for the three sizes.
int declrom_identify(const uint8_t *bytes, size_t size, declrom_known_t *out, uint32_t *crc);
// 0: unreadable; otherwise as declrom_identify, read from the file.
int declrom_identify_file(const char *path, declrom_known_t *out, uint64_t *file_size,
                          uint32_t *crc);
// The board sResource has a board id and a vendor id string equal to vendor.
bool declrom_find_vendor_board(const uint8_t *bytes, size_t size, const char *vendor,
                               uint16_t *board_id);
// The structural check; a failure logs its reason in the category "nubus".
bool declrom_validate(const uint8_t *bytes, size_t size);
// Places the image at the top of the window by its byte lanes; false (nothing
// written) for lanes other than $0F and single lanes, or a window too small.
bool declrom_expand_lanes(const uint8_t *bytes, size_t length, uint8_t *window,
                          size_t window_length, uint8_t byte_lanes);

// True when the file is a recognised declaration ROM; *known (when given)
// then names its card.
bool vrom_file_is_declrom(const char *path, declrom_known_t *known);

// ---- Builder ---------------------------------------------------------------

enum {
    DECLROM_MAX_VIDEO = 8,
    DECLROM_MAX_MODES = 8,
};

struct declrom_mode_t {
    int32_t base_offset;
    uint16_t row_bytes;
    uint16_t width;
    uint16_t height;
    uint16_t pixel_type;
    uint16_t pixel_size;
    uint16_t component_count;
    uint16_t component_size;
    uint16_t device_type;
    uint16_t page_count;
};

// One video sResource as given to declrom_add_video.
struct declrom_video_t {
    uint8_t spid;
    const char *name;
    uint16_t hw_id;
    uint16_t flags;
    uint8_t major;  // 1: the major base and length ids
    uint32_t base;
    uint32_t length;
    declrom_mode_t modes[DECLROM_MAX_MODES];
    size_t mode_count;
};

struct declrom_fragment_t {
    uint8_t *bytes;
    size_t size;
};

struct declrom_builder_t {
    uint8_t *buffer;
    size_t capacity;
    size_t pos;
    bool overflow;
    bool finalised;
    char *board_name;
    uint16_t board_id;
    bool has_board;
    char *vendor[3];  // vendor id, revision, part number
    uint8_t pram[6];
    bool has_pram;
    declrom_fragment_t primary_init;
    declrom_fragment_t secondary_init;
    declrom_fragment_t drvr;
    declrom_video_t video[DECLROM_MAX_VIDEO];  // names owned by the builder
    size_t video_count;
};

declrom_builder_t *declrom_new(size_t capacity);
void declrom_free(declrom_builder_t *b);
bool declrom_set_board(declrom_builder_t *b, const char *name, uint16_t board_id);
bool declrom_set_vendor(declrom_builder_t *b, const char *vendor_id, const char *revision,
                        const char *part_number);
bool declrom_set_pram(declrom_builder_t *b, const uint8_t bytes[6]);
bool declrom_add_video(declrom_builder_t *b, uint8_t spid, const declrom_video_t *desc);
// which: 0 PrimaryInit, 1 SecondaryInit.
bool declrom_set_sexec(declrom_builder_t *b, int which, const uint8_t *bytes, size_t size);
bool declrom_set_drvr(declrom_builder_t *b, const uint8_t *bytes, size_t size);
// Writes and validates the image; it is then the first pos bytes of buffer.
bool declrom_finalise(declrom_builder_t *b, uint8_t byte_lanes);

// ---- The video ROM registry as the configuration sees it ---------------------

// True when a declaration ROM for the card is at hand: the given file (when
// path is not empty) or one offered to the video ROM registry.
bool vrom_available_for(const char *card_id, const char *path);
// Offers every file of folder whose name ends with suffix to the video ROM
// registry; nothing is reported back.
void vrom_scan_dir(const char *folder, const char *suffix);
// Offers one file to the video ROM registry.
void vrom_offer_file(const char *path);
