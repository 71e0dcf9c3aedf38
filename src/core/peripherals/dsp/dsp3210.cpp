/*
 * Interprets DSP3210 instructions one at a time on the state in dsp3210_t. dsp3210_step takes an
 * interrupt if one may be taken, fetches a word, hands it to execute, then handles the hardware
 * loop, shifts the accumulator and flag histories and ticks the timer. Those histories and a ring
 * of recent stores model the pipeline: floating-point results, flags and stores become visible to
 * later instructions only after a fixed number of steps. Arithmetic is done exactly on 128-bit
 * integers and cut to the accumulator format at the end. Exceptions redirect pc and set aborted,
 * which later stages of the same instruction check.
 */
#include "core/peripherals/dsp/dsp3210.h"

#include <cmath>
#include <cstddef>
#include <cstring>

// Indexed by the 5-bit register code of an instruction, which differs from the r[] index: code 17
// is r15 and code 24 is r20. Names with a question mark are codes without a register.
const char *const dsp3210_reg_names[32] = {
    "r0",  "r1",  "r2",  "r3",  "r4",  "r5",   "r6",   "r7",   "r8",   "r9",   "r10",
    "r11", "r12", "r13", "r14", "pc",  "?r16", "r15",  "r16",  "r17",  "r18",  "r19",
    "-n",  "+n",  "r20", "r21", "r22", "?r27", "?r28", "?r29", "pcsh", "?r31",
};

// The saved block ends just before the first host pointer. A field added on the wrong side of
// host_base would put pointers into checkpoints, or leave state out, and stops the build here.
static_assert(offsetof(dsp3210_t, mem) + DSP3210_MEM_SIZE + 4 == DSP3210_SAVED);
static_assert(offsetof(dsp3210_t, host_base) == DSP3210_SAVED);

namespace {

using i128 = __int128;

// These are r[] indices, not register codes; the stack pointer at index 21 has code 25 in an
// instruction.
constexpr uint32_t kReturnReg = 20;  // r20
constexpr uint32_t kSp = 21;
constexpr uint32_t kEvtp = 22;

// ---- floating-point format ------------------------------------------------

constexpr dsp3210_acc_t kZero = {0, 0, 0, 0};

int bitlen(unsigned __int128 v)
{
    int n = 0;
    while (v) {
        v >>= 1;
        n++;
    }
    return n;
}

// Floor of v / 2^k (arithmetic shift) or exact v x 2^-k for negative k.
i128 shift_floor(i128 v, int k)
{
    if (k <= 0)
        return v << -k;
    // Shifting by the full width or more would be undefined. What is left of such a shift is the
    // sign: -1 or 0.
    if (k >= 127)
        return v < 0 ? -1 : 0;
    return v >> k;
}

struct Norm {
    dsp3210_acc_t acc;
    bool overflow, underflow;
};

// Exact value v x 2^x brought to the accumulator form, truncated toward minus
// infinity, with the range limits.
Norm normalise(i128 v, int x)
{
    Norm out{kZero, false, false};
    if (v == 0)
        return out;
    // k is the shift that leaves 32 significant bits. Counting the bits of ~v for a negative
    // number makes negative powers of two take the mantissa -2^32. So 1 becomes m = 2^31 with
    // exponent 128, and -1 becomes m = -2^32 with exponent 127.
    int k = bitlen((unsigned __int128)(v >= 0 ? v : ~v)) - 32;
    i128 m = shift_floor(v, k);
    // An accumulator's value is m x 2^(e - 159). 2^31 x 2^(128 - 159) = 1 shows the bias.
    int e = x + k + 159;
    // Too large a value sticks at the largest magnitude of its sign with exponent 255. Too small a
    // value becomes zero, as exponent 0 means zero. The caller turns the flags into status bits
    // and perhaps an exception.
    if (e >= 256) {
        out.acc.m = v > 0 ? 0xFFFFFFFFll : -(1ll << 32);
        out.acc.e = 255;
        out.overflow = true;
    } else if (e < 1) {
        out.underflow = true;
    } else {
        out.acc.m = (int64_t)m;
        out.acc.e = (uint16_t)e;
    }
    return out;
}

// A number held exactly: v x 2^x.
struct Exact {
    i128 v;
    int x;
};

Exact exact_of(dsp3210_acc_t a)
{
    if (a.e == 0)
        return {0, 0};
    return {a.m, (int)a.e - 159};
}

// Mantissa as 25-bit two's complement with the hidden bit (units of 2^-23).
int32_t word_mant25(uint32_t w)
{
    return (int32_t)(dsp3210_word_to_acc(w).m >> 8);
}

Exact product(uint32_t w1, uint32_t w2)
{
    if ((w1 & 0xFF) == 0 || (w2 & 0xFF) == 0)
        return {0, 0};
    // Each mantissa is in units of 2^-23, so the product is in units of 2^-46 and at most 2^48:
    // nothing is lost before the sum. 1.0 x 1.0 gives 2^46 with x = -46.
    i128 p = (i128)word_mant25(w1) * word_mant25(w2);
    int e = (int)(w1 & 0xFF) + (int)(w2 & 0xFF) - 128;
    return {p, e - 128 - 46};
}

// Sum of two exact values; an operand more than 62 bits below the other
// contributes nothing.
Exact add_exact(Exact a, Exact b)
{
    if (a.v == 0)
        return b;
    if (b.v == 0)
        return a;
    // Position of the highest bit of each operand. The cut at 62 also keeps the shifts below
    // within 128 bits: an operand has at most 49 bits, so the larger one needs no more than 62 +
    // 49 after alignment.
    int ta = a.x + bitlen((unsigned __int128)(a.v < 0 ? -a.v : a.v));
    int tb = b.x + bitlen((unsigned __int128)(b.v < 0 ? -b.v : b.v));
    if (ta - tb > 62)
        return a;
    if (tb - ta > 62)
        return b;
    int x = a.x < b.x ? a.x : b.x;
    return {(a.v << (a.x - x)) + (b.v << (b.x - x)), x};
}

}  // namespace

dsp3210_acc_t dsp3210_word_to_acc(uint32_t w)
{
    if ((w & 0xFF) == 0)
        return kZero;
    // A word stores the mantissa without its hidden bit. Adding 2^31, and taking off 2^32 for a
    // negative word, puts it back: $00000080 gives 2^31 with exponent 128, which is 1.0, and
    // $8000007F gives -2^32 with exponent 127, which is -1.0.
    int64_t m = (int64_t)(int32_t)(w & 0xFFFFFF00u) + (1ll << 31);
    if (w & 0x80000000u)
        m -= 1ll << 32;
    return {m, (uint16_t)(w & 0xFF), 0, 0};
}

uint32_t dsp3210_acc_to_word(dsp3210_acc_t a)
{
    if (a.m == 0 || a.e == 0)
        return 0;
    // Drops the low 8 mantissa bits to make room for the exponent, which rounds toward minus
    // infinity, and takes the hidden bit out again. A zero mantissa or exponent gives the all-zero
    // word.
    return (uint32_t)((((uint64_t)a.m & ~0xFFull) | a.e) - 0x80000000ull);
}

namespace {

// ---- memory -----------------------------------------------------------------

bool big_endian(const dsp3210_t *c)
{
    return c->pcw & 0x100;
}

bool internal_offset(const dsp3210_t *c, uint32_t a, uint32_t *o)
{
    // Bit $400 of pcw moves the 64 KB internal window from its high base down to address 0. The
    // unsigned subtraction turns addresses below the base into large offsets, so one comparison
    // covers both ends.
    uint32_t off = (c->pcw & 0x400) ? a : a - DSP3210_INTERNAL_BASE;
    if (off > 0xFFFF)
        return false;
    *o = off;
    return true;
}

uint32_t mem_get(const dsp3210_t *c, uint32_t o, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        int sh = big_endian(c) ? 8 * (n - 1 - i) : 8 * i;
        v |= (uint32_t)c->mem[(o + i) & 0xFFFF] << sh;
    }
    return v;
}

void mem_put(dsp3210_t *c, uint32_t o, int n, uint32_t v)
{
    for (int i = 0; i < n; i++) {
        int sh = big_endian(c) ? 8 * (n - 1 - i) : 8 * i;
        c->mem[(o + i) & 0xFFFF] = (uint8_t)(v >> sh);
    }
}

void raise_exception(dsp3210_t *c, int cause);

uint8_t bio_read(const dsp3210_t *c)
{
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) {
        uint32_t pin = (c->bio_pins >> k) & 1;
        // Each pin takes two bits of the result. Bit 2k + 1 is the level, and bit 2k is the level
        // only if bit k of bio_config is set. With pin 0 high this reads 2, or 3 when configured.
        v |= pin << (2 * k + 1);
        v |= (pin & (c->bio_config >> k) & 1) << (2 * k);
    }
    return (uint8_t)v;
}

void bio_write(dsp3210_t *c, uint32_t v)
{
    uint8_t old = c->bio_pins, pins = old;
    for (int k = 0; k < 8; k++) {
        // Two bits per pin: 0 keeps, 1 clears, 2 sets and 3 toggles. Writing $0009 clears pin 0
        // and sets pin 1.
        uint32_t op = (v >> (2 * k)) & 3;
        uint8_t bit = (uint8_t)(1u << k);
        if (op == 1)
            pins &= (uint8_t)~bit;
        else if (op == 2)
            pins |= bit;
        else if (op == 3)
            pins ^= bit;
    }
    c->bio_pins = pins;
    // The callback runs after the new levels are stored, and not at all when the write changed
    // nothing.
    if (pins != old && c->bio_changed)
        c->bio_changed(c->bus_user, old, pins);
}

// I/O registers inside the internal window; false when o is plain memory.
bool io_read(dsp3210_t *c, uint32_t o, int n, uint32_t *v)
{
    // A register answers only at its exact offset and size. Every other access in the range falls
    // through to plain memory at the same place.
    if ((o == 0x410 && n == 4) || (o == 0x413 && n == 1)) {
        *v = c->tcon & (n == 1 ? 0xFF : 0xFFFFFFFF);
    } else if (o == 0x414 && n == 4) {
        *v = c->timer;
    } else if ((o == 0x418 && n == 4) || (o == 0x41B && n == 1)) {
        *v = c->bio_config;
    } else if ((o == 0x41C && n == 4) || (o == 0x41E && n == 2)) {
        *v = bio_read(c);
    } else {
        return false;
    }
    return true;
}

bool io_write(dsp3210_t *c, uint32_t o, int n, uint32_t v)
{
    if ((o == 0x410 && n == 4) || (o == 0x413 && n == 1)) {
        c->tcon = v & 0xFF;
    } else if (o == 0x414 && n == 4) {
        // Writing the timer also sets the value it restarts from.
        c->timer = c->reload = v;
    } else if ((o == 0x418 && n == 4) || (o == 0x41B && n == 1)) {
        c->bio_config = (uint8_t)v;
    } else if ((o == 0x41C && n == 4) || (o == 0x41E && n == 2)) {
        bio_write(c, v);
    } else {
        return false;
    }
    return true;
}

bool align(dsp3210_t *c, uint32_t *a, int n)
{
    if ((*a & (uint32_t)(n - 1)) == 0)
        return true;
    // With the exception enabled, a misaligned access ends the instruction. Otherwise, and also
    // inside an exception handler, the address is rounded down to the size: a word at $1003 uses
    // $1000.
    if ((c->emr & (1u << DSP3210_EXC_MISALIGNED)) && c->state != DSP3210_STATE_EXCEPTION) {
        raise_exception(c, DSP3210_EXC_MISALIGNED);
        return false;
    }
    *a &= ~(uint32_t)(n - 1);
    return true;
}

// The optional host region below host_size, big-endian.
bool host_read(const dsp3210_t *c, uint32_t a, int n, uint32_t *v)
{
    // The last test subtracts instead of adding, since a + n could wrap around near the top of the
    // address space.
    if (!c->host_base || a >= c->host_size || c->host_size - a < (uint32_t)n)
        return false;
    uint32_t r = 0;
    for (int i = 0; i < n; i++)
        r = (r << 8) | c->host_base[a + i];
    *v = r;
    return true;
}

// Raw access without the store ring or alignment; no exception.
bool raw_read(dsp3210_t *c, uint32_t a, int n, uint32_t *v)
{
    uint32_t o;
    // Order of lookup: the internal window with its I/O registers, then the bus callback, then the
    // host region. The host region is thus used only when no callback is installed.
    if (internal_offset(c, a, &o)) {
        if (o >= 0x400 && o <= 0x7FF && io_read(c, o, n, v))
            return true;
        *v = mem_get(c, o, n);
        return true;
    }
    if (c->bus_read)
        return c->bus_read(c->bus_user, a, n, v);
    return host_read(c, a, n, v);
}

bool raw_write(dsp3210_t *c, uint32_t a, int n, uint32_t v)
{
    uint32_t o;
    if (internal_offset(c, a, &o)) {
        if (o >= 0x400 && o <= 0x7FF && io_write(c, o, n, v))
            return true;
        mem_put(c, o, n, v);
        return true;
    }
    if (c->bus_write)
        return c->bus_write(c->bus_user, a, n, v);
    if (c->host_base && a < c->host_size && c->host_size - a >= (uint32_t)n) {
        for (int i = 0; i < n; i++)
            c->host_base[a + i] = (uint8_t)(v >> (8 * (n - 1 - i)));
        return true;
    }
    return false;
}

// Byte i (by address) of a value of n bytes.
uint8_t byte_at(const dsp3210_t *c, uint32_t v, int n, int i)
{
    int sh = big_endian(c) ? 8 * (n - 1 - i) : 8 * i;
    return (uint8_t)(v >> sh);
}

// A data read: a data-unit store becomes visible only from the fourth
// instruction after it, so the bytes it covered read as they were before.
bool read_data(dsp3210_t *c, uint32_t a, int n, uint32_t *v)
{
    if (!align(c, &a, n))
        return false;
    if (!raw_read(c, a, n, v)) {
        raise_exception(c, DSP3210_EXC_BUS);
        return false;
    }
    uint8_t bytes[4];
    for (int i = 0; i < n; i++)
        bytes[i] = byte_at(c, *v, n, i);
    for (int i = 0; i < n; i++) {
        uint32_t ba = a + (uint32_t)i;
        // store_ring_next is the slot to be overwritten next, so the scan from there meets the
        // oldest store first. Its old_value is what memory held before all the stores still in
        // flight, hence the break at the first match.
        for (int j = 0; j < 4; j++) {  // oldest first
            const dsp3210_store_t &s = c->store_ring[(c->store_ring_next + j) & 3];
            // A store made by instruction 10 is hidden from 11, 12 and 13 and seen by 14. An
            // instruction makes at most one such store, so four slots are enough. The unsigned
            // subtraction also rejects bytes below the stored address.
            if (s.size == 0 || c->count - s.number > 3 || ba - s.address >= s.size)
                continue;
            bytes[i] = byte_at(c, s.old_value, s.size, (int)(ba - s.address));
            break;
        }
    }
    uint32_t r = 0;
    for (int i = 0; i < n; i++) {
        int sh = big_endian(c) ? 8 * (n - 1 - i) : 8 * i;
        r |= (uint32_t)bytes[i] << sh;
    }
    *v = r;
    return true;
}

// Writes at once and leaves no ring entry, so stores of the integer unit are visible to the very
// next instruction.
bool write_data(dsp3210_t *c, uint32_t a, int n, uint32_t v)
{
    if (!align(c, &a, n))
        return false;
    if (!raw_write(c, a, n, v)) {
        raise_exception(c, DSP3210_EXC_BUS);
        return false;
    }
    return true;
}

bool dau_store(dsp3210_t *c, uint32_t a, uint32_t v)
{
    if (!align(c, &a, 4))
        return false;
    uint32_t old = 0;
    // The word must be fetched before it is overwritten. It is read raw, because the ring must
    // hold what memory contains and not the delayed view.
    if (!raw_read(c, a, 4, &old)) {
        raise_exception(c, DSP3210_EXC_BUS);
        return false;
    }
    dsp3210_store_t &s = c->store_ring[c->store_ring_next];
    s = {a, old, 4, c->count};
    c->store_ring_next = (uint8_t)((c->store_ring_next + 1) & 3);
    return write_data(c, a, 4, v);
}

// ---- exceptions and interrupts ----------------------------------------------

void raise_exception(dsp3210_t *c, int cause)
{
    c->cause = cause;
    // Tells the rest of the running instruction that it was cut short, so that it skips its later
    // effects.
    c->aborted = 1;
    // Causes 0 to 3 can't be masked. For the others a clear emr bit means that the instruction
    // goes on as if nothing had happened, so aborted is taken back.
    if (cause >= 4 && !(c->emr & (1u << cause))) {
        c->aborted = 0;
        return;
    }
    if (c->state == DSP3210_STATE_HALTED)
        return;
    if (c->state == DSP3210_STATE_EXCEPTION) {
        // A cause below 4 inside the handler of another cause below 4 stops the core for good,
        // until a reset. Any other exception raised within a handler only aborts its instruction.
        if (cause < 4 && c->fatal)
            c->state = DSP3210_STATE_HALTED;
        return;
    }
    c->loop_active = 0;
    c->loop_lock = 0;
    c->waiting = 0;
    c->fatal = cause < 4;
    c->state = DSP3210_STATE_EXCEPTION;
    // Clears the lock bit of pcw, so that the handler can write the register again.
    c->pcw &= (uint16_t)~0x2000;
    c->pcw_locked = 0;
    c->r[kReturnReg] = c->insn_addr + 8;
    // Vectors are 8 bytes apart, room for two instructions; cause 5 goes to r22 + $28. pc is set
    // directly, so no delay slot of the interrupted code runs.
    c->pc = c->r[kEvtp] + 8 * (uint32_t)cause;
    c->next_pc = c->pc + 4;
}

uint16_t line_bits(const dsp3210_t *c)
{
    // Bits 12 and 13 of ps show the two interrupt lines. They are low while a pulse lasts, so with
    // both lines at rest the pair reads $3000.
    uint16_t ps = c->ps & (uint16_t)~0x3000;
    if (c->int_pulse[0] == 0)
        ps |= 0x1000;
    if (c->int_pulse[1] == 0)
        ps |= 0x2000;
    return ps;
}

// There is a single context slot, which suffices because interrupts are accepted only in the
// normal state. The integer registers are not in it, so a handler must preserve those it changes.
void save_context(dsp3210_t *c)
{
    dsp3210_context_t &x = c->context;
    x.ps = line_bits(c);
    x.dauc = c->dauc;
    memcpy(x.a, c->a, sizeof x.a);
    memcpy(x.a_hist, c->a_hist, sizeof x.a_hist);
    memcpy(x.dflags, c->dflags, sizeof x.dflags);
    x.loop_active = c->loop_active;
    x.loop_lock = c->loop_lock;
    x.loop_start = c->loop_start;
    x.loop_end = c->loop_end;
    x.loop_count = c->loop_count;
}

void restore_context(dsp3210_t *c)
{
    const dsp3210_context_t &x = c->context;
    c->ps = x.ps;
    c->dauc = x.dauc;
    memcpy(c->a, x.a, sizeof x.a);
    memcpy(c->a_hist, x.a_hist, sizeof x.a_hist);
    memcpy(c->dflags, x.dflags, sizeof x.dflags);
    c->loop_active = x.loop_active;
    c->loop_lock = x.loop_lock;
    c->loop_start = x.loop_start;
    c->loop_end = x.loop_end;
    c->loop_count = x.loop_count;
}

void enter_interrupt(dsp3210_t *c, int n)
{
    c->cause = n;
    // Clearing the pending bit on entry means that a pulse arriving during the handler is latched
    // again and served after the return.
    c->pending &= (uint16_t) ~(1u << n);
    save_context(c);
    c->loop_active = 0;
    c->loop_lock = 0;
    uint32_t w;
    if (c->prefetch_addr == c->pc) {
        w = c->prefetch_word;
    } else if (!raw_read(c, c->pc, 4, &w)) {
        uint32_t o;
        w = internal_offset(c, c->pc, &o) ? 0x80000000u : 0;
    }
    // The interrupted instruction is kept as a word together with its address, and pcsh points
    // behind it. For an interrupt at $100 the return sets pc to $104 and first executes the saved
    // word as the instruction at $100.
    c->saved_insn = w;
    c->saved_addr = c->pc;
    c->pcsh = c->pc + 4;
    c->state = DSP3210_STATE_INTERRUPT;
    c->pc = c->r[kEvtp] + 8 * (uint32_t)n;
    c->next_pc = c->pc + 4;
}

// ---- registers and conditions -----------------------------------------------

// Register code to r[] index, or -1 for the codes that name no register.
int reg_index(uint32_t code)
{
    if (code <= 14)
        return (int)code;
    if (code >= 17 && code <= 21)
        return (int)code - 2;
    if (code >= 24 && code <= 26)
        return (int)code - 4;
    return -1;
}

uint32_t get_reg(const dsp3210_t *c, uint32_t code)
{
    code &= 31;
    if (code == 0)
        return 0;
    // The pc reads as the address after the delay slot, which is also the return address of a
    // call.
    if (code == 15)
        return c->insn_addr + 8;
    // Codes 22 and 23 are the constants -1 and +1; post_modify scales them by the access size.
    if (code == 22)
        return 0xFFFFFFFFu;
    if (code == 23)
        return 1;
    if (code == 30)
        return c->pcsh;
    int i = reg_index(code);
    return i < 0 ? 0 : c->r[i];
}

void set_reg(dsp3210_t *c, uint32_t code, uint32_t v)
{
    code &= 31;
    if (code == 15) {
        // Writing the pc is a delayed branch: the instruction already at pc runs before the new
        // address is reached.
        c->next_pc = v;
        return;
    }
    if (code == 30) {
        c->pcsh = v;
        return;
    }
    int i = reg_index(code);
    // Index 0 is skipped, so r0 stays zero, and codes without a register are ignored.
    if (i > 0)
        c->r[i] = v;
}

bool condition(const dsp3210_t *c, uint32_t cond)
{
    uint16_t ps = c->ps;
    bool n = ps & DSP3210_PS_N, z = ps & DSP3210_PS_Z, v = ps & DSP3210_PS_V,
         cy = ps & DSP3210_PS_C;
    // Floating-point conditions look at the flags as they stood four instructions earlier. A
    // branch right after an operation tests older flags; the result of instruction 10 can be
    // tested from instruction 14 on.
    uint16_t d = c->dflags[3];
    bool an = d & DSP3210_PS_AN, az = d & DSP3210_PS_AZ, au = d & DSP3210_PS_AU,
         av = d & DSP3210_PS_AV;
    uint16_t lines = line_bits(c);
    switch (cond & 63) {
    case 0:
        return false;
    case 1:
        return true;
    case 2:
        return !n;
    case 3:
        return n;
    case 4:
        return !z;
    case 5:
        return z;
    case 6:
        return !v;
    case 7:
        return v;
    case 8:
        return !cy;
    case 9:
        return cy;
    case 10:
        return n == v;
    case 11:
        return n != v;
    case 12:
        return !z && n == v;
    case 13:
        return z || n != v;
    case 14:
        return !cy && !z;
    case 15:
        return cy || z;
    case 16:
        return !au;
    case 17:
        return au;
    case 18:
        return !an;
    case 19:
        return an;
    case 20:
        return !az;
    case 21:
        return az;
    case 22:
        return !av;
    case 23:
        return av;
    case 24:
        return !an && !az;
    case 25:
        return an || az;
    case 32:
        return !(ps & 0x100);
    case 33:
        return ps & 0x100;
    case 34:
        return !(ps & 0x200);
    case 35:
        return ps & 0x200;
    case 40:
        return !(ps & 0x400);
    case 41:
        return ps & 0x400;
    case 42:
        return !(ps & 0x800);
    case 43:
        return ps & 0x800;
    case 44:
        return !(lines & 0x1000);
    case 45:
        return lines & 0x1000;
    case 46:
        return !(lines & 0x2000);
    case 47:
        return lines & 0x2000;
    default:
        return false;
    }
}

void set_cau_flags(dsp3210_t *c, bool n, bool z, bool v, bool cy)
{
    c->ps = (uint16_t)((c->ps & ~0xF) | (n ? 1 : 0) | (z ? 2 : 0) | (v ? 4 : 0) | (cy ? 8 : 0));
}

uint32_t sign_extend(uint32_t v, int bits)
{
    uint32_t m = 1u << (bits - 1);
    v &= (bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // Flipping the sign bit and subtracting it extends the sign: $FF in 8 bits gives $7F - $80 =
    // $FFFFFFFF. The 32-bit case is treated apart above because a shift by 32 is undefined.
    return (v ^ m) - m;
}

uint32_t bit_reverse(uint32_t v, int width)
{
    uint32_t r = 0;
    for (int i = 0; i < width; i++)
        r |= ((v >> i) & 1) << (width - 1 - i);
    return r;
}

// One CAU operation of the given width; false when nothing is written.
bool cau_op(dsp3210_t *c, int op, int width, uint32_t a, uint32_t b, uint32_t *out)
{
    uint32_t mask = width == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t top = 1u << (width - 1);
    a &= mask;
    b &= mask;
    uint64_t r = 0;
    bool v = false, cy = false, write = true;
    bool carry_in = c->ps & DSP3210_PS_C;
    int sh = (int)(b & 31);
    switch (op) {
    // Example in 16 bits: $7FFF + 1 gives $8000 with N and V set and no carry. The operands have
    // the same sign and the result another one, which is the overflow test.
    case 0:
        r = (uint64_t)a + b;
        cy = r >> width;
        v = (~(a ^ b) & (a ^ (uint32_t)r) & top) != 0;
        break;
    case 1:
        r = sh >= width ? 0 : ((uint64_t)a << sh);
        cy = sh > 0 && sh <= width && ((a >> (width - sh)) & 1);
        break;
    case 2:
        r = (uint64_t)b - a;
        cy = b < a;
        v = ((a ^ b) & (b ^ (uint32_t)r) & top) != 0;
        break;
    case 3:
        // Addition with the carry running from the high bits to the low ones, for FFT indexing. In
        // 16 bits $8000 + $8000 gives $4000.
        r = bit_reverse(bit_reverse(a, width) + bit_reverse(b, width), width);
        break;
    case 4:
    case 7:
        r = (uint64_t)a - b;
        cy = a < b;
        v = ((a ^ b) & (a ^ (uint32_t)r) & top) != 0;
        // Operation 7 is the compare: same flags as the subtraction 4, but the register is left
        // alone. Operation 15 does the same for the AND of 14.
        write = op == 4;
        break;
    case 5:
        return false;
    case 6:
        r = a & ~b;
        break;
    case 8:
        r = a ^ b;
        break;
    case 9:
        r = (a >> 1) | (carry_in ? top : 0);
        cy = a & 1;
        break;
    case 10:
        r = a | b;
        break;
    case 11:
        r = ((uint64_t)a << 1) | (carry_in ? 1 : 0);
        cy = a & top;
        break;
    case 12:
        r = sh >= width ? 0 : a >> sh;
        cy = sh > 0 && sh <= width && ((a >> (sh - 1)) & 1);
        break;
    case 13: {
        int32_t s = (int32_t)sign_extend(a, width);
        r = (uint32_t)(s >> (sh >= width ? width - 1 : sh));
        cy = sh > 0 && ((s >> (sh - 1 >= width ? width - 1 : sh - 1)) & 1);
        break;
    }
    case 14:
        r = a & b;
        break;
    case 15:
        r = a & b;
        write = false;
        break;
    }
    uint32_t res = (uint32_t)r & mask;
    set_cau_flags(c, res & top, res == 0, v, cy);
    // 16-bit results are sign-extended into the register, so the $8000 above becomes $FFFF8000.
    // The left shift and the logical right shift are zero-extended instead.
    if (width == 16)
        res = (op == 1 || op == 12) ? res : sign_extend(res, 16);
    *out = res;
    return write;
}

// ---- loads, stores and special registers ------------------------------------

int access_size(uint32_t size_code)
{
    // Codes 0 and 1 are bytes, 2 and 3 halfwords, and 4 a byte that belongs to bits 8 to 15 of the
    // register, as loaded_value and stored_value show. The rest are words.
    return size_code <= 1 ? 1 : size_code <= 3 ? 2 : size_code == 4 ? 1 : 4;
}

uint32_t loaded_value(uint32_t size_code, uint32_t v)
{
    switch (size_code) {
    case 0:
        return v & 0xFF;
    case 1:
        return sign_extend(v, 8);
    case 2:
        return v & 0xFFFF;
    case 3:
        return sign_extend(v, 16);
    case 4:
        return (v & 0xFF) << 8;
    default:
        return v;
    }
}

uint32_t stored_value(uint32_t size_code, uint32_t v)
{
    return size_code == 4 ? (v >> 8) & 0xFF : v;
}

void load_flags(dsp3210_t *c, uint32_t v)
{
    set_cau_flags(c, v & 0x80000000u, v == 0, false, false);
}

uint32_t special_read(const dsp3210_t *c, uint32_t code)
{
    switch (code) {
    case 0:
        return line_bits(c);
    case 8:
        return c->emr;
    case 12:
        return c->pcw;
    case 14:
        return c->dauc;
    case 15:
        return c->ctr;
    default:
        return 0;
    }
}

// Returns 2 for bkpt.
int special_write(dsp3210_t *c, uint32_t code, uint32_t size_code, uint32_t v)
{
    switch (code) {
    case 0:
        // A program can change the four integer flags only; the floating-point flags and the line
        // bits keep their values.
        c->ps = (uint16_t)((c->ps & ~0xF) | (v & 0xF));
        break;
    case 8:
        c->emr = (uint16_t)v;
        // Writing a 1 to bit 0 also discards a pending interrupt 15.
        if (v & 1)
            c->pending &= (uint16_t)~0x8000;
        break;
    case 10:
        // A write to code 10 is a command selected by its size: 0 leaves the exception or
        // interrupt state, 3 is the breakpoint and 7 sleeps until an interrupt.
        if (size_code == 0) {
            c->state = DSP3210_STATE_NORMAL;
            c->fatal = 0;
        } else if (size_code == 3) {
            return 2;
        } else if (size_code == 7) {
            // If an enabled interrupt is already pending, the core doesn't go to sleep.
            if (!(c->emr & c->pending & 0xFF00))
                c->waiting = 1;
        }
        break;
    case 12:
        if (!c->pcw_locked) {
            c->pcw = (uint16_t)v;
            // Once a value with this bit is written, further writes to pcw are ignored until an
            // exception or a reset lifts the lock.
            if (v & 0x2000)
                c->pcw_locked = 1;
        }
        break;
    case 14:
        c->dauc = (uint8_t)(v & 0x7F);
        break;
    default:
        break;
    }
    return 0;
}

// Post-modification of a CAU pointer by code: 0 none, 22 -size, 23 +size,
// else by the register.
void post_modify(dsp3210_t *c, uint32_t preg, uint32_t code, int size)
{
    if (code == 0)
        return;
    uint32_t delta = code == 22 ? (uint32_t)-size : code == 23 ? (uint32_t)size : get_reg(c, code);
    set_reg(c, preg, get_reg(c, preg) + delta);
}

uint32_t window(const dsp3210_t *c, uint32_t a16)
{
    // Direct forms carry 16 address bits, which always mean the internal window, wherever pcw has
    // placed it.
    return (c->pcw & 0x400) ? a16 : DSP3210_INTERNAL_BASE + a16;
}

int exec_load_store(dsp3210_t *c, uint32_t w)
{
    uint32_t o = w >> 26;
    uint32_t size_code = (w >> 21) & 7;
    bool store = w & (1u << 24);
    uint32_t rcode = (w >> 16) & 31;
    int n = access_size(size_code);
    if (o == 7) {
        if (w & (1u << 25))
            return 0;
        uint32_t a = window(c, w & 0xFFFF);
        if (store)
            return write_data(c, a, n, stored_value(size_code, get_reg(c, rcode))), 0;
        uint32_t v;
        if (!read_data(c, a, n, &v))
            return 0;
        v = loaded_value(size_code, v);
        set_reg(c, rcode, v);
        load_flags(c, v);
        return 0;
    }
    bool special_side = w & (1u << 25);
    if (!special_side && (w & (1u << 10))) {
        uint32_t s = w & 31;
        if (store)
            return special_write(c, s, size_code, get_reg(c, rcode));
        uint32_t v = special_read(c, s);
        set_reg(c, rcode, v);
        load_flags(c, v);
        return 0;
    }
    uint32_t preg = (w >> 11) & 31, mod = w & 31;
    uint32_t a = get_reg(c, preg);
    if (store) {
        uint32_t v = special_side ? ((rcode & 16) ? 0 : special_read(c, rcode)) : get_reg(c, rcode);
        // A failed access returns before the pointer is modified, so the instruction can be
        // repeated with the same address.
        if (!write_data(c, a, n, stored_value(size_code, v)))
            return 0;
    } else {
        uint32_t v;
        if (!read_data(c, a, n, &v))
            return 0;
        v = loaded_value(size_code, v);
        if (special_side) {
            if (!(rcode & 16) && special_write(c, rcode, size_code, v) == 2)
                return 2;
        } else {
            set_reg(c, rcode, v);
            load_flags(c, v);
        }
    }
    post_modify(c, preg, mod, n);
    return 0;
}

// ---- DAU ----------------------------------------------------------------------

struct Operand {
    bool is_acc;
    int acc;
    uint32_t addr;
    uint32_t preg;  // r[] index of the pointer
};

// DAU pointer modifiers: none, r15 to r19, -4, +4.
void modify_pointer(dsp3210_t *c, uint32_t preg, uint32_t m)
{
    if (m >= 1 && m <= 5)
        c->r[preg] += c->r[14 + m];
    else if (m == 6)
        c->r[preg] -= 4;
    else if (m == 7)
        c->r[preg] += 4;
}

// Decodes a 7-bit operand field; memory operands are post-modified here.
Operand dau_operand(dsp3210_t *c, uint32_t field)
{
    uint32_t p = (field >> 3) & 15, m = field & 7;
    Operand op{false, 0, 0, 0};
    // Pointer codes 0 and 15 select an accumulator by the low two bits of the modifier field.
    // Codes 1 to 14 match the r[] index directly.
    if (p == 0 || p == 15) {
        op.is_acc = true;
        op.acc = (int)(m & 3);
        return op;
    }
    op.preg = p;
    // The address is taken before the pointer moves. If X and Y use the same pointer, Y is decoded
    // second and sees the value X has left.
    op.addr = c->r[p];
    modify_pointer(c, p, m);
    return op;
}

// The operand as a word: memory, or an accumulator three instructions back.
bool operand_word(dsp3210_t *c, const Operand &op, uint32_t *w)
{
    if (op.is_acc) {
        *w = dsp3210_acc_to_word(c->a_hist[2][op.acc]);
        return true;
    }
    return read_data(c, op.addr, 4, w);
}

void set_dau_flags(dsp3210_t *c, const Norm &r)
{
    bool n = r.acc.e != 0 && r.acc.m < 0;
    bool z = r.acc.e == 0;
    c->ps = (uint16_t)((c->ps & ~0xF0) | (n ? DSP3210_PS_AN : 0) | (z ? DSP3210_PS_AZ : 0) |
                       (r.underflow ? DSP3210_PS_AU : 0) | (r.overflow ? DSP3210_PS_AV : 0));
    // ctr keeps the signs of the last six results, the newest in bit 0.
    c->ctr = (uint8_t)(((c->ctr << 1) | (n ? 1 : 0)) & 0x3F);
}

// Z destination: none, a memory address, or Y's address (pointer 15).
struct ZDest {
    bool present;
    uint32_t addr;
};

ZDest z_dest(dsp3210_t *c, uint32_t field, const Operand &y)
{
    uint32_t p = (field >> 3) & 15, m = field & 7;
    if (p == 0)
        return {false, 0};
    if (p == 15) {
        if (y.is_acc)
            return {false, 0};
        modify_pointer(c, y.preg, m);
        return {true, y.addr};
    }
    uint32_t a = c->r[p];
    modify_pointer(c, p, m);
    return {true, a};
}

void exec_mac(dsp3210_t *c, uint32_t w)
{
    uint32_t form = w >> 29, mcode = (w >> 26) & 7;
    int dest = (int)((w >> 21) & 3);
    bool neg_adder = w & (1u << 24), neg_product = w & (1u << 23);
    Operand x = dau_operand(c, (w >> 14) & 127);
    Operand y = dau_operand(c, (w >> 7) & 127);
    uint32_t xw = 0, yw = 0;
    if (!operand_word(c, x, &xw) || !operand_word(c, y, &yw))
        return;
    Exact prod{0, 0}, adder{0, 0};
    bool add_form = form == 1 && mcode == 6;
    if (form == 1) {
        // The adder reads the accumulator as it is now with its full 32-bit mantissa, unlike the
        // multiplier input, which lags by three instructions.
        adder = y.is_acc ? exact_of(c->a[y.acc]) : exact_of(dsp3210_word_to_acc(yw));
        if (add_form) {
            prod = exact_of(dsp3210_word_to_acc(xw));
        } else if (mcode != 4) {
            // In this form X is multiplied by an accumulator, or by 1.0 for mcode 5, and Y is
            // added. mcode 4 has no product and gives Y alone, and mcode 6 adds X to Y.
            uint32_t pw = mcode == 5 ? 0x00000080u : dsp3210_acc_to_word(c->a_hist[2][mcode & 3]);
            prod = product(pw, xw);
        }
    } else {
        if (mcode <= 3)
            adder = exact_of(c->a[mcode]);
        else if (mcode == 5)
            adder = {1, 0};
        // Here X times Y is the product, and mcode picks the summand: an accumulator, 1.0 for
        // mcode 5, or nothing for mcode 4.
        prod = product(yw, xw);
    }
    if (neg_adder)
        adder.v = -adder.v;
    if (neg_product)
        prod.v = -prod.v;
    Exact sum = add_exact(adder, prod);
    // Product and sum are exact up to this point, so a multiply-add is truncated once.
    Norm r = normalise(sum.v, sum.x);
    ZDest z = z_dest(c, w & 127, y);
    c->a[dest] = r.acc;
    set_dau_flags(c, r);
    // Form 2 and the plain addition store the Y word, which copies the input along while the
    // result goes to the accumulator. The others store the result.
    if (z.present)
        dau_store(c, z.addr, (form == 2 || add_form) ? yw : dsp3210_acc_to_word(r.acc));
    // If the store has already raised an exception, the arithmetic one is not raised on top of it.
    if (!c->aborted && (r.overflow || r.underflow))
        raise_exception(c, DSP3210_EXC_DAU);
}

// ---- special functions --------------------------------------------------------

int32_t g711_decode(uint32_t b, bool alaw)
{
    b &= 0xFF;
    if (!alaw) {
        // Results of both laws are twice the value the program gets; the caller scales them with x
        // = -1. mu-law $80 gives 8031, thus 4015.5, and A-law $D5 gives 2, thus 1.0.
        int32_t m = ((2 * (int32_t)(~b & 15) + 33) << (((b >> 4) & 7) ^ 7)) - 33;
        return (b & 0x80) ? m : -m;
    }
    int s = (int)(((b >> 4) & 7) ^ 5);
    int q = (int)((b & 15) ^ 5);
    int32_t m = s == 0 ? 4 * q + 2 : (2 * q + 33) << s;
    return ((b ^ 0xD5) < 128) ? m : -m;
}

// Integer of the exact value per the rounding mode of dauc bits 4 and 5.
int64_t round_int(const dsp3210_t *c, Exact v)
{
    if (v.v == 0)
        return 0;
    if (v.x >= 0)
        return v.x > 40 ? (v.v < 0 ? INT64_MIN / 2 : INT64_MAX / 2) : (int64_t)(v.v << v.x);
    int k = -v.x;
    // Modes 0 and 2 round to nearest with halves going up, 1 rounds down and 3 cuts toward zero.
    // For -2.5 they give -2, -3 and -2.
    uint32_t mode = (c->dauc >> 4) & 3;
    if (k > 100)  // far below one half: only the sign decides the floor
        return (mode == 1 && v.v < 0) ? -1 : 0;
    if (!(mode & 1))
        return (int64_t)shift_floor(v.v + ((i128)1 << (k - 1)), k);
    if (mode == 1)
        return (int64_t)shift_floor(v.v, k);
    i128 mag = v.v < 0 ? -v.v : v.v;
    i128 t = shift_floor(mag, k);
    return (int64_t)(v.v < 0 ? -t : t);
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The DSP word of an IEEE single.
uint32_t ieee_to_dsp(uint32_t f, Norm *flags, bool *nan)
{
    bool neg = f >> 31;
    uint32_t ex = (f >> 23) & 0xFF, frac = f & 0x7FFFFF;
    if (ex == 0) {
        flags->underflow = frac != 0;
        return 0;
    }
    if (ex == 255) {
        if (frac == 0) {
            if (neg)
                return 0x800000FFu;
            flags->overflow = true;
            return 0x7FFFFFFFu;
        }
        flags->overflow = true;
        *nan = true;
        return neg ? 0x800000FFu : 0x7FFFFFFFu;
    }
    i128 mant = (i128)(frac | 0x800000);
    // 1.0 has exponent 127 in IEEE form and 128 here, so normal numbers fit the range, and their
    // 24-bit mantissa fits a word without loss.
    Norm n = normalise(neg ? -mant : mant, (int)ex - 127 - 23);
    return dsp3210_acc_to_word(n.acc);
}

uint32_t dsp_to_ieee(uint32_t w)
{
    uint32_t e = w & 0xFF;
    bool neg = w >> 31;
    if (e == 0)
        return 0;
    int32_t m25 = word_mant25(w);  // units 2^-23
    uint32_t mag = (uint32_t)(m25 < 0 ? -m25 : m25);
    int ex = (int)e - 1;
    // A negative power of two has mantissa -2.0, which IEEE form can't express, so it is halved
    // and the exponent raised. $8000007F, which is -1.0, becomes $BF800000.
    if (mag == (1u << 24)) {
        ex += 1;
        mag >>= 1;
    }
    if (ex > 254)
        return (neg ? 0x80000000u : 0) | 0x7F800000u;
    if (ex < 1)
        return neg ? 0x80000000u : 0;
    return (neg ? 0x80000000u : 0) | ((uint32_t)ex << 23) | (mag & 0x7FFFFF);
}

uint32_t g711_encode(const dsp3210_t *c, Exact v)
{
    bool alaw = c->dauc & 2;
    dsp3210_t tmp{};
    tmp.dauc = 0;
    // Uses a blank state so that the sample is rounded to nearest, whatever mode the program has
    // set. The doubling matches the scale of g711_decode.
    int64_t target = round_int(&tmp, {v.v * 2, v.x});
    uint32_t best = 0;
    int64_t best_d = INT64_MAX;
    // Tries all 256 codes and keeps the nearest, which makes it the inverse of g711_decode without
    // a second table. On a tie the lowest code stays.
    for (uint32_t b = 0; b < 256; b++) {
        int64_t d = g711_decode(b, alaw) - target;
        d = d < 0 ? -d : d;
        if (d < best_d) {
            best_d = d;
            best = b;
        }
    }
    return best;
}

void exec_special(dsp3210_t *c, uint32_t w)
{
    uint32_t fn = (w >> 23) & 15;
    int dest = (int)((w >> 21) & 3);
    // These codes do nothing, and the return comes before the operands are decoded, so their
    // pointers don't move.
    if (fn == 10 || fn == 11 || fn == 15)
        return;
    Operand y = dau_operand(c, (w >> 7) & 127);
    uint32_t yw = 0;
    if (!y.is_acc && !read_data(c, y.addr, 4, &yw))
        return;
    // Unlike the factors of exec_mac, an accumulator source is read here without delay.
    dsp3210_acc_t src = y.is_acc ? c->a[y.acc] : dsp3210_word_to_acc(yw);
    if (y.is_acc)
        yw = dsp3210_acc_to_word(src);
    Norm r{kZero, false, false};
    bool store_int = false, skip_store = false, nan = false;
    uint32_t mem_out = 0;
    switch (fn) {
    case 0: {
        uint32_t b = y.is_acc ? (uint32_t)((src.m >> 24) & 0xFF) ^ 0x80 : yw & 0xFF;
        int32_t m = (c->dauc & 4) ? (int32_t)b : g711_decode(b, c->dauc & 1);
        r = normalise(m, (c->dauc & 4) ? 0 : -1);
        break;
    }
    case 1: {
        Exact e = exact_of(src);
        mem_out = (c->dauc & 8) ? (uint32_t)clamp(round_int(c, e), 0, 255) : g711_encode(c, e);
        r = normalise(mem_out, 0);
        store_int = true;
        break;
    }
    case 2:
        r = normalise((int16_t)(yw & 0xFFFF), 0);
        break;
    case 8:
        r = normalise((int32_t)yw, 0);
        break;
    case 3:
    case 9: {
        int64_t v = round_int(c, exact_of(src));
        v = fn == 3 ? clamp(v, -32768, 32767) : clamp(v, INT32_MIN, INT32_MAX);
        mem_out = (uint32_t)v;
        r = normalise(v, 0);
        store_int = true;
        break;
    }
    case 4: {
        if (src.e == 0)
            break;
        // Rounds the 32-bit mantissa to the 24 bits a word can hold: $80000080 becomes $80000100.
        // If $FFFFFF80 carries over into 2^32, normalise moves the carry into the exponent.
        i128 m = (i128)((src.m + 128) & ~(int64_t)0xFF);
        r = normalise(m, (int)src.e - 159);
        break;
    }
    case 5:
    case 6:
    case 7: {
        uint16_t d = c->dflags[3];
        // Conditional copy on the flags of four instructions earlier: negative for 5, zero for 6,
        // positive for 7. If the test fails, the destination keeps its value, and bit 6 of dauc
        // decides whether memory is written all the same.
        bool hold = fn == 5   ? (d & DSP3210_PS_AN)
                    : fn == 6 ? (d & DSP3210_PS_AZ)
                              : !(d & (DSP3210_PS_AN | DSP3210_PS_AZ));
        if (hold) {
            r.acc = src;
        } else {
            r.acc = c->a[dest];
            skip_store = c->dauc & 0x40;
        }
        break;
    }
    case 12:
        mem_out = dsp_to_ieee(yw);
        r.acc = src;
        store_int = true;
        break;
    case 13:
        mem_out = ieee_to_dsp(yw, &r, &nan);
        r.acc = dsp3210_word_to_acc(mem_out);
        break;
    case 14:
        if ((yw & 0xFF) == 255 || (yw & 0xFF) == 0) {
            r.underflow = (yw & 0xFF) == 255;
            r.acc = kZero;
        } else {
            // A cheap first estimate of 1 / y: the exponent is mirrored and the mantissa
            // complemented. 1.0, $00000080, gives $7FFFFF7F, just below 1.0; 1.5 gives about 0.75
            // instead of 0.667.
            r.acc = dsp3210_word_to_acc(((yw ^ 0x7FFFFFFFu) & ~0xFFu) | (255 - (yw & 0xFF)));
        }
        break;
    }
    ZDest z = z_dest(c, w & 127, y);
    c->a[dest] = r.acc;
    set_dau_flags(c, r);
    // The result is written before the exception is taken: a NaN still
    // leaves the largest magnitude of its sign behind.
    if (z.present && !skip_store) {
        // Encoded samples are single bytes and are written at once. The other results are words
        // and go through the delayed store.
        if (fn == 1)
            write_data(c, z.addr, 1, mem_out);
        else
            dau_store(c, z.addr, store_int ? mem_out : dsp3210_acc_to_word(r.acc));
    }
    if (c->aborted)
        return;
    if (nan)
        raise_exception(c, DSP3210_EXC_IEEE);
    else if (r.overflow || r.underflow)
        raise_exception(c, DSP3210_EXC_DAU);
}

// ---- execution ------------------------------------------------------------------

// 0 done, 2 bkpt.
int execute(dsp3210_t *c, uint32_t w)
{
    uint32_t o = w >> 26;
    uint32_t dcode = (w >> 21) & 31, rcode = (w >> 16) & 31;
    uint32_t d = sign_extend(w & 0xFFFF, 16);
    // A 24-bit immediate with its upper 8 bits in bits 21 to 28. They overlap the low three bits
    // of the opcode, which is why each instruction below covers eight opcodes.
    uint32_t i24 = (w & 0xFFFF) | (((w >> 21) & 0xFF) << 16);
    if (o >= 40) {
        if (o < 48) {
            c->next_pc = get_reg(c, rcode) + i24;
        } else if (o < 56) {
            set_reg(c, rcode, i24);
        } else {
            set_reg(c, rcode, c->insn_addr + 8);
            c->next_pc = i24;
        }
        return 0;
    }
    if (o >= 8 && o <= 31 && o != 15 && o != 22 && o != 23) {
        if (o == 30 || o == 31)
            exec_special(c, w);
        else
            exec_mac(c, w);
        return 0;
    }
    switch (o) {
    case 3: {
        uint32_t v = get_reg(c, dcode);
        // Tests before decrementing: a register holding 2 branches for 2, 1 and 0 and falls
        // through at -1. The target is read first, in case the same register is used for both.
        if ((int32_t)v >= 0)
            c->next_pc = get_reg(c, rcode) + d;
        set_reg(c, dcode, v - 1);
        return 0;
    }
    case 4: {
        // The target is computed before the return address is written, since both may use the same
        // register.
        uint32_t target = get_reg(c, rcode) + d;
        set_reg(c, dcode, c->insn_addr + 8);
        c->next_pc = target;
        return 0;
    }
    case 5:
    case 37: {
        uint32_t out;
        cau_op(c, 0, o == 5 ? 16 : 32, get_reg(c, rcode), d, &out);
        set_reg(c, dcode, out);
        return 0;
    }
    case 6:
    case 38: {
        int width = o == 6 ? 16 : 32;
        int op = (int)((w >> 21) & 15);
        uint32_t out;
        if (w & (1u << 25)) {
            uint32_t a = get_reg(c, rcode);
            // Shifts take a 5-bit count from the instruction, and other operations the
            // sign-extended 16-bit value.
            uint32_t b = (op == 1 || op == 12 || op == 13) ? (w & 31) : d;
            if (cau_op(c, op, width, a, b, &out))
                set_reg(c, rcode, out);
            return 0;
        }
        if (!condition(c, (w >> 5) & 63))
            return 0;
        uint32_t s1 = (w >> 11) & 31, s2 = w & 31;
        // Adding the constants -1 or +1 to the stack pointer, code 25, moves it by a whole word,
        // so that it stays aligned.
        if (op == 0 && (s2 == 22 || s2 == 23) && s1 == 25 && rcode == 25) {
            cau_op(c, 0, width, get_reg(c, 25), s2 == 22 ? (uint32_t)-4 : 4, &out);
            set_reg(c, 25, out);
            return 0;
        }
        if (cau_op(c, op, width, get_reg(c, s1), get_reg(c, s2), &out))
            set_reg(c, rcode, out);
        return 0;
    }
    case 7:
    case 39:
        return exec_load_store(c, w);
    case 32:
    case 33: {
        uint32_t cond = (w >> 21) & 63;
        // A jump to pcsh inside an interrupt is the return. It restores the context and sets pc
        // directly, without a delay slot, and replay makes the next step run the saved
        // instruction. In any other state it is an ordinary delayed jump.
        if (cond == 1 && rcode == 30 && (w & 0xFFFF) == 0) {
            if (c->state == DSP3210_STATE_INTERRUPT) {
                restore_context(c);
                c->state = DSP3210_STATE_NORMAL;
                c->pc = c->pcsh;
                c->next_pc = c->pcsh + 4;
                c->replay = 1;
                c->ps = line_bits(c);
            } else {
                c->next_pc = c->pcsh;
            }
            return 0;
        }
        if (condition(c, cond))
            c->next_pc = get_reg(c, rcode) + d;
        return 0;
    }
    case 35: {
        bool b23 = w & (1u << 23), b24 = w & (1u << 24);
        if (b23 && b24)
            return 0;
        uint32_t k = b23 ? 0 : (w >> 11) & 0x7F;
        uint32_t n = ((w & (1u << 25)) ? get_reg(c, w & 31) : w) & 0x7FF;
        c->loop_active = 1;
        c->loop_lock = b24;
        // pc has already advanced, so the loop starts at the instruction after this one. k = 2 and
        // n = 9 run three instructions ten times. Bit 23 makes the body a single instruction.
        c->loop_start = c->pc;
        c->loop_end = c->pc + 4 * k;
        c->loop_count = n + 1;
        return 0;
    }
    case 36: {
        // Puts the upper half into a register whose lower half is already set. The value is OR-ed
        // in, so upper bits left there from before would stay. C and V are kept.
        uint32_t v = get_reg(c, rcode) | ((w & 0xFFFF) << 16);
        set_reg(c, dcode, v);
        c->ps = (uint16_t)((c->ps & ~3) | ((v >> 31) ? 1 : 0) | (v == 0 ? 2 : 0));
        return 0;
    }
    default:
        raise_exception(c, DSP3210_EXC_ILLEGAL);
        return 0;
    }
}

bool timer_running(const dsp3210_t *c)
{
    return (c->tcon & 1) && c->tcon < 64;
}

void tick_timer_and_lines(dsp3210_t *c)
{
    if (timer_running(c)) {
        int ticks = (c->tcon & 0x20) ? 1 : 2;
        for (int i = 0; i < ticks; i++) {
            if (c->tcon & 2) {
                // The restart takes a tick of its own: with reload 3 the timer runs 3, 2, 1, 0 and
                // then 3 again, so interrupt 9 comes every four ticks. Without bit 1 the timer
                // stays at 0 after one run.
                if (c->timer == 0) {
                    c->timer = c->reload;
                    continue;
                }
            } else if (c->timer == 0) {
                continue;
            }
            if (--c->timer == 0)
                c->pending |= 1u << 9;
        }
    }
    for (int i = 0; i < 2; i++)
        if (c->int_pulse[i] != 0)
            c->int_pulse[i]--;
    c->ps = line_bits(c);
}

bool enabled_pending(const dsp3210_t *c)
{
    return (c->emr & c->pending & 0xFF00) != 0;
}

}  // namespace

// Clears everything, memory, instruction count and callbacks included, so callbacks must be
// installed afterwards. A reset leaves those three alone.
void dsp3210_init(dsp3210_t *core, uint8_t *host_base, uint32_t host_size)
{
    memset(core, 0, sizeof *core);
    core->host_base = host_base;
    core->host_size = host_size;
    dsp3210_reset(core, 0);
}

void dsp3210_reset(dsp3210_t *c, uint32_t pcw_field)
{
    uint32_t old_pc = c->pc;
    memset(c->r, 0, sizeof c->r);
    // The only trace of the old program: r20 holds the pc at the moment of the reset.
    c->r[kReturnReg] = old_pc;
    memset(c->a, 0, sizeof c->a);
    memset(c->a_hist, 0, sizeof c->a_hist);
    memset(c->store_ring, 0, sizeof c->store_ring);
    c->store_ring_next = 0;
    memset(c->dflags, 0, sizeof c->dflags);
    memset(&c->context, 0, sizeof c->context);
    c->pc = 0;
    c->next_pc = 4;
    c->pcsh = 0;
    c->emr = 0;
    // Field 1 adds bit $400 and so starts with the internal window at address 0. Bit $100 is set
    // either way, so the core starts big-endian.
    c->pcw = (uint16_t)(0x038F + pcw_field * 0x400);
    c->pcw_locked = 0;
    c->dauc = c->ctr = 0;
    c->loop_active = c->loop_lock = c->loop_start = c->loop_end = c->loop_count = 0;
    c->state = 0;
    c->fatal = 0;
    c->pending = 0;
    c->waiting = 0;
    c->crashed = 0;
    c->replay = 0;
    c->saved_insn = c->saved_addr = 0;
    c->prefetch_word = 0;
    // An odd address can't match an aligned pc, so 1 marks the prefetched word as invalid.
    c->prefetch_addr = 1;
    c->insn_addr = 0;
    c->cause = -1;
    c->tcon = 0;
    c->timer = c->reload = 0xFFFFFFFFu;
    c->bio_config = c->bio_pins = 0;
    c->int_pulse[0] = c->int_pulse[1] = 0;
    c->fetching = 0;
    c->aborted = 0;
    c->ps = 0x3000;
}

// Returns 0 after an instruction or a failed fetch, 1 while asleep or on waking, 2 after a
// breakpoint and 3 when halted. The history arrays shift only for executed instructions.
int dsp3210_step(dsp3210_t *c)
{
    if (c->state == DSP3210_STATE_HALTED)
        return 3;
    if (c->crashed)
        return 2;
    if (c->waiting) {
        if (!enabled_pending(c))
            return 1;
        c->waiting = 0;
        return 1;
    }
    // An interrupt must not split a taken branch from its delay slot, where next_pc isn't pc + 4,
    // nor a locked loop. It also waits for a replayed instruction, so the program advances by at
    // least one instruction between two interrupts.
    if (c->state == DSP3210_STATE_NORMAL && !c->replay && c->next_pc == c->pc + 4 &&
        !(c->loop_active && c->loop_lock)) {
        uint16_t ready = c->emr & c->pending & 0xFF00;
        if (ready) {
            // The lowest number wins: with 8 and 15 both ready, 8 goes first. The first
            // instruction of the handler runs in this same step.
            int n = 8;
            while (!(ready & (1u << n)))
                n++;
            enter_interrupt(c, n);
        }
    }
    uint32_t w;
    c->aborted = 0;
    if (c->replay) {
        c->replay = 0;
        w = c->saved_insn;
        c->insn_addr = c->saved_addr;
        c->count++;
    } else {
        c->insn_addr = c->pc;
        c->fetching = 1;
        bool ok = true;
        uint32_t a = c->pc;
        if (a & 3) {
            ok = align(c, &a, 4);
        }
        if (ok && !raw_read(c, a, 4, &w)) {
            raise_exception(c, DSP3210_EXC_BUS);
            ok = false;
        }
        c->fetching = 0;
        if (!ok)
            return 0;
        // Moved on before execute, so that a branch has only to change next_pc and the instruction
        // now at pc still runs as the delay slot.
        c->pc = c->next_pc;
        c->next_pc += 4;
        c->count++;
        // Kept so that enter_interrupt can save the coming instruction without reading it again. A
        // failure here raises nothing, since the word may never be executed.
        if (raw_read(c, c->pc, 4, &c->prefetch_word))
            c->prefetch_addr = c->pc;
        else
            c->prefetch_addr = 1;
    }
    int result = execute(c, w);
    // Compares the address of the instruction just run, so it also works for a replayed one. A
    // loop with count 1 ends after its first pass. An exception has already set pc, which the loop
    // must not overwrite.
    if (c->loop_active && c->insn_addr == c->loop_end && c->state != DSP3210_STATE_EXCEPTION) {
        if (c->loop_count <= 1) {
            c->loop_active = 0;
            c->loop_lock = 0;
        } else {
            c->loop_count--;
            c->pc = c->loop_start;
            c->next_pc = c->loop_start + 4;
        }
    }
    // Copied from the oldest to the newest. After this, [0] is the state this instruction left,
    // and the next but two reads it from a_hist[2]. Reversing the order would copy the new values
    // into every level.
    memcpy(c->a_hist[2], c->a_hist[1], sizeof c->a_hist[2]);
    memcpy(c->a_hist[1], c->a_hist[0], sizeof c->a_hist[1]);
    memcpy(c->a_hist[0], c->a, sizeof c->a_hist[0]);
    c->dflags[3] = c->dflags[2];
    c->dflags[2] = c->dflags[1];
    c->dflags[1] = c->dflags[0];
    c->dflags[0] = c->ps & 0xF0;
    tick_timer_and_lines(c);
    if (result == 2) {
        c->crashed = 1;
        return 2;
    }
    return 0;
}

void dsp3210_run(dsp3210_t *c, uint64_t budget)
{
    while (budget > 0 && !c->crashed && c->state != DSP3210_STATE_HALTED) {
        int r = dsp3210_step(c);
        budget--;
        if (r == 2 || r == 3)
            return;
        if (r == 1 && c->waiting) {
            // A sleeping step doesn't tick the timer, so it is done here and the wait uses up
            // budget. With the timer stopped nothing inside the core can end the sleep, so the
            // rest of the budget is dropped.
            tick_timer_and_lines(c);
            if (!timer_running(c))
                return;
        }
    }
}

bool dsp3210_is_idle(const dsp3210_t *c)
{
    // A crashed or halted core counts as idle, which lets the device stop booking bursts for it.
    if (c->crashed || c->state == DSP3210_STATE_HALTED)
        return true;
    return c->waiting && !enabled_pending(c) && !timer_running(c);
}

void dsp3210_raise(dsp3210_t *c, int line, uint32_t length)
{
    if (line != 8 && line != 15)
        return;
    // Latched even when emr masks it, so it is taken once the program enables the line.
    c->pending |= (uint16_t)(1u << line);
    // A length of 0 still gives a pulse of one instruction, since 0 stands for a line at rest.
    c->int_pulse[line == 8 ? 0 : 1] = length > 1 ? length : 1;
    c->ps = line_bits(c);
}

bool dsp3210_peek(const dsp3210_t *c, uint32_t address, int size, uint32_t *value)
{
    if (size != 1 && size != 2 && size != 4)
        return false;
    uint32_t o;
    // Reads the memory behind the I/O registers instead of the registers, and shows delayed stores
    // as already done. An access that would run over the end of internal memory is not served from
    // it.
    if (internal_offset(c, address, &o) && o + (uint32_t)size <= DSP3210_MEM_SIZE) {
        *value = mem_get(c, o, size);
        return true;
    }
    return host_read(c, address, size, value);
}

namespace {

bool acc_valid(const dsp3210_acc_t &a)
{
    if (a.e == 0)
        return true;  // zero, whatever the mantissa
    // The mantissa must be normalised, with a magnitude from 2^31 up to 2^32, as normalise leaves
    // it. The shifts and bit counts of the arithmetic rely on this.
    return a.e <= 255 && ((a.m >= (1ll << 31) && a.m < (1ll << 32)) ||
                          (a.m >= -(1ll << 32) && a.m < -(1ll << 31)));
}

bool accs_valid(const dsp3210_acc_t (&a)[4], const dsp3210_acc_t (&hist)[3][4])
{
    for (int n = 0; n < 4; n++) {
        if (!acc_valid(a[n]))
            return false;
        for (int h = 0; h < 3; h++)
            if (!acc_valid(hist[h][n]))
                return false;
    }
    return true;
}

}  // namespace

bool dsp3210_state_valid(const dsp3210_t *c)
{
    // byte_at shifts by 8 bits per byte of the size, and a size above 4 would shift beyond the
    // 32-bit value.
    for (const dsp3210_store_t &s : c->store_ring)
        if (s.size > 4)
            return false;
    return c->store_ring_next < 4 && c->state <= DSP3210_STATE_HALTED &&
           accs_valid(c->a, c->a_hist) && accs_valid(c->context.a, c->context.a_hist);
}

double dsp3210_acc_double(const dsp3210_t *c, int n)
{
    const dsp3210_acc_t &a = c->a[n & 3];
    if (a.e == 0)
        return 0.0;
    return std::ldexp((double)a.m, (int)a.e - 159);
}

void dsp3210_acc_word(const dsp3210_t *c, int n, uint32_t *mantissa, uint32_t *exponent)
{
    const dsp3210_acc_t &a = c->a[n & 3];
    if (a.e == 0) {
        *mantissa = 0;
        *exponent = 0;
        return;
    }
    *mantissa = (uint32_t)((uint64_t)a.m ^ 0x80000000u);
    *exponent = a.e;
}
