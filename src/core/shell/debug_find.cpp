/*
 * Finds the places in guest memory where a byte pattern occurs and answers their addresses as a
 * list. The debug.find functions turn their first argument into pattern bytes, take the optional
 * bounds from parse_range() and pass both to mem_find(), which reads memory in chunks and compares
 * there. Every path sets *result once, to a list or to an error value, and bad arguments are
 * refused before memory is read.
 */
#include "core/shell/debug_find.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/memory/memory_access.h"
#include "core/memory/memory_debug.h"

namespace {

// Counts start positions, not bytes: the buffer is longer by length - 1, so the last position of a
// chunk can still be compared in full.
constexpr size_t kChunk = 65536;       // candidate positions per read
constexpr size_t kMaxMatches = 65536;  // beyond this the range is too wide to be useful
constexpr size_t kMaxPattern = 256;

// For the error exits of mem_find(), where no list has taken over the array yet: the values go
// first, then the array that holds them.
void free_items(value_t *items, size_t count)
{
    for (size_t i = 0; i < count; i++)
        value_free(&items[i]);
    std::free(items);
}

// The optional start (args[1]) and end (args[2]); false when either is given
// and not an unsigned integer, or end lies below start.
bool parse_range(int argc, const value_t *args, uint32_t *start, uint32_t *end)
{
    // Both bounds are inclusive and default to the whole address space.
    uint64_t bounds[2] = {0, memory_address_mask};
    for (int i = 0; i < 2; i++) {
        int index = i + 1;
        // A none value counts as not given, so a caller can set the end and leave the start at its
        // default.
        if (index >= argc || !args || args[index].kind == VK_NONE)
            continue;
        bool ok = false;
        uint64_t v = value_to_uint(&args[index], &ok);
        if (!ok || v > 0xFFFFFFFFull)
            return false;
        bounds[i] = v;
    }
    if (bounds[1] < bounds[0])
        return false;
    *start = (uint32_t)bounds[0];
    *end = (uint32_t)bounds[1];
    return true;
}

// Searches for a whole value as big-endian bytes (4 for a long, 2 for a word).
void find_value(value_t *result, int argc, const value_t *args, const char *name, int bytes)
{
    bool ok = false;
    // With no argument ok stays false, so a missing value gets the same error as one of the wrong
    // type.
    uint64_t v = argc > 0 && args ? value_to_uint(&args[0], &ok) : 0;
    if (!ok) {
        *result = val_error("%s: value must be an integer", name);
        return;
    }
    // Without the width checks the high bits would be dropped silently: a word search for 0x12345
    // would look for 0x2345.
    if (bytes == 2 && v >= 0x10000) {
        *result = val_error("%s: value 0x%llx exceeds 16 bits", name, (unsigned long long)v);
        return;
    }
    if (bytes == 4 && v >= 0x100000000ull) {
        *result = val_error("%s: value 0x%llx exceeds 32 bits", name, (unsigned long long)v);
        return;
    }
    uint32_t start = 0, end = 0;
    if (!parse_range(argc, args, &start, &end)) {
        *result = val_error("%s: invalid range", name);
        return;
    }
    uint8_t pattern[4];
    // Most significant byte first, whatever the host's byte order. For a long 0x4EB9 the shifts
    // are 24, 16, 8 and 0, giving 00 00 4E B9, so leading zero bytes are part of the pattern.
    for (int i = 0; i < bytes; i++)
        pattern[i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
    mem_find(result, start, end, pattern, (size_t)bytes);
}

}  // namespace

void mem_find(value_t *result, uint32_t start, uint32_t end, const uint8_t *pattern, size_t length)
{
    // end + 1 is the number of bytes from address 0 through end, so a longer pattern cannot fit
    // and last below would underflow. The sum is 64-bit because end may be 0xFFFFFFFF.
    if (length == 0 || (uint64_t)end + 1 < (uint64_t)length) {
        *result = val_list(nullptr, 0);
        return;
    }
    size_t capacity = 16, count = 0;
    value_t *items = (value_t *)std::malloc(capacity * sizeof(value_t));
    uint8_t *buffer = (uint8_t *)std::malloc(length + kChunk - 1);
    if (!items || !buffer) {
        std::free(items);
        std::free(buffer);
        *result = val_error("find: out of memory");
        return;
    }
    // The last start at which the whole pattern still ends inside the range: for end = 0xFF and
    // length 4 it is 0xFC. When start lies beyond it the loop does not run and the list is empty.
    const uint64_t last = (uint64_t)end + 1 - length;
    // A 64-bit counter steps past last even near 0xFFFFFFFF; a 32-bit one would wrap to 0 and
    // never finish.
    for (uint64_t c = start; c <= last; c += kChunk) {
        size_t n = (size_t)(last + 1 - c < kChunk ? last + 1 - c : kChunk);
        // Reads overlap by length - 1 bytes, so a match across a chunk
        // boundary is seen exactly once, from the chunk it starts in.
        memory_peek_block((uint32_t)c, buffer, length + n - 1);
        const uint8_t *p = buffer;
        // Marks the end of the start positions, not of the data. memcmp may read up to length - 1
        // bytes beyond it, which the longer read has filled.
        const uint8_t *stop = buffer + n;
        while (p < stop) {
            p = (const uint8_t *)std::memchr(p, pattern[0], (size_t)(stop - p));
            if (!p)
                break;
            if (std::memcmp(p, pattern, length) == 0) {
                // Tested only when one more match turns up, so exactly 65536 matches are still
                // answered as a list.
                if (count == kMaxMatches) {
                    free_items(items, count);
                    std::free(buffer);
                    *result =
                        val_error("find: more than %d matches; narrow the range", (int)kMaxMatches);
                    return;
                }
                if (count == capacity) {
                    // The result goes to a second pointer because a failed realloc leaves the old
                    // array allocated, and its values must still be freed.
                    value_t *grown = (value_t *)std::realloc(items, capacity * 2 * sizeof(value_t));
                    if (!grown) {
                        free_items(items, count);
                        std::free(buffer);
                        *result = val_error("find: out of memory");
                        return;
                    }
                    items = grown;
                    capacity *= 2;
                }
                value_t match = val_uint(4, (uint32_t)(c + (uint64_t)(p - buffer)));
                match.flags |= VF_HEX;
                items[count++] = match;
            }
            // Advancing by one byte rather than by length finds overlapping matches: 00 00 occurs
            // twice in 00 00 00.
            p++;
        }
    }
    std::free(buffer);
    if (count == 0) {
        std::free(items);
        items = nullptr;
    }
    *result = val_list(items, count);
}

void debug_find_str(value_t *result, int argc, const value_t *args)
{
    // An argument that is not a string is treated like an empty one and gets the same error.
    const char *text = argc > 0 && args && args[0].kind == VK_STRING ? args[0].s : nullptr;
    size_t length = text ? std::strlen(text) : 0;
    if (length == 0) {
        *result = val_error("debug.find.str: empty pattern");
        return;
    }
    if (length > kMaxPattern) {
        *result = val_error("debug.find.str: pattern too long (max %d)", (int)kMaxPattern);
        return;
    }
    uint32_t start = 0, end = 0;
    if (!parse_range(argc, args, &start, &end)) {
        *result = val_error("debug.find.str: invalid range");
        return;
    }
    // The length comes from strlen, so the text's terminating zero is not part of the pattern.
    mem_find(result, start, end, (const uint8_t *)text, length);
}

void debug_find_bytes(value_t *result, int argc, const value_t *args)
{
    static const char kTokenError[] =
        "debug.find.bytes: expected 2-digit hex tokens (e.g. \"4E B9\")";
    const char *text = argc > 0 && args && args[0].kind == VK_STRING ? args[0].s : nullptr;
    if (!text) {
        *result = val_error("%s", kTokenError);
        return;
    }
    uint8_t pattern[kMaxPattern];
    size_t length = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        // The tests run left to right and stop at the first failure, so p[1] and p[2] are read
        // only after a hex digit and never beyond the terminating zero. "4E B9" passes; "4EB9"
        // fails because a third digit follows where a blank or the end must be.
        if (!std::isxdigit((unsigned char)p[0]) || !std::isxdigit((unsigned char)p[1]) ||
            (p[2] != ' ' && p[2] != '\t' && p[2] != '\0')) {
            *result = val_error("%s", kTokenError);
            return;
        }
        // Checked before the store, so a pattern of exactly 256 bytes is accepted and the 257th
        // token is refused.
        if (length == kMaxPattern) {
            *result = val_error("debug.find.bytes: pattern too long (max %d)", (int)kMaxPattern);
            return;
        }
        const char token[3] = {p[0], p[1], '\0'};
        pattern[length++] = (uint8_t)std::strtoul(token, nullptr, 16);
        // Lands on the blank or the terminating zero that the check above has already seen.
        p += 2;
    }
    if (length == 0) {
        *result = val_error("debug.find.bytes: empty pattern");
        return;
    }
    uint32_t start = 0, end = 0;
    if (!parse_range(argc, args, &start, &end)) {
        *result = val_error("debug.find.bytes: invalid range");
        return;
    }
    mem_find(result, start, end, pattern, length);
}

void debug_find_long(value_t *result, int argc, const value_t *args)
{
    find_value(result, argc, args, "debug.find.long", 4);
}

void debug_find_word(value_t *result, int argc, const value_t *args)
{
    find_value(result, argc, args, "debug.find.word", 2);
}
