// The Apple Sound Chip. One scheduler event per output sample drives both
// FIFO playback and the wavetable synthesiser; the samples are staged and
// handed to the audio sink 64 at a time.

#include "core/peripherals/sound/asc.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/sound.h"
#include "core/scheduler/scheduler.h"

namespace {

// Emulates the chip's registers, its sound RAM and its sample clock. Guest accesses end up as
// single bytes in read_byte and write_byte, and in mode 1 a write to RAM becomes a push into one
// of two FIFOs. While the mode is 1 or 2, tick makes one sample, stages it and schedules itself
// again, so sound starts and stops by scheduling or cancelling that event. Half-empty and
// overflowing FIFOs set bits in fifo_status, and set_line passes level changes to the interrupt
// callback. The first ASC_SAVED bytes of asc_t form the checkpoint and are also what asc_reset
// clears, apart from the version.
constexpr const char *kSavedType = "asc_t";
constexpr uint32_t kNsPerSecond = 1000000000u;
constexpr uint32_t kFifoHalf = 512;
// Indexed by the low two bits of the clock rate register, so 0 and 1 select the same rate. An
// entry must not be zero, because schedule_tick divides by it.
constexpr uint32_t kRates[4] = {22257, 22257, 22050, 44100};

// Status bits per FIFO: half empty, full (empty in always-on mode).
constexpr uint8_t kHalfBit[2] = {0x01, 0x04};
constexpr uint8_t kFullBit[2] = {0x02, 0x08};

log_category_t *category()
{
    static log_category_t *cat = log_category_get("asc");
    return cat;
}

bool playing(uint8_t mode)
{
    return mode == 1 || mode == 2;
}

// The callback sees changes of level and no repeats. irq_line is kept up to date even when no
// callback is installed.
void set_line(asc_t *a, int level)
{
    uint8_t line = level ? 1 : 0;
    if (line == a->irq_line)
        return;
    a->irq_line = line;
    if (a->irq)
        a->irq(a->irq_user, line);
}

// ORs status bits in; the line follows the status when a bit was new.
void raise_status(asc_t *a, uint8_t bits)
{
    if ((a->fifo_status | bits) == a->fifo_status)
        return;
    a->fifo_status |= bits;
    set_line(a, a->fifo_status != 0);
}

// The top three bits of the volume register give a level from 0 to 7, and the level at the moment
// of the flush applies to the whole batch.
void flush(asc_t *a)
{
    int n = a->staged_count;
    if (n <= 0)
        return;
    for (int i = 0; i < n; i++) {
        int32_t v = a->staging[i];
        // Computed in 32 bits because -32768 has no positive counterpart in 16.
        int32_t m = v < 0 ? -v : v;
        if (m > a->peak)
            a->peak = m;
    }
    a->frames_total += (uint64_t)n;
    audio_sink_capture(a->staging, n, a->volume >> 5);
    a->staged_count = 0;
}

void tick(void *owner, uint64_t);

// Whole nanoseconds fall short of the true period, so the remainder is carried over. At 22257 Hz
// the division gives 44929 ns with 15247 left. The first delay is 44929; then 15247 + 15247 =
// 30494 exceeds the rate, the delay becomes 44930 and 8237 is carried on. Without the carry the
// sound would run slightly fast.
void schedule_tick(asc_t *a)
{
    if (!a->scheduler)
        return;
    uint32_t rate = asc_rate(a);
    uint64_t delay = kNsPerSecond / rate;
    a->ns_remainder += (int32_t)(kNsPerSecond % rate);
    if (a->ns_remainder >= (int32_t)rate) {
        a->ns_remainder -= (int32_t)rate;
        delay++;
    }
    scheduler_schedule(a->scheduler, tick, a, 0, 0, delay, false);
}

void start_clock(asc_t *a)
{
    if (!a->scheduler)
        return;
    // Cancelling first leaves one pending tick. A second one would go on rescheduling itself and
    // double the sample rate.
    scheduler_cancel(a->scheduler, tick, a);
    schedule_tick(a);
}

void stop_clock(asc_t *a)
{
    if (a->scheduler)
        scheduler_cancel(a->scheduler, tick, a);
}

// Reaching 512 bytes arms the half-empty interrupt. A byte that meets a full FIFO is dropped and
// raises the full bit, which is not raised again until the status has been cleared.
void fifo_push(asc_t *a, int ch, uint8_t byte)
{
    if (a->count[ch] < ASC_FIFO_SIZE) {
        a->ram[ch * ASC_FIFO_SIZE + a->write_index[ch]] = byte;
        a->write_index[ch] = (uint16_t)((a->write_index[ch] + 1) % ASC_FIFO_SIZE);
        a->count[ch]++;
        if (a->count[ch] >= kFifoHalf)
            a->armed[ch] = 1;
    } else if (!(a->fifo_status & kFullBit[ch])) {
        log_printf(category(), 1, "fifo_push: channel %d overflow, setting full IRQ", ch);
        raise_status(a, kFullBit[ch]);
    }
    // Per byte: the level test stays inline so a quiet log costs nothing.
    if (log_level(category()) >= 4)
        log_printf(category(), 4, "fifo push ch%d byte=0x%02X count=%d", ch, byte, a->count[ch]);
}

// One FIFO's byte for this sample; above_half tells whether it held more than
// half before the pop.
uint8_t fifo_pop(asc_t *a, int ch, bool *above_half)
{
    *above_half = false;
    // An empty FIFO repeats its last byte, which holds the output level steady instead of making
    // it jump.
    if (a->count[ch] == 0)
        return a->last_byte[ch];
    *above_half = a->count[ch] > kFifoHalf;
    uint8_t byte = a->ram[ch * ASC_FIFO_SIZE + a->read_index[ch]];
    a->read_index[ch] = (uint16_t)((a->read_index[ch] + 1) % ASC_FIFO_SIZE);
    a->count[ch]--;
    a->last_byte[ch] = byte;
    return byte;
}

void tick(void *owner, uint64_t)
{
    auto *a = static_cast<asc_t *>(owner);
    // Returning without scheduling ends the chain of ticks.
    if (!playing(a->mode))
        return;
    int32_t left, right;
    if (a->mode == 1) {
        bool above[2];
        uint8_t bytes[2];
        for (int ch = 0; ch < 2; ch++)
            bytes[ch] = fifo_pop(a, ch, &above[ch]);
        uint8_t bits = 0;
        for (int ch = 0; ch < 2; ch++) {
            // The interrupt fires at the pop that finds 512 bytes or fewer. With 513 queued, the
            // first pop leaves it armed and the second, from 512 to 511, fires. Disarming keeps it
            // from firing on later samples until a push finds the FIFO half full again.
            if (a->armed[ch] && !above[ch]) {
                a->armed[ch] = 0;
                bits |= kHalfBit[ch];
            }
        }
        if (bits)
            raise_status(a, bits);
        // Samples are unsigned with 128 as silence: 0x80 gives 0, 0xFF gives 32512 and 0x00 gives
        // -32768.
        left = (bytes[0] - 128) * 256;
        // Without the stereo bit the right side repeats FIFO A, although FIFO B was popped all the
        // same.
        right = (a->control & 0x02) ? (bytes[1] - 128) * 256 : left;
    } else {
        uint8_t voice[4];
        for (int v = 0; v < 4; v++) {
            // Voice v loops over its own 512 bytes of RAM. Bits 15 to 23 of the phase pick the
            // byte, so an increment of 0x8000 moves on one byte per sample and 0x4000 plays each
            // byte twice. The 24-bit wrap takes the index from 511 back to 0.
            voice[v] = a->ram[v * 512 + ((a->phase[v] >> 15) & 511)];
            a->phase[v] = (a->phase[v] + a->incr[v]) & 0xFFFFFF;
        }
        // Two voices sum to between 0 and 510, so the result lies between -32768 and 32512 and
        // fits 16 bits.
        left = (voice[0] + voice[1] - 256) * 128;
        right = (voice[2] + voice[3] - 256) * 128;
    }
    // Without mono_mix the right side is computed but does not reach the output.
    int32_t out = a->mono_mix ? (left + right) >> 1 : left;
    a->staging[a->staged_count++] = (int16_t)out;
    if (a->staged_count == ASC_STAGE)
        flush(a);
    schedule_tick(a);
}

// ---- Registers ----------------------------------------------------------------

uint8_t status_bits(const asc_t *a)
{
    // An always-on chip adds the present FIFO levels to the latched bits. They return on the next
    // read as long as the FIFO stays low: two empty FIFOs read as 0x0F.
    uint8_t bits = a->fifo_status;
    if (a->always_on) {
        for (int ch = 0; ch < 2; ch++) {
            if (a->count[ch] < kFifoHalf)
                bits |= kHalfBit[ch];
            if (a->count[ch] == 0)
                bits |= kFullBit[ch];
        }
    }
    return bits;
}

// The voice registers: $810 + 8v holds the phase, $814 + 8v the increment,
// most significant byte first; byte 0 is above the 24 bits.
uint32_t *voice_reg(asc_t *a, uint32_t offset, int *byte, const char **what)
{
    // Callers pass offsets from 0x810 to 0x82F, which keeps v between 0 and 3. Offset 0x81D is 13
    // past the base: voice 1, bit 2 set for the increment, and byte 1, which holds bits 16 to 23.
    uint32_t rel = offset - 0x810;
    int v = (int)(rel / 8);
    bool is_incr = rel & 4;
    *byte = (int)(rel & 3);
    if (what)
        *what = is_incr ? "incr" : "phase";
    return is_incr ? &a->incr[v] : &a->phase[v];
}

uint8_t read_byte(asc_t *a, uint32_t offset, bool peek)
{
    // RAM reads return the stored byte in any mode and do not pop a FIFO.
    if (offset < ASC_RAM_SIZE) {
        if (!peek && log_level(category()) >= 4)
            log_printf(category(), 4, "read ram[0x%03X] = 0x%02X", offset, a->ram[offset]);
        return a->ram[offset];
    }
    switch (offset) {
    case 0x800:
        return a->version;
    case 0x801:
        return a->mode;
    case 0x802:
        return a->control;
    case 0x803:
        return a->fifo_mode;
    case 0x805:
        return a->wave_control;
    case 0x806:
        return a->volume;
    case 0x807:
        return a->clock_rate;
    case 0x80A:
        return a->play_rec_a;
    case 0x80B:
        return a->play_rec_b;
    case 0x80F:
        return a->reg_80f;
    case 0x804: {
        // The value is taken before the clear. Reading acknowledges the interrupt and lowers the
        // line, while a peek leaves both as they are.
        uint8_t bits = status_bits(a);
        if (!peek) {
            a->fifo_status = 0;
            if (a->irq_line)
                set_line(a, 0);
            log_printf(category(), 3, "read fifo_irq_status = 0x%02X (cleared)", bits);
        }
        return bits;
    }
    default:
        break;
    }
    if (offset >= 0x810 && offset < 0x830) {
        int byte;
        uint32_t *reg = voice_reg(a, offset, &byte, nullptr);
        return byte == 0 ? 0 : (uint8_t)(*reg >> (8 * (3 - byte)));
    }
    if (!peek)
        log_printf(category(), 2, "read unknown addr 0x%03X", offset);
    return 0;
}

void write_mode(asc_t *a, uint8_t value)
{
    log_printf(category(), 2, "mode = %d", value);
    uint8_t before = a->mode;
    // An always-on chip stays in mode 1 whatever the guest writes.
    a->mode = a->always_on ? 1 : value;
    // A switch between modes 1 and 2 leaves the clock running. On stopping, the partial batch is
    // flushed because no later tick would do it.
    if (!playing(before) && playing(a->mode)) {
        start_clock(a);
    } else if (playing(before) && !playing(a->mode)) {
        stop_clock(a);
        flush(a);
    }
}

void write_clock_rate(asc_t *a, uint8_t value)
{
    log_printf(category(), 3, "clock_rate = %d", value);
    if (((value ^ a->clock_rate) & 3) == 0) {
        a->clock_rate = value;
        return;
    }
    // The staged samples were made at the old rate, so they leave before the rate changes.
    // Restarting the clock then replaces the pending tick, whose delay was worked out for the old
    // rate.
    flush(a);
    a->clock_rate = value;
    set_rate(asc_rate(a));
    if (playing(a->mode))
        start_clock(a);
}

void write_byte(asc_t *a, uint32_t offset, uint8_t value)
{
    if (offset < ASC_RAM_SIZE) {
        // In FIFO mode the address picks the FIFO and nothing more: the lower half of RAM feeds A,
        // the upper half B. In other modes the byte lands where it is written, which is how
        // wavetables are loaded.
        if (a->mode == 1) {
            fifo_push(a, offset < ASC_FIFO_SIZE ? 0 : 1, value);
        } else {
            a->ram[offset] = value;
            if (log_level(category()) >= 4)
                log_printf(category(), 4, "write ram[0x%03X] = 0x%02X", offset, value);
        }
        return;
    }
    switch (offset) {
    case 0x800:
        log_printf(category(), 3, "write to read-only VERSION register ignored");
        return;
    case 0x801:
        write_mode(a, value);
        return;
    case 0x802:
        a->control = value;
        log_printf(category(), 3, "control = 0x%02X (stereo=%d)", value, (value >> 1) & 1);
        return;
    case 0x803: {
        // The FIFOs are cleared when bit 7 goes from 0 to 1. Writing 0x80 twice clears once; a
        // value with bit 7 clear must come between to clear again.
        bool clear = (value & 0x80) && !(a->fifo_mode & 0x80);
        a->fifo_mode = value;
        if (clear) {
            // Disarming as well keeps the emptied FIFOs from reporting half empty on the next
            // tick.
            for (int ch = 0; ch < 2; ch++)
                a->write_index[ch] = a->read_index[ch] = a->count[ch] = a->armed[ch] = 0;
            log_printf(category(), 2, "fifo_clear: resetting both FIFOs");
        }
        return;
    }
    case 0x804:
        // A write replaces the latched bits and the line follows, so a nonzero value raises the
        // interrupt and zero withdraws it.
        a->fifo_status = value;
        log_printf(category(), 3, "write fifo_irq_status = 0x%02X", value);
        set_line(a, value != 0);
        return;
    case 0x805:
        a->wave_control = value;
        log_printf(category(), 3, "wave_control = 0x%02X", value);
        return;
    case 0x806:
        a->volume = value;
        log_printf(category(), 3, "volume = 0x%02X (level=%d)", value, value >> 5);
        return;
    case 0x807:
        write_clock_rate(a, value);
        return;
    case 0x80A:
        a->play_rec_a = value;
        log_printf(category(), 3, "play_rec_a = 0x%02X", value);
        return;
    case 0x80B:
        a->play_rec_b = value;
        log_printf(category(), 3, "play_rec_b = 0x%02X", value);
        return;
    case 0x80F:
        a->reg_80f = value;
        return;
    default:
        break;
    }
    if (offset >= 0x810 && offset < 0x830) {
        int byte;
        const char *what;
        uint32_t *reg = voice_reg(a, offset, &byte, &what);
        // Byte 1 shifts by 16 and byte 3 by 0. Byte 0 shifts by 24, and the 24-bit mask then drops
        // it.
        int shift = 8 * (3 - byte);
        *reg = ((*reg & ~(0xFFu << shift)) | (uint32_t)value << shift) & 0xFFFFFF;
        log_printf(category(), 3, "wave voice %d %s byte %d = 0x%02X (val=0x%06X)",
                   (int)((offset - 0x810) / 8), what, byte, value, *reg);
        return;
    }
    log_printf(category(), 2, "write unknown addr 0x%03X = 0x%02X", offset, value);
}

asc_t *self(void *data)
{
    return static_cast<asc_t *>(data);
}

uint8_t h_read8(void *d, uint32_t o)
{
    return read_byte(self(d), o, false);
}
uint16_t h_read16(void *d, uint32_t o)
{
    // The high byte is read in a statement of its own, because a read can clear the status
    // register and the order has to be fixed.
    uint8_t hi = read_byte(self(d), o, false);
    return (uint16_t)(hi << 8 | read_byte(self(d), o + 1, false));
}
uint32_t h_read32(void *d, uint32_t o)
{
    return (uint32_t)h_read16(d, o) << 16 | h_read16(d, o + 2);
}
void h_write8(void *d, uint32_t o, uint8_t v)
{
    write_byte(self(d), o, v);
}
// In FIFO mode a word is two samples, pushed high byte first, and h_write32 queues four.
void h_write16(void *d, uint32_t o, uint16_t v)
{
    write_byte(self(d), o, (uint8_t)(v >> 8));
    write_byte(self(d), o + 1, (uint8_t)v);
}
void h_write32(void *d, uint32_t o, uint32_t v)
{
    h_write16(d, o, (uint16_t)(v >> 16));
    h_write16(d, o + 2, (uint16_t)v);
}
uint8_t h_peek8(void *d, uint32_t o)
{
    return read_byte(self(d), o, true);
}

// ---- The `sound` node and the `asc` class ----------------------------------------

uint32_t ops_rate(void *u)
{
    return asc_rate(self(u));
}
uint32_t ops_volume(void *u)
{
    return self(u)->volume >> 5;
}
bool ops_muted(void *u)
{
    // Volumes below 32 give level 0 after the shift by 5.
    return self(u)->volume < 32 || self(u)->mode == 0;
}
bool ops_out_enabled(void *u)
{
    return self(u)->mode != 0;
}
bool ops_in_enabled(void *)
{
    return false;
}
uint64_t ops_frames(void *u)
{
    return self(u)->frames_total;
}
int64_t ops_peak(void *u)
{
    return self(u)->peak;
}
uint64_t ops_overruns(void *)
{
    return 0;
}

// m->user is a byte offset into asc_t, so this getter suits uint8_t fields only.
void get_u8(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    *out = val_uint(1, static_cast<const uint8_t *>(obj_data(node))[m->user]);
}
void get_count(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    *out = val_uint(4, self(obj_data(node))->count[m->user]);
}
void get_armed(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    *out = val_bool(self(obj_data(node))->armed[m->user]);
}

// fifo_irq_status shows the latched byte itself, without the level bits that status_bits adds on
// an always-on chip.
constexpr obj_member_t asc_members[] = {
    obj_attr("mode", "Chip mode (0 = off, 1 = FIFO, 2 = wavetable)", VK_UINT, 1, get_u8, nullptr,
             offsetof(asc_t, mode)),
    obj_attr("fifo_count_a", "Bytes currently in FIFO A (debug view, no side effects)", VK_UINT, 4,
             get_count, nullptr, 0),
    obj_attr("fifo_count_b", "Bytes currently in FIFO B (debug view, no side effects)", VK_UINT, 4,
             get_count, nullptr, 1),
    obj_attr("fifo_irq_status", "FIFO IRQ status flags without the read-clears side effect",
             VK_UINT, 1, get_u8, nullptr, offsetof(asc_t, fifo_status)),
    obj_attr("fifo_armed_a",
             "Half-empty latch armed for FIFO A (filled above half since last fire)", VK_BOOL, 1,
             get_armed, nullptr, 0),
    obj_attr("fifo_armed_b",
             "Half-empty latch armed for FIFO B (filled above half since last fire)", VK_BOOL, 1,
             get_armed, nullptr, 1),
};

const obj_class_t asc_class = {
    .name = "asc",
    .members = asc_members,
    .count = sizeof asc_members / sizeof asc_members[0],
    .doc = nullptr,
};

void via_line(void *user, int level)
{
    // CB1 is active low: a raised ASC line pulls it down.
    via_set_control_line(static_cast<via_t *>(user), 1, 0, level ? 0 : 1);
}

}  // namespace

// The block is saved as raw bytes, so its layout is the checkpoint format. handlers has to lie
// behind it, or a restore or reset would overwrite the function pointers.
static_assert(offsetof(asc_t, version) == 2048 && offsetof(asc_t, ns_remainder) == 2056 &&
                  offsetof(asc_t, play_rec_a) == 2060 && offsetof(asc_t, phase) == 2064 &&
                  offsetof(asc_t, incr) == 2080 && offsetof(asc_t, write_index) == 2096 &&
                  offsetof(asc_t, read_index) == 2100 && offsetof(asc_t, count) == 2104 &&
                  offsetof(asc_t, armed) == 2108 && offsetof(asc_t, irq_line) == 2110 &&
                  offsetof(asc_t, last_byte) == 2111 && offsetof(asc_t, handlers) >= ASC_SAVED,
              "the checkpoint block is the record's first 2120 bytes");

uint32_t asc_rate(const asc_t *asc)
{
    return kRates[asc->clock_rate & 3];
}

asc_t *asc_init(memory_t *map, scheduler_t *scheduler, checkpoint_t *stream)
{
    auto *a = static_cast<asc_t *>(std::calloc(1, sizeof(asc_t)));
    if (!a) {
        log_printf(category(), 0, "Error: out of memory constructing the ASC");
        return nullptr;
    }
    // 0x80 is the silent level, which an empty FIFO puts out until its first byte arrives.
    a->last_byte[0] = a->last_byte[1] = 0x80;
    a->handlers.read8 = h_read8;
    a->handlers.read16 = h_read16;
    a->handlers.read32 = h_read32;
    a->handlers.write8 = h_write8;
    a->handlers.write16 = h_write16;
    a->handlers.write32 = h_write32;
    a->handlers.peek8 = h_peek8;
    a->scheduler = scheduler;
    if (map) {
        a->map = map;
        memory_map_add(map, 0, ASC_WINDOW_SIZE, "ASC", &a->handlers, a);
    }
    if (stream) {
        // Indices and counts address the 2 KB of RAM: a corrupt block must not
        // reach past it.
        auto fits = [](const asc_t &saved) {
            bool sane = true;
            // An index must stay below the FIFO size, but a count may equal it, which means a full
            // FIFO.
            for (int ch = 0; ch < 2; ch++)
                sane &= saved.write_index[ch] < ASC_FIFO_SIZE &&
                        saved.read_index[ch] < ASC_FIFO_SIZE && saved.count[ch] <= ASC_FIFO_SIZE;
            if (!sane)
                log_printf(category(), 0,
                           "Error: ASC checkpoint holds FIFO indices beyond the sound RAM; "
                           "refusing the restore");
            return sane;
        };
        ckpt_restore_record(stream, a, ASC_SAVED, kSavedType, fits, __FILE__, __LINE__);
    }
    if (scheduler)
        scheduler_register_event_type(scheduler, "asc", a, "fifo_drain", tick);
    // Opened after the restore so that the rate comes from the restored clock register.
    audio_sink_open(asc_rate(a), 1);
    const sound_ops_t ops = {ops_rate,       ops_volume, ops_muted, ops_out_enabled,
                             ops_in_enabled, ops_frames, ops_peak,  ops_overruns,
                             nullptr,        nullptr,    a};
    a->node = sound_node_create(&ops);
    if (a->node) {
        obj_node_t *child = obj_new_child(a->node, &asc_class, a, "asc", nullptr, 0);
        if (child)
            obj_set_category(child, OBJ_CATEGORY_ADVANCED);
    }
    return a;
}

const memory_ops_t *asc_memory_ops(asc_t *asc)
{
    return &asc->handlers;
}

void asc_reset(asc_t *asc)
{
    if (!asc)
        return;
    stop_clock(asc);
    // The guest reads the version at 0x800 to identify the chip, so it has to survive the
    // clearing.
    uint8_t version = asc->version;
    std::memset(asc, 0, ASC_SAVED);
    asc->version = version;
    asc->last_byte[0] = asc->last_byte[1] = 0x80;
    if (asc->always_on) {
        // The memset left the mode at 0, in which tick would return without scheduling again.
        asc->mode = 1;
        start_clock(asc);
    }
    // The callback is called directly because irq_line is already 0: set_line would see no change
    // and leave a raised line standing.
    if (asc->irq)
        asc->irq(asc->irq_user, 0);
}

void asc_free(asc_t *asc)
{
    if (!asc)
        return;
    // Pending ticks, the node and the mapping refer to asc, so they go before its memory is freed.
    if (asc->scheduler)
        scheduler_forget_source(asc->scheduler, asc);
    sound_node_free(asc->node);
    if (asc->map)
        memory_map_remove(asc->map, 0, asc);
    std::free(asc);
}

void asc_checkpoint_save(asc_t *asc, checkpoint_t *stream)
{
    if (asc)
        ckpt_write(stream, asc, ASC_SAVED, kSavedType, __FILE__, __LINE__);
}

void asc_set_irq_callback(asc_t *asc, asc_irq_fn fn, void *user)
{
    // Installing does not report the current level; the callback hears of the next change.
    asc->irq = fn;
    asc->irq_user = user;
}

void asc_attach_via(asc_t *asc, via_t *via)
{
    if (!via) {
        asc_set_irq_callback(asc, nullptr, nullptr);
        return;
    }
    asc_set_irq_callback(asc, via_line, via);
    // Puts CB1 at its idle high level, since via_line is not called until the line changes.
    via_set_control_line(via, 1, 0, 1);
}

void asc_set_mono_mix(asc_t *asc, int flag)
{
    asc->mono_mix = flag ? 1 : 0;
}

void asc_set_version(asc_t *asc, uint8_t value)
{
    asc->version = value;
}

void asc_start_clock(asc_t *asc)
{
    // Pins the chip in FIFO mode: with always_on set, write_mode ignores the guest's value and
    // status_bits reports live levels. Without a scheduler no ticks run.
    asc->always_on = 1;
    asc->mode = 1;
    start_clock(asc);
}
