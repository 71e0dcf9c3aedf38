// machine.nvram of the Gossamer boards: the 8 KB store Heathrow shows the
// guest byte by byte, read, written, snapshotted and cleared by the host.
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/chips/bytestore.h"
#include "machines/gossamer/gossamer_board.h"
#include "machines/runtime/ofnvram_object.h"

namespace {

constexpr const char *kUnavailable = "nvram not available";

// Every callback on this node gets its machine here: the object's data is the config_t that
// gossamer_nvram_node_create passed to obj_new_child, so the cast holds only while that call keeps
// passing a config_t.
config_t *node_machine(obj_node_t *node)
{
    return static_cast<config_t *>(obj_data(node));
}

// Reports false when the machine has no Gossamer board record and leaves everything alone;
// otherwise the board's own clear does the work and the result is true.
bool clear(obj_node_t *node)
{
    config_t *machine = node_machine(node);
    if (!gossamer_board(machine))
        return false;
    gossamer_nvram_clear(machine);
    return true;
}

// Holds a lookup function rather than a pointer, because the descriptor is a compile-time constant
// while the bytes belong to a board that exists only at run time.
constexpr bytestore_desc_t kStore = {
    .buffer = gossamer_nvram_store,
    .write_byte = nullptr,
    .size = OFNVRAM_SIZE,
    .name = "nvram",
    .unavailable = kUnavailable,
};

// Used as a template argument below, so each ofnvram method is bound to this store at compile
// time; it needs static storage and a constant value for that.
constexpr ofnvram_node_desc_t kNvram = {
    .store = &kStore,
    .clear = clear,
    .defaults = &ofnvram_gossamer_defaults,
};

constexpr obj_arg_t kGetenvArgs[] = {
    {.name = "name", .kind = VK_STRING, .doc = "Open Firmware variable, e.g. \"boot-device\""},
};
constexpr obj_arg_t kSetenvArgs[] = {
    {.name = "name", .kind = VK_STRING, .doc = "Open Firmware variable"},
    {.name = "value", .kind = VK_STRING, .doc = "true/false, a hex number, or the string"},
};

// The byte methods go through kStore and the Open Firmware and startup-disk ones through kNvram,
// which points back at kStore. Both therefore work on the same bytes, and a poke can change what
// getenv returns.
const obj_member_t kMembers[] = {
    obj_attr("size", "Store size in bytes", VK_UINT, 4, ofnvram_size_attr<kNvram>),
    obj_method("peek",
               "Read one byte (XPRAM at $1300, Name Registry at $1400, Open Firmware at $1800)",
               ofnvram_peek_args, 1, VK_UINT, bytestore_method<kStore, bytestore_peek>),
    obj_method("poke", "Write 1..N bytes at an offset", ofnvram_poke_args, 2, VK_NONE,
               bytestore_method<kStore, bytestore_poke>),
    obj_method("dump", "Read N bytes starting at an offset", ofnvram_dump_args, 2, VK_BYTES,
               bytestore_method<kStore, bytestore_dump>),
    obj_method("snapshot", "Read the whole 8 KB store", nullptr, 0, VK_BYTES,
               bytestore_method<kStore, bytestore_snapshot>),
    obj_method("restore", "Write the whole store from a snapshot", ofnvram_restore_args, 1, VK_NONE,
               bytestore_method<kStore, bytestore_restore>),
    obj_method("clear", "Pull the battery: back to the store a new board carries", nullptr, 0,
               VK_BOOL, ofnvram_clear_method<kNvram>),
    obj_method("getenv", "Read an Open Firmware variable, as printenv shows it", kGetenvArgs, 1,
               VK_STRING, ofnvram_getenv_method<kNvram>),
    obj_method("setenv", "Set an Open Firmware variable, as setenv does (repacks, re-checksums)",
               kSetenvArgs, 2, VK_NONE, ofnvram_setenv_method<kNvram>),
    obj_attr("startup_disk",
             "Mac OS's default startup device as a SCSI ID (XPRAM $78-$7B); -1 = none", VK_INT, 4,
             ofnvram_startup_attr_get<kNvram>, ofnvram_startup_attr_set<kNvram>),
};

const obj_class_t kNvramClass = {
    .name = "nvram",
    .members = kMembers,
    .count = sizeof kMembers / sizeof kMembers[0],
};

}  // namespace

// Returns the array inside the Heathrow state itself, not a copy: it is the one nvram_read8 and
// nvram_write8 index, so a host write shows up in the guest's next read. Null without a board.
uint8_t *gossamer_nvram_store(obj_node_t *node)
{
    gossamer_t *b = gossamer_board(node_machine(node));
    return b ? b->heathrow.nvram : nullptr;
}

obj_node_t *gossamer_nvram_node_create(config_t *machine, obj_node_t *parent)
{
    return obj_new_child(parent, &kNvramClass, machine, "nvram", "NVRAM", 46);
}
