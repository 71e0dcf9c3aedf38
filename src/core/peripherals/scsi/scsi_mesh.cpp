// The MESH: its registers, FIFO and sequences, and the DBDMA port through
// which its data sequences move their bytes.
#include "core/peripherals/scsi/scsi_mesh.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/object/log.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/scheduler/scheduler.h"

// The first 72 bytes are the checkpoint block "mesh_t" (host order).
struct mesh_t {
    // A ring: fifo_head indexes the oldest byte and the next free place is (fifo_head +
    // fifo_count) % 16. With head 14 and count 3 the bytes sit at 14, 15 and 0, and the next one
    // goes to 1.
    uint8_t fifo[16];
    uint8_t fifo_head;
    uint8_t fifo_count;
    uint8_t sequence;  // register 3: bit 7 DMA, bit 5 ATN, bits 3..0 the code
    uint8_t atn;
    uint8_t exception;  // bit 0 selection time-out, bit 1 phase mismatch
    uint8_t error;
    uint8_t int_mask;
    uint8_t interrupt;  // bit 0 command done, bit 1 exception, bit 2 error
    uint8_t source_id;
    uint8_t dest_id;
    uint8_t sync_params;
    uint8_t sel_timeout;  // units of 10 ms
    uint8_t current;      // the sequence being carried out, 0 when none
    // Set while a data sequence moves its bytes through the DMA port instead of the FIFO. COMMAND
    // and MESSAGE OUT leave it 0 even when their DMA bit is set.
    uint8_t dma_flag;
    uint8_t padding0[2];
    // Bytes still to move. The guest writes 16 bits, but starting a transfer with 0 there stores
    // 65536, so the field needs more than 16 bits.
    uint32_t count;
    uint8_t connected;
    uint8_t atn_pending;  // the message-out bytes of a select with ATN are still to come
    uint8_t reselect_enabled;
    uint8_t select_enabled;
    scsi_msgbuf_t msg;
    // The target's message byte has been read. From then on the MESSAGE IN phase no longer blocks
    // a BUS FREE sequence; the next successful select clears it.
    uint8_t msg_taken;
    // Set once a STATUS sequence has read its byte, and cleared by the next write to the sequence
    // register.
    uint8_t status_taken;
    uint8_t padding1[3];
    // ---- not in the block ----
    scsi_t *bus;
    scheduler_t *scheduler;
    mesh_irq_fn irq;
    void *irq_user;
    mesh_dma_fn dma_start;
    void *dma_user;
    mesh_dma_fn dma_ready;
};
static_assert(offsetof(mesh_t, count) == 32, "mesh_t block layout");
static_assert(offsetof(mesh_t, msg) == 40, "mesh_t block layout");
static_assert(offsetof(mesh_t, msg_taken) == 67, "mesh_t block layout");
// The pointers must stay behind the 72 bytes, because mesh_reset zeroes that range and the
// checkpoint saves and restores it raw.
static_assert(offsetof(mesh_t, bus) >= 72, "mesh_t block layout");

namespace {

constexpr size_t kBlockSize = 72;
constexpr uint64_t kPumpNs = 10000;
constexpr uint64_t kTimeoutUnitNs = 10000000;
constexpr scsi_msg_caps_t kCaps = {25, 15, 0};

enum : uint8_t {
    SEQ_ARBITRATE = 1,
    SEQ_SELECT = 2,
    SEQ_COMMAND = 3,
    SEQ_STATUS = 4,
    SEQ_DATA_OUT = 5,
    SEQ_DATA_IN = 6,
    SEQ_MESSAGE_OUT = 7,
    SEQ_MESSAGE_IN = 8,
    SEQ_BUS_FREE = 9,
    INT_DONE = 0x01,
    INT_EXCEPTION = 0x02,
    INT_ERROR = 0x04,
    EXC_TIMEOUT = 0x01,
    EXC_PHASE = 0x02,
};

log_category_t *mesh_log(void)
{
    static log_category_t *cat = log_category_get("mesh");
    return cat;
}

#define MESH_LOG(level, ...)                                                                       \
    do {                                                                                           \
        if (log_level(mesh_log()) >= (level))                                                      \
            log_printf(mesh_log(), (level), __VA_ARGS__);                                          \
    } while (0)

// The interrupt line is a level: high while an unmasked bit is set. Interrupt $01 with mask $02
// gives 0, and widening the mask to $03 raises it without a new event.
int line(const mesh_t *m)
{
    return (m->interrupt & m->int_mask) != 0;
}

// Must follow a change of interrupt or int_mask. The DMA side is told as well, since
// mesh_dma_status is computed from the interrupt bits. Both callbacks run at once, inside the
// caller, so a caller should have its state settled first.
void tell(mesh_t *m)
{
    if (m->irq)
        m->irq(m->irq_user, line(m));
    if (m->dma_ready)
        m->dma_ready(m->dma_user);
}

bool has_reply(const mesh_t *m)
{
    return scsi_msgbuf_has_in(&m->msg);
}

void fifo_push(mesh_t *m, uint8_t byte)
{
    if (m->fifo_count >= 16) {
        MESH_LOG(1, "FIFO overflow (byte $%02X dropped)", byte);
        return;
    }
    m->fifo[(m->fifo_head + m->fifo_count) % 16] = byte;
    m->fifo_count++;
}

uint8_t fifo_pop(mesh_t *m)
{
    // An empty FIFO reads as 0, which looks like a real zero byte; callers that care test
    // fifo_count beforehand.
    if (!m->fifo_count)
        return 0;
    uint8_t byte = m->fifo[m->fifo_head];
    m->fifo_head = (uint8_t)((m->fifo_head + 1) % 16);
    m->fifo_count--;
    return byte;
}

void release(mesh_t *m)
{
    scsi_bus_release(m->bus);
    m->connected = 0;
}

void start_dma(mesh_t *m)
{
    if (m->dma_start)
        m->dma_start(m->dma_user);
}

// The sequence failed against the bus phase.
void mismatch(mesh_t *m)
{
    // The sequence is closed before the exception is posted, because posting runs the callbacks
    // and they must find no transfer still open.
    m->current = 0;
    m->dma_flag = 0;
    mesh_post_exception(m, EXC_PHASE);
}

// Data in is over when its count ran out.
void data_in_done(mesh_t *m)
{
    scsi_bus_end_data_in(m->bus);
    m->current = 0;
    m->dma_flag = 0;
    mesh_post_interrupt(m, INT_DONE);
}

// A DMA data-out sequence has sent its count.
void mesh_data_done(mesh_t *m)
{
    m->current = 0;
    m->dma_flag = 0;
    mesh_post_interrupt(m, INT_DONE);
}

// The bus had no more bytes while the count was above 0. The count keeps the remainder: a request
// for 512 bytes answered with 36 ends in a phase mismatch with 476 left.
void data_in_short(mesh_t *m)
{
    scsi_bus_end_data_in(m->bus);
    mismatch(m);
}

// Bits 2..0 are the bus phase and bit 3 is ATN. Message bytes held in this record override the
// bus: owed message-out bytes show as phase 6 and a waiting reply as phase 7. Right after a select
// with ATN the value is 6 | $20 | $08 = $2E.
uint8_t bus_status0(mesh_t *m, bool peek)
{
    uint8_t v;
    if (m->atn_pending)
        v = 6;
    else if (has_reply(m))
        v = 7;
    else
        v = scsi_phase_code(peek ? scsi_bus_phase_raw(m->bus) : scsi_bus_phase(m->bus));
    if (m->connected) {
        if (m->status_taken)
            v |= 0x10;
        else if (!m->msg_taken)
            v |= 0x20;
    } else if (m->status_taken) {
        v |= 0x10;
    }
    if (m->atn || m->atn_pending)
        v |= 0x08;
    return v;
}

// An answered select completes at once. An unanswered one posts nothing here; its exception comes
// later from mesh_select_timeout.
void select(mesh_t *m, uint8_t v)
{
    if (scsi_bus_select(m->bus, m->dest_id)) {
        // The bus record has room for one delayed call. A time-out left from an earlier select
        // must go, or it would fire later and mark this new connection as gone.
        scsi_bus_cancel_call(m->bus);
        MESH_LOG(2, "select %d: connected", m->dest_id);
        m->connected = 1;
        m->current = 0;
        m->dma_flag = 0;
        scsi_msgbuf_clear(&m->msg);
        m->msg_taken = 0;
        m->status_taken = 0;
        // Bit 5 of the sequence byte asks for ATN, so $22 leaves message-out bytes owed and $02
        // does not.
        m->atn_pending = v >> 5 & 1;
        mesh_post_interrupt(m, INT_DONE);
        return;
    }
    MESH_LOG(2, "select %d: nobody answered, waiting out the period", m->dest_id);
    m->connected = 0;
    // A sel_timeout of 25 waits 25 * 10 ms = 250 ms.
    scsi_bus_call_after(m->bus, (uint64_t)m->sel_timeout * kTimeoutUnitNs, mesh_select_timeout, m);
}

// The status or message byte the target offers (negative: none) into the
// FIFO; without one the sequence ends in a phase mismatch.
void take_byte(mesh_t *m, int byte, uint8_t *taken, const char *outside)
{
    if (byte >= 0) {
        fifo_push(m, (uint8_t)byte);
        *taken = 1;
        m->current = 0;
        mesh_post_interrupt(m, INT_DONE);
        return;
    }
    MESH_LOG(2, "%s", outside);
    // Both interrupt bits end up set, exception and command done, unlike a mismatch in a data
    // sequence, which raises the exception alone.
    mesh_post_exception(m, EXC_PHASE);
    mesh_post_interrupt(m, INT_DONE);
}

void status_sequence(mesh_t *m)
{
    // Without a connection the sequence is just recorded as current and no interrupt is posted.
    if (!m->connected) {
        m->current = SEQ_STATUS;
        return;
    }
    // A waiting reply puts the bus in message in as the guest sees it, so status cannot be read
    // until a MESSAGE IN sequence has drained the reply.
    if (has_reply(m)) {
        mesh_post_exception(m, EXC_PHASE);
        return;
    }
    take_byte(m, scsi_bus_read_status(m->bus), &m->status_taken,
              "STATUS sequence outside status phase");
}

void message_in_sequence(mesh_t *m, uint32_t count)
{
    if (!m->connected) {
        m->current = SEQ_MESSAGE_IN;
        return;
    }
    // Replies built here come before the target's own message byte. A reply longer than the count
    // is handed out over several sequences, and the buffer is cleared once the last byte is gone.
    if (has_reply(m)) {
        uint8_t byte;
        // The count is tested before a byte is taken; in the other order the byte that exceeds the
        // count would be removed from the reply and lost.
        for (uint32_t moved = 0; moved < count && scsi_msgbuf_take_in(&m->msg, &byte); moved++)
            fifo_push(m, byte);
        if (!has_reply(m))
            scsi_msgbuf_clear(&m->msg);
        m->current = 0;
        mesh_post_interrupt(m, INT_DONE);
        return;
    }
    take_byte(m, scsi_bus_read_message(m->bus), &m->msg_taken,
              "MSGIN sequence outside message phase");
}

void data_in_sequence(mesh_t *m, uint8_t v, uint32_t count)
{
    if (m->connected && has_reply(m)) {
        mesh_post_exception(m, EXC_PHASE);
        return;
    }
    m->current = SEQ_DATA_IN;
    m->dma_flag = v >> 7;
    m->count = count;
    if (!m->connected)
        return;
    // For the log alone. The peek has to come before the transfer starts, as the transfer consumes
    // these bytes; places with nothing to peek stay 0.
    uint8_t first[4] = {};
    for (size_t i = 0; i < 4; i++)
        scsi_bus_peek_data_in(m->bus, i, &first[i]);
    if (m->dma_flag) {
        // The callback may run the whole transfer before it returns. Arming the pump afterwards
        // does no harm, because the event stops when dma_flag is clear or the count is 0.
        start_dma(m);
        mesh_arm_pump(m);
    } else {
        mesh_fifo_fill(m);
    }
    MESH_LOG(3, "datain first bytes: %02X %02X %02X %02X (fifo_n=%u remaining=%u)", first[0],
             first[1], first[2], first[3], m->fifo_count, m->count);
}

// Tells whether a BUS FREE sequence must be refused: the target still expects or offers something.
// A message byte that has been read no longer counts.
bool target_holds_bus(mesh_t *m)
{
    if (!m->connected)
        return false;
    if (m->atn_pending || has_reply(m))
        return true;
    if (!m->bus)
        return false;
    switch (scsi_bus_phase(m->bus)) {
    case SCSI_PHASE_COMMAND:
    case SCSI_PHASE_DATA_IN:
    case SCSI_PHASE_DATA_OUT:
    case SCSI_PHASE_STATUS:
        return true;
    case SCSI_PHASE_MESSAGE_IN:
        return !m->msg_taken;
    default:
        return false;
    }
}

void send_sequence(mesh_t *m, uint8_t v, uint8_t code, uint32_t count)
{
    // MESSAGE OUT is let through despite a waiting reply, so the initiator can answer it with
    // another message.
    if (code != SEQ_MESSAGE_OUT && m->connected && has_reply(m)) {
        mesh_post_exception(m, EXC_PHASE);
        return;
    }
    m->current = code;
    // True for DATA OUT with the DMA bit, whatever the ATN bit: $85 and $A5 match, $83 and $05 do
    // not.
    m->dma_flag = (v & 0x8F) == 0x85;
    m->count = count;
    if (!m->connected)
        return;
    if (m->dma_flag) {
        start_dma(m);
        mesh_arm_pump(m);
        return;
    }
    // Bytes queued in the FIFO before the sequence go first. If they already satisfy the count,
    // current is 0 afterwards and DMA is not started. Six queued bytes and a count of 6 finish
    // sequence $83 here.
    mesh_pump(m);
    if ((v & 0x80) && m->current == code)
        start_dma(m);
}

void sequence(mesh_t *m, uint8_t v)
{
    m->status_taken = 0;
    // A count of 0 stands for the maximum, 65536.
    uint32_t count = m->count & 0xFFFF ? m->count & 0xFFFF : 65536;
    m->sequence = v;
    MESH_LOG(3, "sequence $%02X (count=%u fifo=%u conn=%d)", v, count, m->fifo_count, m->connected);
    // Exception and error bits start afresh with a new sequence, but the interrupt register keeps
    // its bits until the guest clears them through register 10.
    m->exception = 0;
    m->error = 0;
    uint8_t code = v & 15;
    switch (code) {
    case 0:
        m->current = 0;
        m->dma_flag = 0;
        break;
    case SEQ_ARBITRATE:
        // Arbitrating while connected drops the old connection and its message bytes first.
        // Arbitration itself is won at once.
        if (m->connected) {
            release(m);
            scsi_msgbuf_clear(&m->msg);
        }
        m->current = 0;
        mesh_post_interrupt(m, INT_DONE);
        break;
    case SEQ_SELECT:
        select(m, v);
        break;
    case SEQ_COMMAND:
    case SEQ_DATA_OUT:
    case SEQ_MESSAGE_OUT:
        send_sequence(m, v, code, count);
        break;
    case SEQ_STATUS:
        status_sequence(m);
        break;
    case SEQ_DATA_IN:
        data_in_sequence(m, v, count);
        break;
    case SEQ_MESSAGE_IN:
        message_in_sequence(m, count);
        break;
    case SEQ_BUS_FREE:
        if (target_holds_bus(m)) {
            mesh_post_exception(m, EXC_PHASE);
            break;
        }
        release(m);
        m->atn_pending = 0;
        m->current = 0;
        scsi_msgbuf_clear(&m->msg);
        mesh_post_interrupt(m, INT_DONE);
        break;
    case 0x0A:
    case 0x0B:
        // Enable and disable differ in the low code bit: $0A stores 1 and $0B stores 0. These
        // codes post no interrupt.
        m->select_enabled = code == 0x0A;
        break;
    case 0x0C:
    case 0x0D:
        m->reselect_enabled = code == 0x0C;
        break;
    case 0x0E:
        if (m->connected)
            release(m);
        m->fifo_head = m->fifo_count = 0;
        // Old interrupt bits are wiped before the new one is posted, so the guest sees exactly $01
        // after this sequence. The mask, the IDs and the time-out setting are kept.
        m->error = m->interrupt = 0;
        m->current = m->dma_flag = 0;
        m->count = 0;
        m->connected = m->atn_pending = m->atn = 0;
        m->exception = 0;
        scsi_msgbuf_clear(&m->msg);
        mesh_post_interrupt(m, INT_DONE);
        break;
    default:  // 0x0F
        m->fifo_head = m->fifo_count = 0;
        break;
    }
}

// The message-out bytes are complete: answer what they asked.
void message_out_done(mesh_t *m)
{
    // Cleared before anything is posted, so that a guest reading bus status sees the reply's phase
    // 7 instead of 6.
    m->atn_pending = 0;
    m->current = 0;
    mesh_post_interrupt(m, INT_DONE);
    scsi_msg_result_t result;
    scsi_msgbuf_parse(&m->msg, &kCaps, &result);
    if (!result.incomplete) {
        if (result.sdtr)
            MESH_LOG(2, "SDTR offer answered (period=%u offset=%u): target %d", result.period,
                     result.offset, m->dest_id);
        if (result.wdtr)
            MESH_LOG(2, "WDTR offer answered %s: target %d", result.wide ? "16-bit" : "8-bit",
                     m->dest_id);
        if (result.reject)
            MESH_LOG(2, "MESSAGE REJECT from initiator: target %d", m->dest_id);
    }
    // When the parse has left a reply, the phase has moved to message in. The exception joins the
    // command-done bit posted above, giving interrupt $03.
    if (has_reply(m))
        mesh_post_exception(m, EXC_PHASE);
}

}  // namespace

mesh_t *mesh_create(scheduler_t *scheduler, checkpoint_t *stream)
{
    auto *m = static_cast<mesh_t *>(std::calloc(1, sizeof(mesh_t)));
    if (!m)
        return nullptr;
    m->scheduler = scheduler;
    // Without a scheduler no pump event is ever armed, and DMA moves just when the sequence starts
    // or the DMA side calls in.
    if (scheduler)
        scheduler_register_event_type(scheduler, "mesh", m, "dma_pump", mesh_dma_pump_event);
    // Restores the 72-byte block. The bus and the callbacks stay null until they are attached
    // again.
    if (stream)
        ckpt_read(stream, m, kBlockSize, "mesh_t", __FILE__, __LINE__);
    return m;
}

void mesh_delete(mesh_t *m)
{
    if (!m)
        return;
    // The bus's delayed call is dropped only when its argument is this MESH; another owner's call
    // must survive. A call left behind would run on freed memory.
    if (m->bus && m->bus->call_arg == m)
        scsi_bus_cancel_call(m->bus);
    if (m->scheduler)
        scheduler_cancel(m->scheduler, mesh_dma_pump_event, m);
    std::free(m);
}

void mesh_reset(mesh_t *m)
{
    // The connection has to be released before the block is zeroed, since the zeroing erases the
    // flag that records it.
    if (m->connected)
        release(m);
    std::memset(m, 0, kBlockSize);
    // 2 is also the lowest value register 13 accepts in its low four bits.
    m->sync_params = 2;
    if (m->irq)
        m->irq(m->irq_user, 0);
}

void mesh_attach_bus(mesh_t *m, scsi_t *bus)
{
    m->bus = bus;
    // A selection time-out restored with the bus comes back to this MESH.
    scsi_bus_bind_call(bus, mesh_select_timeout, m);
}

void mesh_set_irq_callback(mesh_t *m, mesh_irq_fn callback, void *user)
{
    m->irq = callback;
    m->irq_user = user;
    // Reports the present level at once, so an interrupt restored from a checkpoint reaches the
    // new listener.
    if (callback)
        callback(user, line(m));
}

void mesh_set_dma_start_callback(mesh_t *m, mesh_dma_fn callback, void *dma_user)
{
    m->dma_start = callback;
    m->dma_user = dma_user;
}

// Called with the user pointer that mesh_set_dma_start_callback stored, so the two callbacks share
// one context.
void mesh_set_dma_ready_callback(mesh_t *m, mesh_dma_fn callback)
{
    m->dma_ready = callback;
}

void mesh_checkpoint(mesh_t *m, checkpoint_t *stream)
{
    if (m && stream)
        ckpt_write(stream, m, kBlockSize, "mesh_t", __FILE__, __LINE__);
}

// Address bits 7..4 pick the register and the others are ignored: $90 and $93 both reach register
// 9. A peek leaves the FIFO alone, while a real read removes a byte and may pull the next one from
// the target.
uint8_t mesh_register(mesh_t *m, uint32_t address, bool peek)
{
    switch (address >> 4 & 15) {
    case 0:
        return (uint8_t)m->count;
    case 1:
        return (uint8_t)(m->count >> 8);
    case 2: {
        if (peek)
            return m->fifo_count ? m->fifo[m->fifo_head] : 0;
        uint8_t byte = fifo_pop(m);
        // The read freed a place, so a data-in sequence without DMA refills here; nothing else
        // would bring in the bytes beyond the first 16.
        if (m->current == SEQ_DATA_IN && !m->dma_flag)
            mesh_fifo_fill(m);
        return byte;
    }
    case 3:
        return m->sequence;
    case 4:
        return bus_status0(m, peek);
    case 5:
        return m->connected ? 0x40 : 0;
    case 6:
        return m->fifo_count;
    case 7:
        return m->exception;
    case 8:
        return m->error;
    case 9:
        return m->int_mask;
    case 10:
        return m->interrupt;
    case 11:
        return m->source_id;
    case 12:
        return m->dest_id;
    case 13:
        return m->sync_params;
    case 14:
        return 0xE3;
    default:
        return m->sel_timeout;
    }
}

uint8_t mesh_read(mesh_t *m, uint32_t address)
{
    uint8_t v = mesh_register(m, address, false);
    MESH_LOG(4, "read reg %u -> $%02X", address >> 4 & 15, v);
    return v;
}

uint8_t mesh_peek(mesh_t *m, uint32_t address)
{
    return mesh_register(m, address, true);
}

void mesh_write(mesh_t *m, uint32_t address, uint8_t value)
{
    unsigned reg = address >> 4 & 15;
    if (reg != 3)
        MESH_LOG(4, "write reg %u = $%02X", reg, value);
    switch (reg) {
    case 0:
        m->count = (m->count & 0xFF00) | value;
        break;
    case 1:
        m->count = (m->count & 0x00FF) | (uint32_t)value << 8;
        break;
    case 2:
        fifo_push(m, value);
        // A byte written during an open send sequence goes straight on to the target. Otherwise it
        // waits in the FIFO for the sequence that will pump it. With DMA the data-out bytes bypass
        // the FIFO.
        if (m->current == SEQ_COMMAND || m->current == SEQ_MESSAGE_OUT ||
            (m->current == SEQ_DATA_OUT && !m->dma_flag))
            mesh_pump(m);
        break;
    case 3:
        sequence(m, value);
        break;
    case 4:
        m->atn = value >> 3 & 1;
        break;
    case 5:
        // Ends the connection and the open sequence as well as resetting the bus, but posts no
        // interrupt.
        if (value & 0x80) {
            MESH_LOG(2, "bus reset via bus_status1");
            scsi_bus_release(m->bus);
            scsi_bus_reset(m->bus);
            m->connected = m->atn_pending = 0;
            m->current = m->dma_flag = 0;
            m->fifo_head = m->fifo_count = 0;
            scsi_msgbuf_clear(&m->msg);
        }
        break;
    case 6:
    case 14:
        MESH_LOG(1, "write to read-only register %u = $%02X", reg, value);
        break;
    case 7:
        // Writing a 1 clears that bit: exception $03 written with $01 leaves $02. Registers 8 and
        // 10 work the same way.
        m->exception &= (uint8_t)~value;
        break;
    case 8:
        m->error &= (uint8_t)~value;
        break;
    case 9:
        m->int_mask = value & 7;
        tell(m);
        break;
    case 10:
        m->interrupt &= (uint8_t)~value;
        tell(m);
        break;
    case 11:
        m->source_id = value & 7;
        break;
    case 12:
        m->dest_id = value & 7;
        break;
    case 13:
        // The low four bits are raised to at least 2: $F1 is stored as $F2, while $F5 is kept.
        m->sync_params = (uint8_t)((value & 0xF0) | ((value & 0x0F) > 2 ? value & 0x0F : 2));
        break;
    default:
        m->sel_timeout = value;
        break;
    }
}

void mesh_post_interrupt(mesh_t *m, uint8_t bits)
{
    m->interrupt |= bits;
    tell(m);
}

// Sets two registers. Clearing the cause in register 7 leaves the interrupt bit set, so the guest
// has to clear register 10 too.
void mesh_post_exception(mesh_t *m, uint8_t bits)
{
    m->exception |= bits;
    mesh_post_interrupt(m, INT_EXCEPTION);
}

// Moves FIFO bytes to the target until the FIFO is empty or the count runs out. With count left
// the sequence stays open, and the next byte pushed by mesh_write or mesh_dma_output resumes it.
void mesh_pump(mesh_t *m)
{
    if (!m->connected)
        return;
    while (m->count > 0 && m->fifo_count) {
        // Tested before the pop, so a byte the target no longer wants stays in the FIFO and in the
        // count.
        if (m->current == SEQ_DATA_OUT && m->bus && scsi_bus_phase(m->bus) != SCSI_PHASE_DATA_OUT) {
            m->current = 0;
            mesh_post_exception(m, EXC_PHASE);
            return;
        }
        uint8_t byte = fifo_pop(m);
        if (m->current == SEQ_MESSAGE_OUT) {
            if (scsi_msgbuf_put(&m->msg, byte))
                MESH_LOG(3, "msgout byte $%02X absorbed", byte);
            else
                MESH_LOG(1, "message-out overflow (byte $%02X dropped)", byte);
        } else {
            scsi_bus_write(m->bus, byte);
        }
        // A message byte dropped for want of room is counted too, so the sequence still reaches
        // its end.
        m->count--;
    }
    if (m->count > 0 || !m->current)
        return;
    if (m->current == SEQ_MESSAGE_OUT) {
        message_out_done(m);
    } else if (m->current == SEQ_COMMAND || m->current == SEQ_DATA_OUT) {
        m->current = 0;
        mesh_post_interrupt(m, INT_DONE);
    }
}

// Command done is posted when the last byte enters the FIFO, not when the guest reads it. With a
// count of 20, 16 bytes arrive at the start, the next four reads bring one each, and the fourth
// read ends the sequence with 16 bytes still to be read.
void mesh_fifo_fill(mesh_t *m)
{
    if (m->count == 0) {
        if (m->current)
            data_in_done(m);
        return;
    }
    while (m->count > 0 && m->fifo_count < 16) {
        uint8_t byte;
        if (!m->bus) {
            mismatch(m);
            return;
        }
        if (!scsi_bus_data_in(m->bus, &byte)) {
            data_in_short(m);
            return;
        }
        fifo_push(m, byte);
        if (--m->count == 0 && m->current)
            data_in_done(m);
    }
}

// Takes bytes from the DMA side and returns how many it accepted, which may be fewer than offered
// or 0; the rest must be offered again.
int32_t mesh_dma_output(void *context, const uint8_t *bytes, int32_t length)
{
    auto *m = static_cast<mesh_t *>(context);
    uint8_t code = m->sequence & 15;
    int32_t n = 0;
    if ((code == SEQ_COMMAND || code == SEQ_MESSAGE_OUT) && (m->sequence & 0x80)) {
        // Command and message bytes pass through the FIFO one at a time. Offering 8 bytes with a
        // count of 6 returns 6.
        while (n < length && m->count > 0 && m->connected && m->fifo_count < 16) {
            fifo_push(m, bytes[n++]);
            mesh_pump(m);
        }
        return n;
    }
    if (m->current != SEQ_DATA_OUT || !m->dma_flag || !m->bus)
        return 0;
    // The target is in data out but not asking for a byte yet. Nothing is taken, and the pump
    // event tries again later.
    if (scsi_bus_phase(m->bus) == SCSI_PHASE_DATA_OUT && !scsi_bus_req(m->bus))
        return 0;
    for (; n < length && m->count > 0; n++) {
        // Checked per byte, because the write before it may have completed the target's data
        // phase. The count then keeps what was not sent.
        if (scsi_bus_phase(m->bus) != SCSI_PHASE_DATA_OUT) {
            m->current = 0;
            mesh_post_exception(m, EXC_PHASE);
            return n;
        }
        scsi_bus_write(m->bus, bytes[n]);
        m->count--;
    }
    if (m->count == 0 && m->current == SEQ_DATA_OUT)
        mesh_data_done(m);
    return n;
}

int32_t mesh_dma_input(void *context, uint8_t *buffer, int32_t length)
{
    auto *m = static_cast<mesh_t *>(context);
    uint8_t code = m->sequence & 15;
    int32_t n = 0;
    // Judged by the sequence register, because current is already 0 once the status or message
    // byte has reached the FIFO.
    if ((m->sequence & 0x80) && (code == SEQ_MESSAGE_IN || code == SEQ_STATUS) &&
        m->current != SEQ_DATA_IN) {
        while (n < length && m->fifo_count)
            buffer[n++] = fifo_pop(m);
        return n;
    }
    if (m->current != SEQ_DATA_IN || !m->dma_flag || !m->bus)
        return 0;
    while (n < length && m->count > 0) {
        if (!scsi_bus_data_in(m->bus, &buffer[n])) {
            data_in_short(m);
            return n;
        }
        n++;
        m->count--;
    }
    if (m->count == 0 && m->current == SEQ_DATA_IN)
        data_in_done(m);
    return n;
}

// The bits are inverted and ignore int_mask: $E0 with no interrupt, $C0 with command done alone,
// $80 with an exception alone.
uint8_t mesh_dma_status(void *context)
{
    auto *m = static_cast<mesh_t *>(context);
    uint8_t v = 0;
    if (!(m->interrupt & INT_ERROR))
        v |= 0x80;
    if (!(m->interrupt & INT_EXCEPTION))
        v |= 0x40;
    if (!(m->interrupt & 7))
        v |= 0x20;
    return v;
}

void mesh_arm_pump(mesh_t *m)
{
    // An event already pending is left as it is, so repeated calls do not pile up events or push
    // the next one back.
    if (m->scheduler && !scheduler_is_pending(m->scheduler, mesh_dma_pump_event))
        scheduler_schedule(m->scheduler, mesh_dma_pump_event, m, 0, 0, kPumpNs, false);
}

void mesh_dma_pump_event(void *owner, uint64_t)
{
    auto *m = static_cast<mesh_t *>(owner);
    if (!m->dma_flag || m->count == 0)
        return;
    start_dma(m);
    // Tested again because the callback may have finished or failed the transfer. Otherwise the
    // DMA side gets another try 10 microseconds later.
    if (m->dma_flag && m->count > 0)
        mesh_arm_pump(m);
}

// Runs as the bus's delayed call after an unanswered select. The guest gets exception bit 0 and no
// command-done bit, which tells it apart from a select that connected.
void mesh_select_timeout(void *owner)
{
    auto *m = static_cast<mesh_t *>(owner);
    MESH_LOG(2, "select timed out after %u ms", (unsigned)m->sel_timeout * 10);
    m->connected = 0;
    m->atn_pending = 0;
    mesh_post_exception(m, EXC_TIMEOUT);
}
