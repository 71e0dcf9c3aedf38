// The CNID catalog of an AFP volume: every file and folder the server has
// shown gets a catalog node id that stays its own across renames, moves and
// restarts, and is never given again once the object is gone. Names are host
// names (UTF-8); paths are relative to the volume root, joined by '/'.
#pragma once

#include <cstddef>
#include <cstdint>

struct afp_log_t;
struct afp_side_t;

// What lookups return; valid until the next insert.
struct afp_cnid_entry_t {
    uint32_t cnid;
    uint32_t parent;
    uint8_t is_dir;
    uint8_t has_file_id;
    const char *name;
};

struct afp_catalog_entry_t {
    uint32_t cnid;
    uint32_t parent;
    uint8_t is_dir;
    uint8_t has_file_id;
    uint8_t deleted;
    char name[256];
    uint32_t chain_next;
    afp_cnid_entry_t view;
};

struct afp_catalog_t {
    char root[4096];
    afp_catalog_entry_t *entries;
    uint64_t count, capacity;
    uint32_t *cnid_table;
    uint64_t cnid_table_size;
    uint32_t *chain_table;
    uint64_t chain_table_size;
    uint32_t generation;
    uint32_t next_cnid;
    uint32_t live;
    afp_log_t *log;
    afp_side_t *own_side;  // opened for a catalog opened without its volume's
};

constexpr uint32_t AFP_CNID_ROOT_PARENT = 1;
constexpr uint32_t AFP_CNID_ROOT = 2;
constexpr uint32_t AFP_CNID_FIRST = 17;

// The log lives in side, the volume's side folder, which must outlive the
// catalog; without one the catalog opens the root's side folder itself.
afp_catalog_t *afp_catalog_open(const char *root_path, afp_side_t *side = nullptr);
void afp_catalog_close(afp_catalog_t *cat);
uint32_t afp_catalog_generation(const afp_catalog_t *cat);
uint32_t afp_catalog_count(const afp_catalog_t *cat);
// Appends an entry without writing a record: its index, or -1.
int64_t afp_catalog_insert(afp_catalog_t *cat, uint32_t cnid, uint32_t parent, bool is_dir,
                           const char *name);
const afp_cnid_entry_t *afp_catalog_by_cnid(afp_catalog_t *cat, uint32_t cnid);
bool afp_catalog_path(afp_catalog_t *cat, uint32_t cnid, char *buf, size_t size);
const afp_cnid_entry_t *afp_catalog_add(afp_catalog_t *cat, uint32_t parent, const char *name,
                                        bool is_dir);
bool afp_catalog_rename(afp_catalog_t *cat, uint32_t cnid, const char *name);
bool afp_catalog_move(afp_catalog_t *cat, uint32_t cnid, uint32_t new_parent, const char *name);
void afp_catalog_rehash(afp_catalog_t *cat, uint64_t index, uint32_t parent, const char *name);
bool afp_catalog_delete(afp_catalog_t *cat, uint32_t cnid);
bool afp_catalog_set_file_id(afp_catalog_t *cat, uint32_t cnid, bool on);
const afp_cnid_entry_t *afp_catalog_resolve(afp_catalog_t *cat, const char *path, bool create,
                                            bool last_is_dir);
const afp_cnid_entry_t *afp_catalog_next(afp_catalog_t *cat, uint32_t cnid);
uint32_t afp_catalog_sweep(afp_catalog_t *cat);

// A host name component: not empty, no '/', not "." or "..".
bool afp_name_component_ok(const char *bytes, size_t length);
// base + "/" + rel, where rel holds only valid components.
bool afp_path_join(const char *base, const char *rel, char *buf, size_t size);
