// Grand Central's NVRAM: the bank and data ports, the initial store and the
// battery, and the node machine.nvram.
#include <cstring>

#include "core/cpu/ppc/ppc.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/chips/bytestore.h"
#include "machines/runtime/ofnvram_object.h"
#include "machines/tnt/grand_central.h"
#include "machines/tnt/tnt_board.h"

namespace {

log_category_t *gc_log()
{
    static log_category_t *cat = log_category_get("gc");
    return cat;
}

log_category_t *board_log()
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

// The depth accessors and kStore share this text, so a machine without a TNT board gives the same
// error from either.
constexpr const char *kUnavailable = "nvram not available";
// A bank holds 32 bytes, so bank $98 starts at $98 * 32 = $1300 and bank $9F ends at $13FF: the
// 256 bytes of the Mac OS XPRAM image. The range only picks the wording and level of log lines;
// the access itself is the same for every bank.
constexpr uint8_t kXpramFirstBank = 0x98;
constexpr uint8_t kXpramLastBank = 0x9F;

// Null when the machine has no TNT board. The ports, the node and the battery make this test
// before they touch the store.
gc_state_t *gc_of(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    return board ? &board->gc : nullptr;
}

bool xpram_bank(uint8_t bank)
{
    return bank >= kXpramFirstBank && bank <= kXpramLastBank;
}

// Each cell takes 16 bytes of the data window, so bits 4-8 of the offset pick one of 32 cells and
// the window repeats every $200. Bank $98 with offset $050 gives $1300 + 5 = $1305. The highest
// result is 255 * 32 + 31 = 8191, so no bank and offset can index past the 8 KB store.
uint32_t cell_offset(const gc_state_t *gc, uint32_t offset)
{
    return (uint32_t)gc->nvram_bank * 32 + (offset >> 4 & 31);
}

// Common path of guest reads and peeks. Both return the same byte; peek only holds back the log
// lines, so an inspection does not show up among the guest's own accesses.
uint8_t data_read(config_t *machine, uint32_t offset, bool peek)
{
    gc_state_t *gc = gc_of(machine);
    if (!gc)
        return 0xFF;
    // Only the first byte of each 16-byte cell answers. The other fifteen read as $FF, as does a
    // machine without a board.
    if (offset & 0xF) {
        if (!peek)
            log_printf(gc_log(), 2, "NVRAM data read off-centre +$%03X", offset);
        return 0xFF;
    }
    uint32_t at = cell_offset(gc, offset);
    uint8_t byte = gc->nvram[at];
    if (!peek && xpram_bank(gc->nvram_bank))
        log_printf(gc_log(), 4, "XPRAM read nv[$%04X] -> $%02X", at, byte);
    return byte;
}

// ---- machine.nvram ------------------------------------------------------------

config_t *node_machine(obj_node_t *node)
{
    // gc_nvram_node_create hands the machine over as the node's data, so this cast is right only
    // for nodes made there.
    return static_cast<config_t *>(obj_data(node));
}

// Hands out the live array, not a copy: an edit through it changes what the guest's data port
// reads next.
uint8_t *store(obj_node_t *node)
{
    gc_state_t *gc = gc_of(node_machine(node));
    return gc ? gc->nvram : nullptr;
}

// Tests for the board itself because gc_nvram_clear returns nothing: without a board it does
// nothing, and its caller could not tell.
bool clear(obj_node_t *node)
{
    config_t *machine = node_machine(node);
    if (!gc_of(machine))
        return false;
    gc_nvram_clear(machine);
    return true;
}

constexpr bytestore_desc_t kStore = {
    .buffer = store,
    .write_byte = nullptr,
    .size = OFNVRAM_SIZE,
    .name = "nvram",
    .unavailable = kUnavailable,
};

constexpr ofnvram_node_desc_t kNvram = {
    .store = &kStore,
    .clear = clear,
    .defaults = &ofnvram_tnt_defaults,
};

// Indexed by the code kept in byte 2 of the gprf record: 0, 1 and 2 stand for 8, 16 and 32 bpp.
// set_depth searches the same table the other way, so a new entry also means raising the bound in
// both functions.
constexpr uint8_t kDepths[3] = {8, 16, 32};

void get_depth(value_t *out, obj_node_t *node, const obj_member_t *)
{
    uint8_t *image = store(node);
    if (!image) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    // A missing record and a code above 2 both read as 0. The bound also keeps kDepths from being
    // indexed past its end. A code of 1 gives 16.
    const uint8_t *gprf = ofnvram_nr_find(image, "gprf");
    *out = val_uint(1, gprf && gprf[2] <= 2 ? kDepths[gprf[2]] : 0);
}

// The store, the kind of video and the value are checked in that order, and the image is untouched
// until all three pass. On success out is left as it came.
void set_depth(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    bool ok = false;
    // A negative integer skips the conversion and leaves ok false, so it is turned away below with
    // the other bad values. The value is freed right after the conversion, ahead of the first
    // early return, so no error path leaks it.
    uint64_t depth = value.kind == VK_INT && value.i < 0 ? 0 : value_to_uint(&value, &ok);
    value_free(&value);
    config_t *machine = node_machine(node);
    uint8_t *image = store(node);
    if (!image) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    if (tnt_desc(machine)->server_bus) {
        *out = val_error("nvram.depth: this board has no built-in Control video");
        return;
    }
    // With ok false the loop does not run and code stays -1, so a failed conversion cannot slip
    // through on whatever number it returned. A depth of 16 ends with code 1.
    int code = -1;
    for (int i = 0; ok && i < 3; i++)
        if (depth == kDepths[i])
            code = i;
    if (code < 0) {
        *out = val_error("nvram.depth: 8, 16 or 32");
        return;
    }
    // An existing record has only its depth code replaced; its other bytes keep what was stored
    // there.
    if (uint8_t *gprf = ofnvram_nr_find(image, "gprf")) {
        gprf[2] = (uint8_t)code;
        return;
    }
    // The monitor's sense code picks the two bytes the ROM writes beside the
    // depth.
    static constexpr uint8_t kBySense[8][2] = {{0x12, 0x08}, {0x07, 0x05}, {0x02, 0x02},
                                               {0x06, 0x03}, {0x06, 0x03}, {0x06, 0x03},
                                               {0x06, 0x03}, {0x06, 0x00}};
    static constexpr uint8_t kHeader[6] = {0x11, 0x40, 0x00, 0x00, 0x10, 0x0B};
    // The mask keeps the index within the eight rows. Sense 1 at 16 bpp builds $00, $07, $01, $05
    // and four zeros. The depth code must stay at index 2, where get_depth and the in-place update
    // look for it.
    const uint8_t *mk = kBySense[tnt_board(machine)->monitor_sense & 7];
    const uint8_t bytes[8] = {0, mk[0], (uint8_t)code, mk[1], 0, 0, 0, 0};
    if (!ofnvram_nr_append(image, kHeader, "gprf", bytes))
        *out = val_error("nvram.depth: the Name Registry area is full");
}

constexpr obj_arg_t getenv_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "the variable's name, such as \"boot-device\""},
};
constexpr obj_arg_t setenv_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "the variable's name, such as \"boot-device\""},
    {.name = "value", .kind = VK_STRING, .doc = "true/false, a hex number, or the string"},
};

constexpr obj_member_t kMembers[] = {
    obj_attr("size", "Store size in bytes (256 banks of 32)", VK_UINT, 4,
             ofnvram_size_attr<kNvram>),
    obj_method("peek",
               "Read one byte at a flat offset (the Mac OS XPRAM image is at $1300 + PRAM "
               "address)",
               ofnvram_peek_args, 1, VK_UINT, bytestore_method<kStore, bytestore_peek>),
    obj_method("poke", "Write 1..N bytes at a flat offset", ofnvram_poke_args, 2, VK_NONE,
               bytestore_method<kStore, bytestore_poke>),
    obj_method("dump", "Read N bytes starting at a flat offset", ofnvram_dump_args, 2, VK_BYTES,
               bytestore_method<kStore, bytestore_dump>),
    obj_method("snapshot", "Read the whole 8 KB store", nullptr, 0, VK_BYTES,
               bytestore_method<kStore, bytestore_snapshot>),
    obj_method("restore", "Write the whole store from a snapshot", ofnvram_restore_args, 1, VK_NONE,
               bytestore_method<kStore, bytestore_restore>),
    obj_method("clear",
               "Pull the battery: back to the store a new board carries (blank on the Network "
               "Server)",
               nullptr, 0, VK_BOOL, ofnvram_clear_method<kNvram>),
    obj_method("getenv", "Read an Open Firmware variable, as printenv shows it", getenv_args, 1,
               VK_STRING, ofnvram_getenv_method<kNvram>),
    obj_method("setenv", "Set an Open Firmware variable, as setenv does (repacks, re-checksums)",
               setenv_args, 2, VK_NONE, ofnvram_setenv_method<kNvram>),
    obj_attr("startup_disk",
             "Mac OS's default startup device as a SCSI ID (XPRAM $78-$7B); -1 = none", VK_INT, 4,
             ofnvram_startup_attr_get<kNvram>, ofnvram_startup_attr_set<kNvram>),
    obj_attr("depth",
             "Built-in video's saved depth in bpp (8/16/32; 0 = not saved yet), read at boot",
             VK_UINT, 1, get_depth, set_depth),
};

const obj_class_t kNvramClass = {
    .name = "nvram",
    .members = kMembers,
    .count = sizeof kMembers / sizeof kMembers[0],
    .doc = "Grand Central's NVRAM: read, write, snapshot, clear",
};

}  // namespace

// Every offset in the window returns the bank, on or off centre; only writes are particular about
// the byte lane.
uint8_t gc_nvram_port_read(config_t *machine, uint32_t, uint32_t)
{
    gc_state_t *gc = gc_of(machine);
    return gc ? gc->nvram_bank : 0;
}

// Selects the bank for the data-port accesses that follow, so the guest has to write here first.
// Any 8-bit value is a legal bank, since 256 * 32 covers the 8192 bytes. Bytes off the 16-byte
// grid are dropped so that they cannot replace the bank.
void gc_nvram_port_write(config_t *machine, uint32_t reg, uint32_t, uint8_t value)
{
    gc_state_t *gc = gc_of(machine);
    if (!gc)
        return;
    if (reg & 0xF) {
        log_printf(gc_log(), 3, "NVRAM bank-port off-centre byte +$%03X = $%02X ignored", reg,
                   value);
        return;
    }
    gc->nvram_bank = value;
}

uint8_t gc_nvram_data_read(config_t *machine, uint32_t reg, uint32_t)
{
    return data_read(machine, reg, false);
}

uint8_t gc_nvram_data_peek(config_t *machine, uint32_t reg, uint32_t)
{
    return data_read(machine, reg, true);
}

// The byte goes straight into the store. The bank does not advance by itself, so moving on to the
// next 32 cells takes another bank write.
void gc_nvram_data_write(config_t *machine, uint32_t reg, uint32_t, uint8_t value)
{
    gc_state_t *gc = gc_of(machine);
    if (!gc)
        return;
    if (reg & 0xF) {
        log_printf(gc_log(), 2, "NVRAM data write off-centre +$%03X = $%02X", reg, value);
        return;
    }
    uint32_t at = cell_offset(gc, reg);
    gc->nvram[at] = value;
    // Used only by the log lines; a machine without a CPU shows 0.
    uint32_t pc = machine->ppc ? ppc_get_pc(machine->ppc) : 0;
    if (xpram_bank(gc->nvram_bank))
        log_printf(gc_log(), 4, "XPRAM write nv[$%04X] = $%02X (pc=%08X)", at, value, pc);
    else
        log_printf(gc_log(), 3, "NVRAM write nv[$%04X] = $%02X (pc=%08X)", at, value, pc);
}

// Boards with server_bus pass no defaults, the others pass the TNT set. The bank register is left
// alone.
void gc_nvram_format_initial(config_t *machine)
{
    gc_state_t *gc = gc_of(machine);
    if (gc)
        ofnvram_format(gc->nvram, tnt_desc(machine)->server_bus ? nullptr : &ofnvram_tnt_defaults);
}

// Losing the battery amounts to formatting again, so guest settings are gone afterwards. The board
// is tested first so that the log line appears only when a store was really rewritten.
void gc_nvram_clear(config_t *machine)
{
    if (!gc_of(machine))
        return;
    gc_nvram_format_initial(machine);
    log_printf(board_log(), 1, "NVRAM cleared (battery removed)");
}

// The machine pointer becomes the node's data and is followed on each access, so it must stay
// valid for as long as the node can be used.
obj_node_t *gc_nvram_node_create(config_t *machine, obj_node_t *parent)
{
    return obj_new_child(parent, &kNvramClass, machine, "nvram", "NVRAM", 46);
}
