// The MACE Ethernet controller: byte registers, a transmit side that holds
// one frame, an 8-frame receive ring behind the address filter, and the
// wire a board may attach.
#include "core/network/mace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/codec/checksum.h"
#include "core/object/log.h"

namespace {

// Must stay a power of two, because ring positions wrap by masking with kQueue - 1.
constexpr int kQueue = 8;
// In bytes: frames are padded to 60, and anything shorter than the 14-byte Ethernet header is
// refused. 1532 plus a 4-byte FCS gives 1536, exactly one MACE_FRAME_MAX ring slot.
constexpr size_t kMinFrame = 60, kMinWire = 14, kMaxWire = 1532;

// Register numbers as the guest addresses them, taken modulo 32. Numbers not listed here read as 0
// and ignore writes.
enum : int {
    R_RCVFIFO = 0,
    R_XMTFIFO = 1,
    R_XMTFC = 2,
    R_XMTFS = 3,
    R_XMTRC = 4,
    R_RCVFC = 5,
    R_RCVFS = 6,
    R_FIFOFC = 7,
    R_IR = 8,
    R_IMR = 9,
    R_PR = 10,
    R_BIUCC = 11,
    R_FIFOCC = 12,
    R_MACCC = 13,
    R_PLSCC = 14,
    R_PHYCC = 15,
    R_CHIPID_LOW = 16,
    R_CHIPID_HIGH = 17,
    R_IAC = 18,
    R_LADRF = 20,
    R_PADR = 21,
    R_MPC = 24,
    R_RNTPC = 26,
    R_RCVCC = 27,
    R_UTR = 29,
};

enum : uint8_t {
    IR_XMTINT = 0x01,
    IR_RCVINT = 0x02,
    IR_MPCO = 0x04,
    MACCC_ENRCV = 0x01,
    MACCC_ENXMT = 0x02,
    MACCC_DRCVBC = 0x04,
    MACCC_DRCVPA = 0x08,
    MACCC_PROM = 0x80,
    XMTFS_XMTSV = 0x80,
    UTR_LOOP = 0x06,
    UTR_INTERNAL = 0x04,
    UTR_NOFCS = 0x08,
};

log_category_t *cat()
{
    static log_category_t *c = log_category_get("mace");
    return c;
}

}  // namespace

// Everything before irq is guest-visible or buffer state, which a restore copies as one block; irq
// and what follows belong to the host side. A new saved field therefore goes before irq and also
// into kSaved. The struct is allocated with calloc and copied with memcpy, so its members must
// stay trivially copyable.
struct mace_t {
    uint8_t xmtfc, xmtfs, xmtrc, rcvfc, ir, imr, biucc, fifocc, maccc, plscc, phycc, iac, utr;
    uint8_t padr[6];
    uint8_t ladrf[8];
    uint8_t padr_pos, ladrf_pos, mpc, rntpc, rcvcc;
    uint8_t rcvfs[4];
    uint8_t rcvfs_pos;
    uint8_t tx[MACE_FRAME_MAX];
    uint16_t tx_length;
    uint8_t tx_held;
    uint8_t rx[kQueue][MACE_FRAME_MAX];
    uint16_t rx_length[kQueue];
    uint8_t rx_head, rx_count;
    uint16_t rx_pos;
    uint32_t frames_sent, frames_read;
    void (*irq)(void *, int);
    void *irq_context;
    uint8_t irq_level;
    mace_wire_t wire;
    void *wire_context;
};

namespace {

// The checkpoint blocks in their order (everything up to the IRQ level),
// each element of width bytes stored little-endian.
struct field_t {
    // Size is the whole member in bytes, width one element: rx_length has size 16 and width 2.
    size_t offset, size, width;
};
#define MACE_FIELD(f)                                                                              \
    field_t                                                                                        \
    {                                                                                              \
        offsetof(mace_t, f), sizeof(mace_t::f),                                                    \
            sizeof(std::remove_all_extents_t<decltype(mace_t::f)>)                                 \
    }
// The order here is the stream layout. Writer and reader both walk this table, so moving, adding
// or removing an entry makes existing checkpoints unreadable.
constexpr field_t kSaved[] = {
    MACE_FIELD(xmtfc),     MACE_FIELD(xmtfs),     MACE_FIELD(xmtrc),       MACE_FIELD(rcvfc),
    MACE_FIELD(ir),        MACE_FIELD(imr),       MACE_FIELD(biucc),       MACE_FIELD(fifocc),
    MACE_FIELD(maccc),     MACE_FIELD(plscc),     MACE_FIELD(phycc),       MACE_FIELD(iac),
    MACE_FIELD(utr),       MACE_FIELD(padr),      MACE_FIELD(ladrf),       MACE_FIELD(padr_pos),
    MACE_FIELD(ladrf_pos), MACE_FIELD(mpc),       MACE_FIELD(rntpc),       MACE_FIELD(rcvcc),
    MACE_FIELD(rcvfs),     MACE_FIELD(rcvfs_pos), MACE_FIELD(tx),          MACE_FIELD(tx_length),
    MACE_FIELD(tx_held),   MACE_FIELD(rx),        MACE_FIELD(rx_length),   MACE_FIELD(rx_head),
    MACE_FIELD(rx_count),  MACE_FIELD(rx_pos),    MACE_FIELD(frames_sent), MACE_FIELD(frames_read),
    MACE_FIELD(irq_level),
};
#undef MACE_FIELD
// Set by rx_length, 8 elements of 2 bytes. The scratch buffers in save and restore have this size,
// so a larger multi-byte field needs a larger value.
constexpr size_t kWideMax = 16;  // the widest multi-byte field

// The field's bytes as saved: multi-byte elements little-endian.
const uint8_t *saved_form(const mace_t *m, const field_t &f, uint8_t *scratch)
{
    // Byte-wide fields are returned in place and leave scratch untouched, which lets the large tx
    // and rx buffers go out without a copy.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(m) + f.offset;
    if (f.width == 1)
        return p;
    for (size_t i = 0; i < f.size; i += f.width) {
        uint16_t v16;
        uint32_t v32;
        if (f.width == 2)
            std::memcpy(&v16, p + i, 2), v32 = v16;
        else
            std::memcpy(&v32, p + i, 4);
        ckpt_put_le(scratch + i, v32, (int)f.width);
    }
    return scratch;
}

// Inverse of saved_form: turns little-endian stream bytes back into host-order elements.
void load_field(mace_t *m, const field_t &f, const uint8_t *bytes)
{
    uint8_t *p = reinterpret_cast<uint8_t *>(m) + f.offset;
    if (f.width == 1) {
        std::memcpy(p, bytes, f.size);
        return;
    }
    for (size_t i = 0; i < f.size; i += f.width) {
        uint32_t v32 = (uint32_t)ckpt_get_le(bytes + i, (int)f.width);
        uint16_t v16 = (uint16_t)v32;
        if (f.width == 2)
            std::memcpy(p + i, &v16, 2);
        else
            std::memcpy(p + i, &v32, 4);
    }
}

// Calls back only on a change of level. The new level is stored first, so a callback that
// re-enters the controller sees it.
void set_level(mace_t *m, uint8_t level)
{
    if (level == m->irq_level)
        return;
    m->irq_level = level;
    if (m->irq)
        m->irq(m->irq_context, level);
}

void update_irq(mace_t *m)
{
    // A set bit in imr masks its interrupt. With ir = $03 and imr = $02, bit 0 remains and the
    // line is high; with imr = $03 it is low.
    set_level(m, (m->ir & ~m->imr) != 0);
}

void raise(mace_t *m, uint8_t bits)
{
    m->ir |= bits;
    update_irq(m);
}

// Leaves padr, ladrf, the frame counters, the callbacks and irq_level alone; mace_reset deals with
// the line itself.
void power_on(mace_t *m)
{
    m->xmtfc = 0x01;
    m->xmtfs = m->xmtrc = 0;
    m->rcvfc = 0x01;
    m->ir = m->imr = 0;
    m->biucc = 0x20;
    m->fifocc = 0x20;
    m->maccc = m->plscc = 0;
    m->phycc = 0x80;
    m->iac = m->utr = 0;
    m->padr_pos = m->ladrf_pos = 0;
    m->mpc = m->rntpc = m->rcvcc = 0;
    std::memset(m->rcvfs, 0, sizeof m->rcvfs);
    // Position 4 means that no receive status is waiting; 0 to 3 index the next status byte to
    // read.
    m->rcvfs_pos = 4;
    m->tx_length = 0;
    m->tx_held = 0;
    m->rx_head = m->rx_count = 0;
    m->rx_pos = 0;
}

// Busy lasts until the guest has read the status of the last frame, not just until the frame is on
// the wire.
bool transmitter_free(const mace_t *m)
{
    return !(m->xmtfs & XMTFS_XMTSV) && !m->tx_held;
}

// Call this after start_held: a held frame that starts then makes the transmitter busy again and
// suppresses the report.
void tell_idle(mace_t *m)
{
    if (transmitter_free(m) && m->wire.transmitter_idle)
        m->wire.transmitter_idle(m->wire_context);
}

bool hash_hit(const uint8_t *filter, const uint8_t *destination)
{
    // The top six bits of the complemented CRC choose one of 64 filter bits. For example h = 43
    // tests byte 5, bit 3.
    unsigned h = ~crc32_update(0, destination, 6) >> 26;
    return (filter[h >> 3] >> (h & 7)) & 1;
}

bool passes(const mace_t *m, const uint8_t *d)
{
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (m->maccc & MACCC_PROM)
        return true;
    // Broadcast has the group bit set too, so it must be tested before the multicast branch or it
    // would depend on the hash filter.
    if (std::memcmp(d, broadcast, 6) == 0)
        return !(m->maccc & MACCC_DRCVBC);
    if (d[0] & 1)
        return hash_hit(m->ladrf, d);
    return std::memcmp(d, m->padr, 6) == 0 && !(m->maccc & MACCC_DRCVPA);
}

// The address filter and the receive ring (from the wire and loopback).
int accept(mace_t *m, const uint8_t *frame, size_t length, bool fcs)
{
    if (!(m->maccc & MACCC_ENRCV))
        return 0;
    // Checked before the filter, as the code below reads the destination and the type field at
    // bytes 12 and 13. The upper limit leaves room for the FCS in the slot.
    if (length < kMinWire || length > kMaxWire) {
        log_printf(cat(), 2, "receive: %d-byte frame dropped", (int)length);
        return 0;
    }
    if (!passes(m, frame)) {
        log_printf(cat(), 4, "receive: frame for %02X:%02X:%02X:%02X:%02X:%02X filtered", frame[0],
                   frame[1], frame[2], frame[3], frame[4], frame[5]);
        return 0;
    }
    if (m->rx_count >= kQueue) {
        // The missed-frame counter is 8 bits wide; the interrupt is raised when it wraps from 255
        // to 0.
        if (++m->mpc == 0)
            raise(m, IR_MPCO);
        log_printf(cat(), 2, "receive: FIFO full, frame missed (MPC %u)", m->mpc);
        return 0;
    }
    // First free slot behind the waiting frames: head 6 with 3 waiting gives 9 & 7 = 1.
    int slot = (m->rx_head + m->rx_count) & (kQueue - 1);
    uint8_t *to = m->rx[slot];
    std::memcpy(to, frame, length);
    size_t field = (size_t)frame[12] << 8 | frame[13];
    // With stripping on, a value up to 1500 is an 802.3 length, so padding is cut: a 60-byte frame
    // with length 10 is kept as 24 bytes. Larger values are types and leave the length alone. No
    // FCS is added in this mode.
    if (m->rcvfc & 0x01) {
        if (field <= 1500)
            length = std::min(field + 14, length);
    } else if (fcs) {
        uint32_t crc = crc32_update(0, frame, length);
        // The FCS goes in low byte first, as Ethernet sends it.
        for (int i = 0; i < 4; i++)
            to[length + i] = (uint8_t)(crc >> (8 * i));
        length += 4;
    }
    m->rx_length[slot] = (uint16_t)length;
    m->rx_count++;
    log_printf(cat(), 3, "receive: %d-byte frame queued (%u waiting)", (int)length, m->rx_count);
    // The frame is complete and counted by now, so the hook may take it straight away. The receive
    // interrupt is not raised here but when the frame has been read out.
    if (m->wire.frame_queued)
        m->wire.frame_queued(m->wire_context);
    return 1;
}

// Sends the committed frame once the transmitter is enabled and the previous status has been read.
// It is retried at each event that may lift one of these conditions: commit, a MACCC write and a
// status read.
void start_held(mace_t *m)
{
    if (!m->tx_held || !(m->maccc & MACCC_ENXMT) || (m->xmtfs & XMTFS_XMTSV))
        return;
    // Works on a local copy, because the transmit buffer is released before the wire hook runs and
    // may be filled again from there.
    uint8_t frame[MACE_FRAME_MAX];
    size_t length = m->tx_length;
    std::memcpy(frame, m->tx, length);
    m->tx_length = 0;
    m->tx_held = 0;
    // Automatic padding: a 42-byte frame gets 18 zero bytes and goes out as 60.
    if (length < kMinFrame && (m->xmtfc & 0x01)) {
        std::memset(frame + length, 0, kMinFrame - length);
        length = kMinFrame;
    }
    m->frames_sent++;
    // Sending takes no emulated time: status and interrupt are set before the wire sees the frame.
    m->xmtfs = XMTFS_XMTSV;
    m->xmtrc = 0;
    raise(m, IR_XMTINT);
    unsigned loop = (m->utr >> 1) & 3;
    log_printf(cat(), 3, "transmit: %d-byte frame (loop %u)", (int)length, loop);
    if (!(m->utr & UTR_INTERNAL) && m->wire.transmit)
        m->wire.transmit(m->wire_context, frame, length);
    // Goes to accept directly, since mace_receive refuses frames during internal loopback. Bit 3
    // of either utr or xmtfc leaves out the FCS.
    if (loop)
        accept(m, frame, length, !(m->utr & UTR_NOFCS) && !(m->xmtfc & 0x08));
}

// Retires the head frame and opens its status for reading. The caller must have checked that the
// ring is not empty, or rx_count would wrap.
void read_out(mace_t *m)
{
    uint16_t length = m->rx_length[m->rx_head];
    // The length is split over two status bytes, the second holding bits 11 to 8: 1000 ($3E8)
    // becomes $E8, $03.
    m->rcvfs[0] = (uint8_t)length;
    m->rcvfs[1] = (uint8_t)((length >> 8) & 0x0F);
    m->rcvfs[2] = m->rcvfs[3] = 0;
    m->rcvfs_pos = 0;
    m->rx_head = (m->rx_head + 1) & (kQueue - 1);
    m->rx_count--;
    m->rx_pos = 0;
    m->frames_read++;
    raise(m, IR_RCVINT);
}

void empty_rx(mace_t *m)
{
    m->rx_head = m->rx_count = 0;
    m->rx_pos = 0;
    // Drops a half-read status as well, otherwise it would hold back the FIFO reads of the next
    // frame.
    m->rcvfs_pos = 4;
}

// Steps through a multi-byte address register. After the last byte the position wraps to 0 and the
// select bit in iac clears, which tells the guest that the address is complete.
void advance(uint8_t *position, uint8_t size, uint8_t *iac, uint8_t bit)
{
    if (++*position >= size) {
        *position = 0;
        *iac &= (uint8_t)~bit;
    }
}

// Checks every restored value that is later used as an index or a copy length. An empty ring must
// have rx_pos 0.
bool restorable(const mace_t *m)
{
    if (m->rx_head >= kQueue || m->rx_count > kQueue || m->tx_length > MACE_FRAME_MAX ||
        m->tx_held > 1 || m->padr_pos >= 6 || m->ladrf_pos >= 8 || m->rcvfs_pos > 4)
        return false;
    for (uint16_t length : m->rx_length)
        if (length > MACE_FRAME_MAX)
            return false;
    return m->rx_pos <= (m->rx_count ? m->rx_length[m->rx_head] : 0);
}

}  // namespace

mace_t *mace_create(void)
{
    auto *m = static_cast<mace_t *>(std::calloc(1, sizeof(mace_t)));
    if (m)
        power_on(m);
    return m;
}

void mace_restore(mace_t *m, checkpoint_t *stream)
{
    // The stream is read into a heap copy, so a short or refused checkpoint leaves the running
    // controller unchanged.
    auto *in = static_cast<mace_t *>(std::malloc(sizeof(mace_t)));
    if (!in) {
        ckpt_fail(stream);
        return;
    }
    std::memcpy(in, m, sizeof *m);
    for (const field_t &f : kSaved) {
        uint8_t *p = reinterpret_cast<uint8_t *>(in) + f.offset;
        // Byte fields are read straight into place; tx and rx would not fit the small buffer used
        // for wide fields.
        if (f.width == 1) {
            ckpt_read(stream, p, f.size, nullptr, __FILE__, __LINE__);
        } else {
            uint8_t bytes[kWideMax];
            ckpt_read(stream, bytes, f.size, nullptr, __FILE__, __LINE__);
            load_field(in, f, bytes);
        }
    }
    if (!ckpt_failed(stream) && !restorable(in)) {
        log_printf(cat(), 0,
                   "Error: the checkpoint's MACE block is out of range; refusing the "
                   "restore");
        ckpt_fail(stream);
    }
    if (!ckpt_failed(stream)) {
        // Stops short of irq, so the callbacks and the wire attached now survive.
        std::memcpy(m, in, offsetof(mace_t, irq));
        // The level is derived from the restored registers, not taken from the stream, and
        // reported even if unchanged so that the listener agrees with it.
        m->irq_level = (m->ir & ~m->imr) != 0;
        if (m->irq)
            m->irq(m->irq_context, m->irq_level);
    }
    std::free(in);
}

void mace_checkpoint(mace_t *m, checkpoint_t *stream)
{
    if (!m)
        return;
    for (const field_t &f : kSaved) {
        uint8_t scratch[kWideMax];
        ckpt_write(stream, saved_form(m, f, scratch), f.size, nullptr, __FILE__, __LINE__);
    }
}

void mace_delete(mace_t *m)
{
    std::free(m);
}

void mace_reset(mace_t *m)
{
    if (!m)
        return;
    power_on(m);
    // Set directly rather than through set_level, so the callback hears a low level even when the
    // line was low already.
    m->irq_level = 0;
    if (m->irq)
        m->irq(m->irq_context, 0);
}

void mace_set_irq_callback(mace_t *m, void (*fn)(void *, int), void *user)
{
    m->irq = fn;
    m->irq_context = user;
    // A new listener is told the current level at once, as later calls report only changes.
    m->irq_level = (m->ir & ~m->imr) != 0;
    if (fn)
        fn(user, m->irq_level);
}

void mace_set_wire(mace_t *m, const mace_wire_t *wire, void *context)
{
    // The hooks are copied, so the caller's struct need not outlive the call; NULL detaches the
    // wire.
    m->wire = wire ? *wire : mace_wire_t{};
    m->wire_context = context;
}

// Returns what a read would give without its side effects: no position moves and nothing is
// cleared.
uint8_t mace_peek(mace_t *m, int reg)
{
    switch (reg & 31) {
    case R_RCVFIFO:
        return m->rx_count && m->rx_pos < m->rx_length[m->rx_head] ? m->rx[m->rx_head][m->rx_pos]
                                                                   : 0;
    case R_XMTFC:
        return m->xmtfc;
    case R_XMTFS:
        return m->xmtfs;
    case R_XMTRC:
        return m->xmtrc;
    case R_RCVFC:
        return m->rcvfc;
    case R_RCVFS:
        return m->rcvfs_pos < 4 ? m->rcvfs[m->rcvfs_pos] : 0;
    case R_FIFOFC:
        // Waiting receive frames in the high nibble, the held transmit frame in bit 0: three
        // waiting and one held give $31.
        return (uint8_t)(std::min(m->rx_count * 16, 0xF0) | m->tx_held);
    case R_IR:
        return m->ir;
    case R_IMR:
        return m->imr;
    // Bit 7: a transmit status is waiting; bit 6: the transmitter is free; bit 5: a received frame
    // is waiting.
    case R_PR:
        return (uint8_t)((m->xmtfs & XMTFS_XMTSV) | (transmitter_free(m) ? 0x40 : 0) |
                         (m->rx_count ? 0x20 : 0));
    case R_BIUCC:
        return m->biucc;
    case R_FIFOCC:
        return m->fifocc;
    case R_MACCC:
        return m->maccc;
    case R_PLSCC:
        return m->plscc;
    case R_PHYCC:
        return m->phycc;
    case R_CHIPID_LOW:
        return 0x40;
    case R_CHIPID_HIGH:
        return 0x09;
    case R_IAC:
        return m->iac;
    case R_LADRF:
        return m->ladrf[m->ladrf_pos];
    case R_PADR:
        return m->padr[m->padr_pos];
    case R_MPC:
        return m->mpc;
    case R_RNTPC:
        return m->rntpc;
    case R_RCVCC:
        return m->rcvcc;
    case R_UTR:
        return m->utr;
    default:
        return 0;
    }
}

uint8_t mace_read(mace_t *m, int reg)
{
    // The value is taken first, since the side effects below clear or advance what it came from.
    uint8_t value = mace_peek(m, reg);
    switch (reg & 31) {
    case R_RCVFIFO:
        // The position stands still until all four status bytes of the previous frame are read.
        // The read that returns the last byte retires the frame and raises the receive interrupt.
        if (m->rx_count && m->rcvfs_pos == 4 && ++m->rx_pos >= m->rx_length[m->rx_head])
            read_out(m);
        break;
    case R_XMTFS:
        // Reading a valid status frees the transmitter, so a frame held behind it can start now.
        if (value & XMTFS_XMTSV) {
            m->xmtfs = m->xmtrc = 0;
            start_held(m);
            tell_idle(m);
        }
        break;
    case R_RCVFS:
        if (m->rcvfs_pos < 4)
            m->rcvfs_pos++;
        break;
    case R_IR:
        // Reading clears all interrupt bits, masked ones included, so the line drops.
        m->ir = 0;
        set_level(m, 0);
        break;
    case R_LADRF:
        advance(&m->ladrf_pos, 8, &m->iac, 0x02);
        break;
    case R_PADR:
        advance(&m->padr_pos, 6, &m->iac, 0x04);
        break;
    case R_MPC:
        m->mpc = 0;
        break;
    case R_RNTPC:
        m->rntpc = 0;
        break;
    case R_RCVCC:
        m->rcvcc = 0;
        break;
    default:
        break;
    }
    return value;
}

void mace_write(mace_t *m, int reg, uint8_t value)
{
    reg &= 31;
    log_printf(cat(), 4, "write reg %u = $%02X", (unsigned)reg, value);
    switch (reg) {
    case R_XMTFIFO:
        mace_tx_write(m, &value, 1);
        return;
    case R_XMTFC:
        m->xmtfc = value;
        return;
    case R_RCVFC:
        m->rcvfc = value;
        return;
    case R_IMR:
        m->imr = value;
        // Unmasking a pending bit raises the line immediately.
        update_irq(m);
        return;
    case R_BIUCC:
        // Bit 0 is a software reset; the written value is not kept and biucc returns to its
        // power-on $20.
        if (value & 0x01)
            mace_reset(m);
        else
            m->biucc = value;
        return;
    case R_FIFOCC:
        // Bits 3 and 2 flush the transmit and receive sides. They act once and are masked out of
        // the stored value, so they read back as 0.
        if (value & 0x08)
            m->tx_length = m->tx_held = 0;
        if (value & 0x04)
            empty_rx(m);
        m->fifocc = value & 0xF3;
        return;
    case R_MACCC:
        m->maccc = value;
        start_held(m);
        tell_idle(m);
        return;
    case R_PLSCC:
        m->plscc = value;
        return;
    case R_PHYCC:
        m->phycc = value;
        return;
    case R_IAC:
        // Bit 7 turns the receiver off until MACCC is written again, and is not stored in iac.
        if (value & 0x80)
            m->maccc &= (uint8_t)~MACCC_ENRCV;
        if (value & 0x02)
            m->ladrf_pos = 0;
        if (value & 0x04)
            m->padr_pos = 0;
        m->iac = value & 0x06;
        return;
    case R_LADRF:
        m->ladrf[m->ladrf_pos] = value;
        advance(&m->ladrf_pos, 8, &m->iac, 0x02);
        return;
    case R_PADR:
        m->padr[m->padr_pos] = value;
        advance(&m->padr_pos, 6, &m->iac, 0x04);
        return;
    case R_UTR:
        // Bit 6 is sticky: once set, later writes keep it and only a reset clears it.
        m->utr = (uint8_t)(value | (m->utr & 0x40));
        return;
    default:
        return;
    }
}

bool mace_tx_ready(mace_t *m)
{
    return transmitter_free(m);
}

void mace_tx_write(mace_t *m, const uint8_t *bytes, size_t count)
{
    // A committed frame waiting for the transmitter must not change.
    if (m->tx_held) {
        log_printf(cat(), 2, "transmit: %d bytes written over a held frame, dropped", (int)count);
        return;
    }
    // With 1500 bytes assembled there is room for 36; a write of 100 keeps the first 36.
    size_t room = MACE_FRAME_MAX - m->tx_length;
    if (count > room) {
        log_printf(cat(), 1, "transmit: frame longer than %d bytes truncated", (int)MACE_FRAME_MAX);
        count = room;
    }
    std::memcpy(m->tx + m->tx_length, bytes, count);
    m->tx_length = (uint16_t)(m->tx_length + count);
}

// Marks the end of the frame. No register write does this, so the board has to call it; a frame
// that cannot start yet stays held.
void mace_tx_commit(mace_t *m)
{
    if (m->tx_held)
        return;
    m->tx_held = 1;
    start_held(m);
}

uint16_t mace_rx_frame_length(mace_t *m)
{
    return m->rx_count ? m->rx_length[m->rx_head] : 0;
}

size_t mace_rx_take(mace_t *m, uint8_t *buffer, size_t capacity, uint32_t *status)
{
    if (!m->rx_count)
        return 0;
    size_t length = m->rx_length[m->rx_head];
    // Copies from the first byte whatever rx_pos is, and before read_out moves the head.
    std::memcpy(buffer, m->rx[m->rx_head], std::min(length, capacity));
    read_out(m);
    if (status)
        *status = (uint32_t)m->rcvfs[0] | (uint32_t)m->rcvfs[1] << 8 | (uint32_t)m->rcvfs[2] << 16 |
                  (uint32_t)m->rcvfs[3] << 24;
    // The status was delivered here, so it counts as read; otherwise FIFO reads of the next frame
    // would stall.
    m->rcvfs_pos = 4;
    // The full length, even if the buffer was smaller and got only the first capacity bytes.
    return length;
}

// Returns 1 when the frame was queued, 0 when it was refused.
int mace_receive(mace_t *m, const uint8_t *frame, size_t length)
{
    if (m->utr & UTR_INTERNAL)
        return 0;
    uint8_t padded[kMinFrame];
    // Short frames from the wire are padded to 60 bytes, or 64 once accept adds the FCS. Those
    // below 14 bytes pass unpadded so that accept drops them.
    if (length >= kMinWire && length < kMinFrame) {
        std::memcpy(padded, frame, length);
        std::memset(padded + length, 0, kMinFrame - length);
        frame = padded;
        length = kMinFrame;
    }
    return accept(m, frame, length, true);
}
