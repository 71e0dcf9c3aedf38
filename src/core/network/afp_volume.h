// The AFP servers and their volumes. Server 0, "Shared Folders", lives for
// the whole process; up to three more can be added by name. Each server
// publishes up to eight host folders as volumes, each with its CNID catalog
// and desktop database. Calls without a server argument act on the current
// server, which is server 0 except while a call has selected another.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct afp_catalog_t;
struct afp_desktop_t;
struct afp_side_t;

constexpr int AFP_VOLUME_SLOTS = 8;
constexpr int AFP_SERVERS = 4;
constexpr int AFP_REFSET_MAX = 8;

struct afp_refset_t {
    uint16_t refs[AFP_REFSET_MAX];
    uint32_t count;
};
void afp_refset_add(afp_refset_t *set, uint16_t ref);
void afp_refset_remove(afp_refset_t *set, uint16_t ref);
bool afp_refset_has(const afp_refset_t *set, uint16_t ref);

struct afp_volume_t {
    uint8_t used;
    uint16_t vol_id;
    char name[97];
    char path[4096];
    afp_side_t *side;  // its side folder, open while the volume is
    afp_catalog_t *catalog;
    afp_desktop_t *desktop;
    uint32_t backup_date;
    uint32_t change_count;
    afp_refset_t open_sessions;
    afp_refset_t dt_sessions;
    uint8_t read_only;
    void *remote;
};

struct afp_stats_t {
    uint64_t commands_served;
    uint64_t bytes_read;
    uint64_t bytes_written;
    uint64_t errors;
    uint64_t open_forks;
    uint64_t errors_by_code[48];  // index -5000 - result
    uint64_t ok_by_command[256];
};

struct afp_server_t {
    uint8_t asp_socket;
    uint32_t asp_index;
    afp_volume_t volumes[AFP_VOLUME_SLOTS];
    int32_t next_volume_id;
    char name[97];
    char message[200];
    uint8_t enabled;
    void *nbp_handle;
    afp_stats_t stats;
};

// ---- Servers -------------------------------------------------------------------

// Server 0 (made once; later calls return it).
afp_server_t *afp_server_create(void);
int afp_server_add(const char *name, char *msg, size_t msg_size);
int afp_server_remove(const char *name, char *msg, size_t msg_size);
int afp_server_max(void);
int afp_server_lookup(const char *name);
const char *afp_server_name_at(int i);
afp_server_t *afp_server_at(int i);
// The previous current server; NULL leaves it unchanged.
afp_server_t *afp_server_select(afp_server_t *server);

const char *afp_server_name(void);
const char *afp_server_message(void);
bool afp_enabled(void);
const char *const *afp_versions(int *count_out);
int afp_set_server_name(const char *name, char *msg, size_t msg_size);
int afp_set_enabled(bool on, char *msg, size_t msg_size);
int afp_set_server_message(const char *text, char *msg, size_t msg_size);

// ---- What ASP calls (the server record as context) ----------------------------

bool afp_asp_open(void *server, uint16_t session_ref);
void afp_asp_close(void *server, uint16_t session_ref);
int32_t afp_asp_command(void *server, uint16_t session_ref, uint8_t command, const uint8_t *body,
                        size_t length, uint8_t *reply, size_t capacity, size_t *reply_length);
int afp_asp_status(void *server, uint8_t **block, size_t *size);
int afp_asp_session_forks(void *server, uint16_t session_ref);
const char *afp_asp_session(void *server, uint16_t session_ref);

// The GetStatus block, malloc'd: 0, -1 for a missing out pointer, -2 without memory.
int afp_status_block(const char *server_name, const char *machine_type, uint8_t **block_out,
                     size_t *size_out);

// ---- Volumes of the current server ---------------------------------------------

// The slot index, or -1 with a message.
int afp_volume_add(const char *name, const char *host_path, char *msg, size_t msg_size);
int afp_volume_remove(const char *name, char *msg, size_t msg_size);
int afp_volume_lookup(const char *name);
int afp_volume_find(const char *name);
afp_volume_t *afp_volume_by_name(const char *name);
int afp_volume_max(void);
afp_volume_t *afp_volume_find_id(uint16_t vol_id);
// Only when the session has the volume open.
afp_volume_t *afp_volume_by_id(const uint16_t *session_ref, uint16_t vol_id);
afp_volume_t *afp_volume_by_id_all(uint16_t vol_id, afp_server_t **server_out);
bool afp_volume_id_alloc(int32_t *counter, uint16_t *id_out);
bool afp_volume_id_used(uint16_t vol_id);

bool afp_volume_used(int i);
const char *afp_volume_name(int i);
// The host folder of a slot, or NULL for an empty or out-of-range slot.
const char *afp_volume_path(int i);
uint16_t afp_volume_id(int i);
uint32_t afp_volume_open_forks(int i);
uint32_t afp_volume_sessions_using(int i);
uint32_t afp_volume_catalog_generation(int i);
uint32_t afp_volume_cnid_count(int i);

void afp_volume_set_backup_date(afp_volume_t *vol);
void afp_volume_read_backup_date(afp_volume_t *vol);

void afp_volume_error(char *msg, size_t msg_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- Statistics of the current server ------------------------------------------

void afp_stats_count(uint8_t command_code, int32_t result);
const afp_stats_t *afp_stats(void);
uint64_t afp_stats_ok_count(int code);
int afp_stats_error_at(int n, int32_t *code_out, uint64_t *count_out);
