/*
 * Builds an image that carries both sums of a known ROM around the test's own code, or an empty
 * vector when the code or the row is unusable.
 */
#include "support/ppc_rom.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config/rom.h"
#include "core/config/rom_images.h"
#include "support/test_support.h"

namespace tqtest {

std::vector<uint8_t> ppc_test_rom(const char *code_name, const char *known)
{
    std::vector<uint8_t> code = read_file(guest_path(std::string(code_name) + ".bin"));
    const rom_known_t *k = nullptr;
    for (size_t i = 0; const rom_known_t *row = rom_known_at(i); i++)
        if (std::strcmp(row->name, known) == 0)
            k = row;
    if (code.empty() || code.size() > romimg::PPC_CONFIG_OFFSET || !k)
        return {};
    // The id is two hexadecimal sums joined by '-'; strtoul stops at the dash and the second parse
    // starts after it.
    const uint32_t id = (uint32_t)std::strtoul(k->id, nullptr, 16);
    const uint64_t sum = std::strtoull(std::strchr(k->id, '-') + 1, nullptr, 16);
    romimg::image_t m(romimg::PPC_SIZE, 0);
    std::copy(code.begin(), code.end(), m.begin() + 0x300000);
    romimg::put32(m, 0, id);
    romimg::set_word_sum(m, 4, 0x300000, id);
    romimg::put32(m, 0x300080, romimg::PPC_CONFIG_OFFSET);
    romimg::put64(m, romimg::PPC_SPARE_WORD, 0);
    // Computed only once code, id and configuration offset are in place, since the spare word
    // makes up the difference.
    romimg::put64(m, romimg::PPC_SPARE_WORD, sum - romimg::ppc_sum(m, romimg::PPC_CONFIG));
    romimg::put64(m, romimg::PPC_CONFIG + 32, sum);
    romimg::store_lanes(m, romimg::PPC_CONFIG);
    return m;
}

}  // namespace tqtest
