/*
 * Builds and runs the Macintosh IIci and IIsi, and exposes its building steps as functions that
 * other boards can call with their own descriptors. mdu_create allocates zeroed board state,
 * mdu_build_core makes the CPU side and VIA1, and build_model adds the devices, RBV, MMU, NuBus
 * and video before it maps memory. Sound, SCSI and slot interrupts are collected by the RBV, which
 * raises a single interrupt in VIA2's place. The descriptor selects the model differences: ADB
 * path, RAM banks, video slot and VIA1 callbacks.
 */
#include "machines/mdu/mdu.h"

#include <cstdlib>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/egret.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/sound/asc.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/glue/glue.h"
#include "machines/mdu/rbv.h"
#include "machines/mdu/rbv_video.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"
#include "machines/runtime/mmu_checkpoint.h"

namespace {

constexpr uint32_t kRomBase = 0x40000000;
constexpr uint32_t kIoBase = 0x50000000;
constexpr uint32_t kIoSize = 0x10000000;
constexpr uint32_t kBankSpan = 0x04000000;  // each bank repeats through 64 MB
constexpr uint32_t kTtTransparent = 0xF00F8043;
constexpr uint32_t kMB = 1024 * 1024;

constexpr uint8_t kRouteVia1 = MDU_ROUTE_VIA1;
constexpr uint8_t kRouteScc = MDU_ROUTE_SCC;
constexpr uint8_t kRouteScsi = MDU_ROUTE_SCSI;
constexpr uint8_t kRouteAsc = MDU_ROUTE_ASC;
constexpr uint8_t kRouteFloppy = MDU_ROUTE_FLOPPY;
constexpr uint8_t kRouteRbv = MDU_ROUTE_RBV;
constexpr uint8_t kRouteVdac = MDU_ROUTE_VDAC;

// Both offsets travel in one word, the write offset in the upper half and the read offset in the
// lower, giving $02010000.
constexpr uint32_t kScsiFixed = 0x201u << 16;  // reads offset 0, writes offset $201

}  // namespace

// Three windows lead to the same SCSI chip: one exposes its registers by offset, while the other
// two send every address to the same fixed pair of offsets. The empty last entry ends the table,
// which is passed on without a length.
const io_island_window_t mdu_windows[] = {
    {0x00000, 0x01FFF, kRouteVia1, 16, IO_ISLAND_EVEN, 0, "via1", 1},
    {0x04000, 0x05FFF, kRouteScc, 2, IO_ISLAND_OFFSET, 0, "scc", 0},
    {0x06000, 0x07FFF, kRouteScsi, 2, IO_ISLAND_FIXED, kScsiFixed, "scsi_drq", 0},
    {0x10000, 0x11FFF, kRouteScsi, 2, IO_ISLAND_OFFSET, 0, "scsi_reg", 0},
    {0x12000, 0x13FFF, kRouteScsi, 2, IO_ISLAND_FIXED, kScsiFixed, "scsi_blind", 0},
    {0x14000, 0x15FFF, kRouteAsc, 2, IO_ISLAND_OFFSET, 0, "asc", 0},
    {0x16000, 0x17FFF, kRouteFloppy, 2, IO_ISLAND_VIA, 0, "swim", 0},
    {0x24000, 0x25FFF, kRouteVdac, 2, IO_ISLAND_OFFSET, 0, "vdac", 0},
    {0x26000, 0x27FFF, kRouteRbv, 2, IO_ISLAND_OFFSET, 0, "rbv", 0},
    {},
};

namespace {

// With both zeros the ASC keeps the version it was created with, and its clock is not started at
// build time.
constexpr mdu_io_desc_t kIoIici = {MDU_ADB_VIA, 0, 0};
constexpr mdu_io_desc_t kIoIisi = {MDU_ADB_EGRET, 0, 0};

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

mdu_board_t *board(config_t *m)
{
    return static_cast<mdu_board_t *>(m->board);
}

const mdu_desc_t *desc(const config_t *m)
{
    return static_cast<const mdu_desc_t *>(m->model->board);
}

// The RBV takes VIA2's place, so its output feeds the VIA2 interrupt input. The extra byte the
// callback delivers is not needed.
void rbv_irq(void *user, int level, uint8_t)
{
    m68k_board_via2_irq(user, level);
}

// The user pointer of this callback and the next is the RBV itself, not the machine; mdu_wire_rbv
// registers them that way.
void asc_irq(void *rbv, int level)
{
    rbv_set_sound_irq(static_cast<rbv_t *>(rbv), level);
}

void scsi_irq(void *rbv, int irq, int drq)
{
    rbv_set_scsi_irq(static_cast<rbv_t *>(rbv), irq);
    rbv_set_scsi_drq(static_cast<rbv_t *>(rbv), drq);
}

// The card is looked up through the machine on each call, so the callback uses whatever card the
// board holds at that moment.
void video_depth(void *user, int depth)
{
    rbv_video_set_depth(board(static_cast<config_t *>(user))->video, depth);
}

void video_off(void *user, int off)
{
    rbv_video_set_off(board(static_cast<config_t *>(user))->video, off);
}

// VIA1 can shift out a byte before the Egret exists, since mdu_build_core runs first. Such a byte
// is dropped.
void egret_byte(void *user, uint8_t byte)
{
    config_t *m = static_cast<config_t *>(user);
    if (board(m) && board(m)->egret)
        egret_receive_byte(board(m)->egret, byte);
}

void egret_power_down(void *user)
{
    mdu_power_off(user);
}

// Lays out RAM, ROM and I/O, and needs bank_a, the MMU and the island handlers to be ready. A IIci
// with 5 MB has bank A = 1 MB repeating through $00000000-$03FFFFFF and bank B = 4 MB repeating
// from $04000000, taken from the RAM buffer right after bank A.
void map_memory(config_t *m)
{
    mdu_board_t *b = board(m);
    memory_t *mem = m->memory;
    uint8_t *ram = memory_buffer_ptr(mem, 0);
    uint32_t bank_b = m->ram_size - b->bank_a;
    board_map_pages(0, kBankSpan >> MEMORY_PAGE_SHIFT, ram, b->bank_a >> MEMORY_PAGE_SHIFT,
                    memory_map_ram_page, true);
    if (bank_b)
        board_map_pages(kBankSpan >> MEMORY_PAGE_SHIFT, kBankSpan >> MEMORY_PAGE_SHIFT,
                        ram + b->bank_a, bank_b >> MEMORY_PAGE_SHIFT, memory_map_ram_page, true);
    // The MMU gets the same bank layout as the page map, so the two have to change together. An
    // empty bank B is passed as a null pointer with size 0.
    if (b->mmu)
        mmu_set_ram_banks(b->mmu, b->bank_a, bank_b ? ram + b->bank_a : nullptr, kBankSpan, bank_b,
                          kBankSpan);
    uint32_t rom_pages = memory_rom_size(mem) >> MEMORY_PAGE_SHIFT;
    // The ROM repeats through the whole range from $40000000 up to the I/O base and is mapped
    // without write access.
    board_map_pages(kRomBase >> MEMORY_PAGE_SHIFT, (kIoBase - kRomBase) >> MEMORY_PAGE_SHIFT,
                    memory_rom_ptr(mem), rom_pages, memory_map_ram_page, false);
    memory_map_add(mem, kIoBase, kIoSize, "I/O", &b->island_ops, &b->island);
    // The built-in video's VRAM is a host region in its slot's space; only
    // the IIci also offers the regions at their 24-bit slot addresses.
    if (b->mmu)
        mmu_foreach_host_page(b->mmu, memory_map_ram_page, desc(m)->iici_banks != 0);
}

int build_model(config_t *m, checkpoint_t *stream)
{
    mdu_board_t *b = board(m);
    const mdu_desc_t *d = desc(m);
    const bool iici = d->iici_banks;
    rtc_attach_via(m->rtc, m->via1);
    // These pins identify the model: 6 high and 4 low on a IIci, the reverse on a IIsi, with 2 and
    // 1 high on both. They are constant, so they are set on a restore too.
    via_set_input_pin(m->via1, 0, 6, iici ? 1 : 0);
    via_set_input_pin(m->via1, 0, 4, iici ? 0 : 1);
    via_set_input_pin(m->via1, 0, 2, 1);
    via_set_input_pin(m->via1, 0, 1, 1);
    // The control lines are live state that a checkpoint carries, so only a cold start sets them.
    if (!stream) {
        via_set_control_line(m->via1, 0, 0, 1);
        via_set_control_line(m->via1, 1, 0, 1);
    }
    if (mdu_build_devices(m, stream, d->io, &b->asc, &b->egret, nullptr) < 0)
        return -1;

    machine_parts_begin(&m->parts, stream, "rbv");
    b->rbv = rbv_init(d->rbv_variant, m->configuration.builtin_sense, stream);
    if (!b->rbv) {
        log_printf(board_log(), 0, "Error: out of memory constructing the RBV");
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "rbv", rbv_save, b->rbv);
    // Has to wait until both the ASC and the RBV exist, because each is given to the other's
    // callback.
    mdu_wire_rbv(m, b->rbv, b->asc);
    rbv_set_power_callback(b->rbv, mdu_power_off, m);

    b->mmu = m68k_board_build_pmmu(m, kRomBase, kIoBase);
    if (!b->mmu)
        return -1;
    // Only the IIsi starts with both transparent translation registers loaded. When a checkpoint
    // is restored, machine_checkpoint_mmu runs after this point.
    if (!iici) {
        b->mmu->tt0 = kTtTransparent;
        b->mmu->tt1 = kTtTransparent;
    }
    m->nubus = nubus_init(m, m->model->nubus_slots, stream);
    // The built-in video is a card in a NuBus slot, $B on the IIci and $E on the IIsi. The depth
    // and blanking callbacks below find it through b->video, so it is stored first.
    b->video = m->nubus ? nubus_card_at(m->nubus, (int)d->video_slot) : nullptr;
    rbv_video_attach_rbv(b->video, b->rbv);
    rbv_set_depth_callback(b->rbv, video_depth, m);
    rbv_set_video_off_callback(b->rbv, video_off, m);

    m68k_board_io_island_init(&b->island, m, d->island);
    mdu_island_devices(&b->island, m, b->asc, b->rbv);
    // mdu_island_devices does not fill this route, because the registers belong to the video card
    // and not to the common devices.
    if (b->video)
        b->island.devices[kRouteVdac] = {rbv_vdac_ops(), b->video};
    io_island_handlers_init(&b->island_ops);

    // The IIsi puts at most 1 MB in bank A: 5 MB splits into 1 + 4 MB, and 1 MB or less leaves
    // bank B empty. map_memory takes bank B as the remainder, so bank_a must not exceed the RAM
    // size.
    b->bank_a = iici ? mdu_iici_bank_a(m->ram_size) : (m->ram_size < kMB ? m->ram_size : kMB);
    map_memory(m);
    rom_overlay_init(&b->overlay, m, m->model->name);
    // Switched on after map_memory, which lays RAM from address 0 and would otherwise replace the
    // overlay's pages.
    rom_overlay_on(&b->overlay);
    machine_checkpoint_mmu(m, stream, b->mmu, m->via1, nullptr);
    return 0;
}

}  // namespace

// Builds the devices that boards with different ADB wiring have in common and returns the new
// chips through the pointers. A null egret or cuda pointer means the board has none, and that chip
// is then skipped whatever adb_kind says. Returns -1 if the ASC, Egret or Cuda cannot be made.
int mdu_build_devices(config_t *m, checkpoint_t *stream, const mdu_io_desc_t *io, asc_t **asc,
                      egret_t **egret, cuda_t **cuda)
{
    machine_parts_begin(&m->parts, stream, "adb");
    // ADB is tied to VIA1 only when the VIA drives it directly. With an Egret or Cuda it gets no
    // VIA, and that chip receives the ADB pointer instead.
    m->adb = adb_init(io->adb_kind == MDU_ADB_VIA ? m->via1 : nullptr, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);

    // Comes before the floppy controller, which is handed m->images.
    machine_checkpoint_images(m, stream);

    m68k_board_build_scsi_5380(m, stream);

    machine_parts_begin(&m->parts, stream, "asc");
    *asc = asc_init(nullptr, m->scheduler, stream);
    if (!*asc) {
        machine_parts_cancel(&m->parts);
        return -1;
    }
    // Zero means keep the version asc_init chose.
    if (io->asc_version)
        asc_set_version(*asc, io->asc_version);
    // A restore brings the running sample clock back with the scheduler's
    // events; starting it again would run two.
    if (io->asc_always_on && !stream)
        asc_start_clock(*asc);
    else if (io->asc_always_on)
        (*asc)->always_on = 1;
    asc_set_mono_mix(*asc, 0);
    machine_parts_register(&m->parts, stream, "asc", machine_save_asc, *asc);

    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy = floppy_init(FLOPPY_SWIM, m->scheduler, machine_floppy_count(m), stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);

    if (io->adb_kind == MDU_ADB_EGRET && egret) {
        machine_parts_begin(&m->parts, stream, "egret");
        *egret = egret_init(m->via1, m->rtc, m->adb, m->scheduler, stream);
        if (!*egret) {
            log_printf(board_log(), 0, "Error: out of memory constructing the Egret");
            machine_parts_cancel(&m->parts);
            return -1;
        }
        // A power-down request from the Egret ends in mdu_power_off, the same place as one from
        // the RBV.
        egret_set_power_down_hook(*egret, egret_power_down, m);
        machine_parts_register(&m->parts, stream, "egret", machine_save_egret, *egret);
    } else if (io->adb_kind == MDU_ADB_CUDA && cuda) {
        machine_parts_begin(&m->parts, stream, "cuda");
        *cuda = cuda_init(m->via1, m->rtc, m->adb, m->scheduler, stream, 0);
        if (!*cuda) {
            log_printf(board_log(), 0, "Error: out of memory constructing the Cuda");
            machine_parts_cancel(&m->parts);
            return -1;
        }
        machine_parts_register(&m->parts, stream, "cuda", machine_save_cuda, *cuda);
    }
    return 0;
}

void mdu_wire_rbv(config_t *m, rbv_t *rbv, asc_t *asc)
{
    rbv_set_irq_callback(rbv, rbv_irq, m);
    asc_set_irq_callback(asc, asc_irq, rbv);
    // A board may have no 5380, in which case the RBV gets no SCSI interrupts or data requests.
    if (m->scsi1)
        scsi_5380_set_irq_callback(m->scsi1, scsi_irq, rbv);
}

void mdu_island_devices(io_island_t *island, config_t *m, asc_t *asc, rbv_t *rbv)
{
    io_island_device_t *dev = island->devices;
    // A chip that was not built gets a null handler along with its null pointer, so its route
    // stays empty.
    dev[kRouteVia1] = {m->via1 ? via_memory_ops() : nullptr, m->via1};
    dev[kRouteScc] = {m->scc ? scc_memory_ops() : nullptr, m->scc};
    dev[kRouteScsi] = {m->scsi1 ? scsi_5380_mmio_ops(m->scsi1) : nullptr, m->scsi1};
    dev[kRouteAsc] = {asc_memory_ops(asc), asc};
    dev[kRouteFloppy] = {floppy_mmio_ops(m->floppy), m->floppy};
    dev[kRouteRbv] = {&rbv->handlers, rbv};
}

// Frees the chips and clears the caller's pointers. The egret and cuda arguments may be null for
// boards without them; asc, rbv and mmu must point to a pointer. board_teardown_common comes last,
// because the chips freed before it were built with the machine's VIA, clock and ADB.
void mdu_teardown_devices(config_t *m, asc_t **asc, egret_t **egret, cuda_t **cuda, rbv_t **rbv,
                          mmu_t **mmu)
{
    if (egret) {
        egret_free(*egret);
        *egret = nullptr;
    }
    if (cuda) {
        cuda_free(*cuda);
        *cuda = nullptr;
    }
    rbv_free(*rbv);
    *rbv = nullptr;
    m68k_board_free_mmu(m, mmu);
    asc_free(*asc);
    *asc = nullptr;
    board_teardown_common(m);
}

// ---- Descriptors ---------------------------------------------------------------

const m68k_island_desc_t mdu_island_iici = {"MDU+RBV",  kRomBase,   kIoBase,    mdu_windows,
                                            0x3FFFF,    0xFF,       0xF9000000, 0xFEFFFFFF,
                                            0x02000000, 0x02FFFFFF, 0};
// Matches the IIci's descriptor except for the pair of values near the end, which are zero here.
const m68k_island_desc_t mdu_island_iisi = {
    "MDU+RBV", kRomBase, kIoBase, mdu_windows, 0x3FFFF, 0xFF, 0xF9000000, 0xFEFFFFFF, 0, 0, 0};

const mdu_desc_t mdu_desc_iici = {
    &mdu_island_iici, mdu_via1_port_out, nullptr, &kIoIici, RBV_VARIANT_IICI, 0xB, 1,
    "Macintosh IIci"};
// The IIsi differs in its port callback, in sending shifted bytes to the Egret, and in not using
// the IIci's bank table.
const mdu_desc_t mdu_desc_iisi = {
    &mdu_island_iisi, mdu_iisi_via1_port_out, egret_byte, &kIoIisi, RBV_VARIANT_IISI, 0xE, 0,
    "Macintosh IIsi"};

// ---- Operations ------------------------------------------------------------------

uint32_t mdu_iici_bank_a(uint32_t ram)
{
    struct Row {
        uint32_t installed, a;
    };
    // Totals that are split between two banks, with bank A's share: 8 MB is 4 + 4, 17 MB is 1 +
    // 16, 32 MB is 16 + 16. Only exact matches count. Any other total goes wholly into bank A, so
    // 4 MB returns 4 MB and leaves bank B empty.
    static constexpr Row rows[] = {
        {2 * kMB, 1 * kMB},   {5 * kMB, 1 * kMB},    {8 * kMB, 4 * kMB},  {17 * kMB, 1 * kMB},
        {20 * kMB, 4 * kMB},  {32 * kMB, 16 * kMB},  {65 * kMB, 1 * kMB}, {68 * kMB, 4 * kMB},
        {80 * kMB, 16 * kMB}, {128 * kMB, 64 * kMB},
    };
    for (const Row &r : rows)
        if (r.installed == ram)
            return r.a;
    return ram;
}

// Callers pass their own island and VIA1 callbacks. Those callbacks must cope with missing
// devices, since VIA1 is built here ahead of the rest.
int mdu_build_core(config_t *m, checkpoint_t *stream, const m68k_island_desc_t *island,
                   void (*port_out)(void *machine, int port, uint8_t value),
                   void (*shift_out)(void *machine, uint8_t byte))
{
    if (m68k_board_build_core(m, island, stream) < 0)
        return -1;
    machine_checkpoint_irq(m, stream);
    m68k_board_build_serial(m, stream, nullptr);
    machine_parts_begin(&m->parts, stream, "via1");
    m->via1 = via_init(nullptr, m->scheduler, (uint8_t)machine_via_divider(m->model->clock), "via1",
                       port_out, shift_out, m68k_board_via1_irq, m, stream);
    machine_parts_register(&m->parts, stream, "via1", machine_save_via, m->via1);
    if (!m->via1)
        return -1;
    via_set_cpu_clock(m->via1, m->model->clock);
    return 0;
}

int mdu_create(config_t *m, checkpoint_t *stream)
{
    const mdu_desc_t *d = desc(m);
    if (!d)
        return -1;
    // Zeroed memory matters: the callbacks and operations below test the chip pointers and
    // overlay.machine to learn what has been built so far.
    m->board = std::calloc(1, sizeof(mdu_board_t));
    if (!m->board) {
        log_printf(board_log(), 0, "Error: out of memory allocating the machine state for %s",
                   m->model->name);
        return -1;
    }
    if (mdu_build_core(m, stream, d->island, d->via1_port_out, d->via1_shift_out) < 0)
        return -1;
    if (build_model(m, stream) < 0)
        return -1;
    // Runs once every device and mapping is in place.
    m68k_board_finish(m, stream, &board(m)->island);
    return 0;
}

void mdu_reset_devices(config_t *m)
{
    mdu_board_t *b = board(m);
    // With no board there is no overlay to restore, so null is passed and only the machine's own
    // devices are reset.
    m68k_board_reset_devices(m, b ? &b->overlay : nullptr);
    if (b && b->rbv)
        rbv_reset(b->rbv);
}

void mdu_hard_reset(config_t *m)
{
    // The ASC is reset here and not in mdu_reset_devices, which leaves it to the shared reset.
    if (board(m) && board(m)->asc)
        asc_reset(board(m)->asc);
}

void mdu_teardown(config_t *m)
{
    mdu_board_t *b = board(m);
    // A machine whose board was never allocated still has its common devices to release.
    if (!b) {
        board_teardown_common(m);
        return;
    }
    mdu_teardown_devices(m, &b->asc, &b->egret, nullptr, &b->rbv, &b->mmu);
}

void mdu_frame_hook(config_t *m)
{
    m68k_board_frame_pulse(m);
}

int mdu_nubus_irq(config_t *m, int slot, int level)
{
    rbv_t *rbv = board(m) ? board(m)->rbv : nullptr;
    if (!rbv || slot < 0x9 || slot > 0xE)
        return 0;
    if (level)
        rbv_slot_irq_assert(rbv, slot - 8);
    else
        rbv_slot_irq_release(rbv, slot - 8);
    return 0;
}

void mdu_power_off(void *user)
{
    config_t *m = static_cast<config_t *>(user);
    // Powering off only stops the scheduler; the machine and its devices stay allocated until
    // teardown.
    log_printf(board_log(), 1, "%s soft power-off", m->model->name);
    if (m->scheduler)
        scheduler_stop(m->scheduler);
}

void mdu_via1_port_out(void *user, int port, uint8_t value)
{
    config_t *m = static_cast<config_t *>(user);
    mdu_board_t *b = board(m);
    // VIA1 works before rom_overlay_init has run, so the overlay is passed on only once its
    // machine field is set.
    glue_via1_lines(m, b && b->overlay.machine ? &b->overlay : nullptr, port, value);
}

void mdu_iisi_via1_port_out(void *user, int port, uint8_t value)
{
    config_t *m = static_cast<config_t *>(user);
    mdu_board_t *b = board(m);
    // Port B belongs to the Egret and is handled entirely here; only port A writes go on to the
    // floppy and overlay code.
    if (port == 1) {
        if (b && b->egret)
            egret_via_port_output(b->egret, port, value);
        return;
    }
    if (m->floppy)
        floppy_set_sel(m->floppy, (value >> 5) & 1);
    // The overlay drops at the first port A write made while the CPU runs at $40000000 or above.
    // Dropping it while code still runs from the low addresses would take that code away from
    // under the CPU.
    if (b && b->overlay.machine && b->overlay.active && m->cpu && cpu_get_pc(m->cpu) >= kRomBase)
        rom_overlay_off(&b->overlay);
}

// There is no builtin_display entry, unlike the Quadra boards' table, so that operation stays null
// here.
const board_ops_t mdu_board_ops = {
    .create = mdu_create,
    .reset_devices = mdu_reset_devices,
    .hard_reset = mdu_hard_reset,
    .teardown = mdu_teardown,
    .pram_defaults = machine_apply_xpram,
    .frame_hook = mdu_frame_hook,
    .nubus_irq = mdu_nubus_irq,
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
