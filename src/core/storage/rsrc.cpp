/*
 * Parses a resource fork into arrays of types and resources whose data pointers lead into the
 * caller's buffer, then answers lookups by linear search over them. Parsing goes down from the
 * header to the type list to each reference, and the first check that fails sends its fixed text
 * back up to rsrc_parse, which frees the half-built map. Compressed resources are expanded only
 * when rsrc_load first meets them, so a load may change the map. The remaining functions turn type
 * codes, ids and attributes into text, or text back into codes and ids.
 */
#include "core/storage/rsrc.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/codec.h"
#include "core/storage/bigendian.h"
#include "core/storage/macroman.h"
#include "core/storage/util.h"

namespace {

constexpr uint32_t kMethodDcmp = 18;  // the codec table's "dcmp" row
// Limits one expanded resource; the next constant limits all the copies a map holds together.
constexpr uint64_t kMaxDecoded = 16777216;
constexpr uint64_t kMaxDecodedTotal = 67108864;
constexpr uint8_t kCompressedTag[4] = {0xA8, 0x9F, 0x65, 0x72};
constexpr size_t kRefSize = 12;
// Room for the 63 bytes a resource name can have, at six characters each when escaped, and the
// terminator.
constexpr size_t kJsonName = 379;

// The fork's areas; every offset below is checked against them in 64 bits,
// so no field can send a read outside the buffer.
struct fork_t {
    const uint8_t *base;
    // data and map count from base, but types and names count from the start of the map.
    uint64_t data, data_len, map, map_len, types, names;
};

const char *parse_resource(const fork_t &f, const uint8_t *ref, rsrc_resource_t *r)
{
    r->id = int16_t(storage_be16(ref));
    uint32_t name_offset = storage_be16(ref + 2);
    r->attributes = ref[4];
    uint64_t offset = storage_be24(ref + 5);
    // Makes sure the four length bytes are there before they are read.
    if (offset + 4 > f.data_len)
        return "resource data offset out of range";
    uint64_t length = storage_be32(f.base + f.data + offset);
    if (offset + 4 + length > f.data_len)
        return "resource data length out of range";
    r->data = f.base + f.data + offset + 4;
    r->length = size_t(length);
    // 0xFFFF means no name; the name stays empty from calloc.
    if (name_offset != 0xFFFF) {
        uint64_t at = f.names + name_offset;
        // The length byte is read only once at is known to be inside the map. In a map of 100
        // bytes, a name at 95 may have 4 bytes (95 + 1 + 4 = 100), not 5.
        if (at >= f.map_len || at + 1 + f.base[f.map + at] > f.map_len)
            return "name list out of range";
        macroman_to_utf8(f.base + f.map + at + 1, f.base[f.map + at], r->name, sizeof(r->name));
    }
    return nullptr;
}

const char *parse_types(const fork_t &f, rsrc_map_t *map)
{
    const uint8_t *list = f.base + f.map + f.types;
    uint32_t field = storage_be16(list);
    // Counts are stored less one, so 0xFFFF stands for no types at all and 0 for one.
    if (field == 0xFFFF)
        return nullptr;
    size_t count = size_t(field) + 1;
    if (f.types + 2 + 8 * uint64_t(count) > f.map_len)
        return "type table out of range";
    // Zeroed, so that rsrc_map_free can walk a map whose parsing stopped halfway: types not
    // reached have no resources.
    map->types = static_cast<rsrc_type_t *>(calloc(count, sizeof(rsrc_type_t)));
    if (!map->types)
        return "out of memory";
    map->type_count = count;
    for (size_t i = 0; i < count; i++) {
        const uint8_t *entry = list + 2 + 8 * i;
        rsrc_type_t &type = map->types[i];
        type.code = storage_be32(entry);
        size_t n = size_t(storage_be16(entry + 4)) + 1;
        // Reference lists are placed from the start of the type list, not of the map.
        uint64_t refs = f.types + storage_be16(entry + 6);
        if (refs + kRefSize * uint64_t(n) > f.map_len)
            return "ref list out of range";
        type.resources = static_cast<rsrc_resource_t *>(calloc(n, sizeof(rsrc_resource_t)));
        if (!type.resources)
            return "out of memory";
        // Set before the entries are parsed, which is harmless to the free because their decoded
        // pointers are still null.
        type.count = n;
        for (size_t k = 0; k < n; k++) {
            const char *message =
                parse_resource(f, f.base + f.map + refs + kRefSize * k, &type.resources[k]);
            if (message)
                return message;
        }
    }
    return nullptr;
}

const char *parse_fork(const uint8_t *buffer, size_t length, rsrc_map_t *map)
{
    if (!buffer || length < 16)
        return "fork too small for header";
    // The header stores both offsets before both lengths, hence 8 read ahead of 4.
    fork_t f = {buffer,
                storage_be32(buffer),
                storage_be32(buffer + 8),
                storage_be32(buffer + 4),
                storage_be32(buffer + 12),
                0,
                0};
    if (f.data + f.data_len > length)
        return "data area out of range";
    if (f.map + f.map_len > length)
        return "map area out of range";
    // Covers the fixed fields read below, at 22, 24 and 26.
    if (f.map_len < 30)
        return "map area too small";
    const uint8_t *m = buffer + f.map;
    map->attributes = uint16_t(storage_be16(m + 22));
    f.types = storage_be16(m + 24);
    f.names = storage_be16(m + 26);
    if (f.types + 2 > f.map_len)
        return "type-list offset out of range";
    // An offset equal to the map's length passes, as a fork without names may have it;
    // parse_resource refuses any name looked up there.
    if (f.names > f.map_len)
        return "name-list offset out of range";
    return parse_types(f, map);
}

// Of resources with the same id, the first in map order wins. A null map acts as an empty one.
rsrc_resource_t *find(rsrc_map_t *map, uint32_t type, int16_t id)
{
    for (size_t i = 0; map && i < map->type_count; i++) {
        if (map->types[i].code != type)
            continue;
        for (size_t k = 0; k < map->types[i].count; k++)
            if (map->types[i].resources[k].id == id)
                return &map->types[i].resources[k];
        return nullptr;  // only the first type of that code is searched
    }
    return nullptr;
}

// Picks the first type of a code, as find does, so counts and ids listed agree with what a load
// can reach.
const rsrc_type_t *find_type(const rsrc_map_t *map, uint32_t type)
{
    for (size_t i = 0; map && i < map->type_count; i++)
        if (map->types[i].code == type)
            return &map->types[i];
    return nullptr;
}

// Expands a compressed resource once; a failure or an over-budget copy
// leaves the stored bytes to be served.
void expand(rsrc_map_t *map, rsrc_resource_t *r)
{
    // Set before any attempt, so a resource that fails to expand is not decoded again on each
    // load.
    r->examined = true;
    if (!(r->attributes & RSRC_ATTR_COMPRESSED) || r->length < 4 ||
        std::memcmp(r->data, kCompressedTag, 4) != 0)
        return;
    size_t out_len = 0;
    int status = 0;
    uint8_t *out =
        codec_decode_alloc(kMethodDcmp, r->data, r->length, kMaxDecoded, &out_len, &status);
    if (!out)
        return;
    // With 60 MB already held, a 10 MB copy would pass the 64 MB total: it is dropped, and this
    // resource is served as stored from then on.
    if (map->decoded_total + out_len > kMaxDecodedTotal) {
        free(out);
        return;
    }
    // The map owns the copy from here; rsrc_map_free releases it.
    r->decoded = out;
    r->decoded_length = out_len;
    map->decoded_total += out_len;
}

// The order here is the order in the JSON, and all eight bits have a row, so no set bit goes
// unreported.
constexpr struct {
    uint8_t bit;
    const char *name;
} kAttributeNames[] = {
    {RSRC_ATTR_SYSHEAP, "sysheap"},       {RSRC_ATTR_PURGEABLE, "purgeable"},
    {RSRC_ATTR_LOCKED, "locked"},         {RSRC_ATTR_PROTECTED, "protected"},
    {RSRC_ATTR_PRELOAD, "preload"},       {RSRC_ATTR_CHANGED, "changed"},
    {RSRC_ATTR_COMPRESSED, "compressed"}, {0x80, "reserved_0x80"},
};

// Appends a formatted piece; false once the buffer is full.
__attribute__((format(printf, 4, 5))) bool put(char *buffer, size_t size, size_t *at,
                                               const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buffer + *at, size - *at, fmt, args);
    va_end(args);
    // vsnprintf returns the length it wanted without the terminator, so with 10 bytes left a piece
    // of 9 fits and one of 10 is cut. *at then stays where it was.
    if (n < 0 || size_t(n) >= size - *at)
        return false;
    *at += size_t(n);
    return true;
}

}  // namespace

rsrc_map_t *rsrc_parse(const uint8_t *buffer, size_t length, const char **message)
{
    auto *map = static_cast<rsrc_map_t *>(calloc(1, sizeof(rsrc_map_t)));
    const char *failure = map ? parse_fork(buffer, length, map) : "out of memory";
    if (message)
        *message = failure;
    if (failure) {
        // Also reached with a null map when calloc failed.
        rsrc_map_free(map);
        return nullptr;
    }
    return map;
}

// Frees the decoded copies but not data, which belongs to the fork buffer. Pointers given out by
// rsrc_load into those copies or to names end here.
void rsrc_map_free(rsrc_map_t *map)
{
    if (!map)
        return;
    for (size_t i = 0; i < map->type_count; i++) {
        for (size_t k = 0; k < map->types[i].count; k++)
            free(map->types[i].resources[k].decoded);
        free(map->types[i].resources);
    }
    free(map->types);
    free(map);
}

size_t rsrc_type_count(const rsrc_map_t *map)
{
    return map ? map->type_count : 0;
}

const rsrc_type_t *rsrc_type_at(const rsrc_map_t *map, size_t index)
{
    return map && index < map->type_count ? &map->types[index] : nullptr;
}

size_t rsrc_count_of_type(const rsrc_map_t *map, uint32_t type)
{
    const rsrc_type_t *t = find_type(map, type);
    return t ? t->count : 0;
}

// 0 is a valid id too, so a caller tells absence by rsrc_count_of_type.
int16_t rsrc_id_at(const rsrc_map_t *map, uint32_t type, size_t index)
{
    const rsrc_type_t *t = find_type(map, type);
    return t && index < t->count ? t->resources[index].id : 0;
}

int rsrc_load(rsrc_map_t *map, uint32_t type, int16_t id, const uint8_t **data, size_t *length,
              const char **name, uint8_t *attributes)
{
    rsrc_resource_t *r = find(map, type, id);
    if (!r)
        return -ENOENT;
    if (!r->examined)
        expand(map, r);
    // A compressed resource that could not be expanded gives its stored bytes with a return of 0;
    // its attributes still have the compressed bit.
    if (data)
        *data = r->decoded ? r->decoded : r->data;
    if (length)
        *length = r->decoded ? r->decoded_length : r->length;
    if (name)
        *name = r->name;
    if (attributes)
        *attributes = r->attributes;
    return 0;
}

void rsrc_type_to_utf8(uint32_t type, char *buffer, size_t size)
{
    // Taken apart by shifts, so the text is the same whatever the host's byte order.
    const uint8_t code[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8),
                             uint8_t(type)};
    macroman_to_utf8(code, 4, buffer, size);
}

int rsrc_type_from_utf8(const char *text, uint32_t *type)
{
    uint8_t code[4];
    // Trailing spaces count: "snd " is a code, "snd" is refused.
    if (!type || utf8_to_macroman(text, code, sizeof(code)) != 4)
        return -EINVAL;
    *type = storage_be32(code);
    return 0;
}

void rsrc_format_id(int16_t id, char *buffer, size_t size)
{
    if (buffer && size)
        snprintf(buffer, size, "%d", int(id));
}

int rsrc_parse_id(const char *text, int16_t *id)
{
    if (!text || !*text || !id)
        return -EINVAL;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long value = strtol(text, &end, 10);
    // *end catches both "12x" and text with no digits, where end stays at the start.
    if (errno || *end || value < INT16_MIN || value > INT16_MAX)
        return -EINVAL;
    *id = int16_t(value);
    return 0;
}

int rsrc_info_json(const char *name, uint8_t attributes, size_t size, char *buffer,
                   size_t buffer_size)
{
    char escaped[kJsonName];
    // The name is escaped before anything is written, so a failure here leaves the buffer
    // untouched.
    if (!buffer || !buffer_size || util_json_escape(name, escaped, sizeof(escaped)) < 0)
        return -EINVAL;
    size_t at = 0;
    bool ok = put(buffer, buffer_size, &at, "{\"name\":\"%s\",\"attrs\":[", escaped);
    bool first = true;
    for (const auto &a : kAttributeNames) {
        if (!(attributes & a.bit))
            continue;
        // Once a piece does not fit, ok skips the rest, so no later piece lands after a gap.
        // Attributes 0x21 give "purgeable","compressed".
        ok = ok && put(buffer, buffer_size, &at, "%s\"%s\"", first ? "" : ",", a.name);
        first = false;
    }
    ok = ok && put(buffer, buffer_size, &at, "],\"size\":%zu}\n", size);
    // The length leaves out the terminator. On failure the buffer may hold the beginning of the
    // text.
    return ok ? int(at) : -EINVAL;
}
