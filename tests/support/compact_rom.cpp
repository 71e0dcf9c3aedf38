#include "support/compact_rom.h"

#include "demo_rom/compact_rom_image.h"
#include "support/test_support.h"

namespace tqtest {

std::vector<uint8_t> compact_test_rom(const char *model)
{
    return compact_rom_image(read_file(guest_path("compact_rom.bin")), model);
}

bool write_compact_test_rom(const char *model, const std::string &path)
{
    std::vector<uint8_t> rom = compact_test_rom(model);
    return !rom.empty() && write_file(path, rom);
}

}  // namespace tqtest
