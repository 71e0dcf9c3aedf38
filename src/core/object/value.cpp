// Construction, ownership, copying and conversion of dynamic values.
#include "core/object/value.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

namespace {

// Stands in for the text of a string or error value whose own text could not
// be allocated, so that such a value still reads as an error and frees safely.
char k_oom_text[] = "out of memory";

// Builds a string or error value around text; text is taken, NULL means the
// allocation failed.
value_t text_value(uint32_t kind, char *text)
{
    // A caller that asks for VK_STRING can get VK_ERROR back, so the kind is what reveals a failed
    // allocation.
    value_t v = val_none();
    if (!text) {
        v.kind = VK_ERROR;
        v.err = k_oom_text;
        return v;
    }
    v.kind = kind;
    if (kind == VK_STRING)
        v.s = text;
    else
        v.err = text;
    return v;
}

// NULL is copied as "", which leaves a NULL result with one meaning: the allocation failed.
char *copy_text(const char *text)
{
    return strdup(text ? text : "");
}

// The fallback text is static and may be shared by several values, so it is recognised by address
// and kept away from free.
void free_text(char *text)
{
    if (text != k_oom_text)
        std::free(text);
}

// Capacity growth shared by the map builder and list appends.
bool grow(void **array, uint64_t count, uint64_t *capacity, size_t element_size)
{
    if (count + 1 <= *capacity)
        return true;
    uint64_t cap = *capacity == 0 ? 8 : *capacity * 2;
    // realloc leaves the old block valid when it fails, so the result goes to p first and the
    // caller's array and capacity stay usable.
    void *p = std::realloc(*array, cap * element_size);
    if (!p)
        return false;
    *array = p;
    *capacity = cap;
    return true;
}

}  // namespace

value_t value_take_string(char *text)
{
    return text_value(VK_STRING, text);
}

// Clearing the whole record, union included, lets the other constructors set a few fields and rely
// on the rest being zero or NULL.
value_t val_none(void)
{
    value_t v;
    std::memset(&v, 0, sizeof v);
    return v;
}

value_t val_bool(int b)
{
    value_t v = val_none();
    v.kind = VK_BOOL;
    v.width = 1;
    v.b = b ? 1 : 0;
    return v;
}

value_t val_int(int64_t x)
{
    value_t v = val_none();
    v.kind = VK_INT;
    v.width = 8;
    v.i = x;
    return v;
}

value_t val_uint(uint8_t width, uint64_t x)
{
    value_t v = val_none();
    v.kind = VK_UINT;
    v.width = width;
    v.u = x;
    return v;
}

value_t val_float(double x)
{
    value_t v = val_none();
    v.kind = VK_FLOAT;
    v.width = 8;
    v.f = x;
    return v;
}

value_t val_str(const char *text)
{
    return text_value(VK_STRING, copy_text(text));
}

value_t val_bytes(const void *data, size_t length)
{
    value_t v = val_none();
    v.kind = VK_BYTES;
    if (length == 0)
        return v;
    // Tested after the zero-length return, so NULL with length 0 is a valid request for empty
    // bytes.
    if (!data)
        return val_error("val_bytes: NULL source for %zu bytes", length);
    v.bytes.data = static_cast<uint8_t *>(std::malloc(length));
    // len is set after the copy, so this path returns data NULL with len 0, not a length with
    // nothing behind it.
    if (!v.bytes.data)
        return v;
    std::memcpy(v.bytes.data, data, length);
    v.bytes.len = length;
    return v;
}

static value_t val_verror(const char *fmt, va_list ap)
{
    char buf[512];
    buf[0] = '\0';
    if (fmt) {
        // vsnprintf returns the length the full message needs, so 512 or more means it was cut.
        // The bytes written at 508 are three dots and the terminator: a 600-character message ends
        // up 511 long.
        int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
        if (n < 0)
            buf[0] = '\0';
        else if (static_cast<size_t>(n) >= sizeof buf)
            std::memcpy(buf + 508, "...", 4);
    }
    return text_value(VK_ERROR, copy_text(buf));
}

// fmt is read as a printf format, so text that may hold a % sign belongs in a "%s" argument or in
// val_error_text.
value_t val_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    value_t v = val_verror(fmt, ap);
    va_end(ap);
    return v;
}

value_t val_error_text(const char *text)
{
    return text_value(VK_ERROR, copy_text(text));
}

// The index is stored unchecked, so a reader must compare it with count before using a label. The
// table must outlive the value and its copies, because value_dup copies just the pointer.
value_t val_enum(int32_t index, const char *const *labels, size_t count)
{
    value_t v = val_none();
    v.kind = VK_ENUM;
    v.en.index = index;
    v.en.labels = labels;
    v.en.count = count;
    return v;
}

// value_free later passes the array to free, so it must come from the malloc family, or be NULL
// with count 0.
value_t val_list(value_t *items, size_t count)
{
    value_t v = val_none();
    v.kind = VK_LIST;
    v.list.items = items;
    v.list.count = count;
    return v;
}

// Duplicate keys are not looked for. Keys must be malloc'd and not NULL, since value_map_get hands
// them to strcmp.
value_t val_map(value_map_entry_t *entries, size_t count)
{
    value_t v = val_none();
    v.kind = VK_MAP;
    v.map.entries = entries;
    v.map.count = count;
    return v;
}

value_t val_object(obj_node_t *node)
{
    value_t v = val_none();
    v.kind = VK_OBJECT;
    v.obj = node;
    return v;
}

static void free_entries(value_map_entry_t *entries, uint64_t count)
{
    for (uint64_t i = 0; i < count; i++) {
        std::free(entries[i].key);
        value_free(&entries[i].value);
    }
    std::free(entries);
}

// The record becomes none at the end, so a second call on the same v does nothing. A plain
// assignment made earlier still holds the old pointers and must not be used or freed.
void value_free(value_t *v)
{
    if (!v)
        return;
    switch (v->kind) {
    case VK_STRING:
        free_text(v->s);
        break;
    case VK_ERROR:
        free_text(v->err);
        break;
    case VK_BYTES:
        std::free(v->bytes.data);
        break;
    case VK_LIST:
        for (uint64_t i = 0; i < v->list.count; i++)
            value_free(&v->list.items[i]);
        std::free(v->list.items);
        break;
    case VK_MAP:
        free_entries(v->map.entries, v->map.count);
        break;
    default:
        break;
    }
    *v = val_none();
}

// An item that cannot be copied becomes an error value in its place, so the list keeps its length;
// failing to get the array turns the whole copy into an error.
static value_t dup_list(const value_t *src)
{
    uint64_t n = src->list.count;
    value_t *items = nullptr;
    if (n) {
        items = static_cast<value_t *>(std::calloc(n, sizeof *items));
        if (!items)
            return val_error("value_dup: OOM duplicating list of %zu", static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; i++)
            items[i] = value_dup(&src->list.items[i]);
    }
    return val_list(items, n);
}

static value_t dup_map(const value_t *src)
{
    uint64_t n = src->map.count;
    value_map_entry_t *entries = nullptr;
    if (n) {
        entries = static_cast<value_map_entry_t *>(std::calloc(n, sizeof *entries));
        if (!entries)
            return val_error("value_dup: OOM duplicating map of %zu", static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; i++) {
            entries[i].key = copy_text(src->map.entries[i].key);
            // i counts the finished entries: if the key of entry 3 cannot be copied, entries 0 to
            // 2 are freed with the array.
            if (!entries[i].key) {
                // A map missing a key would not be the same map: give up whole.
                free_entries(entries, i);
                return val_error("value_dup: OOM duplicating map of %zu", static_cast<size_t>(n));
            }
            entries[i].value = value_dup(&src->map.entries[i].value);
        }
    }
    return val_map(entries, n);
}

value_t value_dup(const value_t *v)
{
    if (!v)
        return val_none();
    value_t copy;
    switch (v->kind) {
    case VK_STRING:
        copy = text_value(VK_STRING, copy_text(v->s));
        break;
    case VK_ERROR:
        copy = text_value(VK_ERROR, copy_text(v->err));
        break;
    case VK_BYTES:
        copy = val_bytes(v->bytes.data, v->bytes.len);
        break;
    case VK_LIST:
        copy = dup_list(v);
        break;
    case VK_MAP:
        copy = dup_map(v);
        break;
    default:
        return *v;
    }
    // A failed copy is an error value and must not inherit the width or flags of another kind. The
    // constructors do not take over the source's flags, so a successful copy gets them here.
    if (copy.kind == v->kind) {
        copy.width = v->width;
        copy.flags = v->flags;
    }
    return copy;
}

namespace {

// Up to this many entries a builder scans its keys; past it, it keeps an index.
constexpr uint64_t k_builder_scan_limit = 8;

uint64_t key_hash(const char *key)
{
    return std::hash<std::string_view>{}(std::string_view(key));
}

// The index slot that holds key, or the empty slot where key would go.
uint64_t *index_slot(const value_map_builder_t *b, const char *key)
{
    // slot_count is a power of two, so the mask acts as a modulo: with 32 slots a hash of 70
    // starts at slot 6, and probing wraps from 31 to 0. The loop ends because index_reserve keeps
    // at least half the slots empty.
    const uint64_t mask = b->slot_count - 1;
    for (uint64_t i = key_hash(key) & mask;; i = (i + 1) & mask) {
        uint64_t *slot = &b->slots[i];
        if (*slot == 0 || std::strcmp(b->entries[*slot - 1].key, key) == 0)
            return slot;
    }
}

// Makes room in the index for one more entry (at most half the slots in
// use); false when the larger index cannot be allocated.
bool index_reserve(value_map_builder_t *b)
{
    // Up to 8 entries need no index. The 9th allocates 32 slots, which last through the 16th; the
    // 17th needs 34 and doubles them to 64.
    if (b->count + 1 <= k_builder_scan_limit || (b->count + 1) * 2 <= b->slot_count)
        return true;
    const uint64_t slot_count = b->slot_count ? b->slot_count * 2 : 4 * k_builder_scan_limit;
    uint64_t *slots = static_cast<uint64_t *>(std::calloc(slot_count, sizeof *slots));
    if (!slots)
        return false;
    std::free(b->slots);
    b->slots = slots;
    b->slot_count = slot_count;
    // Positions in the old index depend on the old mask, so it is rebuilt from the entries. The
    // first build also takes in the keys added while lookups were still scans.
    for (uint64_t i = 0; i < b->count; i++)
        *index_slot(b, b->entries[i].key) = i + 1;
    return true;
}

value_map_entry_t *builder_find(const value_map_builder_t *b, const char *key)
{
    if (b->slots) {
        // Slots hold positions plus one, not pointers, so they stay right when grow moves the
        // entries array.
        const uint64_t slot = *index_slot(b, key);
        return slot ? &b->entries[slot - 1] : nullptr;
    }
    for (uint64_t i = 0; i < b->count; i++)
        if (std::strcmp(b->entries[i].key, key) == 0)
            return &b->entries[i];
    return nullptr;
}

}  // namespace

value_map_builder_t *value_map_builder_new(void)
{
    return static_cast<value_map_builder_t *>(std::calloc(1, sizeof(value_map_builder_t)));
}

void value_map_builder_put(value_map_builder_t *builder, const char *key, value_t value)
{
    if (!key)
        key = "";
    // The caller has given up value, so a refused put must still free it. A NULL builder is
    // accepted too, so a failed value_map_builder_new can go unchecked until finish reports it.
    if (!builder || builder->failed) {
        value_free(&value);
        return;
    }
    // Searching before reserving means that replacing a value allocates nothing, and it keeps keys
    // unique, which the index rebuild relies on.
    if (value_map_entry_t *entry = builder_find(builder, key)) {
        value_free(&entry->value);
        entry->value = value;
        return;
    }
    char *copy = nullptr;
    // count changes after index room, entry room and key copy have succeeded, so a failure at any
    // of them leaves the earlier entries intact for finish to free.
    if (!index_reserve(builder) ||
        !grow(reinterpret_cast<void **>(&builder->entries), builder->count, &builder->capacity,
              sizeof(value_map_entry_t)) ||
        !(copy = copy_text(key))) {
        builder->failed = 1;
        value_free(&value);
        return;
    }
    builder->entries[builder->count].key = copy;
    builder->entries[builder->count].value = value;
    builder->count++;
    // Runs after count is raised, so it stores position plus one: the 9th entry, at position 8, is
    // stored as 9, and 0 keeps meaning empty.
    if (builder->slots)
        *index_slot(builder, copy) = builder->count;
}

bool value_map_builder_has(const value_map_builder_t *builder, const char *key)
{
    return builder && builder_find(builder, key ? key : "") != nullptr;
}

value_t value_map_builder_finish(value_map_builder_t *builder)
{
    if (!builder || builder->failed) {
        if (builder) {
            free_entries(builder->entries, builder->count);
            std::free(builder->slots);
            std::free(builder);
        }
        return val_error("map builder: out of memory");
    }
    value_t v = val_map(builder->entries, builder->count);
    std::free(builder->slots);
    std::free(builder);
    return v;
}

bool value_list_append(value_t **items, size_t *count, size_t *capacity, value_t value)
{
    // grow takes a uint64_t, so the size_t capacity goes through a local. After a failure the
    // caller still owns the old array and its items.
    uint64_t cap = *capacity;
    if (!grow(reinterpret_cast<void **>(items), *count, &cap, sizeof(value_t))) {
        value_free(&value);
        return false;
    }
    *capacity = cap;
    (*items)[(*count)++] = value;
    return true;
}

// The result points into the map, so the value can be changed in place; the pointer is good until
// the map is freed.
value_t *value_map_get(const value_t *map, const char *key)
{
    if (!map || map->kind != VK_MAP || !key)
        return nullptr;
    for (uint64_t i = 0; i < map->map.count; i++)
        if (std::strcmp(map->map.entries[i].key, key) == 0)
            return &map->map.entries[i].value;
    return nullptr;
}

static void set_ok(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

// 2^63 and 2^64 as doubles (both exact).
static constexpr double k_two63 = 9223372036854775808.0;
static constexpr double k_two64 = 18446744073709551616.0;

// The integer bits of v; a float converts when -2^63 <= x < upper, truncated
// toward zero (negative values as two's complement). NaN never converts.
static bool integer_bits(const value_t *v, double upper, uint64_t *bits)
{
    if (!v)
        return false;
    switch (v->kind) {
    case VK_BOOL:
        *bits = v->b;
        return true;
    // i and u share the same eight bytes, so u serves both kinds. There is no range check: an int
    // of -1 read by value_to_uint gives 2^64 - 1 with ok true.
    case VK_INT:
    case VK_UINT:
        *bits = v->u;
        return true;
    case VK_ENUM:
        *bits = static_cast<uint64_t>(static_cast<int64_t>(v->en.index));
        return true;
    case VK_FLOAT:
        // Comparisons with NaN are false, so the negated test rejects it. upper itself is
        // excluded: 1e19 converts for value_to_uint but fails for value_to_int. Negative values go
        // through int64_t because casting them straight to unsigned is undefined; -2.7 becomes -2.
        if (!(v->f >= -k_two63 && v->f < upper))
            return false;
        *bits = v->f < 0 ? static_cast<uint64_t>(static_cast<int64_t>(v->f))
                         : static_cast<uint64_t>(v->f);
        return true;
    default:
        return false;
    }
}

uint64_t value_to_uint(const value_t *v, bool *ok)
{
    uint64_t bits = 0;
    set_ok(ok, integer_bits(v, k_two64, &bits));
    return bits;
}

int64_t value_to_int(const value_t *v, bool *ok)
{
    uint64_t bits = 0;
    set_ok(ok, integer_bits(v, k_two63, &bits));
    return static_cast<int64_t>(bits);
}

double value_to_double(const value_t *v, bool *ok)
{
    // Success is set first and taken back at the end, because the convertible kinds return from
    // inside the switch.
    set_ok(ok, true);
    if (v) {
        switch (v->kind) {
        case VK_BOOL:
            return v->b;
        case VK_INT:
            return static_cast<double>(v->i);
        case VK_UINT:
            return static_cast<double>(v->u);
        case VK_ENUM:
            return v->en.index;
        case VK_FLOAT:
            return v->f;
        default:
            break;
        }
    }
    set_ok(ok, false);
    return 0.0;
}

// None and error values fall to the default and count as false. A string is judged by being
// non-empty, so "false" and "0" are true.
bool value_truthy(const value_t *v)
{
    if (!v)
        return false;
    switch (v->kind) {
    case VK_BOOL:
        return v->b != 0;
    case VK_INT:
    case VK_UINT:
        return v->u != 0;
    case VK_OBJECT:
        return v->obj != nullptr;
    case VK_FLOAT:
        return v->f != 0 && !std::isnan(v->f);
    case VK_STRING:
        return v->s && v->s[0] != '\0';
    case VK_BYTES:
        return v->bytes.len != 0;
    case VK_LIST:
        return v->list.count != 0;
    case VK_MAP:
        return v->map.count != 0;
    case VK_ENUM:
        return v->en.index != 0;
    default:
        return false;
    }
}

const char *value_text(const value_t *v)
{
    if (!v)
        return nullptr;
    if (v->kind == VK_STRING)
        return v->s;
    if (v->kind == VK_ERROR)
        return v->err;
    return nullptr;
}

const char *value_kind_name(uint32_t kind)
{
    // Indexed by kind, so the order must follow value_kind_t. VK_ANY is 127, past the table, and
    // needs its own test.
    static const char *const names[] = {"none",  "bool", "int",  "uint", "float",  "string",
                                        "bytes", "enum", "list", "map",  "object", "error"};
    if (kind < sizeof names / sizeof names[0])
        return names[kind];
    if (kind == VK_ANY)
        return "any";
    return "?";
}

bool value_parse_bool(const char *text, bool *out)
{
    static const char *const yes[] = {"true", "on", "yes", "1"};
    static const char *const no[] = {"false", "off", "no", "0"};
    if (!text || !out)
        return false;
    // The comma expression stores the answer and then returns true for success, so "off" also
    // returns true, with *out false.
    for (const char *w : yes)
        if (std::strcmp(text, w) == 0)
            return *out = true, true;
    for (const char *w : no)
        if (std::strcmp(text, w) == 0)
            return *out = false, true;
    return false;
}
