// The floppy controller as the machine layer meets it. Stand-in until the
// controller exists: no board builds one yet.
#pragma once

struct floppy_t;
struct image_t;

// 0 when the drive took the image.
int floppy_insert(floppy_t *floppy, int drive, image_t *image);
bool floppy_has_disk(floppy_t *floppy, int drive);
void floppy_reset(floppy_t *floppy);
void floppy_delete(floppy_t *floppy);
