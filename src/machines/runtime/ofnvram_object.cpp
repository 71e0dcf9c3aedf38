/*
 * Adapts the NVRAM image functions to the object system: script values come in, are checked and
 * turned into plain C arguments, and results or error texts go back through out. Each body takes
 * the image pointer its caller looked up and deals with a null one before touching it. The
 * variable bodies leave name and value checks to ofnvram_getenv and ofnvram_setenv, while the
 * startup setter checks the ID range itself.
 */
#include "machines/runtime/ofnvram_object.h"

#include "machines/runtime/ofnvram.h"

namespace {

constexpr const char *kUnavailable = "nvram not available";
constexpr const char *kAddrDoc = "byte offset (0..$1FFF)";

// Missing, non-string and null arguments all become nullptr, which the image functions refuse.
const char *text_arg(int argc, const value_t *args, int i)
{
    return i < argc && args[i].kind == VK_STRING && args[i].s ? args[i].s : nullptr;
}

}  // namespace

void ofnvram_getenv_member(value_t *out, const uint8_t *image, int argc, const value_t *args)
{
    if (!image) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    const char *name = text_arg(argc, args, 0);
    // A string can fill at most the 2048-byte partition, so with the terminator nothing is cut.
    char buffer[2049];
    if (!ofnvram_getenv(image, name, buffer, sizeof buffer)) {
        *out = val_error("nvram.getenv: no variable '%s' (or no valid Open Firmware partition)",
                         name ? name : "");
        return;
    }
    *out = val_str(buffer);
}

void ofnvram_setenv_member(value_t *out, uint8_t *image, int argc, const value_t *args)
{
    if (!image) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    const char *name = text_arg(argc, args, 0);
    // On success out is left as the caller set it.
    if (const char *error = ofnvram_setenv(image, name, text_arg(argc, args, 1)))
        *out = val_error("nvram.setenv %s: %s", name ? name : "", error);
}

void ofnvram_startup_get(value_t *out, const uint8_t *image)
{
    *out = val_int(image ? ofnvram_get_startup_device(image) : -1);
    // Must follow the assignment, which replaces the whole value.
    out->width = 4;  // as the attribute is declared
}

void ofnvram_startup_set(value_t *out, uint8_t *image, value_t value,
                         const ofnvram_defaults_t *defaults)
{
    bool ok = false;
    int64_t id = value_to_int(&value, &ok);
    // Freed before the checks, so no early return leaks it.
    value_free(&value);
    if (!image) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    // Tested in 64 bits, before the cast: $100000000 would otherwise shrink to ID 0.
    if (!ok || id < -1 || id > 6) {
        *out = val_error("nvram.startup_disk: a SCSI ID 0..6, or -1 for no default");
        return;
    }
    ofnvram_set_startup_device(image, (int)id, defaults);
}

const obj_arg_t ofnvram_peek_args[1] = {
    {.name = "addr", .kind = VK_UINT, .width = 4, .doc = kAddrDoc},
};
const obj_arg_t ofnvram_poke_args[2] = {
    {.name = "addr", .kind = VK_UINT, .width = 4, .doc = kAddrDoc},
    {.name = "bytes",
     .kind = VK_BYTES,
     .doc = "1..N bytes to write (use the :N integer-width suffix)"},
};
const obj_arg_t ofnvram_dump_args[2] = {
    {.name = "addr", .kind = VK_UINT, .width = 4, .doc = kAddrDoc},
    {.name = "n", .kind = VK_UINT, .width = 4, .doc = "byte count"},
};
const obj_arg_t ofnvram_restore_args[1] = {
    {.name = "bytes", .kind = VK_BYTES, .doc = "8192-byte buffer (typically from nvram.snapshot)"},
};
