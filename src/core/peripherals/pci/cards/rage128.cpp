// The Rage 128 card's identity, options and monitor table, and the life of
// its state: creation, reset, teardown, the configuration-space hooks and the
// checkpoint.
#include "core/peripherals/pci/cards/rage128.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/config/slot_config.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "core/status_line.h"
#include "host/platform.h"

namespace {

// Describes the card to the PCI code (identity, options, monitors and callback table) and manages
// the state behind it. rage128_init allocates the buffers, picks the monitor, resets the registers
// and maps the three BARs, and only then tries to attach the GPU rasteriser. Callbacks reach the
// state through rage128_from_device, which checks the device's ops pointer first. A checkpoint
// consists of a fixed-size record, the command-processor block and the video memory, in that
// order; loading follows the same order and then recomputes what was not stored.
constexpr uint32_t kMB = 1024 * 1024;

constexpr uint32_t depths_8_16_32[] = {8, 16, 32, 0};

// Values, labels and numbers are parallel arrays, so a new memory size needs an entry at the same
// position in all three.
constexpr const char *memory_values[] = {"16m", "32m", nullptr};
constexpr const char *memory_labels[] = {"16 MB (Rage Orion, Xclaim VR 128)", "32 MB (Nexus 128)",
                                         nullptr};
constexpr uint32_t memory_numbers[] = {16 * kMB, 32 * kMB};
constexpr const char *raster_values[] = {"sw", "webgpu", nullptr};
constexpr const char *raster_labels[] = {"Software", "WebGPU", nullptr};

// The state record of the checkpoint: field offsets.
enum : size_t {
    // These offsets are the stored layout, so moving one makes existing checkpoints misread. The
    // gap to the next offset is the room a field has: 768 bytes for the palette, from 8460 to
    // 9228.
    CK_REGS = 0,
    CK_PLL = 8192,
    CK_AGP = 8448,
    CK_POWER = 8452,
    CK_VRAM_SIZE = 8456,
    CK_PALETTE = 8460,
    CK_PALETTE_WRITE = 9228,
    CK_PALETTE_READ = 9229,
    CK_DDC = 9230,
    CK_DDC_LINES = 9238,
    CK_HOSTDATA = 9240,
    CK_HOSTDATA_TAIL = 9272,
    CK_TABLE3D = 9276,
    CK_FLAG3D = 9532,
    CK_SCANOUT = 9536,
    CK_FLIP = 9540,
    CK_SIZE = 9544,
};

// Also cleans up a partly failed allocation in rage128_init. Clearing the pointers makes a second
// call do nothing.
void free_buffers(rage128_t *s)
{
    std::free(s->vram);
    std::free(s->blank);
    std::free(s->staging);
    s->vram = s->blank = s->staging = nullptr;
}

// The slot's value of an option, or NULL when it sets none.
const char *slot_option(const slot_config_t *setting, const char *name)
{
    // A null setting gives no iterations. The count is also bounded by SLOT_CONFIG_OPTIONS, and
    // the first matching name wins.
    for (int i = 0; setting && i < setting->option_count && i < SLOT_CONFIG_OPTIONS; i++)
        if (std::strcmp(setting->options[i].name, name) == 0)
            return setting->options[i].value;
    return nullptr;
}

const char *monitor_name(const rage128_t *s)
{
    return s->monitor ? s->monitor->id : "none";
}

}  // namespace

const monitor_info_t rage128_monitors[] = {
    {"vga", "vga", 640, 480, depths_8_16_32, 7, 0, 0, 1, nullptr},
    {"vga_noddc", "vga_noddc", 640, 480, depths_8_16_32, 7, 0, 0, 0, nullptr},
    {"13in_rgb", "13in_rgb", 640, 480, depths_8_16_32, 6, 0, 0, 0, nullptr},
    {"21in_rgb", "21in_rgb", 1152, 870, depths_8_16_32, 0, 0, 0, 0, nullptr},
    {},
};

// The host's GPU matters to "webgpu" alone; another value counts as available, even one absent
// from the table.
bool rage128_raster_available(const char *value)
{
    return std::strcmp(value, "webgpu") != 0 || platform_gpu_available();
}

const card_option_t rage128_options[] = {
    {"memory", "Video memory", memory_values, memory_labels, memory_numbers, "16m", nullptr},
    {"raster", "Rendering", raster_values, raster_labels, nullptr, "sw", rage128_raster_available},
    {},
};

// Accepts the extra "gpu" option, which rage128_options does not list. rage128_init tests for
// "always"; "auto" behaves as if the option were absent.
bool rage128_option_check(const char *name, const char *value)
{
    return std::strcmp(name, "gpu") == 0 &&
           (std::strcmp(value, "auto") == 0 || std::strcmp(value, "always") == 0);
}

const pci_id_t rage128_id = {
    .vendor = 0x1002,
    .device = 0x5245,
    .revision = 0,
    .class_code = 0x030000,
    .header_type = 0,
    .interrupt_pin = 1,
    .writable_command = 0x0007,
    .fixed_command = 0,
    .status = 0x02B0,
    .capabilities = 0x50,
    .bars = {{64 * kMB, PCI_BAR_PREFETCHABLE}, {256, PCI_BAR_IO}, {16 * 1024, PCI_BAR_MEMORY}},
    .rom_size = 128 * 1024,
};

namespace {

// Declared ahead because the table below needs these functions, while their bodies call
// rage128_from_device, which compares against that table.
void destroy(pci_device_t *device, config_t *);
void reset(pci_device_t *device, config_t *);
size_t get_vram(pci_device_t *device, uint8_t **vram);
bool config_read(pci_device_t *device, int reg, uint32_t *value);
bool config_write(pci_device_t *device, int reg, int lane, uint8_t byte);
void checkpoint_save(pci_device_t *device, checkpoint_t *stream);
void checkpoint_load(pci_device_t *device, checkpoint_t *stream);
const char *name(pci_device_t *)
{
    return "ATI Rage 128 GL";
}

}  // namespace

const pci_card_ops_t rage128_ops = {
    .destroy = destroy,
    .reset = reset,
    .get_vram = get_vram,
    .config_read = config_read,
    .config_write = config_write,
    .frame_tick = rage128_frame_tick,
    .get_display = rage128_get_display,
    .framebuffer_base = rage128_scanout_address,
    .checkpoint_save = checkpoint_save,
    .checkpoint_load = checkpoint_load,
    .name = name,
};

const size_t rage128_state_size = sizeof(rage128_t);

log_category_t *rage128_log(void)
{
    static log_category_t *category = log_category_get("video");
    return category;
}

rage128_t *rage128_from_device(pci_device_t *device)
{
    // The ops pointer acts as the type tag: a device of another kind yields null instead of having
    // its priv read as a rage128_t.
    if (!device || device->ops != &rage128_ops)
        return nullptr;
    return static_cast<rage128_t *>(device->priv);
}

// priv must arrive allocated and zeroed, because reset reads s->gpu and s->irq_line before they
// are set here. Returns 0 on success and -1 when priv is null or a buffer cannot be allocated.
int rage128_init(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                 const slot_config_t *setting)
{
    auto *s = static_cast<rage128_t *>(device->priv);
    if (!s)
        return -1;
    s->device = device;
    s->machine = machine;
    uint32_t size = card_option_value(rage128_options, setting, "memory", 16 * kMB);
    // The three buffers are each as large as the video memory, so the 32m option takes 96 MB of
    // host memory.
    s->vram = static_cast<uint8_t *>(std::calloc(1, size));
    s->blank = static_cast<uint8_t *>(std::calloc(1, size));
    s->staging = static_cast<uint8_t *>(std::calloc(1, size));
    if (!s->vram || !s->blank || !s->staging) {
        free_buffers(s);
        return -1;
    }
    // Must precede reset, which copies it into CONFIG_MEMSIZE.
    s->vram_size = size;
    s->monitor = monitor_find(rage128_monitors, setting ? setting->monitor : "");
    s->sense_extended = monitor_sense_code(s->monitor);
    rage128_edid_build(s);
    reset(device, machine);
    pci_map_bar(device, 0, &rage128_fb_ops, s);
    pci_map_bar(device, 1, &rage128_io_ops, s);
    pci_map_bar(device, 2, &rage128_mmio_ops, s);
    const char *raster = slot_option(setting, "raster");
    if (raster && std::strcmp(raster, "webgpu") == 0) {
        const char *gpu = slot_option(setting, "gpu");
        // A null result is not an error: the card stays with the software rasteriser, gets no
        // display prepare hook, and the log line below says so.
        s->gpu = rage128_gpu_attach(s, gpu && std::strcmp(gpu, "always") == 0);
        if (s->gpu) {
            s->display.prepare = rage128_display_prepare;
            s->display.prepare_user = s;
        }
    }
    log_printf(rage128_log(), 1,
               "Rage 128: seated in slot %d: %u MB VRAM, monitor '%s', %zu-byte expansion ROM, %s "
               "rasteriser",
               (int)device->slot, s->vram_size / kMB, monitor_name(s),
               rom ? (size_t)rom->size : (size_t)0, s->gpu ? "WebGPU" : "software");
    // Registered with s as its user pointer, so destroy has to remove it before the state goes
    // away.
    status_add_contributor(rage128_status_line, s);
    return 0;
}

namespace {

void destroy(pci_device_t *device, config_t *)
{
    rage128_t *s = rage128_from_device(device);
    if (!s)
        return;
    // The status line is unhooked first, so it cannot be asked to report on state that is half
    // torn down. The GPU side goes before the memory buffers it was attached alongside. The
    // rage128_t itself is not freed here.
    status_remove_contributor(s);
    rage128_gpu_free(s->gpu);
    s->gpu = nullptr;
    rage128_3d_free(s);
    free_buffers(s);
    rage128_cce_free(s);
}

// Runs from rage128_init as well as on a bus reset. The assignments here do not touch the video
// memory, its size or the monitor choice.
void reset(pci_device_t *device, config_t *)
{
    rage128_t *s = rage128_from_device(device);
    if (!s)
        return;
    // Both register files are zeroed before the non-zero defaults below are written, so the order
    // matters.
    std::memset(s->regs, 0, sizeof s->regs);
    std::memset(s->pll, 0, sizeof s->pll);
    device->cfg.interrupt_line = 0xFF;
    s->agp_command = 0x200;
    s->power_state = 0;
    s->regs[R128_CRTC_GEN_CNTL / 4] = 0x04000000;
    s->regs[R128_CRTC_EXT_CNTL / 4] = 0x00200000;
    s->regs[R128_DAC_CNTL / 4] = 0xFF000000;
    s->regs[R128_CONFIG_MEMSIZE / 4] = s->vram_size;
    s->regs[R128_BUS_CNTL / 4] = 0x00000040;
    s->regs[0x017C / 4] = 1;
    std::memset(s->palette, 0, sizeof s->palette);
    s->palette_write = s->palette_read = 0;
    rage128_ddc_reset(s);
    rage128_2d_reset(s);
    rage128_cce_clear(s);
    std::memset(s->table3d, 0, sizeof s->table3d);
    s->flag3d = 0;
    s->setup3d_valid = 0;
    s->scanout_base = 0;
    s->flip_pending = 0;
    s->prims3d = 0;
    // The status line's counts since its last line restart with the counters.
    s->snap_prims = s->snap_blits = s->snap_packets = 0;
    s->warned_depth = 0;
    // Null during the call from rage128_init, which attaches the GPU later.
    if (s->gpu)
        rage128_gpu_disengage(s->gpu, 1);
    // The bus is told to release the line just when this card holds it.
    if (s->irq_line) {
        s->irq_line = 0;
        pci_irq_deassert(s->device);
    }
    // Comes last so that the mode is worked out from the registers as reset left them.
    rage128_mode_update(s);
}

size_t get_vram(pci_device_t *device, uint8_t **vram)
{
    rage128_t *s = rage128_from_device(device);
    // A caller that wants just the size may pass a null vram.
    if (vram)
        *vram = s ? s->vram : nullptr;
    return s ? s->vram_size : 0;
}

// Returns true when the register is answered here and false when it is not. The capability list
// starts at 0x50 with the AGP entry, whose second byte, 0x5C, leads to the power management entry;
// the zero second byte there ends the list.
bool config_read(pci_device_t *device, int reg, uint32_t *value)
{
    rage128_t *s = rage128_from_device(device);
    switch (reg) {
    // Bit 7 of the command half reads as set whatever the stored command holds.
    case 0x04:
        *value = (uint32_t)device->cfg.command | (uint32_t)device->cfg.status << 16 | 0x80;
        return true;
    case 0x3C:
        *value = (uint32_t)device->cfg.interrupt_line | (uint32_t)device->id->interrupt_pin << 8 |
                 8u << 16;
        return true;
    case 0x50:
        *value = 0x00105C02;
        return true;
    case 0x54:
        *value = 0x1F000203;
        return true;
    case 0x58:
        *value = s ? s->agp_command : 0x200;
        return true;
    case 0x5C:
        *value = 0x02010001;
        return true;
    case 0x60:
        *value = s ? s->power_state : 0;
        return true;
    default:
        return false;
    }
}

bool config_write(pci_device_t *device, int reg, int lane, uint8_t byte)
{
    rage128_t *s = rage128_from_device(device);
    switch (reg) {
    case 0x58:
        // Replaces one byte of the word and keeps the other three: lane 1 with 0x12 turns
        // 0x00000200 into 0x00001200.
        if (s)
            s->agp_command = (s->agp_command & ~(0xFFu << 8 * lane)) | (uint32_t)byte << 8 * lane;
        return true;
    case 0x60:
        // Two bits of the lowest byte are kept, so the power state stays within 0 to 3. Writes to
        // the other lanes are accepted without effect.
        if (s && lane == 0)
            s->power_state = byte & 3;
        return true;
    // Read-only words: returning true claims the write, and nothing is stored.
    case 0x50:
    case 0x54:
    case 0x5C:
        return true;
    default:
        return false;
    }
}

// Copies the state's fields into the record image (save) or out of it.
void transfer(rage128_t *s, uint8_t *b, bool save)
{
    // Words go through little-endian helpers so that the record does not depend on the host's byte
    // order; raw is for byte data, where order is not an issue.
    auto word = [&](size_t at, uint32_t &field) {
        if (save)
            ckpt_put_le(b + at, field, 4);
        else
            field = (uint32_t)ckpt_get_le(b + at, 4);
    };
    auto raw = [&](size_t at, void *field, size_t size) {
        if (save)
            std::memcpy(b + at, field, size);
        else
            std::memcpy(field, b + at, size);
    };
    for (uint32_t i = 0; i < R128_REGS; i++)
        word(CK_REGS + 4 * i, s->regs[i]);
    for (uint32_t i = 0; i < 64; i++)
        word(CK_PLL + 4 * i, s->pll[i]);
    word(CK_AGP, s->agp_command);
    word(CK_POWER, s->power_state);
    raw(CK_PALETTE, s->palette, sizeof s->palette);
    raw(CK_PALETTE_WRITE, &s->palette_write, 1);
    raw(CK_PALETTE_READ, &s->palette_read, 1);
    rage128_ddc_t &d = s->ddc;
    // The order of this list is part of the stored layout. state lands at 9230 and prev_data at
    // 9239, with prev_clock at CK_DDC_LINES, which the static_assert in checkpoint_save ties to
    // CK_DDC + 8.
    uint8_t *ddc[] = {&d.state,     &d.shift,    &d.count,    &d.offset,     &d.address_phase,
                      &d.read_mode, &d.pull_low, &d.host_ack, &d.prev_clock, &d.prev_data};
    for (size_t i = 0; i < 10; i++)
        raw(CK_DDC + i, ddc[i], 1);
    raw(CK_HOSTDATA, s->hostdata, 32);
    raw(CK_HOSTDATA_TAIL, s->hostdata + 32, 4);
    raw(CK_TABLE3D, s->table3d, sizeof s->table3d);
    raw(CK_FLAG3D, &s->flag3d, 1);
    word(CK_SCANOUT, s->scanout_base);
    raw(CK_FLIP, &s->flip_pending, 1);
}

void checkpoint_save(pci_device_t *device, checkpoint_t *stream)
{
    rage128_t *s = rage128_from_device(device);
    if (!s)
        return;
    static_assert(CK_DDC_LINES == CK_DDC + 8);
    // Zeroed so that the unused bytes, such as the three after CK_FLAG3D, are written as 0.
    uint8_t *b = static_cast<uint8_t *>(std::calloc(1, CK_SIZE));
    if (!b) {
        ckpt_fail(stream);
        return;
    }
    transfer(s, b, true);
    // Stored outside transfer, so loading can compare the saved size without overwriting the size
    // of this card's real allocation.
    ckpt_put_le(b + CK_VRAM_SIZE, s->vram_size, 4);
    ckpt_write(stream, b, CK_SIZE, nullptr, __FILE__, __LINE__);
    std::free(b);
    ckpt_write(stream, s->cce, sizeof s->cce, nullptr, __FILE__, __LINE__);
    // Brings GPU-held contents back into s->vram before that array is written out.
    if (s->gpu)
        rage128_gpu_readback_all(s->gpu);
    ckpt_write(stream, s->vram, s->vram_size, nullptr, __FILE__, __LINE__);
}

void checkpoint_load(pci_device_t *device, checkpoint_t *stream)
{
    rage128_t *s = rage128_from_device(device);
    if (!s)
        return;
    uint8_t *b = static_cast<uint8_t *>(std::calloc(1, CK_SIZE));
    if (!b) {
        ckpt_fail(stream);
        return;
    }
    ckpt_read(stream, b, CK_SIZE, nullptr, __FILE__, __LINE__);
    // The record is read into a scratch buffer, so a failed read returns before the card's state
    // has been changed.
    if (ckpt_failed(stream)) {
        std::free(b);
        return;
    }
    uint32_t saved_size = (uint32_t)ckpt_get_le(b + CK_VRAM_SIZE, 4);
    transfer(s, b, false);
    std::free(b);
    // Folds any non-zero stored byte to 1.
    s->flip_pending = s->flip_pending != 0;
    // Not part of the record, so it is dropped instead of keeping a value from before the restore.
    s->setup3d_valid = 0;
    ckpt_read(stream, s->cce, sizeof s->cce, nullptr, __FILE__, __LINE__);
    // The block is checked before use. A rejected one is cleared and fails the stream, and the
    // function returns before it reads the video memory; the registers from the record are already
    // in place by then.
    if (!ckpt_failed(stream) && !rage128_cce_restorable(s)) {
        log_printf(rage128_log(), 0,
                   "Rage 128: restore: the checkpoint's command-processor block is out of range");
        rage128_cce_clear(s);
        ckpt_fail(stream);
    }
    if (ckpt_failed(stream))
        return;
    // Disengaged before the video memory is replaced underneath it.
    if (s->gpu)
        rage128_gpu_disengage(s->gpu, 1);
    if (saved_size != s->vram_size)
        log_printf(rage128_log(), 0,
                   "Rage 128: restore: checkpoint VRAM is %u bytes, this card has %u", saved_size,
                   s->vram_size);
    ckpt_read(stream, s->vram, s->vram_size, nullptr, __FILE__, __LINE__);
    // The colour table, display mode and interrupt line follow from restored state and are not in
    // the checkpoint, so they are recomputed once everything else is loaded.
    rage128_colour_table_rebuild(s);
    rage128_mode_update(s);
    rage128_irq_update(s);
}

}  // namespace
