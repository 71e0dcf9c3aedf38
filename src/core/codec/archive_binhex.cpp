// BinHex 4.0 and MacBinary: wrappers of one Mac file with both forks and
// its Finder information. BinHex forks are decoded from the text each time
// (6-bit characters, then 0x90 runs, then a CRC-16 after each fork);
// MacBinary forks lie plainly in 128-byte blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/archive_reader.h"
#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

// The common start of the preamble: writers go on with "with BinHex" or
// words of their own.
constexpr char kPreamble[] = "(This file must be converted";
constexpr size_t kPreambleLength = sizeof kPreamble - 1;

struct binhex_header_t {
    uint64_t text_offset;  // the byte after the starting colon
    uint32_t header_length;
    char name[64];
    uint8_t name_length;
    uint32_t mac_type, mac_creator;
    uint16_t finder_flags;
    uint32_t data_length, rsrc_length;
};

const char *fork_word(int fork)
{
    return fork == ARCHIVE_FORK_RSRC ? "resource" : "data";
}

const uint8_t *find_preamble(const uint8_t *bytes, size_t length)
{
    if (length < kPreambleLength)
        return nullptr;
    return static_cast<const uint8_t *>(memmem(bytes, length, kPreamble, kPreambleLength));
}

// Reads exactly n decoded header bytes; -1 with the message otherwise.
int header_read(codec_decoder_t *d, uint8_t *out, size_t n, char **error)
{
    size_t got = 0;
    int rc = codec_decoder_read(d, out, n, &got);
    if (rc < 0) {
        *error = util_error_printf("BinHex: %s", codec_decoder_error(d));
        return -1;
    }
    if (got < n) {
        *error =
            util_error_printf("BinHex: premature end of stream (needed %zu more bytes)", n - got);
        return -1;
    }
    return 0;
}

bool binhex_probe(const source_probe_t *window)
{
    return find_preamble(window->head, window->head_len) != nullptr;
}

int binhex_parse_header(const uint8_t *bytes, size_t length, binhex_header_t *out, char **error)
{
    *out = binhex_header_t{};
    const uint8_t *at = find_preamble(bytes, length);
    if (!at) {
        *error = util_error_printf("BinHex: preamble not found");
        return -1;
    }
    const uint8_t *end = bytes + length;
    at += kPreambleLength;
    while (at < end && *at != '\r' && *at != '\n')
        at++;
    while (at < end && (*at == '\r' || *at == '\n'))
        at++;
    const void *colon = at < end ? std::memchr(at, ':', size_t(end - at)) : nullptr;
    if (!colon) {
        *error = util_error_printf("BinHex: no starting colon found");
        return -1;
    }
    const uint8_t *text = static_cast<const uint8_t *>(colon) + 1;
    out->text_offset = uint64_t(text - bytes);
    codec_decoder_spec_t spec{};
    spec.input = text;
    spec.input_len = uint64_t(end - text);
    spec.expected_size = ARCHIVE_UNKNOWN;
    int status = 0;
    codec_decoder_t *d = codec_decoder_new(CODEC_BINHEX, &spec, &status);
    codec_decoder_spec_t outer{};
    outer.expected_size = ARCHIVE_UNKNOWN;
    if (d)
        d = codec_decoder_chain(d, CODEC_RLE90_BINHEX, &outer, &status);
    if (!d) {
        *error = util_error_printf("BinHex: %s", codec_status_text(status));
        return -1;
    }
    uint8_t header[63 + 22];
    int rc = header_read(d, header, 1, error);
    size_t n = header[0];
    if (rc == 0 && (n == 0 || n > 63)) {
        *error = util_error_printf("BinHex: invalid filename length %u", unsigned(n));
        rc = -1;
    }
    if (rc == 0)
        rc = header_read(d, header + 1, n + 21, error);
    codec_decoder_free(d);
    if (rc != 0)
        return -1;
    if (crc16_ccitt_update(0, header, n + 22) != 0) {
        *error = util_error_printf("BinHex: header CRC mismatch");
        return -1;
    }
    const uint8_t *info = header + 2 + n;
    std::memcpy(out->name, header + 1, n);
    out->name_length = uint8_t(n);
    out->mac_type = archive_be32(info);
    out->mac_creator = archive_be32(info + 4);
    out->finder_flags = archive_be16(info + 8);
    out->data_length = archive_be32(info + 10);
    out->rsrc_length = archive_be32(info + 14);
    out->header_length = uint32_t(n + 22);
    return 0;
}

int binhex_open(archive_t *archive, const source_probe_t *window, char **error)
{
    auto *h = static_cast<binhex_header_t *>(std::calloc(1, sizeof(binhex_header_t)));
    if (!h) {
        *error = util_error_printf("BinHex: out of memory");
        return -1;
    }
    archive->state = h;
    if (binhex_parse_header(window->head, window->head_len, h, error) != 0)
        return -1;
    archive_entry_t *e = archive_add_entry(archive);
    if (!e) {
        *error = util_error_printf("BinHex: out of memory");
        return -1;
    }
    size_t length = 0;
    archive_path_append(e->path, sizeof e->path, &length, h->name, h->name_length);
    e->mac_type = h->mac_type;
    e->mac_creator = h->mac_creator;
    e->finder_flags = h->finder_flags & 0xBF7B;
    e->data_length = h->data_length;
    e->rsrc_length = h->rsrc_length;
    e->data_packed = e->rsrc_packed = ARCHIVE_UNKNOWN;
    e->data_access = e->rsrc_access = ARCHIVE_ACCESS_SEQUENTIAL;
    return 0;
}

void binhex_close(archive_t *archive)
{
    std::free(archive->state);
    archive->state = nullptr;
}

codec_decoder_t *binhex_fork_decoder(const binhex_header_t *h, int fork, source_t *source,
                                     char **error)
{
    bool rsrc = fork == ARCHIVE_FORK_RSRC;
    uint64_t length = rsrc ? h->rsrc_length : h->data_length;
    if (length > ARCHIVE_MEMBER_LIMIT) {
        *error = util_error_printf("BinHex: %s fork declares %u bytes, over the %u MiB limit",
                                   fork_word(fork), unsigned(length), 1024u);
        return nullptr;
    }
    codec_decoder_spec_t spec{};
    spec.expected_size = ARCHIVE_UNKNOWN;
    uint64_t total = source_size(source);
    uint64_t from = h->text_offset < total ? h->text_offset : total;
    codec_decoder_t *text = archive_open_range_decoder(source, from, total - from, CODEC_BINHEX,
                                                       &spec, "BinHex", error);
    if (!text)
        return nullptr;
    codec_decoder_spec_t outer{};
    outer.skip = rsrc ? uint64_t(h->header_length) + h->data_length + 2 : h->header_length;
    outer.expected_size = length;
    outer.exact = 1;
    outer.check_kind = CODEC_CHECK_CRC16_CCITT;
    outer.trailer_len = 2;
    int status = 0;
    codec_decoder_t *d = codec_decoder_chain(text, CODEC_RLE90_BINHEX, &outer, &status);
    if (!d)
        *error = util_error_printf("BinHex: %s", codec_status_text(status));
    return d;
}

codec_decoder_t *binhex_open_decoder(archive_t *archive, int32_t, int fork, char **error)
{
    return binhex_fork_decoder(static_cast<binhex_header_t *>(archive->state), fork,
                               archive->source, error);
}

char *binhex_decode_error(int status, codec_decoder_t *, void *arg)
{
    const char *word = static_cast<const char *>(arg);
    if (status == CODEC_E_CHECKSUM)
        return util_error_printf("BinHex: %s fork CRC mismatch", word);
    if (status == CODEC_E_TRUNCATED)
        return util_error_printf("BinHex: premature end of stream in the %s fork", word);
    return nullptr;
}

void binhex_extract(archive_buffer_t *out, archive_t *archive, int32_t index, int fork,
                    char **error)
{
    *out = archive_buffer_t{};
    auto *h = static_cast<binhex_header_t *>(archive->state);
    codec_decoder_t *d = binhex_fork_decoder(h, fork, archive->source, error);
    if (!d)
        return;
    char name[32];
    std::snprintf(name, sizeof name, "BinHex: %s fork", fork_word(fork));
    const archive_entry_t *e = archive_entry_at(archive, index);
    uint64_t length = fork == ARCHIVE_FORK_RSRC ? e->rsrc_length : e->data_length;
    archive_decode_fork(out, d, length, name, binhex_decode_error,
                        const_cast<char *>(fork_word(fork)), error);
}

// A fork source's failure in its extraction's words.
char *binhex_failure_text(archive_t *, int32_t, int fork, int status, codec_decoder_t *decoder)
{
    const char *word = fork_word(fork);
    char *why = binhex_decode_error(status, decoder, const_cast<char *>(word));
    return why ? why
               : util_error_printf("BinHex: %s fork: %s", word,
                                   archive_decoder_words(decoder, status));
}

// ---- MacBinary -------------------------------------------------------------

// The fixed fields of a MacBinary header: zero bytes where they must be and a
// name length in range.
bool macbinary_fields_valid(const uint8_t *h)
{
    return h[0] == 0 && h[74] == 0 && h[1] >= 1 && h[1] <= 63;
}

// A header is believed only when it proves itself: its CRC matches (MacBinary
// II and III), or it has no CRC at all, as a MacBinary I header, whose bytes
// 82 and 99 to 125 are zero. Every MacBinary II header has byte 82 zero too,
// so a zero there alone says nothing about a header whose CRC fails.
bool macbinary_header_checked(const uint8_t *h)
{
    if (archive_be16(h + 124) == crc16_ccitt_update(0, h, 124))
        return true;
    if (h[82] != 0)
        return false;
    for (int i = 99; i <= 125; i++)
        if (h[i] != 0)
            return false;
    return true;
}

bool macbinary_header_valid(const uint8_t *h)
{
    return macbinary_fields_valid(h) && macbinary_header_checked(h);
}

uint64_t round_block(uint64_t n)
{
    return (n + 127) / 128 * 128;
}

// Whether [from, to) of the source holds zeros only, as a block transfer
// leaves after the last fork: 0 yes, 1 no, -1 when it does not read.
int macbinary_zero_tail(source_t *source, uint64_t from, uint64_t to)
{
    uint8_t chunk[4096];
    for (uint64_t at = from; at < to;) {
        uint64_t n = to - at < sizeof chunk ? to - at : sizeof chunk;
        if (source_read(source, at, chunk, n) != 0)
            return -1;
        for (uint64_t i = 0; i < n; i++)
            if (chunk[i])
                return 1;
        at += n;
    }
    return 0;
}

bool macbinary_probe(const source_probe_t *window)
{
    return window->head_len >= 128 && macbinary_header_valid(window->head);
}

int macbinary_open(archive_t *archive, const source_probe_t *window, char **error)
{
    const uint8_t *h = window->head;
    if (window->head_len < 128) {
        *error = util_error_printf("MacBinary: input too short (%zu bytes)", window->head_len);
        return -1;
    }
    if (!macbinary_fields_valid(h)) {
        *error = util_error_printf("MacBinary: invalid header");
        return -1;
    }
    if (!macbinary_header_checked(h)) {
        *error = util_error_printf("MacBinary: header CRC mismatch");
        return -1;
    }
    uint64_t data_length = archive_be32(h + 83), rsrc_length = archive_be32(h + 87);
    if (data_length > ARCHIVE_MEMBER_LIMIT || rsrc_length > ARCHIVE_MEMBER_LIMIT) {
        *error = util_error_printf("MacBinary: fork length exceeds maximum");
        return -1;
    }
    uint64_t total = window->size;
    uint64_t secondary = archive_be16(h + 120);
    uint64_t data_at = secondary ? round_block(128 + secondary) : 128;
    // An empty fork ends nowhere: the file may end before its place when
    // the fork before it was left unpadded.
    if (data_length && data_at + data_length > total) {
        *error = util_error_printf("MacBinary: data fork truncated");
        return -1;
    }
    uint64_t rsrc_at = data_at + round_block(data_length);
    if (rsrc_length && rsrc_at + rsrc_length > total) {
        *error = util_error_printf("MacBinary: resource fork truncated");
        return -1;
    }
    // The header's lengths must account for the whole file: it ends where
    // its last part ends, padded to a block, or unpadded as some writers
    // leave it, or padded on with zeros (to a multiple of 512 bytes, say) as
    // block transfers leave it; anything but zeros there is damage. A header that lost its lengths (a MacBinary II header with
    // its CRC wiped reads as a MacBinary I one) would otherwise give empty
    // or short forks with the rest of the file unread. A Get Info comment
    // (its length at 99, zero in MacBinary I) follows the resource fork.
    uint64_t comment_length = archive_be16(h + 99);
    uint64_t comment_at = rsrc_at + round_block(rsrc_length);
    uint64_t padded_end = comment_at + round_block(comment_length);
    uint64_t unpadded_end = comment_length ? comment_at + comment_length
                            : rsrc_length  ? rsrc_at + rsrc_length
                            : data_length  ? data_at + data_length
                                           : 128 + secondary;
    int tail = total > padded_end ? macbinary_zero_tail(archive->source, padded_end, total) : 1;
    if (tail < 0) {
        *error = util_error_printf("MacBinary: cannot read the end of the file");
        return -1;
    }
    bool zero_padded = tail == 0;
    if (total != padded_end && total != unpadded_end && !zero_padded) {
        *error = util_error_printf("MacBinary: the file is %llu bytes, but its forks end at %llu",
                                   (unsigned long long)total, (unsigned long long)padded_end);
        return -1;
    }
    archive_entry_t *e = archive_add_entry(archive);
    if (!e) {
        *error = util_error_printf("MacBinary: out of memory");
        return -1;
    }
    size_t length = 0;
    archive_path_append(e->path, sizeof e->path, &length, reinterpret_cast<const char *>(h + 2),
                        h[1]);
    e->mac_type = archive_be32(h + 65);
    e->mac_creator = archive_be32(h + 69);
    e->finder_flags = uint16_t((h[73] << 8 | h[101]) & 0xF8FC);
    e->data_length = e->data_packed = data_length;
    e->rsrc_length = e->rsrc_packed = rsrc_length;
    e->data_offset = data_at;
    e->rsrc_offset = rsrc_at;
    e->data_access = e->rsrc_access = ARCHIVE_ACCESS_STORED;
    return 0;
}

void macbinary_extract(archive_buffer_t *out, archive_t *archive, int32_t index, int fork,
                       char **error)
{
    *out = archive_buffer_t{};
    const archive_entry_t *e = archive_entry_at(archive, index);
    bool rsrc = fork == ARCHIVE_FORK_RSRC;
    uint64_t length = rsrc ? e->rsrc_length : e->data_length;
    uint8_t *bytes = archive_read_range(archive, rsrc ? e->rsrc_offset : e->data_offset, length,
                                        "MacBinary fork", error);
    if (bytes)
        *out = archive_buffer_t{bytes, length, 1};
}

}  // namespace

const archive_format_ops_t binhex_format_ops = {
    "hqx",   1,       binhex_probe, binhex_open,  binhex_extract,      binhex_open_decoder,
    nullptr, nullptr, nullptr,      binhex_close, binhex_failure_text,
};

const archive_format_ops_t macbinary_format_ops = {
    "bin",   1,       macbinary_probe, macbinary_open, macbinary_extract, nullptr,
    nullptr, nullptr, nullptr,         nullptr,        nullptr,
};
