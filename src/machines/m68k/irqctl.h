// The member set every interrupt-collecting chip publishes (RBV, OSS, PSC and
// the Power Macintosh controllers), so the shell, scripts and the debugger
// inspect any of them the same way. A chip's class table starts with the six
// members irqctl_table makes and goes on with the chip's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/object/obj_class.h"

// One static record per chip kind; every function takes the node's instance
// data (the chip). Optional entries may be NULL.
struct irqctl_ops_t {
    const char *chip_name;
    uint32_t (*pending)(void *chip);
    uint32_t (*enabled)(void *chip);
    uint32_t (*active)(void *chip);  // optional: pending AND enabled when absent
    int (*ipl)(void *chip);
    int (*level_count)(void *chip);                    // optional
    uint32_t (*level_sources)(void *chip, int index);  // optional
    int32_t base_level;                                // CPU level of index 0 of the level map
};

constexpr size_t IRQCTL_MEMBER_COUNT = 6;

// chip, pending, enabled, active, ipl and levels, each holding ops as its
// user data.
std::array<obj_member_t, IRQCTL_MEMBER_COUNT> irqctl_members(const irqctl_ops_t *ops);

// The chip's class members: the six shared ones, then own.
template <size_t N>
std::array<obj_member_t, IRQCTL_MEMBER_COUNT + N> irqctl_table(const irqctl_ops_t *ops,
                                                               const obj_member_t (&own)[N])
{
    std::array<obj_member_t, IRQCTL_MEMBER_COUNT + N> table{};
    auto shared = irqctl_members(ops);
    for (size_t i = 0; i < IRQCTL_MEMBER_COUNT; i++)
        table[i] = shared[i];
    for (size_t i = 0; i < N; i++)
        table[IRQCTL_MEMBER_COUNT + i] = own[i];
    return table;
}
