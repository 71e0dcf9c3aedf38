/*
 * Publishes the emulated display to the object tree: `screen` reads the current display record and
 * offers capture, comparison and checksum methods, while `video` and `framebuffer` describe one
 * card's frame through a descriptor. Constant member tables at the end tie names to the callbacks
 * above them, and a getter shared by several attributes tells them apart by the number in
 * member->user. Methods check their arguments, turn paths into host paths and leave pixel work to
 * the display_png functions. Every result or error goes back through *out, so a helper that
 * returns false must have filled it first. Nodes made by video_node_create carry the descriptor
 * pointer that fb_get later reads.
 */
#include "core/peripherals/video/screen_object.h"

#include <cstring>
#include <strings.h>

#include "core/config/machine_node.h"
#include "core/files/files.h"
#include "core/object/object.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/display_png.h"
#include "core/shell/debug_services.h"
#include "core/storage/output_door.h"
#include "core/system.h"

namespace {

constexpr uint16_t ADVANCED = OBJ_CATEGORY_ADVANCED;
// Must agree with match_args, which declares four coordinates for each rectangle: 3 x 4, plus the
// reference, gives 13 arguments. Raising it alone would let the check in exclude_rects pass more
// than the table declares.
constexpr int kMaxRects = 3;

// "1bpp" ... for a known format, "?" for another.
const char *format_text(uint32_t format)
{
    const char *name = display_format_name(format);
    return name ? name : "?";
}

// ---- `screen` attributes ---------------------------------------------------
//
// Attributes show the record as it is; only the methods that capture the
// picture ask its owner to bring it up to date first.

enum screen_field_t : uint64_t { F_WIDTH, F_HEIGHT, F_DEPTH, F_STRIDE, F_FORMAT, F_PAR_W, F_PAR_H };

// One getter for all the plain attributes; member->user holds the screen_field_t given in the
// member table. With no display the sizes, depth and stride read 0 and the format is empty, so
// reading an attribute doesn't fail on a machine without a screen.
void screen_get(value_t *out, obj_node_t *, const obj_member_t *member)
{
    // This is the record as it stands; capture_display goes through system_screen_display instead,
    // so a read here does not bring the picture up to date.
    const display_t *d = system_display();
    switch (member->user) {
    case F_WIDTH:
        *out = val_int(d ? d->width : 0);
        return;
    case F_HEIGHT:
        *out = val_int(d ? d->height : 0);
        return;
    case F_DEPTH:
        *out = val_int(d ? display_bpp(d->format) : 0);
        return;
    case F_STRIDE:
        *out = val_uint(4, d ? d->stride : 0);
        return;
    case F_FORMAT:
        *out = val_str(d ? format_text(d->format) : "");
        return;
    // A ratio term of 0, or no display at all, reads as 1, so a script can divide by par_h without
    // checking it.
    case F_PAR_W:
        *out = val_int(d && d->par_w ? d->par_w : 1);
        return;
    default:
        *out = val_int(d && d->par_h ? d->par_h : 1);
        return;
    }
}

// Finds the node anew at each access, so the answer follows the card that drives the screen at
// that moment. PCI is asked first and NuBus only when PCI has none; the result is null when
// neither has one.
obj_node_t *screen_source(obj_node_t *, const char *)
{
    obj_node_t *node = pci_display_video_node();
    return node ? node : nubus_display_video_node();
}

// ---- `screen` methods --------------------------------------------------------

// The display to capture, or NULL when it has no pixels.
display_t *capture_display(void)
{
    // A record without pixel memory is treated like no display at all, so the callers need one
    // test before handing it to the PNG and checksum code.
    display_t *d = system_screen_display();
    return d && d->pixels ? d : nullptr;
}

// The case of the extension does not matter: "shot.PNG" passes.
bool ends_with_png(const char *path)
{
    size_t n = strlen(path);
    // The length test comes first because path + n - 4 would point before the start of a shorter
    // string.
    return n >= 4 && strcasecmp(path + n - 4, ".png") == 0;
}

// Gives null both for an argument left out and for one that is not a string, so optional text
// needs no separate check of argc. The text still belongs to the argument array.
const char *arg_text(int argc, const value_t *args, int i)
{
    return i < argc && args[i].kind == VK_STRING ? args[i].s : nullptr;
}

// The checks run from cheap to costly: the path's text, then the display, then the host path and
// the output door. The file is opened for writing after all of them have passed, so a refused call
// leaves an existing picture alone. On success *out is not written here.
void method_save(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = arg_text(argc, args, 0);
    if (!path || !*path) {
        *out = val_error("screen.save: empty path");
        return;
    }
    if (!ends_with_png(path)) {
        *out = val_error("screen.save: path must end in .png (got '%s')", path);
        return;
    }
    display_t *d = capture_display();
    if (!d) {
        *out = val_error("screen.save: framebuffer not available");
        return;
    }
    // Written where the shell stands; the messages name it as it was given.
    files_host_args_t host;
    // Converts the one path argument; on false, take is relied on to have put the error in *out.
    // From here on file access uses host.path[0], while messages keep using path.
    if (!host.take(out, "screen.save", argc, args, 1))
        return;
    // What stands at the name is looked at as by every output (another's
    // link, a neighbour's FIFO or file gets nothing, and is said), and
    // the folder the picture's temporary goes in.
    char refused[512];
    if (output_door_ask(host.path[0], OUTPUT_DOOR_REPLACE, refused, sizeof refused) != 0) {
        *out = val_error("screen.save: %s", refused);
        return;
    }
    if (png_save_display(d, host.path[0]) != 0)
        *out = val_error("screen.save: failed to save '%s'", path);
}

// The arguments actually given: everything up to the last one that is not
// none.
int given_count(int argc, const value_t *args)
{
    // Optional arguments may arrive as trailing none values. A reference, four coordinates and
    // eight nones have argc 13 but count as 5. A none between two given values still counts, and
    // the callers' integer checks then refuse it.
    int n = argc;
    while (n > 0 && args[n - 1].kind == VK_NONE)
        n--;
    return n;
}

// Reads the exclude rectangles after the reference into rects; false with
// *out set when their count or bounds are refused.
bool exclude_rects(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                   const value_t *args, const display_t *d, display_rect_t *rects, int *count)
{
    int given = given_count(argc, args);
    // Rectangles come whole: 1, 5, 9 or 13 values are accepted, standing for 0 to 3 rectangles.
    // Six values fail because (6 - 1) % 4 is 1. The test for at least one value covers a call with
    // no reference.
    bool complete = given >= 1 && (given - 1) % 4 == 0 && (given - 1) / 4 <= kMaxRects;
    // Starts at 1 because args[0] is the reference, whose kind is not looked at here.
    for (int i = 1; complete && i < given; i++)
        complete = args[i].kind == VK_INT;
    if (!complete) {
        *out = obj_error_prefix(node, member,
                                ": expected (reference) or (reference, top, left, bottom, right) "
                                "with up to %d rectangles",
                                kMaxRects);
        return false;
    }
    *count = (given - 1) / 4;
    for (int i = 0; i < *count; i++) {
        // Skips the reference and the rectangles before this one: for i = 1 the four values are
        // args[5] to args[8].
        const value_t *v = args + 1 + 4 * i;
        // Kept in 64 bits until the bounds are checked. Narrowed first, a value such as 4294967296
        // would turn into 0 and pass as a valid edge.
        int64_t top = v[0].i, left = v[1].i, bottom = v[2].i, right = v[3].i;
        // Empty and inverted rectangles are refused along with those that leave the screen. Bottom
        // and right may equal the height and width because they are exclusive: on a 640-pixel-wide
        // screen, 0 0 20 640 covers rows 0 to 19 in full. The message counts rectangles from 1.
        if (top >= bottom || left >= right || top < 0 || left < 0 || bottom > d->height ||
            right > d->width) {
            *out = obj_error_prefix(node, member, ": invalid exclude region %d for (0,0)-(%u,%u)",
                                    i + 1, d->width, d->height);
            return false;
        }
        rects[i] = {(int32_t)top, (int32_t)left, (int32_t)bottom, (int32_t)right};
    }
    return true;
}

// match (quiet = false) and matches (quiet = true).
void compare_method(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                    value_t *args, bool quiet)
{
    // The two methods differ in how they report a mismatch: match turns it into an error, which
    // fails the calling line, while matches returns false. A reference that cannot be loaded is an
    // error for both.
    const char *name = quiet ? "screen.matches" : "screen.match";
    display_t *d = capture_display();
    if (!d) {
        *out = val_error("%s: framebuffer not available", name);
        return;
    }
    display_rect_t rects[kMaxRects];
    int count = 0;
    // Needs the display first, since the bounds are checked against its size. Bad rectangles are
    // therefore reported before the reference path is looked at.
    if (!exclude_rects(out, node, member, argc, args, d, rects, &count))
        return;
    const char *reference = arg_text(argc, args, 0);
    files_host_args_t host;
    if (!host.take(out, name, argc, args, 1))
        return;
    // A path that take left null is passed on as an empty string, so the comparison always
    // receives a valid pointer.
    int rc = display_compare_png(d, host.path[0] ? host.path[0] : "", rects, count);
    if (rc < 0) {
        if (!quiet)
            debug_printf("MATCH FAILED: Error loading reference image '%s'.\n", reference);
        *out = val_error("%s: cannot load reference '%s'", name, reference);
    } else if (quiet) {
        *out = val_bool(rc == 0);
    } else if (rc != 0) {
        debug_printf("MATCH FAILED: Screen does not match '%s'.\n", reference);
        *out = val_error("screen.match: screen does not match '%s'", reference);
    } else {
        debug_printf("MATCH OK: Screen matches '%s'.\n", reference);
        *out = val_bool(true);
    }
}

void method_match(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                  value_t *args)
{
    compare_method(out, node, member, argc, args, false);
}

void method_matches(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                    value_t *args)
{
    compare_method(out, node, member, argc, args, true);
}

// Compares the whole screen, with no excluded rectangles. The result is true on a match and false
// otherwise, including when the reference cannot be loaded; it becomes an error when a path is
// refused or a requested picture could not be written.
void method_match_or_save(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    display_t *d = capture_display();
    if (!d) {
        *out = val_error("screen.match_or_save: framebuffer not available");
        return;
    }
    const char *reference = arg_text(argc, args, 0);
    const char *actual = arg_text(argc, args, 1);
    files_host_args_t host;
    if (!host.take(out, "screen.match_or_save", argc, args, 2))
        return;
    // An omitted or empty second argument means that no picture is wanted; save_to stays null and
    // the later steps test that.
    const char *save_to = actual && *actual ? host.path[1] : nullptr;
    char refused[512];
    // Asked before the comparison, so a target that may not be written fails the call even when
    // the screen would have matched.
    if (save_to && output_door_ask(save_to, OUTPUT_DOOR_REPLACE, refused, sizeof refused) != 0) {
        *out = val_error("screen.match_or_save: %s", refused);
        return;
    }
    int rc = display_compare_png(d, host.path[0] ? host.path[0] : "", nullptr, 0);
    if (rc == 0) {
        debug_printf("MATCH OK: Screen matches '%s'.\n", reference);
        *out = val_bool(true);
        return;
    }
    if (rc < 0)
        debug_printf("MATCH FAILED: Error loading reference image.\n");
    // Reached for a mismatch and for an unreadable reference alike, so a first run without a
    // reference still leaves a picture to look at. saved is also false when no picture was asked
    // for, which is why the error test below looks at save_to as well.
    const bool saved = save_to && png_save_display(d, save_to) == 0;
    if (rc > 0 && saved)
        debug_printf("MATCH FAILED: Screen does not match '%s'. Saved actual to '%s'.\n", reference,
                     actual);
    else if (rc > 0)
        debug_printf("MATCH FAILED: Screen does not match '%s'.\n", reference);
    // A screen that could not be saved where asked fails the line.
    if (save_to && !saved)
        *out = val_error("screen.match_or_save: %s '%s', and the screen could not be saved to '%s'",
                         rc < 0 ? "cannot load reference" : "screen does not match", reference,
                         actual);
    else
        *out = val_bool(false);
}

// Without arguments the sum covers entire rows of stride bytes, including any bytes beyond the
// visible width. A region takes in just the bytes holding its columns, so a region as large as the
// screen can give a different sum from the call without arguments.
void method_checksum(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    display_t *d = capture_display();
    if (!d) {
        *out = val_error("screen.checksum: framebuffer not available");
        return;
    }
    int given = given_count(argc, args);
    if (given == 0) {
        *out = val_uint(4, display_checksum(d));
        return;
    }
    // It is all four edges or none; there is no default for a missing edge.
    bool complete = given == 4;
    for (int i = 0; complete && i < 4; i++)
        complete = args[i].kind == VK_INT;
    if (!complete) {
        *out = val_error("screen.checksum: expected (top, left, bottom, right) or no args");
        return;
    }
    int64_t top = args[0].i, left = args[1].i, bottom = args[2].i, right = args[3].i;
    // Checked here although display_checksum_region tests the same limits: that function answers 0
    // for a bad region, which a script could not tell from a real checksum of 0. The comparison is
    // done in 64 bits, before the casts narrow the values.
    if (top < 0 || left < 0 || top >= bottom || left >= right || bottom > d->height ||
        right > d->width) {
        *out =
            val_error("screen.checksum: invalid region bounds (0,0)-(%u,%u)", d->width, d->height);
        return;
    }
    *out = val_uint(4, display_checksum_region(d, (int32_t)top, (int32_t)left, (int32_t)bottom,
                                               (int32_t)right));
}

// ---- `video` and `framebuffer` ------------------------------------------------

enum fb_field_t : uint64_t {
    FB_BASE,
    FB_WIDTH,
    FB_HEIGHT,
    FB_STRIDE,
    FB_DEPTH,
    FB_FORMAT,
    FB_CLUT_LEN,
    // Has no case label of its own in fb_get and is served by the default branch. A new numeric
    // field needs a case there, or it would report the raw size.
    FB_RAW_SIZE
};

// Serves both the `video` and the `framebuffer` nodes, whose data is the same descriptor. Values
// are fetched through its callbacks at each read, with desc->owner passed back to them, so a mode
// change shows up without touching the nodes. A null descriptor or callback reads as 0, or as
// empty text for the format.
void fb_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const auto *desc = static_cast<const framebuffer_desc_t *>(obj_data(node));
    // Answered before the display is asked for, as the address comes from its own callback and can
    // be known while there is no display record.
    if (member->user == FB_BASE) {
        *out = val_uint(8, desc && desc->base ? desc->base(desc->owner) : 0);
        return;
    }
    const display_t *d = desc && desc->display ? desc->display(desc->owner) : nullptr;
    if (member->user == FB_FORMAT) {
        *out = val_str(d ? format_text(d->format) : "");
        return;
    }
    // Stays 0 for every numeric field when there is no display.
    uint64_t v = 0;
    if (d) {
        switch (member->user) {
        case FB_WIDTH:
            v = d->width;
            break;
        case FB_HEIGHT:
            v = d->height;
            break;
        case FB_STRIDE:
            v = d->stride;
            break;
        case FB_DEPTH:
            v = (uint64_t)display_bpp(d->format);
            break;
        case FB_CLUT_LEN:
            v = d->clut_len;
            break;
        default:
            // Widened before multiplying so that the product is formed in 64 bits. A 640 x 480
            // frame at 1 bit per pixel with a stride of 80 gives 80 x 480 = 38400.
            v = (uint64_t)d->stride * d->height;
            break;
        }
    }
    *out = val_uint(8, v);
}

// ---- Classes --------------------------------------------------------------------

constexpr const char *save_examples[] = {"machine.screen.save \"shot.png\"", nullptr};
// In the second example the top 20 rows of a 640-pixel-wide screen are left out. The lists carry
// no length and end with nullptr.
constexpr const char *match_examples[] = {"machine.screen.match \"expected.png\"",
                                          "machine.screen.match \"expected.png\" 0 0 20 640",
                                          nullptr};
constexpr const char *checksum_examples[] = {"machine.screen.checksum",
                                             "machine.screen.checksum 0 0 20 640", nullptr};

constexpr obj_arg_t save_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "PNG file to write (must end in .png)"},
};

// One coordinate of an optional rectangle.
constexpr obj_arg_t coord(const char *name, const char *doc)
{
    // Each coordinate is optional by itself in the table; that they come in groups of four is
    // enforced by the methods, not by these flags.
    return {.name = name, .kind = VK_INT, .flags = OBJ_ARG_OPTIONAL, .doc = doc};
}

constexpr const char *TOP_DOC = "Excluded rows from";
constexpr const char *LEFT_DOC = "Excluded columns from";
constexpr const char *BOTTOM_DOC = "Excluded rows up to (exclusive)";
constexpr const char *RIGHT_DOC = "Excluded columns up to (exclusive)";

// The order is what exclude_rects relies on: it reads by position, top, left, bottom, right for
// each rectangle, and never by name.
constexpr obj_arg_t match_args[] = {
    {.name = "reference",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Reference PNG of the same size as the screen"},
    coord("top", TOP_DOC),
    coord("left", LEFT_DOC),
    coord("bottom", BOTTOM_DOC),
    coord("right", RIGHT_DOC),
    coord("top2", TOP_DOC),
    coord("left2", LEFT_DOC),
    coord("bottom2", BOTTOM_DOC),
    coord("right2", RIGHT_DOC),
    coord("top3", TOP_DOC),
    coord("left3", LEFT_DOC),
    coord("bottom3", BOTTOM_DOC),
    coord("right3", RIGHT_DOC),
};

constexpr obj_arg_t match_or_save_args[] = {
    {.name = "reference",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Reference PNG of the same size as the screen"},
    {.name = "actual",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_PATH,
     .doc = "Where to write the screen when it does not match"},
};

constexpr obj_arg_t checksum_args[] = {
    coord("top", "First row of the region"),
    coord("left", "First column of the region"),
    coord("bottom", "Row after the region"),
    coord("right", "Column after the region"),
};

constexpr uint32_t kMatchArgs = sizeof match_args / sizeof match_args[0];

// The last F_ value in each attribute entry reaches screen_get as member->user, so an entry with
// the wrong one would show another field under its name. The argument counts for save,
// match_or_save and checksum are written by hand and must follow their tables.
constexpr obj_member_t screen_members[] = {
    obj_attr("width", "Active display width in pixels", VK_INT, 8, screen_get, nullptr, F_WIDTH),
    obj_attr("height", "Active display height in pixels", VK_INT, 8, screen_get, nullptr, F_HEIGHT),
    obj_attr("depth", "Bits per pixel of the active display (1/2/4/8/16/32; 0 if unknown)", VK_INT,
             8, screen_get, nullptr, F_DEPTH),
    obj_attr("stride", "Row stride of the active display in bytes (rowBytes)", VK_UINT, 4,
             screen_get, nullptr, F_STRIDE, ADVANCED),
    obj_attr("format",
             "Pixel format of the active display (1bpp, 2bpp, 4bpp, 8bpp_clut, 16bpp_555, "
             "32bpp_xrgb, 16bpp_565)",
             VK_STRING, 0, screen_get, nullptr, F_FORMAT, ADVANCED),
    obj_attr("par_w", "Pixel aspect ratio numerator (pixel width)", VK_INT, 8, screen_get, nullptr,
             F_PAR_W, ADVANCED),
    obj_attr("par_h", "Pixel aspect ratio denominator (pixel height)", VK_INT, 8, screen_get,
             nullptr, F_PAR_H, ADVANCED),
    obj_method("save", "Write a PNG screenshot of the display", save_args, 1, VK_NONE, method_save,
               nullptr, save_examples),
    obj_method("match",
               "Compare the screen exactly with a reference PNG, leaving out up to three "
               "rectangles; fails on a mismatch",
               match_args, kMatchArgs, VK_BOOL, method_match, "True when the screen matches",
               match_examples, ADVANCED),
    obj_method("matches",
               "Compare the screen exactly with a reference PNG, leaving out up to three "
               "rectangles, without console output",
               match_args, kMatchArgs, VK_BOOL, method_matches,
               "True when identical, false when different", nullptr, ADVANCED),
    obj_method("match_or_save",
               "Compare the screen exactly with a reference PNG; on a mismatch write the screen "
               "to actual",
               match_or_save_args, 2, VK_BOOL, method_match_or_save, "True when the screen matches",
               nullptr, ADVANCED),
    obj_method("checksum",
               "Polynomial checksum (hash * 31 + byte) of the raw framebuffer bytes, whole or of "
               "a region",
               checksum_args, 4, VK_UINT, method_checksum, "The 32-bit checksum", checksum_examples,
               ADVANCED),
    {.kind = OBJ_MEMBER_CHILD,
     .name = "source",
     .doc = "The framebuffer of the card that drives the screen",
     .flags = ADVANCED,
     .child_class = &framebuffer_class,
     .get = screen_source,
     .reference = 1},
};

// Shared by framebuffer_class and video_class, so a member added here appears on both. The FB_
// value in each entry selects the field in fb_get.
constexpr obj_member_t fb_members[] = {
    obj_attr("base",
             "Guest physical address of the first displayed byte (0 when the frame is not in "
             "guest memory)",
             VK_UINT, 8, fb_get, nullptr, FB_BASE),
    obj_attr("width", "Width in pixels", VK_UINT, 8, fb_get, nullptr, FB_WIDTH),
    obj_attr("height", "Height in pixels", VK_UINT, 8, fb_get, nullptr, FB_HEIGHT),
    obj_attr("stride", "Row stride in bytes (rowBytes)", VK_UINT, 8, fb_get, nullptr, FB_STRIDE),
    obj_attr("depth", "Bits per pixel", VK_UINT, 8, fb_get, nullptr, FB_DEPTH),
    obj_attr("format",
             "Pixel format (1bpp, 2bpp, 4bpp, 8bpp_clut, 16bpp_555, 32bpp_xrgb, 16bpp_565)",
             VK_STRING, 0, fb_get, nullptr, FB_FORMAT),
    obj_attr("clut_len", "Number of colour-table entries", VK_UINT, 8, fb_get, nullptr,
             FB_CLUT_LEN),
    obj_attr("raw_size", "Active framebuffer size in bytes (stride x height)", VK_UINT, 8, fb_get,
             nullptr, FB_RAW_SIZE),
};

}  // namespace

// A const object at namespace scope is local to its source file unless declared extern; the
// keyword lets other files refer to these classes.
extern const obj_class_t framebuffer_class = {
    .name = "framebuffer",
    .members = fb_members,
    .count = sizeof fb_members / sizeof fb_members[0],
    .doc = "The framebuffer: base, geometry, depth and pixel format",
};

extern const obj_class_t video_class = {
    .name = "video",
    .members = fb_members,
    .count = sizeof fb_members / sizeof fb_members[0],
    .doc = "The built-in video output: geometry and framebuffer",
};

extern const obj_class_t screen_class = {
    .name = "screen",
    .members = screen_members,
    .count = sizeof screen_members / sizeof screen_members[0],
    .doc = "The machine's display",
};

// Builds two nodes over one descriptor: a `video` node below the machine and a `framebuffer` node
// below that. A null label becomes "Video". Returns the outer node, or null when it could not be
// made.
obj_node_t *video_node_create(const framebuffer_desc_t *desc, const char *label)
{
    // The node's data pointer is not const, but fb_get casts it back to const and only reads it.
    // The pointer is passed without a size and read at every access, so the descriptor has to
    // outlive both nodes.
    auto *data = const_cast<framebuffer_desc_t *>(desc);
    obj_node_t *node =
        obj_new_child(machine_node(), &video_class, data, "video", label ? label : "Video", 123);
    // Without a parent there is nothing to attach to. The result of this second call is not
    // checked: if it fails, the `video` node is still returned and still answers the same
    // attributes.
    if (node)
        obj_new_child(node, &framebuffer_class, data, "framebuffer", "Framebuffer", 10);
    return node;
}

// Takes the node returned by video_node_create. The `framebuffer` node lies in its tree and is
// released with it, so callers keep no pointer to it. The descriptor is not released here.
void video_node_free(obj_node_t *node)
{
    obj_free_tree(node);
}
