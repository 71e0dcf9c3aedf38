// What a compression method implements, and the framework routines its steps
// use. Only the codec library includes this.
#pragma once

#include "core/codec/codec.h"

struct codec_input_t {
    const uint8_t *data;  // current input buffer
    uint64_t pos, end;
    codec_read_fn read;
    void *user;
    uint8_t *refill;  // 64 KiB, only with a read callback
    uint8_t eof;      // no more input will come
    int error;        // the negative value a read returned
    uint64_t base;    // input consumed before the current buffer
};

// step(decoder, out, room, &n) appends at most room bytes to out and returns
// CODEC_END at the end of the input, CODEC_MORE when the room is used up, or
// a negative status.
struct codec_decoder_ops_t {
    bool needs_size;
    void (*init)(codec_decoder_t *decoder);
    int (*step)(codec_decoder_t *decoder, uint8_t *out, size_t room, size_t *n);
};

struct codec_encoder_ops_t {
    int64_t (*encode)(codec_encoder_t *encoder, const uint8_t *in, size_t in_len, uint8_t *out,
                      size_t out_cap);
    uint64_t (*bound)(uint64_t n);
    uint32_t default_level;
};

struct tqrle_state_t {
    int32_t marker;  // -1 between chunks
    uint32_t remaining;
    uint8_t value;
};

struct codec_decoder_t {
    const codec_decoder_ops_t *ops;
    uint32_t method;
    codec_input_t in;
    uint64_t limit;  // all ones when unknown
    uint64_t produced;
    int status;  // 0 running, 1 ended, negative failed
    bool exact;
    void (*close)(void *user);
    void *close_user;
    char message[96];
    tqrle_state_t tqrle;
};

struct codec_encoder_t {
    const codec_encoder_ops_t *ops;
    uint64_t max_input;
    uint32_t level;
};

bool codec_input_fill(codec_input_t *in);
size_t codec_input_read(codec_input_t *in, void *buf, size_t n);
// Stores text as the message when none is there yet; returns status.
int codec_decoder_fail(codec_decoder_t *decoder, int status, const char *text);

extern const codec_decoder_ops_t tqrle_decoder_ops;
extern const codec_encoder_ops_t tqrle_encoder_ops;
// Stand-in (codec_pending.cpp) until the deflate encoder exists.
extern const codec_encoder_ops_t zlib_encoder_ops;
