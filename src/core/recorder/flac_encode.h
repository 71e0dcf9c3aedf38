// A small lossless FLAC encoder for 16-bit PCM, one or two channels: blocks
// of 4096 samples in a fixed-blocksize stream, CONSTANT, VERBATIM and FIXED
// (orders 0 to 4) subframes, wasted-bits detection, the best of the four
// stereo modes and partitioned Rice coding. Results are codec statuses.
#pragma once

#include <cstdint>

struct flac_encoder_t;

constexpr uint32_t FLAC_BLOCK = 4096;

// NULL with *error -7 (rate outside 1..655350, channels not 1 or 2) or -4.
flac_encoder_t *flac_encoder_create(uint32_t rate, int channels, int *error);
void flac_encoder_delete(flac_encoder_t *encoder);
// The 34-byte body of the stream's STREAMINFO block.
void flac_streaminfo(const flac_encoder_t *encoder, uint8_t out[34]);
// An output size that holds any frame of this encoder.
uint64_t flac_max_frame_bytes(const flac_encoder_t *encoder);
// Takes up to the room left in the block; answers the frames taken.
uint64_t flac_push_samples(flac_encoder_t *encoder, const int16_t *samples, uint64_t frames);
bool flac_block_full(const flac_encoder_t *encoder);
// A full block as one frame: its bytes, 0 while the block is not full, -7
// for NULL arguments, -3 when it does not fit (nothing changes then).
// *first_sample gets the frame's first sample number.
int64_t flac_encode_block(flac_encoder_t *encoder, uint8_t *out, uint64_t capacity,
                          uint64_t *first_sample);
// Whatever the block holds; a partial block ends the stream.
int64_t flac_flush(flac_encoder_t *encoder, uint8_t *out, uint64_t capacity,
                   uint64_t *first_sample);
uint64_t flac_total_samples(const flac_encoder_t *encoder);
