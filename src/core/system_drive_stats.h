// Disk traffic of the current machine, by drive class.
//
// Belongs with the machine record's accessors (system.h); kept apart until
// it joins them.
#pragma once

#include <cstdint>

enum {
    SYSTEM_DRIVES_HD = 0,      // hard disks, ProFile and every other image
    SYSTEM_DRIVES_FLOPPY = 1,
    SYSTEM_DRIVES_CD = 2,
    SYSTEM_DRIVE_CLASSES = 3,
};

// The read and write counters of every image in the current machine's image
// table, summed by class; zeros without a machine.
void system_drive_stats(uint64_t reads[SYSTEM_DRIVE_CLASSES], uint64_t writes[SYSTEM_DRIVE_CLASSES]);
