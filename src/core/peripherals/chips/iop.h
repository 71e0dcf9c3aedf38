// The I/O processors of the IIfx and the Quadra 900/950: 64 KB of RAM the
// host fills through an address and a data register, a control register with
// the run bit and the two interrupt bits, and a bypass window onto the chip
// behind the processor. The processor's own firmware is not executed: once
// the host sets the run bit, the kind's state machine answers the mailbox
// messages the guest's drivers leave in IOP RAM.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"

struct adb_t;
struct checkpoint_t;
struct scheduler_t;

typedef void (*iop_irq_fn)(void *user, int level);

enum : int { IOP_KIND_SCC = 0, IOP_KIND_SWIM = 1 };

// Control register bits.
enum : uint8_t {
    IOP_CTL_BYPASS = 0x01,
    IOP_CTL_AUTOINC = 0x02,
    IOP_CTL_RUN = 0x04,
    IOP_CTL_HOST_IRQ = 0x08,  // write strobe, never stored
    IOP_CTL_IRQ0 = 0x10,
    IOP_CTL_IRQ1 = 0x20,
    IOP_CTL_KEPT = 0x40,
    IOP_CTL_READ_ONE = 0x80,
};

// Mailboxes in IOP RAM.
constexpr uint16_t IOP_XMT_BASE = 0x200;  // host to IOP: states $201-$207
constexpr uint16_t IOP_RCV_BASE = 0x300;  // IOP to host: states $301-$307
constexpr uint16_t IOP_ALIVE_ADDR = 0x31F;
constexpr uint16_t IOP_MSG_COUNT = 7;
constexpr uint16_t IOP_MSG_SIZE = 32;
enum : uint8_t { IOP_MSG_IDLE = 0, IOP_MSG_NEW = 1, IOP_MSG_BUSY = 2, IOP_MSG_DONE = 3 };

constexpr size_t IOP_LT_FRAME_MAX = 603;
constexpr unsigned IOP_LT_QUEUE = 8;

struct iop_lt_slot_t {
    uint16_t length;
    uint8_t data[604];
};

// The SCC IOP's firmware state; index 0 is channel A.
struct iop_scc_state_t {
    uint8_t owner[2];
    uint8_t kind[2];  // 0 none, 1 serial, 2 LocalTalk
    uint8_t open[2];
    uint8_t read_pending[2];
    uint16_t buf_start[2];
    uint16_t buf_end[2];
    uint8_t kernel_owner;
    uint8_t lt_open;
    uint8_t lt_node;
    uint8_t node_bitmap[32];
    uint8_t pad0;
    uint16_t lt_tx;
    uint16_t lt_rx;
    uint16_t lt_status;
    uint8_t rx_busy;
    uint8_t rx_head;
    uint8_t rx_count;
    uint8_t pad1;
    iop_lt_slot_t rx_queue[IOP_LT_QUEUE];
};

// The checkpoint block "iop_t".
struct iop_saved_t {
    uint8_t ram[65536];
    uint16_t address;
    uint8_t control;
    uint8_t line;
    uint16_t download_low;  // $FFFF when nothing was written above $3FF
    uint16_t download_high;
    iop_scc_state_t scc;
    uint8_t pad0[2];
    uint8_t swim_poll_pending;
    uint8_t pad1[7];
    double swim_poll_start_ns;
};
constexpr size_t IOP_SAVED_SIZE = 70472;
static_assert(sizeof(iop_saved_t) == IOP_SAVED_SIZE);
static_assert(offsetof(iop_saved_t, scc) == 65544);
static_assert(offsetof(iop_saved_t, scc) + offsetof(iop_scc_state_t, lt_tx) == 65596);
static_assert(offsetof(iop_saved_t, scc) + offsetof(iop_scc_state_t, rx_queue) == 65606);
static_assert(offsetof(iop_saved_t, swim_poll_pending) == 70456);

struct iop_kind_t;

struct iop_t {
    iop_saved_t s;
    const iop_kind_t *kind;
    const memory_ops_t *chip_ops;  // the chip behind the IOP, for bypass
    void *chip;
    iop_irq_fn irq;
    void *user;
    scheduler_t *scheduler;
    memory_ops_t ops;
    adb_t *adb;  // the SWIM IOP's bus
    // A LocalTalk control frame awaited while a request waits for its answer.
    bool lt_waiting;
    bool lt_answered;
    uint8_t lt_want[3];  // destination, source, type
};

// A new IOP of kind (IOP_KIND_SCC or IOP_KIND_SWIM) in front of chip, or
// with a stream the IOP saved there. NULL when memory runs out.
iop_t *iop_init(int kind, const memory_ops_t *chip_ops, void *chip, iop_irq_fn irq, void *user,
                scheduler_t *scheduler, checkpoint_t *stream);
const memory_ops_t *iop_memory_ops(iop_t *iop);
void iop_reset(iop_t *iop);
void iop_power_on_reset(iop_t *iop);
void iop_free(iop_t *iop);
void iop_checkpoint_save(iop_t *iop, checkpoint_t *stream);

// Gives the SWIM IOP its ADB and hooks it to the bus's new input.
void iop_attach_adb(iop_t *iop, adb_t *adb);

// IOP-to-host message n (1..7): at most 32 bytes, state new, interrupt bit 5
// (use_bit5) or 4. False when n is out of range.
bool iop_post_rcv(iop_t *iop, int n, const uint8_t *bytes, size_t length, bool use_bit5);
// Host-to-IOP message n (1..7) completed, interrupt bit 4.
void iop_complete_xmt(iop_t *iop, int n);
