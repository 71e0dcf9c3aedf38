// Machine checkpoints: saving, quick checkpoints and restoring the machine.
#pragma once

// The completion report of a quick checkpoint's file write.
void system_checkpoint_done(bool success, const char *error, double elapsed_ms);
