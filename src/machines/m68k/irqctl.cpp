/*
 * Publishes an interrupt controller's state as object members by calling through the chip's
 * irqctl_ops_t record. irqctl_members stores the record's address in the user word of each member;
 * when a member is read, its getter recovers the record with ops_of, takes the chip from the node
 * with obj_data and wraps the result as a value. Nothing is cached here, so each read asks the
 * chip again.
 */
#include "machines/m68k/irqctl.h"

#include <cstdint>
#include <cstdlib>

#include "core/object/obj_node.h"
#include "core/object/value.h"

namespace {

// Undoes the cast made in irqctl_members. Only the address travels in the member, so the record
// must outlive the class table.
const irqctl_ops_t *ops_of(const obj_member_t *member)
{
    return reinterpret_cast<const irqctl_ops_t *>(static_cast<uintptr_t>(member->user));
}

void get_chip(value_t *out, obj_node_t *, const obj_member_t *member)
{
    const irqctl_ops_t *ops = ops_of(member);
    *out = val_str(ops && ops->chip_name ? ops->chip_name : "");
}

void get_pending(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const irqctl_ops_t *ops = ops_of(member);
    *out = ops && ops->pending ? val_uint(4, ops->pending(obj_data(node)))
                               : val_error("irq controller: no pending accessor");
}

void get_enabled(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const irqctl_ops_t *ops = ops_of(member);
    *out = ops && ops->enabled ? val_uint(4, ops->enabled(obj_data(node)))
                               : val_error("irq controller: no enabled accessor");
}

// The chip's own active function wins; the AND is only a fallback. With pending 0x0B and enabled
// 0x06 the fallback gives 0x02.
void get_active(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const irqctl_ops_t *ops = ops_of(member);
    void *chip = obj_data(node);
    if (!ops) {
        *out = val_error("irq controller: no ops");
    } else if (ops->active) {
        *out = val_uint(4, ops->active(chip));
    } else if (ops->pending && ops->enabled) {
        // The local fixes the order: C++ may evaluate the two sides of & either way round.
        uint32_t pending = ops->pending(chip);  // the chip may latch on the first read
        *out = val_uint(4, pending & ops->enabled(chip));
    } else {
        *out = val_error("irq controller: no active accessor");
    }
}

void get_ipl(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const irqctl_ops_t *ops = ops_of(member);
    if (!ops || !ops->ipl) {
        *out = val_error("irq controller: no ipl accessor");
        return;
    }
    // A negative level reads as 0; cast straight to uint64_t it would become a huge number.
    int level = ops->ipl(obj_data(node));
    *out = val_uint(1, level < 0 ? 0 : (uint64_t)level);
}

void get_levels(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const irqctl_ops_t *ops = ops_of(member);
    void *chip = obj_data(node);
    // A chip without both level functions has no map, which gives an empty list and not an error.
    int count = ops && ops->level_count && ops->level_sources ? ops->level_count(chip) : 0;
    if (count <= 0) {
        *out = val_list(nullptr, 0);
        return;
    }
    auto *items = static_cast<value_t *>(std::calloc((size_t)count, sizeof(value_t)));
    if (!items) {
        *out = val_error("irq controller: out of memory");
        return;
    }
    for (int i = 0; i < count; i++) {
        value_map_builder_t *map = value_map_builder_new();
        if (!map) {
            // Slots below i are filled at this point, so only those are freed before the array
            // itself.
            for (int j = 0; j < i; j++)
                value_free(&items[j]);
            std::free(items);
            *out = val_error("irq controller: out of memory");
            return;
        }
        value_t sources = val_uint(4, ops->level_sources(chip, i));
        sources.flags |= VF_HEX;
        // Index 0 stands for base_level: with base_level 1, index 2 is published as ipl 3.
        value_map_builder_put(map, "ipl", val_uint(1, (uint64_t)(ops->base_level + i)));
        value_map_builder_put(map, "sources", sources);
        items[i] = value_map_builder_finish(map);
    }
    *out = val_list(items, (size_t)count);
}

}  // namespace

std::array<obj_member_t, IRQCTL_MEMBER_COUNT> irqctl_members(const irqctl_ops_t *ops)
{
    const uint64_t user = reinterpret_cast<uintptr_t>(ops);
    // The order and number must match IRQCTL_MEMBER_COUNT, since irqctl_table copies these first
    // and appends the chip's own members after them.
    return {{
        obj_attr("chip", "The part this node models", VK_STRING, 0, get_chip, nullptr, user),
        obj_attr("pending", "Interrupt request bits the chip is holding", VK_UINT, 4, get_pending,
                 nullptr, user, 0, VF_HEX),
        obj_attr("enabled", "Enable/mask bits, same bit numbering as pending", VK_UINT, 4,
                 get_enabled, nullptr, user, 0, VF_HEX),
        obj_attr("active", "Requests that survive masking and drive the CPU line", VK_UINT, 4,
                 get_active, nullptr, user, 0, VF_HEX),
        obj_attr("ipl", "CPU interrupt level asserted now (0 = none)", VK_UINT, 1, get_ipl, nullptr,
                 user),
        obj_attr("levels",
                 "Per-CPU-level source bits: [{ipl, sources}], empty if the chip has no level map",
                 VK_LIST, 0, get_levels, nullptr, user),
    }};
}
