// The sample data every codec benchmark reads (1 MiB each of text-like
// words, a 32-bit framebuffer with windows, and random bytes), and the runs
// of our own decoders and encoders over it.
#pragma once

#include <benchmark/benchmark.h>

#include "core/codec/codec.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tqbench {

using Bytes = std::vector<uint8_t>;
constexpr size_t SIZE = 1 << 20;

// 0: text-like words, 1: a 32-bit framebuffer with windows, 2: random bytes.
inline const Bytes &sample(int kind)
{
    static const std::vector<Bytes> samples = [] {
        std::mt19937 rng(26);
        std::vector<Bytes> s(3);
        static const char *const words[] = {"the ",   "guest ",  "memory ", "disk ",   "image ",
                                            "fork ",  "vector ", "table ",  "screen ", "page\n",
                                            "chunk ", "block ",  "header ", "sector ", "a "};
        while (s[0].size() < SIZE) {
            const char *w = words[rng() % 15];
            s[0].insert(s[0].end(), w, w + strlen(w));
        }
        s[0].resize(SIZE);
        for (uint32_t i = 0; s[1].size() < SIZE; i++) {
            uint32_t x = i % 512, y = i / 512;
            uint32_t p = (x > 60 && x < 300 && y > 40 && y < 200) ? 0xFFFFFFFFu
                         : (x / 8 + y / 8) % 2                    ? 0xFF6688AAu
                                                                  : 0xFF000000u | (x * y);
            for (int k = 0; k < 4; k++)
                s[1].push_back(uint8_t(p >> (8 * k)));
        }
        s[2].resize(SIZE);
        for (uint8_t &b : s[2])
            b = uint8_t(rng());
        return s;
    }();
    return samples[size_t(kind)];
}

inline const char *const kind_names[3] = {"text", "pixels", "random"};

// Decodes stream, which holds sample(kind), with our decoder of method.
inline void decode_ours(benchmark::State &state, uint32_t method, const Bytes &stream, int kind)
{
    Bytes out(SIZE);
    for (auto _ : state) {
        int64_t n = codec_decode_buffer(method, stream.data(), stream.size(), out.data(), SIZE);
        if (n != int64_t(SIZE))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
    state.SetLabel(kind_names[kind]);
}

// Encodes sample(kind) with our encoder of method at level.
inline void encode_ours(benchmark::State &state, uint32_t method, int kind, int level)
{
    const Bytes &in = sample(kind);
    int status = 0;
    codec_encoder_t *enc = codec_encoder_new(method, in.size(), level, &status);
    Bytes out(codec_encode_bound(method, in.size()));
    int64_t n = 0;
    for (auto _ : state) {
        n = codec_encoder_encode(enc, in.data(), in.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    codec_encoder_free(enc);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
    state.counters["ratio"] = double(n) / double(SIZE);
    state.SetLabel(kind_names[kind]);
}

}  // namespace tqbench
