// Class descriptors: lookup, identifier rule, validation and documentation lint.
#include "core/object/obj_class.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kEinval = -22;
constexpr size_t kIdentifierMax = 63;
// Label lists longer than this are taken as unterminated.
constexpr size_t kEnumScanLimit = 256;

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_word(char c)
{
    return is_alpha(c) || is_digit(c) || c == '_';
}

// Formats the message into buf (when given) and returns -22.
__attribute__((format(printf, 3, 4))) int refuse(char *buf, size_t size, const char *fmt, ...)
{
    if (buf && size) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, size, fmt, ap);
        va_end(ap);
    }
    return kEinval;
}

bool valid_width(unsigned w)
{
    return w == 0 || w == 1 || w == 2 || w == 4 || w == 8 || w == 10;
}

// A non-empty label list with its NULL terminator within the scan limit.
bool labels_terminated(const char *const *labels)
{
    if (!labels || !labels[0])
        return false;
    for (size_t i = 1; i < kEnumScanLimit; i++)
        if (!labels[i])
            return true;
    return false;
}

bool has_text(const char *s)
{
    return s && *s;
}

int validate_args(const obj_class_t *cls, const obj_member_t *m, char *buf, size_t size)
{
    const char *cn = cls->name;
    if (m->nargs > 0 && !m->args)
        return refuse(buf, size, "%s.%s: nargs %d without an args[] table", cn, m->name,
                      (int)m->nargs);
    bool seen_optional = false;
    for (uint32_t i = 0; i < m->nargs; i++) {
        const obj_arg_t *a = &m->args[i];
        const char *an = a->name ? a->name : "(null)";
        bool optional = a->flags & OBJ_ARG_OPTIONAL;
        bool rest = a->flags & OBJ_ARG_REST;
        if (rest && i + 1 != m->nargs)
            return refuse(buf, size, "%s.%s: rest arg '%s' must be the last parameter", cn, m->name,
                          an);
        if (rest && optional)
            return refuse(buf, size, "%s.%s: rest arg '%s' must not also be optional", cn, m->name,
                          an);
        bool required = !optional && !rest;
        if (required && seen_optional)
            return refuse(buf, size, "%s.%s: required arg '%s' follows optional", cn, m->name, an);
        if (optional)
            seen_optional = true;
        if (a->default_value) {
            if (required)
                return refuse(buf, size, "%s.%s: arg '%s' has default but is not optional", cn,
                              m->name, an);
            if (a->default_value->kind != a->kind)
                return refuse(buf, size, "%s.%s: default for arg '%s' is %s, declared %s", cn,
                              m->name, an, value_kind_name(a->default_value->kind),
                              value_kind_name(a->kind));
            if (a->default_doc)
                return refuse(buf, size, "%s.%s: arg '%s' has both a default and a default_doc", cn,
                              m->name, an);
        }
        if (a->kind == VK_ENUM && !labels_terminated(a->enum_values))
            return refuse(buf, size,
                          "%s.%s: arg '%s' is VK_ENUM but has a missing or unterminated "
                          "enum_values table",
                          cn, m->name, an);
        if (!valid_width(a->width))
            return refuse(buf, size,
                          "%s.%s: arg '%s' has unsupported width %u (allowed: 0,1,2,4,8,10)", cn,
                          m->name, an, (unsigned)a->width);
    }
    return 0;
}

int validate_collection(const obj_class_t *cls, size_t index, char *buf, size_t size)
{
    const obj_member_t *m = &cls->members[index];
    const obj_collection_t *c = m->collection;
    const char *problem = nullptr;
    for (size_t j = 0; j < index && !problem; j++)
        if (cls->members[j].kind == OBJ_MEMBER_CHILD && cls->members[j].collection)
            problem = "a class has at most one collection member";
    if (!problem && !c->by_index.get && !c->by_key.lookup)
        problem = "a collection needs by_index.get or by_key.lookup";
    if (!problem && c->by_index.next && !c->by_index.get)
        problem = "by_index.next needs by_index.get";
    if (!problem && c->by_key.next_key && !c->by_key.lookup)
        problem = "by_key.next_key needs by_key.lookup";
    return problem ? refuse(buf, size, "%s.%s: %s", cls->name, m->name, problem) : 0;
}

int validate_attribute(const obj_class_t *cls, const obj_member_t *m, char *buf, size_t size)
{
    const char *cn = cls->name;
    if (m->value_flags & (OBJ_ARG_OPTIONAL | OBJ_ARG_REST))
        return refuse(buf, size, "%s.%s: arg-only flag set on attribute slot", cn, m->name);
    if (m->value_kind == VK_ANY)
        return refuse(buf, size, "%s.%s: VK_ANY is not a valid attribute kind", cn, m->name);
    if (m->value_kind == VK_ENUM && m->setter && !labels_terminated(m->enum_values))
        return refuse(buf, size,
                      "%s.%s: writable VK_ENUM attribute has a missing or unterminated "
                      "enum_values table",
                      cn, m->name);
    if (!valid_width(m->width))
        return refuse(buf, size,
                      "%s.%s: attribute has unsupported width %u (allowed: 0,1,2,4,8,10)", cn,
                      m->name, (unsigned)m->width);
    return 0;
}

}  // namespace

const obj_member_t *obj_class_find_member(const obj_class_t *cls, const char *name)
{
    if (!cls || !name || !cls->members)
        return nullptr;
    for (size_t i = 0; i < cls->count; i++)
        if (cls->members[i].name && strcmp(cls->members[i].name, name) == 0)
            return &cls->members[i];
    return nullptr;
}

const obj_member_t *obj_class_collection_member(const obj_class_t *cls)
{
    if (!cls || !cls->members)
        return nullptr;
    for (size_t i = 0; i < cls->count; i++)
        if (cls->members[i].kind == OBJ_MEMBER_CHILD && cls->members[i].collection)
            return &cls->members[i];
    return nullptr;
}

int obj_check_identifier(const char *name, char *buf, size_t size)
{
    bool ok = name && (is_alpha(name[0]) || name[0] == '_');
    size_t len = 0;
    if (ok) {
        for (len = 1; name[len]; len++)
            if (!is_word(name[len])) {
                ok = false;
                break;
            }
    }
    if (!ok)
        return refuse(buf, size, "not a valid identifier: '%s'", name ? name : "(null)");
    if (len > kIdentifierMax)
        return refuse(buf, size, "identifier too long: '%.16s...' (max %d)", name,
                      (int)kIdentifierMax);
    if (value_is_reserved(name))
        return refuse(buf, size, "'%s' is a reserved word", name);
    return 0;
}

int obj_class_validate(const obj_class_t *cls, char *buf, size_t size)
{
    if (!cls)
        return refuse(buf, size, "class is NULL");
    const char *cn = cls->name;
    bool name_ok = cn && *cn && !is_digit(cn[0]);
    for (const char *p = cn; name_ok && *p; p++)
        name_ok = is_word(*p);
    if (!name_ok)
        return refuse(buf, size, "invalid class name");
    if (!cls->members)
        return 0;
    for (size_t i = 0; i < cls->count; i++) {
        const obj_member_t *m = &cls->members[i];
        char why[160];
        if (obj_check_identifier(m->name, why, sizeof why) != 0)
            return refuse(buf, size, "class %s member[%zu]: %s", cn, i, why);
        if (strcmp(m->name, "meta") == 0)
            return refuse(buf, size, "class %s: 'meta' is reserved for introspection", cn);
        for (size_t j = 0; j < i; j++)
            if (strcmp(cls->members[j].name, m->name) == 0)
                return refuse(buf, size, "class %s: duplicate member '%s'", cn, m->name);
        if (m->flags & ~OBJ_CATEGORY_MASK)
            return refuse(buf, size, "%s.%s: flags 0x%x outside the category bits", cn, m->name,
                          (unsigned)m->flags);
        if ((m->kind == OBJ_MEMBER_ATTR || m->kind == OBJ_MEMBER_METHOD) && !has_text(m->doc))
            return refuse(buf, size, "%s.%s: %s has no .doc text", cn, m->name,
                          m->kind == OBJ_MEMBER_ATTR ? "attribute" : "method");
        int rc = 0;
        if (m->kind == OBJ_MEMBER_METHOD)
            rc = validate_args(cls, m, buf, size);
        else if (m->kind == OBJ_MEMBER_CHILD && m->collection)
            rc = validate_collection(cls, i, buf, size);
        else if (m->kind == OBJ_MEMBER_ATTR)
            rc = validate_attribute(cls, m, buf, size);
        if (rc)
            return rc;
    }
    return 0;
}

void obj_method_lint(const obj_member_t *member, obj_lint_report_fn report, void *user)
{
    if (!member || !report || member->kind != OBJ_MEMBER_METHOD)
        return;
    bool basic_visible = (member->flags & OBJ_CATEGORY_MASK) == OBJ_CATEGORY_BASIC &&
                         !(member->method_flags & OBJ_METHOD_HIDDEN);
    if (member->args) {
        for (uint32_t i = 0; i < member->nargs; i++) {
            const obj_arg_t *a = &member->args[i];
            if (basic_visible && !has_text(a->doc))
                report(member, a, "argument has no doc", user);
            if ((a->kind == VK_ANY || a->kind == VK_NONE) && !(a->flags & OBJ_ARG_POLY))
                report(member, a, "untyped argument (VK_ANY/VK_NONE) without OBJ_ARG_POLY", user);
        }
    }
    if (member->result_kind == VK_ANY && !has_text(member->result_doc))
        report(member, nullptr, "VK_ANY result without result_doc", user);
}

bool obj_arg_has_default(const obj_arg_t *arg)
{
    if (!arg || !arg->default_value)
        return false;
    const value_t *d = arg->default_value;
    if (d->kind == VK_NONE)
        return false;
    return !(d->kind == VK_STRING && (!d->s || !*d->s));
}

void obj_arg_doc_text(const obj_arg_t *arg, char *buf, size_t size)
{
    if (!buf || !size)
        return;
    const char *doc = arg && arg->doc ? arg->doc : "";
    if (arg && arg->default_doc)
        snprintf(buf, size, "%s%somitted: %s", doc, *doc ? "; " : "", arg->default_doc);
    else
        snprintf(buf, size, "%s", doc);
}

const char *obj_presentation_name(uint64_t bits)
{
    if (bits & VF_SENSITIVE)
        return "sensitive";
    if (bits & VF_PATH)
        return "path";
    if (bits & VF_HEX)
        return "hex";
    if (bits & VF_BIN)
        return "bin";
    if (bits & VF_DEC)
        return "dec";
    return nullptr;
}
