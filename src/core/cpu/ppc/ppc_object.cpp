// The object-tree classes of the PowerPC: `ppc` (the cpu node: registers,
// instruction count, debug frame), `ppc_mmu` (its mmu child: the inspection
// methods) and `ppc_fpu` (its fpu child). Each node carries the ppc_t as its
// instance data; a node without one answers "cpu not initialised".

#include <cstring>
#include <iterator>

#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/mmu_methods.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/cpu/ppc/ppc_mmu_debug.h"
#include "core/cpu/ppc/ppc_object.h"
#include "core/memory/memory_debug.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_frame.h"

namespace {

constexpr uint16_t ADVANCED = OBJ_CATEGORY_ADVANCED;

// Gives null for a node without instance data, so callers test the result before they use it.
ppc_t *cpu_of(obj_node_t *node)
{
    return static_cast<ppc_t *>(obj_data(node));
}

value_t no_cpu()
{
    return val_error("cpu not initialised");
}

// Register ids whose value feeds address translation: the sixteen segment registers, the IBAT and
// DBAT pairs, and SDR1 (4121). ppc_attr_set refreshes the translation state only for these, so a
// new register that affects translation has to be added here as well as in ppc_reg_field.
bool is_mmu_register(uint32_t id)
{
    return (id >= 512 && id < 528) || (id >= 768 && id < 776) || (id >= 1024 && id < 1032) ||
           id == 4121;
}

// The live forms of the clock registers while the timebase runs with the
// scheduler; the stored base values otherwise.
uint32_t live_value(ppc_t *cpu, uint32_t id, uint32_t stored)
{
    // A zero tb_num means the clocks are not being derived from the scheduler, so every id, L2CR
    // included, reads back exactly as stored.
    if (!cpu->tb_num)
        return stored;
    // Ids 4116 and 4117 have two meanings, chosen by model: the real-time clock pair on the 601,
    // the two halves of one 64-bit timebase elsewhere. A timebase of 0x0000000512345678 reads as 5
    // through 4116 and as 0x12345678 through 4117.
    const bool is601 = cpu->model == PPC_601;
    switch (id) {
    case 4116:
        return is601 ? ppc_rtcu_read(cpu) : (uint32_t)(ppc_tb_read(cpu) >> 32);
    case 4117:
        return is601 ? ppc_rtcl_read(cpu) : (uint32_t)ppc_tb_read(cpu);
    case 4118:
        return ppc_dec_read(cpu);
    case 5113: {
        // The lowest L2CR bit reads as one while an invalidation is still running, and is computed
        // here without touching the stored field. A stored 0x80000000 reads as 0x80000001 until
        // the scheduler's time reaches l2_inval_until; with no scheduler the stored value is
        // returned.
        const bool invalidating = cpu->sched && scheduler_now(cpu->sched) < cpu->l2_inval_until;
        return stored | (invalidating ? 1u : 0u);
    }
    default:
        return stored;
    }
}

// ---- Class ppc ----------------------------------------------------------------

constexpr obj_member_t reg(const char *name, uint32_t id, const char *doc)
{
    // The id travels in the member's user field, which is how one getter and one setter serve the
    // whole register table. An id given here must also be known to ppc_reg_field, or reads and
    // writes answer "bad register id".
    return obj_attr(name, doc, VK_UINT, 4, ppc_attr_get, ppc_attr_set, id, 0, VF_HEX);
}

// These string lists carry no count, so the closing nullptr marks the end and must stay last.
const char *const frame_examples[] = {"machine.cpu.frame", "machine.cpu.frame 0xfff00100 16",
                                      nullptr};

// Two names may share an id: rtcu and tbu are both 4116, rtcl and tbl both 4117, so each pair
// reads and writes one field under either name.
constexpr obj_member_t ppc_members[] = {
    reg("pc", 0, "Program counter — address of the next instruction to execute"),
    reg("msr", 1,
        "Machine state register: privilege level, interrupt enables, and the MMU translation bits"),
    reg("cr", 2,
        "Condition register — eight 4-bit fields the compare and record-form instructions set"),
    reg("xer", 4097, "Fixed-point exception register: summary overflow, overflow and carry"),
    reg("lr", 4104, "Link register — the return address a branch-and-link leaves behind"),
    reg("ctr", 4105, "Count register, used as a loop counter and as an indirect branch target"),
    reg("mq", 4096, "MQ register — a 601-only holding register for multiply, divide and shift"),
    reg("srr0", 4122,
        "Save/restore register 0 — the PC an exception interrupted, where rfi returns to"),
    reg("srr1", 4123,
        "Save/restore register 1 — the MSR an exception interrupted, plus its status bits"),
    reg("dec", 4118,
        "Decrementer — counts down and raises a decrementer exception when it passes zero"),
    reg("rtcu", 4116, "Real-time clock, upper half (601); the timebase upper half on the 604"),
    reg("rtcl", 4117, "Real-time clock, lower half (601); the timebase lower half on the 604"),
    reg("sdr1", 4121, "Page-table base address and size — where hashed address translation looks"),
    reg("fpscr", 3,
        "Floating-point status and control: rounding mode, exception enables and sticky flags"),
    reg("dar", 4115,
        "Data address register — the effective address that caused the last data storage exception"),
    reg("dsisr", 4114, "Data storage interrupt status — why that access faulted"),
    reg("pvr", 4383, "Processor version register — the model and revision the firmware keys on"),
    reg("hid0", 5104,
        "Hardware implementation register 0 — cache enables, power modes and branch-prediction controls"),
    reg("hid1", 5105,
        "Hardware implementation register 1 — 601 debug modes; on the 750 the read-only PLL configuration"),
    reg("l2cr", 5113,
        "L2 cache control register (750) — backside L2 size, clock ratio, enable and invalidate"),
    reg("r0", 256, "General-purpose register r0 (32-bit)"),
    reg("r1", 257, "General-purpose register r1 (32-bit)"),
    reg("r2", 258, "General-purpose register r2 (32-bit)"),
    reg("r3", 259, "General-purpose register r3 (32-bit)"),
    reg("r4", 260, "General-purpose register r4 (32-bit)"),
    reg("r5", 261, "General-purpose register r5 (32-bit)"),
    reg("r6", 262, "General-purpose register r6 (32-bit)"),
    reg("r7", 263, "General-purpose register r7 (32-bit)"),
    reg("r8", 264, "General-purpose register r8 (32-bit)"),
    reg("r9", 265, "General-purpose register r9 (32-bit)"),
    reg("r10", 266, "General-purpose register r10 (32-bit)"),
    reg("r11", 267, "General-purpose register r11 (32-bit)"),
    reg("r12", 268, "General-purpose register r12 (32-bit)"),
    reg("r13", 269, "General-purpose register r13 (32-bit)"),
    reg("r14", 270, "General-purpose register r14 (32-bit)"),
    reg("r15", 271, "General-purpose register r15 (32-bit)"),
    reg("r16", 272, "General-purpose register r16 (32-bit)"),
    reg("r17", 273, "General-purpose register r17 (32-bit)"),
    reg("r18", 274, "General-purpose register r18 (32-bit)"),
    reg("r19", 275, "General-purpose register r19 (32-bit)"),
    reg("r20", 276, "General-purpose register r20 (32-bit)"),
    reg("r21", 277, "General-purpose register r21 (32-bit)"),
    reg("r22", 278, "General-purpose register r22 (32-bit)"),
    reg("r23", 279, "General-purpose register r23 (32-bit)"),
    reg("r24", 280, "General-purpose register r24 (32-bit)"),
    reg("r25", 281, "General-purpose register r25 (32-bit)"),
    reg("r26", 282, "General-purpose register r26 (32-bit)"),
    reg("r27", 283, "General-purpose register r27 (32-bit)"),
    reg("r28", 284, "General-purpose register r28 (32-bit)"),
    reg("r29", 285, "General-purpose register r29 (32-bit)"),
    reg("r30", 286, "General-purpose register r30 (32-bit)"),
    reg("r31", 287, "General-purpose register r31 (32-bit)"),
    reg("sr0", 512, "Segment register 0 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr1", 513, "Segment register 1 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr2", 514, "Segment register 2 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr3", 515, "Segment register 3 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr4", 516, "Segment register 4 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr5", 517, "Segment register 5 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr6", 518, "Segment register 6 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr7", 519, "Segment register 7 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr8", 520, "Segment register 8 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr9", 521, "Segment register 9 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr10", 522, "Segment register 10 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr11", 523, "Segment register 11 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr12", 524, "Segment register 12 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr13", 525, "Segment register 13 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr14", 526, "Segment register 14 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("sr15", 527, "Segment register 15 — maps effective address bits 0-3 to a 24-bit VSID"),
    reg("bat0u", 768, "IBAT 0 upper — block effective address, length and valid bits"),
    reg("bat0l", 769, "IBAT 0 lower — block physical address and protection bits"),
    reg("bat1u", 770, "IBAT 1 upper — block effective address, length and valid bits"),
    reg("bat1l", 771, "IBAT 1 lower — block physical address and protection bits"),
    reg("bat2u", 772, "IBAT 2 upper — block effective address, length and valid bits"),
    reg("bat2l", 773, "IBAT 2 lower — block physical address and protection bits"),
    reg("bat3u", 774, "IBAT 3 upper — block effective address, length and valid bits"),
    reg("bat3l", 775, "IBAT 3 lower — block physical address and protection bits"),
    reg("dbat0u", 1024, "DBAT 0 upper — block effective address, length and valid bits"),
    reg("dbat0l", 1025, "DBAT 0 lower — block physical address and protection bits"),
    reg("dbat1u", 1026, "DBAT 1 upper — block effective address, length and valid bits"),
    reg("dbat1l", 1027, "DBAT 1 lower — block physical address and protection bits"),
    reg("dbat2u", 1028, "DBAT 2 upper — block effective address, length and valid bits"),
    reg("dbat2l", 1029, "DBAT 2 lower — block physical address and protection bits"),
    reg("dbat3u", 1030, "DBAT 3 upper — block effective address, length and valid bits"),
    reg("dbat3l", 1031, "DBAT 3 lower — block physical address and protection bits"),
    reg("tbu", 4116, "Timebase upper half (604); the same storage as rtcu"),
    reg("tbl", 4117, "Timebase lower half (604); the same storage as rtcl"),
    obj_attr("instr_count",
             "Instructions retired since the machine was created (the same count "
             "machine.cpu.instr_count gives on 68K)",
             VK_UINT, 8, ppc_attr_instr_count, nullptr, 0, ADVANCED),
    obj_method("frame",
               "The CPU's debug frame: registers, a disassembly window and per-row translation",
               debug_frame_args, 3, VK_MAP, ppc_method_frame, "{arch, pc, regs, rows, fpu?}",
               frame_examples),
};
// Stops the build when a row is lost or added by accident: 86 register rows plus instr_count and
// frame. Change the number together with the table.
static_assert(std::size(ppc_members) == 88);

// ---- Class ppc_mmu --------------------------------------------------------------

const char *const translate_examples[] = {"machine.cpu.mmu.translate 0x5fff8000", nullptr};
const char *const walk_examples[] = {"machine.cpu.mmu.walk 0x5fff8000",
                                     "machine.cpu.mmu.walk 0x2000 supervisor=false", nullptr};
const char *const map_examples[] = {"machine.cpu.mmu.map",
                                    "machine.cpu.mmu.map 0 0x10000000 supervisor=false", nullptr};
const char *const descriptor_examples[] = {"machine.cpu.mmu.descriptor 0x00F00000 8", nullptr};
const char *const peek_examples[] = {"machine.cpu.mmu.peek 0x5fff8000",
                                     "machine.cpu.mmu.peek 0x3000 2 physical", nullptr};

const char *const pte_formats[] = {"pte", nullptr};
const char *const peek_spaces[] = {"logical", "physical", nullptr};

// The length of this array is repeated as a literal 3 in ppc_mmu_members, so adding or removing an
// argument means changing both places. The same holds for peek_args.
const obj_arg_t descriptor_args[] = {
    {.name = "addr",
     .kind = VK_UINT,
     .width = 4,
     .presentation = VF_HEX,
     .doc = "physical address of the first entry"},
    {.name = "count",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "how many consecutive entries (8 = one PTE group; at most 256)",
     .default_doc = "1"},
    {.name = "format",
     .kind = VK_ENUM,
     .flags = OBJ_ARG_OPTIONAL,
     .enum_values = pte_formats,
     .doc = "\"pte\", the one PowerPC entry layout (accepted for the uniform signature)",
     .default_doc = "\"pte\""},
};

const obj_arg_t peek_args[] = {
    {.name = "addr",
     .kind = VK_UINT,
     .width = 4,
     .presentation = VF_HEX,
     .doc = "effective (logical) address"},
    {.name = "size",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "1, 2 or 4 bytes",
     .default_doc = "4"},
    {.name = "space",
     .kind = VK_ENUM,
     .flags = OBJ_ARG_OPTIONAL,
     .enum_values = peek_spaces,
     .doc = "\"logical\" or \"physical\"",
     .default_doc = "\"logical\""},
};

// The second number in each row is the argument count for the array named just before it.
// translate and walk share one argument array, since both ask about a single address and differ
// only in whether the steps are reported.
constexpr obj_member_t ppc_mmu_members[] = {
    obj_method("translate", MMU_INSPECT_TRANSLATE_DOC, mmu_inspect_translate_args, 3, VK_MAP,
               ppc_mmu_method_translate, "{phys, valid, via, access}", translate_examples),
    obj_method("walk",
               "Translate an address and show every step: segment register, BATs, each PTE "
               "group searched",
               mmu_inspect_translate_args, 3, VK_MAP, ppc_mmu_method_walk,
               "{phys, valid, via, access, steps: [{step, outcome, ...}]}", walk_examples),
    obj_method("map", MMU_INSPECT_MAP_DOC, mmu_inspect_map_args, 5, VK_LIST, ppc_mmu_method_map,
               "[{start, size, phys, via, access}]", map_examples),
    obj_method("descriptor", "Decode raw page-table entries at a physical address", descriptor_args,
               3, VK_LIST, ppc_mmu_method_descriptor,
               "[{addr, desc, desc_lo, type, vsid, h, api, phys, r, c, wimg, pp, ea?}]",
               descriptor_examples),
    obj_method("peek",
               "Read memory, logical (through the translation) or physical; side-effect-free",
               peek_args, 3, VK_UINT, ppc_mmu_method_peek, nullptr, peek_examples),
};

// ---- Class ppc_fpu ---------------------------------------------------------------

constexpr obj_member_t fpr(const char *name, uint32_t id, const char *doc)
{
    // Ids 0 to 31 are the register number itself and the value is 8 bytes wide. These ids are
    // separate from those of the ppc class, where 0 to 3 mean pc, msr, cr and fpscr.
    return obj_attr(name, doc, VK_UINT, 8, ppc_fpu_attr_get, ppc_fpu_attr_set, id, 0, VF_HEX);
}

constexpr obj_member_t ppc_fpu_members[] = {
    obj_attr("fpscr", "Floating-point status and control register, as the FPU node sees it",
             VK_UINT, 4, ppc_fpu_attr_get, ppc_fpu_attr_set, 32, 0, VF_HEX),
    fpr("fpr0", 0, "Floating-point register fpr0 — the raw 64-bit double"),
    fpr("fpr1", 1, "Floating-point register fpr1 — the raw 64-bit double"),
    fpr("fpr2", 2, "Floating-point register fpr2 — the raw 64-bit double"),
    fpr("fpr3", 3, "Floating-point register fpr3 — the raw 64-bit double"),
    fpr("fpr4", 4, "Floating-point register fpr4 — the raw 64-bit double"),
    fpr("fpr5", 5, "Floating-point register fpr5 — the raw 64-bit double"),
    fpr("fpr6", 6, "Floating-point register fpr6 — the raw 64-bit double"),
    fpr("fpr7", 7, "Floating-point register fpr7 — the raw 64-bit double"),
    fpr("fpr8", 8, "Floating-point register fpr8 — the raw 64-bit double"),
    fpr("fpr9", 9, "Floating-point register fpr9 — the raw 64-bit double"),
    fpr("fpr10", 10, "Floating-point register fpr10 — the raw 64-bit double"),
    fpr("fpr11", 11, "Floating-point register fpr11 — the raw 64-bit double"),
    fpr("fpr12", 12, "Floating-point register fpr12 — the raw 64-bit double"),
    fpr("fpr13", 13, "Floating-point register fpr13 — the raw 64-bit double"),
    fpr("fpr14", 14, "Floating-point register fpr14 — the raw 64-bit double"),
    fpr("fpr15", 15, "Floating-point register fpr15 — the raw 64-bit double"),
    fpr("fpr16", 16, "Floating-point register fpr16 — the raw 64-bit double"),
    fpr("fpr17", 17, "Floating-point register fpr17 — the raw 64-bit double"),
    fpr("fpr18", 18, "Floating-point register fpr18 — the raw 64-bit double"),
    fpr("fpr19", 19, "Floating-point register fpr19 — the raw 64-bit double"),
    fpr("fpr20", 20, "Floating-point register fpr20 — the raw 64-bit double"),
    fpr("fpr21", 21, "Floating-point register fpr21 — the raw 64-bit double"),
    fpr("fpr22", 22, "Floating-point register fpr22 — the raw 64-bit double"),
    fpr("fpr23", 23, "Floating-point register fpr23 — the raw 64-bit double"),
    fpr("fpr24", 24, "Floating-point register fpr24 — the raw 64-bit double"),
    fpr("fpr25", 25, "Floating-point register fpr25 — the raw 64-bit double"),
    fpr("fpr26", 26, "Floating-point register fpr26 — the raw 64-bit double"),
    fpr("fpr27", 27, "Floating-point register fpr27 — the raw 64-bit double"),
    fpr("fpr28", 28, "Floating-point register fpr28 — the raw 64-bit double"),
    fpr("fpr29", 29, "Floating-point register fpr29 — the raw 64-bit double"),
    fpr("fpr30", 30, "Floating-point register fpr30 — the raw 64-bit double"),
    fpr("fpr31", 31, "Floating-point register fpr31 — the raw 64-bit double"),
};

constexpr uint32_t FPSCR_FEX = 0x40000000;
constexpr uint32_t FPSCR_VX = 0x20000000;
// The individual invalid-operation causes, any one of which sets the VX summary.
constexpr uint32_t FPSCR_VX_BITS = 0x01F80700;

// The summary bits the FPSCR holds for the exception and enable bits.
uint32_t fpscr_with_summaries(uint32_t value)
{
    // FEX and VX are results, not inputs, so whatever the caller wrote there is dropped first.
    // Writing 0x60000000 with no cause or enable bits therefore stores 0.
    value &= ~(FPSCR_FEX | FPSCR_VX);
    // VX has to be settled before the loop, because it is itself the exception bit of the first
    // pair. For 0x00080080 the cause bit sets VX, then VX with enable 0x80 sets FEX, giving
    // 0x60080080.
    if (value & FPSCR_VX_BITS)
        value |= FPSCR_VX;
    // Each exception bit with the enable bit that lets it count towards FEX: invalid operation,
    // overflow, underflow, zero divide and inexact, in that order.
    static constexpr struct {
        uint32_t exception, enable;
    } pairs[] = {{FPSCR_VX, 0x80},
                 {0x10000000, 0x40},
                 {0x08000000, 0x20},
                 {0x04000000, 0x10},
                 {0x02000000, 0x08}};
    // Both bits of the same pair must be set. 0x04000010 becomes 0x44000010, while 0x04000008 is
    // left alone because its enable belongs to another exception.
    for (const auto &p : pairs)
        if ((value & p.exception) && (value & p.enable))
            value |= FPSCR_FEX;
    return value;
}

}  // namespace

const obj_class_t ppc_class = {.name = "ppc",
                               .members = ppc_members,
                               .count = std::size(ppc_members),
                               .doc = "The main CPU (PowerPC): registers and execution state"};
const obj_class_t ppc_mmu_class = {
    .name = "ppc_mmu",
    .members = ppc_mmu_members,
    .count = std::size(ppc_mmu_members),
    .doc = "The PowerPC MMU: translate, walk, map, descriptor and peek over the BATs, segments "
           "and page table"};
const obj_class_t ppc_fpu_class = {.name = "ppc_fpu",
                                   .members = ppc_fpu_members,
                                   .count = std::size(ppc_fpu_members),
                                   .doc = "The PowerPC floating-point registers and FPSCR"};

// Maps a register id to its storage in the ppc_t, or to nullptr for an unknown id. General
// registers start at 256, segment registers at 512, IBATs at 768 and DBATs at 1024;
// special-purpose registers sit at 4096 plus their architectural number, so LR, which is SPR 8, is
// 4104. The pointer leads to the raw stored value: clock reads still need live_value, and writes
// to MSR or translation registers still need the follow-up work in ppc_attr_set.
uint32_t *ppc_reg_field(ppc_t *cpu, uint32_t id)
{
    switch (id) {
    case 0:
        return &cpu->pc;
    case 1:
        return &cpu->msr;
    case 2:
        return &cpu->cr;
    case 3:
        return &cpu->fpscr;
    case 4096:
        return &cpu->mq;
    case 4097:
        return &cpu->xer;
    case 4104:
        return &cpu->lr;
    case 4105:
        return &cpu->ctr;
    case 4114:
        return &cpu->dsisr;
    case 4115:
        return &cpu->dar;
    case 4116:
        return &cpu->tbu;
    case 4117:
        return &cpu->tbl;
    case 4118:
        return &cpu->dec;
    case 4121:
        return &cpu->sdr1;
    case 4122:
        return &cpu->srr0;
    case 4123:
        return &cpu->srr1;
    case 4383:
        return &cpu->pvr;
    case 5104:
        return &cpu->hid0;
    case 5105:
        return &cpu->hid1;
    case 5113:
        return &cpu->l2cr;
    }
    if (id >= 256 && id < 288)
        return &cpu->gpr[id - 256];
    if (id >= 512 && id < 528)
        return &cpu->sr[id - 512];
    // Upper and lower halves alternate, even ids being upper. Id 771 is odd and (771 - 768) / 2 is
    // 1, so it selects ibatl[1], the row named bat1l.
    if (id >= 768 && id < 776)
        return (id & 1) ? &cpu->ibatl[(id - 768) / 2] : &cpu->ibatu[(id - 768) / 2];
    if (id >= 1024 && id < 1032)
        return (id & 1) ? &cpu->dbatl[(id - 1024) / 2] : &cpu->dbatu[(id - 1024) / 2];
    return nullptr;
}

// Finds the stored field by the member's id, then passes it through live_value, so a running clock
// shows its present reading rather than its base. Reading changes no register.
void ppc_attr_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    const uint32_t id = (uint32_t)member->user;
    const uint32_t *field = ppc_reg_field(cpu, id);
    if (!field) {
        *out = val_error("bad register id");
        return;
    }
    *out = val_uint(4, live_value(cpu, id, *field));
}

// Stores the new value first and then repairs whatever depends on it. Only MSR and the translation
// registers need such work; all other registers are plain stores.
void ppc_attr_set(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value)
{
    const uint32_t x = (uint32_t)value_to_uint(&value, nullptr);
    // The setter has to release the value, and does so before the checks so that the error returns
    // do not leak it. Only the integer copy x is used from here on.
    value_free(&value);
    ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    const uint32_t id = (uint32_t)member->user;
    uint32_t *field = ppc_reg_field(cpu, id);
    if (!field) {
        *out = val_error("bad register id");
        return;
    }
    *field = x;
    if (id == 1) {
        // Replaces the raw store above with just the bits kept for this model: writing 0xFFFFFFFF
        // leaves 0xFD70 on the 601 and 0x5FF77 on the others.
        cpu->msr = x & (cpu->model == PPC_601 ? 0xFD70u : 0x5FF77u);
        // Runs after the masked MSR is in place, since the choice of data tables has to reflect
        // the new value and not the old one.
        ppc_select_data_tables(cpu);
    } else if (is_mmu_register(id)) {
        // The field already holds the new value when these calls run, which they rely on to
        // replace state worked out from the old mapping. Without them, execution could go on using
        // translations made before the write.
        ppc_update_t_segments(cpu);
        ppc_mmu_flush();
        ppc_ibat_sync(cpu);
    }
    *out = val_none();
}

// Needs neither node nor member: the count comes from the scheduler, so it is answered even when
// the node has no cpu.
void ppc_attr_instr_count(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, scheduler_current_instr_count());
}

// Without a cpu the operations table stays zeroed and still goes to debug_frame_build, which
// writes the reply in both cases. Unlike the other methods, this one does not return the no_cpu
// error itself.
void ppc_method_frame(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    cpu_debug_ops_t ops{};
    if (ppc_t *cpu = cpu_of(node))
        ppc_debug_ops_build(&ops, cpu);
    debug_frame_build(out, &ops, "machine.cpu.frame", argc, args);
}

// Adapts the generic MMU inspection callback to ppc_mmu_inspect. Both flags change sense on the
// way: fetch becomes data_side and supervisor becomes pr, each negated. A supervisor data access
// (supervisor true, fetch false) arrives as data_side true and pr false.
void ppc_mmu_lookup_cb(void *cpu, uint32_t address, bool supervisor, bool fetch, mmu_lookup_t *out,
                       mmu_walk_trace_t *trace)
{
    ppc_mmu_inspect(static_cast<ppc_t *>(cpu), address, !fetch, !supervisor, out, trace);
}

void ppc_mmu_method_translate(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                              value_t *args)
{
    ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    // Hands over the current privilege level, true for supervisor when MSR[PR] is clear, together
    // with the caller's arguments.
    mmu_inspect_translate(out, ppc_mmu_lookup_cb, cpu, !(cpu->msr & PPC_MSR_PR), argc, args);
}

void ppc_mmu_method_walk(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                         value_t *args)
{
    ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    // Uses the same callback and privilege as translate, so both give the same answer for an
    // address; here the callback is also given a trace to fill.
    mmu_inspect_walk(out, ppc_mmu_lookup_cb, cpu, !(cpu->msr & PPC_MSR_PR), argc, args);
}

void ppc_mmu_method_map(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                        value_t *args)
{
    ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    // The limit is one past the last 32-bit address, 4 GB, which needs a 64-bit constant. The 12
    // is the log2 of the 4 KB page, the smallest run ppc_mmu_inspect starts from.
    mmu_inspect_map(out, ppc_mmu_lookup_cb, cpu, !(cpu->msr & PPC_MSR_PR), 0x100000000ull, 12, argc,
                    args);
}

// Decodes memory as page-table entries of two 32-bit words, whether or not the address lies in the
// table SDR1 points to. The cpu is needed only for its segment registers, which turn an entry back
// into an effective address.
void ppc_mmu_method_descriptor(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                               value_t *args)
{
    ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    // Entries are 8 bytes long and aligned, so an address inside one is rounded down to its start:
    // 0x00F00005 becomes 0x00F00000.
    const uint32_t first = (argc > 0 ? (uint32_t)value_to_uint(&args[0], nullptr) : 0) & ~7u;
    const uint32_t count = mmu_inspect_descriptor_count(argc, args);
    value_t *items = nullptr;
    size_t n = 0, capacity = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t address = first + 8 * i;
        // Peeks take the address as physical, with no translation in between. The first word holds
        // the valid bit, VSID, hash flag and abbreviated page index; the second holds the physical
        // page and its attributes.
        const uint32_t w0 = memory_peek_32(address), w1 = memory_peek_32(address + 4);
        value_map_builder_t *map = value_map_builder_new();
        mmu_result_set_hex(map, "addr", address);
        mmu_result_set_hex(map, "desc", w0);
        mmu_result_set_hex(map, "desc_lo", w1);
        const bool valid = w0 & 0x80000000;
        value_map_builder_put(map, "type", val_str(valid ? "page" : "invalid"));
        // The raw words are reported for every entry, but an invalid one gets no decoded fields,
        // as its remaining bits have no defined meaning.
        if (valid) {
            const uint32_t vsid = (w0 >> 7) & 0xFFFFFF;
            const bool h = w0 & 0x40;
            mmu_result_set_hex(map, "vsid", vsid);
            mmu_result_set_bool(map, "h", h);
            value_map_builder_put(map, "api", val_uint(4, w0 & 0x3F));
            // The low 12 bits of this word are status and protection, so they are masked off to
            // leave the base of the 4 KB page.
            mmu_result_set_hex(map, "phys", w1 & 0xFFFFF000);
            mmu_result_set_bool(map, "r", w1 & 0x100);
            mmu_result_set_bool(map, "c", w1 & 0x80);
            value_map_builder_put(map, "wimg", val_uint(4, (w1 >> 3) & 0xF));
            value_map_builder_put(map, "pp", val_uint(4, w1 & 3));
            // Looks for a segment register through which this entry could be reached. The first
            // match wins, so when several segments share a VSID only the lowest effective address
            // is given; when none matches, ea is left out.
            for (uint32_t s = 0; s < 16; s++) {
                // Direct-store segments are passed over because they hold no VSID, and their low
                // bits could match one by chance.
                if ((cpu->sr[s] & 0x80000000) || (cpu->sr[s] & 0xFFFFFF) != vsid)
                    continue;
                // Undoes the hash. The entry's group number holds the low ten bits of VSID xor
                // page index, so xoring with the VSID again leaves the page index; the secondary
                // hash is the complement, hence the extra inversion when h is set. An entry at
                // 0x00F05980 with first word 0x80009182 has group bits 0x166 and VSID 0x123, which
                // gives 0x045.
                const uint32_t index = ((address >> 6) ^ (w0 >> 7) ^ (h ? 0xFFFFFFFFu : 0)) & 0x3FF;
                // Joins segment, abbreviated page index and recovered index. With segment 3, index
                // field 2 and 0x045 this makes 0x30845000. The two page-index parts do not
                // overlap: six bits from bit 22 up, ten from bit 12.
                mmu_result_set_hex(map, "ea", s << 28 | (w0 & 0x3F) << 22 | index << 12);
                break;
            }
        }
        // Finishing the builder yields an entry owned by this loop until the append succeeds. If
        // the append fails, the entry is freed and the loop goes on, so the list may come back
        // shorter than count.
        value_t entry = value_map_builder_finish(map);
        if (!value_list_append(&items, &n, &capacity, entry))
            value_free(&entry);
    }
    *out = val_list(items, n);
}

// Reads size bytes for the peek method. On failure it sets status and leaves out untouched; on
// success it writes out and leaves status alone, so the caller has to prepare status beforehand.
void ppc_mmu_peek_read(value_t *status, void *context, uint32_t address, int size, bool physical,
                       uint32_t *out)
{
    ppc_t *cpu = static_cast<ppc_t *>(context);
    uint32_t bits = 0;
    // Each byte is translated on its own because neighbouring pages may map to unrelated physical
    // ones. A 4-byte read at 0x2FFE takes two bytes from one page and two from the next.
    for (int i = 0; i < size; i++) {
        uint32_t byte_address = address + (uint32_t)i;
        if (!physical) {
            bool valid = false;
            // Translates as a data access at the current privilege. Memory that only the
            // supervisor may reach is still read in user state, because ppc_mmu_inspect retries a
            // protection refusal.
            byte_address = ppc_debug_translate(cpu, byte_address, true, &valid);
            if (!valid) {
                *status = val_error("peek: no translation for $%08X", address + (uint32_t)i);
                return;
            }
        }
        // Builds the value in big-endian order, the lowest address ending up most significant:
        // bytes 12 34 56 78 give 0x12345678. The result is 32 bits wide, so a size above 4 would
        // push the first bytes out.
        bits = bits << 8 | memory_peek_8(byte_address);
    }
    *out = bits;
}

void ppc_mmu_method_peek(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                         value_t *args)
{
    ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    // The cpu is passed as the opaque context that ppc_mmu_peek_read casts back to ppc_t, so the
    // two have to agree on the type.
    mmu_inspect_peek(out, ppc_mmu_peek_read, cpu, argc, args);
}

void ppc_fpu_attr_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    // Id 32 is the FPSCR, returned as 4 bytes; the others are register numbers, and the mask keeps
    // the index within the 32 registers. Registers come back as raw bits, not converted to a
    // number, so 1.0 reads as 0x3FF0000000000000.
    const uint32_t id = (uint32_t)member->user;
    *out = id == 32 ? val_uint(4, cpu->fpscr) : val_uint(8, cpu->fpr[id & 31]);
}

void ppc_fpu_attr_set(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value)
{
    // Taken as 64 bits so that a whole double survives; only the FPSCR path narrows it. As in
    // ppc_attr_set, the value is released before the cpu check so that the error return does not
    // leak it.
    const uint64_t x = value_to_uint(&value, nullptr);
    value_free(&value);
    ppc_t *cpu = cpu_of(node);
    if (!cpu) {
        *out = no_cpu();
        return;
    }
    const uint32_t id = (uint32_t)member->user;
    // The FPSCR has its summary bits recomputed, so a read may differ from what was written:
    // storing 0x04000010 reads back as 0x44000010. Floating-point registers take the bits
    // unchanged.
    if (id == 32)
        cpu->fpscr = fpscr_with_summaries((uint32_t)x);
    else
        cpu->fpr[id & 31] = x;
    *out = val_none();
}
