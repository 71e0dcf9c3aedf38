// The AT&T DSP3210 signal processor of the AV Macintoshes, as an interpreter:
// the control unit with its 22 registers, the data unit with four 40-bit
// floating-point accumulators in the DSP's own (non-IEEE) format, delayed
// branches, do-loops, the three-instruction accumulator latency, the delayed
// visibility of data-unit stores, interrupts, exceptions, the timer and BIO.
//
// The core keeps no time of its own: one executed instruction or one waiting
// step is one unit of the budget given to dsp3210_run. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Accumulator: value = m x 2^(e - 159); e = 0 is zero. A normalised m lies in
// [2^31, 2^32) or [-2^32, -2^31).
struct dsp3210_acc_t {
    int64_t m;
    uint16_t e;
    uint16_t spare;
    uint32_t guard;
};

struct dsp3210_store_t {
    uint32_t address;
    uint32_t old_value;
    uint8_t size;
    uint64_t number;
};

// What an interrupt saves and ireturn restores.
struct dsp3210_context_t {
    uint16_t ps;
    uint8_t dauc;
    dsp3210_acc_t a[4];
    dsp3210_acc_t a_hist[3][4];
    uint16_t dflags[4];
    uint32_t loop_active, loop_lock, loop_start, loop_end, loop_count;
};

// Bus callbacks of the device: true when the access completed.
typedef bool (*dsp3210_read_fn)(void *user, uint32_t address, int size, uint32_t *value);
typedef bool (*dsp3210_write_fn)(void *user, uint32_t address, int size, uint32_t value);
typedef void (*dsp3210_bio_fn)(void *user, uint8_t old_pins, uint8_t new_pins);

constexpr uint32_t DSP3210_MEM_SIZE = 65536;
// The checkpoint block: the fields from r through mem, with their padding and
// the 4 zero bytes after mem.
constexpr size_t DSP3210_SAVED = 66424;
constexpr uint32_t DSP3210_INTERNAL_BASE = 0x50030000;

enum {
    DSP3210_STATE_NORMAL = 0,
    DSP3210_STATE_INTERRUPT = 1,
    DSP3210_STATE_EXCEPTION = 2,
    DSP3210_STATE_HALTED = 3,
};

enum {
    DSP3210_EXC_BUS = 1,
    DSP3210_EXC_ILLEGAL = 2,
    DSP3210_EXC_MISALIGNED = 4,
    DSP3210_EXC_DAU = 5,
    DSP3210_EXC_IEEE = 6,
};

// ps bits
constexpr uint16_t DSP3210_PS_N = 1, DSP3210_PS_Z = 2, DSP3210_PS_V = 4, DSP3210_PS_C = 8;
constexpr uint16_t DSP3210_PS_AN = 0x10, DSP3210_PS_AZ = 0x20, DSP3210_PS_AU = 0x40,
                   DSP3210_PS_AV = 0x80;

struct dsp3210_t {
    uint32_t r[23];
    uint32_t pc;
    uint32_t next_pc;
    uint32_t pcsh;
    uint32_t saved_insn, saved_addr;
    uint32_t replay;
    uint32_t prefetch_word, prefetch_addr;
    uint16_t ps;
    uint16_t emr;
    uint16_t pcw;
    uint8_t dauc;
    uint8_t ctr;
    uint32_t pcw_locked;
    dsp3210_acc_t a[4];
    dsp3210_acc_t a_hist[3][4];
    dsp3210_store_t store_ring[4];
    uint8_t store_ring_next;
    uint32_t fetching;
    uint16_t dflags[4];
    uint32_t loop_active, loop_lock;
    uint32_t loop_start, loop_end, loop_count;
    uint32_t state;
    uint32_t fatal;
    uint16_t pending;
    uint32_t waiting;
    int32_t cause;
    uint32_t crashed;
    uint32_t int_pulse[2];
    dsp3210_context_t context;
    uint32_t tcon;
    uint32_t timer, reload;
    uint8_t bio_config, bio_pins;
    uint64_t count;  // instr_count
    uint32_t insn_addr;
    uint8_t mem[DSP3210_MEM_SIZE];
    uint8_t *host_base;
    uint32_t host_size;
    dsp3210_read_fn bus_read;
    dsp3210_write_fn bus_write;
    dsp3210_bio_fn bio_changed;
    void *bus_user;
    // Not saved: set while an instruction's execution was cut short by an
    // exception, so the rest of it is skipped.
    uint32_t aborted;
};

void dsp3210_init(dsp3210_t *core, uint8_t *host_base, uint32_t host_size);
void dsp3210_reset(dsp3210_t *core, uint32_t pcw_field);
// 0 executed, 1 waiting, 2 crashed, 3 halted.
int dsp3210_step(dsp3210_t *core);
void dsp3210_run(dsp3210_t *core, uint64_t budget);
bool dsp3210_is_idle(const dsp3210_t *core);
void dsp3210_raise(dsp3210_t *core, int line, uint32_t length);
bool dsp3210_peek(const dsp3210_t *core, uint32_t address, int size, uint32_t *value);
// False when a restored state holds what the core never produces: an
// accumulator out of its form, a ring slot or state out of range.
bool dsp3210_state_valid(const dsp3210_t *core);
double dsp3210_acc_double(const dsp3210_t *core, int n);
// The accumulator's stored form: 32-bit mantissa word and exponent.
void dsp3210_acc_word(const dsp3210_t *core, int n, uint32_t *mantissa, uint32_t *exponent);

// The DSP's floating-point word format, shared with the tests' view of it.
dsp3210_acc_t dsp3210_word_to_acc(uint32_t word);
uint32_t dsp3210_acc_to_word(dsp3210_acc_t acc);

// Register names by 5-bit code; shared with the disassembler.
extern const char *const dsp3210_reg_names[32];
