// Stand-ins for the BMAC Ethernet cell until it is built: no cell exists,
// its window reads 0 and drops writes, and the feature-control hook only
// reports the enable and reset bits.
#include "core/object/log.h"
#include "machines/gossamer/heathrow_bmac.h"

bmac_heathrow_t *bmac_heathrow_init(config_t *, checkpoint_t *)
{
    return nullptr;
}
void bmac_heathrow_reset(config_t *) {}
void bmac_heathrow_delete(config_t *) {}
void bmac_heathrow_checkpoint(config_t *, checkpoint_t *) {}
void bmac_register_object(config_t *) {}
void bmac_unregister_object(config_t *) {}

void bmac_fcr_update(config_t *, uint32_t old_fcr, uint32_t new_fcr)
{
    log_category_t *cat = log_category_get("heathrow");
    if (!(old_fcr >> 31) && (new_fcr >> 31))
        log_printf(cat, 2, "BMAC cell reset");
    constexpr uint32_t kEnable = 0x60000000;
    if ((old_fcr ^ new_fcr) & kEnable)
        log_printf(cat, 2, "BMAC %s", (new_fcr & kEnable) == kEnable ? "enabled" : "disabled");
}

uint8_t bmac_read8(config_t *, uint32_t)
{
    return 0;
}
uint8_t bmac_peek8(config_t *, uint32_t)
{
    return 0;
}
void bmac_write8(config_t *, uint32_t, uint8_t) {}
uint16_t bmac_read16(config_t *, uint32_t)
{
    return 0;
}
uint16_t bmac_peek16(config_t *, uint32_t)
{
    return 0;
}
void bmac_write16(config_t *, uint32_t, uint16_t) {}
uint32_t bmac_read32(config_t *, uint32_t)
{
    return 0;
}
uint32_t bmac_peek32(config_t *, uint32_t)
{
    return 0;
}
void bmac_write32(config_t *, uint32_t, uint32_t) {}
