// The completion engine: for a line and a cursor, the texts that may replace
// the word before the cursor (object paths and members, collection indices,
// aliases, statement keywords, command words, argument names and values, file
// names), with the method and argument the cursor is in. Command lines and
// script lines are told apart by the script library's classifier.
#pragma once

#include <cstddef>
#include <cstdint>

struct obj_member_t;

// Candidate kinds; any other (0 for values) is named "value".
enum : uint8_t {
    COMPLETE_VALUE = 0,
    COMPLETE_OBJECT = 1,
    COMPLETE_COLLECTION = 2,
    COMPLETE_ATTR = 3,
    COMPLETE_METHOD = 4,
    COMPLETE_ALIAS = 5,
    COMPLETE_KEYWORD = 6,
};

enum { COMPLETE_MAX = 4096 };

// Given zeroed to complete_line, which fills it; released by completion_free.
// Candidate texts the engine formatted are owned by the record; the others
// point into the object tree, the alias table or static tables.
typedef struct completion_t {
    const char **texts;
    uint8_t *kinds;
    const char **details;  // NULL entries where there is none
    int32_t count;
    int32_t capacity;
    char **owned;
    int32_t owned_count;
    int32_t owned_capacity;
    int32_t *slots;  // duplicate table: -1 empty, else a candidate index
    uint32_t slot_count;
    int32_t start;  // replaced range of the line
    int32_t end;    // the cursor
    int32_t current_kind;
    const char *current_detail;
    uint8_t has_signature;
    char signature[256];  // "<method node path>.<method>"
    int32_t arg_index;    // -1 when none
    const char *arg_name;
    uint8_t truncated;  // a candidate was dropped
} completion_t;

// Fills result for line with the cursor at that byte offset (clamped); a NULL
// line or result does nothing. Never fails: limits set the truncated flag.
void complete_line(const char *line, int64_t cursor, completion_t *result);
void completion_free(completion_t *result);
const char *completion_kind_name(int kind);

// Adds text with the current kind and detail unless it does not start with
// prefix (when prefix is not empty) or is present already; a NULL text, or no
// room, sets the truncated flag.
void complete_add(completion_t *result, const char *text, const char *prefix);

// The index of the method's argument named by the length bytes at name, or
// when name is NULL the argument at position (the rest argument beyond the
// last); -1 when there is none.
int method_arg_index(const obj_member_t *method, int position, const char *name, size_t length);
