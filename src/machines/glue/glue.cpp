/*
 * Builds and runs the GLUE boards: Macintosh II, II FDHD, IIx, IIcx and SE/30. One set of
 * operations serves them all; a glue_desc_t picked by the model row supplies the hooks where they
 * differ. glue_create makes the core, the VIAs, the devices and the I/O island in turn, then lays
 * out the page table and, on a board without an MMU, starts the AMU that switches between 24-bit
 * and 32-bit addressing. At run time VIA port writes drive the floppy, overlay, ADB, RTC and AMU,
 * while slot interrupts meet in one mask that feeds VIA2.
 */
#include "machines/glue/glue.h"

#include <cstdlib>
#include <cstring>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/nubus/cards/se30_video.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/sound/asc.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"
#include "machines/runtime/mmu_checkpoint.h"

namespace {

constexpr uint32_t kRomBase = 0x40000000;
constexpr uint32_t kIoBase = 0x50000000;
constexpr uint32_t kIoSize = 0x10000000;
// The AMU rewrites the upper half of the 24-bit space, $800000 to $FFFFFF. RAM below it is reached
// the same way in both modes.
constexpr uint32_t kAmuFirst = 0x800000;
constexpr uint32_t kAmuPages = 0x800000 >> MEMORY_PAGE_SHIFT;
constexpr uint32_t kTtTransparent = 0xF00F8043;
constexpr uint32_t kMB = 1024 * 1024;

// These values index the island's device array: build_island fills the slot that a row of kWindows
// names, so both must use the same constant.
enum : uint8_t { kRouteVia1, kRouteVia2, kRouteScc, kRouteScsi, kRouteAsc, kRouteFloppy };

// The high half holds the write offset and the low half the read offset, so every address in a
// fixed window reaches the same register pair.
constexpr uint32_t kScsiFixed = 0x201u << 16;  // reads offset 0, writes offset $201

// Offsets are within the 128 KB island. The empty row ends the table and must stay last. The 5380
// appears three times: once with its registers selected by offset, and twice through a fixed
// register pair.
constexpr io_island_window_t kWindows[] = {
    {0x00000, 0x01FFF, kRouteVia1, 16, IO_ISLAND_EVEN, 0, "via1", 1},
    {0x02000, 0x03FFF, kRouteVia2, 16, IO_ISLAND_EVEN, 0, "via2", 1},
    {0x04000, 0x05FFF, kRouteScc, 2, IO_ISLAND_OFFSET, 0, "scc", 0},
    {0x06000, 0x07FFF, kRouteScsi, 2, IO_ISLAND_FIXED, kScsiFixed, "scsi_drq", 0},
    {0x10000, 0x11FFF, kRouteScsi, 2, IO_ISLAND_OFFSET, 0, "scsi_reg", 0},
    {0x12000, 0x13FFF, kRouteScsi, 2, IO_ISLAND_FIXED, kScsiFixed, "scsi_blind", 0},
    {0x14000, 0x15FFF, kRouteAsc, 2, IO_ISLAND_OFFSET, 0, "asc", 0},
    {0x16000, 0x17FFF, kRouteFloppy, 2, IO_ISLAND_VIA, 0, "swim", 0},
    {},
};

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

log_category_t *system_log(void)
{
    static log_category_t *cat = log_category_get("system");
    return cat;
}

glue_board_t *board(config_t *m)
{
    return static_cast<glue_board_t *>(m->board);
}

// Never returns null: a model row without a board descriptor gets an all-zero one, so callers test
// only the single hook they need.
const glue_desc_t *desc(const config_t *m)
{
    static const glue_desc_t none = {};
    const auto *d = static_cast<const glue_desc_t *>(m->model->board);
    return d ? d : &none;
}

const m68k_island_desc_t *island_desc(const config_t *m)
{
    const glue_desc_t *d = desc(m);
    return d->island ? d->island : &glue_island;
}

// ---- Per-model hooks

void after_vias_ii(config_t *, via_t *via1)
{
    // VIA1 PA6 and VIA2 PB3 are levels software can read to tell these models apart. PB3 is not
    // set here because on this board it is the AMU mode output, see glue_amu_port_out.
    via_set_input_pin(via1, 0, 6, 0);
}

void after_vias_iix(config_t *m, via_t *via1)
{
    via_set_input_pin(via1, 0, 6, 0);
    via_set_input_pin(m->via2, 1, 3, 0);
}

void after_vias_iicx(config_t *m, via_t *)
{
    // The high level on PB3 is what differs from the IIx, which ties it low. VIA1 PA6 is left
    // alone.
    via_set_input_pin(m->via2, 1, 3, 1);
}

void after_vias_se30(config_t *m, via_t *)
{
    via_set_input_pin(m->via2, 1, 3, 0);
    via_set_input_pin(m->via2, 1, 6, 0);
}

// Each after_map hook runs this last, since the overlay must lie on top of the RAM already mapped
// at address 0.
void overlay_start(config_t *m)
{
    glue_board_t *b = board(m);
    rom_overlay_init(&b->overlay, m, m->model->name);
    rom_overlay_on(&b->overlay);
}

void host_pages(config_t *m)
{
    if (board(m)->mmu)
        mmu_foreach_host_page(board(m)->mmu, memory_map_ram_page, true);
}

void after_map_plain(config_t *m)
{
    host_pages(m);
    overlay_start(m);
}

void after_map_direct(config_t *m)
{
    host_pages(m);
    glue_map_direct_regions(m);
    overlay_start(m);
}

// Maps a host page only where the table has an entry without device operations. A page owned by a
// device, such as the I/O island, keeps its handlers; mapping over it would turn register accesses
// into plain memory accesses.
void map_unclaimed_page(uint32_t page, uint8_t *host, bool writable)
{
    const memory_page_t *entry = memory_page_entry(page);
    if (entry && !entry->ops)
        memory_map_ram_page(page, host, writable);
}

// ---- SE/30 built-in video

constexpr uint32_t kSe30Vram = 0xFEE00000;
constexpr uint32_t kSe30VramLow = 0xFE000000;
constexpr uint32_t kSe30Vrom = 0xFEFF8000;
constexpr uint32_t kSe30VromSize = 0x8000;
// The slot line is released 15.7 microseconds after the frame hook ran, unless a write of 1 to
// VIA1 PB6 has released it earlier.
constexpr uint64_t kVblPulseNs = 15700;

// Index 5 is slot $E, where the built-in video sits. Running after the line was already released
// does no harm, as clearing a clear bit leaves the mask as it was.
void vbl_slot_deassert(void *owner, uint64_t)
{
    glue_slot_irq(static_cast<config_t *>(owner), 5, 0);
}

void after_core_se30(config_t *m)
{
    scheduler_register_event_type(m->scheduler, "se30", m, "vbl_slot_deassert", vbl_slot_deassert);
}

// Uses the pointers that se30_host_regions stored, so that hook has to run first. Without a video
// card both pointers are null and just the overlay is started.
void after_map_se30(config_t *m)
{
    glue_board_t *b = board(m);
    uint32_t vram_pages = SE30_VRAM_SIZE >> MEMORY_PAGE_SHIFT;
    if (b->se30_vram) {
        // The page count exceeds what the video RAM needs to fill, so the same memory repeats
        // through the 0x100 pages. The second mapping below shows it once more, at $FE000000.
        board_map_pages(kSe30Vram >> MEMORY_PAGE_SHIFT, 0x100, b->se30_vram, vram_pages,
                        memory_map_ram_page, true);
        board_map_pages(kSe30VramLow >> MEMORY_PAGE_SHIFT, vram_pages, b->se30_vram, vram_pages,
                        memory_map_ram_page, true);
    }
    if (b->se30_vrom)
        board_map_pages(kSe30Vrom >> MEMORY_PAGE_SHIFT, kSe30VromSize >> MEMORY_PAGE_SHIFT,
                        b->se30_vrom, kSe30VromSize >> MEMORY_PAGE_SHIFT, memory_map_ram_page,
                        false);
    overlay_start(m);
}

// ---- Memory map

void map_memory(config_t *m)
{
    memory_t *mem = m->memory;
    uint32_t ram = m->ram_size;
    uint8_t *base = memory_buffer_ptr(mem, 0);
    // RAM of 1, 4 or 16 MB appears once; other sizes appear twice in a row. With 8 MB the span is
    // 16 MB, and address $800000 reaches the same byte as address 0.
    bool once = ram == 1 * kMB || ram == 4 * kMB || ram == 16 * kMB;
    // Doubling in 64 bits matters: 2 GB doubled in 32 bits would wrap to 0 and map nothing.
    uint64_t span = once ? ram : 2ull * ram;
    uint32_t ram_pages = ram >> MEMORY_PAGE_SHIFT;
    board_map_pages(0, (uint32_t)(span >> MEMORY_PAGE_SHIFT), base, ram_pages, memory_map_ram_page,
                    true);
    uint32_t rom_pages = memory_rom_size(mem) >> MEMORY_PAGE_SHIFT;
    // The ROM fills the whole 256 MB between its base and the I/O base by repetition, mapped
    // read-only.
    board_map_pages(kRomBase >> MEMORY_PAGE_SHIFT, (kIoBase - kRomBase) >> MEMORY_PAGE_SHIFT,
                    memory_rom_ptr(mem), rom_pages, memory_map_ram_page, false);
    glue_board_t *b = board(m);
    memory_map_add(mem, kIoBase, kIoSize, "I/O", &b->island_ops, &b->island);
}

void build_island(config_t *m)
{
    glue_board_t *b = board(m);
    // The device table takes copies of the pointers, so this must follow build_devices. A device
    // that was not built gets a null operations pointer.
    m68k_board_io_island_init(&b->island, m, island_desc(m));
    io_island_device_t *dev = b->island.devices;
    dev[kRouteVia1] = {via_memory_ops(), m->via1};
    dev[kRouteVia2] = {via_memory_ops(), m->via2};
    dev[kRouteScc] = {m->scc ? scc_memory_ops() : nullptr, m->scc};
    dev[kRouteScsi] = {m->scsi1 ? scsi_5380_mmio_ops(m->scsi1) : nullptr, m->scsi1};
    dev[kRouteAsc] = {b->asc ? asc_memory_ops(b->asc) : nullptr, b->asc};
    dev[kRouteFloppy] = {floppy_mmio_ops(m->floppy), m->floppy};
    if (!m->via1)
        dev[kRouteVia1] = {};
    if (!m->via2)
        dev[kRouteVia2] = {};
    io_island_handlers_init(&b->island_ops);
}

void build_devices(config_t *m, checkpoint_t *stream)
{
    glue_board_t *b = board(m);
    // The parts are read from the stream in the order in which they are built here, and registered
    // for saving in that same order. Moving a block changes the checkpoint layout.
    machine_parts_begin(&m->parts, stream, "adb");
    m->adb = adb_init(m->via1, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);

    // The images have to exist before the drives: floppy_init is handed m->images further down.
    machine_checkpoint_images(m, stream);

    m68k_board_build_scsi_5380(m, stream);
    if (m->scsi1)
        scsi_5380_set_via(m->scsi1, m->via2);

    machine_parts_begin(&m->parts, stream, "asc");
    b->asc = asc_init(nullptr, m->scheduler, stream);
    if (b->asc) {
        asc_attach_via(b->asc, m->via2);
        asc_set_mono_mix(b->asc, island_desc(m)->flag);
    }
    machine_parts_register(&m->parts, stream, "asc", machine_save_asc, b->asc);

    machine_parts_begin(&m->parts, stream, "floppy");
    // The exclusive-or turns the descriptor's iwm flag into the controller type: 1 gives 0 and 0
    // gives 1. The flag must therefore be exactly 0 or 1.
    m->floppy =
        floppy_init(desc(m)->iwm ^ 1u, m->scheduler, machine_floppy_count(m), stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);
}

void empty_shift_out(void *, uint8_t) {}

// The page entries a 24-bit page stands for: ROM, NuBus slot spaces, I/O.
uint32_t amu_source_page(uint32_t page)
{
    // Only pages from $800000 to $FFFFFF are valid input. Examples: $812000 becomes $40812000 in
    // ROM, $9A0000 becomes $F90A0000 in slot 9, and $F02000 becomes $50F02000 in I/O.
    uint32_t address = page << MEMORY_PAGE_SHIFT;
    uint32_t nibble = address >> 20;
    uint32_t low = address & 0xFFFFF;
    if (nibble == 0x8)
        return (kRomBase + 0x800000 + low) >> MEMORY_PAGE_SHIFT;
    if (nibble == 0xF)
        return (kIoBase + 0xF00000 + low) >> MEMORY_PAGE_SHIFT;
    return ((0xF0u | nibble) << 24 | low) >> MEMORY_PAGE_SHIFT;
}

}  // namespace

// ---- Descriptors ---------------------------------------------------------------

const m68k_island_desc_t glue_island = {"GLUE",     kRomBase,   kIoBase, kWindows, 0x1FFFF, 0xFF,
                                        0xF9000000, 0xFEFFFFFF, 0,       0,        0};
// The bus error window stops at $FDFFFFFF, one slot short of glue_island's, because slot $E holds
// the built-in video RAM and ROM.
const m68k_island_desc_t glue_island_se30 = {
    "GLUE", kRomBase, kIoBase, kWindows, 0x1FFFF, 0xFF, 0xF9000000, 0xFDFFFFFF, 0, 0, 1};

// The initializers are positional, so a hook in the wrong place can still compile when the
// signatures match. This row and the FDHD one install glue_amu_port_out on VIA2; they differ in
// the iwm flag and the name.
const glue_desc_t glue_desc_macii = {&glue_island,
                                     glue_via1_port_out,
                                     nullptr,
                                     glue_amu_port_out,
                                     empty_shift_out,
                                     after_vias_ii,
                                     after_map_direct,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     1,
                                     "Macintosh II"};
const glue_desc_t glue_desc_maciifdhd = {&glue_island,
                                         glue_via1_port_out,
                                         nullptr,
                                         glue_amu_port_out,
                                         empty_shift_out,
                                         after_vias_ii,
                                         after_map_direct,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         0,
                                         "Macintosh II FDHD"};
const glue_desc_t glue_desc_iix = {&glue_island,
                                   glue_via1_port_out,
                                   nullptr,
                                   nullptr,
                                   empty_shift_out,
                                   after_vias_iix,
                                   after_map_plain,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   0,
                                   "Macintosh IIx"};
const glue_desc_t glue_desc_iicx = {&glue_island,
                                    glue_via1_port_out,
                                    nullptr,
                                    iicx_via2_port_out,
                                    empty_shift_out,
                                    after_vias_iicx,
                                    after_map_plain,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    0,
                                    "Macintosh IIcx"};
// The one row with its own core, host region and frame hooks, all of them serving the built-in
// video.
const glue_desc_t glue_desc_se30 = {&glue_island_se30,
                                    se30_via1_port_out,
                                    nullptr,
                                    nullptr,
                                    empty_shift_out,
                                    after_vias_se30,
                                    after_map_se30,
                                    after_core_se30,
                                    se30_host_regions,
                                    se30_frame_hook,
                                    0,
                                    "Macintosh SE/30"};

// ---- Operations ------------------------------------------------------------------

int glue_create(config_t *m, checkpoint_t *stream)
{
    const glue_desc_t *d = desc(m);
    const m68k_island_desc_t *island = island_desc(m);
    // Zeroed memory is relied on: callbacks that fire during construction test board fields for
    // null to see whether a part exists yet. A failing return further down frees nothing here.
    m->board = std::calloc(1, sizeof(glue_board_t));
    if (!m->board) {
        log_printf(system_log(), 0, "Error: out of memory allocating the machine state for %s",
                   m->model->name);
        return -1;
    }
    glue_board_t *b = board(m);
    if (m68k_board_build_core(m, island, stream) < 0)
        return -1;
    if (d->after_core)
        d->after_core(m);
    machine_checkpoint_irq(m, stream);
    m68k_board_build_serial(m, stream, nullptr);

    m->via1 = m68k_board_build_via(m, stream, "via1", d->via1_port_out, d->via1_shift_out,
                                   m68k_board_via1_irq);
    m->via2 = m68k_board_build_via(m, stream, "via2", d->via2_port_out, d->via2_shift_out,
                                   m68k_board_via2_irq);
    // The slot mask is not saved by itself; on a restore it is rebuilt from the VIA2 input pins.
    if (stream && m->via2)
        b->slot_irq = nubus_slot_irq_mask_from_via(m->via2);
    rtc_attach_via(m->rtc, m->via1);
    if (d->after_vias && m->via1 && m->via2)
        d->after_vias(m, m->via1);

    build_devices(m, stream);
    build_island(m);

    // Even a board without an MMU gets an object here, with kind MMU_KIND_NONE. That kind is what
    // calls for an AMU, so a null result is a failure and not a machine without translation.
    b->mmu = m68k_board_build_pmmu(m, kRomBase, kIoBase);
    if (!b->mmu)
        return -1;
    if (b->mmu->kind == MMU_KIND_NONE) {
        b->amu =
            amu_new(m, memory_bus_error_window(island->bus_error_first, island->bus_error_last));
        if (!b->amu) {
            log_printf(system_log(), 0, "Error: out of memory allocating the AMU for %s",
                       m->model->name);
            return -1;
        }
    } else if (m->model->cpu == CPU_68030) {
        b->mmu->tt0 = kTtTransparent;
        b->mmu->tt1 = kTtTransparent;
    }

    m->nubus = nubus_init(m, m->model->nubus_slots, stream);
    // Needs m->nubus, and must precede the mapping step, which reads the host pointers it stores.
    if (d->host_regions)
        d->host_regions(m);

    map_memory(m);
    if (d->after_map)
        d->after_map(m);
    else
        overlay_start(m);
    // Must come after all mapping, because 24-bit mode copies page entries that have to be in
    // place by then. A null AMU is ignored.
    amu_start(b->amu);
    machine_checkpoint_mmu(m, stream, b->mmu, m->via1, m->via2);
    if (!stream && m->via1)
        via_set_control_line(m->via1, 0, 0, 1);  // the tick line rests high
    // A new machine starts with every slot line released. A restored one keeps the levels held in
    // its VIA.
    if (!stream && m->via2)
        nubus_slot_irq_restore(m->via2, 0);
    m68k_board_finish(m, stream, &b->island);
    return 0;
}

void glue_reset_devices(config_t *m)
{
    glue_board_t *b = board(m);
    m68k_board_reset_devices(m, b ? &b->overlay : nullptr);
}

void glue_teardown(config_t *m)
{
    // The board is null when glue_create failed on its first allocation; the common teardown still
    // runs then.
    glue_board_t *b = board(m);
    if (b) {
        m68k_board_free_mmu(m, &b->mmu);
        asc_free(b->asc);
        b->asc = nullptr;
        amu_free(b->amu);
        b->amu = nullptr;
    }
    board_teardown_common(m);
}

void glue_frame_hook(config_t *m)
{
    // A model's frame hook replaces the common pulse instead of adding to it, so it must pulse the
    // tick line itself.
    if (desc(m)->frame) {
        desc(m)->frame(m);
        return;
    }
    m68k_board_frame_pulse(m);
}

int glue_nubus_irq(config_t *m, int slot, int level)
{
    // Slots $9 to $E become indexes 0 to 5; other slots are ignored.
    if (slot >= 0x9 && slot <= 0xE)
        glue_slot_irq(m, slot - 9, level);
    return 0;
}

// ---- Slot interrupts ---------------------------------------------------------------

void glue_slot_irq(config_t *m, int index, int level)
{
    if (board(m))
        nubus_slot_irq_set(m->via2, &board(m)->slot_irq, index, level);
}

// Keeps one bit per slot and drives the pins active low. CA1 is the combination of all slots: it
// is low while any bit is set, so a second slot asserting causes no new edge. With a null VIA the
// mask is still updated.
void nubus_slot_irq_set(via_t *via2, uint8_t *mask, int index, int level)
{
    if (index < 0 || index > 6)
        return;
    if (level)
        *mask |= (uint8_t)(1u << index);
    else
        *mask &= (uint8_t) ~(1u << index);
    if (!via2)
        return;
    // The slot's pin changes before CA1, so port A already shows the source when the interrupt
    // edge arrives.
    via_set_input_pin(via2, 0, index, !level);
    via_set_control_line(via2, 0, 0, *mask == 0);
}

void nubus_slot_irq_restore(via_t *via2, uint8_t mask)
{
    for (int i = 0; i < 7; i++)
        via_set_input_pin(via2, 0, i, !(mask >> i & 1));
    via_set_control_line(via2, 0, 0, (mask & 0x7F) == 0);
}

uint8_t nubus_slot_irq_mask_from_via(via_t *via2)
{
    // Pins are active low and bit 7 is no slot line. An input of $5F inverts to $A0 and masks to
    // $20, which is index 5.
    return (uint8_t)(~via_get_input(via2, 0) & 0x7F);
}

// ---- VIA outputs -------------------------------------------------------------------

void glue_via1_port_out(void *user, int port, uint8_t value)
{
    config_t *m = static_cast<config_t *>(user);
    glue_board_t *b = board(m);
    // The overlay's machine pointer serves as the sign that overlay_start has run. Until then,
    // port writes reach the other devices but leave the overlay alone.
    glue_via1_lines(m, b && b->overlay.machine ? &b->overlay : nullptr, port, value);
}

// On port A, bit 5 is the floppy SEL line and bit 4 the overlay: $30 sets both. Port B carries the
// ADB and RTC lines, and each device gets the whole byte to pick out its own bits.
void glue_via1_lines(config_t *m, rom_overlay_t *overlay, int port, uint8_t value)
{
    if (port == 0) {
        if (m->floppy)
            floppy_set_sel(m->floppy, (value >> 5) & 1);
        if (overlay)
            rom_overlay_set(overlay, value & 0x10);
        return;
    }
    if (m->adb)
        adb_port_b_output(m->adb, value);
    rtc_set_lines(m->rtc, value);
}

void glue_amu_port_out(void *user, int port, uint8_t value)
{
    config_t *m = static_cast<config_t *>(user);
    if (port != 1 || !board(m) || !board(m)->amu || !m->via2)
        return;
    // 24-bit mode needs PB3 to be an output and driven low. While the pin is an input, as after a
    // VIA reset, the board stays in 32-bit mode whatever the latch holds.
    bool mode32 = !(via_get_direction(m->via2, 1) & 0x08) || (value & 0x08);
    amu_set_mode(board(m)->amu, mode32);
}

void se30_via1_port_out(void *user, int port, uint8_t value)
{
    glue_via1_port_out(user, port, value);
    config_t *m = static_cast<config_t *>(user);
    glue_board_t *b = board(m);
    if (port == 0) {
        if (b)
            se30_video_set_page(b->se30_card, (value >> 6) & 1);
    } else if (value & 0x40) {
        // Writing 1 to PB6 masks the video interrupt and also drops one that is pending.
        glue_slot_irq(m, 5, 0);
    }
}

void glue_map_direct_regions(config_t *m)
{
    if (board(m) && board(m)->mmu)
        mmu_foreach_direct_page(board(m)->mmu, map_unclaimed_page);
}

void se30_host_regions(config_t *m)
{
    glue_board_t *b = board(m);
    // A missing card leaves null pointers, and later mapping steps test those instead of the card.
    b->se30_card = m->nubus ? nubus_card_at(m->nubus, 0xE) : nullptr;
    b->se30_vram = se30_video_vram(b->se30_card);
    b->se30_vrom = se30_video_vrom(b->se30_card);
    if (b->se30_vram) {
        memory_map_host_region(m->memory, "se30_vram", b->se30_vram, kSe30Vram, SE30_VRAM_SIZE, 1);
        memory_map_host_region_alias(m->memory, 0x50FE0000, kSe30Vram);
        memory_map_host_region_alias(m->memory, kSe30VramLow, kSe30Vram);
    }
    if (b->se30_vrom) {
        memory_map_host_region(m->memory, "se30_vrom", b->se30_vrom, kSe30Vrom, kSe30VromSize, 0);
        memory_map_host_region_alias(m->memory, 0x50FF8000, kSe30Vrom);
    }
}

void se30_frame_hook(config_t *m)
{
    via_t *via1 = m->via1;
    // The video interrupt is raised only while PB6 is an output held low. An undriven pin counts
    // as masked.
    if ((via_get_direction(via1, 1) & 0x40) && !(via_get_output(via1, 1) & 0x40))
        glue_slot_irq(m, 5, 1);
    // The low-high pair gives CA1 both edges within one call, so the tick comes whichever edge the
    // VIA is set to detect.
    via_set_control_line(via1, 0, 0, 0);
    via_set_control_line(via1, 0, 0, 1);
    scheduler_schedule(m->scheduler, vbl_slot_deassert, m, 0, 0, kVblPulseNs, false);
    if (m->nubus)
        nubus_vbl(m->nubus);
    image_flush_all(m);
}

void iicx_via2_port_out(void *user, int port, uint8_t value)
{
    config_t *m = static_cast<config_t *>(user);
    glue_board_t *b = board(m);
    if (port != 1 || !b)
        return;
    // Power goes off on a fall of PB2, not on a low level. A 0 written during startup does
    // nothing; $04 arms it, and the next value with bit 2 clear stops the scheduler, once per
    // arming.
    if (value & 0x04) {
        b->power_armed = 1;
    } else if (b->power_armed) {
        b->power_armed = 0;
        log_printf(board_log(), 1, "IIcx soft power-off (VIA2 PB2 = 0)");
        if (m->scheduler)
            scheduler_stop(m->scheduler);
    }
}

// ---- AMU -----------------------------------------------------------------------------

amu_t *amu_new(config_t *m, uint64_t bus_error_window)
{
    auto *amu = static_cast<amu_t *>(std::calloc(1, sizeof(amu_t)));
    if (!amu)
        return nullptr;
    amu->saved = static_cast<memory_page_t *>(std::calloc(kAmuPages, sizeof(memory_page_t)));
    if (!amu->saved) {
        std::free(amu);
        return nullptr;
    }
    amu->machine = m;
    amu->bus_error_window = bus_error_window;
    // Begins in 32-bit mode with in24 zero, which agrees with the page table as map_memory lays it
    // out.
    amu->mode32 = 1;
    return amu;
}

void amu_free(amu_t *amu)
{
    if (!amu)
        return;
    std::free(amu->saved);
    std::free(amu);
}

void amu_apply(amu_t *amu)
{
    // Does nothing before amu_start or when the table already matches the mode. Entering 24-bit
    // mode twice would save the rewritten entries over the real ones and lose them.
    if (!amu || !amu->started || amu->in24 == !amu->mode32)
        return;
    memory_t *mem = amu->machine->memory;
    uint32_t first = kAmuFirst >> MEMORY_PAGE_SHIFT;
    if (!amu->mode32) {
        log_printf(board_log(), 2, "AMU: %s mode", "24-bit");
        // Saves the window's 32-bit entries for the way back. The saved copies are written back
        // whole, so a mapping made in this window during 24-bit mode does not survive the switch.
        for (uint32_t i = 0; i < kAmuPages; i++) {
            const memory_page_t *entry = memory_page_entry(first + i);
            amu->saved[i] = entry ? *entry : memory_page_t{};
        }
        for (uint32_t i = 0; i < kAmuPages; i++) {
            uint32_t source = amu_source_page(first + i);
            const memory_page_t *entry = memory_page_entry(source);
            // A source page without an entry leaves the 32-bit mapping of that page in place.
            if (entry)
                memory_map_page_desc(first + i, entry, source);
        }
        // The mask drops the top address byte, so $12345678 is accessed as $345678. The bus error
        // window moves to where slots $9 to $E now appear.
        memory_set_address_mask(mem, 0xFFFFFF, memory_bus_error_window(0x900000, 0xEFFFFF));
        amu->in24 = 1;
    } else {
        log_printf(board_log(), 2, "AMU: %s mode", "32-bit");
        for (uint32_t i = 0; i < kAmuPages; i++)
            memory_map_page_desc(first + i, &amu->saved[i], first + i);
        memory_set_address_mask(mem, 0xFFFFFFFF, amu->bus_error_window);
        amu->in24 = 0;
    }
}

void amu_start(amu_t *amu)
{
    if (!amu)
        return;
    amu->started = 1;
    amu_apply(amu);
}

void amu_set_mode(amu_t *amu, int mode32)
{
    // Compares truth values, so any nonzero mode32 counts as 32-bit. Before amu_start the new mode
    // is just recorded, and amu_start applies it.
    if (!amu || (amu->mode32 != 0) == (mode32 != 0))
        return;
    amu->mode32 = mode32 ? 1 : 0;
    amu_apply(amu);
}

// Shared by all GLUE models; what differs between them is reached through desc() inside these
// functions.
const board_ops_t glue_board_ops = {
    .create = glue_create,
    .reset_devices = glue_reset_devices,
    .teardown = glue_teardown,
    .pram_defaults = machine_apply_xpram,
    .frame_hook = glue_frame_hook,
    .nubus_irq = glue_nubus_irq,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
    .bay_device = system_bay_device,
};
