// The floppy controller as the machine layer meets it.
//
// Stand-ins until the controller exists (drive_services_pending.cpp): no
// board builds one yet, so no drive takes an image or holds a disk.
#pragma once

struct floppy_t;
struct image_t;

// 0 when the drive took the image.
int floppy_insert(floppy_t *floppy, int drive, image_t *image);
// True when the drive holds a disk.
bool floppy_has_disk(floppy_t *floppy, int drive);
void floppy_reset(floppy_t *floppy);
void floppy_delete(floppy_t *floppy);
