// Stand-ins for the parts of the 68K CPU that are not built yet, so that the
// CPU state and the MMU context link and run without them. Whoever builds the
// real one removes its lines here.
#include "core/cpu/cpu.h"
#include "core/cpu/cpu_object.h"
#include "core/cpu/m68k_run.h"

// Execution cores not built yet: a slice executes nothing.
void m68020_run(cpu_t *, int *budget) { *budget = 0; }
void m68030_run(cpu_t *, int *budget) { *budget = 0; }
void m68040_run(cpu_t *, int *budget) { *budget = 0; }

// Object classes: no members yet.
const obj_class_t cpu_class = {.name = "cpu", .doc = "The main CPU: registers and execution state"};
const obj_class_t fpu_class = {.name = "fpu",
                               .doc = "The 68881/68882 floating-point unit registers"};
const obj_class_t mmu_class = {
    .name = "mmu",
    .doc = "The 68030 PMMU: translation registers; translate, walk, map, descriptor and peek"};
const obj_class_t mmu851_class = {
    .name = "mmu851",
    .doc = "The MC68851 PMMU: translation and access-control registers; translate, walk, map, "
           "descriptor and peek"};
const obj_class_t mmu040_class = {
    .name = "mmu040",
    .doc = "The 68040 MMU: translation registers; translate, walk, map, descriptor and peek"};
