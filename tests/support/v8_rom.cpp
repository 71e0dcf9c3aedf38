/*
 * Maps a model name to a flag byte and passes it, with the assembled guest code, to the shared ROM
 * builder; the boot helper feeds that image to the shared boot routine.
 */
#include "support/v8_rom.h"

#include <string_view>

#include "demo_rom/compact_rom_image.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace tqtest {

std::vector<uint8_t> v8_test_rom(const char *model)
{
    // Bit 0: Sonora; bit 1: ADB through Cuda; bit 2: the screen in RAM.
    const std::string_view name(model);
    // Names must match exactly: lc520 is in both lists and gives 1 | 2 = 3, classicii gives 4,
    // plus gives 0.
    const bool sonora = name == "lciii" || name == "lciiip" || name == "lc520" || name == "lc550" ||
                        name == "colorclassicii";
    const bool cuda =
        name == "colorclassic" || name == "lc520" || name == "lc550" || name == "colorclassicii";
    const uint8_t flags =
        (uint8_t)((sonora ? 1 : 0) | (cuda ? 2 : 0) | (name == "classicii" ? 4 : 0));
    return test_rom_image(read_file(guest_path("v8_rom.bin")), model, flags);
}

std::string boot_v8_test_rom(const char *model, uint32_t ram_kb, const char *monitor,
                             const std::string &dir)
{
    return boot_test_rom(v8_test_rom(model), model, ram_kb, nullptr, monitor, dir);
}

}  // namespace tqtest
