// The machine record and its life cycle: creating a machine from a model row
// and a configuration (fresh or from a checkpoint stream) through its board
// family's operations, booting it as the single current machine, its three
// kinds of reset, shutdown and freeing, and the accessors and input
// forwarders through which the rest of the engine reaches the current
// machine. Also the process-wide facts about the engine build.
//
// Engine thread only, under the host adapter's core lock.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/config/machine_config.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/machine_parts.h"

struct adb_t;
struct atalk_network_t;
struct atalk_stack_t;
struct checkpoint_t;
struct cpu_t;
struct debug_t;
struct display_t;
struct floppy_t;
struct image_t;
struct imagewriter_t;
struct keyboard_t;
struct machine_model_t;
struct memory_t;
struct mouse_t;
struct nubus_t;
struct pacing_settings_t;
struct pci_t;
struct ppc_t;
struct rtc_t;
struct scc_t;
struct scheduler_t;
struct scsi_t;
struct sound_t;
struct via_t;
typedef struct obj_node_t obj_node_t;

enum {
    CONFIG_IMAGE_SLOTS = 10,  // images a machine keeps open
    CONFIG_CARD_BUSES = 16,   // SCSI buses of cards; bus n serves bay units 8n..8n+7
};

// The images a machine owns (slots may be empty; count never shrinks).
struct config_image_table_t {
    image_t *items[CONFIG_IMAGE_SLOTS];
    int32_t count;
};

// One emulated computer. It owns every device of the machine; the board
// family builds them into it and frees them again.
struct config_t {
    const machine_model_t *model;
    // Meaningful only while the board is being created; emptied afterwards.
    machine_config_t configuration;
    int32_t drive_count;
    drive_config_t drives[CONFIG_STORAGE];
    uint32_t ram_size;  // bytes
    machine_parts_t parts;
    void *board;                // the family's own record (malloc'd by its create)
    uint32_t is_ppc;            // the model's CPU is a 601, 604 or 750
    cpu_t *cpu;                 // 68K CPU
    ppc_t *ppc;                 // PowerPC CPU
    cpu_debug_ops_t cpu_debug;  // valid while its CPU member is set
    memory_t *memory;
    via_t *via1;
    via_t *via2;
    scc_t *scc;
    atalk_stack_t *atalk;
    imagewriter_t *iw_serial;
    imagewriter_t *iw_localtalk;
    scsi_t *scsi1;
    scsi_t *scsi2;
    rtc_t *rtc;
    floppy_t *floppy;
    sound_t *sound;
    mouse_t *mouse;        // quadrature mouse
    keyboard_t *keyboard;  // compact keyboard
    adb_t *adb;
    obj_node_t *keyboard_node;
    debug_t *debugger;
    config_image_table_t *images;
    scheduler_t *scheduler;
    uint32_t irq_pending;  // interrupt lines the board raises
    nubus_t *nubus;
    pci_t *pci;
    scsi_t *card_scsi[CONFIG_CARD_BUSES];
};

// ---- Life cycle ------------------------------------------------------------

// Builds a machine from the model and a configuration: fresh with a NULL
// stream, else restored from it. NULL when the board cannot be built (the
// "Error: failed to construct ..." line is logged). The record is not made
// current.
config_t *system_create(const machine_model_t *model, const machine_config_t *configuration,
                        checkpoint_t *stream);
// Makes record the current machine, freeing the previous one once the new
// object tree exists, and emits "machine_booted".
void system_boot(config_t *record, bool restored, const pacing_settings_t *pacing);
// Stops and frees the current machine and emits "machine_shut_down"; false
// (and nothing emitted) when there is none.
bool system_shutdown(void);
// Frees a record and everything it owns; NULL is ignored.
void system_free(config_t *record);
// Frees a record whose state is abandoned (a refused restore's machine):
// what its devices hold unwritten (the floppy drives' modified tracks) is
// dropped, so that its teardown writes to no host file. NULL is ignored.
void system_discard(config_t *record);

// ---- Resets of the current machine ----------------------------------------

// Warm reset: the /RESET line, then the CPU. RAM, parameter memory, media
// and cards stay.
void system_reset(void);
// The /RESET line: the board's own operation, else the standard reset.
void system_reset_devices(void);
// Power cycle without rebuilding: RAM cleared, ADB, the board's hard reset,
// NuBus and PCI cold starts, then the warm reset.
void system_hard_reset(void);
// Resets, when present: SCSI bus 1, SCSI bus 2, VIA1, RTC, VIA2, SCC,
// floppy controller, NuBus cards, PCI devices.
void system_reset_standard_devices(config_t *record);

// ---- The current machine -----------------------------------------------------
// NULL without one. Each of the first six ends the construction mute first.

scheduler_t *system_scheduler(void);
memory_t *system_memory(void);
debug_t *system_debugger(void);
cpu_t *system_cpu(void);                        // 68K only
const cpu_debug_ops_t *system_cpu_debug(void);  // NULL while its CPU member is unset
config_t *system_config(void);
// The same without touching the mute.
config_t *system_config_peek(void);
scheduler_t *system_scheduler_peek(void);
bool system_exists(void);
bool system_is_ppc(void);
const char *system_model_id(void);  // NULL without a machine
// The first display that answers: NuBus, PCI, then the board's own.
display_t *system_display(void);
// The same display, after its prepare hook has run (for frames and screenshots).
display_t *system_screen_display(void);

// Disk traffic by drive class.
enum {
    SYSTEM_DRIVES_HD = 0,  // hard disks, ProFile and every other image
    SYSTEM_DRIVES_FLOPPY = 1,
    SYSTEM_DRIVES_CD = 2,
    SYSTEM_DRIVE_CLASSES = 3,
};
// The read and write counters of every image in the current machine's image
// table, summed by class; zeros without a machine.
void system_drive_stats(uint64_t reads[SYSTEM_DRIVE_CLASSES],
                        uint64_t writes[SYSTEM_DRIVE_CLASSES]);

// ---- Input to the current machine --------------------------------------------
// Through the board's operations: -1 without a machine or without the
// operation.

int system_key_event(int key, int down);  // key codes 0..127
int system_raw_key_event(uint8_t byte, int flags);
int system_mouse_move(int x, int y, const char *mode);
int system_mouse_button(int down, const char *mode);
// 0 without a machine, 1 when the board has no floppy-state operation.
int system_floppy_state(int drive);

// To the ADB when the machine has one, else to the compact-Mac devices;
// false or 0 without a machine.
int system_mouse_event(int button, int dx, int dy);
void system_mouse_motion(int dx, int dy);
void system_keyboard_event(int down, int key);
bool system_keys_pending(void);
bool system_mouse_pending(void);
void system_mouse_pending_motion(int *dx, int *dy);  // ADB only; zeros otherwise

// ---- Engine-wide ------------------------------------------------------------------

// The 20-character build date and time ("Mmm dd yyyy hh:mm:ss"); it also
// identifies the build in checkpoint files.
const char *system_build_date(void);
// Prints "Tovalune build %s", creates every log category and the
// process-wide AppleTalk network, which it returns.
atalk_network_t *system_print_banner(void);
// Console output of the machine layer: to the host's output route when it
// has one, else standard output.
void system_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void system_vprintf(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
