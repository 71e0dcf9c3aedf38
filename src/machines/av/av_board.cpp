/*
 * Builds and runs the board shared by two 68040 machine models that differ only in their
 * descriptors. A CPU access to the I/O range is matched against a window table, whose route picks
 * a handler set that finds its device through the machine pointer or receives the device itself.
 * The PSC moves data between devices and physical memory through a port back into the machine's
 * MMU, started by kick callbacks. RAM appears where one-bit YMCA registers place each bank, but
 * only once the ROM overlay is off. Creation order matters, since later parts take earlier ones as
 * arguments and a checkpoint stream is consumed in that same order.
 */
#include "machines/av/av_board.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/dsp/av_dsp.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/floppy/new_age.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/video/av_vdc.h"
#include "core/peripherals/video/civic.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/av/av_enet.h"
#include "machines/av/singer.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"

namespace {

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kRomBase = 0x40800000;
constexpr uint32_t kRomEnd = 0x40A00000;
constexpr uint32_t kCpuId = 0xA55A2830;
constexpr uint32_t kScsiClock = 25000000;
// With kPumpMax this bounds the SCSI pump: at most 2048 bytes per event, with events 10
// microseconds apart.
constexpr uint64_t kPumpNs = 10000;
constexpr uint32_t kPumpMax = 2048;
constexpr uint32_t kSccDmaMax = 4096;

// Island device routes.
enum : uint8_t {
    // Each route is an index into the island's device array, filled in av_io_build, so a new route
    // needs a window row here and a device entry there. R_SCSI serves two windows.
    R_VIA1,
    R_VIA2,
    R_SCC,
    R_PROM,
    R_SCSI,
    R_MACE,
    R_NEW_AGE,
    R_CLOCK,
    R_MUNI,
    R_YMCA,
    R_SEBASTIAN,
    R_PSC,
    R_CIVIC,
};

constexpr io_island_window_t window(uint32_t start, uint32_t end, uint8_t route, uint16_t penalty,
                                    uint8_t decode, const char *name)
{
    // Only a window with the fixed decode gets the nonzero constant; in the table below that is
    // the scsi_rdma row alone.
    return {start, end, route, penalty, decode, decode == IO_ISLAND_FIXED ? 0x00100010u : 0u,
            name,  0};
}

// Start and end are both inclusive, and the rows ascend without overlapping. The table is handed
// on as a bare pointer, so the empty last row marks its end.
constexpr io_island_window_t kWindows[] = {
    window(0x00000, 0x01FFF, R_VIA1, 16, IO_ISLAND_EVEN, "via1"),
    window(0x02000, 0x03FFF, R_VIA2, 2, IO_ISLAND_OFFSET, "psc_via2"),
    window(0x04000, 0x07FFF, R_SCC, 2, IO_ISLAND_OFFSET, "scc"),
    window(0x08000, 0x0807F, R_PROM, 2, IO_ISLAND_OFFSET, "mac_prom"),
    window(0x18000, 0x180FF, R_SCSI, 2, IO_ISLAND_NIBBLE, "scsi_53c96"),
    window(0x18100, 0x181FF, R_SCSI, 2, IO_ISLAND_FIXED, "scsi_rdma"),
    window(0x1C000, 0x1C1FF, R_MACE, 2, IO_ISLAND_OFFSET, "mace"),
    window(0x2A000, 0x2A1FF, R_NEW_AGE, 2, IO_ISLAND_OFFSET, "new_age"),
    window(0x2E000, 0x2E0FF, R_CLOCK, 2, IO_ISLAND_OFFSET, "clock"),
    window(0x30000, 0x303FF, R_MUNI, 2, IO_ISLAND_OFFSET, "muni"),
    window(0x30400, 0x307FF, R_YMCA, 2, IO_ISLAND_OFFSET, "ymca"),
    window(0x30800, 0x30BFF, R_SEBASTIAN, 2, IO_ISLAND_OFFSET, "sebastian"),
    window(0x31000, 0x32FFF, R_PSC, 2, IO_ISLAND_OFFSET, "psc"),
    window(0x36000, 0x37FFF, R_CIVIC, 2, IO_ISLAND_OFFSET, "civic"),
    {},
};

constexpr m68k_island_desc_t island(void)
{
    return {"YMCA+PSC", kRomBase,   kRomEnd, kWindows, 0x3FFFF, 0xFF,
            0xA0000000, 0xFEFFFFFF, 0,       0,        0};
}

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

av_board_t *board(config_t *m)
{
    return av_board_of(m);
}

// The model's board pointer is the constant description shared by machines of that model, unlike
// m->board, which is the live state. av_create rejects a null description, so later callers use
// the result unchecked.
const av_desc_t *desc(const config_t *m)
{
    return static_cast<const av_desc_t *>(m->model->board);
}

uint32_t pc_of(config_t *m)
{
    return m && m->cpu ? cpu_get_pc(m->cpu) : 0;
}

// Null until av_io_build has made the PSC and again after teardown, so callers that can run at
// those times test it.
psc_t *psc_of(config_t *m)
{
    av_board_t *b = board(m);
    return b ? b->psc : nullptr;
}

// ---- Window handler sets (data: the machine) ------------------------------------

uint8_t via2_read(void *u, uint32_t o)
{
    return psc_via2_read(psc_of(machine_of(u)), o);
}
void via2_write(void *u, uint32_t o, uint8_t v)
{
    if (psc_t *p = psc_of(machine_of(u)))
        psc_via2_write(p, o, v);
}
uint8_t psc_window_read(void *u, uint32_t o)
{
    psc_t *p = psc_of(machine_of(u));
    return p ? psc_read(p, o) : 0;
}
void psc_window_write(void *u, uint32_t o, uint8_t v)
{
    if (psc_t *p = psc_of(machine_of(u)))
        psc_write(p, o, v);
}
uint8_t prom_read(void *u, uint32_t o)
{
    return av_enet_prom_read(board(machine_of(u))->mace, o);
}
void prom_write(void *u, uint32_t o, uint8_t v)
{
    av_enet_prom_write(board(machine_of(u))->mace, o, v);
}
uint8_t mace_read(void *u, uint32_t o)
{
    av_enet_t *e = board(machine_of(u))->mace;
    return e ? av_enet_read(e, o) : 0xFF;
}
uint8_t mace_peek(void *u, uint32_t o)
{
    av_enet_t *e = board(machine_of(u))->mace;
    return e ? av_enet_peek(e, o) : 0xFF;
}
void mace_write(void *u, uint32_t o, uint8_t v)
{
    if (av_enet_t *e = board(machine_of(u))->mace)
        av_enet_write(e, o, v);
}
int new_age_reg(uint32_t o)
{
    // Just two byte offsets reach the floppy controller: 0x101 is register 0 and 0x141 is register
    // 1. Any other offset gives -1, for which reads answer 0xFF and writes are dropped.
    return o == 0x101 ? 0 : o == 0x141 ? 1 : -1;
}
uint8_t new_age_window_read(void *u, uint32_t o)
{
    new_age_t *na = board(machine_of(u))->new_age;
    int reg = new_age_reg(o);
    return na && reg >= 0 ? new_age_read(na, reg) : 0xFF;
}
uint8_t new_age_window_peek(void *u, uint32_t o)
{
    new_age_t *na = board(machine_of(u))->new_age;
    int reg = new_age_reg(o);
    return na && reg >= 0 ? new_age_peek(na, reg) : 0xFF;
}
void new_age_window_write(void *u, uint32_t o, uint8_t v)
{
    new_age_t *na = board(machine_of(u))->new_age;
    int reg = new_age_reg(o);
    if (na && reg >= 0)
        new_age_write(na, reg, v);
}
uint8_t clock_read(void *u, uint32_t o)
{
    av_civic_t *c = board(machine_of(u))->civic;
    return c ? civic_clock_read(c, o) : 0xFF;
}
void clock_write(void *u, uint32_t o, uint8_t v)
{
    if (av_civic_t *c = board(machine_of(u))->civic)
        civic_clock_write(c, o, v);
}
uint8_t sebastian_read(void *u, uint32_t o)
{
    av_civic_t *c = board(machine_of(u))->civic;
    return c ? civic_sebastian_read(c, o) : 0;
}
uint8_t sebastian_peek(void *u, uint32_t o)
{
    av_civic_t *c = board(machine_of(u))->civic;
    return c ? civic_sebastian_peek(c, o) : 0;
}
void sebastian_write(void *u, uint32_t o, uint8_t v)
{
    if (av_civic_t *c = board(machine_of(u))->civic)
        civic_sebastian_write(c, o, v);
}
uint8_t civic_window_read(void *u, uint32_t o)
{
    av_civic_t *c = board(machine_of(u))->civic;
    return c ? civic_reg_read(c, o) : 0;
}
void civic_window_write(void *u, uint32_t o, uint8_t v)
{
    if (av_civic_t *c = board(machine_of(u))->civic)
        civic_reg_write(c, o, v);
}

// Fills the byte handlers only and leaves the other entries null. A peek is for looking without
// the effects of a read: av_muni_read can raise a bus error where av_muni_peek does not. Devices
// with one routine for both pass it twice, and the PSC passes no peek at all.
memory_ops_t byte_ops(uint8_t (*read)(void *, uint32_t), void (*write)(void *, uint32_t, uint8_t),
                      uint8_t (*peek)(void *, uint32_t))
{
    memory_ops_t ops{};
    ops.read8 = read;
    ops.write8 = write;
    ops.peek8 = peek;
    return ops;
}

// The initialiser in window_ops is positional and all members share one type, so a changed order
// here would still compile and silently connect windows to the wrong devices.
struct window_ops_t {
    memory_ops_t via2, psc, prom, mace, new_age, clock, muni, ymca, sebastian, civic, scsi;
};

const window_ops_t &window_ops()
{
    // Built once, on first use, and kept for the life of the process, because the island's device
    // entries hold pointers to these members.
    static const window_ops_t ops = {
        byte_ops(via2_read, via2_write, via2_read),
        byte_ops(psc_window_read, psc_window_write, nullptr),
        byte_ops(prom_read, prom_write, prom_read),
        byte_ops(mace_read, mace_write, mace_peek),
        byte_ops(new_age_window_read, new_age_window_write, new_age_window_peek),
        byte_ops(clock_read, clock_write, clock_read),
        byte_ops(av_muni_read, av_muni_write, av_muni_peek),
        byte_ops(av_ymca_read, av_ymca_write, av_ymca_read),
        byte_ops(sebastian_read, sebastian_write, sebastian_peek),
        byte_ops(civic_window_read, civic_window_write, civic_window_read),
        scsi_53c96_mmio_ops(),
    };
    return ops;
}

// ---- The PSC's bus-master port: physical memory through the 68040's view ------------

mmu_t *phys_view(void *user)
{
    av_board_t *b = board(machine_of(user));
    // The PSC receives its port before av_io_build makes the board's MMU, so the lookup is done on
    // each access and falls back to the current MMU until then.
    return b && b->mmu ? b->mmu : memory_mmu_current();
}

uint32_t port_read(void *user, uint32_t address, int size)
{
    mmu_t *mmu = phys_view(user);
    switch (size) {
    case 1:
        return mmu_phys_read8(mmu, address);
    case 2:
        return mmu_phys_read16(mmu, address);
    default:
        return mmu_phys_read32(mmu, address);
    }
}

void port_write(void *user, uint32_t address, uint32_t value, int size)
{
    mmu_phys_write(phys_view(user), address, value, size);
}

// ---- Parts -------------------------------------------------------------------------

void dsp_reset_hook(void *dsp, uint8_t reg, uint8_t written)
{
    dsp_reset_line(static_cast<av_dsp_t *>(dsp), reg, written);
}

// Begins a part, makes the device and registers it; false (logged) when the
// device cannot be made.
template <typename Make>
bool device_part(config_t *m, checkpoint_t *stream, const char *name, const char *what,
                 void (*save)(void *, checkpoint_t *), Make make)
{
    // The device is made between begin and register so that its constructor can read its own state
    // from the stream while the part is open. A failed constructor must cancel the part, or it
    // would stay open without a device.
    machine_parts_begin(&m->parts, stream, name);
    void *device = make();
    if (!device) {
        log_printf(board_log(), 0, "Error: out of memory constructing the %s", what);
        machine_parts_cancel(&m->parts);
        return false;
    }
    machine_parts_register(&m->parts, stream, name, save, device);
    return true;
}

// ---- SCSI pseudo-DMA and the SCC's transmit DMA ------------------------------------

bool scsi_data_phase(scsi_t *bus)
{
    // The command phase counts too, so command bytes can go through the pump like data. The test
    // relies on the phase constants from COMMAND to DATA_OUT being consecutive.
    uint32_t phase = scsi_bus_phase(bus);
    return phase >= SCSI_PHASE_COMMAND && phase <= SCSI_PHASE_DATA_OUT;
}

// One scheduled burst between the SCSI chip and memory over PSC channel 0. For example, with the
// chip requesting throughout, 5000 bytes go as 2048, 2048 and 904 in three events; if the channel
// then stops, a fourth event moves nothing and the chain ends until the next kick.
void av_scsi_pump(void *owner, uint64_t)
{
    config_t *m = machine_of(owner);
    av_board_t *b = board(m);
    if (!b || !b->psc || !b->scsi96 || !m->scsi1)
        return;
    // Direction 1 is device to memory, 0 is memory to device, and a negative value means the
    // channel is not running.
    int d = psc_dma_direction(b->psc, 0);
    uint32_t moved = 0;
    if (d >= 0) {
        // The phase and the chip's request are asked again for each byte, because moving one byte
        // can end the phase or drop the request.
        while (moved < kPumpMax && scsi_data_phase(m->scsi1) && scsi_53c96_drq(b->scsi96)) {
            uint8_t byte = 0;
            size_t n;
            if (d == 1) {
                byte = scsi_53c96_pdma_read(b->scsi96);
                n = psc_dma_to_memory(b->psc, 0, &byte, 1);
            } else {
                n = psc_dma_from_memory(b->psc, 0, &byte, 1);
                // A byte is passed to the chip only if the PSC really supplied one; otherwise the
                // initial zero would be sent as data.
                if (n)
                    scsi_53c96_pdma_write(b->scsi96, byte);
            }
            if (n == 0)
                break;
            moved++;
            // The byte just moved may have finished the channel, so its state is read again before
            // another byte is taken from the chip.
            if (psc_dma_direction(b->psc, 0) < 0)
                break;
        }
    }
    // Reported even for an empty burst, so the chip also learns when the channel is idle or the
    // bus has left the data phases.
    scsi_53c96_dma_burst_done(b->scsi96, moved, d == 0, scsi_data_phase(m->scsi1));
    // Uses the direction read at the start, so a channel that finished during this burst still
    // gets one more event, in which the chip hears of the end.
    if (moved > 0 || d >= 0)
        scheduler_schedule(m->scheduler, av_scsi_pump, m, 0, 0, kPumpNs, false);
}

void av_scc_tx_dma(config_t *m, int channel, uint32_t offset)
{
    av_board_t *b = board(m);
    const memory_ops_t *ops = scc_memory_ops();
    int bytes = 0;
    // Runs the channel dry within the call, in pieces of at most 4096 bytes: 10000 bytes go as
    // 4096, 4096 and 1808. Asking the direction each time round also picks up a further transfer
    // if the channel is still running afterwards.
    while (psc_dma_direction(b->psc, channel) == 0) {
        uint32_t remaining = psc_dma_remaining(b->psc, channel);
        uint8_t buffer[kSccDmaMax];
        size_t n = psc_dma_from_memory(b->psc, channel, buffer,
                                       remaining < kSccDmaMax ? remaining : kSccDmaMax);
        // Without this exit, a channel that reports itself running but yields no bytes would loop
        // forever.
        if (n == 0)
            break;
        for (size_t i = 0; i < n; i++)
            ops->write8(m->scc, offset, buffer[i]);
        bytes += (int)n;
    }
    if (bytes)
        log_printf(board_log(), 3, "scc tx dma ch%d: %d bytes to the SCC", channel, bytes);
}

// ---- Part "av" -------------------------------------------------------------------------

void put_be32(uint8_t *p, uint32_t v)
{
    // Writes the highest byte first whatever the host's byte order, so 0x12345678 is stored as 12
    // 34 56 78 and get_be32 reads it back on any host.
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (24 - 8 * i));
}

uint32_t get_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The layout is the overlay flag, the YMCA bits, then the two MUNI registers as big-endian words.
// av_part must read the same fields in the same order and sizes, or whatever follows in the stream
// is misread.
void save_av(void *user, checkpoint_t *stream)
{
    av_board_t *b = board(machine_of(user));
    uint8_t active = b->overlay.active, word[4];
    ckpt_write(stream, &active, 1, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, b->ymca, AV_YMCA_REGS, nullptr, __FILE__, __LINE__);
    put_be32(word, b->muni_int_cntrl);
    ckpt_write(stream, word, 4, nullptr, __FILE__, __LINE__);
    put_be32(word, b->muni_control);
    ckpt_write(stream, word, 4, nullptr, __FILE__, __LINE__);
}

// Must run after av_io_build, because it acts on the overlay, the MMU and VIA1 made before it. On
// a cold start it only registers the part.
void av_part(config_t *m, checkpoint_t *stream)
{
    av_board_t *b = board(m);
    machine_parts_begin(&m->parts, stream, "av");
    uint8_t active = 1;
    if (stream) {
        uint8_t word[4];
        ckpt_read(stream, &active, 1, nullptr, __FILE__, __LINE__);
        ckpt_read(stream, b->ymca, AV_YMCA_REGS, nullptr, __FILE__, __LINE__);
        ckpt_read(stream, word, 4, nullptr, __FILE__, __LINE__);
        b->muni_int_cntrl = get_be32(word);
        ckpt_read(stream, word, 4, nullptr, __FILE__, __LINE__);
        b->muni_control = get_be32(word);
        // av_ymca_write stores only 0 or 1, and av_ram_remap shifts these values into addresses
        // and size codes. Masking keeps a restored value from spilling into neighbouring bits.
        for (uint8_t &reg : b->ymca)
            reg &= 1;
    }
    machine_parts_register(&m->parts, stream, "av", save_av, m);
    if (!stream)
        return;
    // av_io_build leaves the overlay on, so a machine saved with it off is switched here, after
    // the bank bits have been read, and RAM is then laid out from the restored registers.
    if (!active)
        rom_overlay_off(&b->overlay);
    // Drops translations cached before the restored memory map was in place.
    if (b->mmu)
        mmu_flush(b->mmu);
    // VIA1 is made before the Cuda, and av_cuda_port_output ignores outputs while there is no
    // Cuda. Driving them again tells the Cuda the restored levels.
    if (m->via1)
        via_redrive_outputs(m->via1);
}

// ---- Build ---------------------------------------------------------------------------

int av_io_build(config_t *m, checkpoint_t *stream)
{
    av_board_t *b = board(m);
    // The fixed input levels are set only on a cold start; a restored VIA1 brings its own from the
    // stream.
    if (!stream) {
        via_set_input_pin(m->via1, 0, 0, 1);
        via_set_input_pin(m->via1, 0, 1, 0);
        via_set_input_pin(m->via1, 0, 2, 0);
        via_set_input_pin(m->via1, 0, 5, 0);
        via_set_input_pin(m->via1, 0, 7, 1);
        via_set_input_pin(m->via1, 1, 3, 1);
    }
    if (!device_part(m, stream, "psc", "PSC", machine_save_with<const psc_t, psc_checkpoint_save>,
                     [&] { return b->psc = psc_create(m, stream); }))
        return -1;
    // The port carries the machine, not an MMU, since the board's MMU is made further down.
    const memport_t port = {port_read, port_write, nullptr, nullptr, m};
    psc_set_memport(b->psc, &port);
    if (!device_part(m, stream, "dsp", "DSP3210",
                     machine_save_with<const av_dsp_t, dsp_checkpoint_save>,
                     [&] { return b->dsp = dsp_create(m, stream); }))
        return -1;
    // The PSC controls the DSP's reset line, so the two can be joined only once both exist.
    psc_set_dsp_reset(b->psc, dsp_reset_hook, b->dsp);
    if (!device_part(m, stream, "singer", "Singer codec",
                     machine_save_with<const av_singer_t, singer_checkpoint_save>,
                     [&] { return b->singer = singer_init(m, stream); }))
        return -1;
    // ADB comes before the Cuda, which takes m->adb as an argument.
    machine_parts_begin(&m->parts, stream, "adb");
    m->adb = adb_init(nullptr, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);
    if (!device_part(m, stream, "cuda", "Cuda", machine_save_cuda, [&] {
            return b->cuda = cuda_init(m->via1, m->rtc, m->adb, m->scheduler, stream, 1);
        }))
        return -1;
    if (!device_part(m, stream, "mace", "MACE Ethernet",
                     machine_save_with<const av_enet_t, av_enet_save>,
                     [&] { return b->mace = av_enet_create(m, stream); }))
        return -1;
    if (!device_part(m, stream, "civic", "CIVIC",
                     machine_save_with<const av_civic_t, civic_checkpoint_save>,
                     [&] { return b->civic = civic_create(m, stream); }))
        return -1;
    if (!device_part(m, stream, "vdc", "VDC",
                     machine_save_with<const av_vdc_t, vdc_checkpoint_save>,
                     [&] { return b->vdc = vdc_create(m, stream); }))
        return -1;
    cuda_set_iic_device(b->cuda, &vdc_iic, b->vdc);
    // The disk images must be known first, because the floppy and SCSI constructors below both
    // take m->images.
    machine_checkpoint_images(m, stream);
    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy =
        floppy_init(FLOPPY_NEW_AGE, m->scheduler, machine_floppy_count(m), stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);
    if (!device_part(m, stream, "new_age", "New Age FDC",
                     machine_save_with<const new_age_t, new_age_save>,
                     [&] { return b->new_age = new_age_create(m, stream); }))
        return -1;

    machine_parts_begin(&m->parts, stream, "scsi");
    m->scsi1 = scsi_init(m->scheduler, stream, m->images, "scsi");
    machine_parts_register(&m->parts, stream, "scsi", machine_save_scsi, m->scsi1);
    machine_parts_begin(&m->parts, stream, "scsi96");
    b->scsi96 = scsi_53c96_create(m->scheduler, kScsiClock, stream);
    machine_parts_register(&m->parts, stream, "scsi96", machine_save_53c96, b->scsi96);
    // The chip and the PSC are wired in both directions: the chip's interrupt goes to the PSC's
    // VIA2 and its data request is polled by the PSC, while the PSC kicks the pump when a transfer
    // should start.
    scsi_53c96_set_irq_callback(b->scsi96, av_scsi_irq, m);
    scsi_53c96_attach_bus(b->scsi96, m->scsi1);
    psc_set_drq(b->psc, scsi_53c96_drq, b->scsi96);
    psc_set_scsi_kick(b->psc, av_scsi_pump_kick, m);
    psc_set_scc_kick(b->psc, av_scc_dma_kick, m);
    scheduler_register_event_type(m->scheduler, "av", m, "scsi_pump", av_scsi_pump);

    b->mmu = m68k_board_build_mmu040(m, kRomBase, kRomBase, kRomEnd);
    if (!b->mmu)
        return -1;
    m68k_board_io_island_init(&b->island, m, &desc(m)->island);
    const window_ops_t &w = window_ops();
    io_island_device_t *dev = b->island.devices;
    // VIA1, the SCC and the SCSI chip get the device itself as their handler argument, and null
    // handlers if it is absent. The other routes get the machine and look their device up on each
    // access.
    dev[R_VIA1] = {m->via1 ? via_memory_ops() : nullptr, m->via1};
    dev[R_VIA2] = {&w.via2, m};
    dev[R_SCC] = {m->scc ? scc_memory_ops() : nullptr, m->scc};
    dev[R_PROM] = {&w.prom, m};
    dev[R_SCSI] = {b->scsi96 ? &w.scsi : nullptr, b->scsi96};
    dev[R_MACE] = {&w.mace, m};
    dev[R_NEW_AGE] = {&w.new_age, m};
    dev[R_CLOCK] = {&w.clock, m};
    dev[R_MUNI] = {&w.muni, m};
    dev[R_YMCA] = {&w.ymca, m};
    dev[R_SEBASTIAN] = {&w.sebastian, m};
    dev[R_PSC] = {&w.psc, m};
    dev[R_CIVIC] = {&w.civic, m};
    io_island_handlers_init(&b->io_handlers);
    memory_map_add(m->memory, AV_IO_BASE, AV_IO_SIZE, "I/O", &b->io_handlers, &b->island);
    cpuid_init(&b->cpuid, m->memory, kCpuId);
    rom_overlay_init_aperture(&b->overlay, m, kRomBase, kRomEnd, av_ram_remap, "AV");
    memory_map_add(m->memory, kRomBase, kRomEnd - kRomBase, "ROM aperture",
                   &b->overlay.aperture_handlers, &b->overlay);
    // The overlay starts on, and while it is active av_ram_remap does nothing, so RAM is not
    // mapped until the overlay is switched off.
    rom_overlay_on(&b->overlay);
    civic_map(m, b->civic);
    return 0;
}

struct monitor_row_t {
    const char *id;
    uint8_t sense;
};
// The row number is the index av_monitor_enum exposes, so reordering rows changes what a given
// index means.
constexpr monitor_row_t kMonitors[] = {{"13in_rgb", 6}, {"none", 7}};

}  // namespace

// ---- Descriptors -------------------------------------------------------------------------

const av_desc_t av_desc_q840av = {island(), 0x0F, 1, 0, 4, 0, 6};
// Bank 0 holds 4 MB of soldered RAM, and the two SIMM slots use banks 2-3 and 4-5. The model above
// has no soldered RAM and four slots over banks 0-7. With no MUNI here, accesses to its Control
// register fault.
const av_desc_t av_desc_q660av = {island(), 0x0B, 0, 4 * kMB, 2, 2, 4};

// ---- RAM ---------------------------------------------------------------------------------

bool av_ram_banks(const av_desc_t *d, const char *model_name, uint32_t n, uint32_t size[8],
                  uint32_t offset[8])
{
    // Finds SIMMs that add up to the RAM size, filling slots in order with the largest size that
    // fits. With 4 MB soldered, 40 MB leaves 36: the first slot takes 32 as banks 2 and 3 of 16
    // MB, the second takes 4 in bank 4. 5 MB fails, because the remaining 1 MB is below the
    // smallest SIMM.
    uint32_t installed = n;
    for (int i = 0; i < 8; i++)
        size[i] = offset[i] = 0;
    // Checked before the subtraction below, which would wrap round to a huge unsigned size if less
    // RAM were asked for than is soldered.
    bool ok = d->soldered_ram <= n;
    if (ok && d->soldered_ram) {
        size[0] = d->soldered_ram;
        n -= d->soldered_ram;
    }
    for (uint32_t i = 0; ok && i < d->simm_slots && n > 0; i++) {
        uint32_t bank = d->first_simm_bank + 2 * i;
        // A slot covers two banks, so 6 is the last first bank for which bank + 1 stays inside the
        // eight entries.
        if (bank > 6) {
            ok = false;
        } else if (n >= 32 * kMB) {
            size[bank] = size[bank + 1] = 16 * kMB;
            n -= 32 * kMB;
        } else if (n >= 4 * kMB) {
            uint32_t take = n >= 16 * kMB ? 16 * kMB : n >= 8 * kMB ? 8 * kMB : 4 * kMB;
            size[bank] = take;
            n -= take;
        } else {
            ok = false;
        }
    }
    // A remainder here means the slots ran out before the RAM was placed.
    if (!ok || n != 0) {
        log_printf(board_log(), 0, "Error: %u MB is no SIMM population of the %s", installed / kMB,
                   model_name);
        return false;
    }
    // Packing banks largest first, and by number among equals, starts each one at a multiple of
    // its own size. In the 40 MB example banks 2 and 3 lie at 0 and 16 MB, bank 0 at 32 MB and
    // bank 4 at 36 MB.
    uint32_t at = 0;
    for (uint32_t s : {16 * kMB, 8 * kMB, 4 * kMB, 2 * kMB, 1 * kMB})
        for (int k = 0; k < 8; k++)
            if (size[k] == s) {
                offset[k] = at;
                at += s;
            }
    return true;
}

// Each bank has ten one-bit registers starting at 20 + 10 * bank: seven for address bits 20 to 26,
// then a three-bit size code, lowest bit first. The defaults put bank k at k * 16 MB with a 16 MB
// span, so bank 3 starts at 0x03000000 and the eight banks fill 128 MB.
void av_ymca_defaults(av_board_t *b)
{
    for (int k = 0; k < 8; k++) {
        uint8_t *r = b->ymca + 20 + 10 * k;
        for (int i = 0; i < 4; i++)
            r[i] = 0;  // A20-A23
        for (int i = 0; i < 3; i++)
            r[4 + i] = (uint8_t)((k >> i) & 1);  // A24-A26
        r[7] = 1;                                // size code 5
        r[8] = 0;
        r[9] = 1;
    }
}

void av_ram_remap(config_t *m)
{
    av_board_t *b = board(m);
    // While the overlay is active the low pages must keep showing ROM. Register writes made then
    // are still stored and take effect at the first remap after it is off.
    if (!b || b->overlay.active)
        return;
    // Clears at least the 128 MB of the default layout, and more if the last map reached higher: a
    // base of 127 MB with a 16 MB span ends at 143 MB. Otherwise pages of the old layout would
    // stay mapped.
    uint32_t top = b->mapped_top > 128 * kMB ? b->mapped_top : 128 * kMB;
    for (uint32_t page = 0; page < top >> MEMORY_PAGE_SHIFT; page++)
        memory_unmap_page(page);
    b->mapped_top = 0;
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // The banks lie in host memory largest first, so the devices' and the
    // translated CPU's physical view must follow the same map as the pages.
    mmu_ram_bank_t view[8];
    int count = 0;
    for (int k = 0; k < 8; k++) {
        const uint8_t *r = b->ymca + 20 + 10 * k;
        uint32_t code = r[7] | r[8] << 1 | r[9] << 2;
        // A size code of 0 switches the bank off, and a bank without RAM is skipped whatever its
        // registers say.
        if (!code || !b->bank_size[k])
            continue;
        uint32_t base = 0;
        for (int i = 0; i < 7; i++)
            base |= (uint32_t)r[i] << (20 + i);
        // Codes 1 to 5 give 1, 2, 4, 8 and 16 MB, and 6 and 7 are held at 16. The span is the
        // address window, not the RAM fitted, so a 4 MB bank has a 16 MB span by default.
        uint32_t span = 1 * kMB << ((code < 5 ? code : 5) - 1);
        board_map_pages(base >> MEMORY_PAGE_SHIFT, span >> MEMORY_PAGE_SHIFT,
                        ram + b->bank_offset[k], b->bank_size[k] >> MEMORY_PAGE_SHIFT,
                        memory_map_ram_page, true);
        view[count++] = {base, span, ram + b->bank_offset[k], b->bank_size[k]};
        if (base + span > b->mapped_top)
            b->mapped_top = base + span;
    }
    mmu_set_ram_table(b->mmu, view, count);
}

// ---- YMCA and MUNI -------------------------------------------------------------------------

uint8_t av_ymca_read(void *user, uint32_t offset)
{
    config_t *m = machine_of(user);
    av_board_t *b = board(m);
    // Registers sit at every fourth byte; the bytes between them read as 0.
    if (!b || (offset & 3) != 0)
        return 0;
    uint32_t r = offset / 4;
    if (r >= AV_YMCA_REGS)
        return 0;
    // Registers 14 to 17 return the model's ID, one bit each, in bit 7. ID 0x0B reads as 0x80,
    // 0x80, 0x00, 0x80.
    if (r >= 14 && r <= 17)
        return (uint8_t)(((desc(m)->ymca_id >> (r - 14)) & 1) << 7);
    return (uint8_t)(b->ymca[r] << 7);
}

void av_ymca_write(void *user, uint32_t offset, uint8_t value)
{
    config_t *m = machine_of(user);
    av_board_t *b = board(m);
    // The range 53 to 71 shuts out the ID registers at offsets 56, 60, 64 and 68, which are
    // read-only.
    if (!b || (offset & 3) != 0 || (offset >= 53 && offset <= 71) || offset > 404)
        return;
    // Only the top bit of the written byte counts, matching the position in which av_ymca_read
    // returns it.
    uint8_t bit = value >> 7;
    b->ymca[offset / 4] = bit;
    if (log_level(board_log()) >= 3)
        log_printf(board_log(), 3, "YMCA write $%03X = %d (pc=%08X)", offset, bit, pc_of(m));
    // True for the last register of a bank: offset 116 is register 29 for bank 0, and each further
    // bank is 40 bytes on, up to 396 for bank 7. Remapping waits for that write, so a bank written
    // in ascending order is not mapped half-changed; a write to its other registers alone moves
    // nothing.
    if (offset >= 116 && offset <= 396 && (offset - 116) % 40 == 0)
        av_ram_remap(m);
}

namespace {

// Control on a board without the MUNI: the access faults.
bool muni_refused(config_t *m, uint32_t offset, bool write)
{
    if (desc(m)->muni || offset < 8 || offset > 11)
        return false;
    // The handler sees only the offset in its window, so the full address is rebuilt for the
    // fault. Returning true tells the caller to drop the access.
    memory_bus_error(AV_IO_BASE + 0x30000 + offset, write);
    return true;
}

// Bytes 0-3 and 8-11 belong to the two registers. Null for other offsets makes them read as 0 and
// ignore writes.
uint32_t *muni_register(av_board_t *b, uint32_t offset)
{
    return offset < 4                   ? &b->muni_int_cntrl
           : offset >= 8 && offset < 12 ? &b->muni_control
                                        : nullptr;
}

}  // namespace

uint8_t av_muni_peek(void *user, uint32_t offset)
{
    config_t *m = machine_of(user);
    av_board_t *b = board(m);
    // Gives the same 0xFF as a refused read but raises no bus error, so inspecting memory does not
    // disturb the running machine.
    if (!desc(m)->muni && offset >= 8 && offset <= 11)
        return 0xFF;
    uint32_t *reg = b ? muni_register(b, offset) : nullptr;
    // The lowest offset is the most significant byte: offset 8 returns bits 31-24 of Control and
    // offset 11 bits 7-0.
    return reg ? (uint8_t)(*reg >> ((3 - (offset & 3)) * 8)) : 0;
}

uint8_t av_muni_read(void *user, uint32_t offset)
{
    if (muni_refused(machine_of(user), offset, false))
        return 0xFF;
    return av_muni_peek(user, offset);
}

void av_muni_write(void *user, uint32_t offset, uint8_t value)
{
    config_t *m = machine_of(user);
    av_board_t *b = board(m);
    if (!b || muni_refused(m, offset, true))
        return;
    uint32_t *reg = muni_register(b, offset);
    if (!reg)
        return;
    // Replaces one byte and keeps the other three. A longword written bytewise therefore logs up
    // to four lines, the earlier ones with partly updated values.
    int shift = (3 - (offset & 3)) * 8;
    *reg = (*reg & ~(0xFFu << shift)) | (uint32_t)value << shift;
    log_printf(board_log(), 2,
               offset < 4 ? "MUNI IntCntrl = $%08X (pc=%08X)" : "MUNI Control = $%08X (pc=%08X)",
               *reg, pc_of(m));
}

// ---- Callbacks -------------------------------------------------------------------------------

void av_cuda_port_output(void *user, int port, uint8_t value)
{
    av_board_t *b = board(machine_of(user));
    // VIA1 can drive its port while being built, before the Cuda exists, and such outputs are
    // dropped here.
    if (b && b->cuda)
        cuda_via_port_output(b->cuda, port, value);
}

void av_cuda_shift_out(void *user, uint8_t byte)
{
    av_board_t *b = board(machine_of(user));
    if (b && b->cuda)
        cuda_receive_byte(b->cuda, byte);
}

void av_via1_irq(void *user, int active)
{
    av_irq_update(machine_of(user), AV_IRQ_VIA1, active);
}

void av_scc_irq(void *user, int active)
{
    psc_t *p = psc_of(machine_of(user));
    // The single SCC line feeds two PSC inputs, which must rise and fall together or one would
    // stay asserted after the SCC lets go.
    psc_level_set(p, 1, 1, active);
    psc_level_set(p, 1, 2, active);
}

void av_scsi_irq(void *user, int level)
{
    psc_via2_set(psc_of(machine_of(user)), 3, level);
}

void av_scsi_pump_kick(void *user)
{
    config_t *m = machine_of(user);
    // The pump reschedules itself, so a kick while one is pending must add nothing, or two chains
    // of bursts would run side by side.
    if (m->scheduler && !scheduler_is_pending(m->scheduler, av_scsi_pump))
        scheduler_schedule(m->scheduler, av_scsi_pump, m, 0, 0, kPumpNs, false);
}

void av_scc_dma_kick(void *user)
{
    config_t *m = machine_of(user);
    av_board_t *b = board(m);
    if (!b || !b->psc || !m->scc)
        return;
    // Channel 5 feeds the SCC register at offset 4 and channel 6 the one at offset 6. Unlike the
    // SCSI pump, both are drained before the kick returns.
    av_scc_tx_dma(m, 5, 4);
    av_scc_tx_dma(m, 6, 6);
}

// ---- Board operations ---------------------------------------------------------------------------

int av_create(config_t *m, checkpoint_t *stream)
{
    const av_desc_t *d = desc(m);
    if (!d)
        return -1;
    // Zeroed memory makes the device pointers null, which the callbacks and window handlers rely
    // on while the board is half built.
    m->board = std::calloc(1, sizeof(av_board_t));
    if (!m->board) {
        log_printf(board_log(), 0, "Error: out of memory allocating the machine state for %s",
                   m->model->name);
        return -1;
    }
    av_board_t *b = board(m);
    if (m68k_board_build_core(m, &d->island, stream) < 0)
        return -1;
    // This is a global, not part of the machine, so av_teardown sets it back to 0.
    memory_host_penalty = d->ram_charge;
    machine_checkpoint_irq(m, stream);
    m68k_board_build_serial(m, stream, av_scc_irq);
    machine_parts_begin(&m->parts, stream, "via1");
    m->via1 = via_init(nullptr, m->scheduler, (uint8_t)machine_via_divider(m->model->clock), "via1",
                       av_cuda_port_output, av_cuda_shift_out, av_via1_irq, m, stream);
    machine_parts_register(&m->parts, stream, "via1", machine_save_via, m->via1);
    if (!m->via1)
        return -1;
    via_set_cpu_clock(m->via1, m->model->clock);
    // Bank sizes and the YMCA defaults must be ready before av_io_build sets up the overlay, whose
    // remap callback uses both.
    if (!av_ram_banks(d, m->model->name, m->ram_size, b->bank_size, b->bank_offset))
        return -1;
    av_ymca_defaults(b);
    if (av_io_build(m, stream) < 0)
        return -1;
    m->nubus = nubus_init(m, m->model->nubus_slots, stream);
    // Comes after the defaults and the devices, so that checkpoint values replace the defaults and
    // not the other way round.
    av_part(m, stream);
    m68k_board_finish(m, stream, &b->island);
    return 0;
}

void av_reset(config_t *m)
{
    av_board_t *b = board(m);
    if (b) {
        // The overlay's machine pointer is set only once the overlay has been initialised, so a
        // board that never got that far is left alone.
        if (b->overlay.machine)
            rom_overlay_on(&b->overlay);
        if (b->mmu) {
            // Translation is turned off and its cached entries dropped, so code after the reset
            // runs on physical addresses. The YMCA registers are not touched, so the bank layout
            // outlives this reset.
            b->mmu->enabled = 0;
            mmu_flush(b->mmu);
        }
        civic_reset(b->civic);
        new_age_reset(b->new_age);
        scsi_53c96_reset(b->scsi96);
        av_enet_reset(b->mace);
    }
    system_reset_standard_devices(m);
}

void av_hard_reset(config_t *m)
{
    av_board_t *b = board(m);
    if (!b)
        return;
    if (b->cuda)
        cuda_reset(b->cuda);
    civic_power_on(b->civic);
    // Only the registers change here; the mapped pages follow at the next av_ram_remap.
    av_ymca_defaults(b);
}

// Each pointer is cleared as its device goes, so code that tests for a missing device sees none.
// The SCSI chip goes before the bus it is attached to, and the DSP before the PSC that holds its
// reset hook. Devices not freed here are left to the common teardown.
void av_teardown(config_t *m)
{
    av_board_t *b = board(m);
    if (b) {
        vdc_free(b->vdc);
        b->vdc = nullptr;
        civic_free(b->civic);
        b->civic = nullptr;
        av_enet_delete(b->mace);
        b->mace = nullptr;
        scsi_53c96_delete(b->scsi96);
        b->scsi96 = nullptr;
        new_age_delete(b->new_age);
        b->new_age = nullptr;
        floppy_delete(m->floppy);
        m->floppy = nullptr;
        cuda_free(b->cuda);
        b->cuda = nullptr;
        singer_free(b->singer);
        b->singer = nullptr;
        dsp_free(b->dsp);
        b->dsp = nullptr;
        psc_free(b->psc);
        b->psc = nullptr;
        m68k_board_free_mmu(m, &b->mmu);
    }
    memory_host_penalty = 0;
    board_teardown_common(m);
}

void av_frame(config_t *m)
{
    av_board_t *b = board(m);
    // Low then high makes one pulse on the VIA1 control line per frame; setting just one level
    // would give an edge only the first time.
    via_set_control_line(m->via1, 0, 0, 0);
    via_set_control_line(m->via1, 0, 0, 1);
    psc_tick(b ? b->psc : nullptr);
    if (m->nubus)
        nubus_vbl(m->nubus);
    image_flush_all(m);
}

int av_nubus_irq(config_t *m, int slot, int level)
{
    // Slots 0xC to 0xE become PSC slot numbers 3 to 5. Other slots are ignored, and the result is
    // 0 either way.
    if (slot >= 0xC && slot <= 0xE)
        psc_slot_set(psc_of(m), slot - 9, level);
    return 0;
}

display_t *av_builtin_display(config_t *m)
{
    av_board_t *b = board(m);
    return b ? civic_display(b->civic) : nullptr;
}

bool av_monitor_enum(int index, const char **monitor, uint8_t *sense)
{
    // An index outside the table returns false and leaves both outputs untouched, so a caller can
    // count up from 0 until it fails.
    if (index < 0 || index >= (int)(sizeof kMonitors / sizeof kMonitors[0]))
        return false;
    *monitor = kMonitors[index].id;
    *sense = kMonitors[index].sense;
    return true;
}

bool av_monitor_sense(const char *monitor, uint8_t *sense)
{
    for (const monitor_row_t &row : kMonitors)
        if (monitor && std::strcmp(monitor, row.id) == 0) {
            *sense = row.sense;
            return true;
        }
    return false;
}

// Operations not named here are left null by the initialiser.
const board_ops_t av_board_ops = {
    .create = av_create,
    .reset_devices = av_reset,
    .hard_reset = av_hard_reset,
    .teardown = av_teardown,
    .pram_defaults = machine_apply_xpram,
    .frame_hook = av_frame,
    .nubus_irq = av_nubus_irq,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .builtin_display = av_builtin_display,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
    .bay_device = system_bay_device,
};
