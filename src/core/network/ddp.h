// Datagram Delivery Protocol of the host node: the datagram record every
// protocol above passes around, sending on the link a record names, the
// one-line summaries and inbound delivery by DDP type. The host is node $21;
// services build replies from the request's record so that a reply leaves
// on the link the request came in on.
#pragma once

#include <cstddef>
#include <cstdint>

struct atalk_stack_t;

constexpr uint8_t ATALK_NODE = 0x21;
constexpr uint8_t ATALK_BROADCAST = 0xFF;
constexpr size_t DDP_DATA_MAX = 586;
constexpr size_t DDP_SHORT_HEADER = 5;
constexpr size_t DDP_LONG_HEADER = 13;

enum : uint8_t { DDP_KIND_SHORT = 1, DDP_KIND_LONG = 2 };
enum : uint8_t { ATALK_LINK_LOCALTALK = 0, ATALK_LINK_ETHERTALK = 1 };
enum : uint8_t {
    DDP_TYPE_RTMP_RESP = 1,
    DDP_TYPE_NBP = 2,
    DDP_TYPE_ATP = 3,
    DDP_TYPE_AEP = 4,
    DDP_TYPE_RTMP_REQ = 5,
    DDP_TYPE_ZIP = 6,
    DDP_TYPE_ADSP = 7,
};
constexpr uint8_t DDP_SOCKET_NBP = 2;
constexpr uint8_t DDP_SOCKET_ECHO = 4;

// One datagram: inbound as it came off the wire, outbound the addressing of
// what is to be sent.
struct ddp_header_t {
    uint8_t dst_node;
    uint8_t src_node;
    uint8_t kind;  // the LLAP type that carries it: DDP_KIND_SHORT or DDP_KIND_LONG
    uint8_t link;  // ATALK_LINK_*
    uint8_t hops;  // long header only
    uint16_t length;
    uint16_t checksum;  // long header only
    uint16_t dst_net;
    uint16_t src_net;
    uint8_t dst_socket;
    uint8_t src_socket;
    uint8_t type;
};

// An AppleTalk socket address.
struct ddp_addr_t {
    uint16_t net;
    uint8_t node;
    uint8_t socket;
};

// From a host socket of the active stack, on the link the guest last used:
// 0, or -1 (no destination or active stack, detached, length 587 or more).
int ddp_send(const ddp_addr_t *destination, uint8_t src_socket, uint8_t type, const uint8_t *data,
             size_t length);
// Sends 1..586 bytes with the record's addressing from node $21: 0 or -1.
int ddp_transmit(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data,
                 size_t length);
// The record of a reply to request from src_socket: addressed back to the
// request's source on its link, networks swapped.
ddp_header_t ddp_reply_header(const ddp_header_t *request, uint8_t src_socket, uint8_t type);
// A record for a host-originated datagram to destination, on the link of the
// last inbound datagram.
ddp_header_t ddp_host_header(const atalk_stack_t *stack, const ddp_addr_t *destination,
                             uint8_t src_socket, uint8_t type);
// The summary line of a datagram at the level of "appletalk".
void ddp_log(int level, const char *direction, const ddp_header_t *record, unsigned total,
             size_t data_length);
// Delivers one inbound datagram (from the link receivers).
void ddp_dispatch(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data,
                  size_t length);
