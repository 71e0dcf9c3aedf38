// The dynamic value: the one currency of the object tree. Attribute getters
// and setters, method arguments and results, JSON documents and event
// payloads are all value_t.
//
// A value_t is a small fixed-size record passed and returned by value. It owns
// its heap parts (string text, byte data, list items, map entries, error
// message) so that a value can be moved into a slot by assignment and released
// by one value_free. Enum label tables and object nodes are borrowed.
#pragma once

#include <cstddef>
#include <cstdint>

// The object tree node (defined by the object tree module); values only borrow it.
typedef struct obj_node_t obj_node_t;

// Kinds. value_kind_name gives "none", "bool", ... ; any other code is "?".
enum value_kind_t : uint32_t {
    VK_NONE = 0,
    VK_BOOL = 1,
    VK_INT = 2,
    VK_UINT = 3,
    VK_FLOAT = 4,
    VK_STRING = 5,
    VK_BYTES = 6,
    VK_ENUM = 7,
    VK_LIST = 8,
    VK_MAP = 9,
    VK_OBJECT = 10,
    VK_ERROR = 11,
    // Only in member and argument declarations; never held by a value.
    VK_ANY = 127,
};

// Presentation flags (value_t.flags). The bit values are shared with the
// presentation bits of member and argument declarations, so an attribute read
// can OR its member's bits straight into the value.
enum : uint16_t {
    VF_HEX = 0x01,        // ints print in hex; uints are a quoted hex string in JSON
    VF_DEC = 0x02,        // hint "dec"
    VF_IRQ = 0x04,        // carried by the interrupt-level attributes; nothing reads it
    VF_SENSITIVE = 0x08,  // printers show "<sensitive>"
    VF_BIN = 0x20,        // hint "bin"
    VF_PATH = 0x40,       // hint "path"
};

struct value_map_entry_t;

typedef struct value_t {
    uint32_t kind;   // VK_*
    uint8_t width;   // 1 bool; 8 int and float; 1, 2, 4 or 8 uint; 0 otherwise
    uint16_t flags;  // VF_*
    union {
        uint8_t b;   // VK_BOOL: 0 or 1
        int64_t i;   // VK_INT
        uint64_t u;  // VK_UINT
        double f;    // VK_FLOAT
        char *s;     // VK_STRING: owned, NUL-terminated, never NULL
        struct {
            uint8_t *data;  // owned; NULL when len is 0
            uint64_t len;
        } bytes;  // VK_BYTES
        struct {
            int32_t index;
            const char *const *labels;  // borrowed
            uint64_t count;
        } en;  // VK_ENUM
        struct {
            struct value_t *items;  // owned with every item
            uint64_t count;
        } list;  // VK_LIST
        struct {
            struct value_map_entry_t *entries;  // owned with every key and value
            uint64_t count;
        } map;            // VK_MAP, entries in insertion order
        obj_node_t *obj;  // VK_OBJECT: borrowed
        char *err;        // VK_ERROR: owned message, never NULL
    };
} value_t;

typedef struct value_map_entry_t {
    char *key;  // owned
    value_t value;
} value_map_entry_t;

// Builds a map of unique keys in insertion order; once an allocation has
// failed every later put is refused and finishing gives the error value.
// Past a few entries the keys are found through a hash index, so building a
// map of n keys takes time linear in n.
typedef struct value_map_builder_t {
    value_map_entry_t *entries;
    uint64_t count;
    uint64_t capacity;
    uint8_t failed;
    uint64_t *slots;      // open addressing: entry index + 1, 0 when empty; NULL while small
    uint64_t slot_count;  // a power of two, at least twice count
} value_map_builder_t;

// --- Constructors (each starts from a cleared record) ---

value_t val_none(void);
value_t val_bool(int b);                      // width 1, payload 0 or 1
value_t val_int(int64_t x);                   // width 8
value_t val_uint(uint8_t width, uint64_t x);  // width 1, 2, 4 or 8
value_t val_float(double x);                  // width 8
value_t val_str(const char *text);            // copies; NULL gives ""
// Takes a malloc'd text as a string value; NULL (a failed allocation) gives
// the error "out of memory".
value_t value_take_string(char *text);
// Copies length bytes; length 0 gives empty bytes, a NULL source with a
// length gives an error value, an allocation failure gives empty bytes.
value_t val_bytes(const void *data, size_t length);
// Formats into 512 bytes; a longer message is cut to 508 characters + "...".
value_t val_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The message whole, however long (one whose end says what to do).
value_t val_error_text(const char *text);
value_t val_enum(int32_t index, const char *const *labels, size_t count);  // labels borrowed
value_t val_list(value_t *items, size_t count);                            // takes the array
value_t val_map(value_map_entry_t *entries, size_t count);                 // takes the array
value_t val_object(obj_node_t *node);                                      // borrowed

// --- Ownership ---

// Frees what v owns (recursively) and leaves it none; NULL is ignored.
void value_free(value_t *v);
// A deep copy with the same kind, width and flags; NULL gives none.
value_t value_dup(const value_t *v);

// --- Building maps and lists ---

value_map_builder_t *value_map_builder_new(void);  // NULL when out of memory
// Consumes value in every outcome. A NULL key is "". An existing key keeps
// its position and takes the new value.
void value_map_builder_put(value_map_builder_t *builder, const char *key, value_t value);
// True when an earlier put used key (NULL is ""); false for a NULL builder.
bool value_map_builder_has(const value_map_builder_t *builder, const char *key);
// The map, or the error "map builder: out of memory"; always frees the builder.
value_t value_map_builder_finish(value_map_builder_t *builder);
// Appends value (consumed in both outcomes) to a caller-held growing array
// (capacity 8, then doubling); false when the array cannot grow.
bool value_list_append(value_t **items, size_t *count, size_t *capacity, value_t value);

// The value of the first entry whose key equals key, borrowed; NULL when map
// is NULL or not a map, key is NULL, or nothing matches.
value_t *value_map_get(const value_t *map, const char *key);

// --- Reading ---

// Conversions; on failure the result is 0 and *ok (when given) is false.
uint64_t value_to_uint(const value_t *v, bool *ok);
int64_t value_to_int(const value_t *v, bool *ok);
double value_to_double(const value_t *v, bool *ok);
bool value_truthy(const value_t *v);
// The text of a string or error value, else NULL.
const char *value_text(const value_t *v);
const char *value_kind_name(uint32_t kind);

// --- Literals ---

// "true", "on", "yes", "1" / "false", "off", "no", "0" (exact case); any
// other text fails and leaves *out alone.
bool value_parse_bool(const char *text, bool *out);
// Parse the literal at *cursor. On success *out is an int, uint or float and
// *cursor moves past the literal; on failure *out is an error value and
// *cursor is unchanged. The result says which.
bool value_parse_int(value_t *out, const char **cursor);
bool value_parse_float(value_t *out, const char **cursor);
// One whole literal: string, bool, none, number, number:N bytes, enum label
// (with a label table) or bare word (without one); labels may be NULL.
value_t value_parse_literal(const char *text, const char *const *labels, size_t count);

// --- Reserved words (identifiers may not take them) ---

size_t value_reserved_count(void);          // 23
const char *value_reserved_word(size_t i);  // NULL past the table
const char *value_reserved_doc(size_t i);   // the syntax text; NULL past the table
bool value_reserved_flag(size_t i);         // offered by completion at statement start
bool value_is_reserved(const char *word);   // exact, case-sensitive; false for NULL
