// What a compression method implements, and the framework routines its steps
// use. Only the codec library includes this.
#pragma once

#include "core/codec/codec.h"

#include <cstring>

struct codec_input_t {
    const uint8_t *data;  // current input buffer
    uint64_t pos, end;
    codec_read_fn read;
    void *user;
    uint8_t *refill;  // 64 KiB, only with a read callback
    uint8_t eof;      // no more input will come
    int error;        // the negative value a read returned
    uint64_t base;    // input consumed before the current buffer
    // The method's bit reader, in its own bit order.
    uint64_t bits;
    int32_t bit_count;
    int32_t pad_bytes;  // zero bytes appended after the input ran out
};

// The output ring: the undelivered bytes end at wpos, the rest is history.
struct codec_window_t {
    uint8_t *buf;
    uint64_t cap;
    uint64_t wpos;
    uint64_t produced;   // bytes the method has appended
    uint64_t delivered;  // bytes handed to the caller or discarded
};

// step(decoder) appends to the window and returns CODEC_END at the end of the
// stream, CODEC_MORE when the window is short of room or the exact size is
// reached, or a negative status. It runs only when everything was delivered.
struct codec_decoder_ops_t {
    uint64_t state_size;
    uint64_t history;    // bytes of earlier output the method may reference
    uint64_t lookahead;  // the most one token may append after the room check
    bool needs_size;
    int (*init)(codec_decoder_t *decoder);
    int (*step)(codec_decoder_t *decoder);
    void (*cleanup)(codec_decoder_t *decoder);
};

struct codec_encoder_ops_t {
    int (*init)(codec_encoder_t *encoder, uint64_t max_input, uint32_t level);
    int64_t (*encode)(codec_encoder_t *encoder, const uint8_t *in, size_t in_len, uint8_t *out,
                      size_t out_cap);
    void (*free)(codec_encoder_t *encoder);  // called only when state is set
    uint64_t (*bound)(uint64_t n);
    uint32_t default_level;
};

struct codec_method_t {
    const char *name;
    const codec_decoder_ops_t *decoder;  // none while the method is not built
    const codec_encoder_ops_t *encoder;
};

struct codec_decoder_t {
    const codec_decoder_ops_t *ops;
    uint32_t method;
    codec_input_t in;
    codec_window_t window;
    uint64_t limit;  // skip + expected_size + trailer_len, all ones when unknown
    int status;      // 0 running, 1 ended, negative failed
    uint8_t exact;
    uint32_t check_kind;
    uint32_t check_stated;
    uint32_t check_running;
    uint64_t skip;
    uint64_t expected_size;
    uint32_t trailer_len;
    uint8_t trailer[4];
    void (*close)(void *user);
    char message[96];
    void *state;
};

struct codec_encoder_t {
    const codec_encoder_ops_t *ops;
    uint64_t max_input;
    uint32_t level;
    void *state;
};

// Prefix-code tree of the decoders that walk codes bit by bit.
constexpr int CODEC_TREE_NODES = 2048;
constexpr uint16_t CODEC_TREE_NONE = 0xFFFF;  // any value with the top bit set
struct codec_tree_t {
    struct {
        uint16_t child0, child1, value;
    } nodes[CODEC_TREE_NODES];
    int32_t count;
};

constexpr uint64_t CODEC_SIZE_UNKNOWN = ~uint64_t(0);
constexpr size_t CODEC_REFILL_SIZE = 65536;

extern const codec_method_t codec_methods[CODEC_METHOD_COUNT];

bool codec_input_fill(codec_input_t *in);
size_t codec_input_read(codec_input_t *in, void *buf, size_t n);
// For a method with an LSB-first bit buffer: whole bytes still in the bit
// buffer first, then the input.
size_t codec_input_read_aligned(codec_input_t *in, void *buf, size_t n);

int codec_window_alloc(codec_decoder_t *decoder, uint64_t history, uint64_t lookahead);
// Appends without a room check; the step checks room before each token.
void codec_window_put(codec_window_t *window, const void *src, uint64_t n);
void codec_window_fill(codec_window_t *window, uint8_t byte, uint64_t n);
void codec_window_copy(codec_window_t *window, uint64_t distance, uint64_t n);
// A match copy inside the ring (dst = from + distance, no wrap): a plain
// copy when the distance is at least n, a fill for distance 1, else the
// pattern repeats; eight-byte steps never read bytes they have not written
// yet when the distance is at least 8.
inline void codec_copy_match(uint8_t *dst, const uint8_t *from, uint64_t distance, uint64_t n)
{
    if (distance >= n) {
        memcpy(dst, from, n);
        return;
    }
    if (distance == 1) {
        memset(dst, *from, n);
        return;
    }
    uint64_t i = 0;
    if (distance >= 8)
        for (; i + 8 <= n; i += 8)
            memcpy(dst + i, from + i, 8);
    for (; i < n; i++)
        dst[i] = from[i];
}
inline uint64_t codec_window_room(const codec_window_t *w)
{
    return w->cap - (w->produced - w->delivered);
}

// Stores text as the message when none is there yet; returns status.
int codec_decoder_fail(codec_decoder_t *decoder, int status, const char *text);
// For a stream that states its own decoded size.
int codec_decoder_set_size(codec_decoder_t *decoder, uint64_t size);

void codec_tree_reset(codec_tree_t *tree);
int codec_tree_new_node(codec_tree_t *tree);
int codec_tree_add_code(codec_tree_t *tree, int node, uint32_t code, int len, int value);
int codec_tree_build(codec_tree_t *tree, const int8_t *lengths, int count, int min_len,
                     int max_len);

extern const codec_decoder_ops_t tqrle_decoder_ops;
extern const codec_encoder_ops_t tqrle_encoder_ops;
extern const codec_decoder_ops_t deflate_decoder_ops;
extern const codec_decoder_ops_t zlib_decoder_ops;
extern const codec_decoder_ops_t gzip_decoder_ops;
extern const codec_decoder_ops_t rle90_decoder_ops;  // also "rle90-binhex"
extern const codec_decoder_ops_t binhex_decoder_ops;
extern const codec_encoder_ops_t zlib_encoder_ops;
extern const codec_decoder_ops_t adc_decoder_ops;
extern const codec_decoder_ops_t bzip2_decoder_ops;
extern const codec_decoder_ops_t lzfse_decoder_ops;
extern const codec_decoder_ops_t xz_decoder_ops;
extern const codec_decoder_ops_t lzma_decoder_ops;
extern const codec_encoder_ops_t xz_encoder_ops;
extern const codec_decoder_ops_t dcmp_decoder_ops;
extern const codec_decoder_ops_t sit2_decoder_ops;
extern const codec_decoder_ops_t sit3_decoder_ops;
extern const codec_decoder_ops_t sit13_decoder_ops;
extern const codec_decoder_ops_t sit15_decoder_ops;
extern const codec_decoder_ops_t cptrle_decoder_ops;
extern const codec_decoder_ops_t cptlzh_decoder_ops;
