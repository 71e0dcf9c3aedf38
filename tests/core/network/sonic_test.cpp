// The SONIC Ethernet controller: registers and commands, CAM loading, the
// transmit descriptor walk, loopback reception into the resource and
// descriptor areas (and what an overlong packet does there), the interrupt
// output and the checkpoint; and EtherTalk frames looped through it, read by
// tshark.
#include "core/network/sonic.h"

#include "core/network/ether_fixture.h"
#include "support/checkpoint_forge.h"

namespace {

using namespace ethertest;

// Each area lies below 0x10000, so the upper address registers can stay 0 and the low 16 bits are
// the whole address. The buffer at kRba is 0x100 words, that is 512 bytes, and ends at 0x41FF.
constexpr uint32_t kTda = 0x1000, kData = 0x2000, kRra = 0x3000, kRba = 0x4000, kRda = 0x5000;
constexpr uint32_t kRbaWords = 0x100;

class Sonic : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    tqtest::LogCapture log{{"sonic", "ckpt"}, 2};
    GuestRam ram;
    sonic_t *sonic = nullptr;
    // Holds each level in the order the interrupt callback reported it. Tests compare the whole
    // list, so a repeated or spurious callback fails them as surely as a missing one.
    std::vector<int> levels;

    static void on_irq(void *user, int level)
    {
        static_cast<Sonic *>(user)->levels.push_back(level);
    }

    void SetUp() override
    {
        sonic = sonic_init(nullptr);
        ASSERT_NE(sonic, nullptr);
        memport_t port = ram.port();
        sonic_set_memport(sonic, &port);
        sonic_set_irq_callback(sonic, on_irq, this);
    }
    void TearDown() override { sonic_delete(sonic); }

    // Descriptor word size in bytes, taken from DCR at each call. A test that wants 32-bit mode
    // must write DCR before it builds a descriptor, or the layout will not match what the chip
    // reads.
    uint32_t ws() const { return (sonic_read(sonic, SONIC_DCR) & 0x20) ? 4 : 2; }
    // One descriptor word as the chip reads it in the current mode.
    void word(uint32_t a, unsigned v)
    {
        // In 32-bit mode the value sits in the low half of a big-endian long: word(0x600, 3)
        // stores 0 at 0x600 and 3 at 0x602.
        if (ws() == 4) {
            ram.put16(a, 0);
            a += 2;
        }
        ram.put16(a, v);
    }
    unsigned word_at(uint32_t a) const
    {
        return sonic_read(sonic, SONIC_DCR) & 0x20 ? ram.get16(a + 2) : ram.get16(a);
    }

    // A transmit descriptor at d with one fragment of frame at data.
    void tx_descriptor(uint32_t d, uint32_t data, const Bytes &frame, unsigned size, unsigned link,
                       unsigned config = 0)
    {
        // The eight words are status, config, packet size, fragment count, fragment address low
        // and high, fragment size and link. The packet size is passed apart from the frame so that
        // a test can make the two disagree. In 16-bit mode this takes 16 bytes, so descriptors
        // 0x20 apart do not overlap. Bit 0 of the link marks the end of the list, which is why a
        // link of 1 stops the walk.
        uint32_t w = ws();
        ram.put(data, frame);
        word(d, 0);
        word(d + w, config);
        word(d + 2 * w, size);
        word(d + 3 * w, 1);
        word(d + 4 * w, data & 0xFFFF);
        word(d + 5 * w, data >> 16);
        word(d + 6 * w, (unsigned)frame.size());
        word(d + 7 * w, link);
    }
    // The address registers must be set before the command, because writing 0x02 to CR runs the
    // whole walk. Callers check memory and registers as soon as this returns.
    void transmit(uint32_t first)
    {
        sonic_write(sonic, SONIC_UTDA, (uint16_t)(first >> 16));
        sonic_write(sonic, SONIC_CTDA, (uint16_t)first);
        sonic_write(sonic, SONIC_CR, 0x02);
    }
    // One receive resource (kRbaWords words at kRba) and two receive
    // descriptors, the second the end of the list; loopback on.
    void receive_areas()
    {
        uint32_t w = ws();
        // A resource is four words: buffer address low and high, then its length in words, low and
        // high.
        word(kRra, kRba & 0xFFFF);
        word(kRra + w, kRba >> 16);
        word(kRra + 2 * w, kRbaWords);
        word(kRra + 3 * w, 0);
        sonic_write(sonic, SONIC_URRA, 0);
        sonic_write(sonic, SONIC_RSA, kRra);
        sonic_write(sonic, SONIC_REA, (uint16_t)(kRra + 8 * w));
        sonic_write(sonic, SONIC_RRP, kRra);
        // The write pointer lies just past the only resource. Once that one is read, RRP equals
        // RWP and the area counts as empty, so the first buffer that is used up also raises RBE.
        sonic_write(sonic, SONIC_RWP, (uint16_t)(kRra + 4 * w));
        // This loads the buffer address and word count into the chip, so it has to follow the
        // resource and pointer writes above.
        sonic_write(sonic, SONIC_CR, 0x100);  // READ RRA
        for (uint32_t i = 0; i < 2; i++) {
            // A receive descriptor is seven words, 14 bytes in 16-bit mode. The first five get
            // 0xEEEE so that a test can tell a descriptor the chip wrote from one it left alone.
            uint32_t r = kRda + i * 7 * w;
            for (uint32_t k = 0; k < 5; k++)
                word(r + k * w, 0xEEEE);
            // Only the second link has bit 0 set, so the chip runs out of descriptors (RDE) after
            // the second packet.
            word(r + 5 * w, i ? (unsigned)(r + 7 * w) | 1 : (unsigned)(r + 7 * w));
            word(r + 6 * w, 1);  // in use by the chip
        }
        sonic_write(sonic, SONIC_URDA, 0);
        sonic_write(sonic, SONIC_CRDA, kRda);
        sonic_write(sonic, SONIC_RCR, 0x0200);  // loopback
        // The receiver is enabled last, when both areas and the loopback mode are in place.
        sonic_write(sonic, SONIC_CR, 0x08);     // receiver on
    }
    Bytes packet(uint32_t at, size_t length) const { return ram.get(at, length); }
};

TEST_F(Sonic, RegistersAfterPowerOnAndTheirWriteRules)
{
    EXPECT_EQ(sonic_read(sonic, SONIC_CR), 0x0094);
    EXPECT_EQ(sonic_read(sonic, SONIC_TCR), 0x0102);
    EXPECT_EQ(sonic_read(sonic, SONIC_EOBC), 0x02F8);
    EXPECT_EQ(sonic_read(sonic, SONIC_SR), 0x0004);
    // TPS reads back as the complement of what was written: 0x1234 gives 0xEDCB.
    sonic_write(sonic, SONIC_TPS, 0x1234);
    EXPECT_EQ(sonic_read(sonic, SONIC_TPS), 0xEDCB);
    // Each row is a value written and what must read back. Some registers mask: CDC keeps five
    // bits, so 0x21 gives 1, and EOBC and RWP drop bit 0. TFS shifts right by one, 0x0101 to
    // 0x0080. TCR takes only its upper bits and keeps its status bits: 0x7FFF gives 0x7000 plus
    // the power-on 0x0102. Its bit 15 is left out because a rise there raises an interrupt.
    const struct {
        int reg;
        uint16_t written, read;
    } rules[] = {
        {SONIC_RCR, 0xFFFF, 0xFE00},     {SONIC_TCR, 0x7FFF, 0x7102},  {SONIC_IMR, 0xFFFF, 0x7FFF},
        {SONIC_TFS, 0x0101, 0x0080},     {SONIC_EOBC, 0x0101, 0x0100}, {SONIC_RWP, 0x3001, 0x3000},
        {0x1B, 0x0003, 0x0002},          {SONIC_CEP, 0x0013, 0x0003},  {SONIC_CDC, 0x0021, 0x0001},
        {SONIC_SR, 0x1111, 0x0004},      {SONIC_CAP0, 0x1111, 0x0000}, {SONIC_URDA, 0xBEEF, 0xBEEF},
        {64 + SONIC_CE, 0x0005, 0x0005},
    };
    for (const auto &r : rules) {
        sonic_write(sonic, r.reg, r.written);
        EXPECT_EQ(sonic_read(sonic, r.reg), r.read) << "register $" << std::hex << r.reg;
    }
    sonic_write(sonic, SONIC_IMR, 0);
    // Enabling the receiver and starting also drop the power-on bits 0x80 (reset), 0x10 and 0x04.
    // The next write shows the reverse: each bit of a pair clears its opposite.
    sonic_write(sonic, SONIC_CR, 0x28);  // RXEN, ST
    EXPECT_EQ(sonic_read(sonic, SONIC_CR), 0x0028);
    sonic_write(sonic, SONIC_CR, 0x14);  // RXDIS, STP
    EXPECT_EQ(sonic_read(sonic, SONIC_CR), 0x0014);
    sonic_write(sonic, SONIC_CR, 0x28);
    sonic_write(sonic, SONIC_CR, 0xAA);  // RST wins over everything else
    EXPECT_EQ(sonic_read(sonic, SONIC_CR), 0x0094);
}

TEST_F(Sonic, InterruptFollowsStatusAndMask)
{
    sonic_write(sonic, SONIC_TCR, 0x8000);  // PINTR rises
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR), SONIC_ISR_PINT);
    // The status bit is latched although the mask is still 0; only the output stays low.
    EXPECT_TRUE(levels.empty());
    // Unmasking a status bit that is already pending raises the output at once.
    sonic_write(sonic, SONIC_IMR, SONIC_ISR_PINT);
    EXPECT_EQ(levels, (std::vector<int>{1}));
    // Bit 15 is already set, so this is no edge. Writing ones to ISR then clears the bits, and the
    // output falls exactly once.
    sonic_write(sonic, SONIC_TCR, 0x8000);  // no new rise
    sonic_write(sonic, SONIC_ISR, 0xFFFF);
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR), 0);
    EXPECT_EQ(levels, (std::vector<int>{1, 0}));
}

TEST_F(Sonic, LoadCamInThirtyTwoBitMode)
{
    // Comes first because word() lays out the CAM descriptors by the DCR mode.
    sonic_write(sonic, SONIC_DCR, 0x20);
    const uint32_t cdp = 0x0600;
    // Each entry is an index and three address words, 16 bytes in this mode. Only the low four
    // bits of the index count: 0x1E loads entry 14.
    const unsigned entries[2][4] = {{3, 0x0800, 0x0711, 0x3322}, {0x1E, 0x0200, 0x5400, 0x2151}};
    for (uint32_t i = 0; i < 2; i++)
        for (uint32_t k = 0; k < 4; k++)
            word(cdp + 16 * i + 4 * k, entries[i][k]);
    // The enable mask follows the last entry and ends up in CE. CDP therefore stops at 32 + 4 = 36
    // bytes past the start.
    word(cdp + 32, 0x0009);
    // CDP holds only the low 16 bits of the address; URRA supplies the upper half.
    sonic_write(sonic, SONIC_URRA, 0);
    sonic_write(sonic, SONIC_CDP, cdp);
    sonic_write(sonic, SONIC_CDC, 2);
    sonic_write(sonic, SONIC_CR, 0x200);
    EXPECT_EQ(sonic_read(sonic, SONIC_CE), 0x0009);
    EXPECT_EQ(sonic_read(sonic, SONIC_CDC), 0);
    EXPECT_EQ(sonic_read(sonic, SONIC_CDP), cdp + 36);
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR) & SONIC_ISR_LCD, SONIC_ISR_LCD);
    // CAP0 to CAP2 show the entry that CEP selects, so it must be set before each read.
    sonic_write(sonic, SONIC_CEP, 14);
    EXPECT_EQ(sonic_read(sonic, SONIC_CAP0), 0x0200);
    EXPECT_EQ(sonic_read(sonic, SONIC_CAP1), 0x5400);
    EXPECT_EQ(sonic_read(sonic, SONIC_CAP2), 0x2151);
    sonic_write(sonic, SONIC_CEP, 3);
    EXPECT_EQ(sonic_read(sonic, SONIC_CAP2), 0x3322);
    EXPECT_TRUE(log.contains("LCAM entry 14: 0200 5400 2151")) << log.text();
}

TEST_F(Sonic, TransmitDescriptorWalk)
{
    // Fragments of 60 bytes for a packet of 64: a byte-count mismatch.
    tx_descriptor(kTda, kData, Bytes(60, 1), 64, kTda + 0x20);
    transmit(kTda);
    EXPECT_EQ(ram.get16(kTda), 0x0002);
    EXPECT_EQ(sonic_read(sonic, SONIC_TCR) & 0x0FFF, 0x002);
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR), SONIC_ISR_TXER);
    // The walk stops at the failed descriptor and does not follow its link.
    EXPECT_EQ(sonic_read(sonic, SONIC_CTDA), kTda);
    // Status bits stay set until cleared, and the checks below compare the whole register.
    sonic_write(sonic, SONIC_ISR, 0xFFFF);

    // Two good descriptors, the second the end of the list.
    tx_descriptor(kTda, kData, Bytes(60, 1), 60, kTda + 0x20);
    // Bit 15 of this config word rises from 0 in the first descriptor, which is where the PINT
    // below comes from.
    tx_descriptor(kTda + 0x20, kData + 0x100, Bytes(70, 2), 70, 0x0001, 0x8000);
    transmit(kTda);
    EXPECT_EQ(ram.get16(kTda), 0x0181);
    EXPECT_EQ(ram.get16(kTda + 0x20), 0x0181);
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR), SONIC_ISR_TXDN | SONIC_ISR_PINT);
    // A link with bit 0 clear moves CTDA on; the end-of-list link leaves it at the last
    // descriptor.
    EXPECT_EQ(sonic_read(sonic, SONIC_CTDA), kTda + 0x20);
    EXPECT_EQ(sonic_read(sonic, SONIC_TPS), (uint16_t)~70);
    EXPECT_EQ(sonic_read(sonic, SONIC_TFC), 1);
    // TFS holds the fragment size in words: 70 / 2 = 35.
    EXPECT_EQ(sonic_read(sonic, SONIC_TFS), 35);
    // LLFA is the address of the last link read, word 7 of the descriptor: 7 * 2 = 14 bytes in.
    EXPECT_EQ(sonic_read(sonic, SONIC_LLFA), kTda + 0x20 + 14);
    EXPECT_TRUE(log.contains("TX 70 bytes (1 frags) -> void")) << log.text();
    sonic_write(sonic, SONIC_ISR, 0xFFFF);

    // A fragment beyond the frame buffer is reported as a mismatch.
    tx_descriptor(kTda, kData, Bytes(60, 1), 5000, 1);
    // Word 6 is the fragment size. Raising it to 5000 makes it agree with the packet size, so the
    // error can come only from the buffer limit and not from unequal counts.
    ram.put16(kTda + 12, 5000);
    transmit(kTda);
    EXPECT_EQ(ram.get16(kTda), 0x0002);
    EXPECT_TRUE(log.contains("TX frame larger than 4096 bytes is not modelled; reported as BCM"));

    // A list that never ends stops after 64 descriptors, the status alone.
    sonic_write(sonic, SONIC_ISR, 0xFFFF);
    // The descriptor links to itself, and its even address leaves the end bit clear.
    tx_descriptor(kTda, kData, Bytes(60, 1), 60, kTda);
    transmit(kTda);
    EXPECT_TRUE(log.contains("transmit: descriptor list did not terminate (EOL missing)"));
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR), 0);
}

TEST_F(Sonic, LoopbackFillsBuffersAndDescriptors)
{
    receive_areas();
    // Exactly EOBC words left after the packet is not yet the buffer's end.
    sonic_write(sonic, SONIC_EOBC, kRbaWords - 32);
    EXPECT_EQ(sonic_read(sonic, SONIC_CRBA0), kRba);
    Bytes frame(60);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)(i + 1);
    tx_descriptor(kTda, kData, frame, 60, 1);
    transmit(kTda);
    Bytes want = frame;
    // Loopback fills the four FCS bytes with 0x5A, and they count in the received length of 64.
    want.insert(want.end(), 4, 0x5A);
    EXPECT_EQ(packet(kRba, 64), want);
    EXPECT_EQ(ram.get16(kRda), 0x0003);
    EXPECT_EQ(ram.get16(kRda + 2), 64);
    EXPECT_EQ(ram.get16(kRda + 4), kRba);
    EXPECT_EQ(ram.get16(kRda + 8), 0x0000) << "sequence: buffer 0, packet 0";
    EXPECT_EQ(ram.get16(kRda + 12), 0) << "in-use word released";
    // The first descriptor's link has been followed to the second, 7 * 2 = 14 bytes on.
    EXPECT_EQ(sonic_read(sonic, SONIC_CRDA), kRda + 14);
    EXPECT_EQ(sonic_read(sonic, SONIC_CRBA0), kRba + 64);
    EXPECT_EQ(sonic_read(sonic, SONIC_RBWC0), kRbaWords - 32);
    EXPECT_EQ(sonic_read(sonic, SONIC_RSC), 0x0001);
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR), SONIC_ISR_PKTRX | SONIC_ISR_TXDN);
    EXPECT_EQ(sonic_read(sonic, SONIC_RCR) & 0x1FF, 0x003);

    // With TCR bit 13 (no FCS) and fewer than EOBC words left: status $43,
    // the end of the list and an empty resource area.
    sonic_write(sonic, SONIC_ISR, 0xFFFF);
    // 0x02F8 is 760 words, more than the 224 left, so the next packet is the last one in this
    // buffer.
    sonic_write(sonic, SONIC_EOBC, 0x02F8);
    tx_descriptor(kTda, kData, Bytes(61, 0x77), 61, 1, 0x2000);
    transmit(kTda);
    EXPECT_EQ(ram.get16(kRda + 14), 0x0043);
    EXPECT_EQ(ram.get16(kRda + 16), 61);
    EXPECT_EQ(ram.get16(kRda + 22), 0x0001) << "sequence: buffer 0, packet 1";
    EXPECT_EQ(packet(kRba + 64, 62), [] {
        Bytes b(61, 0x77);
        b.push_back(0);  // untouched
        return b;
    }());
    // The descriptor reports 61 bytes, but the write address advances by 62 to stay on a word
    // boundary. The pad byte itself is not written.
    EXPECT_EQ(sonic_read(sonic, SONIC_CRBA0), kRba + 64 + 62);
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR),
              SONIC_ISR_PKTRX | SONIC_ISR_TXDN | SONIC_ISR_RDE | SONIC_ISR_RBE);
    // The high byte of RSC counts buffers and the low byte packets within one. Giving up the
    // buffer steps the first and restarts the second.
    EXPECT_EQ(sonic_read(sonic, SONIC_RSC), 0x0100);
    EXPECT_TRUE(log.contains("read RRA with empty resource area (RRP=RWP=$3008)")) << log.text();
}

TEST_F(Sonic, OverlongPacketStaysInsideItsBuffer)
{
    receive_areas();
    // With EOBC at 0 the normal end-of-buffer rule cannot apply, so the buffer is given up here
    // only because the packet does not fit.
    sonic_write(sonic, SONIC_EOBC, 0);
    ram.bytes[kRba + 2 * kRbaWords] = 0xC3;  // just past the buffer
    Bytes big(600, 0x42);
    tx_descriptor(kTda, kData, big, 600, 1);
    transmit(kTda);
    EXPECT_EQ(ram.bytes[kRba + 2 * kRbaWords], 0xC3);
    // 604 bytes meet a buffer of 512: the part that fits is stored, and the rest, FCS bytes
    // included, is dropped.
    EXPECT_EQ(packet(kRba, 2 * kRbaWords), Bytes(2 * kRbaWords, 0x42));
    EXPECT_EQ(ram.get16(kRda), 0xEEEE) << "no descriptor written";
    // The sending side still succeeds, so TXDN is set beside the receive errors.
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR), SONIC_ISR_RBAE | SONIC_ISR_RBE | SONIC_ISR_TXDN);
    EXPECT_TRUE(log.contains("RX 604 bytes exceed the RBA (256 words left): truncated, RBAE"));
    EXPECT_EQ(sonic_read(sonic, SONIC_RSC), 0x0100);
    EXPECT_EQ(ram.stray, 0);

    // Receiver off: looped frames are not received.
    sonic_write(sonic, SONIC_ISR, 0xFFFF);
    sonic_write(sonic, SONIC_CR, 0x04);
    tx_descriptor(kTda, kData, Bytes(60, 1), 60, 1);
    transmit(kTda);
    EXPECT_EQ(sonic_read(sonic, SONIC_ISR), SONIC_ISR_TXDN);
}

TEST_F(Sonic, NoMemoryPortReadsZeroAndSaysSo)
{
    // Without a port reads give 0. Every link then has its end bit clear, and the walk runs until
    // the descriptor limit stops it. In the messages below, $1002 is the config word and $1000 the
    // status word.
    sonic_set_memport(sonic, nullptr);
    sonic_write(sonic, SONIC_CTDA, 0x1000);
    sonic_write(sonic, SONIC_CR, 0x02);
    EXPECT_TRUE(log.contains("DMA read $00001002 with no memory port installed")) << log.text();
    EXPECT_TRUE(log.contains("DMA write $00001000 with no memory port installed")) << log.text();
    EXPECT_TRUE(log.contains("transmit: descriptor list did not terminate (EOL missing)"))
        << "every link read as 0";
}

TEST_F(Sonic, CheckpointRoundTripsAndRefusesDamagedBlocks)
{
    receive_areas();
    // Unmasked before the packet arrives, so that the saved state includes a raised interrupt
    // output.
    sonic_write(sonic, SONIC_IMR, SONIC_ISR_PKTRX);
    tx_descriptor(kTda, kData, Bytes(60, 3), 60, 1);
    transmit(kTda);
    sonic_write(sonic, SONIC_CEP, 5);
    ASSERT_EQ(levels, (std::vector<int>{1}));
    // A checkpoint is two blocks: the device state, named sonic_t, and one unnamed byte with the
    // interrupt level. The same helper saves the original and the restored copy so that they can
    // be compared.
    auto save = [&](sonic_t *s) {
        return tqtest::saved_blocks(
            dir, {{Bytes(SONIC_CHECKPOINT_BYTES), "sonic_t"}, {Bytes(1), nullptr}},
            [&](checkpoint_t *c) { sonic_checkpoint(s, c); });
    };
    std::vector<tqtest::Block> saved = save(sonic);
    EXPECT_EQ(saved[0].bytes[2 * SONIC_TCR], 0x81) << "registers little-endian";
    EXPECT_EQ(saved[0].bytes[2 * SONIC_TCR + 1], 0x01);
    EXPECT_EQ(saved[0].bytes[225], 1) << "receiver enabled";
    // EOBC still has its power-on 760 words, so a single 64-byte packet is enough to use up the
    // buffer.
    EXPECT_EQ(saved[0].bytes[227], 1) << "RBA sequence: the buffer was used up";
    EXPECT_EQ(saved[1].bytes[0], 1) << "IRQ level";

    checkpoint_t *in = tqtest::stream_of(dir, saved);
    ASSERT_NE(in, nullptr);
    sonic_t *copy = sonic_init(in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(save(copy)[0].bytes, saved[0].bytes);
    // 0x08 is the enabled receiver. 0x10 remains from power-on because no test step has written
    // the start bit; the transmit bit has cleared itself.
    EXPECT_EQ(sonic_read(copy, SONIC_CR), 0x0018);
    // Emptied so that the level seen next can come only from installing the callback on the copy.
    levels.clear();
    sonic_set_irq_callback(copy, on_irq, this);
    EXPECT_EQ(levels, (std::vector<int>{1})) << "a restored raised level is passed on";
    sonic_delete(copy);

    std::vector<tqtest::Block> damaged = saved;
    // One byte short is enough to fail the stream. sonic_init still returns a usable device, which
    // the caller has to delete.
    damaged[0].bytes.pop_back();
    in = tqtest::stream_of(dir, damaged);
    ASSERT_NE(in, nullptr);
    copy = sonic_init(in);
    EXPECT_TRUE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(sonic_read(copy, SONIC_CR), 0x0094) << "power-on values, not half a block";
    sonic_delete(copy);
}

// EtherTalk frames the guest sends in loopback, as received into its own
// buffers, read by an independent dissector.
TEST_F(Sonic, LoopedEtherTalkFramesDissectCleanly)
{
    if (!atalktest::have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    receive_areas();
    // Keeps both frames in the one buffer; the default EOBC would give it up after the first.
    sonic_write(sonic, SONIC_EOBC, 0);
    sonic_write(sonic, SONIC_TCR, 0x2000);  // no FCS stand-in bytes
    // Two frames use up both receive descriptors, so a third would need a longer list in
    // receive_areas().
    const Bytes frames[] = {
        elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_PROBE, kGuestStation, 0xFF00, 7, Bytes(6, 0), 0xFF00, 7)),
        elap_frame(kHostStation, kGuestStation, kSnapDdp,
                   ddp_long({.dst_net = 0xFF00, .src_net = 0xFF00}, {1, 'e', 'c', 'h', 'o'})),
    };
    std::string path = dir.file("sonic.pcap");
    atalktest::Pcap pcap(path, atalktest::kPcapEthernet);
    uint32_t at = kRba;
    for (const Bytes &f : frames) {
        tx_descriptor(kTda, kData, f, (unsigned)f.size(), 1, 0x2000);
        transmit(kTda);
        Bytes got = packet(at, f.size());
        EXPECT_EQ(got, f);
        pcap.add(got, 0);
        // The chip's own write address is used instead of adding the frame size, because it rounds
        // odd lengths up.
        at = sonic_read(sonic, SONIC_CRBA0);
    }
    // The capture has to be complete on disk before tshark reads it.
    pcap.close();
    std::vector<std::string> lines =
        atalktest::dissect_file(path, "eth.dst aarp.opcode ddp.type ddp.len _ws.malformed");
    // A column is empty when the frame lacks that field, so an empty last column means nothing was
    // malformed. The DDP length of 18 is the 13-byte long header plus 5 data bytes.
    const std::vector<std::string> want = {
        "09:00:07:ff:ff:ff|3|||",
        "02:00:00:54:51:21||4|18|",
    };
    EXPECT_EQ(lines, want);
}

}  // namespace
