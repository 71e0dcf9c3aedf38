// The host node on the guest's Ethernet: EtherTalk framing (802.3 with an
// 802.2 SNAP header, no frame check sequence) and the address resolution
// that maps AppleTalk nodes to station addresses. The host is node $21 with
// a fixed station address; it learns its network from the traffic and the
// guest's station addresses passively, answers requests and probes for its
// own address and never asks itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct atalk_stack_t;

constexpr size_t ELAP_HEADER = 22;  // addresses, 802.3 length, SNAP header
constexpr size_t AARP_PACKET = 28;
// The host's station address: 02:00:00, "TQ", $21.
extern const uint8_t ELAP_HOST_STATION[6];
// The protocol part of the SNAP header (after $AA $AA $03) of each kind.
extern const uint8_t ELAP_SNAP_DDP[5];
extern const uint8_t ELAP_SNAP_AARP[5];

enum : uint16_t { AARP_REQUEST = 1, AARP_RESPONSE = 2, AARP_PROBE = 3 };

// Where the stack sends EtherTalk frames (NULL removes it); a NULL stack is
// ignored.
typedef void (*atalk_elap_tx_fn)(void *user, const uint8_t *frame, size_t length);
void atalk_set_elap_tx(atalk_stack_t *stack, atalk_elap_tx_fn fn, void *user);
// A frame the guest transmitted, from the controller's wire.
void elap_receive(atalk_stack_t *stack, const uint8_t *frame, size_t length);
// Frames a long-header datagram or an AARP packet (snap: the 5 bytes after
// $AA $AA $03) to destination: 0, or -1 (detached, no transmit callback).
int elap_transmit(atalk_stack_t *stack, const uint8_t *destination, const uint8_t *snap,
                  const uint8_t *body, size_t length);

// The steps of receiving, for the stack's own modules and tests.
void elap_receive_ddp(atalk_stack_t *stack, const uint8_t *datagram, size_t length);
void aarp_receive(atalk_stack_t *stack, const uint8_t *packet, size_t length);
void aarp_learn(atalk_stack_t *stack, uint16_t network, uint8_t node, const uint8_t *station);
void aarp_set_host_address(atalk_stack_t *stack, uint16_t network);
