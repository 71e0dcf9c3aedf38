// gzip as a one-member wrapper. Ordinary files are decoded from the start
// as far as they are read; BGZF files (every member a block of at most
// 64 KiB that states its size) are indexed at open and read block by block.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/archive_reader.h"
#include "core/codec/codec.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

// Presents a gzip file as an archive with a single member. gzip_open names the member and tries to
// index the file as BGZF blocks; whether that index is kept decides how the data is read from then
// on. With an index, gzip_open_source gives a source that finds the block holding an offset,
// decodes it whole and serves bytes from it. Without one, gzip_open_decoder gives a decoder that
// runs from the start, while gzip_extract decodes the whole file in either case. gzip_state_t
// holds the index from open until gzip_close, and an opened source works on its own copy.
constexpr uint64_t kBlockMax = 65536;
constexpr uint64_t kBlockMin = 28;  // the empty end-of-file block

// file_offset and stored place the packed block in the file; data_offset and decoded place its
// bytes in the decoded whole. Blocks are in file order without gaps, so data_offset plus decoded
// is the next block's data_offset, and an empty block shares its data_offset with the one after
// it.
struct bgzf_block_t {
    uint64_t file_offset;
    uint64_t data_offset;
    uint32_t stored;
    uint32_t decoded;
};

// After a successful open, blocks is non-null exactly when the file was indexed as BGZF to its
// last byte. The other methods test that pointer to choose their path.
struct gzip_state_t {
    bgzf_block_t *blocks;
    uint32_t count;
};

// held is the index of the block whose bytes are in decoded, or -1 for none. Reads change held and
// both buffers, so they are state shared by all reads of one source.
struct bgzf_source_t {
    source_t *source;
    bgzf_block_t *blocks;
    uint32_t count;
    uint64_t length;
    char *name;
    int64_t held;
    uint8_t decoded[kBlockMax];
    uint8_t stored[kBlockMax];
};

gzip_state_t *state_of(archive_t *a)
{
    return static_cast<gzip_state_t *>(a->state);
}

bool gzip_probe(const source_probe_t *window)
{
    gzip_header_t h;
    return window->size >= 18 && gzip_header_parse(window->head, window->head_len, &h) == 0;
}

// The member's name when the header has none: the file's name less ".gz",
// or with ".tar" for ".tgz".
void name_from_source(const char *source, char *out, size_t size)
{
    const char *slash = std::strrchr(source, '/');
    const char *base = slash ? slash + 1 : source;
    size_t n = std::strlen(base);
    // The length tests ask for at least one character before the suffix: "dir/b.tgz" has a base of
    // 5 characters and gives "b.tar", while a file called just ".gz" falls through to "data". The
    // comparison is case-sensitive.
    if (n >= 5 && std::strcmp(base + n - 4, ".tgz") == 0)
        std::snprintf(out, size, "%.*s.tar", int(n - 4), base);
    else if (n >= 4 && std::strcmp(base + n - 3, ".gz") == 0)
        std::snprintf(out, size, "%.*s", int(n - 3), base);
    else
        std::snprintf(out, size, "data");
}

// The BGZF blocks, when they cover the file exactly.
bool index_blocks(archive_t *a, gzip_state_t *st, uint64_t *total_decoded)
{
    uint64_t total = source_size(a->source), at = 0, decoded = 0;
    uint32_t capacity = 0;
    // size is checked against total - at below, so at cannot pass total and this subtraction
    // cannot wrap. A remainder of 1 to 27 bytes ends the loop and then fails the final test, which
    // sends the file down the plain gzip path.
    while (total - at >= kBlockMin) {
        uint8_t head[18], tail[4];
        gzip_header_t h;
        if (source_read(a->source, at, head, sizeof head) != 0 ||
            gzip_header_parse(head, sizeof head, &h) != 0 || !h.bgzf)
            return false;
        uint64_t size = h.bgzf_block_size;
        if (size < kBlockMin || size > total - at ||
            source_read(a->source, at + size - 4, tail, 4) != 0)
            return false;
        uint32_t isize = archive_le32(tail);
        if (isize > kBlockMax)
            return false;
        if (st->count == capacity) {
            uint32_t grown_to = capacity ? capacity * 2 : 256;
            auto *grown = static_cast<bgzf_block_t *>(
                std::realloc(st->blocks, grown_to * sizeof(bgzf_block_t)));
            if (!grown)
                return false;
            st->blocks = grown;
            capacity = grown_to;
        }
        // Two blocks of 1000 and 28 bytes that decode to 4000 and 0 give {0, 0, 1000, 4000} and
        // {1000, 4000, 28, 0}; decoded ends at 4000 and at at 1028, the file's size.
        st->blocks[st->count++] = bgzf_block_t{at, decoded, uint32_t(size), isize};
        decoded += isize;
        at += size;
    }
    *total_decoded = decoded;
    return at == total;
}

int gzip_open(archive_t *a, const source_probe_t *window, char **error)
{
    gzip_header_t h;
    if (gzip_header_parse(window->head, window->head_len, &h) != 0) {
        *error = util_error_printf("gzip: bad header");
        return -1;
    }
    auto *st = static_cast<gzip_state_t *>(std::calloc(1, sizeof(gzip_state_t)));
    archive_entry_t *e = st ? archive_add_entry(a) : nullptr;
    // Stored before the check below, so that gzip_close can find and free the state even when
    // adding the entry failed.
    a->state = st;
    if (!e) {
        *error = util_error_printf("gzip: out of memory");
        return -1;
    }
    char name[256];
    if (h.name[0])
        std::snprintf(name, sizeof name, "%s", h.name);
    else
        name_from_source(source_name(a->source), name, sizeof name);
    size_t length = 0;
    archive_path_append(e->path, sizeof e->path, &length, name, std::strlen(name));
    e->data_packed = window->size;
    e->mtime = h.mtime;
    e->data_method = 8;
    uint64_t decoded = 0;
    if (h.bgzf && index_blocks(a, st, &decoded)) {
        e->data_length = decoded;
        e->data_access = ARCHIVE_ACCESS_SOURCE;
        return 0;
    }
    // index_blocks may have filled part of the list before it gave up. It must go, since a
    // non-null blocks would mark the file as BGZF.
    std::free(st->blocks);
    *st = gzip_state_t{};
    // The last four bytes of a gzip file hold the decoded size modulo 4 GiB, and of the last
    // member alone. A 5 GiB file states 1 GiB here, so this length is a hint, which
    // gzip_size_exact reports as inexact.
    e->data_length = window->tail_len >= 4 ? archive_le32(window->tail + window->tail_len - 4) : 0;
    e->data_access = ARCHIVE_ACCESS_SEQUENTIAL;
    return 0;
}

bool gzip_size_exact(archive_t *a, int32_t, int)
{
    return state_of(a)->blocks != nullptr;
}

void gzip_extract(archive_buffer_t *out, archive_t *a, int32_t, int fork, char **error)
{
    *out = archive_buffer_t{};
    if (fork == ARCHIVE_FORK_RSRC)
        return;
    source_read_all_result_t whole = source_read_all_capped(a->source, error);
    if (!whole.ok)
        return;
    codec_decoder_spec_t spec{};
    spec.input = whole.data;
    spec.input_len = whole.size;
    spec.expected_size = ARCHIVE_MEMBER_LIMIT;
    int status = 0;
    codec_decoder_t *d = codec_decoder_new(CODEC_GZIP, &spec, &status);
    if (!d) {
        std::free(whole.data);
        *error = util_error_printf("gzip: out of memory");
        return;
    }
    size_t length = 0;
    uint8_t *bytes = codec_decoder_read_all(d, ARCHIVE_MEMBER_LIMIT, &length, &status);
    // Bytes of length 0 and a null result with a status that is no error both end in the last
    // branch, leaving out empty without an error. With a real result, out takes over the buffer.
    if (!bytes && status == CODEC_E_TOO_BIG)
        *error = util_error_printf("gzip: decodes to over the %u MiB limit", 1024u);
    else if (!bytes && status < 0)
        *error = util_error_printf("%s", codec_decoder_error(d)[0] ? codec_decoder_error(d)
                                                                   : codec_status_text(status));
    else if (bytes && length)
        *out = archive_buffer_t{bytes, length, 1};
    else
        std::free(bytes);
    // The decoder's spec points at whole.data, so the decoder goes first. Its error words were
    // already copied into *error above.
    codec_decoder_free(d);
    std::free(whole.data);
}

codec_decoder_t *gzip_open_decoder(archive_t *a, int32_t, int fork, char **error)
{
    // Null without an error tells the layer there is no decoder: a BGZF file is served by
    // gzip_open_source instead.
    if (fork == ARCHIVE_FORK_RSRC || state_of(a)->blocks)
        return nullptr;
    codec_decoder_spec_t spec{};
    spec.expected_size = ARCHIVE_UNKNOWN;
    return archive_open_range_decoder(a->source, 0, source_size(a->source), CODEC_GZIP, &spec,
                                      "gzip", error);
}

bgzf_source_t *bgzf_of(source_t *s)
{
    return static_cast<bgzf_source_t *>(s->impl);
}

int64_t bgzf_source_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    bgzf_source_t *b = bgzf_of(s);
    if (offset >= b->length)
        return 0;
    const bgzf_block_t *begin = b->blocks, *end = b->blocks + b->count;
    // upper_bound finds the first block that starts after offset, and the step back gives the last
    // one that starts at or before it. Where an empty block and a filled one share a start, this
    // picks the later one.
    const bgzf_block_t *at =
        std::upper_bound(begin, end, offset, [](uint64_t o, const bgzf_block_t &block) {
            return o < block.data_offset;
        });
    if (at == b->blocks)
        return 0;
    for (--at; at < end && offset >= at->data_offset + at->decoded; at++) {
    }
    if (at == end)
        return 0;
    int64_t index = at - b->blocks;
    if (b->held != index) {
        // Both buffers are about to be overwritten. Clearing held first means that a failure below
        // leaves no half-decoded block to be served by the next read.
        b->held = -1;
        gzip_header_t h;
        // The packed size must fit the stored buffer, and the block must have room for its header
        // and the 8 bytes of gzip trailer.
        if (at->stored > kBlockMax ||
            source_read(b->source, at->file_offset, b->stored, at->stored) != 0 ||
            gzip_header_parse(b->stored, at->stored, &h) != 0 || at->stored < h.length + 8)
            return -5;
        int64_t got = codec_decode_buffer(CODEC_GZIP, b->stored, at->stored, b->decoded, kBlockMax);
        // The offsets of all later blocks were summed from the sizes stated at open, so a block
        // that decodes to another length cannot be served.
        if (got != int64_t(at->decoded)) {
            char why[160];
            std::snprintf(why, sizeof why, "gzip: the block at %llu: %s",
                          (unsigned long long)at->file_offset,
                          got < 0 ? codec_status_text(int(got)) : "wrong decoded size");
            source_note_failure(why);
            return -5;
        }
        b->held = index;
    }
    uint64_t from = offset - at->data_offset;
    // A read stops at the end of its block and may return less than asked: in a block of 4000
    // bytes, 500 bytes from offset 3900 give 100, and the caller reads on from there.
    uint64_t n = std::min<uint64_t>(length, at->decoded - from);
    std::memcpy(buffer, b->decoded + from, n);
    return int64_t(n);
}

uint64_t bgzf_source_size(source_t *s)
{
    return bgzf_of(s)->length;
}

const char *bgzf_source_name(source_t *s)
{
    return bgzf_of(s)->name;
}

int32_t bgzf_source_compression(source_t *)
{
    return 1;
}

void bgzf_source_destroy(source_t *s)
{
    bgzf_source_t *b = bgzf_of(s);
    source_release(b->source);
    std::free(b->blocks);
    std::free(b->name);
    std::free(b);
}

const source_ops_t kBgzfOps = {
    bgzf_source_read,    bgzf_source_size, bgzf_source_name, bgzf_source_compression,
    bgzf_source_destroy, nullptr,          nullptr,
};

source_t *gzip_open_source(archive_t *a, int32_t index, int fork, char **error)
{
    gzip_state_t *st = state_of(a);
    if (fork == ARCHIVE_FORK_RSRC || !st->blocks)
        return nullptr;
    char name[1024];
    archive_member_source_name(a, index, fork, name, sizeof name);
    auto *b = static_cast<bgzf_source_t *>(std::calloc(1, sizeof(bgzf_source_t)));
    auto *blocks = static_cast<bgzf_block_t *>(std::malloc(st->count * sizeof(bgzf_block_t)));
    char *copy = util_strdup(name);
    if (!b || !blocks || !copy) {
        std::free(b);
        std::free(blocks);
        std::free(copy);
        *error = util_error_printf("gzip: out of memory");
        return nullptr;
    }
    std::memcpy(blocks, st->blocks, st->count * sizeof(bgzf_block_t));
    // The copied index and the reference to the file let this source outlive the archive's state;
    // bgzf_source_destroy gives both back.
    b->source = source_retain(a->source);
    b->blocks = blocks;
    b->count = st->count;
    b->length = archive_entry_at(a, index)->data_length;
    b->name = copy;
    // calloc left held at 0, which would claim that block 0 is already decoded.
    b->held = -1;
    source_t *s = source_new(&kBgzfOps, b, nullptr);
    if (!s)
        *error = util_error_printf("gzip: out of memory");
    return s;
}

void gzip_close(archive_t *a)
{
    if (gzip_state_t *st = state_of(a))
        std::free(st->blocks);
    std::free(a->state);
    a->state = nullptr;
}

}  // namespace

const archive_format_ops_t gzip_format_ops = {
    "gz",
    1,
    gzip_probe,
    gzip_open,
    gzip_extract,
    gzip_open_decoder,
    gzip_open_source,
    gzip_size_exact,
    nullptr,
    gzip_close,
    nullptr,
};
