// The Lisa 2 / Macintosh XL segment MMU and I/O space: every CPU access of a
// Lisa goes through the segment translation and then to RAM, the 16 KB boot
// ROM, the MMU's own segment registers or the I/O space (the device table,
// the system-control latches, the status and error-row registers).
//
// While a Lisa MMU is the memory map's current one the map's slow paths,
// peeks and pokes hand it every access (memory_set_lisa_mmu); the process-
// wide entry points below act on that current one.
//
// Engine thread only; nothing here takes a lock.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"

struct checkpoint_t;
struct cpu_t;
struct scheduler_t;
typedef struct obj_node_t obj_node_t;

constexpr int LISA_MMU_CONTEXTS = 4;
constexpr int LISA_MMU_SEGMENTS = 128;
constexpr int LISA_IO_DEVICES = 12;
constexpr uint32_t LISA_NO_ROW = 0xFFFFFFFFu;

// Segment types (SLR bits 11-8); the others are invalid.
enum : uint32_t {
    LISA_SEG_RAM_RO_STACK = 4,
    LISA_SEG_RAM_RO = 5,
    LISA_SEG_RAM_RW_STACK = 6,
    LISA_SEG_RAM_RW = 7,
    LISA_SEG_IO = 9,
    LISA_SEG_SPECIAL = 15,  // the ROM
};

// What a translated access reaches.
enum lisa_kind_t : uint8_t {
    LISA_KIND_NONE = 0,  // a bus error
    LISA_KIND_RAM,
    LISA_KIND_IO,
    LISA_KIND_ROM,
    LISA_KIND_MMUREG,
};

struct lisa_translation_t {
    lisa_kind_t kind;
    uint32_t physical;    // 2 MB physical space; I/O offset; ROM offset; the address for registers
    uint32_t segment;     // registers: which segment's
    uint32_t context;     // registers: whose
    uint32_t reg_select;  // registers: 1 SOR, 0 SLR
};

struct lisa_io_device_t {
    uint32_t base;  // I/O offset
    uint32_t size;
    memory_ops_t handlers;
    void *user;
};

typedef void (*lisa_row_watch_fn)(void *user, int level);
typedef void (*lisa_vretrace_ack_fn)(void *user);

struct lisa_mmu_t {
    uint8_t *ram;
    uint32_t ram_size;
    uint32_t ram_base;  // physical window of the RAM: [ram_base, ram_end)
    uint32_t ram_end;
    const uint8_t *rom;
    uint32_t rom_size;
    uint16_t sor[LISA_MMU_CONTEXTS][LISA_MMU_SEGMENTS];  // segment origin (page number)
    uint16_t slr[LISA_MMU_CONTEXTS][LISA_MMU_SEGMENTS];  // bits 11-8 type, 7-0 limit
    uint8_t setup;  // START/SETUP latch: translation bypassed while set
    uint8_t seg1;
    uint8_t seg2;
    uint8_t video_page;
    uint8_t vretrace_enable;
    uint8_t soft_error;
    uint8_t spare1;  // saved and restored
    uint8_t vretrace_pending;
    uint8_t spare2;  // saved and restored
    uint8_t in_retrace;
    uint64_t retrace_frame;
    uint32_t sync_counter;  // reads of the synthetic signal at $FE8000
    uint8_t bad_parity_write;
    uint8_t parity_detect;
    uint32_t marked_row;  // physical address / 32, LISA_NO_ROW for none
    uint32_t error_row;
    scheduler_t *scheduler;
    lisa_row_watch_fn row_watch;
    void *row_watch_user;
    lisa_vretrace_ack_fn vretrace_ack;
    void *vretrace_ack_user;
    lisa_io_device_t io[LISA_IO_DEVICES];
    int io_count;
    cpu_t *cpu;  // whose mode the inspection methods default to
};

// ---- Life cycle ---------------------------------------------------------------

// An MMU over the RAM and ROM, in setup mode; RAM starts at physical 512 KB
// when ram_at_512k is set and the RAM is below 2 MB. With a stream its state
// is restored. Installs the memory map's Lisa access paths. NULL when memory
// runs out.
lisa_mmu_t *lisa_mmu_new(uint8_t *ram, uint32_t ram_size, const uint8_t *rom, uint32_t rom_size,
                         bool ram_at_512k, checkpoint_t *stream);
void lisa_mmu_restore(lisa_mmu_t *mmu, checkpoint_t *stream);
// The blocks lisa_mmu_restore reads, in its order.
void lisa_mmu_checkpoint_save(const lisa_mmu_t *mmu, checkpoint_t *stream);
// Tables cleared, setup mode, latches, retrace state, sync counter and
// parity state cleared.
void lisa_mmu_reset(lisa_mmu_t *mmu);
// NULL is ignored; the current map forgets it when it held it.
void lisa_mmu_free(lisa_mmu_t *mmu);
// A device at I/O offsets [base, base + size); a thirteenth is ignored.
void lisa_mmu_add_io_device(lisa_mmu_t *mmu, uint32_t base, uint32_t size,
                            const memory_ops_t *handlers, void *user);

// ---- Board accessors ------------------------------------------------------------

// The RAM offset of the displayed page (video latch x 32 KB).
uint32_t lisa_mmu_video_offset(const lisa_mmu_t *mmu);
bool lisa_mmu_vretrace_enabled(const lisa_mmu_t *mmu);
void lisa_mmu_set_vretrace(lisa_mmu_t *mmu, bool pending);
bool lisa_mmu_vretrace(const lisa_mmu_t *mmu);
// Called when a status-register read clears the pending vertical retrace.
void lisa_mmu_set_vretrace_ack_hook(lisa_mmu_t *mmu, lisa_vretrace_ack_fn fn, void *user);
// The clock of the vertical retrace.
void lisa_mmu_set_scheduler(lisa_mmu_t *mmu, scheduler_t *scheduler);
// Called with 1 when the CPU reads a marked row with parity detection on,
// with 0 when parity detection is switched off.
void lisa_mmu_set_row_watch_hook(lisa_mmu_t *mmu, lisa_row_watch_fn fn, void *user);

// ---- Translation and access -------------------------------------------------------

lisa_translation_t lisa_mmu_translate(const lisa_mmu_t *mmu, uint32_t address, bool supervisor,
                                      bool write);
// The same in a given segment context (0-3), whatever the mode; setup-mode
// registers are that context's too.
lisa_translation_t lisa_mmu_translate_in(const lisa_mmu_t *mmu, uint32_t address, uint32_t context,
                                         bool write);
// The user context the SEG1/SEG2 latches select.
uint32_t lisa_mmu_context(const lisa_mmu_t *mmu);
// "none", "ram", "io", "rom", "mmureg".
const char *lisa_mmu_kind_name(lisa_kind_t kind);
// The memory map's current Lisa MMU, or NULL.
lisa_mmu_t *lisa_mmu_current(void);
// The slow paths' accesses (size 1, 2 or 4) through the current Lisa MMU.
uint32_t lisa_mmu_read(uint32_t address, int size, bool supervisor);
void lisa_mmu_write(uint32_t address, int size, bool supervisor, uint32_t value);
uint8_t lisa_mmu_read8(uint32_t address, bool supervisor);
uint16_t lisa_mmu_read16(uint32_t address, bool supervisor);
uint32_t lisa_mmu_read32(uint32_t address, bool supervisor);
void lisa_mmu_write8(uint32_t address, bool supervisor, uint8_t value);
void lisa_mmu_write16(uint32_t address, bool supervisor, uint16_t value);
void lisa_mmu_write32(uint32_t address, bool supervisor, uint32_t value);

// ---- Debugger ---------------------------------------------------------------------

// For the debugger: true with the kind's name and the physical address
// ("mmureg" reports the address itself) when the address translates.
bool lisa_mmu_translate_query(const lisa_mmu_t *mmu, uint32_t address, bool supervisor,
                              uint32_t *physical, const char **kind);
// The context debugger reads use: -1 the CPU's, 0-3 that one, 4 physical
// RAM. Returns the previous one.
int lisa_mmu_set_debug_context(int context);
// Side-effect-free read (devices are never touched: all ones).
uint32_t lisa_mmu_debug_read(uint32_t address, int size, bool supervisor);
// Writes RAM only; true when it did.
bool lisa_mmu_debug_write(uint32_t address, int size, bool supervisor, uint32_t value);
// Installed RAM by physical address; *ok false (and all ones) outside it.
uint32_t lisa_mmu_peek_phys(uint32_t address, int size, bool *ok);

// ---- Guest views --------------------------------------------------------------------

// True while a Macintosh system runs on the current Lisa (MacWorks).
bool lisa_mmu_mac_env(void);
// The cursor words: Macintosh globals at $832/$830 in a Macintosh
// environment, else $CC00F0/$CC00F2. The base ($800 or $CC0000), with bit 0
// set when both were read from RAM; 0 without a current Lisa MMU.
uint32_t lisa_mmu_read_mouse_globals(uint16_t *h, uint16_t *v);

// ---- Object ---------------------------------------------------------------------------

// Hangs the "mmu" node (class lisa_mmu) under the CPU.
void lisa_mmu_create_node(lisa_mmu_t *mmu, cpu_t *cpu);
extern const struct obj_class_t lisa_mmu_class;
