// The words that identifiers may not take. The shell's keyword help lists the
// rows with their syntax text and its completion offers the rows marked as
// starting a statement.
#include <cstring>

#include "core/object/value.h"

namespace {

// Every row carries RW_RESERVED, and value_is_reserved goes by presence in the table without
// looking at the flag.
enum : unsigned { RW_RESERVED = 0x1, RW_COMPLETE = 0x2 };

// word is compared as it stands; syntax is help text that nothing here parses. Both point to
// string literals, so the pointers handed out stay valid for the whole run.
struct reserved_word_t {
    const char *word;
    const char *syntax;
    unsigned flags;
};

constexpr reserved_word_t k_reserved[] = {
    {"true", "true — the boolean literal", RW_RESERVED},
    {"false", "false — the boolean literal", RW_RESERVED},
    {"nil", "nil — no value", RW_RESERVED},
    {"none", "none — no value, in a command line's arguments", RW_RESERVED},
    {"local", "local <name> = <expr>", RW_RESERVED | RW_COMPLETE},
    {"function", "function <name>(<param>, …) … end", RW_RESERVED | RW_COMPLETE},
    {"if", "if <expr> then … [elseif <expr> then …] [else …] end", RW_RESERVED | RW_COMPLETE},
    {"then", "if <expr> then … end", RW_RESERVED},
    {"elseif", "elseif <expr> then …", RW_RESERVED},
    {"else", "else …", RW_RESERVED},
    {"end", "… end — closes a block", RW_RESERVED},
    {"while", "while <expr> do … end", RW_RESERVED | RW_COMPLETE},
    {"do", "do … end", RW_RESERVED | RW_COMPLETE},
    {"for", "for <name> = <from>, <to>[, <step>] do … end; for k, v in pairs(t) do … end",
     RW_RESERVED | RW_COMPLETE},
    {"in", "for <names> in <iterator> do … end", RW_RESERVED},
    {"repeat", "repeat … until <expr>", RW_RESERVED | RW_COMPLETE},
    {"until", "repeat … until <expr>", RW_RESERVED},
    {"break", "break — leave the innermost loop", RW_RESERVED | RW_COMPLETE},
    {"goto", "goto <label>", RW_RESERVED | RW_COMPLETE},
    {"return", "return [<expr>, …]", RW_RESERVED | RW_COMPLETE},
    {"and", "<a> and <b>", RW_RESERVED},
    {"or", "<a> or <b>", RW_RESERVED},
    {"not", "not <a>", RW_RESERVED},
};

constexpr size_t k_reserved_count = sizeof k_reserved / sizeof k_reserved[0];
// Adding or removing a row means changing this number too, or the build stops.
static_assert(k_reserved_count == 23);

}  // namespace

// Bounds the index of the three row functions below; rows keep the table's order.
size_t value_reserved_count(void)
{
    return k_reserved_count;
}

// Past the last row the result is NULL, so a caller can also loop until NULL.
const char *value_reserved_word(size_t i)
{
    return i < k_reserved_count ? k_reserved[i].word : nullptr;
}

const char *value_reserved_doc(size_t i)
{
    return i < k_reserved_count ? k_reserved[i].syntax : nullptr;
}

// Reports the completion mark: "if" gives true, "then" and an index past the end give false.
bool value_reserved_flag(size_t i)
{
    return i < k_reserved_count && (k_reserved[i].flags & RW_COMPLETE) != 0;
}

// Compares whole words with case, so "End" and "ending" are free to use; NULL counts as not
// reserved.
bool value_is_reserved(const char *word)
{
    if (!word)
        return false;
    for (const reserved_word_t &row : k_reserved)
        if (std::strcmp(row.word, word) == 0)
            return true;
    return false;
}
