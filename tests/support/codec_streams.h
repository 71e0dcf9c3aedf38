// Small helpers shared by the codec tests.
#pragma once

#include "core/codec/codec.h"

#include "support/test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tqtest {

using Bytes = std::vector<uint8_t>;

// Test data of the kinds the engine compresses.
inline std::vector<std::pair<std::string, Bytes>> corpus()
{
    std::mt19937 rng(1951);
    std::vector<std::pair<std::string, Bytes>> c;
    c.push_back({"empty", {}});
    c.push_back({"one byte", {0x42}});
    Bytes random(30000);
    for (uint8_t &b : random)
        b = uint8_t(rng());
    c.push_back({"random", random});
    static const char *const words[] = {"the ",  "screen ", "of ",    "a ",        "Macintosh ",
                                        "disk ", "image ",  "holds ", "resource ", "fork\n"};
    Bytes text;
    while (text.size() < 120000) {
        const char *w = words[rng() % 10];
        text.insert(text.end(), w, w + strlen(w));
    }
    c.push_back({"text", text});
    c.push_back({"zeros", Bytes(200000, 0)});
    Bytes image;  // runs and repeats at many distances, like a framebuffer
    for (int y = 0; y < 300; y++)
        for (int x = 0; x < 256; x++)
            image.push_back(uint8_t((x / 16 + y / 8) % 3 == 0 ? 0xFF : (x ^ y) & 0x0F));
    c.push_back({"image", image});
    return c;
}

inline Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes bits most significant first, from the top bit of each byte.
struct MsbBitWriter {
    Bytes out;
    int used = 8;
    void put(uint64_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1)
                out.back() |= uint8_t(0x80 >> used);
            used++;
        }
    }
};

struct Decoded {
    int status;
    Bytes out;
    std::string message;
};

// Reads a decoder to its end in output pieces of piece bytes.
inline Decoded drain(codec_decoder_t *d, size_t piece)
{
    Decoded r{0, {}, {}};
    Bytes buf(piece);
    do {
        size_t n = 0;
        r.status = codec_decoder_read(d, buf.data(), buf.size(), &n);
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + long(n));
    } while (r.status == CODEC_MORE);
    r.message = codec_decoder_error(d);
    return r;
}

struct Feed {
    const Bytes *in;
    size_t pos;
    size_t step;
};

inline int64_t feed_read(void *user, void *buf, size_t cap)
{
    auto *f = static_cast<Feed *>(user);
    size_t n = std::min({cap, f->step, f->in->size() - f->pos});
    memcpy(buf, f->in->data() + f->pos, n);
    f->pos += n;
    return int64_t(n);
}

// Decodes from an exact-size heap copy of the stream (so a read past its end
// is seen by the sanitizer), or through a read callback giving step bytes at
// a time, into output pieces of piece bytes. A decoder that cannot be
// created gives its status and no output.
inline Decoded decode(uint32_t method, const Bytes &in, size_t step = 0, size_t piece = 65536,
                      uint64_t expected = ~uint64_t(0))
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(in.size(), 1)]);
    if (!in.empty())
        memcpy(exact.get(), in.data(), in.size());
    Feed feed{&in, 0, step};
    codec_decoder_spec_t spec{};
    spec.expected_size = expected;
    if (step) {
        spec.read = feed_read;
        spec.user = &feed;
    } else {
        spec.input = in.empty() ? nullptr : exact.get();
        spec.input_len = in.size();
    }
    int status = -99;
    codec_decoder_t *d = codec_decoder_new(method, &spec, &status);
    Decoded r{status == 0 ? -99 : status, {}, {}};
    if (!d)
        return r;
    r = drain(d, piece);
    codec_decoder_free(d);
    return r;
}

// One random damage to a non-empty stream: bits flipped, a byte replaced, the
// stream cut short, a byte inserted, or a run of bytes removed.
inline void damage(Bytes &m, std::mt19937 &rng)
{
    switch (rng() % 5) {
    case 0:
        for (int k = 1 + int(rng() % 3); k > 0; k--)
            m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
        break;
    case 1:
        m[rng() % m.size()] = uint8_t(rng());
        break;
    case 2:
        m.resize(rng() % m.size());
        break;
    case 3:
        m.insert(m.begin() + long(rng() % m.size()), uint8_t(rng()));
        break;
    default: {
        size_t at = rng() % m.size(), len = 1 + rng() % 40;
        m.erase(m.begin() + long(at), m.begin() + long(std::min(m.size(), at + len)));
        break;
    }
    }
}

// Runs "tool" as a filter from a file holding input to a file read back into
// *output; the tool's exit status.
inline int tool_filter(const std::string &tool, const Bytes &input, Bytes *output)
{
    TempDir dir;
    write_file(dir.file("in"), input);
    std::string text;
    int status = run(tool + " < " + dir.file("in") + " > " + dir.file("out"), &text);
    *output = read_file(dir.file("out"));
    return status;
}

// A zlib stream of plain from our encoder; empty when it fails.
inline Bytes zlib_encode(const Bytes &plain, int level)
{
    Bytes out(codec_encode_bound(CODEC_ZLIB, plain.size()));
    int64_t n =
        codec_encode_buffer(CODEC_ZLIB, level, plain.data(), plain.size(), out.data(), out.size());
    out.resize(size_t(std::max<int64_t>(n, 0)));
    return out;
}

}  // namespace tqtest
