// The two layers of BinHex 4.0 and StuffIt's run-length code: "binhex"
// turns the 6-bit text into bytes, "rle90" and "rle90-binhex" expand runs
// escaped by 0x90. The two run-length flavours differ in what an escaped
// 0x90 leaves as the byte a later run repeats, and BinHex forbids a count
// of 1.
#include "core/codec/codec_method.h"

#include <cstdio>

namespace {

// Two independent byte-at-a-time decoders that write into the framework's window. rle90_step
// expands runs and keeps only the last repeatable byte between calls, while binhex_step collects
// 6-bit values, looked up in a table that binhex_init must fill first, and emits a byte whenever
// eight bits are ready. Both return CODEC_MORE when room or the requested size stops them.
constexpr uint8_t kEscape = 0x90;
constexpr uint64_t kLongestRun = 255;

struct rle90_state_t {
    uint8_t last;
};

int rle90_step(codec_decoder_t *d)
{
    auto &st = *static_cast<rle90_state_t *>(d->state);
    codec_window_t &w = d->window;
    const bool binhex = d->method == CODEC_RLE90_BINHEX;
    // One pass writes at most 254 bytes, so checking the room here lets a run be written whole and
    // never resumed halfway.
    while (codec_window_room(&w) >= kLongestRun && (!d->exact || w.produced < d->limit)) {
        uint8_t byte;
        if (codec_input_read(&d->in, &byte, 1) == 0)
            return CODEC_END;
        if (byte != kEscape) {
            codec_window_put(&w, &byte, 1);
            st.last = byte;
            continue;
        }
        uint8_t count;
        if (codec_input_read(&d->in, &count, 1) == 0)
            return codec_decoder_fail(d, CODEC_E_TRUNCATED,
                                      "rle90: the stream ends inside an escape");
        // An escaped 0x90 is output as data. After 41 90 00, a following 90 03 adds two more 0x90
        // for BinHex but two 0x41 otherwise.
        if (count == 0) {
            codec_window_put(&w, &kEscape, 1);
            if (binhex)
                st.last = kEscape;
        } else if (count == 1) {
            if (binhex)
                return codec_decoder_fail(d, CODEC_E_MALFORMED, "rle90: a count of 1 (BinHex)");
        } else {
            // The count includes the byte already written: 41 90 04 gives four 0x41, three of them
            // from here.
            codec_window_fill(&w, st.last, count - 1u);
        }
    }
    return CODEC_MORE;
}

struct binhex_state_t {
    uint8_t table[256];
    uint16_t bits;
    int32_t count;
};

int binhex_init(codec_decoder_t *d)
{
    static const char kAlphabet[] =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    auto &st = *static_cast<binhex_state_t *>(d->state);
    // 0xFF marks characters outside the alphabet; binhex_step rejects values above 63.
    memset(st.table, 0xFF, sizeof st.table);
    for (int i = 0; i < 64; i++)
        st.table[uint8_t(kAlphabet[i])] = uint8_t(i);
    return 0;
}

int binhex_step(codec_decoder_t *d)
{
    auto &st = *static_cast<binhex_state_t *>(d->state);
    codec_window_t &w = d->window;
    while (codec_window_room(&w) > 0 && (!d->exact || w.produced < d->limit)) {
        uint8_t c;
        // A colon ends the data wherever it appears, so the input must begin after any opening
        // colon. Fewer than eight leftover bits are discarded.
        if (codec_input_read(&d->in, &c, 1) == 0 || c == ':')
            return CODEC_END;
        if (c == '\t' || c == '\r' || c == '\n' || c == ' ')
            continue;
        uint8_t value = st.table[c];
        if (value > 63) {
            char text[64];
            snprintf(text, sizeof text, "binhex: invalid character '%c' (0x%02X)",
                     c >= 32 && c <= 126 ? char(c) : '?', c);
            return codec_decoder_fail(d, CODEC_E_MALFORMED, text);
        }
        // At most 6 bits are pending before this, so 12 fit easily; older bits shifted upwards are
        // cut off by the cast to a byte. Two 'r' (63 each) give 0xFF and leave 4 bits.
        st.bits = uint16_t(st.bits << 6 | value);
        st.count += 6;
        if (st.count >= 8) {
            st.count -= 8;
            uint8_t byte = uint8_t(st.bits >> st.count);
            codec_window_put(&w, &byte, 1);
        }
    }
    return CODEC_MORE;
}

}  // namespace

const codec_decoder_ops_t rle90_decoder_ops = {
    sizeof(rle90_state_t), 0, kLongestRun, false, nullptr, rle90_step, nullptr,
};

const codec_decoder_ops_t binhex_decoder_ops = {
    sizeof(binhex_state_t), 0, 1, false, binhex_init, binhex_step, nullptr,
};
