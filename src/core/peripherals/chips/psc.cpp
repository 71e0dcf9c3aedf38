/*
 * Answers the guest's byte accesses to the PSC and VIA2 registers, merges interrupt sources into
 * levels, and moves DMA data between devices and guest memory. Devices raise live or latched bits,
 * which are masked by the guest's enables and passed to the board. For DMA the guest arms one of a
 * channel's two register sets; a device then calls a transfer function, which goes through the
 * memory port and, when the count reaches 0, marks the set done and switches to the other.
 * Callbacks and the memory port are not checkpointed, so the owner must set them after psc_create.
 */
#include "core/peripherals/chips/psc.h"

#include <algorithm>
#include <cstdlib>

#include "core/checkpoint.h"
#include "core/cpu/cpu.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/av/av_board.h"

namespace {

log_category_t *category()
{
    static log_category_t *cat = log_category_get("psc");
    return cat;
}

uint32_t guest_pc(const psc_t *p)
{
    return p->machine && p->machine->cpu ? cpu_get_pc(p->machine->cpu) : 0;
}

// Interrupt sources of the board's interrupt word.
constexpr uint32_t kViewSource = 2;
// Index 0-3 stands for interrupt levels 3-6, as psc_ipl returns them; the level arrays use the
// same index.
constexpr uint32_t kLevelSource[4] = {4, 8, 16, 32};

constexpr uint32_t kSoundPositionConstant = 0x0040000D;

void update_view(psc_t *p)
{
    av_irq_update(p->machine, kViewSource, psc_via2_pending(p) & p->via2_ier & 0x7F ? 1 : 0);
}

void update_level(psc_t *p, int index)
{
    av_irq_update(p->machine, kLevelSource[index], psc_level_sources(p, index) ? 1 : 0);
}

// Channel ch reports in bit 31 - ch, so channel 2 gives $20000000. DONE and IRQ must stand in the
// same set, and the channel's own enable must be on.
uint32_t dma_status(const psc_t *p)
{
    uint32_t status = 0;
    for (int ch = 0; ch < PSC_CHANNELS; ch++) {
        const psc_channel_t &c = p->channel[ch];
        bool done = false;
        for (int s = 0; s < 2; s++)
            done |= (c.control[s] & (PSC_SET_DONE | PSC_SET_IRQ)) == (PSC_SET_DONE | PSC_SET_IRQ);
        if (c.irq_enable && done)
            status |= 1u << (31 - ch);
    }
    return status;
}

// Level 4 bit 3 follows the DMA interrupt status.
void update_dma_irq(psc_t *p)
{
    // A live bit, so the guest cannot clear it through the level 4 flag register; it falls once no
    // enabled channel has a set with both DONE and IRQ.
    if (dma_status(p))
        p->level_live[1] |= 8;
    else
        p->level_live[1] &= ~8;
    update_level(p, 1);
}

uint8_t channel_status(const psc_channel_t &c)
{
    // Bit 0 is the OR of bit 0 of both sets. A paused channel with interrupts on reads $54 when
    // the other flags are clear.
    uint8_t v = (c.control[0] | c.control[1]) & 1;
    if (c.paused)
        v |= 0x44;
    if (c.irq_enable)
        v |= 0x10;
    if (c.bus_error)
        v |= 0x20;
    if (c.last_bit7)
        v |= 0x80;
    return v;
}

// Bit 7 of the written byte is the new value for the flags picked by the other bits, and unpicked
// flags stay: $84 pauses the channel, $04 runs it, $90 turns its interrupt on and $10 off.
void channel_control(psc_t *p, int ch, uint8_t value)
{
    psc_channel_t &c = p->channel[ch];
    uint8_t s = value >> 7;
    c.last_bit7 = s;
    if (value & 4) {
        c.paused = s;
        log_printf(category(), 3, "DMA ch%d %s", ch, s ? "pause" : "run");
    }
    // Reset ($88) drops the state flags of both sets but keeps addresses, counts and the other
    // control bits. It leaves the channel paused on set 0, so the guest must write $04 before data
    // moves.
    if (s && (value & 8)) {
        for (uint8_t &control : c.control)
            control &= ~(PSC_SET_DONE | PSC_SET_COMPLETED | PSC_SET_ARMED);
        c.active = 0;
        c.paused = 1;
        log_printf(category(), 2, "DMA ch%d swreset", ch);
    }
    if (value & 0x10)
        c.irq_enable = s;
    if (!s && (value & 0x20))
        c.bus_error = 0;
    update_dma_irq(p);
}

void set_control(psc_t *p, int ch, int set, uint8_t value)
{
    // The same bit 7 rule for the five stored bits: $82 sets bit 1, the to-memory direction, and
    // $02 clears it.
    uint8_t &control = p->channel[ch].control[set];
    if (value & 0x80)
        control |= value & 0x1F;
    else
        control &= ~(value & 0x1F);
}

uint8_t lane(uint32_t value, uint32_t offset)
{
    // Registers are big-endian: offset 0 is the top byte, so offset 1 of $12345678 gives $34. Only
    // the low two offset bits count, so callers may pass unreduced offsets.
    return (uint8_t)(value >> ((3 - (offset & 3)) * 8));
}

void set_lane(uint32_t *reg, uint32_t offset, uint8_t value)
{
    int shift = (3 - (offset & 3)) * 8;
    *reg = (*reg & ~(0xFFu << shift)) | (uint32_t)value << shift;
}

uint64_t now_ns(const psc_t *p)
{
    const scheduler_t *s = p->machine ? p->machine->scheduler : nullptr;
    if (!s || !s->frequency)
        return 0;
    // 128 bits are needed: ticks times 10^9 overflow 64 bits after about 18 billion ticks.
    return (uint64_t)((unsigned __int128)scheduler_now(s) * 1000000000u / s->frequency);
}

// The position follows the clock alone, in 1/64 frames: the low 6 bits are the fraction, the rest
// the frame within a ring of twice the count at sound offset $18, or 65536 when that is 0. At
// 24000 Hz, 10 ms in, c is 15360, or frame 240; with a count of 100 the ring is 200, so the result
// is 40 * 64 = 2560.
uint32_t sound_position(const psc_t *p)
{
    static constexpr uint32_t rates[4] = {24000, 32000, 48000, 48000};
    uint32_t rate = rates[(p->sound[0] >> 1) & 3];
    uint64_t c = (uint64_t)((unsigned __int128)rate * now_ns(p) * 64 / 1000000000u);
    uint32_t frames = psc_sound_reg16(p, 0x18);
    uint64_t ring = frames ? 2u * frames : 65536u;
    return (uint32_t)((c & 63) | ((c >> 6) % ring) << 6);
}

uint8_t read_position(psc_t *p, uint32_t byte)
{
    // One sample serves a run of reads of bytes 0, 1, 2, 3, so the word does not tear. Byte 0 or a
    // read out of turn takes a new sample.
    if (byte == 0 || p->position_phase != byte)
        p->position_cache = sound_position(p);
    p->position_phase = (uint8_t)(byte + 1);
    return lane(p->position_cache, byte);
}

void dsp_overrun_write(psc_t *p, uint8_t value)
{
    if (value & 0x80)
        p->dsp_overrun |= value & 7;
    else
        p->dsp_overrun &= ~(value & 7);
    log_printf(category(), 2, "dspOverRun write $%02X -> $%02X (pc=%08X)", value, p->dsp_overrun,
               guest_pc(p));
    psc_level_set(p, 2, 1, (p->dsp_overrun >> 2) & 1);
    if (p->dsp_reset)
        p->dsp_reset(p->dsp_reset_user, p->dsp_overrun, value);
}

void log_ignored(const psc_t *p, uint32_t offset, uint8_t value)
{
    log_printf(category(), 3, "PSC write $%04X = $%02X ignored (pc=%08X)", offset, value,
               guest_pc(p));
}

// Runs after each byte written to a channel's registers, not only after arming, so a callback does
// not mean that a transfer can run. Channel 0 goes to SCSI, 1 and 2 to the network, 4 and up to
// the SCC; channel 3 has no callback.
void kick_after_channel_write(psc_t *p, int ch, uint32_t offset)
{
    if (ch == 0 && ((offset >= 0xC00 && offset <= 0xC0F) || (offset >= 0x1000 && offset <= 0x101F)))
        if (p->scsi_kick)
            p->scsi_kick(p->scsi_kick_user);
    if (ch >= 4 && p->scc_kick)
        p->scc_kick(p->scc_kick_user);
    if ((ch == 1 || ch == 2) && p->net_kick)
        p->net_kick(p->net_kick_user);
}

// The net effect is that ARMED falls while IRQ and the direction stay. If the guest has already
// armed the other set, the channel runs on with that one.
void complete_set(psc_t *p, int ch)
{
    psc_channel_t &c = p->channel[ch];
    int set = c.active;
    c.control[set] &= ~(PSC_SET_DONE | PSC_SET_COMPLETED | PSC_SET_ARMED);
    c.control[set] |= PSC_SET_DONE | PSC_SET_COMPLETED;
    c.active = (uint8_t)(set ^ 1);
    log_printf(category(), 2, "DMA ch%d set %d complete; active set -> %d", ch, set, c.active);
    update_dma_irq(p);
}

bool valid_channel(const psc_t *p, int ch)
{
    return p && ch >= 0 && ch < PSC_CHANNELS;
}

bool runnable(const psc_channel_t &c)
{
    return !c.paused && (c.control[c.active & 1] & PSC_SET_ARMED) && c.count[c.active & 1];
}

}  // namespace

// ---- Guest registers ----------------------------------------------------------

uint8_t psc_read(psc_t *p, uint32_t offset)
{
    if (offset >= 0x130 && offset <= 0x167) {
        // Each level has 16 bytes: $144 is index 1, register 4, the level 4 enable.
        uint32_t index = (offset - 0x130) >> 4, reg = (offset - 0x130) & 15;
        if (reg == 0) {
            // Shows pending sources whether or not they are enabled, with bit 7 set if there are
            // any.
            uint8_t bits = (p->level_live[index] | p->level_latched[index]) & 0x7F;
            return bits ? bits | 0x80 : 0;
        }
        if (reg == 4)
            return p->level_ier[index] | 0x80;
        return 0;
    }
    if (offset >= 0x200 && offset <= 0x21F) {
        uint32_t r = offset - 0x200;
        if (r >= 8 && r <= 11)
            return lane(kSoundPositionConstant, r);
        if (r >= 12 && r <= 15)
            return read_position(p, r - 12);
        if (r == 0x1C)
            return p->dsp_overrun;
        if (r > 0x1C)
            return 0;
        return p->sound[r];
    }
    if (offset >= 0x300 && offset <= 0x307) {
        uint64_t us = now_ns(p) / 1000;
        // The microsecond counter is 48 bits: $300-$303 hold the low 32, $304-$305 read 0 and
        // $306-$307 hold bits 47-32.
        uint32_t word = offset < 0x304 ? (uint32_t)us : (uint32_t)(us >> 32) & 0xFFFF;
        return lane(word, offset);
    }
    if (offset >= 0x400 && offset <= 0x403)
        return p->reg400[offset - 0x400];
    if (offset == 0x800)
        return p->reg800 & 1;
    if (offset >= 0x804 && offset <= 0x807)
        return lane(dma_status(p), offset);
    if (offset >= 0xC00 && offset <= 0xC6F) {
        const psc_channel_t &c = p->channel[(offset - 0xC00) >> 4];
        switch (offset & 15) {
        case 0:
            return channel_status(c);
        case 1:
            return c.active;
        default:
            return 0;
        }
    }
    if (offset >= 0x1000 && offset <= 0x10DF) {
        // 32 bytes per channel, 16 per set: $1054 is channel 2, set 1, the top byte of its count.
        uint32_t r = offset - 0x1000;
        const psc_channel_t &c = p->channel[r >> 5];
        int set = (r >> 4) & 1;
        switch (r & 15) {
        case 0 ... 3:
            return lane(c.address[set], r);
        case 4 ... 7:
            return lane(c.count[set], r);
        case 8:
            return c.control[set];
        default:
            return 0;
        }
    }
    return 0;
}

void psc_write(psc_t *p, uint32_t offset, uint8_t value)
{
    if (offset >= 0x130 && offset <= 0x167) {
        uint32_t index = (offset - 0x130) >> 4, reg = (offset - 0x130) & 15;
        if (reg == 0) {
            // Writing 1 clears latched sources only; a live one stays until its device drops it.
            p->level_latched[index] &= ~(value & 0x7F);
            update_level(p, (int)index);
        } else if (reg == 4) {
            if (value & 0x80)
                p->level_ier[index] |= value & 0x7F;
            else
                p->level_ier[index] &= ~(value & 0x7F);
            update_level(p, (int)index);
        }
        return;
    }
    if (offset >= 0x200 && offset <= 0x21F) {
        uint32_t r = offset - 0x200;
        if (r < PSC_SOUND_BYTES) {
            p->sound[r] = value;
            if (r == 1)
                log_printf(category(), 2, "sndComCtl = $%04X (pc=%08X)", psc_sound_reg16(p, 0),
                           guest_pc(p));
        } else if (r == 0x1C) {
            dsp_overrun_write(p, value);
        }
        return;
    }
    if ((offset >= 0x300 && offset <= 0x307) || (offset >= 0x804 && offset <= 0x807)) {
        log_ignored(p, offset, value);
        return;
    }
    if (offset >= 0x400 && offset <= 0x403) {
        p->reg400[offset - 0x400] = value;
        return;
    }
    if (offset >= 0x800 && offset <= 0x803) {
        if (offset == 0x800)
            p->reg800 = value & 1;
        return;
    }
    if (offset >= 0xC00 && offset <= 0xC6F) {
        int ch = (int)((offset - 0xC00) >> 4);
        if ((offset & 15) == 0)
            channel_control(p, ch, value);
        kick_after_channel_write(p, ch, offset);
        return;
    }
    if (offset >= 0x1000 && offset <= 0x10DF) {
        uint32_t r = offset - 0x1000;
        int ch = (int)(r >> 5), set = (int)((r >> 4) & 1);
        psc_channel_t &c = p->channel[ch];
        switch (r & 15) {
        case 0 ... 3:
            set_lane(&c.address[set], r, value);
            break;
        case 4 ... 7:
            set_lane(&c.count[set], r, value);
            break;
        case 8:
            set_control(p, ch, set, value);
            update_dma_irq(p);
            break;
        default:
            break;
        }
        kick_after_channel_write(p, ch, offset);
        return;
    }
    log_ignored(p, offset, value);
}

uint8_t psc_via2_read(psc_t *p, uint32_t offset)
{
    switch (offset) {
    case 0x1A00: {
        uint8_t flags = psc_via2_pending(p);
        // Unlike the level registers, bit 7 here needs a pending source that is also enabled.
        if (flags & p->via2_ier)
            flags |= 0x80;
        // Added after bit 7 is worked out, so a data request alone shows in bit 0 without looking
        // like an interrupt.
        if (p->drq && p->drq(p->drq_user))
            flags |= 1;
        return flags;
    }
    case 0x1C00:
        return p->via2_ier | 0x80;
    case 0x1E00:
        // Active low: with no slot asking this reads $FF, with only slot bit 1 it reads $FD.
        return (uint8_t)~p->slots;
    default:
        return 0;
    }
}

void psc_via2_write(psc_t *p, uint32_t offset, uint8_t value)
{
    switch (offset) {
    case 0x1A00:
        if (value & 0x40) {
            p->via2_latched &= ~0x40;
            update_view(p);
        }
        break;
    case 0x1C00:
        if (value & 0x80)
            p->via2_ier |= value & 0x7F;
        else
            p->via2_ier &= ~(value & 0x7F);
        update_view(p);
        break;
    case 0x1E00:
        log_printf(category(), 3, "VIA2 SInt write $%02X ignored (pc=%08X)", value, guest_pc(p));
        break;
    default:
        break;
    }
}

// ---- Device calls ---------------------------------------------------------------

void psc_via2_set(psc_t *p, int bit, int level)
{
    if (!p)
        return;
    if (level)
        p->via2_live |= (uint8_t)(1u << bit);
    else
        p->via2_live &= (uint8_t) ~(1u << bit);
    update_view(p);
}

void psc_via2_latch(psc_t *p, int bit)
{
    if (!p)
        return;
    p->via2_latched |= (uint8_t)(1u << bit);
    update_view(p);
}

void psc_slot_set(psc_t *p, int slot_bit, int level)
{
    if (!p)
        return;
    if (level)
        p->slots |= (uint8_t)(1u << slot_bit);
    else
        p->slots &= (uint8_t) ~(1u << slot_bit);
    // Bit 1 is the OR of all slots: with $03 set, releasing slot bit 0 leaves $02 and the source
    // stays up.
    if (p->slots)
        p->via2_live |= 2;
    else
        p->via2_live &= ~2;
    update_view(p);
}

void psc_level_set(psc_t *p, int index, int bit, int level)
{
    if (!p || index < 0 || index > 3)
        return;
    if (level)
        p->level_live[index] |= (uint8_t)(1u << bit);
    else
        p->level_live[index] &= (uint8_t) ~(1u << bit);
    update_level(p, index);
}

void psc_level_latch(psc_t *p, int index, int bit)
{
    if (!p || index < 0 || index > 3)
        return;
    p->level_latched[index] |= (uint8_t)(1u << bit);
    update_level(p, index);
}

void psc_tick(psc_t *p)
{
    // Index 3 is level 6. A tick that comes before the last one was acknowledged merges with it.
    psc_level_latch(p, 3, 0);
}

void psc_sound_overrun(psc_t *p)
{
    if (!p)
        return;
    // Sets the register and the level 5 source together, as a guest write does, but without
    // calling the reset hook. The guest ends it by writing $04.
    p->dsp_overrun |= 4;
    psc_level_set(p, 2, 1, 1);
}

uint16_t psc_sound_reg16(const psc_t *p, uint32_t offset)
{
    offset &= 31;
    if (!p || offset > 26)
        return 0;
    return (uint16_t)(p->sound[offset] << 8 | p->sound[offset + 1]);
}

uint32_t psc_sound_reg32(const psc_t *p, uint32_t offset)
{
    return (uint32_t)psc_sound_reg16(p, offset) << 16 | psc_sound_reg16(p, offset + 2);
}

// ---- DMA ------------------------------------------------------------------------

uint32_t psc_dma_remaining(const psc_t *p, int ch)
{
    if (!valid_channel(p, ch))
        return 0;
    const psc_channel_t &c = p->channel[ch];
    return runnable(c) ? c.count[c.active & 1] : 0;
}

int psc_dma_direction(const psc_t *p, int ch)
{
    if (!valid_channel(p, ch))
        return -1;
    const psc_channel_t &c = p->channel[ch];
    // 1 moves data to memory, 0 from memory; -1 means the channel cannot run now.
    return runnable(c) ? (c.control[c.active & 1] >> 1) & 1 : -1;
}

size_t psc_dma_transfer(psc_t *p, int ch, uint8_t *bytes, size_t length, int direction)
{
    if (!valid_channel(p, ch))
        return 0;
    psc_channel_t &c = p->channel[ch];
    int set = c.active & 1;
    if (!runnable(c) || ((c.control[set] >> 1) & 1) != direction)
        return 0;
    uint32_t address = c.address[set];
    // The set keeps its address and count, so later calls fail the same way until the guest
    // changes the address.
    if (address >= PSC_DMA_LIMIT) {
        c.bus_error = 1;
        log_printf(category(), 1, "DMA ch%d bus error: addr $%08X >= $40000000", ch, address);
        return 0;
    }
    // One call serves one set. With 512 left and 1000 offered it returns 512, completes the set
    // and switches; the caller offers the other 488 in a new call.
    size_t n = std::min<size_t>(c.count[set], length);
    if (direction)
        memport_write_block(&p->port, address, bytes, n);
    else
        memport_read_block(&p->port, address, bytes, n);
    c.address[set] = address + (uint32_t)n;
    c.count[set] -= (uint32_t)n;
    if (c.count[set] == 0)
        complete_set(p, ch);
    return n;
}

size_t psc_dma_to_memory(psc_t *p, int ch, const uint8_t *bytes, size_t length)
{
    // The memory-bound direction only reads the device bytes.
    return psc_dma_transfer(p, ch, const_cast<uint8_t *>(bytes), length, 1);
}

size_t psc_dma_from_memory(psc_t *p, int ch, uint8_t *buffer, size_t length)
{
    return psc_dma_transfer(p, ch, buffer, length, 0);
}

// Here the set's count is a number of buffers, each stride bytes long, not a number of bytes. One
// frame uses one buffer, however short.
int psc_dma_receive_frame(psc_t *p, int ch, const uint8_t *header, size_t header_length,
                          const uint8_t *frame, size_t frame_length, uint32_t stride,
                          uint32_t body_offset)
{
    if (!valid_channel(p, ch))
        return 0;
    psc_channel_t &c = p->channel[ch];
    int set = c.active & 1;
    if (!runnable(c))
        return 0;
    uint32_t e = c.address[set];
    if (e >= PSC_DMA_LIMIT) {
        c.bus_error = 1;
        log_printf(category(), 1, "DMA ch%d bus error: chain buffer $%08X >= $40000000", ch, e);
        return 0;
    }
    // A frame longer than the buffer is cut: stride 2048 and body offset 16 leave 2032 bytes.
    size_t room = stride > body_offset ? stride - body_offset : 0;
    memport_write_block(&p->port, e + body_offset, frame, std::min(frame_length, room));
    // The header goes in after the body, so it wins where the two overlap.
    memport_write_block(&p->port, e, header, header_length);
    c.address[set] = e + stride;
    c.count[set] -= 1;
    // DONE rises with each frame, so the guest can be interrupted while buffers remain; COMPLETED
    // waits for the last one.
    c.control[set] |= PSC_SET_DONE;
    log_printf(category(), 3, "DMA ch%d set %d: %d-byte frame into $%08X, %u buffers left", ch, set,
               (int)frame_length, e, c.count[set]);
    if (c.count[set])
        update_dma_irq(p);
    else
        complete_set(p, ch);
    return 1;
}

// ---- Setters ----------------------------------------------------------------------

void psc_set_drq(psc_t *p, psc_drq_fn fn, void *user)
{
    if (!p)
        return;
    p->drq = fn;
    p->drq_user = user;
}

void psc_set_scsi_kick(psc_t *p, psc_kick_fn fn, void *user)
{
    if (!p)
        return;
    p->scsi_kick = fn;
    p->scsi_kick_user = user;
}

void psc_set_scc_kick(psc_t *p, psc_kick_fn fn, void *user)
{
    if (!p)
        return;
    p->scc_kick = fn;
    p->scc_kick_user = user;
}

void psc_set_net_kick(psc_t *p, psc_kick_fn fn, void *user)
{
    if (!p)
        return;
    p->net_kick = fn;
    p->net_kick_user = user;
}

void psc_set_memport(psc_t *p, const memport_t *port)
{
    if (!p)
        return;
    // The port is copied, so the caller's struct need not outlive the call; NULL leaves an empty
    // port.
    p->port = port ? *port : memport_t{};
}

void psc_set_dsp_reset(psc_t *p, psc_dsp_reset_fn fn, void *user)
{
    if (!p)
        return;
    p->dsp_reset = fn;
    p->dsp_reset_user = user;
}

// ---- State ------------------------------------------------------------------------

uint32_t psc_via2_pending(const psc_t *p)
{
    return (p->via2_live | p->via2_latched) & 0x7F;
}

uint32_t psc_level_sources(const psc_t *p, int index)
{
    return p->level_ier[index] & (p->level_live[index] | p->level_latched[index]) & 0x7F;
}

// The highest level with an enabled source wins; VIA2 is level 2 and counts only when 3-6 are
// quiet. 0 means no interrupt.
int psc_ipl(const psc_t *p)
{
    for (int index = 3; index >= 0; index--)
        if (psc_level_sources(p, index))
            return 3 + index;
    return psc_via2_pending(p) & p->via2_ier ? 2 : 0;
}

namespace {

// The part's blocks in order: the same walk saves and restores.
template <typename Block>
void walk(psc_t *p, Block block)
{
    // The order and sizes here are the checkpoint format: the blocks are passed without names, so
    // a moved or resized field breaks saved states.
    block(&p->via2_live, 1);
    block(&p->via2_latched, 1);
    block(&p->via2_ier, 1);
    block(&p->slots, 1);
    block(p->level_live, 4);
    block(p->level_latched, 4);
    block(p->level_ier, 4);
    block(&p->reg800, 1);
    block(p->reg400, 4);
    block(p->sound, PSC_SOUND_BYTES);
    block(&p->position_cache, 4);
    block(&p->position_phase, 1);
    block(&p->dsp_overrun, 1);
    for (psc_channel_t &c : p->channel) {
        block(c.address, 8);
        block(c.count, 8);
        block(c.control, 2);
        block(&c.active, 1);
        block(&c.paused, 1);
        block(&c.irq_enable, 1);
        block(&c.bus_error, 1);
        block(&c.last_bit7, 1);
    }
}

}  // namespace

psc_t *psc_create(config_t *machine, checkpoint_t *stream)
{
    auto *p = static_cast<psc_t *>(std::calloc(1, sizeof(psc_t)));
    if (!p)
        return nullptr;
    p->machine = machine;
    if (stream) {
        walk(p, [&](void *data, size_t size) {
            ckpt_read(stream, data, size, nullptr, __FILE__, __LINE__);
        });
        // complete_set indexes the register sets with active unmasked, so a restored value must be
        // brought back to 0 or 1.
        for (psc_channel_t &c : p->channel)
            c.active &= 1;
    }
    p->node = psc_node_create(p);
    return p;
}

void psc_free(psc_t *p)
{
    if (!p)
        return;
    psc_node_free(p->node);
    std::free(p);
}

void psc_checkpoint_save(const psc_t *p, checkpoint_t *stream)
{
    if (!p)
        return;
    walk(const_cast<psc_t *>(p), [&](void *data, size_t size) {
        ckpt_write(stream, data, size, nullptr, __FILE__, __LINE__);
    });
}
