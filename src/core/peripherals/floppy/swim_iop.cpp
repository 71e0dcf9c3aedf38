// The SWIM IOP's firmware stand-in: its start-up variables, the main loop
// that keeps IOPAliveAddr showing the firmware alive, the floppy requests
// answered straight from the drives' images and the drive scan that posts
// insertion and ejection notices. Transfers and ADB are in
// swim_iop_pending.cpp until they are built.
#include <cstring>
#include <initializer_list>

#include "core/object/log.h"
#include "core/peripherals/chips/iop_internal.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/floppy/swim_iop_internal.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"

namespace {

constexpr uint64_t kMainLoopNs = 10000000;   // 10 ms
constexpr uint64_t kDrivePollNs = 20000000;  // 20 ms
constexpr uint8_t kAlive = 0x58;
constexpr uint16_t kPolling = 0x4FE3, kPresent = 0x4FE5, kTagAddr = 0x4FE8;
constexpr int kFloppyMsg = 2;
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
    uint8_t &present = iop->s.ram[kPresent];
    for (int d = 0; d < 2; d++) {
        const uint8_t bit = (uint8_t)(1u << d);
        const bool disk = floppy_has_disk(f, d);
        if (disk == ((present & bit) != 0))
            continue;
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
    static constexpr FormatBits kBits[5] = {{0, 0}, {2, 2}, {4, 6}, {8, 14}, {16, 30}};
    if (!disk)
        return {0, 30};
    return fmt >= 1 && fmt <= 4 ? kBits[fmt] : kBits[0];
}

void drive_status(iop_t *iop, int d, uint8_t *m)
{
    floppy_t *f = floppy_of(iop);
    uint8_t *r = m + 4;
    if (!f) {
        static constexpr uint8_t kNone[18] = {0, 0,    0x80, 0, 1,    0, 0, 0xFF, 0,
                                              0, 0xFF, 0,    0, 0xFF, 0, 0, 0,    30};
        std::memcpy(r, kNone, sizeof kNone);
        return;
    }
    image_t *image = floppy_drive_image(f, d - 1);
    const bool disk = floppy_has_disk(f, d - 1) && image;
    const int fmt = disk ? image_floppy_format(image) : 0;
    const int track = floppy_drive_track(f, d - 1);
    iop_put16(r, (uint16_t)(track < 0 ? 0 : track));
    r[2] = (!disk || !image_writable(image)) ? 0x80 : 0;
    r[3] = disk ? 2 : 0;
    r[4] = 1;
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
    return f && floppy_has_disk(f, d - 1) ? floppy_drive_image(f, d - 1) : nullptr;
}

uint16_t format_verify(iop_t *iop, int d)
{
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
        result = (uint64_t)first + count > blocks ? kParamErr : 0;
    }
    SWIM_IOP_LOG(3, "SWIM IOP: %s drive=%d blk=%u cnt=%u buf=$%08x → %d", "ReadVerify", d, first,
                 count, buffer, (int16_t)result);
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
    const uint8_t code = m[0], d = m[1];
    uint16_t result = 0;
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
    case 2:
    case 13:
    case 14:
        break;
    case 3:
        iop->s.ram[kPolling] = 1;
        iop->s.ram[kPresent] = 0;
        if (iop->scheduler) {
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
    case 10:
    case 11:
        return swim_iop_transfer(iop, m);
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

void swim_iop_host_interrupt(iop_t *iop)
{
    for (int n = 1; n <= IOP_MSG_COUNT; n++) {
        uint8_t &st = iop->s.ram[IOP_RCV_BASE + n];
        if (st != IOP_MSG_DONE)
            continue;
        st = IOP_MSG_IDLE;
        if (n == kFloppyMsg) {
            SWIM_IOP_LOG(3, "SWIM IOP: RcvMsg[2] drained — re-running drive-poll scan");
            if (iop->s.ram[kPolling])
                drive_scan(iop);
        } else if (n == 3) {
            swim_iop_adb_drained(iop);
        } else {
            SWIM_IOP_LOG(3, "SWIM IOP: RcvMsg[%d] drained by host (state := Idle)", n);
        }
    }
    for (int n = 1; n <= IOP_MSG_COUNT; n++) {
        if (iop->s.ram[IOP_XMT_BASE + n] != IOP_MSG_NEW)
            continue;
        if (n == 3) {
            swim_iop_adb_request(iop);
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
        for (scheduler_callback_fn fn : {main_loop, drive_poll})
            scheduler_cancel(iop->scheduler, fn, iop);
    iop->s.swim_poll_pending = 0;
}

void swim_iop_start(iop_t *iop)
{
    uint8_t *ram = iop->s.ram;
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
    for (uint8_t i = 0; i < 14; i++)
        ram[0x4EA9 + i] = (uint8_t)(i + 1);
    SWIM_IOP_LOG(2, "SWIM IOP: firmware-equivalent state machine started (leaving "
                    "IOPAliveAddr=$FF for host install path)");
    swim_iop_stop(iop);
    if (iop->scheduler)
        scheduler_schedule(iop->scheduler, main_loop, iop, 0, 0, kMainLoopNs, false);
}

void swim_iop_register_events(iop_t *iop)
{
    if (!iop->scheduler)
        return;
    scheduler_register_event_type(iop->scheduler, "swim", iop, "main_loop", main_loop);
    scheduler_register_event_type(iop->scheduler, "swim", iop, "drive_poll", drive_poll);
}

}  // namespace

const iop_kind_t iop_swim_kind = {
    .name = "SWIM IOP",
    .swim = 1,
    .expected_hash = 0,
    .start = swim_iop_start,
    .host_interrupt = swim_iop_host_interrupt,
    .irq_ack = nullptr,
    .register_events = swim_iop_register_events,
    .stop = swim_iop_stop,
    .restored = nullptr,
    .detach = nullptr,
};
