// What the Lua state shares with the module tq and the script library that
// it carries.
#pragma once

#include <cstddef>

#include "core/object/value.h"

struct lua_State;

// Registry keys (light userdata of these bytes): the map key-order table and
// the none, quit and interrupt sentinels, each sentinel stored under itself.
extern char tq_key_order;
extern char tq_key_none;
extern char tq_key_quit;
extern char tq_key_interrupt;

// The module tq: creates the metatables tq.node, tq.error, tq.bytes, tq.value
// and tq.map, and sets the module's functions into the table on top of the
// stack.
void tq_module_open(lua_State *L);
// Pushes what tq.node(path) gives: a root attribute's value or a node userdata.
void tq_module_push_path(lua_State *L, const char *path);
// Pushes the Lua form of a value.
void tq_lua_push_value(lua_State *L, const value_t *value);
// Pushes a tq.error with the text.
void tq_lua_push_error(lua_State *L, const char *text);

// The script library run when the state is made (chunk "=tq_lua_lib").
extern const char tq_lua_lib[];
extern const size_t tq_lua_lib_size;
