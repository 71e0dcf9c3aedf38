// Sources put around other sources: the cached source, which reads an
// image's data through the shared image cache extent by extent; the locked
// source, which serialises reads of a source that is not thread-safe; and
// the temporary-file sink, which keeps small outputs in memory and large
// ones in a file of the storage cache directory.
#pragma once

#include <cstdint>

struct source_t;
struct sink_ops_t;

// A cached source named "parent#c" (the key of its chunks in the image
// cache); a source that is already cached comes back with one more
// reference. The first source of a name drops that name's stale chunks.
source_t *source_cache_new(source_t *source);
// True for a source made by source_cache_new.
bool source_is_cached(const source_t *source);
// Bytes cached sources read straight from their parents (large plain reads).
uint64_t source_cache_direct_bytes(void);

// Reads and the compression query run under the wrapper's mutex.
source_t *source_new_locked(source_t *source);

// Outputs of at most 8 MiB (by their size hint) stay in memory; larger or
// unknown ones go to "<storage cache>/sink-<pid>-<n>.bin", deleted with the
// source.
const sink_ops_t *source_file_sink(void);
