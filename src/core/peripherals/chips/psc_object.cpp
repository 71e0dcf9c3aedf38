// The node "psc": the shared interrupt-controller members over the PSC, then
// its level registers and slot lines.
#include <cstdlib>

#include "core/config/machine_node.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/chips/psc.h"
#include "machines/m68k/irqctl.h"

namespace {

// The node's data pointer is the psc_t that psc_node_create passed in, so the getters and the
// operations below cast it back without a check.
psc_t *chip(void *data)
{
    return static_cast<psc_t *>(data);
}

uint32_t ops_pending(void *data)
{
    return psc_via2_pending(chip(data));
}

uint32_t ops_enabled(void *data)
{
    // Bit 7 is left out, so the result holds source bits alone: a register of 0x8A reports 0x0A.
    return chip(data)->via2_ier & 0x7F;
}

int ops_ipl(void *data)
{
    return psc_ipl(chip(data));
}

int ops_level_count(void *)
{
    return 4;
}

uint32_t ops_level_sources(void *data, int index)
{
    return psc_level_sources(chip(data), index);
}

// With base_level 3 and four levels, index 0 stands for level 3 and index 3 for level 6, the same
// order as the level arrays in psc_t.
const irqctl_ops_t psc_irq_ops = {
    .chip_name = "PSC",
    .pending = ops_pending,
    .enabled = ops_enabled,
    .active = nullptr,
    .ipl = ops_ipl,
    .level_count = ops_level_count,
    .level_sources = ops_level_sources,
    .base_level = 3,
};

// Carried in the member's user field, so that get_level_list can serve both attributes.
enum : uint64_t { LIST_PENDING, LIST_IER };

void get_level_list(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const psc_t *p = chip(obj_data(node));
    auto *items = static_cast<value_t *>(std::calloc(4, sizeof(value_t)));
    if (!items) {
        *out = val_error(member->user == LIST_PENDING ? "psc.level_pending: out of memory"
                                                      : "psc.level_ier: out of memory");
        return;
    }
    for (int i = 0; i < 4; i++) {
        // A source counts as pending whether it is held by its line or latched, and whatever the
        // enable register says. Live 0x01 with latched 0x08 gives 0x09 even when level_ier is 0.
        uint32_t v = member->user == LIST_PENDING ? (p->level_live[i] | p->level_latched[i]) & 0x7F
                                                  : p->level_ier[i] & 0x7F;
        items[i] = val_uint(4, v);
    }
    *out = val_list(items, 4);
}

void get_sint_active(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(4, chip(obj_data(node))->slots);
}

constexpr obj_member_t psc_own_members[] = {
    obj_attr("level_pending", "L3-L6 source registers, unmasked, index 0 = L3", VK_LIST, 0,
             get_level_list, nullptr, LIST_PENDING),
    obj_attr("level_ier", "L3-L6 enable registers, index 0 = L3", VK_LIST, 0, get_level_list,
             nullptr, LIST_IER),
    obj_attr("sint_active", "SInt slot sources currently asserting (aggregated onto VIA2 CA1)",
             VK_UINT, 4, get_sint_active),
};

// Needs static storage, because psc_class keeps a pointer to its data.
const auto psc_members = irqctl_table(&psc_irq_ops, psc_own_members);

const obj_class_t psc_class = {
    .name = "irq_controller",
    .members = psc_members.data(),
    .count = psc_members.size(),
    .doc = "PSC, the Quadra AV DMA and interrupt controller: interrupt state",
};

}  // namespace

// The node borrows psc and does not own it, so psc must outlive the node.
obj_node_t *psc_node_create(psc_t *psc)
{
    obj_node_t *parent = machine_node();
    return parent ? obj_new_child(parent, &psc_class, psc, "psc", "PSC", 45) : nullptr;
}

void psc_node_free(obj_node_t *node)
{
    obj_free(node);
}
