/*
 * Builds the status line by reading the live machine's counters and printing how far they have
 * grown since the previous line. A tick compares the current machine with the one being watched,
 * restarts the watch through status_begin when they differ, and hands over to status_print.
 * Printing works from the baselines in g_state, runs the contributors and stores fresh baselines
 * last, so growth is measured from one line to the next. The state sits in file-level variables
 * without a lock, so calls must not overlap.
 */
#include "core/status_line.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/cpu/cpu.h"
#include "core/cpu/ppc/ppc.h"
#include "core/memory/memory_debug.h"
#include "core/object/log.h"
#include "core/object/number_text.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_services.h"
#include "core/system.h"
#include "host/platform.h"
#include "host/platform_checkpoint.h"

namespace {

// How the status line reads the platform's statistics record.
constexpr int kJitEnabled = 0;       // non-zero while generated code runs
constexpr int kJitInstructions = 1;  // instructions executed by generated code

// Mac OS low-memory globals.
constexpr uint32_t kTicks = 0x16A;
// A length byte here, then the characters from 0x911 on.
constexpr uint32_t kCurApName = 0x910;
constexpr uint32_t kDSErrCode = 0xAF0;
constexpr uint32_t kAppNameMax = 31;

constexpr int kSamples = 8;  // per axis of the uniform-screen test
constexpr size_t kTextSize = 160;

struct contributor_t {
    status_contributor_fn fn;
    void *object;
};

struct status_state_t {
    bool active;
    // Compared by address to notice a change of machine; it is never dereferenced through this
    // field.
    const config_t *machine;
    uint64_t start_ms;
    uint64_t last_ms;
    uint64_t last_instructions;
    uint64_t last_jit;
    uint64_t last_reads[SYSTEM_DRIVE_CLASSES];
    uint64_t last_writes[SYSTEM_DRIVE_CLASSES];
    uint64_t last_alerts;
};

status_state_t g_state;
contributor_t g_contributors[STATUS_CONTRIBUTORS];
uint32_t g_status_every;
uint32_t g_perf_every;
uint32_t g_perf_count;  // seconds counted towards the next perf line

uint64_t now_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// A counter's growth since its baseline; one below it (a new machine or a
// new medium) counts from 0.
uint64_t since(uint64_t value, uint64_t baseline)
{
    // With a baseline of 900, a value of 1000 gives 100, and a value of 40 gives 40 instead of a
    // huge wrapped difference.
    return value >= baseline ? value - baseline : value;
}

uint64_t instruction_total(const config_t *record)
{
    return record && record->scheduler ? scheduler_instr_count(record->scheduler) : 0;
}

uint64_t jit_instructions(bool *enabled)
{
    platform_mem_stats_t stats;
    platform_mem_stats(&stats);
    if (enabled)
        *enabled = stats.counters[kJitEnabled] != 0;
    return stats.counters[kJitInstructions];
}

uint8_t peek_global_8(uint32_t address)
{
    return memory_peek_8(debug_phys_addr(address));
}

void mac_text(const config_t *record, char *text, size_t size)
{
    if (!record || !record->memory || !debug_mac_active()) {
        std::snprintf(text, size, "not Mac OS");
        return;
    }
    uint32_t ticks = memory_peek_32(debug_phys_addr(kTicks));
    // Read as signed: 0xFFFF prints as -1, not 65535.
    int16_t error = (int16_t)memory_peek_16(debug_phys_addr(kDSErrCode));
    char name[kAppNameMax + 1] = "";
    uint32_t length = peek_global_8(kCurApName);
    // The length comes from guest memory and can hold anything; outside 1..31 the name stays
    // empty, which also keeps the writes below inside name[32].
    if (length >= 1 && length <= kAppNameMax) {
        for (uint32_t i = 0; i < length; i++) {
            uint8_t c = peek_global_8(kCurApName + 1 + i);
            // Control and non-ASCII bytes become '?' so the name cannot break the log line.
            name[i] = c >= 32 && c <= 126 ? (char)c : '?';
        }
        name[length] = '\0';
    }
    std::snprintf(text, size, "mac Ticks=%u app=\"%s\" DSErrCode=%d", ticks, name, error);
}

// Whether 64 pixels spread over the screen all hold the first one's bytes.
bool screen_uniform(const display_t *d, int bytes_per_pixel, int bpp)
{
    const uint8_t *first = d->pixels;
    for (int k = 0; k < kSamples; k++) {
        // For a height of 480 the rows are 0, 60 and so on up to 420; k stays below kSamples, so
        // the row is always below the height.
        size_t row = (size_t)k * d->height / kSamples;
        for (int j = 0; j < kSamples; j++) {
            size_t column = (size_t)j * d->width / kSamples;
            // Multiplying by the bit depth before dividing by 8 serves packed pixels too: column
            // 80 lies at byte 10 with 1 bit per pixel and at byte 320 with 32.
            const uint8_t *p = d->pixels + row * d->stride + column * (size_t)bpp / 8;
            if (std::memcmp(p, first, (size_t)bytes_per_pixel) != 0)
                return false;
        }
    }
    return true;
}

void screen_text(char *text, size_t size)
{
    const display_t *d = system_display();
    if (!d || !d->pixels || !d->width || !d->height) {
        std::snprintf(text, size, "screen none");
        return;
    }
    const char *format = display_format_name(d->format);
    int n =
        std::snprintf(text, size, "screen %ux%u %s", d->width, d->height, format ? format : "?");
    // A cut-off text stays as it is; going on would make size - n wrap and write past the buffer.
    if (n < 0 || (size_t)n >= size)
        return;
    if (d->external) {
        std::snprintf(text + n, size - (size_t)n, " (GPU overlay)");
        return;
    }
    int bpp = display_bpp(d->format);
    // Depths under 8 bits round down to 0 bytes, so one whole byte is compared, which then covers
    // several packed pixels.
    int bytes = bpp / 8 > 1 ? bpp / 8 : 1;
    if (!screen_uniform(d, bytes, bpp))
        return;
    // Room for four bytes at two digits each and the terminator, matching the loop's limit of 4.
    char hex[9] = "";
    for (int i = 0; i < bytes && i < 4; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", d->pixels[i]);
    std::snprintf(text + n, size - (size_t)n, " (uniform, every sampled pixel %s)", hex);
}

void take_baselines(status_state_t &s, const config_t *record, uint64_t time_ms)
{
    s.last_ms = time_ms;
    s.last_instructions = instruction_total(record);
    s.last_jit = jit_instructions(nullptr);
    system_drive_stats(s.last_reads, s.last_writes);
    s.last_alerts = log_alert_count();
}

}  // namespace

void status_cpu_text(const config_t *record, char *buffer, size_t size)
{
    if (record && record->is_ppc && record->ppc)
        std::snprintf(buffer, size, "PC=%08x r24=%08x", ppc_get_pc(record->ppc),
                      ppc_get_gpr(record->ppc, 24));
    else if (record && record->cpu)
        std::snprintf(buffer, size, "PC=%08x", cpu_get_pc(record->cpu));
    else
        std::snprintf(buffer, size, "PC=00000000");
}

void status_tick(void)
{
    uint64_t now = now_ms();
    config_t *record = system_config_peek();
    // Backdating by 1 ms keeps the interval above zero for the division in status_print; the
    // counters are read at once, so the first line shows almost no growth.
    if (!g_state.active || g_state.machine != record)
        status_begin(record, now - 1);
    status_print(record, now);
}

void status_begin(config_t *record, uint64_t time_ms)
{
    g_state = {};
    g_state.active = true;
    g_state.machine = record;
    g_state.start_ms = time_ms;
    take_baselines(g_state, record, time_ms);
}

void status_print(config_t *record, uint64_t time_ms)
{
    status_state_t &s = g_state;
    // A time at or before the start gives 0 instead of an unsigned wrap; the interval below does
    // the same.
    double elapsed = time_ms > s.start_ms ? (double)(time_ms - s.start_ms) / 1000.0 : 0.0;
    double interval = time_ms > s.last_ms ? (double)(time_ms - s.last_ms) / 1000.0 : 0.0;
    bool running = record && record->scheduler && scheduler_is_running(record->scheduler);

    char cpu[48];
    status_cpu_text(record, cpu, sizeof cpu);
    uint64_t total = instruction_total(record);
    uint64_t ran = since(total, s.last_instructions);
    // 5000000 instructions in 2 s give 2.5.
    double mips = interval > 0 ? (double)ran / interval / 1e6 : 0.0;
    bool jit_on = false;
    uint64_t jit_ran = since(jit_instructions(&jit_on), s.last_jit);
    // No instructions since the last line would divide by zero, so the share is then 0.
    double jit_share = ran ? (double)jit_ran * 100.0 / (double)ran : 0.0;

    uint64_t reads[SYSTEM_DRIVE_CLASSES], writes[SYSTEM_DRIVE_CLASSES];
    system_drive_stats(reads, writes);
    // Interleaved by drive class: reads at 2 * i, writes at 2 * i + 1, the layout the arguments of
    // log_status index.
    uint64_t disk[2 * SYSTEM_DRIVE_CLASSES];
    for (int i = 0; i < SYSTEM_DRIVE_CLASSES; i++) {
        disk[2 * i] = since(reads[i], s.last_reads[i]);
        disk[2 * i + 1] = since(writes[i], s.last_writes[i]);
    }
    char mac[kTextSize], screen[kTextSize];
    mac_text(record, mac, sizeof mac);
    screen_text(screen, sizeof screen);
    uint64_t alerts = log_alert_count();

    log_status("t+%ss %s, %s, %s MIPS (jit %s %s%%), %lu instr; disk r/w hd %lu/%lu cd "
               "%lu/%lu fd %lu/%lu; %s; %s; checkpoint.auto=%s; alerts %lu (+%lu)",
               number_fixed(elapsed, 0).text, running ? "running" : "stopped", cpu,
               number_fixed(mips, 1).text, jit_on ? "on" : "off", number_fixed(jit_share, 0).text,
               (unsigned long)total, (unsigned long)disk[2 * SYSTEM_DRIVES_HD],
               (unsigned long)disk[2 * SYSTEM_DRIVES_HD + 1],
               (unsigned long)disk[2 * SYSTEM_DRIVES_CD],
               (unsigned long)disk[2 * SYSTEM_DRIVES_CD + 1],
               (unsigned long)disk[2 * SYSTEM_DRIVES_FLOPPY],
               (unsigned long)disk[2 * SYSTEM_DRIVES_FLOPPY + 1], mac, screen,
               platform_checkpoint_auto() ? "on" : "off", (unsigned long)alerts,
               (unsigned long)since(alerts, s.last_alerts));

    for (const contributor_t &c : g_contributors) {
        // Removal leaves holes between used slots, so an empty one is skipped and does not end the
        // loop.
        if (!c.fn)
            continue;
        char text[STATUS_CONTRIBUTION_SIZE] = {};
        c.fn(c.object, text, sizeof text);
        text[sizeof text - 1] = '\0';
        if (text[0])
            log_status("%s", text);
    }
    // Must come after the figures above are worked out; taken earlier, the growth figures would
    // all be near zero.
    take_baselines(s, record, time_ms);
}

// The same object may be added twice; it then holds two slots and is called twice per line.
void status_add_contributor(status_contributor_fn fn, void *object)
{
    for (contributor_t &c : g_contributors)
        if (!c.fn) {
            c = {fn, object};
            return;
        }
}

void status_remove_contributor(void *object)
{
    for (contributor_t &c : g_contributors)
        if (c.fn && c.object == object)
            c = {};
}

uint32_t status_every_get(void)
{
    return g_status_every;
}
void status_every_set(uint32_t seconds)
{
    g_status_every = seconds;
}
uint32_t perf_every_get(void)
{
    return g_perf_every;
}
void perf_every_set(uint32_t seconds)
{
    g_perf_every = seconds;
    g_perf_count = 0;
}
