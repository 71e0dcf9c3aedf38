// The slot implementations most board families share.
#include "core/board_ops.h"

#include <cstring>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/ppc/ppc.h"
#include "core/memory/memory.h"
#include "core/network/appletalk.h"
#include "core/object/log.h"
#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/serial/scc.h"
#include "core/printer/iw_printer.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_attach.h"
#include "core/system.h"

namespace {

// Frees *device with free_fn when present and clears the pointer.
template <typename T>
void drop(T *&device, void (*free_fn)(T *))
{
    if (device)
        free_fn(device);
    // Clearing the pointer makes a repeated teardown of the same record pass over the device
    // instead of freeing it twice.
    device = nullptr;
}

// The SCSI driver's reference number of the configured startup device, or
// false when the parameter memory is to be left as it is.
bool startup_device_value(const startup_config_t &s, int32_t *value)
{
    *value = 0;
    // A true return with the value still 0 is an answer too: the caller then stores 0. That
    // happens for no startup device, for a bus other than scsi, and for a negative unit other than
    // -2.
    if (s.none || std::strncmp(s.bus, "scsi", sizeof s.bus) != 0)
        return true;
    if (s.unit == -2)
        return false;
    // Unit 0 gives -33 and unit 6 gives -39.
    if (s.unit >= 0)
        *value = -(33 + s.unit);
    return true;
}

// Slot 9 fills addresses 70 to 77 and slot 14 fills 110 to 117, so neighbouring slots never
// overlap and all of them end below the startup device bytes at 119 to 123.
void write_slot_bytes(rtc_t *rtc, uint32_t slot, const uint8_t bytes[8])
{
    for (int i = 0; i < 8; i++)
        rtc_pram_write(rtc, (int)(8 * slot - 2) + i, bytes[i]);
}

}  // namespace

// The devices go before the scheduler because their destructors withdraw their own events from it;
// freeing the scheduler earlier would leave them a dangling pointer.
void board_teardown_common(config_t *m)
{
    if (!m)
        return;
    drop(m->floppy, floppy_delete);
    drop(m->adb, adb_free);
    drop(m->scsi1, scsi_delete);
    drop(m->scsi2, scsi_delete);
    drop(m->via2, via_delete);
    drop(m->via1, via_delete);
    drop(m->atalk, atalk_stack_delete);
    drop(m->iw_serial, imagewriter_free);
    drop(m->iw_localtalk, imagewriter_free);
    drop(m->scc, scc_free);
    drop(m->rtc, rtc_delete);
    drop(m->cpu, cpu_free);
    drop(m->ppc, ppc_free);
    m->cpu_debug = {};
    if (m->scheduler) {
        // The record's own events are withdrawn first, so the count below covers only events that
        // some other source left behind.
        scheduler_forget_source(m->scheduler, m);
        int left = scheduler_count_sourced(m->scheduler);
        // This is a diagnostic only: the scheduler is freed next whether or not events remain.
        if (left > 0) {
            static log_category_t *board = log_category_get("board");
            log_printf(board, 1,
                       "teardown: %d scheduler event(s) still queued; a device destructor did "
                       "not call scheduler_forget_source",
                       left);
        }
    }
    drop(m->scheduler, scheduler_free);
    drop(m->memory, memory_free);
    drop(m->debugger, debug_free);
}

// Does nothing, and reports nothing, when the record has no RTC or the model carries no table of
// defaults. The fixed defaults are written first, so that settings from the configuration can
// replace them.
void machine_apply_xpram(config_t *m)
{
    if (!m || !m->rtc || !m->model || !m->model->pram || !m->model->pram->defaults)
        return;
    const rtc_pram_defaults_t *pram = m->model->pram;
    const machine_config_t &c = m->configuration;
    rtc_t *rtc = m->rtc;

    for (int i = 0; i < 16; i++) {
        uint8_t b = pram->defaults[i];
        // Only the low four bits change: a default of 0xA5 becomes 0xA1 for "active" and 0xA0 for
        // another value. Without the option the default is written as it stands.
        if (i == 3) {
            if (const char *talk = machine_config_option(&c, "appletalk"))
                b = (uint8_t)((b & 0xF0) | (std::strcmp(talk, "active") == 0 ? 1 : 0));
        }
        rtc_pram_write(rtc, 16 + i, b);
    }
    static constexpr uint8_t kMasks[4] = {0xC7, 0xFF, 0xFF, 0xBF};
    // Entries 16 to 19 of the table land at addresses 8 to 11, so a defaults table needs at least
    // 20 bytes.
    for (int i = 0; i < 4; i++)
        rtc_pram_write(rtc, 8 + i, pram->defaults[16 + i] & kMasks[i]);

    if (const char *addressing = machine_config_option(&c, "addressing")) {
        uint8_t b = rtc_pram_read(rtc, 138);
        rtc_pram_write(rtc, 138, std::strcmp(addressing, "32") == 0 ? b | 5 : b & 0xFE);
    }
    if (c.startup_mode_slot >= 9 && c.startup_mode_slot <= 14)
        write_slot_bytes(rtc, c.startup_mode_slot, c.startup_mode);
    if (m->nubus) {
        for (uint32_t slot = 9; slot <= 14; slot++) {
            uint8_t bytes[8];
            if (nubus_slot_pram_defaults(m->nubus, (int)slot, bytes))
                write_slot_bytes(rtc, slot, bytes);
        }
    }
    int32_t device;
    // The number is stored high byte first: unit 0 is -33, or 0xFFFFFFDF, and puts FF FF FF DF at
    // addresses 120 to 123. The cast to unsigned makes the shifts work on that bit pattern.
    if (pram->xpram && c.built && startup_device_value(c.startup, &device)) {
        rtc_pram_write(rtc, 119, 1);
        for (int i = 0; i < 4; i++)
            rtc_pram_write(rtc, 120 + i, (uint8_t)((uint32_t)device >> (24 - 8 * i)));
    }
}

int machine_floppy_count(const config_t *m)
{
    if (!m)
        return 0;
    // A negative count means the configuration set none; 0 is a real setting and leaves the
    // machine without drives.
    if (m->configuration.floppy_count >= 0)
        return m->configuration.floppy_count;
    return machine_model_floppy_count(m->model);
}

int board_floppy_insert(config_t *m, int drive, image_t *image)
{
    if (!m || drive < 0 || drive >= machine_floppy_count(m) || !m->floppy)
        return -1;
    return floppy_insert(m->floppy, drive, image);
}

bool board_floppy_state(config_t *m, int drive)
{
    if (!m || drive < 0 || drive >= machine_floppy_count(m))
        return false;
    return m->floppy ? floppy_has_disk(m->floppy, drive) : true;
}

int board_key_event(config_t *, int key, int down)
{
    // The keyboard call takes the down flag before the key, the reverse of this slot's order. Both
    // are ints, so the compiler would not catch a swap.
    system_keyboard_event(down, key);
    return 0;
}

int board_mouse_move(config_t *, int x, int y, const char *mode)
{
    // The mode is checked before anything is injected, so an unknown one leaves the guest's mouse
    // where it was.
    int parsed = mouse_mode_parse(mode);
    if (parsed == 0)
        return -1;
    return mac_inject_mouse(x, y, parsed) < 0 ? -1 : 0;
}
