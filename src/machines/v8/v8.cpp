/*
 * Builds, resets, saves and tears down the board shared by the V8 and Sonora machines, and holds
 * the V8's own RAM decoding and memory map. v8_create allocates the board state and the common
 * core, then build_board adds RAM, devices, video, RBV, MMU and I/O island in an order where later
 * steps use earlier results. Whatever differs between the two ASICs goes through the v8_variant_t
 * table, whose reset, save and restore slots may be null. The RAM decode value is shared by the
 * RBV hook, the overlay callback and the checkpoint; while the ROM overlay is active it is stored
 * but not mapped.
 */
#include "machines/v8/v8.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/egret.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/peripherals/sound/asc.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/mdu/mdu.h"
#include "machines/mdu/rbv.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"
#include "machines/runtime/mmu_checkpoint.h"

namespace {

constexpr uint32_t kVramBase = 0x50F40000;
constexpr uint32_t kVramEnd = 0x50FC0000;
// The island and VRAM addresses for 24-bit mode are the 32-bit ones cut to their low 24 bits:
// $50F40000 becomes $F40000.
constexpr uint32_t kIsland24 = 0xF00000;
constexpr uint32_t kVram24 = 0xF40000;
constexpr uint32_t kVram24End = 0xFC0000;
constexpr uint32_t kRom24 = 0xA00000;
constexpr uint32_t kRom24End = 0xE00000;
constexpr uint32_t kRamTop = 0xA00000;        // the 10 MB the V8 decodes
constexpr uint32_t kSolderedHigh = 0x800000;  // the soldered RAM's last 2 MB from here
constexpr uint64_t kBusErrorWindow = memory_bus_error_window(0xFE000000, 0xFEFFFFFF);

enum : uint8_t {
    kRouteVia1,
    kRouteNone,
    kRouteScc,
    kRouteScsi,
    kRouteAsc,
    kRouteFloppy,
    kRouteRbv,
    kRouteDac
};

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

uint32_t pages(uint32_t bytes)
{
    return bytes >> MEMORY_PAGE_SHIFT;
}

// Port 1 belongs to the Cuda or Egret and goes no further even when neither exists yet. On port 0
// only bit 5 is used, as the floppy's select line.
void via1_port_out(void *user, int port, uint8_t value)
{
    config_t *m = static_cast<config_t *>(user);
    v8_board_t *b = v8_board(m);
    if (port == 1) {
        if (b && b->cuda)
            cuda_via_port_output(b->cuda, port, value);
        else if (b && b->egret)
            egret_via_port_output(b->egret, port, value);
        return;
    }
    if (m->floppy)
        floppy_set_sel(m->floppy, (value >> 5) & 1);
}

void via1_shift_out(void *user, uint8_t byte)
{
    v8_board_t *b = v8_board(static_cast<config_t *>(user));
    if (b && b->cuda)
        cuda_receive_byte(b->cuda, byte);
    else if (b && b->egret)
        egret_receive_byte(b->egret, byte);
}

// Connected only when the variant keeps its depth outside the ASIC's own registers; Sonora sets
// the depth from sonora_video_write instead.
void depth_hook(void *user, int depth)
{
    v8_video_set_depth(&v8_board(static_cast<config_t *>(user))->video, depth);
}

void video_off_hook(void *user, int off)
{
    v8_video_set_blank(&v8_board(static_cast<config_t *>(user))->video, off);
}

void decode_hook(void *user, int value)
{
    v8_decode_write(static_cast<config_t *>(user), (uint8_t)value);
}

// Bit 3 of the RBV's data B register selects 32-bit addresses when set and 24-bit ones when clear.
// Without an RBV the full width is used.
void apply_address_mask(config_t *m)
{
    v8_board_t *b = v8_board(m);
    bool wide = !b->rbv || (rbv_get_datab(b->rbv) & 8);
    memory_set_address_mask(m->memory, wide ? 0xFFFFFFFF : 0xFFFFFF, kBusErrorWindow);
}

// The value passed in is ignored because the register is read back from the RBV.
void datab_hook(void *user, int)
{
    apply_address_mask(static_cast<config_t *>(user));
}

void restore_ram(config_t *m)
{
    v8_variant(m)->ram_map(m, v8_board(m)->decode);
}

// Must run after the variant's RAM setup, because the soldered RAM's pointer and size are copied
// into the video setup here.
int build_video(config_t *m, checkpoint_t *stream)
{
    v8_board_t *b = v8_board(m);
    const v8_board_desc_t *d = v8_desc(m);
    const v8_variant_t *var = v8_variant(m);
    v8_video_setup_t setup = {};
    setup.asic = var->island.name;
    // A screen held in main RAM gets no VRAM, and the mapping code then skips every VRAM window.
    setup.vram_bytes = d->screen_in_ram ? 0 : d->vram;
    setup.screen_in_ram = (uint8_t)d->screen_in_ram;
    setup.screen_address = d->screen_address;
    // The descriptor packs the size as width in the high half and height in the low half; zero in
    // both means no built-in screen.
    setup.builtin_width = d->screen >> 16;
    setup.builtin_height = d->screen & 0xFFFF;
    setup.builtin_sense = (uint8_t)v8_desc_sense(d);
    setup.grey = (uint8_t)v8_desc_grey(d);
    setup.vram_base = var->vram_base;
    setup.regs_in_asic = var->regs_in_asic;
    setup.ram = memory_buffer_ptr(m->memory, 0);
    setup.ram_bytes = m->ram_size;
    setup.soldered = b->soldered;
    setup.soldered_bytes = b->soldered_bytes;
    if (v8_video_init(&b->video, &setup, m->configuration.builtin_sense, stream) < 0) {
        log_printf(board_log(), 0, "Error: out of memory constructing the %s video", setup.asic);
        return -1;
    }
    return 0;
}

// Reads back exactly what v8_save wrote, in the same order. It runs after the variant's map call,
// which leaves the overlay on, so only a saved 0 needs any action.
void restore_part(config_t *m, checkpoint_t *stream)
{
    v8_board_t *b = v8_board(m);
    uint8_t overlay = 1, decode = 0;
    ckpt_read(stream, &overlay, 1, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &decode, 1, nullptr, __FILE__, __LINE__);
    // Set before the variant's restore and before the overlay goes off, since both may map RAM
    // from it.
    b->decode = decode;
    // This part of the soldered RAM lies outside the machine's main buffer, so it is stored here.
    // Whether it exists depends on the RAM size, which must match between save and restore.
    if (b->extra)
        ckpt_read(stream, b->extra, b->soldered_bytes - 2 * V8_MB, nullptr, __FILE__, __LINE__);
    if (v8_variant(m)->restore)
        v8_variant(m)->restore(m, stream);
    v8_video_restore(&b->video, stream);
    if (!overlay)
        rom_overlay_off(&b->overlay);
}

int build_board(config_t *m, checkpoint_t *stream)
{
    v8_board_t *b = v8_board(m);
    const v8_board_desc_t *d = v8_desc(m);
    const v8_variant_t *var = v8_variant(m);
    // Four bits of the model's ID become input pins of port 0. An ID of $54 sets pins 6, 4 and 2
    // high and pin 1 low.
    for (int bit : {6, 4, 2, 1})
        via_set_input_pin(m->via1, 0, bit, (d->via1_id >> bit) & 1);
    // Both lines idle high; v8_frame_hook later pulses the first of them low.
    via_set_control_line(m->via1, 0, 0, 1);
    via_set_control_line(m->via1, 1, 0, 1);
    if (var->ram_setup(m) < 0)
        return -1;

    const mdu_io_desc_t io = {(uint8_t)(v8_desc_cuda(d) ? MDU_ADB_CUDA : MDU_ADB_EGRET),
                              (uint8_t)v8_desc_asc(d), 1};
    if (mdu_build_devices(m, stream, &io, &b->asc, &b->egret, &b->cuda) < 0)
        return -1;
    if (build_video(m, stream) < 0)
        return -1;

    machine_parts_begin(&m->parts, stream, "rbv");
    // The RBV is given the monitor sense at construction, so the video has to exist by now.
    b->rbv = rbv_init(RBV_VARIANT_V8, v8_video_sense(&b->video), stream);
    if (!b->rbv) {
        log_printf(board_log(), 0, "Error: out of memory constructing the RBV");
        // A part that was begun has to be cancelled on failure, as it never reaches registration.
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "rbv", rbv_save, b->rbv);
    mdu_wire_rbv(m, b->rbv, b->asc);

    // Sonora has its own depth and blanking registers, so the RBV must not drive them there. With
    // no VRAM the RBV's video-off signal is left unconnected too.
    if (!var->regs_in_asic) {
        rbv_set_depth_callback(b->rbv, depth_hook, m);
        if (b->video.vram)
            rbv_set_video_off_callback(b->rbv, video_off_hook, m);
    }
    // Connected for both variants: this is the path by which software changes the RAM layout.
    rbv_set_exp_callback(b->rbv, decode_hook, m);
    if (d->switch24)
        rbv_set_datab_callback(b->rbv, datab_hook, m);

    b->mmu = m68k_board_build_pmmu(m, var->island.rom_base, var->island.io_base);
    if (b->mmu && var->mmu_ram_window)
        b->mmu->ram_window_end = var->mmu_ram_window;

    m68k_board_io_island_init(&b->island, m, &var->island);
    // The island's region starts at $50F00000, not at the I/O base.
    b->island.io_base = V8_ISLAND;
    mdu_island_devices(&b->island, m, b->asc, b->rbv);
    b->island.devices[MDU_ROUTE_VDAC] = {v8_video_dac_ops(), &b->video};
    // The handlers, the island and its devices are prepared before the map call, which registers
    // them with the memory and, for Sonora, adds two more devices.
    io_island_handlers_init(&b->island_ops);
    var->map(m);

    machine_parts_begin(&m->parts, stream, "v8");
    // Restoring may turn the overlay off and remap RAM, so the memory map has to be complete
    // first.
    if (stream)
        restore_part(m, stream);
    machine_parts_register(&m->parts, stream, "v8", v8_save, m);
    // Applied after the RBV and the board are restored, so the mask follows the data B value now
    // in force.
    if (d->switch24)
        apply_address_mask(m);
    machine_checkpoint_mmu(m, stream, b->mmu, m->via1, nullptr);
    return 0;
}

// Lets a caller list the monitors by counting up from 0 until false comes back. The outputs are
// left untouched on false.
bool monitor_at(const char *const *names, const uint8_t *senses, int count, int index,
                const char **monitor, uint8_t *sense)
{
    if (index < 0 || index >= count)
        return false;
    *monitor = names[index];
    *sense = senses[index];
    return true;
}

constexpr const char *kExternal[] = {"13in_rgb", "12in_rgb"};
// Paired by index with the names above. The lookups below use a literal count of 2, so a new
// monitor means changing both arrays and both counts.
constexpr uint8_t kExternalSense[] = {6, 2};

}  // namespace

// ---- Descriptors ---------------------------------------------------------------

namespace {

// Packs four small fields into one word, with the second lowest byte fixed at $E8: bytes(2, 0, 1)
// is $0200E801.
constexpr uint32_t bytes(uint32_t sense, uint32_t grey, uint32_t cuda)
{
    return sense << 24 | grey << 16 | 0xE8u << 8 | cuda;
}

// Each side must fit in 16 bits: 512 by 342 becomes $02000156, which build_video splits again.
constexpr uint32_t screen(uint32_t width, uint32_t height)
{
    return width << 16 | height;
}

}  // namespace

const v8_board_desc_t v8_desc_lc = {V8_ASIC_V8, 0x54, 2 * V8_MB,      0, 0x40000,
                                    0,          0,    bytes(0, 0, 0), 1, 0};
const v8_board_desc_t v8_desc_lcii = {V8_ASIC_V8, 0x54, 4 * V8_MB,      0, 0x40000,
                                      0,          0,    bytes(0, 0, 0), 0, 0};
// The screen at $9F9A80 lies in main RAM above $800000, where v8_ram_map always places the last 2
// MB of soldered RAM, so no decode value can move it.
const v8_board_desc_t v8_desc_classicii = {
    V8_ASIC_V8, 0x12, 2 * V8_MB, 1, 0, 0x9F9A80, screen(512, 342), bytes(7, 1, 0), 0, 0};
const v8_board_desc_t v8_desc_colorclassic = {
    V8_ASIC_V8, 0x02, 4 * V8_MB, 0, 0x40000, 0, screen(512, 384), bytes(2, 0, 1), 0, 0};
const v8_board_desc_t v8_desc_lciii = {V8_ASIC_SONORA, 0, 4 * V8_MB, 0, 0x80000, 0, 0,
                                       bytes(0, 0, 0), 0, 0xA55A0001};
const v8_board_desc_t v8_desc_lciiip = {V8_ASIC_SONORA, 0, 4 * V8_MB, 0, 0x80000, 0, 0,
                                        bytes(0, 0, 0), 0, 0xA55A0003};
const v8_board_desc_t v8_desc_lc520 = {
    V8_ASIC_SONORA, 0, 4 * V8_MB, 0, 0x80000, 0, screen(640, 480), bytes(6, 0, 1), 0, 0xA55A0100};
const v8_board_desc_t v8_desc_lc550 = {
    V8_ASIC_SONORA, 0, 4 * V8_MB, 0, 0x80000, 0, screen(640, 480), bytes(6, 0, 1), 0, 0xA55A0101};
const v8_board_desc_t v8_desc_colorclassicii = {
    V8_ASIC_SONORA, 0, 4 * V8_MB, 0, 0x80000, 0, screen(512, 384), bytes(2, 0, 1), 0, 0xA55A0101};

// The three null slots are reset, save and restore: the V8 has no such state beyond what the
// common code handles, and the callers test for null.
const v8_variant_t v8_variant_v8 = {
    {"V8", V8_ROM_BASE, V8_IO_BASE, mdu_windows, 0x3FFFF, 0xFF, 0xFE000000, 0xFEFFFFFF, 0, 0, 0},
    v8_ram_setup,
    v8_ram_map,
    v8_map,
    nullptr,
    nullptr,
    nullptr,
    kVramBase,
    0,
    0x1000000};

bool v8_monitor_at(int index, const char **monitor, uint8_t *sense)
{
    return monitor_at(kExternal, kExternalSense, 2, index, monitor, sense);
}

// A null or unknown name returns false and leaves the sense value alone.
bool v8_monitor_sense(const char *monitor, uint8_t *sense)
{
    for (int i = 0; i < 2; i++)
        if (monitor && std::strcmp(monitor, kExternal[i]) == 0) {
            *sense = kExternalSense[i];
            return true;
        }
    return false;
}

bool v8_compact9_at(int index, const char **monitor, uint8_t *sense)
{
    static constexpr const char *names[] = {"compact_9in"};
    static constexpr uint8_t senses[] = {7};
    return monitor_at(names, senses, 1, index, monitor, sense);
}

bool v8_compact10_at(int index, const char **monitor, uint8_t *sense)
{
    static constexpr const char *names[] = {"compact_10in_color"};
    static constexpr uint8_t senses[] = {2};
    return monitor_at(names, senses, 1, index, monitor, sense);
}

bool v8_color14_at(int index, const char **monitor, uint8_t *sense)
{
    static constexpr const char *names[] = {"builtin_14in_color"};
    static constexpr uint8_t senses[] = {6};
    return monitor_at(names, senses, 1, index, monitor, sense);
}

// ---- Board -----------------------------------------------------------------------

v8_board_t *v8_board(config_t *m)
{
    return static_cast<v8_board_t *>(m->board);
}

const v8_board_desc_t *v8_desc(const config_t *m)
{
    return static_cast<const v8_board_desc_t *>(m->model->board);
}

const v8_variant_t *v8_variant(const config_t *m)
{
    // Any ASIC code other than Sonora's is treated as a V8.
    return v8_desc(m)->asic == V8_ASIC_SONORA ? &v8_variant_sonora : &v8_variant_v8;
}

// Hides that soldered RAM may lie in two allocations. With 4 MB soldered and the extra block in
// use, offset 1 MB is in the extra block and offset 3 MB is 1 MB into b->soldered. A returned
// pointer is good only up to the end of its own piece.
uint8_t *v8_soldered_host(const v8_board_t *b, uint32_t offset)
{
    if (b->extra)
        return offset < 2 * V8_MB ? b->extra + offset : b->soldered + (offset - 2 * V8_MB);
    return b->soldered + offset;
}

// Places the SIMMs first in the machine's buffer and the soldered RAM behind them, so 6 MB with 4
// MB soldered puts 2 MB of SIMM ahead of the soldered part.
int v8_ram_setup(config_t *m)
{
    v8_board_t *b = v8_board(m);
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    uint32_t installed = m->ram_size;
    b->soldered_bytes = v8_desc(m)->soldered;
    if (installed < 10 * V8_MB || b->soldered_bytes <= 2 * V8_MB) {
        b->simm_bytes = installed > b->soldered_bytes ? installed - b->soldered_bytes : 0;
        b->simm = ram;
        b->soldered = ram + b->simm_bytes;
    } else {
        // At 10 MB with 4 MB soldered, 8 MB of SIMM plus the soldered RAM comes to 12 MB, more
        // than the buffer holds. The buffer keeps only the last 2 MB of soldered RAM, at offset 8
        // MB, and the rest gets a block of its own.
        b->simm_bytes = 8 * V8_MB;
        b->extra = static_cast<uint8_t *>(std::calloc(1, b->soldered_bytes - 2 * V8_MB));
        if (!b->extra) {
            log_printf(board_log(), 0, "Error: out of memory allocating the soldered RAM");
            return -1;
        }
        b->simm = ram;
        b->soldered = ram + 8 * V8_MB;
    }
    log_printf(board_log(), 1, "%s RAM: %u KB SIMMs + %u KB soldered", v8_variant(m)->island.name,
               b->simm_bytes / 1024, b->soldered_bytes / 1024);
    return 0;
}

// Bits 6-7 give the SIMM bank's size and bit 5 the size of the soldered window above it. Value $40
// puts the SIMMs at 0-2 MB and soldered RAM at 2-6 MB, leaves 6-8 MB empty and has the last 2 MB
// of soldered RAM at 8-10 MB.
void v8_ram_map(config_t *m, uint8_t value)
{
    static constexpr uint32_t kBank[] = {0, 2 * V8_MB, 4 * V8_MB, 8 * V8_MB};
    v8_board_t *b = v8_board(m);
    const uint32_t simm_bank = kBank[value >> 6];
    const uint32_t window = value & 0x20 ? 2 * V8_MB : 4 * V8_MB;
    for (uint32_t a = 0; a < kRamTop; a += MEMORY_PAGE_SIZE) {
        // Stays null when nothing answers at the address, and the page is then unmapped, which
        // also clears an earlier mapping.
        uint8_t *host = nullptr;
        // Tested first, so the top 2 MB win over any bank that reaches this far. With 4 MB
        // soldered, address $800000 gives offset 2 MB. Below that, the modulo makes RAM smaller
        // than its window repeat, and the SIMM size is checked for zero before dividing.
        if (a >= kSolderedHigh)
            host = v8_soldered_host(b, b->soldered_bytes + a - kRamTop);
        else if (a < simm_bank)
            host = b->simm_bytes ? b->simm + a % b->simm_bytes : nullptr;
        else if (a < simm_bank + window)
            host = v8_soldered_host(b, (a - simm_bank) % b->soldered_bytes);
        if (host)
            memory_map_ram_page(a >> MEMORY_PAGE_SHIFT, host, true);
        else
            memory_unmap_page(a >> MEMORY_PAGE_SHIFT);
    }
    b->decode = value;
}

// Maps the board twice, at its 32-bit addresses and at its 24-bit ones, both backed by the same
// host memory.
void v8_map(config_t *m)
{
    v8_board_t *b = v8_board(m);
    memory_t *mem = m->memory;
    uint8_t *vram = b->video.vram;
    const uint32_t vram_bytes = vram ? b->video.setup.vram_bytes : 0;
    memory_map_add(mem, V8_ISLAND, V8_ISLAND_SIZE, "I/O", &b->island_ops, &b->island);
    if (vram) {
        // The window is 512 KB, so 256 KB of VRAM appears in it twice; the alias below gives the
        // host region the same repeat.
        board_map_pages(pages(kVramBase), pages(kVramEnd - kVramBase), vram, pages(vram_bytes),
                        memory_map_ram_page, true);
        memory_map_host_region(mem, "v8_vram", vram, kVramBase, vram_bytes, 1);
        if (vram_bytes < 512 * 1024)
            memory_map_host_region_alias(mem, kVramBase + vram_bytes, kVramBase);
    }
    // With 10 MB installed the last 2 MB of soldered RAM already sit at offset 8 MB of the main
    // buffer. With 8 MB or less they lie lower, so $800000 needs a region of its own.
    if (m->ram_size <= 8 * V8_MB)
        memory_map_host_region(mem, "v8_ram_image",
                               v8_soldered_host(b, b->soldered_bytes - 2 * V8_MB), kSolderedHigh,
                               2 * V8_MB, 1);
    memory_map_add(mem, kIsland24, V8_ISLAND_SIZE, "I/O (24-bit)", &b->island_ops, &b->island);
    if (vram)
        board_map_pages(pages(kVram24), pages(kVram24End - kVram24), vram, pages(vram_bytes),
                        memory_map_ram_page, true);
    uint32_t rom_size = memory_rom_size(mem);
    // Besides skipping a missing ROM, this keeps the loop below finite, since its step is the ROM
    // size.
    if (rom_size) {
        memory_map_host_region(mem, "v8_rom_24", memory_rom_ptr(mem), kRom24, rom_size, 0);
        // Repeats the ROM through the aperture: a 1 MB ROM at $A00000 gets aliases at $B00000,
        // $C00000 and $D00000.
        for (uint32_t a = kRom24 + rom_size; a < kRom24End; a += rom_size)
            memory_map_host_region_alias(mem, a, kRom24);
    }
    if (vram) {
        memory_map_host_region(mem, "v8_vram_24", vram, kVram24, vram_bytes, 1);
        if (vram_bytes <= 0x7FFFF)
            memory_map_host_region_alias(mem, kVram24 + vram_bytes, kVram24);
    }
    rom_overlay_init_aperture(&b->overlay, m, kRom24, kRom24End, restore_ram,
                              v8_variant(m)->island.name);
    // One overlay serves both ROM apertures, the 24-bit one and the 32-bit one, through the same
    // handlers.
    rom_overlay_set_second_window(&b->overlay, V8_ROM_BASE, V8_IO_BASE);
    memory_map_add(mem, kRom24, kRom24End - kRom24, "ROM aperture (24-bit)",
                   &b->overlay.aperture_handlers, &b->overlay);
    memory_map_add(mem, V8_ROM_BASE, V8_IO_BASE - V8_ROM_BASE, "ROM aperture",
                   &b->overlay.aperture_handlers, &b->overlay);
    rom_overlay_on(&b->overlay);
}

// The value is stored in every case, but RAM is remapped only when the overlay is off. Otherwise
// the ROM now covering low memory would be replaced too early.
void v8_decode_write(config_t *m, uint8_t value)
{
    v8_board_t *b = v8_board(m);
    log_printf(board_log(), 2, "%s RAM decode register = $%02X (pc=%08X)",
               v8_variant(m)->island.name, value, m->cpu ? cpu_get_pc(m->cpu) : 0);
    b->decode = value;
    if (!b->overlay.active)
        v8_variant(m)->ram_map(m, value);
}

// The order and sizes here are the checkpoint's format and must match restore_part: overlay,
// decode, extra soldered RAM, variant state, then video.
void v8_save(void *machine, checkpoint_t *stream)
{
    config_t *m = static_cast<config_t *>(machine);
    v8_board_t *b = v8_board(m);
    uint8_t overlay = b->overlay.active;
    ckpt_write(stream, &overlay, 1, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &b->decode, 1, nullptr, __FILE__, __LINE__);
    if (b->extra)
        ckpt_write(stream, b->extra, b->soldered_bytes - 2 * V8_MB, nullptr, __FILE__, __LINE__);
    if (v8_variant(m)->save)
        v8_variant(m)->save(m, stream);
    v8_video_save(&b->video, stream);
}

int v8_create(config_t *m, checkpoint_t *stream)
{
    if (!m->model->board)
        return -1;
    // The memory has to be zeroed: the VIA and reset hooks test the Cuda, Egret and RBV pointers
    // for null and may run before those are built.
    m->board = std::calloc(1, sizeof(v8_board_t));
    if (!m->board) {
        log_printf(board_log(), 0, "Error: out of memory allocating the machine state for %s",
                   m->model->name);
        return -1;
    }
    if (mdu_build_core(m, stream, &v8_variant(m)->island, via1_port_out, via1_shift_out) < 0)
        return -1;
    if (build_board(m, stream) < 0)
        return -1;
    m68k_board_finish(m, stream, &v8_board(m)->island);
    return 0;
}

void v8_reset_devices(config_t *m)
{
    v8_board_t *b = v8_board(m);
    // The common reset also runs when there is no board state, just without an overlay.
    m68k_board_reset_devices(m, b ? &b->overlay : nullptr);
    if (!b)
        return;
    if (v8_variant(m)->reset)
        v8_variant(m)->reset(m);
    if (b->rbv)
        rbv_reset(b->rbv);
    // Only the stored value changes here; no RAM is mapped until the overlay's callback or a new
    // decode write does it.
    b->decode = 0;
    // Comes after the RBV's reset because the mask is read from its data B register.
    if (v8_desc(m)->switch24)
        apply_address_mask(m);
}

void v8_hard_reset(config_t *m)
{
    if (v8_board(m) && v8_board(m)->asc)
        asc_reset(v8_board(m)->asc);
}

void v8_teardown(config_t *m)
{
    v8_board_t *b = v8_board(m);
    if (!b) {
        board_teardown_common(m);
        return;
    }
    v8_video_free(&b->video);
    // Only the extra block is freed here. The soldered and SIMM pointers lead into the machine's
    // main memory buffer or are null, and the video is released before either goes away.
    std::free(b->extra);
    b->extra = nullptr;
    mdu_teardown_devices(m, &b->asc, &b->egret, &b->cuda, &b->rbv, &b->mmu);
}

void v8_frame_hook(config_t *m)
{
    // Low then high gives the VIA one falling and one rising edge per frame, and the line ends at
    // its idle level.
    via_set_control_line(m->via1, 0, 0, 0);
    via_set_control_line(m->via1, 0, 0, 1);
    v8_board_t *b = v8_board(m);
    // The slot interrupt needs an RBV, a display that is showing and a built-in display to report,
    // so a blanked screen raises none.
    if (b && b->rbv && display_shows(&b->video.display) && v8_video_display(&b->video))
        rbv_slot_irq_assert(b->rbv, 0);
    if (b)
        v8_video_mark(&b->video);
    image_flush_all(m);
}

display_t *v8_builtin_display(config_t *m)
{
    v8_board_t *b = v8_board(m);
    // Returns null while there is no board, so a caller may ask before creation or after teardown.
    return b ? v8_video_display(&b->video) : nullptr;
}

const board_ops_t v8_board_ops = {
    .create = v8_create,
    .reset_devices = v8_reset_devices,
    .hard_reset = v8_hard_reset,
    .teardown = v8_teardown,
    .pram_defaults = machine_apply_xpram,
    .frame_hook = v8_frame_hook,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .builtin_display = v8_builtin_display,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
    .bay_device = system_bay_device,
};
