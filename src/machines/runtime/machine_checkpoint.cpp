// Machine checkpoints: so far only the completion report of a quick
// checkpoint's file write.
#include "machines/runtime/machine_checkpoint.h"

#include "core/event.h"

void system_checkpoint_done(bool success, const char *error, double elapsed_ms)
{
    if (success)
        event_emit(2, "{\"event\":\"checkpoint_saved\",\"elapsed_ms\":%.2f}", elapsed_ms);
    else
        event_emit_escaped(2, "checkpoint_failed", "error",
                           error ? error : "the file could not be written");
}
