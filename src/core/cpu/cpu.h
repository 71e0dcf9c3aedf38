// The main 68K processor's register state and the rules every execution core
// shares: status-register composition and writes with the stack-pointer
// exchange, the interrupt rules, the short exception entry of autovectored
// interrupts, the slice cut after repeated bus errors, the run dispatch by
// model, and the operations records through which the scheduler and the
// debugger reach the CPU.
//
// The execution cores read and write cpu_t directly. The record begins with
// 46 32-bit words saved as one 184-byte checkpoint block; a register's byte
// offset in the record is 4 x its word index (D0-D7 at 4..32, A0-A7 at
// 36..64), which is what predecoded entries carry. Flag words X N Z C V count
// as set when non-zero (a core may leave the result bit in place).
//
// Engine thread only; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct cpu_ops_t;
struct cpu_debug_ops_t;
struct fpu_state_t;
struct mmu_t;
struct mmu040_state_t;
struct obj_class_t;
typedef struct obj_node_t obj_node_t;

// Model numbers of the model word.
constexpr uint32_t CPU_68000 = 68000;
constexpr uint32_t CPU_68020 = 68020;
constexpr uint32_t CPU_68030 = 68030;
constexpr uint32_t CPU_68040 = 68040;

// Number and size of the checkpointed words.
constexpr int CPU_WORDS = 46;
constexpr size_t CPU_CHECKPOINT_BYTES = CPU_WORDS * 4;

struct cpu_t {
    uint32_t pc;  // word 0: address of the next instruction
    union {       // words 1-16; A7 is always the active stack pointer
        struct {
            uint32_t d[8];
            uint32_t a[8];
        };
        uint32_t r[16];  // D0-D7 then A0-A7, as register operand numbers index them
    };
    uint32_t isp;            // 17: supervisor (interrupt) stack pointer while not in A7
    uint32_t usp;            // 18: user stack pointer while in supervisor mode
    uint32_t trace;          // 19: T1 in bit 1, T0 in bit 0 (the 68000 keeps T1 only)
    uint32_t s;              // 20: 1 in supervisor mode
    uint32_t mask;           // 21: interrupt mask 0-7
    uint32_t x;              // 22
    uint32_t n;              // 23
    uint32_t z;              // 24
    uint32_t c;              // 25
    uint32_t v;              // 26
    uint32_t ipl;            // 27: pending interrupt level 0-7, as the board drives it
    uint32_t nmi;            // 28: level 7 newly asserted and not yet taken
    uint32_t model;          // 29: CPU_68000 ... CPU_68040
    uint32_t reset_pending;  // 30: the core performs its double-fault reset at its next slice
    uint32_t stopped;        // 31: waiting in STOP, or halted
    uint32_t bus_error_pc;   // 32: instruction PC of the last bus error, 0 for none
    uint32_t vbr;            // 33
    uint32_t cacr;           // 34
    uint32_t caar;           // 35
    uint32_t sfc;            // 36
    uint32_t dfc;            // 37
    uint32_t msp;            // 38: master stack pointer while not in A7
    uint32_t m;              // 39: master stack selected (68020 and later)
    uint32_t insn_pc;        // 40: address of the instruction being executed
    uint32_t core[5];        // 41-45: execution-core bookkeeping (41: opcode, 42: its address)

    // Not part of the checkpointed words.
    mmu_t *mmu;              // the machine's MMU context (68020/68030), owned by the machine
    mmu040_state_t *mmu040;  // the 68040's own MMU registers, owned by the CPU
    fpu_state_t *fpu;        // NULL without an FPU; owned by the CPU
    obj_node_t *node;        // "cpu"
    obj_node_t *fpu_node;    // "fpu" under "cpu"
    obj_node_t *mmu_node;    // "mmu" under "cpu"
};

static_assert(offsetof(cpu_t, r) == 4 && offsetof(cpu_t, a) == 36 &&
                  offsetof(cpu_t, isp) == 17 * 4 && offsetof(cpu_t, x) == 22 * 4 &&
                  offsetof(cpu_t, v) == 26 * 4 && offsetof(cpu_t, bus_error_pc) == 32 * 4 &&
                  offsetof(cpu_t, msp) == 38 * 4 && offsetof(cpu_t, insn_pc) == 40 * 4 &&
                  offsetof(cpu_t, mmu) == CPU_CHECKPOINT_BYTES,
              "cpu_t's words are a checkpoint format and the cores' register numbering");

// The 32-bit word n (0-45) of the record.
static inline uint32_t *cpu_word(cpu_t *cpu, int n)
{
    return reinterpret_cast<uint32_t *>(cpu) + n;
}

// True for the models with the 68020 programming model (T0, M, MSP, VBR and
// format words); any model value other than these runs as a 68000.
static inline bool cpu_is_020_plus(const cpu_t *cpu)
{
    return cpu->model == CPU_68020 || cpu->model == CPU_68030 || cpu->model == CPU_68040;
}

// ---- Life cycle -----------------------------------------------------------

// The FPU is carried by the 68020, 68030, 68040, 601, 604 and 750.
bool cpu_model_has_fpu(uint32_t model);
// cpu_create_with_fpu(model, cpu_model_has_fpu(model), stream).
cpu_t *cpu_create(uint32_t model, checkpoint_t *stream);
// A new CPU, or NULL when memory runs out. Without a stream: the model given,
// supervisor mode, mask 7, everything else 0. With a stream the record (and
// the model) comes from it; a stream that does not match fails, and the CPU
// is still returned with what was read. Creates the "cpu" node (and "fpu",
// and "mmu" on the 68040) and registers the register aliases.
cpu_t *cpu_create_with_fpu(uint32_t model, bool with_fpu, checkpoint_t *stream);
// NULL is ignored.
void cpu_free(cpu_t *cpu);
// The blocks cpu_create_with_fpu reads back, in its order.
void cpu_checkpoint_save(const cpu_t *cpu, checkpoint_t *stream);

// Links the machine's MMU context (NULL: none) and, for a 68030 PMMU or an
// MC68851, hangs its "mmu" node under "cpu".
void cpu_attach_mmu(cpu_t *cpu, mmu_t *ctx);
// Hangs an "mmu" node of another class (the Lisa segment MMU) under "cpu".
void cpu_attach_mmu_node(cpu_t *cpu, const obj_class_t *cls, void *instance);

// The register part of every model's reset: supervisor mode with the
// supervisor fast tables, mask 7, trace off; pending level, level-7 edge,
// reset request, stopped, last bus-error PC, VBR, CACR and the bus-fault
// latch cleared; ISP and A7 from the long at 0, PC from the long at 4. M,
// MSP, USP and the data and address registers keep their values.
void cpu_reset_state(cpu_t *cpu);
// The 68040's reset: its MMU's TC and TT registers cleared (root pointers
// kept) and flushed, then cpu_reset_state. The 68000/68020/68030 one is
// m68k_reset.
void m68040_reset(cpu_t *cpu);

// ---- Registers ------------------------------------------------------------

static inline uint32_t cpu_get_pc(const cpu_t *cpu)
{
    return cpu->pc;
}
static inline uint32_t cpu_get_dreg(const cpu_t *cpu, int n)
{
    return cpu->d[n & 7];
}
static inline uint32_t cpu_get_areg(const cpu_t *cpu, int n)
{
    return cpu->a[n & 7];
}
static inline uint32_t cpu_get_isp(const cpu_t *cpu)
{
    return cpu->isp;
}
static inline uint32_t cpu_get_usp(const cpu_t *cpu)
{
    return cpu->usp;
}
// The stack pointers as a program sees them. The one the SR selects lives in
// A7 while it is selected, and its saved word is stale until the next switch,
// so it is read and written there; the others in their own words. The "cpu"
// object and the debugger's register map both go through this, so the two
// views never disagree.
enum : int { CPU_STACK_SUPERVISOR, CPU_STACK_USER, CPU_STACK_MASTER };
static inline uint32_t *cpu_stack_slot(cpu_t *cpu, int which)
{
    bool master = cpu_is_020_plus(cpu) && cpu->m;
    switch (which) {
    case CPU_STACK_SUPERVISOR:
        return cpu->s && !master ? &cpu->a[7] : &cpu->isp;
    case CPU_STACK_USER:
        return !cpu->s ? &cpu->a[7] : &cpu->usp;
    default:
        return cpu->s && master ? &cpu->a[7] : &cpu->msp;
    }
}
static inline uint32_t cpu_get_ipl(const cpu_t *cpu)
{
    return cpu->ipl;
}
static inline bool cpu_is_stopped(const cpu_t *cpu)
{
    return cpu->stopped != 0;
}

// The composed SR; on the 68000 T0 (bit 14) and M (bit 12) read 0.
uint16_t cpu_get_sr(const cpu_t *cpu);
// Writes the whole SR: stack-pointer exchange, fast-table switch on a change
// of S, trace (a set T1 ends the running slice after this instruction), a
// pending interrupt the new mask lets through, then the repeated-fault cut.
void cpu_set_sr(cpu_t *cpu, uint16_t sr);
// Points the current fast tables at the supervisor or user pair by S (after
// a checkpoint restore).
void cpu_select_page_tables(cpu_t *cpu);
// The board's power-off: mask 7 through cpu_set_sr, then stopped.
void cpu_halt(cpu_t *cpu);

// ---- Interrupts and exceptions --------------------------------------------

// The level the board drives; asserting 7 from below arms the level-7 edge.
void cpu_set_ipl(cpu_t *cpu, uint32_t level);
// Takes the pending autovectored interrupt when its level is above the mask,
// or level 7 with the edge armed.
void cpu_check_interrupts(cpu_t *cpu);
void cpu_service_interrupts(cpu_t *cpu);
// The short exception entry of interrupts: supervisor stack, a 6-byte
// (68000) or format-0 8-byte frame, PC from the vector, trace off. Nothing
// while an address error is being raised.
void cpu_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr);
// The same entry with the 68020 family's frame format 0, 2 or 3; formats 2
// and 3 add the instruction PC as the instruction address (12 bytes). Every offset
// but 8 (bus errors keep their own record) goes to the exception trace.
void cpu_exception_entry_format(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr,
                                int format);
// In user mode, when the PC is the one of the last bus error, cuts *budget
// (when given) to one instruction; another PC forgets the record.
void cpu_fault_pc_slice(cpu_t *cpu, int *budget);
// Enters supervisor state for an exception: from user state A7 goes to USP
// and comes from ISP (MSP with M set on the 68020 and later); on those, a
// supervisor A7 on the master stack moves to ISP. M ends clear; the fast
// tables follow S.
void cpu_enter_supervisor(cpu_t *cpu);
// The halt of a double fault: no frame, the fault latch cleared, the slice
// ends and the execution core resets the machine at the start of the next.
void cpu_double_fault(cpu_t *cpu);
// Before an MMU access fault is taken: when the memory layer holds a valid
// register snapshot of the fault, consumes it, restores D0-D7 from it and
// undoes the address-register changes of the faulting instruction (read at
// the instruction PC without side effects); fault is the fault address.
void cpu_access_fault_roll_back(cpu_t *cpu, uint32_t fault);

// ---- Operations records ---------------------------------------------------

// Publishes D0-A7 for MMU-fault snapshots (none on the 68000) and runs the
// model's execution core for the slice.
void cpu_run(cpu_t *cpu, int *budget);
// {cpu, cpu_run, cpu_is_stopped, cpu_service_interrupts}.
void cpu_ops_build(cpu_ops_t *ops, cpu_t *cpu);
// The debugger's record for this CPU (name "m68k").
void cpu_debug_ops_build(cpu_debug_ops_t *ops, cpu_t *cpu);
