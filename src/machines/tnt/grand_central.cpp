// Grand Central: interrupt sources, the I/O island, the 32-bit register path,
// the PCI function and the machine.gc node.
#include "machines/tnt/grand_central.h"

#include <cstring>

#include "core/checkpoint_record.h"
#include "core/config/machine_model.h"
#include "core/config/machine_node.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/pci/pci.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/scsi/scsi_mesh.h"
#include "core/peripherals/serial/scc.h"
#include "machines/m68k/irqctl.h"
#include "machines/runtime/macio_shared.h"
#include "machines/tnt/tnt_board.h"
#include "machines/tnt/tnt_glue.h"

namespace {

log_category_t *gc_log()
{
    static log_category_t *cat = log_category_get("gc");
    return cat;
}

// Each DBDMA channel has a 256-byte block: ($8B00 - $8000) / $100 = 11 channels, matching
// kDmaSources. This end is exclusive, while the window table's ends are inclusive ($08AFF).
constexpr uint32_t kDbdmaFirst = 0x8000;
constexpr uint32_t kDbdmaEnd = 0x8B00;
// Indexes into the island's devices array. The window table names them and gc_island_build fills
// them, so the two must agree.
constexpr uint8_t kRouteVia = 0;
constexpr uint8_t kRouteScc = 2;
// Sources 0 to 10 are the DMA channels; clear_events lowers their levels on an acknowledge.
constexpr int kDmaSources = 11;
// Has to stay GC_WINDOW_SIZE - 1, the offset mask of the 128 KB window.
constexpr uint32_t kMirror = 0x1FFFF;

gc_state_t *gc_of(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    return board ? &board->gc : nullptr;
}

// The chip's registers are little-endian while the 32-bit path carries the PowerPC's big-endian
// view, so a value is swapped once on its way in or out. A register holding $00000001 reads as
// $01000000.
uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

uint32_t cpu_pc(config_t *machine)
{
    return machine->ppc ? ppc_get_pc(machine->ppc) : 0;
}

// ---- Island windows -----------------------------------------------------------

void unwired_byte_write(uint32_t offset, uint8_t value)
{
    log_printf(gc_log(), 1, "byte write of unwired island offset +$%05X = $%02X", offset, value);
}

// Reads the whole register and picks the byte afterwards, lowest byte at the lowest address, which
// agrees with the swapped 32-bit path. Offset $8105 is channel 1, register $04, bits 8-15.
uint8_t dbdma_byte_read(config_t *machine, uint32_t, uint32_t offset)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board->dbdma)
        return 0;
    uint32_t value = dbdma_read(board->dbdma, (int)((offset - kDbdmaFirst) >> 8), offset & 0xFC);
    return (uint8_t)(value >> 8 * (offset & 3));
}

// Write handler for windows that are read-only by byte: the write is logged and lost. DBDMA
// registers have to be written through gc_write32.
void dropped_write(config_t *, uint32_t, uint32_t offset, uint8_t value)
{
    unwired_byte_write(offset, value);
}

uint8_t scsi0_read(config_t *machine, uint32_t reg, uint32_t)
{
    tnt_board_t *board = tnt_board(machine);
    return board->scsi0 ? scsi_53c96_read(board->scsi0, reg) : 0;
}
uint8_t scsi0_peek(config_t *machine, uint32_t reg, uint32_t)
{
    tnt_board_t *board = tnt_board(machine);
    return board->scsi0 ? scsi_53c96_peek(board->scsi0, reg) : 0;
}
void scsi0_write(config_t *machine, uint32_t reg, uint32_t, uint8_t value)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board->scsi0)
        return;
    // The chip must take the write first, because its request line afterwards decides whether the
    // channel is kicked.
    scsi_53c96_write(board->scsi0, reg, value);
    // A DMA command waits for channel 0, which the guest may have started
    // before it.
    if (board->dbdma && scsi_53c96_drq(board->scsi0) && dbdma_is_running(board->dbdma, 0))
        dbdma_kick(board->dbdma, 0);
}

// Template argument that lets the shared ESCC write handler find this board's DMA adapter. The
// adapter is part of the board record, so the pointer lasts only as long as the board.
escc_dma_t *escc_adapter(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    return board ? &board->escc_dma : nullptr;
}

// Template argument for the shared MESH handlers. Null without a board, and also when the board
// carries no MESH chip.
mesh_t *board_mesh(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    return board ? board->mesh : nullptr;
}

// The same value as the 32-bit BoxID read, one byte at a time with bits 0-7 at the lowest address.
// It is worked out afresh for each byte.
uint8_t boxid_byte_read(config_t *machine, uint32_t, uint32_t offset)
{
    uint8_t byte = (uint8_t)(gc_boxid(machine) >> 8 * (offset & 3));
    log_printf(gc_log(), 3, "BoxID byte read +%u -> $%02X", offset & 3, byte);
    return byte;
}

// This and the next two functions are the claim tests in kWindows. They let one table serve every
// board, since the MACE, MESH and server-only windows depend on the board's description.
bool on_server(config_t *machine)
{
    return tnt_desc(machine)->network_server;
}
bool off_server(config_t *machine)
{
    return !tnt_desc(machine)->network_server;
}
bool with_mesh(config_t *machine)
{
    return tnt_desc(machine)->has_mesh;
}

// Fills the fields that do not vary between rows. Both start and end belong to the window.
constexpr io_island_window_t win(uint32_t start, uint32_t end, const char *name,
                                 io_island_read_fn read, io_island_write_fn write,
                                 io_island_read_fn peek = nullptr,
                                 io_island_claim_fn claim = nullptr, uint8_t route = 0,
                                 uint8_t decode = IO_ISLAND_OFFSET)
{
    return {start, end, route, 0, decode, 0, name, 0, 0, read, write, peek, claim};
}

// Rows run in address order and do not overlap. The interrupt block at $20 and AWACS at $14000
// have no row, because they are handled by the 32-bit path. Rows without handlers name a route to
// a device instead.
constexpr io_island_window_t kWindows[] = {
    win(0x08000, 0x08AFF, "dbdma", dbdma_byte_read, dropped_write),
    win(0x10000, 0x10FFF, "scsi0", scsi0_read, scsi0_write, scsi0_peek, nullptr, 0,
        IO_ISLAND_NIBBLE),
    win(0x11000, 0x11FFF, "mace", tnt_mace_read, tnt_mace_write, tnt_mace_peek, off_server),
    win(0x12000, 0x12FFF, "scc_legacy", nullptr, nullptr, nullptr, nullptr, kRouteScc),
    win(0x13000, 0x13FFF, "escc", macio_escc_read, macio_escc_write<escc_adapter, gc_log>,
        macio_escc_peek),
    win(0x15000, 0x15FFF, "swim3", tnt_swim3_read, tnt_swim3_write, tnt_swim3_peek),
    win(0x16000, 0x17FFF, "via1", nullptr, nullptr, nullptr, nullptr, kRouteVia),
    win(0x18000, 0x18FFF, "mesh", macio_mesh_read<board_mesh>, macio_mesh_write<board_mesh>,
        macio_mesh_peek<board_mesh>, with_mesh),
    win(0x19000, 0x19FFF, "eprom", tnt_eprom_read, tnt_eprom_write, nullptr, on_server),
    win(0x1A000, 0x1AFFF, "boxid", boxid_byte_read, dropped_write),
    win(0x1B000, 0x1BFFF, "radacal", tnt_dac_read, tnt_dac_write, tnt_dac_peek),
    win(0x1C000, 0x1CFFF, "lcd", tnt_lcd_read, tnt_lcd_write, nullptr, on_server),
    win(0x1D000, 0x1DFFF, "nvram_port", gc_nvram_port_read, gc_nvram_port_write),
    win(0x1E000, 0x1EFFF, "breg2", tnt_breg2_read, tnt_breg2_write, nullptr, on_server),
    win(0x1F000, 0x1FFFF, "nvram_data", gc_nvram_data_read, gc_nvram_data_write,
        gc_nvram_data_peek),
    win(0, 0, nullptr, nullptr, nullptr),
};

// ---- Interrupt block ----------------------------------------------------------

macio_irq_bank_t bank_of(gc_state_t *gc)
{
    // These are pointers, not copies: the shared bank code changes gc_state_t in place.
    return {&gc->events, &gc->mask, &gc->levels, &gc->latch, &gc->clear_mode};
}

// Serves both acknowledge registers; v has a 1 for each source to clear. With v = $00000005 and
// levels = $00000004 the loop lowers source 2 only, as source 0 is already low. Sources 11 to 31
// keep their levels here.
void clear_events(config_t *machine, gc_state_t *gc, uint32_t v, bool select_mode)
{
    macio_irq_bank_clear(bank_of(gc), v, select_mode);
    log_printf(gc_log(), 3, "clear $%08X -> events $%08X (mode %d)", v, gc->events, gc->clear_mode);
    // A channel's acknowledge drops its source, so its next interrupt is a
    // new rising edge.
    for (int n = 0; n < kDmaSources; n++)
        if ((v >> n & 1) && (gc->levels >> n & 1))
            gc_set_source(machine, n, 0);
}

void mask_write(config_t *machine, gc_state_t *gc, uint32_t v)
{
    macio_irq_bank_mask(bank_of(gc), v);
    log_printf(gc_log(), 3, "mask = $%08X (pc=%08X)", v, cpu_pc(machine));
}

// Apart from the log, reading changes nothing and acknowledges nothing, which is why long_read can
// come here for a peek as well.
uint32_t int_read(config_t *machine, gc_state_t *gc, uint32_t offset)
{
    log_printf(gc_log(), 4, "int read +$%02X (events=$%08X levels=$%08X mask=$%08X latch=$%08X)",
               offset, gc->events, gc->levels, gc->mask, gc->latch);
    (void)machine;
    switch (offset) {
    case 0x20:
        return swap32(gc->events);
    case 0x24:
        return swap32(gc->mask);
    // The second acknowledge register has nothing to read back. It gets its own case so that
    // reading it is not logged as unwired.
    case 0x28:
        return 0;
    case 0x2C:
        return swap32(gc->levels);
    // Offsets inside the block that are not one of the four registers, such as $21, end up here
    // too.
    default:
        log_printf(gc_log(), 2, "interrupt-block read of unwired +$%02X", offset);
        return 0;
    }
}

void int_write(config_t *machine, gc_state_t *gc, uint32_t offset, uint32_t value)
{
    // Swapped once here, so the cases below work on bit numbers that equal source numbers.
    uint32_t v = swap32(value);
    switch (offset) {
    case 0x20:
        clear_events(machine, gc, v, false);
        break;
    case 0x24:
        mask_write(machine, gc, v);
        break;
    // Takes the same bits as $20, but this is the only register that passes select_mode to the
    // bank.
    case 0x28:
        clear_events(machine, gc, v, true);
        break;
    // Levels follow the devices through gc_set_source, so the guest cannot write them.
    case 0x2C:
        log_printf(gc_log(), 2, "write to read-only Levels ($%08X) ignored", v);
        break;
    default:
        log_printf(gc_log(), 2, "interrupt-block write of unwired +$%02X = $%08X", offset, value);
        break;
    }
    // A new mask or a cleared source can move the CPU line without any device changing, so the
    // line is worked out again after every write to the block, ignored ones included.
    gc_update_cpu_irq(machine);
}

// 32-bit reads bypass the island table, so each range is decoded here. Results are in the CPU's
// byte order. Only the GBUS and NVRAM ranges look at peek.
uint32_t long_read(config_t *machine, uint32_t offset, bool peek)
{
    gc_state_t *gc = gc_of(machine);
    tnt_board_t *board = tnt_board(machine);
    if (!gc)
        return 0;
    bool server = tnt_desc(machine)->network_server;
    if (offset >= 0x20 && offset <= 0x2F)
        return int_read(machine, gc, offset);
    // The 256-byte block gives the channel and the rest the register: $8204 is channel 2, register
    // $04. A board without a DBDMA reads 0 and logs nothing.
    if (offset >= kDbdmaFirst && offset < kDbdmaEnd)
        return board->dbdma ? swap32(dbdma_read(board->dbdma, (int)((offset - kDbdmaFirst) >> 8),
                                                offset & 0xFF))
                            : 0;
    if (offset >= 0x14000 && offset <= 0x14FFF)
        return swap32(tnt_awacs_read32(machine, offset - 0x14000));
    // Any offset in the 4 KB window returns the same word.
    if (offset >= 0x1A000 && offset <= 0x1AFFF) {
        uint32_t value = swap32(gc_boxid(machine));
        log_printf(gc_log(), 3, "BoxID read -> $%08X", value);
        return value;
    }
    // On other boards these ranges fall through to the unwired log line and read 0.
    if (server &&
        ((offset >= 0x19000 && offset <= 0x19FFF) || (offset >= 0x1E000 && offset <= 0x1EFFF)))
        return tnt_gbus_read32(machine, offset, peek);
    // The cell's byte goes to bits 24-31, the lane of the word's own address on a big-endian bus.
    // Offset $1F010 is cell 1; $1F014 is off centre, so it reads $FF000000.
    if (server && offset >= 0x1F000 && offset <= 0x1FFFF) {
        uint32_t reg = offset - 0x1F000;
        uint8_t cell = peek ? gc_nvram_data_peek(machine, reg, offset)
                            : gc_nvram_data_read(machine, reg, offset);
        return (uint32_t)cell << 24;
    }
    log_printf(gc_log(), 1, "long read of unwired island offset +$%05X", offset);
    return 0;
}

// ---- machine.gc ---------------------------------------------------------------

gc_state_t *node_gc(void *chip)
{
    return gc_of(static_cast<config_t *>(chip));
}

// Counts a source that is high now as well as one whose edge is still held, whether or not the
// mask lets it through.
uint32_t ops_pending(void *chip)
{
    gc_state_t *gc = node_gc(chip);
    return gc ? gc->levels | gc->events : 0;
}
uint32_t ops_enabled(void *chip)
{
    gc_state_t *gc = node_gc(chip);
    return gc ? gc->mask : 0;
}
uint32_t ops_active(void *chip)
{
    gc_state_t *gc = node_gc(chip);
    if (!gc)
        return 0;
    return gc->mask & (gc->clear_mode == 1 ? gc->latch : gc->levels | gc->events);
}
// The PowerPC has a single external interrupt line, so the level is just 0 or 1.
int ops_ipl(void *chip)
{
    return ops_active(chip) ? 1 : 0;
}

constexpr irqctl_ops_t kIrqOps = {"Grand Central", ops_pending, ops_enabled, ops_active,
                                  ops_ipl,         nullptr,     nullptr,     0};

// One getter for four registers: the field is a template argument, so each attribute gets its own
// function. A machine without a board reads 0.
template <uint32_t gc_state_t::*Field>
void get_word(value_t *out, obj_node_t *node, const obj_member_t *)
{
    gc_state_t *gc = node_gc(obj_data(node));
    *out = val_uint(4, gc ? gc->*Field : 0);
    out->flags |= VF_HEX;
}

void get_clear_mode(value_t *out, obj_node_t *node, const obj_member_t *)
{
    gc_state_t *gc = node_gc(obj_data(node));
    *out = val_uint(1, gc ? gc->clear_mode : 0);
}

// None of these has a setter, so they only observe the interrupt state. The words come in host
// order, without the swap the guest sees.
constexpr obj_member_t kOwn[] = {
    obj_attr("events", "Edge-latched source rising edges (write-1-to-clear in mode 0)", VK_UINT, 4,
             get_word<&gc_state_t::events>, nullptr, 0, 0, VF_HEX),
    obj_attr("source_levels", "Live source picture, never latched", VK_UINT, 4,
             get_word<&gc_state_t::levels>, nullptr, 0, 0, VF_HEX),
    obj_attr("mask", "Per-source enables", VK_UINT, 4, get_word<&gc_state_t::mask>, nullptr, 0, 0,
             VF_HEX),
    obj_attr("latch", "Mode-1 per-source output latch", VK_UINT, 4, get_word<&gc_state_t::latch>,
             nullptr, 0, 0, VF_HEX),
    obj_attr("clear_mode",
             "0 = power-on ((events|levels) & mask); 1 = NanoKernel acknowledge (latch & mask)",
             VK_UINT, 1, get_clear_mode),
};

// kGcClass keeps a pointer into this table, so the table must be defined first and live as long as
// the class.
const auto kMembers = irqctl_table(&kIrqOps, kOwn);
const obj_class_t kGcClass = {
    .name = "irq_controller",
    .members = kMembers.data(),
    .count = kMembers.size(),
    .doc = "Grand Central, the PCI Power Mac I/O controller: interrupt state",
};

// ---- The PCI function ---------------------------------------------------------

const pci_id_t kGcId = {
    .vendor = 0x106B,
    .device = 0x0002,
    .revision = 2,
    .class_code = 0xFF0000,
    .writable_command = 0x0007,
};

const char *gc_name(pci_device_t *)
{
    return "Grand Central";
}

const pci_card_ops_t kGcOps = {.name = gc_name};

}  // namespace

// Sets one source's level, both for devices and for clear_events. The range check keeps 1u << n
// defined; a bad number is dropped without a log line.
void gc_set_source(config_t *machine, int n, int level)
{
    gc_state_t *gc = gc_of(machine);
    if (!gc || n < 0 || n >= GC_SOURCES)
        return;
    // The log line depends on the bank's result, but the CPU line is refreshed either way.
    if (macio_irq_bank_set(bank_of(gc), 1u << n, level))
        log_printf(gc_log(), 3, "source %d %s (events=$%08X levels=$%08X mask=$%08X latch=$%08X)",
                   n, level ? "asserted" : "cleared", gc->events, gc->levels, gc->mask, gc->latch);
    gc_update_cpu_irq(machine);
}

void gc_update_cpu_irq(config_t *machine)
{
    gc_state_t *gc = gc_of(machine);
    // Without a CPU there is no line to drive; the bank's state simply stays as it is.
    if (!gc || !machine->ppc)
        return;
    uint32_t pending = gc->mask & (gc->clear_mode == 1 ? gc->latch : gc->events);
    ext_irq(machine->ppc, pending ? 1 : 0);
}

// Clears the interrupt registers and the bank number but leaves the nvram array alone, since
// battery-backed contents survive a reset.
void gc_irq_reset(config_t *machine)
{
    gc_state_t *gc = gc_of(machine);
    if (!gc)
        return;
    gc->events = gc->mask = gc->levels = gc->latch = 0;
    gc->clear_mode = 0;
    gc->nvram_bank = 0;
}

// Built on each call from the board's base value, the cards present and, on a Network Server, the
// front panel. Nothing is cached, so a changed card or key shows in the next read.
uint32_t gc_boxid(config_t *machine)
{
    const tnt_board_desc_t *desc = tnt_desc(machine);
    uint32_t boxid = desc->boxid_base;
    const model_pci_slot_t *slot = machine->model ? machine->model->pci_slots : nullptr;
    // A slot number of 0 ends the list. Slot n sets bit n - 1 when it is an open slot with a card
    // in it, so cards in slots 1 and 3 add $05. Bits are only added to the base, never removed.
    for (; slot && slot->slot; slot++)
        if (slot->slot >= 1 && slot->slot <= 6 && slot->kind == MODEL_PCI_OPEN && machine->pci &&
            pci_card_at(machine->pci, (int)slot->slot))
            boxid |= 1u << (slot->slot - 1);
    if (desc->network_server) {
        // The stored position counts from 0, so position 2 gives 3 << 13 = $6000, and a second
        // supply makes it $E000.
        tnt_board_t *board = tnt_board(machine);
        // The keyswitch's three positions read 1 to 3 in bits 13-14.
        if (board)
            boxid |= (board->gbus.keyswitch + 1u) << 13 | (board->gbus.two_supplies ? 0x8000u : 0);
    }
    return boxid;
}

// The windows are set up first, then the devices behind the routes, and the check comes last so
// that it sees the finished island.
void gc_island_build(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return;
    io_island_t *island = &board->gc_island;
    io_island_build(island, machine, kWindows, kMirror, 0x00);
    io_island_finalize(island);
    // The VIA and the SCC must already exist when this runs: their pointers are copied now, and a
    // chip created later would not be reached through its route.
    if (machine->via1)
        island->devices[kRouteVia] = {via_memory_ops(), machine->via1};
    if (machine->scc)
        island->devices[kRouteScc] = {scc_memory_ops(), machine->scc};
    io_island_check_windows(island, machine->model ? machine->model->id : "tnt");
}

void gc_pci_attach(config_t *machine, pci_bus_t *bus, checkpoint_t *stream)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board || !bus)
        return;
    // The device is part of the board record. Its ops and id are set before the config reset and
    // the seating, so both work on a complete device.
    pci_device_t *dev = &board->gc_pci;
    dev->ops = &kGcOps;
    dev->id = &kGcId;
    pci_config_reset(dev);
    pci_seat_device(bus, dev, 16);
    pci_board_device_part(machine, stream, dev, "pci.gc");
}

// Does nothing unless both the SCC and the DBDMA exist, so it has to run after they are created.
void gc_escc_dma_attach(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    if (board && machine->scc && board->dbdma)
        escc_dbdma_attach(&board->escc_dma, machine->scc, board->dbdma, 4, 5);
}

// An existing gc_node makes a second call do nothing. The NVRAM node is made only when the gc node
// was, so the two normally come as a pair.
void gc_objects_attach(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board || board->gc_node)
        return;
    board->gc_node = obj_new_child(machine_node(), &kGcClass, machine, "gc", nullptr, 45);
    if (board->gc_node)
        board->nvram_node = gc_nvram_node_create(machine, machine_node());
}

// Frees the nodes in the reverse order of their creation. Both hold the machine as data, so this
// has to run before the machine goes away.
void gc_objects_detach(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return;
    obj_free_treep(&board->nvram_node);
    obj_free_treep(&board->gc_node);
}

// Byte accesses find their handler through the island table, unlike the 32-bit accesses, which are
// decoded in long_read and gc_write32.
uint8_t gc_read8(config_t *machine, uint32_t offset)
{
    tnt_board_t *board = tnt_board(machine);
    return board ? io_island_read8(&board->gc_island, offset) : 0;
}

uint8_t gc_peek8(config_t *machine, uint32_t offset)
{
    tnt_board_t *board = tnt_board(machine);
    return board ? io_island_peek8(&board->gc_island, offset) : 0;
}

void gc_write8(config_t *machine, uint32_t offset, uint8_t value)
{
    tnt_board_t *board = tnt_board(machine);
    if (board)
        io_island_write8(&board->gc_island, offset, value);
}

uint32_t gc_read32(config_t *machine, uint32_t offset)
{
    return long_read(machine, offset, false);
}

uint32_t gc_peek32(config_t *machine, uint32_t offset)
{
    return long_read(machine, offset, true);
}

// Values for the DBDMA and AWACS registers are swapped here, while int_write does its own swap and
// so gets the raw value. BoxID cannot be written and ends in the unwired log line.
void gc_write32(config_t *machine, uint32_t offset, uint32_t value)
{
    gc_state_t *gc = gc_of(machine);
    tnt_board_t *board = tnt_board(machine);
    if (!gc)
        return;
    if (offset >= 0x20 && offset <= 0x2F) {
        int_write(machine, gc, offset, value);
    } else if (offset >= kDbdmaFirst && offset < kDbdmaEnd) {
        if (board->dbdma)
            dbdma_write(board->dbdma, (int)((offset - kDbdmaFirst) >> 8), offset & 0xFF,
                        swap32(value));
    } else if (offset >= 0x14000 && offset <= 0x14FFF) {
        tnt_awacs_write32(machine, offset - 0x14000, swap32(value));
    } else if (offset >= 0x1D000 && offset <= 0x1DFFF) {
        // The byte at the word's own address is bits 24-31, so $98000000 selects bank $98, just as
        // a byte write of $98 at $1D000 does.
        gc->nvram_bank = (uint8_t)(value >> 24);
    } else {
        log_printf(gc_log(), 1, "long write of unwired island offset +$%05X = $%08X", offset,
                   value);
    }
}

// The struct itself is the record, so changing its layout changes the checkpoint format. Its size
// is 4 * 4 + 2 + 8192 + 2 = 8212 bytes, with the last two named as padding.
void gc_checkpoint_save(config_t *machine, checkpoint_t *stream)
{
    if (gc_state_t *gc = gc_of(machine))
        ckpt_write(stream, gc, sizeof *gc, nullptr, __FILE__, __LINE__);
}

bool gc_checkpoint_restore(config_t *machine, checkpoint_t *stream)
{
    gc_state_t *gc = gc_of(machine);
    if (!gc)
        return false;
    // Looks at the saved record, not the live one. The rest of the code only compares clear_mode
    // with 1, so any other stray value would quietly act as mode 0.
    auto fits = [](const gc_state_t &saved) {
        if (saved.clear_mode <= 1)
            return true;
        log_printf(gc_log(), 0,
                   "Error: Grand Central checkpoint holds interrupt mode %u; refusing the restore",
                   saved.clear_mode);
        return false;
    };
    return ckpt_restore_record(stream, gc, sizeof *gc, nullptr, fits, __FILE__, __LINE__);
}
