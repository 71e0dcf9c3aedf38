/*
 * Takes machines through creation, boot, resets, shutdown, failed creation and checkpoint restore,
 * and sends host input through the board operations. system_create returns a machine that is not
 * yet current; system_boot makes it current and then frees the one before it, and the system_
 * accessors follow the current machine. The test board records its calls in the global board_log,
 * and the install hook records how many teardowns had happened when it ran, so order is checked as
 * well as results. The fixture clears both records before each test and shuts the current machine
 * down afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config/machine_board.h"
#include "core/config/machine_node.h"
#include "core/machine_parts.h"
#include "core/memory/memory_access.h"
#include "core/object/root.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "support/event_capture.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "test_board.h"

using namespace machine_test;

namespace {

// What the machine layer's install hook saw when it ran.
std::vector<int> g_teardowns_at_attach;
// Runs when a machine's tree is installed. A count of 0 for a second machine means the first had
// not yet been torn down.
void note_attach(config_t *)
{
    g_teardowns_at_attach.push_back(board_log.count("teardown"));
}

class Lifecycle : public ::testing::Test {
protected:
    // The events a host would receive, engine levels included.
    tqtest::EventCapture events;
    bool emitted(const std::string &line) const { return events.emitted(line); }

    void SetUp() override
    {
        root_init_class();
        // A later test expects exactly one entry per boot, so registrations must not add up from
        // one test to the next.
        root_add_install_hook(note_attach, nullptr);
        board_log = {};
        g_teardowns_at_attach.clear();
    }
    void TearDown() override { system_shutdown(); }

    // The result is not current, so TearDown does not reach it: a test that does not boot it has
    // to call system_free.
    config_t *create(const machine_model_t *model, uint32_t ram_kb = 256)
    {
        machine_config_t c = test_config(ram_kb);
        return system_create(model, &c, nullptr);
    }
    config_t *boot(const machine_model_t *model, uint32_t ram_kb = 256)
    {
        config_t *m = create(model, ram_kb);
        if (m)
            system_boot(m, false, &PACING_DEFAULTS);
        return m;
    }
    // The rows outlive every machine built from them (TearDown shuts down).
    machine_model_t model = test_model("testbox");
    machine_model_t other = test_model("otherbox");
    machine_model_t plain = test_model("plainbox", 256, &test_board_ops_no_reset);
    machine_model_t empty = test_model("emptybox", 0);
};

TEST_F(Lifecycle, CreateBootAndShutDown)
{
    config_t *m = create(&model);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(system_config_peek(), nullptr);  // created, not yet current
    EXPECT_EQ(board_log.calls, (std::vector<std::string>{"create", "pram_defaults"}));
    // The catalogue comes from the model's default devices, bus ids cut to 11.
    ASSERT_EQ(m->drive_count, 2);
    EXPECT_STREQ(m->drives[0].bus, "scsi_intern");
    EXPECT_EQ(m->drives[1].unit, 3);
    EXPECT_EQ(m->drives[1].type, CONFIG_DRIVE_CD);
    EXPECT_EQ(m->ram_size, 256u * 1024);
    // -1 rather than 0 is the empty value here: it lets the model's own drive count apply.
    EXPECT_EQ(m->configuration.floppy_count, -1);  // emptied after the build
    EXPECT_EQ(m->configuration.ram_kb, 0u);
    EXPECT_EQ(m->cpu_debug.cpu, m->cpu);
    EXPECT_TRUE(events.events().empty()) << events.text();

    system_boot(m, false, &PACING_DEFAULTS);
    EXPECT_EQ(system_config(), m);
    EXPECT_TRUE(system_exists());
    EXPECT_FALSE(system_is_ppc());
    EXPECT_STREQ(system_model_id(), "testbox");
    EXPECT_EQ(system_scheduler(), m->scheduler);
    EXPECT_EQ(system_memory(), m->memory);
    EXPECT_EQ(system_cpu(), m->cpu);
    EXPECT_EQ(system_cpu_debug(), &m->cpu_debug);
    EXPECT_EQ(system_debugger(), nullptr);
    EXPECT_TRUE(
        emitted("1 {\"event\":\"machine_booted\",\"model\":\"testbox\",\"restored\":false}"));
    EXPECT_STREQ(obj_label(machine_node()), "Test Machine");
    obj_node_t *shell = obj_child_by_name(emu(), "shell");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(obj_data(shell), m);
    EXPECT_EQ(adb_node_name(), nullptr);  // no ADB and a family without an input name

    events.clear();
    EXPECT_TRUE(system_shutdown());
    EXPECT_EQ(board_log.count("teardown"), 1);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"1 {\"event\":\"machine_shut_down\"}"}));
    EXPECT_FALSE(system_exists());
    EXPECT_EQ(system_scheduler(), nullptr);
    EXPECT_EQ(obj_child_by_name(emu(), "shell"), nullptr);
    EXPECT_EQ(obj_child_by_name(emu(), "scheduler"), nullptr);
    EXPECT_STREQ(obj_label(machine_node()), "machine");

    events.clear();
    // A repeated shutdown returns false and sends no event, which lets TearDown follow tests that
    // have already shut down.
    EXPECT_FALSE(system_shutdown());
    EXPECT_TRUE(events.events().empty()) << events.text();
}

TEST_F(Lifecycle, TheNextBootFreesThePreviousMachineAfterItsTree)
{
    config_t *a = boot(&model);
    ASSERT_NE(a, nullptr);
    // Boot installs b's tree first and frees a afterwards, so a must not be dereferenced from here
    // on.
    config_t *b = boot(&other);
    ASSERT_NE(b, nullptr);
    // The hook ran for a, then for b while a still existed.
    EXPECT_EQ(g_teardowns_at_attach, (std::vector<int>{0, 0}));
    EXPECT_EQ(board_log.count("teardown"), 1);
    EXPECT_EQ(system_config(), b);
    EXPECT_STREQ(system_model_id(), "otherbox");
    EXPECT_EQ(obj_data(obj_child_by_name(emu(), "shell")), b);
}

TEST_F(Lifecycle, ResetsInTheirThreeWays)
{
    config_t *m = boot(&model);
    ASSERT_NE(m, nullptr);
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // A 68000 reset loads the stack pointer from address 0 and the program counter from address 4,
    // high byte first: 0x00002000 and 0x0040002A.
    const uint8_t vectors[8] = {0x00, 0x00, 0x20, 0x00, 0x00, 0x40, 0x00, 0x2A};
    std::memcpy(ram, vectors, sizeof vectors);
    ram[0x1000] = 0x55;

    board_log.calls.clear();
    system_reset();
    EXPECT_EQ(board_log.calls, (std::vector<std::string>{"reset_devices"}));
    EXPECT_EQ(m->cpu->pc, 0x40002Au);
    EXPECT_EQ(m->cpu->a[7], 0x2000u);
    EXPECT_EQ(ram[0x1000], 0x55);  // a warm reset keeps RAM

    board_log.calls.clear();
    // RAM is cleared before the CPU reloads its vectors, which is why pc ends at 0. The board's
    // own hard_reset runs ahead of the device reset that a warm reset also does.
    system_hard_reset();
    EXPECT_EQ(board_log.calls, (std::vector<std::string>{"hard_reset", "reset_devices"}));
    EXPECT_EQ(ram[0x1000], 0);
    EXPECT_EQ(m->cpu->pc, 0u);  // the vectors were cleared with the RAM

    // A family without its own /RESET gets the standard device reset.
    config_t *p = boot(&plain);
    ASSERT_NE(p, nullptr);
    std::memcpy(memory_buffer_ptr(p->memory, 0), vectors, sizeof vectors);
    board_log.calls.clear();
    system_reset_devices();
    system_reset();
    EXPECT_EQ(board_log.count("reset_devices"), 0);
    EXPECT_EQ(p->cpu->pc, 0x40002Au);

    // Without RAM the clear is skipped; the devices and CPU are still reset.
    config_t *e = boot(&empty, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(memory_ram_size(e->memory), 0u);
    board_log.calls.clear();
    system_hard_reset();
    EXPECT_EQ(board_log.calls, (std::vector<std::string>{"hard_reset", "reset_devices"}));
}

TEST_F(Lifecycle, AFailedCreationLeavesTheRunningMachineAsItWas)
{
    config_t *a = boot(&model);
    ASSERT_NE(a, nullptr);
    // The running machine is in user mode: its user tables are current.
    memory_read_table = memory_fast_read_user;
    memory_write_table = memory_fast_write_user;
    // Kept in a local because creating a machine could change memory_fast_read_user itself;
    // comparing the table with the global alone might then still match.
    uint64_t *user_read = memory_fast_read_user;

    tqtest::LogCapture capture({"system"}, 0);
    board_log.fail_create = true;
    board_log.calls.clear();
    EXPECT_EQ(create(&model), nullptr);
    EXPECT_TRUE(capture.contains("Error: failed to construct Test Machine")) << capture.text();
    // Teardown runs even when the board's create fails, so it has to cope with a partly built
    // machine.
    EXPECT_EQ(board_log.calls, (std::vector<std::string>{"create", "teardown"}));
    EXPECT_EQ(system_config(), a);
    EXPECT_EQ(memory_read_table, user_read);
    EXPECT_EQ(memory_write_table, memory_fast_write_user);
    // A family without a create operation makes nothing.
    board_ops_t none = {};
    machine_model_t unbuilt = test_model("unbuilt", 256, &none);
    EXPECT_EQ(create(&unbuilt), nullptr);
}

TEST_F(Lifecycle, TeardownNamesEventsADeviceLeftQueued)
{
    tqtest::LogCapture capture({"board"}, 1);
    board_log.leave_an_event = true;
    config_t *m = create(&model);
    ASSERT_NE(m, nullptr);
    system_free(m);
    EXPECT_TRUE(capture.contains("teardown: 1 scheduler event(s) still queued; a device "
                                 "destructor did not call scheduler_forget_source"))
        << capture.text();
}

// Reads the part "machine" as the machine checkpoint layer does before it
// calls system_create with the rest of the stream.
void read_machine_part(checkpoint_t *r, char model[40], uint32_t *ram_kb)
{
    // Must match the part's stored layout byte for byte: 40 for the name and 4 for the size, 44
    // without padding.
    struct {
        char model[40];
        uint32_t ram_kb;
    } block;
    // A failed ASSERT leaves just this function and needs a void return type, so the results go
    // back through the parameters.
    ASSERT_TRUE(machine_parts_check(r, "machine", 0));
    ckpt_read(r, &block, sizeof block, "machine", __FILE__, __LINE__);
    std::memcpy(model, block.model, 40);
    *ram_kb = block.ram_kb;
}

TEST_F(Lifecycle, ACheckpointRestoresTheSameMachine)
{
    tqtest::TempDir dir;
    std::string path = dir.file("m.checkpoint");
    config_t *m = boot(&model);
    ASSERT_NE(m, nullptr);
    memory_buffer_ptr(m->memory, 0)[0x123] = 0xA5;
    // Makes the saved drive table differ from what the model row would produce, so finding x later
    // shows that the table came from the stream.
    m->drives[1].model[0] = 'x';
    checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
    machine_parts_save(&m->parts, w);
    ASSERT_TRUE(ckpt_close(w));

    checkpoint_t *r = ckpt_open_read(path.c_str());
    ASSERT_NE(r, nullptr);
    char id[40];
    uint32_t ram_kb = 0;
    // Parts are read in order: this takes the first and leaves the stream where system_create goes
    // on.
    read_machine_part(r, id, &ram_kb);
    EXPECT_STREQ(id, "testbox");
    EXPECT_EQ(ram_kb, 256u);
    machine_config_t c = test_config(ram_kb);
    board_log.calls.clear();
    // m is still the running machine while its copy is built; booting back replaces it.
    config_t *back = system_create(&model, &c, r);
    EXPECT_FALSE(ckpt_failed(r));
    ckpt_close(r);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(board_log.calls, (std::vector<std::string>{"create"}));  // no PRAM defaults
    ASSERT_EQ(back->drive_count, 2);
    EXPECT_STREQ(back->drives[0].bus, "scsi_intern");
    EXPECT_STREQ(back->drives[1].model, "x");
    EXPECT_EQ(memory_buffer_ptr(back->memory, 0)[0x123], 0xA5);
    EXPECT_TRUE(scheduler_is_pending(back->scheduler, test_device_tick));
    system_boot(back, true, &PACING_DEFAULTS);
    EXPECT_TRUE(
        emitted("1 {\"event\":\"machine_booted\",\"model\":\"testbox\",\"restored\":true}"));
    EXPECT_EQ(system_config(), back);
}

TEST_F(Lifecycle, AStorageCountAboveTheCatalogueFailsTheRestore)
{
    tqtest::TempDir dir;
    std::string path = dir.file("bad.checkpoint");
    // A hand-made part list writes a stream of just two parts, named as the restore expects, so
    // that reading gets past the first and meets the bad count in the second.
    machine_parts_t fake = {};
    machine_parts_begin(&fake, nullptr, "machine");
    machine_parts_register(
        &fake, nullptr, "machine",
        [](void *, checkpoint_t *s) {
            // The name, then zeros up to the 44 bytes that read_machine_part takes. The RAM size
            // thus reads as 0, and the configuration below sets 256 itself.
            char block[44] = "testbox";
            ckpt_write(s, block, sizeof block, "machine", __FILE__, __LINE__);
        },
        nullptr);
    machine_parts_begin(&fake, nullptr, "storage");
    machine_parts_register(
        &fake, nullptr, "storage",
        [](void *, checkpoint_t *s) {
            // 25 whole records: read in, they would run past the table into
            // the rest of the record.
            uint32_t count = 25;
            ckpt_write(s, &count, 4, "storage", __FILE__, __LINE__);
            // A non-zero fill, so that a byte copied into the machine shows up against the zeroed
            // record compared later.
            std::vector<uint8_t> drives(count * sizeof(drive_config_t), 0xA5);
            ckpt_write(s, drives.data(), drives.size(), "storage", __FILE__, __LINE__);
        },
        nullptr);
    checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
    machine_parts_save(&fake, w);
    ASSERT_TRUE(ckpt_close(w));
    machine_parts_free(&fake);

    checkpoint_t *r = ckpt_open_read(path.c_str());
    ASSERT_NE(r, nullptr);
    char id[40];
    uint32_t ram_kb;
    read_machine_part(r, id, &ram_kb);
    machine_config_t c = test_config(256);
    config_t *back = system_create(&model, &c, r);
    EXPECT_TRUE(ckpt_failed(r));
    ckpt_close(r);
    ASSERT_NE(back, nullptr);  // the caller decides from the failed stream
    EXPECT_EQ(back->drive_count, 0);
    // Nothing of the refused table was read: the drives and every field
    // after them are as the record was built.
    const drive_config_t none = {};
    // Walks the whole table rather than drive_count entries, since that count is 0 and would hide
    // stray bytes.
    for (const drive_config_t &d : back->drives)
        EXPECT_EQ(std::memcmp(&d, &none, sizeof d), 0);
    EXPECT_EQ(back->model, &model);
    EXPECT_EQ(back->ram_size, 256u * 1024);
    EXPECT_EQ(back->is_ppc, 0u);
    EXPECT_NE(back->memory, nullptr);
    EXPECT_NE(back->cpu, nullptr);
    EXPECT_NE(back->scheduler, nullptr);
    EXPECT_EQ(back->keyboard, nullptr);
    EXPECT_EQ(back->adb, nullptr);
    EXPECT_EQ(back->irq_pending, 0u);
    system_free(back);
}

TEST_F(Lifecycle, InputGoesThroughTheBoardOperations)
{
    // No machine is booted yet. The key event fails with -1, while the floppy state and mouse
    // event answer 0, so a 0 from those does not show that a machine exists.
    EXPECT_EQ(system_key_event(5, 1), -1);
    EXPECT_EQ(system_floppy_state(0), 0);
    EXPECT_EQ(system_mouse_event(1, 2, 3), 0);
    EXPECT_EQ(system_display(), nullptr);

    ASSERT_NE(boot(&model), nullptr);
    // The calls run in order while this array is filled, before the loop compares anything.
    struct {
        int result;
        int want;
    } cases[] = {
        {system_key_event(128, 1), -1},
        {system_key_event(-1, 1), -1},
        {system_key_event(127, 1), 0},
        {system_raw_key_event(0x41, 0), -1},  // no raw-key operation
        {system_mouse_button(1, nullptr), -1},
        {system_mouse_move(10, 20, "bogus"), -1},
        {system_floppy_state(1), 1},  // no controller: every drive counts as occupied
        {system_floppy_state(2), 0},  // the model has two drives
        {system_mouse_event(1, 2, 3), 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(cases[i].result, cases[i].want) << "case " << i;
    // Non-zero starting values show that the call writes both outputs even with no motion waiting.
    int dx = 7, dy = 7;
    system_mouse_pending_motion(&dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_FALSE(system_keys_pending());

    config_t *m = system_config();
    machine_board_frame(m);
    machine_board_frame(m);
    // A null machine is ignored, so the count below stays at 2.
    machine_board_frame(nullptr);
    EXPECT_EQ(static_cast<TestBoardState *>(m->board)->frames, 2);
}

}  // namespace

namespace {
int g_prepares;
// Handed out by the board's builtin_display operation; its prepare hook just counts calls, which
// shows which accessor triggers it.
display_t g_builtin = [] {
    display_t d = {};
    d.width = 512;
    d.height = 342;
    d.prepare = [](void *) { g_prepares++; };
    return d;
}();
display_t *builtin_display(config_t *)
{
    return &g_builtin;
}
// A copy of the shared operations with one replaced, so the rest acts as in the other tests.
const board_ops_t test_board_ops_video = [] {
    board_ops_t ops = test_board_ops;
    ops.builtin_display = builtin_display;
    return ops;
}();
}  // namespace

TEST_F(Lifecycle, TheScreenDisplayIsPreparedBeforeItIsRead)
{
    machine_model_t video = test_model("videobox", 256, &test_board_ops_video);
    EXPECT_EQ(system_screen_display(), nullptr);
    ASSERT_NE(boot(&video), nullptr);
    // Reset after the boot, so that calls made during it do not count.
    g_prepares = 0;
    EXPECT_EQ(system_display(), &g_builtin);
    EXPECT_EQ(g_prepares, 0);
    // Both accessors return the same display, but this one runs prepare, once per call, while
    // system_display does not.
    EXPECT_EQ(system_screen_display(), &g_builtin);
    EXPECT_EQ(g_prepares, 1);
    system_shutdown();  // before the local model row goes away
}
