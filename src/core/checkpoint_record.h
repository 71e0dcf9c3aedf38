// All-or-nothing restore of a device's saved record: what a damaged or
// hostile checkpoint holds is checked in a copy before the device sees it.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/checkpoint.h"

// Reads the next block (size bytes, the leading part of T, tagged type) into
// a copy of the record and hands it to fits, which checks every index, count
// and length the device will use and logs why it refuses one. The copy goes
// over the record only when the stream holds and fits accepts it; a refusal
// fails the stream. Either way a record that is not taken keeps what it had.
template <typename T, typename Fits>
bool ckpt_restore_record(checkpoint_t *stream, T *record, size_t size, const char *type, Fits fits,
                         const char *file, int line)
{
    T copy;
    ckpt_read(stream, &copy, size, type, file, line);
    if (ckpt_failed(stream))
        return false;
    if (!fits(copy)) {
        ckpt_fail(stream);
        return false;
    }
    std::memcpy(static_cast<void *>(record), &copy, size);
    return true;
}
