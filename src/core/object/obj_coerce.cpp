// Coercion of values to declared types. A value must fit the declared width
// in its own signedness; a value of the other signedness is then
// reinterpreted in the slot's.
#include "core/object/obj_coerce.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The enum list text stops before passing this many characters.
constexpr size_t kEnumListLimit = 114;

__attribute__((format(printf, 2, 3))) int refuse(char *reason, const char *fmt, ...)
{
    if (reason) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(reason, OBJ_REASON_SIZE, fmt, ap);
        va_end(ap);
    }
    return OBJ_COERCE_REFUSED;
}

size_t label_count(const char *const *labels)
{
    size_t n = 0;
    while (labels && labels[n])
        n++;
    return n;
}

// Widths 1 to 7 limit an integer; 0, 8 and more take any value.
bool narrow(uint8_t width)
{
    return width >= 1 && width <= 7;
}

bool fits_unsigned(uint64_t u, uint8_t width)
{
    return !narrow(width) || u < (uint64_t{1} << (8 * width));
}

bool fits_signed(int64_t i, uint8_t width)
{
    if (!narrow(width))
        return true;
    int64_t half = int64_t{1} << (8 * width - 1);
    return i >= -half && i < half;
}

uint8_t result_width(uint8_t width)
{
    return narrow(width) ? width : 8;
}

int refuse_unsigned(char *reason, uint64_t u, uint8_t width)
{
    return refuse(reason, "= 0x%lx does not fit in %u bytes", (unsigned long)u, (unsigned)width);
}

int refuse_signed(char *reason, int64_t i, uint8_t width)
{
    return refuse(reason, "= %ld does not fit in %u bytes", (long)i, (unsigned)width);
}

bool empty_string(const value_t *v)
{
    return v->kind == VK_STRING && (!v->s || !*v->s);
}

int refuse_kinds(char *reason, const obj_slot_t *slot, const value_t *in)
{
    return refuse(reason, "must be %s, got %s", value_kind_name(slot->kind),
                  value_kind_name(in->kind));
}

int same_kind(const obj_slot_t *slot, const value_t *in, char *reason)
{
    switch (in->kind) {
    case VK_ENUM: {
        size_t n = label_count(slot->enum_values);
        if (slot->enum_values && (in->en.index < 0 || (size_t)in->en.index >= n))
            return refuse(reason, "enum index %d out of range", (int)in->en.index);
        break;
    }
    case VK_UINT:
        if (!fits_unsigned(in->u, slot->width))
            return refuse_unsigned(reason, in->u, slot->width);
        break;
    case VK_INT:
        if (!fits_signed(in->i, slot->width))
            return refuse_signed(reason, in->i, slot->width);
        break;
    case VK_OBJECT:
        if (!in->obj)
            return refuse(reason, "must be a non-NULL object");
        break;
    default:
        break;
    }
    if ((slot->flags & OBJ_ARG_NONEMPTY) && empty_string(in))
        return refuse(reason, "must not be empty");
    return OBJ_COERCE_SAME;
}

// Steps for a value of another kind than the slot's; writes *out on success.
int convert(const obj_slot_t *slot, const value_t *in, value_t *out, char *reason)
{
    switch (slot->kind) {
    case VK_UINT:
        if (in->kind == VK_INT) {
            if (!fits_signed(in->i, slot->width))
                return refuse_signed(reason, in->i, slot->width);
            uint64_t u = (uint64_t)in->i;
            if (narrow(slot->width))
                u &= (uint64_t{1} << (8 * slot->width)) - 1;
            *out = val_uint(result_width(slot->width), u);
            return OBJ_COERCE_CONVERTED;
        }
        break;
    case VK_INT:
        if (in->kind == VK_UINT) {
            if (!fits_unsigned(in->u, slot->width))
                return refuse_unsigned(reason, in->u, slot->width);
            int64_t i = (int64_t)in->u;
            if (narrow(slot->width)) {
                unsigned shift = 64 - 8 * slot->width;
                i = (int64_t)(in->u << shift) >> shift;
            }
            *out = val_int(i);
            out->width = result_width(slot->width);
            return OBJ_COERCE_CONVERTED;
        }
        break;
    case VK_BOOL:
        if (in->kind == VK_STRING) {
            bool b = false;
            if (!value_parse_bool(in->s, &b))
                return refuse(reason, "must be a boolean (true/false/on/off/yes/no), got '%.20s'",
                              in->s ? in->s : "");
            *out = val_bool(b);
            return OBJ_COERCE_CONVERTED;
        }
        if (in->kind == VK_INT || in->kind == VK_UINT) {
            uint64_t u = in->kind == VK_INT ? (uint64_t)in->i : in->u;
            if (u > 1)
                return refuse(reason, "must be 0 or 1");
            *out = val_bool((int)u);
            return OBJ_COERCE_CONVERTED;
        }
        break;
    case VK_FLOAT:
        if (in->kind == VK_INT || in->kind == VK_UINT) {
            *out = val_float(value_to_double(in, nullptr));
            return OBJ_COERCE_CONVERTED;
        }
        break;
    case VK_ENUM:
        if (in->kind == VK_STRING) {
            if (!slot->enum_values)
                return refuse(reason, "enum slot has no value table");
            size_t n = label_count(slot->enum_values);
            for (size_t i = 0; i < n; i++)
                if (in->s && strcmp(in->s, slot->enum_values[i]) == 0) {
                    *out = val_enum((int32_t)i, slot->enum_values, n);
                    return OBJ_COERCE_CONVERTED;
                }
            char list[OBJ_REASON_SIZE];
            obj_enum_list_text(list, sizeof list, slot->enum_values);
            return refuse(reason, "must be one of %s, got '%.20s'", list, in->s ? in->s : "");
        }
        break;
    default:
        break;
    }
    return refuse_kinds(reason, slot, in);
}

}  // namespace

obj_slot_t obj_slot_from_arg(const obj_arg_t *arg)
{
    obj_slot_t s;
    if (!arg)
        return s;
    s.name = arg->name ? arg->name : "";
    s.kind = arg->kind;
    s.width = arg->width;
    s.flags = arg->flags;
    s.enum_values = arg->enum_values;
    s.default_value = arg->default_value;
    return s;
}

obj_slot_t obj_slot_from_attribute(const obj_member_t *member)
{
    obj_slot_t s;
    s.name = "";
    if (!member)
        return s;
    s.kind = member->value_kind;
    s.width = member->width;
    s.flags = member->value_flags;
    s.enum_values = member->enum_values;
    return s;
}

int obj_coerce_arg(const obj_slot_t *slot, const value_t *in, value_t *out, char *reason)
{
    *out = *in;
    if ((slot->flags & OBJ_ARG_NULLABLE) && in->kind == VK_NONE)
        return OBJ_COERCE_SAME;
    if (slot->kind == VK_NONE || slot->kind == VK_ANY) {
        if ((slot->flags & OBJ_ARG_NONEMPTY) && empty_string(in))
            return refuse(reason, "must not be empty");
        return OBJ_COERCE_SAME;
    }
    if (slot->kind == in->kind)
        return same_kind(slot, in, reason);
    if (slot->flags & OBJ_ARG_STRICT)
        return refuse_kinds(reason, slot, in);
    // Every conversion yields a scalar, which the non-empty test always passes.
    return convert(slot, in, out, reason);
}

void obj_enum_list_text(char *buf, size_t size, const char *const *labels)
{
    if (!buf || !size)
        return;
    size_t len = 0;
    auto put = [&](const char *s) {
        size_t n = strlen(s);
        if (len + n + 1 > size)
            n = size - len - 1;
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    };
    buf[0] = '\0';
    put("{");
    for (size_t i = 0; labels && labels[i]; i++) {
        size_t next = strlen(labels[i]) + (i ? 1 : 0);
        if (len + next > kEnumListLimit) {
            put(i ? ",..." : "...");
            break;
        }
        if (i)
            put(",");
        put(labels[i]);
    }
    put("}");
}
