// The BMAC Ethernet cell of the Heathrow I/O controller: 16-bit registers, a
// serial EEPROM holding the station address, a transmitter fed by one DBDMA
// channel and a receiver of eight frames feeding another, an address filter
// with a 64-bit multicast hash and one interrupt output. It has no wire: a
// transmitted frame goes nowhere unless the guest turns on loopback, and
// frames arrive only by loopback or through bmac_receive (the object's
// `receive` method). Engine thread only; callbacks run synchronously.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct dbdma_t;

constexpr size_t BMAC_FRAME_MAX = 1536;
constexpr int BMAC_QUEUE = 8;
constexpr size_t BMAC_CHECKPOINT_BYTES = 15816;
constexpr uint32_t BMAC_LAST_REGISTER = 0x770;
// The Heathrow board's station address; its fourth and fifth bytes are "TQ".
extern const uint8_t BMAC_HEATHROW_STATION[6];

// Register offsets with a behaviour of their own.
enum : uint32_t {
    BMAC_XIFC = 0x000,    // bits 2..1: loop transmitted frames back
    BMAC_XCVRIF = 0x160,  // bit 8: the transceiver bit (0 = link up)
    BMAC_CHIPID = 0x170,
    BMAC_MIFCSR = 0x180,
    BMAC_SROMCSR = 0x190,
    BMAC_STATUS = 0x200,  // bit 0 frame to DMA, bit 5 queue full, bit 8 transmitted
    BMAC_INTDISABLE = 0x210,
    BMAC_TXRST = 0x420,
    BMAC_TXCFG = 0x430,  // bit 0 transmitter enable
    BMAC_RXRST = 0x620,
    BMAC_RXCFG = 0x630,  // bit 0 enable, 6 promiscuous, 8 keep FCS, 9 refuse own, 11 hash
    BMAC_MADD2 = 0x660,
    BMAC_MADD1 = 0x670,
    BMAC_MADD0 = 0x680,
    BMAC_HASH0 = 0x700,
    BMAC_HASH3 = 0x730,
};

enum : uint16_t {
    BMAC_STATUS_RX = 0x0001,
    BMAC_STATUS_RX_DROPPED = 0x0020,
    BMAC_STATUS_TX = 0x0100,
};

struct bmac_t {
    uint16_t regs[BMAC_LAST_REGISTER / 16 + 1];
    uint16_t srom[64];
    uint16_t srom_control;
    uint16_t srom_shift;
    uint8_t srom_state;  // 0 idle, 1 command bits, 2 data out, 3 ignoring
    uint8_t srom_count;
    uint8_t srom_address;
    uint8_t srom_bit;
    uint8_t srom_out;
    uint8_t transceiver;  // 1: link down
    uint8_t tx[BMAC_FRAME_MAX];
    uint32_t tx_length;
    uint8_t rx[BMAC_QUEUE][BMAC_FRAME_MAX];
    uint32_t rx_length[BMAC_QUEUE];  // frame, FCS if kept, 2-byte length trailer
    uint32_t rx_head;
    uint32_t rx_count;
    uint32_t rx_position;  // bytes of the head frame handed to DMA
    uint8_t frame_ended;
    uint8_t frame_ended_status;
    uint32_t tx_frames;
    uint32_t rx_frames;
    uint32_t tx_channel;
    uint32_t rx_channel;
    uint8_t last_tx[BMAC_FRAME_MAX];
    uint32_t last_tx_length;
    void (*irq)(void *context, int level);
    void *irq_context;
    uint8_t irq_level;
    dbdma_t *dma;
};

// Power-on state for the station address, or restored from stream; NULL
// when memory runs out.
bmac_t *bmac_create(checkpoint_t *stream, const uint8_t station[6]);
void bmac_delete(bmac_t *bmac);  // NULL is ignored
void bmac_checkpoint(bmac_t *bmac, checkpoint_t *stream);
void bmac_reset(bmac_t *bmac);
// Registers by offset in the cell (taken AND $FF0); above $770 unmapped.
uint16_t bmac_register(bmac_t *bmac, uint32_t offset);
uint16_t bmac_register_peek(bmac_t *bmac, uint32_t offset);
void bmac_register_write(bmac_t *bmac, uint32_t offset, uint16_t value);
// A frame at the receiver: 1 queued, 0 not.
int bmac_receive(bmac_t *bmac, const uint8_t *frame, size_t length);
// Attaches the transmit and receive ports to the two channels of engine.
void bmac_attach_dbdma(bmac_t *bmac, dbdma_t *engine, int tx_channel, int rx_channel);
// The station address the EEPROM holds (its bit reversal undone).
void bmac_srom_station(const bmac_t *bmac, uint8_t station[6]);
void bmac_set_irq_callback(bmac_t *bmac, void (*fn)(void *context, int level), void *context);
// The two channels' port routines.
int32_t bmac_dma_output(void *bmac, const uint8_t *bytes, int32_t length);
void bmac_transmit(void *bmac);
int32_t bmac_dma_input(void *bmac, uint8_t *destination, int32_t length);

// The cell as the Heathrow bus sees it (it is little-endian there): 8-, 16-
// and 32-bit reads, peeks and writes at an offset in its window, and the
// feature-control bits that reset, enable and disable it. The board's
// window calls forward here with its cell (NULL reads 0).
uint8_t bmac_bus_read8(bmac_t *bmac, uint32_t offset);
uint8_t bmac_bus_peek8(bmac_t *bmac, uint32_t offset);
void bmac_bus_write8(bmac_t *bmac, uint32_t offset, uint8_t value);
uint16_t bmac_bus_read16(bmac_t *bmac, uint32_t offset);
uint16_t bmac_bus_peek16(bmac_t *bmac, uint32_t offset);
void bmac_bus_write16(bmac_t *bmac, uint32_t offset, uint16_t value);
uint32_t bmac_bus_read32(bmac_t *bmac, uint32_t offset);
uint32_t bmac_bus_peek32(bmac_t *bmac, uint32_t offset);
void bmac_bus_write32(bmac_t *bmac, uint32_t offset, uint32_t value);
void bmac_fcr_change(bmac_t *bmac, uint32_t old_fcr, uint32_t new_fcr);

// The node `bmac` under `machine` for the current machine's cell (NULL: the
// members answer that there is none); made once, later calls point it at
// the cell given. Unregistering frees it.
void bmac_register_object(bmac_t *bmac);
void bmac_unregister_object(void);
