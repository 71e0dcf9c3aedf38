// The SWIM IOP's firmware stand-in: its start-up variables and the main
// loop that keeps IOPAliveAddr showing the firmware alive. The floppy
// requests, the drive scan and ADB are not built yet: their messages stay
// unanswered.
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/chips/iop_internal.h"
#include "core/scheduler/scheduler.h"

namespace {

constexpr uint64_t kMainLoopNs = 10000000;  // 10 ms
constexpr uint8_t kAlive = 0x58;

log_category_t *swim_iop_log(void)
{
    static log_category_t *cat = log_category_get("iop_swim");
    return cat;
}

void main_loop(void *owner, uint64_t)
{
    auto *iop = static_cast<iop_t *>(owner);
    if (!(iop->s.control & IOP_CTL_RUN))
        return;
    iop->s.ram[IOP_ALIVE_ADDR] = kAlive;
    scheduler_schedule(iop->scheduler, main_loop, iop, 0, 0, kMainLoopNs, false);
}

void swim_iop_stop(iop_t *iop)
{
    if (iop->scheduler)
        scheduler_cancel(iop->scheduler, main_loop, iop);
    iop->s.swim_poll_pending = 0;
}

void swim_iop_start(iop_t *iop)
{
    uint8_t *ram = iop->s.ram;
    std::memset(ram + 0x4FE0, 0, 2);
    std::memset(ram + 0x4FE3, 0, 3);
    std::memset(ram + 0x4FE8, 0, 4);
    std::memset(ram + 0x4FF4, 0, 3);
    iop->s.swim_poll_pending = 0;
    struct Init {
        uint16_t address;
        uint8_t value;
    };
    static constexpr Init kInit[] = {
        {0x4E00, 0x10}, {0x4E10, 0x20}, {0x4E20, 0x30}, {0x4E30, 0x40}, {0x4E50, 0xFF},
        {0x4E60, 0x00}, {0x4E61, 0xFF}, {0x4E62, 0xFF}, {0x4E63, 0xFF}, {0x4E64, 8},
        {0x4E65, 3},    {0x4E68, 0},    {0x4E6C, 0x10}, {0x4E74, 0x18}, {0x4E7C, 0xFF},
        {0x4E84, 8},    {0x4E85, 0xFF}, {0x0009, 0},    {0x000B, 0x0F}, {0x4EB7, 0x0F},
    };
    for (const Init &i : kInit)
        ram[i.address] = i.value;
    for (uint8_t i = 0; i < 14; i++)
        ram[0x4EA9 + i] = (uint8_t)(i + 1);
    if (log_level(swim_iop_log()) >= 2)
        log_printf(swim_iop_log(), 2,
                   "SWIM IOP: firmware-equivalent state machine started (leaving "
                   "IOPAliveAddr=$FF for host install path)");
    swim_iop_stop(iop);
    if (iop->scheduler)
        scheduler_schedule(iop->scheduler, main_loop, iop, 0, 0, kMainLoopNs, false);
}

void swim_iop_register_events(iop_t *iop)
{
    if (iop->scheduler)
        scheduler_register_event_type(iop->scheduler, "swim", iop, "main_loop", main_loop);
}

}  // namespace

const iop_kind_t iop_swim_kind = {
    .name = "SWIM IOP",
    .swim = 1,
    .expected_hash = 0,
    .start = swim_iop_start,
    .host_interrupt = nullptr,
    .irq_ack = nullptr,
    .register_events = swim_iop_register_events,
    .stop = swim_iop_stop,
    .restored = nullptr,
    .detach = nullptr,
};
