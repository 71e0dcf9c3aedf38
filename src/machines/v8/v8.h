// The V8 family: the LC, LC II, Classic II and Color Classic around the V8
// ASIC, and the LC III, LC III+, LC 520, LC 550 and Color Classic II around
// its successor Sonora. One ASIC holds an RBV-style VIA2, the RAM decoder
// and the built-in video; the family's operations table is v8_board_ops
// (core/board_ops.h) and what differs between the two ASICs is a variant
// record (Sonora's part is sonora.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/video/v8_video.h"
#include "machines/m68k/cpuid.h"
#include "machines/m68k/io_island.h"
#include "machines/m68k/m68k_board.h"

struct asc_t;
struct checkpoint_t;
struct config_t;
struct cuda_t;
struct egret_t;
struct mmu_t;
struct rbv_t;

enum : uint32_t { V8_ASIC_V8 = 0, V8_ASIC_SONORA = 1 };

constexpr uint32_t V8_MB = 1024 * 1024;
constexpr uint32_t V8_ROM_BASE = 0x40000000;
constexpr uint32_t V8_IO_BASE = 0x50000000;
constexpr uint32_t V8_ISLAND = 0x50F00000;  // the I/O island, both ASICs
constexpr uint32_t V8_ISLAND_SIZE = 0x40000;

// The board descriptor of a model row (machine_model_t.board): ten words.
struct v8_board_desc_t {
    uint32_t asic;
    uint32_t via1_id;        // put on VIA1 PA6, PA4, PA2, PA1 from the same bits
    uint32_t soldered;       // bytes of soldered RAM
    uint32_t screen_in_ram;  // the Classic II: no VRAM
    uint32_t vram;           // VRAM bytes
    uint32_t screen_address;
    uint32_t screen;    // width << 16 | height; 0: an external monitor port
    uint32_t bytes;     // sense << 24 | grey palette << 16 | ASC version << 8 | Cuda
    uint32_t switch24;  // RBV RvDataB bit 3 switches 24/32-bit addressing
    uint32_t cpuid;     // Sonora's CPU-ID register
};

constexpr uint32_t v8_desc_sense(const v8_board_desc_t *d)
{
    return d->bytes >> 24;
}
constexpr uint32_t v8_desc_grey(const v8_board_desc_t *d)
{
    return (d->bytes >> 16) & 0xFF;
}
constexpr uint32_t v8_desc_asc(const v8_board_desc_t *d)
{
    return (d->bytes >> 8) & 0xFF;
}
constexpr uint32_t v8_desc_cuda(const v8_board_desc_t *d)
{
    return d->bytes & 0xFF;
}

extern const v8_board_desc_t v8_desc_lc;
extern const v8_board_desc_t v8_desc_lcii;
extern const v8_board_desc_t v8_desc_classicii;
extern const v8_board_desc_t v8_desc_colorclassic;
extern const v8_board_desc_t v8_desc_lciii;
extern const v8_board_desc_t v8_desc_lciiip;
extern const v8_board_desc_t v8_desc_lc520;
extern const v8_board_desc_t v8_desc_lc550;
extern const v8_board_desc_t v8_desc_colorclassicii;

// Monitor enumerators and sense look-ups of the family's built-in video
// records: the external port ("V8", "Sonora") takes the 13" and 12" RGB
// monitors; each built-in screen answers only its own monitor.
bool v8_monitor_at(int index, const char **monitor, uint8_t *sense);
bool v8_monitor_sense(const char *monitor, uint8_t *sense);
bool v8_compact9_at(int index, const char **monitor, uint8_t *sense);
bool v8_compact10_at(int index, const char **monitor, uint8_t *sense);
bool v8_color14_at(int index, const char **monitor, uint8_t *sense);

struct v8_board_t;

// What one ASIC does its own way.
struct v8_variant_t {
    m68k_island_desc_t island;
    int (*ram_setup)(config_t *machine);
    void (*ram_map)(config_t *machine, uint8_t value);
    void (*map)(config_t *machine);
    void (*reset)(config_t *machine);  // NULL: nothing more
    void (*save)(config_t *machine, checkpoint_t *stream);
    void (*restore)(config_t *machine, checkpoint_t *stream);
    uint32_t vram_base;
    uint8_t regs_in_asic;     // the video registers are Sonora's own
    uint32_t mmu_ram_window;  // 0: the model's
};

extern const v8_variant_t v8_variant_v8;
extern const v8_variant_t v8_variant_sonora;

constexpr int SONORA_REGS = 12;
constexpr size_t SONORA_SAVED = 15;

struct v8_board_t {
    asc_t *asc;
    egret_t *egret;
    cuda_t *cuda;
    rbv_t *rbv;
    mmu_t *mmu;
    rom_overlay_t overlay;
    io_island_t island;
    memory_ops_t island_ops;
    uint32_t simm_bytes;
    uint32_t soldered_bytes;
    uint8_t *simm;
    uint8_t *soldered;
    uint8_t *extra;  // the first 2 MB of 4 MB soldered RAM beside 8 MB of SIMMs
    uint8_t decode;
    v8_video_t video;
    // Sonora: registers $04-$0F, then the video mode, depth and sense.
    uint8_t sonora_regs[SONORA_REGS];
    uint8_t sonora_mode;
    uint8_t sonora_depth;
    uint8_t sonora_sense;
    cpuid_t cpuid;
    memory_ops_t sonora_regs_ops;
    memory_ops_t sonora_video_ops;
};

int v8_create(config_t *machine, checkpoint_t *stream);
void v8_reset_devices(config_t *machine);
void v8_hard_reset(config_t *machine);
void v8_teardown(config_t *machine);
void v8_frame_hook(config_t *machine);
display_t *v8_builtin_display(config_t *machine);
// The RBV's register 1: the RAM decode register.
void v8_decode_write(config_t *machine, uint8_t value);
// Host memory of the soldered RAM at a byte offset.
uint8_t *v8_soldered_host(const v8_board_t *board, uint32_t offset);

int v8_ram_setup(config_t *machine);
void v8_ram_map(config_t *machine, uint8_t value);
void v8_map(config_t *machine);
void v8_save(void *machine, checkpoint_t *stream);

int sonora_ram_setup(config_t *machine);
void sonora_ram_map(config_t *machine, uint8_t value);
void sonora_map(config_t *machine);
uint8_t sonora_reg_read(config_t *machine, uint32_t offset);
void sonora_reg_write(config_t *machine, uint32_t offset, uint8_t value);
uint8_t sonora_video_read(config_t *machine, uint32_t offset);
void sonora_video_write(config_t *machine, uint32_t offset, uint8_t value);
void sonora_reset(config_t *machine);
void sonora_save(config_t *machine, checkpoint_t *stream);
void sonora_restore(config_t *machine, checkpoint_t *stream);

v8_board_t *v8_board(config_t *machine);
const v8_board_desc_t *v8_desc(const config_t *machine);
const v8_variant_t *v8_variant(const config_t *machine);
