// The Mach64 card's object-tree face: the monitor identification, the key
// registers and the DAC, read-only, for the shell, scripts and the debugger.
#include "core/config/card_registry.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/pci/cards/mach64.h"
#include "core/peripherals/pci/cards/mach64_internal.h"

namespace {

// Equals kGxChipId in mach64_regs.cpp, which mach64_reg_read returns for the GX. The two constants
// are separate, so a change to one has to be made in the other as well.
constexpr uint32_t kChipId = 0x020000D7;
// The null pointer is not dereferenced, because sizeof does not evaluate its operand. The result
// is 1280 ($500), so the last valid index is the $4FF that dac_read's error text spells out by
// hand.
constexpr uint32_t kRgb514FileSize = sizeof(((mach64_t *)nullptr)->rgb514);

// The cast is unchecked: it holds because mach64_attach_objects gives each of its nodes the card's
// mach64_t as data. The getters and methods below still test the result for null and then report a
// default value.
mach64_t *card_state(obj_node_t *node)
{
    return static_cast<mach64_t *>(obj_data(node));
}

// ---- monitor ----------------------------------------------------------------------

enum : uint64_t { kSenseCode, kSensedPrimary, kSensedExtended };

// Separates two empty cases: a node without card state yields an empty string, while a card
// without a monitor yields "none".
void monitor_id_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const mach64_t *m = card_state(node);
    *out = val_str(!m ? "" : m->monitor ? m->monitor->id : "none");
}

// Serves three attributes. member->user selects the value, and member->width sets the size of the
// result.
void monitor_code_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const mach64_t *m = card_state(node);
    // Without card state the primary sense code reads 7 and the two sensed codes read 0.
    uint64_t v = member->user == kSenseCode ? 7 : 0;
    if (m) {
        // Indexed by member->user, so the order here must match the enum kSenseCode,
        // kSensedPrimary, kSensedExtended. A new entry goes at the same position in both.
        const uint64_t values[] = {m->sense_primary, m->sensed_primary, m->sensed_extended};
        v = values[member->user];
    }
    *out = val_uint(member->width, v);
}

// Reads false both before the guest has probed and when the node has no card state.
void probed_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const mach64_t *m = card_state(node);
    *out = val_bool(m && m->probed);
}

// Each constant passed after the nullptr comes back to the getter as member->user, which is how
// one getter can serve several rows.
constexpr obj_member_t monitor_members[] = {
    obj_attr("id", "Strapped monitor id (see catalog.profile for the card's list)", VK_STRING, 0,
             monitor_id_get),
    obj_attr("sense_code", "The monitor's 3-bit primary sense code", VK_UINT, 1, monitor_code_get,
             nullptr, kSenseCode),
    obj_attr("probed", "True once the guest has driven the monitor-ID pins", VK_BOOL, 1,
             probed_get),
    obj_attr("sensed_primary", "The primary code the guest actually read back", VK_UINT, 1,
             monitor_code_get, nullptr, kSensedPrimary),
    obj_attr("sensed_extended", "The 6-bit extended code the guest's four-step walk assembled",
             VK_UINT, 1, monitor_code_get, nullptr, kSensedExtended, 0, VF_HEX),
};

// The count is computed from the array, so a new row in monitor_members needs no second edit here.
constexpr obj_class_t monitor_class = {.name = "monitor",
                                       .members = monitor_members,
                                       .count = sizeof monitor_members / sizeof monitor_members[0]};

// ---- regs -------------------------------------------------------------------------

enum : uint64_t { kChip, kConfigCntl, kApertureSize, kVramSize, kCrtcGenCntl, kMemCntl, kDacCntl };

// Requires a non-null m; regs_get makes that check. Most cases read the stored dword directly,
// because mach64_reg_read has no special case for those registers or would return the same stored
// value.
uint64_t reg_value(mach64_t *m, uint64_t which)
{
    switch (which) {
    case kChip:
        return kChipId;
    case kConfigCntl:
        return m->regs[M64_CONFIG_CNTL];
    // Applies the size rule mach64_ap_decode uses for the GX: code 1 gives 4 MB, code 2 gives 8
    // MB, and codes 0 and 3 give 0. A CONFIG_CNTL of $2002 has code 2 and therefore reports
    // 8388608.
    case kApertureSize: {
        uint32_t code = m->regs[M64_CONFIG_CNTL] & 3;
        return code == 1 ? 4194304 : code == 2 ? 8388608 : 0;
    }
    case kVramSize:
        return m->vram_size;
    case kCrtcGenCntl:
        return m->regs[M64_CRTC_GEN_CNTL];
    case kMemCntl:
        return m->regs[M64_MEM_CNTL];
    // Handles kDacCntl, and would also catch any selector added without its own case. It goes
    // through mach64_reg_read because the GX computes the monitor pins at read time, so regs[]
    // alone could be out of date.
    default:
        return mach64_reg_read(m, M64_DAC_CNTL, true);
    }
}

void regs_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    mach64_t *m = card_state(node);
    *out = val_uint(member->width, m ? reg_value(m, member->user) : 0);
}

// Returns what mach64_reg_read reports, including computed registers, and not simply the stored
// dword. The peek flag asks for a read without side effects, so inspecting DAC_REGS from the shell
// does not advance the guest's palette ports.
void regs_read(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    mach64_t *m = card_state(node);
    bool ok = argc == 1;
    // args[0] is touched only when exactly one argument came in. A failed conversion clears ok,
    // and the one test below then rejects a wrong count, a wrong type and a bad range together.
    int64_t dword = ok ? value_to_int(&args[0], &ok) : -1;
    // Index 256 is accepted on purpose: it is the slot after block 0 where CONFIG_CNTL is kept.
    // The check runs on the signed 64-bit value, so the later cast to uint32_t cannot truncate.
    if (!ok || dword < 0 || dword > M64_CONFIG_CNTL) {
        *out = val_error("regs.read: dword index must be 0..$%X (or $%X for CONFIG_CNTL)", 0xFF,
                         0x100);
        return;
    }
    *out = val_uint(4, m ? mach64_reg_read(m, (uint32_t)dword, true) : 0);
}

constexpr obj_arg_t regs_read_args[] = {
    {.name = "dword", .kind = VK_INT, .doc = "Register DWORD offset (ATI RRG chapter 2)"},
};

constexpr obj_member_t regs_members[] = {
    obj_attr("chip_id", "CONFIG_CHIP_ID: 'GX', class 0, revision 2 (GX-2)", VK_UINT, 4, regs_get,
             nullptr, kChip, 0, VF_HEX),
    obj_attr("config_cntl", "CONFIG_CNTL (I/O only): aperture size, location and VGA disable",
             VK_UINT, 4, regs_get, nullptr, kConfigCntl, 0, VF_HEX),
    obj_attr("aperture_size", "Bytes of BAR0 the aperture currently covers (0 = disabled)", VK_UINT,
             4, regs_get, nullptr, kApertureSize),
    obj_attr("vram_size", "Bytes of video memory on this card", VK_UINT, 4, regs_get, nullptr,
             kVramSize),
    obj_attr("crtc_gen_cntl", "CRTC_GEN_CNTL: pixel width, extended-display and CRTC enables",
             VK_UINT, 4, regs_get, nullptr, kCrtcGenCntl, 0, VF_HEX),
    obj_attr("mem_cntl", "MEM_CNTL: MEM_SIZE in bits 2:0", VK_UINT, 4, regs_get, nullptr, kMemCntl,
             0, VF_HEX),
    obj_attr("dac_cntl", "DAC_CNTL, monitor-ID pins read live in bits 26:24", VK_UINT, 4, regs_get,
             nullptr, kDacCntl, 0, VF_HEX),
    obj_method("read", "Read any register by its DWORD offset", regs_read_args, 1, VK_UINT,
               regs_read),
};

constexpr obj_class_t regs_class = {
    .name = "regs", .members = regs_members, .count = sizeof regs_members / sizeof regs_members[0]};

// ---- dac --------------------------------------------------------------------------

enum : uint64_t { kIndex, kPixelFormat, kMiscControl2, kPixelMask };

void dac_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const mach64_t *m = card_state(node);
    uint64_t v = 0;
    if (m) {
        // The order must follow the enum kIndex, kPixelFormat, kMiscControl2, kPixelMask, since
        // member->user is the subscript.
        const uint64_t values[] = {m->rgb514_index, m->rgb514[0x0A], m->rgb514[0x71],
                                   m->pixel_mask};
        v = values[member->user];
    }
    *out = val_uint(member->width, v);
}

// Reads the stored rgb514 array directly and leaves rgb514_index alone, so the guest's own indexed
// access sequence is not disturbed.
void dac_read(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    const mach64_t *m = card_state(node);
    bool ok = argc == 1;
    int64_t index = ok ? value_to_int(&args[0], &ok) : -1;
    if (!ok || index < 0 || index >= (int64_t)kRgb514FileSize) {
        *out = val_error("dac.read: index must be 0..$4FF");
        return;
    }
    *out = val_uint(1, m ? m->rgb514[index] : 0);
}

constexpr obj_arg_t dac_read_args[] = {
    {.name = "index", .kind = VK_INT, .doc = "RGB514 indexed register ($00-$4FF)"},
};

// Here the width also matters for the index: it is kept in 16 bits and published as 2 bytes, while
// the other attributes are single bytes.
constexpr obj_member_t dac_members[] = {
    obj_attr("index", "The RGB514's 16-bit indexed-register pointer", VK_UINT, 2, dac_get, nullptr,
             kIndex, 0, VF_HEX),
    obj_attr("pixel_format", "Indexed $0A Pixel Format (3 = 8 bpp, 4 = 15/16, 5 = 24, 6 = 32)",
             VK_UINT, 1, dac_get, nullptr, kPixelFormat),
    obj_attr("misc_control_2", "Indexed $71: pixel-clock select, colour resolution, port select",
             VK_UINT, 1, dac_get, nullptr, kMiscControl2, 0, VF_HEX),
    obj_attr("pixel_mask", "The RS 010 pixel mask ($FF = no masking)", VK_UINT, 1, dac_get, nullptr,
             kPixelMask, 0, VF_HEX),
    obj_method("read", "Read an RGB514 indexed register", dac_read_args, 1, VK_UINT, dac_read),
};

constexpr obj_class_t dac_class = {
    .name = "dac", .members = dac_members, .count = sizeof dac_members / sizeof dac_members[0]};

}  // namespace

// Adds three children under the card's node, all sharing the same mach64_t as their data. It
// returns without adding anything when the device yields no state or there is no node to attach
// to.
void mach64_attach_objects(pci_device_t *device, obj_node_t *card_node)
{
    mach64_t *m = mach64_from_device(device);
    if (!m || !card_node)
        return;
    obj_new_child(card_node, &monitor_class, m, "monitor", "Monitor", 20);
    // The category is set only if the child was created. The monitor node above keeps its default
    // category.
    if (obj_node_t *regs = obj_new_child(card_node, &regs_class, m, "regs", "Registers", 30))
        obj_set_category(regs, OBJ_CATEGORY_ADVANCED);
    // Only the label depends on the card kind; both kinds get the same dac_class and therefore the
    // same members.
    const char *dac_label = m->is_rage_pro ? "Palette DAC (integrated)" : "RAMDAC (IBM RGB514)";
    if (obj_node_t *dac = obj_new_child(card_node, &dac_class, m, "dac", dac_label, 40))
        obj_set_category(dac, OBJ_CATEGORY_ADVANCED);
}
