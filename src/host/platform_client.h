// The host client on whose behalf the engine is called.
#pragma once

#include <cstdint>

// Id of the calling host client; this platform has one client, 0.
uint32_t platform_current_client(void);
