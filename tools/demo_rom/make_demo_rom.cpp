// Build step: writes the demonstration ROM the headless host boots when no
// ROM was found: the assembled compact ROM made into an image of one model.
// Usage: make_demo_rom CODE.bin MODEL OUT.rom
#include <cstdio>
#include <vector>

#include "demo_rom/compact_rom_image.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_demo_rom CODE.bin MODEL OUT.rom\n");
        return 1;
    }
    std::vector<uint8_t> code;
    if (FILE *in = std::fopen(argv[1], "rb")) {
        int c;
        while ((c = std::fgetc(in)) != EOF)
            code.push_back((uint8_t)c);
        std::fclose(in);
    }
    std::vector<uint8_t> rom = compact_rom_image(code, argv[2]);
    if (rom.empty()) {
        std::fprintf(stderr, "make_demo_rom: cannot make a %s ROM from %s\n", argv[2], argv[1]);
        return 1;
    }
    FILE *out = std::fopen(argv[3], "wb");
    bool ok = out && std::fwrite(rom.data(), 1, rom.size(), out) == rom.size();
    if (out && std::fclose(out) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "make_demo_rom: cannot write %s\n", argv[3]);
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
