// The ATA channels: the task file, the command engine of the hard disk, PIO
// and DMA transfers, the controller window, the bays and the checkpoint.
#include "core/peripherals/ata/ata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/media.h"
#include "core/object/log.h"
#include "core/peripherals/ata/ata_internal.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"

namespace {

constexpr uint32_t kCellBase = 0x20000;
constexpr uint32_t kWindowEnd = 0x22000;
constexpr uint32_t kAltStatus = 0x160;
constexpr uint32_t kTiming = 0x200;
constexpr uint64_t kPumpNs = 10000;
constexpr size_t kRespCap = 4194304;
// Channel 0 uses DMA channel 11 and interrupt source 13, channel 1 the next of each.
constexpr int kFirstDbdma = 11;
constexpr int kFirstIrqSource = 13;

ata_device_t &selected(ata_channel_t *ch)
{
    return ch->dev[(ch->select >> 4) & 1];
}

bool lba_mode(const ata_channel_t *ch)
{
    return (ch->select & 0x40) != 0;
}

// Completes a command without error and requests the interrupt in the device; the line itself
// moves only when the caller goes on to ata_update_irq.
void done(ata_channel_t *ch, ata_device_t *dev)
{
    ch->state = ATA_IDLE;
    dev->status = ATA_DRDY | ATA_DSC;
    dev->error = 0;
    dev->intrq = 1;
}

// The address registers of the transfer's device show lba.
void show_lba(ata_channel_t *ch, uint64_t lba)
{
    ata_device_t &dev = ch->dev[ch->xfer_device & 1];
    dev.sector = (uint8_t)lba;
    dev.lcyl = (uint8_t)(lba >> 8);
    dev.hcyl = (uint8_t)(lba >> 16);
    // Bits 24 to 27 go into the low half of select, keeping the mode and device bits: LBA $1234567
    // gives sector $67, lcyl $45, hcyl $23 and head bits 1.
    ch->select = (uint8_t)((ch->select & 0xF0) | ((lba >> 24) & 0x0F));
}

// ch->lba already points past the last sector moved, hence the minus one. In CHS mode the
// registers are left alone.
void show_last_lba(ata_channel_t *ch)
{
    if (lba_mode(ch))
        show_lba(ch, ch->lba - 1);
}

// n sectors at the current LBA into the sector buffer; false (the UNC
// failure already posted) on a short read.
bool load_sectors(ata_channel_t *ch, uint32_t n)
{
    // Leaves ch->lba and ch->remaining for the caller to advance. Up to 256 sectors are asked for,
    // so the buffer must hold 131072 bytes.
    image_t *image = ch->image[ch->xfer_device & 1];
    size_t want = (size_t)n * 512;
    if (image && image_read_data(image, ch->lba * 512, ch->buffer, want) == want)
        return true;
    ATA_LOG(1, "ch%d: read of LBA %llu failed in the image: UNC", ch->number,
            (unsigned long long)ch->lba);
    if (lba_mode(ch))
        show_lba(ch, ch->lba);
    ata_drop_transfer(ch);
    ata_abort(ch, &ch->dev[ch->xfer_device & 1], ATA_UNC);
    return false;
}

// Makes the next block ready for the guest and interrupts once per block. The counters move when
// the block is loaded, not when it is read: 10 sectors with per_block 4 come as 4, 4 and 2.
void load_pio_block(ata_channel_t *ch)
{
    uint32_t n = std::min(ch->remaining, ch->per_block);
    if (!load_sectors(ch, n))
        return;
    ata_device_t &dev = ch->dev[ch->xfer_device & 1];
    ch->lba += n;
    ch->remaining -= n;
    ch->length = n * 512;
    ch->pos = 0;
    ch->state = ATA_PIO_IN;
    dev.status = ATA_DRDY | ATA_DSC | ATA_DRQ;
    dev.intrq = 1;
}

// The sectors of the buffer written at the current LBA; false (the failure
// posted) when the image refuses them.
bool write_sectors(ata_channel_t *ch, uint32_t n)
{
    image_t *image = ch->image[ch->xfer_device & 1];
    size_t want = (size_t)n * 512;
    if (image && image_write_data(image, ch->lba * 512, ch->buffer, want) == want) {
        ch->lba += n;
        ch->remaining -= n;
        return true;
    }
    ata_drop_transfer(ch);
    ata_abort(ch, &ch->dev[ch->xfer_device & 1], ATA_IDNF | ATA_ABRT);
    return false;
}

// The transfer finished with its last sector: done, the address showing it.
void finish_transfer(ata_channel_t *ch)
{
    show_last_lba(ch);
    ata_drop_transfer(ch);
    done(ch, &ch->dev[ch->xfer_device & 1]);
}

// The guest reached the end of the current PIO block.
void block_step(ata_channel_t *ch)
{
    ata_device_t &dev = ch->dev[ch->xfer_device & 1];
    if (dev.type == ATA_ATAPI) {
        if (ch->state == ATA_PACKET)
            atapi_packet_received(ch);
        else if (ch->state == ATA_PIO_IN)
            atapi_pio_chunk_done(ch);
        else if (ch->state == ATA_PIO_OUT)
            atapi_send_data_out(ch);
        ata_update_irq(ch);
        return;
    }
    if (ch->state == ATA_PIO_IN) {
        if (ch->remaining) {
            load_pio_block(ch);
        } else {
            // IDENTIFY moved no sectors: its address registers stay as they were.
            if (ch->command != 0xEC)
                show_last_lba(ch);
            // The last block of a read ends without another interrupt, since one was raised when
            // the block became ready.
            ata_drop_transfer(ch);
            dev.status = ATA_DRDY | ATA_DSC;
        }
    } else if (ch->state == ATA_PIO_OUT) {
        // The block goes to the image before the next one is requested, so a write error stops the
        // transfer at its block.
        if (write_sectors(ch, ch->length / 512)) {
            if (!ch->remaining) {
                finish_transfer(ch);
            } else {
                ch->length = std::min(ch->remaining, ch->per_block) * 512;
                ch->pos = 0;
                dev.status = ATA_DRDY | ATA_DSC | ATA_DRQ;
                dev.intrq = 1;
            }
        }
    }
    ata_update_irq(ch);
}

// The LBA of the task file; false for an invalid CHS address.
bool task_file_lba(const ata_channel_t *ch, const ata_device_t &dev, uint64_t *lba)
{
    uint32_t head = ch->select & 0x0F;
    if (lba_mode(ch)) {
        *lba =
            (uint64_t)head << 24 | (uint64_t)dev.hcyl << 16 | (uint64_t)dev.lcyl << 8 | dev.sector;
        return true;
    }
    // Sectors count from 1, cylinders and heads from 0. The cylinder is not checked here; callers
    // compare the LBA with dev.total.
    if (dev.sector < 1 || dev.sector > dev.sectors || !dev.heads || head >= dev.heads)
        return false;
    // With 63 sectors and 16 heads, cylinder 1, head 2, sector 3 gives 63 × 18 + 3 − 1 = 1136.
    uint32_t cylinder = (uint32_t)dev.hcyl << 8 | dev.lcyl;
    *lba = (uint64_t)dev.sectors * ((uint64_t)dev.heads * cylinder + head) + dev.sector - 1;
    return true;
}

// Validates the task file, then starts a transfer in one of four ways. A DMA read loads all its
// sectors now and a DMA write collects all of them in the buffer; PIO goes block by block.
void setup_transfer(ata_channel_t *ch, ata_device_t &dev, bool write, bool dma, uint32_t per_block)
{
    uint64_t lba = 0;
    // A sector count of 0 means 256.
    uint32_t count = dev.nsect ? dev.nsect : 256;
    if (!task_file_lba(ch, dev, &lba) || lba + count > dev.total) {
        ata_abort(ch, &dev, ATA_IDNF | ATA_ABRT);
        return;
    }
    ch->lba = lba;
    ch->remaining = count;
    ch->per_block = per_block;
    if (dma) {
        ch->state = write ? ATA_DMA_OUT : ATA_DMA_IN;
        ch->pos = 0;
        if (!write) {
            if (!load_sectors(ch, count))
                return;
            ch->lba += count;
            ch->remaining = 0;
        }
        ch->length = count * 512;
        dev.status = ATA_DRDY | ATA_DSC | ATA_DRQ;
        ata_dma_start(ch);
    } else if (!write) {
        load_pio_block(ch);
    } else {
        // The first block of a write is requested by DRQ alone, without an interrupt; later blocks
        // raise one in block_step.
        ch->length = std::min(count, per_block) * 512;
        ch->pos = 0;
        ch->state = ATA_PIO_OUT;
        dev.status = ATA_DRDY | ATA_DSC | ATA_DRQ;
    }
}

// Fills the 512-byte identity block and sets up its PIO read; the caller sets the status and the
// interrupt. Words 1, 3 and 6 give the default geometry, words 54 to 58 the current one, which
// command $91 can change.
void identify_disk(ata_channel_t *ch, const ata_device_t &dev)
{
    uint8_t *d = ch->buffer;
    std::memset(d, 0, 512);
    ata_put_word(d, 0, 0x0040);
    ata_put_word(d, 1, (uint16_t)std::min<uint32_t>(dev.total / 1008, 16383));
    ata_put_word(d, 3, 16);
    ata_put_word(d, 6, 63);
    ata_put_text(d, 10, 10, dev.serial);
    ata_put_text(d, 23, 4, "1.0");
    ata_put_text(d, 27, 20, dev.model);
    ata_put_word(d, 47, 0x8010);
    ata_put_word(d, 49, 0x0300);
    ata_put_word(d, 51, 0x0200);
    ata_put_word(d, 52, 0x0200);
    ata_put_word(d, 53, 7);
    ata_put_word(d, 54, dev.cylinders);
    ata_put_word(d, 55, dev.heads);
    ata_put_word(d, 56, dev.sectors);
    uint32_t chs = (uint32_t)dev.cylinders * dev.heads * dev.sectors;
    ata_put_word(d, 57, (uint16_t)chs);
    ata_put_word(d, 58, (uint16_t)(chs >> 16));
    ata_put_word(d, 59, dev.multiple ? (uint16_t)(0x0100 + dev.multiple) : 0);
    ata_put_word(d, 60, (uint16_t)dev.total);
    ata_put_word(d, 61, (uint16_t)(dev.total >> 16));
    ata_put_word(d, 63, ata_dma_modes_word(&dev));
    ata_put_word(d, 64, 3);
    for (int w = 65; w <= 68; w++)
        ata_put_word(d, w, 120);
    ata_put_word(d, 80, 0x001E);
    // Makes all 512 bytes add up to 0 modulo 256. The sum starts with the $A5 of byte 510; if it
    // ends at $F0, byte 511 becomes $10.
    uint8_t sum = 0xA5;
    for (int i = 0; i < 510; i++)
        sum = (uint8_t)(sum + d[i]);
    ata_put_word(d, 255, (uint16_t)(0xA5 | (uint8_t)-sum << 8));
    ch->length = 512;
    ch->pos = 0;
    // ata_drop_transfer keeps the old count, and with one left over block_step would go on to load
    // sectors after the identity block.
    ch->remaining = 0;
    ch->state = ATA_PIO_IN;
}

void disk_command(ata_channel_t *ch, ata_device_t &dev, uint8_t command)
{
    uint64_t lba = 0;
    switch (command) {
    case 0x20:
    case 0x21:
        setup_transfer(ch, dev, false, false, 1);
        break;
    case 0x30:
    case 0x31:
        setup_transfer(ch, dev, true, false, 1);
        break;
    case 0x40:
    case 0x41:
        // Verify checks the address range alone and reads nothing from the image.
        if (task_file_lba(ch, dev, &lba) && lba + (dev.nsect ? dev.nsect : 256) <= dev.total)
            done(ch, &dev);
        else
            ata_abort(ch, &dev, ATA_IDNF | ATA_ABRT);
        break;
    case 0x70:
        done(ch, &dev);
        break;
    case 0x91:
        if (!dev.nsect) {
            ata_abort(ch, &dev, ATA_ABRT);
            break;
        }
        // The head field holds the highest head number, so 15 means 16 heads. A count of 0 was
        // refused above, as the division needs a nonzero product.
        dev.heads = (uint16_t)((ch->select & 0x0F) + 1);
        dev.sectors = dev.nsect;
        dev.cylinders = (uint16_t)std::min<uint32_t>(dev.total / (dev.heads * dev.sectors), 65535);
        done(ch, &dev);
        break;
    case 0xC4:
    case 0xC5:
        // Needs a block size set by $C6; a reset through ata_signature clears it.
        if (!dev.multiple)
            ata_abort(ch, &dev, ATA_ABRT);
        else
            setup_transfer(ch, dev, command == 0xC5, false, dev.multiple);
        break;
    case 0xC6:
        // A power of two has no bit in common with its predecessor: 8 and 7 give 0, 12 and 11 give
        // 8. A count of 0 passes and turns the multiple commands off.
        if (dev.nsect > 16 || (dev.nsect & (dev.nsect - 1))) {
            ata_abort(ch, &dev, ATA_ABRT);
            break;
        }
        dev.multiple = dev.nsect;
        done(ch, &dev);
        break;
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCB:
        setup_transfer(ch, dev, command >= 0xCA, true, 256);
        break;
    case 0xEC:
        identify_disk(ch, dev);
        dev.status = ATA_DRDY | ATA_DSC | ATA_DRQ;
        dev.intrq = 1;
        break;
    default:
        if (command >= 0x10 && command <= 0x1F) {
            done(ch, &dev);
            break;
        }
        ATA_LOG(2, "ch%d dev%d: command $%02X not supported — aborted", ch->number,
                (ch->select >> 4) & 1, command);
        ata_abort(ch, &dev, ATA_ABRT);
    }
}

// Starts a command on the selected device; without a device the write is ignored. A transfer still
// running on the channel is dropped first, even one of the other device, since both share the
// buffer and state.
void command_write(ata_channel_t *ch, uint8_t command)
{
    int device = (ch->select >> 4) & 1;
    ata_device_t &dev = ch->dev[device];
    if (dev.type == ATA_NONE)
        return;
    ata_drop_transfer(ch);
    ch->command = command;
    ch->xfer_device = (uint8_t)device;
    dev.intrq = 0;
    ATA_LOG(3, "ch%d dev%d: command $%02X (nsect %u lba %02X/%02X/%02X/%X feat %02X)", ch->number,
            device, command, dev.nsect, dev.hcyl, dev.lcyl, dev.sector, ch->select & 0x0F,
            ch->features);
    switch (command) {
    case 0x90:
        // Diagnostics reach both devices, whichever is selected, and answer from device 0.
        // ata_signature clears intrq, so it is set afterwards.
        ata_signature(&ch->dev[0]);
        ata_signature(&ch->dev[1]);
        ch->select &= (uint8_t)~0x10;
        ch->dev[0].intrq = 1;
        break;
    case 0x98:
    case 0xE5:
        done(ch, &dev);
        dev.nsect = 0xFF;
        break;
    case 0xEF:
    case 0x94:
    case 0x95:
    case 0x96:
    case 0x97:
    case 0x99:
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3:
    case 0xE6:
    case 0xE7:
        // Only feature 3 has an effect: it stores the transfer mode that ata_dma_modes_word
        // reports later. The rest of this group is accepted and changes no setting.
        if (command == 0xEF && ch->features == 3)
            dev.transfer_mode = dev.nsect;
        done(ch, &dev);
        break;
    default:
        if (dev.type == ATA_ATAPI)
            atapi_command(ch, &dev, command);
        else
            disk_command(ch, dev, command);
    }
    ata_update_irq(ch);
}

// Bit 2 holds both devices in reset: setting it stops the transfer and shows them busy, and the
// signatures appear when it is cleared again. Bit 1 masks the interrupt in ata_update_irq.
void control_write(ata_channel_t *ch, uint8_t value)
{
    bool was_reset = ch->control & 0x04;
    ch->control = value;
    if (value & 0x04) {
        ata_drop_transfer(ch);
        for (ata_device_t &dev : ch->dev) {
            dev.intrq = 0;
            if (dev.type != ATA_NONE)
                dev.status = ATA_BSY;
        }
    } else if (was_reset) {
        ata_signature(&ch->dev[0]);
        ata_signature(&ch->dev[1]);
        ch->select = 0;
    }
    ata_update_irq(ch);
}

// Select, control and timing keep their values; geometry and transfer mode of the devices stay
// too.
void channel_reset(ata_channel_t *ch)
{
    ata_drop_transfer(ch);
    ch->remaining = 0;
    ch->features = 0;
    ata_signature(&ch->dev[0]);
    ata_signature(&ch->dev[1]);
    ata_update_irq(ch);
}

// Takes the enables of both channels from the control word. A channel works while both of its bits
// are set, and is reset when its reset bit goes from 0 to 1; passing the same word twice sets the
// enables without a reset.
void apply_enables(ata_t *ata, uint32_t old_word, uint32_t new_word)
{
    struct rule {
        uint32_t enable, reset;
    };
    static constexpr rule rules[2] = {{1u << 5 | 1u << 6, 1u << 6}, {1u << 3 | 1u << 23, 1u << 23}};
    for (int i = 0; i < 2; i++) {
        ata_channel_t *ch = &ata->channels[i];
        ch->enabled = (new_word & rules[i].enable) == rules[i].enable;
        if ((new_word & rules[i].reset) && !(old_word & rules[i].reset))
            channel_reset(ch);
        ata_update_irq(ch);
    }
}

// One event function per channel, so that "unless one is pending" asks
// about this channel's pump alone.
template <int N>
void dma_pump_event(void *owner, uint64_t)
{
    auto *ch = static_cast<ata_channel_t *>(owner);
    ata_t *ata = ch->owner;
    int channel = kFirstDbdma + ch->number;
    // An event may fire after its transfer was dropped or finished; it then ends the chain.
    if (!ata->initialised || (ch->state != ATA_DMA_IN && ch->state != ATA_DMA_OUT))
        return;
    if (dbdma_is_running(ata->dbdma, channel))
        dbdma_kick(ata->dbdma, channel);
    // The kick can have finished the transfer through dma_in or dma_out, so the state is read
    // again before the next turn is scheduled.
    if (ch->state == ATA_DMA_IN || ch->state == ATA_DMA_OUT)
        ata_dma_start(ch);
}

// Copies up to length bytes to the DMA engine and returns how many it got, which is fewer when the
// transfer ends first. A packet response comes from ch->resp, disk data from ch->buffer.
int32_t dma_in(void *context, uint8_t *destination, int32_t length)
{
    auto *ch = static_cast<ata_channel_t *>(context);
    int32_t copied = 0;
    while (copied < length && ch->state == ATA_DMA_IN) {
        if (ch->resp) {
            uint32_t n = std::min<uint32_t>(ch->resp_len - ch->resp_pos, length - copied);
            std::memcpy(destination + copied, ch->resp + ch->resp_pos, n);
            ch->resp_pos += n;
            copied += (int32_t)n;
            if (ch->resp_pos >= ch->resp_len)
                ata_packet_done(ch, ch->xfer_device, 0);
            continue;
        }
        if (ch->pos >= ch->length) {
            if (!ch->remaining) {
                finish_transfer(ch);
                break;
            }
            uint32_t n = std::min<uint32_t>(ch->remaining, 256);
            if (!load_sectors(ch, n))
                break;
            ch->lba += n;
            ch->remaining -= n;
            ch->length = n * 512;
            ch->pos = 0;
        }
        uint32_t n = std::min<uint32_t>(ch->length - ch->pos, length - copied);
        std::memcpy(destination + copied, ch->buffer + ch->pos, n);
        ch->pos += n;
        copied += (int32_t)n;
        // Finishes with the last byte rather than on the next call, so the guest gets its
        // interrupt even if the engine asks for no more.
        if (ch->pos >= ch->length && !ch->remaining)
            finish_transfer(ch);
    }
    ata_update_irq(ch);
    return copied;
}

// Collects the guest's data in ch->buffer and acts only when the block is full, so one block may
// take several calls; ch->pos carries over between them.
int32_t dma_out(void *context, const uint8_t *bytes, int32_t length)
{
    auto *ch = static_cast<ata_channel_t *>(context);
    int32_t taken = 0;
    while (taken < length && ch->state == ATA_DMA_OUT) {
        uint32_t n = std::min<uint32_t>(ch->length - ch->pos, length - taken);
        std::memcpy(ch->buffer + ch->pos, bytes + taken, n);
        ch->pos += n;
        taken += (int32_t)n;
        if (ch->pos < ch->length)
            continue;
        if (ch->dev[ch->xfer_device & 1].type == ATA_ATAPI) {
            atapi_send_data_out(ch);
            break;
        }
        if (!write_sectors(ch, ch->length / 512))
            break;
        if (!ch->remaining) {
            finish_transfer(ch);
            break;
        }
        ch->length = std::min<uint32_t>(ch->remaining, 256) * 512;
        ch->pos = 0;
    }
    ata_update_irq(ch);
    return taken;
}

scheduler_callback_fn pump_of(int channel)
{
    return channel ? dma_pump_event<1> : dma_pump_event<0>;
}

// The channel of a window offset, or NULL outside the two cells.
ata_channel_t *cell(ata_t *ata, uint32_t offset)
{
    if (!ata || offset < kCellBase || offset >= kWindowEnd)
        return nullptr;
    return &ata->channels[(offset >> 12) & 1];
}

bool is_task_file(uint32_t reg)
{
    return reg < 0x80 && !(reg & 15);
}

// A byte read returns the first byte of the current word and uses up both, so the second is lost.
// While the selected device is not the one that owns the transfer, the result is $FF.
uint8_t data_byte(ata_channel_t *ch, bool peek)
{
    if (ch->state != ATA_PIO_IN || ch->xfer_device != ((ch->select >> 4) & 1))
        return 0xFF;
    const uint8_t *source = ch->resp ? ch->resp : ch->buffer;
    uint8_t value = ch->pos < ch->length ? source[ch->pos] : 0xFF;
    if (!peek) {
        ch->pos += 2;
        if (ch->pos >= ch->length)
            block_step(ch);
    }
    return value;
}

// Byte read of the window. A peek takes the same path without its three effects: calling
// atapi_sync_presence, advancing the data and acknowledging the interrupt.
uint8_t register_read(ata_t *ata, uint32_t offset, bool peek)
{
    ata_channel_t *ch = cell(ata, offset);
    if (!ch)
        return 0xFF;
    uint32_t reg = offset & 0xFFF;
    if (!is_task_file(reg) && reg != kAltStatus && (reg & ~3u) != kTiming) {
        ATA_LOG(2, "cell %d: read of unassigned +$%03X", ch->number, reg);
        return 0xFF;
    }
    if (!ch->enabled)
        return 0xFF;
    if ((reg & ~3u) == kTiming)
        return (uint8_t)(ch->timing >> 8 * (reg & 3));
    if (!peek)
        atapi_sync_presence(ch);
    // With both devices absent the busy bit reads as 0, so a guest that waits for it to clear does
    // not hang.
    if (ch->dev[0].type == ATA_NONE && ch->dev[1].type == ATA_NONE)
        return 0x7F;
    ata_device_t &dev = selected(ch);
    if (dev.type == ATA_NONE)
        return reg == 0x60 ? ch->select : 0;
    // The alternate status leaves the interrupt pending, unlike the status register at $70.
    if (reg == kAltStatus)
        return dev.status;
    switch (reg >> 4) {
    case 0:
        return data_byte(ch, peek);
    case 1:
        return dev.error;
    case 2:
        return dev.nsect;
    case 3:
        return dev.sector;
    case 4:
        return dev.lcyl;
    case 5:
        return dev.hcyl;
    case 6:
        return ch->select;
    default:
        if (!peek) {
            dev.intrq = 0;
            ata_update_irq(ch);
        }
        return dev.status;
    }
}

// One guest data byte into the current PIO-out block.
void data_store(ata_channel_t *ch, uint8_t byte)
{
    if (ch->pos < ch->length)
        ch->buffer[ch->pos] = byte;
    // Counts even when the byte was out of range, so that a block of odd length still ends.
    ch->pos++;
}

bool taking_data(const ata_channel_t *ch)
{
    return ch->state == ATA_PIO_OUT || ch->state == ATA_PACKET;
}

// Byte write of the window. Timing is stored even while the channel is disabled; the other
// registers ignore writes then.
void register_write(ata_t *ata, uint32_t offset, uint8_t value)
{
    ata_channel_t *ch = cell(ata, offset);
    if (!ch)
        return;
    uint32_t reg = offset & 0xFFF;
    if ((reg & ~3u) == kTiming) {
        int shift = 8 * (reg & 3);
        ch->timing = (ch->timing & ~(0xFFu << shift)) | (uint32_t)value << shift;
        return;
    }
    if (!is_task_file(reg) && reg != kAltStatus) {
        ATA_LOG(2, "cell %d: write of unassigned +$%03X = $%02X", ch->number, reg, value);
        return;
    }
    if (!ch->enabled)
        return;
    if (reg == kAltStatus) {
        control_write(ch, value);
        return;
    }
    atapi_sync_presence(ch);
    switch (reg >> 4) {
    case 0:
        if (taking_data(ch) && ch->xfer_device == ((ch->select >> 4) & 1)) {
            // Stores the byte in both halves of the word, so that pos moves by two as in
            // data_byte.
            data_store(ch, value);
            data_store(ch, value);
            if (ch->pos >= ch->length)
                block_step(ch);
        }
        break;
    case 1:
        ch->features = value;
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        // Both devices get the value, whichever is selected. nsect, sector, lcyl and hcyl have to
        // remain four bytes in a row in ata_device_t: register $40 gives index 2, which is lcyl.
        for (ata_device_t &dev : ch->dev)
            (&dev.nsect)[(reg >> 4) - 2] = value;
        break;
    case 6:
        ch->select = value;
        // The line follows the selected device, so a new selection can change it.
        ata_update_irq(ch);
        break;
    default:
        command_write(ch, value);
    }
}

// The data word at byte at of the current PIO-in block.
uint16_t word_at(const ata_channel_t *ch, uint32_t at)
{
    // The first byte is the high half: bytes $12 $34 read as $1234. A last byte without a partner
    // gets a low half of 0.
    const uint8_t *source = ch->resp ? ch->resp : ch->buffer;
    uint16_t value = (uint16_t)(source[at] << 8);
    if (at + 1 < ch->length)
        value |= source[at + 1];
    return value;
}

// Takes one word and moves to the next block at the end of this one; the value is fetched first,
// since block_step can refill the buffer.
uint16_t data_word(ata_channel_t *ch)
{
    if (ch->state != ATA_PIO_IN)
        return 0xFFFF;
    uint16_t value = word_at(ch, ch->pos);
    ch->pos += 2;
    if (ch->pos >= ch->length)
        block_step(ch);
    return value;
}

// The word ahead bytes past the next one a read would take, taking nothing;
// beyond the current block it is not known yet.
uint16_t data_word_peek(const ata_channel_t *ch, uint32_t ahead)
{
    if (ch->state != ATA_PIO_IN || ch->pos + ahead >= ch->length)
        return 0xFFFF;
    return word_at(ch, ch->pos + ahead);
}

void data_word_write(ata_channel_t *ch, uint16_t value)
{
    if (!taking_data(ch))
        return;
    data_store(ch, (uint8_t)(value >> 8));
    data_store(ch, (uint8_t)value);
    if (ch->pos >= ch->length)
        block_step(ch);
}

bool is_data_port(ata_channel_t *ch, uint32_t offset)
{
    return ch && ch->enabled && (offset & 0xFFF) == 0;
}

bool is_timing_word(uint32_t offset)
{
    return (offset & 0xFFF) == kTiming;
}

}  // namespace

log_category_t *ata_log(void)
{
    static log_category_t *cat = log_category_get("ata");
    return cat;
}

// ---- Shared helpers --------------------------------------------------------------------

void ata_put_word(uint8_t *data, int word, uint16_t value)
{
    data[2 * word] = (uint8_t)value;
    data[2 * word + 1] = (uint8_t)(value >> 8);
}

// Swaps the characters in each word, the first into the high half, so "TQ" is stored as Q, T.
// Short texts are padded with spaces, longer ones cut, and no NUL is written.
void ata_put_text(uint8_t *data, int word, int words, const char *text)
{
    size_t length = std::strlen(text);
    for (int i = 0; i < 2 * words; i++) {
        uint8_t c = (size_t)i < length ? (uint8_t)text[i] : ' ';
        data[2 * (word + i / 2) + ((i & 1) ? 0 : 1)] = c;
    }
}

// The low byte offers modes 0 to 2, the high byte marks the one selected. Transfer mode $22 gives
// $0407, a mode outside $20 to $27 gives $0007.
uint16_t ata_dma_modes_word(const ata_device_t *dev)
{
    uint8_t mode = dev->transfer_mode;
    uint16_t high = (mode >= 0x20 && mode <= 0x27) ? (uint16_t)(1u << (mode & 7)) : 0;
    return (uint16_t)(7 | high << 8);
}

// The line shows intrq of the selected device, gated by the channel enable and the mask bit. The
// callback runs only on a change, so calling this when nothing has changed has no effect.
void ata_update_irq(ata_channel_t *ch)
{
    const ata_device_t &dev = ch->dev[(ch->select >> 4) & 1];
    int level = ch->enabled && dev.type != ATA_NONE && dev.intrq && !(ch->control & 0x02);
    if (level == ch->irq_level)
        return;
    ch->irq_level = level;
    ata_t *ata = ch->owner;
    if (ata && ata->irq)
        ata->irq(ata->irq_user, kFirstIrqSource + ch->number, level);
}

// Ends the transfer and frees the packet response, but leaves ch->remaining, ch->lba and the
// devices' status to the caller.
void ata_drop_transfer(ata_channel_t *ch)
{
    ch->state = ATA_IDLE;
    ch->length = ch->pos = 0;
    ch->resp_len = ch->resp_pos = 0;
    ch->out_count = 0;
    std::free(ch->resp);
    ch->resp = nullptr;
}

// Puts the reset values into the task file; lcyl and hcyl tell a packet device ($14, $EB) from a
// disk (0, 0). dev->type must be set before, and only a disk comes up ready.
void ata_signature(ata_device_t *dev)
{
    bool atapi = dev->type == ATA_ATAPI;
    dev->error = 1;
    dev->nsect = 1;
    dev->sector = 1;
    dev->lcyl = atapi ? 0x14 : 0;
    dev->hcyl = atapi ? 0xEB : 0;
    dev->status = dev->type == ATA_HD ? ATA_DRDY | ATA_DSC : 0;
    dev->intrq = 0;
    dev->multiple = 0;
}

void ata_abort(ata_channel_t *ch, ata_device_t *dev, uint8_t error)
{
    ch->state = ATA_IDLE;
    dev->status = ATA_DRDY | ATA_ERR;
    dev->error = error;
    dev->intrq = 1;
}

// Schedules one turn of the pump unless one is waiting, so repeated calls do not pile up events.
void ata_dma_start(ata_channel_t *ch)
{
    scheduler_t *s = ch->owner ? ch->owner->scheduler : nullptr;
    scheduler_callback_fn pump = pump_of(ch->number);
    if (s && !scheduler_is_pending(s, pump))
        scheduler_schedule(s, pump, ch, 0, 0, kPumpNs, false);
}

// ---- Life cycle --------------------------------------------------------------------------

namespace {

// Reads in the order channel_checkpoint writes. ch->buffer has to lie beyond the first
// ATA_CHANNEL_BLOCK bytes, as it must still point to this run's memory after the first read.
void channel_restore(ata_t *ata, ata_channel_t *ch, checkpoint_t *stream)
{
    ckpt_read(stream, ch, ATA_CHANNEL_BLOCK, "ata_channel_t", __FILE__, __LINE__);
    ckpt_read(stream, ch->buffer, ATA_BUFFER_SIZE, nullptr, __FILE__, __LINE__);
    size_t size = 0;
    ch->resp = static_cast<uint8_t *>(ckpt_read_blob(stream, kRespCap, &size, "ata.resp"));
    // A response position beyond its length or a length beyond the bytes read would send dma_in
    // outside the response.
    if (ch->resp_len < ch->resp_pos || (ch->resp && ch->resp_len > size)) {
        ata_drop_transfer(ch);
        ckpt_fail(stream);
    }
    config_image_table_t *table = ata->machine ? ata->machine->images : nullptr;
    image_list_t list = {table ? table->items : nullptr, table ? (uint32_t)table->count : 0};
    for (int d = 0; d < 2; d++) {
        char label[24];
        std::snprintf(label, sizeof label, "ch%d dev%d", ch->number, d);
        ch->image[d] = image_ref_restore(stream, &list, label, nullptr);
        // ata_put_text measures these with strlen, so the last byte must be NUL whatever the
        // stream held.
        ch->dev[d].model[40] = ch->dev[d].serial[20] = 0;
        // A disk whose image could not be restored is removed rather than left without data.
        if (ch->dev[d].type == ATA_HD && !ch->image[d]) {
            ch->dev[d].type = ATA_NONE;
            ch->dev[d].scsi_id = -1;
        }
    }
    const ata_device_t &dev = ch->dev[(ch->select >> 4) & 1];
    // Set directly, so that restoring a level does not count as a change and trigger the callback.
    ch->irq_level = ch->enabled && dev.type != ATA_NONE && dev.intrq && !(ch->control & 0x02);
}

void channel_checkpoint(ata_channel_t *ch, checkpoint_t *stream)
{
    ckpt_write(stream, ch, ATA_CHANNEL_BLOCK, "ata_channel_t", __FILE__, __LINE__);
    ckpt_write(stream, ch->buffer, ATA_BUFFER_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write_blob(stream, ch->resp, ch->resp ? ch->resp_len : 0, "ata.resp");
    image_ref_save(stream, ch->image[0]);
    image_ref_save(stream, ch->image[1]);
}

}  // namespace

// Builds both channels and, given a stream, restores them in the order of ata_checkpoint: the bus
// first, then channels 0 and 1. Returns NULL when the bus or the memory cannot be had.
ata_t *ata_init(config_t *machine, checkpoint_t *stream, dbdma_t *engine, uint32_t fcr)
{
    auto *ata = static_cast<ata_t *>(std::calloc(1, sizeof(ata_t)));
    if (!ata)
        return nullptr;
    ata->machine = machine;
    ata->scheduler = machine ? machine->scheduler : nullptr;
    ata->dbdma = engine;
    ata->fcr = fcr;
    ata->bus = scsi_init(ata->scheduler, stream, machine ? machine->images : nullptr, "atapi");
    if (!ata->bus) {
        std::free(ata);
        return nullptr;
    }
    for (int i = 0; i < 2; i++) {
        ata_channel_t *ch = &ata->channels[i];
        ch->number = i;
        ch->owner = ata;
        ch->bus = ata->bus;
        ch->buffer = static_cast<uint8_t *>(std::calloc(1, ATA_BUFFER_SIZE));
        if (!ch->buffer) {
            ata_delete(ata);
            return nullptr;
        }
        ch->dev[0].scsi_id = ch->dev[1].scsi_id = -1;
        channel_reset(ch);
        if (ata->scheduler)
            scheduler_register_event_type(ata->scheduler, i ? "ata1" : "ata0", ch, "dma_pump",
                                          pump_of(i));
        if (stream)
            channel_restore(ata, ch, stream);
        dbdma_port_t port = {dma_out, dma_in, nullptr, ch, 4096, nullptr, nullptr, nullptr};
        if (engine)
            dbdma_attach(engine, kFirstDbdma + i, &port);
    }
    ata->initialised = true;
    // The same word twice means no rising reset bit, so a restored transfer survives.
    apply_enables(ata, fcr, fcr);
    return ata;
}

void ata_delete(ata_t *ata)
{
    if (!ata)
        return;
    ata_unregister_objects(ata);
    // Events and DMA ports still point at the channels, so they are withdrawn before the memory
    // goes; a pump that ran meanwhile would see this flag and return.
    ata->initialised = false;
    for (ata_channel_t &ch : ata->channels) {
        if (ata->scheduler)
            scheduler_forget_source(ata->scheduler, &ch);
        if (ata->dbdma)
            dbdma_attach(ata->dbdma, kFirstDbdma + ch.number, nullptr);
        std::free(ch.buffer);
        std::free(ch.resp);
    }
    scsi_delete(ata->bus);
    std::free(ata);
}

void ata_set_irq_callback(ata_t *ata, ata_irq_fn callback, void *user)
{
    ata->irq = callback;
    ata->irq_user = user;
}

void ata_fcr_update(ata_t *ata, uint32_t old_word, uint32_t new_word)
{
    ata->fcr = new_word;
    apply_enables(ata, old_word, new_word);
}

void ata_reset(ata_t *ata)
{
    for (ata_channel_t &ch : ata->channels)
        channel_reset(&ch);
    // An old word of 0 makes every reset bit that is set look newly set.
    apply_enables(ata, 0, ata->fcr);
}

void ata_checkpoint(ata_t *ata, checkpoint_t *stream)
{
    if (!ata || !stream)
        return;
    // ata_init restores in this order; a change here needs the same there.
    scsi_checkpoint(ata->bus, stream);
    channel_checkpoint(&ata->channels[0], stream);
    channel_checkpoint(&ata->channels[1], stream);
}

scsi_t *ata_atapi_bus(ata_t *ata)
{
    return ata ? ata->bus : nullptr;
}

bool ata_irq_level(const ata_t *ata, int channel)
{
    return ata && channel >= 0 && channel < 2 && ata->channels[channel].irq_level;
}

// ---- Window ----------------------------------------------------------------------------

uint8_t ata_read8(ata_t *ata, uint32_t offset)
{
    return register_read(ata, offset, false);
}

uint8_t ata_peek8(ata_t *ata, uint32_t offset)
{
    return register_read(ata, offset, true);
}

namespace {

// A 16- or 32-bit access of the window; a peek changes nothing.
template <bool Peek>
uint16_t window16(ata_t *ata, uint32_t offset)
{
    ata_channel_t *ch = cell(ata, offset);
    if (is_data_port(ch, offset))
        return Peek ? data_word_peek(ch, 0) : data_word(ch);
    // A task file register fills the high half; the low half reads $FF, as the next offset is not
    // a register. For the timing bytes both halves count.
    return (uint16_t)(register_read(ata, offset, Peek) << 8 | register_read(ata, offset + 1, Peek));
}

template <bool Peek>
uint32_t window32(ata_t *ata, uint32_t offset)
{
    ata_channel_t *ch = cell(ata, offset);
    if (is_data_port(ch, offset)) {
        if (Peek)
            return (uint32_t)data_word_peek(ch, 0) << 16 | data_word_peek(ch, 2);
        // Separate statements fix the order: within one expression the compiler could fetch the
        // two words either way round.
        uint32_t high = data_word(ch);
        return high << 16 | data_word(ch);
    }
    // timing holds the byte at $200 in its low end, so the swap gives the same bytes as four
    // single reads: $11223344 reads as $44332211.
    if (ch && is_timing_word(offset))
        return ch->enabled ? __builtin_bswap32(ch->timing) : 0xFFFFFFFF;
    return (uint32_t)register_read(ata, offset, Peek) << 24;
}

}  // namespace

uint16_t ata_read16(ata_t *ata, uint32_t offset)
{
    return window16<false>(ata, offset);
}

uint16_t ata_peek16(ata_t *ata, uint32_t offset)
{
    return window16<true>(ata, offset);
}

uint32_t ata_read32(ata_t *ata, uint32_t offset)
{
    return window32<false>(ata, offset);
}

uint32_t ata_peek32(ata_t *ata, uint32_t offset)
{
    return window32<true>(ata, offset);
}

void ata_write8(ata_t *ata, uint32_t offset, uint8_t value)
{
    register_write(ata, offset, value);
}

void ata_write16(ata_t *ata, uint32_t offset, uint16_t value)
{
    ata_channel_t *ch = cell(ata, offset);
    if (is_data_port(ch, offset)) {
        data_word_write(ch, value);
        return;
    }
    ata_write8(ata, offset, (uint8_t)(value >> 8));
    ata_write8(ata, offset + 1, (uint8_t)value);
}

void ata_write32(ata_t *ata, uint32_t offset, uint32_t value)
{
    ata_channel_t *ch = cell(ata, offset);
    if (is_data_port(ch, offset)) {
        // The first half can complete a block, and the second then goes into the next one.
        data_word_write(ch, (uint16_t)(value >> 16));
        data_word_write(ch, (uint16_t)value);
        return;
    }
    if (ch && is_timing_word(offset)) {
        ch->timing = __builtin_bswap32(value);
        return;
    }
    ata_write8(ata, offset, (uint8_t)(value >> 24));
}

// ---- Bays --------------------------------------------------------------------------------

int ata_attach_hd(ata_t *ata, const media_spec_t *spec)
{
    if (!ata || !spec || !spec->image || spec->unit < 0 || spec->unit >= ATA_UNITS)
        return -1;
    if (spec->device_type == 2)
        return system_attach_scsi_image(ata->machine, ata->bus, spec);
    // Units 0 and 1 are the devices of channel 0, units 2 and 3 those of channel 1.
    ata_channel_t *ch = &ata->channels[spec->unit >> 1];
    int device = spec->unit & 1;
    ata_device_t &dev = ch->dev[device];
    uint64_t size = image_byte_size(spec->image);
    config_add_image(ata->machine, spec->image);
    dev = {};
    dev.type = ATA_HD;
    dev.scsi_id = -1;
    dev.total = (uint32_t)std::min<uint64_t>(size / 512, UINT32_MAX);
    dev.heads = 16;
    dev.sectors = 63;
    // 516096 is 16 × 63 × 512 bytes, one cylinder. An image of 104857600 bytes has 204800 sectors
    // and 203 cylinders; the partial last one is not counted.
    dev.cylinders = (uint16_t)std::min<uint64_t>(size / 516096, 16383);
    std::snprintf(dev.model, sizeof dev.model, "TQ ATA HARD DISK");
    std::snprintf(dev.serial, sizeof dev.serial, "TQ%04d%d", ch->number, device);
    ata_signature(&dev);
    ch->image[device] = spec->image;
    const char *path = image_path(spec->image);
    ATA_LOG(1, "ATA cell %d device %d: hard disk %s (%llu sectors)", ch->number, device,
            path ? path : "(unnamed)", (unsigned long long)(size / 512));
    return 0;
}

bool ata_bay_query(ata_t *ata, int unit)
{
    if (!ata || unit < 0 || unit >= ATA_UNITS)
        return false;
    // A disk on the channel comes first; otherwise the bus device with the same number as the unit
    // is asked.
    if (ata->channels[unit >> 1].image[unit & 1])
        return true;
    return scsi_device_has_medium(ata->bus, unit);
}

image_t *ata_bay_medium(ata_t *ata, int unit)
{
    if (!ata || unit < 0 || unit >= ATA_UNITS)
        return nullptr;
    if (image_t *image = ata->channels[unit >> 1].image[unit & 1])
        return image;
    return scsi_device_image(ata->bus, unit);
}

int ata_bay_eject(ata_t *ata, int unit)
{
    if (!ata || unit < 0 || unit >= ATA_UNITS)
        return -1;
    ata_channel_t *ch = &ata->channels[unit >> 1];
    int device = unit & 1;
    if (image_t *image = ch->image[device]) {
        // A transfer of the other device on this channel goes on undisturbed.
        if (ch->state != ATA_IDLE && ch->xfer_device == device)
            ata_drop_transfer(ch);
        ch->dev[device] = {};
        ch->dev[device].scsi_id = -1;
        ch->image[device] = nullptr;
        config_remove_image(ata->machine, image);
        // The emptied device no longer requests an interrupt, so the line may have to drop.
        ata_update_irq(ch);
        return 0;
    }
    return system_scsi_eject(ata->bus, unit);
}

int ata_unit_type(ata_t *ata, int unit)
{
    if (!ata || unit < 0 || unit >= ATA_UNITS)
        return ATA_NONE;
    ata_channel_t *ch = &ata->channels[unit >> 1];
    atapi_sync_presence(ch);
    return ch->dev[unit & 1].type;
}
