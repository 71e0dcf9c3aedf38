/*
 * Turns assembled code into a ROM image whose first long is a known checksum and whose remaining
 * words add up to it. The compact entry point checks the board and picks the flag byte, then hands
 * over to the general one, which does the building. Failure at either level is an empty vector, so
 * callers test only for that.
 */
#include "demo_rom/compact_rom_image.h"

#include <cstring>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "machines/compact/compact.h"

namespace {

// The identity (first long) of a known ROM each model boots.
uint32_t known_checksum(const char *model)
{
    struct Row {
        const char *model;
        uint32_t id;
    };
    static const Row rows[] = {
        {"mac128k", 0x28ba61ce},      {"mac512k", 0x28ba4e50}, {"mac512ke", 0x4d1eeae1},
        {"plus", 0x4d1eeae1},         {"se", 0xb2e362a8},      {"sefdhd", 0xb306e171},
        {"classic", 0xa49f9914},      {"macii", 0x9779d2c4},   {"macii_pmmu", 0x9779d2c4},
        {"maciifdhd", 0x97221136},    {"iix", 0x97221136},     {"iicx", 0x97221136},
        {"se30", 0x97221136},         {"iici", 0x368cadfe},    {"iisi", 0x36b7fb6c},
        {"lc", 0x350eacf0},           {"lcii", 0x35c28f5f},    {"classicii", 0x3193670e},
        {"colorclassic", 0xecd99dc0}, {"lciii", 0xecbbc41c},   {"lciiip", 0xecbbc41c},
        {"lc520", 0xede66cbd},        {"lc550", 0xede66cbd},   {"colorclassicii", 0xede66cbd},
        {"iifx", 0x4147dd77},         {"q700", 0x420dbff3},    {"q900", 0x420dbff3},
        {"q950", 0x3dc27823},         {"c610", 0xf1a6f343},    {"c650", 0xf1a6f343},
        {"q610", 0xf1acad13},         {"q650", 0xf1acad13},    {"q800", 0xf1acad13},
        {"lc475", 0xff7439ee},        {"lc575", 0xff7439ee},   {"q605", 0xff7439ee},
        {"q840av", 0x5bf10fd1},       {"q660av", 0x5bf10fd1},
    };
    for (const Row &r : rows)
        if (std::strcmp(r.model, model) == 0)
            return r.id;
    // Zero means no row matched; test_rom_image refuses the model on it.
    return 0;
}

}  // namespace

std::vector<uint8_t> compact_rom_image(std::span<const uint8_t> code, const char *model)
{
    const machine_model_t *row = machine_model_find(model);
    // This comparison also guards the cast below, which holds only for compact boards.
    if (!row || row->ops != &compact_board_ops)
        return {};
    // The board flags the ROM reads: bit 0 for the ADB boards.
    const auto *desc = static_cast<const compact_desc_t *>(row->board);
    return test_rom_image(code, model, desc && desc->has_adb ? 1 : 0);
}

std::vector<uint8_t> test_rom_image(std::span<const uint8_t> code, const char *model, uint8_t flags)
{
    const machine_model_t *row = machine_model_find(model);
    uint32_t target = known_checksum(model);
    // At least 12 bytes keeps the header inside the code; at most 0x1000 keeps the code clear of
    // the fillers.
    if (!row || !target || code.size() < 12 || code.size() > 0x1000)
        return {};
    std::vector<uint8_t> rom(code.begin(), code.end());
    rom.resize(row->rom_size, 0);
    // Set before summing, since byte 11 counts towards the checksum while bytes 0 to 3 do not.
    rom[11] = flags;
    rom[0] = (uint8_t)(target >> 24);
    rom[1] = (uint8_t)(target >> 16);
    rom[2] = (uint8_t)(target >> 8);
    rom[3] = (uint8_t)target;
    uint32_t sum = 0;
    for (size_t i = 4; i < rom.size(); i += 2)
        sum += (uint32_t)(rom[i] << 8 | rom[i + 1]);
    // Unsigned wraparound is intended: a sum above the target still leaves the right amount modulo
    // 2^32.
    uint32_t need = target - sum;
    // The Classic's checksum covers its first 256 KB only; the fillers stay
    // inside every model's span.
    for (size_t off = 0x1000; need && off + 2 <= 0x40000 && off < rom.size(); off += 2) {
        // The padding here is zero, so each filler adds exactly w: a need of 0x28000 becomes
        // 0xFFFF, 0xFFFF, 0x8002.
        uint32_t w = need > 0xFFFF ? 0xFFFF : need;
        rom[off] = (uint8_t)(w >> 8);
        rom[off + 1] = (uint8_t)w;
        need -= w;
    }
    // A remainder means the padding ran out, as a large need can do in a 64 KB ROM.
    return need ? std::vector<uint8_t>{} : rom;
}
