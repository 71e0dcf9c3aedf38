// A minimal board family of the tests' own for the machine layer's media
// and checkpoint tests, filled through board_ops_t as a real family fills
// its table: memory map, 68000 CPU and scheduler, the "images" and "irq"
// parts, SCSI bus 1 with a CD-ROM drive at id 3, two floppy drives of its
// own and a counter device driven by a periodic scheduler event, each built
// as a checkpoint part.
#pragma once

#include <cstdint>
#include <string>

#include "core/board_ops.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/system.h"

struct checkpoint_t;
struct mmu_t;

struct cuda_t;

namespace rtboard {

constexpr const char *kModelId = "rtbox";
constexpr uint32_t kRomSize = 64 * 1024;
constexpr uint32_t kRomBase = 0x400000;
constexpr int kFloppyDrives = 2;
constexpr int kCdromId = 3;
constexpr uint64_t kCounterPeriod = 1000;  // cycles between counter ticks

// How the next machines are built.
struct Options {
    bool extra_part = false;       // one more part "extra" after the counter
    bool counter_misread = false;  // the counter restores with the wrong block type
    bool card_bus = false;         // a SCSI bus of a card as card bus 2
    bool no_bay_ops = false;       // slots 15-18 left empty
    bool mmu = false;              // a 68030 MMU context as part "mmu" after "irq"
    // Called at the end of create, for builders under test.
    void (*extra_build)(config_t *machine, checkpoint_t *stream) = nullptr;
};
extern Options options;

// The counter device: a value its scheduler event raises.
struct Counter {
    uint32_t value;
};

struct BoardState {
    Counter counter;
    image_t *floppy[kFloppyDrives];
    mmu_t *mmu;
    cuda_t *cuda;  // made by a builder under test, freed with the board
};

BoardState *state(config_t *machine);

// The model row of the family (RAM choices 256 and 512 KB).
const machine_model_t *model(void);
// Finds the family's row by id, else the engine's table; for restore.
const machine_model_t *lookup(const char *id);

// A fresh machine with ram_kb of RAM, not booted; NULL when it fails.
config_t *create(uint32_t ram_kb = 256);
// A fresh machine made current.
config_t *boot(uint32_t ram_kb = 256);
// Runs instructions on the current machine (the counter ticks with them).
void run(config_t *machine, uint64_t instructions);

}  // namespace rtboard
