// StuffIt's methods 2 and 3: "sit2", an LZW code of 9 to 14 bits read
// least-significant bit first, and "sit3", a static Huffman code whose tree
// opens the stream, read most-significant bit first. Neither stream marks
// its end, so both run to the expected size.
#include "core/codec/bit_reader.h"

#include <algorithm>

namespace {

// Holds two independent decoders that both keep their tables in the state and can pause between
// output units. The LZW one grows a dictionary in which each string is an earlier string plus one
// byte, and writes a whole string per code. The Huffman one parses its tree once, on the first
// step, and then walks it from the root for each byte. Both check that input remains before they
// read on, as the expected size alone ends them.
constexpr int kSit2Codes = 16384;
constexpr int kSit2Clear = 256;
constexpr uint64_t kSit2Lookahead = 16385;  // the longest string and one byte more

// Entry n spells the string of prefix[n] followed by suffix[n]. first and length are kept beside
// it so that neither needs a walk down the chain. Strings grow by at most one byte per entry, so
// the longest still fits in stack.
struct sit2_state_t {
    uint16_t prefix[kSit2Codes];
    uint8_t suffix[kSit2Codes];
    uint8_t first[kSit2Codes];
    uint16_t length[kSit2Codes];
    int32_t next_code, code_width, previous, codes_read;
    uint8_t stack[kSit2Codes];
};

void sit2_reset(sit2_state_t &st)
{
    // Old entries stay in the tables, but next_code makes them unreachable until they are
    // overwritten. The first new entry is 257, since 256 is the clear code.
    st.next_code = 257;
    st.code_width = 9;
    st.previous = -1;
    st.codes_read = 0;
}

int sit2_init(codec_decoder_t *d)
{
    auto &st = *static_cast<sit2_state_t *>(d->state);
    for (int i = 0; i < 256; i++) {
        st.prefix[i] = 0xFFFF;
        st.suffix[i] = st.first[i] = uint8_t(i);
        st.length[i] = 1;
    }
    sit2_reset(st);
    return 0;
}

// Spells the string of code into the stack and appends it in one block.
void sit2_emit(sit2_state_t &st, codec_window_t &w, int code)
{
    // The chain runs from the last byte to the first, so the stack is filled from its end. The
    // length stops the loop before the 0xFFFF prefix of a single byte would be used as an index.
    int n = st.length[code];
    for (int i = n - 1; i >= 0; i--) {
        st.stack[i] = st.suffix[code];
        code = st.prefix[code];
    }
    codec_window_put(&w, st.stack, uint64_t(n));
}

int sit2_step(codec_decoder_t *d)
{
    auto &st = *static_cast<sit2_state_t *>(d->state);
    codec_window_t &w = d->window;
    codec_input_t &in = d->in;
    while (codec_window_room(&w) >= kSit2Lookahead && w.produced < d->limit) {
        bit_reader_fill_lsb(in);
        if (bit_reader_real_bits(in) <= 0)
            return codec_decoder_fail(d, CODEC_E_TRUNCATED,
                                      "sit2: the stream ends short of its size");
        int code = int(bit_reader_get_lsb(in, st.code_width));
        st.codes_read++;
        if (code == kSit2Clear) {
            // The writer emits codes in groups of eight; a clear ends its group.
            if (st.codes_read % 8)
                for (int i = st.codes_read % 8; i < 8; i++)
                    bit_reader_get_lsb(in, st.code_width);
            sit2_reset(st);
            continue;
        }
        // The first code after a reset adds no entry, as there is no earlier string to extend.
        if (st.previous < 0) {
            if (code > 255)
                return codec_decoder_fail(d, CODEC_E_MALFORMED,
                                          "sit2: a string code before any string");
            uint8_t byte = uint8_t(code);
            codec_window_put(&w, &byte, 1);
            st.previous = code;
            continue;
        }
        int n = st.next_code;
        if (code > n)
            return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit2: a code past the dictionary");
        // A code equal to n names the entry about to be made, which is the previous string plus
        // its own first byte. Code 97 followed by 257 gives one byte 97, then two more.
        uint8_t c = code == n ? st.first[st.previous] : st.first[code];
        // A full dictionary takes no more entries but still serves codes until a clear.
        if (n < kSit2Codes) {
            st.prefix[n] = uint16_t(st.previous);
            st.suffix[n] = c;
            st.first[n] = st.first[st.previous];
            st.length[n] = uint16_t(st.length[st.previous] + 1);
            st.next_code = n + 1;
            // The width grows as soon as the next entry would need another bit: storing entry 511
            // makes next_code 512 and the next code 10 bits wide. It ends at 14 bits, from 8192
            // on.
            if (st.next_code < kSit2Codes && (st.next_code & (st.next_code - 1)) == 0 &&
                st.code_width <= 13)
                st.code_width++;
        }
        // A code equal to n is only possible while n is below the table's end,
        // so its entry now exists.
        sit2_emit(st, w, code);
        st.previous = code;
    }
    return CODEC_MORE;
}

// A tree with 256 leaves and two children at each inner node has 511 nodes.
constexpr int kSit3Nodes = 512;
constexpr int kSit3MaxDepth = 256;

// Children are indexes into nodes, and -1 in both marks a leaf, the only kind whose value is used.
struct sit3_state_t {
    struct {
        int16_t child0, child1, value;
    } nodes[kSit3Nodes];
    int32_t count;
    int32_t root;
};

// The root is node 0 once read, so -1 is what tells that no tree has been read yet.
int sit3_init(codec_decoder_t *d)
{
    static_cast<sit3_state_t *>(d->state)->root = -1;
    return 0;
}

// The node read, or a negative status.
int sit3_read_tree(codec_decoder_t *d, int depth)
{
    auto &st = *static_cast<sit3_state_t *>(d->state);
    codec_input_t &in = d->in;
    if (depth > kSit3MaxDepth)
        return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit3: tree too deep");
    bit_reader_fill_msb(in);
    if (bit_reader_real_bits(in) < 1)
        return codec_decoder_fail(d, CODEC_E_TRUNCATED, "sit3: truncated tree");
    uint32_t bit = bit_reader_get_msb(in, 1);
    if (st.count >= kSit3Nodes)
        return codec_decoder_fail(d, CODEC_E_MALFORMED, "sit3: tree exceeds 512 nodes");
    // A node takes its slot before its children do, so the tree is stored in the order it is read.
    // A 0 bit followed by two leaves gives root 0 with children 1 and 2.
    int node = st.count++;
    st.nodes[node] = {-1, -1, 0};
    if (bit) {
        bit_reader_fill_msb(in);
        if (bit_reader_real_bits(in) < 8)
            return codec_decoder_fail(d, CODEC_E_TRUNCATED, "sit3: truncated tree");
        st.nodes[node].value = int16_t(bit_reader_get_msb(in, 8));
        return node;
    }
    int child = sit3_read_tree(d, depth + 1);
    if (child < 0)
        return child;
    st.nodes[node].child0 = int16_t(child);
    child = sit3_read_tree(d, depth + 1);
    if (child < 0)
        return child;
    st.nodes[node].child1 = int16_t(child);
    return node;
}

int sit3_step(codec_decoder_t *d)
{
    auto &st = *static_cast<sit3_state_t *>(d->state);
    codec_window_t &w = d->window;
    codec_input_t &in = d->in;
    if (st.root < 0) {
        st.count = 0;
        int root = sit3_read_tree(d, 0);
        if (root < 0)
            return root;
        st.root = root;
    }
    const auto *nodes = st.nodes;
    // A tree that is one leaf has a code of no bits, so the output is filled without reading
    // input.
    if (nodes[st.root].child0 < 0 && nodes[st.root].child1 < 0) {
        uint64_t n = std::min(codec_window_room(&w), d->limit - w.produced);
        codec_window_fill(&w, uint8_t(nodes[st.root].value), n);
        return CODEC_MORE;
    }
    while (codec_window_room(&w) > 0 && w.produced < d->limit) {
        int node = st.root;
        // An inner node always has both children here, because sit3_read_tree fails unless it has
        // stored both.
        while (nodes[node].child0 >= 0 || nodes[node].child1 >= 0) {
            bit_reader_fill_msb(in);
            if (bit_reader_real_bits(in) <= 0)
                return codec_decoder_fail(d, CODEC_E_TRUNCATED,
                                          "sit3: the stream ends short of its size");
            node = bit_reader_get_msb(in, 1) ? nodes[node].child1 : nodes[node].child0;
        }
        uint8_t byte = uint8_t(nodes[node].value);
        codec_window_put(&w, &byte, 1);
    }
    return CODEC_MORE;
}

}  // namespace

const codec_decoder_ops_t sit2_decoder_ops = {
    sizeof(sit2_state_t), 0, kSit2Lookahead, true, sit2_init, sit2_step, nullptr,
};

// One byte of room is enough, as the walk writes a single byte per pass.
const codec_decoder_ops_t sit3_decoder_ops = {
    sizeof(sit3_state_t), 0, 1, true, sit3_init, sit3_step, nullptr,
};
