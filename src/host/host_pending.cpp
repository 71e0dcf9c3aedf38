// Stand-ins for the host calls of host_refresh.h and host_rom_dir.h until
// the host video path and the card ROM registries exist: every frame is sent
// whole, so a boot needs no forced refresh, and no registry takes offers, so
// nothing is offered from the boot ROM's directory. Whoever builds one
// removes its line here.
#include "host/host_refresh.h"
#include "host/host_rom_dir.h"

void host_force_refresh_boot(void) {}

void host_offer_rom_dir(const char *) {}
