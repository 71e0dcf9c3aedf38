// Remote volumes: a tree that is not on the host's disk (served by a file
// provider of the host, or another host folder behind a "dir://" URI) shown
// as a read-only AFP volume whose host folder is a cache. A folder's listing
// is fetched the first time a workstation looks into it, a file the first
// time one of its forks opens, and an archive or disk image is fetched and
// unpacked into a folder the first time it is opened as one. A command that
// needs something still on its way is deferred and dispatched again when a
// request finishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct afp_volume_t;

constexpr int AFP_REMOTE_REQUESTS = 32;
constexpr uint64_t AFP_REMOTE_UNPACK_LIMIT = 67108864;
constexpr double AFP_REMOTE_ANSWER_MS = 600000;

enum : uint8_t {
    AFP_REMOTE_NOT_FETCHED = 0,
    AFP_REMOTE_WAITING = 1,
    AFP_REMOTE_PRESENT = 2,
    AFP_REMOTE_FAILED = 3,
};

enum : uint8_t {
    AFP_REMOTE_LIST = 0,
    AFP_REMOTE_FETCH = 1,
    AFP_REMOTE_FETCH_UNPACK = 2,
    AFP_REMOTE_UNPACKING = 3,
};

struct afp_remote_node_t {
    char *path;  // "" for the volume root
    char *uri;
    char *archive_name;  // a container's own file name, or NULL
    uint64_t size;
    int64_t mtime;  // host seconds; 0 or less: unknown
    uint8_t kind;   // 'd' folder, 'f' file, 'c' container
    uint8_t state;
    uint32_t request_id;
    double request_time;  // monotonic milliseconds
    char message[128];
};

// Open addressing on the FNV-1a hash of the node's path.
struct afp_remote_table_t {
    afp_remote_node_t **slots;
    uint64_t capacity;
    uint64_t count;
    int dir;  // the cache's folder "remote" in the side folder, held open
};

struct afp_remote_request_t {
    uint8_t used;
    uint32_t id;
    uint8_t op;
    uint16_t vol_id;
    char node_path[768];
    char uri[1024];
    char dest[4096];        // for the provider only: the server reaches it through dir
    char unpack_dir[4096];  // the unpack folder by way of dir, for the copying code
    int dir;                // the cache's "remote" folder, held while the slot is used
    uint64_t unpacked_files;
    char unpack_message[256];
};

// ---- The object tree's operations ---------------------------------------------

// The volume slot, or -1 with a message.
int afp_remote_add_volume(const char *server, const char *name, const char *uri, const char *cache,
                          char *msg, size_t msg_size);
int afp_remote_remove_volume(const char *server, const char *name, char *msg, size_t msg_size);
bool afp_remote_volume_at(int server_index, int slot, const char **name_out, const char **uri_out,
                          const char **cache_out);
// The n-th request that waits for a host provider.
bool afp_remote_request_at(int n, uint32_t *id_out, const char **op_out, const char **uri_out,
                           const char **dest_out);
// 0, or -1 when no request with that id waits for a provider.
int afp_remote_complete(uint32_t id, int status, const char *message);
uint64_t afp_remote_unpack_limit(void);
void afp_remote_set_unpack_limit(uint64_t bytes);
uint32_t afp_remote_issued(void);
uint32_t afp_remote_failed(void);

// ---- Around every command (the dispatcher) --------------------------------------

void afp_remote_flags_clear(void);
bool afp_remote_pending(void);
bool afp_remote_failed_only(void);

// ---- The path walk, the commands and the parameter packer ---------------------

bool afp_remote_ensure_dir(afp_volume_t *vol, const char *rel);
bool afp_remote_ensure_file(afp_volume_t *vol, const char *rel);
bool afp_remote_unlisted(afp_volume_t *vol, const char *rel);
void afp_remote_stat_fix(afp_volume_t *vol, const char *rel, struct stat *st);
void afp_remote_table_free(afp_volume_t *vol);

// ---- Inside the remote layer ------------------------------------------------------

uint64_t afp_remote_hash(const char *path);
afp_remote_node_t *afp_remote_lookup(afp_remote_table_t *table, const char *path);
afp_remote_node_t *afp_remote_find(afp_volume_t *vol, const char *path);
afp_remote_node_t *afp_remote_node_add(afp_remote_table_t *table, const char *path, const char *uri,
                                       uint8_t kind);
bool afp_remote_ensure(afp_volume_t *vol, afp_remote_node_t *node);
void afp_remote_finish(afp_remote_request_t *request, int status, const char *message);
afp_remote_request_t *afp_remote_request_by_id(uint32_t id);
void afp_remote_node_fail(afp_remote_node_t *node, const char *message);
// The cache's "remote" folder to reach its files in, or -1 when the side
// folder is no longer the volume's.
int afp_remote_cache_dir(afp_volume_t *vol);
// The name in that folder of a node's kept listing ('L', ".tsv") or present
// marker ('D', "").
bool afp_remote_cache_name(char letter, const char *path, const char *suffix, char *out,
                           size_t out_size);
// The name in that folder of a request's file: prefix ("req-", "._req-",
// "unpack-") and its ID.
bool afp_remote_request_name(const afp_remote_request_t *r, const char *prefix, char *out,
                             size_t out_size);
// A path that leads to name in the open folder dir wherever the folder is
// now, for code that takes paths: the copy and archive readers.
bool afp_remote_held_path(int dir, const char *name, char *out, size_t out_size);
// Sets a host object's modification time when one is known.
void afp_remote_set_mtime(const char *host_path, int64_t mtime);

// ---- Listings and archives (afp_remote_listing.cpp) ------------------------------

// listing: the name of the kept listing in the cache folder.
void afp_remote_read_listing(afp_volume_t *vol, afp_remote_node_t *folder, const char *listing);
// Background jobs and their completions; the argument is the request slot.
int afp_remote_dir_listing(void *request, char *msg, size_t msg_size);
void afp_remote_dir_done(bool success, const char *msg, afp_remote_request_t *request);
int afp_remote_unpack(void *request, char *msg, size_t msg_size);
void afp_remote_unpack_done(bool success, const char *msg, afp_remote_request_t *request);
// Puts what a request unpacked into the node's folder, or the archive itself.
void afp_remote_place_contents(afp_volume_t *vol, afp_remote_node_t *node,
                               afp_remote_request_t *request);
bool afp_remote_listing_has(const char *text, const char *name);
bool afp_remote_type_by_extension(const char *name, char type_out[4], char creator_out[4]);
bool afp_remote_is_archive(const char *name);
// Copies what is left of in to out: 0 or a negative errno.
int afp_remote_copy_fd(int in, int out);
// Moves the request's file of that prefix out of the cache folder dir to to
// (relative to to_dir); only a regular file is an answer.
bool afp_remote_move_out(int dir, const afp_remote_request_t *r, const char *prefix, int to_dir,
                         const char *to);
