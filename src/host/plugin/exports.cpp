// The entry points the host application finds by name in the shared library;
// everything else in the library stays hidden.
#include "host/core/autodetect.h"
#include "host/core/core_registry.h"

#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

TQ_EXPORT const char *kv_tovalune_runtime_version(void)
{
    return CORE_RUNTIME_VERSION;
}

TQ_EXPORT const core_ops_t *kv_tovalune_emulator_core(const char *core_id)
{
    return core_registry_core(core_id);
}

TQ_EXPORT uint32_t kv_tovalune_core_count(void)
{
    return CORE_COUNT;
}

TQ_EXPORT const core_ops_t *kv_tovalune_core_at(uint32_t index)
{
    return core_registry_core_at(index);
}

TQ_EXPORT uint32_t kv_tovalune_core_capabilities(const char *core_id)
{
    return core_registry_capabilities(core_id);
}

TQ_EXPORT const char *kv_tovalune_options_schema_json(const char *core_id)
{
    return core_registry_schema(core_id);
}

TQ_EXPORT uint32_t kv_tovalune_autodetect_media(const char *path, char *buffer, size_t size)
{
    return autodetect_media(path, buffer, size);
}
