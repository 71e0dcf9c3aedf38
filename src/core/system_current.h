// The current machine's accessors now live with the machine record; this
// header only forwards to it.
#pragma once

#include "core/system.h"
