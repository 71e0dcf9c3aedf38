// Classic Mac resource forks held in memory: the map of types and
// resources, loading by type and id (compressed resources are expanded on
// first load), and the texts the file browser shows for them.
#pragma once

#include <cstddef>
#include <cstdint>

// Resource attribute bits.
enum : uint8_t {
    RSRC_ATTR_COMPRESSED = 0x01,
    RSRC_ATTR_CHANGED = 0x02,
    RSRC_ATTR_PRELOAD = 0x04,
    RSRC_ATTR_PROTECTED = 0x08,
    RSRC_ATTR_LOCKED = 0x10,
    RSRC_ATTR_PURGEABLE = 0x20,
    RSRC_ATTR_SYSHEAP = 0x40,
};

struct rsrc_resource_t {
    int16_t id;
    uint8_t attributes;
    bool examined;        // a load has looked at it (and decoded it if it could)
    const uint8_t *data;  // inside the fork buffer
    size_t length;
    char name[64];     // UTF-8, empty without a name
    uint8_t *decoded;  // the expanded copy of a compressed resource, or NULL
    size_t decoded_length;
};

struct rsrc_type_t {
    uint32_t code;  // the four bytes as stored, big-endian
    size_t count;
    rsrc_resource_t *resources;
};

// Points into the fork buffer, which must outlive it.
struct rsrc_map_t {
    uint16_t attributes;
    size_t type_count;
    rsrc_type_t *types;
    size_t decoded_total;  // bytes held by decoded copies
};

// The map of a fork, or NULL with *message set to a fixed text.
rsrc_map_t *rsrc_parse(const uint8_t *buffer, size_t length, const char **message);
void rsrc_map_free(rsrc_map_t *map);

size_t rsrc_type_count(const rsrc_map_t *map);
const rsrc_type_t *rsrc_type_at(const rsrc_map_t *map, size_t index);
size_t rsrc_count_of_type(const rsrc_map_t *map, uint32_t type);
// The id of the index-th resource of a type in map order; 0 when absent.
int16_t rsrc_id_at(const rsrc_map_t *map, uint32_t type, size_t index);
// 0 with the resource's bytes (the expanded copy of a compressed one), or -2
// when the type or id is absent. The outputs point into the map; name and
// attributes may be NULL.
int rsrc_load(rsrc_map_t *map, uint32_t type, int16_t id, const uint8_t **data, size_t *length,
              const char **name, uint8_t *attributes);

// A type code as UTF-8 text.
void rsrc_type_to_utf8(uint32_t type, char *buffer, size_t size);
// 0, or -22 unless the text is exactly four Mac Roman characters.
int rsrc_type_from_utf8(const char *text, uint32_t *type);
void rsrc_format_id(int16_t id, char *buffer, size_t size);
// 0, or -22 unless the whole text is a decimal number in -32768..32767.
int rsrc_parse_id(const char *text, int16_t *id);
// {"name":...,"attrs":[...],"size":N} and a line feed: the length, or -22
// when it does not fit.
int rsrc_info_json(const char *name, uint8_t attributes, size_t size, char *buffer,
                   size_t buffer_size);
