// The PowerPC as the debugger and the object tree see it: register
// attributes and their side effects, the FPU node, the MMU node's methods on
// a translation built by hand, and the debugger's operations.

#include <cstring>
#include <string>

#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/ppc/ppc_object.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "ppc_fixture.h"
#include "support/object_checks.h"

namespace {

using ppctest::PpcTest;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;
using tqtest::path_set;

constexpr uint32_t VSID = 0x13579;

uint64_t get_u(const char *path)
{
    value_t v = path_get(path);
    EXPECT_EQ(v.kind, VK_UINT) << path << ": " << (value_text(&v) ? value_text(&v) : "");
    uint64_t x = v.u;
    value_free(&v);
    return x;
}

// A null map, a missing key and a value that is not a string all give an empty string, so
// expecting "" would not tell them apart.
std::string text_of(const value_t *map, const char *key)
{
    const value_t *v = map ? value_map_get(map, key) : nullptr;
    return v && v->kind == VK_STRING ? v->s : "";
}

uint64_t uint_of(const value_t *map, const char *key)
{
    const value_t *v = map ? value_map_get(map, key) : nullptr;
    EXPECT_TRUE(v && (v->kind == VK_UINT || v->kind == VK_INT || v->kind == VK_BOOL)) << key;
    return !v ? 0 : v->kind == VK_BOOL ? v->b : v->u;
}

class PpcDebugTest : public PpcTest {
protected:
    cpu_debug_ops_t ops = {};

    // The operations are built after make because they are filled in for the cpu it creates.
    void make_with_ops(uint32_t model)
    {
        make(model);
        ppc_debug_ops_build(&ops, cpu);
    }
};

TEST_F(PpcDebugTest, ClassesAreCompleteAndClean)
{
    // The member counts are pinned, so adding or removing an attribute or method means changing
    // them here.
    EXPECT_EQ(ppc_class.count, 88u);
    EXPECT_EQ(ppc_mmu_class.count, 5u);
    EXPECT_EQ(ppc_fpu_class.count, 33u);
    for (const obj_class_t *cls : {&ppc_class, &ppc_mmu_class, &ppc_fpu_class})
        tqtest::expect_class_clean(cls);
    // Every register attribute names a field.
    make(PPC_604);
    for (size_t i = 0; i < ppc_class.count; i++) {
        // For members read through ppc_attr_get, user holds the register id; members with another
        // getter are skipped.
        if (ppc_class.members[i].getter == ppc_attr_get) {
            EXPECT_NE(ppc_reg_field(cpu, (uint32_t)ppc_class.members[i].user), nullptr)
                << ppc_class.members[i].name;
        }
    }
    EXPECT_EQ(ppc_reg_field(cpu, 4), nullptr);
    EXPECT_EQ(ppc_reg_field(cpu, 776), nullptr);
}

TEST_F(PpcDebugTest, RegistersReadAndWrite)
{
    make(PPC_604);
    EXPECT_EQ(path_set("machine.cpu.r3", val_uint(4, 0x12345678)), "");
    EXPECT_EQ(cpu->gpr[3], 0x12345678u);
    EXPECT_EQ(get_u("machine.cpu.r3"), 0x12345678u);
    cpu->dbatl[2] = 0xABC;
    EXPECT_EQ(get_u("machine.cpu.dbat2l"), 0xABCu);
    cpu->tbl = 77;  // untied: the stored value
    EXPECT_EQ(get_u("machine.cpu.tbl"), 77u);
    EXPECT_EQ(get_u("machine.cpu.rtcl"), 77u);
    // The MSR keeps the bits the model has.
    EXPECT_EQ(path_set("machine.cpu.msr", val_uint(4, 0xFFFFFFFF)), "");
    EXPECT_EQ(get_u("machine.cpu.msr"), 0x0005FF77u);
    // gtest tears the fixture down once, after the test, so the first machine is released by hand
    // before the second is made.
    TearDown();
    cpu = nullptr;
    map = nullptr;
    make(PPC_601);
    EXPECT_EQ(path_set("machine.cpu.msr", val_uint(4, 0xFFFFFFFF)), "");
    EXPECT_EQ(get_u("machine.cpu.msr"), 0x0000FD70u);
}

TEST_F(PpcDebugTest, TranslationRegistersDropCachedTranslations)
{
    make(PPC_601);
    // The top bit is the T bit of a segment register. Setting it in sr3 must also set bit 3 of
    // t_segments, 1 << 3 = 8; storing the register alone would leave that summary stale.
    EXPECT_EQ(path_set("machine.cpu.sr3", val_uint(4, 0x80000000 | 0x7F << 20)), "");
    EXPECT_EQ(cpu->t_segments, 1u << 3);
    EXPECT_EQ(path_set("machine.cpu.bat1u", val_uint(4, 0x1234)), "");
    EXPECT_EQ(cpu->ibatu_seen[1], 0x1234u);
    // A general register leaves the active IBAT copy alone.
    cpu->ibatu[1] = 0x5678;
    EXPECT_EQ(path_set("machine.cpu.r3", val_uint(4, 1)), "");
    EXPECT_EQ(cpu->ibatu_seen[1], 0x1234u);
}

TEST_F(PpcDebugTest, FpscrSummaryBitsDependOnTheNode)
{
    make(PPC_604);
    // Through the FPU node the summary bits are derived: 0x01000000 is an invalid-operation cause,
    // which sets VX (0x20000000), and with the enable 0x80 also FEX (0x40000000), giving
    // 0x61000080. The cpu node stores the same number as given.
    EXPECT_EQ(path_set("machine.cpu.fpu.fpscr", val_uint(4, 0x01000080)), "");
    EXPECT_EQ(get_u("machine.cpu.fpu.fpscr"), 0x61000080u);
    EXPECT_EQ(path_set("machine.cpu.fpscr", val_uint(4, 0x01000080)), "");
    EXPECT_EQ(get_u("machine.cpu.fpscr"), 0x01000080u);
    // An overflow without its enable: VX and FEX cleared.
    EXPECT_EQ(path_set("machine.cpu.fpu.fpscr", val_uint(4, 0x70000000)), "");
    EXPECT_EQ(get_u("machine.cpu.fpu.fpscr"), 0x10000000u);
    // This is a signalling NaN. A floating-point conversion on the way could quiet it and change
    // the bits, so the register has to travel as a plain 64-bit integer.
    EXPECT_EQ(path_set("machine.cpu.fpu.fpr7", val_uint(8, 0x7FF0000000000001)), "");
    EXPECT_EQ(cpu->fpr[7], 0x7FF0000000000001u);
    EXPECT_EQ(get_u("machine.cpu.fpu.fpr7"), 0x7FF0000000000001u);
}

TEST_F(PpcDebugTest, RegisterMapsForTheDebugger)
{
    for (uint32_t model : {PPC_601, PPC_604}) {
        if (cpu) {
            TearDown();
            cpu = nullptr;
            map = nullptr;
        }
        make_with_ops(model);
        // An exponent of all ones is an infinity when the fraction is zero and a NaN when it is
        // not, so the text cannot be chosen from the exponent alone.
        cpu->fpr[0] = 0x7FF0000000000000;
        cpu->fpr[1] = 0x7FF8000000000000;
        cpu->fpr[2] = 0xFFF0000000000000;
        cpu->fpr[3] = 0x3FF8000000000000;  // 1.5
        cpu->gpr[31] = 0xFFFFFFFF;
        value_map_builder_t *b = value_map_builder_new();
        ops.registers(cpu, b);
        value_t regs = value_map_builder_finish(b);
        EXPECT_EQ(regs.map.count, model == PPC_601 ? 41u : 40u);
        EXPECT_EQ(std::string(regs.map.entries[0].key), "r0");
        EXPECT_EQ(std::string(regs.map.entries[32].key), "pc");
        EXPECT_EQ(value_map_get(&regs, "mq") != nullptr, model == PPC_601);
        EXPECT_EQ(value_map_get(&regs, "r31")->i, 0xFFFFFFFF);
        value_free(&regs);
        b = value_map_builder_new();
        EXPECT_TRUE(ops.fpu_registers(cpu, b));
        value_t fpu = value_map_builder_finish(b);
        const value_t *fprs = value_map_get(&fpu, "fpr");
        ASSERT_TRUE(fprs && fprs->kind == VK_LIST && fprs->list.count == 32);
        EXPECT_EQ(text_of(&fprs->list.items[0], "val"), "Inf");
        EXPECT_EQ(text_of(&fprs->list.items[1], "val"), "NaN");
        EXPECT_EQ(text_of(&fprs->list.items[2], "val"), "-Inf");
        EXPECT_EQ(text_of(&fprs->list.items[3], "val"), "1.5");
        EXPECT_EQ(text_of(&fprs->list.items[0], "hex"), "7FF0000000000000");
        value_free(&fpu);
    }
}

TEST_F(PpcDebugTest, DisassemblyThroughTheFetchTranslation)
{
    make_with_ops(PPC_604);
    put32(0x3000, 0x38600001);  // li r3,1
    char text[64];
    EXPECT_EQ(ops.disassemble(cpu, 0x3000, text, sizeof text), 4);
    EXPECT_STREQ(text, "li\tr3,1");
    // Room for three characters and the terminator: the text is cut, but the result is still 4,
    // the length of the instruction and not of the text.
    char small[4];
    EXPECT_EQ(ops.disassemble(cpu, 0x3000, small, sizeof small), 4);
    EXPECT_STREQ(small, "li\t");
    // With IR set and nothing mapped the word reads as 0.
    set_msr(PPC_MSR_IR);
    EXPECT_EQ(ops.disassemble(cpu, 0x3000, text, sizeof text), 4);
    EXPECT_STREQ(text, ".long\t$00000000");
    int valid = 1;
    // Fetches follow IR and data accesses follow DR. A failed translation gives the address back
    // unchanged, just as an identity one does, so valid alone tells them apart. It is 0 when
    // translate is called, so the 1 has to be written there.
    EXPECT_EQ(ops.translate_fetch(cpu, 0x3000, &valid), 0x3000u);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(ops.translate(cpu, 0x3000, &valid), 0x3000u);
    EXPECT_EQ(valid, 1);  // DR clear
    EXPECT_TRUE(ops.is_supervisor(cpu));
    EXPECT_EQ(ops.get_pc(cpu), cpu->pc);
    ops.set_pc(cpu, 0x1234);
    EXPECT_EQ(cpu->pc, 0x1234u);
}

TEST_F(PpcDebugTest, MmuMethodsOnAHandBuiltTranslation)
{
    make(PPC_604);
    // Segment 2 gets a clear supervisor key and a set user key. The entry goes into slot 3 of the
    // secondary group; 0x100 is its referenced bit and 0x18 is WIMG 3 shifted left by 3, which
    // leaves PP at 0.
    use_page_table(2, VSID, false, true);
    const uint32_t pte = put_pte(VSID, 0x20005000, 0x00066000 | 0x100 | 0x18, true, 3);
    set_msr(PPC_MSR_DR | PPC_MSR_IR | PPC_MSR_PR);
    value_t t = path_call("machine.cpu.mmu.translate", {val_uint(4, 0x20005010)});
    ASSERT_EQ(t.kind, VK_MAP) << value_text(&t);
    EXPECT_EQ(uint_of(&t, "phys"), 0x66010u);
    EXPECT_EQ(uint_of(&t, "valid"), 1u);
    EXPECT_EQ(text_of(&t, "via"), "page");
    EXPECT_EQ(text_of(&t, "access"), "none");  // user state, PP 0 with Kp set
    value_free(&t);
    // The bool asks for supervisor state in place of the user state set in the MSR. With that key
    // clear, PP 0 allows both reading and writing.
    value_t w = path_call("machine.cpu.mmu.walk", {val_uint(4, 0x20005010), val_bool(1)});
    const value_t *steps = value_map_get(&w, "steps");
    ASSERT_TRUE(steps && steps->kind == VK_LIST);
    ASSERT_EQ(steps->list.count, 4u);
    EXPECT_EQ(text_of(&steps->list.items[3], "outcome"), "hit");
    EXPECT_EQ(uint_of(&steps->list.items[3], "slot"), 3u);
    EXPECT_EQ(text_of(&w, "access"), "rw");
    value_free(&w);

    // The entry decoded, with the effective address its segment gives back.
    value_t d = path_call("machine.cpu.mmu.descriptor", {val_uint(4, pte + 5)});
    ASSERT_EQ(d.kind, VK_LIST) << value_text(&d);
    ASSERT_EQ(d.list.count, 1u);
    const value_t *e = &d.list.items[0];
    EXPECT_EQ(uint_of(e, "addr"), pte);
    EXPECT_EQ(text_of(e, "type"), "page");
    EXPECT_EQ(uint_of(e, "vsid"), VSID);
    EXPECT_EQ(uint_of(e, "h"), 1u);
    EXPECT_EQ(uint_of(e, "phys"), 0x66000u);
    EXPECT_EQ(uint_of(e, "r"), 1u);
    EXPECT_EQ(uint_of(e, "c"), 0u);
    EXPECT_EQ(uint_of(e, "wimg"), 3u);
    EXPECT_EQ(uint_of(e, "ea"), 0x20005000u);
    value_free(&d);
    // A count of 0 is raised to 1 and 1000 is cut to 256. An invalid entry still takes its place
    // in the list.
    for (const auto &[asked, got] : {std::pair{0u, 1u}, {1000u, 256u}}) {
        value_t list =
            path_call("machine.cpu.mmu.descriptor", {val_uint(4, 0), val_uint(4, asked)});
        EXPECT_EQ(list.list.count, got);
        EXPECT_EQ(text_of(&list.list.items[0], "type"), "invalid");
        value_free(&list);
    }
}

TEST_F(PpcDebugTest, MapListsTheLinearRuns)
{
    make(PPC_604);
    use_page_table(6, VSID);
    // The two pages are adjacent both in address and in physical memory, but PP 2 is read-write
    // and PP 3 read-only, so they stay two runs.
    put_pte(VSID, 0x60042000, 0x00066000 | 0x2, false);
    put_pte(VSID, 0x60043000, 0x00067000 | 0x3, false);
    // The low bits 3 make the block valid for supervisor and user, and a length field of 0 means
    // 128 KB, the 0x20000 of the first run.
    cpu->dbatu[0] = 0x60000000 | 0x3;  // 128 KB
    cpu->dbatl[0] = 0x00200000 | 0x2;
    // DR is set without IR, so finding these runs also shows that map takes the data translation
    // by default.
    set_msr(PPC_MSR_DR);
    value_t runs =
        path_call("machine.cpu.mmu.map", {val_uint(4, 0x60000000), val_uint(8, 0x60100000)});
    ASSERT_EQ(runs.kind, VK_LIST) << value_text(&runs);
    ASSERT_EQ(runs.list.count, 3u);
    const struct {
        uint32_t start, size, phys;
        const char *via, *access;
    } want[] = {{0x60000000, 0x20000, 0x200000, "bat", "rw"},
                {0x60042000, 0x1000, 0x66000, "page", "rw"},
                {0x60043000, 0x1000, 0x67000, "page", "ro"}};
    for (size_t i = 0; i < 3; i++) {
        const value_t *run = &runs.list.items[i];
        EXPECT_EQ(uint_of(run, "start"), want[i].start) << i;
        EXPECT_EQ(uint_of(run, "size"), want[i].size) << i;
        EXPECT_EQ(uint_of(run, "phys"), want[i].phys) << i;
        EXPECT_EQ(text_of(run, "via"), want[i].via) << i;
        EXPECT_EQ(text_of(run, "access"), want[i].access) << i;
    }
    value_free(&runs);
    EXPECT_EQ(
        error_text(path_call("machine.cpu.mmu.map", {val_uint(4, 0x2000), val_uint(8, 0x1000)})),
        "map: start must be below end");
}

TEST_F(PpcDebugTest, PeekReadsThroughTheTranslation)
{
    make(PPC_604);
    use_page_table(2, VSID);
    put_pte(VSID, 0x20005000, 0x00066000 | 0x2, false);
    put32(0x66FFC, 0x11223344);
    set_msr(PPC_MSR_DR);
    value_t v = path_call("machine.cpu.mmu.peek", {val_uint(4, 0x20005FFC)});
    EXPECT_EQ(v.kind, VK_UINT);
    EXPECT_EQ(v.u, 0x11223344u);
    value_free(&v);
    // A physical peek takes the address as it is and need not be aligned: 0x66FFD holds 0x22 and
    // 0x66FFE holds 0x33.
    v = path_call("machine.cpu.mmu.peek",
                  {val_uint(4, 0x66FFD), val_uint(4, 2), val_str("physical")});
    EXPECT_EQ(v.u, 0x2233u);
    value_free(&v);
    // The last byte lies on the next page, which has no translation.
    EXPECT_EQ(error_text(path_call("machine.cpu.mmu.peek", {val_uint(4, 0x20005FFD)})),
              "peek: no translation for $20006000");
    EXPECT_EQ(error_text(path_call("machine.cpu.mmu.peek", {val_uint(4, 0), val_uint(4, 3)})),
              "peek: size must be 1, 2 or 4");
}

// The nodes are made outside the object tree, so the handlers are called directly. With a null cpu
// each call has to return an error value instead of following the pointer.
TEST_F(PpcDebugTest, NodesWithoutACpu)
{
    obj_node_t *bare = obj_new(&ppc_class, nullptr, "bare");
    obj_node_t *fpu = obj_new(&ppc_fpu_class, nullptr, "barefpu");
    obj_node_t *mmu = obj_new(&ppc_mmu_class, nullptr, "baremmu");
    value_t out = val_none();
    ppc_attr_get(&out, bare, &ppc_class.members[0]);
    EXPECT_EQ(error_text(out), "cpu not initialised");
    ppc_attr_set(&out, bare, &ppc_class.members[0], val_uint(4, 1));
    EXPECT_EQ(error_text(out), "cpu not initialised");
    ppc_fpu_attr_get(&out, fpu, &ppc_fpu_class.members[0]);
    EXPECT_EQ(error_text(out), "cpu not initialised");
    value_t arg = val_uint(4, 0);
    ppc_mmu_method_translate(&out, mmu, &ppc_mmu_class.members[0], 1, &arg);
    EXPECT_EQ(error_text(out), "cpu not initialised");
    // The id is changed in a copy so that the shared class stays as it is. The node used with it
    // has a cpu, so the error can come only from the id.
    obj_member_t odd = ppc_class.members[0];
    odd.user = 9999;
    make(PPC_604);
    obj_node_t *real = obj_new(&ppc_class, cpu, "real");
    ppc_attr_get(&out, real, &odd);
    EXPECT_EQ(error_text(out), "bad register id");
    for (obj_node_t *n : {bare, fpu, mmu, real})
        obj_free(n);
}

}  // namespace
