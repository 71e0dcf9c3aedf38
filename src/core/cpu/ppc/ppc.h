// The PowerPC 601, 604 and 750 of the Power Macintosh machines: the register
// record, its life cycle and checkpoint block, and the three records through
// which the memory map, the scheduler and the debugger reach the CPU.
//
// The first PPC_CHECKPOINT_BYTES of ppc_t are saved byte for byte as one
// checkpoint block, so their layout is a file format: the offsets are fixed
// by the static_asserts below. The model word (601, 604 or 750) decides every
// model difference; any other number behaves as the 604.
//
// One PowerPC exists at a time: its translation caches (ppc_mmu.h) are
// process-wide. Engine thread only; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory_dcache.h"

struct checkpoint_t;
struct cpu_debug_ops_t;
struct cpu_ops_t;
struct memory_cpu_hooks_t;
struct scheduler_t;
typedef struct obj_node_t obj_node_t;

constexpr uint32_t PPC_601 = 601;
constexpr uint32_t PPC_604 = 604;
constexpr uint32_t PPC_750 = 750;

constexpr size_t PPC_CHECKPOINT_BYTES = 1240;

// MSR bits.
constexpr uint32_t PPC_MSR_POW = 0x00040000;
constexpr uint32_t PPC_MSR_ILE = 0x00010000;
constexpr uint32_t PPC_MSR_EE = 0x00008000;
constexpr uint32_t PPC_MSR_PR = 0x00004000;
constexpr uint32_t PPC_MSR_FP = 0x00002000;
constexpr uint32_t PPC_MSR_ME = 0x00001000;
constexpr uint32_t PPC_MSR_FE0 = 0x00000800;
constexpr uint32_t PPC_MSR_FE1 = 0x00000100;
constexpr uint32_t PPC_MSR_IP = 0x00000040;
constexpr uint32_t PPC_MSR_IR = 0x00000020;
constexpr uint32_t PPC_MSR_DR = 0x00000010;
constexpr uint32_t PPC_MSR_RI = 0x00000002;
constexpr uint32_t PPC_MSR_LE = 0x00000001;

struct ppc_t {
    uint32_t gpr[32];
    uint32_t pc;  // next instruction to fetch
    uint32_t cr;
    uint32_t xer;
    uint32_t lr;
    uint32_t ctr;
    uint32_t mq;       // 601 only
    uint64_t fpr[32];  // raw binary64 patterns
    uint32_t fpscr;
    uint32_t msr;
    uint32_t srr0;
    uint32_t srr1;
    uint32_t sprg[4];
    uint32_t dsisr;
    uint32_t dar;
    uint32_t dec;  // the decrementer at dec_origin
    uint32_t sdr1;
    uint32_t ear;
    uint32_t pvr;
    uint32_t hid0;
    uint32_t hid1;
    uint32_t iabr;  // stored only
    uint32_t dabr;  // stored only
    uint32_t pir;
    uint32_t l2cr;
    uint32_t ictc;
    uint32_t thrm[3];
    uint32_t mmcr0;
    uint32_t mmcr1;
    uint32_t pmc1;
    uint32_t pmc2;
    uint32_t pmc3;
    uint32_t pmc4;
    uint32_t sia;
    uint32_t board_pvr;   // 0: the model's own PVR
    uint32_t board_hid1;  // the 750's PLL configuration
    uint32_t tbu;         // 601: RTCU; at tb_origin
    uint32_t tbl;         // 601: RTCL; at tb_origin
    uint32_t ibatu[4];    // 601: the upper words of its unified BATs
    uint32_t ibatl[4];
    uint32_t dbatu[4];  // 604 and 750
    uint32_t dbatl[4];
    // The IBATs instruction fetches translate through: copied from ibatu and
    // ibatl at each context-synchronising point (ppc_ibat_sync).
    uint32_t ibatu_seen[4];
    uint32_t ibatl_seen[4];
    uint32_t sr[16];
    uint32_t t_segments;      // 601: bit n when SR n has T set
    uint32_t cia;             // the instruction being executed
    uint32_t branch_done;     // a branch left its own address; the run loop consumes it
    uint32_t reserve;         // a lwarx reservation is held
    uint32_t reserve_addr;    // its effective address
    uint64_t l2_inval_until;  // 750: scheduler time at which an L2 invalidation ends
    uint32_t l2_inval_reads;  // untied: L2CR reads still showing it in progress
    uint32_t ext_irq;         // external interrupt input level
    uint32_t dec_pending;
    uint32_t stopped;  // asleep (MSR[POW]) until the next exception
    memory_dcache_t dcache;
    uint32_t model;
    uint32_t tb_num;  // timebase over CPU clock, reduced; 0 while untied
    uint32_t tb_den;
    uint32_t reserved0;
    uint64_t tb_origin;   // tick count at which tbu/tbl were set
    uint64_t dec_origin;  // tick count at which dec was set
    // Not saved.
    obj_node_t *node_cpu;
    obj_node_t *node_fpu;
    obj_node_t *node_mmu;
    scheduler_t *sched;
};

static_assert(offsetof(ppc_t, pc) == 128);
static_assert(offsetof(ppc_t, fpr) == 152);
static_assert(offsetof(ppc_t, fpscr) == 408);
static_assert(offsetof(ppc_t, sprg) == 424);
static_assert(offsetof(ppc_t, dsisr) == 440);
static_assert(offsetof(ppc_t, pir) == 480);
static_assert(offsetof(ppc_t, thrm) == 492);
static_assert(offsetof(ppc_t, sia) == 528);
static_assert(offsetof(ppc_t, tbl) == 544);
static_assert(offsetof(ppc_t, ibatu) == 548);
static_assert(offsetof(ppc_t, dbatl) == 596);
static_assert(offsetof(ppc_t, ibatl_seen) == 628);
static_assert(offsetof(ppc_t, sr) == 644);
static_assert(offsetof(ppc_t, t_segments) == 708);
static_assert(offsetof(ppc_t, reserve_addr) == 724);
static_assert(offsetof(ppc_t, l2_inval_until) == 728);
static_assert(offsetof(ppc_t, stopped) == 748);
static_assert(offsetof(ppc_t, dcache) == 752);
static_assert(offsetof(ppc_t, model) == 1208);
static_assert(offsetof(ppc_t, tb_origin) == 1224);
static_assert(offsetof(ppc_t, dec_origin) == 1232);
static_assert(offsetof(ppc_t, node_cpu) == PPC_CHECKPOINT_BYTES);

// ---- Life cycle -------------------------------------------------------------

// A fresh CPU of the model (reset), or with a stream the CPU restored from
// it. NULL only when memory runs out. A block that cannot be read, or whose
// content cannot be a saved CPU of this model, fails the stream with an
// "Error: " line and yields a fresh CPU, with nothing of the block applied.
ppc_t *ppc_create(checkpoint_t *stream, uint32_t model);
void ppc_free(ppc_t *cpu);  // NULL is ignored
void ppc_reset(ppc_t *cpu);
void ppc_checkpoint_save(ppc_t *cpu, checkpoint_t *stream);
// The board's PVR (0 keeps the model's) and the 750's HID1; both survive resets.
void ppc_set_board_config(ppc_t *cpu, uint32_t pvr, uint32_t hid1);

uint32_t ppc_get_pc(const ppc_t *cpu);
uint32_t ppc_get_gpr(const ppc_t *cpu, int n);  // n 0..31, not range-checked

// ---- Interface records ------------------------------------------------------

void ppc_memory_iface_build(memory_cpu_hooks_t *hooks, ppc_t *cpu);
void ppc_cpu_ops_build(cpu_ops_t *ops, ppc_t *cpu);
void ppc_debug_ops_build(cpu_debug_ops_t *ops, ppc_t *cpu);

// The memory map's calls: drop the CPU's own translations when pages change,
// translate without side effects (data side, current privilege), and select
// the tables when the map becomes current.
void ppc_iface_flush(void);
uint32_t ppc_iface_translate(void *cpu, uint32_t address, bool *ok);
void ppc_iface_activate(void *cpu);
// The scheduler's calls: the run entry (the interpreter, then the ageing of
// the line buffer), the sleep test and the interrupt service.
void ppc_cpu_run(void *cpu, int *budget);
bool ppc_cpu_is_stopped(void *cpu);
void ppc_service_interrupts(void *cpu);

// ---- Context synchronisation and power saving ------------------------------

// Makes the IBATs as written the ones instruction fetches use; drops the
// instruction TLB when they changed.
void ppc_ibat_sync(ppc_t *cpu);
// After mtmsr: sleeps when MSR[POW] asks for it on a model that honours it,
// ending the slice at once.
void ppc_check_power_save(ppc_t *cpu);

// ---- Execution ----------------------------------------------------------------

// Runs guest code until the budget is spent (left 0): the predecoded executor
// while predecoding is on, else the plain interpreter.
void ppc_interpret(ppc_t *cpu, int *budget);
// The display name of a PowerPC predecoded handler id.
const char *ppc_handler_name(uint32_t id);
// The predecoded executor: the slice from predecoded page blocks, with the
// plain interpreter's results.
void ppc_predecoded_run(ppc_t *cpu, int *budget);
