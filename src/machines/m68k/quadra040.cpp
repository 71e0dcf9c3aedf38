/*
 * Builds, connects, resets and frees the devices around a 68040 whose built-in video is a DAFB,
 * keeping their state in the board record behind m->board. The build order matters: the base
 * builder stores the island descriptor that the MMU, aperture and island steps read, SCSI comes
 * before video when DRQ hooks are wanted, and the island table is filled once the devices exist.
 * CPU accesses then reach a device through the island's handlers. Interrupts travel back through
 * VIA2, as slot bits or control lines, except the YANCC's, which raises the NMI source directly.
 * After a restore, quadra040_resync pushes the saved state out again.
 */
#include "machines/m68k/quadra040.h"

#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/network/network_services.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/sound/asc.h"
#include "core/peripherals/video/dafb.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/glue/glue.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"

namespace {

constexpr uint32_t kDafbRegsSize = 4096;
// The VRAM window is always this long (2 MB); a smaller VRAM repeats through it.
constexpr uint32_t kVramSpan = 0x200000;

struct monitor_row_t {
    const char *id;
    uint8_t sense;
};

// The row order is the order in which monitor_enum hands out its indexes. Code 10 marks the row
// that the no16 lookups leave out, so it must stay unique to that row.
constexpr monitor_row_t kMonitors[] = {
    {"13in_rgb", 6},  {"12in_rgb", 2}, {"15in_portrait", 1}, {"15in_portrait_color", 5},
    {"16in_rgb", 10}, {"21in_rgb", 0}, {"21in_mono", 3},     {"none", 7},
};

log_category_t *board_log(void)
{
    // Looked up on the first call, so nothing depends on the log being ready during static
    // initialisation.
    static log_category_t *cat = log_category_get("board");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// Used only to label log lines; 0 stands for a machine that has no CPU yet.
uint32_t current_pc(config_t *m)
{
    return m && m->cpu ? cpu_get_pc(m->cpu) : 0;
}

// Common path of every slot interrupt source on the board. The index is a bit number in slot_mask,
// which is updated together with VIA2, so the mask can be pushed into VIA2 again by
// quadra040_resync.
void slot_bit(config_t *m, int index, int level)
{
    quadra040_board_t *b = quadra040_board(m);
    if (b)
        nubus_slot_irq_set(m->via2, &b->slot_mask, index, level);
}

// The SONIC's bus-master port: physical memory through the MMU context's
// slow paths (translation is the CPU's; a bus master sees physical space).
uint32_t sonic_port_read(void *, uint32_t address, int width)
{
    switch (width) {
    case 1:
        return memory_read_8(address);
    case 2:
        return memory_read_16(address);
    default:
        return memory_read_32(address);
    }
}

void sonic_port_write(void *, uint32_t address, uint32_t value, int width)
{
    switch (width) {
    case 1:
        memory_write_8(address, (uint8_t)value);
        return;
    case 2:
        memory_write_16(address, (uint16_t)value);
        return;
    default:
        memory_write_32(address, value);
        return;
    }
}

// Index counts only the rows that are offered, so the numbering has no gap when a row is left out.
// With with16 false, index 4 gives "21in_rgb" instead of "16in_rgb", and index 7 already returns
// false. The outputs are written only on success, so a caller can count up from 0 until false.
bool monitor_enum(int index, const char **monitor, uint8_t *sense, bool with16)
{
    int n = 0;
    for (const monitor_row_t &row : kMonitors) {
        if (!with16 && row.sense == 10)
            continue;
        if (n++ == index) {
            *monitor = row.id;
            *sense = row.sense;
            return true;
        }
    }
    return false;
}

// Exact, case-sensitive match. A null or unknown name returns false and leaves *sense as it was;
// so does "16in_rgb" when with16 is false.
bool monitor_sense(const char *monitor, uint8_t *sense, bool with16)
{
    for (const monitor_row_t &row : kMonitors) {
        if (!with16 && row.sense == 10)
            continue;
        if (monitor && std::strcmp(monitor, row.id) == 0) {
            *sense = row.sense;
            return true;
        }
    }
    return false;
}

// Gives the DAFB a function and a chip to query for the DRQ level, rather than a level that would
// have to be kept up to date.
void dafb_drq_hook(dafb_t *dafb, int index, scsi_53c96_t *chip)
{
    dafb_set_drq_source(dafb, index, scsi_53c96_drq, chip);
}

}  // namespace

const uint8_t quadra040_station_prom[8] = {0x10, 0x00, 0xE0, 0x90, 0xE0, 0x80, 0x00, 0xFF};

// The cast relies on the family's board record starting with quadra040_board_t. The result is null
// for a null machine or one whose board is not set.
quadra040_board_t *quadra040_board(config_t *m)
{
    return m ? static_cast<quadra040_board_t *>(m->board) : nullptr;
}

// ---- YANCC --------------------------------------------------------------------

void yancc_init(yancc_t *y, const char *name, yancc_irq_fn irq, void *user)
{
    *y = {};
    y->name = name;
    y->irq = irq;
    y->user = user;
}

// The interrupt is a level computed from the registers and never stored, so it cannot disagree
// with them. Enable and request are both needed: with register 7 = 1 and register 10 = 0 nothing
// is pending.
bool yancc_irq_pending(const yancc_t *y)
{
    return (y->regs[7] & 1) && (y->regs[10] & 1);
}

// Name, callback and user survive, unlike in yancc_init. The pending state is sampled before the
// registers are cleared, because afterwards it is always false and a raised interrupt would never
// be lowered.
void yancc_reset(yancc_t *y)
{
    bool was = yancc_irq_pending(y);
    std::memset(y->regs, 0, sizeof y->regs);
    y->read_mask = 0;
    if (was && y->irq)
        y->irq(y->user, 0);
}

uint8_t yancc_read(yancc_t *y, uint32_t offset, bool peek, uint32_t pc)
{
    // The 64 registers repeat every 256 bytes: offset $11C selects register 7, as $1C does.
    uint32_t r = (offset / 4) & 63;
    // Only the first read of a register is logged, so polling does not flood the log. A peek
    // neither logs nor marks the register.
    if (!peek && !(y->read_mask >> r & 1)) {
        y->read_mask |= 1ull << r;
        log_printf(board_log(), 2, "%s read  $%04X -> $%08X (pc=%08X)", y->name, offset, y->regs[r],
                   pc);
    }
    // Bytes are in big-endian order: offset $1C is bits 31-24 of register 7 and offset $1F is bits
    // 7-0, where the enable bit lives.
    return (uint8_t)(y->regs[r] >> ((3 - (offset & 3)) * 8));
}

// Replaces one byte of a register and calls the interrupt callback only when the pending state
// changes. With register 7 already 1, writing 1 at offset $2B (the low byte of register 10) raises
// the interrupt; writing it again makes no call. A wider write arrives as several bytes, each
// logged with the register as it then stands.
void yancc_write(yancc_t *y, uint32_t offset, uint8_t value, uint32_t pc)
{
    uint32_t r = (offset & 0xFF) / 4;
    bool before = yancc_irq_pending(y);
    uint32_t shift = (3 - (offset & 3)) * 8;
    y->regs[r] = (y->regs[r] & ~(0xFFu << shift)) | (uint32_t)value << shift;
    log_printf(board_log(), 2, "%s write $%04X = $%08X (pc=%08X)", y->name, offset, y->regs[r], pc);
    // A written register counts as seen, so reading it back later is not logged as a first read.
    y->read_mask |= 1ull << r;
    bool after = yancc_irq_pending(y);
    if (before != after && y->irq)
        y->irq(y->user, after);
}

// ---- Builders ------------------------------------------------------------------

int quadra040_build_base(config_t *m, checkpoint_t *stream, const m68k_island_desc_t *island,
                         scc_irq_fn scc_irq, via_port_out_fn via1_port, via_shift_out_fn via1_shift,
                         via_port_out_fn via2_port)
{
    quadra040_board_t *b = quadra040_board(m);
    // Stored before anything else because quadra040_build_mmu, quadra040_rom_aperture and
    // quadra040_island_init take their addresses and windows from it.
    b->island_desc = island;
    if (m68k_board_build_core(m, island, stream) < 0)
        return -1;
    machine_checkpoint_irq(m, stream);
    m68k_board_build_serial(m, stream, scc_irq);
    m->via1 = m68k_board_build_via(m, stream, "via1", via1_port, via1_shift, m68k_board_via1_irq);
    m->via2 = m68k_board_build_via(m, stream, "via2", via2_port, nullptr, m68k_board_via2_irq);
    // Parts built so far are not undone here; the caller gets -1 and still has them in the
    // machine.
    if (!m->via1 || !m->via2)
        return -1;
    // The slot mask is not read from the stream by itself: the restored VIA2 already holds it. On
    // a fresh build the mask keeps the value the board record came with.
    if (stream)
        b->slot_mask = nubus_slot_irq_mask_from_via(m->via2);
    return 0;
}

// Drives the level of every input that would otherwise be undefined. Bit i of id appears on pin i
// of VIA1's port A, so id $12 sets pins 1 and 4 high and the rest low. Control lines start high,
// which is their inactive level: the sound and SCSI callbacks pull theirs low to interrupt.
void quadra040_via_inputs(config_t *m, uint8_t id)
{
    for (int i = 0; i < 8; i++)
        via_set_input_pin(m->via1, 0, i, id >> i & 1);
    via_set_control_line(m->via1, 0, 0, 1);
    via_set_control_line(m->via1, 1, 0, 1);
    for (int i = 0; i < 8; i++)
        via_set_input_pin(m->via2, 0, i, 1);
    via_set_control_line(m->via2, 0, 0, 1);
    via_set_control_line(m->via2, 1, 0, 1);
}

void quadra040_build_scsi(config_t *m, checkpoint_t *stream, void (*irq)(void *, int))
{
    quadra040_board_t *b = quadra040_board(m);
    machine_parts_begin(&m->parts, stream, "scsi");
    // The bus comes first, since the chip part below is attached to it.
    m->scsi1 = scsi_init(m->scheduler, stream, m->images, "scsi");
    machine_parts_register(&m->parts, stream, "scsi", machine_save_scsi, m->scsi1);

    b->scsi96 = quadra040_scsi96_part(m, stream, "scsi96", m->scsi1, irq);
}

// Creates one 53C96 under its own part name, so a board with two chips can call it once per chip
// with a different name and bus. The caller keeps the returned pointer; the interrupt callback
// gets the machine as its user, not the chip.
scsi_53c96_t *quadra040_scsi96_part(config_t *m, checkpoint_t *stream, const char *name,
                                    scsi_t *bus, void (*irq)(void *, int))
{
    machine_parts_begin(&m->parts, stream, name);
    scsi_53c96_t *chip = scsi_53c96_create(m->scheduler, Q040_SCSI_CLOCK, stream);
    machine_parts_register(&m->parts, stream, name, machine_save_53c96, chip);
    scsi_53c96_attach_bus(chip, bus);
    scsi_53c96_set_irq_callback(chip, irq, m);
    return chip;
}

void quadra040_build_io(config_t *m, checkpoint_t *stream, void (*sonic_irq)(void *, int),
                        void (*sound_irq)(void *, int))
{
    quadra040_board_t *b = quadra040_board(m);
    // A null sonic_irq means a board without a SONIC: no part is begun, so such a machine's
    // checkpoints hold none either.
    if (sonic_irq) {
        machine_parts_begin(&m->parts, stream, "sonic");
        b->sonic = sonic_init(stream);
        machine_parts_register(&m->parts, stream, "sonic", machine_save_sonic, b->sonic);
        if (b->sonic) {
            // Static so that the port outlives this call, whatever the SONIC keeps of it.
            static const memport_t port = {sonic_port_read, sonic_port_write, nullptr, nullptr,
                                           nullptr};
            sonic_set_irq_callback(b->sonic, sonic_irq, m);
            sonic_set_memport(b->sonic, &port);
        }
    }
    machine_parts_begin(&m->parts, stream, "asc");
    b->asc = asc_init(nullptr, m->scheduler, stream);
    if (b->asc) {
        asc_set_mono_mix(b->asc, 0);
        asc_set_irq_callback(b->asc, sound_irq, m);
    }
    machine_parts_register(&m->parts, stream, "asc", machine_save_asc, b->asc);

    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy = floppy_init(FLOPPY_SWIM, m->scheduler, machine_floppy_count(m), stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);
}

// Asks the DAFB for its code at save time. The callback's user is the machine because this part is
// registered before the DAFB exists.
void quadra040_save_monitor(void *user, checkpoint_t *stream)
{
    quadra040_board_t *b = quadra040_board(machine_of(user));
    uint8_t code = dafb_monitor_code(b ? b->dafb : nullptr);
    ckpt_write(stream, &code, 1, "dafb.monitor", __FILE__, __LINE__);
}

int quadra040_build_video(config_t *m, checkpoint_t *stream,
                          const quadra040_video_options_t *options, scsi_53c96_t *second)
{
    quadra040_board_t *b = quadra040_board(m);
    machine_parts_begin(&m->parts, stream, "dafb.monitor");
    // The configured monitor decides on a fresh build, the saved one on a restore. With 6
    // configured and 1 in the stream, the DAFB is built with 1, so the guest finds the monitor it
    // was saved with.
    uint8_t code = m->configuration.builtin_sense;
    if (stream)
        ckpt_read(stream, &code, 1, "dafb.monitor", __FILE__, __LINE__);
    machine_parts_register(&m->parts, stream, "dafb.monitor", quadra040_save_monitor, m);

    machine_parts_begin(&m->parts, stream, "dafb");
    b->dafb = dafb_init(options->vram, code, stream);
    if (!b->dafb) {
        log_printf(board_log(), 0, "Error: out of memory constructing the built-in video");
        // The "dafb" part has been begun but not registered, so it has to be cancelled before
        // leaving.
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "dafb", machine_save_with<dafb_t, dafb_save>,
                           b->dafb);
    dafb_start_frames(b->dafb, m->scheduler, stream);
    dafb_set_irq_callback(b->dafb, quadra040_video_irq, m);
    dafb_attach_video_node(b->dafb);
    dafb_set_config_bits(b->dafb, options->config_bits);
    dafb_set_ac842a(b->dafb, options->ac842a);
    dafb_set_pcbr1_low(b->dafb, options->pcbr1_low);
    // The hook takes b->scsi96 as it is now, so quadra040_build_scsi must have run before. A
    // second chip is optional and uses DRQ source 1.
    if (options->drq_hooks) {
        dafb_drq_hook(b->dafb, 0, b->scsi96);
        if (second)
            dafb_drq_hook(b->dafb, 1, second);
    }
    return 0;
}

// Needs the descriptor stored by quadra040_build_base. Here a missing MMU context fails the build
// with -1.
int quadra040_build_mmu(config_t *m)
{
    quadra040_board_t *b = quadra040_board(m);
    b->mmu = m68k_board_build_mmu040(m, Q040_ROM_BASE, b->island_desc->rom_base,
                                     b->island_desc->io_base);
    return b->mmu ? 0 : -1;
}

// Fills the table that turns a window's route number into handlers and their data. The pointers
// are taken now, so devices must be built first. A device that was not made gets null handlers.
// The PROM, SONIC and YANCC entries pass the machine instead, and their handlers look up the board
// record on each access. Routes for the IOPs, the memory controller and the second 53C96 are not
// set here.
void quadra040_island_init(config_t *m)
{
    quadra040_board_t *b = quadra040_board(m);
    m68k_board_io_island_init(&b->island, m, b->island_desc);
    io_island_device_t *dev = b->island.devices;
    dev[Q040_ROUTE_VIA1] = {m->via1 ? via_memory_ops() : nullptr, m->via1};
    dev[Q040_ROUTE_VIA2] = {m->via2 ? via_memory_ops() : nullptr, m->via2};
    dev[Q040_ROUTE_SCC] = {m->scc ? scc_memory_ops() : nullptr, m->scc};
    dev[Q040_ROUTE_PROM] = {quadra040_prom_ops(), m};
    dev[Q040_ROUTE_ASC] = {b->asc ? asc_memory_ops(b->asc) : nullptr, b->asc};
    dev[Q040_ROUTE_FLOPPY] = {m->floppy ? floppy_mmio_ops(m->floppy) : nullptr, m->floppy};
    dev[Q040_ROUTE_SONIC] = {quadra040_sonic_ops(), m};
    dev[Q040_ROUTE_YANCC] = {quadra040_yancc_ops(), m};
    dev[Q040_ROUTE_SCSI] = {b->scsi96 ? quadra040_scsi_ops() : nullptr, b->scsi96};
    io_island_handlers_init(&b->island_ops);
}

// The map gets addresses inside the board record, for handlers and data alike, so
// quadra040_island_init must have filled both.
void quadra040_map_io(config_t *m)
{
    quadra040_board_t *b = quadra040_board(m);
    memory_map_add(m->memory, Q040_IO_BASE, Q040_IO_SIZE, "I/O", &b->island_ops, &b->island);
}

// Maps the DAFB registers and its VRAM. A family can put its own handlers in front of the
// registers; data is used only together with them, otherwise the DAFB's handlers and the DAFB
// itself are installed.
void quadra040_map_video(config_t *m, const char *name, const memory_ops_t *handlers, void *data)
{
    quadra040_board_t *b = quadra040_board(m);
    if (!b->dafb)
        return;
    memory_map_add(m->memory, Q040_DAFB_REGS, kDafbRegsSize, name,
                   handlers ? handlers : dafb_reg_ops(), handlers ? data : b->dafb);
    uint8_t *vram = dafb_vram(b->dafb);
    uint32_t size = dafb_vram_size(b->dafb);
    // Every page of the span is mapped writable and wraps at the VRAM size. With 512 KB of VRAM,
    // the page at offset $80000 shows the same memory as offset 0.
    board_map_pages(DAFB_VRAM_BASE >> MEMORY_PAGE_SHIFT, kVramSpan >> MEMORY_PAGE_SHIFT, vram,
                    size >> MEMORY_PAGE_SHIFT, memory_map_ram_page, true);
    // Registers the same repeats as host regions, so both views agree: 512 KB gives four regions,
    // k = 0 to 3, and 1 MB gives two.
    for (uint32_t k = 0; k * size < kVramSpan; k++)
        memory_map_host_region(m->memory, "dafb_vram", vram, DAFB_VRAM_BASE + k * size, size, 1);
}

// The aperture runs from the ROM base up to the I/O base. The overlay is initialised first because
// that call prepares the handlers the map is given, and it is switched on last, so the machine
// starts with the ROM at address 0.
void quadra040_rom_aperture(config_t *m, void (*restore)(config_t *), const char *name)
{
    quadra040_board_t *b = quadra040_board(m);
    uint32_t start = b->island_desc->rom_base, end = b->island_desc->io_base;
    rom_overlay_init_aperture(&b->overlay, m, start, end, restore, name);
    memory_map_add(m->memory, start, end - start, "ROM aperture", &b->overlay.aperture_handlers,
                   &b->overlay);
    rom_overlay_on(&b->overlay);
}

void quadra040_finish(config_t *m, checkpoint_t *stream)
{
    quadra040_board_t *b = quadra040_board(m);
    m->nubus = nubus_init(m, m->model->nubus_slots, stream);
    // Enters the host pages known to the MMU context into the page map as writable, which is why
    // this runs after the builders that add regions.
    if (b->mmu)
        mmu_foreach_host_page(b->mmu, memory_map_ram_page, true);
    m68k_board_finish(m, stream, &b->island);
}

// Puts the board's devices into their reset state; video false leaves the DAFB untouched.
void quadra040_reset_devices(config_t *m, bool video)
{
    quadra040_board_t *b = quadra040_board(m);
    if (!b)
        return;
    // overlay.machine is set only once the overlay has been initialised, so a board that does not
    // use it is skipped.
    if (b->overlay.machine)
        rom_overlay_on(&b->overlay);
    if (video)
        dafb_reset(b->dafb);
    // The CPU restarts with physical addresses. Translation is turned off and cached translations
    // are dropped, since a stale one could hide the ROM at address 0.
    if (b->mmu) {
        b->mmu->enabled = 0;
        mmu_flush(b->mmu);
    }
    scsi_53c96_reset(b->scsi96);
}

// Frees what the board record owns and clears each pointer, so no later lookup through the record
// finds a freed device. The VIAs, SCC, floppy and SCSI bus belong to config_t and are left alone.
void quadra040_free_devices(config_t *m)
{
    quadra040_board_t *b = quadra040_board(m);
    if (!b)
        return;
    sonic_delete(b->sonic);
    b->sonic = nullptr;
    scsi_53c96_delete(b->scsi96);
    b->scsi96 = nullptr;
    dafb_free(b->dafb);
    b->dafb = nullptr;
    m68k_board_free_mmu(m, &b->mmu);
    asc_free(b->asc);
    b->asc = nullptr;
}

// Brings derived state back in line with the registers, for use after their contents were replaced
// without the usual callbacks. VIA2 receives the slot mask, and VIA1's outputs are driven again
// for the devices on its ports.
void quadra040_resync(config_t *m)
{
    quadra040_board_t *b = quadra040_board(m);
    if (m->via2)
        nubus_slot_irq_restore(m->via2, b->slot_mask);
    // quadra040_unpack_yancc fills the registers without calling the interrupt callback, so a
    // pending request has to be raised here.
    if (yancc_irq_pending(&b->yancc))
        m68k_board_update_ipl(m, M68K_IRQ_NMI, 1);
    if (b->mmu)
        mmu_flush(b->mmu);
    if (m->via1)
        via_redrive_outputs(m->via1);
}

// ---- Board operations and callbacks ---------------------------------------------

void quadra040_frame_hook(config_t *m)
{
    m68k_board_frame_pulse(m);
}

// Slots $A to $E become bits 1 to 5 of the slot mask: slot $C gives 12 - 9 = 3. Other slots are
// ignored, which keeps bits 0 and 6 for the SONIC and the DAFB.
int quadra040_nubus_irq(config_t *m, int slot, int level)
{
    if (slot >= 0xA && slot <= 0xE)
        slot_bit(m, slot - 9, level);
    return 0;
}

display_t *quadra040_builtin_display(config_t *m)
{
    quadra040_board_t *b = quadra040_board(m);
    return b ? dafb_display(b->dafb) : nullptr;
}

// The line is active low: level 1 pulls the first control line of VIA2's port B to 0. The SCSI
// callback does the same on the second line, so the two sources stay distinguishable.
void quadra040_sound_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    via_set_control_line(m->via2, 1, 0, !level);
}

void quadra040_scsi_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    via_set_control_line(m->via2, 1, 1, !level);
}

void quadra040_sonic_irq(void *user, int level)
{
    slot_bit(machine_of(user), Q040_SLOT_SONIC, level);
}

void quadra040_video_irq(void *user, int level)
{
    slot_bit(machine_of(user), Q040_SLOT_VIDEO, level);
}

// Bypasses VIA2 and its masks: the YANCC changes the CPU's interrupt word directly.
void quadra040_yancc_irq(void *user, int level)
{
    m68k_board_update_ipl(machine_of(user), M68K_IRQ_NMI, level);
}

void quadra040_port_out_none(void *, int, uint8_t) {}

// Port B (port 1) goes whole to both ADB and the RTC, which pick out their own lines. Of port A
// only bit 5 is used, as the floppy select line: $20 gives 1, $DF gives 0.
void quadra040_via1_port_out(void *user, int port, uint8_t value)
{
    config_t *m = machine_of(user);
    if (port == 1) {
        if (m->adb)
            adb_port_b_output(m->adb, value);
        rtc_set_lines(m->rtc, value);
        return;
    }
    if (m->floppy)
        floppy_set_sel(m->floppy, (value >> 5) & 1);
}

// The layout is fixed whatever the host's byte order: 64 registers of 4 bytes, little-endian, then
// the 8-byte read mask at offset 256, 264 bytes in all. Register 10 is at offset 40. The unpacker
// must mirror any change.
void quadra040_pack_yancc(const yancc_t *y, uint8_t out[QUADRA040_YANCC_BYTES])
{
    for (int i = 0; i < 64; i++)
        ckpt_put_le(out + 4 * i, y->regs[i], 4);
    ckpt_put_le(out + 256, y->read_mask, 8);
}

void quadra040_unpack_yancc(yancc_t *y, const uint8_t in[QUADRA040_YANCC_BYTES])
{
    for (int i = 0; i < 64; i++)
        y->regs[i] = (uint32_t)ckpt_get_le(in + 4 * i, 4);
    y->read_mask = ckpt_get_le(in + 256, 8);
}

// ---- Windows ----------------------------------------------------------------------

uint8_t mac_prom_read(void *user, uint32_t offset)
{
    quadra040_board_t *b = quadra040_board(machine_of(user));
    // The 8 bytes repeat through the window, so offset $0B reads byte 3. Without a PROM every byte
    // reads 0.
    return b && b->prom ? b->prom[offset & 7] : 0;
}

void mac_prom_write(void *, uint32_t offset, uint8_t value)
{
    log_printf(board_log(), 2, "MAC PROM write $%X = $%02X ignored (read-only)", offset & 7, value);
}

// Each 16-bit register sits in the low half of a longword: offset 2 is its high byte, offset 3 its
// low byte, and offsets 0 and 1 read 0.
uint8_t sonic_window_read(void *user, uint32_t offset)
{
    quadra040_board_t *b = quadra040_board(machine_of(user));
    if (!b || !(offset & 2))
        return 0;
    uint16_t value = sonic_read(b->sonic, (int)(offset / 4));
    return (offset & 3) == 2 ? (uint8_t)(value >> 8) : (uint8_t)value;
}

// The SONIC takes whole 16-bit values, so the high byte waits in sonic_latch until the low byte
// arrives. Writing $1234 at offset $0A latches $12, then offset $0B writes $1234 to register 2.
// The high byte must come first; a low byte on its own is combined with whatever was latched last.
void sonic_window_write(void *user, uint32_t offset, uint8_t value)
{
    quadra040_board_t *b = quadra040_board(machine_of(user));
    if (!b)
        return;
    if ((offset & 3) == 2)
        b->sonic_latch = value;
    else if ((offset & 3) == 3)
        sonic_write(b->sonic, (int)((offset / 4) & 0x3FF), (uint16_t)(b->sonic_latch << 8 | value));
}

uint8_t yancc_window_read(void *user, uint32_t offset)
{
    config_t *m = machine_of(user);
    return yancc_read(&quadra040_board(m)->yancc, offset, false, current_pc(m));
}

// Peek true keeps the read mask and the log unchanged, so inspecting memory does not disturb the
// guest's view or the first-read logging.
uint8_t yancc_window_peek(void *user, uint32_t offset)
{
    config_t *m = machine_of(user);
    return yancc_read(&quadra040_board(m)->yancc, offset, true, current_pc(m));
}

void yancc_window_write(void *user, uint32_t offset, uint8_t value)
{
    config_t *m = machine_of(user);
    yancc_write(&quadra040_board(m)->yancc, offset, value, current_pc(m));
}

memory_ops_t quadra040_byte_ops(uint8_t (*read)(void *, uint32_t),
                                void (*write)(void *, uint32_t, uint8_t),
                                uint8_t (*peek)(void *, uint32_t))
{
    memory_ops_t ops = {};
    ops.read8 = read;
    ops.write8 = write;
    ops.peek8 = peek;
    return ops;
}

const memory_ops_t *quadra040_prom_ops(void)
{
    // Reading the PROM changes nothing, so the same function serves as read and peek.
    static const memory_ops_t ops =
        quadra040_byte_ops(mac_prom_read, mac_prom_write, mac_prom_read);
    return &ops;
}

const memory_ops_t *quadra040_sonic_ops(void)
{
    static const memory_ops_t ops =
        quadra040_byte_ops(sonic_window_read, sonic_window_write, nullptr);
    return &ops;
}

const memory_ops_t *quadra040_yancc_ops(void)
{
    static const memory_ops_t ops =
        quadra040_byte_ops(yancc_window_read, yancc_window_write, yancc_window_peek);
    return &ops;
}

// One table, built on the first call, serves every 53C96; the chip itself comes from the data
// pointer of the island entry.
const memory_ops_t *quadra040_scsi_ops(void)
{
    static const memory_ops_t ops = scsi_53c96_mmio_ops();
    return &ops;
}

bool quadra040_monitor_enum(int index, const char **monitor, uint8_t *sense)
{
    return monitor_enum(index, monitor, sense, true);
}

bool quadra040_monitor_enum_no16(int index, const char **monitor, uint8_t *sense)
{
    return monitor_enum(index, monitor, sense, false);
}

bool quadra040_monitor_sense(const char *monitor, uint8_t *sense)
{
    return monitor_sense(monitor, sense, true);
}

bool quadra040_monitor_sense_no16(const char *monitor, uint8_t *sense)
{
    return monitor_sense(monitor, sense, false);
}
