/*
 * Builds a compact model's test ROM, which can be saved to a path or booted. The boot helper takes
 * the ROM bytes from its caller, puts them in a file because the boot request names one, and
 * answers with a string that is empty on success.
 */
#include "support/compact_rom.h"

#include "core/config/machine_boot.h"
#include "core/config/rom.h"
#include "core/object/value.h"
#include "demo_rom/compact_rom_image.h"
#include "support/test_support.h"

namespace tqtest {

std::vector<uint8_t> compact_test_rom(const char *model)
{
    return compact_rom_image(read_file(guest_path("compact_rom.bin")), model);
}

std::string boot_test_rom(const std::vector<uint8_t> &rom, const char *model, uint32_t ram_kb,
                          const char *slots, const char *monitor, const std::string &dir)
{
    if (rom.empty())
        return std::string("no test ROM for ") + model;
    std::string path = dir + "/" + model + ".rom";
    if (!write_file(path, rom))
        return "cannot write the ROM";
    // Checked before the boot, so that an unknown or altered image gets its own message instead of
    // a boot refusal.
    rom_info_t info;
    if (!rom_lookup_known(rom.data(), rom.size(), &info) || !info.intact)
        return "the ROM is not identified";
    machine_boot_request_t request = {};
    request.model = model;
    // The request only points into path, which must stay alive until the resolve call returns.
    request.rom = path.c_str();
    request.ram_kb = ram_kb;
    request.video_sense = -1;
    request.slots = slots;
    request.monitor = monitor;
    value_t error = machine_boot_resolve(&request);
    std::string text;
    if (error.kind != VK_NONE) {
        // An error without text becomes "refused", since an empty result would read as success.
        const char *why = value_text(&error);
        text = why && *why ? why : "refused";
    }
    value_free(&error);
    return text;
}

bool write_compact_test_rom(const char *model, const std::string &path)
{
    std::vector<uint8_t> rom = compact_test_rom(model);
    return !rom.empty() && write_file(path, rom);
}

}  // namespace tqtest
