// AMIC, the I/O controller of the PDM boards: the register island at
// $50F00000 with the windows of every on-board chip, the interrupt
// controller (the interrupt-source register ICR and a pseudo-VIA2 with slot
// and device flags) that drives the PowerPC's external interrupt, the DMA
// engines (floppy, SCSI pump, four SCC channels with their rings), the sound
// output DMA with the AWACS codec registers behind it, and the built-in
// video tick. Every function takes the machine; the state lives in the
// board record (pdm_board.h). Engine thread only.
#pragma once

#include <cstdint>

#include "core/peripherals/video/clut_dac.h"

struct checkpoint_t;
struct config_t;

// One SCC DMA channel (12 bytes of amic_t).
struct amic_scc_dma_t {
    uint32_t address;
    uint16_t count;  // 13 bits
    uint8_t control;
    uint8_t pad0;
    uint16_t offset;  // into the 8 KB ring
    uint16_t pad1;
};
static_assert(sizeof(amic_scc_dma_t) == 12, "an SCC DMA channel is 12 bytes");

// The second block of the "pdm" part, 1008 bytes in host order.
struct amic_t {
    uint8_t intmode;       // ICR bit 6: 0 line follows the sources, 1 the latch
    uint8_t latch;         // CPUINT latch
    uint8_t last_sources;  // source byte at the previous evaluation
    uint8_t dma_base[4];   // most significant first
    uint8_t pad0;
    uint32_t scsi_address;
    uint8_t pad1[2];
    uint8_t scsi_control;
    uint8_t pad2[5];
    uint32_t scsi_address2;
    uint8_t pad3[2];
    uint8_t scsi_control2;
    uint8_t pad4[9];
    uint16_t ch1028_count;
    uint8_t ch1028_control;
    uint8_t pad5[9];
    uint16_t chc20_count;
    uint8_t chc20_control;
    uint8_t pad6[5];
    uint32_t floppy_address;
    uint16_t floppy_count;
    uint8_t floppy_control;
    uint8_t pad7[5];
    amic_scc_dma_t scc[4];  // 0 A transmit, 1 A receive, 2 B transmit, 3 B receive
    uint8_t dma_regs[10];   // $1030, $1034, $1045, $1044, $1055, $1054, $1101, $1100, $1103, $1102
    uint8_t sound[32];      // sound registers $00-$1F
    uint8_t video_mode;     // bits 4-0 sense code, bit 7 blanked
    uint8_t video_depth;
    uint8_t video_sense;  // the drive bits written
    uint8_t video_reg3;
    clut_dac_t dac;
    uint8_t sound_half;      // output half being played
    uint8_t slot_flags;      // pseudo-VIA2, active low
    uint8_t slot_enables;    //
    uint8_t device_enables;  //
    uint8_t device_levels;   // active high
    uint8_t via2_regs[8];    // registers 0-7 other than 2 and 3
    uint8_t pad8;
    uint16_t codec[8];  // AWACS codec registers
    uint8_t pad9[6];
    double sound_start_ns;  // start of the current half
    uint64_t frames_played;
    uint32_t peak;
    uint8_t pad10[4];
    uint64_t overruns;
};
static_assert(sizeof(amic_t) == 1008, "amic_t is the 1008-byte checkpoint block");

// Interrupt-source bits.
enum : uint8_t {
    AMIC_SRC_VIA1 = 0x01,
    AMIC_SRC_VIA2 = 0x02,  // pseudo-VIA2 summary
    AMIC_SRC_SCC = 0x04,
    AMIC_SRC_DMA = 0x10,  // DMA and sound summary
};

// Pseudo-VIA2 device-level bits.
enum : uint8_t {
    AMIC_DEV_SCSI_DRQ = 0x01,
    AMIC_DEV_SLOT = 0x02,
    AMIC_DEV_SCSI2_DRQ = 0x04,
    AMIC_DEV_SCSI = 0x08,
    AMIC_DEV_SWIM3 = 0x20,
    AMIC_DEV_SCSI2 = 0x40,
};

constexpr uint32_t AMIC_IO_BASE = 0x50F00000;
constexpr uint32_t AMIC_FLOPPY_RESET_ADDRESS = 0x15000;

// ---- Interrupt controller and island (amic.cpp) ---------------------------------

void amic_reset(config_t *machine);
void amic_build_island(config_t *machine);
// Recomputes the source byte, the latch and the CPU's external interrupt.
void amic_update_irq(config_t *machine);
void amic_set_source(config_t *machine, int bit, int level);
void amic_scsi_irq(config_t *machine, int chip, int level);
void amic_swim3_irq(config_t *machine, int level);
void amic_slot_irq(config_t *machine, int slot, int asserted);
// The pseudo-VIA2 device byte v (device levels with the live DREQs).
uint8_t amic_device_view(config_t *machine);
// The DMA and sound flag bytes the ICR shows at offsets 8 and $A.
uint8_t amic_dma_flags(const amic_t *amic);
uint8_t amic_sound_flags(const amic_t *amic);
// The CPU's external interrupt line as AMIC drives it.
bool amic_irq_line(const config_t *machine);
void amic_start_vbl(config_t *machine);
// The VBL tick's period in CPU cycles.
uint64_t amic_vbl_cycles(const config_t *machine);
void amic_vbl_event(void *machine, uint64_t data);
void amic_register_events(config_t *machine);
void amic_node_create(config_t *machine);
void amic_node_free(config_t *machine);

// Reads the block; one with a field out of range fails the stream and
// leaves amic as it was.
void amic_checkpoint(const amic_t *amic, checkpoint_t *stream);
void amic_restore(amic_t *amic, checkpoint_t *stream);

// ---- DMA engines (amic_dma.cpp) ---------------------------------------------------

// The DMA window at $50F31000 (offset from there).
uint8_t amic_dma_read(config_t *machine, uint32_t offset);
void amic_dma_write(config_t *machine, uint32_t offset, uint8_t value);
void amic_bind_swim3(config_t *machine);
void amic_scsi_pump_event(void *machine, uint64_t data);
void amic_scc_tx_a_event(void *machine, uint64_t data);
void amic_scc_tx_b_event(void *machine, uint64_t data);
void amic_scc_rx_a_event(void *machine, uint64_t data);
void amic_scc_rx_b_event(void *machine, uint64_t data);

// ---- Sound output (amic_sound.cpp) -------------------------------------------------

uint8_t amic_sound_read(config_t *machine, uint32_t offset);
void amic_sound_write(config_t *machine, uint32_t offset, uint8_t value);
void amic_sound_register_event(config_t *machine);
void amic_sound_init(config_t *machine);
void amic_sound_free(config_t *machine);
void amic_sound_event(void *machine, uint64_t data);
// Frames in each half (1 to 2048) and the output rate in Hz.
uint32_t amic_sound_frames(const amic_t *amic);
uint32_t amic_sound_rate(const amic_t *amic);
