/*
 * Supplies the building blocks the 68K boards share: the interrupt word, builders for the core
 * parts, the ROM overlay at address 0 and the page mapping of RAM and ROM. Everything works on one
 * config_t, which each builder fills and later builders read, so memory comes first, then CPU,
 * scheduler and the devices that need them. Device interrupts meet in irq_pending, from which the
 * CPU level is worked out anew on each change. The overlay keeps its state in a rom_overlay_t and
 * switches by remapping pages.
 */
#include "machines/m68k/m68k_board.h"

#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/memory/memory_page.h"
#include "core/network/appletalk.h"
#include "core/network/network_services.h"
#include "core/object/log.h"
#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/m68k/io_island.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"

namespace {

// Clock inputs of the SCC in Hz. They are fixed here and do not follow the model's CPU clock.
constexpr uint32_t kSccPclkHz = 7833600;
constexpr uint32_t kSccRtxcHz = 3686400;

log_category_t *system_log(void)
{
    static log_category_t *cat = log_category_get("system");
    return cat;
}

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

uint32_t rom_pages(config_t *m)
{
    return memory_rom_size(m->memory) >> MEMORY_PAGE_SHIFT;
}

// Used for log lines only; 0 stands in while no CPU exists.
uint32_t cpu_pc(config_t *m)
{
    return m->cpu ? cpu_get_pc(m->cpu) : 0;
}

// ---- Aperture handlers: the first access to the ROM's own window ends the
// overlay; from then on the window holds the ROM pages directly.

uint8_t rom_byte(rom_overlay_t *o, uint32_t address)
{
    // The offset wraps at the ROM size, so a window larger than the ROM shows it repeatedly, as
    // the direct mapping in map_window_rom does. Without a ROM the byte reads 0xFF.
    uint32_t size = memory_rom_size(o->machine->memory);
    uint8_t *rom = memory_rom_ptr(o->machine->memory);
    return rom && size ? rom[address % size] : 0xFF;
}

uint8_t aperture_read8(void *data, uint32_t offset)
{
    auto *o = static_cast<rom_overlay_t *>(data);
    // The overlay drops before the byte is fetched. In a 16 or 32-bit read the first byte does the
    // switch and the others find the overlay inactive, so the remapping happens once per access.
    rom_overlay_off(o);
    return rom_byte(o, offset);
}

uint16_t aperture_read16(void *data, uint32_t offset)
{
    return (uint16_t)(aperture_read8(data, offset) << 8 | aperture_read8(data, offset + 1));
}

uint32_t aperture_read32(void *data, uint32_t offset)
{
    return (uint32_t)aperture_read16(data, offset) << 16 | aperture_read16(data, offset + 2);
}

// A write ends the overlay just as a read does, but its value is discarded.
void aperture_write(rom_overlay_t *o, uint32_t offset)
{
    rom_overlay_off(o);
    log_printf(board_log(), 2, "ROM aperture write $%X ignored", offset);
}

void aperture_write8(void *data, uint32_t offset, uint8_t)
{
    aperture_write(static_cast<rom_overlay_t *>(data), offset);
}

void aperture_write16(void *data, uint32_t offset, uint16_t)
{
    aperture_write(static_cast<rom_overlay_t *>(data), offset);
}

void aperture_write32(void *data, uint32_t offset, uint32_t)
{
    aperture_write(static_cast<rom_overlay_t *>(data), offset);
}

// Peeks leave the overlay in place, so inspecting the window does not change what the guest sees
// at address 0.
uint8_t aperture_peek8(void *data, uint32_t offset)
{
    return rom_byte(static_cast<rom_overlay_t *>(data), offset);
}

// Clears the whole record, so the init functions must set windows, handlers and notify after
// calling it. The overlay starts inactive; rom_overlay_on has to switch it on.
void overlay_base(rom_overlay_t *o, config_t *m, const char *name, uint32_t kind)
{
    *o = {};
    o->machine = m;
    o->name = name;
    o->kind = kind;
    o->restore_ram =
        kind == ROM_OVERLAY_DIRECT ? rom_overlay_restore_ram_direct : rom_overlay_restore_ram;
}

// Passes start as the base for the whole window, so handlers count offsets from the window's first
// byte. The pages keep the pointer o, so the record must stay where it is while they are mapped.
void route_window(rom_overlay_t *o, uint32_t start, uint32_t end)
{
    for (uint32_t a = start; a < end; a += MEMORY_PAGE_SIZE)
        memory_map_device_page(a >> MEMORY_PAGE_SHIFT, &o->aperture_handlers, o, start);
}

void map_window_rom(rom_overlay_t *o, uint32_t start, uint32_t end)
{
    uint32_t pages = rom_pages(o->machine);
    uint8_t *rom = memory_rom_ptr(o->machine->memory);
    // An unset second window has start and end both 0 and ends here. Otherwise the ROM repeats to
    // fill the window: 128 ROM pages in a 256-page window appear twice.
    if (!pages || !rom || end <= start)
        return;
    board_map_pages(start >> MEMORY_PAGE_SHIFT, (end - start) >> MEMORY_PAGE_SHIFT, rom, pages,
                    memory_map_ram_page, false);
}

void restore_ram_pages(config_t *m, board_map_page_fn map)
{
    uint32_t ram = memory_ram_size(m->memory);
    uint8_t *base = memory_buffer_ptr(m->memory, 0);
    if (!ram || !base)
        return;
    // Only as many pages as the ROM has are restored, the ones the overlay covered. Smaller RAM
    // repeats: with 256 ROM pages and 128 RAM pages, page 128 shows RAM page 0 again. RAM of less
    // than one page counts as one, which keeps the wrap from being 0.
    uint32_t pages = rom_pages(m);
    uint32_t ram_pages = ram >> MEMORY_PAGE_SHIFT;
    board_map_pages(0, pages, base, ram_pages ? ram_pages : 1, map, true);
}

}  // namespace

// ---- Interrupt word ------------------------------------------------------------

const board_ipl_t m68k_ipl_table[] = {
    {M68K_IRQ_NMI, 7}, {M68K_IRQ_SCC, 4}, {M68K_IRQ_VIA2, 2}, {M68K_IRQ_VIA1, 1}, {0, 0},
};

// Sources stay pending until their device reports them inactive, so dropping one uncovers the
// next. Rows must run from the highest level down, because the first match wins, and end with a
// zero mask. In m68k_ipl_table, SCC and VIA1 pending together give level 4; once the SCC clears,
// the level is 1.
uint32_t board_irq_update(config_t *m, const board_ipl_t *table, uint32_t source, int active)
{
    if (active)
        m->irq_pending |= source;
    else
        m->irq_pending &= ~source;
    uint32_t ipl = 0;
    for (const board_ipl_t *row = table; row->mask; row++) {
        if (row->mask & m->irq_pending) {
            ipl = row->level;
            break;
        }
    }
    if (m->cpu)
        cpu_set_ipl(m->cpu, ipl);
    // Cuts the running slice short, so the CPU does not run on to the slice's end before the new
    // level is considered.
    if (m->scheduler)
        scheduler_end_slice(m->scheduler);
    return ipl;
}

void board_irq_reset(config_t *m, checkpoint_t *stream)
{
    // With a checkpoint stream the pending word and the CPU level are left as they are, so
    // restored interrupts are not lost.
    if (stream)
        return;
    m->irq_pending = 0;
    if (m->cpu)
        cpu_set_ipl(m->cpu, 0);
}

void m68k_board_update_ipl(config_t *m, uint32_t source, int active)
{
    // Taken before the update, since board_irq_update overwrites the word and the log line shows
    // both values.
    uint32_t before = m->irq_pending;
    uint32_t ipl = board_irq_update(m, m68k_ipl_table, source, active);
    log_printf(system_log(), 2, "m68k_board_update_ipl: source=%d active=%d irq:%d->%d ipl->%d",
               (int)source, active, (int)before, (int)m->irq_pending, (int)ipl);
}

void m68k_board_via1_irq(void *machine, int active)
{
    m68k_board_update_ipl(static_cast<config_t *>(machine), M68K_IRQ_VIA1, active);
}

void m68k_board_via2_irq(void *machine, int active)
{
    m68k_board_update_ipl(static_cast<config_t *>(machine), M68K_IRQ_VIA2, active);
}

void m68k_board_scc_irq(void *machine, int active)
{
    m68k_board_update_ipl(static_cast<config_t *>(machine), M68K_IRQ_SCC, active);
}

// ---- Builders -----------------------------------------------------------------

int m68k_board_build_core(config_t *m, const m68k_island_desc_t *island, checkpoint_t *stream)
{
    // The bus error window goes in when memory is built, so it comes from the description and not
    // from the island record. A board without an island gets no window.
    uint64_t window = island
                          ? memory_bus_error_window(island->bus_error_first, island->bus_error_last)
                          : MEMORY_NO_BUS_ERROR_WINDOW;
    if (machine_build_memory(m, stream, window) < 0)
        return -1;
    if (m68k_board_build_cpu(m, stream, true) < 0)
        return -1;
    // The scheduler drives the CPU through these ops, so the CPU must exist by now. A failure in
    // any step returns at once, and the later steps do not run.
    cpu_ops_t ops;
    cpu_ops_build(&ops, m->cpu);
    return machine_build_scheduler(m, stream, &ops, m->model->cpu == CPU_68040 ? 1 : 4);
}

// Returns 0, or -1 with the open part cancelled so that no missing CPU is registered for saving.
// With fpu_choice the model's no_fpu can take away an FPU the CPU type would have; without it
// cpu_create gets the CPU type alone.
int m68k_board_build_cpu(config_t *m, checkpoint_t *stream, bool fpu_choice)
{
    const machine_model_t *model = m->model;
    machine_parts_begin(&m->parts, stream, "cpu");
    m->cpu = fpu_choice ? cpu_create_with_fpu(
                              model->cpu, cpu_model_has_fpu(model->cpu) && !model->no_fpu, stream)
                        : cpu_create(model->cpu, stream);
    if (!m->cpu) {
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "cpu", machine_save_cpu, m->cpu);
    return 0;
}

namespace {

// Installs the new context in memory but leaves the CPU to the callers, which attach it in
// different ways. ram_window is the address space set aside for RAM, apart from the size fitted in
// m->ram_size. Memory must be built first, as the RAM and ROM pointers come from it.
mmu_t *new_context(config_t *m, uint32_t ram_window, uint32_t rom_base, uint32_t io_base,
                   const char *what)
{
    mmu_t *ctx = mmu_create(memory_buffer_ptr(m->memory, 0), m->ram_size, ram_window,
                            memory_rom_ptr(m->memory), m->model->rom_size, rom_base, io_base);
    if (!ctx) {
        log_printf(system_log(), 0, "Error: out of memory constructing the %s", what);
        return nullptr;
    }
    memory_set_mmu(m->memory, ctx);
    return ctx;
}

}  // namespace

mmu_t *m68k_board_build_pmmu(config_t *m, uint32_t rom_base, uint32_t io_base)
{
    mmu_t *ctx = new_context(m, m->model->max_ram, rom_base, io_base, "PMMU");
    if (!ctx)
        return nullptr;
    // A 68020 without a 68851 still gets a context, marked as having no MMU. Other CPUs keep the
    // kind mmu_create gave it.
    if (m->model->mmu == MODEL_MMU_68851)
        mmu_set_kind(ctx, MMU_KIND_68851);
    else if (m->model->cpu == CPU_68020)
        mmu_set_kind(ctx, MMU_KIND_NONE);
    cpu_attach_mmu(m->cpu, ctx);
    return ctx;
}

void m68k_board_free_mmu(config_t *m, mmu_t **mmu)
{
    if (!*mmu)
        return;
    // Both users are detached before the free, or they would hold a dangling pointer. The caller's
    // pointer is then cleared, so a second call does nothing.
    if (m->memory)
        memory_set_mmu(m->memory, nullptr);
    if (m->cpu)
        cpu_attach_mmu(m->cpu, nullptr);
    mmu_free(*mmu);
    *mmu = nullptr;
}

mmu_t *m68k_board_build_mmu040(config_t *m, uint32_t ram_window, uint32_t rom_base,
                               uint32_t io_base)
{
    // The CPU has to be built before this call: without one the context is still installed in
    // memory, but the 040's MMU is not linked to it.
    mmu_t *ctx = new_context(m, ram_window, rom_base, io_base, "040 bus MMU");
    if (ctx && m->cpu)
        mmu_attach_mmu040(ctx, m->cpu->mmu040);
    return ctx;
}

void m68k_board_finish(config_t *m, checkpoint_t *stream, io_island_t *island)
{
    // The check only logs its findings, and its count is not used. It also reports routes without
    // a device, so a board must bind its devices before finishing.
    if (island)
        io_island_check_windows(island, m->model->id);
    m->debugger = debug_create();
    board_irq_reset(m, stream);
}

void m68k_board_io_island_init(io_island_t *island, config_t *m, const m68k_island_desc_t *desc)
{
    // Building clears the island, so the base and error range are set after it, and device routes
    // must be bound after this function returns.
    io_island_build(island, m, desc->windows, desc->mirror_mask, desc->unwired);
    island->io_base = desc->io_base;
    // Taken only when last is above first; a description that leaves both at 0 keeps the island's
    // empty range.
    if (desc->bus_error_range_last > desc->bus_error_range_first) {
        island->bus_error_first = desc->bus_error_range_first;
        island->bus_error_last = desc->bus_error_range_last;
    }
}

void m68k_board_build_scsi_5380(config_t *m, checkpoint_t *stream)
{
    machine_parts_begin(&m->parts, stream, "scsi");
    m->scsi1 = scsi_init(m->scheduler, stream, m->images, "scsi");
    if (m->scsi1)
        scsi_5380_init(m->scsi1, stream);
    machine_parts_register(&m->parts, stream, "scsi", machine_save_scsi, m->scsi1);
}

// One name serves as the part's name and the VIA's own, so a board with two VIAs passes a
// different name for each. The machine is handed over as callback data, which is why the interrupt
// callbacks cast their first argument back to config_t.
via_t *m68k_board_build_via(config_t *m, checkpoint_t *stream, const char *name,
                            via_port_out_fn port, via_shift_out_fn shift, via_irq_fn irq)
{
    machine_parts_begin(&m->parts, stream, name);
    via_t *via = via_init(nullptr, m->scheduler, (uint8_t)machine_via_divider(m->model->clock),
                          name, port, shift, irq, m, stream);
    machine_parts_register(&m->parts, stream, name, machine_save_via, via);
    if (via)
        via_set_cpu_clock(via, m->model->clock);
    return via;
}

void m68k_board_build_serial(config_t *m, checkpoint_t *stream, scc_irq_fn irq)
{
    m68k_board_build_serial_mapped(m, stream, irq, nullptr);
}

void m68k_board_build_serial_mapped(config_t *m, checkpoint_t *stream, scc_irq_fn irq,
                                    memory_t *memory)
{
    machine_parts_begin(&m->parts, stream, "rtc");
    m->rtc = rtc_init(m->scheduler, stream, m->model->pram);
    machine_parts_register(&m->parts, stream, "rtc", machine_save_rtc, m->rtc);

    machine_parts_begin(&m->parts, stream, "scc");
    // A null irq selects the shared routine, which raises M68K_IRQ_SCC through m68k_ipl_table.
    // Boards with their own interrupt wiring pass a callback.
    m->scc = scc_init(memory, m->scheduler, irq ? irq : m68k_board_scc_irq, m, stream);
    machine_parts_register(&m->parts, stream, "scc", machine_save_scc, m->scc);
    scc_set_clocks(m->scc, kSccPclkHz, kSccRtxcHz);

    machine_parts_begin(&m->parts, stream, "appletalk");
    // The stack is given the scheduler and the SCC, so it must come after both.
    m->atalk = atalk_stack_init(atalk_network_create(), m->scheduler, m->scc, stream);
    machine_parts_register(&m->parts, stream, "appletalk", machine_save_appletalk, m->atalk);

    machine_build_printers(m, stream, false);
}

// ---- ROM overlay ---------------------------------------------------------------

void rom_overlay_init_aperture(rom_overlay_t *o, config_t *m, uint32_t start, uint32_t end,
                               void (*restore_ram)(config_t *machine), const char *name)
{
    overlay_base(o, m, name, ROM_OVERLAY_APERTURE);
    o->aperture_start = start;
    o->aperture_end = end;
    if (restore_ram)
        o->restore_ram = restore_ram;
    // These serve the window only while the overlay is on; the first read or write through them
    // replaces them with ROM pages.
    o->aperture_handlers.read8 = aperture_read8;
    o->aperture_handlers.read16 = aperture_read16;
    o->aperture_handlers.read32 = aperture_read32;
    o->aperture_handlers.write8 = aperture_write8;
    o->aperture_handlers.write16 = aperture_write16;
    o->aperture_handlers.write32 = aperture_write32;
    o->aperture_handlers.peek8 = aperture_peek8;
}

void rom_overlay_init(rom_overlay_t *o, config_t *m, const char *name)
{
    overlay_base(o, m, name, ROM_OVERLAY_PLAIN);
}

void rom_overlay_init_direct(rom_overlay_t *o, config_t *m, const char *name,
                             void (*notify)(config_t *machine, int on))
{
    overlay_base(o, m, name, ROM_OVERLAY_DIRECT);
    o->notify = notify;
}

// Call this after rom_overlay_init_aperture, which clears the record, and before rom_overlay_on,
// which routes the window. Touching either window ends the overlay for both.
void rom_overlay_set_second_window(rom_overlay_t *o, uint32_t start, uint32_t end)
{
    o->second_start = start;
    o->second_end = end;
}

void rom_overlay_on(rom_overlay_t *o)
{
    config_t *m = o->machine;
    // Runs in full even if the overlay is already active, so a reset rebuilds the mapping whatever
    // state it was in. Use rom_overlay_set to act only on a change.
    o->active = 1;
    uint32_t pages = rom_pages(m);
    uint8_t *rom = memory_rom_ptr(m->memory);
    if (pages && rom) {
        for (uint32_t i = 0; i < pages; i++) {
            uint8_t *host = rom + (size_t)i * MEMORY_PAGE_SIZE;
            // The direct kind replaces just the read side of the page, so guest writes still reach
            // the RAM beneath; the other kinds map the ROM with the flag false.
            if (o->kind == ROM_OVERLAY_DIRECT)
                board_map_direct_page(i, host);
            else
                memory_map_ram_page(i, host, false);
        }
    }
    if (o->kind == ROM_OVERLAY_APERTURE) {
        route_window(o, o->aperture_start, o->aperture_end);
        if (o->second_end > o->second_start)
            route_window(o, o->second_start, o->second_end);
    }
    if (o->notify)
        o->notify(m, 1);
}

void rom_overlay_off(rom_overlay_t *o)
{
    if (!o->active)
        return;
    // Cleared before any remapping, so a further call, such as the next byte of the same wide
    // access, returns at once.
    o->active = 0;
    config_t *m = o->machine;
    if (o->kind == ROM_OVERLAY_APERTURE) {
        log_printf(board_log(), 1,
                   "%s overlay drop: RAM at $00000000, ROM direct in aperture (pc=%08X)", o->name,
                   cpu_pc(m));
        // RAM returns at address 0 first, then ROM pages replace the handlers in the windows, so
        // later reads there no longer pass through aperture_read8.
        o->restore_ram(m);
        rom_overlay_map_aperture_rom(o);
    } else {
        log_printf(board_log(), 2, "%s overlay off: RAM at $00000000 (pc=%08X)", o->name,
                   cpu_pc(m));
        o->restore_ram(m);
    }
    if (o->notify)
        o->notify(m, 0);
}

void rom_overlay_set(rom_overlay_t *o, int on)
{
    // Compares truth values, so any nonzero on counts as on, and a repeated request neither remaps
    // nor calls notify.
    if ((o->active != 0) == (on != 0))
        return;
    if (on)
        rom_overlay_on(o);
    else
        rom_overlay_off(o);
}

void rom_overlay_map_aperture_rom(rom_overlay_t *o)
{
    map_window_rom(o, o->aperture_start, o->aperture_end);
    map_window_rom(o, o->second_start, o->second_end);
}

void rom_overlay_restore_ram(config_t *m)
{
    restore_ram_pages(m, memory_map_ram_page);
}

void rom_overlay_restore_ram_direct(config_t *m)
{
    restore_ram_pages(m, memory_map_ram_page);
}

// Drives the VIA line to 0 and back to 1, giving both edges in each call and leaving the line high
// for the next one. Image flushing rides on the same call, so it happens at the frame rate.
void m68k_board_frame_pulse(config_t *m)
{
    via_set_control_line(m->via1, 0, 0, 0);
    via_set_control_line(m->via1, 0, 0, 1);
    if (m->nubus)
        nubus_vbl(m->nubus);
    image_flush_all(m);
}

void m68k_board_reset_devices(config_t *m, rom_overlay_t *overlay)
{
    // The overlay goes on before the devices are reset, so the low pages show the ROM again.
    // Boards without an overlay pass null.
    if (overlay)
        rom_overlay_on(overlay);
    system_reset_standard_devices(m);
}

// ---- Page mapping ----------------------------------------------------------------

void board_map_pages(uint32_t first, uint32_t count, uint8_t *host, uint32_t wrap,
                     board_map_page_fn map, bool flag)
{
    // A zero wrap would divide by zero below. With wrap 4, the sixth page (i = 5) maps host page
    // 1.
    if (!count || !wrap)
        return;
    for (uint32_t i = 0; i < count; i++)
        map(first + i, host + (size_t)(i % wrap) * MEMORY_PAGE_SIZE, flag);
}

void board_map_direct_page(uint32_t page, uint8_t *host)
{
    // The ROM is read through the page while the RAM under it keeps taking
    // the guest's writes.
    memory_map_read_page(page, host);
}

void m68k_board_map_banks(config_t *m, const board_ram_bank_t *banks, int count, uint32_t span,
                          uint32_t limit, uint32_t *high_water)
{
    // Takes down the previous layout first, since a new one may end lower or leave holes where old
    // pages would still answer. Passing null skips both this and the recording of the new top.
    if (high_water) {
        for (uint32_t p = 0; p < (*high_water >> MEMORY_PAGE_SHIFT); p++)
            memory_unmap_page(p);
        *high_water = 0;
    }
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // The MMU context's physical view (DMA, the CPU with translation on)
    // follows the same banks as the CPU's pages.
    mmu_ram_bank_t view[8];
    int viewed = 0;
    for (int i = 0; i < count; i++) {
        const board_ram_bank_t &b = banks[i];
        if (!b.size)
            continue;
        // Each bank fills its span by repeating, up to the next bank above it or the limit. With
        // base 0, span 64 MB and another bank at 8 MB, a 4 MB bank ends at 8 MB and appears twice.
        // The sum is 64 bits wide, as base plus span can pass 4 GB.
        uint64_t end = (uint64_t)b.base + span;
        for (int j = 0; j < count; j++)
            if (j != i && banks[j].size && banks[j].base > b.base && banks[j].base < end)
                end = banks[j].base;
        if (limit && end > limit)
            end = limit;
        // Drops banks with less than one page to show; a bank smaller than a page would also give
        // a wrap of 0.
        if (end <= b.base || b.size < MEMORY_PAGE_SIZE || end - b.base < MEMORY_PAGE_SIZE)
            continue;
        uint32_t pages = (uint32_t)((end - b.base) >> MEMORY_PAGE_SHIFT);
        board_map_pages(b.base >> MEMORY_PAGE_SHIFT, pages, ram + b.offset,
                        b.size >> MEMORY_PAGE_SHIFT, memory_map_ram_page, true);
        // Keeps the clipped length beside the bank's real size, so the MMU context can repeat the
        // bank just as the CPU's pages do.
        if (viewed < 8)
            view[viewed++] = {b.base, (uint32_t)(end - b.base), ram + b.offset, b.size};
        if (high_water && end > *high_water)
            *high_water = (uint32_t)end;
    }
    if (mmu_t *ctx = memory_mmu_of(m->memory); ctx && viewed)
        mmu_set_ram_table(ctx, view, viewed);
}
