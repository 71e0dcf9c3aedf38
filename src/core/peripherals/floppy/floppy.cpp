// The floppy controller record and its drives: the sense lines the chips
// read, the commands they strobe, the head and spindle with their settle
// delays, and media insertion and ejection.
#include "core/peripherals/floppy/floppy.h"

#include <cstdlib>
#include <cstring>

#include "core/event.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy_log.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"

// The category is looked up on the first call and kept for later ones.
log_category_t *floppy_log(void)
{
    static log_category_t *cat = log_category_get("floppy");
    return cat;
}

namespace {

// Settle delays in nanoseconds: 400 ms from motor on to ready, 10 us with /STEP low after a step,
// and 5 ms not ready after a step into a zone of another speed.
constexpr uint64_t kSpinupNs = 400000000;
constexpr uint64_t kStepSettleNs = 10000;
constexpr uint64_t kSpeedSettleNs = 5000000;

// Both tables are indexed by controller kind; the code that reads them folds a kind above 3 to
// entry 0.
constexpr const char *kKindNames[4] = {"iwm", "swim", "swim3", "new_age"};
constexpr const char *kKindLogNames[4] = {"IWM", "SWIM", "SWIM3", "New Age"};

// Tests against the fitted drives, not the two records that exist. On a one-drive controller drive
// 1 therefore takes no disk and no strobe, though the plain getters still read its record.
bool valid_drive(const floppy_t *f, int drive)
{
    return f && drive >= 0 && drive < f->drive_count;
}

// The event's data is the drive number given when it was scheduled. Only two drive records exist,
// so a larger number is turned away before it is used as an index. Clearing the flag lets /READY
// go low.
void on_spinup(void *owner, uint64_t data)
{
    auto *f = static_cast<floppy_t *>(owner);
    if (data > 1) {
        FLOPPY_LOG(1, "Drive %d: Invalid drive in spin-up callback", (int)data);
        return;
    }
    f->drives[data].spinning_up = 0;
    FLOPPY_LOG(3, "Drive %d: Motor spin-up complete, now ready", (int)data);
}

// Ends the short time in which /STEP reads 0, again for the drive named by the event's data.
void on_step_settle(void *owner, uint64_t data)
{
    auto *f = static_cast<floppy_t *>(owner);
    if (data > 1) {
        FLOPPY_LOG(1, "Drive %d: Invalid drive in step settle callback", (int)data);
        return;
    }
    f->drives[data].stepping = 0;
    FLOPPY_LOG(5, "Drive %d: Step settle complete", (int)data);
}

void on_speed_settle(void *owner, uint64_t data)
{
    auto *f = static_cast<floppy_t *>(owner);
    if (data > 1)
        return;
    f->drives[data].speed_settling = 0;
    FLOPPY_LOG(5, "Drive %d: Speed settle complete", (int)data);
}

void emit_floppy(int drive, bool present)
{
    event_emit(2, "{\"event\":\"floppy\",\"drive\":%d,\"present\":%s}", drive,
               present ? "true" : "false");
}

// Without a scheduler time stands at 0, so the lines derived from rotation do not change.
double now_ns(const floppy_t *f)
{
    return f->scheduler ? scheduler_now_ns(f->scheduler) : 0.0;
}

// The read-data line: the bits of the track stream passing under the head.
int read_data_bit(floppy_t *f, int drive, int side, bool peek)
{
    // The place under the head follows from the clock alone, not from the drive's position field.
    // At t = 20000 ns, 20000 / 2040 is 9, so b = 1, and 20000 / 16340 is 1, so the result is bit 1
    // of byte 1. The byte index wraps at the track length.
    uint64_t t = (uint64_t)now_ns(f);
    unsigned b = (unsigned)((t / 2040) % 8);
    floppy_drive_t *d = &f->drives[drive];
    image_t *image = f->images[drive];
    const uint8_t *stream = nullptr;
    size_t length = 0;
    if (peek) {
        stream = floppy_track_bits_at(d, image, side, &length);
    } else {
        stream = floppy_track_get(d, image, side);
        length = floppy_track_length(d, side, d->track);
    }
    // With no track to read the line still toggles: four bit times high, then four low, 8160 ns
    // each.
    if (!stream || length == 0)
        return b < 4 ? 1 : 0;
    size_t i = (size_t)((t / 16340) % length);
    return (stream[i] >> b) & 1;
}

// On a SWIM in its ISM with mode bit 7 set, /TACH carries the index pulse.
bool index_on_tach(const floppy_t *f)
{
    return f->type == FLOPPY_SWIM && f->in_ism_mode && (f->ism_mode & 0x80);
}

int index_level(floppy_t *f, int drive)
{
    // Images of format 4 are treated as high density and get a 200 ms period, others 100 ms.
    bool hd = f->images[drive] && image_floppy_format(f->images[drive]) == 4;
    return floppy_index_pulse(1, 0, now_ns(f), hd ? 200000000.0 : 100000000.0);
}

int tach_level(floppy_t *f, int drive)
{
    // Tested before the motor, so in this mode the index pulse is reported even with the motor
    // off.
    if (index_on_tach(f))
        return index_level(f, drive);
    const floppy_drive_t &d = f->drives[drive];
    if (d.motor_off)
        return 1;
    // A PWM speed above 0 replaces the speed of the track's zone; the zeroed record starts with
    // the zone speeds.
    double rpm = f->pwm_rpm > 0 ? f->pwm_rpm : floppy_zone_rpm(d.track);
    // 60 / rpm * 1e9 is one revolution in nanoseconds: 300 rpm gives 200,000,000.
    return floppy_index_pulse(0, 0, now_ns(f), 60.0 / rpm * 1e9);
}

// Indexed by the key of floppy_drive_sense: SEL is bit 3, and CA2, CA1 and CA0 are the bits below.
// A leading slash marks a line that is active when low.
const char *const kSenseNames[16] = {
    "/DIRTN",       "/STEP",     "/MOTORON", "EJECT",   "RDDATA side0", "reserved (CA2+CA0)",
    "/SIDES",       "/DRVIN",    "/CSTIN",   "/WRTPRT", "/TKO",         "/TACH",
    "RDDATA side1", "/DRVEXIST", "/READY",   "NEWINTF",
};

}  // namespace

const char *floppy_kind_name(uint32_t kind)
{
    return kKindNames[kind < 4 ? kind : 0];
}

floppy_t *floppy_init(uint32_t kind, scheduler_t *scheduler, int drive_count, checkpoint_t *stream,
                      const config_image_table_t *images)
{
    auto *f = static_cast<floppy_t *>(std::calloc(1, sizeof(floppy_t)));
    if (!f) {
        FLOPPY_LOG(1, "Floppy: Allocation failed");
        return nullptr;
    }
    // There are only two drive records, so the count is held to 0..2: -1 becomes 0 and 5 becomes
    // 2.
    f->drive_count = drive_count < 0 ? 0 : drive_count > 2 ? 2 : drive_count;
    // A seek also sets -1, so a fresh drive begins as if the head had just moved; the zero left by
    // calloc would differ.
    f->drives[0].address_mark_position = -1;
    f->drives[1].address_mark_position = -1;
    // A drive powers up with its spindle stopped.
    f->drives[0].motor_off = 1;
    f->drives[1].motor_off = 1;
    f->type = kind;
    f->scheduler = scheduler;
    f->drive_map[0] = 0;
    f->drive_map[1] = 1;
    FLOPPY_LOG(2, "Floppy: Controller created (type=%s)", kKindLogNames[kind < 4 ? kind : 0]);
    if (scheduler) {
        // The SWIM3 and New Age kinds register no spin-up event here, and further down they are
        // given no register ops either.
        if (kind != FLOPPY_SWIM3 && kind != FLOPPY_NEW_AGE)
            scheduler_register_event_type(scheduler, "floppy", f, "motor_spinup", on_spinup);
        if (kind == FLOPPY_SWIM)
            scheduler_register_event_type(scheduler, "floppy", f, "ism_service", swim_ism_service);
        scheduler_register_event_type(scheduler, "floppy", f, "step_settle", on_step_settle);
        scheduler_register_event_type(scheduler, "floppy", f, "speed_settle", on_speed_settle);
    }
    if (kind == FLOPPY_SWIM)
        swim_install_ops(f);
    else if (kind != FLOPPY_SWIM3 && kind != FLOPPY_NEW_AGE)
        f->ops = &iwm_board_ops;
    // The restore runs after the defaults, event types and ops are in place, so saved state
    // replaces the defaults and not the other way round. The object node comes last and is made
    // over the restored record.
    if (stream)
        floppy_restore(f, stream, images);
    floppy_object_create(f);
    return f;
}

void floppy_reset(floppy_t *f)
{
    if (!f)
        return;
    f->iwm_mode = 0;
    if (f->type == FLOPPY_SWIM) {
        if (f->scheduler)
            scheduler_cancel(f->scheduler, swim_ism_service, f);
        // The flag goes together with the cancelled event, so it does not stand for a service call
        // that will no longer come.
        f->service_scheduled = 0;
        swim_return_to_iwm(f);
    }
    FLOPPY_LOG(1, "floppy_reset: controller registers cleared (media, head and VIA-driven lines "
                  "kept)");
}

void floppy_delete(floppy_t *f)
{
    if (!f)
        return;
    // The scheduler has to let go of the record before it is freed, or a later callback would be
    // handed a dangling pointer.
    if (f->scheduler)
        scheduler_forget_source(f->scheduler, f);
    FLOPPY_LOG(2, "Floppy: Deleting controller");
    floppy_object_delete(f);
    for (int d = 0; d < 2; d++) {
        // Modified tracks are flushed while their buffers still exist; the discard after it frees
        // them. Both records are handled whatever the drive count, and the images themselves are
        // not closed here.
        if (f->images[d])
            floppy_drive_flush(&f->drives[d], f->images[d], d);
        floppy_drive_discard_tracks(f, d);
    }
    std::free(f);
}

void floppy_drop_unwritten(floppy_t *f)
{
    if (!f)
        return;
    // Only the dirty marks go. The track buffers stay allocated until floppy_drive_discard_tracks
    // frees them.
    for (floppy_drive_t &d : f->drives)
        for (auto &side : d.tracks)
            for (floppy_track_t &t : side)
                t.dirty = 0;
    FLOPPY_LOG(2, "Floppy: modified tracks dropped unwritten");
}

void floppy_map_registers(floppy_t *f, memory_t *map, uint32_t base, uint32_t size)
{
    if (f && map)
        memory_map_add(map, base, size, "floppy",
                       f->type == FLOPPY_SWIM ? &swim_window_ops : &iwm_window_ops, f);
}

const memory_ops_t *floppy_mmio_ops(floppy_t *f)
{
    return f ? f->ops : nullptr;
}

void floppy_set_drive_map(floppy_t *f, int line0, int line1)
{
    if (!f)
        return;
    f->drive_map[0] = (uint8_t)(line0 < 0 ? 2 : line0);
    f->drive_map[1] = (uint8_t)(line1 < 0 ? 2 : line1);
}

void floppy_set_pwm_speed(floppy_t *f, double rpm)
{
    // A speed of 0 or below brings back the zone speeds, as tach_level uses this value only when
    // positive.
    if (f)
        f->pwm_rpm = rpm;
}

void floppy_set_sel(floppy_t *f, int level)
{
    if (!f) {
        FLOPPY_LOG(4, "SEL signal -> %s (deferred, no floppy)", level ? "high" : "low");
        return;
    }
    uint8_t sel = level ? 1 : 0;
    // Other kinds only remember the level; the side selection below is for the SWIM alone.
    if (f->type != FLOPPY_SWIM) {
        FLOPPY_LOG(6, "SEL signal: %s -> %s", f->sel ? "high" : "low", level ? "high" : "low");
        f->sel = sel;
        return;
    }
    if (sel == f->sel)
        FLOPPY_LOG(6, "SEL signal: %s (no change)", sel ? "high" : "low");
    else
        FLOPPY_LOG(3, "SEL signal changed: %s -> %s (ISM=%d Setup=0x%02X Mode=0x%02X)",
                   f->sel ? "high" : "low", sel ? "high" : "low", f->in_ism_mode, f->ism_setup,
                   f->ism_mode);
    f->sel = sel;
    // With the data path off, SEL also picks the selected drive's side.
    if (!(f->iwm_lines & 0x10)) {
        // Bit 5 of the lines picks the enable line, and the map turns that into a drive. With
        // lines at 0x20 and the default map, drive 1 gets the side; an unmapped line changes
        // nothing.
        int drive = f->drive_map[(f->iwm_lines >> 5) & 1];
        if (drive < 2)
            f->drives[drive].side = sel;
    }
}

// ---- Media -------------------------------------------------------------------

int floppy_insert(floppy_t *f, int drive, image_t *image)
{
    // The checks all come before the first change, so a refused insert leaves the drive as it was.
    if (!valid_drive(f, drive))
        return -1;
    if (f->images[drive]) {
        FLOPPY_LOG(2, "Drive %d: Insert failed - disk already present", drive);
        return -1;
    }
    floppy_medium_t medium;
    if (!floppy_image_geometry(image, &medium)) {
        const char *path = image ? image_path(image) : nullptr;
        FLOPPY_LOG(1, "Drive %d: Insert refused - '%s' is not a floppy-sized image", drive,
                   path ? path : "<unnamed>");
        return -1;
    }
    f->images[drive] = image;
    emit_floppy(drive, true);
    // The new disk starts at the beginning of the track and without the format set for the
    // previous one. The head stays on its track, since changing the disk does not move it.
    f->drives[drive].position = 0;
    f->drives[drive].format_override_set = 0;
    const char *path = image_path(image);
    FLOPPY_LOG(1, "Drive %d: Inserted disk '%s' (writable=%d)", drive, path ? path : "<unnamed>",
               image_writable(image) ? 1 : 0);
    return 0;
}

bool floppy_eject(floppy_t *f, int drive)
{
    if (!f || drive < 0 || drive > 1 || !f->images[drive])
        return false;
    // The pointer is kept locally because the drive's entry is cleared before the image is handed
    // to config_remove_image, and it must not be used after that call.
    image_t *image = f->images[drive];
    // Flush first: the discard that follows frees the buffers holding the modified tracks.
    floppy_drive_flush(&f->drives[drive], image, drive);
    floppy_drive_discard_tracks(f, drive);
    f->images[drive] = nullptr;
    // The running machine's image table owns the medium and closes it.
    if (config_t *machine = system_config_peek())
        config_remove_image(machine, image);
    emit_floppy(drive, false);
    return true;
}

bool floppy_has_disk(floppy_t *f, int drive)
{
    return floppy_drive_image(f, drive) != nullptr;
}

image_t *floppy_drive_image(floppy_t *f, int drive)
{
    return f && drive >= 0 && drive <= 1 ? f->images[drive] : nullptr;
}

int floppy_drive_count(floppy_t *f)
{
    return f ? f->drive_count : 0;
}

// ---- Drives ------------------------------------------------------------------

int floppy_drive_track(floppy_t *f, int drive)
{
    return f && drive >= 0 && drive <= 1 ? f->drives[drive].track : 0;
}

bool floppy_drive_motor_on(floppy_t *f, int drive)
{
    // A missing controller or a drive number out of range reads as motor off.
    return f && drive >= 0 && drive <= 1 && !f->drives[drive].motor_off;
}

void floppy_drive_step(floppy_t *f, int drive, int direction, int steps)
{
    // Without settling the head arrives at once: no busy flag is set and no event is scheduled.
    // The strobe path passes true instead.
    floppy_drive_seek(f, drive, direction, steps, false);
}

void floppy_drive_set_motor(floppy_t *f, int drive, bool on)
{
    floppy_drive_motor(f, drive, on, false);
}

void floppy_drive_step_swim3(floppy_t *f, int drive, int direction, int steps)
{
    floppy_drive_step(f, drive, direction, steps);
}

void floppy_drive_set_motor_swim3(floppy_t *f, int drive, bool on)
{
    floppy_drive_set_motor(f, drive, on);
}

void floppy_drive_set_side(floppy_t *f, int drive, int side)
{
    if (f && drive >= 0 && drive <= 1)
        f->drives[drive].side = side != 0;
}

int floppy_drive_format_override(floppy_t *f, int drive)
{
    // -1 means no override. The separate flag is needed because 0, the value in a zeroed record,
    // may itself be a format index.
    if (!f || drive < 0 || drive > 1 || !f->drives[drive].format_override_set)
        return -1;
    return f->drives[drive].format_override;
}

void floppy_drive_set_format(floppy_t *f, int drive, int format_index)
{
    if (!f || drive < 0 || drive > 1)
        return;
    floppy_drive_t &d = f->drives[drive];
    // Setting the same format again keeps the buffered tracks. A different one discards them
    // without a flush, so changes that matter have to be flushed before this call.
    if (d.format_override_set && d.format_override == format_index)
        return;
    FLOPPY_LOG(3, "Drive %u: medium now carries format %d", (unsigned)drive, format_index);
    d.format_override = format_index;
    d.format_override_set = 1;
    floppy_drive_discard_tracks(f, drive);
}

void floppy_drive_discard_tracks(floppy_t *f, int drive)
{
    if (!f || drive < 0 || drive > 1)
        return;
    // The buffers must come from new[]. Resetting each record clears its pointer and dirty mark,
    // so calling this twice does no harm.
    for (auto &side : f->drives[drive].tracks)
        for (floppy_track_t &t : side) {
            delete[] t.data;
            t = {};
        }
}

int floppy_drive_sense(floppy_t *f, int drive, uint8_t lines, bool peek)
{
    // A drive that is not fitted reads as 1, the inactive level of the active-low lines.
    if (!valid_drive(f, drive))
        return 1;
    floppy_drive_t &d = f->drives[drive];
    // The four select lines form the register number: SEL high with only CA1 set gives 8 | 2 = 10,
    // the track 0 sensor.
    int key = (f->sel ? 8 : 0) | (lines & 7);
    bool swim = f->type == FLOPPY_SWIM;
    int value = 0;
    switch (key) {
    case 0:
        value = d.direction;
        break;
    case 1:
        value = d.stepping <= 0 ? 1 : 0;
        break;
    case 2:
        value = d.motor_off;
        break;
    case 3:
        value = 0;
        break;
    case 4:
        value = read_data_bit(f, drive, 0, peek);
        break;
    case 5:
        value = swim ? 1 : 0;
        break;
    case 6:
        value = 1;
        break;
    case 7:
        value = 0;
        break;
    case 8:
        // Active low: 0 means a disk is in the drive.
        value = f->images[drive] ? 0 : 1;
        break;
    case 9:
        // 1 means writable. A read-only image and an empty drive both read 0.
        value = f->images[drive] && image_writable(f->images[drive]) ? 1 : 0;
        break;
    case 10:
        // Active low: 0 only with the head on track 0.
        value = d.track != 0 ? 1 : 0;
        break;
    case 11:
        value = tach_level(f, drive);
        break;
    case 12:
        value = read_data_bit(f, drive, 1, peek);
        break;
    case 13:
        value = swim ? f->in_ism_mode : 0;
        break;
    case 14:
        // Active low: 0 once neither the spin-up nor the speed change is still settling.
        value = d.spinning_up || d.speed_settling ? 1 : 0;
        break;
    default:
        // Only a SWIM holding an image of format 4 reads 0 here.
        value = swim && f->images[drive] ? (image_floppy_format(f->images[drive]) == 4 ? 0 : 1) : 1;
        break;
    }
    // Key 11 has a log line of its own because the same line may carry either the tachometer or
    // the index pulse.
    if (key == 11) {
        bool index = index_on_tach(f);
        const char *name = !index ? "/TACH"
                           : f->images[drive] && image_floppy_format(f->images[drive]) == 4
                               ? "INDEX(HD)"
                               : "INDEX(800K)";
        FLOPPY_LOG(6, "Drive %d: Reading %s = %d (ism=%d ism_mode=0x%02X in_ism=%d track=%d)",
                   drive, name, value, index ? 1 : 0, f->ism_mode, f->in_ism_mode, d.track);
    } else {
        const char *name = kSenseNames[key];
        if (swim && key == 5)
            name = "mfmDrv";
        else if (swim && key == 6)
            name = "SIDES";
        FLOPPY_LOG(6, "Drive %d: Reading %s = %d", drive, name, value);
        FLOPPY_LOG(8,
                   "  detail: key=0x%02X ca0=%d ca1=%d ca2=%d sel=%d dirtn=%d motoron=%d "
                   "track=%d",
                   key, lines & 1, (lines >> 1) & 1, (lines >> 2) & 1, f->sel, d.direction,
                   d.motor_off, d.track);
    }
    return value;
}

void floppy_drive_strobe(floppy_t *f)
{
    if (!f)
        return;
    int selected = (f->iwm_lines >> 5) & 1;
    if (f->type == FLOPPY_SWIM && (f->ism_mode & 0x40))
        selected = (f->ism_mode >> 2) & 1;
    int drive = f->drive_map[selected];
    // Drops the strobe when the line is unmapped, the drive is not fitted or SEL is high; commands
    // are taken only with SEL low.
    if (drive >= 2 || !valid_drive(f, drive) || f->sel)
        return;
    int ca0 = f->iwm_lines & 1, ca1 = (f->iwm_lines >> 1) & 1, ca2 = (f->iwm_lines >> 2) & 1;
    floppy_drive_t &d = f->drives[drive];
    // CA0 and CA1 choose the command and CA2 its value. With CA0 as bit 0, 2 turns the motor on, 6
    // turns it off, 1 steps and 7 ejects; 3 and 5 match no branch and do nothing.
    if (!ca0 && !ca1) {
        d.direction = (uint8_t)ca2;
        FLOPPY_LOG(4, "Drive %d: Direction = %s", drive, ca2 ? "outward" : "inward");
    } else if (!ca0 && ca1) {
        floppy_drive_motor(f, drive, !ca2, true);
    } else if (ca0 && !ca1 && !ca2) {
        floppy_drive_seek(f, drive, d.direction, 1, true);
    } else if (ca0 && ca1 && ca2) {
        FLOPPY_LOG(1, "Drive %d: Eject requested", drive);
        floppy_eject(f, drive);
        FLOPPY_LOG(1, "Drive %d: Ejected", drive);
    }
}

void floppy_drive_seek(floppy_t *f, int drive, int direction, int steps, bool settle)
{
    if (!f || drive < 0 || drive > 1 || steps <= 0)
        return;
    floppy_drive_t &d = f->drives[drive];
    // Read before the track changes, so the speeds on both sides of the move can be compared
    // below.
    int old_rpm = floppy_zone_rpm(d.track);
    d.direction = direction ? 1 : 0;
    int track = direction ? d.track - steps : d.track + steps;
    // The head stops at either end: from track 2, five steps outward give -3, which becomes 0.
    d.track = track < 0 ? 0 : track > FLOPPY_TRACKS - 1 ? FLOPPY_TRACKS - 1 : track;
    // Position and address mark belong to the track just left, so both start afresh.
    d.position = 0;
    d.address_mark_position = -1;
    if (!settle) {
        FLOPPY_LOG(4, "Drive %u: seek %s %d -> track %d", (unsigned)drive, direction ? "out" : "in",
                   steps, d.track);
        return;
    }
    d.stepping = 1;
    if (f->scheduler) {
        // An event left from an earlier step would end this settle time too soon. Matching on the
        // drive number leaves the other drive's event alone.
        scheduler_cancel_data(f->scheduler, on_step_settle, f, (uint64_t)drive);
        scheduler_schedule(f->scheduler, on_step_settle, f, (uint64_t)drive, 0, kStepSettleNs,
                           false);
    }
    int new_rpm = floppy_zone_rpm(d.track);
    // Steps within one zone keep the spindle speed, so only a change of zone makes the drive
    // unready for the 5 ms.
    if (new_rpm != old_rpm) {
        d.speed_settling = 1;
        if (f->scheduler) {
            scheduler_cancel_data(f->scheduler, on_speed_settle, f, (uint64_t)drive);
            scheduler_schedule(f->scheduler, on_speed_settle, f, (uint64_t)drive, 0, kSpeedSettleNs,
                               false);
        }
        FLOPPY_LOG(1, "Drive %u: Step track %d ZONE CHANGE (%d->%d RPM), speed_settling=1",
                   (unsigned)drive, d.track, old_rpm, new_rpm);
    }
    FLOPPY_LOG(3, "Drive %u: Step to track %d (%s)", (unsigned)drive, d.track,
               direction ? "outward" : "inward");
}

void floppy_drive_motor(floppy_t *f, int drive, bool on, bool settle)
{
    if (!f || drive < 0 || drive > 1)
        return;
    floppy_drive_t &d = f->drives[drive];
    // The record holds the inverted state, as the /MOTORON line reports it; the old state is taken
    // before the write so that only real changes start or stop the spin-up.
    bool was_on = !d.motor_off;
    d.motor_off = on ? 0 : 1;
    // The immediate path changes only motor_off; spinning_up and a scheduled spin-up event are
    // left as they are.
    if (!settle) {
        if (was_on != on)
            FLOPPY_LOG(4, "Drive %u: motor %s", (unsigned)drive, on ? "on" : "off");
        return;
    }
    // Turning on a running motor does not restart the 400 ms.
    if (on && !was_on) {
        d.spinning_up = 1;
        if (f->scheduler) {
            // The immediate path can stop the motor and leave its event scheduled. After a start
            // at 0 and another at 200 ms, that event would report ready at 400 ms instead of 600.
            scheduler_cancel_data(f->scheduler, on_spinup, f, (uint64_t)drive);
            scheduler_schedule(f->scheduler, on_spinup, f, (uint64_t)drive, 0, kSpinupNs, false);
        }
        FLOPPY_LOG(2, "Drive %u: Motor ON (spinning up)", (unsigned)drive);
    } else if (!on && was_on) {
        // Stopping ends the spin-up at once, and the cancel keeps its event from firing during a
        // later start.
        d.spinning_up = 0;
        if (f->scheduler)
            scheduler_cancel_data(f->scheduler, on_spinup, f, (uint64_t)drive);
        FLOPPY_LOG(2, "Drive %u: Motor OFF", (unsigned)drive);
    } else {
        FLOPPY_LOG(4, "Drive %u: Motor %s (no change)", (unsigned)drive, on ? "on" : "off");
    }
}
