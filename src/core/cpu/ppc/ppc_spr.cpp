// PowerPC special-purpose registers.

#include "core/cpu/ppc/ppc_spr.h"

#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"

namespace {

// Model bits of the access table.
constexpr uint8_t M601 = 1;
constexpr uint8_t M604 = 2;
constexpr uint8_t M750 = 4;
constexpr uint8_t MALL = M601 | M604 | M750;

// Which models read and write a range of numbers, and whether only the
// supervisor may.
struct spr_access_t {
    // Both ends are inclusive; a single register has first equal to last.
    uint16_t first;
    uint16_t last;
    // Masks of the model bits above. A mask of 0 means that no model has the number in that
    // direction.
    uint8_t read;
    uint8_t write;
    bool supervisor;
};

// The first range holding a number decides, so ranges must not overlap. Each number admitted here
// needs its own case in read_value or write_value, because their fall-through takes anything else
// for a BAT. The clocks use different numbers per direction: the RTC is read at 4 and 5 but
// written at 20 and 21, the time base read at 268 and 269 but written at 284 and 285.
constexpr spr_access_t ACCESS[] = {
    {0, 0, M601, M601, false},                     // MQ
    {1, 1, MALL, MALL, false},                     // XER
    {4, 6, M601, 0, false},                        // RTCU, RTCL, DEC (user reads)
    {8, 9, MALL, MALL, false},                     // LR, CTR
    {18, 19, MALL, MALL, true},                    // DSISR, DAR
    {20, 21, 0, M601, true},                       // RTCU, RTCL
    {22, 22, MALL, MALL, true},                    // DEC
    {25, 27, MALL, MALL, true},                    // SDR1, SRR0, SRR1
    {268, 269, M604 | M750, 0, false},             // TBL, TBU (reads)
    {272, 275, MALL, MALL, true},                  // SPRG0-3
    {282, 282, MALL, MALL, true},                  // EAR
    {284, 285, 0, M604 | M750, true},              // TBL, TBU
    {287, 287, MALL, 0, true},                     // PVR
    {528, 535, MALL, MALL, true},                  // IBATs (601: unified BATs)
    {536, 543, M604 | M750, M604 | M750, true},    // DBATs
    {936, 942, M750, 0, false},                    // user monitor registers
    {952, 955, M604 | M750, M604 | M750, true},    // MMCR0, PMC1, PMC2, SIA
    {956, 958, M750, M750, true},                  // MMCR1, PMC3, PMC4
    {959, 959, M604, M604, true},                  // SDA
    {1008, 1008, MALL, MALL, true},                // HID0
    {1009, 1009, M601 | M750, M601 | M750, true},  // HID1
    {1010, 1010, MALL, MALL, true},                // IABR
    {1013, 1013, MALL, MALL, true},                // DABR
    {1017, 1017, M750, M750, true},                // L2CR
    {1019, 1022, M750, M750, true},                // ICTC, THRM1-3
    {1023, 1023, M601 | M604, M601 | M604, true},  // PIR
};

// Any model other than the 601 and the 750 counts as a 604.
uint8_t model_bit(uint32_t model)
{
    return model == PPC_601 ? M601 : model == PPC_750 ? M750 : M604;
}

// The entry of an SPR the model has in that direction, or NULL.
const spr_access_t *spr_access(uint32_t model, uint32_t n, bool read)
{
    uint8_t bit = model_bit(model);
    // A range hit ends the search even if the model lacks the register: 1017 on a 604 finds the
    // L2CR entry, gets 4 & 2 = 0 and returns NULL.
    for (const spr_access_t &a : ACCESS)
        if (n >= a.first && n <= a.last)
            return ((read ? a.read : a.write) & bit) ? &a : nullptr;
    return nullptr;
}

log_category_t *ppc_log()
{
    static log_category_t *cat = log_category_get("ppc");
    return cat;
}

void program_exception(ppc_t *cpu, uint32_t cause)
{
    ppc_raise_exception(cpu, PPC_VEC_PROGRAM, cause, cpu->cia);
}

// The model and privilege tests; true when the access may go on, false when
// the unimplemented rule or the privileged exception dealt with it (*done
// tells whether the instruction completed).
bool spr_allowed(ppc_t *cpu, uint32_t n, bool read, int *done)
{
    const spr_access_t *a = spr_access(cpu->model, n, read);
    // A missing register skips the supervisor test below, since ppc_unimplemented_spr judges
    // privilege from the number itself. It returns true for an exception, so the inversion gives 1
    // for the 601's logged no-op and 0 for an exception.
    if (!a) {
        *done = !ppc_unimplemented_spr(cpu, n, read);
        return false;
    }
    if (a->supervisor && (cpu->msr & PPC_MSR_PR)) {
        program_exception(cpu, PPC_PROGRAM_PRIVILEGED);
        *done = 0;
        return false;
    }
    // *done is left unset here; callers may read it only after a false result.
    return true;
}

// n must have passed spr_allowed for reading; an unlisted number would end in the BAT arithmetic
// at the bottom.
uint32_t read_value(ppc_t *cpu, uint32_t n)
{
    bool is750 = cpu->model == PPC_750;
    switch (n) {
    case 0:
        return cpu->mq;
    case 1:
        return cpu->xer;
    case 4:
        return ppc_rtcu_read(cpu);
    case 5:
        return ppc_rtcl_read(cpu);
    // The 601's user-readable number and the supervisor number share one decrementer.
    case 6:
    case 22:
        return ppc_dec_read(cpu);
    case 8:
        return cpu->lr;
    case 9:
        return cpu->ctr;
    case 18:
        return cpu->dsisr;
    case 19:
        return cpu->dar;
    case 25:
        return cpu->sdr1;
    case 26:
        return cpu->srr0;
    case 27:
        return cpu->srr1;
    case 268:
        return (uint32_t)ppc_tb_read(cpu);
    case 269:
        return (uint32_t)(ppc_tb_read(cpu) >> 32);
    case 272:
    case 273:
    case 274:
    case 275:
        return cpu->sprg[n - 272];
    case 282:
        return cpu->ear;
    case 287:
        return cpu->pvr;
    // The user numbers 936-942 read the same fields as 952-958, sixteen higher. They need no model
    // test because the table admits the 750 alone.
    case 936:
        return cpu->mmcr0;
    case 937:
        return cpu->pmc1;
    case 938:
        return cpu->pmc2;
    case 939:
        return cpu->sia;
    case 940:
        return cpu->mmcr1;
    case 941:
        return cpu->pmc3;
    case 942:
        return cpu->pmc4;
    // The table also lets the 604 reach 952-955. It reads 0 there, and write_value drops its
    // writes.
    case 952:
        return is750 ? cpu->mmcr0 : 0;
    case 953:
        return is750 ? cpu->pmc1 : 0;
    case 954:
        return is750 ? cpu->pmc2 : 0;
    case 955:
        return is750 ? cpu->sia : 0;
    case 956:
        return cpu->mmcr1;
    case 957:
        return cpu->pmc3;
    case 958:
        return cpu->pmc4;
    case 959:
        return 0;
    case 1008:
        return cpu->hid0;
    case 1009:
        return cpu->hid1;
    case 1010:
        return cpu->iabr;
    case 1013:
        return cpu->dabr;
    case 1017:
        return ppc_l2cr_read(cpu);
    case 1019:
        return cpu->ictc;
    case 1020:
    case 1021:
    case 1022:
        return ppc_thrm_read(cpu, (int)n - 1020);
    case 1023:
        return cpu->pir;
    default:  // 528-543: the BATs
        break;
    }
    // The low three bits select the pair and the parity selects the half, even for upper and odd
    // for lower. 531 & 7 = 3 gives pair 1 and is odd, so ibatl[1]; 538 & 7 = 2 gives pair 1 and is
    // even, so dbatu[1].
    uint32_t i = (n & 7) / 2;
    if (n < 536)
        return n & 1 ? cpu->ibatl[i] : cpu->ibatu[i];
    return n & 1 ? cpu->dbatl[i] : cpu->dbatu[i];
}

// A translation register: a changed value drops every cached translation.
void write_translation(uint32_t *field, uint32_t value)
{
    // Rewriting the current value costs no flush, so guests that reload the same BATs keep their
    // cached translations.
    if (*field == value)
        return;
    *field = value;
    ppc_mmu_flush();
}

// n must have passed spr_allowed for writing, for the same reason as in read_value.
void write_value(ppc_t *cpu, uint32_t n, uint32_t v)
{
    bool is750 = cpu->model == PPC_750;
    switch (n) {
    case 0:
        cpu->mq = v;
        return;
    case 1:
        ppc_set_xer(cpu, v);
        return;
    case 8:
        cpu->lr = v;
        return;
    case 9:
        cpu->ctr = v;
        return;
    case 18:
        cpu->dsisr = v;
        return;
    case 19:
        cpu->dar = v;
        return;
    case 20:
        ppc_rtcu_write(cpu, v);
        return;
    case 21:
        ppc_rtcl_write(cpu, v);
        return;
    case 22:
        ppc_dec_write(cpu, v);
        return;
    case 25:
        // SDR1 locates the page table, so a change makes earlier translations stale.
        write_translation(&cpu->sdr1, v);
        return;
    case 26:
        cpu->srr0 = v;
        return;
    case 27:
        cpu->srr1 = v;
        return;
    case 272:
    case 273:
    case 274:
    case 275:
        cpu->sprg[n - 272] = v;
        return;
    case 282:
        cpu->ear = v;
        return;
    case 284:
        ppc_tbl_write(cpu, v);
        return;
    case 285:
        ppc_tbu_write(cpu, v);
        return;
    case 952:
    case 953:
    case 954:
    case 955:
        if (is750) {
            // The order must follow the numbers 952 to 955, since n - 952 is the index.
            uint32_t *fields[] = {&cpu->mmcr0, &cpu->pmc1, &cpu->pmc2, &cpu->sia};
            *fields[n - 952] = v;
        }
        return;
    case 956:
        cpu->mmcr1 = v;
        return;
    case 957:
        cpu->pmc3 = v;
        return;
    case 958:
        cpu->pmc4 = v;
        return;
    case 959:
        return;
    case 1008:
        // On the 750 bits 0x800 and 0x400 are dropped, so a later mfspr does not see them set by
        // this write.
        cpu->hid0 = is750 ? v & 0xFFFFF3FF : v;
        return;
    case 1009:
        if (!is750)  // the 750's PLL configuration is read-only
            cpu->hid1 = v;
        return;
    case 1010:
        cpu->iabr = v;
        return;
    case 1013:
        cpu->dabr = v;
        return;
    case 1017:
        ppc_l2cr_write(cpu, v);
        return;
    case 1019:
        cpu->ictc = v;
        return;
    case 1020:
    case 1021:
    case 1022:
        // The two top bits, THRM_TIN and THRM_TIV, are results that ppc_thrm_read works out, so
        // they are not stored.
        cpu->thrm[n - 1020] = v & 0x3FFFFFFF;
        return;
    case 1023:
        cpu->pir = v;
        return;
    default:  // 528-543: the BATs
        break;
    }
    uint32_t i = (n & 7) / 2;
    if (n < 536)
        write_translation(n & 1 ? &cpu->ibatl[i] : &cpu->ibatu[i], v);
    else
        write_translation(n & 1 ? &cpu->dbatl[i] : &cpu->dbatu[i], v);
}

constexpr uint32_t L2CR_L2I = 0x00200000;
constexpr uint32_t L2CR_L2IP = 0x00000001;
constexpr uint64_t L2_INVALIDATE_CYCLES = 0x8000;
// Compared directly with the 7-bit threshold field in ppc_thrm_read.
constexpr uint32_t JUNCTION_CELSIUS = 40;
constexpr uint32_t THRM_TIN = 0x80000000;
constexpr uint32_t THRM_TIV = 0x40000000;
constexpr uint32_t THRM_TID = 0x00000004;
constexpr uint32_t THRM_V = 0x00000001;
constexpr uint32_t THRM3_E = 0x00000001;

}  // namespace

// A refused access leaves the destination register unchanged, and that includes the 601's no-op,
// which still returns 1.
int ppc_mfspr(ppc_t *cpu, uint32_t word)
{
    uint32_t n = ppc_spr_number(word);
    int done;
    if (!spr_allowed(cpu, n, true, &done))
        return done;
    cpu->gpr[(word >> 21) & 0x1F] = read_value(cpu, n);
    return 1;
}

// Shares the register field position with ppc_mfspr, but here it names the source.
int ppc_mtspr(ppc_t *cpu, uint32_t word)
{
    uint32_t n = ppc_spr_number(word);
    int done;
    if (!spr_allowed(cpu, n, false, &done))
        return done;
    write_value(cpu, n, cpu->gpr[(word >> 21) & 0x1F]);
    return 1;
}

bool ppc_unimplemented_spr(ppc_t *cpu, uint32_t n, bool is_read)
{
    // Bit 0x10 of the number marks a privileged register. For user code on a 604, 1017 has it set
    // and raises the privileged exception, while number 2 has it clear and raises the illegal one.
    if ((n & 0x10) && (cpu->msr & PPC_MSR_PR)) {
        program_exception(cpu, PPC_PROGRAM_PRIVILEGED);
        return true;
    }
    if (cpu->model == PPC_601) {
        if (log_level(ppc_log()) >= 5)
            log_printf(ppc_log(), 5, "%s %u: unimplemented SPR (no-op)",
                       is_read ? "mfspr" : "mtspr", n);
        return false;
    }
    program_exception(cpu, PPC_PROGRAM_ILLEGAL);
    return true;
}

void ppc_mftb(ppc_t *cpu, uint32_t word)
{
    uint32_t t = (word >> 11) & 0x3FF;
    // t is the raw field, with the two five-bit halves of the number still swapped: 392 is 12 * 32
    // + 8 and stands for 8 * 32 + 12 = 268, TBL; 424 stands for 269, TBU.
    if (t != 392 && t != 424) {
        program_exception(cpu, PPC_PROGRAM_ILLEGAL);
        return;
    }
    uint64_t tb = ppc_tb_read(cpu);
    cpu->gpr[(word >> 21) & 0x1F] = t == 392 ? (uint32_t)tb : (uint32_t)(tb >> 32);
}

uint32_t ppc_l2cr_read(ppc_t *cpu)
{
    // The in-progress bit is not kept in l2cr; each read works it out.
    uint32_t v = cpu->l2cr & ~L2CR_L2IP;
    if (cpu->sched)
        return v | (scheduler_now(cpu->sched) < cpu->l2_inval_until ? L2CR_L2IP : 0);
    // Without a scheduler there is no clock, so a count of reads replaces it: the first read after
    // a start shows the bit, the second does not.
    if (cpu->l2_inval_reads) {
        cpu->l2_inval_reads--;
        return v | L2CR_L2IP;
    }
    return v;
}

// An invalidation starts when L2I goes from 0 to 1. Writing L2I again while it is set does not
// restart the wait, and clearing it does not shorten one in progress.
void ppc_l2cr_write(ppc_t *cpu, uint32_t value)
{
    if (!(value & L2CR_L2I)) {
        cpu->l2cr = value & ~(L2CR_L2I | L2CR_L2IP);
        return;
    }
    // Must be sampled before the next line overwrites the old L2I.
    bool running = cpu->l2cr & L2CR_L2I;
    cpu->l2cr = value & ~L2CR_L2IP;
    if (running)
        return;
    // Started at time 1000, the wait ends at 1000 + 32768 = 33768: a read at 33767 still shows
    // L2IP, one at 33768 does not.
    if (cpu->sched)
        cpu->l2_inval_until = scheduler_now(cpu->sched) + L2_INVALIDATE_CYCLES;
    else
        cpu->l2_inval_reads = 1;
}

uint32_t ppc_thrm_read(const ppc_t *cpu, int i)
{
    uint32_t v = cpu->thrm[i] & ~(THRM_TIN | THRM_TIV);
    // A comparison needs the register's own V bit and the enable bit in the third register.
    // Otherwise TIV stays clear, telling the reader there is no valid result. The third register
    // has no comparison of its own.
    if (i > 1 || !(cpu->thrm[i] & THRM_V) || !(cpu->thrm[2] & THRM3_E))
        return v;
    // With TID clear, a threshold of 30 is below 40 and sets TIN, while 50 does not; TID set
    // reverses both. A threshold of exactly 40 leaves TIN clear either way.
    uint32_t threshold = (cpu->thrm[i] >> 23) & 0x7F;
    bool above =
        (cpu->thrm[i] & THRM_TID) ? threshold > JUNCTION_CELSIUS : threshold < JUNCTION_CELSIUS;
    return v | THRM_TIV | (above ? THRM_TIN : 0);
}
