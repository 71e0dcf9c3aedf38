// The SONIC Ethernet controller of the 68040 boards: its 64 registers, the
// command register's commands, the CAM loaded from descriptors, and the
// receive and transmit descriptor areas it walks through the board's
// bus-master port. It has no wire: a transmitted frame disappears unless the
// guest selects loopback, which receives it into the guest's own buffers.
// All work happens inside sonic_write; engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memport.h"

struct checkpoint_t;

constexpr int SONIC_REGISTERS = 64;
constexpr int SONIC_CAM_ENTRIES = 16;
constexpr size_t SONIC_CHECKPOINT_BYTES = 232;
constexpr size_t SONIC_TX_MAX = 4096;

// Registers with a behaviour of their own (the chip's mnemonics).
enum : int {
    SONIC_CR = 0x00,
    SONIC_DCR = 0x01,
    SONIC_RCR = 0x02,
    SONIC_TCR = 0x03,
    SONIC_IMR = 0x04,
    SONIC_ISR = 0x05,
    SONIC_UTDA = 0x06,
    SONIC_CTDA = 0x07,
    SONIC_TPS = 0x08,
    SONIC_TFC = 0x09,
    SONIC_TSA0 = 0x0A,
    SONIC_TSA1 = 0x0B,
    SONIC_TFS = 0x0C,
    SONIC_URDA = 0x0D,
    SONIC_CRDA = 0x0E,
    SONIC_CRBA0 = 0x0F,
    SONIC_CRBA1 = 0x10,
    SONIC_RBWC0 = 0x11,
    SONIC_RBWC1 = 0x12,
    SONIC_EOBC = 0x13,
    SONIC_URRA = 0x14,
    SONIC_RSA = 0x15,
    SONIC_REA = 0x16,
    SONIC_RRP = 0x17,
    SONIC_RWP = 0x18,
    SONIC_LLFA = 0x1F,
    SONIC_CEP = 0x21,
    SONIC_CAP2 = 0x22,
    SONIC_CAP1 = 0x23,
    SONIC_CAP0 = 0x24,
    SONIC_CE = 0x25,
    SONIC_CDP = 0x26,
    SONIC_CDC = 0x27,
    SONIC_SR = 0x28,
    SONIC_RSC = 0x2B,
};

// Interrupt status bits the model sets.
enum : uint16_t {
    SONIC_ISR_RBAE = 0x0010,
    SONIC_ISR_RBE = 0x0020,
    SONIC_ISR_RDE = 0x0040,
    SONIC_ISR_TXER = 0x0100,
    SONIC_ISR_TXDN = 0x0200,
    SONIC_ISR_PKTRX = 0x0400,
    SONIC_ISR_PINT = 0x0800,
    SONIC_ISR_LCD = 0x1000,
};

struct sonic_t {
    uint16_t regs[SONIC_REGISTERS];
    uint16_t cam[SONIC_CAM_ENTRIES][3];
    uint8_t in_reset;
    uint8_t rx_enabled;
    uint8_t timer_running;
    uint8_t rba_seq;
    uint8_t packet_seq;
    void (*irq)(void *context, int level);
    void *irq_context;
    uint8_t irq_level;
    memport_t port;
    uint8_t has_port;
};

// Power-on values, or the state read from stream over them; NULL when
// memory runs out.
sonic_t *sonic_init(checkpoint_t *stream);
void sonic_delete(sonic_t *sonic);  // NULL is ignored
void sonic_checkpoint(sonic_t *sonic, checkpoint_t *stream);
// Installs the board's interrupt input; a restored raised level is passed on
// at once.
void sonic_set_irq_callback(sonic_t *sonic, void (*callback)(void *context, int level),
                            void *context);
void sonic_set_memport(sonic_t *sonic, const memport_t *port);  // NULL clears
uint16_t sonic_read(sonic_t *sonic, int reg);
void sonic_write(sonic_t *sonic, int reg, uint16_t value);

// One descriptor word of the current width through the port.
uint16_t sonic_dma_read(sonic_t *sonic, uint32_t address);
void sonic_dma_write(sonic_t *sonic, uint32_t address, uint16_t value);
// The commands: LOAD CAM, READ RRA (false when the area was empty) and
// transmit.
void sonic_load_cam(sonic_t *sonic);
bool sonic_read_rra(sonic_t *sonic);
void sonic_engine(sonic_t *sonic);
