// The object-tree face of the 68K CPU: the "cpu" registers and flags, the
// "fpu" registers, the three "mmu" classes with their registers and the
// translate, walk, map, peek and descriptor methods.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu/cpu.h"
#include "core/cpu/cpu_object.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "cpu_fixture.h"
#include "mmu_fixture.h"

namespace {

// Resolves the path anew from the root on each call, so it follows nodes that come and go with the
// CPU. The caller owns the result and must pass it to value_free.
value_t get(const char *path)
{
    return obj_ref_get(obj_resolve_path(emu(), path));
}

uint64_t get_u(const char *path)
{
    value_t v = get(path);
    // A wrong kind is reported with the value's text, which for an error names the cause. The test
    // then goes on, so the number returned after such a failure means nothing.
    EXPECT_EQ(v.kind, VK_UINT) << path << ": " << (value_text(&v) ? value_text(&v) : "");
    uint64_t u = v.u;
    value_free(&v);
    return u;
}

// The error text of an assignment; "" when it succeeds.
std::string set(const char *path, uint64_t x)
{
    value_t r = obj_ref_set(obj_resolve_path(emu(), path), val_uint(8, x));
    // The text is copied into the string before value_free releases the value that holds it.
    std::string text = r.kind == VK_ERROR ? r.err : "";
    value_free(&r);
    return text;
}

// Calls a method with the given arguments (consumed).
value_t call(const char *path, std::initializer_list<value_t> list = {})
{
    // The elements of an initializer list are const, so they are copied into an array that
    // obj_call can take. The copies are shallow: freeing them once after the call releases the
    // arguments, and the caller must not free them again. At most eight fit.
    value_t args[8];
    int argc = 0;
    for (const value_t &v : list)
        args[argc++] = v;
    value_t r = obj_call(obj_resolve_path(emu(), path), argc, args);
    for (int i = 0; i < argc; i++)
        value_free(&args[i]);
    return r;
}

// Consumes the value. A call that succeeded gives "(no error)", which no expected message equals,
// so an unexpected success shows up in the comparison.
std::string error_of(value_t v)
{
    std::string text = v.kind == VK_ERROR ? v.err : "(no error)";
    value_free(&v);
    return text;
}

// The field is borrowed from the map and stays valid until the map is freed. A missing key fails
// the test and gives all ones, so a comparison with a small number fails too instead of passing on
// a default of 0.
uint64_t field_u(const value_t &map, const char *key)
{
    const value_t *v = value_map_get(&map, key);
    EXPECT_NE(v, nullptr) << key;
    return v ? value_to_uint(v, nullptr) : ~0ull;
}

// Unlike field_u, a missing key or a value without text is no failure here; "(none)" makes the
// caller's comparison fail with a readable word.
std::string field_s(const value_t &map, const char *key)
{
    const value_t *v = value_map_get(&map, key);
    return v && value_text(v) ? value_text(v) : "(none)";
}

bool has(const value_t &map, const char *key)
{
    return value_map_get(&map, key) != nullptr;
}

TEST(CpuObjectClasses, AreValid)
{
    for (const obj_class_t *cls :
         {&cpu_class, &fpu_class, &mmu_class, &mmu851_class, &mmu040_class}) {
        char why[200] = "";
        EXPECT_EQ(obj_class_validate(cls, why, sizeof why), 0) << cls->name << ": " << why;
    }
}

class CpuObjectTest : public cputest::MachineTest {};

TEST_F(CpuObjectTest, RegistersReadAndWriteTheRecord)
{
    // Creating the CPU puts its node into the tree, so it has to exist before the first
    // "machine.cpu" path is resolved.
    cputest::CpuPtr cpu = make_cpu(CPU_68020);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(set("machine.cpu.d3", 0x12345678), "");
    EXPECT_EQ(cpu->d[3], 0x12345678u);
    EXPECT_EQ(set("machine.cpu.a2", 0x2000), "");
    EXPECT_EQ(cpu->a[2], 0x2000u);
    EXPECT_EQ(set("machine.cpu.pc", 0x4000), "");
    EXPECT_EQ(cpu->pc, 0x4000u);
    EXPECT_EQ(set("machine.cpu.vbr", 0x800), "");
    EXPECT_EQ(cpu->vbr, 0x800u);
    // The write bypasses the tree to show that sp and a7 both read the live A7 and hold no copy of
    // their own.
    cpu->a[7] = 0x7000;
    EXPECT_EQ(get_u("machine.cpu.sp"), 0x7000u);
    EXPECT_EQ(get_u("machine.cpu.a7"), 0x7000u);
    // A new CPU starts in supervisor mode with mask 7: $2000 for S plus 7 << 8 gives $2700.
    EXPECT_EQ(get_u("machine.cpu.sr"), 0x2700u);
    EXPECT_EQ(get_u("machine.cpu.instr_count"), 0u);  // no machine runs
}

TEST_F(CpuObjectTest, ConditionCodesGoThroughTheStatusRegister)
{
    cputest::CpuPtr cpu = make_cpu(CPU_68000);
    // Each row sets its own starting SR, so the order of rows does not matter. A flag write may
    // change just its own bit: C is 1, V 2, Z 4, N 8 and X $10. Clearing X in $271F therefore
    // leaves $270F, with S and the mask as they were.
    const struct {
        const char *path;
        uint64_t value;
        uint16_t sr_before;
        uint16_t sr_after;
    } cases[] = {
        {"machine.cpu.ccr", 0x1F, 0x2700, 0x271F},
        {"machine.cpu.ccr", 0xE0, 0x271F, 0x2700},  // only the low five bits count
        {"machine.cpu.z", 2, 0x2704, 0x2700},       // only bit 0 of the value counts
        {"machine.cpu.z", 3, 0x2700, 0x2704},
        {"machine.cpu.c", 1, 0x2700, 0x2701},
        {"machine.cpu.v", 1, 0x2700, 0x2702},
        {"machine.cpu.n", 1, 0x2700, 0x2708},
        {"machine.cpu.x", 0, 0x271F, 0x270F},
        {"machine.cpu.sr", 0x2315, 0x2700, 0x2315},
    };
    for (const auto &c : cases) {
        cpu_set_sr(cpu.get(), c.sr_before);
        EXPECT_EQ(set(c.path, c.value), "") << c.path;
        EXPECT_EQ(cpu_get_sr(cpu.get()), c.sr_after) << c.path << " = " << c.value;
    }
    // $14 is X ($10) plus Z (4). Reading ccr has to drop the upper byte $27, and a flag reads as 0
    // or 1, not as its bit in the register.
    cpu_set_sr(cpu.get(), 0x2714);
    EXPECT_EQ(get_u("machine.cpu.ccr"), 0x14u);
    EXPECT_EQ(get_u("machine.cpu.z"), 1u);
    EXPECT_EQ(get_u("machine.cpu.c"), 0u);
}

TEST_F(CpuObjectTest, StackPointersFollowTheSelectedStack)
{
    cputest::CpuPtr cpu = make_cpu(CPU_68020);
    cpu->a[7] = 0x1000;  // supervisor, M clear: A7 is the interrupt stack
    cpu->usp = 0x2000;
    cpu->msp = 0x3000;
    EXPECT_EQ(get_u("machine.cpu.ssp"), 0x1000u);
    EXPECT_EQ(get_u("machine.cpu.usp"), 0x2000u);
    EXPECT_EQ(get_u("machine.cpu.msp"), 0x3000u);
    // While the interrupt stack is selected its pointer lives in A7, and the next switch saves A7
    // over isp. A write to isp alone would be overwritten there, so the setter must reach A7.
    EXPECT_EQ(set("machine.cpu.ssp", 0x1100), "");
    EXPECT_EQ(cpu->a[7], 0x1100u);  // not lost at the next mode switch

    // Clearing S saves A7, $1100, to isp and loads usp into A7. From here on ssp has to read the
    // saved field and usp the live register.
    EXPECT_EQ(set("machine.cpu.sr", 0x0000), "");  // to user mode
    EXPECT_EQ(cpu->a[7], 0x2000u);
    EXPECT_EQ(get_u("machine.cpu.ssp"), 0x1100u);
    EXPECT_EQ(get_u("machine.cpu.usp"), 0x2000u);
    // The roles are now reversed: the usp write must land in A7 and the ssp write in isp.
    EXPECT_EQ(set("machine.cpu.usp", 0x2200), "");
    EXPECT_EQ(set("machine.cpu.ssp", 0x1200), "");
    EXPECT_EQ(cpu->a[7], 0x2200u);
    EXPECT_EQ(cpu->isp, 0x1200u);

    // S and M together select the master stack. A7 takes msp, while isp keeps the $1200 written
    // from user mode, so ssp still names the interrupt stack and not whichever supervisor stack is
    // live.
    EXPECT_EQ(set("machine.cpu.sr", 0x3000), "");  // supervisor on the master stack
    EXPECT_EQ(get_u("machine.cpu.msp"), 0x3000u);
    EXPECT_EQ(get_u("machine.cpu.sp"), 0x3000u);
    EXPECT_EQ(get_u("machine.cpu.ssp"), 0x1200u);
}

TEST_F(CpuObjectTest, ThePredecodeSwitchMirrorsThePool)
{
    cputest::CpuPtr cpu = make_cpu(CPU_68000);
    // 2 has bit 0 clear, so it turns the pool off, just as 2 clears a flag in the condition codes.
    // predecode_enabled() is asked as well, to show that the setter reaches the process-wide
    // switch.
    EXPECT_EQ(set("machine.cpu.predecode", 2), "");
    EXPECT_FALSE(predecode_enabled());
    EXPECT_EQ(get_u("machine.cpu.predecode"), 0u);
    EXPECT_EQ(set("machine.cpu.predecode", 1), "");
    EXPECT_TRUE(predecode_enabled());
    EXPECT_EQ(get_u("machine.cpu.predecode"), 1u);
}

TEST_F(CpuObjectTest, TheFrameShowsRegistersAndADisassemblyWindow)
{
    cputest::CpuPtr cpu = make_cpu(CPU_68020);
    for (uint32_t a = 0x1000; a < 0x1010; a += 2)
        ram(a)[0] = 0x4E, ram(a)[1] = 0x71;  // NOP
    cpu->pc = 0x1000;
    // The empty first argument leaves the start address to the default, which is PC; the second
    // asks for three rows.
    value_t frame = call("machine.cpu.frame", {val_none(), val_uint(4, 3)});
    ASSERT_EQ(frame.kind, VK_MAP) << (value_text(&frame) ? value_text(&frame) : "");
    EXPECT_EQ(field_s(frame, "arch"), "m68k");
    EXPECT_EQ(field_u(frame, "pc"), 0x1000u);
    EXPECT_TRUE(has(frame, "regs"));
    EXPECT_TRUE(has(frame, "fpu"));
    const value_t *rows = value_map_get(&frame, "rows");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->list.count, 3u);
    // NOP is one word, so row 2 lies at $1000 + 2 * 2. A window that stepped by a fixed four bytes
    // would give $1008.
    EXPECT_EQ(field_u(rows->list.items[2], "addr"), 0x1004u);
    EXPECT_EQ(field_s(rows->list.items[0], "mnem"), "NOP");
    // rows points into the frame, so the frame is freed after the last look at it.
    value_free(&frame);
}

TEST_F(CpuObjectTest, FpuRegistersAreRawBytes)
{
    cputest::CpuPtr cpu = make_cpu(CPU_68040);
    cpu->fpu->fpcr = 0x30;
    // This is 1.0 in the extended format: the exponent equals the bias $3FFF and the explicit
    // integer bit is the top bit of the mantissa.
    cpu->fpu->fp[2].exp = 0x3FFF;
    cpu->fpu->fp[2].mant = 0x8000000000000000ull;
    EXPECT_EQ(get_u("machine.cpu.fpu.fpcr"), 0x30u);
    value_t v = get("machine.cpu.fpu.fp2");
    ASSERT_EQ(v.kind, VK_BYTES);
    ASSERT_EQ(v.bytes.len, 16u);
    // The attribute hands out the record as the host stores it, so it is compared with the memory
    // of fp[2] and not with a number.
    EXPECT_EQ(std::memcmp(v.bytes.data, &cpu->fpu->fp[2], 16), 0);
    value_free(&v);

    // A 68000 has no FPU node; a node without state answers for itself.
    cpu.reset();
    cputest::CpuPtr plain = make_cpu(CPU_68000);
    EXPECT_EQ(obj_resolve_path(emu(), "machine.cpu.fpu.fpcr").node, nullptr);
    // A node made without data and outside the tree reaches the getter's null check, which no path
    // leads to. Nothing else owns it, so the test frees it.
    obj_node_t *orphan = obj_new(&fpu_class, nullptr, "fpu");
    EXPECT_EQ(error_of(obj_get_attribute(orphan, obj_class_find_member(&fpu_class, "fp0"))),
              "fpu.fp0: fpu not present");
    obj_free(orphan);
}

// ---- MMU ---------------------------------------------------------------------------

class MmuObjectTest : public mmutest::PagedMmuTest {
protected:
    cputest::CpuPtr cpu;

    void TearDown() override
    {
        // The CPU is attached to ctx and, being a member, would outlive the base teardown. It is
        // released first, while ctx still exists.
        cpu.reset();
        mmutest::PagedMmuTest::TearDown();
    }

    void attach(uint8_t kind)
    {
        // The 68851 is a separate chip, so it is paired with a 68020; the other kinds used here
        // get a 68030. The kind is set before the attach because the attach chooses the class of
        // the mmu node by it, or makes no node for MMU_KIND_NONE.
        cpu = cputest::CpuPtr(cpu_create(kind == MMU_KIND_68851 ? CPU_68020 : CPU_68030, nullptr));
        mmu_set_kind(ctx, kind);
        cpu_attach_mmu(cpu.get(), ctx);
    }

    // Two levels of 10 bits with 4 KB pages; logical $00400000 -> physical $5000.
    void enable_tables()
    {
        // Ten index bits select one of 1024 four-byte descriptors, hence 4096 bytes a table. The
        // alignment of 16 leaves the low four bits of a table address free for descriptor bits.
        uint32_t a = alloc(4096, 16), b = alloc(4096, 16);
        // $00400000 >> 22 is 1, so the walk takes entry 1 of the root table; type 2 there points
        // to a table of short descriptors. The next ten bits are 0, so it ends at entry 0 of b,
        // where type 1 marks a page.
        put32(a + 4 * 1, b | 2);
        put32(b, 0x5000 | 1);
        // Enable, 12 page bits, no initial shift and two indexes of ten bits. These must add up to
        // 32: 12 + 0 + 10 + 10.
        ctx->tc = 0x80C0AA00;
        // The upper half holds the limit $7FFF, which bounds nothing, and type 2 for short
        // descriptors; the lower half is the root table's address.
        ctx->crp = (uint64_t)0x7FFF0002 << 32 | a;
        ctx->enabled = 1;
        // The fields were written past the register setters, so translations cached under the
        // former setup are dropped by hand.
        mmu_flush(ctx);
    }
};

TEST_F(MmuObjectTest, TheNodeFollowsTheMmuKind)
{
    cputest::CpuPtr plain(cpu_create(CPU_68000, nullptr));
    EXPECT_EQ(obj_resolve_path(emu(), "machine.cpu.mmu").node, nullptr);
    plain.reset();

    cpu = cputest::CpuPtr(cpu_create(CPU_68020, nullptr));
    mmu_set_kind(ctx, MMU_KIND_NONE);
    cpu_attach_mmu(cpu.get(), ctx);
    EXPECT_EQ(cpu->mmu_node, nullptr);
    cpu.reset();

    const struct {
        uint8_t kind;
        const obj_class_t *cls;
    } cases[] = {{MMU_KIND_68030, &mmu_class}, {MMU_KIND_68851, &mmu851_class}};
    for (const auto &c : cases) {
        attach(c.kind);
        ASSERT_NE(cpu->mmu_node, nullptr);
        EXPECT_EQ(obj_class(cpu->mmu_node), c.cls);
        // attach builds the new CPU before the assignment frees the old one. Without this reset
        // two CPUs would be alive at once, both under "machine.cpu".
        cpu.reset();
    }
    // The 68040 brings its MMU along, so its node exists without a cpu_attach_mmu call.
    cpu = cputest::CpuPtr(cpu_create(CPU_68040, nullptr));
    EXPECT_EQ(obj_class(cpu->mmu_node), &mmu040_class);
}

TEST_F(MmuObjectTest, RegistersOfThe68030And68851)
{
    attach(MMU_KIND_68851);
    ctx->tc = 0x80C0AA00;
    ctx->crp = 0x7FFF000200123400ull;
    ctx->srp = 0x0001000300456700ull;
    ctx->drp = 0x0000000200789A00ull;
    ctx->psr = 0x8401;
    ctx->ac = 0x0003;
    ctx->cal = 0xA0;
    ctx->scc = 0x40;
    // The 64-bit root pointers are shown as two halves: crp $7FFF000200123400 gives crp_hi
    // $7FFF0002 and crp_lo $00123400. enabled stays 0 although the top bit of tc is set, because
    // it is a field of its own and tc was stored directly.
    const struct {
        const char *name;
        uint64_t value;
    } cases[] = {
        {"tc", 0x80C0AA00},
        {"crp_hi", 0x7FFF0002},
        {"crp_lo", 0x00123400},
        {"srp_hi", 0x00010003},
        {"srp_lo", 0x00456700},
        {"drp_hi", 0x00000002},
        {"drp_lo", 0x00789A00},
        {"psr", 0x8401},
        {"ac", 3},
        {"cal", 0xA0},
        {"val", 0},
        {"scc", 0x40},
        {"enabled", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_u(("machine.cpu.mmu." + std::string(c.name)).c_str()), c.value) << c.name;
    EXPECT_EQ(obj_resolve_path(emu(), "machine.cpu.mmu.tt0").member, nullptr);  // not a 68851's
    cpu.reset();

    attach(MMU_KIND_68030);
    ctx->tt0 = 0x00FF8507;
    // The same psr field appears as psr on the 68851 and as mmusr on the 68030.
    ctx->psr = 0x0C02;
    EXPECT_EQ(get_u("machine.cpu.mmu.tt0"), 0x00FF8507u);
    EXPECT_EQ(get_u("machine.cpu.mmu.mmusr"), 0x0C02u);
    EXPECT_NE(set("machine.cpu.mmu.tc", 0), "");  // read-only

    obj_node_t *orphan = obj_new(&mmu_class, nullptr, "mmu");
    EXPECT_EQ(error_of(obj_get_attribute(orphan, obj_class_find_member(&mmu_class, "tc"))),
              "mmu.tc: mmu not present");
    obj_free(orphan);
}

TEST_F(MmuObjectTest, TranslateWalkMapAndPeekInspectTheCurrentContext)
{
    attach(MMU_KIND_68030);
    value_t t = call("machine.cpu.mmu.translate", {val_uint(4, 0x00400010)});
    EXPECT_EQ(field_s(t, "via"), "identity");  // translation off
    value_free(&t);

    enable_tables();
    // The low 12 bits of the logical address pass through unchanged: $00400010 maps to $5000 +
    // $010.
    put32(0x5010, 0xCAFEBABE);
    memory_map_ram_page(5, ram + 0x5000, true);  // what the physical peeks read
    t = call("machine.cpu.mmu.translate", {val_uint(4, 0x00400010)});
    ASSERT_EQ(t.kind, VK_MAP);
    EXPECT_EQ(field_u(t, "phys"), 0x5010u);
    EXPECT_EQ(field_s(t, "via"), "page");
    EXPECT_EQ(field_s(t, "access"), "rw");
    value_free(&t);

    value_t w = call("machine.cpu.mmu.walk", {val_uint(4, 0x00400010), val_bool(0)});
    const value_t *steps = value_map_get(&w, "steps");
    ASSERT_NE(steps, nullptr);
    // Two tables are read on the way down, so fewer than two steps would mean a lost level.
    EXPECT_GE(steps->list.count, 2u);
    value_free(&w);

    value_t m = call("machine.cpu.mmu.map", {val_uint(4, 0x00300000), val_uint(8, 0x00800000)});
    ASSERT_EQ(m.kind, VK_LIST);
    // The range holds a single valid page. The unmapped addresses around it must add no entries
    // and must not widen the region beyond $1000 bytes.
    ASSERT_EQ(m.list.count, 1u);
    EXPECT_EQ(field_u(m.list.items[0], "start"), 0x00400000u);
    EXPECT_EQ(field_u(m.list.items[0], "size"), 0x1000u);
    EXPECT_EQ(field_u(m.list.items[0], "phys"), 0x5000u);
    value_free(&m);

    value_t p = call("machine.cpu.mmu.peek", {val_uint(4, 0x00400010), val_uint(4, 4)});
    EXPECT_EQ(p.kind, VK_UINT);
    EXPECT_EQ(p.u, 0xCAFEBABEu);
    value_free(&p);
    // Memory is big-endian, so the two bytes at $5012 are the low half of $CAFEBABE.
    p = call("machine.cpu.mmu.peek", {val_uint(4, 0x5012), val_uint(4, 2), val_str("physical")});
    EXPECT_EQ(p.u, 0xBABEu);
    value_free(&p);
    EXPECT_EQ(error_of(call("machine.cpu.mmu.peek",
                            {val_uint(4, 0x70000000), val_uint(4, 1), val_str("physical")})),
              "peek: nothing at physical $70000000");
}

TEST_F(MmuObjectTest, ShortAndLongDescriptorsOfThe68030)
{
    attach(MMU_KIND_68030);
    // Translation stays off: the method decodes descriptors from memory and takes just the page
    // size from tc, to know how many low bits to cut from a page address.
    ctx->tc = 0x80C0AA00;       // 4 KB pages
    // $5D is type 1 plus WP 4, U 8, M $10 and CI $40. Clearing the low 12 bits leaves page
    // $00012000.
    put32(0x3000, 0x0001205D);  // page: WP U M CI
    // Type 2 with the address in bits 31 to 4, so next is $00045670. The $70 belongs to the
    // address and is not read as M or CI.
    put32(0x3004, 0x00045672);  // short table
    put32(0x3008, 0);           // invalid
    value_t list = call("machine.cpu.mmu.descriptor", {val_uint(4, 0x3000), val_uint(4, 3)});
    ASSERT_EQ(list.kind, VK_LIST);
    ASSERT_EQ(list.list.count, 3u);
    const value_t &page = list.list.items[0];
    EXPECT_EQ(field_s(page, "type"), "page");
    EXPECT_EQ(field_u(page, "phys"), 0x00012000u);
    for (const char *bit : {"wp", "u", "m", "ci"})
        EXPECT_EQ(field_u(page, bit), 1u) << bit;
    // Short descriptors have no S bit. The key is left out and not shown as 0, so a reader can
    // tell "not set" from "not there".
    EXPECT_FALSE(has(page, "s"));
    EXPECT_FALSE(has(page, "desc_lo"));
    const value_t &table = list.list.items[1];
    EXPECT_EQ(field_u(table, "addr"), 0x3004u);
    EXPECT_EQ(field_s(table, "type"), "table");
    EXPECT_EQ(field_u(table, "next"), 0x00045670u);
    EXPECT_EQ(field_s(table, "next_format"), "short");
    EXPECT_EQ(field_u(table, "wp"), 0u);
    const value_t &invalid = list.list.items[2];
    EXPECT_EQ(field_s(invalid, "type"), "invalid");
    EXPECT_FALSE(has(invalid, "wp"));
    // page, table and invalid refer into the list, so they end here, before list is assigned
    // again.
    value_free(&list);

    // The upper long word has bit 31 for a lower limit, $12 as the limit, S at $100 and type 3 for
    // long descriptors below. The table address is the second long word without its low four bits:
    // $00056780.
    put32(0x3100, 0x80120103);  // long table: lower limit, limit $12, S
    put32(0x3104, 0x00056789);
    // $159 is type 1 plus U 8, M $10, CI $40 and S $100; WP, 4, is clear. In the long format the
    // address comes from the second long word.
    put32(0x3108, 0x00000159);  // long page: U M CI S
    put32(0x310C, 0x00ABC123);
    list =
        call("machine.cpu.mmu.descriptor", {val_uint(4, 0x3100), val_uint(4, 2), val_str("long")});
    ASSERT_EQ(list.list.count, 2u);
    const value_t &ltable = list.list.items[0];
    EXPECT_EQ(field_u(ltable, "desc_lo"), 0x00056789u);
    EXPECT_EQ(field_u(ltable, "next"), 0x00056780u);
    EXPECT_EQ(field_s(ltable, "next_format"), "long");
    EXPECT_EQ(field_u(ltable, "limit"), 0x12u);
    EXPECT_EQ(field_u(ltable, "lower_limit"), 1u);
    EXPECT_EQ(field_u(ltable, "s"), 1u);
    const value_t &lpage = list.list.items[1];
    // Long descriptors take eight bytes, so the second one starts at $3108.
    EXPECT_EQ(field_u(lpage, "addr"), 0x3108u);
    EXPECT_EQ(field_u(lpage, "phys"), 0x00ABC000u);
    EXPECT_EQ(field_u(lpage, "s"), 1u);
    EXPECT_EQ(field_u(lpage, "wp"), 0u);
    value_free(&list);

    // The count is kept to 1..256.
    for (auto [count, expected] : {std::pair{0u, 1u}, {1000u, 256u}}) {
        // 0 is raised to 1 and 1000 cut to 256, which reads $400 bytes from $3000.
        list = call("machine.cpu.mmu.descriptor", {val_uint(4, 0x3000), val_uint(4, count)});
        EXPECT_EQ(list.list.count, expected) << count;
        value_free(&list);
    }
    EXPECT_NE(error_of(call("machine.cpu.mmu.descriptor",
                            {val_uint(4, 0x3000), val_uint(4, 1), val_str("medium")})),
              "(no error)");
    // The node stays in the tree while the map loses its MMU, so the error shows that the method
    // looks the context up through the map at call time. ctx is put back afterwards, before the
    // teardown.
    memory_set_mmu(map, nullptr);
    EXPECT_EQ(error_of(call("machine.cpu.mmu.descriptor", {val_uint(4, 0x3000)})),
              "machine.cpu.mmu.descriptor: mmu not present");
    memory_set_mmu(map, ctx);
}

TEST_F(MmuObjectTest, The68040sDescriptorsByLevelAndItsRegisters)
{
    cpu = cputest::CpuPtr(cpu_create(CPU_68040, nullptr));
    mmu_attach_mmu040(ctx, cpu->mmu040);
    mmu040_set_root_pointer(cpu->mmu040, MMU040_URP, 0x00123400);
    cpu->mmu040->dtt0 = 0x00FFC000;
    EXPECT_EQ(get_u("machine.cpu.mmu.urp"), 0x00123400u);
    EXPECT_EQ(get_u("machine.cpu.mmu.dtt0"), 0x00FFC000u);

    // The low bits $4DD are G $400, S $80, cache mode 2 in bits 6 and 5, M $10, U 8, WP 4 and type
    // 1. With 8 KB pages bit 12 belongs to the offset, so $00123000 becomes $00122000.
    put32(0x3000, 0x001234DD);  // page: G S CM=2 M U WP
    put32(0x3004, 0x00200006);  // indirect
    put32(0x3008, 0x00300203);  // root-level table
    // A page table has 64 entries of four bytes for 4 KB pages and 32 for 8 KB ones. The address
    // therefore loses eight or seven low bits, giving $00400100 or $00400180.
    put32(0x300C, 0x0040018A);  // pointer-level table with U
    put32(0x3010, 0x00000001);  // not a table at the upper levels
    // The format names the level, since the same bits read differently at each. A null format
    // omits the argument and must act like "page".
    const struct {
        bool page8k;
        uint32_t addr;
        const char *format;
        const char *type;
        const char *key;
        uint64_t value;
    } cases[] = {
        {false, 0x3000, nullptr, "page", "phys", 0x00123000},
        {true, 0x3000, "page", "page", "phys", 0x00122000},
        {false, 0x3000, "page", "page", "cm", 2},
        {false, 0x3000, "page", "page", "g", 1},
        {false, 0x3000, "page", "page", "s", 1},
        {false, 0x3004, "page", "indirect", "next", 0x00200004},
        {false, 0x3008, "root", "table", "next", 0x00300200},
        {false, 0x300C, "pointer", "table", "next", 0x00400100},
        {true, 0x300C, "pointer", "table", "next", 0x00400180},
        {false, 0x300C, "pointer", "table", "u", 1},
        {false, 0x3010, "root", "invalid", "dt", 1},
    };
    for (const auto &c : cases) {
        // Rows mix both page sizes on one CPU, so each sets the size itself and does not inherit
        // the previous row's.
        mmu040_set_tc(cpu->mmu040, c.page8k ? MMU040_TC_PAGE8K : 0);
        value_t list = c.format ? call("machine.cpu.mmu.descriptor",
                                       {val_uint(4, c.addr), val_uint(4, 1), val_str(c.format)})
                                : call("machine.cpu.mmu.descriptor", {val_uint(4, c.addr)});
        ASSERT_EQ(list.kind, VK_LIST) << c.addr;
        ASSERT_EQ(list.list.count, 1u);
        EXPECT_EQ(field_s(list.list.items[0], "type"), c.type) << c.addr;
        EXPECT_EQ(field_u(list.list.items[0], c.key), c.value) << c.addr << " " << c.key;
        value_free(&list);
    }

    // The lookup hands over to the 68040's: DTT0 passes everything.
    mmu040_set_tc(cpu->mmu040, MMU040_TC_ENABLE);
    // No tables were built at $00123400. The match in DTT0 has to come before a walk, and it
    // returns the logical address as the physical one.
    value_t t = call("machine.cpu.mmu.translate", {val_uint(4, 0x12345678)});
    EXPECT_EQ(field_s(t, "via"), "tt");
    EXPECT_EQ(field_u(t, "phys"), 0x12345678u);
    value_free(&t);
}

}  // namespace
