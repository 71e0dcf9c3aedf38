// The Z8530 serial communications controller: two channels (A the modem
// port, B the printer and LocalTalk port) with their register files, the
// interrupt logic with the status-low vector, baud-rate generators that pace
// characters and raise zero-count interrupts on the scheduler, asynchronous
// transmit and receive, local and external loopback, and the checkpoint form.
//
// What plugs into a port meets the chip here:
// - a serial device (scc_device_t) receives every byte the guest transmits in
//   asynchronous mode, sends bytes back with scc_receive_byte and reports its
//   handshake output with scc_device_set_line;
// - modem-control inputs (DCD, SYNC, CTS) are driven by scc_dcd (the
//   quadrature mouse) or configured to follow the plugged device with
//   scc_drive_input;
// - a terminal on the cable queues paced input with scc_line_in_queue.
// LocalTalk frames, a port's host output file and the object nodes are in
// scc_ports.h.
//
// Engine thread only; the interrupt callback runs inside register accesses
// and scheduler events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct checkpoint_t;
struct memory_ops_t;
struct memory_t;
struct obj_node_t;
struct scheduler_t;
struct scc_t;

typedef void (*scc_irq_fn)(void *user, int level);

constexpr int SCC_CHANNEL_A = 0;
constexpr int SCC_CHANNEL_B = 1;

constexpr uint32_t SCC_TX_ACCUMULATOR = 1024;  // bytes between two transmit flushes
constexpr uint32_t SCC_RX_FILL_LIMIT = 1026;   // receive buffer bytes in use at most
constexpr uint32_t SCC_RX_BUFFER = 1032;
constexpr uint32_t SCC_FRAME_MAX = 1024;  // an SDLC frame
constexpr uint32_t SCC_FRAME_SLOTS = 8;
constexpr uint32_t SCC_LINE_IN_RING = 4096;
constexpr uint32_t SCC_CAPTURE_SIZE = 65536;

// RR0
constexpr uint8_t SCC_RR0_RX_AVAIL = 0x01;
constexpr uint8_t SCC_RR0_TX_EMPTY = 0x04;
constexpr uint8_t SCC_RR0_DCD = 0x08;
constexpr uint8_t SCC_RR0_SYNC_HUNT = 0x10;
constexpr uint8_t SCC_RR0_CTS = 0x20;
constexpr uint8_t SCC_RR0_TX_EOM = 0x40;
// RR1
constexpr uint8_t SCC_RR1_ALL_SENT = 0x01;
constexpr uint8_t SCC_RR1_OVERRUN = 0x20;
constexpr uint8_t SCC_RR1_END_OF_FRAME = 0x80;

struct scc_frame_slot_t {
    uint64_t length;
    uint8_t data[SCC_FRAME_MAX];
};

// One channel. Everything before `scc` is the channel's checkpoint block.
struct scc_channel_t {
    uint32_t pointer;  // register pointer, 0..15
    uint32_t index;    // SCC_CHANNEL_A or SCC_CHANNEL_B
    uint8_t wr[16];    // write-register images
    uint8_t rr[16];    // read registers; RR3 (pending bits) only in channel A's record
    uint8_t tx_acc[SCC_TX_ACCUMULATOR];  // bytes written since the last transmit flush
    uint32_t tx_count;
    uint32_t pad0;
    uint8_t rx_buf[SCC_RX_BUFFER];
    uint64_t rx_fill;
    uint64_t rx_pos;                          // next unread byte
    uint8_t frame[SCC_FRAME_MAX];             // SDLC frame in flight
    uint64_t frame_length;                    // 0: none
    scc_frame_slot_t queue[SCC_FRAME_SLOTS];  // SDLC frames waiting for the receiver
    uint32_t queue_write;
    uint32_t queue_read;
    uint32_t queue_count;
    uint32_t pad1;
    uint16_t time_constant;  // WR13:WR12
    uint16_t brg_counter;
    uint8_t brg_enabled;     // WR14 bit 0
    uint8_t brg_pclk;        // WR14 bit 1: PCLK, else RTxC
    uint8_t dtr_passed;      // DTR level last passed on by external loopback
    uint8_t special_latch;   // special receive condition
    uint8_t tx_empty_latch;  // a finished byte still owes its transmit interrupt
    uint8_t pad2[7];
    scc_t *scc;
};
constexpr size_t SCC_CHANNEL_SAVED = 11440;

// A device on a port: rx receives every byte the guest transmits in
// asynchronous mode.
struct scc_device_t {
    const char *name;
    void (*rx)(void *opaque, uint8_t byte);
};

// Paced input waiting on the cable; saved as one 4108-byte block.
struct scc_line_in_t {
    uint8_t ring[SCC_LINE_IN_RING];
    uint32_t head;  // oldest byte
    uint32_t count;
    uint8_t pending;  // a line_in event is scheduled
    uint8_t pad[3];
};

// Modem-control inputs a port drives (bit 0 DCD, 1 SYNC, 2 CTS).
enum scc_line_t { SCC_LINE_DCD = 0, SCC_LINE_SYNC = 1, SCC_LINE_CTS = 2 };

struct scc_port_t {
    FILE *output;
    char *output_path;
    uint8_t driven_mask;
    uint8_t driven_levels;
    uint8_t line_configured;  // a device-driven line is set up
    uint8_t line;             // scc_line_t
    uint8_t polarity;         // the line's level when the far end is ready
    const scc_device_t *device;
    void *opaque;
    uint8_t device_level;  // the device's handshake output
    scc_line_in_t line_in;
};

// What the guest transmitted in asynchronous mode, for scripts to drain.
struct scc_capture_t {
    uint8_t data[SCC_CAPTURE_SIZE];
    uint64_t length;
    uint64_t dropped;
};

typedef void (*scc_sdlc_tx_fn)(void *user, const uint8_t *frame, size_t length);
struct scc_sdlc_port_t {
    bool (*can_accept)(void *user);
    void (*deliver)(void *user, const uint8_t *frame, size_t length);
};

struct scc_t {
    scc_channel_t ch[2];  // A, B
    scheduler_t *scheduler;
    scc_irq_fn irq;
    void *irq_user;
    scc_sdlc_tx_fn sdlc_tx;  // LocalTalk transmit hook
    void *sdlc_tx_user;
    const scc_sdlc_port_t *sdlc_port;  // LocalTalk port override
    void *sdlc_port_user;
    uint32_t pclk_hz;
    uint32_t rtxc_hz;
    uint8_t external_loopback;
    scc_port_t port[2];
    scc_capture_t capture[2];
    uint64_t tx_overflow[2];  // bytes dropped from a full transmit accumulator
    obj_node_t *node;
    obj_node_t *node_a;
    obj_node_t *node_b;
};

// ---- Life cycle ----------------------------------------------------------

// A new SCC after a hardware reset, or restored from stream. With a memory
// map the handler set is mapped at $800000 for $400000 bytes (the compact
// Macintosh); other boards map scc_memory_ops themselves. NULL when memory
// runs out.
scc_t *scc_init(memory_t *memory, scheduler_t *scheduler, scc_irq_fn irq, void *user,
                checkpoint_t *stream);
void scc_set_clocks(scc_t *scc, uint32_t pclk_hz, uint32_t rtxc_hz);
// Hardware reset of both channels (WR9 $C0).
void scc_reset(scc_t *scc);
// Removes the SCC's events, nodes and output files; a plugged device stays.
void scc_free(scc_t *scc);
void scc_checkpoint_save(scc_t *scc, checkpoint_t *stream);

// ---- Guest access ----------------------------------------------------------

// Offset bit 1 selects the channel (0 B, 1 A), bit 2 data (1) or control (0).
const memory_ops_t *scc_memory_ops(void);
uint8_t scc_read(void *scc, uint32_t offset);
void scc_write(void *scc, uint32_t offset, uint8_t value);

// Bit 0: a channel A source is pending and enabled, bit 1: channel B; 0
// while the master interrupt enable is off.
uint32_t scc_irq_lines(scc_t *scc);

// ---- Lines and devices -----------------------------------------------------

// Drives channel's DCD input (RR0 bit 3 reads its inverse).
void scc_dcd(scc_t *scc, unsigned channel, int level);
// Plugs a device into a port (NULL unplugs); its handshake starts low.
void scc_plug_device(scc_t *scc, int channel, const scc_device_t *device, void *opaque);
// The plugged device's handshake output.
void scc_device_set_line(scc_t *scc, int channel, int level);
// Makes a modem-control input follow the far end: level polarity when a
// device with a high handshake is plugged or an output file is open, its
// inverse otherwise.
void scc_drive_input(scc_t *scc, int channel, int line, int polarity);
void scc_release_input(scc_t *scc, int channel);

// ---- Data ------------------------------------------------------------------

// One byte into the receive buffer at once; 1 stored, 0 overrun.
int scc_receive_byte(scc_t *scc, int channel, uint8_t byte);
// Bytes queued on the cable, delivered one character time apart; returns
// how many were taken.
size_t scc_line_in_queue(scc_t *scc, int channel, const uint8_t *bytes, size_t length);
size_t scc_rx_pending(scc_t *scc, int channel);
// Reads through the data register (with its side effects) until the buffer
// is empty or length bytes are read; returns the count.
size_t scc_read_rx_bytes(scc_t *scc, int channel, uint8_t *buffer, size_t length);
// Ends the transmitted run: hands a channel B SDLC frame to the LocalTalk
// hook, empties the accumulator and raises end of message.
void scc_tx_flush(scc_t *scc, int channel);

// Nanoseconds per character (10 bits) at the channel's programmed rate.
uint64_t scc_char_time_ns(const scc_t *scc, int channel);
