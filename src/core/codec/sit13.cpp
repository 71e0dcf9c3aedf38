// StuffIt's method 13, "sit13": LZ77 over a 64 KiB window whose literals,
// match lengths and distances are Huffman-coded, with the trees sent at the
// stream's start through a fixed meta-code or taken from one of five
// predefined sets. Bits are read least-significant
// bit first; the stream runs to the expected size.
#include "core/codec/bit_reader.h"
#include "core/codec/sit13_sets.h"

namespace {

// Decodes by building three Huffman trees on the first step and then turning symbols into window
// bytes until the limit. All trees share one node pool and are told apart by root index. The tree
// for the next symbol depends on the last one: the first tree follows a literal, the second a
// match. That choice lives in the state, so a step can stop for lack of window room and the next
// call resumes at the following symbol.
constexpr int kSymbols = 321;
constexpr uint64_t kHistory = 65536;
constexpr uint64_t kLookahead = 32832;  // the longest match: 65 + 32767

// The roots are node indexes inside tree, and a negative one means the build failed. ready stays 0
// until all three roots have passed sit13_trees_ready.
struct sit13_state_t {
    codec_tree_t tree;
    int32_t first_root, second_root, distance_root;
    int32_t current_root;
    uint8_t ready;
};

// The meta-code's codes, as the bits are read.
constexpr const char *kMetaCodes[37] = {
    "00011011101",  "00011010",    "00000010",     "00000011",     "00000000",     "0001111",
    "110101",       "00101",       "00110",        "00111",        "11011",        "110100",
    "00001",        "000001",      "0001110",      "0001100",      "000110110",    "000110111101",
    "0000000110",   "00000001011", "00000001110",  "000000011111", "000000011110", "00000001001",
    "00000001000",  "00000001010", "000110111100", "000110111111", "000110111110", "000110111001",
    "000110111000", "00100",       "10",           "01",           "111",          "1100",
    "00010",
};

int next_bit(codec_input_t &in)
{
    return int(bit_reader_get_lsb(in, 1));
}

// Reads n code lengths through the meta-code tree; 0 or -1.
int read_lengths(codec_decoder_t *d, int meta_root, int8_t *lengths, int n)
{
    auto &st = *static_cast<sit13_state_t *>(d->state);
    codec_input_t &in = d->in;
    // The running length v carries over from symbol to symbol, but starts at 0 again for each
    // table.
    int v = 0, written = 0;
    while (written < n) {
        int symbol = bit_reader_walk(st.tree, meta_root, [&] { return next_bit(in); });
        int times = 1;
        if (symbol < 0)
            return -1;
        // Symbols 0 to 30 set a length of 1 to 31, and 31 to 33 clear, raise or lower it. The
        // repeat symbols leave v alone and write it 1 to 2, 3 to 10 or 11 to 74 times. For
        // example, 4 writes 5, a following 32 writes 6, and 35 with extra bits 2 writes five more
        // sixes.
        if (symbol <= 30)
            v = symbol + 1;
        else if (symbol == 31)
            v = 0;
        else if (symbol == 32)
            v++;
        else if (symbol == 33)
            v--;
        else if (symbol == 34)
            times = 1 + int(bit_reader_get_lsb(in, 1));
        else if (symbol == 35)
            times = 3 + int(bit_reader_get_lsb(in, 3));
        else
            times = 11 + int(bit_reader_get_lsb(in, 6));
        // Lowering from 0 gives -1, which is accepted; -2 is not. The times test keeps a repeat
        // from running past the end of lengths.
        if (v < -1 || v > 31 || times > n - written)
            return -1;
        for (; times > 0; times--)
            lengths[written++] = int8_t(v);
    }
    return 0;
}

// Both setup routes end here, so a failed build is reported in one place. Decoding starts with the
// first tree, as if a literal had just been read.
int sit13_trees_ready(codec_decoder_t *d)
{
    auto &st = *static_cast<sit13_state_t *>(d->state);
    if (st.first_root < 0 || st.second_root < 0 || st.distance_root < 0)
        return codec_decoder_fail(d, CODEC_E_MALFORMED,
                                  "sit13: a tree does not fit, or has a length out of range");
    st.current_root = st.first_root;
    st.ready = 1;
    return 0;
}

int sit13_setup(codec_decoder_t *d)
{
    auto &st = *static_cast<sit13_state_t *>(d->state);
    codec_input_t &in = d->in;
    codec_tree_reset(&st.tree);
    uint32_t header = bit_reader_get_lsb(in, 8);
    if (header >= 96)
        return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: invalid code set");
    // The high four bits pick a predefined set: 0x20 gives 32 / 16 - 1 = 1, the second entry. The
    // refusal of 96 and above keeps the index within 0 to 4.
    if (header >= 16) {
        const sit13_code_set_t &set = sit13_code_sets[header / 16 - 1];
        st.first_root = codec_tree_build(&st.tree, set.first, kSymbols, -1, 31);
        st.second_root = codec_tree_build(&st.tree, set.second, kSymbols, -1, 31);
        st.distance_root = codec_tree_build(&st.tree, set.distance, set.distances, -1, 31);
        return sit13_trees_ready(d);
    }
    // The meta-code tree takes its nodes from the same pool as the trees built after it.
    int meta = codec_tree_new_node(&st.tree);
    for (int s = 0; s < 37 && meta >= 0; s++) {
        uint32_t code = 0;
        int len = 0;
        // The first character ends up as the highest of the len bits: "110101" becomes 53 with
        // length 6.
        for (const char *p = kMetaCodes[s]; *p; p++, len++)
            code = code << 1 | uint32_t(*p - '0');
        if (codec_tree_add_code(&st.tree, meta, code, len, s) < 0)
            meta = -1;
    }
    if (meta < 0)
        return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: meta-code does not fit");
    int8_t lengths[kSymbols];
    if (read_lengths(d, meta, lengths, kSymbols) != 0)
        return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: bad code lengths");
    st.first_root = codec_tree_build(&st.tree, lengths, kSymbols, -1, 31);
    st.second_root = st.first_root;
    // Bit 3 of the header makes both literal trees one and the same, and then no second table is
    // in the stream. Header 0x0B has it set and gives 3 + 10 = 13 distance codes.
    if (!(header & 8)) {
        if (read_lengths(d, meta, lengths, kSymbols) != 0)
            return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: bad code lengths");
        st.second_root = codec_tree_build(&st.tree, lengths, kSymbols, -1, 31);
    }
    int distances = int(header & 7) + 10;
    if (read_lengths(d, meta, lengths, distances) != 0)
        return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: bad code lengths");
    st.distance_root = codec_tree_build(&st.tree, lengths, distances, -1, 31);
    return sit13_trees_ready(d);
}

int sit13_step(codec_decoder_t *d)
{
    auto &st = *static_cast<sit13_state_t *>(d->state);
    codec_window_t &w = d->window;
    codec_input_t &in = d->in;
    if (!st.ready) {
        int r = sit13_setup(d);
        if (r < 0)
            return r;
    }
    auto bit = [&] { return next_bit(in); };
    // Room for the longest match is checked before a symbol is read, so no symbol has to be
    // abandoned halfway once its bits are consumed.
    while (codec_window_room(&w) >= kLookahead && w.produced < d->limit) {
        int symbol = bit_reader_walk(st.tree, st.current_root, bit);
        if (symbol < 0)
            return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: bad literal/length code");
        if (symbol < 256) {
            uint8_t byte = uint8_t(symbol);
            codec_window_put(&w, &byte, 1);
            st.current_root = st.first_root;
            continue;
        }
        // Symbols 256 to 317 stand for lengths 3 to 64 directly. 318 reaches 65 to 1088 with 10
        // extra bits, and 319 reaches 65 to 32832 with 15.
        uint64_t length;
        if (symbol <= 317)
            length = uint64_t(symbol) - 253;
        else if (symbol == 318)
            length = 65 + bit_reader_get_lsb(in, 10);
        else if (symbol == 319)
            length = 65 + bit_reader_get_lsb(in, 15);
        else
            return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: invalid symbol 320");
        int s = bit_reader_walk(st.tree, st.distance_root, bit);
        if (s < 0)
            return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: bad distance code");
        uint64_t distance = 1;
        // Symbol s covers a range that doubles each time: 0 is distance 1, 1 is 2, 2 is 3 to 4 and
        // 3 is 5 to 8. Symbol 16 ends exactly at 65536, the window's size.
        if (s >= 1)
            distance = (uint64_t(1) << (s - 1)) + (s > 1 ? bit_reader_get_lsb(in, s - 1) : 0) + 1;
        if (distance > kHistory)
            return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit13: distance past the window");
        codec_window_copy(&w, distance, length);
        st.current_root = st.second_root;
    }
    return CODEC_MORE;
}

}  // namespace

// kLookahead is the same amount sit13_step waits for before each symbol, so the two must change
// together.
const codec_decoder_ops_t sit13_decoder_ops = {
    sizeof(sit13_state_t), kHistory, kLookahead, true, nullptr, sit13_step, nullptr,
};
