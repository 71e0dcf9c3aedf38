// StuffIt's method 15, "sit15" (StuffIt 5 archives): an adaptive
// arithmetic coder carrying Burrows-Wheeler blocks as move-to-front indexes
// with bijective zero runs, optionally randomised, whose inverse transform
// feeds a final run-length stage. The stream carries an end flag; the
// decoder still runs to the expected size.
#include "core/codec/bit_reader.h"

#include <cstdlib>

namespace {

// Decodes one block at a time into memory, then hands out its bytes singly. Arithmetic-coded
// symbols become move-to-front indexes, the indexes become the transformed block, and a sorted
// link table lets the step walk that block in original order. Each byte then passes the optional
// bit flip and the run expansion before it reaches the window. The first failure is kept in the
// state, after which decoding yields zeros, so callers may read several values before they test
// it.
constexpr uint32_t kTopRange = 1u << 25;
// Between symbols the range stays above this and at most kTopRange. Model totals are held to 1024
// or less, so the scale is at least 16384.
constexpr uint32_t kBottom = 1u << 24;
constexpr int kGroups = 7;

// Symbol i of the model stands for the value first + i. total must stay equal to the sum of the n
// frequencies, as the decoder divides the range by it.
struct sit15_model_t {
    int32_t n, first, increment, limit, total;
    int32_t freq[128];
};

// Everything from block_length on describes the current block and survives between steps. taken
// equal to block_length means the block is used up; both being zero makes the first step load a
// block.
struct sit15_state_t {
    int32_t failure;
    uint8_t started;
    uint8_t end_of_stream;
    uint32_t range, code;
    sit15_model_t primary, selector, groups[kGroups];
    int32_t b;
    uint32_t block_size;
    uint8_t *block;
    uint32_t *vector;
    uint32_t block_length, primary_index, taken, position;
    uint8_t randomised;
    int32_t random_index;
    uint32_t random_next;
    uint8_t last;
    int32_t run;
    uint32_t pending;
};

// Gaps between the positions at which a randomised block has a bit flipped. Some exceed 255, hence
// the 16-bit type.
constexpr uint16_t kRandom[256] = {
    238, 86,  248, 195, 157, 159, 174, 44,  173, 205, 36,  157, 166, 257, 24,  185, 161, 130, 117,
    233, 159, 85,  102, 106, 134, 113, 220, 132, 86,  150, 86,  161, 132, 120, 183, 50,  106, 3,
    227, 2,   17,  257, 8,   68,  131, 256, 67,  227, 28,  240, 134, 106, 107, 15,  3,   45,  134,
    23,  123, 16,  246, 128, 120, 122, 161, 225, 239, 140, 246, 135, 75,  167, 226, 119, 250, 184,
    129, 238, 119, 192, 157, 41,  32,  39,  113, 18,  224, 107, 209, 124, 10,  137, 125, 135, 196,
    257, 193, 49,  175, 56,  3,   104, 27,  118, 121, 63,  219, 199, 27,  54,  123, 226, 99,  129,
    238, 12,  99,  139, 120, 56,  151, 155, 215, 143, 221, 242, 163, 119, 140, 195, 57,  32,  179,
    18,  17,  14,  23,  66,  128, 44,  196, 146, 89,  200, 219, 64,  118, 100, 180, 85,  26,  158,
    254, 95,  6,   60,  65,  239, 212, 170, 152, 41,  205, 31,  2,   168, 135, 210, 160, 147, 152,
    239, 12,  67,  237, 157, 194, 235, 129, 233, 100, 35,  104, 30,  37,  87,  222, 154, 207, 127,
    229, 186, 65,  234, 234, 54,  26,  40,  121, 32,  94,  24,  78,  124, 142, 88,  122, 239, 145,
    2,   147, 187, 86,  161, 73,  27,  121, 146, 243, 88,  79,  82,  156, 2,   119, 175, 42,  143,
    73,  208, 153, 77,  152, 257, 96,  147, 256, 117, 49,  206, 73,  32,  86,  87,  226, 245, 38,
    43,  138, 191, 222, 208, 131, 52,  244, 23,
};

sit15_state_t &state_of(codec_decoder_t *d)
{
    return *static_cast<sit15_state_t *>(d->state);
}

// Keeps the first failure; its status.
int fail(codec_decoder_t *d, int status, const char *text)
{
    sit15_state_t &st = state_of(d);
    // Later errors are usually consequences of the first, so they must not replace it.
    if (!st.failure)
        st.failure = codec_decoder_fail(d, status, text);
    return st.failure;
}

uint32_t next_bit(codec_decoder_t *d)
{
    codec_input_t &in = d->in;
    bit_reader_fill_msb(in);
    if (bit_reader_real_bits(in) <= 0)
        fail(d, CODEC_E_TRUNCATED, "sit15: bitstream exhaustion");
    return bit_reader_get_msb(in, 1);
}

void model_init(sit15_model_t &m, int n, int first, int increment, int limit)
{
    m.n = n;
    m.first = first;
    m.increment = increment;
    m.limit = limit;
    m.total = n * increment;
    for (int i = 0; i < n; i++)
        m.freq[i] = increment;
}

// The primary model is left out on purpose of the code's flow: it is set up once in the header and
// keeps adapting across blocks. Each group holds as many values as its first one, so together they
// cover 2 to 255 without gaps.
void models_reset(sit15_state_t &st)
{
    model_init(st.selector, 11, 0, 8, 1024);
    model_init(st.groups[0], 2, 2, 8, 1024);
    model_init(st.groups[1], 4, 4, 4, 1024);
    model_init(st.groups[2], 8, 8, 4, 1024);
    model_init(st.groups[3], 16, 16, 4, 1024);
    model_init(st.groups[4], 32, 32, 2, 1024);
    model_init(st.groups[5], 64, 64, 2, 1024);
    model_init(st.groups[6], 128, 128, 1, 1024);
}

int sit15_decode(codec_decoder_t *d, sit15_model_t &m)
{
    sit15_state_t &st = state_of(d);
    if (st.failure)
        return 0;
    if (m.total == 0)
        return fail(d, CODEC_E_MALFORMED, "sit15: model total frequency is zero"), 0;
    // The division drops a remainder, so target can reach total or more. The search therefore
    // stops at the last symbol without testing it.
    uint32_t scale = st.range / uint32_t(m.total);
    if (scale == 0)
        return fail(d, CODEC_E_MALFORMED, "sit15: arithmetic decoder scale is zero"), 0;
    uint32_t target = st.code / scale;
    uint32_t sum = 0;
    int i = 0;
    for (; i < m.n - 1; i++) {
        if (target < sum + uint32_t(m.freq[i]))
            break;
        sum += uint32_t(m.freq[i]);
    }
    st.code -= scale * sum;
    // The last symbol also takes the remainder. With a range of 33554432 and a total of 88, the
    // scale is 381300 and 32 is left over, so a last frequency of 8 gets 3050432 instead of
    // 3050400.
    if (sum + uint32_t(m.freq[i]) == uint32_t(m.total))
        st.range -= scale * sum;
    else
        st.range = scale * uint32_t(m.freq[i]);
    // Range and code shift together, one new bit each time, until the range is above kBottom
    // again.
    while (st.range <= kBottom) {
        st.range <<= 1;
        st.code = st.code << 1 | next_bit(d);
    }
    // The frequencies change only after the interval is settled, since the symbol was coded with
    // the old ones.
    m.freq[i] += m.increment;
    m.total += m.increment;
    if (m.total > m.limit) {
        m.total = 0;
        for (int k = 0; k < m.n; k++) {
            // Rounding up keeps a frequency of 1 at 1, so no symbol becomes impossible to decode.
            // The total is summed afresh because rounding makes it differ from half the old one.
            m.freq[k] = (m.freq[k] + 1) / 2;
            m.total += m.freq[k];
        }
    }
    return m.first + i;
}

// k bits through the primary model, least significant first.
uint32_t read_number(codec_decoder_t *d, int k)
{
    // The bits 1, 0, 0, 0, 0, 0, 1, 0 give 0x41. After a failure the remaining bits come out as 0.
    uint32_t v = 0;
    for (int i = 0; i < k; i++)
        v |= uint32_t(sit15_decode(d, state_of(d).primary)) << i;
    return v;
}

int sit15_header(codec_decoder_t *d)
{
    sit15_state_t &st = state_of(d);
    st.range = kTopRange;
    st.code = 0;
    // A range of 2^25 calls for 26 bits of code, but only the first 25 are required to be present.
    for (int i = 0; i < 26; i++) {
        codec_input_t &in = d->in;
        bit_reader_fill_msb(in);
        if (i < 25 && bit_reader_real_bits(in) <= 0)
            fail(d, CODEC_E_TRUNCATED, "sit15: bitstream exhaustion");
        st.code = st.code << 1 | bit_reader_get_msb(in, 1);
    }
    model_init(st.primary, 2, 0, 1, 256);
    if (read_number(d, 8) != 0x41)
        fail(d, CODEC_E_MALFORMED, "sit15: invalid signature (expected 'A')");
    if (read_number(d, 8) != 0x73)
        fail(d, CODEC_E_MALFORMED, "sit15: invalid signature (expected 's')");
    st.b = int32_t(read_number(d, 4));
    st.end_of_stream = uint8_t(read_number(d, 1));
    // b has four bits, so a block holds 512 bytes to 16 MiB; b = 9 gives 262144. After a failed
    // signature b reads as 0 and the small buffers are still allocated, left for sit15_cleanup to
    // free.
    st.block_size = 512u << st.b;
    st.block = static_cast<uint8_t *>(std::malloc(st.block_size));
    st.vector = static_cast<uint32_t *>(std::malloc(size_t(st.block_size) * 4));
    if (!st.block || !st.vector)
        fail(d, CODEC_E_NOMEM, "sit15: out of memory");
    return st.failure;
}

// The entries before index move up one place: index 2 turns 0, 1, 2, 3 into 2, 0, 1, 3.
void move_to_front(uint8_t *list, int index)
{
    uint8_t v = list[index];
    std::memmove(list + 1, list, size_t(index));
    list[0] = v;
}

int sit15_read_block(codec_decoder_t *d)
{
    sit15_state_t &st = state_of(d);
    // A further block is asked for only while output is still short of the limit, so reaching this
    // after the last block is an error.
    if (st.end_of_stream)
        return fail(d, CODEC_E_MALFORMED, "sit15: unexpected end of stream");
    models_reset(st);
    uint8_t list[256];
    for (int i = 0; i < 256; i++)
        list[i] = uint8_t(i);
    st.randomised = uint8_t(read_number(d, 1));
    // b + 9 bits span exactly the positions of a full block, since its size is 2^(b + 9).
    st.primary_index = read_number(d, st.b + 9);
    st.block_length = 0;
    int symbol = sit15_decode(d, st.selector);
    // Symbols 0 and 1 are digits of a zero run, 2 is index 1, 3 to 9 choose a group for larger
    // indexes, and 10 ends the block.
    while (!st.failure && symbol != 10) {
        if (symbol <= 1) {
            uint64_t run = uint64_t(symbol) + 1;
            int k = 1;
            for (;;) {
                symbol = sit15_decode(d, st.selector);
                if (st.failure)
                    return st.failure;
                if (symbol > 1)
                    break;
                // Digits are worth 1 or 2 times a growing power of two, so no run has two
                // spellings: symbols 0, 1, 0 give 1 + 4 + 4 = 9. Testing the run after each digit
                // also keeps the shift small.
                run += uint64_t(symbol + 1) << k++;
                if (run > st.block_size)
                    return fail(d, CODEC_E_MALFORMED, "sit15: zero run longer than the block");
            }
            if (run > st.block_size)
                return fail(d, CODEC_E_MALFORMED, "sit15: zero run longer than the block");
            if (run > st.block_size - st.block_length)
                return fail(d, CODEC_E_MALFORMED, "sit15: block buffer overflow (zero run)");
            // Index 0 repeats the front of the list and leaves the list unchanged, so a whole run
            // is one fill.
            std::memset(st.block + st.block_length, list[0], size_t(run));
            st.block_length += uint32_t(run);
            continue;  // the symbol that ended the run
        }
        int index = symbol == 2 ? 1 : sit15_decode(d, st.groups[symbol - 3]);
        if (st.failure)
            return st.failure;
        if (st.block_length >= st.block_size)
            return fail(d, CODEC_E_MALFORMED, "sit15: block buffer overflow");
        move_to_front(list, index);
        st.block[st.block_length++] = list[0];
        symbol = sit15_decode(d, st.selector);
    }
    if (st.failure)
        return st.failure;
    // The primary index becomes the first subscript into vector, so it must lie inside the block.
    if (st.block_length != 0 && st.primary_index >= st.block_length)
        return fail(d, CODEC_E_MALFORMED, "sit15: BWT primary index >= block length");
    models_reset(st);
    if (read_number(d, 1)) {
        read_number(d, 32);  // the checksum, not checked
        st.end_of_stream = 1;
    }
    if (st.failure)
        return st.failure;
    // A counting sort builds the links. below[v] first counts v, then becomes the number of
    // smaller bytes, and finally moves on as equal bytes are placed in order. The block b, a, b
    // gives the vector 1, 0, 2.
    uint32_t below[256] = {};
    for (uint32_t i = 0; i < st.block_length; i++)
        below[st.block[i]]++;
    for (uint32_t v = 0, sum = 0; v < 256; v++) {
        uint32_t count = below[v];
        below[v] = sum;
        sum += count;
    }
    for (uint32_t i = 0; i < st.block_length; i++)
        st.vector[below[st.block[i]]++] = i;
    st.position = st.primary_index;
    st.taken = 0;
    st.random_index = 0;
    st.random_next = kRandom[0];
    st.last = 0;
    st.run = 0;
    st.pending = 0;
    // An empty block would leave taken equal to block_length and give the step no byte to take.
    if (st.block_length == 0)
        return fail(d, CODEC_E_MALFORMED, "sit15: empty block");
    return 0;
}

int sit15_init(codec_decoder_t *d)
{
    state_of(d).random_next = kRandom[0];
    return 0;
}

int sit15_step(codec_decoder_t *d)
{
    sit15_state_t &st = state_of(d);
    codec_window_t &w = d->window;
    if (!st.started) {
        // Set before the header is read, so a failed header is not parsed a second time.
        st.started = 1;
        if (sit15_header(d) != 0)
            return st.failure;
    }
    if (st.failure)
        return st.failure;
    while (codec_window_room(&w) > 0 && w.produced < d->limit) {
        // A run is finished before another block is loaded, because loading one clears pending.
        if (st.pending) {
            st.pending--;
            codec_window_put(&w, &st.last, 1);
            continue;
        }
        if (st.taken == st.block_length && sit15_read_block(d) != 0)
            return st.failure;
        // The link is followed before the byte is taken, so the first byte comes from
        // vector[primary_index], not from primary_index itself.
        st.position = st.vector[st.position];
        if (st.position >= st.block_length)
            return fail(d, CODEC_E_MALFORMED, "sit15: BWT index out of bounds");
        uint8_t x = st.block[st.position];
        // random_next is a running sum of the gaps, counted in bytes taken from the block and not
        // in bytes written.
        if (st.randomised && st.taken == st.random_next) {
            st.random_index = (st.random_index + 1) & 255;
            st.random_next += kRandom[st.random_index];
            x ^= 1;
        }
        st.taken++;
        // After four equal bytes the next one is a count of further copies. 7, 7, 7, 7, 3 gives
        // seven sevens: four at once, one here and two through pending. A count of 0 adds none,
        // and the run starts afresh after it.
        if (st.run < 4) {
            codec_window_put(&w, &x, 1);
            st.run = x == st.last ? st.run + 1 : 1;
            st.last = x;
        } else {
            st.run = 0;
            if (x) {
                codec_window_put(&w, &st.last, 1);
                st.pending = x - 1u;
            }
        }
    }
    return CODEC_MORE;
}

// Clearing the pointers makes a repeated call harmless, as free accepts null.
void sit15_cleanup(codec_decoder_t *d)
{
    sit15_state_t &st = state_of(d);
    std::free(st.block);
    std::free(st.vector);
    st.block = nullptr;
    st.vector = nullptr;
}

}  // namespace

const codec_decoder_ops_t sit15_decoder_ops = {
    sizeof(sit15_state_t), 0, 1, true, sit15_init, sit15_step, sit15_cleanup,
};
