// The SWIM's ISM: a register-based MFM controller behind the IWM's sixteen
// addresses. There is no MFM track cache: the sector under the head is built
// from the image when the ISM starts reading, and the data fields the guest
// writes are captured byte by byte and written to the image as each one
// completes.
#include <cstring>

#include "core/codec/checksum.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/floppy/floppy_log.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"

namespace {

constexpr uint8_t kModeFifoClear = 0x01;
constexpr uint8_t kModeAction = 0x08;
constexpr uint8_t kModeWrite = 0x10;
constexpr uint8_t kModeSide = 0x20;
constexpr uint8_t kModeIsm = 0x40;
constexpr uint8_t kModeIndex = 0x80;
constexpr uint8_t kErrorUnderrun = 0x04;
constexpr uint8_t kErrorMark = 0x02;
// One service step feeds at most one byte, so 16000 ns per byte comes to 8 bits in 16
// microseconds, or 500 kbit/s.
constexpr uint64_t kServiceNs = 16000;
// Counted in the layout floppy_mfm_emit_sector produces: 12 sync + 3 marks + 5 ID bytes + 2 CRC +
// 22 gap + 12 sync + 3 marks + the 0xFB make 60, so position 60 is the first data byte. Below it
// the data field can still be found in this sector. If the emitted layout changes, this number
// must follow.
constexpr int kBytesKeptOnRestart = 60;
constexpr uint8_t kEntrySequence[4] = {1, 0, 1, 1};  // bit 6 of the mode writes

// The first error is kept. Later ones are dropped until the error register is read, the FIFO is
// cleared or the ISM is reset.
void set_error(floppy_t *f, uint8_t error)
{
    if (f->ism_error == 0)
        f->ism_error = error;
}

// The drive the ISM addresses (mode bit 2 picks the drive-map entry), or -1.
int ism_drive(const floppy_t *f)
{
    int d = f->drive_map[(f->ism_mode >> 2) & 1];
    return d >= 2 || d >= f->drive_count ? -1 : d;
}

// Falls back to 9 when no drive is addressed, the geometry is unavailable or the medium is not
// MFM, so callers can wrap sector numbers without a check for zero.
int mfm_sector_count(floppy_t *f, int drive)
{
    floppy_medium_t m;
    if (drive < 0 || !floppy_drive_geometry(f, drive, &m) || !m.mfm || m.sectors_per_track <= 0)
        return 9;
    return m.sectors_per_track;
}

// Sector numbers run from 1 to n: with 18 sectors, 17 goes to 18 and 18 goes back to 1.
void advance_sector(floppy_t *f)
{
    int n = mfm_sector_count(f, ism_drive(f));
    f->next_sector = (uint8_t)(f->next_sector + 1 > n ? 1 : f->next_sector + 1);
}

// There is no bound check here: each caller first makes sure that fewer than two entries wait.
void fifo_push(floppy_t *f, uint8_t value, uint8_t mark)
{
    f->fifo_data[f->ism_fifo_count] = value;
    f->fifo_mark[f->ism_fifo_count] = mark;
    f->ism_fifo_count++;
}

// Entry 0 is the oldest, so the second one moves down into its place. The count must not be zero
// on entry, or it would wrap.
void fifo_pop(floppy_t *f)
{
    f->fifo_data[0] = f->fifo_data[1];
    f->fifo_mark[0] = f->fifo_mark[1];
    f->fifo_data[1] = 0;
    f->fifo_mark[1] = 0;
    f->ism_fifo_count--;
}

// Abandons a half-captured field and forgets the last ID field. The bytes in write_data stay, but
// with write_len at zero they no longer count.
void restart_capture(floppy_t *f)
{
    f->write_len = 0;
    f->write_state = 0;
    f->a1_count = 0;
    f->write_id_len = 0;
    f->write_id_complete = 0;
}

// A FIFO entry leaving through the data or mark register.
uint8_t take_fifo(floppy_t *f, bool peek, bool mark_is_error, uint8_t *mark)
{
    if (f->ism_fifo_count == 0) {
        *mark = 0;
        // Reading an empty FIFO gives 0xFF and records an underrun; a peek gives the same value
        // but leaves the error register alone.
        if (!peek)
            set_error(f, kErrorUnderrun);
        return 0xFF;
    }
    uint8_t v = f->fifo_data[0];
    *mark = f->fifo_mark[0];
    if (peek)
        return v;
    fifo_pop(f);
    // The preset comes before the byte is added, so each 0xA1 mark starts the CRC afresh. After
    // three marks the CRC covers the last 0xA1 and what follows, which is the span
    // floppy_mfm_emit_sector computes its CRCs over.
    if (*mark)
        f->crc = 0xFFFF;
    f->crc = crc16_ccitt_byte(f->crc, v);
    // A mark taken through the data register is an error, yet its byte is still returned and
    // removed. The mark register passes false here, as marks are expected there.
    if (*mark && mark_is_error)
        set_error(f, kErrorMark);
    return v;
}

// Handshake bit 1: whether the CRC, run on over what waits in the FIFO,
// stays away from zero.
bool crc_not_zero(const floppy_t *f)
{
    // A CRC already at zero is reported at once, without running on over the waiting bytes, which
    // would move it away from zero again.
    if (f->ism_fifo_count == 0 || f->crc == 0)
        return f->crc != 0;
    uint16_t crc = f->crc;
    // Works on a copy of the CRC. With both CRC bytes of a good field still waiting, the second
    // one brings the copy to zero, so the guest sees the result before it has read them.
    for (int i = 0; i < f->ism_fifo_count; i++) {
        if (f->fifo_mark[i])
            crc = 0xFFFF;
        crc = crc16_ccitt_byte(crc, f->fifo_data[i]);
        if (crc == 0)
            return false;
    }
    return true;
}

// Bits 6 and 7 depend on direction. Writing, 0x40 means the FIFO is empty and 0x80 that it has
// room; reading, 0x40 means two bytes wait and 0x80 at least one. One waiting byte therefore gives
// 0x80 in either direction.
uint8_t read_handshake(floppy_t *f, bool peek)
{
    bool action = f->ism_mode & kModeAction;
    uint8_t bits67 = 0;
    if (f->ism_mode & kModeWrite) {
        if (action && !peek) {
            f->ism_fifo_count = 0;  // the drive takes the bytes
            bits67 = 0xC0;
        } else {
            int count = action ? 0 : f->ism_fifo_count;
            bits67 = (uint8_t)((count == 0 ? 0x40 : 0) | (count < 2 ? 0x80 : 0));
        }
    } else {
        if (action && !peek)
            swim_ism_fill(f);
        int count = f->ism_fifo_count;
        // A peek must not move bytes, so it adds what is left of the built sector to the FIFO
        // count and caps the sum at two, the level a real read would have filled to.
        if (peek && action) {
            count += f->sector_len > f->sector_pos ? f->sector_len - f->sector_pos : 0;
            count = count > 2 ? 2 : count;
        }
        bits67 = (uint8_t)((count == 2 ? 0x40 : 0) | (count > 0 ? 0x80 : 0));
    }
    int drive = ism_drive(f);
    // With no drive addressed the sense line reads high. The peek flag is passed on to the drive
    // as well.
    int sense = drive < 0 ? 1 : floppy_drive_sense(f, drive, f->iwm_lines, peek);
    uint8_t v = (uint8_t)(bits67 | 0x04);
    if (f->ism_fifo_count && f->fifo_mark[0])
        v |= 0x01;
    if (crc_not_zero(f))
        v |= 0x02;
    if (sense)
        v |= 0x08;
    if (f->ism_mode & kModeIndex)
        v |= 0x10;
    if (f->ism_error)
        v |= 0x20;
    if (!peek)
        FLOPPY_LOG(7, "ISM rHandshake: 0x%02X (fifo=%d, err=0x%02X)", v, f->ism_fifo_count,
                   f->ism_error);
    if (action)
        FLOPPY_LOG(6, "ISM rHdshk: 0x%02X mark=%d crc_nz=%d err=%d fifo=%d pos=%d/%d", v, v & 1,
                   (v >> 1) & 1, (v >> 5) & 1, f->ism_fifo_count, f->sector_pos, f->sector_len);
    return v;
}

void log_fifo_read(const floppy_t *f, const char *name, uint8_t v, uint8_t mark)
{
    FLOPPY_LOG(7, "ISM %s: 0x%02X (mark=%d, fifo=%d)", name, v, mark, f->ism_fifo_count);
    if (f->ism_mode & kModeAction)
        FLOPPY_LOG(6, "ISM %s: 0x%02X mark=%d crc=0x%04X err=0x%02X", name, v, mark, f->crc,
                   f->ism_error);
}

uint8_t read_register(floppy_t *f, int a, bool peek)
{
    bool action = f->ism_mode & kModeAction;
    uint8_t mark = 0, v = 0;
    switch (a) {
    // This register does not refill the FIFO itself. During a read the bytes come from the
    // handshake, the mark register, the service event and the start of ACTION.
    case 8:
        v = take_fifo(f, peek, true, &mark);
        log_fifo_read(f, "rData", v, mark);
        return v;
    case 9:
        if (!peek && action && !(f->ism_mode & kModeWrite))
            swim_ism_fill(f);
        // A real read would have filled the empty FIFO first, so a peek shows the byte that would
        // have come out, taken straight from the sector buffer.
        if (peek && action && !(f->ism_mode & kModeWrite) && f->ism_fifo_count == 0 &&
            f->sector_pos < f->sector_len)
            return f->sector_data[f->sector_pos];
        v = take_fifo(f, peek, false, &mark);
        log_fifo_read(f, "rMark", v, mark);
        return v;
    case 10:
        v = f->ism_error;
        // Reading the register clears it, which lets set_error record the next error.
        if (!peek) {
            f->ism_error = 0;
            FLOPPY_LOG(6, "ISM rError: 0x%02X (cleared)", v);
        }
        return v;
    // Each read steps the index, wrapping from 15 to 0. Writes to register 3 share the same index,
    // and any write to the mode-clear register sets it back to zero.
    case 11:
        v = f->params[f->param_index & 15];
        FLOPPY_LOG(7, "ISM rParam[%d]: 0x%02X", f->param_index & 15, v);
        if (!peek)
            f->param_index = (uint8_t)((f->param_index + 1) & 15);
        return v;
    case 12:
        FLOPPY_LOG(7, "ISM rPhase: 0x%02X", f->ism_phase);
        return f->ism_phase;
    case 13:
        FLOPPY_LOG(7, "ISM rSetup: 0x%02X", f->ism_setup);
        return f->ism_setup;
    case 14:
        FLOPPY_LOG(7, "ISM rStatus: 0x%02X", f->ism_mode);
        return f->ism_mode;
    default:
        return read_handshake(f, peek);
    }
}

// State 0 looks for three or more 0xA1 marks followed by a plain 0xFB or 0xFE, state 1 collects
// 512 data bytes, and state 2 collects the four ID bytes. CRC and gap bytes written after a field
// arrive in state 0 and fall through without effect.
void capture_written(floppy_t *f, bool is_mark, uint8_t v)
{
    if (is_mark) {
        f->a1_count = v == 0xA1 ? (uint8_t)(f->a1_count + 1) : 0;
        return;
    }
    switch (f->write_state) {
    case 0:
        if (f->a1_count >= 3 && v == 0xFB) {
            f->write_state = 1;
            f->write_len = 0;
            FLOPPY_LOG(4, "ISM write: data mark found, capturing sector data");
        } else if (f->a1_count >= 3 && v == 0xFE) {
            f->write_state = 2;
            f->write_id_len = 0;
            f->write_id_complete = 0;
            FLOPPY_LOG(4, "ISM write: ID mark found, capturing ID field");
        }
        // Any plain byte ends the run of marks, so the three 0xA1 have to come directly before the
        // address byte.
        f->a1_count = 0;
        break;
    case 1:
        if (f->write_len < 512)
            f->write_data[f->write_len++] = v;
        // The full field goes to the image at once, before its CRC is written. The capture
        // restarts afterwards because the write still needs write_data and the ID, and an ID must
        // apply to just one data field.
        if (f->write_len == 512) {
            swim_ism_write_sector(f);
            restart_capture(f);
        }
        break;
    default:
        if (f->write_id_len < 4)
            f->write_id[f->write_id_len++] = v;
        if (f->write_id_len == 4) {
            // The ID is kept while the state returns to 0, so it is still there when the data
            // field that follows completes.
            f->write_id_complete = 1;
            f->write_state = 0;
            FLOPPY_LOG(4, "ISM write: ID field C=%d H=%d R=%d N=%d", f->write_id[0], f->write_id[1],
                       f->write_id[2], f->write_id[3]);
        }
        break;
    }
}

// While ACTION is set one byte leaves for each byte written, so the FIFO does not fill up. With
// ACTION clear, a third byte finds two waiting and records an error instead. Capture takes the
// byte from this call, not from the FIFO.
void write_fifo(floppy_t *f, bool is_mark, uint8_t v)
{
    if (f->ism_fifo_count < 2)
        fifo_push(f, v, is_mark ? 1 : 0);
    else
        set_error(f, kErrorUnderrun);
    if ((f->ism_mode & kModeAction) && f->ism_fifo_count)
        fifo_pop(f);  // the drive takes a byte
    f->crc = crc16_ccitt_byte(f->crc, v);
    if ((f->ism_mode & (kModeAction | kModeWrite)) == (kModeAction | kModeWrite))
        capture_written(f, is_mark, v);
    FLOPPY_LOG(7, is_mark ? "ISM wMark: 0x%02X (fifo=%d)" : "ISM wData: 0x%02X (fifo=%d)", v,
               f->ism_fifo_count);
}

// At most one of the first two calls has an effect for a given write: clearing the FIFO needs mode
// bit 0 to fall, starting ACTION needs its bit to rise, and a mode write either clears bits or
// sets them.
void after_mode_change(floppy_t *f, uint8_t old_mode)
{
    swim_ism_fifo_clear(f, old_mode);
    swim_ism_action(f, old_mode);
    if ((f->ism_mode & kModeAction) && f->in_ism_mode) {
        // The flag keeps a second event from being queued when the mode is written again while
        // ACTION is already set.
        if (!f->service_scheduled && f->scheduler) {
            scheduler_schedule(f->scheduler, swim_ism_service, f, 0, 0, kServiceNs, false);
            f->service_scheduled = 1;
        }
    } else if (!(f->ism_mode & kModeAction)) {
        if (f->scheduler)
            scheduler_cancel(f->scheduler, swim_ism_service, f);
        f->service_scheduled = 0;
    }
}

// Ones in the value clear mode bits. Even a write of zero resets the parameter index, which lets
// the guest start over at parameter 0.
void write_mode_clear(floppy_t *f, uint8_t v)
{
    uint8_t old = f->ism_mode;
    f->ism_mode = (uint8_t)(old & ~v);
    f->param_index = 0;
    FLOPPY_LOG(5, "ISM wZeros: 0x%02X (mode: 0x%02X -> 0x%02X) pos=%d/%d", v, old, f->ism_mode,
               f->sector_pos, f->sector_len);
    // A change of ACTION or WRITE ends the field in progress, so bytes from two write sessions
    // cannot join into one sector.
    if ((old & (kModeAction | kModeWrite)) && ((old ^ f->ism_mode) & (kModeAction | kModeWrite)))
        restart_capture(f);
    if ((old & kModeAction) && !(f->ism_mode & kModeAction))
        FLOPPY_LOG(3, "ISM: ACTION cleared, buf consumed %d/%d sec=%d", f->sector_pos,
                   f->sector_len, f->next_sector);
    // Clearing the ISM bit hands the addresses back to the IWM. The service event is cancelled
    // here because ACTION may still be set, and the low four phase lines carry over so the drive
    // sees no change.
    if ((old & kModeIsm) && !(f->ism_mode & kModeIsm)) {
        f->in_ism_mode = 0;
        if (f->scheduler)
            scheduler_cancel(f->scheduler, swim_ism_service, f);
        f->service_scheduled = 0;
        f->switch_step = 0;
        f->iwm_lines = (uint8_t)((f->iwm_lines & 0xF0) | (f->ism_phase & 0x0F));
        FLOPPY_LOG(2, "SWIM: Switched back to IWM mode (iwm_lines=0x%02X)", f->iwm_lines);
    }
    after_mode_change(f, old);
}

void write_mode_set(floppy_t *f, uint8_t v)
{
    uint8_t old = f->ism_mode;
    f->ism_mode = (uint8_t)(old | v);
    FLOPPY_LOG(5, "ISM wOnes: 0x%02X (mode: 0x%02X -> 0x%02X) pos=%d/%d", v, old, f->ism_mode,
               f->sector_pos, f->sector_len);
    if (!(old & kModeWrite) && (f->ism_mode & kModeWrite))
        restart_capture(f);
    after_mode_change(f, old);
}

// Carries the buffer's owner and the write position through the emitter's user pointer; n ends up
// as the sector's length.
struct emit_target_t {
    floppy_t *f;
    size_t n;
};

void emit_into_sector(void *user, uint8_t byte, bool mark)
{
    auto *t = static_cast<emit_target_t *>(user);
    if (t->n >= sizeof t->f->sector_data)
        return;
    t->f->sector_data[t->n] = byte;
    t->f->sector_mark[t->n] = mark ? 1 : 0;
    t->n++;
}

}  // namespace

// ---- Registers -----------------------------------------------------------------

uint8_t swim_read(floppy_t *f, int address, bool peek)
{
    if (!f)
        return 0xFF;
    int a = address & 15;
    if (!f->in_ism_mode)
        return iwm_read(f, a, peek);
    // The upper addresses also act as line switches: 12 and 13 clear and set bit 6, 14 and 15
    // clear and set bit 7. A peek works on this local copy, so the stored lines stay as they were.
    uint8_t lines = f->iwm_lines;
    if (a >= 12) {
        uint8_t bit = a < 14 ? 0x40 : 0x80;
        lines = (a & 1) ? (uint8_t)(lines | bit) : (uint8_t)(lines & ~bit);
        if (!peek)
            f->iwm_lines = lines;
    }
    // Bit 6 set with bit 7 clear selects the IWM's read path even in ISM mode. With both clear, a
    // read of address 13 sets bit 6 and so goes to the IWM rather than to the setup register.
    if ((lines & 0xC0) == 0x40)
        return iwm_read(f, a, peek);
    if (a < 8) {
        if (!peek)
            FLOPPY_LOG(7, "ISM: Read from write-only address %d", a);
        return 0;
    }
    return read_register(f, a, peek);
}

void swim_write(floppy_t *f, int address, uint8_t v)
{
    if (!f)
        return;
    int a = address & 15;
    if (!f->in_ism_mode) {
        iwm_write(f, a, v);
        return;
    }
    switch (a) {
    case 0:
    case 1:
        write_fifo(f, a == 1, v);
        break;
    case 2:
        // With ACTION set the write closes a field and presets the CRC for the next one; otherwise
        // the same address holds the IWM configuration.
        if (f->ism_mode & kModeAction) {
            FLOPPY_LOG(6, "ISM wCRC: CRC 0x%04X emitted, field closed", f->crc);
            f->crc = 0xFFFF;
        } else {
            f->iwm_config = v;
            FLOPPY_LOG(6, "ISM wIWMConfig: 0x%02X", v);
        }
        break;
    case 3:
        f->params[f->param_index & 15] = v;
        FLOPPY_LOG(7, "ISM wParam[%d]: 0x%02X", f->param_index & 15, v);
        f->param_index = (uint8_t)((f->param_index + 1) & 15);
        break;
    case 4: {
        uint8_t old = f->ism_phase;
        f->ism_phase = v;
        f->iwm_lines = (uint8_t)((f->iwm_lines & 0xF0) | (v & 0x0F));
        // The strobe fires when bits 7 and 3 become set together, and only if mode bit 1 or 2 is
        // on. Going from 0xF0 to 0xF8 fires once; writing 0xF8 again does not.
        if ((v & 0x88) == 0x88 && (old & 0x88) != 0x88 && (f->ism_mode & 0x06))
            floppy_drive_strobe(f);
        FLOPPY_LOG(7, "ISM wPhase: 0x%02X (was 0x%02X)", v, old);
        break;
    }
    case 5:
        f->ism_setup = v;
        FLOPPY_LOG(6, "ISM wSetup: 0x%02X", v);
        break;
    case 6:
        write_mode_clear(f, v);
        break;
    case 7:
        write_mode_set(f, v);
        break;
    default:
        FLOPPY_LOG(7, "ISM: Write to read-only address %d = 0x%02X", a, v);
        break;
    }
}

// Returns true just for the write that completes the sequence.
bool swim_mode_switch(floppy_t *f, uint8_t value)
{
    if (!f)
        return false;
    int bit6 = (value >> 6) & 1;
    if (bit6 != kEntrySequence[f->switch_step & 3]) {
        // A wrong 1 counts as the first step of a new attempt. Bits 1, 1, 0, 1, 1 therefore still
        // switch: the second 1 leaves the step at 1 and the last three complete it.
        f->switch_step = (uint8_t)bit6;
        return false;
    }
    f->switch_step++;
    FLOPPY_LOG(5, "SWIM: Mode switch sequence %d/4 (bit6=%d)", f->switch_step, bit6);
    if (f->switch_step < 4)
        return false;
    f->in_ism_mode = 1;
    f->switch_step = 0;
    swim_ism_reset(f);
    FLOPPY_LOG(2, "SWIM: Switched to ISM mode");
    return true;
}

// Leaves in_ism_mode and any queued service event to others. Such an event finds ACTION clear when
// it fires and does not queue itself again.
void swim_ism_reset(floppy_t *f)
{
    if (!f)
        return;
    f->ism_mode = kModeIsm;
    f->ism_setup = 0;
    f->ism_error = 0;
    f->param_index = 0;
    f->iwm_config = 0;
    std::memset(f->fifo_data, 0, sizeof f->fifo_data);
    std::memset(f->params, 0, sizeof f->params);
    f->ism_fifo_count = 0;
    std::memset(f->fifo_mark, 0, sizeof f->fifo_mark);
    f->crc = 0xFFFF;
    f->sector_pos = 0;
    f->sector_len = 0;
    f->next_sector = 1;
    f->sector_side = 0;
    restart_capture(f);
    // Takes the phase lines over from the IWM, so the switch does not move them; the upper four
    // bits are set.
    f->ism_phase = (uint8_t)(f->iwm_lines | 0xF0);
    FLOPPY_LOG(3, "SWIM: ISM registers reset (phase=0x%02X)", f->ism_phase);
}

void swim_return_to_iwm(floppy_t *f)
{
    if (!f)
        return;
    swim_ism_reset(f);
    f->in_ism_mode = 0;
    f->switch_step = 0;
    f->echo_byte = 0;
    f->echo_valid = 0;
}

void swim_install_ops(floppy_t *f)
{
    if (!f)
        return;
    f->in_ism_mode = 0;
    f->ism_phase = 0xF0;
    f->crc = 0xFFFF;
    f->next_sector = 1;
    f->sector_side = 0;
    f->ops = &swim_board_ops;
}

// ---- Reading -------------------------------------------------------------------

size_t floppy_mfm_emit_sector(floppy_mfm_byte_fn emit, void *user, int c, int h, int r,
                              const uint8_t *data, int gap, bool with_crc)
{
    // Counts each byte emitted: 574 with both CRCs, plus the gap, which makes 675 for a gap of 101
    // and 654 for a gap of 80.
    size_t n = 0;
    auto put = [&](uint8_t byte, bool mark, int count) {
        for (int i = 0; i < count; i++, n++)
            emit(user, byte, mark);
    };
    // Holds a single 0xA1 although three are emitted, because the CRC restarts at each mark. The
    // final 0x02 is the size code: 128 shifted left by 2 is 512 bytes.
    uint8_t id[6] = {0xA1, 0xFE, (uint8_t)c, (uint8_t)h, (uint8_t)r, 0x02};
    put(0x00, false, 12);
    put(0xA1, true, 3);
    for (int i = 1; i < 6; i++)
        put(id[i], false, 1);
    if (with_crc) {
        uint16_t crc = crc16_ccitt_update(0xFFFF, id, sizeof id);
        put((uint8_t)(crc >> 8), false, 1);
        put((uint8_t)crc, false, 1);
    }
    put(0x4E, false, 22);
    put(0x00, false, 12);
    put(0xA1, true, 3);
    put(0xFB, false, 1);
    for (int i = 0; i < 512; i++)
        put(data ? data[i] : 0, false, 1);
    if (with_crc) {
        const uint8_t mark[2] = {0xA1, 0xFB};
        uint16_t crc = crc16_ccitt_update(0xFFFF, mark, 2);
        crc = data ? crc16_ccitt_update(crc, data, 512) : crc;
        put((uint8_t)(crc >> 8), false, 1);
        put((uint8_t)crc, false, 1);
    }
    put(0x4E, false, gap > 0 ? gap : 0);
    return n;
}

void swim_ism_build_sector(floppy_t *f)
{
    if (!f)
        return;
    // Cleared first, so each early return below leaves nothing under the head.
    f->sector_len = 0;
    int drive = ism_drive(f);
    floppy_medium_t m;
    if (drive < 0 || !floppy_drive_geometry(f, drive, &m))
        return;
    // For an MFM medium, bit 2 of the setup register has to be 0; with the bit set, the guest
    // finds no fields.
    if (((f->ism_setup >> 2) & 1) == m.mfm) {
        FLOPPY_LOG(4,
                   "ISM: framing (setup=0x%02X) does not match the medium's format; no fields "
                   "under the head",
                   f->ism_setup);
        return;
    }
    int n = m.mfm && m.sectors_per_track > 0 ? m.sectors_per_track : 9;
    int T = f->drives[drive].track, S = f->sector_side, R = f->next_sector;
    if (R < 1 || R > n)
        return;
    // Sectors lie track by track, side 0 before side 1. Track 2, side 1, sector 5 with 18 per
    // track gives (5 * 18 + 4) * 512 = 48128.
    uint64_t offset = ((uint64_t)(T * 2 + S) * (uint64_t)n + (uint64_t)(R - 1)) * 512;
    image_t *image = f->images[drive];
    if (image_raw_size(image) < offset + 512)
        return;
    uint8_t data[512];
    bool unreadable = image_read_data(image, offset, data, sizeof data) != sizeof data;
    if (unreadable) {
        std::memset(data, 0, sizeof data);
        FLOPPY_LOG(1, "SWIM ISM: T=%d S=%d Sec=%d unreadable in the image; bad data CRC", T, S, R);
    }
    std::memset(f->sector_mark, 0, sizeof f->sector_mark);
    emit_target_t target{f, 0};
    floppy_mfm_emit_sector(emit_into_sector, &target, T, S, R, data, n == 18 ? 101 : 80, true);
    if (unreadable) {
        // Steps back over the gap to the second data CRC byte: 675 - 101 - 1 = 573, and 654 - 80 -
        // 1 gives the same. Flipping it makes the guest's CRC check fail, so the zeros are not
        // taken for good data.
        size_t last_crc = target.n - (n == 18 ? 101 : 80) - 1;
        f->sector_data[last_crc] ^= 0xFF;
    }
    f->sector_pos = 0;
    f->sector_len = (uint16_t)target.n;
    f->sector_track = (uint8_t)T;
    FLOPPY_LOG(4, "SWIM ISM: Built MFM sector T=%d S=%d Sec=%d (%d bytes)", T, S, R, f->sector_len);
}

void swim_ism_fill(floppy_t *f)
{
    if (!f)
        return;
    while (f->ism_fifo_count < 2 && f->sector_pos < f->sector_len) {
        fifo_push(f, f->sector_data[f->sector_pos], f->sector_mark[f->sector_pos]);
        f->sector_pos++;
    }
    // Once the last byte has moved to the FIFO the next sector is built, so a long read runs on
    // around the track. A length of zero means nothing is under the head, and then the sector
    // number stays put.
    if (f->sector_len && f->sector_pos >= f->sector_len) {
        advance_sector(f);
        swim_ism_build_sector(f);
        while (f->ism_fifo_count < 2 && f->sector_pos < f->sector_len) {
            fifo_push(f, f->sector_data[f->sector_pos], f->sector_mark[f->sector_pos]);
            f->sector_pos++;
        }
    }
}

// Acts when bit 0 falls, so the guest sets it and then clears it. The error register is cleared
// along with the FIFO and CRC.
void swim_ism_fifo_clear(floppy_t *f, uint8_t old_mode)
{
    if (!f || !(old_mode & kModeFifoClear) || (f->ism_mode & kModeFifoClear))
        return;
    f->ism_fifo_count = 0;
    f->fifo_data[0] = 0;
    std::memset(f->fifo_mark, 0, sizeof f->fifo_mark);
    f->crc = 0xFFFF;
    f->ism_error = 0;
    FLOPPY_LOG(6, "ISM: FIFO cleared, CRC reset to 0x%04X", f->crc);
}

// Acts when ACTION rises. A write just records the head's position; a read picks the sector, skips
// to its next mark and fills the FIFO.
void swim_ism_action(floppy_t *f, uint8_t old_mode)
{
    if (!f || (old_mode & kModeAction) || !(f->ism_mode & kModeAction))
        return;
    // Setup bit 0 decides where the side comes from: the mode register's side bit or the sel line.
    int side = (f->ism_setup & 1) ? (f->ism_mode & kModeSide ? 1 : 0) : f->sel;
    int drive = ism_drive(f);
    int track = drive < 0 ? 0 : f->drives[drive].track;
    if (f->ism_mode & kModeWrite) {
        // The sector number is left alone, so a data field written without an ID goes to the
        // sector reached by the last read. A buffer built for another track or side is dropped.
        bool changed = side != f->sector_side || track != f->sector_track;
        f->sector_side = (uint8_t)side;
        f->sector_track = (uint8_t)track;
        if (changed)
            f->sector_len = 0;
        FLOPPY_LOG(3, "ISM: ACTION set for write, track=%d side=%d sector=%d", track, side,
                   f->next_sector);
        return;
    }
    FLOPPY_LOG(3, "ISM: ACTION set, side=%d (sel=%d setup=0x%02X)", side, f->sel, f->ism_setup);
    bool same = f->sector_len && f->sector_side == side && f->sector_track == track;
    f->sector_side = (uint8_t)side;
    if (same) {
        // A guest that read the ID field and sets ACTION again is still below 60 and gets the data
        // field of the same sector. At 60 or beyond the data has begun to pass, so the next sector
        // comes up.
        if (f->sector_pos >= kBytesKeptOnRestart) {
            advance_sector(f);
            swim_ism_build_sector(f);
        }
    } else {
        swim_ism_build_sector(f);
    }
    int from = f->sector_pos;
    // A fresh sector goes from position 0 to 12, the first ID mark; from 24, just past the ID
    // field, the search ends at 56, the first data mark.
    while (f->sector_pos < f->sector_len && !f->sector_mark[f->sector_pos])
        f->sector_pos++;
    FLOPPY_LOG(5, "ISM: mark search skipped %d bytes (pos %d -> %d, byte=0x%02X)",
               f->sector_pos - from, from, f->sector_pos,
               f->sector_pos < f->sector_len ? f->sector_data[f->sector_pos] : 0);
    swim_ism_fill(f);
    FLOPPY_LOG(5, "ISM: ACTION set for read (pos=%d/%d)", f->sector_pos, f->sector_len);
}

// Adds one byte per step and queues itself again while ACTION stays set. If the FIFO is full the
// position holds, so a slow guest loses no bytes.
void swim_ism_service(void *owner, uint64_t)
{
    auto *f = static_cast<floppy_t *>(owner);
    f->service_scheduled = 0;
    if (!f->in_ism_mode || !(f->ism_mode & kModeAction))
        return;
    if (!(f->ism_mode & kModeWrite) && f->ism_fifo_count < 2) {
        if (f->sector_len && f->sector_pos >= f->sector_len) {
            advance_sector(f);
            swim_ism_build_sector(f);
        }
        if (f->sector_pos < f->sector_len) {
            fifo_push(f, f->sector_data[f->sector_pos], f->sector_mark[f->sector_pos]);
            f->sector_pos++;
        }
    }
    if (f->scheduler) {
        scheduler_schedule(f->scheduler, swim_ism_service, f, 0, 0, kServiceNs, false);
        f->service_scheduled = 1;
    }
}

// ---- Writing -------------------------------------------------------------------

void swim_ism_write_sector(floppy_t *f)
{
    if (!f)
        return;
    // A sector is written whole or not at all. Refusals here are logged without setting the ISM
    // error register.
    if (f->write_len != 512) {
        FLOPPY_LOG(2, "ISM write: incomplete sector (%d bytes), not flushing", f->write_len);
        return;
    }
    int drive = ism_drive(f);
    image_t *image = drive < 0 ? nullptr : f->images[drive];
    if (!image) {
        FLOPPY_LOG(2, "ISM write: no disk in drive %d", drive < 0 ? 0 : drive);
        return;
    }
    floppy_medium_t m;
    if (!floppy_drive_geometry(f, drive, &m))
        return;
    int T = f->sector_track, S = f->sector_side, R = f->next_sector;
    int n = m.mfm && m.sectors_per_track > 0 ? m.sectors_per_track : 9;
    // A captured ID field decides the destination, even where it differs from the head's position.
    // Without one, the position recorded when ACTION was set and the current sector number are
    // used.
    if (f->write_id_complete) {
        int C = f->write_id[0], H = f->write_id[1], Rid = f->write_id[2], N = f->write_id[3];
        if (C >= 80 || H >= m.sides || Rid == 0 || Rid > n) {
            FLOPPY_LOG(2,
                       "ISM write: ID field C=%d H=%d R=%d N=%d outside the medium; data field "
                       "dropped",
                       C, H, Rid, N);
            return;
        }
        if (C != T || H != S)
            FLOPPY_LOG(3, "ISM write: ID field C=%d H=%d written with the head at T=%d S=%d", C, H,
                       T, S);
        T = C;
        S = H;
        R = Rid;
    }
    if (R == 0 || R > n) {
        FLOPPY_LOG(2, "ISM write: invalid sector %d (max %d)", R, n);
        return;
    }
    if (!image_writable(image)) {
        FLOPPY_LOG(2, "ISM write: T=%d S=%d Sec=%d refused, the disk is write-protected", T, S, R);
        return;
    }
    uint64_t offset = ((uint64_t)(T * 2 + S) * (uint64_t)n + (uint64_t)(R - 1)) * 512;
    if (image_raw_size(image) < offset + 512) {
        FLOPPY_LOG(2, "ISM write: offset %zu + 512 > disk size %llu", (size_t)offset,
                   (unsigned long long)image_raw_size(image));
        return;
    }
    // Comes after all the checks, so a refused write leaves the drive's format as it was.
    floppy_drive_set_format(f, drive, image_floppy_format(image) == 4 ? 3 : 2);
    size_t written = image_write_data(image, offset, f->write_data, 512);
    FLOPPY_LOG(3, "ISM write: flushed T=%d S=%d Sec=%d (%zu bytes written)", T, S, R, written);
    // Moves on so that another data field without an ID lands in the following sector; after 18 of
    // 18 comes 1. The read buffer is dropped because it may hold old contents, and the next read
    // ACTION builds it again from the image.
    f->next_sector = (uint8_t)(R + 1 > n ? 1 : R + 1);
    f->sector_len = 0;
}
