#include "host/host_rom_dir.h"

void host_offer_rom_dir(const char *) {}
