// The Egret microcontroller of the MDU, MCU and V8 boards: ADB, the clock and
// PRAM, and one-second ticks, answered at packet level (firmware "Egret8").
// The guest talks to it through VIA1: bytes through the shift register,
// framed by port B bit 5 (SYS_SESSION, from the guest), bit 4 (VIA_FULL,
// from the guest) and input pin 3 (XCVR_SESSION, from Egret).
//
// The auto-poll helpers are shared with Cuda. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct adb_t;
struct checkpoint_t;
struct rtc_t;
struct scheduler_t;
struct via_t;

constexpr int EGRET_COMMAND_MAX = 24;
constexpr int EGRET_RESPONSE_MAX = 264;
constexpr size_t EGRET_SAVED = 352;  // checkpoint block "egret_t"

// An auto-poll packet waiting to be sent and the poll timing.
struct egret_autopoll_slot_t {
    uint8_t packet[16];
    int32_t length;  // 0: none waiting
    uint8_t scheduled;
    uint8_t pad[3];
    double last_start_ns;
    uint8_t period_ms;  // 0 means 11
};

typedef void (*egret_power_down_fn)(void *user);
typedef void (*egret_event_fn)(void *owner, uint64_t data);

// The first EGRET_SAVED bytes are the checkpoint block.
struct egret_t {
    int32_t state;  // 0 idle, 1 receiving a command, 2 sending a response
    uint8_t command[EGRET_COMMAND_MAX];
    int32_t command_length;
    uint8_t response[EGRET_RESPONSE_MAX];
    int32_t response_length;
    int32_t response_index;  // the byte now in the guest's shift register
    uint8_t last_port_b;
    uint8_t xcvr_session;  // 1 when idle
    uint8_t autopoll;
    uint8_t one_second;
    uint8_t claim_armed;
    uint8_t parked;
    uint8_t reserved[2];
    egret_autopoll_slot_t slot;

    // Not saved.
    via_t *via;
    rtc_t *rtc;
    adb_t *adb;
    scheduler_t *scheduler;
    egret_power_down_fn power_down;
    void *power_down_user;
};

egret_t *egret_init(via_t *via, rtc_t *rtc, adb_t *adb, scheduler_t *scheduler,
                    checkpoint_t *stream);
void egret_free(egret_t *egret);  // NULL is ignored
void egret_checkpoint_save(egret_t *egret, checkpoint_t *stream);
// VIA1's port output callback (port B only) and shift-out callback.
void egret_via_port_output(egret_t *egret, int port, uint8_t value);
void egret_receive_byte(egret_t *egret, uint8_t byte);
void egret_set_power_down_hook(egret_t *egret, egret_power_down_fn fn, void *user);

// ---- Shared with Cuda ---------------------------------------------------------

// Writes $00, type, flags, command; returns 4.
int egret_packet_header(uint8_t *buffer, uint8_t type, uint8_t flags, uint8_t command);
// Runs an ADB packet (type, ADB command, data...) and writes its response;
// returns the response length.
int egret_adb_command(adb_t *adb, const uint8_t *packet, int length, uint8_t *response,
                      int capacity, bool *answered, int *reply_count);
// Fills the slot from an auto-poll when one is due; false when auto-poll is
// off, there is no ADB or a packet is already waiting.
bool egret_build_autopoll_packet(egret_autopoll_slot_t *slot, bool enabled, adb_t *adb);
// Schedules callback(user) for the next auto-poll, no sooner than a period
// after the last one started.
void egret_schedule_autopoll(egret_autopoll_slot_t *slot, bool enabled, adb_t *adb,
                             scheduler_t *scheduler, uint8_t period_ms, egret_event_fn callback,
                             void *user);
// 256 bytes of the 6805's address space from address (PRAM at $0100-$01FF,
// 0 elsewhere) into out.
void egret_read_6805(const rtc_t *rtc, uint16_t address, uint8_t *out);
// Bytes to successive 6805 addresses; only PRAM ($0100-$01FF) takes them.
void egret_write_6805(rtc_t *rtc, uint16_t address, const uint8_t *bytes, int count);
// The clock's seconds (0 without an RTC) as 4 big-endian bytes; returns them.
uint32_t egret_put_seconds(const rtc_t *rtc, uint8_t *out);
// Sets the clock from 4 big-endian bytes.
void egret_set_seconds(rtc_t *rtc, const uint8_t *bytes);
// 256 PRAM bytes from start, wrapping at $FF (zeros without an RTC).
void egret_read_pram(const rtc_t *rtc, uint8_t start, uint8_t *out);
// Bytes to PRAM from start, wrapping at $FF.
void egret_write_pram(rtc_t *rtc, uint8_t start, const uint8_t *bytes, int count);
// Whether restored packet lengths and indices stay inside their buffers.
bool egret_packets_fit(int32_t command_length, int32_t response_length, int32_t response_index,
                       const egret_autopoll_slot_t *slot);
