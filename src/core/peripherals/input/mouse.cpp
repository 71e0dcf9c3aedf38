/*
 * Turns host mouse input into the line changes a guest expects from a mechanical mouse. Motion is
 * halved, added to the steps each axis still owes and played out as a train of scheduled edges,
 * one SCC DCD toggle and one VIA direction level per step. Button changes take another path: they
 * are shown at once when the last one is old enough, and otherwise wait in a small queue emptied
 * by its own event. All of this state sits in one block that is saved to the checkpoint as it
 * stands.
 */
#include "core/peripherals/input/mouse.h"

#include <cstdlib>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"

namespace {

constexpr const char *kBlockType = "mouse_t";
constexpr double kButtonSpacingNs = 67500412;  // four frames and a millisecond
constexpr double kWindowNs = 16625103;         // one frame
// Edges on one axis are at least 128 µs apart, even when that makes a train run past its deadline.
constexpr uint64_t kMinStepNs = 128000;
constexpr int kButtonQueue = 16;

}  // namespace

// The checkpoint block "mouse_t": 88 bytes.
struct mouse_regs_t {
    uint8_t phase[2];  // X, Y line levels
    uint8_t reserved0[2];
    int32_t steps[2];  // still to send, signed
    uint64_t spacing[2];
    double last_motion;
    // The time by which the current steps should have been sent; mouse_motion derives the spacing
    // from it.
    double deadline;
    int8_t remainder[2];
    uint8_t button;  // as presented, 1 = pressed
    uint8_t reserved1[5];
    double last_change;
    // A circular queue of button states not yet shown, with the oldest at head.
    uint8_t queue[kButtonQueue];
    uint8_t head;
    uint8_t count;
    uint8_t reserved2[6];
};
static_assert(sizeof(mouse_regs_t) == 88, "the mouse checkpoint block is 88 bytes");
// The block is stored byte for byte, so these offsets are part of the checkpoint format and must
// survive changes to the fields.
static_assert(offsetof(mouse_regs_t, spacing) == 16);
static_assert(offsetof(mouse_regs_t, remainder) == 48);
static_assert(offsetof(mouse_regs_t, last_change) == 56);
static_assert(offsetof(mouse_regs_t, head) == 80);

struct mouse_t {
    mouse_regs_t regs;
    scheduler_t *scheduler;
    scc_t *scc;
    via_t *via;
};

namespace {

log_category_t *mouse_log(void)
{
    static log_category_t *cat = log_category_get("mouse");
    return cat;
}

#define MOUSE_LOG(level, ...)                                                                      \
    do {                                                                                           \
        if (log_level(mouse_log()) >= (level))                                                     \
            log_printf(mouse_log(), (level), __VA_ARGS__);                                         \
    } while (0)

void present_button(mouse_t *m, uint8_t state, double now)
{
    m->regs.button = state;
    m->regs.last_change = now;
    // The line is active low: a pressed button reads as 0.
    via_set_input_pin(m->via, 1, 3, state ? 0 : 1);
}

void train_step(void *owner, uint64_t axis)
{
    mouse_t *m = static_cast<mouse_t *>(owner);
    mouse_regs_t &r = m->regs;
    int a = axis ? 1 : 0;
    // With no steps owed, the train ends without touching the lines.
    if (r.steps[a] == 0)
        return;
    uint8_t old_phase = r.phase[a];
    uint8_t phase = old_phase ^ 1;
    r.phase[a] = phase;
    scc_dcd(m->scc, a ? SCC_CHANNEL_B : SCC_CHANNEL_A, phase);
    // The guest learns the direction by comparing the two levels after an edge. When X toggles
    // from 0 to 1, pin 4 gets the new level 1 for right and the old level 0 for left. For Y on pin
    // 5 the rule is reversed: down gets the old level and up the new one.
    bool positive = r.steps[a] > 0;
    // X leads its direction line moving right, Y lags it moving down.
    uint8_t direction = (a == 0) == positive ? phase : old_phase;
    via_set_input_pin(m->via, 1, 4 + a, direction);
    // Counts toward zero from either side, so the sign keeps giving the direction until the train
    // ends.
    r.steps[a] += positive ? -1 : 1;
    if (r.steps[a])
        scheduler_schedule(m->scheduler, train_step, m, axis, 0, r.spacing[a], false);
}

void button_event(void *owner, uint64_t)
{
    mouse_t *m = static_cast<mouse_t *>(owner);
    mouse_regs_t &r = m->regs;
    if (!r.count)
        return;
    present_button(m, r.queue[r.head], scheduler_now_ns(m->scheduler));
    r.head = (uint8_t)((r.head + 1) % kButtonQueue);
    r.count--;
    // Each shown state schedules the next, so queued changes stay a full spacing apart.
    if (r.count)
        scheduler_schedule(m->scheduler, button_event, m, 0, 0, (uint64_t)kButtonSpacingNs, false);
}

// Host deltas are halved (the guest's cursor moves two pixels per step);
// single counts pass as they are so that slow motion is never lost.
int halve(mouse_regs_t &r, int a, int d)
{
    if (d == 1 || d == -1)
        return d;
    // The odd count is carried to the next call: 3 gives 1 step with remainder 1, and another 3
    // then gives 4 / 2 = 2 steps. Division truncates toward zero, so the remainder stays within
    // -1..1 and has the sign of the sum.
    int t = r.remainder[a] + d;
    int steps = t / 2;
    MOUSE_LOG(3, "scale: %+d + rem %+d -> %+d, rem %+d", d, r.remainder[a], steps, t - 2 * steps);
    r.remainder[a] = (int8_t)(t - 2 * steps);
    return steps;
}

}  // namespace

mouse_t *mouse_init(scheduler_t *scheduler, scc_t *scc, via_t *via, checkpoint_t *stream)
{
    mouse_t *m = static_cast<mouse_t *>(std::calloc(1, sizeof(mouse_t)));
    if (!m) {
        MOUSE_LOG(0, "Error: out of memory constructing the mouse");
        return nullptr;
    }
    m->scheduler = scheduler;
    m->scc = scc;
    m->via = via;
    scheduler_register_event_type(scheduler, "mouse", m, "train", train_step);
    scheduler_register_event_type(scheduler, "mouse", m, "button", button_event);
    // A first press is presented at once, however early it comes.
    m->regs.last_change = -kButtonSpacingNs;
    if (!stream) {
        // The lines start where the phases do, or the first step would
        // not be an edge.
        scc_dcd(scc, SCC_CHANNEL_A, 0);
        scc_dcd(scc, SCC_CHANNEL_B, 0);
    } else {
        // The head and count address the button queue.
        auto fits = [](const mouse_regs_t &saved) {
            // A full queue has count 16, so that value is allowed, while head is an index and must
            // stay below 16.
            if (saved.head < kButtonQueue && saved.count <= kButtonQueue)
                return true;
            MOUSE_LOG(0,
                      "Error: mouse checkpoint holds button queue head %u and count %u beyond "
                      "its %d entries; refusing the restore",
                      saved.head, saved.count, kButtonQueue);
            return false;
        };
        ckpt_restore_record(stream, &m->regs, sizeof m->regs, kBlockType, fits, __FILE__, __LINE__);
    }
    return m;
}

void mouse_free(mouse_t *m)
{
    if (!m)
        return;
    // Train and button events carry m as their owner and must be gone before it is freed.
    scheduler_forget_source(m->scheduler, m);
    std::free(m);
}

void mouse_checkpoint_save(mouse_t *m, checkpoint_t *stream)
{
    if (m)
        ckpt_write(stream, &m->regs, sizeof m->regs, kBlockType, __FILE__, __LINE__);
}

void mouse_motion(mouse_t *m, int dx, int dy)
{
    if (!m)
        return;
    mouse_regs_t &r = m->regs;
    int steps[2] = {halve(r, 0, dx), halve(r, 1, dy)};
    if (!steps[0] && !steps[1])
        return;
    double now = scheduler_now_ns(m->scheduler);
    double since = now - r.last_motion;
    // Steps are spread over the time since the previous motion, at most one frame, so that one
    // report's train ends about when the next arrives. A second call at the same instant keeps the
    // deadline already set.
    if (since > 0) {
        r.deadline = now + (since < kWindowNs ? since : kWindowNs);
        r.last_motion = now;
    }
    for (int a = 0; a < 2; a++) {
        if (!steps[a])
            continue;
        // New steps join those not yet sent, and the old event is cancelled so that one train per
        // axis runs, at the new spacing.
        r.steps[a] += steps[a];
        scheduler_cancel_data(m->scheduler, train_step, m, (uint64_t)a);
        uint64_t n = (uint64_t)std::abs(r.steps[a]);
        // With 5 ms to the deadline and 10 steps owed, the edges come 500 µs apart. 200 steps in a
        // full frame would come to about 83 µs and are held to the 128 µs minimum below.
        uint64_t spacing = r.deadline > now ? (uint64_t)((r.deadline - now) / (double)n) : 0;
        if (spacing < kMinStepNs)
            spacing = kMinStepNs;
        r.spacing[a] = spacing;
        MOUSE_LOG(3, "train %s: %+d count(s), %llu ns apart", a ? "Y" : "X", r.steps[a],
                  (unsigned long long)spacing);
        // Y starts half a spacing in, so that edges of the two axes alternate instead of
        // coinciding when both move at the same rate.
        scheduler_schedule(m->scheduler, train_step, m, (uint64_t)a, 0, a ? spacing / 2 : spacing,
                           false);
    }
}

int mouse_event(mouse_t *m, int button, int dx, int dy)
{
    if (!m)
        return 0;
    mouse_regs_t &r = m->regs;
    uint8_t state = button ? 1 : 0;
    // The comparison is with the state the guest will end up seeing, the last one queued or else
    // the one shown, so repeated reports of the same state add nothing.
    uint8_t newest = r.count ? r.queue[(r.head + r.count - 1) % kButtonQueue] : r.button;
    if (state != newest) {
        double now = scheduler_now_ns(m->scheduler);
        // A change may be shown directly only while nothing is queued; otherwise it would overtake
        // older changes.
        if (!r.count && now - r.last_change >= kButtonSpacingNs) {
            present_button(m, state, now);
        } else if (r.count < kButtonQueue) {
            // The first entry starts the event chain, and button_event keeps it going for the
            // rest. If the last change was 20 ms ago, the wait is about 47.5 ms.
            if (!r.count) {
                double wait = r.last_change + kButtonSpacingNs - now;
                scheduler_schedule(m->scheduler, button_event, m, 0, 0,
                                   wait >= 1 ? (uint64_t)wait : 1, false);
            }
            r.queue[(r.head + r.count) % kButtonQueue] = state;
            r.count++;
        }
    }
    mouse_motion(m, dx, dy);
    return 0;
}

bool mouse_busy(mouse_t *m)
{
    if (!m)
        return false;
    // Busy also covers the spacing after the last button change, so once this returns false a new
    // change is shown without queueing.
    const mouse_regs_t &r = m->regs;
    return r.steps[0] || r.steps[1] || r.count ||
           scheduler_now_ns(m->scheduler) - r.last_change < kButtonSpacingNs;
}
