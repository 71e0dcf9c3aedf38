// The I/O the 68040 boards with DAFB built-in video share (the MCU and
// MEMC families, and the boards built on them): the builders of their two
// VIAs, the NCR 53C96, the SONIC with its station-address PROM, the Apple
// Sound Chip, the SWIM, the DAFB, the YANCC register block, the 68040 MMU
// context and the ROM aperture overlay, the I/O region, and the handlers
// and interrupt callbacks of these devices. A family's board record begins
// with quadra040_board_t; the family gives the models, the order of the
// builders and the memory controller.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/serial/scc.h"
#include "machines/m68k/io_island.h"
#include "machines/m68k/m68k_board.h"

struct asc_t;
struct checkpoint_t;
struct config_t;
struct dafb_t;
struct display_t;
struct mmu_t;
struct scsi_53c96_t;
struct sonic_t;

// Island device routes; the families add the IOPs and the second 53C96.
enum : uint8_t {
    Q040_ROUTE_VIA1 = 0,
    Q040_ROUTE_VIA2 = 1,
    Q040_ROUTE_SCC = 2,
    Q040_ROUTE_PROM = 3,
    Q040_ROUTE_ASC = 4,
    Q040_ROUTE_FLOPPY = 5,
    Q040_ROUTE_SONIC = 6,
    Q040_ROUTE_YANCC = 7,
    Q040_ROUTE_SCC_IOP = 8,
    Q040_ROUTE_SWIM_IOP = 9,
    Q040_ROUTE_MEMORY = 10,  // the family's memory controller window
    Q040_ROUTE_SCSI = 11,
    Q040_ROUTE_SCSI2 = 12,
};

// Slot interrupt mask bits (VIA2 port A).
enum : uint8_t {
    Q040_SLOT_SONIC = 0,  // bit 0
    Q040_SLOT_VIDEO = 6,  // bit 6
};

constexpr uint32_t Q040_ROM_BASE = 0x40000000;
constexpr uint32_t Q040_IO_BASE = 0x50000000;
constexpr uint32_t Q040_IO_SIZE = 0x04000000;
constexpr uint32_t Q040_DAFB_REGS = 0xF9800000;
constexpr uint32_t Q040_SCSI_CLOCK = 25000000;

typedef void (*yancc_irq_fn)(void *user, int level);

// The YANCC register block: 64 registers, the ones read so far, and its
// interrupt (register 7 bit 0 enables, register 10 bit 0 requests).
struct yancc_t {
    uint32_t regs[64];
    uint64_t read_mask;
    const char *name;
    yancc_irq_fn irq;
    void *user;
};

void yancc_init(yancc_t *yancc, const char *name, yancc_irq_fn irq, void *user);
void yancc_reset(yancc_t *yancc);
bool yancc_irq_pending(const yancc_t *yancc);
uint8_t yancc_read(yancc_t *yancc, uint32_t offset, bool peek, uint32_t pc);
void yancc_write(yancc_t *yancc, uint32_t offset, uint8_t value, uint32_t pc);

struct quadra040_board_t {
    const m68k_island_desc_t *island_desc;
    asc_t *asc;
    dafb_t *dafb;
    scsi_53c96_t *scsi96;
    sonic_t *sonic;
    uint8_t sonic_latch;  // the SONIC window's high byte
    const uint8_t *prom;  // the station-address PROM's 8 bytes
    uint8_t slot_mask;    // bit 0 SONIC, 1-5 slots $A-$E, 6 DAFB
    yancc_t yancc;
    rom_overlay_t overlay;
    mmu_t *mmu;
    io_island_t island;
    memory_ops_t island_ops;
};

struct quadra040_video_options_t {
    uint32_t vram;
    uint8_t config_bits;
    uint8_t ac842a;
    uint8_t pcbr1_low;
    uint8_t drq_hooks;
};

extern const uint8_t quadra040_station_prom[8];

quadra040_board_t *quadra040_board(config_t *machine);

// ---- Builders ------------------------------------------------------------------

// Core, "irq", serial, "via1" and "via2"; 0 or -1.
int quadra040_build_base(config_t *machine, checkpoint_t *stream, const m68k_island_desc_t *island,
                         scc_irq_fn scc_irq, via_port_out_fn via1_port, via_shift_out_fn via1_shift,
                         via_port_out_fn via2_port);
void quadra040_via_inputs(config_t *machine, uint8_t id);
void quadra040_build_scsi(config_t *machine, checkpoint_t *stream, void (*irq)(void *, int));
void quadra040_build_io(config_t *machine, checkpoint_t *stream, void (*sonic_irq)(void *, int),
                        void (*sound_irq)(void *, int));
int quadra040_build_video(config_t *machine, checkpoint_t *stream,
                          const quadra040_video_options_t *options, scsi_53c96_t *second);
int quadra040_build_mmu(config_t *machine);
void quadra040_island_init(config_t *machine);
void quadra040_map_io(config_t *machine);
void quadra040_map_video(config_t *machine, const char *name, const memory_ops_t *handlers,
                         void *data);
void quadra040_rom_aperture(config_t *machine, void (*restore)(config_t *), const char *name);
void quadra040_finish(config_t *machine, checkpoint_t *stream);

void quadra040_reset_devices(config_t *machine, bool video);
void quadra040_free_devices(config_t *machine);
void quadra040_resync(config_t *machine);

// ---- Board operations and callbacks ----------------------------------------

void quadra040_frame_hook(config_t *machine);
int quadra040_nubus_irq(config_t *machine, int slot, int level);
display_t *quadra040_builtin_display(config_t *machine);

void quadra040_sound_irq(void *machine, int level);
void quadra040_scsi_irq(void *machine, int level);
void quadra040_sonic_irq(void *machine, int level);
void quadra040_video_irq(void *machine, int level);
void quadra040_yancc_irq(void *machine, int level);
void quadra040_port_out_none(void *machine, int port, uint8_t value);
void quadra040_save_monitor(void *machine, checkpoint_t *stream);

// ---- Windows (data: the machine) ---------------------------------------------

uint8_t mac_prom_read(void *machine, uint32_t offset);
void mac_prom_write(void *machine, uint32_t offset, uint8_t value);
uint8_t sonic_window_read(void *machine, uint32_t offset);
void sonic_window_write(void *machine, uint32_t offset, uint8_t value);
uint8_t yancc_window_read(void *machine, uint32_t offset);
uint8_t yancc_window_peek(void *machine, uint32_t offset);
void yancc_window_write(void *machine, uint32_t offset, uint8_t value);
// A handler set of byte accesses only (wider ones are composed by the map).
memory_ops_t quadra040_byte_ops(uint8_t (*read)(void *, uint32_t),
                                void (*write)(void *, uint32_t, uint8_t),
                                uint8_t (*peek)(void *, uint32_t));
const memory_ops_t *quadra040_prom_ops(void);
const memory_ops_t *quadra040_sonic_ops(void);
const memory_ops_t *quadra040_yancc_ops(void);
const memory_ops_t *quadra040_scsi_ops(void);  // the 53C96's handlers

// The built-in monitors and their sense codes, for the models' video rows:
// all eight, or without "16in_rgb" (the Quadra 950).
bool quadra040_monitor_enum(int index, const char **monitor, uint8_t *sense);
bool quadra040_monitor_enum_no16(int index, const char **monitor, uint8_t *sense);
bool quadra040_monitor_sense(const char *monitor, uint8_t *sense);
bool quadra040_monitor_sense_no16(const char *monitor, uint8_t *sense);
