// The BMAC Ethernet cell: its registers and bus views, the serial EEPROM,
// transmit and receive through DBDMA programs, the address filter, the
// receive queue and its overflow, the object node and the checkpoint; and
// frames through it to the host node and back.
#include "core/network/bmac.h"

#include "core/codec/checksum.h"
#include "core/config/machine_node.h"
#include "core/network/ether_fixture.h"
#include "core/object/object.h"
#include "core/peripherals/dma/dbdma.h"
#include "support/checkpoint_forge.h"
#include "support/object_checks.h"

namespace {

using namespace ethertest;

constexpr int kTx = 2, kRx = 3;
// Programs and buffers lie apart: ten receive descriptors end at 0x11A0, the longest frame sent
// from 0x2000 ends far below 0x8000, and nine receive buffers end at 0xC800.
constexpr uint32_t kTxProgram = 0x1000, kRxProgram = 0x1100, kTxData = 0x2000, kRxData = 0x8000;
constexpr uint32_t kRxStride = 0x800;

using tqtest::hex;

// The cell, its DMA engine and a piece of guest memory, without a scheduler: a transfer has run by
// the time the register write that starts it returns, so tests look at the result straight away.
class Bmac : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    tqtest::LogCapture log{{"bmac", "heathrow", "ckpt"}, 4};
    GuestRam ram;
    dbdma_t *dma = nullptr;
    bmac_t *bmac = nullptr;
    // Holds each call of the interrupt callback in order, so a test sees the changes of the line
    // and not just its final level.
    std::vector<int> levels;

    static void on_irq(void *user, int level)
    {
        static_cast<Bmac *>(user)->levels.push_back(level);
    }

    void SetUp() override
    {
        dma = dbdma_init(nullptr, 12);
        ASSERT_NE(dma, nullptr);
        memport_t port = ram.port();
        dbdma_set_memport(dma, &port);
        bmac = bmac_create(nullptr, BMAC_HEATHROW_STATION);
        ASSERT_NE(bmac, nullptr);
        bmac_set_irq_callback(bmac, on_irq, this);
        bmac_attach_dbdma(bmac, dma, kTx, kRx);
    }
    // The object node goes before the cell it shows, and the cell before the DMA engine it is
    // attached to. Unregistering also runs in tests that registered nothing.
    void TearDown() override
    {
        bmac_unregister_object();
        bmac_delete(bmac);
        dbdma_delete(dma);
    }

    // A descriptor (little-endian in memory) at address.
    void descriptor(uint32_t at, uint32_t command, uint32_t count, uint32_t address)
    {
        // The command sits in the top four bits of the 16-bit word after the count. A command of
        // 1, for example, becomes 0x1000 and lies in memory as 00 10.
        uint32_t word = command << 12;
        // The last eight bytes stay zero. That also wipes the residual count of an earlier run,
        // which received() would otherwise read.
        const uint8_t d[16] = {
            (uint8_t)count,           (uint8_t)(count >> 8),   (uint8_t)word,
            (uint8_t)(word >> 8),     (uint8_t)address,        (uint8_t)(address >> 8),
            (uint8_t)(address >> 16), (uint8_t)(address >> 24)};
        std::copy(d, d + 16, ram.bytes.begin() + at);
    }
    // The upper half of the control register selects the bits to change and the lower half gives
    // their values, so 0x80000000 clears the run bit and 0x80008000 sets it. The command pointer
    // is loaded in between, while the channel is stopped.
    void run(int channel, uint32_t program)
    {
        dbdma_write(dma, channel, 0x00, 0x80000000);  // stop what ran before
        dbdma_write(dma, channel, 0x0C, program);
        dbdma_write(dma, channel, 0x00, 0x80008000);
    }
    // The guest transmits one frame through channel 2.
    void transmit(const Bytes &frame)
    {
        ram.put(kTxData, frame);
        descriptor(kTxProgram, DBDMA_OUTPUT_LAST, (uint32_t)frame.size(), kTxData);
        descriptor(kTxProgram + 16, DBDMA_STOP, 0, 0);
        run(kTx, kTxProgram);
    }
    // Channel 3 gets n input descriptors, one buffer each.
    void arm_receive(int n)
    {
        // A buffer offers 2048 bytes, more than the longest frame with its trailer, so a frame
        // never spills into the next descriptor.
        for (int i = 0; i < n; i++)
            descriptor(kRxProgram + 16 * i, DBDMA_INPUT_LAST, kRxStride, kRxData + kRxStride * i);
        descriptor(kRxProgram + 16 * n, DBDMA_STOP, 0, 0);
        run(kRx, kRxProgram);
    }
    // What input descriptor i received (its residual count gives the length).
    Bytes received(int i)
    {
        // A 62-byte delivery leaves a residual of 2048 - 62 = 1986. A descriptor that hasn't run
        // still has residual 0 and reads as a full 2048 bytes, so it can't be taken for a short
        // frame.
        uint32_t d = kRxProgram + 16 * i;
        unsigned residual = ram.bytes[d + 12] | ram.bytes[d + 13] << 8;
        return ram.get(kRxData + kRxStride * i, kRxStride - residual);
    }
    // Bit 0 turns the receiver on. The tests add 0x0040 for promiscuous, 0x0100 to keep the FCS,
    // 0x0200 to refuse the cell's own source address and 0x0800 for the hash filter.
    void enable(uint16_t rxcfg = 0x0001)
    {
        bmac_register_write(bmac, BMAC_TXCFG, 1);
        bmac_register_write(bmac, BMAC_RXCFG, rxcfg);
    }
    // The first byte goes in the high half of the first register: 08:00:07:11:22:33 is written as
    // 0x0800, 0x0711, 0x2233.
    void set_station(const uint8_t *s)
    {
        bmac_register_write(bmac, BMAC_MADD0, (uint16_t)(s[0] << 8 | s[1]));
        bmac_register_write(bmac, BMAC_MADD1, (uint16_t)(s[2] << 8 | s[3]));
        bmac_register_write(bmac, BMAC_MADD2, (uint16_t)(s[4] << 8 | s[5]));
    }
    Bytes frame_to(const uint8_t *dst, size_t length, const uint8_t *src = kGuestStation)
    {
        Bytes f(dst, dst + 6);
        f.insert(f.end(), src, src + 6);
        // The filler follows the position (byte 12 is 60, byte 13 is 65), so shifted or lost bytes
        // show in a comparison. Lengths below 12 still give the two addresses.
        while (f.size() < length)
            f.push_back((uint8_t)(f.size() * 5));
        return f;
    }
    // The cell appends the frame length, high byte first and without counting the trailer itself:
    // a 60-byte frame ends in 00 3C.
    Bytes trailer(Bytes f)
    {
        size_t n = f.size();
        f.push_back((uint8_t)(n >> 8));
        f.push_back((uint8_t)n);
        return f;
    }
};

TEST_F(Bmac, PowerOnAndTheObjectNode)
{
    bmac_register_object(bmac);
    tqtest::expect_class_clean(obj_class(obj_child_by_name(machine_node(), "bmac")));
    EXPECT_EQ(tqtest::path_text("machine.bmac.mac"), "00:05:02:54:51:01");
    EXPECT_EQ(tqtest::path_number("machine.bmac.link"), 0);
    EXPECT_EQ(bmac_register(bmac, BMAC_CHIPID), 0x00B1);
    // Bit 0x0100 set means no link. Setting the link attribute below clears it, so the register
    // and the object node show one state.
    EXPECT_EQ(bmac_register(bmac, BMAC_XCVRIF), 0x0100);
    EXPECT_EQ(tqtest::path_set("machine.bmac.link", val_bool(1)), "");
    EXPECT_EQ(bmac_register_peek(bmac, BMAC_XCVRIF), 0x0000);
    EXPECT_EQ(tqtest::path_number("machine.bmac.link"), 1);
    EXPECT_EQ(tqtest::path_text("machine.bmac.last_tx"), "");
    EXPECT_EQ(bmac->srom[10], 0xA000) << "bytes 0 and 1 bit-reversed: $00, $A0";
    // Bytes 2 and 3 are $02 and $54, reversed $40 and $2A; the later byte takes the high half.
    EXPECT_EQ(bmac->srom[11], 0x2A40);

    // The node stays in the tree without a cell behind it: text and writes give an error, and the
    // counter reads 0.
    bmac_register_object(nullptr);
    EXPECT_EQ(tqtest::path_text("machine.bmac.mac"), "(bmac: no cell)");
    EXPECT_EQ(tqtest::path_set("machine.bmac.link", val_bool(1)), "bmac: no cell");
    EXPECT_EQ(tqtest::path_number("machine.bmac.tx_frames"), 0);

    bmac_register(bmac, 0x780);
    bmac_register_write(bmac, 0x7F0, 1);
    EXPECT_TRUE(log.contains("read of unmapped +$780")) << log.text();
    EXPECT_TRUE(log.contains("write of unmapped +$7F0 = $0001")) << log.text();
}

TEST_F(Bmac, BusViewsAndFeatureControl)
{
    // The bus sees the two register bytes swapped. A 32-bit access carries them in its upper half
    // with zeros below, and byte accesses find the low byte first.
    bmac_register_write(bmac, 0x4A0, 0x1234);
    EXPECT_EQ(bmac_bus_read16(bmac, 0x4A0), 0x3412);
    EXPECT_EQ(bmac_bus_peek32(bmac, 0x4A0), 0x34120000u);
    EXPECT_EQ(bmac_bus_read8(bmac, 0x4A0), 0x34);
    EXPECT_EQ(bmac_bus_read8(bmac, 0x4A1), 0x12);
    bmac_bus_write32(bmac, 0x4A0, 0xCDAB0000);
    EXPECT_EQ(bmac_register_peek(bmac, 0x4A0), 0xABCD);
    bmac_bus_write16(bmac, 0x4A4, 0x7856);  // offset bits below 4 are not decoded
    EXPECT_EQ(bmac_register_peek(bmac, 0x4A0), 0x5678);
    // A byte write sets the whole register instead of merging: 0x5678 becomes 0x0099, and a log
    // line records it.
    bmac_bus_write8(bmac, 0x4A1, 0x99);
    EXPECT_EQ(bmac_register_peek(bmac, 0x4A0), 0x0099);
    EXPECT_TRUE(log.contains("byte write to BMAC +$4A1 = $99")) << log.text();
    EXPECT_EQ(bmac_bus_read16(nullptr, 0), 0);

    // The arguments are the old and the new value, and the changes between them count. The second
    // call drops the 0x60000000 bits, which disables the cell, and raises 0x80000000, which resets
    // it.
    bmac_fcr_change(bmac, 0, 0x60000000);
    EXPECT_TRUE(log.contains("BMAC enabled"));
    bmac_fcr_change(bmac, 0x60000000, 0x80000000);
    EXPECT_TRUE(log.contains("BMAC cell reset"));
    EXPECT_TRUE(log.contains("BMAC disabled"));
    EXPECT_EQ(bmac_register_peek(bmac, 0x4A0), 0) << "the reset clears the registers";
}

TEST_F(Bmac, SerialEepromGivesTheStationAddress)
{
    // One clock of the serial port: bit 0 is chip select, bit 1 the clock, bit 3 the data going
    // in. The data bit is set up with the clock low, then the clock rises, and the answer is read
    // from bit 2.
    auto clock = [&](int in) {
        uint16_t cs = 0x01 | (uint16_t)(in << 3);
        bmac_register_write(bmac, BMAC_SROMCSR, cs);
        bmac_register_write(bmac, BMAC_SROMCSR, cs | 0x02);
        return (bmac_register(bmac, BMAC_SROMCSR) >> 2) & 1;
    };
    // A read takes 25 clocks: the start bit, opcode 10, six address bits and sixteen data bits,
    // high bits first.
    auto read_word = [&](int address) {
        clock(1);  // start bit
        for (int bit : {1, 0})
            clock(bit);
        for (int i = 5; i >= 0; i--)
            clock((address >> i) & 1);
        unsigned word = 0;
        for (int i = 0; i < 16; i++)
            word = word << 1 | (unsigned)clock(0);
        // Drops chip select, which ends the command. Without it the next start bit would be taken
        // as a continuation of this one.
        bmac_register_write(bmac, BMAC_SROMCSR, 0);
        return word;
    };
    EXPECT_EQ(read_word(10), bmac->srom[10]);
    EXPECT_EQ(read_word(12), 0x808Au) << "bytes $51 and $01 reversed: $8A, $80";
    // A write opcode (01) is refused; nothing answers until chip select drops.
    clock(1);
    // Opcode 01, then 001010, which is address 10.
    for (int bit : {0, 1, 0, 0, 1, 0, 1, 0})
        clock(bit);
    EXPECT_TRUE(log.contains("EEPROM: opcode 1 ignored (read-only part)")) << log.text();
    // Sends ones, which could pass for new start bits. Chip select is still up, so the part stays
    // silent.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(clock(1), 0);
}

TEST_F(Bmac, TransmitPadsAndCountsAndRefusesWhatItMust)
{
    bmac_register_object(bmac);
    transmit(frame_to(kAtBroadcast, 40));
    EXPECT_EQ(bmac->tx_frames, 0u);
    EXPECT_TRUE(log.contains("transmit: 40 bytes with the transmitter disabled, dropped"));
    enable();
    // Leaves bit 0x0100 alone unmasked, and a finished transmit raises the line through it.
    bmac_register_write(bmac, BMAC_INTDISABLE, 0xFEFF);
    transmit(frame_to(kAtBroadcast, 40));
    Bytes want = frame_to(kAtBroadcast, 40);
    // The added bytes are zeros, up to the 60-byte minimum of an Ethernet frame without its FCS.
    want.resize(60);
    EXPECT_EQ(tqtest::path_text("machine.bmac.last_tx"), hex(want));
    EXPECT_EQ(tqtest::path_number("machine.bmac.tx_frames"), 1);
    EXPECT_EQ(levels, (std::vector<int>{1}));
    EXPECT_EQ(bmac_register(bmac, BMAC_STATUS), BMAC_STATUS_TX);
    EXPECT_EQ(bmac_register(bmac, BMAC_STATUS), 0) << "reading clears it";
    // Reading the status also lowered the interrupt line, since no unmasked cause was left.
    EXPECT_EQ(levels, (std::vector<int>{1, 0}));
    // One byte short of the 14-byte Ethernet header, so it is dropped, whereas the overlong frame
    // after it is cut to 1536 bytes and still goes out.
    transmit(Bytes(13, 1));
    EXPECT_TRUE(log.contains("transmit: 13-byte runt dropped"));
    transmit(Bytes(1600, 2));
    EXPECT_TRUE(log.contains("transmit: frame longer than 1536 bytes truncated"));
    EXPECT_EQ(bmac->last_tx_length, 1536u);
}

TEST_F(Bmac, LoopbackComesBackThroughDmaWithItsTrailer)
{
    enable(0x0041);  // promiscuous: the AppleTalk multicast passes
    bmac_register_write(bmac, BMAC_XIFC, 0x0004);
    arm_receive(2);
    Bytes f = frame_to(kAtBroadcast, 50);
    transmit(f);
    // The 50 bytes were padded before they were looped back, so the trailer says 60.
    f.resize(60);
    EXPECT_EQ(received(0), trailer(f));
    EXPECT_EQ(bmac->rx_frames, 1u);
    EXPECT_TRUE(log.contains("(loopback)")) << log.text();
    bmac_register_write(bmac, BMAC_RXCFG, 0x0141);  // keep the FCS
    transmit(f);
    // The FCS follows the frame low byte first and counts in the trailer: 60 + 4 = 64, so it ends
    // in 00 40.
    uint32_t crc = crc32_update(0, f.data(), f.size());
    Bytes with = f;
    for (int i = 0; i < 4; i++)
        with.push_back((uint8_t)(crc >> (8 * i)));
    EXPECT_EQ(received(1), trailer(with));
    // The status was not read in between, so the bits of both directions have gathered.
    EXPECT_EQ(bmac_register(bmac, BMAC_STATUS), BMAC_STATUS_RX | BMAC_STATUS_TX);
}

TEST_F(Bmac, ReceiveMethodParsesHexAndTheFilterDecides)
{
    bmac_register_object(bmac);
    const char *broadcast14 = "ff:ff:ff:ff:ff:ff 00 01 02 03 04 05 08 00";
    auto receive = [&](const std::string &text) {
        return tqtest::path_call("machine.bmac.receive", {val_str(text.c_str())});
    };
    // A frame the cell doesn't take gives false, while text that can't be a frame gives an error.
    value_t v = receive(broadcast14);
    EXPECT_EQ(v.kind, VK_BOOL);
    EXPECT_FALSE(v.b) << "receiver disabled";
    enable();
    v = receive(broadcast14);
    EXPECT_TRUE(v.b);
    EXPECT_EQ(bmac->rx_length[0], 62u) << "padded to 60, then the trailer";
    EXPECT_EQ(tqtest::error_text(receive("fff")), "bmac.receive: 'fff' is not hex bytes");
    EXPECT_EQ(tqtest::error_text(receive("zz")), "bmac.receive: 'zz' is not hex bytes");
    // 3202 digits are 1601 bytes, one more than the method accepts.
    EXPECT_EQ(tqtest::error_text(receive(std::string(3202, 'f'))),
              "bmac.receive: frame longer than 1600 bytes");
    // 1531 bytes pass the method's own limit of 1600, then the cell turns them away as too long.
    v = receive(std::string(3062, 'F'));
    EXPECT_FALSE(v.b) << "1531 bytes";
    EXPECT_TRUE(log.contains("receive: 1531-byte frame dropped"));
    EXPECT_FALSE(receive("").b);

    // The filter.
    bmac_register_write(bmac, BMAC_RXRST, 0);
    set_station(BMAC_HEATHROW_STATION);
    const uint8_t group[6] = {0x09, 0x00, 0x07, 0xFF, 0xFF, 0xFF};
    // The complement undoes the final inversion of the CRC, and its top six bits give a number
    // from 0 to 63. The upper two of these choose one of the four hash registers, the lower four
    // the bit: 37 would be register 2, bit 5.
    unsigned h = ~crc32_update(0, group, 6) >> 26;
    struct Case {
        uint16_t rxcfg;
        const uint8_t *dst, *src;
        uint32_t hash_reg;
        int taken;
    };
    // The filter refuses the cell's own source address even when promiscuous. The group address
    // needs both the hash filter switched on and its bit set. The last two rows count the
    // registers from either end, and both orders are accepted.
    const Case cases[] = {
        {0x0001, BMAC_HEATHROW_STATION, kGuestStation, 0, 1},
        {0x0001, kHostStation, kGuestStation, 0, 0},
        {0x0041, kHostStation, kGuestStation, 0, 1},
        {0x0241, BMAC_HEATHROW_STATION, BMAC_HEATHROW_STATION, 0, 0},
        {0x0001, group, kGuestStation, BMAC_HASH0 + 0x10 * (h >> 4), 0},
        {0x0801, group, kGuestStation, 0, 0},
        {0x0801, group, kGuestStation, BMAC_HASH0 + 0x10 * (h >> 4), 1},
        {0x0801, group, kGuestStation, BMAC_HASH3 - 0x10 * (h >> 4), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "RXCFG $" << std::hex << c.rxcfg << " hash $" << c.hash_reg);
        // Sets one bit in one register and clears the other three. A hash_reg of 0 matches none of
        // them, so all four are cleared.
        for (uint32_t r = BMAC_HASH0; r <= BMAC_HASH3; r += 0x10)
            bmac_register_write(bmac, r, r == c.hash_reg ? (uint16_t)(1u << (h & 15)) : 0);
        bmac_register_write(bmac, BMAC_RXCFG, c.rxcfg);
        Bytes f = frame_to(c.dst, 64, c.src);
        EXPECT_EQ(bmac_receive(bmac, f.data(), f.size()), c.taken);
        bmac_register_write(bmac, BMAC_RXRST, 0);
    }
}

TEST_F(Bmac, FullQueueDropsTheNinthAndKeepsItsFrames)
{
    enable();
    // Eight frames fill the queue. Their lengths run from 100 to 107, so a change of order would
    // show when they are read back.
    for (int i = 0; i < 8; i++) {
        Bytes f = frame_to(kAtBroadcast, 100 + i);
        f[0] = 0xFF;
        // The broadcast address passes the filter without the promiscuous bit.
        std::fill(f.begin(), f.begin() + 6, 0xFF);
        ASSERT_EQ(bmac_receive(bmac, f.data(), f.size()), 1);
    }
    // Longer than the waiting frames and filled with 0xFF, so it would be noticed if it were
    // written over one of them.
    Bytes big(1530, 0xFF);
    EXPECT_EQ(bmac_receive(bmac, big.data(), big.size()), 0);
    EXPECT_TRUE(log.contains("receive: queue full, frame dropped"));
    // The eight queued frames have set no receive bit yet: that comes with their delivery through
    // DMA, and no channel is running.
    EXPECT_EQ(bmac_register(bmac, BMAC_STATUS), BMAC_STATUS_RX_DROPPED);
    EXPECT_EQ(bmac_register(bmac, BMAC_STATUS), 0);
    // Starting the channel drains what is waiting; one descriptor more than there are frames shows
    // where it stops.
    arm_receive(9);
    for (int i = 0; i < 8; i++) {
        Bytes f = frame_to(kAtBroadcast, 100 + i);
        std::fill(f.begin(), f.begin() + 6, 0xFF);
        EXPECT_EQ(received(i), trailer(f)) << "frame " << i;
    }
    EXPECT_EQ(bmac->rx_frames, 8u);
    EXPECT_EQ(ram.get(kRxData + 8 * kRxStride, 4), Bytes(4, 0)) << "the ninth buffer stays empty";
    EXPECT_EQ(ram.stray, 0);
}

TEST_F(Bmac, CheckpointRoundTripsAndRefusesBlocksOutOfRange)
{
    // Promiscuous, so the looped-back multicast is taken. No receive program is armed, and the
    // frame stays in the queue for the checkpoint.
    enable(0x0041);
    bmac_register_write(bmac, BMAC_XIFC, 0x0002);
    transmit(frame_to(kAtBroadcast, 80));  // looped back and queued
    // The checkpoint is two blocks, the cell's state and one byte for the interrupt level.
    auto save = [&](bmac_t *b) {
        return tqtest::saved_blocks(dir,
                                    {{Bytes(BMAC_CHECKPOINT_BYTES), "bmac_t"}, {Bytes(1), nullptr}},
                                    [&](checkpoint_t *c) { bmac_checkpoint(b, c); });
    };
    std::vector<tqtest::Block> saved = save(bmac);
    // Offsets into the state block, as in the table of forged fields below: 14244 is rx_count and
    // 14264 is tx_channel. These read the low byte of the four.
    EXPECT_EQ(saved[0].bytes[14244], 1) << "one frame waits";
    EXPECT_EQ(saved[0].bytes[14264], kTx);
    EXPECT_EQ(saved[0].bytes[377], 1) << "the transceiver bit";
    EXPECT_EQ(saved[1].bytes[0], 1) << "the IRQ level";
    checkpoint_t *in = tqtest::stream_of(dir, saved);
    ASSERT_NE(in, nullptr);
    bmac_t *copy = bmac_create(in, BMAC_HEATHROW_STATION);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(copy, nullptr);
    // Saving the restored cell again must give the same bytes, which covers the fields the test
    // doesn't name.
    EXPECT_EQ(save(copy)[0].bytes, saved[0].bytes);
    EXPECT_EQ(copy->irq_level, 1);
    bmac_delete(copy);

    bmac_t *fresh_cell = bmac_create(nullptr, BMAC_HEATHROW_STATION);
    tqtest::Block fresh = save(fresh_cell)[0];
    bmac_t *current = fresh_cell;
    // Name, offset, size and values that lie just outside the range: a queue of eight has heads 0
    // to 7 and counts up to 8, and the EEPROM has words 0 to 63 of bits 0 to 15. A position of 1
    // is refused because the fresh cell has no frame in its queue.
    const std::vector<tqtest::ForgedField> fields = {
        {"tx_length", 1916, 4, {1537}},       {"rx_length[3]", 14220, 4, {1537, -1}},
        {"rx_head", 14240, 4, {8, -1}},       {"rx_count", 14244, 4, {9}},
        {"rx_position", 14248, 4, {1}},       {"tx_channel", 14264, 4, {16}},
        {"last_tx_length", 15808, 4, {1537}}, {"srom_address", 374, 1, {64}},
        {"srom_bit", 375, 1, {16}},
    };
    tqtest::expect_refused(
        dir, log, fresh, fields,
        [&](checkpoint_t *s) {
            // The loader replaces the previous cell, so one is alive at a time, and the last is
            // deleted after the check.
            bmac_delete(current);
            current = bmac_create(s, BMAC_HEATHROW_STATION);
        },
        [&] { return save(current)[0]; }, {}, {saved[1]});
    bmac_delete(current);
}

// The guest's driver behind the cell, the host node on the far side of a
// test bench that carries each transmitted frame to it and its replies back
// "as if from the wire".
class BmacWire : public Bmac {
protected:
    tqtest::LogCapture net_log{{"appletalk", "llap"}, 5};
    scheduler_t *sched = nullptr;
    atalk_stack_t *stack = nullptr;
    // Has to stay above pcap: members are initialised in order of declaration, and pcap opens this
    // path.
    std::string pcap_path = dir.file("bmac.pcap");
    atalktest::Pcap pcap{pcap_path, atalktest::kPcapEthernet};

    // The host's frames go to the capture and straight into the cell, inside the call that made
    // the host answer.
    static void host_transmit(void *user, const uint8_t *frame, size_t length)
    {
        auto *t = static_cast<BmacWire *>(user);
        t->pcap.add(Bytes(frame, frame + length), 0);
        bmac_receive(t->bmac, frame, length);
    }
    void SetUp() override
    {
        Bmac::SetUp();
        ASSERT_NE(atalk_network_create(), nullptr);
        sched = scheduler_new(nullptr, nullptr);
        ASSERT_NE(sched, nullptr);
        stack = atalk_stack_init(atalk_network_get(), sched, nullptr, nullptr);
        ASSERT_NE(stack, nullptr);
        atalk_stack_activate(stack);
        atalk_set_elap_tx(stack, host_transmit, this);
        // The receiver is enabled without the promiscuous bit, so the host's replies get through
        // the filter because this address is the one they are sent to.
        set_station(kGuestStation);
        enable();
    }
    void TearDown() override
    {
        // The stack goes first: it uses the scheduler, and its transmit callback points at this
        // fixture and its cell.
        atalk_stack_delete(stack);
        scheduler_free(sched);
        Bmac::TearDown();
    }
    // The guest sends a frame; the bench hands it to the host node.
    void send(const Bytes &frame)
    {
        transmit(frame);
        // Takes the frame from the cell and not the argument, so the host gets it padded, as it
        // went out.
        Bytes sent(bmac->last_tx, bmac->last_tx + bmac->last_tx_length);
        // Recorded before the host sees it. The host may answer inside elap_receive, and its reply
        // would otherwise come first in the capture.
        pcap.add(sent, 0);
        elap_receive(stack, sent.data(), sent.size());
    }
};

TEST_F(BmacWire, FramesReachTheHostAndComeBack)
{
    // One buffer for each reply, the AARP response and the echo reply.
    arm_receive(2);
    send(
        elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_REQUEST, kGuestStation, 0xFF00, 7, Bytes(6, 0), 0xFF00, 0x21)));
    Bytes response = elap_frame(
        kGuestStation, kHostStation, kSnapAarp,
        aarp_packet(AARP_RESPONSE, kHostStation, 0xFF00, 0x21, station(kGuestStation), 0xFF00, 7));
    response.resize(60);
    EXPECT_EQ(received(0), trailer(response));
    send(elap_frame(kHostStation, kGuestStation, kSnapDdp,
                    ddp_long({.dst_net = 0xFF00, .src_net = 0xFF00}, {1, 'b', 'm', 'a', 'c'})));
    Bytes reply = received(1);
    ASSERT_EQ(reply.size(), 62u);
    // The Ethernet header takes 14 bytes, LLC and SNAP 8, the long DDP header 13, and the byte
    // after them is the echo function. The request sent 1 there.
    EXPECT_EQ(reply[22 + 13], 2) << "an echo reply";
    EXPECT_EQ(bmac->rx_frames, 2u);

    if (!atalktest::have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    // Closed before the dissector reads the file, so that everything is written out.
    pcap.close();
    std::vector<std::string> lines =
        atalktest::dissect_file(pcap_path, "eth.dst aarp.opcode ddp.type ddp.len _ws.malformed");
    // Requests and replies alternate in the order send() recorded them. DDP type 4 is the echo
    // protocol, and 18 is the 13-byte header with five bytes of data.
    const std::vector<std::string> want = {
        "09:00:07:ff:ff:ff|1|||",
        "08:00:07:11:22:33|2|||",
        "02:00:00:54:51:21||4|18|",
        "08:00:07:11:22:33||4|18|",
    };
    EXPECT_EQ(lines, want);
}

}  // namespace
