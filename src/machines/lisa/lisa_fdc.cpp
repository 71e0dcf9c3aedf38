/*
 * Emulates the floppy controller as a block of shared bytes that the guest reads and writes
 * through the odd addresses of a window. Storing a nonzero command byte runs the command at once,
 * inside that write: sector data and tags move between the shared bytes and the clamped image, and
 * the status byte is set before the write returns. The interrupt for a disk command comes later,
 * through a scheduler event that sets status bits. Those bits, filtered by the mask byte, decide
 * the interrupt line. Inserting a disk and restoring a checkpoint share one clamping path, and
 * parameter memory is a slice of the same block, so a checkpoint of the block carries it too.
 */
#include "machines/lisa/lisa_fdc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/cpu/cpu.h"
#include "core/object/log.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/storage/output_door.h"
#include "core/system.h"
#include "machines/lisa/lisa_images.h"

namespace {

// Delay between running command $81 and its completion interrupt; the transfer itself is already
// done when the delay starts.
constexpr uint64_t kCommandCycles = 24000;
constexpr int kTagBytes = 12;
constexpr int kTracks = 80;
constexpr uint8_t kDefaultMask = 0x88;
constexpr uint64_t kFloppy400K = 409600;
// Dividing line for the side count: a 409600-byte image counts as one-sided, an 819200-byte one as
// two-sided.
constexpr uint64_t kSingleSidedMax = 500000;

log_category_t *fdc_log(void)
{
    static log_category_t *cat = log_category_get("floppy");
    return cat;
}

// The arguments are evaluated only when the level is enabled, so a costly one such as guest_pc()
// adds nothing to a quiet run.
#define FDC_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(fdc_log()) >= (level))                                                       \
            log_printf(fdc_log(), (level), __VA_ARGS__);                                           \
    } while (0)

uint32_t guest_pc(void)
{
    cpu_t *cpu = system_cpu();
    return cpu ? cpu_get_pc(cpu) & 0xFFFFFF : 0;
}

// Records the level before calling out, and calls out even when the level has not changed.
void set_irq(lisa_fdc_t *f, int level)
{
    f->irq_level = (uint8_t)level;
    if (f->irq)
        f->irq(f->irq_user, level);
}

// Each mask bit opens a whole nibble of the status: $80 the upper four bits, $08 the lower four.
// With mask $08 and status $90 the line stays low, though the status bits remain set for a later
// unmasking.
void evaluate_irq(lisa_fdc_t *f)
{
    uint8_t mask = f->shared[LISA_FDC_MASK];
    uint8_t enable = (uint8_t)(((mask & 0x80) ? 0xF0 : 0) | ((mask & 0x08) ? 0x0F : 0));
    set_irq(f, (f->shared[LISA_FDC_INT_STATUS] & enable) != 0);
}

// Scheduler event that ends command $81. The status bits come from the drive byte: $80 shifts to
// $40 and gains $80, giving $C0; $08 gives $04; a byte with neither bit gives $0C, so a completion
// always leaves some bit set.
void complete(void *owner, uint64_t)
{
    auto *f = static_cast<lisa_fdc_t *>(owner);
    uint8_t bits = (f->shared[LISA_FDC_DRIVE] >> 1) & 0x44;
    if (bits & 0x40)
        bits |= 0x80;
    if (!bits)
        bits = 0x0C;
    f->shared[LISA_FDC_INT_STATUS] |= bits;
    evaluate_irq(f);
}

void let_go(lisa_fdc_t *f)
{
    f->image = nullptr;
    f->shared[LISA_FDC_SIDES] = 0;
    f->shared[LISA_FDC_DISK_IN] = 0;
    f->shared[LISA_FDC_INT_STATUS] = 0;
}

// Two names for one host file, compared as the file system resolves them.
bool same_file(const char *a, const char *b)
{
    if (!a || !b)
        return false;
    // Resolving both paths lets a link and its target match. If either cannot be resolved, for
    // example because the file is gone, the plain spellings are compared.
    char ra[PATH_MAX], rb[PATH_MAX];
    if (realpath(a, ra) && realpath(b, rb))
        return std::strcmp(ra, rb) == 0;
    return std::strcmp(a, b) == 0;
}

// Makes an image the current disk without raising an interrupt, so a restore can use it as well as
// an insert.
void clamp_disk(lisa_fdc_t *f, image_t *image)
{
    const char *path = image_path(image);
    bool known = false;
    for (int i = 0; i < f->remembered_count && !known; i++) {
        // A match swaps in the image held earlier, and everything below, including the size, then
        // refers to that one. An image without a path can match only by pointer.
        if (f->remembered[i] == image || (path && same_file(path, image_path(f->remembered[i])))) {
            image = f->remembered[i];
            known = true;
        }
    }
    // Once the list is full, a new image is still clamped but not remembered.
    if (!known && f->remembered_count < LISA_FDC_REMEMBERED)
        f->remembered[f->remembered_count++] = image;
    uint64_t size = image_raw_size(image);
    image_set_disk_name(image, "-not a Macintosh disk-", size <= kFloppy400K ? 2 : 0);
    f->image = image;
    f->sides = size > kSingleSidedMax ? 2 : 1;
    f->shared[LISA_FDC_SIDES] = (uint8_t)f->sides;
    f->shared[LISA_FDC_DISK_IN] = 0xFF;
}

// ---- Command $81 --------------------------------------------------------------

uint8_t read_sector(lisa_fdc_t *f, uint64_t offset)
{
    uint8_t *sh = f->shared;
    // Cleared first so that tags the image does not supply read as zero and not as those of the
    // previous sector.
    std::memset(sh + LISA_FDC_TAGS, 0, kTagBytes);
    image_read_tags(f->image, offset / IMAGE_SECTOR_SIZE, sh + LISA_FDC_TAGS, kTagBytes);
    size_t n = image_read_data(f->image, offset, sh + LISA_FDC_DATA, IMAGE_SECTOR_SIZE);
    // The data count alone decides the status; the outcome of the tag read is not consulted.
    return n == IMAGE_SECTOR_SIZE ? LISA_FDC_OK : LISA_FDC_BAD_SECTOR;
}

uint8_t write_sector(lisa_fdc_t *f, uint64_t offset)
{
    const uint8_t *sh = f->shared;
    size_t n = image_write_data(f->image, offset, sh + LISA_FDC_DATA, IMAGE_SECTOR_SIZE);
    image_write_tags(f->image, offset / IMAGE_SECTOR_SIZE, sh + LISA_FDC_TAGS, kTagBytes);
    return n == IMAGE_SECTOR_SIZE ? LISA_FDC_OK : LISA_FDC_WRITE_FAILED;
}

// Carries out the function byte of command $81 and returns the status code. The geometry check
// precedes the choice of function, so even an unclamp needs a track and sector in range.
uint8_t execute(lisa_fdc_t *f)
{
    uint8_t *sh = f->shared;
    if (!f->image)
        return LISA_FDC_NO_DISK;
    uint8_t function = sh[LISA_FDC_FUNCTION];
    int side = sh[LISA_FDC_SIDE] & 1;
    int track = sh[LISA_FDC_TRACK], sector = sh[LISA_FDC_SECTOR];
    // The sector limit depends on the track, and the track is tested first so that
    // floppy_gcr_sectors is asked only about tracks 0 to 79.
    if (track >= kTracks || sector >= floppy_gcr_sectors(track)) {
        FDC_LOG(2, "fdc unreadable: rwts=%02x trk=%d sec=%d side=%d (out of Sony geometry)",
                function, track, sector, side);
        return LISA_FDC_BAD_SECTOR;
    }
    // Sector 3, for example, lies 1536 bytes past the start of its track and side.
    uint64_t offset =
        floppy_gcr_track_offset(track, side, f->sides) + (uint64_t)sector * IMAGE_SECTOR_SIZE;
    switch (function) {
    case 0:
    case 7: {
        uint8_t status = read_sector(f, offset);
        FDC_LOG(2, "fdc read trk=%d side=%d sec=%d off=%zu -> status=%02x", track, side, sector,
                (size_t)offset, status);
        return status;
    }
    case 1:
        if (image_writable(f->image))
            return write_sector(f, offset);
        FDC_LOG(2, "fdc write trk=%d side=%d sec=%d: write-protected", track, side, sector);
        return LISA_FDC_WRITE_PROTECTED;
    case 2:
        let_go(f);
        FDC_LOG(2, "fdc unclamp -> eject (drive now empty)");
        return LISA_FDC_OK;
    default:  // format and verify: the disk is left as it is
        FDC_LOG(2, "fdc rwts=%02x (format/verify) trk=%d sec=%d", function, track, sector);
        return LISA_FDC_OK;
    }
}

// Clearing the command byte is how the guest sees that a command was taken, so every branch does
// it, unknown commands included. The value is kept in cmd for the log line at the end.
void run_command(lisa_fdc_t *f)
{
    uint8_t *sh = f->shared;
    uint8_t cmd = sh[LISA_FDC_COMMAND];
    sh[LISA_FDC_STATUS] = 0;
    switch (cmd) {
    case 0x81:
        sh[LISA_FDC_STATUS] = execute(f);
        sh[LISA_FDC_COMMAND] = 0;
        // Dropping a completion still pending means that two commands in quick succession yield
        // one interrupt, timed from the second.
        scheduler_cancel(f->scheduler, complete, f);
        scheduler_schedule(f->scheduler, complete, f, 0, kCommandCycles, 0, false);
        break;
    case 0x83:
    case 0x88:
        sh[LISA_FDC_COMMAND] = 0;
        // Raises the line directly, with neither status nor mask involved; a later evaluate_irq
        // recomputes it from those two.
        set_irq(f, 1);
        break;
    case 0x84:
        sh[LISA_FDC_SCRATCH] = 0;
        sh[LISA_FDC_COMMAND] = 0;
        FDC_LOG(2, "fdc $84 JSR-to-controller-RAM (acknowledged)");
        break;
    case 0x85:
        sh[LISA_FDC_INT_STATUS] = 0;
        sh[LISA_FDC_COMMAND] = 0;
        set_irq(f, 0);
        break;
    case 0x86:
    case 0x87:
        // The function byte holds the mask bits to set or clear. From mask $88, command $87 with
        // $80 leaves $08. The line is then recomputed, so status bits already waiting can raise or
        // drop it at once.
        if (cmd == 0x86)
            sh[LISA_FDC_MASK] |= sh[LISA_FDC_FUNCTION];
        else
            sh[LISA_FDC_MASK] &= (uint8_t)~sh[LISA_FDC_FUNCTION];
        sh[LISA_FDC_COMMAND] = 0;
        evaluate_irq(f);
        break;
    default:
        sh[LISA_FDC_COMMAND] = 0;
        break;
    }
    FDC_LOG(1, "fdc cmd=$%02x rwts=$%02x trk=%d sec=%d drv=$%02x img=%d status=$%02x pc=$%06x", cmd,
            sh[LISA_FDC_FUNCTION], sh[LISA_FDC_TRACK], sh[LISA_FDC_SECTOR], sh[LISA_FDC_DRIVE],
            f->image != nullptr, sh[LISA_FDC_STATUS], guest_pc());
}

// One access of size bytes, most significant first.
void write_bytes(lisa_fdc_t *f, uint32_t offset, uint32_t value, int size)
{
    if (!f)
        return;
    bool command = false;
    for (int i = 0; i < size; i++) {
        uint32_t at = offset + (uint32_t)i;
        uint8_t byte = (uint8_t)(value >> (8 * (size - 1 - i)));
        // Even addresses carry no shared byte, so those parts of a wide write are dropped.
        if (!(at & 1) || at >= LISA_FDC_WINDOW)
            continue;
        f->shared[at >> 1] = byte;
        command = command || at == 1;
    }
    // The command runs after the whole access is stored, so bytes sent with it count. A 32-bit
    // write of $00810001 at offset 0 stores command $81 and function $01, then runs a sector
    // write. A zero command byte is stored without running anything.
    if (command && f->shared[LISA_FDC_COMMAND])
        run_command(f);
}

// ---- Parameter memory ------------------------------------------------------------

const uint8_t kPramHead[9] = {0x00, 0x04, 0x9F, 0x80, 0x00, 0xF1, 0xC3, 0x34, 0x10};
const uint8_t kInstallerTable[18] = {0x05, 0x92, 0xF8, 0x20, 0x1E, 0xF8, 0x22, 0x10, 0xF8,
                                     0x23, 0x90, 0xFA, 0x20, 0xC0, 0x20, 0xAE, 0xF8, 0x23};

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

lisa_fdc_t *lisa_fdc_create(scheduler_t *scheduler, lisa_fdc_irq_fn irq, void *user,
                            checkpoint_t *stream, const config_image_table_t *images)
{
    auto *f = static_cast<lisa_fdc_t *>(std::calloc(1, sizeof(lisa_fdc_t)));
    if (!f) {
        FDC_LOG(0, "Error: out of memory constructing the Lisa floppy controller");
        return nullptr;
    }
    f->scheduler = scheduler;
    f->irq = irq;
    f->irq_user = user;
    f->sides = 1;
    // Registered before the stream is looked at, so fresh and restored controllers alike have the
    // event type known to the scheduler.
    scheduler_register_event_type(scheduler, "lisa_fdc", f, "complete", complete);
    lisa_fdc_pram_init(f, 1, true, false);
    f->shared[LISA_FDC_MASK] = kDefaultMask;
    if (!stream)
        return f;
    uint8_t disk = 0;
    // The reads must follow the order in lisa_fdc_save: disk flag, image reference if flagged,
    // side count, shared bytes.
    ckpt_read(stream, &disk, 1, nullptr, __FILE__, __LINE__);
    image_list_t list = lisa_image_list(images);
    image_t *image = disk ? image_ref_restore(stream, &list, "diskette", nullptr) : nullptr;
    int32_t sides = 1;
    ckpt_read(stream, &sides, sizeof sides, nullptr, __FILE__, __LINE__);
    // Read into a local buffer so that a failing stream cannot leave the controller half
    // overwritten.
    uint8_t shared[sizeof f->shared];
    ckpt_read(stream, shared, sizeof shared, nullptr, __FILE__, __LINE__);
    if (!ckpt_failed(stream) && sides != 1 && sides != 2) {
        FDC_LOG(0, "Error: the checkpoint gives the floppy %d sides; refusing the restore",
                (int)sides);
        ckpt_fail(stream);
    }
    // A refused restore leaves the controller as a fresh one.
    if (ckpt_failed(stream))
        return f;
    std::memcpy(f->shared, shared, sizeof shared);
    f->sides = sides;
    if (!f->shared[LISA_FDC_MASK])
        f->shared[LISA_FDC_MASK] = kDefaultMask;
    // Comes after the copy because clamping rewrites the side count and disk-in bytes from the
    // image itself. The interrupt line is not driven here; lisa_fdc_redrive does that.
    if (image)
        clamp_disk(f, image);
    return f;
}

// A NULL controller writes a record of the same layout: no disk, one side and zeroed shared bytes.
// The remembered images and the current line level are not part of it.
void lisa_fdc_save(lisa_fdc_t *fdc, checkpoint_t *stream)
{
    uint8_t disk = fdc && fdc->image ? 1 : 0;
    ckpt_write(stream, &disk, 1, nullptr, __FILE__, __LINE__);
    if (disk)
        image_ref_save(stream, fdc->image);
    int32_t sides = fdc ? fdc->sides : 1;
    ckpt_write(stream, &sides, sizeof sides, nullptr, __FILE__, __LINE__);
    uint8_t none[LISA_FDC_SHARED_BYTES] = {};
    ckpt_write(stream, fdc ? fdc->shared : none, LISA_FDC_SHARED_BYTES, nullptr, __FILE__,
               __LINE__);
}

void lisa_fdc_free(lisa_fdc_t *fdc)
{
    if (!fdc)
        return;
    // Must precede the free, or a pending completion could fire with a dangling pointer.
    scheduler_forget_source(fdc->scheduler, fdc);
    std::free(fdc);
}

void lisa_fdc_set_rom_version(lisa_fdc_t *fdc, uint8_t version)
{
    if (fdc)
        fdc->shared[LISA_FDC_ROM_VERSION] = version;
}

void lisa_fdc_insert(lisa_fdc_t *fdc, image_t *image)
{
    if (!fdc || !image)
        return;
    clamp_disk(fdc, image);
    // Both bits lie in the upper nibble, so the line rises only if mask bit $80 is set.
    fdc->shared[LISA_FDC_INT_STATUS] |= 0x90;
    evaluate_irq(fdc);
}

void lisa_fdc_eject(lisa_fdc_t *fdc)
{
    if (fdc)
        let_go(fdc);
}

bool lisa_fdc_present(const lisa_fdc_t *fdc)
{
    return fdc && fdc->image;
}

image_t *lisa_fdc_image(const lisa_fdc_t *fdc)
{
    return fdc ? fdc->image : nullptr;
}

void lisa_fdc_redrive(lisa_fdc_t *fdc)
{
    if (fdc)
        evaluate_irq(fdc);
}

// ---- The window ----------------------------------------------------------------------

uint8_t lisa_fdc_read8(lisa_fdc_t *fdc, uint32_t offset)
{
    // Even or out-of-window offsets read as $FF. A 16-bit read at $40 therefore gives $FFFF with a
    // disk in and $FF00 with the drive empty.
    if (!fdc || !(offset & 1) || offset >= LISA_FDC_WINDOW)
        return 0xFF;
    uint32_t index = offset >> 1;
    uint8_t value = fdc->shared[index];
    if (index == LISA_FDC_DISK_IN || index == LISA_FDC_INT_STATUS)
        FDC_LOG(1, "fdc read %s val=$%02x img=%d pc=$%06x",
                index == LISA_FDC_DISK_IN ? "DISKIN" : "DRVSTAT", value, fdc->image != nullptr,
                guest_pc());
    return value;
}

uint16_t lisa_fdc_read16(lisa_fdc_t *fdc, uint32_t offset)
{
    return (uint16_t)(lisa_fdc_read8(fdc, offset) << 8 | lisa_fdc_read8(fdc, offset + 1));
}

uint32_t lisa_fdc_read32(lisa_fdc_t *fdc, uint32_t offset)
{
    return (uint32_t)lisa_fdc_read16(fdc, offset) << 16 | lisa_fdc_read16(fdc, offset + 2);
}

void lisa_fdc_write8(lisa_fdc_t *fdc, uint32_t offset, uint8_t value)
{
    write_bytes(fdc, offset, value, 1);
}

void lisa_fdc_write16(lisa_fdc_t *fdc, uint32_t offset, uint16_t value)
{
    write_bytes(fdc, offset, value, 2);
}

void lisa_fdc_write32(lisa_fdc_t *fdc, uint32_t offset, uint32_t value)
{
    write_bytes(fdc, offset, value, 4);
}

// ---- Parameter memory ------------------------------------------------------------

uint16_t lisa_fdc_pram_sum(const uint8_t *bytes, int count)
{
    uint16_t s = 0;
    for (int i = 0; i < count; i++) {
        s = (uint16_t)(s + (bytes[2 * i] << 8 | bytes[2 * i + 1]));
        // The rotation makes the sum depend on word order. Words $8000 and $0001 go to $0001 after
        // the first step, then to $0002 and finally $0004.
        s = (uint16_t)(s << 1 | s >> 15);
    }
    return s;
}

void lisa_fdc_pram_init(lisa_fdc_t *fdc, int boot_volume, bool valid, bool installer_table)
{
    if (!fdc)
        return;
    uint8_t *p = fdc->shared + LISA_FDC_PRAM;
    std::memcpy(p, kPramHead, sizeof kPramHead);
    // The volume sits in the upper nibble: volume 1 gives $10.
    p[4] = (uint8_t)(boot_volume << 4);
    p[9] = 0x00;
    std::memset(p + 10, 0xFF, 50);
    // The table covers bytes 9 to 26, replacing the zero and part of the $FF fill just written.
    if (installer_table)
        std::memcpy(p + 9, kInstallerTable, sizeof kInstallerTable);
    p[60] = 0x00;
    p[61] = 0x4C;
    // Covers bytes 0 to 61, so everything before the check word must be in place by now.
    uint16_t s = lisa_fdc_pram_sum(p, 31);
    // The valid word is the negated sum, so summing all 32 words gives zero: $1234 pairs with
    // $EDCC. The other choice makes the last addition 2s - 1, which is odd and so cannot come to
    // zero.
    uint16_t check = valid ? (uint16_t)(0x10000 - s) : (uint16_t)(s - 1);
    p[62] = (uint8_t)(check >> 8);
    p[63] = (uint8_t)check;
}

bool lisa_fdc_pram_save(const lisa_fdc_t *fdc, const char *path, char *message, size_t size)
{
    if (!fdc || !path || !*path)
        return false;
    // The machine's parameter memory: new content of the user's own, whole
    // under a temporary before it takes the name.
    output_door_t door;
    FILE *file = output_door_fopen(&door, path, HOSTFS_OWN_CONTENT,
                                   OUTPUT_DOOR_REPLACE | OUTPUT_DOOR_KEEP_BITS, message, size);
    if (!file)
        return false;
    size_t n = std::fwrite(fdc->shared + LISA_FDC_PRAM, 1, LISA_FDC_PRAM_BYTES, file);
    int rc = output_door_fclose(&door, file, n == LISA_FDC_PRAM_BYTES, message, size);
    // This result is reported as a short write, with the text supplied here; the message buffer is
    // optional.
    if (rc == -ECANCELED && message && size)
        std::snprintf(message, size, "cannot write '%s': short write", path);
    return rc == 0;
}

bool lisa_fdc_pram_load(lisa_fdc_t *fdc, const char *path)
{
    if (!fdc || !path || !*path)
        return false;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    // Goes straight into shared memory without checking the sum, so a block saved with a failing
    // checksum comes back the same. Bytes past the 64th are ignored.
    size_t n = std::fread(fdc->shared + LISA_FDC_PRAM, 1, LISA_FDC_PRAM_BYTES, file);
    std::fclose(file);
    return n == LISA_FDC_PRAM_BYTES;
}
