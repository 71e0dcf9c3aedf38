/*
 * Assembles a small 68000 machine from the engine's own parts and plugs it in through a board
 * table and a model row. The same create function serves fresh and restored machines: a null
 * stream means fresh, and otherwise the parts take their state from the stream as they are built.
 * The global options are read while the model is chosen and the board is built, so a test sets
 * them before either. Board-specific state hangs off the machine's board pointer, which the drive,
 * counter and teardown functions share.
 */
#include "runtime_board.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/memory/memory_page.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "machines/runtime/checkpoint_images.h"
#include "machines/runtime/machine_save.h"
#include "machines/runtime/mmu_checkpoint.h"

namespace rtboard {

Options options;

namespace {

// In KB, whereas default_ram in the row is in bytes; the closing 0 is no choice but the end of the
// list.
constexpr uint32_t kRamChoices[] = {256, 512, 0};
constexpr model_floppy_t kFloppies[] = {
    {.label = "Internal", .kind = MODEL_FLOPPY_HD},
    {.label = "External", .kind = MODEL_FLOPPY_HD},
    {},
};

void counter_tick(void *owner, uint64_t)
{
    static_cast<Counter *>(owner)->value++;
}

void save_counter(void *object, checkpoint_t *stream)
{
    ckpt_write(stream, &static_cast<Counter *>(object)->value, sizeof(uint32_t), "counter",
               __FILE__, __LINE__);
}

// Each drive is saved as its image's checkpoint index, or -1 when empty, so no pointer reaches the
// stream; restore_floppies reads the same number of entries in the same order.
void save_floppies(void *object, checkpoint_t *stream)
{
    for (image_t *image : static_cast<BoardState *>(object)->floppy) {
        int32_t index = image ? image_checkpoint_index(image) : -1;
        ckpt_write(stream, &index, sizeof index, "floppy_drive", __FILE__, __LINE__);
    }
}

void restore_floppies(config_t *m, checkpoint_t *stream)
{
    for (image_t *&image : state(m)->floppy) {
        int32_t index = -1;
        ckpt_read(stream, &index, sizeof index, "floppy_drive", __FILE__, __LINE__);
        // With -1 the drive keeps the null that calloc gave it. An index that finds no image fails
        // the whole stream rather than leaving the drive silently empty.
        if (index >= 0 && !(image = config_image_at(m, index)))
            ckpt_fail(stream);
    }
}

void save_nothing(void *, checkpoint_t *) {}

int board_create(config_t *m, checkpoint_t *stream)
{
    // Zeroed memory matters here: empty drives, an absent MMU and an absent cuda are all told by
    // null pointers, and the counter starts at 0.
    m->board = std::calloc(1, sizeof(BoardState));
    if (!m->board)
        return -1;
    BoardState *b = state(m);
    const machine_config_t &c = m->configuration;

    machine_parts_begin(&m->parts, stream, "memory");
    memory_rom_image_t rom = {c.rom.data, c.rom.size, c.rom.path};
    m->memory = memory_new(24, m->ram_size, kRomSize, MEMORY_NO_BUS_ERROR_WINDOW,
                           c.rom.data ? &rom : nullptr, stream);
    // The ROM range runs from 0x400000 up to 0x410000, 64 KB; the MMU below is given the same
    // bounds.
    if (m->memory)
        memory_map_ram_default(m->memory, kRomBase, kRomBase + kRomSize);
    machine_parts_register(&m->parts, stream, "memory", machine_save_memory, m->memory);

    machine_parts_begin(&m->parts, stream, "cpu");
    m->cpu = cpu_create(CPU_68000, stream);
    machine_parts_register(&m->parts, stream, "cpu", machine_save_cpu, m->cpu);

    machine_parts_begin(&m->parts, stream, "scheduler");
    cpu_ops_t ops;
    cpu_ops_build(&ops, m->cpu);
    m->scheduler = scheduler_new(&ops, stream);
    machine_parts_register(&m->parts, stream, "scheduler", machine_save_scheduler, m->scheduler);
    scheduler_set_frequency(m->scheduler, m->model->clock);
    if (!m->memory || !m->cpu || !m->scheduler)
        return -1;

    machine_checkpoint_images(m, stream);
    machine_checkpoint_irq(m, stream);
    if (options.mmu) {
        b->mmu = mmu_create(memory_buffer_ptr(m->memory, 0), m->ram_size, m->ram_size,
                            memory_rom_ptr(m->memory), kRomSize, kRomBase, kRomBase + kRomSize);
        mmu_set_kind(b->mmu, MMU_KIND_68030);
        if (!stream) {
            memory_set_mmu(m->memory, b->mmu);
            cpu_attach_mmu(m->cpu, b->mmu);
        }
        machine_checkpoint_mmu(m, stream, b->mmu, nullptr, nullptr);
    }

    machine_parts_begin(&m->parts, stream, "scsi");
    m->scsi1 = scsi_init(m->scheduler, stream, m->images, "scsi");
    if (!stream)
        scsi_attach_cdrom_drive(m->scsi1, kCdromId, m->model->cdrom);
    machine_parts_register(&m->parts, stream, "scsi", machine_save_scsi, m->scsi1);
    // This bus gets a null stream even on restore and is not registered as a part here, so it
    // starts afresh each time.
    if (options.card_bus)
        m->card_scsi[2] = scsi_init(m->scheduler, nullptr, m->images, "card");

    machine_parts_begin(&m->parts, stream, "floppy_drives");
    if (stream)
        restore_floppies(m, stream);
    machine_parts_register(&m->parts, stream, "floppy_drives", save_floppies, b);

    machine_parts_begin(&m->parts, stream, "counter");
    // save_counter writes the block as "counter". Asking for "counter_v2" with the same size makes
    // the type name the only mismatch.
    if (stream)
        ckpt_read(stream, &b->counter.value, sizeof(uint32_t),
                  options.counter_misread ? "counter_v2" : "counter", __FILE__, __LINE__);
    scheduler_register_event_type(m->scheduler, "counter", &b->counter, "tick", counter_tick);
    // The event type is registered for fresh and restored machines alike, but the periodic tick is
    // scheduled here only for a fresh one.
    if (!stream)
        scheduler_schedule(m->scheduler, counter_tick, &b->counter, 0, kCounterPeriod, 0, true);
    machine_parts_register(&m->parts, stream, "counter", save_counter, &b->counter);

    if (options.extra_part) {
        machine_parts_begin(&m->parts, stream, "extra");
        machine_parts_register(&m->parts, stream, "extra", save_nothing, nullptr);
    }
    // Runs last, so a builder under test finds the parts above already in place.
    if (options.extra_build)
        options.extra_build(m, stream);
    return 0;
}

// The null checks let this follow a board_create that gave up partway, even one that got no board
// state.
void board_teardown(config_t *m)
{
    // The tick event names the counter inside the board state as its source, so it is dropped
    // while both still exist.
    if (m->scheduler && m->board)
        scheduler_forget_source(m->scheduler, &state(m)->counter);
    if (m->board) {
        // The CPU lets go of the MMU before it is freed, so that it keeps no dangling pointer.
        if (m->cpu)
            cpu_attach_mmu(m->cpu, nullptr);
        mmu_free(state(m)->mmu);
        cuda_free(state(m)->cuda);  // before the ADB it hooks
    }
    board_teardown_common(m);
}

int board_floppy_insert_own(config_t *m, int drive, image_t *image)
{
    // An occupied drive refuses a second image with -1, as does a drive number outside 0 to 1; the
    // drive then keeps what it held.
    if (drive < 0 || drive >= kFloppyDrives || state(m)->floppy[drive])
        return -1;
    state(m)->floppy[drive] = image;
    return 0;
}

bool board_floppy_state_own(config_t *m, int drive)
{
    return drive >= 0 && drive < kFloppyDrives && state(m)->floppy[drive] != nullptr;
}

const board_ops_t kOps = {
    .create = board_create,
    .teardown = board_teardown,
    .floppy_insert = board_floppy_insert_own,
    .floppy_state = board_floppy_state_own,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
};

// A copy of kOps with the three bay entries cleared, so anything changed in kOps carries over here
// too.
const board_ops_t kOpsWithoutBays = [] {
    board_ops_t ops = kOps;
    ops.bay_attach = nullptr;
    ops.bay_query = nullptr;
    ops.bay_eject = nullptr;
    return ops;
}();

machine_model_t make_row(const board_ops_t *ops)
{
    machine_model_t row = {};
    row.name = "Runtime Test Box";
    row.id = kModelId;
    row.cpu = 68000;
    row.clock = 7833600;
    row.address_bits = 24;
    row.default_ram = 256 * 1024;
    row.rom_size = kRomSize;
    row.ram_choices = kRamChoices;
    row.floppies = kFloppies;
    row.cdrom = &scsi_cdrom_models[SCSI_CDROM_APPLECD300I];
    row.ops = ops;
    return row;
}

const machine_model_t kRow = make_row(&kOps);
const machine_model_t kRowWithoutBays = make_row(&kOpsWithoutBays);

}  // namespace

BoardState *state(config_t *machine)
{
    // The cast is unchecked: it holds only for machines that board_create built.
    return static_cast<BoardState *>(machine->board);
}

const machine_model_t *model(void)
{
    // The option is looked at on each call, so lookup follows it too: changing it between a save
    // and a restore changes which row the same id yields.
    return options.no_bay_ops ? &kRowWithoutBays : &kRow;
}

const machine_model_t *lookup(const char *id)
{
    if (id && std::strcmp(id, kModelId) == 0)
        return model();
    return machine_model_find(id);
}

config_t *create(uint32_t ram_kb)
{
    machine_config_t c;
    machine_config_empty(&c);
    c.ram_kb = ram_kb;
    return system_create(model(), &c, nullptr);
}

config_t *boot(uint32_t ram_kb)
{
    config_t *m = create(ram_kb);
    if (m)
        system_boot(m, false, nullptr);
    return m;
}

void run(config_t *machine, uint64_t instructions)
{
    // The count is passed on as cycles. With a period of 1000, a run of 5000 spans five counter
    // periods.
    scheduler_run_cycles(machine->scheduler, instructions);
}

}  // namespace rtboard
