// The Gossamer board: construction and its part order, the "gossamer" and
// "swim3" checkpoint parts, the board operations, the wiring of every chip's
// interrupt into Heathrow and the DMA memory port.
#include "machines/gossamer/gossamer_board.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/config/machine_scsi.h"
#include "core/config/rom.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_page.h"
#include "core/network/bmac.h"
#include "core/object/log.h"
#include "core/peripherals/ata/ata.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/pci/pci.h"
#include "core/peripherals/scsi/scsi_mesh.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"
#include "machines/runtime/nvram_config.h"

namespace {

// Builds one machine and then serves as the switchboard between chips that do not know each other.
// Construction hands each part callbacks with the machine as their user pointer; a callback finds
// the board record through it and either drives a numbered Heathrow interrupt source or passes the
// byte on to Cuda or the DMA engine. A cold start and a restore share this path: with a stream,
// each part reads its own state as it is built, so the order of the parts is also the order of the
// checkpoint.
constexpr uint8_t kEeprom53[16] = {0x0F, 0xAA, 0x55, 0xAA, 'W', 'h', 'i', 's',
                                   'p',  'e',  'r',  0,    0,   0,   0,   0x02};
constexpr uint32_t kRtxcHz = 3686400;
constexpr uint32_t kRomBase = 0xFFC00000, kRomMirror = 0xFF800000;
// Heathrow source numbers. The SCC takes two in a row, 15 and 16, because scc_irq also drives
// kSrcScc + 1.
constexpr int kSrcMesh = 12, kSrcScc = 15, kSrcVia = 18, kSrcSwim3 = 19, kSrcBmac = 42;
constexpr int kBmacTx = 2, kBmacRx = 3;
// Compared with the first eight characters of the identified ROM's id; any other ROM is left
// without the boot patch.
constexpr const char *kPatchRom = "78f57389";

log_category_t *board_log()
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// Only bit 0 of the flags is passed on, as the argument that map_rom gives as false for ROM pages.
void host_page(uint32_t page, uint8_t *host, uint32_t flags)
{
    memory_map_host_page(page, host, flags & 1);
}

// ---- Wiring ------------------------------------------------------------------------------

void scc_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    if (!gossamer_board(m))
        return;
    // The level only says that something is pending; the chip itself tells which of its two lines
    // it is. Lines of 2, for example, drop source 15 and raise source 16. A level of 0 drops both
    // without asking the chip.
    uint32_t lines = level && m->scc ? scc_irq_lines(m->scc) : 0;
    heathrow_set_irq(m, kSrcScc, lines & 1);
    heathrow_set_irq(m, kSrcScc + 1, (lines >> 1) & 1);
}

void via_port_output(void *user, int port, uint8_t value)
{
    gossamer_t *b = gossamer_board(machine_of(user));
    // The VIA is built before Cuda, so whatever it drives in between finds no Cuda here and is
    // dropped.
    if (b && b->cuda)
        cuda_via_port_output(b->cuda, port, value);
}

void via_shift_out(void *user, uint8_t byte)
{
    gossamer_t *b = gossamer_board(machine_of(user));
    if (b && b->cuda)
        cuda_receive_byte(b->cuda, byte);
}

void via_irq(void *user, int level)
{
    heathrow_set_irq(machine_of(user), kSrcVia, level ? 1 : 0);
}

void dbdma_irq(void *user, int channel)
{
    // A channel may have no interrupt source, which shows as a negative number and is ignored.
    // This callback only raises the source; it has no level to lower it with.
    int source = heathrow_dbdma_source(channel);
    if (source >= 0)
        heathrow_set_irq(machine_of(user), source, 1);
}

void mesh_irq(void *user, int level)
{
    heathrow_set_irq(machine_of(user), kSrcMesh, level ? 1 : 0);
}

void mesh_dma_start(void *user)
{
    // Channel 0 must stay the channel that gossamer_create attaches mesh_port to, or the kick
    // would start another device's program.
    gossamer_t *b = gossamer_board(machine_of(user));
    if (b && b->dbdma)
        dbdma_kick(b->dbdma, 0);
}

void swim3_irq(void *user, int level)
{
    heathrow_set_irq(machine_of(user), kSrcSwim3, level ? 1 : 0);
}

void bmac_irq(void *user, int level)
{
    heathrow_set_irq(machine_of(user), kSrcBmac, level ? 1 : 0);
}

void ata_irq(void *user, int source, int level)
{
    // The ATA code names the Heathrow source itself, unlike the callbacks above with their fixed
    // numbers.
    heathrow_set_irq(machine_of(user), source, level ? 1 : 0);
}

// ---- The DMA memory port --------------------------------------------------------------------
// RAM is addressed from physical 0 without Grackle's decode: a block wholly
// inside RAM is copied straight, anything else byte by byte through the map.

bool inside_ram(config_t *m, uint32_t address, size_t length)
{
    uint32_t ram = memory_ram_size(m->memory);
    // Written as a subtraction because address + length could wrap past 32 bits and look small.
    // With 64 MB of RAM, address $3FFFFF0 and length 16 pass, while length 17 fails and sends the
    // whole block down the byte path.
    return address < ram && ram - address >= length;
}

void dma_read_block(void *user, uint32_t address, uint8_t *buffer, size_t length)
{
    config_t *m = machine_of(user);
    if (inside_ram(m, address, length)) {
        std::memcpy(buffer, memory_buffer_ptr(m->memory, address), length);
        return;
    }
    // Taken also for a block that starts in RAM and runs past its end. The address wraps at 4 GB,
    // as it is computed in 32 bits.
    for (size_t i = 0; i < length; i++)
        buffer[i] = (uint8_t)memory_read_8(address + (uint32_t)i);
}

void dma_write_block(void *user, uint32_t address, const uint8_t *data, size_t length)
{
    config_t *m = machine_of(user);
    if (inside_ram(m, address, length)) {
        uint8_t *host = memory_buffer_ptr(m->memory, address);
        // The memcpy bypasses memory_write_8, so the memory core has to be told separately which
        // host bytes change. Without this call nothing on the direct path would report the write.
        memory_host_write_notify(host, length);
        std::memcpy(host, data, length);
        return;
    }
    for (size_t i = 0; i < length; i++)
        memory_write_8(address + (uint32_t)i, data[i]);
}

// ---- Checkpoint parts ----------------------------------------------------------------------

void gossamer_save(void *user, checkpoint_t *stream)
{
    gossamer_t *b = gossamer_board(machine_of(user));
    // The blocks are raw memory in the order gossamer_restore reads them. Reordering them, or
    // changing the layout of a saved structure, changes the checkpoint format.
    ckpt_write(stream, b->grackle.config, sizeof b->grackle.config, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &b->grackle.config_addr, 4, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &b->heathrow, sizeof b->heathrow, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &b->i2c, sizeof b->i2c, nullptr, __FILE__, __LINE__);
    // Only the first AWACS_SAVED bytes of the state go out, so a field that must survive a restore
    // has to lie within them.
    ckpt_write(stream, &b->awacs.state, AWACS_SAVED, nullptr, __FILE__, __LINE__);
}

// Reads everything into copies and commits them together at the end, so a short or refused stream
// leaves the board's registers as they were.
void gossamer_restore(config_t *m, checkpoint_t *stream)
{
    gossamer_t *b = gossamer_board(m);
    // The copies start from the live state because the stream covers only part of some records:
    // the Grackle members beyond config and config_addr, and the AWACS state beyond AWACS_SAVED,
    // keep their present values through the commit.
    grackle_t grackle = b->grackle;
    auto saved = std::make_unique<heathrow_state_t>(b->heathrow);  // 8 KB: not on the stack
    heathrow_state_t *heathrow = saved.get();
    gossamer_i2c_t i2c = b->i2c;
    awacs_state_t awacs = b->awacs.state;
    ckpt_read(stream, grackle.config, sizeof grackle.config, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &grackle.config_addr, 4, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, heathrow, sizeof *heathrow, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &i2c, sizeof i2c, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &awacs, AWACS_SAVED, nullptr, __FILE__, __LINE__);
    // Each of the two interrupt modes must be 0 or 1. A larger value marks the stream as failed,
    // which also makes the commit below skip itself.
    if (!ckpt_failed(stream) && (heathrow->mode[0] > 1 || heathrow->mode[1] > 1)) {
        log_printf(log_category_get("heathrow"), 0,
                   "Error: the checkpoint holds Heathrow interrupt modes %u and %u; refusing the "
                   "restore",
                   heathrow->mode[0], heathrow->mode[1]);
        ckpt_fail(stream);
    }
    if (!ckpt_failed(stream)) {
        b->grackle = grackle;
        b->heathrow = *heathrow;
        b->i2c = i2c;
        b->awacs.state = awacs;
        // Runs after the commit so that the address map is rebuilt from the restored registers.
        remap(m);
    }
}

void swim3_save(void *user, checkpoint_t *stream)
{
    gossamer_t *b = gossamer_board(machine_of(user));
    // The controller comes first and its FIFO second, the order in which gossamer_create restores
    // them.
    swim3_checkpoint(&b->swim3, stream);
    dbdma_fifo_checkpoint(&b->swim3_fifo, stream);
}

void ata_save(void *user, checkpoint_t *stream)
{
    ata_checkpoint(static_cast<ata_t *>(user), stream);
}

void bmac_save(void *user, checkpoint_t *stream)
{
    bmac_checkpoint(static_cast<bmac_t *>(user), stream);
}

void map_rom(config_t *m)
{
    // The ROM lies in the same host buffer as the RAM, directly behind it, so the RAM size is its
    // offset.
    uint8_t *rom = memory_buffer_ptr(m->memory, memory_ram_size(m->memory));
    uint32_t size = m->model->rom_size;
    if (!rom)
        return;
    // Each page is mapped at both bases. They are 4 MB apart, so a ROM larger than that would run
    // its mirror into the main window.
    for (uint32_t n = 0; n < size / MEMORY_PAGE_SIZE; n++) {
        uint8_t *page = rom + (uint64_t)n * MEMORY_PAGE_SIZE;
        memory_map_host_page(kRomBase / MEMORY_PAGE_SIZE + n, page, false);
        memory_map_host_page(kRomMirror / MEMORY_PAGE_SIZE + n, page, false);
    }
}

// The Open Firmware words the Mac OS X boot path needs on this ROM: bootr
// keeps its command line for the booter, leaves on a held key chord and
// otherwise retries the boot.
constexpr const char kPatchScript[] =
    "hex\n"
    ": $fd find-device ; : $de device-end ;\n"
    ": $p ( val addr -- ) swap ! ;\n"
    ": $pr ( val len name len -- ) property ;\n"
    ": helpb 0 300 ! 0 500 ! 0 0 1000 release-mem 0 2000000 1000000 release-mem ;\n"
    "10 buffer: km\n"
    ": ck ( mask byte -- f ) km + c@ and 0<> ;\n"
    ": bootr ( \"args\" -- )\n"
    "  0 parse \" /chosen\" $fd encode-string \" machargs\" $pr $de\n"
    "  \" keyboard\" open-dev ?dup if dup >r \" get-key-map\" rot $call-method\n"
    "  km 10 move r> close-dev then\n"
    "  4 1 ck 2 3 ck and if bye then helpb\n"
    "  1e 0 do \" boot\" ['] evaluate catch drop 1f4 ms loop bye ;\n"
    ": myboot \" boot-command\" $getenv 0= if evaluate then ;\n"
    "\" /packages/mac-parts\" $fd \" open\" $de\n"
    "\" /packages/obp-tftp\" $fd \" load\" $de\n"
    "\" mac-io\" $fd : decode-unit 1 hex-decode-unit ; $de\n"
    "ff000004 c@ 10 and 0= if 1 f3000034 ! then\n";

// Only these two buses have an Open Firmware path here. Any other name gives null, and the caller
// then leaves boot-device alone.
const char *ata_bus_path(const char *bus)
{
    if (std::strcmp(bus, "ata0") == 0)
        return "/pci@80000000/mac-io@10/ide@20000";
    if (std::strcmp(bus, "ata1") == 0)
        return "/pci@80000000/mac-io@10/ide@21000";
    return nullptr;
}

void apply_osx_patch(config_t *m, uint8_t *store)
{
    uint8_t *rom = memory_rom_ptr(m->memory);
    uint32_t size = memory_rom_size(m->memory);
    if (!rom || !size)
        return;
    rom_info_t info = {};
    rom_identify_image(rom, size, &info);
    // The script is written for one ROM, so no variable is touched on any other.
    if (std::strncmp(info.id, kPatchRom, 8) != 0)
        return;
    // These entries depend on each other: boot-command calls bootr, which the nvramrc script
    // defines, and the firmware runs that script only while use-nvramrc? is true.
    static constexpr const char *kVars[4][2] = {{"use-nvramrc?", "true"},
                                                {"load-base", "600000"},
                                                {"nvramrc", kPatchScript},
                                                {"boot-command", "0 bootr"}};
    // A variable that cannot be set is logged and the loop goes on with the rest.
    for (const auto &v : kVars)
        if (const char *error = ofnvram_setenv(store, v[0], v[1]))
            log_printf(board_log(), 0, "Mac OS X NVRAM patch %s: %s", v[0], error);
    const startup_config_t &s = m->configuration.startup;
    char bus[sizeof s.bus + 1] = {};
    // The name is a fixed-width field that may fill all its bytes without a terminator. The zeroed
    // array is one byte longer, so the copy always ends in one.
    std::memcpy(bus, s.bus, sizeof s.bus);
    const char *path = s.none ? nullptr : ata_bus_path(bus);
    // With no startup device, an unknown bus or no partition number, the boot-device already in
    // the store stays.
    if (!path || s.partition < 1)
        return;
    char device[96];
    // Bus ata0, unit 0 and partition 5, for example, give /pci@80000000/mac-io@10/ide@20000/@0:5.
    std::snprintf(device, sizeof device, "%s/@%d:%d", path, s.unit, s.partition);
    if (const char *error = ofnvram_setenv(store, "boot-device", device))
        log_printf(board_log(), 0, "boot-device %s: %s", device, error);
}

// ---- ATA bays ----------------------------------------------------------------------------

ata_t *ata_of(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    return b ? b->ata : nullptr;
}

int bay_attach(config_t *m, const media_spec_t *spec)
{
    // The ATA kind is handled on this board and everything else, a null spec included, goes to the
    // common system code. The three functions below split the same way; without an ATA part they
    // answer -1, false or null.
    if (spec && spec->kind == ATA_BAY_KIND)
        return ata_of(m) ? ata_attach_hd(ata_of(m), spec) : -1;
    return system_bay_attach(m, spec);
}

bool bay_query(config_t *m, int kind, int unit)
{
    if (kind == ATA_BAY_KIND)
        return ata_of(m) && ata_bay_query(ata_of(m), unit);
    return system_bay_query(m, kind, unit);
}

int bay_eject(config_t *m, int kind, int unit)
{
    if (kind == ATA_BAY_KIND)
        return ata_of(m) ? ata_bay_eject(ata_of(m), unit) : -1;
    return system_bay_eject(m, kind, unit);
}

image_t *bay_device(config_t *m, int kind, int unit)
{
    if (kind == ATA_BAY_KIND)
        return ata_of(m) ? ata_bay_medium(ata_of(m), unit) : nullptr;
    return system_bay_device(m, kind, unit);
}

}  // namespace

// The two models differ only in board_id and hid1. The 66,820,000 Hz bus gives both a timebase of
// 16,705,000 Hz.
const gossamer_board_desc_t gossamer_desc_pmg3dt = {0xBF3D, 66820000, 0x00080202, 0xA0000000,
                                                    kEeprom53};
const gossamer_board_desc_t gossamer_desc_pmg3mt = {0xBF5D, 66820000, 0x00080202, 0x70000000,
                                                    kEeprom53};

gossamer_t *gossamer_board(const config_t *m)
{
    return m ? static_cast<gossamer_t *>(m->board) : nullptr;
}

const gossamer_board_desc_t *gossamer_desc(const config_t *m)
{
    return m && m->model ? static_cast<const gossamer_board_desc_t *>(m->model->board) : nullptr;
}

// Returns 0, or -1 when a required part cannot be made; parts built before the failure are left in
// place. The steps depend on each other and on the checkpoint layout, so a part cannot be moved
// without checking both.
int gossamer_create(config_t *m, checkpoint_t *stream)
{
    const gossamer_board_desc_t *d = gossamer_desc(m);
    if (!d || !machine_alloc_board(m, sizeof(gossamer_t))) {
        log_printf(board_log(), 0, "Error: out of memory allocating the machine state for %s",
                   m->model ? m->model->name : "?");
        return -1;
    }
    gossamer_t *b = gossamer_board(m);
    // Gives a cold start a well-formed store. On a restore the NVRAM comes back with the rest of
    // the Heathrow record and replaces this.
    ofnvram_format(b->heathrow.nvram, &ofnvram_gossamer_defaults);

    machine_ppc_core_params_t core = {};
    core.host_page_hook = host_page;
    core.cpi = 1;
    core.timebase = d->bus_hz / 4;
    core.board_config = true;
    core.pvr = d->pvr;
    core.hid1 = d->hid1;
    if (machine_build_ppc_core(m, stream, &core) < 0)
        return -1;

    machine_ppc_io_params_t io = {};
    io.scc_irq = scc_irq;
    io.rtxc_hz = kRtxcHz;
    io.via_port_out = via_port_output;
    io.via_shift_out = via_shift_out;
    io.via_irq = via_irq;
    machine_build_ppc_io(m, stream, &io);

    b->cuda = machine_build_ppc_adb(m, stream);
    if (!b->cuda)
        return -1;
    cuda_enable_iic_combined(b->cuda);
    cuda_set_iic_bus(b->cuda, gossamer_i2c_read, gossamer_i2c_write, m);

    // A part is opened with begin and closed with register under the same name. If its device
    // cannot be made, the open part has to be cancelled instead, as below.
    machine_parts_begin(&m->parts, stream, "dbdma");
    b->dbdma = dbdma_init(stream, GOSSAMER_DBDMA_CHANNELS);
    if (!b->dbdma) {
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "dbdma", machine_save_dbdma, b->dbdma);

    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy = floppy_init(FLOPPY_SWIM3, m->scheduler, machine_floppy_count(m), stream,
                            config_image_list(m));
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);
    swim3_connect(&b->swim3_fifo, &b->swim3, m->floppy, m->scheduler);
    // The floppy's FIFO sits on DMA channel 1, so the DMA engine must exist before this.
    dbdma_fifo_init(&b->swim3_fifo, b->dbdma, 1, swim3_irq, m);
    heathrow_escc_attach(m);
    // Only the two block hooks are supplied; the first two entries stay null.
    b->dma_port = {nullptr, nullptr, dma_read_block, dma_write_block, m};
    dbdma_set_memport(b->dbdma, &b->dma_port);
    dbdma_set_irq_callback(b->dbdma, dbdma_irq, m);
    swim3_register_timer_event(&b->swim3, m->scheduler);
    swim3_register_engine_event(&b->swim3, m->scheduler);

    awacs_t *awacs = &b->awacs;
    // The fields are filled before the events are registered and the chip initialised, because
    // those calls receive nothing but this record.
    awacs->scheduler = m->scheduler;
    awacs->dbdma = b->dbdma;
    awacs->out_channel = 8;
    awacs->has_input = 1;
    awacs->in_channel = 9;
    awacs->cpu_hz = m->model->clock;
    awacs->readback = 1;
    // AWACS calls this hook for its output gains, which is how the TDA7433 registers written over
    // I2C come to change the volume.
    awacs->attenuation = tda7433_volume_hook;
    awacs->attenuation_user = m;
    awacs_register_events(awacs);
    awacs_init(awacs);
    awacs_reset(awacs);

    // Needs the RAM size, so it follows the core. On a restore the I2C block is overwritten later,
    // but the DIMM layout is not in the checkpoint and stays as derived here.
    gossamer_spd_init(m);
    heathrow_irq_reset(m);
    grackle_objects_attach(m);
    heathrow_objects_attach(m);
    map_rom(m);

    m->pci = pci_create(m);
    if (!m->pci)
        return -1;
    pci_set_slot_table(m->pci, m->model->pci_slots);
    grackle_init(m, stream);
    heathrow_init(m, stream);
    pci_init(m->pci, stream);

    machine_parts_begin(&m->parts, stream, "gossamer");
    // Waits until the PCI bus and both bridges are initialised, since the restore ends by
    // rebuilding the address map.
    if (stream)
        gossamer_restore(m, stream);
    machine_parts_register(&m->parts, stream, "gossamer", gossamer_save, m);
    if (stream) {
        // The PCI decode has to follow the restored registers. Cuda exists by now, so what VIA1
        // drives again reaches it, and the CPU's interrupt input is recomputed from the restored
        // Heathrow state.
        pci_redecode_all(m->pci);
        via_redrive_outputs(m->via1);
        heathrow_update_cpu_irq(m);
    }

    machine_checkpoint_images(m, stream);
    machine_parts_begin(&m->parts, stream, "scsi");
    m->scsi1 = machine_scsi_bus_create(m, stream, "scsi");
    machine_parts_register(&m->parts, stream, "scsi", machine_save_scsi, m->scsi1);

    machine_parts_begin(&m->parts, stream, "mesh");
    b->mesh = mesh_create(m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "mesh", machine_save_mesh, b->mesh);
    // A missing MESH does not fail construction; the reset and teardown paths test for it as well.
    if (b->mesh) {
        mesh_attach_bus(b->mesh, m->scsi1);
        mesh_set_irq_callback(b->mesh, mesh_irq, m);
        mesh_set_dma_start_callback(b->mesh, mesh_dma_start, m);
        b->mesh_port = {};
        b->mesh_port.output = mesh_dma_output;
        b->mesh_port.input = mesh_dma_input;
        b->mesh_port.context = b->mesh;
        b->mesh_port.burst = 2048;
    }
    machine_pci_scsi_buses(m, stream);
    // Channel 0 is the one mesh_dma_start kicks.
    if (b->mesh)
        dbdma_attach(b->dbdma, 0, &b->mesh_port);

    machine_parts_begin(&m->parts, stream, "swim3");
    if (stream) {
        swim3_restore(&b->swim3, stream);
        dbdma_fifo_restore(&b->swim3_fifo, stream);
        // Connected a second time because the two reads above filled records that were already
        // wired up; this makes the links point at this machine's floppy and scheduler.
        swim3_connect(&b->swim3_fifo, &b->swim3, m->floppy, m->scheduler);
        heathrow_update_cpu_irq(m);
    }
    machine_parts_register(&m->parts, stream, "swim3", swim3_save, m);

    machine_parts_begin(&m->parts, stream, "ata");
    // Comes after the "gossamer" part, so on a restore the feature-control state passed in is the
    // restored one.
    b->ata = ata_init(m, stream, b->dbdma, b->heathrow.fcr);
    machine_parts_register(&m->parts, stream, "ata", ata_save, b->ata);
    if (b->ata) {
        ata_set_irq_callback(b->ata, ata_irq, m);
        ata_register_objects(b->ata);
    }

    machine_parts_begin(&m->parts, stream, "bmac");
    b->bmac = bmac_create(stream, BMAC_HEATHROW_STATION);
    machine_parts_register(&m->parts, stream, "bmac", bmac_save, b->bmac);
    if (b->bmac) {
        bmac_attach_dbdma(b->bmac, b->dbdma, kBmacTx, kBmacRx);
        bmac_set_irq_callback(b->bmac, bmac_irq, m);
        bmac_register_object(b->bmac);
    }
    // Repeated after the last part that can drive a Heathrow source, so the CPU starts from the
    // final state of them all.
    if (stream)
        heathrow_update_cpu_irq(m);

    m->debugger = debug_create();
    return 0;
}

void gossamer_reset_devices(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    if (b) {
        grackle_reset(m);
        // The interrupt state is cleared before the devices are reset, and the CPU line is worked
        // out again at the very end, when their callbacks have had their say.
        heathrow_irq_reset(m);
        dbdma_reset(b->dbdma);
        awacs_reset(&b->awacs);
        swim3_reset(&b->swim3);
        if (b->mesh)
            mesh_reset(b->mesh);
        if (b->ata)
            ata_reset(b->ata);
        bmac_reset(b->bmac);
        scc_reset(m->scc);
    }
    system_reset_standard_devices(m);
    if (b)
        heathrow_update_cpu_irq(m);
}

// The board calls cuda_reset only here; gossamer_reset_devices does not.
void gossamer_hard_reset(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    if (b && b->cuda)
        cuda_reset(b->cuda);
}

// Takes the object nodes down before the chips they describe, and the DMA engine after the devices
// that use its channels. Pointers are nulled as their parts go, so a late callback finds null and
// does nothing.
void gossamer_teardown(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    if (b) {
        if (b->bmac)
            bmac_unregister_object();
        if (b->ata)
            ata_unregister_objects(b->ata);
        heathrow_objects_detach(m);
        grackle_objects_detach(m);
        awacs_free(&b->awacs);
        if (b->mesh)
            mesh_delete(b->mesh);
        b->mesh = nullptr;
        ata_delete(b->ata);
        b->ata = nullptr;
        bmac_delete(b->bmac);
        b->bmac = nullptr;
        // The SWIM3 lives inside the board record and is not deleted on its own, so its pending
        // events have to be dropped while the record still exists.
        if (m->scheduler)
            scheduler_forget_source(m->scheduler, &b->swim3);
        floppy_delete(m->floppy);
        m->floppy = nullptr;
        dbdma_delete(b->dbdma);
        b->dbdma = nullptr;
        cuda_free(b->cuda);
        b->cuda = nullptr;
    }
    board_teardown_common(m);
}

void gossamer_nvram_defaults(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    if (!b)
        return;
    uint8_t *store = b->heathrow.nvram;
    // The order sets the priority: the boot configuration first, then the Mac OS X patch, and last
    // the variables the configuration names, which can thus override both.
    machine_apply_boot_config(store, m, &ofnvram_gossamer_defaults);
    apply_osx_patch(m, store);
    machine_apply_nvram_config(store, m);
}

void gossamer_nvram_clear(config_t *m)
{
    gossamer_t *b = gossamer_board(m);
    if (!b)
        return;
    ofnvram_format(b->heathrow.nvram, &ofnvram_gossamer_defaults);
    log_printf(board_log(), 1, "NVRAM cleared (battery removed)");
}

void gossamer_frame_hook(config_t *m)
{
    // Low and then high gives the VIA one falling and one rising edge per call, so it sees an edge
    // whichever one it is set to act on.
    via_set_control_line(m->via1, 0, 0, 0);
    via_set_control_line(m->via1, 0, 0, 1);
    image_flush_all(m);
    if (m->pci)
        pci_frame_tick(m->pci);
}

void gossamer_pci_irq(config_t *m, int slot, int level)
{
    const model_pci_slot_t *decl = m->pci ? pci_find_slot_decl(m->pci, slot) : nullptr;
    // A line number of 0 counts as none declared, and such an interrupt is logged and dropped.
    if (decl && decl->irq > 0)
        heathrow_set_irq(m, (int)decl->irq, level);
    else
        log_printf(board_log(), 1, "PCI slot %d asserted an interrupt but declares no line", slot);
}

// The PRAM entry holds the NVRAM function because this board keeps its settings as Open Firmware
// variables.
const board_ops_t gossamer_board_ops = {
    .create = gossamer_create,
    .reset_devices = gossamer_reset_devices,
    .hard_reset = gossamer_hard_reset,
    .teardown = gossamer_teardown,
    .pram_defaults = gossamer_nvram_defaults,
    .frame_hook = gossamer_frame_hook,
    .pci_irq = gossamer_pci_irq,
    .floppy_insert = board_floppy_insert,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
    .mouse_button = mouse_button_op,
    .bay_attach = bay_attach,
    .bay_query = bay_query,
    .bay_eject = bay_eject,
    .bay_device = bay_device,
};
