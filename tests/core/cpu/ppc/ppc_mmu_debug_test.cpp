// The debugger's translations and walk traces over BATs, segments and page
// tables built by hand in guest RAM.

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/ppc/ppc_mmu_debug.h"
#include "ppc_fixture.h"

namespace {

using ppctest::HTAB;
using ppctest::PpcTest;

constexpr uint32_t VSID = 0x2468A;

// Tests call inspect() and then read result and trace, which hold only the latest lookup. The
// helpers below search a trace step by field name, so tests don't depend on the order of the
// fields.
class PpcInspectTest : public PpcTest {
protected:
    mmu_lookup_t result = {};
    mmu_walk_trace_t trace = {};

    // A fresh machine of another model within one test.
    void remake(uint32_t model)
    {
        // Some tests call this before any make(), so TearDown() has to accept a fixture without a
        // machine. The pointers are cleared before the new machine is made, and the framework's
        // own TearDown() later releases that one.
        TearDown();
        cpu = nullptr;
        map = nullptr;
        make(model);
    }

    void inspect(uint32_t ea, bool data_side = true, bool pr = false)
    {
        result = {};
        // New steps are added behind trace.count, so a trace that wasn't cleared would still hold
        // the steps of the previous lookup.
        std::memset(&trace, 0, sizeof trace);
        ppc_mmu_inspect(cpu, ea, data_side, pr, &result, &trace);
    }

    std::vector<std::string> steps() const
    {
        // Each step becomes "step:outcome", which lets a test compare a whole walk with one list.
        std::vector<std::string> out;
        for (int i = 0; i < trace.count; i++)
            out.push_back(std::string(trace.steps[i].step) + ":" + trace.steps[i].outcome);
        return out;
    }

    static const mmu_trace_field_t *field(const mmu_trace_step_t &step, const char *name)
    {
        for (int i = 0; i < step.field_count; i++)
            if (!std::strcmp(step.fields[i].name, name))
                return &step.fields[i];
        return nullptr;
    }

    static uint32_t number(const mmu_trace_step_t &step, const char *name)
    {
        const mmu_trace_field_t *f = field(step, name);
        EXPECT_NE(f, nullptr) << name;
        // A missing field has already failed the test. The odd value keeps the function from
        // following a null pointer and is unlikely to match what the caller expects.
        return f ? f->number : 0xDEADBEEF;
    }

    static std::string text(const mmu_trace_step_t &step, const char *name)
    {
        const mmu_trace_field_t *f = field(step, name);
        EXPECT_NE(f, nullptr) << name;
        return f && f->text ? f->text : "";
    }
};

TEST_F(PpcInspectTest, SupervisorOnlyPageAskedForUserIsValidWithNoAccess)
{
    make(604);
    set_msr(PPC_MSR_DR | PPC_MSR_IR);
    use_page_table(2, VSID, false, true);  // Kp 1: PP 0 refuses the user
    // The entry goes into slot 5 of the primary group. Its page 0x00045000 plus the offset 0x010
    // gives the physical address expected below.
    const uint32_t pte = put_pte(VSID, 0x20003000, 0x00045000 | 0x0, false, 5);
    inspect(0x20003010, true, true);
    // Valid means that a translation was found. Whether the caller may use it is told separately
    // by the access string.
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.phys, 0x00045010u);
    EXPECT_STREQ(result.via, "page");
    EXPECT_STREQ(result.access, "none");
    EXPECT_EQ(result.page_shift, 12);
    // The supervisor reads and writes it; nothing was touched (no R or C).
    inspect(0x20003010, true, false);
    EXPECT_STREQ(result.access, "rw");
    EXPECT_EQ(ram32(pte + 4), 0x00045000u);
    // PP 3 reads only, for either key.
    put32(pte + 4, 0x00045003);
    inspect(0x20003010, true, true);
    EXPECT_STREQ(result.access, "ro");
}

TEST_F(PpcInspectTest, UntranslatedAccessIsIdentity)
{
    for (uint32_t model : {PPC_601, PPC_604}) {
        remake(model);
        set_msr(PPC_MSR_DR);      // IR clear
        cpu->sr[0] = 0x80000000;  // a direct-store segment the fetch side never consults
        inspect(0x00001234, false);
        EXPECT_TRUE(result.valid);
        EXPECT_EQ(result.phys, 0x1234u);
        EXPECT_STREQ(result.via, "identity");
        EXPECT_STREQ(result.access, "rw");
        // A shift of 32 says that the answer holds for the whole address space. No table was
        // consulted, so the trace stays empty.
        EXPECT_EQ(result.page_shift, 32);
        EXPECT_EQ(trace.count, 0);
    }
    // The data side of the 604 with DR clear: the whole space, untranslated.
    remake(PPC_604);
    // The 601 is left out because its data side looks at the segment registers even with DR clear.
    set_msr(0);
    inspect(0x80000010);
    EXPECT_STREQ(result.via, "identity");
    EXPECT_EQ(result.page_shift, 32);
}

TEST_F(PpcInspectTest, MemoryForcedSegment)
{
    for (uint32_t model : {PPC_601, PPC_604}) {
        remake(model);
        set_msr(PPC_MSR_DR | PPC_MSR_IR);
        // The low four bits of the register become the top four of the physical address, so 0x3
        // and offset 0x0001234 give 0x30001234.
        ppc_set_sr(cpu, 5, 0x80000000 | 0x7F << 20 | 0x3);  // T, BUID 0x7F
        ppc_update_t_segments(cpu);
        inspect(0x50001234);
        EXPECT_TRUE(result.valid);
        EXPECT_EQ(result.phys, 0x30001234u);
        EXPECT_STREQ(result.via, "segment");
        EXPECT_STREQ(result.access, "rw");
        // The 601 looks at the segment first, so the answer covers all 256 MB of it. The 604 tries
        // the BATs before that, and a neighbouring 128 KB block could be mapped differently, hence
        // 17.
        EXPECT_EQ(result.page_shift, model == PPC_601 ? 28 : 17);
        const mmu_trace_step_t &seg = trace.steps[model == PPC_601 ? 0 : 1];
        EXPECT_STREQ(seg.step, "segment");
        EXPECT_STREQ(seg.outcome, "hit");
        EXPECT_EQ(number(seg, "phys"), 0x30001234u);
        EXPECT_EQ(number(seg, "buid"), 0x7Fu);
        // Another BUID is a direct-store segment: a fault.
        ppc_set_sr(cpu, 5, 0x80000000 | 0x12 << 20);
        inspect(0x50001234);
        EXPECT_FALSE(result.valid);
        // A failed lookup hands back the effective address, so phys means nothing unless valid is
        // set.
        EXPECT_EQ(result.phys, 0x50001234u);
        const mmu_trace_step_t &fault = trace.steps[model == PPC_601 ? 0 : 1];
        EXPECT_STREQ(fault.outcome, "fault");
        EXPECT_EQ(text(fault, "reason"), "direct-store");
    }
}

TEST_F(PpcInspectTest, WalkOfAMissListsEveryStepInOrder)
{
    // The 601 consults the segment before its BATs, the other two models do it the other way
    // round. A failed primary group is a plain miss, and only the secondary group, the last place
    // to look, ends in a fault.
    const struct {
        uint32_t model;
        std::vector<std::string> steps;
    } cases[] = {
        {PPC_604, {"bat:miss", "segment:next", "pteg:miss", "pteg:fault"}},
        {PPC_750, {"bat:miss", "segment:next", "pteg:miss", "pteg:fault"}},
        {PPC_601, {"segment:next", "bat:miss", "pteg:miss", "pteg:fault"}},
    };
    for (const auto &c : cases) {
        remake(c.model);
        set_msr(PPC_MSR_DR | PPC_MSR_IR);
        // Ks is 1 and Kp is 0, so the key of 0 checked below shows that the user's key was taken.
        use_page_table(1, VSID, true, false);
        inspect(0x10005000, true, true);
        EXPECT_FALSE(result.valid);
        EXPECT_EQ(steps(), c.steps) << c.model;
        const mmu_trace_step_t &seg = trace.steps[c.model == PPC_601 ? 0 : 1];
        EXPECT_EQ(number(seg, "vsid"), VSID);
        EXPECT_EQ(number(seg, "index"), 1u);
        EXPECT_EQ(number(seg, "key"), 0u);  // kp in user state
        EXPECT_EQ(text(trace.steps[c.model == PPC_601 ? 1 : 0], "name"),
                  c.model == PPC_601 ? "bat" : "dbat");
        // Here 0x2468A ^ 5 is 0x2468F. Its low ten bits, 0x28F, pick a 64-byte group, so the
        // primary one lies 0xA3C0 bytes into the table.
        const uint32_t hash = (VSID ^ 0x0005) & 0x7FFFF;  // page index: EA bits 12-27
        EXPECT_EQ(text(trace.steps[2], "name"), "primary");
        EXPECT_EQ(number(trace.steps[2], "hash"), hash);
        EXPECT_EQ(number(trace.steps[2], "addr"), HTAB | (hash & 0x3FF) << 6);
        EXPECT_EQ(text(trace.steps[2], "reason"), "no matching PTE");
        EXPECT_EQ(text(trace.steps[3], "name"), "secondary");
        // The secondary hash is the primary's complement within 19 bits, 0x5B970 in this case.
        EXPECT_EQ(number(trace.steps[3], "hash"), ~hash & 0x7FFFF);
    }
}

TEST_F(PpcInspectTest, PageTableHitRecordsThePte)
{
    make(PPC_604);
    set_msr(PPC_MSR_DR | PPC_MSR_IR);
    use_page_table(3, VSID);
    const uint32_t lo = 0x00123000 | 0x100 | 0x10 | 0x2;  // R, M, PP 2
    // The entry sits in the secondary group, which is why the walk has to record a miss in the
    // primary one first.
    put_pte(VSID, 0x30402000, lo, true, 6);
    // This is an instruction-side lookup, so the BAT step is expected to carry the name "ibat".
    inspect(0x30402ABC, false);
    ASSERT_TRUE(result.valid);
    EXPECT_EQ(result.phys, 0x00123ABCu);
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"bat:miss", "segment:next", "pteg:miss", "pteg:hit"}));
    EXPECT_EQ(text(trace.steps[0], "name"), "ibat");
    const mmu_trace_step_t &hit = trace.steps[3];
    EXPECT_EQ(hit.field_count, 13);
    EXPECT_EQ(number(hit, "slot"), 6u);
    EXPECT_EQ(number(hit, "desc_lo"), lo);
    EXPECT_EQ(number(hit, "pp"), 2u);
    // WIMG is the four bits above the lowest three of the entry's second word. Only M, 0x10, is
    // set, which reads as 2.
    EXPECT_EQ(number(hit, "wimg"), 2u);
    EXPECT_EQ(number(hit, "r"), 1u);
    EXPECT_EQ(number(hit, "c"), 0u);
    EXPECT_EQ(number(hit, "phys"), 0x00123ABCu);
    // The abbreviated page index is the top six bits of the 16-bit page index. For 0x30402000 that
    // is 1.
    EXPECT_EQ(number(hit, "api"), (0x30402000u >> 22) & 0x3F);
}

TEST_F(PpcInspectTest, BatHitRecordsTheBat)
{
    make(PPC_604);
    set_msr(PPC_MSR_DR | PPC_MSR_IR);
    // The length field 3 stands for 3 + 1 units of 128 KB. The offset 0x45678 lies within the 512
    // KB and is added to 0x00200000.
    cpu->dbatu[2] = 0x60000000 | 0x3 << 2 | 0x3;  // 512 KB, Vs and Vp
    cpu->dbatl[2] = 0x00200000 | 0x1;             // PP 1: read only
    inspect(0x60045678, true, true);
    ASSERT_TRUE(result.valid);
    EXPECT_EQ(result.phys, 0x00245678u);
    EXPECT_STREQ(result.via, "bat");
    EXPECT_STREQ(result.access, "ro");
    // The shift is that of the smallest block, 128 KB, even though this one spans 512 KB. The full
    // length is in the trace's size field.
    EXPECT_EQ(result.page_shift, 17);
    // A BAT hit ends the walk, so no segment step follows.
    ASSERT_EQ(steps(), (std::vector<std::string>{"bat:hit"}));
    const mmu_trace_step_t &bat = trace.steps[0];
    EXPECT_EQ(number(bat, "index"), 2u);
    EXPECT_EQ(number(bat, "desc"), cpu->dbatu[2]);
    EXPECT_EQ(number(bat, "desc_lo"), cpu->dbatl[2]);
    EXPECT_EQ(number(bat, "key"), 1u);
    EXPECT_EQ(number(bat, "size"), 0x80000u);
    EXPECT_EQ(number(bat, "phys"), 0x00245678u);
    // The 601's unified BAT, its key from Ku.
    remake(PPC_601);
    set_msr(PPC_MSR_DR | PPC_MSR_IR);
    // On the 601 the ibat fields serve data accesses too. The keys and PP are in the upper
    // register, the valid bit 0x40 and the length in the lower.
    cpu->ibatu[0] = 0x60000000 | 0x4 | 0x2;  // Ku, PP 2
    cpu->ibatl[0] = 0x00200000 | 0x40;       // valid, 128 KB
    inspect(0x60001000, true, true);
    EXPECT_EQ(steps(), (std::vector<std::string>{"segment:next", "bat:hit"}));
    EXPECT_EQ(text(trace.steps[1], "name"), "bat");
    EXPECT_EQ(number(trace.steps[1], "size"), 0x20000u);
    EXPECT_EQ(number(trace.steps[1], "key"), 1u);
    // PP 2 allows writing even with key 1.
    EXPECT_STREQ(result.access, "rw");
}

TEST_F(PpcInspectTest, DebugTranslations)
{
    make(PPC_604);
    use_page_table(2, VSID, false, true);
    put_pte(VSID, 0x20007000, 0x00099000, false);  // PP 0: supervisor only
    set_msr(PPC_MSR_PR);                           // DR clear, user state
    bool valid = false;
    EXPECT_EQ(ppc_debug_translate(cpu, 0x20007004, true, &valid), 0x20007004u);
    EXPECT_TRUE(valid);  // untranslated
    // The forced variant walks the tables although DR is clear, whereas the plain one has just
    // returned the address untouched.
    EXPECT_EQ(ppc_debug_translate_forced(cpu, 0x20007004, &valid), 0x00099004u);
    EXPECT_TRUE(valid);  // refused for the user, retried as supervisor
    // No entry exists for this page. The address comes back unchanged, as it does for an
    // untranslated access, so only the flag tells the two apart.
    EXPECT_EQ(ppc_debug_translate_forced(cpu, 0x20008004, &valid), 0x20008004u);
    EXPECT_FALSE(valid);
    set_msr(PPC_MSR_PR | PPC_MSR_DR);
    // The user may not access this page, yet the debugger still gets its physical address.
    EXPECT_EQ(ppc_debug_translate(cpu, 0x20007004, true, &valid), 0x00099004u);
    EXPECT_TRUE(valid);
    EXPECT_EQ(ppc_debug_translate(cpu, 0x20008004, true, &valid), 0x20008004u);
    EXPECT_FALSE(valid);
}

TEST_F(PpcInspectTest, AFullTraceStillTranslates)
{
    make(PPC_604);
    set_msr(PPC_MSR_DR | PPC_MSR_IR);
    use_page_table(0, VSID);
    put_pte(VSID, 0x5000, 0x00077002, false);
    result = {};
    std::memset(&trace, 0, sizeof trace);
    // The count is set to the limit by hand, and inspect() is bypassed because it would reset it.
    // The lookup must add no step beyond the array and still deliver its result.
    trace.count = MMU_TRACE_STEPS;
    ppc_mmu_inspect(cpu, 0x5008, true, false, &result, &trace);
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.phys, 0x77008u);
    EXPECT_EQ(trace.count, MMU_TRACE_STEPS);
}

}  // namespace
