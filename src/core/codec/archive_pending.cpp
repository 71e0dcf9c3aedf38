// Stand-ins for the StuffIt ("sit") and Compact Pro ("cpt") rows of the
// archive registry until their readers exist: each recognises its format by
// signature, so such files are named for what they are, and opening one
// says that the format cannot be read yet. Delete these lines when the
// readers land.
#include <cstring>

#include "core/codec/archive_reader.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

bool sit_probe(const source_probe_t *w)
{
    static const char kIds[][5] = {"SIT!", "ST46", "ST50", "ST60", "ST65",
                                   "STin", "STi2", "STi3", "STi4"};
    if (w->head_len < 22)
        return false;
    for (size_t i = 0; i + 14 <= w->head_len; i++) {
        if (std::memcmp(w->head + i + 10, "rLau", 4) != 0)
            continue;
        for (const char *id : kIds)
            if (std::memcmp(w->head + i, id, 4) == 0)
                return true;
    }
    return false;
}

int sit_open(archive_t *, const source_probe_t *, char **error)
{
    *error = util_error_printf("SIT: StuffIt archives cannot be read yet");
    return -1;
}

bool cpt_probe(const source_probe_t *w)
{
    if (w->head_len < 8 || w->head[0] != 1 || w->head[1] != 1)
        return false;
    uint32_t directory = archive_be32(w->head + 4);
    return directory >= 8 && directory <= 0x10000000;
}

int cpt_open(archive_t *, const source_probe_t *, char **error)
{
    *error = util_error_printf("CPT: Compact Pro archives cannot be read yet");
    return -1;
}

void no_extract(archive_buffer_t *out, archive_t *, int32_t, int, char **)
{
    *out = archive_buffer_t{};
}

}  // namespace

const archive_format_ops_t sit_format_ops = {
    "sit", 0, sit_probe, sit_open, no_extract, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const archive_format_ops_t cpt_format_ops = {
    "cpt", 0, cpt_probe, cpt_open, no_extract, nullptr, nullptr, nullptr, nullptr, nullptr,
};
