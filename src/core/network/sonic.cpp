// The SONIC Ethernet controller: registers, CAM, resource and descriptor
// areas, and the loopback path that is its only receiver.
#include "core/network/sonic.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/object/log.h"

namespace {

// Limits one sonic_engine call. Descriptors whose links form a ring without an end mark would
// otherwise keep the loop running forever.
constexpr int kMaxDescriptors = 64;
// Stored for the four extra bytes that loopback_receive adds behind a frame; no checksum is
// computed for them.
constexpr uint8_t kLoopbackFill = 0x5A;

log_category_t *cat()
{
    static log_category_t *c = log_category_get("sonic");
    return c;
}

// Size in bytes of one descriptor field, chosen by DCR bit 0x20. Field offsets in the descriptor
// and resource areas are multiples of it, although only 16 bits of a field are used.
uint32_t ws(const sonic_t *s)
{
    return (s->regs[SONIC_DCR] & 0x20) ? 4 : 2;
}

uint32_t join(uint16_t high, uint16_t low)
{
    return (uint32_t)high << 16 | low;
}

// Must run after each change to ISR or IMR. The callback hears only about changes of level, and
// the new level is stored first so that a callback that reenters the chip finds it up to date.
void update_irq(sonic_t *s)
{
    uint8_t level = (s->regs[SONIC_ISR] & s->regs[SONIC_IMR]) != 0;
    if (level == s->irq_level)
        return;
    s->irq_level = level;
    if (s->irq)
        s->irq(s->irq_context, level);
}

void raise(sonic_t *s, uint16_t bits)
{
    // The bits are set even when IMR masks them; unmasking later then raises the line.
    s->regs[SONIC_ISR] |= bits;
    update_irq(s);
}

// Frame data moves one byte at a time, so fragments and buffers may start at any address whatever
// the field width.
uint8_t byte_read(sonic_t *s, uint32_t address)
{
    if (!s->has_port) {
        log_printf(cat(), 1, "DMA read $%08X with no memory port installed", address);
        return 0;
    }
    return (uint8_t)memport_read(&s->port, address, 1);
}

void byte_write(sonic_t *s, uint32_t address, uint8_t value)
{
    if (!s->has_port) {
        log_printf(cat(), 1, "DMA write $%08X with no memory port installed", address);
        return;
    }
    memport_write(&s->port, address, value, 1);
}

void show_sequence(sonic_t *s)
{
    // Buffer number in the high byte, packet number in the low one: buffer 2, packet 5 shows as
    // $0205.
    s->regs[SONIC_RSC] = (uint16_t)(s->rba_seq << 8 | s->packet_seq);
}

// The buffer area is used up: on to the next resource.
void next_buffer(sonic_t *s)
{
    s->rba_seq++;
    s->packet_seq = 0;
    show_sequence(s);
    if (!sonic_read_rra(s))
        raise(s, SONIC_ISR_RBE);
}

// Stores one frame in the current receive buffer, fills in the receive descriptor and moves both
// on. The CAM is not consulted, so a looped frame is accepted whatever its address.
void loopback_receive(sonic_t *s, const uint8_t *frame, uint32_t n)
{
    uint32_t w = ws(s);
    // With TCR bit 0x2000 clear, a 60-byte frame counts as 64 bytes.
    uint32_t length = (s->regs[SONIC_TCR] & 0x2000) ? n : n + 4;
    // RBWC counts 16-bit words whatever the field width, and an odd length takes a whole extra
    // word: 65 bytes need 33.
    uint32_t needed = (length + 1) / 2;
    uint32_t buffer = join(s->regs[SONIC_CRBA1], s->regs[SONIC_CRBA0]);
    uint32_t left = join(s->regs[SONIC_RBWC1], s->regs[SONIC_RBWC0]);
    auto put = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; i++)
            byte_write(s, buffer + i, i < n ? frame[i] : kLoopbackFill);
    };
    // The part that fits is stored, but no descriptor is written and CRDA stays, so the next frame
    // uses the same descriptor with a fresh buffer.
    if (left < needed) {
        put(left * 2);
        log_printf(cat(), 1, "RX %u bytes exceed the RBA (%u words left): truncated, RBAE", length,
                   left);
        next_buffer(s);
        raise(s, SONIC_ISR_RBAE);
        return;
    }
    put(length);
    left -= needed;
    s->regs[SONIC_RBWC0] = (uint16_t)left;
    s->regs[SONIC_RBWC1] = (uint16_t)(left >> 16);
    // The test is strict. With the power-on EOBC of 760 words, 760 left keeps the buffer in use
    // and 759 retires it, which bit 0x40 of the status reports.
    bool last = left < s->regs[SONIC_EOBC];
    uint16_t status = last ? 0x43 : 0x03;
    s->regs[SONIC_RCR] = (uint16_t)((s->regs[SONIC_RCR] & 0xFE00) | status);
    uint32_t r = join(s->regs[SONIC_URDA], s->regs[SONIC_CRDA]);
    sonic_dma_write(s, r, status);
    sonic_dma_write(s, r + w, (uint16_t)length);
    sonic_dma_write(s, r + 2 * w, (uint16_t)buffer);
    sonic_dma_write(s, r + 3 * w, (uint16_t)(buffer >> 16));
    // Written before packet_seq goes up, so the descriptor carries this frame's own number.
    sonic_dma_write(s, r + 4 * w, (uint16_t)(s->rba_seq << 8 | s->packet_seq));
    uint16_t link = sonic_dma_read(s, r + 5 * w);
    sonic_dma_write(s, r + 6 * w, 0);
    s->packet_seq++;
    show_sequence(s);
    // Rounds the next buffer address up to a field boundary: $1000 plus 65 bytes is $1041, which
    // becomes $1044 with four-byte fields.
    uint32_t next = buffer + length + w - 1;
    s->regs[SONIC_CRBA0] = (uint16_t)(next & (w == 4 ? 0xFFFC : 0xFFFE));
    s->regs[SONIC_CRBA1] = (uint16_t)(next >> 16);
    if (link & 1) {
        raise(s, SONIC_ISR_RDE);
    } else {
        s->regs[SONIC_CRDA] = link;
        // Field 6 was set to 0 above for the descriptor just filled. Finding 0 in the next one
        // means it is not free to take a frame, so RDE is raised now.
        if (sonic_dma_read(s, join(s->regs[SONIC_URDA], link) + 6 * w) == 0)
            raise(s, SONIC_ISR_RDE);
    }
    // Comes after the descriptor and the CRBA and RBWC updates, because it loads those registers
    // with the next resource and changes the sequence numbers.
    if (last)
        next_buffer(s);
    raise(s, SONIC_ISR_PKTRX);
}

void command(sonic_t *s, uint16_t value)
{
    // Reset overrides every other bit in the same write. Registers and CAM keep their contents;
    // any write without this bit ends the reset.
    if (value & 0x80) {
        s->in_reset = 1;
        s->rx_enabled = 0;
        s->timer_running = 0;
        return;
    }
    s->in_reset = 0;
    // Off wins over on when both bits are set, and with neither the state stays as it was. The
    // timer bits below work the same way.
    if (value & 0x04)
        s->rx_enabled = 0;
    else if (value & 0x08)
        s->rx_enabled = 1;
    if (value & 0x10)
        s->timer_running = 0;
    else if (value & 0x20)
        s->timer_running = 1;
    // The CAM and the receive buffer are loaded before transmission starts, so one write asking
    // for all three gives a looped frame its buffer.
    if (value & 0x200)
        sonic_load_cam(s);
    if (value & 0x100)
        sonic_read_rra(s);
    if (value & 0x02)
        sonic_engine(s);
}

void power_on(sonic_t *s)
{
    std::memset(s->regs, 0, sizeof s->regs);
    std::memset(s->cam, 0, sizeof s->cam);
    s->regs[SONIC_TCR] = 0x0102;
    s->regs[SONIC_EOBC] = 0x02F8;
    s->in_reset = 1;
    s->rx_enabled = 0;
    s->timer_running = 0;
    s->rba_seq = 0;
    s->packet_seq = 0;
    s->irq_level = 0;
}

}  // namespace

sonic_t *sonic_init(checkpoint_t *stream)
{
    auto *s = static_cast<sonic_t *>(std::calloc(1, sizeof(sonic_t)));
    if (!s)
        return nullptr;
    power_on(s);
    if (!stream)
        return s;
    uint8_t block[SONIC_CHECKPOINT_BYTES];
    uint8_t level = 0;
    // Reading into locals keeps a truncated stream from leaving the chip half restored.
    ckpt_read(stream, block, sizeof block, "sonic_t", __FILE__, __LINE__);
    ckpt_read(stream, &level, 1, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return s;  // the stream carries the failure; the chip stays at power-on
    for (int i = 0; i < SONIC_REGISTERS; i++)
        s->regs[i] = (uint16_t)ckpt_get_le(block + 2 * i, 2);
    // The CAM starts at byte 128 with six bytes an entry, so entry 2, word 1 is at 142.
    // sonic_checkpoint must use the same layout.
    for (int e = 0; e < SONIC_CAM_ENTRIES; e++)
        for (int w = 0; w < 3; w++)
            s->cam[e][w] = (uint16_t)ckpt_get_le(block + 128 + 6 * e + 2 * w, 2);
    s->in_reset = block[224];
    s->rx_enabled = block[225];
    s->timer_running = block[226];
    s->rba_seq = block[227];
    s->packet_seq = block[228];
    s->irq_level = level;
    return s;
}

void sonic_delete(sonic_t *s)
{
    std::free(s);
}

void sonic_checkpoint(sonic_t *s, checkpoint_t *stream)
{
    if (!s)
        return;
    uint8_t block[SONIC_CHECKPOINT_BYTES] = {};
    for (int i = 0; i < SONIC_REGISTERS; i++)
        ckpt_put_le(block + 2 * i, s->regs[i], 2);
    for (int e = 0; e < SONIC_CAM_ENTRIES; e++)
        for (int w = 0; w < 3; w++)
            ckpt_put_le(block + 128 + 6 * e + 2 * w, s->cam[e][w], 2);
    block[224] = s->in_reset;
    block[225] = s->rx_enabled;
    block[226] = s->timer_running;
    block[227] = s->rba_seq;
    block[228] = s->packet_seq;
    ckpt_write(stream, block, sizeof block, "sonic_t", __FILE__, __LINE__);
    ckpt_write(stream, &s->irq_level, 1, nullptr, __FILE__, __LINE__);
}

void sonic_set_irq_callback(sonic_t *s, void (*callback)(void *, int), void *context)
{
    s->irq = callback;
    s->irq_context = context;
    // The callback is not part of a checkpoint, so a line restored as high is reported here, when
    // the host attaches. A low line is not reported.
    if (callback && s->irq_level == 1)
        callback(context, 1);
}

void sonic_set_memport(sonic_t *s, const memport_t *port)
{
    s->port = port ? *port : memport_t{};
    // The flag follows the stored copy, so a null port, or one that memport_present rejects, turns
    // DMA into logged no-ops that read 0.
    s->has_port = memport_present(&s->port);
}

uint16_t sonic_read(sonic_t *s, int reg)
{
    reg &= 63;
    switch (reg) {
    case SONIC_CR:
        // CR is put together from the flags, so command bits such as transmit do not read back.
        // After power-on it reads 0x94: in reset, receiver off, timer stopped.
        return (uint16_t)((s->in_reset ? 0x80 : 0) | (s->rx_enabled ? 0x08 : 0x04) |
                          (s->timer_running ? 0x20 : 0x10));
    case SONIC_TPS:
        return (uint16_t)~s->regs[SONIC_TPS];
    case SONIC_CAP2:
    case SONIC_CAP1:
    case SONIC_CAP0:
        // CEP picks the entry. The subtraction relies on the three register numbers being
        // consecutive with CAP0 the highest, which gives word 0.
        return s->cam[s->regs[SONIC_CEP] & 15][SONIC_CAP0 - reg];
    case SONIC_SR:
        return 0x0004;
    default:
        return s->regs[reg];
    }
}

void sonic_write(sonic_t *s, int reg, uint16_t value)
{
    reg &= 63;
    uint16_t &r = s->regs[reg];
    switch (reg) {
    case SONIC_CR:
        command(s, value);
        return;
    case SONIC_RCR:
        r = (uint16_t)((value & 0xFE00) | (r & 0x01FF));
        return;
    case SONIC_TCR: {
        // Only a change of bit 15 from 0 to 1 raises PINT; writing it again while set does
        // nothing.
        bool rising = (value & 0x8000) && !(r & 0x8000);
        r = (uint16_t)((value & 0xF000) | (r & 0x0FFF));
        if (rising)
            raise(s, SONIC_ISR_PINT);
        return;
    }
    case SONIC_IMR:
        r = value & 0x7FFF;
        update_irq(s);
        return;
    case SONIC_ISR:
        // Writing a 1 clears that bit: an ISR of $0600 written with $0200 becomes $0400. The line
        // drops once no unmasked bit is left.
        r &= (uint16_t)~value;
        update_irq(s);
        return;
    case SONIC_TFS:
        r = (uint16_t)(value >> (ws(s) == 4 ? 2 : 1));
        return;
    case SONIC_EOBC:
    case SONIC_RSA:
    case SONIC_REA:
    case SONIC_RRP:
    case SONIC_RWP:
    case 0x1B:
        // RRP and RWP get the same mask, which matters because sonic_read_rra detects an empty
        // area by comparing them for equality.
        r = value & 0xFFFE;
        return;
    case SONIC_CEP:
        r = value & 0xF;
        return;
    case SONIC_CAP2:
    case SONIC_CAP1:
    case SONIC_CAP0:
    case SONIC_SR:
        return;
    case SONIC_CDC:
        r = value & 0x1F;
        return;
    default:
        r = value;
        return;
    }
}

uint16_t sonic_dma_read(sonic_t *s, uint32_t address)
{
    if (!s->has_port) {
        log_printf(cat(), 1, "DMA read $%08X with no memory port installed", address);
        return 0;
    }
    return (uint16_t)memport_read(&s->port, address, (int)ws(s));
}

void sonic_dma_write(sonic_t *s, uint32_t address, uint16_t value)
{
    if (!s->has_port) {
        log_printf(cat(), 1, "DMA write $%08X with no memory port installed", address);
        return;
    }
    memport_write(&s->port, address, value, (int)ws(s));
}

void sonic_load_cam(sonic_t *s)
{
    uint32_t w = ws(s);
    // Each entry has four fields, an index and three address words, and the enable mask follows
    // the last one. For two entries with four-byte fields the mask is at +32 and CDP ends at +36.
    uint32_t address = join(s->regs[SONIC_URRA], s->regs[SONIC_CDP]);
    for (unsigned i = 0; i < s->regs[SONIC_CDC]; i++, address += 4 * w) {
        unsigned index = sonic_dma_read(s, address) & 15;
        uint16_t *entry = s->cam[index];
        for (uint32_t k = 0; k < 3; k++)
            entry[k] = sonic_dma_read(s, address + (k + 1) * w);
        log_printf(cat(), 2, "LCAM entry %u: %04X %04X %04X", index, entry[0], entry[1], entry[2]);
    }
    s->regs[SONIC_CE] = sonic_dma_read(s, address);
    s->regs[SONIC_CDP] = (uint16_t)(address + w);
    s->regs[SONIC_CDC] = 0;
    raise(s, SONIC_ISR_LCD);
}

bool sonic_read_rra(sonic_t *s)
{
    uint16_t &rrp = s->regs[SONIC_RRP];
    if (rrp == s->regs[SONIC_RWP]) {
        log_printf(cat(), 1, "read RRA with empty resource area (RRP=RWP=$%04X)", rrp);
        return false;
    }
    uint32_t w = ws(s);
    uint32_t entry = join(s->regs[SONIC_URRA], rrp);
    s->regs[SONIC_CRBA0] = sonic_dma_read(s, entry);
    s->regs[SONIC_CRBA1] = sonic_dma_read(s, entry + w);
    s->regs[SONIC_RBWC0] = sonic_dma_read(s, entry + 2 * w);
    s->regs[SONIC_RBWC1] = sonic_dma_read(s, entry + 3 * w);
    rrp = (uint16_t)(rrp + 4 * w);
    // Wraps the ring. With RSA $1000, REA $1020 and two-byte fields, the entry at $1018 moves RRP
    // to $1020 and so back to $1000.
    if (rrp >= s->regs[SONIC_REA])
        rrp = s->regs[SONIC_RSA];
    log_printf(cat(), 2, "read RRA: buffer $%04X%04X words %u", s->regs[SONIC_CRBA1],
               s->regs[SONIC_CRBA0], join(s->regs[SONIC_RBWC1], s->regs[SONIC_RBWC0]));
    return true;
}

// A descriptor holds status, config, size and fragment count, then three fields per fragment, then
// the link. With two fragments and two-byte fields the link is at +20.
void sonic_engine(sonic_t *s)
{
    uint32_t w = ws(s);
    for (int n = 0; n < kMaxDescriptors; n++) {
        uint32_t d = join(s->regs[SONIC_UTDA], s->regs[SONIC_CTDA]);
        uint16_t config = sonic_dma_read(s, d + w);
        uint16_t size = sonic_dma_read(s, d + 2 * w);
        uint16_t fragments = sonic_dma_read(s, d + 3 * w);
        s->regs[SONIC_TCR] = (uint16_t)((s->regs[SONIC_TCR] & 0x0FFF) | (config & 0xF000));
        if (config & 0x8000)
            raise(s, SONIC_ISR_PINT);
        uint8_t frame[SONIC_TX_MAX];
        uint32_t length = 0;
        bool oversized = false;
        for (uint32_t f = 0; f < fragments; f++) {
            uint32_t at = d + 4 * w + f * 3 * w;
            uint16_t low = sonic_dma_read(s, at), high = sonic_dma_read(s, at + w);
            uint16_t bytes = sonic_dma_read(s, at + 2 * w);
            s->regs[SONIC_TSA0] = low;
            s->regs[SONIC_TSA1] = high;
            s->regs[SONIC_TFS] = (uint16_t)(bytes >> (w == 4 ? 2 : 1));
            uint32_t take = bytes;
            // length never exceeds SONIC_TX_MAX, so the subtraction cannot wrap; later fragments
            // then add nothing to the frame.
            if (take > SONIC_TX_MAX - length) {
                oversized = true;
                take = SONIC_TX_MAX - length;
            }
            for (uint32_t i = 0; i < take; i++)
                frame[length + i] = byte_read(s, join(high, low) + i);
            length += take;
        }
        uint32_t link_at = d + 4 * w + (uint32_t)fragments * 3 * w;
        s->regs[SONIC_LLFA] = (uint16_t)link_at;
        s->regs[SONIC_TPS] = size;
        s->regs[SONIC_TFC] = fragments;
        uint16_t link = sonic_dma_read(s, link_at);
        // The fragments must add up to exactly the stated size. Otherwise the run stops with TXER,
        // and CTDA stays on the failing descriptor.
        if (oversized || length != size) {
            if (oversized)
                log_printf(cat(), 1,
                           "TX frame larger than %u bytes is not modelled; reported as BCM",
                           (unsigned)SONIC_TX_MAX);
            s->regs[SONIC_TCR] = (uint16_t)((s->regs[SONIC_TCR] & 0xF000) | 0x002);
            sonic_dma_write(s, d, 0x0002);
            raise(s, SONIC_ISR_TXER);
            return;
        }
        s->regs[SONIC_TCR] = (uint16_t)((s->regs[SONIC_TCR] & 0xF000) | 0x181);
        sonic_dma_write(s, d, 0x0181);
        bool loopback = (s->regs[SONIC_RCR] & 0x0600) != 0;
        log_printf(cat(), 2, "TX %u bytes (%u frags)%s", length, fragments,
                   loopback ? " -> loopback" : " -> void");
        // A frame sent without loopback goes nowhere, yet its descriptor already reports success.
        if (loopback && s->rx_enabled)
            loopback_receive(s, frame, length);
        if (link & 1) {
            raise(s, SONIC_ISR_TXDN);
            return;
        }
        // Only the low half moves and UTDA stays, so a list cannot leave its 64 KB region.
        s->regs[SONIC_CTDA] = link;
    }
    log_printf(cat(), 1, "transmit: descriptor list did not terminate (EOL missing)");
}
