// Deflate decoding and encoding and the checksums, in MB/s, beside zlib on
// the same data when the benchmarks are built with it (TQ_BENCH_ZLIB).
#include <benchmark/benchmark.h>

#include "core/codec/checksum.h"
#include "core/codec/codec.h"

#include "codec_samples.h"

#include <cstring>
#include <random>
#include <vector>

#ifdef TQ_BENCH_ZLIB
#include <zlib.h>
#endif

namespace {

using tqbench::Bytes;
using tqbench::kind_names;
using tqbench::sample;
using tqbench::SIZE;

// The zlib stream both decoders read: our encoder's at level 6, so the
// benchmark runs without zlib too.
Bytes compressed(int kind)
{
    const Bytes &in = sample(kind);
    Bytes out(codec_encode_bound(CODEC_ZLIB, in.size()));
    int64_t n = codec_encode_buffer(CODEC_ZLIB, 6, in.data(), in.size(), out.data(), out.size());
    out.resize(size_t(n));
    return out;
}

void BM_InflateOurs(benchmark::State &state)
{
    int kind = int(state.range(0));
    tqbench::decode_ours(state, CODEC_ZLIB, compressed(kind), kind);
}
BENCHMARK(BM_InflateOurs)->DenseRange(0, 2);

void BM_DeflateOurs(benchmark::State &state)
{
    tqbench::encode_ours(state, CODEC_ZLIB, int(state.range(0)), int(state.range(1)));
}
BENCHMARK(BM_DeflateOurs)->ArgsProduct({{0, 1, 2}, {1, 6, 9}});

void BM_Crc32Ours(benchmark::State &state)
{
    const Bytes &in = sample(2);
    uint32_t crc = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = crc32_update(crc, in.data(), in.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_Crc32Ours);

void BM_Adler32Ours(benchmark::State &state)
{
    const Bytes &in = sample(2);
    uint32_t a = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(a = adler32_update(a, in.data(), in.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_Adler32Ours);

#ifdef TQ_BENCH_ZLIB

void BM_InflateZlib(benchmark::State &state)
{
    int kind = int(state.range(0));
    Bytes z = compressed(kind), out(SIZE);
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        if (uncompress(out.data(), &n, z.data(), uLong(z.size())) != Z_OK || n != SIZE)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
    state.SetLabel(kind_names[kind]);
}
BENCHMARK(BM_InflateZlib)->DenseRange(0, 2);

void BM_DeflateZlib(benchmark::State &state)
{
    int kind = int(state.range(0)), level = int(state.range(1));
    const Bytes &in = sample(kind);
    Bytes out(compressBound(uLong(in.size())));
    uLongf n = 0;
    for (auto _ : state) {
        n = uLongf(out.size());
        compress2(out.data(), &n, in.data(), uLong(in.size()), level);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
    state.counters["ratio"] = double(n) / double(SIZE);
    state.SetLabel(kind_names[kind]);
}
BENCHMARK(BM_DeflateZlib)->ArgsProduct({{0, 1, 2}, {1, 6, 9}});

void BM_Crc32Zlib(benchmark::State &state)
{
    const Bytes &in = sample(2);
    uLong crc = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = crc32(crc, in.data(), uInt(in.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_Crc32Zlib);

void BM_Adler32Zlib(benchmark::State &state)
{
    const Bytes &in = sample(2);
    uLong a = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(a = adler32(a, in.data(), uInt(in.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_Adler32Zlib);

#endif

}  // namespace
