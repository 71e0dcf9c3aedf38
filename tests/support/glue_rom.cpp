#include "support/glue_rom.h"

#include "demo_rom/compact_rom_image.h"
#include "support/test_support.h"

namespace tqtest {

std::vector<uint8_t> glue_test_rom(const char *model)
{
    return test_rom_image(read_file(guest_path("glue_rom.bin")), model, 0);
}

}  // namespace tqtest
