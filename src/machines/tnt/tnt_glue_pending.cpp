// Stand-ins for the board glue the TNT board brings later: every window reads
// 0 and drops writes until its chip is wired.
#include "machines/tnt/tnt_glue.h"

uint8_t tnt_mace_read(config_t *, uint32_t, uint32_t)
{
    return 0;
}
void tnt_mace_write(config_t *, uint32_t, uint32_t, uint8_t) {}
uint8_t tnt_mace_peek(config_t *, uint32_t, uint32_t)
{
    return 0;
}
uint8_t tnt_swim3_read(config_t *, uint32_t, uint32_t)
{
    return 0;
}
void tnt_swim3_write(config_t *, uint32_t, uint32_t, uint8_t) {}
uint8_t tnt_swim3_peek(config_t *, uint32_t, uint32_t)
{
    return 0;
}
uint32_t tnt_awacs_read32(config_t *, uint32_t)
{
    return 0;
}
void tnt_awacs_write32(config_t *, uint32_t, uint32_t) {}
