// The debugger's operations record of the 68K: registers, FPU registers,
// disassembly through the memory map and the translation slot.

#include <cstring>
#include <string>

#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/fpu_state.h"
#include "core/memory/lisa_mmu.h"
#include "cpu_fixture.h"
#include "support/test_support.h"

namespace cputest {
namespace {

using CpuDebugTest = MachineTest;

// Runs fill on a fresh map builder and returns the finished map.
template <typename Fill>
value_t build_map(Fill fill)
{
    // finish turns the builder into a value that the caller owns, which is why the tests pass the
    // result to value_free.
    value_map_builder_t *b = value_map_builder_new();
    fill(b);
    return value_map_builder_finish(b);
}

// Reads v->u without looking at the kind, so it suits unsigned entries. A missing key fails the
// test and gives 0.
uint64_t uint_at(const value_t &map, const char *key)
{
    const value_t *v = value_map_get(&map, key);
    EXPECT_NE(v, nullptr) << key;
    return v ? v->u : 0;
}

TEST_F(CpuDebugTest, RecordFillsTheM68kSlots)
{
    CpuPtr cpu = make_cpu(CPU_68030);
    cpu_debug_ops_t ops;
    cpu_debug_ops_build(&ops, cpu.get());
    EXPECT_EQ(ops.cpu, cpu.get());
    EXPECT_STREQ(ops.name, "m68k");
    // The 68K record leaves these two slots null, so code using a record must test them before
    // calling.
    EXPECT_EQ(ops.translate_data_forced, nullptr);
    EXPECT_EQ(ops.translate_fetch, nullptr);
    ops.set_pc(ops.cpu, 0x1234);
    EXPECT_EQ(ops.get_pc(ops.cpu), 0x1234u);
    EXPECT_TRUE(ops.is_supervisor(ops.cpu));
    // Sets the mode bit directly, without the stack switch that cpu_set_sr performs.
    cpu->s = 0;
    EXPECT_FALSE(ops.is_supervisor(ops.cpu));
    int valid = 0;
    EXPECT_EQ(ops.translate(ops.cpu, 0x40801234, &valid), 0x40801234u);  // no MMU context
    EXPECT_EQ(valid, 1);
}

TEST_F(CpuDebugTest, TranslationGoesThroughACurrentLisaMmu)
{
    CpuPtr cpu = make_cpu(CPU_68000);
    lisa_mmu_t *lisa = lisa_mmu_new(ram(0), RAM, nullptr, 0, false, nullptr);
    ASSERT_NE(lisa, nullptr);
    memory_set_lisa_mmu(map, lisa);
    lisa->setup = 0;
    lisa->slr[0][1] = (uint16_t)(LISA_SEG_RAM_RW << 8);  // segment 1: RAM from page $10
    // Segments are 128 KB and pages 512 bytes. Address 0x020234 is segment 1, offset 0x234; page
    // 0x10 starts at 0x2000, so the result is 0x2234.
    lisa->sor[0][1] = 0x10;
    cpu_debug_ops_t ops;
    cpu_debug_ops_build(&ops, cpu.get());
    int valid = 0;
    EXPECT_EQ(ops.translate(ops.cpu, 0x020234, &valid), 0x2234u);
    EXPECT_EQ(valid, 1);
    // An invalid segment hands the address back unchanged, so valid is what tells a failure from
    // an identity mapping.
    EXPECT_EQ(ops.translate(ops.cpu, 0x040000, &valid), 0x040000u) << "segment 2 is invalid";
    EXPECT_EQ(valid, 0);
    // Detached before it is freed, so the map is not left with a dangling pointer.
    memory_set_lisa_mmu(map, nullptr);
    lisa_mmu_free(lisa);
}

TEST_F(CpuDebugTest, RegistersAreThe32BitWordsWithTheComposedSr)
{
    CpuPtr cpu = make_cpu(CPU_68000);
    // r[0] to r[7] are the data registers and r[8] to r[15] the address registers, so a7 gets
    // 0x100F.
    for (int i = 0; i < 16; i++)
        cpu->r[i] = 0x1000u + (uint32_t)i;
    cpu->pc = 0x400;
    cpu->usp = 0xAAAA;
    cpu->isp = 0xBBBB;
    cpu->z = 1;
    cpu_debug_ops_t ops;
    cpu_debug_ops_build(&ops, cpu.get());
    value_t map = build_map([&](value_map_builder_t *b) { ops.registers(ops.cpu, b); });
    ASSERT_EQ(map.kind, VK_MAP);
    // 16 general registers plus pc, sr, usp and ssp make 20.
    EXPECT_EQ(map.map.count, 20u);
    EXPECT_EQ(uint_at(map, "d0"), 0x1000u);
    EXPECT_EQ(uint_at(map, "d7"), 0x1007u);
    EXPECT_EQ(uint_at(map, "a0"), 0x1008u);
    EXPECT_EQ(uint_at(map, "a7"), 0x100Fu);
    EXPECT_EQ(uint_at(map, "pc"), 0x400u);
    // 0x2000 is supervisor mode, 0x0700 is interrupt mask 7 and 0x0004 is the Z flag set above.
    EXPECT_EQ(uint_at(map, "sr"), 0x2704u);
    // The stack the SR selects is the live A7, as the "cpu" object shows it;
    // its saved word is stale.
    EXPECT_EQ(uint_at(map, "usp"), 0xAAAAu);
    // The answer is A7, not the 0xBBBB stored in isp, because the CPU is in supervisor mode.
    EXPECT_EQ(uint_at(map, "ssp"), 0x100Fu);
    EXPECT_EQ(value_map_get(&map, "sr")->width, 4);
    value_free(&map);

    // The switch saves A7, 0x100F, as the supervisor stack and loads 0xAAAA from usp.
    cpu_set_sr(cpu.get(), 0x0004);  // to user mode: A7 becomes the user stack
    map = build_map([&](value_map_builder_t *b) { ops.registers(ops.cpu, b); });
    EXPECT_EQ(uint_at(map, "usp"), 0xAAAAu);
    EXPECT_EQ(uint_at(map, "ssp"), 0x100Fu);
    EXPECT_EQ(uint_at(map, "a7"), 0xAAAAu);
    cpu->a[7] = 0xCCCC;  // the program moves its stack
    // The old map must be freed before the variable is reused, or its storage would leak.
    value_free(&map);
    map = build_map([&](value_map_builder_t *b) { ops.registers(ops.cpu, b); });
    EXPECT_EQ(uint_at(map, "usp"), 0xCCCCu);
    EXPECT_EQ(uint_at(map, "ssp"), 0x100Fu);
    value_free(&map);
}

TEST_F(CpuDebugTest, FpuRegistersShowHexAndReadableValues)
{
    CpuPtr none = make_cpu(CPU_68000);
    cpu_debug_ops_t ops;
    cpu_debug_ops_build(&ops, none.get());
    // Starts true so that the false below must come from the call. Without an FPU no entries are
    // added either.
    bool has = true;
    value_t empty = build_map([&](value_map_builder_t *b) { has = ops.fpu_registers(ops.cpu, b); });
    EXPECT_FALSE(has);
    EXPECT_EQ(empty.map.count, 0u);
    value_free(&empty);

    // The exponent bias is 0x3FFF. 0x3FFB means 2^-4, and a mantissa of 1.6 gives 0.1, printed
    // with 17 digits. 0x3BCD means 2^-1074, the smallest double. A stored infinity prints as
    // "-Inf", while a finite value too large for a double prints as "inf".
    CpuPtr cpu = make_cpu(CPU_68040);
    struct Case {
        uint16_t exp;
        uint64_t mant;
        const char *hex, *val;
    } cases[] = {
        {0x3FFF, 0x8000000000000000ULL, "3FFF_8000000000000000", "1"},
        {0x7FFF, ~0ULL, "7FFF_FFFFFFFFFFFFFFFF", "NaN"},
        {0xFFFF, 0x8000000000000000ULL, "FFFF_8000000000000000", "-Inf"},
        {0x8000, 0, "8000_0000000000000000", "-0"},
        {0x3FFB, 0xCCCCCCCCCCCCCCCDULL, "3FFB_CCCCCCCCCCCCCCCD", "0.10000000000000001"},
        {0x7FFE, 0x8000000000000000ULL, "7FFE_8000000000000000", "inf"},  // beyond double
        {0x3BCD, 0x8000000000000000ULL, "3BCD_8000000000000000", "4.9406564584124654e-324"},
        {0x8000, 3, "8000_0000000000000003", "-0"},  // a denormal too small for a double
    };
    for (int i = 0; i < 8; i++)
        cpu->fpu->fp[i] = fpu_reg_t{cases[i].exp, {}, cases[i].mant};
    cpu->fpu->fpcr = 0x30;
    cpu->fpu->fpsr = 0x08000000;
    cpu->fpu->fpiar = 0x1002;
    // The record still points at the 68000, so it is built again for the new CPU.
    cpu_debug_ops_build(&ops, cpu.get());
    value_t map = build_map([&](value_map_builder_t *b) { has = ops.fpu_registers(ops.cpu, b); });
    EXPECT_TRUE(has);
    const value_t *fp = value_map_get(&map, "fp");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fp->kind, VK_LIST);
    ASSERT_EQ(fp->list.count, 8u);
    for (int i = 0; i < 8; i++) {
        const value_t &entry = fp->list.items[i];
        EXPECT_STREQ(value_text(value_map_get(&entry, "hex")), cases[i].hex) << i;
        EXPECT_STREQ(value_text(value_map_get(&entry, "val")), cases[i].val) << i;
    }
    EXPECT_EQ(uint_at(map, "fpcr"), 0x30u);
    EXPECT_EQ(uint_at(map, "fpsr"), 0x08000000u);  // inexact conversions leave it alone
    EXPECT_EQ(uint_at(map, "fpiar"), 0x1002u);
    value_free(&map);
}

TEST_F(CpuDebugTest, DisassemblyReadsGuestMemoryAndReturnsTheLengthInBytes)
{
    std::vector<uint8_t> code = tqtest::read_file(tqtest::guest_path("cpu_debug_code.bin"));
    // The listed instructions end at 0x100C + 6 = 0x1012, which is exactly 18 bytes from 0x1000.
    ASSERT_EQ(code.size(), 18u);
    std::memcpy(ram(0x1000), code.data(), code.size());
    // The last two rows decode the same bytes. A displacement byte of $FF announces a 32-bit
    // displacement on the 68020, 6 bytes in all, but is a plain short branch on the 68000, 2
    // bytes.
    struct Line {
        uint32_t model;
        uint32_t address;
        int length;
        const char *text;
    } lines[] = {
        {CPU_68000, 0x1000, 2, "NOP"},    {CPU_68000, 0x1002, 2, "MOVEQ"},
        {CPU_68000, 0x1004, 6, "MOVE.L"}, {CPU_68000, 0x100A, 2, "RTS"},
        {CPU_68000, 0x100C, 2, "BRA.S"},  {CPU_68020, 0x100C, 6, "BRA.L"},
    };
    for (const Line &l : lines) {
        CpuPtr cpu = make_cpu(l.model);
        cpu_debug_ops_t ops;
        cpu_debug_ops_build(&ops, cpu.get());
        char text[100];
        EXPECT_EQ(ops.disassemble(ops.cpu, l.address, text, sizeof text), l.length) << l.text;
        // rfind from position 0 is a prefix test: the mnemonic must match, and the operands are
        // not checked.
        EXPECT_EQ(std::string(text).rfind(l.text, 0), 0u) << text;
    }
}

}  // namespace
}  // namespace cputest
