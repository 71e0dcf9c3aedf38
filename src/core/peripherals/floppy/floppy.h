// The floppy controller record shared by the IWM-family chips, with its two
// 3.5-inch drives: sense lines, strobed commands, seek, spindle, media
// insertion and ejection, the GCR track streams the chips read and write,
// and the medium geometry (formats, speed zones, sector offsets, rotation).
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/storage/image_object.h"

struct checkpoint_t;
struct config_image_table_t;
struct image_t;
struct memory_ops_t;
struct memory_t;
struct scheduler_t;

enum : uint32_t {
    FLOPPY_IWM = 0,
    FLOPPY_SWIM = 1,
    FLOPPY_SWIM3 = 2,
    FLOPPY_NEW_AGE = 3,
};

constexpr int FLOPPY_TRACKS = 80;

struct floppy_track_t {
    uint64_t length;
    uint8_t dirty;  // written by the guest, not yet in the image
    uint8_t weak;   // redrawn every revolution
    uint32_t draw;
    uint8_t *data;  // owned by the drive
};

struct floppy_drive_t {
    uint8_t direction;  // 1 outward (toward track 0)
    uint8_t motor_off;  // /MOTORON level
    uint8_t spinning_up;
    uint8_t speed_settling;
    int32_t stepping;
    int32_t track;
    int32_t position;  // next IWM data access in the current stream
    int32_t side;      // per-drive side select (not the IWM's: it uses sel)
    int32_t format_override;
    uint8_t format_override_set;
    int32_t address_mark_position;  // last address mark the guest wrote, -1 none
    uint32_t draw_counter;
    floppy_track_t tracks[2][FLOPPY_TRACKS];
};

struct floppy_t {
    uint32_t type;
    uint8_t iwm_lines;  // bit 0 CA0, 1 CA1, 2 CA2, 3 LSTRB, 4 ENABLE, 5 SELECT, 6 Q6, 7 Q7
    uint8_t iwm_mode;
    uint8_t sel;  // head select from the VIA
    floppy_drive_t drives[2];
    image_t *images[2];  // owned by the machine's image table
    scheduler_t *scheduler;
    const memory_ops_t *ops;
    int32_t drive_count;
    double pwm_rpm;  // 0: zone speed
    uint8_t drive_map[2];

    // SWIM: the ISM personality (swim.cpp).
    uint8_t in_ism_mode;
    uint8_t switch_step;  // writes of the entry sequence matched so far
    uint8_t echo_byte;    // last byte written to any IWM address
    uint8_t echo_valid;
    uint8_t ism_mode;
    uint8_t ism_setup;
    uint8_t ism_error;
    uint8_t ism_phase;
    uint8_t params[16];
    uint8_t param_index;
    uint8_t iwm_config;
    uint8_t fifo_data[2];  // oldest first
    uint8_t ism_fifo_count;
    uint8_t fifo_mark[2];
    uint16_t crc;
    uint8_t service_scheduled;
    uint8_t sector_data[768];  // the MFM sector under the head
    uint16_t sector_pos;
    uint16_t sector_len;  // 0: no sector
    uint8_t next_sector;  // 1-based
    uint8_t sector_track;
    uint8_t sector_side;
    uint8_t sector_mark[768];
    uint8_t write_data[512];  // data field captured from the guest
    uint16_t write_len;
    uint8_t write_state;  // 0 mark search, 1 data field, 2 ID field
    uint8_t a1_count;
    uint8_t write_id[4];  // C, H, R, N
    uint8_t write_id_len;
    uint8_t write_id_complete;

    // Not in checkpoints.
    uint8_t capture_mismatch[2];  // restored against another capture
    // Object-tree nodes (floppy_object.cpp): floppy, controller, drive, the
    // two drive entries; and what each drive entry stands for; each drive's
    // image node and its binding.
    struct obj_node_t *nodes[5];
    struct node_ref_t {
        floppy_t *floppy;
        int32_t drive;
    } node_refs[2];
    struct obj_node_t *image_nodes[2];
    image_binding_t image_bindings[2];
};

// A medium as the controllers see it.
struct floppy_medium_t {
    image_t *image;
    uint8_t valid;
    int32_t format_index;  // 0 gcr400, 1 gcr800, 2 mfm720, 3 mfm1440
    uint8_t mfm;
    uint8_t high_density;
    int32_t sides;
    int32_t sectors_per_track;  // MFM only; 0 for GCR (the zone decides)
    uint8_t format_byte;
};

// ---- Controller --------------------------------------------------------------

// NULL on allocation failure. drive_count is clamped to 0..2. With a stream,
// the controller, its media (from images) and its modified tracks are
// restored (a bad value fails the stream).
floppy_t *floppy_init(uint32_t kind, scheduler_t *scheduler, int drive_count, checkpoint_t *stream,
                      const config_image_table_t *images);
void floppy_reset(floppy_t *floppy);
// The checkpoint part "floppy" (floppy_checkpoint in drive_services.h).
void floppy_restore(floppy_t *floppy, checkpoint_t *stream, const config_image_table_t *images);
void floppy_delete(floppy_t *floppy);         // NULL is ignored
const char *floppy_kind_name(uint32_t kind);  // "iwm", "swim", "swim3", "new_age"
// The chip answers every 512 bytes of the window.
void floppy_map_registers(floppy_t *floppy, memory_t *map, uint32_t base, uint32_t size);
// Handlers that take the register number (0-15) as their offset.
const memory_ops_t *floppy_mmio_ops(floppy_t *floppy);
void floppy_set_drive_map(floppy_t *floppy, int line0, int line1);
void floppy_set_pwm_speed(floppy_t *floppy, double rpm);
// The VIA's head-select output (SEL).
void floppy_set_sel(floppy_t *floppy, int level);
// Forgets the modified tracks of both drives without writing them, for a
// machine whose state is abandoned: floppy_delete then writes nothing. NULL
// is ignored.
void floppy_drop_unwritten(floppy_t *floppy);

// ---- Media -------------------------------------------------------------------

// 0 when the drive took the image (which stays the image table's).
int floppy_insert(floppy_t *floppy, int drive, image_t *image);
// True when the drive holds a disk.
bool floppy_has_disk(floppy_t *floppy, int drive);
image_t *floppy_drive_image(floppy_t *floppy, int drive);

// ---- Drives ------------------------------------------------------------------

int floppy_drive_track(floppy_t *floppy, int drive);
bool floppy_drive_motor_on(floppy_t *floppy, int drive);
void floppy_drive_step(floppy_t *floppy, int drive, int direction, int steps);
void floppy_drive_set_motor(floppy_t *floppy, int drive, bool on);
// The same two operations as the SWIM3 makes them.
void floppy_drive_step_swim3(floppy_t *floppy, int drive, int direction, int steps);
void floppy_drive_set_motor_swim3(floppy_t *floppy, int drive, bool on);
void floppy_drive_set_side(floppy_t *floppy, int drive, int side);
int floppy_drive_format_override(floppy_t *floppy, int drive);  // -1 when none
void floppy_drive_set_format(floppy_t *floppy, int drive, int format_index);
void floppy_drive_discard_tracks(floppy_t *floppy, int drive);
// The level of the sense line CA0-CA2 of lines and sel select.
int floppy_drive_sense(floppy_t *floppy, int drive, uint8_t lines, bool peek);
// The command the current lines select (on LSTRB's rising edge).
void floppy_drive_strobe(floppy_t *floppy);
void floppy_drive_seek(floppy_t *floppy, int drive, int direction, int steps, bool settle);
void floppy_drive_motor(floppy_t *floppy, int drive, bool on, bool settle);

// ---- Geometry ----------------------------------------------------------------

bool floppy_image_geometry(image_t *image, floppy_medium_t *medium);
bool floppy_drive_geometry(floppy_t *floppy, int drive, floppy_medium_t *medium);
const char *floppy_format_name(int format_index);  // NULL outside 0..3
int floppy_gcr_sectors(int track);
int floppy_zone_rpm(int track);
size_t floppy_zone_track_bytes(int track);
size_t floppy_track_length(const floppy_drive_t *drive, int side, int track);
int floppy_sectors_per_track(const floppy_medium_t *medium, int track);
uint64_t floppy_sector_offset(const floppy_medium_t *medium, int track, int side, int sector);
uint64_t floppy_gcr_track_offset(int tracks, int side, int sides);
uint64_t floppy_gcr_offset_of(int tracks, int side, int sides);
bool floppy_sector_unreadable(image_t *image, uint64_t sector);
bool floppy_read_sector(const floppy_medium_t *medium, int track, int side, int sector,
                        uint8_t *buffer);
bool floppy_write_sector(const floppy_medium_t *medium, int track, int side, int sector,
                         const uint8_t *buffer);
// Revolution time in ns; *rpm_used (optional) receives the speed.
double floppy_rotation(const floppy_medium_t *medium, int track, double rpm, double *rpm_used);
int floppy_next_sector(const floppy_medium_t *medium, int track, double *wait_ns,
                       double revolution_ns, double time_ns);
// kind 2: 1/50 of a revolution; kind 1: a 2 ms pulse divisor times per
// revolution; else the 120-slot tach wave.
int floppy_index_pulse(int kind, int divisor, double time_ns, double revolution_ns);

// ---- GCR track streams -------------------------------------------------------

// 0, -22 (not GCR, side above 1, track above 79, no image) or -12. The
// stream is new[]-allocated; *captured (optional) is 1 when it is a
// capture's own stream (never, until captures exist).
int floppy_track_build(const floppy_medium_t *medium, int track, int side, uint8_t **stream,
                       size_t *length, int *captured);
int floppy_track_data(const floppy_medium_t *medium, int track, int side, uint8_t **stream,
                      size_t *length);
// The drive's cached stream of its current track on side, built when missing.
uint8_t *floppy_track_get(floppy_drive_t *drive, image_t *image, int side);
uint8_t *floppy_track_draw(floppy_drive_t *drive, image_t *image, int side);
void floppy_track_rewind(floppy_t *floppy, int drive, image_t *image, size_t *length);
// A stream for side-effect-free reads (cached, else a shared blank one).
const uint8_t *floppy_track_bits_at(floppy_drive_t *drive, image_t *image, int side,
                                    size_t *length);
// Examines the bytes the IWM just stored and writes a completed sector through.
void floppy_track_write_through(floppy_drive_t *drive, image_t *image, int drive_number, int side);
// The end of a decoded sector in bytes, or NULL.
const uint8_t *floppy_gcr_parse_address(uint8_t *tags, uint8_t *data, const uint8_t *bytes,
                                        const uint8_t *end, int *track, int *side, int *sector);
void floppy_drive_flush(floppy_drive_t *drive, image_t *image, int drive_number);

// ---- SWIM --------------------------------------------------------------------

uint8_t swim_read(floppy_t *floppy, int address, bool peek);
void swim_write(floppy_t *floppy, int address, uint8_t value);
// True when this IWM mode-register write completed the ISM entry sequence.
bool swim_mode_switch(floppy_t *floppy, uint8_t value);
void swim_ism_reset(floppy_t *floppy);
void swim_return_to_iwm(floppy_t *floppy);
void swim_install_ops(floppy_t *floppy);
void swim_ism_build_sector(floppy_t *floppy);
void swim_ism_fill(floppy_t *floppy);
void swim_ism_fifo_clear(floppy_t *floppy, uint8_t old_mode);
void swim_ism_action(floppy_t *floppy, uint8_t old_mode);
void swim_ism_write_sector(floppy_t *floppy);
void swim_ism_service(void *floppy, uint64_t data);  // the "ism_service" event
typedef void (*floppy_mfm_byte_fn)(void *user, uint8_t byte, bool mark);
// One MFM sector (gaps, ID field, data field); returns the bytes emitted.
size_t floppy_mfm_emit_sector(floppy_mfm_byte_fn emit, void *user, int c, int h, int r,
                              const uint8_t *data, int gap, bool with_crc);
extern const memory_ops_t swim_window_ops;  // register = offset bits 9-12
extern const memory_ops_t swim_board_ops;   // register = offset bits 0-3

// ---- Object tree ---------------------------------------------------------------

// The "floppy" node and its children under the machine node; freed with them.
void floppy_object_create(floppy_t *floppy);
void floppy_object_delete(floppy_t *floppy);

// ---- IWM ---------------------------------------------------------------------

void iwm_set_line(floppy_t *floppy, int address);
uint8_t iwm_read(floppy_t *floppy, int address, bool peek);
void iwm_write(floppy_t *floppy, int address, uint8_t value);
extern const memory_ops_t iwm_window_ops;  // register = offset bits 9-12
extern const memory_ops_t iwm_board_ops;   // register = offset bits 0-3
