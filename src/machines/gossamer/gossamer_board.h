// The Gossamer boards (Power Macintosh G3 Desktop and Minitower): a Grackle
// PCI host bridge and memory controller (grackle.h) with a Heathrow I/O
// controller behind it (heathrow.h), Cuda with its I2C bus of SPD EEPROMs
// and the TDA7433 (gossamer_i2c.h), and the 8 KB Open Firmware NVRAM shown
// to the host as machine.nvram. The record below is the board's state,
// zero-filled by gossamer_create and owned by the machine record.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/memory/memport.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/dma/dbdma_fifo.h"
#include "core/peripherals/floppy/swim3.h"
#include "core/peripherals/pci/pci_bus.h"
#include "core/peripherals/sound/awacs.h"
#include "machines/gossamer/grackle.h"
#include "machines/gossamer/heathrow.h"
#include "machines/m68k/io_island.h"

struct ata_t;
struct bmac_t;
struct checkpoint_t;
struct config_t;
struct cuda_t;
struct dbdma_t;
struct display_t;
struct mesh_t;
typedef struct obj_node_t obj_node_t;

// What one Gossamer model declares of its board (the model row's board).
struct gossamer_board_desc_t {
    uint16_t board_id;  // read by the guest at Grackle's board-register window
    uint32_t bus_hz;    // timebase = bus clock / 4
    uint32_t pvr;
    uint32_t hid1;
    const uint8_t *eeprom53;  // 16 bytes of the I2C EEPROM at $53; NULL none
};

extern const gossamer_board_desc_t gossamer_desc_pmg3dt;
extern const gossamer_board_desc_t gossamer_desc_pmg3mt;

constexpr int GOSSAMER_DIMMS = 3;
constexpr int GOSSAMER_EEPROMS = 4;  // the three DIMMs' SPD, then the one at $53
constexpr int GOSSAMER_DBDMA_CHANNELS = 13;

struct gossamer_dimm_t {
    uint32_t side_bytes;
    uint8_t sides;  // 0: no DIMM
    uint8_t row_bits;
    uint8_t col_bits;
};

// The I2C devices' state: block 4 of the "gossamer" part, as it stands.
struct gossamer_i2c_t {
    uint8_t eeprom[GOSSAMER_EEPROMS][256];
    uint8_t eeprom53_present;
    uint8_t tda[8];   // TDA7433 registers 0-7
    uint8_t pointer;  // sub-address shared by every EEPROM
};
static_assert(sizeof(gossamer_i2c_t) == 1034);

struct gossamer_t {
    grackle_t grackle;
    heathrow_state_t heathrow;  // its registers and the NVRAM store
    gossamer_i2c_t i2c;
    gossamer_dimm_t dimms[GOSSAMER_DIMMS];
    pci_bus_t *bus;
    pci_device_t grackle_pci;
    pci_device_t heathrow_pci;
    cuda_t *cuda;
    dbdma_t *dbdma;
    mesh_t *mesh;
    uint8_t awacs_regs[AWACS_SAVED];
    awacs_t awacs;
    swim3_t swim3;
    dbdma_fifo_t swim3_fifo;
    escc_dma_t escc_dma;
    ata_t *ata;
    bmac_t *bmac;
    obj_node_t *grackle_node;
    obj_node_t *heathrow_node;
    obj_node_t *nvram_node;
    memory_ops_t grackle_windows[4];
    memory_ops_t heathrow_bar;
    io_island_t island;
    memport_t dma_port;
    dbdma_port_t mesh_port;
};

// The machine's board record and descriptor; NULL without them.
gossamer_t *gossamer_board(const config_t *machine);
const gossamer_board_desc_t *gossamer_desc(const config_t *machine);

// ---- Board operations -----------------------------------------------------------------

int gossamer_create(config_t *machine, checkpoint_t *stream);
void gossamer_reset_devices(config_t *machine);
void gossamer_hard_reset(config_t *machine);
void gossamer_teardown(config_t *machine);
void gossamer_nvram_defaults(config_t *machine);
void gossamer_frame_hook(config_t *machine);
void gossamer_pci_irq(config_t *machine, int slot, int level);
// Formats the NVRAM store afresh with the Gossamer defaults ("battery
// removed"); neither the boot patch nor the configuration's variables.
void gossamer_nvram_clear(config_t *machine);

// ---- The I2C bus on Cuda -------------------------------------------------------------

// The DIMM layout, the EEPROM images and the TDA7433 defaults from the RAM size.
void gossamer_spd_init(config_t *machine);
// The DIMM split alone (also rebuilt after a restore).
void gossamer_dimm_layout(uint32_t ram_bytes, gossamer_dimm_t dimms[GOSSAMER_DIMMS]);
// Bytes read, or -1 for no acknowledge.
int gossamer_i2c_read(void *machine, uint8_t address, bool has_sub, uint8_t sub, uint8_t *buffer,
                      int length);
// False: not acknowledged.
bool gossamer_i2c_write(void *machine, uint8_t address, const uint8_t *bytes, int count);
// AWACS's output hook: the TDA7433's volume and mute over AWACS's gains.
void tda7433_volume_hook(void *machine, uint32_t *left, uint32_t *right, bool *muted);

// ---- machine.nvram ----------------------------------------------------------------------

uint8_t *gossamer_nvram_store(obj_node_t *node);
obj_node_t *gossamer_nvram_node_create(config_t *machine, obj_node_t *parent);
