/*
 * Turns one 32-bit DSP instruction word into a line of algebraic assembly plus a record of its
 * status, branch flags and target. dsp3210_disassemble clears the record, sorts the word by its
 * top six bits and hands arithmetic, memory and floating-point words to helpers. They append text
 * through an Out, which holds the record and the length written so far. Nothing is kept between
 * calls.
 */
#include "core/peripherals/dsp/dsp3210_disasm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/peripherals/dsp/dsp3210.h"

namespace {

// Indexed by the 6-bit condition field. A null entry is a code without a name, which
// condition_name prints in hex, as it does for codes from 48 up.
const char *const kConditions[48] = {
    "false", "true",  "pl",  "mi",  "ne",   "eq",   "vc",    "vs",    "cc",    "cs",
    "ge",    "lt",    "gt",  "le",  "hi",   "ls",   "auc",   "aus",   "age",   "alt",
    "ane",   "aeq",   "avc", "avs", "agt",  "ale",  nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "ibe", "ibf", "obf",  "obe",  nullptr, nullptr, nullptr, nullptr,
    "syc",   "sys",   "fbc", "fbs", "ir0c", "ir0s", "ir1c",  "ir1s",
};

// Indexed by the 4-bit function field. Entries 7 and 15 share a sign with other entries but are
// printed without a destination; entry 5 is turned away before the lookup.
const char *const kCauOps[16] = {"+", "<<",   "-", "#",    "-",  "?",   "&~", "-",
                                 "^", ">>>1", "|", "<<<1", ">>", "$>>", "&",  "&"};

const char *const kSizes[8] = {"(byte) ",  "(char) ",  "(ushort) ", "(short) ",
                               "(hbyte) ", "(?size) ", "(?size) ",  ""};

// A null entry makes dau print the raw code and mark the word invalid.
const char *const kFunctions[16] = {"ic",    "oc",    "float16", "int16", "round", "ifalt",
                                    "ifaeq", "ifagt", "float32", "int32", nullptr, nullptr,
                                    "ieee",  "dsp",   "seed",    nullptr};

// Appends to the record's text. len excludes the terminator, starts at 0 on an empty text and
// stays at or below 127 in the 128-byte buffer.
struct Out {
    dsp3210_disasm_t *rec;
    size_t len;

    // The format string is argument 2 for the attribute because the hidden this pointer is
    // argument 1.
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char piece[64];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(piece, sizeof piece, fmt, ap);
        va_end(ap);
        size_t n = strlen(piece);
        // One byte is kept for the terminator: with 120 characters written 7 more fit, and a
        // longer piece is cut instead of running past the record.
        size_t room = sizeof rec->text - 1 - len;
        if (n > room)
            n = room;
        memcpy(rec->text + len, piece, n);
        len += n;
        rec->text[len] = 0;
    }
    // Prints sign and magnitude, so -4 gives -0x4. Negating in 64 bits keeps the most negative
    // 32-bit value from overflowing.
    void signed_hex(int32_t v)
    {
        if (v < 0)
            put("-0x%x", (uint32_t) - (int64_t)v);
        else
            put("0x%x", (uint32_t)v);
    }
};

// The mask lets callers pass a shifted word with higher fields still in it, as in reg(w >> 16).
const char *reg(uint32_t code)
{
    return dsp3210_reg_names[code & 31];
}

void condition_name(Out &o, uint32_t cond)
{
    const char *n = cond < 48 ? kConditions[cond] : nullptr;
    if (n)
        o.put("%s", n);
    else
        o.put("?cond%02x", cond);
}

// Special register name by code; codes with bit 4 set name none.
const char *special_name(uint32_t code, char (&buf)[16])
{
    // The result is either a literal or buf itself, so the caller's buffer must live until the
    // name has been printed.
    switch (code) {
    case 0:
        return "ps";
    case 8:
        return "emr";
    case 10:
        return "spc";
    case 12:
        return "pcw";
    case 14:
        return "dauc";
    case 15:
        return "ctr";
    default:
        snprintf(buf, sizeof buf, "?ior%u", code);
        return buf;
    }
}

// Prints a branch destination and fills in the target where the word alone fixes it. Code 15 is
// relative to the pc and code 0 absolute; with another register the address is known only at run
// time, so has_target stays 0.
void target(Out &o, dsp3210_disasm_t *r, uint32_t code, int32_t d)
{
    if (code == 15) {
        o.put("pc");
        if (d > 0)
            o.put("+0x%x", (uint32_t)d);
        else if (d < 0)
            o.put("-0x%x", (uint32_t)-d);
        r->has_target = 1;
        // The pc counts from 8 bytes past the branch: at 0x1000 with d = -8 the text is pc-0x8 and
        // the target is 0x1000 itself.
        r->target = r->address + (uint32_t)d + 8;
    } else if (code == 0) {
        o.put("0x%x", (uint32_t)d);
        r->has_target = 1;
        r->target = (uint32_t)d;
    } else {
        o.put("%s", reg(code));
        if (d > 0)
            o.put("+0x%x", (uint32_t)d);
        else if (d < 0)
            o.put("-0x%x", (uint32_t)-d);
    }
}

// Modifier 0 leaves the pointer alone, 22 and 23 step it down or up, and another code names the
// register to add.
void pointer(Out &o, uint32_t p, uint32_t m)
{
    o.put("*%s", reg(p));
    if (m == 22)
        o.put("--");
    else if (m == 23)
        o.put("++");
    else if (m != 0)
        o.put("++%s", reg(m));
}

// Has to be called before anything else is printed, since it appends a whole line of its own.
void reserved(Out &o, dsp3210_disasm_t *r, const char *what)
{
    o.put(".word 0x%08x ; %s", r->word, what);
    r->status = DSP3210_DIS_INVALID;
}

// One register is both source and destination, and the other operand sits in the low 16 bits. Bit
// 31 tells the full-width opcode 38 from the (short) opcode 6.
void cau_immediate(Out &o, dsp3210_disasm_t *r)
{
    uint32_t w = r->word, op = (w >> 21) & 15;
    const char *R = reg(w >> 16), *wd = (w >> 31) ? "" : "(short) ";
    int32_t i = (int16_t)(w & 0xFFFF);
    if (op == 5)
        return reserved(o, r, "reserved ALU function");
    // Compare and test write no register, so the line has no assignment.
    if (op == 7 || op == 15) {
        o.put("%s%s %s ", wd, R, op == 7 ? "-" : "&");
        o.signed_hex(i);
        return;
    }
    o.put("%s = %s", R, wd);
    // Shift counts use only the low five bits; the one-bit rotates in the next branch take no
    // operand.
    if (op == 1 || op == 12 || op == 13) {
        o.put("%s %s %u", R, kCauOps[op], w & 31);
    } else if (op == 9 || op == 11) {
        o.put("%s %s", R, kCauOps[op]);
    } else if (op == 2) {
        o.signed_hex(i);
        o.put(" - %s", R);
    } else {
        o.put("%s %s ", R, kCauOps[op]);
        o.signed_hex(i);
    }
}

// Register form with an optional condition. Codes 22 and 23 as the second source stand for -1 and
// +1, which is why several functions print them as a step by one.
void cau_register(Out &o, dsp3210_disasm_t *r)
{
    uint32_t w = r->word, op = (w >> 21) & 15, cond = (w >> 5) & 63;
    uint32_t s1 = (w >> 11) & 31, s2 = w & 31, dst = (w >> 16) & 31;
    const char *wd = (w >> 31) ? "" : "(short) ";
    if (op == 5)
        return reserved(o, r, "reserved ALU function");
    if (cond != 1) {
        o.put("if (");
        condition_name(o, cond);
        o.put(") ");
    }
    if (op == 7 || op == 15) {
        o.put("%s%s %s %s", wd, reg(s1), op == 7 ? "-" : "&", reg(s2));
        return;
    }
    if (op == 0 && (s2 == 22 || s2 == 23) && s1 == 25 && dst == 25) {
        o.put("sp = %ssp%s", wd, s2 == 23 ? "++" : "--");
        return;
    }
    o.put("%s = %s", reg(dst), wd);
    switch (op) {
    case 0:
        // The order matters: step codes are tested first, then doubling. Two zero codes are kept
        // out of the doubling case and print as a plain copy.
        if (s2 == 22 || s2 == 23)
            o.put("%s %c 1", reg(s1), s2 == 22 ? '-' : '+');
        else if (s1 == s2 && s1 != 0)
            o.put("%s * 2", reg(s1));
        else if (s2 == 0)
            o.put("%s", reg(s1));
        else if (s1 == 0)
            o.put("%s", reg(s2));
        else
            o.put("%s + %s", reg(s1), reg(s2));
        break;
    case 1:
    case 12:
    case 13:
        if (s2 == 23)
            o.put("%s %s 1", reg(s1), kCauOps[op]);
        else
            o.put("%s %s %s", reg(s1), kCauOps[op], reg(s2));
        break;
    case 2:
        o.put("%s - %s", reg(s2), reg(s1));
        break;
    case 4:
        // A zero first source prints as a negation. Subtracting the -1 of code 22 adds one, so the
        // signs here are the reverse of those in function 0.
        if (s1 == 0)
            o.put("-%s", reg(s2));
        else if (s2 == 22)
            o.put("%s + 1", reg(s1));
        else if (s2 == 23)
            o.put("%s - 1", reg(s1));
        else
            o.put("%s - %s", reg(s1), reg(s2));
        break;
    case 9:
    case 11:
        o.put("%s %s", reg(s1), kCauOps[op]);
        break;
    default:
        o.put("%s %s %s", reg(s1), kCauOps[op], reg(s2));
        break;
    }
}

// Opcode 7 carries a 16-bit absolute address. Opcode 39 goes through a pointer or, as bits 25 and
// 10 choose, moves a special register to or from memory or a general register. Bit 24 set means a
// store.
void load_store(Out &o, dsp3210_disasm_t *r)
{
    uint32_t w = r->word, o6 = w >> 26;
    const char *z = kSizes[(w >> 21) & 7];
    bool store = w & (1u << 24);
    const char *R = reg(w >> 16);
    if (o6 == 7) {
        uint32_t a = w & 0xFFFF;
        if (w & (1u << 25))
            return reserved(o, r, "reserved (format 7a, bit 25 set)");
        if (store)
            o.put("*0x%x = %s%s", a, z, R);
        else
            o.put("%s = %s*0x%x", R, z, a);
        return;
    }
    uint32_t p = (w >> 11) & 31, m = w & 31;
    if (w & (1u << 25)) {
        char buf[16];
        const char *s = special_name((w >> 16) & 31, buf);
        if (store) {
            pointer(o, p, m);
            o.put(" = %s%s", z, s);
        } else {
            o.put("%s = %s", s, z);
            pointer(o, p, m);
        }
        return;
    }
    if (w & (1u << 10)) {
        uint32_t code = w & 31;
        // Storing register code 0 to special code 10 encodes control instructions, told apart by
        // the size field: 0x9de0040a has size 7 and prints waiti. Other sizes fall through to the
        // ordinary move.
        if (code == 10 && store && ((w >> 16) & 31) == 0) {
            uint32_t size = (w >> 21) & 7;
            if (size == 0 || size == 3 || size == 7) {
                o.put("%s", size == 0 ? "sftrst" : size == 3 ? "bkpt" : "waiti");
                return;
            }
        }
        char buf[16];
        const char *s = special_name(code, buf);
        if (store)
            o.put("%s = %s%s", s, z, R);
        else
            o.put("%s = %s%s", R, z, s);
        return;
    }
    if (store) {
        pointer(o, p, m);
        o.put(" = %s%s", z, R);
    } else {
        o.put("%s = %s", R, z);
        pointer(o, p, m);
    }
}

// A 7-bit DAU operand; false when it printed "?".
bool dau_operand(Out &o, uint32_t field, bool source)
{
    // Four pointer bits, then three modifier bits: 0x1a gives p = 3 and m = 2, printed as
    // *r3++r16, since modifiers 1 to 5 map to r15 to r19.
    uint32_t p = (field >> 3) & 15, m = field & 7;
    if (p >= 1 && p <= 14) {
        o.put("*r%u", p);
        if (m == 7)
            o.put("++");
        else if (m == 6)
            o.put("--");
        else if (m >= 1)
            o.put("++r%u", m + 14);
        return true;
    }
    // Pointer 0 names an accumulator, but only for a source; as a store destination it ends as a
    // question mark.
    if (p == 0 && source && m < 4) {
        o.put("a%u", m);
        return true;
    }
    o.put("?");
    return false;
}

// Form 1 adds Y to a product with X, while forms 2 and 3 add an accumulator or constant to Y times
// X. Form 2 and the plain sum (form 1, mcode 6) store Y itself; the others store the result.
void dau(Out &o, dsp3210_disasm_t *r)
{
    uint32_t w = r->word;
    uint32_t zf = w & 127, yf = (w >> 7) & 127, xf = (w >> 14) & 127;
    uint32_t n = (w >> 21) & 3, mcode = (w >> 26) & 7, form = w >> 29;
    bool neg_p = w & (1u << 23), neg_a = w & (1u << 24);
    bool ok = true;
    uint32_t yp = (yf >> 3) & 15, zp = (zf >> 3) & 15;
    // A Z pointer of 15 borrows Y's pointer and keeps Z's own modifier, so it is a store only if Y
    // goes through memory. With Y on r3, a Z field of 0x7f prints *r3++.
    bool has_z = (zp >= 1 && zp <= 14) || (zp == 15 && yp >= 1 && yp <= 14);
    uint32_t zfield = zp == 15 ? ((yp << 3) | (zf & 7)) : zf;
    auto Z = [&] { ok &= dau_operand(o, zfield, false); };
    auto Y = [&] { ok &= dau_operand(o, yf, true); };
    auto X = [&] { ok &= dau_operand(o, xf, true); };
    r->dau = 1;
    if (form == 3 && mcode >= 6) {
        // Here the lowest bit of mcode belongs to the function code, hence a field from bit 23 to
        // bit 26.
        uint32_t fn = (w >> 23) & 15;
        if (has_z) {
            Z();
            o.put(" = ");
        }
        o.put("a%u = ", n);
        if (kFunctions[fn]) {
            o.put("%s", kFunctions[fn]);
        } else {
            o.put("?gfunc%x", fn);
            ok = false;
        }
        o.put("(");
        Y();
        o.put(")");
    } else if (form == 1 && mcode == 6) {
        o.put("a%u = ", n);
        if (neg_a)
            o.put("-");
        if (has_z) {
            o.put("(");
            Z();
            o.put(" = ");
            Y();
            o.put(")");
        } else {
            Y();
        }
        o.put(neg_p ? " - " : " + ");
        X();
    } else if (form == 2 || form == 3) {
        if (form == 3 && has_z) {
            Z();
            o.put(" = ");
        }
        o.put("a%u = ", n);
        // mcode 4 is a zero addend, shown only when negative, and 5 is 1.0; lower values name an
        // accumulator. Values 6 and 7 do not get this far: form 3 took them above, and in form 2
        // they are illegal opcodes.
        if (mcode == 4) {
            if (neg_a)
                o.put(neg_p ? "-0.0 - " : "-0.0 + ");
            else if (neg_p)
                o.put("-");
        } else {
            if (neg_a)
                o.put("-");
            if (mcode == 5)
                o.put("1.0");
            else
                o.put("a%u", mcode);
            o.put(neg_p ? " - " : " + ");
        }
        if (form == 2 && has_z) {
            o.put("(");
            Z();
            o.put(" = ");
            Y();
            o.put(")");
        } else {
            Y();
        }
        o.put(" * ");
        X();
    } else {
        if (has_z) {
            Z();
            o.put(" = ");
        }
        o.put("a%u = ", n);
        if (neg_a)
            o.put("-");
        Y();
        if (mcode == 4) {
            // A zero X field drops the zero product, so a plain move reads a1 = *r3.
            if (xf != 0) {
                o.put(neg_p ? " - " : " + ");
                o.put("0.0 * ");
                X();
            }
        } else if (mcode == 5) {
            o.put(neg_p ? " - " : " + ");
            X();
        } else {
            o.put(neg_p ? " - " : " + ");
            o.put("a%u * ", mcode);
            X();
        }
    }
    if (!ok)
        r->status = DSP3210_DIS_INVALID;
}

}  // namespace

uint32_t dsp3210_disassemble(uint32_t w, uint32_t address, dsp3210_disasm_t *r)
{
    // Zeroing also sets the status to DSP3210_DIS_VALID, which is 0; later code changes it only
    // for a bad word.
    memset(r, 0, sizeof *r);
    r->word = w;
    r->address = address;
    Out o{r, 0};
    uint32_t op = w >> 26;
    const char *D = reg(w >> 21), *R = reg(w >> 16);
    uint32_t rcode = (w >> 16) & 31;
    int32_t d = (int16_t)(w & 0xFFFF);
    // Bits 16 to 20 hold a register, so the 24-bit constant skips them: 0xa2403456 takes 0x3456
    // from the low half and 0x12 from bits 21 to 28, and prints goto 0x123456.
    uint32_t i24 = (w & 0xFFFF) | (((w >> 21) & 0xFF) << 16);
    // Opcodes 15, 22 and 23 lie inside the floating-point range, so this test has to come before
    // the dispatch to dau.
    if (op <= 2 || op == 15 || op == 22 || op == 23 || op == 34) {
        o.put(".word 0x%08x ; illegal opcode 0x%02x", w, op);
        r->status = DSP3210_DIS_ILLEGAL;
        return r->status;
    }
    if (op >= 8 && op < 32) {
        dau(o, r);
        return r->status;
    }
    switch (op) {
    case 3:
        o.put("if (%s-- >= 0) goto ", D);
        target(o, r, rcode, d);
        r->branch = 1;
        break;
    case 4:
        o.put("call ");
        target(o, r, rcode, d);
        o.put(" (%s)", D);
        r->branch = 1;
        break;
    case 5:
    case 37:
        o.put("%s = %s", D, op == 5 ? "(short) " : "");
        if (rcode == 0) {
            o.signed_hex(d);
        } else if (d == 0) {
            o.put("%s", R);
        } else {
            o.put("%s %c ", R, (w & 0x8000) ? '-' : '+');
            o.put("0x%x", (uint32_t)(d < 0 ? -d : d));
        }
        break;
    case 6:
    case 38:
        if (w & (1u << 25))
            cau_immediate(o, r);
        else
            cau_register(o, r);
        break;
    case 7:
    case 39:
        load_store(o, r);
        break;
    case 32:
    case 33: {
        // The condition field reaches into bit 26, the lowest opcode bit, which is why two opcodes
        // lead here.
        uint32_t cond = (w >> 21) & 63;
        if (w == 0x80000000u) {
            o.put("nop");
            break;
        }
        // A jump through code 30 with no displacement is the interrupt return; it sets ret and
        // leaves branch at 0.
        if (cond == 1 && d == 0 && rcode == 30) {
            o.put("ireturn");
            r->ret = 1;
            break;
        }
        if (cond == 1) {
            o.put("goto ");
        } else {
            o.put("if (");
            condition_name(o, cond);
            o.put(") goto ");
        }
        target(o, r, rcode, d);
        r->branch = 1;
        break;
    }
    case 35: {
        bool b23 = w & (1u << 23), b24 = w & (1u << 24);
        if (b23 && b24) {
            o.put("?do");
            r->status = DSP3210_DIS_INVALID;
        } else {
            o.put("%s", b24 ? "dolock" : b23 ? "doblock" : "do");
        }
        o.put(" ");
        uint32_t k = (w >> 11) & 0x7F;
        if (!b23 || k != 0)
            o.put("%u, ", k);
        if (w & (1u << 25))
            o.put("%s", reg(w));
        else
            o.put("%u", w & 0x7FF);
        break;
    }
    case 36:
        o.put("%s = %s <<| 0x%x", D, R, w & 0xFFFF);
        break;
    default:
        // From here the top three bits alone choose the instruction, as bits 26 to 28 belong to
        // the constant.
        if (op < 48) {
            o.put("goto ");
            if (rcode == 15) {
                o.put("pc+0x%x", i24);
                r->has_target = 1;
                r->target = address + i24 + 8;
            } else if (rcode == 0) {
                o.put("0x%x", i24);
                r->has_target = 1;
                r->target = i24;
            } else {
                o.put("%s+0x%x", R, i24);
            }
            r->branch = 1;
        } else if (op < 56) {
            o.put("%s = (ushort24) 0x%x", R, i24);
        } else {
            o.put("call 0x%x (%s)", i24, R);
            r->branch = 1;
            r->has_target = 1;
            r->target = i24;
        }
        break;
    }
    return r->status;
}
