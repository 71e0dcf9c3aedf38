// The node "amic": the shared interrupt-controller members over AMIC's
// source register, then its mode, latch and pseudo-VIA2 bytes.
#include <cstddef>

#include "core/config/machine_node.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/system.h"
#include "machines/m68k/irqctl.h"
#include "machines/pdm/amic.h"
#include "machines/pdm/pdm_board.h"

namespace {

pdm_board_t *board(void *data)
{
    return pdm_board_of(static_cast<config_t *>(data));
}

// Only the low six bits of the source register count as interrupt sources. Without a board,
// nothing is pending.
uint32_t ops_pending(void *data)
{
    pdm_board_t *b = board(data);
    return b ? b->sources & 0x3Fu : 0;
}

// All six sources are reported as enabled whatever the state, so masking shows up only in
// ops_active.
uint32_t ops_enabled(void *)
{
    return 0x3F;
}

// In mode 0 the sources pass straight through; in any other mode they count only while the latch
// is nonzero. With sources $05 and mode 1, the result is 0 while the latch is clear and $05 once
// it is set.
uint32_t ops_active(void *data)
{
    pdm_board_t *b = board(data);
    if (!b)
        return 0;
    return b->amic.intmode == 0 || b->amic.latch ? b->sources & 0x3Fu : 0;
}

// Every active source shares one level, so the answer is 1 or 0 and never tells which source is
// asserted.
int ops_ipl(void *data)
{
    return ops_active(data) ? 1 : 0;
}

const irqctl_ops_t amic_irq_ops = {
    .chip_name = "AMIC",
    .pending = ops_pending,
    .enabled = ops_enabled,
    .active = ops_active,
    .ipl = ops_ipl,
    .level_count = nullptr,
    .level_sources = nullptr,
    .base_level = 0,
};

// Shared getter for the byte attributes: member->user holds the field's offset within amic_t, and
// the byte found there is the value. It reads exactly one byte, so a wider field would show only a
// part of itself.
void get_byte(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    pdm_board_t *b = board(obj_data(node));
    const auto *bytes = reinterpret_cast<const uint8_t *>(b ? &b->amic : nullptr);
    *out = val_uint(1, bytes ? bytes[member->user] : 0);
}

constexpr obj_member_t byte_attr(const char *name, const char *doc, size_t offset)
{
    return obj_attr(name, doc, VK_UINT, 1, get_byte, nullptr, offset, 0, VF_HEX);
}

constexpr obj_member_t amic_own_members[] = {
    byte_attr("mode", "INTMODE: 0 = line follows the sources, 1 = line follows the CPUINT latch",
              offsetof(amic_t, intmode)),
    byte_attr("latch", "CPUINT latch (INTMODE 1 only)", offsetof(amic_t, latch)),
    byte_attr("slot_ifr", "Pseudo-VIA2 slot flags, ACTIVE LOW (a clear bit is an asserted /NMRQ)",
              offsetof(amic_t, slot_flags)),
    byte_attr("slot_ier", "Pseudo-VIA2 slot enables (mask $78)", offsetof(amic_t, slot_enables)),
    byte_attr("dev_levels", "Pseudo-VIA2 device sources, active-high internal view",
              offsetof(amic_t, device_levels)),
    byte_attr("dev_ier", "Pseudo-VIA2 device enables (mask $3B)", offsetof(amic_t, device_enables)),
};

const auto amic_members = irqctl_table(&amic_irq_ops, amic_own_members);

const obj_class_t amic_class = {
    .name = "irq_controller",
    .members = amic_members.data(),
    .count = amic_members.size(),
    .doc = "AMIC, the Power Mac 6100/7100/8100 I/O controller: interrupt state",
};

}  // namespace

// The config pointer becomes the node's data, which board() casts back on each read. Without a
// board or a machine node, nothing is created.
void amic_node_create(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    obj_node_t *parent = machine_node();
    if (b && parent)
        b->amic_node = obj_new_child(parent, &amic_class, m, "amic", "AMIC", 45);
}

void amic_node_free(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (b) {
        obj_free(b->amic_node);
        b->amic_node = nullptr;
    }
}
