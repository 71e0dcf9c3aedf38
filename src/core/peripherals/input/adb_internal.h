// The ADB record, shared by the bus devices (adb.cpp) and the VIA
// transceiver (adb_transceiver.cpp). Nothing else includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/log.h"
#include "core/peripherals/input/adb.h"

struct scheduler_t;
struct via_t;

constexpr int ADB_KEY_RING = 128;
constexpr int ADB_MOUSE_QUEUE = 16;
constexpr int ADB_STATE_IDLE = 3;
constexpr int ADB_NO_DEVICE = 0;
constexpr int ADB_KEYBOARD = 1;
constexpr int ADB_MOUSE = 2;

struct adb_mouse_entry_t {
    uint8_t button;
    uint8_t reserved[3];
    int32_t dx;
    int32_t dy;
};
static_assert(sizeof(adb_mouse_entry_t) == 12);

// The checkpoint block "adb_t": 1072 bytes, little-endian.
struct adb_regs_t {
    int32_t state;  // ST1:ST0 as last seen; 3 = idle
    uint8_t reply[8];
    int32_t reply_len;
    int32_t reply_idx;
    uint8_t listen_pending;
    uint8_t listen_data[2];
    uint8_t reserved0;
    int32_t listen_count;
    uint8_t listen_addr;
    uint8_t listen_reg;
    uint8_t reserved1[2];
    int32_t key_write;
    int32_t key_read;
    uint8_t key_ring[ADB_KEY_RING];  // bit 7 set for a release
    uint8_t key_held[128];
    int32_t key_stamp[128];
    int32_t press_counter;
    int32_t mouse_dx;
    int32_t mouse_dy;
    uint8_t mouse_button;  // 1 = pressed
    uint8_t mouse_pending;
    uint8_t unreported_change;
    uint8_t reserved2;
    adb_mouse_entry_t mouse_queue[ADB_MOUSE_QUEUE];
    uint8_t mq_head;
    uint8_t mq_count;
    uint8_t reserved3[2];
    uint8_t extended;
    uint8_t kbd_addr;
    uint8_t kbd_handler;
    uint8_t kbd_srq;
    uint8_t mouse_addr;
    uint8_t mouse_handler;
    uint8_t mouse_srq;
    uint8_t end_of_transfer;
    uint8_t last_talk_addr;
    uint8_t last_was_talk_r0;
    uint8_t kbd_reply_taken;
    uint8_t reserved4;
    int32_t saved_key_read;
    uint8_t mouse_reply_taken;
    uint8_t reserved5[3];
    int32_t saved_dx;
    int32_t saved_dy;
    uint8_t saved_change;
    uint8_t last_autopoll;
    uint8_t reserved6[6];
    double idle_start;  // ns
    uint8_t idle_scheduled;
    uint8_t last_port_b;
    uint8_t reserved7[6];
};
static_assert(sizeof(adb_regs_t) == 1072, "the ADB checkpoint block is 1072 bytes");
static_assert(offsetof(adb_regs_t, listen_count) == 24);
static_assert(offsetof(adb_regs_t, key_ring) == 40);
static_assert(offsetof(adb_regs_t, key_stamp) == 296);
static_assert(offsetof(adb_regs_t, mouse_queue) == 824);
static_assert(offsetof(adb_regs_t, mq_head) == 1016);
static_assert(offsetof(adb_regs_t, extended) == 1020);
static_assert(offsetof(adb_regs_t, saved_key_read) == 1032);
static_assert(offsetof(adb_regs_t, saved_dx) == 1040);
static_assert(offsetof(adb_regs_t, last_autopoll) == 1049);
static_assert(offsetof(adb_regs_t, idle_start) == 1056);
static_assert(offsetof(adb_regs_t, last_port_b) == 1065);

struct adb_t {
    adb_regs_t regs;  // first: the saved block
    via_t *via;       // NULL on microcontroller machines
    scheduler_t *scheduler;
    adb_host_hook_fn hook;
    void *hook_user;
};

log_category_t *adb_log(void);

#define ADB_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(adb_log()) >= (level))                                                       \
            log_printf(adb_log(), (level), __VA_ARGS__);                                           \
    } while (0)

// Which device answers at an address (the keyboard wins a shared one).
int adb_device_at(const adb_t *adb, int addr);
bool adb_has_data(const adb_t *adb, int addr);
bool adb_any_data(const adb_t *adb);
// Whether a device other than at address except (-1: none excepted) has
// data with its SRQ enabled.
bool adb_service_requested(const adb_t *adb, int except);
// Decodes one command byte (for the transceiver and both host-side calls).
void adb_decode(adb_t *adb, uint8_t command);
// Builds the Talk reply of register reg at addr into the reply fields.
void adb_talk(adb_t *adb, int addr, int reg);
// Applies the Listen data gathered so far.
void adb_apply_listen_data(adb_t *adb);
// Device reset of the whole bus (held keys are re-reported, logged with reason).
void adb_reset_devices(adb_t *adb, const char *reason);

// The transceiver's side (adb_transceiver.cpp).
void adb_register_transceiver_events(adb_t *adb);
void adb_cancel_transceiver_events(adb_t *adb);
// /ADB interrupt: asserted is pin level 0.
void adb_set_interrupt(adb_t *adb, bool asserted);
// Data arrived while idle: /ADB asserted and an idle poll scheduled.
void adb_data_arrived(adb_t *adb);
void adb_schedule_idle_talk(adb_t *adb);
