// The TNT board's DMA memory port and the adapters of its DMA devices.
#include "machines/tnt/tnt_io.h"

#include <cstring>

#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_page.h"
#include "core/network/mace.h"
#include "core/object/log.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/scsi/scsi_mesh.h"
#include "core/system.h"
#include "machines/tnt/tnt_board.h"
#include "machines/tnt/tnt_glue.h"
#include "machines/tnt/tnt_wiring.h"

namespace {

// Moves guest memory for the DMA engine and adapts each device chip to its engine channel. The
// value routines break RAM accesses into bytes and hand them to the block routines, so RAM and
// block transfers share one lane swap. Device interrupts go the other way, each callback setting
// one Grand Central source. Every adapter finds its chip through the machine pointer and the board
// record, so the board must exist first, and the engine must exist before a chip is attached to a
// channel. The save and restore routines at the end must keep the same field order.
constexpr int kScsi96Source = 12;
constexpr int kMeshSource = 13;
constexpr int kMaceSource = 14;
constexpr int kSwim3Source = 19;
constexpr int kMeshChannel = 10;
// The 53C96 and MACE adapters translate their chips' own request signals into this one bit.
constexpr uint8_t kDeviceReady = 0x20;  // the status bit DBDMA wait and branch conditions test

// The engine and the chips carry the machine as an opaque user pointer. It must be the config_t
// given at wiring time, since the cast checks nothing.
config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// The host byte behind a guest page, when the page is host memory the DMA
// may use directly (writable for a write).
uint8_t *host_page(uint32_t address, bool write)
{
    const memory_page_t *e = memory_page_entry(address >> MEMORY_PAGE_SHIFT);
    // A read-only page gives null for a write, which sends dma_block through the memory map
    // instead of storing into the host bytes.
    if (!e || !e->host || (write && !e->writable))
        return nullptr;
    // This is the base of the page, not the byte at the address, so the caller adds the offset
    // within the page.
    return e->host;
}

// Block moves one guest page at a time. The RAM goes through the page the
// memory controller mapped there (its banks need not sit in the buffer's
// order); device pages byte by byte through the map. Reversed lanes swap
// inside 8-byte groups, which never cross a page.
template <bool Write>
void dma_block(config_t *m, uint32_t address, uint8_t *buffer, size_t length)
{
    // XOR with 7 mirrors a byte inside its 8-byte group: offset 0 becomes 7 and offset 3 becomes
    // 4. With 0 the address stays as it is.
    const uint32_t lanes = tnt_lanes_reversed(m) ? 7 : 0;
    size_t i = 0;
    while (i < length) {
        uint32_t a = address + (uint32_t)i;
        // Each pass stops at the page end because the next guest page may have another host
        // pointer or none. A transfer starting 16 bytes before a page end moves 16 bytes first,
        // then looks up the next page.
        size_t n = MEMORY_PAGE_SIZE - (a & MEMORY_PAGE_MASK);
        if (n > length - i)
            n = length - i;
        uint8_t *host = host_page(a, Write);
        if (host) {
            if (Write) {
                uint32_t from = a & MEMORY_PAGE_MASK, to = from + (uint32_t)n;
                if (lanes) {
                    // Mirrored bytes can land outside the plain range, so the notified range grows
                    // to whole 8-byte groups. Two bytes at offset 3 give from 3 and to 5, widened
                    // to 0 and 8; the bytes themselves land at offsets 4 and 3.
                    from &= ~7u;
                    to = (to + 7) & ~7u;
                }
                memory_host_write_notify(host + from, to - from);
            }
            for (size_t k = 0; k < n; k++) {
                // The mask keeps the offset inside the page. Since the swap changes only the low
                // three bits, the byte stays on the page that was looked up.
                uint8_t *p = host + (((a + (uint32_t)k) ^ lanes) & MEMORY_PAGE_MASK);
                if (Write)
                    *p = buffer[i + k];
                else
                    buffer[i + k] = *p;
            }
        } else {
            for (size_t k = 0; k < n; k++) {
                uint32_t at = (a + (uint32_t)k) ^ lanes;
                if (Write)
                    memory_write_8(at, buffer[i + k]);
                else
                    buffer[i + k] = memory_read_8(at);
            }
        }
        i += n;
    }
}

// A value goes byte by byte unless it is an aligned 2- or 4-byte access to
// a device, which sees one access of its width.
bool byte_path(uint32_t address, int size)
{
    // The lookup asks for reading even when the caller writes, so a host page that is not writable
    // also goes byte by byte, and dma_block then sends those bytes through the map. A misaligned
    // device access is split into bytes as well.
    return size == 1 || host_page(address, false) || address % (uint32_t)size;
}

}  // namespace

// An address that passes the top of the 32-bit space wraps to 0, as the sum in dma_block is 32
// bits wide.
void tnt_dma_read_block(void *user, uint32_t address, uint8_t *destination, size_t length)
{
    dma_block<false>(machine_of(user), address, destination, length);
}

// The const_cast is needed because one template serves both directions; the writing instance only
// reads from the buffer.
void tnt_dma_write_block(void *user, uint32_t address, const uint8_t *source, size_t length)
{
    dma_block<true>(machine_of(user), address, const_cast<uint8_t *>(source), length);
}

uint32_t tnt_dma_read_value(void *user, uint32_t address, int size)
{
    config_t *m = machine_of(user);
    // Any size other than 1 or 2 counts as 4, which also keeps the loops within the four-byte
    // array.
    if (size != 1 && size != 2)
        size = 4;
    bool reversed = tnt_lanes_reversed(m);
    if (byte_path(address, size)) {
        uint8_t bytes[4] = {};
        tnt_dma_read_block(m, address, bytes, (size_t)size);
        uint32_t v = 0;
        // The first byte in memory becomes the most significant: 12 34 56 78 reads as 0x12345678.
        for (int k = 0; k < size; k++)
            v = v << 8 | bytes[k];
        return v;
    }
    if (size == 2) {
        // One wide access must fetch what two mirrored bytes would. For offset 2 the bytes sit at
        // 5 and 4, so the halfword at 4 (2 ^ 6) is read and its bytes are swapped.
        uint16_t v = memory_read_16(reversed ? address ^ 6 : address);
        return reversed ? __builtin_bswap16(v) : v;
    }
    // The same holds for four bytes: offset 0 mirrors to 7, 6, 5 and 4, which is the word at
    // offset 4 with its bytes reversed.
    uint32_t v = memory_read_32(reversed ? address ^ 4 : address);
    return reversed ? __builtin_bswap32(v) : v;
}

void tnt_dma_write_value(void *user, uint32_t address, uint32_t value, int size)
{
    config_t *m = machine_of(user);
    if (size != 1 && size != 2)
        size = 4;
    bool reversed = tnt_lanes_reversed(m);
    if (byte_path(address, size)) {
        uint8_t bytes[4];
        // Splits the value with the most significant byte first, the reverse of the read: 0x1234
        // with size 2 stores 0x12, then 0x34.
        for (int k = 0; k < size; k++)
            bytes[k] = (uint8_t)(value >> 8 * (size - 1 - k));
        tnt_dma_write_block(m, address, bytes, (size_t)size);
    } else if (size == 2) {
        uint16_t v = (uint16_t)value;
        memory_write_16(reversed ? address ^ 6 : address, reversed ? __builtin_bswap16(v) : v);
    } else {
        memory_write_32(reversed ? address ^ 4 : address,
                        reversed ? __builtin_bswap32(value) : value);
    }
}

// ---- Interrupt sources ------------------------------------------------------------------

void tnt_dbdma_irq(void *user, int channel)
{
    // The channel number serves directly as the source number, and this callback only raises the
    // source; it never passes a 0.
    gc_set_source(machine_of(user), channel, 1);
}

// Unlike the engine's callback, the chip callbacks pass a level, so the same routine raises and
// lowers the source. Only the low byte of the level counts, and without a board the call does
// nothing.
void tnt_53c96_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    if (tnt_board(m))
        gc_set_source(m, kScsi96Source, level & 0xFF);
}

void tnt_mesh_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    if (tnt_board(m))
        gc_set_source(m, kMeshSource, level & 0xFF);
}

void tnt_mace_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    if (tnt_board(m))
        gc_set_source(m, kMaceSource, level & 0xFF);
}

void tnt_swim3_irq(void *user, int level)
{
    config_t *m = machine_of(user);
    if (tnt_board(m))
        gc_set_source(m, kSwim3Source, level & 0xFF);
}

// ---- The 53C96 on channel 0 ---------------------------------------------------------------

int32_t tnt_53c96_dma_output(void *user, const uint8_t *source, int32_t length)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    int32_t n = 0;
    // The request line is tested before every byte, so the loop ends at the first byte the chip
    // does not ask for. The count returned may therefore be less than length, down to 0, and tells
    // the engine how far it got.
    while (b && b->scsi0 && n < length && scsi_53c96_drq(b->scsi0))
        scsi_53c96_pdma_write(b->scsi0, source[n++]);
    return n;
}

int32_t tnt_53c96_dma_input(void *user, uint8_t *destination, int32_t length)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    int32_t n = 0;
    // Bytes are taken only while the chip requests a transfer, so nothing is read from it beyond
    // what it offers.
    while (b && b->scsi0 && n < length && scsi_53c96_drq(b->scsi0))
        destination[n++] = scsi_53c96_pdma_read(b->scsi0);
    return n;
}

uint8_t tnt_53c96_dma_status(void *user)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    return b && b->scsi0 && scsi_53c96_drq(b->scsi0) ? kDeviceReady : 0;
}

void tnt_53c96_dma_attach(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    if (!b || !b->dbdma)
        return;
    // Callbacks that are not set stay null from the zero initialiser. The context is the machine,
    // because the adapters look up the chip on each call.
    dbdma_port_t port = {};
    port.output = tnt_53c96_dma_output;
    port.input = tnt_53c96_dma_input;
    port.status = tnt_53c96_dma_status;
    port.context = m;
    dbdma_attach(b->dbdma, 0, &port);
}

// ---- MACE on channels 2 and 3 -------------------------------------------------------------

int32_t tnt_mace_tx(void *user, const uint8_t *source, int32_t length)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    // Without a chip the whole length is reported as taken, so a transmit program does not stall.
    // A zero or negative length reports 0.
    if (!b || !b->mace || length <= 0)
        return length > 0 ? length : 0;
    // Adds up over several calls, as one frame may arrive in pieces; tnt_mace_tx_done logs and
    // clears the sum.
    b->mace_tx_count += (uint32_t)length;
    mace_tx_write(b->mace, source, (size_t)length);
    return length;
}

uint8_t tnt_mace_tx_status(void *user)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    // Bit 7 of chip register 3 is turned into the engine's ready bit. The register is looked at
    // with mace_peek rather than mace_read.
    return b && b->mace && (mace_peek(b->mace, 3) & 0x80) ? kDeviceReady : 0;
}

// Attached as the output_last callback, it closes the frame that the tnt_mace_tx calls built up.
// The count is logged before it is cleared, and the commit comes last.
void tnt_mace_tx_done(void *user)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    if (!b || !b->mace)
        return;
    log_printf(log_category_get("mace"), 3, "frame of %u bytes transmitted (no wire)",
               b->mace_tx_count);
    b->mace_tx_count = 0;
    mace_tx_commit(b->mace);
}

// Receive input always delivers 0 bytes, so a receive program on channel 3 gets no data.
int32_t tnt_mace_stub(void *, uint8_t *, int32_t)
{
    return 0;
}

// Needs a board, which is not checked. With no engine the chip still gets its registers and
// interrupt and the result is 0, but channels 2 and 3 stay unattached.
int tnt_mace_create(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    b->mace = mace_create();
    if (!b->mace)
        return -1;
    mace_set_irq_callback(b->mace, tnt_mace_irq, m);
    if (!b->dbdma)
        return 0;
    dbdma_port_t tx = {};
    tx.output = tnt_mace_tx;
    tx.status = tnt_mace_tx_status;
    tx.output_last = tnt_mace_tx_done;
    tx.context = m;
    dbdma_attach(b->dbdma, 2, &tx);
    dbdma_port_t rx = {};
    rx.input = tnt_mace_stub;
    rx.context = m;
    dbdma_attach(b->dbdma, 3, &rx);
    return 0;
}

void tnt_mace_reset(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    if (!b)
        return;
    // Drops the bytes of a half-built frame from the count, so they are not added to the next one.
    b->mace_tx_count = 0;
    mace_reset(b->mace);
}

void tnt_mace_delete(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    if (!b)
        return;
    mace_delete(b->mace);
    // With the pointer cleared, later register reads give 0, writes are dropped and tnt_mace_tx
    // takes its path for a missing chip.
    b->mace = nullptr;
}

uint8_t tnt_mace_read(config_t *m, uint32_t reg, uint32_t)
{
    tnt_board_t *b = tnt_board(m);
    // Registers lie 16 bytes apart and there are 32 of them: offset 0x30 selects register 3, and
    // 0x200 wraps to register 0.
    return b && b->mace ? mace_read(b->mace, (int)(reg >> 4 & 31)) : 0;
}

uint8_t tnt_mace_peek(config_t *m, uint32_t reg, uint32_t)
{
    tnt_board_t *b = tnt_board(m);
    return b && b->mace ? mace_peek(b->mace, (int)(reg >> 4 & 31)) : 0;
}

void tnt_mace_write(config_t *m, uint32_t reg, uint32_t, uint8_t value)
{
    tnt_board_t *b = tnt_board(m);
    if (b && b->mace)
        mace_write(b->mace, (int)(reg >> 4 & 31), value);
}

// ---- SWIM3 on channel 1 -------------------------------------------------------------------

void tnt_swim3_connect(config_t *m)
{
    // Needs the board, the floppy and the scheduler in place. It also runs at the end of
    // tnt_io_restore, after the chip and FIFO state has been read.
    tnt_board_t *b = tnt_board(m);
    swim3_connect(&b->swim3_fifo, &b->swim3, m->floppy, m->scheduler);
}

void tnt_swim3_fifo_init(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    // The engine pointer is taken here, so the engine must be created before this call. The FIFO
    // reports interrupts through tnt_swim3_irq.
    dbdma_fifo_init(&b->swim3_fifo, b->dbdma, 1, tnt_swim3_irq, m);
}

void tnt_swim3_events(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    swim3_register_timer_event(&b->swim3, m->scheduler);
    swim3_register_engine_event(&b->swim3, m->scheduler);
}

uint8_t tnt_swim3_read(config_t *m, uint32_t reg, uint32_t)
{
    // Sixteen registers 16 bytes apart, so 0xF0 is register 15 and 0x100 wraps to 0. The SWIM3 is
    // part of the board record, so only the board itself must exist.
    return swim3_read(&tnt_board(m)->swim3, (int)(reg >> 4 & 15));
}

uint8_t tnt_swim3_peek(config_t *m, uint32_t reg, uint32_t)
{
    return swim3_peek(&tnt_board(m)->swim3, (int)(reg >> 4 & 15));
}

void tnt_swim3_write(config_t *m, uint32_t reg, uint32_t, uint8_t value)
{
    swim3_write(&tnt_board(m)->swim3, (int)(reg >> 4 & 15), value);
}

// ---- AWACS on channels 8 and 9 ------------------------------------------------------------

namespace {

// Fills in the links and channel numbers that the chip code works with. Both entry points below
// run it first, so the scheduler and engine must already be set in the machine and board.
void awacs_setup(config_t *m)
{
    awacs_t *a = &tnt_board(m)->awacs;
    a->scheduler = m->scheduler;
    a->dbdma = tnt_board(m)->dbdma;
    a->out_channel = 8;
    a->has_input = 1;
    a->in_channel = 9;
    // A machine without a model gets a clock of 0.
    a->cpu_hz = m->model ? m->model->clock : 0;
    a->readback = 0;
}

}  // namespace

void tnt_awacs_events(config_t *m)
{
    awacs_setup(m);
    awacs_register_events(&tnt_board(m)->awacs);
}

void tnt_awacs_init(config_t *m)
{
    awacs_setup(m);
    awacs_init(&tnt_board(m)->awacs);
}

void tnt_awacs_reset(config_t *m)
{
    if (tnt_board_t *b = tnt_board(m))
        awacs_reset(&b->awacs);
}

void tnt_awacs_free(config_t *m)
{
    if (tnt_board_t *b = tnt_board(m))
        awacs_free(&b->awacs);
}

uint32_t tnt_awacs_read32(config_t *m, uint32_t offset)
{
    tnt_board_t *b = tnt_board(m);
    return b ? awacs_read_register(&b->awacs, offset) : 0;
}

void tnt_awacs_write32(config_t *m, uint32_t offset, uint32_t value)
{
    if (tnt_board_t *b = tnt_board(m))
        awacs_write_register(&b->awacs, offset, value);
}

// ---- MESH on channel 10 -------------------------------------------------------------------

void tnt_mesh_dma_start(void *user)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    // Starts the channel without asking for its state, unlike tnt_mesh_dma_ready, which kicks only
    // a transfer already under way.
    if (b && b->dbdma)
        dbdma_kick(b->dbdma, kMeshChannel);
}

void tnt_mesh_dma_ready(void *user)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    if (b && b->dbdma && dbdma_in_transfer(b->dbdma, kMeshChannel))
        dbdma_kick(b->dbdma, kMeshChannel);
}

void tnt_mesh_wire(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    if (!b->mesh)
        return;
    mesh_attach_bus(b->mesh, m->scsi1);
    mesh_set_irq_callback(b->mesh, tnt_mesh_irq, m);
    mesh_set_dma_start_callback(b->mesh, tnt_mesh_dma_start, m);
    mesh_set_dma_ready_callback(b->mesh, tnt_mesh_dma_ready);
    if (!b->dbdma)
        return;
    dbdma_port_t port = {};
    port.output = mesh_dma_output;
    port.input = mesh_dma_input;
    port.status = mesh_dma_status;
    // The context is the chip, not the machine, because the mesh_dma routines are attached
    // directly with no adapter between.
    port.context = b->mesh;
    port.burst = 2048;
    dbdma_attach(b->dbdma, kMeshChannel, &port);
}

void tnt_dbdma_wire(config_t *m)
{
    tnt_board_t *b = tnt_board(m);
    // The initialiser is positional: value read, value write, block read, block write, then the
    // user pointer each of them receives.
    memport_t port = {tnt_dma_read_value, tnt_dma_write_value, tnt_dma_read_block,
                      tnt_dma_write_block, m};
    dbdma_set_memport(b->dbdma, &port);
    dbdma_set_irq_callback(b->dbdma, tnt_dbdma_irq, m);
}

// ---- The part "tnt.io" --------------------------------------------------------------------

void tnt_io_save(void *user, checkpoint_t *stream)
{
    tnt_board_t *b = tnt_board(machine_of(user));
    ckpt_write(stream, &b->gbus, sizeof b->gbus, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &b->lcd, sizeof b->lcd, nullptr, __FILE__, __LINE__);
    swim3_checkpoint(&b->swim3, stream);
    dbdma_fifo_checkpoint(&b->swim3_fifo, stream);
    // The MACE block is present only when the board has the chip, so a checkpoint must be restored
    // on a board with the same fitting.
    if (b->mace)
        mace_checkpoint(b->mace, stream);
}

void tnt_io_restore(config_t *m, checkpoint_t *stream)
{
    tnt_board_t *b = tnt_board(m);
    // Read into locals so that a failed stream leaves the board's GBUS and LCD state as it was.
    // The SWIM3, its FIFO and the MACE are restored in place before that test.
    gbus_state_t gbus;
    ns_lcd_t lcd;
    ckpt_read(stream, &gbus, sizeof gbus, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &lcd, sizeof lcd, nullptr, __FILE__, __LINE__);
    swim3_restore(&b->swim3, stream);
    dbdma_fifo_restore(&b->swim3_fifo, stream);
    if (b->mace)
        mace_restore(b->mace, stream);
    if (ckpt_failed(stream))
        return;
    b->gbus = gbus;
    b->lcd = lcd;
    tnt_swim3_connect(m);
    // Comes last, when the device state is back and the SWIM3 is connected again.
    gc_update_cpu_irq(m);
}
