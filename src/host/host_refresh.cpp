#include "host/host_refresh.h"

void host_force_refresh_boot(void) {}
