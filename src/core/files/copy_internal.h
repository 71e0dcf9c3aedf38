// What the copy's two files (copy.cpp, and copy_move.cpp for moves across
// file systems) share: the failure record, the errno taken as a status, and
// a folder's names read before any is copied.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/files/copy.h"

namespace copy_internal {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kForkMax = 64u << 20;  // a side file or fork read whole

// The message of a failed copy, formatted into stats->message.
void record(copy_stats_t *stats, const char *format, ...) __attribute__((format(printf, 2, 3)));
// errno as a negative status (-EIO where none is set).
int minus_errno(void);

struct name_list_t {
    char **names = nullptr;
    size_t count = 0, capacity = 0;
    ~name_list_t()
    {
        for (size_t i = 0; i < count; i++)
            std::free(names[i]);
        std::free(names);
    }
    int add(const char *name)
    {
        if (count == capacity) {
            size_t grown = capacity ? capacity * 2 : 32;
            auto *more = static_cast<char **>(std::realloc(names, grown * sizeof *names));
            if (!more)
                return -12;
            names = more;
            capacity = grown;
        }
        char *copy = strdup(name);
        if (!copy)
            return -12;
        names[count++] = copy;
        return 0;
    }
};

}  // namespace copy_internal
