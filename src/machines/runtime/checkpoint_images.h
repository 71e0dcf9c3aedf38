// The machine's checkpoint part "images": the image table carried as image
// references (path, kind, size, delta and source), so that restoring a
// checkpoint re-opens the machine's disks before the drives that hold them
// are restored.
#pragma once

#include <string>
#include <vector>

struct checkpoint_t;
struct config_t;
struct image_t;

// Begins the part; restoring re-opens the images into the table. Registers
// machine_save_images with the machine.
void machine_checkpoint_images(config_t *machine, checkpoint_t *stream);
void machine_save_images(void *machine, checkpoint_t *stream);

// The count of non-empty slots, then each image's reference in slot order
// (each image learns its position in this list first).
void checkpoint_images_save(config_t *machine, checkpoint_t *stream);
// The permission bits a checkpoint file holding the machine's disks takes
// (under the umask): no more open than the narrowest of their files
// (image_copy_mode), and 0644 at most.
unsigned checkpoint_images_mode(const config_t *machine);
// Reads the count (at most 10) and re-opens each image into the table.
void checkpoint_images_restore(config_t *machine, checkpoint_t *stream);
// One image reference: the re-opened image, or NULL (a failure fails the
// stream, is printed on the console and removes the files this reference
// made). A missing base of a file checkpoint is made again only when the
// snapshot that follows is whole and of the recorded size.
image_t *checkpoint_images_read_one(checkpoint_t *stream);

// A quick checkpoint's disks show the checkpoint's contents as soon as they
// are re-opened, but the delta and journal they continue (which the running
// machine's disks still use) are rolled back to it only here, once the whole
// restore is accepted: 0, or -1 when a disk could not be (printed).
int checkpoint_images_settle(config_t *machine);

// Appends to *stems the delta stems (the images' instance paths, without
// ".delta" or ".journal") the quick checkpoint file at path continues, once
// its whole image list has read; none for a file checkpoint, which holds its
// disks, nor for a file that is no checkpoint of this build.
void checkpoint_images_continued(const char *path, std::vector<std::string> *stems);

// The files restoring made (recreated bases, new deltas) are noted until a
// restore's outcome is known: an accepted restore keeps them, a refused one
// removes them. Files that existed before are never among them.
void checkpoint_images_keep_created(void);
void checkpoint_images_remove_created(void);
