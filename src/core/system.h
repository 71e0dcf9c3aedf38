// Process-wide facts about the running engine build.
#pragma once

// The 20-character build date and time ("Mmm dd yyyy hh:mm:ss"); it also
// identifies the build in checkpoint files.
const char *system_build_date(void);
