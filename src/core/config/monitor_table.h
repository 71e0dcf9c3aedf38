// The monitors a user can name, with their sizes, and the labels of video
// modes.
#pragma once

#include <cstddef>
#include <cstdint>

struct monitor_record_t {
    const char *id;  // NULL ends the table
    const char *label;
    uint32_t width;
    uint32_t height;
    uint8_t grayscale;
};

// The record of that id; NULL for NULL or an unknown id ("none" is the last record).
const monitor_record_t *monitor_lookup(const char *id);
// The first record; the table is walked until a record with a NULL id.
const monitor_record_t *monitor_table(void);

// "640 × 480, 256 colors": the size and the depth's name, in grays for a
// grayscale monitor (a NULL monitor counts as colour); another depth reads
// "%u × %u, %d bits".
void mode_label(const monitor_record_t *monitor, uint32_t width, uint32_t height, int depth,
                char *buf, size_t size);
