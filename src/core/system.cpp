// The machine record's life cycle and the current machine.
#include "core/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_ops.h"
#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/config/machine_node.h"
#include "core/cpu/cpu.h"
#include "core/cpu/m68k_reset.h"
#include "core/cpu/ppc/ppc.h"
#include "core/event.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/network/appletalk.h"
#include "core/object/log.h"
#include "core/object/root.h"
#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/keyboard.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/pci/pci.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/serial/scc.h"
#include "core/peripherals/video/display.h"
#include "core/recorder/recorder.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_attach.h"
#include "core/storage/image.h"
#include "host/host_refresh.h"
#include "machines/runtime/machine_checkpoint.h"

// The host's console output route; the engine's only weak import, absent
// unless the host defines it.
extern "C" void out_route(const char *text, size_t length)
    __attribute__((weak, visibility("default")));

namespace {

constexpr size_t kPrintBufferSize = 1024;
constexpr size_t kMachinePartModelSize = 40;
constexpr const char *kStorageType = "storage";

// Null while no machine runs. system_boot sets it and release_record clears it when that record is
// freed.
config_t *current;
// Set while system_create runs. Kept apart from the mute so that a device
// that asks for the current machine while it is being built does not end the
// mute for the rest of the build.
bool constructing;
// The event mute that construction set and nobody has ended yet.
bool construction_mute;

log_category_t *system_log(void)
{
    // The category is looked up on the first call and kept for later ones.
    static log_category_t *cat = log_category_get("system");
    return cat;
}

// The fast tables the CPU was using (supervisor or user pair): activating a
// map selects the supervisor pair, so creation puts the running machine's
// choice back.
struct fast_state_t {
    uint64_t *read_table;
    uint64_t *write_table;
};

fast_state_t fast_state_save(void)
{
    return {memory_read_table, memory_write_table};
}

// The tables go back after memory_set_active, which would otherwise replace them. Without a
// current machine that has memory, the saved pointers are not used.
void reactivate_current(const fast_state_t &saved)
{
    memory_set_active(current ? current->memory : nullptr);
    if (current && current->memory) {
        memory_read_table = saved.read_table;
        memory_write_table = saved.write_table;
    }
}

void end_construction_mute(void)
{
    // Clearing the flag makes the unmute happen once for each construction, however often the
    // accessors call this.
    if (construction_mute) {
        construction_mute = false;
        events_set_muted(0);
    }
}

// The accessors end a mute that construction left on, never one still in use.
void end_construction_mute_after_build(void)
{
    if (!constructing)
        end_construction_mute();
}

// ---- Parts of the record itself ----

struct machine_part_block_t {
    char model[kMachinePartModelSize];
    uint32_t ram_kb;
};
// 40 + 4 bytes leave no padding. The block is written to the checkpoint as it stands, so a changed
// field changes the stored format.
static_assert(sizeof(machine_part_block_t) == 44, "the machine part is one 44-byte block");

void save_machine_part(void *object, checkpoint_t *stream)
{
    const config_t *m = static_cast<const config_t *>(object);
    // Starting from zeros fills the bytes behind the model id, and copying at most 39 characters
    // leaves the last one as terminator.
    machine_part_block_t block = {};
    const char *id = m->model && m->model->id ? m->model->id : "";
    std::strncpy(block.model, id, sizeof block.model - 1);
    block.ram_kb = m->ram_size / 1024;
    ckpt_write(stream, &block, sizeof block, "machine", __FILE__, __LINE__);
}

void save_storage_part(void *object, checkpoint_t *stream)
{
    const config_t *m = static_cast<const config_t *>(object);
    // The count goes first because restore_storage needs it to know how many drive records follow.
    uint32_t count = (uint32_t)m->drive_count;
    ckpt_write(stream, &count, sizeof count, kStorageType, __FILE__, __LINE__);
    ckpt_write(stream, m->drives, count * sizeof(drive_config_t), kStorageType, __FILE__, __LINE__);
}

void save_events_part(void *object, checkpoint_t *stream)
{
    // The scheduler is taken from the record when the checkpoint is saved, not when the part is
    // registered.
    scheduler_checkpoint_events(static_cast<const config_t *>(object)->scheduler, stream);
}

void restore_storage(config_t *m, checkpoint_t *stream)
{
    uint32_t count = 0;
    ckpt_read(stream, &count, sizeof count, kStorageType, __FILE__, __LINE__);
    // The count comes from the stream and sizes the next read into a fixed array, so it is checked
    // first. Too large a count marks the stream as failed and reads no drives.
    if (count > CONFIG_STORAGE) {
        ckpt_fail(stream);
        count = 0;
    }
    ckpt_read(stream, m->drives, count * sizeof(drive_config_t), kStorageType, __FILE__, __LINE__);
    // After a failed read the machine gets no drives rather than half-read ones.
    if (ckpt_failed(stream))
        count = 0;
    m->drive_count = (int32_t)count;
    // The bus names are raw bytes from the stream, so a terminator is forced into the last
    // position.
    for (uint32_t i = 0; i < count; i++)
        m->drives[i].bus[sizeof m->drives[i].bus - 1] = '\0';
}

void default_storage(config_t *m)
{
    const machine_config_t &c = m->configuration;
    // A built configuration replaces the model's device list completely, even with no storage in
    // it. Its count is clamped to 0 through CONFIG_STORAGE, so -1 copies nothing.
    if (c.built) {
        int32_t n = c.storage_count < 0                ? 0
                    : c.storage_count > CONFIG_STORAGE ? CONFIG_STORAGE
                                                       : c.storage_count;
        std::memcpy(m->drives, c.storage, (size_t)n * sizeof(drive_config_t));
        m->drive_count = n;
        return;
    }
    int32_t n = 0;
    // The model's list ends at the first entry without a bus; devices beyond CONFIG_STORAGE are
    // left out.
    for (const model_device_t *d = m->model->devices; d && d->bus && n < CONFIG_STORAGE; d++) {
        drive_config_t &e = m->drives[n++];
        // Clearing the entry first leaves a terminator behind a bus name that strncpy cuts.
        e = {};
        std::strncpy(e.bus, d->bus, sizeof e.bus - 1);
        e.unit = (int32_t)d->unit;
        e.type = (int32_t)d->type;
    }
    m->drive_count = n;
}

bool model_is_ppc(const machine_model_t *model)
{
    return model->cpu == 601 || model->cpu == 604 || model->cpu == 750;
}

void reset_cpu(config_t *m)
{
    if (m->cpu) {
        // The 68040 has its own reset routine; the other 68k models share m68k_reset.
        if (m->model->cpu == CPU_68040)
            m68040_reset(m->cpu);
        else
            m68k_reset(m->cpu);
    }
    if (m->ppc)
        ppc_reset(m->ppc);
}

void close_images(config_t *m)
{
    if (!m->images)
        return;
    // The loop is bounded by the slot count as well as by count, so it stays inside the table.
    for (int i = 0; i < m->images->count && i < CONFIG_IMAGE_SLOTS; i++)
        if (m->images->items[i])
            image_close(m->images->items[i]);
    std::free(m->images);
    // With the pointer cleared, a second call does nothing.
    m->images = nullptr;
}

// What the devices would write back to host files when torn down is dropped.
void drop_write_backs(config_t *m)
{
    // This has to run before the board's teardown, the point at which pending writes would reach
    // the host files.
    floppy_drop_unwritten(m->floppy);
}

// Everything after the board's teardown, common to a failed creation and
// system_free.
void release_record(config_t *m)
{
    std::free(m->board);
    m->board = nullptr;
    close_images(m);
    // The global is cleared before the record is freed, so no accessor can hand out a dead
    // machine. A record that was never booted leaves the running one in place.
    if (m == current)
        current = nullptr;
    machine_parts_free(&m->parts);
    std::free(m);
}

}  // namespace

// ---- Life cycle ----------------------------------------------------------------

config_t *system_create(const machine_model_t *model, const machine_config_t *configuration,
                        checkpoint_t *stream)
{
    if (!model)
        return nullptr;
    // Zeroed memory makes parts that were never built read as null, which the failure path relies
    // on when it tests the scheduler.
    config_t *m = static_cast<config_t *>(std::calloc(1, sizeof(config_t)));
    if (m)
        m->images = static_cast<config_image_table_t *>(std::calloc(1, sizeof *m->images));
    if (!m || !m->images) {
        std::free(m);
        return nullptr;
    }
    if (configuration)
        m->configuration = *configuration;
    else
        machine_config_empty(&m->configuration);
    // Taken before the board is built, because building may activate another memory map while a
    // machine is still running.
    fast_state_t saved = fast_state_save();

    m->model = model;
    m->is_ppc = model_is_ppc(model);
    // The configuration counts kilobytes and the record bytes: 4096 becomes 4194304.
    // save_machine_part divides by 1024 again.
    m->ram_size = m->configuration.ram_kb * 1024u;

    machine_parts_begin(&m->parts, nullptr, "machine");
    machine_parts_register(&m->parts, stream, "machine", save_machine_part, m);

    // The drives are filled in before the board's create hook runs, so the hook finds them in the
    // record on both a fresh start and a restore.
    machine_parts_begin(&m->parts, stream, kStorageType);
    if (stream)
        restore_storage(m, stream);
    else
        default_storage(m);
    machine_parts_register(&m->parts, stream, kStorageType, save_storage_part, m);

    // While this is set, an accessor called by a device under construction leaves the event mute
    // alone.
    constructing = true;
    construction_mute = true;
    events_set_muted(1);

    const board_ops_t *ops = model->ops;
    // A model without a create hook counts as a failed construction and takes the cleanup path
    // below.
    int rc = ops && ops->create ? ops->create(m, stream) : -1;

    if (rc == 0) {
        // ops needs no null test here, since rc is 0 only after its create hook has run. Defaults
        // and the CPU reset are for fresh machines; on a restore they would overwrite state read
        // from the stream.
        if (!stream && ops->pram_defaults)
            ops->pram_defaults(m);
        // From here on the record's own fields, such as ram_size and drives, hold the choices; the
        // configuration reads as empty.
        machine_config_empty(&m->configuration);
        if (!stream)
            reset_cpu(m);
        // The debug operations are built only for a CPU that exists. Otherwise cpu_debug.cpu stays
        // null and system_cpu_debug reports none.
        if (m->is_ppc && m->ppc)
            ppc_debug_ops_build(&m->cpu_debug, m->ppc);
        else if (!m->is_ppc && m->cpu)
            cpu_debug_ops_build(&m->cpu_debug, m->cpu);
        m->keyboard_node = keyboard_object_create(m, m->scheduler);
        // Scheduler events are restored last, once the board's devices and the keyboard node
        // exist.
        machine_parts_begin(&m->parts, stream, "events");
        if (stream && m->scheduler)
            scheduler_restore_events(m->scheduler, stream);
        machine_parts_register(&m->parts, stream, "events", save_events_part, m);
        constructing = false;
        end_construction_mute();
        // The new machine is not current yet, so the running machine's map goes back in until
        // system_boot switches over.
        reactivate_current(saved);
        return m;
    }

    // Construction failed, so the mute is lifted first. Then the scheduler stops, pending writes
    // are dropped, the board is torn down and the record freed, in that order.
    constructing = false;
    end_construction_mute();
    log_printf(system_log(), 0, "Error: failed to construct %s", model->name ? model->name : "?");
    if (m->scheduler)
        scheduler_stop(m->scheduler);
    // A machine that was never whole, a restore's least of all, writes back
    // nothing.
    drop_write_backs(m);
    if (ops && ops->teardown)
        ops->teardown(m);
    release_record(m);
    // The failed record was never current, so the machine that ran before carries on with its own
    // map and tables.
    reactivate_current(saved);
    return nullptr;
}

void system_boot(config_t *record, bool restored, const pacing_settings_t *pacing)
{
    if (!record)
        return;
    // The old machine is kept alive until the new one is fully installed.
    config_t *previous = current;
    // Set before the calls below, so that whatever they reach through the accessors is already the
    // new machine.
    current = record;
    memory_set_active(record->memory);

    machine_node_set_label(record->model->name);
    const board_ops_t *ops = record->model->ops;
    // Machines without ADB get the board's own input name and description, or null for both when
    // there is no ops table.
    if (record->adb)
        adb_node_describe("ADB", "Apple Desktop Bus: keyboard and mouse");
    else
        adb_node_describe(ops ? ops->input_name : nullptr, ops ? ops->input_description : nullptr);

    nubus_objects_build(record);
    if (record->pci)
        pci_objects_build(record->pci);
    root_rebuild(record);
    if (record->debugger)
        debug_attach(record->debugger);
    atalk_stack_activate(record->atalk);
    // Only a fresh boot writes this checkpoint, and only when a checkpoint directory is set.
    if (!restored && checkpoint_machine_dir())
        checkpoint_machine(record);

    // Since current already names the new record, freeing the old one neither clears it nor shuts
    // down the recorder. Booting the current record again must not free it.
    if (previous && previous != record)
        system_free(previous);

    // Pacing is optional. It is applied before the speed is published, so the published value
    // comes after the change.
    if (record->scheduler) {
        if (pacing)
            scheduler_apply_pacing(record->scheduler, pacing);
        scheduler_publish_speed(record->scheduler);
    }
    event_emit(1, "{\"event\":\"machine_booted\",\"model\":\"%s\",\"restored\":%s}",
               record->model->id ? record->model->id : "", restored ? "true" : "false");
    host_force_refresh_boot();
    recorder_machine_booted(restored);
}

void system_free(config_t *record)
{
    if (!record)
        return;
    // The object tree goes first, while the devices behind it still exist.
    root_teardown(record);
    // The recorder is shut down only with the running machine, not with a replaced or never booted
    // one.
    if (record == current)
        recorder_shutdown();
    keyboard_object_free(record->keyboard_node);
    record->keyboard_node = nullptr;
    if (record->pci)
        pci_free(record->pci);
    record->pci = nullptr;
    // Iterating by reference lets the null reach the record's own slot, not a copy.
    for (scsi_t *&bus : record->card_scsi) {
        if (bus)
            scsi_delete(bus);
        bus = nullptr;
    }
    // Cards and buses are freed and their pointers cleared before the board's teardown, which then
    // finds them null.
    if (record->nubus)
        nubus_free(record->nubus);
    record->nubus = nullptr;
    // The scheduler is stopped before teardown begins to take the devices apart.
    if (record->scheduler)
        scheduler_stop(record->scheduler);
    const board_ops_t *ops = record->model ? record->model->ops : nullptr;
    if (ops && ops->teardown)
        ops->teardown(record);
    release_record(record);
}

void system_discard(config_t *record)
{
    if (!record)
        return;
    // Dropping the writes has to precede system_free, whose teardown would otherwise carry them
    // out.
    drop_write_backs(record);
    system_free(record);
}

bool system_shutdown(void)
{
    if (!current)
        return false;
    if (current->scheduler)
        scheduler_stop(current->scheduler);
    // Runs after the scheduler has stopped and before the record is released.
    ckpt_wait_quick();
    system_free(current);
    // system_free leaves the active map alone, because during system_boot the new machine's map is
    // already in use. A shutdown has no successor, so the map is cleared here.
    memory_set_active(nullptr);
    machine_node_set_label(nullptr);
    adb_node_describe(nullptr, nullptr);
    log_printf(system_log(), 1, "Machine shut down");
    event_emit(1, "{\"event\":\"machine_shut_down\"}");
    return true;
}

// ---- Resets --------------------------------------------------------------------

void system_reset(void)
{
    if (!current)
        return;
    // Devices are reset before the CPU, so the processor's reset runs against devices in their
    // reset state.
    system_reset_devices();
    reset_cpu(current);
}

void system_reset_devices(void)
{
    if (!current)
        return;
    const board_ops_t *ops = current->model->ops;
    // A board's own hook replaces the standard list rather than adding to it; a board that wants
    // both has to call system_reset_standard_devices itself.
    if (ops && ops->reset_devices)
        ops->reset_devices(current);
    else
        system_reset_standard_devices(current);
}

// A cold start: RAM is zeroed, then ADB, the board hook and the card buses do their power-on work,
// and an ordinary reset follows. Without a machine or its memory nothing happens.
void system_hard_reset(void)
{
    if (!current || !current->memory)
        return;
    uint8_t *ram = memory_buffer_ptr(current->memory, 0);
    uint32_t size = memory_ram_size(current->memory);
    if (ram && size) {
        // The notification covers the whole RAM range and is given before the bytes change behind
        // the emulated CPU's back.
        memory_host_write_notify(ram, size);
        std::memset(ram, 0, size);
    }
    if (current->adb)
        adb_reset(current->adb);
    const board_ops_t *ops = current->model->ops;
    if (ops && ops->hard_reset)
        ops->hard_reset(current);
    if (current->nubus)
        nubus_cold_start(current->nubus);
    if (current->pci)
        pci_cold_start(current->pci);
    // Comes last so that the CPU starts only after memory and devices are in their cold state.
    system_reset();
}

// Resets whichever of these devices the machine has, in a fixed order. It works on the record
// passed in, not on the current machine.
void system_reset_standard_devices(config_t *m)
{
    if (!m)
        return;
    if (m->scsi1)
        scsi_reset(m->scsi1);
    if (m->scsi2)
        scsi_reset(m->scsi2);
    if (m->via1)
        via_reset(m->via1);
    if (m->rtc)
        rtc_reset(m->rtc);
    if (m->via2)
        via_reset(m->via2);
    if (m->scc)
        scc_reset(m->scc);
    if (m->floppy)
        floppy_reset(m->floppy);
    if (m->nubus)
        nubus_reset(m->nubus);
    if (m->pci)
        pci_reset(m->pci);
}

// ---- The current machine ----------------------------------------------------------

scheduler_t *system_scheduler(void)
{
    // Asking for the scheduler from outside a construction also ends a mute left over from one.
    // system_scheduler_peek gives the same pointer without that side effect.
    end_construction_mute_after_build();
    return current ? current->scheduler : nullptr;
}

memory_t *system_memory(void)
{
    end_construction_mute_after_build();
    return current ? current->memory : nullptr;
}

debug_t *system_debugger(void)
{
    end_construction_mute_after_build();
    return current ? current->debugger : nullptr;
}

cpu_t *system_cpu(void)
{
    end_construction_mute_after_build();
    return current ? current->cpu : nullptr;
}

const cpu_debug_ops_t *system_cpu_debug(void)
{
    end_construction_mute_after_build();
    // Null until system_create has built the operations for a CPU, so callers never get an empty
    // table.
    return current && current->cpu_debug.cpu ? &current->cpu_debug : nullptr;
}

config_t *system_config(void)
{
    end_construction_mute_after_build();
    return current;
}

// For callers that must not disturb the event mute; system_config returns the same record but may
// end it.
config_t *system_config_peek(void)
{
    return current;
}

scheduler_t *system_scheduler_peek(void)
{
    return current ? current->scheduler : nullptr;
}

bool system_exists(void)
{
    return current != nullptr;
}

bool system_is_ppc(void)
{
    return current && current->is_ppc;
}

const char *system_model_id(void)
{
    return current ? current->model->id : nullptr;
}

display_t *system_display(void)
{
    if (!current)
        return nullptr;
    // A NuBus display wins over a PCI one, and the board's built-in display is asked only when
    // neither bus has any.
    display_t *d = current->nubus ? nubus_display(current->nubus) : nullptr;
    if (!d && current->pci)
        d = pci_display(current->pci);
    const board_ops_t *ops = current->model->ops;
    if (!d && ops && ops->builtin_display)
        d = ops->builtin_display(current);
    return d;
}

display_t *system_screen_display(void)
{
    display_t *d = system_display();
    // Host frames and screenshots read the pixels right after this call, so
    // a display that renders lazily is brought up to date first.
    if (d && d->prepare)
        d->prepare(d->prepare_user);
    return d;
}

void system_drive_stats(uint64_t reads[SYSTEM_DRIVE_CLASSES], uint64_t writes[SYSTEM_DRIVE_CLASSES])
{
    // The totals start from zero here, so the caller need not clear the arrays.
    for (int i = 0; i < SYSTEM_DRIVE_CLASSES; i++)
        reads[i] = writes[i] = 0;
    for (int i = 0; i < config_image_count(current); i++) {
        const image_t *image = config_image_at(current, i);
        if (!image)
            continue;
        int kind = image_kind(image);
        // Any kind other than floppy or CD is counted as a hard disk.
        int cls = kind == IMAGE_KIND_FLOPPY ? SYSTEM_DRIVES_FLOPPY
                  : kind == IMAGE_KIND_CD   ? SYSTEM_DRIVES_CD
                                            : SYSTEM_DRIVES_HD;
        // Images of one class are summed: two hard disks with 10 and 5 reads report 15.
        reads[cls] += image_read_count(image);
        writes[cls] += image_write_count(image);
    }
}

// ---- Input ----------------------------------------------------------------------------

namespace {
const board_ops_t *current_ops(void)
{
    // Null without a machine, so the input functions below need to test only the ops pointer
    // before they pass current on.
    return current ? current->model->ops : nullptr;
}
}  // namespace

int system_key_event(int key, int down)
{
    const board_ops_t *ops = current_ops();
    // Key codes run from 0 to 127. Anything else, or a board without the hook, gives -1 and never
    // reaches the board.
    if (!ops || !ops->key_event || key < 0 || key > 127)
        return -1;
    return ops->key_event(current, key, down);
}

int system_raw_key_event(uint8_t byte, int flags)
{
    const board_ops_t *ops = current_ops();
    // -1 stands for no machine or no hook; otherwise the board's own result is passed through, as
    // in the two mouse functions below.
    return ops && ops->raw_key ? ops->raw_key(current, byte, flags) : -1;
}

int system_mouse_move(int x, int y, const char *mode)
{
    const board_ops_t *ops = current_ops();
    return ops && ops->mouse_move ? ops->mouse_move(current, x, y, mode) : -1;
}

int system_mouse_button(int down, const char *mode)
{
    const board_ops_t *ops = current_ops();
    return ops && ops->mouse_button ? ops->mouse_button(current, down, mode) : -1;
}

int system_floppy_state(int drive)
{
    if (!current)
        return 0;
    const board_ops_t *ops = current_ops();
    // Without a machine the answer is 0, but a board that cannot tell answers 1. Other results are
    // reduced to 0 or 1.
    if (!ops || !ops->floppy_state)
        return 1;
    return ops->floppy_state(current, drive) ? 1 : 0;
}

int system_mouse_event(int button, int dx, int dy)
{
    if (!current)
        return 0;
    // ADB takes precedence over the plain mouse here and in the functions below; a machine with
    // neither reports 0.
    if (current->adb)
        return adb_mouse_event(current->adb, button, dx, dy);
    return current->mouse ? mouse_event(current->mouse, button, dx, dy) : 0;
}

void system_mouse_motion(int dx, int dy)
{
    if (!current)
        return;
    if (current->adb)
        adb_mouse_motion(current->adb, dx, dy);
    else if (current->mouse)
        mouse_motion(current->mouse, dx, dy);
}

void system_keyboard_event(int down, int key)
{
    if (!current)
        return;
    if (current->adb)
        adb_keyboard_event(current->adb, down, key);
    else if (current->keyboard)
        keyboard_update(current->keyboard, down, key);
}

bool system_keys_pending(void)
{
    if (!current)
        return false;
    if (current->adb)
        return adb_keyboard_pending(current->adb);
    return current->keyboard && keyboard_pending(current->keyboard);
}

bool system_mouse_pending(void)
{
    if (!current)
        return false;
    if (current->adb)
        return adb_mouse_pending(current->adb);
    return current->mouse && mouse_busy(current->mouse);
}

void system_mouse_pending_motion(int *dx, int *dy)
{
    // Both outputs are zeroed first, since only ADB reports pending motion. Machines with a plain
    // mouse therefore always give 0, 0, and either pointer may be null.
    if (dx)
        *dx = 0;
    if (dy)
        *dy = 0;
    if (current && current->adb)
        adb_mouse_pending_motion(current->adb, dx, dy);
}

// ---- Engine-wide -------------------------------------------------------------------

// Kept in this one translation unit so the whole program agrees on one stamp.
const char *system_build_date(void)
{
    static const char stamp[] = __DATE__ " " __TIME__;
    // The date has 11 characters and the time 8; with the space and the terminating zero that
    // makes 21 bytes.
    static_assert(sizeof stamp == 21, "build stamp must be 20 characters");
    return stamp;
}

atalk_network_t *system_print_banner(void)
{
    system_printf("Tovalune build %s\n", system_build_date());
    log_init_categories();
    return atalk_network_create();
}

void system_vprintf(const char *format, va_list ap)
{
    // Short texts are formatted on the stack, and only longer ones cost an allocation.
    char small[kPrintBufferSize];
    va_list again;
    // The first pass uses up ap, so a second pass into a larger buffer needs this copy.
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    char *text = small;
    // n leaves out the terminating zero: 1023 characters still fit, while 1024 move to the heap.
    if (n >= (int)sizeof small) {
        text = static_cast<char *>(std::malloc((size_t)n + 1));
        if (text)
            std::vsnprintf(text, (size_t)n + 1, format, again);
    }
    va_end(again);
    // After a format error or a failed allocation nothing is printed, not even the part that
    // fitted.
    if (n < 0 || !text)
        return;
    // The weak symbol's address is null unless the host defines it; the text then goes to standard
    // output.
    if (out_route) {
        out_route(text, (size_t)n);
    } else {
        std::fwrite(text, 1, (size_t)n, stdout);
        // Flushing at once makes text without a line end visible too.
        std::fflush(stdout);
    }
    // A pointer that differs from the stack buffer shows that the text was allocated above.
    if (text != small)
        std::free(text);
}

void system_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    system_vprintf(format, ap);
    va_end(ap);
}
