// Grackle: the configuration mechanism, its own configuration space, the
// interrupt-acknowledge and board-register windows, the PCI windows and the
// RAM decode of its memory bank registers.
#include "machines/gossamer/grackle.h"

#include <cstring>

#include "core/config/machine_node.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/pci/pci.h"
#include "core/system.h"
#include "machines/gossamer/gossamer_board.h"

namespace {

// The category is looked up on the first call and kept in the static, so logging costs one lookup
// for the whole run.
log_category_t *grackle_log()
{
    static log_category_t *cat = log_category_get("grackle");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// Null for a null result from gossamer_board; the callers below test for it and then read as all
// ones or zero, or ignore the write.
grackle_t *grackle_of(const config_t *machine)
{
    gossamer_t *b = gossamer_board(machine);
    return b ? &b->grackle : nullptr;
}

constexpr uint32_t kPicr1 = 0xA8, kPicr2 = 0xAC, kMccr1 = 0xF0;
// MEMGO is bit 19 of MCCR1 at $F0. In a little-endian image bits 16-23 sit in byte $F2, where bit
// 19 becomes bit 3, hence $08.
constexpr uint32_t kMemgoByte = 0xF2, kMemgoBit = 0x08;
constexpr uint32_t kBankEnable = 0xA0;
// Covers every address a bank can describe: bank_end tops out at $3FFFFFFF, which with 4 KB pages
// is page $3FFFF.
constexpr uint32_t kFirstGigPages = 0x40000;

// Stores the least significant byte first, the layout grackle_dword reads back. For example
// $00021057 at register 0 becomes the bytes 57 10 02 00.
void put32(uint8_t *image, uint32_t reg, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        image[reg + i] = (uint8_t)(value >> 8 * i);
}

uint32_t cpu_pc(config_t *machine)
{
    return machine && machine->ppc ? ppc_get_pc(machine->ppc) : 0;
}

bool memgo(const grackle_t *g)
{
    return g->config[kMemgoByte] & kMemgoBit;
}

// The byte at $80+n supplies address bits 20-27 and the low two bits of $88+n supply bits 28-29.
// With $40 and 1 the bank starts at $14000000.
uint32_t bank_start(const grackle_t *g, int n)
{
    return (uint32_t)g->config[0x80 + n] << 20 | (uint32_t)(g->config[0x88 + n] & 3) << 28;
}

// The end is inclusive, so the low 20 bits are filled with ones. An end byte of $3F with extension
// 0 gives $03FFFFFF, and with a start of 0 the bank spans 64 MB. Equal start and end bytes still
// decode 1 MB.
uint32_t bank_end(const grackle_t *g, int n)
{
    return (uint32_t)g->config[0x90 + n] << 20 | (uint32_t)(g->config[0x98 + n] & 3) << 28 |
           0xFFFFF;
}

// ---- Configuration space of device 0 -----------------------------------------------

bool config_read(pci_device_t *device, int reg, uint32_t *value)
{
    // A device that is not on a bus has no machine to ask, and reads as all ones.
    grackle_t *g = grackle_of(device->bus ? device->bus->machine : nullptr);
    *value = g ? grackle_dword(g, (uint32_t)reg & 0xFC) : 0xFFFFFFFF;
    return true;
}

// Takes both the dword offset r and the byte offset b: tests on r protect a whole dword, tests on
// b single bytes. $08 thus covers $08-$0B, while $0E protects one byte and leaves $0C writable.
bool read_only(uint32_t r, uint32_t b)
{
    return b <= 0x03 || b == 0x0E || r == 0x08 || r == 0x3C || r == 0xE4 || r == 0xEC ||
           b == 0x40 || b == 0x42 || b == 0x44 || b == 0x45 || r == 0xC8;
}

// Handles one byte lane per call, so a 32-bit guest store arrives as four calls. Each path returns
// true, also for ignored writes and a missing board.
bool config_write(pci_device_t *device, int reg, int lane, uint8_t v)
{
    config_t *machine = device->bus ? device->bus->machine : nullptr;
    grackle_t *g = grackle_of(machine);
    if (!g)
        return true;
    const uint32_t r = (uint32_t)reg & 0xFC;
    // Register $F0 with lane 2 gives $F2, the byte that holds MEMGO. The masks keep b within the
    // 256-byte image.
    const uint32_t b = r + ((uint32_t)lane & 3);
    if (read_only(r, b)) {
        log_printf(grackle_log(), 3, "write to read-only config $%02X = $%02X ignored", b, v);
        return true;
    }
    uint8_t &cell = g->config[b];
    // Kept so that the checks after the switch can tell a real change from a rewrite of the same
    // value.
    const uint8_t old = cell;
    switch (b) {
    // Bits 1, 2 and 6 can be set; the others read back as zero whatever is written.
    case 0x04:
        cell = v & 0x46;
        return true;
    case 0x06:
        return true;
    // Writing a one clears the bit and writing a zero leaves it. The mask $F9 takes bits 1 and 2
    // out of this, so a write of $FF leaves those two as they were.
    case 0x07:
        cell &= (uint8_t) ~(v & 0xF9);
        return true;
    // These bytes clear on ones as well, here for all eight bits: $05 written over $0F leaves $0A.
    case 0xC1:
    case 0xC3:
    case 0xC5:
    case 0xC7:
        cell &= (uint8_t)~v;
        return true;
    // Byte 2 of PICR1. Bit 4 is held at one, matching the $10 that grackle_reset puts there. Bit 0
    // is stored but changes no decoding, so selecting map A is just logged.
    case 0xAA:
        cell = v | 0x10;
        if (v & 1)
            log_printf(grackle_log(), 0, "PICR1 selects address map A; only map B is modelled");
        break;
    // Bit 5 cannot be set by the guest. The case breaks instead of returning, since a change of
    // this byte has to reach the remap below.
    case kMemgoByte:
        cell = v & ~0x20;
        break;
    default:
        cell = v;
        break;
    }
    if (r == kPicr1 || r == kPicr2)
        log_printf(grackle_log(), 2, "%s = $%08X (pc $%08X)", b < kPicr2 ? "PICR1" : "PICR2",
                   grackle_dword(g, r), cpu_pc(machine));
    // The range $80-$A0 takes in the bank starts, ends, their extension bytes and the bank
    // enables. remap rebuilds the whole first gigabyte, so a write that leaves the byte unchanged
    // skips it.
    if (b == kMemgoByte || (b >= 0x80 && b <= kBankEnable)) {
        if (cell != old) {
            log_printf(grackle_log(), 2, "memory config $%02X: $%02X -> $%02X", b, old, cell);
            remap(machine);
        }
    } else if (b >= kMccr1 && cell != old) {
        // The register number follows from the offset: $F4 gives ($F4 - $F0) / 4 + 1 = 2.
        log_printf(grackle_log(), 3, "MCCR%u = $%08X", (r - kMccr1) / 4 + 1, grackle_dword(g, r));
    }
    return true;
}

const char *grackle_pci_name(pci_device_t *)
{
    return "Grackle";
}

// The same vendor, device, revision and class that grackle_reset writes into the register image.
// config_read answers from the image, so the two have to be changed together.
const pci_id_t kGrackleId = {
    .vendor = 0x1057,
    .device = 0x0002,
    .revision = 0x40,
    .class_code = 0x060000,
};

const pci_card_ops_t kGrackleOps = {
    .config_read = config_read,
    .config_write = config_write,
    .name = grackle_pci_name,
};

// ---- CPU windows ---------------------------------------------------------------------
// Every window is a byte space; wider accesses take the bytes at the offset
// and after it, most significant first, through the window's byte functions.

template <uint8_t (*Byte)(config_t *, uint32_t), int Size>
auto read_bytes(void *user, uint32_t offset)
{
    // Shifting before each new byte puts the first one on top: bytes $12 and $34 read as $1234.
    // Each byte function runs once per byte, in address order.
    uint32_t value = 0;
    for (int i = 0; i < Size; i++)
        value = value << 8 | Byte(machine_of(user), offset + (uint32_t)i);
    // The deduced return type has to match the read8, read16 or read32 slot. The constexpr
    // branches drop the other returns, which would otherwise deduce conflicting types.
    if constexpr (Size == 1)
        return (uint8_t)value;
    else if constexpr (Size == 2)
        return (uint16_t)value;
    else
        return value;
}

// Mirror image of read_bytes: for Size 4 and $11223344 the shift runs 24, 16, 8, 0, so $11 goes to
// the offset itself and $44 to offset + 3.
template <void (*Byte)(config_t *, uint32_t, uint8_t), int Size, typename V>
void write_bytes(void *user, uint32_t offset, V value)
{
    for (int i = 0; i < Size; i++)
        Byte(machine_of(user), offset + (uint32_t)i, (uint8_t)(value >> 8 * (Size - 1 - i)));
}

template <uint8_t (*R)(config_t *, uint32_t), void (*W)(config_t *, uint32_t, uint8_t)>
constexpr memory_ops_t byte_window()
{
    memory_ops_t ops = {};
    ops.read8 = read_bytes<R, 1>;
    ops.read16 = read_bytes<R, 2>;
    ops.read32 = read_bytes<R, 4>;
    ops.write8 = write_bytes<W, 1, uint8_t>;
    ops.write16 = write_bytes<W, 2, uint16_t>;
    ops.write32 = write_bytes<W, 4, uint32_t>;
    return ops;
}

// CONFIG_ADDR: every offset names lane offset & 3 of the latch.
uint8_t addr_byte(config_t *m, uint32_t offset)
{
    grackle_t *g = grackle_of(m);
    return g ? (uint8_t)(g->config_addr >> 8 * (offset & 3)) : 0xFF;
}

// Replaces one lane and keeps the other three, so the latch can be built up from bytes or
// halfwords; the intermediate values are live in the latch in between.
void addr_byte_write(config_t *m, uint32_t offset, uint8_t v)
{
    grackle_t *g = grackle_of(m);
    if (!g)
        return;
    uint32_t shift = 8 * (offset & 3);
    g->config_addr = (g->config_addr & ~(0xFFu << shift)) | (uint32_t)v << shift;
}

// Gives the same latch as four byte writes, in one step and with one log line. A big-endian store
// of $A8000080 latches $800000A8, which is device 0, register $A8. The offset is ignored.
void addr_write32(void *user, uint32_t, uint32_t value)
{
    grackle_t *g = grackle_of(machine_of(user));
    if (!g)
        return;
    g->config_addr = __builtin_bswap32(value);
    log_printf(grackle_log(), 4, "CONFIG_ADDR = $%08X", g->config_addr);
}

// CONFIG_DATA: the device the latch selects, or none.
bool selected(const grackle_t *g, int *d, int *f, int *r)
{
    uint32_t l = g->config_addr;
    // Bit 31 must be set and bits 16-30 clear, so a latch that names another bus than 0 selects
    // nothing.
    if ((l & 0x80FF0000) != 0x80000000)
        return false;
    *d = (int)(l >> 11 & 31);
    // Device numbers 1-10 and 31 select nothing; data reads then return $FF and data writes are
    // dropped.
    if (*d != 0 && (*d < 11 || *d > 30))
        return false;
    *f = (int)(l >> 8 & 7);
    *r = (int)(l & 0xFC);
    // Example: $80008004 gives device 16, where Heathrow is seated, function 0, register $04. The
    // latch's low two bits are dropped; the byte lane comes from the CONFIG_DATA offset instead.
    return true;
}

// Fetches the full dword and picks one lane, so a 32-bit guest read performs four configuration
// reads of the same register.
uint8_t data_byte(config_t *m, uint32_t offset)
{
    gossamer_t *b = gossamer_board(m);
    int d, f, r;
    if (!b || !selected(&b->grackle, &d, &f, &r))
        return 0xFF;
    return (uint8_t)(pci_config_read(b->bus, d, f, r) >> 8 * (offset & 3));
}

// Passes the lane on, so the target sees which byte is written. A 32-bit store to MCCR1 thus
// reaches config_write byte by byte, and remap can run at the third one.
void data_byte_write(config_t *m, uint32_t offset, uint8_t v)
{
    gossamer_t *b = gossamer_board(m);
    int d, f, r;
    if (!b || !selected(&b->grackle, &d, &f, &r))
        return;
    const int k = (int)(offset & 3);
    log_printf(grackle_log(), 3, "config write dev $%02X reg $%02X+%u = $%02X", d, r, k, v);
    pci_config_write(b->bus, d, f, r, k, v);
}

uint8_t intack_byte(config_t *, uint32_t)
{
    return 0xFF;
}

// Logs once per access and then lets read_bytes assemble the value, so every width reads as all
// ones.
template <int Size>
auto intack_read(void *user, uint32_t offset)
{
    log_printf(grackle_log(), 2, "interrupt-acknowledge read +$%X", offset);
    return read_bytes<intack_byte, Size>(user, offset);
}

template <typename V>
void intack_write(void *, uint32_t offset, V value)
{
    log_printf(grackle_log(), 2, "interrupt-acknowledge write +$%X = $%02X dropped", offset,
               (uint8_t)value);
}

// The 16-bit board ID sits at offsets 4 and 5, high byte first, and all else reads $FF. With an ID
// of $1234 a 32-bit read at offset 4 gives $1234FFFF. Without a descriptor the ID itself is $FFFF.
uint8_t board_byte(config_t *m, uint32_t offset)
{
    const gossamer_board_desc_t *d = gossamer_desc(m);
    uint16_t id = d ? d->board_id : 0xFFFF;
    return offset == 4 ? (uint8_t)(id >> 8) : offset == 5 ? (uint8_t)id : 0xFF;
}

template <typename V>
void board_write(void *, uint32_t offset, V value)
{
    log_printf(grackle_log(), 2, "write to ROM bank 1 +$%X = $%02X dropped (FLASH_WR_EN clear)",
               offset, (uint8_t)value);
}

// Bytes and halfwords go lane by lane; the full word is replaced by addr_write32, which sets the
// latch at once.
memory_ops_t config_addr_ops()
{
    memory_ops_t ops = byte_window<addr_byte, addr_byte_write>();
    ops.write32 = addr_write32;
    return ops;
}

memory_ops_t intack_ops()
{
    memory_ops_t ops = {};
    ops.read8 = intack_read<1>;
    ops.read16 = intack_read<2>;
    ops.read32 = intack_read<4>;
    ops.write8 = intack_write<uint8_t>;
    ops.write16 = intack_write<uint16_t>;
    ops.write32 = intack_write<uint32_t>;
    return ops;
}

memory_ops_t board_reg_ops()
{
    memory_ops_t ops = {};
    ops.read8 = read_bytes<board_byte, 1>;
    ops.read16 = read_bytes<board_byte, 2>;
    ops.read32 = read_bytes<board_byte, 4>;
    ops.write8 = board_write<uint8_t>;
    ops.write16 = board_write<uint16_t>;
    ops.write32 = board_write<uint32_t>;
    return ops;
}

// Consulted through the bus's unclaimed hook and reads the live register: bits 2 and 3 of byte
// $A9, which are bits 10 and 11 of PICR1. Both are clear after a reset.
bool bus_error_enabled(void *user, int)
{
    grackle_t *g = grackle_of(machine_of(user));
    return g && (g->config[0xA9] & 0x0C);
}

// ---- machine.grackle -----------------------------------------------------------------

template <uint32_t Reg>
void get_reg(value_t *out, obj_node_t *node, const obj_member_t *)
{
    grackle_t *g = grackle_of(machine_of(obj_data(node)));
    *out = val_uint(4, g ? grackle_dword(g, Reg) : 0);
    // Set after the assignment, because val_uint produces a whole new value and would overwrite
    // the flag.
    out->flags |= VF_HEX;
}

void get_bank_enable(value_t *out, obj_node_t *node, const obj_member_t *)
{
    grackle_t *g = grackle_of(machine_of(obj_data(node)));
    *out = val_uint(4, g ? g->config[kBankEnable] : 0);
    out->flags |= VF_HEX;
}

// Worked out from the current registers at each read, so it follows bank changes without any
// cached total.
void get_decoded(value_t *out, obj_node_t *node, const obj_member_t *)
{
    grackle_t *g = grackle_of(machine_of(obj_data(node)));
    *out = val_uint(4, g ? grackle_ram_decoded(g) : 0);
    out->flags |= VF_HEX;
}

void get_config_address(value_t *out, obj_node_t *node, const obj_member_t *)
{
    grackle_t *g = grackle_of(machine_of(obj_data(node)));
    *out = val_uint(4, g ? g->config_addr : 0);
    out->flags |= VF_HEX;
}

void method_config(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    grackle_t *g = grackle_of(machine_of(obj_data(node)));
    if (!g) {
        *out = val_error("grackle not available");
        return;
    }
    // args[0] is touched only when there is an argument; a failed conversion then clears ok and
    // ends in the same error as a bad offset.
    bool ok = argc > 0;
    uint64_t reg = ok ? value_to_uint(&args[0], &ok) : 0;
    // Checked in 64 bits before narrowing, so a huge number cannot wrap into range. A misaligned
    // offset such as $A9 is refused here, where grackle_dword would quietly round it down to $A8.
    if (!ok || reg > 0xFC || (reg & 3)) {
        *out = val_error("grackle.config: register $%llX is not a dword offset in $00-$FC",
                         (unsigned long long)reg);
        return;
    }
    *out = val_uint(4, grackle_dword(g, (uint32_t)reg));
    out->flags |= VF_HEX;
}

constexpr obj_arg_t kConfigArgs[] = {
    {.name = "reg", .kind = VK_UINT, .width = 4, .doc = "dword-aligned register offset ($00-$FC)"},
};

constexpr obj_member_t kMembers[] = {
    obj_attr("picr1", "Processor interface configuration 1 ($A8)", VK_UINT, 4, get_reg<kPicr1>,
             nullptr, 0, 0, VF_HEX),
    obj_attr("picr2", "Processor interface configuration 2 ($AC)", VK_UINT, 4, get_reg<kPicr2>,
             nullptr, 0, 0, VF_HEX),
    obj_attr("mccr1", "Memory control configuration 1 ($F0; bit 19 = MEMGO)", VK_UINT, 4,
             get_reg<0xF0>, nullptr, 0, 0, VF_HEX),
    obj_attr("mccr2", "Memory control configuration 2 ($F4)", VK_UINT, 4, get_reg<0xF4>, nullptr, 0,
             0, VF_HEX),
    obj_attr("mccr3", "Memory control configuration 3 ($F8)", VK_UINT, 4, get_reg<0xF8>, nullptr, 0,
             0, VF_HEX),
    obj_attr("mccr4", "Memory control configuration 4 ($FC)", VK_UINT, 4, get_reg<0xFC>, nullptr, 0,
             0, VF_HEX),
    obj_attr("bank_enable", "Memory bank enable ($A0)", VK_UINT, 4, get_bank_enable, nullptr, 0, 0,
             VF_HEX),
    obj_attr("ram_decoded", "Bytes of RAM the enabled banks decode (0 while MEMGO is clear)",
             VK_UINT, 4, get_decoded, nullptr, 0, 0, VF_HEX),
    obj_attr("config_address", "The CONFIG_ADDR latch (CF8 format)", VK_UINT, 4, get_config_address,
             nullptr, 0, 0, VF_HEX),
    obj_method("config", "Read one of Grackle's own configuration dwords (device 0)", kConfigArgs,
               1, VK_UINT, method_config),
};

const obj_class_t kGrackleClass = {
    .name = "grackle",
    .members = kMembers,
    .count = sizeof kMembers / sizeof kMembers[0],
};

}  // namespace

// The mask rounds down to a dword and keeps reg + 3 at $FF or below, inside the image. Bytes 10 00
// 10 FF at $A8 read as $FF100010.
uint32_t grackle_dword(const grackle_t *g, uint32_t reg)
{
    reg &= 0xFC;
    return (uint32_t)g->config[reg] | (uint32_t)g->config[reg + 1] << 8 |
           (uint32_t)g->config[reg + 2] << 16 | (uint32_t)g->config[reg + 3] << 24;
}

// Adds up address ranges, not DIMM sizes: a bank programmed for 128 MB over a 64 MB side counts as
// 128 MB, just as remap fills the whole range.
uint32_t grackle_ram_decoded(const grackle_t *g)
{
    if (!memgo(g))
        return 0;
    uint32_t sum = 0;
    for (int n = 0; n < GRACKLE_BANKS; n++) {
        uint32_t start = bank_start(g, n), end = bank_end(g, n);
        // The same tests remap applies: enabled, a DIMM side present, and an end not below the
        // start.
        if ((g->config[kBankEnable] >> n & 1) && g->side_bytes[n] && end >= start)
            sum += end - start + 1;
    }
    return sum;
}

// Records the DIMM layout, maps the CPU windows, creates the PCI bus and resets last. The reset
// ends in remap, which needs side_bytes and host_offset filled in.
void grackle_init(config_t *machine, checkpoint_t *stream)
{
    gossamer_t *b = gossamer_board(machine);
    if (!b)
        return;
    grackle_t *g = &b->grackle;
    std::memset(g->side_bytes, 0, sizeof g->side_bytes);
    std::memset(g->host_offset, 0, sizeof g->host_offset);
    // Sides are packed one after another in host memory, and side s of DIMM i belongs to bank 2 *
    // i + s. With two 32 MB sides in DIMM 0 and one 64 MB side in DIMM 1, banks 0, 1 and 2 get
    // offsets 0, 32 MB and 64 MB, and bank 3 keeps size 0.
    uint32_t offset = 0;
    for (int i = 0; i < GOSSAMER_DIMMS; i++)
        for (int side = 0; side < b->dimms[i].sides && side < 2; side++) {
            g->side_bytes[2 * i + side] = b->dimms[i].side_bytes;
            g->host_offset[2 * i + side] = offset;
            offset += b->dimms[i].side_bytes;
        }

    b->grackle_windows[0] = config_addr_ops();
    b->grackle_windows[1] = byte_window<data_byte, data_byte_write>();
    b->grackle_windows[2] = intack_ops();
    b->grackle_windows[3] = board_reg_ops();
    // The four windows adjoin without gaps from $FEC00000 up to $FF7FFFFF, so resizing one moves
    // the limits of its neighbours.
    memory_map_add(machine->memory, 0xFEC00000, 0x200000, "Grackle CONFIG_ADDR",
                   &b->grackle_windows[0], machine);
    memory_map_add(machine->memory, 0xFEE00000, 0x100000, "Grackle CONFIG_DATA",
                   &b->grackle_windows[1], machine);
    memory_map_add(machine->memory, 0xFEF00000, 0x100000, "Grackle INT ACK", &b->grackle_windows[2],
                   machine);
    memory_map_add(machine->memory, 0xFF000000, 0x800000, "board register", &b->grackle_windows[3],
                   machine);

    b->bus = pci_add_bus(machine->pci, "Grackle", 0);
    if (b->bus) {
        pci_set_unclaimed_hook(b->bus, bus_error_enabled, machine);
        pci_device_t *dev = &b->grackle_pci;
        dev->ops = &kGrackleOps;
        dev->id = &kGrackleId;
        dev->priv = machine;
        // Slot 0 is the device number selected() yields for Grackle itself. The operations,
        // identity and private pointer are filled in before the device is seated.
        pci_seat_device(b->bus, dev, 0);
        pci_board_device_part(machine, stream, dev, "pci.grackle");
        // On the CPU side the three PCI windows also adjoin: $80000000-$FCFFFFFF,
        // $FD000000-$FDFFFFFF and $FE000000-$FE7FFFFF.
        pci_window_add(b->bus, PCI_SPACE_MEMORY, 0x80000000, 0x7D000000, 0x80000000, 0xFFFFFFFF,
                       "PCI memory (Grackle)");
        pci_window_add(b->bus, PCI_SPACE_MEMORY, 0xFD000000, 0x1000000, 0, 0xFFFFFF,
                       "PCI ISA memory (Grackle)");
        pci_window_add(b->bus, PCI_SPACE_IO, 0xFE000000, 0x800000, 0, 0x7FFFFF,
                       "PCI I/O (Grackle)");
    }
    grackle_reset(machine);
}

void grackle_reset(config_t *machine)
{
    grackle_t *g = grackle_of(machine);
    if (!g)
        return;
    uint8_t *c = g->config;
    // Zeroes the image first, so the lines below list just the registers with a nonzero reset
    // value.
    std::memset(c, 0, sizeof g->config);
    put32(c, 0x00, 0x00021057);
    c[0x04] = 0x06;
    c[0x06] = 0x80;
    c[0x08] = 0x40;
    c[0x0B] = 0x06;
    c[0x0C] = 0x08;
    c[0x73] = 0xCD;
    put32(c, kPicr1, 0xFF100010);
    put32(c, kPicr2, 0x000C060C);
    c[0xBA] = 0x04;
    c[0xC0] = 0x01;
    put32(c, 0xE0, 0x0FFF0042);
    put32(c, 0xE8, 0x00000020);
    // Byte $F2 becomes $82, in which the MEMGO bit $08 is clear. The remap at the end therefore
    // leaves RAM unmapped until the guest sets MEMGO.
    put32(c, kMccr1, 0xFF820000);
    put32(c, 0xF4, 0x00000003);
    put32(c, 0xFC, 0x00100000);
    g->config_addr = 0;
    remap(machine);
}

void remap(config_t *machine)
{
    grackle_t *g = grackle_of(machine);
    if (!g)
        return;
    // Unmaps everything before mapping anew, so pages of a bank that has moved, shrunk or been
    // disabled do not linger.
    for (uint32_t page = 0; page < kFirstGigPages; page++)
        memory_unmap_page(page);
    if (!memgo(g)) {
        log_printf(grackle_log(), 3, "remap: MEMGO clear, no RAM decoded (enables $%02X)",
                   g->config[kBankEnable]);
        return;
    }
    uint8_t *ram = memory_buffer_ptr(machine->memory, 0);
    for (int n = 0; n < GRACKLE_BANKS; n++) {
        if (!(g->config[kBankEnable] >> n & 1))
            continue;
        uint32_t start = bank_start(g, n), end = bank_end(g, n);
        // A bank whose end lies below its start is reported and skipped; the page loop is not
        // entered with a reversed range.
        if (end < start) {
            log_printf(grackle_log(), 1,
                       "bank %u enabled with end $%08X below start $%08X: decodes nothing", n, end,
                       start);
            continue;
        }
        uint32_t side = g->side_bytes[n];
        if (!side || !ram) {
            log_printf(grackle_log(), 2,
                       "bank %u enabled at $%08X-$%08X but no DIMM side sits there", n, start, end);
            continue;
        }
        // The offset counts from the bank's start and wraps at the side's size. With a 64 MB side
        // in a 128 MB bank, the page 64 MB in shows the side's first page again. The product is
        // taken in 64 bits so that it cannot overflow before the remainder.
        uint32_t first = start >> MEMORY_PAGE_SHIFT, last = end >> MEMORY_PAGE_SHIFT;
        for (uint32_t p = first, j = 0; p <= last; p++, j++)
            memory_map_host_page(p, ram + g->host_offset[n] + (uint64_t)j * MEMORY_PAGE_SIZE % side,
                                 true);
        log_printf(grackle_log(), 2, "bank %u: $%08X-$%08X -> %u MB of DIMM storage at host +$%X",
                   n, start, end, side >> 20, g->host_offset[n]);
    }
    if (machine->ppc)
        ppc_mmu_flush();
}

// Does nothing if the node already exists, so a repeated call does not add a second one.
void grackle_objects_attach(config_t *machine)
{
    gossamer_t *b = gossamer_board(machine);
    if (b && !b->grackle_node)
        b->grackle_node =
            obj_new_child(machine_node(), &kGrackleClass, machine, "grackle", "Grackle", 44);
}

void grackle_objects_detach(config_t *machine)
{
    gossamer_t *b = gossamer_board(machine);
    if (b)
        obj_free_treep(&b->grackle_node);
}
