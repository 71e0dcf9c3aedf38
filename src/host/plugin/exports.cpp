// The entry points the host application finds by name in the shared library.
#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

TQ_EXPORT const char *kv_tovalune_runtime_version(void)
{
    return "VurarAre-51fcafe4 (v1)";
}
