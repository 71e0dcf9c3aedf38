// The calls the machine layer's shared builders and checkpoint parts make on
// the core I/O chips (VIA, SCC, RTC, ADB, Cuda, Egret, IOP, compact
// keyboard and mouse) beyond what their own headers offer yet. The VIA, SCC,
// RTC and IOP have their own headers, included here for those callers.
//
// Stand-ins until those chips exist (chip_services_pending.cpp): a chip
// cannot be made yet (its constructor gives NULL), every call accepts NULL,
// and a checkpoint writer writes nothing, which is what the same stand-in
// constructors read back.
#pragma once

#include <cstdint>

#include "core/peripherals/chips/iop.h"
#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/serial/scc.h"

struct adb_t;
struct checkpoint_t;
struct keyboard_t;
struct memory_t;
struct mouse_t;
struct scc_t;
struct scheduler_t;

adb_t *adb_init(via_t *via, scheduler_t *scheduler, checkpoint_t *stream);
void adb_checkpoint_save(adb_t *adb, checkpoint_t *stream);

void keyboard_checkpoint_save(keyboard_t *keyboard, checkpoint_t *stream);
void mouse_checkpoint_save(mouse_t *mouse, checkpoint_t *stream);
