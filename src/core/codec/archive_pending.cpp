// Stand-in for the archive library's format registry: only the
// single-member wrappers disk images come in (BinHex 4.0, MacBinary and
// gzip), each read whole and handed back through archive_new_wrapper.
// gzip's deflate payload goes through the codec framework (method 1); the
// other rows of the registry ("sit", "cpt", "zip", "tar") are absent. Delete
// this file when the archive library's registry lands.
#include "core/codec/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

// What a reader decodes before it becomes an archive.
struct wrapper_t {
    archive_entry_t entry;
    source_t *forks[2];
};

constexpr uint32_t kDeflate = 1;
constexpr uint64_t kCap = 1ull << 30;
const char kHqxBanner[] = "(This file must be converted";

uint32_t be16(const uint8_t *p)
{
    return (uint32_t)p[0] << 8 | p[1];
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint16_t crc16_xmodem(uint16_t crc, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint16_t)(p[i] << 8);
        for (int k = 0; k < 8; k++)
            crc = crc & 0x8000 ? (uint16_t)(crc << 1 ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

// ---- MacBinary --------------------------------------------------------------

bool bin_header_ok(const uint8_t *h, uint64_t size)
{
    if (h[0] != 0 || h[74] != 0 || h[82] != 0 || h[1] < 1 || h[1] > 63)
        return false;
    uint64_t d = be32(h + 83), r = be32(h + 87);
    if (d > 0x7FFFFFFF || r > 0x7FFFFFFF)
        return false;
    uint64_t need = 128 + (d + 127) / 128 * 128 + r;
    if (need > size + 127)
        return false;
    if (be16(h + 124) == crc16_xmodem(0, h, 124))
        return true;  // MacBinary II and III
    for (int i = 99; i < 128; i++)
        if (h[i])
            return false;
    return true;
}

bool bin_probe(const source_probe_t *w)
{
    return w->head_len >= 128 && bin_header_ok(w->head, w->size);
}

bool hqx_probe(const source_probe_t *w)
{
    size_t n = sizeof kHqxBanner - 1;
    for (size_t i = 0; i + n <= w->head_len && i < 4096; i++)
        if (std::memcmp(w->head + i, kHqxBanner, n) == 0)
            return true;
    return false;
}

bool gz_probe(const source_probe_t *w)
{
    return w->head_len >= 18 && w->head[0] == 0x1F && w->head[1] == 0x8B && w->head[2] == 8;
}

const archive_format_t formats[] = {
    {"hqx", nullptr, hqx_probe},
    {"bin", nullptr, bin_probe},
    {"gz", nullptr, gz_probe},
};

wrapper_t *fail(wrapper_t *a, char **error, const char *text)
{
    if (error)
        *error = util_error_printf("%s", text);
    if (a) {
        source_release(a->forks[0]);
        source_release(a->forks[1]);
        delete a;
    }
    return nullptr;
}

source_t *to_sink(const sink_ops_t *sink, const char *name, const uint8_t *data, size_t n)
{
    if (!sink)
        return source_new_memory(data, n, false, name);
    source_t *s = sink->create(nullptr, name, n);
    if (!s)
        return nullptr;
    if (n && sink->write(s, 0, data, n) != (int64_t)n) {
        source_release(s);
        return nullptr;
    }
    if (sink->finish)
        sink->finish(s);
    return s;
}

wrapper_t *open_bin(wrapper_t *a, source_t *src, char **error)
{
    uint8_t h[128];
    if (source_read(src, 0, h, sizeof h) != 0 || !bin_header_ok(h, source_size(src)))
        return fail(a, error, "not a MacBinary file");
    std::memcpy(a->entry.path, h + 2, h[1]);
    a->entry.data_length = be32(h + 83);
    a->entry.rsrc_length = be32(h + 87);
    a->entry.type = be32(h + 65);
    a->entry.creator = be32(h + 69);
    a->entry.finder_flags = (uint16_t)(h[73] << 8 | h[101]);
    uint64_t start = 128 + (be16(h + 120) + 127) / 128 * 128;
    uint64_t rsrc = start + (a->entry.data_length + 127) / 128 * 128;
    char *dn = util_asprintf("%s#bin", source_name(src));
    char *rn = util_asprintf("%s#bin/rsrc", source_name(src));
    a->forks[0] = dn ? source_new_range(src, start, a->entry.data_length, dn) : nullptr;
    a->forks[1] = rn ? source_new_range(src, rsrc, a->entry.rsrc_length, rn) : nullptr;
    util_free(dn);
    util_free(rn);
    if (!a->forks[0] || !a->forks[1])
        return fail(a, error, "out of memory");
    return a;
}

// BinHex: 6-bit characters, then run-length coding with 0x90.
wrapper_t *open_hqx(wrapper_t *a, source_t *src, const sink_ops_t *sink, char **error)
{
    uint8_t *text = nullptr;
    size_t len = 0;
    if (source_read_all(src, kCap, &text, &len) != 0)
        return fail(a, error, "cannot read the BinHex file");
    static const char alphabet[] =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    int8_t value[256];
    std::memset(value, -1, sizeof value);
    for (int i = 0; i < 64; i++)
        value[(uint8_t)alphabet[i]] = (int8_t)i;
    const uint8_t *banner =
        static_cast<const uint8_t *>(memmem(text, len, kHqxBanner, sizeof kHqxBanner - 1));
    const uint8_t *p =
        banner ? static_cast<const uint8_t *>(std::memchr(banner, ':', len - (banner - text)))
               : nullptr;
    // Room for every byte left to decode; runs grow it geometrically.
    size_t cap = len ? len : 1;
    uint8_t *out = static_cast<uint8_t *>(std::malloc(cap));
    size_t n = 0;
    bool closed = false;
    if (p && out) {
        uint32_t acc = 0;
        int bits = 0;
        bool run = false;
        uint8_t last = 0;
        for (p++; p < text + len; p++) {
            if (*p == ':') {
                closed = true;
                break;
            }
            if (*p == '\r' || *p == '\n' || *p == ' ' || *p == '\t')
                continue;
            if (value[*p] < 0)
                break;
            acc = acc << 6 | (uint32_t)value[*p];
            bits += 6;
            if (bits < 8)
                continue;
            bits -= 8;
            uint8_t byte = (uint8_t)(acc >> bits);
            if (run) {
                run = false;
                if (byte == 0) {
                    last = 0x90;
                    out[n++] = 0x90;
                } else {
                    size_t extra = byte - 1u;
                    if (n + extra > kCap)
                        break;
                    if (n + extra + len > cap) {
                        size_t want = std::max(cap * 2, n + extra + len);
                        uint8_t *grown = static_cast<uint8_t *>(std::realloc(out, want));
                        if (!grown)
                            break;
                        out = grown;
                        cap = want;
                    }
                    std::memset(out + n, last, extra);
                    n += extra;
                }
            } else if (byte == 0x90) {
                run = true;
            } else {
                out[n++] = last = byte;
            }
        }
    }
    std::free(text);
    wrapper_t *result = nullptr;
    const char *why = "malformed BinHex data";
    if (closed && n > 22 && (size_t)out[0] + 22 <= n) {
        size_t nl = out[0];
        const uint8_t *h = out + 1 + nl + 1;
        uint64_t dl = be32(h + 10), rl = be32(h + 14);
        size_t header_end = 1 + nl + 1 + 20;
        if (crc16_xmodem(0, out, header_end) != 0)
            why = "BinHex header CRC mismatch";
        else if (header_end + dl + 2 + rl + 2 > n)
            why = "BinHex data ends early";
        else if (crc16_xmodem(0, out + header_end, dl + 2) != 0 ||
                 crc16_xmodem(0, out + header_end + dl + 2, rl + 2) != 0)
            why = "BinHex fork CRC mismatch";
        else {
            std::memcpy(a->entry.path, out + 1, nl);
            a->entry.type = be32(h);
            a->entry.creator = be32(h + 4);
            a->entry.finder_flags = (uint16_t)be16(h + 8);
            a->entry.data_length = dl;
            a->entry.rsrc_length = rl;
            char *dn = util_asprintf("%s#hqx", source_name(src));
            char *rn = util_asprintf("%s#hqx/rsrc", source_name(src));
            a->forks[0] = dn ? to_sink(sink, dn, out + header_end, dl) : nullptr;
            a->forks[1] = rn ? to_sink(sink, rn, out + header_end + dl + 2, rl) : nullptr;
            util_free(dn);
            util_free(rn);
            why = a->forks[0] && a->forks[1] ? nullptr : "out of memory";
            result = why ? nullptr : a;
        }
    }
    std::free(out);
    return result ? result : fail(a, error, why);
}

wrapper_t *open_gz(wrapper_t *a, source_t *src, const sink_ops_t *sink, char **error)
{
    uint8_t *in = nullptr;
    size_t len = 0;
    if (source_read_all(src, kCap, &in, &len) != 0 || len < 18)
        return (std::free(in), fail(a, error, "cannot read the gzip file"));
    uint8_t flags = in[3];
    size_t pos = 10;
    if (flags & 4 && pos + 2 <= len)
        pos += 2 + (in[pos] | in[pos + 1] << 8);
    const char *name = nullptr;
    if (flags & 8) {
        name = reinterpret_cast<const char *>(in + pos);
        while (pos < len && in[pos])
            pos++;
        pos++;
    }
    if (flags & 16) {
        while (pos < len && in[pos])
            pos++;
        pos++;
    }
    if (flags & 2)
        pos += 2;
    if (pos + 8 > len)
        return (std::free(in), fail(a, error, "truncated gzip header"));
    if (name && std::memchr(name, 0, len - (size_t)(reinterpret_cast<const uint8_t *>(name) - in)))
        snprintf(a->entry.path, sizeof a->entry.path, "%s", name);
    uint32_t crc =
        (uint32_t)in[len - 8] | in[len - 7] << 8 | in[len - 6] << 16 | (uint32_t)in[len - 5] << 24;
    uint32_t isize =
        (uint32_t)in[len - 4] | in[len - 3] << 8 | in[len - 2] << 16 | (uint32_t)in[len - 1] << 24;
    size_t got = 0;
    int status = 0;
    uint8_t *out = codec_decode_alloc(kDeflate, in + pos, len - 8 - pos, kCap, &got, &status);
    std::free(in);
    if (!out) {
        char *e = util_error_printf("gzip: %s", codec_status_text(status));
        wrapper_t *r = fail(a, nullptr, "");
        if (error)
            *error = e;
        else
            util_free(e);
        return r;
    }
    if ((uint32_t)got != isize || crc32_update(0, out, got) != crc)
        return (std::free(out), fail(a, error, "gzip: checksum mismatch"));
    a->entry.data_length = got;
    char *dn = util_asprintf("%s#gz", source_name(src));
    a->forks[0] = dn ? to_sink(sink, dn, out, got) : nullptr;
    util_free(dn);
    std::free(out);
    if (!a->forks[0])
        return fail(a, error, "out of memory");
    return a;
}

}  // namespace

const archive_format_t *archive_formats(size_t *count)
{
    if (count)
        *count = sizeof formats / sizeof formats[0];
    return formats;
}

archive_t *archive_open_format(const char *format, source_t *source, const sink_ops_t *sink,
                               const void *, char **error)
{
    if (error)
        *error = nullptr;
    if (!format || !source) {
        fail(nullptr, error, "cannot read ''");
        return nullptr;
    }
    auto *w = new (std::nothrow) wrapper_t{};
    if (!w) {
        fail(nullptr, error, "out of memory");
        return nullptr;
    }
    if (!std::strcmp(format, "bin"))
        w = open_bin(w, source, error);
    else if (!std::strcmp(format, "hqx"))
        w = open_hqx(w, source, sink, error);
    else if (!std::strcmp(format, "gz"))
        w = open_gz(w, source, sink, error);
    else {
        delete w;
        if (error)
            *error = util_error_printf("unknown format '%s'", format);
        return nullptr;
    }
    if (!w)
        return nullptr;
    archive_t *a = archive_new_wrapper(format, &w->entry, w->forks[0], w->forks[1]);
    fail(w, nullptr, "");  // the archive holds its own references
    if (!a && error)
        *error = util_error_printf("out of memory");
    return a;
}
