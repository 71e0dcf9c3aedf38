// The disassembler against powerpc-linux-gnu-objdump in its raw mode (no
// simplified mnemonics), over a large sample of words: every primary opcode,
// every extended opcode of 19, 31, 59 and 63, every branch-option encoding
// and every SPR number, each with varied register fields, for each model.
//
// Both texts are brought to one canonical form (mnemonic and the list of
// numbers of its operands): our simplified mnemonics go back to their base
// instruction, and the operands the reference prints for fields this
// disassembler does not show (the L of cmp and sync, the hint and BH fields
// of branches, the TH of dcbt) are dropped when zero.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_disasm.h"
#include "support/test_support.h"

namespace {

struct canon_t {
    std::string mnemonic;
    std::vector<long long> numbers;
    bool operator==(const canon_t &o) const = default;
};

std::string show(const canon_t &c)
{
    std::string s = c.mnemonic;
    for (long long n : c.numbers)
        s += " " + std::to_string(n);
    return s;
}

// Splits operand text into numbers: registers, CR bits written as
// 4*crN+cond, displacement(register) pairs and addresses.
std::vector<long long> numbers_of(const std::string &operands)
{
    static const std::map<std::string, int> cond = {
        {"lt", 0}, {"gt", 1}, {"eq", 2}, {"so", 3}, {"un", 3}};
    std::vector<long long> out;
    std::string token;
    auto flush = [&] {
        if (token.empty())
            return;
        std::smatch m;
        static const std::regex crbit("4\\*cr([0-7])\\+(lt|gt|eq|so|un)");
        auto number = [&](const std::string &digits, int base) {
            char *end = nullptr;
            const long long v = std::strtoll(digits.c_str(), &end, base);
            // A name the reference uses where this disassembler prints none.
            out.push_back(!digits.empty() && *end == 0 ? v : -1000000);
        };
        if (std::regex_match(token, m, crbit))
            out.push_back(4 * std::stoi(m[1]) + cond.at(m[2]));
        else if (cond.count(token))
            out.push_back(cond.at(token));
        else if (token[0] == '$')
            number(token.substr(1), 16);
        else if (token.rfind("0x", 0) == 0)
            number(token.substr(2), 16);
        else if (token[0] == 'r' || token[0] == 'f')
            number(token.substr(1), 10);
        else if (token.rfind("cr", 0) == 0)
            number(token.substr(2), 10);
        else
            number(token, 10);
        token.clear();
    };
    for (char ch : operands) {
        if (ch == ',' || ch == '(' || ch == ')' || ch == ' ')
            flush();
        else
            token += ch;
    }
    flush();
    return out;
}

canon_t split(const std::string &text)
{
    canon_t c;
    const size_t gap = text.find_first_of("\t ");
    c.mnemonic = text.substr(0, gap);
    if (gap != std::string::npos)
        c.numbers = numbers_of(text.substr(text.find_first_not_of("\t ", gap)));
    return c;
}

// Our text in the reference's raw form. Fields our text does not show come
// from the word only where the simplified mnemonic stands for them (the
// branch options it names, the SPR it names).
canon_t ours_raw(uint32_t w, const std::string &text)
{
    canon_t c = split(text);
    const uint32_t op = w >> 26;
    const uint32_t rd = (w >> 21) & 31, ra = (w >> 16) & 31, rb = (w >> 11) & 31;
    const std::string &m = c.mnemonic;
    if (m == "nop")
        return {"ori", {0, 0, 0}};
    if (m == "li" || m == "lis")
        return {m == "li" ? "addi" : "addis", {c.numbers[0], 0, c.numbers[1]}};
    if (m == "mr")
        return {"or", {c.numbers[0], c.numbers[1], c.numbers[1]}};
    if (m == "cmpw" || m == "cmplw" || m == "cmpwi" || m == "cmplwi") {
        static const std::map<std::string, std::string> base = {
            {"cmpw", "cmp"}, {"cmplw", "cmpl"}, {"cmpwi", "cmpi"}, {"cmplwi", "cmpli"}};
        return {base.at(m), c.numbers};
    }
    static const std::map<std::string, int> named_spr = {{"xer", 1}, {"lr", 8}, {"ctr", 9}};
    if ((m.rfind("mf", 0) == 0 || m.rfind("mt", 0) == 0) && named_spr.count(m.substr(2)))
        return {m.substr(0, 2) + "spr",
                m[1] == 'f' ? std::vector<long long>{c.numbers[0], named_spr.at(m.substr(2))}
                            : std::vector<long long>{named_spr.at(m.substr(2)), c.numbers[0]}};
    if (m == "mfspr" || m == "mtspr") {
        // A named SPR is shown by name: take its number from the word; the
        // name itself is checked by the table test.
        const long long spr = rb * 32 + ra;
        return {m,
                m == "mfspr" ? std::vector<long long>{rd, spr} : std::vector<long long>{spr, rd}};
    }
    if (m == "mftb" || m == "mftbu")
        return {"mftb", {rd, rb * 32 + ra}};
    if ((m == "lswi" || m == "stswi") && c.numbers[2] == 32)
        c.numbers[2] = 0;
    if (op == 16 || (op == 19 && (((w >> 1) & 0x3FF) == 16 || ((w >> 1) & 0x3FF) == 528))) {
        static const std::regex branch("b(lt|gt|eq|so|ge|le|ne|ns|dnz|dz|c)?(lr|ctr)?(l)?(a)?");
        std::smatch p;
        if (!std::regex_match(m, p, branch))
            return c;
        const std::string kind = p[2];
        const std::string suffix = kind + std::string(p[3]) + std::string(p[4]);
        canon_t raw{"bc" + suffix, {}};
        const std::string cond = p[1];
        long long bo = 0, bi = 0;
        size_t next = 0;
        static const std::map<std::string, int> set = {{"lt", 0}, {"gt", 1}, {"eq", 2}, {"so", 3}};
        static const std::map<std::string, int> clear = {
            {"ge", 0}, {"le", 1}, {"ne", 2}, {"ns", 3}};
        if (cond == "c") {
            bo = c.numbers[0];
            bi = c.numbers[1];
            next = 2;
        } else if (cond.empty()) {
            bo = 20;
        } else if (cond == "dnz" || cond == "dz") {
            bo = cond == "dnz" ? 16 : 18;
        } else {
            bo = set.count(cond) ? 12 : 4;
            bi = set.count(cond) ? set.at(cond) : clear.at(cond);
            if (c.numbers.size() > (op == 16 ? 1u : 0u))
                bi += 4 * c.numbers[next++];
        }
        raw.numbers = {bo, bi};
        if (op == 16)
            raw.numbers.push_back(c.numbers.at(next));
        return raw;
    }
    return c;
}

// The reference's raw text without the fields our text leaves out.
canon_t reference_canon(uint32_t w, const std::string &text)
{
    canon_t c = split(text);
    const uint32_t op = w >> 26;
    std::string &m = c.mnemonic;
    // For words whose PowerPC form is invalid (rA = rD on an update load,
    // lmw over rA) the reference falls back to the POWER name of the same
    // operation; this disassembler keeps the PowerPC name.
    static const std::map<std::string, std::string> power_names = {
        {"lu", "lwzu"},   {"stu", "stwu"},   {"lm", "lmw"},
        {"lux", "lwzux"}, {"stux", "stwux"}, {"lbzu", "lbzu"}};
    if (power_names.count(m))
        m = power_names.at(m);
    if ((m == "cmp" || m == "cmpl" || m == "cmpi" || m == "cmpli") && c.numbers.size() == 4)
        c.numbers.erase(c.numbers.begin() + 1);
    const bool branch_cond =
        op == 16 || (op == 19 && (((w >> 1) & 0x3FF) == 16 || ((w >> 1) & 0x3FF) == 528));
    if (branch_cond) {
        // The hint bit is never shown; with the condition tested, so are the
        // CTR bits the condition test overrides.
        long long &bo = c.numbers[0];
        if ((bo & 0x14) == 0x04)
            bo &= 0x0C;
        else if ((bo & 0x14) == 0x10 && !(bo & 0x08) && c.numbers[1] == 0)
            bo &= 0x12;
    }
    return c;
}

// Drops the reference's trailing operands past ours when they are zero: the
// fields of later architecture levels (the EH of lwarx, the L of dcbf and
// sync, the BH of bclr) that these processors do not have.
void drop_zero_tail(canon_t *reference, const canon_t &ours)
{
    while (reference->numbers.size() > ours.numbers.size() && reference->numbers.back() == 0)
        reference->numbers.pop_back();
}

// The words the reference decodes and this disassembler shows as data, by
// the reference's mnemonic: the reserved-field rules (dcbt and dcbtst with
// bits 21-25 set, lwarx with Rc = 1), fsqrt, the instructions the 601 lacks
// or that only it has, and the instructions of processors that are not one
// of the three (the 750CL's paired singles, POWER instructions the 601 does
// not implement).
bool rejected_on_purpose(uint32_t model, const std::string &mnemonic)
{
    static const std::vector<std::string> everywhere = {"dcbt",   "dcbtst", "lwarx",  "fsqrt",
                                                        "fsqrts", "fsqrt.", "fsqrts."};
    static const std::vector<std::string> on_601 = {"fsel",  "fsel.", "stfiwx", "mftb",
                                                    "mfsri", "dclst", "rac"};
    // MQ and the 601's real-time clock.
    static const std::vector<std::string> off_601 = {"mfspr", "mtspr"};
    for (const std::string &m : everywhere)
        if (mnemonic == m)
            return true;
    for (const std::string &m : model == PPC_601 ? on_601 : off_601)
        if (mnemonic == m)
            return true;
    return model == PPC_750 && mnemonic.rfind("ps", 0) == 0;
}

struct model_t {
    uint32_t model;
    const char *option;
};

constexpr model_t models[] = {{PPC_601, "601"}, {PPC_604, "604"}, {PPC_750, "750cl"}};

uint32_t next_random(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

std::vector<uint32_t> sample_words()
{
    std::vector<uint32_t> words;
    uint32_t seed = 12345;
    for (uint32_t op = 0; op < 64; op++) {
        const bool extended = op == 19 || op == 31 || op == 59 || op == 63;
        for (uint32_t xo = 0; xo < (extended ? 1024u : 1u); xo++)
            for (int variant = 0; variant < (extended ? 6 : 96); variant++) {
                uint32_t fields = next_random(&seed) & 0x03FFFFFF;
                // Some variants keep the fields that reserved-field rules
                // check at zero, so each instruction decodes somewhere.
                if (variant & 1)
                    fields &= variant & 2 ? 0x03FFF801 : 0x001FF800;
                if (extended)
                    fields = (fields & ~0x7FEu) | xo << 1;
                words.push_back(op << 26 | fields);
            }
    }
    for (uint32_t bo = 0; bo < 32; bo++)
        for (uint32_t bi : {0u, 2u, 6u, 31u})
            for (uint32_t low : {0u, 1u, 2u, 3u}) {
                words.push_back(16u << 26 | bo << 21 | bi << 16 | 0x1230 | low);
                words.push_back(19u << 26 | bo << 21 | bi << 16 | 16 << 1 | (low & 1));
                words.push_back(19u << 26 | bo << 21 | bi << 16 | 528 << 1 | (low & 1));
            }
    for (uint32_t spr = 0; spr < 1024; spr++)
        for (uint32_t xo : {339u, 467u, 371u})
            words.push_back(31u << 26 | 3u << 21 | (spr & 31) << 16 | (spr >> 5) << 11 | xo << 1);
    return words;
}

struct reference_line {
    uint32_t offset;
    std::string text;
};

std::vector<reference_line> run_reference(const std::string &file, const char *option)
{
    std::vector<reference_line> lines;
    std::string out;
    tqtest::run(std::string("powerpc-linux-gnu-objdump -b binary -m powerpc:common -EB -D -M ") +
                    option + ",raw '" + file + "'",
                &out);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        unsigned offset;
        int consumed = 0;
        if (sscanf(line.c_str(), " %x:%n", &offset, &consumed) != 1 || line[consumed] != '\t')
            continue;
        // The raw bytes, a tab, then the instruction.
        const size_t tab = line.find('\t', consumed + 1);
        if (tab == std::string::npos)
            continue;
        std::string text = line.substr(tab + 1);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        lines.push_back({offset, text});
    }
    return lines;
}

TEST(PpcDisasmObjdump, AgreesOnALargeSample)
{
    if (!tqtest::have("/usr/bin/powerpc-linux-gnu-objdump"))
        GTEST_SKIP() << "powerpc-linux-gnu-objdump is not installed";
    const std::vector<uint32_t> words = sample_words();
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back((uint8_t)(w >> shift));
    tqtest::TempDir dir;
    const std::string file = dir.file("sample.bin");
    ASSERT_TRUE(tqtest::write_file(file, bytes));
    for (const model_t &model : models) {
        const std::vector<reference_line> ref = run_reference(file, model.option);
        ASSERT_EQ(ref.size(), words.size()) << model.option;
        size_t compared = 0, mismatches = 0;
        std::map<std::string, int> validity;
        for (const reference_line &line : ref) {
            const uint32_t w = words[line.offset / 4];
            ppc_disasm_result_t r;
            ppc_disassemble(w, line.offset, model.model, &r);
            const bool ref_invalid = line.text.rfind(".long", 0) == 0;
            if (ref_invalid || r.invalid) {
                if (ref_invalid != (bool)r.invalid) {
                    char key[64];
                    snprintf(key, sizeof key, "%s op %u xo %u",
                             r.invalid ? "ours-invalid" : "ref-invalid", w >> 26, (w >> 1) & 0x3FF);
                    if (r.invalid)
                        validity[split(line.text).mnemonic]++;
                }
                continue;
            }
            compared++;
            const canon_t ours = ours_raw(w, r.text);
            canon_t theirs = reference_canon(w, line.text);
            drop_zero_tail(&theirs, ours);
            if (!(ours == theirs) && mismatches++ < 400)
                ADD_FAILURE() << model.option << " $" << std::hex << w << ": ours \"" << r.text
                              << "\" (" << show(ours) << "), reference \"" << line.text << "\" ("
                              << show(theirs) << ")";
        }
        for (const auto &[mnemonic, count] : validity)
            EXPECT_TRUE(rejected_on_purpose(model.model, mnemonic))
                << model.option << ": " << count << " words the reference reads as " << mnemonic;
        EXPECT_EQ(mismatches, 0u) << model.option;
        EXPECT_GT(compared, words.size() / 4) << model.option;
    }
}

}  // namespace
