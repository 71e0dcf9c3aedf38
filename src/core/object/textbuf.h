// A growable text buffer with a sticky failure flag, shared by everything
// that produces text of unknown length (value printing, JSON events, usage
// text, shell output).
//
// The buffer is caller-owned and starts zero-initialised (textbuf_t tb = {}).
// Once an allocation or a formatting step has failed, `failed` stays set and
// every later append is ignored, so a producer can append freely and test the
// flag once at the end.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct textbuf_t {
    char *buf;       // the text, NUL-terminated once anything was appended; NULL while empty
    size_t len;      // bytes of text
    size_t cap;      // bytes allocated
    uint8_t failed;  // sticky: an allocation or formatting step failed
} textbuf_t;

// Appends len bytes; ignored when tb or data is NULL, len is 0 or tb has failed.
void textbuf_append(textbuf_t *tb, const void *data, size_t len);
// Appends a NUL-terminated text; ignored for NULL or empty text.
void textbuf_append_str(textbuf_t *tb, const char *text);
// Appends printf-formatted text; an empty result appends nothing.
void textbuf_printf(textbuf_t *tb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Frees the text and resets every field to zero (the failed flag included).
void textbuf_free(textbuf_t *tb);
// Hands the text to the caller, who frees it with free(); an empty buffer
// gives a newly allocated "" (NULL only when even that cannot be had). The
// buffer is reset to zero, the failed flag included.
char *textbuf_take(textbuf_t *tb);
