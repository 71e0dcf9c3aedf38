/*
 * Copies the startup device and preset variables from the machine's configuration into the NVRAM
 * store, doing nothing when the store, machine or settings are absent.
 */
#include "machines/runtime/nvram_config.h"

#include <cstring>

#include "core/config/machine_config.h"
#include "core/object/log.h"
#include "core/system.h"
#include "machines/runtime/ofnvram.h"

void machine_apply_boot_config(uint8_t *store, config_t *machine,
                               const ofnvram_defaults_t *defaults)
{
    if (!store || !machine || !machine->configuration.built)
        return;
    const startup_config_t &s = machine->configuration.startup;
    const bool scsi = !s.none && std::strncmp(s.bus, "scsi", sizeof s.bus) == 0;
    if (scsi && s.unit == -2)
        return;
    // Only SCSI units 0 to 6 pass through: unit 3 gives 3, while unit 7 or another bus gives -1.
    ofnvram_set_startup_device(store, scsi && s.unit >= 0 && s.unit <= 6 ? s.unit : -1, defaults);
}

void machine_apply_nvram_config(uint8_t *store, config_t *machine)
{
    if (!store || !machine || machine->configuration.nvram_count <= 0)
        return;
    const char *name = nullptr;
    // The name starts out null, so a failure that sets none logs an empty one.
    if (const char *error = ofnvram_setenv_list(store, machine->configuration.nvram_count,
                                                machine->configuration.nvram, &name))
        log_printf(log_category_get("board"), 0, "configuration nvram %s: %s", name ? name : "",
                   error);
}
