// The host node on an Ethernet wire: frames the guest's controller would
// send go in through elap_receive, frames the stack sends come out of its
// EtherTalk transmit callback (to the test, or to a controller a test puts
// between). Everything on the wire is also written to an Ethernet pcap for
// tshark. Guest RAM behind a bus-master port serves the controllers' DMA.
#pragma once

#include <cstring>

#include "core/memory/memport.h"
#include "core/network/atalk_fixture.h"
#include "core/network/ethertalk.h"

namespace ethertest {

using atalktest::Bytes;
using atalktest::put16;

constexpr uint8_t kGuestStation[6] = {0x08, 0x00, 0x07, 0x11, 0x22, 0x33};
constexpr uint8_t kHostStation[6] = {0x02, 0x00, 0x00, 'T', 'Q', 0x21};
constexpr uint8_t kAtBroadcast[6] = {0x09, 0x00, 0x07, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kSnapDdp[8] = {0xAA, 0xAA, 0x03, 0x08, 0x00, 0x07, 0x80, 0x9B};
constexpr uint8_t kSnapAarp[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x80, 0xF3};

inline Bytes station(const uint8_t *s)
{
    return Bytes(s, s + 6);
}

// An 802.3 frame with a SNAP header (8 bytes) and body.
inline Bytes elap_frame(const uint8_t *to, const uint8_t *from, const uint8_t *snap,
                        const Bytes &body)
{
    Bytes f(to, to + 6);
    f.insert(f.end(), from, from + 6);
    put16(f, (unsigned)(body.size() + 8));
    f.insert(f.end(), snap, snap + 8);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

struct LongDdp {
    uint16_t dst_net = 0, src_net = 0;
    uint8_t dst_node = 0x21, src_node = 7, dst_socket = 4, src_socket = 200, type = 4;
};
inline Bytes ddp_long(const LongDdp &d, const Bytes &payload)
{
    Bytes b;
    put16(b, (unsigned)(payload.size() + 13));
    put16(b, 0);  // no checksum
    put16(b, d.dst_net);
    put16(b, d.src_net);
    b.insert(b.end(), {d.dst_node, d.src_node, d.dst_socket, d.src_socket, d.type});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes aarp_packet(unsigned function, const uint8_t *src, uint16_t src_net, uint8_t src_node,
                         const Bytes &dst, uint16_t dst_net, uint8_t dst_node)
{
    Bytes p = {0x00, 0x01, 0x80, 0x9B, 6, 4};
    put16(p, function);
    p.insert(p.end(), src, src + 6);
    p.push_back(0);
    put16(p, src_net);
    p.push_back(src_node);
    p.insert(p.end(), dst.begin(), dst.end());
    p.push_back(0);
    put16(p, dst_net);
    p.push_back(dst_node);
    return p;
}

// Big-endian guest RAM as a bus master sees it; beyond its end reads give
// $FF and writes are lost (and counted).
struct GuestRam {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x40000);
    int stray = 0;

    static void read_block(void *user, uint32_t address, uint8_t *buffer, size_t length)
    {
        auto *r = static_cast<GuestRam *>(user);
        for (size_t i = 0; i < length; i++)
            buffer[i] = address + i < r->bytes.size() ? r->bytes[address + i] : 0xFF;
    }
    static void write_block(void *user, uint32_t address, const uint8_t *data, size_t length)
    {
        auto *r = static_cast<GuestRam *>(user);
        for (size_t i = 0; i < length; i++) {
            if (address + i < r->bytes.size())
                r->bytes[address + i] = data[i];
            else
                r->stray++;
        }
    }
    memport_t port() { return {nullptr, nullptr, read_block, write_block, this}; }

    void put16(uint32_t a, unsigned v)
    {
        bytes[a] = (uint8_t)(v >> 8);
        bytes[a + 1] = (uint8_t)v;
    }
    unsigned get16(uint32_t a) const { return (unsigned)bytes[a] << 8 | bytes[a + 1]; }
    void put(uint32_t a, const Bytes &b) { std::copy(b.begin(), b.end(), bytes.begin() + a); }
    Bytes get(uint32_t a, size_t n) const
    {
        return Bytes(bytes.begin() + a, bytes.begin() + a + (long)n);
    }
};

class EtherStack : public atalktest::Stack {
protected:
    std::string eth_path = dir.file("ether.pcap");
    atalktest::Pcap eth{eth_path, atalktest::kPcapEthernet};
    std::vector<Bytes> from_host;

    static void host_tx(void *user, const uint8_t *frame, size_t length)
    {
        auto *t = static_cast<EtherStack *>(user);
        t->from_host.emplace_back(frame, frame + length);
        t->eth.add(t->from_host.back(), scheduler_now_ns(t->sched));
    }

    void SetUp() override
    {
        Stack::SetUp();
        atalk_set_elap_tx(stack, host_tx, this);
    }

    // A frame from the guest's controller onto the wire.
    void mac(const Bytes &frame)
    {
        eth.add(frame, scheduler_now_ns(sched));
        elap_receive(stack, frame.data(), frame.size());
    }
    std::vector<Bytes> sent()
    {
        std::vector<Bytes> out;
        out.swap(from_host);
        return out;
    }
    std::vector<std::string> dissect_ether(const std::string &fields)
    {
        eth.close();
        return dissect_file(eth_path, fields);
    }
};

}  // namespace ethertest
