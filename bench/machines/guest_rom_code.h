// The tests' own boot ROMs as the build assembled them, for the benchmarks
// that boot a machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The assembled code of TQ_GUEST_DIR/<name>.bin; empty when it was not
// assembled.
inline std::vector<uint8_t> read_guest_rom_code(const char *name)
{
    std::vector<uint8_t> code;
    std::FILE *f = std::fopen((std::string(TQ_GUEST_DIR) + "/" + name + ".bin").c_str(), "rb");
    if (!f)
        return code;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        code.insert(code.end(), buffer, buffer + n);
    std::fclose(f);
    return code;
}
