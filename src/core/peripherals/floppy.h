// The floppy controller as the machine layer meets it.
//
// Stand-ins until the controller exists (drive_services_pending.cpp): no
// board builds one yet, so no drive takes an image or holds a disk.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct config_image_table_t;
struct floppy_t;
struct image_t;
struct memory_t;
struct scheduler_t;

// 0 when the drive took the image.
int floppy_insert(floppy_t *floppy, int drive, image_t *image);
// True when the drive holds a disk.
bool floppy_has_disk(floppy_t *floppy, int drive);
void floppy_reset(floppy_t *floppy);
void floppy_delete(floppy_t *floppy);

// Controller types.
enum : int {
    FLOPPY_IWM = 0,
    FLOPPY_SWIM = 1,
};

// The controller of a type with its drives (part "floppy"), restored from
// stream when given; NULL when it cannot be made.
floppy_t *floppy_init(int type, scheduler_t *scheduler, int drive_count, checkpoint_t *stream,
                      config_image_table_t *images);
// Claims the controller's register window.
void floppy_map_registers(floppy_t *floppy, memory_t *memory, uint32_t base, uint32_t size);
void floppy_set_sel(floppy_t *floppy, int level);
// The drives the two enable lines select; negative: none.
void floppy_set_drive_map(floppy_t *floppy, int enable0, int enable1);
// The motor speed of PWM-controlled drives.
void floppy_set_pwm_speed(floppy_t *floppy, double speed);
