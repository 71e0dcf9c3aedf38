// The 68020 core against qemu-m68k's 68020 (core/cpu/m68020/m68k_oracle.h).

#include "core/cpu/m68020/m68k_oracle.h"

namespace {

class M68020Oracle : public m68koracle::M68kOracle {};

TEST_F(M68020Oracle, RandomInstructionsMatchQemu)
{
    compare(CPU_68020, "m68020", "68020", 20201);
}

}  // namespace
