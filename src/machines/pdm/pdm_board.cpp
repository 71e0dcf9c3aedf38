/*
 * Assembles a PDM machine from the shared core, I/O and storage parts and supplies the operations
 * the generic code calls on it. pdm_create allocates the board record, builds the devices,
 * installs the memory map and, given a stream, restores each part in turn. Guest I/O accesses then
 * arrive at the pdm_io_ functions, which split them between the I/O island and the HMC. Device
 * callbacks carry the machine as user data and find the board through pdm_board_of. Reset keeps
 * the objects and clears their state, while teardown frees what the board owns before the common
 * cleanup.
 */
#include "machines/pdm/pdm_board.h"

#include <cstdlib>
#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/config/machine_scsi.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"

// Values follow the field order of pdm_board_desc_t. The 6100 is the one board whose RAM windows
// follow the configuration register (map_kind 0). The two 9150 rows differ only in the wait
// cycles, 2 against 3.
const pdm_board_desc_t pdm_desc_pm6100 = {0x3010, 30000000, 0, 2, 2, 0, 0xB};
const pdm_board_desc_t pdm_desc_pm7100 = {0x3012, 33000000, 1, 4, 2, 0, 0xB};
const pdm_board_desc_t pdm_desc_pm8100 = {0x3013, 40000000, 1, 8, 2, 1, 0xB};
const pdm_board_desc_t pdm_desc_wgs9150 = {0x3014, 40000000, 1, 8, 2, 1, 0xA};
const pdm_board_desc_t pdm_desc_wgs9150_120 = {0x3014, 40000000, 1, 8, 3, 1, 0xA};

namespace {

// The window is the $40000-byte island followed by $10000 bytes for the HMC.
constexpr uint32_t kIoSize = 0x50000;
constexpr uint32_t kIslandSize = 0x40000;
constexpr uint32_t kTimebaseHz = 7833600;
constexpr uint32_t kRtxcHz = 3672000;

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// ---- Wiring -------------------------------------------------------------------------

void scc_irq(void *user, int level)
{
    amic_set_source(machine_of(user), 2, level);
}

void via1_irq(void *user, int level)
{
    amic_set_source(machine_of(user), 0, level);
}

void via_port_out(void *user, int port, uint8_t value)
{
    pdm_board_t *b = pdm_board_of(machine_of(user));
    // The I/O build installs this callback before pdm_create sets b->cuda, so a port output that
    // early has to be dropped.
    if (b && b->cuda)
        cuda_via_port_output(b->cuda, port, value);
}

void via_shift_out(void *user, uint8_t byte)
{
    pdm_board_t *b = pdm_board_of(machine_of(user));
    if (b && b->cuda)
        cuda_receive_byte(b->cuda, byte);
}

void scsi0_irq(void *user, int level)
{
    amic_scsi_irq(machine_of(user), 0, level);
}

void scsi1_irq(void *user, int level)
{
    amic_scsi_irq(machine_of(user), 1, level);
}

void host_page(uint32_t page, uint8_t *host, uint32_t flags)
{
    // Bit 0 of the flags is the writable argument; the other bits are ignored here.
    memory_map_host_page(page, host, flags & 1);
}

// ---- The "pdm" part ---------------------------------------------------------------------

void pdm_save(void *user, checkpoint_t *stream)
{
    pdm_board_t *b = pdm_board_of(machine_of(user));
    hmc_checkpoint(&b->hmc, stream);
    amic_checkpoint(&b->amic, stream);
    swim3_checkpoint(&b->swim3, stream);
    ckpt_write(stream, &b->sources, 1, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &b->bart, sizeof b->bart, nullptr, __FILE__, __LINE__);
}

void pdm_restore(config_t *m, checkpoint_t *stream)
{
    pdm_board_t *b = pdm_board_of(m);
    hmc_restore(m, &b->hmc, stream);
    amic_restore(&b->amic, stream);
    swim3_restore(&b->swim3, stream);
    // The source byte and the BART block are read into locals and stored only once the stream has
    // proved good. The three blocks above are handed to their own restore functions instead.
    uint8_t sources = b->sources;
    ckpt_read(stream, &sources, 1, nullptr, __FILE__, __LINE__);
    bart_t bart = b->bart;
    ckpt_read(stream, &bart, sizeof bart, nullptr, __FILE__, __LINE__);
    // Bits 3 and 5 to 7 have no source behind them.
    if (!ckpt_failed(stream) && (sources & ~0x17)) {
        log_printf(log_category_get("amic"), 0,
                   "Error: the checkpoint's AMIC source byte $%02X sets bits no source drives; "
                   "refusing the restore",
                   sources);
        ckpt_fail(stream);
    }
    if (ckpt_failed(stream))
        return;
    b->sources = sources;
    b->bart = bart;
    // What the saved blocks do not contain is derived from them again here: the SWIM3 binding, the
    // RAM map, the VIA's output levels and the interrupt state. The interrupt update comes last,
    // when everything it may depend on is in place.
    amic_bind_swim3(m);
    hmc_apply_map(m);
    via_redrive_outputs(m->via1);
    amic_update_irq(m);
}

void pdm_save_monitor(void *user, checkpoint_t *stream)
{
    pdm_board_t *b = pdm_board_of(machine_of(user));
    ckpt_write(stream, &b->ariel.monitor, 1, "ariel.monitor", __FILE__, __LINE__);
}

// The ROM repeats through both apertures.
void map_rom(config_t *m)
{
    uint32_t size = memory_rom_size(m->memory);
    uint8_t *rom = memory_rom_ptr(m->memory);
    if (!size || !rom)
        return;
    // The first range starts where the HMC's gigabyte ends, so rebuilding the RAM map does not
    // remove it. The second begins just above slot $E's space. A 4 MB ROM appears 64 times in the
    // first and 4 times in the second. Both are mapped read-only.
    const uint32_t ranges[2][2] = {{0x40000000, 0x10000000}, {0xFF000000, 0x01000000}};
    for (const auto &r : ranges)
        for (uint32_t n = 0; n < r[1] / MEMORY_PAGE_SIZE; n++)
            memory_map_host_page((r[0] >> MEMORY_PAGE_SHIFT) + n,
                                 rom + (uint64_t)n * MEMORY_PAGE_SIZE % size, false);
}

}  // namespace

// The cast is unchecked, so the machine must be a PDM one. The result is NULL until pdm_create has
// allocated the record, which is why the callers test it.
pdm_board_t *pdm_board_of(const config_t *m)
{
    return m ? static_cast<pdm_board_t *>(m->board) : nullptr;
}

const pdm_board_desc_t *pdm_desc_of(const config_t *m)
{
    return m && m->model ? static_cast<const pdm_board_desc_t *>(m->model->board) : nullptr;
}

// ---- The I/O window ------------------------------------------------------------------

namespace {

enum class Io { read, peek, write };

// One routine serves all three kinds so that reads, peeks and writes cannot disagree about the
// split. Offset $40008, for example, becomes HMC offset 8, where a write rewinds the bit pointer.
// The read and peek cases must stay apart because hmc_read advances that pointer. A write returns
// 0, which its caller discards.
uint8_t io_byte(void *user, uint32_t offset, Io kind, uint8_t value)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    if (offset < kIslandSize) {
        if (kind == Io::write) {
            io_island_fast_write8(&b->island, offset, value);
            return 0;
        }
        return kind == Io::peek ? io_island_fast_peek8(&b->island, offset)
                                : io_island_fast_read8(&b->island, offset);
    }
    offset -= kIslandSize;
    if (kind == Io::write) {
        hmc_write(m, offset, value);
        return 0;
    }
    return kind == Io::peek ? hmc_peek(m, offset) : hmc_read(m, offset);
}

}  // namespace

uint8_t pdm_io_read(void *user, uint32_t offset)
{
    return io_byte(user, offset, Io::read, 0);
}

uint8_t pdm_io_peek(void *user, uint32_t offset)
{
    return io_byte(user, offset, Io::peek, 0);
}

void pdm_io_write(void *user, uint32_t offset, uint8_t value)
{
    io_byte(user, offset, Io::write, value);
}

// ---- Board operations -------------------------------------------------------------------

int pdm_create(config_t *m, checkpoint_t *stream)
{
    // A failure returns -1 when the descriptor, board record, processor core or Cuda is missing. A
    // refused checkpoint is not among these: it is marked on the stream instead. The board record
    // comes first because the callbacks and later steps look it up through the machine.
    const pdm_board_desc_t *d = pdm_desc_of(m);
    if (!d || !machine_alloc_board(m, sizeof(pdm_board_t)))
        return -1;
    pdm_board_t *b = pdm_board_of(m);

    machine_ppc_core_params_t core = {};
    core.host_page_hook = host_page;
    core.cpi = 1;
    core.timebase = kTimebaseHz;
    if (machine_build_ppc_core(m, stream, &core) < 0)
        return -1;

    machine_ppc_io_params_t io = {};
    io.scc_irq = scc_irq;
    io.rtxc_hz = kRtxcHz;
    io.via_port_out = via_port_out;
    io.via_shift_out = via_shift_out;
    io.via_irq = via1_irq;
    machine_build_ppc_io(m, stream, &io);

    b->cuda = machine_build_ppc_adb(m, stream);
    if (!b->cuda)
        return -1;
    machine_checkpoint_images(m, stream);

    // Each part is begun, created from the stream and then registered for saving. The sequence of
    // parts decides what is read next from a checkpoint, so moving one changes the format.
    machine_parts_begin(&m->parts, stream, "scsi");
    m->scsi1 = machine_scsi_bus_create(m, stream, "scsi");
    machine_parts_register(&m->parts, stream, "scsi", machine_save_scsi, m->scsi1);

    machine_parts_begin(&m->parts, stream, "scsi96");
    b->scsi96[0] = scsi_53c96_create(m->scheduler, 20000000, stream);
    machine_parts_register(&m->parts, stream, "scsi96", machine_save_53c96, b->scsi96[0]);
    scsi_53c96_set_irq_callback(b->scsi96[0], scsi0_irq, m);
    scsi_53c96_attach_bus(b->scsi96[0], m->scsi1);
    scsi_53c96_set_byte_dma(b->scsi96[0], true);
    if (d->fast_scsi) {
        machine_parts_begin(&m->parts, stream, "scsi96_fast");
        b->scsi96[1] = scsi_53c96_create(m->scheduler, 40000000, stream);
        machine_parts_register(&m->parts, stream, "scsi96_fast", machine_save_53c96, b->scsi96[1]);
        scsi_53c96_set_irq_callback(b->scsi96[1], scsi1_irq, m);
    }

    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy = floppy_init(FLOPPY_SWIM3, m->scheduler, machine_floppy_count(m), stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);

    // Fills in the bank layout that hmc_apply_map needs further down; without it no RAM would be
    // mapped.
    hmc_init_banks(m);
    amic_reset(m);
    amic_build_island(m);
    amic_node_create(m);
    amic_register_events(m);
    amic_sound_register_event(m);
    amic_bind_swim3(m);
    swim3_register_timer_event(&b->swim3, m->scheduler);
    swim3_register_engine_event(&b->swim3, m->scheduler);

    map_rom(m);
    b->io_handlers = {};
    // Only byte handlers are set; the wider entries stay null from the line above.
    b->io_handlers.read8 = pdm_io_read;
    b->io_handlers.write8 = pdm_io_write;
    b->io_handlers.peek8 = pdm_io_peek;
    memory_map_add(m->memory, AMIC_IO_BASE, kIoSize, "I/O", &b->io_handlers, m);
    // The model's ID forms the low half of the value, giving $A55A3010 on a 6100.
    cpuid_init(&b->cpuid, m->memory, 0xA55A0000u | d->machine_id);
    b->cpuid.fill = 0x00;
    b->cpuid.short_read = 1;
    // The default windows have to be there before nubus_init runs, because cards map over them.
    bart_init(m);
    hmc_apply_map(m);

    machine_parts_begin(&m->parts, stream, "pdm");
    // The map built just above follows the fresh record; a restore loads the saved one and applies
    // the map a second time.
    if (stream)
        pdm_restore(m, stream);
    machine_parts_register(&m->parts, stream, "pdm", pdm_save, m);

    m->nubus = nubus_init(m, m->model->nubus_slots, stream);

    machine_parts_begin(&m->parts, stream, "ariel.monitor");
    // A new machine takes the monitor code from its configuration, a restored one from the
    // checkpoint.
    uint8_t code = m->configuration.builtin_sense;
    if (stream) {
        ckpt_read(stream, &code, 1, "ariel.monitor", __FILE__, __LINE__);
        // The range check is skipped when the read itself failed, so the log does not blame a code
        // that never arrived.
        if (code > 7 && !ckpt_failed(stream)) {
            log_printf(log_category_get("board"), 0,
                       "Error: the checkpoint gives Ariel monitor code %u; refusing the restore",
                       code);
            ckpt_fail(stream);
        }
        if (ckpt_failed(stream))
            code = 7;
    }
    ariel_init(m, code);
    machine_parts_register(&m->parts, stream, "ariel.monitor", pdm_save_monitor, m);
    amic_sound_init(m);
    m->debugger = debug_create();
    if (!stream)
        amic_start_vbl(m);
    return 0;
}

void pdm_reset_devices(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (b) {
        amic_reset(m);
        bart_reset(m);
        scc_reset(m->scc);
        swim3_reset(&b->swim3);
        // The second entry is null on boards without the fast chip.
        for (scsi_53c96_t *chip : b->scsi96)
            if (chip)
                scsi_53c96_reset(chip);
        // Only the register and its pointer are cleared. The bank sizes and offsets describe the
        // installed RAM and must survive, or the remap below would find no memory.
        b->hmc.config_low = b->hmc.config_high = 0;
        b->hmc.bit_pointer = 0;
        b->hmc.wait_state = 0;
        b->sources = 0;
        hmc_apply_map(m);
        // Clearing the register also cleared the video base bit, which puts the frame buffer back
        // at RAM offset $100000.
        ariel_update_mode(m);
    }
    system_reset_standard_devices(m);
}

void pdm_hard_reset(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (b && b->cuda)
        cuda_reset(b->cuda);
}

void pdm_teardown(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (b) {
        amic_node_free(m);
        amic_sound_free(m);
        ariel_free(m);
        // Iterating by reference lets the loop null the stored pointers themselves and not copies
        // of them.
        for (scsi_53c96_t *&chip : b->scsi96) {
            scsi_53c96_delete(chip);
            chip = nullptr;
        }
        // The SWIM3 is embedded in the board record, so its scheduler events have to go before
        // that record does.
        if (m->scheduler)
            scheduler_forget_source(m->scheduler, &b->swim3);
        floppy_delete(m->floppy);
        // Nulling the machine's pointer keeps the common teardown from meeting the deleted floppy
        // object.
        m->floppy = nullptr;
        cuda_free(b->cuda);
        b->cuda = nullptr;
    }
    board_teardown_common(m);
}

void pdm_frame_hook(config_t *m)
{
    // Driving the line low and then high gives one complete pulse per frame, so the VIA sees an
    // edge whichever polarity it is set to detect. The line rests high between frames.
    via_set_control_line(m->via1, 0, 0, 0);
    via_set_control_line(m->via1, 0, 0, 1);
    image_flush_all(m);
    if (m->nubus)
        nubus_vbl(m->nubus);
}

int pdm_nubus_irq(config_t *m, int slot, int level)
{
    return bart_slot_irq(m, slot, level);
}

display_t *pdm_builtin_display(config_t *m)
{
    return ariel_get_display(m);
}

// C++ requires designated initialisers in declaration order, so a new entry must go where
// board_ops_t declares it. Operations not listed are null.
const board_ops_t pdm_board_ops = {
    .create = pdm_create,
    .reset_devices = pdm_reset_devices,
    .hard_reset = pdm_hard_reset,
    .teardown = pdm_teardown,
    .pram_defaults = machine_apply_xpram,
    .frame_hook = pdm_frame_hook,
    .nubus_irq = pdm_nubus_irq,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .builtin_display = pdm_builtin_display,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
    .bay_device = system_bay_device,
};
