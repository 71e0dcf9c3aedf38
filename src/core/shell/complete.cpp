/*
 * Collects the candidates for the word left of the cursor and the byte range of the line they
 * replace. complete_line cuts out the text from the last newline to the cursor, asks the Lua side
 * whether it is a command, and hands it to the command or the script branch. Paths, aliases,
 * command words, arguments, file names and values are then gathered by separate walks, which all
 * deliver through complete_add; it filters by prefix, drops duplicates and applies the limit.
 * Texts formatted on the way belong to the result until completion_free.
 */
#include "core/shell/complete.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/files/vfs.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/shell/alias.h"
#include "core/shell/cmd_scan.h"
#include "core/shell/shell_command.h"
#include "core/shell/tq_lua.h"

namespace {

// Counts the terminating zero, so the longest word handled has 511 bytes.
constexpr size_t kWordMax = 512;
constexpr int32_t kFirstCapacity = 64;
constexpr int32_t kFirstOwned = 32;
// Must be a power of two: the table grows by doubling and its hash is reduced with a mask.
constexpr uint32_t kMinSlots = 16;

// The 32-bit FNV-1a hash: xor the byte in, then multiply by the prime.
uint32_t fnv1a(const char *text)
{
    uint32_t h = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        h = (h ^ *p) * 16777619u;
    return h;
}

// Linear probing. size must be a power of two with at least one slot at -1, or the loop wouldn't
// end. The slot holds an index into texts, not the text.
void slot_insert(int32_t *slots, uint32_t size, const char *text, int32_t index)
{
    uint32_t i = fnv1a(text) & (size - 1);
    while (slots[i] != -1)
        i = (i + 1) & (size - 1);
    slots[i] = index;
}

// An empty slot ends the probe. make_room keeps at least two slots per candidate, so one is always
// met.
bool present(const completion_t *r, const char *text)
{
    if (!r->count || !r->slot_count)
        return false;
    uint32_t mask = r->slot_count - 1;
    for (uint32_t i = fnv1a(text) & mask; r->slots[i] != -1; i = (i + 1) & mask)
        if (std::strcmp(r->texts[r->slots[i]], text) == 0)
            return true;
    return false;
}

template <typename T>
bool grow(T **array, int32_t capacity)
{
    // On failure the old array stays valid and in place, so the caller can give up without losing
    // anything.
    void *p = std::realloc(*array, (size_t)capacity * sizeof(T));
    if (p)
        *array = static_cast<T *>(p);
    return p != nullptr;
}

// Room for one more candidate; false (truncated) when there is none.
bool make_room(completion_t *r)
{
    if (r->count < r->capacity)
        return true;
    if (r->count >= COMPLETE_MAX)
        return false;
    // Doubles from 64 and is clipped to COMPLETE_MAX.
    int32_t capacity = r->capacity ? r->capacity * 2 : kFirstCapacity;
    if (capacity > COMPLETE_MAX)
        capacity = COMPLETE_MAX;
    uint32_t want = kMinSlots;
    // A capacity of 64 asks for 128 slots, which keeps the table at most half full.
    while (want < 2u * (uint32_t)capacity)
        want *= 2;
    int32_t *slots = nullptr;
    if (r->slot_count < want) {
        slots = static_cast<int32_t *>(std::malloc(want * sizeof(int32_t)));
        if (!slots)
            return false;
    }
    // If a later array fails, the earlier ones are merely larger than capacity says, and the
    // result remains usable.
    if (!grow(&r->texts, capacity) || !grow(&r->kinds, capacity) || !grow(&r->details, capacity)) {
        std::free(slots);
        return false;
    }
    r->capacity = capacity;
    if (slots) {
        std::free(r->slots);
        r->slots = slots;
        r->slot_count = want;
        // Bytes of 0xFF make each int32_t slot -1, the mark for empty.
        std::memset(slots, 0xFF, want * sizeof(int32_t));
        // The mask has changed with the size, so each text has to be hashed into the new table.
        for (int32_t i = 0; i < r->count; i++)
            slot_insert(slots, want, r->texts[i], i);
    }
    return true;
}

// A text formatted into a buffer of size bytes and kept by the result, or
// NULL when it does not fit or memory runs out.
__attribute__((format(printf, 3, 4))) const char *owned_text(completion_t *r, size_t size,
                                                             const char *fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    // Measures first, then allocates exactly n + 1 bytes. The second pass needs its own va_list,
    // because the first one is used up here.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    char *buf =
        n >= 0 && (size_t)n < size ? static_cast<char *>(std::malloc((size_t)n + 1)) : nullptr;
    if (buf)
        std::vsnprintf(buf, (size_t)n + 1, fmt, again);
    va_end(again);
    if (!buf)
        return nullptr;
    if (r->owned_count == r->owned_capacity) {
        int32_t capacity = r->owned_capacity ? r->owned_capacity * 2 : kFirstOwned;
        if (!grow(&r->owned, capacity)) {
            std::free(buf);
            return nullptr;
        }
        r->owned_capacity = capacity;
    }
    // Kept until completion_free even when complete_add then rejects the text as a duplicate.
    r->owned[r->owned_count++] = buf;
    return buf;
}

// Kind and detail travel through the result's current fields, because complete_add takes only the
// text and the prefix. A null prefix means the caller has already matched the text.
void add_as(completion_t *r, int kind, const char *detail, const char *text, const char *prefix)
{
    r->current_kind = kind;
    r->current_detail = detail;
    complete_add(r, text, prefix);
}

bool full(const completion_t *r)
{
    return r->count >= COMPLETE_MAX;
}

// Copies the word from..to into out; a word of kWordMax bytes or more marks
// the result and gives false.
bool copy_word(completion_t *r, const char *from, const char *to, char (&out)[kWordMax])
{
    size_t len = (size_t)(to - from);
    if (len >= kWordMax) {
        r->truncated = 1;
        return false;
    }
    std::memcpy(out, from, len);
    out[len] = 0;
    return true;
}

// ---- Paths and members -----------------------------------------------------------

struct AliasWalk {
    completion_t *r;
    const char *name_prefix;  // the text after "$"
};

bool add_alias(const char *name, const char *, int, void *user)
{
    AliasWalk *w = static_cast<AliasWalk *>(user);
    // Compares the bare name, then offers it with the "$" in front. A failed owned_text gives
    // NULL, which complete_add records as truncation.
    if (std::strncmp(name, w->name_prefix, std::strlen(w->name_prefix)) == 0)
        add_as(w->r, COMPLETE_ALIAS, nullptr, owned_text(w->r, 128, "$%s", name), nullptr);
    return !full(w->r);
}

void complete_aliases(completion_t *r, const char *word)
{
    // word starts with "$", so word + 1 is the name typed so far, possibly empty.
    AliasWalk w = {r, word + 1};
    alias_foreach(add_alias, &w);
}

int child_kind(const obj_class_t *cls)
{
    return obj_class_collection_member(cls) ? COMPLETE_COLLECTION : COMPLETE_OBJECT;
}

struct NodeList {
    completion_t *r;
    const char *prefix;
};

void add_child_node(obj_node_t *, obj_node_t *child, void *user)
{
    NodeList *l = static_cast<NodeList *>(user);
    // Children without a name can't be written in a path and are left out.
    if (!child->name || !*child->name ||
        std::strncmp(child->name, l->prefix, std::strlen(l->prefix)))
        return;
    // The trailing dot lets the user go on with the child's own members.
    add_as(l->r, child_kind(child->cls), obj_doc(child),
           owned_text(l->r, kWordMax, "%s.", child->name), nullptr);
}

// The class members and attached children of node that start with prefix.
void list_node(completion_t *r, obj_node_t *node, const char *prefix)
{
    const obj_class_t *cls = obj_class(node);
    size_t plen = std::strlen(prefix);
    // Class members come before attached children. complete_add keeps the first of two equal
    // texts, so a declared child's kind and doc win over those of the attached node of the same
    // name.
    for (size_t i = 0; cls && cls->members && i < cls->count; i++) {
        const obj_member_t *m = &cls->members[i];
        if (std::strncmp(m->name, prefix, plen) != 0)
            continue;
        if (m->kind == OBJ_MEMBER_ATTR)
            add_as(r, COMPLETE_ATTR, m->doc, m->name, nullptr);
        else if (m->kind == OBJ_MEMBER_METHOD)
            add_as(r, COMPLETE_METHOD, m->doc, m->name, nullptr);
        else if (m->kind == OBJ_MEMBER_CHILD)
            add_as(r, child_kind(m->child_class), m->doc, owned_text(r, kWordMax, "%s.", m->name),
                   nullptr);
    }
    NodeList l = {r, prefix};
    obj_foreach_child_sorted(node, add_child_node, &l);
}

struct CommandWalk {
    completion_t *r;
    const char *prefix;
};

// Built-in words live in a static table; user words are handed over as
// copies freed after the walk, so the result keeps its own.
bool add_command(const char *word, const char *, bool builtin, void *user)
{
    CommandWalk *w = static_cast<CommandWalk *>(user);
    obj_ref_t ref = {};
    if (std::strncmp(word, w->prefix, std::strlen(w->prefix)) == 0 &&
        shell_word_kind(word, std::strlen(word)) == 2 &&
        shell_command_lookup(word, &ref, nullptr, 0))
        add_as(w->r, COMPLETE_METHOD, ref.member ? ref.member->doc : nullptr,
               builtin ? word : owned_text(w->r, 64, "%s", word), nullptr);
    return !full(w->r);
}

void complete_members(completion_t *r, const char *word);

// Chooses by the word's spelling: "$" means aliases, a dot or bracket means members below some
// node, and a plain word means keywords, root members and command words. With equal texts, the
// earlier of those three sources gives the kind and detail.
void complete_path(completion_t *r, const char *word)
{
    if (word[0] == '$') {
        complete_aliases(r, word);
        return;
    }
    if (std::strpbrk(word, ".[")) {
        complete_members(r, word);
        return;
    }
    for (size_t i = 0; value_reserved_word(i); i++)
        if (value_reserved_flag(i))
            add_as(r, COMPLETE_KEYWORD, nullptr, value_reserved_word(i), word);
    list_node(r, emu(), word);
    CommandWalk w = {r, word};
    if (!full(r))
        shell_command_foreach(add_command, &w);
}

// The last "." of word outside square brackets, or NULL.
const char *last_member_dot(const char *word)
{
    const char *dot = nullptr;
    int depth = 0;
    for (const char *p = word; *p; p++) {
        // In "a[b.c].d" the dot inside the brackets is skipped and the one before "d" is the
        // answer.
        if (*p == '[')
            depth++;
        else if (*p == ']' && depth > 0)
            depth--;
        else if (*p == '.' && depth == 0)
            dot = p;
    }
    return dot;
}

// The node whose members follow ref, or NULL.
obj_node_t *members_node(obj_ref_t ref)
{
    // A reference to a child member is followed to the attached node; otherwise the resolved node
    // itself is the one to list.
    const obj_member_t *m = ref.member;
    if (!m || m->kind != OBJ_MEMBER_CHILD)
        return ref.node;
    if (m->collection)
        return obj_child_at(ref.node, m, ref.index);
    return obj_child_named(ref.node, m);
}

// An empty base means the root. A base that doesn't resolve leaves tmp empty.
void fill_members(completion_t *tmp, const char *base, const char *rest)
{
    obj_ref_t ref = {emu(), nullptr, -1};
    if (*base)
        ref = obj_resolve_path(emu(), base);
    if (!ref.node)
        return;
    const obj_member_t *m = ref.member;
    // A collection named without an index offers its indices as "0.", "1." and so on instead of
    // members.
    if (m && m->kind == OBJ_MEMBER_CHILD && m->collection && ref.index < 0) {
        // Requiring ix to exceed prev ends the loop when the indices run out or stop rising.
        for (int prev = -1, ix = obj_collection_next(ref.node, m, -1);
             ix > prev && tmp->count < COMPLETE_MAX;
             prev = ix, ix = obj_collection_next(ref.node, m, ix))
            add_as(tmp, COMPLETE_OBJECT, nullptr, owned_text(tmp, 16, "%d.", ix), rest);
        return;
    }
    if (obj_node_t *node = members_node(ref))
        list_node(tmp, node, rest);
}

// Splits the word at its last member dot, lists into a temporary result, and puts the base back in
// front of each text. For "a.b.re" the base is "a.b" and the rest "re", so a member "reset" comes
// back as "a.b.reset", which replaces the whole word.
void complete_members(completion_t *r, const char *word)
{
    const char *dot = last_member_dot(word);
    size_t base_len = dot ? (size_t)(dot - word) : 0;
    char base[kWordMax];
    if (!copy_word(r, word, word + base_len, base))
        return;
    completion_t tmp = {};
    fill_members(&tmp, base, dot ? dot + 1 : word);
    // The temporary's own texts go with it, so every text is copied.
    for (int32_t i = 0; i < tmp.count && !full(r); i++)
        add_as(r, tmp.kinds[i], tmp.details[i],
               owned_text(r, kWordMax, "%s%s%s", base, base_len ? "." : "", tmp.texts[i]), nullptr);
    if (tmp.truncated)
        r->truncated = 1;
    completion_free(&tmp);
}

// ---- Arguments -------------------------------------------------------------------

// Whether path names a link itself, through its backend's lstat.
bool is_link(const char *path)
{
    char resolved[VFS_PATH_MAX];
    const vfs_ops_t *ops = nullptr;
    mount_t *mount = nullptr;
    const char *inner = nullptr;
    vfs_stat_t st;
    return vfs_resolve_path(path, resolved, sizeof resolved, &ops, &mount, &inner) == 0 &&
           ops->lstat && ops->lstat(mount, inner, &st) == 0 && (st.type & VFS_TYPE_LINK);
}

// Lists one directory. r->start must already point at the start of word, since it is moved here so
// that only the last path component is replaced.
void complete_files(completion_t *r, const char *word)
{
    const char *slash = std::strrchr(word, '/');
    char dir[256];
    const char *prefix = word;
    if (!slash) {
        std::strcpy(dir, ".");
    } else {
        // A slash in first place is the root directory, so it is kept as the folder name.
        size_t n = slash == word ? 1 : (size_t)(slash - word);
        if (n >= sizeof dir) {
            r->truncated = 1;
            return;
        }
        std::memcpy(dir, word, n);
        dir[n] = 0;
        // For "/a/bc" the folder is "/a", start moves on by 3 and the prefix is "bc".
        r->start += (int32_t)(slash - word) + 1;
        prefix = slash + 1;
    }
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    if (vfs_opendir(dir, &handle, &ops) != 0)
        return;
    size_t plen = std::strlen(prefix);
    bool dotted = prefix[0] == '.';
    vfs_dirent_t entry;
    while (!full(r) && ops->readdir(handle, &entry) > 0) {
        // Dot entries appear only when the prefix starts with a dot. Case is ignored here, so the
        // entry is later added with a null prefix; the exact comparison in complete_add would drop
        // "Readme" for "re".
        if ((entry.name[0] == '.' && !dotted) || strncasecmp(entry.name, prefix, plen) != 0)
            continue;
        bool is_dir = false;
        if (entry.stat_valid) {
            is_dir = entry.type & VFS_TYPE_DIR;
        } else {
            char path[sizeof dir + sizeof entry.name + 1];
            bool joined = dir[std::strlen(dir) - 1] == '/';
            std::snprintf(path, sizeof path, "%s%s%s", dir, joined ? "" : "/", entry.name);
            // A link to a folder completes without the slash, as line
            // editors do: "L/" names the folder it leads to, and a command
            // given it (rm) would act on that folder instead of the link.
            vfs_stat_t st;
            is_dir = !is_link(path) && vfs_stat(path, &st) == 0 && (st.type & VFS_TYPE_DIR);
        }
        add_as(r, COMPLETE_VALUE, nullptr,
               owned_text(r, 257, "%s%s", entry.name, is_dir ? "/" : ""), nullptr);
    }
    ops->closedir(handle);
}

constexpr const char *kBoolTexts[] = {"on", "off", "true", "false", "yes", "no", "1", "0"};

// The labels an argument or attribute offers as values: an enum's, or the
// bool texts.
template <typename F>
void for_each_label(uint32_t kind, const char *const *enum_values, F fn)
{
    // Enum labels end with a null pointer. Other kinds offer nothing.
    if (kind == VK_ENUM && enum_values)
        for (const char *const *l = enum_values; *l; l++)
            fn(*l);
    else if (kind == VK_BOOL)
        for (const char *t : kBoolTexts)
            fn(t);
}

// Offers the values of the argument at index, followed by "name=" forms. With "name=" already
// typed, it offers only that parameter's labels.
void complete_arg_values(completion_t *r, const obj_member_t *method, int index, const char *word)
{
    if (!method->args || !method->nargs)
        return;
    // b becomes the number of parameters that can be given by name; a trailing rest parameter
    // isn't among them.
    int b = (int)method->nargs;
    if (method->args[b - 1].flags & OBJ_ARG_REST)
        b--;
    // The search starts at the second byte, as a name can't be empty. The test of word[0] keeps it
    // from reading past an empty word.
    if (const char *eq = word[0] ? std::strchr(word + 1, '=') : nullptr) {
        int named = method_arg_index(method, -1, word, (size_t)(eq - word));
        if (named < 0 || named >= b)
            return;
        const obj_arg_t *arg = &method->args[named];
        // The name is put back in front of the label because the range to replace starts at the
        // name.
        for_each_label(arg->kind, arg->enum_values, [&](const char *label) {
            add_as(r, COMPLETE_VALUE, arg->doc, owned_text(r, 160, "%s=%s", arg->name, label),
                   word);
        });
        return;
    }
    if (index < 0)
        return;
    const obj_arg_t *arg = &method->args[index];
    for_each_label(arg->kind, arg->enum_values,
                   [&](const char *label) { add_as(r, COMPLETE_VALUE, nullptr, label, word); });
    if (arg->kind == VK_STRING && (arg->presentation & VF_PATH))
        complete_files(r, word);
    else if (arg->kind == VK_OBJECT)
        complete_members(r, word);
    // Parameters before index are taken to be filled by position, so names are offered from index
    // on.
    for (int i = index; i < b; i++)
        add_as(r, COMPLETE_ATTR, method->args[i].doc,
               owned_text(r, 96, "%s=", method->args[i].name), word);
}

bool named_form(const char *p, const char *end, size_t *name_len)
{
    if (p >= end || !scan_is_ident_start(*p))
        return false;
    const char *q = p;
    while (q < end && scan_is_ident(*q))
        q++;
    *name_len = (size_t)(q - p);
    // True for "name=" and for "name==" alike; name_len is written whenever the text starts with
    // an identifier.
    return q < end && *q == '=';
}

// The method a command head names: a path, or a command word's target.
const obj_member_t *head_method(const char *head, size_t len, obj_node_t **node)
{
    char path[kWordMax];
    // An alias head isn't resolved here, so its arguments get neither a signature nor values.
    if (head[0] == '$' || len >= sizeof path)
        return nullptr;
    std::memcpy(path, head, len);
    path[len] = 0;
    obj_ref_t ref = obj_resolve_path(emu(), path);
    // A path in the tree wins over a command word, and a word with a dot or bracket is never tried
    // as a command.
    if (!ref.node && !std::strpbrk(path, ".[") && shell_command_word_kind(path, len) == 2)
        shell_command_lookup(path, &ref, nullptr, 0);
    if (!ref.node || !ref.member || ref.member->kind != OBJ_MEMBER_METHOD)
        return nullptr;
    *node = ref.node;
    return ref.member;
}

// Walks the tokens up to the cursor to find the one being typed and its position, then matches
// that against the method's parameters.
void complete_args(completion_t *r, const char *line, const char *head, const char *path_end,
                   const char *cursor)
{
    const char *p = path_end;
    while (p < cursor && scan_is_blank(*p))
        p++;
    int positional = 0;
    // Stays at the cursor when it follows a blank, which means a new, empty argument.
    const char *word = cursor;
    const char *quoted = nullptr;  // the text after the quote of an open string
    while (p < cursor) {
        bool open = false;
        const char *token_end = scan_arg_end(p, cursor, &open);
        // A token that reaches the cursor is the word being typed. It isn't counted among the
        // positional ones.
        if (token_end >= cursor) {
            if (open) {
                // A path is typed in quotes (they keep its blanks): inside an
                // open string the file names still complete; any other open
                // token offers nothing.
                size_t name_len = 0;
                const char *value = named_form(p, token_end, &name_len) ? p + name_len + 1 : p;
                if (*value != '"' && *value != '\'')
                    return;
                quoted = value + 1;
            }
            word = p;
            break;
        }
        size_t name_len = 0;
        // Named arguments take no position: after "a x=1" the next plain word has position 1.
        if (!named_form(p, token_end, &name_len))
            positional++;
        // Moves on by at least one byte, so the loop ends on any input.
        p = token_end > p ? token_end : p + 1;
        while (p < cursor && scan_is_blank(*p))
            p++;
    }
    obj_node_t *node = nullptr;
    const obj_member_t *method = head_method(head, (size_t)(path_end - head), &node);
    size_t name_len = 0;
    // An unknown method or parameter gives -1. A named word is found by its name, any other by the
    // number of positional ones before it.
    int index = !method ? -1
                : named_form(word, cursor, &name_len)
                    ? method_arg_index(method, -1, word, name_len)
                    : method_arg_index(method, positional, nullptr, 0);
    bool path_arg = index >= 0 && method->args[index].kind == VK_STRING &&
                    (method->args[index].presentation & VF_PATH);
    // Inside an open string only file names are offered, and only for a string parameter shown as
    // a path.
    if (quoted && !path_arg)
        return;
    // Starts after an opening quote, so the quote stays in the line when the name is replaced.
    r->start = (int32_t)((quoted ? quoted : word) - line);
    char text[kWordMax];
    if (!copy_word(r, quoted ? quoted : word, cursor, text))
        return;
    // Tested before method, so aliases complete even behind an unknown command. Inside quotes "$"
    // is plain text.
    if (!quoted && text[0] == '$') {
        complete_aliases(r, text);
        return;
    }
    if (!method)
        return;
    char node_path[200];
    obj_path(node, node_path, sizeof node_path);
    std::snprintf(r->signature, sizeof r->signature, "%s%s%s", node_path, *node_path ? "." : "",
                  method->name);
    r->has_signature = 1;
    // Stays -1 when the word matches no parameter, while the signature is still shown.
    r->arg_index = index;
    r->arg_name = index >= 0 ? method->args[index].name : nullptr;
    if (quoted)
        complete_files(r, text);
    else
        complete_arg_values(r, method, index, text);
}

// The right side of "path = value": an enum attribute's labels, or the bool
// texts of a bool attribute.
void complete_assigned(completion_t *r, const char *line, const cmd_head_t &h, const char *cursor)
{
    const char *word = h.eq + 1;
    while (word < cursor && scan_is_blank(*word))
        word++;
    // A blank behind the value means the cursor has left it, and nothing is offered.
    for (const char *q = word; q < cursor; q++)
        if (scan_is_blank(*q))
            return;  // past the value
    char path[kWordMax], text[kWordMax];
    if (!h.head_end || !copy_word(r, h.head, h.head_end, path) || !copy_word(r, word, cursor, text))
        return;
    obj_ref_t ref = obj_resolve_path(emu(), path);
    const obj_member_t *m = ref.member;
    // Attributes without a setter can't be assigned, so they get no candidates.
    if (!ref.node || !m || m->kind != OBJ_MEMBER_ATTR || !m->setter)
        return;
    r->start = (int32_t)(word - line);
    for_each_label(m->value_kind, m->enum_values,
                   [&](const char *label) { add_as(r, COMPLETE_VALUE, nullptr, label, text); });
}

// ---- Line forms ------------------------------------------------------------------

void complete_command(completion_t *r, const char *line, const char *seg, const char *cursor)
{
    cmd_head_t h;
    // The cursor serves as the end of the line, so text to its right has no influence.
    parse_cmd_head(seg, cursor, &h);
    if (h.comment)
        return;
    if (h.form == FORM_EMPTY) {
        if (cursor == seg || scan_is_blank(cursor[-1]))
            complete_path(r, "");
        return;
    }
    const char *head = h.head;
    if (*head != '$' && !scan_is_ident_start(*head))
        return;
    const char *path_end = scan_path_end(head, cursor);
    if (!path_end)
        return;
    // The scanner stops before a trailing dot, but "a." is still a path being typed and should
    // list the members of a.
    if (path_end + 1 == cursor && *path_end == '.')
        path_end = cursor;
    // The cursor touches the head, so the head itself is completed, not its arguments.
    if (path_end == cursor) {
        r->start = (int32_t)(head - line);
        char word[kWordMax];
        if (copy_word(r, head, cursor, word))
            complete_path(r, word);
        return;
    }
    // The form alone isn't enough: "a+b" is classed as a command too, and only a blank after the
    // path starts arguments.
    if (h.form == FORM_COMMAND && scan_is_blank(*path_end))
        complete_args(r, line, head, path_end, cursor);
    else if (h.form == FORM_ASSIGN && h.eq && h.eq < cursor)
        complete_assigned(r, line, h, cursor);
}

bool word_char(char c)
{
    return scan_is_ident(c) || c == '$' || c == '.' || c == '[' || c == ']';
}

// Completes the path-like run of characters just left of the cursor in Lua text. Nothing is
// offered inside a string, after a ":" or for a run that starts with a digit.
void complete_script(completion_t *r, const char *line, const char *seg, const char *cursor)
{
    char quote = 0;
    for (const char *p = seg; p < cursor; p++) {
        // Skips the escaped byte, so that \" doesn't end the string.
        if (quote && *p == '\\')
            p++;
        else if (quote && *p == quote)
            quote = 0;
        else if (!quote && (*p == '"' || *p == '\''))
            quote = *p;
    }
    if (quote)
        return;
    const char *w = cursor;
    // Walks back over word characters: in "x = a.b" with the cursor at the end, w stops at "a".
    while (w > seg && word_char(w[-1]))
        w--;
    if (w == cursor || (w > seg && w[-1] == ':'))
        return;
    if (*w != '$' && !scan_is_ident_start(*w))
        return;
    r->start = (int32_t)(w - line);
    char word[kWordMax];
    if (copy_word(r, w, cursor, word))
        complete_path(r, word);
}

// Whether the segment is a command line; a blank one is (it lists the tree).
bool segment_is_command(const char *seg, const char *cursor)
{
    const char *p = seg;
    while (p < cursor && scan_is_blank(*p))
        p++;
    if (p == cursor)
        return true;
    size_t len = (size_t)(cursor - seg);
    // tq_lua_is_command takes a terminated string, while the segment ends at the cursor in the
    // middle of the line. If the copy can't be made, the text is treated as a command.
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (!copy)
        return true;
    std::memcpy(copy, seg, len);
    copy[len] = 0;
    bool command = tq_lua_is_command(copy);
    std::free(copy);
    return command;
}

}  // namespace

// The single way into the result. It stores the pointer and not a copy, so text must outlive the
// result or come from owned_text. A null text, as owned_text gives on failure, or a lack of room
// sets truncated.
void complete_add(completion_t *r, const char *text, const char *prefix)
{
    if (!text) {
        r->truncated = 1;
        return;
    }
    if (prefix && *prefix && std::strncmp(text, prefix, std::strlen(prefix)) != 0)
        return;
    // Tested before make_room, so a duplicate in a full list doesn't mark the result as truncated.
    if (present(r, text))
        return;
    if (!make_room(r)) {
        r->truncated = 1;
        return;
    }
    r->texts[r->count] = text;
    r->kinds[r->count] = (uint8_t)r->current_kind;
    r->details[r->count] = r->current_detail;
    // Inserted after make_room, which may have replaced the slot table.
    slot_insert(r->slots, r->slot_count, text, r->count);
    r->count++;
}

// Finds a parameter by name when one is given, else by position; -1 when there is none. The name
// needn't be terminated, hence the length.
int method_arg_index(const obj_member_t *method, int position, const char *name, size_t length)
{
    if (!method || !method->args)
        return -1;
    int n = (int)method->nargs;
    if (name) {
        for (int i = 0; i < n; i++) {
            const char *a = method->args[i].name;
            if (a && std::strlen(a) == length && std::memcmp(a, name, length) == 0)
                return i;
        }
        return -1;
    }
    if (position >= 0 && position < n)
        return position;
    // A rest parameter takes all further positions: with 2 parameters, position 5 gives index 1.
    if (position >= 0 && n > 0 && (method->args[n - 1].flags & OBJ_ARG_REST))
        return n - 1;
    return -1;
}

// Frees the arrays and the owned texts, then zeroes the result, so it can be filled or freed
// again.
void completion_free(completion_t *r)
{
    for (int32_t i = 0; i < r->owned_count; i++)
        std::free(r->owned[i]);
    std::free(r->owned);
    std::free(r->texts);
    std::free(r->kinds);
    std::free(r->details);
    std::free(r->slots);
    *r = {};
}

const char *completion_kind_name(int kind)
{
    static const char *const names[] = {"value",  "object", "collection", "attr",
                                        "method", "alias",  "keyword"};
    // Kinds index the table directly, so its order is tied to their numbers. A kind outside 1 to 6
    // reads as "value".
    return kind > 0 && kind < 7 ? names[kind] : names[0];
}

void complete_line(const char *line, int64_t cursor, completion_t *r)
{
    if (!line || !r)
        return;
    // Frees what an earlier call left, so the caller must pass either a zeroed result or one
    // already used here.
    completion_free(r);
    r->arg_index = -1;
    int64_t len = (int64_t)std::strlen(line);
    // A cursor outside the line is clamped to its nearest end.
    cursor = cursor < 0 ? 0 : cursor > len ? len : cursor;
    // end stays at the cursor; the branches below only move start back to the word.
    r->start = r->end = (int32_t)cursor;
    const char *at = line + cursor;
    const char *seg = at;
    // Only the line holding the cursor counts: in "a\nb" with the cursor at the end, the segment
    // is "b".
    while (seg > line && seg[-1] != '\n')
        seg--;
    if (segment_is_command(seg, at))
        complete_command(r, line, seg, at);
    else
        complete_script(r, line, seg, at);
}
