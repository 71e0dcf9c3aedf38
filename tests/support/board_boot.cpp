/*
 * Gets a machine running for the board tests and reads back what they compare. boot_model starts
 * one from a model row, while boot_ppc_test_rom first has ppc_test_rom build an image around guest
 * code. The disk, frame and RAM helpers then work on whatever machine system_config() gives, so a
 * boot has to come first. Boot and attach failures are recorded in the running test and also
 * returned, and the caller must check the result before going on.
 */
#include "support/board_boot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/config/rom.h"
#include "core/config/rom_images.h"

#include "core/memory/memory.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace tqtest {

bool attach_test_disk(const std::string &dir, uint8_t (*byte)(size_t), bool writable)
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
    image_open_spec_t spec = {};
    spec.kind = IMAGE_KIND_HD;
    spec.writable = true;
    spec.delta_dir = dir.c_str();
    char error[256] = "";
    image_t *image = writable ? image_open(path.c_str(), &spec, error, sizeof error)
                              : image_open_readonly(path.c_str());
    // count is the next free index, so a full list must be refused before the append below.
    if (!image || m->images->count >= (int)CONFIG_IMAGE_SLOTS) {
        ADD_FAILURE() << "cannot attach " << path << ": " << error;
        image_close(image);
        return false;
    }
    // The list and the SCSI device share this one image pointer, so it stays open when the
    // function returns.
    m->images->items[m->images->count++] = image;
    scsi_attach_device(m->scsi1, 0, "TQ", "DISK", "1.00", image, SCSI_TYPE_HD, 512, !writable);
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
    // A row takes width * 4 bytes; the cast widens the product before it can overflow 32 bits.
    std::vector<uint8_t> out((size_t)d->width * d->height * 4);
    for (uint32_t y = 0; y < d->height; y++)
        display_row_rgba(d, y, out.data() + (size_t)y * d->width * 4);
    return out;
}

std::vector<uint8_t> display_rgba(const display_t *d)
{
    std::vector<uint8_t> out;
    if (!d || !display_shows(d))
        return out;
    // Runs before the size and the rows are read, so that both come from the prepared display; the
    // callback is optional.
    if (d->prepare)
        d->prepare(d->prepare_user);
    out.resize((size_t)d->width * d->height * 4);
    for (uint32_t y = 0; y < d->height; y++)
        display_row_rgba(d, y, out.data() + (size_t)y * d->width * 4);
    return out;
}

config_t *boot_model(const char *id, machine_config_t *c)
{
    const machine_model_t *row = machine_model_find(id);
    // ASSERT_NE cannot be used in a function that returns a value, hence EXPECT_NE and a null
    // check by hand.
    EXPECT_NE(row, nullptr) << id;
    if (!row)
        return nullptr;
    config_t *m = system_create(row, c, nullptr);
    EXPECT_NE(m, nullptr) << id;
    if (m)
        system_boot(m, false, nullptr);
    return m;
}

config_t *checkpoint_round_trip(const std::string &path)
{
    EXPECT_EQ(system_checkpoint(path.c_str(), 1), 0);
    config_t *back = system_restore(path.c_str());
    EXPECT_NE(back, nullptr);
    if (back)
        system_boot(back, true, nullptr);
    return back;
}

std::vector<uint8_t> ram_copy()
{
    config_t *m = system_config();
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    return std::vector<uint8_t>(ram, ram + m->ram_size);
}

const std::vector<uint8_t> &ppc_spin_rom()
{
    static const std::vector<uint8_t> rom = [] {
        std::vector<uint8_t> r(4 * 1024 * 1024);
        // The words are big-endian and start as zero, so this one byte makes 48 00 00 00, a branch
        // with offset 0.
        for (size_t i = 0; i < r.size(); i += 4)
            r[i] = 0x48;  // b .
        return r;
    }();
    return rom;
}

std::vector<uint8_t> ppc_test_rom(const char *code_file, const char *known)
{
    std::vector<uint8_t> code = read_file(guest_path(code_file));
    const rom_known_t *k = nullptr;
    // Runs on to the null row without stopping at a match, so the last row of that name counts.
    for (size_t i = 0; const rom_known_t *row = rom_known_at(i); i++)
        if (std::strcmp(row->name, known) == 0)
            k = row;
    if (code.empty() || code.size() > romimg::PPC_CONFIG_OFFSET || !k)
        return {};
    // The id is two hex numbers joined by a dash, where strtoul stops: 12AB-34CD would give id
    // 0x12AB and sum 0x34CD.
    const uint32_t id = (uint32_t)std::strtoul(k->id, nullptr, 16);
    const uint64_t sum = std::strtoull(std::strchr(k->id, '-') + 1, nullptr, 16);
    romimg::image_t m(romimg::PPC_SIZE, 0);
    std::copy(code.begin(), code.end(), m.begin() + 0x300000);
    romimg::put32(m, 0, id);
    romimg::set_word_sum(m, 4, 0x300000, id);
    // Overwrites bytes 0x80 to 0x83 of the code copied above, so the guest file must keep nothing
    // of its own there.
    romimg::put32(m, 0x300080, romimg::PPC_CONFIG_OFFSET);
    // The spare word is zeroed so that the sum is taken without it, then gets the difference: with
    // 0x30 counted and 0x100 wanted it becomes 0xD0. Unsigned wrap-around covers a sum already
    // past the target.
    romimg::put64(m, romimg::PPC_SPARE_WORD, 0);
    romimg::put64(m, romimg::PPC_SPARE_WORD, sum - romimg::ppc_sum(m, romimg::PPC_CONFIG));
    romimg::put64(m, romimg::PPC_CONFIG + 32, sum);
    romimg::store_lanes(m, romimg::PPC_CONFIG);
    return m;
}

bool boot_ppc_test_rom(const char *code_file, const char *known, const char *id, uint32_t ram_mb,
                       const std::string &dir)
{
    // The RAM size is passed on in KB, so 8 MB becomes 8192; an empty string means success.
    std::string error =
        boot_test_rom(ppc_test_rom(code_file, known), id, ram_mb * 1024, nullptr, nullptr, dir);
    if (!error.empty()) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

}  // namespace tqtest
