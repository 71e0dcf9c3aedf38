// A minimal board family of the tests' own, filled through board_ops_t as a
// real family fills its table: memory map, 68000 CPU, scheduler and RTC, each
// built as a checkpoint part, with a log of which operations the machine
// layer called.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/event.h"
#include "core/machine_parts.h"
#include "core/memory/memory.h"
#include "core/memory/memory_page.h"
#include "core/peripherals/chips/rtc.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

namespace machine_test {

constexpr uint32_t kRomSize = 64 * 1024;
constexpr uint32_t kRomBase = 0x400000;

// What the board's operations saw.
struct BoardLog {
    bool fail_create = false;        // create builds memory, CPU and scheduler, then fails
    bool leave_an_event = false;     // a device forgets to drop its scheduler event
    std::vector<std::string> calls;  // "create", "teardown" ... in order
    int count(const std::string &call) const
    {
        int n = 0;
        for (const std::string &c : calls)
            n += c == call;
        return n;
    }
};
inline BoardLog board_log;

// The family's private record.
struct TestBoardState {
    int frames;
};

inline void test_device_tick(void *, uint64_t) {}

inline int test_create(config_t *m, checkpoint_t *stream)
{
    board_log.calls.push_back("create");
    // A device asking for the current machine while it is being built does
    // not end the construction mute: the event after it stays muted.
    (void)system_config();
    event_emit(1, "{\"event\":\"test_board_built\"}");
    m->board = std::calloc(1, sizeof(TestBoardState));
    const machine_config_t &c = m->configuration;

    machine_parts_begin(&m->parts, stream, "memory");
    memory_rom_image_t rom = {c.rom.data, c.rom.size, c.rom.path};
    m->memory = memory_new(24, m->ram_size, kRomSize, MEMORY_NO_BUS_ERROR_WINDOW,
                           c.rom.data ? &rom : nullptr, stream);
    memory_map_ram_default(m->memory, kRomBase, kRomBase + kRomSize);
    machine_parts_register(
        &m->parts, stream, "memory",
        [](void *o, checkpoint_t *s) { memory_checkpoint_save(static_cast<memory_t *>(o), s); },
        m->memory);

    machine_parts_begin(&m->parts, stream, "cpu");
    m->cpu = cpu_create(CPU_68000, stream);
    machine_parts_register(
        &m->parts, stream, "cpu",
        [](void *o, checkpoint_t *s) { cpu_checkpoint_save(static_cast<cpu_t *>(o), s); }, m->cpu);

    machine_parts_begin(&m->parts, stream, "scheduler");
    cpu_ops_t ops;
    cpu_ops_build(&ops, m->cpu);
    m->scheduler = scheduler_new(&ops, stream);
    machine_parts_register(
        &m->parts, stream, "scheduler",
        [](void *o, checkpoint_t *s) {
            scheduler_checkpoint_core(static_cast<scheduler_t *>(o), s);
        },
        m->scheduler);
    if (board_log.fail_create)
        return -1;

    machine_parts_begin(&m->parts, stream, "rtc");
    m->rtc = rtc_init(m->scheduler, stream, m->model->pram);
    machine_parts_register(
        &m->parts, stream, "rtc",
        [](void *o, checkpoint_t *s) { rtc_checkpoint_save(static_cast<rtc_t *>(o), s); }, m->rtc);
    scheduler_register_event_type(m->scheduler, "test", m, "tick", test_device_tick);
    if (!stream)
        scheduler_schedule(m->scheduler, test_device_tick, m, 0, 1000, 0, false);
    if (board_log.leave_an_event)
        scheduler_schedule(m->scheduler, test_device_tick, m->board, 0, 1000, 0, false);
    return 0;
}

inline void test_reset_devices(config_t *)
{
    board_log.calls.push_back("reset_devices");
}
inline void test_hard_reset(config_t *)
{
    board_log.calls.push_back("hard_reset");
}
inline void test_teardown(config_t *m)
{
    board_log.calls.push_back("teardown");
    board_teardown_common(m);
}
inline void test_pram_defaults(config_t *m)
{
    board_log.calls.push_back("pram_defaults");
    machine_apply_xpram(m);
}
inline void test_frame(config_t *m)
{
    static_cast<TestBoardState *>(m->board)->frames++;
}

inline const board_ops_t test_board_ops = {
    .create = test_create,
    .reset_devices = test_reset_devices,
    .hard_reset = test_hard_reset,
    .teardown = test_teardown,
    .pram_defaults = test_pram_defaults,
    .frame_hook = test_frame,
    .floppy_state = board_floppy_state,
    .key_event = board_key_event,
    .mouse_move = board_mouse_move,
};

// The same family without its own /RESET operation.
inline const board_ops_t test_board_ops_no_reset = [] {
    board_ops_t ops = test_board_ops;
    ops.reset_devices = nullptr;
    return ops;
}();

inline const model_device_t test_devices[] = {
    {.bus = "scsi_internal_bus", .unit = 0, .type = MODEL_DEVICE_HD},
    {.bus = "scsi", .unit = 3, .type = MODEL_DEVICE_CDROM},
    {},
};
inline const model_floppy_t test_floppies[] = {
    {.label = "Internal", .kind = MODEL_FLOPPY_800K},
    {.label = "External", .kind = MODEL_FLOPPY_800K},
    {},
};

// A model row of the test family.
inline machine_model_t test_model(const char *id, uint32_t ram_kb = 256,
                                  const board_ops_t *ops = &test_board_ops)
{
    machine_model_t row = {};
    row.name = "Test Machine";
    row.id = id;
    row.cpu = 68000;
    row.clock = 7833600;
    row.address_bits = 24;
    row.default_ram = ram_kb * 1024;
    row.rom_size = kRomSize;
    row.floppies = test_floppies;
    row.devices = test_devices;
    row.ops = ops;
    return row;
}

// A configuration with RAM only, as machine creation from a checkpoint takes it.
inline machine_config_t test_config(uint32_t ram_kb = 256)
{
    machine_config_t c;
    machine_config_empty(&c);
    c.ram_kb = ram_kb;
    return c;
}

}  // namespace machine_test
