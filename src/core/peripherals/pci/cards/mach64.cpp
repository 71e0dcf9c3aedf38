// The Mach64 cards' identities, monitor table and option, and the life of
// their state: creation, reset, teardown, the Rage Pro's configuration hook,
// the framebuffer address and the checkpoint.
#include "core/peripherals/pci/cards/mach64.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/config/slot_config.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/mach64_internal.h"

namespace {

constexpr uint32_t kMB = 1024 * 1024;
// The Rage Pro's memory is fixed at this size; no option changes it, whereas the GX takes its size
// from the "vram" option.
constexpr uint32_t kRageProVram = 6 * kMB;
constexpr uint32_t kGxConfigStat0 = 0x02800028;
constexpr uint32_t kRageProConfigStat0 = 0x0080001D;

// Both depth lists end in 0. At 32 bits a pixel, 832x624 takes 2,076,672 bytes and still fits the
// GX's 2 MB, while 1024x768 takes 3,145,728 and does not.
constexpr uint32_t depths_8_16_24[] = {8, 16, 24, 0};
constexpr uint32_t depths_8_16[] = {8, 16, 0};

// These three arrays run in parallel: position 1 is "4m", its label and 4 MB. The numbers have no
// terminator, so a new size must be added to all three at the same position.
constexpr const char *vram_values[] = {"2m", "4m", nullptr};
constexpr const char *vram_labels[] = {"2 MB", "4 MB (expansion module)", nullptr};
constexpr uint32_t vram_numbers[] = {2 * kMB, 4 * kMB};

// Block 1 of the checkpoint: field offsets.
enum : size_t {
    // The offsets are the stored format, written out by hand and not derived from mach64_t, so
    // moving one breaks existing checkpoints. The palette's 768 bytes end at 3102, for example,
    // and CK_BLOCK1 starts at 3104, leaving two bytes of padding.
    CK_REGS = 0,
    CK_IO_MATCH = 1028,
    CK_VRAM_SIZE = 1032,
    // transfer() leaves this field out. Save writes it separately, and load must check it before
    // the live state is touched.
    CK_SENSE_DIRECTION = 1036,
    CK_SENSE_PINS = 1037,
    CK_SENSED_PRIMARY = 1038,
    CK_SENSED_EXTENDED = 1039,
    CK_PROBED = 1040,
    CK_RGB514_INDEX = 1042,
    CK_RGB514_LATCH = 1044,
    CK_PIXEL_MASK = 1045,
    CK_PORT = 1046,
    CK_RGB514 = 1054,
    CK_PALETTE = 2334,
    CK_BLOCK1 = 3104,
    CK_PLL = 4128,
    CK_SIZE = 4192,
};

mach64_t *state(pci_device_t *device)
{
    return mach64_from_device(device);
}

// Clearing the pointers matters as much as freeing: the mode update, the frame tick and
// mach64_get_display take a null blank buffer to mean the card has no display.
void free_buffers(mach64_t *m)
{
    std::free(m->vram);
    std::free(m->blank);
    std::free(m->composite);
    m->vram = m->blank = m->composite = nullptr;
}

// Three zeroed buffers of size bytes, all or none.
bool alloc_buffers(uint32_t size, uint8_t *out[3])
{
    for (int i = 0; i < 3; i++) {
        out[i] = static_cast<uint8_t *>(std::calloc(1, size));
        // On failure the buffers already obtained are freed but out still holds their old
        // addresses, so a caller must not use the array after false.
        if (!out[i]) {
            for (int j = 0; j < i; j++)
                std::free(out[j]);
            return false;
        }
    }
    return true;
}

// What both kinds do first: back pointers, VRAM and buffers, the monitor.
mach64_t *seat(pci_device_t *device, config_t *machine, uint32_t vram_size,
               const slot_config_t *setting)
{
    // The caller must have put the mach64_t in device->priv already; this fills it in but does not
    // allocate it. A null return makes the init functions report -1.
    auto *m = static_cast<mach64_t *>(device->priv);
    if (!m)
        return nullptr;
    m->device = device;
    m->machine = machine;
    uint8_t *buffers[3];
    if (!alloc_buffers(vram_size, buffers))
        return nullptr;
    m->vram = buffers[0];
    m->blank = buffers[1];
    m->composite = buffers[2];
    m->vram_size = vram_size;
    m->monitor = monitor_find(mach64_monitors, setting ? setting->monitor : "");
    // With no monitor the three primary sense lines read 7, all high, as nothing pulls them down.
    m->sense_primary = m->monitor ? m->monitor->sense : 7;
    m->sense_extended = monitor_sense_code(m->monitor);
    return m;
}

const char *monitor_name(const mach64_t *m)
{
    return m->monitor ? m->monitor->id : "none";
}

}  // namespace

// The header exports this table without a length, so the empty last entry is its only end mark.
// New monitors go before it.
const monitor_info_t mach64_monitors[] = {
    {"13in_rgb", "13in_rgb", 640, 480, depths_8_16_24, 6, 0, 0, 0, nullptr},
    {"multiscan_15", "multiscan_15", 832, 624, depths_8_16_24, 6, 0, 0x03, 0, nullptr},
    {"multiscan_17", "multiscan_17", 1024, 768, depths_8_16, 6, 0, 0x0B, 0, nullptr},
    {"multiscan_20", "multiscan_20", 1152, 870, depths_8_16, 6, 0, 0x23, 0, nullptr},
    {"21in_rgb", "21in_rgb", 1152, 870, depths_8_16, 0, 0, 0, 0, nullptr},
    {},
};

// The id "vram" and the default "2m" must agree with the lookup in mach64_gx_init, which falls
// back to 2 MB as well.
const card_option_t mach64_gx_options[] = {
    {"vram", "Video memory", vram_values, vram_labels, vram_numbers, "2m", nullptr},
    {},
};

// The GX has a single memory BAR. Its I/O ports are not described here: mach64_gx_init claims them
// as a fixed region.
const pci_id_t mach64_gx_id = {
    .vendor = 0x1002,
    .device = 0x4758,
    .revision = 2,
    .class_code = 0x030000,
    .header_type = 0,
    .interrupt_pin = 1,
    .writable_command = 0x0007,
    .fixed_command = 0,
    .status = 0x0200,
    .capabilities = 0,
    .bars = {{16 * kMB, PCI_BAR_MEMORY}},
    .rom_size = 0x8000,
};

// The order of the BARs is a contract with mach64_ragepro_init, which maps the aperture, the I/O
// registers and the memory-mapped registers by the indexes 0, 1 and 2.
const pci_id_t mach64_ragepro_id = {
    .vendor = 0x1002,
    .device = 0x4750,
    .revision = 0x7C,
    .class_code = 0x030000,
    .header_type = 0,
    .interrupt_pin = 1,
    .writable_command = 0x0087,
    .fixed_command = 0,
    .status = 0x0280,
    .capabilities = 0,
    .bars = {{16 * kMB, PCI_BAR_MEMORY}, {256, PCI_BAR_IO}, {4096, PCI_BAR_MEMORY}},
    .rom_size = 0,
};

// The address of this table also identifies the card's kind to mach64_from_device, so a copy of it
// would not be recognised. There is no config_read entry, unlike the Rage Pro's table.
const pci_card_ops_t mach64_gx_ops = {
    .destroy = mach64_destroy,
    .reset = mach64_reset,
    .get_vram = mach64_get_vram,
    .frame_tick = mach64_frame_tick,
    .get_display = mach64_get_display,
    .framebuffer_base = mach64_fb_address,
    .checkpoint_save = mach64_checkpoint_save,
    .checkpoint_load = mach64_checkpoint_load,
    .name = mach64_name,
};

const pci_card_ops_t mach64_ragepro_ops = {
    .destroy = mach64_destroy,
    .reset = mach64_reset,
    .get_vram = mach64_get_vram,
    .config_read = mach64_ragepro_config_read,
    .frame_tick = mach64_frame_tick,
    .get_display = mach64_get_display,
    .framebuffer_base = mach64_fb_address,
    .checkpoint_save = mach64_checkpoint_save,
    .checkpoint_load = mach64_checkpoint_load,
    .name = mach64_name,
};

log_category_t *mach64_log(void)
{
    static log_category_t *category = log_category_get("video");
    return category;
}

// The ops pointer is compared before priv is cast, since another card's priv has a different type.
// A further Mach64 variant with its own table must be added to this test, or every hook will
// ignore it.
mach64_t *mach64_from_device(pci_device_t *device)
{
    if (!device || (device->ops != &mach64_gx_ops && device->ops != &mach64_ragepro_ops))
        return nullptr;
    return static_cast<mach64_t *>(device->priv);
}

// The GX gives 2 for 2 MB and 3 for 4 MB. The Rage Pro counts in half megabytes below 5 MB and in
// whole ones from there: 2 MB gives 3, 4 MB gives 7, and its own 6 MB gives 9.
uint32_t mach64_mem_size_code(const mach64_t *m)
{
    uint32_t mb = m->vram_size / kMB;
    if (!m->is_rage_pro)
        return mb >= 4 ? 3 : 2;
    return mb < 5 ? 2 * mb - 1 : mb + 3;
}

// device->ops must already point at the GX table, because mach64_reset finds the state through it
// and would otherwise do nothing.
int mach64_gx_init(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                   const slot_config_t *setting)
{
    uint32_t vram_size = card_option_value(mach64_gx_options, setting, "vram", 2 * kMB);
    mach64_t *m = seat(device, machine, vram_size, setting);
    if (!m)
        return -1;
    // The match value has to be set before the region is claimed with it. Under the mask 0x3FC the
    // low two bits and those above bit 9 drop out, so port 0x6EE also reduces to 0x2EC.
    m->io_match = 0x2EC;
    mach64_reset(device, machine);
    pci_map_bar(device, 0, &mach64_ap_ops, m);
    pci_claim_fixed_region(device, PCI_SPACE_IO, 0, 0x10000, 0x3FC, m->io_match, &mach64_io_ops, m);
    log_printf(mach64_log(), 1,
               "Mach64: seated in slot %d: %u MB VRAM, monitor '%s' (primary sense %u), %zu-byte "
               "expansion ROM",
               (int)device->slot, m->vram_size / kMB, monitor_name(m), m->sense_primary,
               rom ? (size_t)rom->size : (size_t)0);
    return 0;
}

int mach64_ragepro_init(pci_device_t *device, config_t *machine, const pci_rom_t *,
                        const slot_config_t *setting)
{
    mach64_t *m = seat(device, machine, kRageProVram, setting);
    if (!m)
        return -1;
    // The kind must be set before the reset, which uses it to choose the identity register, the
    // memory size code and whether the PLL and block 1 are initialised.
    m->is_rage_pro = 1;
    mach64_reset(device, machine);
    pci_map_bar(device, 0, &mach64_ap_ops, m);
    pci_map_bar(device, 1, &ragepro_io_ops, m);
    pci_map_bar(device, 2, &ragepro_mmio_ops, m);
    log_printf(mach64_log(), 1,
               "Rage Pro: seated at slot %d: %u MB SGRAM, monitor '%s' (primary sense %u)",
               (int)device->slot, m->vram_size / kMB, monitor_name(m), m->sense_primary);
    return 0;
}

// Only the three buffers are released here; the mach64_t itself is left to its owner.
void mach64_destroy(pci_device_t *device, config_t *)
{
    if (mach64_t *m = state(device))
        free_buffers(m);
}

// Reset returns registers, palette and sense state to power-on values but keeps the buffers, the
// VRAM contents, the monitor and the card's kind. Both init functions use it to set the first
// state.
void mach64_reset(pci_device_t *device, config_t *)
{
    mach64_t *m = state(device);
    if (!m)
        return;
    std::memset(m->regs, 0, sizeof m->regs);
    m->regs[M64_CONFIG_STAT0] = m->is_rage_pro ? kRageProConfigStat0 : kGxConfigStat0;
    if (m->is_rage_pro) {
        std::memset(m->block1, 0, sizeof m->block1);
        std::memset(m->pll, 0, sizeof m->pll);
        m->pll[2] = 0x36;
        m->pll[4] = 0x97;
    }
    // The size code must be written after the registers are cleared, or the guest would read a
    // memory size of zero.
    m->regs[M64_MEM_CNTL] = mach64_mem_size_code(m);
    m->sense_direction = 0;
    m->sense_pins = 7;
    m->probed = 0;
    m->sensed_primary = 0;
    m->sensed_extended = 0;
    m->rgb514_index = 0;
    m->rgb514_latch = 0;
    std::memset(m->rgb514, 0, sizeof m->rgb514);
    m->rgb514[1] = 1;
    m->pixel_mask = 0xFF;
    std::memset(m->palette, 0, sizeof m->palette);
    m->port = {};
    m->warned_repeat = 0;
    m->warned_mix = 0;
    m->warned_context = 0;
    m->host_armed = 0;
    // These three start at their widest values, since the zeros left by the clearing above would
    // confine drawing to a corner and mask off every bit.
    m->regs[M64_SC_RIGHT] = 0xFFFF;
    m->regs[M64_SC_BOTTOM] = 0xFFFF;
    m->regs[M64_DP_WRITE_MASK] = 0xFFFFFFFF;
    // The interrupt line is lowered only if this card raised it, which keeps the flag and the line
    // in step.
    if (m->irq_asserted) {
        m->irq_asserted = 0;
        pci_irq_deassert(m->device);
    }
    // This comes last because it reads the registers just set. CRTC_GEN_CNTL is zero now, so the
    // call points the head at the blank buffer and leaves its geometry alone.
    mach64_mode_update(m);
}

// A caller that wants only the size may pass a null vram. A device that is not a Mach64 yields a
// null pointer and size 0.
size_t mach64_get_vram(pci_device_t *device, uint8_t **vram)
{
    mach64_t *m = state(device);
    if (vram)
        *vram = m ? m->vram : nullptr;
    return m ? m->vram_size : 0;
}

bool mach64_ragepro_config_read(pci_device_t *device, int reg, uint32_t *value)
{
    if (reg != 0x3C)
        return false;
    *value =
        (uint32_t)device->cfg.interrupt_line | (uint32_t)device->id->interrupt_pin << 8 | 0x80000;
    return true;
}

// Zero means the framebuffer has no bus address at present: the head is blanked, BAR 0 is not
// decoding, or the device is not a Mach64.
uint64_t mach64_fb_address(pci_device_t *device)
{
    mach64_t *m = state(device);
    if (!m || m->blanked || !pci_bar_decodes(device, 0))
        return 0;
    // The GX's aperture is visible only when the low two bits of CONFIG_CNTL are 1 or 2.
    if (!m->is_rage_pro) {
        uint32_t code = m->regs[M64_CONFIG_CNTL] & 3;
        if (code == 0 || code == 3)
            return 0;
    }
    // The Rage Pro's frame is reported in the upper 8 MB half of its aperture. With BAR 0 at
    // 0x81000000 and a display offset of 0x1000 the result is 0x81801000.
    return (uint64_t)pci_bar_base(device, 0) + (m->is_rage_pro ? M64_RAGE_APERTURE_HALF : 0) +
           m->display_offset;
}

namespace {

// Copies the state's fields into the block image (save) or out of it.
void transfer(mach64_t *m, uint8_t *b, bool save)
{
    // Wider fields go through little-endian helpers so that a checkpoint does not depend on the
    // host's byte order. On load the value is cast back to the field's own type, which may be
    // narrower.
    auto word = [&](size_t at, auto &field, int bytes) {
        if (save)
            ckpt_put_le(b + at, field, bytes);
        else
            field = (std::remove_reference_t<decltype(field)>)ckpt_get_le(b + at, bytes);
    };
    // Plain copying suits single bytes and byte arrays only; a wider field passed here would be
    // stored in host order.
    auto raw = [&](size_t at, void *field, size_t size) {
        if (save)
            std::memcpy(b + at, field, size);
        else
            std::memcpy(field, b + at, size);
    };
    // One list serves both directions, so save and load cannot drift apart. The colour table, the
    // display and the interrupt line's level are not stored; load derives them again from the
    // registers and palette.
    for (uint32_t i = 0; i < M64_REGS; i++)
        word(CK_REGS + 4 * i, m->regs[i], 4);
    word(CK_IO_MATCH, m->io_match, 4);
    raw(CK_SENSE_DIRECTION, &m->sense_direction, 1);
    raw(CK_SENSE_PINS, &m->sense_pins, 1);
    raw(CK_SENSED_PRIMARY, &m->sensed_primary, 1);
    raw(CK_SENSED_EXTENDED, &m->sensed_extended, 1);
    raw(CK_PROBED, &m->probed, 1);
    word(CK_RGB514_INDEX, m->rgb514_index, 2);
    raw(CK_RGB514_LATCH, &m->rgb514_latch, 1);
    raw(CK_PIXEL_MASK, &m->pixel_mask, 1);
    raw(CK_PORT + 0, &m->port.write_index, 1);
    raw(CK_PORT + 1, &m->port.read_index, 1);
    raw(CK_PORT + 2, &m->port.counter, 1);
    raw(CK_PORT + 3, &m->port.mode, 1);
    raw(CK_PORT + 4, m->port.buffer, sizeof m->port.buffer);
    raw(CK_RGB514, m->rgb514, sizeof m->rgb514);
    raw(CK_PALETTE, m->palette, sizeof m->palette);
    for (uint32_t i = 0; i < 256; i++)
        word(CK_BLOCK1 + 4 * i, m->block1[i], 4);
    raw(CK_PLL, m->pll, sizeof m->pll);
}

}  // namespace

void mach64_checkpoint_save(pci_device_t *device, checkpoint_t *stream)
{
    mach64_t *m = state(device);
    if (!m)
        return;
    // Zeroing the image gives the padding between fields a fixed content.
    uint8_t b[CK_SIZE] = {};
    transfer(m, b, true);
    ckpt_put_le(b + CK_VRAM_SIZE, m->vram_size, 4);
    // The fixed block goes first because it carries the VRAM size, which load needs before it can
    // read the second block.
    ckpt_write(stream, b, CK_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, m->vram, m->vram_size, nullptr, __FILE__, __LINE__);
}

void mach64_checkpoint_load(pci_device_t *device, checkpoint_t *stream)
{
    mach64_t *m = state(device);
    if (!m)
        return;
    uint8_t b[CK_SIZE] = {};
    ckpt_read(stream, b, CK_SIZE, nullptr, __FILE__, __LINE__);
    uint32_t saved_size = (uint32_t)ckpt_get_le(b + CK_VRAM_SIZE, 4);
    // The aperture cannot show more than 8 MB; a size outside that is a
    // damaged block, not a card to build.
    if (!ckpt_failed(stream) && (saved_size == 0 || saved_size > M64_RAGE_APERTURE_HALF)) {
        log_printf(mach64_log(), 0, "Mach64: restore: VRAM size %u bytes is not a card's; refused",
                   saved_size);
        ckpt_fail(stream);
    }
    // Nothing in the card has changed up to here, so a failed read or a refused size leaves the
    // running state intact.
    if (ckpt_failed(stream))
        return;
    transfer(m, b, false);
    // Any nonzero stored byte becomes 1, as this is a flag.
    m->probed = m->probed != 0;

    if (saved_size != m->vram_size) {
        uint8_t *buffers[3];
        // The new buffers are obtained before the old ones are freed, so a failed allocation
        // leaves the card with valid memory and a matching size.
        if (alloc_buffers(saved_size, buffers)) {
            free_buffers(m);
            m->vram = buffers[0];
            m->blank = buffers[1];
            m->composite = buffers[2];
            m->vram_size = saved_size;
        } else {
            log_printf(mach64_log(), 0,
                       "Mach64: restore: out of memory resizing VRAM %u -> %u bytes; the restore "
                       "will fail rather than truncate",
                       m->vram_size, saved_size);
        }
    }
    ckpt_read(stream, m->vram, m->vram_size, nullptr, __FILE__, __LINE__);
    // The derived state is rebuilt once registers, palette and VRAM are in place. The table is
    // rebuilt explicitly because the mode update does so only in 8-bit mode, and the interrupt
    // line follows from the restored register.
    mach64_colour_table_rebuild(m);
    mach64_mode_update(m);
    mach64_irq_update(m, m->regs[M64_CRTC_INT_CNTL]);
}

const char *mach64_name(pci_device_t *device)
{
    mach64_t *m = state(device);
    return m && m->is_rage_pro ? "ATI 3D Rage Pro" : "ATI Mach64 GX";
}
