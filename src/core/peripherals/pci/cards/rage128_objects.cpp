// The Rage 128 card's outward face: its line on the periodic status line
// (what the engines did since the last line, where they draw, how much host
// time they took) and its monitor and regs objects in the object tree.
#include <cstdio>
#include <cstring>

#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/pci/cards/rage128.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "core/scheduler/scheduler.h"

namespace {

// Publishes the card's state for people and scripts, reading the counters and registers that the
// other modules maintain. Object getters receive a node, recover the shared rage128_t from it and
// choose a value by the member's user number; they change nothing on the card. rage128_status_line
// is different: each call reports the growth since the previous one, then moves the snapshots
// forward and clears the time totals, so a second caller would take away part of the first one's
// figures. rage128_attach_objects connects the getters to a card.
const char *raster_name(const rage128_t *s)
{
    return s && s->gpu ? "webgpu" : "sw";
}

bool presenting(const rage128_t *s)
{
    return s->gpu && s->display.external;
}

// Appends to the text in buffer when the whole of it fits.
void append(char *buffer, size_t size, const char *text)
{
    // buffer must already hold a terminated string. The strict comparison keeps room for the
    // terminator: with size 10 and 6 characters used, 3 more fit but 4 are dropped whole, so a
    // clause is never cut in the middle.
    size_t used = std::strlen(buffer), more = std::strlen(text);
    if (used + more < size)
        std::memcpy(buffer + used, text, more + 1);
}

rage128_t *card_state(obj_node_t *node)
{
    // The node's data is the pointer given to obj_new_child in rage128_attach_objects. The getters
    // still test it for null and answer with an empty, zero or false value, or with a fallback
    // word.
    return static_cast<rage128_t *>(obj_data(node));
}

// ---- monitor ----

enum : uint64_t { kId, kDdc, kAppleSense };

// Serves the three monitor attributes through one function. A card without a monitor reports the
// id "none" and false for both flags, while a node without a card reports an empty id.
void monitor_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const rage128_t *s = card_state(node);
    const monitor_info_t *m = s ? s->monitor : nullptr;
    switch (member->user) {
    case kId:
        *out = val_str(!s ? "" : m ? m->id : "none");
        return;
    case kDdc:
        *out = val_bool(m && m->ddc);
        return;
    // Reached for kAppleSense. Sense code 7 means no Apple-sense cable, the same test that
    // apple_sense makes in the monitor identification code.
    default:
        *out = val_bool(m && m->sense != 7);
        return;
    }
}

constexpr obj_member_t monitor_members[] = {
    obj_attr("id", "Attached monitor id", VK_STRING, 0, monitor_get, nullptr, kId),
    obj_attr("ddc", "The monitor answers DDC with an EDID", VK_BOOL, 1, monitor_get, nullptr, kDdc),
    obj_attr("apple_sense", "An Apple-sense cable: VSYNC loopback and tied sense lines", VK_BOOL, 1,
             monitor_get, nullptr, kAppleSense),
};

constexpr obj_class_t monitor_class = {.name = "monitor",
                                       .members = monitor_members,
                                       .count = sizeof monitor_members / sizeof monitor_members[0]};

// ---- regs ----

enum : uint64_t {
    kVramSize,
    kCrtcGenCntl,
    kConfigCntl,
    kCcePackets,
    kPrims3d,
    kFlips,
};

// Serves the numeric attributes; member->width, taken from the table entry, sets the size of the
// result. A new attribute needs an enum value, a case here and a table entry, because a number
// without its own case reports the flip count.
void regs_uint(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    rage128_t *s = card_state(node);
    uint64_t v = 0;
    if (s) {
        switch (member->user) {
        case kVramSize:
            v = s->vram_size;
            break;
        case kCrtcGenCntl:
            v = s->regs[R128_CRTC_GEN_CNTL / 4];
            break;
        case kConfigCntl:
            // Read as a peek, so it goes through the same masking as a guest read without the
            // trace line a guest read logs.
            v = rage128_reg_read(s, R128_CONFIG_CNTL, true);
            break;
        case kCcePackets:
            v = rage128_cce_packets(s);
            break;
        case kPrims3d:
            v = s->prims3d;
            break;
        default:
            v = s->flips;
            break;
        }
    }
    *out = val_uint(member->width, v);
}

void microcode_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    rage128_t *s = card_state(node);
    *out = val_str(s ? rage128_microcode_state_name(s) : "none");
}

void raster_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_str(raster_name(card_state(node)));
}

void gpu_engaged_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // The backend is asked only when one is attached; with the software rasteriser the answer is
    // false.
    rage128_t *s = card_state(node);
    *out = val_bool(s && s->gpu && rage128_gpu_engaged(s->gpu));
}

void gpu_presenting_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    rage128_t *s = card_state(node);
    *out = val_bool(s && presenting(s));
}

void gpu_stats_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    rage128_t *s = card_state(node);
    // Starts empty so that a card without a host-GPU backend yields an empty string instead of
    // uninitialised bytes.
    char line[1024] = "";
    if (s && s->gpu)
        rage128_gpu_stats_line(s->gpu, line, sizeof line);
    *out = val_str(line);
}

// The method's one integer argument, or -1 when it is missing or not one.
int64_t int_argument(int argc, value_t *args)
{
    // Every failure collapses to -1, which lets callers reject a missing, surplus or non-integer
    // argument with the range check they need anyway.
    bool ok = argc == 1;
    int64_t v = ok ? value_to_int(&args[0], &ok) : -1;
    return ok ? v : -1;
}

void regs_read(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    int64_t offset = int_argument(argc, args);
    // Offsets need not be aligned: rage128_reg_read drops the low two bits, so $0005 reads
    // register $0004 and $1FFF reads $1FFC.
    if (offset < 0 || offset >= 0x2000) {
        *out = val_error("regs.read: offset must be 0..$1FFC");
        return;
    }
    // The peek flag keeps a debugging read from disturbing the guest, for registers where reading
    // has an effect.
    rage128_t *s = card_state(node);
    *out = val_uint(4, s ? rage128_reg_read(s, (uint32_t)offset, true) : 0);
}

void regs_pll(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    int64_t index = int_argument(argc, args);
    // The limit is the length of the pll array. The value comes straight from that array, so the
    // guest's PLL index register is neither used nor changed.
    if (index < 0 || index >= 64) {
        *out = val_error("regs.pll: index must be 0..$3F");
        return;
    }
    rage128_t *s = card_state(node);
    *out = val_uint(4, s ? s->pll[index] : 0);
}

constexpr obj_arg_t read_args[] = {
    {.name = "offset", .kind = VK_INT, .doc = "Register byte offset in an aperture ($0000-$1FFC)"},
};
constexpr obj_arg_t pll_args[] = {
    {.name = "index", .kind = VK_INT, .doc = "PLL register index ($00-$3F)"},
};

constexpr obj_member_t regs_members[] = {
    obj_attr("vram_size", "Bytes of video memory on this card", VK_UINT, 4, regs_uint, nullptr,
             kVramSize),
    obj_attr("crtc_gen_cntl", "CRTC_GEN_CNTL: pixel width, extended display and CRTC enables",
             VK_UINT, 4, regs_uint, nullptr, kCrtcGenCntl, 0, VF_HEX),
    obj_attr("config_cntl", "CONFIG_CNTL: the aperture and register byte-order swappers", VK_UINT,
             4, regs_uint, nullptr, kConfigCntl, 0, VF_HEX),
    obj_attr("microcode", "CCE microcode the guest uploaded: known, unknown or none", VK_STRING, 0,
             microcode_get),
    obj_attr("cce_packets", "CCE command packets executed since reset", VK_UINT, 8, regs_uint,
             nullptr, kCcePackets),
    obj_attr("prims3d", "3D primitives the engine has rasterised since reset", VK_UINT, 8,
             regs_uint, nullptr, kPrims3d),
    obj_attr("flips",
             "Page flips: CRTC_OFFSET changes that took effect (a double-buffered game's frames)",
             VK_UINT, 8, regs_uint, nullptr, kFlips),
    obj_attr("raster",
             "The 3D rasteriser in use: sw (exact) or webgpu (the host GPU; pci_option "
             "\"raster=...\")",
             VK_STRING, 0, raster_get),
    obj_attr("gpu_engaged", "True while the WebGPU takeover holds the 3D surfaces on the host GPU",
             VK_BOOL, 1, gpu_engaged_get),
    obj_attr("gpu_presenting",
             "True while the WebGPU takeover shows the frames itself (the scanout is a GPU "
             "surface)",
             VK_BOOL, 1, gpu_presenting_get),
    obj_attr("gpu_stats", "The WebGPU takeover's counters, one line", VK_STRING, 0, gpu_stats_get),
    obj_method("read", "Read a register by its byte offset (no side effects)", read_args, 1,
               VK_UINT, regs_read),
    obj_method("pll", "Read a PLL register by index", pll_args, 1, VK_UINT, regs_pll),
};

constexpr obj_class_t regs_class = {
    .name = "regs", .members = regs_members, .count = sizeof regs_members / sizeof regs_members[0]};

}  // namespace

void rage128_status_line(void *state, char *buffer, size_t size)
{
    auto *s = static_cast<rage128_t *>(state);
    // A size of 0 has to stop here, since append later needs a terminated string in buffer and
    // there would be no room for even the terminator.
    if (!s || !size)
        return;
    // Read once and kept, so that the printed difference and the snapshot stored at the end use
    // the same count.
    uint64_t packets = rage128_cce_packets(s);
    // Primitives, blits and packets are printed as growth since the last line, flips as a running
    // total. The pitch register counts units of 8 pixels: a value of 80 prints as 640 px.
    std::snprintf(buffer, size,
                  "Rage 128 (raster %s): +%llu 3D prims, +%llu blits, +%llu CCE packets, %llu "
                  "flips; scanout $%06X (%u px pitch%s), 3D colour $%06X depth $%06X, 2D dst $%06X",
                  raster_name(s), (unsigned long long)(s->prims3d - s->snap_prims),
                  (unsigned long long)(s->blits - s->snap_blits),
                  (unsigned long long)(packets - s->snap_packets), (unsigned long long)s->flips,
                  s->scanout_base, (s->regs[R128_CRTC_PITCH / 4] << 3) & 0x1FF8,
                  s->blanked ? ", BLANKED" : "", s->stat_3d_colour, s->stat_depth, s->stat_2d_dst);
    double t = scheduler_host_seconds() * 1000.0;
    double elapsed = t - s->status_last_ms;
    // The first line has no earlier time to measure from, so it leaves the percentages out. Later,
    // 100 ms of 3D work over 2000 ms elapsed prints as 5%.
    if (s->status_last_ms > 0 && elapsed > 0) {
        char more[128];
        std::snprintf(more, sizeof more, "; host time 3D %.0f%%, 2D %.0f%%, scanout %.0f%%",
                      s->time3d_ms * 100 / elapsed, s->time2d_ms * 100 / elapsed,
                      s->scanout_ms * 100 / elapsed);
        append(buffer, size, more);
    }
    s->status_last_ms = t;
    // Cleared even when no percentages were printed, so the next line covers only its own
    // interval.
    s->time3d_ms = s->time2d_ms = s->scanout_ms = 0;
    if (s->gpu) {
        // more is 16 bytes larger than stats, which leaves room for the "; gpu " prefix in front
        // of a full statistics line.
        char stats[1024] = "", more[1040];
        rage128_gpu_stats_line(s->gpu, stats, sizeof stats);
        std::snprintf(more, sizeof more, "; gpu %s", stats);
        append(buffer, size, more);
    }
    // Must follow the printing above, which subtracts the old snapshots.
    s->snap_prims = s->prims3d;
    s->snap_blits = s->blits;
    s->snap_packets = packets;
}

void rage128_attach_objects(pci_device_t *device, obj_node_t *card_node)
{
    rage128_t *s = rage128_from_device(device);
    // A device without Rage 128 state or a missing parent node simply gets no objects.
    if (!s || !card_node)
        return;
    // Both nodes carry the same s, which card_state later hands to the getters, so it must stay
    // valid for as long as the nodes can be queried.
    obj_new_child(card_node, &monitor_class, s, "monitor", "Monitor", 20);
    if (obj_node_t *regs = obj_new_child(card_node, &regs_class, s, "regs", "Registers", 30))
        obj_set_category(regs, OBJ_CATEGORY_ADVANCED);
}
