// The DSP3210 of the AV Macintoshes as a device: its view of the machine's
// physical bus, its reset tied to the PSC's dspOverRun register, the BIO0
// doorbell to the 68040, bursts of instructions run between 68040 slices at a
// fixed ratio to the 68040's clock, the node "dsp" and the part "dsp".
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "core/peripherals/dsp/dsp3210.h"

struct checkpoint_t;
struct config_t;
typedef struct obj_node_t obj_node_t;

constexpr uint32_t AV_DSP_DEFAULT_CLOCK = 66666667;  // Hz
constexpr uint32_t AV_DSP_BURST_CYCLES = 4096;       // 68040 cycles between bursts of a busy DSP

struct av_dsp_t {
    uint8_t held;
    uint8_t started;
    uint8_t burst_pending;
    uint8_t overrun;
    uint32_t ratio_x256;  // DSP instructions per 68040 cycle x 256
    uint32_t remainder;
    uint32_t zero;
    uint64_t last;  // scheduler cycles accounted up to
    config_t *machine;
    dsp3210_t *core;
    obj_node_t *node;
};

// 64 x clock / cpu_hz, rounded: DSP instructions (4 clocks each) per 68040
// cycle, times 256.
uint32_t av_dsp_ratio_x256(uint32_t dsp_hz, uint32_t cpu_hz);

av_dsp_t *dsp_create(config_t *machine, checkpoint_t *stream);
void dsp_free(av_dsp_t *dsp);  // NULL is ignored
void dsp_checkpoint_save(const av_dsp_t *dsp, checkpoint_t *stream);
// The PSC's dspOverRun callback: the register's new value and the value written.
void dsp_reset_line(av_dsp_t *dsp, uint8_t dsp_overrun, uint8_t written);
void dsp_kick_irq(av_dsp_t *dsp);
int dsp_irq15_active(const av_dsp_t *dsp);
bool dsp_running(const av_dsp_t *dsp);

// The core's external bus; *fault set on a fault.
uint32_t dsp_bus_read(av_dsp_t *dsp, uint32_t address, int size, bool *fault);
void dsp_bus_write(av_dsp_t *dsp, uint32_t address, uint32_t value, int size, bool *fault);
void dsp_bio_changed(av_dsp_t *dsp, uint8_t old_pins, uint8_t new_pins);
