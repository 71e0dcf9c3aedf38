// An ATA controller on a DBDMA engine over guest RAM, in a machine record
// that lends it the scheduler and the image table, with its two interrupt
// sources recorded and the task file driven as a driver would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/media.h"
#include "core/peripherals/ata/ata.h"
#include "core/peripherals/dma/dma_fixture.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "support/test_support.h"

namespace atatest {

constexpr uint32_t kHz = 33000000;
constexpr uint32_t kBothChannels = 1u << 3 | 1u << 5 | 1u << 6 | 1u << 23;

enum : uint32_t {
    DATA = 0x00,
    ERROR = 0x10,
    FEATURES = 0x10,
    NSECT = 0x20,
    SECTOR = 0x30,
    LCYL = 0x40,
    HCYL = 0x50,
    SELECT = 0x60,
    STATUS = 0x70,
    COMMAND = 0x70,
    ALT = 0x160,
};

class Ata : public dmatest::DmaBoard {
protected:
    config_t machine = {};
    config_image_table_t table = {};
    ata_t *ata = nullptr;
    std::vector<std::pair<int, int>> lines;  // (source, level)
    tqtest::TempDir dir;

    static void on_irq(void *user, int source, int level)
    {
        static_cast<Ata *>(user)->lines.emplace_back(source, level);
    }

    void SetUp() override
    {
        DmaBoard::SetUp();
        // Channels 11 and 12 are the ATA channels' own.
        dbdma_delete(dma);
        dma = dbdma_init(nullptr, 13);
        ASSERT_NE(dma, nullptr);
        wire(dma);
        machine.images = &table;
        machine.scheduler = idle_scheduler(kHz);
        ASSERT_NE(machine.scheduler, nullptr);
        ata = ata_init(&machine, nullptr, dma, kBothChannels);
        ASSERT_NE(ata, nullptr);
        ata_set_irq_callback(ata, on_irq, this);
    }
    void TearDown() override
    {
        ata_delete(ata);
        for (image_t *&image : table.items)
            image_close(image);
        scheduler_free(machine.scheduler);
        DmaBoard::TearDown();
    }

    static uint32_t at(int channel, uint32_t reg) { return 0x20000 + 0x1000 * channel + reg; }
    uint8_t r(int ch, uint32_t reg) { return ata_read8(ata, at(ch, reg)); }
    void w(int ch, uint32_t reg, uint8_t v) { ata_write8(ata, at(ch, reg), v); }
    uint16_t rw(int ch) { return ata_read16(ata, at(ch, DATA)); }
    void ww(int ch, uint16_t v) { ata_write16(ata, at(ch, DATA), v); }
    void run_us(double us)
    {
        chiptest::advance(machine.scheduler,
                          scheduler_ns_to_cycles(machine.scheduler, (uint64_t)(us * 1000)));
    }

    // A hard disk over path (writes into a delta) at unit.
    image_t *attach_disk(int unit, const std::string &path)
    {
        image_open_spec_t spec = {};
        spec.kind = IMAGE_KIND_HD;
        spec.writable = true;
        std::string deltas = dir.file("deltas");
        std::string ignored;
        tqtest::run("mkdir -p " + deltas, &ignored);
        spec.delta_dir = deltas.c_str();
        char error[256] = "";
        image_t *image = image_open(path.c_str(), &spec, error, sizeof error);
        EXPECT_NE(image, nullptr) << error;
        return attach_image(unit, image) == 0 ? image : nullptr;
    }
    int attach_image(int unit, image_t *image, int type = 1)
    {
        media_spec_t spec = {};
        spec.kind = ATA_BAY_KIND;
        spec.unit = unit;
        spec.image = image;
        spec.device_type = type;
        return ata_attach_hd(ata, &spec);
    }
    // A disk of sectors whose bytes carry their offset's pattern.
    image_t *patterned(int unit, uint32_t sectors)
    {
        std::string path = dir.file("disk" + std::to_string(unit) + ".img");
        tqtest::write_file(path, pattern(0, sectors * 512));
        return attach_disk(unit, path);
    }
    static std::vector<uint8_t> pattern(size_t from, size_t length)
    {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; i++)
            bytes[i] = (uint8_t)((from + i) * 7 + (from + i) / 512);
        return bytes;
    }
    // An empty CD-ROM drive of the model at unit U (SCSI ID U on "atapi").
    void cdrom_drive(int unit, const char *model = "applecd600i")
    {
        scsi_attach_cdrom_drive(ata_atapi_bus(ata), unit, scsi_cdrom_model_find(model));
    }

    // The task file of an LBA command on channel ch, device dev.
    void lba_command(int ch, int dev, uint8_t command, uint32_t lba, uint8_t count)
    {
        w(ch, SELECT, (uint8_t)(0xE0 | dev << 4 | (lba >> 24 & 15)));
        w(ch, NSECT, count);
        w(ch, SECTOR, (uint8_t)lba);
        w(ch, LCYL, (uint8_t)(lba >> 8));
        w(ch, HCYL, (uint8_t)(lba >> 16));
        w(ch, COMMAND, command);
    }
    // bytes data words read as the driver's byte-swapped view undoes them.
    std::vector<uint8_t> read_data(int ch, size_t bytes)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < bytes; i += 2) {
            uint16_t v = rw(ch);
            out.push_back((uint8_t)(v >> 8));
            out.push_back((uint8_t)v);
        }
        return out;
    }
    void write_data(int ch, const std::vector<uint8_t> &bytes)
    {
        for (size_t i = 0; i < bytes.size(); i += 2)
            ww(ch, (uint16_t)(bytes[i] << 8 | bytes[i + 1]));
    }
    std::vector<uint8_t> image_bytes(image_t *image, uint64_t offset, size_t length)
    {
        std::vector<uint8_t> out(length);
        EXPECT_EQ(image_read_data(image, offset, out.data(), length), length);
        return out;
    }
    int raised(int source)
    {
        int n = 0;
        for (auto [s, level] : lines)
            n += s == source && level;
        return n;
    }
};

}  // namespace atatest
