// Routines every 68K board family is built from: the core builder (memory
// map, CPU, scheduler), the MMU contexts and the closing step of a build,
// the interrupt word and its translation into the CPU's interrupt level, the
// ROM overlay that puts the ROM at address 0 after reset, page mapping
// helpers, the serial builder (RTC, SCC, AppleTalk, printers) and the /RESET
// line of a board with an overlay.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/serial/scc.h"

struct checkpoint_t;
struct config_t;
struct io_island_t;
struct io_island_window_t;
struct mmu_t;

// The board's address decoder as its family describes it, shared by the
// models of the family.
struct m68k_island_desc_t {
    const char *name;  // "GLUE", "MDU+RBV" ...: shown in logs and window checks
    uint32_t rom_base;
    uint32_t io_base;
    const io_island_window_t *windows;
    uint32_t mirror_mask;  // island offset mask
    uint8_t unwired;       // read by offsets no window claims
    // Accesses to unmapped pages in [first, last] raise a bus error instead
    // of reading $FF.
    uint32_t bus_error_first, bus_error_last;
    // Offsets from the I/O base where every access raises a bus error;
    // ignored unless last > first.
    uint32_t bus_error_range_first, bus_error_range_last;
    uint8_t flag;  // family-specific
};

// ---- Interrupt word ------------------------------------------------------------

// One {mask, level} pair; a table ends with a pair whose mask is 0. The first
// pair whose mask meets the interrupt word gives the level, so the order of
// a table is its priority.
struct board_ipl_t {
    uint32_t mask;
    uint32_t level;
};

// Interrupt sources of the 68K boards (bits of config_t.irq_pending).
enum : uint32_t {
    M68K_IRQ_VIA1 = 1,
    M68K_IRQ_VIA2 = 2,
    M68K_IRQ_SCC = 4,
    M68K_IRQ_NMI = 8,
};

extern const board_ipl_t m68k_ipl_table[];

// Sets or clears the source bits, hands the resulting level to the CPU and
// ends the scheduler's slice (on every call, so that the CPU looks at the
// level before its next instruction). Returns the level.
uint32_t board_irq_update(config_t *machine, const board_ipl_t *table, uint32_t source, int active);
// Fresh build (no stream): the word and the CPU's level become 0. A restore
// keeps what the part "irq" and the CPU part brought back.
void board_irq_reset(config_t *machine, checkpoint_t *stream);

void m68k_board_update_ipl(config_t *machine, uint32_t source, int active);
// Interrupt callbacks for via_init and scc_init; user is the machine.
void m68k_board_via1_irq(void *machine, int active);
void m68k_board_via2_irq(void *machine, int active);
void m68k_board_scc_irq(void *machine, int active);

// ---- Builders -----------------------------------------------------------------

// The parts "memory" (with the island's bus-error window; none without an
// island), "cpu" (with an FPU when the CPU can carry one and the model does
// not leave it out) and "scheduler" (the model's clock, 1 cycle per
// instruction on a 68040, else 4). 0, or -1 when a part cannot be made.
int m68k_board_build_core(config_t *machine, const m68k_island_desc_t *island,
                          checkpoint_t *stream);
// The part "cpu" alone, with or without the FPU choice of the core builder.
int m68k_board_build_cpu(config_t *machine, checkpoint_t *stream, bool fpu_choice);
// The MMU context of a 68020/68030 board over the machine's RAM and ROM,
// attached to the memory map and the CPU: an MC68851 on a model with the
// 68851 socket, none on a plain 68020, the PMMU on a 68030. NULL (logged)
// when it cannot be allocated; the board then runs without one. The caller
// owns the context.
mmu_t *m68k_board_build_pmmu(config_t *machine, uint32_t rom_base, uint32_t io_base);
// The same for a 68040 board, with its RAM window, linked to the CPU's own
// MMU registers.
mmu_t *m68k_board_build_mmu040(config_t *machine, uint32_t ram_window, uint32_t rom_base,
                               uint32_t io_base);
// Detaches the context from the memory map and the CPU and frees it; *mmu
// becomes NULL. Nothing when it is NULL.
void m68k_board_free_mmu(config_t *machine, mmu_t **mmu);
// The last step of a build: the interrupt state cleared on a fresh boot.
// island is NULL on a board without an I/O island (the compact Macintoshes).
void m68k_board_finish(config_t *machine, checkpoint_t *stream, io_island_t *island);
// The island decoder of a board from its family's descriptor.
void m68k_board_io_island_init(io_island_t *island, config_t *machine,
                               const m68k_island_desc_t *desc);

// The part name ("via1", "via2"): a VIA clocked from the model's clock, its
// interrupt to irq with the machine as user. NULL when it cannot be made.
via_t *m68k_board_build_via(config_t *machine, checkpoint_t *stream, const char *name,
                            via_port_out_fn port, via_shift_out_fn shift, via_irq_fn irq);

// The parts "rtc", "scc", "appletalk" and the printers. The SCC claims its
// compact window when memory is given (the other boards map it themselves);
// irq NULL means m68k_board_scc_irq.
void m68k_board_build_serial(config_t *machine, checkpoint_t *stream, scc_irq_fn irq);
// The part "scsi": the bus over the machine's images with a 5380 on it.
void m68k_board_build_scsi_5380(config_t *machine, checkpoint_t *stream);
void m68k_board_build_serial_mapped(config_t *machine, checkpoint_t *stream, scc_irq_fn irq,
                                    memory_t *memory);

// ---- ROM overlay ---------------------------------------------------------------

enum : uint32_t {
    ROM_OVERLAY_APERTURE = 0,  // dropped by the first access to the ROM's own window
    ROM_OVERLAY_PLAIN = 1,     // switched by a board register
    ROM_OVERLAY_DIRECT = 2,    // switched by a board register, direct pages
};

struct rom_overlay_t {
    config_t *machine;
    uint32_t aperture_start, aperture_end;
    uint32_t second_start, second_end;  // empty when end <= start
    void (*restore_ram)(config_t *machine);
    void (*notify)(config_t *machine, int on);
    const char *name;
    uint32_t kind;
    memory_ops_t aperture_handlers;
    uint8_t active;
};

void rom_overlay_init_aperture(rom_overlay_t *overlay, config_t *machine, uint32_t start,
                               uint32_t end, void (*restore_ram)(config_t *machine),
                               const char *name);
void rom_overlay_init(rom_overlay_t *overlay, config_t *machine, const char *name);
void rom_overlay_init_direct(rom_overlay_t *overlay, config_t *machine, const char *name,
                             void (*notify)(config_t *machine, int on));
void rom_overlay_set_second_window(rom_overlay_t *overlay, uint32_t start, uint32_t end);
void rom_overlay_on(rom_overlay_t *overlay);
void rom_overlay_off(rom_overlay_t *overlay);
// Acts only when the state differs.
void rom_overlay_set(rom_overlay_t *overlay, int on);
// Maps the ROM, repeating, over every non-empty aperture window.
void rom_overlay_map_aperture_rom(rom_overlay_t *overlay);
// RAM back over the pages below the ROM size, repeating every RAM size.
void rom_overlay_restore_ram(config_t *machine);
void rom_overlay_restore_ram_direct(config_t *machine);

// The frame of the boards with a VIA1 tick: a pulse on VIA1 CA1, the NuBus
// cards' vertical blank, and the images' flush.
void m68k_board_frame_pulse(config_t *machine);

// The /RESET line of a board with an overlay: overlay on, then the standard
// device reset.
void m68k_board_reset_devices(config_t *machine, rom_overlay_t *overlay);

// ---- Page mapping ----------------------------------------------------------------

typedef void (*board_map_page_fn)(uint32_t page, uint8_t *host, bool flag);

// map(first + i, host + (i mod wrap) pages, flag) for i below count, while the
// page exists.
void board_map_pages(uint32_t first, uint32_t count, uint8_t *host, uint32_t wrap,
                     board_map_page_fn map, bool flag);
// Reads of the page come from host; the page keeps its writable flag and its
// write slots, so the CPU's writes keep going where they went.
void board_map_direct_page(uint32_t page, uint8_t *host);

struct board_ram_bank_t {
    uint32_t base;
    uint32_t size;
    uint32_t offset;  // into the RAM buffer
};

// Maps each bank repeating through [base, base + span), up to the next bank
// above it and below limit (when not 0). With a high-water mark the pages
// below it are unmapped first and the mark follows the highest mapped end.
void m68k_board_map_banks(config_t *machine, const board_ram_bank_t *banks, int count,
                          uint32_t span, uint32_t limit, uint32_t *high_water);
