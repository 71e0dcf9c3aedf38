// Stand-ins for the HFS+, MFS and UFS readers until they exist: HFS+ and
// HFSX volumes mount nothing, and MFS and UFS partitions have no reader row
// (the disk container answers -5 for them).
#include "core/files/fs_reader.h"

void *hfsplus_mount(source_t *, uint64_t, uint64_t)
{
    return nullptr;
}

const fs_reader_t *const fs_reader_ufs = nullptr;
const fs_reader_t *const fs_reader_mfs = nullptr;
