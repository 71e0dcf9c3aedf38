// Stand-ins for the chip calls of chip_services.h. Whoever builds a chip
// removes its lines here.
#include "core/peripherals/chips/chip_services.h"
