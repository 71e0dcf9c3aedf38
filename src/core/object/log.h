// Logging by category: a fixed vocabulary of named categories, each with its
// own level and sinks (console, append-only file, host hook), the line
// formatter, hex dumps, rate-limited alert banners and the status line.
//
// Idiom at a call site: keep a static category pointer fetched once, and test
// the level before building the arguments:
//
//     static log_category_t *cat = log_category_get("via");
//     if (log_level(cat) >= 2)
//         log_printf(cat, 2, "T1 reload %u", latch);
//
// No lock is taken: settings change on the engine thread only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef struct log_category_t {
    char *name;                   // owned copy
    int32_t level;                // a message of level N is emitted when level >= N
    uint32_t console;             // lines go to standard output
    uint32_t stamp;               // add " @<executed instructions>"
    uint32_t pc;                  // add the guest PC text
    char *file_path;              // owned copy, NULL when no file
    FILE *file;                   // open log file, NULL when none
    struct log_category_t *next;  // creation list, newest first
} log_category_t;

// Installed once at engine start-up; any slot may be NULL.
typedef struct log_hooks_t {
    uint64_t (*counter)(void);                  // executed-instruction count
    void (*pc_format)(char *buf, size_t size);  // guest PC text into a 48-byte buffer
    void (*line_sink)(const char *line);        // every finished log and alert line
    bool (*on_engine_thread)(void);
} log_hooks_t;

// --- Category table ---

// The category of that name, created on first use; NULL for a NULL or empty
// name, a name outside the vocabulary, or when memory runs out.
log_category_t *log_category_get(const char *name);
log_category_t *log_category_find(const char *name);     // never creates
bool log_category_known(const char *name);               // in the vocabulary (exact case)
const char *log_category_description(const char *name);  // NULL for unknown names
void log_init_categories(void);                          // creates every category
// Every name of the vocabulary, NULL-terminated (an enum's label table).
const char *const *log_category_names(void);
// fn(category, user) for every created category, newest first.
void log_foreach_category(void (*fn)(log_category_t *cat, void *user), void *user);

// Setters by name, creating the category; 0, or -1 for a negative level or a
// name outside the vocabulary. A flag setter keeps the low byte of on.
int log_set_level(const char *name, int level);
int log_set_console(const char *name, int on);
int log_set_stamp(const char *name, int on);
int log_set_pc(const char *name, int on);
// NULL, "" or "off" closes the file. 0, or -1 with errno set (the open's
// errno, ENOMEM, or EINVAL for a name outside the vocabulary); a path that
// cannot be opened leaves the previous file in use.
int log_set_file(const char *name, const char *path);

// Readers; each accepts NULL.
const char *log_category_name(const log_category_t *cat);
static inline int log_level(const log_category_t *cat)
{
    return cat ? cat->level : 0;
}
bool log_category_console(const log_category_t *cat);
bool log_category_stamp(const log_category_t *cat);
bool log_category_pc(const log_category_t *cat);
const char *log_category_file(const log_category_t *cat);

// --- Output ---

// One line "[cat] level[ @count][ PC...] <indent>message\n", emitted when cat is
// not NULL and its level is at least level.
void log_printf(const log_category_t *cat, int level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void log_vprintf(const log_category_t *cat, int level, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
// Adds delta to the indent shared by all categories, kept within 0..64.
void log_indent(int delta);
// limit > 0: one line with the first limit bytes; limit 0: 16 bytes a line
// with offsets and a text column. A NULL label reads "HEX".
void log_hexdump(const log_category_t *cat, int level, const char *label, const void *bytes,
                 size_t length, size_t limit);
// Banner on standard error (and a line to the hook's sink on the engine
// thread). site is "path/file.cpp:line"; seen is how often the caller has met
// the condition. Callers rate-limit: see LOG_ALERT.
void log_alert(const char *site, unsigned seen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
uint64_t log_alert_count(void);  // alerts printed since start
// "[status] 0 <message>\n" on standard output only.
void log_status(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Stores the pointer (the record is not copied).
void log_set_hooks(const log_hooks_t *hooks);
// The record installed now, or NULL.
const log_hooks_t *log_get_hooks(void);

// The alert rate limit every site follows: occurrences 1 to 8, then every 1000th.
static inline bool log_alert_due(uint64_t occurrence)
{
    return occurrence <= 8 || occurrence % 1000 == 0;
}

#define LOG_ALERT_STR2_(x) #x
#define LOG_ALERT_STR_(x) LOG_ALERT_STR2_(x)
// An alert with its own per-site occurrence counter and rate limit (sites may
// be reached from any thread, so the counter is bumped atomically).
#define LOG_ALERT(...)                                                                             \
    do {                                                                                           \
        static uint64_t log_alert_seen_;                                                           \
        uint64_t log_alert_n_ = __atomic_add_fetch(&log_alert_seen_, 1, __ATOMIC_RELAXED);         \
        if (log_alert_due(log_alert_n_))                                                           \
            log_alert(__FILE__ ":" LOG_ALERT_STR_(__LINE__), (unsigned)log_alert_n_, __VA_ARGS__); \
    } while (0)
