// The LocalTalk Link Access Protocol of the host node on the guest's
// LocalTalk port (SCC channel B): node $21 defends its address, answers RTS
// with CTS, queues its own directed frames behind an RTS/CTS dialog and
// hands short-header datagrams to DDP.
#pragma once

#include <cstddef>
#include <cstdint>

struct atalk_stack_t;

enum : uint8_t {
    LLAP_DDP_SHORT = 0x01,
    LLAP_DDP_LONG = 0x02,
    LLAP_ENQ = 0x81,
    LLAP_ACK = 0x82,
    LLAP_RTS = 0x84,
    LLAP_CTS = 0x85,
};
constexpr size_t LLAP_HEADER = 3;
constexpr size_t LLAP_DATA_MAX = 600;
constexpr int LLAP_QUEUE = 32;
constexpr int LLAP_RTS_ATTEMPTS = 8;

struct llap_header_t {
    uint8_t dst_node;
    uint8_t src_node;
    uint8_t type;
};

// The SCC's SDLC transmit hook; user is the stack.
void llap_receive(void *stack, const uint8_t *frame, size_t length);
// A frame from the host node: control frames and broadcasts at once,
// directed data frames behind RTS/CTS. 0, or -1 (detached, channel B not
// ready, queue full).
int llap_transmit(atalk_stack_t *stack, const llap_header_t *header, const uint8_t *data,
                  size_t length);
void llap_send_rts(atalk_stack_t *stack);
void llap_send_raw(atalk_stack_t *stack, const uint8_t *frame, size_t length);
void llap_line_busy(atalk_stack_t *stack, size_t length);
void llap_line_hold_cts(atalk_stack_t *stack);
// Event callbacks; slot is the stack's event slot.
void llap_rts_timeout(void *slot, uint64_t data);
void llap_rts_kick(void *slot, uint64_t data);
