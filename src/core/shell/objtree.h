// The engine's one-time start-up of the object tree: the engine thread, the
// log hooks, the root's class, the engine-wide objects (rom, machine,
// checkpoint, recorder, pacing, files, log, catalog, mouse, screen) and the
// first rebuild of the root without a machine.
//
// The host's first core start calls it, then prints the build banner
// (system_print_banner).
#pragma once

// 0 when the start-up ran now or earlier (later calls do nothing); -1 when
// the shell's hooks could not be installed.
int objtree_startup(void);
