/*
 * Turns interleaved 16-bit samples into FLAC frames, one block at a time. flac_push_samples
 * gathers samples per channel, and flac_encode_block or flac_flush sends the block through encode
 * to write_frame, which plans every candidate channel with analyze_block, picks the cheapest
 * combination and only then writes bits. A plan carries choices and cost but no residuals: work
 * and residual are scratch that the next plan overwrites, so write_subframe computes them again.
 * Callers push, encode when the block is full, push the remainder, and flush at the end.
 */
#include "core/recorder/flac_encode.h"

#include <cstdlib>
#include <cstring>

#include "core/codec/checksum.h"
#include "core/codec/codec.h"

struct flac_encoder_t {
    uint32_t rate;
    int32_t channels;
    uint64_t fill;
    uint64_t total;
    uint64_t frame_number;
    uint8_t finished;
    // 32 bits leave room for the 17-bit side channel and for order-4 differences, at most 16 times
    // a sample's magnitude.
    int32_t samples[2][FLAC_BLOCK];
    int32_t mid[FLAC_BLOCK];
    int32_t side[FLAC_BLOCK];
    int32_t work[FLAC_BLOCK];
    uint32_t residual[FLAC_BLOCK];
};

namespace {

enum subframe_type_t : uint8_t { SUB_CONSTANT, SUB_VERBATIM, SUB_FIXED };

struct flac_subframe_plan_t {
    subframe_type_t type;
    uint32_t order;
    uint32_t wasted_bits;
    uint32_t partition_order;
    bool wide_params;
    uint8_t params[256];
    uint64_t bits;
};

// The low pending bits of acc wait for a full byte, fewer than 8 between calls. pos keeps counting
// past capacity while nothing is stored there, so callers detect an overflow by comparing the two
// afterwards.
struct flac_bitwriter_t {
    uint8_t *out;
    uint64_t capacity;
    uint64_t pos;
    uint64_t acc;
    uint32_t pending;
};

void put_bits(flac_bitwriter_t *w, uint32_t n, uint64_t value)
{
    if (!n)
        return;
    // The mask drops high bits, which lets callers pass sign-extended negatives: -3 in 4 bits
    // becomes 1101.
    w->acc = (w->acc << n) | (value & ((n == 64 ? 0 : (uint64_t)1 << n) - 1));
    w->pending += n;
    while (w->pending >= 8) {
        w->pending -= 8;
        if (w->pos < w->capacity)
            w->out[w->pos] = (uint8_t)(w->acc >> w->pending);
        w->pos++;
    }
}

void put_zeros(flac_bitwriter_t *w, uint64_t n)
{
    while (n > 32) {
        put_bits(w, 32, 0);
        n -= 32;
    }
    put_bits(w, (uint32_t)n, 0);
}

// Follows the UTF-8 pattern but goes on to seven bytes. 200 (0xC8) needs one extra byte: the lead
// is 0xC0 | 3 = 0xC3, then 0x80 | 0x08 = 0x88.
void put_utf8(flac_bitwriter_t *w, uint64_t v)
{
    if (v < 0x80) {
        put_bits(w, 8, v);
        return;
    }
    int extra;
    if (v < 0x800)
        extra = 1;
    else if (v < 0x10000)
        extra = 2;
    else if (v < 0x200000)
        extra = 3;
    else if (v < 0x4000000)
        extra = 4;
    else if (v < 0x80000000ULL)
        extra = 5;
    else
        extra = 6;
    uint32_t lead_mask = (0xFF00u >> (extra + 1)) & 0xFF;  // extra + 1 leading ones
    put_bits(w, 8, lead_mask | (uint32_t)(v >> (6 * extra)));
    for (int i = extra - 1; i >= 0; i--)
        put_bits(w, 8, 0x80 | ((v >> (6 * i)) & 0x3F));
}

// Fills u from index order on; the samples before that lack the history for a prediction and are
// sent raw by write_subframe.
void fixed_residual(const int32_t *x, uint32_t n, uint32_t order, uint32_t *u)
{
    for (uint32_t i = order; i < n; i++) {
        int32_t r;
        switch (order) {
        case 0:
            r = x[i];
            break;
        case 1:
            r = x[i] - x[i - 1];
            break;
        case 2:
            r = x[i] - 2 * x[i - 1] + x[i - 2];
            break;
        case 3:
            r = x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3];
            break;
        default:
            r = x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4];
            break;
        }
        // Interleaves signs so that small magnitudes give small codes: 0, -1, 1, -2 become 0, 1,
        // 2, 3. Adding 1 before negating keeps even the lowest int32_t in range.
        u[i] = r >= 0 ? (uint32_t)r << 1 : ((uint32_t)(-(r + 1)) << 1) | 1;
    }
}

// The Rice parameter of a partition of m residuals summing to s, with its
// estimated cost.
uint32_t rice_param(uint64_t m, uint64_t s, uint64_t *cost)
{
    uint32_t best = 0;
    uint64_t best_cost = UINT64_MAX;
    // A residual costs a stop bit, c low bits and its quotient; s >> c stands in for the sum of
    // quotients and is never below it. With m = 4 and s = 40, c = 2, 3, 4 cost 22, 21, 22, so 3
    // wins. Once s >> c is 0, a larger c only adds bits. The cap of 30 avoids 31, the escape code
    // of 5-bit parameters.
    for (uint32_t c = 0;; c++) {
        uint64_t v = m * (c + 1) + (s >> c);
        if (v < best_cost) {
            best_cost = v;
            best = c;
        }
        if ((s >> c) == 0 || c == 30)
            break;
    }
    *cost = best_cost;
    return best;
}

// Chooses the partition order and parameters for the residuals of order p in
// e->residual; answers the exact residual section size in bits.
uint64_t plan_rice(flac_encoder_t *e, uint32_t n, uint32_t p, flac_subframe_plan_t *plan)
{
    uint32_t top = 0;
    // Partitions must be equally long, and the first must keep a residual after giving up p
    // warm-up samples: n = 12 with p = 2 stops at order 2, with 3 samples each.
    while (top < 8 && n % (1u << (top + 1)) == 0 && (n >> (top + 1)) > p)
        top++;
    uint64_t sums[256];
    uint32_t parts = 1u << top;
    uint32_t len = n >> top;
    for (uint32_t j = 0; j < parts; j++) {
        uint64_t s = 0;
        for (uint32_t i = j ? j * len : p; i < (j + 1) * len; i++)
            s += e->residual[i];
        sums[j] = s;
    }
    uint64_t best_estimate = UINT64_MAX;
    for (int q = (int)top; q >= 0; q--) {
        uint32_t count = 1u << q;
        uint32_t plen = n >> q;
        // Neighbouring sums merge in place, so residuals are summed only once. j must go up, as
        // both entries are then read before they are overwritten.
        if (q != (int)top)
            for (uint32_t j = 0; j < count; j++)
                sums[j] = sums[2 * j] + sums[2 * j + 1];
        uint8_t params[256];
        uint64_t estimate = 0;
        bool wide = false;
        for (uint32_t j = 0; j < count; j++) {
            uint64_t m = j ? plen : plen - p;
            uint64_t cost;
            params[j] = (uint8_t)rice_param(m, sums[j], &cost);
            estimate += cost;
            // 15 is the escape code of 4-bit parameters, so one parameter that high moves the
            // whole subframe to 5-bit ones.
            if (params[j] >= 15)
                wide = true;
        }
        estimate += (uint64_t)count * (wide ? 5 : 4) + 6;
        if (estimate < best_estimate) {
            best_estimate = estimate;
            plan->partition_order = (uint32_t)q;
            plan->wide_params = wide;
            std::memcpy(plan->params, params, count);
        }
    }
    // The estimates only rank partition orders. analyze_block needs the exact size to compare with
    // verbatim coding, so it is counted here from the real quotients.
    uint32_t count = 1u << plan->partition_order;
    uint32_t plen = n >> plan->partition_order;
    uint64_t bits = 6 + (uint64_t)count * (plan->wide_params ? 5 : 4);
    for (uint32_t i = p; i < n; i++) {
        uint32_t c = plan->params[i / plen];
        bits += 1 + c + (e->residual[i] >> c);
    }
    return bits;
}

// Plans one channel of n samples of width b bits.
void analyze_block(flac_encoder_t *e, const int32_t *x, uint32_t n, uint32_t b,
                   flac_subframe_plan_t *plan)
{
    std::memset(plan, 0, sizeof *plan);
    bool constant = true;
    for (uint32_t i = 1; i < n && constant; i++)
        constant = x[i] == x[0];
    if (constant) {
        plan->type = SUB_CONSTANT;
        plan->bits = b + 8;
        return;
    }
    // Some sample is non-zero here, or the block would be constant. The lowest set bit of the OR
    // shows how many low zero bits all samples share: 4, 12 and -8 give k = 2 and shrink to 1, 3
    // and -2.
    uint32_t all = 0;
    for (uint32_t i = 0; i < n; i++)
        all |= (uint32_t)x[i];
    uint32_t k = all ? (uint32_t)__builtin_ctz(all) : 0;
    for (uint32_t i = 0; i < n; i++)
        e->work[i] = x[i] >> k;
    uint32_t width = b - k;
    // Verbatim is the baseline to beat. The k in its cost is the unary wasted-bits count, k - 1
    // zeros and a one.
    plan->type = SUB_VERBATIM;
    plan->wasted_bits = k;
    plan->bits = 8 + k + (uint64_t)n * width;
    uint32_t max_order = n - 1 < 4 ? n - 1 : 4;
    for (uint32_t p = 0; p <= max_order; p++) {
        fixed_residual(e->work, n, p, e->residual);
        // plan_rice writes into a copy, so an order that loses leaves the best plan untouched;
        // ties keep the earlier choice.
        flac_subframe_plan_t candidate = *plan;
        uint64_t bits = 8 + k + (uint64_t)p * width + plan_rice(e, n, p, &candidate);
        if (bits < plan->bits) {
            candidate.type = SUB_FIXED;
            candidate.order = p;
            candidate.bits = bits;
            *plan = candidate;
        }
    }
}

void write_subframe(flac_encoder_t *e, flac_bitwriter_t *w, const int32_t *x, uint32_t n,
                    uint32_t b, const flac_subframe_plan_t *plan)
{
    if (plan->type == SUB_CONSTANT) {
        put_bits(w, 8, 0);
        put_bits(w, b, (uint32_t)x[0]);
        return;
    }
    uint32_t k = plan->wasted_bits;
    uint32_t head = plan->type == SUB_VERBATIM ? 0x02 : 0x10 | plan->order << 1;
    put_bits(w, 8, head | (k ? 1 : 0));
    if (k) {
        put_zeros(w, k - 1);
        put_bits(w, 1, 1);
    }
    for (uint32_t i = 0; i < n; i++)
        e->work[i] = x[i] >> k;
    uint32_t width = b - k;
    if (plan->type == SUB_VERBATIM) {
        for (uint32_t i = 0; i < n; i++)
            put_bits(w, width, (uint32_t)e->work[i]);
        return;
    }
    uint32_t p = plan->order;
    for (uint32_t i = 0; i < p; i++)
        put_bits(w, width, (uint32_t)e->work[i]);
    fixed_residual(e->work, n, p, e->residual);
    put_bits(w, 2, plan->wide_params ? 1 : 0);
    put_bits(w, 4, plan->partition_order);
    uint32_t count = 1u << plan->partition_order;
    uint32_t plen = n >> plan->partition_order;
    for (uint32_t j = 0; j < count; j++) {
        uint32_t c = plan->params[j];
        put_bits(w, plan->wide_params ? 5 : 4, c);
        for (uint32_t i = j ? j * plen : p; i < (j + 1) * plen; i++) {
            uint32_t u = e->residual[i];
            put_zeros(w, u >> c);
            put_bits(w, 1, 1);
            // Only the low c bits of u are kept: u = 13 with c = 2 gives three zeros, a one, then
            // 01.
            put_bits(w, c, u);
        }
    }
}

// Codes 12, 13 and 14 announce extra bytes that write_frame adds after the frame number: kHz, Hz
// or tens of Hz. So 12000 gives 12, 11025 gives 13 and 384000 gives 14; 100001 fits none and gives
// 0, which refers the decoder to STREAMINFO.
uint32_t rate_code(uint32_t rate)
{
    switch (rate) {
    case 8000:
        return 4;
    case 16000:
        return 5;
    case 22050:
        return 6;
    case 24000:
        return 7;
    case 32000:
        return 8;
    case 44100:
        return 9;
    case 48000:
        return 10;
    case 88200:
        return 1;
    case 96000:
        return 11;
    case 176400:
        return 2;
    case 192000:
        return 3;
    }
    if (rate <= 255999 && rate % 1000 == 0)
        return 12;
    if (rate <= 65535)
        return 13;
    if (rate <= 655359 && rate % 10 == 0)
        return 14;
    return 0;
}

// The frame of the first n samples of the block.
int64_t write_frame(flac_encoder_t *e, uint32_t n, uint8_t *out, uint64_t capacity)
{
    flac_subframe_plan_t plans[4];
    const int32_t *data[2];
    uint32_t widths[2];
    const flac_subframe_plan_t *chosen[2];
    uint32_t assignment;
    if (e->channels == 1) {
        analyze_block(e, e->samples[0], n, 16, &plans[0]);
        assignment = 0;
        data[0] = e->samples[0];
        widths[0] = 16;
        chosen[0] = &plans[0];
    } else {
        const int32_t *l = e->samples[0];
        const int32_t *r = e->samples[1];
        for (uint32_t i = 0; i < n; i++) {
            e->side[i] = l[i] - r[i];
            // The shift loses the lowest bit of the sum, but the side channel has the same parity:
            // l = 5, r = 2 give side 3 and mid 3, and 2 * 3 + 1 restores the sum 7.
            e->mid[i] = (l[i] + r[i]) >> 1;
        }
        analyze_block(e, l, n, 16, &plans[0]);
        analyze_block(e, r, n, 16, &plans[1]);
        analyze_block(e, e->side, n, 17, &plans[2]);
        analyze_block(e, e->mid, n, 16, &plans[3]);
        struct mode_t {
            uint32_t assignment;
            int a, b;  // plan indexes of the two subframes
            const int32_t *da, *db;
            uint32_t wa, wb;
        };
        const mode_t modes[4] = {{1, 0, 1, l, r, 16, 16},
                                 {8, 0, 2, l, e->side, 16, 17},
                                 {9, 2, 1, e->side, r, 17, 16},
                                 {10, 3, 2, e->mid, e->side, 16, 17}};
        int best = 0;
        uint64_t best_bits = plans[0].bits + plans[1].bits;
        for (int m = 1; m < 4; m++) {
            uint64_t bits = plans[modes[m].a].bits + plans[modes[m].b].bits;
            if (bits < best_bits) {
                best = m;
                best_bits = bits;
            }
        }
        assignment = modes[best].assignment;
        data[0] = modes[best].da;
        data[1] = modes[best].db;
        widths[0] = modes[best].wa;
        widths[1] = modes[best].wb;
        chosen[0] = &plans[modes[best].a];
        chosen[1] = &plans[modes[best].b];
    }
    flac_bitwriter_t w = {out, capacity, 0, 0, 0};
    put_bits(&w, 16, 0xFFF8);
    uint32_t size_code = n == FLAC_BLOCK ? 12 : n <= 256 ? 6 : 7;
    uint32_t rcode = rate_code(e->rate);
    put_bits(&w, 4, size_code);
    put_bits(&w, 4, rcode);
    put_bits(&w, 8, assignment << 4 | 4 << 1);
    put_utf8(&w, e->frame_number);
    if (size_code == 6)
        put_bits(&w, 8, n - 1);
    else if (size_code == 7)
        put_bits(&w, 16, n - 1);
    if (rcode == 12)
        put_bits(&w, 8, e->rate / 1000);
    else if (rcode == 13)
        put_bits(&w, 16, e->rate);
    else if (rcode == 14)
        put_bits(&w, 16, e->rate / 10);
    if (w.pos >= capacity)  // the CRC-8 byte needs room too
        return CODEC_E_TOO_BIG;
    put_bits(&w, 8, crc8_update(0, out, w.pos));
    for (int c = 0; c < e->channels; c++)
        write_subframe(e, &w, data[c], n, widths[c], chosen[c]);
    if (w.pending)
        put_bits(&w, 8 - w.pending, 0);
    // Subframes are written without checks, so an overflow shows up here. The checksum may read
    // out only once pos is known to lie within capacity.
    if (w.pos + 2 > capacity)
        return CODEC_E_TOO_BIG;
    put_bits(&w, 16, crc16_8005_update(0, out, w.pos));
    return (int64_t)w.pos;
}

// Commits only after success: on an error fill and frame_number stay, so the same block can be
// encoded again into a larger buffer. The plain product holds because only the last frame can be
// short.
int64_t encode(flac_encoder_t *e, uint8_t *out, uint64_t capacity, uint64_t *first_sample)
{
    int64_t len = write_frame(e, (uint32_t)e->fill, out, capacity);
    if (len < 0)
        return len;
    if (first_sample)
        *first_sample = e->frame_number * FLAC_BLOCK;
    e->frame_number++;
    e->fill = 0;
    return len;
}

}  // namespace

flac_encoder_t *flac_encoder_create(uint32_t rate, int channels, int *error)
{
    if (rate < 1 || rate > 655350 || channels < 1 || channels > 2) {
        if (error)
            *error = CODEC_E_INVALID;
        return nullptr;
    }
    // Zeroed memory is the start state: empty block, frame 0, not finished.
    auto *e = (flac_encoder_t *)std::calloc(1, sizeof(flac_encoder_t));
    if (error)
        *error = e ? 0 : CODEC_E_NOMEM;
    if (e) {
        e->rate = rate;
        e->channels = channels;
    }
    return e;
}

void flac_encoder_delete(flac_encoder_t *encoder)
{
    std::free(encoder);
}

// Frame sizes, total sample count and MD5 stay 0, which means unknown. The packed word holds 20
// bits of rate, 3 of channels - 1 and 5 of sample width - 1: 48000 Hz stereo gives 0B B8 02 F0.
void flac_streaminfo(const flac_encoder_t *e, uint8_t out[34])
{
    std::memset(out, 0, 34);
    out[0] = 0x10;
    out[2] = 0x10;
    uint32_t word = e->rate << 12 | (uint32_t)(e->channels - 1) << 9 | 0xF0;
    out[10] = (uint8_t)(word >> 24);
    out[11] = (uint8_t)(word >> 16);
    out[12] = (uint8_t)(word >> 8);
    out[13] = (uint8_t)word;
}

// Verbatim coding caps a subframe at 8 + 4096 * 17 bits, or 8705 bytes, within the 8708 allowed
// per channel. The header takes at most 16 bytes and the CRC-16 two.
uint64_t flac_max_frame_bytes(const flac_encoder_t *e)
{
    return e ? (uint64_t)e->channels * 8708 + 18 : 0;
}

// With 4000 samples in the block, a push of 500 takes 96; the caller offers the other 404 after
// encoding. 0 also answers NULL arguments and a finished stream.
uint64_t flac_push_samples(flac_encoder_t *e, const int16_t *samples, uint64_t frames)
{
    if (!e || !samples || e->finished)
        return 0;
    uint64_t n = FLAC_BLOCK - e->fill;
    if (frames < n)
        n = frames;
    for (uint64_t i = 0; i < n; i++)
        for (int c = 0; c < e->channels; c++)
            e->samples[c][e->fill + i] = samples[i * (uint64_t)e->channels + (uint64_t)c];
    e->fill += n;
    e->total += n;
    return n;
}

bool flac_block_full(const flac_encoder_t *e)
{
    return e && e->fill == FLAC_BLOCK;
}

int64_t flac_encode_block(flac_encoder_t *e, uint8_t *out, uint64_t capacity,
                          uint64_t *first_sample)
{
    if (!e || !out)
        return CODEC_E_INVALID;
    if (e->fill != FLAC_BLOCK)
        return 0;
    return encode(e, out, capacity, first_sample);
}

int64_t flac_flush(flac_encoder_t *e, uint8_t *out, uint64_t capacity, uint64_t *first_sample)
{
    if (!e || !out)
        return CODEC_E_INVALID;
    if (e->finished || e->fill == 0)
        return 0;
    // Read before encode resets fill. Only a short block that was really written ends the stream;
    // after a failure the flush can be repeated.
    bool partial = e->fill != FLAC_BLOCK;
    int64_t len = encode(e, out, capacity, first_sample);
    if (len > 0 && partial)
        e->finished = 1;
    return len;
}

uint64_t flac_total_samples(const flac_encoder_t *e)
{
    return e ? e->total : 0;
}
