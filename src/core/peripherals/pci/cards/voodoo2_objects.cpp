// The Voodoo2's object-tree nodes: video (pass-through), regs (registers,
// gamma ramp, texture layout and dump, raster backend), dac (PLL clocks) and
// watch (the pixel-provenance watch and its entries).
#include <cstdio>
#include <cstring>
#include <string>

#include "core/files/files.h"
#include "core/object/log.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/obj_set.h"
#include "core/object/value.h"
#include "core/peripherals/pci/cards/voodoo2.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"

namespace {

constexpr uint16_t ADVANCED = OBJ_CATEGORY_ADVANCED;

// Gives null for a null node. The getters below then report 0, false or an empty string, while the
// setters and methods return an error.
voodoo2_t *card_of(obj_node_t *node)
{
    return node ? static_cast<voodoo2_t *>(obj_data(node)) : nullptr;
}

// Reads argument i as a signed integer. It only ever clears *ok, so one flag set to true
// beforehand can cover several calls and be tested once. Unsigned values above INT64_MAX are
// refused rather than turned negative.
int64_t int_arg(int argc, value_t *args, int i, bool *ok)
{
    if (i >= argc)
        return *ok = false, 0;
    if (args[i].kind == VK_INT)
        return args[i].i;
    if (args[i].kind == VK_UINT)
        return args[i].u > (uint64_t)INT64_MAX ? (*ok = false, 0) : (int64_t)args[i].u;
    return *ok = false, 0;
}

// A 32-bit value that carries the hexadecimal display flag.
value_t hex32(uint32_t v)
{
    value_t out = val_uint(4, v);
    out.flags |= VF_HEX;
    return out;
}

// Replaces the raster backend on the same target. set_raster, watch_add and watch_rearm all come
// through here, and none of them has to undo anything when it returns false.
bool swap_backend(voodoo2_t *c, const char *name)
{
    // Drains the old backend first, so that two backends never draw into one target.
    voodoo2_raster_sync(c->raster);
    voodoo2_raster_t *fresh =
        voodoo2_raster_create(name, &c->raster_target, voodoo2_fill_state_cb, c);
    // The old backend is freed only once the new one exists, so a failed swap leaves the card
    // drawing as before.
    if (!fresh)
        return false;
    voodoo2_raster_free(c->raster);
    c->raster = fresh;
    // The new backend has seen none of the card's registers, so it is told that the state changed.
    voodoo2_raster_state_changed(c->raster);
    return true;
}

// ---- video ----

void get_drives(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_bool(c && voodoo2_pass_through_predicate(c));
}
void get_swaps(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_uint(4, c ? c->swaps_pending : 0);
}
void get_displayed(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_uint(4, c ? c->displayed_buffer : 0);
}

// The member count is written out by hand in kVideoClass below; a row added here needs that 3
// raised too.
const obj_member_t kVideoMembers[] = {
    obj_attr("drives_monitor",
             "The pass-through predicate: true while the Voodoo drives the monitor (fbiInit0[0] "
             "set, video running, unblanked, outputs driven)",
             VK_BOOL, 1, get_drives),
    obj_attr("swaps_pending", "swapbufferCMDs issued and not yet retired at a frame boundary",
             VK_UINT, 4, get_swaps),
    obj_attr("displayed_buffer", "Physical colour buffer being scanned (status[11:10])", VK_UINT, 4,
             get_displayed),
};
const obj_class_t kVideoClass = {"voodoo2_video", kVideoMembers, 3,
                                 "The Voodoo2 video output: whether it drives the monitor"};

// ---- regs ----

void get_status(value_t *out, obj_node_t *n, const obj_member_t *)
{
    // Goes through voodoo2_reg_read instead of the regs array that get_reg uses. Index 0 is the
    // status register.
    voodoo2_t *c = card_of(n);
    *out = hex32(c ? voodoo2_reg_read(c, 0) : 0);
}
void get_init_enable(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    uint32_t v = 0;
    // v starts at 0, so without a card the attribute reads as zero.
    if (c)
        voodoo2_config_read(c->device, 0x40, &v);
    *out = hex32(v);
}
// Serves all the fbiInit attributes. Each row of kRegsMembers puts its register's byte offset in
// m->user, and the shift turns that into an index. It shows the stored word and triggers no
// register read.
void get_reg(value_t *out, obj_node_t *n, const obj_member_t *m)
{
    voodoo2_t *c = card_of(n);
    *out = hex32(c ? c->regs[m->user >> 2] : 0);
}
void get_fb_size(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, VOODOO2_FB_SIZE);
}
void get_tmu_size(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_uint(4, c ? c->texture_size : 0);
}
// An empty string stands for no card or no backend.
void get_raster(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_str(c && c->raster ? voodoo2_raster_backend_name(c->raster) : "");
}
// Changes the backend at run time. It owns the value passed in and must release it on every path,
// which is why the name is copied out before the first return.
void set_raster(value_t *out, obj_node_t *n, const obj_member_t *, value_t value)
{
    char name[8] = {};
    // A value that is not a string leaves the name empty, and a long one is cut to seven
    // characters. Neither can equal one of the three accepted names, the longest of which has six.
    if (value.kind == VK_STRING && value.s)
        std::snprintf(name, sizeof name, "%s", value.s);
    value_free(&value);
    voodoo2_t *c = card_of(n);
    if (!c) {
        *out = val_error("regs.raster: no card");
        return;
    }
    if (std::strcmp(name, "thread") && std::strcmp(name, "sw") && std::strcmp(name, "null")) {
        *out = val_error("regs.raster: %s is not one of thread, sw, null", name);
        return;
    }
    if (!std::strcmp(voodoo2_raster_backend_name(c->raster), "webgpu")) {
        *out = val_error("regs.raster: the webgpu backend cannot be swapped at run time");
        return;
    }
    // While pixels are watched, only sw is accepted, because the other backends would leave the
    // watch without its walker.
    if (voodoo2_is_watch_armed(&c->raster_target) && std::strcmp(name, "sw")) {
        *out = val_error(
            "regs.raster: the pixel watch needs the synchronous walker (watch.clear first)");
        return;
    }
    if (!swap_backend(c, name)) {
        *out = val_error("regs.raster: could not create the %s backend", name);
        return;
    }
    // An explicit choice cancels the pending restore. Without this, removing the last watched
    // pixel would make watch_rearm bring back the backend that was in use before the watch.
    c->saved_backend[0] = 0;
}
void get_gpu_engaged(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_bool(c && voodoo2_raster_gpu_engaged(c->raster));
}
// The card stores the flag inverted, so a zeroed card presents by default.
void get_gpu_present(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_bool(c && !c->gpu_present_off);
}
void set_gpu_present(value_t *out, obj_node_t *n, const obj_member_t *, value_t value)
{
    voodoo2_t *c = card_of(n);
    // Must be read before value_free releases the value.
    const bool on = value_truthy(&value);
    value_free(&value);
    if (!c) {
        *out = val_error("regs.gpu_present: no card");
        return;
    }
    c->gpu_present_off = !on;
}
void get_gpu_stats(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    // Zeroed so that the attribute is an empty string when there is no card to fill it.
    char buffer[1024] = {};
    if (c)
        voodoo2_raster_gpu_stats(c->raster, buffer, sizeof buffer);
    *out = val_str(buffer);
}

// Offsets need not be aligned: the low two bits are dropped, so 5 reads the same register as 4.
// The upper limit 1020 is $3FC, the last register of the block.
void method_read(value_t *out, obj_node_t *n, const obj_member_t *, int argc, value_t *args)
{
    voodoo2_t *c = card_of(n);
    bool ok = true;
    const int64_t offset = int_arg(argc, args, 0, &ok);
    if (!c || !ok || offset < 0 || offset > 1020) {
        *out = val_error("regs.read: offset must be $000..$3FC");
        return;
    }
    *out = hex32(voodoo2_reg_read(c, (uint32_t)offset >> 2));
}

void method_gamma(value_t *out, obj_node_t *n, const obj_member_t *, int argc, value_t *args)
{
    voodoo2_t *c = card_of(n);
    bool ok = true;
    // Both reads share one flag, so a missing or mistyped argument of either kind ends in the same
    // error.
    const int64_t channel = int_arg(argc, args, 0, &ok), input = int_arg(argc, args, 1, &ok);
    if (!c || !ok || channel < 0 || channel > 2 || input < 0 || input > 255) {
        *out = val_error("regs.gamma: channel 0..2, input 0..255");
        return;
    }
    // Until the guest loads the table the ramp is the identity, so input 200 returns 200 for any
    // channel.
    if (!c->clut_programmed) {
        *out = val_uint(4, (uint64_t)input);
        return;
    }
    // The ramp is rebuilt on demand; reading c->gamma without this check could return values from
    // before the last table write.
    if (c->gamma_stale)
        voodoo2_gamma_rebuild(c);
    *out = val_uint(4, c->gamma[channel][input]);
}

void method_tex_offset(value_t *out, obj_node_t *n, const obj_member_t *, int argc, value_t *args)
{
    voodoo2_t *c = card_of(n);
    bool ok = true;
    const int64_t tmu = int_arg(argc, args, 0, &ok), lod = int_arg(argc, args, 1, &ok);
    if (!c || !ok || tmu < 0 || tmu > 1 || lod < 0 || lod > 8) {
        *out = val_error("regs.tex_offset: tmu 0..1, lod 0..8");
        return;
    }
    // tmu_regs holds only the TMU part of the register file, starting at register 192, byte offset
    // $300. The same base has to be taken off each register index.
    const uint32_t *t = c->tmu_regs[tmu];
    *out = val_uint(
        4, voodoo2_lod_offset(t[(V2_TLOD >> 2) - 192], t[(V2_TEXTUREMODE >> 2) - 192], (int)lod));
}

// Writes one TMU's memory to a host file and returns the byte count. Every failure before the
// final line leaves an error in *out instead.
void method_tex_save(value_t *out, obj_node_t *n, const obj_member_t *, int argc, value_t *args)
{
    voodoo2_t *c = card_of(n);
    bool ok = true;
    const int64_t tmu = int_arg(argc, args, 0, &ok);
    if (!c || !ok || tmu < 0 || tmu > 1) {
        *out = val_error("regs.tex_save: tmu 0..1");
        return;
    }
    // A missing or mistyped path becomes an empty string, and files_host_path decides what to make
    // of it.
    const char *path = argc > 1 && args[1].kind == VK_STRING ? args[1].s : "", *file = path;
    std::string held;
    if (!files_host_path(out, "regs.tex_save", &file, &held))
        return;
    // A texture the guest made: new content of the user's own, whole
    // under a temporary before it takes the name.
    output_door_t door;
    char message[512] = "";
    FILE *f =
        output_door_fopen(&door, file, HOSTFS_OWN_CONTENT,
                          OUTPUT_DOOR_REPLACE | OUTPUT_DOOR_KEEP_BITS, message, sizeof message);
    if (!f) {
        *out = val_error("regs.tex_save: %s", message);
        return;
    }
    // Texture writes are queued as raster commands, so the dump would miss the latest ones without
    // this.
    voodoo2_raster_sync(c->raster);
    const size_t written = std::fwrite(c->texture[tmu], 1, c->texture_size, f);
    // A short write is passed to output_door_fclose as not whole, and is reported as such in
    // preference to the door's own message.
    const bool whole = written == c->texture_size;
    if (output_door_fclose(&door, f, whole, message, sizeof message) != 0) {
        *out = whole ? val_error("regs.tex_save: %s", message)
                     : val_error("regs.tex_save: short write");
        return;
    }
    *out = val_uint(4, written);
}

constexpr obj_arg_t kReadArgs[] = {
    {.name = "offset", .kind = VK_INT, .doc = "Register byte offset ($000-$3FC, V2 spec pp.22-26)"},
};
constexpr obj_arg_t kGammaArgs[] = {
    {.name = "channel", .kind = VK_INT, .doc = "0 red, 1 green, 2 blue"},
    {.name = "input", .kind = VK_INT, .doc = "8-bit scanout value (0-255)"},
};
constexpr obj_arg_t kTexOffsetArgs[] = {
    {.name = "tmu", .kind = VK_INT, .doc = "Which Bruce (0 or 1)"},
    {.name = "lod", .kind = VK_INT, .doc = "LOD level (0-8)"},
};
constexpr obj_arg_t kTexSaveArgs[] = {
    {.name = "tmu", .kind = VK_INT, .doc = "Which Bruce (0 or 1)"},
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Host file to write the raw texture RAM to"},
};

// The arguments after a getter are its setter and then the user word that get_reg reads. Exposing
// another plain register takes one more row and no new function; the class below counts the rows
// itself.
const obj_member_t kRegsMembers[] = {
    obj_attr("status", "status ($000): FIFO free space, retrace, busy bits, swaps pending", VK_UINT,
             4, get_status, nullptr, 0, 0, VF_HEX),
    obj_attr("init_enable",
             "initEnable (config $40): fbiInit gate, FIFO gate, DAC remap, real revision in 15:12",
             VK_UINT, 4, get_init_enable, nullptr, 0, 0, VF_HEX),
    obj_attr("fbi_init0", "fbiInit0: bit 0 VGA pass-through, bit 3 register swizzle enable, resets",
             VK_UINT, 4, get_reg, nullptr, V2_FBIINIT0, 0, VF_HEX),
    obj_attr("fbi_init1", "fbiInit1: video reset, LFB read enable, blanking, output enables",
             VK_UINT, 4, get_reg, nullptr, V2_FBIINIT1, 0, VF_HEX),
    obj_attr("fbi_init2",
             "fbiInit2: DRAM control, buffer offset, refresh (DAC data while remapped)", VK_UINT, 4,
             get_reg, nullptr, V2_FBIINIT2, 0, VF_HEX),
    obj_attr("fbi_init3", "fbiInit3: bit 0 alternate register mapping, texture disable", VK_UINT, 4,
             get_reg, nullptr, V2_FBIINIT3, 0, VF_HEX),
    obj_attr("fbi_init7", "fbiInit7: bit 8 CMDFIFO enable; 7:0 the graphics-clock strap byte",
             VK_UINT, 4, get_reg, nullptr, V2_FBIINIT7, 0, VF_HEX),
    obj_attr("fb_size", "Framebuffer memory in bytes (4 MB on every retail SKU)", VK_UINT, 4,
             get_fb_size),
    obj_attr("tmu_size", "Texture memory per TMU in bytes (the 8/12 MB SKU choice)", VK_UINT, 4,
             get_tmu_size),
    obj_attr("raster",
             "The raster backend in use: sw (normative), null, thread, or webgpu "
             "(pci_option=\"raster=...\"); assigning thread, sw or null swaps the backend in place",
             VK_STRING, 0, get_raster, set_raster),
    obj_attr("gpu_engaged",
             "True while the WebGPU takeover draws and presents the card's frames (raster=webgpu, "
             "monitor driven)",
             VK_BOOL, 1, get_gpu_engaged),
    obj_attr("gpu_present",
             "The WebGPU takeover presents each vblank (default true); false keeps it rendering "
             "without touching the canvas — the headless-browser diagnostic (frames still read "
             "back through the shadow)",
             VK_BOOL, 1, get_gpu_present, set_gpu_present),
    obj_attr("gpu_stats",
             "The WebGPU takeover's counters: engagements, fallbacks by reason, readbacks, texture "
             "uploads (\"\" elsewhere)",
             VK_STRING, 0, get_gpu_stats),
    obj_method("read", "Read any Chuck register by its byte offset", kReadArgs, 1, VK_UINT,
               method_read),
    obj_method("gamma",
               "The video gamma ramp's output for an 8-bit input on a channel (0 r, 1 g, 2 b): the "
               "interpolated 33-entry CLUT once programmed, identity before",
               kGammaArgs, 2, VK_UINT, method_gamma),
    obj_method("tex_offset",
               "Byte offset of a LOD level in the packed mip chain, per the TMU's live tLOD (the "
               "V2 p.118 size-table arithmetic; the spec's worked examples pin it)",
               kTexOffsetArgs, 2, VK_UINT, method_tex_offset),
    obj_method("tex_save",
               "Dump a TMU's raw texture RAM to a host file (debug: offline texel forensics)",
               kTexSaveArgs, 2, VK_UINT, method_tex_save),
};
const obj_class_t kRegsClass = {"voodoo2_regs", kRegsMembers,
                                sizeof kRegsMembers / sizeof kRegsMembers[0], nullptr};

// ---- dac ----

void get_video_khz(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_uint(4, c ? voodoo2_video_khz(c) : 0);
}
void get_graphics_khz(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = val_uint(4, c ? voodoo2_graphics_khz(c) : 0);
}
void get_read_latch(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    *out = hex32(c ? c->dac_read_latch : 0);
}

const obj_member_t kDacMembers[] = {
    obj_attr("video_khz", "CLK0 (video) PLL output, from the ICS5342's programmed M/N/P", VK_UINT,
             4, get_video_khz),
    obj_attr("graphics_khz", "CLK1 (graphics) PLL output", VK_UINT, 4, get_graphics_khz),
    obj_attr("read_latch", "Last byte read from the DAC (what a remapped fbiInit2 returns)",
             VK_UINT, 4, get_read_latch, nullptr, 0, 0, VF_HEX),
};
// The 3 is the number of rows in kDacMembers and has to follow it.
const obj_class_t kDacClass = {"voodoo2_dac", kDacMembers, 3, nullptr};

// ---- watch ----

voodoo2_watch_t *entry_of(voodoo2_t *c, int32_t id)
{
    if (!c)
        return nullptr;
    for (int32_t i = 0; i < c->raster_target.watch_count; i++)
        if (c->raster_target.watch[i].id == id)
            return &c->raster_target.watch[i];
    return nullptr;
}

// A node carries just the card and the id, so each access looks the entry up again and copes with
// its removal.
voodoo2_watch_t *entry_of_node(obj_node_t *n)
{
    return entry_of(card_of(n), obj_index(n));
}

// The filter test for watch_nodes: true while the node's id is still in the watch array.
bool keep_entry(obj_node_t *node, void *user)
{
    return entry_of(static_cast<voodoo2_t *>(user), obj_index(node)) != nullptr;
}

// Runs after entries have gone away, from entry_remove and watch_clear, which must update
// watch_count first. It lets the backend re-read its mode, filters the nodes, and puts back the
// backend that watch_add replaced once no pixel is watched.
void watch_rearm(voodoo2_t *c)
{
    voodoo2_raster_refresh_mode(c->raster);
    obj_set_filter(&c->watch_nodes, keep_entry, c);
    if (c->raster_target.watch_count == 0 && c->saved_backend[0]) {
        // A failure here is not fatal, since swap_backend keeps the current walker running.
        if (!swap_backend(c, c->saved_backend))
            log_printf(voodoo2_log(), 0,
                       "watch: could not put the %s backend back -- staying on the synchronous "
                       "walker",
                       c->saved_backend);
        // Cleared even after a failed swap, so the restore is tried once and not again. It has to
        // follow the log call, which prints the name.
        c->saved_backend[0] = 0;
    }
}

void entry_x(value_t *out, obj_node_t *n, const obj_member_t *)
{
    // A node can outlive its entry when someone still holds it, so a removed entry gives an error
    // instead of a stale position.
    voodoo2_watch_t *e = entry_of_node(n);
    *out = e ? val_int(e->x) : val_error("watch entry removed");
}
void entry_y(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_watch_t *e = entry_of_node(n);
    *out = e ? val_int(e->y) : val_error("watch entry removed");
}
void entry_hits(value_t *out, obj_node_t *n, const obj_member_t *)
{
    voodoo2_t *c = card_of(n);
    // Pixels still in the queue have not been counted yet; the sync makes the number cover
    // everything submitted so far.
    if (c)
        voodoo2_raster_sync(c->raster);
    voodoo2_watch_t *e = entry_of_node(n);
    *out = e ? val_uint(4, (uint32_t)e->hits) : val_error("watch entry removed");
}
// Comes from the node itself, so it still answers after the entry has been removed.
void entry_id(value_t *out, obj_node_t *n, const obj_member_t *)
{
    *out = val_int(obj_index(n));
}
// Removes a single entry. The others keep their ids, though one of them may change its place in
// the array.
void entry_remove(value_t *out, obj_node_t *n, const obj_member_t *, int, value_t *)
{
    voodoo2_t *c = card_of(n);
    // Kept in a variable because the error message needs it when no entry is found.
    const int32_t id = obj_index(n);
    voodoo2_watch_t *e = entry_of(c, id);
    if (!e) {
        *out = val_error("watch entry #%d already removed", id);
        return;
    }
    // The walker may still be using the watch array, so drawing has to finish before it is edited.
    voodoo2_raster_sync(c->raster);
    // The last entry fills the gap: removing A from A, B, C leaves C, B. When the entry is itself
    // the last one, it is copied onto itself and the shorter count drops it.
    voodoo2_raster_target_t &t = c->raster_target;
    *e = t.watch[t.watch_count - 1];
    t.watch_count--;
    watch_rearm(c);
}

const obj_member_t kEntryMembers[] = {
    obj_attr("x", "Screen pixel column watched", VK_INT, 8, entry_x),
    obj_attr("y", "Screen pixel row watched", VK_INT, 8, entry_y),
    obj_attr("hit_count", "Colour-buffer stores to this pixel since it was added", VK_UINT, 4,
             entry_hits),
    obj_attr("id", "Stable identifier; survives the removal of other entries", VK_INT, 8, entry_id),
    obj_method("remove", "Stop watching this pixel", nullptr, 0, VK_NONE, entry_remove),
};
// The 5 covers the four attributes and the remove method of kEntryMembers.
const obj_class_t kEntryClass = {"watch_pixel", kEntryMembers, 5, "One watched screen pixel"};

// Hands out a node only for an id that is still watched, so looking up a removed id gives null and
// creates nothing.
obj_node_t *watch_entry_at(obj_node_t *node, int id)
{
    voodoo2_t *c = card_of(node);
    return entry_of(c, id) ? obj_set_at(&c->watch_nodes, id, c) : nullptr;
}

// Returns the smallest id above the given one, or -1 at the end. The array is not sorted after
// removals, so it is scanned in full: with ids 7, 2, 5 stored, 2 is followed by 5, then 7, then
// -1. A null card ends the walk at once.
int watch_next_id(obj_node_t *node, int id)
{
    voodoo2_t *c = card_of(node);
    int best = -1;
    for (int32_t i = 0; c && i < c->raster_target.watch_count; i++) {
        int32_t e = c->raster_target.watch[i].id;
        if (e > id && (best < 0 || e < best))
            best = e;
    }
    return best;
}

// Adds a pixel, switching to the synchronous walker if needed. All the checks come before the
// array is changed, so a refused call leaves the watch list as it was.
void watch_add(value_t *out, obj_node_t *n, const obj_member_t *, int argc, value_t *args)
{
    voodoo2_t *c = card_of(n);
    if (!c) {
        *out = val_error("watch.add: no card");
        return;
    }
    bool ok = true;
    const int64_t x = int_arg(argc, args, 0, &ok), y = int_arg(argc, args, 1, &ok);
    // The limit of 1023 matches the ten-bit columns and rows of the frame buffer aperture, not the
    // current video mode, so a pixel outside the visible picture is accepted.
    if (!ok || x < 0 || x > 1023 || y < 0 || y > 1023) {
        *out = val_error("watch.add: (%lld,%lld) is off the largest screen (%ux%u)", (long long)x,
                         (long long)y, 1024u, 1024u);
        return;
    }
    voodoo2_raster_target_t &t = c->raster_target;
    // The search for a duplicate comes before the capacity check, so asking again for a watched
    // pixel works even when the list is full. The entry keeps its id and hit count.
    for (int32_t i = 0; i < t.watch_count; i++)
        if (t.watch[i].x == x && t.watch[i].y == y) {
            *out = val_object(obj_set_at(&c->watch_nodes, t.watch[i].id, c));
            return;
        }
    if (t.watch_count >= VOODOO2_WATCH_MAX) {
        *out = val_error("watch.add: at most %d pixels are watched at once", VOODOO2_WATCH_MAX);
        return;
    }
    // The name stays in use below: it is tested against the two backends that cannot host a watch,
    // then saved for the way back.
    const char *backend = voodoo2_raster_backend_name(c->raster);
    if (!std::strcmp(backend, "webgpu")) {
        *out = val_error(
            "watch.add: the watch needs the synchronous walker, and the webgpu backend cannot be "
            "swapped at run time -- boot with pci_option=\"raster=sw\"");
        return;
    }
    if (!std::strcmp(backend, "null")) {
        *out = val_error(
            "watch.add: the null backend draws no triangles -- regs.raster = \"sw\" first");
        return;
    }
    if (!voodoo2_raster_is_sync(c->raster)) {
        // Saved before the swap, because the name belongs to the backend that swap_backend is
        // about to free. Further adds find a synchronous backend and skip this block, so the first
        // name is not overwritten with sw.
        std::snprintf(c->saved_backend, sizeof c->saved_backend, "%s", backend);
        if (!swap_backend(c, "sw")) {
            // Without this, a later watch_rearm would find a name and swap although nothing had
            // been replaced.
            c->saved_backend[0] = 0;
            *out = val_error("watch.add: could not switch to the synchronous walker");
            return;
        }
    }
    // The id is drawn only once nothing can fail any more, and the counter only goes up, so a
    // removed entry's id is not handed to the next one.
    const int32_t id = c->next_watch_id++;
    t.watch[t.watch_count++] = {(int32_t)x, (int32_t)y, id, 0};
    // The entry has to be in the array by now, so that the backend sees a non-empty list when it
    // picks its mode.
    voodoo2_raster_refresh_mode(c->raster);
    *out = val_object(obj_set_at(&c->watch_nodes, id, c));
}

// Drops all entries at once. next_watch_id is not reset, so nodes still held from before do not
// come to life again with the next add.
void watch_clear(value_t *out, obj_node_t *n, const obj_member_t *, int, value_t *)
{
    voodoo2_t *c = card_of(n);
    if (!c) {
        *out = val_error("watch.clear: no card");
        return;
    }
    // As in entry_remove, pending drawing must finish before the list changes under it.
    voodoo2_raster_sync(c->raster);
    c->raster_target.watch_count = 0;
    watch_rearm(c);
}

constexpr obj_arg_t kAddArgs[] = {
    {.name = "x", .kind = VK_INT, .doc = "Screen pixel column"},
    {.name = "y", .kind = VK_INT, .doc = "Screen pixel row"},
};
const char *const kAddExamples[] = {"machine.pci.slot[1].card.watch.add x=320 y=240", nullptr};
const char *const kClearExamples[] = {"machine.pci.slot[1].card.watch.clear", nullptr};

// Both callbacks work on ids, so gaps left by removed entries are skipped during a walk.
const obj_collection_t kEntries = {.element_class = &kEntryClass,
                                   .by_index = {.get = watch_entry_at, .next = watch_next_id}};

const obj_member_t kWatchMembers[] = {
    obj_method("add",
               "Watch a screen pixel: log every colour-buffer store to it, the texels that shaded "
               "it and the pipe's stages, under voodoo2 at level 1; adding a watched pixel returns "
               "its entry",
               kAddArgs, 2, VK_OBJECT, watch_add, "the watch entry", kAddExamples),
    obj_method("clear", "Stop watching every pixel", nullptr, 0, VK_NONE, watch_clear, nullptr,
               kClearExamples),
    {.kind = OBJ_MEMBER_CHILD,
     .name = "entries",
     .doc = "The watched pixels, by id",
     .child_class = &kEntryClass,
     .collection = &kEntries},
};
// The 3 counts the two methods and the entries child.
const obj_class_t kWatchClass = {"voodoo2_watch", kWatchMembers, 3,
                                 "The pixel-provenance watch: logpoints on screen pixels; entries "
                                 "by id"};

}  // namespace

// Resets the node set and names its element class. It has to run before voodoo2_attach, because
// the reset would wipe out the binding made there.
void voodoo2_watch_set_init(voodoo2_t *c)
{
    c->watch_nodes = obj_set_t{};
    c->watch_nodes.cls = &kEntryClass;
}

// Hangs the card's four nodes under card_node, each with the card itself as its data, which is
// what card_of returns. Without a card or a parent node it does nothing.
void voodoo2_attach(pci_device_t *device, obj_node_t *card_node)
{
    voodoo2_t *c = voodoo2_from_device(device);
    if (!c || !card_node)
        return;
    obj_new_child(card_node, &kVideoClass, c, "video", "Video / Pass-through", 20);
    obj_node_t *regs = obj_new_child(card_node, &kRegsClass, c, "regs", "Registers", 30);
    obj_node_t *dac = obj_new_child(card_node, &kDacClass, c, "dac", "DAC (ICS5342)", 40);
    obj_node_t *watch = obj_new_child(card_node, &kWatchClass, c, "watch", "Pixel watch", 50);
    // Video is left out, so it alone keeps its default category. A node that could not be created
    // is passed over and the others still work.
    for (obj_node_t *node : {regs, dac, watch})
        if (node)
            obj_set_category(node, ADVANCED);
    // Ties the entry nodes to the watch node as their parent; watch_add and watch_entry_at then
    // create them on demand.
    if (watch)
        obj_set_bind(&c->watch_nodes, watch);
}
