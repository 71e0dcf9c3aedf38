// Shared pieces of the PowerPC tests: a 32-bit memory map whose first
// megabytes are RAM, a CPU of a chosen model attached to it as a board does,
// page tables and BATs built by hand in that RAM, and the instruction words
// of ppc_insns.ppc.s.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/shell/debug_exception.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace ppctest {

// The order of the words after the SPR block in ppc_insns.ppc.s.
enum Insn : int {
    MFTB_TBL = 2048,
    MFTB_TBU,
    DIVW,
    DIVWO_DOT,
    DIVWU,
    DIVWUO_DOT,
    DOZO_DOT,
    MULO_DOT,
    DIVO_DOT,
    DIVSO_DOT,
    SRAW_DOT,
    LWZ_8_R4,
    STWU_R5_M4_R1,
    LWZX,
    LFS,
    LWARX,
    STWCX,
    LHZ,
    STW,
    LFD,
    STFD,
    LMW_R29,
    STMW_R29,
    LSWI_R31_5,
    LSWI_R5_32,
    LSWX,
    STSWI_R5_6,
    LSCBX_DOT,
    ECIWX,
    BRANCH,
    DCBZ,
    SPIN,  // a branch to itself
    INSN_COUNT,
};

inline const std::vector<uint32_t> &insns()
{
    static const std::vector<uint32_t> words = [] {
        std::vector<uint8_t> bytes = tqtest::read_file(tqtest::guest_path("ppc_insns.bin"));
        std::vector<uint32_t> w(bytes.size() / 4);
        for (size_t i = 0; i < w.size(); i++)
            w[i] = memory_load_be<uint32_t>(&bytes[4 * i]);
        return w;
    }();
    return words;
}

inline uint32_t insn(int which)
{
    EXPECT_EQ(insns().size(), (size_t)INSN_COUNT);
    return insns().at((size_t)which);
}

inline uint32_t mfspr_word(uint32_t n)
{
    return insn((int)(2 * n));
}

inline uint32_t mtspr_word(uint32_t n)
{
    return insn((int)(2 * n + 1));
}

// The independent PowerPC the oracle tests compare with: a Linux user-mode
// emulator running programs linked from the assembled guest objects.
constexpr const char *ORACLE_EMULATOR = "/usr/bin/qemu-ppc";
constexpr const char *ORACLE_LINKER = "/usr/bin/powerpc-linux-gnu-ld";

inline bool oracle_available()
{
    return tqtest::have(ORACLE_EMULATOR) && tqtest::have(ORACLE_LINKER);
}

// Runs a linked program as the CPU model named (NULL: the emulator's
// default) with input on standard input and collects its standard output.
inline ::testing::AssertionResult run_oracle_program(const std::string &program,
                                                     const char *cpu_name,
                                                     const std::vector<uint8_t> &input,
                                                     std::vector<uint8_t> *output)
{
    tqtest::TempDir dir;
    std::string in = dir.file("oracle.in"), out = dir.file("oracle.out"), log;
    if (!tqtest::write_file(in, input))
        return ::testing::AssertionFailure() << "cannot write " << in;
    std::string cmd = std::string(ORACLE_EMULATOR) +
                      (cpu_name ? std::string(" -cpu ") + cpu_name : std::string()) + " " +
                      program + " < " + in + " > " + out;
    if (tqtest::run(cmd, &log) != 0)
        return ::testing::AssertionFailure() << cmd << ": " << log;
    *output = tqtest::read_file(out);
    return ::testing::AssertionSuccess();
}

// Links the objects (guest names such as "ppc_oracle.o") into a program, runs
// it with input on standard input and collects its standard output.
inline ::testing::AssertionResult run_oracle(const std::vector<std::string> &objects,
                                             const std::vector<uint8_t> &input,
                                             std::vector<uint8_t> *output)
{
    tqtest::TempDir dir;
    std::string program = dir.file("oracle");
    std::string link = std::string(ORACLE_LINKER) + " -o " + program;
    for (const std::string &o : objects)
        link += " " + tqtest::guest_path(o);
    std::string log;
    if (tqtest::run(link, &log) != 0)
        return ::testing::AssertionFailure() << link << ": " << log;
    return run_oracle_program(program, nullptr, input, output);
}

constexpr uint32_t RAM_SIZE = 0x400000;  // 4 MB from physical 0
constexpr uint32_t HTAB = 0x100000;      // a 64 KB page table (SDR1 HTABMASK 0)

class PpcTest : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    ppc_t *cpu = nullptr;
    uint8_t *ram = nullptr;

    void make(uint32_t model)
    {
        map = memory_new(32, RAM_SIZE, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        ram = memory_buffer_ptr(map, 0);
        for (uint32_t page = 0; page < RAM_SIZE / MEMORY_PAGE_SIZE; page++)
            memory_map_host_page(page, ram + page * MEMORY_PAGE_SIZE, true);
        cpu = ppc_create(nullptr, model);
        ASSERT_NE(cpu, nullptr);
        memory_cpu_hooks_t hooks;
        ppc_memory_iface_build(&hooks, cpu);
        memory_set_cpu_iface(map, &hooks);
    }

    void TearDown() override
    {
        ppc_free(cpu);
        memory_free(map);
        tqtest::reset_memory_state();
    }

    void set_msr(uint32_t msr)
    {
        cpu->msr = msr;
        ppc_select_data_tables(cpu);
    }

    uint32_t ram32(uint32_t phys) const { return memory_load_be<uint32_t>(ram + phys); }
    void put32(uint32_t phys, uint32_t v) { memory_store_be<uint32_t>(ram + phys, v); }

    // A PTE for (vsid, ea) in the primary or secondary group of the page
    // table at HTAB, in the given slot; returns the PTE's physical address.
    uint32_t put_pte(uint32_t vsid, uint32_t ea, uint32_t rpn_lo, bool secondary, int slot = 0)
    {
        uint32_t hash = (vsid ^ ((ea >> 12) & 0xFFFF)) & 0x7FFFF;
        if (secondary)
            hash = ~hash & 0x7FFFF;
        uint32_t group = HTAB | ((hash & 0x3FF) << 6);
        uint32_t pte = group + 8 * (uint32_t)slot;
        put32(pte,
              0x80000000 | (vsid & 0xFFFFFF) << 7 | (secondary ? 0x40 : 0) | ((ea >> 22) & 0x3F));
        put32(pte + 4, rpn_lo);
        return pte;
    }

    // The page table in use, segment n mapped to vsid with keys Ks/Kp.
    void use_page_table(int n, uint32_t vsid, bool ks = false, bool kp = false)
    {
        cpu->sdr1 = HTAB;
        ppc_set_sr(cpu, n, (ks ? 0x40000000 : 0) | (kp ? 0x20000000 : 0) | vsid);
        ppc_mmu_flush();
    }
};

}  // namespace ppctest
