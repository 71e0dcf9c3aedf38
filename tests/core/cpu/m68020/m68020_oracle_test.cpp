// The 68020 core against qemu-m68k's 68020 on random instructions.

#include "core/cpu/m68020/m68020_oracle.h"

namespace {

using M68020Oracle = m68koracle::Oracle;

TEST_F(M68020Oracle, RandomInstructionsMatchQemu)
{
    expect_matches_qemu(CPU_68020, "m68020", 20201);
}

}  // namespace
