#include "core/recorder/recorder.h"

void recorder_machine_booted(bool) {}
void recorder_shutdown(void) {}
