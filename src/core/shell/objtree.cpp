#include "core/shell/objtree.h"

#include <atomic>
#include <thread>

#include "core/config/catalog_node.h"
#include "core/config/machine_node.h"
#include "core/config/rom.h"
#include "core/files/files.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/root.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/video/screen_object.h"
#include "core/recorder/recorder.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_object.h"
#include "core/shell/debug.h"
#include "core/shell/log_object.h"
#include "core/shell/shell_nodes.h"
#include "core/status_line.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

// The first thread that started the engine; written once, never cleared.
std::atomic<std::thread::id> engine_thread;
bool started;

// The hooks read the current machine without the accessors that end the
// construction mute, since constructors log too.
uint64_t instruction_count(void)
{
    return scheduler_instr_count(system_scheduler_peek());
}

void pc_text(char *buf, size_t size)
{
    status_cpu_text(system_config_peek(), buf, size);
}

bool on_engine_thread(void)
{
    std::thread::id id = engine_thread.load();
    return id == std::thread::id() || id == std::this_thread::get_id();
}

// The debugger and the machine record belong to the engine thread; lines
// logged elsewhere are not captured.
void capture_line(const char *line)
{
    config_t *m = on_engine_thread() ? system_config_peek() : nullptr;
    if (m && debug_log_capture_on(m->debugger))
        debug_log_capture(m->debugger, line);
}

const log_hooks_t hooks = {
    .counter = instruction_count,
    .pc_format = pc_text,
    .line_sink = capture_line,
    .on_engine_thread = on_engine_thread,
};

}  // namespace

int objtree_startup(void)
{
    if (started)
        return 0;
    std::thread::id none;
    engine_thread.compare_exchange_strong(none, std::this_thread::get_id());
    log_set_hooks(&hooks);
    if (shell_install_hooks() != 0)
        return -1;
    root_init_class();
    obj_node_t *machine = machine_node_create();
    rom_node_create(machine);
    checkpoint_node_create();
    recorder_object_register();
    pacing_node_create();
    files_register();
    log_node_create();
    catalog_node_create();
    mouse_object_create();
    if (machine)
        obj_new_child(machine, &screen_class, nullptr, "screen", "Screen", 120);
    root_rebuild(nullptr);
    started = true;
    return 0;
}
