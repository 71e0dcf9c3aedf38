// The calls the machine layer's shared builders and checkpoint parts make on
// the core I/O chips (VIA, RTC, ADB, Cuda, Egret, IOP, sound, compact
// keyboard and mouse) beyond what their own headers offer yet.
//
// Stand-ins until those chips exist (chip_services_pending.cpp): a chip
// cannot be made yet (its constructor gives NULL), every call accepts NULL,
// and a checkpoint writer writes nothing, which is what the same stand-in
// constructors read back.
#pragma once

#include <cstdint>

#include "core/peripherals/scc.h"

struct adb_t;
struct asc_t;
struct checkpoint_t;
struct cuda_t;
struct egret_t;
struct iop_t;
struct keyboard_t;
struct memory_t;
struct mouse_t;
struct rtc_t;
struct scc_t;
struct scheduler_t;
struct via_t;

typedef void (*via_port_out_fn)(void *user, int port, uint8_t value);
typedef uint8_t (*via_port_in_fn)(void *user, int port);
typedef void (*via_irq_fn)(void *user, int level);

// A 6522 VIA (created, or restored from stream) with its timer and
// shift-register events; divider is 1..255 CPU clocks per VIA clock.
via_t *via_init(memory_t *memory, scheduler_t *scheduler, int divider, const char *name,
                via_port_out_fn port_out, via_port_in_fn port_in, via_irq_fn irq, void *user,
                checkpoint_t *stream);
void via_set_cpu_clock(via_t *via, uint32_t hz);
void via_set_input_pin(via_t *via, int port, int pin, int level);      // port 0 A, 1 B
void via_set_control_line(via_t *via, int port, int line, int level);  // line 0 C1, 1 C2
// Pushes the port outputs to the callbacks again (after a restore).
void via_redrive_outputs(via_t *via);
void via_checkpoint_save(via_t *via, checkpoint_t *stream);

void rtc_checkpoint_save(rtc_t *rtc, checkpoint_t *stream);

adb_t *adb_init(via_t *via, scheduler_t *scheduler, checkpoint_t *stream);
void adb_checkpoint_save(adb_t *adb, checkpoint_t *stream);

cuda_t *cuda_init(via_t *via1, rtc_t *rtc, adb_t *adb, scheduler_t *scheduler, checkpoint_t *stream,
                  int variant);
void cuda_checkpoint_save(cuda_t *cuda, checkpoint_t *stream);

void egret_checkpoint_save(egret_t *egret, checkpoint_t *stream);
void iop_checkpoint_save(iop_t *iop, checkpoint_t *stream);
void asc_checkpoint_save(asc_t *asc, checkpoint_t *stream);
void keyboard_checkpoint_save(keyboard_t *keyboard, checkpoint_t *stream);
void mouse_checkpoint_save(mouse_t *mouse, checkpoint_t *stream);
