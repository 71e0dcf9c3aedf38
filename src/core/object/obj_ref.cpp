// Path resolution and member access.
#include "core/object/obj_ref.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/files/vfs.h"
#include "core/object/obj_coerce.h"
#include "core/object/obj_internal.h"
#include "core/object/obj_meta.h"
#include "core/object/obj_set.h"
#include "host/platform.h"

namespace {

constexpr obj_ref_t kFailed = {nullptr, nullptr, 0};
constexpr size_t kPathSize = 512;
constexpr size_t kPrefixSize = 256;
constexpr size_t kMessageSize = 512;
constexpr size_t kDeclaredListSize = 160;

bool is_blank(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}
bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_word(char c)
{
    return is_alpha(c) || (c >= '0' && c <= '9');
}

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        p++;
    return p;
}

bool is_child_collection(const obj_member_t *m)
{
    return m && m->kind == OBJ_MEMBER_CHILD && m->collection;
}

// The node a reference leads into: the reference's own node without member,
// else the single child or the indexed element of its child member.
obj_node_t *enter_child(obj_ref_t ref)
{
    if (!ref.member)
        return ref.node;
    if (ref.member->kind != OBJ_MEMBER_CHILD)
        return nullptr;
    if (ref.member->collection)
        return ref.index >= 0 ? obj_child_at(ref.node, ref.member, ref.index) : nullptr;
    return obj_child_named(ref.node, ref.member);
}

// An integer literal at *p that fits a 32-bit signed index.
bool parse_index(const char **p, int *out)
{
    value_t v;
    if (!value_parse_int(&v, p)) {
        value_free(&v);
        return false;
    }
    if (v.kind == VK_UINT && v.u <= INT32_MAX) {
        *out = (int)v.u;
        return true;
    }
    if (v.kind == VK_INT && v.i >= INT32_MIN && v.i <= INT32_MAX) {
        *out = (int)v.i;
        return true;
    }
    return false;
}

// One segment at *p applied to *ref; false when the text or the step fails.
bool resolve_segment(const char **p, obj_ref_t *ref)
{
    const char *s = *p;
    if (is_alpha(*s)) {
        char name[OBJ_PATH_SEGMENT_MAX + 1];
        size_t n = 0;
        while (is_word(s[n]))
            n++;
        if (n > OBJ_PATH_SEGMENT_MAX)
            return false;
        memcpy(name, s, n);
        name[n] = '\0';
        *ref = obj_ref_member(*ref, name, -1);
        *p = s + n;
        return ref->node != nullptr;
    }
    if ((*s >= '0' && *s <= '9') || *s == '+' || *s == '-') {
        int index;
        if (!parse_index(&s, &index))
            return false;
        *ref = obj_ref_member(*ref, nullptr, index);
        *p = s;
        return ref->node != nullptr;
    }
    if (*s != '[')
        return false;
    s = skip_blanks(s + 1);
    if (*s == '"') {
        const char *end = strchr(s + 1, '"');
        if (!end || (size_t)(end - s - 1) > OBJ_PATH_SEGMENT_MAX)
            return false;
        char key[OBJ_PATH_SEGMENT_MAX + 1];
        memcpy(key, s + 1, (size_t)(end - s - 1));
        key[end - s - 1] = '\0';
        s = skip_blanks(end + 1);
        if (*s != ']')
            return false;
        *ref = obj_ref_key(*ref, key);
    } else {
        int index;
        if (!parse_index(&s, &index))
            return false;
        s = skip_blanks(s);
        if (*s != ']')
            return false;
        *ref = obj_ref_member(*ref, nullptr, index);
    }
    *p = s + 1;
    return ref->node != nullptr;
}

obj_ref_t name_step(obj_ref_t ref, const char *name)
{
    obj_node_t *n = enter_child(ref);
    if (!n)
        return kFailed;
    if (strcmp(name, "meta") == 0) {
        obj_node_t *meta = obj_meta(n);
        return meta ? obj_ref_t{meta, nullptr, -1} : kFailed;
    }
    if (const obj_member_t *m = obj_class_find_member(n->cls, name))
        return {n, m, -1};
    if (strcmp(name, "count") == 0 && obj_class_collection_member(n->cls))
        return {n, obj_count_member(), -1};
    if (obj_node_t *child = obj_child_by_name(n, name))
        return {child, nullptr, -1};
    return kFailed;
}

obj_ref_t index_step(obj_ref_t ref, int index)
{
    if (index < 0)
        index = -1;
    if (is_child_collection(ref.member) && ref.index < 0)
        return {ref.node, ref.member, index};
    obj_node_t *n = enter_child(ref);
    const obj_member_t *m = n ? obj_class_collection_member(n->cls) : nullptr;
    return m ? obj_ref_t{n, m, index} : kFailed;
}

value_t read_collection(obj_ref_t ref)
{
    const obj_member_t *m = ref.member;
    if (!m->collection->by_index.get)
        return val_error("indexed child '%s' has no get callback", m->name);
    if (ref.index >= 0) {
        obj_node_t *e = obj_child_at(ref.node, m, ref.index);
        if (e)
            return val_object(e);
        const char *name = ref.node->name ? ref.node->name : m->name;
        return val_error("'%s[%d]' is empty", name, (int)ref.index);
    }
    return obj_collect_indices(ref.node, m, [&](int ix) {
        obj_node_t *e = obj_child_at(ref.node, m, ix);
        return e ? val_object(e) : val_none();
    });
}

// A path that names the persistent file area ("/opfs/...") as the host
// folder the platform keeps that area in, for a string declared as a path:
// true with the new string in out (platform_file_area_path). The folders the
// path needs of the area are made now, since the call may keep a file there;
// when they cannot be, or the path is too long to place, false with why in
// *fault.
bool area_path(uint64_t presentation, const value_t *v, value_t *out, std::string *fault)
{
    if (!(presentation & VF_PATH) || v->kind != VK_STRING || !v->s)
        return false;
    std::string host;
    if (platform_file_area_path(v->s, &host) != 0) {
        *fault = VFS_TOO_LONG;
        return false;
    }
    if (platform_file_area_make(host.c_str(), fault) != 0 || host == v->s)
        return false;
    *out = val_str(host.c_str());
    out->flags = v->flags;
    return true;
}

// Frees the values obj_call made itself (conversions); given values and
// defaults are borrowed.
struct CallArgs {
    value_t values[OBJ_MAX_ARGS];
    bool owned[OBJ_MAX_ARGS] = {};
    int count = 0;
    std::string fault;  // why a path's folders in the file area could not be made

    ~CallArgs()
    {
        for (int i = 0; i < count; i++)
            if (owned[i])
                value_free(&values[i]);
    }

    // Coerces in against arg's slot into the next position; false with the
    // reason.
    bool put(const obj_arg_t *arg, const obj_slot_t *slot, const value_t *in, char *reason)
    {
        value_t *v = &values[count];
        int rc = obj_coerce_arg(slot, in, v, reason);
        if (rc == OBJ_COERCE_REFUSED)
            return false;
        owned[count] = rc == OBJ_COERCE_CONVERTED;
        value_t host;
        if (area_path(arg->presentation, v, &host, &fault)) {
            if (owned[count])
                value_free(v);
            *v = host;
            owned[count] = true;
        }
        count++;
        return fault.empty();
    }

    void put_borrowed(value_t v)
    {
        owned[count] = false;
        values[count++] = v;
    }
};

bool given(int argc, const value_t *args, int i)
{
    return i < argc && args[i].kind != VK_NONE;
}

}  // namespace

obj_ref_t obj_resolve_path(obj_node_t *start, const char *text)
{
    if (!start)
        return kFailed;
    obj_ref_t ref = {start, nullptr, -1};
    if (!text)
        return ref;
    const char *p = skip_blanks(text);
    if (!*p)
        return ref;
    for (;;) {
        if (!resolve_segment(&p, &ref))
            return kFailed;
        p = skip_blanks(p);
        if (!*p)
            return ref;
        if (*p == '.')
            p = skip_blanks(p + 1);
        else if (*p != '[')
            return kFailed;
    }
}

obj_ref_t obj_ref_member(obj_ref_t ref, const char *name, int index)
{
    if (!ref.node)
        return kFailed;
    return name ? name_step(ref, name) : index_step(ref, index);
}

obj_ref_t obj_ref_key(obj_ref_t ref, const char *key)
{
    if (!ref.node || !key)
        return kFailed;
    const obj_member_t *m = ref.member;
    if (m && (!is_child_collection(m) || ref.index >= 0))
        return kFailed;
    if (!m)
        m = obj_class_collection_member(ref.node->cls);
    if (!m || !m->collection->by_key.lookup)
        return kFailed;
    obj_node_t *e = m->collection->by_key.lookup(ref.node, key);
    if (!e)
        return kFailed;
    obj_link_element(e, ref.node, m, nullptr, -1, key);
    return {e, nullptr, -1};
}

value_t obj_get_attribute(obj_node_t *node, const obj_member_t *member)
{
    if (!member || member->kind != OBJ_MEMBER_ATTR)
        return val_error("not an attribute");
    if (!member->getter)
        return val_error("attribute '%s' has no getter", member->name);
    value_t out = val_none();
    member->getter(&out, node, member);
    out.flags |= (uint16_t)member->presentation;
    return out;
}

value_t obj_ref_get(obj_ref_t ref)
{
    if (!ref.node)
        return val_error("invalid node");
    const obj_member_t *m = ref.member;
    if (!m)
        return val_object(ref.node);
    switch (m->kind) {
    case OBJ_MEMBER_CHILD:
        if (m->collection)
            return read_collection(ref);
        if (obj_node_t *child = obj_child_named(ref.node, m))
            return val_object(child);
        return val_error("named child '%s' not present", m->name);
    case OBJ_MEMBER_METHOD:
        return val_error("'%s' is a method; use a call form", m->name);
    case OBJ_MEMBER_ATTR:
        return obj_get_attribute(ref.node, m);
    default:
        return val_error("unknown member kind");
    }
}

value_t obj_ref_set(obj_ref_t ref, value_t value)
{
    value_t err = val_none();
    const obj_member_t *m = ref.member;
    if (!ref.node)
        err = val_error("invalid node");
    else if (!m)
        err = val_error("'%s' is not a settable attribute", "(object)");
    else if (m->kind != OBJ_MEMBER_ATTR)
        err = val_error("'%s' is not a settable attribute", m->name);
    else if (!m->setter)
        err = val_error("'%s' is read-only", m->name);
    if (err.kind != VK_NONE) {
        value_free(&value);
        return err;
    }
    obj_slot_t slot = obj_slot_from_attribute(m);
    value_t coerced;
    char reason[OBJ_REASON_SIZE];
    int rc = obj_coerce_arg(&slot, &value, &coerced, reason);
    if (rc == OBJ_COERCE_REFUSED) {
        value_free(&value);
        return obj_error_prefix(ref.node, m, " %s", reason);
    }
    if (rc == OBJ_COERCE_CONVERTED)
        value_free(&value);
    value_t host;
    std::string fault;
    if (area_path(m->presentation, &coerced, &host, &fault)) {
        value_free(&coerced);
        coerced = host;
    } else if (!fault.empty()) {
        value_free(&coerced);
        return obj_error_prefix(ref.node, m, ": %s", fault.c_str());
    }
    value_t out = val_none();
    m->setter(&out, ref.node, m, coerced);
    return out;
}

namespace {

std::atomic<uint64_t> outer_calls{0};
thread_local int call_depth;

value_t call_method(obj_ref_t ref, int argc, value_t *args);

}  // namespace

uint64_t obj_call_serial(void)
{
    return outer_calls.load(std::memory_order_relaxed);
}

value_t obj_call(obj_ref_t ref, int argc, value_t *args)
{
    if (call_depth++ == 0)
        outer_calls.fetch_add(1, std::memory_order_relaxed);
    value_t out = call_method(ref, argc, args);
    call_depth--;
    return out;
}

namespace {

value_t call_method(obj_ref_t ref, int argc, value_t *args)
{
    obj_node_t *node = ref.node;
    const obj_member_t *m = ref.member;
    if (!node)
        return val_error("invalid node");
    if (!m)
        return val_error("'%s' is not a method", "(object)");
    if (m->kind != OBJ_MEMBER_METHOD)
        return val_error("'%s' is not a method", m->name);
    if (!m->fn)
        return val_error("method '%s' has no implementation", m->name);
    if (argc < 0)
        argc = 0;
    value_t out = val_none();
    if (!m->args) {
        m->fn(&out, node, m, argc, args);
        return out;
    }
    int nargs = (int)m->nargs;
    if (nargs == 0) {
        if (argc > 0)
            return obj_error_prefix(node, m, ": too many arguments (got %d, want 0)", argc);
        m->fn(&out, node, m, 0, args);
        return out;
    }
    if (nargs > OBJ_MAX_ARGS)
        return obj_error_prefix(node, m, ": declared arg count %d exceeds limit %d", nargs,
                                OBJ_MAX_ARGS);
    if (argc > OBJ_MAX_ARGS)
        return obj_error_prefix(node, m, ": too many arguments (got %d, limit %d)", argc,
                                OBJ_MAX_ARGS);
    const obj_arg_t *decl = m->args;
    bool has_rest = decl[nargs - 1].flags & OBJ_ARG_REST;
    int fixed = has_rest ? nargs - 1 : nargs;
    int last_given = -1;
    for (int i = 0; i < argc; i++)
        if (args[i].kind != VK_NONE || i >= fixed)
            last_given = i;
    for (int i = 0; i < fixed; i++)
        if (!given(argc, args, i) && !(decl[i].flags & OBJ_ARG_OPTIONAL) && !decl[i].default_value)
            return obj_error_prefix(node, m, ": missing argument '%s'", decl[i].name);
    if (!has_rest && argc > nargs)
        return obj_error_prefix(node, m, ": too many arguments (got %d, want %d)", argc, nargs);

    CallArgs call;
    char reason[OBJ_REASON_SIZE];
    for (int i = 0; i < fixed; i++) {
        if (given(argc, args, i)) {
            obj_slot_t slot = obj_slot_from_arg(&decl[i]);
            if (!call.put(&decl[i], &slot, &args[i], reason))
                return !call.fault.empty()
                           ? obj_error_prefix(node, m, ": %s", call.fault.c_str())
                           : obj_error_prefix(node, m, ": '%s' %s", decl[i].name, reason);
        } else if ((decl[i].flags & OBJ_ARG_NOGAP) && i < last_given) {
            return obj_error_prefix(node, m, ": missing argument '%s'", decl[i].name);
        } else {
            call.put_borrowed(decl[i].default_value ? *decl[i].default_value : val_none());
        }
    }
    if (has_rest) {
        const obj_arg_t *rest = &decl[nargs - 1];
        obj_slot_t slot = obj_slot_from_arg(rest);
        bool untyped = rest->kind == VK_NONE || rest->kind == VK_ANY;
        for (int i = fixed; i < argc; i++) {
            if (untyped)
                call.put_borrowed(args[i]);
            else if (!call.put(rest, &slot, &args[i], reason))
                return !call.fault.empty() ? obj_error_prefix(node, m, ": %s", call.fault.c_str())
                                           : obj_error_prefix(node, m, ": rest item %d ('%s') %s",
                                                              i - fixed, rest->name, reason);
        }
    }
    m->fn(&out, node, m, call.count, call.values);
    return out;
}

}  // namespace

value_t obj_call_named(int argc, value_t *args, int named_count, const obj_named_arg_t *named,
                       value_t *out_args, obj_ref_t ref, int *out_count)
{
    obj_node_t *node = ref.node;
    const obj_member_t *m = ref.member;
    if (!node || !m || m->kind != OBJ_MEMBER_METHOD)
        return val_error("named arguments: not a method");
    if (argc < 0)
        argc = 0;
    if (named_count < 0 || !named)
        named_count = 0;
    if (!m->args || m->nargs == 0) {
        if (named_count > 0)
            return obj_error_prefix(node, m, ": method does not declare named arguments");
        if (argc > OBJ_MAX_ARGS)
            return obj_error_prefix(node, m, ": too many arguments (got %d, limit %d)", argc,
                                    OBJ_MAX_ARGS);
        for (int i = 0; i < argc; i++)
            out_args[i] = args[i];
        *out_count = argc;
        return val_none();
    }
    int nargs = (int)m->nargs;
    if (argc > OBJ_MAX_ARGS || nargs > OBJ_MAX_ARGS)
        return obj_error_prefix(node, m, ": too many arguments (limit %d)", OBJ_MAX_ARGS);
    for (int i = 0; i < argc; i++)
        out_args[i] = args[i];
    bool named_at[OBJ_MAX_ARGS] = {};
    const obj_arg_t *decl = m->args;
    bool trailing_rest = decl[nargs - 1].flags & OBJ_ARG_REST;
    int nameable = trailing_rest ? nargs - 1 : nargs;
    int count = argc;
    for (int j = 0; j < named_count; j++) {
        const char *name = named[j].name ? named[j].name : "";
        if (trailing_rest && decl[nargs - 1].name && strcmp(decl[nargs - 1].name, name) == 0)
            return obj_error_prefix(
                node, m, ": argument '%s' is a rest slot and cannot be passed by name", name);
        int pos = -1;
        for (int i = 0; i < nameable && pos < 0; i++)
            if (decl[i].name && strcmp(decl[i].name, name) == 0)
                pos = i;
        if (pos < 0) {
            char list[kDeclaredListSize] = "";
            size_t len = 0;
            for (int i = 0; i < nameable; i++) {
                int w = snprintf(list + len, sizeof list - len, "%s%s", i ? ", " : "",
                                 decl[i].name ? decl[i].name : "");
                if (w < 0 || (size_t)w >= sizeof list - len)
                    break;
                len += (size_t)w;
            }
            return obj_error_prefix(node, m, ": unknown argument '%s' (declared: %s)", name, list);
        }
        if (pos < argc)
            return obj_error_prefix(node, m,
                                    ": duplicate argument '%s' (already given positionally)", name);
        if (named_at[pos])
            return obj_error_prefix(node, m, ": duplicate argument '%s'", name);
        named_at[pos] = true;
        out_args[pos] = named[j].value;
        if (pos + 1 > count)
            count = pos + 1;
    }
    for (int i = argc; i < count; i++)
        if (!named_at[i])
            out_args[i] = val_none();
    *out_count = count;
    return val_none();
}

value_t obj_error_prefix(const obj_node_t *node, const obj_member_t *member, const char *fmt, ...)
{
    char path[kPathSize] = "";
    if (node && obj_path(node, path, sizeof path) == 0 && node->cls && node->cls->name)
        snprintf(path, sizeof path, "%.*s", (int)(sizeof path - 1), node->cls->name);
    const char *mname = member && member->name ? member->name : "";
    const char *dot = path[0] && mname[0] ? "." : "";
    char prefix[kPrefixSize];
    // A prefix longer than its buffer is cut, as is the message.
    if (snprintf(prefix, sizeof prefix, "%s%s%s", path, dot, mname) < 0)
        prefix[0] = '\0';
    char message[kMessageSize] = "";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(message, sizeof message, fmt, ap);
        va_end(ap);
    }
    return val_error("%s%s", prefix, message);
}
