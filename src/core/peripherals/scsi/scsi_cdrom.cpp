// The CD-ROM command set the engine hands over for CD-ROM targets: mode
// pages, the table of contents (standard and Apple's), sub-channel, header,
// eject and the medium lock; and REQUEST SENSE, which serves every device.
// Every image reads as one data track.
#include <cstring>

#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/shell/debug_services.h"
#include "core/storage/image.h"

namespace {

// The CDB lies at the start of the shared transfer buffer, so this view holds only until other
// bytes land there. After DATA OUT the same buffer carries parameter bytes, which is why
// scsi_cdrom_mode_select reads it as a parameter list instead.
const uint8_t *cdb_of(const scsi_t *bus)
{
    return bus->buf;
}

// Counts in the slot's current block size, which MODE SELECT can switch, so the lead-out address
// follows it: a 1 MiB image is 512 blocks of 2048 bytes but 2048 blocks of 512. A partial last
// block is dropped, and no image or a zero block size gives 0.
uint32_t blocks_of(scsi_t *bus)
{
    const scsi_slot_t &s = scsi_target_slot(bus);
    image_t *image = bus->images[scsi_target_id(bus)];
    return image && s.block_size ? (uint32_t)(image_raw_size(image) / s.block_size) : 0;
}

int64_t allocation10(const uint8_t *cdb)
{
    return (int64_t)cdb[7] << 8 | cdb[8];
}

struct msf_t {
    uint8_t m, s, f;
};

// Block 0 sits 150 frames (two seconds at 75 frames a second) into the disc, so block 16 becomes
// frame 166, or 0:02:16. The sum is 64-bit so that a block number near the 32-bit limit cannot
// wrap.
msf_t msf_of(uint32_t block)
{
    uint64_t frames = (uint64_t)block + 150;
    return {(uint8_t)(frames / (75 * 60)), (uint8_t)(frames / 75 % 60), (uint8_t)(frames % 75)};
}

// Packs two decimal digits, so 74 becomes 0x74; a hundreds digit would be lost.
uint8_t bcd(unsigned value)
{
    return (uint8_t)((value / 10 % 10) << 4 | value % 10);
}

// Ends the command in CHECK CONDITION, so a caller must return without sending data or another
// status.
void illegal(scsi_t *bus, uint8_t asc)
{
    scsi_bus_check_condition(bus, SCSI_SENSE_ILLEGAL_REQUEST, asc, 0);
}

// Appends mode page code (with the page control) at p; the bytes written, or
// 0 for a page this form does not have.
size_t mode_page(uint8_t *p, int code, int pc, bool ten_byte)
{
    // The lengths count the two header bytes, while the page's own length byte does not: page 0x01
    // takes 8 bytes and reports 6.
    static constexpr struct {
        uint8_t code, length;
    } plain[] = {{0x01, 8}, {0x02, 16}, {0x07, 8}, {0x08, 12}};
    for (const auto &page : plain) {
        if (page.code == code) {
            std::memset(p, 0, page.length);
            p[0] = page.code;
            p[1] = (uint8_t)(page.length - 2);
            return page.length;
        }
    }
    if (code == 0x09) {
        std::memset(p, 0, 16);
        p[0] = 0x09;
        p[1] = 0x0E;
        // Page control 1 asks which fields can be changed; leaving the body zero answers that none
        // can.
        if (pc != 1) {
            static constexpr uint8_t tail[] = {0x01, 0xFF, 0x02, 0xFF};
            std::memcpy(p + 8, tail, sizeof tail);
        }
        return 16;
    }
    // The six-byte form falls through to 0 here, so asking for this page alone is refused there,
    // while the all-pages reply just goes without it.
    if (code == 0x2A && ten_byte) {
        std::memset(p, 0, 20);
        p[0] = 0x2A;
        p[1] = 0x12;
        if (pc != 1) {
            static constexpr uint8_t caps[] = {0x10, 0x8A, 0x01, 0x00, 0x00, 0x80, 0x10, 0x8A};
            p[4] = p[5] = 0x01;
            p[6] = 0x29;
            std::memcpy(p + 8, caps, sizeof caps);
        }
        return 20;
    }
    if (code == 0x30)
        return scsi_mode_page_apple(p, pc, "APPLE COMPUTER, INC   ", 22, 30);
    return 0;
}

// Format 0 of READ TOC.
void toc_format0(scsi_t *bus, const uint8_t *cdb, bool msf)
{
    // Starting track 0 or 1 lists track 1 and the lead-out; 0xAA lists the lead-out alone. With a
    // single track, no other start exists.
    uint8_t start = cdb[6];
    if (start != 0 && start != 1 && start != 0xAA) {
        illegal(bus, 0x24);
        return;
    }
    // Room for the 4-byte header and two 8-byte descriptors, the largest reply.
    uint8_t data[20] = {};
    size_t n = 4;
    data[2] = data[3] = 1;
    if (start != 0xAA) {
        uint8_t *d = data + n;
        d[1] = 0x14;
        d[2] = 1;
        if (msf)
            d[6] = 2;
        n += 8;
    }
    uint8_t *d = data + n;
    d[1] = 0x14;
    d[2] = 0xAA;
    uint32_t blocks = blocks_of(bus);
    if (msf) {
        msf_t a = msf_of(blocks);
        d[5] = a.m;
        d[6] = a.s;
        d[7] = a.f;
    } else {
        scsi_put_be(d + 4, blocks, 4);
    }
    n += 8;
    // The length field does not count its own two bytes: 18 for both descriptors, 10 for the
    // lead-out alone.
    scsi_put_be(data, (uint32_t)(n - 2), 2);
    scsi_bus_data_in_copy(bus, data, n, allocation10(cdb));
}

}  // namespace

void scsi_cdrom_request_sense(scsi_t *bus)
{
    const uint8_t *cdb = cdb_of(bus);
    size_t n = cdb[4] < 18 ? cdb[4] : 18;
    // Returning before the sense is cleared keeps it pending for a later request that has room for
    // it.
    if (!n) {
        scsi_bus_status(bus, SCSI_STATUS_GOOD);
        return;
    }
    scsi_slot_t &s = scsi_target_slot(bus);
    uint8_t data[18] = {};
    data[0] = 0x70;
    data[2] = s.sense_key;
    data[7] = 10;
    data[12] = s.asc;
    data[13] = s.ascq;
    // Sense is reported once: it is cleared after being copied into data, even when the guest
    // asked for fewer than 18 bytes. The unit attention goes with it, because scsi_bus_execute
    // lets this command past that check.
    s.sense_key = s.asc = s.ascq = 0;
    s.unit_attention = 0;
    scsi_bus_data_in_copy(bus, data, n, (int64_t)n);
}

void scsi_cdrom_mode_sense(scsi_t *bus, bool ten_byte)
{
    const uint8_t *cdb = cdb_of(bus);
    const scsi_slot_t &s = scsi_target_slot(bus);
    int pc = cdb[2] >> 6;
    int code = cdb[2] & 0x3F;
    // The largest reply is the ten-byte form with every page: 8 header bytes plus 112 of pages,
    // 120 in all. Adding a page must keep within this array and, in the six-byte form, within the
    // one-byte length.
    uint8_t data[160] = {};
    size_t n = 0;
    if (ten_byte) {
        data[2] = 1;
        n = 8;
    } else {
        // The six-byte form carries an 8-byte block descriptor after its 4-byte header, so pages
        // start at 12; the ten-byte form has none and they start at 8.
        data[3] = 8;
        scsi_put_be(data + 5, blocks_of(bus), 3);
        // Page control picks the block length: 0 the current one, 1 a mask of all ones because
        // MODE SELECT can change it, 2 and 3 the power-on value.
        uint32_t length = pc == 1 ? 0xFFFFFF : pc == 0 ? s.block_size : s.power_on_block_size;
        scsi_put_be(data + 9, length, 3);
        n = 12;
    }
    if (code == 0x3F) {
        static constexpr int all[] = {0x01, 0x02, 0x07, 0x08, 0x09, 0x30, 0x2A};
        for (int page : all)
            n += mode_page(data + n, page, pc, ten_byte);
    } else if (code != 0x00) {
        size_t added = mode_page(data + n, code, pc, ten_byte);
        if (!added) {
            illegal(bus, 0x24);
            return;
        }
        n += added;
    }
    if (ten_byte) {
        scsi_put_be(data, (uint32_t)(n - 2), 2);
        scsi_bus_data_in_copy(bus, data, n, allocation10(cdb));
    } else {
        data[0] = (uint8_t)(n - 1);
        scsi_bus_data_in_copy(bus, data, n, cdb[4]);
    }
}

void scsi_cdrom_mode_sense6(scsi_t *bus)
{
    scsi_cdrom_mode_sense(bus, false);
}

void scsi_cdrom_mode_sense10(scsi_t *bus)
{
    scsi_cdrom_mode_sense(bus, true);
}

void scsi_cdrom_mode_select(scsi_t *bus)
{
    const uint8_t *p = bus->buf;
    // The block length is read only if the list holds the 4-byte header and a full 8-byte
    // descriptor. A shorter list ends GOOD and changes nothing.
    if (bus->buf_count > 11 && p[3] > 7) {
        uint32_t asked = (uint32_t)p[9] << 16 | (uint32_t)p[10] << 8 | p[11];
        switch (asked) {
        case 0:
            break;
        case 512:
        case 2048:
            // Later transfers, capacity and table of contents all count in this size. Bytes 00 08
            // 00, for example, give 2048.
            scsi_target_slot(bus).block_size = (uint16_t)asked;
            break;
        case 256:
        case 1024:
        case 2336:
        case 2340:
            debug_unimplemented(__FILE__, __LINE__, __func__,
                                "MODE SELECT asked for a %u-byte CD-ROM block; the CDU-541 "
                                "supports it (Table 5-4) but only 512 and 2048 are modelled",
                                asked);
            break;
        default:
            illegal(bus, 0x26);
            return;
        }
    }
    scsi_bus_status(bus, SCSI_STATUS_GOOD);
}

void scsi_cdrom_read_toc(scsi_t *bus)
{
    const uint8_t *cdb = cdb_of(bus);
    int format = cdb[2] & 0x0F;
    // The format may come in the low bits of byte 2 or, if those are zero, in the top two bits of
    // byte 9: 0x40 there selects format 1.
    if (!format)
        format = cdb[9] >> 6;
    bool msf = cdb[1] & 2;
    if (format == 0) {
        toc_format0(bus, cdb, msf);
        return;
    }
    if (format == 1) {
        // One session, numbered 1, whose first track is 1 at block 0; in MSF form that start is
        // 0:02:00, hence the 2 in the seconds byte.
        uint8_t data[12] = {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0};
        if (msf)
            data[10] = 2;
        scsi_bus_data_in_copy(bus, data, sizeof data, allocation10(cdb));
        return;
    }
    if (format == 2) {
        // A 4-byte header plus four 11-byte entries; 46 is the total of 48 less the length field.
        // Points 0xA0 and 0xA1 give the first and last track, 0xA2 the lead-out, and 0x01 the
        // start of track 1. Addresses here are MSF whatever the CDB's MSF bit says.
        uint8_t data[48] = {0, 46, 1, 1};
        msf_t lead_out = msf_of(blocks_of(bus));
        static constexpr uint8_t points[] = {0xA0, 0xA1, 0xA2, 0x01};
        for (int i = 0; i < 4; i++) {
            uint8_t *d = data + 4 + 11 * i;
            d[0] = 1;
            d[1] = 0x14;
            d[3] = points[i];
            if (points[i] == 0xA0 || points[i] == 0xA1) {
                d[8] = 1;
            } else if (points[i] == 0xA2) {
                d[8] = lead_out.m;
                d[9] = lead_out.s;
                d[10] = lead_out.f;
            } else {
                d[9] = 2;
            }
        }
        scsi_bus_data_in_copy(bus, data, sizeof data, allocation10(cdb));
        return;
    }
    illegal(bus, 0x24);
}

void scsi_cdrom_apple_toc(scsi_t *bus)
{
    const uint8_t *cdb = cdb_of(bus);
    int64_t allocation = allocation10(cdb);
    switch (cdb[9] >> 6) {
    case 0: {
        static constexpr uint8_t tracks[4] = {0x01, 0x01, 0, 0};
        scsi_bus_data_in_copy(bus, tracks, sizeof tracks, allocation);
        return;
    }
    case 1: {
        // The lead-out goes out in BCD, unlike the binary MSF of the standard table: 9000 blocks
        // make 9150 frames, sent as 02 02 00.
        uint64_t frames = (uint64_t)blocks_of(bus) + 150;
        uint8_t data[4] = {bcd((unsigned)(frames / 4500 % 100)), bcd((unsigned)(frames / 75 % 60)),
                           bcd((unsigned)(frames % 75)), 0};
        scsi_bus_data_in_copy(bus, data, sizeof data, allocation);
        return;
    }
    case 2: {
        // Only whole 4-byte entries are sent, at most 64 of them: an allocation of 10 yields 8
        // bytes. Every entry repeats track 1's start at 00:02:00, and just the first n bytes of
        // data are filled and passed on.
        size_t n = (size_t)(allocation & ~(int64_t)3);
        if (n > 256)
            n = 256;
        uint8_t data[256];
        for (size_t i = 0; i < n; i += 4) {
            data[i] = 0x14;
            data[i + 1] = 0x00;
            data[i + 2] = 0x02;
            data[i + 3] = 0x00;
        }
        scsi_bus_data_in_copy(bus, data, n, (int64_t)n);
        return;
    }
    default:
        illegal(bus, 0x24);
        return;
    }
}

void scsi_cdrom_read_subchannel(scsi_t *bus)
{
    static constexpr uint8_t data[4] = {0, 0x15, 0, 0};
    scsi_bus_data_in_copy(bus, data, sizeof data, allocation10(cdb_of(bus)));
}

void scsi_cdrom_read_header(scsi_t *bus)
{
    const uint8_t *cdb = cdb_of(bus);
    uint8_t data[8] = {1};
    // With the MSF bit set the block address is converted; otherwise its four CDB bytes are echoed
    // unchanged.
    if (cdb[1] & 2) {
        uint32_t lba =
            (uint32_t)cdb[2] << 24 | (uint32_t)cdb[3] << 16 | (uint32_t)cdb[4] << 8 | cdb[5];
        msf_t a = msf_of(lba);
        data[5] = a.m;
        data[6] = a.s;
        data[7] = a.f;
    } else {
        std::memcpy(data + 4, cdb + 2, 4);
    }
    scsi_bus_data_in_copy(bus, data, sizeof data, allocation10(cdb));
}

void scsi_cdrom_start_stop(scsi_t *bus)
{
    const uint8_t *cdb = cdb_of(bus);
    // Only the eject bit with the start bit clear reaches scsi_eject. A locked medium (-2) is an
    // error, but an already empty drive still ends GOOD.
    if ((cdb[4] & 3) == 2 && scsi_eject(bus, scsi_target_id(bus)) == -2) {
        const scsi_cdrom_mechanism_t *mech = scsi_cdrom_mechanism(bus, scsi_target_id(bus));
        scsi_bus_check_condition(bus, SCSI_SENSE_ILLEGAL_REQUEST, mech->removal_prevented_asc,
                                 mech->removal_prevented_ascq);
        return;
    }
    scsi_bus_status(bus, SCSI_STATUS_GOOD);
}

void scsi_cdrom_prevent_allow(scsi_t *bus)
{
    bool prevent = cdb_of(bus)[4] & 1;
    scsi_slot_t &s = scsi_target_slot(bus);
    // Locking needs a medium, while unlocking works on an empty drive, so a leftover lock can
    // still be dropped.
    if (prevent && !s.medium_present) {
        scsi_bus_not_ready(bus, scsi_target_id(bus));
        return;
    }
    s.prevent_removal = prevent;
    scsi_bus_status(bus, SCSI_STATUS_GOOD);
}
