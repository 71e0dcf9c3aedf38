// Append-only record logs: the persistent form of the AFP server's catalog
// and desktop database. Each change is one CRC-checked record appended and
// flushed; opening replays the records and cuts a torn tail; a log grown to
// several times its live state is rewritten with only the live records. A
// file that has other names (a hard-link backup) is never written: the log
// goes on in a copy of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct afp_log_t;
struct afp_side_t;

// Called once per valid record at open, in file order.
typedef void (*afp_log_replay_fn)(void *owner, uint8_t type, const uint8_t *payload,
                                  uint16_t length);
// Writes the owner's live state through afp_log_emit; false on a failed write.
typedef bool (*afp_log_emit_fn)(void *owner, afp_log_t *log);

struct afp_log_t {
    char path[4096];  // the file's host path (for messages when in a side folder)
    uint32_t magic;
    FILE *stream;  // NULL: the log does not persist
    uint64_t count;
    afp_log_emit_fn emit;
    void *owner;
    FILE *compaction_stream;
    uint64_t compaction_count;
    afp_side_t *side;  // the folder name is opened in; NULL: path is opened
    char name[256];
    uint8_t compaction_failed;  // said once; a compaction that runs again clears it
};

// Record framing: type, 16-bit length, payload, CRC-32 of all before it.
constexpr size_t AFP_LOG_RECORD_OVERHEAD = 7;

// NULL only when the handle cannot be allocated; fresh_out (when given) is
// true when the log starts empty.
afp_log_t *afp_log_open(const char *path, uint32_t magic, afp_log_replay_fn replay,
                        afp_log_emit_fn emit, void *owner, bool *fresh_out);
// The log file name in a volume's side folder, which must outlive the log
// (NULL without one). Once the side folder is no longer the volume's, the
// log stops persisting.
afp_log_t *afp_log_open_at(afp_side_t *side, const char *name, uint32_t magic,
                           afp_log_replay_fn replay, afp_log_emit_fn emit, void *owner,
                           bool *fresh_out);
bool afp_log_append(FILE *stream, uint8_t type, const void *payload, uint16_t length);
// Appends and flushes; live is the owner's live entry count (decides compaction).
bool afp_log_write(afp_log_t *log, uint8_t type, const void *payload, uint16_t length,
                   uint64_t live);
// For emit callbacks: one record into the running compaction.
bool afp_log_emit(afp_log_t *log, uint8_t type, const void *payload, uint16_t length);
void afp_log_compact(afp_log_t *log);
// Compacts when due, closes and frees; NULL is ignored.
void afp_log_close(afp_log_t *log, uint64_t live);

// Big-endian field helpers shared by the log owners.
inline void afp_put_u32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t afp_get_u32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void afp_put_u16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline uint16_t afp_get_u16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
