// The TNT board's descriptor lookup shared by its chips.
#include "machines/tnt/tnt_board.h"

#include "core/config/machine_model.h"

// Assembles a TNT machine from its model's descriptor and supplies the operations that run it.
// Creation picks a memory controller and a built-in video table, builds the chips, maps the ROM
// and register windows, and registers the parts that save state. With a checkpoint stream, those
// same steps also read the saved state back, so construction order and stream order are tied
// together. Later calls for reset, frame, interrupt, display and teardown reach the chosen
// controllers through the tables kept in the board state. A machine with no descriptor gets an
// all-zero one, so callers can read its fields without a null test.
const tnt_board_desc_t *tnt_desc(const config_t *machine)
{
    static const tnt_board_desc_t blank = {};
    if (machine && machine->model && machine->model->board)
        return static_cast<const tnt_board_desc_t *>(machine->model->board);
    return &blank;
}

// ---- The board operations ---------------------------------------------------------------

#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_scsi.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/pci/cards/sym53c8xx.h"
#include "core/peripherals/pci/cards/sym53c8xx_internal.h"
#include "core/peripherals/pci/pci.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/scsi/scsi_mesh.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug.h"
#include "core/storage/image.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"
#include "machines/runtime/nvram_config.h"
#include "machines/runtime/ofnvram.h"
#include "machines/tnt/ns_board.h"
#include "machines/tnt/tnt_glue.h"
#include "machines/tnt/tnt_io.h"
#include "machines/tnt/tnt_wiring.h"

namespace {

// From here to the top of the 32-bit address space is 4 MB, since $100000000 - $FFC00000 =
// $400000.
constexpr uint32_t kRomBase = 0xFFC00000;
constexpr uint32_t kGcBase = 0xF3000000;
constexpr uint32_t kMemctlBase = 0xF8000000;
constexpr uint32_t kTimebase601 = 7833600;

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

void host_page(uint32_t page, uint8_t *host, uint32_t flags)
{
    // Only bit 0 of the flags is used. It lands in the argument that map_rom passes as false to
    // keep the ROM pages from being written.
    memory_map_host_page(page, host, flags & 1);
}

bool iic_write(void *user, uint8_t address, const uint8_t *data, int length)
{
    // The user pointer is the machine that tnt_create registered together with this hook. The
    // write goes to the control chip's handler whichever video table the board uses.
    return control_iic_write(machine_of(user), address, data, length);
}

// The memory controller's window: bytes go to its registers, wider accesses
// are split most significant byte first.
uint8_t memctl_read8(void *user, uint32_t o)
{
    config_t *m = machine_of(user);
    // The call goes through the table chosen in tnt_create, so one window serves either memory
    // controller. The read and write entries are called without a null test, so a controller table
    // must provide both.
    return tnt_board(m)->memctl->read(m, o);
}

uint16_t memctl_read16(void *user, uint32_t o)
{
    // Bytes $12 at o and $34 at o + 1 combine to $1234.
    return uint16_t(memctl_read8(user, o) << 8 | memctl_read8(user, o + 1));
}

uint32_t memctl_read32(void *user, uint32_t o)
{
    // The cast comes before the shift because a uint16_t would otherwise promote to signed int,
    // and a high half such as $8000 shifted by 16 does not fit there.
    return uint32_t(memctl_read16(user, o)) << 16 | memctl_read16(user, o + 2);
}

void memctl_write8(void *user, uint32_t o, uint8_t v)
{
    config_t *m = machine_of(user);
    tnt_board(m)->memctl->write(m, o, v);
}

void memctl_write16(void *user, uint32_t o, uint16_t v)
{
    // The high byte goes to the lower offset and is written first: $1234 at o becomes $12 at o,
    // then $34 at o + 1. A register that acts on a write sees the bytes in ascending order.
    memctl_write8(user, o, uint8_t(v >> 8));
    memctl_write8(user, o + 1, uint8_t(v));
}

void memctl_write32(void *user, uint32_t o, uint32_t v)
{
    // A 32-bit write ends up as four byte writes: $AABBCCDD sends $AA, $BB, $CC and $DD to o, o +
    // 1, o + 2 and o + 3 in turn.
    memctl_write16(user, o, uint16_t(v >> 16));
    memctl_write16(user, o + 2, uint16_t(v));
}

log_category_t *board_log()
{
    // The category is looked up on the first call and kept for later ones.
    static log_category_t *cat = log_category_get("board");
    return cat;
}

// The Network Servers' fast/wide channels are 53C825As in the slot table's
// built-in rows; the channel each declares picks its bus.
void bind_fast_wide_channels(config_t *m)
{
    // The table ends at the first entry whose slot number is zero; a model may also have no table
    // at all.
    const model_pci_slot_t *slot = m->model->pci_slots;
    for (; slot && slot->slot; slot++) {
        // An open slot holds whatever the user fits, so it has no built-in channel to bind.
        if (slot->kind == MODEL_PCI_OPEN)
            continue;
        pci_device_t *card = pci_card_at(m->pci, (int)slot->slot);
        // An empty slot and a card that yields no 53C8xx chip both leave this null, and the slot
        // is then skipped.
        sym53c8xx_t *chip = card ? sym53c8xx_from_card(card) : nullptr;
        if (!chip)
            continue;
        int channel = chip->channel;
        if (channel == 0 || channel == 1) {
            // Channel 0 gets the first bus and channel 1 the second. Both pointers must already be
            // set, which is why tnt_create calls this only after it has made the SCSI buses.
            sym53c8xx_attach_bus(chip, channel ? m->scsi2 : m->scsi1);
            log_printf(board_log(), 1, "fast/wide channel %d bound to %s", channel,
                       channel ? "machine.scsi2" : "machine.scsi");
        } else {
            log_printf(board_log(), 0,
                       "53C825A in slot %d declares channel %d, which no bus serves",
                       (int)slot->slot, channel);
        }
    }
}

void map_rom(config_t *m)
{
    // The ROM image lies directly after RAM in the memory buffer, so the RAM size doubles as the
    // ROM's offset.
    uint32_t ram = memory_ram_size(m->memory);
    uint8_t *rom = memory_buffer_ptr(m->memory, ram);
    uint32_t size = m->model->rom_size;
    if (!rom || !size)
        return;
    // Only whole pages are mapped, because the division drops a partial page at the end. The
    // offset is widened to 64 bits before the multiplication.
    for (uint32_t n = 0; n < size / MEMORY_PAGE_SIZE && kRomBase / MEMORY_PAGE_SIZE + n != 0; n++)
        memory_map_host_page(kRomBase / MEMORY_PAGE_SIZE + n, rom + uint64_t(n) * MEMORY_PAGE_SIZE,
                             false);
}

// The part "tnt": Hammerhead, Grand Central and the bridges.
void tnt_save(void *user, checkpoint_t *stream)
{
    config_t *m = machine_of(user);
    // The stream is read back sequentially, so these three must stay in the order that tnt_restore
    // uses.
    hammerhead_checkpoint_save(m, stream);
    gc_checkpoint_save(m, stream);
    bandit_checkpoint_save(m, stream);
}

void tnt_restore(config_t *m, checkpoint_t *stream)
{
    // The first block that fails stops the chain, since the stream position means nothing to the
    // blocks after it. The stream is then marked failed and the follow-up work below is skipped.
    if (!hammerhead_checkpoint_restore(m, stream) || !gc_checkpoint_restore(m, stream) ||
        !bandit_checkpoint_restore(m, stream)) {
        ckpt_fail(stream);
        return;
    }
    tnt_board_t *b = tnt_board(m);
    // The raw registers are back at this point, and what depends on them is rebuilt: first the
    // memory controller's own follow-up, then PCI decoding, and last the CPU interrupt line, once
    // its inputs have settled.
    if (b->memctl->after_restore)
        b->memctl->after_restore(m);
    if (m->pci)
        pci_redecode_all(m->pci);
    gc_update_cpu_irq(m);
}

// The part "tnt.av": the built-in video's state.
void tnt_av_save(void *user, checkpoint_t *stream)
{
    config_t *m = machine_of(user);
    tnt_board_t *b = tnt_board(m);
    // AWACS_SAVED is a byte count from the start of the state, so fields that must survive a
    // checkpoint have to lie within that prefix.
    ckpt_write(stream, &b->awacs.state, AWACS_SAVED, nullptr, __FILE__, __LINE__);
    uint8_t block[CONTROL_STATE_SIZE];
    // This block is written even when another controller drives the display, because the restore
    // reads it unconditionally.
    control_state_encode(&b->control, block);
    ckpt_write(stream, block, sizeof block, nullptr, __FILE__, __LINE__);
    // The one VRAM buffer, whichever controller made it.
    if (b->video.vram)
        ckpt_write(stream, b->video.vram, TNT_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    // A controller's own state comes last and is optional; platinum, for instance, needs more than
    // the shared control block.
    if (b->video_ops->save)
        b->video_ops->save(m, stream);
}

void tnt_av_restore(config_t *m, checkpoint_t *stream)
{
    tnt_board_t *b = tnt_board(m);
    // Sound and control state are read into locals first, so a truncated stream leaves the live
    // copies untouched. VRAM is read straight into its buffer.
    awacs_state_t sound;
    uint8_t block[CONTROL_STATE_SIZE];
    ckpt_read(stream, &sound, AWACS_SAVED, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, block, sizeof block, nullptr, __FILE__, __LINE__);
    // The stream carries no marker for VRAM. The buffer must therefore already exist here exactly
    // when it existed at save time, or the reads that follow would be out of step.
    if (b->video.vram)
        ckpt_read(stream, b->video.vram, TNT_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    // The loader runs only on a stream that is still good, and a false result from it marks the
    // stream as failed.
    if (b->video_ops->load && !ckpt_failed(stream) && !b->video_ops->load(m, stream))
        ckpt_fail(stream);
    if (ckpt_failed(stream))
        return;
    b->awacs.state = sound;
    control_state_decode(&b->control, block);
    // These steps act on the state just copied in, so they must follow the two assignments above.
    // Unlike save and load, after_restore is called without a test, so a video table has to supply
    // it.
    via_redrive_outputs(m->via1);
    gc_update_cpu_irq(m);
    b->video_ops->after_restore(m);
}

}  // namespace

// Grand Central's "radacal" window goes to the built-in video's DAC.
uint8_t tnt_dac_read(config_t *m, uint32_t reg, uint32_t)
{
    tnt_board_t *b = tnt_board(m);
    // A read gives 0 when the board, its video table or the hook is absent. The window's third
    // argument is ignored.
    return b && b->video_ops && b->video_ops->dac_read ? b->video_ops->dac_read(m, reg) : 0;
}

uint8_t tnt_dac_peek(config_t *m, uint32_t reg, uint32_t)
{
    tnt_board_t *b = tnt_board(m);
    // Peeks have a hook of their own and do not fall back to dac_read; without the hook the result
    // is 0.
    return b && b->video_ops && b->video_ops->dac_peek ? b->video_ops->dac_peek(m, reg) : 0;
}

void tnt_dac_write(config_t *m, uint32_t reg, uint32_t, uint8_t value)
{
    tnt_board_t *b = tnt_board(m);
    // With no hook the write is dropped.
    if (b && b->video_ops && b->video_ops->dac_write)
        b->video_ops->dac_write(m, reg, value);
}

// A null stream means a cold start; otherwise the constructors take their state from the stream as
// they go. Failures return -1 at once and undo nothing here, so parts built earlier stay attached
// to the machine.
int tnt_create(config_t *m, checkpoint_t *stream)
{
    if (!m->model || !machine_alloc_board(m, sizeof(tnt_board_t))) {
        log_printf(board_log(), 0, "Error: out of memory allocating the machine state for %s",
                   m->model ? m->model->name : "?");
        return -1;
    }
    tnt_board_t *b = tnt_board(m);
    const tnt_board_desc_t *d = tnt_desc(m);
    // A descriptor that leaves these null gets Hammerhead and the control video. Of the
    // descriptors below, only the 7200's names its own pair.
    b->memctl = d->memctl ? d->memctl : &hammerhead_memctl_ops;
    b->video_ops = d->video ? d->video : &control_video_ops;
    b->monitor_sense = m->configuration.builtin_sense;
    if (!d->server_bus)
        gc_nvram_format_initial(m);

    machine_ppc_core_params_t core = {};
    core.host_page_hook = host_page;
    core.cpi = 2;
    // A 601 uses the fixed rate, while other CPUs count at a quarter of the bus clock: 44 MHz
    // gives 11 MHz.
    core.timebase = m->model->cpu == 601 ? kTimebase601 : d->bus_hz / 4;
    if (machine_build_ppc_core(m, stream, &core) < 0)
        return -1;
    machine_ppc_io_params_t io = {};
    io.scc_irq = tnt_scc_irq;
    io.rtxc_hz = 3672000;
    io.via_port_out = tnt_cuda_port_output;
    io.via_shift_out = tnt_cuda_shift_out;
    io.via_irq = tnt_via_irq;
    machine_build_ppc_io(m, stream, &io);
    b->cuda = machine_build_ppc_adb(m, stream);
    if (!b->cuda)
        return -1;
    cuda_set_iic_write_hook(b->cuda, iic_write, m);

    // Each part follows the same pattern: begin under a name, construct from the stream, then
    // register the save function under that name. Moving a part changes where its data is expected
    // in a checkpoint.
    machine_parts_begin(&m->parts, stream, "dbdma");
    b->dbdma = dbdma_init(stream, 11);
    if (!b->dbdma)
        return -1;
    machine_parts_register(&m->parts, stream, "dbdma", machine_save_dbdma, b->dbdma);

    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy = floppy_init(FLOPPY_SWIM3, m->scheduler, machine_floppy_count(m), stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);
    tnt_swim3_fifo_init(m);
    tnt_swim3_connect(m);
    gc_escc_dma_attach(m);
    // Network servers have no MACE, and tnt_reset_devices uses the same test before resetting it.
    if (!d->network_server && tnt_mace_create(m) != 0) {
        log_printf(board_log(), 0, "Error: out of memory constructing the MACE Ethernet");
        return -1;
    }
    tnt_dbdma_wire(m);
    tnt_awacs_events(m);
    if (b->video_ops->create_hook)
        b->video_ops->create_hook(m);
    tnt_swim3_events(m);
    tnt_awacs_init(m);
    tnt_awacs_reset(m);

    hammerhead_init(m);
    gc_irq_reset(m);
    gc_island_build(m);
    gc_objects_attach(m);
    if (d->network_server) {
        ns_board_attach(m);
        ns_lcd_attach(m);
    }
    map_rom(m);
    memory_map_add(m->memory, kGcBase, GC_WINDOW_SIZE, "Grand Central", &tnt_gc_window_ops, m);
    // The callback table lives in the board state, not on the stack, so the address given to the
    // memory map remains valid after this function returns. Clearing it first leaves unset
    // callbacks null.
    b->memctl_window = {};
    b->memctl_window.read8 = memctl_read8;
    b->memctl_window.read16 = memctl_read16;
    b->memctl_window.read32 = memctl_read32;
    b->memctl_window.write8 = memctl_write8;
    b->memctl_window.write16 = memctl_write16;
    b->memctl_window.write32 = memctl_write32;
    memory_map_add(m->memory, kMemctlBase, 4096, b->memctl->name, &b->memctl_window, m);

    m->pci = pci_create(m);
    if (!m->pci)
        return -1;
    // The slot table is installed before the bridges are set up and before pci_init runs.
    pci_set_slot_table(m->pci, m->model->pci_slots);
    bandit_setup(m, stream);
    bandit_map_chaos_windows(m, d->has_chaos);
    if (b->memctl->create(m, stream) != 0)
        return -1;
    pci_init(m->pci, stream);
    bandit_add_windows(m);

    machine_parts_begin(&m->parts, stream, "tnt");
    // This restore waits until the PCI object and memory controller exist, because it finishes by
    // calling into both.
    if (stream)
        tnt_restore(m, stream);
    machine_parts_register(&m->parts, stream, "tnt", tnt_save, m);
    machine_parts_begin(&m->parts, stream, "tnt.av");
    if (stream)
        tnt_av_restore(m, stream);
    machine_parts_register(&m->parts, stream, "tnt.av", tnt_av_save, m);

    machine_checkpoint_images(m, stream);
    machine_parts_begin(&m->parts, stream, "scsi");
    m->scsi1 = machine_scsi_bus_create(m, stream, "scsi");
    machine_parts_register(&m->parts, stream, "scsi", machine_save_scsi, m->scsi1);
    // A second bus exists on servers and on MESH boards. The 7200 has neither flag and runs with
    // one bus.
    if (d->server_bus || d->has_mesh) {
        machine_parts_begin(&m->parts, stream, "scsi2");
        m->scsi2 = machine_scsi_bus_create(m, stream, "scsi2");
        machine_parts_register(&m->parts, stream, "scsi2", machine_save_scsi, m->scsi2);
    }
    machine_parts_begin(&m->parts, stream, "scsi96");
    b->scsi0 = scsi_53c96_create(m->scheduler, 25000000, stream);
    machine_parts_register(&m->parts, stream, "scsi96", machine_save_53c96, b->scsi0);
    if (b->scsi0) {
        scsi_53c96_set_irq_callback(b->scsi0, tnt_53c96_irq, m);
        scsi_53c96_set_byte_dma(b->scsi0, true);
        // On MESH boards the 53C96 takes the second bus; on the 7200 scsi2 is null, so it takes
        // the first. On servers it stays unattached, as their buses belong to the fast/wide
        // channels.
        if (!d->server_bus)
            scsi_53c96_attach_bus(b->scsi0, m->scsi2 ? m->scsi2 : m->scsi1);
    }
    if (d->has_mesh) {
        machine_parts_begin(&m->parts, stream, "mesh");
        b->mesh = mesh_create(m->scheduler, stream);
        machine_parts_register(&m->parts, stream, "mesh", machine_save_mesh, b->mesh);
        tnt_mesh_wire(m);
    }
    machine_parts_begin(&m->parts, stream, "tnt.io");
    // The I/O glue state is restored after the floppy, SCSI and MESH parts have been built.
    if (stream)
        tnt_io_restore(m, stream);
    machine_parts_register(&m->parts, stream, "tnt.io", tnt_io_save, m);
    tnt_53c96_dma_attach(m);
    bind_fast_wide_channels(m);
    machine_pci_scsi_buses(m, stream);
    m->debugger = debug_create();
    return 0;
}

void tnt_reset_devices(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    if (b) {
        const tnt_board_desc_t *d = tnt_desc(m);
        // Hammerhead is reinitialised on every board, including one whose descriptor selects a
        // different memory controller; that controller's own reset follows if it has one.
        hammerhead_init(m);
        if (b->memctl && b->memctl->reset)
            b->memctl->reset(m);
        gc_irq_reset(m);
        dbdma_reset(b->dbdma);
        swim3_reset(&b->swim3);
        if (!d->network_server)
            tnt_mace_reset(m);
        tnt_awacs_reset(m);
        if (b->video_ops && b->video_ops->reset)
            b->video_ops->reset(m);
        if (d->has_mesh && b->mesh)
            mesh_reset(b->mesh);
        if (d->network_server) {
            gbus_reset(m);
            ns_lcd_reset(m);
        }
        if (b->scsi0)
            scsi_53c96_reset(b->scsi0);
        scc_reset(m->scc);
        bandit_reset_all(m);
    }
    system_reset_standard_devices(m);
    // The CPU interrupt line is recomputed last, after the device resets that can change its
    // sources.
    if (b)
        gc_update_cpu_irq(m);
}

void tnt_hard_reset(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    // Only Cuda is handled here; the other chips are reset by tnt_reset_devices.
    if (b && b->cuda)
        cuda_reset(b->cuda);
}

void tnt_teardown(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    if (b) {
        gc_objects_detach(m);
        tnt_awacs_free(m);
        ns_board_detach(m);
        ns_lcd_detach(m);
        tnt_mace_delete(m);
        // The controller's teardown runs while the shared video state still exists; tnt_video_free
        // releases that afterwards.
        if (b->video_ops && b->video_ops->teardown)
            b->video_ops->teardown(m);
        video_node_free(b->control_node);
        b->control_node = nullptr;
        tnt_video_free(m);
        scsi_53c96_delete(b->scsi0);
        b->scsi0 = nullptr;
        mesh_delete(b->mesh);
        b->mesh = nullptr;
        // The SWIM3 state is embedded in the board and its address identifies its scheduled
        // events. They must be dropped before the board memory goes, or one could fire on a
        // dangling pointer.
        if (m->scheduler)
            scheduler_forget_source(m->scheduler, &b->swim3);
    }
    if (m->floppy) {
        floppy_delete(m->floppy);
        m->floppy = nullptr;
    }
    if (b) {
        // DBDMA and Cuda are freed after the devices above, and their pointers are cleared so that
        // the common teardown does not find stale ones.
        dbdma_delete(b->dbdma);
        b->dbdma = nullptr;
        cuda_free(b->cuda);
        b->cuda = nullptr;
    }
    board_teardown_common(m);
}

void tnt_nvram_defaults(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    if (!b)
        return;
    // The boot configuration is applied first, so the machine's NVRAM settings win where both
    // touch the same bytes.
    machine_apply_boot_config(b->gc.nvram, m, &ofnvram_tnt_defaults);
    machine_apply_nvram_config(b->gc.nvram, m);
}

void tnt_frame(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    // Driving the line low and then high gives the VIA a fresh edge each frame; setting a single
    // level would change nothing after the first frame.
    via_set_control_line(m->via1, 0, 0, 0);
    via_set_control_line(m->via1, 0, 0, 1);
    image_flush_all(m);
    if (b && b->video_ops)
        b->video_ops->frame(m);
    if (m->pci)
        pci_frame_tick(m->pci);
}

void tnt_pci_irq(config_t *m, int slot, int level)
{
    const model_pci_slot_t *decl = m->pci ? pci_find_slot_decl(m->pci, slot) : nullptr;
    // An irq of zero in the slot declaration means no line is wired, so the level goes only to the
    // log.
    if (decl && decl->irq > 0)
        gc_set_source(m, decl->irq, level);
    else
        log_printf(board_log(), 1, "PCI slot %d asserted an interrupt but declares no line", slot);
}

display_t *tnt_display(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    return b && b->video_ops && b->video_ops->builtin_display ? b->video_ops->builtin_display(m)
                                                              : nullptr;
}

// The models' boards.
const tnt_board_desc_t tnt_desc_pm7500 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x80000000,
    .bus_hz = 50000000,
    .l2_kb = 0,
    .has_chaos = 1,
    .two_bandits = 0,
    .network_server = 0,
    .server_bus = 0,
    .has_mesh = 1,
    .boxid_base = 0xE100,
};
// Differs from the 7500 in its second Bandit, slower bus and box id base. Its 40 MHz bus gives a
// 10 MHz timebase on a CPU other than the 601.
const tnt_board_desc_t tnt_desc_pm8500 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x80000000,
    .bus_hz = 40000000,
    .l2_kb = 0,
    .has_chaos = 1,
    .two_bandits = 1,
    .network_server = 0,
    .server_bus = 0,
    .has_mesh = 1,
    .boxid_base = 0xC900,
};
const tnt_board_desc_t tnt_desc_pm9500 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x40000000,
    .bus_hz = 44000000,
    .l2_kb = 0,
    .has_chaos = 1,
    .two_bandits = 1,
    .network_server = 0,
    .server_bus = 0,
    .has_mesh = 1,
    .boxid_base = 0xC100,
};
// The server_bus flag does three things in tnt_create: it skips the initial NVRAM format, creates
// the second SCSI bus without MESH, and leaves the 53C96 unattached.
const tnt_board_desc_t tnt_desc_ans500 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x40000000,
    .bus_hz = 44000000,
    .l2_kb = 512,
    .has_chaos = 1,
    .two_bandits = 1,
    .network_server = 1,
    .server_bus = 1,
    .has_mesh = 0,
    .parity = 1,
    .boxid_base = 0x0900,
};
// Matches the 500 except for the 50 MHz bus and the doubled L2 size.
const tnt_board_desc_t tnt_desc_ans700 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x40000000,
    .bus_hz = 50000000,
    .l2_kb = 1024,
    .has_chaos = 1,
    .two_bandits = 1,
    .network_server = 1,
    .server_bus = 1,
    .has_mesh = 0,
    .parity = 1,
    .boxid_base = 0x0900,
};
const tnt_board_desc_t tnt_desc_pm7300 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x80000000,
    .bus_hz = 50000000,
    .l2_kb = 256,
    .has_chaos = 1,
    .two_bandits = 0,
    .network_server = 0,
    .server_bus = 0,
    .has_mesh = 1,
    .boxid_base = 0x6100,
};
// Same as the 7500 apart from 256 KB of L2.
const tnt_board_desc_t tnt_desc_pm7600 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x80000000,
    .bus_hz = 50000000,
    .l2_kb = 256,
    .has_chaos = 1,
    .two_bandits = 0,
    .network_server = 0,
    .server_bus = 0,
    .has_mesh = 1,
    .boxid_base = 0xE100,
};
const tnt_board_desc_t tnt_desc_pm8600 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x80000000,
    .bus_hz = 50000000,
    .l2_kb = 256,
    .has_chaos = 1,
    .two_bandits = 1,
    .network_server = 0,
    .server_bus = 0,
    .has_mesh = 1,
    .boxid_base = 0xC900,
};
// Same as the 9500 apart from the 50 MHz bus and 512 KB of L2.
const tnt_board_desc_t tnt_desc_pm9600 = {
    .hammerhead_id = 0x39000000,
    .hammerhead_config = 0x40000000,
    .bus_hz = 50000000,
    .l2_kb = 512,
    .has_chaos = 1,
    .two_bandits = 1,
    .network_server = 0,
    .server_bus = 0,
    .has_mesh = 1,
    .boxid_base = 0xC100,
};
// With has_mesh and server_bus both zero, this board gets a single SCSI bus with the 53C96 on it.
// The two tables at the end replace the defaults that tnt_create would otherwise choose.
const tnt_board_desc_t tnt_desc_pm7200 = {
    .hammerhead_id = 0,
    .hammerhead_config = 0x00000000,
    .bus_hz = 45000000,
    .l2_kb = 0,
    .has_chaos = 0,
    .two_bandits = 0,
    .network_server = 0,
    .server_bus = 0,
    .has_mesh = 0,
    .boxid_base = 0x8100,
    .vram_kb = 1024,
    .memctl = &platinum_memctl_ops,
    .video = &platinum_video_ops,
};

// Operations not named here are left null by the initialiser. The board_, system_ and mouse_
// entries are shared handlers, while the tnt_ ones are defined above.
const board_ops_t tnt_board_ops = {
    .create = tnt_create,
    .reset_devices = tnt_reset_devices,
    .hard_reset = tnt_hard_reset,
    .teardown = tnt_teardown,
    .pram_defaults = tnt_nvram_defaults,
    .frame_hook = tnt_frame,
    .pci_irq = tnt_pci_irq,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .builtin_display = tnt_display,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
    .bay_device = system_bay_device,
};
