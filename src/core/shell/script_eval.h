// Breakpoint conditions and logpoint messages, evaluated by the engine's Lua
// state (created on first use). A condition is a Lua expression in the shell
// notation ($name reads an alias, else a global that exists, else the number
// a hex word such as $A00000 spells, each time it is evaluated; &&, ||, !=
// and ! as in C). A template is text with "${expr}" or "${expr:spec}" slots
// and $name words. Neither ever raises into the caller; a $name that names
// nothing makes a condition hold and a message say why.
#pragma once

#include "core/object/value.h"

// None when the condition compiles, else the error "invalid breakpoint
// condition '<text>': <compiler message>".
value_t tq_lua_check_condition(const char *text);
// The condition's truth at this moment: false for nil, false, 0 and none;
// true whenever it cannot be compiled or evaluated (so the breakpoint stops).
bool tq_lua_eval_condition(const char *text);
// Fills the template; the n bindings (names[i] = values[i], such as value,
// addr and size) are visible by name before the globals. A string value
// (a broken template gives its message as the text), or an error value when
// the script engine itself fails.
value_t tq_lua_expand(const char *text, int n, const char *const *names, const value_t *values);
