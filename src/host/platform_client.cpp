/*
 * Names client 0 as the caller each time.
 */
#include "host/platform_client.h"

uint32_t platform_current_client(void)
{
    return 0;
}
