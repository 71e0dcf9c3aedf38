// The platform's automatic background checkpoints; the hooks live with the
// rest of the platform layer.
#pragma once

#include "host/platform.h"
