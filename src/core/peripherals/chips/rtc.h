// The real-time clock and its parameter memory: a 32-bit seconds counter in
// Mac epoch (seconds since 1904-01-01 00:00 local time) and 256 bytes of
// PRAM (XPRAM; the classic 20 bytes are reachable through the older
// commands too).
//
// Where the CPU talks to the clock directly, three port B lines of VIA1
// carry a bit-serial protocol (bit 2 /enable, bit 1 clock, bit 0 data: the
// board hands ORB & DDRB to rtc_set_lines) and the clock pulses CA2 once a
// second. Egret and Cuda reach the same record through the plain calls.
//
// Engine thread only; every call accepts a NULL clock.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct rtc_pram_defaults_t;
struct rtc_t;
struct scheduler_t;
struct via_t;

constexpr int RTC_PRAM_SIZE = 256;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint32_t RTC_MAC_EPOCH_OFFSET = 2082844800u;

// A clock at the host's local wall time with PRAM from the defaults (may be
// NULL), ticking once a second of emulated time; with a stream, the clock
// saved there. NULL only when memory runs out.
rtc_t *rtc_init(scheduler_t *scheduler, checkpoint_t *stream, const rtc_pram_defaults_t *defaults);
// /RESET: the serial interface returns to idle and releases the data line;
// seconds and PRAM survive.
void rtc_reset(rtc_t *rtc);
void rtc_delete(rtc_t *rtc);
// The checkpoint block (280 bytes) rtc_init reads back.
void rtc_checkpoint_save(rtc_t *rtc, checkpoint_t *stream);

// The VIA whose port B input pin 0 carries the data line back and whose CA2
// receives the one-second pulse.
void rtc_attach_via(rtc_t *rtc, via_t *via);
// The port B output byte (ORB & DDRB); acts on rising clock edges.
void rtc_set_lines(rtc_t *rtc, uint8_t port_b);

uint32_t rtc_get_seconds(const rtc_t *rtc);
void rtc_set_seconds(rtc_t *rtc, uint32_t seconds);
bool rtc_write_protected(const rtc_t *rtc);

uint8_t rtc_pram_read(const rtc_t *rtc, int address);  // address & $FF
// False (and logged) while write-protected.
bool rtc_pram_write(rtc_t *rtc, int address, uint8_t value);
// Clears PRAM and fills the model's defaults again.
void rtc_pram_reset(rtc_t *rtc);
// Writes the defaults into a 256-byte image (not cleared first): the
// validity token at $0C-$0F, the extended block at $76-$89, the flags at
// $8A, the pairs, and bit 7 of $01. Nothing without an image or defaults.
void rtc_pram_fill_defaults(uint8_t *image, const rtc_pram_defaults_t *defaults);
