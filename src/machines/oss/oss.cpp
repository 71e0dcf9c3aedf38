/*
 * Models the OSS interrupt controller: it keeps one pending bit and one CPU level per source, and
 * derives the interrupt level from them. Board code raises and lowers sources through
 * oss_set_source, while the guest programs levels, clears pending bits and controls the ROM and
 * the counter through the register handlers. Changes that can affect the result call the owner's
 * update callback, which then reads oss_pending and oss_ipl. The leading OSS_SAVED bytes of the
 * structure are the checkpoint state; callbacks and pointers are kept apart from them. The object
 * node at the end exposes the same state for inspection.
 */
#include "machines/oss/oss.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/machine_node.h"
#include "core/object/log.h"
#include "core/object/object.h"
#include "core/object/value.h"
#include "core/scheduler/scheduler.h"
#include "machines/m68k/irqctl.h"

namespace {

// Indexed by source number. Level 0 disables a source, so source 10 starts off while source 14
// starts at 7.
constexpr uint8_t kResetLevels[OSS_SOURCES] = {2, 2, 2, 2, 2, 2, 1, 4, 2, 2, 0, 1, 3, 1, 7};
constexpr uint16_t kTickBit = 1u << OSS_SRC_TICK;

uint64_t now_ns(const oss_t *o)
{
    // Without a scheduler time stays at 0 and the counter does not advance.
    return o->scheduler ? (uint64_t)scheduler_now_ns(o->scheduler) : 0;
}

// The saved state of a machine just powered on.
void power_on(oss_t *o)
{
    // Clears only the saved part, so the callbacks, scheduler and node survive a reset.
    std::memset(o, 0, OSS_SAVED);
    std::memcpy(o->levels, kResetLevels, sizeof kResetLevels);
    o->rom_ctrl = 0x0D;
    o->base_time = now_ns(o);
}

void notify(oss_t *o)
{
    if (o->update)
        o->update(o->user);
}

void clear_tick(oss_t *o)
{
    if (o->pending & kTickBit) {
        o->pending &= (uint16_t)~kTickBit;
        notify(o);
    }
}

uint8_t counter_byte(const oss_t *o, uint32_t reg)
{
    // The 64-bit counter is big-endian in the registers: $208 is the top byte and $20F the lowest.
    return (uint8_t)(oss_counter(o) >> (8 * (7 - (reg - 0x208))));
}

uint8_t read_reg(oss_t *o, uint32_t reg, bool peek)
{
    if (reg < OSS_SOURCES)
        return o->levels[reg] & 7;
    // Pending has 16 bits within a 32-bit register, so $200 and $201 read 0 and the sources appear
    // at $202 and $203.
    if (reg >= 0x200 && reg <= 0x203)
        return (uint8_t)((uint32_t)o->pending >> (8 * (3 - (reg - 0x200))));
    switch (reg) {
    case 0x204:
        return o->rom_ctrl;
    case 0x205:
        return o->counter_ctrl;
    case 0x207:
        // Reading $207 acknowledges the tick. A peek returns the same 0 but leaves the tick
        // pending.
        if (!peek)
            clear_tick(o);
        return 0;
    default:
        break;
    }
    if (reg >= 0x208 && reg <= 0x20F)
        return counter_byte(o, reg);
    return 0;
}

uint8_t oss_read8(void *data, uint32_t offset)
{
    return read_reg(static_cast<oss_t *>(data), offset & 0x1FFF, false);
}

uint8_t oss_peek8(void *data, uint32_t offset)
{
    return read_reg(static_cast<oss_t *>(data), offset & 0x1FFF, true);
}

void oss_write8(void *data, uint32_t offset, uint8_t value)
{
    auto *o = static_cast<oss_t *>(data);
    uint32_t reg = offset & 0x1FFF;
    if (reg < OSS_SOURCES) {
        o->levels[reg] = value & 7;
        if (reg == OSS_SRC_TICK) {
            // The tick has no line of its own: giving it a level is what
            // raises it, and level 0 is its acknowledgement.
            if (o->levels[reg])
                o->pending |= kTickBit;
            else
                o->pending &= (uint16_t)~kTickBit;
        }
        // A new level can change the CPU's interrupt level with the pending bits unchanged, so
        // this notifies without comparing.
        notify(o);
        return;
    }
    if (reg >= 0x200 && reg <= 0x203) {
        // Writing a 1 clears the matching pending bit. $02 written to $202 becomes $0200 and
        // clears source 9; bits written to $200 or $201 fall outside the 16 bits and do nothing.
        uint32_t clear = (uint32_t)value << (8 * (3 - (reg - 0x200)));
        uint16_t before = o->pending;
        o->pending &= (uint16_t)~clear;
        if (o->pending != before)
            notify(o);
        return;
    }
    switch (reg) {
    case 0x204:
        o->rom_ctrl = value;
        // The new value is stored first, so the callback and anything it triggers already see it
        // in rom_ctrl.
        if (o->rom_control)
            o->rom_control(o->user, value);
        notify(o);
        break;
    case 0x205: {
        uint64_t now = now_ns(o);
        // Bit 0 stops the counter. Elapsed microseconds are banked under the old setting before
        // the new one takes over.
        if (!(o->counter_ctrl & 1))
            o->counter += (now - o->base_time) / 1000;
        // The base moves even when the counter was stopped, so stopped time is never counted.
        // Stopping at 5 ms banks 5000; starting again at 9 ms and reading at 10 ms gives 6000.
        o->base_time = now;
        o->counter_ctrl = value;
        break;
    }
    case 0x207:
        clear_tick(o);
        break;
    default:
        break;
    }
}

// ---- The node "oss" -----------------------------------------------------------

oss_t *chip_of(obj_node_t *node)
{
    return static_cast<oss_t *>(obj_data(node));
}

uint32_t ops_pending(void *chip)
{
    return oss_pending(static_cast<oss_t *>(chip));
}

uint32_t ops_enabled(void *chip)
{
    const oss_t *o = static_cast<oss_t *>(chip);
    uint32_t mask = 0;
    for (int i = 0; i < OSS_SOURCES; i++)
        if (o->levels[i] & 7)
            mask |= 1u << i;
    return mask;
}

int ops_ipl(void *chip)
{
    return oss_ipl(static_cast<oss_t *>(chip));
}

int ops_level_count(void *)
{
    return 7;
}

uint32_t ops_level_sources(void *chip, int index)
{
    // Index 0 stands for CPU level 1 and index 6 for level 7, so disabled sources appear in none
    // of the lists.
    const oss_t *o = static_cast<oss_t *>(chip);
    uint32_t mask = 0;
    for (int i = 0; i < OSS_SOURCES; i++)
        if ((o->levels[i] & 7) == index + 1)
            mask |= 1u << i;
    return mask;
}

constexpr irqctl_ops_t kIrqOps = {"OSS",   ops_pending,     ops_enabled,       nullptr,
                                  ops_ipl, ops_level_count, ops_level_sources, 1};

void get_source_levels(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const oss_t *o = chip_of(node);
    // The array is handed to val_list and not freed here.
    auto *items = static_cast<value_t *>(std::calloc(OSS_SOURCES, sizeof(value_t)));
    if (!items) {
        *out = val_error("oss.source_levels: out of memory");
        return;
    }
    for (int i = 0; i < OSS_SOURCES; i++)
        items[i] = val_uint(1, o->levels[i]);
    *out = val_list(items, OSS_SOURCES);
}

void get_rom_ctrl(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(1, chip_of(node)->rom_ctrl);
    out->flags |= VF_HEX;
}

void get_counter_ctl(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(1, chip_of(node)->counter_ctrl);
    out->flags |= VF_HEX;
}

// Shows only the low 32 bits of the microsecond count, which wrap after about 71 minutes.
void get_counter(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(4, (uint32_t)oss_counter(chip_of(node)));
}

constexpr obj_member_t kOwn[] = {
    obj_attr("source_levels", "Programmed CPU level per OSS source, source order (0 = disabled)",
             VK_LIST, 0, get_source_levels),
    obj_attr("rom_ctrl", "ROM control register ($204)", VK_UINT, 1, get_rom_ctrl, nullptr, 0, 0,
             VF_HEX),
    obj_attr("counter_ctl", "Free-running counter control ($20C)", VK_UINT, 1, get_counter_ctl,
             nullptr, 0, 0, VF_HEX),
    obj_attr("counter", "Free-running counter, derived from emulated time", VK_UINT, 4,
             get_counter),
};

const auto kMembers = irqctl_table(&kIrqOps, kOwn);

const obj_class_t kOssClass = {
    .name = "irq_controller",
    .members = kMembers.data(),
    .count = kMembers.size(),
    .doc = "OSS, the Mac IIfx interrupt controller: sources and levels",
};

}  // namespace

oss_t *oss_init(oss_update_fn update, oss_rom_control_fn rom_control, void *user,
                scheduler_t *scheduler, checkpoint_t *stream)
{
    auto *o = static_cast<oss_t *>(std::calloc(1, sizeof(oss_t)));
    if (!o)
        return nullptr;
    o->update = update;
    o->rom_control = rom_control;
    o->user = user;
    o->scheduler = scheduler;
    o->ops = {};
    o->ops.read8 = oss_read8;
    o->ops.write8 = oss_write8;
    o->ops.peek8 = oss_peek8;
    if (stream) {
        // Overwrites just the saved part, so the callbacks and handlers set above stay in place.
        ckpt_read(stream, o, OSS_SAVED, "oss_t", __FILE__, __LINE__);
        // Restored values get the limits that register writes keep: three-bit levels, and no
        // pending bits beyond the last source.
        for (uint8_t &level : o->levels)
            level &= 7;
        o->pending &= (1u << OSS_SOURCES) - 1;
        // The counter runs from its base to now: a base after the restored
        // time would wrap it to a count no run reaches.
        if (!ckpt_failed(stream) && o->base_time > now_ns(o)) {
            log_printf(log_category_get("board"), 0,
                       "Error: the checkpoint's OSS counter starts after its time; refusing the "
                       "restore");
            // The stream is marked as failed, yet the object is put in its power-on state and
            // returned, so the caller still has a usable OSS to tear down.
            ckpt_fail(stream);
            power_on(o);
        }
    } else {
        power_on(o);
    }
    if (machine_node())
        o->node = obj_new_child(machine_node(), &kOssClass, o, "oss", nullptr, 45);
    return o;
}

void oss_reset(oss_t *oss)
{
    if (!oss)
        return;
    power_on(oss);
    // The pending bits are now clear, so the owner must be told to drop the CPU's interrupt level.
    notify(oss);
}

void oss_free(oss_t *oss)
{
    if (!oss)
        return;
    // The node points at this object, so it goes before the memory does.
    obj_free(oss->node);
    std::free(oss);
}

void oss_save(void *oss, checkpoint_t *stream)
{
    // The part is a raw copy of the leading fields, which makes their layout the checkpoint
    // format.
    ckpt_write(stream, oss, OSS_SAVED, "oss_t", __FILE__, __LINE__);
}

const memory_ops_t *oss_memory_ops(oss_t *oss)
{
    return &oss->ops;
}

void oss_set_source(oss_t *oss, int source, int level)
{
    // A null OSS is accepted because chips may report lines before it is built or after it is
    // freed.
    if (!oss || source < 0 || source >= OSS_SOURCES)
        return;
    uint16_t before = oss->pending;
    if (level)
        oss->pending |= (uint16_t)(1u << source);
    else
        oss->pending &= (uint16_t) ~(1u << source);
    // Repeating a level is silent, which spares the owner needless updates.
    if (oss->pending != before)
        notify(oss);
}

void oss_set_sources(oss_t *oss, uint32_t mask, int level)
{
    if (!oss)
        return;
    // Bits beyond the last source are dropped. However many sources change, the owner is notified
    // at most once.
    mask &= (1u << OSS_SOURCES) - 1;
    uint16_t before = oss->pending;
    if (level)
        oss->pending |= (uint16_t)mask;
    else
        oss->pending &= (uint16_t)~mask;
    if (oss->pending != before)
        notify(oss);
}

uint32_t oss_pending(const oss_t *oss)
{
    return oss ? oss->pending : 0;
}

int oss_ipl(const oss_t *oss)
{
    int ipl = 0;
    if (!oss)
        return 0;
    // The highest level among pending sources wins, whatever their order: levels 1 and 4 pending
    // together give 4. A source at level 0 never exceeds the starting value, so it can be pending
    // without interrupting.
    for (int i = 0; i < OSS_SOURCES; i++)
        if ((oss->pending >> i & 1) && (oss->levels[i] & 7) > ipl)
            ipl = oss->levels[i] & 7;
    return ipl;
}

uint64_t oss_counter(const oss_t *oss)
{
    // Stopped, the banked count is the whole answer. Running, the time since the base is added on
    // each call, so no periodic event has to advance the counter.
    if (oss->counter_ctrl & 1)
        return oss->counter;
    return oss->counter + (now_ns(oss) - oss->base_time) / 1000;
}
