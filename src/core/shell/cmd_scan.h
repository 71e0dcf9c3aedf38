// Scanners for the shell's command-line form, shared by completion and
// highlighting: where a path ends, where one argument ends, and what shape
// the head of a line has (blank, open path, assignment, command, expression).
// They read the bytes between begin and end only and never allocate.
#pragma once

#include <cstdint>

enum : uint8_t {
    FORM_EMPTY = 0,      // nothing but blanks (and perhaps a comment)
    FORM_OPEN_PATH = 1,  // the head path has an unclosed "["
    FORM_ASSIGN = 2,     // path = value
    FORM_COMMAND = 3,    // path, then arguments
    FORM_EXPR = 4,       // anything else
};

typedef struct cmd_head_t {
    uint8_t form;
    const char *begin;     // first non-blank
    const char *head;      // start of the head path
    const char *head_end;  // after the head path (NULL for an open path)
    const char *eq;        // the "=" of an assignment, or NULL
    const char *rest;      // first non-blank after the head (or after "=")
    const char *end;       // trimmed end (before a comment, trailing blanks dropped)
    const char *comment;   // start of a comment, or NULL
} cmd_head_t;

// The curly quotes U+201C and U+201D in UTF-8.
inline constexpr char SCAN_CURLY_OPEN[] = "\xE2\x80\x9C";
inline constexpr char SCAN_CURLY_CLOSE[] = "\xE2\x80\x9D";

// Whether the bytes from p (up to end) begin with text.
bool scan_starts(const char *p, const char *end, const char *text);
// Space and the control characters 9 to 13.
bool scan_is_blank(char c);
bool scan_is_ident_start(char c);
bool scan_is_ident(char c);

// After an optional "$", an identifier followed by ".name" and "[...]" steps.
// The position after the path; begin when no path starts there; NULL when a
// "[" is not closed before end.
const char *scan_path_end(const char *begin, const char *end);
// The position of the "]" closing the "[" at open (quotes and escapes
// honoured, brackets nested), or NULL.
const char *scan_bracket_close(const char *open, const char *end);
// The end of one argument token starting at begin (a non-blank). open is set
// when a string, group or path is not closed; the answer is then end.
const char *scan_arg_end(const char *begin, const char *end, bool *open);
// Splits a segment into its comment and head.
void parse_cmd_head(const char *begin, const char *end, cmd_head_t *head);
