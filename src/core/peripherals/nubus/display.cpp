/*
 * Looks up a pixel format's depth and name in one table; a number past its end gives 8 and a
 * report, or a NULL name.
 */
#include "core/peripherals/nubus/display.h"

#include "core/object/obj_class.h"
#include "core/shell/debug_services.h"

extern const obj_class_t screen_class = {.name = "screen", .doc = "The machine's display"};

namespace {

struct format_rule_t {
    const char *name;
    int bpp;
};

// Indexed by display_format_t, so the rows must keep that enum's order: 4 gives 16bpp_555 and 6
// gives 16bpp_565.
constexpr format_rule_t kFormats[] = {
    {"1bpp", 1},       {"2bpp", 2},        {"4bpp", 4},       {"8bpp_clut", 8},
    {"16bpp_555", 16}, {"32bpp_xrgb", 32}, {"16bpp_565", 16},
};
constexpr uint32_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

}  // namespace

int display_bpp(uint32_t format)
{
    if (format < kFormatCount)
        return kFormats[format].bpp;
    debug_unimplemented("src/core/peripherals/nubus/display", __LINE__, "display_bpp",
                        "display_bpp: pixel format %d has no bits-per-pixel rule", (int)format);
    return 8;
}

const char *display_format_name(uint32_t format)
{
    return format < kFormatCount ? kFormats[format].name : nullptr;
}
