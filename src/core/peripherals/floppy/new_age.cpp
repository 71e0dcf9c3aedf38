/*
 * Emulates a command-driven floppy controller: bytes written to the data register build up a
 * command, execute runs it, and results are read back one at a time. The phase field guides this:
 * 0 idle, 1 collecting a command, 2 running a data command, 3 handing out results. Slow work is a
 * scheduler event that ends in engine, which raises an interrupt or steps the data command; poll
 * reports disk changes while the controller is idle. Sector data passes through the DMA callbacks,
 * and the drives themselves belong to the shared floppy object.
 */
#include "core/peripherals/floppy/new_age.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/floppy/floppy_log.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/av/av_board.h"

// The front of new_age_t is saved and restored as raw bytes, so moving a field changes the
// checkpoint format. These checks stop the build when the layout shifts.
static_assert(offsetof(new_age_t, media_check_ns) == 0x30);
static_assert(offsetof(new_age_t, cmd) == 0x38);
static_assert(offsetof(new_age_t, ejecting) == 0x46);
static_assert(offsetof(new_age_t, floppy) == NEW_AGE_SAVED, "the saved block ends at floppy");
static_assert(sizeof(new_age_t) == 128);

namespace {

constexpr const char *kSavedType = "new_age_t";
// Times are nanoseconds held as doubles; schedule turns them into whole numbers.
constexpr double kUs = 1000.0;
constexpr double kMs = 1000000.0;
constexpr double kMediaCheckGap = 100 * kMs;  // between two media-change checks
constexpr double kRpm = 300;                  // the MFM 720K speed the rotation helper asks for

// Kinds of the "engine" event (data = kind x 256 + drive).
enum : uint64_t { STEP_SEEK = 1, STEP_MOTOR = 2, STEP_MODE = 3, STEP_EJECT = 4, STEP_DATA = 5 };

constexpr int kSectorBytes = 512;

void engine(void *owner, uint64_t data);
void poll(void *owner, uint64_t data);

double now_ns(const new_age_t *na)
{
    return na->scheduler ? scheduler_now_ns(na->scheduler) : 0.0;
}

void irq(new_age_t *na, int level)
{
    if (na->irq)
        na->irq(na->user, level);
}

// Rounds up and waits at least 1 us, so an event never falls due at the current instant. Kind and
// drive share one number: a seek on drive 1 is 0x101, which engine splits again.
void schedule(new_age_t *na, uint64_t kind, int drive, double delay_ns)
{
    if (!na->scheduler)
        return;
    auto ns = (uint64_t)std::ceil(std::max(delay_ns, kUs));
    scheduler_schedule(na->scheduler, engine, na, kind * 256 + (uint64_t)drive, 0, ns, false);
}

void cancel(new_age_t *na, uint64_t kind, int drive)
{
    if (na->scheduler)
        scheduler_cancel_data(na->scheduler, engine, na, kind * 256 + (uint64_t)drive);
}

// A run puts the next media-change check at most 100 ms ahead of its time;
// one further off would leave disk changes unnoticed as long.
bool media_check_sound(const new_age_t *na)
{
    const double at = na->media_check_ns;
    return std::isfinite(at) && at >= 0 && at <= now_ns(na) + kMediaCheckGap;
}

// Gives the host 5 ms of quiet around command traffic. Taking the maximum keeps a longer wait,
// such as the 100 ms after a reported change, from being shortened.
void hold_off_media_check(new_age_t *na)
{
    na->media_check_ns = std::max(na->media_check_ns, now_ns(na) + 5 * kMs);
}

bool drive_exists(const new_age_t *na, int d)
{
    return na->floppy && d >= 0 && d < na->floppy->drive_count && d < 2;
}

bool has_medium(const new_age_t *na, int d)
{
    return na->floppy && d >= 0 && d < 2 && floppy_has_disk(na->floppy, d);
}

// Needs a disk, a running motor and the ready flag, which is set only when the spin-up event
// arrives. Until then a data command fails as not ready.
bool drive_ready(const new_age_t *na, int d)
{
    return has_medium(na, d) && floppy_drive_motor_on(na->floppy, d) && na->ready[d & 1];
}

// The result is zeroed first, so a caller may look at its fields even when this returns false;
// start_data does so with format_byte and fail_later with valid.
bool medium_of(const new_age_t *na, int d, floppy_medium_t *m)
{
    *m = floppy_medium_t{};
    return na->floppy && d >= 0 && d < 2 && floppy_drive_geometry(na->floppy, d, m) && m->valid;
}

int track_of(const new_age_t *na, int d)
{
    return na->floppy ? floppy_drive_track(na->floppy, d) : 0;
}

// Puts the controller in the result phase but leaves the interrupt line alone; callers that need
// it raise it themselves. The longest result is the seven bytes of finish, within the eight that
// new_age_peek can index.
void set_result(new_age_t *na, std::initializer_list<uint8_t> bytes)
{
    na->result_count = 0;
    for (uint8_t b : bytes)
        na->result[na->result_count++] = b;
    na->result_index = 0;
    na->phase = 3;
}

// There is one slot for a pending interrupt, so a second one before command 0x08 replaces the
// first.
void raise_interrupt(new_age_t *na, bool has_pcn, uint8_t st0, uint8_t pcn, const char *suffix)
{
    na->int_pending = 1;
    na->int_has_pcn = has_pcn;
    na->int_st0 = st0;
    na->int_pcn = pcn;
    FLOPPY_LOG(4, "interrupt ST0=$%02X%s", st0, suffix);
    irq(na, 1);
}

// The plain interrupt of the drive-control commands.
void command_interrupt(new_age_t *na, int d)
{
    na->phase = 0;
    raise_interrupt(na, false, (uint8_t)d, 0, "");
}

// Counts the command byte itself, so a length of 1 runs at once. Zero marks an unknown command,
// which new_age_write refuses before execute can see it.
int command_length(uint8_t cmd)
{
    switch (cmd) {
    case 0x08:
    case 0x20:
        return 1;
    case 0x04:
    case 0x07:
    case 0x12:
    case 0x32:
    case 0x1A:
    case 0x9A:
    case 0x1B:
    case 0x9B:
    case 0x0B:
    case 0x8B:
    case 0x1C:
    case 0x5C:
    case 0x52:
    case 0x0A:
    case 0x4A:
        return 2;
    case 0x03:
    case 0x0F:
        return 3;
    case 0x13:
        return 4;
    case 0x01:
    case 0x41:
        return 5;
    case 0x0D:
    case 0x4D:
        return 6;
    case 0x1E:
    case 0x5E:
        return 8;
    case 0x06:
    case 0x46:
    case 0x05:
    case 0x45:
    case 0x02:
    case 0x42:
        return 9;
    default:
        return 0;
    }
}

// Each condition adds its own bit to a base value, and a missing drive reads 0xFF. A ready drive
// at track 0 with a writable disk that is not high density, in GCR mode, gives 0x8E + 0x40 + 0x01
// = 0xCF.
uint8_t st3(const new_age_t *na, int d)
{
    if (!drive_exists(na, d))
        return 0xFF;
    floppy_medium_t m;
    bool valid = medium_of(na, d, &m);
    uint8_t v = valid && m.high_density ? 0x0E : 0x8E;
    if (has_medium(na, d) && image_writable(floppy_drive_image(na->floppy, d)))
        v |= 0x40;
    if (!drive_ready(na, d))
        v |= 0x20;
    if (track_of(na, d) != 0)
        v |= 0x10;
    if (!na->mfm_mode[d & 1])
        v |= 0x01;
    FLOPPY_LOG(3, "drive %d ST3=$%02X", d, v);
    return v;
}

// The head moves at once and only the end of the seek is delayed: going from track 10 to 40 takes
// 30 x 3 + 15 = 105 ms. A drive that is not ready keeps its track and still gets a seek end after
// 20 us, where engine reports the failure.
void seek(new_age_t *na, int d, int target, bool recalibrate)
{
    na->phase = 0;
    target = std::min(target, 79);
    int steps = 0;
    if (drive_ready(na, d)) {
        steps = target - track_of(na, d);
        if (steps != 0)
            floppy_drive_step(na->floppy, d, steps < 0 ? 1 : 0, std::abs(steps));
        na->pcn[d] = (uint8_t)track_of(na, d);
    }
    na->seeking[d] = 1;
    FLOPPY_LOG(3, "drive %d %s to %d (%d steps)", d, recalibrate ? "recalibrate" : "seek", target,
               steps);
    cancel(na, STEP_SEEK, d);
    schedule(na, STEP_SEEK, d, steps ? 3 * kMs * std::abs(steps) + 15 * kMs : 20 * kUs);
}

// ---- Data commands ------------------------------------------------------------------

uint8_t base_command(uint8_t cmd)
{
    return cmd & 0xBF;  // without the MFM bit
}

bool is_mfm(uint8_t cmd)
{
    return (cmd & 0x40) != 0;
}

bool is_format(uint8_t cmd)
{
    return base_command(cmd) == 0x0D || base_command(cmd) == 0x01;
}

double revolution(const new_age_t *na, const floppy_medium_t &m)
{
    return floppy_rotation(&m, track_of(na, na->cmd_drive), kRpm, nullptr);
}

// Only records the error and sets the time; data_step later finds the status bit and ends the
// command. A caller that passes 0 must already have set a bit in ST1 or ST2, or the command would
// run as if it were good.
void fail_later(new_age_t *na, const floppy_medium_t &m, uint8_t st1)
{
    na->st1 |= st1;
    double delay = !is_mfm(na->cmd) || !m.valid ? 400 * kMs : 2 * revolution(na, m);
    schedule(na, STEP_DATA, na->cmd_drive, delay);
}

// The disk's encoding, the drive's selected mode and the command's MFM bit must all agree.
bool medium_matches(const new_age_t *na, const floppy_medium_t &m)
{
    bool mfm = is_mfm(na->cmd);
    return (m.mfm != 0) == mfm && (na->mfm_mode[na->cmd_drive & 1] != 0) == mfm;
}

// Applies to MFM commands only. A reset leaves dsr at 2, so they are refused until the host writes
// a value whose low two bits are 0.
bool rate_refused(const new_age_t *na)
{
    return is_mfm(na->cmd) && ((na->dsr & 3) != 0 || na->perpendicular == 3);
}

// When sector index has passed under the head.
double sector_passed_delay(const new_age_t *na, const floppy_medium_t &m, int index)
{
    int sectors = floppy_sectors_per_track(&m, track_of(na, na->cmd_drive));
    double s = revolution(na, m) / sectors;
    double now = now_ns(na);
    // Counts sector slots since time 0; the 0.001 keeps rounding from placing a time on a slot
    // boundary in the slot before. With 9 sectors and slot 10, sector 1 is under the head. Sector
    // 3 is then k = 2 away and has passed at the end of slot 12, at 13 x s. The sector now under
    // the head has k = 0 and waits a full turn more.
    double f = std::floor(now / s + 0.001);
    int k = (int)std::fmod(index + sectors - std::fmod(f, sectors), sectors);
    return s * ((k ? k : sectors) + f + 1) - now;
}

// MFM sectors count from 1 and GCR sectors from 0. R = 0 in MFM gives -1, so callers must check
// the range.
int sector_index(const new_age_t *na)
{
    return is_mfm(na->cmd) ? na->r - 1 : na->r;
}

// Moves no data: it latches the parameters, looks for errors that can be known now and schedules a
// single STEP_DATA event. Errors stay in ST0 to ST2 until data_step reports them, so the host sees
// a busy controller for the time the command would take.
void start_data(new_age_t *na)
{
    const uint8_t *b = na->command;
    int d = b[1] & 3;
    na->cmd = b[0];
    na->cmd_drive = (uint8_t)d;
    na->cmd_head = (b[1] >> 2) & 1;
    na->st0 = b[1] & 7;
    na->st1 = na->st2 = 0;
    na->terminal_count = 0;
    na->sectors_moved = 0;
    na->phase = 2;
    na->c = (uint8_t)track_of(na, d);
    na->h = na->cmd_head;
    na->r = na->n = 0;
    uint8_t base = base_command(na->cmd);
    if (base == 0x06 || base == 0x05 || base == 0x02) {
        na->c = b[2];
        na->h = b[3];
        na->r = b[4];
        na->n = b[5];
        na->eot = b[6];
    } else if (is_format(na->cmd)) {
        na->n = b[2];
        na->sc = b[3];
    }
    floppy_medium_t m;
    bool valid = medium_of(na, d, &m);
    if (!drive_ready(na, d)) {
        na->st0 |= 0x08;
        schedule(na, STEP_DATA, d, 20 * kUs);
        return;
    }
    int track = track_of(na, d);
    if (base == 0x0A) {
        na->n = m.format_byte;
        if (valid && medium_matches(na, m)) {
            if (rate_refused(na) || na->cmd_head >= m.sides) {
                fail_later(na, m, 0x01);
                return;
            }
            // Read ID picks its sector now and waits until that one has passed; R is kept for
            // data_step, which fills in the other ID bytes.
            double wait = 0;
            int next = floppy_next_sector(&m, track, &wait, revolution(na, m), now_ns(na));
            na->r = (uint8_t)(next + (m.mfm ? 1 : 0));
            schedule(na, STEP_DATA, d, sector_passed_delay(na, m, next));
            return;
        }
        fail_later(na, m, 0x01);
        return;
    }
    if (is_format(na->cmd) || base == 0x05) {
        if (!drive_exists(na, d) || !has_medium(na, d) ||
            !image_writable(floppy_drive_image(na->floppy, d))) {
            na->st1 |= 0x02;
            schedule(na, STEP_DATA, d, 20 * kUs);
            return;
        }
        if (is_format(na->cmd)) {
            // Formatting compares the command with the drive's mode only, not with the disk's
            // present encoding, because format_track may give the disk another one.
            if (valid && (na->mfm_mode[d & 1] != 0) == is_mfm(na->cmd)) {
                schedule(na, STEP_DATA, d, revolution(na, m));
            } else {
                na->st0 |= 0x10;
                schedule(na, STEP_DATA, d, 20 * kUs);
            }
            return;
        }
    }
    if (!valid) {
        na->st1 |= 0x01;
        schedule(na, STEP_DATA, d, 400 * kMs);
        return;
    }
    if (!medium_matches(na, m) || na->cmd_head >= m.sides || rate_refused(na)) {
        fail_later(na, m, 0x01);
        return;
    }
    if (base == 0x02) {
        na->st1 |= 0x04;
        schedule(na, STEP_DATA, d, revolution(na, m));
        return;
    }
    if (base == 0x1E) {
        fail_later(na, m, 0x01);
        return;
    }
    // The ID's cylinder must be the track under the head, since a data command does not seek. The
    // bits are set here, hence the 0 passed to fail_later.
    if (na->c != track) {
        na->st1 |= 0x04;
        na->st2 |= 0x10;
        fail_later(na, m, 0);
        return;
    }
    int index = sector_index(na);
    if (index >= 0 && index < floppy_sectors_per_track(&m, track)) {
        schedule(na, STEP_DATA, d, sector_passed_delay(na, m, index));
        return;
    }
    fail_later(na, m, 0x04);
}

// Raises the line without filling the pending interrupt slot: the host learns the outcome from
// these seven bytes, and reading the first one lowers the line again.
void finish(new_age_t *na)
{
    set_result(na, {na->st0, na->st1, na->st2, na->c, na->h, na->r, na->n});
    FLOPPY_LOG(3, "command $%02X done: ST0=$%02X ST1=$%02X ST2=$%02X C=%u H=%u R=%u N=$%02X",
               na->cmd, na->st0, na->st1, na->st2, na->c, na->h, na->r, na->n);
    irq(na, 1);
}

// Sets the top two bits of ST0 to 01 and keeps the rest, so drive, head and earlier error bits
// survive.
void abnormal(new_age_t *na)
{
    na->st0 = (uint8_t)((na->st0 & 0x3F) | 0x40);
}

// Moves count bytes through the DMA (out of memory when out): false, with
// the DMA error in ST1 and ST0 abnormal, when a byte does not move. With
// stop_at_tc the terminal count ends the run there.
bool dma_run(new_age_t *na, uint8_t *bytes, size_t count, bool out, bool stop_at_tc)
{
    for (size_t i = 0; i < count; i++) {
        // A callback returns 0 when no byte moved and 2 when this byte was the last one. A missing
        // callback counts as 0 and so ends as a DMA error.
        int moved = out ? (na->dma_out ? na->dma_out(na->user, &bytes[i]) : 0)
                        : (na->dma_in ? na->dma_in(na->user, bytes[i]) : 0);
        if (moved == 0) {
            na->st1 |= 0x10;
            abnormal(na);
            return false;
        }
        if (moved == 2 && stop_at_tc) {
            na->terminal_count = 1;
            break;
        }
    }
    return true;
}

void format_track(new_age_t *na, const floppy_medium_t &m)
{
    int d = na->cmd_drive, track = track_of(na, d);
    bool mfm = is_mfm(na->cmd);
    // MFM with 9 sectors is format 2 and with 18 format 3; other counts give -1. GCR goes by the
    // high digit of the format byte: 0x12 gives 0 and 0x22 gives 1.
    int code = mfm ? (na->sc == 9 ? 2 : na->sc == 18 ? 3 : -1) : ((na->n >> 4) == 1 ? 0 : 1);
    // A format that does not suit the disk's density is not taken: the loop still draws all its
    // bytes from the DMA, but nothing is written.
    bool taken = code >= 0 && m.valid && (m.high_density != 0) == (code == 3);
    floppy_medium_t target = m;
    if (taken) {
        floppy_drive_set_format(na->floppy, d, code);
        // The geometry is read again after the format change, so that sectors are placed by the
        // new layout and not by the one in m.
        floppy_drive_geometry(na->floppy, d, &target);
    }
    bool with_data = base_command(na->cmd) == 0x01;
    uint8_t sector[kSectorBytes];
    for (int i = 0; i < na->sc; i++) {
        uint8_t id[4];
        if (!dma_run(na, id, sizeof id, true, false))
            return;
        if (with_data) {
            if (!dma_run(na, sector, sizeof sector, true, false))
                return;
        } else {
            std::memset(sector, na->command[5], sizeof sector);
        }
        // The host supplies four ID bytes per sector. The first must name the present track and
        // the third is the sector number, so sectors land by their ID and not by arrival order,
        // which allows interleaving.
        if (taken && id[0] == track)
            floppy_write_sector(&target, track, na->cmd_head, mfm ? id[2] - 1 : id[2], sector);
    }
    FLOPPY_LOG(3, "format C%d H%d: %u sectors, format byte $%02X", track, na->cmd_head, na->sc,
               na->n);
}

// Reads or writes the sector R; false when the command ended.
bool move_sector(new_age_t *na, const floppy_medium_t &m, bool write)
{
    int track = track_of(na, na->cmd_drive), index = sector_index(na);
    // Starts as zeros because a terminal count can end a write partway: after 100 bytes, the other
    // 412 are written as 0.
    uint8_t sector[kSectorBytes] = {};
    if (!write) {
        if (!floppy_read_sector(&m, track, na->cmd_head, index, sector)) {
            // Tells two failures apart: a sector outside the geometry or past the end of the image
            // is not found (ST1 0x04), any other is a data error (0x20 in ST1 and ST2).
            int sectors = floppy_sectors_per_track(&m, track);
            uint64_t end = floppy_sector_offset(&m, track, na->cmd_head, index) + kSectorBytes;
            bool missing = index < 0 || index >= sectors || na->cmd_head >= m.sides ||
                           image_byte_size(m.image) < end;
            if (missing) {
                na->st1 |= 0x04;
            } else {
                na->st1 |= 0x20;
                na->st2 |= 0x20;
            }
            abnormal(na);
            return false;
        }
        if (!dma_run(na, sector, sizeof sector, false, true))
            return false;
        FLOPPY_LOG(4, "read C%d H%d R%d", na->c, na->h, na->r);
    } else {
        if (!dma_run(na, sector, sizeof sector, true, true))
            return false;
        if (!floppy_write_sector(&m, track, na->cmd_head, index, sector)) {
            na->st1 |= 0x04;
            abnormal(na);
            return false;
        }
        FLOPPY_LOG(4, "write C%d H%d R%d", na->c, na->h, na->r);
    }
    na->sectors_moved++;
    return true;
}

// Runs once for each STEP_DATA event. Reads and writes move one sector per event and schedule the
// next, so the CPU runs between sectors; every other path ends in finish.
void data_step(new_age_t *na)
{
    int d = na->cmd_drive;
    if ((na->st0 & 0x18) || na->st1 || na->st2) {
        abnormal(na);
        finish(na);
        return;
    }
    floppy_medium_t m;
    bool valid = medium_of(na, d, &m);
    // Checked again because the disk can leave or the motor stop while the event is pending. The
    // mask clears the old completion bits before 0x48 marks the end as abnormal and not ready.
    if (!drive_ready(na, d) || !valid) {
        na->st0 = (uint8_t)((na->st0 & 0x37) | 0x48);
        finish(na);
        return;
    }
    uint8_t base = base_command(na->cmd);
    if (is_format(na->cmd)) {
        format_track(na, m);
        finish(na);
        return;
    }
    if (base == 0x0A) {
        na->c = (uint8_t)track_of(na, d);
        na->h = na->cmd_head;
        na->n = m.format_byte;
        FLOPPY_LOG(4, "read ID C%u H%u R%u N$%02X", na->c, na->h, na->r, na->n);
        finish(na);
        return;
    }
    if (!move_sector(na, m, base == 0x05)) {
        finish(na);
        return;
    }
    uint8_t first = m.mfm ? 1 : 0;
    // After a terminal count R names the sector that would come next, or the first one when EOT
    // was reached.
    if (na->terminal_count) {
        na->r = na->r < na->eot ? (uint8_t)(na->r + 1) : first;
        finish(na);
        return;
    }
    if (na->r < na->eot) {
        na->r++;
        int track = track_of(na, d), index = sector_index(na);
        int sectors = floppy_sectors_per_track(&m, track);
        if (index >= 0 && index < sectors) {
            schedule(na, STEP_DATA, d, revolution(na, m) / sectors);
            return;
        }
        na->st1 |= 0x04;
        abnormal(na);
        finish(na);
        return;
    }
    // The last sector went by without a terminal count, which is an abnormal end. With R = 4 and
    // EOT = 5, sectors 4 and 5 are moved, then R returns to the first sector and ST1 gets 0x80.
    na->r = first;
    na->st1 |= 0x80;
    abnormal(na);
    finish(na);
}

void engine(void *owner, uint64_t data)
{
    auto *na = static_cast<new_age_t *>(owner);
    int d = (int)(data & 1);
    switch (data >> 8) {
    case STEP_SEEK: {
        na->seeking[d] = 0;
        uint8_t st0 = (uint8_t)(drive_ready(na, d) ? 0x20 | d : 0x78 | d);
        FLOPPY_LOG(3, "drive %d seek end: PCN %u%s", d, na->pcn[d],
                   st0 & 0x40 ? " (not ready)" : "");
        raise_interrupt(na, true, st0, na->pcn[d], " (seek end)");
        break;
    }
    case STEP_MOTOR: {
        uint8_t st0 = (uint8_t)d;
        // The disk may have gone or the motor been switched off during the spin-up, so both are
        // tested before the drive counts as ready.
        if (has_medium(na, d) && floppy_drive_motor_on(na->floppy, d))
            na->ready[d] = 1;
        else
            st0 |= 0x58;
        raise_interrupt(na, false, st0, 0, "");
        break;
    }
    case STEP_MODE:
        raise_interrupt(na, false, (uint8_t)(drive_exists(na, d) ? d : d | 0x50), 0, "");
        break;
    // Raises no interrupt of its own; poll notices that the disk is gone and reports it.
    case STEP_EJECT:
        na->ejecting[d] = 0;
        na->ready[d] = 0;
        if (na->floppy && floppy_eject(na->floppy, d))
            FLOPPY_LOG(1, "drive %d: disk ejected", d);
        break;
    case STEP_DATA:
        data_step(na);
        break;
    default:
        break;
    }
}

// Holds back while a command is in progress or an interrupt waits to be read, so a disk change
// cannot overwrite another interrupt's status. One change is reported per check: removal from
// drive 1 gives ST0 0xC3, insertion 0xC1.
void poll(void *owner, uint64_t)
{
    auto *na = static_cast<new_age_t *>(owner);
    if (na->phase != 0 || na->int_pending || na->polling_off || !na->floppy ||
        now_ns(na) < na->media_check_ns)
        return;
    for (int d = 0; d < 2 && d < na->floppy->drive_count; d++) {
        uint8_t present = has_medium(na, d) ? 1 : 0;
        if (present == na->medium_seen[d])
            continue;
        na->medium_seen[d] = present;
        FLOPPY_LOG(2, "drive %d: /CSTIN change, medium %s", d, present ? "inserted" : "removed");
        raise_interrupt(na, false, (uint8_t)(0xC0 | d | (present ? 0 : 0x02)), 0, "");
        na->media_check_ns = now_ns(na) + kMediaCheckGap;
        return;
    }
}

void execute(new_age_t *na)
{
    const uint8_t *b = na->command;
    uint8_t cmd = b[0];
    int d = na->command_length > 1 ? b[1] & 3 : 0;
    // The command can name four drives but the state arrays hold two, so m indexes them while d is
    // what the interrupt status reports.
    int m = d & 1;
    FLOPPY_LOG(3, "command $%02X len=%d", cmd, na->command_length);
    switch (cmd) {
    case 0x03:
        na->nd = b[2] & 1;
        na->phase = 0;
        return;
    case 0x04:
        set_result(na, {st3(na, d)});
        return;
    case 0x07:
        seek(na, m, 0, true);
        return;
    case 0x0F:
        seek(na, m, b[2], false);
        return;
    case 0x08:
        // Hands over the pending interrupt and frees its slot, which lets poll work again. The
        // mask drops bit 2 of ST0; the cylinder byte follows only after a seek. With nothing
        // pending the answer is 0x80.
        if (na->int_pending) {
            if (na->int_has_pcn)
                set_result(na, {(uint8_t)(na->int_st0 & 0xFB), na->int_pcn});
            else
                set_result(na, {(uint8_t)(na->int_st0 & 0xFB)});
            na->int_pending = 0;
            na->int_has_pcn = 0;
        } else {
            set_result(na, {0x80});
        }
        return;
    case 0x12:
        na->perpendicular = b[1] & 3;
        na->phase = 0;
        return;
    case 0x13:
        na->phase = 0;
        return;
    case 0x20:
        set_result(na, {0x01, 0x01});
        return;
    case 0x32:
        na->drive_bits = b[1] & 3;
        na->phase = 0;
        return;
    case 0x1A:
        if (na->floppy)
            floppy_drive_set_motor(na->floppy, m, false);
        na->ready[m] = 0;
        // Without this a spin-up still under way would raise its own interrupt after the motor is
        // off.
        cancel(na, STEP_MOTOR, m);
        command_interrupt(na, d);
        return;
    case 0x9A:
        if (na->floppy)
            floppy_drive_set_motor(na->floppy, m, true);
        cancel(na, STEP_MOTOR, m);
        // A drive that is already ready answers after 20 us, a cold one after 400 ms. The cancel
        // before it keeps repeated commands from leaving several spin-up events.
        schedule(na, STEP_MOTOR, m, na->ready[m] ? 20 * kUs : 400 * kMs);
        na->phase = 0;
        return;
    case 0x1B:
    case 0x9B:
        if (cmd & 0x80)
            na->polling_off |= (uint8_t)(1u << d);
        else
            na->polling_off &= (uint8_t) ~(1u << d);
        command_interrupt(na, d);
        return;
    case 0x0B:
    case 0x8B:
        command_interrupt(na, d);
        return;
    case 0x1C:
    case 0x5C:
        na->mfm_mode[m] = cmd == 0x5C;
        cancel(na, STEP_MODE, m);
        schedule(na, STEP_MODE, m, 50 * kMs);
        na->phase = 0;
        return;
    case 0x52:
        // The flag makes a repeated eject harmless while the first is under way. The drive stops
        // being ready now, but the disk leaves 500 ms later; the command's interrupt does not wait
        // for that.
        if (has_medium(na, m) && !na->ejecting[m]) {
            na->ejecting[m] = 1;
            floppy_drive_set_motor(na->floppy, m, false);
            na->ready[m] = 0;
            schedule(na, STEP_EJECT, m, 500 * kMs);
        }
        command_interrupt(na, d);
        return;
    default:
        start_data(na);
        return;
    }
}

}  // namespace

// ---- Registers ----------------------------------------------------------------------

uint8_t new_age_peek(const new_age_t *na, int reg)
{
    // Changes nothing, so a debugger can call it. The table gives the status for each phase: ready
    // for a byte when idle, ready and busy while collecting, busy only while running, and busy
    // with a byte to read in the result phase.
    if (reg == 0) {
        static constexpr uint8_t kPhase[4] = {0x80, 0x90, 0x10, 0xD0};
        uint8_t v = kPhase[na->phase & 3];
        int drives = na->floppy ? na->floppy->drive_count : 0;
        if (drives <= 0)
            v |= 0x0C;
        else if (drives == 1)
            v |= 0x08;
        for (int d = 0; d < 2; d++)
            if (na->seeking[d])
                v |= (uint8_t)(1u << d);
        // A finished seek keeps its drive bit up until command 0x08 fetches the interrupt,
        // although engine has already cleared the seeking flag.
        if (na->int_pending && na->int_has_pcn)
            v |= (uint8_t)(1u << (na->int_st0 & 1));
        return v;
    }
    if (na->phase != 3)
        return 0xFF;
    return na->result[na->result_index & 7];
}

uint8_t new_age_read(new_age_t *na, int reg)
{
    uint8_t v = new_age_peek(na, reg);
    if (reg != 1 || na->phase != 3)
        return v;
    // The first result byte lowers the interrupt line. Of seven bytes, the first six move the
    // index on; the seventh returns the controller to idle and pushes the next media check back.
    if (na->result_index == 0)
        irq(na, 0);
    if (na->result_index + 1 >= na->result_count) {
        na->phase = 0;
        hold_off_media_check(na);
    } else {
        na->result_index++;
    }
    return v;
}

void new_age_write(new_age_t *na, int reg, uint8_t value)
{
    if (reg == 0) {
        if (value & 0x80) {
            FLOPPY_LOG(2, "DRR software reset ($%02X)", value);
            new_age_reset(na);
        }
        // Stored after the reset, which would otherwise replace it with 2.
        na->dsr = value & 0x7F;
        return;
    }
    // Bytes that arrive while a command runs or results wait are dropped, so the host must read
    // the whole result before its next command.
    if (na->phase == 2 || na->phase == 3)
        return;
    hold_off_media_check(na);
    if (na->phase == 1) {
        if (na->command_count < 16)
            na->command[na->command_count++] = value;
    } else {
        // The first command byte lowers the line but keeps the pending interrupt, since command
        // 0x08 may be about to fetch it.
        irq(na, 0);
        int length = command_length(value);
        if (length == 0) {
            FLOPPY_LOG(2, "invalid command $%02X", value);
            set_result(na, {0x80});
            irq(na, 1);
            return;
        }
        na->phase = 1;
        na->command[0] = value;
        na->command_count = 1;
        na->command_length = (uint8_t)length;
    }
    if (na->command_count >= na->command_length)
        execute(na);
}

// ---- Life cycle ---------------------------------------------------------------------

void new_age_reset(new_age_t *na)
{
    if (!na)
        return;
    for (uint64_t kind = STEP_SEEK; kind <= STEP_DATA; kind++)
        cancel(na, kind, na->cmd_drive & 1);
    na->phase = 0;
    na->command_count = 0;
    na->result_count = 0;
    na->result_index = 0;
    na->int_pending = 0;
    na->int_has_pcn = 0;
    na->int_st0 = 0;
    na->int_pcn = 0;
    na->dsr = 2;
    // Marks both drives as empty, so poll reports a disk that is already inserted as a new arrival
    // after a reset.
    na->medium_seen[0] = na->medium_seen[1] = 0;
    na->drive_bits = 0;
    na->perpendicular = 0;
    na->nd = 0;
    na->polling_off = 0;
    irq(na, 0);
}

new_age_t *new_age_create(config_t *machine, checkpoint_t *stream)
{
    auto *na = static_cast<new_age_t *>(std::calloc(1, sizeof(new_age_t)));
    if (!na)
        return nullptr;
    if (stream) {
        ckpt_read(stream, na, NEW_AGE_SAVED, kSavedType, __FILE__, __LINE__);
    }
    // Pointers and callbacks lie beyond the saved block and are set again on every start. The
    // scheduler has to be in place before media_check_sound, which reads the clock.
    na->machine = machine;
    na->floppy = machine ? machine->floppy : nullptr;
    na->scheduler = machine ? machine->scheduler : nullptr;
    na->dma_in = av_new_age_dma_in;
    na->dma_out = av_new_age_dma_out;
    na->irq = av_new_age_irq;
    na->user = machine;
    if (stream && !ckpt_failed(stream) && !media_check_sound(na)) {
        FLOPPY_LOG(0,
                   "Error: the checkpoint's New Age media check is due at %g ns; refusing the "
                   "restore",
                   na->media_check_ns);
        ckpt_fail(stream);
        // Drops everything that was read, so that the reset below starts from zeros; the reset
        // alone does not touch fields such as the ready flags and the media check time.
        std::memset(na, 0, NEW_AGE_SAVED);
    }
    if (!stream || ckpt_failed(stream))
        new_age_reset(na);
    if (na->scheduler) {
        scheduler_register_event_type(na->scheduler, "new_age", na, "engine", engine);
        scheduler_register_event_type(na->scheduler, "new_age", na, "poll", poll);
        // poll never schedules itself, so this call is what sets it going in a fresh machine; a
        // restore adds no second one here.
        if (!stream)
            scheduler_schedule(na->scheduler, poll, na, 0, 0, (uint64_t)(10 * kMs), true);
    }
    return na;
}

void new_age_delete(new_age_t *na)
{
    if (!na)
        return;
    // Must come before the free, because pending events carry this pointer as their owner.
    if (na->scheduler)
        scheduler_forget_source(na->scheduler, na);
    std::free(na);
}

// Writes the same byte count under the same type name that new_age_create reads; the two must
// change together.
void new_age_save(const new_age_t *na, checkpoint_t *stream)
{
    if (na)
        ckpt_write(stream, na, NEW_AGE_SAVED, kSavedType, __FILE__, __LINE__);
}
