/*
 * Zeroes the caller's arrays, then adds up the read and write counts of the current machine's
 * images by drive class.
 */
#include "core/system_drive_stats.h"

#include "core/media.h"
#include "core/storage/image.h"
#include "core/system.h"

void system_drive_stats(uint64_t reads[SYSTEM_DRIVE_CLASSES], uint64_t writes[SYSTEM_DRIVE_CLASSES]) {
    for (int i = 0; i < SYSTEM_DRIVE_CLASSES; i++)
        reads[i] = writes[i] = 0;
    // Peeking leaves the construction mute untouched, so polling these counters has no side effect
    // on it.
    const config_t *m = system_config_peek();
    for (int i = 0; i < config_image_count(m); i++) {
        const image_t *image = config_image_at(m, i);
        if (!image)
            continue;
        int kind = image_kind(image);
        int cls = kind == IMAGE_KIND_FLOPPY ? SYSTEM_DRIVES_FLOPPY
                  : kind == IMAGE_KIND_CD   ? SYSTEM_DRIVES_CD
                                            : SYSTEM_DRIVES_HD;
        reads[cls] += image_read_count(image);
        writes[cls] += image_write_count(image);
    }
}
