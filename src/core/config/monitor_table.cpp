/*
 * Keeps a constant table of displays and serves two needs from it: finding the record that carries
 * an id, and turning a video mode into text. Lookup walks the table from the top by exact string
 * comparison and hands out pointers into static storage, so there is nothing to free. The label
 * takes just the grayscale flag from a record; width, height and depth come from the caller and
 * need not agree with the record's own size.
 */
#include "core/config/monitor_table.h"

#include <cstdio>
#include <cstring>

namespace {

// New rows must go ahead of the all-null row: its null id is what stops the walk in monitor_lookup
// and in a caller of monitor_table.
constexpr monitor_record_t monitors[] = {
    {"12in_rgb", "12″ Macintosh RGB Display", 512, 384, 0},
    {"12in_mono", "12″ Macintosh Monochrome Display", 640, 480, 1},
    {"13in_rgb", "13″ AppleColor High-Resolution RGB", 640, 480, 0},
    {"15in_portrait", "15″ Macintosh Portrait Display", 640, 870, 1},
    {"15in_portrait_color", "15″ Color Portrait Display", 640, 870, 0},
    {"16in_rgb", "16″ Macintosh Color Display", 832, 624, 0},
    {"19in_rgb", "19″ RGB Display", 1024, 768, 0},
    {"21in_rgb", "21″ Macintosh Color Display", 1152, 870, 0},
    {"21in_mono", "21″ Two-Page Monochrome Display", 1152, 870, 1},
    {"audiovision_14", "14″ AudioVision 14 Display", 640, 480, 0},
    {"multiscan_15", "15″ Apple Multiple Scan Display", 832, 624, 0},
    {"multiscan_17", "17″ Apple Multiple Scan Display", 1024, 768, 0},
    {"multiscan_20", "20″ Apple Multiple Scan Display", 1152, 870, 0},
    {"vga", "VGA monitor", 640, 480, 0},
    {"vga_noddc", "VGA monitor without DDC", 640, 480, 0},
    {"svga", "SVGA monitor", 800, 600, 0},
    {"ntsc", "NTSC television", 640, 480, 0},
    {"pal", "PAL television", 768, 576, 0},
    {"compact_9in", "Built-in 9″ screen", 512, 342, 1},
    {"lisa_12in", "Built-in 12″ screen", 720, 364, 1},
    {"compact_10in_color", "Built-in 10″ color screen", 512, 384, 0},
    {"builtin_14in_color", "Built-in 14″ color display", 640, 480, 0},
    {"none", "No monitor", 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// The name of a depth, in its gray form when gray is set; NULL for a depth
// that has no name.
const char *depth_name(int depth, bool gray)
{
    switch (depth) {
    case 1:
        return "Black & white";
    case 2:
        return gray ? "4 grays" : "4 colors";
    case 4:
        return gray ? "16 grays" : "16 colors";
    case 8:
        return gray ? "256 grays" : "256 colors";
    // From here on gray is ignored, so a grayscale monitor at depth 16 still reads "Thousands of
    // colors".
    case 15:
    case 16:
        return "Thousands of colors";
    case 24:
    case 32:
        return "Millions of colors";
    default:
        return nullptr;
    }
}

}  // namespace

const monitor_record_t *monitor_lookup(const char *id)
{
    if (!id)
        return nullptr;
    for (const monitor_record_t *m = monitors; m->id; m++)
        if (std::strcmp(m->id, id) == 0)
            return m;
    return nullptr;
}

const monitor_record_t *monitor_table(void)
{
    return monitors;
}

void mode_label(const monitor_record_t *monitor, uint32_t width, uint32_t height, int depth,
                char *buf, size_t size)
{
    // With size 0 there is no room even for the terminator, so the buffer is left untouched.
    if (!buf || size == 0)
        return;
    const char *name = depth_name(depth, monitor && monitor->grayscale);
    if (name)
        std::snprintf(buf, size, "%u × %u, %s", width, height, name);
    else
        std::snprintf(buf, size, "%u × %u, %d bits", width, height, depth);
}
