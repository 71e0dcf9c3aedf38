// The flattened Apple event stream ("aevt" magic, version $00010001,
// attributes, the ";;;;" terminator, parameters) and the event maps the rest
// of the engine handles events as.
//
// An event map holds "class" and "id" (strings), one descriptor map per
// parameter keyword in stream order, and "attrs" (a map of attribute
// descriptors). A descriptor map holds "type" and either "data" (types the
// codec understands) or "hex" (the raw bytes, two upper-case digits each).
//
// The codec keeps no state, never logs and never reads past the stream it
// is given; every malformed input is refused with a message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

constexpr int AE_MAX_DEPTH = 16;
constexpr uint32_t AE_MAX_ITEMS = 32768;
constexpr uint32_t AE_STREAM_VERSION = 0x00010001;

struct ae_reader_t {
    const uint8_t *stream;
    int32_t size;
    bool failed;
    char message[128];
};

struct ae_writer_t {
    uint8_t *out;
    int32_t capacity;
    int32_t written;
    bool failed;
    char message[128];
};

// The event map of a stream (class and id may be NULL: "????"), or the error
// "malformed Apple event: <reason>". The caller owns the result.
value_t ae_stream_decode(const char *cls, const char *id, const uint8_t *stream, int32_t size);

// Writes the stream of an event map into out: the byte count, or -1 with the
// reason copied into message (when given, cut to message_size).
int32_t ae_stream_encode(const value_t *event, uint8_t *out, int32_t capacity, char *message,
                         size_t message_size);

// The event's class and id, each as exactly four characters and a NUL; false
// (nothing written) unless the event is a map with string "class" and "id".
bool ae_event_codes(const value_t *event, char cls[5], char id[5]);

// Sets one attribute in place, taking value in every outcome; false (event
// unchanged) when the event is not a map, keyword is NULL or memory runs out.
bool ae_event_set_attr(value_t *event, const char *keyword, value_t value);

// A four-character code read back as text: up to four characters, a zero
// byte ending it early.
void ae_code_text(const uint8_t *code, char out[5]);

// The reply's error number: the "data" of its "errn" descriptor, 0 when missing.
int64_t ae_event_errn(const value_t *event);
