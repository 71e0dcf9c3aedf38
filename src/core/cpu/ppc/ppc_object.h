// The PowerPC as the debugger and the object tree see it: the classes of the
// nodes `cpu`, `cpu.mmu` and `cpu.fpu`, the callbacks of the debugger's
// operations record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/mmu_methods.h"
#include "core/cpu/ppc/ppc.h"
#include "core/object/obj_class.h"

extern const obj_class_t ppc_class;
extern const obj_class_t ppc_mmu_class;
extern const obj_class_t ppc_fpu_class;

// Fills the callbacks of the debugger's record (not its CPU or name).
void ppc_debug_ops_fill(cpu_debug_ops_t *ops);

// Bounded formatting for these routines: snprintf that writes nothing for a
// NULL or empty buffer.
int ppc_snprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The debugger's operations.
uint32_t ppc_dbg_get_pc(void *cpu);
void ppc_dbg_set_pc(void *cpu, uint32_t value);
// The word at the address (0 when it does not translate) as the CPU's model
// reads it; always 4.
int ppc_dbg_disassemble(void *cpu, uint32_t address, char *buffer, size_t size);
uint32_t ppc_dbg_translate(void *cpu, uint32_t address, int *valid);
uint32_t ppc_dbg_translate_forced(void *cpu, uint32_t address, int *valid);
uint32_t ppc_dbg_translate_fetch(void *cpu, uint32_t address, int *valid);
void ppc_dbg_registers(void *cpu, value_map_builder_t *map);
bool ppc_dbg_fpu_registers(void *cpu, value_map_builder_t *map);
bool ppc_dbg_is_supervisor(void *cpu);

// The register a member's id names (the id is the member's user number):
// 0 pc, 1 msr, 2 cr, 3 fpscr, 256+n rn, 512+n srn, 768+k and 1024+k the
// IBAT and DBAT words (k = 2n upper, 2n+1 lower), 4096+SPR number the SPRs
// the classes show. NULL for any other id.
uint32_t *ppc_reg_field(ppc_t *cpu, uint32_t id);

// Members of class ppc.
void ppc_attr_get(value_t *out, obj_node_t *node, const obj_member_t *member);
void ppc_attr_set(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value);
void ppc_attr_instr_count(value_t *out, obj_node_t *node, const obj_member_t *member);
void ppc_method_frame(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                      value_t *args);

// Members of class ppc_mmu, and the lookup and read they hand to the shared
// inspection builders.
void ppc_mmu_method_translate(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                              value_t *args);
void ppc_mmu_method_walk(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                         value_t *args);
void ppc_mmu_method_map(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                        value_t *args);
void ppc_mmu_method_descriptor(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                               value_t *args);
void ppc_mmu_method_peek(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                         value_t *args);
void ppc_mmu_lookup_cb(void *cpu, uint32_t address, bool supervisor, bool fetch, mmu_lookup_t *out,
                       mmu_walk_trace_t *trace);
void ppc_mmu_peek_read(value_t *status, void *cpu, uint32_t address, int size, bool physical,
                       uint32_t *out);

// Members of class ppc_fpu.
void ppc_fpu_attr_get(value_t *out, obj_node_t *node, const obj_member_t *member);
void ppc_fpu_attr_set(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value);
