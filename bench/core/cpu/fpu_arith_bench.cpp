// Extended arithmetic as the dispatcher runs it: one operation on unpacked
// operands, then the single rounding to the FPCR precision. Items per second
// is operations per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/cpu/fpu_extended.h"

namespace {

std::vector<fpx_t> operands()
{
    std::mt19937_64 rng(881);
    std::vector<fpx_t> v;
    for (int i = 0; i < 256; i++) {
        uint16_t exp = (uint16_t)((rng() % 2 ? 0x8000 : 0) | (0x3FFF + (int)(rng() % 200) - 100));
        v.push_back(fpx_unpack(exp, rng() | 0x8000000000000000ULL));
    }
    return v;
}

template <fpx_t (*Op)(fpu_state_t *, fpx_t, fpx_t)>
void binary(benchmark::State &state, uint32_t prec)
{
    std::vector<fpx_t> v = operands();
    fpu_state_t fpu{};
    fpu.fpcr = prec << FPCR_PREC_SHIFT;
    size_t i = 0;
    for (auto _ : state) {
        fpx_t r = Op(&fpu, v[i & 255], v[(i + 97) & 255]);
        benchmark::DoNotOptimize(fpu_round_fpcr(&fpu, r));
        i++;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_FpuAddExtended(benchmark::State &state)
{
    binary<fpx_add>(state, FPU_PREC_EXTENDED);
}
void BM_FpuAddDouble(benchmark::State &state)
{
    binary<fpx_add>(state, FPU_PREC_DOUBLE);
}
void BM_FpuMulExtended(benchmark::State &state)
{
    binary<fpx_mul>(state, FPU_PREC_EXTENDED);
}
void BM_FpuDivExtended(benchmark::State &state)
{
    binary<fpx_div>(state, FPU_PREC_EXTENDED);
}

void BM_FpuSqrtExtended(benchmark::State &state)
{
    std::vector<fpx_t> v = operands();
    for (fpx_t &x : v)
        x.sign = 0;
    fpu_state_t fpu{};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fpu_round_fpcr(&fpu, fpx_sqrt(&fpu, v[i & 255])));
        i++;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

}  // namespace

BENCHMARK(BM_FpuAddExtended);
BENCHMARK(BM_FpuAddDouble);
BENCHMARK(BM_FpuMulExtended);
BENCHMARK(BM_FpuDivExtended);
BENCHMARK(BM_FpuSqrtExtended);
