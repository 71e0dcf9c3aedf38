/*
 * Captures video for the guest: IIC writes fill two register files, and a scheduler event that
 * renews itself turns them into fields. On each tick field_event takes a source frame, decodes the
 * scaler registers, writes scaled pixels into CIVIC's VRAM and then raises CIVIC's field
 * interrupt. The object node selects the source, which also decides the signal status that the
 * guest reads. Registers, source and counters form one saved block at the head of the struct, and
 * a loaded image follows it in a checkpoint.
 */
#include "core/peripherals/video/av_vdc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/checkpoint.h"
#include "core/config/machine_node.h"
#include "core/files/files.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/video/civic.h"
#include "core/peripherals/video/display_png.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "host/platform.h"
#include "machines/av/av_board.h"

// 25 + 17 register bytes, four state bytes and the two of zero make 48, so the 64-bit counters
// start aligned and the saved block has no hidden padding. Moving a field changes the checkpoint
// layout.
static_assert(offsetof(av_vdc_t, field_count) == 48);
static_assert(offsetof(av_vdc_t, machine) == VDC_SAVED, "the saved block ends at machine");

namespace {

constexpr const char *kSavedType = "av_vdc_t";
constexpr int kDmsdRegs = 25, kVdcRegs = 17;

log_category_t *category()
{
    static log_category_t *cat = log_category_get("vdc");
    return cat;
}

// The pattern and file sources count as a live signal at all times; only the host camera can come
// and go while selected.
bool connected(const av_vdc_t *v)
{
    switch (v->source) {
    case VDC_SOURCE_PATTERN:
    case VDC_SOURCE_FILE:
        return true;
    case VDC_SOURCE_HOST:
        return platform_camera_connected();
    default:
        return false;
    }
}

// ---- IIC ------------------------------------------------------------------------

bool iic_match(uint8_t slave)
{
    // The low bit of an IIC address byte is the direction: $8A/$8B write and read the DMSD,
    // $B8/$B9 the VDC.
    return slave == 0x8A || slave == 0x8B || slave == 0xB8 || slave == 0xB9;
}

void iic_write(void *user, uint8_t slave, const uint8_t *bytes, int length)
{
    auto *v = static_cast<av_vdc_t *>(user);
    // The first byte is the register number and the rest are data, so a lone register number
    // changes nothing and is not remembered for a later read.
    if (length < 2)
        return;
    bool dmsd = slave == 0x8A;
    uint8_t *regs = dmsd ? v->dmsd : v->vdc;
    int count = dmsd ? kDmsdRegs : kVdcRegs;
    uint8_t sub = bytes[0];
    for (int i = 1; i < length; i++) {
        int reg = sub + i - 1;
        // The register number advances with each byte and does not wrap. Two data bytes sent to
        // DMSD register $18 store the first in register 24 and drop the second, as 25 is past the
        // end; bytes already stored stay.
        if (reg >= count) {
            log_printf(category(), 1, "I2C write past $%02X register file (sub $%02X + %d) ignored",
                       slave, sub, i - 1);
            return;
        }
        regs[reg] = bytes[i];
        log_printf(category(), 3, "%s[$%02X] = $%02X", dmsd ? "DMSD" : "VDC", reg, bytes[i]);
    }
}

int iic_read(void *user, uint8_t slave, bool has_sub, uint8_t sub, uint8_t *out, int capacity)
{
    auto *v = static_cast<av_vdc_t *>(user);
    bool dmsd = slave == 0x8B;
    // A read without a register number returns one status byte. For the DMSD it is $21 with a
    // signal or $40 without, plus bit 7 of register $0D; for the VDC it carries the last field's
    // parity in bit 1 and the capture enable (register 0, bit 4) in bit 0.
    if (!has_sub) {
        uint8_t status = dmsd ? (uint8_t)((connected(v) ? 0x21 : 0x40) | (v->dmsd[0x0D] & 0x80))
                              : (uint8_t)(0x10 | v->parity << 1 | ((v->vdc[0] >> 4) & 1));
        log_printf(category(), 3, "%s status read = $%02X", dmsd ? "DMSD" : "VDC", status);
        if (capacity < 1)
            return 0;
        out[0] = status;
        return 1;
    }
    const uint8_t *regs = dmsd ? v->dmsd : v->vdc;
    int count = dmsd ? kDmsdRegs : kVdcRegs;
    if (sub >= count)
        return 0;
    // The copy stops at the end of the register file or of the caller's buffer, whichever comes
    // first; a negative capacity ends up as zero bytes.
    int n = std::min(count - (int)sub, capacity);
    std::memcpy(out, regs + sub, (size_t)std::max(n, 0));
    return std::max(n, 0);
}

// ---- Field engine ------------------------------------------------------------------

struct scaler_t {
    uint32_t xd, xs, yd, ys;
    int32_t x_offset, y_offset;
    uint32_t fs;
    bool progressive;
};

// Decodes the VDC registers into sizes and offsets. Each size is 10 bits, the low eight in a
// register of its own and the top two in register 4 (horizontal) or 8 (vertical): r[1] = $80 with
// r[4] & 3 = 2 gives xd = 128 + 512 = 640. Offsets are 9 bits less a fixed bias, so they can be
// negative.
scaler_t scaler(const av_vdc_t *v)
{
    const uint8_t *r = v->vdc;
    scaler_t s{};
    s.xd = r[1] + 256u * (r[4] & 3);
    s.xs = r[2] + 256u * ((r[4] >> 2) & 3);
    s.x_offset = r[3] + 256 * ((r[4] >> 4) & 1) - 16;
    s.yd = r[5] + 256u * (r[8] & 3);
    s.ys = r[6] + 256u * ((r[8] >> 2) & 3);
    s.y_offset = r[7] + 256 * ((r[8] >> 4) & 1) - 15;
    s.fs = r[0] & 3;
    // A nonzero field selection (register 0, bits 5-6) puts rows on consecutive lines; zero leaves
    // a gap for the other field.
    s.progressive = ((r[0] >> 5) & 3) != 0;
    return s;
}

// Fills v->frame for this field. A camera failure, a missing file image or no source gives zeros,
// so an earlier picture does not linger.
void source_frame(av_vdc_t *v)
{
    switch (v->source) {
    case VDC_SOURCE_HOST:
        if (platform_camera_frame(v->frame) != 0)
            std::memset(v->frame, 0, VDC_FRAME_BYTES);
        break;
    case VDC_SOURCE_FILE:
        if (v->file_frame)
            std::memcpy(v->frame, v->file_frame, VDC_FRAME_BYTES);
        else
            std::memset(v->frame, 0, VDC_FRAME_BYTES);
        break;
    case VDC_SOURCE_PATTERN:
        vdc_pattern(v->frame, v->field_count);
        break;
    default:
        std::memset(v->frame, 0, VDC_FRAME_BYTES);
        break;
    }
}

void scale_into(av_vdc_t *v, av_civic_t *civic, const scaler_t &s, int p)
{
    if (s.fs == 1 || s.fs == 2) {
        // The event comes about 60 times a second, so the message is logged once per format;
        // fs_reported returns to 0 when a supported format is seen, which lets it be logged again.
        if (s.fs != v->fs_reported) {
            v->fs_reported = (uint8_t)s.fs;
            log_printf(category(), 1,
                       "FS=%d (YUV) output format not modelled \u2014 fields dropped until it "
                       "changes",
                       (int)s.fs);
        }
        return;
    }
    v->fs_reported = 0;
    if (v->vdc[0x0A] != 0 || (v->vdc[0x0B] & 4))
        log_printf(category(), 4, "VBI bypass region programmed (VC != 0) \u2014 not modelled");
    // civic_render_composite picks its pitch from the same CIVIC register; the two must agree or
    // the picture shears.
    uint64_t pitch = civic->reg[5] ? 1536 : 1024;
    uint64_t row_bytes = (uint64_t)s.xd * (s.fs == 0 ? 2 : 1);
    bool invert = !(v->vdc[0x10] & 0x10);
    for (uint32_t i = 0; i < s.yd; i++) {
        uint64_t line = (s.progressive ? i : 2ull * i + (uint64_t)p) * pitch;
        // Stops at the first row whose end would pass the end of VRAM; rows already written
        // remain.
        if (row_bytes + line + CIVIC_VIDEO_IN > CIVIC_VRAM_SIZE)
            break;
        int64_t y = ((int64_t)s.ys * i / s.yd + s.y_offset) * 2 + p;
        // Offsets and oversized source windows can point outside the frame; clamping repeats the
        // edge line, and likewise the edge column below.
        y = std::clamp<int64_t>(y, 0, VDC_FRAME_H - 1);
        uint8_t *dest = civic->vram + CIVIC_VIDEO_IN + line;
        const uint8_t *src_row = v->frame + (size_t)y * VDC_FRAME_W * 4;
        for (uint32_t j = 0; j < s.xd; j++) {
            int64_t x = (int64_t)j * s.xs / s.xd + s.x_offset;
            x = std::clamp<int64_t>(x, 0, VDC_FRAME_W - 1);
            const uint8_t *px = src_row + x * 4;
            if (s.fs == 3) {
                // The weights add up to 256, so white stays 255 after the shift.
                auto luma = (uint8_t)((77 * px[0] + 150 * px[1] + 29 * px[2]) >> 8);
                dest[j] = invert ? (uint8_t)(luma ^ 0xFF) : luma;
            } else {
                auto w = (uint16_t)((px[0] >> 3) << 10 | (px[1] >> 3) << 5 | px[2] >> 3);
                // Stored high byte first, as the big-endian guest and put_rgb555's callers in
                // CIVIC expect: white is $7F $FF.
                dest[2 * j] = (uint8_t)(w >> 8);
                dest[2 * j + 1] = (uint8_t)w;
            }
        }
    }
}

// Runs once per field time, whether or not anything is captured. field_count moves on each tick
// and drives the test pattern; fields_written moves only with a capture.
void field_event(void *owner, uint64_t)
{
    auto *v = static_cast<av_vdc_t *>(owner);
    v->field_count++;
    av_board_t *board = av_board_of(v->machine);
    av_civic_t *civic = board ? board->civic : nullptr;
    // Capture needs the VDC's enable bit, and CIVIC registers 6 (clock stop) and 19 both clear.
    if (civic && (v->vdc[0] & 0x10) && !civic->reg[6] && !civic->reg[19]) {
        uint32_t selection = (v->vdc[0] >> 5) & 3;
        // Selections 2 and 3 force the odd or even field. Otherwise the parity alternates with the
        // fields written, starting at 0, so ticks without a capture do not disturb the
        // alternation.
        int p = selection == 2 ? 1 : selection == 3 ? 0 : (int)(v->fields_written & 1);
        source_frame(v);
        scaler_t s = scaler(v);
        // A zero size draws nothing, yet the field still counts and still interrupts.
        if (s.xd && s.yd && s.xs && s.ys)
            scale_into(v, civic, s, p);
        v->parity = (uint8_t)p;
        v->fields_written++;
        // Comes last, so that a guest handler finds the pixels and the parity of this field
        // already in place.
        civic_field_irq(civic);
    }
    if (scheduler_t *s = v->machine ? v->machine->scheduler : nullptr)
        scheduler_schedule(s, field_event, v, 0, 0, VDC_FIELD_NS, false);
}

// ---- Node -----------------------------------------------------------------------------

av_vdc_t *self(obj_node_t *node)
{
    return static_cast<av_vdc_t *>(obj_data(node));
}

// Carried in each attribute's user value to tell get_member which one is read; F_FIELDS falls to
// its default case.
enum : uint64_t { F_SOURCE, F_CONNECTED, F_FIELDS };

void get_member(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    av_vdc_t *v = self(node);
    switch (member->user) {
    case F_SOURCE:
        *out = val_str(v ? vdc_source_name(v->source) : "none");
        return;
    case F_CONNECTED:
        *out = val_bool(v && connected(v));
        return;
    default:
        *out = val_uint(8, v ? v->fields_written : 0);
        return;
    }
}

// Leaves out untouched on success. Choosing "file" before an image is loaded selects no source,
// which keeps the rule that VDC_SOURCE_FILE goes with a file_frame.
void set_source(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    av_vdc_t *v = self(node);
    const char *name = value.kind == VK_STRING ? value.s : "";
    if (!v)
        *out = val_error("videoin not available");
    else if (std::strcmp(name, "none") == 0)
        v->source = VDC_SOURCE_NONE;
    else if (std::strcmp(name, "pattern") == 0)
        v->source = VDC_SOURCE_PATTERN;
    else if (std::strcmp(name, "file") == 0)
        v->source = v->file_frame ? VDC_SOURCE_FILE : VDC_SOURCE_NONE;
    else if (std::strcmp(name, "host") == 0)
        v->source = VDC_SOURCE_HOST;
    else
        *out = val_error("videoin.source: want none|pattern|file|host, got '%s'", name);
    // Freed last, because name points into value and the error text is formatted from it.
    value_free(&value);
}

void method_pattern(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    av_vdc_t *v = self(node);
    if (!v) {
        *out = val_error("videoin not available");
        return;
    }
    v->source = VDC_SOURCE_PATTERN;
}

void method_load(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    av_vdc_t *v = self(node);
    if (!v) {
        *out = val_error("videoin not available");
        return;
    }
    const char *path = argc > 0 && args[0].kind == VK_STRING ? args[0].s : "", *file = path;
    // held is declared at this level so that it outlives the use of file, which files_host_path
    // may redirect.
    std::string held;
    if (!files_host_path(out, "videoin.load", &file, &held))
        return;
    bool oom = false;
    if (vdc_load_png(v, file, &oom) != 0) {
        *out = oom ? val_error("videoin.load: out of memory")
                   : val_error("videoin.load: cannot load '%s' as a %dx%d PNG", path,
                               (int)VDC_FRAME_W, (int)VDC_FRAME_H);
        return;
    }
    // Switched only after a successful load; a failed one leaves the pattern or camera selected.
    v->source = VDC_SOURCE_FILE;
}

const obj_arg_t load_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "640x480 PNG to use as the video source frame"},
};

const obj_member_t videoin_members[] = {
    obj_attr("source", "Host video source: none | pattern | file | host (webcam)", VK_STRING, 0,
             get_member, set_source, F_SOURCE),
    obj_attr("connected", "True when the source reports a signal (drives the DMSD lock status)",
             VK_BOOL, 1, get_member, nullptr, F_CONNECTED),
    obj_attr("fields", "Fields the capture engine has written since power-on", VK_UINT, 8,
             get_member, nullptr, F_FIELDS),
    obj_method("pattern", "Select the built-in deterministic test pattern as the source", nullptr,
               0, VK_NONE, method_pattern),
    obj_method("load", "Load a 640x480 PNG and select it as the source frame", load_args, 1,
               VK_NONE, method_load),
};

const obj_class_t videoin_class = {
    .name = "videoin",
    .members = videoin_members,
    .count = sizeof videoin_members / sizeof videoin_members[0],
    .doc = "The video input: a source image or pattern, and captured fields",
};

}  // namespace

const cuda_iic_device_t vdc_iic = {iic_match, iic_read, iic_write};

const char *vdc_source_name(uint8_t source)
{
    static const char *const names[] = {"none", "pattern", "file", "host"};
    return source < 4 ? names[source] : "none";
}

// Depends on field_count alone, so equal counts give equal frames. The top 384 lines are eight
// bars of 80 pixels, then comes a grey ramp that moves four levels per field, then the count in
// binary.
void vdc_pattern(uint8_t *frame, uint64_t field_count)
{
    static constexpr uint8_t bars[8][3] = {
        {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0},
    };
    for (uint32_t y = 0; y < VDC_FRAME_H; y++)
        for (uint32_t x = 0; x < VDC_FRAME_W; x++) {
            uint8_t *p = frame + ((size_t)y * VDC_FRAME_W + x) * 4;
            if (y < 384) {
                std::memcpy(p, bars[x / 80], 3);
            } else if (y < 448) {
                p[0] = p[1] = p[2] = (uint8_t)((x + 4 * field_count) & 255);
            } else {
                // 32 cells of 20 pixels show the low 32 bits, highest on the left. Count 5 lights
                // cells 29 and 31, at x = 580-599 and 620-639.
                uint32_t bit = 31 - x / 20;
                p[0] = p[1] = p[2] = ((field_count >> bit) & 1) ? 255 : 0;
            }
            p[3] = 255;
        }
}

// Loads into the buffer that holds the previous image, so a failure gives that image up too. The
// oom flag is only ever set here, so the caller must clear it first.
int vdc_load_png(av_vdc_t *v, const char *path, bool *oom)
{
    if (!v->file_frame)
        v->file_frame = static_cast<uint8_t *>(std::malloc(VDC_FRAME_BYTES));
    if (!v->file_frame) {
        *oom = true;
        return -1;
    }
    if (png_load_image(path, VDC_FRAME_W, VDC_FRAME_H, v->file_frame) != 0) {
        std::free(v->file_frame);
        v->file_frame = nullptr;
        // With the image gone, a selected file source has to fall back to none.
        if (v->source == VDC_SOURCE_FILE)
            v->source = VDC_SOURCE_NONE;
        return -1;
    }
    return 0;
}

void vdc_clock(av_vdc_t *v, uint8_t value)
{
    if (!v)
        return;
    // The register bit means stop, so it is inverted here.
    uint8_t on = (value & 1) ? 0 : 1;
    if (on != v->clock_on)
        log_printf(category(), 2, "VDC clock %s", on ? "on (capture running)" : "off");
    v->clock_on = on;
}

av_vdc_t *vdc_create(config_t *machine, checkpoint_t *stream)
{
    auto *v = static_cast<av_vdc_t *>(std::calloc(1, sizeof(av_vdc_t)));
    uint8_t *frame = v ? static_cast<uint8_t *>(std::calloc(1, VDC_FRAME_BYTES)) : nullptr;
    if (!frame) {
        std::free(v);
        return nullptr;
    }
    v->frame = frame;
    v->machine = machine;
    if (stream) {
        // Reads only the bytes before machine, so the pointers set above survive the restore.
        ckpt_read(stream, v, VDC_SAVED, kSavedType, __FILE__, __LINE__);
        if (v->source == VDC_SOURCE_FILE) {
            v->file_frame = static_cast<uint8_t *>(std::malloc(VDC_FRAME_BYTES));
            if (v->file_frame)
                ckpt_read(stream, v->file_frame, VDC_FRAME_BYTES, nullptr, __FILE__, __LINE__);
            else
                ckpt_fail(stream);
        }
    }
    if (scheduler_t *s = machine ? machine->scheduler : nullptr) {
        scheduler_register_event_type(s, "vdc", v, "field", field_event);
        // Only a fresh start queues the first field; a restore registers the handler and leaves
        // the queue alone.
        if (!stream)
            scheduler_schedule(s, field_event, v, 0, 0, VDC_FIELD_NS, false);
    }
    if (obj_node_t *parent = machine_node())
        v->node = obj_new_child(parent, &videoin_class, v, "videoin", "Video In", 125);
    platform_camera_open(v->clock_on != 0);
    log_printf(category(), 1, "VDC init (SAA7191B + SAA7186, source %s)",
               vdc_source_name(v->source));
    return v;
}

void vdc_free(av_vdc_t *v)
{
    if (!v)
        return;
    // The node and the scheduler both hold v, so both let go of it before the memory is released.
    obj_free(v->node);
    if (scheduler_t *s = v->machine ? v->machine->scheduler : nullptr)
        scheduler_forget_source(s, v);
    std::free(v->file_frame);
    std::free(v->frame);
    std::free(v);
}

void vdc_checkpoint_save(const av_vdc_t *v, checkpoint_t *stream)
{
    if (!v)
        return;
    ckpt_write(stream, v, VDC_SAVED, kSavedType, __FILE__, __LINE__);
    // The image must follow the block under the condition vdc_create uses to look for it, the
    // source being VDC_SOURCE_FILE.
    if (v->source == VDC_SOURCE_FILE && v->file_frame)
        ckpt_write(stream, v->file_frame, VDC_FRAME_BYTES, nullptr, __FILE__, __LINE__);
}
