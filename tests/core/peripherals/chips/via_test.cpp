// The 6522 VIA through its memory handlers and its board interface: timer
// arithmetic on the scheduler, PB7, the shift register modes, handshake
// edges and latching, the interrupt logic, reset, the object nodes and the
// checkpoint block.
#include <gtest/gtest.h>

#include <string>

#include "core/memory/memory.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/peripherals/chip_fixture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using chiptest::ChipTest;

class Via : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        ASSERT_NE(make_via(), nullptr);
    }
    void wr(int reg, uint8_t v) { via_memory_ops()->write8(via, (uint32_t)reg << 9, v); }
    uint8_t rd(int reg) { return via_memory_ops()->read8(via, (uint32_t)reg << 9); }
    uint8_t peek(int reg) { return via_memory_ops()->peek8(via, (uint32_t)reg << 9); }
    void load_t1(uint16_t n)
    {
        wr(VIA_T1C_L, (uint8_t)n);
        wr(VIA_T1C_H, (uint8_t)(n >> 8));
    }
    uint16_t t1() { return (uint16_t)(peek(VIA_T1C_H) << 8 | peek(VIA_T1C_L)); }
    bool t1_flag() { return via_get_ifr(via) & VIA_IRQ_T1; }
};

TEST_F(Via, TimerOneFiresAfterCountPlusOneTicks)
{
    struct Case {
        uint32_t clock;  // 0: the creation ratio of 10
        uint16_t count;
        uint64_t cycles;
    } cases[] = {
        {0, 0, 10},
        {0, 0xFFFF, 655360},
        {15667200, 0, 20},  // 1/20
        {15667200, 99, 2000},
        {25000000, 0, 32},  // 2448/78125: ceil(78125 / 2448)
        {25000000, 1000, (1001ull * 78125 + 2447) / 2448},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "clock " << c.clock << " count " << c.count);
        via_set_cpu_clock(via, c.clock);
        load_t1(c.count);
        advance(c.cycles - 1);
        EXPECT_FALSE(t1_flag());
        advance(1);
        EXPECT_TRUE(t1_flag());
        rd(VIA_T1C_L);  // clears the flag
    }
}

TEST_F(Via, CountsAroundExpiryInOneShotAndFreeRun)
{
    load_t1(0);
    advance(9);
    EXPECT_EQ(rd(VIA_T1C_L), 0);
    advance(1);
    EXPECT_EQ(rd(VIA_T1C_H), 0xFF);
    EXPECT_EQ(peek(VIA_T1C_L), 0xFF);
    EXPECT_TRUE(t1_flag());
    // One-shot: the count keeps falling, the flag is set once; reading
    // T1C_L clears it and nothing sets it again.
    EXPECT_EQ(board.irq_changes.size(), 0u);  // IER is 0
    rd(VIA_T1C_L);
    advance(50 * 10);
    EXPECT_EQ(t1(), 0xFFFF - 50);
    EXPECT_FALSE(t1_flag());

    wr(VIA_ACR, 0x40);  // free-run
    load_t1(0x0100);
    advance(0x101 * 10);
    EXPECT_TRUE(t1_flag());
    EXPECT_EQ(t1(), 0x0100);  // reloaded from the latch at expiry
    rd(VIA_T1C_L);
    advance(0x101 * 10);
    EXPECT_TRUE(t1_flag());
}

TEST_F(Via, LatchWritesAndTheirFlags)
{
    load_t1(5);
    advance(60);
    ASSERT_TRUE(t1_flag());
    wr(VIA_T1L_L, 0x34);
    wr(VIA_T1L_H, 0x12);  // no flag change
    EXPECT_TRUE(t1_flag());
    EXPECT_EQ(rd(VIA_T1L_L), 0x34);
    EXPECT_EQ(rd(VIA_T1L_H), 0x12);
    wr(VIA_T1C_H, 0x12);  // loads 0x1234 and clears the flag
    EXPECT_FALSE(t1_flag());
    EXPECT_EQ(t1(), 0x1234);
}

TEST_F(Via, PB7FollowsTimerOne)
{
    wr(VIA_DDRB, 0x80);
    wr(VIA_ORB, 0x80);
    wr(VIA_ACR, 0x80);  // one-shot with PB7
    load_t1(9);
    EXPECT_EQ(board.last_output(1), 0x00);  // the load pulls PB7 low
    advance(100);
    EXPECT_EQ(board.last_output(1), 0x80);  // expiry raises it
    EXPECT_EQ(via_get_output(via, 1), 0x80);

    wr(VIA_ACR, 0xC0);  // free-run with PB7 square wave
    board.outputs.clear();
    load_t1(9);
    EXPECT_TRUE(board.outputs.empty());  // the load leaves PB7 alone
    for (int i = 0; i < 4; i++)
        advance(100);
    std::vector<std::pair<int, uint8_t>> wave = {{1, 0x00}, {1, 0x80}, {1, 0x00}, {1, 0x80}};
    EXPECT_EQ(board.outputs, wave);

    // Without PB7 as an output nothing is driven.
    wr(VIA_DDRB, 0x00);
    board.outputs.clear();
    advance(200);
    EXPECT_TRUE(board.outputs.empty());
}

TEST_F(Via, TimerTwoOneShotAndPulseCounting)
{
    wr(VIA_T2C_L, 0x10);
    wr(VIA_T2C_H, 0x00);
    advance(0x11 * 10);
    EXPECT_TRUE(via_get_ifr(via) & VIA_IRQ_T2);
    advance(0x11 * 10 * 3);  // never reloaded by itself
    rd(VIA_T2C_L);
    advance(0x10000 * 10);
    EXPECT_FALSE(via_get_ifr(via) & VIA_IRQ_T2);

    wr(VIA_ACR, 0x20);  // pulse counting: stays at the latch
    wr(VIA_T2C_L, 0x34);
    wr(VIA_T2C_H, 0x12);
    advance(100000);
    EXPECT_EQ(rd(VIA_T2C_H), 0x12);
    EXPECT_EQ(rd(VIA_T2C_L), 0x34);
    EXPECT_FALSE(scheduler_is_pending(sched, nullptr));
    EXPECT_EQ(scheduler_count_sourced(sched), 0);
}

TEST_F(Via, InterruptOutputFollowsFlagsAndEnables)
{
    load_t1(0);
    advance(10);
    EXPECT_EQ(rd(VIA_IFR), VIA_IRQ_T1);  // not enabled: bit 7 clear
    wr(VIA_IER, 0x80 | VIA_IRQ_T1);
    EXPECT_EQ(board.irq, 1);
    EXPECT_EQ(rd(VIA_IFR), 0x80 | VIA_IRQ_T1);
    EXPECT_EQ(rd(VIA_IER), 0x80 | VIA_IRQ_T1);  // reads back with bit 7 set
    wr(VIA_IER, 0x7F);                          // bit 7 clear: disable all
    EXPECT_EQ(board.irq, 0);
    EXPECT_EQ(rd(VIA_IER), 0x80);
    wr(VIA_IER, 0xFF);
    EXPECT_EQ(board.irq, 1);
    wr(VIA_IFR, 0xFF);  // writing ones clears
    EXPECT_EQ(board.irq, 0);
    EXPECT_EQ(rd(VIA_IFR), 0);
    std::vector<int> changes = {1, 0, 1, 0};
    EXPECT_EQ(board.irq_changes, changes);  // exactly on each change
}

TEST_F(Via, HandshakeEdgesLatchAndClear)
{
    // PCR bit 0 = 0: CA1 is active on the falling edge.
    via_set_input_pin(via, 0, 3, 0);  // port A pins now $F7
    via_set_control_line(via, 0, 0, 0);
    via_set_control_line(via, 0, 0, 1);  // the rising edge sets nothing more
    EXPECT_EQ(via_get_ifr(via) & 0x7F, VIA_IRQ_CA1);
    wr(VIA_PCR, 0x01);  // now the rising edge
    rd(VIA_ORA);
    via_set_control_line(via, 0, 0, 0);
    EXPECT_EQ(via_get_ifr(via) & VIA_IRQ_CA1, 0);

    via_set_control_line(via, 0, 0, 1);
    EXPECT_TRUE(via_get_ifr(via) & VIA_IRQ_CA1);
    rd(VIA_ORA_NH);  // register 15 leaves the flag
    EXPECT_TRUE(via_get_ifr(via) & VIA_IRQ_CA1);
    // Latching on: register 1 answers the pins captured at the edge.
    wr(VIA_ACR, 0x01);
    via_set_input_pin(via, 0, 3, 1);
    EXPECT_EQ(rd(VIA_ORA), 0xF7);
    EXPECT_FALSE(via_get_ifr(via) & VIA_IRQ_CA1);
    EXPECT_EQ(rd(VIA_ORA_NH), 0xFF);  // register 15 reads the pins

    // Port B: CB1 latches for ORB reads with ACR bit 1.
    wr(VIA_ACR, 0x02);
    wr(VIA_DDRB, 0x0F);
    wr(VIA_ORB, 0x05);
    via_set_input_pin(via, 1, 7, 0);
    via_set_control_line(via, 1, 0, 0);  // falling edge (PCR bit 4 = 0)
    via_set_input_pin(via, 1, 7, 1);
    EXPECT_EQ(rd(VIA_ORB), 0x75);  // outputs from ORB, inputs as latched
    wr(VIA_ACR, 0x00);
    EXPECT_EQ(rd(VIA_ORB), 0xF5);
}

TEST_F(Via, SecondLinesAsIndependentInputsAndOutputs)
{
    struct Case {
        uint8_t pcr;
        int port;
        int level_from, level_to;
        bool flagged;
        bool cleared_by_data_read;
    } cases[] = {
        {0x00, 0, 1, 0, true, true},    // CA2 negative edge
        {0x04, 0, 0, 1, true, true},    // CA2 positive edge
        {0x02, 0, 1, 0, true, false},   // CA2 independent interrupt
        {0x08, 0, 1, 0, false, false},  // CA2 output: no input edges
        {0x00, 1, 1, 0, true, true},    // CB2
        {0x20, 1, 1, 0, true, false},   // CB2 independent interrupt
        {0x80, 1, 1, 0, false, false},  // CB2 output
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pcr " << (int)c.pcr << " port " << c.port);
        uint8_t flag = c.port ? VIA_IRQ_CB2 : VIA_IRQ_CA2;
        wr(VIA_PCR, c.pcr);
        via_set_control_line(via, c.port, 1, c.level_from);
        wr(VIA_IFR, 0x7F);
        via_set_control_line(via, c.port, 1, c.level_to);
        EXPECT_EQ((via_get_ifr(via) & flag) != 0, c.flagged);
        if (!c.flagged)
            continue;
        rd(c.port ? VIA_ORB : VIA_ORA);
        EXPECT_EQ((via_get_ifr(via) & flag) == 0, c.cleared_by_data_read);
    }
}

TEST_F(Via, ShiftOutCompletesAfterEightTicks)
{
    via_delete(via);
    make_via(10, true);
    wr(VIA_ACR, 0x1C);  // mode 7 with a device: completes on its own too
    wr(VIA_SR, 0xA5);
    advance(79);
    EXPECT_TRUE(board.shifted.empty());
    advance(1);
    EXPECT_EQ(board.shifted, std::vector<uint8_t>{0xA5});
    EXPECT_TRUE(via_get_ifr(via) & VIA_IRQ_SR);
    EXPECT_EQ(rd(VIA_SR), 0xA5);
    EXPECT_FALSE(via_get_ifr(via) & VIA_IRQ_SR);

    // via_cancel_shift abandons a pending shift: no byte, no flag.
    wr(VIA_ACR, 0x18);  // mode 6
    wr(VIA_SR, 0x11);
    via_cancel_shift(via);
    advance(1000);
    EXPECT_EQ(board.shifted.size(), 1u);
    EXPECT_FALSE(via_get_ifr(via) & VIA_IRQ_SR);
}

TEST_F(Via, ModeSevenWithoutDeviceWaitsForTheExternalClock)
{
    wr(VIA_ACR, 0x1C);
    wr(VIA_SR, 0x3C);
    advance(100000);
    EXPECT_FALSE(via_get_ifr(via) & VIA_IRQ_SR);
    via_input_sr(via, 0x99);
    EXPECT_TRUE(via_get_ifr(via) & VIA_IRQ_SR);
    EXPECT_EQ(via_get_sr(via), 0x3C);  // SR keeps its value

    // A change of shift mode while pending cancels: no SR interrupt follows.
    wr(VIA_SR, 0x3D);
    wr(VIA_ACR, 0x18);
    advance(100000);
    wr(VIA_ACR, 0x1C);
    EXPECT_FALSE(via_get_ifr(via) & VIA_IRQ_SR);
}

TEST_F(Via, BytesShiftedInByMode)
{
    tqtest::LogCapture log({"via"}, 1);
    struct Case {
        uint8_t acr;
        bool stored;
        bool flagged;
        bool dropped_message;
    } cases[] = {
        {0x0C, true, true, false},    // mode 3: shift in under external clock
        {0x08, false, false, true},   // mode 2
        {0x00, false, false, true},   // mode 0
        {0x14, false, false, false},  // mode 5: shifting out, ignored silently
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "acr " << (int)c.acr);
        wr(VIA_ACR, c.acr);
        wr(VIA_SR, 0x00);
        via_cancel_shift(via);
        wr(VIA_IFR, 0x7F);
        log.clear();
        via_input_sr(via, 0x5A);
        EXPECT_EQ(via_get_sr(via), c.stored ? 0x5A : 0x00);
        EXPECT_EQ((via_get_ifr(via) & VIA_IRQ_SR) != 0, c.flagged);
        EXPECT_EQ(log.contains("via_input_sr: dropping byte 0x5a - VIA SR not configured"),
                  c.dropped_message);
    }
}

TEST_F(Via, PortsDriveOutputsMaskedByDirection)
{
    wr(VIA_ORA, 0xFF);
    EXPECT_EQ(board.last_output(0), 0x00);
    wr(VIA_DDRA, 0x0F);
    EXPECT_EQ(board.last_output(0), 0x0F);
    via_set_input_pin(via, 0, 7, 0);
    EXPECT_EQ(rd(VIA_ORA), 0x7F);
    EXPECT_EQ(via_get_input(via, 0), 0x7F);
    EXPECT_EQ(via_get_direction(via, 0), 0x0F);
    board.outputs.clear();
    via_redrive_outputs(via);
    std::vector<std::pair<int, uint8_t>> both = {{0, 0x0F}, {1, 0x00}};
    EXPECT_EQ(board.outputs, both);
}

TEST_F(Via, PortAHooks)
{
    struct Hooks {
        uint8_t pins = 0x42;
        std::vector<std::pair<uint8_t, int>> written;
        std::vector<int> sampled;
    } hooks;
    via_set_port_hooks(
        via,
        [](void *u, int handshake) {
            auto *h = static_cast<Hooks *>(u);
            h->sampled.push_back(handshake);
            return h->pins;
        },
        [](void *u, uint8_t byte, int handshake) {
            static_cast<Hooks *>(u)->written.push_back({byte, handshake});
        },
        &hooks);
    EXPECT_EQ(rd(VIA_ORA), 0x42);
    EXPECT_EQ(rd(VIA_ORA_NH), 0x42);
    EXPECT_EQ(peek(VIA_ORA), 0x42);  // a peek samples nothing
    EXPECT_EQ(hooks.sampled, (std::vector<int>{1, 0}));
    wr(VIA_ORA, 0x81);  // DDRA is 0: the hook still sees the byte as written
    wr(VIA_ORA_NH, 0x18);
    std::vector<std::pair<uint8_t, int>> written = {{0x81, 1}, {0x18, 0}};
    EXPECT_EQ(hooks.written, written);
}

TEST_F(Via, MemoryHandlersUseTheUpperByteLane)
{
    memory_t *map = memory_new(24, 0x1000, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
    ASSERT_NE(map, nullptr);
    const memory_ops_t *ops = via_memory_ops();
    wr(VIA_DDRA, 0xA5);
    uint32_t ddra = VIA_DDRA << 9;
    EXPECT_EQ(ops->read16(via, ddra), 0xA500);       // register high, 0 low
    EXPECT_EQ(ops->read32(via, ddra), 0xA500A500u);  // a, a+1, a+2, a+3
    EXPECT_EQ(ops->read8(via, ddra + 1), 0);
    ops->write8(via, ddra + 1, 0x11);  // odd: ignored
    EXPECT_EQ(via_get_direction(via, 0), 0xA5);
    ops->write16(via, ddra, 0x3C77);
    EXPECT_EQ(via_get_direction(via, 0), 0x3C);
    board.outputs.clear();
    ops->write32(via, VIA_DDRB << 9, 0x12345678);  // the even bytes, in order
    EXPECT_EQ(via_get_direction(via, 1), 0x56);
    EXPECT_EQ(board.outputs.size(), 2u);
    // Address bits above 12 are not decoded.
    EXPECT_EQ(ops->read8(via, 0x7E000 | ddra), 0x3C);
    memory_free(map);
}

TEST_F(Via, ResetStopsTimersKeepingTheirCounts)
{
    wr(VIA_IER, 0xFF);
    wr(VIA_DDRB, 0xFF);
    wr(VIA_ACR, 0x5C);
    wr(VIA_SR, 0x77);
    load_t1(1000);
    wr(VIA_T2C_L, 0xFF);
    wr(VIA_T2C_H, 0x00);
    advance(3000);  // T2 ($FF) has fired: IRQ up
    ASSERT_EQ(board.irq, 1);
    uint16_t t1_count = t1();
    via_reset(via);
    EXPECT_EQ(board.irq, 0);
    EXPECT_EQ(scheduler_count_sourced(sched), 0);  // no t1, t2 or sr event left
    advance(100000);
    EXPECT_EQ(t1(), t1_count);
    EXPECT_EQ(rd(VIA_IER), 0x80);
    EXPECT_EQ(rd(VIA_IFR), 0);
    EXPECT_EQ(rd(VIA_ACR), 0);
    EXPECT_EQ(rd(VIA_DDRB), 0);
    EXPECT_EQ(rd(VIA_SR), 0x77);  // kept
    EXPECT_EQ(rd(VIA_T1L_L), 1000 & 0xFF);
}

TEST_F(Via, UndefinedInputsAndAbsentChipsAreHarmless)
{
    via_set_input_pin(via, 2, 0, 0);
    via_set_input_pin(via, 0, 8, 0);
    via_set_input_pin(via, -1, -1, 0);
    via_set_control_line(via, 3, 0, 0);
    via_set_control_line(via, 0, 2, 0);
    EXPECT_EQ(via_get_input(via, 0), 0xFF);
    EXPECT_EQ(via_get_ifr(via), 0);
    EXPECT_EQ(via_get_output(via, 2), 0);
    via_set_cpu_clock(via, 0);  // ignored: the creation ratio stays
    load_t1(0);
    advance(10);
    EXPECT_TRUE(t1_flag());

    via_set_input_pin(nullptr, 0, 0, 0);
    via_set_control_line(nullptr, 0, 0, 0);
    via_input_sr(nullptr, 0);
    via_cancel_shift(nullptr);
    via_reset(nullptr);
    via_redrive_outputs(nullptr);
    via_set_cpu_clock(nullptr, 1000000);
    via_checkpoint_save(nullptr, nullptr);
    via_delete(nullptr);
    EXPECT_EQ(via_get_ifr(nullptr), 0);
    EXPECT_EQ(via_get_sr(nullptr), 0);
    EXPECT_EQ(via_get_direction(nullptr, 0), 0);
}

uint64_t get_u(const char *path)
{
    value_t v = tqtest::path_get(path);
    EXPECT_EQ(v.kind, VK_UINT) << path;
    uint64_t u = v.u;
    value_free(&v);
    return u;
}

TEST_F(Via, ObjectNodesShowRegistersAndPorts)
{
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.via1").node));
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.via1.port_b").node));
    wr(VIA_IER, 0x80 | VIA_IRQ_CA1);
    wr(VIA_PCR, 0x21);
    wr(VIA_DDRB, 0x87);
    wr(VIA_ORB, 0x05);
    via_set_input_pin(via, 1, 6, 0);
    EXPECT_EQ(get_u("machine.via1.ier"), VIA_IRQ_CA1);
    EXPECT_EQ(get_u("machine.via1.pcr"), 0x21u);
    EXPECT_EQ(get_u("machine.via1.freq_factor"), 10u);
    EXPECT_EQ(get_u("machine.via1.port_b.output"), 0x05u);
    EXPECT_EQ(get_u("machine.via1.port_b.direction"), 0x87u);
    EXPECT_EQ(get_u("machine.via1.port_b.input"), 0xBFu);
    value_t ifr = tqtest::path_get("machine.via1.ifr");
    EXPECT_TRUE(ifr.flags & VF_HEX);
    value_free(&ifr);
    EXPECT_NE(tqtest::path_set("machine.via1.acr", val_uint(1, 0)), "");  // read-only
    via_delete(via);
    via = nullptr;
    EXPECT_EQ(obj_resolve_path(emu(), "machine.via1").node, nullptr);
}

TEST_F(Via, CheckpointRoundTripsMidCount)
{
    tqtest::TempDir dir;
    std::string path = dir.file("via.checkpoint");
    via_set_cpu_clock(via, 7833600);  // 1/10 as a reduced fraction
    wr(VIA_IER, 0x80 | VIA_IRQ_T1 | VIA_IRQ_CA1);
    wr(VIA_ACR, 0x40);  // free-run
    wr(VIA_DDRA, 0xF0);
    wr(VIA_ORA, 0xA0);
    load_t1(0x1000);
    via_set_control_line(via, 0, 0, 0);  // CA1 flagged: IRQ up
    advance(12345);
    uint16_t count = t1();

    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    scheduler_checkpoint_core(sched, out);
    via_checkpoint_save(via, out);
    scheduler_checkpoint_events(sched, out);
    ASSERT_TRUE(ckpt_close(out));

    // The original runs on past two more expiries.
    advance(0x1001 * 10 * 2);
    uint16_t original_count = t1();
    uint8_t original_ifr = via_get_ifr(via);

    via_delete(via);
    scheduler_free(sched);
    board = {};
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    make_scheduler(in);
    make_via(10, false, in);
    scheduler_restore_events(sched, in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(via, nullptr);
    // The restored chip told the board its IRQ level (the saved bit matched,
    // so nothing) and its ports.
    EXPECT_TRUE(board.irq_changes.empty());
    EXPECT_EQ(board.last_output(0), 0xA0);
    EXPECT_EQ(t1(), count);
    EXPECT_EQ(via_get_ifr(via), 0x80 | VIA_IRQ_CA1);
    // The restored chip continues exactly as the original did.
    advance(0x1001 * 10 * 2);
    EXPECT_EQ(t1(), original_count);
    EXPECT_EQ(via_get_ifr(via), original_ifr);
    EXPECT_TRUE(t1_flag());
}

}  // namespace
