// What the shell object asks of the completion engine, the highlighter and
// the documentation check.
#pragma once

#include <cstddef>

#include "core/object/value.h"

typedef struct complete_candidate_t {
    char *text;        // owned
    const char *kind;  // the candidate kind's name
    char *doc;         // owned, may be NULL
} complete_candidate_t;

typedef struct complete_result_t {
    complete_candidate_t *items;  // owned
    size_t count;
    int start, end;  // replaced byte range of the line
    char *method;    // method path the cursor is in, or NULL (owned)
    int arg_index;   // the argument's index, or -1
    char *arg_name;  // its name, or NULL (owned)
} complete_result_t;

// Completes text (len bytes); 0, or -1 when memory runs out.
int complete_line(const char *text, size_t len, complete_result_t *out);
void complete_result_free(complete_result_t *result);
// The highlighting spans of text: a list of maps with at least `class`.
value_t highlight_spans(const char *text);
// The documentation check over the live tree: "<path>: <rule>" lines;
// example_ok tells whether a method example passes.
value_t lint_members_run(bool (*example_ok)(const char *example));
