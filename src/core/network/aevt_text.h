// The one-line text form of Apple events, as users write them for
// aevt.send and read the events and replies the service keeps:
//
//     aevt/odoc{'----':[fss(-1, 2, "Read Me")], rec1:rec{kywd:enum(yes )}}
//
// The parser produces the event maps of aevt_stream.h (without "attrs"); the
// printer writes such a map back as a line the parser reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

struct ae_text_parser_t {
    const char *text;
    int32_t offset;
    bool failed;
    char message[160];
};

// The event map of a line, or an error value whose text ("<reason> at offset
// <n>") is also copied into message when given (cut to message_size).
value_t ae_text_parse(const char *text, char *message, size_t message_size);

// The line of an event map, malloc'd for the caller; NULL when the event has
// no string "class" and "id" or memory ran out.
char *ae_text_format(const value_t *event);
