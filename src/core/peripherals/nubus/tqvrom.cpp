#include "core/peripherals/nubus/tqvrom.h"

#include <cstring>
#include <initializer_list>

#include "core/config/card_registry.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/declrom.h"

namespace {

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

// Guest code. The sExec blocks set the Slot Manager's status word and
// return; the drivers open and close without error and refuse every
// Control and Status call, going through the guest's IODone.
enum : uint16_t {
    OP_CLR_W_D16_A0 = 0x4268,
    OP_RTS = 0x4E75,
    OP_MOVEQ_D0 = 0x7000,
    OP_MOVE_L_ABSW_PREDEC_SP = 0x2F38,
    JIODONE = 0x08FC,
};

constexpr uint16_t moveq_d0(int value)
{
    return (uint16_t)(OP_MOVEQ_D0 | (value & 0xFF));
}

constexpr uint8_t sexec_block[] = {
    0,
    0,
    0,
    18,  // length
    0x02,
    0x02,
    0,
    0,
    0,
    0,
    0,
    4,  // revision, CPU 68020, code offset 4
    OP_CLR_W_D16_A0 >> 8,
    OP_CLR_W_D16_A0 & 0xFF,
    0x00,
    0x02,  // clr.w 2(a0)
    OP_RTS >> 8,
    OP_RTS & 0xFF,
};

constexpr const char *driver_names[TQVROM_PERSONALITIES] = {
    ".Display_Video_Apple_MDC", ".Display_Video_Apple_Boogie", ".Display_Video_Apple_MDCGC",
    ".Display_Video_Apple_SE30"};

struct drvr_image_t {
    uint8_t bytes[96];
    size_t size;
};

void put16(uint8_t *p, size_t *pos, uint16_t v)
{
    p[(*pos)++] = (uint8_t)(v >> 8);
    p[(*pos)++] = (uint8_t)v;
}

drvr_image_t make_drvr(const char *name)
{
    drvr_image_t d = {};
    size_t pos = 4;
    size_t name_len = std::strlen(name);
    size_t header = 18 + 1 + name_len;
    header += header & 1;
    const uint16_t open = (uint16_t)header, control = (uint16_t)(open + 4),
                   status = (uint16_t)(control + 8);
    put16(d.bytes, &pos, 0x4C00);  // locked, answers Status and Control
    put16(d.bytes, &pos, 0);       // delay
    put16(d.bytes, &pos, 0);       // event mask
    put16(d.bytes, &pos, 0);       // menu
    put16(d.bytes, &pos, open);
    put16(d.bytes, &pos, 0);  // no Prime
    put16(d.bytes, &pos, control);
    put16(d.bytes, &pos, status);
    put16(d.bytes, &pos, open);  // Close shares Open's body
    d.bytes[pos++] = (uint8_t)name_len;
    std::memcpy(d.bytes + pos, name, name_len);
    pos = 4 + header;
    put16(d.bytes, &pos, moveq_d0(0));
    put16(d.bytes, &pos, OP_RTS);
    for (int err : {-17, -18}) {
        put16(d.bytes, &pos, moveq_d0(err));
        put16(d.bytes, &pos, OP_MOVE_L_ABSW_PREDEC_SP);
        put16(d.bytes, &pos, JIODONE);
        put16(d.bytes, &pos, OP_RTS);
    }
    d.size = pos;
    d.bytes[0] = (uint8_t)(pos >> 24);
    d.bytes[1] = (uint8_t)(pos >> 16);
    d.bytes[2] = (uint8_t)(pos >> 8);
    d.bytes[3] = (uint8_t)pos;
    return d;
}

const drvr_image_t &drvr_for(int personality)
{
    static const drvr_image_t drivers[TQVROM_PERSONALITIES] = {
        make_drvr(driver_names[0]), make_drvr(driver_names[1]), make_drvr(driver_names[2]),
        make_drvr(driver_names[3])};
    return drivers[personality];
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
    if (personality == 1 && depth >= 16) {
        m.pixel_type = 16;
        m.component_count = 3;
        m.component_size = depth == 16 ? 5 : 8;
        m.device_type = 2;
    }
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
    const drvr_image_t &d = drvr_for(personality);
    tqvrom_code_t c = {sexec_block, sizeof sexec_block, nullptr, 0, d.bytes, d.size};
    if (personality == 2) {
        c.secondary = sexec_block;
        c.secondary_size = sizeof sexec_block;
    }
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
