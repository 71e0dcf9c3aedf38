// Stand-in for the module tq (the Lua face of the object tree) and for the
// script library the state runs at creation (templates, conditions and the
// command-line grammar), until they exist: nodes are userdata holding their
// path, read, assigned and called by path with scalar values; the library
// treats every shell line as Lua. The module and the library replace this
// file.
#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/object/value_format.h"
#include "core/shell/alias.h"
#include "core/shell/tq_lua_internal.h"

namespace {

// Registry names of the two metatables. tq_module_open must have created them before a node or
// error is pushed, because luaL_setmetatable with an unknown name leaves the value without a
// metatable.
constexpr const char *kNodeMeta = "tq.node";
constexpr const char *kErrorMeta = "tq.error";
constexpr size_t kPathMax = 512;

// Copies the path with its terminator into the userdata, so the caller may pass a stack buffer. A
// node keeps no object pointer: each use resolves the path again, and so sees whatever object is
// there at that moment.
void push_node(lua_State *L, const char *path)
{
    size_t len = std::strlen(path);
    char *p = static_cast<char *>(lua_newuserdatauv(L, len + 1, 0));
    std::memcpy(p, path, len + 1);
    luaL_setmetatable(L, kNodeMeta);
}

// Raises a Lua error when the argument is not a node. The pointer leads into the userdata, so it
// holds only while Lua still references that value.
const char *node_path(lua_State *L, int index)
{
    return static_cast<const char *>(luaL_checkudata(L, index, kNodeMeta));
}

// A Lua scalar as a value; other kinds become their text.
value_t to_value(lua_State *L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        return val_bool(lua_toboolean(L, index));
    case LUA_TNUMBER:
        // The integer test comes first so that 3 stays an integer while 3.0 becomes a float.
        return lua_isinteger(L, index) ? val_int(lua_tointeger(L, index))
                                       : val_float(lua_tonumber(L, index));
    case LUA_TSTRING: {
        size_t len = 0;
        const char *s = lua_tolstring(L, index, &len);
        return val_str(s);
    }
    case LUA_TUSERDATA:
        if (luaL_testudata(L, index, kNodeMeta))
            return val_str(node_path(L, index));
        // Userdata that is not a node joins nil, tables and functions here and becomes none.
        [[fallthrough]];
    default:
        return val_none();
    }
}

// Raises an error value as a tq.error (the value is freed first).
int raise_value(lua_State *L, value_t *v)
{
    // lua_error does not return, so the value has to be freed before it. The text is therefore
    // copied to the Lua stack first, and that copy keeps the pointer below valid.
    lua_pushstring(L, v->err ? v->err : "error");
    value_free(v);
    const char *text = lua_tostring(L, -1);
    tq_lua_push_error(L, text);
    return lua_error(L);
}

// Pushes the value's Lua form and frees it; an error value is raised.
int push_result(lua_State *L, value_t *v)
{
    if (v->kind == VK_ERROR)
        return raise_value(L, v);
    tq_lua_push_value(L, v);
    value_free(v);
    return 1;
}

// Builds the child's path from the key: on "cpu", the key 2 gives "cpu[2]" and the key "pc" gives
// "cpu.pc". On the empty path the dot is left out, giving "pc". An attribute comes back as its
// value, anything else that resolves as a new node.
int node_index(lua_State *L)
{
    const char *path = node_path(L, 1);
    char full[kPathMax];
    if (lua_type(L, 2) == LUA_TNUMBER)
        std::snprintf(full, sizeof full, "%s[%lld]", path, (long long)lua_tointeger(L, 2));
    else
        std::snprintf(full, sizeof full, "%s%s%s", path, *path ? "." : "", luaL_checkstring(L, 2));
    tq_module_push_path(L, full);
    return 1;
}

int node_newindex(lua_State *L)
{
    const char *path = node_path(L, 1);
    char full[kPathMax];
    std::snprintf(full, sizeof full, "%s.%s", path, luaL_checkstring(L, 2));
    value_t r = obj_ref_set(obj_resolve_path(emu(), full), to_value(L, 3));
    // Raising here makes a refused assignment stop the script instead of passing unnoticed.
    if (r.kind == VK_ERROR)
        return raise_value(L, &r);
    return 0;
}

int node_call(lua_State *L)
{
    obj_ref_t ref = obj_resolve_path(emu(), node_path(L, 1));
    // Stack slot 1 holds the node being called, so the arguments start at slot 2 and number one
    // less than the stack top.
    int argc = lua_gettop(L) - 1;
    // Keeps both loops inside args.
    if (argc > OBJ_MAX_ARGS)
        argc = OBJ_MAX_ARGS;
    value_t args[OBJ_MAX_ARGS] = {};
    for (int i = 0; i < argc; i++)
        args[i] = to_value(L, i + 2);
    value_t r = obj_call(ref, argc, args);
    // Must come before push_result, which leaves the function through lua_error when the call
    // failed and would skip the freeing.
    for (int i = 0; i < argc; i++)
        value_free(&args[i]);
    return push_result(L, &r);
}

int node_tostring(lua_State *L)
{
    lua_pushfstring(L, "<%s>", node_path(L, 1));
    return 1;
}

// Lua makes a new userdata for each lookup, so identity would say nothing; two nodes are equal
// when their path texts match. Two spellings of one object's path compare unequal.
int node_eq(lua_State *L)
{
    lua_pushboolean(L, std::strcmp(node_path(L, 1), node_path(L, 2)) == 0);
    return 1;
}

int node_len(lua_State *L)
{
    obj_ref_t ref = obj_resolve_path(emu(), node_path(L, 1));
    // Only a path that ends on a member has a collection to count; a path that ends on a node
    // gives 0.
    lua_pushinteger(L, ref.member ? obj_collection_count(ref.node, ref.member) : 0);
    return 1;
}

int error_tostring(lua_State *L)
{
    lua_getfield(L, 1, "message");
    return 1;
}

// Without an argument the empty path is resolved. As with indexing, an attribute's path returns
// its value and an unresolved one returns nil.
int tq_node(lua_State *L)
{
    tq_module_push_path(L, luaL_optstring(L, 1, ""));
    return 1;
}

int tq_path(lua_State *L)
{
    lua_pushstring(L, node_path(L, 1));
    return 1;
}

// Unlike tq_path, accepts any value and answers false instead of raising an error.
int tq_is_node(lua_State *L)
{
    lua_pushboolean(L, luaL_testudata(L, 1, kNodeMeta) != nullptr);
    return 1;
}

int tq_alias(lua_State *L)
{
    char path[256];
    // An unknown alias returns no results, which a Lua expression reads as nil.
    if (!alias_lookup(luaL_checkstring(L, 1), path, sizeof path, nullptr))
        return 0;
    lua_pushstring(L, path);
    return 1;
}

// One function serves all the placeholder names; the upvalue bound in tq_module_open tells which
// one was called.
int tq_missing(lua_State *L)
{
    return luaL_error(L, "%s: not available yet", lua_tostring(L, lua_upvalueindex(1)));
}

}  // namespace

// Leaves the error table on the stack without raising it; raise_value does the raising.
void tq_lua_push_error(lua_State *L, const char *text)
{
    lua_createtable(L, 0, 1);
    lua_pushstring(L, text);
    lua_setfield(L, -2, "message");
    luaL_setmetatable(L, kErrorMeta);
}

// Pushes exactly one value in every case, which lets callers return 1 without checking.
void tq_module_push_path(lua_State *L, const char *path)
{
    obj_ref_t ref = obj_resolve_path(emu(), path);
    if (!ref.node) {
        lua_pushnil(L);
        return;
    }
    if (ref.member && ref.member->kind == OBJ_MEMBER_ATTR) {
        // Attributes are read now, not when the result is used. A failed read arrives as a
        // tq.error table and is not raised, unlike a failed call, which goes through push_result.
        value_t v = obj_ref_get(ref);
        tq_lua_push_value(L, &v);
        value_free(&v);
        return;
    }
    push_node(L, path);
}

// Pushes exactly one value and leaves ownership of v with the caller. A null v counts as none.
void tq_lua_push_value(lua_State *L, const value_t *v)
{
    switch (v ? v->kind : VK_NONE) {
    case VK_NONE:
        // The registry must already hold a value under this key's address; otherwise this pushes
        // nil, and a none inside a list would leave a hole in the table.
        lua_rawgetp(L, LUA_REGISTRYINDEX, &tq_key_none);
        return;
    case VK_BOOL:
        lua_pushboolean(L, v->b);
        return;
    case VK_INT:
        lua_pushinteger(L, (lua_Integer)v->i);
        return;
    case VK_UINT:
        // Lua integers are signed 64-bit, so the bits are kept but the largest unsigned values
        // read as negative: 0xFFFFFFFFFFFFFFFF becomes -1.
        lua_pushinteger(L, (lua_Integer)v->u);
        return;
    case VK_FLOAT:
        lua_pushnumber(L, v->f);
        return;
    case VK_STRING:
        lua_pushstring(L, v->s);
        return;
    case VK_BYTES:
        // The explicit length keeps zero bytes inside the data.
        lua_pushlstring(L, reinterpret_cast<const char *>(v->bytes.data), v->bytes.len);
        return;
    case VK_LIST:
        lua_createtable(L, (int)v->list.count, 0);
        // Lua lists start at 1, so items[0] goes to index 1. The recursive call leaves the item on
        // top, with the table just below it at -2.
        for (uint64_t i = 0; i < v->list.count; i++) {
            tq_lua_push_value(L, &v->list.items[i]);
            lua_rawseti(L, -2, (lua_Integer)i + 1);
        }
        return;
    case VK_MAP:
        lua_createtable(L, 0, (int)v->map.count);
        for (uint64_t i = 0; i < v->map.count; i++) {
            tq_lua_push_value(L, &v->map.entries[i].value);
            lua_setfield(L, -2, v->map.entries[i].key);
        }
        return;
    case VK_OBJECT: {
        char path[kPathMax];
        obj_path(v->obj, path, sizeof path);
        push_node(L, path);
        return;
    }
    case VK_ERROR:
        tq_lua_push_error(L, v->err);
        return;
    default: {
        char text[256];
        value_format(v, VALUE_STYLE_PLAIN, text, sizeof text);
        lua_pushstring(L, text);
        return;
    }
    }
}

// Expects the module table on top of the stack. Each metatable is popped after it is filled,
// because the function table and the placeholders below are written into whatever lies on top.
void tq_module_open(lua_State *L)
{
    static const luaL_Reg node_meta[] = {{"__index", node_index}, {"__newindex", node_newindex},
                                         {"__call", node_call},   {"__tostring", node_tostring},
                                         {"__eq", node_eq},       {"__len", node_len},
                                         {nullptr, nullptr}};
    luaL_newmetatable(L, kNodeMeta);
    luaL_setfuncs(L, node_meta, 0);
    lua_pop(L, 1);
    luaL_newmetatable(L, kErrorMeta);
    lua_pushcfunction(L, error_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
    for (const char *name : {"tq.bytes", "tq.value", "tq.map"}) {
        luaL_newmetatable(L, name);
        lua_pop(L, 1);
    }
    static const luaL_Reg functions[] = {{"node", tq_node},
                                         {"path", tq_path},
                                         {"is_node", tq_is_node},
                                         {"_alias", tq_alias},
                                         {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
    for (const char *name : {"_kind", "_show", "_call_show", "_literal", "_template_slot",
                             "_command", "_print_values", "bytes", "fmt", "list", "map"}) {
        lua_pushfstring(L, "tq.%s", name);
        // The closure takes the name string off the stack as its upvalue, so the module table is
        // back at -2 for lua_setfield.
        lua_pushcclosure(L, tq_missing, 1);
        lua_setfield(L, -2, name);
    }
}

// The library: a shell line is Lua (an expression prints its results),
// conditions are Lua expressions, templates fill "${expr}" slots.
const char tq_lua_lib[] = R"lua(
local tq = tq

local function compile(text, name, env)
  local f, err = load("return " .. text, name, "t", env)
  if f then return f end
  return load(text, name, "t", env)
end

function tq.classify(line)
  return "lua"
end

function tq.needs_continuation(text)
  local f, err = compile(text, "=stdin")
  return not f and type(err) == "string" and err:find("<eof>", 1, true) ~= nil
end

function tq.shell_line(line)
  if line:match("^%s*$") or line:match("^%s*#") then return end
  local f = load("return " .. line, "=stdin", "t")
  if f then
    local r = table.pack(f())
    if r.n > 0 then print(table.unpack(r, 1, r.n)) end
    return
  end
  local g, err = load(line, "=stdin", "t")
  if not g then error(err, 0) end
  g()
end

function tq.condition(text)
  return load("return " .. text, "=condition", "t")
end

function tq.condition_true(v)
  return v ~= nil and v ~= false and v ~= tq.none and v ~= 0
end

function tq.expand(text, bindings)
  local env = setmetatable({}, {__index = function(_, k)
    if bindings and bindings[k] ~= nil then return bindings[k] end
    return _G[k]
  end})
  return (text:gsub("%${(.-)}", function(expr)
    local f, err = load("return " .. expr, "=template", "t", env)
    if not f then error(err, 0) end
    return tostring(f())
  end))
end
)lua";
// Leaves out the terminating zero that sizeof counts, so the size covers Lua source only.
const size_t tq_lua_lib_size = sizeof tq_lua_lib - 1;
