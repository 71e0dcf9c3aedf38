// The PowerPC record's life cycle: creation (fresh or restored), reset, the
// checkpoint block, release, and the interface records.

#include "core/cpu/ppc/ppc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/machine_node.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/cpu/ppc/ppc_mmu_debug.h"
#include "core/cpu/ppc/ppc_object.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_slice.h"
#include "core/shell/alias.h"

namespace {

// Creates, resets, saves and releases a ppc_t, and fills the callback tables through which other
// subsystems drive it. ppc_create tries restore and falls back to ppc_reset; both also refresh
// state kept outside the record, such as the translation caches. Callbacks that take a CPU pointer
// get this same ppc_t back as an opaque pointer, so the record must outlive the tables built from
// it. A time slice enters through ppc_cpu_run, and ppc_check_power_save can end one early.
constexpr const char *BLOCK_TYPE = "ppc_t";
constexpr const char *BLOCK_SOURCE = "src/core/cpu/ppc/ppc";

log_category_t *ppc_log()
{
    static log_category_t *cat = log_category_get("ppc");
    return cat;
}

// Aliases are bound to textual paths rather than to the nodes, so they do not hold pointers into
// the record.
void register_aliases()
{
    static const char *const names[] = {"pc", "lr", "ctr", "cr", "msr", "xer"};
    char path[32];
    for (const char *name : names) {
        std::snprintf(path, sizeof path, "machine.cpu.%s", name);
        alias_register_builtin("ppc", name, path);
    }
    for (int n = 0; n < 32; n++) {
        char name[16];
        std::snprintf(name, sizeof name, "r%d", n);
        std::snprintf(path, sizeof path, "machine.cpu.r%d", n);
        alias_register_builtin("ppc", name, path);
    }
}

// A node that cannot be created does not fail ppc_create: the CPU still runs, and without the cpu
// node the two children are not attempted.
void create_nodes(ppc_t *cpu)
{
    cpu->node_cpu = obj_new_child(machine_node(), &ppc_class, cpu, "cpu", "CPU", 10);
    if (!cpu->node_cpu)
        return;
    cpu->node_mmu = obj_new_child(cpu->node_cpu, &ppc_mmu_class, cpu, "mmu", "MMU", 0);
    cpu->node_fpu = obj_new_child(cpu->node_cpu, &ppc_fpu_class, cpu, "fpu", "FPU", 0);
}

// What a saved block must satisfy before any of it is used: the machine's
// model, and a line buffer whose held count its eight lines can back.
bool block_plausible(const ppc_t *saved, uint32_t model)
{
    if (saved->model != model) {
        log_printf(ppc_log(), 0,
                   "Error: the checkpoint's PowerPC block is of a %u, the machine has a %u",
                   saved->model, model);
        return false;
    }
    int32_t held = saved->dcache.held;
    int valid = 0;
    // The held count is stored separately from the per-line flags, so it is recounted here. A
    // negative count, one above the line total or one that disagrees with the flags rejects the
    // block.
    for (const memory_dcache_line_t &line : saved->dcache.lines)
        valid += line.valid != 0;
    if (held < 0 || held > MEMORY_DCACHE_LINES || held != valid) {
        log_printf(ppc_log(), 0,
                   "Error: the checkpoint's PowerPC line buffer is damaged (%d lines held, %d "
                   "valid)",
                   held, valid);
        return false;
    }
    return true;
}

// Restores the block into cpu; false (cpu untouched, stream failed) when it
// cannot be used.
bool restore(ppc_t *cpu, checkpoint_t *stream, uint32_t model)
{
    // Reading into a scratch record is what keeps cpu untouched on failure; nothing is copied
    // until the block has passed every check.
    ppc_t *saved = (ppc_t *)std::calloc(1, sizeof(ppc_t));
    if (!saved) {
        log_printf(ppc_log(), 0, "Error: out of memory restoring the PowerPC");
        ckpt_fail(stream);
        return false;
    }
    ckpt_read(stream, saved, PPC_CHECKPOINT_BYTES, BLOCK_TYPE, BLOCK_SOURCE, __LINE__);
    bool ok = !ckpt_failed(stream);
    if (!ok)
        log_printf(ppc_log(), 0, "Error: the checkpoint's PowerPC block cannot be read");
    else if (!(ok = block_plausible(saved, model)))
        ckpt_fail(stream);
    // Copies only the saved part. The node and scheduler pointers behind it belong to this process
    // and keep their present values.
    if (ok)
        std::memcpy(cpu, saved, PPC_CHECKPOINT_BYTES);
    std::free(saved);
    if (!ok)
        return false;
    // A zero ratio marks the timebase as untied, so the saved ratio is not used with a scheduler
    // this record does not have yet.
    cpu->tb_num = cpu->tb_den = 0;
    // This pointer lives outside the block, so it has to be aimed at the buffer in the new record,
    // or cleared when no lines are held.
    memory_dcache_active = cpu->dcache.held ? &cpu->dcache : nullptr;
    ppc_update_t_segments(cpu);
    ppc_mmu_flush();
    ppc_select_data_tables(cpu);
    ppc_ibat_sync(cpu);
    return true;
}

}  // namespace

ppc_t *ppc_create(checkpoint_t *stream, uint32_t model)
{
    ppc_t *cpu = (ppc_t *)std::calloc(1, sizeof(ppc_t));
    if (!cpu)
        return nullptr;
    predecode_set_name_hook(PREDECODE_FAMILY_PPC, ppc_handler_name);
    if (!stream || !restore(cpu, stream, model)) {
        // The model has to be set before the reset, which keeps it and picks the start-up values
        // from it.
        cpu->model = model;
        ppc_reset(cpu);
    }
    create_nodes(cpu);
    register_aliases();
    return cpu;
}

void ppc_free(ppc_t *cpu)
{
    if (!cpu)
        return;
    // The line buffer is part of the record, so it is reset while the memory still exists. The
    // scheduler is likewise told to forget cpu before that address is freed, and child nodes go
    // before their parent.
    memory_dcache_reset(&cpu->dcache);
    if (cpu->sched)
        scheduler_forget_source(cpu->sched, cpu);
    obj_free_treep(&cpu->node_fpu);
    obj_free_treep(&cpu->node_mmu);
    obj_free_treep(&cpu->node_cpu);
    std::free(cpu);
}

void ppc_reset(ppc_t *cpu)
{
    memory_dcache_reset(&cpu->dcache);
    // Everything is zeroed and only the fields copied back below survive. A new field that must
    // outlast a reset has to be added to that list.
    const ppc_t keep = *cpu;
    std::memset(cpu, 0, sizeof *cpu);
    cpu->model = keep.model;
    cpu->board_pvr = keep.board_pvr;
    cpu->board_hid1 = keep.board_hid1;
    cpu->tb_num = keep.tb_num;
    cpu->tb_den = keep.tb_den;
    cpu->node_cpu = keep.node_cpu;
    cpu->node_fpu = keep.node_fpu;
    cpu->node_mmu = keep.node_mmu;
    cpu->sched = keep.sched;
    // With tbu, tbl and dec now zeroed, both origins move to the current tick count so that
    // counting starts from this moment. The ratio and scheduler must already be back in place.
    if (cpu->tb_num && cpu->sched)
        cpu->tb_origin = cpu->dec_origin = ppc_tb_ticks(cpu);
    switch (cpu->model) {
    case PPC_601:
        cpu->msr = PPC_MSR_ME | PPC_MSR_IP;
        cpu->pvr = 0x00010001;
        cpu->hid0 = 0x80010080;
        break;
    case PPC_750:
        cpu->msr = PPC_MSR_IP;
        cpu->pvr = 0x00080202;
        cpu->dec = 0xFFFFFFFF;
        break;
    default:
        cpu->msr = PPC_MSR_IP;
        cpu->pvr = 0x00040103;
        break;
    }
    // Comes after the switch so that the board's value replaces the model's default.
    if (cpu->board_pvr)
        cpu->pvr = cpu->board_pvr;
    if (cpu->model == PPC_750)
        cpu->hid1 = cpu->board_hid1;
    // The system reset vector, offset $100, under the $FFF00000 prefix that MSR[IP] selects; every
    // case above sets that bit.
    cpu->pc = cpu->cia = 0xFFF00100;
    ppc_mmu_flush();
    ppc_ibat_sync(cpu);
    if (cpu->tb_num)
        ppc_dec_rearm(cpu);
}

void ppc_checkpoint_save(ppc_t *cpu, checkpoint_t *stream)
{
    if (!cpu || !stream)
        return;
    ckpt_write(stream, cpu, PPC_CHECKPOINT_BYTES, BLOCK_TYPE, BLOCK_SOURCE, __LINE__);
}

// Takes effect at once and is also stored for later resets. A zero pvr leaves the current PVR
// alone, whereas a zero hid1 is applied like any other value.
void ppc_set_board_config(ppc_t *cpu, uint32_t pvr, uint32_t hid1)
{
    cpu->board_pvr = pvr;
    cpu->board_hid1 = hid1;
    if (pvr)
        cpu->pvr = pvr;
    if (cpu->model == PPC_750)
        cpu->hid1 = hid1;
}

uint32_t ppc_get_pc(const ppc_t *cpu)
{
    return cpu->pc;
}

uint32_t ppc_get_gpr(const ppc_t *cpu, int n)
{
    return cpu->gpr[n];
}

// ---- Interface records ------------------------------------------------------

void ppc_iface_flush(void)
{
    ppc_mmu_flush_own();
}

// The result is meaningful only when the translation is valid; ok may be null if the caller does
// not need to know.
uint32_t ppc_iface_translate(void *cpu, uint32_t address, bool *ok)
{
    ppc_t *c = (ppc_t *)cpu;
    bool valid = false;
    uint32_t phys = ppc_debug_translate(c, address, true, &valid);
    if (ok)
        *ok = valid;
    return phys;
}

void ppc_iface_activate(void *cpu)
{
    ppc_mmu_reset_pairs();
    ppc_select_data_tables((ppc_t *)cpu);
}

bool ppc_cpu_is_stopped(void *cpu)
{
    return ((ppc_t *)cpu)->stopped != 0;
}

void ppc_service_interrupts(void *cpu)
{
    ppc_check_interrupts((ppc_t *)cpu);
}

void ppc_memory_iface_build(memory_cpu_hooks_t *hooks, ppc_t *cpu)
{
    *hooks = {};
    hooks->own_user_tables = 1;
    hooks->fast_change = ppc_iface_flush;
    hooks->translate = ppc_iface_translate;
    hooks->activate = ppc_iface_activate;
    hooks->user = cpu;
    hooks->direct_pages = 1;
    // Instruction TLB entries point into predecoded blocks the pool may free.
    predecode_set_pool_change_hook(ppc_itlb_clear);
}

void ppc_cpu_run(void *cpu, int *budget)
{
    ppc_interpret((ppc_t *)cpu, budget);
    memory_dcache_age();
    *budget = 0;
}

// The initialiser is positional, so its order must match the fields of cpu_ops_t.
void ppc_cpu_ops_build(cpu_ops_t *ops, ppc_t *cpu)
{
    *ops = {cpu, ppc_cpu_run, ppc_cpu_is_stopped, ppc_service_interrupts};
}

void ppc_debug_ops_build(cpu_debug_ops_t *ops, ppc_t *cpu)
{
    ppc_debug_ops_fill(ops);
    ops->cpu = cpu;
    ops->name = "ppc";
}

// ---- Context synchronisation and power saving ------------------------------

void ppc_ibat_sync(ppc_t *cpu)
{
    bool changed = false;
    for (int i = 0; i < 4; i++) {
        // The comparison must come before the copies below, which would make the pairs equal. The
        // |= keeps an earlier difference, so a change in pair 0 still counts when pairs 1 to 3
        // match.
        changed |= cpu->ibatu[i] != cpu->ibatu_seen[i] || cpu->ibatl[i] != cpu->ibatl_seen[i];
        cpu->ibatu_seen[i] = cpu->ibatu[i];
        cpu->ibatl_seen[i] = cpu->ibatl[i];
    }
    if (changed)
        ppc_itlb_clear();
}

void ppc_check_power_save(ppc_t *cpu)
{
    if (!(cpu->msr & PPC_MSR_POW) || cpu->model == PPC_601)
        return;
    // On the 750, MSR[POW] alone is not enough: at least one of these two HID0 bits must also be
    // set.
    if (cpu->model == PPC_750 && !(cpu->hid0 & (0x00800000 | 0x00400000)))
        return;
    cpu->stopped = 1;
    // Setting stopped does not by itself end the running slice, so the remaining budget is cut as
    // well.
    scheduler_slice_cut(cpu_slice_budget);
}
