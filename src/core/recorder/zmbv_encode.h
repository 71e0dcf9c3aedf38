// ZMBV (Zip Motion Blocks Video, version 0.1, zlib) encoder: each frame is a
// key frame (the whole picture) or a delta frame (the blocks that changed,
// as XOR differences against the previous picture, zero motion). The caller
// hands over only the band of rows that changed; the encoder keeps its own
// reference picture. Results are codec statuses (core/codec/codec.h).
#pragma once

#include <cstdint>

struct zmbv_encoder_t;

enum : int {
    ZMBV_FRAME_KEY = 0,
    ZMBV_FRAME_DELTA = 1,  // the palette or some block changed
    ZMBV_FRAME_EMPTY = 2,  // a delta frame in which nothing changed
};

// ZMBV pixel-format codes the encoder writes.
constexpr uint32_t ZMBV_FORMAT_8 = 4;
constexpr uint32_t ZMBV_FORMAT_15 = 5;
constexpr uint32_t ZMBV_FORMAT_16 = 6;
constexpr uint32_t ZMBV_FORMAT_32 = 8;
// The widest and tallest picture the encoder and the decoder take.
constexpr int32_t ZMBV_MAX_SIDE = 32768;

struct zmbv_frame_t {
    const uint8_t *pixels;  // first row of the band
    uint64_t stride;        // 0: the encoder's row bytes
    uint8_t xor_rows;       // rows are XOR differences, not pixels
    int32_t first_row;      // band: first_row .. end_row - 1
    int32_t end_row;
    const uint8_t *palette;  // 768 bytes RGB (format 4 only) or NULL
    uint8_t key;
};

// Block sizes of 0 mean 64. NULL with *error -7 (bad argument) or -4.
zmbv_encoder_t *zmbv_encoder_create(int32_t width, int32_t height, uint32_t format,
                                    uint32_t block_width, uint32_t block_height, int level,
                                    int *error);
void zmbv_encoder_set_level(zmbv_encoder_t *encoder, int level);
// The output size that holds any frame; 0 for NULL.
uint64_t zmbv_max_frame_bytes(const zmbv_encoder_t *encoder);
// Bytes written (header and chunk) or a negative status; *kind the frame kind.
int64_t zmbv_encode_frame(zmbv_encoder_t *encoder, const zmbv_frame_t *frame, uint8_t *out,
                          uint64_t capacity, int *kind);
void zmbv_encoder_delete(zmbv_encoder_t *encoder);
