// The BMAC Ethernet cell: registers, the serial EEPROM, the DBDMA transmit
// and receive sides, the address filter and the interrupt output.
#include "core/network/bmac.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/codec/checksum.h"
#include "core/object/log.h"
#include "core/peripherals/dma/dbdma.h"

// Models an Ethernet cell whose registers sit 16 bytes apart and whose frames move through two
// DBDMA channels. For transmit, bmac_dma_output gathers bytes and bmac_transmit closes the frame,
// records it and may loop it back. For receive, bmac_receive filters a frame, queues it with its
// trailer and kicks the channel, which drains it through bmac_dma_input. Both directions set
// status bits, and the interrupt line follows the unmasked ones until the status register is read.
// The bus functions at the end wrap the register calls with byte swapping.
const uint8_t BMAC_HEATHROW_STATION[6] = {0x00, 0x05, 0x02, 'T', 'Q', 0x01};

namespace {

// A 1530-byte frame can still gain 4 CRC bytes and a 2-byte length, 1536 in all. The checkpoint
// layout gives each of the eight queue entries that much room, so raising kMaxRx would overrun an
// entry.
constexpr size_t kMinFrame = 60, kMinRx = 14, kMaxRx = 1530;

log_category_t *cat()
{
    static log_category_t *c = log_category_get("bmac");
    return c;
}

log_category_t *bus_cat()
{
    static log_category_t *c = log_category_get("heathrow");
    return c;
}

// Registers are 16 bytes apart, so offset 0x020 is element 2. There is no range check here;
// callers compare against BMAC_LAST_REGISTER first or pass a register constant.
uint16_t &reg(bmac_t *b, uint32_t offset)
{
    return b->regs[offset / 16];
}

// Reverses the bit order of a byte: 0x05 becomes 0xA0. Applying it twice gives the input back,
// which is why it serves both to store and to read the station address.
uint8_t bitrev(uint8_t v)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        r = (uint8_t)(r << 1 | ((v >> i) & 1));
    return r;
}

// Recomputes the line from status and mask, and calls out on a change of level alone. Code that
// alters either register has to call this or set the level itself.
void update_irq(bmac_t *b)
{
    uint8_t level = (reg(b, BMAC_STATUS) & ~reg(b, BMAC_INTDISABLE)) != 0;
    if (level == b->irq_level)
        return;
    b->irq_level = level;
    if (b->irq)
        b->irq(b->irq_context, level);
}

// Status bits accumulate, including masked ones, until a read of BMAC_STATUS or a reset clears
// them.
void raise(bmac_t *b, uint16_t bits)
{
    reg(b, BMAC_STATUS) |= bits;
    update_irq(b);
}

void kick_rx(bmac_t *b)
{
    if (b->dma)
        dbdma_kick(b->dma, (int)b->rx_channel);
}

void empty_rx(bmac_t *b)
{
    b->rx_head = b->rx_count = b->rx_position = 0;
}

// Runs the EEPROM's serial protocol from register writes: bit 0 selects the part, bit 1 is the
// clock, bit 3 the data in. Dropping the select ends the command in any state.
void srom_write(bmac_t *b, uint16_t value)
{
    uint16_t before = b->srom_control;
    b->srom_control = value & 0x0B;
    if (!(value & 0x01)) {
        b->srom_state = 0;
        b->srom_out = 0;
        return;
    }
    if (!(value & 0x02) || (before & 0x02))
        return;  // only a rising clock acts
    unsigned in = (value >> 3) & 1;
    switch (b->srom_state) {
    case 0:
        // Zeros clocked in before the start bit are skipped; the first 1 starts a command.
        if (in) {
            b->srom_state = 1;
            b->srom_shift = 0;
            b->srom_count = 0;
        }
        return;
    case 1:
        b->srom_shift = (uint16_t)(b->srom_shift * 2 + in);
        if (++b->srom_count < 8)
            return;
        // Eight bits follow the start bit, two of opcode and six of address. Reading word 10
        // shifts in 10 001010 = 0x8A: the masked part is 0x80, the read opcode, and the low six
        // bits give 10.
        if ((b->srom_shift & 0xFFC0) == 0x0080) {
            b->srom_state = 2;
            b->srom_address = b->srom_shift & 63;
            b->srom_bit = 15;
            b->srom_out = 0;
        } else {
            log_printf(cat(), 2, "EEPROM: opcode %u ignored (read-only part)",
                       (unsigned)(b->srom_shift >> 6));
            // State 3 has no case of its own, so further clocks do nothing until the select drops.
            b->srom_state = 3;
        }
        return;
    case 2:
        // Each rising clock puts out one bit, highest first. After bit 0 the address moves to the
        // next word, wrapping from 63 to 0, so one command can read the whole part.
        b->srom_out = (b->srom[b->srom_address] >> b->srom_bit) & 1;
        if (b->srom_bit == 0) {
            b->srom_bit = 15;
            b->srom_address = (b->srom_address + 1) & 63;
        } else {
            b->srom_bit--;
        }
        return;
    default:
        return;
    }
}

// Each address register holds two bytes with the earlier one on top: an address starting 00 05
// matches a BMAC_MADD0 of 0x0005.
bool is_station(bmac_t *b, const uint8_t *a)
{
    const uint16_t words[3] = {reg(b, BMAC_MADD0), reg(b, BMAC_MADD1), reg(b, BMAC_MADD2)};
    for (int i = 0; i < 3; i++)
        if (a[2 * i] != (words[i] >> 8) || a[2 * i + 1] != (words[i] & 0xFF))
            return false;
    return true;
}

// The top six bits of the inverted CRC choose one of 64 filter bits. A value of 37 gives w = 2 and
// bit = 5. That bit is tested in two registers, one counted up from BMAC_HASH0 and one down from
// BMAC_HASH3, and a hit in either passes.
bool hash_hit(bmac_t *b, const uint8_t *destination)
{
    unsigned h = ~crc32_update(0, destination, 6) >> 26;
    unsigned w = h >> 4, bit = h & 15;
    return ((reg(b, BMAC_HASH0 + 0x10 * w) | reg(b, BMAC_HASH3 - 0x10 * w)) >> bit) & 1;
}

bool passes(bmac_t *b, const uint8_t *frame)
{
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint16_t config = reg(b, BMAC_RXCFG);
    if (!(config & 0x0001))
        return false;
    // Tested before the accept-all bit, so frames carrying this station's own source address are
    // dropped even in that mode. This also applies to looped-back frames.
    if ((config & 0x0200) && is_station(b, frame + 6))
        return false;
    if (config & 0x0040)
        return true;
    if (is_station(b, frame) || std::memcmp(frame, broadcast, 6) == 0)
        return true;
    // The hash filter covers group addresses only, which have the low bit of the first byte set.
    return (config & 0x0800) && (frame[0] & 1) && hash_hit(b, frame);
}

// Clears registers and frame state but keeps the EEPROM words, frame counters and irq_level. The
// old level has to stay so that update_irq afterwards sees the change and lowers the line.
void power_on_registers(bmac_t *b)
{
    std::memset(b->regs, 0, sizeof b->regs);
    b->srom_control = 0;
    b->srom_state = 0;
    b->srom_out = 0;
    b->tx_length = 0;
    empty_rx(b);
    b->frame_ended = b->frame_ended_status = 0;
}

// The saved block: its layout is the cell's checkpoint format.
void pack(const bmac_t *b, uint8_t *p)
{
    // Zeroing first gives the gaps between fields, such as bytes 1914 and 1915, a fixed value.
    // Fields go to fixed offsets in little-endian order, so the block does not depend on the
    // host's struct layout. unpack must use the same offsets.
    std::memset(p, 0, BMAC_CHECKPOINT_BYTES);
    for (size_t i = 0; i < 120; i++)
        ckpt_put_le(p + 2 * i, b->regs[i], 2);
    for (size_t i = 0; i < 64; i++)
        ckpt_put_le(p + 240 + 2 * i, b->srom[i], 2);
    ckpt_put_le(p + 368, b->srom_control, 2);
    ckpt_put_le(p + 370, b->srom_shift, 2);
    p[372] = b->srom_state;
    p[373] = b->srom_count;
    p[374] = b->srom_address;
    p[375] = b->srom_bit;
    p[376] = b->srom_out;
    p[377] = b->transceiver;
    std::memcpy(p + 378, b->tx, BMAC_FRAME_MAX);
    ckpt_put_le(p + 1916, b->tx_length, 4);
    std::memcpy(p + 1920, b->rx, sizeof b->rx);
    for (size_t i = 0; i < BMAC_QUEUE; i++)
        ckpt_put_le(p + 14208 + 4 * i, b->rx_length[i], 4);
    ckpt_put_le(p + 14240, b->rx_head, 4);
    ckpt_put_le(p + 14244, b->rx_count, 4);
    ckpt_put_le(p + 14248, b->rx_position, 4);
    p[14252] = b->frame_ended;
    p[14253] = b->frame_ended_status;
    ckpt_put_le(p + 14256, b->tx_frames, 4);
    ckpt_put_le(p + 14260, b->rx_frames, 4);
    ckpt_put_le(p + 14264, b->tx_channel, 4);
    ckpt_put_le(p + 14268, b->rx_channel, 4);
    std::memcpy(p + 14272, b->last_tx, BMAC_FRAME_MAX);
    ckpt_put_le(p + 15808, b->last_tx_length, 4);
}

// Sets the saved fields and nothing else. The DMA pointer, the interrupt callback and irq_level
// are not in the block, so the target must already hold usable values for them.
void unpack(bmac_t *b, const uint8_t *p)
{
    for (size_t i = 0; i < 120; i++)
        b->regs[i] = (uint16_t)ckpt_get_le(p + 2 * i, 2);
    for (size_t i = 0; i < 64; i++)
        b->srom[i] = (uint16_t)ckpt_get_le(p + 240 + 2 * i, 2);
    b->srom_control = (uint16_t)ckpt_get_le(p + 368, 2);
    b->srom_shift = (uint16_t)ckpt_get_le(p + 370, 2);
    b->srom_state = p[372];
    b->srom_count = p[373];
    b->srom_address = p[374];
    b->srom_bit = p[375];
    b->srom_out = p[376];
    b->transceiver = p[377];
    std::memcpy(b->tx, p + 378, BMAC_FRAME_MAX);
    b->tx_length = (uint32_t)ckpt_get_le(p + 1916, 4);
    std::memcpy(b->rx, p + 1920, sizeof b->rx);
    for (size_t i = 0; i < BMAC_QUEUE; i++)
        b->rx_length[i] = (uint32_t)ckpt_get_le(p + 14208 + 4 * i, 4);
    b->rx_head = (uint32_t)ckpt_get_le(p + 14240, 4);
    b->rx_count = (uint32_t)ckpt_get_le(p + 14244, 4);
    b->rx_position = (uint32_t)ckpt_get_le(p + 14248, 4);
    b->frame_ended = p[14252];
    b->frame_ended_status = p[14253];
    b->tx_frames = (uint32_t)ckpt_get_le(p + 14256, 4);
    b->rx_frames = (uint32_t)ckpt_get_le(p + 14260, 4);
    b->tx_channel = (uint32_t)ckpt_get_le(p + 14264, 4);
    b->rx_channel = (uint32_t)ckpt_get_le(p + 14268, 4);
    std::memcpy(b->last_tx, p + 14272, BMAC_FRAME_MAX);
    b->last_tx_length = (uint32_t)ckpt_get_le(p + 15808, 4);
}

// Values that would index outside the cell's buffers.
bool restorable(const bmac_t *b)
{
    if (b->rx_head >= BMAC_QUEUE || b->rx_count > BMAC_QUEUE || b->tx_length > BMAC_FRAME_MAX ||
        b->last_tx_length > BMAC_FRAME_MAX || b->srom_address > 63 || b->srom_bit > 15 ||
        b->tx_channel >= DBDMA_CHANNELS || b->rx_channel >= DBDMA_CHANNELS)
        return false;
    for (uint32_t length : b->rx_length)
        if (length > BMAC_FRAME_MAX)
            return false;
    // With an empty queue the read position must be 0; otherwise it may not pass the end of the
    // head entry, since bmac_dma_input subtracts it from that length.
    return b->rx_position <= (b->rx_count ? b->rx_length[b->rx_head] : 0);
}

uint8_t tx_status(void *)
{
    return 0x20;
}

// Stays set from the end of one frame until the first bytes of the next are taken, so the engine
// can still read it after rx_input_end has cleared the other flag.
uint8_t rx_status(void *context)
{
    return static_cast<bmac_t *>(context)->frame_ended_status ? 0x40 : 0;
}

// Reading the flag clears it. Until then bmac_dma_input hands out nothing, which keeps the next
// queued frame from running into the one just finished.
bool rx_input_end(void *context)
{
    auto *b = static_cast<bmac_t *>(context);
    bool ended = b->frame_ended;
    b->frame_ended = 0;
    return ended;
}

}  // namespace

bmac_t *bmac_create(checkpoint_t *stream, const uint8_t station[6])
{
    auto *b = static_cast<bmac_t *>(std::calloc(1, sizeof(bmac_t)));
    if (!b)
        return nullptr;
    b->transceiver = 1;
    // Words 10 to 12 hold the address with each byte bit-reversed and the first byte of a pair in
    // the low half: 00 05 is stored as 0xA000.
    for (int i = 0; i < 3; i++)
        b->srom[10 + i] = (uint16_t)(bitrev(station[2 * i + 1]) << 8 | bitrev(station[2 * i]));
    if (!stream)
        return b;
    auto *block = static_cast<uint8_t *>(std::malloc(BMAC_CHECKPOINT_BYTES));
    auto *in = static_cast<bmac_t *>(std::malloc(sizeof(bmac_t)));
    if (!block || !in) {
        std::free(block);
        std::free(in);
        std::free(b);
        return nullptr;
    }
    // The block and the separate level byte are read in the order bmac_checkpoint writes them.
    uint8_t level = 0;
    ckpt_read(stream, block, BMAC_CHECKPOINT_BYTES, "bmac_t", __FILE__, __LINE__);
    ckpt_read(stream, &level, 1, nullptr, __FILE__, __LINE__);
    if (!ckpt_failed(stream)) {
        *in = *b;
        // Unpacks into a scratch copy that starts as the fresh cell, and takes it over only once
        // restorable accepts it. After a failed restore the caller gets the fresh cell, with the
        // failure marked on the stream.
        unpack(in, block);
        in->irq_level = level != 0;
        if (restorable(in)) {
            *b = *in;
        } else {
            log_printf(cat(), 0,
                       "Error: the checkpoint's BMAC block is out of range; refusing "
                       "the restore");
            ckpt_fail(stream);
        }
    }
    std::free(in);
    std::free(block);
    return b;
}

// bmac_attach_dbdma gives this pointer to the engine as its context, so the channels must not run
// the cell's callbacks after this.
void bmac_delete(bmac_t *b)
{
    std::free(b);
}

void bmac_checkpoint(bmac_t *b, checkpoint_t *stream)
{
    if (!b)
        return;
    auto *block = static_cast<uint8_t *>(std::malloc(BMAC_CHECKPOINT_BYTES));
    if (!block) {
        // Marks the stream as failed so that running out of memory does not pass for a complete
        // checkpoint.
        ckpt_fail(stream);
        return;
    }
    pack(b, block);
    ckpt_write(stream, block, BMAC_CHECKPOINT_BYTES, "bmac_t", __FILE__, __LINE__);
    ckpt_write(stream, &b->irq_level, 1, nullptr, __FILE__, __LINE__);
    std::free(block);
}

void bmac_reset(bmac_t *b)
{
    if (!b)
        return;
    power_on_registers(b);
    update_irq(b);
}

// Reads a register without changing anything. Offsets wrap at 4 KB and their low four bits are
// ignored, so 0x1023 reads the same register as 0x020.
uint16_t bmac_register_peek(bmac_t *b, uint32_t offset)
{
    offset &= 0xFF0;
    if (offset > BMAC_LAST_REGISTER)
        return 0;
    uint16_t stored = reg(b, offset);
    switch (offset) {
    case BMAC_XCVRIF:
        return (uint16_t)((stored & ~0x100) | b->transceiver << 8);
    case BMAC_CHIPID:
        return 0x00B1;
    case BMAC_MIFCSR:
        return stored & ~0x0008;
    // Bit 2 is the EEPROM's output line, merged in from the serial state; the other bits are those
    // last written by srom_write.
    case BMAC_SROMCSR:
        return (uint16_t)((b->srom_control & ~0x0004) | b->srom_out << 2);
    // Reads as 0 because the reset takes effect within the write itself, so a driver polling for
    // its end sees it finished.
    case BMAC_TXRST:
        return 0;
    default:
        return stored;
    }
}

uint16_t bmac_register(bmac_t *b, uint32_t offset)
{
    offset &= 0xFF0;
    if (offset > BMAC_LAST_REGISTER) {
        log_printf(cat(), 2, "read of unmapped +$%03X", offset);
        return 0;
    }
    uint16_t value = bmac_register_peek(b, offset);
    log_printf(cat(), 4, "rd +$%03X = $%04X", offset, value);
    if (offset == BMAC_STATUS) {
        // Reading the status acknowledges it. The value was fetched above, before the clear, and
        // with no bits left the line has to drop whatever the mask says.
        reg(b, BMAC_STATUS) = 0;
        if (b->irq_level) {
            b->irq_level = 0;
            if (b->irq)
                b->irq(b->irq_context, 0);
        }
    }
    return value;
}

void bmac_register_write(bmac_t *b, uint32_t offset, uint16_t value)
{
    offset &= 0xFF0;
    if (offset > BMAC_LAST_REGISTER) {
        log_printf(cat(), 2, "write of unmapped +$%03X = $%04X", offset, value);
        return;
    }
    log_printf(cat(), 4, "wr +$%03X = $%04X", offset, value);
    switch (offset) {
    case BMAC_CHIPID:
    case BMAC_STATUS:
        return;
    case BMAC_SROMCSR:
        srom_write(b, value);
        return;
    case BMAC_INTDISABLE:
        reg(b, offset) = value;
        // Takes effect at once: unmasking a bit that is already pending raises the line here,
        // without a new event.
        update_irq(b);
        return;
    case BMAC_TXRST:
        if (value & 1)
            b->tx_length = 0;
        return;
    case BMAC_RXRST:
        empty_rx(b);
        return;
    case BMAC_RXCFG: {
        // Only the step from disabled to enabled wakes the channel; rewriting the register with
        // the enable bit already set just stores the new filter bits.
        bool rising = (value & 1) && !(reg(b, offset) & 1);
        reg(b, offset) = value;
        if (rising)
            kick_rx(b);
        return;
    }
    default:
        reg(b, offset) = value;
        return;
    }
}

// Returns 1 when the frame was queued and 0 when it was dropped. A full queue also sets a status
// bit, while a bad length or a filtered frame is just logged.
int bmac_receive(bmac_t *b, const uint8_t *frame, size_t length)
{
    if (length < kMinRx || length > kMaxRx) {
        log_printf(cat(), 2, "receive: %d-byte frame dropped", (int)length);
        return 0;
    }
    if (!passes(b, frame)) {
        log_printf(cat(), 3, "receive: frame for %02X:%02X:%02X:%02X:%02X:%02X filtered", frame[0],
                   frame[1], frame[2], frame[3], frame[4], frame[5]);
        return 0;
    }
    if (b->rx_count >= BMAC_QUEUE) {
        raise(b, BMAC_STATUS_RX_DROPPED);
        log_printf(cat(), 2, "receive: queue full, frame dropped");
        return 0;
    }
    uint8_t *slot = b->rx[(b->rx_head + b->rx_count) % BMAC_QUEUE];
    std::memcpy(slot, frame, length);
    if (length < kMinFrame) {
        std::memset(slot + length, 0, kMinFrame - length);
        length = kMinFrame;
    }
    // The CRC comes after the padding because it has to cover it, and is stored low byte first.
    if (reg(b, BMAC_RXCFG) & 0x0100) {
        uint32_t crc = crc32_update(0, slot, length);
        for (int i = 0; i < 4; i++)
            slot[length + i] = (uint8_t)(crc >> (8 * i));
        length += 4;
    }
    // The trailer counts the padded frame and CRC but not itself. A 42-byte frame with CRC enabled
    // is padded to 60, grows to 64, gets the trailer 00 40 and is queued as 66 bytes.
    slot[length] = (uint8_t)(length >> 8);
    slot[length + 1] = (uint8_t)length;
    b->rx_length[(b->rx_head + b->rx_count) % BMAC_QUEUE] = (uint32_t)length + 2;
    b->rx_count++;
    log_printf(cat(), 3, "receive: %d-byte frame queued (%d waiting)", (int)length,
               (int)b->rx_count);
    kick_rx(b);
    return 1;
}

// A frame may arrive in several pieces, which collect in tx until bmac_transmit. Overlong input is
// cut, yet the full length is returned so that the channel counts the bytes as taken and moves on.
int32_t bmac_dma_output(void *context, const uint8_t *bytes, int32_t length)
{
    auto *b = static_cast<bmac_t *>(context);
    size_t room = BMAC_FRAME_MAX - b->tx_length;
    size_t take = (size_t)std::max(length, 0);
    if (take > room) {
        log_printf(cat(), 1, "transmit: frame longer than %d bytes truncated", (int)BMAC_FRAME_MAX);
        take = room;
    }
    std::memcpy(b->tx + b->tx_length, bytes, take);
    b->tx_length += (uint32_t)take;
    return length;
}

void bmac_transmit(void *context)
{
    auto *b = static_cast<bmac_t *>(context);
    size_t length = b->tx_length;
    // Emptied before any check, so a dropped frame leaves no bytes in front of the next one.
    b->tx_length = 0;
    if (!(reg(b, BMAC_TXCFG) & 1)) {
        log_printf(cat(), 2, "transmit: %d bytes with the transmitter disabled, dropped",
                   (int)length);
        return;
    }
    if (length <= 13) {
        log_printf(cat(), 2, "transmit: %d-byte runt dropped", (int)length);
        return;
    }
    uint8_t frame[BMAC_FRAME_MAX];
    std::memcpy(frame, b->tx, length);
    if (length < kMinFrame) {
        std::memset(frame + length, 0, kMinFrame - length);
        length = kMinFrame;
    }
    std::memcpy(b->last_tx, frame, length);
    b->last_tx_length = (uint32_t)length;
    b->tx_frames++;
    raise(b, BMAC_STATUS_TX);
    bool loop = (reg(b, BMAC_XIFC) & 0x0006) != 0;
    log_printf(cat(), 3, "transmit: %d-byte frame to %02X:%02X:%02X:%02X:%02X:%02X%s", (int)length,
               frame[0], frame[1], frame[2], frame[3], frame[4], frame[5],
               loop ? " (loopback)" : "");
    // The looped frame goes through the normal receive path, with its filter, queue limit and
    // optional CRC.
    if (loop)
        bmac_receive(b, frame, length);
}

// Hands out the head frame in pieces as large as the caller's buffer. A 66-byte entry read with
// 40-byte requests gives 40, then 26, and the second call ends the frame. A return of 0 means
// there is nothing to give now.
int32_t bmac_dma_input(void *context, uint8_t *destination, int32_t length)
{
    auto *b = static_cast<bmac_t *>(context);
    if (b->frame_ended || b->rx_count == 0 || length <= 0)
        return 0;
    if (b->rx_position == 0)
        b->frame_ended_status = 0;
    uint32_t total = b->rx_length[b->rx_head];
    uint32_t n = std::min(total - b->rx_position, (uint32_t)length);
    std::memcpy(destination, b->rx[b->rx_head] + b->rx_position, n);
    b->rx_position += n;
    if (b->rx_position >= total) {
        // The entry leaves the queue before raise runs, so the interrupt callback sees the queue
        // already advanced.
        b->rx_head = (b->rx_head + 1) % BMAC_QUEUE;
        b->rx_count--;
        b->rx_position = 0;
        b->frame_ended = 1;
        b->frame_ended_status = 1;
        b->rx_frames++;
        raise(b, BMAC_STATUS_RX);
    }
    return (int32_t)n;
}

// Stores the channel numbers, replacing any that came from a checkpoint; kick_rx needs the receive
// one. A restored cell has to be attached again because the engine pointer is not saved.
void bmac_attach_dbdma(bmac_t *b, dbdma_t *engine, int tx_channel, int rx_channel)
{
    b->dma = engine;
    b->tx_channel = (uint32_t)tx_channel;
    b->rx_channel = (uint32_t)rx_channel;
    dbdma_port_t tx{};
    tx.output = bmac_dma_output;
    tx.status = tx_status;
    tx.output_last = bmac_transmit;
    tx.context = b;
    dbdma_port_t rx{};
    rx.input = bmac_dma_input;
    rx.status = rx_status;
    rx.input_end = rx_input_end;
    rx.context = b;
    dbdma_attach(engine, tx_channel, &tx);
    dbdma_attach(engine, rx_channel, &rx);
}

// Undoes the packing done in bmac_create: 0xA000 in word 10 gives back 00 05.
void bmac_srom_station(const bmac_t *b, uint8_t station[6])
{
    for (int i = 0; i < 3; i++) {
        station[2 * i] = bitrev((uint8_t)b->srom[10 + i]);
        station[2 * i + 1] = bitrev((uint8_t)(b->srom[10 + i] >> 8));
    }
}

// Does not report the present level; the callback hears of the next change.
void bmac_set_irq_callback(bmac_t *b, void (*fn)(void *, int), void *context)
{
    b->irq = fn;
    b->irq_context = context;
}

// ---- The Heathrow bus's view -------------------------------------------------------

uint8_t bmac_bus_read8(bmac_t *b, uint32_t offset)
{
    if (!b)
        return 0;
    // Even a one-byte read goes through the full register read, so reading either half of the
    // status register clears all of it.
    uint16_t v = bmac_register(b, offset & ~1u);
    // The register's low byte sits at the even address: 0x1234 reads as 34 at offset 0 and 12 at
    // offset 1.
    return (offset & 1) ? (uint8_t)(v >> 8) : (uint8_t)v;
}

uint8_t bmac_bus_peek8(bmac_t *b, uint32_t offset)
{
    if (!b)
        return 0;
    uint16_t v = bmac_register_peek(b, offset & ~1u);
    return (offset & 1) ? (uint8_t)(v >> 8) : (uint8_t)v;
}

void bmac_bus_write8(bmac_t *b, uint32_t offset, uint8_t value)
{
    log_printf(bus_cat(), 2, "byte write to BMAC +$%03X = $%02X", offset & 0xFFF, value);
    if (b)
        bmac_register_write(b, offset & ~1u, value);
}

// Swaps to match the byte view, so a register holding 0x1234 reads as 0x3412. A missing cell reads
// as 0.
uint16_t bmac_bus_read16(bmac_t *b, uint32_t offset)
{
    return b ? __builtin_bswap16(bmac_register(b, offset)) : 0;
}

uint16_t bmac_bus_peek16(bmac_t *b, uint32_t offset)
{
    return b ? __builtin_bswap16(bmac_register_peek(b, offset)) : 0;
}

void bmac_bus_write16(bmac_t *b, uint32_t offset, uint16_t value)
{
    if (b)
        bmac_register_write(b, offset, __builtin_bswap16(value));
}

// The register fills the upper half and the lower half reads as 0: 0x1234 gives 0x34120000.
uint32_t bmac_bus_read32(bmac_t *b, uint32_t offset)
{
    return (uint32_t)bmac_bus_read16(b, offset) << 16;
}

uint32_t bmac_bus_peek32(bmac_t *b, uint32_t offset)
{
    return (uint32_t)bmac_bus_peek16(b, offset) << 16;
}

// Keeps the upper half, where bmac_bus_read32 puts the register, and ignores the lower 16 bits.
void bmac_bus_write32(bmac_t *b, uint32_t offset, uint32_t value)
{
    bmac_bus_write16(b, offset, (uint16_t)(value >> 16));
}

// Bit 31 resets the cell on its change from 0 to 1, so holding it set does not reset again. Bits
// 29 and 30 affect only the log here, which says enabled when both are set.
void bmac_fcr_change(bmac_t *b, uint32_t old_fcr, uint32_t new_fcr)
{
    if ((new_fcr & 0x80000000u) && !(old_fcr & 0x80000000u)) {
        log_printf(bus_cat(), 2, "BMAC cell reset");
        bmac_reset(b);
    }
    if ((new_fcr ^ old_fcr) & 0x60000000u)
        log_printf(bus_cat(), 2, "BMAC %s",
                   (new_fcr & 0x60000000u) == 0x60000000u ? "enabled" : "disabled");
}
