// The Symbios 53C825A fast and wide SCSI-2 controller on the PCI bus: its
// register file, DMA FIFO lanes, interrupt logic, PCI face and the SCRIPTS
// processor that runs the guest's programs. One instance is initiator 7 on
// its own SCSI bus: a board's built-in channel 0 or 1, or a slot card
// (channel -1). Engine thread only.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct config_t;
struct pci_card_ops_t;
struct pci_device_t;
struct pci_id_t;
struct pci_rom_t;
struct scsi_t;
struct slot_config_t;
struct sym53c8xx_t;

// The PCI face the catalogue entries sym53c825_0, sym53c825_1 and sym53c825
// share: operations, configuration header, constructors (channel 0, 1 and
// the slot form) and the hook that attaches the SCSI bus made for the slot.
extern const pci_card_ops_t sym53c8xx_ops;
extern const pci_id_t sym53c8xx_id;
int sym53c8xx_init_channel0(pci_device_t *card, config_t *machine, const pci_rom_t *rom,
                            const slot_config_t *setting);
int sym53c8xx_init_channel1(pci_device_t *card, config_t *machine, const pci_rom_t *rom,
                            const slot_config_t *setting);
int sym53c8xx_init_slot(pci_device_t *card, config_t *machine, const pci_rom_t *rom,
                        const slot_config_t *setting);
void sym53c8xx_scsi_attach(void *card, scsi_t *bus);

// Zeroed, its "select-timeout" and "script-start" events registered under
// name ("53c825-0", "53c825-1" or "53c825-slot%d"), then chip reset; NULL
// when out of memory. The machine lends the scheduler and the memory.
sym53c8xx_t *sym53c8xx_create_channel(config_t *machine, int channel, const char *name);
// Cancels its events and frees it; NULL is ignored.
void sym53c8xx_delete(sym53c8xx_t *state);
// Creates the state of a seated card (channel 0 or 1, -1 for a slot card)
// and maps its BARs; 0, or -1 when out of memory.
int sym53c8xx_seat(pci_device_t *card, config_t *machine, int channel);
// The state of a seated 53C825A card; NULL for a card of another kind.
sym53c8xx_t *sym53c8xx_from_card(pci_device_t *card);
void sym53c8xx_attach_bus(sym53c8xx_t *state, scsi_t *bus);
const char *sym53c8xx_name(const sym53c8xx_t *state);

void sym53c8xx_reset(sym53c8xx_t *state);
// A register read with side effects (what SCRIPTS reads).
uint8_t sym53c8xx_read(sym53c8xx_t *state, uint32_t reg);
uint8_t sym53c8xx_reg_read(sym53c8xx_t *state, uint32_t reg, bool peek);
// from_scripts suppresses the host-only effects (start, software reset,
// abort, the SIGP restart).
void sym53c8xx_reg_write(sym53c8xx_t *state, uint32_t reg, uint8_t value, bool from_scripts);
void sym53c8xx_update_irq(sym53c8xx_t *state);
// The level last given to the PCI bus.
bool sym53c8xx_irq(const sym53c8xx_t *state);
void sym53c8xx_start(sym53c8xx_t *state);
// One SCRIPTS run at DSP.
void sym53c8xx_scripts(sym53c8xx_t *state);
void sym53c8xx_select_timeout(sym53c8xx_t *state);

// The block "sym53c8xx_t".
void sym53c8xx_checkpoint(sym53c8xx_t *state, checkpoint_t *stream);
void sym53c8xx_restore(sym53c8xx_t *state, checkpoint_t *stream);

// The register window (BAR 0 and 1) and the SCRIPTS RAM (BAR 2); multi-byte
// values most significant byte first.
uint32_t sym53c8xx_bar_read(sym53c8xx_t *state, uint32_t offset, int size);
uint32_t sym53c8xx_bar_peek(sym53c8xx_t *state, uint32_t offset, int size);
void sym53c8xx_bar_write(sym53c8xx_t *state, uint32_t offset, uint32_t value, int size);
uint32_t sym53c8xx_ram_read(sym53c8xx_t *state, uint32_t offset, int size);
void sym53c8xx_ram_write(sym53c8xx_t *state, uint32_t offset, uint32_t value, int size);
