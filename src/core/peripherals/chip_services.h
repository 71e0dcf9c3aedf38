// The calls the machine layer's shared builders and checkpoint parts make on
// the core I/O chips (VIA, SCC, RTC, ADB, Cuda, Egret, IOP, sound, compact
// keyboard and mouse) beyond what their own headers offer yet. The VIA, SCC
// and RTC have their own headers, included here for those callers.
//
// Stand-ins until those chips exist (chip_services_pending.cpp): a chip
// cannot be made yet (its constructor gives NULL), every call accepts NULL,
// and a checkpoint writer writes nothing, which is what the same stand-in
// constructors read back.
#pragma once

#include <cstdint>

#include "core/peripherals/rtc.h"
#include "core/peripherals/scc.h"
#include "core/peripherals/via.h"

struct adb_t;
struct asc_t;
struct checkpoint_t;
struct cuda_t;
struct egret_t;
struct iop_t;
struct keyboard_t;
struct memory_t;
struct mouse_t;
struct scc_t;
struct scheduler_t;
struct sound_t;

adb_t *adb_init(via_t *via, scheduler_t *scheduler, checkpoint_t *stream);
void adb_checkpoint_save(adb_t *adb, checkpoint_t *stream);

cuda_t *cuda_init(via_t *via1, rtc_t *rtc, adb_t *adb, scheduler_t *scheduler, checkpoint_t *stream,
                  int variant);
void cuda_checkpoint_save(cuda_t *cuda, checkpoint_t *stream);

void egret_checkpoint_save(egret_t *egret, checkpoint_t *stream);
void iop_checkpoint_save(iop_t *iop, checkpoint_t *stream);
void asc_checkpoint_save(asc_t *asc, checkpoint_t *stream);
void sound_checkpoint_save(sound_t *sound, checkpoint_t *stream);
void keyboard_checkpoint_save(keyboard_t *keyboard, checkpoint_t *stream);
void mouse_checkpoint_save(mouse_t *mouse, checkpoint_t *stream);

// ADB's transceiver input: VIA1's port B output byte.
void adb_port_b_output(adb_t *adb, uint8_t port_b);

// The compact Macintoshes' PWM sound: its buffers live in RAM and a scan
// event plays them. sound_select_buffer and sound_buffer give host pointers
// into RAM; sound_buffer always the main buffer, with its length in 16-bit
// words (370), NULL and 0 without a device.
sound_t *sound_init(memory_t *memory, scheduler_t *scheduler, checkpoint_t *stream);
uint8_t *sound_select_buffer(sound_t *sound, int main);
uint8_t *sound_buffer(sound_t *sound, int *count);
void sound_set_volume(sound_t *sound, int level);  // 0..7
void sound_set_enabled(sound_t *sound, int on);
void sound_resync_scan(sound_t *sound);  // at every vertical blank
void sound_free(sound_t *sound);

// The compact keyboard on VIA1's shift register and the quadrature mouse.
keyboard_t *keyboard_init(scheduler_t *scheduler, via_t *via, checkpoint_t *stream);
// The command byte the Macintosh shifted out to the keyboard.
void keyboard_input(keyboard_t *keyboard, uint8_t command);
void keyboard_free(keyboard_t *keyboard);
mouse_t *mouse_init(scheduler_t *scheduler, scc_t *scc, via_t *via, checkpoint_t *stream);
void mouse_free(mouse_t *mouse);
