// The codec framework: the method table, the pull-model decoder around each
// method's step (size, skip, trailer and checksum rules), the one-shot
// routines, and the input, window and prefix-tree routines the steps use.
#include "core/codec/codec.h"

#include "core/codec/checksum.h"
#include "core/codec/codec_method.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int copy_step(codec_decoder_t *d);

const codec_decoder_ops_t copy_decoder_ops = {0, 0, 65536, false, nullptr, copy_step, nullptr};

}  // namespace

// The methods without operations here are not built yet; creating one of
// their decoders or encoders answers CODEC_E_UNSUPPORTED.
const codec_method_t codec_methods[CODEC_METHOD_COUNT] = {
    {"copy", &copy_decoder_ops, nullptr},
    {"deflate", &deflate_decoder_ops, nullptr},
    {"zlib", &zlib_decoder_ops, &zlib_encoder_ops},
    {"gzip", &gzip_decoder_ops, nullptr},
    {"adc", &adc_decoder_ops, nullptr},
    {"bzip2", &bzip2_decoder_ops, nullptr},
    {"lzfse", &lzfse_decoder_ops, nullptr},
    {"xz", &xz_decoder_ops, &xz_encoder_ops},
    {"lzma", &lzma_decoder_ops, nullptr},
    {"rle90", &rle90_decoder_ops, nullptr},
    {"rle90-binhex", &rle90_decoder_ops, nullptr},
    {"binhex", &binhex_decoder_ops, nullptr},
    {"sit2", &sit2_decoder_ops, nullptr},
    {"sit3", &sit3_decoder_ops, nullptr},
    {"sit13", &sit13_decoder_ops, nullptr},
    {"sit15", &sit15_decoder_ops, nullptr},
    {"cpt-rle", &cptrle_decoder_ops, nullptr},
    {"cpt-lzh", &cptlzh_decoder_ops, nullptr},
    {"dcmp", &dcmp_decoder_ops, nullptr},
    {"tqrle", &tqrle_decoder_ops, &tqrle_encoder_ops},
};

uint32_t codec_check_update(uint32_t kind, uint32_t running, const void *data, size_t len)
{
    switch (kind) {
    case CODEC_CHECK_CRC32:
        return crc32_update(running, data, len);
    case CODEC_CHECK_CRC16_ARC:
        // The 16-bit kinds keep their running value in the low half of the 32-bit word, so the
        // narrowing cast loses nothing as long as the caller passes back earlier results.
        return crc16_arc_update(uint16_t(running), data, len);
    case CODEC_CHECK_CRC16_CCITT:
        return crc16_ccitt_update(uint16_t(running), data, len);
    default:
        return running;
    }
}

namespace {

void set_status(int *status, int value)
{
    if (status)
        *status = value;
}

void set_message(codec_decoder_t *d, const char *text)
{
    snprintf(d->message, sizeof d->message, "%s", text);
}

// The first message stays: a step that fails with precise words of its own is not overwritten by
// the general ones settle adds later.
void set_message_once(codec_decoder_t *d, const char *text)
{
    if (d->message[0] == '\0')
        set_message(d, text);
}

// Input position for the progress test: real bytes still held in the bit
// buffer count as unread.
uint64_t input_position(const codec_input_t *in)
{
    // Example: with base 0, pos 10 and 20 bits held, 20 / 8 = 2 whole bytes are unread and the
    // position is 8. When padding outnumbers the held bytes, held goes negative and is clamped to
    // 0, so the position never passes what was really read.
    int64_t held = in->bit_count / 8 - in->pad_bytes;
    return in->base + in->pos - uint64_t(std::max<int64_t>(0, held));
}

// Hands out waiting bytes; true when payload bytes are waiting and buf is full.
bool deliver(codec_decoder_t *d, uint8_t *buf, size_t len, size_t *stored)
{
    codec_window_t &w = d->window;
    // With an unknown size every byte after the skip counts as payload, so the trailer branch is
    // not reached.
    const uint64_t payload_end =
        d->expected_size == CODEC_SIZE_UNKNOWN ? CODEC_SIZE_UNKNOWN : d->skip + d->expected_size;
    while (w.delivered < w.produced) {
        uint64_t pending = w.produced - w.delivered;
        // The oldest waiting byte lies pending bytes behind the write position, modulo the ring.
        // With cap 10, wpos 3 and 5 pending, start is 8; this pass takes at most the 2 bytes up to
        // the edge and the next continues at 0. It relies on pending never exceeding cap.
        uint64_t start = (w.wpos + w.cap - pending) % w.cap;
        uint64_t run = std::min(pending, w.cap - start);
        uint64_t at = w.delivered;
        const uint8_t *src = w.buf + start;
        uint64_t take;
        if (at < d->skip) {
            take = std::min(run, d->skip - at);
        } else if (at < payload_end) {
            if (*stored == len)
                return true;
            take = std::min({run, payload_end - at, uint64_t(len - *stored)});
            memcpy(buf + *stored, src, take);
            // The checksum advances with delivery, not with decoding, so it covers exactly the
            // payload bytes handed out, however the caller splits its reads.
            if (d->check_kind)
                d->check_running = codec_check_update(d->check_kind, d->check_running, src, take);
            *stored += take;
        } else {
            take = run;
            uint64_t index = at - payload_end;
            for (uint64_t i = 0; i < take && index + i < d->trailer_len; i++)
                d->trailer[index + i] = src[i];
        }
        w.delivered += take;
    }
    return false;
}

// The once-only test of the output checksum at the end of the stream.
int final_check(codec_decoder_t *d)
{
    if (!d->check_kind)
        return CODEC_END;
    uint32_t stated = d->check_stated;
    // A trailer replaces the checksum from the spec. Its bytes are big-endian: 0x12 0x34 gives
    // 0x1234.
    if (d->trailer_len == 2)
        stated = uint32_t(d->trailer[0]) << 8 | d->trailer[1];
    else if (d->trailer_len == 4)
        stated = uint32_t(d->trailer[0]) << 24 | uint32_t(d->trailer[1]) << 16 |
                 uint32_t(d->trailer[2]) << 8 | d->trailer[3];
    // Clearing the kind makes the test run once: after a match, further reads at the end return
    // CODEC_END straight away. After a mismatch the stored status makes each later read fail the
    // same way.
    d->check_kind = 0;
    if (d->check_running == stated)
        return CODEC_END;
    snprintf(d->message, sizeof d->message,
             "%s: the decoded bytes' checksum is 0x%X, not the stated 0x%X",
             codec_method_name(d->method), d->check_running, stated);
    d->status = CODEC_E_CHECKSUM;
    return d->status;
}

// Declared early because input_failure compares against its address to recognise an input that is
// another decoder.
int64_t chain_read(void *user, void *buf, size_t cap);

// After a step: an input failure overrides its result.
int input_failure(codec_decoder_t *d)
{
    if (d->in.read == chain_read) {
        auto *inner = static_cast<codec_decoder_t *>(d->in.user);
        const char *text = "no decoder";
        if (inner)
            text = inner->message[0] ? inner->message : codec_status_text(d->in.error);
        set_message(d, text);
        return d->in.error;
    }
    set_message(d, "cannot read the compressed input");
    return CODEC_E_INPUT;
}

// Applies the size rules to a step's result; the new status.
int settle(codec_decoder_t *d, int result, uint64_t produced_before, uint64_t input_before)
{
    codec_window_t &w = d->window;
    if (result < 0)
        return result;
    if (d->limit != CODEC_SIZE_UNKNOWN) {
        if (w.produced > d->limit) {
            uint64_t excess = w.produced - d->limit;
            w.produced = d->limit;
            // Takes the write position back over the surplus, so that deliver sees only bytes up
            // to the limit. With cap 100, wpos 5 and 8 bytes too many, wpos becomes 97.
            w.wpos = (w.wpos + w.cap - excess % w.cap) % w.cap;
            // With an exact size, running over is a normal end, since a step may finish a whole
            // match or chunk past the limit. Otherwise it is an error, but the bytes within the
            // limit are still delivered before the caller sees it.
            if (d->exact)
                return CODEC_END;
            set_message_once(d, "the stream decodes to more than its stated size");
            return CODEC_E_TOO_BIG;
        }
        // Without the exact flag the size is only an upper bound, so an earlier end is accepted.
        if (result == CODEC_END) {
            if (!d->exact || w.produced == d->limit)
                return CODEC_END;
            set_message_once(d, "the stream ends short of its stated size");
            return CODEC_E_TRUNCATED;
        }
        // An exact decoder stops here without waiting for the stream's own end mark. One that is
        // not exact goes on stepping at the limit, to learn whether the stream ends there or holds
        // more.
        if (d->exact && w.produced == d->limit)
            return CODEC_END;
    } else if (result == CODEC_END) {
        return CODEC_END;
    }
    if (w.produced != produced_before)
        return 0;
    // A bit reader already reading padding reports truncation itself.
    if (int64_t(d->in.pad_bytes) * 8 > d->in.bit_count)
        return 0;
    // A step that neither produced nor consumed anything would be repeated forever by the loop in
    // codec_decoder_read, so it is turned into an error.
    if (input_position(&d->in) == input_before) {
        set_message_once(d, "the decoder made no progress");
        return CODEC_E_MALFORMED;
    }
    return 0;
}

// Also runs on a half-built decoder: the struct starts zeroed, so parts not yet allocated are null
// and free ignores them. The method's cleanup comes first because it still needs the state, and it
// must cope with a state whose init failed midway.
void free_parts(codec_decoder_t *d)
{
    if (d->state && d->ops->cleanup)
        d->ops->cleanup(d);
    free(d->state);
    free(d->window.buf);
    free(d->in.refill);
}

int64_t chain_read(void *user, void *buf, size_t cap)
{
    auto *inner = static_cast<codec_decoder_t *>(user);
    size_t n = 0;
    int r = codec_decoder_read(inner, buf, cap, &n);
    // Bytes decoded before a failure are returned first. The inner decoder keeps its status, so
    // the next call gets no bytes and returns the negative status then. A result of 0 means the
    // inner stream has ended.
    return r >= 0 || n > 0 ? int64_t(n) : r;
}

void chain_close(void *user)
{
    codec_decoder_free(static_cast<codec_decoder_t *>(user));
}

// "copy": the input as it stands.
int copy_step(codec_decoder_t *d)
{
    codec_window_t &w = d->window;
    codec_input_t &in = d->in;
    uint64_t room = codec_window_room(&w);
    // The limit is tested between chunks, so an exact copy may overshoot by part of a chunk;
    // settle cuts that off and ends the stream.
    while (room > 0 && (!d->exact || w.produced < d->limit)) {
        if (!codec_input_fill(&in))
            return CODEC_END;
        uint64_t n = std::min(in.end - in.pos, room);
        codec_window_put(&w, in.data + in.pos, n);
        in.pos += n;
        room -= n;
    }
    return CODEC_MORE;
}

}  // namespace

const char *codec_method_name(uint32_t method)
{
    return method < CODEC_METHOD_COUNT ? codec_methods[method].name : "?";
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

// Malformed, truncated and oversized data, checksum mismatches and input failures all become -5,
// so a caller that must tell them apart has to keep the original status.
int codec_status_to_errno(int status)
{
    switch (status) {
    case CODEC_E_NOMEM:
        return -12;
    case CODEC_E_UNSUPPORTED:
        return -95;
    case CODEC_E_INVALID:
        return -22;
    default:
        return status >= 0 ? 0 : -5;
    }
}

// ---- Input ---------------------------------------------------------------

bool codec_input_fill(codec_input_t *in)
{
    if (in->pos < in->end)
        return true;
    // The end is sticky: after a 0 or an error the callback is not called again. Memory input
    // starts with eof set and so ends here as well.
    if (in->eof || !in->read)
        return false;
    int64_t n = in->read(in->user, in->refill, CODEC_REFILL_SIZE);
    if (n <= 0) {
        if (n < 0)
            in->error = int(std::max<int64_t>(n, INT32_MIN));
        in->eof = 1;
        return false;
    }
    // Must come before end is replaced: base is the stream offset of data[0]. After a first buffer
    // of 1000 bytes it becomes 1000 while pos returns to 0, so positions run on without a jump.
    in->base += in->end;
    in->data = in->refill;
    in->pos = 0;
    // Keeps a callback that reports more than it was offered from moving end past the refill
    // buffer.
    in->end = uint64_t(std::min<int64_t>(n, int64_t(CODEC_REFILL_SIZE)));
    return true;
}

// A short count means the input ended or failed. Bytes already moved into the bit buffer are not
// seen here; codec_input_read_aligned takes those first.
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

// Reads whole bytes after bit-wise reading, first from the bit buffer and then from the input.
// Bytes leave at the low end of bits, so the caller must already have dropped the rest of a partly
// used byte.
size_t codec_input_read_aligned(codec_input_t *in, void *buf, size_t n)
{
    if (in->bit_count < 0)
        return 0;
    auto *out = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < n && in->bit_count > 0) {
        // Padding lies above the real bytes and is never handed out. With 24 bits held, one byte
        // of them padding, 3 > 1 and 2 > 1 yield two bytes, then 1 > 1 fails and the count 2 is
        // returned.
        if (in->bit_count / 8 > in->pad_bytes) {
            out[done++] = uint8_t(in->bits);
            in->bits >>= 8;
            in->bit_count -= 8;
        } else if (in->pad_bytes > 0) {
            return done;  // only padding is left: the input has ended
        } else {
            // Fewer than 8 bits are left and none are padding; they are discarded so that reading
            // goes on at a byte boundary.
            in->bits = 0;
            in->bit_count = 0;
        }
    }
    return done + codec_input_read(in, out + done, n - done);
}

// ---- Window --------------------------------------------------------------

int codec_window_alloc(codec_decoder_t *d, uint64_t history, uint64_t lookahead)
{
    uint64_t c = std::max<uint64_t>(history + 2 * lookahead, 65536);
    uint64_t cap = c;
    // A small known output gets a ring that holds all of it plus one lookahead, so it need not
    // wrap: limit 100 and lookahead 1000 give 1100 bytes instead of 65536. Testing limit < c first
    // keeps the sum from overflowing, and the minimum of 1 keeps the modulo operations from
    // dividing by zero.
    if (d->limit != CODEC_SIZE_UNKNOWN && d->limit < c && d->limit + lookahead < c)
        cap = std::max<uint64_t>(d->limit + lookahead, 1);
    free(d->window.buf);
    d->window = codec_window_t{};
    d->window.buf = static_cast<uint8_t *>(calloc(1, cap));
    if (!d->window.buf)
        return CODEC_E_NOMEM;
    d->window.cap = cap;
    return 0;
}

// Makes no check for room: the caller must keep undelivered bytes from being overwritten. On
// return wpos is again below cap, which the other window routines rely on. With cap 10 and wpos 8,
// 5 bytes go in as 2 and then 3.
void codec_window_put(codec_window_t *w, const void *src, uint64_t n)
{
    const auto *p = static_cast<const uint8_t *>(src);
    w->produced += n;
    while (n) {
        uint64_t take = std::min(n, w->cap - w->wpos);
        memcpy(w->buf + w->wpos, p, take);
        p += take;
        n -= take;
        w->wpos += take;
        if (w->wpos == w->cap)
            w->wpos = 0;
    }
}

void codec_window_fill(codec_window_t *w, uint8_t byte, uint64_t n)
{
    w->produced += n;
    while (n) {
        uint64_t take = std::min(n, w->cap - w->wpos);
        memset(w->buf + w->wpos, byte, take);
        n -= take;
        w->wpos += take;
        if (w->wpos == w->cap)
            w->wpos = 0;
    }
}

void codec_window_copy(codec_window_t *w, uint64_t distance, uint64_t n)
{
    // A match reaching back before the first output byte reads zeros there. With 3 bytes produced,
    // distance 5 and n 4, two zeros are written; produced is then 5, so the remaining 2 bytes come
    // from the very start of the output.
    if (distance > w->produced) {
        uint64_t zeros = std::min(distance - w->produced, n);
        codec_window_fill(w, 0, zeros);
        n -= zeros;
    }
    if (n == 0)
        return;
    // Reducing the distance first keeps the subtraction from going below zero: cap 10, wpos 2 and
    // distance 5 give 7.
    uint64_t src = (w->wpos + w->cap - distance % w->cap) % w->cap;
    uint8_t *buf = w->buf;
    if (src + n <= w->cap && w->wpos + n <= w->cap) {
        // Beyond the ring the bytes a whole ring back are already in place.
        if (uint64_t near = distance % w->cap)
            codec_copy_match(buf + w->wpos, buf + src, near, n);
        w->wpos += n;
        if (w->wpos == w->cap)
            w->wpos = 0;
    } else {
        uint64_t wpos = w->wpos;
        // Source or target crosses the ring's edge. Copying byte by byte in ascending order lets a
        // match read bytes it has just written, so distance 1 repeats the last byte n times.
        for (uint64_t i = 0; i < n; i++) {
            buf[wpos] = buf[src];
            if (++wpos == w->cap)
                wpos = 0;
            if (++src == w->cap)
                src = 0;
        }
        w->wpos = wpos;
    }
    w->produced += n;
}

// ---- Decoders ------------------------------------------------------------

int codec_decoder_fail(codec_decoder_t *decoder, int status, const char *text)
{
    set_message_once(decoder, text);
    return status;
}

// For steps that find the decoded size in the stream itself. If a limit exists, the stated size is
// only compared with it and changes nothing; otherwise it becomes the limit, as an upper bound and
// not as an exact size.
int codec_decoder_set_size(codec_decoder_t *d, uint64_t size)
{
    if (d->limit != CODEC_SIZE_UNKNOWN && size > d->limit)
        return codec_decoder_fail(d, CODEC_E_TOO_BIG,
                                  "the stream states more than the size allowed");
    // A size too large to add up without reaching the all-ones marker is ignored, and the decoder
    // stays unlimited.
    if (d->limit == CODEC_SIZE_UNKNOWN && size <= CODEC_SIZE_UNKNOWN - 9 - d->skip) {
        d->expected_size = size;
        d->limit = d->skip + size + d->trailer_len;
    }
    return 0;
}

codec_decoder_t *codec_decoder_new(uint32_t method, const codec_decoder_spec_t *spec, int *status)
{
    // Set in advance, so each plain return below reports an invalid argument.
    set_status(status, CODEC_E_INVALID);
    if (method >= CODEC_METHOD_COUNT || !spec || (!spec->read && !spec->input && spec->input_len))
        return nullptr;
    const codec_decoder_ops_t *ops = codec_methods[method].decoder;
    if (!ops) {
        set_status(status, CODEC_E_UNSUPPORTED);
        return nullptr;
    }
    bool known = spec->expected_size != CODEC_SIZE_UNKNOWN;
    bool exact = ops->needs_size || spec->exact;
    if ((exact && !known) || spec->check_kind > CODEC_CHECK_CRC16_CCITT)
        return nullptr;
    if (spec->trailer_len != 0 && spec->trailer_len != 2 && spec->trailer_len != 4)
        return nullptr;
    // The trailer is found by counting past the payload, so it needs a known size, and it has no
    // use without a checksum to compare.
    if (spec->trailer_len && (!spec->check_kind || !known))
        return nullptr;
    // Leaves room for the trailer's 4 bytes at most, so the limit computed below can neither wrap
    // nor equal CODEC_SIZE_UNKNOWN.
    if (known && (spec->skip > CODEC_SIZE_UNKNOWN - 8 ||
                  spec->expected_size > CODEC_SIZE_UNKNOWN - 8 - spec->skip))
        return nullptr;

    auto *d = static_cast<codec_decoder_t *>(calloc(1, sizeof(codec_decoder_t)));
    if (!d) {
        set_status(status, CODEC_E_NOMEM);
        return nullptr;
    }
    d->ops = ops;
    d->method = method;
    d->skip = spec->skip;
    d->expected_size = spec->expected_size;
    d->trailer_len = spec->trailer_len;
    d->exact = exact;
    d->check_kind = spec->check_kind;
    d->check_stated = spec->check_stated;
    d->limit = known ? spec->skip + spec->expected_size + spec->trailer_len : CODEC_SIZE_UNKNOWN;

    int r = 0;
    if (spec->read) {
        d->in.read = spec->read;
        d->in.user = spec->user;
        d->in.refill = static_cast<uint8_t *>(malloc(CODEC_REFILL_SIZE));
        if (!d->in.refill)
            r = CODEC_E_NOMEM;
    } else {
        d->in.user = spec->user;
        d->in.data = static_cast<const uint8_t *>(spec->input);
        d->in.end = spec->input_len;
        d->in.eof = 1;
    }
    // State and window come before init because init may use both. A method with lookahead 0 can
    // allocate its window in init, once it knows the size; if it does not, it gets a default one
    // below.
    if (r == 0 && ops->state_size) {
        d->state = calloc(1, ops->state_size);
        if (!d->state)
            r = CODEC_E_NOMEM;
    }
    if (r == 0 && ops->lookahead)
        r = codec_window_alloc(d, ops->history, ops->lookahead);
    if (r == 0 && ops->init)
        r = ops->init(d);
    if (r == 0 && !d->window.buf)
        r = codec_window_alloc(d, 0, 1);
    if (r != 0) {
        free_parts(d);
        free(d);
        set_status(status, r);
        return nullptr;
    }
    // Set only once creation has succeeded: after a failure close is not called and user still
    // belongs to the caller. codec_decoder_chain depends on this to free inner exactly once.
    d->close = spec->close;
    set_status(status, 0);
    return d;
}

int codec_decoder_read(codec_decoder_t *d, void *buf, size_t len, size_t *produced)
{
    if (produced)
        *produced = 0;
    if (!d || (!buf && len))
        return CODEC_E_INVALID;
    auto *out = static_cast<uint8_t *>(buf);
    size_t stored = 0;
    int result;
    for (;;) {
        // Waiting bytes go out before the status is looked at. That puts data decoded ahead of a
        // failure first, and lets final_check run only when the checksum covers the whole payload.
        if (deliver(d, out, len, &stored)) {
            result = CODEC_MORE;
            break;
        }
        if (d->status == CODEC_END) {
            result = final_check(d);
            break;
        }
        if (d->status < 0) {
            result = d->status;
            break;
        }
        // A full buf returns without another step, so a payload that fills it exactly can give
        // CODEC_MORE now and CODEC_END with 0 bytes on the next call. With len 0 the loop steps on
        // until payload is waiting or the stream ends.
        if (len > 0 && stored == len) {
            result = CODEC_MORE;
            break;
        }
        uint64_t produced_before = d->window.produced;
        uint64_t input_before = input_position(&d->in);
        int r;
        // Covers an exact size of 0, where the limit is reached before any step has run.
        if (d->exact && d->window.produced >= d->limit)
            r = CODEC_END;
        else
            r = d->ops->step(d);
        // A step sees failed input as an ordinary end and may even return CODEC_END, so the error
        // is checked whatever the result was.
        if (d->in.error)
            r = input_failure(d);
        d->status = settle(d, r, produced_before, input_before);
    }
    if (produced)
        *produced = stored;
    return result;
}

void codec_decoder_free(codec_decoder_t *d)
{
    if (!d)
        return;
    // The method's cleanup runs before close, while the input source still exists. In a chain,
    // close frees the inner decoder.
    free_parts(d);
    if (d->close)
        d->close(d->in.user);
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

codec_decoder_t *codec_decoder_chain(codec_decoder_t *inner, uint32_t method,
                                     const codec_decoder_spec_t *spec, int *status)
{
    if (!inner || !spec) {
        codec_decoder_free(inner);
        set_status(status, CODEC_E_INVALID);
        return nullptr;
    }
    codec_decoder_spec_t outer = *spec;
    outer.input = nullptr;
    outer.input_len = 0;
    outer.read = chain_read;
    outer.user = inner;
    outer.close = chain_close;
    codec_decoder_t *d = codec_decoder_new(method, &outer, status);
    // The failed creation did not call close, so inner has to be freed here.
    if (!d)
        codec_decoder_free(inner);
    return d;
}

int64_t codec_decode_exact(codec_decoder_t *d, void *buf, size_t len)
{
    if (!d || (!buf && len))
        return CODEC_E_INVALID;
    size_t got = 0;
    int r = codec_decoder_read(d, buf, len, &got);
    // A full buffer does not show whether the stream is over. Asking for one more byte either
    // finds surplus data or brings out the end, including the checksum result.
    if (r == CODEC_MORE) {
        uint8_t scratch;
        size_t extra = 0;
        r = codec_decoder_read(d, &scratch, 1, &extra);
        if (extra)
            return CODEC_E_TOO_BIG;
    }
    return r == CODEC_END ? int64_t(got) : r;
}

uint8_t *codec_decoder_read_all(codec_decoder_t *d, uint64_t max_size, size_t *out_len, int *status)
{
    if (!d || !out_len) {
        set_status(status, CODEC_E_INVALID);
        return nullptr;
    }
    // Asks for at least 1 byte, since malloc(0) may return null and would look like lack of
    // memory.
    uint64_t cap = max_size == 0 ? 1 : std::min<uint64_t>(max_size, 65536);
    auto *buf = static_cast<uint8_t *>(malloc(size_t(cap)));
    uint64_t fill = 0;
    int r = buf ? CODEC_MORE : CODEC_E_NOMEM;
    while (r == CODEC_MORE) {
        uint64_t usable = std::min(cap, max_size);
        if (fill == usable) {
            if (fill >= max_size) {
                // Full at the limit: one more byte means the stream is longer.
                uint8_t scratch;
                size_t extra = 0;
                r = codec_decoder_read(d, &scratch, 1, &extra);
                if (extra)
                    r = CODEC_E_TOO_BIG;
                break;
            }
            // Doubles up to max_size, and jumps straight to it once past half, so 2 * cap cannot
            // overflow. With max_size 200000 the sizes are 65536, 131072 and 200000.
            uint64_t grown = fill > max_size / 2 ? max_size : std::min(2 * cap, max_size);
            auto *bigger = static_cast<uint8_t *>(realloc(buf, size_t(grown)));
            // A failed realloc leaves the old block allocated; buf still points to it and is freed
            // at the end.
            if (!bigger) {
                r = CODEC_E_NOMEM;
                break;
            }
            buf = bigger;
            cap = usable = grown;
        }
        size_t n = 0;
        r = codec_decoder_read(d, buf + fill, size_t(usable - fill), &n);
        fill += n;
    }
    if (r == CODEC_END) {
        *out_len = size_t(fill);
        set_status(status, 0);
        return buf;
    }
    free(buf);
    // A null result is always paired with a negative status.
    set_status(status, r > -1 ? -1 : r);
    return nullptr;
}

int64_t codec_decode_buffer(uint32_t method, const void *in, size_t in_len, void *out,
                            size_t out_len)
{
    if ((!out && out_len) || (!in && in_len))
        return CODEC_E_INVALID;
    codec_decoder_spec_t spec{};
    spec.input = in;
    spec.input_len = in_len;
    // out_len serves as an upper bound, so a shorter stream succeeds with its own length. For a
    // method that needs the decoded size it must be the exact size.
    spec.expected_size = out_len;
    int status = 0;
    codec_decoder_t *d = codec_decoder_new(method, &spec, &status);
    if (!d)
        return status;
    int64_t r = codec_decode_exact(d, out, out_len);
    codec_decoder_free(d);
    return r;
}

uint8_t *codec_decode_alloc(uint32_t method, const void *in, size_t in_len, uint64_t max_size,
                            size_t *out_len, int *status)
{
    if (!out_len || (!in && in_len)) {
        set_status(status, CODEC_E_INVALID);
        return nullptr;
    }
    codec_decoder_spec_t spec{};
    spec.input = in;
    spec.input_len = in_len;
    // For a method that needs the decoded size, max_size is taken as exactly that size, and a
    // stream ending sooner fails as truncated.
    spec.expected_size = max_size;
    codec_decoder_t *d = codec_decoder_new(method, &spec, status);
    if (!d)
        return nullptr;
    uint8_t *buf = codec_decoder_read_all(d, max_size, out_len, status);
    codec_decoder_free(d);
    return buf;
}

// ---- Encoders ------------------------------------------------------------

codec_encoder_t *codec_encoder_new(uint32_t method, uint64_t max_input, int level, int *status)
{
    set_status(status, CODEC_E_INVALID);
    if (method != CODEC_ZLIB && method != CODEC_XZ && method != CODEC_TQRLE)
        return nullptr;
    const codec_encoder_ops_t *ops = codec_methods[method].encoder;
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
    // Levels above 9 are lowered to 9, so 12 acts as 9.
    e->level = level < 0 ? ops->default_level : uint32_t(std::min(level, 9));
    int r = ops->init ? ops->init(e, max_input, e->level) : 0;
    if (r != 0) {
        codec_encoder_free(e);
        set_status(status, r);
        return nullptr;
    }
    set_status(status, 0);
    return e;
}

uint64_t codec_encode_bound(uint32_t method, uint64_t length)
{
    if (method >= CODEC_METHOD_COUNT || !codec_methods[method].encoder)
        return 0;
    return codec_methods[method].encoder->bound(length);
}

int64_t codec_encoder_encode(codec_encoder_t *e, const void *in, size_t in_len, void *out,
                             size_t out_cap)
{
    // max_input was given to the method's init, so longer input is refused before it reaches the
    // method. out must not be null even for empty input.
    if (!e || (!in && in_len) || !out || in_len > e->max_input)
        return CODEC_E_INVALID;
    return e->ops->encode(e, static_cast<const uint8_t *>(in), in_len, static_cast<uint8_t *>(out),
                          out_cap);
}

void codec_encoder_free(codec_encoder_t *e)
{
    if (!e)
        return;
    // Unlike free_parts, nothing here releases state itself; that is left to the method's own
    // free.
    if (e->state && e->ops->free)
        e->ops->free(e);
    free(e);
}

int64_t codec_encode_buffer(uint32_t method, int level, const void *in, size_t in_len, void *out,
                            size_t out_cap)
{
    int status = 0;
    codec_encoder_t *e = codec_encoder_new(method, in_len, level, &status);
    if (!e)
        return status;
    int64_t r = codec_encoder_encode(e, in, in_len, out, out_cap);
    codec_encoder_free(e);
    return r;
}

// ---- Prefix-code tree ----------------------------------------------------

void codec_tree_reset(codec_tree_t *tree)
{
    tree->count = 0;
}

int codec_tree_new_node(codec_tree_t *tree)
{
    if (tree->count >= CODEC_TREE_NODES)
        return -1;
    int n = tree->count++;
    tree->nodes[n] = {CODEC_TREE_NONE, CODEC_TREE_NONE, CODEC_TREE_NONE};
    return n;
}

// Follows the code from its highest bit down, creating absent nodes, and stores the value at the
// last one: code 2 with len 2 goes to child1, then child0. Adding the same code again replaces its
// value. If nodes run out, those already made stay in the tree.
int codec_tree_add_code(codec_tree_t *tree, int node, uint32_t code, int len, int value)
{
    if (len < 1 || len > 31 || node < 0 || node >= tree->count)
        return -1;
    for (int bit = len - 1; bit >= 0; bit--) {
        uint16_t &child = (code >> bit) & 1 ? tree->nodes[node].child1 : tree->nodes[node].child0;
        // The top bit marks an absent child, so node indexes have to stay below 0x8000.
        if (child & 0x8000) {
            int made = codec_tree_new_node(tree);
            if (made < 0)
                return -1;
            child = uint16_t(made);
        }
        node = child;
    }
    tree->nodes[node].value = uint16_t(value);
    return 0;
}

// Assigns canonical codes, shorter lengths first and equal lengths in index order. Lengths {2, 1,
// 2} give entry 1 the code 0, entry 0 the code 10 and entry 2 the code 11. Returns the root index,
// or -1.
int codec_tree_build(codec_tree_t *tree, const int8_t *lengths, int count, int min_len, int max_len)
{
    // Checked before any node is made, so a length out of range leaves the tree as it was. A
    // length of 0 marks an unused entry and is allowed.
    for (int i = 0; i < count; i++)
        if (lengths[i] != 0 && (lengths[i] < min_len || lengths[i] > max_len))
            return -1;
    int root = codec_tree_new_node(tree);
    if (root < 0 || count <= 0 || min_len > max_len)
        return root;
    uint32_t code = 0;
    for (int len = min_len; len <= max_len; len++) {
        for (int i = 0; i < count; i++) {
            if (lengths[i] != len)
                continue;
            if (len <= 0) {
                code++;
            } else if (len >= 32) {
                return -1;
            } else {
                if (codec_tree_add_code(tree, root, code, len, i) < 0)
                    return -1;
                code++;
            }
        }
        // The next length continues from the first unused code with a 0 bit appended, which keeps
        // the shorter codes from being prefixes of the longer ones.
        code <<= 1;
    }
    return root;
}
