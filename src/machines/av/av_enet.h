// The AV boards' attachment of the MACE Ethernet controller: its register
// and address-PROM windows, its interrupt on the PSC's first level, whole
// frames moved through PSC channels 2 (transmit) and 1 (receive), and the
// wire to the machine's host AppleTalk node as EtherTalk.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct config_t;
struct mace_t;

struct av_enet_t {
    config_t *machine;
    mace_t *mace;
};

constexpr uint32_t AV_ENET_STRIDE = 2048;  // receive buffer spacing in the chain
constexpr uint32_t AV_ENET_BODY = 16;      // the frame's offset in its buffer

// NULL when memory runs out (nothing is left allocated).
av_enet_t *av_enet_create(config_t *machine, checkpoint_t *stream);
void av_enet_reset(av_enet_t *enet);
void av_enet_delete(av_enet_t *enet);  // NULL is ignored
void av_enet_save(const av_enet_t *enet, checkpoint_t *stream);

// The island's "mace" and "mac_prom" windows (offsets from their starts).
uint8_t av_enet_read(av_enet_t *enet, uint32_t offset);
uint8_t av_enet_peek(av_enet_t *enet, uint32_t offset);
void av_enet_write(av_enet_t *enet, uint32_t offset, uint8_t value);
uint8_t av_enet_prom_read(av_enet_t *enet, uint32_t offset);
void av_enet_prom_write(av_enet_t *enet, uint32_t offset, uint8_t value);

// The PSC's kick after guest writes to channels 1 and 2 (user: the machine).
void av_enet_net_kick(void *machine);
void av_enet_irq(void *machine, int level);
// The stack's EtherTalk output (user: the attachment).
void av_enet_wire_rx(void *enet, const uint8_t *frame, size_t length);
