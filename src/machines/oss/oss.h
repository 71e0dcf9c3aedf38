// The OSS of the Macintosh IIfx: an interrupt controller that gives each of
// fifteen sources a programmable CPU level, plus the ROM-control latch and a
// free-running microsecond counter. Registers are bytes; wider accesses are
// made of byte accesses, big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"

struct checkpoint_t;
struct obj_node_t;
struct scheduler_t;

constexpr int OSS_SOURCES = 15;
constexpr size_t OSS_SAVED = 40;  // checkpoint block "oss_t"

// Sources of the IIfx.
enum : int {
    OSS_SRC_SLOT9 = 0,  // NuBus slots $9-$E are sources 0-5
    OSS_SRC_SWIM_IOP = 6,
    OSS_SRC_SCC = 7,
    OSS_SRC_SOUND = 8,
    OSS_SRC_SCSI = 9,
    OSS_SRC_TICK = 10,  // the 60.15 Hz tick
    OSS_SRC_VIA1 = 11,
};

typedef void (*oss_update_fn)(void *user);
typedef void (*oss_rom_control_fn)(void *user, uint8_t value);

struct oss_t {
    // The first OSS_SAVED bytes are the checkpoint block.
    uint8_t levels[OSS_SOURCES];  // 0 disables the source
    uint8_t reserved0;
    uint16_t pending;      // bit per source
    uint8_t rom_ctrl;      // $204
    uint8_t counter_ctrl;  // $205; bit 0 freezes the counter
    uint8_t reserved1[4];
    uint64_t counter;    // microseconds at base_time
    uint64_t base_time;  // scheduler time in ns of the last rebase

    memory_ops_t ops;
    oss_update_fn update;
    oss_rom_control_fn rom_control;
    void *user;
    scheduler_t *scheduler;
    obj_node_t *node;
};

static_assert(offsetof(oss_t, counter) == 24 && offsetof(oss_t, base_time) == 32);

// NULL when memory runs out; with a stream the saved block is read back.
// The node "oss" joins the machine's tree.
oss_t *oss_init(oss_update_fn update, oss_rom_control_fn rom_control, void *user,
                scheduler_t *scheduler, checkpoint_t *stream);
void oss_reset(oss_t *oss);
void oss_free(oss_t *oss);  // NULL is ignored
// The part "oss".
void oss_save(void *oss, checkpoint_t *stream);
const memory_ops_t *oss_memory_ops(oss_t *oss);

// Raises (level != 0) or drops the source's request. Sources out of range
// are ignored.
void oss_set_source(oss_t *oss, int source, int level);
// The same for every source in mask.
void oss_set_sources(oss_t *oss, uint32_t mask, int level);
uint32_t oss_pending(const oss_t *oss);
// The highest level among the pending sources, 0 when none is pending.
int oss_ipl(const oss_t *oss);
// The counter now, in microseconds.
uint64_t oss_counter(const oss_t *oss);
