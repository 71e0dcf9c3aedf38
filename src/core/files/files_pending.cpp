// Stand-in for the UFS reader until it exists: UFS partitions have no
// reader row (the disk container answers -5 for them).
#include "core/files/fs_reader.h"

const fs_reader_t *const fs_reader_ufs = nullptr;
