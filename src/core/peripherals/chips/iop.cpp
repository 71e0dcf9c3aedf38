// The IOP host interface: registers, RAM window, control register and the
// interrupt line; the kinds answer the mailboxes.
#include "core/peripherals/chips/iop.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/object/log.h"
#include "core/peripherals/chips/iop_internal.h"
#include "core/scheduler/scheduler.h"

namespace {

constexpr const char *kBlockType = "iop_t";
// The host line is high while the control register holds one or more of these bits.
constexpr uint8_t kIrqBits = IOP_CTL_IRQ0 | IOP_CTL_IRQ1 | IOP_CTL_KEPT;

log_category_t *iop_log(void)
{
    static log_category_t *cat = log_category_get("iop");
    return cat;
}

#define IOP_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(iop_log()) >= (level))                                                       \
            log_printf(iop_log(), (level), __VA_ARGS__);                                           \
    } while (0)

// Indexed by the IOP_KIND_ values, so the order must match the enum: 0 is the SCC, 1 the SWIM.
const iop_kind_t *const kKinds[2] = {&iop_scc_kind, &iop_swim_kind};

uint32_t fnv1a(const uint8_t *data, size_t length)
{
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < length; i++) {
        h ^= data[i];
        h *= 0x01000193u;
    }
    return h;
}

void set_line(iop_t *iop, uint8_t level)
{
    // The callback hears changes only. The new level is stored first, so a nested call from the
    // callback sees it.
    if (iop->s.line == level)
        return;
    iop->s.line = level;
    if (iop->irq)
        iop->irq(iop->user, level);
}

void update_line(iop_t *iop)
{
    set_line(iop, (iop->s.control & kIrqBits) ? 1 : 0);
}

// Clears the state bytes $200-$207 and $300-$307, then puts the mailbox count 7 in the first byte
// of each row. The message buffers keep their contents.
void init_mailboxes(iop_t *iop)
{
    std::memset(iop->s.ram + IOP_XMT_BASE, 0, IOP_MSG_COUNT + 1);
    std::memset(iop->s.ram + IOP_RCV_BASE, 0, IOP_MSG_COUNT + 1);
    iop->s.ram[IOP_XMT_BASE] = IOP_MSG_COUNT;
    iop->s.ram[IOP_RCV_BASE] = IOP_MSG_COUNT;
    iop->s.ram[IOP_ALIVE_ADDR] = 0xFF;
}

// The hash covers all 64 KB and must be taken before init_mailboxes, which changes RAM. It only
// picks a log line; the kind starts whatever the hash is.
void start(iop_t *iop)
{
    const uint32_t hash = fnv1a(iop->s.ram, sizeof iop->s.ram);
    const iop_kind_t *k = iop->kind;
    if (!k->expected_hash)
        IOP_LOG(1, "%s firmware loaded (fnv1a=$%08x — no expected hash configured)", k->name, hash);
    else if (hash == k->expected_hash)
        IOP_LOG(2, "%s firmware verified ($%08x)", k->name, hash);
    else
        IOP_LOG(2, "%s firmware stage hash $%08x (expected final $%08x) — intermediate load stage",
                k->name, hash, k->expected_hash);
    init_mailboxes(iop);
    if (k->start)
        k->start(iop);
}

void write_control(iop_t *iop, uint8_t v)
{
    const uint8_t c = iop->s.control;
    // Bits 0-2 are taken as written, bits 4 and 5 are cleared by writing 1, and bit 6 keeps its
    // value. With $36 stored, writing $16 gives $26: bit 4 is acknowledged and bit 5 stays
    // pending.
    uint8_t n = (uint8_t)((v & 7) | (c & ~v & 0x30) | (c & 0x40));
    iop->s.control = n;
    // Only a 0-to-1 change of run starts the kind; writing run again while it is set must not
    // reset the mailboxes.
    if ((v & IOP_CTL_RUN) && !(c & IOP_CTL_RUN))
        start(iop);
    // start may have set bypass; keep what it set.
    n = iop->s.control;
    if (n & IOP_CTL_RUN) {
        // Compared with the value from before the write, so an interrupt raised by start is not
        // taken for an acknowledged one.
        const uint8_t cleared = (uint8_t)(c & kIrqBits & ~n);
        if (cleared && iop->kind->irq_ack)
            iop->kind->irq_ack(iop, cleared);
    } else {
        // Stopping the IOP drops its pending interrupts without telling irq_ack. RAM stays as it
        // is.
        iop->s.control &= (uint8_t) ~(IOP_CTL_RUN | kIrqBits);
    }
    if ((v & IOP_CTL_HOST_IRQ) && iop->kind->host_interrupt)
        iop->kind->host_interrupt(iop);
    // Last, so that the line reflects whatever the kind's callbacks did to the interrupt bits.
    update_line(iop);
}

void ram_write(iop_t *iop, uint8_t value)
{
    const uint16_t a = iop->s.address;
    iop->s.ram[a] = value;
    if ((a >= IOP_XMT_BASE && a <= IOP_XMT_BASE + IOP_MSG_COUNT) ||
        (a >= IOP_RCV_BASE && a <= IOP_RCV_BASE + IOP_MSG_COUNT))
        IOP_LOG(4, "%s ram[$%04x] := $%02x (mailbox state)", iop->kind->name, a, value);
    // Tracks the lowest and highest address written above the mailbox area. download_low starts at
    // $FFFF, so writes to $1000 and then $0400 leave the range $0400-$1000.
    if (a > 0x3FF) {
        if (a < iop->s.download_low)
            iop->s.download_low = a;
        if (a > iop->s.download_high)
            iop->s.download_high = a;
    }
    if (iop->s.control & IOP_CTL_AUTOINC)
        iop->s.address++;
}

// The chip register a bypass offset reaches, or -1.
int bypass_register(const iop_t *iop, uint32_t offset)
{
    // SWIM: the callers have already found bit 5 set, so even offsets $20-$3E give registers 0-15,
    // for example $26 gives 3. An odd offset, or one with any of bits 6-12 set, reaches nothing.
    if (iop->kind->swim)
        return (offset & 0x1FC1) ? -1 : (int)((offset >> 1) & 15);
    // SCC: each pair of offsets shares an even register: $20-$21 give 0, $22-$23 give 2, $24-$25
    // give 4 and $26-$27 give 6.
    if (offset >= 0x20 && offset <= 0x27)
        return (int)((offset - 0x20) >> 1) * 2;
    return -1;
}

uint8_t read_byte(iop_t *iop, uint32_t offset, bool peek)
{
    // The highest select bit wins: 5 for the chip, 3 for RAM data, 2 for control, 1 for the
    // address's low byte, none for its high byte. Offset $0A therefore reads RAM data.
    if (offset & 0x20) {
        const int reg = bypass_register(iop, offset);
        if (reg < 0 || !iop->chip_ops)
            return 0xFF;
        if (peek && iop->chip_ops->peek8)
            return iop->chip_ops->peek8(iop->chip, (uint32_t)reg);
        return iop->chip_ops->read8 ? iop->chip_ops->read8(iop->chip, (uint32_t)reg) : 0xFF;
    }
    if (offset & 0x08) {
        const uint8_t v = iop->s.ram[iop->s.address];
        // A peek must not move the address, or looking at RAM would shift the guest's next access.
        if (!peek && (iop->s.control & IOP_CTL_AUTOINC))
            iop->s.address++;
        return v;
    }
    if (offset & 0x04)
        return iop->s.control | IOP_CTL_READ_ONE;
    if (offset & 0x02)
        return (uint8_t)iop->s.address;
    return (uint8_t)(iop->s.address >> 8);
}

void write_byte(iop_t *iop, uint32_t offset, uint8_t value)
{
    if (offset & 0x20) {
        const int reg = bypass_register(iop, offset);
        if (reg >= 0 && iop->chip_ops && iop->chip_ops->write8)
            iop->chip_ops->write8(iop->chip, (uint32_t)reg, value);
    } else if (offset & 0x08) {
        ram_write(iop, value);
    } else if (offset & 0x04) {
        write_control(iop, value);
    } else if (offset & 0x02) {
        iop->s.address = (uint16_t)((iop->s.address & 0xFF00) | value);
    } else {
        iop->s.address = (uint16_t)((iop->s.address & 0x00FF) | (value << 8));
    }
}

iop_t *self(void *data)
{
    return static_cast<iop_t *>(data);
}

uint8_t op_read8(void *d, uint32_t o)
{
    return read_byte(self(d), o, false);
}
uint8_t op_peek8(void *d, uint32_t o)
{
    return read_byte(self(d), o, true);
}
uint16_t op_read16(void *d, uint32_t o)
{
    // The high byte needs its own statement: C++ does not fix the order of the two operands, and
    // each read may advance the address. With auto-increment at $0400, a word read at offset 8
    // returns RAM $0400 and $0401 and leaves $0402.
    const uint8_t hi = op_read8(d, o);
    return (uint16_t)((hi << 8) | op_read8(d, o + 1));
}
uint32_t op_read32(void *d, uint32_t o)
{
    const uint16_t hi = op_read16(d, o);
    return ((uint32_t)hi << 16) | op_read16(d, o + 2);
}
void op_write8(void *d, uint32_t o, uint8_t v)
{
    write_byte(self(d), o, v);
}
void op_write16(void *d, uint32_t o, uint16_t v)
{
    op_write8(d, o, (uint8_t)(v >> 8));
    op_write8(d, o + 1, (uint8_t)v);
}
void op_write32(void *d, uint32_t o, uint32_t v)
{
    op_write16(d, o, (uint16_t)(v >> 16));
    op_write16(d, o + 2, (uint16_t)v);
}

// A restored block whose firmware state points outside its tables is refused
// rather than trusted; so is an auto-poll start no run reaches (the saved
// one is never past now by more than the poll gap), which would put every
// later poll off by as much and leave the ADB silent.
bool saved_state_sound(const iop_saved_t &s, double now_ns)
{
    const double poll = s.swim_poll_start_ns;
    if (!std::isfinite(poll) || poll < 0 || poll > now_ns + IOP_SWIM_POLL_GAP_NS)
        return false;
    const iop_scc_state_t &st = s.scc;
    // rx_head indexes the queue and must be below its size, while rx_count may equal the size when
    // the queue is full.
    if (st.rx_head >= IOP_LT_QUEUE || st.rx_count > IOP_LT_QUEUE)
        return false;
    for (const iop_lt_slot_t &slot : st.rx_queue)
        if (slot.length > IOP_LT_FRAME_MAX)
            return false;
    // Kind 2, LocalTalk, is accepted only on index 1.
    for (int c = 0; c < 2; c++)
        if (st.kind[c] > 2 || (st.kind[c] == 2 && c == 0))
            return false;
    return true;
}

void clear_saved(iop_t *iop)
{
    std::memset(&iop->s, 0, sizeof iop->s);
    iop->s.download_low = 0xFFFF;
    init_mailboxes(iop);
}

}  // namespace

iop_t *iop_init(int kind, const memory_ops_t *chip_ops, void *chip, iop_irq_fn irq, void *user,
                scheduler_t *scheduler, checkpoint_t *stream)
{
    if (kind != IOP_KIND_SCC && kind != IOP_KIND_SWIM)
        return nullptr;
    auto *iop = static_cast<iop_t *>(std::calloc(1, sizeof(iop_t)));
    if (!iop)
        return nullptr;
    iop->kind = kKinds[kind];
    iop->chip_ops = chip_ops;
    iop->chip = chip;
    iop->irq = irq;
    iop->user = user;
    iop->scheduler = scheduler;
    iop->ops.read8 = op_read8;
    iop->ops.read16 = op_read16;
    iop->ops.read32 = op_read32;
    iop->ops.write8 = op_write8;
    iop->ops.write16 = op_write16;
    iop->ops.write32 = op_write32;
    iop->ops.peek8 = op_peek8;
    clear_saved(iop);
    if (stream) {
        ckpt_read(stream, &iop->s, sizeof iop->s, kBlockType, __FILE__, __LINE__);
        if (!saved_state_sound(iop->s, scheduler ? scheduler_now_ns(scheduler) : 0)) {
            IOP_LOG(1, "%s: refusing the restore: firmware state out of range", iop->kind->name);
            ckpt_fail(stream);
            // A refused restore still yields an IOP in its fresh state, and the restored hook then
            // runs on that.
            clear_saved(iop);
        }
        if (iop->kind->restored)
            iop->kind->restored(iop);
    }
    if (iop->kind->register_events)
        iop->kind->register_events(iop);
    return iop;
}

const memory_ops_t *iop_memory_ops(iop_t *iop)
{
    return iop ? &iop->ops : nullptr;
}

void iop_reset(iop_t *iop)
{
    if (!iop)
        return;
    if (iop->kind->stop)
        iop->kind->stop(iop);
    // RAM, the mailbox states and the download range survive this reset; iop_power_on_reset clears
    // them.
    iop->s.address = 0;
    iop->s.control = 0;
    set_line(iop, 0);
}

void iop_power_on_reset(iop_t *iop)
{
    if (!iop)
        return;
    if (iop->kind->stop)
        iop->kind->stop(iop);
    // clear_saved zeroes the stored level, so the old one is kept here; set_line would see no
    // change and leave the host's line up.
    const uint8_t was = iop->s.line;
    clear_saved(iop);
    if (was && iop->irq)
        iop->irq(iop->user, 0);
}

void iop_free(iop_t *iop)
{
    if (!iop)
        return;
    if (iop->kind->detach)
        iop->kind->detach(iop);
    // Must come before the free, since the scheduler may hold events that name this IOP as their
    // source.
    if (iop->scheduler)
        scheduler_forget_source(iop->scheduler, iop);
    std::free(iop);
}

void iop_checkpoint_save(iop_t *iop, checkpoint_t *stream)
{
    if (iop && stream)
        ckpt_write(stream, &iop->s, sizeof iop->s, kBlockType, __FILE__, __LINE__);
}

bool iop_post_rcv(iop_t *iop, int n, const uint8_t *bytes, size_t length, bool use_bit5)
{
    if (!iop || n < 1 || n > IOP_MSG_COUNT)
        return false;
    if (length > IOP_MSG_SIZE)
        length = IOP_MSG_SIZE;
    // Message n lies at $300 + 32n, so n = 7 fills $3E0-$3FF. A shorter message leaves the rest of
    // the buffer as it was.
    if (length)
        std::memcpy(iop->s.ram + IOP_RCV_BASE + IOP_MSG_SIZE * n, bytes, length);
    iop->s.ram[IOP_RCV_BASE + n] = IOP_MSG_NEW;
    iop->s.control |= use_bit5 ? IOP_CTL_IRQ1 : IOP_CTL_IRQ0;
    set_line(iop, 1);
    return true;
}

// Only the state byte at $200 + n changes, so a reply belongs in the buffer before this call
// raises the line.
void iop_complete_xmt(iop_t *iop, int n)
{
    if (!iop || n < 1 || n > IOP_MSG_COUNT)
        return;
    iop->s.ram[IOP_XMT_BASE + n] = IOP_MSG_DONE;
    iop->s.control |= IOP_CTL_IRQ0;
    set_line(iop, 1);
}
