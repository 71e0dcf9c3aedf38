// The MACE Ethernet controller: its register file, the address filter, the
// receive ring and its overflow count, the transmit side, loopback, the
// interrupt output and its checkpoint; then frames through it to the host
// node and back.
#include "core/network/mace.h"

#include <functional>

#include "core/codec/checksum.h"
#include "core/network/ether_fixture.h"
#include "support/checkpoint_forge.h"

namespace {

using namespace ethertest;

// Register numbers as mace_read, mace_write and mace_peek take them. PowerOnValues also checks 16
// and 17, which have no name here.
enum {
    RCVFIFO = 0,
    XMTFIFO = 1,
    XMTFC = 2,
    XMTFS = 3,
    RCVFC = 5,
    RCVFS = 6,
    FIFOFC = 7,
    IR = 8,
    IMR = 9,
    PR = 10,
    BIUCC = 11,
    FIFOCC = 12,
    MACCC = 13,
    PHYCC = 15,
    IAC = 18,
    LADRF = 20,
    PADR = 21,
    MPC = 24,
    UTR = 29,
};

// A frame to dst from the guest's station, with a type field and length
// bytes in all.
Bytes frame_to(const Bytes &dst, size_t length, uint16_t type = 0x809B)
{
    // The header takes 14 bytes: dst, the guest's station and the type. Filler byte i is i * 7
    // modulo 256, so a shifted or misplaced payload does not compare equal.
    Bytes f = dst;
    f.insert(f.end(), kGuestStation, kGuestStation + 6);
    put16(f, type);
    for (size_t i = f.size(); i < length; i++)
        f.push_back((uint8_t)(i * 7));
    // Cuts the header itself when length is under 14; a length of 13 loses the second byte of the
    // type field.
    f.resize(length);
    return f;
}

Bytes with_fcs(Bytes f)
{
    // The FCS covers the whole frame as passed in and is appended low byte first, so a frame that
    // the MACE pads has to be padded before it comes here.
    uint32_t crc = crc32_update(0, f.data(), f.size());
    for (int i = 0; i < 4; i++)
        f.push_back((uint8_t)(crc >> (8 * i)));
    return f;
}

// Drives a bare MACE with no stack behind it. The callbacks record each interrupt level,
// transmitted frame and notification in the fixture, which is passed to them as the user pointer.
class Mace : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    tqtest::LogCapture log{{"mace", "ckpt"}, 4};
    mace_t *mace = nullptr;
    std::vector<int> levels;
    std::vector<Bytes> wire;
    int queued = 0, idle = 0;

    static void on_irq(void *user, int level)
    {
        static_cast<Mace *>(user)->levels.push_back(level);
    }
    static void on_transmit(void *user, const uint8_t *frame, size_t length)
    {
        static_cast<Mace *>(user)->wire.emplace_back(frame, frame + length);
    }
    static void on_queued(void *user) { static_cast<Mace *>(user)->queued++; }
    static void on_idle(void *user) { static_cast<Mace *>(user)->idle++; }

    void SetUp() override
    {
        mace = mace_create();
        ASSERT_NE(mace, nullptr);
        attach(mace);
        // Setting the interrupt callback reports the current level at once, so that first entry is
        // removed and the tests see only what they cause.
        levels.clear();
    }
    void TearDown() override { mace_delete(mace); }
    // Also used on the restored copy in the checkpoint test, whose callbacks then write to the
    // same vectors as those of the first MACE.
    void attach(mace_t *m)
    {
        mace_set_irq_callback(m, on_irq, this);
        const mace_wire_t w = {on_transmit, on_queued, on_idle};
        mace_set_wire(m, &w, this);
    }

    void set_padr(const uint8_t *station)
    {
        // IAC bit 2 points PADR at its first byte. Each write moves on by one, and the sixth
        // clears the bit, so exactly six bytes have to follow.
        mace_write(mace, IAC, 0x04);
        for (int i = 0; i < 6; i++)
            mace_write(mace, PADR, station[i]);
    }
    void send(const Bytes &f)
    {
        mace_tx_write(mace, f.data(), f.size());
        mace_tx_commit(mace);
    }
    Bytes take()
    {
        uint8_t buffer[MACE_FRAME_MAX];
        uint32_t status = 0;
        size_t n = mace_rx_take(mace, buffer, sizeof buffer, &status);
        // The status holds the length, bits 7..0 in its first byte and 11..8 in the second: 300 is
        // 0x12C, stored as 0x2C and 0x01. An empty ring gives 0 for both length and status.
        EXPECT_EQ(status, (uint32_t)(n & 0xFF) | (uint32_t)(n >> 8) << 8);
        return Bytes(buffer, buffer + n);
    }
    // Byte by byte through register 0, then the four status bytes.
    Bytes read_frame(uint32_t *status)
    {
        Bytes f;
        // The length is read first because the status that carries it can be had only after the
        // data. Reading all four status bytes is what releases the frame and brings up the next
        // one.
        size_t n = mace_rx_frame_length(mace);
        for (size_t i = 0; i < n; i++)
            f.push_back(mace_read(mace, RCVFIFO));
        *status = 0;
        for (int i = 0; i < 4; i++)
            *status |= (uint32_t)mace_read(mace, RCVFS) << (8 * i);
        return f;
    }
};

TEST_F(Mace, PowerOnValues)
{
    const std::pair<int, uint8_t> want[] = {
        {XMTFC, 0x01},  {XMTFS, 0},  {RCVFC, 0x01}, {IR, 0},    {BIUCC, 0x20},
        {FIFOCC, 0x20}, {MACCC, 0},  {PHYCC, 0x80}, {16, 0x40}, {17, 0x09},
        {PR, 0x40},     {FIFOFC, 0}, {RCVFS, 0},    {UTR, 0},   {1, 0},
    };
    // Peeking leaves the registers alone, whereas a read can change them: reading IR clears it.
    for (auto [reg, value] : want)
        EXPECT_EQ(mace_peek(mace, reg), value) << "register " << reg;
    EXPECT_EQ(mace_peek(mace, 32 + 16), 0x40) << "the register number is masked to 5 bits";
    EXPECT_TRUE(mace_tx_ready(mace));
    EXPECT_EQ(mace_rx_frame_length(mace), 0);
}

TEST_F(Mace, AddressFilter)
{
    set_padr(kGuestStation);
    const Bytes broadcast(6, 0xFF), own = station(kGuestStation), other = station(kHostStation);
    const Bytes group = station(kAtBroadcast);
    // The hash is the top 6 bits of the complemented CRC over the six address bytes. Its upper
    // three bits pick the LADRF byte and its lower three the bit, so a hash of 37 would be byte 4,
    // bit 5.
    unsigned h = ~crc32_update(0, group.data(), 6) >> 26;
    struct Case {
        uint8_t maccc;
        Bytes dst;
        bool hash;
        int taken;
    };
    // In MACCC bit 0 turns the receiver on, bit 2 refuses broadcasts, bit 3 refuses the station's
    // own address and bit 7 takes everything. Bit 7 overrides bit 2, as $85 shows, but does
    // nothing while the receiver is off, as $80 shows.
    const Case cases[] = {
        {0x01, own, false, 1},       {0x01, other, false, 0},     {0x09, own, false, 0},
        {0x01, broadcast, false, 1}, {0x05, broadcast, false, 0}, {0x01, group, false, 0},
        {0x01, group, true, 1},      {0x81, other, false, 1},     {0x85, broadcast, false, 1},
        {0x80, own, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "MACCC $" << std::hex << (int)c.maccc << " to "
                                        << (int)c.dst[0] << (c.hash ? " hashed" : ""));
        mace_write(mace, MACCC, c.maccc);
        mace_write(mace, IAC, 0x02);
        // All eight bytes are written for every case, so a hash bit set by one case cannot let a
        // frame through in the next.
        for (int i = 0; i < 8; i++)
            mace_write(mace, LADRF, c.hash && i == (int)(h >> 3) ? (uint8_t)(1u << (h & 7)) : 0);
        EXPECT_EQ(mace_receive(mace, frame_to(c.dst, 60).data(), 60), c.taken);
        mace_write(mace, FIFOCC, 0x04);  // empty the ring
    }
    EXPECT_TRUE(log.contains("receive: frame for 02:00:00:54:51:21 filtered")) << log.text();
}

TEST_F(Mace, ReceivedFramesArePaddedStrippedOrGiveTheirFcs)
{
    mace_write(mace, MACCC, 0x81);
    // 13 bytes is one short of a full Ethernet header; 14 is accepted further down. At the other
    // end 1533 is refused, since 1532 plus a 4-byte FCS already makes 1536.
    EXPECT_EQ(mace_receive(mace, frame_to(Bytes(6, 0xFF), 13).data(), 13), 0);
    EXPECT_TRUE(log.contains("receive: 13-byte frame dropped")) << log.text();
    EXPECT_EQ(mace_receive(mace, frame_to(Bytes(6, 0xFF), 1533).data(), 1533), 0);

    // RCVFC $01: an 802.3 frame is cut to its length field, a typed one kept.
    Bytes short8023 = frame_to(Bytes(6, 0xFF), 30, 46);
    ASSERT_EQ(mace_receive(mace, short8023.data(), short8023.size()), 1);
    EXPECT_EQ(queued, 1);
    Bytes typed = frame_to(Bytes(6, 0xFF), 100);
    ASSERT_EQ(mace_receive(mace, typed.data(), typed.size()), 1);
    Bytes got = take();
    // The 30 bytes come back as 60 with zeros added. A length field of 46 plus 14 of header is
    // also 60, so the stripping takes none of the padding away.
    short8023.resize(60);
    EXPECT_EQ(got, short8023);
    EXPECT_EQ(take(), typed);
    // 1500 is still a length; 1501 already a type.
    for (unsigned field : {1500u, 1501u}) {
        Bytes long8023 = frame_to(Bytes(6, 0xFF), 1520, field);
        ASSERT_EQ(mace_receive(mace, long8023.data(), long8023.size()), 1);
        // With 1500 in the field the frame is cut to 1500 + 14 = 1514 bytes; 1501 counts as a
        // type, so all 1520 stay.
        EXPECT_EQ(take().size(), field == 1500 ? 1514u : 1520u) << field;
    }

    // RCVFC 0: the FCS follows, computed over the padded frame.
    mace_write(mace, RCVFC, 0);
    Bytes tiny = frame_to(Bytes(6, 0xFF), 14);
    ASSERT_EQ(mace_receive(mace, tiny.data(), tiny.size()), 1);
    tiny.resize(60);
    EXPECT_EQ(take(), with_fcs(tiny));
}

TEST_F(Mace, FullRingCountsMissedFramesAndKeepsItsFrames)
{
    mace_write(mace, MACCC, 0x81);
    for (int i = 0; i < 8; i++) {
        // Each frame has its own length, 60 to 67, so reading them back at the end proves both
        // their order and that no missed frame overwrote one.
        Bytes f = frame_to(Bytes(6, 0xFF), 60 + i);
        ASSERT_EQ(mace_receive(mace, f.data(), f.size()), 1);
    }
    // The upper four bits of FIFOFC count received frames, here 8; the lower four count a held
    // transmit frame.
    EXPECT_EQ(mace_peek(mace, FIFOFC), 0x80);
    Bytes big = frame_to(Bytes(6, 0xFF), 1532);
    for (int i = 0; i < 255; i++)
        EXPECT_EQ(mace_receive(mace, big.data(), big.size()), 0);
    EXPECT_EQ(mace_peek(mace, MPC), 255);
    EXPECT_TRUE(log.contains("receive: FIFO full, frame missed (MPC 255)")) << log.text();
    EXPECT_EQ(mace_peek(mace, IR) & 0x04, 0);
    // MPC is 8 bits wide, so this miss takes it from 255 to 0 and sets IR bit 2. That bit is how a
    // driver learns that 256 has to be added.
    EXPECT_EQ(mace_receive(mace, big.data(), big.size()), 0);
    EXPECT_EQ(mace_peek(mace, MPC), 0) << "the 256th wraps";
    EXPECT_EQ(mace_peek(mace, IR) & 0x04, 0x04);
    // The callback reports changes of the output, so hundreds of misses still leave a single
    // entry.
    EXPECT_EQ(levels, (std::vector<int>{1}));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(take(), frame_to(Bytes(6, 0xFF), 60 + i)) << "slot " << i;
    EXPECT_EQ(mace_read(mace, MPC), 0);
}

TEST_F(Mace, RegisterReadOutWaitsForTheStatusBytes)
{
    mace_write(mace, MACCC, 0x81);
    Bytes a = frame_to(Bytes(6, 0xFF), 70), b = frame_to(Bytes(6, 0xFF), 300);
    b[0] = 0xFE;  // a group address: promiscuous lets it in
    mace_receive(mace, a.data(), a.size());
    mace_receive(mace, b.data(), b.size());
    // PR bit 5 is set while there is receive data to read.
    EXPECT_EQ(mace_peek(mace, PR) & 0x20, 0x20);
    Bytes got;
    for (int i = 0; i < 70; i++)
        got.push_back(mace_read(mace, RCVFIFO));
    EXPECT_EQ(got, a);
    EXPECT_EQ(mace_peek(mace, IR), 0x02);
    // With all of a's data read, the FIFO shows b's first byte, 0xFE where a has 0xFF, but does
    // not advance until a's status has been taken.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(mace_read(mace, RCVFIFO), 0xFE) << "the next frame's first byte, unmoved";
    uint32_t status = 0;
    for (int i = 0; i < 4; i++)
        status |= (uint32_t)mace_read(mace, RCVFS) << (8 * i);
    EXPECT_EQ(status, 70u);
    // This fifth read must not use up anything of b, whose data and status are read in full on the
    // next line.
    EXPECT_EQ(mace_read(mace, RCVFS), 0) << "nothing left to read";
    EXPECT_EQ(read_frame(&status), b);
    EXPECT_EQ(status, 300u);  // length bits 7..0, then 11..8
    EXPECT_EQ(mace_read(mace, RCVFIFO), 0) << "empty";
    EXPECT_EQ(mace_read(mace, IR), 0x02);
    EXPECT_EQ(mace_peek(mace, IR), 0) << "reading IR clears it";
    // The output rises once for both frames and falls when the read clears IR.
    EXPECT_EQ(levels, (std::vector<int>{1, 0}));
}

TEST_F(Mace, TransmitSide)
{
    // MACCC bit 1 turns the transmitter on.
    mace_write(mace, MACCC, 0x02);
    EXPECT_EQ(idle, 1) << "enabling a free transmitter asks for a frame";
    idle = 0;
    send(Bytes(40, 0x11));
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].size(), 60u) << "auto-pad";
    EXPECT_EQ(wire[0][59], 0);
    // XMTFS bit 7 marks a status that has not been read. Until it is, the transmitter takes no
    // further frame onto the wire.
    EXPECT_EQ(mace_peek(mace, XMTFS), 0x80);
    EXPECT_FALSE(mace_tx_ready(mace));

    // A frame committed while the status waits is held until it is read.
    mace_write(mace, XMTFC, 0);
    send(Bytes(40, 0x22));
    EXPECT_EQ(wire.size(), 1u);
    // The held frame shows in the lower four bits of FIFOFC.
    EXPECT_EQ(mace_peek(mace, FIFOFC), 0x01);
    mace_write(mace, XMTFIFO, 0x33);
    EXPECT_TRUE(log.contains("transmit: 1 bytes written over a held frame, dropped"));
    // Reading the status frees the transmitter and sends the held frame within the same call. Its
    // own status then waits, so idle is not reported until the next read.
    EXPECT_EQ(mace_read(mace, XMTFS), 0x80);
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[1], Bytes(40, 0x22)) << "no pad with XMTFC bit 0 clear";
    EXPECT_EQ(idle, 0) << "the status of the second frame waits";
    EXPECT_EQ(mace_read(mace, XMTFS), 0x80);
    EXPECT_EQ(idle, 1);

    // Too long: cut to 1536 with one line.
    log.clear();
    Bytes huge(1537, 0x44);
    send(huge);
    EXPECT_EQ(wire.back().size(), 1536u);
    int lines = 0;
    for (const std::string &l : log.lines())
        lines += l.find("transmit: frame longer than 1536 bytes truncated") != std::string::npos;
    EXPECT_EQ(lines, 1);

    // With the transmitter off a frame waits; turning it on sends it.
    mace_read(mace, XMTFS);
    mace_write(mace, MACCC, 0);
    send(Bytes(64, 0x55));
    EXPECT_EQ(wire.size(), 3u);
    mace_write(mace, MACCC, 0x02);
    EXPECT_EQ(wire.size(), 4u);
    // FIFOCC bit 3 discards a frame being assembled.
    mace_read(mace, XMTFS);
    // Were these 10 bytes kept, the next frame would go out as 30 bytes instead of 20.
    mace_tx_write(mace, huge.data(), 10);
    mace_write(mace, FIFOCC, 0x08);
    send(Bytes(20, 0x66));
    EXPECT_EQ(wire.back(), Bytes(20, 0x66));
    // The discard bit acts once and does not read back.
    EXPECT_EQ(mace_peek(mace, FIFOCC), 0);
}

TEST_F(Mace, FifoCountsAndAddressAccess)
{
    mace_write(mace, MACCC, 0x81);
    for (int i = 0; i < 3; i++)
        mace_receive(mace, frame_to(Bytes(6, 0xFF), 60).data(), 60);
    mace_write(mace, MACCC, 0x01);  // transmitter off: the frame is held
    send(Bytes(60, 1));
    // Three received frames in the upper four bits and one held for transmission in the lower four
    // give 0x31.
    EXPECT_EQ(mace_peek(mace, FIFOFC), 0x31);

    // IAC bit 7 turns the receiver off so that the address can change, then clears itself; bit 2
    // stays set until six bytes have been written.
    mace_write(mace, IAC, 0x84);
    EXPECT_EQ(mace_peek(mace, MACCC) & 1, 0);
    EXPECT_EQ(mace_peek(mace, IAC), 0x04);
    for (int i = 0; i < 6; i++)
        mace_write(mace, PADR, (uint8_t)(0xA0 + i));
    EXPECT_EQ(mace_peek(mace, IAC), 0);
    // Reading starts at the first byte again without another write to IAC, because the sixth write
    // ended the sequence.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(mace_read(mace, PADR), 0xA0 + i);
    // Bit 6 of UTR survives a later write that leaves it out, so 0x40 followed by 0x02 reads back
    // as 0x42.
    mace_write(mace, UTR, 0x40);
    mace_write(mace, UTR, 0x02);
    EXPECT_EQ(mace_peek(mace, UTR), 0x42) << "bit 6 sticks";
}

TEST_F(Mace, LoopbackReachesTheRingAndTheWireAsSelected)
{
    set_padr(kGuestStation);
    // Receiver and transmitter are both on, since a looped frame has to pass through each of them.
    // The station address is set because the frame is addressed to it.
    mace_write(mace, MACCC, 0x03);
    mace_write(mace, RCVFC, 0);
    Bytes f = frame_to(station(kGuestStation), 80);
    mace_write(mace, UTR, 0x02);  // external: the wire too
    send(f);
    EXPECT_EQ(wire.size(), 1u);
    EXPECT_EQ(take(), with_fcs(f));
    // Without this read the second frame would be held behind the first one's status and never
    // loop back.
    mace_read(mace, XMTFS);
    mace_write(mace, UTR, 0x04);    // internal: the wire is cut off
    // Bit 3 leaves the FCS off. RCVFC is still 0, so the looped frame would otherwise come back
    // with four more bytes, as it did above.
    mace_write(mace, XMTFC, 0x09);  // no FCS on the looped frame
    send(f);
    EXPECT_EQ(wire.size(), 1u);
    EXPECT_EQ(take(), f);
    // The frame matches the station address and the receiver is on, so it is internal loopback
    // that turns it away.
    EXPECT_EQ(mace_receive(mace, f.data(), f.size()), 0) << "wire frames are ignored";
}

TEST_F(Mace, InterruptOutputAndResets)
{
    mace_t *other = mace_create();
    ASSERT_NE(other, nullptr);
    mace_set_irq_callback(other, on_irq, this);
    EXPECT_EQ(levels, (std::vector<int>{0})) << "the level is given at once";
    mace_delete(other);
    // Both MACEs report into the same vector, so the entry from the other one is removed before
    // the real sequence starts.
    levels.clear();

    mace_write(mace, IMR, 0x01);
    mace_write(mace, MACCC, 0x02);
    send(Bytes(60, 1));
    EXPECT_TRUE(levels.empty()) << "transmit interrupt masked";
    // The mask hides the cause without clearing it: the transmit bit is still set in IR, so
    // unmasking raises the output at once.
    mace_write(mace, IMR, 0);
    EXPECT_EQ(levels, (std::vector<int>{1}));
    set_padr(kGuestStation);
    // Bit 0 asks for the reset and clears itself, leaving the power-on value 0x20. The pending
    // interrupt goes too, which drops the output.
    mace_write(mace, BIUCC, 0x21);  // software reset
    EXPECT_EQ(levels, (std::vector<int>{1, 0}));
    EXPECT_EQ(mace_peek(mace, BIUCC), 0x20);
    EXPECT_EQ(mace_peek(mace, XMTFS), 0);
    mace_write(mace, IAC, 0x04);
    EXPECT_EQ(mace_read(mace, PADR), kGuestStation[0]) << "resets keep the station address";
    mace_reset(mace);
    // The output was already 0, yet mace_reset reports it again, unlike a register write, which
    // reports only a change.
    EXPECT_EQ(levels, (std::vector<int>{1, 0, 0})) << "reset always tells the board";
}

// Every block the MACE saves, by size, in order.
std::vector<tqtest::Block> mace_shape()
{
    // There are 33 blocks and the tests name them by index: 13 and 14 are the 6 and 8 address
    // bytes, 22 the transmit buffer, 25 the ring of 8 slots of 1536 bytes, and 26 its eight 2-byte
    // lengths. A block added to or taken from the saved state shifts those after it, so this list
    // and the indices below have to change together.
    std::vector<size_t> sizes(13, 1);
    sizes.insert(sizes.end(), {6, 8, 1, 1, 1, 1, 1, 4, 1, 1536, 2, 1, 12288, 16, 1, 1, 2, 4, 4, 1});
    std::vector<tqtest::Block> shape;
    for (size_t n : sizes)
        shape.push_back({std::vector<uint8_t>(n), nullptr});
    return shape;
}

TEST_F(Mace, CheckpointRoundTripsAndRefusesBlocksOutOfRange)
{
    set_padr(kGuestStation);
    mace_write(mace, MACCC, 0x81);
    mace_write(mace, IMR, 0xFD);
    for (int i = 0; i < 3; i++)
        mace_receive(mace, frame_to(Bytes(6, 0xFF), 100 + i).data(), 100 + i);
    // Reading one byte moves the read position off zero, so that block 29 has something to carry
    // across.
    mace_read(mace, RCVFIFO);
    mace_write(mace, MACCC, 0x80);
    send(Bytes(50, 9));  // held: the transmitter is off
    // The same helper saves the source and later the copy, so two states can be compared block by
    // block.
    auto save = [&](mace_t *m) {
        return tqtest::saved_blocks(dir, mace_shape(),
                                    [&](checkpoint_t *s) { mace_checkpoint(m, s); });
    };
    std::vector<tqtest::Block> saved = save(mace);
    EXPECT_EQ(saved[27].bytes[0], 0) << "receive head";
    EXPECT_EQ(saved[28].bytes[0], 3) << "receive count";
    EXPECT_EQ(saved[23].bytes, (Bytes{50, 0})) << "transmit length, little-endian";

    mace_t *copy = mace_create();
    ASSERT_NE(copy, nullptr);
    levels.clear();
    attach(copy);
    checkpoint_t *in = tqtest::stream_of(dir, saved);
    ASSERT_NE(in, nullptr);
    mace_restore(copy, in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    EXPECT_EQ(save(copy)[26].bytes, saved[26].bytes);
    for (size_t i = 0; i < saved.size(); i++)
        EXPECT_EQ(save(copy)[i].bytes, saved[i].bytes) << "block " << i;
    EXPECT_EQ(mace_rx_frame_length(copy), 100);
    EXPECT_EQ(mace_peek(copy, RCVFIFO), 0xFF) << "the read position came back";

    struct Forge {
        size_t block, offset, size;
        int64_t value;
    };
    // Each value lies just past what its field allows. Head 8 is outside slots 0 to 7, count 9
    // exceeds the 8 slots, and read position 101 lies beyond the 100-byte frame at the head.
    // Offset 6 in block 26 is the length of slot 3, which is checked although only slots 0 to 2
    // are in use.
    const Forge forges[] = {
        {15, 0, 1, 6},    {16, 0, 1, 8}, {21, 0, 1, 5}, {23, 0, 2, 1537}, {24, 0, 1, 2},
        {26, 6, 2, 1537}, {27, 0, 1, 8}, {28, 0, 1, 9}, {29, 0, 2, 101},
    };
    for (const Forge &f : forges) {
        SCOPED_TRACE(testing::Message() << "block " << f.block << " = " << f.value);
        std::vector<tqtest::Block> blocks = saved;
        blocks[f.block] = tqtest::forged(blocks[f.block], f.offset, f.size, f.value);
        in = tqtest::stream_of(dir, blocks);
        ASSERT_NE(in, nullptr);
        log.clear();
        mace_restore(copy, in);
        EXPECT_TRUE(ckpt_failed(in));
        ckpt_close(in);
        EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
        // The copy already holds the saved state, so a value that got in despite the refusal would
        // show as a difference from it.
        EXPECT_EQ(save(copy)[f.block].bytes, saved[f.block].bytes) << "left as it was";
    }
    // A block of the wrong size fails the stream and changes nothing.
    std::vector<tqtest::Block> damaged = saved;
    // The station address is cut to 5 bytes, which differs from the cases above: here the size is
    // wrong rather than the value.
    damaged[13].bytes.pop_back();
    in = tqtest::stream_of(dir, damaged);
    ASSERT_NE(in, nullptr);
    mace_restore(copy, in);
    EXPECT_TRUE(ckpt_failed(in));
    ckpt_close(in);
    EXPECT_EQ(save(copy)[13].bytes, saved[13].bytes);
    mace_delete(copy);
}

// The guest's driver on one side of the MACE, the host node on the wire.
class MaceWire : public EtherStack {
protected:
    mace_t *mace = nullptr;

    // Carries what the guest's MACE transmits to the host node as a frame arriving from the wire.
    static void guest_transmit(void *user, const uint8_t *frame, size_t length)
    {
        static_cast<MaceWire *>(user)->mac(Bytes(frame, frame + length));
    }
    static void host_transmit(void *user, const uint8_t *frame, size_t length)
    {
        auto *t = static_cast<MaceWire *>(user);
        // The host's frame is recorded with its time for the later dissection, then offered to the
        // MACE, whose address filter still decides whether it enters the ring.
        t->eth.add(Bytes(frame, frame + length), scheduler_now_ns(t->sched));
        mace_receive(t->mace, frame, length);
    }
    void SetUp() override
    {
        EtherStack::SetUp();
        mace = mace_create();
        ASSERT_NE(mace, nullptr);
        // The queued and idle callbacks are left out, as exchange looks at the ring itself.
        const mace_wire_t w = {guest_transmit, nullptr, nullptr};
        mace_set_wire(mace, &w, this);
        atalk_set_elap_tx(stack, host_transmit, this);
        mace_write(mace, IAC, 0x04);
        for (uint8_t b : kGuestStation)
            mace_write(mace, PADR, b);
        // With RCVFC at 0 the frames keep their padding and FCS, which the length checks below
        // count on.
        mace_write(mace, RCVFC, 0);
        mace_write(mace, MACCC, 0x03);
    }
    void TearDown() override
    {
        // The hook goes first because host_transmit uses mace; a frame sent by the stack during
        // its own teardown would otherwise reach a deleted controller.
        atalk_set_elap_tx(stack, nullptr, nullptr);
        mace_delete(mace);
        EtherStack::TearDown();
    }
    // The guest sends a frame and reads what came back.
    std::vector<Bytes> exchange(const Bytes &frame)
    {
        mace_tx_write(mace, frame.data(), frame.size());
        mace_tx_commit(mace);
        // Reading the status frees the transmitter, so the frame of the next exchange is not held.
        mace_read(mace, XMTFS);
        std::vector<Bytes> got;
        uint8_t buffer[MACE_FRAME_MAX];
        uint32_t status;
        // An empty ring returns 0 and ends the loop. Nothing here waits, so the host's answer has
        // to be in the ring by the time mace_tx_commit returns.
        while (size_t n = mace_rx_take(mace, buffer, sizeof buffer, &status))
            got.emplace_back(buffer, buffer + n);
        return got;
    }
};

TEST_F(MaceWire, FramesReachTheHostAndComeBack)
{
    Bytes request =
        elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_REQUEST, kGuestStation, 0xFF00, 7, Bytes(6, 0), 0xFF00, 0x21));
    std::vector<Bytes> got = exchange(request);
    ASSERT_EQ(got.size(), 1u);
    Bytes response = elap_frame(
        kGuestStation, kHostStation, kSnapAarp,
        aarp_packet(AARP_RESPONSE, kHostStation, 0xFF00, 0x21, station(kGuestStation), 0xFF00, 7));
    // The response is 14 bytes of Ethernet header, 8 of LLC and SNAP and 28 of AARP, 50 in all, so
    // the receiver adds 10 zeros before it computes the FCS.
    response.resize(60);
    EXPECT_EQ(got[0], with_fcs(response)) << "the ring holds the padded frame and its FCS";

    LongDdp echo{.dst_net = 0xFF00, .src_net = 0xFF00};
    got = exchange(
        elap_frame(kHostStation, kGuestStation, kSnapDdp, ddp_long(echo, {1, 'h', 'i', '!'})));
    ASSERT_EQ(got.size(), 1u);
    Bytes reply = got[0];
    EXPECT_EQ(reply.size(), 60u + 4) << "padded by the receiver to 60, then the FCS";
    // The 22 bytes of Ethernet, LLC and SNAP header and the 13 of the long DDP header put the
    // first data byte at 35. The host has turned the request's 1 into a 2 there.
    EXPECT_EQ(reply[22 + 13], 2) << "an echo reply";
    EXPECT_EQ(stats().elap_rx, 2u);
    EXPECT_EQ(stats().elap_tx, 2u);

    // The checks above have already run, so a missing tshark skips only the dissection.
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    std::vector<std::string> lines =
        dissect_ether("eth.dst eth.src aarp.opcode ddp.type ddp.len _ws.malformed");
    // The frames appear in wire order: AARP request and response, then echo request and reply. A
    // DDP length of 17 is 13 of header plus 4 of data, and the empty last column means that
    // nothing was found malformed.
    const std::vector<std::string> want = {
        "09:00:07:ff:ff:ff|08:00:07:11:22:33|1|||",
        "08:00:07:11:22:33|02:00:00:54:51:21|2|||",
        "02:00:00:54:51:21|08:00:07:11:22:33||4|17|",
        "08:00:07:11:22:33|02:00:00:54:51:21||4|17|",
    };
    EXPECT_EQ(lines, want);
}

}  // namespace
