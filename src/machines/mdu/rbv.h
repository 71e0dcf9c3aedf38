// The RBV of the Macintosh IIci and IIsi (and, as variant 2, the V8 boards):
// the chip that stands in for VIA2. It collects the NuBus slot, SCSI and
// sound interrupts into one output, holds the monitor control bits and the
// soft-power latch. Registers are bytes; wider accesses are made of byte
// accesses, big-endian.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"

struct checkpoint_t;
struct obj_node_t;

enum : uint32_t {
    RBV_VARIANT_IICI = 0,  // "RBV/IIci"
    RBV_VARIANT_IISI = 1,  // "V8/IIsi"
    RBV_VARIANT_V8 = 2,    // "V8"
};

constexpr size_t RBV_SAVED = 16;  // checkpoint block "rbv_t"

typedef void (*rbv_irq_fn)(void *user, int level, uint8_t flags);
typedef void (*rbv_event_fn)(void *user);
typedef void (*rbv_value_fn)(void *user, int value);

struct rbv_t {
    // The first RBV_SAVED bytes are the checkpoint block.
    uint32_t variant;
    uint8_t datab;         // RvDataB, register $00
    uint8_t exp;           // RvExp, $01
    uint8_t monp;          // RvMonP, $10: depth 0-2, sense 3-5 (read-only), video off 6
    uint8_t chpt;          // RvChpT, $11
    uint8_t ier;           // RvIER bits 0-6
    uint8_t senb;          // RvSEnb bits 0-6
    uint8_t slot_pending;  // bits 0-5 slots $9-$E, bit 6 the built-in video; active high
    uint8_t scsi_irq;
    uint8_t scsi_drq;
    uint8_t sound_irq;
    uint8_t irq_out;  // the level last driven
    uint8_t power_armed;

    memory_ops_t handlers;
    rbv_irq_fn irq;
    void *irq_user;
    rbv_event_fn power_off;
    void *power_user;
    rbv_value_fn depth;
    void *depth_user;
    rbv_value_fn video_off;
    void *video_off_user;
    rbv_value_fn exp_written;
    void *exp_user;
    rbv_value_fn datab_written;
    void *datab_user;
    obj_node_t *node;  // "rbv" in the machine's tree
};

// NULL when memory runs out; with a stream the saved block is read back.
// The node "rbv" joins the machine's tree.
rbv_t *rbv_init(uint32_t variant, int monitor_sense, checkpoint_t *stream);
void rbv_reset(rbv_t *rbv);
void rbv_free(rbv_t *rbv);  // NULL is ignored
// The part "rbv".
void rbv_save(void *rbv, checkpoint_t *stream);
const char *rbv_variant_name(uint32_t variant);

void rbv_set_irq_callback(rbv_t *rbv, rbv_irq_fn fn, void *user);
void rbv_set_power_callback(rbv_t *rbv, rbv_event_fn fn, void *user);
void rbv_set_depth_callback(rbv_t *rbv, rbv_value_fn fn, void *user);
void rbv_set_video_off_callback(rbv_t *rbv, rbv_value_fn fn, void *user);
void rbv_set_exp_callback(rbv_t *rbv, rbv_value_fn fn, void *user);
void rbv_set_datab_callback(rbv_t *rbv, rbv_value_fn fn, void *user);

// Slot index 0 is the built-in video (bit 6), 1-6 slots $9-$E (bits 0-5).
void rbv_slot_irq_assert(rbv_t *rbv, int index);
void rbv_slot_irq_release(rbv_t *rbv, int index);
void rbv_set_scsi_irq(rbv_t *rbv, int level);
void rbv_set_scsi_drq(rbv_t *rbv, int level);
void rbv_set_sound_irq(rbv_t *rbv, int level);
uint8_t rbv_get_exp(const rbv_t *rbv);
uint8_t rbv_get_datab(const rbv_t *rbv);
// RvIFR as read, bit 7 set while the output is active.
uint8_t rbv_ifr(const rbv_t *rbv);

uint8_t rbv_read(rbv_t *rbv, uint32_t offset, bool peek);
void rbv_write(rbv_t *rbv, uint32_t offset, uint8_t value);
