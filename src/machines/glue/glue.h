// The GLUE boards: the Macintosh II, II FDHD, IIx, IIcx and SE/30. Their I/O
// sits in one island decoded by the GLUE chip: two VIAs, the SCC, an NCR
// 5380, the Apple Sound Chip and an IWM or SWIM; NuBus slot interrupts are
// collected on VIA2 and VIA1 switches the ROM overlay. The plain Macintosh
// II, whose 68020 has no MMU, gets its 24-bit mode from the AMU. The family's
// operations table is glue_board_ops (core/board_ops.h).
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "machines/m68k/io_island.h"
#include "machines/m68k/m68k_board.h"

struct asc_t;
struct checkpoint_t;
struct config_t;
struct mmu_t;
struct nubus_card_t;
struct via_t;

// The per-model record of a GLUE model row (machine_model_t.board); every
// hook may be NULL.
struct glue_desc_t {
    const m68k_island_desc_t *island;
    void (*via1_port_out)(void *machine, int port, uint8_t value);
    void (*via1_shift_out)(void *machine, uint8_t byte);
    void (*via2_port_out)(void *machine, int port, uint8_t value);
    void (*via2_shift_out)(void *machine, uint8_t byte);
    void (*after_vias)(config_t *machine, via_t *via1);
    void (*after_map)(config_t *machine);
    void (*after_core)(config_t *machine);
    void (*host_regions)(config_t *machine);
    void (*frame)(config_t *machine);
    uint8_t iwm;  // 1: an IWM, 0: a SWIM
    const char *name;
};

extern const m68k_island_desc_t glue_island;
extern const m68k_island_desc_t glue_island_se30;
extern const glue_desc_t glue_desc_macii;
extern const glue_desc_t glue_desc_maciifdhd;
extern const glue_desc_t glue_desc_iix;
extern const glue_desc_t glue_desc_iicx;
extern const glue_desc_t glue_desc_se30;

// The address mapping unit of the plain Macintosh II: in 24-bit mode it
// folds the ROM, the NuBus slots and the I/O into the low 16 MB.
struct amu_t {
    config_t *machine;
    uint64_t bus_error_window;  // the island's, for 32-bit mode
    uint8_t started;
    uint8_t mode32;        // the wanted mode
    uint8_t in24;          // the layout in force
    memory_page_t *saved;  // 2048 page entries of $800000-$FFFFFF
};

struct glue_board_t {
    asc_t *asc;
    rom_overlay_t overlay;
    mmu_t *mmu;
    io_island_t island;
    uint8_t slot_irq;         // a bit per slot index 0..6 (slot $9 is index 0)
    uint8_t power_armed;      // IIcx soft power
    nubus_card_t *se30_card;  // the SE/30's built-in video in slot $E
    uint8_t *se30_vram;
    uint8_t *se30_vrom;
    memory_ops_t island_ops;
    amu_t *amu;
};

int glue_create(config_t *machine, checkpoint_t *stream);
void glue_reset_devices(config_t *machine);
void glue_teardown(config_t *machine);
void glue_frame_hook(config_t *machine);
int glue_nubus_irq(config_t *machine, int slot, int level);

void glue_slot_irq(config_t *machine, int index, int level);
// Shared with the 68040 boards.
void nubus_slot_irq_set(via_t *via2, uint8_t *mask, int index, int level);
void nubus_slot_irq_restore(via_t *via2, uint8_t mask);
uint8_t nubus_slot_irq_mask_from_via(via_t *via2);

void glue_via1_port_out(void *machine, int port, uint8_t value);
// VIA1's lines as the GLUE and MDU boards wire them: port A bit 5 the floppy
// SEL, bit 4 the overlay (when given); port B to ADB and the RTC.
void glue_via1_lines(config_t *machine, rom_overlay_t *overlay, int port, uint8_t value);
void glue_amu_port_out(void *machine, int port, uint8_t value);
void iicx_via2_port_out(void *machine, int port, uint8_t value);
void se30_via1_port_out(void *machine, int port, uint8_t value);
// The II and II FDHD: the pages of the host regions marked direct
// (MEMORY_HOST_DIRECT) onto their host memory, wherever no device claims
// the page.
void glue_map_direct_regions(config_t *machine);
void se30_host_regions(config_t *machine);
void se30_frame_hook(config_t *machine);

amu_t *amu_new(config_t *machine, uint64_t bus_error_window);
void amu_free(amu_t *amu);  // NULL is ignored
void amu_start(amu_t *amu);
void amu_apply(amu_t *amu);
void amu_set_mode(amu_t *amu, int mode32);
