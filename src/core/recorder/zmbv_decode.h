// ZMBV (version 0.1) decoder: key and delta frames with motion vectors,
// zlib or uncompressed bodies, 8, 15, 16 and 32 bits per pixel. Each failure
// leaves a message ("zmbv: ...") in the decoder. Codec statuses.
#pragma once

#include <cstdint>

struct zmbv_decoder_t;

// NULL with *error -7 (a dimension outside 1..32768) or -4. The pictures,
// of the stream's own depth, are allocated by the first key frame that fills
// them (a zlib one is unpacked twice then: counted, and kept).
zmbv_decoder_t *zmbv_decoder_create(int32_t width, int32_t height, int *error);
void zmbv_decoder_delete(zmbv_decoder_t *decoder);
// 0 when the frame was decoded into the current picture.
int zmbv_decode_frame(zmbv_decoder_t *decoder, const uint8_t *data, uint64_t length);
// Bytes per pixel once a key frame decoded, else 0.
int zmbv_decoder_bytes_per_pixel(const zmbv_decoder_t *decoder);
// width x height pixels of red, green, blue: 0, or -1 without a picture.
int zmbv_decoder_to_rgb(const zmbv_decoder_t *decoder, uint8_t *out);
// Row y (from the top) of the picture as width pixels of red, green, blue:
// 0, or -1 without a picture or for a row outside it.
int zmbv_decoder_row_rgb(const zmbv_decoder_t *decoder, int32_t y, uint8_t *out);
const char *zmbv_decoder_error(const zmbv_decoder_t *decoder);
