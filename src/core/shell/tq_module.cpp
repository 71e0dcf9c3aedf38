// The module tq: the Lua face of the object tree. Lua values never hold a
// pointer into the tree: a node is its path text, resolved again at every
// access, so a machine may be replaced under a running script.
//
// Lua errors unwind with longjmp: the functions here hold nothing with a
// destructor while Lua may raise, and values they own are kept either in a
// tq.value userdata or freed before anything can raise.
#include <lua.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/bgjob.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/object/textbuf.h"
#include "core/object/value_format.h"
#include "core/shell/alias.h"
#include "core/shell/result_print.h"
#include "core/shell/shell_command.h"
#include "core/shell/tq_lua.h"
#include "core/shell/tq_lua_internal.h"
#include "host/host_request.h"

namespace {

// The metatable names are registry keys. luaL_testudata and luaL_checkudata recognise a userdata
// by comparing its metatable with the one registered under the name, so creation and checks must
// use the same constant.
constexpr const char *kNodeMeta = "tq.node";
constexpr const char *kErrorMeta = "tq.error";
constexpr const char *kBytesMeta = "tq.bytes";
constexpr const char *kValueMeta = "tq.value";
constexpr const char *kMapMeta = "tq.map";
// tq_lua_join_path writes up to this many bytes into its caller's buffer without being told the
// buffer's size, so changing the value means changing each buffer passed as out and the 512
// promised in the internal header.
constexpr size_t kPathMax = 512;
constexpr size_t kMessageMax = 512;
constexpr size_t kRequestErrorMax = 256;
// Sizes both the arrays in call_values and the argument array in run_call; convert_named enforces
// the limit before it stores an entry.
constexpr int kMaxNamed = 16;

// ---- Userdata ------------------------------------------------------------------

// A node: one flag byte (1 for a method) then the path text.
void push_node(lua_State *L, const char *path, bool method)
{
    size_t len = std::strlen(path);
    // The two extra bytes are the flag and the terminating zero: "cpu" takes 5 bytes, the flag,
    // three letters and the zero that the len + 1 copy brings along.
    char *p = static_cast<char *>(lua_newuserdatauv(L, len + 2, 0));
    p[0] = method ? 1 : 0;
    std::memcpy(p + 1, path, len + 1);
    luaL_setmetatable(L, kNodeMeta);
}

// Answers NULL for anything that is not a node, so callers can try other types. The pointer lies
// inside the userdata and stays good only while Lua can still reach that userdata, for example on
// the stack.
const char *test_node(lua_State *L, int index, bool *method = nullptr)
{
    const char *p = static_cast<const char *>(luaL_testudata(L, index, kNodeMeta));
    if (p && method)
        *method = p[0] != 0;
    return p ? p + 1 : nullptr;
}

// Like test_node, but a value of another type raises Lua's argument error, so the result needs no
// NULL test.
const char *check_node(lua_State *L, int index, bool *method = nullptr)
{
    const char *p = static_cast<const char *>(luaL_checkudata(L, index, kNodeMeta));
    if (method)
        *method = p[0] != 0;
    return p + 1;
}

// A byte string with its length in front. push_bytes allocates the real size, so data runs past
// its declared single element and must be read by len, not by sizeof.
struct lua_bytes {
    uint64_t len;
    uint8_t data[1];
};

void push_bytes(lua_State *L, const void *data, size_t len)
{
    auto *b = static_cast<lua_bytes *>(lua_newuserdatauv(L, sizeof(uint64_t) + len + 1, 0));
    b->len = len;
    // An empty string may come with a null data pointer, which memcpy must not be given.
    if (len)
        std::memcpy(b->data, data, len);
    luaL_setmetatable(L, kBytesMeta);
}

// A value kept by a userdata so that a raise cannot leak it.
value_t *push_value_holder(lua_State *L)
{
    // The value_t lives in the userdata itself. A caller that stores a value through the returned
    // pointer hands it to the garbage collector, which frees it through value_gc once the userdata
    // is unreachable.
    auto *v = static_cast<value_t *>(lua_newuserdatauv(L, sizeof(value_t), 0));
    *v = val_none();
    // The metatable is attached after the value is set to none, so value_gc cannot meet
    // uninitialised memory.
    luaL_setmetatable(L, kValueMeta);
    return v;
}

// ---- Errors --------------------------------------------------------------------

[[noreturn]] void raise_text(lua_State *L, const char *text)
{
    // The text is copied into a Lua string before lua_error jumps, so callers may pass a buffer
    // from their own stack frame.
    tq_lua_push_error(L, text);
    lua_error(L);
    __builtin_unreachable();
}

[[noreturn]] __attribute__((format(printf, 2, 3))) void raise_format(lua_State *L,
                                                                     const char *format, ...)
{
    char text[kMessageMax];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    // va_end has to come before the raise, because the jump never returns here.
    va_end(ap);
    raise_text(L, text);
}

// Raises the error value's text; the value is freed first.
[[noreturn]] void raise_value(lua_State *L, value_t *v)
{
    char text[kMessageMax];
    // The text is copied out first because v->err belongs to the value that the next line frees.
    std::snprintf(text, sizeof text, "%s", v->kind == VK_ERROR && v->err ? v->err : "error");
    value_free(v);
    raise_text(L, text);
}

// The value at path, kept by a userdata pushed on the stack; raises missing
// (formatted with the path) when the path does not resolve, and the text of
// an error value read.
value_t *push_path_value(lua_State *L, const char *path, const char *missing)
{
    // missing is used as a printf format with the path as its one argument, so it must hold
    // exactly one %s.
    obj_ref_t ref = obj_resolve_path(emu(), path);
    if (!ref.node)
        raise_format(L, missing, path);
    // The holder exists before the read: if making it runs out of memory there is no value yet to
    // lose, and the value read has an owner at once.
    value_t *held = push_value_holder(L);
    *held = obj_ref_get(ref);
    if (held->kind == VK_ERROR)
        raise_value(L, held);
    return held;
}

// ---- Lua to engine ---------------------------------------------------------------

struct conversion {
    // A plain buffer without a destructor. It lets nested conversions return failure normally,
    // freeing what they hold on the way out, so that the raise happens once at the outermost
    // caller.
    char message[kMessageMax];
};

// Converts one Lua value, calling itself through convert_list and convert_map for nested tables.
// On false, c->message holds the reason and *out is still none, so there is nothing to free. bytes
// affects a string at this level and is not passed down: strings inside tables become text, and
// bytes in a table need a tq.bytes value.
bool convert(lua_State *L, int index, bool bytes, value_t *out, conversion *c);

bool fail(conversion *c, const char *format, const char *arg)
{
    std::snprintf(c->message, sizeof c->message, format, arg);
    return false;
}

// The path is resolved now, so a script passing a stored node passes what the path names at this
// moment: a node becomes an object reference, a method is refused, and any other member is read
// and its current value passed.
bool convert_node(const char *path, bool method, value_t *out, conversion *c)
{
    obj_ref_t ref = obj_resolve_path(emu(), path);
    if (!ref.node)
        return fail(c, "no such path '%s'", path);
    if (!ref.member) {
        *out = val_object(ref.node);
        return true;
    }
    if (method || ref.member->kind == OBJ_MEMBER_METHOD)
        return fail(c, "'%s' is a method, not a value", path);
    value_t v = obj_ref_get(ref);
    if (v.kind == VK_ERROR) {
        // fail copies the text into c->message, which must happen before the value that owns it is
        // freed.
        fail(c, "%s", v.err);
        value_free(&v);
        return false;
    }
    *out = v;
    return true;
}

// Frees count values of a malloc'd array and the array.
void free_values(value_t *items, size_t count)
{
    for (size_t i = 0; i < count; i++)
        value_free(&items[i]);
    std::free(items);
}

bool convert_list(lua_State *L, int t, lua_Integer n, value_t *out, conversion *c)
{
    // n is at least 1 here, since convert_table answers an empty table itself; a null result
    // therefore means memory ran out.
    auto *items = static_cast<value_t *>(std::calloc((size_t)n, sizeof(value_t)));
    if (!items)
        return fail(c, "%s", "out of memory");
    for (lua_Integer i = 1; i <= n; i++) {
        lua_rawgeti(L, t, i);
        bool ok = convert(L, -1, false, &items[i - 1], c);
        lua_pop(L, 1);
        if (!ok) {
            // i counts from 1 and the item at i - 1 failed, so i - 1 items are complete: a failure
            // at i = 3 frees items[0] and items[1].
            free_values(items, (size_t)(i - 1));
            return false;
        }
    }
    *out = val_list(items, (size_t)n);
    return true;
}

// The value at the top is converted and put under key; it is popped.
bool put_entry(lua_State *L, value_map_builder_t *b, const char *key, conversion *c)
{
    value_t v;
    bool ok = convert(L, -1, false, &v, c);
    lua_pop(L, 1);
    // After a successful put the value belongs to the builder and is not freed here; after a
    // failed conversion v is none and owns nothing.
    if (ok)
        value_map_builder_put(b, key, v);
    return ok;
}

bool finish_map(value_map_builder_t *b, bool ok, value_t *out, conversion *c)
{
    // The builder is finished even after a failure, because that turns the entries gathered so far
    // into one value that value_free can release together with them.
    value_t map = value_map_builder_finish(b);
    if (!ok) {
        value_free(&map);
        return false;
    }
    if (map.kind == VK_ERROR) {
        value_free(&map);
        return fail(c, "%s", "out of memory");
    }
    *out = map;
    return true;
}

// t must be an absolute index, which convert ensures, since the pushes below would shift a
// relative one. Order comes from the list that tq_lua_push_value recorded for this very table; a
// table without such a list is walked with lua_next, in no defined order.
bool convert_map(lua_State *L, int t, value_t *out, conversion *c)
{
    value_map_builder_t *b = value_map_builder_new();
    if (!b)
        return fail(c, "%s", "out of memory");
    bool ok = true;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &tq_key_order);
    lua_pushvalue(L, t);
    lua_rawget(L, -2);
    // Drops the key-order table from under the lookup result, leaving either the order list or nil
    // on top.
    lua_remove(L, -2);
    if (lua_istable(L, -1)) {
        // A map from the engine keeps its order; keys added since are dropped.
        int order = lua_gettop(L);
        lua_Integer n = (lua_Integer)lua_rawlen(L, order);
        for (lua_Integer i = 1; ok && i <= n; i++) {
            lua_rawgeti(L, order, i);
            const char *key = lua_tostring(L, -1);
            // Replaces the key on top by the table's value for it. A key the script has since set
            // to nil gives nil and is skipped.
            lua_gettable(L, t);
            if (!key || lua_isnil(L, -1)) {
                lua_pop(L, 1);
                continue;
            }
            // The key string stays referenced by the order list.
            ok = put_entry(L, b, key, c);
        }
        lua_pop(L, 1);
        return finish_map(b, ok, out, c);
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    while (ok && lua_next(L, t)) {
        // lua_tostring is fine on this key because convert_table has checked that all keys are
        // strings; on a number key it would change the key in place and confuse lua_next.
        const char *key = lua_tostring(L, -2);
        ok = put_entry(L, b, key, c);
    }
    if (!ok)
        lua_pop(L, 1);  // the key left by the interrupted walk
    return finish_map(b, ok, out, c);
}

// Decides between list and map by counting. {10, 20} has 2 entries and raw length 2, so it is a
// list; {a=1} has 1 entry and raw length 0 with string keys, so it is a map; {10, a=1} has 2
// entries, raw length 1 and a number key, so it is refused. An empty table becomes an empty list.
bool convert_table(lua_State *L, int t, value_t *out, conversion *c)
{
    // Nested tables recurse through here, so stack space is requested anew at each level.
    if (!lua_checkstack(L, 8))
        return fail(c, "%s", "out of memory");
    lua_Integer entries = 0;
    bool string_keys = true;
    lua_pushnil(L);
    while (lua_next(L, t)) {
        entries++;
        if (lua_type(L, -2) != LUA_TSTRING)
            string_keys = false;
        lua_pop(L, 1);
    }
    if (entries == 0) {
        *out = val_list(nullptr, 0);
        return true;
    }
    if ((lua_Unsigned)entries == lua_rawlen(L, t))
        return convert_list(L, t, entries, out, c);
    if (string_keys)
        return convert_map(L, t, out, c);
    return fail(c, "%s", "a table argument must be a sequence or have string keys");
}

bool convert(lua_State *L, int index, bool bytes, value_t *out, conversion *c)
{
    // The index is made absolute because the sentinel lookup and the table walks push onto the
    // stack.
    index = lua_absindex(L, index);
    *out = val_none();
    switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
        return true;
    case LUA_TBOOLEAN:
        *out = val_bool(lua_toboolean(L, index));
        return true;
    case LUA_TLIGHTUSERDATA:
        // The none sentinel stands for a missing value where nil cannot, as inside a list. It
        // converts to none, which *out already holds; other light userdata is refused.
        lua_rawgetp(L, LUA_REGISTRYINDEX, &tq_key_none);
        if (lua_rawequal(L, index, -1)) {
            lua_pop(L, 1);
            return true;
        }
        lua_pop(L, 1);
        return fail(c, "a %s cannot be passed to the object tree", "userdata");
    // The Lua subtype decides: 3 becomes an integer value and 3.0 a float value.
    case LUA_TNUMBER:
        *out = lua_isinteger(L, index) ? val_int(lua_tointeger(L, index))
                                       : val_float(lua_tonumber(L, index));
        return true;
    case LUA_TSTRING: {
        size_t len = 0;
        const char *s = lua_tolstring(L, index, &len);
        *out = bytes ? val_bytes(s, len) : val_str(s);
        return true;
    }
    case LUA_TTABLE:
        return convert_table(L, index, out, c);
    case LUA_TUSERDATA: {
        bool method = false;
        if (const char *path = test_node(L, index, &method))
            return convert_node(path, method, out, c);
        if (auto *b = static_cast<lua_bytes *>(luaL_testudata(L, index, kBytesMeta))) {
            *out = val_bytes(b->data, b->len);
            return true;
        }
        return fail(c, "a %s cannot be passed to the object tree", "userdata");
    }
    default:
        return fail(c, "a %s cannot be passed to the object tree", luaL_typename(L, index));
    }
}

// Converts or raises the conversion's message.
value_t convert_or_raise(lua_State *L, int index, bool bytes)
{
    // Everything needed for the raise sits in plain locals, and a failed conversion has already
    // freed its partial results, so the jump leaks nothing.
    conversion c;
    value_t v;
    if (!convert(L, index, bytes, &v, &c))
        raise_text(L, c.message);
    return v;
}

// ---- Paths -----------------------------------------------------------------------

bool is_identifier_text(const char *s, size_t len)
{
    // An empty key is no identifier and so gets the bracketed form.
    if (len == 0)
        return false;
    for (size_t i = 0; i < len; i++) {
        char ch = s[i];
        // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), while the
        // neighbours '@' and '[' become 0x60 and 0x7b, just outside a to z. A digit is accepted in
        // first place too.
        if (!(ch == '_' || (ch >= '0' && ch <= '9') || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z')))
            return false;
    }
    return true;
}

// Raises the join failure.
void join_or_raise(lua_State *L, const char *path, int key, char *out)
{
    char message[kMessageMax];
    if (!tq_lua_join_path(L, path, key, out, message, sizeof message))
        raise_text(L, message);
}

// The method member a path names, or NULL.
const obj_member_t *method_at(const char *path, obj_ref_t *ref)
{
    *ref = obj_resolve_path(emu(), path);
    // *ref is filled in even when NULL is returned, but is meant for use only with a method found.
    return ref->node && ref->member && ref->member->kind == OBJ_MEMBER_METHOD ? ref->member
                                                                              : nullptr;
}

// ---- Calling methods ----------------------------------------------------------------

// The declared argument that position i is converted against.
const obj_arg_t *declared_at(const obj_member_t *m, int i)
{
    // A null answer means that nothing is known about the argument, and a string is then converted
    // as text.
    if (!m->args || m->nargs == 0)
        return nullptr;
    if ((uint32_t)i < m->nargs)
        return &m->args[i];
    const obj_arg_t *last = &m->args[m->nargs - 1];
    // A trailing rest argument describes all later positions: with two declared arguments, the
    // second marked as rest, position 5 is converted against args[1]. Without the mark it has no
    // declaration.
    return (last->flags & OBJ_ARG_REST) ? last : nullptr;
}

// The last declared argument of that name.
const obj_arg_t *declared_named(const obj_member_t *m, const char *name)
{
    const obj_arg_t *found = nullptr;
    for (uint32_t i = 0; m->args && i < m->nargs; i++)
        if (m->args[i].name && std::strcmp(m->args[i].name, name) == 0)
            found = &m->args[i];
    return found;
}

// Whether the table at index holds named arguments.
bool is_named_table(lua_State *L, int index)
{
    // Looks at one key, the first that lua_next delivers; convert_named checks the others and
    // raises on a key that is not a string. An empty table has no first key, so m({}) passes an
    // empty list as a positional argument.
    if (!lua_istable(L, index))
        return false;
    if (lua_getmetatable(L, index)) {
        luaL_getmetatable(L, kMapMeta);
        bool tagged = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
        // A table carrying the tq.map metatable is data, not an argument list, so a map read from
        // the tree can be passed on as a single positional value.
        if (tagged)
            return false;
    }
    lua_pushnil(L);
    if (!lua_next(L, index))
        return false;
    bool named = lua_type(L, -2) == LUA_TSTRING;
    lua_pop(L, 2);
    return named;
}

// Every value the call holds, kept in one userdata so that a raise frees them.
struct call_values {
    value_t positional[OBJ_MAX_ARGS];
    int npositional;
    value_t named_values[kMaxNamed];
    char *named_names[kMaxNamed];
    int nnamed;
    value_t result;
};

int call_values_gc(lua_State *L)
{
    auto *cv = static_cast<call_values *>(lua_touserdata(L, 1));
    for (int i = 0; i < cv->npositional; i++)
        value_free(&cv->positional[i]);
    for (int i = 0; i < cv->nnamed; i++) {
        value_free(&cv->named_values[i]);
        std::free(cv->named_names[i]);
    }
    value_free(&cv->result);
    cv->npositional = cv->nnamed = 0;
    return 0;
}

call_values *push_call_values(lua_State *L)
{
    auto *cv = static_cast<call_values *>(lua_newuserdatauv(L, sizeof(call_values), 0));
    // Zeroing comes before the metatable is attached, so the finalizer finds counts of 0 and null
    // names if it runs after an early raise.
    std::memset(cv, 0, sizeof *cv);
    // The metatable is made by the first call and found in the registry by later ones. __gc must
    // be in it before lua_setmetatable runs, because Lua marks an object for finalization at that
    // moment.
    if (luaL_newmetatable(L, "tq.call")) {
        lua_pushcfunction(L, call_values_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    return cv;
}

void convert_named(lua_State *L, int t, const obj_member_t *m, call_values *cv)
{
    lua_pushnil(L);
    while (lua_next(L, t)) {
        if (lua_type(L, -2) != LUA_TSTRING)
            raise_text(L, "named arguments need string keys");
        // Tested before anything is converted or copied, so the arrays cannot be overrun and
        // nothing is pending at the raise.
        if (cv->nnamed >= kMaxNamed)
            raise_text(L, "too many named arguments");
        const char *name = lua_tostring(L, -2);
        const obj_arg_t *arg = declared_named(m, name);
        // The value is in a local from here until it is stored below. No Lua function is called in
        // between except by the out-of-memory branch, which frees it first.
        value_t v = convert_or_raise(L, -1, arg && arg->kind == VK_BYTES);
        char *copy = strdup(name);
        if (!copy) {
            value_free(&v);
            raise_text(L, "out of memory");
        }
        // The name is copied because the cleanup in call_values_gc frees it independently of the
        // Lua key string.
        cv->named_names[cv->nnamed] = copy;
        cv->named_values[cv->nnamed++] = v;
        // Removes the value and keeps the key, which lua_next needs to go on.
        lua_pop(L, 1);
    }
}

// Runs the call inside a host-request scope; the result lands in cv->result.
// Answers the request's error text when it set one (in error).
bool run_call(obj_ref_t ref, call_values *cv, char *error, size_t size)
{
    // The scope is entered and left around both ways of calling. The function takes no lua_State
    // and reports through its return value, so its own failures cannot jump past the leave.
    uint64_t saved = host_request_scope_enter(false);
    if (cv->nnamed > 0) {
        obj_named_arg_t named[kMaxNamed];
        for (int i = 0; i < cv->nnamed; i++)
            named[i] = {cv->named_names[i], cv->named_values[i]};
        value_t merged[OBJ_MAX_ARGS];
        int count = 0;
        // Fits the named values and the positional ones into a single argument array. If that
        // fails, its error becomes the result and the method is not called.
        value_t r =
            obj_call_named(cv->npositional, cv->positional, cv->nnamed, named, merged, ref, &count);
        cv->result = r.kind == VK_ERROR ? r : obj_call(ref, count, merged);
    } else {
        cv->result = obj_call(ref, cv->npositional, cv->positional);
    }
    host_request_scope_leave(saved);
    bool had_error = host_request_take_error(error, size);
    value_t stored;
    // A result stored by a host request replaces what the method returned, which is freed first.
    if (host_request_take_result(&stored)) {
        value_free(&cv->result);
        cv->result = stored;
    }
    return had_error;
}

}  // namespace

// ---- Interfaces shared with the state ----------------------------------------------

void tq_lua_push_error(lua_State *L, const char *text)
{
    // An error is a table with the fields text and kind, so a script that catches it can read the
    // parts, while tostring goes through error_tostring.
    lua_createtable(L, 0, 2);
    lua_pushstring(L, text ? text : "error");
    lua_setfield(L, -2, "text");
    lua_pushliteral(L, "error");
    lua_setfield(L, -2, "kind");
    luaL_setmetatable(L, kErrorMeta);
}

bool tq_lua_to_value(lua_State *L, int index, value_t *out)
{
    conversion c;
    if (convert(L, index, false, out, &c))
        return true;
    // Success leaves the stack as it was; failure leaves one extra string, which the caller has to
    // pop or raise.
    lua_pushstring(L, c.message);
    return false;
}

bool tq_lua_join_path(lua_State *L, const char *path, int key, char *out, char *message,
                      size_t size)
{
    int n = 0;
    int type = lua_type(L, key);
    if (type == LUA_TSTRING) {
        size_t len = 0;
        const char *k = lua_tolstring(L, key, &len);
        // The bracketed form puts the key between quotes without any escaping, so a key holding a
        // quote could end the name early and is refused. The search uses the full length and so
        // also looks past embedded zero bytes.
        if (std::memchr(k, '"', len)) {
            std::snprintf(message, size, "'%s' cannot be indexed with a %s", path, "string");
            return false;
        }
        // With path "a", the key "b" gives a.b and the key "b-c" gives a["b-c"]. An empty path is
        // the root, where an identifier stands without a leading dot.
        if (is_identifier_text(k, len))
            n = std::snprintf(out, kPathMax, "%s%s%s", path, *path ? "." : "", k);
        else
            n = std::snprintf(out, kPathMax, "%s[\"%s\"]", path, k);
    } else if (type == LUA_TNUMBER && lua_isinteger(L, key)) {
        // Float keys do not come here, even whole ones: 1 gives [1], but 1.0 is refused with the
        // type name "number".
        n = std::snprintf(out, kPathMax, "%s[%lld]", path, (long long)lua_tointeger(L, key));
    } else {
        std::snprintf(message, size, "'%s' cannot be indexed with a %s", path,
                      lua_typename(L, type));
        return false;
    }
    // snprintf returns the length the full text would have, so a path of 512 characters or more is
    // refused rather than used cut short, which could name something else.
    if (n < 0 || (size_t)n >= kPathMax) {
        std::snprintf(message, size, "path too long under '%s'", path);
        return false;
    }
    return true;
}

// Pushes one value. A method becomes a flagged node that node_call can run, and an attribute
// yields a snapshot of its value that does not follow later changes.
void tq_module_push_path(lua_State *L, const char *path)
{
    obj_ref_t ref = obj_resolve_path(emu(), path);
    if (!ref.node)
        raise_format(L, "no such path '%s'", path);
    if (!ref.member) {
        push_node(L, path, false);
        return;
    }
    if (ref.member->kind == OBJ_MEMBER_METHOD) {
        push_node(L, path, true);
        return;
    }
    value_t v = obj_ref_get(ref);
    if (v.kind == VK_ERROR)
        raise_value(L, &v);
    if (ref.member->kind == OBJ_MEMBER_CHILD) {
        // A child is read just to surface a read error. The value is dropped before push_node,
        // which may raise, and the script gets the path instead.
        value_free(&v);
        push_node(L, path, false);
        return;
    }
    // The holder owns the value while its Lua form is built, since that allocates and may raise.
    // Removing it afterwards leaves the Lua form alone on the stack, and the collector frees the
    // original.
    value_t *held = push_value_holder(L);
    *held = v;
    tq_lua_push_value(L, held);
    lua_remove(L, -2);
}

void tq_lua_push_value(lua_State *L, const value_t *v)
{
    luaL_checkstack(L, 4, "value too deep");
    switch (v ? v->kind : VK_NONE) {
    case VK_BOOL:
        lua_pushboolean(L, v->b);
        return;
    case VK_INT:
        lua_pushinteger(L, (lua_Integer)v->i);
        return;
    case VK_UINT:
        // Lua integers are signed 64-bit, so the bits are kept and large values read as negative:
        // 0xFFFFFFFFFFFFFFFF becomes -1.
        lua_pushinteger(L, (lua_Integer)v->u);
        return;
    case VK_FLOAT:
        lua_pushnumber(L, v->f);
        return;
    case VK_STRING:
        lua_pushstring(L, v->s ? v->s : "");
        return;
    case VK_BYTES:
        // Pushed as a Lua string with an explicit length, so zero bytes survive. Passed back, it
        // becomes bytes again only where the target is declared as bytes.
        lua_pushlstring(L, reinterpret_cast<const char *>(v->bytes.data), v->bytes.len);
        return;
    case VK_ENUM:
        // The label is used when the index lies inside the label table and the entry is set;
        // otherwise the script sees the number.
        if (v->en.index >= 0 && (uint64_t)v->en.index < v->en.count && v->en.labels &&
            v->en.labels[v->en.index])
            lua_pushstring(L, v->en.labels[v->en.index]);
        else
            lua_pushinteger(L, v->en.index);
        return;
    case VK_LIST:
        lua_createtable(L, (int)v->list.count, 0);
        for (uint64_t i = 0; i < v->list.count; i++) {
            // A nil would leave a hole and make the length unreliable. With the sentinel, the list
            // 1, none, 3 keeps length 3 and converts back to a list of three.
            if (v->list.items[i].kind == VK_NONE)
                lua_rawgetp(L, LUA_REGISTRYINDEX, &tq_key_none);
            else
                tq_lua_push_value(L, &v->list.items[i]);
            lua_rawseti(L, -2, (lua_Integer)i + 1);
        }
        return;
    case VK_MAP: {
        lua_createtable(L, 0, (int)v->map.count);
        // Nested pushes move the top, so the map table is addressed by its absolute index when its
        // fields are set.
        int t = lua_gettop(L);
        lua_createtable(L, (int)v->map.count, 0);
        for (uint64_t i = 0; i < v->map.count; i++) {
            const value_map_entry_t &e = v->map.entries[i];
            lua_pushstring(L, e.key ? e.key : "");
            lua_rawseti(L, -2, (lua_Integer)i + 1);
            // A none value is pushed as nil, so the field stays unset although the key is in the
            // order list.
            tq_lua_push_value(L, &e.value);
            lua_setfield(L, t, e.key ? e.key : "");
        }
        lua_rawgetp(L, LUA_REGISTRYINDEX, &tq_key_order);
        lua_pushvalue(L, t);
        // At this point -3 is the order list, below the key-order table and the copy of the map.
        // The rawset stores the list under the map table itself, which is how convert_map and
        // map_pairs find it.
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 2);
        luaL_setmetatable(L, kMapMeta);
        return;
    }
    case VK_OBJECT: {
        char path[kPathMax];
        // The object is turned into its path at once, so no pointer into the tree reaches Lua.
        obj_path(v->obj, path, sizeof path);
        push_node(L, path, false);
        return;
    }
    case VK_ERROR:
        tq_lua_push_error(L, v->err);
        return;
    default:
        lua_pushnil(L);
        return;
    }
}

// Slot 1 is the node or path being called and the arguments start at slot 2. With slots (node, 5,
// {width=4}) top is 3, the table is taken as named, last becomes 2, and 5 is converted as position
// 0.
int tq_lua_call_method(lua_State *L, const char *path, bool show)
{
    obj_ref_t ref;
    const obj_member_t *m = method_at(path, &ref);
    if (!m)
        raise_format(L, "no such method '%s'", path);
    int top = lua_gettop(L);
    int last = top;
    bool named = top >= 2 && is_named_table(L, top);
    if (named)
        last--;
    if (last - 1 > OBJ_MAX_ARGS)
        raise_text(L, "too many arguments");
    // Pushed above the arguments, so their slot numbers stay valid in the loop below.
    call_values *cv = push_call_values(L);
    for (int i = 2; i <= last; i++) {
        const obj_arg_t *arg = declared_at(m, i - 2);
        cv->positional[cv->npositional] = convert_or_raise(L, i, arg && arg->kind == VK_BYTES);
        // Counted only after the conversion succeeded, since convert_or_raise may jump out before
        // a value is stored.
        cv->npositional++;
    }
    if (named)
        convert_named(L, top, m, cv);
    char request_error[kRequestErrorMax] = "";
    (void)bgjob_interrupt_claimed();
    bool had_error = run_call(ref, cv, request_error, sizeof request_error);
    // A call that ran long (debug.step, a file job) stops early for an
    // interrupt: the script ends here rather than at a later hook, or in the
    // next line. One that came during a call inside a script ends the script
    // as the call returns. A shell line's call that finished first shows its
    // result: nothing of the line is left to interrupt, and what comes next
    // still sees the interrupt.
    bool stopped = bgjob_interrupt_claimed();
    // The order of these checks sets which failure the script sees: first the interrupt, then the
    // host request's error, then an error value from the method. In show mode the pending
    // interrupt is not taken, because !show stops the evaluation. The values in cv are freed by
    // its finalizer on all of these exits.
    if (stopped || (!show && tq_lua_interrupt_take()) || (show && host_request_cancelled())) {
        // The interrupt sentinel is raised itself, not a tq.error, so it can be told from an
        // ordinary failure by identity.
        lua_rawgetp(L, LUA_REGISTRYINDEX, &tq_key_interrupt);
        lua_error(L);
    }
    if (had_error)
        raise_text(L, request_error);
    if (cv->result.kind == VK_ERROR)
        raise_text(L, cv->result.err);
    if (show) {
        shell_print_result(&cv->result);
        return 0;
    }
    tq_lua_push_value(L, &cv->result);
    return 1;
}

namespace {

// ---- Node metamethods -------------------------------------------------------------------

int node_index(lua_State *L)
{
    const char *path = check_node(L, 1);
    char joined[kPathMax];
    join_or_raise(L, path, 2, joined);
    // A string key is tried as a dotted member first and as a quoted index second: for key "b"
    // under "a", a.b and then a["b"]. If neither resolves, joined keeps its first form and the
    // error names that. The key cannot hold a quote here, because the join has refused it.
    if (lua_type(L, 2) == LUA_TSTRING && !obj_resolve_path(emu(), joined).node) {
        char bracketed[kPathMax];
        int n = std::snprintf(bracketed, sizeof bracketed, "%s[\"%s\"]", path, lua_tostring(L, 2));
        if (n > 0 && (size_t)n < kPathMax && obj_resolve_path(emu(), bracketed).node)
            std::memcpy(joined, bracketed, (size_t)n + 1);
    }
    tq_module_push_path(L, joined);
    return 1;
}

int node_newindex(lua_State *L)
{
    const char *path = check_node(L, 1);
    char joined[kPathMax];
    join_or_raise(L, path, 2, joined);
    obj_ref_t ref = obj_resolve_path(emu(), joined);
    if (!ref.node)
        raise_format(L, "no such path '%s'", joined);
    if (!ref.member || ref.member->kind != OBJ_MEMBER_ATTR)
        raise_format(L, "'%s' is not an attribute", joined);
    // Converted before the scope is entered, because a failed conversion jumps out and would skip
    // the leave.
    value_t v = convert_or_raise(L, 3, ref.member->value_kind == VK_BYTES);
    uint64_t saved = host_request_scope_enter(false);
    value_t r = obj_ref_set(ref, v);
    host_request_scope_leave(saved);
    char request_error[kRequestErrorMax];
    // Error and result are both taken before anything is raised, so neither is left behind for a
    // later call. An assignment returns nothing, so the result is not kept.
    bool had_error = host_request_take_error(request_error, sizeof request_error);
    host_request_take_result(nullptr);
    // The setter's own error wins over the request's error, the reverse of the order in
    // tq_lua_call_method.
    if (r.kind == VK_ERROR)
        raise_value(L, &r);
    value_free(&r);
    if (had_error)
        raise_text(L, request_error);
    return 0;
}

int node_call(lua_State *L)
{
    bool method = false;
    const char *path = check_node(L, 1, &method);
    // The flag was fixed when the node was pushed; tq_lua_call_method resolves the path again and
    // raises if it no longer names a method.
    if (!method)
        raise_format(L, "'%s' is not a method", path);
    char copy[kPathMax];
    std::snprintf(copy, sizeof copy, "%s", path);
    return tq_lua_call_method(L, copy, false);
}

int node_tostring(lua_State *L)
{
    lua_pushstring(L, check_node(L, 1));
    return 1;
}

int node_eq(lua_State *L)
{
    const char *a = test_node(L, 1), *b = test_node(L, 2);
    // Compares path text and not what the paths resolve to, so a.b and a["b"] are unequal even
    // when they name the same thing. Other userdata makes test_node answer NULL and compares
    // unequal.
    lua_pushboolean(L, a && b && std::strcmp(a, b) == 0);
    return 1;
}

int node_len(lua_State *L)
{
    const char *path = check_node(L, 1);
    // Measures the value as it is now: bytes for strings and byte values, entries for lists and
    // maps. The holder on the stack keeps v alive until the function returns.
    const value_t *v = push_path_value(L, path, "no such path '%s'");
    switch (v->kind) {
    case VK_STRING:
        lua_pushinteger(L, (lua_Integer)std::strlen(v->s));
        return 1;
    case VK_BYTES:
        lua_pushinteger(L, (lua_Integer)v->bytes.len);
        return 1;
    case VK_LIST:
        lua_pushinteger(L, (lua_Integer)v->list.count);
        return 1;
    case VK_MAP:
        lua_pushinteger(L, (lua_Integer)v->map.count);
        return 1;
    default:
        raise_format(L, "'%s' has no length", path);
    }
}

// ---- Other metamethods ----------------------------------------------------------------

int error_tostring(lua_State *L)
{
    // lua_getfield pushes the field and returns its type, so a table whose text is missing or no
    // string falls through to the fixed word.
    if (lua_istable(L, 1) && lua_getfield(L, 1, "text") == LUA_TSTRING)
        return 1;
    lua_pushliteral(L, "error");
    return 1;
}

int bytes_tostring(lua_State *L)
{
    auto *b = static_cast<lua_bytes *>(luaL_checkudata(L, 1, kBytesMeta));
    luaL_Buffer buf;
    luaL_buffinit(L, &buf);
    for (uint64_t i = 0; i < b->len; i++) {
        // Two digits and the terminating zero, of which the two digits are added: the bytes 0x0a
        // 0xff give "0aff".
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b->data[i]);
        luaL_addlstring(&buf, hex, 2);
    }
    luaL_pushresult(&buf);
    return 1;
}

int bytes_len(lua_State *L)
{
    auto *b = static_cast<lua_bytes *>(luaL_checkudata(L, 1, kBytesMeta));
    lua_pushinteger(L, (lua_Integer)b->len);
    return 1;
}

int value_gc(lua_State *L)
{
    value_free(static_cast<value_t *>(luaL_checkudata(L, 1, kValueMeta)));
    return 0;
}

// Walks the order list (upvalue 1) over the table (upvalue 2); upvalue 3
// is the next position.
int ordered_next(lua_State *L)
{
    // The position is kept in the closure, not taken from the loop's control variable, so one
    // closure serves one loop. Past the end the list gives nil, which ends the loop.
    lua_Integer i = lua_tointeger(L, lua_upvalueindex(3));
    lua_rawgeti(L, lua_upvalueindex(1), i);
    if (lua_isnil(L, -1))
        return 1;
    lua_pushinteger(L, i + 1);
    lua_replace(L, lua_upvalueindex(3));
    // lua_gettable consumes the key, so a copy is looked up and the original is returned with the
    // value.
    lua_pushvalue(L, -1);
    lua_gettable(L, lua_upvalueindex(2));
    return 2;
}

int map_pairs(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &tq_key_order);
    lua_pushvalue(L, 1);
    lua_rawget(L, -2);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 1);
        lua_pushinteger(L, 1);
        // Captures the order list, the table and the start position 1, in the upvalue order that
        // ordered_next reads. pairs fills the two results not returned here with nil.
        lua_pushcclosure(L, ordered_next, 3);
        return 1;
    }
    // A table tagged by tq.map has no order list and gets the same triple that plain pairs would
    // give.
    lua_getglobal(L, "next");
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// ---- Module functions ----------------------------------------------------------------------

int tq_kind(lua_State *L)
{
    // Resolves without reading, so a script can ask about a path without triggering a read error;
    // an unresolved path gives nil instead of raising.
    obj_ref_t ref = obj_resolve_path(emu(), luaL_checkstring(L, 1));
    if (!ref.node) {
        lua_pushnil(L);
        return 1;
    }
    if (!ref.member)
        lua_pushliteral(L, "object");
    else if (ref.member->kind == OBJ_MEMBER_ATTR)
        lua_pushliteral(L, "attr");
    else if (ref.member->kind == OBJ_MEMBER_METHOD)
        lua_pushliteral(L, "method");
    else
        lua_pushliteral(L, "child");
    return 1;
}

int tq_show(lua_State *L)
{
    shell_print_result(push_path_value(L, luaL_checkstring(L, 1), "unknown command or path '%s'"));
    return 0;
}

int tq_call_show(lua_State *L)
{
    char path[kPathMax];
    // The path stays in slot 1, where tq_lua_call_method expects the callee, so the arguments
    // after it are already in place.
    std::snprintf(path, sizeof path, "%s", luaL_checkstring(L, 1));
    return tq_lua_call_method(L, path, true);
}

int tq_literal(lua_State *L)
{
    value_t v = value_parse_literal(luaL_checkstring(L, 1), nullptr, 0);
    // Plain text, none and parse errors all give nil, which leaves it to the caller to decide how
    // to treat text that is no literal.
    if (v.kind == VK_NONE || v.kind == VK_STRING || v.kind == VK_ERROR) {
        value_free(&v);
        lua_pushnil(L);
        return 1;
    }
    value_t *held = push_value_holder(L);
    *held = v;
    tq_lua_push_value(L, held);
    return 1;
}

int tq_template_slot(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    lua_Integer position = luaL_optinteger(L, 2, -1);
    const char *name = luaL_optstring(L, 3, nullptr);
    obj_ref_t ref;
    const obj_member_t *m = method_at(path, &ref);
    const obj_arg_t *arg = nullptr;
    if (m && m->args && m->nargs > 0) {
        // A name takes precedence over a position. Positions count from 0, and the default of -1
        // means none was given, which answers false.
        if (name)
            arg = declared_named(m, name);
        else if (position >= 0)
            arg = declared_at(
                m, (int)(position > OBJ_MAX_ARGS ? (lua_Integer)OBJ_MAX_ARGS : position));
    }
    lua_pushboolean(L, arg && (arg->flags & OBJ_ARG_TEMPLATE));
    return 1;
}

int tq_command(lua_State *L)
{
    char path[kPathMax];
    if (shell_command_lookup(luaL_checkstring(L, 1), nullptr, path, sizeof path))
        lua_pushstring(L, path);
    else
        lua_pushnil(L);
    return 1;
}

int tq_print_values(lua_State *L)
{
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        if (lua_isnil(L, i))
            continue;
        // Pushed above the n arguments, so index i stays valid. Each branch pops what it added,
        // and the last pop of the round removes this holder.
        value_t *held = push_value_holder(L);
        bool method = false;
        const char *path = test_node(L, i, &method);
        // A node prints the value it currently has. A method node takes the other branch, where
        // the conversion refuses it and its path is printed as text, as happens for functions and
        // other values without a tree form.
        if (path && !method) {
            shell_print_result(push_path_value(L, path, "no such path '%s'"));
            lua_pop(L, 1);
        } else {
            conversion c;
            if (convert(L, i, false, held, &c)) {
                shell_print_result(held);
            } else {
                size_t len = 0;
                const char *text = luaL_tolstring(L, i, &len);
                shell_printf("%.*s\n", (int)len, text);
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    return 0;
}

int tq_alias(lua_State *L)
{
    char path[kPathMax];
    if (alias_lookup(luaL_checkstring(L, 1), path, sizeof path, nullptr))
        lua_pushstring(L, path);
    else
        lua_pushnil(L);
    return 1;
}

int tq_bytes(lua_State *L)
{
    // The exact type is tested because lua_isstring also accepts numbers, which belong to the
    // integer branch. The text "12" therefore gives its two characters.
    if (lua_type(L, 1) == LUA_TSTRING) {
        size_t len = 0;
        const char *s = lua_tolstring(L, 1, &len);
        push_bytes(L, s, len);
        return 1;
    }
    lua_Integer value = luaL_checkinteger(L, 1);
    // A missing width becomes 0 and fails the range check below, so an integer has to be given
    // with its width.
    lua_Integer width = lua_isinteger(L, 2) ? lua_tointeger(L, 2) : 0;
    luaL_argcheck(L, width >= 1 && width <= 8, 2, "width must be 1..8");
    uint8_t data[8];
    // Most significant byte first: 0x1234 with width 2 shifts by 8 and then by 0, giving 12 34.
    // Width 1 keeps just 34, and -1 with width 2 gives ff ff because the shift is unsigned.
    for (lua_Integer i = 0; i < width; i++)
        data[i] = (uint8_t)((lua_Unsigned)value >> (8 * (width - 1 - i)));
    push_bytes(L, data, (size_t)width);
    return 1;
}

int tq_node(lua_State *L)
{
    char path[kPathMax];
    std::snprintf(path, sizeof path, "%s", luaL_checkstring(L, 1));
    // The result is a node only for a node, child or method path; the path of an attribute gives
    // its value.
    tq_module_push_path(L, path);
    return 1;
}

int tq_fmt(lua_State *L)
{
    value_t *held = push_path_value(L, luaL_checkstring(L, 1), "no such path '%s'");
    textbuf_t tb = {};
    value_style(held, VALUE_STYLE_PLAIN, &tb);
    // A null buffer means that nothing was written and is pushed as an empty string. Lua copies
    // the text, so the buffer can be freed right after.
    lua_pushlstring(L, tb.buf ? tb.buf : "", tb.len);
    textbuf_free(&tb);
    return 1;
}

int tq_path(lua_State *L)
{
    lua_pushstring(L, check_node(L, 1));
    return 1;
}

int tq_list(lua_State *L)
{
    // A table comes back unchanged, so a script can pass either a table or a node. A node's value
    // is read now, and is a table only if it is a list or a map.
    if (lua_istable(L, 1)) {
        lua_settop(L, 1);
        return 1;
    }
    tq_lua_push_value(L, push_path_value(L, check_node(L, 1), "no such path '%s'"));
    return 1;
}

int tq_map(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    // Tags the caller's own table in place, replacing any metatable it had. After that
    // m(tq.map{a=1}) passes one positional map, whereas m{a=1} passes a named argument a.
    luaL_setmetatable(L, kMapMeta);
    return 1;
}

int tq_is_node(lua_State *L)
{
    lua_pushboolean(L, test_node(L, 1) != nullptr);
    return 1;
}

void new_metatable(lua_State *L, const char *name, const luaL_Reg *functions)
{
    luaL_newmetatable(L, name);
    luaL_setfuncs(L, functions, 0);
    // Balances the stack, so the module table is on top again when tq_module_open adds the
    // functions to it.
    lua_pop(L, 1);
}

}  // namespace

void tq_module_open(lua_State *L)
{
    static const luaL_Reg node_meta[] = {{"__index", node_index}, {"__newindex", node_newindex},
                                         {"__call", node_call},   {"__tostring", node_tostring},
                                         {"__eq", node_eq},       {"__len", node_len},
                                         {nullptr, nullptr}};
    static const luaL_Reg error_meta[] = {{"__tostring", error_tostring}, {nullptr, nullptr}};
    static const luaL_Reg bytes_meta[] = {
        {"__tostring", bytes_tostring}, {"__len", bytes_len}, {nullptr, nullptr}};
    static const luaL_Reg value_meta[] = {{"__gc", value_gc}, {nullptr, nullptr}};
    static const luaL_Reg map_meta[] = {{"__pairs", map_pairs}, {nullptr, nullptr}};
    // The metatables are registered before a script can reach the module, because
    // luaL_setmetatable with an unregistered name would leave a userdata without its metamethods,
    // and value holders without the finalizer that frees them.
    new_metatable(L, kNodeMeta, node_meta);
    new_metatable(L, kErrorMeta, error_meta);
    new_metatable(L, kBytesMeta, bytes_meta);
    new_metatable(L, kValueMeta, value_meta);
    new_metatable(L, kMapMeta, map_meta);
    static const luaL_Reg functions[] = {{"_kind", tq_kind},
                                         {"_show", tq_show},
                                         {"_call_show", tq_call_show},
                                         {"_literal", tq_literal},
                                         {"_template_slot", tq_template_slot},
                                         {"_command", tq_command},
                                         {"_print_values", tq_print_values},
                                         {"_alias", tq_alias},
                                         {"bytes", tq_bytes},
                                         {"node", tq_node},
                                         {"fmt", tq_fmt},
                                         {"path", tq_path},
                                         {"list", tq_list},
                                         {"map", tq_map},
                                         {"is_node", tq_is_node},
                                         {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
}
