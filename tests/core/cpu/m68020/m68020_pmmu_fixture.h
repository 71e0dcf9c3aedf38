// The 68020 test machine with an MC68851: an MMU context of kind 1 over the
// fixture's RAM, made the map's context and linked to the CPU.
#pragma once

#include "core/cpu/mmu.h"
#include "m68020_fixture.h"

namespace m68020test {

class M68020PmmuTest : public M68020Test {
protected:
    mmu_t *ctx = nullptr;

    void SetUp() override
    {
        M68020Test::SetUp();
        ctx = mmu_create(ram(0), RAM_SIZE, RAM_SIZE, nullptr, 0, 0xF00000, 0xF00000);
        ASSERT_NE(ctx, nullptr);
        mmu_set_kind(ctx, MMU_KIND_68851);
        memory_set_mmu(map, ctx);
        cpu_attach_mmu(cpu, ctx);
    }

    // The CPU goes first: its "mmu" node refers to the context.
    void TearDown() override
    {
        cpu_free(cpu);
        cpu = nullptr;
        mmu_free(ctx);
        M68020Test::TearDown();
    }
};

}  // namespace m68020test
