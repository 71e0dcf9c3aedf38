// Bandit and Chaos: configuration cycles through the address and data
// registers, the byte-lane mode and the CPU windows of the TNT boards.
#include "machines/tnt/bandit.h"

#include <cstdio>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/peripherals/pci/pci.h"
#include "core/system.h"
#include "machines/tnt/tnt_board.h"

namespace {

log_category_t *bandit_log()
{
    static log_category_t *cat = log_category_get("bandit");
    return cat;
}

log_category_t *board_log()
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

// Each bridge has its registers at the same distances from its base: Bandit 1's address register
// is at $F2800000 and its data register at $F2C00000.
constexpr uint32_t kChaosBase = 0xF0000000;
constexpr uint32_t kBandit1Base = 0xF2000000;
constexpr uint32_t kBandit2Base = 0xF4000000;
constexpr uint32_t kAddrWindow = 0x800000;
constexpr uint32_t kDataWindow = 0xC00000;
constexpr int kHostDevice = 11;
constexpr int kVideoBus = 2;

const pci_id_t kBanditId = {
    .vendor = 0x106B,
    .device = 0x0001,
    .revision = 3,
    .class_code = 0x060000,
};

const pci_card_ops_t kBanditOps = {
    .config_read = bandit_host_config_read,
    .config_write = bandit_host_config_write,
    .name = bandit_name,
};

bandit_bridge_t *bridge_of(void *data)
{
    return static_cast<bandit_bridge_t *>(data);
}

// Reverses the low size bytes only: $1234 with size 2 gives $3412.
uint32_t swap_bytes(uint32_t value, int size)
{
    uint32_t out = 0;
    for (int i = 0; i < size; i++, value >>= 8)
        out = out << 8 | (value & 0xFF);
    return out;
}

// The offset the lanes make of an access of size bytes.
uint32_t lane_offset(const bandit_bridge_t *b, uint32_t offset, int size)
{
    if (!bandit_lanes_reversed(b))
        return offset;
    // The same XOR a PowerPC applies to addresses in little-endian mode, so applying it again
    // undoes it. Within eight bytes, byte 0 becomes 7, halfword 0 becomes 6 and word 0 becomes 4.
    return offset ^ (size == 1 ? 7u : size == 2 ? 6u : 4u);
}

// Both register windows: size byte cycles from the lane-adjusted offset,
// the first byte most significant, the value reversed on reversed lanes.
template <uint8_t (*Byte)(bandit_bridge_t *, uint32_t)>
uint32_t window_read(void *data, uint32_t offset, int size)
{
    bandit_bridge_t *b = bridge_of(data);
    // With straight lanes a 32-bit read of the address register returns it byte-swapped, since
    // byte 0 is its low byte: $00000800 reads as $00080000. With reversed lanes the bytes are
    // gathered the same way from offset 4, and the final swap gives $00000800.
    uint32_t at = lane_offset(b, offset, size);
    uint32_t value = 0;
    for (int i = 0; i < size; i++)
        value = value << 8 | Byte(b, at + (uint32_t)i);
    return bandit_lanes_reversed(b) ? swap_bytes(value, size) : value;
}

template <void (*Byte)(bandit_bridge_t *, uint32_t, uint8_t)>
void window_write(void *data, uint32_t offset, uint32_t value, int size)
{
    bandit_bridge_t *b = bridge_of(data);
    // Offset and byte order are settled before the loop. A write to the mode-select register can
    // flip the lanes halfway through, and the remaining bytes must still go out in the order the
    // access began with.
    uint32_t at = lane_offset(b, offset, size);
    if (bandit_lanes_reversed(b))
        value = swap_bytes(value, size);
    for (int i = 0; i < size; i++)
        Byte(b, at + (uint32_t)i, (uint8_t)(value >> 8 * (size - 1 - i)));
}

uint8_t addr_byte_read(bandit_bridge_t *b, uint32_t q)
{
    // Only the low two offset bits count, so the register repeats every four bytes of its window.
    // Byte 0 is the least significant.
    return (uint8_t)(b->config_addr >> 8 * (q % 4));
}

void addr_byte_write(bandit_bridge_t *b, uint32_t q, uint8_t value)
{
    uint32_t shift = 8 * (q % 4);
    // Replaces one byte and keeps the other three. Nothing goes out on the bus until the data
    // window is accessed, so a half-written address does no harm by itself.
    b->config_addr = (b->config_addr & ~(0xFFu << shift)) | (uint32_t)value << shift;
    log_printf(bandit_log(), 3, "$%08X config addr = $%08X", b->base, b->config_addr);
}

// A type-0 address with exactly one IDSEL bit.
bool decode(uint32_t a, int *device, int *function, int *reg)
{
    // Bits 11 and up select the device, and exactly one may be set; x & (x - 1) is zero only then.
    // Bit 0 marks a type-1 address, which is refused. $1050 has bit 12 set, giving device 12,
    // function 0 and register $50, while $850 reaches device 11, where the host bridge sits.
    uint32_t idsel = a >> 11;
    if (a == 0 || (a & 1) || idsel == 0 || (idsel & (idsel - 1)))
        return false;
    *device = 11 + __builtin_ctz(idsel);
    *function = (int)(a >> 8 & 7);
    *reg = (int)(a & 0xFC);
    return true;
}

bool chaos_reads(int reg)
{
    // Other registers read as $FF through Chaos, without a bus cycle.
    return reg == 0x00 || reg == 0x04 || reg == 0x08 || reg == 0x0C || reg == 0x14 || reg == 0x18;
}

void set_lanes(bandit_bridge_t *b)
{
    // The bus keeps its own lane setting, so this has to run after each change of mode.
    if (b->bus)
        pci_set_byte_lanes(b->bus, bandit_lanes_reversed(b));
}

bandit_bridge_t *find_bridge(config_t *machine, uint32_t base)
{
    // Searches by base because a bridge's slot varies: Chaos takes slot 0 when present and shifts
    // the Bandits up.
    tnt_board_t *board = tnt_board(machine);
    for (int i = 0; board && i < board->bridge_count; i++)
        if (board->bridges[i].base == base)
            return &board->bridges[i];
    return nullptr;
}

// Fixing the size at compile time gives these wrappers the shape of a memory handler, with the two
// windows differing only in the byte function.
template <int Size>
uint32_t addr_read(void *d, uint32_t o)
{
    return window_read<addr_byte_read>(d, o, Size);
}
template <int Size>
void addr_write(void *d, uint32_t o, uint32_t v)
{
    window_write<addr_byte_write>(d, o, v, Size);
}
template <int Size>
uint32_t data_read(void *d, uint32_t o)
{
    return window_read<bandit_config_read_byte>(d, o, Size);
}
template <int Size>
void data_write(void *d, uint32_t o, uint32_t v)
{
    window_write<bandit_config_write_byte>(d, o, v, Size);
}

// The Chaos window handlers; Base is the window's own CPU base.
template <uint32_t Base, int Size>
uint32_t chaos_window_read(void *, uint32_t offset)
{
    // Reads in the window do nothing but log and return 0. The handler receives just an offset, so
    // Base is a template argument to let the log show the full CPU address.
    log_printf(board_log(), 1, "Chaos window %s%u $%08X%s%s$%08X", "read", Size * 8u, Base + offset,
               "", " -> ", 0u);
    return 0;
}
template <uint32_t Base, int Size>
void chaos_window_write(void *, uint32_t offset, uint32_t value)
{
    log_printf(board_log(), 1, "Chaos window %s%u $%08X%s%s$%08X", "write", Size * 8u,
               Base + offset, " = ", "", value);
}

template <uint32_t Base>
constexpr memory_ops_t chaos_window_ops = {
    [](void *d, uint32_t o) { return (uint8_t)chaos_window_read<Base, 1>(d, o); },
    [](void *d, uint32_t o) { return (uint16_t)chaos_window_read<Base, 2>(d, o); },
    chaos_window_read<Base, 4>,
    [](void *d, uint32_t o, uint8_t v) { chaos_window_write<Base, 1>(d, o, v); },
    [](void *d, uint32_t o, uint16_t v) { chaos_window_write<Base, 2>(d, o, v); },
    chaos_window_write<Base, 4>,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

bool bandit_lanes_reversed(const bandit_bridge_t *b)
{
    // Chaos has no reversed mode. A Bandit is reversed whenever its straight bit is clear, so a
    // mode of 0 means reversed.
    return !b->is_chaos && !(b->mode & BANDIT_MODE_STRAIGHT);
}

const char *bandit_bridge_name(const bandit_bridge_t *b)
{
    return b->name;
}

// These twelve functions give the window templates the exact types the memory operation tables
// need; the void pointer is the bridge.
uint8_t bandit_cfg_addr_read8(void *b, uint32_t o)
{
    return (uint8_t)addr_read<1>(b, o);
}
uint16_t bandit_cfg_addr_read16(void *b, uint32_t o)
{
    return (uint16_t)addr_read<2>(b, o);
}
uint32_t bandit_cfg_addr_read32(void *b, uint32_t o)
{
    return addr_read<4>(b, o);
}
void bandit_cfg_addr_write8(void *b, uint32_t o, uint8_t v)
{
    addr_write<1>(b, o, v);
}
void bandit_cfg_addr_write16(void *b, uint32_t o, uint16_t v)
{
    addr_write<2>(b, o, v);
}
void bandit_cfg_addr_write32(void *b, uint32_t o, uint32_t v)
{
    addr_write<4>(b, o, v);
}
uint8_t bandit_cfg_data_read8(void *b, uint32_t o)
{
    return (uint8_t)data_read<1>(b, o);
}
uint16_t bandit_cfg_data_read16(void *b, uint32_t o)
{
    return (uint16_t)data_read<2>(b, o);
}
uint32_t bandit_cfg_data_read32(void *b, uint32_t o)
{
    return data_read<4>(b, o);
}
void bandit_cfg_data_write8(void *b, uint32_t o, uint8_t v)
{
    data_write<1>(b, o, v);
}
void bandit_cfg_data_write16(void *b, uint32_t o, uint16_t v)
{
    data_write<2>(b, o, v);
}
void bandit_cfg_data_write32(void *b, uint32_t o, uint32_t v)
{
    data_write<4>(b, o, v);
}

uint8_t bandit_config_read_byte(bandit_bridge_t *b, uint32_t q)
{
    uint32_t a = b->config_addr;
    int device, function, reg;
    uint8_t byte = 0xFF;
    // An address that doesn't decode, or a register Chaos doesn't answer, gives $FF. Otherwise the
    // whole 32-bit register is read and one byte picked from it, so a 32-bit access reads the
    // register four times.
    if (decode(a, &device, &function, &reg) && (!b->is_chaos || chaos_reads(reg)))
        byte = (uint8_t)(pci_config_read(b->bus, device, function, reg) >> 8 * (q % 4));
    log_printf(bandit_log(), 3, "$%08X config data[%u] -> $%02X (addr $%08X)", b->base, q % 8, byte,
               a);
    return byte;
}

void bandit_config_write_byte(bandit_bridge_t *b, uint32_t q, uint8_t value)
{
    uint32_t a = b->config_addr;
    // Logged before decoding, so ignored writes show up in the trace as well.
    log_printf(bandit_log(), 3, "$%08X config data[%u] = $%02X (addr $%08X)", b->base, q % 8, value,
               a);
    int device, function, reg;
    if (!decode(a, &device, &function, &reg))
        return;
    // Chaos passes on writes to two registers only, fewer than it reads.
    if (b->is_chaos && reg != 0x14 && reg != 0x18) {
        log_printf(bandit_log(), 2, "chaos config write $%02X ignored", reg);
        return;
    }
    // Each byte travels alone with its lane number, 0 being the least significant, so the receiver
    // has to merge it into the register.
    pci_config_write(b->bus, device, function, reg, (int)(q % 4), value);
}

bool bandit_host_config_read(pci_device_t *device, int reg, uint32_t *value)
{
    auto *b = static_cast<bandit_bridge_t *>(device->priv);
    // The two registers whose value comes from the bridge and not from stored configuration bytes.
    // For others the result is false and value is left alone.
    if (reg == 0x50) {
        *value = b->mode;
        return true;
    }
    // On Bandit 2, bit 25 reports that it took the memory range at $90000000: $30 becomes
    // $02000030 once bandit_add_windows has set mem2_claimed.
    if (reg == 0x48) {
        *value = b->base == kBandit2Base ? 0x30u | (uint32_t)b->mem2_claimed << 25 : 0x0100000Cu;
        return true;
    }
    return false;
}

bool bandit_host_config_write(pci_device_t *device, int reg, int lane, uint8_t byte)
{
    if (reg != 0x50)
        return false;
    auto *b = static_cast<bandit_bridge_t *>(device->priv);
    uint32_t shift = 8 * (uint32_t)(lane & 3);
    // Merges one byte lane into the mode. The bus is updated after each byte, so a 32-bit write
    // passes through up to three intermediate modes.
    b->mode = (b->mode & ~(0xFFu << shift)) | (uint32_t)byte << shift;
    log_printf(bandit_log(), 2, "mode-select now $%08X (coherency %s, lanes %s)", b->mode,
               b->mode & BANDIT_MODE_COHERENT ? "on" : "off",
               b->mode & BANDIT_MODE_STRAIGHT ? "straight" : "reversed");
    set_lanes(b);
    return true;
}

const char *bandit_name(pci_device_t *device)
{
    auto *b = static_cast<bandit_bridge_t *>(device->priv);
    // A device with no bridge attached is named Bandit.
    return b && b->is_chaos ? "Chaos" : "Bandit";
}

bandit_bridge_t *bandit_create(config_t *machine, checkpoint_t *stream, uint32_t base,
                               bool is_chaos, int bus_number, const char *name)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board || board->bridge_count >= TNT_MAX_BRIDGES)
        return nullptr;
    // The bridge lives in the board's array and isn't allocated, so callers must not free it. The
    // window handlers get this address as their data.
    bandit_bridge_t *b = &board->bridges[board->bridge_count++];
    // Slots are reused when bandit_setup starts again from 0, so old state, mem2_claimed included,
    // has to be wiped.
    std::memset(b, 0, sizeof *b);
    b->base = base;
    b->is_chaos = is_chaos;
    b->machine = machine;
    std::snprintf(b->name, sizeof b->name, "%s", name);

    b->addr_ops = {bandit_cfg_addr_read8,
                   bandit_cfg_addr_read16,
                   bandit_cfg_addr_read32,
                   bandit_cfg_addr_write8,
                   bandit_cfg_addr_write16,
                   bandit_cfg_addr_write32,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr};
    b->data_ops = {bandit_cfg_data_read8,
                   bandit_cfg_data_read16,
                   bandit_cfg_data_read32,
                   bandit_cfg_data_write8,
                   bandit_cfg_data_write16,
                   bandit_cfg_data_write32,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr};
    char window[32];
    std::snprintf(window, sizeof window, "%s cfg addr", name);
    memory_map_add(machine->memory, base + kAddrWindow, 4096, window, &b->addr_ops, b);
    std::snprintf(window, sizeof window, "%s cfg data", name);
    memory_map_add(machine->memory, base + kDataWindow, 4096, window, &b->data_ops, b);

    b->bus = pci_add_bus(machine->pci, name, bus_number);
    // The memset left mode 0, which would mean reversed lanes on a Bandit, so the straight bit is
    // set before the bus is told.
    b->mode = BANDIT_MODE_STRAIGHT;
    set_lanes(b);

    // Only a Bandit appears as a device on its own bus; Chaos gets no host device and so no
    // mode-select register.
    if (!is_chaos) {
        b->host_dev = &b->host;
        b->host.ops = &kBanditOps;
        b->host.id = &kBanditId;
        // Set before the device is reset and seated, because the configuration callbacks find
        // their bridge through priv.
        b->host.priv = b;
        pci_config_reset(b->host_dev);
        // Device 11 is what decode yields for address bit 11, so the bridge answers at
        // configuration address $800.
        if (b->bus)
            pci_seat_device(b->bus, b->host_dev, kHostDevice);
        char part[40];
        std::snprintf(part, sizeof part, "pci.%s", name);
        pci_board_device_part(machine, stream, b->host_dev, part);
    }
    return b;
}

void bandit_setup(config_t *machine, checkpoint_t *stream)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return;
    const tnt_board_desc_t *desc = tnt_desc(machine);
    // Starting from 0 makes a repeated setup refill the same slots. The creation order below,
    // Chaos first, is also the order of the checkpoint records.
    board->bridge_count = 0;
    if (desc->has_chaos)
        bandit_create(machine, stream, kChaosBase, true, kVideoBus, "Chaos");
    bandit_bridge_t *b1 = bandit_create(machine, stream, kBandit1Base, false, 0, "Bandit 1");
    bandit_bridge_t *b2 = desc->two_bandits
                              ? bandit_create(machine, stream, kBandit2Base, false, 1, "Bandit 2")
                              : nullptr;
    // The I/O window covers $F2000000 to $F27FFFFF and stops just below the bridge's address
    // register. Bandit 2's is laid out alike from $F4000000.
    if (b1 && b1->bus)
        pci_window_add(b1->bus, PCI_SPACE_IO, kBandit1Base, 0x800000, 0, 0xFFFF,
                       "PCI I/O (Bandit 1)");
    if (b2 && b2->bus)
        pci_window_add(b2->bus, PCI_SPACE_IO, kBandit2Base, 0x800000, 0, 0xFFFF,
                       "PCI I/O (Bandit 2)");
    if (b1 && b1->bus)
        gc_pci_attach(machine, b1->bus, stream);
}

void bandit_add_windows(config_t *machine)
{
    const tnt_board_desc_t *desc = tnt_desc(machine);
    bandit_bridge_t *b1 = find_bridge(machine, kBandit1Base);
    bandit_bridge_t *b2 = find_bridge(machine, kBandit2Base);
    bandit_bridge_t *chaos = find_bridge(machine, kChaosBase);
    if (b1 && b1->bus)
        pci_window_add(b1->bus, PCI_SPACE_MEMORY, 0x80000000, 0x10000000, 0x80000000, 0xFFFFFFFF,
                       "PCI memory (Bandit 1)");
    // The first window ends at $F3FFFFFF, right below Bandit 2's base, and so keeps clear of its
    // registers and I/O space. The second covers $F5000000 to $F5FFFFFF.
    if (desc->network_server) {
        if (b1 && b1->bus)
            pci_window_add(b1->bus, PCI_SPACE_MEMORY, 0xF3020000, 0xFE0000, 0xF3020000, 0xFFFFFFFF,
                           "PCI pass-through memory (Bandit 1)");
        if (b2 && b2->bus)
            pci_window_add(b2->bus, PCI_SPACE_MEMORY, 0xF5000000, 0x1000000, 0xF5000000, 0xFFFFFFFF,
                           "PCI pass-through memory (Bandit 2)");
    }
    // The range at $90000000 has a single owner. A populated video bus takes it, through Chaos's
    // bus if there is one; otherwise it goes to Bandit 2 if present. The choice depends on which
    // devices are seated, so this must run after they are.
    pci_bus_t *video = pci_find_bus(machine->pci, kVideoBus);
    if (video && pci_bus_has_devices(video)) {
        pci_window_add(chaos && chaos->bus ? chaos->bus : video, PCI_SPACE_MEMORY, 0x90000000,
                       0x10000000, 0x90000000, 0xFFFFFFFF, "VCI memory (Chaos)");
    } else if (b2 && b2->bus) {
        pci_window_add(b2->bus, PCI_SPACE_MEMORY, 0x90000000, 0x10000000, 0x90000000, 0xFFFFFFFF,
                       "PCI memory (Bandit 2)");
        // Recorded so that guest code can see the claim in register $48.
        b2->mem2_claimed = 1;
    }
}

void bandit_reset_all(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    for (int i = 0; board && i < board->bridge_count; i++) {
        bandit_bridge_t *b = &board->bridges[i];
        // Returns the guest-writable registers to their starting values. The memory windows and
        // mem2_claimed stay, as they describe the board and not its running state.
        b->config_addr = 0;
        b->mode = BANDIT_MODE_STRAIGHT;
        set_lanes(b);
    }
}

void bandit_apply_lanes(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    // Derives each bus's lane setting from the bridge's mode again, for when the mode was stored
    // directly and not through a configuration write.
    for (int i = 0; board && i < board->bridge_count; i++)
        set_lanes(&board->bridges[i]);
}

void bandit_map_chaos_windows(config_t *machine, bool has_chaos)
{
    // Mapped whether or not the board has Chaos, and ends below Chaos's address register at
    // $F0800000. The upper window, on boards with Chaos only, fills $F1000000 up to Bandit 1's
    // base.
    memory_map_add(machine->memory, kChaosBase, 0x800000, "Chaos window",
                   &chaos_window_ops<kChaosBase>, machine);
    if (has_chaos)
        memory_map_add(machine->memory, 0xF1000000, 0x1000000, "Chaos window hi",
                       &chaos_window_ops<0xF1000000>, machine);
}

void bandit_checkpoint_save(config_t *machine, checkpoint_t *stream)
{
    tnt_board_t *board = tnt_board(machine);
    for (int i = 0; board && i < board->bridge_count; i++) {
        bandit_bridge_t *b = &board->bridges[i];
        // Each bridge adds 8 bytes, address then mode, with no count or name. The restoring
        // machine must therefore have created the same bridges in the same order.
        ckpt_write(stream, &b->config_addr, 4, nullptr, __FILE__, __LINE__);
        ckpt_write(stream, &b->mode, 4, nullptr, __FILE__, __LINE__);
    }
}

bool bandit_checkpoint_restore(config_t *machine, checkpoint_t *stream)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return false;
    // Everything is read into a temporary first, so a failed stream leaves the bridges unchanged.
    uint32_t saved[TNT_MAX_BRIDGES][2];
    for (int i = 0; i < board->bridge_count; i++) {
        ckpt_read(stream, &saved[i][0], 4, nullptr, __FILE__, __LINE__);
        ckpt_read(stream, &saved[i][1], 4, nullptr, __FILE__, __LINE__);
    }
    if (ckpt_failed(stream))
        return false;
    for (int i = 0; i < board->bridge_count; i++) {
        board->bridges[i].config_addr = saved[i][0];
        board->bridges[i].mode = saved[i][1];
    }
    // The modes were stored directly, so the buses would otherwise keep the lanes they had before
    // the restore.
    bandit_apply_lanes(machine);
    return true;
}
