// Sparse tar members: the map of a file's pieces and the source that reads
// the file whole from them, its holes as zeros.
#include "core/codec/tar_sparse.h"

#include <cstdlib>
#include <cstring>

#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

// Builds a map of a sparse file's pieces and presents the file as a source that reads them in
// place. Pieces enter through tar_sparse_add, either directly, from a comma-separated list or from
// a map stored in blocks. tar_sparse_check must then pass before tar_sparse_source is used: it
// proves the order the search depends on and sets where each piece's bytes are stored. The source
// works on its own copy of the map.
constexpr uint64_t kBlock = 512;
// The largest 64-bit value, 18446744073709551615, has 20 digits.
constexpr size_t kNumberDigits = 20;

// Both the pieces array and the name belong to this struct and are freed with it.
struct sparse_source_t {
    tar_sparse_t map;
    char *name;
};

sparse_source_t *sparse_of(source_t *s)
{
    return static_cast<sparse_source_t *>(s->impl);
}

// The first piece that ends after offset; null when none does.
const tar_sparse_piece_t *piece_after(const tar_sparse_t *m, uint64_t offset)
{
    // Pieces before lo end at or before offset, and those from hi on end after it. This needs
    // sorted pieces that do not overlap. With pieces at 0 to 10 and 20 to 25, offset 10 finds the
    // second.
    size_t lo = 0, hi = m->count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (m->pieces[mid].offset + m->pieces[mid].length <= offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < m->count ? &m->pieces[lo] : nullptr;
}

// One call serves a single hole or a single piece, so it may return less than asked for even far
// from the end. At or past the end it returns 0.
int64_t sparse_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    const tar_sparse_t *m = &sparse_of(s)->map;
    if (offset >= m->real_size || length == 0)
        return 0;
    if (length > m->real_size - offset)
        length = m->real_size - offset;
    const tar_sparse_piece_t *p = piece_after(m, offset);
    if (!p || p->offset > offset) {
        uint64_t hole = (p ? p->offset : m->real_size) - offset;
        uint64_t n = length < hole ? length : hole;
        std::memset(buffer, 0, size_t(n));
        return int64_t(n);
    }
    // Bytes are found by their place in the piece, not in the file. For a piece at 1000 stored at
    // 512, with data_at 2048, offset 1100 reads from 2048 + 512 + 100 = 2660.
    uint64_t within = offset - p->offset, left = p->length - within;
    return source_read_some(s->parent, m->data_at + p->stored_at + within, buffer,
                            length < left ? length : left);
}

// A hole reads as zeros, which lets a copy leave it a hole; of a piece's
// bytes nothing is told.
int32_t sparse_extent(source_t *s, uint64_t offset, uint64_t *start, uint64_t *length)
{
    const tar_sparse_t *m = &sparse_of(s)->map;
    // Here start and length are left untouched, unlike the answer for a piece, which fills them
    // in.
    if (offset >= m->real_size)
        return SOURCE_EXTENT_NONE;
    const tar_sparse_piece_t *p = piece_after(m, offset);
    if (p && p->offset <= offset) {
        *start = p->offset;
        *length = p->length;
        return SOURCE_EXTENT_NONE;
    }
    // The hole is reported whole, including what lies before offset. Between pieces 0 to 10 and 20
    // to 25, offset 12 gives start 10 and length 10.
    size_t next = p ? size_t(p - m->pieces) : m->count;
    *start = next ? m->pieces[next - 1].offset + m->pieces[next - 1].length : 0;
    *length = (p ? p->offset : m->real_size) - *start;
    return SOURCE_EXTENT_ZERO;
}

uint64_t sparse_size(source_t *s)
{
    return sparse_of(s)->map.real_size;
}

const char *sparse_name(source_t *s)
{
    return sparse_of(s)->name;
}

void sparse_destroy(source_t *s)
{
    sparse_source_t *p = sparse_of(s);
    tar_sparse_free(&p->map);
    std::free(p->name);
    std::free(p);
}

const source_ops_t kSparseOps = {
    sparse_read, sparse_size, sparse_name, nullptr, sparse_destroy, nullptr, sparse_extent,
};

}  // namespace

// Accepts bare digits only, with no sign or space, and writes out only on success. Leading zeros
// count towards the digit limit.
bool tar_decimal(const char *text, size_t n, uint64_t *out)
{
    uint64_t v = 0;
    if (n == 0 || n > kNumberDigits)
        return false;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        uint64_t digit = uint64_t(text[i] - '0');
        // Tests for overflow before multiplying: after 1844674407370955161 a 5 still fits, but a 6
        // does not.
        if (v > (~uint64_t(0) - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

int tar_sparse_add(tar_sparse_t *map, uint64_t offset, uint64_t length)
{
    // Empty pieces are dropped, so each piece kept holds at least one byte.
    if (length == 0)
        return 0;
    if (map->count) {
        tar_sparse_piece_t *last = &map->pieces[map->count - 1];
        // A piece that starts where the last one ends is merged into it: 0 + 512 and 512 + 512
        // become one piece of 1024. The second test keeps the merged end from wrapping.
        if (last->offset + last->length == offset && length <= ~uint64_t(0) - offset) {
            last->length += length;
            return 0;
        }
    }
    // Too many pieces is not an error here; the flag makes tar_sparse_check refuse the map with a
    // proper reason. -1 is left to mean that memory ran out.
    if (map->count == kTarSparseMaxPieces) {
        map->too_many = true;
        return 0;
    }
    if (map->count == map->capacity) {
        size_t capacity = map->capacity ? map->capacity * 2 : 16;
        auto *grown = static_cast<tar_sparse_piece_t *>(
            std::realloc(map->pieces, capacity * sizeof(tar_sparse_piece_t)));
        // A failed realloc leaves the old array in the map, still to be freed by tar_sparse_free.
        if (!grown)
            return -1;
        map->pieces = grown;
        map->capacity = capacity;
    }
    map->pieces[map->count++] = tar_sparse_piece_t{offset, length, 0};
    return 0;
}

bool tar_sparse_add_list(tar_sparse_t *map, const char *text, size_t length)
{
    uint64_t numbers[2];
    size_t have = 0;
    // at may equal length, so an empty text or a trailing comma yields an empty field, which
    // tar_decimal refuses. Pieces added before a failure stay in the map.
    for (size_t at = 0; at <= length;) {
        const char *comma = static_cast<const char *>(std::memchr(text + at, ',', length - at));
        size_t end = comma ? size_t(comma - text) : length;
        if (!tar_decimal(text + at, end - at, &numbers[have++]))
            return false;
        if (have == 2) {
            if (tar_sparse_add(map, numbers[0], numbers[1]) != 0)
                return false;
            have = 0;
        }
        at = end + 1;
    }
    // A left-over offset without its length makes the list invalid.
    return have == 0;
}

// Returns null when the map is good, otherwise the rest of a sentence about the member.
const char *tar_sparse_check(tar_sparse_t *map)
{
    static_assert(kTarSparseMaxPieces == 1048576, "the refusal's words give the bound");
    if (map->too_many)
        return "has a map of more than 1048576 pieces";
    uint64_t end = 0, stored = 0;
    for (size_t i = 0; i < map->count; i++) {
        tar_sparse_piece_t *p = &map->pieces[i];
        if (p->offset < end)
            return "has pieces that overlap or are out of order";
        // The offset is tested first so that the subtraction cannot wrap. It also means the end
        // computed below cannot overflow.
        if (p->offset > map->real_size || p->length > map->real_size - p->offset)
            return "has a piece past the end of the file";
        if (p->length > map->stored - stored)
            return "has pieces that hold more than is stored";
        // The pieces' bytes lie one after another, so each starts at the sum of the lengths before
        // it: lengths 512 and 100 are stored at 0 and 512.
        p->stored_at = stored;
        stored += p->length;
        end = p->offset + p->length;
    }
    if (stored != map->stored)
        return "has pieces that hold less than is stored";
    return nullptr;
}

// Reads a count and then that many offset and length pairs, one number to a line. The result is
// the bytes consumed, a multiple of 512, since the rest of the last block is skipped.
int64_t tar_sparse_read_map(source_t *source, uint64_t at, uint64_t limit, tar_sparse_t *map)
{
    char block[kBlock];
    char line[kNumberDigits + 1];
    // The line and the half-read pair live outside the block loop, because a number or a pair may
    // continue in the next block.
    size_t line_len = 0;
    uint64_t used = 0, count = 0, given = 0, numbers[2];
    bool have_count = false;
    size_t have = 0;
    // Pieces are counted as read, not as kept, which joins and drops them.
    while (!have_count || given < count) {
        if (map->too_many)
            return int64_t(used);  // refused by the check, whatever follows
        // used never exceeds limit, so the subtraction cannot wrap.
        if (limit - used < kBlock || source_read(source, at + used, block, kBlock) != 0)
            return -1;
        used += kBlock;
        for (size_t i = 0; i < kBlock && (!have_count || given < count); i++) {
            if (block[i] != '\n') {
                if (line_len == kNumberDigits)
                    return -1;
                line[line_len++] = block[i];
                continue;
            }
            uint64_t v = 0;
            if (!tar_decimal(line, line_len, &v))
                return -1;
            line_len = 0;
            if (!have_count) {
                // Each piece takes at least two digits and two newlines.
                if (v > limit / 4)
                    return -1;
                count = v;
                have_count = true;
                continue;
            }
            numbers[have++] = v;
            if (have == 2) {
                if (tar_sparse_add(map, numbers[0], numbers[1]) != 0)
                    return -1;
                have = 0;
                given++;
            }
        }
    }
    return int64_t(used);
}

source_t *tar_sparse_source(source_t *archive_source, const tar_sparse_t *map, const char *name)
{
    auto *p = static_cast<sparse_source_t *>(std::calloc(1, sizeof(sparse_source_t)));
    if (!p)
        return nullptr;
    // This copies the caller's pieces pointer too, which the next allocation replaces before any
    // free can reach it.
    p->map = *map;
    p->map.capacity = p->map.count;
    // At least one entry is allocated, since malloc of zero bytes may return null and would look
    // like a failure.
    p->map.pieces = static_cast<tar_sparse_piece_t *>(
        std::malloc((map->count ? map->count : 1) * sizeof(tar_sparse_piece_t)));
    p->name = util_strdup(name ? name : "");
    if (!p->map.pieces || !p->name) {
        std::free(p->map.pieces);
        std::free(p->name);
        std::free(p);
        return nullptr;
    }
    // An empty map may have a null pieces pointer, which memcpy must not be given.
    if (map->count)
        std::memcpy(p->map.pieces, map->pieces, map->count * sizeof(tar_sparse_piece_t));
    return source_new(&kSparseOps, p, archive_source);
}

// Leaves an empty map that can be filled or freed again; the struct itself belongs to the caller.
void tar_sparse_free(tar_sparse_t *map)
{
    std::free(map->pieces);
    *map = tar_sparse_t{};
}
