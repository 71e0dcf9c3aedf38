#include "core/shell/tq_lua.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/files/files.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/shell/tq_lua_internal.h"
#include "core/system.h"
#include "host/host_request.h"
#include "host/platform.h"

// Lua errors unwind with longjmp: functions that Lua calls, and the code
// between a call into Lua and its return, hold nothing with a destructor.

char tq_key_order;
char tq_key_none;
char tq_key_quit;
char tq_key_interrupt;

namespace {

constexpr int kDirSlots = 32;
constexpr int kHookCount = 1000;
constexpr size_t kJoinBuffer = 1024;
constexpr size_t kModuleNameMax = 508;
constexpr size_t kFirstLineMax = 511;

lua_State *state;
// Directories of the running script, dofile and require files; the top is
// the base of relative names.
char *dirs[kDirSlots];
int ndirs;
tq_lua_error_sink_fn error_sink;

// ---- Script directories ----------------------------------------------------

// False when the stack is full or the copy fails.
bool dir_push(const char *file)
{
    if (ndirs >= kDirSlots)
        return false;
    const char *slash = std::strrchr(file, '/');
    size_t len = slash ? (size_t)(slash - file) : 0;
    char *dir = static_cast<char *>(std::malloc(len + 1));
    if (!dir)
        return false;
    std::memcpy(dir, file, len);
    dir[len] = 0;
    dirs[ndirs++] = dir;
    return true;
}

void dir_pop(void)
{
    if (ndirs > 0)
        std::free(dirs[--ndirs]);
}

// name as a host path: a relative one from where the shell stands
// (files.cd), not the process's folder; false when the result does not fit.
bool shell_name(const char *name, char *buf, size_t size)
{
    value_t refused = {};
    std::string held;
    const char *path = name;
    bool taken = files_host_path(&refused, "dofile", &path, &held);
    value_free(&refused);
    int n = taken ? std::snprintf(buf, size, "%s", path) : -1;
    return n >= 0 && (size_t)n < size;
}

bool readable(const char *path)
{
    FILE *f = std::fopen(path, "r");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

// Where a dofile or require name may stand, in the order they are tried: a
// relative name first where the shell stands (files.cd), as files.cat takes
// it, then in the folder of the running script, dofile or require file, so
// that a script's own companions load wherever the shell stands. False when
// a name does not fit.
struct script_names_t {
    char name[2][kJoinBuffer];
    int count;
};

bool script_names(const char *name, script_names_t *out)
{
    out->count = 0;
    if (!shell_name(name, out->name[0], sizeof out->name[0]))
        return false;
    out->count = 1;
    const char *top = ndirs ? dirs[ndirs - 1] : "";
    if (name[0] == '/' || !top[0])
        return true;
    int n = std::snprintf(out->name[1], sizeof out->name[1], "%s/%s", top, name);
    if (n < 0 || (size_t)n >= sizeof out->name[1])
        return false;
    if (std::strcmp(out->name[0], out->name[1]) != 0)
        out->count = 2;
    return true;
}

// The first of them that can be read, else null.
const char *script_found(const script_names_t *names)
{
    for (int i = 0; i < names->count; i++)
        if (readable(names->name[i]))
            return names->name[i];
    return nullptr;
}

// The places tried for a name found in none, one line each, as one string
// (require puts each searcher's lines on their own).
void push_places_tried(lua_State *L, const script_names_t *names)
{
    for (int i = 0; i < names->count; i++)
        lua_pushfstring(L, "%sno file '%s'", i ? "\n\t" : "", names->name[i]);
    lua_concat(L, names->count);
}

void push_sentinel(lua_State *L, char *key)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
}

bool is_sentinel(lua_State *L, int index, char *key)
{
    push_sentinel(L, key);
    bool same = lua_rawequal(L, index < 0 ? index - 1 : index, -1);
    lua_pop(L, 1);
    return same;
}

// ---- Console output --------------------------------------------------------

// Each argument's tostring text with sep between them, then end.
int write_args(lua_State *L, const char *sep, const char *end)
{
    int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; i++) {
        if (i > 1)
            luaL_addstring(&b, sep);
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_addstring(&b, end);
    luaL_pushresult(&b);
    size_t len = 0;
    const char *text = lua_tolstring(L, -1, &len);
    if (len)
        system_printf("%.*s", (int)len, text);
    lua_pop(L, 1);
    return 0;
}

int l_print(lua_State *L)
{
    return write_args(L, " ", "\n");
}

int l_io_write(lua_State *L)
{
    return write_args(L, "", "");
}

int l_quit(lua_State *L)
{
    platform_quit();
    push_sentinel(L, &tq_key_quit);
    return lua_error(L);
}

// ---- Restricted loading ----------------------------------------------------

// load and loadfile of the base library, held as upvalue 1, called with the
// mode forced to text: a binary chunk could break the virtual machine.
int text_only(lua_State *L, int mode_arg)
{
    int n = lua_gettop(L);
    if (n >= mode_arg && !lua_isnil(L, mode_arg) &&
        !std::strchr(luaL_checkstring(L, mode_arg), 't')) {
        luaL_pushfail(L);
        lua_pushfstring(L, "attempt to load a chunk in mode '%s' (only text is allowed)",
                        lua_tostring(L, mode_arg));
        return 2;
    }
    int total = n < mode_arg ? mode_arg : n;
    lua_settop(L, total);  // pads missing arguments with nil; an explicit env stays
    lua_pushstring(L, "t");
    lua_replace(L, mode_arg);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, total, LUA_MULTRET);
    return lua_gettop(L);
}

int l_load(lua_State *L)
{
    return text_only(L, 3);
}

// The base library's name, relative to no script, is taken from where the
// shell stands, as a relative name of files.cat is.
int l_loadfile(lua_State *L)
{
    if (lua_isstring(L, 1)) {
        char path[kJoinBuffer];
        if (!shell_name(lua_tostring(L, 1), path, sizeof path)) {
            luaL_pushfail(L);
            lua_pushstring(L, "loadfile: name too long");
            return 2;
        }
        lua_pushstring(L, path);
        lua_replace(L, 1);
    }
    return text_only(L, 2);
}

int dofile_done(lua_State *L, int status, lua_KContext)
{
    dir_pop();
    if (status != LUA_OK && status != LUA_YIELD)
        return lua_error(L);
    return lua_gettop(L) - 1;
}

int l_dofile(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    script_names_t names;
    if (!script_names(name, &names))
        return luaL_error(L, "dofile: name too long");
    // Where none is there, the message names every place tried (as
    // require's does); with one place, the load says why in its words.
    const char *found = script_found(&names);
    if (!found && names.count > 1) {
        lua_pushfstring(L, "dofile: cannot open '%s'\n\t", name);
        push_places_tried(L, &names);
        lua_concat(L, 2);
        return lua_error(L);
    }
    const char *path = found ? found : names.name[0];
    if (luaL_loadfilex(L, path, "t") != LUA_OK)
        return lua_error(L);
    if (!dir_push(path)) {
        tq_lua_push_error(L, "dofile: nesting too deep");
        return lua_error(L);
    }
    return dofile_done(L, lua_pcallk(L, 0, LUA_MULTRET, 0, 0, dofile_done), 0);
}

int require_loader(lua_State *L)
{
    const char *path = luaL_checkstring(L, 2);
    if (luaL_loadfilex(L, path, "t") != LUA_OK)
        return lua_error(L);
    if (!dir_push(path)) {
        tq_lua_push_error(L, "require: nesting too deep");
        return lua_error(L);
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    int status = lua_pcall(L, 2, 1, 0);
    dir_pop();
    if (status != LUA_OK)
        return lua_error(L);
    return 1;
}

int require_searcher(lua_State *L)
{
    size_t len = 0;
    const char *module = luaL_checklstring(L, 1, &len);
    if (len >= kModuleNameMax)
        return luaL_error(L, "module name too long");
    char converted[kModuleNameMax + 8];
    size_t i = 0;
    for (; i < len; i++)
        converted[i] = module[i] == '.' ? '/' : module[i];
    std::memcpy(converted + i, ".lua", 5);
    script_names_t names;
    if (!script_names(converted, &names))
        return luaL_error(L, "require: name too long");
    const char *found = script_found(&names);
    if (!found) {
        push_places_tried(L, &names);
        return 1;
    }
    lua_pushcfunction(L, require_loader);
    lua_pushstring(L, found);
    return 2;
}

// ---- Globals that fall back to the tree ------------------------------------

bool tree_identifier(lua_State *L, int index)
{
    if (lua_type(L, index) != LUA_TSTRING)
        return false;
    const char *s = lua_tostring(L, index);
    if (!*s)
        return false;
    for (; *s; s++)
        if (!(*s == '_' || (*s >= '0' && *s <= '9') || ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'z')))
            return false;
    return true;
}

int globals_index(lua_State *L)
{
    if (!tree_identifier(L, 2))
        return 0;
    const char *name = lua_tostring(L, 2);
    if (!obj_resolve_path(emu(), name).node)
        return 0;
    tq_module_push_path(L, name);
    return 1;
}

int globals_newindex(lua_State *L)
{
    if (tree_identifier(L, 2)) {
        const char *name = lua_tostring(L, 2);
        obj_ref_t ref = obj_resolve_path(emu(), name);
        if (ref.node && (!ref.member || ref.member->kind == OBJ_MEMBER_CHILD))
            return luaL_error(L, "'%s' is an object of the tree; a global cannot shadow it", name);
    }
    lua_rawset(L, 1);
    return 0;
}

// ---- Interruption and errors -----------------------------------------------

void count_hook(lua_State *L, lua_Debug *)
{
    if (tq_lua_interrupt_take() || host_request_cancelled()) {
        push_sentinel(L, &tq_key_interrupt);
        lua_error(L);
    }
}

// An interrupt that arrived while the outermost script ran, but after its
// last hook, has nothing left to end: dropped, so that it cannot end the
// next line instead.
void drop_late_interrupt(lua_State *L)
{
    if (!tq_lua_running(L))
        (void)bgjob_interrupt_take();
}

int message_handler(lua_State *L)
{
    if (is_sentinel(L, 1, &tq_key_quit))
        return 1;
    if (is_sentinel(L, 1, &tq_key_interrupt)) {
        lua_pushstring(L, "script interrupted");
        return 1;
    }
    const char *msg = luaL_tolstring(L, 1, nullptr);
    luaL_traceback(L, L, msg, 1);
    if (!std::strstr(lua_tostring(L, -1), ".lua:"))
        lua_pop(L, 1);
    return 1;
}

// Runs the function below its nargs arguments with the message handler; the
// status and, on failure, the error object on top (results stay as asked).
int protected_call(lua_State *L, int nargs, int nresults)
{
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, message_handler);
    lua_insert(L, base);
    int status = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    return status;
}

// 1 for the quit signal (dropped), else the error reported and -1.
int finish_error(lua_State *L, int quit_result)
{
    if (is_sentinel(L, -1, &tq_key_quit)) {
        lua_pop(L, 1);
        return quit_result;
    }
    tq_lua_report_error(L);
    return -1;
}

// ---- Creation --------------------------------------------------------------

void set_global_function(lua_State *L, const char *name, lua_CFunction fn)
{
    lua_pushcfunction(L, fn);
    lua_setglobal(L, name);
}

// Wraps the base library's loader of that name so it loads text only.
void wrap_loader(lua_State *L, const char *name, lua_CFunction wrapper)
{
    lua_getglobal(L, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setglobal(L, name);
}

void store_sentinel(lua_State *L, char *key)
{
    lua_pushlightuserdata(L, key);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

// Steps of the creation that may raise (memory), run as a protected call.
int build_state(lua_State *L)
{
    static const luaL_Reg libs[] = {
        {LUA_GNAME, luaopen_base},          {LUA_LOADLIBNAME, luaopen_package},
        {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string},   {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8},    {LUA_DBLIBNAME, luaopen_debug},
        {LUA_OSLIBNAME, luaopen_os},
    };
    for (const luaL_Reg &lib : libs) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    wrap_loader(L, "load", l_load);
    wrap_loader(L, "loadfile", l_loadfile);

    lua_getglobal(L, "debug");
    lua_setglobal(L, "luadebug");
    lua_pushnil(L);
    lua_setglobal(L, "debug");

    lua_getglobal(L, "os");
    for (const char *name : {"exit", "execute", "remove", "rename", "tmpname", "setlocale"}) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);

    lua_newtable(L);
    lua_pushcfunction(L, l_io_write);
    lua_setfield(L, -2, "write");
    lua_setglobal(L, "io");

    lua_getglobal(L, "package");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "path");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "cpath");
    // Loading native libraries would undo every other restriction.
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_getfield(L, -1, "searchers");
    lua_pushcfunction(L, require_searcher);
    lua_rawseti(L, -2, 2);
    lua_pushnil(L);
    lua_rawseti(L, -2, 4);
    lua_pushnil(L);
    lua_rawseti(L, -2, 3);
    lua_pop(L, 2);

    set_global_function(L, "dofile", l_dofile);

    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &tq_key_order);
    store_sentinel(L, &tq_key_none);
    store_sentinel(L, &tq_key_quit);
    store_sentinel(L, &tq_key_interrupt);

    lua_newtable(L);
    tq_module_open(L);
    push_sentinel(L, &tq_key_none);
    lua_setfield(L, -2, "none");
    push_sentinel(L, &tq_key_quit);
    lua_setfield(L, -2, "quit_signal");
    push_sentinel(L, &tq_key_interrupt);
    lua_setfield(L, -2, "interrupt_signal");
    lua_setglobal(L, "tq");

    set_global_function(L, "print", l_print);
    set_global_function(L, "echo", l_print);
    set_global_function(L, "quit", l_quit);
    lua_newtable(L);
    lua_pushstring(L, "tmp");
    lua_setfield(L, -2, "TMP_DIR");
    lua_setglobal(L, "vars");

    lua_pushglobaltable(L);
    lua_newtable(L);
    lua_pushcfunction(L, globals_index);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, globals_newindex);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);

    if (luaL_loadbufferx(L, tq_lua_lib, tq_lua_lib_size, "=tq_lua_lib", "t") != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

// Calls tq.<name> with the string argument for nresults results; the status
// (results or the error object on top).
int call_tq(lua_State *L, const char *name, const char *arg, int nresults, bool handler)
{
    lua_getglobal(L, "tq");
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_pushfstring(L, "tq.%s: module missing", name);
        return LUA_ERRRUN;
    }
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    lua_pushstring(L, arg ? arg : "");
    return handler ? protected_call(L, 1, nresults) : lua_pcall(L, 1, nresults, 0);
}

// The error object's text, or fallback when it is not a string or number.
const char *error_text(lua_State *L, const char *fallback)
{
    return lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER ? lua_tostring(L, -1)
                                                                            : fallback;
}

// Restores the stack height on every return path of an entry point.
struct stack_guard {
    lua_State *L;
    int top;
    explicit stack_guard(lua_State *l) : L(l), top(l ? lua_gettop(l) : 0) {}
    ~stack_guard()
    {
        if (L)
            lua_settop(L, top);
    }
};

}  // namespace

lua_State *tq_lua_state(void)
{
    if (state)
        return state;
    lua_State *L = luaL_newstate();
    if (!L)
        return nullptr;
    lua_pushcfunction(L, build_state);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "tq_lua: the embedded library failed: %s\n",
                     error_text(L, "(error object is not a string)"));
        lua_close(L);
        return nullptr;
    }
    lua_sethook(L, count_hook, LUA_MASKCOUNT, kHookCount);
    state = L;
    return state;
}

void tq_lua_report_error(lua_State *L)
{
    const char *msg = error_text(L, "error");
    size_t len = std::strlen(msg);
    char *whole = static_cast<char *>(std::malloc(len + 2));
    if (whole) {
        std::memcpy(whole, msg, len);
        std::memcpy(whole + len, "\n", 2);
    }
    char first[kFirstLineMax + 1];
    size_t n = std::strcspn(msg, "\n");
    n = n > kFirstLineMax ? kFirstLineMax : n;
    std::memcpy(first, msg, n);
    first[n] = 0;
    const char *text = whole ? whole : "error\n";
    if (error_sink)
        error_sink("", 0, first, text);
    else
        std::fputs(text, stderr);
    std::free(whole);
    lua_pop(L, 1);
}

void tq_lua_set_error_sink(tq_lua_error_sink_fn sink)
{
    error_sink = sink;
}

void tq_lua_interrupt(void)
{
    bgjob_interrupt();
}

bool tq_lua_interrupt_pending(void)
{
    return bgjob_interrupt_pending();
}

bool tq_lua_interrupt_take(void)
{
    return bgjob_interrupt_take();
}

bool tq_lua_running(lua_State *L)
{
    lua_Debug ar;
    return L && lua_getstack(L, 0, &ar) != 0;
}

int tq_lua_run_file(const char *path)
{
    lua_State *L = tq_lua_state();
    if (!L || !path)
        return -1;
    stack_guard guard(L);
    if (luaL_loadfilex(L, path, "t") != LUA_OK) {
        tq_lua_report_error(L);
        return -1;
    }
    if (!dir_push(path))
        return -1;
    int status = protected_call(L, 0, 0);
    dir_pop();
    drop_late_interrupt(L);
    return status == LUA_OK ? 0 : finish_error(L, 1);
}

int tq_lua_run_source(const char *text, bool print)
{
    lua_State *L = tq_lua_state();
    if (!L)
        return -1;
    stack_guard guard(L);
    if (!text)
        text = "";
    int base = lua_gettop(L);
    bool loaded = false;
    if (print) {
        lua_pushfstring(L, "return %s", text);
        size_t len = 0;
        const char *expr = lua_tolstring(L, -1, &len);
        loaded = luaL_loadbufferx(L, expr, len, "=stdin", "t") == LUA_OK;
        lua_remove(L, -2);
        if (!loaded)
            lua_pop(L, 1);
    }
    if (!loaded && luaL_loadbufferx(L, text, std::strlen(text), "=stdin", "t") != LUA_OK) {
        tq_lua_report_error(L);
        return -1;
    }
    int status = protected_call(L, 0, LUA_MULTRET);
    drop_late_interrupt(L);
    if (status != LUA_OK)
        return finish_error(L, 1);
    int results = lua_gettop(L) - base;
    if (print && results > 0) {
        lua_pushcfunction(L, [](lua_State *S) { return write_args(S, "\t", "\n"); });
        lua_insert(L, base + 1);
        if (lua_pcall(L, results, 0, 0) != LUA_OK) {
            tq_lua_report_error(L);
            return -1;
        }
    }
    return 0;
}

int tq_lua_shell_line(const char *line)
{
    lua_State *L = tq_lua_state();
    if (!L)
        return -1;
    stack_guard guard(L);
    int status = call_tq(L, "shell_line", line, 0, true);
    drop_late_interrupt(L);
    return status == LUA_OK ? 0 : finish_error(L, 0);
}

bool tq_lua_is_command(const char *line)
{
    lua_State *L = tq_lua_state();
    if (!L)
        return false;
    stack_guard guard(L);
    return call_tq(L, "classify", line, 1, false) == LUA_OK && lua_type(L, -1) == LUA_TSTRING &&
           std::strcmp(lua_tostring(L, -1), "command") == 0;
}

bool tq_lua_needs_continuation(const char *text)
{
    lua_State *L = tq_lua_state();
    if (!L)
        return false;
    stack_guard guard(L);
    return call_tq(L, "needs_continuation", text, 1, false) == LUA_OK && lua_toboolean(L, -1);
}

value_t tq_lua_check_condition(const char *text)
{
    if (!text)
        text = "";
    lua_State *L = tq_lua_state();
    if (!L)
        return val_error("invalid breakpoint condition '%s': no script engine", text);
    stack_guard guard(L);
    if (call_tq(L, "condition", text, 2, false) != LUA_OK)
        return val_error("invalid breakpoint condition '%s': %s", text,
                         error_text(L, "(error object is not a string)"));
    if (!lua_isnil(L, -2))
        return val_none();
    const char *why = "syntax error";
    if (lua_type(L, -1) == LUA_TSTRING) {
        why = lua_tostring(L, -1);
        const char *after = std::strstr(why, ":1: ");
        if (after)
            why = after + 4;
    }
    return val_error("invalid breakpoint condition '%s': %s", text, why);
}

bool tq_lua_eval_condition(const char *text)
{
    lua_State *L = tq_lua_state();
    if (!L)
        return true;
    stack_guard guard(L);
    if (call_tq(L, "condition", text, 1, false) != LUA_OK || !lua_isfunction(L, -1))
        return true;
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
        // The interrupt belongs to the script that runs the machine.
        if (is_sentinel(L, -1, &tq_key_interrupt))
            tq_lua_interrupt();
        return true;
    }
    lua_getglobal(L, "tq");
    lua_getfield(L, -1, "condition_true");
    lua_remove(L, -2);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
        return true;
    return lua_toboolean(L, -1);
}

namespace {

struct expand_args {
    const char *text;
    int n;
    const char *const *names;
    const value_t *values;
};

int expand_call(lua_State *L)
{
    auto *a = static_cast<const expand_args *>(lua_touserdata(L, 1));
    lua_getglobal(L, "tq");
    lua_getfield(L, -1, "expand");
    lua_pushstring(L, a->text);
    lua_createtable(L, 0, a->n > 0 ? a->n : 0);
    for (int i = 0; i < a->n; i++) {
        tq_lua_push_value(L, &a->values[i]);
        lua_setfield(L, -2, a->names[i]);
    }
    lua_call(L, 2, 1);
    return 1;
}

struct vars_state {
    value_t *items = nullptr;
    size_t n = 0, cap = 0;
};

int vars_call(lua_State *L)
{
    auto *st = static_cast<vars_state *>(lua_touserdata(L, 1));
    lua_getglobal(L, "vars");
    if (!lua_istable(L, -1))
        return 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            lua_pushfstring(L, "%s=", lua_tostring(L, -2));
            luaL_tolstring(L, -2, nullptr);
            lua_concat(L, 2);
            value_list_append(&st->items, &st->n, &st->cap, val_str(lua_tostring(L, -1)));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    return 0;
}

}  // namespace

value_t tq_lua_expand(const char *text, int n, const char *const *names, const value_t *values)
{
    if (!text)
        text = "";
    lua_State *L = tq_lua_state();
    if (!L)
        return val_str(text);
    stack_guard guard(L);
    expand_args args = {text, n, names, values};
    lua_pushcfunction(L, expand_call);
    lua_pushlightuserdata(L, &args);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        // The count hook took the interrupt to end the expansion; it still
        // belongs to the script that runs the machine.
        if (is_sentinel(L, -1, &tq_key_interrupt))
            tq_lua_interrupt();
        return val_error("%s", error_text(L, "template failed"));
    }
    int t = lua_type(L, -1);
    return val_str(t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, -1) : "");
}

value_t tq_lua_vars(void)
{
    lua_State *L = tq_lua_state();
    vars_state st;
    if (L) {
        stack_guard guard(L);
        lua_pushcfunction(L, vars_call);
        lua_pushlightuserdata(L, &st);
        lua_pcall(L, 1, 0, 0);
    }
    return val_list(st.items, st.n);
}
