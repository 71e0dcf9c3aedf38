// The 68K disassembler against an independent one: guest code assembled with
// the cross binutils is disassembled by both, and every instruction must have
// the same boundaries and, after normalisation, the same operands and
// mnemonic.
//
// The reference prints MIT syntax; ours prints Motorola syntax. Both are
// parsed into one operand form: register names (SP is A7, FP is A6, PSR is
// MMUSR, BC is DC/IC), register lists as sets, numbers as values (the
// reference prints decimal, 64-bit hexadecimal and "0x" forms), PC-relative
// operands as absolute targets, and memory operands as base, displacement,
// index, indirection and outer displacement. Notation differences that are
// not resolved by the normalisation:
// - A PC-relative full-format operand keeps its raw displacement in our text
//   (its extension word may follow other instruction words), so its target
//   is accepted 2 to 8 bytes past instruction start + displacement.
// - The reference writes a 32-bit divide without a remainder register as the
//   remainder form with the quotient register twice ("divull %d1,%d3,%d3").
// - MOVEP shows its displacement as an unsigned word.
// - Packed FMOVE out shows no k-factor.
// - FMOVE.X/.P immediates are not compared by value (the reference cannot
//   print them); FMOVE.S/.D immediates are compared as numbers.
// - TRAPcc prints as T<cc> and TP<cc>.W/.L; a single control register in
//   FMOVEM.L is FMOVE.L in the reference; line-A words are data there.
// FTRAPcc and PTRAPcc with an operand are not in the set: the reference
// miscounts their length.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/disasm.h"
#include "support/test_support.h"

namespace {

struct ref_insn {
    uint32_t address;
    uint32_t length;
    std::string mnemonic;
    std::string operands;
};

struct operand {
    enum kind_t {
        REG,
        LIST,
        IMM,
        BIGIMM,
        FIMM,
        NUM,
        ADDR,
        MEM,
        PREDEC,
        POSTINC,
        OTHER
    } kind = OTHER;
    std::string name;             // REG, PREDEC, POSTINC, MEM base ("" none)
    std::set<std::string> list;   // LIST
    std::vector<int64_t> values;  // IMM, NUM, ADDR: candidates; MEM: bd candidates
    std::string big;              // BIGIMM hex digits
    double fvalue = 0;            // FIMM
    bool pc_raw = false;          // MEM: bd is a raw PC displacement
    std::string index;            // MEM: "d1.w*2" or ""
    int indirect = 0;             // MEM: 0 none, 1 pre-indexed, 2 post-indexed, 3 no index
    int64_t od = 0;               // MEM
    std::string text;             // as printed, for messages
};

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

std::string reg_name(std::string s)
{
    s = lower(s);
    if (!s.empty() && s[0] == '%')
        s.erase(0, 1);
    if (s == "sp")
        return "a7";
    if (s == "fp")
        return "a6";
    if (s == "mmusr")
        return "psr";
    if (s == "dc/ic")
        return "bc";
    return s;
}

bool is_register(const std::string &name)
{
    static const std::set<std::string> names = {
        "ccr",  "sr",   "usp",   "sfc",  "dfc", "cacr", "tc",  "itt0", "itt1",
        "dtt0", "dtt1", "vbr",   "caar", "msp", "isp",  "psr", "urp",  "srp",
        "tt0",  "tt1",  "drp",   "crp",  "cal", "val",  "scc", "ac",   "pcsr",
        "fpcr", "fpsr", "fpiar", "nc",   "dc",  "ic",   "bc"};
    if (names.count(name))
        return true;
    if (name.size() == 2 && (name[0] == 'd' || name[0] == 'a') && name[1] >= '0' && name[1] <= '7')
        return true;
    if (name.size() == 3 && name.compare(0, 2, "fp") == 0 && name[2] >= '0' && name[2] <= '7')
        return true;
    if (name.size() == 4 && (name.compare(0, 3, "bad") == 0 || name.compare(0, 3, "bac") == 0))
        return true;
    return false;
}

// Splits at commas outside brackets, braces and parentheses.
std::vector<std::string> split_top(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    int depth = 0;
    std::string cur;
    for (char c : s) {
        if (c == '(' || c == '[' || c == '{')
            depth++;
        if (c == ')' || c == ']' || c == '}')
            depth--;
        if (c == sep && depth == 0) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty() || !parts.empty())
        parts.push_back(cur);
    return parts;
}

// Expands "d0-d3/a6" or "%fp0-%fp2/%fp7" into register names.
bool parse_list(const std::string &text, std::set<std::string> *out)
{
    if (text.empty())
        return true;
    for (const std::string &item : split_top(text, '/')) {
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            const std::string r = reg_name(item);
            if (!is_register(r))
                return false;
            out->insert(r);
            continue;
        }
        const std::string a = reg_name(item.substr(0, dash)), b = reg_name(item.substr(dash + 1));
        if (!is_register(a) || !is_register(b))
            return false;
        auto number = [](const std::string &r) {
            if (r.compare(0, 2, "fp") == 0)
                return 16 + (r[2] - '0');
            return (r[0] == 'a' ? 8 : 0) + (r[1] - '0');
        };
        for (int n = number(a); n <= number(b); n++)
            out->insert(n >= 16 ? "fp" + std::to_string(n - 16)
                                : std::string(1, n < 8 ? 'd' : 'a') + std::to_string(n & 7));
    }
    return true;
}

bool parse_int(const std::string &s, int base, int64_t *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long long v;
    if (base == 16) {
        unsigned long long u = strtoull(s.c_str(), &end, 16);
        v = (long long)u;
    } else {
        v = strtoll(s.c_str(), &end, base);
    }
    if (*end != '\0' || errno)
        return false;
    *out = v;
    return true;
}

// "$1F", "-$1F" or "" (0).
bool parse_moto_number(const std::string &s, int64_t *out)
{
    if (s.empty()) {
        *out = 0;
        return true;
    }
    bool negative = s[0] == '-';
    const std::string digits = s.substr(negative ? 1 : 0);
    if (digits.empty() || digits[0] != '$')
        return false;
    int64_t v;
    if (!parse_int(digits.substr(1), 16, &v))
        return false;
    *out = negative ? -v : v;
    return true;
}

std::string moto_index(const std::string &s)
{
    // "D1.W*2" -> "d1.w*2"
    return lower(s);
}

bool is_moto_index(const std::string &s)
{
    return s.size() >= 6 && (s[0] == 'D' || s[0] == 'A') && s[2] == '.' && s[4] == '*';
}

// A register operand in either notation; kind OTHER when it is none.
operand register_operand(const std::string &text)
{
    operand o;
    o.text = text;
    const std::string r = reg_name(text);
    if (is_register(r)) {
        o.kind = operand::REG;
        o.name = r;
    }
    return o;
}

// Our operand text; address is where the instruction starts.
operand parse_ours(const std::string &text, uint32_t address)
{
    operand o = register_operand(text);
    if (o.kind == operand::REG)
        return o;
    if (text.size() > 1 && text[0] == '#') {
        int64_t v;
        if (text[1] == '$') {
            const std::string digits = text.substr(2);
            if (digits.size() > 8) {
                o.kind = operand::BIGIMM;
                o.big = digits;
                return o;
            }
            if (parse_int(digits, 16, &v)) {
                o.kind = operand::IMM;
                o.values = {v};
            }
        } else if (parse_int(text.substr(1), 10, &v)) {
            o.kind = operand::IMM;
            o.values = {v};
        }
        return o;
    }
    if (text.size() > 2 && text[0] == '*') {
        // "*+$XX" or "*-$XX(D0.W*1)": a PC-relative target.
        const size_t paren = text.find('(');
        int64_t distance;
        const std::string number =
            text.substr(1, paren == std::string::npos ? std::string::npos : paren - 1);
        const bool negative = number[0] == '-';
        if (!parse_moto_number(number.substr(1), &distance))
            return o;
        const int64_t target = (int64_t)address + (negative ? -distance : distance);
        o.kind = operand::MEM;
        o.name = "pc";
        o.values = {target};
        if (paren != std::string::npos)
            o.index = moto_index(text.substr(paren + 1, text.size() - paren - 2));
        return o;
    }
    if (text[0] == '$' && text.find('(') == std::string::npos) {
        int64_t v;
        if (parse_int(text.substr(1), 16, &v)) {
            o.kind = operand::ADDR;
            o.values = {v};
        }
        return o;
    }
    if (text.size() > 4 && text.compare(0, 2, "-(") == 0 && text.back() == ')') {
        o.kind = operand::PREDEC;
        o.name = reg_name(text.substr(2, text.size() - 3));
        return o;
    }
    if (text.size() > 4 && text[0] == '(' && text.compare(text.size() - 2, 2, ")+") == 0) {
        o.kind = operand::POSTINC;
        o.name = reg_name(text.substr(1, text.size() - 3));
        return o;
    }
    if (text.compare(0, 2, "([") == 0) {
        // Memory indirect: ([bd,base,index],od), ([bd,base],index,od) ...
        const size_t close = text.find(']');
        std::vector<std::string> inner = split_top(text.substr(2, close - 2), ',');
        std::vector<std::string> outer;
        if (text[close + 1] == ',')
            outer = split_top(text.substr(close + 2, text.size() - close - 3), ',');
        o.kind = operand::MEM;
        int64_t bd = 0;
        if (inner.size() < 2 || !parse_moto_number(inner[0], &bd))
            return operand{};
        o.name = reg_name(inner[1]);
        if (o.name == "pc")
            o.pc_raw = true;
        o.values = {bd};
        if (inner.size() == 3) {
            o.indirect = 1;
            o.index = moto_index(inner[2]);
            if (outer.size() == 1 && !parse_moto_number(outer[0], &o.od))
                return operand{};
        } else if (!outer.empty() && is_moto_index(outer[0])) {
            o.indirect = 2;
            o.index = moto_index(outer[0]);
            if (outer.size() == 2 && !parse_moto_number(outer[1], &o.od))
                return operand{};
        } else {
            o.indirect = 3;
            if (outer.size() == 1 && !parse_moto_number(outer[0], &o.od))
                return operand{};
        }
        return o;
    }
    const size_t paren = text.find('(');
    if (paren != std::string::npos && text.back() == ')') {
        // d16(An), d8(An,Xn), (bd,An,Xn), (An), (Dn) of CAS2, (,Xn)
        int64_t bd;
        if (!parse_moto_number(text.substr(0, paren), &bd))
            return o;
        std::vector<std::string> inner =
            split_top(text.substr(paren + 1, text.size() - paren - 2), ',');
        o.kind = operand::MEM;
        o.values = {bd};
        o.name = inner.empty() ? "" : reg_name(inner[0]);
        if (o.name == "pc")
            o.pc_raw = true;
        if (inner.size() == 2)
            o.index = moto_index(inner[1]);
        return o;
    }
    std::set<std::string> list;
    if (text.find_first_of("/-") != std::string::npos && parse_list(lower(text), &list)) {
        o.kind = operand::LIST;
        o.list = list;
    }
    return o;
}

// A reference displacement: decimal in d16(An) forms, hexadecimal (without
// "0x", sign-extended to 64 bits) in indexed and full forms. Where the text
// allows both, both values are candidates.
std::vector<int64_t> ref_number(const std::string &s)
{
    std::vector<int64_t> values;
    int64_t v;
    if (s.compare(0, 2, "0x") == 0) {
        if (parse_int(s.substr(2), 16, &v))
            values.push_back(v);
        return values;
    }
    if (parse_int(s, 16, &v))
        values.push_back(v);
    if (parse_int(s, 10, &v))
        values.push_back(v);
    return values;
}

std::string ref_index(const std::string &s)
{
    // "%d1:l:4" -> "d1.l*4"; "%d0:w" -> "d0.w*1"
    std::vector<std::string> parts = split_top(s, ':');
    std::string out = reg_name(parts[0]) + "." + (parts.size() > 1 ? parts[1] : "w") + "*" +
                      (parts.size() > 2 ? parts[2] : "1");
    return out;
}

operand parse_ref(std::string text)
{
    const size_t brace = text.find('{');
    if (brace != std::string::npos)
        text.erase(brace);  // k-factor
    operand o = register_operand(text);
    if (o.kind == operand::REG)
        return o;
    if (text.size() > 1 && text[0] == '#') {
        int64_t v;
        if (text.compare(0, 3, "#0e") == 0 || text.compare(0, 4, "#-0e") == 0) {
            o.kind = operand::FIMM;
            std::string number = text.substr(1);
            number.erase(number.find("0e"), 2);
            o.fvalue = strtod(number.c_str(), nullptr);
        } else if (parse_int(text.substr(1), 10, &v) ||
                   (text.compare(1, 2, "0x") == 0 && parse_int(text.substr(3), 16, &v))) {
            o.kind = operand::IMM;
            o.values = {v};
        }
        return o;
    }
    if (text.compare(0, 2, "0x") == 0) {
        o.kind = operand::ADDR;
        o.values = ref_number(text.substr(0, text.find(' ')));
        return o;
    }
    int64_t v;
    if (parse_int(text, 10, &v)) {
        o.kind = operand::NUM;
        o.values = {v};
        return o;
    }
    const size_t at = text.find('@');
    if (at != std::string::npos) {
        std::string base = text.substr(0, at);
        std::string rest = text.substr(at + 1);
        if (rest == "+" || rest == "-") {
            o.kind = rest == "+" ? operand::POSTINC : operand::PREDEC;
            o.name = reg_name(base);
            return o;
        }
        o.kind = operand::MEM;
        o.name = reg_name(base);
        if (o.name == "zpc" || o.name.empty())
            o.name = "";
        if (o.name.size() == 3 && o.name[0] == 'z')
            o.name = "";  // suppressed address register
        o.values = {0};
        if (rest.empty())
            return o;
        // "(bd[,index])" then optionally "@(od[,index])"
        const size_t second = rest.find(")@(");
        std::string first_group =
            rest.substr(1, (second == std::string::npos ? rest.size() - 1 : second) - 1);
        std::vector<std::string> first = split_top(first_group, ',');
        if (first.size() == 1 && first[0].size() > 1 && first[0][0] == '%') {
            o.name = reg_name(first[0]);  // @(%d4): CAS2 register indirect
            return o;
        }
        o.values = ref_number(first[0]);
        if (first.size() == 2)
            o.index = ref_index(first[1]);
        if (second != std::string::npos) {
            std::vector<std::string> outer =
                split_top(rest.substr(second + 3, rest.size() - second - 4), ',');
            std::vector<int64_t> od = ref_number(outer[0]);
            o.od = od.empty() ? 0 : od[0];
            if (outer.size() == 2) {
                o.indirect = 2;
                o.index = ref_index(outer[1]);
            } else {
                o.indirect = o.index.empty() ? 3 : 1;
            }
        } else if (o.name.empty() && o.index.empty()) {
            o.kind = operand::ADDR;  // @(bd): an absolute address in full format
        }
        return o;
    }
    std::set<std::string> list;
    if (parse_list(text, &list)) {
        o.kind = operand::LIST;
        o.list = list;
    }
    return o;
}

bool same_value(int64_t a, int64_t b)
{
    return (uint32_t)a == (uint32_t)b;
}

bool any_same(const std::vector<int64_t> &candidates, int64_t value)
{
    for (int64_t c : candidates)
        if (same_value(c, value))
            return true;
    return false;
}

// An immediate of ours (printed unsigned at the operand's width) against the
// reference's signed decimal.
bool same_immediate(int64_t ours, int64_t ref)
{
    if (same_value(ours, ref))
        return true;
    if (ref < 0) {
        const uint32_t mask = ours <= 0xFF ? 0xFF : ours <= 0xFFFF ? 0xFFFF : 0xFFFFFFFF;
        return ((uint32_t)ref & mask) == (uint32_t)ours;
    }
    return false;
}

bool same_operand(const operand &ours, const operand &ref, char fp_format, uint32_t address)
{
    if (ours.kind == operand::REG && ref.kind == operand::REG)
        return ours.name == ref.name;
    if ((ours.kind == operand::LIST || ours.kind == operand::REG) &&
        (ref.kind == operand::LIST || ref.kind == operand::REG)) {
        std::set<std::string> a =
            ours.kind == operand::LIST ? ours.list : std::set<std::string>{ours.name};
        std::set<std::string> b =
            ref.kind == operand::LIST ? ref.list : std::set<std::string>{ref.name};
        return a == b;
    }
    if (ours.kind == operand::IMM && (ref.kind == operand::IMM || ref.kind == operand::NUM))
        return same_immediate(ours.values[0], ref.values[0]) ||
               (ref.kind == operand::NUM && ours.values[0] == 32 &&
                ref.values[0] == 0);  // bit-field width
    if (ref.kind == operand::FIMM) {
        if (fp_format == 'S' && ours.kind == operand::IMM) {
            const uint32_t bits = (uint32_t)ours.values[0];
            float f;
            memcpy(&f, &bits, sizeof f);
            return f == (float)ref.fvalue;
        }
        if (fp_format == 'D' && ours.kind == operand::BIGIMM) {
            const uint64_t bits = strtoull(ours.big.c_str(), nullptr, 16);
            double f;
            memcpy(&f, &bits, sizeof f);
            return f == ref.fvalue;
        }
        return (fp_format == 'X' || fp_format == 'P') && ours.kind == operand::BIGIMM;
    }
    if (ours.kind == operand::ADDR && ref.kind == operand::ADDR)
        return any_same(ref.values, ours.values[0]);
    if (ours.kind == operand::MEM && ours.name == "pc" && ours.index.empty() && !ours.indirect &&
        ref.kind == operand::ADDR)
        return any_same(ref.values, ours.values[0]);  // a branch target
    if ((ours.kind == operand::PREDEC || ours.kind == operand::POSTINC) && ref.kind == ours.kind)
        return ours.name == ref.name;
    if (ours.kind == operand::MEM && ref.kind == operand::MEM) {
        if (ours.name != ref.name || ours.index != ref.index || ours.indirect != ref.indirect ||
            !same_value(ours.od, ref.od))
            return false;
        if (ours.pc_raw) {
            for (int64_t target : ref.values) {
                const uint32_t past = (uint32_t)(target - (int64_t)address - ours.values[0]);
                if (past >= 2 && past <= 8 && past % 2 == 0)
                    return true;
            }
            return false;
        }
        return any_same(ref.values, ours.values[0]);
    }
    return false;
}

// Splits our line into mnemonic and operands; bit-field braces and register
// pairs become separate operands as in the reference.
void split_ours(const std::string &line, std::string *mnemonic, std::vector<std::string> *operands)
{
    const size_t tab = line.find('\t');
    *mnemonic = line.substr(0, tab);
    operands->clear();
    if (tab == std::string::npos)
        return;
    for (std::string part : split_top(line.substr(tab + 1), ',')) {
        const size_t brace = part.find('{');
        if (brace != std::string::npos) {
            const std::string field = part.substr(brace + 1, part.size() - brace - 2);
            const size_t colon = field.find(':');
            operands->push_back(part.substr(0, brace));
            operands->push_back(field.substr(0, colon));
            operands->push_back(field.substr(colon + 1));
            continue;
        }
        const size_t colon = part.find(':');
        if (colon != std::string::npos && part.find('[') == std::string::npos) {
            operands->push_back(part.substr(0, colon));
            operands->push_back(part.substr(colon + 1));
            continue;
        }
        operands->push_back(part);
    }
}

bool same_mnemonic(const std::string &ours_full, const std::string &ref)
{
    std::string ours = lower(ours_full);
    const size_t dot = ours.find('.');
    const std::string base = ours.substr(0, dot);
    static const char *conditions[] = {"t",  "f",  "hi", "ls", "cc", "cs", "ne", "eq",
                                       "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"};
    auto with_suffix = [&](const std::string &b) {
        return ref == b || (ref.size() == b.size() + 1 && ref.compare(0, b.size(), b) == 0 &&
                            strchr("bwlsxpd", ref.back()));
    };
    if (with_suffix(base))
        return true;
    if (base.compare(0, 2, "tp") == 0 && with_suffix("trap" + base.substr(2)))
        return true;
    for (const char *cc : conditions)
        if (base == std::string("t") + cc && ref == std::string("trap") + cc)
            return true;
    if (ours == "fmovem.l" && ref == "fmovel")
        return true;
    if (ours == "fmove.?" && ref == "fmovep")
        return true;
    return false;
}

std::vector<ref_insn> run_reference(const std::string &object, uint32_t size)
{
    std::vector<ref_insn> insns;
    const std::string command =
        "m68k-linux-gnu-objdump -d --no-show-raw-insn '" + object + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return insns;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        unsigned address;
        int consumed = 0;
        if (sscanf(line, " %x:%n", &address, &consumed) != 1 || line[consumed] != '\t')
            continue;
        std::string rest = line + consumed + 1;
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' '))
            rest.pop_back();
        ref_insn insn;
        insn.address = address;
        const size_t space = rest.find(' ');
        insn.mnemonic = rest.substr(0, space);
        insn.operands = space == std::string::npos ? "" : rest.substr(space + 1);
        insns.push_back(insn);
    }
    pclose(pipe);
    for (size_t i = 0; i < insns.size(); i++)
        insns[i].length = (i + 1 < insns.size() ? insns[i + 1].address : size) - insns[i].address;
    return insns;
}

// The words of an image, held in a buffer of exactly their number so that a
// read past the last instruction is caught by AddressSanitizer.
std::vector<uint16_t> image_words(const std::vector<uint8_t> &bytes)
{
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = (uint16_t)(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return words;
}

// Compares the whole image, read as code of the given CPU model; returns the
// number of instructions compared.
size_t compare_with_reference(const std::string &object, const std::vector<uint8_t> &bytes,
                              uint32_t model)
{
    const std::vector<uint16_t> words = image_words(bytes);
    const std::vector<ref_insn> ref = run_reference(object, (uint32_t)bytes.size());
    EXPECT_FALSE(ref.empty()) << "no output from m68k-linux-gnu-objdump for " << object;
    size_t compared = 0;
    for (const ref_insn &insn : ref) {
        const size_t at = insn.address / 2;
        char text[128];
        const int length =
            m68k_disassemble_model(model, words.data() + at, words.size() - at, text, sizeof text);
        const std::string where = object + " at $" +
                                  [&] {
                                      char b[16];
                                      snprintf(b, sizeof b, "%04X", insn.address);
                                      return std::string(b);
                                  }() +
                                  ": ours \"" + text + "\", reference \"" + insn.mnemonic + " " +
                                  insn.operands + "\"";
        compared++;
        EXPECT_EQ((uint32_t)length * 2, insn.length) << where;
        if (insn.mnemonic == ".short") {
            EXPECT_EQ(words[at] >> 12, 0xA) << where;  // only line-A words are data there
            continue;
        }
        std::string mnemonic;
        std::vector<std::string> ours_text;
        split_ours(text, &mnemonic, &ours_text);

        std::vector<std::string> ref_text =
            insn.operands.empty() ? std::vector<std::string>{} : split_top(insn.operands, ',');
        std::string ref_mnemonic = insn.mnemonic;
        if ((ref_mnemonic == "divull" || ref_mnemonic == "divsll") && ref_text.size() == 3 &&
            ref_text[1] == ref_text[2]) {
            ref_mnemonic.pop_back();  // the 32-bit quotient-only form
            ref_text.pop_back();
        }
        EXPECT_TRUE(same_mnemonic(mnemonic, ref_mnemonic)) << where;
        if (ref_mnemonic == "fmovep" && ref_text.size() == 3)
            ref_text.pop_back();  // dynamic k-factor
        EXPECT_EQ(ours_text.size(), ref_text.size()) << where;
        if (ours_text.size() != ref_text.size())
            continue;
        const size_t dot = mnemonic.find('.');
        const char fp_format =
            mnemonic[0] == 'F' && dot != std::string::npos ? mnemonic[dot + 1] : 0;
        for (size_t i = 0; i < ours_text.size(); i++) {
            operand ours = parse_ours(ours_text[i], insn.address);
            if (mnemonic.compare(0, 5, "MOVEP") == 0 && ours.kind == operand::MEM)
                ours.values[0] = (int16_t)ours.values[0];
            const operand other = parse_ref(ref_text[i]);
            EXPECT_TRUE(same_operand(ours, other, fp_format, insn.address))
                << where << " (operand " << i + 1 << ")";
        }
    }
    return compared;
}

struct guest_set {
    const char *name;
    size_t minimum;  // instructions the set holds at least
    uint32_t model;  // the CPU the object is assembled for
};

void PrintTo(const guest_set &set, std::ostream *os)
{
    *os << set.name;
}

class DisasmReference : public ::testing::TestWithParam<guest_set> {};

TEST_P(DisasmReference, BoundariesAndOperandsMatch)
{
    const std::string object = tqtest::guest_path(std::string(GetParam().name) + ".o");
    const std::vector<uint8_t> bytes =
        tqtest::read_file(tqtest::guest_path(std::string(GetParam().name) + ".bin"));
    ASSERT_FALSE(bytes.empty()) << GetParam().name;
    EXPECT_GE(compare_with_reference(object, bytes, GetParam().model), GetParam().minimum);
}

INSTANTIATE_TEST_SUITE_P(Guest, DisasmReference,
                         ::testing::Values(guest_set{"disasm_integer", 370, CPU_68020},
                                           guest_set{"disasm_fpu", 115, CPU_68020},
                                           guest_set{"disasm_pmmu", 50, CPU_68020},
                                           guest_set{"disasm_mmu030", 15, CPU_68030},
                                           guest_set{"disasm_m68040", 30, CPU_68040},
                                           guest_set{"disasm_m68000", 15, CPU_68000}),
                         [](const ::testing::TestParamInfo<guest_set> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
