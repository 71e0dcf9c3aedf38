// Stands for the MACE Ethernet controller until its register model exists:
// the least the AV boards' attachment drives. Registers are stored and read
// back (the chip id answers $0940); a committed frame is padded to 60 bytes,
// handed to the wire at once and reported by transmit status bit 7 and
// interrupt bit 0 until the guest reads the status; received frames queue
// (at most 8) with a status of their length. Nothing is saved: the
// checkpoint calls write and read nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/network/mace.h"

namespace {

constexpr int kQueue = 8;
constexpr int kXmtfs = 3, kIr = 8, kImr = 9, kChipLow = 16, kChipHigh = 17;

}  // namespace

struct mace_t {
    uint8_t reg[32];
    uint8_t tx[MACE_FRAME_MAX];
    size_t tx_length;
    uint8_t rx[kQueue][MACE_FRAME_MAX];
    size_t rx_length[kQueue];
    int rx_head, rx_count;
    void (*irq)(void *, int);
    void *irq_user;
    int level;
    mace_wire_t wire;
    void *context;
};

namespace {

void update_irq(mace_t *m)
{
    int level = (m->reg[kIr] & ~m->reg[kImr]) != 0;
    if (level != m->level) {
        m->level = level;
        if (m->irq)
            m->irq(m->irq_user, level);
    }
}

}  // namespace

mace_t *mace_create(void)
{
    return static_cast<mace_t *>(std::calloc(1, sizeof(mace_t)));
}

void mace_restore(mace_t *, checkpoint_t *) {}
void mace_checkpoint(mace_t *, checkpoint_t *) {}

void mace_delete(mace_t *m)
{
    std::free(m);
}

void mace_reset(mace_t *m)
{
    if (!m)
        return;
    std::memset(m->reg, 0, sizeof m->reg);
    m->tx_length = 0;
    m->rx_head = m->rx_count = 0;
    m->level = 0;
    if (m->irq)
        m->irq(m->irq_user, 0);
}

void mace_set_irq_callback(mace_t *m, void (*fn)(void *, int), void *user)
{
    m->irq = fn;
    m->irq_user = user;
    if (fn)
        fn(user, m->level);
}

void mace_set_wire(mace_t *m, const mace_wire_t *wire, void *context)
{
    m->wire = wire ? *wire : mace_wire_t{};
    m->context = context;
}

uint8_t mace_peek(mace_t *m, int reg)
{
    reg &= 31;
    return reg == kChipLow ? 0x40 : reg == kChipHigh ? 0x09 : m->reg[reg];
}

uint8_t mace_read(mace_t *m, int reg)
{
    uint8_t v = mace_peek(m, reg);
    if ((reg & 31) == kXmtfs && (v & 0x80)) {
        m->reg[kXmtfs] = 0;
        if (m->wire.transmitter_idle)
            m->wire.transmitter_idle(m->context);
    } else if ((reg & 31) == kIr) {
        m->reg[kIr] = 0;
        update_irq(m);
    }
    return v;
}

void mace_write(mace_t *m, int reg, uint8_t value)
{
    m->reg[reg & 31] = value;
    if ((reg & 31) == kImr)
        update_irq(m);
}

bool mace_tx_ready(mace_t *m)
{
    return !(m->reg[kXmtfs] & 0x80);
}

void mace_tx_write(mace_t *m, const uint8_t *bytes, size_t length)
{
    size_t n = std::min(length, MACE_FRAME_MAX - m->tx_length);
    std::memcpy(m->tx + m->tx_length, bytes, n);
    m->tx_length += n;
}

void mace_tx_commit(mace_t *m)
{
    size_t length = std::max<size_t>(m->tx_length, 60);
    std::memset(m->tx + m->tx_length, 0, length - m->tx_length);
    m->tx_length = 0;
    m->reg[kXmtfs] = 0x80;
    m->reg[kIr] |= 1;
    update_irq(m);
    if (m->wire.transmit)
        m->wire.transmit(m->context, m->tx, length);
}

uint16_t mace_rx_frame_length(mace_t *m)
{
    return m->rx_count ? (uint16_t)m->rx_length[m->rx_head] : 0;
}

size_t mace_rx_take(mace_t *m, uint8_t *buffer, size_t capacity, uint32_t *status)
{
    if (!m->rx_count)
        return 0;
    size_t length = m->rx_length[m->rx_head];
    std::memcpy(buffer, m->rx[m->rx_head], std::min(length, capacity));
    if (status)
        *status = (uint32_t)(length & 0xFF) | (uint32_t)((length >> 8) & 0x0F) << 8;
    m->rx_head = (m->rx_head + 1) % kQueue;
    m->rx_count--;
    return length;
}

int mace_receive(mace_t *m, const uint8_t *frame, size_t length)
{
    if (m->rx_count == kQueue || length > MACE_FRAME_MAX)
        return 0;
    int slot = (m->rx_head + m->rx_count) % kQueue;
    std::memcpy(m->rx[slot], frame, length);
    m->rx_length[slot] = length;
    m->rx_count++;
    if (m->wire.frame_queued)
        m->wire.frame_queued(m->context);
    return 1;
}
