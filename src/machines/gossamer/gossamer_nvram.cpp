// machine.nvram of the Gossamer boards: the 8 KB store Heathrow shows the
// guest byte by byte, read, written, snapshotted and cleared by the host.
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/chips/bytestore.h"
#include "machines/gossamer/gossamer_board.h"

namespace {

constexpr const char *kUnavailable = "nvram not available";

config_t *node_machine(obj_node_t *node)
{
    return static_cast<config_t *>(obj_data(node));
}

constexpr bytestore_desc_t kStore = {
    .buffer = gossamer_nvram_store,
    .write_byte = nullptr,
    .size = OFNVRAM_SIZE,
    .name = "nvram",
    .unavailable = kUnavailable,
};

const char *text_arg(int argc, const value_t *args, int i)
{
    return i < argc && args[i].kind == VK_STRING && args[i].s ? args[i].s : nullptr;
}

void method_clear(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    config_t *machine = node_machine(node);
    if (!gossamer_board(machine)) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    gossamer_nvram_clear(machine);
    *out = val_bool(1);
}

void method_getenv(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    uint8_t *image = gossamer_nvram_store(node);
    if (!image) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    const char *name = text_arg(argc, args, 0);
    char buffer[2049];
    if (!ofnvram_getenv(image, name, buffer, sizeof buffer)) {
        *out = val_error("nvram.getenv: no variable '%s' (or no valid Open Firmware partition)",
                         name ? name : "");
        return;
    }
    *out = val_str(buffer);
}

void method_setenv(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    uint8_t *image = gossamer_nvram_store(node);
    if (!image) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    const char *name = text_arg(argc, args, 0);
    if (const char *error = ofnvram_setenv(image, name, text_arg(argc, args, 1)))
        *out = val_error("nvram.setenv %s: %s", name ? name : "", error);
}

void get_size(value_t *out, obj_node_t *node, const obj_member_t *)
{
    if (!gossamer_nvram_store(node)) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    *out = val_uint(4, OFNVRAM_SIZE);
}

void get_startup(value_t *out, obj_node_t *node, const obj_member_t *)
{
    uint8_t *image = gossamer_nvram_store(node);
    *out = val_int(image ? ofnvram_get_startup_device(image) : -1);
}

void set_startup(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    bool ok = false;
    int64_t id = value_to_int(&value, &ok);
    value_free(&value);
    uint8_t *image = gossamer_nvram_store(node);
    if (!image) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    if (!ok || id < -1 || id > 6) {
        *out = val_error("nvram.startup_disk: a SCSI ID 0..6, or -1 for no default");
        return;
    }
    ofnvram_set_startup_device(image, (int)id, &ofnvram_gossamer_defaults);
}

constexpr const char *kAddrDoc = "byte offset (0..$1FFF)";

constexpr obj_arg_t kPeekArgs[] = {
    {.name = "addr", .kind = VK_UINT, .width = 4, .doc = kAddrDoc},
};
constexpr obj_arg_t kPokeArgs[] = {
    {.name = "addr", .kind = VK_UINT, .width = 4, .doc = kAddrDoc},
    {.name = "bytes",
     .kind = VK_BYTES,
     .doc = "1..N bytes to write (use the :N integer-width suffix)"},
};
constexpr obj_arg_t kDumpArgs[] = {
    {.name = "addr", .kind = VK_UINT, .width = 4, .doc = kAddrDoc},
    {.name = "n", .kind = VK_UINT, .width = 4, .doc = "byte count"},
};
constexpr obj_arg_t kRestoreArgs[] = {
    {.name = "bytes", .kind = VK_BYTES, .doc = "8192-byte buffer (typically from nvram.snapshot)"},
};
constexpr obj_arg_t kGetenvArgs[] = {
    {.name = "name", .kind = VK_STRING, .doc = "Open Firmware variable, e.g. \"boot-device\""},
};
constexpr obj_arg_t kSetenvArgs[] = {
    {.name = "name", .kind = VK_STRING, .doc = "Open Firmware variable"},
    {.name = "value", .kind = VK_STRING, .doc = "true/false, a hex number, or the string"},
};

constexpr obj_member_t kMembers[] = {
    obj_attr("size", "Store size in bytes", VK_UINT, 4, get_size),
    obj_method("peek",
               "Read one byte (XPRAM at $1300, Name Registry at $1400, Open Firmware at $1800)",
               kPeekArgs, 1, VK_UINT, bytestore_method<kStore, bytestore_peek>),
    obj_method("poke", "Write 1..N bytes at an offset", kPokeArgs, 2, VK_NONE,
               bytestore_method<kStore, bytestore_poke>),
    obj_method("dump", "Read N bytes starting at an offset", kDumpArgs, 2, VK_BYTES,
               bytestore_method<kStore, bytestore_dump>),
    obj_method("snapshot", "Read the whole 8 KB store", nullptr, 0, VK_BYTES,
               bytestore_method<kStore, bytestore_snapshot>),
    obj_method("restore", "Write the whole store from a snapshot", kRestoreArgs, 1, VK_NONE,
               bytestore_method<kStore, bytestore_restore>),
    obj_method("clear", "Pull the battery: back to the store a new board carries", nullptr, 0,
               VK_BOOL, method_clear),
    obj_method("getenv", "Read an Open Firmware variable, as printenv shows it", kGetenvArgs, 1,
               VK_STRING, method_getenv),
    obj_method("setenv", "Set an Open Firmware variable, as setenv does (repacks, re-checksums)",
               kSetenvArgs, 2, VK_NONE, method_setenv),
    obj_attr("startup_disk",
             "Mac OS's default startup device as a SCSI ID (XPRAM $78-$7B); -1 = none", VK_INT, 4,
             get_startup, set_startup),
};

const obj_class_t kNvramClass = {
    .name = "nvram",
    .members = kMembers,
    .count = sizeof kMembers / sizeof kMembers[0],
};

}  // namespace

uint8_t *gossamer_nvram_store(obj_node_t *node)
{
    gossamer_t *b = gossamer_board(node_machine(node));
    return b ? b->heathrow.nvram : nullptr;
}

obj_node_t *gossamer_nvram_node_create(config_t *machine, obj_node_t *parent)
{
    return obj_new_child(parent, &kNvramClass, machine, "nvram", "NVRAM", 46);
}
