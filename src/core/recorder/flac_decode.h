// FLAC frame decoder for 16-bit sound of one or two channels: CONSTANT,
// VERBATIM and FIXED subframes, wasted bits, Rice partitions with escapes,
// every stereo mode and both blocking strategies. One frame at a time; no
// STREAMINFO. Codec statuses, with "flac: ..." messages.
#pragma once

#include <cstdint>

struct flac_decoder_t;

flac_decoder_t *flac_decoder_create(int *error);
void flac_decoder_delete(flac_decoder_t *decoder);
// The block size on success, the output interleaved by the frame's channels;
// *consumed gets the frame's length.
int64_t flac_decode_frame(flac_decoder_t *decoder, const uint8_t *data, uint64_t length,
                          int16_t *out, uint64_t capacity, uint64_t *consumed);
int flac_decoder_channels(const flac_decoder_t *decoder);
const char *flac_decoder_error(const flac_decoder_t *decoder);
