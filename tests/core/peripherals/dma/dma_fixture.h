// Guest RAM in a memory map behind a bus-master port (addresses beyond the
// RAM read as $FF and take no writes, as an unanswered bus would), a DBDMA
// engine on it that records its interrupts, and a descriptor writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memport.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/scheduler/scheduler.h"
#include "support/memory_state.h"

namespace dmatest {

constexpr uint32_t kRam = 0x40000;

class DmaBoard : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    dbdma_t *dma = nullptr;
    std::vector<int> interrupts;  // channel numbers, in order

    static void read_block(void *user, uint32_t address, uint8_t *buffer, size_t length)
    {
        auto *map = static_cast<memory_t *>(user);
        for (size_t i = 0; i < length; i++) {
            uint64_t a = (uint64_t)address + i;
            buffer[i] = a < memory_ram_size(map) ? *memory_buffer_ptr(map, (uint32_t)a) : 0xFF;
        }
    }
    static void write_block(void *user, uint32_t address, const uint8_t *data, size_t length)
    {
        auto *map = static_cast<memory_t *>(user);
        for (size_t i = 0; i < length; i++) {
            uint64_t a = (uint64_t)address + i;
            if (a < memory_ram_size(map))
                *memory_buffer_ptr(map, (uint32_t)a) = data[i];
        }
    }
    static void on_irq(void *user, int channel)
    {
        static_cast<DmaBoard *>(user)->interrupts.push_back(channel);
    }

    void SetUp() override
    {
        map = memory_new(32, kRam, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        dma = dbdma_init(nullptr, 12);
        ASSERT_NE(dma, nullptr);
        wire(dma);
    }
    void TearDown() override
    {
        dbdma_delete(dma);
        memory_free(map);
        tqtest::reset_memory_state();
    }

    // What a board does for an engine it creates or restores.
    void wire(dbdma_t *engine)
    {
        memport_t port = {nullptr, nullptr, read_block, write_block, map};
        dbdma_set_memport(engine, &port);
        dbdma_set_irq_callback(engine, on_irq, this);
    }

    // A scheduler whose CPU never runs (chiptest::advance moves its time),
    // restored from stream when given.
    static scheduler_t *idle_scheduler(uint32_t hz, checkpoint_t *stream = nullptr)
    {
        cpu_ops_t ops = chiptest::idle_cpu_ops();
        scheduler_t *s = scheduler_new(&ops, stream);
        if (s)
            scheduler_set_frequency(s, hz);
        return s;
    }

    uint8_t *ram(uint32_t a) { return memory_buffer_ptr(map, a); }
    uint16_t le16(uint32_t a) { return (uint16_t)(ram(a)[0] | ram(a)[1] << 8); }
    uint32_t le32(uint32_t a) { return le16(a) | (uint32_t)le16(a + 2) << 16; }

    // A descriptor at address: command, its w/b/i fields, count, data
    // address and cmdDep.
    void put(uint32_t at, uint32_t command, uint32_t count, uint32_t address = 0, uint32_t dep = 0,
             uint32_t w = 0, uint32_t b = 0, uint32_t i = 0)
    {
        uint32_t word = command << 12 | i << 4 | b << 2 | w;
        uint8_t d[16] = {(uint8_t)count, (uint8_t)(count >> 8), (uint8_t)word,
                         (uint8_t)(word >> 8)};
        for (int k = 0; k < 4; k++) {
            d[4 + k] = (uint8_t)(address >> 8 * k);
            d[8 + k] = (uint8_t)(dep >> 8 * k);
        }
        std::memcpy(ram(at), d, sizeof d);
    }
    uint16_t res_count(uint32_t at) { return le16(at + 12); }
    uint16_t xfer_status(uint32_t at) { return le16(at + 14); }

    // Points the channel at a program and sets RUN.
    void start(int channel, uint32_t program)
    {
        dbdma_write(dma, channel, 0x0C, program);
        dbdma_write(dma, channel, 0x00, 0x80008000);
    }
};

}  // namespace dmatest
