// Stand-ins for the storage parts that come later: volume wrapping, the
// UDIF writer and the readers of the compressed containers.
// Their rows stay in the container registry so a file of such a format is
// refused with a clear message instead of being read as raw bytes.
#include <cstring>

#include "core/storage/image.h"
#include "core/storage/image_format.h"

int image_wrap_volume(image_t *)
{
    return 0;
}

int image_create_udif_file(const char *, uint64_t)
{
    return -95;
}

bool udif_probe(const image_probe_t *probe)
{
    const source_probe_t &w = probe->window;
    if (w.tail_len < 512)
        return false;
    const uint8_t *k = w.tail + w.tail_len - 512;
    return std::memcmp(k, "koly", 4) == 0 && k[4] == 0 && k[5] == 0 && k[6] == 0 && k[7] == 4 &&
           k[8] == 0 && k[9] == 0 && k[10] == 2 && k[11] == 0;
}

bool ndif_probe(const image_probe_t *)
{
    return false;  // needs the resource fork reader
}

int udif_open_wrapper(const image_probe_t *, source_t **, source_t **)
{
    return -95;
}

int ndif_open_wrapper(const image_probe_t *, source_t **, source_t **)
{
    return -95;
}

int qcow2_open_wrapper(const image_probe_t *, source_t **, source_t **)
{
    return -95;
}
