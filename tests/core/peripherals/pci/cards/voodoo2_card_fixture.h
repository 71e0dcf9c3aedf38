// A Voodoo2 card seated on the PCI test board, reached the way a driver
// reaches it: configuration cycles through the bridge and 32-bit accesses
// through the CPU window onto BAR 0 (values byte-reversed, as a big-endian
// CPU stores them for a little-endian card).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/memory/memory_access.h"
#include "core/peripherals/pci/cards/voodoo2.h"
#include "core/peripherals/pci/cards/voodoo2_reference.h"
#include "core/peripherals/pci/pci_fixture.h"

namespace v2card {

using pci_test::kMemWindow;
using pci_test::type0;

constexpr int kDevice = 11;

inline uint32_t f2u(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

class Voodoo2Card : public pci_test::PciBoard {
protected:
    pci_device_t *dev = nullptr;
    voodoo2_t *card = nullptr;

    void SetUp() override
    {
        PciBoard::SetUp();
        add_bus();
    }
    void TearDown() override
    {
        PciBoard::TearDown();  // destroys the card
        if (dev) {
            std::free(dev->priv);
            std::free(dev);
        }
    }
    // Seats the card with the options given (the synchronous walker unless
    // one says otherwise); false when init refused.
    bool seat(std::vector<std::pair<const char *, const char *>> options = {})
    {
        bool has_raster = false;
        slot_config_t s{};
        s.slot = 1;
        for (auto &[name, value] : options) {
            has_raster = has_raster || !std::strcmp(name, "raster");
            auto &o = s.options[s.option_count++];
            std::snprintf(o.name, sizeof o.name, "%s", name);
            std::snprintf(o.value, sizeof o.value, "%s", value);
        }
        if (!has_raster) {
            auto &o = s.options[s.option_count++];
            std::snprintf(o.name, sizeof o.name, "raster");
            std::snprintf(o.value, sizeof o.value, "sw");
        }
        dev = pci_test::new_card(bus, &voodoo2_ops, &voodoo2_id, sizeof(voodoo2_t), 1);
        if (voodoo2_init(dev, &machine, nullptr, &s) != 0)
            return false;
        card = static_cast<voodoo2_t *>(dev->priv);
        pci_seat_device(bus, dev, kDevice);
        config_write(0x10, kMemWindow);
        config_write(0x04, PCI_CMD_MEMORY_EN);
        return true;
    }

public:
    void config_write(int reg, uint32_t value, unsigned lanes = 0xF)
    {
        bridge.address = type0(kDevice, reg);
        bridge.write(value, lanes);
    }
    uint32_t config_read(int reg)
    {
        bridge.address = type0(kDevice, reg);
        return bridge.read();
    }
    void wr(uint32_t offset, uint32_t value)
    {
        memory_write_32(kMemWindow + offset, __builtin_bswap32(value));
    }
    uint32_t rd(uint32_t offset) { return __builtin_bswap32(memory_read_32(kMemWindow + offset)); }
    void wrf(uint32_t offset, float value) { wr(offset, f2u(value)); }

    // A 640 x 480 screen with a 1280-byte pitch, the monitor driven and
    // the init registers open.
    void video_on()
    {
        config_write(0x40, 1);
        wr(V2_FBIINIT0, 0x00000411);
        wr(V2_FBIINIT1, 0x0001E000 | 0xA0 | 8);  // outputs on, 20 tiles, LFB reads
        wr(V2_VIDEODIM, 480u << 16 | 639);
    }
    uint16_t fb16(uint32_t buffer, int x, int y) const
    {
        return voodoo2_fb_read16(card->framebuffer, voodoo2_buffer_start(card, buffer) +
                                                        (uint32_t)y * voodoo2_row_pitch(card) +
                                                        2 * (uint32_t)x);
    }
    voodoo2_raster_state_t state() const
    {
        voodoo2_raster_state_t st{};
        voodoo2_fill_state(card, &st);
        return st;
    }
    v2ref::Mem mirror() const
    {
        v2ref::Mem m;
        m.fb.assign(card->framebuffer, card->framebuffer + VOODOO2_FB_SIZE);
        m.tex[0].assign(card->texture[0], card->texture[0] + card->texture_size);
        m.tex[1].assign(card->texture[1], card->texture[1] + card->texture_size);
        std::memcpy(m.palette, card->raster_target.palette, sizeof m.palette);
        std::memcpy(m.ncc, card->raster_target.ncc, sizeof m.ncc);
        return m;
    }
    // Every frame-buffer byte equals the reference's; the first difference
    // as a message.
    ::testing::AssertionResult same_fb(const v2ref::Mem &m) const
    {
        for (uint32_t a = 0; a < VOODOO2_FB_SIZE; a++)
            if (card->framebuffer[a] != m.fb[a])
                return ::testing::AssertionFailure()
                       << "byte $" << std::hex << a << ": card " << (int)card->framebuffer[a]
                       << ", reference " << (int)m.fb[a];
        return ::testing::AssertionSuccess();
    }
};

}  // namespace v2card
