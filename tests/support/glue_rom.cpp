#include "support/glue_rom.h"

#include "demo_rom/compact_rom_image.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace tqtest {

std::vector<uint8_t> glue_test_rom(const char *model)
{
    return test_rom_image(read_file(guest_path("glue_rom.bin")), model, 0);
}

std::string boot_glue_test_rom(const char *model, uint32_t ram_kb, const char *slots,
                               const std::string &dir)
{
    return boot_test_rom(glue_test_rom(model), model, ram_kb, slots, nullptr, dir);
}

}  // namespace tqtest
