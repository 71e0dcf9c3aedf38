// Sonora, the V8's successor: RAM in 16 MB banks, the VRAM at $60B00000, a
// CPU-ID register and video registers of its own in place of the RBV's
// monitor register.
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/system.h"
#include "machines/mdu/mdu.h"
#include "machines/v8/v8.h"

namespace {

constexpr uint32_t kVramBase = 0x60B00000;
constexpr uint32_t kRamSpan = 0x05000000;  // the 80 MB the decoder answers for
constexpr uint32_t kBank = 0x01000000;

constexpr uint8_t kRouteRegs = MDU_ROUTE_COUNT;
// These two routes are numbered just past the shared MDU ones; sonora_map fills in their device
// slots.
constexpr uint8_t kRouteVideo = MDU_ROUTE_COUNT + 1;

constexpr uint32_t kScsiFixed = 0x201u << 16;  // reads offset 0, writes offset $201

// Offsets $26004 to $2600F also lie inside the wider sonora_via2 range, and the narrow row stands
// ahead of it. The empty row closes the table.
constexpr io_island_window_t kWindows[] = {
    {0x00000, 0x01FFF, MDU_ROUTE_VIA1, 16, IO_ISLAND_EVEN, 0, "via1", 1},
    {0x04000, 0x05FFF, MDU_ROUTE_SCC, 2, IO_ISLAND_OFFSET, 0, "scc", 0},
    {0x06000, 0x07FFF, MDU_ROUTE_SCSI, 2, IO_ISLAND_FIXED, kScsiFixed, "scsi_drq", 0},
    {0x0A000, 0x0BFFF, MDU_ROUTE_NONE, 2, IO_ISLAND_OFFSET, 0, "sonic", 0, 1},
    {0x10000, 0x11FFF, MDU_ROUTE_SCSI, 2, IO_ISLAND_OFFSET, 0, "scsi_reg", 0},
    {0x12000, 0x13FFF, MDU_ROUTE_SCSI, 2, IO_ISLAND_FIXED, kScsiFixed, "scsi_blind", 0},
    {0x14000, 0x15FFF, MDU_ROUTE_ASC, 2, IO_ISLAND_OFFSET, 0, "asc", 0},
    {0x16000, 0x17FFF, MDU_ROUTE_FLOPPY, 2, IO_ISLAND_VIA, 0, "swim2", 0},
    {0x24000, 0x25FFF, MDU_ROUTE_VDAC, 2, IO_ISLAND_OFFSET, 0, "ariel", 0},
    {0x26004, 0x2600F, kRouteRegs, 2, IO_ISLAND_OFFSET, 0, "sonora_regs", 0},
    {0x26000, 0x27FFF, MDU_ROUTE_RBV, 2, IO_ISLAND_OFFSET, 0, "sonora_via2", 0},
    {0x28000, 0x28003, kRouteVideo, 2, IO_ISLAND_OFFSET, 0, "sonora_video", 0},
    {},
};

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

config_t *machine_of(void *data)
{
    return static_cast<config_t *>(data);
}

uint8_t regs_read8(void *d, uint32_t o)
{
    return sonora_reg_read(machine_of(d), o);
}
void regs_write8(void *d, uint32_t o, uint8_t v)
{
    sonora_reg_write(machine_of(d), o, v);
}
uint8_t video_read8(void *d, uint32_t o)
{
    return sonora_video_read(machine_of(d), o);
}
void video_write8(void *d, uint32_t o, uint8_t v)
{
    sonora_video_write(machine_of(d), o, v);
}

// Callback for the ROM overlay. While the overlay is active v8_decode_write only stores its value,
// so RAM has to be mapped from the stored one afterwards.
void restore_ram(config_t *m)
{
    sonora_ram_map(m, v8_board(m)->decode);
}

// Takes byte counts and turns them into pages. All three must be multiples of the page size, since
// the shift drops any remainder.
void map_pages(uint32_t first, uint32_t count, uint8_t *host, uint32_t wrap)
{
    board_map_pages(first >> MEMORY_PAGE_SHIFT, count >> MEMORY_PAGE_SHIFT, host,
                    wrap >> MEMORY_PAGE_SHIFT, memory_map_ram_page, true);
}

}  // namespace

const v8_variant_t v8_variant_sonora = {
    {"Sonora", V8_ROM_BASE, V8_IO_BASE, kWindows, 0x3FFFF, 0xFF, 0xFE000000, 0xFEFFFFFF, 0, 0, 0},
    sonora_ram_setup,
    sonora_ram_map,
    sonora_map,
    sonora_reset,
    sonora_save,
    sonora_restore,
    kVramBase,
    1,
    0};

// Lays the soldered RAM at the start of the machine's buffer with the SIMM right behind it: 36 MB
// with 4 MB soldered gives a 32 MB SIMM at offset 4 MB. A total no larger than the soldered size
// leaves the SIMM at zero bytes.
int sonora_ram_setup(config_t *m)
{
    v8_board_t *b = v8_board(m);
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    b->soldered_bytes = v8_desc(m)->soldered;
    b->simm_bytes = m->ram_size > b->soldered_bytes ? m->ram_size - b->soldered_bytes : 0;
    b->soldered = ram;
    b->simm = ram + b->soldered_bytes;
    b->sonora_sense = 7;
    log_printf(board_log(), 1, "%s RAM: %u KB soldered + %u KB SIMM", "Sonora",
               b->soldered_bytes / 1024, b->simm_bytes / 1024);
    return 0;
}

void sonora_ram_map(config_t *m, uint8_t v)
{
    v8_board_t *b = v8_board(m);
    // The whole span is unmapped first, so that no page of an earlier setting survives when the
    // new one covers less.
    for (uint32_t a = 0; a < kRamSpan; a += MEMORY_PAGE_SIZE)
        memory_unmap_page(a >> MEMORY_PAGE_SHIFT);
    const uint32_t simm = b->simm_bytes;
    // With all three low bits set, every bank starts on its own 16 MB boundary. A SIMM of 2, 8 or
    // 32 MB is treated as two equal banks: 8 MB becomes 4 MB at $01000000 and 4 MB at $02000000.
    // Other sizes form one bank at $01000000, and with no SIMM both tests below fail.
    if ((v & 7) == 7) {
        map_pages(0, kBank, b->soldered, b->soldered_bytes);
        uint32_t half = simm;
        if (simm == 2 * V8_MB || simm == 8 * V8_MB || simm == 32 * V8_MB)
            half /= 2;
        if (half)
            map_pages(kBank, kBank, b->simm, half);
        if (half < simm)
            map_pages(2 * kBank, kBank, b->simm + half, simm - half);
    } else {
        map_pages(0, b->soldered_bytes, b->soldered, b->soldered_bytes);
        // Otherwise the SIMM follows the soldered RAM without a gap, cut to a window of 512 KB
        // shifted left by the code: 1 gives 1 MB, 3 gives 4 MB and 6 gives 32 MB. Code 0 hides the
        // SIMM. An 8 MB SIMM under code 3 shows only its first 4 MB.
        uint32_t window = (v & 7) ? (512 * 1024u) << (v & 7) : 0;
        uint32_t size = window < simm ? window : simm;
        if (size)
            map_pages(b->soldered_bytes, size, b->simm, size);
    }
    // Kept so that restore_ram, sonora_restore and the checkpoint can repeat this mapping.
    b->decode = v;
}

void sonora_map(config_t *m)
{
    v8_board_t *b = v8_board(m);
    memory_t *mem = m->memory;
    // The island keeps the addresses of these two handler tables, so they can be filled in just
    // below, but they must live as long as the board does.
    b->island.devices[kRouteRegs] = {&b->sonora_regs_ops, m};
    b->island.devices[kRouteVideo] = {&b->sonora_video_ops, m};
    b->sonora_regs_ops = {};
    b->sonora_regs_ops.read8 = regs_read8;
    // A register read only indexes an array and changes nothing, so the same function serves as
    // the peek.
    b->sonora_regs_ops.peek8 = regs_read8;
    b->sonora_regs_ops.write8 = regs_write8;
    b->sonora_video_ops = {};
    b->sonora_video_ops.read8 = video_read8;
    b->sonora_video_ops.write8 = video_write8;
    memory_map_add(mem, V8_ISLAND, V8_ISLAND_SIZE, "I/O", &b->island_ops, &b->island);
    cpuid_init(&b->cpuid, mem, v8_desc(m)->cpuid);
    if (uint8_t *vram = b->video.vram) {
        uint32_t size = b->video.setup.vram_bytes;
        map_pages(kVramBase, size, vram, size);
        memory_map_host_region(mem, "sonora_vram", vram, kVramBase, size, 1);
    }
    rom_overlay_init_aperture(&b->overlay, m, V8_ROM_BASE, V8_IO_BASE, restore_ram, "Sonora");
    memory_map_add(mem, V8_ROM_BASE, V8_IO_BASE - V8_ROM_BASE, "ROM aperture",
                   &b->overlay.aperture_handlers, &b->overlay);
    // Switched on last, once the overlay has its RAM callback and its aperture is in the memory
    // map.
    rom_overlay_on(&b->overlay);
}

uint8_t sonora_reg_read(config_t *m, uint32_t offset)
{
    // The modulo keeps the index inside the array whatever offset arrives.
    return v8_board(m)->sonora_regs[offset % SONORA_REGS];
}

void sonora_reg_write(config_t *m, uint32_t offset, uint8_t value)
{
    v8_board(m)->sonora_regs[offset % SONORA_REGS] = value;
    // Offsets count from the window's start at $26004, so 4 is added to log the register's place
    // in the $26000 block.
    log_printf(board_log(), 2, "Sonora register $%02X = $%02X", offset + 4, value);
}

uint8_t sonora_video_read(config_t *m, uint32_t offset)
{
    v8_board_t *b = v8_board(m);
    switch (offset) {
    case 0:
        return b->sonora_mode;
    case 1:
        return b->sonora_depth;
    // The low three bits return what was last written and bits 4-6 the monitor's sense lines
    // masked by it. With sense 6 and 3 written, 6 & 3 is 2 and the result is $23.
    case 2: {
        uint8_t d = b->sonora_sense & 7;
        return (uint8_t)(((v8_video_sense(&b->video) & d) << 4) | d);
    }
    default:
        return 0xFF;
    }
}

void sonora_video_write(config_t *m, uint32_t offset, uint8_t value)
{
    v8_board_t *b = v8_board(m);
    switch (offset) {
    case 0:
        b->sonora_mode = value;
        log_printf(board_log(), 2, "Sonora video mode = $%02X", value);
        // One write sets two things: the low four bits choose the monitor and bit 7 blanks the
        // screen, so $86 selects monitor 6 and blanks it.
        v8_video_set_monitor(&b->video, value & 0xF);
        v8_video_set_blank(&b->video, value >> 7);
        return;
    case 1:
        b->sonora_depth = value;
        log_printf(board_log(), 2, "Sonora video depth = $%02X", value);
        v8_video_set_depth(&b->video, value & 7);
        return;
    case 2:
        b->sonora_sense = value;
        return;
    default:
        return;
    }
}

// Leaves the RAM decode value alone; v8_reset_devices clears that itself after this call.
void sonora_reset(config_t *m)
{
    v8_board_t *b = v8_board(m);
    std::memset(b->sonora_regs, 0, sizeof b->sonora_regs);
    b->sonora_mode = b->sonora_depth = 0;
    b->sonora_sense = 7;
    v8_video_reset(&b->video);
}

void sonora_save(config_t *m, checkpoint_t *stream)
{
    v8_board_t *b = v8_board(m);
    uint8_t block[SONORA_SAVED];
    // The fixed indices below assume 12 registers at the front of the block. sonora_restore reads
    // the same layout, so the two must change together.
    std::memcpy(block, b->sonora_regs, SONORA_REGS);
    block[12] = b->sonora_mode;
    block[13] = b->sonora_depth;
    block[14] = b->sonora_sense;
    ckpt_write(stream, block, sizeof block, nullptr, __FILE__, __LINE__);
}

void sonora_restore(config_t *m, checkpoint_t *stream)
{
    v8_board_t *b = v8_board(m);
    uint8_t block[SONORA_SAVED];
    ckpt_read(stream, block, sizeof block, nullptr, __FILE__, __LINE__);
    // After a failed read the block cannot be relied on, so the board keeps the state it had.
    if (ckpt_failed(stream))
        return;
    std::memcpy(b->sonora_regs, block, SONORA_REGS);
    // The fields are set directly, without the video calls sonora_video_write makes; restore_part
    // restores the video state itself right after this.
    b->sonora_mode = block[12];
    b->sonora_depth = block[13];
    b->sonora_sense = block[14];
    // With the overlay still active, RAM stays unmapped here and is left to the overlay's
    // callback.
    if (!b->overlay.active)
        sonora_ram_map(m, b->decode);
}
