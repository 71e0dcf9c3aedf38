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
// Pushes what a path names: a node userdata for a node, a child member or a
// method (flagged), an attribute's current value; raises "no such path '%s'"
// and read errors.
void tq_module_push_path(lua_State *L, const char *path);
// Pushes the Lua form of a value (maps remember their key order).
void tq_lua_push_value(lua_State *L, const value_t *value);
// Converts the Lua value at index; false with a message text pushed when it
// cannot reach the object tree.
bool tq_lua_to_value(lua_State *L, int index, value_t *out);
// The path of node path indexed by the key at stack index key (out holds
// 512 bytes); false with the reason in message.
bool tq_lua_join_path(lua_State *L, const char *path, int key, char *out, char *message,
                      size_t size);
// Calls the method at path with the Lua values above stack slot 1 (a last
// table with string keys holds named arguments). Pushes the result and
// answers 1, or in show mode prints it and answers 0. Failures are raised.
int tq_lua_call_method(lua_State *L, const char *path, bool show);
// Pushes a tq.error with the text (not raised).
void tq_lua_push_error(lua_State *L, const char *text);

// The script library run when the state is made (chunk "=tq_lua_lib").
extern const char tq_lua_lib[];
extern const size_t tq_lua_lib_size;
