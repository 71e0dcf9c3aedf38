// Chunked zlib streams: one zlib stream written or read as a series of
// chunks, each ending on a block boundary (a sync flush), with the history
// kept from chunk to chunk; and one zlib stream written as its input
// arrives. The one-shot "deflate", "zlib" and "gzip" methods are reached
// through the codec framework (codec.h).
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

// Streaming writer: one zlib stream made as its input arrives, byte for byte
// what the "zlib" method's one-shot encoder makes of the whole input at the
// same level, in a working area of about ten megabytes at most whatever the
// input's length. The sink takes the output as it is made; false stops the
// stream.
struct zlib_writer_t;
typedef bool (*zlib_sink_fn)(void *user, const uint8_t *data, size_t len);
// level 1..9; NULL with *status (CODEC_E_INVALID, CODEC_E_NOMEM) on failure.
zlib_writer_t *zlib_writer_new(int level, zlib_sink_fn sink, void *user, int *status);
// 0, or the first failure again: CODEC_E_NOMEM, CODEC_E_INPUT (the sink
// refused) or CODEC_E_INVALID.
int zlib_writer_write(zlib_writer_t *writer, const void *in, size_t len);
// Ends the stream (the last block and the checksum); 0 or a failure.
int zlib_writer_finish(zlib_writer_t *writer);
void zlib_writer_free(zlib_writer_t *writer);
