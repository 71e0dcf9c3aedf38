// The compact Macintoshes (128K to Classic): one 68000 in a 24-bit address
// space, one VIA, one SCC, the RTC, an IWM or SWIM, PWM sound, a 512 x 342
// one-bit screen in RAM, and either the keyboard and quadrature mouse or ADB.
// The family's operations table is compact_board_ops (core/board_ops.h).
#pragma once

#include <cstdint>

#include "core/peripherals/video/display.h"
#include "machines/m68k/m68k_board.h"

struct config_t;
struct sound_t;

// The board descriptor of a model row (machine_model_t.board).
struct compact_desc_t {
    uint8_t has_adb;           // SE class: ADB, ROM aperture overlay, SCSI interrupt gate
    uint8_t has_scsi;          // NCR 5380 at $580000
    uint32_t floppy_type;      // FLOPPY_IWM or FLOPPY_SWIM
    uint8_t drive_select_pa4;  // VIA port A bit 4 picks the internal drive
    uint8_t pwm_speed;         // the drive speed follows the sound buffer's PWM bytes
};

extern const compact_desc_t compact_desc_mac128k;
extern const compact_desc_t compact_desc_mac512k;
extern const compact_desc_t compact_desc_mac512ke;
extern const compact_desc_t compact_desc_plus;
extern const compact_desc_t compact_desc_se;
extern const compact_desc_t compact_desc_sefdhd;
extern const compact_desc_t compact_desc_classic;

constexpr uint32_t COMPACT_SCREEN_MAIN = 0x5900;  // below the top of RAM
constexpr uint32_t COMPACT_SCREEN_ALT = 0xD900;
constexpr uint32_t COMPACT_SCREEN_BYTES = 342 * 64;

// Interrupt sources of the compact boards.
enum : uint32_t {
    COMPACT_IRQ_VIA = 1,
    COMPACT_IRQ_SCC = 2,
    COMPACT_IRQ_SCSI = 4,
};
extern const board_ipl_t compact_ipl_table[];

struct compact_board_t {
    sound_t *sound;
    display_t display;
    rom_overlay_t overlay;
    uint8_t scsi_irq;  // the 5380's last IRQ level (SE class)
};

int compact_create(config_t *machine, checkpoint_t *stream);
void compact_reset_devices(config_t *machine);
void compact_teardown(config_t *machine);
// The part "compact" of the ADB boards: the overlay's active flag (one byte).
void compact_save(void *board, checkpoint_t *stream);
void compact_frame_hook(config_t *machine);
display_t *compact_builtin_display(config_t *machine);

// Device callbacks; user is the machine.
void compact_via_port_out(void *user, int port, uint8_t value);
void compact_via_shift_out(void *user, uint8_t byte);
void compact_via_irq(void *user, int active);
void compact_scc_irq(void *user, int active);
void compact_scsi_irq(void *user, int irq, int drq);
void compact_overlay_notify(config_t *machine, int on);
void compact_update_ipl(config_t *machine, uint32_t source, int active);

// The drive speed the PWM bytes of a sound buffer ask for (count 16-bit
// words); 0 when the buffer is missing, empty or holds no valid byte.
double compact_pwm_speed(const uint8_t *buffer, int count);
