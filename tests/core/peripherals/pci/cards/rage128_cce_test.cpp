// The Rage 128 command processor fed as a driver feeds it: rings and
// indirect buffers in guest memory (fetched by bus mastering, through the
// linear AGP window or the GART) or in VRAM, the PIO FIFO, the microcode
// upload, and the type-3 packets, whose drawing is compared pixel for pixel
// with the reference. Malformed packets must stay inside guest RAM and VRAM:
// guard bytes around every buffer check it.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/peripherals/pci/cards/rage128_cce_block.h"
#include "core/peripherals/pci/cards/rage128_reference.h"
#include "support/zlib_oracle.h"

namespace pci_test {
namespace {

constexpr uint32_t kAgp = 0x2000000;  // card addresses with bit 25 set
constexpr uint32_t kRing = 0x1000;    // guest address of the ring
constexpr uint32_t kRingLog2 = 4;     // 2 << 4 = 32 dwords
constexpr uint32_t kRingDwords = 2u << kRingLog2;
constexpr uint32_t kWriteBack = 0x0F00;
constexpr uint8_t kGuard = 0xA5;

uint32_t pkt0(uint32_t reg, uint32_t count, bool one = false)
{
    return (count - 1) << 16 | reg / 4 | (one ? 0x8000u : 0);
}

uint32_t pkt1(uint32_t reg_a, uint32_t reg_b)
{
    return 0x40000000u | (reg_b / 4) << 11 | reg_a / 4;
}

uint32_t pkt3(uint32_t opcode, uint32_t body)
{
    return 0xC0000000u | (body - 1) << 16 | opcode << 8;
}

constexpr uint32_t kType2 = 0x80000000u;

// A SETTINGS word: the scissor follows, 8-bit pixels, a colour source
// unless told otherwise.
uint32_t settings(uint32_t rop, uint32_t select, uint32_t brush = 13, uint32_t src_type = 3)
{
    return 1u << 3 | brush << 4 | 2u << 8 | src_type << 12 | rop << 16 | select << 24 | 1u << 30;
}

// A bitwise CRC-32 of IEEE 802.3, independent of the engine's.
uint32_t crc32_bitwise(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
    }
    return ~c;
}

// The last four bytes that give the image the wanted CRC-32: the register
// is run backwards from the wanted value through the table.
void forge_crc(uint8_t *image, size_t n, uint32_t wanted)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
        table[i] = c;
    }
    uint32_t state = ~crc32_bitwise(image, n - 4);
    uint32_t reg = ~wanted;
    for (int i = 0; i < 4; i++) {
        uint32_t j = 0;
        while (table[j] >> 24 != reg >> 24)
            j++;
        reg = ((reg ^ table[j]) << 8) | j;
    }
    reg ^= state;
    for (int i = 0; i < 4; i++)
        image[n - 4 + i] = (uint8_t)(reg >> 8 * i);
}

class Rage128Cce : public Rage128Engine {
public:
    void SetUp() override
    {
        Rage128Engine::SetUp();
        bridge.address = type0_config(0x04);
        bridge.write(PCI_CMD_IO_EN | PCI_CMD_MEMORY_EN | BUS_MASTER_EN);
        set(R128_BUS_CNTL, 0);  // bus mastering on
        std::memset(ram(), kGuard, kRam);
    }
    static uint32_t type0_config(int reg) { return pci_test::type0(kDevice, reg); }
    uint8_t *ram() { return memory_buffer_ptr(machine.memory, 0); }
    void poke(uint32_t guest, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            ram()[guest + i] = (uint8_t)(v >> 8 * i);
    }
    uint32_t peek(uint32_t guest)
    {
        return load(std::vector<uint8_t>(ram() + guest, ram() + guest + 4), 0, 4);
    }
    // The ring in guest RAM through the linear AGP window at 0, with the
    // read pointer written back; bus-master mode, not yet running.
    void ring_setup()
    {
        std::memset(ram() + kRing, 0, 4 * kRingDwords);
        set(0x0700, kAgp | kRing);
        set(0x070C, kWriteBack);
        set(0x0704, 2u << 28 | kRingLog2);
        set(0x0710, 0);
    }
    void ring_put(uint32_t at, std::initializer_list<uint32_t> dwords)
    {
        for (uint32_t d : dwords) {
            poke(kRing + 4 * (at % kRingDwords), d);
            at++;
        }
    }
    // Runs packets through the PIO FIFO.
    void pio(const std::vector<uint32_t> &dwords)
    {
        set(0x0704, 1u << 28);
        for (size_t i = 0; i < dwords.size(); i++)
            set(i & 1 ? 0x1004 : 0x1000, dwords[i]);
    }
    bool guards_hold(uint32_t from, uint32_t to)
    {
        for (uint32_t a = 0; a < kRam; a++)
            if ((a < from || a >= to) && (a < kWriteBack || a >= kWriteBack + 4) &&
                ram()[a] != kGuard) {
                ADD_FAILURE() << "guest byte $" << std::hex << a << " is $" << (int)ram()[a];
                return false;
            }
        return true;
    }
};

// ---- Ring, FIFO and indirect buffers --------------------------------------------------

TEST_F(Rage128Cce, TheRingDrainsOnlyInBusMasterModeAndWraps)
{
    tqtest::LogCapture log({"video"}, 2);
    ring_setup();
    ring_put(0, {pkt0(0x1478, 2), 0x11, 0x22, kType2, pkt0(0x147C, 3, true), 1, 2, 3,
                 pkt1(0x1484, 0x1480), 0x44, 0x40, pkt0(0x1000, 2), 7, 8});
    // PIO mode, or the engine not running freely: nothing runs.
    set(0x0704, 1u << 28 | kRingLog2);
    set(0x07FC, 0x40000000);
    set(0x0714, 14);
    set(0x0704, 2u << 28 | kRingLog2);
    set(0x07FC, 0);
    set(0x0714, 14);
    EXPECT_EQ(get(0x0710), 0u);
    EXPECT_EQ(rage128_cce_packets(s), 0u);
    // Bus-master mode with bit 30: a write of $07FC starts the ring.
    set(0x07FC, 0x40000000);
    EXPECT_EQ(get(0x0710), 14u);
    EXPECT_EQ(peek(kWriteBack), 14u) << "the read pointer is written back";
    EXPECT_EQ(get(0x07F0), kAgp + kRing + 14 * 4);
    EXPECT_EQ(get(0x1478), 0x11u);
    EXPECT_EQ(get(0x147C), 0x3u) << "one register takes every dword";
    EXPECT_EQ(get(0x1480), 0x40u);
    EXPECT_EQ(get(0x1484), 0x44u);
    EXPECT_EQ(rage128_cce_packets(s), 4u) << "type 2 is a filler, not a packet";
    EXPECT_TRUE(log.contains("Rage 128 CCE: a packet writes the CCE FIFO ($1000) — dropped"));
    EXPECT_TRUE(log.contains("Rage 128 CCE: a packet writes the CCE FIFO ($1004) — dropped"));
    EXPECT_TRUE(log.contains("Rage 128 CCE: PM4_BUFFER_CNTL mode 2 (bus master), ring 32 dwords"));
    // A write pointer below the read pointer: the ring runs to its end first.
    set(0x0710, 28);
    ring_put(28, {pkt0(0x1478, 3), 0xA1, 0xA2, 0xA3, pkt0(0x1478, 1), 0xB1});
    set(0x0714, 2);
    EXPECT_EQ(get(0x0710), 2u);
    EXPECT_EQ(get(0x1478), 0xB1u);
    EXPECT_EQ(get(0x1480), 0xA3u);
    // Bit 27 stops the write-back.
    poke(kWriteBack, 0);
    set(0x0704, 2u << 28 | 1u << 27 | kRingLog2);
    ring_put(2, {pkt0(0x1478, 1), 0xC1});
    set(0x0714, 4);
    EXPECT_EQ(get(0x1478), 0xC1u);
    EXPECT_EQ(peek(kWriteBack), 0u);
    EXPECT_TRUE(guards_hold(kRing, kRing + 4 * kRingDwords));
}

TEST_F(Rage128Cce, FetchesFailWithoutBusMasteringAndTheRingStalls)
{
    tqtest::LogCapture log({"video"}, 1);
    ring_setup();
    ring_put(0, {pkt0(0x1478, 1), 0x55});
    set(R128_BUS_CNTL, 0x40);
    set(0x07FC, 0x40000000);
    set(0x0714, 2);
    EXPECT_EQ(get(0x0710), 0u);
    EXPECT_TRUE(log.contains("Rage 128 CCE: ring fetch at card address $02001000 failed (bus "
                             "mastering disabled by BUS_CNTL) — the ring stalls"))
        << log.text();
    EXPECT_EQ(peek(kWriteBack), 0xA5A5A5A5u);
    // A ring in VRAM still runs.
    uint32_t at = 0x40000;
    const uint32_t packet[] = {pkt0(0x1478, 1), 0x66};
    std::memcpy(s->vram + at, packet, sizeof packet);  // little-endian host
    set(0x0700, at);
    set(0x0710, 0);
    set(0x0714, 2);
    EXPECT_EQ(get(0x1478), 0x66u);
    EXPECT_EQ(get(0x0710), 2u);
    uint32_t out[2];
    EXPECT_TRUE(rage128_fetch_dwords(s, at, out, 2));
    EXPECT_FALSE(rage128_fetch_dwords(s, s->vram_size - 4, out, 2))
        << "the second dword is past VRAM";
    EXPECT_FALSE(rage128_fetch_dwords(s, kAgp, out, 1));
    // An address in the last bytes of an AGP page still moves on.
    set(R128_BUS_CNTL, 0);
    EXPECT_TRUE(rage128_fetch_dwords(s, kAgp | 0x0FFE, out, 2));
    EXPECT_EQ(out[1], 0x00550000u) << "the bytes at guest $1002, in the ring";
    set(R128_BUS_CNTL, 0x40);
    // Bus mastering on again: the stalled ring in guest memory drains.
    set(R128_BUS_CNTL, 0);
    set(0x0700, kAgp | kRing);
    set(0x0710, 0);
    set(0x0714, 2);
    EXPECT_EQ(get(0x1478), 0x55u);
}

TEST_F(Rage128Cce, ARunawayRingStopsAfterFourLengths)
{
    tqtest::LogCapture log({"video"}, 1);
    ring_setup();
    // Every packet moves the write pointer two packets ahead of itself.
    for (uint32_t p = 0; p < kRingDwords; p += 2)
        ring_put(p, {pkt0(0x0714, 1), (p + 4) % kRingDwords});
    set(0x07FC, 0x40000000);
    set(0x0714, 2);
    EXPECT_TRUE(log.contains("Rage 128 CCE: the ring will not drain — stopped")) << log.text();
    // Two dwords a packet: four ring lengths, and less than a fifth.
    EXPECT_GE(rage128_cce_packets(s), 4u * kRingDwords / 2);
    EXPECT_LT(rage128_cce_packets(s), 5u * kRingDwords / 2);
    EXPECT_TRUE(guards_hold(kRing, kRing + 4 * kRingDwords));
}

TEST_F(Rage128Cce, MalformedPacketsStayInsideTheirBuffers)
{
    tqtest::LogCapture log({"video"}, 3);
    ring_setup();
    // A type-3 packet that claims far more dwords than the ring holds.
    ring_put(0, {pkt3(0x91, 16383)});
    for (uint32_t i = 1; i < kRingDwords; i++)
        ring_put(i, {0x00200020});
    std::vector<uint8_t> m = scribble(4);
    set(0x07FC, 0x40000000);
    set(0x0714, kRingDwords - 1);
    EXPECT_EQ(rage128_cce_packets(s), 0u);
    EXPECT_EQ(differs(m), -1);
    EXPECT_TRUE(guards_hold(kRing, kRing + 4 * kRingDwords));
    // A soft reset of the GUI drops the held packet.
    set(R128_GEN_RESET_CNTL, 1);
    EXPECT_TRUE(log.contains(
        "Rage 128 CCE: SOFT_RESET_GUI drops a packet or host-data operation in flight"));
    set(R128_GEN_RESET_CNTL, 0);
    set(0x0710, 0);
    ring_put(0, {pkt0(0x1478, 1), 0x99});
    set(0x0714, 2);
    EXPECT_EQ(get(0x1478), 0x99u);
    // A host-data bitmap that overruns its packet is cut to it; a rectangle
    // at the end of VRAM writes only VRAM.
    log.clear();
    Op o;
    o.format = 2;
    o.dst_offset = s->vram_size - 64;
    program(o);
    uint32_t g = 1u << 1 | 1u << 3 | 13u << 4 | 2u << 8 | 0xCCu << 16 | 3u << 24 | 1u << 30;
    pio({pkt3(0x94, 11), g, (o.dst_offset >> 5) | (8u << 21), 0, 0x1FFF1FFF, 0, 0xFF, 0x11,
         xy(60, 0), xy(32, 4), 100, 0xFFFFFFFF});
    EXPECT_TRUE(log.contains("Rage 128 CCE: HOSTDATA_BLT bitmap of 100 dwords overruns its packet"))
        << log.text();
    EXPECT_EQ(s->vram[s->vram_size - 1], 0xFF) << log.text();
    // A span group longer than its packet ends the packet; a vertex buffer
    // past guest RAM draws nothing and touches nothing.
    m = scribble(6);
    pio({pkt3(0x98, 8), settings(0xF0, 0), 0, 0x1FFF1FFF, 0x3C, 1, 0x40000000, 1u << 16 | 3,
         xy(1, 9)});
    pio({pkt3(0x1D, 2), 0xFFFF, xy(1, 9)});
    pio({pkt3(0x23, 5), 0x01F00000, 0xFFFF, 0x3FF, 3u << 16 | 2u << 4 | 4, 0});
    EXPECT_EQ(differs(m), -1);
    EXPECT_TRUE(guards_hold(kRing, kRing + 4 * kRingDwords));
    // Unknown opcodes: a status line once per reset, the body every time.
    testing::internal::CaptureStdout();
    pio({pkt3(0x7E, 2), 1, 2, pkt3(0x7E, 1), 3});
    std::string out = testing::internal::GetCapturedStdout();
    const std::string note = "Rage 128 CCE: type-3 opcode $7E (unknown) is not executed — skipped";
    EXPECT_NE(out.find(note), std::string::npos) << out;
    EXPECT_EQ(out.find(note, out.find(note) + 1), std::string::npos);
    EXPECT_TRUE(
        log.contains("Rage 128 CCE: opcode $7E body (2 dwords): 00000001 00000002 00000000"));
    EXPECT_TRUE(log.contains("Rage 128 CCE: opcode $7E body (1 dwords): 00000003"));
    card->ops->reset(card, &machine);
    set(R128_BUS_CNTL, 0);
    testing::internal::CaptureStdout();
    pio({pkt3(0x7E, 1), 3, pkt3(0x93, 1), 0, pkt3(0x2C, 1), 0, pkt3(0x96, 1), 0});
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(note), std::string::npos) << "re-armed by the reset";
    EXPECT_NE(out.find("$93 (SMALL_TEXT)"), std::string::npos);
    EXPECT_NE(out.find("$2C (LOAD_PALETTE (scaler palette))"), std::string::npos);
    EXPECT_NE(out.find("$96 (scaler)"), std::string::npos);
}

TEST_F(Rage128Cce, IndirectBuffersRunThroughTheGart)
{
    tqtest::LogCapture log({"video"}, 2);
    // The GART table at $8000; AGP page 3 maps to guest page $3000.
    set(0x017C, 0x8000);
    poke(0x800C, 0x3000 | 0x7);
    const uint32_t packets[] = {pkt0(0x1478, 2), 0x1234, 0x5678, pkt0(0x073C, 1), 3};
    for (uint32_t i = 0; i < 5; i++)
        poke(0x3100 + 4 * i, packets[i]);
    set(0x0738, 0x3100);
    set(0x073C, 5);
    EXPECT_EQ(get(0x1478), 0x1234u);
    EXPECT_EQ(get(0x147C), 0x5678u);
    EXPECT_TRUE(log.contains("Rage 128 CCE: the indirect buffer calls itself — ignored"));
    uint32_t out[2];
    EXPECT_TRUE(rage128_fetch_dwords(s, kAgp | 0x3104, out, 2));
    EXPECT_EQ(out[0], 0x1234u);
    // A buffer ending inside a packet drops it.
    uint64_t before = rage128_cce_packets(s);
    set(0x073C, 2);
    EXPECT_EQ(rage128_cce_packets(s), before);
    EXPECT_TRUE(
        log.contains("Rage 128 CCE: the indirect buffer ends inside a packet (2 of 3 dwords)"));
    // Bus mastering off: the fetch fails.
    set(R128_BUS_CNTL, 0x40);
    set(0x073C, 3);
    EXPECT_TRUE(
        log.contains("Rage 128 CCE: indirect-buffer fetch at card address $02003100 failed"));
    // The linear window maps AGP space at the AGP base.
    set(R128_BUS_CNTL, 0);
    set(0x017C, 1);
    set(0x0170, 0);
    EXPECT_TRUE(rage128_fetch_dwords(s, kAgp | 0x3104, out, 1));
    EXPECT_EQ(out[0], 0x1234u);
}

TEST_F(Rage128Cce, FifoStatusPioDropsAndMicrocode)
{
    tqtest::LogCapture log({"video"}, 1);
    const uint32_t free_entries[16] = {192, 192, 192, 128, 128, 64,  64,  64,
                                       64,  192, 192, 192, 192, 192, 192, 64};
    for (uint32_t mode = 0; mode < 16; mode++) {
        set(0x0704, mode << 28);
        EXPECT_EQ(get(0x07B8), free_entries[mode]) << mode;
    }
    // FIFO writes outside a PIO mode are dropped, the first one said.
    set(0x0704, 2u << 28);
    set(0x1000, pkt0(0x1478, 1));
    set(0x1004, 5);
    EXPECT_EQ(rage128_cce_packets(s), 0u);
    EXPECT_TRUE(log.contains("Rage 128 CCE: PIO FIFO write in PM4 mode 2 — dropped"));
    size_t said = log.lines().size();
    set(0x1000, 0);
    EXPECT_EQ(log.lines().size(), said);
    // An upload of 256 entries identifies the image by its CRC-32 once.
    std::vector<uint8_t> image(2048);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (uint8_t)(i * 131 + 7);
    auto word = [&](size_t at) {
        return (uint32_t)image[at] << 24 | image[at + 1] << 16 | image[at + 2] << 8 | image[at + 3];
    };
    auto upload = [&] {
        set(0x07D4, 0);
        for (uint32_t i = 0; i < 256; i++) {
            set(0x07DC, word(8 * i));
            set(0x07E0, word(8 * i + 4));
        }
    };
    // The forged image carries the known CRC; Python's zlib confirms both.
    std::vector<uint8_t> known = image;
    forge_crc(known.data(), known.size(), 0xFB2E59A2);
    uint32_t crcs[2] = {crc32_bitwise(image.data(), image.size()),
                        crc32_bitwise(known.data(), known.size())};
    if (tqtest::ZlibOracle::available()) {
        tqtest::ZlibOracle oracle;
        oracle.add("checksums", image);
        oracle.add("checksums", known);
        std::string error;
        ASSERT_TRUE(oracle.run(&error)) << error;
        for (size_t i = 0; i < 2; i++) {
            std::istringstream answer(oracle.answer(i));
            std::string ok, crc;
            answer >> ok >> crc;
            ASSERT_EQ(ok, "ok") << oracle.answer(i);
            crcs[i] = (uint32_t)std::stoul(crc, nullptr, 16);
        }
    }
    ASSERT_EQ(crcs[1], 0xFB2E59A2u);
    upload();
    char text[160];
    std::snprintf(text, sizeof text,
                  "Rage 128 CCE: microcode uploaded — not the known image (CRC $%08X); packets "
                  "still run natively",
                  crcs[0]);
    EXPECT_TRUE(log.contains(text)) << log.text();
    int identified = 0;
    for (const std::string &line : log.lines())
        identified += line.find("microcode uploaded") != std::string::npos;
    EXPECT_EQ(identified, 1) << "once, on the 256th low word";
    EXPECT_STREQ(rage128_microcode_state_name(s), "unknown");
    set(0x07D8, 255);
    EXPECT_EQ(get(0x07DC), word(8 * 255));
    EXPECT_EQ(get(0x07E0), word(8 * 255 + 4));
    EXPECT_EQ(get(0x07D8), 0u) << "the read address advances and wraps";
    EXPECT_EQ(get(0x07E0), word(4));
    image = known;
    upload();
    EXPECT_STREQ(rage128_microcode_state_name(s), "known");
    EXPECT_TRUE(log.contains("Rage 128 CCE: microcode uploaded — ATI's published Rage 128 image "
                             "(CRC $FB2E59A2)"));
    card->ops->reset(card, &machine);
    EXPECT_STREQ(rage128_microcode_state_name(s), "none");
}

TEST_F(Rage128Cce, AHeldPacketAndAHostDataTransferSurviveACheckpoint)
{
    Op o;
    o.format = 2;
    o.select = 3;
    o.x = 1, o.y = 1, o.w = 2, o.h = 1;
    draw(o);
    pio({pkt0(0x1478, 2), 0x11});
    ASSERT_TRUE(restore(save()));
    set(0x1000, 0x22);
    EXPECT_EQ(get(0x1478), 0x11u);
    EXPECT_EQ(get(0x147C), 0x22u);
    EXPECT_EQ(rage128_cce_packets(s), 1u);
    set(0x17C0, 0x0000BBAA);
    EXPECT_EQ(s->vram[0x1000 + 64 + 1], 0xAA);
    EXPECT_EQ(s->vram[0x1000 + 64 + 2], 0xBB);
    EXPECT_FALSE(rage128_hostdata_pending(s));
}

TEST_F(Rage128Cce, ACheckpointWithItsIndexesOutOfRangeIsRefused)
{
    using namespace rage128_cce_block;
    struct Case {
        const char *what;
        size_t at;
        uint32_t value, count;
    };
    const Case cases[] = {
        {"microcode write address", MICRO_WADDR, 0x100, 0},
        {"microcode read address", MICRO_RADDR, 0x80000000u, 0},
        {"ring packet longer than its assembler", RING_ASSEMBLER + ASM_EXPECTED, 16386, 1},
        {"ring dwords past the packet", RING_ASSEMBLER + ASM_EXPECTED, 3, 3},
        {"indirect-buffer dwords past the packet", IB_ASSEMBLER + ASM_EXPECTED, 5, 0x40000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rage128_cce_clear(s);
        put32(s->cce, c.at, c.value);
        if (c.at != MICRO_WADDR && c.at != MICRO_RADDR)
            put32(s->cce, c.at - ASM_EXPECTED + ASM_COUNT, c.count);
        tqtest::LogCapture log({"video"}, 0);
        EXPECT_FALSE(restore(save()));
        EXPECT_TRUE(log.contains("the checkpoint's command-processor block is out of range"))
            << log.text();
        // Whatever the card kept, feeding it stays inside its block.
        set(0x07D4, 0);
        set(0x07DC, 1);
        set(0x07E0, 2);
        get(0x07E0);
        pio({pkt0(0x1478, 1), 0x11});
        EXPECT_EQ(get(0x1478), 0x11u);
    }
    rage128_cce_clear(s);
    put32(s->cce, RING_ASSEMBLER + ASM_EXPECTED, 3);
    put32(s->cce, RING_ASSEMBLER + ASM_COUNT, 2);
    EXPECT_TRUE(restore(save())) << "a packet one dword short is held, not refused";
}

// ---- Type-3 packets -------------------------------------------------------------------

TEST_F(Rage128Cce, SettingsTakeTheDwordsOfTheirBrushKind)
{
    struct Case {
        uint32_t kind, type, dwords;
    };
    const Case cases[] = {
        {0, 2, 4},  {1, 2, 3},   {2, 2, 3},   {3, 2, 2},   {6, 2, 3},  {7, 2, 2},  {8, 2, 34},
        {9, 2, 33}, {10, 3, 32}, {10, 6, 64}, {10, 7, 16}, {10, 9, 0}, {11, 2, 2}, {12, 4, 4},
        {11, 5, 6}, {12, 6, 8},  {11, 8, 0},  {13, 2, 1},  {14, 2, 0}, {15, 6, 0},
    };
    std::vector<uint32_t> body(100, 0x01020304);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " type " << c.type);
        body[0] = c.kind << 4 | c.type << 8;
        EXPECT_EQ(rage128_cce_settings(s, body.data(), 100), 1 + c.dwords);
        body[0] |= 0x8000000Fu;  // every optional field
        EXPECT_EQ(rage128_cce_settings(s, body.data(), 100), 1 + 5 + c.dwords + 1);
        EXPECT_EQ(rage128_cce_settings(s, body.data(), 5 + c.dwords + 1), 0u);
    }
    EXPECT_EQ(rage128_cce_settings(s, body.data(), 0), 0u);
    body[0] = 13u << 4 | 0x0F;
    body[1] = 0x00200010;             // source pitch-offset
    body[2] = 0x00400008 | 3u << 21;  // destination
    body[3] = 0x00300050;
    body[4] = 0x00010002;
    body[5] = 0x00700060;
    body[6] = 0xABCDEF;  // foreground
    rage128_cce_settings(s, body.data(), 7);
    EXPECT_EQ(get(0x15AC), 0x200u);
    EXPECT_EQ(get(0x1404), 0x100u);
    EXPECT_EQ(get(0x1408), 3u);
    EXPECT_EQ(get(0x1654), 0x50u);
    EXPECT_EQ(get(0x1640), 2u);
    EXPECT_EQ(get(0x1648), 1u);
    EXPECT_EQ(get(0x164C), 0x70u);
    EXPECT_EQ(get(0x147C), 0xABCDEFu);
}

TEST_F(Rage128Cce, PaintBlitAndSpanPacketsDrawAsTheReference)
{
    std::vector<uint8_t> m = scribble(11);
    Op o;
    o.format = 2;
    o.dst_offset = o.src_offset = 0;
    o.rop = 0xF0;
    o.brush_fg = 0x3C;
    program(o);
    set(0x16E0, 0);
    set(0x16E4, 8);                  // the default pitch: 64 pixels
    uint32_t g = settings(0xF0, 0);  // with the scissor and a solid brush
    // PAINT_MULTI: (a, b) corners; a pair with b left of a draws nothing.
    pio({pkt3(0x91, 8), g, 0, 0x1FFF1FFF, 0x3C, xy(2, 3), xy(9, 7), xy(9, 1), xy(4, 6)});
    o.x = 2, o.y = 3, o.w = 7, o.h = 4;
    ref_rect(o, m);
    EXPECT_EQ(differs(m), -1);
    // BITBLT_MULTI (points and sizes: x high, y low): a destination below
    // and right of its source starts at the far corner, a move.
    for (uint32_t opcode : {0x92u, 0x9Bu}) {
        pio({pkt3(opcode, 10), settings(0xCC, 2, 14), 0, 0x1FFF1FFF, xy(5, 4), xy(7, 6), xy(6, 5),
             xy(0, 0), xy(1, 1), 0x00050000, 0x00010001});
        Op b = o;
        b.rop = 0xCC;
        b.xdir = b.ydir = -1;
        b.sx = 4 + 5 - 1, b.sy = 5 + 6 - 1, b.x = 6 + 5 - 1, b.y = 7 + 6 - 1, b.w = 5, b.h = 6;
        ref_rect(b, m);
        EXPECT_EQ(differs(m), -1) << std::hex << opcode;
        EXPECT_EQ(get(0x16C0) & 7, 3u);
    }
    // A source right of and below its destination: both directions forward.
    pio({pkt3(0x92, 6), settings(0x66, 2, 14), 0, 0x1FFF1FFF, xy(20, 20), xy(10, 12), xy(5, 3)});
    Op f = o;
    f.rop = 0x66;
    f.sx = 20, f.sy = 20, f.x = 12, f.y = 10, f.w = 3, f.h = 5;
    ref_rect(f, m);
    EXPECT_EQ(differs(m), -1);
    // POLYSCANLINES: a group of two spans on row 30 (height 1), an empty
    // group, then the end mark.
    pio({pkt3(0x98, 13), g, 0, 0x1FFF1FFF, 0x3C, 3, 2, 1u << 16 | 30, xy(3, 9), xy(20, 12), 0, 0,
         0xFFFFFFFF, xy(0, 40)});
    Op sp = o;
    sp.y = 30, sp.h = 1, sp.x = 3, sp.w = 6;
    ref_rect(sp, m);
    EXPECT_EQ(differs(m), -1);
    // $1D spans on a row; $9A and $9C register pairs.
    pio({pkt3(0x1D, 3), 1u << 16 | 33, (12u << 16) | 4, (2u << 16) | 5});
    Op r = o;
    r.y = 33, r.h = 1, r.x = 4, r.w = 8;
    ref_rect(r, m);
    EXPECT_EQ(differs(m), -1);
    pio({pkt3(0x9A, 6), g, 0, 0x1FFF1FFF, 0x3C, xy(41, 40), xy(3, 2)});
    Op q = o;
    q.x = 40, q.y = 41, q.w = 2, q.h = 3;
    ref_rect(q, m);
    EXPECT_EQ(differs(m), -1);
    pio({pkt3(0x9C, 9), settings(0xCC, 2, 14), 0, 0x1FFF1FFF, 0x00000500, 0x11, 0x22, xy(1, 2),
         xy(44, 45), xy(2, 2)});
    EXPECT_EQ(get(0x15C0), 0x500u);
    EXPECT_EQ(get(0x15C8), 0x22u);
    Op c = o;
    c.rop = 0xCC, c.sx = 1, c.sy = 2, c.x = 44, c.y = 45, c.w = 2, c.h = 2;
    c.cmp_cntl = 0x500, c.cmp_src = 0x11, c.cmp_dst = 0x22;
    ref_rect(c, m);
    EXPECT_EQ(differs(m), -1);
    set(0x15C0, 0);
    // HOSTDATA_BLT: mono, opaque, MSB first.
    pio({pkt3(0x94, 9), settings(0xCC, 3, 14, 0), 0, 0x1FFF1FFF, 0xE1, 0x1E, xy(50, 2), xy(8, 2), 1,
         0x0000A5FF});
    Op h = o;
    h.rop = 0xCC;
    const uint8_t bytes[2] = {0xFF, 0xA5};
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 8; col++) {
            bool set = bytes[row] >> (7 - col) & 1;
            ref_pixel(h, m, 50 + col, 2 + row, set ? 0xE1 : 0x1E, true);
        }
    EXPECT_EQ(differs(m), -1);
    // $19: a point, a size and host data, with the state the last SETTINGS left.
    pio({pkt3(0x19, 3), xy(52, 5), xy(8, 1), 0x000000F0});
    for (int col = 0; col < 8; col++)
        ref_pixel(h, m, 52 + col, 5, col < 4 ? 0xE1 : 0x1E, true);
    EXPECT_EQ(differs(m), -1);
    // $1E sets the scissor; $10, $1F and $2D draw nothing.
    pio({pkt3(0x1E, 2), xy(1, 2), xy(30, 40), pkt3(0x10, 1), 0, pkt3(0x1F, 1), 1, pkt3(0x2D, 1),
         0});
    EXPECT_EQ(get(0x1640), 1u);
    EXPECT_EQ(get(0x1648), 2u);
    EXPECT_EQ(get(0x1644), 30u);
    EXPECT_EQ(get(0x164C), 40u);
    EXPECT_EQ(differs(m), -1);
    // SETTINGS cut short writes what it could and says so.
    tqtest::LogCapture log({"video"}, 2);
    pio({pkt3(0x91, 1), g | 1});
    EXPECT_TRUE(log.contains(
        "Rage 128 CCE: type-3 opcode $91: packet of 1 dwords is too short for its SETTINGS"));
    pio({pkt3(0x23, 3), 0, 0, 0});
    EXPECT_TRUE(log.contains(
        "Rage 128 CCE: type-3 opcode $23: packet of 3 dwords is too short for its SETTINGS"));
}

TEST_F(Rage128Cce, PolylinesDrawTheirSegmentsAsTheReference)
{
    for (bool last : {false, true}) {
        std::vector<uint8_t> m = scribble(last);
        Op o;
        o.format = 2;
        o.dst_offset = 0;
        o.rop = 0x66;
        o.src_fg = 0x5A;
        program(o);
        set(0x16E4, 8);
        set(0x15D8, 0x5A);
        set(0x16C0, last ? 0x20u : 0);
        // The SETTINGS word resets the drawing control's low bits only.
        const int32_t pts[3][2] = {{3, 4}, {20, 9}, {14, 30}};
        pio({pkt3(0x95, 5), settings(0x66, 0) & ~0x8u, 0x5A, xy(3, 4), xy(20, 9), xy(14, 30)});
        for (int k = 0; k < 2; k++) {
            int32_t dx = pts[k + 1][0] - pts[k][0], dy = pts[k + 1][1] - pts[k][1];
            int32_t adx = std::abs(dx), ady = std::abs(dy);
            int32_t major = std::max(adx, ady), minor = std::min(adx, ady);
            Op l = o;
            l.xdir = dx >= 0 ? 1 : -1;
            l.ydir = dy >= 0 ? 1 : -1;
            int32_t ex, ey, ee;
            ref_line(l, m, pts[k][0], pts[k][1], 2 * minor - major, 2 * minor, 2 * (minor - major),
                     ady > adx, 0, (uint32_t)major + (k == 1 && last), &ex, &ey, &ee);
        }
        EXPECT_EQ(differs(m), -1) << last;
        EXPECT_EQ(get(0x16C0) >> 5 & 1, last ? 1u : 0u);
    }
}

// ---- 3D primitives --------------------------------------------------------------------

TEST_F(Rage128Cce, PrimitivePacketsCollectTheirVertices)
{
    tqtest::LogCapture log({"video"}, 4);
    // Inline: three named, two held; a walk other than 3 is noted.
    pio({pkt3(0x25, 8), 0, 3u << 16 | 2u << 4 | 4, 1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(
        log.contains("Rage 128 CCE: 3D_RNDR_GEN_PRIM with walk 2 — its vertices read inline"));
    EXPECT_TRUE(
        log.contains("Rage 128 CCE: 3D_RNDR_GEN_PRIM names 3 vertices, the packet holds 2"));
    EXPECT_TRUE(log.contains("Rage 128 CCE: 3D prim 4, 2 inline vertices of 3 dwords"));
    // A vertex buffer of 4 vertices at AGP $5000 (guest $5000); the count
    // field asks for more than the two index dwords hold.
    for (uint32_t i = 0; i < 12; i++)
        poke(0x5000 + 4 * i, 0x3F800000 + i);
    log.clear();
    pio({pkt3(0x23, 6), 0x5000, 4, 0, 9u << 16 | 1u << 4 | 5, 0x00010003, 0x00040002});
    EXPECT_TRUE(log.contains("Rage 128 CCE: vertex 4 is past the list's 4")) << log.text();
    EXPECT_TRUE(
        log.contains("Rage 128 CCE: 3D prim 5, 3 indexed vertices of 3 dwords at $02005000"));
    // The remembered buffer serves the next $2E with its own indices.
    log.clear();
    pio({pkt3(0x2E, 1), 0x00020001});
    EXPECT_TRUE(
        log.contains("Rage 128 CCE: 3D prim 5, 2 indexed vertices of 3 dwords at $02005000"))
        << log.text();
    // A listed walk; a vertex fetch that fails ends the list.
    log.clear();
    set(R128_BUS_CNTL, 0x40);
    pio({pkt3(0x23, 4), 0x5000, 4, 0, 3u << 16 | 2u << 4 | 6});
    EXPECT_TRUE(log.contains("Rage 128 CCE: vertex fetch at card address $02005000 failed"));
    EXPECT_TRUE(
        log.contains("Rage 128 CCE: 3D prim 6, 0 listed vertices of 3 dwords at $02005000"));
    EXPECT_TRUE(guards_hold(0x5000, 0x5030));
}

}  // namespace
}  // namespace pci_test
