// Compact Pro's two methods: "cpt-rle", runs escaped by 0x81, and "cpt-lzh",
// LZ77 over an 8 KiB window with Huffman-coded literals, lengths and
// offsets whose tables are sent afresh in blocks. A fork packed with both
// is decoded by chaining "cpt-lzh" into "cpt-rle".
#include "core/codec/bit_reader.h"

namespace {

// Expands both kinds of stream in resumable steps: a call appends tokens until the window lacks
// room for the largest one, the limit is reached or the input ends. What a token leaves unfinished
// stays in the decoder's state, so the next call goes on from there. The run decoder reads whole
// bytes and remembers the byte to repeat, while the LZ77 decoder reads bits, builds three code
// trees per block and copies matches out of the window's history.
constexpr uint8_t kEscape = 0x81;
constexpr uint64_t kRleLookahead = 256;  // one byte now and up to 253 pending

struct cptrle_state_t {
    int32_t last;
    uint32_t repeats;
    // -1 when no byte waits; 0 cannot mark that, because 0x00 is itself a byte that may wait.
    int32_t pending;
    uint8_t escaped;
};

int cptrle_init(codec_decoder_t *d)
{
    static_cast<cptrle_state_t *>(d->state)->pending = -1;
    return 0;
}

void put_byte(codec_window_t &w, int byte)
{
    uint8_t b = uint8_t(byte);
    codec_window_put(&w, &b, 1);
}

int cptrle_step(codec_decoder_t *d)
{
    auto &st = *static_cast<cptrle_state_t *>(d->state);
    codec_window_t &w = d->window;
    while (codec_window_room(&w) >= kRleLookahead && w.produced < d->limit) {
        // Leftovers of the last token go out before more input is read, each after its own room
        // test.
        if (st.repeats) {
            codec_window_fill(&w, uint8_t(st.last), st.repeats);
            st.repeats = 0;
            continue;
        }
        if (st.pending >= 0) {
            put_byte(w, st.pending);
            st.pending = -1;
            continue;
        }
        uint8_t byte;
        if (st.escaped) {
            st.escaped = 0;
        } else {
            if (codec_input_read(&d->in, &byte, 1) == 0)
                return CODEC_END;
            if (byte != kEscape) {
                put_byte(w, byte);
                st.last = byte;
                continue;
            }
        }
        // Input that runs out here, inside an escape, ends the stream with the same status as
        // input that runs out between tokens.
        if (codec_input_read(&d->in, &byte, 1) == 0)
            return CODEC_END;
        if (byte == kEscape) {
            // The second escape byte stands for itself and opens a new escape.
            put_byte(w, kEscape);
            st.last = kEscape;
            // The next byte is then read as if it followed an escape: 81 81 82 03 writes 81, then
            // the run 82 03 brings it to three bytes of 81.
            st.escaped = 1;
        } else if (byte == 0x82) {
            uint8_t count;
            if (codec_input_read(&d->in, &count, 1) == 0)
                return CODEC_END;
            if (count != 0) {
                put_byte(w, st.last);
                // The count includes the byte already written and the one just put: 41 81 82 05
                // gives 41 once, once more here, and 3 repeats, five in all.
                st.repeats = count >= 2 ? count - 2u : 0u;
            } else {
                // A count of 0 means the two bytes 81 82 were data. The second waits in pending
                // and becomes the byte a later run repeats.
                put_byte(w, kEscape);
                st.pending = st.last = 0x82;
            }
        } else {
            put_byte(w, kEscape);
            st.pending = st.last = byte;
        }
    }
    return CODEC_MORE;
}

constexpr uint64_t kLzhHistory = 8192;
// The longest match, as the length table has 64 symbols, 0 to 63.
constexpr uint64_t kLzhLookahead = 63;
// A literal costs 2 and a match 3, so a block of literals alone closes after 65528 of them.
constexpr uint32_t kBlockCost = 0x1FFF0;

struct cptlzh_state_t {
    codec_tree_t literal, length, offset;
    int32_t literal_root, length_root, offset_root;
    uint8_t active;
    uint32_t cost;
    uint64_t block_start;
};

// A table of count symbols: its root, or -1.
int read_table(codec_input_t &in, codec_tree_t &tree, int count)
{
    bit_reader_fill_msb(in);
    if (bit_reader_real_bits(in) < 8)
        return -1;
    int k = int(bit_reader_get_msb(in, 8));
    // k is a byte and could reach 255, so without this test 2 * k could pass the end of lengths.
    if (k > count / 2)
        return -1;
    int8_t lengths[256] = {};
    for (int i = 0; i < k; i++) {
        bit_reader_fill_msb(in);
        if (bit_reader_real_bits(in) < 8)
            return -1;
        uint32_t pair = bit_reader_get_msb(in, 8);
        // Two lengths share a byte, the even symbol in the high half: 0x35 gives 3, then 5.
        // Symbols after the last pair keep length 0.
        lengths[2 * i] = int8_t(pair >> 4);
        lengths[2 * i + 1] = int8_t(pair & 15);
    }
    codec_tree_reset(&tree);
    return codec_tree_build(&tree, lengths, count, 1, 15);
}

int cptlzh_step(codec_decoder_t *d)
{
    auto &st = *static_cast<cptlzh_state_t *>(d->state);
    codec_window_t &w = d->window;
    codec_input_t &in = d->in;
    // Bits past the input's end do not count: a code that needs them fails.
    auto bit = [&]() -> int {
        bit_reader_fill_msb(in);
        return bit_reader_real_bits(in) > 0 ? int(bit_reader_get_msb(in, 1)) : -1;
    };
    while (codec_window_room(&w) > kLzhLookahead - 1 && w.produced < d->limit) {
        if (st.active && st.cost >= kBlockCost) {
            // Drops the rest of a partly read byte, then skips 2 bytes, or 3 when the block used
            // an odd number, so the distance from block_start ends up even: 1001 + 3 = 1004.
            in.bit_count &= ~7;
            bool odd = (bit_reader_position(in) - st.block_start) & 1;
            for (int i = odd ? 3 : 2; i > 0; i--)
                bit_reader_get_msb(in, 8);
            st.active = 0;
        }
        bit_reader_fill_msb(in);
        if (!st.active) {
            if (bit_reader_real_bits(in) < 8)
                return CODEC_END;
            // The tables follow each other in the input, so this order is fixed. A failed one sets
            // the later roots to -1 without reading further.
            st.literal_root = read_table(in, st.literal, 256);
            st.length_root = st.literal_root < 0 ? -1 : read_table(in, st.length, 64);
            st.offset_root = st.length_root < 0 ? -1 : read_table(in, st.offset, 128);
            if (st.offset_root < 0)
                return codec_decoder_fail(d, CODEC_E_MALFORMED, "cpt-lzh: bad code table");
            st.active = 1;
            st.cost = 0;
            st.block_start = bit_reader_position(in);
        }
        // Input may end before a flag bit, which closes the stream; ending inside the code that
        // follows is an error.
        int flag = bit();
        if (flag < 0)
            return CODEC_END;
        if (flag) {
            int symbol = bit_reader_walk(st.literal, st.literal_root, bit);
            if (symbol < 0)
                return codec_decoder_fail(d, CODEC_E_MALFORMED, "cpt-lzh: bad literal code");
            put_byte(w, symbol);
            st.cost += 2;
            continue;
        }
        int length = bit_reader_walk(st.length, st.length_root, bit);
        int high = length < 0 ? -1 : bit_reader_walk(st.offset, st.offset_root, bit);
        bit_reader_fill_msb(in);
        if (high < 0 || bit_reader_real_bits(in) < 6)
            return codec_decoder_fail(d, CODEC_E_MALFORMED, "cpt-lzh: bad match");
        // High part 2 and low bits 5 give 2 * 64 + 5 = 133. The largest value is 8191, so 0 is
        // free to stand for the full 8192 below.
        uint64_t offset = uint64_t(high) << 6 | bit_reader_get_msb(in, 6);
        if (length == 0)
            return codec_decoder_fail(d, CODEC_E_MALFORMED, "cpt-lzh: a zero-length match");
        codec_window_copy(&w, offset ? offset : kLzhHistory, uint64_t(length));
        st.cost += 3;
    }
    return CODEC_MORE;
}

}  // namespace

const codec_decoder_ops_t cptrle_decoder_ops = {
    sizeof(cptrle_state_t), 0, kRleLookahead, true, cptrle_init, cptrle_step, nullptr,
};

// There is no init, so the step counts on a zeroed state: active at 0 makes the first call read
// its tables.
const codec_decoder_ops_t cptlzh_decoder_ops = {
    sizeof(cptlzh_state_t), kLzhHistory, kLzhLookahead, false, nullptr, cptlzh_step, nullptr,
};
