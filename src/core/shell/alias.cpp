/*
 * Keeps one process-wide array of name and path pairs that subsystems fill and other code searches
 * or walks, and gives users access to it through an object class. Both ways of defining an alias
 * run the same checks, look the name up, and then append, replace or refuse according to the kind
 * of the entry found. A failed call leaves the existing entries as they were and answers a
 * negative errno code, with a message when the caller gave a buffer. The code takes no lock around
 * the table.
 */
#include "core/shell/alias.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"

namespace {

// Both strings are heap copies owned by the entry; repath and alias_remove free them.
struct alias_entry_t {
    char *name;
    char *path;
    int kind;
};

// The table lives for the process, in definition order.
alias_entry_t *entries;
size_t count;
size_t capacity;

log_category_t *alias_log(void)
{
    // Fetched at the first use and kept, so nothing is looked up during static initialisation.
    static log_category_t *cat = log_category_get("alias");
    return cat;
}

// Answers code itself, so that a caller can format the message and return in one statement. A null
// msg or a size of 0 drops the text only.
int refuse(char *msg, size_t size, int code, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int refuse(char *msg, size_t size, int code, const char *fmt, ...)
{
    if (msg && size) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, size, fmt, ap);
        va_end(ap);
    }
    return code;
}

// A linear search; a null name finds nothing. The pointer lasts until the next append, which may
// move the array, or the next removal, which shifts later entries down.
alias_entry_t *find(const char *name)
{
    for (size_t i = 0; name && i < count; i++)
        if (std::strcmp(entries[i].name, name) == 0)
            return &entries[i];
    return nullptr;
}

// Checks shared by both kinds of definition; 0 when name and path may be used.
int check(const char *name, const char *path, char *msg, size_t size)
{
    if (!path)
        return refuse(msg, size, -EINVAL, "null path for alias '$%s'", name ? name : "(null)");
    return obj_check_identifier(name, msg, size);
}

// Adds without looking for a duplicate: the callers have already had no answer from find.
int append(const char *name, const char *path, int kind, char *msg, size_t size)
{
    if (count == capacity) {
        // Capacities run 64, 128, 256 and so on.
        size_t grown = capacity ? capacity * 2 : 64;
        void *p = std::realloc(entries, grown * sizeof *entries);
        if (!p)
            return refuse(msg, size, -ENOMEM, "out of memory");
        // Stored before the strings are copied, because realloc has already released the old
        // block. If a copy then fails, the table merely has spare room.
        entries = static_cast<alias_entry_t *>(p);
        capacity = grown;
    }
    char *n = strdup(name), *p = strdup(path);
    if (!n || !p) {
        std::free(n);
        std::free(p);
        return refuse(msg, size, -ENOMEM, "out of memory");
    }
    entries[count++] = {n, p, kind};
    return 0;
}

// Replaces the entry's path; the entry is unchanged when the copy fails.
int repath(alias_entry_t *e, const char *path, char *msg, size_t size)
{
    // Copied before the old path is freed, so path may even point into the entry itself.
    char *p = strdup(path);
    if (!p)
        return refuse(msg, size, -ENOMEM, "out of memory");
    std::free(e->path);
    e->path = p;
    return 0;
}

}  // namespace

int alias_define_builtin(const char *name, const char *path, char *msg, size_t size)
{
    int rc = check(name, path, msg, size);
    if (rc != 0)
        return rc;
    alias_entry_t *e = find(name);
    if (!e)
        return append(name, path, ALIAS_BUILTIN, msg, size);
    if (e->kind == ALIAS_BUILTIN) {
        // Registering the same pair again succeeds, so a subsystem may repeat its registrations;
        // only a different path is a clash.
        if (std::strcmp(e->path, path) == 0)
            return 0;
        return refuse(msg, size, -EINVAL, "built-in alias '%s' already maps to '%s'", name,
                      e->path);
    }
    // Kept for the log line, since repath frees the original. If this copy fails the replacement
    // still goes ahead and the log shows "?".
    char *old = strdup(e->path);
    rc = repath(e, path, msg, size);
    if (rc == 0) {
        // Changed only after the new path is in place; a failed replacement stays a user alias.
        e->kind = ALIAS_BUILTIN;
        if (log_level(alias_log()) >= 1)
            log_printf(alias_log(), 1, "user alias '$%s' (→ %s) replaced by built-in (→ %s)", name,
                       old ? old : "?", path);
    }
    std::free(old);
    return rc;
}

void alias_register_builtin(const char *owner, const char *name, const char *path)
{
    char msg[160];
    // The caller gets no result, so the log is the one place where a refusal shows.
    if (alias_define_builtin(name, path, msg, sizeof msg) != 0)
        log_printf(alias_log(), 0, "%s: built-in alias '$%s' → '%s' rejected: %s",
                   owner ? owner : "alias", name ? name : "(null)", path ? path : "(null)", msg);
}

int alias_add_user(const char *name, const char *path, char *msg, size_t size)
{
    int rc = check(name, path, msg, size);
    if (rc != 0)
        return rc;
    alias_entry_t *e = find(name);
    if (!e)
        return append(name, path, ALIAS_USER, msg, size);
    // A user may redefine a user alias freely but can't shadow a built-in one.
    if (e->kind == ALIAS_BUILTIN)
        return refuse(msg, size, -EINVAL, "'%s' is a built-in alias", name);
    return repath(e, path, msg, size);
}

int alias_remove(const char *name, char *msg, size_t size)
{
    alias_entry_t *e = find(name);
    if (!e)
        return refuse(msg, size, -ENOENT, "no such alias '%s'", name ? name : "(null)");
    if (e->kind == ALIAS_BUILTIN)
        return refuse(msg, size, -EINVAL, "'%s' is a built-in alias and cannot be removed", name);
    std::free(e->name);
    std::free(e->path);
    size_t at = (size_t)(e - entries);
    // Closes the gap so that definition order survives. With 5 entries and at = 1, the 3 entries
    // behind it move down one place.
    std::memmove(e, e + 1, (count - at - 1) * sizeof *e);
    count--;
    return 0;
}

// fn receives the table's own strings, not copies. They can be freed once the entry is changed or
// removed, so a callback that keeps one must copy it.
void alias_foreach(bool (*fn)(const char *name, const char *path, int kind, void *user), void *user)
{
    for (size_t i = 0; fn && i < count; i++)
        if (!fn(entries[i].name, entries[i].path, entries[i].kind, user))
            return;
}

bool alias_lookup(const char *name, char *buf, size_t size, int *kind)
{
    const alias_entry_t *e = find(name);
    if (!e)
        return false;
    // Stored before the size test: a path that doesn't fit answers false, yet the kind has been
    // set.
    if (kind)
        *kind = e->kind;
    size_t len = std::strlen(e->path);
    // The terminating zero needs a byte too, so a buffer of 8 takes a path of at most 7
    // characters.
    if (!buf || len >= size)
        return false;
    std::memcpy(buf, e->path, len + 1);
    return true;
}

// ---- The `alias` object --------------------------------------------------------

namespace {

// On success *out is left as it was handed in; only a refusal writes to it.
void alias_add_method(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *args)
{
    char msg[160];
    if (alias_add_user(value_text(&args[0]), value_text(&args[1]), msg, sizeof msg) != 0)
        *out = val_error("%s", msg);
}

void alias_remove_method(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *args)
{
    char msg[160];
    if (alias_remove(value_text(&args[0]), msg, sizeof msg) != 0)
        *out = val_error("%s", msg);
}

// Carries the growing array through alias_foreach, along with whether an append failed.
struct list_state_t {
    value_t *items = nullptr;
    size_t n = 0, cap = 0;
    bool failed = false;
};

bool list_entry(const char *name, const char *path, int kind, void *user)
{
    auto *st = static_cast<list_state_t *>(user);
    char line[256];
    std::snprintf(line, sizeof line, "%s=%s%s", name, path,
                  kind == ALIAS_BUILTIN ? " (built-in)" : "");
    // Answering false ends the walk at the first failed append.
    st->failed = !value_list_append(&st->items, &st->n, &st->cap, val_str(line));
    return !st->failed;
}

void alias_list_method(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    list_state_t st;
    alias_foreach(list_entry, &st);
    *out = val_list(st.items, st.n);
    // The partial list is already wrapped in *out, so value_free releases it before the error
    // takes its place.
    if (st.failed) {
        value_free(out);
        *out = val_error("alias.list: out of memory");
    }
}

const obj_arg_t add_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "alias identifier (no $)"},
    {.name = "path", .kind = VK_STRING, .doc = "object path the alias substitutes"},
};
const obj_arg_t remove_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "alias identifier (no $)"},
};

// The argument counts 2 and 1 are the lengths of add_args and remove_args, and must change with
// those arrays.
const obj_member_t alias_members[] = {
    obj_method("add", "Register a user alias", add_args, 2, VK_NONE, alias_add_method),
    obj_method("remove", "Remove a user alias", remove_args, 1, VK_NONE, alias_remove_method),
    obj_method("list", "List aliases as 'name=path' strings", nullptr, 0, VK_LIST,
               alias_list_method),
};

}  // namespace

const obj_class_t alias_class = {.name = "alias",
                                 .members = alias_members,
                                 .count = sizeof alias_members / sizeof alias_members[0],
                                 .doc = "User and built-in aliases: add, remove, list"};
