// Checkpoint streams: the block calls, the in-memory block layout of quick
// streams and in-memory reading streams, and the typed calls built on blocks.
// The file formats live in checkpoint_file.cpp.
#include "core/checkpoint_stream.h"
#include "core/storage/util.h"
#include "core/system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Buffers smaller than this double when they grow; from here on they gain one sixteenth, which
// limits the memory left idle behind a large stream.
constexpr size_t GROWTH_LINEAR_FROM = 67108864;  // 64 MiB
constexpr size_t FILE_PIECE = 8192;
// Why the reading stream opened last failed (engine thread only).
std::string read_failure;
// A line relays the refusals as its answer (engine thread only).
bool refusals_relayed;

// Fails the stream; a reading stream's first reason is kept for its line,
// and so is a reason given without a stream (a restore refused after its
// stream was read). True when why is the reason kept.
bool fail_because(checkpoint_t *s, const char *why)
{
    bool kept = false;
    // This test must run before ckpt_fail below sets the failed flag, or a reading stream would
    // never record its reason. Later failures usually follow from the first, so a reason already
    // held is not replaced.
    if ((!s || (!s->writing && !s->failed)) && read_failure.empty() && why) {
        constexpr char kPrefix[] = "Error: ";
        bool prefixed = std::strncmp(why, kPrefix, sizeof kPrefix - 1) == 0;
        // The prefix is cut because the line adds its own: "Error: bad tag" is kept as "bad tag".
        read_failure = why + (prefixed ? sizeof kPrefix - 1 : 0);
        kept = true;
    }
    ckpt_fail(s);
    return kept;
}

// Fails the stream for the reason formatted, said in the checkpoint log or,
// as an "Error: " line, on the console; a reason kept for a line that relays
// it is said there only.
void fail_saying(checkpoint_t *s, bool console, const char *fmt, va_list ap)
{
    // Formatting can itself run out of memory; the fixed text then stands in, so the stream still
    // fails with some reason.
    char *text = util_vasprintf(fmt, ap);
    const char *shown = text ? text : "out of memory for the reason a checkpoint failed";
    // fail_because comes first in the condition because it must run every time: it is what marks
    // the stream as failed. Swapping the operands would skip it whenever refusals are not relayed.
    bool said_by_line = fail_because(s, shown) && refusals_relayed;
    if (!said_by_line && console)
        system_printf("Error: %s\n", shown);
    else if (!said_by_line)
        log_printf(ckpt_log_category(), 0, "%s", shown);
    std::free(text);
}

uint32_t get_u32(const uint8_t *p)
{
    return uint32_t(ckpt_get_le(p, 4));
}

// In-memory layouts hold sizes in u32 fields; a larger one fails the stream.
bool fits_u32(checkpoint_t *s, size_t n)
{
    // UINT32_MAX itself still fits; the first size refused is 4294967296.
    if (n <= UINT32_MAX)
        return true;
    ckpt_failf(s, "Error: Quick checkpoint block of %zu bytes does not fit its size field", n);
    return false;
}

// Takes n bytes from an in-memory reading stream, or fails it.
const uint8_t *mem_take(checkpoint_t *s, size_t n)
{
    // Comparing n with the bytes left, rather than adding it to pos, cannot overflow however large
    // a size the stream claims. On failure the position does not move.
    if (s->end - s->pos < n) {
        ckpt_failf(s, "Error: Quick checkpoint buffer underflow (%zu + %zu > %zu)", s->pos, n,
                   s->end);
        return nullptr;
    }
    // The result points into the stream's own buffer, so it lives only as long as that buffer and
    // is not to be freed.
    const uint8_t *p = s->buf + s->pos;
    s->pos += n;
    return p;
}

// Reads one block: a u32 size, a u32 tag, then the bytes. Nothing is copied into data until the
// tag, the size and the remaining length have all been checked; on false, ckpt_read clears data.
bool mem_read_block(checkpoint_t *s, void *data, size_t size, const char *type, const char *file,
                    int line)
{
    if (s->end - s->pos < 8) {
        ckpt_failf(s, "Error: Quick checkpoint buffer underflow (%zu + %zu > %zu)", s->pos,
                   size_t(4), s->end);
        return false;
    }
    uint32_t stored_size = get_u32(s->buf + s->pos);
    uint32_t tag = get_u32(s->buf + s->pos + 4);
    s->pos += 8;
    if (!ckpt_check_tag(s, tag, type, file, line))
        return false;
    // The sizes must match exactly. A shorter or longer block means that the saved layout differs
    // from the one being restored, so it is refused rather than cut or padded.
    if (stored_size != size) {
        ckpt_failf(s, "Error: v3 checkpoint size mismatch: expected %zu but got %u at %s:%d", size,
                   stored_size, ckpt_or_unknown(file), line);
        return false;
    }
    const uint8_t *p = mem_take(s, size);
    if (!p)
        return false;
    if (size)
        memcpy(data, p, size);
    return true;
}

// Shared guard of the write calls. It logs on every refused call, including those on a stream that
// has already failed, and tolerates a NULL stream.
bool writable(checkpoint_t *s, const char *message)
{
    if (s && s->writing && !s->failed)
        return true;
    ckpt_log(0, "%s", message);
    ckpt_fail(s);
    return false;
}

// Reads the embedded content of an in-memory file block.
size_t mem_read_content(checkpoint_t *s, void *buffer, size_t cap)
{
    const uint8_t *p = mem_take(s, 8);
    if (!p)
        return 0;
    static_assert(sizeof(size_t) == sizeof(uint64_t), "content sizes are taken as size_t");
    size_t size = size_t(ckpt_get_le(p, 8));
    // The whole content is consumed even when the caller's buffer is smaller or missing, so the
    // next read starts at the next block. With 100 bytes stored and a cap of 64, 64 are copied and
    // the position moves by 100.
    const uint8_t *content = mem_take(s, size);
    if (!content)
        return 0;
    size_t copy = (buffer && cap) ? std::min(size, cap) : 0;
    if (copy)
        memcpy(buffer, content, copy);
    return copy;
}

// A reference-only file block names a host file that outlives the process;
// it is read again from there.
size_t read_referenced_file(checkpoint_t *s, const char *path, void *buffer, size_t cap)
{
    // A missing file fails the stream, although the text calls itself a warning. A file shorter
    // than cap is no failure: the count returned tells how much was read.
    FILE *f = fopen(path, "rb");
    if (!f) {
        ckpt_failf(s, "Warning: checkpoint references missing file '%s'", path);
        return 0;
    }
    size_t got = fread(buffer, 1, cap, f);
    fclose(f);
    return got;
}

}  // namespace

log_category_t *ckpt_log_category(void)
{
    static log_category_t *cat = log_category_get("ckpt");
    return cat;
}

void ckpt_log(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vprintf(ckpt_log_category(), level, fmt, ap);
    va_end(ap);
}

void ckpt_failf(checkpoint_t *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fail_saying(s, false, fmt, ap);
    va_end(ap);
}

void ckpt_refuse(checkpoint_t *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fail_saying(s, true, fmt, ap);
    va_end(ap);
}

void ckpt_refusals_relay(bool on)
{
    refusals_relayed = on;
}

bool ckpt_refusals_relayed(void)
{
    return refusals_relayed;
}

const char *ckpt_read_failure(void)
{
    return read_failure.c_str();
}

void ckpt_read_failure_clear(void)
{
    read_failure.clear();
}

// 32-bit FNV-1a hash of the type name. 0 is reserved for blocks written without a type, so a name
// that hashed to 0 gets 1 instead. Changing a type's name changes its tag, and streams saved under
// the old name then no longer match.
uint32_t ckpt_tag(const char *type)
{
    if (!type)
        return 0;
    uint32_t h = 0x811c9dc5u;
    for (const char *p = type; *p; p++) {
        h ^= uint8_t(*p);
        h *= 0x01000193u;
    }
    return h ? h : 1;
}

bool ckpt_check_tag(checkpoint_t *s, uint32_t stored, const char *type, const char *file, int line)
{
    // The check needs a name on both sides: an untyped read accepts any block, and an untyped
    // block satisfies any read.
    if (!type || stored == 0)
        return true;
    uint32_t expected = ckpt_tag(type);
    if (stored == expected)
        return true;
    ckpt_failf(s,
               "Error: checkpoint block order diverges -- reading '%s' at %s:%d, but the stream "
               "holds a different block here (tag %08x, expected %08x). The save and restore "
               "orders disagree.",
               type, ckpt_or_unknown(file), line, stored, expected);
    return false;
}

bool ckpt_mem_append(checkpoint_t *s, const void *data, size_t n)
{
    // Keeps end + n from wrapping round, which would make the buffer look large enough.
    if (n > SIZE_MAX - s->end) {
        ckpt_failf(s, "Error: Quick checkpoint buffer realloc failed (%zu bytes)", SIZE_MAX);
        return false;
    }
    size_t needed = s->end + n;
    if (needed > s->cap) {
        // Doubling alone may fall short, so the larger of the two sizes wins below: a capacity of
        // 16 with 100 bytes needed doubles to 32 and then becomes 100. With exactly 64 MiB needed,
        // the new capacity is 68 MiB.
        size_t cap = s->cap;
        if (needed < GROWTH_LINEAR_FROM)
            cap = cap > SIZE_MAX / 2 ? SIZE_MAX : cap * 2;
        else
            cap = needed > SIZE_MAX - needed / 16 ? SIZE_MAX : needed + needed / 16;
        cap = std::max(cap, needed);
        // The result goes into a separate pointer because a failed realloc leaves the old buffer
        // allocated; s->buf must keep pointing at it so that it can still be freed.
        auto *grown = static_cast<uint8_t *>(realloc(s->buf, cap));
        if (!grown) {
            ckpt_failf(s, "Error: Quick checkpoint buffer realloc failed (%zu bytes)", cap);
            return false;
        }
        s->buf = grown;
        s->cap = cap;
    }
    // Callers may pass NULL data with a length of 0, which memcpy does not allow.
    if (n)
        memcpy(s->buf + s->end, data, n);
    s->end = needed;
    return true;
}

// A stream in a file has its own block format in checkpoint_file.cpp; in memory the block is an
// 8-byte header, size then tag, followed by the bytes. Errors are not returned: they stay on the
// stream, so a caller can write many blocks and ask ckpt_failed once at the end.
void ckpt_write(checkpoint_t *s, const void *data, size_t size, const char *type, const char *file,
                int line)
{
    if (!writable(s, "Error: Invalid checkpoint handle for writing"))
        return;
    if (s->file_backed) {
        ckpt_file_write_block(s, data, size, type, file, line);
        return;
    }
    if (!fits_u32(s, size))
        return;
    uint8_t head[8];
    ckpt_put_le(head, size, 4);
    ckpt_put_le(head + 4, ckpt_tag(type), 4);
    // The data follows only if its header went in.
    if (ckpt_mem_append(s, head, sizeof head))
        ckpt_mem_append(s, data, size);
}

// Blocks must be read in the order and with the sizes in which they were written. On a stream that
// has already failed this returns at once without a new message, so a restore can run on to its
// end and check once.
void ckpt_read(checkpoint_t *s, void *data, size_t size, const char *type, const char *file,
               int line)
{
    bool ok = false;
    if (!s || s->writing) {
        ckpt_log(0, "Error: Invalid checkpoint handle for reading");
        ckpt_fail(s);
    } else if (!s->failed) {
        ok = s->file_backed ? ckpt_file_read_block(s, data, size, type, file, line)
                            : mem_read_block(s, data, size, type, file, line);
    }
    // On any failure the destination is cleared, so the caller sees zeros and never stale or
    // uninitialised bytes.
    if (!ok && size)
        memset(data, 0, size);
}

// Shows the sizes of the coming blocks to visit without moving the stream's position. True means
// visit asked to stop by returning false; false means the stream ended, or its last block was cut
// short, before that.
bool ckpt_peek_blocks(checkpoint_t *s, ckpt_block_visit_fn visit, void *user)
{
    if (!s || s->writing || s->failed)
        return false;
    if (s->file_backed)
        return ckpt_file_peek_blocks(s, visit, user);
    for (size_t at = s->pos; s->end - at >= 8;) {
        const uint32_t size = get_u32(s->buf + at);
        at += 8;
        if (s->end - at < size)
            return false;
        if (!visit(user, size))
            return true;
        at += size;
    }
    return false;
}

// Moves an in-memory reading stream just past the next block with exactly this content and type.
// It builds the block as ckpt_write would lay it out and searches for those bytes, so what lies
// between need not be walked block by block. When nothing matches, the position stays where it
// was.
bool ckpt_find_block(checkpoint_t *s, const void *data, size_t size, const char *type)
{
    if (!s || s->writing || s->failed || s->file_backed || !fits_u32(s, size))
        return false;
    std::vector<uint8_t> block(8 + size);
    ckpt_put_le(block.data(), size, 4);
    ckpt_put_le(block.data() + 4, ckpt_tag(type), 4);
    if (size)
        memcpy(block.data() + 8, data, size);
    const void *found = memmem(s->buf + s->pos, s->end - s->pos, block.data(), block.size());
    if (!found)
        return false;
    // The next read starts after the block found: a 4-byte value makes a 12-byte pattern, so a
    // match at offset 40 sets the position to 52.
    s->pos = size_t(static_cast<const uint8_t *>(found) - s->buf) + block.size();
    return true;
}

// 0 has several meanings here: an untyped block, fewer than 8 bytes left, or a stream that cannot
// be read.
uint32_t ckpt_peek_tag(checkpoint_t *s)
{
    if (!s || s->writing || s->failed)
        return 0;
    if (s->file_backed)
        return ckpt_file_peek_tag(s);
    return s->end - s->pos >= 8 ? get_u32(s->buf + s->pos + 4) : 0;
}

bool ckpt_failed(const checkpoint_t *s)
{
    // A NULL stream counts as failed, so callers need no separate check for it.
    return !s || s->failed;
}

bool ckpt_stopped(const checkpoint_t *s)
{
    return s && s->stopped;
}

void ckpt_fail(checkpoint_t *s)
{
    if (s)
        s->failed = 1;
}

uint32_t ckpt_is_file(const checkpoint_t *s)
{
    return s ? s->file_backed : 1;
}

// Reads a count that will size a loop or an allocation, and refuses one above cap before the
// caller acts on it; cap itself is allowed. The output is 0 on every failure.
bool ckpt_read_count(checkpoint_t *s, uint32_t *out, uint32_t cap, const char *what)
{
    *out = 0;
    uint32_t v = 0;
    ckpt_read(s, &v, sizeof v, nullptr, nullptr, 0);
    if (ckpt_failed(s))
        return false;
    if (v > cap) {
        ckpt_failf(s, "Error: checkpoint claims %u %s (cap %u); refusing the restore", v,
                   what ? what : "items", cap);
        return false;
    }
    *out = v;
    return true;
}

// A u32 length block and, when the length is not 0, a block of the bytes.
static void write_sized(checkpoint_t *s, const void *data, size_t len, const char *type)
{
    if (!fits_u32(s, len))
        return;
    uint32_t n = uint32_t(len);
    ckpt_write(s, &n, sizeof n, type, nullptr, 0);
    // A length of 0 is written alone, and the readers likewise stop after it. Both sides must keep
    // to this, or the blocks that follow shift by one.
    if (n)
        ckpt_write(s, data, n, type, nullptr, 0);
}

void ckpt_write_string(checkpoint_t *s, const char *text)
{
    // The terminator is counted, so "abc" is stored with length 4 and a reader's cap must leave
    // room for it. NULL and "" are both stored as length 0 and both come back as NULL.
    write_sized(s, text, (text && *text) ? strlen(text) + 1 : 0, nullptr);
}

// The caller frees the result. NULL stands for an empty string as well as for a failure;
// ckpt_failed tells them apart.
char *ckpt_read_string(checkpoint_t *s, uint32_t cap, const char *what)
{
    uint32_t len = 0;
    if (!ckpt_read_count(s, &len, cap, what) || len == 0)
        return nullptr;
    // The extra byte holds a terminator of our own, so the result is a valid C string even if the
    // stored bytes do not end in one.
    auto *text = static_cast<char *>(malloc(size_t(len) + 1));
    if (!text) {
        ckpt_failf(s, "Error: out of memory reading a %u-byte %s from checkpoint", len,
                   what ? what : "string");
        return nullptr;
    }
    ckpt_read(s, text, len, nullptr, nullptr, 0);
    text[len] = '\0';
    if (ckpt_failed(s)) {
        free(text);
        return nullptr;
    }
    return text;
}

void ckpt_write_blob(checkpoint_t *s, const void *data, size_t size, const char *type)
{
    write_sized(s, data, data ? size : 0, type);
}

// The counterpart of ckpt_write_blob: type must be the same on both sides, as it tags the length
// block and the data block alike. The caller frees the result. An empty blob gives NULL with size
// 0 and leaves the stream unfailed.
void *ckpt_read_blob(checkpoint_t *s, size_t cap, size_t *out_size, const char *type)
{
    *out_size = 0;
    uint32_t len = 0;
    ckpt_read(s, &len, sizeof len, type, nullptr, 0);
    if (ckpt_failed(s) || len == 0)
        return nullptr;
    // The length comes from the stream, so it is checked against cap before any memory is
    // allocated for it.
    if (len > cap) {
        ckpt_failf(s, "Error: checkpoint claims a %u-byte %s (cap %zu); refusing the restore", len,
                   type ? type : "blob", cap);
        return nullptr;
    }
    void *data = malloc(len);
    if (!data) {
        ckpt_failf(s, "Error: out of memory reading a %u-byte %s from checkpoint", len,
                   type ? type : "blob");
        return nullptr;
    }
    ckpt_read(s, data, len, type, nullptr, 0);
    if (ckpt_failed(s)) {
        free(data);
        return nullptr;
    }
    *out_size = len;
    return data;
}

// Stores only the pages that hold a nonzero byte: a count, then an index block and a data block
// for each. Of three pages with only the middle one in use, the stream gets count 1, index 1 and
// that page.
void ckpt_write_sparse(checkpoint_t *s, const void *buffer, size_t total, size_t page)
{
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    size_t pages = page ? total / page : 0;
    auto used = [&](size_t i) {
        const uint8_t *p = bytes + i * page;
        return std::any_of(p, p + page, [](uint8_t b) { return b != 0; });
    };
    uint32_t count = 0;
    // The count has to precede the pages, so the buffer is scanned twice. It must not change in
    // between, or the count would disagree with the pages that follow.
    for (size_t i = 0; i < pages; i++)
        count += used(i);
    ckpt_write(s, &count, sizeof count, nullptr, nullptr, 0);
    for (size_t i = 0; i < pages && !ckpt_failed(s); i++) {
        if (!used(i))
            continue;
        uint32_t index = uint32_t(i);
        ckpt_write(s, &index, sizeof index, nullptr, nullptr, 0);
        ckpt_write(s, bytes + i * page, page, nullptr, nullptr, 0);
    }
}

void ckpt_read_sparse(checkpoint_t *s, void *buffer, size_t total, size_t page)
{
    auto *bytes = static_cast<uint8_t *>(buffer);
    // The stream does not mention empty pages, so clearing the buffer first is what restores them.
    // It also means the old contents are lost even if the restore then fails.
    if (total)
        memset(bytes, 0, total);
    size_t pages = page ? total / page : 0;
    uint32_t cap = uint32_t(std::min<size_t>(pages, UINT32_MAX));
    uint32_t count = 0;
    if (!ckpt_read_count(s, &count, cap, "sparse pages"))
        return;
    for (uint32_t i = 0; i < count && !ckpt_failed(s); i++) {
        uint32_t index = 0;
        ckpt_read(s, &index, sizeof index, nullptr, nullptr, 0);
        if (ckpt_failed(s))
            return;
        // The index becomes an offset into the buffer, so one past the last page must be refused
        // before the read below writes there.
        if (index >= pages) {
            ckpt_failf(s, "Error: checkpoint names sparse page %u of %u; refusing the restore",
                       index, cap);
            return;
        }
        ckpt_read(s, bytes + size_t(index) * page, page, nullptr, nullptr, 0);
    }
}

// In memory the block is a u32 path length, the path without a terminator and a flag byte; with
// flag 1 a u64 size and the file's content follow. ckpt_read_file_block must take the fields in
// the same order.
void ckpt_write_file_block(checkpoint_t *s, const char *path, const char *file, int line)
{
    if (!writable(s, "Error: Invalid checkpoint handle for writing (file block)"))
        return;
    if (s->file_backed) {
        ckpt_file_write_file_block(s, path, file, line);
        return;
    }
    size_t path_len = path ? strlen(path) : 0;
    if (!fits_u32(s, path_len))
        return;
    uint8_t head[4];
    ckpt_put_le(head, path_len, 4);
    if (!ckpt_mem_append(s, head, 4) || !ckpt_mem_append(s, path, path_len))
        return;
    // Files in the persistent area outlive the process and travel by reference.
    uint8_t flag = (path_len && strncmp(path, "/opfs/", 6) != 0) ? 1 : 0;
    // A reference ends with its flag; so does a block without a path, which has no file to embed.
    if (!ckpt_mem_append(s, &flag, 1) || !flag)
        return;

    FILE *f = fopen(path, "rb");
    uint64_t size = 0;
    if (f && fseek(f, 0, SEEK_END) == 0) {
        long end = ftell(f);
        size = end > 0 ? uint64_t(end) : 0;
        rewind(f);
    }
    uint8_t size_field[8];
    ckpt_put_le(size_field, size, 8);
    if (ckpt_mem_append(s, size_field, 8)) {
        uint8_t piece[FILE_PIECE];
        uint64_t left = size;
        while (left > 0) {
            // The size is already in the stream, so exactly that many bytes must follow. A file
            // that has shrunk since it was measured gives a short read and fails the stream; one
            // that has grown is cut at the measured size.
            size_t want = size_t(std::min<uint64_t>(left, sizeof piece));
            if (fread(piece, 1, want, f) != want) {
                ckpt_failf(s, "Error: cannot read '%s' for checkpoint write: source file missing",
                           path);
                break;
            }
            if (!ckpt_mem_append(s, piece, want))
                break;
            left -= want;
        }
    }
    if (f)
        fclose(f);
}

// Writes memory in the layout of an embedded file, with the flag always 1, so ckpt_read_file_block
// reads both kinds alike. The name only labels the content; no file is opened here.
void ckpt_write_content_block(checkpoint_t *s, const char *name, const void *data, size_t size,
                              const char *file, int line)
{
    if (!writable(s, "Error: Invalid checkpoint handle for writing (content block)"))
        return;
    if (s->file_backed) {
        ckpt_file_write_content_block(s, name, data, size, file, line);
        return;
    }
    size_t name_len = name ? strlen(name) : 0;
    if (!fits_u32(s, name_len))
        return;
    uint8_t head[4], flag = 1, size_field[8];
    ckpt_put_le(head, name_len, 4);
    ckpt_put_le(size_field, size, 8);
    if (ckpt_mem_append(s, head, 4) && ckpt_mem_append(s, name, name_len) &&
        ckpt_mem_append(s, &flag, 1) && ckpt_mem_append(s, size_field, 8))
        ckpt_mem_append(s, data, size);
}

// Returns the number of bytes placed in buffer, which is less than the stored size when cap is
// smaller. The path, if asked for, is passed to the caller to free; it is NULL for an unnamed
// block and after any failure.
size_t ckpt_read_file_block(checkpoint_t *s, void *buffer, size_t cap, char **out_path,
                            const char *file, int line)
{
    (void)file;
    (void)line;
    if (out_path)
        *out_path = nullptr;
    if (!s || s->writing) {
        ckpt_log(0, "Error: Invalid checkpoint handle for reading (file block)");
        ckpt_fail(s);
        return 0;
    }
    if (s->failed)
        return 0;
    if (s->file_backed)
        return ckpt_file_read_file_block(s, buffer, cap, out_path);

    const uint8_t *p = mem_take(s, 4);
    if (!p)
        return 0;
    uint32_t path_len = get_u32(p);
    // These bytes lie inside the stream's buffer and have no terminator, hence the copy below.
    const uint8_t *path_bytes = mem_take(s, path_len);
    if (!path_bytes)
        return 0;
    char *path = nullptr;
    if (path_len) {
        path = static_cast<char *>(malloc(size_t(path_len) + 1));
        if (!path) {
            ckpt_failf(s, "Error: out of memory reading a %u-byte %s from checkpoint", path_len,
                       "path");
            return 0;
        }
        memcpy(path, path_bytes, path_len);
        path[path_len] = '\0';
    }
    size_t placed = 0;
    const uint8_t *flag = mem_take(s, 1);
    // Flag 1 means the content is embedded and must be consumed even if the caller gave no buffer.
    // Flag 0 leaves nothing more to take from the stream, and the host file is opened only when
    // the caller asked for the path and gave room for the data.
    if (flag && *flag == 1) {
        placed = mem_read_content(s, buffer, cap);
    } else if (flag && *flag != 0) {
        ckpt_failf(s, "Error: checkpoint file block for '%s' carries an unknown content flag %u",
                   path ? path : "(unnamed)", unsigned(*flag));
    } else if (flag && out_path && buffer && cap && path) {
        placed = read_referenced_file(s, path, buffer, cap);
    }
    // The path has one owner on every way out: the caller if it asked for the path and the stream
    // is sound, otherwise it is freed here.
    if (out_path && !s->failed)
        *out_path = path;
    else
        free(path);
    return s->failed ? 0 : placed;
}
