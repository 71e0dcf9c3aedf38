// The 68000 core against the single-instruction reference cases of a real
// 68000 model: every case of every file runs as one instruction, and each
// file reports how many cases match in registers, SR and memory.
//
// Where the core's own rules differ from the reference model, the core's
// rules hold; the mismatching cases of those files are explained by the
// classifiers below and every other case must match.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu/disasm.h"
#include "core/cpu/m68000/m68000.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_codepage.h"
#include "m68000_fixture.h"

namespace {

// The two execution tiers: the switch core, and the predecoded tier (the
// block predecoder's entries run by their handlers, the shapes it leaves to
// the single-opcode interpreter by that).
enum Tier { SWITCH, PREDECODED };

struct Param {
    std::string file;
    Tier tier;
};

// One register state of the data: D0-D7, A0-A6, USP, SSP, SR, PC.
constexpr int WORDS = 19;
constexpr int SR_WORD = 17, PC_WORD = 18, USP_WORD = 15, SSP_WORD = 16;

struct RefState {
    uint32_t w[WORDS];
    std::vector<std::pair<uint32_t, uint8_t>> mem;
};

struct RefCase {
    std::string name;
    uint16_t opcode;
    RefState in, out;
};

bool parse_words(const char *p, uint32_t *w)
{
    for (int i = 0; i < WORDS; i++) {
        char *end;
        w[i] = (uint32_t)std::strtoul(p, &end, 16);
        if (end == p)
            return false;
        p = end;
    }
    return true;
}

void parse_memory(const char *p, std::vector<std::pair<uint32_t, uint8_t>> *mem)
{
    for (;;) {
        while (*p == ' ')
            p++;
        if (!*p || *p == '\n')
            return;
        char *end;
        uint32_t addr = (uint32_t)std::strtoul(p, &end, 16);
        if (*end != '=')
            return;
        uint8_t byte = (uint8_t)std::strtoul(end + 1, &end, 16);
        mem->emplace_back(addr, byte);
        p = end;
    }
}

std::vector<RefCase> parse_file(const std::string &path)
{
    std::vector<uint8_t> bytes = tqtest::read_file(path);
    std::string text(bytes.begin(), bytes.end());
    std::vector<RefCase> cases;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.size() < 2)
            continue;
        const char *rest = line.c_str() + 2;
        if (line.compare(0, 2, "T ") == 0) {
            cases.emplace_back();
            cases.back().name = line.substr(2);
            size_t space = line.find_last_of(' ');
            cases.back().opcode = (uint16_t)std::strtoul(line.c_str() + space + 1, nullptr, 16);
        } else if (cases.empty()) {
            continue;
        } else if (line.compare(0, 2, "I ") == 0) {
            EXPECT_TRUE(parse_words(rest, cases.back().in.w)) << line;
        } else if (line.compare(0, 2, "F ") == 0) {
            EXPECT_TRUE(parse_words(rest, cases.back().out.w)) << line;
        } else if (line.compare(0, 3, "IM ") == 0) {
            parse_memory(rest + 1, &cases.back().in.mem);
        } else if (line.compare(0, 3, "FM ") == 0) {
            parse_memory(rest + 1, &cases.back().out.mem);
        }
    }
    return cases;
}

std::vector<std::string> reference_files()
{
    std::vector<std::string> names;
    std::string dir = tqtest::testdata_dir();
    if (dir.empty())
        return names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir + "/m68000", ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
            names.push_back(name.substr(0, name.size() - 4));
    }
    std::sort(names.begin(), names.end());
    return names;
}

enum Mismatch : unsigned { REGS = 1, SR = 2, MEM = 4 };

// Why a mismatching case may differ from the reference model.
enum Reason { UNEXPLAINED, ADDRESS_ERROR, ODD_TARGET, CHK_FLAGS, REASONS };
const char *const REASON_TEXT[REASONS] = {
    "unexplained",
    "address error: the core's 14-byte frame (status word with only R/W, I/N 0 and the function "
    "code, a write where CLR, Scc and MOVE from SR do not read first, the PC past the "
    "instruction) and the registers and CCR rolled back to the moment of the fault",
    "jump to an odd address: the instruction completes (DBcc's decrement included) and the next "
    "fetch takes the address error",
    "CHK sets N only when it traps and never changes Z, V and C; the reference model sets them",
};

// The result of one case: which parts differ, and what the core did.
struct Outcome {
    unsigned mismatch = 0;
    bool odd_target = false;  // the instruction left an odd PC for the next fetch
    uint32_t target = 0;      // that odd PC
    uint32_t length = 0;      // the instruction's length in bytes
};

// The reference's final memory byte at a (24-bit), or -1 when not listed.
int ref_byte(const RefCase &c, uint32_t a)
{
    for (const auto &[addr, byte] : c.out.mem)
        if ((addr & 0xFFFFFF) == (a & 0xFFFFFF))
            return byte;
    return -1;
}

class ReferenceCases : public m68ktest::M68000Test, public ::testing::WithParamInterface<Param> {
protected:
    predecode_settings_t saved_settings = predecode_settings;
    // Pages the case before may have written, to clear for the next.
    std::vector<uint32_t> dirty;
    std::vector<uint8_t> dirty_mark = std::vector<uint8_t>(0x1000);

    // The reference model's whole 24-bit space as RAM.
    void SetUp() override
    {
        build(0x1000000, false);
        if (GetParam().tier == PREDECODED) {
            predecode_settings.enabled = 1;
            predecode_install_store_hook();
            predecode_drop_all();
        }
    }

    void TearDown() override
    {
        if (GetParam().tier == PREDECODED) {
            predecode_drop_all();
            predecode_settings = saved_settings;
            memory_set_code_write_hook(nullptr);
        }
        M68000Test::TearDown();
    }

    // Runs one slice of the tier.
    void step()
    {
        int budget = 1;
        cpu_slice_skipped = 0;
        if (GetParam().tier == SWITCH)
            m68000_switch_core(cpu, &budget);
        else
            m68000_predecoded_run(cpu, &budget);
    }

    // Notes the pages around a (a stack pointer's: the 16 bytes either side).
    void touched(uint32_t a, uint32_t around = 0)
    {
        for (uint32_t p = ((a - around) & 0xFFFFFF) >> 12;; p = (p + 1) & 0xFFF) {
            if (!dirty_mark[p]) {
                dirty_mark[p] = 1;
                dirty.push_back(p);
            }
            if (p == ((a + around) & 0xFFFFFF) >> 12)
                break;
        }
    }

    // Every case starts from zeroed RAM: some read bytes they never set and
    // expect zero there.
    void clear_touched()
    {
        for (uint32_t p : dirty) {
            std::memset(ram(p << 12), 0, 0x1000);
            dirty_mark[p] = 0;
        }
        dirty.clear();
        if (GetParam().tier == PREDECODED)
            predecode_drop_all();  // the RAM changed behind the store hook
    }

    void note_case_pages(const RefCase &c)
    {
        for (const auto &[addr, byte] : c.in.mem)
            touched(addr);
        for (const auto &[addr, byte] : c.out.mem)
            touched(addr);
        for (uint32_t sp : {c.in.w[SSP_WORD], c.in.w[USP_WORD], cpu->a[7], cpu->isp, cpu->usp})
            touched(sp, 16);
    }

    Outcome run_case(const RefCase &c)
    {
        clear_touched();
        const uint32_t *w = c.in.w;
        for (const auto &[addr, byte] : c.in.mem)
            put8(addr & 0xFFFFFF, byte);
        for (int i = 0; i < 8; i++)
            cpu->d[i] = w[i];
        for (int i = 0; i < 7; i++)
            cpu->a[i] = w[8 + i];
        uint16_t sr = (uint16_t)w[SR_WORD];
        cpu->s = (sr >> 13) & 1;
        cpu->a[7] = cpu->s ? w[SSP_WORD] : w[USP_WORD];
        cpu->isp = w[SSP_WORD];
        cpu->usp = w[USP_WORD];
        cpu->trace = (sr >> 14) & 2;
        cpu->mask = (sr >> 8) & 7;
        cpu->x = (sr >> 4) & 1;
        cpu->n = (sr >> 3) & 1;
        cpu->z = (sr >> 2) & 1;
        cpu->v = (sr >> 1) & 1;
        cpu->c = sr & 1;
        cpu->pc = w[PC_WORD] - 4;
        cpu->ipl = cpu->nmi = 0;
        cpu->stopped = cpu->reset_pending = cpu->bus_error_pc = 0;
        cpu_select_page_tables(cpu);

        Outcome out;
        // The length by the disassembler, with bit 8 of every word after the
        // opcode clear: the 68000 reads every index extension word as a
        // brief one, the disassembler would take bit 8 as the full format.
        uint16_t words[16];
        for (int i = 0; i < 16; i++)
            words[i] = get16((cpu->pc + 2 * (uint32_t)i) & 0xFFFFFF) & (i ? 0xFEFF : 0xFFFF);
        char text[80];
        out.length = 2 * (uint32_t)m68k_disassemble_model(CPU_68000, words, 16, text, sizeof text);

        step();
        // A branch to an odd address faults at the next fetch here, within
        // the branch in the reference model: take that fetch too.
        if ((cpu->pc & 1) && !cpu->stopped) {
            out.odd_target = true;
            out.target = cpu->pc;
            step();
        }
        note_case_pages(c);

        const uint32_t *f = c.out.w;
        bool regs = cpu->pc == expected_pc(c);
        for (int i = 0; i < 8; i++)
            regs = regs && cpu->d[i] == f[i];
        for (int i = 0; i < 7; i++)
            regs = regs && cpu->a[i] == f[8 + i];
        uint32_t usp = cpu->s ? cpu->usp : cpu->a[7];
        uint32_t ssp = cpu->s ? cpu->a[7] : cpu->isp;
        regs = regs && usp == f[USP_WORD] && ssp == f[SSP_WORD];
        if (!regs)
            out.mismatch |= REGS;
        if (cpu_get_sr(cpu) != (uint16_t)f[SR_WORD])
            out.mismatch |= SR;
        for (const auto &[addr, byte] : c.out.mem)
            if (get8(addr & 0xFFFFFF) != byte)
                out.mismatch |= MEM;
        return out;
    }

    // The data's PC is the prefetch address, four bytes past the next
    // instruction; STOP in supervisor mode leaves the prefetch as it was, so
    // there it is the next instruction's address itself.
    static uint32_t expected_pc(const RefCase &c)
    {
        bool stop = c.opcode == 0x4E72 && (c.in.w[SR_WORD] & 0x2000);
        return stop ? c.out.w[PC_WORD] : c.out.w[PC_WORD] - 4;
    }

    // The reason a mismatching case differs, from what the core did.
    Reason classify(const RefCase &c, const Outcome &o)
    {
        const uint32_t *f = c.out.w;
        bool same_data = std::equal(cpu->d, cpu->d + 8, f);
        bool same_pc = cpu->pc == expected_pc(c);
        bool address_error = cpu->pc == get32(12) && same_pc;
        if (address_error && o.odd_target)
            return odd_fetch_frame(c, o) ? ODD_TARGET : UNEXPLAINED;
        // Both took the address error: the frames and the rollback differ by
        // rule, the data registers and the handler reached may not.
        if (address_error && same_data && data_access_frame(c, o) && rolled_back(c) &&
            differences_in_frames(c))
            return ADDRESS_ERROR;
        if ((c.opcode & 0xF1C0) == 0x4180 && !(o.mismatch & REGS) && chk_flags_only(c))
            return CHK_FLAGS;
        return UNEXPLAINED;
    }

    uint32_t ref_long(const RefCase &c, uint32_t a)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; i++)
            v = v << 8 | (uint32_t)(ref_byte(c, a + i) & 0xFF);
        return v;
    }

    // Instructions that write their operand without reading it first; the
    // reference reads it before the write.
    static bool writes_without_read(uint16_t op)
    {
        return ((op & 0xFF00) == 0x4200 && (op & 0xC0) != 0xC0) ||  // CLR
               (op & 0xFFC0) == 0x40C0 ||                           // MOVE from SR
               ((op & 0xF0C0) == 0x50C0 && (op & 0x38) != 0x08);    // Scc
    }

    // The core's 14-byte frame of an address error on a data access: the
    // status word holds the direction of the access (a write where the core
    // does not read first), I/N 0 and the data function code of the mode
    // the instruction ran in; the access address is the reference's (or 2
    // below it: the reference faults a long at -(An) on its upper word's
    // second half); the instruction register holds the opcode; the SR keeps
    // T, S and the mask the instruction started with; the PC is past the
    // whole instruction.
    bool data_access_frame(const RefCase &c, const Outcome &o)
    {
        uint32_t sp = cpu->a[7] & 0xFFFFFF, ref_sp = c.out.w[SSP_WORD] & 0xFFFFFF;
        uint16_t sr_in = (uint16_t)c.in.w[SR_WORD];
        int ref_status = ref_byte(c, ref_sp + 1);
        if (ref_status < 0)
            return false;
        uint16_t rw = writes_without_read(c.opcode) ? 0 : (uint16_t)(ref_status & 0x10);
        uint16_t status = (uint16_t)(rw | ((sr_in & 0x2000) ? 5 : 1));
        uint32_t access = get32(sp + 2) & 0xFFFFFF, ref_access = ref_long(c, ref_sp + 2) & 0xFFFFFF;
        uint16_t stacked_sr = get16(sp + 8);
        uint32_t insn = c.in.w[PC_WORD] - 4;
        return get16(sp) == status && (access & 1) &&
               (access == ref_access || access == ((ref_access - 2) & 0xFFFFFF)) &&
               get16(sp + 6) == c.opcode && (stacked_sr & 0xA700) == (sr_in & 0xA700) &&
               cpu_get_sr(cpu) == ((stacked_sr & 0x7FFF) | 0x2000) &&
               get32(sp + 10) == insn + o.length;
    }

    // The address registers as the snapshot of the latch holds them: as the
    // instruction found them or moved by the (An)+ or -(An) steps made
    // before the faulting access (one or two operands of 1, 2 or 4 bytes);
    // the other mode's stack pointer unchanged; the frame right below the
    // supervisor stack pointer.
    bool rolled_back(const RefCase &c)
    {
        const uint32_t *w = c.in.w;
        bool user = !(w[SR_WORD] & 0x2000);
        auto stepped = [](uint32_t now, uint32_t before) {
            uint32_t d = now - before, m = before - now;
            uint32_t step = d < m ? d : m;
            return step == 0 || step == 1 || step == 2 || step == 4 || step == 8;
        };
        for (int i = 0; i < 7; i++)
            if (!stepped(cpu->a[i], w[8 + i]))
                return false;
        if (user ? !stepped(cpu->usp, w[USP_WORD]) : cpu->usp != w[USP_WORD])
            return false;
        uint32_t ssp = cpu->a[7] + 14;
        return user ? ssp == w[SSP_WORD] : stepped(ssp, w[SSP_WORD]);
    }

    // The odd target's address error: the instruction completed (DBcc's
    // counter decremented, where the reference faults before that), then
    // the fetch latched with the program function code, the odd PC as the
    // access address, the jump's opcode as the instruction register and
    // that PC + 2 stacked.
    bool odd_fetch_frame(const RefCase &c, const Outcome &o)
    {
        uint32_t sp = cpu->a[7] & 0xFFFFFF;
        uint16_t stacked_sr = get16(sp + 8);
        uint16_t status = (uint16_t)(0x10 | ((stacked_sr & 0x2000) ? 6 : 2));
        uint32_t target = o.target & 0xFFFFFF;
        const uint32_t *f = c.out.w;
        bool dbcc = (c.opcode & 0xF0F8) == 0x50C8;
        for (int i = 0; i < 8; i++) {
            bool counter = dbcc && i == (c.opcode & 7);
            uint32_t want = counter ? (f[i] & 0xFFFF0000) | ((f[i] - 1) & 0xFFFF) : f[i];
            if (cpu->d[i] != want)
                return false;
        }
        if (!std::equal(cpu->a, cpu->a + 7, f + 8))
            return false;
        return get16(sp) == status && get32(sp + 2) == target && get16(sp + 6) == c.opcode &&
               get32(sp + 10) == target + 2;
    }

    // Whether every memory difference lies in the 14 bytes of the core's or
    // the reference's exception frame.
    bool differences_in_frames(const RefCase &c)
    {
        uint32_t ours = cpu->a[7] & 0xFFFFFF, theirs = c.out.w[SSP_WORD] & 0xFFFFFF;
        for (const auto &[addr, byte] : c.out.mem) {
            uint32_t a = addr & 0xFFFFFF;
            if (get8(a) != byte && a - ours >= 14 && a - theirs >= 14)
                return false;
        }
        return true;
    }

    // CHK by rule: N set when Dn.W < 0 traps, cleared when Dn.W > bound
    // traps, left otherwise; X, Z, V and C never change. Where the
    // reference's flags differ from that, only those flags may differ.
    bool chk_flags_only(const RefCase &c)
    {
        uint16_t sr_in = (uint16_t)c.in.w[SR_WORD];
        bool trapped = cpu->pc == get32(24);
        int16_t dn = (int16_t)c.in.w[(c.opcode >> 9) & 7];
        uint16_t n = trapped ? (dn < 0 ? 0x08 : 0) : (sr_in & 0x08);
        uint16_t ccr = (uint16_t)((sr_in & 0x17) | n);
        uint16_t sr = cpu_get_sr(cpu);
        if ((sr & 0x1F) != ccr)
            return false;
        // Without the exception N is left too.
        const uint32_t ZVC = trapped ? 0x7 : 0xF;
        if ((sr ^ c.out.w[SR_WORD]) & ~ZVC)
            return false;
        for (const auto &[addr, byte] : c.out.mem) {
            uint32_t a = addr & 0xFFFFFF;
            uint8_t diff = get8(a) ^ byte;
            if (diff && (a != ((cpu->a[7] + 1) & 0xFFFFFF) || (diff & ~ZVC)))
                return false;
        }
        return true;
    }

    // Prints the first few mismatching cases of a file in full.
    void describe(const RefCase &c, const Outcome &o)
    {
        std::printf("  mismatch %s [%s%s%s]\n", c.name.c_str(), o.mismatch & REGS ? "regs " : "",
                    o.mismatch & SR ? "sr " : "", o.mismatch & MEM ? "mem" : "");
        const uint32_t *f = c.out.w;
        std::printf("    want:");
        for (int i = 0; i < WORDS; i++)
            std::printf(" %x", i == PC_WORD ? expected_pc(c) : f[i]);
        std::printf("\n    got: ");
        for (int i = 0; i < 8; i++)
            std::printf(" %x", cpu->d[i]);
        for (int i = 0; i < 7; i++)
            std::printf(" %x", cpu->a[i]);
        std::printf(" %x %x %x %x\n", cpu->s ? cpu->usp : cpu->a[7], cpu->s ? cpu->a[7] : cpu->isp,
                    cpu_get_sr(cpu), cpu->pc);
        // The two exception frames, where there is one.
        uint32_t sp = cpu->a[7] & 0xFFFFFF, ref_sp = c.out.w[SSP_WORD] & 0xFFFFFF;
        std::printf("    frame @%x:", sp);
        for (uint32_t i = 0; i < 14; i++)
            std::printf(" %02x", get8(sp + i));
        std::printf("\n    want  @%x:", ref_sp);
        for (uint32_t i = 0; i < 14; i++)
            std::printf(" %02x", ref_byte(c, ref_sp + i) & 0xFF);
        std::printf("\n");
        if (o.mismatch & MEM) {
            std::printf("    mem:");
            for (const auto &[addr, byte] : c.out.mem)
                if (get8(addr & 0xFFFFFF) != byte)
                    std::printf(" %x=%x(want %x)", addr, get8(addr & 0xFFFFFF), byte);
            std::printf("\n");
        }
    }
};

TEST_P(ReferenceCases, MatchRate)
{
    const std::string file = GetParam().file;
    std::vector<RefCase> cases = parse_file(tqtest::testdata_dir() + "/m68000/" + file + ".txt");
    ASSERT_FALSE(cases.empty()) << file;
    int match = 0, regs = 0, sr = 0, mem = 0, shown = 0;
    int reasons[REASONS] = {};
    for (const RefCase &c : cases) {
        Outcome o = run_case(c);
        match += o.mismatch == 0;
        regs += !(o.mismatch & REGS);
        sr += !(o.mismatch & SR);
        mem += !(o.mismatch & MEM);
        if (!o.mismatch)
            continue;
        Reason why = classify(c, o);
        reasons[why]++;
        if (why == UNEXPLAINED && shown < 6) {
            describe(c, o);
            shown++;
        }
    }
    // The last case's instruction was decoded into a block.
    if (GetParam().tier == PREDECODED) {
        EXPECT_GT(predecode_counters.decodes, 0u);
    }
    int n = (int)cases.size();
    std::printf("%-16s %3d/%d match  (registers %d, SR %d, memory %d)\n", file.c_str(), match, n,
                regs, sr, mem);
    for (int r = 1; r < REASONS; r++)
        if (reasons[r])
            std::printf("    %d by rule: %s\n", reasons[r], REASON_TEXT[r]);
    EXPECT_EQ(reasons[UNEXPLAINED], 0) << file;
}

std::vector<Param> reference_params()
{
    std::vector<Param> params;
    for (Tier tier : {SWITCH, PREDECODED})
        for (const std::string &file : reference_files())
            params.push_back({file, tier});
    return params;
}

std::string test_name(const ::testing::TestParamInfo<Param> &info)
{
    std::string name = info.param.file + (info.param.tier == SWITCH ? "_switch" : "_predecoded");
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReferenceCases);
INSTANTIATE_TEST_SUITE_P(M68000, ReferenceCases, ::testing::ValuesIn(reference_params()),
                         test_name);

}  // namespace
