// A machine's AppleTalk stack on a scheduler and an SCC of its own, the
// test standing on the LocalTalk wire: frames the guest would send go in
// through the SCC's transmit hook, frames for the guest come out of a port
// override. Everything that crosses the wire is also written to a pcap file
// (LocalTalk link type) for tshark.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/network/appletalk.h"
#include "core/network/atalk_control.h"
#include "core/network/atp.h"
#include "core/network/ddp.h"
#include "core/network/nbp.h"
#include "core/peripherals/serial/scc.h"
#include "core/peripherals/serial/scc_ports.h"
#include "core/scheduler/scheduler.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace atalktest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuest = 0x05;
constexpr uint8_t kHost = 0x21;

constexpr uint32_t kPcapLocalTalk = 114, kPcapEthernet = 1;

// A pcap capture of LocalTalk frames (link type 114) or Ethernet frames
// (link type 1).
class Pcap {
public:
    explicit Pcap(const std::string &path, uint32_t link = kPcapLocalTalk)
        : file_(std::fopen(path.c_str(), "wb"))
    {
        const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, link};
        if (file_)
            std::fwrite(header, sizeof header, 1, file_);
    }
    ~Pcap() { close(); }
    void close()
    {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
    }
    void add(const Bytes &frame, double ns)
    {
        if (!file_)
            return;
        uint64_t us = (uint64_t)(ns / 1000.0) + (uint64_t)records_++;  // keep the order visible
        const uint32_t record[4] = {(uint32_t)(us / 1000000), (uint32_t)(us % 1000000),
                                    (uint32_t)frame.size(), (uint32_t)frame.size()};
        std::fwrite(record, sizeof record, 1, file_);
        std::fwrite(frame.data(), 1, frame.size(), file_);
    }

private:
    std::FILE *file_;
    int records_ = 0;
};

inline void put16(Bytes &b, unsigned v)
{
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}

// An LLAP frame carrying a short-header datagram.
inline Bytes ddp_frame(uint8_t dst_node, uint8_t src_node, uint8_t dst_socket, uint8_t src_socket,
                       uint8_t type, const Bytes &payload)
{
    Bytes f = {dst_node, src_node, 0x01};
    put16(f, (unsigned)(payload.size() + 5));
    f.insert(f.end(), {dst_socket, src_socket, type});
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// An ATP packet: header and data.
inline Bytes atp_packet(uint8_t control, uint8_t bitmap, uint16_t tid, const Bytes &user,
                        const Bytes &data = {})
{
    Bytes p = {control, bitmap};
    put16(p, tid);
    p.insert(p.end(), user.begin(), user.end());
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

inline void put_name(Bytes &b, const std::string &name)
{
    b.push_back((uint8_t)name.size());
    b.insert(b.end(), name.begin(), name.end());
}

// An NBP packet of one function with tuples {object, type, zone} on
// node/socket.
struct Tuple {
    std::string object, type, zone;
    uint8_t node = kGuest, socket = 0xFD, enumerator = 0;
};
inline Bytes nbp_packet(uint8_t function, uint8_t id, const std::vector<Tuple> &tuples,
                        int claimed = -1)
{
    Bytes p = {(uint8_t)(function << 4 | (claimed < 0 ? tuples.size() : (size_t)claimed)), id};
    for (const Tuple &t : tuples) {
        put16(p, 0);
        p.insert(p.end(), {t.node, t.socket, t.enumerator});
        put_name(p, t.object);
        put_name(p, t.type);
        put_name(p, t.zone);
    }
    return p;
}

// tshark's fields (two or more) of every frame in a capture file, one line a
// frame, separated by '|'.
inline std::vector<std::string> dissect_file(const std::string &path, const std::string &fields)
{
    std::string cmd = "tshark -r '" + path + "' -T fields -E separator='|'";
    size_t at = 0;
    while (at < fields.size()) {
        size_t end = fields.find(' ', at);
        if (end == std::string::npos)
            end = fields.size();
        cmd += " -e " + fields.substr(at, end - at);
        at = end + 1;
    }
    std::string out;
    if (tqtest::run(cmd, &out) != 0)
        ADD_FAILURE() << out;
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < out.size()) {
        size_t nl = out.find('\n', from);
        if (nl == std::string::npos)
            nl = out.size();
        std::string line = out.substr(from, nl - from);
        if (line.find('|') != std::string::npos)  // not tshark's notes
            lines.push_back(line);
        from = nl + 1;
    }
    return lines;
}

inline bool have_tshark()
{
    std::string out;
    return tqtest::run("command -v tshark", &out) == 0;
}

// The two ways the host lets go of what a stack holds, each with its way
// back: switching the stack off (its machine goes away) and detaching it
// from the link.
struct LetGo {
    const char *how;
    void (*off)(atalk_stack_t *);
    void (*on)(atalk_stack_t *);
};
inline void detach(atalk_stack_t *)
{
    EXPECT_EQ(atalk_set_enabled(false, nullptr, 0), 0);
}
inline void attach(atalk_stack_t *)
{
    EXPECT_EQ(atalk_set_enabled(true, nullptr, 0), 0);
}
constexpr LetGo kSwitchedOff = {"switched off", atalk_stack_deactivate, atalk_stack_activate};
constexpr LetGo kDetached = {"detached", detach, attach};

class Stack : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    tqtest::LogCapture log{{"appletalk", "llap", "atp", "asp"}, 5};
    scheduler_t *sched = nullptr;
    scc_t *scc = nullptr;
    atalk_stack_t *stack = nullptr;
    std::vector<Bytes> to_guest;
    bool port_up = true;
    std::string pcap_path = dir.file("wire.pcap");
    Pcap pcap{pcap_path};

    // The guest answers each RTS of the host with a CTS after 100 us, unless
    // a test plays that part itself.
    bool auto_cts = true;
    static void send_cts(void *user, uint64_t node)
    {
        static_cast<Stack *>(user)->guest({kHost, (uint8_t)node, 0x85});
    }

    static bool can_accept(void *user) { return static_cast<Stack *>(user)->port_up; }
    static void deliver(void *user, const uint8_t *frame, size_t length)
    {
        auto *t = static_cast<Stack *>(user);
        t->to_guest.emplace_back(frame, frame + length);
        t->pcap.add(t->to_guest.back(), scheduler_now_ns(t->sched));
        if (t->auto_cts && length == 3 && frame[2] == 0x84)
            scheduler_schedule(t->sched, send_cts, t, frame[0], 0, 100000, false);
    }
    static constexpr scc_sdlc_port_t port = {can_accept, deliver};

    void SetUp() override
    {
        ASSERT_NE(atalk_network_create(), nullptr);
        sched = scheduler_new(nullptr, nullptr);
        ASSERT_NE(sched, nullptr);
        scheduler_set_cpi(sched, 1);  // advance_ns counts cycles
        scc = scc_init(nullptr, sched, nullptr, nullptr, nullptr);
        ASSERT_NE(scc, nullptr);
        scc_set_sdlc_port(scc, &port, this);
        stack = atalk_stack_init(atalk_network_get(), sched, scc, nullptr);
        ASSERT_NE(stack, nullptr);
        atalk_stack_activate(stack);
    }
    void TearDown() override
    {
        scheduler_cancel(sched, send_cts, this);
        atalk_stack_delete(stack);
        scc_free(scc);
        scheduler_free(sched);
    }

    // A frame from the guest, through the SCC's transmit hook.
    void guest(const Bytes &frame)
    {
        pcap.add(frame, scheduler_now_ns(sched));
        scc_sdlc_emit(scc, frame.data(), frame.size());
    }
    // Lets emulated time pass.
    void advance_ns(double ns)
    {
        double until = scheduler_now_ns(sched) + ns;
        while (scheduler_now_ns(sched) < until)
            scheduler_run_cycles(
                sched, scheduler_ns_to_cycles(sched, (uint64_t)(until - scheduler_now_ns(sched))));
    }
    // The frames the host sent since the last call.
    std::vector<Bytes> take()
    {
        std::vector<Bytes> out;
        out.swap(to_guest);
        return out;
    }
    // The data frames the host sent (not its RTS) once the line has been
    // quiet for 25 ms (a frame of 603 bytes holds it 21 ms).
    std::vector<Bytes> take_data()
    {
        std::vector<Bytes> data;
        for (int idle = 0; idle < 25;) {
            std::vector<Bytes> frames = take();
            idle = frames.empty() ? idle + 1 : 0;
            for (const Bytes &f : frames)
                if (f.size() > 3)
                    data.push_back(f);
            advance_ns(1e6);
        }
        return data;
    }
    const atalk_stats_t &stats() const { return *atalk_stats_block(); }

    // tshark's fields (two or more) of every frame in the capture, one line
    // a frame, separated by '|'.
    std::vector<std::string> dissect(const std::string &fields)
    {
        pcap.close();
        return dissect_file(pcap_path, fields);
    }
    static std::vector<std::string> dissect_file(const std::string &path, const std::string &fields)
    {
        return atalktest::dissect_file(path, fields);
    }
    static bool have_tshark() { return atalktest::have_tshark(); }
};

// The datagram fields of a frame the host sent (short header).
struct Datagram {
    uint8_t dst_node, src_node, dst_socket, src_socket, type;
    Bytes data;
};
inline Datagram parse(const Bytes &f)
{
    Datagram d{};
    EXPECT_GE(f.size(), 8u);
    if (f.size() < 8)
        return d;
    EXPECT_EQ(f[2], 0x01);
    EXPECT_EQ((size_t)((f[3] & 3) << 8 | f[4]), f.size() - 3);
    d.dst_node = f[0];
    d.src_node = f[1];
    d.dst_socket = f[5];
    d.src_socket = f[6];
    d.type = f[7];
    d.data.assign(f.begin() + 8, f.end());
    return d;
}

}  // namespace atalktest
