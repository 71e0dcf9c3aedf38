// The codec framework: compression methods named by a small id, each with a
// pull-model decoder and, for some, an encoder. Every failure is one of the
// CODEC_E_* statuses, with a message on the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    CODEC_END = 1,
    CODEC_MORE = 0,
    CODEC_E_MALFORMED = -1,
    CODEC_E_TRUNCATED = -2,
    CODEC_E_TOO_BIG = -3,
    CODEC_E_NOMEM = -4,
    CODEC_E_UNSUPPORTED = -5,
    CODEC_E_CHECKSUM = -6,
    CODEC_E_INVALID = -7,
    CODEC_E_INPUT = -8,
};

// Method ids: the rows of the method table.
constexpr uint32_t CODEC_COPY = 0;
constexpr uint32_t CODEC_DEFLATE = 1;  // bare deflate
constexpr uint32_t CODEC_ZLIB = 2;
constexpr uint32_t CODEC_GZIP = 3;   // one or more members
constexpr uint32_t CODEC_ADC = 4;    // needs the decoded size
constexpr uint32_t CODEC_BZIP2 = 5;  // one or more streams
constexpr uint32_t CODEC_LZFSE = 6;  // LZFSE, LZVN and raw blocks
constexpr uint32_t CODEC_XZ = 7;     // one or more .xz streams, LZMA2 only
constexpr uint32_t CODEC_LZMA = 8;   // the 13-byte-header .lzma layout
constexpr uint32_t CODEC_RLE90 = 9;  // StuffIt's run-length code
constexpr uint32_t CODEC_RLE90_BINHEX = 10;
constexpr uint32_t CODEC_BINHEX = 11;  // BinHex 4.0 text to bytes
constexpr uint32_t CODEC_SIT2 = 12;    // StuffIt methods 2, 3, 13 and 15
constexpr uint32_t CODEC_SIT3 = 13;
constexpr uint32_t CODEC_SIT13 = 14;
constexpr uint32_t CODEC_SIT15 = 15;
constexpr uint32_t CODEC_CPT_RLE = 16;  // Compact Pro's run-length code
constexpr uint32_t CODEC_CPT_LZH = 17;
constexpr uint32_t CODEC_DCMP = 18;   // compressed Mac OS resources
constexpr uint32_t CODEC_TQRLE = 19;  // the system's own run-length format
constexpr uint32_t CODEC_METHOD_COUNT = 20;

// Output checksum kinds a decoder can be asked to verify.
enum {
    CODEC_CHECK_NONE = 0,
    CODEC_CHECK_CRC32 = 1,
    CODEC_CHECK_CRC16_ARC = 2,
    CODEC_CHECK_CRC16_CCITT = 3,
};

// A CODEC_CHECK_* checksum continued over len more bytes (from 0 for a new
// one); unchanged for CODEC_CHECK_NONE.
uint32_t codec_check_update(uint32_t kind, uint32_t running, const void *data, size_t len);

// Fills up to cap bytes; the count, 0 at the end of the input, or a negative
// value on failure.
typedef int64_t (*codec_read_fn)(void *user, void *buf, size_t cap);

struct codec_decoder_spec_t {
    const void *input;  // memory input, used when read is absent; not copied
    uint64_t input_len;
    codec_read_fn read;
    void *user;                 // passed to read and close
    void (*close)(void *user);  // called when a created decoder is freed
    uint64_t expected_size;     // decoded payload size, or all ones when unknown
    uint32_t exact;             // the payload must be exactly expected_size
    uint64_t skip;              // decoded bytes discarded before the payload
    uint32_t check_kind;        // CODEC_CHECK_* over the payload
    uint32_t check_stated;      // the expected checksum when no trailer holds it
    uint32_t trailer_len;       // 0, 2 or 4 bytes after the payload: the checksum, big-endian
};

struct codec_decoder_t;
struct codec_encoder_t;

// "?" for an id outside the table.
const char *codec_method_name(uint32_t method);
// "ok" for any status >= 0.
const char *codec_status_text(int status);
// 0 for status >= 0, else a negative errno value.
int codec_status_to_errno(int status);

codec_decoder_t *codec_decoder_new(uint32_t method, const codec_decoder_spec_t *spec, int *status);
// Decodes into buf; *produced gets the bytes stored. 1 when the stream ended
// and everything was delivered, 0 when buf filled first (or len is 0 and
// bytes are waiting), or a negative status (bytes decoded before a failure
// are delivered first).
int codec_decoder_read(codec_decoder_t *decoder, void *buf, size_t len, size_t *produced);
void codec_decoder_free(codec_decoder_t *decoder);
// The failure's words, "" while there are none, "no decoder" for NULL.
const char *codec_decoder_error(const codec_decoder_t *decoder);
// A decoder of method whose input is the output of inner; owns inner in
// every case, also when it fails.
codec_decoder_t *codec_decoder_chain(codec_decoder_t *inner, uint32_t method,
                                     const codec_decoder_spec_t *spec, int *status);
// Bytes decoded when the stream ends within len, CODEC_E_TOO_BIG when more
// follows a full buf, or a negative status.
int64_t codec_decode_exact(codec_decoder_t *decoder, void *buf, size_t len);
// The whole stream in a malloc'ed buffer of at most max_size bytes, or NULL
// with *status set.
uint8_t *codec_decoder_read_all(codec_decoder_t *decoder, uint64_t max_size, size_t *out_len,
                                int *status);

// One-shot decode into a buffer of known size: bytes produced or a status.
int64_t codec_decode_buffer(uint32_t method, const void *in, size_t in_len, void *out,
                            size_t out_len);
// One-shot decode into a malloc'ed buffer of at most max_size bytes.
uint8_t *codec_decode_alloc(uint32_t method, const void *in, size_t in_len, uint64_t max_size,
                            size_t *out_len, int *status);

// level < 0 selects the method's default. NULL with *status on failure.
codec_encoder_t *codec_encoder_new(uint32_t method, uint64_t max_input, int level, int *status);
// Worst-case encoded size of length bytes; 0 for a method without an encoder.
uint64_t codec_encode_bound(uint32_t method, uint64_t length);
// Bytes written, or a negative status (CODEC_E_TOO_BIG when out is too small).
int64_t codec_encoder_encode(codec_encoder_t *encoder, const void *in, size_t in_len, void *out,
                             size_t out_cap);
void codec_encoder_free(codec_encoder_t *encoder);
// One-shot encode: bytes written or a negative status.
int64_t codec_encode_buffer(uint32_t method, int level, const void *in, size_t in_len, void *out,
                            size_t out_cap);
