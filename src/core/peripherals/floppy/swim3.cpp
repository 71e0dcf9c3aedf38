// The SWIM3: registers, drive commands and sense lines, the timer, and the
// sector engine with its read, write, format and raw-capture passes.
#include "core/peripherals/floppy/swim3.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/checkpoint.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/floppy/floppy_log.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/gcr.h"
#include "core/storage/image.h"

// Emulates the SWIM3 on top of the shared floppy drive code and the scheduler. Register writes
// change the block's state; mode writes also go through swim3_update, which decides whether the
// engine event should be pending. When that event fires, swim3_engine performs a step or runs one
// pass, and read and write passes book the next event themselves while format and raw capture
// stop. Data moves through the bound DMA callbacks, and results return to the guest as bits in
// intr and error. swim3_bind has to supply the drive, scheduler and callbacks before transfers can
// work, since without a scheduler the engine cannot run.
static_assert(offsetof(swim3_t, timer_start) == 8, "swim3_t block layout");
static_assert(offsetof(swim3_t, param) == 16, "swim3_t block layout");
static_assert(offsetof(swim3_t, formatted) == 36, "swim3_t block layout");
static_assert(offsetof(swim3_t, continuing) == 40, "swim3_t block layout");
// The pointers and callbacks must stay beyond the block: reset zeroes the first 48 bytes and
// restore overwrites them, so a pointer inside would be lost or replaced with a stale one.
static_assert(offsetof(swim3_t, floppy) >= SWIM3_BLOCK_SIZE, "swim3_t block layout");

namespace {

// Wait before the engine looks again when the medium, motor, format or side does not yet suit a
// transfer: 5 ms.
constexpr double kRetryNs = 5000000;
constexpr double kStepNs = 80000;
constexpr double kRpm = 300;
constexpr unsigned kStreamLimit = 0xC000;
// Introduces a command byte in the guest's write stream; 99 08 is the end command for both
// encodings.
constexpr uint8_t kEscape = 0x99;

// MODE_ bits belong to the mode register and SETUP_ bits to setup. Values overlap between the two
// (0x80 is MODE_STEP in one and SETUP_RESET in the other), so each must be tested against its own
// register.
enum : uint8_t {
    MODE_IRQ = 0x01,
    MODE_GO = 0x08,
    MODE_WRITE = 0x10,
    MODE_ADDR3 = 0x20,
    MODE_FORMAT = 0x40,
    MODE_STEP = 0x80,
    SETUP_RAW = 0x02,
    SETUP_GCR = 0x04,
    SETUP_RESET = 0x80,
};

// Used for logging only. Two tables are needed because registers 6, 7 and 12 mean different things
// when read and when written.
constexpr const char *kReadNames[16] = {
    "Data", "Timer", "Error",    "Param",   "Phase",   "Setup",     "Mode",  "Hdshk",
    "Intr", "Step",  "CurTrack", "CurSect", "FmtByte", "FirstSect", "NSect", "IntMask"};
constexpr const char *kWriteNames[16] = {
    "Data", "Timer", "Error",    "Param",   "Phase", "Setup",     "Zeroes", "Ones",
    "Intr", "Step",  "CurTrack", "CurSect", "Gap",   "FirstSect", "NSect",  "IntMask"};

double now_ns(const swim3_t *s)
{
    return s->scheduler ? scheduler_now_ns(s->scheduler) : 0;
}

// Builds the 4-bit drive address from phase bits 0-2 and MODE_ADDR3 as bit 3. Phase 5 with
// MODE_ADDR3 set gives 13; with it clear, 5. Since both registers feed the address, a write to
// either must call select_side again.
int address_lines(const swim3_t *s)
{
    return (s->phase & 7) | 8 * (s->mode >> 5 & 1);
}

// Addresses 4 and 12 select the head.
void select_side(swim3_t *s)
{
    int a = address_lines(s);
    if (a == 4)
        s->side = 0;
    else if (a == 12)
        s->side = 1;
}

// Recomputes the interrupt line from scratch: high only while MODE_IRQ is set and some pending bit
// is also in int_mask. Every change to mode, intr or int_mask has to be followed by this call. The
// callback gets the level each time, even if it has not changed.
void update_line(swim3_t *s)
{
    int level = (s->mode & MODE_IRQ) && (s->int_mask & s->intr) ? 1 : 0;
    if (s->dma.notify)
        s->dma.notify(s->dma_context, level);
}

// Fills m for drive 0; its fields may be relied on only when this returns true.
bool medium_of(swim3_t *s, floppy_medium_t *m)
{
    return s->floppy && floppy_drive_geometry(s->floppy, 0, m) && m->valid;
}

// Turns the sector's byte offset in the image into a block index, which is how the tag functions
// address their entries.
uint64_t tag_sector(const floppy_medium_t *m, int track, int side, int sector)
{
    return floppy_sector_offset(m, track, side, sector) / IMAGE_SECTOR_SIZE;
}

// Carries out the drive command at the current address. swim3_write calls it only when phase bit 3
// goes from 0 to 1, so holding the bit high does not repeat a command.
void strobe(swim3_t *s)
{
    int a = address_lines(s);
    switch (a) {
    case 0:
        s->direction = 0;
        break;
    case 2:
        s->motor = 1;
        floppy_drive_set_motor_swim3(s->floppy, 0, true);
        break;
    case 4:
        s->direction = 1;
        break;
    case 6:
        s->motor = 0;
        // Stopping the motor also drops the drive back out of MFM mode, so the guest must select
        // MFM again after a restart.
        s->mfm = 0;
        floppy_drive_set_motor_swim3(s->floppy, 0, false);
        break;
    case 7:
        if (s->floppy && floppy_eject(s->floppy, 0))
            FLOPPY_LOG(1, "eject: media removed");
        break;
    case 9:
        s->mfm = 1;
        break;
    case 13:
        s->mfm = 0;
        break;
    default:
        break;
    }
    FLOPPY_LOG(3, "strobe addr %u (motor=%u mfm=%u)", (unsigned)a, s->motor, s->mfm);
}

// The sense line of address a; side effects unless peeking.
int sense(swim3_t *s, int a, bool peek)
{
    floppy_medium_t m = {};
    bool valid = medium_of(s, &m);
    floppy_t *f = s->floppy;
    switch (a) {
    case 0:
        return s->direction;
    // During a format, sensing address 1 selects side 0 and address 15 selects side 1, in addition
    // to the selection by addresses 4 and 12. A peek must not do this, or inspecting the register
    // would move the transfer to the other head.
    case 1:
        if (!peek && (s->mode & MODE_FORMAT))
            s->side = 0;
        return 1;
    case 2:
        // Several lines are active low: this one reads 0 while the motor runs, address 8 reads 0
        // with a disk present, and address 10 reads 0 on track 0. A missing drive therefore gives
        // 1 here and at address 8.
        return !f || !floppy_drive_motor_on(f, 0);
    case 4:
        if (!peek)
            s->side = 0;
        return 0;
    case 5:
    case 6:
        return 1;
    case 8:
        return !f || !floppy_has_disk(f, 0);
    case 9:
        return valid && image_writable(m.image);
    case 10:
        return f && floppy_drive_track(f, 0) != 0;
    // The index pulse is derived from the current time and the length of a revolution, so it is
    // reported only while a valid medium is turning.
    case 11: {
        if (!valid || !floppy_drive_motor_on(f, 0))
            return 0;
        double revolution = floppy_rotation(&m, floppy_drive_track(f, 0), kRpm, nullptr);
        return floppy_index_pulse(m.mfm ? 2 : 0, 0, now_ns(s), revolution);
    }
    case 12:
        if (!peek)
            s->side = 1;
        return 0;
    case 13:
        return s->mfm;
    case 14:
        return !f || !floppy_drive_motor_on(f, 0) || !floppy_has_disk(f, 0);
    case 15:
        if (!peek && (s->mode & MODE_FORMAT))
            s->side = 1;
        return !(valid && m.high_density);
    default:  // 3, 7
        return 0;
    }
}

// Reports the sense line twice, in bits 2 and 3, plus interrupt pending in bit 1 and error in bit
// 5. When mode bits 1-2 hold the value 2 (for example mode 0x04), the sense line is not consulted,
// so both bits read 1 and no side change can occur.
uint8_t handshake(swim3_t *s, bool peek)
{
    uint8_t v = 0x0C;
    if ((s->mode >> 1 & 3) != 2)
        v = sense(s, address_lines(s), peek) ? 0x0C : 0;
    if ((s->mode & MODE_IRQ) && (s->int_mask & s->intr))
        v |= 0x02;
    if (s->error)
        v |= 0x20;
    return v;
}

// While running, timer still holds the value written and the remainder is computed on demand: 200
// written and read 50,000 ns later gives 150. The result is clamped at 0 in case the time is up
// before the event has been delivered.
uint8_t timer_value(const swim3_t *s)
{
    if (!s->timer_running)
        return s->timer;
    double elapsed_us = (now_ns(s) - (double)s->timer_start) / 1000;
    double left = s->timer - elapsed_us;
    return left > 0 ? (uint8_t)std::lround(left) : 0;
}

// Cancels the pending event and clears the flag together; a flag left set would make swim3_update
// believe an event is coming and never start the engine again.
void stop_engine(swim3_t *s)
{
    if (s->scheduler)
        scheduler_cancel(s->scheduler, swim3_engine, s);
    s->engine_scheduled = 0;
}

// Ends a transfer early but leaves nsect alone, so the guest can read how many sectors are
// missing. MODE_GO also stays set; the engine rests until a later mode write reaches swim3_update.
void end_transfer(swim3_t *s)
{
    FLOPPY_LOG(3, "transfer terminated by error $%02X, %u sector(s) untransferred", s->error,
               s->nsect);
    swim3_raise(s, SWIM3_INT_DONE);
    s->continuing = 0;
    stop_engine(s);
}

// An unbound push callback counts as a refusal.
bool push(swim3_t *s, uint8_t byte)
{
    return s->dma.push && s->dma.push(s->dma_context, byte);
}

// The sector the pass chose is taken for a transfer.
bool sector_taken(swim3_t *s, int number)
{
    // With no sectors left to transfer or no running DMA channel, sectors pass by untouched while
    // the engine keeps turning.
    if (!s->nsect || !s->dma.running || !s->dma.running(s->dma_context))
        return false;
    // Only the first sector has to match; the rest of a multi-sector transfer takes whatever comes
    // next.
    if (s->continuing)
        return true;
    // A first_sect of 5 waits for sector 5, 0x40 to 0x7F accepts any sector, and a value with bit
    // 7 set, such as the 0xFF left by reset, accepts none.
    return !(s->first_sect & 0x80) &&
           (s->first_sect > 63 || s->first_sect == (uint8_t)(number & 0x3F));
}

// The next sector's number and time, and the registers that show it.
int next_sector(swim3_t *s, const floppy_medium_t *m, int track, double *delay)
{
    int sector = swim3_next_sector_time(s, m, track, delay);
    s->cur_track = (uint8_t)(0x80 * s->side + (track & 0x7F));
    // MFM sectors are numbered from 1 and GCR sectors from 0, while the index used for the image
    // starts at 0 in both. Index 0 thus shows as 0x81 on MFM and 0x80 on GCR.
    s->cur_sect = (uint8_t)((sector + (m->mfm ? 1 : 0)) | 0x80);
    s->fmt_byte = m->format_byte;
    return sector;
}

// Counts down after a completed sector: nsect 2 becomes 1 and the transfer continues, 1 becomes 0
// and the done interrupt is raised.
void sector_done(swim3_t *s)
{
    s->nsect--;
    s->continuing = s->nsect != 0;
    if (!s->nsect)
        swim3_raise(s, SWIM3_INT_DONE);
}

void read_pass(swim3_t *s, const floppy_medium_t *m, int track)
{
    double delay = 0;
    int sector = next_sector(s, m, track, &delay);
    // Raised for each sector that passes, taken or not, and after next_sector has updated the
    // registers, so the guest can see which sector it refers to.
    swim3_raise(s, SWIM3_INT_SECTOR);
    int number = sector + (m->mfm ? 1 : 0);
    if (sector_taken(s, number)) {
        FLOPPY_LOG(4, "read track %d side %d sector %d", track, (int)s->side, number);
        uint8_t data[512], tags[GCR_TAG_BYTES] = {};
        bool pushed = true;
        // The register keeps bits until the guest reads it; only this
        // sector's own failures end the transfer.
        uint8_t failed = 0;
        if (!floppy_read_sector(m, track, s->side, sector, data)) {
            failed |= SWIM3_ERR_READ;
        } else if (m->mfm) {
            for (int i = 0; i < 512 && pushed; i++)
                pushed = push(s, data[i]);
        } else {
            // A GCR sector reaches the guest as its number followed by the encoded values of tags
            // and data together, not as 512 plain bytes as on MFM.
            image_read_tags(m->image, tag_sector(m, track, s->side, sector), tags, sizeof tags);
            uint8_t values[GCR_SECTOR_VALUES];
            gcr_encode_sector(tags, data, false, values);
            pushed = push(s, (uint8_t)sector);
            for (size_t i = 0; i < GCR_SECTOR_VALUES && pushed; i++)
                pushed = push(s, values[i]);
        }
        if (!pushed)
            failed |= SWIM3_ERR_DMA;
        s->error |= failed;
        // Returning here skips the scheduling at the end, which would otherwise restart the engine
        // that end_transfer has just stopped.
        if (failed) {
            end_transfer(s);
            return;
        }
        // Padding comes after the failure check, so a refused zero byte does not turn a good
        // sector into a DMA error.
        for (int i = 0; i < s->gap; i++)
            push(s, 0);
        sector_done(s);
    }
    swim3_schedule_engine(s, delay);
}

void write_pass(swim3_t *s, const floppy_medium_t *m, int track)
{
    double delay = 0;
    int sector = next_sector(s, m, track, &delay);
    int number = sector + (m->mfm ? 1 : 0);
    if (sector_taken(s, number)) {
        FLOPPY_LOG(4, "write track %d side %d sector %d", track, (int)s->side, number);
        int written = 0;
        // The result says only that the end command arrived. A stream that closes first ends the
        // whole transfer, with the sector still counted in nsect.
        if (!swim3_stream_decode(s, m, track, sector, false, &written)) {
            end_transfer(s);
            return;
        }
        sector_done(s);
    }
    swim3_schedule_engine(s, delay);
}

// Consumes one stream for the whole track and then stops, so each track needs a new start. Sectors
// go where the stream's own headers say, and done is raised however the stream ended.
void format_pass(swim3_t *s, const floppy_medium_t *m, int track)
{
    int written = 0;
    swim3_stream_decode(s, m, track, 0, true, &written);
    s->formatted = (uint8_t)written;
    FLOPPY_LOG(3, "format track %d side %d: %d sectors", track, (int)s->side, written);
    swim3_raise(s, SWIM3_INT_DONE);
    stop_engine(s);
}

// Pairs {flag, byte} of a raw capture; sticks at the first refusal.
struct capture_t {
    swim3_t *s;
    bool ok;
    // The flag goes out before its byte. Once ok is false the short circuit blocks all further
    // pushes, so callers can emit a whole field and check ok afterwards.
    void put(uint8_t byte, bool mark) { ok = ok && push(s, mark ? 0x80 : 0) && push(s, byte); }
    void run(uint8_t byte, int count)
    {
        for (int i = 0; i < count; i++)
            put(byte, false);
    }
    void marks(uint8_t third)
    {
        put(0xD5, true);
        put(0xAA, true);
        put(third, true);
    }
    void disk_bytes(const uint8_t *values, size_t count)
    {
        // The mask keeps the index within the 64 entries that 6-bit values can address.
        for (size_t i = 0; i < count; i++)
            put(gcr_6and2[values[i] & 0x3F], false);
    }
};

void emit_mfm(void *user, uint8_t byte, bool mark)
{
    static_cast<capture_t *>(user)->put(byte, mark);
}

// Sends the track from sector 0 upward in one go, ignoring the rotational position. It stops at
// the first unreadable sector or refused byte and raises no interrupt of its own.
void raw_pass(swim3_t *s, const floppy_medium_t *m, int track)
{
    FLOPPY_LOG(3, "raw capture track %d side %d", track, (int)s->side);
    capture_t c = {s, true};
    int count = floppy_sectors_per_track(m, track);
    for (int sector = 0; sector < count && c.ok; sector++) {
        uint8_t data[512], tags[GCR_TAG_BYTES] = {};
        if (!floppy_read_sector(m, track, s->side, sector, data))
            break;
        if (m->mfm) {
            floppy_mfm_emit_sector(emit_mfm, &c, track, s->side, sector + 1, data, 54, true);
            continue;
        }
        image_read_tags(m->image, tag_sector(m, track, s->side, sector), tags, sizeof tags);
        uint8_t address[GCR_ADDRESS_VALUES], values[GCR_SECTOR_VALUES];
        gcr_encode_address(track, sector, s->side, m->format_byte, address);
        gcr_encode_sector(tags, data, false, values);
        // A GCR sector is rebuilt as on the disk: sync bytes, address mark and field, more sync,
        // then data mark, sector number and values, each field closed by DE AA.
        c.run(0xFF, 5);
        c.marks(0x96);
        c.disk_bytes(address, GCR_ADDRESS_VALUES);
        c.put(0xDE, false);
        c.put(0xAA, false);
        c.run(0xFF, 6);
        c.marks(0xAD);
        uint8_t number = (uint8_t)sector;
        c.disk_bytes(&number, 1);
        c.disk_bytes(values, GCR_SECTOR_VALUES);
        c.put(0xDE, false);
        c.put(0xAA, false);
        c.put(0xFF, false);
    }
    stop_engine(s);
}

// The write stream as the decoder pulls it: counts bytes, keeps the first
// 24 for the summary, and fails at the end of the channel or the limit.
struct stream_t {
    swim3_t *s;
    unsigned consumed = 0;
    char text[24 * 3 + 1] = "";
    bool closed = false;
    bool too_long = false;

    bool next(uint8_t *byte)
    {
        // Bounds the work of one pass: a guest program that never sends 99 08 is cut off after
        // 49,152 bytes instead of holding the engine forever.
        if (consumed >= kStreamLimit) {
            if (!too_long)
                FLOPPY_LOG(2, "stream: no end-of-data command within %u bytes", kStreamLimit);
            too_long = true;
            return false;
        }
        if (!s->dma.pull || !s->dma.pull(s->dma_context, byte)) {
            closed = true;
            return false;
        }
        // Each byte takes three characters, and the terminator is overwritten by the next one. The
        // 24th starts at offset 69 and its terminator fills the last of the 73 places.
        if (consumed < 24)
            std::snprintf(text + 3 * consumed, 4, "%02X ", *byte);
        consumed++;
        return true;
    }
    bool take(uint8_t *bytes, size_t count)
    {
        for (size_t i = 0; i < count; i++)
            if (!next(&bytes[i]))
                return false;
        return true;
    }
};

// MFM: data fields after 99 0F, ID fields after 99 FE (format only).
bool decode_mfm(swim3_t *s, stream_t &in, const floppy_medium_t *m, int track, int sector,
                bool format, int *written)
{
    int current = sector;
    uint8_t byte;
    while (in.next(&byte)) {
        // Bytes outside a field, such as gaps and sync, are skipped. Field contents are fetched by
        // take, so a 0x99 inside sector data is not mistaken for a command.
        if (byte != kEscape)
            continue;
        uint8_t command;
        if (!in.next(&command))
            return false;
        if (command == 0x08)
            return true;
        if (command == 0x0F) {
            uint8_t data[512];
            if (!in.take(data, sizeof data))
                return false;
            if (swim3_stream_sector(s, m, track, current, data, nullptr))
                ++*written;
        } else if (command == 0xFE && format) {
            uint8_t id[4];
            if (!in.take(id, sizeof id))
                return false;
            // The third ID byte is the sector number counted from 1, so 3 selects index 2 for the
            // next data field. A 0 gives -1, which swim3_stream_sector rejects.
            current = id[2] - 1;
        }
    }
    return false;
}

// GCR: address marks D5 AA 96 (or 00), data marks D5 AA AD (or 0B).
bool decode_gcr(swim3_t *s, stream_t &in, const floppy_medium_t *m, int track, int sector,
                bool format, int *written)
{
    uint8_t history[2] = {0, 0};
    uint8_t byte;
    while (in.next(&byte)) {
        if (byte == kEscape) {
            uint8_t command;
            if (!in.next(&command))
                return false;
            if (command == 0x08)
                return true;
            // A command breaks up any mark in progress, so D5 and AA before it cannot combine with
            // a byte after it.
            history[0] = history[1] = 0;
            continue;
        }
        // True when the two previous bytes were D5 AA, making this byte the one that names the
        // field. Unknown third bytes stay in the history, so D5 AA D5 AA AD is still recognised.
        bool marked = history[0] == 0xD5 && history[1] == 0xAA;
        history[0] = history[1];
        history[1] = byte;
        if (!marked)
            continue;
        if (byte == 0x96 || byte == 0x00) {
            uint8_t address[GCR_ADDRESS_VALUES];
            // When formatting, the address values are consumed but not decoded, because the number
            // in the data field picks the sector. In a write they are simply scanned past as
            // ordinary bytes.
            if (format && !in.take(address, sizeof address))
                return false;
        } else if (byte == 0xAD || byte == 0x0B) {
            uint8_t number, values[GCR_SECTOR_VALUES];
            if (!in.next(&number) || !in.take(values, sizeof values))
                return false;
            uint8_t tags[GCR_TAG_BYTES], data[512];
            // A sector whose values fail to decode is flagged and dropped, and scanning goes on to
            // the end command. In a write pass the target is the sector the engine chose, whatever
            // number the stream carries.
            if (!gcr_decode_sector_values(values, tags, data)) {
                s->error |= SWIM3_ERR_READ;
            } else if (swim3_stream_sector(s, m, track, format ? number : sector, data, tags)) {
                ++*written;
            }
        } else {
            continue;
        }
        history[0] = history[1] = 0;
    }
    return false;
}

// Removes only the event; the caller has to bring timer and timer_running up to date.
void timer_stop(swim3_t *s)
{
    if (s->scheduler)
        scheduler_cancel(s->scheduler, swim3_timer_event, s);
}

}  // namespace

// Copies the callback table, so the caller's need not outlive the call. A null table leaves the
// callbacks empty, which the code here treats as no DMA and no interrupt line. The register block
// is not initialised; that is left to swim3_reset.
void swim3_bind(swim3_t *s, floppy_t *floppy, scheduler_t *scheduler, const swim3_dma_ops_t *dma,
                void *context)
{
    s->floppy = floppy;
    s->scheduler = scheduler;
    s->dma = dma ? *dma : swim3_dma_ops_t{};
    s->dma_context = context;
}

void swim3_register_timer_event(swim3_t *s, scheduler_t *scheduler)
{
    scheduler_register_event_type(scheduler, "swim3", s, "timer", swim3_timer_event);
}

void swim3_register_engine_event(swim3_t *s, scheduler_t *scheduler)
{
    scheduler_register_event_type(scheduler, "swim3", s, "engine", swim3_engine);
}

// Clears the count and the running flag before raising the interrupt, so a Timer read made from
// the notify callback already sees 0.
void swim3_timer_event(void *owner, uint64_t)
{
    auto *s = static_cast<swim3_t *>(owner);
    s->timer = 0;
    s->timer_running = 0;
    swim3_raise(s, SWIM3_INT_TIMER);
}

// Shared by read and peek. A real read clears error and intr, and through the handshake may select
// a head; a peek returns the same value but changes nothing. Clearing intr also has to drop the
// interrupt line.
uint8_t swim3_register(swim3_t *s, int reg, bool peek)
{
    reg &= 15;
    uint8_t v = 0;
    switch (reg) {
    case 0:
        v = 0;
        break;
    case 1:
        v = timer_value(s);
        break;
    case 2:
        v = s->error;
        if (!peek)
            s->error = 0;
        break;
    case 3:
        v = s->param;
        break;
    case 4:
        v = s->phase;
        break;
    case 5:
        v = s->setup;
        break;
    case 6:
        v = s->mode;
        break;
    case 7:
        v = handshake(s, peek);
        break;
    case 8:
        v = s->intr;
        if (!peek) {
            s->intr = 0;
            update_line(s);
        }
        break;
    case 9:
        v = s->step;
        break;
    case 10:
        v = s->cur_track;
        break;
    case 11:
        v = s->cur_sect;
        break;
    case 12:
        v = s->fmt_byte;
        break;
    case 13:
        v = s->first_sect;
        break;
    case 14:
        v = s->nsect;
        break;
    default:
        v = s->int_mask;
        break;
    }
    FLOPPY_LOG(5, "rd reg %2u %-9s = $%02X", (unsigned)reg, kReadNames[reg], v);
    return v;
}

uint8_t swim3_read(swim3_t *s, int reg)
{
    return swim3_register(s, reg, false);
}

uint8_t swim3_peek(swim3_t *s, int reg)
{
    return swim3_register(s, reg, true);
}

void swim3_write(swim3_t *s, int reg, uint8_t value)
{
    reg &= 15;
    FLOPPY_LOG(5, "wr reg %2u %-9s = $%02X", (unsigned)reg, kWriteNames[reg], value);
    switch (reg) {
    case 0:
    case 2:
    case 8:
        FLOPPY_LOG(2, "write to reg %u = $%02X ignored", (unsigned)reg, value);
        break;
    case 1:
        // The old event must go first, or it would end the new count early. A value of 200
        // schedules the event 200,000 ns ahead; 0 only stops the timer, without an interrupt.
        timer_stop(s);
        s->timer = value;
        s->timer_running = value > 0;
        if (value > 0) {
            s->timer_start = (uint64_t)now_ns(s);
            if (s->scheduler)
                scheduler_schedule(s->scheduler, swim3_timer_event, s, 0, 0, (uint64_t)value * 1000,
                                   false);
        }
        break;
    case 3:
        s->param = value;
        break;
    case 4: {
        uint8_t old = s->phase;
        // Stored before the side selection and strobe, because both take their address from
        // s->phase. Going from 0x02 to 0x0A strobes address 2; writing 0x0A again does nothing
        // more.
        s->phase = value;
        select_side(s);
        if ((value & 8) && !(old & 8))
            strobe(s);
        break;
    }
    case 5:
        // A value with the reset bit is not stored, so setup reads 0 afterwards.
        if (value & SETUP_RESET)
            swim3_reset(s);
        else
            s->setup = value;
        break;
    case 6:
    case 7:
        // Register 6 clears the bits given and register 7 sets them: with mode 0x09, writing 0x08
        // to register 6 leaves 0x01. The calls below follow because mode holds an address line,
        // the engine's start bits and the interrupt enable.
        s->mode = reg == 6 ? s->mode & ~value : s->mode | value;
        select_side(s);
        swim3_update(s);
        update_line(s);
        break;
    case 9:
        s->step = value;
        break;
    case 10:
        s->cur_track = value;
        break;
    case 11:
        s->cur_sect = value;
        break;
    case 12:
        s->gap = value;
        break;
    case 13:
        s->first_sect = value;
        // New transfer parameters end the old run, so the next sector must match first_sect again.
        s->continuing = 0;
        break;
    case 14:
        s->nsect = value;
        s->continuing = 0;
        break;
    default:
        s->int_mask = value;
        update_line(s);
        break;
    }
}

void swim3_reset(swim3_t *s)
{
    timer_stop(s);
    // Also wipes engine_scheduled while an event may still be pending; swim3_update then sees mode
    // 0 and cancels it.
    std::memset(s, 0, SWIM3_BLOCK_SIZE);
    s->cur_track = 0xFF;
    s->cur_sect = 0x7F;
    s->first_sect = 0xFF;
    swim3_update(s);
    update_line(s);
}

void swim3_checkpoint(swim3_t *s, checkpoint_t *stream)
{
    ckpt_write(stream, s, SWIM3_BLOCK_SIZE, "swim3_t", __FILE__, __LINE__);
}

// Brings back the registers only. Bindings stay as swim3_bind left them, and neither events nor
// the interrupt line are touched here.
void swim3_restore(swim3_t *s, checkpoint_t *stream)
{
    ckpt_read(stream, s, SWIM3_BLOCK_SIZE, "swim3_t", __FILE__, __LINE__);
}

// Bits accumulate in intr even while masked and stay there until the guest reads register 8 or the
// chip is reset.
void swim3_raise(swim3_t *s, uint8_t bits)
{
    s->intr |= bits;
    FLOPPY_LOG(4, "interrupt $%02X (intr=$%02X mask=$%02X)", bits, s->intr, s->int_mask);
    update_line(s);
}

void swim3_update(swim3_t *s)
{
    if (!(s->mode & (MODE_GO | MODE_STEP))) {
        s->continuing = 0;
        stop_engine(s);
        return;
    }
    // A pending event is left alone, so mode writes during a transfer do not shift its timing;
    // swim3_engine looks at the mode afresh when it fires.
    if (s->engine_scheduled)
        return;
    if (s->mode & MODE_STEP) {
        // Three steps take 240,000 ns. The count must be written before MODE_STEP is set, since
        // writing it later does not start the engine. With a count of 0 nothing is scheduled.
        if (s->step)
            swim3_schedule_engine(s, s->step * kStepNs);
        return;
    }
    floppy_medium_t m = {};
    if (!medium_of(s, &m)) {
        swim3_schedule_engine(s, kRetryNs);
        return;
    }
    int track = floppy_drive_track(s->floppy, 0);
    if ((s->mode & MODE_FORMAT) || (s->setup & SETUP_RAW)) {
        // Format and raw capture handle a full track, so they complete one revolution after the
        // start.
        swim3_schedule_engine(s, floppy_rotation(&m, track, kRpm, nullptr));
        return;
    }
    double delay = 0;
    swim3_next_sector_time(s, &m, track, &delay);
    swim3_schedule_engine(s, delay);
}

// Cancelling first keeps at most one engine event pending. The delay is rounded up to whole
// nanoseconds and is at least 1000, so a pass that computes 0 still lets time advance.
void swim3_schedule_engine(swim3_t *s, double delay_ns)
{
    stop_engine(s);
    if (!s->scheduler)
        return;
    double ns = std::ceil(std::max(1000.0, delay_ns));
    scheduler_schedule(s->scheduler, swim3_engine, s, 0, 0, (uint64_t)ns, false);
    s->engine_scheduled = 1;
}

int swim3_next_sector_time(swim3_t *s, const floppy_medium_t *m, int track, double *delay_ns)
{
    double revolution = floppy_rotation(m, track, kRpm, nullptr);
    return floppy_next_sector(m, track, delay_ns, revolution, now_ns(s));
}

void swim3_engine(void *owner, uint64_t)
{
    auto *s = static_cast<swim3_t *>(owner);
    // The event is spent; unless the flag is cleared, swim3_update would refuse to schedule
    // another.
    s->engine_scheduled = 0;
    if (s->mode & MODE_STEP) {
        floppy_drive_step_swim3(s->floppy, 0, s->direction, s->step);
        // MODE_STEP may stay set, and the zero count keeps further mode writes from stepping
        // again.
        s->step = 0;
        swim3_raise(s, SWIM3_INT_STEP);
        return;
    }
    if (!(s->mode & MODE_GO))
        return;
    floppy_medium_t m = {};
    // The last condition holds when SETUP_GCR disagrees with the medium: set for an MFM disk or
    // clear for a GCR one. In all these cases the transfer waits and tries again, without
    // reporting an error.
    if (!medium_of(s, &m) || !floppy_drive_motor_on(s->floppy, 0) ||
        ((s->setup & SETUP_GCR) != 0) == (m.mfm != 0)) {
        swim3_schedule_engine(s, kRetryNs);
        return;
    }
    floppy_drive_set_side(s->floppy, 0, s->side);
    if (s->side >= m.sides) {
        swim3_schedule_engine(s, kRetryNs);
        return;
    }
    int track = floppy_drive_track(s->floppy, 0);
    // Raw capture takes precedence over format, and format over write; with none of them selected
    // the pass reads.
    if (s->setup & SETUP_RAW)
        raw_pass(s, &m, track);
    else if (s->mode & MODE_FORMAT)
        format_pass(s, &m, track);
    else if (s->mode & MODE_WRITE)
        write_pass(s, &m, track);
    else
        read_pass(s, &m, track);
}

bool swim3_stream_decode(swim3_t *s, const floppy_medium_t *m, int track, int sector, bool format,
                         int *written)
{
    stream_t in{s};
    *written = 0;
    bool ended = m->mfm ? decode_mfm(s, in, m, track, sector, format, written)
                        : decode_gcr(s, in, m, track, sector, format, written);
    FLOPPY_LOG(6, "%s stream: %u bytes, %d field(s), %s | %s", m->mfm ? "mfm" : "gcr", in.consumed,
               *written, ended ? "ended on 99 08" : "channel closed first", in.text);
    return ended;
}

bool swim3_stream_sector(swim3_t *s, const floppy_medium_t *m, int track, int sector,
                         const uint8_t *data, const uint8_t *tags)
{
    // Catches sector numbers supplied by the guest during a format. The field is dropped and not
    // counted, and no error bit is set.
    if (sector < 0 || sector >= floppy_sectors_per_track(m, track)) {
        FLOPPY_LOG(2, "stream: data field for out-of-range sector %d on track %d", sector, track);
        return false;
    }
    if (!floppy_write_sector(m, track, s->side, sector, data)) {
        s->error |= SWIM3_ERR_WRITE;
        FLOPPY_LOG(2, "stream: sector %d/%d side %d not written", track, sector, (int)s->side);
        return false;
    }
    // Only GCR streams carry tags; MFM passes null. They are stored after the data has been
    // accepted, so a refused write leaves the old tags in place.
    if (tags)
        image_write_tags(m->image, tag_sector(m, track, s->side, sector), tags, GCR_TAG_BYTES);
    return true;
}
