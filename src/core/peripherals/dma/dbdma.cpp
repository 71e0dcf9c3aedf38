// The DBDMA channel registers and the descriptor interpreter.
#include "core/peripherals/dma/dbdma.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/checkpoint.h"
#include "core/object/log.h"

namespace {

// Most descriptors one dbdma_run call executes. A program that branches to itself without ever
// stalling would otherwise hold the engine thread forever.
constexpr int kRunawayLimit = 4096;
// Size of the stack buffer in move_data, and so the most bytes a port function is handed in one
// call.
constexpr uint32_t kPiece = 512;
// RUN, PAUSE, DEAD and ACTIVE together. A channel runs when these four bits read exactly $8400:
// RUN and ACTIVE set, PAUSE and DEAD clear.
constexpr uint32_t kRunningMask = 0xCC00;

log_category_t *dbdma_log(void)
{
    static log_category_t *cat = log_category_get("dbdma");
    return cat;
}

// The level is tested first, so the arguments are not evaluated when the message is filtered out;
// keep side effects out of them.
#define DBDMA_LOG(level, ...)                                                                      \
    do {                                                                                           \
        if (log_level(dbdma_log()) >= (level))                                                     \
            log_printf(dbdma_log(), (level), __VA_ARGS__);                                         \
    } while (0)

// A descriptor as it lies in guest memory (little-endian fields).
struct descriptor_t {
    // Fields are assembled byte by byte, so the host's byte order does not matter. Command word
    // $3014 splits into command 3 (INPUT_LAST), interrupt field 1, branch field 1 and wait field
    // 0.
    uint8_t bytes[16];
    uint32_t req_count() const { return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8; }
    uint32_t command_word() const { return (uint32_t)bytes[2] | (uint32_t)bytes[3] << 8; }
    uint32_t command() const { return command_word() >> 12; }
    uint32_t wait_field() const { return command_word() & 3; }
    uint32_t branch_field() const { return command_word() >> 2 & 3; }
    uint32_t interrupt_field() const { return command_word() >> 4 & 3; }
    uint32_t le32(int at) const
    {
        return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
               (uint32_t)bytes[at + 3] << 24;
    }
    uint32_t address() const { return le32(4); }
    uint32_t cmd_dep() const { return le32(8); }
};

bool valid(const dbdma_t *e, int channel)
{
    return e && channel >= 0 && channel < e->count;
}

uint8_t port_status(const dbdma_t *e, int channel)
{
    const dbdma_port_t &p = e->ports[channel];
    return p.status ? p.status(p.context) : 0;
}

// The status register as the guest and the write-back see it.
uint32_t visible_status(const dbdma_t *e, int channel)
{
    // Device bits are ORed in at the moment of reading and are not stored in the channel, so a bit
    // the device drops disappears from the next read.
    uint32_t s = e->channels[channel].status;
    return (s & 0xFF00) | ((s | port_status(e, channel)) & 0xFF);
}

bool running(const dbdma_channel_t &c)
{
    return (c.status & kRunningMask) == (DBDMA_RUN | DBDMA_ACTIVE);
}

// A two-bit descriptor field against a select register.
bool condition(const dbdma_t *e, int channel, uint32_t select, uint32_t field)
{
    // Only bits set in the mask (16-23) are compared with the value (0-7). With select $00800080
    // and status $80 the condition holds, so field 1 gives true and field 2 false. A zero mask, as
    // after a reset, holds for any status: field 1 then acts like "always" and field 2 like
    // "never".
    uint32_t s = (e->channels[channel].status | port_status(e, channel)) & 0xFF;
    bool holds = (((select & 0xFF) ^ s) & (select >> 16 & 0xFF)) == 0;
    switch (field) {
    case 1:
        return holds;
    case 2:
        return !holds;
    case 3:
        return true;
    default:
        return false;
    }
}

descriptor_t fetch(const dbdma_t *e, uint32_t address)
{
    descriptor_t d;
    memport_read_block(&e->memport, address, d.bytes, sizeof d.bytes);
    return d;
}

// resCount, then the status with the device bits, at cmdptr + 12.
void write_status_word(dbdma_t *e, int channel, uint32_t res_count)
{
    // The address comes from cmdptr, so this has to run before step moves on to the next
    // descriptor.
    uint32_t s = visible_status(e, channel);
    uint8_t word[4] = {(uint8_t)res_count, (uint8_t)(res_count >> 8), (uint8_t)s,
                       (uint8_t)(s >> 8)};
    memport_write_block(&e->memport, e->channels[channel].cmdptr + 12, word, sizeof word);
}

// The descriptor's remaining count written back after a stop or flush.
void write_back_progress(dbdma_t *e, int channel)
{
    // The descriptor is fetched again because a control write arrives outside step. If the guest
    // has meanwhile lowered the count below the bytes already moved, the remainder is 0, not a
    // wrapped difference.
    descriptor_t d = fetch(e, e->channels[channel].cmdptr);
    uint32_t req = d.req_count();
    uint32_t done = e->channels[channel].progress;
    write_status_word(e, channel, req > done ? req - done : 0);
}

enum class moved { done, stopped };

// Moves the data of an OUTPUT or INPUT descriptor; done when it finished.
moved move_data(dbdma_t *e, int channel, const descriptor_t &d)
{
    // Progress lives in the channel, not in a local, so a stalled or yielding transfer resumes at
    // the same byte on the next run, even after a checkpoint.
    dbdma_channel_t &c = e->channels[channel];
    const dbdma_port_t &p = e->ports[channel];
    uint32_t command = d.command();
    bool output = command <= DBDMA_OUTPUT_LAST;
    uint32_t req = d.req_count();
    // The channel stays active here, so the same descriptor is tried again on the next run.
    if (output ? !p.output : !p.input) {
        DBDMA_LOG(1, "ch%d %s $%04X bytes with no device port — stalling", channel,
                  output ? "OUTPUT" : "INPUT", req);
        return moved::stopped;
    }
    // The allowance is per call, hence per descriptor. With burst 1024 and a count of 2048, two
    // pieces of 512 move, the run yields at progress 1024, and the next kick moves the rest.
    int64_t allowance = p.burst > 0 ? p.burst : INT64_MAX;
    uint8_t buffer[kPiece];
    bool ended = false;
    while (c.progress < req) {
        if (allowance == 0) {
            DBDMA_LOG(3, "ch%d yielding at %u/%u bytes (burst %d)", channel, c.progress, req,
                      p.burst);
            return moved::stopped;
        }
        uint32_t piece =
            (uint32_t)std::min<int64_t>({(int64_t)(req - c.progress), kPiece, allowance});
        uint32_t address = d.address() + c.progress;
        int32_t n;
        if (output) {
            memport_read_block(&e->memport, address, buffer, piece);
            n = p.output(p.context, buffer, (int32_t)piece);
        } else {
            n = p.input(p.context, buffer, (int32_t)piece);
        }
        // A negative result counts as nothing moved and one above the piece is cut to it, so
        // progress cannot pass the count and the copy to memory stays inside the buffer.
        uint32_t count = (uint32_t)std::clamp<int32_t>(n, 0, (int32_t)piece);
        if (!output && count)
            memport_write_block(&e->memport, address, buffer, count);
        c.progress += count;
        allowance -= count;
        // A short count means the device has no more room or data now. Output stalls; input first
        // asks whether the device's data ended here, in which case the descriptor completes with a
        // remainder.
        if (count < piece) {
            if (!output && p.input_end && p.input_end(p.context)) {
                DBDMA_LOG(3, "ch%d input ended by the device at %u/%u bytes", channel, c.progress,
                          req);
                ended = true;
                break;
            }
            DBDMA_LOG(3, "ch%d stalled at %u/%u bytes", channel, c.progress, req);
            return moved::stopped;
        }
    }
    // A completely filled input also calls input_end, but the answer changes nothing because the
    // descriptor is done either way. The ended flag prevents a second call after a short end, and
    // an empty descriptor makes none.
    if (!output && req > 0 && !ended && p.input_end)
        p.input_end(p.context);
    // Reached only once the port has accepted every byte, so a stall delays the call until the
    // descriptor really finishes.
    if (command == DBDMA_OUTPUT_LAST && p.output_last)
        p.output_last(p.context);
    return moved::done;
}

// STORE_QUAD and LOAD_QUAD.
void quad(dbdma_t *e, int channel, descriptor_t &d)
{
    dbdma_channel_t &c = e->channels[channel];
    uint32_t req = d.req_count();
    // Sizes 1 and 2 are kept; any other count, such as 3 or 8, becomes 4.
    uint32_t size = req == 1 || req == 2 ? req : 4;
    if (size != req)
        DBDMA_LOG(2, "ch%d quad with reqCount $%04X treated as 4 bytes", channel, req);
    if (d.command() == DBDMA_STORE_QUAD) {
        memport_write_block(&e->memport, d.address(), d.bytes + 8, size);
    } else {
        // Zeroed first because all four bytes go back into the descriptor: a one-byte load of $5A
        // leaves 5A 00 00 00 at cmdptr + 8.
        uint8_t field[4] = {};
        memport_read_block(&e->memport, d.address(), field, size);
        std::memcpy(d.bytes + 8, field, sizeof field);
        memport_write_block(&e->memport, c.cmdptr + 8, field, sizeof field);
    }
    if (condition(e, channel, c.branch_sel, d.branch_field()))
        DBDMA_LOG(2, "ch%d branch modifier on a quad command ignored", channel);
}

void interrupt_step(dbdma_t *e, int channel, const descriptor_t &d, uint32_t at)
{
    // The address is passed in because for most commands cmdptr has already moved on when this
    // runs. The handler therefore sees the status word written and the channel at its next
    // descriptor.
    if (!condition(e, channel, e->channels[channel].intr_sel, d.interrupt_field()))
        return;
    DBDMA_LOG(3, "ch%d interrupt at $%08X", channel, at);
    if (e->irq)
        e->irq(e->irq_context, channel);
}

// One descriptor; false when the run must end here (the channel may still run).
bool step(dbdma_t *e, int channel)
{
    // The order is execute, wait, write status, advance, interrupt. Returning false leaves cmdptr
    // where it is, so the next run comes back to this descriptor.
    dbdma_channel_t &c = e->channels[channel];
    uint32_t at = c.cmdptr;
    descriptor_t d = fetch(e, at);
    uint32_t command = d.command();
    // A parked channel has already executed its command; skipping this part keeps the data from
    // being moved twice.
    if (!c.waiting) {
        switch (command) {
        case DBDMA_OUTPUT_MORE:
        case DBDMA_OUTPUT_LAST:
        case DBDMA_INPUT_MORE:
        case DBDMA_INPUT_LAST:
            if (move_data(e, channel, d) == moved::stopped)
                return false;
            break;
        case DBDMA_STORE_QUAD:
        case DBDMA_LOAD_QUAD:
            quad(e, channel, d);
            break;
        case DBDMA_NOP:
            break;
        case DBDMA_STOP:
            // RUN stays set and cmdptr stays on the STOP. A later WAKE sets ACTIVE again and
            // fetches the same address, where the guest may have put a new command. The true
            // result is harmless to the loop, which ends because the channel is no longer running.
            c.status &= ~DBDMA_ACTIVE;
            c.progress = 0;
            DBDMA_LOG(3, "ch%d STOP at $%08X", channel, at);
            interrupt_step(e, channel, d, at);
            return true;
        default:
            DBDMA_LOG(1, "ch%d reserved command %u at $%08X — channel dead", channel, command, at);
            // DEAD is set before the write-back so that the guest finds it in the descriptor's
            // status word.
            c.status = (c.status | DBDMA_DEAD) & ~DBDMA_ACTIVE;
            write_status_word(e, channel, 0);
            interrupt_step(e, channel, d, at);
            return true;
        }
    } else if (command == DBDMA_STOP || command > DBDMA_STOP) {
        // The guest replaced the descriptor under a parked channel: it
        // runs again as what it now is.
        c.waiting = 0;
        // This recurses once at most, since waiting is now clear.
        return step(e, channel);
    }

    if (running(c)) {
        // The channel waits while the condition is true, not until it is. Nothing polls it: after
        // its status bits change, the device has to kick the channel for the test to be repeated.
        if (condition(e, channel, c.wait_sel, d.wait_field())) {
            if (!c.waiting) {
                uint32_t s = (c.status | port_status(e, channel)) & 0xFF;
                DBDMA_LOG(3, "ch%d waiting at $%08X (w=%u devstat=$%02X)", channel, at,
                          d.wait_field(), s);
            }
            c.waiting = 1;
            return false;
        }
        c.waiting = 0;
    }

    bool taken = false;
    if (command <= DBDMA_INPUT_LAST || command == DBDMA_NOP) {
        taken = condition(e, channel, c.branch_sel, d.branch_field());
        // BT is settled before the write-back so that the status word in memory already tells
        // whether the branch was taken.
        c.status = taken ? c.status | DBDMA_BT : c.status & ~DBDMA_BT;
        uint32_t req = d.req_count();
        // An input of $200 bytes that the device ended after $1C0 reports $40 left.
        uint32_t left = command == DBDMA_NOP || c.progress >= req ? 0 : req - c.progress;
        write_status_word(e, channel, left);
    } else {
        write_status_word(e, channel, 0);
    }
    // The branch target is the descriptor's cmdDep word; otherwise the program goes on 16 bytes
    // further.
    c.cmdptr = taken ? d.cmd_dep() : at + 16;
    c.progress = 0;
    interrupt_step(e, channel, d, at);
    return true;
}

}  // namespace

dbdma_t *dbdma_init(checkpoint_t *stream, int count)
{
    auto *e = static_cast<dbdma_t *>(std::calloc(1, sizeof(dbdma_t)));
    if (!e) {
        log_printf(dbdma_log(), 0, "Error: out of memory allocating the DBDMA engine");
        return nullptr;
    }
    e->count = std::clamp(count, 0, DBDMA_CHANNELS);
    // The records are bare and carry no count, so it must match the one used when saving. Ports,
    // memory hooks and the interrupt callback are not in them and have to be set again; a restored
    // active channel moves only at the next kick or control write.
    if (stream)
        for (int i = 0; i < e->count; i++)
            ckpt_read(stream, &e->channels[i], sizeof(dbdma_channel_t), nullptr, __FILE__,
                      __LINE__);
    return e;
}

void dbdma_delete(dbdma_t *engine)
{
    std::free(engine);
}

void dbdma_checkpoint(dbdma_t *engine, checkpoint_t *stream)
{
    if (!engine || !stream)
        return;
    for (int i = 0; i < engine->count; i++)
        ckpt_write(stream, &engine->channels[i], sizeof(dbdma_channel_t), nullptr, __FILE__,
                   __LINE__);
}

void dbdma_reset(dbdma_t *engine)
{
    // The devices' stopped callbacks are not called, so a port that queues bytes has to be emptied
    // separately.
    if (engine)
        std::memset(engine->channels, 0, sizeof engine->channels);
}

void dbdma_set_memport(dbdma_t *engine, const memport_t *port)
{
    if (engine)
        engine->memport = port ? *port : memport_t{};
}

void dbdma_set_irq_callback(dbdma_t *engine, dbdma_irq_fn callback, void *context)
{
    if (!engine)
        return;
    engine->irq = callback;
    engine->irq_context = context;
}

void dbdma_attach(dbdma_t *engine, int channel, const dbdma_port_t *port)
{
    if (engine && channel >= 0 && channel < DBDMA_CHANNELS)
        engine->ports[channel] = port ? *port : dbdma_port_t{};
}

uint32_t dbdma_read(dbdma_t *engine, int channel, uint32_t offset)
{
    if (!valid(engine, channel))
        return 0;
    const dbdma_channel_t &c = engine->channels[channel];
    offset &= ~3u;
    DBDMA_LOG(4, "ch%d rd +$%02X (status $%04X cmdptr $%08X)", channel, offset, c.status, c.cmdptr);
    switch (offset) {
    case 0x00:
    case 0x04:
        return visible_status(engine, channel);
    case 0x0C:
        return c.cmdptr;
    case 0x10:
        return c.intr_sel;
    case 0x14:
        return c.branch_sel;
    case 0x18:
        return c.wait_sel;
    default:
        DBDMA_LOG(3, "ch%d read of unimplemented reg +$%02X", channel, offset);
        return 0;
    }
}

static void control_write(dbdma_t *e, int channel, uint32_t value)
{
    dbdma_channel_t &c = e->channels[channel];
    uint32_t m = value >> 16, d = value & 0xFFFF, old = c.status;
    // The upper half selects bits and the lower half gives their values; unselected bits keep
    // theirs. $F0FF keeps a write from setting DEAD, ACTIVE or BT. Writing $80008000 to an idle
    // channel gives $8000, to which the start below adds ACTIVE for $8400.
    c.status = ((m & d & 0xF0FF) | (old & (~m | d))) & 0xFFFF;
    DBDMA_LOG(3, "ch%d control $%08X: status $%04X -> $%04X", channel, value, old, c.status);
    // Only the 0 to 1 change of RUN starts afresh; writing RUN again to a running channel leaves
    // its progress and wait state alone.
    if (!(old & DBDMA_RUN) && (c.status & DBDMA_RUN)) {
        c.status = (c.status & ~DBDMA_DEAD) | DBDMA_ACTIVE;
        c.progress = 0;
        c.waiting = 0;
    } else if ((old & DBDMA_RUN) && !(c.status & DBDMA_RUN)) {
        // The remainder has to reach memory before progress is cleared, as it is computed from it.
        if (c.progress && memport_present(&e->memport))
            write_back_progress(e, channel);
        c.status &= ~(DBDMA_DEAD | DBDMA_ACTIVE);
        c.progress = 0;
        c.waiting = 0;
        const dbdma_port_t &p = e->ports[channel];
        // Called last, so the device finds the channel already stopped with its progress reset.
        if (p.stopped)
            p.stopped(p.context);
    }
    // WAKE and FLUSH act as one-time requests: each is carried out and then cleared from the
    // status.
    if (c.status & DBDMA_WAKE) {
        c.status &= ~DBDMA_WAKE;
        if (c.status & DBDMA_RUN)
            c.status |= DBDMA_ACTIVE;
    }
    if (c.status & DBDMA_FLUSH) {
        if (c.progress) {
            write_back_progress(e, channel);
        } else if ((c.status & DBDMA_ACTIVE) && memport_present(&e->memport)) {
            descriptor_t desc = fetch(e, c.cmdptr);
            // Matches commands 2 and 3, the two inputs. With nothing moved yet, a flush reports
            // the whole count as remaining, so the guest reads a current word; other commands are
            // left untouched.
            if ((desc.le32(0) & 0xE0000000u) == 0x20000000u)
                write_status_word(e, channel, desc.req_count());
        }
        c.status &= ~DBDMA_FLUSH;
    }
    // Harmless for a channel that is not running, and when the write came from a callback inside a
    // run, the busy flag turns it away and the outer loop sees the new status.
    dbdma_run(e, channel);
}

void dbdma_write(dbdma_t *engine, int channel, uint32_t offset, uint32_t value)
{
    if (!valid(engine, channel))
        return;
    dbdma_channel_t &c = engine->channels[channel];
    offset &= ~3u;
    DBDMA_LOG(4, "ch%d wr +$%02X = $%08X (status $%04X)", channel, offset, value, c.status);
    switch (offset) {
    case 0x00:
        control_write(engine, channel, value);
        return;
    case 0x0C:
        // While the channel is active the pointer belongs to the interpreter; moving it would pair
        // the current progress with another descriptor.
        if (c.status & DBDMA_ACTIVE) {
            DBDMA_LOG(1, "ch%d cmdptr write $%08X ignored while running", channel, value);
            return;
        }
        c.cmdptr = value;
        c.progress = 0;
        c.waiting = 0;
        return;
    case 0x10:
        c.intr_sel = value & 0x00FF00FF;
        return;
    case 0x14:
        c.branch_sel = value & 0x00FF00FF;
        return;
    case 0x18:
        c.wait_sel = value & 0x00FF00FF;
        return;
    default:
        DBDMA_LOG(2, "ch%d write of unimplemented reg +$%02X = $%08X", channel, offset, value);
        return;
    }
}

void dbdma_kick(dbdma_t *engine, int channel)
{
    dbdma_run(engine, channel);
}

void dbdma_run(dbdma_t *engine, int channel)
{
    // A port or interrupt callback may kick its own channel. The nested call returns at once and
    // the outer loop carries on, so a descriptor is not executed inside itself.
    if (!valid(engine, channel) || engine->busy[channel])
        return;
    engine->busy[channel] = 1;
    dbdma_channel_t &c = engine->channels[channel];
    if (!memport_present(&engine->memport)) {
        DBDMA_LOG(1, "ch%d activated with no memory hooks", channel);
        engine->busy[channel] = 0;
        return;
    }
    // Status is tested before every descriptor, so a STOP, an error or a callback that clears RUN
    // ends the loop.
    for (int n = 0; running(c); n++) {
        if (n == kRunawayLimit) {
            DBDMA_LOG(1,
                      "ch%d runaway program (no data command or WAIT in %d commands) — parking "
                      "until next kick",
                      channel, kRunawayLimit);
            // The channel stays active with cmdptr on the next descriptor, and a later kick
            // continues there with a fresh limit.
            break;
        }
        if (!step(engine, channel))
            break;
    }
    engine->busy[channel] = 0;
}

bool dbdma_is_running(const dbdma_t *engine, int channel)
{
    return valid(engine, channel) && running(engine->channels[channel]);
}

bool dbdma_in_transfer(const dbdma_t *engine, int channel)
{
    // A channel stalled in the middle of its data gives false here, since only the wait step sets
    // waiting.
    return dbdma_is_running(engine, channel) && engine->channels[channel].waiting;
}
