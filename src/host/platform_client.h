// The host client on whose behalf the engine is called; the hook lives with
// the rest of the platform layer.
#pragma once

#include "host/platform.h"
