// The operations table through which the machine layer reaches a board
// family. Each family fills one table; the model table names it in every row
// of that family, so nothing outside the family knows its devices.
//
// Slots 0-18 are operations (NULL where the family has none); then comes one
// slot no family fills, then the input node's name and description (set by
// the Lisa family only).
#pragma once

#include <cstdint>

struct config_t;  // the machine record
struct checkpoint_t;
struct display_t;
struct image_t;
struct media_spec_t;

struct board_ops_t {
    // Builds every device into the record, restoring from stream when given;
    // 0 on success. Required.
    int (*create)(config_t *machine, checkpoint_t *stream) = {};
    void (*reset_devices)(config_t *machine) = {};  // the /RESET line
    void (*hard_reset)(config_t *machine) = {};
    void (*teardown)(config_t *machine) = {};  // must tolerate a half-built record
    void (*pram_defaults)(config_t *machine) = {};
    void (*frame_hook)(config_t *machine) = {};  // once per emulated frame
    int (*nubus_irq)(config_t *machine, int slot, int level) = {};
    void (*pci_irq)(config_t *machine, int device, int level) = {};
    int (*floppy_insert)(config_t *machine, int drive, image_t *image) = {};
    bool (*floppy_state)(config_t *machine, int drive) = {};
    int (*key_event)(config_t *machine, int key, int down) = {};
    int (*raw_key)(config_t *machine, uint8_t byte, int flags) = {};
    int (*mouse_move)(config_t *machine, int x, int y, const char *mode) = {};
    int (*mouse_button)(config_t *machine, int down, const char *mode) = {};
    display_t *(*builtin_display)(config_t *machine) = {};
    int (*bay_attach)(config_t *machine, const media_spec_t *spec) = {};
    bool (*bay_query)(config_t *machine, int bay_kind, int unit) = {};
    int (*bay_eject)(config_t *machine, int bay_kind, int unit) = {};
    image_t *(*bay_device)(config_t *machine, int bay_kind, int unit) = {};
    void *unused = {};
    const char *input_name = {};
    const char *input_description = {};
};

// The board families' tables, one per family (src/machines/<family>).
extern const board_ops_t compact_board_ops;   // Macintosh 128K to Classic
extern const board_ops_t glue_board_ops;      // Macintosh II, IIx, IIcx, SE/30
extern const board_ops_t oss_board_ops;       // IIfx
extern const board_ops_t mdu_board_ops;       // IIci, IIsi
extern const board_ops_t mcu_board_ops;       // Quadra 700, 900, 950
extern const board_ops_t av_board_ops;        // Quadra 840AV, 660AV
extern const board_ops_t v8_board_ops;        // LC family
extern const board_ops_t memc_board_ops;      // Centris, Quadra 6x0/800, LC 475/575, Quadra 605
extern const board_ops_t lisa_board_ops;      // Lisa 2, Macintosh XL
extern const board_ops_t pdm_board_ops;       // Power Macintosh 6100/7100/8100, WGS 9150
extern const board_ops_t gossamer_board_ops;  // Power Macintosh G3
extern const board_ops_t tnt_board_ops;       // PCI Power Macintosh, Network Server

// ---- Shared slot implementations -------------------------------------------

// Slot 3's common body: frees, each when present, the floppy controller,
// ADB, SCSI buses 1 and 2, VIA2, VIA1, the AppleTalk stack, both
// ImageWriters, SCC, RTC and both CPUs; then drops the scheduler's events of
// the record (logging those that still have a source), frees the scheduler,
// the memory map and the debugger. Tolerates a half-built record.
void board_teardown_common(config_t *machine);
// Slot 4 of the 68K families: the model's parameter-memory defaults and the
// configuration's settings, written through the RTC.
void machine_apply_xpram(config_t *machine);
// Slot 8: -1 for a drive outside the machine's count or without a floppy
// controller, else the controller's answer.
int board_floppy_insert(config_t *machine, int drive, image_t *image);
// Slot 9: false outside the count; true for every drive without a
// controller, so that no drive is ever free.
bool board_floppy_state(config_t *machine, int drive);
// Slot 10: hands the key to the machine's keyboard; 0.
int board_key_event(config_t *machine, int key, int down);
// Slot 12: moves the guest's mouse through the Mac low-memory globals; -1
// for an unknown mode or when that fails.
int board_mouse_move(config_t *machine, int x, int y, const char *mode);
// The machine's floppy drives: the configured count when the configuration
// set one, else the model's floppy positions (0 for NULL).
int machine_floppy_count(const config_t *machine);
