// The AV boards' DSP device: its clock ratio and burst accounting, the reset
// line, the bus view, the doorbell and the node "dsp".
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/dsp/av_dsp.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "support/checkpoint_forge.h"
#include "support/console_capture.h"
#include "support/log_capture.h"

namespace {

using tqtest::LogCapture;

// The pc operand reads as the instruction's own address plus 8, so a displacement of -8 branches
// to the instruction itself.
constexpr uint32_t kLoop = 0x80000000u | 1u << 21 | 15u << 16 | 0xFFF8u;  // goto pc-0x8
constexpr uint32_t kNop = 0x80000000u;

// A device with no machine behind it: nothing runs it on a schedule, so the tests set core fields
// by hand and see them unchanged.
struct Device {
    av_dsp_t *dsp = dsp_create(nullptr, nullptr);
    ~Device() { dsp_free(dsp); }
};

// The Quadra 840AV's DSP on a scheduler of its own.
struct ModelDevice {
    config_t machine{};
    av_dsp_t *dsp = nullptr;
    // dsp stays null if the model is not found or the scheduler cannot be made, which is why the
    // tests assert it before use.
    ModelDevice()
    {
        machine.model = machine_model_find("q840av");
        machine.scheduler = scheduler_new(nullptr, nullptr);
        if (machine.model && machine.scheduler)
            dsp = dsp_create(&machine, nullptr);
    }
    ~ModelDevice()
    {
        // The device goes before the scheduler, since it was created on the machine that holds it.
        dsp_free(dsp);
        scheduler_free(machine.scheduler);
    }
};

// The ratio is the number of DSP instructions per 256 cycles of the main clock: 107 means about
// 0.42 instructions a cycle and 142 about 0.55.
TEST(AvDsp, ClockRatioOfEachModel)
{
    struct Case {
        const char *model;
        uint32_t ratio;
    };
    for (Case c : {Case{"q840av", 107}, Case{"q660av", 142}}) {
        const machine_model_t *m = machine_model_find(c.model);
        ASSERT_NE(m, nullptr) << c.model;
        ASSERT_NE(m->aux_cpus, nullptr);
        EXPECT_EQ(av_dsp_ratio_x256(m->aux_cpus[0].clock, m->clock), c.ratio) << c.model;
    }
}

// The second argument is the value and the third the mask of the bits addressed. Bit 0 set holds
// the DSP and clear releases it, and a write that does not address bit 0 leaves it as it was.
TEST(AvDsp, ResetLineHoldsAndReleases)
{
    Device d;
    ASSERT_NE(d.dsp, nullptr);
    EXPECT_FALSE(dsp_running(d.dsp)) << "nothing runs until the first release";
    dsp_reset_line(d.dsp, 0x00, 0x00);  // bit 0 not addressed
    EXPECT_FALSE(dsp_running(d.dsp));
    dsp_reset_line(d.dsp, 0x00, 0x01);
    EXPECT_TRUE(dsp_running(d.dsp));
    // A value other than 0, so that the check after the hold shows that the reset moved pc.
    d.dsp->core->pc = 0x1234;
    dsp_reset_line(d.dsp, 0x81, 0x81);
    EXPECT_FALSE(dsp_running(d.dsp));
    EXPECT_EQ(d.dsp->held, 1);
    EXPECT_EQ(d.dsp->core->pc, 0u);
    dsp_reset_line(d.dsp, 0x80, 0x80);  // bit 0 not addressed: still held
    EXPECT_EQ(d.dsp->held, 1);
    EXPECT_EQ(d.dsp->overrun, 0x80);
    // Changed again while held: the release has to reset the core itself and not rely on the hold
    // having done so.
    d.dsp->core->pc = 0x40;
    dsp_reset_line(d.dsp, 0x00, 0x01);
    EXPECT_TRUE(dsp_running(d.dsp));
    EXPECT_EQ(d.dsp->core->pc, 0u) << "restarted from reset";
}

// $3FFFFFFC is the last word below the $40000000 limit and passes, while the next address faults.
// In the I/O range $F0731000 passes and $F0F31000 does not.
TEST(AvDsp, BusViewAliasesTheIoSpaceAndFaultsAbove)
{
    Device d;
    LogCapture log({"dsp3210"}, 1);
    struct Case {
        uint32_t address;
        bool fault;
    };
    for (Case c : {Case{0xF0731000, false}, Case{0xF0F31000, true}, Case{0x40000000, true},
                   Case{0x3FFFFFFC, false}}) {
        // Declared anew for each case, so a fault from the previous address cannot carry over.
        bool fault = false;
        dsp_bus_read(d.dsp, c.address, 4, &fault);
        EXPECT_EQ(fault, c.fault) << std::hex << c.address;
    }
    EXPECT_TRUE(log.contains("bus read FAULT addr=F0F31000 size=4 pc=00000000")) << log.text();
    bool fault = false;
    dsp_bus_write(d.dsp, 0x40000000, 0x12, 1, &fault);
    EXPECT_TRUE(fault);
    EXPECT_TRUE(log.contains("bus write FAULT addr=40000000 val=00000012 size=1 pc=00000000"));
}

// The arguments are the old and the new pin states. The two edges of pin 0 each latch the
// doorbell; 0 to 2 changes pin 1 alone and must not log a BIO0 line.
TEST(AvDsp, Bio0RingsTheDoorbellBothWays)
{
    Device d;
    LogCapture log({"dsp3210"}, 3);
    dsp_bio_changed(d.dsp, 0, 1);
    dsp_bio_changed(d.dsp, 1, 0);
    dsp_bio_changed(d.dsp, 0, 2);  // another pin: nothing
    EXPECT_TRUE(log.contains("BIO0 0->1: L5 bit 0 latched (doorbell)")) << log.text();
    EXPECT_TRUE(log.contains("BIO0 1->0: L5 bit 0 latched (doorbell)"));
    EXPECT_EQ(log.text().find("BIO0 0->0"), std::string::npos);
}

TEST(AvDsp, KickRaisesInterrupt15OnlyWhileRunning)
{
    Device d;
    dsp_kick_irq(d.dsp);
    EXPECT_EQ(d.dsp->core->pending, 0) << "before the first release";
    dsp_reset_line(d.dsp, 0x00, 0x01);
    dsp_kick_irq(d.dsp);
    // The kick is latched although the mask bit is clear. Setting emr bit 15 below makes the same
    // kick visible without a second one.
    EXPECT_EQ(dsp_irq15_active(d.dsp), 0) << "masked";
    d.dsp->core->emr = 0x8000;
    EXPECT_EQ(dsp_irq15_active(d.dsp), 1);
    // No instruction has run since the kick, so the pulse count still has its full length.
    EXPECT_EQ(d.dsp->core->int_pulse[1], 4u);
    EXPECT_EQ(dsp_irq15_active(nullptr), 0);
}

// Each burst adds elapsed cycles times 107 to the remainder, runs the quotient by 256 and keeps
// the rest. For 100 cycles that is 10700 = 41 * 256 + 204: 41 instructions, with 204 carried over.
TEST(AvDsp, BurstsRunWhatTheElapsedCyclesBuy)
{
    ModelDevice device;
    av_dsp_t *dsp = device.dsp;
    const config_t &machine = device.machine;
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->ratio_x256, 107u);
    dsp_reset_line(dsp, 0x00, 0x01);
    // A busy loop in the internal memory, so that the core never idles.
    dsp->core->mem[0] = kLoop >> 24;
    dsp->core->mem[1] = (kLoop >> 16) & 0xFF;
    dsp->core->mem[2] = (kLoop >> 8) & 0xFF;
    dsp->core->mem[3] = kLoop & 0xFF;
    // The delay slot of the loop's branch. The other three bytes of the nop word are zero, so one
    // byte is enough.
    dsp->core->mem[4] = kNop >> 24;
    dsp->core->pc = 0x50030000;
    // The core keeps the address of the following instruction separately because of its delay
    // slots, so moving pc by hand means setting both.
    dsp->core->next_pc = 0x50030004;
    uint64_t start = scheduler_now(machine.scheduler);
    scheduler_run_cycles(machine.scheduler, 4096 * 3 + 100);
    // Measured up to the last burst and not up to now, since cycles after that burst have not been
    // turned into instructions yet.
    uint64_t elapsed = dsp->last - start;
    ASSERT_GT(elapsed, 0u);
    // The remainder carries, so the total is exact.
    EXPECT_EQ(dsp->core->count, elapsed * 107 / 256) << elapsed;
    EXPECT_EQ(dsp->remainder, (uint32_t)(elapsed * 107 % 256));
    EXPECT_EQ(dsp->core->state, (uint32_t)DSP3210_STATE_NORMAL);
}

// Copies the string before value_free releases the value. A result of another kind becomes a
// marker text, which then fails the comparison readably.
std::string text_at(const char *path)
{
    value_t v = obj_ref_get(obj_resolve_path(emu(), path));
    std::string s = v.kind == VK_STRING ? v.s : "(not a string)";
    value_free(&v);
    return s;
}

// Shows the precedence of the states: waiting is still 1 when crashed is set and crashed wins, and
// the reset line then overrides both.
TEST(AvDsp, StateFollowsTheCore)
{
    Device d;
    EXPECT_EQ(text_at("machine.dsp.state"), "reset");
    dsp_reset_line(d.dsp, 0x00, 0x01);
    EXPECT_EQ(text_at("machine.dsp.state"), "running");
    d.dsp->core->waiting = 1;
    EXPECT_EQ(text_at("machine.dsp.state"), "idle");
    d.dsp->core->crashed = 1;
    EXPECT_EQ(text_at("machine.dsp.state"), "crashed");
    dsp_reset_line(d.dsp, 0x01, 0x01);
    EXPECT_EQ(text_at("machine.dsp.state"), "reset");
}

TEST(AvDsp, FrameShowsRegistersRowsAndAccumulators)
{
    Device d;
    d.dsp->core->r[22] = 0xABCD;
    // The frame splits this word into the mantissa digits 40000000 and the exponent 81.
    d.dsp->core->a[1] = dsp3210_word_to_acc(0x40000081);  // 3.0
    value_t f = obj_call(obj_resolve_path(emu(), "machine.dsp.frame"), 0, nullptr);
    ASSERT_EQ(f.kind, (uint32_t)VK_MAP);
    value_t *arch = value_map_get(&f, "arch");
    ASSERT_NE(arch, nullptr);
    EXPECT_STREQ(arch->s, "dsp3210");
    value_t *regs = value_map_get(&f, "regs");
    ASSERT_NE(regs, nullptr);
    value_t *r22 = value_map_get(regs, "r22");
    ASSERT_NE(r22, nullptr);
    EXPECT_EQ(value_to_uint(r22, nullptr), 0xABCDu);
    value_t *fpu = value_map_get(&f, "fpu");
    ASSERT_NE(fpu, nullptr);
    value_t *a = value_map_get(fpu, "a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->kind, (uint32_t)VK_LIST);
    ASSERT_EQ(a->list.count, 4u);
    value_t *hex = value_map_get(&a->list.items[1], "hex");
    value_t *val = value_map_get(&a->list.items[1], "val");
    ASSERT_NE(hex, nullptr);
    ASSERT_NE(val, nullptr);
    EXPECT_STREQ(hex->s, "40000000_81");
    EXPECT_STREQ(val->s, "3");
    // The pointers taken from the map point into f, so it is freed after the last of them has been
    // used.
    value_free(&f);
}

TEST(AvDsp, NodeStepsAndDisassembles)
{
    Device d;
    value_t state = obj_ref_get(obj_resolve_path(emu(), "machine.dsp.state"));
    EXPECT_STREQ(state.s, "reset");
    value_free(&state);
    value_t r = obj_call(obj_resolve_path(emu(), "machine.dsp.step"), 0, nullptr);
    ASSERT_EQ(r.kind, (uint32_t)VK_ERROR);
    EXPECT_STREQ(r.err, "dsp is held in reset");
    value_free(&r);

    tqtest::console_clear();
    // The second argument of each value is the number itself: address 0 and 300 instructions. The
    // command stops at 256 lines, which the count below checks.
    value_t args[2] = {val_uint(4, 0), val_uint(4, 300)};
    r = obj_call(obj_resolve_path(emu(), "machine.dsp.disasm"), 2, args);
    value_free(&r);
    std::string text = tqtest::console_text();
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 256u);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "00000000: 00000000  .word 0x00000000 ; illegal opcode 0x00\n");
    tqtest::console_clear();
    // Four instructions are asked for at an address that faults, and the listing ends with the
    // first error line instead of repeating it.
    value_t bad[2] = {val_uint(4, 0xF0000000), val_uint(4, 4)};
    r = obj_call(obj_resolve_path(emu(), "machine.dsp.disasm"), 2, bad);
    value_free(&r);
    EXPECT_EQ(tqtest::console_text(), "f0000000: <bus error>\n");
}

}  // namespace

namespace {

// Cuts a saved checkpoint into its two blocks, the device record of 24 bytes and then the core.
// Sizes and order must match what dsp_checkpoint_save writes, or the blocks come out shifted.
std::vector<tqtest::Block> saved(const tqtest::TempDir &dir, const av_dsp_t *dsp)
{
    return tqtest::saved_blocks(
        dir,
        {{std::vector<uint8_t>(24), "av_dsp_t"}, {std::vector<uint8_t>(DSP3210_SAVED), nullptr}},
        [&](checkpoint_t *out) { dsp_checkpoint_save(dsp, out); });
}

// Sets a distinct value in each kind of state: device accounting, register, accumulator, the last
// byte of the internal memory and the instruction count.
TEST(AvDspCheckpoint, RoundTripKeepsTheDeviceAndTheCore)
{
    tqtest::TempDir dir;
    Device d;
    dsp_reset_line(d.dsp, 0x00, 0x01);
    // Must be below 256, because a restore refuses a larger remainder.
    d.dsp->remainder = 204;
    d.dsp->core->r[1] = 0x1234;
    d.dsp->core->a[2] = dsp3210_word_to_acc(0x40000081);
    d.dsp->core->mem[0xFFFF] = 0x5A;
    d.dsp->core->count = 77;
    std::vector<tqtest::Block> blocks = saved(dir, d.dsp);
    ASSERT_EQ(blocks.size(), 2u);
    checkpoint_t *in = tqtest::stream_of(dir, blocks);
    ASSERT_NE(in, nullptr);
    dsp_free(d.dsp);
    // d owns the restored device from here on, so its destructor frees that one; the old one was
    // freed just above.
    d.dsp = dsp_create(nullptr, in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(d.dsp, nullptr);
    EXPECT_TRUE(dsp_running(d.dsp));
    EXPECT_EQ(d.dsp->remainder, 204u);
    EXPECT_EQ(d.dsp->core->r[1], 0x1234u);
    EXPECT_EQ(dsp3210_acc_to_word(d.dsp->core->a[2]), 0x40000081u);
    EXPECT_EQ(d.dsp->core->mem[0xFFFF], 0x5A);
    EXPECT_EQ(d.dsp->core->count, 77u);
    EXPECT_NE(d.dsp->core->bus_read, nullptr) << "callbacks installed again";
    // The user pointer has to be the new device, not an address taken over from the stream.
    EXPECT_EQ(d.dsp->core->bus_user, d.dsp);
}

TEST(AvDspCheckpoint, CycleAccountingNoRunReachesIsRefused)
{
    // The model's ratio, a remainder below one instruction and a last burst
    // no later than now: anything else runs the core for ages at the next
    // burst.
    tqtest::TempDir dir;
    LogCapture log({"dsp3210"}, 0);
    ModelDevice device;
    // A reference to the member, so that the device recreated in the lambda below is the one
    // ModelDevice frees.
    av_dsp_t *&dsp = device.dsp;
    config_t &machine = device.machine;
    ASSERT_NE(dsp, nullptr);
    ASSERT_EQ(dsp->ratio_x256, 107u);
    std::vector<tqtest::Block> fresh = saved(dir, dsp);
    // Each forged value is just outside what is allowed: 108 against the ratio 107, 256 as the
    // first remainder that makes a whole instruction, and a last burst one cycle in the future.
    // The core block follows the forged one unchanged.
    tqtest::expect_refused(
        dir, log, fresh[0],
        {TQ_FORGE(av_dsp_t, ratio_x256, 108, 0xFFFFFFFF), TQ_FORGE(av_dsp_t, remainder, 256, -1),
         TQ_FORGE(av_dsp_t, last, (int64_t)scheduler_now(machine.scheduler) + 1, -1)},
        [&](checkpoint_t *in) {
            dsp_free(dsp);
            dsp = dsp_create(&machine, in);
        },
        [&] { return saved(dir, dsp)[0]; }, {}, {fresh[1]});
}

TEST(AvDspCheckpoint, ImpossibleCoreStatesAreRefused)
{
    tqtest::TempDir dir;
    LogCapture log({"dsp3210"}, 0);
    Device d;
    // Each field gets a value no run can produce: a ring index of 4 with four entries, an exponent
    // beyond 8 bits, a mantissa wider than an accumulator holds, or a store of more than 4 bytes.
    std::vector<tqtest::ForgedField> fields = {
        TQ_FORGE(dsp3210_t, store_ring_next, 4, 255),
        TQ_FORGE(dsp3210_t, state, 4, 0xFFFFFFFF),
        {"a[0].e", offsetof(dsp3210_t, a) + offsetof(dsp3210_acc_t, e), 2, {256, 65535}},
        {"a[1].m",
         offsetof(dsp3210_t, a) + sizeof(dsp3210_acc_t) + offsetof(dsp3210_acc_t, m),
         8,
         {(int64_t)1 << 40}},
        {"store_ring[0].size",
         offsetof(dsp3210_t, store_ring) + offsetof(dsp3210_store_t, size),
         1,
         {5, 255}},
    };
    // Accumulator 1 holds 3.0, so that its mantissa counts.
    d.dsp->core->a[1] = dsp3210_word_to_acc(0x40000081);
    std::vector<tqtest::Block> fresh = saved(dir, d.dsp);
    tqtest::expect_refused(
        dir, log, fresh[1], fields,
        [&](checkpoint_t *in) {
            dsp_free(d.dsp);
            d.dsp = dsp_create(nullptr, in);
            // This relies on dsp_create returning a device even when the stream is refused.
            d.dsp->core->a[1] = dsp3210_word_to_acc(0x40000081);  // as the fresh one
        },
        [&] { return saved(dir, d.dsp)[1]; }, {fresh[0]});
}

}  // namespace
