// PowerPC integer and floating-point loads and stores. Aligned big-endian
// accesses to a page the current table maps go straight to host memory;
// everything else goes through the access check and the slow paths.

#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_helpers.h"
#include "core/cpu/ppc/ppc_interp_ops.h"
#include "core/cpu/ppc/ppc_predecode.h"
#include "core/memory/memory_access.h"

namespace {

// How an instruction forms its effective address.
enum ea_form_t {
    EA_D,   // (rA|0) + d
    EA_DU,  // rA + d, rA updated
    EA_X,   // (rA|0) + rB
    EA_XU,  // rA + rB, rA updated
};

template <ea_form_t FORM>
uint32_t effective(const ppc_t *cpu, uint32_t w)
{
    // Update forms use the register even when the rA field is 0; the other forms take the value
    // zero for that field.
    uint32_t base = (FORM == EA_DU || FORM == EA_XU || ppc_ra(w)) ? cpu->gpr[ppc_ra(w)] : 0;
    // The displacement is signed, so 0xFFFC addresses four bytes below the base. The sum wraps
    // modulo 2^32.
    if (FORM == EA_D || FORM == EA_DU)
        return base + (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
    return base + cpu->gpr[(w >> 11) & 31];
}

template <ea_form_t FORM>
void update(ppc_t *cpu, uint32_t w, uint32_t ea)
{
    // Callers run this only after the access has succeeded. An instruction that raised an
    // exception must leave rA alone, or running it again would apply the offset twice. An rA field
    // of 0 leaves r0 unchanged.
    if ((FORM == EA_DU || FORM == EA_XU) && ppc_ra(w))
        cpu->gpr[ppc_ra(w)] = ea;
}

// How a loaded value becomes rD.
enum extend_t { ZERO, SIGN, SWAP };

// The load path: form the address, access memory, update rA, adjust the value, write rD. ppc_load
// delivers the value zero-extended, so EXT only has to handle sign extension and byte reversal.
template <typename T, ea_form_t FORM, extend_t EXT = ZERO>
void op_load(ppc_t *cpu, uint32_t w)
{
    uint32_t ea = effective<FORM>(cpu, w);
    uint32_t v;
    // The exception is already raised at this point; returning leaves both rA and rD untouched.
    if (!ppc_load<T>(cpu, w, ea, &v))
        return;
    // Comes before the write of rD, so that the loaded value wins if both fields name the same
    // register.
    update<FORM>(cpu, w, ea);
    // The extension is from 16 bits whatever T is, so SIGN belongs with halfword loads only.
    if (EXT == SIGN)
        v = (uint32_t)(int32_t)(int16_t)v;
    else if (EXT == SWAP)
        v = sizeof(T) == 2 ? __builtin_bswap16((uint16_t)v) : __builtin_bswap32(v);
    cpu->gpr[ppc_rd(w)] = v;
}

template <typename T, ea_form_t FORM, bool SWAPPED = false>
void op_store(ppc_t *cpu, uint32_t w)
{
    uint32_t ea = effective<FORM>(cpu, w);
    // Read before the update, so a store with update whose source is also its base, such as a
    // stack push, writes the old register value.
    uint32_t v = cpu->gpr[ppc_rd(w)];
    if (SWAPPED)
        v = sizeof(T) == 2 ? __builtin_bswap16((uint16_t)v) : __builtin_bswap32(v);
    // rA moves only when the store went through.
    if (ppc_store<T>(cpu, w, ea, v))
        update<FORM>(cpu, w, ea);
}

void op_lwarx(ppc_t *cpu, uint32_t w)
{
    uint32_t ea = effective<EA_X>(cpu, w);
    // The check gets a copy because it may rewrite the address; ea is kept for the reservation.
    uint32_t a = ea;
    uint64_t v = 0;
    int r = ppc_access_check(cpu, w, &a, 4, false, &v);
    // A negative result means an exception was raised, so no reservation is made and rD is
    // unchanged.
    if (r < 0)
        return;
    cpu->reserve = 1;
    // Records the effective address, not the adjusted one in a.
    cpu->reserve_addr = ea;
    // A positive result means the check has already fetched the value into v; zero leaves the read
    // to be done here at the adjusted address.
    cpu->gpr[ppc_rd(w)] = r > 0 ? (uint32_t)v : memory_cpu_read_32(a);
}

// ---- Floating point ------------------------------------------------------------

template <ea_form_t FORM>
void op_lfs(ppc_t *cpu, uint32_t w)
{
    uint32_t ea = effective<FORM>(cpu, w);
    uint32_t v;
    if (!ppc_load<uint32_t>(cpu, w, ea, &v))
        return;
    update<FORM>(cpu, w, ea);
    // Floating-point registers hold the 64-bit double pattern, so a single is widened on load and
    // narrowed again by op_stfs.
    cpu->fpr[ppc_rd(w)] = ppc_single_to_double(v);
}

template <ea_form_t FORM>
void op_lfd(ppc_t *cpu, uint32_t w)
{
    uint32_t ea = effective<FORM>(cpu, w);
    uint64_t v = 0;
    if (!ppc_load_double(cpu, w, ea, &v))
        return;
    update<FORM>(cpu, w, ea);
    // The 64 bits are copied as they are, without a conversion that could alter a NaN.
    cpu->fpr[ppc_rd(w)] = v;
}

template <ea_form_t FORM>
void op_stfs(ppc_t *cpu, uint32_t w)
{
    uint32_t ea = effective<FORM>(cpu, w);
    // The narrowing happens before the access, on the register's bit pattern; the register itself
    // isn't changed.
    if (ppc_store<uint32_t>(cpu, w, ea, ppc_double_to_single(cpu->fpr[ppc_rd(w)])))
        update<FORM>(cpu, w, ea);
}

template <ea_form_t FORM>
void op_stfd(ppc_t *cpu, uint32_t w)
{
    uint32_t ea = effective<FORM>(cpu, w);
    if (ppc_store_double(cpu, w, ea, cpu->fpr[ppc_rd(w)]))
        update<FORM>(cpu, w, ea);
}

void op_stfiwx(ppc_t *cpu, uint32_t w)
{
    // Stores the low word of the register pattern without conversion. There is no update form, so
    // the result of ppc_store isn't needed.
    ppc_store<uint32_t>(cpu, w, effective<EA_X>(cpu, w), (uint32_t)cpu->fpr[ppc_rd(w)]);
}

// A floating-point load or store behind its MSR[FP] gate.
template <ppc_op_fn FN>
void fp_gated(ppc_t *cpu, uint32_t w)
{
    // The gate is built into the body because a handler obtained from ppc_fp_memory_body is called
    // without the table's gates. It comes before any memory access, so with floating point off
    // neither memory nor rA changes.
    if (ppc_fp_enabled(cpu))
        FN(cpu, w);
}

// stfiwx behind its gates in ppc_execute's order: the model (not on the
// 601), then MSR[FP]. Rc = 1 never gets this body's id.
void stfiwx_gated(ppc_t *cpu, uint32_t w)
{
    // The model test comes first, so on the 601 the word is illegal even when floating point is
    // switched off.
    if (cpu->model == PPC_601)
        ppc_illegal(cpu, w);
    else if (ppc_fp_enabled(cpu))
        op_stfiwx(cpu, w);
}

constexpr uint16_t RC0 = PPC_G_RC0;
constexpr uint16_t FP = PPC_G_FP;

// Displacement forms have no Rc gate, since bit 0 of their word is part of the displacement. The
// indexed forms under primary 31 require Rc = 0, except stwcx., which requires 1.
constexpr ppc_op_t OPS[] = {
    {32, 0, 0, op_load<uint32_t, EA_D>},
    {33, 0, 0, op_load<uint32_t, EA_DU>},
    {34, 0, 0, op_load<uint8_t, EA_D>},
    {35, 0, 0, op_load<uint8_t, EA_DU>},
    {36, 0, 0, op_store<uint32_t, EA_D>},
    {37, 0, 0, op_store<uint32_t, EA_DU>},
    {38, 0, 0, op_store<uint8_t, EA_D>},
    {39, 0, 0, op_store<uint8_t, EA_DU>},
    {40, 0, 0, op_load<uint16_t, EA_D>},
    {41, 0, 0, op_load<uint16_t, EA_DU>},
    {42, 0, 0, op_load<uint16_t, EA_D, SIGN>},
    {43, 0, 0, op_load<uint16_t, EA_DU, SIGN>},
    {44, 0, 0, op_store<uint16_t, EA_D>},
    {45, 0, 0, op_store<uint16_t, EA_DU>},
    {46, 0, 0, ppc_lmw},
    {47, 0, 0, ppc_stmw},
    {48, 0, FP, op_lfs<EA_D>},
    {49, 0, FP, op_lfs<EA_DU>},
    {50, 0, FP, op_lfd<EA_D>},
    {51, 0, FP, op_lfd<EA_DU>},
    {52, 0, FP, op_stfs<EA_D>},
    {53, 0, FP, op_stfs<EA_DU>},
    {54, 0, FP, op_stfd<EA_D>},
    {55, 0, FP, op_stfd<EA_DU>},
    {31, 23, RC0, op_load<uint32_t, EA_X>},
    {31, 55, RC0, op_load<uint32_t, EA_XU>},
    {31, 87, RC0, op_load<uint8_t, EA_X>},
    {31, 119, RC0, op_load<uint8_t, EA_XU>},
    {31, 279, RC0, op_load<uint16_t, EA_X>},
    {31, 311, RC0, op_load<uint16_t, EA_XU>},
    {31, 343, RC0, op_load<uint16_t, EA_X, SIGN>},
    {31, 375, RC0, op_load<uint16_t, EA_XU, SIGN>},
    {31, 151, RC0, op_store<uint32_t, EA_X>},
    {31, 183, RC0, op_store<uint32_t, EA_XU>},
    {31, 215, RC0, op_store<uint8_t, EA_X>},
    {31, 247, RC0, op_store<uint8_t, EA_XU>},
    {31, 407, RC0, op_store<uint16_t, EA_X>},
    {31, 439, RC0, op_store<uint16_t, EA_XU>},
    {31, 534, RC0, op_load<uint32_t, EA_X, SWAP>},
    {31, 662, RC0, op_store<uint32_t, EA_X, true>},
    {31, 790, RC0, op_load<uint16_t, EA_X, SWAP>},
    {31, 918, RC0, op_store<uint16_t, EA_X, true>},
    {31, 20, RC0, op_lwarx},
    {31, 150, PPC_G_RC1, ppc_stwcx},
    {31, 533, RC0, ppc_lswx},
    {31, 597, RC0, ppc_lswi},
    {31, 661, RC0, ppc_stswx},
    {31, 725, RC0, ppc_stswi},
    {31, 535, RC0 | FP, op_lfs<EA_X>},
    {31, 567, RC0 | FP, op_lfs<EA_XU>},
    {31, 599, RC0 | FP, op_lfd<EA_X>},
    {31, 631, RC0 | FP, op_lfd<EA_XU>},
    {31, 663, RC0 | FP, op_stfs<EA_X>},
    {31, 695, RC0 | FP, op_stfs<EA_XU>},
    {31, 727, RC0 | FP, op_stfd<EA_X>},
    {31, 759, RC0 | FP, op_stfd<EA_XU>},
    {31, 983, RC0 | FP | PPC_G_NOT601, op_stfiwx},
};

}  // namespace

// Gives a view of the constant table without copying it; it stays valid for the whole run.
std::span<const ppc_op_t> ppc_memory_ops(void)
{
    return OPS;
}

ppc_op_fn ppc_fp_memory_body(uint16_t id)
{
    // Each id maps to the same semantic function as its row in OPS, wrapped with its gates. A
    // floating-point load or store added to the table needs a case here too if it gets an id of
    // its own.
    switch (id) {
    case PPC_H_LFS:
        return fp_gated<op_lfs<EA_D>>;
    case PPC_H_LFSU:
        return fp_gated<op_lfs<EA_DU>>;
    case PPC_H_LFSX:
        return fp_gated<op_lfs<EA_X>>;
    case PPC_H_LFSUX:
        return fp_gated<op_lfs<EA_XU>>;
    case PPC_H_LFD:
        return fp_gated<op_lfd<EA_D>>;
    case PPC_H_LFDU:
        return fp_gated<op_lfd<EA_DU>>;
    case PPC_H_LFDX:
        return fp_gated<op_lfd<EA_X>>;
    case PPC_H_LFDUX:
        return fp_gated<op_lfd<EA_XU>>;
    case PPC_H_STFS:
        return fp_gated<op_stfs<EA_D>>;
    case PPC_H_STFSU:
        return fp_gated<op_stfs<EA_DU>>;
    case PPC_H_STFSX:
        return fp_gated<op_stfs<EA_X>>;
    case PPC_H_STFSUX:
        return fp_gated<op_stfs<EA_XU>>;
    case PPC_H_STFD:
        return fp_gated<op_stfd<EA_D>>;
    case PPC_H_STFDU:
        return fp_gated<op_stfd<EA_DU>>;
    case PPC_H_STFDX:
        return fp_gated<op_stfd<EA_X>>;
    case PPC_H_STFDUX:
        return fp_gated<op_stfd<EA_XU>>;
    // Needs its own wrapper because fp_gated has no model test.
    case PPC_H_STFIWX:
        return stfiwx_gated;
    default:
        return nullptr;
    }
}
