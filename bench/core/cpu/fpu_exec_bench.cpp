// FPU instructions through fpu_execute as a core hands them over: decoding,
// the exception checks, operand access through the CPU's memory paths and
// the single rounding. Items per second is instructions per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/cpu/cpu.h"
#include "core/cpu/fpu_convert.h"
#include "core/cpu/fpu_exec.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"

namespace {

constexpr uint32_t RAM_SIZE = 1u << 20;
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;

// A 68030 with an FPU over RAM; FP0 = 1.5, FP1 = 0.75, A0 = DATA holding
// doubles and extended values.
struct Machine {
    memory_t *map;
    cpu_t *cpu;

    Machine()
    {
        map = memory_new(32, RAM_SIZE, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        for (uint32_t page = 0; page < RAM_SIZE >> MEMORY_PAGE_SHIFT; page++)
            memory_map_ram_page(page, memory_buffer_ptr(map, page << MEMORY_PAGE_SHIFT), true);
        cpu = cpu_create(CPU_68030, nullptr);
        cpu_select_page_tables(cpu);
        cpu->a[0] = DATA;
        cpu->a[7] = 0x10000;
        for (uint32_t i = 0; i < 96; i += 8) {
            memory_cpu_write_32(DATA + i, 0x3FF80000);  // 1.5
            memory_cpu_write_32(DATA + i + 4, 0);
        }
        memory_cpu_write_16(CODE + 4, 0x0010);  // a d16 displacement
        reset();
    }
    ~Machine()
    {
        cpu_free(cpu);
        memory_free(map);
        memory_set_active(nullptr);
    }

    void reset()
    {
        cpu->fpu->fp[0] = fpx_from_double(0x3FF8000000000000ULL);
        cpu->fpu->fp[1] = fpx_from_double(0x3FE8000000000000ULL);
    }
};

// One instruction at CODE, its operands at A0 or after the extension word.
void run(benchmark::State &state, uint16_t opcode, uint16_t ext)
{
    Machine m;
    int n = 0;
    for (auto _ : state) {
        m.cpu->insn_pc = CODE;
        m.cpu->pc = CODE + 4;
        fpu_execute(m.cpu, m.cpu->fpu, opcode, ext);
        if (++n == 64) {
            m.reset();
            n = 0;
        }
    }
    benchmark::DoNotOptimize(m.cpu->fpu->fp[0]);
    state.SetItemsProcessed((int64_t)state.iterations());
}

// FADD.X FP1,FP0
void BM_FpuExecAddRegister(benchmark::State &state)
{
    run(state, 0xF200, 0x0422);
}
// FMUL.X FP1,FP0
void BM_FpuExecMulRegister(benchmark::State &state)
{
    run(state, 0xF200, 0x0423);
}
// FADD.D 16(A0),FP0
void BM_FpuExecAddDoubleMemory(benchmark::State &state)
{
    run(state, 0xF228, 0x5422);
}
// FMOVE.L FP0,(A0)
void BM_FpuExecStoreLong(benchmark::State &state)
{
    run(state, 0xF210, 0x6000);
}
// FMOVEM.X FP0-FP7,(A0)
void BM_FpuExecMoveMultipleStore(benchmark::State &state)
{
    run(state, 0xF210, 0xF0FF);
}
// FREM.X FP1,FP0
void BM_FpuExecRemainder(benchmark::State &state)
{
    run(state, 0xF200, 0x0425);
}
// FSIN.X FP1,FP0
void BM_FpuExecSine(benchmark::State &state)
{
    run(state, 0xF200, 0x040E);
}

}  // namespace

BENCHMARK(BM_FpuExecAddRegister);
BENCHMARK(BM_FpuExecMulRegister);
BENCHMARK(BM_FpuExecAddDoubleMemory);
BENCHMARK(BM_FpuExecStoreLong);
BENCHMARK(BM_FpuExecMoveMultipleStore);
BENCHMARK(BM_FpuExecRemainder);
BENCHMARK(BM_FpuExecSine);
