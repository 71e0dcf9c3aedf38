// The PCI bus of the Power Macintosh boards: buses behind host bridges, the
// CPU windows that forward accesses to them, configuration cycles, BAR and
// fixed-region decoding, the byte-lane mode, bus-master DMA and the
// interrupt lines of the devices. It knows no particular card or bridge.
//
// How a board uses it (engine thread only; nothing here locks):
//
//  * Host bridge. The board creates the machine's pci_t (pci.h), then for
//    each bus behind a bridge calls pci_add_bus, opens its CPU windows with
//    pci_window_add (memory or I/O space; the memory map then sends every
//    access in the window to the bus), sets the lane mode with
//    pci_set_byte_lanes whenever its own endian register changes, and may
//    install an unclaimed hook that decides whether an access no device
//    claims raises a bus error. It seats its own PCI functions (itself, the
//    I/O controller) with pci_seat_device; the slot code seats the cards.
//
//  * Configuration cycles. The bridge decodes its own address/data ports
//    (a type-0 address names the device by its IDSEL bit, a type-1 address
//    carries bus and device numbers; the bridge picks the bus with
//    pci_find_bus) and calls pci_config_read for the 32-bit register (held
//    little-endian, as the chip defines it; the bridge picks the byte lanes
//    the CPU asked for) or pci_config_write once per byte written. Empty
//    device numbers, functions other than 0 and device numbers above 31
//    read all ones and ignore writes.
//
//  * A card. Its pci_id_t declares vendor, device, class and the size and
//    kind of each BAR and of its expansion ROM; the standard header
//    (pci_config_read_reg / pci_config_write_reg) answers sizing probes and
//    keeps the registers. The card hands a memory_ops_t per BAR to
//    pci_map_bar (read8..write32 must be filled; peeks and write_line are
//    optional); the bus then calls it with the offset inside the BAR while
//    the guest has programmed the BAR and enabled its space. The card's
//    bar_changed operation hears of every move. Legacy decodes without a BAR
//    (VGA ports) go through pci_claim_fixed_region.
//
//  * Interrupts. pci_irq_assert / pci_irq_deassert reach the board's pci_irq
//    operation with the slot number; board devices (slot 0) are wired by
//    their board directly.
//
//  * DMA. pci_dma_read / pci_dma_write move bytes between guest physical
//    memory and a host buffer, gated by the command register's bus-master
//    bit and lane-adjusted on a reversed bus.
//
//  * Expansion ROM. BAR 6; the slot code maps the card's ROM image there
//    (pci.h) unless the card maps BAR 6 itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"

struct checkpoint_t;
struct config_t;
struct display_t;
struct pci_bus_t;
struct pci_device_t;
struct pci_t;

constexpr int PCI_MAX_BUSES = 4;
constexpr int PCI_MAX_WINDOWS = 4;
constexpr int PCI_FIXED_REGIONS = 2;
constexpr int PCI_DEVICES = 32;
constexpr int PCI_BARS = 7;  // BAR 0..5 and 6, the expansion ROM
constexpr int PCI_ROM_BAR = 6;
constexpr int PCI_DECODE_ENTRIES = PCI_DEVICES * (PCI_BARS + PCI_FIXED_REGIONS);

// Command register bits.
enum : uint16_t {
    PCI_CMD_IO_EN = 0x0001,
    PCI_CMD_MEMORY_EN = 0x0002,
    BUS_MASTER_EN = 0x0004,
};

// BAR kinds (pci_bar_desc_t.kind).
enum : uint32_t {
    PCI_BAR_NONE = 0,
    PCI_BAR_MEMORY = 1,
    PCI_BAR_PREFETCHABLE = 2,
    PCI_BAR_IO = 3,
};

// Window spaces.
enum : uint32_t {
    PCI_SPACE_MEMORY = 0,
    PCI_SPACE_IO = 1,
};

struct pci_bar_desc_t {
    uint32_t size = {};  // a power of two = {}; 0: not implemented
    uint32_t kind = {};  // PCI_BAR_*
};

// The constant identity of a device kind: its type-0 configuration header.
struct pci_id_t {
    uint16_t vendor = {};
    uint16_t device = {};
    uint8_t revision = {};
    uint32_t class_code = {};  // base class 23-16, subclass 15-8, prog-if 7-0
    uint8_t header_type = {};
    uint8_t interrupt_pin = {};      // 0 none, 1 INTA#
    uint16_t writable_command = {};  // command bits the guest may change
    uint16_t fixed_command = {};     // command bits always set
    uint16_t status = {};            // the status register's constant value
    uint32_t capabilities = {};      // the low byte is reported
    pci_bar_desc_t bars[6] = {};
    uint32_t rom_size = {};  // expansion ROM, a power of two; 0: none
};

// The configuration registers a device carries; also the checkpoint block
// "pci.cfg" (36 bytes, little-endian host order).
struct pci_config_regs_t {
    uint16_t command;
    uint16_t status;
    uint8_t cache_line;
    uint8_t latency;
    uint8_t interrupt_line;
    uint8_t reserved;
    uint32_t bar[6];   // as last written by the guest
    uint32_t rom_bar;  // as last written; bit 0 enables decoding
};
static_assert(sizeof(pci_config_regs_t) == 36);

// The operations of a card or board function; every entry may be NULL.
struct pci_card_ops_t {
    void *reserved = {};
    void (*destroy)(pci_device_t *device, config_t *machine) = {};
    void (*reset)(pci_device_t *device, config_t *machine) = {};
    void (*cold_start)(pci_device_t *device, config_t *machine) = {};
    size_t (*get_vram)(pci_device_t *device, uint8_t **vram) = {};
    bool (*config_read)(pci_device_t *device, int reg, uint32_t *value) = {};
    bool (*config_write)(pci_device_t *device, int reg, int lane, uint8_t byte) = {};
    void (*bar_changed)(pci_device_t *device, int bar, uint32_t base, bool decodes) = {};
    void (*frame_tick)(pci_device_t *device, config_t *machine) = {};
    display_t *(*get_display)(pci_device_t *device) = {};
    uint64_t (*framebuffer_base)(pci_device_t *device) = {};
    void (*checkpoint_save)(pci_device_t *device, checkpoint_t *stream) = {};
    void (*checkpoint_load)(pci_device_t *device, checkpoint_t *stream) = {};
    const char *(*name)(pci_device_t *device) = {};
};

struct pci_bar_map_t {
    uint32_t present;  // a handler table is set
    const memory_ops_t *ops;
    void *opaque;
    uint8_t decoding;
    uint32_t base;  // the decoded base while decoding
};

struct pci_fixed_region_t {
    const memory_ops_t *ops;  // NULL: the entry is free
    void *opaque;
    uint32_t space;  // PCI_SPACE_IO, anything else memory
    uint32_t base;
    uint32_t size;
    uint32_t mask;
    uint32_t match;
    uint8_t decoding;
};

// A device on a bus: a slot card (allocated by the slot code) or a board's
// own PCI function (embedded in the board's state, zeroed by it).
struct pci_device_t {
    const pci_card_ops_t *ops;
    const pci_id_t *id;
    pci_bus_t *bus;  // NULL until seated
    uint32_t device_number;
    uint32_t slot;  // 1..15 for a slot card, 0 for a board device
    pci_config_regs_t cfg;
    void *priv;
    uint8_t *rom;  // the expansion-ROM image, owned by the device
    uint64_t rom_size;
    pci_bar_map_t bars[PCI_BARS];
    pci_fixed_region_t fixed[PCI_FIXED_REGIONS];
    uint8_t priv_owned;  // the slot code allocated priv and frees it
};

// One decoded region as a window sees it. A PCI address A hits it when
// A - base < size (unsigned) and (A & mask) == match.
struct pci_decode_entry_t {
    uint32_t base, size, mask, match;
    const memory_ops_t *ops;
    void *opaque;
    uint8_t is_bar;
};

// A CPU address range forwarded to the bus.
struct pci_window_t {
    pci_bus_t *bus;
    uint32_t space;  // PCI_SPACE_*
    uint32_t cpu_base;
    uint32_t size;
    uint32_t pci_base;
    uint32_t mask;  // applied to the window offset before pci_base is added
    char name[32];
    memory_ops_t handlers;
    pci_decode_entry_t decode[PCI_DECODE_ENTRIES];
    int32_t decode_count;
    uint32_t decode_generation;
};

// Decides whether an unclaimed window access raises a bus error.
typedef bool (*pci_unclaimed_hook_t)(void *user, int is_write);

struct pci_bus_t {
    pci_t *owner;
    config_t *machine;
    char name[24];
    int32_t number;
    pci_device_t *devices[PCI_DEVICES];
    uint8_t owned[PCI_DEVICES];  // built and seated by the slot code, which frees it
    pci_window_t windows[PCI_MAX_WINDOWS];
    int32_t window_count;
    uint8_t lanes_reversed;
    pci_unclaimed_hook_t unclaimed_hook;
    void *unclaimed_user;
};

// ---- Buses and windows ------------------------------------------------------

// A new bus of the machine's PCI object ("PCI" for a NULL name); NULL for a
// NULL pci, a fifth bus or no memory.
pci_bus_t *pci_add_bus(pci_t *pci, const char *name, int bus_number);
pci_bus_t *pci_find_bus(pci_t *pci, int bus_number);
// Claims [cpu_base, cpu_base + size) in the memory map for the bus.
void pci_window_add(pci_bus_t *bus, uint32_t space, uint32_t cpu_base, uint32_t size,
                    uint32_t pci_base, uint32_t mask, const char *name);
void pci_set_byte_lanes(pci_bus_t *bus, bool reversed);
bool pci_byte_lanes_reversed(const pci_bus_t *bus);
void pci_set_unclaimed_hook(pci_bus_t *bus, pci_unclaimed_hook_t hook, void *user);
bool pci_bus_has_devices(const pci_bus_t *bus);

// The process-wide count of decode changes.
uint32_t pci_decode_generation(void);
void pci_decode_generation_bump(void);

// ---- Configuration cycles ---------------------------------------------------

// 0xFFFFFFFF for no bus, device number 32 or more, a function other than 0
// or an empty number.
uint32_t pci_config_read(pci_bus_t *bus, int device_number, int function, int reg);
// One byte (lane 0 = bits 0-7 of the register); ignored in the same cases.
void pci_config_write(pci_bus_t *bus, int device_number, int function, int reg, int lane,
                      uint8_t byte);

// ---- Devices ----------------------------------------------------------------

// Sets the device's bus and number and evaluates its decoding; a taken
// number is logged and changes nothing.
void pci_seat_device(pci_bus_t *bus, pci_device_t *device, int device_number);
// BAR 0..6: the handler table the bus calls while the BAR decodes (NULL
// unmaps). Takes effect at the device's next pci_update_decode.
void pci_map_bar(pci_device_t *device, int index, const memory_ops_t *handlers, void *opaque);
// A legacy region that decodes whenever the device's I/O (space
// PCI_SPACE_IO) or memory enable bit is set.
void pci_claim_fixed_region(pci_device_t *device, uint32_t space, uint32_t base, uint32_t size,
                            uint32_t mask, uint32_t match, const memory_ops_t *handlers,
                            void *opaque);
void pci_update_decode(pci_device_t *device);
void pci_redecode_all(pci_t *pci);
// The BAR's base while it decodes (the bus's view), else 0.
uint32_t pci_bar_decoded_base(const pci_device_t *device, int index);
// "device" without a name operation.
const char *pci_device_name(pci_device_t *device);

void pci_irq_assert(pci_device_t *device);
void pci_irq_deassert(pci_device_t *device);

// Bus-master transfers; the number of bytes moved (0 when refused; a
// refused read fills the buffer with 0xFF).
uint32_t pci_dma_read(pci_device_t *device, uint32_t address, uint8_t *buffer, uint32_t length);
uint32_t pci_dma_write(pci_device_t *device, uint32_t address, const uint8_t *buffer,
                       uint32_t length);

// ---- The configuration header -----------------------------------------------

// For index 0..5 the BAR's size, for 6 the expansion ROM's; 0 without an id.
uint32_t pci_bar_size(const pci_device_t *device, int index);
// The programmed base (BAR AND -size); 0 for size 0.
uint32_t pci_bar_base(const pci_device_t *device, int index);
// The BAR decodes now: implemented, its space enabled, base not 0 (and for
// the ROM, its enable bit set).
bool pci_bar_decodes(const pci_device_t *device, int index);
// Clears the 36 register bytes; command = fixed bits, status = the id's.
void pci_config_reset(pci_device_t *device);
uint32_t pci_config_read_reg(pci_device_t *device, int reg);
void pci_config_write_reg(pci_device_t *device, int reg, int lane, uint8_t byte);
