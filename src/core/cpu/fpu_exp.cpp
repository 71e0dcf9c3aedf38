// Exponential functions in the working precision of the maths library.
#include "core/cpu/fpu_exp.h"

#include "core/cpu/fpu_transcend.h"

namespace {

// 2^(j/64) for e^x and e^x - 1: T_j to 62 bits (68881 memory layout) and the
// single-precision rest t_j.
const fpu_table_row_t exp_fraction_table[64] = {
    {0x3FFF0000, 0x80000000, 0x00000000, 0x00000000},
    {0x3FFF0000, 0x8164D1F3, 0xBC030774, 0x9F841A9B},
    {0x3FFF0000, 0x82CD8698, 0xAC2BA1D8, 0x9FC1D5B9},
    {0x3FFF0000, 0x843A28C3, 0xACDE4048, 0xA0728369},
    {0x3FFF0000, 0x85AAC367, 0xCC487B14, 0x1FC5C95C},
    {0x3FFF0000, 0x871F6196, 0x9E8D1010, 0x1EE85C9F},
    {0x3FFF0000, 0x88980E80, 0x92DA8528, 0x9FA20729},
    {0x3FFF0000, 0x8A14D575, 0x496EFD9C, 0xA07BF9AF},
    {0x3FFF0000, 0x8B95C1E3, 0xEA8BD6E8, 0xA0020DCF},
    {0x3FFF0000, 0x8D1ADF5B, 0x7E5BA9E4, 0x205A63DA},
    {0x3FFF0000, 0x8EA4398B, 0x45CD53C0, 0x1EB70051},
    {0x3FFF0000, 0x9031DC43, 0x1466B1DC, 0x1F6EB029},
    {0x3FFF0000, 0x91C3D373, 0xAB11C338, 0xA0781494},
    {0x3FFF0000, 0x935A2B2F, 0x13E6E92C, 0x9EB319B0},
    {0x3FFF0000, 0x94F4EFA8, 0xFEF70960, 0x2017457D},
    {0x3FFF0000, 0x96942D37, 0x20185A00, 0x1F11D537},
    {0x3FFF0000, 0x9837F051, 0x8DB8A970, 0x9FB952DD},
    {0x3FFF0000, 0x99E04593, 0x20B7FA64, 0x1FE43087},
    {0x3FFF0000, 0x9B8D39B9, 0xD54E5538, 0x1FA2A818},
    {0x3FFF0000, 0x9D3ED9A7, 0x2CFFB750, 0x1FDE494D},
    {0x3FFF0000, 0x9EF53260, 0x91A111AC, 0x20504890},
    {0x3FFF0000, 0xA0B0510F, 0xB9714FC4, 0xA073691C},
    {0x3FFF0000, 0xA2704303, 0x0C496818, 0x1F9B7A05},
    {0x3FFF0000, 0xA43515AE, 0x09E680A0, 0xA0797126},
    {0x3FFF0000, 0xA5FED6A9, 0xB15138EC, 0xA071A140},
    {0x3FFF0000, 0xA7CD93B4, 0xE9653568, 0x204F62DA},
    {0x3FFF0000, 0xA9A15AB4, 0xEA7C0EF8, 0x1F283C4A},
    {0x3FFF0000, 0xAB7A39B5, 0xA93ED338, 0x9F9A7FDC},
    {0x3FFF0000, 0xAD583EEA, 0x42A14AC8, 0xA05B3FAC},
    {0x3FFF0000, 0xAF3B78AD, 0x690A4374, 0x1FDF2610},
    {0x3FFF0000, 0xB123F581, 0xD2AC2590, 0x9F705F90},
    {0x3FFF0000, 0xB311C412, 0xA9112488, 0x201F678A},
    {0x3FFF0000, 0xB504F333, 0xF9DE6484, 0x1F32FB13},
    {0x3FFF0000, 0xB6FD91E3, 0x28D17790, 0x20038B30},
    {0x3FFF0000, 0xB8FBAF47, 0x62FB9EE8, 0x200DC3CC},
    {0x3FFF0000, 0xBAFF5AB2, 0x133E45FC, 0x9F8B2AE6},
    {0x3FFF0000, 0xBD08A39F, 0x580C36C0, 0xA02BBF70},
    {0x3FFF0000, 0xBF1799B6, 0x7A731084, 0xA00BF518},
    {0x3FFF0000, 0xC12C4CCA, 0x66709458, 0xA041DD41},
    {0x3FFF0000, 0xC346CCDA, 0x24976408, 0x9FDF137B},
    {0x3FFF0000, 0xC5672A11, 0x5506DADC, 0x201F1568},
    {0x3FFF0000, 0xC78D74C8, 0xABB9B15C, 0x1FC13A2E},
    {0x3FFF0000, 0xC9B9BD86, 0x6E2F27A4, 0xA03F8F03},
    {0x3FFF0000, 0xCBEC14FE, 0xF2727C5C, 0x1FF4907D},
    {0x3FFF0000, 0xCE248C15, 0x1F8480E4, 0x9E6E53E4},
    {0x3FFF0000, 0xD06333DA, 0xEF2B2594, 0x1FD6D45C},
    {0x3FFF0000, 0xD2A81D91, 0xF12AE45C, 0xA076EDB9},
    {0x3FFF0000, 0xD4F35AAB, 0xCFEDFA20, 0x9FA6DE21},
    {0x3FFF0000, 0xD744FCCA, 0xD69D6AF4, 0x1EE69A2F},
    {0x3FFF0000, 0xD99D15C2, 0x78AFD7B4, 0x207F439F},
    {0x3FFF0000, 0xDBFBB797, 0xDAF23754, 0x201EC207},
    {0x3FFF0000, 0xDE60F482, 0x5E0E9124, 0x9E8BE175},
    {0x3FFF0000, 0xE0CCDEEC, 0x2A94E110, 0x20032C4B},
    {0x3FFF0000, 0xE33F8972, 0xBE8A5A50, 0x2004DFF5},
    {0x3FFF0000, 0xE5B906E7, 0x7C8348A8, 0x1E72F47A},
    {0x3FFF0000, 0xE8396A50, 0x3C4BDC68, 0x1F722F22},
    {0x3FFF0000, 0xEAC0C6E7, 0xDD243930, 0xA017E945},
    {0x3FFF0000, 0xED4F301E, 0xD9942B84, 0x1F401A5B},
    {0x3FFF0000, 0xEFE4B99B, 0xDCDAF5CC, 0x9FB9A9E3},
    {0x3FFF0000, 0xF281773C, 0x59FFB138, 0x20744C05},
    {0x3FFF0000, 0xF5257D15, 0x2486CC2C, 0x1F773A19},
    {0x3FFF0000, 0xF7D0DF73, 0x0AD13BB8, 0x1FFE90D5},
    {0x3FFF0000, 0xFA83B2DB, 0x722A033C, 0xA041ED22},
    {0x3FFF0000, 0xFD3E0C0C, 0xF486C174, 0x1F853F3A},
};

// 2^(j/64) for 2^x and 10^x: FACT1_j to 64 bits and FACT2_j, an extended
// number cut to 16 mantissa bits (sign, biased exponent, top mantissa bits).
const fpu_table_row_t pow2_fraction_table[64] = {
    {0x3FFF0000, 0x80000000, 0x00000000, 0x3F738000},
    {0x3FFF0000, 0x8164D1F3, 0xBC030773, 0x3FBEF7CA},
    {0x3FFF0000, 0x82CD8698, 0xAC2BA1D7, 0x3FBDF8A9},
    {0x3FFF0000, 0x843A28C3, 0xACDE4046, 0x3FBCD7C9},
    {0x3FFF0000, 0x85AAC367, 0xCC487B15, 0xBFBDE8DA},
    {0x3FFF0000, 0x871F6196, 0x9E8D1010, 0x3FBDE85C},
    {0x3FFF0000, 0x88980E80, 0x92DA8527, 0x3FBEBBF1},
    {0x3FFF0000, 0x8A14D575, 0x496EFD9A, 0x3FBB80CA},
    {0x3FFF0000, 0x8B95C1E3, 0xEA8BD6E7, 0xBFBA8373},
    {0x3FFF0000, 0x8D1ADF5B, 0x7E5BA9E6, 0xBFBE9670},
    {0x3FFF0000, 0x8EA4398B, 0x45CD53C0, 0x3FBDB700},
    {0x3FFF0000, 0x9031DC43, 0x1466B1DC, 0x3FBEEEB0},
    {0x3FFF0000, 0x91C3D373, 0xAB11C336, 0x3FBBFD6D},
    {0x3FFF0000, 0x935A2B2F, 0x13E6E92C, 0xBFBDB319},
    {0x3FFF0000, 0x94F4EFA8, 0xFEF70961, 0x3FBDBA2B},
    {0x3FFF0000, 0x96942D37, 0x20185A00, 0x3FBE91D5},
    {0x3FFF0000, 0x9837F051, 0x8DB8A96F, 0x3FBE8D5A},
    {0x3FFF0000, 0x99E04593, 0x20B7FA65, 0xBFBCDE7B},
    {0x3FFF0000, 0x9B8D39B9, 0xD54E5539, 0xBFBEBAAF},
    {0x3FFF0000, 0x9D3ED9A7, 0x2CFFB751, 0xBFBD86DA},
    {0x3FFF0000, 0x9EF53260, 0x91A111AE, 0xBFBEBEDD},
    {0x3FFF0000, 0xA0B0510F, 0xB9714FC2, 0x3FBCC96E},
    {0x3FFF0000, 0xA2704303, 0x0C496819, 0xBFBEC90B},
    {0x3FFF0000, 0xA43515AE, 0x09E6809E, 0x3FBBD1DB},
    {0x3FFF0000, 0xA5FED6A9, 0xB15138EA, 0x3FBCE5EB},
    {0x3FFF0000, 0xA7CD93B4, 0xE965356A, 0xBFBEC274},
    {0x3FFF0000, 0xA9A15AB4, 0xEA7C0EF8, 0x3FBEA83C},
    {0x3FFF0000, 0xAB7A39B5, 0xA93ED337, 0x3FBECB00},
    {0x3FFF0000, 0xAD583EEA, 0x42A14AC6, 0x3FBE9301},
    {0x3FFF0000, 0xAF3B78AD, 0x690A4375, 0xBFBD8367},
    {0x3FFF0000, 0xB123F581, 0xD2AC2590, 0xBFBEF05F},
    {0x3FFF0000, 0xB311C412, 0xA9112489, 0x3FBDFB3C},
    {0x3FFF0000, 0xB504F333, 0xF9DE6484, 0x3FBEB2FB},
    {0x3FFF0000, 0xB6FD91E3, 0x28D17791, 0x3FBAE2CB},
    {0x3FFF0000, 0xB8FBAF47, 0x62FB9EE9, 0x3FBCDC3C},
    {0x3FFF0000, 0xBAFF5AB2, 0x133E45FB, 0x3FBEE9AA},
    {0x3FFF0000, 0xBD08A39F, 0x580C36BF, 0xBFBEAEFD},
    {0x3FFF0000, 0xBF1799B6, 0x7A731083, 0xBFBCBF51},
    {0x3FFF0000, 0xC12C4CCA, 0x66709456, 0x3FBEF88A},
    {0x3FFF0000, 0xC346CCDA, 0x24976407, 0x3FBD83B2},
    {0x3FFF0000, 0xC5672A11, 0x5506DADD, 0x3FBDF8AB},
    {0x3FFF0000, 0xC78D74C8, 0xABB9B15D, 0xBFBDFB17},
    {0x3FFF0000, 0xC9B9BD86, 0x6E2F27A3, 0xBFBEFE3C},
    {0x3FFF0000, 0xCBEC14FE, 0xF2727C5D, 0xBFBBB6F8},
    {0x3FFF0000, 0xCE248C15, 0x1F8480E4, 0xBFBCEE53},
    {0x3FFF0000, 0xD06333DA, 0xEF2B2595, 0xBFBDA4AE},
    {0x3FFF0000, 0xD2A81D91, 0xF12AE45A, 0x3FBC9124},
    {0x3FFF0000, 0xD4F35AAB, 0xCFEDFA1F, 0x3FBEB243},
    {0x3FFF0000, 0xD744FCCA, 0xD69D6AF4, 0x3FBDE69A},
    {0x3FFF0000, 0xD99D15C2, 0x78AFD7B6, 0xBFB8BC61},
    {0x3FFF0000, 0xDBFBB797, 0xDAF23755, 0x3FBDF610},
    {0x3FFF0000, 0xDE60F482, 0x5E0E9124, 0xBFBD8BE1},
    {0x3FFF0000, 0xE0CCDEEC, 0x2A94E111, 0x3FBACB12},
    {0x3FFF0000, 0xE33F8972, 0xBE8A5A51, 0x3FBB9BFE},
    {0x3FFF0000, 0xE5B906E7, 0x7C8348A8, 0x3FBCF2F4},
    {0x3FFF0000, 0xE8396A50, 0x3C4BDC68, 0x3FBEF22F},
    {0x3FFF0000, 0xEAC0C6E7, 0xDD24392F, 0xBFBDBF4A},
    {0x3FFF0000, 0xED4F301E, 0xD9942B84, 0x3FBEC01A},
    {0x3FFF0000, 0xEFE4B99B, 0xDCDAF5CB, 0x3FBE8CAC},
    {0x3FFF0000, 0xF281773C, 0x59FFB13A, 0xBFBCBB3F},
    {0x3FFF0000, 0xF5257D15, 0x2486CC2C, 0x3FBEF73A},
    {0x3FFF0000, 0xF7D0DF73, 0x0AD13BB9, 0xBFB8B795},
    {0x3FFF0000, 0xFA83B2DB, 0x722A033A, 0x3FBEF84B},
    {0x3FFF0000, 0xFD3E0C0C, 0xF486C175, 0xBFBEF581},
};

// The two-part split keeps the reduction accurate. L1 has 21 significant bits and the key limits
// hold n to about 21, so n * L1 fits in 64 bits without rounding. L1 is slightly larger in
// magnitude than ln2/64, which is why L2 has the opposite sign.
constexpr fpx_t INV_L64 = fpx_make(0, 6, 0xB8AA3B0000000000ULL);  // 64/ln2, single
constexpr fpx_t L1 = fpx_make(1, -7, 0xB172180000000000ULL);      // -ln2/64, leading part
constexpr fpx_t L2 = fpx_make(0, -35, 0x82E308654361C4C6ULL);     // -ln2/64, the rest

// Coefficients of R^2 to R^6 in e^R - 1, close to 1/2!, 1/3!, ... 1/6!. The R term has coefficient
// 1 and is added by exp_poly5 itself.
constexpr fpx_t EXP_A1 = fpx_make(0, -1, 0x8000000000000000ULL);
constexpr fpx_t EXP_A2 = fpx_make(0, -3, 0xAAAAAAAAAA00C000ULL);
constexpr fpx_t EXP_A3 = fpx_make(0, -5, 0xAAAAAAAAAA218800ULL);
constexpr fpx_t EXP_A4 = fpx_make(0, -7, 0x8888950000000000ULL);
constexpr fpx_t EXP_A5 = fpx_make(0, -10, 0xB60B700000000000ULL);

// The same series for the reduced range of e^x - 1, carried one term further, to R^7 (close to
// 1/7!).
constexpr fpx_t EM1_A1 = fpx_make(0, -1, 0x8000000000000000ULL);
constexpr fpx_t EM1_A2 = fpx_make(0, -3, 0xAAAAAAAAAAAAA800ULL);
constexpr fpx_t EM1_A3 = fpx_make(0, -5, 0xAAAAAAAAAA7AD000ULL);
constexpr fpx_t EM1_A4 = fpx_make(0, -7, 0x88888888BA1C2800ULL);
constexpr fpx_t EM1_A5 = fpx_make(0, -10, 0xB60B6A0000000000ULL);
constexpr fpx_t EM1_A6 = fpx_make(0, -13, 0xD0097B0000000000ULL);

// Coefficients of x^2 to x^13 for |x| < 1/4, where e^x - 1 is summed without reduction. The
// argument can be far larger than a reduced R (about 0.01 at most), hence the longer series.
constexpr fpx_t EM1_B1 = fpx_make(0, -1, 0x8000000000000000ULL);
constexpr fpx_t EM1_B2 = fpx_make(0, -3, 0xAAAAAAAAAAAAAAABULL);
constexpr fpx_t EM1_B3 = fpx_make(0, -5, 0xAAAAAAAAAAAAA800ULL);
constexpr fpx_t EM1_B4 = fpx_make(0, -7, 0x8888888888888800ULL);
constexpr fpx_t EM1_B5 = fpx_make(0, -10, 0xB60B60B60B871000ULL);
constexpr fpx_t EM1_B6 = fpx_make(0, -13, 0xD00D00D00CEF9800ULL);
constexpr fpx_t EM1_B7 = fpx_make(0, -16, 0xD00D00CEBE5B4000ULL);
constexpr fpx_t EM1_B8 = fpx_make(0, -19, 0xB8EF1D2BBA341000ULL);
constexpr fpx_t EM1_B9 = fpx_make(0, -22, 0x93F2810000000000ULL);
constexpr fpx_t EM1_B10 = fpx_make(0, -26, 0xD732200000000000ULL);
constexpr fpx_t EM1_B11 = fpx_make(0, -29, 0x8F82900000000000ULL);
constexpr fpx_t EM1_B12 = fpx_make(0, -33, 0xB0CAA80000000000ULL);

constexpr fpx_t SIXTY_FOUR = fpx_make(0, 6, 0x8000000000000000ULL);
constexpr fpx_t ONE_BY_64 = fpx_make(0, -6, 0x8000000000000000ULL);
constexpr fpx_t L10_TWO_64 = fpx_make(0, 7, 0xD49A784BCD1B8800ULL);    // 64 log2(10)
// The leading part has 38 significant bits, so its product with an n of up to 21 bits is exact. It
// lies slightly above log10(2)/64, and the negative trailing part makes up the difference.
constexpr fpx_t L2_TEN_LEAD = fpx_make(0, -8, 0x9A209A84FC000000ULL);  // log10(2)/64
constexpr fpx_t L2_TEN_TRAIL = fpx_make(1, -50, 0xC0219DC1DA994FD2ULL);
constexpr fpx_t LN10 = fpx_make(0, 1, 0x935D8DDDAAA8AC17ULL);

constexpr fpx_t P2_A1 = fpx_make(0, -1, 0x8000000000000000ULL);
constexpr fpx_t P2_A2 = fpx_make(0, -3, 0xAAAAAAAAAA52A000ULL);
constexpr fpx_t P2_A3 = fpx_make(0, -5, 0xAAAAAAAAAA660800ULL);
constexpr fpx_t P2_A4 = fpx_make(0, -7, 0x8888918163896000ULL);
constexpr fpx_t P2_A5 = fpx_make(0, -10, 0xB60B6B7BDE859000ULL);

// Keys hold the biased exponent in the upper half and the top 16 mantissa bits in the lower,
// without the sign, so one integer compare orders magnitudes. For example 0x400CB27D is 2^13 *
// 0xB27D/0x8000, about 11423, and 0x3FBDFFFF is the last key below 2^-65 (0x3FBE - 0x3FFF = -65).
constexpr uint32_t EXP_KEY_TINY = 0x3FBDFFFF;     // |x| < 2^-65
constexpr uint32_t EXP_KEY_LIMIT = 0x400CB27D;    // |x| about 16480 ln2
constexpr uint32_t EM1_KEY_QUARTER = 0x3FFCFFFF;  // |x| < 1/4 at or below
constexpr uint32_t EM1_KEY_LIMIT = 0x4004C216;    // |x| about 70 ln2
constexpr uint32_t POW_KEY_TINY = 0x3FB97FFF;     // |x| < 2^-70
constexpr uint32_t TWO_KEY_LIMIT = 0x400D80C1;    // |x| about 16480
constexpr uint32_t TEN_KEY_LIMIT = 0x400B9B08;    // |x| about 16480 log10(2)

fpx_t exp_t(int j)
{
    return fpu_table_lead(exp_fraction_table[j]);
}

// The rest can be negative (row 1 has its sign bit set), because T_j may have been rounded up. It
// is added to the small terms before T_j, where it still counts.
fpx_t exp_t_trail(int j)
{
    return fpx_from_single_bits(exp_fraction_table[j].extra);
}

// Rebuilds an extended number from its packed word: 0x3FBEF7CA becomes sign and exponent 0x3FBE
// with mantissa 0xF7CA000000000000, about 1.94 * 2^-65. A word that is zero apart from its sign
// gives a zero of that sign.
fpx_t fact2(uint32_t w)
{
    if ((w & 0x7FFFFFFF) == 0)
        return fpx_zero((uint8_t)(w >> 31));
    return fpx_unpack((uint16_t)(w >> 16), (uint64_t)(w & 0xFFFF) << 48);
}

// Multiplies by 2^m through the exponent alone, so nothing is rounded. Zeros and specials are told
// by marker exponents, which must not be shifted. The result may lie outside the extended range;
// fpu_round turns that into overflow or underflow.
fpx_t scale(fpx_t x, int32_t m)
{
    if (x.exponent != FPX_EXP_SPECIAL && !fpx_is_zero(x))
        x.exponent += m;
    return x;
}

// x = (64 M + J) ln2/64 + R, and S = R^2.
struct exp_reduced_t {
    // Row of the fraction table, 0 to 63.
    int j;
    // Power of two applied at the end by scale; negative when n is.
    int32_t m;
    fpx_t r, s;
};

// Example: x = 1 gives 92.33, so n = 92, J = 28, M = 1 and R = 1 - 92 ln2/64, about 0.0036. Then 2
// * 2^(28/64) * e^0.0036 is 2.71828. The caller must have called fpu_maths_enter and kept |x|
// below its key limit, so that n stays small.
exp_reduced_t exp_reduce(fpu_state_t *fpu, fpx_t x)
{
    int32_t n = fpu_ext_to_int32(fpx_mul64(fpu, x, INV_L64));
    exp_reduced_t red;
    // The mask and the arithmetic shift agree for negative n too, keeping n = 64 M + J with J
    // never negative: n = -1 gives J = 63 and M = -1.
    red.j = n & 63;
    red.m = n >> 6;
    fpx_t nf = fpx_from_int(n);
    // The exact product n * L1 is added first and cancels most of x; the small correction n * L2
    // follows. The other order would round the correction against the full size of x.
    red.r = fpx_add64(fpu, fpx_add64(fpu, x, fpx_mul64(fpu, nf, L1)), fpx_mul64(fpu, nf, L2));
    red.s = fpx_mul64(fpu, red.r, red.r);
    return red;
}

// [R + R S (A2 + S A4)] + [S (A1 + S (A3 + S A5))], the degree-5 polynomial for
// e^R - 1 of the exponentials.
fpx_t exp_poly5(fpu_state_t *fpu, fpx_t r, fpx_t s, const fpx_t (&a)[5])
{
    // The coefficients go in highest first. This half holds the even powers R^2, R^4 and R^6; the
    // next one holds R^3 and R^5 and takes in R itself.
    fpx_t odd = fpx_mul64(fpu, s, fpx_poly64(fpu, s, {a[4], a[2], a[0]}));
    fpx_t even = fpx_mul64(fpu, s, fpx_poly64(fpu, s, {a[3], a[1]}));
    even = fpx_add64(fpu, r, fpx_mul64(fpu, r, even));
    return fpx_add64(fpu, even, odd);
}

// Entry k is the coefficient of R^(k+2); exp_poly5 picks its terms by these positions.
const fpx_t EXP_POLY[5] = {EXP_A1, EXP_A2, EXP_A3, EXP_A4, EXP_A5};
const fpx_t POW2_POLY[5] = {P2_A1, P2_A2, P2_A3, P2_A4, P2_A5};

// The steps e^x, 2^x and 10^x share before any arithmetic: NaNs, infinities,
// zeros, and 1 + x for |x| at or below the key key_tiny. True with the result
// in *out when x is one of them.
bool exp_front(fpu_state_t *fpu, fpx_t x, uint32_t key_tiny, fpx_t *out)
{
    // NaNs, infinities and zeros carry marker exponents, so they are sorted out before the key is
    // compared. Minus infinity gives +0, and a zero of either sign gives 1.
    if (fpx_is_nan(x))
        *out = fpu_maths_nan(fpu, x);
    else if (fpx_is_inf(x))
        *out = x.sign ? fpx_zero(0) : x;
    else if (fpx_is_zero(x))
        *out = fpx_one();
    else if (fpx_compact_key(x) <= key_tiny) {
        // fpx_add does not round to 64 bits: the tiny x stays visible in the low word, so a later
        // rounding can still go by its sign. INEX2 is set by hand because fpx_add does not report
        // it.
        fpu->fpsr |= FPSR_INEX2;
        *out = fpx_add(fpu, fpx_one(), x);
    } else
        return false;
    return true;
}

enum pow_base { POW_TWO, POW_TEN };

// Writes the power as 2^(n/64) * e^r, with n the integer taken from 64 x or 64 x log2(10), and
// leaves the rest to fpu_pow2_expand. Example: 2^-0.25 has n = -16, hence J = 48, M = -1 and r =
// 0, that is 2^-1 * 2^(48/64).
fpx_t power(fpu_state_t *fpu, pow_base base, fpx_t x)
{
    fpx_t special;
    if (exp_front(fpu, x, POW_KEY_TINY, &special))
        return special;
    // Both limits stand for a result near 2^16480 or 2^-16480, beyond the largest extended
    // exponent 16383 and the smallest denormal 2^-16446. They also bound n to about 1,055,000,
    // well inside int32_t.
    if (fpx_compact_key(x) >= (base == POW_TWO ? TWO_KEY_LIMIT : TEN_KEY_LIMIT))
        return x.sign ? fpx_too_small() : fpx_too_large(0);

    // From here to fpu_maths_leave the steps run in the library's own mode; the saved word has to
    // be handed back before returning.
    uint32_t saved = fpu_maths_enter(fpu);
    int32_t n;
    fpx_t r;
    if (base == POW_TWO) {
        n = fpu_ext_to_int32(fpx_mul64(fpu, x, SIXTY_FOUR));
        fpx_t nf = fpx_from_int(n);
        // n/64 needs no split constant, since dividing by a power of two is exact. Multiplying by
        // ln2 then turns the remaining power of 2 into a power of e.
        r = fpx_sub64(fpu, x, fpx_mul64(fpu, nf, ONE_BY_64));
        r = fpx_mul64(fpu, r, FPX_LN2);
    } else {
        n = fpu_ext_to_int32(fpx_mul64(fpu, x, L10_TWO_64));
        fpx_t nf = fpx_from_int(n);
        // Leading part first: its product with n is exact and takes away most of x. The trailing
        // constant is negative, so the second subtraction adds a little back.
        r = fpx_sub64(fpu, x, fpx_mul64(fpu, nf, L2_TEN_LEAD));
        r = fpx_sub64(fpu, r, fpx_mul64(fpu, nf, L2_TEN_TRAIL));
        r = fpx_mul64(fpu, r, LN10);
    }
    fpx_t result = fpu_pow2_expand(fpu, n & 63, n >> 6, r);
    fpu_maths_leave(fpu, saved);
    // Exponents in fpx_t are unbiased, so 0x3FFF is 16383, the largest of the extended format.
    // INEX2 is set up to there even for exact powers such as 2^1; a larger exponent makes
    // fpu_round report overflow.
    if (result.exponent <= 0x3FFF)
        fpu->fpsr |= FPSR_INEX2;
    return result;
}

}  // namespace

// Computes 2^m * (F1 + F2 + F1 * (e^r - 1)). The small terms are summed first and F1 comes last,
// so their rounding errors stay far below the last bit of the result. j indexes the table
// unchecked, and r must already be small, as the polynomial is short.
fpx_t fpu_pow2_expand(fpu_state_t *fpu, int j, int32_t m, fpx_t r)
{
    fpx_t s = fpx_mul64(fpu, r, r);
    fpx_t p = exp_poly5(fpu, r, s, POW2_POLY);
    const fpu_table_row_t &row = pow2_fraction_table[j];
    fpx_t f1 = fpu_table_lead(row);
    p = fpx_mul64(fpu, f1, p);
    p = fpx_add64(fpu, p, fact2(row.extra));
    p = fpx_add64(fpu, p, f1);
    return scale(p, m);
}

// Past the special cases the result is 2^M * (T + t + T * p), with p = e^R - 1 from exp_poly5.
// Every path after fpu_maths_enter, the early one included, has to pass through fpu_maths_leave.
fpx_t fpu_fetox(fpu_state_t *fpu, fpx_t x)
{
    fpx_t special;
    if (exp_front(fpu, x, EXP_KEY_TINY, &special))
        return special;
    uint32_t key = fpx_compact_key(x);
    uint32_t saved = fpu_maths_enter(fpu);
    if (key >= EXP_KEY_LIMIT) {
        fpu_maths_leave(fpu, saved);
        if (x.sign)
            return fpx_too_small();
        fpu->fpsr |= FPSR_INEX2;
        return fpx_too_large(0);
    }
    exp_reduced_t red = exp_reduce(fpu, x);
    fpx_t p = exp_poly5(fpu, red.r, red.s, EXP_POLY);
    fpx_t t = exp_t(red.j);
    p = fpx_mul64(fpu, t, p);
    p = fpx_add64(fpu, p, exp_t_trail(red.j));
    fpx_t r = fpx_add64(fpu, p, t);
    fpu_maths_leave(fpu, saved);
    fpu->fpsr |= FPSR_INEX2;
    return scale(r, red.m);
}

// Subtracting 1 from a finished e^x would cancel most digits near zero, so the range is split:
// tiny x is its own result, |x| < 1/4 uses a direct series, up to about 70 ln2 the -1 is merged in
// before scaling, and beyond that e^x or a value next to -1 is returned.
fpx_t fpu_fetoxm1(fpu_state_t *fpu, fpx_t x)
{
    if (fpx_is_nan(x))
        return fpu_maths_nan(fpu, x);
    // e^x vanishes at minus infinity, which leaves exactly -1. A zero is returned unchanged just
    // below, so its sign survives.
    if (fpx_is_inf(x))
        return x.sign ? fpx_one(1) : x;
    if (fpx_is_zero(x))
        return x;
    uint32_t key = fpx_compact_key(x);
    // The next term, x^2/2, is less than 2^-66 of x here, below half a unit of a 64-bit mantissa.
    if (key <= EXP_KEY_TINY) {
        fpu->fpsr |= FPSR_INEX2;
        return x;
    }
    uint32_t saved = fpu_maths_enter(fpu);
    if (key > EM1_KEY_QUARTER) {
        // From here e^x exceeds 2^70, so the 1 falls below its 64-bit mantissa and fpu_fetox can
        // answer. The mode is restored first because fpu_fetox does its own enter and leave.
        if (key >= EM1_KEY_LIMIT) {
            fpu_maths_leave(fpu, saved);
            if (!x.sign)
                return fpu_fetox(fpu, x);
            fpu->fpsr |= FPSR_INEX2;
            // e^x is below 2^-70 here. The 2^-126 stands in for it: it fits in the 128-bit
            // significand, so the value stays just above -1 and directed rounding can tell it from
            // -1.
            return fpx_add(fpu, fpx_one(1), fpx_pow2(0, -126));
        }
        exp_reduced_t red = exp_reduce(fpu, x);
        const fpx_t s = red.s;
        fpx_t p1 = fpx_mul64(fpu, s, fpx_poly64(fpu, s, {EM1_A6, EM1_A4, EM1_A2}));
        p1 = fpx_mul64(fpu, p1, red.r);
        fpx_t p2 = fpx_mul64(fpu, s, fpx_poly64(fpu, s, {EM1_A5, EM1_A3, EM1_A1}));
        // p becomes R + S (A1 + S (A3 + S A5)) + R S (A2 + S (A4 + S A6)), an approximation of e^R
        // - 1.
        p2 = fpx_add64(fpu, red.r, p2);
        fpx_t p = fpx_add64(fpu, p1, p2);
        fpx_t t = exp_t(red.j), t_trail = exp_t_trail(red.j);
        p = fpx_mul64(fpu, t, p);
        // The final scaling multiplies everything by 2^M, so the -1 enters the sum as -2^-M.
        fpx_t one_by_sc = fpx_pow2(1, -red.m);  // -2^-M
        fpx_t r;
        // The order of addition follows the size of 2^-M against T, which lies in [1, 2). For M >=
        // 64 it is below T's last bit and joins the small terms first. For M from -3 to 63 it is
        // combined with T directly; x = 10 has M = 14. Below that it dominates and comes last: x =
        // -3 has M = -5, so 32 is subtracted from a sum near T.
        if (red.m >= 64)
            r = fpx_add64(fpu, t, fpx_add64(fpu, p, fpx_add64(fpu, t_trail, one_by_sc)));
        else if (red.m >= -3)
            r = fpx_add64(fpu, fpx_add64(fpu, t, one_by_sc), fpx_add64(fpu, p, t_trail));
        else
            r = fpx_add64(fpu, fpx_add64(fpu, t, fpx_add64(fpu, p, t_trail)), one_by_sc);
        fpu_maths_leave(fpu, saved);
        fpu->fpsr |= FPSR_INEX2;
        return scale(r, red.m);
    }
    // |x| < 1/4: x + S/2 + x S (B2 + S B4 + ...) + S^2 (B3 + S B5 + ...).
    fpx_t s = fpx_mul64(fpu, x, x);
    fpx_t e = fpx_poly64(fpu, s, {EM1_B12, EM1_B10, EM1_B8, EM1_B6, EM1_B4, EM1_B2});
    // This half collects the odd powers x^3 to x^13, the next one the even powers x^4 to x^12. The
    // larger x^2/2 is added after both, so the terms go in from small to large.
    e = fpx_mul64(fpu, x, fpx_mul64(fpu, s, e));
    fpx_t o = fpx_poly64(fpu, s, {EM1_B11, EM1_B9, EM1_B7, EM1_B5, EM1_B3});
    o = fpx_mul64(fpu, s, fpx_mul64(fpu, s, o));
    fpx_t q = fpx_add64(fpu, e, o);
    q = fpx_add64(fpu, fpx_mul64(fpu, s, EM1_B1), q);
    fpu_maths_leave(fpu, saved);
    fpu->fpsr |= FPSR_INEX2;
    // x is added last and with fpx_add, after the mode is restored, so the sum keeps its low word
    // instead of being cut to 64 bits here.
    return fpx_add(fpu, x, q);
}

fpx_t fpu_ftwotox(fpu_state_t *fpu, fpx_t x)
{
    return power(fpu, POW_TWO, x);
}

fpx_t fpu_ftentox(fpu_state_t *fpu, fpx_t x)
{
    return power(fpu, POW_TEN, x);
}
