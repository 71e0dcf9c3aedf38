// Names and attribute bytes of the 68K predecoded handler ids. Both tables
// are computed at compile time from the family list below.
#include "core/cpu/predecode_ids.h"

#include <cstdio>
#include <string_view>

#include "core/cpu/predecode.h"

namespace {

// An entry's index is its id minus 16, so entry 0 names id 16 and entry 310 names id 326. In ASCII
// the underscore sorts after digits and capitals, which is why ADDX_W_DY_DX stands before
// ADD_B_DN_EA and CHK2_B_EA_DN before CHK_L_EA_DN. Inserting, dropping or moving a string gives
// the ids after it the wrong names.
constexpr const char *generic_names[311] = {
    "ABCD_AY_AX",
    "ABCD_DY_DX",
    "ADDA_L_EA_AN",
    "ADDA_W_EA_AN",
    "ADDI_B_DATA_EA",
    "ADDI_L_DATA_EA",
    "ADDI_W_DATA_EA",
    "ADDQ_B_DATA_EA",
    "ADDQ_L_DATA_AN",
    "ADDQ_L_DATA_EA",
    "ADDQ_W_DATA_AN",
    "ADDQ_W_DATA_EA",
    "ADDX_B_AY_AX",
    "ADDX_B_DY_DX",
    "ADDX_L_AY_AX",
    "ADDX_L_DY_DX",
    "ADDX_W_AY_AX",
    "ADDX_W_DY_DX",
    "ADD_B_DN_EA",
    "ADD_B_EA_DN",
    "ADD_L_DN_EA",
    "ADD_L_EA_DN",
    "ADD_W_DN_EA",
    "ADD_W_EA_DN",
    "ANDI_B_DATA_CCR",
    "ANDI_B_DATA_EA",
    "ANDI_L_DATA_EA",
    "ANDI_W_DATA_EA",
    "ANDI_W_DATA_SR",
    "AND_B_DN_EA",
    "AND_B_EA_DN",
    "AND_L_DN_EA",
    "AND_L_EA_DN",
    "AND_W_DN_EA",
    "AND_W_EA_DN",
    "ASL_B_DATA_DY",
    "ASL_B_DX_DY",
    "ASL_L_DATA_DY",
    "ASL_L_DX_DY",
    "ASL_W_DATA_DY",
    "ASL_W_DX_DY",
    "ASL_W_EA",
    "ASR_B_DATA_DY",
    "ASR_B_DX_DY",
    "ASR_L_DATA_DY",
    "ASR_L_DX_DY",
    "ASR_W_DATA_DY",
    "ASR_W_DX_DY",
    "ASR_W_EA",
    "ATRAP",
    "BCC_B_DISPLACEMENT",
    "BCC_L_DISPLACEMENT",
    "BCC_W_DISPLACEMENT",
    "BCHG_B_DATA_EA",
    "BCHG_B_DN_EA",
    "BCHG_L_DATA_DN",
    "BCHG_L_DX_DY",
    "BCLR_B_DATA_EA",
    "BCLR_B_DN_EA",
    "BCLR_L_DATA_DN",
    "BCLR_L_DX_DY",
    "BFCHG_DN",
    "BFCHG_EA",
    "BFCLR_DN",
    "BFCLR_EA",
    "BFEXTS_DN",
    "BFEXTS_EA",
    "BFEXTU_DN",
    "BFEXTU_EA",
    "BFFFO_DN",
    "BFFFO_EA",
    "BFINS_DN",
    "BFINS_EA",
    "BFSET_DN",
    "BFSET_EA",
    "BFTST_DN",
    "BFTST_EA",
    "BKPT_DATA",
    "BSET_B_DATA_EA",
    "BSET_B_DN_EA",
    "BSET_L_DATA_DN",
    "BSET_L_DX_DY",
    "BSR_B_LABEL",
    "BSR_L_LABEL",
    "BSR_W_LABEL",
    "BTST_B_DATA_EA",
    "BTST_B_DN_EA",
    "BTST_L_DATA_DN",
    "BTST_L_DX_DY",
    "CALLM_DATA_EA",
    "CAS2_L_DC_DU_RN",
    "CAS2_W_DC_DU_RN",
    "CAS_B_DC_DU_EA",
    "CAS_L_DC_DU_EA",
    "CAS_W_DC_DU_EA",
    "CHK2_B_EA_DN",
    "CHK2_L_EA_DN",
    "CHK2_W_EA_DN",
    "CHK_L_EA_DN",
    "CHK_W_EA_DN",
    "CINVA_CACHES",
    "CINVL_CACHES_AN",
    "CINVP_CACHES_AN",
    "CLR_B_EA",
    "CLR_L_EA",
    "CLR_W_EA",
    "CMPA_L_EA_AN",
    "CMPA_W_EA_AN",
    "CMPI_B_DATA_EA",
    "CMPI_L_DATA_EA",
    "CMPI_W_DATA_EA",
    "CMPM_B_AY_AX",
    "CMPM_L_AY_AX",
    "CMPM_W_AY_AX",
    "CMP_B_EA_DN",
    "CMP_L_EA_DN",
    "CMP_W_EA_DN",
    "CPUSHA_CACHES",
    "CPUSHL_CACHES_AN",
    "CPUSHP_CACHES_AN",
    "DBCC_DN_LABEL",
    "DIVS_L_EA_DR_DQ",
    "DIVS_W_EA_DN",
    "DIVU_W_EA_DN",
    "EORI_B_DATA_CCR",
    "EORI_B_DATA_EA",
    "EORI_L_DATA_EA",
    "EORI_W_DATA_EA",
    "EORI_W_DATA_SR",
    "EOR_B_DN_EA",
    "EOR_L_DN_EA",
    "EOR_W_DN_EA",
    "EXG_AX_AY",
    "EXG_DX_AY",
    "EXG_DX_DY",
    "EXT_L_DN",
    "EXT_W_DN",
    "FBCC_L_DISPLACEMENT",
    "FBCC_W_DISPLACEMENT",
    "FPU_GENERAL",
    "FPU_SCCDBCC",
    "FRESTORE_EA",
    "FSAVE_EA",
    "FTRAP",
    "ILLEGAL",
    "JMP_EA",
    "JSR_EA",
    "LEA_EA_AN",
    "LINK",
    "LINK_L_AN_DISP",
    "LSL_B_DATA_DY",
    "LSL_B_DX_DY",
    "LSL_L_DATA_DY",
    "LSL_L_DX_DY",
    "LSL_W_DATA_DY",
    "LSL_W_DX_DY",
    "LSL_W_EA",
    "LSR_B_DATA_DY",
    "LSR_B_DX_DY",
    "LSR_L_DATA_DY",
    "LSR_L_DX_DY",
    "LSR_W_DATA_DY",
    "LSR_W_DX_DY",
    "LSR_W_EA",
    "MOVE16_AN_P_AN_P",
    "MOVE16_AN_P_XXX_L",
    "MOVE16_AN_XXX_L",
    "MOVE16_XXX_L_AN",
    "MOVE16_XXX_L_AN_P",
    "MOVEA_L_EA_AN",
    "MOVEA_W_EA_AN",
    "MOVEC_RC_RN",
    "MOVEC_RN_RC",
    "MOVEM_L_EA_LIST",
    "MOVEM_L_LIST_EA",
    "MOVEM_W_EA_LIST",
    "MOVEM_W_LIST_EA",
    "MOVEP_L_D16AY_DX",
    "MOVEP_L_DX_D16AY",
    "MOVEP_W_D16AY_DX",
    "MOVEP_W_DX_D16AY",
    "MOVEQ_L_DATA_DN",
    "MOVES_B_EA_RN",
    "MOVES_B_RN_EA",
    "MOVES_L_EA_RN",
    "MOVES_L_RN_EA",
    "MOVES_W_EA_RN",
    "MOVES_W_RN_EA",
    "MOVE_AN_USP",
    "MOVE_B_CCR_EA",
    "MOVE_B_EA_CCR",
    "MOVE_B_EA_EA",
    "MOVE_EA_SR",
    "MOVE_L_EA_EA",
    "MOVE_USP_AN",
    "MOVE_W_EA_EA",
    "MOVE_W_SR_EA",
    "MULS_L_EA_DH_DL",
    "MULS_W_EA_DN",
    "MULU_W_EA_DN",
    "NBCD_B_EA",
    "NEGX_B_EA",
    "NEGX_L_EA",
    "NEGX_W_EA",
    "NEG_B_EA",
    "NEG_L_EA",
    "NEG_W_EA",
    "NOP",
    "NOT_B_EA",
    "NOT_L_EA",
    "NOT_W_EA",
    "ORI_B_DATA_CCR",
    "ORI_B_DATA_EA",
    "ORI_L_DATA_EA",
    "ORI_W_DATA_EA",
    "ORI_W_DATA_SR",
    "OR_B_DN_EA",
    "OR_B_EA_DN",
    "OR_L_DN_EA",
    "OR_L_EA_DN",
    "OR_W_DN_EA",
    "OR_W_EA_DN",
    "PACK_AY_AX",
    "PACK_DY_DX",
    "PBCC_L",
    "PBCC_W",
    "PEA_EA",
    "PFLUSHA",
    "PFLUSHAN",
    "PFLUSHN_AN",
    "PFLUSH_AN",
    "PMMU_GENERAL",
    "PMMU_SCCDBCC",
    "PRESTORE_EA",
    "PSAVE_EA",
    "PTESTR_AN",
    "PTESTW_AN",
    "RESET",
    "ROL_B_DATA_DY",
    "ROL_B_DX_DY",
    "ROL_L_DATA_DY",
    "ROL_L_DX_DY",
    "ROL_W_DATA_DY",
    "ROL_W_DX_DY",
    "ROL_W_EA",
    "ROR_B_DATA_DY",
    "ROR_B_DX_DY",
    "ROR_L_DATA_DY",
    "ROR_L_DX_DY",
    "ROR_W_DATA_DY",
    "ROR_W_DX_DY",
    "ROR_W_EA",
    "ROXL_B_DATA_DY",
    "ROXL_B_DX_DY",
    "ROXL_L_DATA_DY",
    "ROXL_L_DX_DY",
    "ROXL_W_DATA_DY",
    "ROXL_W_DX_DY",
    "ROXL_W_EA",
    "ROXR_B_DATA_DY",
    "ROXR_B_DX_DY",
    "ROXR_L_DATA_DY",
    "ROXR_L_DX_DY",
    "ROXR_W_DATA_DY",
    "ROXR_W_DX_DY",
    "ROXR_W_EA",
    "RTD_DISPLACEMENT",
    "RTE",
    "RTM_RN",
    "RTR",
    "RTS",
    "SBCD_AX_AY",
    "SBCD_DX_DY",
    "SCC_EA",
    "STOP_DATA",
    "SUBA_L_EA_AN",
    "SUBA_W_EA_AN",
    "SUBI_B_DATA_EA",
    "SUBI_L_DATA_EA",
    "SUBI_W_DATA_EA",
    "SUBQ_B_DATA_EA",
    "SUBQ_L_DATA_AN",
    "SUBQ_L_DATA_EA",
    "SUBQ_W_DATA_AN",
    "SUBQ_W_DATA_EA",
    "SUBX_B_AX_AY",
    "SUBX_B_DX_DY",
    "SUBX_L_AX_AY",
    "SUBX_L_DX_DY",
    "SUBX_W_AX_AY",
    "SUBX_W_DX_DY",
    "SUB_B_DN_EA",
    "SUB_B_EA_DN",
    "SUB_L_DN_EA",
    "SUB_L_EA_DN",
    "SUB_W_DN_EA",
    "SUB_W_EA_DN",
    "SWAP_DN",
    "TAS_B_EA",
    "TRAPCC",
    "TRAPCC_L_DATA",
    "TRAPCC_W_DATA",
    "TRAPV",
    "TRAP_VECTOR",
    "TST_B_EA",
    "TST_L_EA",
    "TST_W_EA",
    "UNDEFINED",
    "UNLK",
    "UNPK_AY_AX",
    "UNPK_DY_DX",
};

// A row carries no id of its own; build_families derives the ids from the row's position and the
// counts of the rows before it.
struct family_row {
    const char *name;
    // Counts ids, not operand forms: where handlers come as a definer and its no-flags twin, both
    // are included. The 14 of MOVE_B_D are seven forms times two, while the 7 of MOVEA_W are seven
    // forms without twins.
    uint16_t count;
};
// Row order is id order, so moving a row or changing a count renumbers the families after it. The
// counts must add up to 1348, which is M68K_HANDLER_COUNT less M68K_HANDLER_FAMILY_FIRST (1675 -
// 327). The names are more than display text: build_attrs picks the flag class from their prefixes
// and suffixes, so a renamed row can change class.
constexpr family_row family_rows[200] = {
    {"MOVE_B_D", 14},     {"MOVE_B_IND", 14},   {"MOVE_B_INC", 14},   {"MOVE_B_DEC", 14},
    {"MOVE_B_D16", 14},   {"MOVE_B_ABS", 14},   {"MOVE_W_D", 14},     {"MOVE_W_IND", 14},
    {"MOVE_W_INC", 14},   {"MOVE_W_DEC", 14},   {"MOVE_W_D16", 14},   {"MOVE_W_ABS", 14},
    {"MOVE_L_D", 14},     {"MOVE_L_IND", 14},   {"MOVE_L_INC", 14},   {"MOVE_L_DEC", 14},
    {"MOVE_L_D16", 14},   {"MOVE_L_ABS", 14},   {"MOVEA_W", 7},       {"MOVEA_L", 7},
    {"ADD_B_EA_DN", 14},  {"ADD_W_EA_DN", 14},  {"ADD_L_EA_DN", 14},  {"SUB_B_EA_DN", 14},
    {"SUB_W_EA_DN", 14},  {"SUB_L_EA_DN", 14},  {"AND_B_EA_DN", 14},  {"AND_W_EA_DN", 14},
    {"AND_L_EA_DN", 14},  {"OR_B_EA_DN", 14},   {"OR_W_EA_DN", 14},   {"OR_L_EA_DN", 14},
    {"CMP_B_EA_DN", 14},  {"CMP_W_EA_DN", 14},  {"CMP_L_EA_DN", 14},  {"ADD_B_DN_EA", 12},
    {"ADD_W_DN_EA", 12},  {"ADD_L_DN_EA", 12},  {"SUB_B_DN_EA", 12},  {"SUB_W_DN_EA", 12},
    {"SUB_L_DN_EA", 12},  {"AND_B_DN_EA", 12},  {"AND_W_DN_EA", 12},  {"AND_L_DN_EA", 12},
    {"OR_B_DN_EA", 12},   {"OR_W_DN_EA", 12},   {"OR_L_DN_EA", 12},   {"EOR_B_DN_EA", 12},
    {"EOR_W_DN_EA", 12},  {"EOR_L_DN_EA", 12},  {"ADDI_B", 12},       {"ADDI_W", 12},
    {"ADDI_L", 12},       {"SUBI_B", 12},       {"SUBI_W", 12},       {"SUBI_L", 12},
    {"ANDI_B", 12},       {"ANDI_W", 12},       {"ANDI_L", 12},       {"ORI_B", 12},
    {"ORI_W", 12},        {"ORI_L", 12},        {"EORI_B", 12},       {"EORI_W", 12},
    {"EORI_L", 12},       {"CMPI_B", 12},       {"CMPI_W", 12},       {"CMPI_L", 12},
    {"ADDQ_B", 12},       {"ADDQ_W", 12},       {"ADDQ_L", 12},       {"SUBQ_B", 12},
    {"SUBQ_W", 12},       {"SUBQ_L", 12},       {"ADDQ_AN", 1},       {"SUBQ_AN", 1},
    {"ADDA_W", 7},        {"ADDA_L", 7},        {"SUBA_W", 7},        {"SUBA_L", 7},
    {"CMPA_W", 14},       {"CMPA_L", 14},       {"TST_B", 14},        {"TST_W", 14},
    {"TST_L", 14},        {"CLR_B", 12},        {"CLR_W", 12},        {"CLR_L", 12},
    {"NEG_B_D", 2},       {"NEG_W_D", 2},       {"NEG_L_D", 2},       {"NOT_B_D", 2},
    {"NOT_W_D", 2},       {"NOT_L_D", 2},       {"EXT_W", 2},         {"EXT_L", 2},
    {"EXTB_L", 2},        {"SWAP", 2},          {"MOVEQ", 2},         {"ASL_B_I", 2},
    {"ASL_W_I", 2},       {"ASL_L_I", 2},       {"ASR_B_I", 2},       {"ASR_W_I", 2},
    {"ASR_L_I", 2},       {"LSL_B_I", 2},       {"LSL_W_I", 2},       {"LSL_L_I", 2},
    {"LSR_B_I", 2},       {"LSR_W_I", 2},       {"LSR_L_I", 2},       {"ROL_B_I", 2},
    {"ROL_W_I", 2},       {"ROL_L_I", 2},       {"ROR_B_I", 2},       {"ROR_W_I", 2},
    {"ROR_L_I", 2},       {"ASL_B_R", 2},       {"ASL_W_R", 2},       {"ASL_L_R", 2},
    {"ASR_B_R", 2},       {"ASR_W_R", 2},       {"ASR_L_R", 2},       {"LSL_B_R", 2},
    {"LSL_W_R", 2},       {"LSL_L_R", 2},       {"LSR_B_R", 2},       {"LSR_W_R", 2},
    {"LSR_L_R", 2},       {"ROL_B_R", 2},       {"ROL_W_R", 2},       {"ROL_L_R", 2},
    {"ROR_B_R", 2},       {"ROR_W_R", 2},       {"ROR_L_R", 2},       {"MULU_W", 14},
    {"MULS_W", 14},       {"DIVU_W", 7},        {"DIVS_W", 7},        {"BTST_I_D", 2},
    {"BCHG_I_D", 2},      {"BCLR_I_D", 2},      {"BSET_I_D", 2},      {"BTST_D_D", 2},
    {"BCHG_D_D", 2},      {"BCLR_D_D", 2},      {"BSET_D_D", 2},      {"CMPM_B", 2},
    {"CMPM_W", 2},        {"CMPM_L", 2},        {"EXG_DD", 1},        {"EXG_AA", 1},
    {"EXG_DA", 1},        {"ABCD_DD", 1},       {"SBCD_DD", 1},       {"BCC_B_IN", 16},
    {"BCC_B_OUT", 16},    {"BCC_W_IN", 16},     {"BCC_W_OUT", 16},    {"BSR_B_IN", 1},
    {"BSR_B_OUT", 1},     {"BSR_W_IN", 1},      {"BSR_W_OUT", 1},     {"DBF_IN", 1},
    {"DBF_OUT", 1},       {"DBCC_IN", 1},       {"DBCC_OUT", 1},      {"JMP_IND", 1},
    {"JMP_D16", 1},       {"JMP_ABS", 1},       {"JSR_IND", 1},       {"JSR_D16", 1},
    {"JSR_ABS", 1},       {"RTS", 1},           {"RTD", 1},           {"NOP", 1},
    {"UNLK", 1},          {"LINK_W", 1},        {"LINK_L", 1},        {"PEA_IND", 1},
    {"PEA_D16", 1},       {"PEA_ABS", 1},       {"LEA_IND", 1},       {"LEA_D16", 1},
    {"LEA_ABS", 1},       {"MOVEM_W_R_DEC", 1}, {"MOVEM_W_R_IND", 1}, {"MOVEM_W_R_D16", 1},
    {"MOVEM_W_INC_R", 1}, {"MOVEM_W_IND_R", 1}, {"MOVEM_W_D16_R", 1}, {"MOVEM_L_R_DEC", 1},
    {"MOVEM_L_R_IND", 1}, {"MOVEM_L_R_D16", 1}, {"MOVEM_L_INC_R", 1}, {"MOVEM_L_IND_R", 1},
    {"MOVEM_L_D16_R", 1}, {"SCC_D", 1},         {"ATRAP", 1},         {"TRAP", 1},
};

// Turns the counts into inclusive id ranges with a running sum, leaving no gap between families.
// MOVE_B_D gets 327 to 340, MOVE_B_IND 341 to 354, and the last row, TRAP, ends up with the single
// id 1674.
constexpr std::array<m68k_handler_family_t, M68K_HANDLER_FAMILY_COUNT> build_families()
{
    std::array<m68k_handler_family_t, M68K_HANDLER_FAMILY_COUNT> out{};
    uint16_t next = M68K_HANDLER_FAMILY_FIRST;
    for (int i = 0; i < M68K_HANDLER_FAMILY_COUNT; i++) {
        // The last id is inclusive, hence the -1; a family of one has first equal to last. The
        // cast is needed because the sum is an int, which braces would refuse to narrow. The name
        // pointer refers to a string literal and stays valid for the whole run.
        out[i] = {next, (uint16_t)(next + family_rows[i].count - 1), family_rows[i].name};
        next = (uint16_t)(next + family_rows[i].count);
    }
    return out;
}

constexpr bool begins(std::string_view name, std::string_view prefix)
{
    // The substr call cuts off at the end of the name, so a name shorter than the prefix simply
    // compares unequal.
    return name.substr(0, prefix.size()) == prefix;
}

constexpr bool ends(std::string_view name, std::string_view suffix)
{
    // The size test must come first: with a suffix longer than the name the unsigned subtraction
    // would wrap around and substr would throw for a position past the end.
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// True when the name starts with at least one of the prefixes; the fold over || stops at the first
// match. Prefixes ending in an underscore keep relatives apart: "MOVE_" matches neither MOVEA_W,
// MOVEQ nor MOVEM_W_R_DEC.
template <typename... P>
constexpr bool begins_any(std::string_view name, P... prefixes)
{
    return (begins(name, prefixes) || ...);
}

// The attribute rules work on the family names: each family is classed by
// what its handlers do to the flags.
constexpr std::array<uint8_t, M68K_HANDLER_COUNT> build_attrs()
{
    // Definer first, twin second. 0x05 is SETS_FLAGS with HAS_TWIN, 0x09 is SETS_FLAGS with TWIN.
    constexpr uint8_t REG_PAIR[2] = {0x05, 0x09};
    // The register pair plus FLAGS_LIVE and MEMORY (0x02 and 0x10): a memory access may fault, so
    // the flags from before the instruction must still be right even though it then overwrites
    // them.
    constexpr uint8_t MEM_PAIR[2] = {0x17, 0x1B};
    // Only the twin bits, without SETS_FLAGS, because a 68K bit instruction changes Z alone.
    // Marking it as setting all flags would let an earlier definer be elided although its N, V and
    // C are still visible afterwards.
    constexpr uint8_t BIT_PAIR[2] = {0x04, 0x08};
    std::array<uint8_t, M68K_HANDLER_COUNT> attrs{};
    // Start from the cautious value. The rules below touch family ids only, so ids 0 to 15 and the
    // generic forms 16 to 326 keep it.
    for (uint8_t &a : attrs)
        a = M68K_ATTR_FLAGS_LIVE;

    // Built again as a local constant, because m68k_handler_families is const but not constexpr
    // and could not be read during constant evaluation.
    const auto families = build_families();
    for (const m68k_handler_family_t &f : families) {
        const std::string_view name = f.name;
        const int n = f.last - f.first + 1;
        // Walks the family two ids at a time: k is the operand form, the even offset its definer
        // and the odd offset its twin. This keeps the twin at id + 1, as HAS_TWIN promises. For
        // MOVE_B_D, form 1 is ids 329 and 330.
        auto set_pairs = [&](auto pair_for) {
            for (int k = 0; k < n / 2; k++) {
                const uint8_t *pair = pair_for(k);
                attrs[f.first + 2 * k] = pair[0];
                attrs[f.first + 2 * k + 1] = pair[1];
            }
        };
        auto set_all = [&](uint8_t value) {
            for (int j = 0; j < n; j++)
                attrs[f.first + j] = value;
        };
        // Operand forms 1 to 5 are the memory sources; the others registers
        // and immediates.
        auto by_source = [&](int k) { return k >= 1 && k <= 5 ? MEM_PAIR : REG_PAIR; };

        // The rules form one chain in which the first match wins, so specific prefixes have to
        // stand before the general tests on n.
        if (begins(name, "MOVE_")) {
            if (n == 1)
                continue;
            const bool memory_destination = ends(name, "_IND") || ends(name, "_INC") ||
                                            ends(name, "_DEC") || ends(name, "_D16") ||
                                            ends(name, "_ABS");
            // A store can fault whatever the source is, so a memory destination makes all seven
            // forms memory pairs. With a register destination the source decides: in MOVE_B_D, ids
            // 327 and 328 get 0x05 and 0x09, ids 329 and 330 get 0x17 and 0x1B, and form 6 at 339
            // and 340 is a register pair again.
            if (memory_destination)
                set_pairs([&](int) { return MEM_PAIR; });
            else
                set_pairs(by_source);
        } else if (begins_any(name, "MOVEA_", "ADDA_", "SUBA_")) {
            // These instructions leave the condition flags alone, so there are no twins and j is
            // directly the operand form. Forms that read memory may fault and need the flags live;
            // the others are neutral. CMPA does set flags and is handled further down.
            for (int j = 0; j < n; j++)
                attrs[f.first + j] = j >= 1 && j <= 5 ? M68K_ATTR_FLAGS_LIVE : 0;
        } else if (begins_any(name, "DIVU_", "DIVS_")) {
            // A zero divisor traps and stacks the SR, even when the operand is a register. Without
            // this rule the odd count of 7 would drop these families into the neutral case at the
            // end.
            set_all(M68K_ATTR_FLAGS_LIVE);
        } else if (ends(name, "_EA_DN") || ends(name, "_DN_EA") ||
                   begins_any(name, "TST_", "CMPA_", "MULU_", "MULS_", "ADDI_", "SUBI_", "ANDI_",
                              "ORI_", "EORI_", "CMPI_", "CLR_") ||
                   (begins_any(name, "ADDQ_", "SUBQ_") && n == 12)) {
            // The n == 12 test above keeps out ADDQ_AN and SUBQ_AN, single handlers for address
            // registers that change no flags; they reach the neutral case at the end.
            if (n > 1)
                set_pairs(by_source);
        } else if (begins(name, "CMPM_")) {
            // CMPM reads both operands from memory, so it has no register form. It must be tested
            // before n == 2, which would class it as a register pair.
            set_pairs([&](int) { return MEM_PAIR; });
        } else if (begins_any(name, "BTST_", "BCHG_", "BCLR_", "BSET_")) {
            // These also have two variants, so they too must be caught before the n == 2 rule,
            // which would wrongly add SETS_FLAGS.
            set_pairs([&](int) { return BIT_PAIR; });
        } else if (n == 2) {
            // What remains with two variants works on registers only: NEG, NOT, EXT, SWAP, MOVEQ
            // and the shifts and rotates.
            set_pairs([&](int) { return REG_PAIR; });
        } else if (begins_any(name, "BSR_", "JSR_", "RTS", "RTD", "UNLK", "LINK_", "PEA_", "MOVEM_",
                              "ATRAP", "TRAP")) {
            // These change no flags themselves but use the stack or other memory, or raise an
            // exception, so the SR may be saved while they run.
            set_all(M68K_ATTR_FLAGS_LIVE);
        } else {
            // Neutral: EXG, LEA, JMP, NOP, the conditional branches and similar handlers. A new
            // family whose name matches no rule above also lands here if its count is not 2, so
            // one that can fault needs a rule of its own.
            set_all(0);
        }
    }
    return attrs;
}

}  // namespace

const std::array<m68k_handler_family_t, M68K_HANDLER_FAMILY_COUNT> m68k_handler_families =
    build_families();
const std::array<uint8_t, M68K_HANDLER_COUNT> m68k_handler_attrs = build_attrs();

// The tables are constant; what is left is to give the decode histogram the
// names of the 68K ids.
void m68k_handler_attrs_init(void)
{
    predecode_set_name_hook(PREDECODE_FAMILY_68K, m68k_handler_name);
}

// Tries the fixed ids, then the generic range, then searches the families in order. Ids 3 to 15,
// which include the sentinel, and ids above 1674 match nothing and give "?".
const char *m68k_handler_name(uint32_t id)
{
    // Only family names are formatted here; the other results are string constants and stay valid.
    // A caller that needs two family names at once must copy the first.
    static char name[64];
    static constexpr const char *fixed[3] = {"undecoded", "cross", "generic"};
    if (id < 3)
        return fixed[id];
    if (id >= M68K_HANDLER_GENERIC_FIRST && id <= M68K_HANDLER_GENERIC_LAST)
        return generic_names[id - M68K_HANDLER_GENERIC_FIRST];
    // The ranges do not overlap, so the first hit is the only one, and a hit also proves that id
    // is a valid index into the attribute table.
    for (const m68k_handler_family_t &f : m68k_handler_families) {
        if (id >= f.first && id <= f.last) {
            // The suffix comes from the TWIN bit, not from an odd variant. Id 342 is variant 1 of
            // MOVE_B_IND with attribute 0x1B and gives "MOVE_B_IND+1 (nf)"; id 580 is variant 1 of
            // MOVEA_W, which has no twins, and gives "MOVEA_W+1".
            snprintf(name, sizeof name, "%s+%u%s", f.name, (unsigned)(id - f.first),
                     (m68k_handler_attrs[id] & M68K_ATTR_TWIN) ? " (nf)" : "");
            return name;
        }
    }
    return "?";
}
