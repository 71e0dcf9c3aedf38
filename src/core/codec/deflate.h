// Chunked zlib streams: one zlib stream written or read as a series of
// chunks, each ending on a block boundary (a sync flush), with the history
// kept from chunk to chunk. The one-shot "deflate", "zlib" and "gzip" methods
// are reached through the codec framework (codec.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct zlib_stream_t;
struct zlib_stream_encoder_t;

// Inflater. NULL with *status (CODEC_E_NOMEM) on failure; status may be NULL.
zlib_stream_t *zlib_stream_new(int *status);
// Starts a new stream (header first) and clears a failure.
void zlib_stream_reset(zlib_stream_t *stream);
// The bytes the chunk decoded to, or a negative codec status; a failure stays
// until zlib_stream_reset.
int64_t zlib_stream_decode_chunk(zlib_stream_t *stream, const void *in, size_t in_len, void *out,
                                 size_t out_cap);
const char *zlib_stream_error(const zlib_stream_t *stream);
void zlib_stream_free(zlib_stream_t *stream);

// Deflater for chunks of at most max_chunk bytes; level < 0 gives 6, above 9
// gives 9.
zlib_stream_encoder_t *zlib_stream_encoder_new(uint64_t max_chunk, int level, int *status);
void zlib_stream_encoder_set_level(zlib_stream_encoder_t *encoder, int level);
// The next chunk begins a new zlib stream.
void zlib_stream_encoder_restart(zlib_stream_encoder_t *encoder);
// Worst-case size of one chunk, header and flush included.
uint64_t zlib_stream_encode_bound(uint64_t n);
// Bytes written, CODEC_E_INVALID or CODEC_E_TOO_BIG.
int64_t zlib_stream_encode_chunk(zlib_stream_encoder_t *encoder, const void *in, size_t in_len,
                                 void *out, size_t out_cap);
void zlib_stream_encoder_free(zlib_stream_encoder_t *encoder);
