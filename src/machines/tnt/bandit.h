// The TNT boards' PCI host bridges: Bandit (one or two) and Chaos, the bridge
// to the video bus. Each gives the CPU a configuration address and a
// configuration data register and forwards CPU windows to its bus; a Bandit
// switches its byte lanes through its mode-select register.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/pci/pci_bus.h"

struct checkpoint_t;
struct config_t;

constexpr uint32_t BANDIT_MODE_STRAIGHT = 0x01000000;
constexpr uint32_t BANDIT_MODE_COHERENT = 0x00000040;

struct bandit_bridge_t {
    uint32_t base;
    uint8_t is_chaos;
    uint8_t mem2_claimed;  // took the second PCI memory window at $90000000
    uint32_t config_addr;  // PCI byte order: byte i is bits 8i..8i+7
    uint32_t mode;
    config_t *machine;
    pci_bus_t *bus;
    pci_device_t *host_dev;  // NULL on Chaos
    pci_device_t host;       // the storage host_dev points at
    char name[32];
    memory_ops_t addr_ops;
    memory_ops_t data_ops;
};

bandit_bridge_t *bandit_create(config_t *machine, checkpoint_t *stream, uint32_t base,
                               bool is_chaos, int bus_number, const char *name);
void bandit_setup(config_t *machine, checkpoint_t *stream);
void bandit_add_windows(config_t *machine);
void bandit_reset_all(config_t *machine);
void bandit_apply_lanes(config_t *machine);
bool bandit_lanes_reversed(const bandit_bridge_t *bridge);
// "Chaos" or "Bandit 1"/"Bandit 2".
const char *bandit_bridge_name(const bandit_bridge_t *bridge);

uint8_t bandit_cfg_addr_read8(void *bridge, uint32_t offset);
uint16_t bandit_cfg_addr_read16(void *bridge, uint32_t offset);
uint32_t bandit_cfg_addr_read32(void *bridge, uint32_t offset);
void bandit_cfg_addr_write8(void *bridge, uint32_t offset, uint8_t value);
void bandit_cfg_addr_write16(void *bridge, uint32_t offset, uint16_t value);
void bandit_cfg_addr_write32(void *bridge, uint32_t offset, uint32_t value);
uint8_t bandit_cfg_data_read8(void *bridge, uint32_t offset);
uint16_t bandit_cfg_data_read16(void *bridge, uint32_t offset);
uint32_t bandit_cfg_data_read32(void *bridge, uint32_t offset);
void bandit_cfg_data_write8(void *bridge, uint32_t offset, uint8_t value);
void bandit_cfg_data_write16(void *bridge, uint32_t offset, uint16_t value);
void bandit_cfg_data_write32(void *bridge, uint32_t offset, uint32_t value);

uint8_t bandit_config_read_byte(bandit_bridge_t *bridge, uint32_t offset);
void bandit_config_write_byte(bandit_bridge_t *bridge, uint32_t offset, uint8_t value);

bool bandit_host_config_read(pci_device_t *device, int reg, uint32_t *value);
bool bandit_host_config_write(pci_device_t *device, int reg, int lane, uint8_t byte);
const char *bandit_name(pci_device_t *device);

// The Chaos windows that lead nowhere ("Chaos window", "Chaos window hi").
void bandit_map_chaos_windows(config_t *machine, bool has_chaos);

// Each bridge's configuration address and mode as two 4-byte blocks of the
// board checkpoint, in creation order; a restore re-applies the lanes.
void bandit_checkpoint_save(config_t *machine, checkpoint_t *stream);
bool bandit_checkpoint_restore(config_t *machine, checkpoint_t *stream);
