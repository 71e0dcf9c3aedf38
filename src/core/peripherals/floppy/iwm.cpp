// The IWM: sixteen addresses that each switch one of eight lines, every
// access switching its line before the register is chosen. The data path has
// no bit timing: each data access moves the head one byte along the track.
#include "core/memory/memory.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/floppy/floppy_log.h"
#include "core/storage/image.h"

namespace {

// Address bits 3 to 1 number the bit that an access switches, so these masks are tied to address
// pairs: 6 and 7 clear and set LSTRB, 8 and 9 ENABLE, 10 and 11 SELECT, 12 and 13 Q6, 14 and 15
// Q7.
constexpr uint8_t kLineLstrb = 0x08;
constexpr uint8_t kLineEnable = 0x10;
constexpr uint8_t kLineSelect = 0x20;
constexpr uint8_t kLineQ6 = 0x40;
constexpr uint8_t kLineQ7 = 0x80;

uint8_t switched(uint8_t lines, int address)
{
    uint8_t bit = (uint8_t)(1u << ((address & 15) >> 1));
    return (address & 1) ? (uint8_t)(lines | bit) : (uint8_t)(lines & ~bit);
}

// The drive the SELECT line picks; 2 when none answers.
int selected_drive(const floppy_t *f, uint8_t lines)
{
    // The map is indexed by the level of SELECT. An entry outside the two drives or beyond
    // drive_count becomes 2, which callers must test before they index images or drives.
    int d = f->drive_map[(lines & kLineSelect) ? 1 : 0];
    return d >= 2 || d >= f->drive_count ? 2 : d;
}

// Advances the head one byte, wrapping and redrawing at the end of the track.
void advance(floppy_t *f, floppy_drive_t *d, image_t *image, const uint8_t **stream, size_t *L)
{
    d->position++;
    if ((size_t)d->position >= *L) {
        // A redraw can hand back another buffer and length, so the caller's stream and L are
        // replaced together. The stream must be tested again before the next byte is taken.
        d->position = 0;
        *stream = floppy_track_draw(d, image, f->sel);
        *L = floppy_track_length(d, f->sel, d->track);
    }
}

// Works on the lines passed in, because a peek's switched lines are never stored in f. Only a real
// read uses up the echo byte or moves the head.
uint8_t read_data(floppy_t *f, uint8_t lines, bool peek)
{
    int drive = selected_drive(f, lines);
    if (!(f->iwm_mode & 0x02)) {
        FLOPPY_LOG(6, "Drive %d: Sync read mode not implemented = 0x00", drive);
        return 0;
    }
    if (!(lines & kLineEnable)) {
        if (f->type == FLOPPY_SWIM) {
            // The SWIM's data latch still holds the last byte written.
            uint8_t echo = f->echo_valid ? f->echo_byte : 0xFF;
            // The echo is handed out once; further disabled reads give 0xFF until iwm_write stores
            // another byte.
            if (!peek)
                f->echo_valid = 0;
            FLOPPY_LOG(6, "Drive %d: Reading data (disabled) echo = 0x%02X", drive, echo);
            return echo;
        }
        FLOPPY_LOG(6, "Drive %d: Reading data (disabled) = 0xFF", drive);
        return 0xFF;
    }
    if (drive >= 2 || !f->images[drive]) {
        FLOPPY_LOG(6, "Drive %d: Reading data (no disk) = 0x00", drive);
        return 0;
    }
    floppy_drive_t *d = &f->drives[drive];
    image_t *image = f->images[drive];
    int side = f->sel;
    const uint8_t *stream;
    size_t L = 0;
    if (peek) {
        stream = floppy_track_bits_at(d, image, side, &L);
    } else {
        stream = floppy_track_get(d, image, side);
        L = floppy_track_length(d, side, d->track);
    }
    if (!stream) {
        FLOPPY_LOG(5, "Drive %d: No GCR track data (MFM disk or alloc failure)", drive);
        return f->type == FLOPPY_SWIM ? 0 : 0xFF;
    }
    bool skip = f->iwm_mode & 0x01;
    if (peek) {
        if (L == 0)
            return 0;
        // An out-of-range position is read as 0 but not corrected in the drive, since a peek must
        // leave it unchanged.
        size_t p = d->position < 0 || (size_t)d->position >= L ? 0 : (size_t)d->position;
        if (!skip)
            return stream[p];
        for (size_t i = 0; i < L; i++, p = (p + 1) % L)
            if (stream[p] & 0x80)
                return stream[p];
        return 0;
    }
    // Skipping is bounded by the track length, so a track without a byte that has bit 7 set ends
    // in 0 instead of an endless loop. With 0x12, 0x35, 0xD5 under the head, one read moves three
    // bytes on and returns 0xD5.
    size_t tries = skip ? L : 1;
    for (size_t i = 0; i < tries && stream; i++) {
        int at = d->position;
        // The byte must be taken before advance, which may replace the stream and set the position
        // back to 0.
        uint8_t byte = stream[at];
        advance(f, d, image, &stream, &L);
        if (!skip || (byte & 0x80)) {
            FLOPPY_LOG(8, "Drive %d: Reading data track=%d side=%d offset=%d = 0x%02X", drive,
                       d->track, side, at, byte);
            return byte;
        }
        FLOPPY_LOG(9, "Drive %d: Skipping MSB=0 byte 0x%02X at offset %d", drive, byte, at);
    }
    FLOPPY_LOG(6, "Drive %d: No valid GCR byte found on track", drive);
    return 0;
}

// Relies on iwm_write having switched the lines already, so it takes the drive from the stored
// state.
void write_disk(floppy_t *f, uint8_t value)
{
    int drive = selected_drive(f, f->iwm_lines);
    if (drive >= 2)
        return;
    floppy_drive_t *d = &f->drives[drive];
    image_t *image = f->images[drive];
    int side = f->sel;
    uint8_t *stream = floppy_track_get(d, image, side);
    if (!stream) {
        FLOPPY_LOG(1, "Drive %d: Write failed - no track data", drive);
        return;
    }
    size_t L = floppy_track_length(d, side, d->track);
    if (d->position < 0 || (size_t)d->position >= L)
        d->position = 0;
    if (!image_writable(image)) {
        FLOPPY_LOG(5, "Drive %d: write to a write-protected disk dropped (track=%d offset=%d)",
                   drive, d->track, d->position);
        // A dropped write still moves the head, so the track keeps passing as it does for a write
        // that lands.
        d->position = (size_t)d->position + 1 >= L ? 0 : d->position + 1;
        return;
    }
    stream[d->position] = value;
    FLOPPY_LOG(8, "Drive %d: Writing data track=%d side=%d offset=%d = 0x%02X", drive, d->track,
               side, d->position, value);
    d->position++;
    floppy_track_t &t = d->tracks[side][d->track];
    t.weak = 0;
    if (!t.dirty)
        FLOPPY_LOG(5, "Drive %d: Track %d side %d marked dirty", drive, d->track, side);
    t.dirty = 1;
    // Runs after every stored byte, with the position already one past it and possibly equal to L.
    // The wrap to 0 comes only afterwards.
    floppy_track_write_through(d, image, drive, side);
    if ((size_t)d->position >= L)
        d->position = 0;
}

// ---- Handler sets --------------------------------------------------------------

const char *chip_name(void *data)
{
    return static_cast<floppy_t *>(data)->type == FLOPPY_SWIM ? "SWIM" : "IWM";
}

// The registers lie 512 bytes apart here: offset bits 12 to 9 are the address, so 0x1C01 reaches
// address 14 and clears Q7. An even offset is logged but still carried out.
uint8_t window_read8(void *data, uint32_t offset)
{
    if (!(offset & 1))
        FLOPPY_LOG(1, "IWM: even-address byte read at 0x%08X; the chip is on the low byte", offset);
    return iwm_read(static_cast<floppy_t *>(data), (int)((offset >> 9) & 15), false);
}
uint8_t window_peek8(void *data, uint32_t offset)
{
    return iwm_read(static_cast<floppy_t *>(data), (int)((offset >> 9) & 15), true);
}
void window_write8(void *data, uint32_t offset, uint8_t value)
{
    if (!(offset & 1))
        FLOPPY_LOG(1, "IWM: even-address byte write at 0x%08X; the chip is on the low byte",
                   offset);
    iwm_write(static_cast<floppy_t *>(data), (int)((offset >> 9) & 15), value);
}
// The board sets take the register address from the low four offset bits, so the registers are
// adjacent and odd and even offsets are both ordinary.
uint8_t board_read8(void *data, uint32_t offset)
{
    return iwm_read(static_cast<floppy_t *>(data), (int)(offset & 15), false);
}
uint8_t board_peek8(void *data, uint32_t offset)
{
    return iwm_read(static_cast<floppy_t *>(data), (int)(offset & 15), true);
}
void board_write8(void *data, uint32_t offset, uint8_t value)
{
    iwm_write(static_cast<floppy_t *>(data), (int)(offset & 15), value);
}

// Wide accesses never reach the chip code: they switch no line and move no head. Reads give all
// ones and writes are dropped, each with a log line.
uint16_t wide_read16(void *data, uint32_t offset)
{
    FLOPPY_LOG(1, "%s: 16-bit read at 0x%08X is not decoded; reading open bus", chip_name(data),
               offset);
    return 0xFFFF;
}
uint32_t wide_read32(void *data, uint32_t offset)
{
    FLOPPY_LOG(1, "%s: 32-bit read at 0x%08X is not decoded; reading open bus", chip_name(data),
               offset);
    return 0xFFFFFFFF;
}
void wide_write16(void *data, uint32_t offset, uint16_t value)
{
    FLOPPY_LOG(1, "%s: 16-bit write at 0x%08X = 0x%04X is not decoded; dropped", chip_name(data),
               offset, value);
}
void wide_write32(void *data, uint32_t offset, uint32_t value)
{
    FLOPPY_LOG(1, "%s: 32-bit write at 0x%08X = 0x%08X is not decoded; dropped", chip_name(data),
               offset, value);
}
// The SWIM sets decode offsets just as the IWM sets do, but hand the access to swim_read and
// swim_write.
uint8_t swim_window_read8(void *data, uint32_t offset)
{
    return swim_read(static_cast<floppy_t *>(data), (int)((offset >> 9) & 15), false);
}
uint8_t swim_window_peek8(void *data, uint32_t offset)
{
    return swim_read(static_cast<floppy_t *>(data), (int)((offset >> 9) & 15), true);
}
void swim_window_write8(void *data, uint32_t offset, uint8_t value)
{
    swim_write(static_cast<floppy_t *>(data), (int)((offset >> 9) & 15), value);
}
uint8_t swim_board_read8(void *data, uint32_t offset)
{
    return swim_read(static_cast<floppy_t *>(data), (int)(offset & 15), false);
}
uint8_t swim_board_peek8(void *data, uint32_t offset)
{
    return swim_read(static_cast<floppy_t *>(data), (int)(offset & 15), true);
}
void swim_board_write8(void *data, uint32_t offset, uint8_t value)
{
    swim_write(static_cast<floppy_t *>(data), (int)(offset & 15), value);
}

uint16_t wide_peek16(void *, uint32_t)
{
    return 0xFFFF;
}
uint32_t wide_peek32(void *, uint32_t)
{
    return 0xFFFFFFFF;
}

}  // namespace

// The entries are positional: reads of 8, 16 and 32 bits, the writes in the same order, then the
// peeks.
const memory_ops_t iwm_window_ops = {
    window_read8, wide_read16,  wide_read32, window_write8, wide_write16,
    wide_write32, window_peek8, wide_peek16, wide_peek32,   nullptr,
};

const memory_ops_t iwm_board_ops = {
    board_read8,  wide_read16, wide_read32, board_write8, wide_write16,
    wide_write32, board_peek8, wide_peek16, wide_peek32,  nullptr,
};

// The window set has no wide peeks: the memory map's default answers them.
const memory_ops_t swim_window_ops = {
    swim_window_read8, wide_read16,  wide_read32,       swim_window_write8,
    wide_write16,      wide_write32, swim_window_peek8, nullptr,
    nullptr,           nullptr,
};

const memory_ops_t swim_board_ops = {
    swim_board_read8, wide_read16,      wide_read32, swim_board_write8, wide_write16,
    wide_write32,     swim_board_peek8, wide_peek16, wide_peek32,       nullptr,
};

// LSTRB acts on its rising edge only: going from 0x00 to 0x08 strobes the drive, setting it again
// does not. The new lines are stored first, so floppy_drive_strobe is called with the state that
// includes the strobe.
void iwm_set_line(floppy_t *f, int address)
{
    if (!f)
        return;
    uint8_t prev = f->iwm_lines;
    f->iwm_lines = switched(prev, address);
    FLOPPY_LOG(7, "IWM line: offset=%d prev=0x%02X now=0x%02X", address & 15, prev, f->iwm_lines);
    if (!(prev & kLineLstrb) && (f->iwm_lines & kLineLstrb))
        floppy_drive_strobe(f);
}

// Q6 and Q7, as they stand after the switch, pick the register: both low is data, Q6 alone status,
// Q7 alone handshake. A peek works out the same lines but stores nothing and so never strobes a
// drive.
uint8_t iwm_read(floppy_t *f, int address, bool peek)
{
    if (!f)
        return 0xFF;
    uint8_t lines;
    if (peek) {
        lines = switched(f->iwm_lines, address);
    } else {
        iwm_set_line(f, address);
        lines = f->iwm_lines;
    }
    bool q6 = lines & kLineQ6, q7 = lines & kLineQ7;
    int drive = selected_drive(f, lines);
    if (q6 && q7) {
        if (!peek) {
            FLOPPY_LOG(2, "IWM: read of the write-only mode register (Q6=Q7=1)");
            FLOPPY_LOG(2, "IWM: unhandled register read (lines=0x%02X)", lines);
        }
        return 0xFF;
    }
    if (q6) {
        int sense = floppy_drive_sense(f, drive, lines, peek);
        // Bit 7 is the drive's sense line, bit 5 the enable line and the low five bits echo the
        // mode. Sense low, enabled and mode 0x1F give 0x3F.
        uint8_t status =
            (uint8_t)((sense ? 0x80 : 0) | (lines & kLineEnable ? 0x20 : 0) | (f->iwm_mode & 0x1F));
        FLOPPY_LOG(8, "  status=0x%02X (enable=%d mode=0x%02X)", status,
                   (lines & kLineEnable) ? 1 : 0, f->iwm_mode);
        return status;
    }
    if (q7) {
        FLOPPY_LOG(6, "Drive %d: Reading handshake = 0x%02X", drive, 0xFF);
        // A written byte is stored before iwm_write returns, so the handshake has no busy state to
        // report.
        return 0xFF;
    }
    return read_data(f, lines, peek);
}

// The access switches its line even when the value goes nowhere. The value reaches a register only
// if Q6 and Q7 are both high afterwards, though a SWIM latches it for the echo in any case.
void iwm_write(floppy_t *f, int address, uint8_t value)
{
    if (!f)
        return;
    iwm_set_line(f, address);
    if (f->type == FLOPPY_SWIM) {
        f->echo_byte = value;
        f->echo_valid = 1;
    }
    if ((f->iwm_lines & (kLineQ6 | kLineQ7)) != (kLineQ6 | kLineQ7))
        return;
    // The enable line decides between mode register and disk data. On a SWIM, swim_mode_switch
    // sees the mode byte first; when it returns true, iwm_mode keeps its old value.
    if (!(f->iwm_lines & kLineEnable)) {
        if (f->type == FLOPPY_SWIM && swim_mode_switch(f, value))
            return;
        f->iwm_mode = value;
        FLOPPY_LOG(4, "IWM: Mode register = 0x%02X", value);
        return;
    }
    write_disk(f, value);
}
