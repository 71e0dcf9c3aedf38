// The ATAPI packet path: an ATAPI unit is the CD-ROM target at SCSI ID
// cell * 2 + device of the controller's "atapi" bus, and every PACKET runs
// through that bus as a SCSI initiator would run it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/ata/ata_internal.h"
#include "core/peripherals/scsi/scsi_bus.h"

namespace {

constexpr size_t kCollectStart = 4096;
constexpr size_t kCollectCap = 4194304;
// Stands in when the guest gave a limit of 0. It is even and fits the two cylinder registers that
// report a chunk's size.
constexpr uint32_t kDefaultLimit = 0xFFFE;
constexpr uint8_t kPacketStatus = ATA_DRDY | ATA_DRQ;  // $48

void become_atapi(ata_channel_t *ch, int device, int id)
{
    ata_device_t &dev = ch->dev[device];
    // Clearing the whole unit first drops the registers and flags of whatever was there, so type
    // and scsi_id must be set after this line.
    dev = {};
    dev.type = ATA_ATAPI;
    dev.scsi_id = id;
    std::snprintf(dev.model, sizeof dev.model, "TQ ATAPI CD-ROM");
    std::snprintf(dev.serial, sizeof dev.serial, "TQCD%02d%d", ch->number, device);
    ch->image[device] = nullptr;
    ata_signature(&dev);
}

void identify_packet(ata_channel_t *ch, const ata_device_t &dev)
{
    uint8_t *d = ch->buffer;
    // The words not set below read as zero, because the sector is wiped first.
    std::memset(d, 0, 512);
    ata_put_word(d, 0, 0x85C0);
    ata_put_text(d, 10, 10, dev.serial);
    ata_put_text(d, 23, 4, "1.0");
    ata_put_text(d, 27, 20, dev.model);
    ata_put_word(d, 49, 0x0300);
    ata_put_word(d, 51, 0x0200);
    ata_put_word(d, 52, 0x0200);
    ata_put_word(d, 53, 6);
    ata_put_word(d, 63, ata_dma_modes_word(&dev));
    ata_put_word(d, 64, 3);
    for (int w = 65; w <= 68; w++)
        ata_put_word(d, w, 120);
    ata_put_word(d, 80, 0x001E);
}

uint32_t limit_of(const ata_channel_t *ch)
{
    return ch->byte_limit ? ch->byte_limit : kDefaultLimit;
}

// The next PIO chunk of the response: the rest or the limit (made even),
// whichever is smaller.
void next_chunk(ata_channel_t *ch)
{
    ata_device_t &dev = ch->dev[ch->xfer_device & 1];
    uint32_t rest = ch->resp_len - ch->resp_pos;
    uint32_t limit = limit_of(ch);
    // An odd limit is rounded down just when more data follows, so the last chunk may be odd. With
    // 5000 bytes and a limit of 2048 the chunks are 2048, 2048 and 904.
    uint32_t chunk = rest <= limit ? rest : limit & ~1u;
    // length is an end position within the whole response, not the size of the chunk. In the
    // 5000-byte case it becomes 2048, 4096 and then 5000, and atapi_pio_chunk_done copies it back
    // into resp_pos.
    ch->length = ch->resp_pos + chunk;
    ch->state = ATA_PIO_IN;
    // The guest learns the chunk's size from the cylinder registers, low byte first: 904 is $0388,
    // so lcyl is $88 and hcyl $03. This overwrites the limit the guest wrote there, which is why
    // byte_limit holds its own copy.
    dev.lcyl = (uint8_t)chunk;
    dev.hcyl = (uint8_t)(chunk >> 8);
    // The interrupt reason: 2 is data to the host, 0 data to the device, 1 the command packet and
    // 3 completion.
    dev.nsect = 2;
    dev.status = kPacketStatus;
    dev.intrq = 1;
}

// Status, message and bus free after the data phases; the status with bits
// 1-5 kept, 2 when the target gave none.
int finish_on_bus(scsi_t *bus)
{
    uint8_t ignored = 0;
    // A target may still be in data-in with no byte left to give. That phase has to be ended
    // before a status can be read.
    if (scsi_bus_phase(bus) == SCSI_PHASE_DATA_IN && !scsi_bus_peek_data_in(bus, 0, &ignored))
        scsi_bus_end_data_in(bus);
    int status = scsi_bus_read_status(bus);
    scsi_bus_read_message(bus);
    scsi_bus_release(bus);
    // A missing status counts as 2, CHECK CONDITION, so a command that broke off on the bus is
    // reported to the guest as failed.
    return status < 0 ? 2 : status & 0x3E;
}

// Every data-in byte of the bus, in a buffer that doubles up to the cap.
uint8_t *collect(scsi_t *bus, size_t *count)
{
    size_t capacity = kCollectStart;
    // The caller owns the buffer. If malloc fails the loop does not run and count stays 0, so
    // end_unless_data ends the packet without data.
    auto *data = static_cast<uint8_t *>(std::malloc(capacity));
    *count = 0;
    while (data && scsi_bus_phase(bus) == SCSI_PHASE_DATA_IN) {
        // Room is made before the byte is read, so the write below stays inside the buffer. At the
        // cap, or when realloc fails, the loop stops and the bytes gathered so far are kept.
        if (*count == capacity) {
            if (capacity >= kCollectCap)
                break;
            // The result goes into its own pointer because a failed realloc leaves the old block
            // allocated, and data must still point to it.
            auto *grown = static_cast<uint8_t *>(std::realloc(data, capacity * 2));
            if (!grown)
                break;
            data = grown;
            capacity *= 2;
        }
        if (!scsi_bus_data_in(bus, &data[*count]))
            break;
        (*count)++;
    }
    return data;
}

// Steps 6 and 7: status and message read, and the packet ended when it
// carries no data to give or failed.
bool end_unless_data(ata_channel_t *ch, size_t collected)
{
    // The bus is released here even when data was collected, so the target is done with the
    // command before the guest reads the first byte of its response.
    int status = finish_on_bus(ch->bus);
    // A nonzero status wins over collected bytes: the guest then gets the error and none of the
    // data.
    if (!collected || status) {
        ata_packet_done(ch, ch->xfer_device, status);
        return true;
    }
    return false;
}

}  // namespace

void atapi_sync_presence(ata_channel_t *ch)
{
    for (int device = 0; device < 2; device++) {
        ata_device_t &dev = ch->dev[device];
        // A hard disk keeps its place even if a CD-ROM sits at the matching SCSI ID.
        if (dev.type == ATA_HD)
            continue;
        int id = ch->number * 2 + device;
        bool drive = scsi_slot_type(ch->bus, id, nullptr) == SCSI_TYPE_CDROM;
        // Just a change of presence acts. A unit that is already attached keeps its registers and
        // any running packet when this is called again.
        if (drive && dev.type == ATA_NONE) {
            become_atapi(ch, device, id);
        } else if (!drive && dev.type == ATA_ATAPI) {
            dev.type = ATA_NONE;
            // An ID of -1 makes atapi_packet_received refuse a packet and ata_packet_done skip the
            // sense lookup.
            dev.scsi_id = -1;
            ata_update_irq(ch);
        }
    }
}

void atapi_command(ata_channel_t *ch, ata_device_t *dev, uint8_t command)
{
    switch (command) {
    // DEVICE RESET leaves the packet-device signature, $14 and $EB in the cylinder registers, and
    // raises no interrupt.
    case 0x08:
        dev->intrq = 0;
        dev->lcyl = 0x14;
        dev->hcyl = 0xEB;
        dev->status = 0;
        dev->error = 1;
        dev->nsect = 1;
        dev->sector = 1;
        break;
    case 0xA0:
        ch->packet_dma = ch->features & 1;
        // The limit is latched now because the same registers later carry chunk sizes back. An
        // hcyl of $08 with an lcyl of $00 gives 2048.
        ch->byte_limit = (uint32_t)dev->hcyl << 8 | dev->lcyl;
        ch->state = ATA_PACKET;
        ch->length = 12;
        ch->pos = 0;
        dev->nsect = 1;
        dev->status = kPacketStatus;
        break;
    // IDENTIFY PACKET DEVICE sends one sector straight from the channel buffer. With no response
    // attached, atapi_pio_chunk_done recognises it by the null ch->resp.
    case 0xA1:
        identify_packet(ch, *dev);
        ch->length = 512;
        ch->pos = 0;
        ch->remaining = 0;
        ch->state = ATA_PIO_IN;
        dev->status = ATA_DRDY | ATA_DSC | ATA_DRQ;
        dev->intrq = 1;
        break;
    // IDENTIFY DEVICE fails on a packet unit, but the signature is written after the abort, so a
    // guest probing for disks can tell what it found.
    case 0xEC:
        ata_abort(ch, dev, ATA_ABRT);
        dev->lcyl = 0x14;
        dev->hcyl = 0xEB;
        dev->nsect = 1;
        dev->sector = 1;
        break;
    default:
        ata_abort(ch, dev, ATA_ABRT);
    }
}

void atapi_packet_received(ata_channel_t *ch)
{
    ata_device_t &dev = ch->dev[ch->xfer_device & 1];
    const uint8_t *p = ch->buffer;
    ch->state = ATA_IDLE;
    // No bus, no ID or a target that does not answer all end the packet as a CHECK CONDITION.
    if (!ch->bus || dev.scsi_id < 0 || !scsi_bus_select(ch->bus, dev.scsi_id)) {
        ATA_LOG(2, "ch%d: PACKET $%02X: no device on the back end", ch->number, p[0]);
        ata_packet_done(ch, ch->xfer_device, 2);
        return;
    }
    ATA_LOG(4, "ch%d: PACKET $%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", ch->number, p[0],
            p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
    // The target decides how much of the 12-byte packet it takes. A 6-byte command leaves the
    // COMMAND phase after p[5], and the padding behind it is not sent.
    for (int i = 0; i < 12 && scsi_bus_phase(ch->bus) == SCSI_PHASE_COMMAND; i++)
        scsi_bus_write(ch->bus, p[i]);
    size_t count = 0;
    uint8_t *data = nullptr;
    if (scsi_bus_phase(ch->bus) == SCSI_PHASE_DATA_IN) {
        data = collect(ch->bus, &count);
    } else if (scsi_bus_phase(ch->bus) == SCSI_PHASE_DATA_OUT) {
        // The bus stays selected in data-out when this branch returns. atapi_send_data_out carries
        // on the same SCSI command once the guest has filled the buffer.
        uint32_t n = std::min<uint32_t>(limit_of(ch), ATA_BUFFER_SIZE);
        ch->out_count = n;
        ch->length = n;
        ch->pos = 0;
        dev.lcyl = (uint8_t)n;
        dev.hcyl = (uint8_t)(n >> 8);
        dev.nsect = 0;
        dev.status = kPacketStatus;
        if (ch->packet_dma) {
            ch->state = ATA_DMA_OUT;
            ata_dma_start(ch);
        } else {
            ch->state = ATA_PIO_OUT;
            dev.intrq = 1;
        }
        return;
    }
    // Until this test passes the buffer belongs to this function and is freed here. Afterwards
    // ch->resp holds it.
    if (end_unless_data(ch, count)) {
        std::free(data);
        return;
    }
    ch->resp = data;
    ch->resp_len = (uint32_t)count;
    ch->resp_pos = 0;
    // DMA takes the response without splitting it into chunks, so the byte limit plays no part,
    // and no interrupt is raised before the transfer.
    if (ch->packet_dma) {
        ch->state = ATA_DMA_IN;
        dev.nsect = 2;
        dev.status = kPacketStatus;
        ata_dma_start(ch);
        return;
    }
    ch->pos = 0;
    next_chunk(ch);
}

void atapi_pio_chunk_done(ata_channel_t *ch)
{
    ata_device_t &dev = ch->dev[ch->xfer_device & 1];
    if (!ch->resp) {
        ata_drop_transfer(ch);
        dev.status = ATA_DRDY | ATA_DSC;
        return;
    }
    ch->resp_pos = ch->length;
    if (ch->resp_pos >= ch->resp_len)
        ata_packet_done(ch, ch->xfer_device, 0);
    else
        next_chunk(ch);
}

void atapi_send_data_out(ata_channel_t *ch)
{
    if (!ch->bus) {
        ata_packet_done(ch, ch->xfer_device, 2);
        return;
    }
    // The guest has already spent the time the target takes to raise REQ.
    scsi_bus_take_req_delay(ch->bus);
    // The target may leave data-out early. The loop then stops and the rest of the guest's bytes
    // are dropped.
    for (uint32_t i = 0; i < ch->length && scsi_bus_phase(ch->bus) == SCSI_PHASE_DATA_OUT; i++)
        scsi_bus_write(ch->bus, ch->buffer[i]);
    ch->state = ATA_IDLE;
    if (!end_unless_data(ch, 0))
        ata_packet_done(ch, ch->xfer_device, 0);
}

void ata_packet_done(ata_channel_t *ch, int device, int status)
{
    ata_device_t &dev = ch->dev[device & 1];
    // The sense key is looked up just for CHECK CONDITION on a unit that has an ID. Other failures
    // report key 0.
    uint8_t key = status == 2 && dev.scsi_id >= 0 ? scsi_device_sense_key(ch->bus, dev.scsi_id) : 0;
    ATA_LOG(4, "ch%d: PACKET done: status $%02X sense %u, %u bytes", ch->number, status, key,
            ch->resp_len);
    ata_drop_transfer(ch);
    dev.nsect = 3;
    dev.status = status ? ATA_DRDY | ATA_ERR : ATA_DRDY | ATA_DSC;
    // The key goes in the upper four bits: key 5 gives $50. A failure without a key sets ABRT
    // instead, so the error register is not left at zero.
    dev.error = status ? (uint8_t)(key << 4 | (key ? 0 : ATA_ABRT)) : 0;
    dev.intrq = 1;
    ata_update_irq(ch);
}
