// The SWIM IOP's firmware stand-in: its start-up variables, the main loop
// that keeps IOPAliveAddr showing the firmware alive, the floppy requests
// answered straight from the drives' images and the drive scan that posts
// insertion and ejection notices, and ADB transactions and auto-polling.
// Block transfers reach the current machine's RAM directly.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_codepage.h"
#include "core/object/log.h"
#include "core/peripherals/chips/iop_internal.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"

namespace {

constexpr uint64_t kMainLoopNs = 10000000;   // 10 ms
constexpr uint64_t kDrivePollNs = 20000000;  // 20 ms
constexpr uint8_t kAlive = 0x58;
// Offsets into the IOP's own RAM. The byte at kPolling gates the drive scan. The byte at kPresent
// has one bit per drive, bit 0 for drive 1, and records what the host was last told, which can lag
// behind what is in the drive.
constexpr uint16_t kPolling = 0x4FE3, kPresent = 0x4FE5, kTagAddr = 0x4FE8;
constexpr int kFloppyMsg = 2, kAdbMsg = 3;
constexpr uint16_t kAdbState = 0x4FE0, kAdbCommand = 0x4FE1, kAdbFlags = 0x4FE2;
constexpr uint16_t kAdbCount = 0x4FE6, kAdbData = 0x4FEC, kDevMap = 0x4FF4, kAutoPoll = 0x4FF6;
constexpr uint16_t kLastCommand = 0x4EA0;
constexpr uint64_t kAdbResponseNs = 1000000;  // 1 ms
// adb_request moves the state from idle to waiting, and adb_response ends it 1 ms later. If
// RcvMsg[3] is still occupied then, the state becomes ADB_REPLY_WAITING and adb_step finishes the
// job. Auto-polling runs only in ADB_IDLE.
enum : uint8_t { ADB_IDLE = 0, ADB_WAITING = 1, ADB_REPLY_WAITING = 2 };
// Results are negative numbers stored as 16-bit two's complement: 0xFFCE is -50, 0xFFC8 is -56 and
// 0xFFBF is -65. The log lines cast them to int16_t to show them that way.
constexpr uint16_t kParamErr = 0xFFCE, kNoSuchDrive = 0xFFC8, kNoDisk = 0xFFBF;

log_category_t *swim_iop_log(void)
{
    static log_category_t *cat = log_category_get("iop_swim");
    return cat;
}

#define SWIM_IOP_LOG(level, ...)                                                                   \
    do {                                                                                           \
        if (log_level(swim_iop_log()) >= (level))                                                  \
            log_printf(swim_iop_log(), (level), __VA_ARGS__);                                      \
    } while (0)

floppy_t *floppy_of(iop_t *iop)
{
    return static_cast<floppy_t *>(iop->chip);
}

// At most one notice a scan, drive 1 first, while RcvMsg[2] is free.
void drive_scan(iop_t *iop)
{
    floppy_t *f = floppy_of(iop);
    if (!f || iop->s.ram[IOP_RCV_BASE + kFloppyMsg] != IOP_MSG_IDLE)
        return;
    // A reference, so that toggling a bit below updates the IOP's RAM directly.
    uint8_t &present = iop->s.ram[kPresent];
    for (int d = 0; d < 2; d++) {
        const uint8_t bit = (uint8_t)(1u << d);
        const bool disk = floppy_has_disk(f, d);
        if (disk == ((present & bit) != 0))
            continue;
        // Toggling the bit marks the change as announced, so each change gives one notice. With
        // disks in both drives and a present byte of 0, the first scan posts {1, 1} and sets the
        // byte to 1; the next finds drive 1 unchanged, posts {1, 2} and sets it to 3.
        present ^= bit;
        uint8_t notice[IOP_MSG_SIZE] = {(uint8_t)(disk ? 1 : 2), (uint8_t)(d + 1)};
        iop_post_rcv(iop, kFloppyMsg, notice, sizeof notice, true);
        SWIM_IOP_LOG(3, "SWIM IOP: RcvMsg[2] event=$%02x drive=%d", notice[0], d + 1);
        return;
    }
}

void drive_poll(void *owner, uint64_t)
{
    auto *iop = static_cast<iop_t *>(owner);
    // Returning here without rescheduling ends the chain of polls. Only request 3 starts it again.
    if (!(iop->s.control & IOP_CTL_RUN) || !iop->s.ram[kPolling])
        return;
    drive_scan(iop);
    scheduler_schedule(iop->scheduler, drive_poll, iop, 0, 0, kDrivePollNs, false);
}

// The allowed formats and the current one of a disk of image format fmt.
struct FormatBits {
    uint16_t current, allowed;
};
FormatBits format_bits(bool disk, int fmt)
{
    // Indexed by image format 1 to 4. The current format is a single bit and the allowed ones are
    // a mask that format_disk tests by bit number: format 3 gives current 8 (bit 3) and allowed 14
    // (bits 1 to 3). An empty drive has no current format but allows bits 1 to 4, which is 30.
    static constexpr FormatBits kBits[5] = {{0, 0}, {2, 2}, {4, 6}, {8, 14}, {16, 30}};
    if (!disk)
        return {0, 30};
    return fmt >= 1 && fmt <= 4 ? kBits[fmt] : kBits[0];
}

void drive_status(iop_t *iop, int d, uint8_t *m)
{
    floppy_t *f = floppy_of(iop);
    // Bytes 0 to 3 of the message hold the request code, the drive and the result, so the status
    // record starts at byte 4 and runs for 18 bytes.
    uint8_t *r = m + 4;
    if (!f) {
        // The reply when no floppy chip is attached. It equals that of an empty drive at track 0,
        // except that bytes 5 and 6 are zero.
        static constexpr uint8_t kNone[18] = {0, 0,    0x80, 0, 1,    0, 0, 0xFF, 0,
                                              0, 0xFF, 0,    0, 0xFF, 0, 0, 0,    30};
        std::memcpy(r, kNone, sizeof kNone);
        return;
    }
    // Requests number the drives 1 and 2 while the floppy functions count from 0, hence the d - 1
    // here and in the other handlers.
    image_t *image = floppy_drive_image(f, d - 1);
    const bool disk = floppy_has_disk(f, d - 1) && image;
    const int fmt = disk ? image_floppy_format(image) : 0;
    const int track = floppy_drive_track(f, d - 1);
    // A negative track is reported as 0, since the field would otherwise carry it as a large
    // unsigned number.
    iop_put16(r, (uint16_t)(track < 0 ? 0 : track));
    r[2] = (!disk || !image_writable(image)) ? 0x80 : 0;
    r[3] = disk ? 2 : 0;
    r[4] = 1;
    // Format 0, which also stands for an empty drive, counts as not 400K, so bytes 5 and 6 are
    // then 0x80 and 0xFF.
    const bool not_400k = fmt != 1;
    r[5] = not_400k ? 0x80 : 0;
    r[6] = not_400k ? 0xFF : 0;
    r[7] = 0xFF;
    r[8] = 0;
    r[9] = 0;
    r[10] = 0xFF;
    r[11] = (fmt == 3 || fmt == 4) ? 0xFF : 0;
    r[12] = fmt == 4 ? 0xFF : 0;
    r[13] = 0xFF;
    const FormatBits bits = format_bits(disk, fmt);
    iop_put16(r + 14, bits.current);
    iop_put16(r + 16, bits.allowed);
    SWIM_IOP_LOG(3, "SWIM IOP: DriveStatus drive=%d present=%d", d, disk ? 1 : 0);
}

uint32_t get32(const uint8_t *p)
{
    return ((uint32_t)iop_get16(p) << 16) | iop_get16(p + 2);
}

image_t *disk_in(iop_t *iop, int d)
{
    floppy_t *f = floppy_of(iop);
    // Gives null for a missing chip as well as for an empty drive, so callers report both as
    // kNoDisk. The drive number must already be 1 or 2, which floppy_request checks.
    return f && floppy_has_disk(f, d - 1) ? floppy_drive_image(f, d - 1) : nullptr;
}

uint16_t format_verify(iop_t *iop, int d)
{
    // No sector is looked at; having a disk in the drive is enough to succeed.
    const uint16_t result = disk_in(iop, d) ? 0 : kNoDisk;
    SWIM_IOP_LOG(3, "SWIM IOP: %s drive=%d → %d", "FormatVerify", d, (int16_t)result);
    return result;
}

// Only checks that the blocks lie on the disk.
uint16_t read_verify(iop_t *iop, int d, const uint8_t *m)
{
    const uint32_t buffer = get32(m + 4), first = get32(m + 8), count = get32(m + 12);
    image_t *image = disk_in(iop, d);
    uint16_t result = kNoDisk;
    if (image) {
        const uint64_t blocks = image_byte_size(image) / 512;
        // The sum is made in 64 bits, because a first block of 0xFFFFFFFF plus a count of 1 would
        // wrap to 0 in 32 bits and pass. On an image of 1600 blocks, block 1599 with count 1
        // passes, while count 2 gives 1601 and kParamErr.
        result = (uint64_t)first + count > blocks ? kParamErr : 0;
    }
    SWIM_IOP_LOG(3, "SWIM IOP: %s drive=%d blk=%u cnt=%u buf=$%08x → %d", "ReadVerify", d, first,
                 count, buffer, (int16_t)result);
    return result;
}

// ---- Block transfers between a disk and guest RAM

constexpr uint16_t kIoErr = 0xFFDC, kWriteProtected = 0xFFD4, kNoData = 0xFFB9;

// The host bytes of [address, address + length) of the current machine's
// installed RAM (physical, through the board's bank layout; only the low 24
// bits while the 68030 MMU runs a 24-bit translation), or NULL when the
// range leaves it.
uint8_t *guest_ram(uint32_t address, uint64_t length)
{
    config_t *m = system_config();
    if (!m || !m->memory)
        return nullptr;
    const mmu_t *mmu = m->cpu ? m->cpu->mmu : nullptr;
    // Bit 31 of TC enables translation and bits 16 to 19 are the initial shift. A shift of 8
    // ignores the top eight address bits, so 0x80012345 is taken as 0x00012345.
    if (mmu && (mmu->tc & 0x80000000u) && ((mmu->tc >> 16) & 15) == 8)
        address &= 0xFFFFFF;
    if (mmu_t *ctx = memory_mmu_of(m->memory)) {
        // Through the board's bank layout: the whole range must be one run
        // of host RAM (not a repeat, not the ROM).
        uint8_t *first = mmu_phys_host_ptr(ctx, address);
        // A zero length is checked as if it were one byte. The end is computed in 64 bits so that
        // a range running past 4 GB is refused before the address is narrowed to 32 bits for the
        // second lookup.
        const uint64_t last = (uint64_t)address + (length ? length - 1 : 0);
        if (!first || last > 0xFFFFFFFFu || !mmu_phys_is_writable(ctx, address) ||
            mmu_phys_host_ptr(ctx, (uint32_t)last) != first + (last - address))
            return nullptr;
        return first;
    }
    // Without an MMU context, RAM is taken as one flat block starting at address 0. The 64-bit sum
    // keeps a high address from wrapping into range.
    if ((uint64_t)address + length > m->ram_size)
        return nullptr;
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    return ram ? ram + address : nullptr;
}

// The blocks [first, first + count) lie on the disk.
bool blocks_fit(image_t *image, uint32_t first, uint32_t count)
{
    return (uint64_t)first + count <= image_byte_size(image) / 512;
}

uint16_t write_blocks(iop_t *iop, int d, const uint8_t *m)
{
    const uint32_t buffer = get32(m + 4), first = get32(m + 8), count = get32(m + 12);
    image_t *image = disk_in(iop, d);
    uint16_t result = 0;
    const uint8_t *source = nullptr;
    // The order of the tests decides which error the host sees: a protected disk reports
    // kWriteProtected even if the block range is also bad. The source pointer is set inside the
    // condition, and only after the range has been found to fit the disk.
    if (!image)
        result = kNoDisk;
    else if (!image_writable(image))
        result = kWriteProtected;
    else if (!blocks_fit(image, first, count) ||
             !(source = guest_ram(buffer, (uint64_t)count * 512)))
        result = kParamErr;
    else if (disk_write_data(image, (uint64_t)first * 512, source, (size_t)count * 512) !=
             (size_t)count * 512)
        result = kIoErr;
    else
        floppy_drive_discard_tracks(floppy_of(iop), d - 1);
    SWIM_IOP_LOG(3, "SWIM IOP: Write drive=%d blk=%u cnt=%u buf=$%08x → %d", d, first, count,
                 buffer, (int16_t)result);
    return result;
}

uint16_t read_blocks(iop_t *iop, int d, const uint8_t *m)
{
    const uint32_t buffer = get32(m + 4), first = get32(m + 8), count = get32(m + 12);
    image_t *image = disk_in(iop, d);
    uint16_t result = 0;
    uint8_t *target = nullptr;
    if (!image)
        result = kNoDisk;
    else if (!blocks_fit(image, first, count) ||
             !(target = guest_ram(buffer, (uint64_t)count * 512)))
        result = kParamErr;
    // Every sector is checked before any data is copied, so a request that meets an unreadable one
    // returns kNoData with guest RAM untouched. The loop stops at the first such sector.
    for (uint32_t i = 0; !result && i < count; i++)
        if (floppy_sector_unreadable(image, (uint64_t)first + i))
            result = kNoData;
    if (!result) {
        const size_t length = (size_t)count * 512;
        // The notice is given before the bytes change, and only for a range that guest_ram has
        // accepted.
        memory_host_write_notify(target, length);
        if (disk_read_data(image, (uint64_t)first * 512, target, length) != length)
            result = kIoErr;
    }
    SWIM_IOP_LOG(3, "SWIM IOP: %s drive=%d blk=%u cnt=%u buf=$%08x → %d", "Read", d, first, count,
                 buffer, (int16_t)result);
    return result;
}

uint16_t format_disk(iop_t *iop, int d, const uint8_t *m)
{
    const uint16_t kind = iop_get16(m + 4);
    const uint32_t pattern_at = get32(m + 8), tags_at = get32(m + 12);
    image_t *image = disk_in(iop, d);
    uint16_t result = 0;
    uint8_t pattern[512] = {};
    if (!image) {
        result = kNoDisk;
    } else if (!image_writable(image)) {
        result = kWriteProtected;
    } else {
        // The mask comes from the disk in the drive. The requested kind is only checked against
        // it; the number of blocks written follows from the image's size.
        const uint16_t allowed = format_bits(true, image_floppy_format(image)).allowed;
        // A zero pattern address selects the zero-filled local buffer, and a zero tag address
        // means that no tags are written. A nonzero address that does not resolve to guest RAM
        // leaves a null pointer, which is refused below.
        const uint8_t *source = pattern_at ? guest_ram(pattern_at, sizeof pattern) : pattern;
        const uint8_t *tags = tags_at ? guest_ram(tags_at, 12) : nullptr;
        // The bound on kind comes first, since it is a 16-bit value from the guest and serves as a
        // shift count. With allowed 14, kind 2 passes because 14 >> 2 is 3, which is odd, and kind
        // 4 fails because 14 >> 4 is 0.
        if (kind > 15 || !(allowed >> kind & 1)) {
            SWIM_IOP_LOG(2, "SWIM IOP: Format kind %u not among allowed formats $%04X", kind,
                         allowed);
            result = kParamErr;
        } else if (!source || (tags_at && !tags)) {
            result = kParamErr;
        } else {
            std::memcpy(pattern, source, sizeof pattern);
            const uint64_t blocks = image_byte_size(image) / 512;
            // Stops at the first short write. The same 12 tag bytes go to each block, and only on
            // an image that has room for tags.
            for (uint64_t b = 0; !result && b < blocks; b++) {
                if (disk_write_data(image, b * 512, pattern, sizeof pattern) != sizeof pattern)
                    result = kIoErr;
                else if (tags && image_tag_bytes(image))
                    image_write_tags(image, b, tags, 12);
            }
            // Runs after a failed write too, since the blocks before it have already been
            // overwritten.
            floppy_drive_discard_tracks(floppy_of(iop), d - 1);
        }
    }
    SWIM_IOP_LOG(3, "SWIM IOP: %s drive=%d → %d", "Format", d, (int16_t)result);
    return result;
}

// Whether the request code names a drive in byte 1.
bool needs_drive(uint8_t code)
{
    return code == 6 || code == 7 || (code >= 8 && code <= 12);
}

// Returns false when the request completes the message itself.
bool floppy_request(iop_t *iop, uint8_t *m)
{
    // The answer overwrites the request in place: the result in bytes 2 and 3, and data, where
    // there is some, from byte 4. The paths here all return true, which leaves completing the
    // message to swim_iop_host_interrupt.
    const uint8_t code = m[0], d = m[1];
    uint16_t result = 0;
    // Checked once for all the drive requests, because the handlers below use d - 1 as an index
    // and a shift count.
    if (needs_drive(code) && d != 1 && d != 2) {
        iop_put16(m + 2, kNoSuchDrive);
        return true;
    }
    switch (code) {
    case 1: {
        static constexpr uint8_t kKinds[8] = {0, 4, 4, 0, 0, 0, 0, 0};
        std::memcpy(m + 4, kKinds, sizeof kKinds);
        SWIM_IOP_LOG(3, "SWIM IOP: Initialize — DriveKinds = {%02x %02x %02x %02x}", m[4], m[5],
                     m[6], m[7]);
        break;
    }
    // Accepted without doing anything; the host gets result 0.
    case 2:
    case 13:
    case 14:
        break;
    case 3:
        iop->s.ram[kPolling] = 1;
        // Forgetting what was announced makes the following scans report the disks that are
        // already inserted.
        iop->s.ram[kPresent] = 0;
        if (iop->scheduler) {
            // Cancelling first keeps a repeated start from leaving two chains of polls running.
            // The first scan comes 20 ms later, not at once.
            scheduler_cancel(iop->scheduler, drive_poll, iop);
            scheduler_schedule(iop->scheduler, drive_poll, iop, 0, 0, kDrivePollNs, false);
        }
        SWIM_IOP_LOG(3, "SWIM IOP: StartPolling — autonomous drive scan enabled");
        break;
    case 4:
        iop->s.ram[kPolling] = 0;
        if (iop->scheduler)
            scheduler_cancel(iop->scheduler, drive_poll, iop);
        SWIM_IOP_LOG(3, "SWIM IOP: StopPolling — autonomous drive scan disabled");
        break;
    case 5:
        std::memcpy(iop->s.ram + kTagAddr, m + 4, 4);
        SWIM_IOP_LOG(3, "SWIM IOP: SetHFSTagAddr — host MFS-tag buffer at $%08x",
                     (unsigned)((m[4] << 24) | (m[5] << 16) | (m[6] << 8) | m[7]));
        break;
    case 6:
        drive_status(iop, d, m);
        break;
    case 7:
        if (floppy_of(iop))
            floppy_eject(floppy_of(iop), d - 1);
        // The host asked for this ejection, so the bit is cleared here; otherwise the next scan
        // would see a difference and post an ejection notice as well.
        iop->s.ram[kPresent] &= (uint8_t) ~(1u << (d - 1));
        SWIM_IOP_LOG(3, "SWIM IOP: Eject drive=%d", d);
        break;
    case 9:
        result = format_verify(iop, d);
        break;
    case 12:
        result = read_verify(iop, d, m);
        break;
    case 8:
        result = format_disk(iop, d, m);
        break;
    case 10:
        result = write_blocks(iop, d, m);
        break;
    case 11:
        result = read_blocks(iop, d, m);
        break;
    case 15:
    case 16:
    case 17:
        result = kParamErr;
        break;
    default:
        SWIM_IOP_LOG(2, "SWIM IOP: XmtMsg[2] unknown req=$%02x — returning paramErr", code);
        result = kParamErr;
        break;
    }
    iop_put16(m + 2, result);
    return true;
}

// ---- ADB ----------------------------------------------------------------------

bool running(const iop_t *iop)
{
    return (iop->s.control & IOP_CTL_RUN) != 0;
}

// RcvMsg[3] is free when idle, or new but already acknowledged.
bool adb_mailbox_free(const iop_t *iop)
{
    // The IRQ1 control bit stays set until the host acknowledges the interrupt, and clearing it is
    // enough to free the mailbox. That is why swim_iop_irq_ack calls adb_step.
    const uint8_t st = iop->s.ram[IOP_RCV_BASE + kAdbMsg];
    return st == IOP_MSG_IDLE || (st == IOP_MSG_NEW && !(iop->s.control & IOP_CTL_IRQ1));
}

uint16_t device_map(const iop_t *iop)
{
    return iop_get16(iop->s.ram + kDevMap);
}

// Takes a record's count (at most 8) and data bytes.
void take_adb_data(iop_t *iop, const uint8_t *record)
{
    // An ADB record holds flags, count and command in bytes 0 to 2 and data from byte 3. The cap
    // protects the neighbouring variables: eight bytes from kAdbData end at 0x4FF3, just below
    // kDevMap.
    const uint8_t count = std::min<uint8_t>(record[1], 8);
    iop->s.ram[kAdbCount] = count;
    std::memcpy(iop->s.ram + kAdbData, record + 3, count);
}

void adb_transact(iop_t *iop)
{
    uint8_t *ram = iop->s.ram;
    const uint8_t c = ram[kAdbCommand], f = ram[kAdbFlags];
    uint8_t reply[3 + 8] = {};
    int length = 0;
    // With no ADB attached adb_transaction returns false, so the host still receives a reply,
    // empty and marked as failed.
    const bool ok = adb_transaction(iop->adb, c, ram + kAdbData,
                                    std::min<uint8_t>(ram[kAdbCount], 8), reply + 3, &length);
    length = std::clamp(length, 0, 8);
    // Bits 5 and 1 of the request's flags are dropped, then bit 1 is set if nothing answered.
    // Flags of 0xA0 come back as 0x80 on success and as 0x82 on a timeout.
    reply[0] = (uint8_t)((f & ~0x22) | (ok ? 0 : 0x02));
    reply[1] = (uint8_t)length;
    reply[2] = c;
    iop_post_rcv(iop, kAdbMsg, reply, 3 + (size_t)length, true);
    ram[kAdbState] = ADB_IDLE;
    SWIM_IOP_LOG(3, "SWIM IOP: RcvMsg[3] ADB reply: cmd=$%02x flags=$%02x count=%d", c, reply[0],
                 length);
}

void adb_talk(void *owner, uint64_t)
{
    auto *iop = static_cast<iop_t *>(owner);
    // Cleared before the early returns, because adb_step schedules no further poll while it is
    // set. The conditions are tested again since they may have changed after adb_step scheduled
    // this event.
    iop->s.swim_poll_pending = 0;
    if (!running(iop) || !iop->adb || !iop->s.ram[kAutoPoll] || iop->s.ram[kAdbState] != ADB_IDLE ||
        !adb_mailbox_free(iop))
        return;
    // Flag 0x40 is the auto-poll bit, so a host that hands the record back unchanged keeps polling
    // enabled in adb_drained.
    uint8_t record[3 + 8] = {0x40};
    int length = 0;
    if (!adb_autopoll(iop->adb, device_map(iop), &record[2], record + 3, &length))
        return;
    length = std::clamp(length, 0, 8);
    record[1] = (uint8_t)length;
    iop_post_rcv(iop, kAdbMsg, record, 3 + (size_t)length, true);
    SWIM_IOP_LOG(3, "SWIM IOP: auto-poll data cmd=$%02x count=%d", record[2], length);
}

void adb_step(iop_t *iop)
{
    if (!running(iop) || !iop->adb || !iop->scheduler)
        return;
    uint8_t *ram = iop->s.ram;
    // A reply held up by a full mailbox goes out before polling is considered.
    if (ram[kAdbState] == ADB_REPLY_WAITING) {
        if (adb_mailbox_free(iop))
            adb_transact(iop);
        return;
    }
    if (ram[kAdbState] != ADB_IDLE || !ram[kAutoPoll] || iop->s.swim_poll_pending ||
        !adb_mailbox_free(iop))
        return;
    const uint64_t t = adb_autopoll_time(iop->adb, device_map(iop));
    // No device has data, so no event is left running. The ADB hook calls adb_step again when
    // input arrives.
    if (!t)
        return;
    const double now = scheduler_now_ns(iop->scheduler);
    // Polls start at least IOP_SWIM_POLL_GAP_NS apart, measured from start to start. The event
    // fires when the transaction would end: with 2 ms of gap left and a 3.705 ms transaction, that
    // is 5.705 ms from now.
    const double start = std::max(now, iop->s.swim_poll_start_ns + IOP_SWIM_POLL_GAP_NS);
    iop->s.swim_poll_start_ns = start;
    iop->s.swim_poll_pending = 1;
    scheduler_schedule(iop->scheduler, adb_talk, iop, 0, 0, t + (uint64_t)(start - now), false);
}

void adb_response(void *owner, uint64_t)
{
    auto *iop = static_cast<iop_t *>(owner);
    // The state may have left ADB_WAITING since the event was scheduled, for instance through a
    // restart, and then there is nothing to answer.
    if (!running(iop) || iop->s.ram[kAdbState] != ADB_WAITING)
        return;
    if (adb_mailbox_free(iop))
        adb_transact(iop);
    else
        iop->s.ram[kAdbState] = ADB_REPLY_WAITING;
}

void adb_request(iop_t *iop, uint8_t f, uint8_t c)
{
    uint8_t *ram = iop->s.ram;
    // Without bit 7 there is no bus transaction. Bit 5 with at least two data bytes replaces the
    // device map, and adb_step then acts on the new map and auto-poll setting.
    if (!(f & 0x80)) {
        if ((f & 0x20) && ram[kAdbCount] >= 2) {
            ram[kDevMap] = ram[kAdbData];
            ram[kDevMap + 1] = ram[kAdbData + 1];
            SWIM_IOP_LOG(3, "SWIM IOP: SetPollEnables — DevMap = $%04x", device_map(iop));
        }
        adb_step(iop);
        return;
    }
    ram[kAdbState] = ADB_WAITING;
    ram[kAdbCommand] = c;
    ram[kAdbFlags] = f;
    ram[kLastCommand] = c;
    if (iop->scheduler) {
        // A request that arrives before the previous one was answered replaces it, so the host
        // gets a single reply, timed from the newer request.
        scheduler_cancel(iop->scheduler, adb_response, iop);
        scheduler_schedule(iop->scheduler, adb_response, iop, 0, 0, kAdbResponseNs, false);
    }
}

// The host consumed RcvMsg[3]; its record may carry the next request.
void adb_drained(iop_t *iop)
{
    const uint8_t *r = iop->s.ram + IOP_RCV_BASE + IOP_MSG_SIZE * kAdbMsg;
    // Stored first, because both adb_request and adb_step read it to decide whether to poll.
    iop->s.ram[kAutoPoll] = (r[0] >> 6) & 1;
    // Bits 7 and 5 mark a new request. An auto-poll record returned unchanged has flags 0x40,
    // which gives 0 under this mask and counts as a plain acknowledgement.
    if (r[0] & 0xA0) {
        SWIM_IOP_LOG(3,
                     "SWIM IOP: RcvMsg[%d] ADB req (irSendRcvReply path): flags=$%02x count=%d "
                     "cmd=$%02x",
                     kAdbMsg, r[0], r[1], r[2]);
        take_adb_data(iop, r);
        adb_request(iop, r[0], r[2]);
    } else {
        SWIM_IOP_LOG(3, "SWIM IOP: RcvMsg[%d] drain ack (Flags=$%02x autopoll=%d)", kAdbMsg, r[0],
                     iop->s.ram[kAutoPoll]);
        adb_step(iop);
    }
}

void adb_xmt(iop_t *iop)
{
    const uint8_t *r = iop_xmt_buffer(iop, kAdbMsg);
    // Flags and command are copied out, and the data saved, before the buffer is given back to the
    // host. The answer to the command follows later in RcvMsg[3].
    const uint8_t f = r[0], c = r[2];
    SWIM_IOP_LOG(3, "SWIM IOP: XmtMsg[3] ADB req: flags=$%02x count=%d cmd=$%02x", f, r[1], c);
    iop->s.ram[kAutoPoll] = (f >> 6) & 1;
    take_adb_data(iop, r);
    iop_complete_xmt(iop, kAdbMsg);
    adb_request(iop, f, c);
}

void adb_hook(void *user)
{
    adb_step(static_cast<iop_t *>(user));
}

void swim_iop_irq_ack(iop_t *iop, uint8_t bits)
{
    if (bits & IOP_CTL_IRQ1)
        adb_step(iop);
}

void swim_iop_detach(iop_t *iop)
{
    // Removes the hook so that later input does not call into this IOP.
    if (iop->adb)
        adb_set_host_hook(iop->adb, nullptr, nullptr);
}

void swim_iop_host_interrupt(iop_t *iop)
{
    for (int n = 1; n <= IOP_MSG_COUNT; n++) {
        uint8_t &st = iop->s.ram[IOP_RCV_BASE + n];
        if (st != IOP_MSG_DONE)
            continue;
        // Set to idle before the handlers run, since drive_scan and the ADB code post into this
        // mailbox only when it is free.
        st = IOP_MSG_IDLE;
        if (n == kFloppyMsg) {
            SWIM_IOP_LOG(3, "SWIM IOP: RcvMsg[2] drained — re-running drive-poll scan");
            // Scanning at once lets a change in the second drive follow the first notice without
            // waiting for the next 20 ms poll.
            if (iop->s.ram[kPolling])
                drive_scan(iop);
        } else if (n == 3) {
            adb_drained(iop);
        } else {
            SWIM_IOP_LOG(3, "SWIM IOP: RcvMsg[%d] drained by host (state := Idle)", n);
        }
    }
    // Requests come after the drained mailboxes, so that a reply mailbox emptied in the same
    // interrupt is already free for them.
    for (int n = 1; n <= IOP_MSG_COUNT; n++) {
        if (iop->s.ram[IOP_XMT_BASE + n] != IOP_MSG_NEW)
            continue;
        if (n == 3) {
            adb_xmt(iop);
        } else if (n == kFloppyMsg) {
            if (floppy_request(iop, iop_xmt_buffer(iop, n)))
                iop_complete_xmt(iop, n);
        } else {
            SWIM_IOP_LOG(3, "SWIM IOP: XmtMsg[%d] (unhandled channel) — acking with no work", n);
            iop_complete_xmt(iop, n);
        }
    }
}

void main_loop(void *owner, uint64_t)
{
    auto *iop = static_cast<iop_t *>(owner);
    if (!(iop->s.control & IOP_CTL_RUN))
        return;
    iop->s.ram[IOP_ALIVE_ADDR] = kAlive;
    scheduler_schedule(iop->scheduler, main_loop, iop, 0, 0, kMainLoopNs, false);
}

void swim_iop_stop(iop_t *iop)
{
    if (iop->scheduler)
        for (scheduler_callback_fn fn : {main_loop, drive_poll, adb_response, adb_talk})
            scheduler_cancel(iop->scheduler, fn, iop);
    // adb_talk normally clears this, but its event has just been cancelled. Left set, it would
    // keep adb_step from ever scheduling another poll.
    iop->s.swim_poll_pending = 0;
}

void swim_iop_start(iop_t *iop)
{
    uint8_t *ram = iop->s.ram;
    // These clears cover the ADB state and command, the polling and present bytes, the tag
    // address, and the device map with the auto-poll byte that follows it. ADB flags, count and
    // data are left as they are, since adb_request and take_adb_data fill them before use.
    std::memset(ram + 0x4FE0, 0, 2);
    std::memset(ram + 0x4FE3, 0, 3);
    std::memset(ram + 0x4FE8, 0, 4);
    std::memset(ram + 0x4FF4, 0, 3);
    iop->s.swim_poll_pending = 0;
    struct Init {
        uint16_t address;
        uint8_t value;
    };
    static constexpr Init kInit[] = {
        {0x4E00, 0x10}, {0x4E10, 0x20}, {0x4E20, 0x30}, {0x4E30, 0x40}, {0x4E50, 0xFF},
        {0x4E60, 0x00}, {0x4E61, 0xFF}, {0x4E62, 0xFF}, {0x4E63, 0xFF}, {0x4E64, 8},
        {0x4E65, 3},    {0x4E68, 0},    {0x4E6C, 0x10}, {0x4E74, 0x18}, {0x4E7C, 0xFF},
        {0x4E84, 8},    {0x4E85, 0xFF}, {0x0009, 0},    {0x000B, 0x0F}, {0x4EB7, 0x0F},
    };
    for (const Init &i : kInit)
        ram[i.address] = i.value;
    // Writes 1 to 14 into 0x4EA9 to 0x4EB6, ending just below 0x4EB7, which the table above sets.
    for (uint8_t i = 0; i < 14; i++)
        ram[0x4EA9 + i] = (uint8_t)(i + 1);
    SWIM_IOP_LOG(2, "SWIM IOP: firmware-equivalent state machine started (leaving "
                    "IOPAliveAddr=$FF for host install path)");
    // Stopping first means that starting a running IOP leaves one main loop, not two.
    swim_iop_stop(iop);
    if (iop->scheduler)
        scheduler_schedule(iop->scheduler, main_loop, iop, 0, 0, kMainLoopNs, false);
}

void swim_iop_register_events(iop_t *iop)
{
    if (!iop->scheduler)
        return;
    // The same four callbacks that swim_iop_stop cancels.
    scheduler_register_event_type(iop->scheduler, "swim", iop, "main_loop", main_loop);
    scheduler_register_event_type(iop->scheduler, "swim", iop, "drive_poll", drive_poll);
    scheduler_register_event_type(iop->scheduler, "swim", iop, "adb_response", adb_response);
    scheduler_register_event_type(iop->scheduler, "swim", iop, "adb_talk", adb_talk);
}

}  // namespace

// The hooks through which the shared IOP code drives this one. The swim flag is what
// iop_attach_adb tests before it connects an ADB.
const iop_kind_t iop_swim_kind = {
    .name = "SWIM IOP",
    .swim = 1,
    .expected_hash = 0,
    .start = swim_iop_start,
    .host_interrupt = swim_iop_host_interrupt,
    .irq_ack = swim_iop_irq_ack,
    .register_events = swim_iop_register_events,
    .stop = swim_iop_stop,
    .restored = nullptr,
    .detach = swim_iop_detach,
};

void iop_attach_adb(iop_t *iop, adb_t *adb)
{
    if (!iop || !iop->kind->swim)
        return;
    // A null adb is allowed: adb_set_host_hook then returns at once, and adb_step and adb_talk do
    // nothing while the pointer is null.
    iop->adb = adb;
    adb_set_host_hook(adb, adb ? adb_hook : nullptr, adb ? iop : nullptr);
}
