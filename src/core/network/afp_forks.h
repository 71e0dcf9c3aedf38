// Open forks and byte-range locks: every fork a workstation opens gets a
// reference number; forks of one host file and fork kind share one host
// handle, the access and deny modes are enforced when a fork opens, and each
// fork's locks are checked on every read, write and lock. A resource fork is
// worked on in a temporary file and written back to the file's AppleDouble
// companion when it changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/network/afp_names.h"

struct stat;

constexpr uint32_t AFP_FORK_MAX = 512;
constexpr uint32_t AFP_FORK_LOCK_MAX = 256;
constexpr uint32_t AFP_FORK_FIRST_REF = 66;
constexpr uint64_t AFP_FORK_LENGTH_MAX = 0x7FFFFC00;

enum : int { AFP_FORK_DATA = 0, AFP_FORK_RSRC = 1 };
enum : uint16_t {
    AFP_ACCESS_READ = 0x01,
    AFP_ACCESS_WRITE = 0x02,
    AFP_DENY_READ = 0x10,
    AFP_DENY_WRITE = 0x20,
};

// What the fork operations report; afp_fork_status_result makes AFP results
// of them.
enum : int {
    AFP_FORK_OK = 0,
    AFP_FORK_DENY_CONFLICT = 1,
    AFP_FORK_ACCESS_DENIED = 2,
    AFP_FORK_TOO_MANY = 3,
    AFP_FORK_NO_MORE_LOCKS = 4,
    AFP_FORK_LOCKED = 5,
    AFP_FORK_OVERLAP = 6,
    AFP_FORK_NOT_LOCKED = 7,
    AFP_FORK_FAILED = 8,
    AFP_FORK_TOO_LONG = 9,
    AFP_FORK_NEGATIVE = 10,
};

// One host file and fork kind with at least one fork on it.
struct afp_open_file_t {
    afp_open_file_t *next;
    uint16_t vol_id;
    uint8_t kind;
    char host_path[AFP_HOST_PATH_MAX];
    char rel_path[AFP_REL_PATH_MAX];
    FILE *handle;
    int32_t refs;
    uint8_t changed;
    uint8_t writable;
};

struct afp_range_lock_t {
    uint32_t start;
    uint32_t length;
};

struct afp_fork_t {
    afp_fork_t *next;
    afp_open_file_t *file;
    uint16_t refnum;
    uint16_t vol_id;
    uint16_t session;
    uint16_t mode;
    afp_range_lock_t *locks;
    uint32_t lock_count;
    uint32_t lock_capacity;
};

struct afp_fork_table_t {
    afp_open_file_t *files;
    afp_fork_t *forks;
    uint32_t next_ref;
    uint32_t count;
};

void afp_fork_table_init(afp_fork_table_t *table);
// NULL selects a static empty table in which nothing can be opened.
void afp_fork_table_select(afp_fork_table_t *table);

int afp_fork_open(uint16_t vol_id, uint16_t session, const char *host_path, const char *rel_path,
                  int kind, uint16_t mode, afp_fork_t **fork_out);
void afp_fork_close(afp_fork_t *fork);
void afp_forks_close_volume(uint16_t vol_id);
void afp_forks_close_session(uint16_t session_ref);
void afp_forks_close_all(void);
afp_fork_t *afp_fork_find(uint16_t refnum, uint16_t session);

uint16_t afp_fork_refnum(const afp_fork_t *fork);
uint16_t afp_fork_volume(const afp_fork_t *fork);
const char *afp_fork_path(const afp_fork_t *fork);
const char *afp_fork_host_path(const afp_fork_t *fork);
int afp_fork_kind(const afp_fork_t *fork);
uint16_t afp_fork_mode(const afp_fork_t *fork);

int afp_fork_read(afp_fork_t *fork, uint32_t offset, uint32_t count, uint8_t *buf,
                  uint32_t *count_out);
int afp_fork_write(afp_fork_t *fork, uint32_t offset, const uint8_t *data, uint32_t count,
                   uint32_t *count_out);
int afp_fork_set_length(afp_fork_t *fork, uint64_t length);
uint64_t afp_fork_length(const afp_fork_t *fork);
// The status of the host file a data fork holds open, whatever its path has
// come to name since; false for a resource fork, whose handle is a copy.
bool afp_fork_file_stat(const afp_fork_t *fork, struct stat *st);
int afp_byte_range_lock(afp_fork_t *fork, bool unlock, bool from_end, int32_t offset,
                        uint32_t length, uint32_t *start_out);
void afp_fork_flush(afp_fork_t *fork);
void afp_forks_flush_volume(uint16_t vol_id);
void afp_rsrc_persist(afp_open_file_t *file);

uint32_t afp_volume_fork_count(uint16_t vol_id);
int afp_session_fork_count(uint16_t session_ref);
uint64_t afp_open_fork_count(void);
bool afp_path_has_open_fork(const char *host_path);
uint16_t afp_open_fork_attributes(const char *host_path);
bool afp_open_fork_length(const char *host_path, int kind, uint64_t *length);
void afp_forks_rename(const char *old_host_path, const char *new_host_path,
                      const char *new_rel_path);
