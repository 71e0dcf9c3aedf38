// The recorder as the machine layer meets it. Stand-in until the recorder
// exists: nothing is ever recording, and its object has no members.
#pragma once

// Start-up: makes the engine-wide `recorder` node (order 24) under the root
// once; later calls do nothing.
void recorder_object_register(void);

// A machine was booted (restored: from a checkpoint).
void recorder_machine_booted(bool restored);
// Stops an active recording when the machine goes away.
void recorder_shutdown(void);
