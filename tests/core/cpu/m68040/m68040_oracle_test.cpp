// The 68040 core, switch core and predecoded tier, against qemu-m68k's
// 68040 on the random instruction streams of core/cpu/m68020/m68k_oracle.h.

#include "core/cpu/m68020/m68k_oracle.h"

namespace {

class M68040Oracle : public m68koracle::M68kOracle {};

TEST_F(M68040Oracle, RandomInstructionsMatchQemu)
{
    compare(CPU_68040, "m68040", "68040", 40401);
}

TEST_F(M68040Oracle, PredecodedTierMatchesQemu)
{
    predecoded = true;
    compare(CPU_68040, "m68040", "68040", 40402);
}

}  // namespace
