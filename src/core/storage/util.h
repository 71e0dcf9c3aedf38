// Small host-side helpers shared by storage and the rest of the engine:
// string tests, path joining, JSON escaping into fixed buffers, heap error
// texts and random bytes. None of them logs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// False when either is NULL.
bool util_str_equal(const char *a, const char *b);
// NULL for NULL or when memory runs out.
char *util_strdup(const char *text);
// A heap text of exactly the needed size (caller frees); NULL on failure.
char *util_asprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *util_vasprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
bool util_str_ends_with(const char *text, const char *suffix);     // case-sensitive
bool util_str_ends_with_ci(const char *text, const char *suffix);  // ASCII case folded

// directory + "/" + name without doubled slashes: trailing slashes of the
// directory go (one stays for "/", and an empty directory reads as "/"),
// leading slashes of the name go. True when the result fitted in buffer.
bool util_path_join(char *buffer, size_t size, const char *directory, const char *name);

// The JSON string escape of text (NULL reads as "") with its terminating
// zero: the length written, or -22 when it does not fit.
int util_json_escape(const char *text, char *buffer, size_t size);
// The same in a new heap buffer; NULL when memory runs out.
char *util_json_escape_dup(const char *text);

// Formats a message into a caller's buffer; nothing without one.
void util_message(char *buffer, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// A new 512-byte heap text (cut at 511 characters); free with util_free.
char *util_error_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The text, or "(no error)" for NULL.
const char *util_error_text(const char *text);
// Frees texts and buffers handed across modules.
void util_free(void *pointer);

// Fills buffer from the system's entropy; falls back to /dev/urandom, then to
// a seeded xorshift generator, so it never fails.
void util_random_bytes(void *buffer, size_t length);
