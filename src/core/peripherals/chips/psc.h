// The PSC of the AV Macintoshes: the interrupt controller of levels 3 to 6,
// the view that stands in for VIA2, seven two-set DMA channels, the sound
// register file Singer reads, a microsecond counter and the dspOverRun
// register that holds the DSP3210 in reset. Nothing in it runs by itself:
// registers change by guest writes and by the calls of the attached devices,
// which also move the DMA bytes through the channel calls. Node "psc", part
// "psc".
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memport.h"

struct checkpoint_t;
struct config_t;
typedef struct obj_node_t obj_node_t;

constexpr uint32_t PSC_BASE = 0x50F31000;       // register window, 8 KB
constexpr uint32_t PSC_VIA2_BASE = 0x50F02000;  // the VIA2 view, 8 KB
constexpr int PSC_CHANNELS = 7;
constexpr int PSC_SOUND_BYTES = 28;
constexpr uint32_t PSC_DMA_LIMIT = 0x40000000;  // channels reach nothing at or above

// Set control bits.
enum : uint8_t {
    PSC_SET_DONE = 1,
    PSC_SET_TO_MEMORY = 2,  // direction: device to memory
    PSC_SET_COMPLETED = 4,
    PSC_SET_ARMED = 8,
    PSC_SET_IRQ = 16,
};

struct psc_channel_t {
    uint32_t address[2];
    uint32_t count[2];
    uint8_t control[2];
    uint8_t active;  // set 0 or 1
    uint8_t paused;
    uint8_t irq_enable;
    uint8_t bus_error;
    uint8_t last_bit7;
};

typedef bool (*psc_drq_fn)(void *user);
typedef void (*psc_kick_fn)(void *user);
typedef void (*psc_dsp_reset_fn)(void *user, uint8_t dsp_overrun, uint8_t written);

struct psc_t {
    uint8_t via2_live;     // bit 1 any slot, bit 3 SCSI, bit 5 floppy
    uint8_t via2_latched;  // bit 6 sound
    uint8_t via2_ier;
    uint8_t slots;  // bits 3-5 NuBus slots $C-$E, bit 6 built-in video
    uint8_t level_live[4];
    uint8_t level_latched[4];
    uint8_t level_ier[4];
    uint8_t reg800;
    uint8_t reg400[4];
    uint8_t sound[PSC_SOUND_BYTES];
    uint32_t position_cache;
    uint8_t position_phase;  // byte offset + 1 of the last position byte read
    uint8_t dsp_overrun;
    psc_channel_t channel[PSC_CHANNELS];
    config_t *machine;
    psc_drq_fn drq;
    void *drq_user;
    psc_kick_fn scsi_kick;
    void *scsi_kick_user;
    psc_kick_fn scc_kick;
    void *scc_kick_user;
    psc_kick_fn net_kick;
    void *net_kick_user;
    memport_t port;
    psc_dsp_reset_fn dsp_reset;
    void *dsp_reset_user;
    obj_node_t *node;
};

// Zeroed, owned by machine; reads its part back when stream is given. NULL
// when memory runs out.
psc_t *psc_create(config_t *machine, checkpoint_t *stream);
void psc_free(psc_t *psc);  // NULL is ignored
void psc_checkpoint_save(const psc_t *psc, checkpoint_t *stream);

// Guest bytes of the register window and of the VIA2 view (offsets from
// their starts).
uint8_t psc_read(psc_t *psc, uint32_t offset);
void psc_write(psc_t *psc, uint32_t offset, uint8_t value);
uint8_t psc_via2_read(psc_t *psc, uint32_t offset);
void psc_via2_write(psc_t *psc, uint32_t offset, uint8_t value);

// ---- Calls of the attached devices (none does anything for NULL) ----------

void psc_via2_set(psc_t *psc, int bit, int level);
void psc_via2_latch(psc_t *psc, int bit);
void psc_slot_set(psc_t *psc, int slot_bit, int level);
// index 0..3 for levels 3..6.
void psc_level_set(psc_t *psc, int index, int bit, int level);
void psc_level_latch(psc_t *psc, int index, int bit);
void psc_tick(psc_t *psc);
void psc_sound_overrun(psc_t *psc);
uint16_t psc_sound_reg16(const psc_t *psc, uint32_t offset);
uint32_t psc_sound_reg32(const psc_t *psc, uint32_t offset);

uint32_t psc_dma_remaining(const psc_t *psc, int channel);
// -1 when the active set cannot run, else its direction bit.
int psc_dma_direction(const psc_t *psc, int channel);
// Bytes moved (0 when the set cannot run or faults).
size_t psc_dma_transfer(psc_t *psc, int channel, uint8_t *bytes, size_t length, int direction);
size_t psc_dma_to_memory(psc_t *psc, int channel, const uint8_t *bytes, size_t length);
size_t psc_dma_from_memory(psc_t *psc, int channel, uint8_t *buffer, size_t length);
// One received Ethernet frame into the next buffer of the chain: 1, or 0
// when no buffer takes it.
int psc_dma_receive_frame(psc_t *psc, int channel, const uint8_t *header, size_t header_length,
                          const uint8_t *frame, size_t frame_length, uint32_t stride,
                          uint32_t body_offset);

void psc_set_drq(psc_t *psc, psc_drq_fn fn, void *user);
void psc_set_scsi_kick(psc_t *psc, psc_kick_fn fn, void *user);
void psc_set_scc_kick(psc_t *psc, psc_kick_fn fn, void *user);
void psc_set_net_kick(psc_t *psc, psc_kick_fn fn, void *user);
void psc_set_memport(psc_t *psc, const memport_t *port);  // NULL clears
void psc_set_dsp_reset(psc_t *psc, psc_dsp_reset_fn fn, void *user);

// ---- Read by the node ------------------------------------------------------

uint32_t psc_via2_pending(const psc_t *psc);
// The level 3 + index source bits that are enabled and asserted.
uint32_t psc_level_sources(const psc_t *psc, int index);
int psc_ipl(const psc_t *psc);

// The node "psc" under `machine` (psc_object.cpp); NULL without a machine
// node or memory.
obj_node_t *psc_node_create(psc_t *psc);
void psc_node_free(obj_node_t *node);
