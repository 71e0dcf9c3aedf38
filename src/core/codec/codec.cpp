// The codec framework as far as it is built: decoders and encoders over the
// method table, with the run-length method "tqrle" (codec/tqrle.cpp).
#include "core/codec/codec.h"

#include "core/codec/codec_method.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t REFILL_SIZE = 65536;
constexpr uint64_t SIZE_UNKNOWN = ~uint64_t(0);

const char *const method_names[CODEC_METHOD_COUNT] = {
    "copy",  "deflate", "zlib",    "gzip",         "adc",    "bzip2", "lzfse",
    "xz",    "lzma",    "rle90",   "rle90-binhex", "binhex", "sit2",  "sit3",
    "sit13", "sit15",   "cpt-rle", "cpt-lzh",      "dcmp",   "tqrle",
};

// Methods whose coder exists in this build.
const codec_decoder_ops_t *decoder_ops(uint32_t method)
{
    return method == CODEC_TQRLE ? &tqrle_decoder_ops : nullptr;
}

const codec_encoder_ops_t *encoder_ops(uint32_t method)
{
    if (method == CODEC_ZLIB)
        return &zlib_encoder_ops;
    return method == CODEC_TQRLE ? &tqrle_encoder_ops : nullptr;
}

void set_status(int *status, int value)
{
    if (status)
        *status = value;
}

// The message keeps the words of the first failure that wrote one.
void set_message_once(codec_decoder_t *d, const char *text)
{
    if (d->message[0] == '\0')
        snprintf(d->message, sizeof d->message, "%s", text);
}

}  // namespace

const char *codec_method_name(uint32_t method)
{
    return method < CODEC_METHOD_COUNT ? method_names[method] : "?";
}

const char *codec_status_text(int status)
{
    switch (status) {
    case CODEC_E_MALFORMED:
        return "malformed compressed data";
    case CODEC_E_TRUNCATED:
        return "truncated compressed data";
    case CODEC_E_TOO_BIG:
        return "decodes to more than expected";
    case CODEC_E_NOMEM:
        return "out of memory";
    case CODEC_E_UNSUPPORTED:
        return "unsupported compression feature";
    case CODEC_E_CHECKSUM:
        return "checksum mismatch";
    case CODEC_E_INVALID:
        return "invalid argument";
    case CODEC_E_INPUT:
        return "cannot read the compressed input";
    default:
        return status >= 0 ? "ok" : "decode error";
    }
}

// ---- Input ---------------------------------------------------------------

bool codec_input_fill(codec_input_t *in)
{
    if (in->pos < in->end)
        return true;
    if (in->eof || !in->read)
        return false;
    int64_t n = in->read(in->user, in->refill, REFILL_SIZE);
    if (n <= 0) {
        if (n < 0)
            in->error = int(n);
        in->eof = 1;
        return false;
    }
    in->base += in->end;
    in->data = in->refill;
    in->pos = 0;
    in->end = uint64_t(std::min<int64_t>(n, int64_t(REFILL_SIZE)));
    return true;
}

size_t codec_input_read(codec_input_t *in, void *buf, size_t n)
{
    auto *out = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < n && codec_input_fill(in)) {
        size_t take = size_t(std::min<uint64_t>(in->end - in->pos, n - done));
        memcpy(out + done, in->data + in->pos, take);
        in->pos += take;
        done += take;
    }
    return done;
}

int codec_decoder_fail(codec_decoder_t *decoder, int status, const char *text)
{
    set_message_once(decoder, text);
    return status;
}

// ---- Decoders ------------------------------------------------------------

codec_decoder_t *codec_decoder_new(uint32_t method, const codec_decoder_spec_t *spec, int *status)
{
    set_status(status, CODEC_E_INVALID);
    if (method >= CODEC_METHOD_COUNT || !spec || (!spec->read && !spec->input && spec->input_len))
        return nullptr;
    const codec_decoder_ops_t *ops = decoder_ops(method);
    if (!ops) {
        set_status(status, CODEC_E_UNSUPPORTED);
        return nullptr;
    }
    bool exact = ops->needs_size || spec->exact;
    if (exact && spec->expected_size == SIZE_UNKNOWN)
        return nullptr;

    auto *d = static_cast<codec_decoder_t *>(calloc(1, sizeof(codec_decoder_t)));
    if (!d) {
        set_status(status, CODEC_E_NOMEM);
        return nullptr;
    }
    d->ops = ops;
    d->method = method;
    d->exact = exact;
    d->limit = spec->expected_size;
    if (spec->read) {
        d->in.read = spec->read;
        d->in.user = spec->user;
        d->in.refill = static_cast<uint8_t *>(malloc(REFILL_SIZE));
        if (!d->in.refill) {
            free(d);
            set_status(status, CODEC_E_NOMEM);
            return nullptr;
        }
    } else {
        d->in.data = static_cast<const uint8_t *>(spec->input);
        d->in.end = spec->input_len;
        d->in.eof = 1;
    }
    if (ops->init)
        ops->init(d);
    d->close = spec->close;
    d->close_user = spec->user;
    set_status(status, 0);
    return d;
}

// The methods built here decode straight into the caller's buffer: none of
// them refers back to earlier output, so no history window is kept.
int codec_decoder_read(codec_decoder_t *d, void *buf, size_t len, size_t *produced)
{
    if (produced)
        *produced = 0;
    if (!d || (!buf && len))
        return CODEC_E_INVALID;
    auto *out = static_cast<uint8_t *>(buf);
    size_t stored = 0;
    for (;;) {
        if (d->status != 0)
            break;
        if (d->exact && d->produced >= d->limit) {
            d->status = CODEC_END;
            break;
        }
        if (stored == len)
            break;
        uint64_t room = len - stored;
        if (d->limit != SIZE_UNKNOWN)
            room = std::min(room, d->limit - d->produced);
        size_t n = 0;
        int r = d->ops->step(d, out + stored, size_t(room), &n);
        stored += n;
        d->produced += n;
        if (d->in.error) {
            r = CODEC_E_INPUT;
            snprintf(d->message, sizeof d->message, "%s", "cannot read the compressed input");
        }
        if (r < 0) {
            d->status = r;
        } else if (r == CODEC_END) {
            if (d->exact && d->produced < d->limit)
                d->status = codec_decoder_fail(d, CODEC_E_TRUNCATED,
                                               "the stream ends short of its stated size");
            else
                d->status = CODEC_END;
        } else if (n == 0 && stored < len) {
            d->status = codec_decoder_fail(d, CODEC_E_MALFORMED, "the decoder made no progress");
        }
    }
    if (produced)
        *produced = stored;
    return d->status;
}

void codec_decoder_free(codec_decoder_t *d)
{
    if (!d)
        return;
    if (d->close)
        d->close(d->close_user);
    free(d->in.refill);
    free(d);
}

const char *codec_decoder_error(const codec_decoder_t *d)
{
    if (!d)
        return "no decoder";
    if (d->message[0] || d->status >= 0)
        return d->message;
    return codec_status_text(d->status);
}

int64_t codec_decode_buffer(uint32_t method, const void *in, size_t in_len, void *out,
                            size_t out_len)
{
    if ((!out && out_len) || (!in && in_len))
        return CODEC_E_INVALID;
    codec_decoder_spec_t spec{};
    spec.input = in;
    spec.input_len = in_len;
    spec.expected_size = out_len;
    int status = 0;
    codec_decoder_t *d = codec_decoder_new(method, &spec, &status);
    if (!d)
        return status;
    size_t got = 0;
    int r = codec_decoder_read(d, out, out_len, &got);
    if (r == CODEC_MORE) {
        // The buffer is full; one more byte would mean the stream is longer.
        uint8_t scratch;
        size_t extra = 0;
        r = codec_decoder_read(d, &scratch, 1, &extra);
        if (extra)
            r = CODEC_E_TOO_BIG;
    }
    codec_decoder_free(d);
    return r == CODEC_END ? int64_t(got) : r;
}

// ---- Encoders ------------------------------------------------------------

codec_encoder_t *codec_encoder_new(uint32_t method, uint64_t max_input, int level, int *status)
{
    set_status(status, CODEC_E_INVALID);
    if (method != 2 && method != 7 && method != CODEC_TQRLE)
        return nullptr;
    const codec_encoder_ops_t *ops = encoder_ops(method);
    if (!ops) {
        set_status(status, CODEC_E_UNSUPPORTED);
        return nullptr;
    }
    auto *e = static_cast<codec_encoder_t *>(calloc(1, sizeof(codec_encoder_t)));
    if (!e) {
        set_status(status, CODEC_E_NOMEM);
        return nullptr;
    }
    e->ops = ops;
    e->max_input = max_input;
    e->level = level < 0 ? ops->default_level : uint32_t(std::min(level, 9));
    set_status(status, 0);
    return e;
}

uint64_t codec_encode_bound(uint32_t method, uint64_t length)
{
    const codec_encoder_ops_t *ops = encoder_ops(method);
    return ops ? ops->bound(length) : 0;
}

int64_t codec_encoder_encode(codec_encoder_t *e, const void *in, size_t in_len, void *out,
                             size_t out_cap)
{
    if (!e || (!in && in_len) || !out || in_len > e->max_input)
        return CODEC_E_INVALID;
    return e->ops->encode(e, static_cast<const uint8_t *>(in), in_len, static_cast<uint8_t *>(out),
                          out_cap);
}

void codec_encoder_free(codec_encoder_t *e)
{
    free(e);
}
