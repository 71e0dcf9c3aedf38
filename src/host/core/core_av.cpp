/*
 * Turns the running machine's screen into RGBA frames, describes those frames and the sound to the
 * host, and carries host input back into the machine. core_frame_refresh converts into the
 * instance's own buffer, and core_video later only reports what the last refresh left there. Input
 * runs the other way: core_input takes the core mutex, checks that the instance is the current
 * one, then sends keys through the held-key set and pointer events straight to the system. The key
 * set and button state outlive a single event, so core_release_inputs can undo whatever is still
 * down.
 */
#include "host/core/core_av.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/peripherals/input/keyboard.h"
#include "core/peripherals/video/display.h"
#include "core/system.h"
#include "host/core/core_text.h"
#include "host/host_audio.h"
#include "host/host_refresh.h"

namespace {

held_keys_t held_keys;
uint8_t held_button;

// realloc leaves the old block alone when it fails, and pointer and capacity change only after
// success, so a caller that gets false still owns its previous frame.
bool grow(uint8_t **buffer, size_t *capacity, size_t need)
{
    if (*buffer && *capacity >= need)
        return true;
    uint8_t *p = static_cast<uint8_t *>(std::realloc(*buffer, need));
    if (!p)
        return false;
    *buffer = p;
    *capacity = need;
    return true;
}

// HID usages 4..100 and 224..231; -1 where the Macintosh has no key.
const int8_t kHidLow[97] = {
    0,  11,  8,   2,   14,  3,   5,  4,  34, 38,  40,  37,  46,  45,  31,  35,  12, 15,  1,  17,
    32, 9,   13,  7,   16,  6,   18, 19, 20, 21,  23,  22,  26,  28,  25,  29,  36, 53,  51, 48,
    49, 27,  24,  33,  30,  42,  -1, 41, 39, 50,  43,  47,  44,  57,  122, 120, 99, 118, 96, 97,
    98, 100, 101, 109, 103, 111, -1, -1, -1, 114, 115, 116, 117, 119, 121, 60,  59, 61,  62, 71,
    75, 67,  78,  69,  76,  83,  84, 85, 86, 87,  88,  89,  91,  92,  82,  65,  10,
};
// Indexed by usage - 224. The second four repeat the first, so a right-hand modifier gives the
// code of its left twin: 224 and 228 both give 54.
const int8_t kHidModifiers[8] = {54, 56, 58, 55, 54, 56, 58, 55};

int send_key(int key, int down)
{
    return system_key_event(key, down);
}

int round_half_away(float v)
{
    return (int)std::lround(v);
}

// The state is stored as well as sent because each relative motion event reports it; without that
// a drag would lose its button on the first move.
void send_button(bool pressed)
{
    held_button = pressed ? 1 : 0;
    system_mouse_button(held_button, "default");
}

// Host aliases of the modifier keys and the special buttons.
void mac_key(int code, bool pressed)
{
    // Codes 0 to 127 pass through, the aliases are mapped into that range, and the rest are
    // dropped. Runs with the core mutex held by core_input, which core_reset_machine does not take
    // itself.
    switch (code) {
    case 768:
    case 770:
        code = 55;
        break;
    case 769:
    case 771:
        code = 58;
        break;
    case 772:
        code = 127;
        break;
    case 773:
        code = 114;
        break;
    case 774:
        code = 71;
        break;
    case 784:
    case 785:
        // Acts on the press only, so one stroke triggers one reset or interrupt; the release falls
        // through to the return.
        if (pressed)
            (void)core_reset_machine(code == 784 ? 2 : 0);
        return;
    default:
        if (code > 127 || code < 0)
            return;
    }
    core_key(code, pressed);
}

}  // namespace

int core_convert_display(uint8_t **buffer, size_t *capacity, int32_t *width, int32_t *height,
                         double *aspect, bool *changed)
{
    display_t *d = system_screen_display();
    if (!d || !d->pixels || !d->width || !d->height || !d->stride) {
        uint32_t w = d && d->width ? d->width : 640, h = d && d->height ? d->height : 480;
        if (!grow(buffer, capacity, (size_t)w * h * 4))
            return -1;
        uint32_t *px = reinterpret_cast<uint32_t *>(*buffer);
        const uint8_t black[4] = {0, 0, 0, 255};
        uint32_t word;
        // Copying the bytes into a word keeps the order R, G, B, A in memory on a host of either
        // endianness.
        std::memcpy(&word, black, 4);
        for (size_t i = 0; i < (size_t)w * h; i++)
            px[i] = word;
        *width = (int32_t)w;
        *height = (int32_t)h;
        *aspect = (double)w / h;
        *changed = true;
        return 0;
    }
    size_t row_bytes = (size_t)d->width * 4;
    if (!grow(buffer, capacity, row_bytes * d->height))
        return -1;
    // Asked only once the buffer is large enough: a failed grow returns before the refresh request
    // or the dirty marks are touched.
    bool force = host_take_force_refresh();
    *changed = force || d->dirty[0] || d->dirty[1] || d->dirty[2] || d->dirty[3];
    // The whole frame every time: the converter folds the colour, transfer
    // and gamma tables into RGBA words once, then each row is table lookups.
    display_converter_t conv;
    display_converter_init(&conv, d, d->gamma);
    for (uint32_t y = 0; y < d->height; y++)
        display_converter_row(&conv, y, *buffer + row_bytes * y);
    // Cleared after all rows are converted; the next call then reports a change only if something
    // is marked again or a refresh is forced.
    std::memset(d->dirty, 0, sizeof d->dirty);
    // A pixel ratio of 0 counts as 1, so 640 x 480 without one gives 1.333.
    double pw = d->par_w ? d->par_w : 1, ph = d->par_h ? d->par_h : 1;
    *width = (int32_t)d->width;
    *height = (int32_t)d->height;
    *aspect = (d->width * pw) / (d->height * ph);
    return 0;
}

void core_frame_refresh(core_instance_t *inst)
{
    if (!inst)
        return;
    int32_t w = 0, h = 0;
    double aspect = 0;
    bool changed = false;
    if (core_convert_display(&inst->frame, &inst->frame_capacity, &w, &h, &aspect, &changed) != 0 ||
        w <= 0 || h <= 0)
        return;
    inst->frame_width = w;
    inst->frame_height = h;
    if (aspect > 0)
        inst->frame_aspect = aspect;
    // Serial 0 means no frame yet, so the first refresh counts even when the display reports
    // nothing dirty.
    if (inst->frame_serial == 0 || changed)
        inst->frame_serial++;
}

// Copies no pixels: out points into the instance's buffer, which a later refresh rewrites and may
// move if the display grows.
int core_video(core_instance_t *inst, core_video_frame_t *out)
{
    if (!inst || !out || !inst->frame || inst->frame_width <= 0 || inst->frame_height <= 0)
        return -1;
    uint32_t w = (uint32_t)inst->frame_width, h = (uint32_t)inst->frame_height;
    const char *mode = option_get(inst, "aspect_mode", "auto");
    double aspect;
    if (std::strcmp(mode, "4:3") == 0)
        aspect = 4.0 / 3.0;
    else if (std::strcmp(mode, "1:1") == 0)
        aspect = (double)w / h;
    else if (std::strcmp(mode, "stretch") == 0)
        aspect = 0.0;
    else
        aspect = inst->frame_aspect > 0 ? inst->frame_aspect : 4.0 / 3.0;
    *out = core_video_frame_t{inst->frame, w, h, w * 4, 1, aspect, inst->frame_serial, 0, w, h};
    return 0;
}

int core_audio_format(core_instance_t *inst, core_audio_format_t *out)
{
    if (!inst || !out)
        return -1;
    out->sample_rate = inst->sample_rate;
    out->channels = 2;
    out->sample_format = 1;
    // 44100 / 60.15 is 733.17, so 733 frames.
    out->frames_per_video = (uint32_t)std::lround(inst->sample_rate / 60.15);
    return 0;
}

int core_audio_pull(core_instance_t *inst, int16_t *buffer, int frames)
{
    if (!inst || !buffer || frames <= 0)
        return 0;
    if (inst->started && !inst->paused)
        return host_audio_pull(buffer, frames);
    // Four bytes per frame, two 16-bit channels. The full count is returned so that silence fills
    // the host's request like real sound.
    std::memset(buffer, 0, (size_t)frames * 4);
    return frames;
}

int core_pointer_scale(float v, int32_t size)
{
    float c = v >= 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f;  // NaN too
    // With 640 pixels, 1.0 gives 639 and 0.5 gives 319.5, rounded to 320.
    return round_half_away(c * (float)(size < 3 ? 1 : size - 1));
}

// Usage 40 reads entry 36 of the low table and gives key code 36. The -1 for unmapped usages needs
// no check by the caller, since core_key drops negative codes.
int hid_to_mac_key(int usage)
{
    if (usage >= 4 && usage <= 100)
        return kHidLow[usage - 4];
    if (usage >= 224 && usage <= 231)
        return kHidModifiers[usage - 224];
    return -1;
}

void core_key(int code, bool pressed)
{
    if (code < 0 || code >= 128 || !system_exists())
        return;
    if (pressed)
        held_keys_press(&held_keys, code, send_key);
    else
        held_keys_release(&held_keys, code, send_key);
}

void core_input(core_instance_t *inst, const core_input_event_t *event)
{
    if (!inst || !event || !inst->started)
        return;
    std::lock_guard<std::mutex> lock(core_mutex());
    if (core_current_instance() != inst)
        return;
    bool pressed = event->pressed != 0;
    switch (event->type) {
    case CORE_INPUT_HOST_KEY:
        core_key(hid_to_mac_key(event->code), pressed);
        break;
    case CORE_INPUT_MAC_KEY:
        mac_key(event->code, pressed);
        break;
    case CORE_INPUT_POINTER_REL:
        // Relative motion carries the button state; absolute motion below does not.
        system_mouse_event(held_button, round_half_away(event->x), round_half_away(event->y));
        break;
    case CORE_INPUT_POINTER_ABS:
        // Scaled by the size of the last refreshed frame, the one the host is showing.
        system_mouse_move(core_pointer_scale(event->x, inst->frame_width),
                          core_pointer_scale(event->y, inst->frame_height), "global");
        break;
    case CORE_INPUT_BUTTON:
        if (event->code == 0)
            send_button(pressed);
        break;
    default:
        break;
    }
}

void core_release_inputs(core_instance_t *inst)
{
    if (!inst || !inst->started)
        return;
    std::lock_guard<std::mutex> lock(core_mutex());
    if (core_current_instance() != inst)
        return;
    // With no machine there is nothing to send releases to, so the key set is simply emptied.
    if (!system_exists()) {
        std::memset(&held_keys, 0, sizeof held_keys);
        return;
    }
    held_keys_release_all(&held_keys, send_key);
    if (held_button)
        send_button(false);
}

void core_inputs_clear(void)
{
    std::memset(&held_keys, 0, sizeof held_keys);
    held_button = 0;
}

void core_fill_av_slots(core_ops_t *ops)
{
    ops->video = core_video;
    ops->audio_format = core_audio_format;
    ops->audio_pull = core_audio_pull;
    ops->input = core_input;
    ops->release_inputs = core_release_inputs;
}
