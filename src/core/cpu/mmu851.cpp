/*
 * Keeps the PMMU's control state in mmu_t and changes it for reset, CRP loads, PFLUSHR and the
 * state frames; no address is translated here. A new root must already be in ctx->crp when
 * mmu851_rpt_load runs, so the frame restore ends with that call. Reset, a table load and a
 * successful invalidate flush, so that translations made under the former state are not used
 * again.
 */
#include "core/cpu/mmu851.h"

#include "core/cpu/mmu.h"

namespace {

constexpr uint32_t BAC_BPE = 1u << 15;  // breakpoint enable
constexpr uint16_t AC_ALC = 3u << 4;    // access-level control
constexpr uint16_t PCSR_F = 1u << 15;   // the task alias's root pointer changed

// The bits by which a root pointer names a task: L/U and the table address.
constexpr uint64_t RPT_MATCH = 0x80000000FFFFFFF0ULL;

constexpr uint32_t FRAME_SHORT = 0xC0200000;
constexpr uint32_t FRAME_LONG = 0xC0480000;

bool breakpoint_armed(const mmu_t *ctx)
{
    for (uint16_t bac : ctx->bac)
        if (bac & BAC_BPE)
            return true;
    return false;
}

// CAL's top three bits land in bits 7-5 and VAL's in bits 3-1: CAL $A0 with VAL $60 gives the low
// byte $A6. mmu851_prestore_frame undoes exactly this packing.
uint32_t status_long(const mmu_t *ctx)
{
    return (uint32_t)ctx->psr << 16 | (uint32_t)ctx->scc << 8 | (ctx->cal & 0xE0u) |
           (uint32_t)(ctx->val & 0xE0u) >> 4;
}

// A root pointer as two longs, the table address first.
void put_root(uint32_t *at, uint64_t root)
{
    at[0] = (uint32_t)root;
    at[1] = (uint32_t)(root >> 32);
}

uint64_t get_root(const uint32_t *at)
{
    return (uint64_t)at[1] << 32 | at[0];
}

}  // namespace

void mmu851_reset(mmu_t *ctx)
{
    if (!ctx)
        return;
    ctx->tc &= ~MMU_TC_ENABLE;
    ctx->enabled = 0;
    for (uint16_t &bac : ctx->bac)
        bac = (uint16_t)(bac & ~BAC_BPE);
    ctx->ac = (uint16_t)(ctx->ac & ~AC_ALC);
    ctx->rpt_valid = 0;
    ctx->rpt_next = 0;
    mmu_flush(ctx);
}

void mmu851_rpt_load(mmu_t *ctx)
{
    int chosen = -1;
    bool changed = true;
    for (int n = 0; n < 8 && chosen < 0; n++) {
        if ((ctx->rpt_valid >> n & 1) && ((ctx->rpt[n] ^ ctx->crp) & RPT_MATCH) == 0) {
            chosen = n;
            // RPT_MATCH leaves out the bits between L/U and the table address and the low four, so
            // a matching entry can still differ; F is then set.
            changed = ctx->rpt[n] != ctx->crp;
        }
    }
    for (int n = 0; n < 8 && chosen < 0; n++)
        if (!(ctx->rpt_valid >> n & 1))
            chosen = n;
    // Only a full table moves rpt_next, which goes round from 7 to 0.
    if (chosen < 0) {
        chosen = ctx->rpt_next & 7;
        ctx->rpt_next = (uint8_t)((chosen + 1) & 7);
    }
    ctx->rpt[chosen] = ctx->crp;
    ctx->rpt_valid = (uint8_t)(ctx->rpt_valid | 1u << chosen);
    // The whole register is rewritten: a new root put in entry 5 gives $8005.
    ctx->pcsr = (uint16_t)((changed ? PCSR_F : 0) | chosen);
    mmu_flush(ctx);
}

void mmu851_rpt_invalidate(mmu_t *ctx, uint64_t value)
{
    for (int n = 0; n < 8; n++) {
        if ((ctx->rpt_valid >> n & 1) && ctx->rpt[n] == value) {
            // The root itself stays in rpt; both searches test the valid bit before they look at
            // it.
            ctx->rpt_valid = (uint8_t)(ctx->rpt_valid & ~(1u << n));
            mmu_flush(ctx);
            return;
        }
    }
}

int mmu851_psave_frame(const mmu_t *ctx, uint32_t frame[MMU851_FRAME_LONGS])
{
    for (int i = 0; i < MMU851_FRAME_LONGS; i++)
        frame[i] = 0;
    // Longs not written below stay zero: 6-8 in the short frame, 9, 10 and 16-18 in the long one.
    if (!breakpoint_armed(ctx)) {
        frame[0] = FRAME_SHORT;
        frame[1] = status_long(ctx);
        put_root(&frame[2], ctx->srp);
        put_root(&frame[4], ctx->crp);
        return 36;
    }
    frame[0] = FRAME_LONG;
    for (int n = 0; n < 8; n++)
        frame[1 + n] = (uint32_t)ctx->bac[n] << 16 | ctx->bad[n];
    frame[11] = status_long(ctx);
    put_root(&frame[12], ctx->srp);
    put_root(&frame[14], ctx->crp);
    return 76;
}

int mmu851_prestore_size(uint32_t first)
{
    if (first < 0x01000000)
        return 4;
    if (first >> 24 != 0xC0)
        return 0;
    // The second byte is the frame's size without its first long: $48 is 72, plus 4 makes 76.
    switch ((first >> 16) & 0xFF) {
    case 0x20:
        return 36;
    case 0x28:
        return 44;
    case 0x48:
        return 76;
    default:
        return 0;
    }
}

void mmu851_prestore_frame(mmu_t *ctx, const uint32_t *frame, int size)
{
    int status;
    if (size == 76) {
        for (int n = 0; n < 8; n++) {
            ctx->bac[n] = (uint16_t)((frame[1 + n] >> 16) & 0x80FF);
            ctx->bad[n] = (uint16_t)frame[1 + n];
        }
        status = 11;
    } else if (size == 36 || size == 44) {
        // The shorter frames carry no breakpoint registers, so the armed ones are disarmed rather
        // than left from the former state.
        for (uint16_t &bac : ctx->bac)
            bac = (uint16_t)(bac & ~BAC_BPE);
        status = size == 36 ? 1 : 3;
    } else {
        // The 4-byte frame ends here too and changes nothing.
        return;
    }
    uint32_t s = frame[status];
    ctx->psr = (uint16_t)(s >> 16);
    ctx->scc = (uint8_t)(s >> 8);
    ctx->cal = (uint8_t)(s & 0xE0);
    ctx->val = (uint8_t)((s << 4) & 0xE0);
    ctx->srp = get_root(&frame[status + 1]);
    ctx->crp = get_root(&frame[status + 3]);
    mmu851_rpt_load(ctx);
}

uint32_t mmu851_test_condition(const mmu_t *ctx, uint32_t condition)
{
    // The PSR bit each pair of conditions tests; the even one is true when
    // it is set.
    static constexpr uint8_t bit[8] = {15, 14, 13, 12, 11, 10, 8, 7};
    // Condition 13 is pair 6, PSR bit 8, inverted: true when that bit is clear.
    uint32_t set = (uint32_t)ctx->psr >> bit[(condition >> 1) & 7] & 1;
    return (condition & 1) ? set ^ 1 : set;
}
