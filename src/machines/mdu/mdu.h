// The MDU boards: the Macintosh IIci and IIsi. Their memory decode unit works
// with the RBV, which stands in for VIA2: it collects the NuBus slot, SCSI
// and sound interrupts. The IIci talks ADB through VIA1, the IIsi through an
// Egret. The family's operations table is mdu_board_ops (core/board_ops.h).
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "machines/m68k/io_island.h"
#include "machines/m68k/m68k_board.h"

struct asc_t;
struct checkpoint_t;
struct config_t;
struct cuda_t;
struct egret_t;
struct mmu_t;
struct nubus_card_t;
struct rbv_t;

enum : uint8_t { MDU_ADB_VIA = 0, MDU_ADB_EGRET = 1, MDU_ADB_CUDA = 2 };

// Device routes of the MDU+RBV island, which the V8 boards keep.
enum : uint8_t {
    MDU_ROUTE_VIA1,
    MDU_ROUTE_NONE,
    MDU_ROUTE_SCC,
    MDU_ROUTE_SCSI,
    MDU_ROUTE_ASC,
    MDU_ROUTE_FLOPPY,
    MDU_ROUTE_RBV,
    MDU_ROUTE_VDAC,
    MDU_ROUTE_COUNT
};

struct mdu_io_desc_t {
    uint8_t adb_kind;
    uint8_t asc_version;  // 0: the chip's default
    uint8_t asc_always_on;
};

// The per-model record of an MDU model row (machine_model_t.board).
struct mdu_desc_t {
    const m68k_island_desc_t *island;
    void (*via1_port_out)(void *machine, int port, uint8_t value);
    void (*via1_shift_out)(void *machine, uint8_t byte);
    const mdu_io_desc_t *io;
    uint32_t rbv_variant;
    uint32_t video_slot;
    uint8_t iici_banks;  // the IIci's bank table; else bank A is the first 1 MB
    const char *name;
};

// The MDU+RBV island's window table, which the V8 boards share.
extern const io_island_window_t mdu_windows[];
extern const m68k_island_desc_t mdu_island_iici;
extern const m68k_island_desc_t mdu_island_iisi;
extern const mdu_desc_t mdu_desc_iici;
extern const mdu_desc_t mdu_desc_iisi;

struct mdu_board_t {
    asc_t *asc;
    rbv_t *rbv;
    egret_t *egret;
    nubus_card_t *video;  // the built-in video
    rom_overlay_t overlay;
    mmu_t *mmu;
    io_island_t island;
    memory_ops_t island_ops;
    uint32_t bank_a;  // bytes of bank A; bank B is the rest
};

int mdu_create(config_t *machine, checkpoint_t *stream);
void mdu_reset_devices(config_t *machine);
void mdu_hard_reset(config_t *machine);
void mdu_teardown(config_t *machine);
void mdu_frame_hook(config_t *machine);
int mdu_nubus_irq(config_t *machine, int slot, int level);
void mdu_power_off(void *machine);

// The first parts of every RBV board: "memory", "cpu" and "scheduler" with
// the island's bus-error window, "irq", the serial parts and "via1" with the
// board's port and shift callbacks. 0, or -1 when a part cannot be made.
int mdu_build_core(config_t *machine, checkpoint_t *stream, const m68k_island_desc_t *island,
                   void (*port_out)(void *machine, int port, uint8_t value),
                   void (*shift_out)(void *machine, uint8_t byte));
// The devices every RBV board builds, as the parts "adb", "images", "scsi",
// "asc", "floppy", then "egret" or "cuda" by the ADB kind (a NULL out
// pointer leaves that chip out). 0, or -1 after a logged failure.
int mdu_build_devices(config_t *machine, checkpoint_t *stream, const mdu_io_desc_t *io, asc_t **asc,
                      egret_t **egret, cuda_t **cuda);
// The RBV's output to VIA2's interrupt source, the ASC's interrupt and the
// 5380's IRQ and DRQ into the RBV.
void mdu_wire_rbv(config_t *machine, rbv_t *rbv, asc_t *asc);
// Routes VIA1, SCC, SCSI, ASC, floppy controller and RBV of the island.
void mdu_island_devices(io_island_t *island, config_t *machine, asc_t *asc, rbv_t *rbv);
// Frees the chips each given pointer holds (NULL pointers are skipped) and
// then everything board_teardown_common frees.
void mdu_teardown_devices(config_t *machine, asc_t **asc, egret_t **egret, cuda_t **cuda,
                          rbv_t **rbv, mmu_t **mmu);

void mdu_via1_port_out(void *machine, int port, uint8_t value);
void mdu_iisi_via1_port_out(void *machine, int port, uint8_t value);
// Bank A's size for an installed RAM size on the IIci (the rest is bank B).
uint32_t mdu_iici_bank_a(uint32_t ram_size);
