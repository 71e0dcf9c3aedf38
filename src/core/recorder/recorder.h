// The recorder as the machine layer meets it. Stand-in until the recorder
// exists: nothing is ever recording.
#pragma once

// A machine was booted (restored: from a checkpoint).
void recorder_machine_booted(bool restored);
// Stops an active recording when the machine goes away.
void recorder_shutdown(void);
