/*
 * Turns a monitor table into a finished declaration ROM image by driving a declrom builder step by
 * step. tqvrom() checks its arguments and creates the builder; build() sets the board, vendor,
 * PRAM and code blocks, adds the video entries row by row and finalises the image. What differs
 * between card families comes from the personalities table and a few index tests, and the guest
 * code is cut out of one assembled blob through the offset table at its front.
 */
#include "core/peripherals/nubus/tqvrom.h"

#include "core/config/card_registry.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/declrom.h"

extern const uint8_t tq_guest_code_tqvrom_code[];
extern const size_t tq_guest_code_tqvrom_code_size;

namespace {

// The constants of one card family. The index tests in mode_record and build rely on the order of
// the table below. minor_length works from the mode's size in pixels: personality 0 at 640x480
// gives 640 * 480 + 0xA00 = 309760.
struct personality_t {
    const char *board_name;
    uint16_t board_id;
    const char *revision;
    const char *video_name;
    uint16_t hw_id;
    uint32_t minor_base;
    int32_t mode_base;
    uint16_t page_count;
    uint32_t (*minor_length)(uint32_t width, uint32_t height);
    uint16_t flags;
};

constexpr personality_t personalities[TQVROM_PERSONALITIES] = {
    {"TQ Generic Display (8*24)", 0x27, "1.0", "Display_Video_Apple_MDC", 0x19, 0, 0xA00, 1,
     [](uint32_t w, uint32_t h) { return w * h + 0xA00; }, 6},
    {"TQ Generic Display (24AC)", 0x5FA, "1.0", "Display_Video_Apple_Boogie", 0x2B, 0, 0, 1,
     [](uint32_t w, uint32_t h) { return w * h * 4; }, 6},
    {"TQ Generic Display (8*24 GC)", 0x2C,
     "MDC 8\xA5"
     "24 GC 1.1",
     "Display_Video_Apple_MDCGC", 0x1D, 0xA00, 0, 1, [](uint32_t, uint32_t h) { return 1024 * h; },
     6},
    {"TQ Generic Display (SE/30)", 0x0C, "1.0", "Display_Video_Apple_SE30", 0x09, 0, 0x8040, 2,
     [](uint32_t w, uint32_t h) { return w / 8 * h + 0x8040; }, 2},
};

// The guest code, assembled from tqvrom_code.68020.s at build time: a
// table of each personality's (offset, length) pairs for its PrimaryInit,
// SecondaryInit and DRVR blocks, then the blocks.
constexpr size_t kCodeTable = TQVROM_PERSONALITIES * 6 * 4;

// Built byte by byte, most significant first, so neither host byte order nor alignment matters.
// The caller makes sure that four bytes are there to read.
uint32_t code_word(size_t at)
{
    const uint8_t *p = tq_guest_code_tqvrom_code + at;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Block n (0 PrimaryInit, 1 SecondaryInit, 2 DRVR) of a personality; NULL
// when it has none or the table does not fit the image.
const uint8_t *code_block(int personality, int n, size_t *size)
{
    *size = 0;
    // Each personality has three pairs of 8 bytes: block 1 of personality 2 is at (2 * 3 + 1) * 8
    // = 56, inside the 96-byte table.
    size_t entry = ((size_t)personality * 3 + (size_t)n) * 8;
    if (tq_guest_code_tqvrom_code_size < kCodeTable)
        return nullptr;
    uint32_t offset = code_word(entry), length = code_word(entry + 4);
    // The offset is bounded first, so the subtraction in the length test cannot wrap, while a
    // 32-bit offset + length could.
    if (!length || offset < kCodeTable || offset > tq_guest_code_tqvrom_code_size ||
        length > tq_guest_code_tqvrom_code_size - offset)
        return nullptr;
    *size = length;
    return tq_guest_code_tqvrom_code + offset;
}

declrom_mode_t mode_record(int personality, const personality_t &p, uint32_t depth, uint32_t width,
                           uint32_t height)
{
    declrom_mode_t m = {};
    m.width = (uint16_t)width;
    m.height = (uint16_t)height;
    m.page_count = p.page_count;
    m.pixel_size = (uint16_t)depth;
    m.row_bytes = (uint16_t)(depth * width / 8);
    m.component_count = 1;
    m.component_size = (uint16_t)depth;
    if (personality == 0 || personality == 3)
        m.base_offset = p.mode_base;
    // Direct colour: 16 bpp becomes three components of 5 bits, a greater depth three of 8.
    if (personality == 1 && depth >= 16) {
        m.pixel_type = 16;
        m.component_count = 3;
        m.component_size = depth == 16 ? 5 : 8;
        m.device_type = 2;
    }
    // The row pitch is 1024 bytes at every depth, in step with this personality's minor_length of
    // 1024 * height.
    if (personality == 2)
        m.row_bytes = 1024;
    return m;
}

bool build(declrom_builder_t *b, int personality, const monitor_info_t *table)
{
    const personality_t &p = personalities[personality];
    static constexpr uint8_t pram[6] = {0x80, 0, 0, 0, 0, 0};
    tqvrom_code_t code = tqvrom_code(personality);
    if (!declrom_set_board(b, p.board_name, p.board_id) ||
        !declrom_set_vendor(b, "tovalune", p.revision, "tqvrom") || !declrom_set_pram(b, pram) ||
        !declrom_set_sexec(b, 0, code.primary, code.primary_size) ||
        !declrom_set_drvr(b, code.drvr, code.drvr_size) ||
        (code.secondary && !declrom_set_sexec(b, 1, code.secondary, code.secondary_size)))
        return false;
    // A row without an id ends the table. All depths of a row go into one video entry, and depths
    // beyond DECLROM_MAX_MODES are dropped without an error.
    for (const monitor_info_t *row = table; row->id; row++) {
        declrom_video_t v = {};
        v.name = p.video_name;
        v.hw_id = p.hw_id;
        v.flags = p.flags;
        v.base = p.minor_base;
        v.length = p.minor_length(row->width, row->height);
        for (const uint32_t *d = row->depths; d && *d && v.mode_count < DECLROM_MAX_MODES; d++)
            v.modes[v.mode_count++] = mode_record(personality, p, *d, row->width, row->height);
        if (!declrom_add_video(b, row->resource, &v))
            return false;
        // Reuses v with its name and modes for a second entry with major 1, so it has to follow
        // the first add, whose flags, base and length it overwrites.
        if (personality == 2) {
            v.flags = 6;
            v.major = 1;
            v.base = 0x0C011400;
            v.length = 0x001EEC00;
            if (!declrom_add_video(b, 0xA0, &v))
                return false;
        }
    }
    return declrom_finalise(b, 0x0F);
}

}  // namespace

tqvrom_code_t tqvrom_code(int personality)
{
    if (personality < 0 || personality >= TQVROM_PERSONALITIES)
        return {};
    tqvrom_code_t c = {};
    c.primary = code_block(personality, 0, &c.primary_size);
    c.secondary = code_block(personality, 1, &c.secondary_size);
    c.drvr = code_block(personality, 2, &c.drvr_size);
    return c;
}

declrom_builder_t *tqvrom(int personality, const monitor_info_t *table)
{
    if (personality < 0 || personality >= TQVROM_PERSONALITIES || !table)
        return nullptr;
    declrom_builder_t *b = declrom_new(TQVROM_CAPACITY);
    if (b && build(b, personality, table))
        return b;
    static log_category_t *cat = log_category_get("nubus");
    log_printf(cat, 0, "tqvrom: generation failed for personality %d", personality);
    declrom_free(b);
    return nullptr;
}
