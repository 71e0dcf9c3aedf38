// Flattening and unflattening Apple events. Both directions work on a small
// context whose first failure wins; every loop checks the failed flag so that
// a bad stream or map ends the operation at once.
#include "core/network/aevt_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/object/number_text.h"

namespace {

// How a descriptor type's data turns into a value.
enum ae_kind_t {
    AE_RAW,     // held as "hex"
    AE_TEXT,    // bytes, no terminator
    AE_CSTR,    // bytes and one zero byte
    AE_INT32,   // signed 32-bit
    AE_INT16,   // signed 16-bit
    AE_INT64,   // signed 64-bit
    AE_BOOL,    // one byte
    AE_CODE,    // a four-character code
    AE_EMPTY,   // no data at all
    AE_LIST,    // list of descriptors
    AE_RECORD,  // keyword -> descriptor
};

// The code holds four characters and the terminator of its literal, though ae_kind compares just
// the four.
struct ae_type_t {
    char code[5];
    ae_kind_t kind;
};

// Both directions look kinds up here, so an added type is decoded and encoded by the same rule.
// obj, rang and insl share the body layout of reco; the decoded map still carries their own code
// under "type", which is how the encoder tells them apart.
constexpr ae_type_t ae_types[] = {
    {"TEXT", AE_TEXT},   {"utxt", AE_TEXT},   {"cstr", AE_CSTR},   {"long", AE_INT32},
    {"magn", AE_INT32},  {"shor", AE_INT16},  {"comp", AE_INT64},  {"bool", AE_BOOL},
    {"type", AE_CODE},   {"enum", AE_CODE},   {"sign", AE_CODE},   {"prop", AE_CODE},
    {"keyw", AE_CODE},   {"true", AE_EMPTY},  {"fals", AE_EMPTY},  {"null", AE_EMPTY},
    {"msng", AE_EMPTY},  {"list", AE_LIST},   {"reco", AE_RECORD}, {"obj ", AE_RECORD},
    {"rang", AE_RECORD}, {"insl", AE_RECORD},
};

ae_kind_t ae_kind(const uint8_t *code)
{
    for (const ae_type_t &t : ae_types)
        if (std::memcmp(t.code, code, 4) == 0)
            return t.kind;
    // A type missing from the table is not an error: its data travels as hex digits and goes back
    // out byte for byte.
    return AE_RAW;
}

// The data size a fixed-size kind must have; -1 for kinds of any size.
int ae_fixed_size(ae_kind_t kind)
{
    switch (kind) {
    case AE_INT32:
    case AE_CODE:
        return 4;
    case AE_INT16:
        return 2;
    case AE_INT64:
        return 8;
    case AE_BOOL:
        return 1;
    case AE_EMPTY:
        return 0;
    default:
        return -1;
    }
}

const char *const ae_magic = "aevt";
const char *const ae_terminator = ";;;;";

uint32_t be32(const uint8_t *p)
{
    // The casts come before the shifts because a plain byte is promoted to int, and shifting 0x80
    // or more left by 24 would not fit in one.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The first four characters of a text, filled up with spaces.
void text_code(const char *text, uint8_t out[4])
{
    // A null text gives four spaces, and a longer one is cut after its fourth character. So "obj"
    // and "obj " produce the same code.
    size_t n = text ? strnlen(text, 4) : 0;
    std::memset(out, ' ', 4);
    if (n)
        std::memcpy(out, text, n);
}

// A template serves both the reader and the writer, which share a failed flag and a message array.
// The array must be a real member array, since sizeof sets the limit on the text. The printf
// attribute stands on a separate declaration because GCC does not take it on a definition.
template <typename Context>
void fail(Context *c, const char *format, ...) __attribute__((format(printf, 2, 3)));

template <typename Context>
void fail(Context *c, const char *format, ...)
{
    // Later failures are mostly consequences of the first, so the message that names the cause is
    // kept.
    if (c->failed)
        return;
    c->failed = true;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(c->message, sizeof c->message, format, ap);
    va_end(ap);
}

// Two digits per byte, high half first: the bytes 0A FF become "0AFF". Size 0 gives an empty
// string, which the encoder turns back into a body of no bytes.
value_t hex_value(ae_reader_t *r, const uint8_t *data, int32_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    char *text = static_cast<char *>(std::malloc((size_t)size * 2 + 1));
    if (!text) {
        fail(r, "out of memory");
        return val_none();
    }
    for (int32_t i = 0; i < size; i++) {
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 15];
    }
    text[2 * size] = 0;
    return value_take_string(text);
}

// Declared ahead because lists and descriptors decode each other in turn.
value_t ae_list_decode(ae_reader_t *r, const uint8_t *data, int32_t size, bool record, int depth);

// One descriptor's value, or none with the reader failed.
value_t ae_descriptor_decode(ae_reader_t *r, const uint8_t *type, const uint8_t *data, int32_t size,
                             int depth)
{
    // Top-level attributes and parameters start at depth 0 and each enclosing list or record adds
    // one. Without the limit the stream itself would decide how far this function and
    // ae_list_decode recurse.
    if (depth > AE_MAX_DEPTH) {
        fail(r, "descriptors nested more than %d deep", AE_MAX_DEPTH);
        return val_none();
    }
    ae_kind_t kind = ae_kind(type);
    int fixed = ae_fixed_size(kind);
    // A size that does not match the type is kept as hex instead of rejected: a "long" of 2 bytes
    // comes out with "hex" and no "data". The fixed-size cases below rely on this check to read
    // their bytes without testing the size again.
    if (fixed >= 0 && size != fixed)
        kind = AE_RAW;

    value_t converted = val_none();
    bool has_data = true;
    switch (kind) {
    case AE_TEXT:
    case AE_CSTR: {
        int32_t n = size;
        if (kind == AE_CSTR && n > 0 && data[n - 1] == 0)
            n--;
        size_t len = strnlen(reinterpret_cast<const char *>(data), (size_t)n);
        char *text = static_cast<char *>(std::malloc(len + 1));
        if (!text) {
            fail(r, "out of memory");
            return val_none();
        }
        std::memcpy(text, data, len);
        text[len] = 0;
        converted = value_take_string(text);
        break;
    }
    case AE_INT32:
        converted = val_int((int32_t)be32(data));
        break;
    case AE_INT16:
        // The cast to 16 bits restores the sign: FF 9C is 65436 unsigned and becomes -100.
        converted = val_int((int16_t)(data[0] << 8 | data[1]));
        break;
    case AE_INT64:
        converted = val_int((int64_t)((uint64_t)be32(data) << 32 | be32(data + 4)));
        break;
    case AE_BOOL:
        // Any nonzero byte counts as true; the encoder writes 1 for it.
        converted = val_bool(data[0] != 0);
        break;
    case AE_CODE: {
        char text[5];
        ae_code_text(data, text);
        converted = val_str(text);
        break;
    }
    case AE_EMPTY:
        // The type alone is the value here, so the map gets neither "data" nor "hex".
        has_data = false;
        break;
    case AE_LIST:
    case AE_RECORD:
        converted = ae_list_decode(r, data, size, kind == AE_RECORD, depth);
        // The failed flag decides, not the returned value, because ae_list_decode has already
        // released whatever it had built.
        if (r->failed)
            return val_none();
        break;
    case AE_RAW:
        break;
    }

    char type_text[5];
    ae_code_text(type, type_text);
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        // The builder was meant to take over the converted value, so without one it has to be
        // freed here.
        value_free(&converted);
        fail(r, "out of memory");
        return val_none();
    }
    value_map_builder_put(b, "type", val_str(type_text));
    if (kind == AE_RAW) {
        value_t hex = hex_value(r, data, size);
        if (r->failed) {
            // Finishing the builder and freeing the result is how a half-built map is released.
            value_t discard = value_map_builder_finish(b);
            value_free(&discard);
            return val_none();
        }
        value_map_builder_put(b, "hex", hex);
    } else if (has_data) {
        value_map_builder_put(b, "data", converted);
    }
    return value_map_builder_finish(b);
}

// The body starts with an item count and a prefix size, then the prefix, then the items. Prefix 0
// means every item carries its own type and length, 4 means they share a type, and 8 or more means
// they share type and length. A record item also has a keyword in front. The reader's failed flag
// reports errors, and partial results are freed before returning.
value_t ae_list_decode(ae_reader_t *r, const uint8_t *data, int32_t size, bool record, int depth)
{
    if (size < 8) {
        fail(r, "a %s descriptor is shorter than its header", record ? "record" : "list");
        return val_none();
    }
    uint32_t count = be32(data);
    uint32_t prefix = be32(data + 4);
    if (prefix != 0 && prefix != 4 && prefix < 8) {
        fail(r, "illegal factoring prefix size %u", prefix);
        return val_none();
    }
    // The subtraction cannot wrap, because sizes under 8 were refused above. This check also
    // covers the reads of the shared type and length that follow.
    if (prefix > (uint32_t)size - 8) {
        fail(r, "factoring prefix runs past the descriptor");
        return val_none();
    }
    if (count > AE_MAX_ITEMS) {
        fail(r, "implausible item count %u", count);
        return val_none();
    }
    const uint8_t *common_type = prefix >= 4 ? data + 8 : nullptr;
    int64_t common_length = 0;
    if (prefix >= 8) {
        uint32_t raw = be32(data + 12);
        if (raw & 0x80000000u) {
            fail(r, "negative factored item length");
            return val_none();
        }
        common_length = raw;
    }

    // Items begin on an even offset, so an odd prefix is rounded up. With size 17 and prefix 9,
    // start is 18, one past the end, which is why room is clamped to 0 below.
    int64_t start = 8 + (int64_t)((prefix + 1) & ~1u);
    // The fewest bytes an item can take, used to refuse impossible counts before any item is
    // decoded. An unfactored record item needs 4 + 4 + 4 = 12, so a 40-byte body with 32 bytes of
    // room cannot hold 3 items, as 36 exceeds 32.
    int64_t smallest = (record ? 4 : 0) + (prefix == 0 ? 4 : 0) + (prefix >= 8 ? common_length : 4);
    int64_t room = start > size ? 0 : size - start;
    // Items with a shared length of 0 and no keyword take no space, so the room cannot limit them;
    // the count is then capped at the body size plus 256.
    if (smallest == 0 ? count > (int64_t)size + 256 : (int64_t)count * smallest > room) {
        fail(r, "item count %u exceeds the descriptor's %d bytes", count, size);
        return val_none();
    }

    value_map_builder_t *map = record ? value_map_builder_new() : nullptr;
    value_t *items = nullptr;
    size_t item_count = 0, capacity = 0;
    if (record && !map) {
        fail(r, "out of memory");
        return val_none();
    }

    int64_t offset = start;
    for (uint32_t i = 0; i < count && !r->failed; i++) {
        int64_t item_start = offset;
        // This can be -1 when the previous item was odd-sized and ended the body without a pad
        // byte. The checks below then fail the item before anything is read.
        int64_t remaining = size - offset;
        char keyword[5] = "";
        if (record) {
            if (remaining < 4) {
                fail(r, "record item %u has no keyword", i);
                break;
            }
            ae_code_text(data + offset, keyword);
            offset += 4;
            remaining -= 4;
        }
        const uint8_t *type = common_type;
        if (prefix == 0) {
            if (remaining < 4) {
                fail(r, "item %u has no type", i);
                break;
            }
            type = data + offset;
            offset += 4;
            remaining -= 4;
        }
        int64_t length = common_length;
        if (prefix < 8) {
            if (remaining < 4) {
                fail(r, "item %u has no length", i);
                break;
            }
            // The signed cast turns a length with its top bit set into a negative number, which
            // the range check below refuses.
            length = (int32_t)be32(data + offset);
            offset += 4;
            remaining -= 4;
        }
        if (length < 0 || length > remaining) {
            fail(r, "item %u claims %d bytes but only %d remain", i, (int)length, (int)remaining);
            break;
        }
        value_t item = ae_descriptor_decode(r, type, data + offset, (int32_t)length, depth + 1);
        if (r->failed)
            break;
        if (record) {
            value_map_builder_put(map, keyword, item);
        } else if (!value_list_append(&items, &item_count, &capacity, item)) {
            fail(r, "out of memory decoding a list");
            break;
        }
        // Padding is worked out over the whole item, including its keyword, type and length. An
        // item with its own type and length and 5 data bytes takes 4 + 4 + 5 = 13 and the next
        // starts 14 further on. A total of 1 arises just with a shared length of 1, and such items
        // are packed without padding.
        int64_t total = offset - item_start + length;
        offset = item_start + (total == 1 ? 1 : (total + 1) & ~(int64_t)1);
    }

    if (record) {
        // The builder is finished even after a failure, since that is what makes the entries so
        // far a value that can be freed.
        value_t result = value_map_builder_finish(map);
        if (r->failed)
            value_free(&result);
        return result;
    }
    // The list is built on failure too, so that value_free can release the items gathered so far.
    value_t result = val_list(items, item_count);
    if (r->failed)
        value_free(&result);
    return result;
}

// ---- Writing ------------------------------------------------------------------

bool writer_room(ae_writer_t *w, bool fits)
{
    // Once the writer has failed, nothing more is written, so callers may chain several puts and
    // look at the flag once.
    if (w->failed)
        return false;
    if (!fits)
        fail(w, "the event does not fit in %d bytes", w->capacity);
    return fits;
}

void put_u32(ae_writer_t *w, uint32_t v)
{
    // The comparison is signed on purpose: a capacity below 4 makes the right side negative and
    // the put is refused.
    if (!writer_room(w, w->written <= w->capacity - 4))
        return;
    uint8_t *p = w->out + w->written;
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
    w->written += 4;
}

void put_byte(ae_writer_t *w, uint8_t v)
{
    if (!writer_room(w, w->written < w->capacity))
        return;
    w->out[w->written++] = v;
}

void ae_writer_put_code(ae_writer_t *w, const char *text)
{
    if (!writer_room(w, w->written <= w->capacity - 4))
        return;
    text_code(text, w->out + w->written);
    w->written += 4;
}

void ae_writer_put_bytes(ae_writer_t *w, const void *bytes, size_t count)
{
    // Comparing with the space left, not adding count to written, avoids overflow for a huge
    // count. The difference is not negative because written stays within capacity.
    if (!writer_room(w, count <= (size_t)(w->capacity - w->written)))
        return;
    if (count)
        std::memcpy(w->out + w->written, bytes, count);
    w->written += (int32_t)count;
}

void ae_list_encode(ae_writer_t *w, const value_t *body, bool record, int depth);

// Writes type, length and body, in the shape ae_descriptor_decode reads. The caller puts the
// keyword first where there is one.
void ae_descriptor_encode(ae_writer_t *w, const value_t *descriptor, int depth)
{
    const value_t *type_value = value_map_get(descriptor, "type");
    if (!type_value || type_value->kind != VK_STRING) {
        fail(w, "a descriptor has no type");
        return;
    }
    const char *type_text = type_value->s;
    uint8_t code[4];
    text_code(type_text, code);
    char type[5];
    std::memcpy(type, code, 4);
    type[4] = 0;
    ae_writer_put_code(w, type_text);
    // The length is unknown until the body is written, so a zero holds its place and is
    // overwritten at the end.
    int32_t length_at = w->written;
    put_u32(w, 0);
    if (w->failed)
        return;
    if (depth > AE_MAX_DEPTH) {
        fail(w, "descriptors nested more than %d deep", AE_MAX_DEPTH);
        return;
    }

    const value_t *hex = value_map_get(descriptor, "hex");
    const value_t *data = value_map_get(descriptor, "data");
    ae_kind_t kind = ae_kind(code);
    // Hex takes precedence over both "data" and the type's own rule. That is what lets a "long" of
    // the wrong size, decoded as hex, be written back unchanged.
    if (hex) {
        const char *digits = hex->kind == VK_STRING ? hex->s : nullptr;
        // A hex entry that is not a string gets the count 1, so the odd-count check refuses it
        // before digits, which is null then, is used.
        size_t n = digits ? std::strlen(digits) : 1;
        if (n % 2) {
            fail(w, "the hex body of a '%s' descriptor has an odd digit count", type);
            return;
        }
        for (size_t i = 0; i < n && !w->failed; i += 2) {
            int hi = number_hex_digit(digits[i]), lo = number_hex_digit(digits[i + 1]);
            if (hi < 0 || lo < 0) {
                fail(w, "'%c%c' is not a hex byte", digits[i], digits[i + 1]);
                return;
            }
            put_byte(w, (uint8_t)(hi << 4 | lo));
        }
    } else if (kind == AE_EMPTY) {
        // no data
    } else if (!data) {
        fail(w, "a '%s' descriptor carries neither data nor hex", type);
        return;
    } else {
        switch (kind) {
        case AE_TEXT:
        case AE_CSTR: {
            const char *text = data->kind == VK_STRING ? data->s : nullptr;
            if (text)
                ae_writer_put_bytes(w, text, std::strlen(text));
            if (kind == AE_CSTR)
                put_byte(w, 0);
            break;
        }
        case AE_INT32:
            put_u32(w, (uint32_t)value_to_int(data, nullptr));
            break;
        case AE_INT16: {
            uint16_t v = (uint16_t)value_to_int(data, nullptr);
            put_byte(w, (uint8_t)(v >> 8));
            put_byte(w, (uint8_t)v);
            break;
        }
        case AE_INT64: {
            uint64_t v = (uint64_t)value_to_int(data, nullptr);
            put_u32(w, (uint32_t)(v >> 32));
            put_u32(w, (uint32_t)v);
            break;
        }
        case AE_BOOL:
            put_byte(w, value_truthy(data) ? 1 : 0);
            break;
        case AE_CODE:
            ae_writer_put_code(w, data->kind == VK_STRING ? data->s : nullptr);
            break;
        case AE_LIST:
            if (data->kind != VK_LIST) {
                fail(w, "a 'list' descriptor needs a list body");
                return;
            }
            ae_list_encode(w, data, false, depth);
            break;
        case AE_RECORD:
            if (data->kind != VK_MAP) {
                fail(w, "a '%s' descriptor needs a record body", type);
                return;
            }
            ae_list_encode(w, data, true, depth);
            break;
        default:
            // Reached by types outside the table: with "data" alone there is no rule for turning
            // the value into bytes.
            fail(w, "cannot encode a '%s' descriptor without a hex body", type);
            return;
        }
    }
    if (w->failed)
        return;
    // The 4 bytes of the length field itself are left out. For TEXT "abc" at the start of a
    // buffer, length_at is 4 and written is 11, giving 3.
    uint32_t length = (uint32_t)(w->written - length_at - 4);
    uint8_t *p = w->out + length_at;
    p[0] = (uint8_t)(length >> 24);
    p[1] = (uint8_t)(length >> 16);
    p[2] = (uint8_t)(length >> 8);
    p[3] = (uint8_t)length;
    // The pad byte comes after the length is fixed, so it is not counted in this descriptor. It
    // does count in the length of a list or record around it.
    if (length & 1)
        put_byte(w, 0);
}

void ae_list_encode(ae_writer_t *w, const value_t *body, bool record, int depth)
{
    // The caller has already checked that the body is a list or a map, so the matching member can
    // be read.
    uint64_t count = record ? body->map.count : body->list.count;
    if (!writer_room(w, w->written <= w->capacity - 8))
        return;
    put_u32(w, (uint32_t)count);
    // A prefix size of 0: nothing is factored out, and every item is written with its own type and
    // length.
    put_u32(w, 0);
    for (uint64_t i = 0; i < count && !w->failed; i++) {
        if (record) {
            ae_writer_put_code(w, body->map.entries[i].key);
            ae_descriptor_encode(w, &body->map.entries[i].value, depth + 1);
        } else {
            ae_descriptor_encode(w, &body->list.items[i], depth + 1);
        }
    }
}

void discard(value_map_builder_t *builder)
{
    value_t v = value_map_builder_finish(builder);
    value_free(&v);
}

}  // namespace

void ae_code_text(const uint8_t *code, char out[5])
{
    int n = 0;
    // Stops at a zero byte but keeps trailing spaces, so "obj " stays four characters long.
    while (n < 4 && code[n])
        n++;
    std::memcpy(out, code, (size_t)n);
    out[n] = 0;
}

// ---- Decoding --------------------------------------------------------------------

value_t ae_stream_decode(const char *cls, const char *id, const uint8_t *stream, int32_t size)
{
    // The reader carries the failure out of the nested decoding calls; the offset into the stream
    // is kept locally.
    ae_reader_t r{stream, size, false, ""};
    value_map_builder_t *event = value_map_builder_new();
    value_map_builder_t *attrs = value_map_builder_new();
    if (!event || !attrs) {
        discard(event);
        discard(attrs);
        return val_error("malformed Apple event: %s", "out of memory");
    }
    value_map_builder_put(event, "class", val_str(cls ? cls : "????"));
    value_map_builder_put(event, "id", val_str(id ? id : "????"));

    // An empty stream is accepted and gives an event with class, id and an empty attrs map. Any
    // other needs the header and the terminator.
    if (size > 0) {
        int64_t offset = 0;
        bool terminated = false;
        if (size >= 8 && std::memcmp(stream, ae_magic, 4) == 0) {
            offset = 8;
            uint32_t version = be32(stream + 4);
            if (version != AE_STREAM_VERSION)
                fail(&r, "unsupported AETF version 0x%08X", version);
        } else {
            fail(&r, "the stream does not start with an %s header", ae_magic);
        }
        while (!r.failed && offset < size) {
            if (size - offset < 4) {
                fail(&r, "the stream ends inside a descriptor at offset %d", (int)offset);
                break;
            }
            const uint8_t *at = stream + offset;
            // Tested before the 12-byte check because the terminator is just 4 bytes long and, in
            // an event without parameters, is the last thing in the stream.
            if (std::memcmp(at, ae_terminator, 4) == 0) {
                if (terminated) {
                    fail(&r, "a second meta-section terminator at offset %d", (int)offset);
                    break;
                }
                terminated = true;
                offset += 4;
                continue;
            }
            if (size - offset < 12) {
                fail(&r, "the stream ends inside a descriptor at offset %d", (int)offset);
                break;
            }
            uint32_t length = be32(at + 8);
            // No message is set here: offset is still below size, so the check after the loop
            // reports the rest as trailing bytes.
            if (length & 0x80000000u)
                break;
            if (length > size - offset - 12) {
                fail(&r, "the stream ends inside a descriptor at offset %d", (int)(offset + 12));
                break;
            }
            value_t descriptor = ae_descriptor_decode(&r, at + 4, at + 12, (int32_t)length, 0);
            if (r.failed)
                break;
            char keyword[5];
            ae_code_text(at, keyword);
            // The terminator divides the stream: descriptors before it are attributes, those after
            // it are parameters stored directly in the event map.
            value_map_builder_put(terminated ? event : attrs, keyword, descriptor);
            // The 12 bytes are keyword, type and length; the data is rounded up to even, so 3 data
            // bytes advance the offset by 16. The last descriptor needs its pad byte too, or the
            // offset ends one past size and the stream is refused.
            offset += 12 + (((int64_t)length + 1) & ~(int64_t)1);
        }
        if (!r.failed && offset != size)
            fail(&r, "%d trailing bytes after the last parameter", (int)(size - offset));
        if (!r.failed && !terminated)
            fail(&r, "the stream ends without a '%s' meta-section terminator", ae_terminator);
    }

    if (r.failed) {
        discard(event);
        discard(attrs);
        return val_error("malformed Apple event: %s", r.message);
    }
    value_map_builder_put(event, "attrs", value_map_builder_finish(attrs));
    return value_map_builder_finish(event);
}

// ---- Encoding --------------------------------------------------------------------

int32_t ae_stream_encode(const value_t *event, uint8_t *out, int32_t capacity, char *message,
                         size_t message_size)
{
    // A negative capacity counts as 0, so the first put fails cleanly and the arithmetic on the
    // space left stays valid.
    ae_writer_t w{out, capacity < 0 ? 0 : capacity, 0, false, ""};
    if (!event || event->kind != VK_MAP || !out) {
        fail(&w, "an event must be a map with class, id and parameters");
    } else {
        ae_writer_put_code(&w, ae_magic);
        put_u32(&w, AE_STREAM_VERSION);
        const value_t *attrs = value_map_get(event, "attrs");
        if (attrs && attrs->kind == VK_MAP)
            for (uint64_t i = 0; i < attrs->map.count && !w.failed; i++) {
                ae_writer_put_code(&w, attrs->map.entries[i].key);
                ae_descriptor_encode(&w, &attrs->map.entries[i].value, 0);
            }
        // Written even when there are no attributes, since ae_stream_decode refuses a stream
        // without it.
        ae_writer_put_code(&w, ae_terminator);
        for (uint64_t i = 0; i < event->map.count && !w.failed; i++) {
            const value_map_entry_t &e = event->map.entries[i];
            // Class and id are not part of the stream; ae_stream_decode takes them as arguments.
            // The attributes were already written ahead of the terminator.
            if (!std::strcmp(e.key, "class") || !std::strcmp(e.key, "id") ||
                !std::strcmp(e.key, "attrs"))
                continue;
            if (e.value.kind != VK_MAP) {
                fail(&w, "parameter '%s' is not a descriptor", e.key);
                break;
            }
            ae_writer_put_code(&w, e.key);
            ae_descriptor_encode(&w, &e.value, 0);
        }
    }
    if (!w.failed)
        return w.written;
    // The caller's buffer is touched on failure alone, and some bytes may already be in out by
    // then.
    if (message && message_size)
        std::snprintf(message, message_size, "%s", w.message);
    return -1;
}

// ---- Event maps ------------------------------------------------------------------

bool ae_event_codes(const value_t *event, char cls[5], char id[5])
{
    const value_t *c = value_map_get(event, "class");
    const value_t *i = value_map_get(event, "id");
    if (!c || !i || c->kind != VK_STRING || i->kind != VK_STRING)
        return false;
    // Pads with spaces or cuts to exactly four characters: "ae" becomes "ae" and two spaces,
    // "coreX" becomes "core". Both outputs are left untouched when the function returns false.
    std::snprintf(cls, 5, "%-4.4s", c->s);
    std::snprintf(id, 5, "%-4.4s", i->s);
    return true;
}

// Takes ownership of value on every path, failures included. The event is rebuilt as a copy and
// replaced at the very end, so a failure leaves the caller's event as it was.
bool ae_event_set_attr(value_t *event, const char *keyword, value_t value)
{
    if (!event || event->kind != VK_MAP || !keyword) {
        value_free(&value);
        return false;
    }
    value_map_builder_t *attrs = value_map_builder_new();
    if (!attrs) {
        value_free(&value);
        return false;
    }
    const value_t *old = value_map_get(event, "attrs");
    if (old && old->kind == VK_MAP)
        for (uint64_t i = 0; i < old->map.count; i++)
            value_map_builder_put(attrs, old->map.entries[i].key,
                                  value_dup(&old->map.entries[i].value));
    value_map_builder_put(attrs, keyword, value);
    value_t attr_map = value_map_builder_finish(attrs);
    if (attr_map.kind != VK_MAP) {
        value_free(&attr_map);
        return false;
    }

    value_map_builder_t *copy = value_map_builder_new();
    if (!copy) {
        value_free(&attr_map);
        return false;
    }
    bool placed = false;
    for (uint64_t i = 0; i < event->map.count; i++) {
        const value_map_entry_t &e = event->map.entries[i];
        // The new attributes go where the old ones stood, keeping the order of the entries. A
        // further "attrs" entry would match neither branch and is dropped.
        if (!std::strcmp(e.key, "attrs") && !placed) {
            value_map_builder_put(copy, "attrs", attr_map);
            placed = true;
        } else if (std::strcmp(e.key, "attrs")) {
            value_map_builder_put(copy, e.key, value_dup(&e.value));
        }
    }
    if (!placed)
        value_map_builder_put(copy, "attrs", attr_map);
    value_t result = value_map_builder_finish(copy);
    if (result.kind != VK_MAP) {
        value_free(&result);
        return false;
    }
    value_free(event);
    *event = result;
    return true;
}

int64_t ae_event_errn(const value_t *event)
{
    const value_t *data = value_map_get(value_map_get(event, "errn"), "data");
    // The result 0 covers both an error number of 0 and an errn without "data", such as one held
    // as hex because its size did not fit its type.
    return data ? value_to_int(data, nullptr) : 0;
}
