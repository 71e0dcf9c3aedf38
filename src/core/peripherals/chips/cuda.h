// The Cuda microcontroller of the MDU, AV and MEMC boards and the first Power
// Macintosh boards: Egret's ADB, clock, PRAM and ticks plus an IIC bridge, a
// system reset command and a per-byte handshake (firmware "Cuda 2.37").
// VIA1 port B bit 5 is TIP (from the guest, low during a transaction), bit 4
// BYTEACK (from the guest, toggled per byte), input pin 3 TREQ (from Cuda,
// low when it requests a transaction).
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/chips/egret.h"

constexpr size_t CUDA_SAVED = 360;  // checkpoint block "cuda_t"

// What a board puts behind the IIC bridge.
struct cuda_iic_device_t {
    bool (*match)(uint8_t slave);
    int (*read)(void *user, uint8_t slave, bool has_sub, uint8_t sub, uint8_t *out, int capacity);
    void (*write)(void *user, uint8_t slave, const uint8_t *bytes, int length);
};
typedef bool (*cuda_iic_write_hook_fn)(void *user, uint8_t slave, const uint8_t *bytes, int length);
// A negative count is a NAK.
typedef int (*cuda_iic_bus_read_fn)(void *user, uint8_t slave, bool has_sub, uint8_t sub,
                                    uint8_t *out, int capacity);
// False: not acknowledged.
typedef bool (*cuda_iic_bus_write_fn)(void *user, uint8_t slave, const uint8_t *bytes, int length);

// The first CUDA_SAVED bytes are the checkpoint block.
struct cuda_t {
    int32_t state;  // 0 idle, 1 receiving a command, 2 sending a response, 3 sync cycle
    uint8_t command[EGRET_COMMAND_MAX];
    int32_t command_length;
    uint8_t response[EGRET_RESPONSE_MAX];
    int32_t response_length;
    int32_t response_index;
    uint8_t last_port_b;  // $30 at first
    uint8_t treq;         // 1 at first
    uint8_t push_pending;
    uint8_t push_byte;
    uint8_t push_release;  // release TREQ when the byte is pushed
    uint8_t autopoll;
    uint8_t tick;
    uint8_t mode;  // one-second mode as last written
    uint8_t claim_armed;
    uint8_t parked;
    uint8_t represented;  // the current response is a re-presentation
    uint8_t treq_release_pending;
    uint8_t reserved[4];
    egret_autopoll_slot_t slot;

    // Not saved.
    via_t *via;
    rtc_t *rtc;
    adb_t *adb;
    scheduler_t *scheduler;
    const cuda_iic_device_t *iic_device;
    void *iic_device_user;
    cuda_iic_write_hook_fn iic_write_hook;
    void *iic_write_hook_user;
    cuda_iic_bus_read_fn iic_bus_read;
    cuda_iic_bus_write_fn iic_bus_write;
    void *iic_bus_user;
    uint8_t iic_combined;
    uint8_t clock_ticks;
};

// clock_ticks 1: one-second mode 3 sends the clock packet (AV and Power
// Macintosh boards); 0: bare ticks.
cuda_t *cuda_init(via_t *via1, rtc_t *rtc, adb_t *adb, scheduler_t *scheduler, checkpoint_t *stream,
                  int clock_ticks);
void cuda_free(cuda_t *cuda);  // NULL is ignored
void cuda_checkpoint_save(cuda_t *cuda, checkpoint_t *stream);
void cuda_reset(cuda_t *cuda);
// VIA1's port output callback (port B only) and shift-out callback.
void cuda_via_port_output(cuda_t *cuda, int port, uint8_t value);
void cuda_receive_byte(cuda_t *cuda, uint8_t byte);
void cuda_set_iic_device(cuda_t *cuda, const cuda_iic_device_t *device, void *user);
void cuda_set_iic_write_hook(cuda_t *cuda, cuda_iic_write_hook_fn hook, void *user);
void cuda_set_iic_bus(cuda_t *cuda, cuda_iic_bus_read_fn read, cuda_iic_bus_write_fn write,
                      void *user);
// Admits the combined IIC pseudo commands $25 and $26.
void cuda_enable_iic_combined(cuda_t *cuda);
