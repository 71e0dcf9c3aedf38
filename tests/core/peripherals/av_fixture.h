// The bench the AV devices' tests share: a scheduler whose CPU never runs, a
// machine record holding the AV board record, and the PSC on it, whose
// channels reach a RAM of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/chips/psc.h"
#include "core/system.h"
#include "machines/av/av_board.h"

namespace avtest {

constexpr uint32_t kHz = 40000000;

class AvBench : public ::testing::Test {
protected:
    scheduler_t *sched = nullptr;
    config_t machine{};
    av_board_t board{};
    psc_t *psc = nullptr;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x20000);

    void SetUp() override
    {
        cpu_ops_t ops = chiptest::idle_cpu_ops();
        sched = scheduler_new(&ops, nullptr);
        ASSERT_NE(sched, nullptr);
        scheduler_set_frequency(sched, kHz);
        machine.scheduler = sched;
        machine.board = &board;
        psc = psc_create(&machine, nullptr);
        ASSERT_NE(psc, nullptr);
        board.psc = psc;
        memport_t port{};
        port.read_block = [](void *u, uint32_t a, uint8_t *b, size_t n) {
            std::memcpy(b, &static_cast<AvBench *>(u)->ram[a], n);
        };
        port.write_block = [](void *u, uint32_t a, const uint8_t *d, size_t n) {
            std::memcpy(&static_cast<AvBench *>(u)->ram[a], d, n);
        };
        port.user = this;
        psc_set_memport(psc, &port);
    }

    void TearDown() override
    {
        psc_free(psc);
        psc = nullptr;
        scheduler_free(sched);
        sched = nullptr;
    }

    void us(double t) { chiptest::advance(sched, (uint64_t)(kHz / 1e6 * t)); }
    void ms(double t) { us(t * 1000); }

    // A 32-bit PSC register, big-endian, byte by byte as the island writes it.
    void psc_write32(uint32_t offset, uint32_t value)
    {
        for (uint32_t i = 0; i < 4; i++)
            psc_write(psc, offset + i, (uint8_t)(value >> (24 - 8 * i)));
    }
    uint32_t psc_read32(uint32_t offset)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; i++)
            v = v << 8 | psc_read(psc, offset + i);
        return v;
    }
    // A channel reset, then its set 0 armed in the direction given (into
    // memory or out of it), running.
    void channel(int ch, uint32_t address, uint32_t count, bool to_memory)
    {
        psc_write(psc, 0xC00 + 0x10 * ch, 0x88);
        uint32_t base = 0x1000 + 0x20 * ch;
        psc_write32(base, address);
        psc_write32(base + 4, count);
        psc_write(psc, base + 8, (uint8_t)(0x88 | (to_memory ? 2 : 0)));
        psc_write(psc, 0xC00 + 0x10 * ch, 0x04);
    }
};

}  // namespace avtest
