// A TNT board's chips without the board: a machine record with memory, the
// PCI object, a PowerPC for the interrupt line, and the zero-filled board
// record the chips keep their state in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/ppc/ppc.h"
#include "core/machine_parts.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/root.h"
#include "core/peripherals/pci/pci.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"
#include "machines/tnt/tnt_board.h"
#include "support/board_boot.h"
#include "support/memory_state.h"
#include "support/test_support.h"

#include <string>
#include <vector>

namespace tnt_test {

constexpr uint32_t MB = 1024 * 1024;

// The pm8500's board: Chaos, one Bandit, MESH, no L2.
inline tnt_board_desc_t pm8500_desc()
{
    tnt_board_desc_t d;
    d.hammerhead_config = 0x80000000;
    d.has_chaos = 1;
    d.has_mesh = 1;
    d.boxid_base = 0xC900;
    return d;
}

class TntChips : public ::testing::Test {
protected:
    tnt_board_desc_t desc = pm8500_desc();
    machine_model_t row = {};
    config_t machine = {};
    tnt_board_t *board = nullptr;

    // Call from the test once desc is set.
    void build(uint32_t ram = 16 * MB)
    {
        row.name = "TNT Test";
        row.id = "tnttest";
        row.board = &desc;
        machine.model = &row;
        machine_config_empty(&machine.configuration);
        machine.memory = memory_new(32, ram, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(machine.memory, nullptr);
        machine.pci = pci_create(&machine);
        ASSERT_NE(machine.pci, nullptr);
        machine.ppc = ppc_create(nullptr, 604);
        ASSERT_NE(machine.ppc, nullptr);
        board = static_cast<tnt_board_t *>(std::calloc(1, sizeof(tnt_board_t)));
        machine.board = board;
    }
    void TearDown() override
    {
        if (board)
            gc_objects_detach(&machine);
        pci_free(machine.pci);
        ppc_free(machine.ppc);
        machine_parts_free(&machine.parts);
        memory_free(machine.memory);
        std::free(board);
        tqtest::reset_memory_state();
    }
    uint32_t irq_line() const { return machine.ppc->ext_irq; }
};

// A whole TNT machine of a model row booted from a 4 MB ROM whose every word
// is "b ." so that the CPU spins while the tests drive the board.
class TntMachine : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    config_t *m = nullptr;

    static const std::vector<uint8_t> &spin_rom() { return tqtest::ppc_spin_rom(); }
    void SetUp() override { root_init_class(); }
    void TearDown() override
    {
        system_shutdown();
        memory_fault_pending = 0;
    }
    config_t *boot(const char *id, uint32_t ram_mb, void (*configure)(machine_config_t *) = nullptr)
    {
        machine_config_t c;
        machine_config_empty(&c);
        c.ram_kb = ram_mb * 1024;
        c.rom.data = spin_rom().data();
        c.rom.size = spin_rom().size();
        c.builtin_sense = 6;
        c.builtin_connected = 1;
        if (configure)
            configure(&c);
        m = tqtest::boot_model(id, &c);
        return m;
    }
    // The restored machine of a checkpoint of the current one, booted.
    config_t *round_trip()
    {
        config_t *back = tqtest::checkpoint_round_trip(dir.file("tnt.tqcp"));
        if (back)
            m = back;
        return back;
    }
    std::vector<std::string> parts()
    {
        std::vector<std::string> names;
        for (int i = 0; i < m->parts.count; i++)
            names.push_back(m->parts.parts[i].name);
        return names;
    }
    bool has_part(const char *name)
    {
        for (const std::string &p : parts())
            if (p == name)
                return true;
        return false;
    }
    tnt_board_t *board() { return tnt_board(m); }
};

}  // namespace tnt_test
