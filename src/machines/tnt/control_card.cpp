// The "tnt_control" card: Control's registers behind BAR 1, its VRAM
// aperture behind BAR 2, and the display the host converts.
#include "machines/tnt/control_card.h"

#include "core/config/card_registry.h"
#include "core/config/slot_config.h"
#include "core/memory/memory.h"
#include "core/peripherals/pci/pci_bus.h"
#include "core/peripherals/video/screen_object.h"
#include "core/system.h"
#include "machines/tnt/control_video.h"
#include "machines/tnt/tnt_board.h"

namespace {

// Presents the video controller as a PCI card. Small adapters turn the bus's opaque user pointer
// back into the machine and hand accesses to the control_* functions, which hold the register and
// VRAM behaviour. control_init stores the machine in the device, builds the video state, maps both
// BARs and then publishes the display through a video node. After that the card callbacks go from
// device to machine to board, and they report nothing while the buffers are absent. card_destroy
// takes the node and the buffers down again.
constexpr uint32_t kFourMB = 0x400000;

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// ---- BAR 1: the register file ---------------------------------------------------------

uint8_t reg8(void *m, uint32_t o)
{
    return control_reg_read8(machine_of(m), o);
}
uint16_t reg16(void *m, uint32_t o)
{
    return control_reg_read16(machine_of(m), o);
}
uint32_t reg32(void *m, uint32_t o)
{
    return control_reg_read32(machine_of(m), o);
}
void reg8w(void *m, uint32_t o, uint8_t v)
{
    control_reg_write8(machine_of(m), o, v);
}
void reg16w(void *m, uint32_t o, uint16_t v)
{
    control_reg_write16(machine_of(m), o, v);
}
void reg32w(void *m, uint32_t o, uint32_t v)
{
    control_reg_write32(machine_of(m), o, v);
}

const memory_ops_t kRegisterOps = {reg8,   reg16,   reg32,   reg8w,   reg16w,
                                   reg32w, nullptr, nullptr, nullptr, nullptr};

// ---- BAR 2: the VRAM aperture ---------------------------------------------------------

uint8_t vram8(void *m, uint32_t o)
{
    return control_vram_read8(machine_of(m), o);
}
uint16_t vram16(void *m, uint32_t o)
{
    config_t *machine = machine_of(m);
    // Big-endian: $12 at o and $34 at o + 1 give $1234. Going byte by byte lets the bank decoding
    // apply to both addresses separately.
    return uint16_t(control_vram_read8(machine, o) << 8 | control_vram_read8(machine, o + 1));
}
uint32_t vram32(void *m, uint32_t o)
{
    return control_vram_read32(machine_of(m), o);
}
void vram8w(void *m, uint32_t o, uint8_t v)
{
    control_vram_write8(machine_of(m), o, v);
}
void vram16w(void *m, uint32_t o, uint16_t v)
{
    config_t *machine = machine_of(m);
    control_vram_write8(machine, o, uint8_t(v >> 8));
    control_vram_write8(machine, o + 1, uint8_t(v));
}
void vram32w(void *m, uint32_t o, uint32_t v)
{
    control_vram_write32(machine_of(m), o, v);
}

// The three reads appear a second time in slots that kRegisterOps leaves null; reading VRAM has no
// side effect, so the same functions can serve both places.
const memory_ops_t kVramOps = {vram8,   vram16, vram32, vram8w, vram16w,
                               vram32w, vram8,  vram16, vram32, nullptr};

// ---- The card operations --------------------------------------------------------------

config_t *card_machine(pci_device_t *device)
{
    // A null device yields a null machine, which callers pass to tnt_board and catch by testing
    // the board it returns.
    return device ? static_cast<config_t *>(device->priv) : nullptr;
}

display_t *card_display(pci_device_t *device)
{
    tnt_board_t *b = tnt_board(card_machine(device));
    return b && b->video.vram && b->video.head.pixels ? &b->video.head : nullptr;
}

size_t card_vram(pci_device_t *device, uint8_t **vram)
{
    tnt_board_t *b = tnt_board(card_machine(device));
    if (!b || !b->video.vram)
        return 0;
    // A caller that wants just the size may pass null. When there is no VRAM the function has
    // already returned 0 and *vram is left untouched.
    if (vram)
        *vram = b->video.vram;
    return TNT_VRAM_SIZE;
}

void card_destroy(pci_device_t *device, config_t *)
{
    config_t *machine = card_machine(device);
    tnt_board_t *b = tnt_board(machine);
    if (!b)
        return;
    // The node goes first because its callbacks reach the display and buffers that tnt_video_free
    // releases.
    video_node_free(b->control_node);
    b->control_node = nullptr;
    tnt_video_free(machine);
    b->control_card = nullptr;
}

const char *card_name(pci_device_t *)
{
    return "Control";
}

display_t *node_display(void *owner)
{
    return card_display(static_cast<pci_device_t *>(owner));
}

uint64_t node_base(void *owner)
{
    return control_fb_address(static_cast<pci_device_t *>(owner));
}

constexpr uint32_t kNoDepths[] = {0};

}  // namespace

// The header declares this array without a size, so the empty last row marks its end.
const monitor_info_t control_monitors[] = {
    {"hires", "13in_rgb", 640, 480, kNoDepths, 6, 0, 0, 0, nullptr},
    {"twopage", "21in_rgb", 1152, 870, kNoDepths, 0, 0, 0, 0, nullptr},
    {"portrait", "15in_portrait", 640, 870, kNoDepths, 1, 0, 0, 0, nullptr},
    {"rubik", "12in_rgb", 512, 384, kNoDepths, 2, 0, 0, 0, nullptr},
    {},
};

const pci_card_ops_t control_card_ops = {
    .destroy = card_destroy,
    .get_vram = card_vram,
    .get_display = card_display,
    .framebuffer_base = control_fb_address,
    .name = card_name,
};

// BAR 0 is unused, BAR 1 spans 4 KB and BAR 2 spans 64 MB. Memory decoding (command bit 1) is
// fixed on, and no command bit is writable.
const pci_id_t control_card_id = {
    .vendor = 0x106B,
    .device = 0x0003,
    .revision = 3,
    .class_code = 0x060000,
    .header_type = 0,
    .interrupt_pin = 0,
    .writable_command = 0,
    .fixed_command = 0x0002,
    .status = 0,
    .capabilities = 0,
    .bars = {{}, {0x1000, PCI_BAR_MEMORY}, {0x4000000, PCI_BAR_MEMORY}},
    .rom_size = 0,
};

int control_init(pci_device_t *device, config_t *machine, const pci_rom_t *,
                 const slot_config_t *setting)
{
    tnt_board_t *b = tnt_board(machine);
    if (!b || !device)
        return -1;
    device->priv = machine;
    // priv is the machine itself, which the card borrows and must not free.
    device->priv_owned = 0;
    b->control_card = device;
    // Without a slot setting the sense code comes from the machine's own configuration.
    uint8_t sense = setting ? setting->sense : machine->configuration.builtin_sense;
    // Must precede the BAR mapping and the mode set, which depend on the state and buffers made
    // here. On failure the board forgets the card again.
    if (control_attach(machine, sense & 7) != 0) {
        b->control_card = nullptr;
        return -1;
    }
    pci_map_bar(device, 1, &kRegisterOps, machine);
    pci_map_bar(device, 2, &kVramOps, machine);
    control_mode_set(machine);
    b->video.head.dirty[DISPLAY_DIRTY_GAMMA] = 1;
    b->control_fb = {device, node_display, node_base};
    // A node that already exists is kept; its descriptor was just rewritten in place.
    if (!b->control_node)
        b->control_node = video_node_create(&b->control_fb, "Video (Control)");
    return 0;
}

uint64_t control_fb_address(pci_device_t *device)
{
    config_t *machine = card_machine(device);
    tnt_board_t *b = tnt_board(machine);
    // The blank buffer is host memory with no guest address, so a blanked picture also reports 0.
    if (!b || !b->video.vram || !b->video.head.pixels || b->video.head.pixels == b->video.blank ||
        !pci_bar_decodes(device, 2))
        return 0;
    const uint32_t *r = b->control.regs;
    // Same start as frame_start in control_video.cpp: 16 bytes past register 19, plus 2 MB when
    // bit $08 is set and bit $40 clear.
    uint32_t o = r[19] + 16 + ((r[22] & 0x48) == 0x08 ? 0x200000 : 0);
    // In banked mode the upper 2 MB answer at $600000, so VRAM offset $200010 becomes $600010.
    // This must stay the inverse of vram_byte.
    if (!(r[22] & 0x40) && o >= 0x200000)
        o += kFourMB;
    return (uint64_t)pci_bar_base(device, 2) + 0x800000 + o;
}
