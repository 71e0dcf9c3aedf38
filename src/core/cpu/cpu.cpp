// The 68K register state: life cycle, checkpoints, the SR and interrupt
// rules, the interrupt exception entry and the run dispatch by model.

#include "core/cpu/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/checkpoint.h"
#include "core/config/machine_node.h"
#include "core/cpu/cpu_object.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/m68k_run.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu040.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_debug.h"
#include "core/object/obj_node.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_slice.h"
#include "core/shell/alias.h"
#include "core/shell/debug_exception.h"

// Keeps the 68K register state and the rules for changing it. a[7] is the stack pointer in use
// while usp, isp and msp hold the banked ones; cpu_set_sr and cpu_enter_supervisor swap the banks
// and select the matching page tables. cpu_set_ipl records an interrupt level, and
// cpu_check_interrupts takes it through the common exception entry. After a memory fault,
// cpu_access_fault_roll_back undoes register changes, and cpu_run hands each slice to the core for
// the model.
constexpr uint16_t SR_T1 = 0x8000;
constexpr uint16_t SR_T0 = 0x4000;
constexpr uint16_t SR_S = 0x2000;
constexpr uint16_t SR_M = 0x1000;
constexpr int SR_MASK_SHIFT = 8;

// ---- Life cycle -----------------------------------------------------------

namespace {

void alias_to(const char *name, const char *format)
{
    char path[64];
    std::snprintf(path, sizeof path, format, name);
    alias_register_builtin("cpu", name, path);
}

void register_aliases(bool with_fpu)
{
    static const char *const registers[] = {"pc", "sr", "ccr", "ssp", "usp", "msp", "vbr", "sp"};
    for (const char *name : registers)
        alias_to(name, "machine.cpu.%s");
    for (int i = 0; i < 8; i++) {
        char d[16], a[16];
        std::snprintf(d, sizeof d, "d%d", i);
        std::snprintf(a, sizeof a, "a%d", i);
        alias_to(d, "machine.cpu.%s");
        alias_to(a, "machine.cpu.%s");
    }
    if (!with_fpu)
        return;
    for (const char *name : {"fpcr", "fpsr", "fpiar"})
        alias_to(name, "machine.cpu.fpu.%s");
    for (int i = 0; i < 8; i++) {
        char fp[16];
        std::snprintf(fp, sizeof fp, "fp%d", i);
        alias_to(fp, "machine.cpu.fpu.%s");
    }
}

// Must run after the FPU and 68040 MMU states exist, since each node is given its state as
// instance. Without a CPU node, no child nodes are made.
void create_nodes(cpu_t *cpu)
{
    cpu->node = obj_new_child(machine_node(), &cpu_class, cpu, "cpu", "CPU", 10);
    if (!cpu->node)
        return;
    if (cpu->fpu)
        cpu->fpu_node = obj_new_child(cpu->node, &fpu_class, cpu->fpu, "fpu", nullptr, 0);
    if (cpu->mmu040)
        cpu->mmu_node = obj_new_child(cpu->node, &mmu040_class, cpu->mmu040, "mmu", nullptr, 0);
}

}  // namespace

// For the 68020 and 68030 the FPU is a separate chip, so true means one can be fitted;
// cpu_create_with_fpu can still leave it out.
bool cpu_model_has_fpu(uint32_t model)
{
    switch (model) {
    case CPU_68020:
    case CPU_68030:
    case CPU_68040:
    case 601:
    case 604:
    case 750:
        return true;
    default:
        return false;
    }
}

cpu_t *cpu_create(uint32_t model, checkpoint_t *stream)
{
    return cpu_create_with_fpu(model, cpu_model_has_fpu(model), stream);
}

// The model argument sets the model only for a fresh CPU; with a stream it comes from the
// checkpoint. with_fpu must match the CPU that was saved, because it decides whether an FPU record
// is read.
cpu_t *cpu_create_with_fpu(uint32_t model, bool with_fpu, checkpoint_t *stream)
{
    cpu_t *cpu = (cpu_t *)std::calloc(1, sizeof(cpu_t));
    if (!cpu)
        return nullptr;
    if (stream) {
        ckpt_read(stream, cpu, CPU_CHECKPOINT_BYTES, "cpu_t", __FILE__, __LINE__);
    } else {
        cpu->model = model;
        cpu->s = 1;
        cpu->mask = 7;
    }
    m68k_handler_attrs_init();
    if (with_fpu && cpu_model_has_fpu(cpu->model) && !(cpu->fpu = fpu_new())) {
        cpu_free(cpu);
        return nullptr;
    }
    if (cpu->model == CPU_68040) {
        if (!(cpu->mmu040 = mmu040_state_new())) {
            cpu_free(cpu);
            return nullptr;
        }
        // The records must be read in the order cpu_checkpoint_save writes them: CPU, 68040 MMU,
        // FPU.
        if (stream)
            ckpt_read(stream, cpu->mmu040, MMU040_CHECKPOINT_BYTES, "mmu040_state_t", __FILE__,
                      __LINE__);
    }
    if (stream && cpu->fpu)
        ckpt_read(stream, cpu->fpu, sizeof(fpu_state_t), nullptr, __FILE__, __LINE__);
    create_nodes(cpu);
    register_aliases(cpu->fpu != nullptr);
    return cpu;
}

void cpu_free(cpu_t *cpu)
{
    if (!cpu)
        return;
    // cpu_run leaves this pointer aimed at the register array, which is about to be freed.
    if (memory_fault_regs_source == cpu->r)
        memory_fault_regs_source = nullptr;
    obj_free(cpu->mmu_node);
    obj_free(cpu->fpu_node);
    obj_free(cpu->node);
    fpu_free(cpu->fpu);
    if (cpu->mmu040) {
        // The context outlives the CPU during teardown; it must not keep the link.
        if (cpu->mmu040->context && cpu->mmu040->context->mmu040 == cpu->mmu040)
            cpu->mmu040->context->mmu040 = nullptr;
        mmu040_state_free(cpu->mmu040);
    }
    std::free(cpu);
}

void cpu_checkpoint_save(const cpu_t *cpu, checkpoint_t *stream)
{
    if (!cpu || !stream)
        return;
    ckpt_write(stream, cpu, CPU_CHECKPOINT_BYTES, "cpu_t", __FILE__, __LINE__);
    if (cpu->model == CPU_68040 && cpu->mmu040)
        ckpt_write(stream, cpu->mmu040, MMU040_CHECKPOINT_BYTES, "mmu040_state_t", __FILE__,
                   __LINE__);
    if (cpu->fpu)
        ckpt_write(stream, cpu->fpu, sizeof(fpu_state_t), nullptr, __FILE__, __LINE__);
}

void cpu_attach_mmu(cpu_t *cpu, mmu_t *ctx)
{
    if (!cpu)
        return;
    cpu->mmu = ctx;
    if (!ctx || ctx->kind == MMU_KIND_NONE)
        return;
    if (ctx->kind == MMU_KIND_68851)
        cpu_attach_mmu_node(cpu, &mmu851_class, ctx);
    else if (ctx->kind == MMU_KIND_68030)
        cpu_attach_mmu_node(cpu, &mmu_class, ctx);
}

void cpu_attach_mmu_node(cpu_t *cpu, const obj_class_t *cls, void *instance)
{
    if (!cpu || !cpu->node || cpu->mmu_node || !cls || !instance)
        return;
    cpu->mmu_node = obj_new_child(cpu->node, cls, instance, "mmu", nullptr, 0);
}

void cpu_reset_state(cpu_t *cpu)
{
    cpu->s = 1;
    // The vectors are read as supervisor data, whatever mode the CPU was in.
    cpu_select_page_tables(cpu);
    cpu->mask = 7;
    cpu->trace = 0;
    cpu->ipl = 0;
    cpu->nmi = 0;
    cpu->reset_pending = 0;
    cpu->stopped = 0;
    cpu->bus_error_pc = 0;
    cpu->vbr = 0;
    cpu->cacr = 0;
    memory_fault_pending = 0;
    // No checks: an odd or unmapped vector shows at the first fetch or push.
    cpu->isp = cpu->a[7] = memory_cpu_read_32(0);
    cpu->pc = memory_cpu_read_32(4);
}

void m68040_reset(cpu_t *cpu)
{
    // Translation goes off before the vectors are read.
    if (mmu040_state_t *mmu = cpu->mmu040) {
        mmu->tc = mmu->itt0 = mmu->itt1 = mmu->dtt0 = mmu->dtt1 = 0;
        mmu->enabled = 0;
        if (mmu->context)
            mmu->context->enabled = 0;  // the memory map asks the context
        mmu040_flush(mmu);
    }
    cpu_reset_state(cpu);
}

// ---- Status register ------------------------------------------------------

uint16_t cpu_get_sr(const cpu_t *cpu)
{
    bool wide = cpu_is_020_plus(cpu);
    uint16_t sr = 0;
    // trace holds T1 in bit 1 and T0 in bit 0; T0 and M show only from the 68020 on. Supervisor
    // mode with mask 7 and clear flags gives 0x2700.
    if (cpu->trace & 2)
        sr |= SR_T1;
    if (wide && (cpu->trace & 1))
        sr |= SR_T0;
    if (cpu->s)
        sr |= SR_S;
    if (wide && cpu->m)
        sr |= SR_M;
    sr |= (uint16_t)((cpu->mask & 7) << SR_MASK_SHIFT);
    sr |= (cpu->x ? 0x10 : 0) | (cpu->n ? 0x08 : 0) | (cpu->z ? 0x04 : 0) | (cpu->v ? 0x02 : 0) |
          (cpu->c ? 0x01 : 0);
    return sr;
}

// Must follow each change of s, or accesses would go through the other mode's page tables.
void cpu_select_page_tables(cpu_t *cpu)
{
    if (cpu->s) {
        memory_read_table = memory_fast_read_super;
        memory_write_table = memory_fast_write_super;
    } else {
        memory_read_table = memory_fast_read_user;
        memory_write_table = memory_fast_write_user;
    }
}

void cpu_set_sr(cpu_t *cpu, uint16_t sr)
{
    uint32_t new_s = (sr & SR_S) ? 1 : 0;
    uint32_t new_m = (sr & SR_M) ? 1 : 0;
    uint32_t &a7 = cpu->a[7];
    if (!cpu_is_020_plus(cpu)) {
        if (!cpu->s && new_s) {
            cpu->usp = a7;
            a7 = cpu->isp;
        } else if (cpu->s && !new_s) {
            cpu->isp = a7;
            a7 = cpu->usp;
        }
        // Bit 15 lands in bit 1: 0x8000 >> 14 is 2. The mask drops T0, which the 68000 lacks.
        cpu->trace = (sr >> 14) & 2;
    } else {
        if (cpu->s || new_s) {
            // The old S and M choose where a7 is saved and the new ones what is loaded, so s and m
            // must not be updated before this. Going from M=0 to M=1 in supervisor mode saves a7
            // to isp and loads msp.
            uint32_t *from = !cpu->s ? &cpu->usp : cpu->m ? &cpu->msp : &cpu->isp;
            *from = a7;
            uint32_t *to = !new_s ? &cpu->usp : new_m ? &cpu->msp : &cpu->isp;
            a7 = *to;
        }
        cpu->m = new_m;
        cpu->trace = (sr >> 14) & 3;
    }
    if (new_s != (cpu->s ? 1u : 0u)) {
        cpu->s = new_s;
        cpu_select_page_tables(cpu);
    }
    cpu->mask = (sr >> SR_MASK_SHIFT) & 7;
    cpu->x = (sr >> 4) & 1;
    cpu->n = (sr >> 3) & 1;
    cpu->z = (sr >> 2) & 1;
    cpu->v = (sr >> 1) & 1;
    cpu->c = sr & 1;
    // Tracing: the slice ends after this instruction so the run loop can
    // take the trace exception.
    if (cpu->trace & 2)
        scheduler_slice_cut(cpu_slice_budget);
    // Comes after the SR fields are set: a lowered mask can let a waiting interrupt in at once,
    // and its entry pushes pc and the SR rebuilt from these fields. pc must therefore already be
    // the address to resume at.
    cpu_check_interrupts(cpu);
    if (cpu->bus_error_pc)
        cpu_fault_pc_slice(cpu, cpu_slice_budget);
}

void cpu_halt(cpu_t *cpu)
{
    // Mask 7 leaves only a new level 7 able to wake the CPU. stopped is set last because
    // cpu_set_sr can take an interrupt, which clears it.
    cpu_set_sr(cpu, (uint16_t)(cpu_get_sr(cpu) | (7 << SR_MASK_SHIFT)));
    cpu->stopped = 1;
}

// ---- Interrupts and exceptions --------------------------------------------

void cpu_set_ipl(cpu_t *cpu, uint32_t level)
{
    // Level 7 is edge triggered: holding 7 latches nmi once, and the level must drop and rise
    // again to latch another.
    if (level == 7 && cpu->ipl != 7)
        cpu->nmi = 1;
    cpu->ipl = level;
}

void cpu_check_interrupts(cpu_t *cpu)
{
    uint32_t level = cpu->ipl;
    if (!(level > cpu->mask || (level == 7 && cpu->nmi)))
        return;
    // The old SR is captured before the mask is raised, so returning from the handler restores the
    // old mask.
    uint16_t sr = cpu_get_sr(cpu);
    cpu->stopped = 0;
    if (level == 7)
        cpu->nmi = 0;
    // Blocks further interrupts at this level or below, apart from a fresh level 7. Level 2 uses
    // vector offset 0x60 + 8 = 0x68.
    cpu->mask = level;
    // All interrupts are autovectored: no acknowledge cycle.
    cpu_exception_entry(cpu, 0x60 + 4 * level, cpu->pc, sr);
}

void cpu_service_interrupts(cpu_t *cpu)
{
    cpu_check_interrupts(cpu);
}

void cpu_enter_supervisor(cpu_t *cpu)
{
    bool wide = cpu_is_020_plus(cpu);
    uint32_t &a7 = cpu->a[7];
    if (!cpu->s) {
        cpu->usp = a7;
        a7 = wide && cpu->m ? cpu->msp : cpu->isp;
        cpu->s = 1;
        cpu->m = 0;
        cpu_select_page_tables(cpu);
    } else if (wide && cpu->m) {
        cpu->msp = a7;
        a7 = cpu->isp;
        cpu->m = 0;
    }
}

void cpu_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr)
{
    cpu_exception_entry_format(cpu, vector_offset, pc, sr, 0);
}

// Builds the frame downwards: from the 68020 on, an optional instruction address and a format
// word, then PC and SR. The 68000 gets just the last two, 6 bytes. sr must be the value from
// before the exception, as S changes here.
void cpu_exception_entry_format(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr,
                                int format)
{
    if (memory_fault_address_error)
        return;
    // Bus errors keep their own records.
    if (vector_offset != 8)
        debug_exception_trace(vector_offset, cpu->insn_pc, pc, 0, 0, cpu->vbr, sr, 0, 0);
    cpu_enter_supervisor(cpu);
    bool wide = cpu_is_020_plus(cpu);
    uint32_t &a7 = cpu->a[7];
    if (wide) {
        if (format == 2 || format == 3) {
            a7 -= 4;
            memory_cpu_write_32(a7, cpu->insn_pc);
        }
        a7 -= 2;
        // The format goes in the top four bits and the vector offset in the low twelve: format 2
        // with offset 0x24 gives 0x2024, and the whole frame is then 12 bytes.
        memory_cpu_write_16(a7, (uint16_t)((format & 15) << 12 | (vector_offset & 0xFFF)));
    }
    a7 -= 4;
    memory_cpu_write_32(a7, pc);
    a7 -= 2;
    memory_cpu_write_16(a7, sr);
    cpu->pc = memory_cpu_read_32(vector_offset + (wide ? cpu->vbr : 0));
    // The handler itself must not be traced; the old bits are in the pushed SR.
    cpu->trace = 0;
}

void cpu_fault_pc_slice(cpu_t *cpu, int *budget)
{
    if (cpu->s || memory_fault_pending)
        return;
    uint32_t pc = cpu_is_020_plus(cpu) ? cpu->pc : cpu->pc & 0xFFFFFF;
    if (pc != cpu->bus_error_pc) {
        cpu->bus_error_pc = 0;
        return;
    }
    // The instruction that faulted last time runs alone in its slice.
    if (budget && *budget >= 2) {
        // A budget of 100 becomes 1 with 99 added to the skipped count, so the part not run is
        // accounted for.
        cpu_slice_skipped += (uint32_t)(*budget - 1);
        *budget = 1;
    }
}

void cpu_double_fault(cpu_t *cpu)
{
    cpu->reset_pending = 1;
    memory_fault_pending = 0;
    scheduler_slice_cut(cpu_slice_budget);
}

void cpu_access_fault_roll_back(cpu_t *cpu, uint32_t fault)
{
    if (!memory_fault_regs_valid)
        return;
    memory_fault_regs_valid = 0;
    // The snapshot holds D0-D7 first, then A0-A7. All data registers go back, while address
    // registers are restored only in the cases worked out from the opcode below.
    const uint32_t *snap_a = memory_fault_regs + 8;
    std::memcpy(cpu->d, memory_fault_regs, sizeof cpu->d);
    uint32_t op = memory_peek_16(cpu->insn_pc & memory_address_mask);
    if ((op & 0xE1C0) == 0x2040 || (op & 0xB0C0) == 0x90C0) {
        // MOVEA, ADDA, SUBA: the destination register.
        uint32_t an = (op >> 9) & 7;
        cpu->a[an] = snap_a[an];
        return;
    }
    if (op == 0x4E75 || op == 0x4E74) {  // RTS, RTD
        if (snap_a[7] == fault)
            cpu->a[7] = fault;
        return;
    }
    if ((op & 0xFFF8) == 0x4E50 || (op & 0xFFF8) == 0x4808) {  // LINK.W, LINK.L
        uint32_t an = op & 7;
        // LINK pushes at SP - 4: with SP at 0x1000 the fault is at 0xFFC, and 0xFFC + 4 matches.
        if (snap_a[7] == fault + 4) {
            cpu->a[an] = snap_a[an];
            cpu->a[7] = snap_a[7];
        }
        return;
    }
    if ((op & 0xFFF8) == 0x4E58 && (op & 7) != 7) {  // UNLK
        uint32_t an = op & 7;
        if (snap_a[an] == fault) {
            cpu->a[an] = fault;
            cpu->a[7] = snap_a[7];
        }
        return;
    }
    // Any other instruction: only an access well past its opcode can have
    // moved an address register by the access size.
    if ((uint64_t)fault < (uint64_t)cpu->insn_pc + 22)
        return;
    uint32_t mode = (op >> 3) & 7, an = op & 7;
    uint32_t size = (uint32_t)memory_fault_size;
    // Byte accesses through A7 move it by 2 to keep the stack even.
    if (size == 1 && an == 7)
        size = 2;
    // The snapshot already holds the moved register here. For a long -(A0) from 0x2004, fault and
    // snapshot are both 0x2000, so A0 goes back to 0x2004. For a long (A0)+ from 0x2000 the
    // snapshot is 0x2004 and A0 returns to 0x2000.
    if (mode == 4 && snap_a[an] == fault)
        cpu->a[an] = fault + size;
    else if (mode == 3 && snap_a[an] == fault + size)
        cpu->a[an] = fault;
}

// ---- Run dispatch and operations record ------------------------------------

void cpu_run(cpu_t *cpu, int *budget)
{
    switch (cpu->model) {
    case CPU_68020:
        memory_fault_regs_source = cpu->r;
        m68020_run(cpu, budget);
        break;
    case CPU_68030:
        memory_fault_regs_source = cpu->r;
        m68030_run(cpu, budget);
        break;
    case CPU_68040:
        memory_fault_regs_source = cpu->r;
        m68040_run(cpu, budget);
        break;
    default:
        // Models other than the three above run on the 68000 core, with no register source for
        // fault snapshots.
        memory_fault_regs_source = nullptr;
        m68000_run(cpu, budget);
        break;
    }
}

namespace {

void ops_run(void *cpu, int *budget)
{
    cpu_run((cpu_t *)cpu, budget);
}

bool ops_is_stopped(void *cpu)
{
    return cpu_is_stopped((const cpu_t *)cpu);
}

void ops_service_interrupts(void *cpu)
{
    cpu_service_interrupts((cpu_t *)cpu);
}

}  // namespace

// The record borrows cpu, so it must not be used after cpu_free. The ops_ functions turn the
// untyped pointer back into a cpu_t.
void cpu_ops_build(cpu_ops_t *ops, cpu_t *cpu)
{
    *ops = cpu_ops_t{cpu, ops_run, ops_is_stopped, ops_service_interrupts};
}
