// What connects to the SCC's ports: LocalTalk frames on channel B in SDLC
// mode with address search, the port override, the transmit hook, a host
// output file, the stand-in AppleTalk node, and the `scc` objects.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/network/appletalk.h"
#include "core/network/network_services.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/peripherals/serial/scc_ports.h"
#include "scc_fixture.h"
#include "support/object_checks.h"

namespace {

using scctest::A;
using scctest::B;
using scctest::Recorder;
using scctest::recorder_device;
using scctest::SccCheckpoint;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;
using tqtest::path_set;
using Frame = std::vector<uint8_t>;

constexpr uint8_t kNode = 0x42;

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SccPorts : public scctest::Scc {
protected:
    std::vector<Frame> hooked;

    static void on_frame(void *user, const uint8_t *frame, size_t length)
    {
        static_cast<SccPorts *>(user)->hooked.emplace_back(frame, frame + length);
    }

    // Channel B as a LocalTalk node: SDLC, our address, receive interrupt
    // on the first byte or a special condition, master enable.
    void sdlc_setup(bool receiver_on = true)
    {
        wr(B, 4, 0x20);
        wr(B, 6, kNode);
        wr(B, 1, 0x08);
        wr(A, 9, 0x08);
        wr(B, 3, receiver_on ? 0xDD : 0xCC);  // address search; enter hunt when on
    }
    int frame_in(const Frame &f) { return scc_sdlc_send(scc, f.data(), f.size()); }
    // Reads until the receive buffer stays empty: a drained frame lets the
    // next queued one in at once, so this runs across frames.
    Frame read_all() { return read_n(SIZE_MAX); }
    Frame read_n(size_t n)
    {
        Frame got;
        while (got.size() < n && scc_rx_pending(scc, B))
            got.push_back(receive(B));
        return got;
    }
    void send_bytes(int ch, const Frame &bytes)
    {
        for (uint8_t b : bytes)
            send(ch, b);
    }
};

TEST_F(SccPorts, FrameReadsWithTwoTrailingBytesAndEndOfFrame)
{
    sdlc_setup();
    EXPECT_EQ(rr(B, 0) & SCC_RR0_SYNC_HUNT, SCC_RR0_SYNC_HUNT);
    ASSERT_EQ(frame_in({kNode, 0x07, 0x01}), 0);
    EXPECT_EQ(rr(B, 0) & (SCC_RR0_SYNC_HUNT | SCC_RR0_RX_AVAIL), SCC_RR0_RX_AVAIL);
    EXPECT_EQ(rr(A, 3), 0x04);  // B receive
    EXPECT_TRUE(irq());
    EXPECT_EQ(rr(B, 2), 0x04);

    EXPECT_EQ(receive(B), kNode);
    EXPECT_EQ(rr(A, 3), 0x00);  // the read takes the receive interrupt back
    EXPECT_EQ(receive(B), 0x07);
    EXPECT_EQ(receive(B), 0x01);
    EXPECT_EQ(rr(B, 1) & 0x80, 0);
    EXPECT_EQ(receive(B), 0x00);  // first trailing byte: end of frame, residue 011
    EXPECT_EQ(rr(B, 1) & 0x86, 0x86);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_RX_AVAIL, SCC_RR0_RX_AVAIL);
    EXPECT_EQ(rr(B, 2), 0x06);  // special receive condition
    EXPECT_EQ(receive(B), 0x00);
    EXPECT_EQ(rr(B, 0) & (SCC_RR0_SYNC_HUNT | SCC_RR0_RX_AVAIL), SCC_RR0_SYNC_HUNT);
    EXPECT_EQ(rr(A, 3), 0x04);  // the special condition holds until an error reset
    wr(B, 0, 0x30);
    EXPECT_EQ(rr(A, 3), 0x00);
    EXPECT_FALSE(irq());
    EXPECT_EQ(receive(B), 0xFF);  // nothing left
}

// A delivered frame raises channel B's receive interrupt in the modes that
// interrupt on received characters (first only, or every one); the
// special-condition-only mode waits for the end of the frame.
TEST_F(SccPorts, DeliveredFrameInterruptFollowsReceiveMode)
{
    const struct {
        uint8_t wr1;
        uint8_t rr3;
    } cases[] = {{0x00, 0x00}, {0x08, 0x04}, {0x10, 0x04}, {0x18, 0x00}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.wr1));
        wr(A, 9, 0xC0);
        sdlc_setup();
        wr(B, 1, c.wr1);
        ASSERT_EQ(frame_in({kNode, 0x07, 0x01}), 0);
        ASSERT_EQ(rr(B, 0) & SCC_RR0_RX_AVAIL, SCC_RR0_RX_AVAIL);
        EXPECT_EQ(rr(A, 3), c.rr3);
        EXPECT_EQ(irq(), c.rr3 != 0);
    }
}

TEST_F(SccPorts, AddressSearchAndDispatchTriggers)
{
    log_set_level("scc", 7);
    sdlc_setup(false);
    // Queued while the receiver is off.
    ASSERT_EQ(frame_in({0x10, 0x01, 0x01}), 0);
    ASSERT_EQ(frame_in({kNode, 0x01, 0x02, 'a'}), 0);
    EXPECT_TRUE(log.contains("scc:rx enqueue len=4 bytes=42 01 02 61"));
    EXPECT_EQ(scc->ch[B].queue_count, 2u);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_RX_AVAIL, 0);

    // Turning it on dispatches once: the frame for node $10 is discarded,
    // the next waits for the next trigger.
    wr(B, 3, 0xDD);
    EXPECT_TRUE(log.contains("scc:rx frame for node 0x10 discarded (we are 0x42)"));
    EXPECT_EQ(scc->ch[B].queue_count, 1u);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_RX_AVAIL, 0);
    wr(B, 3, 0xDD);  // enter hunt again
    EXPECT_EQ(read_all(), (Frame{kNode, 0x01, 0x02, 'a', 0, 0}));

    // Broadcasts pass address search; without it every frame does.
    ASSERT_EQ(frame_in({0xFF, 0x03, 0x01}), 0);
    EXPECT_EQ(read_all(), (Frame{0xFF, 0x03, 0x01, 0, 0}));
    wr(B, 3, 0xD9);
    ASSERT_EQ(frame_in({0x33, 0x04, 0x01}), 0);
    EXPECT_EQ(read_all(), (Frame{0x33, 0x04, 0x01, 0, 0}));
    // A frame behind one being read waits for its drain.
    ASSERT_EQ(frame_in({0x01, 0x05, 0x01}), 0);
    ASSERT_EQ(frame_in({0x02, 0x06, 0x01}), 0);
    EXPECT_EQ(scc->ch[B].queue_count, 1u);
    EXPECT_EQ(read_all(), (Frame{0x01, 0x05, 0x01, 0, 0, 0x02, 0x06, 0x01, 0, 0}));
}

TEST_F(SccPorts, FramesThatCannotBeTakenAreDropped)
{
    const Frame f = {kNode, 0x01, 0x01};
    ASSERT_EQ(frame_in(f), -1);  // channel B is asynchronous after reset
    EXPECT_FALSE(scc_sdlc_can_accept(scc));
    EXPECT_TRUE(log.contains(
        "scc_sdlc_send: channel B left SDLC mode before the frame went out; dropping len=3"));
    sdlc_setup(false);
    EXPECT_TRUE(scc_sdlc_can_accept(scc));
    struct Case {
        size_t length;
        const char *line;
    };
    for (const Case &c :
         {Case{2, "scc_sdlc_send: frame length 2 outside [3, 1024]; dropping"},
          Case{1025, "scc_sdlc_send: frame length 1025 outside [3, 1024]; dropping"}}) {
        Frame big(c.length, kNode);
        EXPECT_EQ(frame_in(big), -1);
        EXPECT_TRUE(log.contains(c.line)) << c.length;
    }
    EXPECT_EQ(scc_sdlc_send(scc, nullptr, 3), -1);
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(frame_in(Frame(1024 - i, kNode)), 0) << i;
    log.clear();
    EXPECT_EQ(frame_in(f), -1);
    EXPECT_TRUE(log.contains("scc:rx queue full dropping len=3"));
    EXPECT_EQ(scc->ch[B].queue_count, 8u);
    // All eight come out whole, in order, as the guest reads them.
    wr(B, 3, 0xDD);
    for (int i = 0; i < 8; i++) {
        Frame got = read_n(1024 - i + 2);
        ASSERT_EQ(got.size(), 1024u - i + 2) << i;
        EXPECT_EQ(got[got.size() - 3], kNode) << i;
        EXPECT_EQ(got[got.size() - 1], 0) << i;
    }
    EXPECT_EQ(scc_rx_pending(scc, B), 0u);
    EXPECT_EQ(scc->ch[B].queue_count, 0u);
}

TEST_F(SccPorts, PortOverrideTakesFramesForTheGuest)
{
    struct Iop {
        bool ready = false;
        std::vector<Frame> got;
    } iop;
    static const scc_sdlc_port_t port = {
        [](void *u) { return static_cast<Iop *>(u)->ready; },
        [](void *u, const uint8_t *f, size_t n) {
            static_cast<Iop *>(u)->got.emplace_back(f, f + n);
        },
    };
    scc_set_sdlc_port(scc, &port, &iop);
    EXPECT_FALSE(scc_sdlc_can_accept(scc));
    iop.ready = true;
    EXPECT_TRUE(scc_sdlc_can_accept(scc));  // whatever mode channel B is in
    EXPECT_EQ(frame_in({1, 2, 3, 4}), 0);
    EXPECT_EQ(frame_in(Frame(1025, 1)), -1);
    EXPECT_TRUE(log.contains("scc_sdlc_send: frame length 1025 outside [3, 1024]; dropping"));
    EXPECT_EQ(iop.got, (std::vector<Frame>{{1, 2, 3, 4}}));
    EXPECT_EQ(scc->ch[B].queue_count, 0u);
    scc_set_sdlc_port(scc, nullptr, &iop);
    EXPECT_EQ(scc->sdlc_port_user, nullptr);
    EXPECT_FALSE(scc_sdlc_can_accept(scc));
}

TEST_F(SccPorts, TransmittedFramesReachTheHook)
{
    scc_set_sdlc_tx_hook(scc, on_frame, this);
    sdlc_setup();
    wr(B, 5, 0x69);
    send_bytes(B, {0x05, kNode, 0x01, 'o', 'k'});
    EXPECT_TRUE(hooked.empty());  // no bit timing, but a frame ends with a flush
    wr(B, 0, 0xC0);               // reset transmit underrun/EOM latch
    send_bytes(B, {0x06, kNode, 0x84});
    wr(B, 5, 0x61);  // transmitter off ends it too
    wr(B, 5, 0x61);  // and again with nothing in it: no frame
    scc_tx_flush(scc, B);
    const uint8_t direct[] = {9, 9, 9};
    scc_sdlc_emit(scc, direct, 3);
    EXPECT_EQ(hooked,
              (std::vector<Frame>{{0x05, kNode, 0x01, 'o', 'k'}, {0x06, kNode, 0x84}, {9, 9, 9}}));
    // Synchronous bytes stay out of the port's file and device, but the
    // capture has them.
    EXPECT_EQ(scc->capture[B].length, 8u);

    // Channel A in SDLC and channel B asynchronous send nothing to the hook.
    hooked.clear();
    wr(A, 4, 0x20);
    send_bytes(A, {1, 2, 3});
    wr(A, 0, 0xC0);
    wr(B, 4, 0x44);
    send_bytes(B, {1, 2, 3});
    wr(B, 0, 0xC0);
    EXPECT_TRUE(hooked.empty());
    scc_set_sdlc_tx_hook(scc, nullptr, this);
    EXPECT_EQ(scc->sdlc_tx_user, nullptr);
}

TEST_F(SccPorts, OutputFileStreamsBytesAndStandsForAReadyDevice)
{
    tqtest::TempDir dir;
    const std::string first = dir.file("a.out"), second = dir.file("b.out");
    async_setup(A, 10);
    wr(A, 15, 0x20);
    wr(A, 1, 0x01);
    scc_drive_input(scc, A, SCC_LINE_CTS, 1);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_CTS, 0);

    ASSERT_EQ(scc_set_output(scc, A, first.c_str()), 1);
    EXPECT_TRUE(log.contains("scc: channel A output " + first));
    EXPECT_EQ(rr(A, 0) & SCC_RR0_CTS, SCC_RR0_CTS);  // the file is a ready far end
    EXPECT_EQ(rr(A, 3), 0x08);
    send_bytes(A, {'h', 'i'});
    EXPECT_EQ(file_text(first), "hi");

    // A file that cannot be opened leaves the open one in place.
    EXPECT_EQ(scc_set_output(scc, A, dir.file("no/such/dir").c_str()), 0);
    EXPECT_TRUE(
        log.contains("scc: cannot open output " + dir.file("no/such/dir") + " for channel A"));
    const uint8_t more[] = {'!', '\n'};
    scc_tx_capture(scc, A, more, 2);
    EXPECT_EQ(file_text(first), "hi!\n");

    // Replacing the file closes the first; closing drops CTS again.
    ASSERT_EQ(scc_set_output(scc, A, second.c_str()), 1);
    send(A, 'x');
    EXPECT_EQ(file_text(first), "hi!\n");
    EXPECT_EQ(file_text(second), "x");
    ASSERT_EQ(scc_set_output(scc, A, nullptr), 1);
    EXPECT_TRUE(log.contains("scc: channel A output closed"));
    EXPECT_EQ(rr(A, 0) & SCC_RR0_CTS, 0);
    send(A, 'y');
    EXPECT_EQ(file_text(second), "x");
    EXPECT_EQ(scc->capture[A].length, 6u);  // the capture saw every byte
}

TEST_F(SccPorts, DevicePlugsIntoAPortAndDrivesItsLine)
{
    Recorder printer;
    printer.sched = sched.get();
    async_setup(B, 10);
    wr(A, 9, 0x08);
    wr(B, 15, 0x20);
    wr(B, 1, 0x01);
    scc_drive_input(scc, B, SCC_LINE_CTS, 0);  // inverted: CTS high while nobody is ready
    EXPECT_EQ(rr(B, 0) & SCC_RR0_CTS, SCC_RR0_CTS);
    scc_plug_device(scc, B, &recorder_device, &printer);
    EXPECT_TRUE(log.contains("scc: channel B device recorder"));
    value_t device = path_get("machine.scc.b.device");
    ASSERT_EQ(device.kind, VK_STRING);
    EXPECT_STREQ(device.s, "recorder");
    value_free(&device);
    scc_device_set_line(scc, B, 1);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_CTS, 0);
    EXPECT_TRUE(irq());
    wr(B, 0, 0x10);
    const uint8_t bytes[] = {0x1B, 'E'};
    scc_tx_capture(scc, B, bytes, 2);  // as the I/O processor sends them
    ASSERT_EQ(printer.got.size(), 2u);
    EXPECT_EQ(printer.got[0].first, 0x1B);
    EXPECT_EQ(scc_receive_byte(scc, B, 0x06), 1);  // the printer answers
    EXPECT_EQ(receive(B), 0x06);

    scc_plug_device(scc, B, nullptr, &printer);
    EXPECT_TRUE(log.contains("scc: channel B device unplugged"));
    EXPECT_EQ(scc->port[B].opaque, nullptr);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_CTS, SCC_RR0_CTS);
    device = path_get("machine.scc.b.device");
    EXPECT_EQ(device.kind, VK_NONE);
    scc_release_input(scc, B);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_CTS, 0);
}

TEST_F(SccPorts, ChannelObjectsShowAndDriveThePort)
{
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.scc").node));
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.scc.a").node));
    value_t v = path_get("machine.scc.pclk_hz");
    EXPECT_EQ(v.u, scctest::PCLK);
    v = path_get("machine.scc.rtxc_hz");
    EXPECT_EQ(v.u, scctest::RTXC);
    v = path_get("machine.scc.b.index");
    EXPECT_EQ(v.i, 1);
    v = path_get("machine.scc.a.dcd");
    EXPECT_EQ(v.b, 0);
    scc_dcd(scc, A, 0);
    v = path_get("machine.scc.a.dcd");
    EXPECT_EQ(v.b, 1);

    // Paced input: queued on the line, then in the receive buffer.
    async_setup(B, 0x0E);
    const uint64_t char_cycles = scheduler_ns_to_cycles(sched.get(), scc_char_time_ns(scc, B));
    v = path_call("machine.scc.b.receive", {val_str("AB")});
    EXPECT_EQ(v.u, 2u);
    v = path_get("machine.scc.b.rx_pending");
    EXPECT_EQ(v.u, 2u);
    run_cycles(char_cycles);
    EXPECT_EQ(receive(B), 'A');
    v = path_get("machine.scc.b.rx_pending");
    EXPECT_EQ(v.u, 1u);
    v = path_call("machine.scc.b.receive", {val_int(0x1C1)});
    EXPECT_EQ(v.u, 1u);
    run_cycles(2 * char_cycles);
    EXPECT_EQ(receive(B), 'B');
    EXPECT_EQ(receive(B), 0xC1);
    EXPECT_EQ(error_text(path_call("machine.scc.b.receive", {val_float(1.5)})),
              "receive: expected a string or a byte value");
    EXPECT_EQ(error_text(path_call("machine.scc.b.receive")), "receive: expected one argument");

    // The transmitted text, drained with its escapes.
    v = path_get("machine.scc.b.tx_empty");
    EXPECT_EQ(v.b, 1);
    send_bytes(B, {'A', '\n', '\\', 0x01, 0xFF});
    v = path_get("machine.scc.b.tx_empty");
    EXPECT_EQ(v.b, 0);
    v = path_get("machine.scc.b.sent_pending");
    EXPECT_EQ(v.u, 5u);
    v = path_call("machine.scc.b.sent");
    ASSERT_EQ(v.kind, VK_STRING);
    EXPECT_STREQ(v.s, "A\n\\\\\\x01\\xFF");
    value_free(&v);
    v = path_call("machine.scc.b.sent");
    EXPECT_STREQ(v.s, "");
    value_free(&v);
    scc->capture[B].length = SCC_CAPTURE_SIZE;  // a script that never drained
    send(B, 'z');
    v = path_get("machine.scc.b.sent_dropped");
    EXPECT_EQ(v.u, 1u);

    // The output file, set and cleared through the attribute.
    tqtest::TempDir dir;
    EXPECT_EQ(path_set("machine.scc.a.output", val_str(dir.file("out").c_str())), "");
    v = path_get("machine.scc.a.output");
    EXPECT_EQ(std::string(v.s), dir.file("out"));
    value_free(&v);
    EXPECT_EQ(path_set("machine.scc.a.output", val_str("")),
              "output: expected a file path or none");
    const std::string bad = dir.file("missing/out");
    EXPECT_EQ(path_set("machine.scc.a.output", val_str(bad.c_str())),
              "output: cannot open '" + bad + "' for writing");
    EXPECT_EQ(path_set("machine.scc.a.output", val_none()), "");
    v = path_get("machine.scc.a.output");
    EXPECT_EQ(v.kind, VK_NONE);
    v = path_get("machine.scc.a.device");
    EXPECT_EQ(v.kind, VK_NONE);
}

TEST_F(SccPorts, SccObjectLoopbackAndReset)
{
    async_setup(A, 10);
    async_setup(B, 10);
    EXPECT_EQ(path_set("machine.scc.loopback", val_bool(1)), "");
    EXPECT_TRUE(log.contains("external loopback enabled"));
    value_t v = path_get("machine.scc.loopback");
    EXPECT_EQ(v.b, 1);
    // A's DTR (off) shows on B's DCD at once; CTS follows only changes of
    // DTR after the loopback exists.
    EXPECT_EQ(rr(B, 0) & (SCC_RR0_DCD | SCC_RR0_CTS), SCC_RR0_DCD);
    wr(A, 5, 0xE8);
    EXPECT_EQ(rr(B, 0) & (SCC_RR0_DCD | SCC_RR0_CTS), 0);
    wr(A, 5, 0x68);
    EXPECT_EQ(rr(B, 0) & (SCC_RR0_DCD | SCC_RR0_CTS), SCC_RR0_DCD | SCC_RR0_CTS);
    send(A, 'L');
    EXPECT_EQ(receive(B), 'L');
    EXPECT_EQ(path_set("machine.scc.loopback", val_bool(0)), "");
    EXPECT_TRUE(log.contains("external loopback disabled"));

    wr(A, 2, 0x77);
    EXPECT_EQ(error_text(path_call("machine.scc.reset")), "");
    EXPECT_EQ(scc->ch[A].wr[4], 0);
    EXPECT_EQ(rr(A, 2), 0x77);

    // Nodes whose SCC is gone answer with an error.
    obj_node_t *a = scc->node_a, *node = scc->node;
    void *a_data = a->data, *data = node->data;
    a->data = nullptr;
    node->data = nullptr;
    EXPECT_EQ(error_text(path_get("machine.scc.a.index")), "scc not available");
    EXPECT_EQ(error_text(path_call("machine.scc.a.sent")), "scc not available");
    EXPECT_EQ(error_text(path_get("machine.scc.pclk_hz")), "scc not available");
    EXPECT_EQ(path_set("machine.scc.loopback", val_bool(1)), "scc not available");
    a->data = a_data;
    node->data = data;
}

TEST_F(SccPorts, HostNodeAnswersHandshakesForItsNode)
{
    atalk_stack_t *stack = atalk_stack_init(atalk_network_create(), sched.get(), scc, nullptr);
    ASSERT_NE(stack, nullptr);
    atalk_stack_activate(stack);
    sdlc_setup();
    wr(B, 3, 0xD9);  // no address search: the guest sees every answer
    wr(B, 5, 0x69);
    // RTS to the host node: a CTS comes back at once.
    send_bytes(B, {0x21, 0x11, 0x84});
    wr(B, 0, 0xC0);
    EXPECT_EQ(read_all(), (Frame{0x11, 0x21, 0x85, 0, 0}));
    wr(B, 0, 0x30);
    // An ENQ for its node is acknowledged; others and short frames are not.
    send_bytes(B, {0x21, 0x11, 0x81});
    wr(B, 0, 0xC0);
    EXPECT_EQ(read_all(), (Frame{0x11, 0x21, 0x82, 0, 0}));
    wr(B, 0, 0x30);
    send_bytes(B, {0x20, 0x11, 0x84});
    wr(B, 0, 0xC0);
    send_bytes(B, {0x21, 0x11});
    wr(B, 0, 0xC0);
    EXPECT_EQ(scc_rx_pending(scc, B), 0u);
    atalk_stack_delete(stack);
    EXPECT_EQ(scc->sdlc_tx, nullptr);
}

TEST_F(SccCheckpoint, QueuedAndInFlightFramesSurvive)
{
    wr(B, 4, 0x20);
    wr(B, 6, kNode);
    wr(B, 3, 0xDD);
    const uint8_t first[] = {kNode, 1, 1, 'x'}, second[] = {kNode, 2, 1, 'y'};
    ASSERT_EQ(scc_sdlc_send(scc, first, 4), 0);
    ASSERT_EQ(scc_sdlc_send(scc, second, 4), 0);
    EXPECT_EQ(receive(B), kNode);  // mid-frame
    save();
    ASSERT_TRUE(restore());
    std::vector<uint8_t> got;
    while (scc_rx_pending(scc, B))
        got.push_back(receive(B));
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 1, 'x', 0, 0, kNode, 2, 1, 'y', 0, 0}));
}

}  // namespace
