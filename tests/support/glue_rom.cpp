#include "support/glue_rom.h"

#include <string_view>

#include "demo_rom/compact_rom_image.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace tqtest {

std::vector<uint8_t> glue_test_rom(const char *model)
{
    // Bit 1 of the flags: ADB through Egret; bit 2: the SE/30's screen; bit 3:
    // the RBV's built-in video, in slot $E with bit 4 (else slot $B).
    const std::string_view name(model);
    const uint8_t flags = name == "iisi"   ? 0x1A
                          : name == "iici" ? 0x08
                          : name == "se30" ? 0x04
                                           : 0x00;
    return test_rom_image(read_file(guest_path("glue_rom.bin")), model, flags);
}

std::string boot_glue_test_rom(const char *model, uint32_t ram_kb, const char *slots,
                               const std::string &dir)
{
    return boot_test_rom(glue_test_rom(model), model, ram_kb, slots, nullptr, dir);
}

}  // namespace tqtest
