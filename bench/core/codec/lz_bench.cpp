// The xz, lzma and bzip2 decoders and the xz encoder, in MB/s, beside
// liblzma and libbz2 on the same streams when the benchmarks are built with
// them (TQ_BENCH_LZMA, TQ_BENCH_BZ2).
#include <benchmark/benchmark.h>

#include "core/codec/codec.h"

#include "codec_samples.h"

#ifdef TQ_BENCH_LZMA
#include <lzma.h>
#endif
#ifdef TQ_BENCH_BZ2
#include <bzlib.h>
#endif

namespace {

using tqbench::Bytes;
using tqbench::decode_ours;
using tqbench::kind_names;
using tqbench::sample;
using tqbench::SIZE;

// The xz stream both decoders read: our encoder's at level 6.
Bytes xz_stream(int kind)
{
    const Bytes &in = sample(kind);
    Bytes out(codec_encode_bound(CODEC_XZ, in.size()));
    int64_t n = codec_encode_buffer(CODEC_XZ, 6, in.data(), in.size(), out.data(), out.size());
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

void BM_XzDecodeOurs(benchmark::State &state)
{
    int kind = int(state.range(0));
    decode_ours(state, CODEC_XZ, xz_stream(kind), kind);
}
BENCHMARK(BM_XzDecodeOurs)->DenseRange(0, 2);

void BM_XzEncodeOurs(benchmark::State &state)
{
    tqbench::encode_ours(state, CODEC_XZ, int(state.range(0)), int(state.range(1)));
}
BENCHMARK(BM_XzEncodeOurs)->ArgsProduct({{0, 1, 2}, {1, 6, 9}});

#ifdef TQ_BENCH_LZMA

void BM_XzDecodeLiblzma(benchmark::State &state)
{
    int kind = int(state.range(0));
    Bytes stream = xz_stream(kind), out(SIZE);
    for (auto _ : state) {
        uint64_t limit = UINT64_MAX;
        size_t in_pos = 0, out_pos = 0;
        if (lzma_stream_buffer_decode(&limit, 0, nullptr, stream.data(), &in_pos, stream.size(),
                                      out.data(), &out_pos, out.size()) != LZMA_OK ||
            out_pos != SIZE)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
    state.SetLabel(kind_names[kind]);
}
BENCHMARK(BM_XzDecodeLiblzma)->DenseRange(0, 2);

void BM_XzEncodeLiblzma(benchmark::State &state)
{
    int kind = int(state.range(0)), level = int(state.range(1));
    const Bytes &in = sample(kind);
    Bytes out(lzma_stream_buffer_bound(in.size()));
    size_t n = 0;
    for (auto _ : state) {
        n = 0;
        lzma_easy_buffer_encode(uint32_t(level), LZMA_CHECK_CRC64, nullptr, in.data(), in.size(),
                                out.data(), &n, out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
    state.counters["ratio"] = double(n) / double(SIZE);
    state.SetLabel(kind_names[kind]);
}
BENCHMARK(BM_XzEncodeLiblzma)->ArgsProduct({{0, 1, 2}, {1, 6, 9}});

#endif

#ifdef TQ_BENCH_BZ2

// Without a bzip2 encoder of our own, libbz2 makes the stream both read.
Bytes bz2_stream(int kind)
{
    const Bytes &in = sample(kind);
    Bytes out(in.size() + in.size() / 50 + 1024);
    auto n = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &n,
                             const_cast<char *>(reinterpret_cast<const char *>(in.data())),
                             static_cast<unsigned>(in.size()), 9, 0, 0);
    out.resize(n);
    return out;
}

void BM_Bzip2DecodeOurs(benchmark::State &state)
{
    int kind = int(state.range(0));
    decode_ours(state, CODEC_BZIP2, bz2_stream(kind), kind);
}
BENCHMARK(BM_Bzip2DecodeOurs)->DenseRange(0, 2);

void BM_Bzip2DecodeLibbz2(benchmark::State &state)
{
    int kind = int(state.range(0));
    Bytes stream = bz2_stream(kind), out(SIZE);
    for (auto _ : state) {
        auto n = static_cast<unsigned>(out.size());
        if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(out.data()), &n,
                                       reinterpret_cast<char *>(stream.data()),
                                       static_cast<unsigned>(stream.size()), 0, 0) != BZ_OK ||
            n != SIZE)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
    state.SetLabel(kind_names[kind]);
}
BENCHMARK(BM_Bzip2DecodeLibbz2)->DenseRange(0, 2);

#endif

}  // namespace
