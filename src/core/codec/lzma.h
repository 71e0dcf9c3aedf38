// The LZMA coding model shared by the xz/lzma decoder and the xz encoder:
// the adaptive probabilities, the coder state and the repeat distances.
// Only the codec library includes this.
#pragma once

#include "core/codec/codec_method.h"

#include <cstdint>

constexpr uint32_t LZMA_STATES = 12;
constexpr uint32_t LZMA_POS_STATES_MAX = 16;
constexpr uint32_t LZMA_MATCH_MAX = 273;
constexpr uint32_t LZMA_PROB_INIT = 1024;  // one half with 11-bit precision
constexpr uint32_t LZMA_LITERAL_CODER = 0x300;

struct lzma_length_coder_t {
    uint16_t choice;
    uint16_t choice2;
    uint16_t low[LZMA_POS_STATES_MAX][8];
    uint16_t mid[LZMA_POS_STATES_MAX][8];
    uint16_t high[256];
};

struct lzma_model_t {
    uint32_t lc, lp, pb;
    uint16_t *literal;  // 0x300 << (lc + lp) entries in use
    uint64_t literal_cap;
    uint16_t is_match[LZMA_STATES][LZMA_POS_STATES_MAX];
    uint16_t is_rep[LZMA_STATES];
    uint16_t is_rep0[LZMA_STATES];
    uint16_t is_rep1[LZMA_STATES];
    uint16_t is_rep2[LZMA_STATES];
    uint16_t is_rep0_long[LZMA_STATES][LZMA_POS_STATES_MAX];
    uint16_t dist_slot[4][64];
    uint16_t dist_special[114];  // reverse bit trees of the slots 4 to 13
    uint16_t align[16];
    lzma_length_coder_t match_len;
    lzma_length_coder_t rep_len;
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;  // distance - 1
};

// 0; -1 when props > 224 or lc + lp > max_lc_lp; CODEC_E_NOMEM when the
// literal array cannot grow. The array grows only, never shrinks.
int lzma_set_properties(lzma_model_t *model, uint32_t props, uint32_t max_lc_lp);
// Every probability to one half, state and repeat distances to 0.
void lzma_reset_state(lzma_model_t *model);
// Grows the literal array to hold 0x300 << (lc + lp) entries; 0 or
// CODEC_E_NOMEM.
int lzma_grow_literals(lzma_model_t *model, uint32_t lc, uint32_t lp);
void lzma_model_free(lzma_model_t *model);

inline uint32_t lzma_state_after_literal(uint32_t state)
{
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

// The LZMA2 dictionary size of a properties byte's low six bits (b <= 40).
inline uint64_t lzma2_dictionary_size(uint32_t b)
{
    return b == 40 ? 0xFFFFFFFFu : uint64_t(2 + (b & 1)) << (b / 2 + 11);
}
