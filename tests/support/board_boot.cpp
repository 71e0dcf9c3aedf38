#include "support/board_boot.h"

#include <gtest/gtest.h>

#include "core/memory/memory.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "support/test_support.h"

namespace tqtest {

bool attach_test_disk(const std::string &dir, uint8_t (*byte)(size_t))
{
    config_t *m = system_config();
    std::vector<uint8_t> disk(64 * 512);
    for (size_t i = 0; i < disk.size(); i++)
        disk[i] = byte(i);
    std::string path = dir + "/disk.img";
    if (!write_file(path, disk)) {
        ADD_FAILURE() << "cannot write " << path;
        return false;
    }
    image_t *image = image_open_readonly(path.c_str());
    if (!image || m->images->count >= (int)CONFIG_IMAGE_SLOTS) {
        ADD_FAILURE() << "cannot attach " << path;
        return false;
    }
    m->images->items[m->images->count++] = image;
    scsi_attach_device(m->scsi1, 0, "TQ", "DISK", "1.00", image, SCSI_TYPE_HD, 512, true);
    return true;
}

void run_frames(int frames)
{
    config_t *m = system_config();
    for (int i = 0; i < frames; i++)
        scheduler_run_frame(m->scheduler, m, nullptr);
}

std::vector<uint8_t> screen_rgba()
{
    const display_t *d = system_display();
    if (!d || !display_shows(d))
        return {};
    std::vector<uint8_t> out((size_t)d->width * d->height * 4);
    for (uint32_t y = 0; y < d->height; y++)
        display_row_rgba(d, y, out.data() + (size_t)y * d->width * 4);
    return out;
}

std::vector<uint8_t> ram_copy()
{
    config_t *m = system_config();
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    return std::vector<uint8_t>(ram, ram + m->ram_size);
}

}  // namespace tqtest
