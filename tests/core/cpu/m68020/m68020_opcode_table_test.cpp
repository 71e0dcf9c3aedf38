// The switch core's opcode table: every opcode whose entry is a handler of
// its own (not its line's routine) must do what the line's routine does,
// on the 68020 and on the 68040 whose lines 0, 4, A and F differ. Each runs
// both ways from the same registers, flags and memory (its operands and
// extension words random, address registers pointing into RAM), and the
// registers, PC, memory and fault latch must agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68040/m68040.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/scheduler/scheduler_slice.h"
#include "support/memory_state.h"

namespace {

constexpr uint32_t RAM_SIZE = 0x2000;
constexpr uint32_t CODE = 0x1000;
constexpr int IMAGES = 4;

using m68020::line_handler_t;

struct Model {
    uint32_t id;
    const line_handler_t *table;
    line_handler_t lines[16];
    uint32_t checked_lines;  // bit n: line n is compared
};

void raise_line_a_020(cpu_t *cpu, uint32_t)
{
    m68020_raise_line_a(cpu);
}

void raise_line_a_040(cpu_t *cpu, uint32_t)
{
    m68040_raise_line_a(cpu);
}

// What one run left: the CPU's words and the fault latch (RAM apart).
struct Outcome {
    uint8_t cpu_words[CPU_CHECKPOINT_BYTES];
    uint8_t fault_pending;
    uint32_t fault_addr;
    uint8_t fault_read;

    bool operator==(const Outcome &o) const
    {
        return !memcmp(cpu_words, o.cpu_words, sizeof cpu_words) &&
               fault_pending == o.fault_pending && fault_addr == o.fault_addr &&
               fault_read == o.fault_read;
    }
};

class OpcodeTable {
public:
    OpcodeTable()
    {
        map = memory_new(24, RAM_SIZE, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        memory_map_ram_default(map, 0, 0);
        memory_set_active(map);
        ram = memory_buffer_ptr(map, 0);
        // Random RAM, vectors included; the first images have small
        // extension words, whose displacements and absolute addresses land
        // in RAM.
        std::mt19937 rng(126);
        for (int n = 0; n < 2 * IMAGES; n++) {
            images[n].resize(RAM_SIZE);
            for (uint8_t &byte : images[n])
                byte = (uint8_t)rng();
            if (n < IMAGES)
                for (uint32_t a = CODE; a < CODE + 16; a += 2)
                    memory_store_be<uint16_t>(&images[n][a], (uint16_t)(rng() & 0x0E7E));
        }
        after.resize(RAM_SIZE);
    }

    ~OpcodeTable()
    {
        memory_free(map);
        tqtest::reset_memory_state();
    }

    // A state from seed: one of the RAM images, random data registers
    // (small ones for kind 0, so that indexed operands stay near their
    // base), address registers and stacks in RAM, random flags, the opcode
    // at CODE - 2 with its extension words after it.
    void set_state(cpu_t *cpu, uint32_t seed, int kind)
    {
        std::mt19937 rng(seed);
        const std::vector<uint8_t> &image = images[kind * IMAGES + (int)(seed % IMAGES)];
        std::copy(image.begin(), image.end(), ram);
        for (int i = 0; i < 8; i++)
            cpu->d[i] = kind == 0 ? rng() & 0x3F : (uint32_t)rng();
        for (int i = 0; i < 7; i++)
            cpu->a[i] = 0x400 + (rng() & 0xFFF);
        // Supervisor state on the interrupt stack, every other word set too:
        // a run may have moved any of them.
        uint32_t flags = rng();
        cpu->x = flags & 1;
        cpu->n = (flags >> 1) & 1;
        cpu->z = (flags >> 2) & 1;
        cpu->v = (flags >> 3) & 1;
        cpu->c = (flags >> 4) & 1;
        cpu->s = 1;
        cpu->m = 0;
        cpu->mask = 7;
        cpu->trace = 0;
        cpu->a[7] = 0x1F00;
        cpu->isp = 0x1F00;
        cpu->usp = 0x1E00;
        cpu->msp = 0x1D00;
        cpu->vbr = 0;
        cpu->sfc = cpu->dfc = 5;
        cpu->cacr = cpu->caar = 0;
        cpu->ipl = cpu->nmi = 0;
        cpu->reset_pending = cpu->stopped = cpu->bus_error_pc = 0;
        cpu->pc = CODE;
        cpu->insn_pc = CODE - 2;
        for (uint32_t &word : cpu->core)
            word = 0;
        memory_fault_pending = 0;
        memory_fault_addr = 0;
        memory_fault_read = 0;
        memory_fault_address_error = 0;
    }

    Outcome run(cpu_t *cpu, line_handler_t handler, uint32_t op)
    {
        int budget = 100;
        cpu_slice_budget = &budget;
        handler(cpu, op);
        cpu_slice_budget = nullptr;
        Outcome out;
        memcpy(out.cpu_words, cpu, CPU_CHECKPOINT_BYTES);
        out.fault_pending = memory_fault_pending;
        out.fault_addr = memory_fault_addr;
        out.fault_read = memory_fault_read;
        return out;
    }

    // Whether the handler and the line's routine leave the same state.
    bool same(cpu_t *cpu, line_handler_t handler, line_handler_t line, uint32_t op, int kind)
    {
        uint32_t seed = op * 2 + (uint32_t)kind;
        set_state(cpu, seed, kind);
        Outcome first = run(cpu, handler, op);
        std::copy(ram, ram + RAM_SIZE, after.begin());
        set_state(cpu, seed, kind);
        Outcome second = run(cpu, line, op);
        return first == second && std::equal(after.begin(), after.end(), ram);
    }

    std::vector<uint8_t> images[2 * IMAGES];
    std::vector<uint8_t> after;
    memory_t *map = nullptr;
    uint8_t *ram = nullptr;
};

TEST(M68020OpcodeTable, HandlersMatchTheLineRoutines)
{
    const Model models[] = {
        {CPU_68020,
         m68020::opcode_table<m68020_line0, m68020_line4, m68020_raise_line_a, m68020_lineF>(),
         {m68020_line0, m68020_line_move, m68020_line_move, m68020_line_move, m68020_line4,
          m68020_line5, m68020_line6, m68020_line7, m68020_line8, m68020_line9, raise_line_a_020,
          m68020_lineB, m68020_lineC, m68020_lineD, m68020_lineE, m68020_lineF},
         0xFFFF},
        // The 68040 shares the 68020's handlers; its own lines are 0, 4, A, F.
        {CPU_68040,
         m68020::opcode_table<m68040_line0, m68040_line4, m68040_raise_line_a, m68040_lineF>(),
         {m68040_line0, m68020_line_move, m68020_line_move, m68020_line_move, m68040_line4,
          m68020_line5, m68020_line6, m68020_line7, m68020_line8, m68020_line9, raise_line_a_040,
          m68020_lineB, m68020_lineC, m68020_lineD, m68020_lineE, m68040_lineF},
         0x8411},
    };
    OpcodeTable fixture;
    for (const Model &model : models) {
        cpu_t *cpu = cpu_create(model.id, nullptr);
        ASSERT_NE(cpu, nullptr);
        int own = 0, mismatches = 0;
        for (uint32_t op = 0; op < 0x10000 && mismatches < 10; op++) {
            line_handler_t line = model.lines[op >> 12];
            if (!((model.checked_lines >> (op >> 12)) & 1) || model.table[op] == line)
                continue;
            own++;
            for (int kind = 0; kind < 2; kind++) {
                if (!fixture.same(cpu, model.table[op], line, op, kind)) {
                    ADD_FAILURE() << "model " << model.id << " opcode $" << std::hex << op
                                  << " state " << kind << ": the handler and the line disagree";
                    mismatches++;
                    break;
                }
            }
        }
        // The common forms have their handlers (and line A its adapter).
        EXPECT_GT(own, 5000) << "model " << model.id;
        cpu_free(cpu);
    }
}

}  // namespace
