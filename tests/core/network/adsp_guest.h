// ADSP as the guest on the LocalTalk wire speaks it: building packets,
// reading the host's, and a guest connection end that answers the host's
// open requests, acknowledges its data and collects its messages.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/network/atalk_fixture.h"

namespace atalktest {

struct Pkt {
    uint8_t dst_socket = 0, src_socket = 0;
    uint16_t cid = 0;
    uint32_t first = 0, next = 0;
    uint16_t window = 0;
    uint8_t desc = 0;
    Bytes data;
};

inline void put32(Bytes &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

inline uint32_t get32(const Bytes &b, size_t at)
{
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

inline Bytes adsp_packet(uint16_t cid, uint32_t first, uint32_t next, uint16_t window, uint8_t desc,
                         const Bytes &data = {})
{
    Bytes p;
    put16(p, cid);
    put32(p, first);
    put32(p, next);
    put16(p, window);
    p.push_back(desc);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

inline Bytes open_params(uint16_t version, uint16_t dest_cid, uint32_t attn)
{
    Bytes b;
    put16(b, version);
    put16(b, dest_cid);
    put32(b, attn);
    return b;
}

// The ADSP datagrams among frames the host sent.
inline std::vector<Pkt> adsp_packets(const std::vector<Bytes> &frames)
{
    std::vector<Pkt> out;
    for (const Bytes &f : frames) {
        if (f.size() <= 3)
            continue;  // RTS
        Datagram d = parse(f);
        if (d.type != DDP_TYPE_ADSP)
            continue;
        EXPECT_GE(d.data.size(), 13u);
        if (d.data.size() < 13)
            continue;
        Pkt p;
        p.dst_socket = d.dst_socket;
        p.src_socket = d.src_socket;
        p.cid = (uint16_t)(d.data[0] << 8 | d.data[1]);
        p.first = get32(d.data, 2);
        p.next = get32(d.data, 6);
        p.window = (uint16_t)(d.data[10] << 8 | d.data[11]);
        p.desc = d.data[12];
        p.data.assign(d.data.begin() + 13, d.data.end());
        out.push_back(p);
    }
    return out;
}

// A guest machine's ADSP connection ends, keyed by the guest socket.
class GuestAdsp {
public:
    struct End {
        uint8_t host_socket = 0;
        uint16_t cid = 0, host_cid = 0;
        uint32_t send_seq = 0, recv_seq = 0;
        bool open = false, closed = false;
        Bytes partial;
        std::vector<Bytes> messages;
    };
    std::map<uint8_t, End> ends;
    std::vector<Pkt> other;  // host packets no end took
    bool answer_opens = true;

    // wire sends a frame from the guest; quiet takes the host's frames once
    // the wire is quiet.
    GuestAdsp(std::function<void(const Bytes &)> wire, std::function<std::vector<Bytes>()> quiet,
              uint8_t node = kGuest)
        : wire_(std::move(wire)), quiet_(std::move(quiet)), node_(node)
    {}

    void send(uint8_t guest_socket, uint8_t host_socket, const Bytes &packet)
    {
        wire_(ddp_frame(kHost, node_, host_socket, guest_socket, DDP_TYPE_ADSP, packet));
    }
    // Opens from guest_socket to the host's socket; true once open.
    bool open(uint8_t guest_socket, uint8_t host_socket)
    {
        End &e = ends[guest_socket];
        e = End{};
        e.host_socket = host_socket;
        e.cid = (uint16_t)(0x2000 + guest_socket);
        send(guest_socket, host_socket,
             adsp_packet(e.cid, 0, 0, 4096, 0x81, open_params(0x0100, 0, 0)));
        pump();
        return ends[guest_socket].open;
    }
    // One message from the guest, in packets of up to 572 bytes.
    void message(uint8_t guest_socket, const Bytes &bytes)
    {
        End &e = ends[guest_socket];
        size_t at = 0;
        do {
            size_t n = std::min<size_t>(572, bytes.size() - at);
            bool last = at + n == bytes.size();
            send(guest_socket, e.host_socket,
                 adsp_packet(e.cid, e.send_seq, e.recv_seq, 4096, last ? 0x60 : 0x00,
                             Bytes(bytes.begin() + (long)at, bytes.begin() + (long)(at + n))));
            e.send_seq += (uint32_t)n + (last ? 1 : 0);
            at += n;
            pump();
        } while (at < bytes.size());
    }
    // Takes the host's packets until the wire is quiet, answering as a guest.
    void pump()
    {
        for (;;) {
            std::vector<Pkt> packets = adsp_packets(quiet_());
            if (packets.empty())
                return;
            for (const Pkt &p : packets)
                take(p);
        }
    }
    std::vector<Bytes> messages(uint8_t guest_socket)
    {
        std::vector<Bytes> m;
        m.swap(ends[guest_socket].messages);
        return m;
    }

private:
    void take(const Pkt &p)
    {
        auto it = ends.find(p.dst_socket);
        uint8_t code = p.desc & 0x0F;
        if (p.desc == 0x81) {  // the host opens toward us
            if (!answer_opens) {
                other.push_back(p);
                return;
            }
            End &e = ends[p.dst_socket];
            e = End{};
            e.host_socket = p.src_socket;
            e.cid = (uint16_t)(0x3000 + p.dst_socket);
            e.host_cid = p.cid;
            send(p.dst_socket, p.src_socket,
                 adsp_packet(e.cid, 0, 0, 4096, 0x83, open_params(0x0100, p.cid, 0)));
            return;
        }
        if (it == ends.end()) {
            other.push_back(p);
            return;
        }
        End &e = it->second;
        if (p.desc & 0x80) {
            if (code == 3) {  // the host accepted our open
                e.host_cid = p.cid;
                e.open = true;
                send(p.dst_socket, e.host_socket,
                     adsp_packet(e.cid, 0, 0, 4096, 0x82, open_params(0x0100, p.cid, 0)));
            } else if (code == 2) {
                e.open = true;
            } else if (code == 5) {
                e.closed = true;
                e.open = false;
            } else if (code == 4) {
                e.closed = true;
            } else if (code == 0 && (p.desc & 0x40)) {
                send(p.dst_socket, e.host_socket,
                     adsp_packet(e.cid, e.send_seq, e.recv_seq, 4096, 0x80));
            }
            return;
        }
        if (p.first != e.recv_seq)
            return;
        e.partial.insert(e.partial.end(), p.data.begin(), p.data.end());
        e.recv_seq += (uint32_t)p.data.size();
        if (p.desc & 0x20) {
            e.recv_seq++;
            e.messages.push_back(e.partial);
            e.partial.clear();
        }
        send(p.dst_socket, e.host_socket, adsp_packet(e.cid, e.send_seq, e.recv_seq, 4096, 0x80));
    }

    std::function<void(const Bytes &)> wire_;
    std::function<std::vector<Bytes>()> quiet_;
    uint8_t node_;
};

}  // namespace atalktest
