// The target command engine: decodes the CDB the initiator delivered, moves
// blocks between the transfer buffer and the target's image, and ends every
// command in STATUS with GOOD or CHECK CONDITION and a pending sense triple.
// Hard disks and CD-ROM drives share it; the CD-ROM-only commands are in
// scsi_cdrom.cpp.
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/shell/debug_services.h"
#include "core/storage/image.h"

namespace {

constexpr size_t kBufLimit = SCSI_BUF_INITIAL;  // above it a transfer is logged as large
// VERIFY reads the medium in pieces of this many blocks, 32 KiB at 512 bytes a block, rather than
// allocating the whole range.
constexpr uint32_t kVerifyChunkBlocks = 64;

uint32_t be24(const uint8_t *p)
{
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

image_t *image_of(scsi_t *bus)
{
    return bus->images[scsi_target_id(bus)];
}

unsigned long long raw_size(scsi_t *bus)
{
    return (unsigned long long)image_raw_size(image_of(bus));
}

void good(scsi_t *bus)
{
    scsi_bus_status(bus, SCSI_STATUS_GOOD);
}

void illegal(scsi_t *bus, uint8_t asc)
{
    scsi_bus_check_condition(bus, SCSI_SENSE_ILLEGAL_REQUEST, asc, 0);
}

// DATA OUT of size bytes, or MEDIUM ERROR when the buffer cannot hold them.
void data_out_or_fail(scsi_t *bus, size_t size)
{
    // The buffer is sized before the phase opens, so the initiator is never asked for bytes that
    // have no place. The command then resumes in command_complete, which goes by bus->opcode.
    if (!scsi_buf_ensure(bus, size)) {
        scsi_bus_check_condition(bus, SCSI_SENSE_MEDIUM_ERROR, 0, 0);
        return;
    }
    scsi_bus_begin_data_out(bus, size);
}

bool is_cdrom(scsi_t *bus)
{
    return scsi_target_slot(bus).type == SCSI_TYPE_CDROM;
}

// ---- Commands ------------------------------------------------------------------------

void cmd_format_unit(scsi_t *bus, const uint8_t *cdb)
{
    // With this bit set the guest sends a defect list, whose 4-byte header is fetched first;
    // complete_format asks for the rest. Neither path touches the image, so formatting keeps the
    // data.
    int fmtdata = cdb[1] >> 4 & 1;
    log_printf(scsi_log(), 1, "command: FORMAT UNIT target=%d fmtdata=%d byte1=%02X",
               scsi_target_id(bus), fmtdata, cdb[1]);
    if (scsi_target_slot(bus).read_only)
        scsi_bus_check_condition(bus, SCSI_SENSE_DATA_PROTECT, 0x27, 0);
    else if (fmtdata)
        data_out_or_fail(bus, 4);
    else
        good(bus);
}

void cmd_read_write6(scsi_t *bus, const uint8_t *cdb, bool write)
{
    const char *name = write ? "WRITE" : "READ";
    const scsi_slot_t &s = scsi_target_slot(bus);
    bus->lun = cdb[1] >> 5;
    // The address has 21 bits: the top three bits of byte 1 are the LUN and must be masked off.
    bus->lba = (uint32_t)(cdb[1] & 0x1F) << 16 | (uint32_t)cdb[2] << 8 | cdb[3];
    // A zero count means 256 blocks in the six-byte form, whereas the ten-byte form moves nothing.
    bus->length = cdb[4] ? cdb[4] : 256;
    // Linked commands and LUNs other than 0 are declined before the medium is looked at.
    if ((cdb[5] & 3) || bus->lun) {
        log_printf(scsi_log(), 1,
                   "SCSI %s with FLAG/LINK or LUN!=0 (data[5]=0x%02X lun=%u) \u2014 declining",
                   name, cdb[5], bus->lun);
        illegal(bus, 0x20);
        return;
    }
    log_printf(scsi_log(), 1, "SCSI %s target=%d lba=%u tl=%u blk_sz=%u raw_size=%llu", name,
               scsi_target_id(bus), bus->lba, bus->length, s.block_size, raw_size(bus));
    // Write protection is checked before DATA OUT opens, so the guest sends no data that would be
    // thrown away.
    if (write && s.read_only) {
        scsi_bus_check_condition(bus, SCSI_SENSE_DATA_PROTECT, 0x27, 0);
        return;
    }
    scsi_bus_read_write(bus, scsi_target_id(bus), write, "");
}

void cmd_read_write10(scsi_t *bus, const uint8_t *cdb, bool write)
{
    const scsi_slot_t &s = scsi_target_slot(bus);
    bus->lun = cdb[1] >> 5;
    bus->lba = scsi_be32(cdb + 2);
    // 0xA8 has a 32-bit count at byte 6; the ten-byte commands have a 16-bit one at byte 7. Only
    // 0xA8 can therefore exceed the limit tested below.
    uint32_t length = cdb[0] == 0xA8 ? scsi_be32(cdb + 6) : scsi_be16(cdb + 7);
    bus->length = length;
    if (length > 65535) {
        illegal(bus, 0x24);
        return;
    }
    const char *name = write ? "WRITE" : "READ";
    log_printf(scsi_log(), 1, "SCSI %s(10) target=%d lba=%u tl=%u blk_sz=%u", name,
               scsi_target_id(bus), bus->lba, length, s.block_size);
    // Protection comes before the zero-length case, so even an empty WRITE to a read-only slot
    // ends in DATA PROTECT.
    if (write && s.read_only)
        scsi_bus_check_condition(bus, SCSI_SENSE_DATA_PROTECT, 0x27, 0);
    else if (!length)
        good(bus);
    else
        scsi_bus_read_write(bus, scsi_target_id(bus), write, "_10");
}

void cmd_seek(scsi_t *bus, uint32_t lba, int form)
{
    bus->lba = lba;
    log_printf(scsi_log(), 1, "command: SEEK(%d) target=%d lba=%u", form, scsi_target_id(bus), lba);
    uint64_t blk = scsi_target_slot(bus).block_size;
    // The whole addressed block must lie inside the image: with 512-byte blocks and 1024 bytes,
    // block 1 passes and block 2 does not. Adding 1 in 64 bits keeps the highest address from
    // wrapping to 0.
    if (image_of(bus) && image_raw_size(image_of(bus)) >= blk * ((uint64_t)lba + 1)) {
        good(bus);
        return;
    }
    log_printf(scsi_log(), 1, "SCSI SEEK out of range: target=%d lba=%u raw_size=%llu",
               scsi_target_id(bus), lba, raw_size(bus));
    illegal(bus, 0x21);
}

void cmd_verify(scsi_t *bus, const uint8_t *cdb)
{
    bus->lba = scsi_be32(cdb + 2);
    bus->length = scsi_be16(cdb + 7);
    int bytchk = cdb[1] >> 1 & 1;
    int t = scsi_target_id(bus);
    log_printf(scsi_log(), 1, "command: VERIFY target=%d lba=%u len=%u bytchk=%d", t, bus->lba,
               bus->length, bytchk);
    // A zero length succeeds before the range check, whatever the address.
    if (!bus->length) {
        good(bus);
        return;
    }
    uint64_t offset = 0, length = 0;
    if (!scsi_bus_block_range(bus, t, &offset, &length)) {
        log_printf(scsi_log(), 1,
                   "SCSI VERIFY out of range: target=%d lba=%u len=%u blk_sz=%u raw_size=%llu", t,
                   bus->lba, bus->length, scsi_target_slot(bus).block_size, raw_size(bus));
        illegal(bus, 0x21);
        return;
    }
    // With BytChk the guest supplies data to compare, and complete_verify finishes the command.
    // Without it, being able to read the range is enough.
    if (bytchk) {
        data_out_or_fail(bus, (size_t)length);
        return;
    }
    if (scsi_image_readable(image_of(bus), offset, length, scsi_target_slot(bus).block_size)) {
        good(bus);
        return;
    }
    log_printf(scsi_log(), 1, "SCSI VERIFY: medium unreadable: target=%d lba=%u len=%u", t,
               bus->lba, bus->length);
    scsi_bus_check_condition(bus, SCSI_SENSE_MEDIUM_ERROR, 0x11, 0);
}

// Vital product data page $C7 of a hard disk.
size_t vpd_c7(uint8_t *page, uint64_t size)
{
    std::memset(page, 0, 117);
    page[1] = 0xC7;
    // 0x71 is 113, the bytes after the 4-byte page header, which makes the returned 117. The
    // caller's buffer must hold that many.
    page[3] = 0x71;
    page[4] = 0x04;
    std::memcpy(page + 5, "SCDD", 4);
    page[9] = 0x01;
    // The capacity is in whole MiB: a 41943040-byte image reports 40.
    scsi_put_be(page + 10, (uint32_t)(size >> 20), 4);
    static constexpr struct {
        uint8_t at, value;
    } bytes[] = {{20, 0x01}, {23, 0x64}, {33, 0x02}, {34, 0x01}, {36, 0x1E},
                 {38, 0x78}, {40, 0x78}, {42, 0x78}, {43, 0x02}, {44, 0x58},
                 {46, 0x3C}, {48, 0x78}, {59, 0x03}, {62, 0x58}, {72, 0x03}};
    for (const auto &b : bytes)
        page[b.at] = b.value;
    page[60] = 'A';
    page[61] = 'I';
    return 117;
}

void cmd_inquiry(scsi_t *bus, const uint8_t *cdb)
{
    int t = scsi_target_id(bus);
    const scsi_slot_t &s = scsi_target_slot(bus);
    bool cdrom = s.type == SCSI_TYPE_CDROM;
    int64_t allocation = cdb[4];
    bus->lun = cdb[1] >> 5;
    bus->length = cdb[4];
    uint8_t data[117] = {};
    if (cdb[1] & 1) {
        uint8_t page = cdb[2];
        if (page == 0x00) {
            // Byte 3 counts the page codes that follow. A hard disk lists 0x00 and 0xC7, a CD-ROM
            // drive 0x00 alone, so these lists must match the pages accepted below.
            static constexpr uint8_t hd[] = {0x00, 0x00, 0x00, 0x02, 0x00, 0xC7};
            static constexpr uint8_t cd[] = {0x05, 0x00, 0x00, 0x01, 0x00};
            size_t n = cdrom ? scsi_bus_data_in_copy(bus, cd, sizeof cd, allocation)
                             : scsi_bus_data_in_copy(bus, hd, sizeof hd, allocation);
            log_printf(scsi_log(), 2, "INQUIRY target=%d EVPD page $00 -> %d bytes", t, (int)n);
        } else if (page == 0xC7 && !cdrom) {
            uint64_t size = image_raw_size(image_of(bus));
            // vpd_c7 runs while the arguments are evaluated, so data is filled before the copy
            // reads it.
            size_t n = scsi_bus_data_in_copy(bus, data, vpd_c7(data, size), allocation);
            log_printf(scsi_log(), 2, "INQUIRY target=%d EVPD page $C7 -> %d bytes (%u MB)", t,
                       (int)n, (unsigned)(size >> 20));
        } else {
            log_printf(scsi_log(), 2, "INQUIRY target=%d EVPD page $%02X unsupported", t, page);
            illegal(bus, 0x24);
        }
        return;
    }
    // The standard reply is 36 bytes, cut to the guest's allocation; an allocation of 0 ends GOOD
    // without a DATA IN phase.
    size_t n = allocation < 36 ? (size_t)allocation : 36;
    if (!n) {
        good(bus);
        return;
    }
    // A LUN other than 0 gets a normal reply with 0x7F in byte 0 instead of an error, so a guest
    // that probes LUNs learns that nothing is there.
    if (bus->lun) {
        data[0] = 0x7F;
        if (n > 4)
            data[4] = 31;
        log_printf(scsi_log(), 2, "INQUIRY target=%d lun=%u -> not present ($7F)", t, bus->lun);
    } else {
        // For a hard disk this is just the fallback mechanism, and the fields below ignore it.
        const scsi_cdrom_mechanism_t *mech = scsi_cdrom_mechanism(bus, t);
        data[0] = cdrom ? 5 : 0;
        data[1] = cdrom ? 0x80 : 0;
        data[2] = cdrom ? mech->ansi_version : 1;
        data[3] = cdrom ? mech->response_format : 1;
        // The additional length counts what follows byte 4: 36 - 5 = 31.
        data[4] = 31;
        if (cdrom)
            data[7] = mech->inquiry_flags;
        // The identity fields are copied at their full widths of 8, 16 and 4, without terminators,
        // and fill bytes 8 to 35 exactly.
        std::memcpy(data + 8, s.vendor, 8);
        std::memcpy(data + 16, s.product, 16);
        std::memcpy(data + 32, s.revision, 4);
    }
    scsi_bus_data_in_copy(bus, data, n, allocation);
}

void cmd_hd_mode_sense(scsi_t *bus, const uint8_t *cdb)
{
    const scsi_slot_t &s = scsi_target_slot(bus);
    int pc = cdb[2] >> 6;
    int page = cdb[2] & 0x3F;
    uint32_t blocks = (uint32_t)(image_raw_size(image_of(bus)) / s.block_size);
    // Page control 1 asks for the changeable fields, so the block length and page bodies stay
    // zero. The other three values all report the current settings.
    bool current = pc != 1;
    // All pages together need 12 + 12 + 24 + 24 + 22 = 94 bytes. A further page needs a larger
    // array.
    uint8_t data[96] = {};
    size_t n = 4;
    data[3] = 8;
    scsi_put_be(data + 5, blocks, 3);
    scsi_put_be(data + 9, current ? s.block_size : 0, 3);
    n += 8;
    // Code 0x3F selects every page. A code that matches none leaves only the header and block
    // descriptor in the reply.
    auto wanted = [page](int code) { return page == code || page == 0x3F; };
    if (wanted(0x01)) {
        uint8_t *p = data + n;
        p[0] = 0x01;
        p[1] = 0x0A;
        if (current)
            p[3] = p[8] = 8;
        n += 12;
    }
    // The reported geometry is 16 heads of 63 sectors, or 1008 blocks a cylinder: 40960 blocks
    // give 40 cylinders. A disk smaller than one cylinder is shown as one cylinder, one head and
    // one track of all its blocks, so that the cylinder count does not come out as 0.
    bool small = blocks < 1008;
    if (wanted(0x03)) {
        uint8_t *p = data + n;
        p[0] = 0x03;
        p[1] = 0x16;
        if (current) {
            scsi_put_be(p + 10, small ? blocks : 63, 2);
            scsi_put_be(p + 12, s.block_size, 2);
            scsi_put_be(p + 14, 1, 2);
            p[20] = 0x40;
        }
        n += 24;
    }
    if (wanted(0x04)) {
        uint8_t *p = data + n;
        p[0] = 0x04;
        p[1] = 0x16;
        if (current) {
            scsi_put_be(p + 2, small ? 1 : blocks / 1008, 3);
            p[5] = small ? 1 : 16;
            scsi_put_be(p + 20, 5400, 2);
        }
        n += 24;
    }
    if (wanted(0x30))
        n += scsi_mode_page_apple(data + n, pc, "APPLE COMPUTER, INC.", 20, 20);
    data[0] = (uint8_t)(n - 1);
    scsi_bus_data_in_copy(bus, data, n, cdb[4]);
}

void cmd_read_capacity(scsi_t *bus)
{
    const scsi_slot_t &s = scsi_target_slot(bus);
    uint64_t blocks = image_raw_size(image_of(bus)) / s.block_size;
    uint8_t data[8];
    // The guest expects the address of the last block, not the count: 40960 blocks report 40959.
    // An image of less than one block reports 0 instead of wrapping.
    scsi_put_be(data, blocks ? (uint32_t)(blocks - 1) : 0, 4);
    scsi_put_be(data + 4, s.block_size, 4);
    scsi_bus_data_in_copy(bus, data, sizeof data, sizeof data);
}

void cmd_send_diagnostic(scsi_t *bus, const uint8_t *cdb)
{
    uint32_t length = scsi_be16(cdb + 3);
    log_printf(scsi_log(), 1, "command: SEND DIAGNOSTIC (len=%d)", (int)length);
    // The parameter bytes are accepted only to complete the transfer; command_complete has no case
    // for this opcode and ends it GOOD.
    if (length)
        data_out_or_fail(bus, length);
    else
        good(bus);
}

void cmd_mode_select6(scsi_t *bus, const uint8_t *cdb)
{
    // An empty parameter list changes nothing. Otherwise the list is examined once it has arrived,
    // by separate routines for CD-ROM drives and hard disks.
    if (cdb[4])
        data_out_or_fail(bus, cdb[4]);
    else
        good(bus);
}

// The commands a slot answers without a medium exactly as with one.
bool runs_without_medium(uint8_t op)
{
    // START STOP UNIT (0x1B) is in neither this list nor needs_medium, because its start bit
    // decides; scsi_bus_execute handles it on its own.
    switch (op) {
    case 0x03:
    case 0x12:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x1A:
    case 0x1D:
    case 0x1E:
    case 0x5A:
        return true;
    default:
        return false;
    }
}

// The commands that need a medium and end NOT READY without one.
bool needs_medium(uint8_t op)
{
    switch (op) {
    case 0x00:
    case 0x01:
    case 0x04:
    case 0x08:
    case 0x0A:
    case 0x0B:
    case 0x25:
    case 0x28:
    case 0x2A:
    case 0x2B:
    case 0x2F:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x47:
    case 0x4B:
    case 0xA8:
    case 0xC1:
        return true;
    default:
        // This range is refused even with a medium, but on an empty drive the guest hears NOT
        // READY first.
        return op >= 0xC4 && op <= 0xC9;
    }
}

// Runs after scsi_bus_execute has dealt with unit attention and missing media, so the handlers for
// medium commands rely on an image being there. Each case must end the command in STATUS or start
// a data phase.
void dispatch(scsi_t *bus, const uint8_t *cdb, uint8_t op)
{
    bool cdrom = is_cdrom(bus);
    switch (op) {
    case 0x00:
        log_printf(scsi_log(), 1, "command: TEST UNIT READY");
        good(bus);
        return;
    case 0x01:
        log_printf(scsi_log(), 1, "command: REZERO UNIT");
        good(bus);
        return;
    case 0x03:
        scsi_cdrom_request_sense(bus);
        return;
    case 0x04:
        cmd_format_unit(bus, cdb);
        return;
    case 0x08:
    case 0x0A:
        cmd_read_write6(bus, cdb, op == 0x0A);
        return;
    case 0x0B:
        cmd_seek(bus, (uint32_t)(cdb[1] & 0x1F) << 16 | (uint32_t)cdb[2] << 8 | cdb[3], 6);
        return;
    case 0x12:
        cmd_inquiry(bus, cdb);
        return;
    case 0x15:
        cmd_mode_select6(bus, cdb);
        return;
    // No reservation is recorded: both commands simply succeed.
    case 0x16:
    case 0x17:
        log_printf(scsi_log(), 1, "command: %s", op == 0x16 ? "RESERVE" : "RELEASE");
        good(bus);
        return;
    case 0x1A:
        if (cdrom)
            scsi_cdrom_mode_sense6(bus);
        else
            cmd_hd_mode_sense(bus, cdb);
        return;
    case 0x1B:
        if (cdrom)
            scsi_cdrom_start_stop(bus);
        else
            good(bus);
        return;
    case 0x1D:
        cmd_send_diagnostic(bus, cdb);
        return;
    case 0x1E:
        if (cdrom)
            scsi_cdrom_prevent_allow(bus);
        else
            good(bus);
        return;
    case 0x25:
        cmd_read_capacity(bus);
        return;
    case 0x28:
    case 0x2A:
    case 0xA8:
        cmd_read_write10(bus, cdb, op == 0x2A);
        return;
    case 0x2B:
        cmd_seek(bus, scsi_be32(cdb + 2), 10);
        return;
    case 0x2F:
        cmd_verify(bus, cdb);
        return;
    case 0x42:
    // These belong to CD-ROM drives only; a hard disk answers them as an invalid opcode.
    case 0x43:
    case 0x44:
    case 0x5A:
    case 0xC1:
        if (!cdrom)
            illegal(bus, 0x20);
        else if (op == 0x42)
            scsi_cdrom_read_subchannel(bus);
        else if (op == 0x43)
            scsi_cdrom_read_toc(bus);
        else if (op == 0x44)
            scsi_cdrom_read_header(bus);
        else if (op == 0x5A)
            scsi_cdrom_mode_sense10(bus);
        else
            scsi_cdrom_apple_toc(bus);
        return;
    // Playback commands meet ASC 0x30, incompatible medium, since the disc is one data track. The
    // opcodes 0xC4 to 0xC9 below end the same way.
    case 0x45:
    case 0x47:
    case 0x4B:
        illegal(bus, 0x30);
        return;
    default:
        illegal(bus, op >= 0xC4 && op <= 0xC9 ? 0x30 : 0x20);
        return;
    }
}

// ---- Completion after DATA OUT -----------------------------------------------------

void complete_format(scsi_t *bus)
{
    uint32_t list = scsi_be16(bus->buf + 2);
    // This runs twice when there is a defect list. The first pass sees just the 4-byte header and
    // asks for the rest; the second sees more than 4 bytes and ends GOOD. A list length of 8, for
    // example, raises the expected total to 12.
    if (bus->buf_count != 4 || !list) {
        good(bus);
        return;
    }
    log_printf(scsi_log(), 2, "FORMAT UNIT: taking a %zu-byte defect list", (size_t)list);
    if (!scsi_buf_ensure(bus, list + 4)) {
        scsi_bus_check_condition(bus, SCSI_SENSE_MEDIUM_ERROR, 0, 0);
        return;
    }
    // Raising the expected count and asserting REQ again continues the same DATA OUT phase rather
    // than starting a new one. The list itself is never interpreted.
    bus->buf_expected = list + 4;
    bus->req = 1;
}

void complete_write(scsi_t *bus)
{
    uint64_t offset = 0, length = 0;
    image_t *image = image_of(bus);
    // The range is worked out again instead of being carried over from the start of the command,
    // so an image that has gone or no longer fits is caught before anything is written. The byte
    // count must match too.
    bool fits = image && scsi_bus_block_range(bus, scsi_target_id(bus), &offset, &length);
    if (!fits || bus->buf_count != length) {
        log_printf(scsi_log(), 1,
                   "SCSI WRITE: refusing tl=%u blk_sz=%u (%zu bytes) against buf.size=%zu "
                   "raw_size=%llu",
                   bus->length, scsi_target_slot(bus).block_size, fits ? (size_t)length : (size_t)0,
                   (size_t)bus->buf_count, raw_size(bus));
        illegal(bus, 0x21);
        return;
    }
    size_t put = image_write_data(image, offset, bus->buf, (size_t)length);
    // A short write is reported as a MEDIUM ERROR, though the bytes the storage did take may
    // remain in the image.
    if (put < length) {
        log_printf(scsi_log(), 1, "SCSI WRITE: storage took %zu of %zu bytes at offset %llu", put,
                   (size_t)length, (unsigned long long)offset);
        scsi_bus_check_condition(bus, SCSI_SENSE_MEDIUM_ERROR, 0x03, 0);
        return;
    }
    good(bus);
}

void complete_hd_mode_select(scsi_t *bus)
{
    const uint8_t *p = bus->buf;
    // The descriptor's block length is read only from a list of at least 12 bytes that announces a
    // full 8-byte descriptor. Zero means no change, and nothing here alters the slot's block size.
    if (bus->buf_count > 11 && p[3] > 7) {
        uint32_t asked = be24(p + 9);
        uint32_t size = scsi_target_slot(bus).block_size;
        if (asked && asked != size)
            debug_unimplemented(__FILE__, __LINE__, __func__,
                                "MODE SELECT asked to change a hard disk from %u-byte to %u-byte "
                                "blocks; this emulator serves 512 only",
                                size, asked);
    }
    good(bus);
}

void complete_verify(scsi_t *bus)
{
    uint64_t offset = 0, length = 0;
    image_t *image = image_of(bus);
    int t = scsi_target_id(bus);
    if (!image || !scsi_bus_block_range(bus, t, &offset, &length) || bus->buf_count != length) {
        illegal(bus, 0x21);
        return;
    }
    uint32_t blk = scsi_target_slot(bus).block_size;
    // One block of scratch is enough, because the guest's data is already complete in bus->buf.
    // Each exit below has to free it.
    uint8_t *block = static_cast<uint8_t *>(std::malloc(blk));
    if (!block) {
        scsi_bus_check_condition(bus, SCSI_SENSE_MEDIUM_ERROR, 0, 0);
        return;
    }
    for (uint64_t done = 0; done < length; done += blk) {
        // The read is checked before the comparison, so an unreadable block ends as MEDIUM ERROR
        // and not as a miscompare against stale scratch bytes.
        if (image_read_data(image, offset + done, block, blk) < blk) {
            std::free(block);
            log_printf(scsi_log(), 1, "SCSI VERIFY: medium unreadable: target=%d lba=%u len=%u", t,
                       bus->lba, bus->length);
            scsi_bus_check_condition(bus, SCSI_SENSE_MEDIUM_ERROR, 0x11, 0);
            return;
        }
        if (std::memcmp(block, bus->buf + done, blk) != 0) {
            std::free(block);
            log_printf(scsi_log(), 1, "SCSI VERIFY miscompare: target=%d lba=%u len=%u", t,
                       bus->lba, bus->length);
            scsi_bus_check_condition(bus, SCSI_SENSE_MISCOMPARE, 0x1D, 0);
            return;
        }
    }
    std::free(block);
    good(bus);
}

}  // namespace

void scsi_bus_execute(scsi_t *bus)
{
    const uint8_t *cdb = bus->buf;
    // 0x2E, WRITE AND VERIFY, runs as a plain WRITE(10). The mapped value is what goes into
    // bus->opcode, so that command_complete finds complete_write after DATA OUT.
    uint8_t op = cdb[0] == 0x2E ? 0x2A : cdb[0];
    bus->opcode = op;
    int t = scsi_target_id(bus);
    scsi_slot_t &s = scsi_target_slot(bus);
    if (log_level(scsi_log()) >= 4)
        log_printf(scsi_log(), 4,
                   "CDB target=%d: %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", t, cdb[0],
                   cdb[1], cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9]);
    bool eject = op == 0x1B && (cdb[4] & 3) == 2;
    // A pending unit attention replaces the command, which is not run; the guest has to send it
    // again. REQUEST SENSE, INQUIRY and an eject go through regardless.
    if (s.unit_attention && op != 0x03 && op != 0x12 && !eject) {
        // Clearing the flag first makes the condition appear once, so the repeated command gets
        // through.
        s.unit_attention = 0;
        // Unit attention sense already stored in the slot is kept with its own codes. Otherwise
        // 0x28 reports that the medium may have changed.
        bool keep = s.sense_key == SCSI_SENSE_UNIT_ATTENTION;
        scsi_bus_check_condition(bus, SCSI_SENSE_UNIT_ATTENTION, keep ? s.asc : 0x28,
                                 keep ? s.ascq : 0);
        return;
    }
    // Tested after unit attention, so a guest may see that condition first and NOT READY only on
    // its next command.
    if (!s.medium_present) {
        // Starting an empty drive fails as NOT READY, while a stop or an eject goes on to
        // dispatch.
        bool start = op == 0x1B && (cdb[4] & 1);
        if (start || (op != 0x1B && needs_medium(op))) {
            scsi_bus_not_ready(bus, t);
            return;
        }
        // Opcodes in neither list are rejected here, so on an empty slot they never reach
        // dispatch.
        if (op != 0x1B && !runs_without_medium(op)) {
            illegal(bus, 0x20);
            return;
        }
    }
    dispatch(bus, cdb, op);
}

// Finishes a command whose DATA OUT bytes have all arrived in bus->buf, which by now no longer
// holds the CDB. That is why it works from bus->opcode, bus->lba and bus->length, saved when the
// command was decoded.
void command_complete(scsi_t *bus)
{
    switch (bus->opcode) {
    case 0x04:
        complete_format(bus);
        return;
    case 0x0A:
    case 0x2A:
        complete_write(bus);
        return;
    case 0x15:
        if (is_cdrom(bus))
            scsi_cdrom_mode_select(bus);
        else
            complete_hd_mode_select(bus);
        return;
    case 0x2F:
        complete_verify(bus);
        return;
    default:
        good(bus);
        return;
    }
}

void scsi_bus_check_condition(scsi_t *bus, uint8_t key, uint8_t asc, uint8_t ascq)
{
    scsi_slot_t &s = scsi_target_slot(bus);
    // The triple is stored in the slot before STATUS begins, because the guest reacts to CHECK
    // CONDITION with a REQUEST SENSE that reads it from there.
    s.sense_key = key;
    s.asc = asc;
    s.ascq = ascq;
    // Medium errors are also raised to the host, as they stem from image storage or a failed
    // buffer allocation rather than from a bad request.
    if (key == SCSI_SENSE_MEDIUM_ERROR)
        LOG_ALERT("SCSI ID %d: MEDIUM ERROR returned to the guest (command %02x, ASC %02x/%02x)",
                  scsi_target_id(bus), bus->opcode, asc, ascq);
    scsi_bus_status(bus, SCSI_STATUS_CHECK);
}

void scsi_bus_not_ready(scsi_t *bus, int target)
{
    int id = target % SCSI_IDS;
    // 0x3A, medium not present, is the default; a CD-ROM drive answers with its mechanism's own
    // pair, such as 0xB0/0x00 for the Sony ones.
    uint8_t asc = 0x3A, ascq = 0;
    if (bus->slots[id].type == SCSI_TYPE_CDROM) {
        const scsi_cdrom_mechanism_t *mech = scsi_cdrom_mechanism(bus, id);
        asc = mech->not_ready_asc;
        ascq = mech->not_ready_ascq;
    }
    scsi_bus_check_condition(bus, SCSI_SENSE_NOT_READY, asc, ascq);
}

bool scsi_bus_block_range(scsi_t *bus, int target, uint64_t *offset, uint64_t *length)
{
    int id = target % SCSI_IDS;
    image_t *image = bus->images[id];
    uint64_t blk = bus->slots[id].block_size;
    // Uses bus->lba and bus->length, so both must be set before the call. The products are 64-bit,
    // so high addresses do not wrap into the image. A range that ends exactly at the image's last
    // byte passes, and on failure the two outputs stay untouched.
    uint64_t start = blk * bus->lba, size = blk * bus->length;
    if (!image || image_raw_size(image) < start + size)
        return false;
    *offset = start;
    *length = size;
    return true;
}

void scsi_bus_read_write(scsi_t *bus, int target, bool write, const char *suffix)
{
    const char *name = write ? "WRITE" : "READ";
    int id = target % SCSI_IDS;
    uint32_t blk = bus->slots[id].block_size;
    uint64_t offset = 0, size = 0;
    if (!scsi_bus_block_range(bus, id, &offset, &size)) {
        log_printf(scsi_log(), 1,
                   "SCSI %s%s out of range: target=%d lba=%u tl=%u blk_sz=%u raw_size=%llu", name,
                   suffix, id, bus->lba, bus->length, blk,
                   (unsigned long long)image_raw_size(bus->images[id]));
        illegal(bus, 0x21);
        return;
    }
    // Size alone refuses nothing here: a large transfer is logged and then the buffer is grown for
    // it.
    if (size > kBufLimit)
        log_printf(scsi_log(), 2,
                   "SCSI %s%s large transfer: tl=%u blk_sz=%u (%zu bytes > BUF_LIMIT)", name,
                   suffix, bus->length, blk, (size_t)size);
    if (!scsi_buf_ensure(bus, (size_t)size)) {
        scsi_bus_check_condition(bus, SCSI_SENSE_MEDIUM_ERROR, 0, 0);
        return;
    }
    // For a write only the buffer is prepared; the blocks reach the image in complete_write once
    // the guest has sent them.
    if (write) {
        scsi_bus_begin_data_out(bus, (size_t)size);
        return;
    }
    // The blocks land in bus->buf over the CDB, so no CDB byte may be read after this point.
    size_t got = image_read_data(bus->images[id], offset, bus->buf, (size_t)size);
    if (got < size) {
        log_printf(scsi_log(), 1, "SCSI READ%s: storage gave %zu of %zu bytes at offset %llu",
                   suffix, got, (size_t)size, (unsigned long long)offset);
        scsi_bus_check_condition(bus, SCSI_SENSE_MEDIUM_ERROR, 0x11, 0);
        return;
    }
    scsi_bus_grow_for(bus, (size_t)size);
}

bool scsi_image_readable(image_t *image, uint64_t offset, uint64_t length, uint32_t block_size)
{
    // Failure to get scratch memory also returns false, so VERIFY reports it as an unreadable
    // medium.
    if (!image || !block_size)
        return false;
    size_t chunk = (size_t)block_size * kVerifyChunkBlocks;
    uint8_t *temp = static_cast<uint8_t *>(std::malloc(chunk));
    if (!temp)
        return false;
    bool ok = true;
    for (uint64_t done = 0; ok && done < length; done += chunk) {
        // The last piece may be shorter: 100 blocks of 512 bytes are read as 32768 and then 18432
        // bytes. The loop stops at the first short read.
        size_t n = length - done < chunk ? (size_t)(length - done) : chunk;
        ok = image_read_data(image, offset + done, temp, n) == n;
    }
    std::free(temp);
    return ok;
}

size_t scsi_mode_page_apple(uint8_t *destination, int page_control, const char *text,
                            size_t text_length, size_t page_length)
{
    destination[0] = 0x30;
    // The length byte leaves out the two header bytes, so the destination needs page_length + 2
    // bytes, which is also the return value: 22 for hard disks and 32 for CD-ROM drives.
    destination[1] = (uint8_t)page_length;
    std::memset(destination + 2, 0, page_length);
    // The text is clipped to the page and the rest stays zero; a request for changeable values
    // gets no text at all.
    if (page_control != 1)
        std::memcpy(destination + 2, text, text_length < page_length ? text_length : page_length);
    return page_length + 2;
}
