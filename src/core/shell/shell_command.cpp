#include "core/shell/shell_command.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/object/obj_node.h"

namespace {

constexpr size_t kWordMax = 63;
constexpr size_t kTargetMax = 255;
constexpr size_t kMessageMax = 200;

struct command_t {
    const char *word;
    const char *target;
};

const command_t builtins[] = {
    {"ls", "files.ls"},         {"cat", "files.cat"},       {"cp", "files.cp"},
    {"mv", "files.mv"},         {"rm", "files.rm"},         {"mkdir", "files.mkdir"},
    {"cd", "files.cd"},         {"pwd", "files.pwd"},       {"run", "scheduler.run"},
    {"stop", "scheduler.stop"}, {"reset", "machine.reset"}, {"step", "debug.step"},
    {"disasm", "debug.disasm"},
};

struct user_command_t {
    char *word;
    char *target;
};

user_command_t *users;
size_t nusers;
size_t capusers;

const char *builtin_target(const char *word)
{
    for (const command_t &c : builtins)
        if (std::strcmp(c.word, word) == 0)
            return c.target;
    return nullptr;
}

user_command_t *find_user(const char *word)
{
    for (size_t i = 0; i < nusers; i++)
        if (std::strcmp(users[i].word, word) == 0)
            return &users[i];
    return nullptr;
}

// Room for one more user command; false when the array cannot grow.
bool grow_users(void)
{
    if (nusers < capusers)
        return true;
    size_t grown = capusers ? capusers * 2 : 8;
    void *p = std::realloc(users, grown * sizeof *users);
    if (!p)
        return false;
    users = static_cast<user_command_t *>(p);
    capusers = grown;
    return true;
}

obj_ref_t resolve_method(const char *target)
{
    char path[kTargetMax + 1];
    std::snprintf(path, sizeof path, "%s", target);
    obj_ref_t ref = obj_resolve_path(emu(), path);
    if (!ref.member || ref.member->kind != OBJ_MEMBER_METHOD)
        return {};
    return ref;
}

int refuse(char *msg, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int refuse(char *msg, size_t size, const char *fmt, ...)
{
    if (msg && size) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, size, fmt, ap);
        va_end(ap);
    }
    return -1;
}

// A word of 1 to 63 bytes as a terminated copy in buf.
bool word_copy(const char *text, size_t len, char *buf)
{
    if (!text || len == 0 || len > kWordMax)
        return false;
    std::memcpy(buf, text, len);
    buf[len] = 0;
    return true;
}

}  // namespace

bool shell_command_lookup(const char *word, obj_ref_t *ref, char *buf, size_t size)
{
    if (!word || !*word)
        return false;
    const char *target = builtin_target(word);
    if (!target) {
        const user_command_t *u = find_user(word);
        target = u ? u->target : nullptr;
    }
    if (!target)
        return false;
    obj_ref_t r = resolve_method(target);
    if (!r.node)
        return false;
    if (ref)
        *ref = r;
    if (buf && size)
        std::snprintf(buf, size, "%s", target);
    return true;
}

int shell_command_word_kind(const char *text, size_t len)
{
    char word[kWordMax + 1];
    return word_copy(text, len, word) && shell_command_lookup(word, nullptr, nullptr, 0) ? 2 : 0;
}

int shell_word_kind(const char *text, size_t len)
{
    char word[kWordMax + 1];
    if (!word_copy(text, len, word))
        return 0;
    if (obj_resolve_path(emu(), word).node)
        return 1;
    return shell_command_lookup(word, nullptr, nullptr, 0) ? 2 : 0;
}

void shell_command_foreach(bool (*fn)(const char *word, const char *target, bool builtin,
                                      void *user),
                           void *user)
{
    if (!fn)
        return;
    for (const command_t &c : builtins)
        if (!fn(c.word, c.target, true, user))
            return;
    size_t n = nusers;
    auto *copy = static_cast<user_command_t *>(std::calloc(n ? n : 1, sizeof(user_command_t)));
    if (!copy)
        return;
    for (size_t i = 0; i < n; i++)
        copy[i] = {strdup(users[i].word), strdup(users[i].target)};
    bool go = true;
    for (size_t i = 0; i < n; i++) {
        if (go && copy[i].word && copy[i].target)
            go = fn(copy[i].word, copy[i].target, false, user);
        std::free(copy[i].word);
        std::free(copy[i].target);
    }
    std::free(copy);
}

int shell_command_add(const char *word, const char *target, char *msg, size_t size)
{
    if (obj_check_identifier(word, msg, size) != 0)
        return -1;
    if (!target || std::strlen(target) > kTargetMax)
        return refuse(msg, size, "the target path is longer than %d characters", (int)kTargetMax);
    if (builtin_target(word))
        return refuse(msg, size, "'%s' is a built-in command", word);
    if (obj_resolve_path(emu(), word).node)
        return refuse(msg, size, "'%s' is already a path at the root", word);
    obj_ref_t ref = obj_resolve_path(emu(), target);
    if (!ref.node)
        return refuse(msg, size, "'%s' did not resolve", target);
    if (!ref.member || ref.member->kind != OBJ_MEMBER_METHOD)
        return refuse(msg, size,
                      "'%s' is not a method (a command runs a method; use alias for a value)",
                      target);
    char *t = strdup(target);
    if (!t)
        return refuse(msg, size, "out of memory");
    if (user_command_t *u = find_user(word)) {
        std::free(u->target);
        u->target = t;
        return 0;
    }
    char *w = strdup(word);
    if (!w || !grow_users()) {
        std::free(w);
        std::free(t);
        return refuse(msg, size, "out of memory");
    }
    users[nusers++] = {w, t};
    return 0;
}

int shell_command_remove(const char *word, char *msg, size_t size)
{
    if (!word)
        word = "(null)";
    if (builtin_target(word))
        return refuse(msg, size, "'%s' is a built-in command", word);
    user_command_t *u = find_user(word);
    if (!u)
        return refuse(msg, size, "no command '%s'", word);
    std::free(u->word);
    std::free(u->target);
    size_t at = (size_t)(u - users);
    std::memmove(u, u + 1, (nusers - at - 1) * sizeof *u);
    nusers--;
    return 0;
}

// ---- The `command` object --------------------------------------------------------

namespace {

void command_add_method(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *args)
{
    char msg[kMessageMax + 1];
    if (shell_command_add(value_text(&args[0]), value_text(&args[1]), msg, sizeof msg) != 0)
        *out = val_error("command: %s", msg);
}

void command_remove_method(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *args)
{
    char msg[kMessageMax + 1];
    if (shell_command_remove(value_text(&args[0]), msg, sizeof msg) != 0)
        *out = val_error("command: %s", msg);
}

struct list_state_t {
    value_t *items = nullptr;
    size_t n = 0, cap = 0;
    bool failed = false;
};

bool list_entry(const char *word, const char *target, bool builtin, void *user)
{
    auto *st = static_cast<list_state_t *>(user);
    obj_ref_t ref = resolve_method(target);
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "name", val_str(word));
    value_map_builder_put(b, "target", val_str(target));
    value_map_builder_put(b, "doc", val_str(ref.member && ref.member->doc ? ref.member->doc : ""));
    value_map_builder_put(b, "builtin", val_bool(builtin));
    value_map_builder_put(b, "available", val_bool(ref.node != nullptr));
    value_t entry = value_map_builder_finish(b);
    st->failed = entry.kind == VK_ERROR || !value_list_append(&st->items, &st->n, &st->cap, entry);
    return !st->failed;
}

void command_list_method(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    list_state_t st;
    shell_command_foreach(list_entry, &st);
    *out = val_list(st.items, st.n);
    if (st.failed) {
        value_free(out);
        *out = val_error("command.list: out of memory");
    }
}

const obj_arg_t add_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "command word (an identifier)"},
    {.name = "path", .kind = VK_STRING, .doc = "method path the word runs"},
};
const obj_arg_t remove_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "command word"},
};

const obj_member_t command_members[] = {
    obj_method("add", "Define a user command word for a method", add_args, 2, VK_NONE,
               command_add_method),
    obj_method("remove", "Remove a user command word", remove_args, 1, VK_NONE,
               command_remove_method),
    obj_method("list", "Every command, built-ins first", nullptr, 0, VK_LIST, command_list_method),
};

}  // namespace

const obj_class_t command_class = {.name = "command",
                                   .members = command_members,
                                   .count = sizeof command_members / sizeof command_members[0],
                                   .doc = "Command words: bare words that run a method"};
