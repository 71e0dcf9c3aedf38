// PowerPC exception entry, interrupt check and the clocks computed from the
// scheduler's cycle count.

#include "core/cpu/ppc/ppc_exception.h"

#include "core/cpu/ppc/ppc_mmu.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_exception.h"

namespace {

log_category_t *ppc_log()
{
    static log_category_t *cat = log_category_get("ppc");
    return cat;
}

// The last division of a cycle count by tb_den: successive reads in a slice
// advance by less than the divisor, so most become an addition.
struct tick_division_t {
    uint64_t now;
    uint64_t quotient;
    uint32_t remainder;
    uint32_t divisor;
};
// The cached values depend on nothing but the cycle count and the divisor, so several CPUs can
// share them. The initial divisor 0 matches no tied CPU.
tick_division_t division;

bool tied(const ppc_t *cpu)
{
    return cpu->tb_num && cpu->sched;
}

int dec_shift(const ppc_t *cpu)
{
    // One tick takes 128 off the 601's decrementer, in step with the 128 ns its real-time clock
    // gains.
    return cpu->model == PPC_601 ? 7 : 0;
}

constexpr uint64_t NS_PER_SECOND = 1000000000;

// The 601's real-time clock as nanoseconds since its base second.
uint64_t rtc_nanoseconds(ppc_t *cpu)
{
    return (ppc_tb_ticks(cpu) - cpu->tb_origin) * 128 + cpu->tbl;
}

uint64_t gcd(uint64_t a, uint64_t b)
{
    while (b) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

// ---- Exceptions ---------------------------------------------------------------

void ppc_raise_exception(ppc_t *cpu, uint32_t vector, uint32_t srr1_bits, uint32_t srr0)
{
    ppc_ibat_sync(cpu);
    cpu->reserve = 0;
    cpu->stopped = 0;
    // SRR1, the new LE bit and the vector base all come from the old MSR, so it is saved before
    // cpu->msr is overwritten.
    uint32_t old = cpu->msr;
    cpu->srr0 = srr0;
    cpu->srr1 = (old & 0x0000FFFF) | (srr1_bits & 0xFFFF0000);
    uint32_t keep = cpu->model == PPC_601 ? 0x00001040 : 0x00011044;
    uint32_t le = cpu->model == PPC_601 ? 0 : (old & PPC_MSR_ILE) ? PPC_MSR_LE : 0;
    cpu->msr = (old & keep) | le;
    ppc_select_data_tables(cpu);
    cpu->pc = (old & PPC_MSR_IP) ? vector + 0xFFF00000 : vector;
    debug_exception_trace_ppc(vector, srr0, srr0, cpu->dar, cpu->msr);
}

void ppc_check_interrupts(ppc_t *cpu)
{
    if (!(cpu->msr & PPC_MSR_EE))
        return;
    // ext_irq is a level and stays set after entry, so it interrupts again if still asserted once
    // EE returns; dec_pending is a latch, cleared when taken. The external input wins and the
    // decrementer stays pending.
    if (cpu->ext_irq) {
        ppc_raise_exception(cpu, PPC_VEC_EXTERNAL, 0, cpu->pc);
    } else if (cpu->dec_pending) {
        cpu->dec_pending = 0;
        ppc_raise_exception(cpu, PPC_VEC_DECREMENTER, 0, cpu->pc);
    }
}

void ext_irq(ppc_t *cpu, uint32_t level)
{
    if (level != cpu->ext_irq && log_level(ppc_log()) >= 3)
        log_printf(ppc_log(), 3, "ext_irq %u->%u pc=$%08X msr=$%08X", cpu->ext_irq, level, cpu->pc,
                   cpu->msr);
    cpu->ext_irq = level;
}

// ---- Clocks -------------------------------------------------------------------

void ppc_timebase_init(ppc_t *cpu, scheduler_t *sched, uint32_t cpu_hz, uint32_t tb_hz)
{
    // Lowest terms: 25 MHz over 100 MHz becomes 1/4. A zero tb_hz gives tb_num 0, which tied()
    // takes as no clock.
    uint64_t g = gcd(tb_hz, cpu_hz);
    cpu->tb_num = g ? (uint32_t)(tb_hz / g) : 0;
    cpu->tb_den = g ? (uint32_t)(cpu_hz / g) : 0;
    cpu->sched = sched;
    if (!cpu->tb_den)
        cpu->tb_num = 0;  // no ratio exists without a CPU clock
    scheduler_register_event_type(sched, "ppc", cpu, "dec", ppc_dec_event);
    ppc_dec_rearm(cpu);
}

uint64_t ppc_tb_ticks(ppc_t *cpu)
{
    if (!tied(cpu))
        return 0;
    uint64_t now = scheduler_now(cpu->sched);
    uint32_t d = cpu->tb_den;
    uint64_t q;
    uint64_t r;
    // The remainder and the advance are both below d, so one subtraction is enough. With d = 4 and
    // 10 cached as 2 remainder 2, a read at 13 gets remainder 5, hence 3 remainder 1.
    if (d == division.divisor && now >= division.now && d <= 0x80000000u &&
        now - division.now < d) {
        q = division.quotient;
        r = division.remainder + (now - division.now);
        if (r >= d) {
            r -= d;
            q++;
        }
    } else {
        q = now / d;
        r = now % d;
    }
    division = {now, q, (uint32_t)r, d};
    uint64_t n = cpu->tb_num;
    // Equals floor(now * n / d) without forming now * n, which could overflow.
    return q * n + (n == 1 ? 0 : r * n / d);
}

uint32_t ppc_rtcu_read(ppc_t *cpu)
{
    if (!tied(cpu))
        return cpu->tbu;
    return cpu->tbu + (uint32_t)(rtc_nanoseconds(cpu) / NS_PER_SECOND);
}

uint32_t ppc_rtcl_read(ppc_t *cpu)
{
    if (!tied(cpu))
        return cpu->tbl;
    return (uint32_t)(rtc_nanoseconds(cpu) % NS_PER_SECOND) & 0x3FFFFF80;
}

uint64_t ppc_tb_read(ppc_t *cpu)
{
    uint64_t base = (uint64_t)cpu->tbu << 32 | cpu->tbl;
    if (!tied(cpu))
        return base;
    return base + (ppc_tb_ticks(cpu) - cpu->tb_origin);
}

uint32_t ppc_dec_read(ppc_t *cpu)
{
    if (!tied(cpu))
        return cpu->dec;
    // Unsigned wrap carries the count below zero: on the 601 a dec of 0x100 reads 0xFFFFFF80 three
    // ticks later.
    return (uint32_t)((cpu->dec_origin - ppc_tb_ticks(cpu)) << dec_shift(cpu)) + cpu->dec;
}

void ppc_rtcu_write(ppc_t *cpu, uint32_t value)
{
    // The half not written is brought up to date before tb_origin moves, or the time since the
    // last write would be lost. The next three writes keep the same order.
    cpu->tbl = ppc_rtcl_read(cpu);
    cpu->tbu = value;
    cpu->tb_origin = ppc_tb_ticks(cpu);
}

void ppc_rtcl_write(ppc_t *cpu, uint32_t value)
{
    cpu->tbu = ppc_rtcu_read(cpu);
    cpu->tbl = value & 0x3FFFFF80;
    cpu->tb_origin = ppc_tb_ticks(cpu);
}

void ppc_tbl_write(ppc_t *cpu, uint32_t value)
{
    cpu->tbu = (uint32_t)(ppc_tb_read(cpu) >> 32);
    cpu->tbl = value;
    cpu->tb_origin = ppc_tb_ticks(cpu);
}

void ppc_tbu_write(ppc_t *cpu, uint32_t value)
{
    cpu->tbl = (uint32_t)ppc_tb_read(cpu);
    cpu->tbu = value;
    cpu->tb_origin = ppc_tb_ticks(cpu);
}

void ppc_dec_write(ppc_t *cpu, uint32_t value)
{
    // Read before dec and dec_origin change. Writing 0xFFFFFFFF over 5 makes the exception
    // pending; writing it over a negative value does not.
    int32_t old = (int32_t)ppc_dec_read(cpu);
    cpu->dec = value;
    cpu->dec_origin = ppc_tb_ticks(cpu);
    cpu->dec_pending = old >= 0 && (int32_t)value < 0;
    ppc_dec_rearm(cpu);
}

void ppc_dec_rearm(ppc_t *cpu)
{
    if (!tied(cpu))
        return;
    scheduler_cancel(cpu->sched, ppc_dec_event, cpu);
    uint32_t u = ppc_dec_read(cpu);
    // The count turns negative one tick after 0, so u = 2 needs 3 ticks, or 12 cycles at a ratio
    // of 1/4. Rounding the delay up keeps the event from firing before that tick.
    uint64_t n = (uint64_t)(u >> dec_shift(cpu)) + 1;
    uint64_t delay = (n * cpu->tb_den + cpu->tb_num - 1) / cpu->tb_num;
    scheduler_schedule(cpu->sched, ppc_dec_event, cpu, 0, delay, 0, false);
}

void ppc_dec_event(void *cpu, uint64_t)
{
    ppc_t *c = (ppc_t *)cpu;
    // The exception itself is left to ppc_check_interrupts. The count is now below zero, so
    // rearming aims at the next pass through zero.
    c->dec_pending = 1;
    ppc_dec_rearm(c);
}
