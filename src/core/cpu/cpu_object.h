// The object-tree classes of the 68K CPU: "cpu" (over cpu_t), its child
// "fpu" (over fpu_state_t) and "mmu" (mmu_class for the 68030 PMMU,
// mmu851_class for the MC68851, both over mmu_t; mmu040_class over
// mmu040_state_t).
#pragma once

#include "core/object/obj_class.h"

extern const obj_class_t cpu_class;
extern const obj_class_t fpu_class;
extern const obj_class_t mmu_class;
extern const obj_class_t mmu851_class;
extern const obj_class_t mmu040_class;
