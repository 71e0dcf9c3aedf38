// The SCC IOP as the guest's ROM and drivers meet it: firmware download
// through the data register, the run bit, the kernel's driver allocation,
// serial drivers that reach the SCC, LocalTalk frames through the port
// override, and the checkpoint block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chips/iop.h"
#include "core/peripherals/serial/scc.h"
#include "core/peripherals/serial/scc_ports.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/test_cpu.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// Host window offsets.
constexpr uint32_t kAddrHi = 0, kAddrLo = 2, kControl = 4, kData = 8;

// A serial driver as a ROM downloads it: 6502 code that polls the read
// mailbox and echoes its buffer. Only its bytes matter here (the download
// extent and the firmware hash); the IOP's firmware is not executed.
const std::vector<uint8_t> kEchoDriver = {
    0xA9, 0xFF,        // LDA #$FF
    0x8D, 0x1F, 0x03,  // STA $031F      IOPAliveAddr
    0xAD, 0x02, 0x02,  // loop: LDA $0202  XmtMsg[2] state
    0xF0, 0xFB,        // BEQ loop
    0xA2, 0x00,        // LDX #0
    0xBD, 0x00, 0x68,  // copy: LDA $6800,X
    0x8D, 0x00, 0x68,  // STA $6800   the SCC data register through the bus
    0xE8,              // INX
    0xD0, 0xF7,        // BNE copy
    0x4C, 0x05, 0x70,  // JMP loop
};

// A LocalTalk driver download: its name block is what marks it.
std::vector<uint8_t> localtalk_driver()
{
    std::vector<uint8_t> d = {0x78, 0xD8};  // SEI; CLD
    const char name[] = "LocalTalk";
    d.insert(d.end(), name, name + 9);
    d.push_back(0x60);  // RTS
    return d;
}

class SccIop : public ::testing::Test {
protected:
    sched_test::TestCpu cpu;
    sched_test::SchedulerPtr sched;
    scc_t *scc = nullptr;
    iop_t *iop = nullptr;
    std::vector<int> levels;
    std::vector<std::vector<uint8_t>> sent;     // frames through the transmit hook
    std::vector<std::vector<uint8_t>> answers;  // what the host node answers next
    tqtest::LogCapture log{{"scc", "iop", "iop_scc", "ckpt"}, 4};

    static void on_irq(void *user, int level)
    {
        static_cast<SccIop *>(user)->levels.push_back(level);
    }
    static void on_scc_irq(void *, int) {}
    static void on_frame(void *user, const uint8_t *frame, size_t length)
    {
        auto *t = static_cast<SccIop *>(user);
        t->sent.emplace_back(frame, frame + length);
        if (!t->answers.empty()) {
            const std::vector<uint8_t> a = t->answers.front();
            t->answers.erase(t->answers.begin());
            scc_sdlc_send(t->scc, a.data(), a.size());
        }
    }

    void SetUp() override
    {
        sched = sched_test::make_scheduler(cpu);
        scc = scc_init(nullptr, sched.get(), on_scc_irq, this, nullptr);
        ASSERT_NE(scc, nullptr);
        scc_set_sdlc_tx_hook(scc, on_frame, this);
        iop = iop_init(IOP_KIND_SCC, scc_memory_ops(), scc, on_irq, this, sched.get(), nullptr);
        ASSERT_NE(iop, nullptr);
    }
    void TearDown() override
    {
        iop_free(iop);
        scc_free(scc);
        sched.reset();
    }

    uint8_t rd(uint32_t o) { return iop_memory_ops(iop)->read8(iop, o); }
    void wr(uint32_t o, uint8_t v) { iop_memory_ops(iop)->write8(iop, o, v); }
    void seek(uint16_t a)
    {
        wr(kAddrHi, (uint8_t)(a >> 8));
        wr(kAddrLo, (uint8_t)a);
    }
    void poke(uint16_t a, const std::vector<uint8_t> &bytes)
    {
        seek(a);
        for (uint8_t b : bytes)
            wr(kData, b);
    }
    std::vector<uint8_t> peek(uint16_t a, size_t n)
    {
        seek(a);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; i++)
            out.push_back(rd(kData));
        return out;
    }
    // The ROM's sequence: auto-increment on, download, run.
    void boot(const std::vector<uint8_t> &firmware = kEchoDriver)
    {
        wr(kControl, IOP_CTL_AUTOINC);
        poke(0x7000, firmware);
        wr(kControl, IOP_CTL_AUTOINC | IOP_CTL_RUN);
    }
    // A host-to-IOP message: buffer, state new, host interrupt; the result
    // interrupt is acknowledged afterwards. Returns the message buffer.
    std::vector<uint8_t> send(int n, const std::vector<uint8_t> &bytes)
    {
        poke((uint16_t)(0x200 + 32 * n), bytes);
        poke((uint16_t)(0x200 + n), {IOP_MSG_NEW});
        wr(kControl, IOP_CTL_BYPASS | IOP_CTL_AUTOINC | IOP_CTL_RUN | IOP_CTL_HOST_IRQ);
        return peek((uint16_t)(0x200 + 32 * n), 32);
    }
    uint8_t state(uint16_t a) { return iop->s.ram[a]; }
    void ack(uint8_t bits)
    {
        wr(kControl, (uint8_t)(IOP_CTL_BYPASS | IOP_CTL_AUTOINC | IOP_CTL_RUN | bits));
    }
    // Releases the kernel the firmware owns after start, as the IOP Manager does.
    void take_kernel() { ASSERT_EQ(send(1, {4, 0, 0xFF})[0], 0); }
    void allocate(uint8_t d, uint8_t client = 0x11) { ASSERT_EQ(send(1, {1, d, client})[0], 0); }
};

TEST_F(SccIop, ControlRegisterAndRamWindow)
{
    EXPECT_EQ(rd(kControl), 0x80);
    boot();
    EXPECT_EQ(rd(kControl), 0x80 | IOP_CTL_AUTOINC | IOP_CTL_RUN | IOP_CTL_BYPASS);
    wr(kControl, IOP_CTL_AUTOINC | IOP_CTL_RUN);  // already running: no second start
    int starts = 0;
    for (const std::string &l : log.lines())
        starts += l.find("SCC IOP firmware loaded (fnv1a=$") != std::string::npos;
    EXPECT_EQ(starts, 1) << log.text();
    EXPECT_TRUE(log.contains("SCC IOP: firmware started, bypass mode enabled"));
    EXPECT_EQ(rd(kControl), 0x80 | IOP_CTL_AUTOINC | IOP_CTL_RUN);  // bits 0-2 are written
    EXPECT_EQ(peek(0x200, 4), (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_EQ(rd(kAddrHi), 0x02);
    EXPECT_EQ(rd(kAddrLo), 0x04);
    EXPECT_EQ(state(IOP_ALIVE_ADDR), 0xFF);
    // A peek neither advances nor changes anything.
    EXPECT_EQ(iop_memory_ops(iop)->peek8(iop, kData), 0);
    EXPECT_EQ(rd(kAddrLo), 0x04);
    // 16- and 32-bit accesses are big-endian byte sequences: the data
    // register at offsets 8-11 gives four consecutive RAM bytes.
    seek(0x7000);
    EXPECT_EQ(iop_memory_ops(iop)->read32(iop, kData), 0xA9FF8D1Fu);
    iop_memory_ops(iop)->write16(iop, kAddrLo, 0x1234);  // offsets 2 and 3: both the low byte
    EXPECT_EQ(rd(kAddrLo), 0x34);
    EXPECT_EQ(rd(kAddrHi), 0x70);
    // Writing the mailbox state bytes is logged.
    poke(0x203, {0});
    EXPECT_TRUE(log.contains("SCC IOP ram[$0203] := $00 (mailbox state)")) << log.text();
}

TEST_F(SccIop, InterruptBitsAndLine)
{
    boot();
    EXPECT_TRUE(iop_post_rcv(iop, 3, (const uint8_t *)"hi", 2, false));
    EXPECT_EQ(state(0x303), IOP_MSG_NEW);
    EXPECT_EQ(state(0x360), 'h');
    EXPECT_EQ(iop->s.line, 1);
    iop_complete_xmt(iop, 2);
    EXPECT_EQ(state(0x202), IOP_MSG_DONE);
    iop_post_rcv(iop, 5, nullptr, 0, true);
    EXPECT_EQ(levels, (std::vector<int>{1}));  // raised once
    ack(IOP_CTL_IRQ0);
    EXPECT_EQ(iop->s.line, 1);  // bit 5 still set
    ack(IOP_CTL_IRQ1);
    EXPECT_EQ(levels, (std::vector<int>{1, 0}));
    for (int n : {0, 8, -1})
        EXPECT_FALSE(iop_post_rcv(iop, n, nullptr, 0, false)) << n;
    // Stopping the IOP clears the interrupt bits and the line.
    iop_post_rcv(iop, 1, nullptr, 0, false);
    wr(kControl, 0);
    EXPECT_EQ(rd(kControl), 0x80);
    EXPECT_EQ(levels.back(), 0);
    iop_post_rcv(iop, 1, nullptr, 0, false);
    iop_reset(iop);
    EXPECT_EQ(levels.back(), 0);
    EXPECT_EQ(rd(kControl), 0x80);
}

TEST_F(SccIop, BypassReachesTheScc)
{
    // WR12 of channel A through the bypass pair $22/$23, read back as RR12.
    wr(0x22, 12);
    wr(0x22, 0x5A);
    wr(0x23, 12);
    EXPECT_EQ(rd(0x22), 0x5A);
    EXPECT_EQ(rd(0x20), scc_read(scc, 0));
    EXPECT_EQ(rd(0x30), 0xFF);  // outside the SCC's registers
    wr(0x30, 0x12);             // ignored
}

TEST_F(SccIop, KernelAllocation)
{
    boot();
    // The firmware owns the kernel after start.
    std::vector<uint8_t> m = send(1, {1, 1, 0x11});
    EXPECT_EQ(m[0], 0xFC);
    EXPECT_EQ(m[1], 0xFF);
    EXPECT_EQ(send(1, {4, 0, 0x22})[0], 0xFA);  // not the owner
    take_kernel();
    m = send(1, {1, 1, 0x11});
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[2], 0x56);
    EXPECT_EQ(m[3], 0xA9);
    EXPECT_EQ(state(0x201), IOP_MSG_DONE);
    m = send(1, {1, 1, 0x22});
    EXPECT_EQ(m[0], 0xFD);
    EXPECT_EQ(m[1], 0x11);
    m = send(1, {1, 0, 0x22});
    EXPECT_EQ(m[2], 0x2D);
    EXPECT_EQ(m[3], 0x54);
    struct Case {
        std::vector<uint8_t> req;
        uint8_t result, b1, b2;
    } cases[] = {
        {{1, 2, 0x33}, 0xFF, 0, 0},                                    // no channel 2
        {{9, 0, 0x33}, 0xFE, 0, 0},                                    // unknown request
        {{4, 1, 0x33}, 0xFD, 0x22, 0x11},                              // channels are owned
        {{6, 0, 0x33}, 0, 0, 0x33},       {{2, 1, 0x11}, 0, 0, 0x11},  // deallocate B
        {{3, 1, 0x11}, 0xFB, 0, 0x11},                                 // install without an owner
    };
    for (const Case &c : cases) {
        m = send(1, c.req);
        EXPECT_EQ(m[0], c.result) << (int)c.req[0];
        EXPECT_EQ(m[1], c.b1) << (int)c.req[0];
        EXPECT_EQ(m[2], c.b2) << (int)c.req[0];
    }
    EXPECT_TRUE(log.contains("SCC IOP: kernel cmd $01 drv 1 client $11 -> $00")) << log.text();
}

TEST_F(SccIop, SerialDriverEchoesThroughTheScc)
{
    boot();
    take_kernel();
    allocate(0);
    ASSERT_EQ(send(1, {3, 0, 0x11})[0], 0);  // nothing downloaded: buffer at $6800
    EXPECT_EQ(iop->s.scc.kind[0], 1);
    EXPECT_EQ(peek(0x6900, 7), (std::vector<uint8_t>{0xFF, 0, 0, 0, 0, 0, 0}));
    // Writes and reads fail while closed.
    EXPECT_EQ(send(3, {0, 0, 0, 0, 0, 3})[0], 0xFF);
    EXPECT_EQ(send(2, {0})[0], 0xFF);
    std::vector<uint8_t> m = send(4, {0, 1});
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ((std::vector<uint8_t>(m.begin() + 8, m.begin() + 14)),
              (std::vector<uint8_t>{0x68, 0x00, 1, 0, 0x69, 0x00}));
    poke(0x6800, {'e', 'c', 'h', 'o'});
    EXPECT_EQ(send(3, {0, 0, 0, 0, 0, 4})[0], 0);
    ASSERT_EQ(scc->capture[SCC_CHANNEL_A].length, 4u);
    EXPECT_EQ(std::memcmp(scc->capture[SCC_CHANNEL_A].data, "echo", 4), 0);
    // A length past the buffer is cut to 256 bytes.
    send(3, {0, 0, 0, 0, 0x10, 0x00});
    EXPECT_EQ(scc->capture[SCC_CHANNEL_A].length, 4u + 256u);
    // A read stays pending until the driver closes.
    send(2, {0x77});
    EXPECT_EQ(state(0x202), IOP_MSG_BUSY);
    EXPECT_EQ(send(4, {0, 2})[0], 0);
    EXPECT_EQ(state(0x202), IOP_MSG_DONE);
    EXPECT_EQ(state(0x240), 0);
    EXPECT_TRUE(log.contains("SCC IOP: serial driver A closed"));
    // Channel B has no driver.
    EXPECT_EQ(send(6, {0, 1})[0], 0xFB);
}

TEST_F(SccIop, InstallPicksTheDriverFromTheDownload)
{
    boot();
    take_kernel();
    for (uint8_t d : {0, 1}) {
        allocate(d);
        poke(0x7400, localtalk_driver());
        EXPECT_EQ(send(1, {3, d, 0x11})[0], d ? 0 : 0xFF) << (int)d;
    }
    EXPECT_TRUE(log.contains("SCC IOP: LocalTalk on channel A is not modelled"));
    EXPECT_EQ(iop->s.scc.kind[1], 2);
    EXPECT_EQ(iop->s.scc.lt_tx, 0x6000);  // a short download
    EXPECT_EQ(iop->s.scc.lt_rx, 0x6000 + 605);
    EXPECT_EQ(iop->s.scc.lt_status, 0x6000 + 1210);
    // A large serial download: the buffer starts where it was written.
    ASSERT_EQ(send(1, {2, 0, 0x11})[0], 0);
    allocate(0);
    poke(0x4000, std::vector<uint8_t>(300, 0xEA));  // NOPs
    ASSERT_EQ(send(1, {3, 0, 0x11})[0], 0);
    EXPECT_EQ(iop->s.scc.buf_start[0], 0x4000);
    EXPECT_TRUE(log.contains("SCC IOP: serial driver A initialised ($4000-$412b)")) << log.text();
}

class SccIopLocalTalk : public SccIop {
protected:
    void SetUp() override
    {
        SccIop::SetUp();
        boot();
        take_kernel();
        allocate(1);
        poke(0x7400, localtalk_driver());
        ASSERT_EQ(send(1, {3, 1, 0x11})[0], 0);
        std::vector<uint8_t> m = send(5, {1});
        ASSERT_EQ(m[0], 0);
        ASSERT_EQ(m[1], 0x60);
        sent.clear();
    }
    uint8_t transmit(const std::vector<uint8_t> &frame, uint16_t length)
    {
        poke(0x6000, frame);
        return send(5, {3, (uint8_t)(length >> 8), (uint8_t)length})[0];
    }
};

TEST_F(SccIopLocalTalk, NodeAcquisition)
{
    answers.push_back({9, 9, 0x82});  // node 9 is someone else's
    EXPECT_EQ(send(5, {2, 9})[0], 0xFF);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{9, 9, 0x81}));
    EXPECT_EQ(send(5, {2, 12})[0], 0);
    EXPECT_EQ(iop->s.scc.lt_node, 12);
    EXPECT_TRUE(log.contains("SCC IOP: LocalTalk lapENQ node 0c: free"));
    // The guest's node answers others' ENQ and RTS; others' nodes stay silent.
    sent.clear();
    scc_sdlc_send(scc, std::vector<uint8_t>{12, 3, 0x84}.data(), 3);
    scc_sdlc_send(scc, std::vector<uint8_t>{13, 3, 0x81}.data(), 3);
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{3, 12, 0x85}}));
    EXPECT_EQ(send(5, {6, 12})[0], 0);
    EXPECT_EQ(iop->s.scc.lt_node, 0);
}

TEST_F(SccIopLocalTalk, Transmit)
{
    send(5, {2, 12});
    sent.clear();
    EXPECT_EQ(transmit({}, 604), 0xFF);
    EXPECT_EQ(transmit({}, 2), 0xFF);
    EXPECT_TRUE(sent.empty());
    // Broadcast: no RTS; the source becomes the guest's node.
    EXPECT_EQ(transmit({0xFF, 0, 1}, 3), 0);
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{0xFF, 12, 1}}));
    // Directed data without a CTS fails; with one it goes out after the RTS.
    sent.clear();
    EXPECT_EQ(transmit({5, 0, 1, 'x'}, 4), 0xFF);
    EXPECT_EQ(sent.size(), 1u);
    answers.push_back({12, 5, 0x85});
    EXPECT_EQ(transmit({5, 0, 1, 'x'}, 4), 0);
    EXPECT_EQ(sent.back(), (std::vector<uint8_t>{5, 12, 1, 'x'}));
}

TEST_F(SccIopLocalTalk, ReceiveQueueHandsFramesOver)
{
    send(5, {2, 12});
    for (int i = 0; i < 10; i++) {
        const uint8_t f[4] = {12, 3, 1, (uint8_t)i};
        scc_sdlc_send(scc, f, sizeof f);
    }
    // One handed over, eight queued, one dropped.
    EXPECT_TRUE(log.contains("SCC IOP: LocalTalk receive queue full, dropping a 4-byte frame"));
    EXPECT_EQ(state(0x305), IOP_MSG_NEW);
    EXPECT_EQ(peek(0x3A0, 5), (std::vector<uint8_t>{1, 0x62, 0x5D, 0, 6}));
    EXPECT_EQ(peek(0x625D, 6), (std::vector<uint8_t>{12, 3, 1, 0, 0, 0}));
    for (int i = 1; i < 10; i++) {
        poke(0x305, {IOP_MSG_DONE});  // the host consumed it
        send(7, {0});
        EXPECT_EQ(state(0x305), i < 9 ? IOP_MSG_NEW : IOP_MSG_IDLE) << i;
        if (i < 9) {
            EXPECT_EQ(state(0x625D + 3), i);
        }
    }
    // Frames for other nodes and short ones are ignored.
    scc_sdlc_send(scc, std::vector<uint8_t>{40, 3, 1}.data(), 3);
    EXPECT_EQ(iop->s.scc.rx_count, 0);
}

TEST_F(SccIopLocalTalk, CheckpointRoundTrip)
{
    send(5, {2, 12});
    tqtest::TempDir dir;
    const std::string path = dir.file("iop.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 0);
    ASSERT_NE(out, nullptr);
    iop_checkpoint_save(iop, out);
    ckpt_close(out);
    iop_free(iop);
    EXPECT_EQ(scc->sdlc_port, nullptr);  // detach removed the override
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    iop = iop_init(IOP_KIND_SCC, scc_memory_ops(), scc, on_irq, this, sched.get(), in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(iop, nullptr);
    EXPECT_NE(scc->sdlc_port, nullptr);  // reinstalled
    EXPECT_EQ(iop->s.scc.lt_node, 12);
    EXPECT_EQ(rd(kControl) & IOP_CTL_RUN, IOP_CTL_RUN);
}

// The last value in range of each field the restore checks is taken as it
// was saved: a full receive queue (eight frames), its last slot, the longest
// frame, the LocalTalk driver on channel B.
TEST_F(SccIop, StateAtItsLimitsIsRestored)
{
    constexpr size_t base = offsetof(iop_saved_t, scc);
    const struct {
        const char *name;
        size_t offset, size;
        int64_t value;
    } edges[] = {
        {"rx_head", base + offsetof(iop_scc_state_t, rx_head), 1, 7},
        {"rx_count", base + offsetof(iop_scc_state_t, rx_count), 1, 8},
        {"rx_queue[3].length",
         base + offsetof(iop_scc_state_t, rx_queue) + 3 * sizeof(iop_lt_slot_t), 2, 603},
        {"kind[1]", base + offsetof(iop_scc_state_t, kind) + 1, 1, 2},
    };
    tqtest::TempDir dir;
    const tqtest::Block fresh = tqtest::block_of(&iop->s, IOP_SAVED_SIZE, "iop_t");
    for (const auto &e : edges) {
        SCOPED_TRACE(e.name);
        checkpoint_t *in =
            tqtest::stream_of(dir, {tqtest::forged(fresh, e.offset, e.size, e.value)});
        ASSERT_NE(in, nullptr);
        iop_free(iop);
        iop = iop_init(IOP_KIND_SCC, scc_memory_ops(), this->scc, on_irq, this, sched.get(), in);
        EXPECT_FALSE(ckpt_failed(in));
        ckpt_close(in);
        ASSERT_NE(iop, nullptr);
        int64_t got = 0;
        std::memcpy(&got, reinterpret_cast<const uint8_t *>(&iop->s) + e.offset, e.size);
        EXPECT_EQ(got, e.value);
    }
}

TEST_F(SccIop, ForgedStateIsRefused)
{
    using tqtest::block_of;
    constexpr size_t scc = offsetof(iop_saved_t, scc);
    const std::vector<tqtest::ForgedField> fields = {
        {"rx_head", scc + offsetof(iop_scc_state_t, rx_head), 1, {8, 255}},
        {"rx_count", scc + offsetof(iop_scc_state_t, rx_count), 1, {9, 255}},
        {"rx_queue[3].length",
         scc + offsetof(iop_scc_state_t, rx_queue) + 3 * sizeof(iop_lt_slot_t),
         2,
         {604, 65535}},
        {"kind[0]", scc + offsetof(iop_scc_state_t, kind), 1, {2, 3}},
        {"kind[1]", scc + offsetof(iop_scc_state_t, kind) + 1, 1, {3, 255}},
    };
    tqtest::TempDir dir;
    auto remake = [&](checkpoint_t *in) {
        iop_free(iop);
        iop = iop_init(IOP_KIND_SCC, scc_memory_ops(), this->scc, on_irq, this, sched.get(), in);
    };
    auto now = [&] { return block_of(&iop->s, IOP_SAVED_SIZE, "iop_t"); };
    tqtest::expect_refused(dir, log, now(), fields, remake, now);
}

}  // namespace
