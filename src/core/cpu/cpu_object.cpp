// The "cpu" object over cpu_t and its "fpu" child over fpu_state_t.

#include "core/cpu/cpu_object.h"

#include <array>
#include <cstring>

#include "core/cpu/cpu.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/predecode.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_frame.h"

namespace {

// Exposes the CPU and FPU records as tables of named attributes, each row pairing a getter and an
// optional setter with one number in its user word. A read or write enters through the row's
// function, which fetches the instance from the node, checks it is there, and uses the user word
// as a word index, stack selector, SR mask, register index or byte offset. Plain registers are
// accessed directly in the record, while SR and flag writes go through cpu_set_sr so that its side
// effects happen.
constexpr uint16_t ADVANCED = OBJ_CATEGORY_ADVANCED;
// Word indices for cpu_word, so they must follow the layout of cpu_t: D0 is word 1 (byte 4), A0
// word 9 (byte 36), and A7 word 9 + 7 = 16.
constexpr int WORD_PC = 0;
constexpr int WORD_D0 = 1;
constexpr int WORD_A0 = 9;
constexpr int WORD_A7 = 16;
constexpr int WORD_VBR = 33;

// ---- cpu --------------------------------------------------------------------

cpu_t *cpu_of(obj_node_t *node)
{
    // The cast is unchecked, so these accessors belong only on nodes whose instance is a cpu_t or
    // null.
    return static_cast<cpu_t *>(obj_data(node));
}

// False (with the error in *out) for a node without a CPU.
bool have_cpu(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    if (cpu_of(node))
        return true;
    *out = obj_error_prefix(node, m, ": CPU not initialised");
    return false;
}

// The user word is the index into the record; cpu_word does no range check, so the row must hold
// 0-45.
void get_word(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    if (have_cpu(out, node, m))
        *out = val_uint(4, *cpu_word(cpu_of(node), (int)m->user));
}

// The setter owns value and frees it before the CPU check, so the error path does not leak it. On
// success *out is left untouched. The store has no side effects: writing pc, for instance, changes
// that word and nothing else.
void set_word(value_t *out, obj_node_t *node, const obj_member_t *m, value_t value)
{
    uint32_t x = (uint32_t)value_to_uint(&value, nullptr);
    value_free(&value);
    if (have_cpu(out, node, m))
        *cpu_word(cpu_of(node), (int)m->user) = x;
}

// The stack pointers live in A7 while selected (cpu_stack_slot): reading the
// saved word would show a stale value, and a write to it would be lost at the
// next switch of S or M.
void get_stack(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    // With S = 1 and M = 0, ssp resolves to A7 while usp and msp resolve to their own words; once
    // S is 0, usp resolves to A7 and ssp to the isp word.
    if (have_cpu(out, node, m))
        *out = val_uint(4, *cpu_stack_slot(cpu_of(node), (int)m->user));
}

void set_stack(value_t *out, obj_node_t *node, const obj_member_t *m, value_t value)
{
    uint32_t x = (uint32_t)value_to_uint(&value, nullptr);
    value_free(&value);
    if (have_cpu(out, node, m))
        *cpu_stack_slot(cpu_of(node), (int)m->user) = x;
}

// The SR bits a member covers (user word): the whole SR, the CCR, or one flag.
void get_sr_bits(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    if (!have_cpu(out, node, m))
        return;
    // The SR is composed afresh on each read, because the record keeps the flags, mask, S and
    // trace in separate words. With SR 0x2704, sr gives 0x2704, ccr gives 4, z gives 1 and n gives
    // 0.
    uint16_t sr = cpu_get_sr(cpu_of(node));
    if (m->user == 0xFFFF)
        *out = val_uint(2, sr);
    else if (m->user == 0x1F)
        *out = val_uint(1, sr & 0x1F);
    else
        *out = val_uint(1, (sr & m->user) ? 1 : 0);
}

// Read-modify-write of the SR: bits outside the row's mask are taken from the current SR, those
// inside it from the value.
void set_sr_bits(value_t *out, obj_node_t *node, const obj_member_t *m, value_t value)
{
    uint32_t x = (uint32_t)value_to_uint(&value, nullptr);
    value_free(&value);
    if (!have_cpu(out, node, m))
        return;
    cpu_t *cpu = cpu_of(node);
    uint16_t mask = (uint16_t)m->user;
    // A flag takes only bit 0 of the value; the CCR its low five bits.
    uint16_t bits = mask == 0xFFFF || mask == 0x1F ? (uint16_t)x : (x & 1) ? mask : 0;
    // Writing 1 to z (mask 0x04) with SR 0x2700 gives 0x2704; writing 2 there clears the flag, as
    // bit 0 of 2 is 0. Even a single-flag write runs all of cpu_set_sr, so it can also take a
    // pending interrupt that the mask lets through or cut the slice.
    cpu_set_sr(cpu, (uint16_t)((cpu_get_sr(cpu) & ~mask) | (bits & mask)));
}

// The count comes from the scheduler, not from the node, so it reads the same on a node without a
// CPU.
void get_instr_count(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, scheduler_current_instr_count());
}

void get_predecode(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(1, predecode_enabled() ? 1 : 0);
}

// The switch belongs to the predecoder and not to this CPU's record, so no CPU is needed. Only bit
// 0 counts: 3 enables it and 2 disables it.
void set_predecode(value_t *, obj_node_t *, const obj_member_t *, value_t value)
{
    uint64_t x = value_to_uint(&value, nullptr);
    value_free(&value);
    predecode_set_enabled((uint32_t)(x & 1));
}

void method_frame(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    cpu_debug_ops_t ops{};
    // Without a CPU the record stays all null and debug_frame_build is still called with it, so
    // that case is left to the callee. The arguments are passed on as they came.
    if (cpu_t *cpu = cpu_of(node))
        cpu_debug_ops_build(&ops, cpu);
    debug_frame_build(out, &ops, "machine.cpu.frame", argc, args);
}

// Width is in bytes. The meaning of user depends on the getter and setter given, so the three must
// be chosen together; hex only sets the presentation flag.
constexpr obj_member_t reg(const char *name, obj_getter_fn get, obj_setter_fn set, uint64_t user,
                           uint8_t width, uint16_t flags, const char *doc, bool hex = true)
{
    return obj_attr(name, doc, VK_UINT, width, get, set, user, flags, hex ? (uint64_t)VF_HEX : 0u);
}

// Suits only registers that can be changed by a bare store. S, the trace bits and the interrupt
// mask are reached through sr instead, because changing them must also exchange stack pointers or
// recheck interrupts.
constexpr obj_member_t word(const char *name, int n, const char *doc, uint16_t flags = 0)
{
    return reg(name, get_word, set_word, (uint64_t)n, 4, flags, doc);
}

// The bit must be a single-bit SR mask: get_sr_bits reduces it to 0 or 1, and set_sr_bits uses it
// as the mask to replace.
constexpr obj_member_t flag(const char *name, uint16_t bit, const char *doc)
{
    return reg(name, get_sr_bits, set_sr_bits, bit, 1, ADVANCED, doc, false);
}

// The number of entries is repeated as the literal 2 in the "frame" row, so the two must change
// together.
const obj_arg_t frame_args[] = {
    {.name = "addr",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_HEX,
     .doc = "Address of the first row",
     .default_doc = "the PC"},
    {.name = "count",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Number of rows",
     .default_doc = "32"},
};

// The names sp and a7 are both word 16, so a write through one shows in the other, and in
// whichever of ssp, usp or msp is selected. A null setter, as on instr_count, leaves the row
// without a write function.
constexpr obj_member_t cpu_members[] = {
    word("pc", WORD_PC, "Program counter — address of the next instruction to execute"),
    reg("sr", get_sr_bits, set_sr_bits, 0xFFFF, 2, 0,
        "Status register: the CCR in the low byte, plus the supervisor/trace bits and interrupt "
        "mask"),
    reg("ccr", get_sr_bits, set_sr_bits, 0x1F, 1, ADVANCED,
        "Condition code register — the low byte of SR (X, N, Z, V, C)"),
    reg("ssp", get_stack, set_stack, CPU_STACK_SUPERVISOR, 4, ADVANCED,
        "Supervisor stack pointer, the A7 seen in supervisor mode"),
    reg("usp", get_stack, set_stack, CPU_STACK_USER, 4, ADVANCED,
        "User stack pointer, the A7 seen in user mode"),
    reg("msp", get_stack, set_stack, CPU_STACK_MASTER, 4, ADVANCED,
        "Master stack pointer (68020+); used instead of SSP when SR's M bit is set"),
    word("vbr", WORD_VBR, "Vector base register (68010+) — where the exception vector table starts",
         ADVANCED),
    word("sp", WORD_A7,
         "Whichever stack pointer A7 currently selects, following the SR's S and M bits"),
    word("d0", WORD_D0 + 0, "Data register D0 (32-bit)"),
    word("d1", WORD_D0 + 1, "Data register D1 (32-bit)"),
    word("d2", WORD_D0 + 2, "Data register D2 (32-bit)"),
    word("d3", WORD_D0 + 3, "Data register D3 (32-bit)"),
    word("d4", WORD_D0 + 4, "Data register D4 (32-bit)"),
    word("d5", WORD_D0 + 5, "Data register D5 (32-bit)"),
    word("d6", WORD_D0 + 6, "Data register D6 (32-bit)"),
    word("d7", WORD_D0 + 7, "Data register D7 (32-bit)"),
    word("a0", WORD_A0 + 0, "Address register A0 (32-bit)"),
    word("a1", WORD_A0 + 1, "Address register A1 (32-bit)"),
    word("a2", WORD_A0 + 2, "Address register A2 (32-bit)"),
    word("a3", WORD_A0 + 3, "Address register A3 (32-bit)"),
    word("a4", WORD_A0 + 4, "Address register A4 (32-bit)"),
    word("a5", WORD_A0 + 5, "Address register A5 (32-bit)"),
    word("a6", WORD_A0 + 6, "Address register A6 (32-bit)"),
    word("a7", WORD_A0 + 7, "Address register A7 (32-bit)"),
    flag("c", 0x01, "Carry flag"),
    flag("v", 0x02, "Overflow flag"),
    flag("z", 0x04, "Zero flag"),
    flag("n", 0x08, "Negative flag"),
    flag("x", 0x10, "Extend flag — the carry out that multi-precision arithmetic carries in"),
    obj_attr("instr_count", "Instructions retired since the machine was created", VK_UINT, 8,
             get_instr_count, nullptr, 0, ADVANCED),
    reg("predecode", get_predecode, set_predecode, 0, 1, ADVANCED,
        "predecode.enabled as seen from the CPU: 1 runs the predecoded executor, 0 the switch "
        "core",
        false),
    obj_method("frame",
               "The CPU's debug frame: registers, a disassembly window and per-row translation",
               frame_args, 2, VK_MAP, method_frame, "{arch, pc, regs, rows, fpu?}"),
};

// ---- fpu --------------------------------------------------------------------

constexpr int FP_REGISTERS = 8;

// False (with the error in *out) for a node without FPU state.
bool have_fpu(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    // The instance is the FPU record itself, not the cpu_t, so a null one means there is no FPU
    // state to read.
    if (obj_data(node))
        return true;
    *out = obj_error_prefix(node, m, ": fpu not present");
    return false;
}

void get_fp(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    if (!have_fpu(out, node, m))
        return;
    // Keeps the index inside the eight-entry range before it is used on the register array; the
    // rows below pass 0-7.
    if (m->user >= FP_REGISTERS) {
        *out = obj_error_prefix(node, m, ": invalid fp register index %d", (int)m->user);
        return;
    }
    // The bytes are a copy of the fpu_reg_t as it lies in host memory, so their number and order
    // follow that struct.
    const auto *fpu = static_cast<const fpu_state_t *>(obj_data(node));
    *out = val_bytes(&fpu->fp[m->user], sizeof(fpu_reg_t));
}

void get_fpu_word(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    if (!have_fpu(out, node, m))
        return;
    uint32_t x;
    // Here the user word is a byte offset into fpu_state_t, unlike the word index of the cpu rows.
    // It is not range-checked, so it must come from offsetof on a 32-bit field.
    std::memcpy(&x, static_cast<const char *>(obj_data(node)) + m->user, sizeof x);
    *out = val_uint(4, x);
}

constexpr obj_member_t fp(const char *name, uint64_t n, const char *doc)
{
    return obj_attr(name, doc, VK_BYTES, 0, get_fp, nullptr, n);
}

constexpr obj_member_t fpu_word(const char *name, size_t offset, const char *doc)
{
    return obj_attr(name, doc, VK_UINT, 4, get_fpu_word, nullptr, offset, ADVANCED, VF_HEX);
}

// Both row helpers pass a null setter, so the FPU registers can be read but not written through
// this table.
constexpr obj_member_t fpu_members[] = {
    fp("fp0", 0, "Floating-point data register FP0 — 80-bit extended precision, as raw bytes"),
    fp("fp1", 1, "Floating-point data register FP1 — 80-bit extended precision, as raw bytes"),
    fp("fp2", 2, "Floating-point data register FP2 — 80-bit extended precision, as raw bytes"),
    fp("fp3", 3, "Floating-point data register FP3 — 80-bit extended precision, as raw bytes"),
    fp("fp4", 4, "Floating-point data register FP4 — 80-bit extended precision, as raw bytes"),
    fp("fp5", 5, "Floating-point data register FP5 — 80-bit extended precision, as raw bytes"),
    fp("fp6", 6, "Floating-point data register FP6 — 80-bit extended precision, as raw bytes"),
    fp("fp7", 7, "Floating-point data register FP7 — 80-bit extended precision, as raw bytes"),
    fpu_word("fpcr", offsetof(fpu_state_t, fpcr),
             "Floating-point control register: rounding mode, rounding precision, and the "
             "exception enables"),
    fpu_word("fpsr", offsetof(fpu_state_t, fpsr),
             "Floating-point status register: condition codes, quotient byte, and the "
             "accrued/current exception bytes"),
    fpu_word("fpiar", offsetof(fpu_state_t, fpiar),
             "Address of the last floating-point instruction that could take an exception — "
             "where a trap handler resumes"),
};

}  // namespace

// A node of this class needs a cpu_t as its instance; with a null one the register members report
// an error instead of reading. The count follows the table, so a new row needs no change here.
const obj_class_t cpu_class = {
    .name = "cpu",
    .members = cpu_members,
    .count = std::size(cpu_members),
    .doc = "The main CPU: registers and execution state",
};

// A node of this class takes the fpu_state_t directly as its instance, since the getters apply
// their indices and offsets to that pointer.
const obj_class_t fpu_class = {
    .name = "fpu",
    .members = fpu_members,
    .count = std::size(fpu_members),
    .doc = "The 68881/68882 floating-point unit registers",
};
